#include "core/environment/alertmanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/iflowmanager.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/tests/recordinglog.h"
#include "tests/support/fakeclock.h"
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

// The SMTP peer lives with the transfer tests.
#undef TEST_DATA_DIR
#define TEST_DATA_DIR PEER_DATA_DIR
#include "core/transfer/tests/peerprocess.h"

using namespace DVCore;

namespace {

const QDateTime kStart(QDate(2024, 3, 1), QTime(10, 0, 0));

const char *const kFlow =
    "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name></Fields></Header>"
    "<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type><Name>In</Name></Fields></Object>"
    "<Object Id=\"5\" Class=\"object\"><Fields><Type>Script</Type><Name>Preflight</Name></Fields></Object>"
    "</Data>";

class FakeFlowManager : public IFlowManager
{
public:
    Flow *getFlowById(const QString &flowId) override { return flows.value(flowId); }
    QMap<QString, Flow *> flows;
};

Email entry(const QStringList &addresses, const QString &body)
{
    Email email;
    email.addresses = addresses;
    email.body = body;
    return email;
}

AlertSettings mailSettings(quint16 port, const QList<Email> &recipients)
{
    AlertSettings settings;
    settings.smtpServerAddress = QStringLiteral("127.0.0.1");
    settings.smtpPort = port;
    settings.replyEmailAddress = QStringLiteral("server@example.com");
    settings.userNameInEmail = QStringLiteral("Lomvard Server");
    settings.sendErrorAlertsTo = recipients;
    return settings;
}

// The stored mails of the SMTP peer, as Python's email package reads them.
QList<QJsonObject> readMails(const QString &folder)
{
    QList<QJsonObject> mails;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files);
    QList<int> numbers;
    for (const QString &file : files)
        numbers.append(file.section('.', 0, 0).toInt());
    std::sort(numbers.begin(), numbers.end());
    for (int number : numbers) {
        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(PEER_DATA_DIR "/readmail.py"),
                      folder + QStringLiteral("/%1.eml").arg(number)});
        reader.waitForFinished(20000);
        mails.append(QJsonDocument::fromJson(reader.readAllStandardOutput()).object());
    }
    return mails;
}

int storedCount(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files).size();
}

bool waitForStored(const QString &folder, int count, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (storedCount(folder) < count && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return storedCount(folder) >= count;
}

QStringList errorTexts(const RecordingLog &log)
{
    QStringList texts;
    for (const LogMessage &message : log.messages()) {
        if (message.severity == SevError)
            texts << message.operation + QStringLiteral(" | ") + message.argument;
    }
    return texts;
}

bool waitForErrors(const RecordingLog &log, int count, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (errorTexts(log).size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return errorTexts(log).size() >= count;
}

// A loopback port nobody listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

const QString kSendFailed = QStringLiteral("Failed to send administrator alert. Error code: %1");

} // namespace

class tst_AlertManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void defaults();
    void downServers_data();
    void downServers();
    void longProcessReportedOnce();
    void unreachableFolderOncePerEpisode();
    void boundedQueue();

    void failingProcessMailsOneAlert();
    void everyTextToEveryEntry();
    void refusedMailIsReportedFailed();
    void loginFailureHidesPassword();
    void unreachableServer();
    void withoutServerOrRecipients();
    void droppedAlertsAreLogged();
    void stopAbortsHangingSend();
    void twoThreadsQueueWhileSending();
    void finalizeWaitsForReporters();

private:
    AlertManager *startManager(const AlertSettings &settings);

    std::unique_ptr<TestSupport::FakeClock> m_clock;
    std::unique_ptr<RecordingLog> m_log;
};

void tst_AlertManager::init()
{
    m_log = std::make_unique<RecordingLog>();
}

void tst_AlertManager::cleanup()
{
    AlertManager::finalize();
    ProblemProcessManager::finalize();
    m_clock.reset();
}

AlertManager *tst_AlertManager::startManager(const AlertSettings &settings)
{
    AlertManager *alerts = AlertManager::instance();
    alerts->setLogInterface(m_log.get());
    alerts->setAlertSettings(settings);
    alerts->setCycleInterval(20);
    alerts->setMailTimeouts(10, 10);
    alerts->start();
    return alerts;
}

