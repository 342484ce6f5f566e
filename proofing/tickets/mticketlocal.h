#pragma once
#include "proofing/tickets/mticket.h"

#include <string>
#include <vector>

// The container that holds its tickets itself: tickets of persistent types
// are XML files in one folder (named "<TYPE>_<id>.xml" or "<type>_<id>.xml"),
// the other types live in memory. It loads the folder when it is made and
// offers its own listener table, so that it can mirror another container.
// Any thread may call its table; see MTICKET for the locks.
class MTICKET_LOCAL : public MTICKET
{
public:
    MTICKET_LOCAL(const char *folder);
    ~MTICKET_LOCAL() override;
    const MTICKET_ACCESS *GetInterface() const override { return &m_access; }
    const MTICKET_NOTIFICATION *OwnNotificationTable() const { return &m_notification; }

    // Parses the type configuration ("SYS,,WFL,0JOB": one item per type; three
    // letters name a file type, a leading "0" deletes its files at start, an
    // empty item keeps the type in memory, any other length ends the list).
    void Init_svecTICKET_TYPE_Persistent(bool *deleteAtStart, const char *config);
    void CreateAllTickets(const char *config);
    // The file name of a ticket, bounded to its 64-byte buffer.
    std::string FileName(int type, int id) const;
    bool Persistent(int type) const { return ValidType(type) && m_persistent[type]; }

    bool CreateTicket(int type, int id, const char *const *keys = nullptr, SysLib::MUTEX_LOCK *handedLock = nullptr);
    bool CreateOrClearTicket(int type, int id, const char *const *keys);
    int CreateNextTicket(int type);
    bool DeleteTicket(int type, int id, bool force);
    bool MOperation(int type, int id, TICKET_OP op, void *argument);
    bool SOperation(int type, int id, TICKET_OP op, void *argument);

    static bool GetParameter(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, void *value, int index);
    static bool GetMultiParameter(MTICKET *c, int type, int id, GETMULTIPAR *batch);
    static bool WalkParameter(MTICKET *c, int type, int id, WALK_CALLBACK cb, void *ctx, const char *key, int mode);
    static bool WalkTicketsT(MTICKET *c, TICKET_CALLBACK cb, void *ctx, int type);
    static bool SetParameter(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                             int index);
    static bool SetMultiParameter(MTICKET *c, int type, int id, SETMULTIPAR *batch);
    static bool MergeTicket(MTICKET *c, int type, int id, const STICKET_ACCESS *source, const char *const *keys,
                            bool clear);
    static bool Operation(MTICKET *c, int type, int id, TICKET_OP op, void *argument);
    static bool Lock(MTICKET *c, int type, int id, int lockId, int *owner, bool lock);
    static const MTICKET_NOTIFICATION *GetNotificationInterface(MTICKET *c);

    // The listener-table forms of the same functions (the context is the container).
    static bool NSetParameter(void *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value, int index);
    static bool NSetMultiParameter(void *c, int type, int id, SETMULTIPAR *batch);
    static bool NOperation(void *c, int type, int id, TICKET_OP op, void *argument);
    static bool NLock(void *c, int type, int id, int lockId, int *owner, bool lock);

private:
    std::string m_folder;
    std::vector<std::string> m_typeNames;
    bool m_persistent[TICKET_TYPE_COUNT];
    MTICKET_ACCESS m_access;
    MTICKET_NOTIFICATION m_notification;
    std::atomic<bool> m_folderVariablesPending{false};
};

// Shared by the local and the client container: the wildcard walks, the
// merge and the parameter forwarding that do not depend on the form.
namespace MTicketCommon {
bool ForTicket(MTICKET *c, int type, int id, bool (*fn)(const STICKET_ACCESS *, void *), void *ctx);
bool Merge(MTICKET *c, int type, int id, const STICKET_ACCESS *source, const char *const *keys, bool clear);
bool WalkTickets(MTICKET *c, MTICKET::TICKET_CALLBACK cb, void *ctx, int type);
// Calls each ticket's Operation with op and argument over one type or all
// types (type -3); a refusal ends that type's walk and makes the answer false.
bool OperationOverTickets(MTICKET *c, int type, TICKET_OP op, void *argument, bool locked);
} // namespace MTicketCommon
