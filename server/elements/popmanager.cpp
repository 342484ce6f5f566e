#include "server/elements/popmanager.h"
#include "core/transfer/transferlayer.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/environment/iloginterface.h"
#include "core/transfer/mailparser.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace DVCore;
using Tamsel::Encode;

namespace {

const QString kAborted = QStringLiteral("The transfer was aborted");
const QString kTimedOut = QStringLiteral("Operation timed out");
const QString kSavedMessage = QStringLiteral("savedmessage.tmp");
// A header block larger than this is cut: the fields the session reads come
// first in any message a mail program writes.
constexpr qint64 kMaxHeaderBytes = 1024 * 1024;

// The header block of a saved message: its lines up to the first empty one,
// each ended by CR LF.
QByteArray readHeaderBlock(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray block;
    while (!file.atEnd() && block.size() < kMaxHeaderBytes) {
        QByteArray line = file.readLine(kMaxHeaderBytes);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        block += line + "\r\n";
    }
    return block;
}

// The unfolded value of the first header field called `name` (any case);
// null when there is none.
QByteArray headerValue(const QByteArray &block, const QByteArray &name)
{
    const QList<QByteArray> lines = block.split('\n');
    bool inField = false;
    QByteArray value;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (inField) {
            if (line.startsWith(' ') || line.startsWith('\t')) {
                value += line;
                continue;
            }
            return value.trimmed();
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
            continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            inField = true;
            value = line.mid(colon + 1);
        }
    }
    return inField ? value.trimmed() : QByteArray();
}

} // namespace

POPManager::POPManager()
    : m_session(std::make_unique<TransferPop3>())
{
}

POPManager::~POPManager() = default;

POPManager::Account POPManager::splitAccount(const QString &entry)
{
    const qsizetype semicolon = entry.indexOf(QLatin1Char(';'));
    if (semicolon < 0)
        return {entry, entry};
    return {entry.left(semicolon), entry.mid(semicolon + 1)};
}

void POPManager::init()
{
    QMutexLocker locker(&m_mutex);
    m_aborted = false;
    if (m_session->isAborted()) {
        // A cut transfer stays cut: the next use gets a fresh one.
        m_session = std::make_unique<TransferPop3>();
        m_messages.clear();
        m_current = 0;
        m_currentHeaders.clear();
    }
}

void POPManager::setTimeouts(int connectSeconds, int idleSeconds)
{
    m_connectTimeout = connectSeconds;
    m_idleTimeout = idleSeconds;
}

void POPManager::setError(const QString &text)
{
    QString clean = text;
    // A server may echo what it was sent; the password never goes further.
    if (!m_password.isEmpty())
        clean.replace(m_password, QStringLiteral("***"));
    m_lastError = clean;
}

void POPManager::takeSessionError()
{
    const QString text = m_session->lastError();
    setError(text.isEmpty() ? QStringLiteral("The mail server did not answer as expected") : text);
}

bool POPManager::beginOperation()
{
    QMutexLocker locker(&m_mutex);
    if (m_aborted) {
        locker.unlock();
        setError(kAborted);
        return false;
    }
    m_busy = true;
    return true;
}

void POPManager::endOperation()
{
    QMutexLocker locker(&m_mutex);
    m_busy = false;
}

int POPManager::serverNumber(int n)
{
    if (m_renumbered.isEmpty() || n <= 0)
        return n;
    const int number = m_renumbered.value(n, 0);
    if (number == 0)
        setError(QStringLiteral("Message %1 is no longer in the mailbox").arg(n));
    return number;
}

bool POPManager::logOnAgain()
{
    // The messages keep the numbers of the first listing; the server's
    // numbers (changed where the closing committed deletions) are found by
    // the unique ids.
    const QList<Pop3MessageEntry> first = m_messages;
    QHash<int, int> renumbered;
    if (!connectToHost(m_host, m_user, m_password))
        return false;
    QHash<QByteArray, int> byId;
    for (const Pop3MessageEntry &fresh : std::as_const(m_messages)) {
        if (fresh.uid.isEmpty()) {
            // Without unique ids the new numbers can't be told.
            setError(QStringLiteral("The mail server gives no unique message ids"));
            return false;
        }
        byId.insert(fresh.uid, fresh.number);
    }
    for (const Pop3MessageEntry &entry : first) {
        const int number = byId.value(entry.uid, 0);
        if (number > 0)
            renumbered.insert(entry.number, number);
    }
    m_messages = first;
    m_renumbered = renumbered;
    return true;
}