void tst_AlertManager::defaults()
{
    const AlertSettings settings;
    QVERIFY(settings.smtpServerAddress.isEmpty());
    QVERIFY(settings.sendErrorAlertsTo.isEmpty());
    QVERIFY(!settings.smtpAuth && !settings.alertProblemFiles && !settings.alertNotFinalizedLog
            && !settings.extProcessFail);
    QCOMPARE(settings.smtpPort + settings.alertFTPDown + settings.alertMailServerDown
                 + settings.folderIsUnreachable + settings.alertLongProcess,
             0u);

    AlertManager *alerts = AlertManager::instance();
    AlertSettings wanted;
    wanted.alertProblemFiles = true;
    wanted.alertNotFinalizedLog = true;
    alerts->setAlertSettings(wanted);
    QVERIFY(alerts->acceptMessage());
    QVERIFY(alerts->acceptNotFinalizedMessage());
    QVERIFY(!alerts->acceptFailedExtProcessMessage());
}

// Each step: "down <server> <type> <minutes after 10:00>", "up <server> <type>".
void tst_AlertManager::downServers_data()
{
    QTest::addColumn<unsigned>("ftpHours");
    QTest::addColumn<unsigned>("mailHours");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("alerts");

    const QString ftpAt10 = QStringLiteral(
        "FTP server ftp.example.com is down for more than 2 hours; connect attempts failed "
        "beginning at 2024-03-01 10:00:00");
    QTest::newRow("past threshold") << 2u << 0u
                                    << QStringList{"down ftp.example.com 0 0",
                                                   "down ftp.example.com 0 150"}
                                    << QStringList{ftpAt10};
    QTest::newRow("within threshold") << 2u << 0u
                                      << QStringList{"down ftp.example.com 0 0",
                                                     "down ftp.example.com 0 60"}
                                      << QStringList();
    QTest::newRow("no failed attempt after threshold")
        << 2u << 0u << QStringList{"down ftp.example.com 0 0", "wait 180"} << QStringList();
    QTest::newRow("up restarts the episode")
        << 2u << 0u
        << QStringList{"down ftp.example.com 0 0", "up ftp.example.com 0",
                       "down ftp.example.com 0 60", "down ftp.example.com 0 150"}
        << QStringList();
    QTest::newRow("ftp and mail of one host apart")
        << 2u << 1u
        << QStringList{"down host 0 0", "down host 1 30", "down host 1 100", "down host 0 100"}
        << QStringList{QStringLiteral("Mail server host is down for more than 1 hours; connect "
                                      "attempts failed beginning at 2024-03-01 10:30:00")};
    QTest::newRow("threshold 0 never alerts")
        << 0u << 0u << QStringList{"down host 0 0", "down host 0 6000"} << QStringList();
    QTest::newRow("name with placeholder kept")
        << 1u << 0u << QStringList{"down %2x 0 0", "down %2x 0 61"}
        << QStringList{QStringLiteral("FTP server %2x is down for more than 1 hours; connect "
                                      "attempts failed beginning at 2024-03-01 10:00:00")};
}

void tst_AlertManager::downServers()
{
    QFETCH(unsigned, ftpHours);
    QFETCH(unsigned, mailHours);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, alerts);

    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
    AlertManager *manager = AlertManager::instance();
    AlertSettings settings;
    settings.alertFTPDown = ftpHours;
    settings.alertMailServerDown = mailHours;
    manager->setAlertSettings(settings);
    for (const QString &step : steps) {
        const QStringList parts = step.split(' ');
        if (parts[0] == "wait") {
            m_clock->set(kStart.addSecs(parts[1].toInt() * 60));
        } else if (parts[0] == "down") {
            m_clock->set(kStart.addSecs(parts[3].toInt() * 60));
            manager->setServerDown(parts[1], DownType(parts[2].toInt()));
        } else {
            manager->setServerUp(parts[1], DownType(parts[2].toInt()));
        }
    }
    manager->collectAlerts(false);
    QCOMPARE(manager->takeMessages(), alerts);
    // Reported once: the record is gone.
    manager->collectAlerts(false);
    QVERIFY(manager->takeMessages().isEmpty());
}

