#include "designer/flowmanager/flowstatusfollower.h"
#include "designer/connection/sarocconnection.h"
#include <QDateTime>
#include <QMetaObject>
#include <future>
#include <memory>
#include <mutex>

namespace Omvika {

struct FlowStatusMailbox
{
    std::mutex mutex;
    // Asked by the follower:
    FlowStatusFollower::Endpoint endpoint;
    QStringList ids;
    // Found by the worker:
    bool ok = false;
    QStringList held;
    QMap<QString, QString> states;
    QStringList asked;
    // Set by the follower's end: the worker fulfils it once it is gone.
    std::promise<void> *ended = nullptr;
};

// Lives on the follower's thread; its connection is made and used there.
// What a round asks and what it found cross between the two threads through
// `m_mailbox`, under its own lock, so each side reads only what the other
// finished writing before it let go of the lock; the queued calls carry no
// data, only the wake-up.
class FlowStatusWorker : public QObject
{
    Q_OBJECT
public:
    explicit FlowStatusWorker(FlowStatusMailbox &mailbox)
        : m_mailbox(mailbox)
    {
    }

    void round()
    {
        FlowStatusFollower::Endpoint endpoint;
        QStringList ids;
        {
            std::lock_guard<std::mutex> lock(m_mailbox.mutex);
            endpoint = std::move(m_mailbox.endpoint);
            ids = std::move(m_mailbox.ids);
        }
        SarocConnection *connection = connectionTo(endpoint);
        QStringList held;
        QMap<QString, QString> states;
        const bool ok = connection->flowIds(held);
        if (ok) {
            for (const QString &id : ids) {
                if (!held.contains(id))
                    continue;
                const QString state = connection->flowState(id);
                if (state.isEmpty())
                    break; // the server went silent: the next round asks again
                states.insert(id, state);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mailbox.mutex);
            m_mailbox.ok = ok;
            m_mailbox.held = std::move(held);
            m_mailbox.states = std::move(states);
            m_mailbox.asked = std::move(ids);
        }
        emit roundDone();
    }
    // The log records after `after`, page by page, on the kept connection.
    bool readLog(const FlowStatusFollower::Endpoint &endpoint, const QString &after, int mostPages,
                 KessikLogRecordList &records)
    {
        SarocConnection *connection = connectionTo(endpoint);
        bool failed = false;
        int pages = 0;
        // Both signals come on this thread, from within the call.
        const QMetaObject::Connection arrived = QObject::connect(
            connection, &SarocConnection::kessikLogsArrived, connection,
            [&](const QString &, const KessikLogRecordList &page) {
                if (++pages <= mostPages)
                    records += page;
            },
            Qt::DirectConnection);
        const QMetaObject::Connection error = QObject::connect(
            connection, &SarocConnection::tcpError, connection, [&](const QString &) { failed = true; },
            Qt::DirectConnection);
        QDateTime newest;
        connection->getKessikLogs(after, newest);
        QObject::disconnect(arrived);
        QObject::disconnect(error);
        return !failed;
    }
    void end() { m_connection.reset(); }

signals:
    void roundDone();

private:
    // The kept connection, made anew when the window's endpoint changed.
    SarocConnection *connectionTo(const FlowStatusFollower::Endpoint &endpoint)
    {
        if (!m_connection || m_endpoint.host != endpoint.host || m_endpoint.port != endpoint.port
            || m_endpoint.user != endpoint.user || m_endpoint.password != endpoint.password) {
            m_connection.reset();
            m_connection = std::make_unique<SarocConnection>(endpoint.applicationName, false, endpoint.user,
                                                             endpoint.password, endpoint.host, endpoint.port);
            SarocCallLimits limits;
            limits.ordinaryMs = FlowStatusFollower::kCallBoundMs;
            limits.statusMs = FlowStatusFollower::kCallBoundMs;
            limits.longMs = FlowStatusFollower::kCallBoundMs;
            limits.connectMs = std::min(limits.connectMs, FlowStatusFollower::kCallBoundMs);
            m_connection->setCallLimits(limits);
            m_endpoint = endpoint;
        }
        return m_connection.get();
    }

