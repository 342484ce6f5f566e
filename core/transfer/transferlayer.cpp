/*
 * Carries out FTP, SMTP and POP3 operations as blocking calls on libcurl. A session holds one
 * core, whose easy handle carries the options of the current operation and whose multi handle
 * keeps the connection open between operations. An operation calls prepare(), adds its own options
 * and data sinks, then calls perform(), which drives the transfer and turns a failure into
 * lastError. Meanwhile the callbacks collect the server's replies, count sockets and report
 * progress. An abort reaches a running transfer through an atomic flag and a wake-up of the multi
 * handle, which wakeMutex guards.
 */
#include "core/transfer/transferlayer.h"
#include "core/transfer/transferlayer_p.h"
#include "core/environment/encode.h"
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSysInfo>
#include <cstring>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

using Tamsel::Encode;

namespace DVCore {

namespace {

// Listings are held in memory whole, so a server that keeps sending is cut off at 67108864 bytes.
constexpr qint64 kMaxListingBytes = 64 * 1024 * 1024;
// Applies to each LIST, UIDL and TOP reply by itself; a retrieved message goes to a file and is
// not bound by it.
constexpr qint64 kMaxPop3ReplyBytes = 16 * 1024 * 1024;

// The library's global set-up has to be done before the first handle is made. call_once also makes
// a second thread wait until the first has finished it.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a curl_slist for the length of one operation.
class CurlList
{
public:
    CurlList() = default;
    // The library reads the list during the transfer without taking a copy, so a CurlList must be
    // declared before perform() and outlive it. Freeing a null list does nothing.
    ~CurlList() { curl_slist_free_all(m_list); }
    CurlList(const CurlList &) = delete;
    CurlList &operator=(const CurlList &) = delete;
    // curl_slist_append() copies the text, so a temporary may be passed.
    void append(const QByteArray &item) { m_list = curl_slist_append(m_list, item.constData()); }
    curl_slist *get() const { return m_list; }

private:
    curl_slist *m_list = nullptr;
};

// A line break inside a name would end the command and begin another one on the control
// connection; a NUL would cut the C string handed to the library.
bool holdsLineBreakOrNul(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

// Reply texts are kept for error messages: printable characters only, and
// not without end.
QByteArray cleanReply(const QByteArray &line)
{
    QByteArray out;
    out.reserve(qMin<qsizetype>(line.size(), 512));
    for (char c : line) {
        if (out.size() >= 512)
            break;
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // turn into spaces. The '\r' left at the end of a reply line becomes a space, which
        // trimmed() then drops.
        out.append((static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c);
    }
    return out.trimmed();
}

// Collects the body of a transfer in memory, up to a limit.
struct MemorySink
{
    QByteArray data;
    qint64 limit = 0;
    bool overflow = false;
};

// Returning fewer bytes than were offered makes the library end the transfer with a write error.
// The overflow flag lets the caller tell this case from other failures. A chunk that ends exactly
// on the limit is still taken.
size_t writeToMemory(char *ptr, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<MemorySink *>(user);
    const size_t bytes = size * count;
    if (sink->data.size() + qint64(bytes) > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->data.append(ptr, qsizetype(bytes));
    return bytes;
}

// A short write returns 0 and so fails the transfer. QFile buffers, so a full disk may show only
// at flush(); the receiving methods therefore flush after perform() and check the result.
size_t writeToFile(char *ptr, size_t size, size_t count, void *user)
{
    auto *file = static_cast<QFile *>(user);
    const size_t bytes = size * count;
    return file->write(ptr, qint64(bytes)) == qint64(bytes) ? bytes : 0;
}

// The bytes of an upload: a head held in memory, then a file.
struct UploadSource
{
    QByteArray head;
    qint64 headSent = 0;
    QFile *file = nullptr;
    bool readError = false;
};

// Fills the buffer from the head first and tops it up from the file in the same call: with a head
// of 100 bytes and room for 16384, up to 16284 bytes come from the file. A result of 0 tells the
// library that the data has ended, so it may be returned only when both parts are used up.
size_t readUpload(char *buffer, size_t size, size_t count, void *user)
{
    auto *src = static_cast<UploadSource *>(user);
    const qint64 room = qint64(size * count);
    qint64 done = 0;
    if (src->headSent < src->head.size()) {
        const qint64 n = qMin(room, src->head.size() - src->headSent);
        std::memcpy(buffer, src->head.constData() + src->headSent, size_t(n));
        src->headSent += n;
        done = n;
    }
    if (done < room && src->file) {
        const qint64 n = src->file->read(buffer + done, room - done);
        if (n < 0) {
            // The library reports this stop as an abort by callback; the flag lets the uploading
            // method put the real cause into lastError.
            src->readError = true;
            return CURL_READFUNC_ABORT;
        }
        done += n;
    }
    return size_t(done);
}

// Only TLS from the first byte changes the scheme. An upgrade within a plain connection keeps the
// plain one and is asked for through CURLOPT_USE_SSL.
const char *schemeOf(TransferCurlCore::Protocol protocol, bool implicitTls)
{
    switch (protocol) {
    case TransferCurlCore::Ftp:
        return implicitTls ? "ftps" : "ftp";
    case TransferCurlCore::Smtp:
        return implicitTls ? "smtps" : "smtp";
    case TransferCurlCore::Pop3:
        return implicitTls ? "pop3s" : "pop3";
    }
    return "ftp";
}

// "/" + the path's segments percent-encoded; an absolute path starts with
// "%2F" so that the server is asked for the folder from its root.
QByteArray encodeRemotePath(const QString &resolved, bool directory)
{
    // As a folder, "/pub/a b" becomes "/%2Fpub/a%20b/" and "pub" becomes "/pub/"; an empty folder
    // stays "/", the login folder. Empty segments are dropped, so doubled slashes count as one.
    // The final slash is what makes the library treat the address as a folder.
    QByteArray bytes = Encode::toLatin1(resolved);
    QByteArray out = "/";
    if (bytes.startsWith('/')) {
        out += "%2F";
        bytes.remove(0, 1);
    }
    const QList<QByteArray> segments = bytes.split('/');
    QList<QByteArray> encoded;
    for (const QByteArray &segment : segments) {
        if (!segment.isEmpty())
            encoded.append(segment.toPercentEncoding());
    }
    out += encoded.join('/');
    if (directory && !out.endsWith('/'))
        out += '/';
    return out;
}

// Tests the converted bytes, the form that is sent. An empty path passes, because list() and
// changeDir() take it as the current folder; methods that need a name test for that themselves.
bool validRemotePath(const QString &path)
{
    return !holdsLineBreakOrNul(Encode::toLatin1(path));
}

} // namespace

// "server:2121" gives "server" and 2121. A port of 0 or above 65535 is not split off, and an IPv6
// address does not match because of its colons: the whole text is then the host. Port 0 means that
// prepare() leaves the port out and the protocol's default applies.
void splitHostAndPort(const QString &text, QString *host, quint16 *port)
{
    static const QRegularExpression withPort(QStringLiteral("^([^:\\[\\]]+):(\\d{1,5})$"));
    const QRegularExpressionMatch match = withPort.match(text.trimmed());
    const uint number = match.hasMatch() ? match.captured(2).toUInt() : 0;
    if (match.hasMatch() && number > 0 && number <= 65535) {
        *host = match.captured(1);
        *port = quint16(number);
    } else {
        *host = text.trimmed();
        *port = 0;
    }
}

// ---- TransferCurlCore ----------------------------------------------------

TransferCurlCore::TransferCurlCore(Protocol p)
    : protocol(p)
{
    initCurlOnce();
    easy = curl_easy_init();
    multi = curl_multi_init();
}

// The multi handle is taken out under wakeMutex, so an abort() on another thread either finishes
// its wake-up first or finds null. The clean-up runs outside the lock, as it may talk to the
// server, and while the members still exist, as it calls closeSocketCallback().
TransferCurlCore::~TransferCurlCore()
{
    CURLM *old = nullptr;
    {
        QMutexLocker locker(&wakeMutex);
        old = multi;
        multi = nullptr;
    }
    cutConnectionsWhenAborted();
    if (old)
        curl_multi_cleanup(old); // QUIT on a connection still open
    curl_easy_cleanup(easy);
}

// shutdown() ends the traffic but keeps the descriptor. The library still closes it through
// closeSocketCallback(); closing it here would close the number twice, and another file could have
// taken it in between.
void TransferCurlCore::cutConnectionsWhenAborted()
{
    if (!aborted.load())
        return;
    for (curl_socket_t socket : std::as_const(m_sockets))
        ::shutdown(socket, SHUT_RDWR);
}

// Sockets are made here so that the core knows each one it may have to cut. The counters also show
// whether a connection is open (opened greater than closed) and whether it was replaced, which the
// POP3 session depends on. SOCK_CLOEXEC keeps the socket out of programs started by this process.
curl_socket_t TransferCurlCore::openSocketCallback(void *user, curlsocktype,
                                                   struct curl_sockaddr *address)
{
    auto *core = static_cast<TransferCurlCore *>(user);
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        core->m_sockets.insert(socket);
        ++core->socketsOpened;
    }
    return socket;
}

int TransferCurlCore::closeSocketCallback(void *user, curl_socket_t socket)
{
    auto *core = static_cast<TransferCurlCore *>(user);
    // Only sockets that openSocketCallback() recorded are counted, which keeps the two counters
    // comparable.
    if (core->m_sockets.remove(socket))
        ++core->socketsClosed;
    return ::close(socket);
}

// Expects a path that is already percent-encoded and begins with "/". It must come before the
// operation's own options, since the reset drops them; open connections survive it, as they belong
// to the multi handle.
void TransferCurlCore::prepare(const QByteArray &path)
{
    curl_easy_reset(easy);
    // Replies and errors of the previous operation must go, or perform() could report an old
    // refusal as the cause of a new failure.
    errorBuffer[0] = '\0';
    lastError.clear();
    lastReply.clear();
    lastErrorReply.clear();
    m_pendingReply.clear();
    uploading = false;
    lastProgress = 0;
    messageCommand = false;

    const bool implicitTls = security == TransferSecurity::Implicit;
    const char *scheme = schemeOf(protocol, implicitTls);
    QByteArray hostPart = host.toUtf8();
    // An IPv6 address needs brackets in a URL: "::1" with port 2121 gives "[::1]:2121".
    if (hostPart.contains(':'))
        hostPart = '[' + hostPart + ']';
    QByteArray url = QByteArray(scheme) + "://" + hostPart;
    if (port != 0)
        url += ':' + QByteArray::number(port);
    url += path;

    // The library copies string options, so the local URL may go out of scope. The error buffer
    // and the callback data are used by address and are therefore the core itself or a member of
    // it.
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, scheme);
    // Keeps the library from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // The debug callback is called only in verbose mode. It is the source of lastReply,
    // lastErrorReply, tlsOffered and messageCommand, so this is not a mere logging switch.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &TransferCurlCore::debugCallback);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
    // Without this the library never calls the progress callback.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferCurlCore::xferinfoCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeout);
    // Less than one byte a second over idleTimeout seconds ends the transfer; the response
    // time-out does the same for a server that leaves a command unanswered.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleTimeout);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, idleTimeout);
    // Keeps ".." segments, which resolve() leaves in a path that climbs above the login folder.
    // The library would otherwise remove them before the server sees them.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &TransferCurlCore::openSocketCallback);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &TransferCurlCore::closeSocketCallback);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (!user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
    }
    // STARTTLS when offered: FTP keeps the library's own attempt (AUTH TLS,
    // plain when refused); SMTP and POP3 ask for TLS and fall back to plain
    // text only for a server that does not offer it (see perform()).
    long useSsl = CURLUSESSL_NONE;
    if (security == TransferSecurity::ExplicitTry)
        useSsl = protocol == Ftp ? CURLUSESSL_TRY : (plainServer ? CURLUSESSL_NONE : CURLUSESSL_ALL);
    else if (security != TransferSecurity::None)
        useSsl = CURLUSESSL_ALL;
    curl_easy_setopt(easy, CURLOPT_USE_SSL, useSsl);
    // The check of the certificate and that of the host name in it go on and off together; 2 is
    // the value that demands a matching name.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verifyPeer ? 2L : 0L);
    if (!caFile.isEmpty()) {
        // The named certificate is trusted besides the system's authorities:
        // it goes into the store of each new connection, which is then not
        // shared with other handles.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TransferCurlCore::sslContextCallback);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
#if LIBCURL_VERSION_NUM >= 0x075700
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    }