bool POPManager::connectToHost(const QString &host, const QString &user, const QString &password)
{
    if (!disconnectFromHost())
        return false;
    m_renumbered.clear();
    m_messages.clear();
    m_current = 0;
    m_currentHeaders.clear();
    m_password = password;
    m_host = host;
    m_user = user;
    QString name;
    quint16 port = 0;
    DVCore::splitHostAndPort(host, &name, &port);
    if (!m_session->setHost(name)) {
        setError(QStringLiteral("Invalid mail server name: %1").arg(host));
        return false;
    }
    m_session->setPort(port);
    m_session->setCredentials(user, password);
    // TLS as the preferences say, always with the certificate and host name
    // checked: a refused certificate or a failed upgrade ends the session
    // before the password goes out.
    const SarocSettings &settings = SarocServer::mServerSettings;
    m_session->setSecurity(settings.getPOP3Security(), true, settings.getTrustedMailCertificate());
    if (m_connectTimeout > 0 && m_idleTimeout > 0)
        m_session->setTimeouts(m_connectTimeout, m_idleTimeout);
    if (!beginOperation())
        return false;
    const bool ok = m_session->listMessages(&m_messages);
    endOperation();
    if (!ok) {
        m_messages.clear();
        takeSessionError();
    }
    return ok;
}

bool POPManager::disconnectFromHost()
{
    // QUIT on a live connection (the server commits the deletions); a
    // connection whose transfer was cut is closed without it. Not marked
    // busy: an abort does not cut the QUIT.
    m_session->logoff();
    return true;
}

int POPManager::getMessageCount() const
{
    return int(m_messages.size());
}

const Pop3MessageEntry *POPManager::entry(int number) const
{
    for (const Pop3MessageEntry &e : m_messages) {
        if (e.number == number)
            return &e;
    }
    return nullptr;
}

bool POPManager::selectHeaders(int n)
{
    if (n == -1)
        return m_current != 0;
    if (!beginOperation())
        return false;
    QByteArray headers;
    const int listed = serverNumber(n);
    const bool ok = listed > 0 && m_session->headers(listed, &headers);
    endOperation();
    if (!ok) {
        takeSessionError();
        return false;
    }
    // Up to the blank line that ends the header block.
    const qsizetype end = headers.indexOf("\r\n\r\n");
    m_current = n;
    m_currentHeaders = end < 0 ? headers : headers.left(end + 2);
    return true;
}

QString POPManager::decodedField(int n, const QByteArray &name)
{
    if (!selectHeaders(n))
        return QString();
    return Encode::encodedWordDecode(headerValue(m_currentHeaders, name),
                                     EncodeEnvironment::runningInJapaneseEnvironment());
}

QString POPManager::plainField(int n, const QByteArray &name)
{
    if (!selectHeaders(n))
        return QString();
    return Encode::fromLatin1(headerValue(m_currentHeaders, name));
}

QString POPManager::getMessageUID(int n)
{
    const int number = n == -1 ? m_current : n;
    const Pop3MessageEntry *found = entry(number);
    return found ? Encode::fromLatin1(found->uid) : QString();
}

QString POPManager::getMessageSubject(int n)
{
    return decodedField(n, "Subject");
}

QString POPManager::getMessageFrom(int n)
{
    return decodedField(n, "From");
}

QString POPManager::getMessageFromAsWritten(int n)
{
    return plainField(n, "From");
}

QString POPManager::getMessageAutoSubmitted(int n)
{
    return plainField(n, "Auto-Submitted");
}

QString POPManager::getMessageTo(int n)
{
    return decodedField(n, "To");
}

QString POPManager::getMessageCc(int n)
{
    return decodedField(n, "Cc");
}

QString POPManager::getMessageReplyTo(int n)
{
    return decodedField(n, "Reply-To");
}

QString POPManager::getMessageDate(int n)
{
    return plainField(n, "Date");
}

QString POPManager::getMessageSender(int n)
{
    if (!selectHeaders(n))
        return QString();
    const QStringList lines = Encode::fromLatin1(m_currentHeaders)
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Sender:")))
            return line.mid(7).trimmed();
        if (line.startsWith(QLatin1String("X-Sender:")))
            return line.mid(9).trimmed();
    }
    return QString();
}

