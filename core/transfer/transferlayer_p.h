#pragma once
#include "core/transfer/transferlayer.h"
#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>
#include <atomic>
#include <curl/curl.h>

namespace DVCore {

// The libcurl state of one session: an easy handle run through a multi
// handle of its own, so that abort() from another thread can wake the
// transfer at once (curl_multi_wakeup) and the open connection stays cached
// in the multi handle between operations.
class TransferCurlCore
{
public:
    enum Protocol { Ftp, Smtp, Pop3 };

    explicit TransferCurlCore(Protocol protocol);
    ~TransferCurlCore();

    // Resets the easy handle and applies the session's settings; the
    // operation then sets its own options. `path` is the URL path after the
    // host (already percent-encoded, beginning with "/").
    void prepare(const QByteArray &path);
    // Runs the prepared transfer; sets lastError on failure. A session that
    // takes STARTTLS when offered (SMTP, POP3) asks for it: only when the
    // server turns out not to offer it at all is the transfer run again in
    // plain text, and the session stays plain from then on. A server that
    // offers it but fails the upgrade, or whose certificate is refused, ends
    // the transfer before any login is sent.
    bool perform();
    // QUIT on the cached connection, then a fresh multi handle. An aborted
    // session, or one told to `cut`, cuts its connections first, so the
    // server sees no QUIT (a POP3 server then commits nothing of the
    // session).
    void closeConnections(bool cut = false);
    void abort();
    // Marks the session failed with `text` without running anything.
    void fail(const QString &text);

    Protocol protocol;
    CURL *easy = nullptr;
    QMutex wakeMutex;        // guards `multi` against abort() during its replacement
    CURLM *multi = nullptr;  // replaced only on the session's thread, under wakeMutex
    std::atomic<bool> aborted{false};

    // Settings (the session's thread only).
    QString host;
    quint16 port = 0;
    QByteArray user, password;
    TransferSecurity security = TransferSecurity::None;
    bool verifyPeer = true;
    QString caFile;  // trusted besides the system's authorities
    bool plainServer = false; // ExplicitTry: the server offered no STARTTLS
    TransferProxy proxyType = TransferProxy::NoProxy;
    QByteArray proxyHost, proxyUser, proxyPassword;
    int proxyPort = 0;
    long connectTimeout = 30;
    long idleTimeout = 60;
    TransferSession::ProgressFunction progress;

    // Results of the last perform.
    QString lastError;
    QByteArray lastReply;       // last complete reply line
    QByteArray lastErrorReply;  // last reply line that reported an error
    bool uploading = false;
    qint64 lastProgress = 0;
    bool tlsOffered = false; // the server announced STARTTLS / STLS
    // SMTP: a command about the message (MAIL FROM, RCPT TO or DATA) was
    // sent since the session's greeting and log-on, so a refusal that
    // follows is the message's own.
    bool messageCommand = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Connections opened and closed so far (the session's thread): an
    // operation that needed a new one did not run in the session of the
    // ones before it.
    quint64 socketsOpened = 0;
    quint64 socketsClosed = 0;

private:
    CURLcode runTransfer(bool *stopped);
    bool tlsRequested() const;
    // The text of a failure to protect the connection (empty for any other
    // failure): the server, the cause, and that no login went out.
    QString tlsFailure(CURLcode result) const;
    QString serverName() const; // "host:port", or the host alone
    static CURLcode sslContextCallback(CURL *, void *context, void *user);
    void cutConnectionsWhenAborted();
    static curl_socket_t openSocketCallback(void *user, curlsocktype purpose,
                                            struct curl_sockaddr *address);
    static int closeSocketCallback(void *user, curl_socket_t socket);
    QSet<curl_socket_t> m_sockets; // open connections (the session's thread)
    void takeReplyLine(const QByteArray &line);
    static int debugCallback(CURL *, curl_infotype type, char *data, size_t size, void *user);
    static int xferinfoCallback(void *user, curl_off_t dltotal, curl_off_t dlnow,
                                curl_off_t ultotal, curl_off_t ulnow);
    QByteArray m_pendingReply; // reply text not yet ended by a line break
};

} // namespace DVCore
