/*
 * Checks how ProblemFilesFolder picks and runs its watcher for a flow built from inline XML. Each
 * test builds a flow with one element, constructs a ProblemFilesFolder on it, and inspects the
 * resulting watcher or the logged message. With usable folders the watcher is a plain WatchFolder
 * for one flow or a SubmitHierarchy for all flows; otherwise it is null and the reason is logged
 * during construction. Files are laid out below the problem jobs folder, which is set up anew for
 * every test row, so that folder is the state the steps of a test share.
 */
#include "server/core/sarocserver.h"
#include "server/engine/problemfilesfolder.h"
#include "server/settings/sarocsettings.h"
#include "core/flow/flow.h"
#include "core/transfer/runnable.h"
#include "core/transfer/subject.h"
#include "core/transfer/submithierarchy.h"
#include "core/transfer/watchfolder.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QMutex>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

// Records the items a watcher reports as added.
class Recorder : public Observer
{
public:
    void update(Subject &, int kind, void *argument) override
    {
        if (kind != EventItemAdded || !argument)
            return;
        // Locked because a watcher may report from another thread while the test reads the list.
        // The string is copied, so the list doesn't depend on the caller's argument staying alive.
        QMutexLocker locker(&m_mutex);
        m_added.append(*static_cast<QString *>(argument));
    }
    // The added paths relative to `root`, sorted.
    QStringList added(const QString &root) const
    {
        QStringList paths;
        {
            QMutexLocker locker(&m_mutex);
            for (const QString &path : m_added)
                paths.append(QDir(root).relativeFilePath(path));
        }
        // Scan order is not fixed, so sorting makes the result comparable. The comparison is
        // case-sensitive: "JobFolder" comes before "a.pdf", and the expected lists must follow
        // that order.
        paths.sort();
        return paths;
    }

private:
    mutable QMutex m_mutex; // guards m_added
    QStringList m_added;
};

// A flow "Proofs" (id 9, folder name `folderName`) with the problem files
// element "4" of `type`; `scope` empty leaves the scope field out.
std::unique_ptr<Flow> problemFlow(const QString &scope, const QString &folderName = "Proofs",
                                  const QString &type = "ProblemFilesFolder")
{
    // The two-argument arg() fills both places in one pass, so a folder name containing "%2" would
    // not be expanded again. The folder name is escaped for XML; the type is inserted as is.
    QString xml = QStringLiteral("<Data Id=\"9\"><Header><Fields><Name>Proofs</Name>"
                                 "<FlowFolder>%1</FlowFolder></Fields></Header>"
                                 "<Object Id=\"4\" Class=\"object\"><Fields><Type>%2</Type>"
                                 "<Name>Problems</Name>")
                      .arg(folderName.toHtmlEscaped(), type);
    // Null and empty differ here: QString() leaves the field out, while "" would write an empty
    // field.
    if (!scope.isNull())
        xml += QStringLiteral("<ProblemFilesFolderScope>%1</ProblemFilesFolderScope>").arg(scope);
    xml += QStringLiteral("</Fields></Object></Data>");
    return std::unique_ptr<Flow>(Flow::openFromString(xml));
}

} // namespace

class tst_ProblemFilesFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // Qt Test pairs each _data slot with the slot of the same name and runs that slot once per
    // row, with init() and cleanup() around every row.
    void scopes_data();
    void scopes();
    void missingFolders_data();
    void missingFolders();
    void missingFlowFolderIsMade();
    void wrongElementType();
    void unsafeFlowFolderName_data();
    void unsafeFlowFolderName();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString m_problems;
};

void tst_ProblemFilesFolder::init()
{
    // The root is created before the settings are loaded and the problem jobs folder is read from
    // them.
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(SarocServer::loadSettings());
    m_problems = SarocServer::mServerSettings.getProblemFilesFolder();
    QVERIFY(!m_problems.isEmpty());
    QVERIFY(QDir().mkpath(m_problems));
}

void tst_ProblemFilesFolder::cleanup()
{
    // Releases the root before the next init(). Without this, make_unique would build the new root
    // while the old one still existed.
    m_root.reset();
}

