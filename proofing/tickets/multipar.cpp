#include "proofing/tickets/multipar.h"
#include "proofing/tickets/filenames.h"
#include "proofing/tickets/mathlib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

BIN_STRING_BUFFER::BIN_STRING_BUFFER(const BIN_STRING &source)
{
    if (source.data && source.length > 0)
        m_bytes.assign(source.data, static_cast<size_t>(source.length));
    describe();
}

BIN_STRING_BUFFER::BIN_STRING_BUFFER(const BIN_STRING_BUFFER &other) : m_bytes(other.m_bytes)
{
    describe();
}

void BIN_STRING_BUFFER::describe()
{
    m_bin.data = m_bytes.empty() ? nullptr : m_bytes.data();
    m_bin.length = static_cast<int>(m_bytes.size());
}

bool STRINGPREFIXSET::LESS::operator()(const std::string &a, const std::string &b) const
{
    const size_t n = std::min(a.size(), b.size());
    return a.compare(0, n, b, 0, n) < 0;
}

// ---------------------------------------------------------------------------

void PARTIAL_MODE::set(const char *const *keys)
{
    if (!keys) {
        m_exact.clear();
        m_prefixes.clear();
        return;
    }
    if (!keys[0])
        return;
    const bool removing = keys[0][0] == '\0';
    for (const char *const *k = removing ? keys + 1 : keys; *k; ++k) {
        std::string key = *k;
        if (!key.empty() && key.back() == '*') {
            key.pop_back();
            auto range = m_prefixes.equal_range(key);
            bool longer = false, notLonger = false;
            for (auto it = range.first; it != range.second; ++it)
                (it->size() > key.size() ? longer : notLonger) = true;
            if (removing) {
                if (notLonger)
                    m_prefixes.erase(range.first, range.second);
            } else {
                if (longer)
                    m_prefixes.erase(range.first, range.second);
                m_prefixes.insert(key);
            }
        } else if (removing) {
            m_exact.erase(key);
        } else {
            m_exact.insert(key);
        }
    }
}

bool PARTIAL_MODE::selects(const char *key) const
{
    if (!key)
        return false;
    if (empty())
        return true;
    const std::string k = key;
    if (m_exact.count(k))
        return true;
    auto range = m_prefixes.equal_range(k);
    for (auto it = range.first; it != range.second; ++it)
        if (it->size() <= k.size())
            return true;
    return false;
}

PARTIAL_TABLE::PARTIAL_TABLE(const PARTIAL_MODE &mode)
{
    m_keys = mode.exact();
    for (const std::string &prefix : mode.prefixes())
        m_keys.insert(prefix + "*");
    if (m_keys.empty())
        return;
    m_array.reserve(m_keys.size() + 1);
    for (const std::string &key : m_keys)
        m_array.push_back(key.c_str());
    m_array.push_back(nullptr);
}

// ---------------------------------------------------------------------------

bool SETMULTIPAR_LIST::DoubleBits::operator()(double a, double b) const
{
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x < y; // -0.0 and 0.0 stay apart
}

SETMULTIPAR_LIST::SETMULTIPAR_LIST(bool copy) : m_copy(copy) {}

const char *SETMULTIPAR_LIST::internKey(const char *key)
{
    return key ? m_keys.insert(key).first->c_str() : nullptr;
}

const void *SETMULTIPAR_LIST::internValue(PARAM_TYPE type, const void *value)
{
    if (!value)
        return nullptr;
    switch (type) {
    case PARAM_INT:
        return &*m_ints.insert(*static_cast<const int *>(value)).first;
    case PARAM_LONGLONG:
        return &*m_longs.insert(*static_cast<const long long *>(value)).first;
    case PARAM_DOUBLE: {
        const double d = *static_cast<const double *>(value);
        if (MathLib::IsNotANumber(d))
            return &MathLib::NOT_A_DOUBLE_NUMBER;
        return &*m_doubles.insert(d).first;
    }
    case PARAM_STRING:
        return m_strings.insert(static_cast<const char *>(value)).first->c_str();
    case PARAM_BINSTR:
        return m_binaries.insert(BIN_STRING_BUFFER(*static_cast<const BIN_STRING *>(value))).first->bin();
    default:
        return value;
    }
}

