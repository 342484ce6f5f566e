#include "scriptapi/network/soapthread.h"
#include "core/environment/logging.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace Network8 {

namespace {

const int StopCheckIntervalMs = 100;
// An answer head longer than this is no HTTP answer we can use.
const qsizetype MaxHeadSize = 64 * 1024;

const char *const RequestAborted = "Request aborted";

std::atomic<qint64> s_maxResponse{SOAPThread::DefaultMaxResponseBytes};
std::atomic<int> s_timeoutMs{SOAPThread::DefaultTimeoutMs};
const char *const InvalidHeader = "Invalid HTTP response header";

DVCore::ILogInterface *processLog()
{
    return DVCore::Logging::instance();
}

void logError(const char *operation, const QString &argument)
{
    processLog()->log(DVCore::SevError, QString::fromLatin1(operation), argument, false);
}

// What the answer parser found.
enum class Parse {
    NeedMore,
    Complete,
    Failed,
};

} // namespace

// The state of the one exchange of a worker thread; lives on its stack.
struct SOAPThread::Exchange
{
    QByteArray buffer; // received and not yet taken apart
    bool headerDone = false;
    QByteArray head; // the last answer head, without its blank line
    int status = 0;
    QByteArray reason;
    qint64 contentLength = -1; // -1: none given
    bool chunked = false;
    QByteArray body;
    QString parseError;
    bool done = false;

    // Takes apart what was received; `headerNow` tells that the head of
    // the answer was completed by this call.
    Parse parse(bool &headerNow);

private:
    Parse parseHead(bool &again);
    Parse parseChunks();
    Parse fail(const char *text)
    {
        parseError = QString::fromLatin1(text);
        return Parse::Failed;
    }
};

Parse SOAPThread::Exchange::parse(bool &headerNow)
{
    headerNow = false;
    while (!headerDone) {
        bool again = false;
        const Parse result = parseHead(again);
        if (result != Parse::NeedMore)
            return result;
        if (!again) {
            if (!headerDone)
                return Parse::NeedMore;
            headerNow = true;
        }
    }
    if (chunked)
        return parseChunks();
    body += buffer;
    buffer.clear();
    if (contentLength >= 0 && body.size() >= contentLength) {
        body.truncate(contentLength);
        return Parse::Complete;
    }
    return Parse::NeedMore;
}

// Reads one head from the buffer: NeedMore with `again` set after an
// interim (1xx) head, NeedMore with headerDone set after the final one.
Parse SOAPThread::Exchange::parseHead(bool &again)
{
    again = false;
    qsizetype end = buffer.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    const qsizetype bare = buffer.indexOf("\n\n");
    if (bare >= 0 && (end < 0 || bare < end)) {
        end = bare;
        skip = 2;
    }
    if (end < 0)
        return buffer.size() > MaxHeadSize ? fail(InvalidHeader) : Parse::NeedMore;
    if (end > MaxHeadSize)
        return fail(InvalidHeader);
    head = buffer.left(end);
    buffer.remove(0, end + skip);

    const QList<QByteArray> lines = head.split('\n');
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> parts = statusLine.split(' ');
    bool ok = false;
    status = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
    if (!statusLine.startsWith("HTTP/") || !ok || status < 100 || status > 999)
        return fail(InvalidHeader);
    const qsizetype reasonStart = statusLine.indexOf(' ', statusLine.indexOf(' ') + 1);
    reason = reasonStart < 0 ? QByteArray() : statusLine.mid(reasonStart + 1);
    if (status < 200) {
        again = true; // "100 Continue" and the like: the answer follows
        return Parse::NeedMore;
    }
    contentLength = -1;
    chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            contentLength = value.toLongLong(&ok);
            if (!ok || contentLength < 0)
                return fail(InvalidHeader);
        } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
            chunked = true;
        }
    }
    headerDone = true;
    return Parse::NeedMore;
}

