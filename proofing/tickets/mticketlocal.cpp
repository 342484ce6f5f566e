#include "proofing/tickets/mticketlocal.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/sticket.h"

#include <cstdio>
#include <cstring>
#include <list>

namespace {

MTICKET_LOCAL *local(MTICKET *c)
{
    return static_cast<MTICKET_LOCAL *>(c);
}

} // namespace

// --------------------------------------------------------------------------- construction

const MTICKET_ACCESS *MTICKET::CreateL(const char *folder, const char *typeConfig)
{
    auto *container = new MTICKET_LOCAL(folder);
    try {
        container->CreateAllTickets(typeConfig);
    } catch (...) {
        delete container;
        throw;
    }
    return container->GetInterface();
}

MTICKET_LOCAL::MTICKET_LOCAL(const char *folder) : m_folder(folder ? folder : "")
{
    for (bool &p : m_persistent)
        p = true;
    FillAccess(m_access, false);
    m_access.SetParameter = &MTICKET_LOCAL::SetParameter;
    m_access.SetMultiParameter = &MTICKET_LOCAL::SetMultiParameter;
    m_access.Operation = &MTICKET_LOCAL::Operation;
    m_access.Lock = &MTICKET_LOCAL::Lock;

    FillNotification(m_notification, false);
    m_notification.SetParameter = &MTICKET_LOCAL::NSetParameter;
    m_notification.SetMultiParameter = &MTICKET_LOCAL::NSetMultiParameter;
    m_notification.Operation = &MTICKET_LOCAL::NOperation;
    m_notification.Lock = &MTICKET_LOCAL::NLock;
    m_notification.ClientConnect = &MTICKET::ClientConnectB;
    m_notification.ClientConnect2 = &MTICKET::ClientConnectT;
    m_notification.EnDisNotification = &MTICKET::EnDisNotificationN;
}

MTICKET_LOCAL::~MTICKET_LOCAL()
{
    KillNotification(NOTIFICATION_ALL);
    ClearAllTickets();
}

void MTICKET_LOCAL::Init_svecTICKET_TYPE_Persistent(bool *deleteAtStart, const char *config)
{
    m_typeNames.clear();
    if (!config)
        return;
    const std::string text = config;
    size_t start = 0;
    for (int type = 0; type < TICKET_TYPE_COUNT && start <= text.size(); ++type) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(start, comma - start);
        if (item.size() == 3) {
            m_typeNames.push_back(item);
            m_persistent[type] = true;
        } else if (item.size() == 4) {
            m_typeNames.push_back(item.substr(1));
            m_persistent[type] = true;
            if (deleteAtStart && item[0] == '0')
                deleteAtStart[type] = true;
        } else if (item.empty()) {
            m_typeNames.emplace_back();
            m_persistent[type] = false;
        } else {
            break;
        }
        if (comma == text.size())
            break;
        start = comma + 1;
    }
}

std::string MTICKET_LOCAL::FileName(int type, int id) const
{
    char name[64];
    if (static_cast<size_t>(type) < m_typeNames.size() && !m_typeNames[type].empty())
        std::snprintf(name, sizeof name, "%s_%04d.xml", m_typeNames[type].c_str(), id);
    else
        std::snprintf(name, sizeof name, "%03d_%04d.xml", type, id);
    return name;
}

void MTICKET_LOCAL::CreateAllTickets(const char *config)
{
    bool deleteAtStart[TICKET_TYPE_COUNT] = {};
    for (bool &p : m_persistent)
        p = true;
    if (config && *config)
        Init_svecTICKET_TYPE_Persistent(deleteAtStart, config);

    std::list<std::string> names;
    SysLib::GetAllFilenames(names, m_folder, ".xml");
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (*it == "SYS_0000.xml") {
            names.erase(it);
            CreateTicket(0, 0);
            MakeFolderVariables();
            break;
        }
    }
    for (const std::string &name : names) {
        if (name.size() < 5)
            continue;
        const std::string typeText = name.substr(0, 3);
        int type = -1;
        for (size_t i = 0; i < m_typeNames.size(); ++i) {
            if (m_typeNames[i] == typeText) {
                type = static_cast<int>(i);
                break;
            }
        }
        if (type < 0 && (std::sscanf(typeText.c_str(), "%d", &type) != 1 || !ValidType(type)))
            continue;
        const size_t dot = name.find('.', 4);
        const std::string idText = name.substr(4, dot == std::string::npos ? std::string::npos : dot - 4);
        int id = -1;
        if (std::sscanf(idText.c_str(), "%d", &id) != 1 || !ValidId(id))
            continue;
        CreateTicket(type, id);
        if (deleteAtStart[type])
            DeleteTicket(type, id, true);
    }
}

