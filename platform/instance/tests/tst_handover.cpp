#include "platform/instance/handover.h"
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <thread>

// The termination hand-over of the process: SIGTERM and SIGINT run the
// action on the context's thread, every time, also when they come before
// an event loop runs or while a nested loop (a dialog's) is the one
// running. The hand-over is set up once per process, so the cases run in
// order on one counter.
class tst_HandOver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signalBeforeTheLoopWaitsForIt();
    void everySignalRunsTheAction_data();
    void everySignalRunsTheAction();
    void nestedLoopRunsTheAction();
    void signalOnAnotherThreadRunsOnTheContext();

private:
    int m_runs = 0;
    QThread *m_ranOn = nullptr;
    QPointer<QEventLoop> m_nested;
};

void tst_HandOver::initTestCase()
{
    QVERIFY(!InstanceHandOver::terminationRequested());
    InstanceHandOver::callOnTermination(this, [this] {
        ++m_runs;
        m_ranOn = QThread::currentThread();
        if (m_nested)
            m_nested->quit();
    });
    QVERIFY(!InstanceHandOver::terminationRequested());
}

void tst_HandOver::signalBeforeTheLoopWaitsForIt()
{
    QCOMPARE(::raise(SIGTERM), 0);
    // The handler only notes it: nothing runs until a loop reads the pipe.
    QVERIFY(InstanceHandOver::terminationRequested());
    QCOMPARE(m_runs, 0);
    QTRY_COMPARE(m_runs, 1);
    QCOMPARE(m_ranOn, thread());
}

void tst_HandOver::everySignalRunsTheAction_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_HandOver::everySignalRunsTheAction()
{
    QFETCH(int, signal);
    // Two signals, one after the other's action: two runs (a first close
    // that is held up never makes a later signal go unheard).
    for (int i = 0; i < 2; ++i) {
        const int before = m_runs;
        QCOMPARE(::raise(signal), 0);
        QTRY_COMPARE(m_runs, before + 1);
    }
    QVERIFY(InstanceHandOver::terminationRequested());
}

void tst_HandOver::nestedLoopRunsTheAction()
{
    const int before = m_runs;
    QEventLoop nested;
    m_nested = &nested;
    bool timedOut = false;
    QTimer::singleShot(0, &nested, [] { ::raise(SIGTERM); });
    // A bound only: the action quits the loop long before.
    QTimer::singleShot(30000, &nested, [&] {
        timedOut = true;
        nested.quit();
    });
    nested.exec();
    m_nested = nullptr;
    QVERIFY(!timedOut);
    QCOMPARE(m_runs, before + 1);
}

void tst_HandOver::signalOnAnotherThreadRunsOnTheContext()
{
    const int before = m_runs;
    m_ranOn = nullptr;
    // raise() on a thread sends the signal to that thread: its handler runs
    // there, the action still on the context's thread.
    std::thread other([] { ::raise(SIGTERM); });
    other.join();
    QTRY_COMPARE(m_runs, before + 1);
    QCOMPARE(m_ranOn, thread());
}

QTEST_GUILESS_MAIN(tst_HandOver)
#include "tst_handover.moc"
