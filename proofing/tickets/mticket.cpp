/*
 * Implements what the ticket containers have in common: a table of entries per ticket type, a lock
 * per ticket, the id allocation, the retain counts and the listeners. Callers come in through
 * function tables whose static slots turn a handle back into a container and call its members. A
 * type lock guards one table and is held briefly, while a ticket's own lock covers longer work and
 * may be held when a type lock is taken, not the other way round. Listeners are marked dead first
 * and erased later, so that a thread still using a record does not lose it.
 */
#include "proofing/tickets/mticket.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/sticket.h"

#include <vector>

namespace {

// The DUMMY slots do nothing and report success, so a listener that starts from the default table
// need only replace the slots it cares about.
bool DUMMY_MSETPARAMETER(void *, int, int, const char *, PARAM_TYPE, const void *, int)
{
    return true;
}
bool DUMMY_MSETMULTIPAR(void *, int, int, SETMULTIPAR *)
{
    return true;
}
bool DUMMY_MOPERATION(void *, int, int, TICKET_OP, void *)
{
    return true;
}
bool DUMMY_MLOCK(void *, int, int, int, int *, bool)
{
    return true;
}
bool DUMMY_MSETNOTIFICATION(void *, int &, const MTICKET_NOTIFICATION *, bool, const char *const *)
{
    return true;
}
bool DUMMY_MSETNOTIFICATION2(void *, int &, const MTICKET_NOTIFICATION *, const int *, const char *const *)
{
    return true;
}
bool DUMMY_MENDISNOTIF(void *, int, int, int, bool, const char *const *)
{
    return true;
}

MTICKET_NOTIFICATION makeDefaultTable()
{
    MTICKET_NOTIFICATION table{};
    table.size = MTICKET_NOTIFICATION_SIZE;
    table.version = TICKET_TABLE_VERSION;
    table.SetParameter = &DUMMY_MSETPARAMETER;
    table.SetMultiParameter = &DUMMY_MSETMULTIPAR;
    table.Operation = &DUMMY_MOPERATION;
    table.Lock = &DUMMY_MLOCK;
    table.ClientConnect = &DUMMY_MSETNOTIFICATION;
    table.ClientConnect2 = &DUMMY_MSETNOTIFICATION2;
    table.EnDisNotification = &DUMMY_MENDISNOTIF;
    return table;
}

const MTICKET_NOTIFICATION g_defaultTable = makeDefaultTable();

// Used for its side effect in the walk: visiting a ticket takes and releases that ticket's lock.
bool passTicket(void *, int, int, const STICKET_ACCESS *)
{
    return true;
}

// How many busy ticket locks id allocation steps over before it gives up.
const int kAllocationAttempts = 64;

} // namespace

extern "C" {
const MTICKET_INSTANCE MTicketInstance = {100, 1, &MTICKET::CreateL, &MTICKET::CreateC, &MTICKET::Destroy, 4, {}};
const MTICKET_INSTANCE *const hMTicketInstance = &MTicketInstance;
}

// A type list in the form SetDefaultEnabled reads: everything on, then no exceptions.
const int MTICKET::ENABLE_ALL[2] = {TICKET_ALL, -1};

const MTICKET_NOTIFICATION &MTICKET::DefaultNotificationTable()
{
    return g_defaultTable;
}

// --------------------------------------------------------------------------- entries

MTICKET::TICKET_ENTRY::TICKET_ENTRY(const TICKET_ENTRY &other) : retain(other.retain), closing(other.closing)
{
    // An entry owns its ticket and destroys it in Release, so a copy would lead to a second
    // destruction. Only entries without a ticket and without a server interface can be copied.
    if (other.ticket)
        throw ILL_OP{"TICKET_ENTRY(TICKET_ENTRY &arg ta)"};
    if (other.serverInterface)
        throw ILL_OP{"TICKET_ENTRY(TICKET_ENTRY &arg tsa)"};
}

MTICKET::TICKET_ENTRY &MTICKET::TICKET_ENTRY::operator=(const TICKET_ENTRY &other)
{
    // Without this test a self-assignment would release the entry's own ticket.
    if (this == &other)
        return *this;
    Release();
    if (other.ticket)
        throw ILL_OP{"TICKET_ENTRY& operator=(const TICKET_ENTRY &arg)"};
    serverInterface = other.serverInterface;
    retain = other.retain;
    closing = other.closing;
    return *this;
}

MTICKET::TICKET_ENTRY::~TICKET_ENTRY()
{
    Release();
}

// Destroys the ticket but only forgets the server interface, which the entry does not own.
void MTICKET::TICKET_ENTRY::Release()
{
    if (ticket)
        STICKET::Destroy(ticket);
    serverInterface = nullptr;
}

// --------------------------------------------------------------------------- listener records

MTICKET::NOTIFICATION::NOTIFICATION()
    : table(g_defaultTable), zombie(NOTIFICATION_ZOMBIE), enabled{}, alive(false)
{
}

