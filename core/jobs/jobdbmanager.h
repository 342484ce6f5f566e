#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <QStringList>

namespace DVCore {

class DBService;
template<typename Front>
class DBServiceInstance;

// One row of the job database: the job (its file prefix) and the client
// user who submitted it.
struct KARNEL_EXPORT JobDBInfo
{
    QString jobId;
    QString userName;
};

// The server's front of the job database "JobDatabase.db3", which records
// which client user submitted which job. Any thread may ask. The one
// database thread runs the requests in the order they come and commits
// them in batches: addJob and removeJobs are queued without waiting for
// their commit; the other requests wait until their batch is committed, so
// a read sees every change asked for before it, from any thread. Nothing
// queued is lost by closeDatabase or finalize.
//
// The operations are static and work on the live front, held for the call
// (so `instance()->addJob(...)` is safe while another thread finalizes):
// finalize() waits for them, and while it runs or no front exists they
// answer as after closeDatabase.
class KARNEL_EXPORT JobDBManager
{
public:
    // Creates the front and starts its thread on the first call.
    static JobDBManager *instance();
    // Waits until no other thread is inside the front, then deletes it
    // (ending its thread cooperatively); the next instance() makes a new
    // one. An operation on the old instance meanwhile answers as after
    // closeDatabase.
    static void finalize();

    virtual ~JobDBManager();
    JobDBManager(const JobDBManager &) = delete;
    JobDBManager &operator=(const JobDBManager &) = delete;

    // Opens or creates "JobDatabase.db3" in `folder` (owner-only). 0 opened;
    // 1 failed (also for an empty folder); 2 opened after the unreadable old
    // file was set aside as "JobDatabase.db3.backup".
    static int setDatabaseFiles(const QString &folder);

    // The operations below do nothing (lists stay as they were) until
    // setDatabaseFiles has named a file, and after closeDatabase.

    // Closes the file and ends the thread.
    static void closeDatabase();
    // Records that `userName` submitted `jobId` (one user per job: the last).
    static void addJob(const QString &jobId, const QString &userName);
    static void removeJobs(const QStringList &jobIds);
    static void getJobs(QList<JobDBInfo> &jobs);
    // The rows whose user name is exactly one of `userNames`.
    static void getUserJobs(const QStringList &userNames, QList<JobDBInfo> &jobs);
    static void cleanupJobs(); // deletes every row

private:
    friend class DBServiceInstance<JobDBManager>;
    JobDBManager();
    DBService *const m_pService; // owned
};

} // namespace DVCore
