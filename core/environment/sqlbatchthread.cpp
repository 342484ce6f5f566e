#include "core/environment/sqlbatchthread_p.h"
#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>

namespace DVCore {

namespace {

QString commitErrorText(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // A copy of its own: the driver keeps the error and frees its text
    // inside Qt, where ThreadSanitizer cannot follow the reference count.
    return QString(text.constData(), text.size());
}

} // namespace

SqlBatchThread::SqlBatchThread()
{
    setObjectName(QStringLiteral("SqlWriter"));
}

SqlBatchThread::~SqlBatchThread() = default;

void SqlBatchThread::startWriter()
{
    start(QThread::InheritPriority);
    QMutexLocker locker(&m_QueueMutex);
    if (!isRunning() && !m_Started) {
        // No thread: nobody would ever answer.
        m_Refusing = true;
        m_RoomCondition.wakeAll();
        return;
    }
    // Returns once the thread has what it needs to run (its event
    // dispatcher, its connection), so it needs no new file descriptor
    // later.
    while (!m_Started)
        m_RoomCondition.wait(&m_QueueMutex);
}

bool SqlBatchThread::waitForRoom()
{
    while (!m_Refusing && m_Queue.size() >= kQueueLimit) {
        ++m_RoomWaiters;
        m_RoomCondition.wait(&m_QueueMutex);
        --m_RoomWaiters;
    }
    return !m_Refusing;
}

bool SqlBatchThread::enqueue(std::unique_ptr<SqlBatchRequest> request)
{
    const bool urgent = request->isAwaited() || request->mode == SqlBatchRequest::Mode::Alone;
    m_Queue.push_back(std::move(request));
    if (urgent)
        m_UrgentQueued = true;
    // A sleeping writer wakes for any request; a gathering one only when
    // its window should end now.
    return m_WriterWaiting
        || (m_WriterGathering && (urgent || m_Queue.size() >= kGatherLimit));
}

bool SqlBatchThread::post(std::unique_ptr<SqlBatchRequest> request)
{
    QMutexLocker locker(&m_QueueMutex);
    if (!waitForRoom())
        return false;
    if (enqueue(std::move(request)))
        m_WorkCondition.wakeOne();
    return true;
}

bool SqlBatchThread::post(Requests requests)
{
    if (requests.empty())
        return true;
    QMutexLocker locker(&m_QueueMutex);
    if (!waitForRoom())
        return false;
    bool wake = false;
    for (std::unique_ptr<SqlBatchRequest> &request : requests)
        wake = enqueue(std::move(request)) || wake;
    if (wake)
        m_WorkCondition.wakeOne();
    return true;
}

void SqlBatchThread::stopWriter()
{
    {
        QMutexLocker locker(&m_QueueMutex);
        m_Refusing = true;
        m_WorkCondition.wakeAll();
        m_RoomCondition.wakeAll();
    }
    wait();
}

bool SqlBatchThread::isRefusing() const
{
    QMutexLocker locker(&m_QueueMutex);
    return m_Refusing;
}

void SqlBatchThread::setGatherWindow(std::chrono::microseconds window)
{
    QMutexLocker locker(&m_QueueMutex);
    m_GatherWindow = std::max(window, std::chrono::microseconds(0));
    m_WorkCondition.wakeAll(); // a window in progress ends by the new bound
}

void SqlBatchThread::setIdleDelay(std::chrono::milliseconds delay)
{
    QMutexLocker locker(&m_QueueMutex);
    m_IdleDelay = std::max(delay, std::chrono::milliseconds(0));
}

void SqlBatchThread::refuseFurtherRequests()
{
    QMutexLocker locker(&m_QueueMutex);
    m_Refusing = true;
    m_RoomCondition.wakeAll();
}

void SqlBatchThread::run()
{
    writerStarted();
    {
        QMutexLocker locker(&m_QueueMutex);
        m_Started = true;
        m_RoomCondition.wakeAll();
    }
    bool idleDue = false; // a batch was written since the last writerIdle()
    for (;;) {
        Batch batch;
        bool idle = false;
        {
            QMutexLocker locker(&m_QueueMutex);
            bool slept = false;
            while (m_Queue.empty() && !m_Refusing) {
                m_WriterWaiting = true;
                bool woken = true;
                if (idleDue) {
                    woken = m_WorkCondition.wait(
                        &m_QueueMutex,
                        QDeadlineTimer(std::chrono::duration_cast<std::chrono::nanoseconds>(m_IdleDelay)));
                } else {
                    m_WorkCondition.wait(&m_QueueMutex);
                }
                m_WriterWaiting = false;
                slept = true;
                if (!woken && m_Queue.empty() && !m_Refusing) {
                    idle = true;
                    break;
                }
            }
            if (!idle) {
                // Refusing ends the writer only once everything accepted is done.
                if (m_Queue.empty())
                    break;
                if (slept)
                    gather();
                batch.swap(m_Queue);
                m_UrgentQueued = false;
                if (m_RoomWaiters > 0)
                    m_RoomCondition.wakeAll();
            }
        }
        if (idle) {
            idleDue = false;
            writerIdle();
            // The pages a busy spell read stay cached with the connection,
            // up to its cache size, for as long as it is open: a quiet
            // writer gives them back (the next batch reads what it needs
            // again, from the system's file cache).
            QSqlDatabase db = batchConnection();
            releaseCacheMemory(db);
            continue;
        }
        process(batch);
        idleDue = true;
    }
    writerEnding();
}

void SqlBatchThread::gather()
{
    const auto window = m_GatherWindow;
    if (window.count() <= 0)
        return;
    // Measured from the wake-up: a request waits at most the window longer
    // than it did without gathering.
    const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::nanoseconds>(window));
    m_WriterGathering = true;
    while (!m_Refusing && !m_UrgentQueued && m_Queue.size() < kGatherLimit
           && m_GatherWindow == window && !deadline.hasExpired()) {
        m_WorkCondition.wait(&m_QueueMutex, deadline);
    }
    m_WriterGathering = false;
}

