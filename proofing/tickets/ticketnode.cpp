/*
 * Keeps the parameters of one ticket as a sorted map from key to tagged value, and reads, writes,
 * deletes, counts and walks them. GetParameter and SetParameter refuse a null key, turn exceptions
 * into false and decode the index: -1 is the whole entry, 0 and up an element and, on a set, -2 an
 * append. A set builds an owned clENTRY first and then stores it, while a get finds the entry and
 * hands out a value. A scalar is treated as a vector of one. Strings handed out point into the
 * map, so they hold only until their entry changes.
 */
#include "proofing/tickets/ticketnode.h"
#include "proofing/tickets/mathlib.h"

#include <cmath>
#include <cstring>

clENTRY &clENTRY::operator=(const clENTRY &other)
{
    if (this != &other) {
        clENTRY copy(other); // a failed copy leaves this entry as it was
        // The old contents now sit in the local copy and are freed with it. As the copy was
        // finished first, other may even be an element of this entry's own vector.
        swap(copy);
    }
    return *this;
}

clENTRY &clENTRY::operator=(clENTRY &&other) noexcept
{
    // Without this test a self-move would release the value and then swap an empty entry with
    // itself.
    if (this != &other) {
        release();
        swap(other);
    }
    return *this;
}

clENTRY clENTRY::number(double value)
{
    clENTRY e;
    e.m_kind = NUMBER;
    e.m_value.number = MathLib::IsNotANumber(value) ? MathLib::NOT_A_DOUBLE_NUMBER : value;
    return e;
}

clENTRY clENTRY::text(const char *value)
{
    clENTRY e;
    // The kind is set after the allocation, so if new throws, the entry is still EMPTY and its
    // destructor frees nothing.
    e.m_value.text = new std::string(value ? value : "");
    e.m_kind = TEXT;
    return e;
}

clENTRY clENTRY::binary(const BIN_STRING &value)
{
    clENTRY e;
    // A null data pointer or a length of zero or less gives an empty byte string. Zero bytes
    // inside the data are kept, whereas text() stops at the first one.
    e.m_value.text = value.data && value.length > 0
        ? new std::string(value.data, static_cast<size_t>(value.length))
        : new std::string;
    e.m_kind = BINARY;
    return e;
}

clENTRY clENTRY::pointer(void *value)
{
    clENTRY e;
    e.m_kind = POINTER;
    // Only the address is stored: release() leaves its target alone and copies of the entry share
    // it.
    e.m_value.pointer = value;
    return e;
}

clENTRY clENTRY::longlong(long long value)
{
    clENTRY e;
    e.m_kind = LONGLONG;
    e.m_value.longlong = value;
    return e;
}

clENTRY clENTRY::vector()
{
    clENTRY e;
    e.m_value.elements = new std::vector<clENTRY>;
    e.m_kind = VECTOR;
    return e;
}

// An integer set as PARAM_INT reports PARAM_DOUBLE, since the entry keeps no trace of how the
// number came in.
PARAM_TYPE clENTRY::paramType() const
{
    switch (m_kind) {
    case NUMBER: return PARAM_DOUBLE;
    case TEXT: return PARAM_STRING;
    case BINARY: return PARAM_BINSTR;
    case VECTOR: return PARAM_VECTOR_SIZE;
    case LONGLONG: return PARAM_LONGLONG;
    default: return PARAM_NONE;
    }
}

void clENTRY::release()
{
    if (m_kind == TEXT || m_kind == BINARY)
        delete m_value.text;
    else if (m_kind == VECTOR)
        delete m_value.elements;
    // Going back to EMPTY makes a second release harmless and lets operator= swap a new value in.
    m_kind = EMPTY;
    m_value.longlong = 0;
}

void clENTRY::swap(clENTRY &other) noexcept
{
    // Kind and value must change together, because the kind decides which union member is live and
    // what release() deletes.
    std::swap(m_kind, other.m_kind);
    std::swap(m_value, other.m_value);
}

// Call this only on an entry that owns nothing, as the copy constructor does: the old union value
// is overwritten without a release. Vector elements are copied through that same constructor, so
// nested values are duplicated too.
void clENTRY::copyFrom(const clENTRY &other)
{
    switch (other.m_kind) {
    case TEXT:
    case BINARY:
        m_value.text = new std::string(*other.m_value.text);
        break;
    case VECTOR:
        m_value.elements = new std::vector<clENTRY>(*other.m_value.elements);
        break;
    default:
        m_value = other.m_value;
        break;
    }
    m_kind = other.m_kind;
}

