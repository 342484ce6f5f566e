// The server program killed with SIGKILL at many moments of its work, the
// way a database is crash-tested: a flow whose input splits each job three
// ways (an end folder that strips the prefix, a checkpoint where the job
// waits, a folder whose way on is held), drops of jobs, and a kill at a
// moment spread over each drop (from right after it to when nearly all came
// out). After each start every job is in exactly one place of each branch,
// with its ticket naming it there, and the checkpoint lists every job that
// waits in it.
#include "server/engine/tests/killedserver.h"
#include <QElapsedTimer>

using namespace KilledServer;

class tst_CrashMoments : public QObject
{
    Q_OBJECT
private slots:
    void everyJobOnceInEachBranchAfterEachKill();
};

void tst_CrashMoments::everyJobOnceInEachBranchAfterEachKill()
{
    const QString data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!data.isEmpty());
    const QString root = QDir::cleanPath(data + QStringLiteral("/../moments"));
    const auto path = [&](const QString &name) { return root + QLatin1Char('/') + name; };
    Server server;
    QCOMPARE(server.setUp(root, {folder("1", "In", path("in")),
                                 folder("2", "Stripped", path("stripped"), {{"StripUnikName", "Yes"}}),
                                 checkpoint("3", "Approve", path("approve")),
                                 folder("4", "Wait", path("wait")),
                                 folder("5", "Out", path("out")),
                                 move("10", "1", "2"), move("11", "1", "3"), move("12", "1", "4"),
                                 move("13", "4", "5", true), move("14", "3", "5")}),
             QString());
    for (const char *name : {"in", "stripped", "approve", "wait", "out"})
        QVERIFY(QDir().mkpath(path(name)));

    constexpr int kRounds = 24;
    constexpr int kBatch = 40;
    QStringList dropped;
    QVERIFY(server.start());
    for (int round = 0; round < kRounds; ++round) {
        // A kill at the moment below, a start that repairs what it left, an
        // orderly stop to look at the tickets, a start for the next drop.
        QStringList batch;
        for (int i = 0; i < kBatch; ++i)
            batch << QStringLiteral("r%1-job%2.pdf").arg(round, 2, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0'));
        for (const QString &name : std::as_const(batch))
            QVERIFY(TestSupport::writeFile(path("in") + QLatin1Char('/') + name, "%PDF-1.4 " + name.toUtf8()));
        dropped += batch;
        // The moment: once this share of the drop came out of the stripping
        // end (none: right after the drop).
        const qsizetype due = dropped.size() - kBatch + (kBatch * round) / kRounds;
        QVERIFY2(QTest::qWaitFor([&] { return itemsIn(path("stripped")).size() >= due; }, kWait),
                 qPrintable(QStringLiteral("round %1: %2 of %3 out").arg(round).arg(itemsIn(path("stripped")).size()).arg(due)));
        server.kill();

        QVERIFY(server.start());
        // Every job of the drop settles: out of the input, in each branch.
        const bool settled = QTest::qWaitFor([&] {
            return QDir(path("in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()
                && itemsIn(path("stripped")).size() >= dropped.size() && itemsIn(path("approve")).size() >= dropped.size()
                && itemsIn(path("wait")).size() >= dropped.size();
        }, kWait);
        QVERIFY(server.startCleanupDone());
        // The tickets as the server left them (a running one may still hold
        // saves in memory); the next drop goes to a server started again.
        if (round + 1 == kRounds)
            QCOMPARE(server.checkpointJobs("3").size(), dropped.size());
        QVERIFY(server.stop());
        const QHash<QString, QString> tickets = server.tickets();
        QStringList faults = faultsIn(path("stripped"), dropped, false, tickets)
            + faultsIn(path("approve"), dropped, true, tickets) + faultsIn(path("wait"), dropped, true, tickets);
        if (!settled)
            faults.prepend(QStringLiteral("the drop did not settle; left in the input: ")
                           + QDir(path("in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' '));
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("after the kill of round %1, %2 faults:\n")
                                                  .arg(round)
                                                  .arg(faults.size())
                                              + faults.mid(0, 12).join(QLatin1Char('\n'))));
        if (round + 1 < kRounds)
            QVERIFY(server.start());
    }
}

QTEST_GUILESS_MAIN(tst_CrashMoments)
#include "tst_crashmoments.moc"
