#include "core/jobs/jobdbmanager.h"
#include "core/environment/logging.h"
#include "core/jobs/jobdbmanager_p.h"
#include "core/jobs/sqlitefile_p.h"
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

const QLatin1String kConnection("JobDBConnection");
const QLatin1String kFileName("JobDatabase.db3");
const QLatin1String kCreateJobs("create table jobs (id integer primary key autoincrement, "
                                "username text, jobid text not null unique)");

// User names bound into one statement; far below SQLite's limit on bound
// values, so any list is answered in a few statements.
constexpr int kNamesPerStatement = 500;
// Bounds the wait for an answer when the database thread has ended without
// giving one (the answer itself wakes the asker at once).
constexpr int kThreadCheckMs = 100;

QMutex s_InstanceMutex; // guards JobDBManager::m_pInstance

QString contextOf(const char *operation)
{
    return QStringLiteral("JobDBManagerThread::") + QLatin1String(operation);
}

void logFailure(const QString &message, const QSqlQuery &query, const char *operation)
{
    log_assert(message + query.lastError().databaseText(), contextOf(operation));
}

void appendRows(QSqlQuery &query, QList<JobDBInfo> &list)
{
    while (query.next())
        list.append(JobDBInfo{query.value(1).toString(), query.value(0).toString()});
}

} // namespace

// ------------------------------------------------------------- condition

void JobDBCondition::setAnswered()
{
    QMutexLocker locker(&mutex);
    answered = true;
    waitCondition.wakeAll();
}

bool JobDBCondition::waitForAnswer(const QThread *thread)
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

bool JobDBManagerListener::event(QEvent *event)
{
    JobDBCondition *condition = nullptr;
    switch (static_cast<int>(event->type())) {
    case SetJobDBEventType: {
        auto *request = static_cast<SetJobDBEvent *>(event);
        condition = request->condition;
        condition->resultCode = m_pThread->setDatabaseFiles(request->path);
        break;
    }
    case CloseJobDBEventType:
        condition = static_cast<CloseJobDBEvent *>(event)->condition;
        m_pThread->closeDatabase();
        break;
    case AddJobDBEventType: {
        auto *request = static_cast<AddJobDBEvent *>(event);
        condition = request->condition;
        m_pThread->addJob(request->jobId, request->userName);
        break;
    }
    case RemoveJobsDBEventType: {
        auto *request = static_cast<RemoveJobsDBEvent *>(event);
        condition = request->condition;
        m_pThread->removeJobs(request->jobIds);
        break;
    }
    case GetJobsDBEventType:
        condition = static_cast<GetJobsDBEvent *>(event)->condition;
        m_pThread->getJobs(condition->resultList);
        break;
    case GetUserJobsDBEventType: {
        auto *request = static_cast<GetUserJobsDBEvent *>(event);
        condition = request->condition;
        m_pThread->getUserJobs(request->userNames, condition->resultList);
        break;
    }
    case CleanupJobsDBEventType:
        condition = static_cast<CleanupJobsDBEvent *>(event)->condition;
        m_pThread->cleanupJobs();
        break;
    default:
        return QObject::event(event);
    }
    condition->setAnswered();
    return true;
}

// ---------------------------------------------------------------- thread

JobDBManagerThread::~JobDBManagerThread() = default;

void JobDBManagerThread::run()
{
    JobDBManagerListener listener(this);
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    {
        QMutexLocker locker(&m_ReadyMutex);
        m_pListener = &listener;
        m_Ready = 1;
        m_ReadyCondition.wakeAll();
    }
    exec();
    // The connection belongs to this thread: whoever ended the loop, it is
    // closed here.
    releaseConnection();
    QMutexLocker locker(&m_ReadyMutex);
    m_pListener = nullptr;
}

void JobDBManagerThread::waitUntilReady()
{
    QMutexLocker locker(&m_ReadyMutex);
    while (m_Ready == 0)
        m_ReadyCondition.wait(&m_ReadyMutex);
}

JobDBManagerListener *JobDBManagerThread::listener() const
{
    QMutexLocker locker(&m_ReadyMutex);
    return m_pListener;
}

