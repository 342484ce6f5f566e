#include "designer/flowmanager/flowstatusfollower.h"
#include "designer/connection/sarocconnection.h"
#include <QMetaObject>
#include <memory>

namespace Omvika {

// Lives on the follower's thread; its connection is made and used there.
class FlowStatusWorker : public QObject
{
    Q_OBJECT
public:
    void round(const FlowStatusFollower::Endpoint &endpoint, const QStringList &ids)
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
        QStringList held;
        QMap<QString, QString> states;
        const bool ok = m_connection->flowIds(held);
        if (ok) {
            for (const QString &id : ids) {
                if (!held.contains(id))
                    continue;
                const QString state = m_connection->flowState(id);
                if (state.isEmpty())
                    break; // the server went silent: the next round asks again
                states.insert(id, state);
            }
        }
        emit answered(ok, held, states, ids);
    }
    void end() { m_connection.reset(); }

signals:
    void answered(bool ok, const QStringList &held, const QMap<QString, QString> &states,
                  const QStringList &asked);

private:
    std::unique_ptr<SarocConnection> m_connection;
    FlowStatusFollower::Endpoint m_endpoint;
};

FlowStatusFollower::FlowStatusFollower(EndpointSource endpoint, QObject *parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
{
    m_thread.setObjectName(QStringLiteral("FlowStatusFollower"));
    m_worker = new FlowStatusWorker;
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &FlowStatusWorker::answered, this, &FlowStatusFollower::roundEnded,
            Qt::QueuedConnection);
    m_thread.start();
}

FlowStatusFollower::~FlowStatusFollower()
{
    // The worker and its connection go on their own thread, after a round
    // in flight (bounded by its calls' bounds); then the thread ends.
    FlowStatusWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] {
        worker->end();
        delete worker;
    }, Qt::BlockingQueuedConnection);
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

void FlowStatusFollower::startRound()
{
    m_asking = true;
    const QStringList ids = m_next;
    m_next.clear();
    const Endpoint endpoint = m_endpoint ? m_endpoint() : Endpoint();
    FlowStatusWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, endpoint, ids] { worker->round(endpoint, ids); },
                              Qt::QueuedConnection);
}

void FlowStatusFollower::roundEnded(bool ok, const QStringList &held, const QMap<QString, QString> &states,
                                    const QStringList &asked)
{
    m_asking = false;
    emit answered(ok, held, states, asked);
    if (!m_next.isEmpty() && !m_asking)
        startRound();
}

} // namespace Omvika

#include "flowstatusfollower.moc"
