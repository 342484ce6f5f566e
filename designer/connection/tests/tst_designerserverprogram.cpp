// The designer's connection against the real server program: started in a
// temporary data root whose designer store first names free ports (the
// server reads them at its start), it answers the designer's status and
// catalogue requests, refuses a wrong secret, takes a replaced secret after
// one refusal, and stops on request.
#include "serverprogram.h"
#include "server/bindings/designerstatus.h"
#include "designer/connection/sarocconnection.h"
#include "designer/shell/applicationcontroller.h"
#include "designer/shell/serverrunningchecker.h"
#include "core/environment/designersecret.h"
#include "core/environment/logrecord.h"
#include "tests/support/biglog.h"
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_designerserverprogram", nullptr};
const QString kRunning = QStringLiteral("Server is Running");

} // namespace

class tst_DesignerServerProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void statusIsRunning();
    void catalogueArrives();
    void checkerSeesTheServer();
    void wrongSecretIsRefused();
    void replacedSecretWorksAfterOneRefusal();
    void bigLogComesInPages();

private:
    std::unique_ptr<SarocConnection> designer(const QString &password = QString()) const;

    QTemporaryDir m_root;
    ServerProgram m_server;
};

std::unique_ptr<SarocConnection> tst_DesignerServerProgram::designer(const QString &password) const
{
    return std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false,
                                             QStringLiteral("RootDesigner"), password,
                                             QStringLiteral("127.0.0.1"), m_server.designerPort());
}

void tst_DesignerServerProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Free ports go to the designer's store before the server's first
    // start: it takes them from there.
    const QString error = m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!DVCore::DesignerSecret::read().isEmpty());
}

void tst_DesignerServerProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(m_server.exitCode(), 0);
}

void tst_DesignerServerProgram::statusIsRunning()
{
    auto c = designer();
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    QCOMPARE(c->getServerStatus(), kRunning);
    c->getServerStatusStr();
    QSignalSpy status(c.get(), &SarocConnection::serverStatusArrived);
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, kTimeout);
    QCOMPARE(status.at(0).at(0).toString(), kRunning);
    QCOMPARE(errors.count(), 0);
}

void tst_DesignerServerProgram::catalogueArrives()
{
    auto c = designer();
    QSignalSpy ui(c.get(), &SarocConnection::uiXmlArrived);
    QSignalSpy flows(c.get(), &SarocConnection::allFlowsArrived);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    c->getAllFlows();
    c->getUIXml(); // waits for the first call's end
    QTRY_COMPARE_WITH_TIMEOUT(ui.count(), 1, kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(flows.count(), 1, kTimeout);
    QCOMPARE(errors.count(), 0);
    const QString catalogue = ui.at(0).at(0).toString();
    QVERIFY2(catalogue.contains(QStringLiteral("<FlowElements")), qPrintable(catalogue.left(200)));
}

void tst_DesignerServerProgram::checkerSeesTheServer()
{
    auto c = designer();
    Omvika::ApplicationController::setSarocConnection(c.get());
    Omvika::ServerRunningChecker checker(1000);
    QVERIFY(!checker.isServerRunning());
    checker.start();
    QTRY_VERIFY_WITH_TIMEOUT(checker.isServerRunning(), kTimeout);
    checker.stop();
    Omvika::ApplicationController::setSarocConnection(nullptr);
}

void tst_DesignerServerProgram::wrongSecretIsRefused()
{
    auto c = designer(QString(64, QLatin1Char('0')));
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    QSignalSpy xml(c.get(), &SarocConnection::flowXmlArrived);
    QSignalSpy ui(c.get(), &SarocConnection::uiXmlArrived);
    // The answer names the secret, not another server.
    QCOMPARE(c->getServerStatus(), DesignerStatus::secretRefused());
    QCOMPARE(errors.count(), 0);
    c->getFlowById(QStringLiteral("1"));
    QCOMPARE(errors.count(), 1);
    c->getUIXml();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, kTimeout);
    for (const QList<QVariant> &args : errors)
        QCOMPARE(args.at(0).toString(), QStringLiteral("Network error"));
    QCOMPARE(xml.count(), 0);
    QCOMPARE(ui.count(), 0);
    // The installation's own secret still works (and ends the refusals).
    QCOMPARE(designer()->getServerStatus(), kRunning);
}