// ---------------------------------------------------------------------------

namespace {

// Writes the zero value of a type; false for the types that write nothing.
void writeZero(PARAM_TYPE type, void *value)
{
    switch (type) {
    case PARAM_NONE:
    case PARAM_INT:
    case PARAM_VECTOR_SIZE:
        *static_cast<int *>(value) = 0;
        break;
    case PARAM_POINTER:
        *static_cast<void **>(value) = nullptr;
        break;
    case PARAM_DOUBLE:
        *static_cast<double *>(value) = 0.0;
        break;
    case PARAM_STRING:
        *static_cast<const char **>(value) = nullptr;
        break;
    case PARAM_BINSTR:
        *static_cast<BIN_STRING *>(value) = BIN_STRING{nullptr, 0};
        break;
    case PARAM_LONGLONG:
        *static_cast<long long *>(value) = 0;
        break;
    }
}

// Reads one scalar entry (or element) as the value types 0, 2, 3, 4, 5, 7.
bool readScalar(const clENTRY *e, PARAM_TYPE type, void *value)
{
    // Stays false when the entry is missing or of another kind. The output is then zeroed, so a
    // caller that ignores the result does not read a stale value.
    bool ok = false;
    if (e) {
        switch (type) {
        case PARAM_NONE:
            // Writes the type code instead of the value: a number gives 3, a vector 6.
            if (e->kind() != clENTRY::POINTER && e->kind() != clENTRY::EMPTY) {
                *static_cast<int *>(value) = e->paramType();
                ok = true;
            }
            break;
        case PARAM_INT:
            // An integer read rounds the stored double. A LONGLONG entry is not converted and
            // fails here, just as a NUMBER fails a PARAM_LONGLONG read.
            if (e->kind() == clENTRY::NUMBER) {
                *static_cast<int *>(value) = MathLib::RoundToInt(e->asNumber());
                ok = true;
            }
            break;
        case PARAM_DOUBLE:
            if (e->kind() == clENTRY::NUMBER) {
                *static_cast<double *>(value) = e->asNumber();
                ok = true;
            }
            break;
        case PARAM_STRING:
            if (e->kind() == clENTRY::TEXT) {
                *static_cast<const char **>(value) = e->asText().c_str();
                ok = true;
            }
            break;
        case PARAM_BINSTR:
            // Texts can be read as byte strings, but a BINARY entry cannot be read as
            // PARAM_STRING, which carries no length.
            if (e->kind() == clENTRY::TEXT || e->kind() == clENTRY::BINARY) {
                *static_cast<BIN_STRING *>(value) =
                    BIN_STRING{e->asText().data(), static_cast<int>(e->asText().size())};
                ok = true;
            }
            break;
        case PARAM_LONGLONG:
            if (e->kind() == clENTRY::LONGLONG) {
                *static_cast<long long *>(value) = e->asLongLong();
                ok = true;
            }
            break;
        default:
            break;
        }
    }
    if (!ok)
        writeZero(type, value);
    return ok;
}

// The entry a set makes of its value; false when the type makes none.
bool makeEntry(PARAM_TYPE type, const void *value, clENTRY &entry)
{
    switch (type) {
    case PARAM_POINTER:
        // For a pointer the value argument itself is stored; the numeric types and BIN_STRING are
        // read through it.
        entry = clENTRY::pointer(const_cast<void *>(value));
        return true;
    case PARAM_INT:
        entry = clENTRY::number(*static_cast<const int *>(value));
        return true;
    case PARAM_DOUBLE:
        entry = clENTRY::number(*static_cast<const double *>(value));
        return true;
    case PARAM_STRING:
        entry = clENTRY::text(static_cast<const char *>(value));
        return true;
    case PARAM_BINSTR:
        entry = clENTRY::binary(*static_cast<const BIN_STRING *>(value));
        return true;
    case PARAM_LONGLONG:
        entry = clENTRY::longlong(*static_cast<const long long *>(value));
        return true;
    // PARAM_NONE and PARAM_VECTOR_SIZE serve queries only, so a set with them fails.
    default:
        return false;
    }
}

bool fitsInt32(double d)
{
    // 7.0 passes and is walked as an int; 2.5 differs from its truncation and 3000000000 is out of
    // range, so both are walked as doubles. NaN fails the comparisons.
    return d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d);
}

