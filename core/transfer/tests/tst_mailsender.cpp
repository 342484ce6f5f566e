/*
 * Sends mails through FileMailerManager to a small SMTP server script and checks what that server
 * stored. A typical test starts the server with startServer(), takes a sender from mailer(), calls
 * send() and reads the result back from the store folder: N.eml is the mail as received, N.json
 * its envelope. startServer() has to come before mailer(), which takes the port from the server
 * object. A Python script parses the stored mail into JSON, so the messages are judged by a second
 * implementation and not by the code that wrote them. init() and cleanup() give each test its own
 * folder and take everything down again.
 */
#include "core/environment/envmanager.h"
#include "core/transfer/mailsender.h"
#include "peerprocess.h"
#include "recordinglog.h"
#include "tests/support/logcapture.h"
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <atomic>
#include <thread>

using namespace DVCore;

namespace {

// Returns the path even when the file could not be opened, so the call can stand inside an
// initialisation. A failure here shows only later, when send() or a comparison misses the file.
// The content reaches the disk when the QFile is destroyed on return.
QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

// Gives 40 lower-case hex digits, the form in which readmail.py reports the digest of a decoded
// attachment.
QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// What Python's email package reads in a stored mail.
QJsonObject readMail(const QString &path)
{
    QProcess python;
    // TEST_DATA_DIR is joined to the file name at compile time, so the build has to define it as a
    // quoted string.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TEST_DATA_DIR "/readmail.py"), path});
    // False after 30 seconds, but also when the interpreter could not be started. The empty object
    // then makes the caller's comparisons fail.
    if (!python.waitForFinished(30000))
        return QJsonObject();
    const QByteArray out = python.readAllStandardOutput();
    // A non-zero exit code only prints the script's error output. What it wrote is still parsed,
    // and anything that is not a JSON object ends up as an empty one.
    if (python.exitCode() != 0)
        qWarning("readmail.py: %s", python.readAllStandardError().constData());
    return QJsonDocument::fromJson(out).object();
}

// A missing file gives an empty object, whose values read as empty strings, so the failure shows
// in the caller's comparison.
QJsonObject envelopeOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A value that is no array gives an empty list. An item that is no string becomes an empty string,
// so the number of entries is kept.
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out.append(item.toString());
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and, for those with a _data()
// partner, around each row. Mail numbers therefore start at 1 again in every row.
class tst_MailSender : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void headersEncodingsAndAttachments();
    void fromHeader_data();
    void fromHeader();
    void withoutAttachmentsOnePart();
    void authentication();
    void emptyPasswordSetsNoCredentials();
    void refusedRecipientFailsWithServerAnswer();
    void refusedMessageFailsWithServerAnswer();
    void lineBreaksAreRefused_data();
    void lineBreaksAreRefused();
    void japaneseEnvironment();
    void dateHeader_data();
    void dateHeader();
    void progressAndTemporaryFile();
    void abortFromAnotherThread();

private:
    bool startServer(const QStringList &options = {});
    // Mails are numbered from 1 in the order the server stores them. Tests also use the absence of
    // a number to show that nothing was delivered.
    QString mailFile(int number) const
    {
        return m_store + QStringLiteral("/%1.eml").arg(number);
    }
    // The sender stays owned by m_mailers and lives until cleanup(), so a test must not delete it.
    FileMailerManager *mailer(const QString &name = QString(), bool auth = false,
                              const QString &user = {}, const QString &password = {});

    QTemporaryDir *m_dir = nullptr;
    QString m_store;
    // Null until startServer() is called, which dateHeader() and abortFromAnotherThread() never
    // do.
    PeerProcess *m_server = nullptr;
    QList<FileMailerManager *> m_mailers;
};

void tst_MailSender::init()
{
    // The setting is global, not per sender, so each test starts from a known value.
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
    m_dir = new QTemporaryDir;
    m_store = m_dir->filePath(QStringLiteral("store"));
    // QTemporaryDir makes only the top folder. The store below it is made here, before the server
    // is given its path.
    QDir().mkpath(m_store);
}

// A failed QVERIFY or QCOMPARE returns from the test at once, so the release is done here and not
// at the end of the tests. The order matters: first the senders, which may still be connected,
// then the server, then the folder it writes to.
void tst_MailSender::cleanup()
{
    qDeleteAll(m_mailers);
    // qDeleteAll() leaves the old pointers in the list; without this the next cleanup() would
    // delete them a second time.
    m_mailers.clear();
    delete m_server;
    m_server = nullptr;
    delete m_dir;
    m_dir = nullptr;
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
}

