// The client-service listener: connection threads, their cap and time-outs,
// the stop, temporary file names, an injected serve function, and SSL with
// client certificates made by openssl in the test.
#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/settings/settingsrecords.h"
#include "server/service/sarocgsoapthread.h"
#include "server/core/sarocserver.h"
#include "core/flow/xmlvalues.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include "sarocserviceH.h"

// Starts listeners inside the test process on ports the system picks, and talks to them with curl
// or with raw sockets that stall on purpose. The tests set limits, SSL or a serve function before
// start(), wait until the port is bound, and read the outcome from HTTP answers, socket states,
// the connection thread count or captured log text. Each listener is stopped and waited for before
// it goes out of scope, since a QThread must not be destroyed while it runs. The SSL tests make
// their own certificates with openssl.
extern struct Namespace sarocservice_namespaces[];

namespace {

bool waitForPort(const mirabo::MiraboGSoapThread &thread)
{
    // Port 0 lets the system choose, so the real number is known only once the listener has bound
    // it. The loop also ends when the thread does, so a listener that fails early does not cost
    // the full 10 s. The thread must have been started before, or the loop ends at once.
    QElapsedTimer timer;
    timer.start();
    while (thread.boundPort() == 0 && thread.isRunning() && timer.elapsed() < 10000)
        QThread::msleep(10);
    return thread.boundPort() != 0;
}

QByteArray curl(const QStringList &arguments, const QByteArray &body, int *exitCode)
{
    QProcess process;
    // -i puts the status line at the front of the output, which the callers test with startsWith,
    // and "@-" takes the body from standard input. The limit of 20 s is below the 30 s wait
    // further down, so curl gives up by itself first.
    process.start(QStringLiteral("curl"),
                  QStringList{"-s", "-i", "--max-time", "20", "--data-binary", "@-"} + arguments);
    // When curl cannot start, *exitCode keeps the value the caller gave it.
    if (!process.waitForStarted(10000))
        return QByteArray();
    process.write(body);
    // curl reads its input to the end before it sends, so without this it would wait for more.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

bool run(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    // Relative paths in the arguments, such as "ssl_server/cacert.pem", are resolved in this
    // folder.
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Calls a method the service does not have. The expected answer is a SOAP fault with HTTP status
// 500, so a 500 in these tests means the listener took the request and answered it.
const QByteArray kEnvelope =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<m:Hello xmlns:m=\"urn:client\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";

QByteArray httpRequest(const QByteArray &body)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray readUntilClosed(QTcpSocket &socket, int timeoutMs = 10000)
{
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    // Ends when the peer closes or the time is up, and the returned data does not tell which;
    // callers that need the close check the socket's state afterwards. Waiting in steps of 100 ms
    // also lets the socket notice the close without an event loop.
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    // Picks up bytes that were still buffered when the loop ended.
    return data + socket.readAll();
}

} // namespace

class tst_ClientListener : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void nextFileNames();
    void servesUntilBindingLands();
    void injectedServeFunction();
    void connectionCapAndStop();
    void connectionsNotLoggedIn_data();
    void connectionsNotLoggedIn();
    void designerPortTaken();
    void secureCommunication();
    void encryptedKeyTakesThePasswordRecord();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

void tst_ClientListener::initTestCase()
{
    // The temporary root is in place before the settings are loaded and stays until the test
    // object is destroyed.
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
}

void tst_ClientListener::nextFileNames()
{
    // The exact numbers 0 and 1 hold only while nothing else in the process has taken a name, so
    // this function has to stay ahead of the tests that could.
    QCOMPARE(mirabo::MiraboGSoapThread::getNextFileName(), QStringLiteral("DownloadingFile_0.dwl.tmp"));
    QCOMPARE(mirabo::MiraboGSoapThread::getNextFileName(), QStringLiteral("DownloadingFile_1.dwl.tmp"));
    QStringList first;
    QStringList second;
    // Each thread appends to a list of its own, and the lists are read only after both waits, so
    // the name counter is the only thing the threads share.
    std::unique_ptr<QThread> a(QThread::create([&first] {
        for (int i = 0; i < 300; ++i)
            first.append(mirabo::MiraboGSoapThread::getNextFileName());
    }));
    std::unique_ptr<QThread> b(QThread::create([&second] {
        for (int i = 0; i < 300; ++i)
            second.append(mirabo::MiraboGSoapThread::getNextFileName());
    }));
    a->start();
    b->start();
    QVERIFY(a->wait(10000));
    QVERIFY(b->wait(10000));
    QSet<int> numbers;
    const QRegularExpression pattern(QStringLiteral("^DownloadingFile_(\\d+)\\.dwl\\.tmp$"));
    for (const QString &name : first + second) {
        const QRegularExpressionMatch match = pattern.match(name);
        QVERIFY2(match.hasMatch(), qPrintable(name));
        numbers.insert(match.captured(1).toInt());
    }
    // Two names were taken above, so 600 more must cover 2 to 601. A number given out twice would
    // make the set smaller than 600.
    QCOMPARE(numbers.size(), 600);
    QVERIFY(numbers.contains(2));
    QVERIFY(numbers.contains(601));
}

void tst_ClientListener::servesUntilBindingLands()
{
    // Created before the listener starts so that its first log lines are caught.
    TestSupport::LogCapture capture;
    mirabo::MiraboGSoapThread listener(nullptr);
    listener.setSecureCommunication(0);
    listener.setPort(0);
    listener.start();
    QVERIFY(waitForPort(listener));
    // Retried, because the port can be visible to this thread a moment before the line is logged.
    QTRY_VERIFY(capture.dump().contains(QStringLiteral("Started listening port %1 for a client requests").arg(listener.boundPort())));
    int exitCode = -1;
    const QByteArray answer = curl({"-H", "Content-Type: text/xml",
                                    QStringLiteral("http://127.0.0.1:%1/").arg(listener.boundPort())},
                                   kEnvelope, &exitCode);
    QVERIFY2(answer.startsWith("HTTP/1.1 500"), answer.constData());
    QVERIFY2(answer.contains("Method 'm:Hello' not implemented"), answer.constData());
    QVERIFY(capture.dump().contains("Connection attempt from a client (ip: 127.0.0.1)"));
    // The finished thread is collected through its signal.
    QTRY_COMPARE(listener.connectionThreadCount(), 0);
    // The thread count is already 0 here, so the time measured is that of a stop with no
    // connection to end.
    QElapsedTimer timer;
    timer.start();
    listener.stopListening();
    QVERIFY(timer.elapsed() < 1000); // nothing open: returns at once
    QVERIFY(listener.wait(10000));
    listener.cleanup();
}

void tst_ClientListener::injectedServeFunction()
{
    // The designer binding's dispatcher stands in for the client binding.
    ConnectionManager::setDesignerSecret(QByteArray());
    mirabo::MiraboGSoapThread listener(nullptr);
    listener.setSecureCommunication(0);
    // The dispatcher and its namespace table belong together and are set before start(). The
    // request below uses that binding's namespace.
    listener.setServeFunction(sarocservice::sarocservice_serve, sarocservice_namespaces);
    listener.setPort(0);
    listener.start();
    QVERIFY(waitForPort(listener));
    int exitCode = -1;
    const QByteArray body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:s=\"urn:lomvard:sarocservice\"><SOAP-ENV:Body><s:GetServerStatus/>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const QByteArray answer = curl({"-H", "Content-Type: text/xml",
                                    QStringLiteral("http://127.0.0.1:%1/").arg(listener.boundPort())},
                                   body, &exitCode);
    // The status 200 with a result element shows that the injected dispatcher ran; the listener's
    // own answer to a method it does not know is a 500.
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QVERIFY2(answer.contains("<result>Incorrect Server. Another Wendro server is Running on the same port.</result>"),
             answer.constData());
    listener.stopListening();
    QVERIFY(listener.wait(10000));
}

