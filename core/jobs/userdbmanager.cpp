#include "core/jobs/userdbmanager.h"
#include "core/environment/logging.h"
#include "core/jobs/passwordhash.h"
#include "core/jobs/sqlitefile_p.h"
#include "core/jobs/userdbmanager_p.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace DVCore {

namespace {

const QLatin1String kConnection("UserDBConnection");
const QLatin1String kFileName("UserDatabase.db3");
const QLatin1String kSetupContext("UserDBManagerThread::setDatabaseFiles");

struct TableDefinition
{
    const char *name;
    const char *statement;
};

// Created in this order when missing.
const TableDefinition kTables[] = {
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

// Bounds the wait for an answer when the database thread has ended without
// giving one (the answer itself wakes the asker at once).
constexpr int kThreadCheckMs = 100;

QMutex s_InstanceMutex; // guards UserDBManager::m_pInstance

} // namespace

// ------------------------------------------------------------- condition

void UserDBCondition::setAnswered()
{
    QMutexLocker locker(&mutex);
    answered = true;
    waitCondition.wakeAll();
}

bool UserDBCondition::waitForAnswer(const QThread *thread)
{
    QMutexLocker locker(&mutex);
    while (!answered) {
        if (thread->isFinished())
            return false;
        waitCondition.wait(&mutex, QDeadlineTimer(kThreadCheckMs));
    }
    return true;
}

// -------------------------------------------------------------- listener

bool UserDBManagerListener::event(QEvent *event)
{
    switch (static_cast<int>(event->type())) {
    case SetUserDBEventType: {
        auto *request = static_cast<SetUserDBEvent *>(event);
        request->condition->resultCode = m_pThread->setDatabaseFiles(request->path);
        request->condition->setAnswered();
        return true;
    }
    case CloseUserDBEventType: {
        auto *request = static_cast<CloseUserDBEvent *>(event);
        m_pThread->closeDatabase();
        request->condition->setAnswered();
        return true;
    }
    case SelectUserSumbitPointsEventType: {
        auto *request = static_cast<SelectUserSumbitPointsEvent *>(event);
        m_pThread->selectUserSubmitPoints(request->userName, request->flowId,
                                          request->condition->resultFlag,
                                          request->condition->resultList);
        request->condition->setAnswered();
        return true;
    }
    case SelectUserCheckpointsEventType: {
        auto *request = static_cast<SelectUserCheckpointsEvent *>(event);
        m_pThread->selectUserCheckpoints(request->userName, request->flowId,
                                         request->condition->resultFlag,
                                         request->condition->resultList);
        request->condition->setAnswered();
        return true;
    }
    case SelectUserJobUsersEventType: {
        auto *request = static_cast<SelectUserJobUsersEvent *>(event);
        m_pThread->selectUserJobUsers(request->userName, request->condition->resultFlag,
                                      request->condition->resultList);
        request->condition->setAnswered();
        return true;
    }
    case CheckUserPasswordEventType: {
        auto *request = static_cast<CheckUserPasswordEvent *>(event);
        request->condition->resultFlag =
            m_pThread->checkUserPassword(request->userName, request->password, request->channel);
        request->condition->setAnswered();
        return true;
    }
    case SelectUserEmailsEventType: {
        auto *request = static_cast<SelectUserEmailsEvent *>(event);
        m_pThread->getUserEmail(request->userName, request->condition->resultList);
        request->condition->setAnswered();
        return true;
    }
    case SelectUserFullNameEventType: {
        auto *request = static_cast<SelectUserFullNameEvent *>(event);
        m_pThread->getUserFullName(request->userName, request->condition->resultList);
        request->condition->setAnswered();
        return true;
    }
    case CheckUserExistsEventType: {
        auto *request = static_cast<CheckUserExistsEvent *>(event);
        request->condition->resultFlag = m_pThread->existsUser(request->userName);
        request->condition->setAnswered();
        return true;
    }
    default:
        return QObject::event(event);
    }
}

// ---------------------------------------------------------------- thread

UserDBManagerThread::~UserDBManagerThread() = default;

void UserDBManagerThread::run()
{
    UserDBManagerListener listener(this);
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    {
        QMutexLocker locker(&m_ReadyMutex);
        m_pListener = &listener;
        m_Ready = 1;
        m_ReadyCondition.wakeAll();
    }
    exec();
    // Connections belong to this thread: whoever ended the loop, they are
    // closed here.
    releaseConnections();
    QMutexLocker locker(&m_ReadyMutex);
    m_pListener = nullptr;
}

void UserDBManagerThread::waitUntilReady()
{
    QMutexLocker locker(&m_ReadyMutex);
    while (m_Ready == 0)
        m_ReadyCondition.wait(&m_ReadyMutex);
}

UserDBManagerListener *UserDBManagerThread::listener() const
{
    QMutexLocker locker(&m_ReadyMutex);
    return m_pListener;
}

void UserDBManagerThread::releaseConnections()
{
    if (m_pReader) {
        m_pReader->closeDatabase();
        delete m_pReader;
        m_pReader = nullptr;
    }
    if (QSqlDatabase::contains(kConnection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(kConnection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(kConnection);
    }
}

int UserDBManagerThread::openFile(const QString &file)
{
    const QFileInfo info(file);
    const bool existed = info.exists() || info.isSymLink();
    const bool created = SqliteFile::createOwnerOnly(file);
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    db.setDatabaseName(file);
    if (db.open() && !SqliteFile::isNotADatabase(db))
        return 0;
    const QString error = db.lastError().databaseText();
    db.close();
    if (!existed) {
        if (created)
            QFile::remove(file);
        log_assert(QStringLiteral("Can't open database: ") + error, kSetupContext);
        return 1;
    }
    // An unreadable file is kept beside the new one.
    if (!SqliteFile::setAside(file)) {
        log_assert(QStringLiteral("Can't backup old database file"), kSetupContext);
        return 1;
    }
    SqliteFile::createOwnerOnly(file);
    db.setDatabaseName(file);
    if (!db.open()) {
        log_assert(QStringLiteral("Can't open database: ") + db.lastError().databaseText(),
                   kSetupContext);
        return 1;
    }
    return 2;
}

int UserDBManagerThread::setDatabaseFiles(const QString &path)
{
    if (path.isEmpty())
        return 1;
    releaseConnections();
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);

    const QString file = QFileInfo(path).absoluteFilePath();
    const int code = openFile(file);
    if (code == 1)
        return 1;

    bool tableMade = false;
    {
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        QSqlQuery pragma(db);
        if (!pragma.exec(QStringLiteral("PRAGMA legacy_file_format=ON")))
            log_assert(QStringLiteral("Failed to apply 'PRAGMA legacy_file_format=ON': ")
                           + pragma.lastError().databaseText(),
                       kSetupContext);
        const QStringList tables = db.tables(QSql::Tables);
        for (const TableDefinition &table : kTables) {
            if (tables.contains(QLatin1String(table.name), Qt::CaseSensitive))
                continue;
            QSqlQuery create(db);
            if (!create.exec(QLatin1String(table.statement))) {
                log_assert(QStringLiteral("Failed to create table in database: ")
                               + create.lastError().databaseText(),
                           kSetupContext);
                return 1;
            }
            tableMade = true;
        }
    }

    m_pReader = new ClientUserDBManager;
    if (!m_pReader->openDatabase(file)) {
        delete m_pReader;
        m_pReader = nullptr;
        return 1;
    }
    if (tableMade)
        createFirstAdministrator();
    return code;
}

void UserDBManagerThread::createFirstAdministrator()
{
    MiraboGroup *group = m_pReader->createGroup(QStringLiteral("Admin"));
    if (!group) {
        QList<MiraboGroup *> groups = m_pReader->getGroups();
        if (groups.isEmpty())
            return;
        group = groups.takeFirst();
        qDeleteAll(groups);
    }
    group->setAllGroups(true);
    group->setAllSubmitPoints(true);
    group->setAllCheckpoints(true);
    MiraboUser *user = m_pReader->createUser(QStringLiteral("Administrator"), group);
    if (user)
        user->setUserFullName(QStringLiteral("Administrator"));
    delete user;
    delete group;
}

void UserDBManagerThread::closeDatabase()
{
    releaseConnections();
    quit();
}

MiraboUser *UserDBManagerThread::findUser(const QString &userName) const
{
    if (!m_pReader)
        return nullptr;
    QList<MiraboUser *> users = m_pReader->getUsers();
    MiraboUser *found = nullptr;
    for (int i = 0; i < users.size(); ++i) {
        if (users.at(i)->getName() == userName) {
            found = users.takeAt(i);
            break;
        }
    }
    qDeleteAll(users);
    return found;
}

bool UserDBManagerThread::existsUser(const QString &userName)
{
    MiraboUser *user = findUser(userName);
    delete user;
    return user != nullptr;
}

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
        bool storedInClear = false;
        match = PasswordHash::verify(password, stored, &storedInClear);
        if (match && storedInClear)
            user->setUserPassword(password); // a failure is logged by the editor
    }
    delete user;
    return match;
}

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