Parse SOAPThread::Exchange::parseChunks()
{
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf('\n');
        if (lineEnd < 0)
            return buffer.size() > MaxHeadSize ? fail("Invalid HTTP chunked body") : Parse::NeedMore;
        QByteArray sizeText = buffer.left(lineEnd).trimmed();
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return fail("Invalid HTTP chunked body");
        if (size == 0)
            return Parse::Complete; // trailers are not needed
        if (buffer.size() < lineEnd + 1 + size + 2)
            return Parse::NeedMore;
        body += buffer.mid(lineEnd + 1, size);
        qsizetype next = lineEnd + 1 + size;
        if (buffer.at(next) == '\r')
            ++next;
        if (buffer.at(next) != '\n')
            return fail("Invalid HTTP chunked body");
        buffer.remove(0, next + 1);
    }
}

SOAPThread::SOAPThread(const QString &url, const QString &body, const QString &action,
                       StopCheck stop)
    : m_url(url)
    , m_body(body.toUtf8())
    , m_action(action)
    , m_stop(std::move(stop))
    , m_maxResponse(s_maxResponse.load())
    , m_timeoutMs(s_timeoutMs.load())
{
}

void SOAPThread::setLimits(qint64 maxResponseBytes, int timeoutMs)
{
    s_maxResponse.store(maxResponseBytes > 0 ? maxResponseBytes : DefaultMaxResponseBytes);
    s_timeoutMs.store(timeoutMs > 0 ? timeoutMs : DefaultTimeoutMs);
}

qint64 SOAPThread::maxResponseBytes()
{
    return s_maxResponse.load();
}

int SOAPThread::timeoutMs()
{
    return s_timeoutMs.load();
}

SOAPThread::~SOAPThread()
{
    abort();
    wait();
}

void SOAPThread::abort()
{
    m_abort.store(true);
}

bool SOAPThread::failed() const
{
    return m_failed;
}

QByteArray SOAPThread::response() const
{
    return m_response;
}

QString SOAPThread::errorText() const
{
    return m_error;
}

QByteArray SOAPThread::request(const QString &url, const QString &body, const QString &action,
                               QString *error, StopCheck stop)
{
    processLog()->log(DVCore::SevInfo, QStringLiteral("Starting SOAP request to [%1]"),
                      QUrl(url).toString(QUrl::RemoveUserInfo), false);
    SOAPThread thread(url, body, action, std::move(stop));
    thread.start(QThread::InheritPriority);
    thread.wait();
    if (error)
        *error = thread.errorText();
    const QByteArray answer = thread.failed() ? QByteArray() : thread.response();
    processLog()->log(DVCore::SevInfo, QStringLiteral("Finished SOAP request"), false);
    return answer;
}