    FlowStatusMailbox &m_mailbox;
    std::unique_ptr<SarocConnection> m_connection;
    FlowStatusFollower::Endpoint m_endpoint;
};

FlowStatusFollower::FlowStatusFollower(EndpointSource endpoint, QObject *parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_mailbox(std::make_unique<FlowStatusMailbox>())
{
    m_thread.setObjectName(QStringLiteral("FlowStatusFollower"));
    m_worker = new FlowStatusWorker(*m_mailbox);
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &FlowStatusWorker::roundDone, this, &FlowStatusFollower::roundEnded,
            Qt::QueuedConnection);
    m_thread.start();
}

FlowStatusFollower::~FlowStatusFollower()
{
    // The worker and its connection go on their own thread, after a round
    // in flight (bounded by its calls' bounds); then the thread ends. The
    // end is told through a promise, a hand-over a thread sanitizer sees
    // (Qt's blocking call waits on a semaphore of its own, which it does
    // not). The promise itself crosses through the mailbox, as a round's
    // data does: made here, taken there under the mailbox's lock (the
    // queued call's own hand-over is inside Qt, where the sanitizer does
    // not see it).
    FlowStatusWorker *worker = m_worker;
    FlowStatusMailbox *mailbox = m_mailbox.get();
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        mailbox->ended = &ended;
    }
    QMetaObject::invokeMethod(worker, [worker, mailbox] {
        worker->end();
        delete worker;
        std::promise<void> *promise = nullptr;
        {
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            std::swap(promise, mailbox->ended);
        }
        promise->set_value();
    }, Qt::QueuedConnection);
    done.wait();
    m_thread.quit();
    m_thread.wait();
}

void FlowStatusFollower::ask(const QStringList &ids)
{
    for (const QString &id : ids) {
        if (!m_next.contains(id))
            m_next.append(id);
    }
    if (!m_asking)
        startRound();
}

void FlowStatusFollower::readLog(const QString &tag, const QString &after, int mostPages)
{
    const Endpoint endpoint = m_endpoint ? m_endpoint() : Endpoint();
    FlowStatusWorker *worker = m_worker;
    // The destructor waits on the worker's thread for what was queued
    // before it, so the follower outlives this call; its answer is queued
    // back and dropped when the follower has gone meanwhile.
    QMetaObject::invokeMethod(worker, [this, worker, endpoint, tag, after, mostPages] {
        KessikLogRecordList records;
        const bool ok = worker->readLog(endpoint, after, mostPages, records);
        QMetaObject::invokeMethod(this, [this, tag, ok, records] { emit logRead(tag, ok, records); },
                                  Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void FlowStatusFollower::startRound()
{
    m_asking = true;
    // Read before the lock: the source is the window's connection, not ours.
    Endpoint endpoint = m_endpoint ? m_endpoint() : Endpoint();
    {
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        m_mailbox->endpoint = std::move(endpoint);
        m_mailbox->ids = std::move(m_next);
    }
    m_next = QStringList();
    QMetaObject::invokeMethod(m_worker, &FlowStatusWorker::round, Qt::QueuedConnection);
}

void FlowStatusFollower::roundEnded()
{
    bool ok = false;
    QStringList held;
    QMap<QString, QString> states;
    QStringList asked;
    {
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        ok = m_mailbox->ok;
        held = std::move(m_mailbox->held);
        states = std::move(m_mailbox->states);
        asked = std::move(m_mailbox->asked);
    }
    m_asking = false;
    emit answered(ok, held, states, asked);
    if (!m_next.isEmpty() && !m_asking)
        startRound();
}

} // namespace Omvika

#include "flowstatusfollower.moc"
