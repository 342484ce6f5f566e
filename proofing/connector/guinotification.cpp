/*
 * Passes changes in a connection's ticket container on to the application's callbacks. Each
 * listener first copies the connection entry under the list's lock, then calls out from the copy,
 * so a callback can use the connection list freely. The result is false when the connection no
 * longer exists and true otherwise, even if no callback is set.
 */
#include "proofing/connector/guinotification.h"

#include "proofing/connector/connectlist.h"
#include "proofing/connector/connectorlog.h"
#include "proofing/connector/notifications.h"

#include <cstdint>

namespace {

// A copy of the connection, taken under the list's lock, so the notice is
// given without any lock held.
bool CopyConnection(void *conn, ConnectEntry &entry)
{
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    // The context pointer carries the connection id as a number, not an address, so an erased
    // connection is simply not found here.
    const ConnectEntry *e = list->get(static_cast<int>(reinterpret_cast<intptr_t>(conn)));
    if (!e)
        return false;
    entry = *e;
    return true;
}

} // namespace

bool GUINotification_setParameter(void *conn, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                  int index)
{
    ConnectEntry entry;
    if (!CopyConnection(conn, entry))
        return false;
    // The two callbacks are independent: with both set, one change gives two notices. This one
    // receives the key but not the value.
    if (entry.pGUINotification) {
        Log(4000, "GuiNotify.setParameter()");
        entry.pGUINotification(entry.pUser, GUINOTIFICATION_PARAMETER, 2, entry.iCallbackID, id, type, pt, key);
    }
    if (entry.pGUI2Notification) {
        SingleSetting single(key, pt, value, index);
        entry.pGUI2Notification(entry.pUser, GUINOTIFICATION_PARAMETER, entry.iCallbackID, id, type, single.entries);
    }
    return true;
}

bool GUINotification_setMultipar(void *conn, int type, int id, SETMULTIPAR *batch)
{
    ConnectEntry entry;
    if (!CopyConnection(conn, entry))
        return false;
    if (entry.pGUINotification && batch) {
        Log(4000, "GuiNotify.setMultipar()");
        // An entry with a null key ends the batch. Three entries give three calls here, but a
        // single call with the whole batch below, where the results marked in this loop are
        // visible. A null batch skips the loop.
        for (SETMULTIPAR *p = batch; p->key; ++p) {
            p->result = true;
            entry.pGUINotification(entry.pUser, GUINOTIFICATION_PARAMETER, 2, entry.iCallbackID, id, type, p->type,
                                   p->key);
        }
    }
    if (entry.pGUI2Notification)
        entry.pGUI2Notification(entry.pUser, GUINOTIFICATION_PARAMETER, entry.iCallbackID, id, type, batch);
    return true;
}

bool GUINotification_OPERATION(void *conn, int type, int id, TICKET_OP op, void *)
{
    Log(4000, "GuiNotify.op(%d)", op);
    ConnectEntry entry;
    if (!CopyConnection(conn, entry))
        return false;
    // Only a creation the server announces and a deletion reach the
    // application; a create-clear is the first half of a ticket's arrival.
    int code = 0;
    if (op == MTICKET_OP_CREATE_NOTIF)
        code = GUINOTIFICATION_CREATED;
    else if (op == MTICKET_OP_DELETE)
        code = GUINOTIFICATION_DELETED;
    // Other operations leave the code at 0 and give no notice, yet still return true.
    if (code)
        GiveNotice(entry, code, id, type, PARAM_NONE, "", nullptr);
    return true;
}
