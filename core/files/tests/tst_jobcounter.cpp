/*
 * Counts the jobs waiting in a folder element with both JobCounter functions, over real trees in a
 * temporary directory. Each test makes the items on disk, builds a one-element flow from XML that
 * points to them, fetches the element by its id "1" and passes it to countJobsOptimized() and
 * countJobs(). The two agree in most rows, and where they differ the table holds a value for each.
 * A limit of -1 counts everything.
 */
#include "core/files/jobcounter.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "tests/support/files.h"
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

// A flow with one element of the type over `path`; `fields` are extra
// "<Name>value</Name>" texts.
std::unique_ptr<Flow> elementFlow(const QString &type, const QString &path, const QString &fields)
{
    // The path is escaped, as a "&" or "<" in it would break the XML, while `fields` goes in as it
    // is and must be valid XML already. The three values are replaced by one arg() call, so a "%1"
    // inside a path is left alone.
    const QString xml =
        QStringLiteral("<Data Id=\"3\"><Header><Fields><Name>Count</Name></Fields></Header>"
                       "<Object Id=\"1\" Class=\"object\"><Fields><Type>%1</Type><Name>In</Name>"
                       "<Path>%2</Path>%3</Fields></Object></Data>")
            .arg(type, path.toHtmlEscaped(), fields);
    return std::unique_ptr<Flow>(Flow::openFromString(xml));
}

QString patterns(const QString &pattern)
{
    // The description is XML carried as text within a field, so the whole of it is escaped:
    // <Value> becomes &lt;Value&gt;. Unescaped, it would be parsed as elements of the flow.
    return QStringLiteral("<ValueDescription Type=\"patterns\"><Value>%1</Value></ValueDescription>")
        .arg(pattern)
        .toHtmlEscaped();
}

// Items end with "/" for folders.
bool make(const QString &root, const QStringList &items)
{
    // Stops at the first item that can't be made. Folders on the way to a file need no entry of
    // their own.
    for (const QString &item : items) {
        if (item.endsWith('/')) {
            if (!QDir().mkpath(root + '/' + item))
                return false;
        } else if (!TestSupport::writeFile(root + '/' + item, "x")) {
            return false;
        }
    }
    return true;
}

} // namespace

class tst_JobCounter : public QObject
{
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void limitStopsWalk();
    void missingFolder();
};

void tst_JobCounter::counts_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("limit");
    // "optimized" is the result expected from countJobsOptimized(), "earlier" the one from
    // countJobs().
    QTest::addColumn<int>("optimized");
    QTest::addColumn<int>("earlier");

    // Five jobs: three files and the folders d1 and d2. A folder is one job whatever it holds, so
    // d2/x.pdf adds nothing, and the four names with a leading dot are left out.
    const QStringList plain{"a.pdf", "b.pdf", "c.pdf", "d1/", "d2/x.pdf",
                            ".hidden", ".~#~e.pdf", ".~#~_del_x1/", ".dir/"};
    QTest::newRow("plain folder") << "Folder" << "" << plain << -1 << 5 << 5;
    QTest::newRow("levels read as 0")
        << "Folder" << "<SubfolderLevels>two</SubfolderLevels>" << plain << -1 << 5 << 5;

    // With one level, s1 and s2 are places to look in and not jobs. That leaves top.pdf, a.pdf,
    // b.pdf, j1, j2 and c.pdf: 6.
    const QStringList levels{"top.pdf", "s1/a.pdf", "s1/b.pdf", "s1/j1/", "s1/j2/in.pdf",
                             "s2/c.pdf", "s2/.~#~part.pdf"};
    QTest::newRow("one level") << "Folder" << "<SubfolderLevels>1</SubfolderLevels>" << levels
                               << -1 << 6 << 6;

    // One job folder with content: 1 for countJobsOptimized(), 3 for countJobs().
    const QStringList jobFolder{"job/p1/", "job/p2/", "job/file.pdf"};
    QTest::newRow("job folder with subfolders") << "Folder" << "" << jobFolder << -1 << 1 << 3;

    // Without a filter there are 5 jobs at three levels: the files a, b, c and d, and the folder
    // k, which lies below the third level. Skipping "Skip" everywhere leaves only c.pdf. Skipping
    // it at depth 1 loses a and b and leaves 3, since Keep/Skip lies at depth 2.
    const QStringList hierarchy{"Skip/a.pdf", "Skip/b.pdf", "Keep/c.pdf", "Keep/Skip/d.pdf",
                                "Keep/Skip/j/k/"};
    const QString skipAll = QStringLiteral("<SubfolderLevels>3</SubfolderLevels><SkipTheseFolders>")
                            + patterns("Skip") + "</SkipTheseFolders>";
    QTest::newRow("hierarchy skips at every depth")
        << "SubmitHierarchy" << skipAll << hierarchy << -1 << 1 << 1;
    QTest::newRow("hierarchy skips at depth 1")
        << "SubmitHierarchy" << skipAll + "<SkipSubfolderRange>1</SkipSubfolderRange>"
        << hierarchy << -1 << 3 << 3;
    QTest::newRow("hierarchy skip range elsewhere")
        << "SubmitHierarchy" << skipAll + "<SkipSubfolderRange>4-5</SkipSubfolderRange>"
        << hierarchy << -1 << 5 << 5;
    QTest::newRow("skip filter ignored for plain folders")
        << "Folder" << skipAll << hierarchy << -1 << 5 << 5;
    QTest::newRow("hierarchy skips no folders")
        << "SubmitHierarchy"
        << "<SubfolderLevels>3</SubfolderLevels><SkipTheseFolders>No Folders</SkipTheseFolders>"
           "<SkipSubfolderRange>1</SkipSubfolderRange>"
        << hierarchy << -1 << 5 << 5;
    QTest::newRow("hierarchy processes only Keep at depth 1")
        << "SubmitHierarchy"
        << QStringLiteral("<SubfolderLevels>3</SubfolderLevels><ProcessOnlyTheseFolders>")
               + patterns("Keep")
               + "</ProcessOnlyTheseFolders><ProcessSubfolderRange>1</ProcessSubfolderRange>"
        << hierarchy << -1 << 3 << 3;
    // A flow written by the designer has both fields; the skip filter
    // still applies beside a process-only filter that accepts all.
    QTest::newRow("hierarchy with both filters skips")
        << "SubmitHierarchy"
        << skipAll + "<ProcessOnlyTheseFolders>All Folders</ProcessOnlyTheseFolders>"
        << hierarchy << -1 << 1 << 1;
    // Keep passes at depth 1 and the Skip below it is dropped at depth 2, so c.pdf alone remains.
    QTest::newRow("hierarchy with both filters processes only Keep and skips below")
        << "SubmitHierarchy"
        << skipAll + "<ProcessOnlyTheseFolders>" + patterns("Keep")
               + "</ProcessOnlyTheseFolders><ProcessSubfolderRange>1</ProcessSubfolderRange>"
                 "<SkipSubfolderRange>2</SkipSubfolderRange>"
        << hierarchy << -1 << 1 << 1;
    // The limit is not an exact cap for countJobsOptimized(): the four folders are counted
    // together, giving 4 for a limit of 2, while countJobs() stops at 2.
    QTest::newRow("job folders of one folder come as a batch")
        << "Folder" << "" << QStringList{"a/", "b/", "c/", "d/"} << 2 << 4 << 2;
}