// The list ends at the first value that is not a valid type, so it needs a terminator such as -1.
// {0, 7, -1} turns on types 0 and 7 alone; {TICKET_ALL, 3, 4, -1} turns on all except 3 and 4. A
// null list turns everything off.
void MTICKET::NOTIFICATION::SetDefaultEnabled(const int *types)
{
    for (bool &e : enabled)
        e = false;
    if (!types)
        return;
    const bool allBut = types[0] == TICKET_ALL;
    if (allBut) {
        for (bool &e : enabled)
            e = true;
        ++types;
    }
    for (; ValidType(*types); ++types)
        enabled[*types] = !allBut;
}

void MTICKET::NOTIFICATION::SetDefaultEnabled(int type, bool on)
{
    if (type == TICKET_ALL) {
        for (bool &e : enabled)
            e = on;
    } else if (ValidType(type)) {
        enabled[type] = on;
    }
}

void MTICKET::NOTIFICATION::SetPartialMode(int type, const char *const *keys)
{
    if (type == TICKET_ALL) {
        for (PARTIAL_MODE &mode : partial)
            mode.set(keys);
    } else if (ValidType(type)) {
        partial[type].set(keys);
    }
}

// --------------------------------------------------------------------------- construction

MTICKET::MTICKET() = default;

// Listeners are marked dead before the tickets go, so GetHNotification no longer hands them out
// during the release. The folder variables go last because tickets may use that table until they
// are destroyed.
MTICKET::~MTICKET()
{
    KillNotification(NOTIFICATION_ALL);
    ClearAllTickets();
    delete m_folderVariables.exchange(nullptr);
}

void MTICKET::ClearAllTickets()
{
    for (auto &table : m_tickets)
        table.clear();
}

// A second call reloads the existing table. Otherwise the new table is published with a
// compare-exchange, so of two threads that both build one exactly one succeeds and the other
// deletes its own.
void MTICKET::MakeFolderVariables()
{
    if (clFOLDER_VARIABLES *existing = m_folderVariables.load()) {
        existing->Load();
        return;
    }
    clFOLDER_VARIABLES *made = CreateFolderVariables(GetInterface());
    clFOLDER_VARIABLES *expected = nullptr;
    if (!m_folderVariables.compare_exchange_strong(expected, made))
        delete made; // another thread was first
}

// The system ticket, type 0 and id 0, gets no table: the variables are read from that ticket under
// the table's mutex, and using the table from inside it would take the two locks in the opposite
// order. A table that is switched off also gives null, so callers have one case to test.
clFOLDER_VARIABLES *MTICKET::FolderVariablesFor(int type, int id) const
{
    if (type == 0 && id == 0)
        return nullptr;
    clFOLDER_VARIABLES *fv = m_folderVariables.load();
    return fv && fv->IsEnabled() ? fv : nullptr;
}

void MTICKET::Destroy(const MTICKET_ACCESS *&access)
{
    if (!access)
        return;
    // The handle is read before the caller's pointer is cleared, since it can be reached only
    // through that pointer.
    MTICKET *container = access->handle;
    access = nullptr;
    delete container;
}

// Fills the slots that work the same for every form of container. Operation and SetMultiParameter
// stay null here, and slots such as CreateTicketS and MergeTicketS call them without a test, so a
// concrete container must set them before its table is used.
void MTICKET::FillAccess(MTICKET_ACCESS &table, bool remote)
{
    table = MTICKET_ACCESS{};
    table.size = MTICKET_ACCESS_SIZE;
    table.version = TICKET_TABLE_VERSION;
    table.handle = this;
    table.remote = remote;
    table.GetParameter = &MTICKET::GetParameterS;
    table.GetMultiParameter = &MTICKET::GetMultiParameterS;
    table.WalkParameter = &MTICKET::WalkParameterS;
    table.WalkTickets = &MTICKET::WalkTicketsS;
    table.MergeTicket = &MTICKET::MergeTicketS;
    table.GetNotificationInterface = &MTICKET::GetNotificationInterfaceS;
    table.SetNotification = &MTICKET::SetNotificationB;
    table.SetNotification2 = &MTICKET::SetNotificationT;
    table.EnDisNotification = &MTICKET::EnDisNotificationS;
    table.CreateTicket = &MTICKET::CreateTicketS;
    table.CreateNextTicket = &MTICKET::CreateNextTicketS;
    table.QueueAfterNotification = &MTICKET::QueueAfterNotificationS;
}

void MTICKET::FillNotification(MTICKET_NOTIFICATION &table, bool remote)
{
    table = MTICKET_NOTIFICATION{};
    table.size = MTICKET_NOTIFICATION_SIZE;
    table.version = TICKET_TABLE_VERSION;
    table.context = this;
    table.remote = remote;
}

// --------------------------------------------------------------------------- logging

void MTICKET::SetLogger(const LOGGER *logger)
{
    SysLib::MUTEX_LOCK lock(m_loggerLock);
    m_logger = logger ? *logger : LOGGER{nullptr, nullptr, nullptr};
}

