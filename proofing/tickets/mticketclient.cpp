#include "proofing/tickets/mticketclient.h"
#include "proofing/tickets/foldervariables.h"

namespace {

MTICKET_CLIENT *client(MTICKET *c)
{
    return static_cast<MTICKET_CLIENT *>(c);
}

} // namespace

const MTICKET_ACCESS *MTICKET::CreateC()
{
    return (new MTICKET_CLIENT())->GetInterface();
}

MTICKET_CLIENT::MTICKET_CLIENT()
{
    FillAccess(m_access, true);
    m_access.SetParameter = &MTICKET_CLIENT::SetParameter;
    m_access.SetMultiParameter = &MTICKET_CLIENT::SetMultiParameter;
    m_access.Operation = &MTICKET_CLIENT::Operation;
    m_access.Lock = &MTICKET_CLIENT::Lock;
    m_access.Connect = &MTICKET_CLIENT::ConnectB;
    m_access.Connect2 = &MTICKET_CLIENT::ConnectT;

    FillNotification(m_notification, true);
    m_notification.SetParameter = &MTICKET_CLIENT::ServerSetParameter;
    m_notification.SetMultiParameter = &MTICKET_CLIENT::ServerSetMultiParameter;
    m_notification.Operation = &MTICKET_CLIENT::ServerOperation;
}

MTICKET_CLIENT::~MTICKET_CLIENT()
{
    try {
        Disconnect();
    } catch (...) {
    }
    KillNotification(NOTIFICATION_ALL);
    ClearAllTickets(); // the copies refer to m_connection
}

// --------------------------------------------------------------------------- connection

template <typename CONNECT>
bool MTICKET_CLIENT::ConnectWith(const MTICKET_NOTIFICATION *server, CONNECT call)
{
    if (!server) {
        Disconnect();
        return false;
    }
    m_connection.table = server;
    m_connection.handle = TICKET_ALL;
    try {
        int handle = TICKET_ALL;
        if (call(handle)) {
            m_connection.handle = handle;
            return true;
        }
    } catch (...) {
    }
    m_connection.table = nullptr;
    m_connection.handle = -1;
    return false;
}

bool MTICKET_CLIENT::Connect(const MTICKET_NOTIFICATION *server, bool enableAll, const char *const *keys)
{
    return ConnectWith(server, [&](int &handle) {
        return server->ClientConnect && server->ClientConnect(server->context, handle, &m_notification, enableAll, keys);
    });
}

bool MTICKET_CLIENT::Connect(const MTICKET_NOTIFICATION *server, const int *types, const char *const *keys)
{
    return ConnectWith(server, [&](int &handle) {
        return server->ClientConnect2 && server->ClientConnect2(server->context, handle, &m_notification, types, keys);
    });
}

void MTICKET_CLIENT::Disconnect()
{
    const MTICKET_NOTIFICATION *server = m_connection.table.load();
    if (!server)
        return;
    int handle = m_connection.handle.load();
    try {
        if (server->ClientConnect)
            server->ClientConnect(server->context, handle, nullptr, false, nullptr);
    } catch (...) {
    }
    // Nothing may reach the old server through this container any more.
    m_connection.table = nullptr;
    m_connection.handle = -1;
}

bool MTICKET_CLIENT::ConnectB(MTICKET *c, const MTICKET_NOTIFICATION *server, bool enableAll, const char *const *keys)
{
    return SysLib::Slot(c, [&] { return client(c)->Connect(server, enableAll, keys) && server; });
}

bool MTICKET_CLIENT::ConnectT(MTICKET *c, const MTICKET_NOTIFICATION *server, const int *types, const char *const *keys)
{
    return SysLib::Slot(c, [&] { return client(c)->Connect(server, types, keys) && server; });
}

// --------------------------------------------------------------------------- copies

template <typename F>
bool MTICKET_CLIENT::WithServerEntry(int type, int id, F fn)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    TICKET_ENTRY *entry = DoOpenTicket(type, id);
    return entry && entry->ticket && entry->serverInterface && fn(entry->serverInterface);
}

bool MTICKET_CLIENT::CreateTicket(int type, int id)
{
    if (!Connected() || !Valid(type, id))
        return false;
    const STICKET_ACCESS *made = nullptr;
    {
        SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
        TICKET_ENTRY *entry = DoCreateTicket(type, id);
        if (entry->ticket) {
            BumpRetain(type, id);
            return true;
        }
        STICKET_WHOAMI whoami{this, type, id, FolderVariablesFor(type, id), &GetMutexInstance(type, id)};
        const STICKET_NOTIFICATION *serverEntry = nullptr;
        made = STICKET::CCreate(m_connection, serverEntry, whoami);
        entry->ticket = made;
        entry->serverInterface = made ? serverEntry : nullptr;
        if (!made)
            DoDeleteTicket(type, id); // no empty reservation is left behind
    }
    if (made)
        NotifyCreateTicket(type, id, made, nullptr);
    return made != nullptr;
}