// The entry rule of a walk; false when the callback stopped it.
bool walkEntry(const std::string &key, const clENTRY &e, int mode, int index, WALK_CALLBACK callback, void *context)
{
    // Below mode 2 only the type is reported. Here 7.0 shows as PARAM_DOUBLE, though with values
    // it is PARAM_INT, and pointers and empty entries appear as PARAM_NONE.
    if (mode < 2)
        return callback(context, key.c_str(), e.paramType(), nullptr, index);
    switch (e.kind()) {
    case clENTRY::NUMBER: {
        const double d = e.asNumber();
        if (MathLib::IsNotANumber(d))
            return callback(context, key.c_str(), PARAM_DOUBLE, &MathLib::NOT_A_DOUBLE_NUMBER, index);
        if (fitsInt32(d)) {
            // The callback gets the address of a local, so it must copy the value before it
            // returns.
            const int i = static_cast<int>(d);
            return callback(context, key.c_str(), PARAM_INT, &i, index);
        }
        return callback(context, key.c_str(), PARAM_DOUBLE, &d, index);
    }
    case clENTRY::TEXT:
        return callback(context, key.c_str(), PARAM_STRING, e.asText().c_str(), index);
    case clENTRY::BINARY: {
        const BIN_STRING bin{e.asText().data(), static_cast<int>(e.asText().size())};
        return callback(context, key.c_str(), PARAM_BINSTR, &bin, index);
    }
    case clENTRY::LONGLONG: {
        const long long v = e.asLongLong();
        return callback(context, key.c_str(), PARAM_LONGLONG, &v, index);
    }
    case clENTRY::VECTOR: {
        // Modes 2 and 3 report a vector once, by its element count.
        if (mode < 4) {
            const int count = static_cast<int>(e.asVector().size());
            return callback(context, key.c_str(), PARAM_VECTOR_SIZE, &count, index);
        }
        const std::vector<clENTRY> &elements = e.asVector();
        // Each nesting level uses up 8 of the mode. Mode 4 leaves -4, so elements show only their
        // types; mode 10 leaves 2, so scalar elements come with values. The index passed on is the
        // position in the innermost vector.
        for (size_t j = 0; j < elements.size(); ++j)
            if (!walkEntry(key, elements[j], mode - 8, static_cast<int>(j), callback, context))
                return false;
        return true;
    }
    default:
        return true; // pointers and empty entries are not reported
    }
}

} // namespace