void MTICKET::VLog(unsigned level, const char *format, va_list args) const
{
    // The logger is copied under the lock and called outside it, so a log function may itself log
    // or replace the logger. A call can therefore still be running with the old logger when
    // SetLogger returns.
    LOGGER logger;
    {
        SysLib::MUTEX_LOCK lock(m_loggerLock);
        logger = m_logger;
    }
    if (logger.log)
        logger.log(logger.user, level, format, args);
}

void MTICKET::Log(unsigned level, const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    VLog(level, format, args);
    va_end(args);
}

bool MTICKET::IsLogged(unsigned level) const
{
    LOGGER logger;
    {
        SysLib::MUTEX_LOCK lock(m_loggerLock);
        logger = m_logger;
    }
    return logger.isLogged && logger.isLogged(logger.user, level);
}

// --------------------------------------------------------------------------- ticket tables

SysLib::MUTEX_INSTANCE &MTICKET::TICKET_MUTEX_MAPS::GetMutexInstance(int type, int id)
{
    // The answer is a reference and cannot be null, so a bad type or id throws instead.
    if (!Valid(type, id))
        throw "TICKET_MUTEX_MAPS::GetMutexInstance !TICKET_Valid";
    SysLib::MUTEX_LOCK lock(guard);
    // The mutex is made on first use and lives on the heap, so the reference stays good when the
    // map changes. DoDeleteTicket leaves it in place, and a ticket created again under the same id
    // uses the same lock.
    std::unique_ptr<SysLib::MUTEX_INSTANCE> &slot = maps[type][id];
    if (!slot)
        slot = std::make_unique<SysLib::MUTEX_INSTANCE>();
    return *slot;
}

SysLib::MUTEX_INSTANCE &MTICKET::GetMutexInstance(int type, int id)
{
    return m_ticketLocks.GetMutexInstance(type, id);
}

MTICKET::TICKET_ENTRY *MTICKET::DoOpenTicket(int type, int id)
{
    if (!Valid(type, id))
        return nullptr;
    // The lock covers the lookup only. The returned pointer lasts until DoDeleteTicket erases the
    // entry, as other insertions and removals do not move it.
    SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
    auto it = m_tickets[type].find(id);
    return it == m_tickets[type].end() ? nullptr : &it->second;
}

const STICKET_ACCESS *MTICKET::OpenTicket(int type, int id)
{
    TICKET_ENTRY *entry = DoOpenTicket(type, id);
    return entry ? entry->ticket : nullptr;
}

// Finds the entry or makes an empty one; an existing entry comes back as it is. OpenTicket answers
// null for a new entry until a ticket is put into it.
MTICKET::TICKET_ENTRY *MTICKET::DoCreateTicket(int type, int id)
{
    if (!Valid(type, id))
        return nullptr;
    SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
    auto &table = m_tickets[type];
    auto it = table.lower_bound(id);
    if (it == table.end() || it->first != id)
        it = table.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple());
    return &it->second;
}

void MTICKET::DoDeleteTicket(int type, int id)
{
    if (!Valid(type, id))
        return;
    TICKET_ENTRY doomed;
    {
        SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
        auto it = m_tickets[type].find(id);
        if (it == m_tickets[type].end())
            return;
        // The ticket is released after the type lock: its release may write a file.
        doomed.ticket = it->second.ticket;
        // Ownership has passed to doomed, so the entry must be emptied before the erase, or its
        // destructor would destroy the ticket too. doomed is declared outside the block and so is
        // destroyed after the type lock is gone.
        it->second.ticket = nullptr;
        it->second.serverInterface = nullptr;
        m_tickets[type].erase(it);
    }
}

// Picks a free id, locks it and adds an empty entry. On success the caller owns the lock object
// and must delete it to release the ticket; on failure the answer is -1 and lock is null. Until
// the ids of a type run out the new id is the highest plus one, so 0, 1, 5 give 6. After that the
// lowest gap is used, here 2. An empty table starts at 0 again.
int MTICKET::DoCreateNextTicket(int type, SysLib::MUTEX_LOCK *&lock)
{
    lock = nullptr;
    if (!ValidType(type))
        return -1;
    SysLib::MUTEX_LOCK typeLock(m_typeLocks[type]);
    auto &table = m_tickets[type];
    // The lowest id >= from that no entry holds, or -1.
    auto nextFree = [&table](long from) -> long {
        // With ids 0, 1 and 3 present, a search from 0 gives 2 and one from 3 gives 4. The map is
        // sorted, so the walk stops at the first gap.
        auto it = table.lower_bound(static_cast<int>(from));
        long id = from;
        while (it != table.end() && it->first == id) {
            ++id;
            ++it;
        }
        return id <= TICKET_ID_MAX ? id : -1;
    };
    long candidate;
    if (table.empty()) {
        candidate = 0;
    } else if (!m_wrapped[type]) {
        candidate = static_cast<long>(table.rbegin()->first) + 1;
        if (candidate > TICKET_ID_MAX) {
            m_wrapped[type] = true;
            candidate = nextFree(0);
        }
    } else {
        candidate = nextFree(0);
    }
    // Another thread may hold the candidate's lock while it waits for this
    // type lock to create that very id: never wait for it here, step over.
    for (int attempt = 0; candidate >= 0; ++attempt) {
        // TryNew gave null in the earlier rounds, so lock is null on this way out as well.
        if (attempt == kAllocationAttempts)
            return -1;
        lock = SysLib::MUTEX_LOCK::TryNew(m_ticketLocks.GetMutexInstance(type, static_cast<int>(candidate)));
        if (lock)
            break;
        candidate = nextFree(candidate + 1);
    }
    if (candidate < 0)
        return -1;
    try {
        table.emplace(std::piecewise_construct, std::forward_as_tuple(static_cast<int>(candidate)),
                      std::forward_as_tuple());
    } catch (...) {
        // The new lock is already held; left in place, it would block the id for good.
        delete lock;
        lock = nullptr;
        throw;
    }
    return static_cast<int>(candidate);
}