bool MTICKET_CLIENT::TryIncrementRetain(int type, int id)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    return OpenTicket(type, id) && BumpRetain(type, id);
}

bool MTICKET_CLIENT::TicketCloseable(int type, int id, bool force)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    return OpenTicket(type, id) && (force || RetainCount(type, id) == 1);
}

bool MTICKET_CLIENT::CloseTicket(int type, int id, bool force)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    TICKET_ENTRY *entry = DoOpenTicket(type, id);
    if (!entry || DropRetain(type, id, force) != 0)
        return false;
    if (const STICKET_NOTIFICATION *server = entry->serverInterface) {
        int hop = 0;
        server->Operation(server->handle, STICKET_OP_CLOSE_NOTIF, &hop);
    }
    DoDeleteTicket(type, id);
    return true;
}

bool MTICKET_CLIENT::DeleteTicket(int type, int id, bool force)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    if (!DoOpenTicket(type, id) || DropRetain(type, id, force) != 0)
        return false;
    DoDeleteTicket(type, id);
    return true;
}

const STICKET_NOTIFICATION *MTICKET_CLIENT::ServerOpenTicket(int type, int id)
{
    TICKET_ENTRY *entry = DoOpenTicket(type, id);
    return entry ? entry->serverInterface : nullptr;
}

bool MTICKET_CLIENT::ServerCreateOrClearTicket(int type, int id, const char *const *keys)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    if (const STICKET_NOTIFICATION *existing = OpenTicket(type, id) ? ServerOpenTicket(type, id) : nullptr) {
        if (!existing->Operation(existing->handle, STICKET_OP_CLEAR, nullptr))
            return false;
    } else {
        if (m_folderVariablesPending.exchange(false))
            MakeFolderVariables();
        CreateTicket(type, id);
    }
    const STICKET_NOTIFICATION *server = OpenTicket(type, id) ? ServerOpenTicket(type, id) : nullptr;
    if (!server)
        return false;
    if (type == 0 && id == 0 && !FolderVariables())
        m_folderVariablesPending = true;
    return server->Operation(server->handle, STICKET_OP_SET_PARTIAL, const_cast<char **>(keys));
}

bool MTICKET_CLIENT::SServerOperation(int type, int id, TICKET_OP op, void *argument)
{
    return WithServerEntry(type, id, [&](const STICKET_NOTIFICATION *server) {
        return server->Operation(server->handle, static_cast<STICKET_OP>(op), argument);
    });
}

bool MTICKET_CLIENT::MServerOperation(int type, int id, TICKET_OP op, void *argument)
{
    switch (op) {
    case MTICKET_OP_CREATE_CLEAR:
        return ServerCreateOrClearTicket(type, id, static_cast<const char *const *>(argument));
    case MTICKET_OP_DELETE:
        return DeleteTicket(type, id, argument && *static_cast<bool *>(argument));
    default:
        return false;
    }
}

// --------------------------------------------------------------------------- operations

bool MTICKET_CLIENT::MOperation(int type, int id, TICKET_OP op, void *argument)
{
    const MTICKET_NOTIFICATION *server = m_connection.table.load();
    const int handle = m_connection.handle.load();
    if (!server)
        return false;
    bool handled = false;
    const bool common = CommonMOperation(type, id, op, argument, handled);
    if (handled)
        return common;
    switch (op) {
    case MTICKET_OP_CREATE:
        if (!Valid(type, id))
            return false;
        if (TryIncrementRetain(type, id))
            return true;
        if (!server->EnDisNotification
            || !server->EnDisNotification(server->context, type, id, handle, true,
                                          static_cast<const char *const *>(argument)))
            return false;
        return WithTicket(type, id, [](const STICKET_ACCESS *) { return true; });
    case MTICKET_OP_CREATE_NEXT: {
        if (!argument || !ValidType(type) || !server->Operation)
            return false;
        if (!server->Operation(server->context, type, id, MTICKET_OP_CREATE_NEXT, argument))
            return false;
        if (server->EnDisNotification)
            server->EnDisNotification(server->context, type, *static_cast<int *>(argument), handle, true, nullptr);
        return true;
    }
    case MTICKET_OP_DELETE:
        if (!Valid(type, id) || !server->Operation)
            return false;
        return server->Operation(server->context, type, id, MTICKET_OP_DELETE, argument);
    case MTICKET_OP_CLOSE: {
        const bool force = argument && *static_cast<bool *>(argument);
        if (!Valid(type, id) || !TicketCloseable(type, id, force))
            return false;
        if (server->EnDisNotification)
            server->EnDisNotification(server->context, type, id, handle, false, nullptr);
        return CloseTicket(type, id, force);
    }
    default:
        return false;
    }
}