// --------------------------------------------------------------------------- tickets

bool MTICKET_LOCAL::CreateTicket(int type, int id, const char *const *keys, SysLib::MUTEX_LOCK *handedLock)
{
    if (!Valid(type, id))
        return false;
    const STICKET_ACCESS *made = nullptr;
    {
        SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
        delete handedLock;
        TICKET_ENTRY *entry = DoCreateTicket(type, id);
        if (entry->ticket) {
            BumpRetain(type, id);
            return true;
        }
        STICKET_WHOAMI whoami{this, type, id, FolderVariablesFor(type, id), &GetMutexInstance(type, id)};
        if (m_persistent[type]) {
            const std::string path = m_folder + FileName(type, id);
            made = STICKET::CCreate(path.c_str(), whoami);
        } else {
            made = STICKET::CCreate(nullptr, whoami);
        }
        entry->ticket = made;
    }
    NotifyCreateTicket(type, id, made, keys);
    return made != nullptr;
}

bool MTICKET_LOCAL::CreateOrClearTicket(int type, int id, const char *const *keys)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    if (const STICKET_ACCESS *existing = OpenTicket(type, id)) {
        if (!existing->Operation(existing->handle, STICKET_OP_CLEAR, nullptr))
            return false;
    } else {
        CreateTicket(type, id);
    }
    const STICKET_ACCESS *ticket = OpenTicket(type, id);
    if (!ticket)
        return false;
    if (type == 0 && id == 0 && !FolderVariables()) {
        m_folderVariablesPending = true;
    } else if (m_folderVariablesPending) {
        m_folderVariablesPending = false;
        MakeFolderVariables();
    }
    return ticket->Operation(ticket->handle, STICKET_OP_SET_PARTIAL, const_cast<char **>(keys));
}

int MTICKET_LOCAL::CreateNextTicket(int type)
{
    if (!ValidType(type))
        return -1;
    SysLib::MUTEX_LOCK *lock = nullptr;
    const int id = DoCreateNextTicket(type, lock);
    if (id < 0)
        return -1;
    return CreateTicket(type, id, nullptr, lock) ? id : -1;
}

bool MTICKET_LOCAL::DeleteTicket(int type, int id, bool force)
{
    if (!Valid(type, id))
        return false;
    SysLib::MUTEX_LOCK lock(GetMutexInstance(type, id));
    const int left = DropRetain(type, id, force);
    if (left != 0)
        return false;
    if (const STICKET_ACCESS *ticket = OpenTicket(type, id)) {
        int hop = 0;
        ticket->Operation(ticket->handle, STICKET_OP_DEL_NOTIF, &hop);
        ticket->Operation(ticket->handle, STICKET_OP_CLEAR, nullptr);
    }
    DoDeleteTicket(type, id);
    return true;
}

bool MTICKET_LOCAL::MOperation(int type, int id, TICKET_OP op, void *argument)
{
    bool handled = false;
    const bool common = CommonMOperation(type, id, op, argument, handled);
    if (handled)
        return common;
    switch (op) {
    case MTICKET_OP_CREATE:
        return CreateTicket(type, id, static_cast<const char *const *>(argument));
    case MTICKET_OP_CREATE_NEXT: {
        if (!argument)
            return false;
        const int made = CreateNextTicket(type);
        *static_cast<int *>(argument) = made;
        return made != -1;
    }
    case MTICKET_OP_CREATE_CLEAR:
        return CreateOrClearTicket(type, id, static_cast<const char *const *>(argument));
    case MTICKET_OP_DELETE:
        return DeleteTicket(type, id, argument && *static_cast<bool *>(argument));
    default:
        return false;
    }
}

