#include "proofing/tickets/sticket.h"
#include "proofing/tickets/mticket.h"

#include <algorithm>
#include <vector>

extern "C" {
const STICKET_INSTANCE STicketInstance = {96, 1, &STICKET::Create, &STICKET::Destroy, 4, {}};
const STICKET_INSTANCE *const hSTicketInstance = &STicketInstance;
}

// ---------------------------------------------------------------------------

TICKETLOCKS::TICKETLOCKS() = default;

bool TICKETLOCKS::Lock(int lockId, int *owner, bool lock)
{
    if (lockId == TICKET_LOCK_ALL) {
        if (lock || !owner)
            return false;
        if (*owner == TICKET_OWNER_FORCE) {
            for (ONE &one : m_locks)
                one = ONE();
            return true;
        }
        bool freed = false;
        for (ONE &one : m_locks) {
            if (one.owner == *owner) {
                one = ONE();
                freed = true;
            }
        }
        if (std::all_of(std::begin(m_locks), std::end(m_locks), [](const ONE &one) { return one.owner == TICKET_OWNER_NOBODY; }))
            *owner = TICKET_OWNER_NOBODY;
        return freed;
    }
    if (lockId < 0 || lockId >= TICKET_LOCK_COUNT || !owner)
        return false;
    ONE &one = m_locks[lockId];
    if (*owner == TICKET_OWNER_FORCE) {
        if (lock)
            return false;
        one = ONE();
        return true;
    }
    if (one.owner != TICKET_OWNER_NOBODY && one.owner != *owner) {
        *owner = one.owner;
        return false;
    }
    if (lock) {
        one.owner = *owner;
        ++one.holds;
        return true;
    }
    if (one.owner != TICKET_OWNER_NOBODY && --one.holds == 0)
        one = ONE();
    *owner = one.owner;
    return true;
}

// ---------------------------------------------------------------------------

STICKET::STICKET(const STICKET_WHOAMI &whoami) : m_whoami(whoami)
{
    if (!m_whoami.pContainer) {
        m_ownMutex = std::make_unique<SysLib::MUTEX_INSTANCE>();
        m_whoami.pMutex = m_ownMutex.get();
    }
}

STICKET::~STICKET() = default;

const STICKET_ACCESS *STICKET::Create(const char *fileName)
{
    const STICKET_WHOAMI whoami{nullptr, TICKET_STANDALONE, TICKET_STANDALONE, nullptr, nullptr};
    return CCreate(fileName, whoami);
}

const STICKET_ACCESS *STICKET::CCreate(const char *fileName, const STICKET_WHOAMI &whoami)
{
    return fileName ? PCreate(fileName, whoami) : PCreate(whoami);
}

const STICKET_ACCESS *STICKET::PCreate(const STICKET_WHOAMI &whoami)
{
    try {
        return (new STICKET_MEM(whoami))->GetInterface();
    } catch (...) {
        return nullptr;
    }
}

void STICKET::Destroy(const STICKET_ACCESS *&table)
{
    if (!table)
        return;
    STICKET *ticket = table->handle;
    table = nullptr;
    delete ticket;
}

SysLib::MUTEX_INSTANCE &STICKET::GetMutexInstance() const
{
    if (!m_whoami.pMutex)
        throw "STICKET::GetMutexInstance !WhoAmI.pMutex";
    return *m_whoami.pMutex;
}

const STICKET::NOTIFICATION *STICKET::GetNotification(int handle) const
{
    auto it = m_notifications.find(handle);
    return it == m_notifications.end() ? nullptr : &it->second;
}

const MTICKET_NOTIFICATION *STICKET::GetHNotification(int handle) const
{
    return m_whoami.pContainer ? m_whoami.pContainer->GetHNotification(handle) : nullptr;
}