void tst_AlertManager::longProcessReportedOnce()
{
    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
    AlertManager *manager = AlertManager::instance();
    AlertSettings settings;
    settings.alertLongProcess = 5;
    manager->setAlertSettings(settings);
    manager->setLongProcessStart("run1", "Impose", "Proofs", "Step");
    m_clock->advanceSecs(60);
    manager->setLongProcessStart("run1", "Impose", "Proofs", "Later"); // record stays
    manager->setLongProcessStart("run2", "Quick", "Proofs", "Other");
    m_clock->advanceSecs(4 * 60 + 1); // run1: 5 min 1 s; run2: 4 min 1 s
    manager->collectAlerts(false);
    QCOMPARE(manager->takeMessages(),
             QStringList{QStringLiteral("Process 'Impose' takes more than 5 minute(s); processing "
                                        "began at 2024-03-01 10:00:00\nFlow: Proofs\nFlow "
                                        "element: Step")});
    m_clock->advanceSecs(3600);
    manager->setLongProcessFinish("run2");
    manager->collectAlerts(false); // run1 keeps running, run2 ended
    QVERIFY(manager->takeMessages().isEmpty());
}

void tst_AlertManager::unreachableFolderOncePerEpisode()
{
    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
    std::unique_ptr<Flow> flow(Flow::openFromString(kFlow));
    QVERIFY(flow);
    FakeFlowManager flows;
    flows.flows.insert("7", flow.get());
    ProblemProcessManager *problems = ProblemProcessManager::instance();
    problems->setFlowManager(&flows);

    AlertManager *manager = AlertManager::instance();
    AlertSettings settings;
    settings.folderIsUnreachable = 10;
    manager->setAlertSettings(settings);

    problems->addProblemObject(flow.get(), "1", "Folder", QString(), "gone", nullptr);
    problems->addProblemObject(flow.get(), "5", "Script", QString(), "failed", nullptr);
    m_clock->advanceSecs(10 * 60);
    manager->collectAlerts(true);
    QVERIFY(manager->takeMessages().isEmpty()); // not more than 10 minutes yet

    m_clock->advanceSecs(1);
    const QString expected =
        QStringLiteral("Folder 'In' in flow 'Proofs' has been unreachable for more than 10 "
                       "minutes starting at 2024-03-01 10:00:00\nBacking folder path: %1\n")
            .arg(flow->getFlowObject("1").getFolderPath(true));
    manager->collectAlerts(true);
    QCOMPARE(manager->takeMessages(), QStringList{expected});
    manager->collectAlerts(true);
    QVERIFY(manager->takeMessages().isEmpty()); // once per episode

    problems->resetProblemObject("7", "1");
    manager->collectAlerts(true); // forgets the episode
    problems->addProblemObject(flow.get(), "1", "Folder", QString(), "gone again", nullptr);
    const QDateTime again = m_clock->now();
    m_clock->advanceSecs(11 * 60);
    manager->collectAlerts(true);
    QCOMPARE(manager->takeMessages(),
             QStringList{QString(expected).replace("2024-03-01 10:00:00",
                                                   again.toString("yyyy-MM-dd hh:mm:ss"))});
    problems->setFlowManager(nullptr);
}

void tst_AlertManager::boundedQueue()
{
    AlertManager *manager = AlertManager::instance();
    manager->setQueueLimit(3);
    for (int i = 1; i <= 5; ++i)
        manager->addMessage(QString::number(i));
    QCOMPARE(manager->takeMessages(), (QStringList{"3", "4", "5"}));
}