void UserDBManagerThread::selectUserJobUsers(const QString &userName, bool &allUsers,
                                             QStringList &list)
{
    MiraboUser *user = findUser(userName);
    if (!user)
        return;
    MiraboGroup *group = user->getGroup();
    delete user;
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
        QList<QPair<QString, bool>> groupNames;
        for (MiraboUser *candidate : users) {
            MiraboGroup *candidateGroup = candidate->getGroup();
            groupNames.append({candidateGroup ? candidateGroup->getName() : QString(),
                               candidateGroup != nullptr});
            delete candidateGroup;
        }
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

void UserDBManagerThread::selectUserPoints(const QString &userName, const QString &flowId,
                                           PointType type, bool &all, QStringList &list)
{
    MiraboUser *user = findUser(userName);
    if (!user)
        return;
    MiraboGroup *group = user->getGroup();
    delete user;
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

void UserDBManagerThread::selectUserCheckpoints(const QString &userName, const QString &flowId,
                                                bool &allCheckpoints, QStringList &list)
{
    selectUserPoints(userName, flowId, PointCheckpoint, allCheckpoints, list);
}

void UserDBManagerThread::selectUserSubmitPoints(const QString &userName, const QString &flowId,
                                                 bool &allSubmitPoints, QStringList &list)
{
    selectUserPoints(userName, flowId, PointSubmitPoint, allSubmitPoints, list);
}

// ----------------------------------------------------------------- front

UserDBManager *UserDBManager::m_pInstance = nullptr;

UserDBManager *UserDBManager::instance()
{
    QMutexLocker locker(&s_InstanceMutex);
    if (!m_pInstance)
        m_pInstance = new UserDBManager;
    return m_pInstance;
}

void UserDBManager::finalize()
{
    UserDBManager *instance = nullptr;
    {
        QMutexLocker locker(&s_InstanceMutex);
        instance = m_pInstance;
        m_pInstance = nullptr;
    }
    delete instance;
}

UserDBManager::UserDBManager()
    : m_pThread(new UserDBManagerThread)
{
    m_pThread->start(QThread::InheritPriority);
    m_pThread->waitUntilReady();
    m_pListener = m_pThread->listener();
}

UserDBManager::~UserDBManager()
{
    // Cooperative end: the loop is asked to quit, and the thread closes its
    // connections itself before it ends.
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
}

bool UserDBManager::send(QEvent *event, UserDBCondition &condition)
{
    if (m_Closed || !m_pListener || m_pThread->isFinished()) {
        delete event;
        return false;
    }
    QCoreApplication::postEvent(m_pListener, event);
    return condition.waitForAnswer(m_pThread);
}

int UserDBManager::setDatabaseFiles(const QString &folder)
{
    QMutexLocker locker(&m_RequestMutex);
    m_DatabaseFile = folder.isEmpty() ? QString()
                                      : QFileInfo(QDir(folder), kFileName).absoluteFilePath();
    UserDBCondition condition;
    if (!send(new SetUserDBEvent(m_DatabaseFile, &condition), condition))
        return 1;
    if (!m_DatabaseFile.isEmpty() && QFileInfo::exists(m_DatabaseFile))
        SqliteFile::restrictToOwner(m_DatabaseFile);
    return condition.resultCode;
}

void UserDBManager::closeDatabase()
{
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    send(new CloseUserDBEvent(&condition), condition);
    m_Closed = true;
    m_pThread->wait();
}

bool UserDBManager::existsUser(const QString &userName)
{
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    if (!send(new CheckUserExistsEvent(userName, &condition), condition))
        return false;
    return condition.resultFlag;
}

bool UserDBManager::checkUserPassword(const QString &userName, const QString &password,
                                      LoginChannel channel)
{
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    if (!send(new CheckUserPasswordEvent(userName, password, channel, &condition), condition))
        return false;
    return condition.resultFlag;
}

void UserDBManager::getUserFullName(const QString &userName, QString &fullName)
{
    fullName.clear();
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    if (send(new SelectUserFullNameEvent(userName, &condition), condition)
        && !condition.resultList.isEmpty())
        fullName = condition.resultList.first();
}

void UserDBManager::getUserEmail(const QString &userName, QStringList &emails)
{
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    send(new SelectUserEmailsEvent(userName, &condition), condition);
    emails = condition.resultList;
}

void UserDBManager::selectUserJobUsers(const QString &userName, bool &allUsers,
                                       QStringList &userNames)
{
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    send(new SelectUserJobUsersEvent(userName, &condition), condition);
    allUsers = condition.resultFlag;
    userNames = condition.resultList;
}

void UserDBManager::selectUserCheckpoints(const QString &userName, const QString &flowId,
                                          bool &allCheckpoints, QStringList &elementIds)
{
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    send(new SelectUserCheckpointsEvent(userName, flowId, &condition), condition);
    allCheckpoints = condition.resultFlag;
    elementIds = condition.resultList;
}

void UserDBManager::selectUserSubmitPoints(const QString &userName, const QString &flowId,
                                           bool &allSubmitPoints, QStringList &elementIds)
{
    QMutexLocker locker(&m_RequestMutex);
    UserDBCondition condition;
    send(new SelectUserSumbitPointsEvent(userName, flowId, &condition), condition);
    allSubmitPoints = condition.resultFlag;
    elementIds = condition.resultList;
}

} // namespace DVCore
