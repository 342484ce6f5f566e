/*
 * Tests the FTP, POP3 and SMTP transfer classes, first for what they accept and compute without a
 * server, then against small server scripts run as separate processes. In the server tests, a
 * session is given host, port and login, and the first operation that needs the server connects
 * and logs in. Results are checked on both sides: what the client returns, and the files or the
 * record the server leaves on disk. The TLS tests share certificates made once before the tests
 * run, and check above all that a login does not leave the client when the connection can't be
 * secured as asked.
 */
#include "core/transfer/mailparser.h"
#include "core/transfer/mailsender.h"
#include "core/transfer/transferlayer.h"
#include "mailtlssupport.h"
#include "peerprocess.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace DVCore;

namespace {

const QString kUser = QStringLiteral("mailbox");
const QString kPassword = QStringLiteral("p0p-Secret");

// Turns the bare line feeds of the test texts into the line ends that mail uses. The text must not
// hold CR LF already, or the result would be CR CR LF.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// A failed open marks the test as failed but returns from this helper only; the caller goes on.
// The content is flushed when file goes out of scope, before the caller reads the path or a server
// does.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Gives a marker instead of an empty array when the file can't be opened, so that a missing file
// doesn't pass for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_TransferLayer : public QObject
{
    Q_OBJECT

private slots:
    void hostNames_data();
    void hostNames();
    void hostAndPort_data();
    void hostAndPort();
    void ftpPathResolution_data();
    void ftpPathResolution();
    void ftpRefusesLineBreaksInPaths();
    void pop3ListRetrieveAndHeaders();
    void pop3DeletesOnlyOnQuit();
    void pop3LoginFailure();
    void pop3AbortFromAnotherThread();
    void mailRoundTrip();
    // Qt Test runs this slot before all the others, whatever its place in the list.
    void initTestCase();
    void mailTls_data();
    void mailTls();
    void unreadableTrustedCertificate();

private:
    // Made in initTestCase() and then only read, by the two tests that use TLS.
    MailTls::TestCertificates m_certificates;
};

void tst_TransferLayer::initTestCase()
{
    QString error;
    // A failure here makes Qt Test skip all the test functions, also those that need no
    // certificate.
    QVERIFY2(m_certificates.make(&error), qPrintable(error));
}

// The host is a bare name or address. User parts, paths, blanks and line breaks are refused when
// the host is set, before any connection is tried.
void tst_TransferLayer::hostNames_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ok");
    QTest::newRow("name") << "ftp.example.com" << true;
    QTest::newRow("address") << "127.0.0.1" << true;
    QTest::newRow("ipv6") << "::1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("user part") << "user:pw@host" << false;
    QTest::newRow("path") << "host/x" << false;
    QTest::newRow("line break") << "host\r\nx" << false;
    QTest::newRow("blank") << "my host" << false;
}

void tst_TransferLayer::hostNames()
{
    QFETCH(QString, host);
    QFETCH(bool, ok);
    TransferFtp ftp;
    QCOMPARE(ftp.setHost(host), ok);
}

// The port is split off at a single colon and if it lies in 1 to 65535. In the other rows the text
// stays whole as the host and the port is 0, so "host:65536" comes back unchanged. Blanks around
// the text are dropped.
void tst_TransferLayer::hostAndPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("name") << "mail.example.com" << "mail.example.com" << 0;
    QTest::newRow("name and port") << "mail.example.com:995" << "mail.example.com" << 995;
    QTest::newRow("blanks around") << "  127.0.0.1:110 " << "127.0.0.1" << 110;
    QTest::newRow("highest port") << "host:65535" << "host" << 65535;
    QTest::newRow("port 0 is no port") << "host:0" << "host:0" << 0;
    QTest::newRow("port too big") << "host:65536" << "host:65536" << 0;
    QTest::newRow("not a number") << "host:pop" << "host:pop" << 0;
    // More than one colon means an IPv6 address. Splitting at the last colon would give host ":"
    // and port 1.
    QTest::newRow("ipv6 stays whole") << "::1" << "::1" << 0;
    QTest::newRow("bracketed ipv6") << "[::1]:110" << "[::1]:110" << 0;
}