// Call it once per test, as the pointer is simply overwritten. On failure the object is kept for
// cleanup(), and the caller's QVERIFY ends the test.
bool tst_MailSender::startServer(const QStringList &options)
{
    // The store path is the first argument of the script; the options follow it.
    m_server = new PeerProcess(QStringLiteral("smtpserver.py"), QStringList{m_store} + options);
    // Port 0 means that the server did not come up; its error output is then the only hint at the
    // reason.
    if (m_server->port() == 0)
        qWarning("%s", m_server->errors().constData());
    return m_server->port() != 0;
}

// Needs a started server, since m_server is used without a check. A failed connection only prints
// a warning and the sender is returned all the same, so the test notices it at send().
FileMailerManager *tst_MailSender::mailer(const QString &name, bool auth, const QString &user,
                                          const QString &password)
{
    auto *mailer = new FileMailerManager(QStringLiteral("test"));
    // Entered before connecting, so the sender is released whatever the connection does.
    m_mailers.append(mailer);
    mailer->setTimeouts(5, 10);
    if (!mailer->connectToHost(QStringLiteral("127.0.0.1"), user, password,
                               QStringLiteral("server@lomvard.example"), name, auth,
                               m_server->port()))
        qWarning("connectToHost: %s", qPrintable(mailer->getLastError()));
    return mailer;
}

void tst_MailSender::headersEncodingsAndAttachments()
{
    QVERIFY(startServer());
    // 5016 bytes: 9 of header, 5000 control characters and 7 of tail. The tail has lines of dots
    // only and mixed line ends, which an SMTP transfer could take for the end of the message or
    // change; the digest below would show that.
    const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(5000, '\x01') + QByteArray("\n.\n..\r\n");
    // The byte 0xFE never occurs in valid UTF-8, so any detour through text would damage this
    // content.
    const QByteArray bin(70000, '\xfe');
    const QString first = writeFile(m_dir->filePath(QStringLiteral("a.pdf")), pdf);
    const QString second = writeFile(m_dir->filePath(QStringLiteral("b.dat")), bin);
    // The check mark here and the euro sign in the body lie outside Latin-1, so an 8-bit Latin-1
    // encoding could not carry them. The body also holds a line with a single dot.
    const QString subject = QStringLiteral("Pr\u00fcfbericht f\u00fcr Auftrag 42 \u2713");
    const QString body = QStringLiteral("Gr\u00fc\u00dfe\nZeile zwei\n.\nEnde \u20ac");
    const QString longName = QStringLiteral("Sehr langer Dateiname mit \u00c4rger und noch mehr Text.pdf");

    FileMailerManager *m = mailer(QStringLiteral("Lomvard Server"));
    QVERIFY2(m->send(subject, QStringLiteral("Ann Smith <ann@example.com>, bob@example.com"), body,
                     QStringLiteral("carl@example.com"), {first, second},
                     {longName, QStringLiteral("data.dat")}),
             qPrintable(m->getLastError()));
    QVERIFY(m->disconnectFromHost());

    const QJsonObject envelope = envelopeOf(m_store + QStringLiteral("/1.json"));
    QCOMPARE(envelope.value(QStringLiteral("from")).toString(), QStringLiteral("server@lomvard.example"));
    // The envelope lists the To addresses first and then Cc, as bare addresses: the display name
    // of the first recipient is gone here but kept in the To header checked below.
    QCOMPARE(strings(envelope.value(QStringLiteral("to"))),
             (QStringList{QStringLiteral("ann@example.com"), QStringLiteral("bob@example.com"),
                          QStringLiteral("carl@example.com")}));

    const QJsonObject mail = readMail(mailFile(1));
    QCOMPARE(mail.value(QStringLiteral("subject")).toString(), subject);
    // The decoded subject does not tell how it travelled, so the raw header is checked for a
    // base64 encoded word in UTF-8.
    QVERIFY(mail.value(QStringLiteral("raw_subject")).toString().startsWith(QStringLiteral("=?utf-8?B?")));
    QCOMPARE(mail.value(QStringLiteral("from")).toString(), QStringLiteral("Lomvard Server <server@lomvard.example>"));
    QCOMPARE(mail.value(QStringLiteral("to")).toString(), QStringLiteral("Ann Smith <ann@example.com>, bob@example.com"));
    QCOMPARE(mail.value(QStringLiteral("cc")).toString(), QStringLiteral("carl@example.com"));
    QCOMPARE(mail.value(QStringLiteral("mime_version")).toString(), QStringLiteral("1.0"));
    QCOMPARE(mail.value(QStringLiteral("type")).toString(), QStringLiteral("multipart/mixed"));
    // The time of sending is not known here, so only the form is checked. The day may have one or
    // two digits; exact values are compared in dateHeader().
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}$"))
                 .match(mail.value(QStringLiteral("date")).toString()).hasMatch(),
             qPrintable(mail.value(QStringLiteral("date")).toString()));
    // The parser has to find no format errors; if it does, the whole parsed mail is printed.
    QVERIFY2(mail.value(QStringLiteral("defects")).toArray().isEmpty(),
             qPrintable(QJsonDocument(mail).toJson()));

    const QJsonArray parts = mail.value(QStringLiteral("parts")).toArray();
    // The text comes first, then the attachments in the order they were passed.
    QCOMPARE(parts.size(), 3);
    const QJsonObject text = parts.at(0).toObject();
    QCOMPARE(text.value(QStringLiteral("type")).toString(), QStringLiteral("text/plain"));
    QCOMPARE(text.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    QCOMPARE(text.value(QStringLiteral("encoding")).toString(), QStringLiteral("base64"));
    QCOMPARE(text.value(QStringLiteral("text")).toString(), body);
    const QJsonObject pdfPart = parts.at(1).toObject();
    QCOMPARE(pdfPart.value(QStringLiteral("disposition")).toString(), QStringLiteral("attachment"));
    // The name passed to send() counts, not the a.pdf on disk. It is long and has a non-ASCII
    // letter, so it must survive whatever encoding or folding the header needs.
    QCOMPARE(pdfPart.value(QStringLiteral("filename")).toString(), longName);
    QCOMPARE(pdfPart.value(QStringLiteral("type")).toString(), QStringLiteral("application/pdf"));
    QCOMPARE(pdfPart.value(QStringLiteral("encoding")).toString(), QStringLiteral("base64"));
    QCOMPARE(pdfPart.value(QStringLiteral("sha1")).toString(), sha1(pdf));
    const QJsonObject binPart = parts.at(2).toObject();
    QCOMPARE(binPart.value(QStringLiteral("filename")).toString(), QStringLiteral("data.dat"));
    QCOMPARE(binPart.value(QStringLiteral("sha1")).toString(), sha1(bin));
}

