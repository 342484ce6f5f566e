#pragma once
// The servers a proofing tool is told to ask instead of the network's
// broadcast addresses: an environment variable holding IPv4 addresses
// separated by commas, semicolons, blanks or tabs. Plain C++17; any thread
// may call it.
#include <cstddef>
#include <string>
#include <vector>

namespace ProofTargets {

// At most this many addresses are taken from one list; a list with more
// says which are left out.
constexpr std::size_t kMaxTargets = 1024;
// A list longer than this (in bytes) is read no further.
constexpr std::size_t kMaxListBytes = 64 * 1024;

struct TargetList
{
    bool given = false;                 // the variable holds a word (an empty one counts as not set)
    std::vector<std::string> addresses; // the addresses to ask, in the list's order, each once
    std::vector<std::string> invalid;   // words that are no IPv4 address
    std::vector<std::string> leftOut;   // addresses past kMaxTargets
    bool cut = false;                   // the list is longer than kMaxListBytes
};

// The list in `text` (null: not given).
TargetList parseTargetList(const char *text);
// The list in the environment variable `variable`.
TargetList readTargetList(const char *variable);
// Tells standard error, as `program`, what of the list of `variable` is not
// asked: each invalid word, the addresses left out and a list cut short.
// A list with an invalid word is refused by its callers (never a reason to
// ask the whole network or another address). True when anything was said.
bool reportTargetList(const TargetList &list, const char *program, const char *variable);

} // namespace ProofTargets