void tst_AlertManager::failingProcessMailsOneAlert()
{
    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
    QTemporaryDir store;
    PeerProcess smtp(QStringLiteral("smtpserver.py"), {store.path()});
    QVERIFY2(smtp.port() != 0, smtp.errors().constData());
    std::unique_ptr<Flow> flow(Flow::openFromString(kFlow));
    QVERIFY(flow);

    AlertSettings settings =
        mailSettings(smtp.port(), {entry({"admin@example.com"}, "Dear admin,")});
    settings.extProcessFail = true;
    AlertManager *alerts = startManager(settings);
    alerts->setAppName("Lomvard");

    ProblemProcessManager::instance()->addProblemObject(flow.get(), "5", "Script",
                                                        "/hot/_00001_a.pdf", "Exit code 3",
                                                        nullptr);
    QVERIFY(waitForStored(store.path(), 1));
    // Further cycles send nothing more.
    const qint64 cycles = alerts->completedCycles();
    QTRY_VERIFY(alerts->completedCycles() >= cycles + 3);
    alerts->stop();
    const QList<QJsonObject> mails = readMails(store.path());
    QCOMPARE(mails.size(), 1);
    const QJsonObject mail = mails.first();
    QCOMPARE(mail["subject"].toString(), QStringLiteral("Lomvard administrator alert"));
    QCOMPARE(mail["to"].toString(), QStringLiteral("admin@example.com"));
    QVERIFY(mail["from"].toString().contains("server@example.com"));
    const QString body = mail["parts"].toArray().first().toObject()["text"].toString();
    const QString expected = QStringLiteral(
        "Dear admin,\n\nExternal process failed\nFlow: Proofs\nFlow element: Preflight\n"
        "Module: Script\nJob: /hot/_00001_a.pdf\nTime: 2024-03-01 10:00:00\n"
        "Message: Exit code 3\n");
    QCOMPARE(body.trimmed(), expected.trimmed());
    QVERIFY2(errorTexts(*m_log).isEmpty(), qPrintable(errorTexts(*m_log).join('\n')));
}

void tst_AlertManager::everyTextToEveryEntry()
{
    QTemporaryDir store;
    PeerProcess smtp(QStringLiteral("smtpserver.py"), {store.path()});
    QVERIFY(smtp.port() != 0);
    AlertManager *alerts = AlertManager::instance();
    for (const char *text : {"first", "second", "third"})
        alerts->addMessage(text);
    startManager(mailSettings(smtp.port(), {entry({"a@example.com", "b@example.com"}, "To A"),
                                            entry({"c@example.com"}, "To C")}));
    QVERIFY(waitForStored(store.path(), 6));
    alerts->stop();
    const QList<QJsonObject> mails = readMails(store.path());
    QCOMPARE(mails.size(), 6);
    QStringList seen;
    for (const QJsonObject &mail : mails) {
        seen << mail["to"].toString() + " / "
                    + mail["parts"].toArray().first().toObject()["text"].toString().trimmed();
    }
    QCOMPARE(seen, (QStringList{"a@example.com, b@example.com / To A\n\nfirst",
                                "c@example.com / To C\n\nfirst",
                                "a@example.com, b@example.com / To A\n\nsecond",
                                "c@example.com / To C\n\nsecond",
                                "a@example.com, b@example.com / To A\n\nthird",
                                "c@example.com / To C\n\nthird"}));
}

void tst_AlertManager::refusedMailIsReportedFailed()
{
    QTemporaryDir store;
    PeerProcess smtp(QStringLiteral("smtpserver.py"), {store.path(), "--reject-data"});
    QVERIFY(smtp.port() != 0);
    AlertManager *alerts = AlertManager::instance();
    alerts->addMessage("refused");
    startManager(mailSettings(smtp.port(), {entry({"a@example.com"}, "Hi")}));
    QVERIFY(waitForErrors(*m_log, 1));
    alerts->stop();
    const QStringList errors = errorTexts(*m_log);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(kSendFailed + " | "), qPrintable(errors.first()));
    QVERIFY2(errors.first().contains("554"), qPrintable(errors.first()));
    QCOMPARE(storedCount(store.path()), 0);
}

