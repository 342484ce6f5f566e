// The per-flow registry of the FTP elements' job connections: what stop and
// abortJob reach, and job threads entering and leaving connections while
// another thread stops the flow and aborts jobs.
#include "server/elements/ftpjobconnections.h"
#include "server/elements/transferjobretries.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/ftpclient.h"
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

class tst_FtpJobConnections : public QObject
{
    Q_OBJECT
private slots:
    void stopAbortsTheFlowsConnections();
    void abortJobFindsTheFirstByText_data();
    void abortJobFindsTheFirstByText();
    void jobsComeAndGoWhileAnotherThreadAborts();
    void passwordLeavesUrls_data();
    void passwordLeavesUrls();
    void failedJobsWaitForTheirRetry();
};

void tst_FtpJobConnections::stopAbortsTheFlowsConnections()
{
    FtpJobConnections registry;
    FtpManager *a = registry.add("7", "in/a.pdf", nullptr);
    FtpManager *b = registry.add("7", "in/b.pdf", nullptr);
    FtpManager *other = registry.add("8", "in/a.pdf", nullptr);
    QCOMPARE(registry.texts("7"), (QStringList{"in/a.pdf", "in/b.pdf"}));
    registry.stop("7");
    QVERIFY(a->isAborted());
    QVERIFY(b->isAborted());
    QVERIFY(!a->isTimedOut());
    QVERIFY(!other->isAborted());
    QCOMPARE(registry.texts("7"), QStringList());
    // The jobs still give their connections back; nothing else is touched.
    registry.remove(a, "7");
    registry.remove(b, "7");
    QCOMPARE(registry.texts("8"), QStringList{"in/a.pdf"});
    QVERIFY(!registry.abortJob("in/b.pdf", true));
    registry.remove(other, "8");
    QCOMPARE(registry.texts("8"), QStringList());
}

void tst_FtpJobConnections::abortJobFindsTheFirstByText_data()
{
    QTest::addColumn<bool>("markTimedOut");
    QTest::newRow("watchdog of FTP receive: marked timed out") << true;
    QTest::newRow("watchdog of FTP send") << false;
}

void tst_FtpJobConnections::abortJobFindsTheFirstByText()
{
    QFETCH(bool, markTimedOut);
    FtpJobConnections registry;
    FtpManager *first = registry.add("1", "job", nullptr);
    FtpManager *second = registry.add("2", "job", nullptr);
    FtpManager *other = registry.add("1", "other", nullptr);
    QVERIFY(registry.abortJob("job", markTimedOut));
    QVERIFY(first->isAborted());
    QCOMPARE(first->isTimedOut(), markTimedOut);
    QVERIFY(!second->isAborted());
    QVERIFY(!other->isAborted());
    QVERIFY(!registry.abortJob("none", markTimedOut));
    registry.remove(first, "1");
    QVERIFY(registry.abortJob("job", markTimedOut));
    QVERIFY(second->isAborted());
    registry.remove(second, "2");
    registry.remove(other, "1");
}

void tst_FtpJobConnections::jobsComeAndGoWhileAnotherThreadAborts()
{
    FtpJobConnections registry;
    std::atomic<bool> done{false};
    // Two job threads: each makes, uses and gives back connections.
    const auto job = [&](const QString &flow) {
        for (int i = 0; i < 400; ++i) {
            FtpManager *connection = registry.add(flow, QStringLiteral("job%1").arg(i % 7), nullptr);
            // The connection is the job's own until it gives it back, even
            // when another thread aborted it meanwhile.
            connection->setTransferSize(10, connection->isAborted());
            registry.remove(connection, flow);
        }
    };
    std::unique_ptr<QThread> jobA(QThread::create(job, QStringLiteral("7")));
    std::unique_ptr<QThread> jobB(QThread::create(job, QStringLiteral("8")));
    // The watchdog and the flow stops.
    std::unique_ptr<QThread> stopper(QThread::create([&] {
        int n = 0;
        while (!done.load()) {
            registry.abortJob(QStringLiteral("job%1").arg(n % 7), true);
            registry.stop(n % 2 ? QStringLiteral("7") : QStringLiteral("8"));
            ++n;
        }
    }));
    stopper->start();
    jobA->start();
    jobB->start();
    QVERIFY(jobA->wait(60000));
    QVERIFY(jobB->wait(60000));
    done.store(true);
    QVERIFY(stopper->wait(60000));
    QCOMPARE(registry.texts("7"), QStringList());
    QCOMPARE(registry.texts("8"), QStringList());
}

void tst_FtpJobConnections::passwordLeavesUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("password") << "ftp://u:secret@host:21/in/a.pdf" << "ftp://u@host:21/in/a.pdf";
    QTest::newRow("none") << "ftp://u@host:21/in/a.pdf" << "ftp://u@host:21/in/a.pdf";
    QTest::newRow("no URL") << "Mail from a@example.com" << "Mail from a@example.com";
    QTest::newRow("empty") << "" << "";
}

void tst_FtpJobConnections::passwordLeavesUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ftpTextWithoutPassword(text), expected);
}

void tst_FtpJobConnections::failedJobsWaitForTheirRetry()
{
    // Two job threads record failed jobs at once (one of them twice); each
    // waits once, a flow stop forgets its flow's, and once the interval has
    // passed the others are handed on.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("ErrorHandling/RetryFTPTransfers"), QStringLiteral("1")));
    CommonRetryThread::setMinuteLength(600000);
    TransferJobRetries retries(&SarocSettings::getRetryFTPSends);
    const auto record = [&](const QString &flow) {
        for (int i = 0; i < 200; ++i)
            retries.add(flow, QStringLiteral("/in/job%1.pdf").arg(i % 100));
    };
    std::unique_ptr<QThread> first(QThread::create(record, QStringLiteral("1")));
    std::unique_ptr<QThread> second(QThread::create(record, QStringLiteral("2")));
    first->start();
    second->start();
    QVERIFY(first->wait(30000));
    QVERIFY(second->wait(30000));
    QCOMPARE(retries.waiting(QStringLiteral("1")).size(), 100);
    QCOMPARE(retries.waiting(QStringLiteral("2")).size(), 100);
    retries.forgetFlow(QStringLiteral("2"));
    QCOMPARE(retries.waiting(QStringLiteral("2")), QStringList());
    // Not yet due: a look keeps them.
    retries.retryDue();
    QCOMPARE(retries.waiting(QStringLiteral("1")).size(), 100);
    // A short minute: the retry thread hands them on by itself.
    CommonRetryThread::setMinuteLength(60);
    retries.add(QStringLiteral("1"), QStringLiteral("/in/late.pdf"));
    QVERIFY(QTest::qWaitFor([&] { return retries.waiting(QStringLiteral("1")).isEmpty(); }, 30000));
    CommonRetryThread::setMinuteLength(60000);
}

QTEST_MAIN(tst_FtpJobConnections)
#include "tst_ftpjobconnections.moc"