    if (proxyType == TransferProxy::NoProxy || proxyHost.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, ""); // ignores proxy variables too
    } else {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxyHost.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPORT, long(proxyPort));
        long type = CURLPROXY_HTTP;
        if (proxyType == TransferProxy::Socks4Proxy)
            type = CURLPROXY_SOCKS4;
        else if (proxyType == TransferProxy::Socks5Proxy)
            type = CURLPROXY_SOCKS5;
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, type);
        // The tunnelling proxy is an HTTP proxy as well; it differs in that the library opens a
        // CONNECT tunnel and speaks the real protocol through it.
        if (proxyType == TransferProxy::TunnelingProxy)
            curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    }
    // Enters the folder with one command: "a/b/c" is sent as a single CWD and not as three.
    if (protocol == Ftp)
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
}

// Runs what prepare() and the caller have set up, and returns true only when the library reports
// success. On failure lastError holds one text fit for the user.
bool TransferCurlCore::perform()
{
    if (aborted.load()) {
        lastError = QStringLiteral("The transfer was aborted");
        return false;
    }
    // Tested before any connection is made, so a missing file is reported by its name and not as a
    // failed handshake.
    if (tlsRequested() && !caFile.isEmpty() && !QFileInfo(caFile).isReadable()) {
        lastError = QStringLiteral("Secure connection to %1 not made: the trusted certificate "
                                   "file \"%2\" cannot be read; the login was not sent")
                        .arg(serverName(), caFile);
        return false;
    }
    bool stopped = false;
    CURLcode result = runTransfer(&stopped);
    // A server that did not announce STARTTLS (STLS) at all is used in plain
    // text, as the session allows: the failed attempt sent nothing but the
    // greeting's answer and the capability query. One that announced it and
    // then refused or failed the upgrade stays an error.
    if (result != CURLE_OK && !stopped && !aborted.load()
        && security == TransferSecurity::ExplicitTry && protocol != Ftp && !plainServer
        && !tlsOffered
        && (result == CURLE_USE_SSL_FAILED || result == CURLE_REMOTE_ACCESS_DENIED)) {
        // Remembered for the operations that follow, whose prepare() then asks for no TLS; a
        // change of host, port or security forgets it. The current handle is already prepared, so
        // its option is changed directly.
        plainServer = true;
        curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        // Traces of the first attempt would otherwise be reported if the second one fails for
        // another reason.
        errorBuffer[0] = '\0';
        lastReply.clear();
        lastErrorReply.clear();
        m_pendingReply.clear();
        lastProgress = 0;
        result = runTransfer(&stopped);
    }
    if (result == CURLE_OK)
        return true;
    // The order runs from the surest cause to the vaguest. An abort comes first because cutting a
    // transfer can produce other errors too; the server's own words, such as "550 No such file",
    // come before the library's general text.
    if (stopped || aborted.load() || result == CURLE_ABORTED_BY_CALLBACK)
        lastError = QStringLiteral("The transfer was aborted");
    else if (tlsRequested() && !tlsFailure(result).isEmpty())
        lastError = tlsFailure(result);
    else if (!lastErrorReply.isEmpty())
        lastError = Encode::fromLatin1(lastErrorReply);
    else if (errorBuffer[0] != '\0')
        lastError = QString::fromUtf8(errorBuffer);
    else
        lastError = QString::fromUtf8(curl_easy_strerror(result));
    return false;
}

