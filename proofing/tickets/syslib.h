#pragma once
#include <atomic>
#include <list>
#include <string>
#include <pthread.h>

// The recursive lock of the ticket store and two file helpers. Every ticket,
// container, folder-variable table and connection list guards itself with a
// MUTEX_INSTANCE; a thread may take it again while it holds it, so a
// listener called during a change may call back into the same ticket.
namespace SysLib {

class MUTEX_INSTANCE
{
public:
    MUTEX_INSTANCE(); // throws "MUTEX_INSTANCE: pthread_mutex_init fail"
    ~MUTEX_INSTANCE();
    MUTEX_INSTANCE(const MUTEX_INSTANCE &) = delete;
    MUTEX_INSTANCE &operator=(const MUTEX_INSTANCE &) = delete;

    bool ownedByCaller() const;
    int recursion() const { return m_count; } // meaningful to the owner only

private:
    friend class MUTEX_LOCK;
    pthread_mutex_t m_mutex;
    // Written only by the thread that holds m_mutex; read by any thread to
    // learn whether it is the owner, which only the owner itself can see.
    std::atomic<pthread_t> m_owner{0};
    std::atomic<bool> m_owned{false};
    int m_count = 0; // touched only by the owner
};

// Scope lock, re-entrant per thread: the mutex is free again only when the
// outermost lock of the owning thread ends.
class MUTEX_LOCK
{
public:
    explicit MUTEX_LOCK(MUTEX_INSTANCE &instance); // throws "MUTEX_LOCK: pthread_mutex_lock fail"
    explicit MUTEX_LOCK(MUTEX_INSTANCE *instance) : MUTEX_LOCK(*instance) {}
    // A new lock when the instance is free or already the caller's, null
    // when another thread holds it; never waits.
    static MUTEX_LOCK *TryNew(MUTEX_INSTANCE &instance);
    ~MUTEX_LOCK();
    MUTEX_LOCK(const MUTEX_LOCK &) = delete;
    MUTEX_LOCK &operator=(const MUTEX_LOCK &) = delete;

private:
    struct ADOPT
    {
    };
    MUTEX_LOCK(MUTEX_INSTANCE &instance, ADOPT); // the caller has just locked the pthread mutex
    MUTEX_INSTANCE &m_instance;
};

// The frame of a table slot: false for a null handle, false for any
// exception; slots never let one out.
template <typename F>
bool Slot(const void *handle, F body)
{
    if (!handle)
        return false;
    try {
        return body();
    } catch (...) {
        return false;
    }
}

// Names of the folder's entries that end with suffix, in directory order.
// An unopenable folder (with a non-empty name) prints one line to stdout.
void GetAllFilenames(std::list<std::string> &names, const std::string &folder, const std::string &suffix);
// Renames, replacing an existing target; the system call's result.
int ForceRename(const std::string &from, const std::string &to);

} // namespace SysLib
