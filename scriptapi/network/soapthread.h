#pragma once
#include "scriptapi/vespid_export.h"
#include <QByteArray>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>

class QSslError;
class QTcpSocket;

namespace Network8 {

// One HTTP or HTTPS exchange of a SOAP message, run on a worker thread of
// its own while the calling thread waits (request()). Our own HTTP/1.0
// client: "POST <path> HTTP/1.0" (the URL's path, no query), then the
// header fields "Host", "Content-Type" (text/xml; charset="utf-8"),
// "SOAPAction" (the action as given, unquoted) and "content-length", and the
// message as UTF-8. An https URL connects encrypted (default port 443) and
// refuses every certificate error; any other scheme connects plainly
// (default port 80). The answer ends when the server closes the
// connection, or after its content-length or last chunk.
//
// Failures are logged to the process-wide log at severity error: an HTTP
// status other than 200 ("Error processing SOAP request: [%1]" with
// "<status>: <reason>", then "HTTP response: [%1]" with the answer's head;
// the body is still read, as a SOAP fault comes with 500); a failed
// exchange ("Error processing SOAP request: [%1]", then "Last HTTP
// response: [%1]" or "Last HTTP response is not available."); every
// refused certificate ("SSL Error: [%1]"). The message and passwords are
// never logged, URLs without their user information.
//
// An answer larger than the size limit (head and body as received, default
// 64 MiB) or an exchange that takes longer than the time-out (connecting,
// sending and receiving together, default 120 s) ends as failed ("SOAP
// response is larger than %1 bytes", "No complete SOAP response within %1
// seconds"): a peer that sends without end or stalls can neither fill the
// memory nor hold the script. The "Host" field carries the port when the
// URL names one other than the scheme's default.
//
// abort() and the stop check end a running exchange as failed with
// "Request aborted". The thread object belongs to the thread that made it;
// abort() may come from any thread.
class VESPID_EXPORT SOAPThread : public QThread
{
    Q_OBJECT
public:
    // Asked about every 100 ms while the exchange runs, on the worker
    // thread; true aborts it.
    using StopCheck = std::function<bool()>;

    // The whole exchange, blocking the calling thread: logs "Starting SOAP
    // request to [%1]", runs the worker and logs "Finished SOAP request".
    // The answer's bytes, or empty when the exchange failed, the reason
    // then in `error`. A status other than 200 is no failure here: its body
    // comes back, `error` holding its reason phrase.
    static QByteArray request(const QString &url, const QString &body, const QString &action,
                              QString *error = nullptr, StopCheck stop = StopCheck());

    SOAPThread(const QString &url, const QString &body, const QString &action,
               StopCheck stop = StopCheck());
    ~SOAPThread() override;

    // The limits of every exchange that starts afterwards, for the whole
    // process (any thread); a value of 0 or less restores its default.
    static void setLimits(qint64 maxResponseBytes, int timeoutMs);
    static qint64 maxResponseBytes();
    static int timeoutMs();
    static constexpr qint64 DefaultMaxResponseBytes = qint64(64) << 20;
    static constexpr int DefaultTimeoutMs = 120000;

    // Any thread: ends the exchange as failed ("Request aborted").
    void abort();
    // After the thread ended.
    bool failed() const;
    QByteArray response() const;
    QString errorText() const;

protected:
    void run() override;

private:
    struct Exchange;

    void readResponseHeader(Exchange &exchange);
    void httpRequestFinished(Exchange &exchange, bool error, const QString &errorText);
    void OnSslErrors(const QList<QSslError> &errors);

    const QUrl m_url;
    const QByteArray m_body;
    const QString m_action;
    const StopCheck m_stop;
    const qint64 m_maxResponse; // the limits when the thread object was made
    const int m_timeoutMs;
    std::atomic<bool> m_abort{false};
    // Written by the worker thread, read after it ended (QThread::wait
    // orders the two).
    bool m_failed = false;
    QByteArray m_response;
    QString m_error;
};

} // namespace Network8