const clENTRY *clTICKETNODE::GetEntry(const std::string &key) const
{
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

const clENTRY *clTICKETNODE::GetEntry(const std::string &key, int index) const
{
    const clENTRY *e = GetEntry(key);
    if (!e)
        return nullptr;
    if (e->kind() == clENTRY::VECTOR) {
        const auto &v = e->asVector();
        return index >= 0 && static_cast<size_t>(index) < v.size() ? &v[static_cast<size_t>(index)] : nullptr;
    }
    // A scalar answers to index 0, so readers need not know whether a key was ever turned into a
    // vector.
    return index == 0 ? e : nullptr;
}

bool clTICKETNODE::Get(const std::string &key, int &value) const { return readScalar(GetEntry(key), PARAM_INT, &value); }
bool clTICKETNODE::Get(const std::string &key, double &value) const { return readScalar(GetEntry(key), PARAM_DOUBLE, &value); }
bool clTICKETNODE::Get(const std::string &key, long long &value) const { return readScalar(GetEntry(key), PARAM_LONGLONG, &value); }
bool clTICKETNODE::Get(const std::string &key, BIN_STRING &value) const { return readScalar(GetEntry(key), PARAM_BINSTR, &value); }
bool clTICKETNODE::Get(const std::string &key, const char *&value) const { return readScalar(GetEntry(key), PARAM_STRING, &value); }

bool clTICKETNODE::Get(const std::string &key, void *&value) const
{
    // Pointers are handled here because readScalar has no case for them.
    const clENTRY *e = GetEntry(key);
    value = e && e->kind() == clENTRY::POINTER ? e->asPointer() : nullptr;
    return e && e->kind() == clENTRY::POINTER;
}

bool clTICKETNODE::GetV(const std::string &key, unsigned long &count) const
{
    const clENTRY *e = GetEntry(key);
    count = !e ? 0 : e->kind() == clENTRY::VECTOR ? e->asVector().size() : 1;
    return e != nullptr;
}

bool clTICKETNODE::GetV(const std::string &key, int index, int &value) const { return readScalar(GetEntry(key, index), PARAM_INT, &value); }
bool clTICKETNODE::GetV(const std::string &key, int index, double &value) const { return readScalar(GetEntry(key, index), PARAM_DOUBLE, &value); }
bool clTICKETNODE::GetV(const std::string &key, int index, long long &value) const { return readScalar(GetEntry(key, index), PARAM_LONGLONG, &value); }
bool clTICKETNODE::GetV(const std::string &key, int index, BIN_STRING &value) const { return readScalar(GetEntry(key, index), PARAM_BINSTR, &value); }
bool clTICKETNODE::GetV(const std::string &key, int index, const char *&value) const { return readScalar(GetEntry(key, index), PARAM_STRING, &value); }
bool clTICKETNODE::GetType(const std::string &key, int &type) const { return readScalar(GetEntry(key), PARAM_NONE, &type); }
bool clTICKETNODE::GetType(const std::string &key, int index, int &type) const { return readScalar(GetEntry(key, index), PARAM_NONE, &type); }

bool clTICKETNODE::SetEntry(const std::string &key, const clENTRY &entry)
{
    // A vector under this key is replaced as a whole, not element by element.
    m_entries[key] = entry;
    return true;
}

bool clTICKETNODE::SetEntry(const std::string &key, int index, const clENTRY &entry)
{
    // A refused index changes nothing: a scalar stays a scalar.
    const clENTRY *existing = GetEntry(key);
    // The index may replace an element or append right behind the last, but leave no gap. With a
    // scalar 5 stored, index 1 and value 7 give {5, 7}, while index 2 is refused.
    const size_t size = !existing ? 0 : existing->kind() == clENTRY::VECTOR ? existing->asVector().size() : 1;
    if (index < 0 || static_cast<size_t>(index) > size)
        return false;
    // Copying comes before SetVector because entry may refer to a value in this map, which
    // SetVector can move. A failed copy also leaves the scalar unconverted.
    clENTRY copy(entry);
    std::vector<clENTRY> &v = SetVector(key);
    if (static_cast<size_t>(index) < v.size())
        v[static_cast<size_t>(index)].swap(copy);
    else
        v.push_back(std::move(copy));
    return true;
}

bool clTICKETNODE::AddEntry(const std::string &key, const clENTRY &entry)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // The first value stays a scalar; only a second one makes a vector. Adding 1, 2 and 3 in
        // turn gives 1, then {1, 2}, then {1, 2, 3}.
        m_entries.emplace(key, entry);
        return true;
    }
    clENTRY copy(entry);
    SetVector(key).push_back(std::move(copy));
    return true;
}

std::vector<clENTRY> &clTICKETNODE::SetVector(const std::string &key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        it = m_entries.emplace(key, clENTRY::vector()).first;
    if (it->second.kind() != clENTRY::VECTOR) {
        clENTRY vec = clENTRY::vector();
        // Room for two lets the caller append one element without another allocation. Everything
        // that can throw happens before the swaps, so a failure leaves the scalar in place.
        vec.asVector().reserve(2);
        vec.asVector().push_back(clENTRY());
        vec.asVector()[0].swap(it->second);
        it->second.swap(vec);
    }
    return it->second.asVector();
}

bool clTICKETNODE::Del(const std::string &key)
{
    return m_entries.erase(key) > 0;
}

bool clTICKETNODE::Del(const std::string &key, int index)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return false;
    if (it->second.kind() != clENTRY::VECTOR) {
        if (index != 0)
            return false;
        m_entries.erase(it);
        return true;
    }
    auto &v = it->second.asVector();
    if (index < 0 || static_cast<size_t>(index) >= v.size())
        return false;
    // Later elements move down by one. Deleting the last remaining element leaves an empty vector,
    // so the key still exists with size 0.
    v.erase(v.begin() + index);
    return true;
}

bool clTICKETNODE::Walk(WALK_CALLBACK callback, void *context, const char *, int mode) const
{
    // The callback must not add or remove keys in this map, as the loop holds an iterator and
    // passes out the key's own characters.
    for (const auto &[key, entry] : m_entries) {
        const bool goOn = mode <= 0 ? callback(context, key.c_str(), PARAM_NONE, nullptr, -1)
                                    : walkEntry(key, entry, mode, -1, callback, context);
        if (!goOn)
            return false;
    }
    return true;
}

bool clTICKETNODE::WalkParameter(WALK_CALLBACK callback, void *context, const char *key, int mode) const
{
    if (!callback)
        return false;
    // A callback that stops the walk is not a failure, so the result of Walk is dropped; only a
    // missing callback gives false.
    Walk(callback, context, key ? key : "", mode);
    return true;
}

