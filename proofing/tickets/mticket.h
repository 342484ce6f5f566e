#pragma once
#include "proofing/tickets/multipar.h"
#include "proofing/tickets/syslib.h"
#include "proofing/tickets/ticketdefs.h"

#include <atomic>
#include <cstdarg>
#include <map>
#include <memory>
#include <set>
#include <string>

// The base of every multi-ticket container: tickets addressed by (type, id),
// their locks, retain counts, id allocation, walks, listeners and a logger.
// Outside code reaches a container only through its MTICKET_ACCESS table.
//
// Lock order (all locks are recursive SysLib::MUTEX_INSTANCE records):
//   ticket lock of (type, id)  ->  type lock of that type  ->  guard of the lock maps
//   ticket lock                ->  notification lock
// The type lock is never held while a ticket's functions run; id allocation,
// which picks the new ticket's lock while it holds the type lock, only tries
// that lock and takes another id when it is busy, so it never waits inside
// the type lock. The notification lock is held only while the listener table
// is read or changed; handlers, walks and the tickets' enable calls run after
// it is released.
class MTICKET
{
public:
    struct ILL_OP
    {
        const char *text;
    };

    // What a ticket table holds for one id: the ticket (owned; null while
    // the entry only reserves its id), the client ticket's server entry, the
    // retain count (1 .. 1000) and the closing mark.
    struct TICKET_ENTRY
    {
        const STICKET_ACCESS *ticket = nullptr;
        const STICKET_NOTIFICATION *serverInterface = nullptr;
        int retain = 1;
        bool closing = false;

        TICKET_ENTRY() = default;
        TICKET_ENTRY(const TICKET_ENTRY &other);
        TICKET_ENTRY &operator=(const TICKET_ENTRY &other);
        ~TICKET_ENTRY();
        void Release();
    };

    // One listener: its table (copied), its key filter and enabled flag per
    // type, and the zombie countdown that keeps a killed record readable.
    struct NOTIFICATION
    {
        MTICKET_NOTIFICATION table;
        PARTIAL_MODE partial[TICKET_TYPE_COUNT];
        int zombie;
        bool enabled[TICKET_TYPE_COUNT];
        bool alive;

        NOTIFICATION();
        NOTIFICATION(const NOTIFICATION &other) = default;
        NOTIFICATION &operator=(const NOTIFICATION &other) = default;
        void SetDefaultEnabled(const int *types);
        void SetDefaultEnabled(int type, bool on);
        void SetPartialMode(int type, const char *const *keys);
    };

    struct LOGGER
    {
        void (*log)(void *user, unsigned level, const char *format, va_list args);
        bool (*isLogged)(void *user, unsigned level);
        void *user;
    };

    typedef bool (*TICKET_CALLBACK)(void *context, int type, int id, const STICKET_ACCESS *ticket);

    static const int ENABLE_ALL[2];
    static const int NOTIFICATION_ZOMBIE = 10;
    static const int RETAIN_MAX = 1000;
    static const MTICKET_NOTIFICATION &DefaultNotificationTable();

    // Factory: the local container (a folder and a type configuration) and
    // the client container; Destroy clears the caller's pointer.
    static const MTICKET_ACCESS *CreateL(const char *folder, const char *typeConfig);
    static const MTICKET_ACCESS *CreateC();
    static void Destroy(const MTICKET_ACCESS *&access);

    virtual ~MTICKET();
    virtual const MTICKET_ACCESS *GetInterface() const = 0;

    // Tickets reach their listeners, and log, through these; a stand-in
    // container in tests may answer them itself.
    virtual const MTICKET_NOTIFICATION *GetHNotification(int handle) const;
    virtual bool IsLogged(unsigned level) const;
    virtual void VLog(unsigned level, const char *format, va_list args) const;
    void Log(unsigned level, const char *format, ...) const __attribute__((format(printf, 3, 4)));
    void SetLogger(const LOGGER *logger);

    static bool ValidType(int type) { return static_cast<unsigned>(type) < TICKET_TYPE_COUNT; }
    static bool ValidId(int id) { return static_cast<unsigned>(id) <= TICKET_ID_MAX; }
    static bool Valid(int type, int id) { return ValidType(type) && ValidId(id); }

    SysLib::MUTEX_INSTANCE &GetMutexInstance(int type, int id);
    const STICKET_ACCESS *OpenTicket(int type, int id);
    TICKET_ENTRY *DoOpenTicket(int type, int id);
    TICKET_ENTRY *DoCreateTicket(int type, int id);
    void DoDeleteTicket(int type, int id);
    // A free id of the type reserved by an empty entry, with the new
    // ticket's lock taken into a new MUTEX_LOCK handed to the caller; -1 when
    // the type is full (or no free id's lock could be had).
    int DoCreateNextTicket(int type, SysLib::MUTEX_LOCK *&lock);
    bool RetainCounterOperation(int type, int id, int &delta);
    int RetainCount(int type, int id); // 0 without an entry
    // Retain + 1, capped at 1000; false without an entry.
    bool BumpRetain(int type, int id);
    // Retain - 1 (force: 0); the new count, -1 without an entry.
    int DropRetain(int type, int id, bool force);
    bool WrapFlag(int type) const;

    bool WalkTickets(TICKET_CALLBACK callback, void *user, int type);
    bool WalkTickets(TICKET_CALLBACK callback, void *user);
    bool WalkTicketsNoLock(TICKET_CALLBACK callback, void *user, int type);
    bool WalkTicketsNoLock(TICKET_CALLBACK callback, void *user);

