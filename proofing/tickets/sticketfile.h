#pragma once
#include "proofing/tickets/sticket.h"

#include <ctime>
#include <ostream>
#include <set>
#include <string>

// A number as the ticket files write it: 17 significant digits with an
// engineering exponent ("500.e-003", "10.e+009"), fixed notation for
// exponents 0 .. limit, "1.#QNAN" for not-a-number.
struct BestDouble
{
    double value;
    int limit;
};
std::ostream &operator<<(std::ostream &os, const BestDouble &bd);

// The escaping of texts in ticket files: backslash escapes for control
// bytes, bytes above 0x7E, "<", ">", the backslash itself and every space
// that would not survive the reader's whitespace folding.
std::string EncodeString(const std::string &bytes);
std::string DecodeString(const std::string &text);

// The file form of a ticket: its parameters live in one XML file that is
// read on first use and written back only when told (save, release, leaving
// partial mode) and on destruction. A released ticket drops its tree; with
// partial keys it then loads only those keys for reads of them. Every slot
// runs under the ticket's mutex, file reads and writes included.
class STICKET_FILE : public STICKET
{
public:
    STICKET_FILE(const std::string &path, const STICKET_WHOAMI &whoami);
    ~STICKET_FILE() override;
    const STICKET_ACCESS *GetInterface() const override { return &m_access; }

    static bool GetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, void *value, int index);
    static bool GetMultiParameter(STICKET *ticket, GETMULTIPAR *batch);
    static bool WalkParameter(STICKET *ticket, WALK_CALLBACK callback, void *context, const char *key, int mode);
    static bool SetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index);
    static bool SetMultiParameter(STICKET *ticket, SETMULTIPAR *batch);
    static bool Operation(STICKET *ticket, STICKET_OP code, void *option);
    static bool Lock(STICKET *ticket, int lockId, int *owner, bool lock);

    // Keys of a file ticket have at most this many parts ("a/b" has two): a
    // part is an element level of the file. A longer key is refused with a
    // logged error when it is set; a file's elements nested deeper are left
    // out when it is read.
    static constexpr size_t kMaxKeyParts = 256;
    static bool KeyDepthAllowed(const char *key);

    void Save();
    void Load();
    bool ReleaseTo(bool keep);
    static bool LocalSetParameter(STICKET_FILE *ticket, const char *key, PARAM_TYPE type, const void *value, int index);

    // The clock of save and release ages; tests put in their own.
    typedef time_t (*CLOCK)();
    static void SetClock(CLOCK clock);

    bool IsLoaded() const { return m_loaded; }
    bool IsPartial() const { return m_partial; }
    bool IsDirty() const { return m_dirty; }
    const std::string &Path() const { return m_path; }

private:
    static time_t Now();
    void Release();
    void LeavePartial();
    void LoadFully();
    void LoadFor(const char *key);
    void Touch();
    void MarkDirty();
    const char *Pooled(const char *text);
    bool WriteReplacing(const std::string &bytes, std::string &error) const;
    bool AllowKey(const char *key) const; // logs a refused key

    STICKET_ACCESS m_access;
    TICKETLOCKS m_locks;
    std::string m_path;
    std::set<std::string> m_partialKeys;
    std::set<std::string> m_stringPool;
    bool m_partial = false;
    bool m_loaded = false;
    bool m_dirty = false;
    time_t m_lastAccess;
    time_t m_firstChange;
};