bool MTICKET::WrapFlag(int type) const
{
    if (!ValidType(type))
        return false;
    SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
    return m_wrapped[type];
}

// delta is the change on entry and the count before the change on return. An increase stops at
// RETAIN_MAX. A decrease never takes the count below 1: retain 3 with delta -5 becomes 1 and hands
// back 3, while retain 1 with delta -1 stays 1 but marks the entry as closing. A closing entry
// ignores later changes and reports 0 with true, an unknown ticket 0 with false.
bool MTICKET::RetainCounterOperation(int type, int id, int &delta)
{
    if (!Valid(type, id)) {
        delta = 0;
        return false;
    }
    SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
    auto it = m_tickets[type].find(id);
    if (it == m_tickets[type].end()) {
        delta = 0;
        return false;
    }
    TICKET_ENTRY &entry = it->second;
    if (entry.closing) {
        delta = 0;
        return true;
    }
    const int old = entry.retain;
    if (delta > 0) {
        // Added in a wider type, since the sum of two ints could overflow before it is compared
        // with the limit.
        const long long sum = static_cast<long long>(entry.retain) + delta;
        entry.retain = sum > RETAIN_MAX ? RETAIN_MAX : static_cast<int>(sum);
    } else if (delta < 0) {
        if (entry.retain <= 1) {
            entry.closing = true;
        } else {
            const long long sum = static_cast<long long>(entry.retain) + delta;
            entry.retain = sum < 1 ? 1 : static_cast<int>(sum);
        }
    }
    delta = old;
    return true;
}

int MTICKET::RetainCount(int type, int id)
{
    if (!Valid(type, id))
        return 0;
    SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
    auto it = m_tickets[type].find(id);
    return it == m_tickets[type].end() ? 0 : it->second.retain;
}

bool MTICKET::BumpRetain(int type, int id)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
    auto it = m_tickets[type].find(id);
    if (it == m_tickets[type].end())
        return false;
    if (it->second.retain < RETAIN_MAX)
        ++it->second.retain;
    return true;
}

// Answers the count that is left, or -1 for an unknown ticket. It deletes nothing and does not
// look at closing; acting on a 0 is up to the caller.
int MTICKET::DropRetain(int type, int id, bool force)
{
    if (!Valid(type, id))
        return -1;
    SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
    auto it = m_tickets[type].find(id);
    if (it == m_tickets[type].end())
        return -1;
    int &retain = it->second.retain;
    retain = force ? 0 : retain - 1;
    if (retain < 0)
        retain = 0;
    return retain;
}

// --------------------------------------------------------------------------- walks

bool MTICKET::WalkOne(TICKET_CALLBACK callback, void *user, int type, bool locked)
{
    if (!callback || !ValidType(type))
        return false;
    // The ids are copied first so that the type lock is free while ticket locks are taken; a
    // thread that holds a ticket lock may be waiting for this type lock. Tickets created after the
    // copy are not visited, and those deleted meanwhile are skipped because OpenTicket gives null.
    std::vector<int> ids;
    {
        SysLib::MUTEX_LOCK lock(m_typeLocks[type]);
        ids.reserve(m_tickets[type].size());
        for (const auto &item : m_tickets[type])
            ids.push_back(item.first);
    }
    for (int id : ids) {
        const STICKET_ACCESS *ticket = nullptr;
        bool go = true;
        {
            SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
            ticket = OpenTicket(type, id);
            if (ticket && locked)
                go = callback(user, type, id, ticket);
        }
        // Without locked the ticket's lock covers only the lookup and the callback runs after it
        // is released, so such a callback must not count on the ticket being locked.
        if (ticket && !locked)
            go = callback(user, type, id, ticket);
        if (!go)
            break;
    }
    // True means that the walk took place, also when the callback ended it early; a callback that
    // wants to report failure has to do so through its context.
    return true;
}

bool MTICKET::WalkTickets(TICKET_CALLBACK callback, void *user, int type)
{
    return WalkOne(callback, user, type, true);
}

