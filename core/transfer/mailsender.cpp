/*
 * Composes a mail with attachments and sends it through an SMTP client, reporting progress to an
 * optional log. connectToHost() must succeed first, since send() refuses to run without the sender
 * address it stores. send() checks its input, has a MimeComposer write the message to a temporary
 * file, builds the header lines and gives both to m_Smtp. The client's progress calls come back to
 * onTransfer(), which uses the step set by announce(). Failures leave their text in m_LastError.
 */
#include "core/transfer/mailsender.h"
#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/environment/iloginterface.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/transfer/transfermime.h"
#include <QFileInfo>

using Tamsel::Encode;

namespace DVCore {

namespace {

// The checked texts end up in header lines, where a CR or LF would start a header of its own. A
// zero character is refused as well.
bool holdsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))
           || text.contains(QChar(0));
}

// Headers, body and attachment names must agree on this charset; send() takes it once and uses it
// for all of them.
QByteArray charsetInUse()
{
    return EncodeEnvironment::runningInJapaneseEnvironment() ? QByteArray("ISO-2022-JP")
                                                             : QByteArray("utf-8");
}

} // namespace

FileMailerManager::FileMailerManager(const QString &name)
    : m_Name(name)
{
    // The callback holds `this`, so the object must stay at its address while the client can call
    // it.
    m_Smtp.setProgressFunction([this](qint64 bytes) { onTransfer(bytes); });
}

FileMailerManager::~FileMailerManager() = default;

// Returns false so that a caller can store the cause and leave in one statement.
bool FileMailerManager::fail(const QString &text)
{
    m_LastError = text;
    return false;
}

// Checks the server, port and sender and hands the settings to m_Smtp. The checks run in order and
// nothing is rolled back: when the sender is refused, the new host and port are already set while
// the old sender remains.
bool FileMailerManager::connectToHost(const QString &server, const QString &user,
                                      const QString &password, const QString &senderAddress,
                                      const QString &senderName, bool authentication,
                                      unsigned port)
{
    if (!m_Smtp.setHost(server))
        return fail(QStringLiteral("Invalid mail server name: %1").arg(server));
    // Without this check the cast would wrap silently: 65561 would become port 25.
    if (port > 65535)
        return fail(QStringLiteral("Invalid mail server port: %1").arg(port));
    m_Smtp.setPort(quint16(port));
    QList<QByteArray> addresses;
    QByteArray ignored;
    // The list parser accepts several addresses, but a message has one sender here, so exactly one
    // must come out.
    if (holdsLineBreak(senderAddress) || holdsLineBreak(senderName)
        || !parseMailAddressList(senderAddress, &addresses, &ignored) || addresses.size() != 1)
        return fail(QStringLiteral("Invalid sender address: %1").arg(senderAddress));
    m_SenderAddress = addresses.first();
    if (senderName.isEmpty())
        m_FromHeader = m_SenderAddress;
    else
        m_FromHeader = Encode::encodedWordEncode(senderName, charsetInUse()) + " <"
                       + m_SenderAddress + '>';
    if (authentication && !user.isEmpty() && !password.isEmpty())
        m_Smtp.setCredentials(user, password);
    else
        m_Smtp.setCredentials(QString(), QString());
    return true;
}

void FileMailerManager::setSecurity(TransferSecurity security, bool verifyPeer,
                                    const QString &caFile)
{
    m_Smtp.setSecurity(security, verifyPeer, caFile);
}

void FileMailerManager::setTimeouts(int connectSeconds, int idleSeconds)
{
    m_Smtp.setTimeouts(connectSeconds, idleSeconds);
}

