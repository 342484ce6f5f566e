/*
 * Builds small folder trees on disk, runs a SubmitHierarchy over them and checks which items it
 * reports, under which location, and what it leaves behind. A test creates its files, attaches a
 * Recorder as observer and then scans, either by calling checkFolder() on its own thread or by
 * calling start() and waiting on completedScans(). An item is reported once a later look finds it
 * unchanged, so tests need a second scan or a bounded loop of scans before they compare. The
 * recorded paths are then turned back into places below the top folder, and some trees are also
 * counted through JobCounter, which has to give the same number. init() and cleanup() give each
 * row a new temporary folder and fake clock.
 */
#include "core/files/jobcounter.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/transfer/submithierarchy.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "watchtestsupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace DVCore;
using namespace WatchTest;
using TestSupport::rawEntries;
using TestSupport::writeFile;

namespace {

// A fixed time for the fake clock to start from, so that each row begins at the same moment
// whatever the real date is.
const QDateTime kStart(QDate(2024, 3, 4), QTime(10, 0));
const QString kName = QStringLiteral("Sub");

// A flow with one submit hierarchy element ("1") over `path`.
std::unique_ptr<Flow> hierarchyFlow(const QString &path, int levels, const QString &fields)
{
    // The path is escaped because it becomes element text, while the fields go in as they are and
    // so must be finished markup. The fields are put in last: percent signs in them are then not
    // taken for place markers.
    const QString xml =
        QStringLiteral("<Data Id=\"3\"><Header><Fields><Name>Hier</Name></Fields></Header>"
                       "<Object Id=\"1\" Class=\"object\"><Fields><Type>SubmitHierarchy</Type>"
                       "<Name>Sub</Name><Path>%1</Path><SubfolderLevels>%2</SubfolderLevels>%3"
                       "</Fields></Object></Data>")
            .arg(path.toHtmlEscaped())
            .arg(levels)
            .arg(fields);
    // The caller owns the flow. A text that does not open as a flow is meant to show at the
    // caller's QVERIFY(flow), before the pointer is used.
    return std::unique_ptr<Flow>(Flow::openFromString(xml));
}

QString patterns(const QString &pattern)
{
    // The description is itself XML, but it is stored as the text of a field. It is therefore
    // escaped as a whole after the pattern is in: its opening bracket becomes &lt; and the flow's
    // own parser sees text there, not a nested element.
    return QStringLiteral("<ValueDescription Type=\"patterns\"><Value>%1</Value></ValueDescription>")
        .arg(pattern)
        .toHtmlEscaped();
}

// Items end with "/" for folders.
bool make(const QString &root, const QStringList &items)
{
    // Stops at the first item that cannot be made. A list may name A/B/f2.pdf without an entry for
    // A/B, so this relies on writeFile to make the parent folders.
    for (const QString &item : items) {
        if (item.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(root + QLatin1Char('/') + item))
                return false;
        } else if (!writeFile(root + QLatin1Char('/') + item, "data")) {
            return false;
        }
    }
    return true;
}

// The added paths, relative to `top`, sorted.
QStringList added(const Recorder &recorder, const QString &top)
{
    // Sorting makes the result independent of the order in which folders are listed, so expected
    // lists must be in the same order: capitals come before small letters, A/B/J before
    // A/B/f2.pdf. Nothing is merged: an item reported twice stands here twice and fails the
    // comparison.
    QStringList paths;
    for (const Event &event : recorder.events()) {
        if (event.kind == EventItemAdded)
            paths.append(QDir(top).relativeFilePath(event.path));
    }
    paths.sort();
    return paths;
}


// Writes the file by the bytes of its path: a name that is not UTF-8 has
// no path of text.
bool writeRaw(const QByteArray &path, const QByteArray &content)
{
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    // A short write is remembered rather than returned at once, so that the file is closed either
    // way. The close is tested first below because buffered bytes may reach the disk only then,
    // and a full disk may show up only there.
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), file)
        == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

QStringList folders(const QString &root)
{
    // The paths from tree() are relative to the root, so the root is put back in front before the
    // file system is asked. The result stays relative and keeps the order tree() gave.
    QStringList found;
    for (const QString &path : TestSupport::tree(root)) {
        if (QFileInfo(root + QLatin1Char('/') + path).isDir())
            found.append(path);
    }
    return found;
}

} // namespace

// Qt Test runs the private slots as tests, except init() and cleanup(), which it calls around each
// test and each row of its data. A slot ending in _data fills the table for the slot of the same
// name, so the column names there must match the QFETCH names here.
class tst_SubmitHierarchy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void locationPath_data();
    void locationPath();
    void fullItemPath_data();
    void fullItemPath();
    void walk_data();
    void walk();
    void folderFilters_data();
    void folderFilters();
    void cleanupOfEmptyFolders_data();
    void cleanupOfEmptyFolders();
    void linkBackUpIsNotEntered();
    void vanishedSubfolderReportsItsItemsRemoved();
    void announcedFileGetsNoHeadStart();
    void registryAndScanOnTwoThreads();
    void arrivalsBelowTheTopAreHeard_data();
    void arrivalsBelowTheTopAreHeard();
    void nameNotUtf8IsRenamedAtEveryLevel();
    void skippedFolderKeepsNamesNotUtf8();
    void nameNotUtf8LeftInPlaceKeepsOriginal_data();
    void nameNotUtf8LeftInPlaceKeepsOriginal();
    void folderNotUtf8LeftInPlaceIsALevel_data();
    void folderNotUtf8LeftInPlaceIsALevel();
    void folderNotUtf8LevelChangedBetweenRuns();
    void leftTextTreesGoAtFirstListing();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    // The watched folder, one level below the temporary one. That leaves room for neighbours such
    // as HX or f.pdf that lie outside the hierarchy but are still removed with the rest.
    QString m_top;
};

void tst_SubmitHierarchy::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_top = m_tmp->path() + QStringLiteral("/H");
    QVERIFY(QDir().mkpath(m_top));
    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
    // The period is a static setting shared by the watch folders in the process, not part of one
    // hierarchy. It is set here and again in cleanup(), so a value set by one test does not reach
    // the next.
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
}

void tst_SubmitHierarchy::cleanup()
{
    // A failed QVERIFY leaves the test function at once, possibly before the test has unregistered
    // its hierarchy. The registry is reached through a static instance() and outlives the test, so
    // it is finalized here in any case.
    WatchFolderManager::finalize();
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    m_clock.reset();
    // Names that are not UTF-8 are more than QTemporaryDir can remove.
    if (m_tmp)
        TestSupport::removeRawTree(QFile::encodeName(m_tmp->path()));
    m_tmp.reset();
}

