/*
 * Runs one ftp or http transfer on the calling thread with libcurl's multi interface and reports
 * the outcome as a short text. Downloader is a thin shell over DownloaderTransfer, which checks
 * the URL, sets up the handles and then loops in perform() until the transfer finishes, stalls or
 * is stopped. Received data goes from libcurl through writeCallback() straight to the output
 * device, and the callback leaves notes in fields that perform() reads to choose the text.
 * Settings must be made before run(), since the running thread reads them without a lock; abort()
 * alone is built for use from other threads.
 */
#include "scriptapi/environment/downloader.h"
#include <QElapsedTimer>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <atomic>
#include <curl/curl.h>
#include <mutex>

namespace {

const QString kOk = QStringLiteral("OK");
const QString kInvalidUrl = QStringLiteral("Invalid URL");
const QString kUnknownScheme = QStringLiteral("Unknown scheme");
const QString kTimeout = QStringLiteral("Data receive timeout");
const QString kAborted = QStringLiteral("Download aborted");
const QString kWriteFailed = QStringLiteral("Can't write the downloaded data");

constexpr int kPollMs = 100;

void initCurlOnce()
{
    // curl_global_init must run before other libcurl use; call_once makes several first transfers
    // that start together wait for that one call.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool holdsControlCharacter(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool isPrintableAscii(const QString &text)
{
    for (QChar c : text) {
        // The blank (0x20) fails here too, unlike in the control character check, because a blank
        // would split the request line.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

// The URL text without user information and fragment, for the request
// line. Kept byte for byte when it is plain printable ASCII (a signed query
// must reach the server unchanged); otherwise the URL's encoded form, so no
// blank or line break ever reaches the request line.
QByteArray requestTarget(const QString &text, const QUrl &url)
{
    QString target = text;
    const int fragment = int(target.indexOf(QLatin1Char('#')));
    if (fragment >= 0)
        target.truncate(fragment);
    const int authorityStart = int(target.indexOf(QLatin1String("//")));
    if (authorityStart >= 0) {
        int authorityEnd = int(target.size());
        // An "@" after the first "/" or "?" belongs to the path or query and must stay, so the
        // search for it is limited to the authority.
        for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?')}) {
            const int at = int(target.indexOf(stop, authorityStart + 2));
            if (at >= 0 && at < authorityEnd)
                authorityEnd = at;
        }
        const int at = int(target.lastIndexOf(QLatin1Char('@'), authorityEnd - 1));
        if (at > authorityStart)
            target.remove(authorityStart + 2, at - authorityStart - 1);
    }
    if (isPrintableAscii(target))
        return target.toLatin1();
    return url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace

// The libcurl side of one transfer. The transfer's fields belong to the
// running thread; m_Aborted and the multi handle (under m_WakeMutex) are
// what another thread's abort() touches.
class DownloaderTransfer
{
public:
    explicit DownloaderTransfer(const QString &url) : m_UrlText(url) {}

    QString run(QIODevice *output);
    void abort();

    const QString m_UrlText;
    int m_IdleTimeoutMs = Downloader::kDefaultIdleTimeoutMs;
    std::function<bool()> m_StopCheck;

private:
    static size_t writeCallback(char *data, size_t size, size_t count, void *user);
    QString perform(CURL *easy);

    // Stays set once raised: a run() that starts later ends at its first check.
    std::atomic<bool> m_Aborted{false};
    QMutex m_WakeMutex; // guards m_pMulti for abort(); a leaf lock
    CURLM *m_pMulti = nullptr;

    // The running transfer (its thread only).
    QIODevice *m_pOutput = nullptr;
    CURL *m_pEasy = nullptr;
    bool m_Http = false;
    long m_RefusedStatus = 0; // the status of an answer outside 2xx
    bool m_WriteFailed = false;
    QElapsedTimer m_SinceData;
};

// A return value other than the number of bytes offered makes libcurl end the transfer; the fields
// set here tell perform() why.
size_t DownloaderTransfer::writeCallback(char *data, size_t size, size_t count, void *user)
{
    auto *self = static_cast<DownloaderTransfer *>(user);
    const size_t bytes = size * count;
    if (self->m_Http) {
        long status = 0;
        curl_easy_getinfo(self->m_pEasy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            self->m_RefusedStatus = status;
            return 0; // nothing of an error answer is written
        }
    }
    if (bytes == 0)
        return 0;
    // Only accepted data restarts the idle clock.
    self->m_SinceData.restart();
    if (self->m_pOutput->write(data, qint64(bytes)) != qint64(bytes)) {
        self->m_WriteFailed = true;
        return 0;
    }
    return bytes;
}

void DownloaderTransfer::abort()
{
    // The flag is set before the wake-up, so the woken loop finds it. If no handle is published
    // yet, the loop's first check sees the flag instead.
    m_Aborted.store(true);
    QMutexLocker locker(&m_WakeMutex);
    if (m_pMulti)
        curl_multi_wakeup(m_pMulti);
}

QString DownloaderTransfer::run(QIODevice *output)
{
    const QUrl url(m_UrlText);
    if (m_UrlText.isEmpty() || !url.isValid())
        return kInvalidUrl;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("ftp") && scheme != QLatin1String("http"))
        return kUnknownScheme;
    m_Http = scheme == QLatin1String("http");
    if (!output || url.host().isEmpty())
        return kInvalidUrl;
    // FTP commands carry these texts decoded: no line break may reach them.
    if (!m_Http
        && (holdsControlCharacter(url.userName()) || holdsControlCharacter(url.password())
            || holdsControlCharacter(url.path())))
        return kInvalidUrl;
    const int port = url.port(m_Http ? 80 : 21);

    // Where libcurl connects to; the resource itself is named below.
    QUrl server;
    // The address is rebuilt without the user information, which goes to libcurl as separate
    // options further down.
    server.setScheme(scheme);
    server.setHost(url.host());
    server.setPort(port);
    QByteArray curlUrl = server.toEncoded();
    if (m_Http) {
        curlUrl += '/';
    } else {
        const QString path = url.path(QUrl::FullyEncoded);
        if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
            return kInvalidUrl; // names no file
        // "%2F" keeps the path absolute on the server.
        curlUrl += "/%2F" + (path.startsWith(QLatin1Char('/')) ? path.mid(1) : path).toLatin1();
    }

    initCurlOnce();
    CURL *easy = curl_easy_init();
    CURLM *multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        return QStringLiteral("The transfer could not be set up");
    }
    m_pEasy = easy;
    m_pOutput = output;
    m_RefusedStatus = 0;
    m_WriteFailed = false;

    curl_easy_setopt(easy, CURLOPT_URL, curlUrl.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, m_Http ? "http" : "ftp");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, ""); // proxy variables are not used
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DownloaderTransfer::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    const QByteArray user = url.userName().toUtf8();
    const QByteArray password = url.password().toUtf8();
    // Without a user name neither option is set, and libcurl logs in to ftp anonymously.
    if (!user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
    }
    QByteArray target;
    if (m_Http) {
        target = requestTarget(m_UrlText, url);
        curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
    }

    {
        QMutexLocker locker(&m_WakeMutex);
        m_pMulti = multi;
    }
    const QString result = perform(easy);
    {
        // The handle is withdrawn under the lock before it is destroyed, so abort() can't wake a
        // handle that is gone.
        QMutexLocker locker(&m_WakeMutex);
        m_pMulti = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    m_pEasy = nullptr;
    m_pOutput = nullptr;
    return result;
}

QString DownloaderTransfer::perform(CURL *easy)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    CURLM *multi = m_pMulti;
    curl_multi_add_handle(multi, easy);
    // Connecting and logging in count as idle time too, as the clock starts before the first step.
    m_SinceData.start();
    CURLcode code = CURLE_OK;
    for (;;) {
        if (m_Aborted.load() || (m_StopCheck && m_StopCheck()))
            return kAborted;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return QStringLiteral("The transfer failed");
        bool done = false;
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        if (m_SinceData.elapsed() >= m_IdleTimeoutMs)
            return kTimeout;
        // The wait is cut to what is left of the idle time: with 30 ms left it lasts at most 30
        // ms, otherwise at most 100 ms so that the stop check is asked again. The lower bound of 1
        // covers time that ran out since the test above.
        const qint64 left = m_IdleTimeoutMs - m_SinceData.elapsed();
        curl_multi_poll(multi, nullptr, 0, int(qBound<qint64>(1, left, qint64(kPollMs))), nullptr);
    }
    // The callback's notes come before libcurl's own code, which would report both cases just as a
    // write error.
    if (m_RefusedStatus != 0)
        return QStringLiteral("HTTP error %1").arg(m_RefusedStatus);
    if (m_WriteFailed)
        return kWriteFailed;
    if (code != CURLE_OK)
        return errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer)
                              : QString::fromLatin1(curl_easy_strerror(code));
    // An answer without a body, such as a redirection with no content, never reaches the callback,
    // so the status is checked again here.
    if (m_Http) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299)
            return QStringLiteral("HTTP error %1").arg(status);
    }
    return kOk;
}

Downloader::Downloader(const QString &url)
    : d(new DownloaderTransfer(url))
{
}

// Defined here because the unique_ptr needs the complete DownloaderTransfer to delete it.
Downloader::~Downloader() = default;

void Downloader::setIdleTimeout(int milliseconds)
{
    // Zero or a negative value becomes 1 ms; it doesn't switch the timeout off.
    d->m_IdleTimeoutMs = qMax(1, milliseconds);
}

void Downloader::setStopCheck(std::function<bool()> stop)
{
    d->m_StopCheck = std::move(stop);
}

void Downloader::abort()
{
    d->abort();
}

QString Downloader::run(QIODevice *output)
{
    return d->run(output);
}

// The downloader is local, so such a transfer has no stop check and can't be aborted from outside.
QString Downloader::load(const QString &url, QIODevice *output)
{
    Downloader downloader(url);
    return downloader.run(output);
}
