#include "guilib/ftp/ftpipworks.h"

#include "guilib/tests/ftppeers.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using GuiLib::FtpIPworks;
using GuiLib::FtpIPworksThread;

namespace {

using FtpPeers::kHost;
using FtpPeers::kPassword;
using FtpPeers::kUser;

// What a client reported, in order, and on which thread.
struct Recorder
{
    QStringList events; // "L:<name>" per listed entry, "C:<id>:<error>" per end
    QList<QString> errors;
    bool offThread = false;

    void attach(FtpIPworks *client)
    {
        QObject::connect(client, &FtpIPworks::commandFinished, client,
                         [this](int id, bool error, const QString &text) {
                             note();
                             events.append(QStringLiteral("C:%1:%2").arg(id).arg(error));
                             errors.append(text);
                         });
        QObject::connect(client, &FtpIPworks::listInfo, client, [this](const QUrlInfo &info) {
            note();
            events.append(QStringLiteral("L:") + info.name());
        });
    }
    void note()
    {
        if (QThread::currentThread() != qApp->thread())
            offThread = true;
    }
    int ends() const { return int(events.filter(QStringLiteral("C:")).size()); }
    QString lastError() const { return errors.isEmpty() ? QString() : errors.last(); }
};

} // namespace

class tst_FtpIPworks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void connectLoginAndListReportInOrder();
    void commandsReportTheirIds_data();
    void commandsReportTheirIds();
    void otherEventsAreNotHandled();
    void errorTextsNeverHoldThePassword();
    void destroyRightAfterConstructionEnds();
    void deletingAbortsTheRunningCall();
    void busyWorkerDeletesItselfOnceEnded();

private:
    // Posts connect and log-on to the test server and waits for both ends.
    bool logOn(FtpIPworks &client, Recorder &recorder, const QString &password = kPassword);

    QTemporaryDir m_root;
    std::unique_ptr<PeerProcess> m_server;
};

