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
    const MTICKET_NOTIFICATION *OwnNotificationTable() const override { return &m_notification; }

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

    static bool SetParameter(MTICKET *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                             int index);
    static bool SetMultiParameter(MTICKET *c, int type, int id, SETMULTIPAR *batch);
    static bool Operation(MTICKET *c, int type, int id, TICKET_OP op, void *argument);
    static bool Lock(MTICKET *c, int type, int id, int lockId, int *owner, bool lock);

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
