/*
 * Serves a ticket from a local copy and hands its changes to a server. Reads run on the copy under
 * the ticket's mutex, while writes, locks and clear go through the connection's table and change
 * nothing here. The server's changes come in through the three Server entries, which update the
 * copy, announce the change and then run the queued work. With folder variables present, a single
 * string is decoded on the way out and encoded on the way in. A true from a write slot tells that
 * the server took the call, not that the copy already holds the value.
 */
#include "proofing/tickets/sticketclient.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/mticket.h"

#include <cstdlib>
#include <string>

namespace {

// The cast is unchecked. It holds because the constructor below puts these functions only into the
// tables of a STICKET_CLIENT.
STICKET_CLIENT *client(STICKET *ticket)
{
    return static_cast<STICKET_CLIENT *>(ticket);
}

} // namespace

const STICKET_ACCESS *STICKET::CCreate(SERVER_CONNECTION &connection, const STICKET_NOTIFICATION *&serverEntry,
                                       const STICKET_WHOAMI &whoami)
{
    // Without a server table at this moment no ticket is made. On this and every other failure
    // serverEntry keeps the value the caller gave it.
    if (!connection.table.load() || !MTICKET::Valid(whoami.iTicketType, whoami.iTicketId))
        return nullptr;
    try {
        auto *ticket = new STICKET_CLIENT(connection, whoami);
        serverEntry = ticket->GetServerInterface();
        return ticket->GetInterface();
    } catch (...) {
        return nullptr;
    }
}

STICKET_CLIENT::STICKET_CLIENT(SERVER_CONNECTION &connection, const STICKET_WHOAMI &whoami)
    : STICKET(whoami), m_connection(connection)
{
    // Value-initialised first, so a member not assigned below does not hold garbage.
    m_server = STICKET_NOTIFICATION{};
    m_server.size = STICKET_NOTIFICATION_SIZE;
    m_server.version = TICKET_TABLE_VERSION;
    m_server.handle = this;
    m_server.SetParameter = &STICKET_CLIENT::ServerSetParameter;
    m_server.SetMultiParameter = &STICKET_CLIENT::ServerSetMultiParameter;
    m_server.Operation = &STICKET_CLIENT::ServerOperation;

    // The common fill runs first, so the seven assignments after it have the last word on their
    // slots.
    FillAccess(m_access);
    m_access.GetParameter = &STICKET_CLIENT::GetParameter;
    m_access.GetMultiParameter = &STICKET_CLIENT::GetMultiParameter;
    m_access.WalkParameter = &STICKET_CLIENT::WalkParameter;
    m_access.SetParameter = &STICKET_CLIENT::SetParameter;
    m_access.SetMultiParameter = &STICKET_CLIENT::SetMultiParameter;
    m_access.Operation = &STICKET_CLIENT::Operation;
    m_access.Lock = &STICKET_CLIENT::Lock;
}

// Takes the mutex itself because the write slots call it without holding it, while ServerOperation
// may replace m_selection on another thread. A null key passes only while the selection is empty.
bool STICKET_CLIENT::Allowed(const char *key) const
{
    SysLib::MUTEX_LOCK lock(GetMutexInstance());
    return m_selection.empty() || (key && m_selection.selects(key));
}

// --------------------------------------------------------------------------- reads

bool STICKET_CLIENT::GetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, void *value, int index)
{
    return Guarded(ticket, [&] { return client(ticket)->m_tree.GetParameter(key, type, value, index); });
}

bool STICKET_CLIENT::GetMultiParameter(STICKET *ticket, GETMULTIPAR *batch)
{
    return Guarded(ticket, [&] { return client(ticket)->m_tree.GetMultiParameter(batch); });
}

bool STICKET_CLIENT::WalkParameter(STICKET *ticket, WALK_CALLBACK callback, void *context, const char *key, int mode)
{
    return Guarded(ticket, [&] { return client(ticket)->m_tree.WalkParameter(callback, context, key, mode); });
}

// --------------------------------------------------------------------------- user to server