// The column "encoded" says whether the raw From header must hold an encoded word. Without a name
// the header is the bare address, with no angle brackets.
void tst_MailSender::fromHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<bool>("encoded");
    QTest::newRow("no name") << "" << "server@lomvard.example" << false;
    QTest::newRow("name") << "J\u00f6rg M\u00fcller" << "J\u00f6rg M\u00fcller <server@lomvard.example>" << true;
}

void tst_MailSender::fromHeader()
{
    QFETCH(QString, name);
    QFETCH(QString, decoded);
    QFETCH(bool, encoded);
    QVERIFY(startServer());
    FileMailerManager *m = mailer(name);
    QVERIFY2(m->send(QStringLiteral("s"), QStringLiteral("ann@example.com"), QStringLiteral("b"),
                     QString(), {}, {}),
             qPrintable(m->getLastError()));
    const QJsonObject mail = readMail(mailFile(1));
    QCOMPARE(mail.value(QStringLiteral("from")).toString(), decoded);
    QCOMPARE(mail.value(QStringLiteral("raw_from")).toString().contains(QStringLiteral("=?utf-8?B?")), encoded);
}

void tst_MailSender::withoutAttachmentsOnePart()
{
    QVERIFY(startServer());
    FileMailerManager *m = mailer();
    QVERIFY(m->send(QStringLiteral("Alert"), QStringLiteral("ann@example.com"),
                    QStringLiteral("A job failed."), QString(), {}, {}));
    // The connection stays for a second message.
    QVERIFY(m->send(QStringLiteral("Alert 2"), QStringLiteral("ann@example.com"),
                    QStringLiteral("Another."), QString(), {}, {}));
    const QJsonObject mail = readMail(mailFile(1));
    // Null has to be in the JSON explicitly: a missing key would be undefined, for which isNull()
    // is false. An empty object from a failed readMail() therefore does not pass.
    QVERIFY(mail.value(QStringLiteral("cc")).isNull());
    const QJsonArray parts = mail.value(QStringLiteral("parts")).toArray();
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("A job failed."));
    QCOMPARE(readMail(mailFile(2)).value(QStringLiteral("subject")).toString(), QStringLiteral("Alert 2"));
}