void tst_SubmitHierarchy::locationPath_data()
{
    QTest::addColumn<QString>("file"); // below the temporary folder
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("saveTop");
    QTest::addColumn<bool>("withName");
    QTest::addColumn<QString>("expected"); // "<null>" for a null text

    // Three folders lie between the top folder and the file, so a limit of 2 has to drop one of
    // them. Counted from the top this keeps A and B and gives /A/B; counted from the file it keeps
    // B and C and gives /B/C.
    const QString deep = QStringLiteral("H/A/B/C/f.pdf");
    QTest::newRow("two top levels") << deep << 2 << true << false << "/A/B";
    QTest::newRow("two top levels with the name") << deep << 2 << true << true << "/Sub/A/B";
    QTest::newRow("two levels nearest the file") << deep << 2 << false << false << "/B/C";
    QTest::newRow("two levels nearest the file with the name")
        << deep << 2 << false << true << "/Sub/B/C";
    QTest::newRow("more levels than there are") << deep << 5 << true << false << "/A/B/C";
    QTest::newRow("more levels nearest the file") << deep << 5 << false << false << "/A/B/C";
    // With no folder to show, the result ends in a slash: "/" alone, or "/Sub/" with the name. As
    // soon as a folder follows there is no slash at the end, as in /Sub/A/B.
    QTest::newRow("no levels") << deep << 0 << true << false << "/";
    QTest::newRow("no levels with the name") << deep << 0 << true << true << "/Sub/";
    QTest::newRow("file in the top folder with the name")
        << "H/f.pdf" << 2 << true << true << "/Sub/";
    QTest::newRow("file in the top folder") << "H/f.pdf" << 2 << true << false << "/";
    QTest::newRow("file outside") << "f.pdf" << 2 << true << true << "<null>";
    // The path of HX begins with the same characters as the path of H, so comparing plain prefixes
    // would take this file in. The match has to end at a folder boundary, and the result here is
    // null.
    QTest::newRow("folder whose name begins like the top folder")
        << "HX/A/f.pdf" << 2 << true << true << "<null>";
    QTest::newRow("dots in the path are resolved")
        << "H/A/../A/B/f.pdf" << 2 << true << false << "/A/B";
    // An original left in place is taken from a hidden stand-in beside it:
    // the job's location is the original's.
    QTest::newRow("stand-in of an original in a subfolder")
        << "H/A/B/C/.~#~utf8/f.pdf" << 2 << false << false << "/B/C";
    QTest::newRow("stand-in of an original in the top folder")
        << "H/.~#~utf8/f.pdf" << 2 << true << true << "/Sub/";
}

void tst_SubmitHierarchy::locationPath()
{
    QFETCH(QString, file);
    QFETCH(int, levels);
    QFETCH(bool, saveTop);
    QFETCH(bool, withName);
    QFETCH(QString, expected);
    // The top folder is given with a slash at its end here and without one in fullItemPath(); the
    // results must not differ for it. The 3 is how deep the hierarchy walks, while the levels
    // passed on the next line limit the folders shown in the location. The two are independent: a
    // limit of 5 still gives /A/B/C.
    SubmitHierarchy hierarchy(m_top + QLatin1Char('/'), kName, 3, QString(), QString(), 60);
    hierarchy.attachHierarchyInfo(true, withName, levels, saveTop);
    const QString result = hierarchy.getLocationPath(m_tmp->path() + QLatin1Char('/') + file);
    // A null and an empty QString compare as equal, so QCOMPARE could not tell "outside the
    // hierarchy" from an empty location. The marker text in the row stands for null, which is
    // tested by itself.
    if (expected == QLatin1String("<null>"))
        QVERIFY2(result.isNull(), qPrintable(result));
    else
        QCOMPARE(result, expected);
}

void tst_SubmitHierarchy::fullItemPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file below") << "H/A/f.pdf" << "/A/f.pdf";
    QTest::newRow("file in the top folder") << "H/f.pdf" << "/f.pdf";
    QTest::newRow("outside") << "other/f.pdf" << "<null>";
    QTest::newRow("name beginning like the top folder") << "HX/f.pdf" << "<null>";
    // The hidden folder drops out of the path: H/A/.~#~utf8/f.pdf gives /A/f.pdf, the place the
    // original has. Later tests use this to turn reported paths into places in the tree.
    QTest::newRow("stand-in of an original in a subfolder") << "H/A/.~#~utf8/f.pdf" << "/A/f.pdf";
    QTest::newRow("stand-in of an original in the top folder") << "H/.~#~utf8/f.pdf" << "/f.pdf";
}

void tst_SubmitHierarchy::fullItemPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // attachHierarchyInfo() is not called here: the full path is the whole way below the top
    // folder and needs neither the name nor a limit on levels.
    SubmitHierarchy hierarchy(m_top, kName, 3, QString(), QString(), 60);
    const QString result = hierarchy.getFullItemPath(m_tmp->path() + QLatin1Char('/') + path);
    if (expected == QLatin1String("<null>"))
        QVERIFY2(result.isNull(), qPrintable(result));
    else
        QCOMPARE(result, expected);
}

void tst_SubmitHierarchy::walk_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("expected");
    // With 2 levels, A (level 1) and A/B (level 2) are entered and their files are items. J and K
    // lie one level deeper and are reported whole, K even though it is empty, and x.pdf inside J
    // is not reported by itself. With 0 levels nothing is entered, so A stands for everything in
    // it.
    const QStringList tree{"f0.pdf", "A/f1.pdf", "A/B/f2.pdf", "A/B/J/x.pdf", "A/B/K/"};
    QTest::newRow("levels 2: files one by one, deeper folders are jobs")
        << 2 << tree << QStringList{"A/B/J", "A/B/K", "A/B/f2.pdf", "A/f1.pdf", "f0.pdf"};
    QTest::newRow("levels 0: every folder in the top folder is a job")
        << 0 << tree << QStringList{"A", "f0.pdf"};
    QTest::newRow("levels 1") << 1 << tree << QStringList{"A/B", "A/f1.pdf", "f0.pdf"};
    // A itself is missing from the expected list because it is entered at this depth, and of its
    // contents v.pdf alone has a name without a leading dot. A hidden folder is neither an item
    // nor entered, so y.pdf and x.pdf stay unseen.
    QTest::newRow("hidden names at every level are no items")
        << 2
        << QStringList{".DS_Store", "._f.pdf", ".~#~w.pdf", "A/.hidden", "A/.~#~part.pdf",
                       "A/.dir/x.pdf", "A/v.pdf", ".H2/y.pdf"}
        << QStringList{"A/v.pdf"};
}

void tst_SubmitHierarchy::walk()
{
    QFETCH(int, levels);
    QFETCH(QStringList, items);
    QFETCH(QStringList, expected);
    QVERIFY(make(m_top, items));
    SubmitHierarchy hierarchy(m_top, kName, levels, QString(), QString(), 60);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    hierarchy.checkFolder(); // sizes recorded
    QCOMPARE(recorder.size(), 0);
    // The second look finds the sizes unchanged and reports. The third one below must add nothing;
    // comparing the total number of events there also catches a removal or a second report of a
    // known item.
    hierarchy.checkFolder();
    QCOMPARE(added(recorder, m_top), expected);
    hierarchy.checkFolder();
    QCOMPARE(recorder.size(), expected.size());

    // What the designer counts is what the watcher reports.
    std::unique_ptr<Flow> flow = hierarchyFlow(m_top, levels, QString());
    QVERIFY(flow);
    const FlowObject element = flow->getFlowObject(QStringLiteral("1"));
    QCOMPARE(JobCounter::countJobsOptimized(&element, -1), int(expected.size()));
}