// The checks come first and cost no file or network work. All of them must pass before the message
// file is written.
bool FileMailerManager::send(const QString &subject, const QString &recipients,
                             const QString &body, const QString &copyRecipients,
                             const QStringList &attachmentPaths,
                             const QStringList &attachmentNames)
{
    // Cleared before the first check, so that a failure found here isn't mistaken for the server's
    // answer to an earlier message.
    m_Refused = false;
    m_Deferred = false;
    if (isAborted())
        return fail(QStringLiteral("The transfer was aborted"));
    if (m_SenderAddress.isEmpty())
        return fail(QStringLiteral("No sender is set"));
    if (holdsLineBreak(subject) || holdsLineBreak(recipients) || holdsLineBreak(copyRecipients))
        return fail(QStringLiteral("Recipients and subject must not hold line breaks"));
    // Paths and names are paired by index in the loop below, which would read past the shorter
    // list.
    if (attachmentPaths.size() != attachmentNames.size())
        return fail(QStringLiteral("Each attachment needs one name"));
    for (const QString &name : attachmentNames) {
        if (holdsLineBreak(name))
            return fail(QStringLiteral("Attachment names must not hold line breaks"));
    }
    const bool japanese = EncodeEnvironment::runningInJapaneseEnvironment();
    const QByteArray charset = charsetInUse();

    QList<QByteArray> envelope;
    QByteArray toHeader;
    if (!parseMailAddressList(recipients, &envelope, &toHeader))
        return fail(QStringLiteral("No valid recipient in \"%1\"").arg(recipients));
    QByteArray ccHeader;
    // Blank copy recipients mean none, but a text that is not blank must parse or the send fails.
    if (!copyRecipients.trimmed().isEmpty()) {
        QList<QByteArray> copies;
        if (!parseMailAddressList(copyRecipients, &copies, &ccHeader))
            return fail(QStringLiteral("No valid recipient in \"%1\"").arg(copyRecipients));
        // The envelope decides who receives the mail and the headers only show it, so copies go
        // into both: two recipients and one copy give three envelope addresses.
        envelope += copies;
    }

    MimeComposer composer;
    composer.setTextBody(japanese ? Encode::toEncoding(charset, body) : Encode::toUtf8(body),
                         charset);
    for (qsizetype i = 0; i < attachmentPaths.size(); ++i) {
        const QString &name = attachmentNames.at(i);
        composer.addAttachment(attachmentPaths.at(i),
                               japanese ? Encode::toEncoding(charset, name)
                                        : Encode::toUtf8(name));
    }
    const QString messageFile = FileHandler::getTempFilePath(QStringLiteral("mimetmpfile"));
    // Set up before the file is written, so that a failed write is covered too.
    FileAutoCleaner cleaner(messageFile, nullptr);
    QByteArray mimeHeaders;
    QString error;
    // The composer also supplies the MIME headers that go into `head`, so the file must be written
    // before the head is built.
    if (!composer.write(messageFile, &mimeHeaders, &error))
        return fail(error);
    // The size is known only now; the progress step is taken from it before the first byte is
    // sent.
    announce(QFileInfo(messageFile).size());

    QByteArray head = "From: " + m_FromHeader + "\r\n";
    head += "To: " + toHeader + "\r\n";
    if (!ccHeader.isEmpty())
        head += "Cc: " + ccHeader + "\r\n";
    head += "Subject: " + Encode::encodedWordEncode(subject, charset) + "\r\n";
    head += "Date: " + getCurrentMessageDateTime().toLatin1() + "\r\n";
    if (!m_MessageId.isEmpty())
        head += "Message-ID: <" + m_MessageId + ">\r\n";
    head += mimeHeaders + "\r\n";
    if (!m_Smtp.send(m_SenderAddress, envelope, head, messageFile)) {
        // Tells a message the server refused or deferred from other failures. Both are copied here
        // because the client's state belongs to its last send.
        m_Refused = m_Smtp.messageRefused();
        m_Deferred = m_Smtp.messageDeferred();
        return fail(m_Smtp.lastError());
    }
    return true;
}

bool FileMailerManager::disconnectFromHost()
{
    m_Smtp.disconnect();
    return true;
}

// The flag is set before the client is stopped, so a send that starts in between is refused at its
// first check, and one already running is stopped through m_Smtp.
void FileMailerManager::abort()
{
    m_Aborted.store(true);
    m_Smtp.abort();
}

void FileMailerManager::announce(qint64 size)
{
    if (!m_pLog)
        return;
    // One percent of the file: 5000000 bytes give a step of 50000. Below 100 bytes the step is 0,
    // which holds no report back.
    m_ProgressStep = size / 100;
    LogMessage message;
    message.severity = SevStart;
    message.operation = QStringLiteral("Starting mail transfer operation...");
    message.argument = QString::number(size);
    m_pLog->log(message, false);
}

void FileMailerManager::onTransfer(qint64 bytes)
{
    // `bytes` is the running total, not the size of the last block. With a step of 50000 and a
    // last report at 50000, a call with 80000 is dropped and one with 100000 is logged. The last
    // report moves only when something is logged, so small blocks add up.
    if (!m_pLog || bytes - m_LastReported < m_ProgressStep)
        return;
    LogMessage message;
    message.severity = SevProgress;
    message.operation = QStringLiteral("%n bytes transferred");
    message.argument = QString::number(bytes);
    m_pLog->log(message, false);
    m_LastReported = bytes;
}

QString FileMailerManager::getCurrentMessageDateTime()
{
    return formatMessageDateTime(QDateTime::currentDateTime());
}

// Builds the date form used in mail headers. `time` must be valid: an invalid date has day of week
// 0, which would index before the start of the table.
QString FileMailerManager::formatMessageDateTime(const QDateTime &time)
{
    // Fixed English names, because the header must not follow the system's language. Qt counts
    // weekdays from Monday as 1, hence the order and the - 1 below.
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = time.date();
    const QTime clock = time.time();
    const int offset = time.offsetFromUtc() / 60;
    // The sign is written apart from the digits, so the division works on a positive number: -210
    // minutes give "-", 3 and 30, that is "-0330", and 330 minutes give "+0530".
    const int absolute = qAbs(offset);
    return QStringLiteral("%1, %2 %3 %4 %5 %6%7%8")
        .arg(QLatin1String(days[date.dayOfWeek() - 1]))
        .arg(date.day())
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year())
        .arg(clock.toString(QStringLiteral("hh:mm:ss")))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(absolute / 60, 2, 10, QLatin1Char('0'))
        .arg(absolute % 60, 2, 10, QLatin1Char('0'));
}

} // namespace DVCore
