/*
 * These tests drive the hot folder classes against real files in a temporary folder, with a fake
 * clock that they advance by hand. Most cleanup tests call scanFolder directly, so one call is one
 * pass. An entry's age counts from the pass that first saw it, so the order is write, scan,
 * advance, scan. The output tests save a ticket for an input file and then report an output file
 * whose name carries the same prefix, such as 0003A, which links the two.
 */
#include "core/files/filemanager.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/transfer/gafolders.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include "watchtestsupport.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <memory>

using namespace DVCore;
using namespace WatchTest;
using TestSupport::writeFile;

namespace {

const QDateTime kStart(QDate(2024, 6, 3), QTime(9, 0));

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name, which then runs once per
// row.
class tst_GAFolders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cleanupRemovesOldEntries();
    void entryGoneBeforePassIsForgotten();
    void noThreadWithoutCleanup_data();
    void noThreadWithoutCleanup();
    void threadCleansAndStops();
    void outputCounting_data();
    void outputCounting();
    void outputWithoutTicket();
    void outputFolderForwards();
    void killExternalApp();
    void types();

private:
    // Owns the folders that the three path strings below point into, so those paths are good only
    // between init and cleanup.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    QString m_input;
    QString m_output;
    QString m_tickets;
};

// Runs before each test and each data row, so files, tickets and time start afresh. If a check
// fails here, the test itself does not run.
void tst_GAFolders::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    m_input = m_root->makeFolder(QStringLiteral("in"));
    m_output = m_root->makeFolder(QStringLiteral("out"));
    m_tickets = m_root->makeFolder(QStringLiteral("tickets"));
    IJT::setDir(m_tickets);
    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
}

void tst_GAFolders::cleanup()
{
    // The ticket directory is a static setting that outlives the test, so it is taken back before
    // the folder it names is removed.
    IJT::setDir(QString());
    m_clock.reset();
    m_root.reset();
}