bool SETMULTIPAR_LIST::append(const char *key, PARAM_TYPE type, const void *value, int index)
{
    m_entries.push_back(SETMULTIPAR{key, type, value, index, false});
    ++m_count;
    freeTbl();
    return true;
}

bool SETMULTIPAR_LIST::xSetParameter(const char *key, PARAM_TYPE type, const void *value, int index)
{
    const char *storedKey = internKey(key);
    return append(storedKey, type, internValue(type, value), index);
}

bool SETMULTIPAR_LIST::ySetParameter(const char *key, PARAM_TYPE type, const void *value, int index)
{
    if (index == 0)
        index = -1;
    if (m_copy)
        return xSetParameter(key, type, value, index);
    const char *storedKey = internKey(key);
    // Integers are reported through a temporary of the walk; keep our own.
    const void *stored = type == PARAM_INT || type == PARAM_LONGLONG ? internValue(type, value) : value;
    return append(storedKey, type, stored, index);
}

bool SETMULTIPAR_LIST::SetFilenameVectorParameter(const char *key, const std::vector<std::string> &names)
{
    xSetParameter(key, PARAM_NONE, nullptr, -1);
    for (const std::string &name : names)
        xSetParameter(key, PARAM_STRING, FilenameToTicket(name).c_str(), -2);
    return true;
}

bool SETMULTIPAR_LIST::Collected(PARAM_TYPE type)
{
    return (type >= PARAM_POINTER && type <= PARAM_BINSTR) || type == PARAM_LONGLONG;
}

bool SETMULTIPAR_LIST::CollectAction(void *list, const char *key, PARAM_TYPE type, const void *value, int index)
{
    if (Collected(type))
        static_cast<SETMULTIPAR_LIST *>(list)->ySetParameter(key, type, value, index);
    return true;
}

bool PARTIAL_COLLECT_ACTION::CollectAction(void *context, const char *key, PARAM_TYPE type, const void *value, int index)
{
    auto *self = static_cast<PARTIAL_COLLECT_ACTION *>(context);
    if (SETMULTIPAR_LIST::Collected(type) && self->mode->selects(key))
        self->list->ySetParameter(key, type, value, index);
    return true;
}

void SETMULTIPAR_LIST::Merge(const STICKET_ACCESS *source, const PARTIAL_MODE &mode)
{
    if (!source || !source->WalkParameter)
        return;
    if (mode.empty()) {
        source->WalkParameter(source->handle, &SETMULTIPAR_LIST::CollectAction, this, "", WALK_ALL);
        return;
    }
    PARTIAL_COLLECT_ACTION context{this, &mode};
    source->WalkParameter(source->handle, &PARTIAL_COLLECT_ACTION::CollectAction, &context, "", WALK_ALL);
}

void SETMULTIPAR_LIST::Merge(const STICKET_ACCESS *source, const char *const *keys)
{
    if (!source || !source->WalkParameter)
        return;
    if (!keys || !keys[0]) {
        source->WalkParameter(source->handle, &SETMULTIPAR_LIST::CollectAction, this, "", WALK_ALL);
        return;
    }
    PARTIAL_MODE mode;
    mode.set(keys);
    if (mode.empty())
        return; // a removal list over nothing selects nothing
    Merge(source, mode);
}

SETMULTIPAR *SETMULTIPAR_LIST::Table(bool sorted)
{
    if (sorted && !m_sorted)
        m_table.clear();
    else if (!m_table.empty())
        return m_table.data();
    if (m_entries.empty())
        return nullptr;
    if (sorted) {
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const SETMULTIPAR &a, const SETMULTIPAR &b) {
            if (!a.key || !b.key)
                return !a.key && b.key;
            return std::strcmp(a.key, b.key) < 0;
        });
        m_sorted = true;
    }
    m_table = m_entries;
    m_table.push_back(SETMULTIPAR{nullptr, PARAM_NONE, nullptr, 0, false});
    return m_table.data();
}