// A callback that answers false ends the walk of the current type only; the next type is still
// walked.
bool MTICKET::WalkTickets(TICKET_CALLBACK callback, void *user)
{
    if (!callback)
        return false;
    for (int type = 0; type < TICKET_TYPE_COUNT; ++type)
        WalkOne(callback, user, type, true);
    return true;
}

bool MTICKET::WalkTicketsNoLock(TICKET_CALLBACK callback, void *user, int type)
{
    return WalkOne(callback, user, type, false);
}

bool MTICKET::WalkTicketsNoLock(TICKET_CALLBACK callback, void *user)
{
    if (!callback)
        return false;
    for (int type = 0; type < TICKET_TYPE_COUNT; ++type)
        WalkOne(callback, user, type, false);
    return true;
}

// --------------------------------------------------------------------------- listeners

const MTICKET_NOTIFICATION *MTICKET::GetHNotification(int handle) const
{
    SysLib::MUTEX_LOCK lock(m_notificationLock);
    auto it = m_listeners.find(handle);
    if (it == m_listeners.end() || !it->second.alive)
        return nullptr;
    // The pointer leads into the record and is used after the lock is released. It stays good
    // because KillNotification only marks records and GetNotificationIDs erases them some calls
    // later.
    return &it->second.table;
}

void MTICKET::KillNotification(int handle)
{
    SysLib::MUTEX_LOCK lock(m_notificationLock);
    if (handle == NOTIFICATION_ALL) {
        for (auto &item : m_listeners)
            item.second.alive = false;
    } else if (handle >= 0) {
        auto it = m_listeners.find(handle);
        if (it != m_listeners.end())
            it->second.alive = false;
    }
}

// Adds the live handles to the set and ages the dead records: each call takes one off a dead
// record's zombie count and erases it at 0. With a starting count of 3, the third call after the
// kill removes the record.
void MTICKET::GetNotificationIDs(std::set<int> &handles)
{
    SysLib::MUTEX_LOCK lock(m_notificationLock);
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        if (it->second.alive) {
            handles.insert(it->first);
            ++it;
        } else if (--it->second.zombie <= 0) {
            it = m_listeners.erase(it);
        } else {
            ++it;
        }
    }
}

bool MTICKET::HasNotificationRecord(int handle) const
{
    SysLib::MUTEX_LOCK lock(m_notificationLock);
    return m_listeners.count(handle) != 0;
}

// Kills nothing itself; it takes each ticket's lock in turn. When it returns, work that held a
// ticket's lock as the walk began has let go of it, unless it runs on this same thread, so callers
// mark the listener dead first.
void MTICKET::KillAllAndPassEveryTicket()
{
    WalkTickets(&passTicket, nullptr);
}

// The incoming handle selects the action. NOTIFICATION_ALL with a null table drops all listeners,
// TICKET_ALL with a table registers a new one and writes its handle back, and a live handle is
// replaced by a table or dropped by a null. Other combinations answer false.
bool MTICKET::SetNotification(int &handle, const MTICKET_NOTIFICATION *table, const int *types,
                              const char *const *keys, bool connect)
{
    if (handle == NOTIFICATION_ALL) {
        if (table)
            return false;
        KillNotification(NOTIFICATION_ALL);
        KillAllAndPassEveryTicket();
        return true;
    }
    if (handle == TICKET_ALL) {
        if (!table) {
            handle = -1;
            return false;
        }
        int assigned;
        {
            SysLib::MUTEX_LOCK lock(m_notificationLock);
            assigned = m_nextHandle++;
            NOTIFICATION record;
            record.table = *table;
            if (keys)
                record.SetPartialMode(TICKET_ALL, keys);
            record.SetDefaultEnabled(types);
            record.zombie = NOTIFICATION_ZOMBIE;
            record.alive = true;
            m_listeners[assigned] = record;
        }
        handle = assigned;
        // Runs after the notification lock is released, because it walks tickets and takes their
        // locks. The record is already in the list, so a ticket created in the meantime finds the
        // listener through NotifyCreateTicket.
        EnableDefaultNotifications(assigned, keys, connect);
        return true;
    }
    if (handle < 0)
        return false;
    {
        SysLib::MUTEX_LOCK lock(m_notificationLock);
        auto it = m_listeners.find(handle);
        if (it == m_listeners.end() || !it->second.alive)
            return false;
        if (table) {
            it->second.table = *table;
            it->second.SetPartialMode(TICKET_ALL, keys);
            it->second.SetDefaultEnabled(types);
        }
    }
    if (!table) {
        KillNotification(handle);
        KillAllAndPassEveryTicket();
        return true;
    }
    EnableDefaultNotifications(handle, keys, false);
    return true;
}

bool MTICKET::EnableAction(void *context, int type, int id, const STICKET_ACCESS *ticket)
{
    auto *ctx = static_cast<ENABLE_CONTEXT *>(context);
    // On a client connect the system ticket is enabled without the caller's key list; other
    // tickets get the list.
    const char *const *keys = (type == 0 && id == 0 && ctx->connect) ? nullptr : ctx->keys;
    ctx->result = ticket->EnDisNotification && ticket->EnDisNotification(ticket->handle, ctx->handle, true, keys);
    return ctx->result;
}

