/*
 * Tests the alert manager's two accept settings, its message queue and its finalization, through
 * the shared object that instance() returns. cleanup() finalizes the manager after each test
 * function and data row, so the next one starts with both settings off and an empty queue. The
 * last test calls the manager from a second thread while the main thread keeps finalizing it.
 */
#include "core/environment/alertmanager.h"
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace DVCore;

class tst_AlertManager : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void settings_data();
    void settings();
    void queueInOrder();
    void finalizeDropsQueue();
    void callersRaceFinalize();
};

void tst_AlertManager::cleanup()
{
    AlertManager::finalize();
}

void tst_AlertManager::settings_data()
{
    QTest::addColumn<bool>("problemFiles");
    QTest::addColumn<bool>("extProcesses");
    QTest::newRow("none") << false << false;
    QTest::newRow("problem files") << true << false;
    QTest::newRow("external processes") << false << true;
    QTest::newRow("both") << true << true;
}

void tst_AlertManager::settings()
{
    QFETCH(bool, problemFiles);
    QFETCH(bool, extProcesses);
    AlertManager *alerts = AlertManager::instance();
    QVERIFY(!alerts->acceptMessage()); // off by default
    QVERIFY(!alerts->acceptFailedExtProcessMessage());
    alerts->setAcceptMessage(problemFiles);
    alerts->setAcceptFailedExtProcessMessage(extProcesses);
    QCOMPARE(alerts->acceptMessage(), problemFiles);
    QCOMPARE(alerts->acceptFailedExtProcessMessage(), extProcesses);
}

void tst_AlertManager::queueInOrder()
{
    AlertManager *alerts = AlertManager::instance();
    alerts->addMessage("first");
    alerts->addMessage("second");
    QCOMPARE(alerts->takeMessages(), QStringList({"first", "second"}));
    // Taking the messages also empties the queue.
    QVERIFY(alerts->takeMessages().isEmpty());
}

void tst_AlertManager::finalizeDropsQueue()
{
    AlertManager::instance()->addMessage("dropped");
    AlertManager::instance()->setAcceptMessage(true);
    AlertManager::finalize();
    // instance() works again after finalize(), but neither the queued text nor the setting carries
    // over.
    QVERIFY(AlertManager::instance()->takeMessages().isEmpty());
    QVERIFY(!AlertManager::instance()->acceptMessage());
}

// Callers on another thread while the manager is finalized again and again:
// each call reaches a live manager or is refused (AddressSanitizer reports a
// call that runs on inside a deleted one).
void tst_AlertManager::callersRaceFinalize()
{
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    QThread *caller = QThread::create([&] {
        while (!stop) {
            // The instance is fetched anew for each call, since a finalize() may fall between two
            // of them.
            AlertManager::instance()->setAcceptMessage(true);
            if (AlertManager::instance()->acceptMessage())
                AlertManager::instance()->addMessage("text");
            AlertManager::instance()->takeMessages();
            ++rounds;
        }
    });
    caller->start();
    // Finalized again and again until the caller went round often enough.
    QElapsedTimer timer;
    timer.start();
    // Ends at 1000 rounds or after 20 seconds, whichever comes first, so a slow caller cannot keep
    // the loop going.
    while (rounds.load() < 1000 && timer.elapsed() < 20000)
        AlertManager::finalize();
    stop = true;
    // A QThread must have finished before it is deleted, so the wait comes first.
    QVERIFY(caller->wait(30000));
    delete caller;
}

QTEST_GUILESS_MAIN(tst_AlertManager)
#include "tst_alertmanager.moc"