void SOAPThread::run()
{
    const bool secure =
        m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secure && !QSslSocket::supportsSsl()) {
        m_error = QStringLiteral("SSL is not supported.");
        m_failed = true;
        return;
    }

    Exchange exchange;
    QEventLoop loop;
    auto finish = [this, &exchange, &loop](bool error, const QString &text) {
        if (exchange.done)
            return;
        exchange.done = true;
        httpRequestFinished(exchange, error, text);
        loop.quit();
    };

    const QString host = m_url.host(QUrl::FullyEncoded);
    if (!m_url.isValid() || host.isEmpty()) {
        finish(true, QStringLiteral("Invalid URL"));
        return;
    }
    // The action goes into a header line as it is: a line break in it
    // would end the line and let the text forge header fields.
    if (m_action.contains(QLatin1Char('\r')) || m_action.contains(QLatin1Char('\n'))) {
        finish(true, QStringLiteral("Invalid SOAP action"));
        return;
    }
    QString path = m_url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    const int defaultPort = secure ? 443 : 80;
    const quint16 port = quint16(m_url.port(defaultPort));
    // A server behind another port (a virtual host, a proxy) needs it to
    // find the site; the default port is left out, as browsers do.
    QString hostField = host;
    if (port != defaultPort)
        hostField += QLatin1Char(':') + QString::number(port);
    QByteArray request = "POST " + path.toLatin1() + " HTTP/1.0\r\n";
    request += "Host: " + hostField.toLatin1() + "\r\n";
    request += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
    request += "SOAPAction: " + m_action.toLatin1() + "\r\n";
    request += "content-length: " + QByteArray::number(m_body.size()) + "\r\n\r\n";
    request += m_body;

    std::unique_ptr<QTcpSocket> socket;
    if (secure) {
        auto *ssl = new QSslSocket;
        socket.reset(ssl);
        // Certificate errors are logged and not ignored: the handshake fails
        // and the exchange with it.
        connect(ssl, &QSslSocket::sslErrors, ssl,
                [this](const QList<QSslError> &errors) { OnSslErrors(errors); });
        connect(ssl, &QSslSocket::encrypted, ssl, [ssl, request] { ssl->write(request); });
    } else {
        socket = std::make_unique<QTcpSocket>();
        QTcpSocket *plain = socket.get();
        connect(plain, &QTcpSocket::connected, plain, [plain, request] { plain->write(request); });
    }
    QTcpSocket *raw = socket.get();

    auto take = [this, &exchange, raw, &finish] {
        if (exchange.done)
            return;
        // Never more than the limit in memory: what is over it is not read.
        const qint64 held = exchange.buffer.size() + exchange.body.size();
        exchange.buffer += raw->read(qMax<qint64>(0, m_maxResponse - held + 1));
        if (exchange.buffer.size() + exchange.body.size() > m_maxResponse) {
            finish(true, QStringLiteral("SOAP response is larger than %1 bytes")
                             .arg(m_maxResponse));
            return;
        }
        bool headerNow = false;
        const Parse result = exchange.parse(headerNow);
        if (headerNow)
            readResponseHeader(exchange);
        switch (result) {
        case Parse::Complete:
            finish(false, QString());
            break;
        case Parse::Failed:
            finish(true, exchange.parseError);
            break;
        case Parse::NeedMore:
            break;
        }
    };
    auto closed = [&exchange, &take, &finish] {
        take();
        if (exchange.done)
            return;
        if (!exchange.headerDone)
            finish(true, QStringLiteral("Server closed connection unexpectedly"));
        else if (exchange.chunked)
            finish(true, QStringLiteral("Invalid HTTP chunked body"));
        else if (exchange.contentLength >= 0)
            finish(true, QStringLiteral("Wrong content length"));
        else
            finish(false, QString()); // HTTP/1.0: the answer ends with the connection
    };
    connect(raw, &QTcpSocket::readyRead, raw, take);
    connect(raw, &QTcpSocket::disconnected, raw, closed);
    connect(raw, &QAbstractSocket::errorOccurred, raw,
            [raw, &closed, &finish](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::RemoteHostClosedError)
                    closed();
                else
                    finish(true, raw->errorString());
            });

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer stopTimer;
    connect(&stopTimer, &QTimer::timeout, &stopTimer, [this, &finish, &elapsed] {
        if (m_abort.load() || (m_stop && m_stop()))
            finish(true, QString::fromLatin1(RequestAborted));
        else if (elapsed.hasExpired(m_timeoutMs))
            finish(true, QStringLiteral("No complete SOAP response within %1 seconds")
                             .arg(m_timeoutMs / 1000.0));
    });
    stopTimer.start(StopCheckIntervalMs);

    if (m_abort.load() || (m_stop && m_stop())) {
        finish(true, QString::fromLatin1(RequestAborted));
    } else {
        if (secure)
            static_cast<QSslSocket *>(raw)->connectToHostEncrypted(host, port);
        else
            raw->connectToHost(host, port);
        if (!exchange.done)
            loop.exec();
    }
    stopTimer.stop();
    raw->disconnect();
    raw->abort();
}

void SOAPThread::readResponseHeader(Exchange &exchange)
{
    if (exchange.status == 200)
        return;
    m_error = QString::fromLatin1(exchange.reason);
    logError("Error processing SOAP request: [%1]",
             QStringLiteral("%1: %2").arg(exchange.status).arg(m_error));
    logError("HTTP response: [%1]", QString::fromLatin1(exchange.head));
}

void SOAPThread::httpRequestFinished(Exchange &exchange, bool error, const QString &errorText)
{
    if (!error) {
        m_response = exchange.body;
        return;
    }
    m_error = errorText;
    m_failed = true;
    logError("Error processing SOAP request: [%1]", errorText);
    if (exchange.headerDone)
        logError("Last HTTP response: [%1]", QString::fromLatin1(exchange.head));
    else
        processLog()->log(DVCore::SevError, QStringLiteral("Last HTTP response is not available."),
                          false);
}

void SOAPThread::OnSslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        logError("SSL Error: [%1]", error.errorString());
}

} // namespace Network8
