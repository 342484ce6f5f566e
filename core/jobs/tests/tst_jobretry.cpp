/*
 * Exercises the rule by which a failed job's ticket records when it may be tried again, as a due
 * time in epoch seconds kept in a field of the ticket's active action. Tests build a ticket, hold
 * the clock still with a RetryClock, record a wait and then read it back through the due time, the
 * waiting check or the raw field. A wait can be recorded directly on a ticket, or through a grant
 * object that gives the current thread the right to do so for as long as it lives. The grant tests
 * cover nesting, the end of a scope and two threads at once.
 */
#include "core/jobs/jobretry.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/problemprocessmanager.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using DVCore::IJT;
using DVCore::JobRetry;

namespace {

const QString kField = QStringLiteral("WaitTimeForRetry");

// A ticket with one active action.
std::unique_ptr<IJT> makeTicket(const QString &name)
{
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(QStringLiteral("/hot/_0000A_") + name);
    ticket->setFlowId(QStringLiteral("F1"));
    const DVCore::IJTAction action = ticket->addAction(QStringLiteral("0"), QStringLiteral("1"), name,
                                                       QStringLiteral("Arrival"), QStringLiteral("0"));
    // Waits are written to and read from the active action, so adding an action is not enough; its
    // Id has to be made the active one.
    ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    return ticket;
}

QString fieldOf(const IJT *ticket)
{
    return ticket->getActiveAction().getProperty(kField);
}

// The clock at a fixed moment and retry minutes of `minuteMs`, both set back
// at the end.
struct RetryClock
{
    // Members are initialised in the order they are declared, so start must stay above clock,
    // which is built from it. The old minute length is likewise read before the body replaces it.
    explicit RetryClock(qint64 minuteMs)
        : clock(start.toLocalTime())
        , oldMinute(DVCore::CommonRetryThread::minuteLength())
    {
        // The length is static state shared by the whole process, so a value left behind would
        // change the waits of later rows and tests.
        DVCore::CommonRetryThread::setMinuteLength(minuteMs);
    }
    ~RetryClock() { DVCore::CommonRetryThread::setMinuteLength(oldMinute); }

    const QDateTime start{QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC};
    const qint64 startSecs = start.toSecsSinceEpoch();
    TestSupport::FakeClock clock;
    const qint64 oldMinute;
};

} // namespace

class tst_JobRetry : public QObject
{
    Q_OBJECT

private slots:
    void waitOwn_data();
    void waitOwn();
    void refusesTicketWithoutAction();
    void onlyTheRulesRecordWaits_data();
    void onlyTheRulesRecordWaits();
    void grantedTicketOnly();
    void grantsOfTwoThreads();
};

void tst_JobRetry::waitOwn_data()
{
    QTest::addColumn<qint64>("minuteMs");
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<qint64>("seconds"); // the wait recorded
    QTest::newRow("one minute") << qint64(60000) << qint64(1) << qint64(60);
    QTest::newRow("five minutes") << qint64(60000) << qint64(5) << qint64(300);
    QTest::newRow("no minutes count as one") << qint64(60000) << qint64(0) << qint64(60);
    QTest::newRow("negative minutes count as one") << qint64(60000) << qint64(-3) << qint64(60);
    QTest::newRow("short test minutes") << qint64(2000) << qint64(3) << qint64(6);
    // Two minutes of 10 ms are only 20 ms, less than the whole seconds a due time can hold, so the
    // wait is raised to 1 second.
    QTest::newRow("at least a second") << qint64(10) << qint64(2) << qint64(1);
}

void tst_JobRetry::waitOwn()
{
    QFETCH(qint64, minuteMs);
    QFETCH(qint64, minutes);
    QFETCH(qint64, seconds);
    RetryClock time(minuteMs);
    const std::unique_ptr<IJT> ticket = makeTicket(QStringLiteral("a.pdf"));
    QCOMPARE(JobRetry::dueAt(ticket.get()), qint64(0));
    QVERIFY(!JobRetry::waits(ticket.get()));

    QVERIFY(JobRetry::waitOwn(ticket.get(), minutes));
    // For the row "five minutes" this is the start plus 300, as the clock has not moved yet.
    const qint64 due = time.startSecs + seconds;
    QCOMPARE(JobRetry::dueAt(ticket.get()), due);
    QCOMPARE(fieldOf(ticket.get()), QString::number(due));
    QVERIFY(JobRetry::waits(ticket.get()));
    QVERIFY(JobRetry::waits(ticket.get(), due - 1));
    // The due second itself no longer counts as waiting; the last waiting second is due - 1.
    QVERIFY(!JobRetry::waits(ticket.get(), due));
    time.clock.advanceSecs(seconds - 1);
    QVERIFY(JobRetry::waits(ticket.get()));
    time.clock.advanceSecs(1);
    QVERIFY(!JobRetry::waits(ticket.get()));
    // The record stays on the ticket (and is saved with it); a later wait
    // replaces it.
    QVERIFY(JobRetry::waitOwn(ticket.get(), minutes));
    // The clock now stands at the first due time, and the new wait counts from there: with 60
    // seconds, the start plus 120.
    QCOMPARE(JobRetry::dueAt(ticket.get()), due + seconds);
}

void tst_JobRetry::refusesTicketWithoutAction()
{
    QVERIFY(!JobRetry::waitOwn(nullptr, 1));
    QCOMPARE(JobRetry::dueAt(nullptr), qint64(0));
    QVERIFY(!JobRetry::waits(nullptr));
    const std::unique_ptr<IJT> empty(IJT::createEmptyIJT());
    // A ticket without an action has no place for the record, so the wait is refused and the due
    // time stays 0.
    QVERIFY(!JobRetry::waitOwn(empty.get(), 1));
    QCOMPARE(JobRetry::dueAt(empty.get()), qint64(0));
}

