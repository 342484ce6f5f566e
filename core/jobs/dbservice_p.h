#pragma once
#include "core/environment/lifegate.h"
#include <QEvent>
#include <QLatin1String>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

// The machinery shared by the database services of the client service (the
// user and the job database): one thread alone uses the SQLite connection
// and answers the requests that any thread posts to it, one at a time.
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
    int resultCode = 1;

    // Database thread: publishes the answer and wakes the asker.
    void setAnswered();
    // Asking thread: true once answered; false when `thread` ended without
    // answering (its queued request is then discarded with it).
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

// A request posted to a database thread, which answers in `condition`.
template<typename Slot>
class DBRequestEvent : public QEvent
{
public:
    DBRequestEvent(int type, Slot *condition) : QEvent(QEvent::Type(type)), condition(condition) {}
    Slot *const condition; // not owned
};

// The requests every database thread answers itself; the numbers are
// private to its listener, and each service numbers its own requests from
// 1003 on.
enum DBServiceEventType {
    DBServiceSetEventType = 1001,
    DBServiceCloseEventType = 1002,
};

using DBServiceCloseEvent = DBRequestEvent<AnswerSlotBase>;

class DBServiceSetEvent : public DBRequestEvent<AnswerSlotBase>
{
public:
    DBServiceSetEvent(const QString &path, AnswerSlotBase *condition)
        : DBRequestEvent(DBServiceSetEventType, condition), path(path) {}
    const QString path;
};

// A table of a service's database and the statement that makes it.
struct DBServiceTable
{
    const char *name;
    const char *statement;
};

// The database thread: the only user of its connection. Opening and closing
// the file are answered here; a subclass answers its own requests in
// answer(), in this thread.
class DBServiceThread : public QThread
{
public:
    // `connection` names the SQLite connection, `className` starts the log
    // contexts ("<className>::setDatabaseFiles"), `tables` are created in
    // this order when missing from the file.
    DBServiceThread(QLatin1String connection, QLatin1String className,
                    const QList<DBServiceTable> &tables);
    ~DBServiceThread() override;

    // Asking thread: returns once run() has registered its connection.
    void waitUntilReady();
    QObject *listener() const; // valid once ready
    // Asking thread: a request is handed over; its fields and answer slot,
    // written before, are published to this thread. Qt's event queue
    // orders them as well, but under a lock inside Qt that
    // ThreadSanitizer cannot see.
    void handOver() { m_HandOver.fetch_add(1, std::memory_order_release); }

protected:
    void run() override;
    // Runs one request of the subclass; its answer slot, or null when
    // `event` is none of its requests.
    virtual AnswerSlotBase *answer(QEvent *event) = 0;
    // Called when the file is open and has its tables (`tablesMade`: some
    // were created now). False fails the opening.
    virtual bool fileOpened(const QString &file, bool tablesMade) = 0;
    // Closes the connection; a subclass closes its own connections first.
    virtual void releaseConnections();

private:
    class Listener;

    AnswerSlotBase *runRequest(QEvent *event);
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
    mutable QMutex m_ReadyMutex; // guards m_Ready and m_pListener
    QWaitCondition m_ReadyCondition;
    bool m_Ready = false;
    QObject *m_pListener = nullptr; // on run()'s stack
    std::atomic<unsigned> m_HandOver{0}; // see handOver(); read by the listener
};

// The asking side of a database thread, kept by a service's front: it
// starts the thread, passes the requests of any thread to it one after the
// other (m_RequestMutex) and ends it cooperatively.
//
// Lock order: a use of the front's gate -> m_RequestMutex (held while the
// asker waits) -> the answer slot's mutex. The database thread takes only
// answer slot mutexes and its m_ReadyMutex, and logs holding none, so a
// request may wait for it under m_RequestMutex.
class DBService
{
public:
    enum class Requests {
        Always,       // sent also before a file is named
        NeedFile,     // dropped (and close skipped) until a file is named
    };

    // Takes `thread`, starts it and returns once it takes requests.
    // `fileName` is the database file in the folder given to
    // setDatabaseFiles.
    DBService(DBServiceThread *thread, QLatin1String fileName, Requests requests);
    // The loop is asked to quit, and the thread closes its connections
    // itself before it ends.
    ~DBService();
    DBService(const DBService &) = delete;
    DBService &operator=(const DBService &) = delete;

    // Opens or creates the file in `folder` (owner-only). 0 opened; 1 failed
    // (also for an empty folder); 2 opened after the unreadable old file was
    // set aside as "<file>.backup".
    int setDatabaseFiles(const QString &folder);
    // Closes the file and ends the thread; later requests fail at once.
    void closeDatabase();
    // Posts `event` (taking it) and waits for its answer in `condition`;
    // false, with the event deleted, once the thread is closed or, for
    // Requests::NeedFile, while no file is named.
    bool request(QEvent *event, AnswerSlotBase &condition);

private:
    bool send(QEvent *event, AnswerSlotBase &condition); // caller holds m_RequestMutex

    DBServiceThread *const m_pThread;  // owned
    QObject *m_pListener = nullptr;    // lives in and dies with the thread
    const QLatin1String m_FileName;
    const Requests m_Requests;
    QString m_DatabaseFile;            // guarded by m_RequestMutex
    bool m_Closed = false;             // guarded by m_RequestMutex
    QMutex m_RequestMutex;             // held for one whole request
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
