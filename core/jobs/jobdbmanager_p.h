#pragma once
#include "core/jobs/jobdbmanager.h"
#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

namespace DVCore {

// The answer slot of one request: made by the asking thread on its stack,
// filled by the database thread; `answered` is set last, under `mutex`.
class JobDBCondition
{
public:
    QWaitCondition waitCondition;
    QMutex mutex;
    bool answered = false; // guarded by mutex
    int resultCode = 1;
    QList<JobDBInfo> resultList;

    // Database thread: publishes the answer and wakes the asker.
    void setAnswered();
    // Asking thread: true once answered; false when `thread` ended without
    // answering.
    bool waitForAnswer(const QThread *thread);
};

// Request events; the numbers are private to this front's listener (1004 is
// not used).
enum JobDBEventType {
    SetJobDBEventType = 1001,
    CloseJobDBEventType = 1002,
    AddJobDBEventType = 1003,
    RemoveJobsDBEventType = 1005,
    GetJobsDBEventType = 1006,
    GetUserJobsDBEventType = 1007,
    CleanupJobsDBEventType = 1008,
};

class SetJobDBEvent : public QEvent
{
public:
    SetJobDBEvent(const QString &path, JobDBCondition *condition)
        : QEvent(QEvent::Type(SetJobDBEventType)), path(path), condition(condition) {}
    const QString path;
    JobDBCondition *const condition; // not owned
};

class CloseJobDBEvent : public QEvent
{
public:
    explicit CloseJobDBEvent(JobDBCondition *condition)
        : QEvent(QEvent::Type(CloseJobDBEventType)), condition(condition) {}
    JobDBCondition *const condition;
};

class AddJobDBEvent : public QEvent
{
public:
    AddJobDBEvent(const QString &jobId, const QString &userName, JobDBCondition *condition)
        : QEvent(QEvent::Type(AddJobDBEventType))
        , jobId(jobId), userName(userName), condition(condition) {}
    const QString jobId;
    const QString userName;
    JobDBCondition *const condition;
};

class RemoveJobsDBEvent : public QEvent
{
public:
    RemoveJobsDBEvent(const QStringList &jobIds, JobDBCondition *condition)
        : QEvent(QEvent::Type(RemoveJobsDBEventType)), jobIds(jobIds), condition(condition) {}
    const QStringList jobIds;
    JobDBCondition *const condition;
};

class GetJobsDBEvent : public QEvent
{
public:
    explicit GetJobsDBEvent(JobDBCondition *condition)
        : QEvent(QEvent::Type(GetJobsDBEventType)), condition(condition) {}
    JobDBCondition *const condition;
};

class GetUserJobsDBEvent : public QEvent
{
public:
    GetUserJobsDBEvent(const QStringList &userNames, JobDBCondition *condition)
        : QEvent(QEvent::Type(GetUserJobsDBEventType)), userNames(userNames), condition(condition) {}
    const QStringList userNames;
    JobDBCondition *const condition;
};

class CleanupJobsDBEvent : public QEvent
{
public:
    explicit CleanupJobsDBEvent(JobDBCondition *condition)
        : QEvent(QEvent::Type(CleanupJobsDBEventType)), condition(condition) {}
    JobDBCondition *const condition;
};

// Receives the request events in the database thread and runs them there.
class JobDBManagerListener : public QObject
{
public:
    explicit JobDBManagerListener(JobDBManagerThread *thread) : m_pThread(thread) {}
    bool event(QEvent *event) override;

private:
    JobDBManagerThread *const m_pThread; // not owned
};

// The database thread: the only user of the connection "JobDBConnection".
// Its operations are called by the listener only, in this thread.
class JobDBManagerThread : public QThread
{
public:
    JobDBManagerThread() = default;
    ~JobDBManagerThread() override;

    // Asking thread: returns once run() has registered its connection.
    void waitUntilReady();
    JobDBManagerListener *listener() const; // valid once ready

    int setDatabaseFiles(const QString &path);
    void closeDatabase();
    void addJob(const QString &jobId, const QString &userName);
    void removeJobs(const QStringList &jobIds);
    void getJobs(QList<JobDBInfo> &list);
    void getUserJobs(const QStringList &userNames, QList<JobDBInfo> &list);
    void cleanupJobs();

protected:
    void run() override;

private:
    int openFile(const QString &path);
    void releaseConnection();

    mutable QMutex m_ReadyMutex; // guards m_Ready and m_pListener
    QWaitCondition m_ReadyCondition;
    int m_Ready = 0;
    JobDBManagerListener *m_pListener = nullptr; // on run()'s stack
};

} // namespace DVCore