void tst_TransferLayer::hostAndPort()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Start values that no row expects, so the test also shows that both outputs are written when
    // the text has no port.
    QString gotHost = QStringLiteral("unchanged");
    quint16 gotPort = 7;
    DVCore::splitHostAndPort(text, &gotHost, &gotPort);
    QCOMPARE(gotHost, host);
    QCOMPARE(int(gotPort), port);
}

// An empty current folder stands for the login folder, whose real place is not known here. Paths
// below it therefore stay relative, while a leading slash replaces the current folder.
void tst_TransferLayer::ftpPathResolution_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("login folder") << "" << "a/b" << "a/b";
    QTest::newRow("relative") << "a" << "b/c" << "a/b/c";
    QTest::newRow("absolute") << "a" << "/x/y" << "/x/y";
    QTest::newRow("parent") << "a/b" << "../c" << "a/c";
    // The parent of the login folder can't be worked out locally, so the dots are kept for the
    // server. At the root there is no parent and they are dropped, as the next row shows.
    QTest::newRow("above login") << "" << "../c" << "../c";
    QTest::newRow("above root") << "/" << "../c" << "/c";
    QTest::newRow("dots and slashes") << "a" << "./b//c/" << "a/b/c";
    QTest::newRow("root") << "a" << "/" << "/";
}

void tst_TransferLayer::ftpPathResolution()
{
    QFETCH(QString, current);
    QFETCH(QString, path);
    QFETCH(QString, resolved);
    TransferFtp ftp;
    // Sets the current folder without a server, which lets resolve() be tested on its own.
    ftp.restoreDir(current);
    QCOMPARE(ftp.resolve(path), resolved);
}

// FTP commands end at a line break, so "a\r\nRMD b" sent as a path would become a second command
// that removes a folder. CR and LF are refused on their own as well as together.
void tst_TransferLayer::ftpRefusesLineBreaksInPaths()
{
    TransferFtp ftp;
    QVERIFY(ftp.setHost(QStringLiteral("127.0.0.1")));
    ftp.setPort(1);
    QVERIFY(!ftp.deleteFile(QStringLiteral("a\r\nRMD b")));
    // The exact text tells a refusal of the path from a failed connection, which would also make
    // deleteFile() return false.
    QCOMPARE(ftp.lastError(), QStringLiteral("Invalid FTP command or path"));
    QVERIFY(!ftp.changeDir(QStringLiteral("a\nb")));
    QVERIFY(!ftp.makeDir(QStringLiteral("x\ry")));
}

void tst_TransferLayer::pop3ListRetrieveAndHeaders()
{
    QTemporaryDir dir;
    // The body line that starts with a dot tests POP3 dot-stuffing: the server doubles the dot on
    // the wire and the client has to take one away again.
    writeFile(dir.filePath(QStringLiteral("m1")), crlf("Subject: one\nFrom: a@example.com\n\nfirst\n.line with dot\n"));
    writeFile(dir.filePath(QStringLiteral("m2")), crlf("Subject: two\n\nsecond\n"));
    PeerProcess server(QStringLiteral("pop3server.py"), {dir.path(), kUser, kPassword});
    QVERIFY(server.port() != 0);
    TransferPop3 pop;
    QVERIFY(pop.setHost(QStringLiteral("127.0.0.1")));
    pop.setPort(server.port());
    pop.setCredentials(kUser, kPassword);
    pop.setTimeouts(5, 10);
    QList<Pop3MessageEntry> entries;
    QVERIFY2(pop.listMessages(&entries), qPrintable(pop.lastError()));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).number, 1);
    // The size is in bytes with the CR LF line ends, as the file has them on disk.
    QCOMPARE(entries.at(0).size, QFileInfo(dir.filePath(QStringLiteral("m1"))).size());
    QCOMPARE(entries.at(1).uid, QByteArray("m2"));
    const QString local = dir.filePath(QStringLiteral("fetched.eml"));
    QVERIFY2(pop.retrieve(1, local), qPrintable(pop.lastError()));
    // Compared byte for byte, so a dot left doubled or a changed line end would show.
    QCOMPARE(readAll(local), readAll(dir.filePath(QStringLiteral("m1"))));
    QByteArray headers;
    QVERIFY(pop.headers(2, &headers));
    QVERIFY(headers.startsWith("Subject: two\r\n"));
    // The body must be absent: headers() may fetch no text beyond the blank line.
    QVERIFY(!headers.contains("second"));
    // There are two messages, so number 7 is refused by the server, and its -ERR reply becomes the
    // error text.
    QVERIFY(!pop.retrieve(7, local));
    QVERIFY2(pop.lastError().startsWith(QStringLiteral("-ERR")), qPrintable(pop.lastError()));
    pop.logoff();
}