bool MTICKET_LOCAL::SOperation(int type, int id, TICKET_OP op, void *argument)
{
    if (op == STICKET_OP_GET_INSTANCE)
        return GetSTicketInstance(argument);
    if (id == TICKET_ALL && (type == TICKET_ALL || ValidType(type))) {
        switch (op) {
        case STICKET_OP_SAVE:
        case STICKET_OP_RELEASE:
        case STICKET_OP_CLEAR:
        case STICKET_OP_SET_PARTIAL:
        case STICKET_OP_FLUSH_NOTIF:
            return OperationOverTickets(type, op, argument, true);
        default:
            return false;
        }
    }
    if (type == TICKET_ALL)
        return false;
    return WithTicket(type, id, [&](const STICKET_ACCESS *ticket) {
        return ticket->Operation(ticket->handle, static_cast<STICKET_OP>(op), argument);
    });
}

// --------------------------------------------------------------------------- table functions

bool MTICKET_LOCAL::SetParameter(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                 int index)
{
    return SysLib::Slot(c, [&] {
        return local(c)->WithTicket(type, id, [&](const STICKET_ACCESS *t) {
            return t->SetParameter(t->handle, key, pt, value, index);
        });
    });
}

bool MTICKET_LOCAL::SetMultiParameter(MTICKET *c, int type, int id, SETMULTIPAR *batch)
{
    return SysLib::Slot(c, [&] {
        return local(c)->WithTicket(type, id, [&](const STICKET_ACCESS *t) {
            return t->SetMultiParameter(t->handle, batch);
        });
    });
}

bool MTICKET_LOCAL::Operation(MTICKET *c, int type, int id, TICKET_OP op, void *argument)
{
    return SysLib::Slot(c, [&] {
        MTICKET_LOCAL *self = local(c);
        if (op < 100)
            return self->SOperation(type, id, op, argument);
        if (!self->MOperation(type, id, op, argument))
            return false;
        self->NotifyOperation(type, id, op, argument);
        return true;
    });
}

bool MTICKET_LOCAL::Lock(MTICKET *c, int type, int id, int lockId, int *owner, bool lock)
{
    return SysLib::Slot(c, [&] {
        MTICKET_LOCAL *self = local(c);
        if (id == TICKET_ALL && (type == TICKET_ALL || ValidType(type))) {
            if (!owner || lock)
                return false;
            struct CTX
            {
                int lockId;
                int value;
                bool any;
                bool allNobody;
                static bool action(void *context, int, int, const STICKET_ACCESS *ticket)
                {
                    auto *ctx = static_cast<CTX *>(context);
                    int copy = ctx->value;
                    if (ticket->Lock && ticket->Lock(ticket->handle, ctx->lockId, &copy, false))
                        ctx->any = true;
                    if (copy != TICKET_OWNER_NOBODY)
                        ctx->allNobody = false;
                    return true;
                }
            } ctx{lockId, *owner, false, true};
            WalkTicketsS(self, &CTX::action, &ctx, type);
            if (ctx.allNobody)
                *owner = TICKET_OWNER_NOBODY;
            return ctx.any;
        }
        if (type == TICKET_ALL)
            return false;
        return self->WithTicket(type, id, [&](const STICKET_ACCESS *t) {
            return t->Lock(t->handle, lockId, owner, lock);
        });
    });
}

bool MTICKET_LOCAL::NSetParameter(void *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                  int index)
{
    return SetParameter(static_cast<MTICKET *>(c), type, id, key, pt, value, index);
}

bool MTICKET_LOCAL::NSetMultiParameter(void *c, int type, int id, SETMULTIPAR *batch)
{
    return SetMultiParameter(static_cast<MTICKET *>(c), type, id, batch);
}

bool MTICKET_LOCAL::NOperation(void *c, int type, int id, TICKET_OP op, void *argument)
{
    return Operation(static_cast<MTICKET *>(c), type, id, op, argument);
}

bool MTICKET_LOCAL::NLock(void *c, int type, int id, int lockId, int *owner, bool lock)
{
    return Lock(static_cast<MTICKET *>(c), type, id, lockId, owner, lock);
}