bool STICKET::EnDisNotification(STICKET *ticket, int handle, bool enable, const char *const *keys)
{
    return Guarded(ticket, [&] {
        if (handle == NOTIFICATION_ALL) {
            if (enable)
                return false;
            ticket->m_notifications.clear();
            return true;
        }
        if (handle < 0 || !ticket->m_whoami.pContainer)
            return false;
        if (enable && ticket->GetHNotification(handle)) {
            auto it = ticket->m_notifications.find(handle);
            if (it == ticket->m_notifications.end()) {
                it = ticket->m_notifications.emplace(handle, NOTIFICATION()).first;
                it->second.handle = handle;
                it->second.mode = PARTIAL_MODE(keys);
            } else if (keys) {
                it->second.mode.set(keys);
            }
            return ticket->FlushToNotification(&it->second);
        }
        ticket->m_notifications.erase(handle);
        return true;
    });
}

bool STICKET::QueueAfterNotification(STICKET *ticket, void (*fn)(void *), void *data)
{
    if (!ticket || !fn)
        return false;
    return Guarded(ticket, [&] {
        ticket->m_afterQueue.emplace_back(fn, data);
        return true;
    });
}

void STICKET::AfterNotification()
{
    SysLib::MUTEX_LOCK lock(GetMutexInstance());
    while (!m_afterQueue.empty()) {
        const auto item = m_afterQueue.front();
        m_afterQueue.pop_front();
        try {
            item.first(item.second);
        } catch (...) {
        }
    }
}

bool STICKET::MergeTicket(STICKET *ticket, const STICKET_ACCESS *source, const char *const *keys, bool clear)
{
    if (!ticket || !source)
        return false;
    try {
        SETMULTIPAR_LIST list(true);
        list.Merge(source, keys);
        const STICKET_ACCESS *own = ticket->GetInterface();
        if (clear && !own->Operation(own->handle, STICKET_OP_CLEAR, nullptr))
            return false;
        SETMULTIPAR nothing{nullptr, PARAM_NONE, nullptr, 0, false};
        SETMULTIPAR *batch = list.Table(false);
        return own->SetMultiParameter(own->handle, batch ? batch : &nothing);
    } catch (...) {
        return false;
    }
}

template <typename F>
void STICKET::ForEachListener(F body)
{
    std::vector<int> handles;
    for (const auto &item : m_notifications)
        handles.push_back(item.first);
    for (int handle : handles) {
        auto it = m_notifications.find(handle);
        if (it == m_notifications.end())
            continue;
        const MTICKET_NOTIFICATION *listener = GetHNotification(handle);
        if (!listener) {
            m_notifications.erase(it);
            continue;
        }
        body(*listener, it->second);
    }
}

void STICKET::NotifySetParameter(const char *key, PARAM_TYPE type, const void *value, int index)
{
    ForEachListener([&](const MTICKET_NOTIFICATION &listener, const NOTIFICATION &registration) {
        if (listener.SetParameter && registration.mode.selects(key))
            listener.SetParameter(listener.context, m_whoami.iTicketType, m_whoami.iTicketId, key, type, value, index);
    });
}

void STICKET::NotifySetMultiParameter(const SETMULTIPAR *batch)
{
    if (m_notifications.empty() || !batch)
        return;
    std::vector<SETMULTIPAR> done;
    for (const SETMULTIPAR *e = batch; e->key; ++e) {
        if (e->result) {
            done.push_back(*e);
            done.back().result = false;
        }
    }
    if (done.empty())
        return;
    const size_t count = done.size();
    done.push_back(SETMULTIPAR{nullptr, PARAM_NONE, nullptr, 0, false});

    ForEachListener([&](const MTICKET_NOTIFICATION &listener, const NOTIFICATION &registration) {
        if (!listener.SetMultiParameter)
            return;
        const PARTIAL_MODE &mode = registration.mode;
        std::vector<SETMULTIPAR> chosen;
        if (mode.empty()) {
            chosen = done;
        } else {
            const char *lastKey = nullptr;
            bool lastSelected = false;
            for (size_t i = 0; i < count; ++i) {
                if (i == 0 || done[i].key != lastKey) { // one test per run of one vector's elements
                    lastKey = done[i].key;
                    lastSelected = mode.selects(lastKey);
                }
                if (lastSelected)
                    chosen.push_back(done[i]);
            }
            if (chosen.empty())
                return;
            chosen.push_back(done.back());
        }
        listener.SetMultiParameter(listener.context, m_whoami.iTicketType, m_whoami.iTicketId, chosen.data());
    });
}