void tst_SubmitHierarchy::folderFilters_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("processRange");
    QTest::addColumn<QString>("skipRange");
    QTest::addColumn<QStringList>("expected");

    // Everything the tree made in folderFilters() can yield at a depth of 3. The filters in the
    // rows take items away from this list.
    const QStringList all{"A/a.pdf", "A/Skip/s.pdf", "Keep/k.pdf", "Skip/x.pdf", "top.pdf"};
    const QString skip = "<ProcessOnlyTheseFolders>All Folders</ProcessOnlyTheseFolders>"
                         "<SkipTheseFolders>"
                         + patterns("Skip") + "</SkipTheseFolders>";
    // The range "1" applies the skip filter to folders directly below the top. Skip goes with its
    // x.pdf, while A/Skip has the same name at level 2 and stays. The next row leaves the range
    // empty, which means every level, and A/Skip goes too.
    QTest::newRow("skip at level 1: nothing inside is reported")
        << skip << "" << "1" << QStringList{"A/a.pdf", "A/Skip/s.pdf", "Keep/k.pdf", "top.pdf"};
    QTest::newRow("skip at every level") << skip << "" << ""
                                         << QStringList{"A/a.pdf", "Keep/k.pdf", "top.pdf"};
    QTest::newRow("skip filter accepting no folders") << "<SkipTheseFolders>No Folders"
                                                         "</SkipTheseFolders>"
                                                      << "" << "1" << all;
    const QString keep = "<ProcessOnlyTheseFolders>" + patterns("Keep")
                         + "</ProcessOnlyTheseFolders><SkipTheseFolders>"
                         + patterns("Skip") + "</SkipTheseFolders>";
    // Keep is the one folder that passes at level 1. A is not entered, so a.pdf and A/Skip are not
    // reached at all. top.pdf lies in no subfolder and is not touched by folder filters.
    QTest::newRow("process only Keep at level 1")
        << keep << "1" << "2" << QStringList{"Keep/k.pdf", "top.pdf"};
    const QString onlyA = "<ProcessOnlyTheseFolders>" + patterns("A")
                          + "</ProcessOnlyTheseFolders><SkipTheseFolders>"
                          + patterns("Skip") + "</SkipTheseFolders>";
    // A passes the process-only filter at level 1, then A/Skip is stopped by the skip filter at
    // level 2. What remains of A is a.pdf.
    QTest::newRow("process-only and skip both apply")
        << onlyA << "1" << "2" << QStringList{"A/a.pdf", "top.pdf"};
}

void tst_SubmitHierarchy::folderFilters()
{
    QFETCH(QString, fields);
    QFETCH(QString, processRange);
    QFETCH(QString, skipRange);
    QFETCH(QStringList, expected);
    // The rows list their items in reading order, A/a.pdf before A/Skip/s.pdf, but added() sorts
    // capitals first and puts A/Skip/s.pdf in front.
    expected.sort();
    QVERIFY(make(m_top, {"top.pdf", "A/a.pdf", "A/Skip/s.pdf", "Skip/x.pdf", "Keep/k.pdf"}));
    // The ranges are given twice on purpose: the hierarchy gets them through its constructor,
    // JobCounter reads them from the fields of the flow. Both must be the same for the counts at
    // the end to mean anything.
    const QString rangeFields = QStringLiteral("<ProcessSubfolderRange>%1</ProcessSubfolderRange>"
                                               "<SkipSubfolderRange>%2</SkipSubfolderRange>")
                                    .arg(processRange, skipRange);
    std::unique_ptr<Flow> flow = hierarchyFlow(m_top, 3, fields + rangeFields);
    QVERIFY(flow);
    SubmitHierarchy hierarchy(m_top, kName, 3, processRange, skipRange, 60);
    // The hierarchy gets a plain pointer to the flow. The flow is declared first and so destroyed
    // last, which keeps the pointer valid for as long as the hierarchy exists. This has to come
    // before start(), where the filters are made.
    hierarchy.setFlow(flow.get(), QStringLiteral("1"));
    Recorder recorder;
    hierarchy.addObserver(recorder);
    hierarchy.start(); // makes the filters; the thread scans once at once
    QVERIFY(QTest::qWaitFor([&] { return hierarchy.completedScans() >= 1; }, 10000));
    // The first scan has recorded the sizes; the interval is 60, so the second look is asked for
    // rather than waited for. Two completed scans are enough for a settled item to be reported.
    hierarchy.forceUpdate();
    QVERIFY(QTest::qWaitFor([&] { return hierarchy.completedScans() >= 2; }, 10000));
    hierarchy.stop();
    QCOMPARE(added(recorder, m_top), expected);

    const FlowObject element = flow->getFlowObject(QStringLiteral("1"));
    QCOMPARE(JobCounter::countJobsOptimized(&element, -1), int(expected.size()));
    // The plain and the optimized count have to agree with each other as well as with what was
    // reported under the same filters.
    QCOMPARE(JobCounter::countJobs(&element, -1), int(expected.size()));
}

void tst_SubmitHierarchy::cleanupOfEmptyFolders_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("startingLevel");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("remaining"); // folders below the top one
    QTest::addColumn<QStringList>("removed");   // in the order of the messages

    QTest::newRow("empty folder at level 1 goes")
        << 2 << 0 << QStringList{"E/", "F/f.pdf"} << QStringList{"F"} << QStringList{"E"};
    QTest::newRow("a hidden file does not keep it")
        << 2 << 0 << QStringList{"E/.DS_Store", "E/.dir/x"} << QStringList{}
        << QStringList{"E"};
    // Folders at the starting level or above it are kept, deeper ones may go. With a starting
    // level of 1, E and F stay although both end up empty, and F/G at level 2 is removed.
    QTest::newRow("starting level 1 keeps level 1")
        << 2 << 1 << QStringList{"E/", "F/G/"} << QStringList{"E", "F"} << QStringList{"F/G"};
    // Removing L leaves M empty, and removing M leaves N empty. This works in a single scan only
    // if a folder is judged after its subfolders, hence the order of the messages.
    QTest::newRow("a chain goes in one scan, deepest first")
        << 3 << 0 << QStringList{"N/M/L/"} << QStringList{}
        << QStringList{"N/M/L", "N/M", "N"};
    // Both this name and .DS_Store are hidden, but they count differently: the prefix .~#~ marks a
    // file still being written, so the folder is in use and must not go.
    QTest::newRow("a file being written keeps it")
        << 2 << 0 << QStringList{"E/.~#~part.pdf"} << QStringList{"E"} << QStringList{};
    QTest::newRow("empty job folders are items, not removed")
        << 0 << 0 << QStringList{"E/"} << QStringList{"E"} << QStringList{};
    // Even a starting level of -1 must not let the hierarchy remove the folder it watches.
    QTest::newRow("the top folder stays") << 2 << -1 << QStringList{} << QStringList{}
                                          << QStringList{};
}

