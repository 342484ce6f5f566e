#pragma once
#include "proofing/tickets/multipar.h"
#include "proofing/tickets/sticket.h"

#include <atomic>

// The connection of a client container to its server: the server's listener
// table (null while not connected) and the notification handle the server
// gave (-1 not connected, -3 while connecting). Any thread may read it; the
// container writes it on connect and disconnect.
struct SERVER_CONNECTION
{
    std::atomic<const MTICKET_NOTIFICATION *> table{nullptr};
    std::atomic<int> handle{-1};
};

// A ticket that stands for one ticket of the proofing server. Reads answer
// from the local copy; writes, locks, clear and selection changes go to the
// server and reach the copy only when the server sends them back through the
// ticket's STICKET_NOTIFICATION entry. Calls to the server are made without
// the ticket's mutex, so the server's answer may arrive on another thread.
class STICKET_CLIENT : public STICKET
{
public:
    STICKET_CLIENT(SERVER_CONNECTION &connection, const STICKET_WHOAMI &whoami);
    const STICKET_ACCESS *GetInterface() const override { return &m_access; }
    const STICKET_NOTIFICATION *GetServerInterface() const override { return &m_server; }

    // Whether the ticket's selection lets a key through (an empty selection lets every key).
    bool Allowed(const char *key) const;

    static bool GetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, void *value, int index);
    static bool GetMultiParameter(STICKET *ticket, GETMULTIPAR *batch);
    static bool WalkParameter(STICKET *ticket, WALK_CALLBACK callback, void *context, const char *key, int mode);
    static bool SetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index);
    static bool SetMultiParameter(STICKET *ticket, SETMULTIPAR *batch);
    static bool Operation(STICKET *ticket, STICKET_OP code, void *option);
    static bool Lock(STICKET *ticket, int lockId, int *owner, bool lock);

    static bool ServerSetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index);
    static bool ServerSetMultiParameter(STICKET *ticket, SETMULTIPAR *batch);
    static bool ServerOperation(STICKET *ticket, STICKET_OP code, void *option);

private:
    SERVER_CONNECTION &m_connection;
    STICKET_NOTIFICATION m_server;
    STICKET_ACCESS m_access;
    PARTIAL_MODE m_selection; // guarded by the ticket's mutex
};
