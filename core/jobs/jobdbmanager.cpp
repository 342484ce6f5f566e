#include "core/jobs/jobdbmanager.h"
#include "core/environment/logging.h"
#include "core/jobs/jobdbmanager_p.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace DVCore {

namespace {

const QLatin1String kConnection("JobDBConnection");
const QLatin1String kFileName("JobDatabase.db3");

// User names bound into one statement; far below SQLite's limit on bound
// values, so any list is answered in a few statements.
constexpr int kNamesPerStatement = 500;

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

// ---------------------------------------------------------------- thread

JobDBManagerThread::JobDBManagerThread()
    : DBServiceThread(kConnection, QLatin1String("JobDBManagerThread"),
                      {{"jobs", "create table jobs (id integer primary key autoincrement, "
                                "username text, jobid text not null unique)"}})
{
}

AnswerSlotBase *JobDBManagerThread::answer(QEvent *event)
{
    JobDBCondition *condition = nullptr;
    switch (static_cast<int>(event->type())) {
    case AddJobDBEventType: {
        auto *request = static_cast<AddJobDBEvent *>(event);
        condition = request->condition;
        addJob(request->jobId, request->userName);
        break;
    }
    case RemoveJobsDBEventType: {
        auto *request = static_cast<RemoveJobsDBEvent *>(event);
        condition = request->condition;
        removeJobs(request->jobIds);
        break;
    }
    case GetJobsDBEventType:
        condition = static_cast<JobDBRequest *>(event)->condition;
        getJobs(condition->resultList);
        break;
    case GetUserJobsDBEventType: {
        auto *request = static_cast<GetUserJobsDBEvent *>(event);
        condition = request->condition;
        getUserJobs(request->userNames, condition->resultList);
        break;
    }
    case CleanupJobsDBEventType:
        condition = static_cast<JobDBRequest *>(event)->condition;
        cleanupJobs();
        break;
    default:
        break;
    }
    return condition;
}

bool JobDBManagerThread::fileOpened(const QString &, bool)
{
    QSqlQuery synchronous(QSqlDatabase::database(kConnection, false));
    if (!synchronous.exec(QStringLiteral("PRAGMA synchronous = OFF")))
        logFailure(QStringLiteral("Failed to set log jobs type: "), synchronous,
                   "setDatabaseFiles");
    return true;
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

namespace {
using JobDBInstance = DBServiceInstance<JobDBManager>;
} // namespace

JobDBManager *JobDBManager::instance()
{
    return JobDBInstance::get();
}

void JobDBManager::finalize()
{
    JobDBInstance::finalize();
}

JobDBManager::JobDBManager()
    : m_pService(new DBService(new JobDBManagerThread, kFileName, DBService::Requests::NeedFile))
{
}

JobDBManager::~JobDBManager()
{
    delete m_pService;
}

int JobDBManager::setDatabaseFiles(const QString &folder)
{
    const JobDBInstance::Live front;
    return front ? front->m_pService->setDatabaseFiles(folder) : 1;
}

void JobDBManager::closeDatabase()
{
    const JobDBInstance::Live front;
    if (front)
        front->m_pService->closeDatabase();
}

void JobDBManager::addJob(const QString &jobId, const QString &userName)
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    JobDBCondition condition;
    front->m_pService->request(new AddJobDBEvent(jobId, userName, &condition), condition);
}

void JobDBManager::removeJobs(const QStringList &jobIds)
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    JobDBCondition condition;
    front->m_pService->request(new RemoveJobsDBEvent(jobIds, &condition), condition);
}

void JobDBManager::getJobs(QList<JobDBInfo> &jobs)
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    JobDBCondition condition;
    if (front->m_pService->request(new JobDBRequest(GetJobsDBEventType, &condition), condition))
        jobs = condition.resultList;
}

void JobDBManager::getUserJobs(const QStringList &userNames, QList<JobDBInfo> &jobs)
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    JobDBCondition condition;
    if (front->m_pService->request(new GetUserJobsDBEvent(userNames, &condition), condition))
        jobs = condition.resultList;
}

void JobDBManager::cleanupJobs()
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    JobDBCondition condition;
    front->m_pService->request(new JobDBRequest(CleanupJobsDBEventType, &condition), condition);
}

} // namespace DVCore
