#pragma once
#include "proofing/tickets/mticket.h"
#include "proofing/tickets/sticketclient.h"

// The container that mirrors a server's container. It keeps client tickets
// (copies) of the server tickets its users opened; the server reaches it
// through its own listener table, which it registers with the server on
// Connect, and every notice from there is applied to the copies without being
// sent back. Requests to the server are made without holding a ticket lock,
// so the server's notices, which may arrive on other threads meanwhile, can
// take it. After Disconnect the server table is gone: operations, locks and
// writes answer false until the next Connect.
class MTICKET_CLIENT : public MTICKET
{
public:
    MTICKET_CLIENT();
    ~MTICKET_CLIENT() override;
    const MTICKET_ACCESS *GetInterface() const override { return &m_access; }
    const MTICKET_NOTIFICATION *OwnNotificationTable() const override { return &m_notification; }

    bool Connect(const MTICKET_NOTIFICATION *server, bool enableAll, const char *const *keys);
    bool Connect(const MTICKET_NOTIFICATION *server, const int *types, const char *const *keys);
    void Disconnect();
    bool Connected() const { return m_connection.table.load() != nullptr; }
    int NotificationHandle() const { return m_connection.handle.load(); }

    bool CreateTicket(int type, int id);
    bool TryIncrementRetain(int type, int id);
    bool TicketCloseable(int type, int id, bool force);
    bool CloseTicket(int type, int id, bool force);
    bool DeleteTicket(int type, int id, bool force);
    const STICKET_NOTIFICATION *ServerOpenTicket(int type, int id);
    bool ServerCreateOrClearTicket(int type, int id, const char *const *keys);
    bool SServerOperation(int type, int id, TICKET_OP op, void *argument);
    bool MServerOperation(int type, int id, TICKET_OP op, void *argument);
    bool MOperation(int type, int id, TICKET_OP op, void *argument);
    bool SOperation(int type, int id, TICKET_OP op, void *argument);

    static bool SetParameter(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                             int index);
    static bool SetMultiParameter(MTICKET *c, int type, int id, SETMULTIPAR *batch);
    static bool Operation(MTICKET *c, int type, int id, TICKET_OP op, void *argument);
    static bool Lock(MTICKET *c, int type, int id, int lockId, int *owner, bool lock);
    static bool ConnectB(MTICKET *c, const MTICKET_NOTIFICATION *server, bool enableAll, const char *const *keys);
    static bool ConnectT(MTICKET *c, const MTICKET_NOTIFICATION *server, const int *types, const char *const *keys);

    static bool ServerSetParameter(void *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                   int index);
    static bool ServerSetMultiParameter(void *c, int type, int id, SETMULTIPAR *batch);
    static bool ServerOperation(void *c, int type, int id, TICKET_OP op, void *argument);

private:
    template <typename CONNECT>
    bool ConnectWith(const MTICKET_NOTIFICATION *server, CONNECT call);
    // Runs fn with the copy's server entry under the ticket's lock; false without a copy.
    template <typename F>
    bool WithServerEntry(int type, int id, F fn);

    SERVER_CONNECTION m_connection;
    MTICKET_ACCESS m_access;
    MTICKET_NOTIFICATION m_notification;
    std::atomic<bool> m_folderVariablesPending{false};
};
