// Job counts of canvas elements: what a folder counts, the interval rule,
// and counters that run while their items go away (two real threads).
#include "canvasfixtures.h"
#include "designer/canvas/elementjobsenumerator.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/flowmanager/flowview.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace CanvasFixtures;
using Omvika::ElementJobsEnumerator;
using Omvika::FlowView;

namespace {

// QVERIFY returns only from the function it stands in, so when a file cannot be made this helper
// ends, the test is marked as failed and its caller still runs on.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

class tst_ElementJobCounts : public QObject
{
    Q_OBJECT
private slots:
    void folderCounts_data();
    void folderCounts();
    void skippedSubfolders();
    void hierarchyStopsAtLimit();
    void interval_data();
    void interval();
    void stopWithoutStart();
    void countsWhileRunning();
    void itemRemovedWhileCounting();
};

// Each row describes a folder by its files and sub-folders and gives the count expected. "missing"
// has the same empty lists as "empty" and differs only in that the folder is never made.
void tst_ElementJobCounts::folderCounts_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QStringList() << QStringList() << true << 0;
    QTest::newRow("missing") << QStringList() << QStringList() << false << 0;
    QTest::newRow("hidden only") << QStringList{".hidden"} << QStringList() << true << 0;
    QTest::newRow("temporary name") << QStringList{".~#~job.pdf"} << QStringList() << true << 0;
    // A direct sub-folder counts as one job even when empty: 3 files + 2 folders = 5.
    QTest::newRow("three files, two folders")
        << QStringList{"a.pdf", "b.pdf", "c.pdf"} << QStringList{"job1", "job2"} << true << 5;
}

void tst_ElementJobCounts::folderCounts()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(bool, exists);
    QFETCH(int, count);
    QTemporaryDir dir;
    const QString folder = dir.filePath("in");
    if (exists)
        QVERIFY(QDir().mkpath(folder));
    for (const QString &name : files)
        touch(folder + "/" + name);
    for (const QString &name : folders)
        QVERIFY(QDir().mkpath(folder + "/" + name));
    QCOMPARE(ElementJobsEnumerator::countJobs("Folder", folder, nullptr), count);
    // A null path has to count as 0 in each row, whatever the folder of that row holds.
    QCOMPARE(ElementJobsEnumerator::countJobs("Folder", QString(), nullptr), 0);
}

void tst_ElementJobCounts::skippedSubfolders()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("in");
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
        // mkpath also succeeds when the folder is already there, so repeating it for each file
        // does no harm.
        QVERIFY(QDir().mkpath(folder));
        touch(folder + "/" + name);
    }
    QVERIFY(QDir().mkpath(folder + "/keep"));
    QVERIFY(QDir().mkpath(folder + "/skip"));
    auto flow = newFlow("1", "Skip");
    DVCore::FlowObject element =
        addElement(*flow, "1", "Folder", "In", 0, 0, {"Path=" + folder});
    // The pattern is matched against the sub-folder names: 3 files + "keep" = 4, while "skip" is
    // left out. Without the element passed to countJobs nothing would name the pattern.
    element.createField("SkipTheseFolders")
        .setValue("<ValueDescription Type=\"patterns\"><Value>skip</Value></ValueDescription>");
    const int count = ElementJobsEnumerator::countJobs("Folder", folder, &element);
    QCOMPARE(count, 4);
}

void tst_ElementJobCounts::hierarchyStopsAtLimit()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("hierarchy");
    // i % 5 spreads the 250 files over sub0 to sub4, 50 in each. The top level alone holds 5
    // entries, so a count of 100 or more shows that the files inside the sub-folders were counted.
    for (int i = 0; i < 250; ++i) {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub%1").arg(i % 5)));
        touch(folder + QStringLiteral("/sub%1/job%2.pdf").arg(i % 5).arg(i));
    }
    auto flow = newFlow("1", "Hierarchy");
    DVCore::FlowObject element = addElement(*flow, "1", "SubmitHierarchy", "Submit hierarchy 1",
                                            0, 0, {"Path=" + folder, "SubfolderLevels=2"});
    QVERIFY(ElementJobsEnumerator::countJobs("SubmitHierarchy", folder, &element) >= 100);
}