void tst_FtpIPworks::initTestCase()
{
    QVERIFY(m_root.isValid());
    QDir root(m_root.path());
    QVERIFY(root.mkpath(QStringLiteral("in/jobs")));
    QVERIFY(root.mkpath(QStringLiteral("out")));
    for (int i = 0; i < 40; ++i) {
        QFile file(root.filePath(QStringLiteral("in/file%1.txt").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(i, 'x'));
    }
    QFile top(root.filePath(QStringLiteral("a.txt")));
    QVERIFY(top.open(QIODevice::WriteOnly));
    top.write("hello");
    top.close();
    m_server = FtpPeers::startServer(m_root.path());
    QVERIFY2(m_server->port() != 0, m_server->errors().constData());
}

void tst_FtpIPworks::cleanupTestCase()
{
    m_server.reset();
}

bool tst_FtpIPworks::logOn(FtpIPworks &client, Recorder &recorder, const QString &password)
{
    const int before = recorder.ends();
    client.connectToHost(kHost, m_server->port(), QString(), QString(), QString(), QString(), 0);
    client.login(kUser, password);
    return QTest::qWaitFor([&] { return recorder.ends() == before + 2; }, 20000);
}

void tst_FtpIPworks::connectLoginAndListReportInOrder()
{
    FtpIPworks client;
    Recorder recorder;
    recorder.attach(&client);
    QCOMPARE(client.connectToHost(kHost, m_server->port(), QString(), QString(), QString(),
                                  QString(), 0),
             0);
    QCOMPARE(client.login(kUser, kPassword), 0);
    QCOMPARE(client.list(QStringLiteral("in")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.ends(), 3, 20000);

    const QStringList ends = recorder.events.filter(QStringLiteral("C:"));
    QCOMPARE(ends, (QStringList{QStringLiteral("C:3:0"), QStringLiteral("C:4:0"),
                                QStringLiteral("C:6:0")}));
    QCOMPARE(recorder.errors, (QList<QString>{QString(), QString(), QString()}));
    // Every entry comes after the log-on and before the listing's end.
    const qsizetype login = recorder.events.indexOf(QStringLiteral("C:4:0"));
    const qsizetype listed = recorder.events.indexOf(QStringLiteral("C:6:0"));
    QCOMPARE(listed, recorder.events.size() - 1);
    QStringList names;
    for (qsizetype i = login + 1; i < listed; ++i) {
        QVERIFY(recorder.events.at(i).startsWith(QStringLiteral("L:")));
        names.append(recorder.events.at(i).mid(2));
    }
    names.sort();
    QStringList expected{QStringLiteral("jobs")};
    for (int i = 0; i < 40; ++i)
        expected.append(QStringLiteral("file%1.txt").arg(i));
    expected.sort();
    QCOMPARE(names, expected);
    QVERIFY(!recorder.offThread);
}

void tst_FtpIPworks::commandsReportTheirIds_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("errorPart"); // empty: the error text is empty
    QTest::addColumn<int>("transferType");  // 0: not checked

    QTest::newRow("passive") << "passive" << "on" << 1 << false << "" << 0;
    QTest::newRow("active") << "passive" << "off" << 1 << false << "" << 0;
    QTest::newRow("binary") << "binary" << "on" << 15 << false << "" << 2;
    QTest::newRow("ascii") << "binary" << "off" << 15 << false << "" << 1;
    QTest::newRow("cd into a folder") << "cd" << "in" << 7 << false << "" << 0;
    QTest::newRow("cd to the parent") << "cd" << ".." << 7 << false << "" << 0;
    QTest::newRow("cd into a missing folder") << "cd" << "missing" << 7 << true << "550" << 0;
    QTest::newRow("list a missing folder") << "list" << "missing" << 6 << true << "550" << 0;
    QTest::newRow("bad host") << "host" << "bad host" << 3 << true << "Invalid FTP host name"
                              << 0;
    // A proxy type without a proxy host changes nothing.
    QTest::newRow("proxy type only") << "proxytype" << "SOCKS5 proxy" << 4 << false << "" << 0;
    // The proxy is used when a host is given: none listens there.
    QTest::newRow("proxy host") << "proxyhost" << "SOCKS5 proxy" << 4 << true << "" << 0;
}

void tst_FtpIPworks::commandsReportTheirIds()
{
    QFETCH(QString, command);
    QFETCH(QString, argument);
    QFETCH(int, id);
    QFETCH(bool, error);
    QFETCH(QString, errorPart);
    QFETCH(int, transferType);

    FtpIPworks client;
    Recorder recorder;
    recorder.attach(&client);
    const bool on = argument == QLatin1String("on");
    if (command == QLatin1String("passive")) {
        client.setTransferMode(on);
    } else if (command == QLatin1String("binary")) {
        client.setTransferBinaryMode(on);
    } else if (command == QLatin1String("cd") || command == QLatin1String("list")) {
        QVERIFY(logOn(client, recorder));
        if (argument == QLatin1String("..")) {
            client.cd(QStringLiteral("in"));
            QTRY_COMPARE_WITH_TIMEOUT(recorder.ends(), 3, 20000);
        }
        if (command == QLatin1String("cd"))
            client.cd(argument);
        else
            client.list(argument);
    } else if (command == QLatin1String("host")) {
        client.connectToHost(argument, 21, QString(), QString(), QString(), QString(), 0);
    } else {
        // The proxy port 1 on 127.0.0.1: nobody listens there.
        const QString proxyHost =
            command == QLatin1String("proxyhost") ? kHost : QString();
        client.connectToHost(kHost, m_server->port(), proxyHost, argument, QStringLiteral("p"),
                             QStringLiteral("proxy-secret"), 1);
        client.login(kUser, kPassword);
    }
    const int expectedEnds = recorder.ends() + 1;
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ends() >= expectedEnds
                                 && recorder.events.last().startsWith(
                                     QStringLiteral("C:%1:").arg(id)),
                             30000);
    QCOMPARE(recorder.events.last(), QStringLiteral("C:%1:%2").arg(id).arg(error));
    if (errorPart.isEmpty() && !error)
        QCOMPARE(recorder.lastError(), QString());
    else if (error)
        QVERIFY2(!recorder.lastError().isEmpty()
                     && recorder.lastError().contains(errorPart),
                 qPrintable(recorder.lastError()));
    QVERIFY(!recorder.lastError().contains(QStringLiteral("proxy-secret")));
    if (transferType != 0)
        QCOMPARE(client.worker()->transferType(), transferType);
}

void tst_FtpIPworks::otherEventsAreNotHandled()
{
    FtpIPworks client;
    Recorder recorder;
    recorder.attach(&client);
    FtpIPworksThread *worker = client.worker();
    QVERIFY(worker->isReady());
    // A type number of a command on an event of another class, and a type
    // number of no command.
    QEvent mismatched(GuiLib::FtpListEvent::kType);
    QVERIFY(!worker->listener()->event(&mismatched));
    QEvent other(QEvent::Type(QEvent::User + 30));
    QVERIFY(!worker->listener()->event(&other));
    // Neither reported an end; the next command still runs.
    client.setTransferBinaryMode(true);
    QTRY_COMPARE(recorder.ends(), 1);
    QCOMPARE(recorder.events, QStringList{QStringLiteral("C:15:0")});
}

