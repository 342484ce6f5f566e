#pragma once
#include "core/environment/lifegate.h"
#include "core/environment/sqlbatchthread_p.h"
#include <QLatin1String>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <memory>

// The machinery shared by the database services of the client service (the
// user and the job database): one thread alone uses the SQLite connection
// and runs the requests that any thread queues for it, in their order.
// Internal to the library.
namespace DVCore {

// The answer slot of one request: made by the asking thread on its stack,
// filled by the database thread. The answer fields are written first and
// `answered` last, under `mutex`, so the asker sees a complete answer.
class AnswerSlotBase
{
public:
    QWaitCondition waitCondition;
    QMutex mutex;
    bool answered = false; // guarded by mutex
    // Mirrors `answered` for the asker's brief spin before it sleeps.
    std::atomic<bool> answeredSoon{false};
    int resultCode = 1;

    // Database thread: publishes the answer and wakes the asker.
    void setAnswered();
    // Asking thread: true once answered; false when `thread` ended without
    // answering.
    bool waitForAnswer(const QThread *thread);
};

// An answer slot that also carries a flag and a list (`T`).
template<typename T>
class AnswerSlot : public AnswerSlotBase
{
public:
    bool resultFlag = false;
    T resultList;
};

// A request to a database thread: its kind (a service numbers its own
// from 1003 on) and the asker's answer slot, filled once the request is
// done for good (its batch committed). A request nobody waits for has no
// slot.
class DBServiceRequest : public SqlBatchRequest
{
public:
    DBServiceRequest(int kind, Mode mode, AnswerSlotBase *answer)
        : SqlBatchRequest(kind, mode), m_pAnswer(answer) {}
    void finished() override
    {
        if (m_pAnswer)
            m_pAnswer->setAnswered();
    }
    bool isAwaited() const override { return m_pAnswer != nullptr; }

private:
    AnswerSlotBase *const m_pAnswer; // not owned
};

// A request whose answer slot is a `Slot`.
template<typename Slot>
class DBRequest : public DBServiceRequest
{
public:
    DBRequest(int kind, Mode mode, Slot *condition)
        : DBServiceRequest(kind, mode, condition), condition(condition) {}
    Slot *const condition; // not owned; null when nobody waits
};

// The requests every database thread answers itself; the numbers are
// private to it, and each service numbers its own requests from 1003 on.
enum DBServiceEventType {
    DBServiceSetEventType = 1001,
    DBServiceCloseEventType = 1002,
};

class DBServiceSetRequest : public DBRequest<AnswerSlotBase>
{
public:
    DBServiceSetRequest(const QString &path, AnswerSlotBase *condition)
        : DBRequest(DBServiceSetEventType, Mode::Alone, condition), path(path) {}
    const QString path;
};

// A table of a service's database and the statement that makes it.
struct DBServiceTable
{
    const char *name;
    const char *statement;
};

// The database thread: the only user of its connection. It runs the
// requests of any thread in their order, committing batched ones together
// (SqlBatchThread). Opening and closing the file are done here; a subclass
// runs its own requests in runRequest(), in this thread.
class DBServiceThread : public SqlBatchThread
{
public:
    // `connection` names the SQLite connection, `className` starts the log
    // contexts ("<className>::setDatabaseFiles"), `tables` are created in
    // this order when missing from the file.
    DBServiceThread(QLatin1String connection, QLatin1String className,
                    const QList<DBServiceTable> &tables);
    // The owner ends the writer first (stopWriter): the writer calls the
    // subclass until it ends.
    ~DBServiceThread() override;

protected:
    // Runs one request of the subclass. With `inBatch` a transaction is
    // open: stop at the first failed statement and return false, leaving
    // the report to reporting() being true when the request runs again
    // alone. Without, the result is not used.
    virtual bool runRequest(DBServiceRequest &request, bool inBatch) = 0;
    // Called when the file is open and has its tables (`tablesMade`: some
    // were created now). False fails the opening.
    virtual bool fileOpened(const QString &file, bool tablesMade) = 0;
    // Closes the connection; a subclass closes its own connections first.
    virtual void releaseConnections();
    // Writer thread: false while a batch runs, when failures are not
    // reported (the request runs again alone and reports then).
    bool reporting() const { return m_Reporting; }
    QString contextOf(const char *operation) const;