// Goes through the types and enables the listener on the existing tickets of those it has switched
// on, stopping at the first ticket that refuses. The listener is looked up again for each type, as
// it may be killed between two walks.
bool MTICKET::EnableDefaultNotifications(int handle, const char *const *keys, bool connect)
{
    ENABLE_CONTEXT ctx{this, handle, keys, connect, true};
    for (int type = 0; type < TICKET_TYPE_COUNT && ctx.result; ++type) {
        bool exists = false;
        bool enabled = false;
        {
            SysLib::MUTEX_LOCK lock(m_notificationLock);
            auto it = m_listeners.find(handle);
            if (it != m_listeners.end() && it->second.alive) {
                exists = true;
                enabled = it->second.enabled[type];
            }
        }
        if (exists) {
            if (enabled) {
                // On a connect the system ticket is enabled even if the listener did not ask for
                // type 0; the result of that extra step is not used.
                WalkTickets(&EnableAction, &ctx, type);
            } else if (ctx.connect && type == 0) {
                WithTicket(0, 0, [&](const STICKET_ACCESS *system) {
                    return system->EnDisNotification && system->EnDisNotification(system->handle, handle, true, nullptr);
                });
            }
        }
        if (type == 0)
            ctx.connect = false;
    }
    return ctx.result;
}

// TICKET_NOT_YET as id changes only the listener's defaults, which apply to tickets created later.
// TICKET_ALL changes the defaults and then the existing tickets. A real id touches that one ticket
// and leaves the defaults as they are.
bool MTICKET::EnDisNotification(int type, int id, int handle, bool enable, const char *const *keys)
{
    if (id == TICKET_NOT_YET || id == TICKET_ALL) {
        if (type != TICKET_ALL && !ValidType(type))
            return false;
        {
            SysLib::MUTEX_LOCK lock(m_notificationLock);
            auto it = m_listeners.find(handle);
            if (it == m_listeners.end() || !it->second.alive)
                return false;
            it->second.SetPartialMode(type, keys);
            it->second.SetDefaultEnabled(type, enable);
        }
        if (id == TICKET_NOT_YET)
            return true;
        ENABLE_CONTEXT ctx{this, handle, keys, false, true};
        struct DISABLE
        {
            static bool action(void *context, int, int, const STICKET_ACCESS *ticket)
            {
                if (ticket->EnDisNotification)
                    ticket->EnDisNotification(ticket->handle, *static_cast<int *>(context), false, nullptr);
                return true;
            }
        };
        int h = handle;
        for (int t = 0; t < TICKET_TYPE_COUNT; ++t) {
            if (type != TICKET_ALL && t != type)
                continue;
            if (enable)
                WalkTickets(&EnableAction, &ctx, t);
            else
                WalkTickets(&DISABLE::action, &h, t);
            // Enabling ends at the first failure, whereas disabling goes through all tickets
            // whatever they answer.
            if (enable && !ctx.result)
                break;
        }
        return enable ? ctx.result : true;
    }
    return WithTicket(type, id, [&](const STICKET_ACCESS *ticket) {
        return ticket->EnDisNotification && ticket->EnDisNotification(ticket->handle, handle, enable, keys);
    });
}

void MTICKET::NotifyCreateTicket(int type, int id, const STICKET_ACCESS *ticket, const char *const *keys)
{
    if (!ticket || !ValidType(type))
        return;
    struct QUEUED
    {
        int handle;
        std::unique_ptr<PARTIAL_TABLE> table;
    };
    // Handles and key tables are copied under the notification lock and applied after it, so the
    // ticket's slot is not called with that lock held. Each item owns its table, which must live
    // until the call that uses it.
    std::vector<QUEUED> queued;
    {
        SysLib::MUTEX_LOCK lock(m_notificationLock);
        for (const auto &item : m_listeners) {
            if (!item.second.enabled[type])
                continue;
            queued.push_back(QUEUED{item.first, std::make_unique<PARTIAL_TABLE>(item.second.partial[type])});
        }
    }
    for (const QUEUED &q : queued) {
        if (ticket->EnDisNotification)
            ticket->EnDisNotification(ticket->handle, q.handle, true, q.table->table());
    }
    // The listeners are enabled on the ticket before its creation is announced. The hop count
    // starts at 0 and NotifyOperation raises it, so they see 1.
    int hop = 0;
    NotifyOperation(type, id, MTICKET_OP_CREATE_NOTIF, &hop);
    if (keys && ticket->Operation)
        ticket->Operation(ticket->handle, STICKET_OP_SET_PARTIAL, const_cast<char **>(keys));
}