void JobDBManagerThread::releaseConnection()
{
    if (!QSqlDatabase::contains(kConnection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
}

int JobDBManagerThread::openFile(const QString &file)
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
        log_assert(QStringLiteral("Can't open database: ") + error, contextOf("setDatabaseFiles"));
        return 1;
    }
    // An unreadable file is kept beside the new one.
    if (!SqliteFile::setAside(file)) {
        log_assert(QStringLiteral("Can't backup old database file"), contextOf("setDatabaseFiles"));
        return 1;
    }
    SqliteFile::createOwnerOnly(file);
    db.setDatabaseName(file);
    if (!db.open()) {
        log_assert(QStringLiteral("Can't open database: ") + db.lastError().databaseText(),
                   contextOf("setDatabaseFiles"));
        return 1;
    }
    return 2;
}

int JobDBManagerThread::setDatabaseFiles(const QString &path)
{
    if (path.isEmpty())
        return 1;
    releaseConnection();
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);

    const int code = openFile(QFileInfo(path).absoluteFilePath());
    if (code == 1)
        return 1;

    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    {
        QSqlQuery pragma(db);
        if (!pragma.exec(QStringLiteral("PRAGMA legacy_file_format=ON")))
            logFailure(QStringLiteral("Failed to apply 'PRAGMA legacy_file_format=ON': "), pragma,
                       "setDatabaseFiles");
    }
    if (!db.tables(QSql::Tables).contains(QStringLiteral("jobs"), Qt::CaseSensitive)) {
        QSqlQuery create(db);
        if (!create.exec(kCreateJobs)) {
            logFailure(QStringLiteral("Failed to create table in database: "), create,
                       "setDatabaseFiles");
            return 1;
        }
    }
    QSqlQuery synchronous(db);
    if (!synchronous.exec(QStringLiteral("PRAGMA synchronous = OFF")))
        logFailure(QStringLiteral("Failed to set log jobs type: "), synchronous,
                   "setDatabaseFiles");
    return code;
}

void JobDBManagerThread::closeDatabase()
{
    releaseConnection();
    quit();
}

void JobDBManagerThread::addJob(const QString &jobId, const QString &userName)
{
    QSqlDatabase db = QSqlDatabase::database(kConnection);
    {
        QSqlQuery update(db);
        update.prepare(QStringLiteral("update jobs set username = :username where jobid = :jobid"));
        update.bindValue(QStringLiteral(":username"), userName);
        update.bindValue(QStringLiteral(":jobid"), jobId);
        if (!update.exec())
            logFailure(QStringLiteral("Failed to update job in database: "), update, "addJob");
    }
    bool found = false;
    {
        QSqlQuery select(db);
        select.prepare(QStringLiteral(
            "select username, jobid from jobs where username = :username and jobid = :jobid"));
        select.bindValue(QStringLiteral(":username"), userName);
        select.bindValue(QStringLiteral(":jobid"), jobId);
        if (!select.exec()) {
            logFailure(QStringLiteral("Failed to select jobs from database: "), select, "addJob");
            return;
        }
        found = select.next();
    }
    if (found)
        return;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("insert into jobs (username, jobid) values (:username, :jobid)"));
    insert.bindValue(QStringLiteral(":username"), userName);
    insert.bindValue(QStringLiteral(":jobid"), jobId);
    if (!insert.exec())
        logFailure(QStringLiteral("Failed to add job into database: "), insert, "addJob");
}

void JobDBManagerThread::removeJobs(const QStringList &jobIds)
{
    QSqlDatabase db = QSqlDatabase::database(kConnection);
    for (const QString &jobId : jobIds) {
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("delete from jobs where jobid = :jobid"));
        remove.bindValue(QStringLiteral(":jobid"), jobId);
        if (!remove.exec())
            logFailure(QStringLiteral("Failed to remove job from database: "), remove,
                       "removeJobs");
    }
}

void JobDBManagerThread::cleanupJobs()
{
    QSqlQuery remove(QSqlDatabase::database(kConnection));
    if (!remove.exec(QStringLiteral("delete from jobs")))
        logFailure(QStringLiteral("Failed to remove job from database: "), remove, "cleanupJobs");
}

void JobDBManagerThread::getJobs(QList<JobDBInfo> &list)
{
    list.clear();
    QSqlQuery select(QSqlDatabase::database(kConnection));
    if (!select.exec(QStringLiteral("select username, jobid from jobs"))) {
        logFailure(QStringLiteral("Failed to select jobs from database: "), select, "getJobs");
        return;
    }
    appendRows(select, list);
}

