#pragma once
#include "proofing/tickets/ticketdefs.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Batches of parameter settings and selections of keys. A SETMULTIPAR_LIST
// collects settings with copies of their keys and values and hands them out
// as one flat, optionally key-sorted batch; PARTIAL_MODE answers quickly
// whether a key is selected by a partial key table ("Job/*" selects every key
// beginning with "Job/"); PARTIAL_TABLE turns a mode back into a table.
// None of them locks: one thread at a time uses an object.

// One byte string and a BIN_STRING describing exactly its own bytes.
class BIN_STRING_BUFFER
{
public:
    explicit BIN_STRING_BUFFER(const BIN_STRING &source);
    BIN_STRING_BUFFER(const BIN_STRING_BUFFER &other);
    BIN_STRING_BUFFER &operator=(const BIN_STRING_BUFFER &) = delete;
    bool operator<(const BIN_STRING_BUFFER &other) const { return m_bytes < other.m_bytes; }
    const BIN_STRING *bin() const { return &m_bin; }

private:
    void describe();
    std::string m_bytes;
    BIN_STRING m_bin;
};

// Orders two strings by their common beginning only: a string and every
// string that begins with it are equivalent.
struct STRINGPREFIXSET
{
    struct LESS
    {
        bool operator()(const std::string &a, const std::string &b) const;
    };
};

class PARTIAL_MODE
{
public:
    PARTIAL_MODE() = default;
    explicit PARTIAL_MODE(const char *const *keys) { set(keys); }
    // Adds the keys, or removes those after a leading empty key; a null
    // table empties the mode, a null first key changes nothing.
    void set(const char *const *keys);
    bool empty() const { return m_exact.empty() && m_prefixes.empty(); }
    bool selects(const char *key) const;
    const std::set<std::string> &exact() const { return m_exact; }
    const std::set<std::string, STRINGPREFIXSET::LESS> &prefixes() const { return m_prefixes; }

private:
    std::set<std::string> m_exact;
    std::set<std::string, STRINGPREFIXSET::LESS> m_prefixes; // no entry begins with another
};

class PARTIAL_TABLE
{
public:
    explicit PARTIAL_TABLE(const PARTIAL_MODE &mode);
    PARTIAL_TABLE(const PARTIAL_TABLE &) = delete;
    PARTIAL_TABLE &operator=(const PARTIAL_TABLE &) = delete;
    const char *const *table() const { return m_array.empty() ? nullptr : m_array.data(); }

private:
    std::set<std::string> m_keys;
    std::vector<const char *> m_array;
};

class SETMULTIPAR_LIST
{
public:
    explicit SETMULTIPAR_LIST(bool copy = true);
    SETMULTIPAR_LIST(const SETMULTIPAR_LIST &) = delete;
    SETMULTIPAR_LIST &operator=(const SETMULTIPAR_LIST &) = delete;

    bool xSetParameter(const char *key, PARAM_TYPE type, const void *value, int index);
    bool ySetParameter(const char *key, PARAM_TYPE type, const void *value, int index);
    bool SetFilenameVectorParameter(const char *key, const std::vector<std::string> &names);
    void Merge(const STICKET_ACCESS *source, const PARTIAL_MODE &mode);
    void Merge(const STICKET_ACCESS *source, const char *const *keys);
    // The flat batch owned by the list, null when empty; valid until the next change.
    SETMULTIPAR *Table(bool sorted);
    SETMULTIPAR_LIST &Clear();
    void freeTbl();
    int Size() const { return m_count; }

    static bool CollectAction(void *list, const char *key, PARAM_TYPE type, const void *value, int index);
    // The value types a collecting walk copies: every type that holds a
    // value (1 to 5 and the 64-bit integers).
    static bool Collected(PARAM_TYPE type);

private:
    struct DoubleBits
    {
        bool operator()(double a, double b) const;
    };
    const char *internKey(const char *key);
    const void *internValue(PARAM_TYPE type, const void *value);
    bool append(const char *key, PARAM_TYPE type, const void *value, int index);

    std::set<std::string> m_keys;
    std::set<int> m_ints;
    std::set<long long> m_longs;
    std::set<double, DoubleBits> m_doubles;
    std::set<std::string> m_strings;
    std::set<BIN_STRING_BUFFER> m_binaries;
    int m_count = 0;
    bool m_sorted = false;
    bool m_copy;
    std::vector<SETMULTIPAR> m_entries;
    std::vector<SETMULTIPAR> m_table; // empty: no table built
};

struct PARTIAL_COLLECT_ACTION
{
    SETMULTIPAR_LIST *list;
    const PARTIAL_MODE *mode;
    static bool CollectAction(void *context, const char *key, PARAM_TYPE type, const void *value, int index);
};

bool AllMultiParameterOk(const GETMULTIPAR *batch);
bool AllMultiParameterOk(const SETMULTIPAR *batch);
bool AnyMultiParameterOk(const GETMULTIPAR *batch);
bool AnyMultiParameterOk(const SETMULTIPAR *batch);
void MultiParameterResultCpy(SETMULTIPAR *target, const SETMULTIPAR *source);
// A malloc'ed copy with the terminating entry; keys and values are shared.
SETMULTIPAR *MultiParameterDup(const SETMULTIPAR *batch);

// Batches for clients of the connector library; the handle is an opaque
// SETMULTIPAR_LIST.
extern "C" {
void *MultiParListCreate();
void MultiParListDestroy(void **handle);
bool MultiParListSetParameter(void *handle, const char *key, PARAM_TYPE type, const void *value, int index);
int MultiParListSize(void *handle);
SETMULTIPAR *MultiParListTable(void *handle, bool sorted);
}
