#pragma once
#include "core/jobs/dbservice_p.h"
#include "core/jobs/jobdbmanager.h"

namespace DVCore {

using JobDBCondition = AnswerSlot<QList<JobDBInfo>>;
using JobDBRequest = DBRequestEvent<JobDBCondition>;

// The requests of this service, after the opening (1001) and closing (1002)
// that every database thread answers; the numbers are private to its
// listener (1004 is not used). GetJobs and CleanupJobs carry nothing but
// their number.
enum JobDBEventType {
    AddJobDBEventType = 1003,
    RemoveJobsDBEventType = 1005,
    GetJobsDBEventType = 1006,
    GetUserJobsDBEventType = 1007,
    CleanupJobsDBEventType = 1008,
};

class AddJobDBEvent : public JobDBRequest
{
public:
    AddJobDBEvent(const QString &jobId, const QString &userName, JobDBCondition *condition)
        : JobDBRequest(AddJobDBEventType, condition), jobId(jobId), userName(userName) {}
    const QString jobId;
    const QString userName;
};

class RemoveJobsDBEvent : public JobDBRequest
{
public:
    RemoveJobsDBEvent(const QStringList &jobIds, JobDBCondition *condition)
        : JobDBRequest(RemoveJobsDBEventType, condition), jobIds(jobIds) {}
    const QStringList jobIds;
};

class GetUserJobsDBEvent : public JobDBRequest
{
public:
    GetUserJobsDBEvent(const QStringList &userNames, JobDBCondition *condition)
        : JobDBRequest(GetUserJobsDBEventType, condition), userNames(userNames) {}
    const QStringList userNames;
};

// The database thread: the only user of the connection "JobDBConnection".
// Its operations run in this thread only.
class JobDBManagerThread : public DBServiceThread
{
public:
    JobDBManagerThread();

protected:
    AnswerSlotBase *answer(QEvent *event) override;
    // Lets SQLite write without waiting for the disk.
    bool fileOpened(const QString &file, bool tablesMade) override;

private:
    void addJob(const QString &jobId, const QString &userName);
    void removeJobs(const QStringList &jobIds);
    void getJobs(QList<JobDBInfo> &list);
    void getUserJobs(const QStringList &userNames, QList<JobDBInfo> &list);
    void cleanupJobs();
};

} // namespace DVCore