void tst_SubmitHierarchy::cleanupOfEmptyFolders()
{
    QFETCH(int, levels);
    QFETCH(int, startingLevel);
    QFETCH(QStringList, items);
    QFETCH(QStringList, remaining);
    QFETCH(QStringList, removed);
    QVERIFY(make(m_top, items));
    TestSupport::LogCapture capture;
    SubmitHierarchy hierarchy(m_top, kName, levels, QString(), QString(), 60);
    hierarchy.allowCleanUp(true, startingLevel);
    hierarchy.checkFolder();
    QVERIFY(QFileInfo(m_top).isDir());
    QStringList left;
    // Paths with a dot in them are passed over, so a hidden folder is not counted as one left
    // behind. A row's visible folders therefore must not have dots in their names.
    for (const QString &path : folders(m_top)) {
        if (!path.contains(QLatin1Char('.')))
            left.append(path);
    }
    QCOMPARE(left, remaining);
    QStringList expectedMessages;
    for (const QString &path : removed)
        expectedMessages.append(QStringLiteral("Folder was removed: ") + m_top + QLatin1Char('/')
                                + path);
    // Waits for the last message before the list is read, since the others come before it. The
    // test for an empty list guards last(), which must not be called on one.
    if (!expectedMessages.isEmpty())
        QVERIFY(capture.waitFor(expectedMessages.last()));
    QStringList messages;
    // Collects the removal messages in the order they were logged, so the comparison below checks
    // the order of removal as well as the names, and a message too many fails it.
    for (const QString &operation : capture.operations(SevDebug)) {
        if (operation.startsWith(QLatin1String("Folder was removed: ")))
            messages.append(operation);
    }
    QCOMPARE(messages, expectedMessages);
    // Without clean-up nothing is removed.
    if (!removed.isEmpty()) {
        // The first hierarchy has removed these folders, so they are made again. The second one
        // differs in a single point, the missing allowCleanUp() call, and must leave them where
        // they are.
        QVERIFY(make(m_top, items));
        SubmitHierarchy keeping(m_top, kName, levels, QString(), QString(), 60);
        keeping.checkFolder();
        for (const QString &path : removed)
            QVERIFY(QFileInfo(m_top + QLatin1Char('/') + path).isDir());
    }
}

void tst_SubmitHierarchy::linkBackUpIsNotEntered()
{
    QVERIFY(make(m_top, {"f0.pdf", "A/f1.pdf"}));
    // One link leads back to the top folder, the other to the folder it lies in. With 6 levels,
    // following them would report the same files again under paths such as A/loop/A/f1.pdf. The
    // expected list also shows that the links themselves are not items.
    QVERIFY(QFile::link(m_top, m_top + QStringLiteral("/A/loop")));
    QVERIFY(QFile::link(m_top + QStringLiteral("/A"), m_top + QStringLiteral("/A/self")));
    SubmitHierarchy hierarchy(m_top, kName, 6, QString(), QString(), 60);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    // The walk runs under a time limit, so going round in circles shows as a failure of this test
    // and does not hold up the whole run.
    QVERIFY(runBounded([&] {
        hierarchy.checkFolder();
        hierarchy.checkFolder();
    }, 20000));
    QCOMPARE(added(recorder, m_top), (QStringList{"A/f1.pdf", "f0.pdf"}));
}

void tst_SubmitHierarchy::vanishedSubfolderReportsItsItemsRemoved()
{
    QVERIFY(make(m_top, {"f0.pdf", "A/f1.pdf"}));
    SubmitHierarchy hierarchy(m_top, kName, 2, QString(), QString(), 60);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    hierarchy.checkFolder();
    hierarchy.checkFolder();
    QCOMPARE(added(recorder, m_top), (QStringList{"A/f1.pdf", "f0.pdf"}));
    // A folder that is no longer there lists nothing.
    QVERIFY(QDir(m_top + QStringLiteral("/A")).removeRecursively());
    // One scan is enough to report the removal, and f0.pdf, which is still there, must not be
    // reported with it. That is why the total is compared as well as the count for the one path.
    hierarchy.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved, m_top + QStringLiteral("/A/f1.pdf")), 1);
    QCOMPARE(recorder.count(EventItemRemoved), 1);
    // A top folder that is gone removes nothing.
    QVERIFY(QDir(m_top).removeRecursively());
    // f0.pdf is gone now too, yet the total stays at 1: a top folder that cannot be found is not
    // read as a folder whose items were all removed.
    hierarchy.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved), 1);
}

void tst_SubmitHierarchy::announcedFileGetsNoHeadStart()
{
    const QString file = m_top + QStringLiteral("/top.pdf");
    QVERIFY(writeFile(file, "data"));
    SubmitHierarchy hierarchy(m_top, kName, 2, QString(), QString(), 60);
    QCOMPARE(hierarchy.getType(), int(RunnableSubmitHierarchy));
    WatchFolderManager::instance()->registerWatchFolder(&hierarchy);
    QCOMPARE(WatchFolderManager::instance()->getWatchFolderForFile(file), &hierarchy);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    // A local folder would report an announced file at once; a hierarchy
    // takes it in and lets it become ready by the rule.
    WatchFolderManager::instance()->forceUpdateForFile(file);
    QCOMPARE(recorder.size(), 0);
    QVERIFY(!hierarchy.setKnownFile(file));
    // One scan suffices here where walk() needs two, because the file was already taken in before
    // it. The scan after this one must not report it again.
    hierarchy.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    hierarchy.checkFolder();
    QCOMPARE(recorder.size(), 1);
    // The registry was given the address of a local object, so the hierarchy is taken out before
    // it goes out of scope.
    WatchFolderManager::instance()->uregisterWatchFolder(&hierarchy);
}

// Files arrive and are announced through the registry on one thread while
// the hierarchy scans on its own: each is reported once, where it is.
void tst_SubmitHierarchy::registryAndScanOnTwoThreads()
{
    SubmitHierarchy hierarchy(m_top, kName, 2, QString(), QString(), 60);
    hierarchy.attachHierarchyInfo(true, true, 2, true);
    WatchFolderManager::instance()->registerWatchFolder(&hierarchy);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    hierarchy.start();

    constexpr int kFiles = 40;
    // Filled on the writer thread without a lock. The test thread reads it after join(), so the
    // two do not touch it at the same time.
    QStringList written;
    // QVERIFY and QCOMPARE work by returning from the test function, which a lambda on another
    // thread cannot do. Wrong results are counted here instead and checked after the join.
    std::atomic<int> wrongLocations{0};
    std::thread writer([&] {
        for (int i = 0; i < kFiles; ++i) {
            // Odd files go two levels down, even ones into the top folder: i = 7 gives C1/O/f7.pdf
            // with the location /Sub/C1/O, and i = 4 gives t1_4.pdf with /Sub/. The folders
            // repeat, so files also arrive in folders that were scanned before.
            const QString relative = (i % 2 ? QStringLiteral("C%1/O/f%2.pdf")
                                            : QStringLiteral("t%1_%2.pdf"))
                                         .arg(i % 3)
                                         .arg(i);
            const QString path = m_top + QLatin1Char('/') + relative;
            TestSupport::writeFileOrFail(path, "job data");
            WatchFolderManager::instance()->forceUpdateForFile(path);
            WatchFolderManager::instance()->forceQuickUpdate(m_top);
            const QString expected = i % 2 ? QStringLiteral("/Sub/C%1/O").arg(i % 3)
                                           : QStringLiteral("/Sub/");
            // Asks for the location from the writer thread while the hierarchy's own thread is
            // scanning, so the lookup has to give the right answer during a scan.
            if (hierarchy.getLocationPath(path) != expected)
                wrongLocations.fetch_add(1);
            written.append(path);
        }
    });
    // The result is kept and checked after the join. Returning from here with the writer still
    // joinable would end the whole program, since destroying a joinable std::thread calls
    // std::terminate.
    const bool allSeen = QTest::qWaitFor(
        [&] {
            hierarchy.forceUpdate();
            return recorder.count(EventItemAdded) >= kFiles;
        },
        30000);
    writer.join();
    QVERIFY2(allSeen, qPrintable(QString::number(recorder.count(EventItemAdded))));
    // Once all files have been seen, a further scan is made to complete before stopping. A file
    // reported a second time by a later look would then show in the exact counts below.
    const quint64 scans = hierarchy.completedScans();
    hierarchy.forceUpdate();
    QVERIFY(QTest::qWaitFor([&] { return hierarchy.completedScans() > scans; }, 10000));
    hierarchy.stop();
    WatchFolderManager::instance()->uregisterWatchFolder(&hierarchy);

    QCOMPARE(wrongLocations.load(), 0);
    for (const QString &path : std::as_const(written))
        QCOMPARE(recorder.count(EventItemAdded, path), 1);
    QCOMPARE(recorder.count(EventItemAdded), kFiles);
    QCOMPARE(recorder.count(EventItemRemoved), 0);
    QCOMPARE(recorder.count(EventStopped), 1);
}