void tst_MailSender::authentication()
{
    QVERIFY(startServer({QStringLiteral("--auth"), QStringLiteral("mailuser:m41l-Pw")}));
    // Has to exist before the first sender, so that what is logged while connecting and logging in
    // is captured too.
    TestSupport::LogCapture capture;
    FileMailerManager *good = mailer(QString(), true, QStringLiteral("mailuser"), QStringLiteral("m41l-Pw"));
    QVERIFY2(good->send(QStringLiteral("s"), QStringLiteral("ann@example.com"), QStringLiteral("b"),
                        QString(), {}, {}),
             qPrintable(good->getLastError()));
    QCOMPARE(envelopeOf(m_store + QStringLiteral("/1.json")).value(QStringLiteral("login")).toString(),
             QStringLiteral("mailuser"));

    FileMailerManager *bad = mailer(QString(), true, QStringLiteral("mailuser"), QStringLiteral("wrong-Pw-99"));
    QVERIFY(!bad->send(QStringLiteral("s"), QStringLiteral("ann@example.com"), QStringLiteral("b"),
                       QString(), {}, {}));
    // 535 is the SMTP answer to rejected credentials; the error text has to begin with the
    // server's code.
    QVERIFY2(bad->getLastError().startsWith(QStringLiteral("535")), qPrintable(bad->getLastError()));
    QVERIFY(!bad->getLastError().contains(QStringLiteral("wrong-Pw-99")));
    // Neither the wrong password nor the accepted one may show up in the log.
    QVERIFY(!capture.dump().contains(QStringLiteral("wrong-Pw-99")));
    QVERIFY(!capture.dump().contains(QStringLiteral("m41l-Pw")));
    // Number 1 is the mail of the accepted login, so a mail from the rejected one would be number
    // 2.
    QVERIFY(!QFile::exists(mailFile(2)));
}

void tst_MailSender::emptyPasswordSetsNoCredentials()
{
    QVERIFY(startServer({QStringLiteral("--auth"), QStringLiteral("mailuser:m41l-Pw")}));
    FileMailerManager *m = mailer(QString(), true, QStringLiteral("mailuser"), QString());
    // Asking for a login with an empty password is no error while connecting. The refusal comes at
    // send(), with 530, the SMTP code for a required authentication.
    QVERIFY(m->getLastError().isEmpty());
    QVERIFY(!m->send(QStringLiteral("s"), QStringLiteral("ann@example.com"), QStringLiteral("b"),
                     QString(), {}, {}));
    QVERIFY2(m->getLastError().startsWith(QStringLiteral("530")), qPrintable(m->getLastError()));
    QVERIFY(!QFile::exists(mailFile(1)));
}

void tst_MailSender::refusedRecipientFailsWithServerAnswer()
{
    QVERIFY(startServer({QStringLiteral("--reject-rcpt"), QStringLiteral("nobody@example.com")}));
    FileMailerManager *m = mailer();
    // One refused recipient fails the whole mail: the first address is not refused, yet nothing is
    // stored for it either.
    QVERIFY(!m->send(QStringLiteral("s"), QStringLiteral("ann@example.com, nobody@example.com"),
                     QStringLiteral("b"), QString(), {}, {}));
    QVERIFY2(m->getLastError().contains(QStringLiteral("550 5.1.1 <nobody@example.com>: Recipient address rejected")),
             qPrintable(m->getLastError()));
    QVERIFY(!QFile::exists(mailFile(1)));
}

void tst_MailSender::refusedMessageFailsWithServerAnswer()
{
    // Here the recipient is accepted and the refusal concerns the message itself; its text has to
    // reach getLastError() as well.
    QVERIFY(startServer({QStringLiteral("--reject-data")}));
    FileMailerManager *m = mailer();
    QVERIFY(!m->send(QStringLiteral("s"), QStringLiteral("ann@example.com"), QStringLiteral("b"),
                     QString(), {}, {}));
    QVERIFY2(m->getLastError().contains(QStringLiteral("554 5.7.1 Message refused by policy")),
             qPrintable(m->getLastError()));
}

