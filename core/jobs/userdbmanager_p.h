#pragma once
#include "core/jobs/userdatabase.h"
#include "core/jobs/userdbmanager.h"
#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

namespace DVCore {

class UserDBManagerThread;

// The answer slot of one request: made by the asking thread on its stack,
// filled by the database thread. The answer fields are written first and
// `answered` last, under `mutex`, so the asker sees a complete answer.
class UserDBCondition
{
public:
    QWaitCondition waitCondition;
    QMutex mutex;
    bool answered = false; // guarded by mutex
    int resultCode = 1;
    bool resultFlag = false;
    QStringList resultList;

    // Database thread: publishes the answer and wakes the asker.
    void setAnswered();
    // Asking thread: true once answered; false when `thread` ended without
    // answering (its queued request is then discarded with it).
    bool waitForAnswer(const QThread *thread);
};

// Request events; the numbers are private to this front's listener.
enum UserDBEventType {
    SetUserDBEventType = 1001,
    CloseUserDBEventType = 1002,
    SelectUserSumbitPointsEventType = 1003,
    SelectUserCheckpointsEventType = 1004,
    SelectUserJobUsersEventType = 1005,
    CheckUserPasswordEventType = 1006,
    SelectUserEmailsEventType = 1007,
    SelectUserFullNameEventType = 1008,
    CheckUserExistsEventType = 1009,
};

class SetUserDBEvent : public QEvent
{
public:
    SetUserDBEvent(const QString &path, UserDBCondition *condition)
        : QEvent(QEvent::Type(SetUserDBEventType)), path(path), condition(condition) {}
    const QString path;
    UserDBCondition *const condition; // not owned
};

class CloseUserDBEvent : public QEvent
{
public:
    explicit CloseUserDBEvent(UserDBCondition *condition)
        : QEvent(QEvent::Type(CloseUserDBEventType)), condition(condition) {}
    UserDBCondition *const condition;
};

class SelectUserSumbitPointsEvent : public QEvent
{
public:
    SelectUserSumbitPointsEvent(const QString &userName, const QString &flowId,
                                UserDBCondition *condition)
        : QEvent(QEvent::Type(SelectUserSumbitPointsEventType))
        , userName(userName), flowId(flowId), condition(condition) {}
    const QString userName;
    const QString flowId;
    UserDBCondition *const condition;
};

class SelectUserCheckpointsEvent : public QEvent
{
public:
    SelectUserCheckpointsEvent(const QString &userName, const QString &flowId,
                               UserDBCondition *condition)
        : QEvent(QEvent::Type(SelectUserCheckpointsEventType))
        , userName(userName), flowId(flowId), condition(condition) {}
    const QString userName;
    const QString flowId;
    UserDBCondition *const condition;
};

class SelectUserJobUsersEvent : public QEvent
{
public:
    SelectUserJobUsersEvent(const QString &userName, UserDBCondition *condition)
        : QEvent(QEvent::Type(SelectUserJobUsersEventType))
        , userName(userName), condition(condition) {}
    const QString userName;
    UserDBCondition *const condition;
};

class CheckUserPasswordEvent : public QEvent
{
public:
    CheckUserPasswordEvent(const QString &userName, const QString &password,
                           LoginChannel channel, UserDBCondition *condition)
        : QEvent(QEvent::Type(CheckUserPasswordEventType))
        , userName(userName), password(password), channel(channel), condition(condition) {}
    const QString userName;
    const QString password;
    const LoginChannel channel;
    UserDBCondition *const condition;
};

class SelectUserEmailsEvent : public QEvent
{
public:
    SelectUserEmailsEvent(const QString &userName, UserDBCondition *condition)
        : QEvent(QEvent::Type(SelectUserEmailsEventType))
        , userName(userName), condition(condition) {}
    const QString userName;
    UserDBCondition *const condition;
};

class SelectUserFullNameEvent : public QEvent
{
public:
    SelectUserFullNameEvent(const QString &userName, UserDBCondition *condition)
        : QEvent(QEvent::Type(SelectUserFullNameEventType))
        , userName(userName), condition(condition) {}
    const QString userName;
    UserDBCondition *const condition;
};

class CheckUserExistsEvent : public QEvent
{
public:
    CheckUserExistsEvent(const QString &userName, UserDBCondition *condition)
        : QEvent(QEvent::Type(CheckUserExistsEventType))
        , userName(userName), condition(condition) {}
    const QString userName;
    UserDBCondition *const condition;
};

// Receives the request events in the database thread and runs them there.
class UserDBManagerListener : public QObject
{
public:
    explicit UserDBManagerListener(UserDBManagerThread *thread) : m_pThread(thread) {}
    bool event(QEvent *event) override;

private:
    UserDBManagerThread *const m_pThread; // not owned
};

// The database thread: the only user of the connection "UserDBConnection"
// and of the reader's connection. Its operations are called by the
// listener only, in this thread.
class UserDBManagerThread : public QThread
{
public:
    UserDBManagerThread() = default;
    ~UserDBManagerThread() override;

    // Asking thread: returns once run() has registered its connection.
    void waitUntilReady();
    UserDBManagerListener *listener() const; // valid once ready

    int setDatabaseFiles(const QString &path);
    void closeDatabase();
    bool existsUser(const QString &userName);
    bool checkUserPassword(const QString &userName, const QString &password,
                           LoginChannel channel);
    void getUserFullName(const QString &userName, QStringList &list);
    void getUserEmail(const QString &userName, QStringList &list);
    void selectUserJobUsers(const QString &userName, bool &allUsers, QStringList &list);
    void selectUserCheckpoints(const QString &userName, const QString &flowId,
                               bool &allCheckpoints, QStringList &list);
    void selectUserSubmitPoints(const QString &userName, const QString &flowId,
                                bool &allSubmitPoints, QStringList &list);

protected:
    void run() override;

private:
    // A new record of the user of exactly this name, or null.
    MiraboUser *findUser(const QString &userName) const;
    void selectUserPoints(const QString &userName, const QString &flowId, PointType type,
                          bool &all, QStringList &list);
    int openFile(const QString &path);
    void createFirstAdministrator();
    void releaseConnections();

    mutable QMutex m_ReadyMutex;      // guards m_Ready and m_pListener
    QWaitCondition m_ReadyCondition;
    int m_Ready = 0;
    UserDBManagerListener *m_pListener = nullptr; // on run()'s stack
    ClientUserDBManager *m_pReader = nullptr;     // owned; database thread only
};

} // namespace DVCore
