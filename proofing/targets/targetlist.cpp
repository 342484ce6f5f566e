#include "proofing/targets/targetlist.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>

namespace ProofTargets {

TargetList parseTargetList(const char *text)
{
    TargetList list;
    if (!text)
        return list;
    std::string words = text;
    list.given = words.find_first_not_of(" ,;\t\n\r") != std::string::npos;
    if (words.size() > kMaxListBytes) {
        words.resize(kMaxListBytes);
        list.cut = true;
    }
    for (char &c : words)
        if (c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    std::size_t pos = 0;
    while (pos < words.size()) {
        std::size_t end = words.find(' ', pos);
        if (end == std::string::npos)
            end = words.size();
        const std::string word = words.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty())
            continue;
        in_addr address;
        if (::inet_pton(AF_INET, word.c_str(), &address) != 1) {
            list.invalid.push_back(word);
            continue;
        }
        if (std::find(list.addresses.begin(), list.addresses.end(), word) != list.addresses.end())
            continue;
        if (list.addresses.size() < kMaxTargets)
            list.addresses.push_back(word);
        else
            list.leftOut.push_back(word);
    }
    return list;
}

TargetList readTargetList(const char *variable)
{
    return parseTargetList(std::getenv(variable));
}

bool reportTargetList(const TargetList &list, const char *program, const char *variable)
{
    if (!list.given)
        return false;
    bool said = false;
    for (const std::string &word : list.invalid) {
        std::fprintf(stderr, "%s: %s names '%s', which is no IPv4 address\n", program, variable, word.c_str());
        said = true;
    }
    for (const std::string &address : list.leftOut) {
        std::fprintf(stderr, "%s: %s names more than %zu addresses: %s is not asked\n", program, variable, kMaxTargets,
                     address.c_str());
        said = true;
    }
    if (list.cut) {
        std::fprintf(stderr, "%s: %s is longer than %zu bytes: what follows is not read\n", program, variable,
                     kMaxListBytes);
        said = true;
    }
    std::fflush(stderr);
    return said;
}

} // namespace ProofTargets
