// The jobs an element runs, given up by the watchdog: a job given up is
// never placed, and one that is being placed is no longer given up.
#include "core/plugin/jobaborts.h"
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

class tst_JobAborts : public QObject
{
    Q_OBJECT
private slots:
    void abortRaisesTheFlag();
    void placedJobIsNotGivenUp();
    void unknownAndEndedJobs();
    void retryKeepsItsOwnEntry();
    void abortRacesProceed();
};

void tst_JobAborts::abortRaisesTheFlag()
{
    JobAborts aborts;
    JobAborts::Run run(aborts, "/in/a.ps");
    QVERIFY(!run.aborted());
    QVERIFY(!run.flag()->load());
    QVERIFY(aborts.abort("/in/a.ps"));
    QVERIFY(run.aborted());
    QVERIFY(run.flag()->load());
    QVERIFY(!run.proceed());
}

void tst_JobAborts::placedJobIsNotGivenUp()
{
    JobAborts aborts;
    JobAborts::Run run(aborts, "/in/a.ps");
    QVERIFY(run.proceed());
    QVERIFY(!aborts.abort("/in/a.ps"));
    QVERIFY(!run.aborted());
}

void tst_JobAborts::unknownAndEndedJobs()
{
    JobAborts aborts;
    QVERIFY(!aborts.abort("/in/none.ps"));
    {
        JobAborts::Run run(aborts, "/in/a.ps");
    }
    QVERIFY(!aborts.abort("/in/a.ps"));
}

void tst_JobAborts::retryKeepsItsOwnEntry()
{
    // An older run of the same file that ends late does not take the entry
    // of the newer one with it.
    JobAborts aborts;
    auto older = std::make_unique<JobAborts::Run>(aborts, "/in/a.ps");
    JobAborts::Run newer(aborts, "/in/a.ps");
    older.reset();
    QVERIFY(aborts.abort("/in/a.ps"));
    QVERIFY(newer.aborted());
}

void tst_JobAborts::abortRacesProceed()
{
    // A job thread that places its results and the watchdog that gives the
    // job up, on two real threads: never both.
    JobAborts aborts;
    constexpr int kRounds = 2000;
    std::atomic<int> ready{-1};
    std::atomic<int> done{-1};
    std::vector<char> proceeded(kRounds, 0);
    std::vector<char> aborted(kRounds, 0);
    std::unique_ptr<QThread> job(QThread::create([&] {
        for (int i = 0; i < kRounds; ++i) {
            JobAborts::Run run(aborts, "/in/a.ps");
            ready.store(i);
            proceeded[i] = run.proceed();
            while (done.load() < i)
                QThread::yieldCurrentThread();
        }
    }));
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (ready.load() < i)
                QThread::yieldCurrentThread();
            aborted[i] = aborts.abort("/in/a.ps");
            done.store(i);
        }
    }));
    job->start();
    watchdog->start();
    QVERIFY(job->wait(120000));
    QVERIFY(watchdog->wait(120000));
    for (int i = 0; i < kRounds; ++i) {
        QVERIFY2(!(proceeded[i] && aborted[i]), qPrintable(QString::number(i)));
        QVERIFY2(proceeded[i] || aborted[i], qPrintable(QString::number(i)));
    }
}

QTEST_GUILESS_MAIN(tst_JobAborts)
#include "tst_jobaborts.moc"