void tst_ProblemFilesFolder::scopes_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("hierarchy");
    QTest::addColumn<QString>("top"); // relative to the problem jobs folder
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("this flow only")
        << "This flow only" << false << "Proofs" << QStringList({"JobFolder", "a.pdf"});
    // A missing scope must behave like "This flow only", so both rows expect the same values.
    QTest::newRow("scope left out")
        << QString() << false << "Proofs" << QStringList({"JobFolder", "a.pdf"});
    // An empty top means the problem jobs folder itself, so the expected paths carry the flow
    // folder's name in front.
    QTest::newRow("all flows") << "All flows" << true << ""
                               << QStringList({"Other/b.pdf", "Proofs/JobFolder", "Proofs/a.pdf"});
}

void tst_ProblemFilesFolder::scopes()
{
    QFETCH(QString, scope);
    QFETCH(bool, hierarchy);
    QFETCH(QString, top);
    QFETCH(QStringList, expected);
    QVERIFY(TestSupport::writeFile(m_problems + "/Proofs/a.pdf", "a"));
    // x.pdf must not show up by itself: a subfolder of the flow's folder is reported as one item,
    // "JobFolder".
    QVERIFY(TestSupport::writeFile(m_problems + "/Proofs/JobFolder/x.pdf", "x"));
    // Belongs to another flow, so it is expected only in the "all flows" row.
    QVERIFY(TestSupport::writeFile(m_problems + "/Other/b.pdf", "b"));
    std::unique_ptr<Flow> flow = problemFlow(scope);
    QVERIFY(flow);

    Recorder recorder;
    // Declared after the flow and the recorder it is given, so it is destroyed before both.
    ProblemFilesFolder folder(flow->getFlowObject("4"), flow.get(), recorder);
    QCOMPARE(folder.getType(), int(RunnableProblemFilesFolder));
    QCOMPARE(folder.getElementId(), QStringLiteral("4"));
    WatchFolder *watcher = folder.watcher();
    QVERIFY(watcher);
    QCOMPARE(dynamic_cast<SubmitHierarchy *>(watcher) != nullptr, hierarchy);
    QCOMPARE(QDir(watcher->path()).absolutePath(), QDir(m_problems + "/" + top).absolutePath());
    QCOMPARE(watcher->elementId(), QStringLiteral("4"));
    QCOMPARE(watcher->flow(), flow.get());
    // The test registers no observer itself; the one counted comes from constructing the element.
    QCOMPARE(watcher->countObservers(), 1);
    if (auto *tree = dynamic_cast<SubmitHierarchy *>(watcher)) {
        QCOMPARE(tree->hierarchyName(), QStringLiteral("Problems"));
        QCOMPARE(tree->rules().levels(), 1);
        QVERIFY(!tree->attachesHierarchyInfo());
        QVERIFY(!tree->cleanupAllowed());
    }

    watcher->setScanInterval(50);
    folder.start(); // the first scan runs at once; the second sees the items settled
    QVERIFY(QTest::qWaitFor([&] { return watcher->completedScans() >= 1; }, 10000));
    // Requests the second scan right away instead of leaving it to the interval.
    watcher->forceUpdate();
    QVERIFY(QTest::qWaitFor([&] { return watcher->completedScans() >= 2; }, 10000));
    folder.stop();
    QCOMPARE(recorder.added(watcher->path()), expected);
}

void tst_ProblemFilesFolder::missingFolders_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("removeRoot");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("folder"); // relative to the problem jobs folder; null: none
    // A file where the flow's folder belongs.
    QTest::newRow("flow folder can't be made")
        << "This flow only" << false << "Problem jobs folder '%2' for this flow can't be made"
        << "Proofs";
    QTest::newRow("root missing, this flow")
        << "This flow only" << true << "Global problem jobs folder does not exist" << QString();
    // The empty string here is not null: the message must name the problem jobs folder itself,
    // whereas the row above expects no folder at all.
    QTest::newRow("root missing, all flows")
        << "All flows" << true << "Global problem jobs folder '%2' does not exist" << "";
}

