/*
 * Keeps a table of jobs and their users in SQLite, worked on by one database thread. The static
 * operations of the front hold the live instance, wrap their arguments in a request and hand it to
 * the service, which passes it to runRequest on that thread. Changes to single jobs are posted and
 * forgotten, while reads and the full cleanup go through an answer slot on the caller's stack. The
 * two statements for adding and removing are prepared once and kept, so they must be dropped
 * before the connection is released.
 */
#include "core/jobs/jobdbmanager.h"
#include "core/environment/logging.h"
#include "core/jobs/jobdbmanager_p.h"
#include "core/jobs/sqlitefile_p.h"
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

// One user per job, the last one given; the row keeps its number.
const QString kAddJob = QStringLiteral(
    "insert into jobs (username, jobid) values (?, ?) "
    "on conflict (jobid) do update set username = excluded.username");
const QString kRemoveJob = QStringLiteral("delete from jobs where jobid = ?");

void appendRows(QSqlQuery &query, QList<JobDBInfo> &list)
{
    // Columns are read by position: 0 is the user and 1 the job, the reverse of the order of
    // JobDBInfo's fields. Each select passed here must name username first.
    while (query.next())
        list.append(JobDBInfo{query.value(1).toString(), query.value(0).toString()});
    // Ends the read at once, so that no active select holds the database when the batch commits or
    // the log is copied.
    query.finish();
}

} // namespace

// ---------------------------------------------------------------- thread

JobDBManagerThread::JobDBManagerThread()
    : DBServiceThread(kConnection, QLatin1String("JobDBManagerThread"),
                      {{"jobs", "create table jobs (id integer primary key autoincrement, "
                                "username text, jobid text not null unique)"}})
{
}

// The kind alone selects the cast, so a request must be built with the number that belongs to its
// class; a mismatch would read the wrong object.
bool JobDBManagerThread::runRequest(DBServiceRequest &request, bool)
{
    switch (request.kind) {
    case AddJobDBEventType: {
        const auto &add = static_cast<const AddJobDBRequest &>(request);
        return addJob(add.jobId, add.userName);
    }
    case RemoveJobsDBEventType:
        return removeJobs(static_cast<const RemoveJobsDBRequest &>(request).jobIds);
    case GetJobsDBEventType: {
        JobDBCondition *condition = static_cast<JobDBRequest &>(request).condition;
        QList<JobDBInfo> list;
        const bool ok = getJobs(list);
        // Copied on failure too; the list is empty then, since both readers clear it and give up
        // without leaving partial rows.
        if (condition)
            condition->resultList = list;
        return ok;
    }
    case GetUserJobsDBEventType: {
        const auto &get = static_cast<const GetUserJobsDBRequest &>(request);
        QList<JobDBInfo> list;
        const bool ok = getUserJobs(get.userNames, list);
        if (get.condition)
            get.condition->resultList = list;
        return ok;
    }
    case CleanupJobsDBEventType:
        return cleanupJobs();
    // A kind not handled here counts as done, so it does not make its batch fail.
    default:
        return true;
    }
}

bool JobDBManagerThread::fileOpened(const QString &file, bool)
{
    // The false argument only looks the connection up and does not open it if it is closed.
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    QSqlQuery synchronous(db);
    // A failure here is reported but does not stop the opening: the setting affects how writes are
    // flushed, not whether the table can be used.
    if (!synchronous.exec(QStringLiteral("PRAGMA synchronous = OFF")))
        fail(QStringLiteral("Failed to set log jobs type: "), synchronous, "setDatabaseFiles");
    // A file system that cannot hold the log keeps the rollback journal.
    m_Wal = enterWriteAheadLog(db);
    if (m_Wal) {
        // Made with the file's permissions when the file was opened; an
        // older file may have been wider.
        for (const char *suffix : {"-wal", "-shm"})
            SqliteFile::restrictToOwner(file + QLatin1String(suffix));
    }
    return true;
}

void JobDBManagerThread::releaseConnections()
{
    // The order matters: the prepared statements refer to the connection and go first, then the
    // journal mode is changed while the connection still exists, and the base class releases it
    // last.
    m_AddJob.reset();
    m_RemoveJob.reset();
    if (m_Wal) {
        m_Wal = false;
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        leaveWriteAheadLog(db);
    }
    DBServiceThread::releaseConnections();
}

void JobDBManagerThread::writerIdle()
{
    if (!m_Wal)
        return;
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    checkpointWriteAheadLog(db);
}

bool JobDBManagerThread::fail(const QString &message, const QSqlQuery &query,
                              const char *operation)
{
    // The result is false whether or not anything is logged, which lets callers write "exec() ||
    // fail(...)" and return the outcome directly.
    if (reporting())
        log_assert(message + query.lastError().databaseText(), contextOf(operation));
    return false;
}

QSqlQuery *JobDBManagerThread::prepared(std::optional<QSqlQuery> &slot, const QString &statement,
                                        const QString &failure, const char *operation)
{
    if (slot)
        return &*slot;
    slot.emplace(QSqlDatabase::database(kConnection, false));
    if (slot->prepare(statement))
        return &*slot;
    fail(failure, *slot, operation);
    // An emptied slot makes the next call prepare again; a statement that failed to prepare would
    // otherwise be handed out as ready.
    slot.reset();
    return nullptr;
}