// In POP3 a deletion is just a mark until QUIT. An aborted session must lose no mail, and after a
// normal one the marked message must go while the other stays.
void tst_TransferLayer::pop3DeletesOnlyOnQuit()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("m1")), crlf("Subject: one\n\nbody\n"));
    writeFile(dir.filePath(QStringLiteral("m2")), crlf("Subject: two\n\nbody\n"));
    PeerProcess server(QStringLiteral("pop3server.py"), {dir.path(), kUser, kPassword});
    QVERIFY(server.port() != 0);
    {
        // A session that ends without QUIT deletes nothing.
        TransferPop3 pop;
        QVERIFY(pop.setHost(QStringLiteral("127.0.0.1")));
        pop.setPort(server.port());
        pop.setCredentials(kUser, kPassword);
        // The deletion is accepted here, so the file that is still there afterwards is due to the
        // missing QUIT and not to a failed command.
        QVERIFY(pop.remove(1));
        pop.abort();
    }
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("m1"))));
    // A new session; the first message is still number 1 because the earlier mark was never
    // carried out.
    TransferPop3 pop;
    QVERIFY(pop.setHost(QStringLiteral("127.0.0.1")));
    pop.setPort(server.port());
    pop.setCredentials(kUser, kPassword);
    QVERIFY2(pop.remove(1), qPrintable(pop.lastError()));
    // Marked but not yet deleted, as QUIT comes with logoff().
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("m1"))));
    pop.logoff();
    // The server is another process and may delete the file a little after the client has
    // finished, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir.filePath(QStringLiteral("m1"))), 5000);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("m2"))));
}

// The server's own reply has to reach the caller as the error, and the password that was tried
// must not turn up in the kept reply.
void tst_TransferLayer::pop3LoginFailure()
{
    QTemporaryDir dir;
    PeerProcess server(QStringLiteral("pop3server.py"), {dir.path(), kUser, kPassword});
    QVERIFY(server.port() != 0);
    TransferPop3 pop;
    QVERIFY(pop.setHost(QStringLiteral("127.0.0.1")));
    pop.setPort(server.port());
    pop.setCredentials(kUser, QStringLiteral("bad-Pw-123"));
    QList<Pop3MessageEntry> entries;
    // Nothing has connected before this call; the login is part of the first operation, so its
    // failure comes back from here.
    QVERIFY(!pop.listMessages(&entries));
    QCOMPARE(pop.lastError(), QStringLiteral("-ERR invalid user name or password"));
    QVERIFY(!pop.lastReply().contains("bad-Pw-123"));
}

void tst_TransferLayer::pop3AbortFromAnotherThread()
{
    PeerProcess stall(QStringLiteral("stallserver.py"), {});
    QVERIFY(stall.port() != 0);
    TransferPop3 pop;
    QVERIFY(pop.setHost(QStringLiteral("127.0.0.1")));
    pop.setPort(stall.port());
    pop.setCredentials(kUser, kPassword);
    // Far longer than the 10 seconds allowed below, so a quick return can come from the abort and
    // not from a timeout.
    pop.setTimeouts(60, 60);
    std::atomic<bool> started{false};
    std::thread stopper([&] {
        while (!started.load())
            std::this_thread::yield();
        // Gives listMessages() time to connect and block on the silent server, so that the abort
        // meets an operation in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pop.abort();
    });
    QElapsedTimer timer;
    timer.start();
    started.store(true);
    QList<Pop3MessageEntry> entries;
    const bool ok = pop.listMessages(&entries);
    // Joined before the first check, because a failed QVERIFY returns at once and destroying a
    // std::thread that is not joined ends the process.
    stopper.join();
    QVERIFY(!ok);
    QVERIFY(pop.isAborted());
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(pop.lastError(), QStringLiteral("The transfer was aborted"));
}