void tst_FtpIPworks::errorTextsNeverHoldThePassword()
{
    QTemporaryDir records;
    QVERIFY(records.isValid());
    const QString recordFile = records.filePath(QStringLiteral("commands.txt"));
    PeerProcess echo(QStringLiteral("recordingftpserver.py"), {recordFile});
    QVERIFY(echo.port() != 0);
    FtpIPworks client;
    Recorder recorder;
    recorder.attach(&client);
    client.connectToHost(kHost, echo.port(), QString(), QString(), QString(), QString(), 0);
    client.login(kUser, kPassword);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.ends(), 2, 20000);
    QCOMPARE(recorder.events.last(), QStringLiteral("C:4:1"));
    // The server did get the password and did echo it; the client's text
    // keeps the reply but not the password.
    QFile record(recordFile);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(record.readAll().contains(("PASS " + kPassword).toLatin1()));
    QVERIFY2(recorder.lastError().startsWith(QStringLiteral("530 Login incorrect")),
             qPrintable(recorder.lastError()));
    QVERIFY2(!recorder.lastError().contains(kPassword), qPrintable(recorder.lastError()));
}

void tst_FtpIPworks::destroyRightAfterConstructionEnds()
{
    auto *client = new FtpIPworks;
    QPointer<FtpIPworksThread> worker = client->worker();
    QVERIFY(worker->isRunning());
    delete client;
    // Ended within the wait, and deleted with the client.
    QVERIFY(worker.isNull());
}

void tst_FtpIPworks::deletingAbortsTheRunningCall()
{
    // The worker hangs in a log-on to a server that never greets (the
    // transfer layer would wait 60 s for it); deleting the client on this
    // thread must end that call instead of abandoning the worker.
    PeerProcess stall(QStringLiteral(STALL_PEER_DIR), QStringLiteral("stallserver.py"), {});
    QVERIFY(stall.port() != 0);
    auto *client = new FtpIPworks;
    Recorder recorder;
    recorder.attach(client);
    client->connectToHost(kHost, stall.port(), QString(), QString(), QString(), QString(), 0);
    QTRY_COMPARE(recorder.ends(), 1);
    client->login(kUser, kPassword);
    client->list(QString());
    QTest::qWait(300); // the log-on is under way
    QPointer<FtpIPworksThread> worker = client->worker();
    QVERIFY(worker->isRunning());
    delete client;
    QVERIFY2(worker.isNull(), "the worker outlived the stop wait");
    QTest::qWait(100);
    QCOMPARE(recorder.ends(), 1); // the aborted log-on and the dropped listing report nothing

    // Nothing of the aborted log-on is left held: the next client logs on.
    FtpIPworks next;
    Recorder nextRecorder;
    nextRecorder.attach(&next);
    QVERIFY(logOn(next, nextRecorder));
    QCOMPARE(nextRecorder.events.filter(QStringLiteral("C:")),
             (QStringList{QStringLiteral("C:3:0"), QStringLiteral("C:4:0")}));
}

void tst_FtpIPworks::busyWorkerDeletesItselfOnceEnded()
{
    // A worker busy in something the abort cannot cut short: a listing
    // whose first entry is held up until the test lets it go.
    auto *client = new FtpIPworks(100);
    Recorder recorder;
    recorder.attach(client);
    QVERIFY(logOn(*client, recorder));
    QPointer<FtpIPworksThread> worker = client->worker();
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> finished{false};
    std::atomic<bool> deletedBeforeFinished{false};
    std::atomic<bool> destroyed{false};
    QObject::connect(
        worker->listener(), &GuiLib::FtpIPworksListener::listInfo, worker->listener(),
        [&](const QUrlInfo &) {
            if (entered.available() == 0 && !finished.load()) {
                entered.release();
                release.acquire();
            }
        },
        Qt::DirectConnection);
    QObject::connect(worker, &QThread::finished, worker, [&] { finished.store(true); },
                     Qt::DirectConnection);
    QObject::connect(worker, &QObject::destroyed, [&] {
        if (!finished.load())
            deletedBeforeFinished.store(true);
        destroyed.store(true);
    });
    client->list(QStringLiteral("in"));
    QVERIFY(entered.tryAcquire(1, 20000));
    entered.release(); // let the slot see that it was entered

    delete client; // waits 100 ms, then leaves the worker to end on its own
    QVERIFY(!worker.isNull());
    QVERIFY(worker->isRunning());
    QTest::qWait(200);
    QVERIFY(!destroyed.load());

    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(destroyed.load(), 20000);
    QVERIFY(worker.isNull());
    QVERIFY(!deletedBeforeFinished.load());

    // The process still logs on: no lock of the abandoned worker is held.
    FtpIPworks next;
    Recorder nextRecorder;
    nextRecorder.attach(&next);
    QVERIFY(logOn(next, nextRecorder));
    QCOMPARE(nextRecorder.events.filter(QStringLiteral("C:")),
             (QStringList{QStringLiteral("C:3:0"), QStringLiteral("C:4:0")}));
}

QTEST_MAIN(tst_FtpIPworks)
#include "tst_ftpipworks.moc"