bool clTICKETNODE::GetParameter(const char *key, PARAM_TYPE type, void *value, int index) const
{
    if (!key)
        return false;
    // Turning the key into a std::string may allocate and throw. The output may then be left
    // unwritten.
    try {
        return getUnchecked(key, type, value, index);
    } catch (...) {
        return false;
    }
}

bool clTICKETNODE::getUnchecked(const char *key, PARAM_TYPE type, void *value, int index) const
{
    if (index == -1) {
        const clENTRY *e = GetEntry(key);
        // A null value pointer only asks whether the entry exists.
        if (!value)
            return e != nullptr;
        switch (type) {
        case PARAM_POINTER: {
            const bool ok = e && e->kind() == clENTRY::POINTER;
            *static_cast<void **>(value) = ok ? e->asPointer() : nullptr;
            return ok;
        }
        case PARAM_VECTOR_SIZE:
            *static_cast<int *>(value) = !e ? 0 : e->kind() == clENTRY::VECTOR ? static_cast<int>(e->asVector().size()) : 1;
            return e != nullptr;
        case PARAM_NONE:
        case PARAM_INT:
        case PARAM_DOUBLE:
        case PARAM_STRING:
        case PARAM_BINSTR:
        case PARAM_LONGLONG:
            return readScalar(e, type, value);
        default:
            return false;
        }
    }
    const clENTRY *e = GetEntry(key, index);
    if (!value)
        return e != nullptr;
    switch (type) {
    case PARAM_NONE:
    case PARAM_INT:
    case PARAM_DOUBLE:
    case PARAM_STRING:
    case PARAM_BINSTR:
    case PARAM_LONGLONG:
        return readScalar(e, type, value);
    // By index, pointer and size requests return false and leave the output untouched.
    default:
        return false;
    }
}

bool clTICKETNODE::SetParameter(const char *key, PARAM_TYPE type, const void *value, int index)
{
    if (!key)
        return false;
    try {
        return setUnchecked(key, type, value, index);
    } catch (...) {
        return false;
    }
}

bool clTICKETNODE::setUnchecked(const char *key, PARAM_TYPE type, const void *value, int index)
{
    clENTRY entry;
    // An append has no delete form, so a null value is refused here, while below it means delete.
    if (index == -2) {
        if (!value || !makeEntry(type, value, entry))
            return false;
        return AddEntry(key, entry);
    }
    if (!value)
        return index == -1 ? Del(key) : Del(key, index);
    if (!makeEntry(type, value, entry))
        return false;
    // Any other negative index is refused by SetEntry, as it is by Del above.
    return index == -1 ? SetEntry(key, entry) : SetEntry(key, index, entry);
}

bool clTICKETNODE::GetMultiParameter(GETMULTIPAR *batch) const
{
    if (!batch)
        return false;
    // An empty key ends the batch just as a null one does. One failed record does not stop the
    // rest, and the return value does not show it: check each result.
    for (; batch->key && batch->key[0]; ++batch)
        batch->result = GetParameter(batch->key, batch->type, batch->value, batch->index);
    return true;
}

bool clTICKETNODE::SetMultiParameter(SETMULTIPAR *batch)
{
    if (!batch)
        return false;
    for (; batch->key && batch->key[0]; ++batch)
        batch->result = SetParameter(batch->key, batch->type, batch->value, batch->index);
    return true;
}

namespace {

bool countValue(void *context, const char *, PARAM_TYPE type, const void *, int)
{
    // Vector sizes and PARAM_NONE are not values and do not count.
    if (type == PARAM_POINTER || type == PARAM_INT || type == PARAM_DOUBLE || type == PARAM_STRING
        || type == PARAM_BINSTR || type == PARAM_LONGLONG)
        ++*static_cast<int *>(context);
    return true;
}

bool findValue(void *context, const char *key, PARAM_TYPE type, const void *value, int index)
{
    int count = 0;
    countValue(&count, key, type, value, index);
    if (count)
        *static_cast<bool *>(context) = true;
    // Returning false ends the walk at the first value found.
    return count == 0;
}

} // namespace

int clTICKETNODE::Size() const
{
    int count = 0;
    // Counts leaf values, not keys: a number, a vector of three texts and a pointer give 1 + 3 + 0
    // = 4, since the walk does not report pointers.
    Walk(&countValue, &count, "", WALK_ALL);
    return count;
}

bool clTICKETNODE::NonEmpty() const
{
    bool found = false;
    Walk(&findValue, &found, "", WALK_ALL);
    return found;
}
