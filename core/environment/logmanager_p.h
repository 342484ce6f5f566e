#pragma once
// Requests from the log manager to the log database thread: one event type
// per operation and the completion token on which the requester waits.
// Library-internal.
#include "core/environment/logmanager.h"
#include "core/environment/logrecord.h"
#include "core/flow/logwaitrecord.h"
#include <QDateTime>
#include <QEvent>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <atomic>

// The completion token DVCoreCond::Condition is the log wait record.


namespace DVCore {

// The event types; 1004 and 1009 are not used.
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

// Base of every request: the type and the token the requester waits on.
class LogRequestEvent : public QEvent
{
public:
    LogRequestEvent(LogEventType type, DVCoreCond::Condition *token)
        : QEvent(QEvent::Type(type))
        , m_pCondition(token)
    {
    }
    DVCoreCond::Condition *m_pCondition;
};

class JobStateEvent : public LogRequestEvent
{
public:
    JobStateEvent(const QString &state, const QDateTime &since, DVCoreCond::Condition *token)
        : LogRequestEvent(JobStateEventType, token), m_State(state), m_Since(since)
    {
    }
    QString m_State;
    QDateTime m_Since;
};

class FolderStatEvent : public LogRequestEvent
{
public:
    FolderStatEvent(const QString &folder, const QDateTime &since, DVCoreCond::Condition *token)
        : LogRequestEvent(FolderStatEventType, token), m_Folder(folder), m_Since(since)
    {
    }
    QString m_Folder;
    QDateTime m_Since;
};

class LogJobEvent : public LogRequestEvent
{
public:
    LogJobEvent(const QDateTime &time, const LogMessage &message, DVCoreCond::Condition *token)
        : LogRequestEvent(LogJobEventType, token), m_Time(time), m_Message(message)
    {
    }
    QDateTime m_Time;
    LogMessage m_Message;
};

class DeleteLogEvent : public LogRequestEvent
{
public:
    DeleteLogEvent(int seconds, DVCoreCond::Condition *token)
        : LogRequestEvent(DeleteLogEventType, token), m_Seconds(seconds)
    {
    }
    int m_Seconds;
};

class DeleteStatEvent : public LogRequestEvent
{
public:
    explicit DeleteStatEvent(DVCoreCond::Condition *token)
        : LogRequestEvent(DeleteStatEventType, token)
    {
    }
};

class SetDatabaseEvent : public LogRequestEvent
{
public:
    SetDatabaseEvent(const QString &path, DVCoreCond::Condition *token)
        : LogRequestEvent(SetDatabaseEventType, token), m_Path(path)
    {
    }
    QString m_Path;
};

class CloseDatabaseEvent : public LogRequestEvent
{
public:
    explicit CloseDatabaseEvent(DVCoreCond::Condition *token)
        : LogRequestEvent(CloseDatabaseEventType, token)
    {
    }
};

class StopLogEvent : public LogRequestEvent
{
public:
    explicit StopLogEvent(DVCoreCond::Condition *token)
        : LogRequestEvent(StopLogEventType, token)
    {
    }
};

class SetLogMessagingEvent : public LogRequestEvent
{
public:
    SetLogMessagingEvent(LogMessaging mode, DVCoreCond::Condition *token)
        : LogRequestEvent(SetLogMessagingEventType, token), m_Mode(mode)
    {
    }
    LogMessaging m_Mode;
};

class GetLogRecordsEvent : public LogRequestEvent
{
public:
    GetLogRecordsEvent(const QString &after, const RecFlags &flags, DVCoreCond::Condition *token)
        : LogRequestEvent(GetLogRecordsEventType, token), m_After(after), m_Flags(flags)
    {
    }
    QString m_After; // database time form
    RecFlags m_Flags;
};

class ExportToXMLEvent : public LogRequestEvent
{
public:
    ExportToXMLEvent(const QString &firstDay, const QString &serverName, const QString &folder,
                     DVCoreCond::Condition *token)
        : LogRequestEvent(ExportToXMLEventType, token)
        , m_FirstDay(firstDay)
        , m_ServerName(serverName)
        , m_Folder(folder)
    {
    }
    QString m_FirstDay; // "yyyy-MM-dd"
    QString m_ServerName;
    QString m_Folder;
};

} // namespace DVCore