void tst_AlertManager::loginFailureHidesPassword()
{
    QTemporaryDir store;
    PeerProcess smtp(QStringLiteral("smtpserver.py"), {store.path(), "--auth", "alerts:right"});
    QVERIFY(smtp.port() != 0);
    AlertSettings settings = mailSettings(smtp.port(), {entry({"a@example.com"}, "Hi")});
    settings.smtpAuth = true;
    settings.smtpUserName = "alerts";
    settings.smtpPassword = "Wr0ng-S3cret";
    AlertManager *alerts = AlertManager::instance();
    alerts->addMessage("login");
    startManager(settings);
    QVERIFY(waitForErrors(*m_log, 1));
    alerts->stop();
    const QStringList errors = errorTexts(*m_log);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(kSendFailed), qPrintable(errors.first()));
    QVERIFY2(errors.first().contains("535"), qPrintable(errors.first()));
    QVERIFY(!errors.first().contains("Wr0ng-S3cret"));
    QCOMPARE(storedCount(store.path()), 0);
}

void tst_AlertManager::unreachableServer()
{
    AlertManager *alerts = AlertManager::instance();
    alerts->addMessage("one");
    alerts->addMessage("two");
    startManager(
        mailSettings(closedPort(), {entry({"a@example.com"}, "A"), entry({"b@example.com"}, "B")}));
    QVERIFY(waitForErrors(*m_log, 4));
    alerts->stop();
    const QStringList errors = errorTexts(*m_log);
    QCOMPARE(errors.size(), 4); // one per mail; the texts are not retried
    for (const QString &error : errors)
        QVERIFY2(error.startsWith(kSendFailed + " | ") && error.size() > kSendFailed.size() + 3,
                 qPrintable(error));
    QVERIFY(alerts->takeMessages().isEmpty());
}

void tst_AlertManager::withoutServerOrRecipients()
{
    AlertManager *alerts = AlertManager::instance();
    // No recipients: the texts vanish without a word.
    alerts->addMessage("nobody");
    startManager(mailSettings(closedPort(), {}));
    const qint64 cycles = alerts->completedCycles();
    QTRY_VERIFY(alerts->completedCycles() >= cycles + 2);
    alerts->stop();
    QVERIFY(alerts->takeMessages().isEmpty());
    QVERIFY(m_log->messages().isEmpty());

    // No server: one error per cycle with texts.
    AlertSettings settings = mailSettings(0, {entry({"a@example.com"}, "A")});
    settings.smtpServerAddress.clear();
    alerts->addMessage("one");
    alerts->addMessage("two");
    startManager(settings);
    QVERIFY(waitForErrors(*m_log, 1));
    alerts->stop();
    QCOMPARE(errorTexts(*m_log),
             QStringList{"Can't send administrator alert because outgoing SMTP server is not "
                         "specified | "});

    // A server name that can't be used: the set-up fails, naming the server.
    settings.smtpServerAddress = "bad host";
    alerts->addMessage("three");
    startManager(settings);
    QVERIFY(waitForErrors(*m_log, 2));
    alerts->stop();
    const QString setup = errorTexts(*m_log).last();
    QVERIFY2(setup.startsWith("Failed to connect to SMTP server %11 for sending administrator "
                              "alert. Error code: %12 | bad host,"),
             qPrintable(setup));
}

void tst_AlertManager::droppedAlertsAreLogged()
{
    QTemporaryDir store;
    PeerProcess smtp(QStringLiteral("smtpserver.py"), {store.path()});
    QVERIFY(smtp.port() != 0);
    AlertManager *alerts = AlertManager::instance();
    alerts->setQueueLimit(3);
    for (int i = 1; i <= 5; ++i)
        alerts->addMessage(QStringLiteral("alert %1").arg(i));
    startManager(mailSettings(smtp.port(), {entry({"a@example.com"}, "A")}));
    QVERIFY(waitForStored(store.path(), 3));
    alerts->stop();
    const QStringList errors = errorTexts(*m_log);
    QCOMPARE(errors, QStringList{"%n administrator alert(s) were dropped because too many alerts "
                                 "were waiting to be sent | 2"});
    QStringList bodies;
    for (const QJsonObject &mail : readMails(store.path()))
        bodies << mail["parts"].toArray().first().toObject()["text"].toString().trimmed();
    QCOMPARE(bodies, (QStringList{"A\n\nalert 3", "A\n\nalert 4", "A\n\nalert 5"}));
}

