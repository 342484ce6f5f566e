#pragma once
// Helpers of the SOAP tests: a recording HTTP(S) peer on 127.0.0.1 and a
// self-signed certificate made at test time.
#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

namespace SoapTest {

// A certificate and key for 127.0.0.1, made by openssl in a private folder.
struct SelfSigned
{
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    QString error;

    SelfSigned()
    {
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), cert});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            error = QString::fromLocal8Bit(openssl.readAll());
            return;
        }
        QFile certFile(cert);
        QFile keyFile(keyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the certificate");
            return;
        }
        certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    }
    bool ok() const { return !certificate.isNull() && !key.isNull(); }
};

// An HTTP peer on 127.0.0.1 in a thread of its own (the SOAP exchange blocks
// the test's thread). It reads each whole request (head and the body its
// content-length announces), records the raw bytes and sends what `answer`
// returns, then closes; an empty answer sends nothing and keeps the
// connection open. With a certificate it speaks TLS.
class SoapPeer : public QThread
{
public:
    using Answer = std::function<QByteArray(const QByteArray &request)>;

    explicit SoapPeer(Answer answer, const SelfSigned *tls = nullptr, bool close = true)
        : m_answer(std::move(answer)), m_tls(tls), m_close(close)
    {
        start();
        m_ready.acquire();
    }
    ~SoapPeer() override
    {
        quit();
        wait();
    }
    quint16 port() const { return m_port; }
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
    // Waits until a whole request has arrived (released once per request).
    bool waitForRequest(int timeoutMs = 10000) { return m_received.tryAcquire(1, timeoutMs); }
    // Waits until a connection came (released once per connection).
    bool waitForConnection(int timeoutMs = 10000) { return m_connected.tryAcquire(1, timeoutMs); }

protected:
    void run() override
    {
        std::unique_ptr<QTcpServer> server;
        if (m_tls) {
            auto *ssl = new QSslServer;
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(m_tls->certificate);
            configuration.setPrivateKey(m_tls->key);
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(configuration);
            server.reset(ssl);
        } else {
            server = std::make_unique<QTcpServer>();
        }
        server->listen(QHostAddress::LocalHost, 0);
        m_port = server->serverPort();
        QTcpServer *raw = server.get();
        QObject::connect(raw, &QTcpServer::pendingConnectionAvailable, raw, [this, raw] {
            while (QTcpSocket *socket = raw->nextPendingConnection())
                serve(socket);
        });
        m_ready.release();
        exec();
    }

private:
    void serve(QTcpSocket *socket)
    {
        {
            QMutexLocker locker(&m_mutex);
            ++m_connections;
        }
        m_connected.release();
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray &line : buffer->left(end).split('\n')) {
                const QByteArray trimmed = line.trimmed();
                if (trimmed.toLower().startsWith("content-length:"))
                    length = trimmed.mid(15).trimmed().toLongLong();
            }
            if (buffer->size() < end + 4 + length)
                return;
            const QByteArray request = buffer->left(end + 4 + length);
            buffer->remove(0, end + 4 + length);
            {
                QMutexLocker locker(&m_mutex);
                m_requests.append(request);
            }
            m_received.release();
            const QByteArray reply = m_answer(request);
            if (reply.isEmpty())
                return;
            socket->write(reply);
            if (m_close)
                socket->disconnectFromHost();
        });
    }

    Answer m_answer;
    const SelfSigned *m_tls;
    const bool m_close;
    QSemaphore m_ready;
    QSemaphore m_received;
    QSemaphore m_connected;
    quint16 m_port = 0;
    mutable QMutex m_mutex; // guards m_requests, m_connections
    QList<QByteArray> m_requests;
    int m_connections = 0;
};

// An HTTP/1.0 answer; without `length` the body ends with the connection.
inline QByteArray answer(int status, const QByteArray &reason, const QByteArray &body,
                         bool length = true)
{
    QByteArray text = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/xml; charset=utf-8\r\n";
    if (length)
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// An envelope around a body's content.
inline QByteArray envelope(const QByteArray &body, const QByteArray &declaration = QByteArray())
{
    return declaration
        + "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
          " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><SOAP-ENV:Body>"
        + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The body of a recorded request (after its head).
inline QByteArray requestBody(const QByteArray &request)
{
    const qsizetype end = request.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : request.mid(end + 4);
}

// The head lines of a recorded request, without the blank line.
inline QList<QByteArray> requestHead(const QByteArray &request)
{
    const qsizetype end = request.indexOf("\r\n\r\n");
    return request.left(end).split('\n');
}

} // namespace SoapTest