void tst_GAFolders::cleanupRemovesOldEntries()
{
    const QString file = m_input + QStringLiteral("/left.pdf");
    const QString hidden = m_input + QStringLiteral("/.hidden");
    const QString folder = m_input + QStringLiteral("/job");
    QVERIFY(writeFile(file, "x"));
    QVERIFY(writeFile(hidden, "x"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    // The last argument is the interval in minutes: 2 gives 120 s. An entry stays at an age of
    // exactly 120 s and goes at 121 s.
    GAInputFolder input(m_input, true, 1, 2);
    TestSupport::LogCapture capture;
    input.scanFolder(); // first sighting
    m_clock->advanceSecs(120);
    input.scanFolder(); // exactly the interval: stays
    QVERIFY(QFileInfo::exists(file));
    const QString late = m_input + QStringLiteral("/late.pdf");
    QVERIFY(writeFile(late, "x"));
    // First sighting of late.pdf, at 120 s. One second later the older entries are 121 s old and
    // go, while late.pdf is 1 s old and stays.
    input.scanFolder();
    m_clock->advanceSecs(1);
    input.scanFolder();
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(!QFileInfo::exists(hidden)); // hidden entries too
    // The folder holds a subfolder, so this needs a recursive removal.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(late));
    QVERIFY(capture.contains(SevDebug, QStringLiteral("Cleaning up incoming hotfolder file: left.pdf"),
                             QStringLiteral("GAInputFolder::scanFolder")));
    QVERIFY(capture.contains(SevDebug, QStringLiteral("Cleaning up incoming hotfolder file: .hidden")));
    QVERIFY(!capture.contains(SevDebug, QStringLiteral("Cleaning up incoming hotfolder file: late.pdf")));
    // Brings late.pdf to 121 s, counted from its own first sighting.
    m_clock->advanceSecs(120);
    input.scanFolder();
    QVERIFY(!QFileInfo::exists(late));
}

// A pass must drop what it knows of an entry that is no longer there. Otherwise a new file under
// the same name would inherit the old age and be deleted too early.
void tst_GAFolders::entryGoneBeforePassIsForgotten()
{
    const QString file = m_input + QStringLiteral("/taken.pdf");
    QVERIFY(writeFile(file, "x"));
    GAInputFolder input(m_input, true, 1, 1);
    input.scanFolder();
    QVERIFY(QFile::remove(file)); // the application took it
    m_clock->advanceSecs(30);
    // This pass finds the file missing, and that ends the old sighting. Without it the new file
    // could not be told from the old one at the next pass.
    input.scanFolder();
    QVERIFY(writeFile(file, "a new job with the same name"));
    m_clock->advanceSecs(40); // 70 s after the first sighting of the old file
    input.scanFolder();
    QVERIFY(QFileInfo::exists(file)); // seen for the first time now
    m_clock->advanceSecs(61);
    input.scanFolder();
    QVERIFY(!QFileInfo::exists(file));
}

// Either condition alone keeps the thread from starting: the flag off with a good interval, or the
// flag on with an interval of 0.
void tst_GAFolders::noThreadWithoutCleanup_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("interval");
    QTest::newRow("disabled") << false << 5;
    QTest::newRow("interval 0") << true << 0;
}

void tst_GAFolders::noThreadWithoutCleanup()
{
    QFETCH(bool, enabled);
    QFETCH(int, interval);
    const QString file = m_input + QStringLiteral("/x.pdf");
    QVERIFY(writeFile(file, "x"));
    GAInputFolder input(m_input, enabled, 1, interval);
    input.start();
    QVERIFY(!input.isRunning());
    // stop must also return when no thread was ever started.
    input.stop();
    QVERIFY(QFileInfo::exists(file));
}

void tst_GAFolders::threadCleansAndStops()
{
    const QString file = m_input + QStringLiteral("/left.pdf");
    QVERIFY(writeFile(file, "x"));
    GAInputFolder input(m_input, true, 1, 1);
    input.setWaitInterval(10);
    TestSupport::LogCapture capture;
    input.start();
    QVERIFY(input.isRunning());
    // Once a pass has seen it, age it past the interval.
    QVERIFY(QTest::qWaitFor([&] { return input.completedPasses() >= 1; }, 10000));
    // Advancing before the first pass would break the test: the file would first be seen at the
    // later time, and with the clock standing still it would never grow old.
    m_clock->advanceSecs(61);
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(file); }, 5000));
    input.stop();
    // Checked right after stop, so stop has to wait for the thread to end.
    QVERIFY(input.isFinished());
}

// The count is what the ticket holds afterwards. It returns to 0 once the job is complete: with 2
// per job, one output leaves 1, and the second removes the input file and leaves 0.
void tst_GAFolders::outputCounting_data()
{
    QTest::addColumn<int>("perJob");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<bool>("inputRemoved");
    QTest::addColumn<int>("count");
    QTest::newRow("2 per job, first") << 2 << 1 << false << 1;
    QTest::newRow("2 per job, second") << 2 << 2 << true << 0;
    QTest::newRow("1 per job") << 1 << 1 << true << 0;
    QTest::newRow("3 per job, two") << 3 << 2 << false << 2;
    QTest::newRow("0 per job: not counted") << 0 << 1 << false << 0;
}