void tst_SubmitHierarchy::arrivalsBelowTheTopAreHeard_data()
{
    QTest::addColumn<QString>("folder"); // below the top folder
    QTest::addColumn<bool>("madeBefore"); // before the hierarchy starts
    QTest::addColumn<int>("pauseMs");     // from making the folder to writing the file

    QTest::newRow("subfolder there at the start") << "A" << true << 0;
    QTest::newRow("second level there at the start") << "A/B" << true << 0;
    QTest::newRow("subfolder made while it runs, file at once") << "N" << false << 0;
    // The pause gives the hierarchy time to take notice of the new folder before the file comes.
    // The row before it writes the file at once, so the file may be there before the folder is
    // followed. Both orders must lead to one report.
    QTest::newRow("subfolder made while it runs, file after it was seen") << "N" << false << 1500;
    QTest::newRow("second level made while it runs") << "N/M" << false << 0;
}

// A started hierarchy whose interval is an hour reports a file that arrives
// in any folder it enters soon after it arrives, as a watched folder does
// for its own: those folders' arrivals are followed, the new ones' too.
void tst_SubmitHierarchy::arrivalsBelowTheTopAreHeard()
{
    QFETCH(QString, folder);
    QFETCH(bool, madeBefore);
    QFETCH(int, pauseMs);

    const QString place = m_top + QLatin1Char('/') + folder;
    if (madeBefore)
        QVERIFY(QDir().mkpath(place));
    // The interval of 3600 seconds is far longer than the 20 seconds waited below, so the regular
    // scan cannot be what finds the file.
    SubmitHierarchy hierarchy(m_top, kName, 2, QString(), QString(), 3600);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    hierarchy.start();
    // The first scan has to be over before a new folder is made; otherwise that scan could find
    // the folder as one that was there at the start.
    QVERIFY(QTest::qWaitFor([&] { return hierarchy.completedScans() >= 1; }, 10000));
    if (!madeBefore)
        QVERIFY(QDir().mkpath(place));
    QTest::qWait(pauseMs);
    const QString file = place + QStringLiteral("/job.pdf");
    QVERIFY(writeFile(file, "job data"));
    // The result is kept so that stop() runs before anything can fail and leave the function. The
    // message of the check then lists what was reported instead.
    const bool reported =
        QTest::qWaitFor([&] { return recorder.count(EventItemAdded, file) == 1; }, 20000);
    hierarchy.stop();
    QVERIFY2(reported, qPrintable(added(recorder, m_top).join(QLatin1Char(' '))));
    QCOMPARE(recorder.count(EventItemAdded), 1);
}

// An item whose name is not valid UTF-8, in the top folder or a subfolder,
// is renamed to a valid UTF-8 name made from its own (the other bytes read
// as Latin-1) and reported under it, its bytes intact.
void tst_SubmitHierarchy::nameNotUtf8IsRenamedAtEveryLevel()
{
    QVERIFY(make(m_top, {"A/"}));
    const QByteArray top = QFile::encodeName(m_top);
    // The files are opened by their bytes, as a QString cannot carry these names unchanged. E9 and
    // F6 are the Latin-1 letters é and ö and form no valid UTF-8 here. A hex escape runs on
    // through further hex digits, so the character after it must not be one; the dot and the r end
    // it.
    for (const QByteArray &item : {top + "/caf\xe9.pdf", top + "/A/J\xf6rg.pdf"}) {
        FILE *file = std::fopen(item.constData(), "w");
        QVERIFY(file);
        std::fputs("Latin-1", file);
        std::fclose(file);
    }
    TestSupport::LogCapture capture;
    SubmitHierarchy hierarchy(m_top, kName, 2, QString(), QString(), 60);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    // Renamed once settled (a look, and another that finds it unchanged),
    // then reported as any item is.
    const QStringList expected{QString::fromUtf8("A/J\xc3\xb6rg.pdf"), QString::fromUtf8("caf\xc3\xa9.pdf")};
    // The loop stops as soon as both items are reported, and six scans are the limit, so a name
    // that is not renamed or reported fails at the comparison.
    for (int scan = 0; scan < 6 && added(recorder, m_top) != expected; ++scan)
        hierarchy.checkFolder();
    QCOMPARE(added(recorder, m_top), expected);
    for (const QString &item : expected)
        QCOMPARE(TestSupport::readFile(m_top + QLatin1Char('/') + item), QByteArray("Latin-1"));
    // Comparing the whole tree shows that the files were renamed and not copied: the old names are
    // gone and nothing else was left beside the new ones.
    QCOMPARE(TestSupport::tree(m_top), (QStringList{"A", expected.at(0), expected.at(1)}));
    const QStringList warned = capture.operations(SevWarning);
    // The two folders may be handled in either order, so the warnings are compared as a set. A set
    // hides repeats, which is why their number is checked as well. The %1 is part of the text
    // compared; no name is put in for it.
    QCOMPARE(QSet<QString>(warned.cbegin(), warned.cend()),
             (QSet<QString>{QStringLiteral("File name is not valid UTF-8; renamed from '%1' to 'J\u00f6rg.pdf'"),
                            QStringLiteral("File name is not valid UTF-8; renamed from '%1' to 'caf\u00e9.pdf'")}));
    QCOMPARE(warned.size(), 2);
}