void tst_DesignerServerProgram::replacedSecretWorksAfterOneRefusal()
{
    const QString path = DVCore::DesignerSecret::filePath();
    const QByteArray real = DVCore::DesignerSecret::read();
    QVERIFY(!real.isEmpty());
    auto writeSecret = [&path](const QByteArray &secret) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(secret + '\n') == secret.size() + 1);
    };
    // The connection starts with a secret the server does not hold.
    writeSecret(QByteArray(64, 'f'));
    auto c = designer();
    writeSecret(real);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    QSignalSpy ui(c.get(), &SarocConnection::uiXmlArrived);
    c->getUIXml();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, kTimeout);
    QCOMPARE(ui.count(), 0);
    // Refused once: the next call reads the secret again.
    c->getUIXml();
    QTRY_COMPARE_WITH_TIMEOUT(ui.count(), 1, kTimeout);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(c->getServerStatus(), kRunning);
}

// A log of 600,000 messages comes to the designer page by page, every
// message once and in order, while the server's memory stays where it was.
void tst_DesignerServerProgram::bigLogComesInPages()
{
    // Stopped by its own request, the environment kept for the restart.
    QProcess request;
    request.setProcessEnvironment(m_server.environment());
    request.start(kProgram, {QStringLiteral("-t")});
    QVERIFY(request.waitForFinished(kTimeout) && request.exitCode() == 0);
    QVERIFY(m_server.waitForExit(kTimeout));
    QString database;
    QDirIterator found(m_root.filePath(QStringLiteral("data")), {QStringLiteral("ServerLogs.db3")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (found.hasNext())
        database = found.next();
    QVERIFY(!database.isEmpty());
    constexpr int kRows = 600000;
    QVERIFY(TestSupport::fillLogMessages(database, kRows, QDateTime::currentDateTime().addSecs(-7200), false));
    const QString error = m_server.restart();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const qint64 before = TestSupport::peakMemoryKiB(m_server.processId());
    QVERIFY(before > 0);

    auto c = designer();
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    int pages = 0;
    int largest = 0;
    int jobs = 0;
    bool inOrder = true;
    int lastJob = -1;
    QString lastAsked;
    bool askedOn = true;
    QObject::connect(c.get(), &SarocConnection::kessikLogsArrived,
                     [&](const QString &asked, const KessikLogRecordList &records) {
                         ++pages;
                         largest = std::max(largest, int(records.size()));
                         askedOn = askedOn && (pages == 1 || asked > lastAsked);
                         lastAsked = asked;
                         for (const KessikLogRecord &record : records) {
                             if (!record.jobName.startsWith(QLatin1Char('_')))
                                 continue;
                             const int job = record.jobName.section(QLatin1Char(' '), -1)
                                                 .section(QLatin1Char('.'), 0, 0)
                                                 .toInt();
                             inOrder = inOrder && job == lastJob + 1;
                             lastJob = job;
                             ++jobs;
                         }
                     });
    QDateTime newest;
    c->getKessikLogs(QStringLiteral("2000-01-01T00:00:00.000Z"), newest);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(jobs, kRows);
    QVERIFY(inOrder);
    QVERIFY(askedOn);
    QVERIFY2(pages >= kRows / LogRecord::kLogQueryPage, qPrintable(QString::number(pages)));
    QVERIFY2(largest <= 2 * LogRecord::kLogQueryPage, qPrintable(QString::number(largest)));
    const qint64 after = TestSupport::peakMemoryKiB(m_server.processId());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed blocks in its quarantine: the server's
    // peak then says nothing of what it keeps.
    qInfo("server's peak memory %lld -> %lld KiB", before, after);
#else
    QVERIFY2(after - before < 100 * 1024, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(before).arg(after)));
#endif
}

QTEST_GUILESS_MAIN(tst_DesignerServerProgram)
#include "tst_designerserverprogram.moc"