void tst_TransferLayer::mailRoundTrip()
{
    // A mail sent by the mailer, fetched over POP3 and taken apart again.
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("smtp"));
    const QString mailbox = dir.filePath(QStringLiteral("pop"));
    QDir().mkpath(store);
    QDir().mkpath(mailbox);
    const QString attachment = dir.filePath(QStringLiteral("job.pdf"));
    // Content that is easy to damage on the way: a run of 20000 bytes without a line break, and a
    // line with a lone dot, which would end the message in both SMTP and POP3 if sent as it is.
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(20000, '\x7f') + "\n.\n";
    writeFile(attachment, pdf);
    {
        // Mailer and server live in this block, so both are gone before the stored mail is copied.
        PeerProcess smtp(QStringLiteral("smtpserver.py"), {store});
        QVERIFY(smtp.port() != 0);
        FileMailerManager mailer;
        QVERIFY(mailer.connectToHost(QStringLiteral("127.0.0.1"), QString(), QString(),
                                     QStringLiteral("server@lomvard.example"), QStringLiteral("Lomvard"),
                                     false, smtp.port()));
        // Subject, body and attachment name each hold a letter outside ASCII, and the name differs
        // from that of the file on disk, so the parser must bring back the given name.
        QVERIFY2(mailer.send(QStringLiteral("Job \u00e4"), QStringLiteral("ann@example.com"),
                             QStringLiteral("Body \u00fc"), QString(), {attachment},
                             {QStringLiteral("Auftrag \u00f6.pdf")}),
                 qPrintable(mailer.getLastError()));
    }
    // The SMTP server's first stored mail becomes the single message of the POP3 mailbox, and so
    // number 1 below.
    QVERIFY(QFile::copy(store + QStringLiteral("/1.eml"), mailbox + QStringLiteral("/a")));
    PeerProcess server(QStringLiteral("pop3server.py"), {mailbox, kUser, kPassword});
    QVERIFY(server.port() != 0);
    TransferPop3 pop;
    QVERIFY(pop.setHost(QStringLiteral("127.0.0.1")));
    pop.setPort(server.port());
    pop.setCredentials(kUser, kPassword);
    QByteArray headers;
    QVERIFY(pop.headers(1, &headers));
    const QString fetched = dir.filePath(QStringLiteral("fetched.eml"));
    QVERIFY(pop.retrieve(1, fetched));
    pop.logoff();

    const QString parts = dir.filePath(QStringLiteral("parts"));
    QDir().mkpath(parts);
    QStringList files, names, bodies;
    QString body, error;
    // Latin-1 maps each byte to one character, so the raw headers reach the parser without loss.
    QVERIFY2(MimeParser::parseMailFile(QString::fromLatin1(headers), fetched, parts, files, names,
                                       bodies, body, error, true),
             qPrintable(error));
    QCOMPARE(body, QStringLiteral("Body \u00fc"));
    QCOMPARE(names, QStringList{QStringLiteral("Auftrag \u00f6.pdf")});
    // With no attachment found, value(0) gives an empty path and readAll() its marker, so the
    // comparison fails instead of the index.
    QCOMPARE(readAll(files.value(0)), pdf);
}