bool POPManager::receiveMessage(QStringList *files, QStringList *names, int n,
                                QStringList *bodies, QString &body, const QString &folder)
{
    {
        QMutexLocker locker(&m_mutex);
        m_receiving = true;
        m_receiveStart = Clock::now();
    }
    const auto stopReceiving = [this] {
        QMutexLocker locker(&m_mutex);
        m_receiving = false;
    };
    m_damaged = false;
    m_refused = false;
    const QString local = savedMessagePath(folder);
    const Pop3MessageEntry *listed = entry(n);
    if (!listed) {
        setError(QStringLiteral("There is no message %1 in the mailbox").arg(n));
        stopReceiving();
        return false;
    }
    setTransferSize(listed->size);
    if (!beginOperation()) {
        stopReceiving();
        return false;
    }
    m_session->setProgressFunction([this](qint64 bytes) { onTransfer(bytes); });
    const int number = serverNumber(n);
    const bool ok = number > 0 && m_session->retrieve(number, local, listed->size);
    m_session->setProgressFunction({});
    endOperation();
    if (!ok) {
        m_refused = !m_session->isAborted() && m_session->lastError().startsWith(QLatin1String("-ERR"));
        takeSessionError();
        if (m_refused) {
            // The error answer may have ended the connection (the transfer
            // library closes it after one): a new log-on, so that the
            // messages after this one can be read. Deletions asked before
            // are committed by the QUIT only where the connection lived on.
            stopReceiving();
            const QString answer = m_lastError;
            if (!logOnAgain()) {
                m_refused = false; // the error is the log-on's
                return false;
            }
            m_lastError = answer;
            return false;
        }
        QMutexLocker locker(&m_mutex);
        if (!m_receiving)
            m_lastError = kTimedOut; // the hang check cut it
        m_receiving = false;
        return false;
    }
    stopReceiving();
    m_current = n;
    m_currentHeaders = readHeaderBlock(local);
    QString error;
    QStringList dummyFiles, dummyNames, dummyBodies;
    const bool parsed = MimeParser::parseMailFile(
        Encode::fromLatin1(m_currentHeaders), local, folder, files ? *files : dummyFiles,
        names ? *names : dummyNames, bodies ? *bodies : dummyBodies, body, error, true,
        &m_damaged);
    if (!parsed)
        setError(error);
    return parsed;
}

QString POPManager::savedMessagePath(const QString &folder)
{
    return QDir::toNativeSeparators(QDir(folder).filePath(kSavedMessage));
}

bool POPManager::deleteMessage(int n)
{
    // Not marked busy: an abort does not cut a deletion whose jobs exist.
    const int listed = serverNumber(n);
    const bool ok = listed > 0 && m_session->remove(listed);
    if (!ok)
        takeSessionError();
    return ok;
}

void POPManager::abort()
{
    QMutexLocker locker(&m_mutex);
    m_aborted = true;
    if (m_busy)
        m_session->abort();
}

void POPManager::abortIfHanged()
{
    const unsigned minutes = SarocServer::mServerSettings.getAbortFileTransfersAfter();
    if (minutes == 0)
        return;
    const QDateTime now = Clock::now();
    QMutexLocker locker(&m_mutex);
    if (!m_receiving || m_receiveStart.addSecs(qint64(minutes) * 60) >= now)
        return;
    m_receiving = false;
    m_session->abort();
}

bool POPManager::isAborted() const
{
    QMutexLocker locker(&m_mutex);
    return m_aborted;
}

bool POPManager::isReceiving() const
{
    QMutexLocker locker(&m_mutex);
    return m_receiving;
}

void POPManager::setTransferSize(qint64 size)
{
    if (!m_pLog)
        return;
    m_step = size / 100;
    m_lastReported = 0;
    m_pLog->log(SevStart, QStringLiteral("Starting mail transfer operation..."),
                QString::number(size), false);
}

void POPManager::onTransfer(qint64 bytes)
{
    if (!m_pLog || bytes - m_lastReported < m_step)
        return;
    m_pLog->log(SevProgress, QStringLiteral("%n bytes transferred"), QString::number(bytes), false);
    m_lastReported = bytes;
}