void STICKET::NotifyOperation(STICKET_OP code, void *option)
{
    if (code != STICKET_OP_CLEAR && code != STICKET_OP_DEL_NOTIF && code != STICKET_OP_CLOSE_NOTIF)
        return;
    ForEachListener([&](const MTICKET_NOTIFICATION &listener, const NOTIFICATION &) {
        if (listener.Operation)
            listener.Operation(listener.context, m_whoami.iTicketType, m_whoami.iTicketId, code, option);
    });
}

bool STICKET::FlushToNotification(const NOTIFICATION *registration) const
{
    if (!registration)
        return false;
    const int handle = registration->handle;
    SETMULTIPAR_LIST list(true);
    list.Merge(GetInterface(), registration->mode);
    const PARTIAL_TABLE keys(registration->mode);
    const MTICKET_NOTIFICATION *listener = GetHNotification(handle);
    if (!listener || !listener->Operation
        || !listener->Operation(listener->context, m_whoami.iTicketType, m_whoami.iTicketId, MTICKET_OP_CREATE_CLEAR,
                                const_cast<char **>(keys.table())))
        return false;
    SETMULTIPAR *batch = list.Table(false);
    if (!batch)
        return true;
    listener = GetHNotification(handle);
    return listener && listener->SetMultiParameter
        && listener->SetMultiParameter(listener->context, m_whoami.iTicketType, m_whoami.iTicketId, batch);
}

void STICKET::Log(unsigned level, const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    VLog(level, format, args);
    va_end(args);
}

void STICKET::VLog(unsigned level, const char *format, va_list args) const
{
    if (m_whoami.pContainer)
        m_whoami.pContainer->VLog(level, format, args);
}

bool STICKET::IsLogged(unsigned level) const
{
    return m_whoami.pContainer && m_whoami.pContainer->IsLogged(level);
}

bool STICKET::CommonOperation(STICKET_OP code, void *option, bool &handled) const
{
    handled = true;
    switch (code) {
    case STICKET_OP_DEL_NOTIF:
        if (!option)
            return false;
        ++*static_cast<int *>(option);
        return true;
    case STICKET_OP_GET_FOLDER_VARIABLES:
        if (!option)
            return false;
        *static_cast<clFOLDER_VARIABLES **>(option) = m_whoami.pFolderVariables;
        return true;
    case STICKET_OP_WHOAMI: {
        if (!option)
            return false;
        auto *out = static_cast<STICKET_OPTION_WHOAMI *>(option);
        out->pContainer = m_whoami.pContainer ? m_whoami.pContainer->GetInterface() : nullptr;
        out->iTicketType = m_whoami.iTicketType;
        out->iTicketId = m_whoami.iTicketId;
        return true;
    }
    case STICKET_OP_GET_INSTANCE:
        if (!option)
            return false;
        *static_cast<const STICKET_INSTANCE **>(option) = hSTicketInstance;
        return true;
    default:
        handled = false;
        return false;
    }
}

void STICKET::FillAccess(STICKET_ACCESS &table)
{
    table = STICKET_ACCESS{};
    table.size = STICKET_ACCESS_SIZE;
    table.version = TICKET_TABLE_VERSION;
    table.handle = this;
    table.MergeTicket = &STICKET::MergeTicket;
    table.EnDisNotification = &STICKET::EnDisNotification;
    table.QueueAfterNotification = &STICKET::QueueAfterNotification;
}