bool STICKET_CLIENT::SetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index)
{
    return SysLib::Slot(ticket, [&] {
        STICKET_CLIENT *self = client(ticket);
        if (!self->Allowed(key))
            return false;
        // The table pointer is loaded once and kept in a local. A disconnect between the test and
        // the call then cannot turn the tested pointer into null.
        const MTICKET_NOTIFICATION *server = self->m_connection.table.load();
        if (!server || !server->SetParameter)
            return false;
        const STICKET_WHOAMI &who = self->m_whoami;
        clFOLDER_VARIABLES *fv = who.pFolderVariables;
        // Null and empty strings have nothing to decode and take the plain call below. The decoded
        // text lives in this block, so it outlasts the server call that reads it.
        if (type == PARAM_STRING && fv && value && *static_cast<const char *>(value)) {
            const std::string decoded = fv->Decode(static_cast<const char *>(value), false);
            return server->SetParameter(server->context, who.iTicketType, who.iTicketId, key, PARAM_STRING,
                                        decoded.c_str(), index);
        }
        return server->SetParameter(server->context, who.iTicketType, who.iTicketId, key, type, value, index);
    });
}

bool STICKET_CLIENT::SetMultiParameter(STICKET *ticket, SETMULTIPAR *batch)
{
    return SysLib::Slot(ticket, [&] {
        STICKET_CLIENT *self = client(ticket);
        for (const SETMULTIPAR *e = batch; e && e->key; ++e) {
            if (!self->Allowed(e->key))
                return false; // the whole batch is refused, nothing is sent
        }
        const MTICKET_NOTIFICATION *server = self->m_connection.table.load();
        if (!server || !server->SetMultiParameter)
            return false;
        const STICKET_WHOAMI &who = self->m_whoami;
        // A private copy: the server writes its result bytes there, never into the caller's texts.
        SETMULTIPAR *copy = MultiParameterDup(batch);
        // A null copy is an error only when there was a batch to copy. A null batch is not refused
        // here.
        if (batch && !copy)
            return false;
        // The last argument gives the direction of the conversion: false towards the server here,
        // true for batches coming from it in ServerSetMultiParameter.
        clSETMULTIPAR_FOLDER_VARIABLES converted(who.pFolderVariables, copy, false);
        const bool ok = server->SetMultiParameter(server->context, who.iTicketType, who.iTicketId,
                                                  converted.BatchToUse());
        // Results travel back in two steps, first from the converted batch into the copy, then
        // from the copy into the caller's batch. Swapping the steps would hand the caller stale
        // results. Both run even when the server answered false, and the copy is freed last
        // because both need it.
        converted.ResultCpy();
        MultiParameterResultCpy(batch, copy);
        std::free(copy);
        return ok;
    });
}

bool STICKET_CLIENT::Lock(STICKET *ticket, int lockId, int *owner, bool lock)
{
    return SysLib::Slot(ticket, [&] {
        STICKET_CLIENT *self = client(ticket);
        const MTICKET_NOTIFICATION *server = self->m_connection.table.load();
        if (!server || !server->Lock)
            return false;
        // The holder is kept by the server, so owner is passed straight through for the server to
        // read and fill.
        return server->Lock(server->context, self->m_whoami.iTicketType, self->m_whoami.iTicketId, lockId, owner,
                            lock);
    });
}