bool JobDBManagerThread::addJob(const QString &jobId, const QString &userName)
{
    const QString failure = QStringLiteral("Failed to add job into database: ");
    QSqlQuery *insert = prepared(m_AddJob, kAddJob, failure, "addJob");
    if (!insert)
        return false;
    // Positions follow the column list of the statement, user first, not the order of this
    // method's parameters. Binding anew replaces the values of the previous run.
    insert->bindValue(0, userName);
    insert->bindValue(1, jobId);
    return insert->exec() || fail(failure, *insert, "addJob");
}

bool JobDBManagerThread::removeJobs(const QStringList &jobIds)
{
    if (jobIds.isEmpty())
        return true;
    const QString failure = QStringLiteral("Failed to remove job from database: ");
    QSqlQuery *remove = prepared(m_RemoveJob, kRemoveJob, failure, "removeJobs");
    if (!remove)
        return false;
    bool ok = true;
    for (const QString &jobId : jobIds) {
        remove->bindValue(0, jobId);
        if (!remove->exec()) {
            // One failure makes the whole result false even if later ids succeed. Inside a batch
            // the loop stops at the first failure instead. An id without a row is no failure, as
            // the delete then simply affects nothing.
            ok = fail(failure, *remove, "removeJobs");
            // Alone, the other jobs are removed all the same.
            if (!reporting())
                return false;
        }
    }
    return ok;
}

bool JobDBManagerThread::cleanupJobs()
{
    QSqlQuery remove(QSqlDatabase::database(kConnection));
    return remove.exec(QStringLiteral("delete from jobs"))
        || fail(QStringLiteral("Failed to remove job from database: "), remove, "cleanupJobs");
}

bool JobDBManagerThread::getJobs(QList<JobDBInfo> &list)
{
    list.clear();
    QSqlQuery select(QSqlDatabase::database(kConnection));
    select.setForwardOnly(true); // read once, front to back: no row cache
    if (!select.exec(QStringLiteral("select username, jobid from jobs")))
        return fail(QStringLiteral("Failed to select jobs from database: "), select, "getJobs");
    appendRows(select, list);
    return true;
}

bool JobDBManagerThread::getUserJobs(const QStringList &userNames, QList<JobDBInfo> &list)
{
    list.clear();
    if (userNames.isEmpty()) {
        log_assert(QStringLiteral("Empty user name list"), contextOf("getUserJobs"));
        // An empty name list counts as success with no rows; going on would run no statement at
        // all.
        return true;
    }
    // Every name is bound as a value, so a quote in a name can neither break
    // nor widen the statement. Duplicates would return rows twice across
    // statements.
    QStringList names = userNames;
    names.removeDuplicates();
    QSqlDatabase db = QSqlDatabase::database(kConnection);
    // With 1200 distinct names the loop runs three times, starting at 0, 500 and 1000; the last
    // part holds the remaining 200, because mid() stops at the end of the list.
    for (qsizetype first = 0; first < names.size(); first += kNamesPerStatement) {
        const QStringList part = names.mid(first, kNamesPerStatement);
        QString statement = QStringLiteral("select username, jobid from jobs where ");
        // Only placeholders are added, one for each name in the part. Two names give "username = ?
        // OR username = ? ", and the binding below must supply exactly as many values.
        for (qsizetype i = 0; i < part.size(); ++i)
            statement += i == 0 ? QStringLiteral("username = ? ") : QStringLiteral("OR username = ? ");
        QSqlQuery select(db);
        select.setForwardOnly(true);
        bool ok = select.prepare(statement);
        if (ok) {
            for (const QString &name : part)
                select.addBindValue(name);
            ok = select.exec();
        }
        if (!ok) {
            // Rows from earlier parts are thrown away, so a failure in the second statement cannot
            // pass off the first 500 names' rows as the full answer.
            list.clear();
            return fail(QStringLiteral("Failed to select jobs from database: "), select,
                        "getUserJobs");
        }
        appendRows(select, list);
    }
    return true;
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
    // Holds the front until the method returns, so finalize cannot delete the service during the
    // call. Without a live front the answer is 1, the same as a failed opening.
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
    // Returns once the request is queued, so a failed insert is not visible to the caller.
    front->m_pService->post(std::make_unique<AddJobDBRequest>(jobId, userName));
}

void JobDBManager::removeJobs(const QStringList &jobIds)
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    front->m_pService->post(std::make_unique<RemoveJobsDBRequest>(jobIds));
}

void JobDBManager::getJobs(QList<JobDBInfo> &jobs)
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    // The request carries a pointer to this local slot, which is why the call has to wait for its
    // answer. The caller's list is assigned only on success and otherwise keeps its old content.
    JobDBCondition condition;
    if (front->m_pService->request(
            std::make_unique<JobDBRequest>(GetJobsDBEventType, SqlBatchRequest::Mode::Batched,
                                           &condition),
            condition))
        jobs = condition.resultList;
}

void JobDBManager::getUserJobs(const QStringList &userNames, QList<JobDBInfo> &jobs)
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    JobDBCondition condition;
    if (front->m_pService->request(std::make_unique<GetUserJobsDBRequest>(userNames, &condition),
                                   condition))
        jobs = condition.resultList;
}

void JobDBManager::cleanupJobs()
{
    const JobDBInstance::Live front;
    if (!front)
        return;
    // The slot serves only for waiting here: no rows come back, and the outcome of the request is
    // not passed on to the caller.
    JobDBCondition condition;
    front->m_pService->request(std::make_unique<JobDBRequest>(CleanupJobsDBEventType,
                                                              SqlBatchRequest::Mode::Batched,
                                                              &condition),
                               condition);
}

} // namespace DVCore