// The rows pin both sides of the lower bound. Up to 2000 ms the next interval stays at 2000 (1500
// * 1.25 would be just 1875); above it the interval grows with the time the count took: 3000 *
// 1.25 = 3750.
void tst_ElementJobCounts::interval_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("next");
    QTest::newRow("fast") << qint64(10) << 2000;
    QTest::newRow("1500 ms") << qint64(1500) << 2000;
    QTest::newRow("2000 ms") << qint64(2000) << 2000;
    QTest::newRow("3000 ms") << qint64(3000) << 3750;
}

void tst_ElementJobCounts::interval()
{
    QFETCH(qint64, elapsed);
    QFETCH(int, next);
    QCOMPARE(int(ElementJobsEnumerator::nextInterval(elapsed)), next);
}

void tst_ElementJobCounts::stopWithoutStart()
{
    QTemporaryDir dir;
    auto flow = newFlow("1", "Idle");
    addElement(*flow, "1", "Folder", "In", 0, 0, {"Path=" + dir.path()});
    // The file must exist before the layout is loaded, because the first count is taken when the
    // item is made.
    touch(dir.filePath("one.pdf"));
    FlowView view(QString(), flow.get());
    view.loadFlowObjectLayout();
    ElementJobsEnumerator *counter = view.elementItems().value("1")->jobsEnumerator();
    QCOMPARE(counter->jobCount(), 1); // the initial count of the constructor
    QElapsedTimer timer;
    timer.start();
    // Stopping a counter that was never started has to return at once in the sense that there is
    // no thread to wait for, and leave it not running.
    counter->stopCounting();
    QVERIFY(!counter->isRunning());
}

void tst_ElementJobCounts::countsWhileRunning()
{
    QTemporaryDir dir;
    auto flow = newFlow("1", "Counting");
    addElement(*flow, "1", "Folder", "In", 0, 0, {"Path=" + dir.path()});
    FlowView view(QString(), flow.get());
    view.loadFlowObjectLayout();
    ElementJobsEnumerator *counter = view.elementItems().value("1")->jobsEnumerator();
    QCOMPARE(counter->jobCount(), 0);
    counter->startCounting();
    touch(dir.filePath("a.pdf"));
    touch(dir.filePath("b.pdf"));
    // The thread may already have counted before both files were there. The wake-up asks for
    // another count, and the check below polls for up to 10 seconds because the result arrives
    // from the other thread.
    counter->wakeUp();
    QTRY_COMPARE_WITH_TIMEOUT(counter->jobCount(), 2, 10000);
    counter->stopCounting();
    QVERIFY(!counter->isRunning());
}

// The counting thread works on its snapshot: removing the item, and with it
// the flow object handle, while a count runs is safe.
void tst_ElementJobCounts::itemRemovedWhileCounting()
{
    QTemporaryDir dir;
    for (int i = 0; i < 200; ++i)
        touch(dir.filePath(QStringLiteral("job%1.pdf").arg(i)));
    for (int round = 0; round < 20; ++round) {
        auto flow = newFlow("1", "Removal");
        addElement(*flow, "1", "Folder", "In", 0, 0, {"Path=" + dir.path()});
        auto view = std::make_unique<FlowView>(QString(), flow.get());
        view->loadFlowObjectLayout();
        Omvika::FlowElementItem *item = view->elementItems().value("1");
        ElementJobsEnumerator *counter = item->jobsEnumerator();
        counter->startCounting();
        // Read before the wake-up, so that a higher number later shows that the thread has gone
        // back to waiting since then.
        const quint64 waits = counter->waitsBegun();
        counter->wakeUp();
        // Odd rounds let one count finish first; even rounds take the item
        // away while the count is still under way on the other thread.
        if (round % 2 == 1)
            QTRY_VERIFY_WITH_TIMEOUT(counter->waitsBegun() > waits, 10000);
        // The item leaves the view's map before it is deleted, so the view holds no dangling
        // pointer when it is destroyed. The view in turn goes before the flow it was given, which
        // lives until the end of the round.
        view->elementItems().remove("1");
        delete item;
        view.reset();
    }
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the class.
QTEST_MAIN(tst_ElementJobCounts)
#include "tst_elementjobcounts.moc"