void STICKET::AfterOperation(STICKET_OP code, void *option)
{
    NotifyOperation(code, option);
    AfterNotification();
}

bool STICKET::LockUnder(TICKETLOCKS &locks, int lockId, int *owner, bool lock)
{
    try {
        SysLib::MUTEX_LOCK guard(GetMutexInstance());
        return locks.Lock(lockId, owner, lock);
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------

STICKET_MEM::STICKET_MEM(const STICKET_WHOAMI &whoami) : STICKET(whoami)
{
    FillAccess(m_access);
    m_access.GetParameter = &STICKET_MEM::GetParameter;
    m_access.GetMultiParameter = &STICKET_MEM::GetMultiParameter;
    m_access.WalkParameter = &STICKET_MEM::WalkParameter;
    m_access.SetParameter = &STICKET_MEM::SetParameter;
    m_access.SetMultiParameter = &STICKET_MEM::SetMultiParameter;
    m_access.Operation = &STICKET_MEM::Operation;
    m_access.Lock = &STICKET_MEM::Lock;
}

namespace {

STICKET_MEM *memTicket(STICKET *ticket)
{
    return static_cast<STICKET_MEM *>(ticket);
}

} // namespace

bool STICKET_MEM::GetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, void *value, int index)
{
    return Guarded(ticket, [&] {
        return memTicket(ticket)->m_tree.GetParameter(key, type, value, index);
    });
}

bool STICKET_MEM::GetMultiParameter(STICKET *ticket, GETMULTIPAR *batch)
{
    return Guarded(ticket, [&] {
        return memTicket(ticket)->m_tree.GetMultiParameter(batch);
    });
}

bool STICKET_MEM::WalkParameter(STICKET *ticket, WALK_CALLBACK callback, void *context, const char *key, int mode)
{
    return Guarded(ticket, [&] {
        return memTicket(ticket)->m_tree.WalkParameter(callback, context, key, mode);
    });
}

bool STICKET_MEM::SetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index)
{
    return Guarded(ticket, [&] {
        if (!memTicket(ticket)->m_tree.SetParameter(key, type, value, index))
            return false;
        ticket->NotifySetParameter(key, type, value, index);
        ticket->AfterNotification();
        return true;
    });
}

bool STICKET_MEM::SetMultiParameter(STICKET *ticket, SETMULTIPAR *batch)
{
    return Guarded(ticket, [&] {
        if (!memTicket(ticket)->m_tree.SetMultiParameter(batch))
            return false;
        ticket->NotifySetMultiParameter(batch);
        ticket->AfterNotification();
        return true;
    });
}

bool STICKET_MEM::Operation(STICKET *ticket, STICKET_OP code, void *option)
{
    return Guarded(ticket, [&] {
        STICKET_MEM *self = memTicket(ticket);
        bool handled = false;
        bool ok = self->CommonOperation(code, option, handled);
        if (!handled) {
            switch (code) {
            case STICKET_OP_SAVE:
            case STICKET_OP_RELEASE:
            case STICKET_OP_SET_PARTIAL:
                ok = true;
                break;
            case STICKET_OP_CLEAR:
                self->m_tree.Clear();
                ok = true;
                break;
            case STICKET_OP_GET_SIZE:
            case STICKET_OP_GET_SIZE_LOADED:
                if ((ok = option != nullptr))
                    *static_cast<int *>(option) = self->m_tree.Size();
                break;
            case STICKET_OP_FLUSH_NOTIF:
                ok = option && self->FlushToNotification(self->GetNotification(*static_cast<int *>(option)));
                break;
            default:
                ok = false;
                break;
            }
        }
        if (!ok)
            return false;
        self->AfterOperation(code, option);
        return true;
    });
}

bool STICKET_MEM::Lock(STICKET *ticket, int lockId, int *owner, bool lock)
{
    return ticket && ticket->LockUnder(memTicket(ticket)->m_locks, lockId, owner, lock);
}
