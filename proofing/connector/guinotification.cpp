#include "proofing/connector/guinotification.h"

#include "proofing/connector/connectlist.h"
#include "proofing/connector/notifications.h"

#include <cstdint>

namespace {

// A copy of the connection, taken under the list's lock, so the notice is
// given without any lock held.
bool CopyConnection(void *conn, ConnectEntry &entry)
{
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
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
    SingleSetting single(key, pt, value, index);
    return GUINotification_setMultipar(conn, type, id, single.entries);
}

bool GUINotification_setMultipar(void *conn, int type, int id, SETMULTIPAR *batch)
{
    ConnectEntry entry;
    if (!batch || !CopyConnection(conn, entry))
        return false;
    if (entry.pGUINotification) {
        for (const SETMULTIPAR *p = batch; p->key; ++p)
            entry.pGUINotification(entry.pUser, GUINOTIFICATION_PARAMETER, 2, entry.iCallbackID, id, type, p->type,
                                   p->key);
    }
    if (entry.pGUI2Notification)
        entry.pGUI2Notification(entry.pUser, GUINOTIFICATION_PARAMETER, entry.iCallbackID, id, type, batch);
    return true;
}

bool GUINotification_OPERATION(void *conn, int type, int id, TICKET_OP op, void *)
{
    int code = 0;
    if (op == MTICKET_OP_CREATE || op == MTICKET_OP_CREATE_CLEAR || op == MTICKET_OP_CREATE_NEXT
        || op == MTICKET_OP_CREATE_NOTIF)
        code = GUINOTIFICATION_CREATED;
    else if (op == MTICKET_OP_DELETE)
        code = GUINOTIFICATION_DELETED;
    ConnectEntry entry;
    if (!code || !CopyConnection(conn, entry))
        return true;
    GiveNotice(entry, code, id, type, PARAM_NONE, "", nullptr);
    return true;
}