// A folder the rules skip is none of the hierarchy's business: a name in it
// that is not UTF-8 stays as it is, while one in a folder that is entered
// is renamed.
void tst_SubmitHierarchy::skippedFolderKeepsNamesNotUtf8()
{
    QVERIFY(make(m_top, {"Skip/", "A/"}));
    const QByteArray top = QFile::encodeName(m_top);
    for (const QByteArray &item : {top + "/Skip/caf\xe9.pdf", top + "/A/caf\xe9.pdf"}) {
        FILE *file = std::fopen(item.constData(), "w");
        QVERIFY(file);
        std::fputs("Latin-1", file);
        std::fclose(file);
    }
    const QString fields = "<ProcessOnlyTheseFolders>All Folders</ProcessOnlyTheseFolders>"
                           "<SkipTheseFolders>" + patterns("Skip") + "</SkipTheseFolders>"
                           "<ProcessSubfolderRange></ProcessSubfolderRange>"
                           "<SkipSubfolderRange></SkipSubfolderRange>";
    std::unique_ptr<Flow> flow = hierarchyFlow(m_top, 2, fields);
    QVERIFY(flow);
    SubmitHierarchy hierarchy(m_top, kName, 2, QString(), QString(), 60);
    hierarchy.setFlow(flow.get(), QStringLiteral("1"));
    Recorder recorder;
    hierarchy.addObserver(recorder);
    hierarchy.start(); // makes the filters; the thread scans once at once
    const QStringList expected{QString::fromUtf8("A/caf\xc3\xa9.pdf")};
    // In round n the loop waits for n completed scans and then asks for the next one, so the list
    // is looked at again after at least one further scan.
    for (int scan = 1; scan <= 6 && added(recorder, m_top) != expected; ++scan) {
        QVERIFY(QTest::qWaitFor([&] { return hierarchy.completedScans() >= scan; }, 10000));
        hierarchy.forceUpdate();
    }
    hierarchy.stop();
    QCOMPARE(added(recorder, m_top), expected);
    QVERIFY(QFile::exists(QFile::decodeName(top + "/A/caf\xc3\xa9.pdf")));
    // Opened by the old bytes: this fails if the file in the skipped folder was renamed. The
    // events alone would not show that, since a skipped folder reports nothing in either case.
    FILE *kept = std::fopen((top + "/Skip/caf\xe9.pdf").constData(), "r");
    QVERIFY(kept);
    std::fclose(kept);
}

void tst_SubmitHierarchy::nameNotUtf8LeftInPlaceKeepsOriginal_data()
{
    QTest::addColumn<QByteArray>("folder"); // where the original is, below the top
    QTest::addColumn<bool>("isFolder");     // a job folder at the deepest level
    QTest::addColumn<QString>("location");
    QTest::newRow("file in the top folder") << QByteArray() << false << "/";
    QTest::newRow("file in a subfolder") << QByteArray("A/B") << false << "/A/B";
    QTest::newRow("job folder in a subfolder") << QByteArray("A") << true << "/A";
}

// A hierarchy that leaves its originals in place never renames one, at any
// level: an original whose name is not UTF-8 keeps its name and bytes, and
// its job is offered from a hidden stand-in under the UTF-8 name beside it,
// with the original's location; once, in this run and the next; the
// stand-in goes with the original.
void tst_SubmitHierarchy::nameNotUtf8LeftInPlaceKeepsOriginal()
{
    QFETCH(QByteArray, folder);
    QFETCH(bool, isFolder);
    QFETCH(QString, location);
    const QByteArray top = QFile::encodeName(m_top);
    const QByteArray where = folder.isEmpty() ? top : top + '/' + folder;
    QVERIFY(QDir().mkpath(QFile::decodeName(where)));
    const QByteArray raw("caf\xe9 job");
    const QByteArray original = where + '/' + raw;
    // In the folder case the bad name belongs to the job folder and the page inside has a plain
    // one, so the content has to be looked up one level further down.
    const QByteArray file = isFolder ? original + "/page.pdf" : original;
    if (isFolder)
        QCOMPARE(::mkdir(original.constData(), 0700), 0);
    FILE *written = std::fopen(file.constData(), "w");
    QVERIFY(written);
    std::fputs("Latin-1", written);
    std::fclose(written);
    const QString utf8Name = QString::fromUtf8("caf\xc3\xa9 job");
    const QString relative = folder.isEmpty() ? utf8Name : QFile::decodeName(folder) + QLatin1Char('/') + utf8Name;
    // Files at every level, job folders at the deepest.
    const int levels = isFolder ? 1 : 2;

    TestSupport::LogCapture capture;
    // Handed to the hierarchy by setLeaveOriginals(). The test keeps the plain pointer to add
    // records while the hierarchy exists and does not delete it.
    auto *list = new FakeLeaveList;
    SubmitHierarchy hierarchy(m_top, kName, levels, QString(), QString(), 60);
    hierarchy.setLeaveOriginals(true, list);
    hierarchy.attachHierarchyInfo(true, false, 2, true);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    for (int scan = 0; scan < 8 && recorder.count(EventItemAdded) == 0; ++scan) {
        m_clock->advanceSecs(1);
        hierarchy.checkFolder();
    }
    QCOMPARE(recorder.count(EventItemAdded), 1);
    // The original is the single entry expected although a hidden folder now lies beside it, so
    // rawEntries() has to leave hidden names out.
    QCOMPARE(rawEntries(where), QList<QByteArray>{raw});
    QCOMPARE(TestSupport::readRaw(file), QByteArray("Latin-1"));
    const QString standIn = recorder.events().at(0).path;
    QCOMPARE(QFileInfo(standIn).fileName(), utf8Name);
    QVERIFY2(QFileInfo(standIn).absolutePath().startsWith(QFile::decodeName(where) + QStringLiteral("/.")),
             qPrintable(standIn));
    QCOMPARE(TestSupport::readFile(isFolder ? standIn + QStringLiteral("/page.pdf") : standIn),
             QByteArray("Latin-1"));
    QCOMPARE(hierarchy.getLocationPath(standIn), location);
    QCOMPARE(hierarchy.getFullItemPath(standIn), QLatin1Char('/') + relative);
    const QStringList warned = capture.operations(SevWarning);
    // Both arguments go in with one call, so the %1 put in for the first marker is not replaced
    // again. The expected text keeps a literal %1 and has the UTF-8 name in place of %2.
    QCOMPARE(warned, QStringList{QStringLiteral("File name is not valid UTF-8; the original keeps its name "
                                                "'%1', the job's copy is named '%2'")
                                     .arg(QStringLiteral("%1"), utf8Name)});

    // Taken (the observer records it): passed over from then on, in this
    // run and the next, while the original stays as it is.
    const QFileInfo taken(standIn);
    // For a folder the size is that of its contents; QFileInfo::size() would give the size of the
    // directory entry. The record must hold the path, the UTC time and the size the hierarchy
    // itself will find, or the item would count as a changed one.
    const qint64 size = isFolder ? WatchFolderItem::calculateDirSize(standIn) : taken.size();
    list->add(standIn, taken.lastModified().toUTC(), size);
    for (int scan = 0; scan < 3; ++scan) {
        m_clock->advanceSecs(1);
        hierarchy.checkFolder();
    }
    QCOMPARE(recorder.count(EventItemAdded), 1);
    {
        // A second hierarchy with a list of its own plays the next run and knows just the one
        // record. Four scans are more than an item needs to be reported, so a count of 0 means it
        // was passed over and not merely still waiting.
        auto *again = new FakeLeaveList;
        again->add(standIn, taken.lastModified().toUTC(), size);
        SubmitHierarchy next(m_top, kName, levels, QString(), QString(), 60);
        next.setLeaveOriginals(true, again);
        Recorder seen;
        next.addObserver(seen);
        for (int scan = 0; scan < 4; ++scan) {
            m_clock->advanceSecs(1);
            next.checkFolder();
        }
        QCOMPARE(seen.count(EventItemAdded), 0);
    }
    QCOMPARE(rawEntries(where), QList<QByteArray>{raw});
    QCOMPARE(TestSupport::readRaw(file), QByteArray("Latin-1"));

    // The original gone, its stand-in goes too, and the hidden folder.
    if (isFolder)
        QCOMPARE(::unlink(file.constData()), 0);
    // Removed by its bytes. For the job folder the page had to go first, as remove() takes a
    // directory only when it is empty.
    QCOMPARE(::remove(original.constData()), 0);
    m_clock->advanceSecs(1);
    hierarchy.checkFolder();
    QVERIFY(!TestSupport::exists(standIn));
    QVERIFY(!TestSupport::exists(QFileInfo(standIn).absolutePath()));
}