// Passes on deletions and creations and ignores other operations. The hop count rises once per
// call and not per listener: an incoming 1 reaches all of them as 2. A deletion carries no
// argument.
void MTICKET::NotifyOperation(int type, int id, TICKET_OP op, void *argument)
{
    if (op != MTICKET_OP_DELETE && op != MTICKET_OP_CREATE_NOTIF)
        return;
    std::set<int> handles;
    GetNotificationIDs(handles);
    if (handles.empty())
        return;
    if (op == MTICKET_OP_DELETE)
        argument = nullptr;
    else if (argument)
        ++*static_cast<int *>(argument);
    for (int handle : handles) {
        // Looked up for each handle just before the call, because an earlier listener may have
        // caused this one to be killed.
        const MTICKET_NOTIFICATION *listener = GetHNotification(handle);
        if (!listener || !listener->Operation)
            continue;
        try {
            listener->Operation(listener->context, type, id, op, argument);
        } catch (...) {
            // A listener that throws is dropped, and the remaining ones are still called.
            KillNotification(handle);
        }
    }
}

// --------------------------------------------------------------------------- slots of the base

bool MTICKET::SetNotificationB(MTICKET *container, int &handle, const MTICKET_NOTIFICATION *table, bool all,
                               const char *const *keys)
{
    if (!container)
        return false;
    // Exceptions end here and become false, since the caller came through a plain function table.
    // With all false the type list is null, which enables no type.
    try {
        return container->SetNotification(handle, table, all ? ENABLE_ALL : nullptr, keys, false);
    } catch (...) {
        return false;
    }
}

bool MTICKET::SetNotificationT(MTICKET *container, int &handle, const MTICKET_NOTIFICATION *table, const int *types,
                               const char *const *keys)
{
    if (!container)
        return false;
    try {
        return container->SetNotification(handle, table, types, keys, false);
    } catch (...) {
        return false;
    }
}

bool MTICKET::ClientConnectB(void *container, int &handle, const MTICKET_NOTIFICATION *table, bool all,
                             const char *const *keys)
{
    return SetNotificationB(static_cast<MTICKET *>(container), handle, table, all, keys);
}

// The one slot here that passes connect as true, which makes sure the system ticket is enabled;
// ClientConnectB goes through SetNotificationB and passes false.
bool MTICKET::ClientConnectT(void *container, int &handle, const MTICKET_NOTIFICATION *table, const int *types,
                             const char *const *keys)
{
    if (!container)
        return false;
    try {
        return static_cast<MTICKET *>(container)->SetNotification(handle, table, types, keys, true);
    } catch (...) {
        return false;
    }
}

bool MTICKET::EnDisNotificationS(MTICKET *container, int type, int id, int handle, bool enable,
                                 const char *const *keys)
{
    if (!container)
        return false;
    try {
        return container->EnDisNotification(type, id, handle, enable, keys);
    } catch (...) {
        return false;
    }
}

bool MTICKET::EnDisNotificationN(void *container, int type, int id, int handle, bool enable,
                                 const char *const *keys)
{
    return EnDisNotificationS(static_cast<MTICKET *>(container), type, id, handle, enable, keys);
}

// Creates and then opens through the container's own table, so the concrete form's Operation does
// the work. If only the opening fails, the answer is null although the ticket has been created.
const STICKET_ACCESS *MTICKET::CreateTicketS(MTICKET *container, int type, int id, const char *const *keys)
{
    if (!container)
        return nullptr;
    try {
        const MTICKET_ACCESS *access = container->GetInterface();
        if (!access->Operation(container, type, id, MTICKET_OP_CREATE, const_cast<char **>(keys)))
            return nullptr;
        const STICKET_ACCESS *ticket = nullptr;
        if (!access->Operation(container, type, id, MTICKET_OP_OPEN, &ticket))
            return nullptr;
        return ticket;
    } catch (...) {
        return nullptr;
    }
}

const STICKET_ACCESS *MTICKET::CreateNextTicketS(MTICKET *container, int type, int *id)
{
    int local = -1;
    // The id is optional; a local takes its place because the later steps need somewhere to read
    // it from. It is -1 until a ticket has been made.
    if (!id)
        id = &local;
    *id = -1;
    if (!container)
        return nullptr;
    try {
        const MTICKET_ACCESS *access = container->GetInterface();
        if (!access->Operation(container, type, TICKET_NOT_YET, MTICKET_OP_CREATE_NEXT, id))
            return nullptr;
        const STICKET_ACCESS *ticket = nullptr;
        if (!access->Operation(container, type, *id, MTICKET_OP_OPEN, &ticket))
            return nullptr;
        return ticket;
    } catch (...) {
        return nullptr;
    }
}

bool MTICKET::QueueAfterNotificationS(MTICKET *container, int type, int id, void (*fn)(void *), void *data)
{
    if (!container)
        return false;
    try {
        return container->WithTicket(type, id, [&](const STICKET_ACCESS *ticket) {
            return ticket->QueueAfterNotification && ticket->QueueAfterNotification(ticket->handle, fn, data);
        });
    } catch (...) {
        return false;
    }
}

// --------------------------------------------------------------------------- slots both forms share

bool MTICKET::GetParameterS(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, void *value, int index)
{
    return SysLib::Slot(c, [&] {
        return c->WithTicket(type, id, [&](const STICKET_ACCESS *t) {
            return t->GetParameter(t->handle, key, pt, value, index);
        });
    });
}