void tst_ClientListener::connectionCapAndStop()
{
    mirabo::MiraboGSoapThread listener(nullptr);
    listener.setSecureCommunication(0);
    listener.setLimits(1, 30, 60, 1);
    listener.setPort(0);
    listener.start();
    QVERIFY(waitForPort(listener));
    // A holds the only connection thread without sending.
    QTcpSocket a;
    a.connectToHost(QStringLiteral("127.0.0.1"), quint16(listener.boundPort()));
    QVERIFY(a.waitForConnected(5000));
    // waitForConnected can succeed while the connection is still in the system's queue. The count
    // shows that the listener has accepted A, which must hold the thread before B comes.
    QTRY_COMPARE_WITH_TIMEOUT(listener.connectionThreadCount(), 1, 30000);
    // B is over the cap: A, whose caller is not known, is ended for it, long
    // before A's receive time-out (30 s); B is served.
    QTcpSocket b;
    b.connectToHost(QStringLiteral("127.0.0.1"), quint16(listener.boundPort()));
    QVERIFY(b.waitForConnected(5000));
    b.write(httpRequest(kEnvelope));
    // The answer has to come within 10 s, well before A's 30 s are over, so it cannot be owed to A
    // timing out.
    const QByteArray answer = readUntilClosed(b, 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 500"), answer.constData());
    // The socket object learns of the close only when it is worked on, so it is read before its
    // state is checked.
    readUntilClosed(a, 10000);
    QCOMPARE(a.state(), QAbstractSocket::UnconnectedState);
    // A connection held open past the stop is ended by the stop.
    QTcpSocket c;
    c.connectToHost(QStringLiteral("127.0.0.1"), quint16(listener.boundPort()));
    QVERIFY(c.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(listener.connectionThreadCount(), 1, 30000);
    listener.stopListening();
    // Compared without a retry: stopListening must not return before the connection threads are
    // gone.
    QCOMPARE(listener.connectionThreadCount(), 0);
    readUntilClosed(c, 10000);
    QCOMPARE(c.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(listener.wait(10000));
}

void tst_ClientListener::connectionsNotLoggedIn_data()
{
    QTest::addColumn<QByteArray>("sent"); // what the peers send before they stall
    QTest::newRow("idle") << QByteArray();
    QTest::newRow("half a header") << QByteArray("POST / HTTP/1.1\r\nHost: 127");
    // The header is complete and names a caller who is refused, but only 5 of the 5000 announced
    // bytes follow, so the server is left waiting for the body.
    QTest::newRow("refused caller, half a body")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
                      + QByteArray("nobody:guess").toBase64()
                      + "\r\nContent-Type: text/xml\r\nContent-Length: 5000\r\n\r\n<?xml");
}

void tst_ClientListener::connectionsNotLoggedIn()
{
    // Peers whose caller is not known: at most 3 from one address (the
    // oldest is ended for a newer one), each ended 1.5 s after its accept
    // although it is within its receive time-out (30 s).
    QFETCH(QByteArray, sent);
    mirabo::MiraboGSoapThread listener(nullptr);
    listener.setSecureCommunication(0);
    listener.setLimits(-100000, 30, 600, 64);
    // At most 3 such peers per address and 1500 ms for each, the two limits this test runs into.
    listener.setRequestLimits(3, 1500, 1 << 20);
    listener.setPort(0);
    listener.start();
    QVERIFY(waitForPort(listener));
    // Sockets cannot be copied or moved, so the vector holds pointers. They stay open to the end,
    // because a peer that closed by itself would prove nothing.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(std::make_unique<QTcpSocket>());
        peers.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(listener.boundPort()));
        QVERIFY(peers.back()->waitForConnected(5000));
        if (!sent.isEmpty()) {
            peers.back()->write(sent);
            // No event loop runs here, so the bytes are pushed out explicitly before the peer
            // stalls.
            QVERIFY(peers.back()->waitForBytesWritten(5000));
        }
        QThread::msleep(50); // accepted in this order
    }
    // The two oldest were ended for the three newer ones.
    for (int i = 0; i < 2; ++i) {
        readUntilClosed(*peers[i], 5000);
        QCOMPARE(peers[i]->state(), QAbstractSocket::UnconnectedState);
    }
    // The fourth accept ended peer 0 and the fifth peer 1, which leaves 2, 3 and 4. The count of 3
    // has to be seen before the deadline; peer 2, accepted about 100 ms after peer 0, has until
    // about 1.6 s.
    QTRY_COMPARE(listener.connectionThreadCount(), 3);
    // The deadline ends the others.
    for (int i = 2; i < 5; ++i) {
        readUntilClosed(*peers[i], 10000);
        QCOMPARE(peers[i]->state(), QAbstractSocket::UnconnectedState);
    }
    QTRY_COMPARE(listener.connectionThreadCount(), 0);
    listener.stopListening();
    QVERIFY(listener.wait(10000));
}