void tst_AlertManager::stopAbortsHangingSend()
{
    PeerProcess stall(QStringLiteral("stallserver.py"), {});
    QVERIFY(stall.port() != 0);
    AlertManager *alerts = AlertManager::instance();
    alerts->addMessage("hangs");
    alerts->setMailTimeouts(60, 60);
    AlertSettings settings = mailSettings(stall.port(), {entry({"a@example.com"}, "A")});
    alerts->setLogInterface(m_log.get());
    alerts->setAlertSettings(settings);
    alerts->start();
    QTest::qWait(300); // let the send reach the silent server
    QCOMPARE(alerts->completedCycles(), qint64(0)); // the first cycle hangs in its send
    QElapsedTimer timer;
    timer.start();
    alerts->stop();
    QCOMPARE(alerts->completedCycles(), qint64(1));
    QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()).constData());
    QVERIFY(!alerts->isRunning());
    QVERIFY2(errorTexts(*m_log).isEmpty(), qPrintable(errorTexts(*m_log).join('\n')));
    // A new start gets a fresh mailer.
    QVERIFY(alerts->start());
    alerts->stop();
}

void tst_AlertManager::twoThreadsQueueWhileSending()
{
    QTemporaryDir store;
    PeerProcess smtp(QStringLiteral("smtpserver.py"), {store.path()});
    QVERIFY(smtp.port() != 0);
    AlertManager *alerts = startManager(mailSettings(smtp.port(), {entry({"a@example.com"}, "A")}));
    alerts->setCycleInterval(5);
    const int perThread = 15;
    auto raise = [alerts](const QString &name) {
        for (int i = 0; i < perThread; ++i) {
            alerts->addMessage(QStringLiteral("%1-%2").arg(name).arg(i));
            QThread::usleep(2000);
        }
    };
    std::unique_ptr<QThread> first(QThread::create(raise, QStringLiteral("first")));
    std::unique_ptr<QThread> second(QThread::create(raise, QStringLiteral("second")));
    first->start();
    second->start();
    QVERIFY(first->wait(20000));
    QVERIFY(second->wait(20000));
    QVERIFY(waitForStored(store.path(), 2 * perThread, 30000));
    alerts->stop();
    QVERIFY2(errorTexts(*m_log).isEmpty(), qPrintable(errorTexts(*m_log).join('\n')));
    QStringList bodies;
    for (const QJsonObject &mail : readMails(store.path()))
        bodies << mail["parts"].toArray().first().toObject()["text"].toString().trimmed();
    QCOMPARE(bodies.size(), 2 * perThread);
    QStringList expected;
    for (const char *name : {"first", "second"}) {
        for (int i = 0; i < perThread; ++i)
            expected << QStringLiteral("A\n\n%1-%2").arg(name).arg(i);
    }
    bodies.sort();
    expected.sort();
    QCOMPARE(bodies, expected);
}

// Reporters call in through instance() while another thread finalizes the
// manager again and again: no call may reach a deleted manager (the address
// sanitizer build reports any that does) and none may block finalize.
void tst_AlertManager::finalizeWaitsForReporters()
{
    AlertManager::finalize();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::unique_ptr<QThread> reporter(QThread::create([&] {
        while (!stop) {
            AlertManager *alerts = AlertManager::instance();
            alerts->addMessage(QStringLiteral("text"));
            alerts->setServerDown(QStringLiteral("ftp.example.com"), DownFtp);
            alerts->setLongProcessStart(QStringLiteral("k"), QStringLiteral("p"), QString(), QString());
            alerts->setLongProcessFinish(QStringLiteral("k"));
            alerts->setServerUp(QStringLiteral("ftp.example.com"), DownFtp);
            ++calls;
        }
    }));
    reporter->start();
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    while ((rounds < 200 || calls < 50) && timer.elapsed() < 20000) {
        AlertManager::finalize();
        ++rounds;
    }
    stop = true;
    QVERIFY(reporter->wait(20000));
    QVERIFY(calls > 0);
    AlertManager::finalize();
}

QTEST_MAIN(tst_AlertManager)
#include "tst_alertmanager.moc"