void tst_GAFolders::outputCounting()
{
    QFETCH(int, perJob);
    QFETCH(int, outputs);
    QFETCH(bool, inputRemoved);
    QFETCH(int, count);
    const QString inputFile = m_input + QStringLiteral("/_0003A_job.pdf");
    QVERIFY(writeFile(inputFile, "job"));
    {
        // The block destroys this ticket before any output is added, so the counting works from
        // the saved one.
        std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
        ticket->setActiveFileName(inputFile);
        ticket->setHiddenMark(QStringLiteral("No"));
        QVERIFY(ticket->save());
    }
    GAInputFolder input(m_input, true, perJob, 5);
    for (int i = 0; i < outputs; ++i) {
        const QString outputFile = m_output + QStringLiteral("/_0003A_job_%1.pdf").arg(i);
        QVERIFY(writeFile(outputFile, "result"));
        input.addOutputFile(outputFile);
    }
    QCOMPARE(!QFileInfo::exists(inputFile), inputRemoved);
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(QStringLiteral("0003A")));
    QVERIFY(ticket);
    QCOMPARE(ticket->getOutputFileCount(), count);
    // The mark changes with the first counted output, not with the last: the row with two of three
    // outputs already expects Yes.
    QCOMPARE(ticket->getHiddenMark(), perJob >= 1 ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void tst_GAFolders::outputWithoutTicket()
{
    const QString outputFile = m_output + QStringLiteral("/_0004A_job.pdf");
    QVERIFY(writeFile(outputFile, "result"));
    TestSupport::LogCapture capture;
    // With cleanup off a missing ticket is no error and nothing is logged at assert level; the
    // enabled folder below reports it.
    GAInputFolder disabled(m_input, false, 1, 5);
    disabled.addOutputFile(outputFile);
    QVERIFY(capture.operations(SevAssert).isEmpty());
    GAInputFolder input(m_input, true, 1, 5);
    input.addOutputFile(outputFile);
    QVERIFY2(capture.contains(SevAssert, QStringLiteral("Can not find IJT for the file: ") + outputFile,
                              QStringLiteral("GAInputFolder::addOutputFile")),
             qPrintable(capture.dump()));
}

void tst_GAFolders::outputFolderForwards()
{
    const QString inputFile = m_input + QStringLiteral("/_0005A_job.pdf");
    QVERIFY(writeFile(inputFile, "job"));
    {
        std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
        ticket->setActiveFileName(inputFile);
        QVERIFY(ticket->save());
    }
    GAInputFolder input(m_input, true, 1, 5);
    // Takes the interval in seconds and reports it in milliseconds, 10 becoming 10000. It keeps a
    // pointer to the input folder, which is therefore declared first and destroyed last.
    GAOutputFolder output(m_output, &input, 10);
    QCOMPARE(output.inputFolder(), &input);
    QCOMPARE(output.scanInterval(), 10000);
    const QString outputFile = m_output + QStringLiteral("/_0005A_job.pdf");
    QVERIFY(writeFile(outputFile, "result"));
    output.notifyInputFolder(outputFile);
    QVERIFY(!QFileInfo::exists(inputFile));
}

void tst_GAFolders::killExternalApp()
{
    QProcess app;
    app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(app.waitForStarted(5000));
    GAInputFolder input(m_input, true, 1, 5);
    input.killExternalApp(); // nothing started by the server: nothing
    input.setProcessInfo(app.processId());
    input.setKillTime(kStart.addSecs(600));
    input.killExternalApp(); // before the kill time
    // A wait that times out shows that the process is still running.
    QVERIFY(!app.waitForFinished(100));
    // The clock now stands exactly at the kill time, which already counts as due.
    m_clock->advanceSecs(600);
    input.killExternalApp();
    QVERIFY(app.waitForFinished(5000));
    QCOMPARE(app.exitStatus(), QProcess::CrashExit); // ended by a signal

    // Killed at most once: a new process under the old kill time is left alone.
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(other.waitForStarted(5000));
    input.killExternalApp();
    QVERIFY(!other.waitForFinished(100));
    // Ended by the test itself, since destroying a QProcess that still runs gives a warning and a
    // forced kill.
    other.kill();
    other.waitForFinished(5000);
}

void tst_GAFolders::types()
{
    GAInputFolder input(m_input, true, 1, 5);
    GAOutputFolder output(m_output, &input, 10);
    QCOMPARE(input.getType(), int(RunnableInputHotFolder));
    QCOMPARE(output.getType(), int(RunnableLocalWatcher));
}

// No test needs a window, so the main function sets up an application without a GUI.
QTEST_GUILESS_MAIN(tst_GAFolders)
#include "tst_gafolders.moc"