// Each row spoils one argument and leaves the others valid, so a refusal can be put down to that
// one. A lone line feed (row "to") and a lone carriage return (row "cc") count as line breaks just
// like the pair.
void tst_MailSender::lineBreaksAreRefused_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("attachmentName");
    QTest::newRow("subject") << "Hi\r\nBcc: evil@example.com" << "ann@example.com" << "" << "a.txt";
    QTest::newRow("to") << "Hi" << "ann@example.com\nBcc: evil@example.com" << "" << "a.txt";
    QTest::newRow("cc") << "Hi" << "ann@example.com" << "carl@example.com\r" << "a.txt";
    QTest::newRow("attachment name") << "Hi" << "ann@example.com" << "" << "a.txt\r\nX: y";
    // No line break here, but the expected result is the same: send() fails with an error and
    // nothing is stored.
    QTest::newRow("no address") << "Hi" << "not an address" << "" << "a.txt";
}

void tst_MailSender::lineBreaksAreRefused()
{
    QFETCH(QString, subject);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, attachmentName);
    QVERIFY(startServer());
    const QString file = writeFile(m_dir->filePath(QStringLiteral("a.txt")), "x");
    FileMailerManager *m = mailer();
    QVERIFY(!m->send(subject, to, QStringLiteral("b"), cc, {file}, {attachmentName}));
    QVERIFY(!m->getLastError().isEmpty());
    QVERIFY(!QFile::exists(mailFile(1)));
    // A sender with a line break is refused too.
    FileMailerManager other;
    // The address and port are those of the running server, so an unreachable host is not the
    // reason for the refusal. It comes from connectToHost() itself, before any send().
    QVERIFY(!other.connectToHost(QStringLiteral("127.0.0.1"), QString(), QString(),
                                 QStringLiteral("a@example.com\r\nBcc: x@example.com"), QString(),
                                 false, m_server->port()));
}

void tst_MailSender::japaneseEnvironment()
{
    QVERIFY(startServer());
    // Switched on before the sender is made and used; cleanup() switches it off again, even if a
    // check below fails.
    EncodeEnvironment::setRunningInJapaneseEnvironment(true);
    const QString subject = QStringLiteral("\u5831\u544a\u66f8");     // 報告書
    const QString body = QStringLiteral("\u3053\u3093\u306b\u3061\u306f"); // こんにちは
    const QString name = QStringLiteral("\u8cc7\u6599.pdf");          // 資料.pdf
    const QString file = writeFile(m_dir->filePath(QStringLiteral("a.pdf")), "pdf");
    FileMailerManager *m = mailer(QStringLiteral("\u30b5\u30fc\u30d0"));
    QVERIFY2(m->send(subject, QStringLiteral("ann@example.com"), body, QString(), {file}, {name}),
             qPrintable(m->getLastError()));
    const QJsonObject mail = readMail(mailFile(1));
    QCOMPARE(mail.value(QStringLiteral("subject")).toString(), subject);
    QVERIFY(mail.value(QStringLiteral("raw_subject")).toString().startsWith(QStringLiteral("=?ISO-2022-JP?B?")));
    QVERIFY(mail.value(QStringLiteral("raw_from")).toString().startsWith(QStringLiteral("=?ISO-2022-JP?B?")));
    const QJsonArray parts = mail.value(QStringLiteral("parts")).toArray();
    QCOMPARE(parts.at(0).toObject().value(QStringLiteral("charset")).toString(), QStringLiteral("iso-2022-jp"));
    QCOMPARE(parts.at(0).toObject().value(QStringLiteral("text")).toString(), body);
    // The attachment name is the raw ISO-2022-JP bytes, not encoded words.
    QFile raw(mailFile(1));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray content = raw.readAll();
    // ESC $ B switches ISO-2022-JP to its two-byte characters. The name begins with a kanji, so
    // the sequence follows the opening quote directly. The file is searched as bytes because the
    // parsed mail would not show this form.
    QVERIFY(content.contains("filename=\"\x1b$B"));
    QVERIFY(!content.contains("filename=\"=?"));
}

