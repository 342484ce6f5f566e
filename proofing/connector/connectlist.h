#pragma once
#include "proofing/tickets/syslib.h"
#include "proofing/tickets/ticketdefs.h"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

// One connection that a client of the proofing server opened in this
// process. Made zero-filled (iNotificationID -1), copied by value into the
// list; once found, its fields are read and written without the list's lock
// (callbacks, bRegistered, bSendPreviewActive are each written by one owner).
typedef int (*GUINOTIFICATION)(void *user, int code, int kind, int callbackId, int ticketId, int ticketType,
                               PARAM_TYPE type, const char *text);
typedef int (*GUI2NOTIFICATION)(void *user, int code, int callbackId, int ticketId, int ticketType,
                                SETMULTIPAR *entries);

struct ConnectEntry
{
    void *pCom = nullptr;             // the communication object that made the connection
    char cEndpoint[258] = {};         // server endpoint "http://%s:%d"; the key of find(text)
    char cRemoteEndpoint[258] = {};   // this side's callback endpoint as the server reaches it
    int bRegistered = 0;              // 1 after the callback registration
    int iConnectionID = 0;            // the connection handle
    int iUserID = 0;                  // from the login
    int iCallbackID = 0;              // carried by the notification callbacks; key of find(id)
    char cPreviewFolder[258] = {};
    char cThumbnailFolder[258] = {};
    char cJDFFolder[258] = {};
    const MTICKET_ACCESS *pClientContainer = nullptr;
    MTICKET_NOTIFICATION *pTicketIF = nullptr; // second bridge record, freed at logout
    const MTICKET_NOTIFICATION *pContainerNotification = nullptr;
    int iNotificationID = -1;
    GUINOTIFICATION pGUINotification = nullptr;
    GUI2NOTIFICATION pGUI2Notification = nullptr;
    void *pUser = nullptr;
    int bSendPreviewActive = 0;
};

// The process-wide list of connections. Every operation holds the list's
// recursive lock for its whole duration; entry pointers stay valid until the
// entry is erased. Any thread may call it; Instance() is safe on first use
// from two threads at once. Lock order: the list's lock is taken alone or
// inside nothing else of the connector; no call-out happens under it.
class clConnectList
{
public:
    static clConnectList *Instance();

    void push_back(const ConnectEntry &entry);
    ConnectEntry *get(int connectionId);          // by iConnectionID
    ConnectEntry *find(int callbackId);           // by iCallbackID
    ConnectEntry *find(const char *endpoint);     // by cEndpoint, byte for byte
    int highest_id();                             // 0 for an empty list
    bool erase(int connectionId);
    bool erase(const char *endpoint);
    void pop_back();
    ConnectEntry *end();                          // the last entry or null

    // The list's lock, for a caller that must read an entry's fields while
    // nobody erases it.
    SysLib::MUTEX_INSTANCE &Mutex() { return m_mutex; }

    // Uses of a connection's container and notification interface by the
    // callback service's request threads, which work on a copy of the entry
    // outside the list's lock. A logout clears the entry's interface under
    // the lock (so no new use starts: the caller check needs it), then
    // waits in waitUntilUnused until the uses already under way have ended
    // before it destroys the container. A use held by the waiting thread
    // itself (an application callback that logs out) is not waited for.
    // acquireUse is called with the list's lock held; the others without.
    void acquireUse(int connectionId);
    void releaseUse(int connectionId);
    void waitUntilUnused(int connectionId);

private:
    clConnectList() = default;
    SysLib::MUTEX_INSTANCE m_mutex;
    std::list<ConnectEntry> m_entries;
    std::mutex m_useMutex; // taken after m_mutex, never before it
    std::condition_variable m_useEnded;
    std::map<int, int> m_uses; // connection id -> uses under way
};