void JobDBManagerThread::getUserJobs(const QStringList &userNames, QList<JobDBInfo> &list)
{
    list.clear();
    if (userNames.isEmpty()) {
        log_assert(QStringLiteral("Empty user name list"), contextOf("getUserJobs"));
        return;
    }
    // Every name is bound as a value, so a quote in a name can neither break
    // nor widen the statement. Duplicates would return rows twice across
    // statements.
    QStringList names = userNames;
    names.removeDuplicates();
    QSqlDatabase db = QSqlDatabase::database(kConnection);
    for (qsizetype first = 0; first < names.size(); first += kNamesPerStatement) {
        const QStringList part = names.mid(first, kNamesPerStatement);
        QString statement = QStringLiteral("select username, jobid from jobs where ");
        for (qsizetype i = 0; i < part.size(); ++i)
            statement += i == 0 ? QStringLiteral("username = ? ") : QStringLiteral("OR username = ? ");
        QSqlQuery select(db);
        bool ok = select.prepare(statement);
        if (ok) {
            for (const QString &name : part)
                select.addBindValue(name);
            ok = select.exec();
        }
        if (!ok) {
            logFailure(QStringLiteral("Failed to select jobs from database: "), select,
                       "getUserJobs");
            list.clear();
            return;
        }
        appendRows(select, list);
    }
}

// ----------------------------------------------------------------- front

JobDBManager *JobDBManager::m_pInstance = nullptr;

JobDBManager *JobDBManager::instance()
{
    QMutexLocker locker(&s_InstanceMutex);
    if (!m_pInstance)
        m_pInstance = new JobDBManager;
    return m_pInstance;
}

void JobDBManager::finalize()
{
    JobDBManager *instance = nullptr;
    {
        QMutexLocker locker(&s_InstanceMutex);
        instance = m_pInstance;
        m_pInstance = nullptr;
    }
    delete instance;
}

JobDBManager::JobDBManager()
    : m_pThread(new JobDBManagerThread)
{
    m_pThread->start(QThread::InheritPriority);
    m_pThread->waitUntilReady();
    m_pListener = m_pThread->listener();
}

JobDBManager::~JobDBManager()
{
    // Cooperative end: the loop is asked to quit, and the thread closes its
    // connection itself before it ends.
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
}

bool JobDBManager::send(QEvent *event, JobDBCondition &condition)
{
    if (m_Closed || !m_pListener || m_pThread->isFinished()) {
        delete event;
        return false;
    }
    QCoreApplication::postEvent(m_pListener, event);
    return condition.waitForAnswer(m_pThread);
}

int JobDBManager::setDatabaseFiles(const QString &folder)
{
    QMutexLocker locker(&m_RequestMutex);
    m_DatabaseFile = folder.isEmpty() ? QString()
                                      : QFileInfo(QDir(folder), kFileName).absoluteFilePath();
    JobDBCondition condition;
    if (!send(new SetJobDBEvent(m_DatabaseFile, &condition), condition))
        return 1;
    if (!m_DatabaseFile.isEmpty() && QFileInfo::exists(m_DatabaseFile))
        SqliteFile::restrictToOwner(m_DatabaseFile);
    return condition.resultCode;
}

void JobDBManager::closeDatabase()
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_DatabaseFile.isEmpty())
        return; // no file yet: the thread ends with the instance
    JobDBCondition condition;
    send(new CloseJobDBEvent(&condition), condition);
    m_Closed = true;
    m_pThread->wait();
}

void JobDBManager::addJob(const QString &jobId, const QString &userName)
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_DatabaseFile.isEmpty())
        return;
    JobDBCondition condition;
    send(new AddJobDBEvent(jobId, userName, &condition), condition);
}

void JobDBManager::removeJobs(const QStringList &jobIds)
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_DatabaseFile.isEmpty())
        return;
    JobDBCondition condition;
    send(new RemoveJobsDBEvent(jobIds, &condition), condition);
}

void JobDBManager::getJobs(QList<JobDBInfo> &jobs)
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_DatabaseFile.isEmpty())
        return;
    JobDBCondition condition;
    if (send(new GetJobsDBEvent(&condition), condition))
        jobs = condition.resultList;
}

void JobDBManager::getUserJobs(const QStringList &userNames, QList<JobDBInfo> &jobs)
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_DatabaseFile.isEmpty())
        return;
    JobDBCondition condition;
    if (send(new GetUserJobsDBEvent(userNames, &condition), condition))
        jobs = condition.resultList;
}

void JobDBManager::cleanupJobs()
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_DatabaseFile.isEmpty())
        return;
    JobDBCondition condition;
    send(new CleanupJobsDBEvent(&condition), condition);
}

} // namespace DVCore