    bool SetNotification(int &handle, const MTICKET_NOTIFICATION *table, const int *types, const char *const *keys,
                         bool connect);
    bool EnDisNotification(int type, int id, int handle, bool enable, const char *const *keys);
    void KillNotification(int handle);
    void GetNotificationIDs(std::set<int> &handles);
    bool HasNotificationRecord(int handle) const; // alive or zombie
    bool EnableDefaultNotifications(int handle, const char *const *keys, bool connect);
    void NotifyCreateTicket(int type, int id, const STICKET_ACCESS *ticket, const char *const *keys);
    void NotifyOperation(int type, int id, TICKET_OP op, void *argument);
    clFOLDER_VARIABLES *FolderVariables() const { return m_folderVariables.load(); }

    // Table slots the base serves for both forms.
    static bool SetNotificationB(MTICKET *container, int &handle, const MTICKET_NOTIFICATION *table, bool all,
                                 const char *const *keys);
    static bool SetNotificationT(MTICKET *container, int &handle, const MTICKET_NOTIFICATION *table,
                                 const int *types, const char *const *keys);
    static bool ClientConnectB(void *container, int &handle, const MTICKET_NOTIFICATION *table, bool all,
                               const char *const *keys);
    static bool ClientConnectT(void *container, int &handle, const MTICKET_NOTIFICATION *table, const int *types,
                               const char *const *keys);
    static bool EnDisNotificationS(MTICKET *container, int type, int id, int handle, bool enable,
                                   const char *const *keys);
    static bool EnDisNotificationN(void *container, int type, int id, int handle, bool enable,
                                   const char *const *keys);
    static const STICKET_ACCESS *CreateTicketS(MTICKET *container, int type, int id, const char *const *keys);
    static const STICKET_ACCESS *CreateNextTicketS(MTICKET *container, int type, int *id);
    static bool QueueAfterNotificationS(MTICKET *container, int type, int id, void (*fn)(void *), void *data);
    // Slots both forms serve alike; reads run under the ticket's lock.
    static bool GetParameterS(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, void *value, int index);
    static bool GetMultiParameterS(MTICKET *c, int type, int id, GETMULTIPAR *batch);
    static bool WalkParameterS(MTICKET *c, int type, int id, WALK_CALLBACK cb, void *ctx, const char *key, int mode);
    static bool WalkTicketsS(MTICKET *c, TICKET_CALLBACK cb, void *ctx, int type);
    // Merges the source's parameters (or those the keys select) into a
    // ticket through the container's own Operation (clear) and SetMultiParameter.
    static bool MergeTicketS(MTICKET *c, int type, int id, const STICKET_ACCESS *source, const char *const *keys,
                             bool clear);
    static const MTICKET_NOTIFICATION *GetNotificationInterfaceS(MTICKET *c);
    virtual const MTICKET_NOTIFICATION *OwnNotificationTable() const { return nullptr; }

protected:
    MTICKET();
    // Fills the slots the base serves.
    void FillAccess(MTICKET_ACCESS &table, bool remote);
    // Runs fn for one ticket under its lock; false when it does not exist.
    template <typename F>
    bool WithTicket(int type, int id, F fn)
    {
        if (!Valid(type, id))
            return false;
        SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
        const STICKET_ACCESS *ticket = OpenTicket(type, id);
        return ticket && fn(ticket);
    }
    void KillAllAndPassEveryTicket();
    // A container's own listener table with size, version, context and remote flag.
    void FillNotification(MTICKET_NOTIFICATION &table, bool remote);
    // The container operations both forms answer alike (101, 102, 109 to
    // 112); handled tells whether op was one of them.
    bool CommonMOperation(int type, int id, TICKET_OP op, void *argument, bool &handled);
    // Operation 12, the single-ticket instance record.
    static bool GetSTicketInstance(void *argument);
    // Calls each ticket's Operation with op and argument over one type or
    // all types (-3); a refusal ends that type's walk and makes the answer false.
    bool OperationOverTickets(int type, TICKET_OP op, void *argument, bool locked);
    // Makes the folder variables from this container, or reloads them when
    // they exist (tickets keep pointers to them).
    void MakeFolderVariables();
    // The folder variables a new ticket gets: none for the system ticket or
    // while they are missing or disabled.
    clFOLDER_VARIABLES *FolderVariablesFor(int type, int id) const;
    void ClearAllTickets();

    std::atomic<clFOLDER_VARIABLES *> m_folderVariables{nullptr};

private:
    struct TICKET_MUTEX_MAPS
    {
        SysLib::MUTEX_INSTANCE guard;
        std::map<int, std::unique_ptr<SysLib::MUTEX_INSTANCE>> maps[TICKET_TYPE_COUNT];
        SysLib::MUTEX_INSTANCE &GetMutexInstance(int type, int id);
    };
    struct ENABLE_CONTEXT
    {
        MTICKET *self;
        int handle;
        const char *const *keys;
        bool connect;
        bool result;
    };
    static bool EnableAction(void *context, int type, int id, const STICKET_ACCESS *ticket);
    bool WalkOne(TICKET_CALLBACK callback, void *user, int type, bool locked);

    TICKET_MUTEX_MAPS m_ticketLocks;
    std::map<int, TICKET_ENTRY> m_tickets[TICKET_TYPE_COUNT];
    mutable SysLib::MUTEX_INSTANCE m_typeLocks[TICKET_TYPE_COUNT];
    bool m_wrapped[TICKET_TYPE_COUNT] = {};
    mutable SysLib::MUTEX_INSTANCE m_notificationLock;
    int m_nextHandle = 0;
    std::map<int, NOTIFICATION> m_listeners;
    LOGGER m_logger{nullptr, nullptr, nullptr};
    mutable SysLib::MUTEX_INSTANCE m_loggerLock;
};

extern "C" {
extern const MTICKET_INSTANCE MTicketInstance;
extern const MTICKET_INSTANCE *const hMTicketInstance;
}
