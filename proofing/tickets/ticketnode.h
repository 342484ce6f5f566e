#pragma once
#include "proofing/tickets/ticketdefs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One stored value of a ticket: nothing, a number (every integer is kept as
// a double), a text, a byte string, a run-time pointer (not owned), a vector
// of entries or a 64-bit integer. Copies are deep.
class clENTRY
{
public:
    enum KIND { EMPTY = 0, NUMBER = 1, TEXT = 2, BINARY = 3, POINTER = 4, VECTOR = 5, LONGLONG = 6 };

    clENTRY() = default;
    clENTRY(const clENTRY &other) { copyFrom(other); }
    clENTRY(clENTRY &&other) noexcept { swap(other); }
    clENTRY &operator=(const clENTRY &other);
    clENTRY &operator=(clENTRY &&other) noexcept;
    ~clENTRY() { release(); }

    static clENTRY number(double value); // a non-finite value becomes the one NaN
    static clENTRY text(const char *value);
    static clENTRY binary(const BIN_STRING &value);
    static clENTRY pointer(void *value);
    static clENTRY longlong(long long value);
    static clENTRY vector();

    KIND kind() const { return m_kind; }
    double asNumber() const { return m_value.number; }
    const std::string &asText() const { return *m_value.text; } // TEXT and BINARY
    void *asPointer() const { return m_value.pointer; }
    long long asLongLong() const { return m_value.longlong; }
    std::vector<clENTRY> &asVector() { return *m_value.elements; }
    const std::vector<clENTRY> &asVector() const { return *m_value.elements; }
    PARAM_TYPE paramType() const; // 0 for pointers and empty entries

    void release();
    void swap(clENTRY &other) noexcept;

private:
    void copyFrom(const clENTRY &other);
    KIND m_kind = EMPTY;
    union {
        double number;
        std::string *text;
        void *pointer;
        std::vector<clENTRY> *elements;
        long long longlong;
    } m_value{};
};

// The parameters of one ticket: full key text to value, in byte order. Keys
// are whole strings ("Workflow" and "Workflow/Name" are unrelated). Takes no
// lock: the owning ticket holds its mutex around every call.
class clTICKETNODE
{
public:
    const clENTRY *GetEntry(const std::string &key) const;
    const clENTRY *GetEntry(const std::string &key, int index) const;

    bool Get(const std::string &key, int &value) const;
    bool Get(const std::string &key, double &value) const;
    bool Get(const std::string &key, long long &value) const;
    bool Get(const std::string &key, BIN_STRING &value) const;
    bool Get(const std::string &key, const char *&value) const;
    bool Get(const std::string &key, void *&value) const;
    bool GetV(const std::string &key, unsigned long &count) const;
    bool GetV(const std::string &key, int index, int &value) const;
    bool GetV(const std::string &key, int index, double &value) const;
    bool GetV(const std::string &key, int index, long long &value) const;
    bool GetV(const std::string &key, int index, BIN_STRING &value) const;
    bool GetV(const std::string &key, int index, const char *&value) const;
    bool GetType(const std::string &key, int &type) const;
    bool GetType(const std::string &key, int index, int &type) const;

    bool SetEntry(const std::string &key, const clENTRY &entry);
    bool SetEntry(const std::string &key, int index, const clENTRY &entry);
    bool AddEntry(const std::string &key, const clENTRY &entry);
    std::vector<clENTRY> &SetVector(const std::string &key);
    bool Del(const std::string &key);
    bool Del(const std::string &key, int index);
    void Clear() { m_entries.clear(); }

    bool Walk(WALK_CALLBACK callback, void *context, const char *key, int mode) const;
    bool WalkParameter(WALK_CALLBACK callback, void *context, const char *key, int mode) const;

    bool GetParameter(const char *key, PARAM_TYPE type, void *value, int index) const;
    bool SetParameter(const char *key, PARAM_TYPE type, const void *value, int index);
    bool GetMultiParameter(GETMULTIPAR *batch) const;
    bool SetMultiParameter(SETMULTIPAR *batch);

    int Size() const;
    bool NonEmpty() const;

private:
    bool getUnchecked(const char *key, PARAM_TYPE type, void *value, int index) const;
    bool setUnchecked(const char *key, PARAM_TYPE type, const void *value, int index);
    std::map<std::string, clENTRY> m_entries;
};
