#pragma once
#include "scriptapi/environment/userglobaldata.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "core/environment/iloginterface.h"
#include "core/transfer/tests/recordinglog.h"
#include <QByteArray>
#include <QHostAddress>
#include <QJSEngine>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>

// Helpers of the script API tests.
namespace ScriptTest {

// One debug message of the entries manager.
struct DebugMessage
{
    int level = 0;
    QString message;
    QStringList arguments;
};

// An entries manager with a global data store in `dataFolder`; it records
// the debug messages. Register it by making it first in the process.
class EntriesManager : public IFrameworkEntriesManager
{
public:
    explicit EntriesManager(const QString &dataFolder)
        : m_data(dataFolder.isEmpty()
                     ? nullptr
                     : new UserGlobalData(dataFolder + QStringLiteral("/UserGlobalData.xml")))
    {
    }
    int getTimerInterval(const QString &, const QString &) override { return 0; }
    void setTimerInterval(const QString &, const QString &, int) override {}
    UserGlobalData *getUserGlobalData() override { return m_data.get(); }
    QString getTempFolderForJob(DVCore::IJT *, const QString &, IFrameworkEnvironment *) override
    {
        return QString();
    }
    DVCore::Flow *getFlowByName(const QString &) override { return nullptr; }
    QString getHostApplicationName() override { return QStringLiteral("Test"); }
    void finishEntryPoint(IFrameworkEnvironment *, const DVCore::Flow *,
                          DVCore::ILogInterface *) override
    {
    }
    void debugMessage(int level, const QString &message, const QStringList &arguments) override
    {
        QMutexLocker locker(&m_mutex);
        m_debug.append(DebugMessage{level, message, arguments});
    }
    DVCore::ILogInterface *logInterface() override { return &m_log; }

    QList<DebugMessage> debugMessages() const
    {
        QMutexLocker locker(&m_mutex);
        return m_debug;
    }
    void clearDebugMessages()
    {
        QMutexLocker locker(&m_mutex);
        m_debug.clear();
    }
    RecordingLog &log() { return m_log; }

private:
    std::unique_ptr<UserGlobalData> m_data;
    RecordingLog m_log;
    mutable QMutex m_mutex; // guards m_debug
    QList<DebugMessage> m_debug;
};

// Evaluates a script; a script error fails the test with its message.
inline QJSValue run(QJSEngine &engine, const QString &script)
{
    QJSValue result = engine.evaluate(script);
    if (result.isError())
        qWarning("script error: %s", qPrintable(result.toString()));
    return result;
}

// An HTTP peer on 127.0.0.1 that runs in a thread of its own, so the
// blocking download on the test's thread can talk to it. For each
// connection it reads the request head and hands it to `answer`, which
// returns the bytes to send (empty: send nothing and keep the connection).
// `answer` runs on the peer's thread.
class HttpPeer : public QThread
{
public:
    using Answer = std::function<QByteArray(const QByteArray &request)>;

    // With `close`, the connection ends after the answer.
    explicit HttpPeer(Answer answer, bool close = true)
        : m_answer(std::move(answer)), m_close(close)
    {
        start();
        m_ready.acquire();
    }
    ~HttpPeer() override
    {
        quit();
        wait();
    }
    quint16 port() const { return m_port; }
    // The request heads received so far.
    QList<QByteArray> requests() const
    {
        QMutexLocker locker(&m_mutex);
        return m_requests;
    }
    int connections() const
    {
        QMutexLocker locker(&m_mutex);
        return m_connections;
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                {
                    QMutexLocker locker(&m_mutex);
                    ++m_connections;
                }
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end + 4);
                    buffer->clear();
                    {
                        QMutexLocker locker(&m_mutex);
                        m_requests.append(head);
                    }
                    const QByteArray reply = m_answer(head);
                    if (reply.isEmpty())
                        return;
                    socket->write(reply);
                    if (m_close)
                        socket->disconnectFromHost();
                });
            }
        });
        m_ready.release();
        exec();
    }

private:
    Answer m_answer;
    const bool m_close;
    QSemaphore m_ready;
    quint16 m_port = 0;
    mutable QMutex m_mutex; // guards m_requests, m_connections
    QList<QByteArray> m_requests;
    int m_connections = 0;
};

// An HTTP answer with a body.
inline QByteArray httpAnswer(int status, const QByteArray &reason, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace ScriptTest