bool MTICKET_CLIENT::SOperation(int type, int id, TICKET_OP op, void *argument)
{
    if (op == STICKET_OP_GET_INSTANCE)
        return GetSTicketInstance(argument);
    if (id == TICKET_ALL && (type == TICKET_ALL || ValidType(type))) {
        switch (op) {
        case STICKET_OP_CLEAR:
        case STICKET_OP_SET_PARTIAL:
            // A copy's operation goes to the server: no ticket lock is held meanwhile.
            return OperationOverTickets(type, op, argument, false);
        case STICKET_OP_FLUSH_NOTIF:
            return OperationOverTickets(type, op, argument, true);
        default:
            return false;
        }
    }
    if (type == TICKET_ALL || !Valid(type, id))
        return false;
    const STICKET_ACCESS *ticket = nullptr;
    {
        SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
        ticket = OpenTicket(type, id);
    }
    return ticket && ticket->Operation(ticket->handle, static_cast<STICKET_OP>(op), argument);
}

// --------------------------------------------------------------------------- table functions

namespace {

// The copy looked up under its lock, then used without it: its set slots go to the server.
const STICKET_ACCESS *lookUp(MTICKET *c, int type, int id)
{
    if (!MTICKET::Valid(type, id))
        return nullptr;
    SysLib::MUTEX_LOCK lock(c->GetMutexInstance(type, id));
    return c->OpenTicket(type, id);
}

} // namespace

bool MTICKET_CLIENT::SetParameter(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                  int index)
{
    return SysLib::Slot(c, [&] {
        const STICKET_ACCESS *t = lookUp(c, type, id);
        return t && t->SetParameter(t->handle, key, pt, value, index);
    });
}

bool MTICKET_CLIENT::SetMultiParameter(MTICKET *c, int type, int id, SETMULTIPAR *batch)
{
    return SysLib::Slot(c, [&] {
        const STICKET_ACCESS *t = lookUp(c, type, id);
        return t && t->SetMultiParameter(t->handle, batch);
    });
}

bool MTICKET_CLIENT::Operation(MTICKET *c, int type, int id, TICKET_OP op, void *argument)
{
    return SysLib::Slot(c, [&] {
        MTICKET_CLIENT *self = client(c);
        if (!self->Connected())
            return false;
        return op < 100 ? self->SOperation(type, id, op, argument) : self->MOperation(type, id, op, argument);
    });
}

bool MTICKET_CLIENT::Lock(MTICKET *c, int type, int id, int lockId, int *owner, bool lock)
{
    return SysLib::Slot(c, [&] {
        const MTICKET_NOTIFICATION *server = client(c)->m_connection.table.load();
        return server && server->Lock && server->Lock(server->context, type, id, lockId, owner, lock);
    });
}

// --------------------------------------------------------------------------- notices from the server

bool MTICKET_CLIENT::ServerSetParameter(void *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                        int index)
{
    return SysLib::Slot(c, [&] {
        return client(static_cast<MTICKET *>(c))->WithServerEntry(type, id, [&](const STICKET_NOTIFICATION *server) {
            return server->SetParameter(server->handle, key, pt, value, index);
        });
    });
}

bool MTICKET_CLIENT::ServerSetMultiParameter(void *c, int type, int id, SETMULTIPAR *batch)
{
    return SysLib::Slot(c, [&] {
        return client(static_cast<MTICKET *>(c))->WithServerEntry(type, id, [&](const STICKET_NOTIFICATION *server) {
            return server->SetMultiParameter(server->handle, batch);
        });
    });
}

bool MTICKET_CLIENT::ServerOperation(void *c, int type, int id, TICKET_OP op, void *argument)
{
    return SysLib::Slot(c, [&] {
        MTICKET_CLIENT *self = client(static_cast<MTICKET *>(c));
        if (op == MTICKET_OP_CREATE_CLEAR || op == MTICKET_OP_DELETE) {
            if (!self->MServerOperation(type, id, op, argument))
                return false;
            self->NotifyOperation(type, id, op, argument);
            return true;
        }
        if (op >= 100)
            return false;
        return self->SServerOperation(type, id, op, argument);
    });
}
