#pragma once
#include "proofing/tickets/multipar.h"
#include "proofing/tickets/syslib.h"
#include "proofing/tickets/ticketdefs.h"
#include "proofing/tickets/ticketnode.h"

#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <utility>

struct SERVER_CONNECTION;

// The 20 advisory locks of a ticket; no parameter call looks at them.
class TICKETLOCKS
{
public:
    TICKETLOCKS();
    // Takes (lock) or gives up one hold on a lock for owner; writes the
    // holder back into *owner. Lock id -2 addresses all locks, owner -2 forces.
    bool Lock(int lockId, int *owner, bool lock);

private:
    struct ONE
    {
        int owner = TICKET_OWNER_NOBODY;
        unsigned holds = 0;
    };
    ONE m_locks[TICKET_LOCK_COUNT];
};

// The base of every single ticket: identity, parameter tree, listener
// registrations and the queue of work that runs after a change has been
// announced. Every slot runs under the ticket's recursive mutex; announcements
// and queued work run on the changing thread with that mutex held, so a
// listener may call back into the same ticket but must not wait for another
// thread that needs it.
class STICKET
{
public:
    struct NOTIFICATION
    {
        int handle = NOTIFICATION_ALL;
        PARTIAL_MODE mode; // empty: every key
    };

    virtual ~STICKET();
    virtual const STICKET_ACCESS *GetInterface() const = 0;
    virtual const STICKET_NOTIFICATION *GetServerInterface() const { return nullptr; }

    static const STICKET_ACCESS *Create(const char *fileName);
    static const STICKET_ACCESS *CCreate(const char *fileName, const STICKET_WHOAMI &whoami);
    static const STICKET_ACCESS *PCreate(const STICKET_WHOAMI &whoami);
    static const STICKET_ACCESS *PCreate(const char *path, const STICKET_WHOAMI &whoami); // the file form
    // The client form: a copy of a server's ticket reached through the
    // connection; its entry for the server's changes goes to serverEntry.
    static const STICKET_ACCESS *CCreate(SERVER_CONNECTION &connection, const STICKET_NOTIFICATION *&serverEntry,
                                         const STICKET_WHOAMI &whoami);
    static void Destroy(const STICKET_ACCESS *&table);

    SysLib::MUTEX_INSTANCE &GetMutexInstance() const; // throws when there is none
    const STICKET_WHOAMI &WhoAmI() const { return m_whoami; }
    const NOTIFICATION *GetNotification(int handle) const;
    const MTICKET_NOTIFICATION *GetHNotification(int handle) const;

    static bool EnDisNotification(STICKET *ticket, int handle, bool enable, const char *const *keys);
    static bool QueueAfterNotification(STICKET *ticket, void (*fn)(void *), void *data);
    static bool MergeTicket(STICKET *ticket, const STICKET_ACCESS *source, const char *const *keys, bool clear);

    void NotifySetParameter(const char *key, PARAM_TYPE type, const void *value, int index);
    void NotifySetMultiParameter(const SETMULTIPAR *batch);
    void NotifyOperation(STICKET_OP code, void *option);
    bool FlushToNotification(const NOTIFICATION *registration) const;
    void AfterNotification();

    void Log(unsigned level, const char *format, ...) const __attribute__((format(printf, 3, 4)));
    void VLog(unsigned level, const char *format, va_list args) const;
    bool IsLogged(unsigned level) const;
    // The locks under the mutex, for the forms that keep them.
    bool LockUnder(TICKETLOCKS &locks, int lockId, int *owner, bool lock);

    // The frame of every slot: false for a null ticket, the ticket's mutex
    // for the whole call, no exception let out.
    template <typename F>
    static bool Guarded(STICKET *ticket, F body)
    {
        if (!ticket)
            return false;
        try {
            SysLib::MUTEX_LOCK lock(ticket->GetMutexInstance());
            return body();
        } catch (...) {
            return false;
        }
    }

protected:
    explicit STICKET(const STICKET_WHOAMI &whoami);
    // The operations every form answers the same way (7, 10, 11, 12);
    // handled tells whether code was one of them.
    bool CommonOperation(STICKET_OP code, void *option, bool &handled) const;
    void FillAccess(STICKET_ACCESS &table);
    // Runs the announcement and the queue after a successful operation.
    void AfterOperation(STICKET_OP code, void *option);

    STICKET_WHOAMI m_whoami;
    clTICKETNODE m_tree;

private:
    // Calls body(listener, registration) for every registration in handle
    // order, dropping those whose listener the container no longer knows.
    // A listener may change the registrations while it runs.
    template <typename F>
    void ForEachListener(F body);

    std::unique_ptr<SysLib::MUTEX_INSTANCE> m_ownMutex;
    std::map<int, NOTIFICATION> m_notifications;
    std::deque<std::pair<void (*)(void *), void *>> m_afterQueue;
};

// The plain memory form: a ticket with its own access table and locks.
class STICKET_MEM : public STICKET
{
public:
    explicit STICKET_MEM(const STICKET_WHOAMI &whoami);
    const STICKET_ACCESS *GetInterface() const override { return &m_access; }

    static bool GetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, void *value, int index);
    static bool GetMultiParameter(STICKET *ticket, GETMULTIPAR *batch);
    static bool WalkParameter(STICKET *ticket, WALK_CALLBACK callback, void *context, const char *key, int mode);
    static bool SetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index);
    static bool SetMultiParameter(STICKET *ticket, SETMULTIPAR *batch);
    static bool Operation(STICKET *ticket, STICKET_OP code, void *option);
    static bool Lock(STICKET *ticket, int lockId, int *owner, bool lock);

private:
    STICKET_ACCESS m_access;
    TICKETLOCKS m_locks;
};