    void writerStarted() override;
    void writerEnding() override;
    bool execute(SqlBatchRequest &request, bool inBatch) final;
    QSqlDatabase batchConnection() const override;
    void reportCommitFailure(int requests, const QString &error) override;

private:
    // 0 opened; 1 failed; 2 opened after the unreadable old file was set
    // aside.
    int setDatabaseFiles(const QString &path);
    int openFile(const QString &file);
    // False when a missing table could not be created.
    bool createTables(bool &made);
    QString setupContext() const;

    const QLatin1String m_Connection;
    const QLatin1String m_ClassName;
    const QList<DBServiceTable> m_Tables;
    bool m_Reporting = true; // writer thread only
};

// The asking side of a database thread, kept by a service's front: it
// starts the thread, queues the requests of any thread for it in the
// order they come (m_RequestMutex) and ends it cooperatively.
//
// Lock order: a use of the front's gate -> m_RequestMutex (held while a
// request is queued, and while the file is opened or closed) -> the
// thread's queue mutex; an asker waits for its answer holding only its
// use. The database thread takes only its queue mutex and answer slot
// mutexes, and logs holding none, so an asker may wait for room in the
// queue under m_RequestMutex.
class DBService
{
public:
    enum class Requests {
        Always,       // sent also before a file is named
        NeedFile,     // dropped (and close skipped) until a file is named
    };

    // Takes `thread`, starts it. `fileName` is the database file in the
    // folder given to setDatabaseFiles.
    DBService(DBServiceThread *thread, QLatin1String fileName, Requests requests);
    // Every queued request is done, then the thread closes its connections
    // and ends.
    ~DBService();
    DBService(const DBService &) = delete;
    DBService &operator=(const DBService &) = delete;

    // Opens or creates the file in `folder` (owner-only). 0 opened; 1 failed
    // (also for an empty folder); 2 opened after the unreadable old file was
    // set aside as "<file>.backup".
    int setDatabaseFiles(const QString &folder);
    // Closes the file once every earlier request is done, and ends the
    // thread; later requests fail at once.
    void closeDatabase();
    // Queues `request` and waits for its answer in `condition`, given once
    // its batch is committed; false once the thread is closed or, for
    // Requests::NeedFile, while no file is named.
    bool request(std::unique_ptr<DBServiceRequest> request, AnswerSlotBase &condition);
    // Queues `request`, which nobody waits for, behind every earlier one,
    // so every later request sees it; false (and dropped) as for request().
    bool post(std::unique_ptr<DBServiceRequest> request);

private:
    bool queue(std::unique_ptr<DBServiceRequest> request); // m_RequestMutex held
    // The asker's wait; false when the thread ended without answering.
    bool waitFor(AnswerSlotBase &condition) const;

    DBServiceThread *const m_pThread;  // owned
    const QLatin1String m_FileName;
    const Requests m_Requests;
    QString m_DatabaseFile;            // guarded by m_RequestMutex
    bool m_Closed = false;             // guarded by m_RequestMutex
    QMutex m_RequestMutex;             // held while a request is queued
};

// The one instance of a service's front: made on first use, deleted by
// finalize() once no other thread is inside it (ending its thread); any
// thread may call both. The front's constructor may be private when it
// befriends this class.
template<typename Front>
class DBServiceInstance
{
public:
    static SingletonSlot<Front> &slot()
    {
        // Never destroyed: a late caller at process exit still finds it.
        static auto *const s_slot = new SingletonSlot<Front>([] { return new Front; });
        return *s_slot;
    }
    static Front *get() { return slot().instance(); }
    static void finalize() { slot().finalize(); }

    // The live front, held for one operation: while a Live exists,
    // finalize() waits; false (no front) when there is none or finalize()
    // has begun. The fronts' operations are static and take one, so a
    // caller's `instance()->operation()` never reaches a deleted front.
    class Live
    {
    public:
        Live()
            : m_use(slot().gate())
            , m_front(m_use ? slot().existing() : nullptr)
        {
        }
        Front *operator->() const { return m_front; }
        explicit operator bool() const { return m_front != nullptr; }

    private:
        LifeGate::Use m_use;
        Front *const m_front;
    };
};

} // namespace DVCore