// Uses the multi interface because its poll can be woken from another thread. A blocking
// curl_easy_perform() would see an abort only at its next progress call.
CURLcode TransferCurlCore::runTransfer(bool *stopped)
{
    CURLM *m = multi; // replaced only on this thread
    CURLcode result = CURLE_OK;
    // Set again by takeReplyLine() if the server announces the upgrade during this attempt.
    tlsOffered = false;
    curl_multi_add_handle(m, easy);
    for (;;) {
        if (aborted.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            *stopped = true;
            break;
        }
        int running = 0;
        const CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) {
            // No transfer result exists in this case, so the text goes into the buffer that
            // perform() reads.
            qstrncpy(errorBuffer, curl_multi_strerror(mc), sizeof errorBuffer);
            result = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int queued = 0;
        // The transfer's result comes only through this queue; the return value of
        // curl_multi_perform() speaks of the multi handle alone.
        while (CURLMsg *msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        // The second test ends the loop even without a message, as nothing is left to wait for.
        if (done || running == 0)
            break;
        // Sleeps until a socket is ready, a wake-up comes or 1000 ms have passed. A wake-up sent
        // just before the poll is kept by the library and ends it at once, so an abort between the
        // flag's test and this line is not slept through.
        curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    // Removing a running transfer halts it and closes its connection.
    curl_multi_remove_handle(m, easy);
    return result;
}

// True when the connection must be encrypted or fail. FTP with ExplicitTry gives false, since the
// library may go on in plain text there; SMTP and POP3 turn false once plainServer is set.
bool TransferCurlCore::tlsRequested() const
{
    if (security == TransferSecurity::None)
        return false;
    return security != TransferSecurity::ExplicitTry || (protocol != Ftp && !plainServer);
}

// Returns an empty string for a result that has nothing to do with TLS; perform() uses that as its
// test and the text as its message.
QString TransferCurlCore::tlsFailure(CURLcode result) const
{
    switch (result) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
        break;
    default:
        return QString();
    }
    QString reason = errorBuffer[0] != '\0' ? QString::fromUtf8(errorBuffer)
                                            : QString::fromUtf8(curl_easy_strerror(result));
    // The reason is followed by a semicolon in the message, so its own full stops are taken off.
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    if (!lastErrorReply.isEmpty())
        reason += QStringLiteral(" (the server said: %1)").arg(Encode::fromLatin1(lastErrorReply));
    return QStringLiteral("Secure connection to %1 failed: %2; the login was not sent")
        .arg(serverName(), reason);
}

QString TransferCurlCore::serverName() const
{
    return port != 0 ? QStringLiteral("%1:%2").arg(host).arg(port) : host;
}

// Called by the library for a new TLS connection before the handshake. The cast holds only when
// libcurl is built on OpenSSL, whose SSL_CTX it passes.
CURLcode TransferCurlCore::sslContextCallback(CURL *, void *context, void *user)
{
    auto *core = static_cast<TransferCurlCore *>(user);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
    const QByteArray path = Encode::toLocalFilepath(core->caFile);
    // This code is one of those tlsFailure() knows, so the user gets the message about the secure
    // connection.
    if (!store || X509_STORE_load_locations(store, path.constData(), nullptr) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Ends the cached connections and leaves an empty multi handle, so the next operation logs on
// anew. With cut the sockets are shut down first and no QUIT can reach the server; otherwise the
// clean-up may say QUIT, unless the session was aborted. Must run on the operating thread with no
// transfer under way.
void TransferCurlCore::closeConnections(bool cut)
{
    CURLM *old = nullptr;
    {
        // The swap is made under the lock so that abort() never wakes a handle that is being
        // freed.
        QMutexLocker locker(&wakeMutex);
        old = multi;
        multi = curl_multi_init();
    }
    if (cut) {
        for (curl_socket_t socket : std::as_const(m_sockets))
            ::shutdown(socket, SHUT_RDWR);
    } else {
        cutConnectionsWhenAborted();
    }
    curl_multi_cleanup(old);
}

// The flag is stored before the wake-up, so the woken loop finds it set. If no transfer is
// running, the next perform() returns at once.
void TransferCurlCore::abort()
{
    aborted.store(true);
    QMutexLocker locker(&wakeMutex);
    if (multi)
        curl_multi_wakeup(multi);
}

// For failures found on this side. The replies are cleared so that a server's earlier answer is
// not taken for the cause.
void TransferCurlCore::fail(const QString &text)
{
    lastError = text;
    lastReply.clear();
    lastErrorReply.clear();
}

void TransferCurlCore::takeReplyLine(const QByteArray &raw)
{
    const QByteArray line = cleanReply(raw);
    // The capability lists: "250-STARTTLS" in the EHLO answer, "STLS" in
    // the CAPA answer.
    if (protocol == Smtp && line.size() > 4 && line.startsWith("250")
        && line.mid(4).trimmed().toUpper() == "STARTTLS")
        tlsOffered = true;
    else if (protocol == Pop3 && line.toUpper() == "STLS")
        tlsOffered = true;
    // POP3 has no reply codes. Other lines are capability entries and the like, and leave the last
    // status line in place.
    if (protocol == Pop3) {
        if (line.startsWith("+OK")) {
            lastReply = line;
        } else if (line.startsWith("-ERR")) {
            lastReply = line;
            lastErrorReply = line;
        }
        return;
    }
    // FTP and SMTP: the last line of a reply is "ddd text".
    if (line.size() < 3 || !isdigit(uchar(line[0])) || !isdigit(uchar(line[1]))
        || !isdigit(uchar(line[2])) || (line.size() > 3 && line[3] != ' '))
        return;
    // "250 OK" and a bare "250" get here; "250-SIZE" does not, since its '-' announces more lines.
    lastReply = line;
    // Codes from 400 up are refusals. A 354, which asks for the message text, is not one.
    if (line[0] >= '4')
        lastErrorReply = line;
}

int TransferCurlCore::debugCallback(CURL *, curl_infotype type, char *data, size_t size,
                                    void *user)
{
    auto *core = static_cast<TransferCurlCore *>(user);
    // Only what the server says is kept. Of what we send (the password
    // among it) an SMTP command's verb alone is looked at, and not kept.
    if (type == CURLINFO_HEADER_OUT && core->protocol == Smtp) {
        // A QUIT or RSET after a refusal leaves it the message's.
        const QByteArray verb = QByteArray::fromRawData(data, qsizetype(qMin<size_t>(size, 10)));
        // Ten bytes are enough, as "MAIL FROM:" has exactly ten. The mark tells send() whether a
        // refusal concerns the message or the log-on that came before it.
        if (verb.startsWith("MAIL FROM:") || verb.startsWith("RCPT TO:")
            || verb.startsWith("DATA\r\n"))
            core->messageCommand = true;
        else if (verb.startsWith("EHLO ") || verb.startsWith("HELO ") || verb.startsWith("AUTH ")
                 || verb.startsWith("STARTTLS"))
            core->messageCommand = false;
        return 0;
    }
    if (type != CURLINFO_HEADER_IN)
        return 0;
    // The pieces need not end at line ends: "220 rea" and "dy\r\n" come together here as one line,
    // and an unfinished rest waits for the next call.
    core->m_pendingReply.append(data, qsizetype(size));
    // Bounds the memory for a server that sends no line break; only the last 4096 bytes are kept
    // then.
    if (core->m_pendingReply.size() > 65536)
        core->m_pendingReply = core->m_pendingReply.right(4096);
    for (;;) {
        const qsizetype end = core->m_pendingReply.indexOf('\n');
        if (end < 0)
            break;
        core->takeReplyLine(core->m_pendingReply.left(end));
        core->m_pendingReply.remove(0, end + 1);
    }
    return 0;
}

// A result other than 0 makes the library stop with CURLE_ABORTED_BY_CALLBACK, which perform()
// reports as an abort.
int TransferCurlCore::xferinfoCallback(void *user, curl_off_t, curl_off_t dlnow, curl_off_t,
                                       curl_off_t ulnow)
{
    auto *core = static_cast<TransferCurlCore *>(user);
    if (core->aborted.load())
        return 1;
    const qint64 now = core->uploading ? qint64(ulnow) : qint64(dlnow);
    // The library also calls when nothing has moved; only a growing count is passed on. The
    // function runs inside the transfer, so a slow one holds the transfer up.
    if (now > core->lastProgress) {
        core->lastProgress = now;
        if (core->progress)
            core->progress(now);
    }
    return 0;
}

// ---- TransferSession -----------------------------------------------------

TransferSession::TransferSession(int protocol)
    : d(new TransferCurlCore(TransferCurlCore::Protocol(protocol)))
{
}

TransferSession::~TransferSession() = default;

// Refuses characters that would change the meaning of the URL built in prepare(): in "a@b" the
// part before the '@' would be read as a user name. A refused text leaves the old host in place.
bool TransferSession::setHost(const QString &host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (QChar ch : trimmed) {
        if (ch.isSpace() || ch == QLatin1Char('/') || ch == QLatin1Char('@')
            || ch == QLatin1Char('\\') || ch == QLatin1Char('?') || ch == QLatin1Char('#')
            || ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return false;
    }
    // That a server offers no TLS was learnt from this one host; another must be asked again.
    if (d->host != trimmed)
        d->plainServer = false;
    d->host = trimmed;
    return true;
}

QString TransferSession::host() const
{
    return d->host;
}

void TransferSession::setPort(quint16 port)
{
    // Another port may be another service, so what was learnt about TLS no longer counts.
    if (d->port != port)
        d->plainServer = false;
    d->port = port;
}

quint16 TransferSession::port() const
{
    return d->port;
}

void TransferSession::setCredentials(const QString &user, const QString &password)
{
    d->user = Encode::toLatin1(user);
    d->password = Encode::toLatin1(password);
}

void TransferSession::setSecurity(TransferSecurity security, bool verifyPeer,
                                  const QString &caFile)
{
    // A new security setting starts with a fresh attempt at TLS, even on the same server.
    if (d->security != security)
        d->plainServer = false;
    d->security = security;
    d->verifyPeer = verifyPeer;
    d->caFile = caFile;
}

TransferSecurity TransferSession::security() const
{
    return d->security;
}

void TransferSession::setProxy(TransferProxy type, const QString &host, int port,
                               const QString &user, const QString &password)
{
    d->proxyType = type;
    d->proxyHost = Encode::toLatin1(host);
    d->proxyPort = port;
    d->proxyUser = Encode::toLatin1(user);
    d->proxyPassword = Encode::toLatin1(password);
}

TransferProxy TransferSession::proxyType() const
{
    return d->proxyType;
}

// At least one second each: for the library a connect time-out of 0 means its own default, and a
// low-speed time of 0 switches the idle check off.
void TransferSession::setTimeouts(int connectSeconds, int idleSeconds)
{
    d->connectTimeout = qMax(1, connectSeconds);
    d->idleTimeout = qMax(1, idleSeconds);
}

void TransferSession::setProgressFunction(ProgressFunction progress)
{
    d->progress = std::move(progress);
}

void TransferSession::abort()
{
    d->abort();
}

bool TransferSession::isAborted() const
{
    return d->aborted.load();
}

QString TransferSession::lastError() const
{
    return d->lastError;
}

QByteArray TransferSession::lastReply() const
{
    return d->lastReply;
}

// Closes the connections only. The FTP folder and the logged-on mark stay, unlike after
// TransferFtp::logoff().
void TransferSession::disconnect()
{
    d->closeConnections();
}

// ---- TransferFtp ---------------------------------------------------------

TransferFtp::TransferFtp()
    : TransferSession(TransferCurlCore::Ftp)
{
}

TransferFtp::~TransferFtp() = default;

void TransferFtp::setPassive(bool passive)
{
    m_passive = passive;
}

bool TransferFtp::isPassive() const
{
    return m_passive;
}

// Connects and logs on without transferring anything, as CURLOPT_NOBODY leaves out the listing.
// The folder is cleared first, so that later relative paths start from the login folder.
bool TransferFtp::logon()
{
    m_dir.clear();
    d->prepare("/");
    if (!m_passive)
        curl_easy_setopt(d->easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(d->easy, CURLOPT_NOBODY, 1L);
    m_loggedOn = d->perform();
    return m_loggedOn;
}

// An abort does not reset m_loggedOn, so it is asked for separately.
bool TransferFtp::isLoggedOn() const
{
    return m_loggedOn && !isAborted();
}

void TransferFtp::logoff()
{
    d->closeConnections();
    m_loggedOn = false;
    m_dir.clear();
}

bool TransferFtp::runQuote(const QByteArray &command, QByteArray *reply)
{
    return runQuotes({command}, reply);
}

// Runs the commands in order on one connection; the library stops at the first one refused. The
// reply is filled in on failure too.
bool TransferFtp::runQuotes(const QList<QByteArray> &sequence, QByteArray *reply)
{
    // All commands are tested before the first is sent, so a bad second one can not leave the
    // sequence half done.
    for (const QByteArray &command : sequence) {
        if (holdsLineBreakOrNul(command)) {
            d->fail(QStringLiteral("Invalid FTP command or path"));
            return false;
        }
    }
    // The current folder is the address, which makes relative names in the commands count from it
    // even after a new connection was needed.
    d->prepare(encodeRemotePath(m_dir, true));
    if (!m_passive)
        curl_easy_setopt(d->easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(d->easy, CURLOPT_NOBODY, 1L);
    CurlList commands;
    for (const QByteArray &command : sequence)
        commands.append(command);
    // Sent after the change into the current folder.
    curl_easy_setopt(d->easy, CURLOPT_POSTQUOTE, commands.get());
    const bool ok = d->perform();
    if (reply)
        *reply = d->lastReply;
    return ok;
}

bool TransferFtp::command(const QByteArray &command, QByteArray *reply)
{
    return runQuote(command, reply);
}

QString TransferFtp::currentDir() const
{
    return m_dir;
}

// Works on the text alone. With "/a/b" as the current folder, "../c/./d" gives "/a/c/d", and an
// absolute "/../x" gives "/x". An empty path gives the current folder.
QString TransferFtp::resolve(const QString &path) const
{
    const QString combined = path.startsWith(QLatin1Char('/')) || m_dir.isEmpty()
                                 ? path
                                 : m_dir + QLatin1Char('/') + path;
    const bool absolute = combined.startsWith(QLatin1Char('/'));
    QStringList out;
    const QStringList parts = combined.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A kept ".." must not be cancelled by the next one: "../.." from the login folder
            // means two levels up.
            if (!out.isEmpty() && out.last() != QLatin1String(".."))
                out.removeLast();
            else if (!absolute)
                out.append(part); // above the login folder: the server decides
            continue;
        }
        out.append(part);
    }
    const QString joined = out.join(QLatin1Char('/'));
    return absolute ? QLatin1Char('/') + joined : joined;
}

bool TransferFtp::changeDir(const QString &path)
{
    if (!validRemotePath(path)) {
        d->fail(QStringLiteral("Invalid FTP path"));
        return false;
    }
    const QString target = resolve(path);
    d->prepare(encodeRemotePath(target, true));
    if (!m_passive)
        curl_easy_setopt(d->easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(d->easy, CURLOPT_NOBODY, 1L);
    if (!d->perform())
        return false;
    // Stored only after the server has accepted the folder; a failed change leaves the old one in
    // force.
    m_dir = target;
    return true;
}

// Sets the folder without asking the server. If it does not exist, the next operation that enters
// it fails.
void TransferFtp::restoreDir(const QString &dir)
{
    m_dir = dir;
}

// The lines are handed out only after the whole listing has come, so a failed transfer calls
// onLine for none of them. An empty path lists the current folder, and a given command replaces
// the library's own listing command.
bool TransferFtp::list(const QString &path,
                       const std::function<void(const QByteArray &line)> &onLine,
                       const QByteArray &command)
{
    if (!validRemotePath(path)) {
        d->fail(QStringLiteral("Invalid FTP path"));
        return false;
    }
    d->prepare(encodeRemotePath(path.isEmpty() ? m_dir : resolve(path), true));
    if (!m_passive)
        curl_easy_setopt(d->easy, CURLOPT_FTPPORT, "-");
    MemorySink sink;
    sink.limit = kMaxListingBytes;
    curl_easy_setopt(d->easy, CURLOPT_TRANSFERTEXT, 1L);
    curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &writeToMemory);
    curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, &sink);
    if (!command.isEmpty())
        curl_easy_setopt(d->easy, CURLOPT_CUSTOMREQUEST, command.constData());
    if (!d->perform()) {
        // The library knows this case only as a write error, so the text is replaced by the real
        // reason.
        if (sink.overflow)
            d->lastError = QStringLiteral("The folder listing is larger than %1 bytes")
                               .arg(kMaxListingBytes);
        return false;
    }
    const QList<QByteArray> lines = sink.data.split('\n');
    for (QByteArray line : lines) {
        // Cutting at '\n' leaves the '\r' of the server's line ends; it must go before the test
        // for an empty line.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && onLine)
            onLine(line);
    }
    return true;
}

// With no body asked for on a file's address, the library asks the server for the size and reports
// -1 when it got none. A null size pointer just tests that a size is given.
bool TransferFtp::fileSize(const QString &path, qint64 *size)
{
    if (!validRemotePath(path) || path.isEmpty()) {
        d->fail(QStringLiteral("Invalid FTP path"));
        return false;
    }
    d->prepare(encodeRemotePath(resolve(path), false));
    if (!m_passive)
        curl_easy_setopt(d->easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(d->easy, CURLOPT_NOBODY, 1L);
    if (!d->perform())
        return false;
    curl_off_t length = -1;
    curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) {
        d->fail(QStringLiteral("The server gives no size for %1").arg(path));
        return false;
    }
    if (size)
        *size = qint64(length);
    return true;
}

bool TransferFtp::download(const QString &remotePath, const QString &localPath)
{
    // Reset before the checks, so that an early return does not leave the count of the transfer
    // before.
    m_lastBytes = 0;
    if (!validRemotePath(remotePath) || remotePath.isEmpty()) {
        d->fail(QStringLiteral("Invalid FTP path"));
        return false;
    }
    return receiveInto(localPath, encodeRemotePath(resolve(remotePath), false), QByteArray());
}

// The name goes into the command as it stands. Through resolve() and encodeRemotePath() a name
// with doubled slashes or ".." would be changed and another file asked for.
bool TransferFtp::downloadNamed(const QString &folder, const QString &name, const QString &localPath)
{
    m_lastBytes = 0;
    const QByteArray bytes = Encode::toLatin1(name);
    if (!validRemotePath(folder) || bytes.isEmpty() || holdsLineBreakOrNul(bytes)) {
        d->fail(QStringLiteral("Invalid FTP path"));
        return false;
    }
    // The folder's address, whose transfer command becomes the RETR of the
    // name.
    return receiveInto(localPath, encodeRemotePath(folder.isEmpty() ? m_dir : resolve(folder), true),
                       "RETR " + bytes);
}

// An empty command fetches the file the address names; otherwise the address is a folder and the
// command does the transfer. The local file is emptied before the server is asked, so after a
// failure it exists with whatever had arrived.
bool TransferFtp::receiveInto(const QString &localPath, const QByteArray &url, const QByteArray &command)
{
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        d->fail(QStringLiteral("Can't create %1: %2").arg(localPath, file.errorString()));
        return false;
    }
    d->prepare(url);
    if (!m_passive)
        curl_easy_setopt(d->easy, CURLOPT_FTPPORT, "-");
    CurlList binary;
    if (!command.isEmpty()) {
        // The library sets the listing's ASCII type before a folder's
        // transfer command, so the binary type goes right before it.
        binary.append("TYPE I");
        curl_easy_setopt(d->easy, CURLOPT_PREQUOTE, binary.get());
        curl_easy_setopt(d->easy, CURLOPT_CUSTOMREQUEST, command.constData());
    }
    curl_easy_setopt(d->easy, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &writeToFile);
    curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, &file);
    bool ok = d->perform();
    // Read after a failure as well, so lastTransferBytes() also tells how far a broken download
    // came.
    curl_off_t bytes = 0;
    curl_easy_getinfo(d->easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    m_lastBytes = qint64(bytes);
    // Data still in the buffer may fail to reach the disk only now. An error of the transfer
    // itself is kept, being the earlier cause.
    if (!file.flush() && ok) {
        d->fail(QStringLiteral("Can't write %1: %2").arg(localPath, file.errorString()));
        ok = false;
    }
    file.close();
    return ok;
}

bool TransferFtp::upload(const QString &localPath, const QString &remotePath)
{
    m_lastBytes = 0;
    if (!validRemotePath(remotePath) || remotePath.isEmpty()) {
        d->fail(QStringLiteral("Invalid FTP path"));
        return false;
    }
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        d->fail(QStringLiteral("Can't open %1: %2").arg(localPath, file.errorString()));
        return false;
    }
    d->prepare(encodeRemotePath(resolve(remotePath), false));
    if (!m_passive)
        curl_easy_setopt(d->easy, CURLOPT_FTPPORT, "-");
    UploadSource source;
    source.file = &file;
    d->uploading = true;
    curl_easy_setopt(d->easy, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(d->easy, CURLOPT_UPLOAD, 1L);
    // Announces the size as it is at this moment, so the file should not change while it is sent.
    curl_easy_setopt(d->easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
    curl_easy_setopt(d->easy, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(d->easy, CURLOPT_READDATA, &source);
    const bool ok = d->perform();
    curl_off_t bytes = 0;
    curl_easy_getinfo(d->easy, CURLINFO_SIZE_UPLOAD_T, &bytes);
    m_lastBytes = qint64(bytes);
    // perform() has taken the stop in readUpload() for an abort; the text is put right here.
    if (!ok && source.readError)
        d->lastError = QStringLiteral("Can't read %1").arg(localPath);
    return ok;
}

bool TransferFtp::deleteFile(const QString &path)
{
    // The path is not resolved here: runQuotes() enters the current folder first, and the server
    // reads a relative path from there.
    return runQuote("DELE " + Encode::toLatin1(path), nullptr);
}

bool TransferFtp::removeDir(const QString &path)
{
    return runQuote("RMD " + Encode::toLatin1(path), nullptr);
}

bool TransferFtp::makeDir(const QString &path)
{
    return runQuote("MKD " + Encode::toLatin1(path), nullptr);
}

bool TransferFtp::renameItem(const QString &from, const QString &to)
{
    // RNTO is valid only right after an accepted RNFR on the same connection, hence one sequence
    // and not two calls.
    return runQuotes({"RNFR " + Encode::toLatin1(from), "RNTO " + Encode::toLatin1(to)}, nullptr);
}

qint64 TransferFtp::lastTransferBytes() const
{
    return m_lastBytes;
}

// ---- TransferSmtp --------------------------------------------------------

TransferSmtp::TransferSmtp()
    : TransferSession(TransferCurlCore::Smtp)
{
}

TransferSmtp::~TransferSmtp() = default;

namespace {

// send() puts the address between '<' and '>', so neither may occur inside it.
bool validAddress(const QByteArray &address)
{
    return !address.isEmpty() && !holdsLineBreakOrNul(address) && !address.contains('<')
           && !address.contains('>');
}

// The name we greet the server with: this machine's name when it is a
// plain host name.
QByteArray greetingName()
{
    // The name becomes the path of the URL, which the library uses in its EHLO. Anything but
    // letters, digits, '-' and '.' falls back to "localhost", as with "my_pc".
    const QByteArray name = QSysInfo::machineHostName().toLatin1();
    if (name.isEmpty())
        return "localhost";
    for (char c : name) {
        if (!(isalnum(uchar(c)) || c == '-' || c == '.'))
            return "localhost";
    }
    return name;
}

} // namespace

// Sends one message made of the head in memory and the body file behind it. The checks come before
// the connection, so a bad address costs no log-on. An address the server refuses fails the whole
// message, which is the library's default.
bool TransferSmtp::send(const QByteArray &sender, const QList<QByteArray> &recipients,
                        const QByteArray &head, const QString &bodyFile)
{
    // Cleared first, so that an early return does not carry over the verdict on the previous
    // message.
    m_refused = false;
    m_deferred = false;
    if (!validAddress(sender)) {
        d->fail(QStringLiteral("Invalid sender address"));
        return false;
    }
    if (recipients.isEmpty()) {
        d->fail(QStringLiteral("The message has no recipient"));
        return false;
    }
    for (const QByteArray &recipient : recipients) {
        if (!validAddress(recipient)) {
            d->fail(QStringLiteral("Invalid recipient address"));
            return false;
        }
    }
    QFile file(bodyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        d->fail(QStringLiteral("Can't open %1: %2").arg(bodyFile, file.errorString()));
        return false;
    }
    d->prepare("/" + greetingName());
    const QByteArray from = '<' + sender + '>';
    curl_easy_setopt(d->easy, CURLOPT_MAIL_FROM, from.constData());
    CurlList rcpt;
    for (const QByteArray &recipient : recipients)
        rcpt.append('<' + recipient + '>');
    curl_easy_setopt(d->easy, CURLOPT_MAIL_RCPT, rcpt.get());
    UploadSource source;
    source.head = head;
    source.file = &file;
    d->uploading = true;
    curl_easy_setopt(d->easy, CURLOPT_UPLOAD, 1L);
    // Covers both parts that readUpload() delivers: a head of 300 bytes and a file of 5000 give
    // 5300.
    curl_easy_setopt(d->easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(head.size() + file.size()));
    curl_easy_setopt(d->easy, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(d->easy, CURLOPT_READDATA, &source);
    const bool ok = d->perform();
    // A 550 after RCPT TO marks the message as refused and a 450 as deferred. A 535 to the log-on
    // sets neither, because messageCommand is still false then, and the message may be tried
    // again.
    m_refused = !ok && !isAborted() && d->messageCommand && d->lastErrorReply.startsWith('5');
    m_deferred = !ok && !isAborted() && d->messageCommand && d->lastErrorReply.startsWith('4');
    if (!ok && source.readError)
        d->lastError = QStringLiteral("Can't read %1").arg(bodyFile);
    return ok;
}

bool TransferSmtp::messageRefused() const
{
    return m_refused;
}

bool TransferSmtp::messageDeferred() const
{
    return m_deferred;
}

// ---- TransferPop3 --------------------------------------------------------

TransferPop3::TransferPop3()
    : TransferSession(TransferCurlCore::Pop3)
{
}

TransferPop3::~TransferPop3() = default;

namespace {

// Also serves as a mark: retrieve() compares lastError with it, so both places must use this one
// text.
const QString kPop3SessionLost = QStringLiteral("The connection to the mail server was lost");

// "3 1200" gives message 3 with 1200 bytes. Lines with fewer than two fields, or without two
// numbers, are passed over. Numbers below 1 are dropped, which listMessages() depends on when it
// matches the ids.
void parseListing(const QByteArray &data, QList<Pop3MessageEntry> *entries)
{
    entries->clear();
    for (const QByteArray &raw : data.split('\n')) {
        const QList<QByteArray> fields = raw.trimmed().split(' ');
        bool okNumber = false, okSize = false;
        if (fields.size() < 2)
            continue;
        Pop3MessageEntry entry;
        entry.number = fields[0].toInt(&okNumber);
        entry.size = fields[1].toLongLong(&okSize);
        if (okNumber && okSize && entry.number > 0)
            entries->append(entry);
    }
}

} // namespace

// Lists the messages, adds their unique ids where the server gives them, and begins the session
// that the later calls by number belong to.
bool TransferPop3::listMessages(QList<Pop3MessageEntry> *entries)
{
    entries->clear();
    const auto list = [&] {
        d->prepare("/");
        MemorySink sink;
        sink.limit = kMaxPop3ReplyBytes;
        curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &writeToMemory);
        curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, &sink);
        if (!d->perform())
            return false;
        parseListing(sink.data, entries);
        return true;
    };
    if (!list())
        return false;
    // Unique ids are a convenience: a server without UIDL still lists.
    const quint64 closedBefore = d->socketsClosed;
    d->prepare("/");
    MemorySink uids;
    uids.limit = kMaxPop3ReplyBytes;
    curl_easy_setopt(d->easy, CURLOPT_CUSTOMREQUEST, "UIDL");
    curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &writeToMemory);
    curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, &uids);
    if (d->perform()) {
        for (const QByteArray &raw : uids.data.split('\n')) {
            const QList<QByteArray> fields = raw.trimmed().split(' ');
            if (fields.size() < 2)
                continue;
            // A text that is no number gives 0, which matches no entry.
            const int number = fields[0].toInt();
            for (Pop3MessageEntry &entry : *entries) {
                if (entry.number == number)
                    entry.uid = fields[1];
            }
        }
    } else if (isAborted()) {
        return false;
    } else if (d->socketsClosed != closedBefore && !list()) {
        // The refusal ended the connection: the session is the next one,
        // and its list is the one that counts.
        return false;
    }
    // A refused UIDL leaves its error behind although the listing succeeded.
    d->lastError.clear();
    // These two counts identify the connection whose numbering was just read; performInSession()
    // compares against them.
    m_sessionOpened = d->socketsOpened;
    m_sessionClosed = d->socketsClosed;
    m_lost = false;
    return true;
}

// Message numbers are valid only on the connection that listed them. The library would quietly
// connect again after a loss, and a DELE 3 could then hit another message. This method notices the
// change by the socket counts and fails. The caller must have prepared the operation.
bool TransferPop3::performInSession()
{
    if (m_lost) {
        d->fail(kPop3SessionLost);
        return false;
    }
    // Without a connection open the operation logs on itself: its
    // connection is the session from then on.
    const bool connected = d->socketsOpened > d->socketsClosed;
    const bool ok = d->perform();
    // Listed at 1 opened and 0 closed, a reconnect gives 2 and 1: not the same, so the session is
    // lost. Had it begun at 1 and 1, no connection was open and the new one is accepted.
    const bool same = d->socketsOpened == m_sessionOpened && d->socketsClosed == m_sessionClosed;
    m_sessionOpened = d->socketsOpened;
    m_sessionClosed = d->socketsClosed;
    if (same || !connected)
        return ok;
    // The logged-on connection is gone; whatever a new one began is cut
    // before its QUIT could commit it, and the session stays lost until
    // the next log-on.
    d->closeConnections(true);
    // The cut itself closes sockets, so the counts are taken again.
    m_sessionOpened = d->socketsOpened;
    m_sessionClosed = d->socketsClosed;
    m_lost = true;
    // Even a success counts as a failure here, as it came from another session. An error text of
    // the operation's own is kept.
    if (ok || d->lastError.isEmpty() || isAborted())
        d->fail(isAborted() ? QStringLiteral("The transfer was aborted") : kPop3SessionLost);
    return false;
}

// A failure leaves the local file with the bytes that came. A negative listedSize means that the
// size is not known and skips the last check.
bool TransferPop3::retrieve(int number, const QString &localPath, qint64 listedSize)
{
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        d->fail(QStringLiteral("Can't create %1: %2").arg(localPath, file.errorString()));
        return false;
    }
    d->prepare("/" + QByteArray::number(number));
    curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &writeToFile);
    curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, &file);
    bool ok = performInSession();
    if (!file.flush() && ok) {
        d->fail(QStringLiteral("Can't write %1: %2").arg(localPath, file.errorString()));
        ok = false;
    }
    // Replaces the general text by one with the message number and the bytes received; the flush
    // above makes the file's size complete.
    if (!ok && d->lastError == kPop3SessionLost)
        d->fail(QStringLiteral("The mail server ended the connection before the end of message "
                               "%1 (%2 bytes came)")
                    .arg(number)
                    .arg(file.size()));
    // Only a shorter file is an error: 900 of 1200 listed bytes fail, while 1210 pass, as listed
    // sizes need not be exact.
    if (ok && listedSize >= 0 && file.size() < listedSize) {
        d->fail(QStringLiteral("Message %1 came with %2 of the %3 bytes the mail server listed")
                    .arg(number)
                    .arg(file.size())
                    .arg(listedSize));
        ok = false;
    }
    return ok;
}