void tst_JobRetry::onlyTheRulesRecordWaits_data()
{
    // What someone other than the rule wrote into "WaitTimeForRetry".
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("afterRule"); // written after the rule's record
    // The start time is not known in the data function, so this text is a marker that the test
    // turns into the start plus 100.
    QTest::newRow("a time ahead") << "now+100" << false;
    QTest::newRow("a time ahead, over the rule's") << "now+100" << true;
    QTest::newRow("not a number") << "soon" << false;
    QTest::newRow("empty, over the rule's") << "" << true;
}

void tst_JobRetry::onlyTheRulesRecordWaits()
{
    QFETCH(QString, field);
    QFETCH(bool, afterRule);
    RetryClock time(1000);
    const std::unique_ptr<IJT> ticket = makeTicket(QStringLiteral("b.pdf"));
    // Sixty minutes of 1000 ms put the rule's own record at the start plus 60, which differs from
    // the foreign value of plus 100.
    if (afterRule)
        QVERIFY(JobRetry::waitOwn(ticket.get(), 60));
    if (field == QLatin1String("now+100"))
        field = QString::number(time.startSecs + 100);
    ticket->getActiveAction().setProperty(kField, field);
    // A well-formed future time is ignored just like "soon" or an empty text, and overwriting the
    // rule's record cancels its wait.
    QCOMPARE(JobRetry::dueAt(ticket.get()), qint64(0));
    QVERIFY(!JobRetry::waits(ticket.get()));
}

void tst_JobRetry::grantedTicketOnly()
{
    RetryClock time(1000);
    const std::unique_ptr<IJT> mine = makeTicket(QStringLiteral("mine.pdf"));
    const std::unique_ptr<IJT> other = makeTicket(QStringLiteral("other.pdf"));
    const IJT *seen = mine.get(); // as a step sees it
    {
        TestSupport::LogCapture capture;
        QVERIFY(!JobRetry::waitGranted(seen, 2));
        QVERIFY(capture.contains(DVCore::SevAssert,
                                 QStringLiteral("The job's ticket is not granted to this thread; it is "
                                                "tried again without a wait")));
        QVERIFY(fieldOf(seen).isEmpty());
    }
    {
        const JobRetry grant(mine.get());
        {
            // The latest grant counts.
            const JobRetry inner(other.get());
            // The outer grant for this ticket still exists, but the inner one hides it until its
            // scope closes.
            QVERIFY(!JobRetry::waitGranted(seen, 2));
            QVERIFY(JobRetry::waitGranted(other.get(), 2));
        }
        // The end of the inner grant brings the outer one back. Two minutes of 1000 ms give a due
        // time of the start plus 2.
        QVERIFY(JobRetry::waitGranted(seen, 2));
        QCOMPARE(JobRetry::dueAt(seen), time.startSecs + 2);
        QVERIFY(!JobRetry::waitGranted(nullptr, 2));
    }
    // The grant ended with its scope.
    time.clock.advanceSecs(1);
    QVERIFY(!JobRetry::waitGranted(seen, 2));
    QCOMPARE(JobRetry::dueAt(seen), time.startSecs + 2);
}

// Two job threads, each granting its own ticket, record waits at the same
// time: each changes only its own ticket, and neither sees the other's
// grant.
void tst_JobRetry::grantsOfTwoThreads()
{
    RetryClock time(1000);
    const std::unique_ptr<IJT> first = makeTicket(QStringLiteral("first.pdf"));
    const std::unique_ptr<IJT> second = makeTicket(QStringLiteral("second.pdf"));
    std::atomic<int> ready{0};
    std::atomic<int> ownRecorded{0};
    std::atomic<int> otherRecorded{0};
    constexpr int kRounds = 500;
    const auto run = [&](IJT *own, const IJT *other, qint64 minutes) {
        // The grant has to be made inside the thread's own function, since it holds for the thread
        // that creates it.
        const JobRetry grant(own);
        ready.fetch_add(1);
        // Neither thread goes on until both grants exist, so the first refusals are tested while
        // the other ticket is granted elsewhere.
        while (ready.load() < 2)
            QThread::yieldCurrentThread();
        for (int i = 0; i < kRounds; ++i) {
            if (JobRetry::waitGranted(own, minutes))
                ownRecorded.fetch_add(1);
            if (JobRetry::waitGranted(other, minutes))
                otherRecorded.fetch_add(1);
        }
    };
    // The refusals log assertions; only the counts matter here.
    TestSupport::LogCapture capture;
    std::unique_ptr<QThread> a(QThread::create(run, first.get(), second.get(), qint64(3)));
    std::unique_ptr<QThread> b(QThread::create(run, second.get(), first.get(), qint64(7)));
    a->start();
    b->start();
    // Both threads must have ended before the counters and tickets are read, and before the locals
    // they use by reference go out of scope.
    QVERIFY(a->wait(QDeadlineTimer(120000)));
    QVERIFY(b->wait(QDeadlineTimer(120000)));
    QCOMPARE(ownRecorded.load(), 2 * kRounds);
    QCOMPARE(otherRecorded.load(), 0);
    // The clock stands still, so all 500 rounds record the same time. A write by the wrong thread
    // could leave plus 7 here instead of plus 3.
    QCOMPARE(JobRetry::dueAt(first.get()), time.startSecs + 3);
    QCOMPARE(JobRetry::dueAt(second.get()), time.startSecs + 7);
    // This thread was granted nothing.
    QVERIFY(!JobRetry::waitGranted(first.get(), 1));
}

QTEST_GUILESS_MAIN(tst_JobRetry)
#include "tst_jobretry.moc"