void tst_TransferLayer::mailTls_data()
{
    // peer: what the fake speaks ("plain", "starttls", "deny", "break",
    // "implicit"); served: the certificate it shows ("good", "other");
    // trusted: the certificate the client trusts besides the system's.
    QTest::addColumn<bool>("smtp");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("served");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<bool>("works");
    // The modes travel as int and are cast back in mailTls(), so the enum needs no metatype for
    // the column.
    const int offered = int(TransferSecurity::ExplicitTry);
    const int required = int(TransferSecurity::ExplicitRequired);
    const int implicit = int(TransferSecurity::Implicit);
    const int none = int(TransferSecurity::None);
    // Runs the same cases for both protocols; the prefix keeps the row names apart.
    for (const bool smtp : {false, true}) {
        const QByteArray p = smtp ? "smtp " : "pop3 ";
        QTest::newRow(p + "starttls, trusted") << smtp << required << "starttls" << "good" << "good" << true;
        QTest::newRow(p + "when offered, trusted") << smtp << offered << "starttls" << "good" << "good" << true;
        QTest::newRow(p + "implicit, trusted") << smtp << implicit << "implicit" << "good" << "good" << true;
        // The two rows that work without TLS: the peer offers none, and the mode doesn't insist on
        // it.
        QTest::newRow(p + "when offered, plain peer") << smtp << offered << "plain" << "" << "" << true;
        QTest::newRow(p + "none, plain peer") << smtp << none << "plain" << "" << "" << true;
        QTest::newRow(p + "starttls, self-signed untrusted") << smtp << required << "starttls" << "good" << "" << false;
        // Once TLS is offered, a certificate that fails must end the session. Going back to plain
        // text would send the login to an unproven peer.
        QTest::newRow(p + "when offered, self-signed untrusted") << smtp << offered << "starttls" << "good" << "" << false;
        QTest::newRow(p + "implicit, self-signed untrusted") << smtp << implicit << "implicit" << "good" << "" << false;
        // The certificate is trusted here but belongs to another host, so the failure has to come
        // from the check of the name.
        QTest::newRow(p + "starttls, other host's certificate") << smtp << required << "starttls" << "other" << "other" << false;
        QTest::newRow(p + "implicit, other host's certificate") << smtp << implicit << "implicit" << "other" << "other" << false;
        // The peer offers the upgrade and then refuses it. Even the mode that accepts plain peers
        // must not go on in plain text.
        QTest::newRow(p + "when offered, upgrade refused") << smtp << offered << "deny" << "" << "good" << false;
        QTest::newRow(p + "starttls, upgrade refused") << smtp << required << "deny" << "" << "good" << false;
        QTest::newRow(p + "when offered, upgrade broken") << smtp << offered << "break" << "" << "good" << false;
        QTest::newRow(p + "starttls, plain peer") << smtp << required << "plain" << "" << "good" << false;
    }
}