SETMULTIPAR_LIST &SETMULTIPAR_LIST::Clear()
{
    m_entries.clear();
    m_count = 0;
    freeTbl();
    m_keys.clear();
    m_ints.clear();
    m_longs.clear();
    m_doubles.clear();
    m_strings.clear();
    m_binaries.clear();
    return *this;
}

void SETMULTIPAR_LIST::freeTbl()
{
    m_table.clear();
    m_sorted = false;
}

// ---------------------------------------------------------------------------

namespace {

template <typename T>
bool allOk(const T *batch)
{
    if (!batch)
        return false;
    for (; batch->key; ++batch)
        if (!batch->result)
            return false;
    return true;
}

template <typename T>
bool anyOk(const T *batch)
{
    if (!batch)
        return false;
    for (; batch->key; ++batch)
        if (batch->result)
            return true;
    return false;
}

} // namespace

bool AllMultiParameterOk(const GETMULTIPAR *batch) { return allOk(batch); }
bool AllMultiParameterOk(const SETMULTIPAR *batch) { return allOk(batch); }
bool AnyMultiParameterOk(const GETMULTIPAR *batch) { return anyOk(batch); }
bool AnyMultiParameterOk(const SETMULTIPAR *batch) { return anyOk(batch); }

void MultiParameterResultCpy(SETMULTIPAR *target, const SETMULTIPAR *source)
{
    if (!target || !source)
        return;
    for (; target->key; ++target, ++source) {
        target->result = source->result;
        if (!source->key)
            break; // the source is shorter: nothing further to copy from
    }
}

SETMULTIPAR *MultiParameterDup(const SETMULTIPAR *batch)
{
    if (!batch)
        return nullptr;
    size_t count = 0;
    while (batch[count].key)
        ++count;
    auto *copy = static_cast<SETMULTIPAR *>(std::malloc((count + 1) * sizeof(SETMULTIPAR)));
    if (copy)
        std::memcpy(copy, batch, (count + 1) * sizeof(SETMULTIPAR));
    return copy;
}

GETMULTIPAR *NewGetMultipar(unsigned long count, const char *key, PARAM_TYPE type)
{
    auto *batch = static_cast<GETMULTIPAR *>(std::calloc(count + 1, sizeof(GETMULTIPAR)));
    if (!batch)
        return nullptr;
    for (unsigned long i = 0; i < count; ++i) {
        batch[i].key = key;
        batch[i].type = type;
        batch[i].index = static_cast<int>(i);
    }
    return batch;
}

SETMULTIPAR *NewSetMultipar(unsigned long count, const char *key, PARAM_TYPE type)
{
    auto *batch = static_cast<SETMULTIPAR *>(std::calloc(count + 1, sizeof(SETMULTIPAR)));
    if (!batch)
        return nullptr;
    for (unsigned long i = 0; i < count; ++i) {
        batch[i].key = key;
        batch[i].type = type;
        batch[i].index = i == 0 ? -1 : static_cast<int>(i);
    }
    return batch;
}

extern "C" {

void *MultiParListCreate()
{
    return new (std::nothrow) SETMULTIPAR_LIST(false);
}

void MultiParListDestroy(void **handle)
{
    if (!handle || !*handle)
        return;
    delete static_cast<SETMULTIPAR_LIST *>(*handle);
    *handle = nullptr;
}

bool MultiParListSetParameter(void *handle, const char *key, PARAM_TYPE type, const void *value, int index)
{
    if (!handle)
        return false;
    try {
        return static_cast<SETMULTIPAR_LIST *>(handle)->xSetParameter(key, type, value, index);
    } catch (...) {
        return false;
    }
}

int MultiParListSize(void *handle)
{
    return handle ? static_cast<SETMULTIPAR_LIST *>(handle)->Size() : 0;
}

SETMULTIPAR *MultiParListTable(void *handle, bool sorted)
{
    if (!handle)
        return nullptr;
    try {
        return static_cast<SETMULTIPAR_LIST *>(handle)->Table(sorted);
    } catch (...) {
        return nullptr;
    }
}
}