bool STICKET_CLIENT::Operation(STICKET *ticket, STICKET_OP code, void *option)
{
    return SysLib::Slot(ticket, [&] {
        STICKET_CLIENT *self = client(ticket);
        const STICKET_WHOAMI &who = self->m_whoami;
        switch (code) {
        // The copy keeps its values until the server sends the clear back to ServerOperation.
        case STICKET_OP_CLEAR: {
            const MTICKET_NOTIFICATION *server = self->m_connection.table.load();
            return server && server->Operation
                && server->Operation(server->context, who.iTicketType, who.iTicketId, code, option);
        }
        case STICKET_OP_SET_PARTIAL: {
            const MTICKET_NOTIFICATION *server = self->m_connection.table.load();
            if (!server || !server->EnDisNotification)
                return false;
            {
                // The inner block gives the mutex back before the server is called, so values sent
                // from another thread can get in. The copy is emptied before the call, since
                // clearing it afterwards would also drop values the server had already sent for
                // the new selection.
                SysLib::MUTEX_LOCK lock(self->GetMutexInstance());
                self->m_tree.Clear();
            }
            return server->EnDisNotification(server->context, who.iTicketType, who.iTicketId,
                                             self->m_connection.handle.load(), true,
                                             static_cast<const char *const *>(option));
        }
        // The copy has no file behind it, so both succeed without a call to the server.
        case STICKET_OP_SAVE:
        case STICKET_OP_RELEASE:
            return true;
        // Both codes give the same number, as the copy is all there is to count.
        case STICKET_OP_GET_SIZE:
        case STICKET_OP_GET_SIZE_LOADED:
            if (!option)
                return false;
            return Guarded(ticket, [&] {
                *static_cast<int *>(option) = self->m_tree.Size();
                return true;
            });
        case STICKET_OP_FLUSH_NOTIF:
            if (!option)
                return false;
            return Guarded(ticket, [&] {
                return self->FlushToNotification(self->GetNotification(*static_cast<int *>(option)));
            });
        case STICKET_OP_GET_FOLDER_VARIABLES:
        case STICKET_OP_WHOAMI:
        case STICKET_OP_GET_INSTANCE: {
            bool handled = false;
            return self->CommonOperation(code, option, handled);
        }
        default:
            return false;
        }
    });
}

// --------------------------------------------------------------------------- server to copy

bool STICKET_CLIENT::ServerSetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index)
{
    return Guarded(ticket, [&] {
        STICKET_CLIENT *self = client(ticket);
        clFOLDER_VARIABLES *fv = self->m_whoami.pFolderVariables;
        bool stored;
        if (type == PARAM_STRING && fv && value && *static_cast<const char *>(value)) {
            const std::string encoded = fv->Encode(std::string(static_cast<const char *>(value)));
            stored = self->m_tree.SetParameter(key, PARAM_STRING, encoded.c_str(), index);
        } else {
            stored = self->m_tree.SetParameter(key, type, value, index);
        }
        // A value the tree refuses is neither announced nor followed by queued work.
        if (!stored)
            return false;
        self->NotifySetParameter(key, type, value, index);
        self->AfterNotification();
        return true;
    });
}

bool STICKET_CLIENT::ServerSetMultiParameter(STICKET *ticket, SETMULTIPAR *batch)
{
    return Guarded(ticket, [&] {
        STICKET_CLIENT *self = client(ticket);
        clSETMULTIPAR_FOLDER_VARIABLES converted(self->m_whoami.pFolderVariables, batch, true);
        const bool ok = self->m_tree.SetMultiParameter(converted.BatchToUse());
        if (ok)
            self->NotifySetMultiParameter(converted.BatchToUse());
        converted.ResultCpy();
        self->AfterNotification();
        return ok;
    });
}

bool STICKET_CLIENT::ServerOperation(STICKET *ticket, STICKET_OP code, void *option)
{
    return Guarded(ticket, [&] {
        STICKET_CLIENT *self = client(ticket);
        bool ok;
        switch (code) {
        case STICKET_OP_CLEAR:
            self->m_tree.Clear();
            ok = true;
            break;
        case STICKET_OP_SET_PARTIAL:
            // Only the filter for later writes changes here; values already in the copy stay.
            self->m_selection.set(static_cast<const char *const *>(option));
            ok = true;
            break;
        // Nothing changes in the copy, but the code still reaches AfterOperation below, so it is
        // announced like the others.
        case STICKET_OP_SAVE:
        case STICKET_OP_RELEASE:
            ok = true;
            break;
        case STICKET_OP_DEL_NOTIF:
        case STICKET_OP_CLOSE_NOTIF:
            if (!option)
                return false;
            // The option is a counter shared by the tickets asked: each one adds itself, so a
            // counter that arrives as 2 leaves as 3.
            ++*static_cast<int *>(option);
            ok = true;
            break;
        default:
            // Returns from the body at once, so an unknown code is not announced.
            return false;
        }
        self->AfterOperation(code, option);
        return ok;
    });
}