// Starts the server described by the row, runs one operation through the matching session class
// and then looks at what the server received. Failing rows must do more than fail: the record may
// not hold the login, and the error may not hold the password.
void tst_TransferLayer::mailTls()
{
    QFETCH(bool, smtp);
    QFETCH(int, security);
    QFETCH(QString, peer);
    QFETCH(QString, served);
    QFETCH(QString, trusted);
    QFETCH(bool, works);
    // Anything but "good" gives the other certificate. An empty name must not come in here: rows
    // without a served one use peers that show none, and an empty trusted one is caught below.
    const auto certificate = [this](const QString &which) {
        return which == QLatin1String("good") ? m_certificates.good : m_certificates.other;
    };
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record"));
    const QString box = dir.filePath(QStringLiteral("box")); // spool or mailbox
    QVERIFY(QDir().mkpath(box));
    // The scripts take the login differently: SMTP as one user:password option, POP3 as two
    // separate arguments after the folder.
    QStringList arguments;
    if (smtp)
        arguments << box << QStringLiteral("--auth") << kUser + QLatin1Char(':') + kPassword;
    else
        arguments << box << kUser << kPassword;
    arguments << QStringLiteral("--record") << record;
    // A "plain" peer matches no branch and gets no TLS option.
    if (peer == QLatin1String("starttls"))
        arguments << (smtp ? QStringLiteral("--starttls") : QStringLiteral("--stls"))
                  << certificate(served).both;
    else if (peer == QLatin1String("implicit"))
        arguments << QStringLiteral("--implicit-tls") << certificate(served).both;
    else if (peer == QLatin1String("deny"))
        arguments << (smtp ? QStringLiteral("--deny-starttls") : QStringLiteral("--deny-stls"));
    else if (peer == QLatin1String("break"))
        arguments << (smtp ? QStringLiteral("--break-starttls") : QStringLiteral("--break-stls"));
    PeerProcess server(smtp ? QStringLiteral("smtpserver.py") : QStringLiteral("pop3server.py"),
                       arguments);
    QVERIFY2(server.port() != 0, server.errors().constData());
    // An empty path adds no certificate of its own, so the self-signed one stays untrusted.
    const QString caFile = trusted.isEmpty() ? QString() : certificate(trusted).cert;

    // Works on the common base class, so both protocols get the same settings. A failed QVERIFY
    // leaves just this lambda.
    const auto configure = [&](TransferSession &session) {
        QVERIFY(session.setHost(QStringLiteral("127.0.0.1")));
        session.setPort(server.port());
        session.setCredentials(kUser, kPassword);
        session.setSecurity(TransferSecurity(security), true, caFile);
        session.setTimeouts(5, 10);
    };
    bool ok = false;
    QString error;
    if (smtp) {
        const QString body = dir.filePath(QStringLiteral("body.txt"));
        writeFile(body, "Hello\r\n");
        TransferSmtp session;
        configure(session);
        ok = session.send("desk@example.com", {"ann@example.com"},
                          "Subject: tls\r\nFrom: desk@example.com\r\n\r\n", body);
        error = session.lastError();
    } else {
        // Put in place before the client connects, so that a working session has exactly one
        // message to list.
        writeFile(box + QStringLiteral("/m1"), crlf("Subject: one\n\nbody\n"));
        TransferPop3 session;
        configure(session);
        QList<Pop3MessageEntry> entries;
        ok = session.listMessages(&entries);
        error = session.lastError();
        // The list has a meaning only after success; in failing rows the result is judged by ok
        // and error.
        if (ok)
            QCOMPARE(entries.size(), 1);
        session.logoff();
    }
    // Read after the session has ended, so that the record covers all that the client sent.
    const QByteArray received = MailTls::settledRecord(record);
    if (works) {
        QVERIFY2(ok, qPrintable(error));
        // The login went to the peer, and mail flowed.
        QVERIFY2(MailTls::holdsLogin(received, kUser.toLatin1(), kPassword.toLatin1()),
                 received.constData());
        // The server writes the mail in its own process, so the file may appear after send() has
        // returned.
        if (smtp)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(box + QStringLiteral("/1.eml")), 5000);
        // The checks from here on are for the failing rows alone.
        return;
    }
    QVERIFY(!ok);
    // The main point of the failing rows: the connection may have been opened, but the login did
    // not go out.
    QVERIFY2(!MailTls::holdsLogin(received, kUser.toLatin1(), kPassword.toLatin1()),
             received.constData());
    // The failure names the server and says that the login was held back.
    QVERIFY2(error.contains(QStringLiteral("127.0.0.1:%1").arg(server.port())), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("the login was not sent")), qPrintable(error));
    QVERIFY(!error.contains(kPassword));
}

// A trusted certificate that can't be read must stop the session with an error that names the
// file. Ignoring it would leave the user with a different set of trusted certificates than the one
// configured.
void tst_TransferLayer::unreadableTrustedCertificate()
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record"));
    const QString box = dir.filePath(QStringLiteral("box"));
    QVERIFY(QDir().mkpath(box));
    PeerProcess server(QStringLiteral("pop3server.py"),
                       {box, kUser, kPassword, QStringLiteral("--stls"), m_certificates.good.both,
                        QStringLiteral("--record"), record});
    QVERIFY(server.port() != 0);
    TransferPop3 session;
    QVERIFY(session.setHost(QStringLiteral("127.0.0.1")));
    session.setPort(server.port());
    session.setCredentials(kUser, kPassword);
    // A path inside the temporary folder where no file is ever made.
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));
    // The most lenient of the modes that use TLS, against a server that offers it: the bad path
    // must not turn into a plain login.
    session.setSecurity(TransferSecurity::ExplicitTry, true, missing);
    QList<Pop3MessageEntry> entries;
    QVERIFY(!session.listMessages(&entries));
    QVERIFY2(session.lastError().contains(missing), qPrintable(session.lastError()));
    QVERIFY(!MailTls::holdsLogin(MailTls::settledRecord(record), kUser.toLatin1(),
                                 kPassword.toLatin1()));
}

// The test class is declared in this source file, so its moc output is included at the end, where
// the full class is known.
QTEST_MAIN(tst_TransferLayer)
#include "tst_transferlayer.moc"