// TOP with 0 asks for the header and no lines of the body, and does not mark anything for
// deletion. The output is left alone on failure.
bool TransferPop3::headers(int number, QByteArray *headers)
{
    d->prepare("/");
    const QByteArray request = "TOP " + QByteArray::number(number) + " 0";
    MemorySink sink;
    sink.limit = kMaxPop3ReplyBytes;
    curl_easy_setopt(d->easy, CURLOPT_CUSTOMREQUEST, request.constData());
    curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &writeToMemory);
    curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, &sink);
    if (!performInSession())
        return false;
    *headers = sink.data;
    return true;
}

// The library joins the verb and the number in the address to "DELE 3". The reply has a single
// line, so without CURLOPT_NOBODY the library would wait for a body. The server only marks the
// message and deletes it when the session ends with QUIT.
bool TransferPop3::remove(int number)
{
    d->prepare("/" + QByteArray::number(number));
    curl_easy_setopt(d->easy, CURLOPT_CUSTOMREQUEST, "DELE");
    curl_easy_setopt(d->easy, CURLOPT_NOBODY, 1L);
    return performInSession();
}

// The QUIT sent here is what makes the deletions final. After an abort the sockets are cut
// instead, and the server keeps the marked messages. Clearing m_lost lets the next operation log
// on again.
void TransferPop3::logoff()
{
    m_lost = false;
    d->closeConnections();
}

} // namespace DVCore