void tst_SubmitHierarchy::folderNotUtf8LeftInPlaceIsALevel_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QStringList>("expected"); // the jobs' places below the top
    // The folder cust lies at level 1 and ord at level 2. With 0 levels cust is the job, with 1
    // level its file and the folder ord are, and with 2 levels ord is entered too and its file
    // becomes a job.
    QTest::newRow("levels 0: the folder is one job")
        << 0 << QStringList{QString::fromUtf8("/cust\xc3\xa9")};
    QTest::newRow("levels 1: its files and its folders are jobs")
        << 1
        << QStringList{QString::fromUtf8("/cust\xc3\xa9/ord\xc3\xa8"),
                       QString::fromUtf8("/cust\xc3\xa9/top\xc3\xa9.pdf")};
    QTest::newRow("levels 2: every file is a job")
        << 2
        << QStringList{QString::fromUtf8("/cust\xc3\xa9/ord\xc3\xa8/file\xc3\xa0.pdf"),
                       QString::fromUtf8("/cust\xc3\xa9/top\xc3\xa9.pdf")};
}

// A folder whose name is not UTF-8, in a hierarchy that leaves its
// originals in place, is a level as its UTF-8 twin would be: where the
// hierarchy enters the level, the items below it are the jobs, each under
// its own UTF-8 name and with its place in the tree; once, in this run and
// the next; a file that comes later is one job more. The originals keep
// their names and bytes.
void tst_SubmitHierarchy::folderNotUtf8LeftInPlaceIsALevel()
{
    QFETCH(int, levels);
    QFETCH(QStringList, expected);
    const QByteArray top = QFile::encodeName(m_top);
    const QByteArray customer = top + "/cust\xe9";
    QCOMPARE(::mkdir(customer.constData(), 0700), 0);
    QCOMPARE(::mkdir((customer + "/ord\xe8").constData(), 0700), 0);
    const QList<QByteArray> files{customer + "/ord\xe8/file\xe0.pdf", customer + "/top\xe9.pdf"};
    // The content is made from the last eight bytes of the path, so the two files differ, and the
    // same expression gives the expected content again at the end.
    for (const QByteArray &file : files)
        QVERIFY(writeRaw(file, "Latin-1 " + file.right(8)));
    // The tree as it is before the first scan, kept for the comparison at the end of the test.
    const QList<QByteArray> tree = TestSupport::rawTree(top);

    TestSupport::LogCapture capture;
    auto *list = new FakeLeaveList;
    SubmitHierarchy hierarchy(m_top, kName, levels, QString(), QString(), 60);
    hierarchy.setLeaveOriginals(true, list);
    hierarchy.attachHierarchyInfo(true, false, 3, true);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    // Turns the reported paths into places through the first hierarchy, also for events of the
    // second one. That works because both watch the same top folder.
    const auto places = [&](const Recorder &seen) {
        QStringList found;
        for (const Event &event : seen.events()) {
            if (event.kind == EventItemAdded)
                found.append(hierarchy.getFullItemPath(event.path));
        }
        found.sort();
        return found;
    };
    for (int scan = 0; scan < 8 && recorder.count(EventItemAdded) < expected.size(); ++scan) {
        m_clock->advanceSecs(1);
        hierarchy.checkFolder();
    }
    QCOMPARE(places(recorder), expected);
    // The warning says where the jobs of the level are taken in, and the
    // folder of a job says what its copy is named.
    const QString folderText = levels > 0
        ? QStringLiteral("Folder name is not valid UTF-8; the original keeps its name '%1', its jobs are "
                         "taken in below the name '%2'")
        : QStringLiteral("File name is not valid UTF-8; the original keeps its name '%1', the job's copy "
                         "is named '%2'");
    QVERIFY2(capture.operations(SevWarning).contains(folderText.arg(QStringLiteral("%1"),
                                                                    QString::fromUtf8("cust\xc3\xa9"))),
             qPrintable(capture.operations(SevWarning).join(QLatin1Char('\n'))));
    for (const Event &event : recorder.events()) {
        const QString place = hierarchy.getFullItemPath(event.path);
        // The copy carries the proper UTF-8 name, and its location is the folder part of its
        // place. The limit of 3 levels set above is more than this tree has folders, so nothing is
        // cut off the location.
        QCOMPARE(QFileInfo(event.path).fileName(), QFileInfo(place).fileName());
        QCOMPARE(hierarchy.getLocationPath(event.path), QFileInfo(place).path());
        // Taken: the observer records it.
        const QFileInfo taken(event.path);
        list->add(event.path, taken.lastModified().toUTC(),
                  taken.isDir() ? WatchFolderItem::calculateDirSize(event.path) : taken.size());
    }
    for (int scan = 0; scan < 3; ++scan) {
        m_clock->advanceSecs(1);
        hierarchy.checkFolder();
    }
    QCOMPARE(recorder.count(EventItemAdded), int(expected.size()));
    if (levels > 0) {
        // A later file in the folder is a job of its own; the others are
        // not offered again.
        QVERIFY(writeRaw(customer + "/later.pdf", "later"));
        // Runs until the count changes, then three more scans follow. If the new file caused its
        // neighbours to be offered again, these scans would bring them up and the comparison with
        // the longer list would fail.
        for (int scan = 0; scan < 8 && recorder.count(EventItemAdded) == expected.size(); ++scan) {
            m_clock->advanceSecs(1);
            hierarchy.checkFolder();
        }
        for (int scan = 0; scan < 3; ++scan) {
            m_clock->advanceSecs(1);
            hierarchy.checkFolder();
        }
        QStringList more = expected;
        more.append(QString::fromUtf8("/cust\xc3\xa9/later.pdf"));
        more.sort();
        QCOMPARE(places(recorder), more);
        const QString later = recorder.events().last().path;
        QCOMPARE(TestSupport::readFile(later), QByteArray("later"));
        list->add(later, QFileInfo(later).lastModified().toUTC(), QFileInfo(later).size());
        // The later file is taken away again so that the tree at the end can be compared with the
        // one kept at the start.
        QVERIFY(TestSupport::removeRawTree(customer + "/later.pdf"));
        for (int scan = 0; scan < 3; ++scan) {
            m_clock->advanceSecs(1);
            hierarchy.checkFolder();
        }
    }
    for (const QByteArray &file : files)
        QCOMPARE(TestSupport::readRaw(file), "Latin-1 " + file.right(8));

    // The next run passes over what was taken.
    {
        auto *again = new FakeLeaveList;
        for (const Event &event : recorder.events()) {
            const QFileInfo taken(event.path);
            // The original of later.pdf is gone, and its copy may be gone with it, so only what
            // still exists is given a record for the next run.
            if (event.kind == EventItemAdded && taken.exists())
                again->add(event.path, taken.lastModified().toUTC(),
                           taken.isDir() ? WatchFolderItem::calculateDirSize(event.path) : taken.size());
        }
        SubmitHierarchy next(m_top, kName, levels, QString(), QString(), 60);
        next.setLeaveOriginals(true, again);
        Recorder seen;
        next.addObserver(seen);
        for (int scan = 0; scan < 4; ++scan) {
            m_clock->advanceSecs(1);
            next.checkFolder();
        }
        QCOMPARE(places(seen), QStringList());
    }
    QList<QByteArray> visible;
    // Hidden entries directly below the top folder are left out, which covers the copies. The rest
    // must equal the first tree, so a renamed original or a copy placed inside the customer's own
    // folder would fail here.
    for (const QByteArray &path : TestSupport::rawTree(top)) {
        if (!path.startsWith('.'))
            visible.append(path);
    }
    QCOMPARE(visible, tree);
}

