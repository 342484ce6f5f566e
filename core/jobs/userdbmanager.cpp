/*
 * Answers questions about users, their passwords and their rights from one database file, through
 * a front class and a database thread that reads the rows. The front puts a question into an event
 * that points to a condition on its own stack, hands both to the service and copies the result out
 * after request() returns. User existence and point rights are asked of a separate name lookup
 * first, with the service as the fallback. Password hashes are checked on the asking thread, and
 * successful network logins are remembered. A change or closing of the file empties that memory
 * and closes the lookup before it reaches the service.
 */
#include "core/jobs/userdbmanager.h"
#include "core/environment/logging.h"
#include "core/jobs/logincache.h"
#include "core/jobs/passwordhash.h"
#include "core/jobs/userdbmanager_p.h"
#include "core/jobs/usernamelookup_p.h"
#include <QDir>
#include <QFileInfo>

namespace DVCore {

namespace {

// The stored form of a random password nobody knows, with the default
// iteration count: what a refused network login is hashed against when
// there is no record of its own to hash against.
const char kUnknownUserHash[] =
    "pbkdf2-sha256$310000$R0envfow/IOmEoPkrSXusQ==$hB3fzo5bfysa6QekAyJZxkBP2I571eikeqhYgjaVglo=";

// Used twice, by the service as its file name and by setDatabaseFiles() to build the lookup's
// path, so both read the same file.
const QLatin1String kFileName("UserDatabase.db3");

// Created in this order when missing.
const QList<DBServiceTable> kTables = {
    {"users",
     "create table users (id integer primary key autoincrement, name text not null unique, "
     "fullname text, email text, usersgroup integer not null, password text)"},
    {"groups",
     "create table groups (id integer primary key autoincrement, name text not null unique, "
     "allgroups integer, allsubmitpoints integer, allcheckpoints integer)"},
    {"cansee", "create table cansee (parent integer not null, child integer not null)"},
    {"points",
     "create table points (id integer primary key autoincrement, flowid text not null, "
     "elementid text not null, type text not null, pointexists integer)"},
    {"permissions", "create table permissions (usersgroup integer not null, point integer not null)"},
};

// Fallback of the two front methods for points when the name lookup gives no answer. The result of
// request() is not examined: after a failed request the outputs get whatever the condition holds,
// so both are overwritten in either case.
void selectPoints(DBService *service, UserDBEventType type, const QString &userName,
                  const QString &flowId, bool &all, QStringList &elementIds)
{
    UserDBCondition condition;
    service->request(std::make_unique<UserPointsEvent>(type, userName, flowId, &condition), condition);
    all = condition.resultFlag;
    elementIds = condition.resultList;
}

} // namespace

// ---------------------------------------------------------------- thread

UserDBManagerThread::UserDBManagerThread()
    : DBServiceThread(QLatin1String("UserDBConnection"), QLatin1String("UserDBManagerThread"),
                      kTables)
{
}

// The kind alone decides the cast, so an event must be built with the class its case expects:
// UserPointsEvent for the two kinds of points, CheckUserPasswordEvent for a password,
// UserRequestEvent for the rest. "Not found" is never told by the return value, which is true in
// every branch; it shows in the condition.
bool UserDBManagerThread::runRequest(DBServiceRequest &event, bool)
{
    const int type = event.kind;
    switch (type) {
    case SelectUserSumbitPointsEventType:
    case SelectUserCheckpointsEventType: {
        auto *request = static_cast<UserPointsEvent *>(&event);
        selectUserPoints(request->userName, request->flowId,
                         type == SelectUserCheckpointsEventType ? PointCheckpoint
                                                                : PointSubmitPoint,
                         request->condition->resultFlag, request->condition->resultList);
        return true;
    }
    case SelectUserJobUsersEventType: {
        auto *request = static_cast<UserRequestEvent *>(&event);
        selectUserJobUsers(request->userName, request->condition->resultFlag,
                           request->condition->resultList);
        return true;
    }
    case CheckUserPasswordEventType: {
        auto *request = static_cast<CheckUserPasswordEvent *>(&event);
        request->condition->resultFlag =
            checkUserPassword(request->userName, request->password, request->channel);
        return true;
    }
    case SelectUserEmailsEventType: {
        auto *request = static_cast<UserRequestEvent *>(&event);
        getUserEmail(request->userName, request->condition->resultList);
        return true;
    }
    case SelectUserFullNameEventType: {
        auto *request = static_cast<UserRequestEvent *>(&event);
        getUserFullName(request->userName, request->condition->resultList);
        return true;
    }
    case CheckUserExistsEventType: {
        auto *request = static_cast<UserRequestEvent *>(&event);
        request->condition->resultFlag = existsUser(request->userName);
        return true;
    }
    case SelectLoginRecordEventType: {
        auto *request = static_cast<UserRequestEvent *>(&event);
        getLoginRecord(request->userName, request->condition->resultFlag,
                       request->condition->resultList);
        return true;
    }
    // An unknown kind counts as handled, and its condition stays untouched.
    default:
        return true;
    }
}

// The reader has a connection of its own, which is closed before the base class releases its
// connections. With the pointer back at null a second call skips this part, and findUser() answers
// "no such user" until a file is opened again.
void UserDBManagerThread::releaseConnections()
{
    if (m_pReader) {
        m_pReader->closeDatabase();
        delete m_pReader;
        m_pReader = nullptr;
    }
    DBServiceThread::releaseConnections();
}

// Opens a second connection to the file for the row reader. On failure m_pReader goes back to
// null, which the find methods rely on. The outcome of creating the first administrator does not
// change the result.
bool UserDBManagerThread::fileOpened(const QString &file, bool tablesMade)
{
    m_pReader = new ClientUserDBManager;
    if (!m_pReader->openDatabase(file)) {
        delete m_pReader;
        m_pReader = nullptr;
        return false;
    }
    if (tablesMade)
        createFirstAdministrator();
    return true;
}

// Gives freshly made tables a group with all rights and one user in it, so that somebody can
// administer the database.
void UserDBManagerThread::createFirstAdministrator()
{
    MiraboGroup *group = m_pReader->createGroup(QStringLiteral("Admin"));
    if (!group) {
        // No new group could be made, for instance because the unique name is taken, so the first
        // existing group is used; with no group at all nothing is created.
        QList<MiraboGroup *> groups = m_pReader->getGroups();
        if (groups.isEmpty())
            return;
        // takeFirst() removes the record from the list, so qDeleteAll() frees the others and
        // leaves this one usable.
        group = groups.takeFirst();
        qDeleteAll(groups);
    }
    // A new group has these flags already; the calls matter for an existing group taken over
    // above.
    group->setAllGroups(true);
    group->setAllSubmitPoints(true);
    group->setAllCheckpoints(true);
    MiraboUser *user = m_pReader->createUser(QStringLiteral("Administrator"), group);
    if (user)
        user->setUserFullName(QStringLiteral("Administrator"));
    delete user;
    delete group;
}

// Each call makes a new record that the caller must delete. Null stands for an unknown name as
// well as for a closed database.
MiraboUser *UserDBManagerThread::findUser(const QString &userName) const
{
    return m_pReader ? m_pReader->getUser(userName) : nullptr;
}

// Null when the user is unknown or when the user's group row does not exist; callers cannot tell
// the two apart. The group is a record of its own, so the user can be deleted before it is
// returned.
MiraboGroup *UserDBManagerThread::findUserGroup(const QString &userName) const
{
    MiraboUser *user = findUser(userName);
    if (!user)
        return nullptr;
    MiraboGroup *group = user->getGroup();
    delete user;
    return group;
}

bool UserDBManagerThread::existsUser(const QString &userName)
{
    MiraboUser *user = findUser(userName);
    delete user;
    return user != nullptr;
}

// Compares on the database thread and handles the three stored forms: empty, clear text and hash.
// With an empty stored password, a local check with "" succeeds, a local check with "x" fails, and
// a network check fails whatever was typed.
bool UserDBManagerThread::checkUserPassword(const QString &userName, const QString &password,
                                            LoginChannel channel)
{
    MiraboUser *user = findUser(userName);
    if (!user)
        return false;
    const QString stored = user->getPassword();
    bool match = false;
    if (stored.isEmpty()) {
        // An account without a password is open only to local checks.
        if (channel == LoginChannel::Network)
            log_debug(QStringLiteral("Network login refused for an account without a password: ")
                          + userName,
                      QStringLiteral("UserDBManagerThread::checkUserPassword"));
        else
            match = password.isEmpty();
    } else {
        // verify() reports here whether the stored text was in clear. Only a match proves that the
        // typed password is the stored one, so only then is its hash written back. A failed write
        // leaves the login successful, and the old text is replaced at a later one. The record
        // must still exist for the write.
        bool storedInClear = false;
        match = PasswordHash::verify(password, stored, &storedInClear);
        if (match && storedInClear)
            user->setUserPassword(password); // a failure is logged by the editor
    }
    delete user;
    return match;
}

// The order of the list is a contract with checkPassword(), which reads it by position and refuses
// any size but 3: stored password, user id, group id, for example {hash, "7", "2"}. An unknown
// user leaves the list as it was.
void UserDBManagerThread::getLoginRecord(const QString &userName, bool &found, QStringList &list)
{
    MiraboUser *user = findUser(userName);
    found = user != nullptr;
    if (user)
        list = QStringList{user->getPassword(), QString::number(user->getId()),
                           QString::number(user->getGroupId())};
    delete user;
}

// An unknown user adds nothing, while a known user without a full name adds one empty text.
void UserDBManagerThread::getUserFullName(const QString &userName, QStringList &list)
{
    if (MiraboUser *user = findUser(userName)) {
        list.append(user->getFullName());
        delete user;
    }
}

void UserDBManagerThread::getUserEmail(const QString &userName, QStringList &list)
{
    if (MiraboUser *user = findUser(userName)) {
        list.append(user->getEmail());
        delete user;
    }
}

// Without a group both outputs stay as the caller set them. With the all-groups flag only allUsers
// is set and the list is not filled, so callers must look at the flag first. This method does not
// add the user's own group; its members appear only if that group is among the visible ones.
void UserDBManagerThread::selectUserJobUsers(const QString &userName, bool &allUsers,
                                             QStringList &list)
{
    MiraboGroup *group = findUserGroup(userName);
    if (!group)
        return;
    allUsers = false;
    if (group->getAllGroups() != 0) {
        allUsers = true;
        delete group;
        return;
    }
    const QList<MiraboGroup *> visible = group->getPermissionGroups();
    delete group;
    if (!visible.isEmpty()) {
        // Each user's group name, read once; no group leaves it unmatched.
        const QList<MiraboUser *> users = m_pReader->getUsers();
        // Runs parallel to users: entry i belongs to user i. The bool keeps a user without a group
        // from matching a visible group whose name is empty.
        QList<QPair<QString, bool>> groupNames;
        for (MiraboUser *candidate : users) {
            MiraboGroup *candidateGroup = candidate->getGroup();
            groupNames.append({candidateGroup ? candidateGroup->getName() : QString(),
                               candidateGroup != nullptr});
            delete candidateGroup;
        }
        // The result is ordered by visible group, then by user row. If groups A and B are visible
        // and the users are u1 in B, u2 in C and u3 in A, the list becomes u3, u1.
        for (MiraboGroup *seen : visible) {
            for (int i = 0; i < users.size(); ++i) {
                if (groupNames.at(i).second && groupNames.at(i).first == seen->getName())
                    list.append(users.at(i)->getName());
            }
        }
        qDeleteAll(users);
    }
    qDeleteAll(visible);
}

// A non-zero flag for the asked type ends the search with all set and the list not filled.
// Otherwise single rights are filtered by type and flow: with submit points f1/a and f2/c and
// checkpoint f1/b, asking for the submit points of f1 gives just a.
void UserDBManagerThread::selectUserPoints(const QString &userName, const QString &flowId,
                                           PointType type, bool &all, QStringList &list)
{
    MiraboGroup *group = findUserGroup(userName);
    if (!group)
        return;
    all = false;
    const int flag =
        type == PointCheckpoint ? group->getAllCheckpoints() : group->getAllSubmitPoints();
    if (flag != 0) {
        all = true;
        delete group;
        return;
    }
    const QList<MiraboPoint *> points = group->getPermissionPoints();
    delete group;
    for (MiraboPoint *point : points) {
        if (point->getType() == type && point->getFlowId() == flowId)
            list.append(point->getElementId());
    }
    qDeleteAll(points);
}

// ----------------------------------------------------------------- front

namespace {
using UserDBInstance = DBServiceInstance<UserDBManager>;
} // namespace

UserDBManager *UserDBManager::instance()
{
    return UserDBInstance::get();
}

void UserDBManager::finalize()
{
    UserDBInstance::finalize();
}

UserDBManager::UserDBManager()
    : m_pService(new DBService(new UserDBManagerThread, kFileName, DBService::Requests::Always))
    , m_pLogins(new LoginCache)
    , m_pNames(new UserNameLookup)
{
}

// The lookup goes before the service, the same order in which the two are closed elsewhere.
UserDBManager::~UserDBManager()
{
    delete m_pNames;
    delete m_pService;
    delete m_pLogins;
}

// A result of 1 means that no database is in use; it is also the answer when there is no live
// front. Any other result stands even if the lookup fails to open, since the questions it would
// answer then go to the service.
int UserDBManager::setDatabaseFiles(const QString &folder)
{
    const UserDBInstance::Live front;
    if (!front)
        return 1;
    front->m_pLogins->forgetAll();
    int result = 1;
    bool namesOpen = false;
    {
        // Held over the closing and opening of both readers, so that a concurrent closeDatabase()
        // or second call cannot leave the lookup and the service on different files.
        QMutexLocker files(&front->m_FilesMutex);
        front->m_pNames->close();
        result = front->m_pService->setDatabaseFiles(folder);
        // Opened after the service, which holds the table definitions and so comes first on a new
        // file.
        namesOpen = result != 1
            && front->m_pNames->open(QFileInfo(QDir(folder), kFileName).absoluteFilePath());
    }
    if (result != 1 && !namesOpen)
        log_debug(QStringLiteral("User names are looked up through the database thread"),
                  QStringLiteral("UserDBManager::setDatabaseFiles"));
    return result;
}

// Follows the order of setDatabaseFiles() under the same mutex: logins forgotten, lookup closed,
// then the service.
void UserDBManager::closeDatabase()
{
    const UserDBInstance::Live front;
    if (front) {
        front->m_pLogins->forgetAll();
        QMutexLocker files(&front->m_FilesMutex);
        front->m_pNames->close();
        front->m_pService->closeDatabase();
    }
}

void UserDBManager::setRememberedLoginLifetime(int ms)
{
    const UserDBInstance::Live front;
    if (front)
        front->m_pLogins->setLifetime(ms);
}

// False also covers a missing front and a failed request, so it does not prove that a name is
// free.
bool UserDBManager::existsUser(const QString &userName)
{
    const UserDBInstance::Live front;
    if (!front)
        return false;
    switch (front->m_pNames->exists(userName)) {
    case UserNameLookup::Answer::Exists:
        return true;
    case UserNameLookup::Answer::Missing:
        return false;
    case UserNameLookup::Answer::Unknown:
        break; // closed, or the read failed: the database thread answers
    }
    UserDBCondition condition;
    return front
        && front->m_pService->request(std::make_unique<UserRequestEvent>(CheckUserExistsEventType, userName, &condition),
                               condition)
        && condition.resultFlag;
}

bool UserDBManager::checkUserPassword(const QString &userName, const QString &password,
                                      LoginChannel channel)
{
    const UserDBInstance::Live front;
    return front && front->checkPassword(userName, password, channel);
}

// Reads the login record on every call, even for a remembered login, so a removed user is refused
// at once. After that the stored form and the channel decide: text that is not a hash goes to the
// database thread, a local check is hashed here each time, and only network logins use the cache.
bool UserDBManager::checkPassword(const QString &userName, const QString &password,
                                  LoginChannel channel)
{
    // A network login that is refused without a hash of its own costs a
    // hash all the same, so that an unknown user name (or an account
    // without password) is refused in the time a wrong password takes and
    // no name can be told from the time of its refusal.
    const auto refusedAtHashCost = [&password, channel] {
        if (channel == LoginChannel::Network)
            PasswordHash::verify(password, QString::fromLatin1(kUnknownUserHash));
        return false;
    };
    // Taken before the record is read: a check that overlaps a closing or a
    // new file is not remembered.
    const quint64 generation = m_pLogins->generation();
    UserDBCondition record;
    if (!m_pService->request(std::make_unique<UserRequestEvent>(SelectLoginRecordEventType, userName, &record),
                             record)
        || !record.resultFlag || record.resultList.size() != 3)
        return refusedAtHashCost();
    const QString stored = record.resultList.at(0);
    if (!PasswordHash::isHashed(stored)) {
        // No password, or one in clear from an older file: the database
        // thread compares it and stores the hash in its place.
        UserDBCondition condition;
        // A failed request and a mismatch both fall through to refusedAtHashCost(), which always
        // yields false, so the second operand can never turn a refusal into a success.
        return (m_pService->request(std::make_unique<CheckUserPasswordEvent>(userName, password, channel, &condition),
                                    condition)
                && condition.resultFlag)
            || refusedAtHashCost();
    }
    // The hash is checked on the asking thread, so that one slow check holds
    // up no other request to the database.
    if (channel != LoginChannel::Network)
        return PasswordHash::verify(password, stored);
    // An empty password is refused for network logins before the cache is consulted, even where a
    // hash is stored.
    if (password.isEmpty())
        return refusedAtHashCost();
    // Built from the row just read, not from the name alone: {hash, "7", "2"} becomes id 7 and
    // group 2 together with the stored hash.
    const LoginRecord login{userName, record.resultList.at(1).toInt(),
                            record.resultList.at(2).toInt(), stored};
    const QByteArray key = m_pLogins->key(login, password);
    if (m_pLogins->contains(key))
        return true;
    if (!PasswordHash::verify(password, stored))
        return false;
    // Only successes get here, so a wrong password costs a full hash each time. The generation
    // passed is the one taken before the record was read, not the current one.
    m_pLogins->remember(key, generation);
    return true;
}

// Cleared first, so the name comes back empty for an unknown user, a failed request or a missing
// front.
void UserDBManager::getUserFullName(const QString &userName, QString &fullName)
{
    fullName.clear();
    const UserDBInstance::Live front;
    if (!front)
        return;
    UserDBCondition condition;
    if (front->m_pService->request(std::make_unique<UserRequestEvent>(SelectUserFullNameEventType, userName, &condition),
                            condition)
        && !condition.resultList.isEmpty())
        fullName = condition.resultList.first();
}

// The caller's list is replaced in every case, never appended to. A known user without an address
// yields one empty entry, so a non-empty list does not mean that there is an address.
void UserDBManager::getUserEmail(const QString &userName, QStringList &emails)
{
    const UserDBInstance::Live front;
    UserDBCondition condition;
    if (front)
        front->m_pService->request(std::make_unique<UserRequestEvent>(SelectUserEmailsEventType, userName, &condition),
                            condition);
    emails = condition.resultList;
}

// Both outputs are assigned even without a front or after a failed request; they then carry the
// condition's untouched values.
void UserDBManager::selectUserJobUsers(const QString &userName, bool &allUsers,
                                       QStringList &userNames)
{
    const UserDBInstance::Live front;
    UserDBCondition condition;
    if (front)
        front->m_pService->request(std::make_unique<UserRequestEvent>(SelectUserJobUsersEventType, userName, &condition),
                            condition);
    allUsers = condition.resultFlag;
    userNames = condition.resultList;
}

void UserDBManager::selectUserCheckpoints(const QString &userName, const QString &flowId,
                                          bool &allCheckpoints, QStringList &elementIds)
{
    const UserDBInstance::Live front;
    if (!front) {
        allCheckpoints = false;
        elementIds.clear();
        return;
    }
    // The argument true asks for checkpoints. When points() returns false, selectPoints()
    // overwrites both outputs, so nothing left by the lookup remains.
    if (!front->m_pNames->points(userName, flowId, true, allCheckpoints, elementIds))
        selectPoints(front->m_pService, SelectUserCheckpointsEventType, userName, flowId,
                     allCheckpoints, elementIds);
}

void UserDBManager::selectUserSubmitPoints(const QString &userName, const QString &flowId,
                                           bool &allSubmitPoints, QStringList &elementIds)
{
    const UserDBInstance::Live front;
    if (!front) {
        allSubmitPoints = false;
        elementIds.clear();
        return;
    }
    // Same path as for checkpoints, with false asking for submit points; this argument and the
    // event type must name the same kind, or the two sources would answer differently.
    if (!front->m_pNames->points(userName, flowId, false, allSubmitPoints, elementIds))
        selectPoints(front->m_pService, SelectUserSumbitPointsEventType, userName, flowId,
                     allSubmitPoints, elementIds);
}

} // namespace DVCore