void tst_ProblemFilesFolder::missingFolders()
{
    QFETCH(QString, scope);
    QFETCH(bool, removeRoot);
    QFETCH(QString, error);
    QFETCH(QString, folder);
    QVERIFY(TestSupport::writeFile(m_problems + "/Other/b.pdf", "b"));
    // Either the whole problem jobs folder goes, or a plain file takes the name "Proofs" so that
    // no directory can be made there.
    if (removeRoot)
        QVERIFY(QDir(m_problems).removeRecursively());
    else
        QVERIFY(TestSupport::writeFile(m_problems + "/Proofs", "not a folder"));
    std::unique_ptr<Flow> flow = problemFlow(scope);
    QVERIFY(flow);

    // Must exist before the element, because the errors are logged in its constructor, ahead of
    // start().
    TestSupport::LogCapture capture;
    Recorder recorder;
    ProblemFilesFolder idle(flow->getFlowObject("4"), flow.get(), recorder);
    QVERIFY(!idle.watcher());
    // The text is looked up with its "%2" placeholder unfilled.
    QVERIFY(capture.contains(SevError, error));
    const LogMessage message = capture.find(error);
    QCOMPARE(message.flow, QStringLiteral("Proofs"));
    const QString expectedFolder =
        folder.isNull() ? QString() : QDir::cleanPath(m_problems + "/" + folder);
    QCOMPARE(QDir::cleanPath(message.folder), expectedFolder);
    // An element without a folder does not run.
    idle.start();
    idle.stop();
    QCOMPARE(idle.getType(), int(RunnableProblemFilesFolder));
    QCOMPARE(recorder.added(m_problems), QStringList());
}

// A new flow's problem jobs folder is made by its first problem job; the
// element makes it at its start, so that it watches it from then on.
void tst_ProblemFilesFolder::missingFlowFolderIsMade()
{
    // Makes sure the folder found later was created by the element and not by the setup.
    QVERIFY(!QFileInfo::exists(m_problems + "/Proofs"));
    std::unique_ptr<Flow> flow = problemFlow("This flow only");
    QVERIFY(flow);
    TestSupport::LogCapture capture;
    Recorder recorder;
    ProblemFilesFolder folder(flow->getFlowObject("4"), flow.get(), recorder);
    QVERIFY(folder.watcher());
    QVERIFY(QFileInfo(m_problems + "/Proofs").isDir());
    QCOMPARE(QDir::cleanPath(folder.watcher()->path()), QDir::cleanPath(m_problems + "/Proofs"));
    QVERIFY(!capture.contains(SevError, "Problem jobs folder '%2' for this flow can't be made"));
}

void tst_ProblemFilesFolder::wrongElementType()
{
    QVERIFY(QDir().mkpath(m_problems + "/Proofs"));
    // The folder exists and the scope is valid, so the type "Folder" is the only reason left for
    // refusing a watcher.
    std::unique_ptr<Flow> flow = problemFlow("This flow only", "Proofs", "Folder");
    QVERIFY(flow);
    TestSupport::LogCapture capture;
    Recorder recorder;
    ProblemFilesFolder folder(flow->getFlowObject("4"), flow.get(), recorder);
    QVERIFY(!folder.watcher());
    QVERIFY(capture.contains(SevAssert, "Invalid object type"));
    // Nothing is compared afterwards; the calls only have to return with a null watcher.
    folder.start();
    folder.stop();
}

void tst_ProblemFilesFolder::unsafeFlowFolderName_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::newRow("parent") << "..";
    // Appended to the problem jobs folder, "." would give that folder itself, and so the jobs of
    // all flows.
    QTest::newRow("self") << ".";
    QTest::newRow("empty") << "";
    QTest::newRow("nested") << "Proofs/Sub";
}

void tst_ProblemFilesFolder::unsafeFlowFolderName()
{
    // Whatever the flow's folder name says, the watcher never leaves the
    // flow's own folder below the problem jobs folder.
    QFETCH(QString, folderName);
    // The nested folder really exists, so "Proofs/Sub" is refused for its form and not because it
    // is missing.
    QVERIFY(QDir().mkpath(m_problems + "/Proofs/Sub"));
    std::unique_ptr<Flow> flow = problemFlow("This flow only", folderName);
    QVERIFY(flow);
    TestSupport::LogCapture capture;
    Recorder recorder;
    ProblemFilesFolder folder(flow->getFlowObject("4"), flow.get(), recorder);
    QVERIFY(!folder.watcher());
    QVERIFY(capture.contains(SevAssert,
                             "Flow folder name is not a single folder name: " + folderName));
}

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(tst_ProblemFilesFolder)
#include "tst_problemfilesfolder.moc"
