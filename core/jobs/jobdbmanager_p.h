#pragma once
#include "core/jobs/dbservice_p.h"
#include "core/jobs/jobdbmanager.h"
#include <QSqlQuery>
#include <optional>

namespace DVCore {

using JobDBCondition = AnswerSlot<QList<JobDBInfo>>;
using JobDBRequest = DBRequest<JobDBCondition>;

// The requests of this service, after the opening (1001) and closing (1002)
// that every database thread answers; the numbers are private to it (1004
// is not used). GetJobs and CleanupJobs carry nothing but their number.
// All are batched: adding and removing jobs is queued without an answer
// slot; the others answer once their batch is committed.
enum JobDBEventType {
    AddJobDBEventType = 1003,
    RemoveJobsDBEventType = 1005,
    GetJobsDBEventType = 1006,
    GetUserJobsDBEventType = 1007,
    CleanupJobsDBEventType = 1008,
};

// Adding and removing are not waited for: their texts are copies of their
// own (see ownCopy).
class AddJobDBRequest : public JobDBRequest
{
public:
    AddJobDBRequest(const QString &jobId, const QString &userName)
        : JobDBRequest(AddJobDBEventType, Mode::Batched, nullptr)
        , jobId(ownCopy(jobId)), userName(ownCopy(userName)) {}
    const QString jobId;
    const QString userName;
};

class RemoveJobsDBRequest : public JobDBRequest
{
public:
    explicit RemoveJobsDBRequest(const QStringList &jobIds)
        : JobDBRequest(RemoveJobsDBEventType, Mode::Batched, nullptr), jobIds(ownCopies(jobIds)) {}
    const QStringList jobIds;

private:
    static QStringList ownCopies(const QStringList &texts)
    {
        QStringList copies;
        copies.reserve(texts.size());
        for (const QString &text : texts)
            copies.append(ownCopy(text));
        return copies;
    }
};

// An empty name list is refused with a report; it runs alone, so the
// report is made once.
class GetUserJobsDBRequest : public JobDBRequest
{
public:
    GetUserJobsDBRequest(const QStringList &userNames, JobDBCondition *condition)
        : JobDBRequest(GetUserJobsDBEventType, userNames.isEmpty() ? Mode::Alone : Mode::Batched,
                       condition)
        , userNames(userNames) {}
    const QStringList userNames;
};

// The database thread: the only user of the connection "JobDBConnection".
// Its operations run in this thread only; each returns false when a
// statement failed (see DBServiceThread::runRequest).
class JobDBManagerThread : public DBServiceThread
{
public:
    JobDBManagerThread();

protected:
    bool runRequest(DBServiceRequest &request, bool inBatch) override;
    // Lets SQLite write without waiting for the disk, into a write-ahead
    // log beside the file: a commit appends to it instead of making and
    // deleting a rollback journal (a kill -9 keeps every committed row
    // all the same; the next open replays the log).
    bool fileOpened(const QString &file, bool tablesMade) override;
    // Forgets the prepared statements before the connection goes; the log
    // is copied into the file, which goes back to rollback-journal mode, so
    // a closed file alone holds everything.
    void releaseConnections() override;
    // Copies the write-ahead log into the file while nothing is asked.
    void writerIdle() override;

private:
    bool addJob(const QString &jobId, const QString &userName);
    bool removeJobs(const QStringList &jobIds);
    bool getJobs(QList<JobDBInfo> &list);
    bool getUserJobs(const QStringList &userNames, QList<JobDBInfo> &list);
    bool cleanupJobs();
    // Reports `message` and the query's error unless a batch runs; false.
    bool fail(const QString &message, const QSqlQuery &query, const char *operation);
    // `slot` prepared with `statement` on first use; null (reported) when
    // that fails.
    QSqlQuery *prepared(std::optional<QSqlQuery> &slot, const QString &statement,
                        const QString &failure, const char *operation);

    // Prepared once per opened file; database thread only.
    std::optional<QSqlQuery> m_AddJob;
    std::optional<QSqlQuery> m_RemoveJob;
    bool m_Wal = false; // the open file is in write-ahead-log mode
};

} // namespace DVCore
