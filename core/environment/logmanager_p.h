#pragma once
// Requests from the log manager to the log database thread: one class per
// operation and the completion token on which a requester waits.
// Library-internal.
#include "core/environment/logmanager.h"
#include "core/environment/logrecord.h"
#include "core/environment/sqlbatchthread_p.h"
#include "core/flow/logwaitrecord.h"
#include <QDateTime>
#include <QList>
#include <QString>

// The completion token DVCoreCond::Condition is the log wait record.

namespace DVCore {

// The request kinds; 1004 and 1009 are not used.
enum LogEventType {
    JobStateEventType = 1001,
    FolderStatEventType = 1002,
    LogJobEventType = 1003,
    DeleteLogEventType = 1005,
    DeleteStatEventType = 1006,
    SetDatabaseEventType = 1007,
    CloseDatabaseEventType = 1008,
    StopLogEventType = 1010,
    SetLogMessagingEventType = 1011,
    GetLogRecordsEventType = 1012,
    ExportToXMLEventType = 1013,
};

// Base of every request: the kind and the token the requester waits on
// (null for a message, which nobody waits for). Opening, closing, the
// messaging mode (a pragma SQLite refuses inside a transaction) and the
// daily export (files and long reads) run alone; the others are batched.
class LogRequest : public SqlBatchRequest
{
public:
    LogRequest(LogEventType type, DVCoreCond::Condition *token)
        : SqlBatchRequest(type, modeOf(type)), m_pCondition(token)
    {
    }
    void finished() override
    {
        if (m_pCondition)
            m_pCondition->markAnswered();
    }
    bool isAwaited() const override { return m_pCondition != nullptr; }
    DVCoreCond::Condition *const m_pCondition; // not owned

private:
    static Mode modeOf(LogEventType type)
    {
        switch (type) {
        case SetDatabaseEventType:
        case CloseDatabaseEventType:
        case DeleteLogEventType: // a big delete gives its space back, outside a transaction
        case SetLogMessagingEventType:
        case ExportToXMLEventType:
            return Mode::Alone;
        default:
            return Mode::Batched;
        }
    }
};

class JobStateRequest : public LogRequest
{
public:
    JobStateRequest(const QString &state, const QDateTime &since, DVCoreCond::Condition *token)
        : LogRequest(JobStateEventType, token), m_State(state), m_Since(since)
    {
    }
    const QString m_State;
    const QDateTime m_Since;
};

class FolderStatRequest : public LogRequest
{
public:
    FolderStatRequest(const QString &folder, const QDateTime &since, DVCoreCond::Condition *token)
        : LogRequest(FolderStatEventType, token), m_Folder(folder), m_Since(since)
    {
    }
    const QString m_Folder;
    const QDateTime m_Since;
};

// One message to store; nobody waits for it. Its texts are copies of
// their own (see ownCopy).
class LogJobRequest : public LogRequest
{
public:
    LogJobRequest(const QDateTime &time, const LogMessage &message)
        : LogRequest(LogJobEventType, nullptr), m_Time(time), m_Message(ownCopies(message))
    {
    }
    const QDateTime m_Time;
    const LogMessage m_Message;

private:
    static LogMessage ownCopies(const LogMessage &message)
    {
        LogMessage copy;
        copy.severity = message.severity;
        copy.module = ownCopy(message.module);
        copy.operation = ownCopy(message.operation);
        copy.argument = ownCopy(message.argument);
        copy.ticket = ownCopy(message.ticket);
        copy.flow = ownCopy(message.flow);
        copy.element = ownCopy(message.element);
        copy.user = ownCopy(message.user);
        copy.folder = ownCopy(message.folder);
        copy.outfolder = ownCopy(message.outfolder);
        copy.file = ownCopy(message.file);
        copy.outfile = ownCopy(message.outfile);
        return copy;
    }
};

class DeleteLogRequest : public LogRequest
{
public:
    DeleteLogRequest(int seconds, DVCoreCond::Condition *token)
        : LogRequest(DeleteLogEventType, token), m_Seconds(seconds)
    {
    }
    const int m_Seconds;
};

class SetDatabaseRequest : public LogRequest
{
public:
    SetDatabaseRequest(const QString &path, DVCoreCond::Condition *token)
        : LogRequest(SetDatabaseEventType, token), m_Path(path)
    {
    }
    const QString m_Path;
};

class SetLogMessagingRequest : public LogRequest
{
public:
    SetLogMessagingRequest(LogMessaging mode, DVCoreCond::Condition *token)
        : LogRequest(SetLogMessagingEventType, token), m_Mode(mode)
    {
    }
    const LogMessaging m_Mode;
};

class GetLogRecordsRequest : public LogRequest
{
public:
    GetLogRecordsRequest(const QString &after, const RecFlags &flags, int limit,
                         DVCoreCond::Condition *token)
        : LogRequest(GetLogRecordsEventType, token), m_After(after), m_Flags(flags), m_Limit(limit)
    {
    }
    const QString m_After; // database time form
    const RecFlags m_Flags;
    const int m_Limit; // 0: every record
};

class ExportToXMLRequest : public LogRequest
{
public:
    ExportToXMLRequest(const QString &firstDay, const QString &serverName, const QString &folder,
                       DVCoreCond::Condition *token)
        : LogRequest(ExportToXMLEventType, token)
        , m_FirstDay(firstDay)
        , m_ServerName(serverName)
        , m_Folder(folder)
    {
    }
    const QString m_FirstDay; // "yyyy-MM-dd"
    const QString m_ServerName;
    const QString m_Folder;
};

} // namespace DVCore