void SqlBatchThread::process(Batch &batch)
{
    size_t i = 0;
    while (i < batch.size()) {
        if (batch[i]->mode == SqlBatchRequest::Mode::Alone) {
            runAlone(batch, i, i + 1);
            batch[i]->finished();
            batch[i].reset();
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < batch.size() && batch[end]->mode == SqlBatchRequest::Mode::Batched)
            ++end;
        writeGroup(batch, i, end);
        // Answers go out once their batch is committed.
        for (size_t k = i; k < end; ++k) {
            batch[k]->finished();
            batch[k].reset();
        }
        i = end;
    }
}

void SqlBatchThread::writeGroup(Batch &batch, size_t from, size_t to)
{
    size_t pos = from;
    while (pos < to) {
        size_t failedAt = to;
        QString error;
        switch (tryTransaction(batch, pos, to, failedAt, error)) {
        case Outcome::Committed:
            batchCommitted();
            return;
        case Outcome::NoTransaction:
            runAlone(batch, pos, to);
            return;
        case Outcome::CommitFailed:
            reportCommitFailure(int(to - pos), error);
            runAlone(batch, pos, to);
            return;
        case Outcome::StatementFailed:
            break;
        }
        // The requests before the failing one went well: they are written
        // again together; the failing one runs alone and reports; the rest
        // go on as a new batch.
        if (failedAt > pos) {
            size_t again = failedAt;
            QString againError;
            const Outcome outcome = tryTransaction(batch, pos, failedAt, again, againError);
            if (outcome == Outcome::CommitFailed)
                reportCommitFailure(int(failedAt - pos), againError);
            if (outcome != Outcome::Committed)
                runAlone(batch, pos, failedAt);
        }
        runAlone(batch, failedAt, failedAt + 1);
        pos = failedAt + 1;
    }
}

SqlBatchThread::Outcome SqlBatchThread::tryTransaction(Batch &batch, size_t from, size_t to,
                                                       size_t &failedAt, QString &error)
{
    QSqlDatabase db = batchConnection();
    if (!db.isValid() || !db.isOpen() || !db.transaction())
        return Outcome::NoTransaction;
    for (size_t k = from; k < to; ++k) {
        if (!execute(*batch[k], true)) {
            // SQLite may have rolled back already (a full disk, say); the
            // requests after the failure did not run, so nothing of this
            // transaction stays either way.
            db.rollback();
            failedAt = k;
            return Outcome::StatementFailed;
        }
    }
    if (db.commit())
        return Outcome::Committed;
    error = commitErrorText(db.lastError());
    db.rollback();
    return Outcome::CommitFailed;
}

void SqlBatchThread::runAlone(Batch &batch, size_t from, size_t to)
{
    for (size_t k = from; k < to; ++k)
        execute(*batch[k], false);
}

bool SqlBatchThread::enterWriteAheadLog(QSqlDatabase &db)
{
    QSqlQuery mode(db);
    return mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && mode.next()
        && mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

void SqlBatchThread::checkpointWriteAheadLog(QSqlDatabase &db)
{
    if (!db.isOpen())
        return;
    QSqlQuery checkpoint(db);
    checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
}

void SqlBatchThread::releaseCacheMemory(QSqlDatabase &db)
{
    if (!db.isOpen())
        return;
    QSqlQuery shrink(db);
    shrink.exec(QStringLiteral("PRAGMA shrink_memory"));
}

void SqlBatchThread::leaveWriteAheadLog(QSqlDatabase &db)
{
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    query.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
}

} // namespace DVCore