void tst_ClientListener::designerPortTaken()
{
    QTcpServer taken;
    // Keeps the port occupied for the whole test, so the designer listener cannot bind it.
    QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    TestSupport::LogCapture capture;
    SarocGSoapThread designer(nullptr);
    designer.setPort(taken.serverPort());
    mirabo::MiraboGSoapThread client(nullptr);
    client.setSecureCommunication(0);
    client.setPort(0);
    designer.start();
    client.start();
    // No stop is requested: the designer thread has to end by itself when its port is taken. The
    // client listener must go on serving regardless.
    QVERIFY(designer.wait(10000));
    QVERIFY(waitForPort(client));
    int exitCode = -1;
    const QByteArray answer = curl({QStringLiteral("http://127.0.0.1:%1/").arg(client.boundPort())},
                                   kEnvelope, &exitCode);
    QVERIFY2(answer.startsWith("HTTP/1.1 500"), answer.constData());
    client.stopListening();
    QVERIFY(client.wait(10000));
}

// A CA, a server key and certificate in "ssl_server" (the key encrypted
// with `keyPassword` when given), and client certificates "client" (by the
// CA) and "stranger" (self-signed) in `dir`.
bool makeCertificates(const QString &dir, const QString &keyPassword = QString())
{
    // openssl does not create folders for its output files.
    if (!QDir(dir).mkpath("ssl_server"))
        return false;
    const QStringList days{"-days", "2"};
    // The CA certificate goes into the folder the listener reads, while the CA key stays outside
    // it and is used only for signing below.
    if (!run(dir, QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                              "-out", "ssl_server/cacert.pem", "-subj", "/CN=Test CA"} + days))
        return false;
    for (const QString &name : {QStringLiteral("server"), QStringLiteral("client"), QStringLiteral("stranger")}) {
        const bool byCa = name != QLatin1String("stranger");
        // -nodes leaves the key unencrypted; without it or a -passout, openssl would ask for a
        // password and the run would hang until its time-out. Only the server's key is ever
        // encrypted.
        const QStringList keyProtection = name == QLatin1String("server") && !keyPassword.isEmpty()
            ? QStringList{"-passout", "pass:" + keyPassword}
            : QStringList{"-nodes"};
        if (!run(dir, QStringList{"req", "-newkey", "rsa:2048"} + keyProtection
                          + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj",
                                        "/CN=127.0.0.1"}))
            return false;
        // "stranger" is signed with its own key, so it does not chain to cacert.pem, although its
        // subject is the same as the others'.
        const bool signedOk = byCa
            ? run(dir, QStringList{"x509", "-req", "-in", name + ".csr", "-CA", "ssl_server/cacert.pem",
                                   "-CAkey", "ca.key", "-CAcreateserial", "-out", name + ".crt"} + days)
            : run(dir, QStringList{"x509", "-req", "-in", name + ".csr", "-signkey", name + ".key",
                                   "-out", name + ".crt"} + days);
        if (!signedOk)
            return false;
    }
    QFile pem(QDir(dir).filePath("ssl_server/server.pem"));
    if (!pem.open(QIODevice::WriteOnly))
        return false;
    // The certificate and the key are joined into one PEM file, certificate first. The file is
    // closed when the function returns, so it is complete for the caller.
    for (const char *part : {"server.crt", "server.key"}) {
        QFile in(QDir(dir).filePath(part));
        if (!in.open(QIODevice::ReadOnly))
            return false;
        pem.write(in.readAll());
    }
    return true;
}

