#include "proofing/connector/notifications.h"

void GiveNotice(const ConnectEntry &entry, int code, int ticketId, int ticketType, PARAM_TYPE type,
                const char *text, const char *key, int index)
{
    // Read once: another thread may change the callbacks meanwhile.
    const GUINOTIFICATION first = entry.pGUINotification;
    const GUI2NOTIFICATION second = entry.pGUI2Notification;
    void *const user = entry.pUser;
    const int callbackId = entry.iCallbackID;
    if (first) {
        const int kind = (code == GUINOTIFICATION_CREATED || code == GUINOTIFICATION_DELETED) ? 3 : 2;
        first(user, code, kind, callbackId, ticketId, ticketType, type, text ? text : "");
    }
    if (second) {
        SingleSetting single(key, type, text, index);
        second(user, code, callbackId, ticketId, ticketType, key ? single.entries : nullptr);
    }
}