void tst_JobCounter::counts()
{
    QFETCH(QString, type);
    QFETCH(QString, fields);
    QFETCH(QStringList, items);
    QFETCH(int, limit);
    QFETCH(int, optimized);
    QFETCH(int, earlier);

    QTemporaryDir dir;
    QVERIFY(make(dir.path(), items));
    std::unique_ptr<Flow> flow = elementFlow(type, dir.path(), fields);
    QVERIFY(flow);
    const FlowObject element = flow->getFlowObject("1");
    QVERIFY(!element.isNull());
    QCOMPARE(JobCounter::countJobsOptimized(&element, limit), optimized);
    QCOMPARE(JobCounter::countJobs(&element, limit), earlier);
}

void tst_JobCounter::limitStopsWalk()
{
    QTemporaryDir dir;
    // Fifty times as many files as the limit used below.
    for (int i = 0; i < 5000; ++i)
        QVERIFY(TestSupport::writeFile(dir.path() + QStringLiteral("/f%1.pdf").arg(i), ""));
    // Nearer jobs first: a deep folder is never reached.
    QVERIFY(make(dir.path(), {"deep/a.pdf"}));
    std::unique_ptr<Flow> flow =
        elementFlow("Folder", dir.path(), "<SubfolderLevels>1</SubfolderLevels>");
    const FlowObject element = flow->getFlowObject("1");
    QCOMPARE(JobCounter::countJobsOptimized(&element, 100), 100);
    QCOMPARE(JobCounter::countJobs(&element, 100), 100);
    // Without a limit the deep folder is walked too: 5000 files and its a.pdf. The folder itself
    // is no job at this level setting.
    QCOMPARE(JobCounter::countJobsOptimized(&element, -1), 5001);
}

void tst_JobCounter::missingFolder()
{
    QTemporaryDir dir;
    // The flow opens although its folder does not exist; the count is then 0 and not an error
    // value. A null element gives 0 as well.
    std::unique_ptr<Flow> flow = elementFlow("Folder", dir.path() + "/gone", "");
    const FlowObject element = flow->getFlowObject("1");
    QCOMPARE(JobCounter::countJobsOptimized(&element, 100), 0);
    QCOMPARE(JobCounter::countJobs(&element, -1), 0);
    QCOMPARE(JobCounter::countJobsOptimized(nullptr, 100), 0);
}

QTEST_GUILESS_MAIN(tst_JobCounter)
#include "tst_jobcounter.moc"