void tst_ClientListener::secureCommunication()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dir = folder.path();
    QVERIFY(makeCertificates(dir));
    TestSupport::LogCapture capture;
    mirabo::MiraboGSoapThread listener(nullptr);
    listener.setSecureCommunication(1);
    listener.setSslFolder(dir);
    listener.setPort(0);
    listener.start();
    QVERIFY(waitForPort(listener));
    // Checked without a retry, so SSL must have been set up and logged by the time the port is
    // reported as bound.
    QVERIFY2(capture.dump().contains("SSL was initialized"), qPrintable(capture.dump()));
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(listener.boundPort());
    // A peer that connects and never begins its handshake holds only its
    // own connection: the handshake is made on the connection's thread, so
    // the next client is served meanwhile (well within curl's 20 s, while
    // the silent peer's receive time-out is 60 s).
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), quint16(listener.boundPort()));
    QVERIFY(silent.waitForConnected(5000));
    // Makes sure the silent peer has been accepted before the next client tries.
    QTRY_COMPARE(listener.connectionThreadCount(), 1);
    int exitCode = -1;
    const QByteArray served = curl({"-k", "--cert", QDir(dir).filePath("client.crt"), "--key",
                                    QDir(dir).filePath("client.key"), url}, kEnvelope, &exitCode);
    QVERIFY2(served.startsWith("HTTP/1.1 500") && served.contains("not implemented"), served.constData());
    QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
    // Two clients to refuse: one without a certificate and one whose certificate the CA did not
    // sign. With -k curl accepts any server certificate, so a failure is not due to its own check
    // of the server.
    for (const QStringList &arguments :
         {QStringList{"-k", url},
          QStringList{"-k", "--cert", QDir(dir).filePath("stranger.crt"), "--key",
                      QDir(dir).filePath("stranger.key"), url}}) {
        // Starts at 0 so that a curl that could not run fails the test below instead of passing
        // for a refusal.
        exitCode = 0;
        const QByteArray refused = curl(arguments, kEnvelope, &exitCode);
        QVERIFY2(!refused.contains("HTTP/1.1"), refused.constData());
        QVERIFY(exitCode != 0);
    }
    listener.stopListening();
    QVERIFY(listener.wait(10000));
    QVERIFY(!capture.dump().contains("Failed to initialize SSL"));
}

