#pragma once
#include "core/jobs/dbservice_p.h"
#include "core/jobs/userdatabase.h"
#include "core/jobs/userdbmanager.h"
#include <QStringList>

namespace DVCore {

using UserDBCondition = AnswerSlot<QStringList>;
using UserDBRequest = DBRequest<UserDBCondition>;

// The requests of this service, after the opening (1001) and closing (1002)
// that every database thread answers; the numbers are private to it. Each
// runs alone: the reader works on a connection of its own.
enum UserDBEventType {
    SelectUserSumbitPointsEventType = 1003,
    SelectUserCheckpointsEventType = 1004,
    SelectUserJobUsersEventType = 1005,
    CheckUserPasswordEventType = 1006,
    SelectUserEmailsEventType = 1007,
    SelectUserFullNameEventType = 1008,
    CheckUserExistsEventType = 1009,
    SelectLoginRecordEventType = 1010,
};

// A request about one user.
class UserRequestEvent : public UserDBRequest
{
public:
    UserRequestEvent(UserDBEventType type, const QString &userName, UserDBCondition *condition)
        : UserDBRequest(type, Mode::Alone, condition), userName(userName) {}
    const QString userName;
};

// A request about the checkpoints or submit points of one user in one flow.
class UserPointsEvent : public UserRequestEvent
{
public:
    UserPointsEvent(UserDBEventType type, const QString &userName, const QString &flowId,
                    UserDBCondition *condition)
        : UserRequestEvent(type, userName, condition), flowId(flowId) {}
    const QString flowId;
};

class CheckUserPasswordEvent : public UserRequestEvent
{
public:
    CheckUserPasswordEvent(const QString &userName, const QString &password,
                           LoginChannel channel, UserDBCondition *condition)
        : UserRequestEvent(CheckUserPasswordEventType, userName, condition)
        , password(password), channel(channel) {}
    const QString password;
    const LoginChannel channel;
};

// The database thread: the only user of the connection "UserDBConnection"
// and of the reader's connection. Its operations run in this thread only.
class UserDBManagerThread : public DBServiceThread
{
public:
    UserDBManagerThread();

protected:
    bool runRequest(DBServiceRequest &request, bool inBatch) override;
    // Opens the reader, and gives a file that got its tables now the group
    // "Admin" and its user "Administrator".
    bool fileOpened(const QString &file, bool tablesMade) override;
    void releaseConnections() override;

private:
    // A new record of the user of exactly this name, or null.
    MiraboUser *findUser(const QString &userName) const;
    // A new record of that user's group; null for an unknown user or group.
    MiraboGroup *findUserGroup(const QString &userName) const;
    bool existsUser(const QString &userName);
    bool checkUserPassword(const QString &userName, const QString &password,
                           LoginChannel channel);
    // found: the user exists; list: its stored password, id and group id.
    void getLoginRecord(const QString &userName, bool &found, QStringList &list);
    void getUserFullName(const QString &userName, QStringList &list);
    void getUserEmail(const QString &userName, QStringList &list);
    void selectUserJobUsers(const QString &userName, bool &allUsers, QStringList &list);
    void selectUserPoints(const QString &userName, const QString &flowId, PointType type,
                          bool &all, QStringList &list);
    void createFirstAdministrator();

    ClientUserDBManager *m_pReader = nullptr; // owned; database thread only
};

} // namespace DVCore