bool MTICKET::GetMultiParameterS(MTICKET *c, int type, int id, GETMULTIPAR *batch)
{
    return SysLib::Slot(c, [&] {
        return c->WithTicket(type, id, [&](const STICKET_ACCESS *t) { return t->GetMultiParameter(t->handle, batch); });
    });
}

bool MTICKET::WalkParameterS(MTICKET *c, int type, int id, WALK_CALLBACK cb, void *ctx, const char *key, int mode)
{
    return SysLib::Slot(c, [&] {
        return c->WithTicket(type, id, [&](const STICKET_ACCESS *t) {
            return t->WalkParameter(t->handle, cb, ctx, key, mode);
        });
    });
}

bool MTICKET::WalkTicketsS(MTICKET *c, TICKET_CALLBACK cb, void *ctx, int type)
{
    return SysLib::Slot(c, [&] { return type == TICKET_ALL ? c->WalkTickets(cb, ctx) : c->WalkTickets(cb, ctx, type); });
}

bool MTICKET::MergeTicketS(MTICKET *c, int type, int id, const STICKET_ACCESS *source, const char *const *keys,
                           bool clear)
{
    return SysLib::Slot(c, [&] {
        if (!Valid(type, id) || !source)
            return false;
        // The source is read into the batch first, then the target is cleared if asked, and the
        // values go in with a single call.
        SETMULTIPAR_LIST list(true);
        list.Merge(source, keys);
        const MTICKET_ACCESS *access = c->GetInterface();
        if (clear && !access->Operation(c, type, id, STICKET_OP_CLEAR, nullptr))
            return false;
        // Table gives null when nothing was merged; an empty batch is passed instead, so
        // SetMultiParameter does not get a null pointer.
        SETMULTIPAR nothing{nullptr, PARAM_NONE, nullptr, 0, false};
        SETMULTIPAR *batch = list.Table(false);
        return access->SetMultiParameter(c, type, id, batch ? batch : &nothing);
    });
}

const MTICKET_NOTIFICATION *MTICKET::GetNotificationInterfaceS(MTICKET *c)
{
    return c ? c->OwnNotificationTable() : nullptr;
}

// handled tells a caller whether the operation was one of these. The result alone cannot, because
// false may also mean that a known operation failed.
bool MTICKET::CommonMOperation(int type, int id, TICKET_OP op, void *argument, bool &handled)
{
    handled = true;
    switch (op) {
    case MTICKET_OP_IS_OPEN:
        return WithTicket(type, id, [](const STICKET_ACCESS *) { return true; });
    case MTICKET_OP_OPEN: {
        if (!argument)
            return false;
        auto *out = static_cast<const STICKET_ACCESS **>(argument);
        *out = nullptr;
        // The out pointer is null before the lookup, so it stays null when no ticket is found.
        return WithTicket(type, id, [&](const STICKET_ACCESS *ticket) {
            *out = ticket;
            return true;
        });
    }
    case MTICKET_OP_RETAIN:
        return argument && RetainCounterOperation(type, id, *static_cast<int *>(argument));
    case MTICKET_OP_GET_FOLDER_VARIABLES:
        if (!argument)
            return false;
        *static_cast<clFOLDER_VARIABLES **>(argument) = FolderVariables();
        return true;
    case MTICKET_OP_GET_INSTANCE:
        if (!argument)
            return false;
        *static_cast<const MTICKET_INSTANCE **>(argument) = hMTicketInstance;
        return true;
    case MTICKET_OP_SET_LOGGER:
        SetLogger(static_cast<const LOGGER *>(argument));
        return true;
    default:
        handled = false;
        return false;
    }
}

bool MTICKET::GetSTicketInstance(void *argument)
{
    if (!argument)
        return false;
    *static_cast<const STICKET_INSTANCE **>(argument) = hSTicketInstance;
    return true;
}

// Runs one operation on the tickets of a type, or of every type for TICKET_ALL. A failing ticket
// ends the walk of its own type, the other types are still done, and the answer stays false. When
// no ticket matches, the answer is true. op is handed to the tickets as a STICKET_OP, so it must
// be one they understand.
bool MTICKET::OperationOverTickets(int type, TICKET_OP op, void *argument, bool locked)
{
    struct CTX
    {
        TICKET_OP op;
        void *argument;
        bool result;
        static bool action(void *context, int, int, const STICKET_ACCESS *ticket)
        {
            auto *ctx = static_cast<CTX *>(context);
            if (ticket->Operation && ticket->Operation(ticket->handle, static_cast<STICKET_OP>(ctx->op), ctx->argument))
                return true;
            ctx->result = false;
            return false;
        }
    } ctx{op, argument, true};
    for (int t = 0; t < TICKET_TYPE_COUNT; ++t) {
        if (type != TICKET_ALL && t != type)
            continue;
        if (locked)
            WalkTickets(&CTX::action, &ctx, t);
        else
            WalkTicketsNoLock(&CTX::action, &ctx, t);
    }
    return ctx.result;
}