// An encrypted server key opens with the password of the server's records
// and not without it.
void tst_ClientListener::encryptedKeyTakesThePasswordRecord()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dir = folder.path();
    QVERIFY(makeCertificates(dir, QStringLiteral("s3cret")));
    // The store is held only while it is written: the listener reads it.
    const auto setPassword = [](const QString &password) {
        const auto records = SettingsRecords::serverStore(QSettings::UserScope);
        if (password.isEmpty())
            records->remove("InternalCommunication/SSLKeyPassword");
        else
            records->setValue("InternalCommunication/SSLKeyPassword", password);
    };
    // The run without the password comes first, and each run has its own listener and log capture,
    // so the text of one cannot count for the other.
    for (const bool withPassword : {false, true}) {
        setPassword(withPassword ? QStringLiteral("s3cret") : QString());
        TestSupport::LogCapture capture;
        mirabo::MiraboGSoapThread listener(nullptr);
        listener.setSecureCommunication(1);
        listener.setSslFolder(dir);
        listener.setPort(0);
        listener.start();
        // The port is bound in both runs, even when the key cannot be opened, so only the log line
        // tells them apart.
        QVERIFY(waitForPort(listener));
        QCOMPARE(capture.dump().contains("SSL was initialized"), withPassword);
        // The password must not reach the log, whether the key opened or not.
        QVERIFY(!capture.dump().contains("s3cret"));
        if (withPassword) {
            int exitCode = -1;
            const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(listener.boundPort());
            const QByteArray served = curl({"-k", "--cert", QDir(dir).filePath("client.crt"), "--key",
                                            QDir(dir).filePath("client.key"), url},
                                           kEnvelope, &exitCode);
            QVERIFY2(served.startsWith("HTTP/1.1 500"), served.constData());
        }
        listener.stopListening();
        QVERIFY(listener.wait(10000));
    }
    // An empty password removes the record, so it does not outlast the test.
    setPassword(QString());
}

QTEST_MAIN(tst_ClientListener)
#include "tst_clientlistener.moc"