// A file comes into a level whose name is not UTF-8 while the server is
// down: the next run offers that file, and none of those taken in the run
// before (their records stay in the list).
void tst_SubmitHierarchy::folderNotUtf8LevelChangedBetweenRuns()
{
    const QByteArray customer = QFile::encodeName(m_top) + "/cust\xe9";
    QCOMPARE(::mkdir(customer.constData(), 0700), 0);
    QVERIFY(writeRaw(customer + "/top\xe9.pdf", "top"));
    QVERIFY(writeRaw(customer + "/second.pdf", "second"));
    QStringList taken;
    // Scans until the wanted number of jobs is reported, at most eight times, and then three times
    // more. The extra scans give a job that should not come the time to show up, so the lists
    // compared afterwards are complete.
    const auto scanUntil = [&](SubmitHierarchy &hierarchy, const Recorder &recorder, int count) {
        for (int scan = 0; scan < 8 && recorder.count(EventItemAdded) < count; ++scan) {
            m_clock->advanceSecs(1);
            hierarchy.checkFolder();
        }
        for (int scan = 0; scan < 3; ++scan) {
            m_clock->advanceSecs(1);
            hierarchy.checkFolder();
        }
    };
    const auto places = [](const SubmitHierarchy &hierarchy, const Recorder &recorder) {
        QStringList found;
        for (const Event &event : recorder.events()) {
            if (event.kind == EventItemAdded)
                found.append(hierarchy.getFullItemPath(event.path));
        }
        found.sort();
        return found;
    };
    // Path, time and size of each job taken in the first run. They are copied out here because the
    // first hierarchy ends with its block and the second one needs them for its new list.
    QMap<QString, QPair<QDateTime, qint64>> records;
    {
        auto *list = new FakeLeaveList;
        SubmitHierarchy hierarchy(m_top, kName, 1, QString(), QString(), 60);
        hierarchy.setLeaveOriginals(true, list);
        Recorder recorder;
        hierarchy.addObserver(recorder);
        scanUntil(hierarchy, recorder, 2);
        QCOMPARE(places(hierarchy, recorder),
                 (QStringList{QString::fromUtf8("/cust\xc3\xa9/second.pdf"),
                              QString::fromUtf8("/cust\xc3\xa9/top\xc3\xa9.pdf")}));
        for (const Event &event : recorder.events()) {
            const QFileInfo item(event.path);
            records.insert(event.path, {item.lastModified().toUTC(), item.size()});
        }
    }
    // Between the two runs one file comes, one goes and one stays, so the second run meets a new,
    // a vanished and a known item in the same level.
    QVERIFY(writeRaw(customer + "/later.pdf", "later"));
    QCOMPARE(::unlink((customer + "/second.pdf").constData()), 0);

    auto *again = new FakeLeaveList;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        again->add(it.key(), it->first, it->second);
    SubmitHierarchy next(m_top, kName, 1, QString(), QString(), 60);
    next.setLeaveOriginals(true, again);
    Recorder seen;
    next.addObserver(seen);
    // One job is expected. The scans after it would also bring up top é.pdf if its record were no
    // longer matched.
    scanUntil(next, seen, 1);
    QCOMPARE(places(next, seen), QStringList{QString::fromUtf8("/cust\xc3\xa9/later.pdf")});
    QCOMPARE(TestSupport::readFile(seen.events().first().path), QByteArray("later"));
    // The one that went is forgotten; the one that stays is still known.
    QStringList stored = again->getStoredFilesPath();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(next.getFullItemPath(stored.first()), QString::fromUtf8("/cust\xc3\xa9/top\xc3\xa9.pdf"));
    QCOMPARE(TestSupport::readRaw(customer + "/top\xe9.pdf"), QByteArray("top"));
}

// A copy killed in the middle leaves the hidden folder of its tree of
// mended names beside its job folder, at any level: the hierarchy's first
// listing removes it there, and only it.
void tst_SubmitHierarchy::leftTextTreesGoAtFirstListing()
{
    QVERIFY(make(m_top, {"A/job/x.txt", "A/B/y.txt"}));
    const QByteArray top = QFile::encodeName(m_top);
    // The three trees lie in the top folder and at both levels below it, so the first listing of
    // each entered folder has to look for them.
    const QList<QByteArray> left{top + "/.~#~textAbC123", top + "/A/.~#~textDeF456",
                                 top + "/A/B/.~#~textGhI789"};
    for (const QByteArray &tree : left) {
        QCOMPARE(::mkdir(tree.constData(), 0700), 0);
        QCOMPARE(::mkdir((tree + "/job").constData(), 0700), 0);
    }
    // A hard link makes the file in the left tree a second name for the job's own data. Removing
    // the tree must take away that name without touching the content both share.
    QCOMPARE(::link((top + "/A/job/x.txt").constData(), (top + "/A/.~#~textDeF456/job/x.txt").constData()), 0);
    // Begins with the same prefix as the trees above but has five characters after it where they
    // have six, and it holds no job folder. A rule that went by the prefix alone would remove it
    // too.
    const QByteArray shops = top + "/A/.~#~textnotes";
    QCOMPARE(::mkdir(shops.constData(), 0700), 0);
    SubmitHierarchy hierarchy(m_top, kName, 2, QString(), QString(), 60);
    Recorder recorder;
    hierarchy.addObserver(recorder);
    hierarchy.checkFolder();
    for (const QByteArray &tree : left)
        QVERIFY2(!TestSupport::exists(QFile::decodeName(tree)), tree.constData());
    QVERIFY(TestSupport::exists(QFile::decodeName(shops)));
    QCOMPARE(TestSupport::readFile(m_top + QStringLiteral("/A/job/x.txt")), QByteArray("data"));
    struct stat st;
    QCOMPARE(::stat((top + "/A/job/x.txt").constData(), &st), 0);
    // One link left shows that the second name is really gone and was not moved elsewhere, while
    // the content read above shows that the job's file was not harmed.
    QCOMPARE(qint64(st.st_nlink), qint64(1));
}

// Makes a main() with a QCoreApplication: the waits need an event loop but no display. The moc
// file is included below because the class with Q_OBJECT is declared in a source file, not in a
// header.
QTEST_GUILESS_MAIN(tst_SubmitHierarchy)
#include "tst_submithierarchy.moc"
