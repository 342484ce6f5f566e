#include "soaprecorder.h"
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <future>

namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// The first element inside a SOAP body, whatever the prefixes.
const QRegularExpression &operationPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("<(?:[A-Za-z_][\\w.-]*:)?Body[^>]*>\\s*<(?:[A-Za-z_][\\w.-]*:)?([A-Za-z_][\\w.-]*)"));
    return pattern;
}

} // namespace

// One client connection and its upstream twin; what the client sends is
// scanned for operations as it passes.
class SoapRecorderPipe : public QObject
{
public:
    SoapRecorderPipe(QTcpSocket *client, quint16 target, SoapRecorder *recorder, QObject *parent)
        : QObject(parent)
        , m_client(client)
        , m_recorder(recorder)
    {
        client->setParent(this);
        m_upstream = new QTcpSocket(this);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            m_upstream->write(m_pending);
            m_pending.clear();
        });
        connect(client, &QTcpSocket::readyRead, this, &SoapRecorderPipe::fromClient);
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] {
            const QByteArray answer = m_upstream->readAll();
            if (!m_holding)
                m_client->write(answer);
        });
        connect(client, &QTcpSocket::disconnected, this, [this] { end(m_upstream); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] { end(m_client); });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (m_upstream->state() != QAbstractSocket::ConnectedState)
                end(m_client);
        });
        m_upstream->connectToHost(kLoopback, target);
        fromClient();
    }

private:
    void fromClient()
    {
        const QByteArray data = m_client->readAll();
        if (data.isEmpty())
            return;
        m_seen.append(data);
        const QString text = QString::fromLatin1(m_seen);
        QRegularExpressionMatch match = operationPattern().match(text, m_scanned);
        while (match.hasMatch()) {
            m_recorder->note(match.captured(1));
            m_holding = m_holding || m_recorder->holdsAnswersTo(match.captured(1));
            m_scanned = match.capturedEnd(0);
            match = operationPattern().match(text, m_scanned);
        }
        if (m_upstream->state() == QAbstractSocket::ConnectedState)
            m_upstream->write(data);
        else
            m_pending.append(data);
    }
    // The other side ends once what it holds is written; then the pipe goes.
    void end(QTcpSocket *other)
    {
        if (m_ending)
            return;
        m_ending = true;
        if (other->state() == QAbstractSocket::ConnectedState)
            other->flush();
        other->disconnectFromHost();
        deleteLater();
    }

    QTcpSocket *m_client;
    QTcpSocket *m_upstream = nullptr;
    SoapRecorder *m_recorder;
    QByteArray m_pending;
    QByteArray m_seen;
    qsizetype m_scanned = 0;
    bool m_ending = false;
    bool m_holding = false; // the client asked an operation whose answers are held
};

class SoapRecorderWorker : public QObject
{
public:
    SoapRecorderWorker(quint16 target, SoapRecorder *recorder)
        : m_target(target)
        , m_recorder(recorder)
    {
    }
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server->nextPendingConnection())
                new SoapRecorderPipe(client, m_target, m_recorder, this);
        });
        return m_server->listen(kLoopback, 0) ? m_server->serverPort() : 0;
    }

private:
    quint16 m_target;
    SoapRecorder *m_recorder;
    QTcpServer *m_server = nullptr;
};

SoapRecorder::SoapRecorder(quint16 target)
{
    // The port comes back through a promise rather than a call queued to
    // the thread, so that the hand-over is one the sanitizers see.
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    m_thread.reset(QThread::create([this, target, listening = std::move(listening)]() mutable {
        SoapRecorderWorker worker(target, this);
        listening.set_value(worker.listen());
        // Until quit(); a quit that came first ends it at once.
        QEventLoop loop;
        loop.exec();
    }));
    m_thread->start();
    m_port = port.get();
}

SoapRecorder::~SoapRecorder()
{
    // The worker and its pipes end on their own thread.
    m_thread->quit();
    m_thread->wait();
}

QStringList SoapRecorder::operations() const
{
    QMutexLocker locker(&m_mutex);
    return m_operations;
}

void SoapRecorder::holdAnswersTo(const QString &operation)
{
    QMutexLocker locker(&m_mutex);
    m_held.append(operation);
}

bool SoapRecorder::holdsAnswersTo(const QString &operation) const
{
    QMutexLocker locker(&m_mutex);
    return m_held.contains(operation);
}

void SoapRecorder::note(const QString &operation)
{
    QMutexLocker locker(&m_mutex);
    m_operations.append(operation);
}