// The offsets are in seconds east of UTC. The clock time is written as it stands in its own zone,
// so 14:03:22 stays the same in the first three rows and only the offset changes.
void tst_MailSender::dateHeader_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("header");
    const QDate date(2010, 1, 5);
    const QTime clock(14, 3, 22);
    QTest::newRow("east") << QDateTime(date, clock, QTimeZone(3600)) << "Tue, 5 Jan 2010 14:03:22 +0100";
    // UTC is written as +0000, not as a zone name.
    QTest::newRow("utc") << QDateTime(date, clock, QTimeZone(0)) << "Tue, 5 Jan 2010 14:03:22 +0000";
    QTest::newRow("west") << QDateTime(date, clock, QTimeZone(-5 * 3600)) << "Tue, 5 Jan 2010 14:03:22 -0500";
    // 3 * 3600 + 1800 is 12600 seconds, or 3 hours 30 minutes, so the negative offset reads -0330:
    // the last two digits are minutes, not a fraction of an hour.
    QTest::newRow("half hours") << QDateTime(QDate(2021, 12, 26), QTime(7, 8, 9), QTimeZone(-(3 * 3600 + 1800)))
                                << "Sun, 26 Dec 2021 07:08:09 -0330";
}

void tst_MailSender::dateHeader()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, header);
    // A static function, so neither a server nor a connection is needed.
    QCOMPARE(FileMailerManager::formatMessageDateTime(time), header);
}

void tst_MailSender::progressAndTemporaryFile()
{
    QVERIFY(startServer());
    const QString file = writeFile(m_dir->filePath(QStringLiteral("big.bin")), QByteArray(300000, 'q'));
    FileMailerManager *m = mailer();
    RecordingLog log;
    // Set before send(), as the first message with the size is logged at its start.
    m->setLogInterface(&log);
    QVERIFY(m->send(QStringLiteral("s"), QStringLiteral("ann@example.com"), QStringLiteral("b"),
                    QString(), {file}, {QStringLiteral("big.bin")}));
    const QList<LogMessage> messages = log.messages();
    QVERIFY(messages.size() >= 2);
    QCOMPARE(messages.first().severity, SevStart);
    QCOMPARE(messages.first().operation, QStringLiteral("Starting mail transfer operation..."));
    const qint64 size = messages.first().argument.toLongLong();
    // Base64 turns 3 bytes into 4 characters: 300000 bytes become 400000, and headers and line
    // breaks come on top. The size announced is thus that of the encoded message, not of the
    // attachment.
    QVERIFY(size > 400000);
    QCOMPARE(messages.last().severity, SevProgress);
    QCOMPARE(messages.last().operation, QStringLiteral("%n bytes transferred"));
    // At least the announced size, not exactly: the last count may go beyond it.
    QVERIFY(messages.last().argument.toLongLong() >= size);
    // The message file is gone.
    QDirIterator it(QDir::tempPath(), {QStringLiteral("mimetmpfile*")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // The whole temporary folder is searched, with subfolders and hidden files, since send() does
    // not tell where it put the file.
    QVERIFY(!it.hasNext());
}

void tst_MailSender::abortFromAnotherThread()
{
    PeerProcess stall(QStringLiteral("stallserver.py"), {});
    QVERIFY(stall.port() != 0);
    FileMailerManager m;
    // Much longer than the timeouts in mailer(), so that the early return checked below comes from
    // abort() and not from a timeout.
    m.setTimeouts(60, 60);
    QVERIFY(m.connectToHost(QStringLiteral("127.0.0.1"), QString(), QString(),
                            QStringLiteral("server@lomvard.example"), QString(), false, stall.port()));
    std::atomic<bool> started{false};
    // Waits until the main thread is about to call send(), then 300 ms more so that send() is
    // under way when abort() comes. The thread uses m and started by reference and so has to end
    // before they do.
    std::thread stopper([&] {
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m.abort();
    });
    QElapsedTimer timer;
    timer.start();
    started.store(true);
    // The result is only kept here and checked after join(). A QVERIFY that failed before it would
    // leave the function with the thread still joinable, and destroying such a std::thread ends
    // the program.
    const bool sent = m.send(QStringLiteral("s"), QStringLiteral("ann@example.com"),
                             QStringLiteral("b"), QString(), {}, {});
    stopper.join();
    QVERIFY(!sent);
    QVERIFY(m.isAborted());
    // In milliseconds; about 300 of them are the wait in the other thread.
    QVERIFY(timer.elapsed() < 10000);
    // An abort lasts: the same sender refuses a further message as well.
    QVERIFY(!m.send(QStringLiteral("s"), QStringLiteral("ann@example.com"), QStringLiteral("b"),
                    QString(), {}, {}));
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(tst_MailSender)
#include "tst_mailsender.moc"
