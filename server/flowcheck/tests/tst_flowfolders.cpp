/*
 * Runs FlowValidator on real folders below the fixture's backing and problem-jobs roots and checks
 * the folders, the paths written into the flow, the log and the error records. setFlowBaseFolder()
 * gives a flow its folder in both roots and records the name; setAutomanagedFolders() then works
 * inside it, on "automanaged" for visible element folders and "internal" for hidden ones, making,
 * moving, adopting or removing them. The second step needs the recorded name, so tests either call
 * the first one before it or set the name by hand. Problems collect in a list per thread, which
 * records() renders as text with two further columns. Job tickets hold paths too and have to
 * follow each move.
 */
#include "flowcheckfixture.h"
#include "core/environment/logmessage.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>

using namespace DVCore;
using namespace FlowCheckTests;

namespace {

// A whole record as records() renders it: the message, "Abort" and an empty last column. A new
// flow and a renamed one are refused with the same text.
const QString kSameName = QStringLiteral(
    "Folder with the same name as flow already exists in Server application data root; remove "
    "this folder manually or close all applications which may lock this folder|Abort|");
// A folder directly below the backing root that holds a file of this name is removed with its
// content by cleanupMarkedFolders().
const QString kMarker = QStringLiteral("this_folder_is_marked_for_deletion.txt");

// Writes one byte and reports whether it was written. The parent folder must exist, as opening a
// file does not make it. Tests use it to turn an empty folder into one that holds something, which
// the clean-up treats differently.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

// Each data row gets new roots from init(), so a folder name taken in one row is free again in the
// next. Tests that loop over cases inside one function share the roots and clear them by
// themselves.
class tst_FlowFolders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void baseFolder_data();
    void baseFolder();
    void missingRoots_data();
    void missingRoots();
    void baseFolderRecreated();
    void renamedFlowTakesItsFolders();
    void renameOntoExistingFolderRefused();
    void folderOfAnotherFlowIsIgnored_data();
    void folderOfAnotherFlowIsIgnored();

    void elementFolderNames_data();
    void elementFolderNames();
    void twoFoldersOfOneName();
    void renamedElementMovesFolder_data();
    void renamedElementMovesFolder();
    void folderDeletedByHandIsMadeAgain();
    void copiedElementsGetFoldersOfTheirOwn();
    void elementProblems_data();
    void elementProblems();
    void flowLevelProblems();
    void cleanupStaysInsideBacking();
    void unclaimedFolderWithItemsIsKept_data();
    void unclaimedFolderWithItemsIsKept();
    // Qt Test finds the data function by its name, "_data" added to that of the test, so the two
    // need not stand side by side.
    void folderOfItsNameIsAdopted_data();
    void keptFolderGoesOnlyToItsKind_data();
    void keptFolderGoesOnlyToItsKind();
    void unrecordedKindIsReadFromTickets_data();
    void unrecordedKindIsReadFromTickets();
    void folderOfItsNameIsAdopted();
    void unrecordedPathsKeepTheirFoldersAcrossRuns_data();
    void unrecordedPathsKeepTheirFoldersAcrossRuns();
    void submitHierarchy_data();
    void submitHierarchy();

    void hiddenFolders();
    void hiddenFolderSelection_data();
    void hiddenFolderSelection();
    void renamedHiddenFolderFollows();

    void markedFolders();
    void folderContentsFollowNestedJobs();
    void recordsBelongToTheirThread();

private:
    // Owns the folder tree and the server of the running row. The static Fixture::base() and
    // Fixture::problems() are used only while it exists.
    std::unique_ptr<Fixture> m_fixture;
};

void tst_FlowFolders::init()
{
    m_fixture.reset(new Fixture);
    // A check that fails in init() keeps the test function from running on roots that are not
    // there.
    QVERIFY(m_fixture->isValid());
}

void tst_FlowFolders::cleanup()
{
    m_fixture.reset();
}

// --- The flow base folder ----------------------------------------------------------------------

void tst_FlowFolders::baseFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("recorded"); // "FlowFolder" before
    QTest::addColumn<QString>("existing"); // a folder already in the backing root
    QTest::addColumn<QString>("folder");   // expected folder name; empty: refused
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("new flow") << "Alpha" << "" << "" << "Alpha" << QStringList();
    QTest::newRow("trimmed") << "  Alpha  " << "" << "" << "Alpha" << QStringList();
    // Each "/" becomes "_", so a flow name cannot lead out of the backing root: "../Evil/x" gives
    // ".._Evil_x". Its dots may stay, since the result is one plain name. Where the whole name is
    // "." or "..", the first dot is replaced instead, which gives "_" and "_.".
    QTest::newRow("separators") << "../Evil/x" << "" << "" << ".._Evil_x" << QStringList();
    QTest::newRow("parent") << ".." << "" << "" << "_." << QStringList();
    QTest::newRow("dot") << "." << "" << "" << "_" << QStringList();
    // Spaces are trimmed before the check, so a name of blanks counts as empty.
    QTest::newRow("empty") << "   " << "" << "" << ""
                           << QStringList{"Flow name is empty; change flow name|Abort|"};
    // This row and "same as recorded" differ only in "FlowFolder". A folder of the flow's name is
    // refused when the flow does not record it and used when it does.
    QTest::newRow("taken") << "Alpha" << "" << "Alpha" << "" << QStringList{kSameName};
    // A recorded name that is no plain folder name is dropped, and the flow is treated as a new
    // one. The listing beside the backing root, compared in the test, would show a folder
    // "outside".
    QTest::newRow("forged folder name") << "Alpha" << "../outside" << "" << "Alpha" << QStringList();
    QTest::newRow("same as recorded") << "Alpha" << "Alpha" << "Alpha" << "Alpha" << QStringList();
}

void tst_FlowFolders::baseFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, recorded);
    QFETCH(QString, existing);
    QFETCH(QString, folder);
    QFETCH(QStringList, expected);
    if (!existing.isEmpty()) {
        QVERIFY(QDir(Fixture::base()).mkdir(existing));
        QVERIFY(touch(Fixture::base() + "/" + existing + "/keep.txt"));
    }
    std::unique_ptr<Flow> flow = makeFlow("7", name);
    if (!recorded.isEmpty())
        flow->setFolderName(recorded);
    // Taken one level above the backing root, where a name with ".." in it would end up.
    const QStringList before = QDir(Fixture::base() + "/..").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // An empty expected folder stands for a refusal, so the return value has to match whether one
    // is given.
    QCOMPARE(FlowValidator::setFlowBaseFolder(flow.get()), !folder.isEmpty());
    QCOMPARE(records(), expected);
    // Records carry the id of the flow they were made for, also those about the flow as a whole.
    for (const FlowValidator::SubmitResRecord &record : FlowValidator::getErrList())
        QCOMPARE(record.flowId, QStringLiteral("7"));
    // Nothing appears beside the backing root.
    QCOMPARE(QDir(Fixture::base() + "/..").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // A refusal leaves the recorded name as it was, and the folder in the way keeps its content.
    if (folder.isEmpty()) {
        QCOMPARE(flow->getFolderName(), recorded);
        if (!existing.isEmpty())
            QVERIFY(QFileInfo::exists(Fixture::base() + "/" + existing + "/keep.txt"));
        return;
    }
    QCOMPARE(flow->getFolderName(), folder);
    QVERIFY(QFileInfo(Fixture::base() + "/" + folder).isDir());
    // The folder below the problem-jobs root has the same name and is made in the same call.
    QVERIFY(QFileInfo(Fixture::problems() + "/" + folder).isDir());
    QCOMPARE(subfolders(Fixture::base()), QStringList{folder});
}

void tst_FlowFolders::missingRoots_data()
{
    QTest::addColumn<bool>("backing");
    QTest::addColumn<QString>("record");
    QTest::newRow("backing") << true
                             << "Flow base folder does not exist; restart Wendro to solve the problem|Abort|";
    QTest::newRow("problem jobs")
        << false << "Problem jobs base folder does not exist; restart Wendro to solve the problem|Abort|";
}

void tst_FlowFolders::missingRoots()
{
    // Picks which of the two roots is removed. The other stays, so the record must name the right
    // one.
    QFETCH(bool, backing);
    QFETCH(QString, record);
    QVERIFY(QDir(backing ? Fixture::base() : Fixture::problems()).removeRecursively());
    std::unique_ptr<Flow> flow = makeFlow("7", "Alpha");
    // A missing root is reported and not made: the flow gets no folder name either, so a later
    // call starts as for a new flow.
    QVERIFY(!FlowValidator::setFlowBaseFolder(flow.get()));
    QCOMPARE(records(), QStringList{record});
    QVERIFY(flow->getFolderName().isEmpty());
}

void tst_FlowFolders::baseFolderRecreated()
{
    std::unique_ptr<Flow> flow = makeFlow("7", "Alpha");
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    // With both folders gone but the name still recorded, the next call makes them again under
    // that name. This counts as a repair and not as a problem: there is a debug message and no
    // record.
    QVERIFY(QDir(Fixture::base() + "/Alpha").removeRecursively());
    QVERIFY(QDir(Fixture::problems() + "/Alpha").removeRecursively());
    TestSupport::LogCapture log;
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(records().isEmpty());
    QVERIFY(QFileInfo(Fixture::base() + "/Alpha").isDir());
    QVERIFY(QFileInfo(Fixture::problems() + "/Alpha").isDir());
    QVERIFY2(log.contains(SevDebug, "Base folder does not exist. Creating it again: " + Fixture::base() + "/Alpha",
                          "FlowValidator::setFlowBaseFolder"),
             qPrintable(log.dump()));
}

void tst_FlowFolders::renamedFlowTakesItsFolders()
{
    std::unique_ptr<Flow> flow = makeFlow("7", "Old", automanaged("1", "Folder", "In"));
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    const QString oldIn = Fixture::base() + "/Old/automanaged/In";
    QCOMPARE(automanagedPath(*flow, "1"), oldIn);
    // A job with a ticket that holds its path. It makes the test see more than the move of the
    // folder: the path in the ticket has to change as well.
    const QString job = Fixture::makeJob(oldIn, "a.pdf", *flow);
    QVERIFY(touch(Fixture::problems() + "/Old/problem.pdf"));

    // Only the name in the flow changes here. "Old" stays recorded as the folder name until the
    // next setFlowBaseFolder(), which compares the two and moves the folders in both roots.
    flow->setFlowName("New");
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(records().isEmpty());
    QCOMPARE(flow->getFolderName(), QStringLiteral("New"));
    QVERIFY(!QFileInfo::exists(Fixture::base() + "/Old"));
    QVERIFY(!QFileInfo::exists(Fixture::problems() + "/Old"));
    QVERIFY(QFileInfo::exists(Fixture::problems() + "/New/problem.pdf"));
    const QString newIn = Fixture::base() + "/New/automanaged/In";
    // The element's path is right before setAutomanagedFolders() runs again, so the move of the
    // base folder rewrites the paths inside the flow too.
    QCOMPARE(automanagedPath(*flow, "1"), newIn);
    const QString movedJob = newIn + "/" + QFileInfo(job).fileName();
    QVERIFY(QFileInfo::exists(movedJob));
    QCOMPARE(Fixture::ticketPath(movedJob), movedJob);
    // The pass after the move has to recognise the moved folder. Were the old path still recorded,
    // the root could end up with a second one beside "In".
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QCOMPARE(subfolders(Fixture::base() + "/New/automanaged"), QStringList{"In"});
}

void tst_FlowFolders::renameOntoExistingFolderRefused()
{
    std::unique_ptr<Flow> flow = makeFlow("7", "Old");
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    // An empty folder is enough to block the rename; whether it holds anything does not matter.
    // The flow stays with "Old", both as recorded name and on disk.
    QVERIFY(QDir(Fixture::base()).mkdir("New"));
    flow->setFlowName("New");
    QVERIFY(!FlowValidator::setFlowBaseFolder(flow.get()));
    QCOMPARE(records(), QStringList{kSameName});
    QCOMPARE(flow->getFolderName(), QStringLiteral("Old"));
    QVERIFY(QFileInfo(Fixture::base() + "/Old").isDir());
}

void tst_FlowFolders::folderOfAnotherFlowIsIgnored_data()
{
    QTest::addColumn<QString>("name"); // of the submitted flow
    QTest::addColumn<QString>("folder"); // the flow gets
    QTest::addColumn<bool>("accepted");
    // Flow 7 claims flow 8's folder in both rows. Named "Beta" it is given "Beta"; named "Alpha"
    // it finds that folder taken and is refused. In the second row its recorded name is empty
    // afterwards, so the claim on "Alpha" is dropped even though the call fails.
    QTest::newRow("own name") << "Beta" << "Beta" << true;
    QTest::newRow("the other flow's name") << "Alpha" << "" << false;
}

void tst_FlowFolders::folderOfAnotherFlowIsIgnored()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(bool, accepted);
    // Flow 8 holds "Alpha" with a job in its folder and is registered with
    // the server.
    std::unique_ptr<Flow> alpha = makeFlow("8", "Alpha", automanaged("1", "Folder", "In"));
    QVERIFY(FlowValidator::setFlowBaseFolder(alpha.get()));
    QVERIFY(FlowValidator::setAutomanagedFolders(alpha.get(), true));
    const QString job = Fixture::makeJob(Fixture::base() + "/Alpha/automanaged/In", "a.pdf", *alpha);
    // The server takes the flow over, hence release(). Ownership of a folder is looked up among
    // the registered flows, so this has to happen before flow 7 is checked.
    QVERIFY(m_fixture->server()->addFlow(alpha.release()));

    // Flow 7 comes with alpha's folder name forged into its header.
    std::unique_ptr<Flow> forged = makeFlow("7", name);
    forged->setFolderName(QStringLiteral("Alpha"));
    TestSupport::LogCapture log;
    QCOMPARE(FlowValidator::setFlowBaseFolder(forged.get()), accepted);
    QCOMPARE(forged->getFolderName(), folder);
    QVERIFY2(log.contains(SevAssert,
                          "Flow folder name 'Alpha' belongs to the flow with the id '8'; the flow "
                          "gets a folder of its own",
                          "FlowValidator::setFlowBaseFolder"),
             qPrintable(log.dump()));
    QVERIFY(QFileInfo::exists(job));
    QCOMPARE(m_fixture->server()->getFlowById("8")->getFolderName(), QStringLiteral("Alpha"));
    // "Beta" may exist only in the row in which flow 7 was accepted.
    QCOMPARE(QFileInfo(Fixture::base() + "/Beta").isDir(), accepted);
    // The owner itself keeps its folder.
    QVERIFY(m_fixture->server()->flowIdOwningFolder("Alpha", "8").isEmpty());
    // The second argument is the id of the flow that asks. The owner gets an empty answer for its
    // own folder, while flow 7 is told "8".
    QCOMPARE(m_fixture->server()->flowIdOwningFolder("Alpha", "7"), QStringLiteral("8"));
}

// --- Auto-managed folders -------------------------------------------------------------------------

void tst_FlowFolders::elementFolderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "In" << "In";
    QTest::newRow("trimmed") << "  In  " << "In";
    QTest::newRow("slash") << "a/b" << "a_b";
    QTest::newRow("parent") << ".." << "_.";
    // Only the separators are replaced, so "x/../../y" becomes the single name "x_.._.._y", whose
    // dots no longer climb. A name of just ".." has its first dot replaced instead, as for flows.
    QTest::newRow("climbing") << "x/../../y" << "x_.._.._y";
    // A "#" in a name is kept. What follows it here is no number, so it does not look like the
    // suffix given to a second folder of one name.
    QTest::newRow("hash") << "In#x" << "In#x";
}

void tst_FlowFolders::elementFolderNames()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow", automanaged("1", "Folder", name));
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    const QString root = Fixture::base() + "/Flow/automanaged";
    QCOMPARE(subfolders(root), QStringList{folder});
    // The path in the flow uses the folder name after replacement, not the element's name, so the
    // two can differ, as for "a/b" and "a_b".
    QCOMPARE(automanagedPath(*flow, "1"), root + "/" + folder);
    // A second run keeps it.
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QCOMPARE(subfolders(root), QStringList{folder});
}

void tst_FlowFolders::twoFoldersOfOneName()
{
    std::unique_ptr<Flow> flow =
        makeFlow("7", "Flow", automanaged("1", "Folder", "In") + automanaged("2", "Folder", "In"));
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    const QString root = Fixture::base() + "/Flow/automanaged";
    // Elements are served in flow order: the first gets the plain name and the second the first
    // free number, "In#1".
    QCOMPARE(subfolders(root), QStringList({"In", "In#1"}));
    QCOMPARE(automanagedPath(*flow, "1"), root + "/In");
    QCOMPARE(automanagedPath(*flow, "2"), root + "/In#1");

    // With element 1 gone, its empty folder "In" is unclaimed and removed. Element 2 stays in
    // "In#1" although "In" is free now, because a number does not make the folder's name differ
    // from the element's.
    QVERIFY(flow->removeFlowObject("1"));
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QCOMPARE(subfolders(root), QStringList{"In#1"});
    QCOMPARE(automanagedPath(*flow, "2"), root + "/In#1");
}

void tst_FlowFolders::renamedElementMovesFolder_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("doneTaken"); // another element is named Done
    QTest::addColumn<QString>("folder");
    // A folder fits its element when its name without the number equals the element's name, so
    // "Out#2" fits "Out" and is not moved.
    QTest::newRow("same name keeps Out#2") << "Out" << false << "Out#2";
    QTest::newRow("new name") << "Done" << false << "Done";
    QTest::newRow("new name taken") << "Done" << true << "Done#1";
    // Here the number is part of the element's name. "Out#2" stands for "Out", which is not
    // "Out#7", so the folder is moved to the exact name.
    QTest::newRow("name with a number") << "Out#7" << false << "Out#7";
}

void tst_FlowFolders::renamedElementMovesFolder()
{
    QFETCH(QString, newName);
    QFETCH(bool, doneTaken);
    QFETCH(QString, folder);
    const QString root = Fixture::base() + "/Flow/automanaged";
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow");
    // This first flow only serves to have the base folder made. The flow under test replaces it
    // below with "Out#2" already recorded, and as a new object it needs its folder name set by
    // hand.
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(QDir().mkpath(root + "/Out#2"));
    QString objects;
    // "Done" is put first in the flow, has no folder recorded and holds the plain name after the
    // pass, so the renamed element gets "Done#1".
    if (doneTaken)
        objects += automanaged("2", "Folder", "Done");
    objects += automanaged("1", "Folder", newName, root + "/Out#2");
    flow = makeFlow("7", "Flow", objects);
    flow->setFolderName("Flow");
    const QString job = Fixture::makeJob(root + "/Out#2", "a.pdf", *flow);

    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QVERIFY(records().isEmpty());
    QCOMPARE(automanagedPath(*flow, "1"), root + "/" + folder);
    const QString movedJob = root + "/" + folder + "/" + QFileInfo(job).fileName();
    QVERIFY(QFileInfo::exists(movedJob));
    // The ticket must name the place where the job lies now; a moved job with its old path in the
    // ticket would no longer be found through it.
    QCOMPARE(Fixture::ticketPath(movedJob), movedJob);
    QStringList expected{folder};
    if (doneTaken)
        expected.append("Done");
    // The folder list comes back sorted, so the expected one is put in the same order: "Done",
    // "Done#1".
    expected.sort();
    QCOMPARE(subfolders(root), expected);
}

void tst_FlowFolders::folderDeletedByHandIsMadeAgain()
{
    const QString root = Fixture::base() + "/Flow/automanaged";
    // The element records "Check#3", which was not made on disk. The first pass makes it under the
    // recorded name, number included, and does not start over with "Check".
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow", automanaged("1", "Checkpoint", "Check", root + "/Check#3"));
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    TestSupport::LogCapture log;
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QCOMPARE(subfolders(root), QStringList{"Check#3"});
    QCOMPARE(automanagedPath(*flow, "1"), root + "/Check#3");
    QVERIFY2(log.contains(SevDebug, "Automanaged folder does not exist. Creating it again: " + root + "/Check#3",
                          "FlowValidator::validateFlow"),
             qPrintable(log.dump()));

    // Renamed after its folder went: a folder under the new name.
    QVERIFY(QDir(root + "/Check#3").removeRecursively());
    // Changes the name through the field handle, so the same flow object now records a folder that
    // neither exists nor fits. There is nothing to move; the log names the lost folder, and a new
    // one is made without the number.
    flow->getFlowObject("1").getField("Name").setValue("Review");
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QCOMPARE(subfolders(root), QStringList{"Review"});
    QCOMPARE(automanagedPath(*flow, "1"), root + "/Review");
    QVERIFY2(log.contains(SevDebug, "Old automanaged folder does not exist: " + root + "/Check#3",
                          "FlowValidator::validateFlow"),
             qPrintable(log.dump()));
}

void tst_FlowFolders::copiedElementsGetFoldersOfTheirOwn()
{
    // A copied element carries the folder of its original: both named In
    // (the first in the flow keeps it), or the copy renamed since (wherever
    // it stands, the element still named after the folder keeps it).
    const QString root = Fixture::base() + "/Flow/automanaged";
    // One arrangement of original and copy, both with "In" recorded: the copy's name, whether it
    // stands before the original, and the folder it should end up with.
    struct Case
    {
        QString copyName;
        bool copyFirst;
        QString copyFolder;
    };
    // A copy still named "In" gets "In#1". One renamed to "Out" gets "Out" whether it comes first
    // or last, so in that case the fit of the name decides and not the place in the flow.
    for (const Case &c : {Case{"In", false, "In#1"}, Case{"Out", true, "Out"}, Case{"Out", false, "Out"}}) {
        std::unique_ptr<Flow> flow = makeFlow("7", "Flow");
        QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
        QVERIFY(QDir().mkpath(root + "/In"));
        const QString original = automanaged("1", "Folder", "In", root + "/In");
        const QString copy = automanaged("2", "Folder", c.copyName, root + "/In");
        flow = makeFlow("7", "Flow", c.copyFirst ? copy + original : original + copy);
        flow->setFolderName("Flow");
        const QString job = Fixture::makeJob(root + "/In", "a.pdf", *flow);
        QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
        QCOMPARE(automanagedPath(*flow, "1"), root + "/In");
        QCOMPARE(automanagedPath(*flow, "2"), root + "/" + c.copyFolder);
        // The job lies where it was made, in the folder of element 1. The copy must not take it
        // along.
        QVERIFY(QFileInfo::exists(job));
        QCOMPARE(subfolders(root), QStringList({"In", c.copyFolder}));
        // The cases share one fixture; without this, the folders of one would be unclaimed folders
        // for the next.
        QVERIFY(QDir(Fixture::base() + "/Flow").removeRecursively());
    }
}

void tst_FlowFolders::elementProblems_data()
{
    QTest::addColumn<QString>("object"); // "@" stands for the auto-managed root
    QTest::addColumn<bool>("checkUserManaged");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("folders"); // left in "automanaged"

    // An element that fails a check still claims the folder it records. "Old" stays even when
    // empty, so the element has it again once its name is filled in.
    QTest::newRow("empty name keeps its folder")
        << automanaged("1", "Folder", "  ", "@/Old") << true << QStringList{"Folder name is empty|1|Name"}
        << QStringList{"Old"};
    QTest::newRow("empty path keeps its folder")
        << element("1", "Folder", "In", "<Path AutomanagedPath=\"@/Old\"/>") << true
        << QStringList{"Folder path is empty|1|Path"} << QStringList{"Old"};
    // Both problems of one element are reported, the name before the path. It records no folder,
    // so "Old" belongs to nobody and goes when it is empty.
    QTest::newRow("empty name and path")
        << element("1", "Folder", "", "<Path/>") << true
        << QStringList{"Folder name is empty|1|Name", "Folder path is empty|1|Path"} << QStringList();
    QTest::newRow("user-managed missing")
        << element("1", "Folder", "In", "<Path>/nonexistent/in</Path>") << true
        << QStringList{"User-managed backing folder does not exist|1|Path"} << QStringList();
    // The same object as in the row before, with the check switched off: no record, and the call
    // succeeds.
    QTest::newRow("user-managed not checked")
        << element("1", "Folder", "In", "<Path>/nonexistent/in</Path>") << false << QStringList()
        << QStringList();
    // The path is the auto-managed root itself, simply because it exists. An element with a path
    // of its own gets no folder below "automanaged", so both lists are empty.
    QTest::newRow("user-managed present") << element("1", "Folder", "In", "<Path>@</Path>") << true
                                          << QStringList() << QStringList();
}

void tst_FlowFolders::elementProblems()
{
    QFETCH(QString, object);
    QFETCH(bool, checkUserManaged);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, folders);
    const QString root = Fixture::base() + "/Flow/automanaged";
    // "Old" empty, then holding a job.
    for (const bool withJob : {false, true}) {
        // On a folder that does not exist yet this returns true, so it does for the first round as
        // well as for clearing up after it.
        QVERIFY(QDir(root).removeRecursively());
        QVERIFY(QDir().mkpath(root + "/Old"));
        // Claimed by nobody and empty, so it has to go in each row, also in those where an element
        // fails.
        QVERIFY(QDir().mkpath(root + "/Stale"));
        if (withJob)
            QVERIFY(touch(root + "/Old/job.pdf"));
        std::unique_ptr<Flow> flow = makeFlow("7", "Flow", QString(object).replace("@", root));
        flow->setFolderName("Flow");
        // This overload adds to the list it finds, so the caller starts one. The overload with two
        // arguments, called further down, starts its own: the same records are expected there and
        // not twice as many.
        FlowValidator::initErrList("7");
        bool ok = true;
        // The return value speaks for the flow as a whole and is true even when elements fail.
        // Their problems set ok to false and go to the records.
        QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), ok, checkUserManaged));
        QCOMPARE(ok, expected.isEmpty());
        QCOMPARE(records(), expected);
        // The folder of a failing element stays; of the rest, no element
        // claims, the empty ones go and one that holds a job stays with it.
        QCOMPARE(subfolders(root), withJob ? QStringList{"Old"} : folders);
        if (withJob)
            QVERIFY(QFileInfo::exists(root + "/Old/job.pdf"));
        // The short form merges both results: it returns false as soon as one element has a
        // problem.
        QCOMPARE(FlowValidator::setAutomanagedFolders(flow.get(), checkUserManaged), expected.isEmpty());
        QCOMPARE(records(), expected);
    }
}

void tst_FlowFolders::flowLevelProblems()
{
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow", automanaged("1", "Folder", "In"));
    bool ok = true;
    // No flow base folder recorded yet.
    FlowValidator::initErrList("7");
    const QString unnamed = "Invalid flow base folder path: the flow names no folder of its own "
                            "(\"FlowFolder\")||";
    // Without a recorded folder name there is no place to work in, so the pass as a whole fails.
    // That is told by the return value, unlike the element problems, which only clear ok.
    QVERIFY(!FlowValidator::setAutomanagedFolders(flow.get(), ok, true));
    QCOMPARE(records(), QStringList{unnamed});
    QVERIFY(!FlowValidator::setAutomanagedFolders(flow.get(), true));
    QCOMPARE(records(), QStringList{unnamed});

    // "automanaged" is taken by a file.
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    // A file of that name keeps the folder from being made. Both passes are blocked, and each is
    // called by itself to see its own message.
    QVERIFY(touch(Fixture::base() + "/Flow/automanaged"));
    QVERIFY(touch(Fixture::base() + "/Flow/internal"));
    FlowValidator::initErrList("7");
    QVERIFY(!FlowValidator::setAutomanagedFolders(flow.get(), ok, true));
    QCOMPARE(records(), QStringList{"Can't create flow automanaged folder||"});
    // Starts a new list, so that the record of the visible pass does not show up in the check of
    // the hidden one.
    FlowValidator::initErrList("7");
    QVERIFY(!FlowValidator::setHiddenAutomanagedFolders(flow.get(), ok, true));
    QCOMPARE(records(), QStringList{"Can't create flow HiddenAutomanaged folder||"});

    // The backing root went away.
    QVERIFY(QDir(Fixture::base()).removeRecursively());
    // The folder name is recorded, but the root above it is gone. The record is the only one in
    // the list, so validateFlow() starts a list of its own too.
    QVERIFY(!FlowValidator::validateFlow(flow.get()));
    QCOMPARE(records(), QStringList{"Invalid flow base folder path||"});
}

void tst_FlowFolders::cleanupStaysInsideBacking()
{
    const QString outside = m_fixture->makeFolder("outside");
    QVERIFY(touch(outside + "/precious.txt"));
    const QString root = Fixture::base() + "/Flow/automanaged";
    QVERIFY(QDir().mkpath(root));
    // No element claims "Link", so it is a candidate for the clean-up. It may neither be followed,
    // which would reach precious.txt, nor removed itself.
    QVERIFY(QFile::link(outside, root + "/Link"));
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow", automanaged("1", "Folder", "In"));
    flow->setFolderName("Flow");
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QVERIFY(QFileInfo::exists(outside + "/precious.txt"));
    QVERIFY(QFileInfo(root + "/Link").isSymLink());

    // A flow base folder that is a link to a folder elsewhere: nothing
    // there is removed.
    QVERIFY(QDir().mkpath(outside + "/automanaged/Stale"));
    QVERIFY(QFile::link(outside, Fixture::base() + "/Linked"));
    flow->setFolderName("Linked");
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QVERIFY(QFileInfo(outside + "/automanaged/Stale").isDir());
}

void tst_FlowFolders::unclaimedFolderWithItemsIsKept_data()
{
    QTest::addColumn<QString>("pass"); // the root below the flow base folder
    QTest::addColumn<QString>("item"); // what the unclaimed folder holds
    // Every kind of content is tried in both roots, ten rows in all, since visible and hidden
    // folders are cleaned up in separate passes.
    for (const char *pass : {"automanaged", "internal"}) {
        for (const char *item : {"file", "hidden file", "job folder", "link", "nothing"})
            QTest::addRow("%s, %s", pass, item) << QString::fromLatin1(pass) << QString::fromLatin1(item);
    }
}

// The clean-up removes a folder no element claims only when it is empty;
// one that holds anything is kept, and a warning names it.
void tst_FlowFolders::unclaimedFolderWithItemsIsKept()
{
    QFETCH(QString, pass);
    QFETCH(QString, item);
    const QString root = Fixture::base() + "/Flow/" + pass;
    const QString orphan = root + "/Removed element";
    QVERIFY(QDir().mkpath(orphan));
    // Each item is one that a simple look for files could miss: a name with a leading dot, a
    // folder that is itself empty, and a link whose target does not exist, for which
    // QFileInfo::exists() is false. For "nothing" no branch applies and the folder stays empty.
    if (item == "file")
        QVERIFY(touch(orphan + "/_0000A_job.pdf"));
    else if (item == "hidden file")
        QVERIFY(touch(orphan + "/._0000A_job.pdf"));
    else if (item == "job folder")
        QVERIFY(QDir().mkpath(orphan + "/_0000A_empty job"));
    else if (item == "link")
        QVERIFY(QFile::link("/nonexistent/target", orphan + "/_0000A_link"));
    // One element for each of the two roots, so both passes have work to do whichever root holds
    // the orphan.
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow", automanaged("1", "Folder", "In")
                                                           + element("2", "JobDismantler", "Split"));
    flow->setFolderName("Flow");
    TestSupport::LogCapture log;
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QVERIFY(records().isEmpty());
    // The text is compared with "%1" still in it. The log keeps the path apart from the message,
    // in its argument.
    const QString warning =
        QStringLiteral("Folder '%1' belongs to no element of the flow but still holds items; it is kept");
    if (item == "nothing") {
        QVERIFY(!QFileInfo::exists(orphan));
        QVERIFY(!log.contains(warning));
        return;
    }
    QVERIFY(QFileInfo(orphan).isDir());
    // The item is still there and nothing was put beside it.
    QCOMPARE(TestSupport::entries(orphan).size(), 1);
    const LogMessage message = log.find(warning);
    QVERIFY2(message.severity == SevWarning, qPrintable(log.dump()));
    QCOMPARE(message.argument, orphan);
    QCOMPARE(message.flow, QStringLiteral("Flow"));
    // The elements got their folders beside it.
    QCOMPARE(automanagedPath(*flow, "1"), Fixture::base() + "/Flow/automanaged/In");
    QCOMPARE(fieldText(*flow, "2", "InjectedPath"), Fixture::base() + "/Flow/internal/Split");
}

void tst_FlowFolders::keptFolderGoesOnlyToItsKind_data()
{
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("before"); // the element type that made the folder
    QTest::addColumn<QString>("after");  // the type of the new element of its name
    QTest::addColumn<bool>("taken");
    // Kinds are compared by element type: a checkpoint's folder goes to neither a folder nor a
    // submit point. The element's name is "Approve" throughout, so the type alone decides.
    QTest::newRow("checkpoint, then folder") << "automanaged" << "Checkpoint" << "Folder" << false;
    QTest::newRow("submit point, then checkpoint") << "automanaged" << "SubmitPoint" << "Checkpoint" << false;
    QTest::newRow("checkpoint, then checkpoint") << "automanaged" << "Checkpoint" << "Checkpoint" << true;
    QTest::newRow("job dismantler, then FTP receive") << "internal" << "JobDismantler" << "FTPReceive" << false;
    QTest::newRow("job dismantler, then job dismantler") << "internal" << "JobDismantler" << "JobDismantler" << true;
}

// An element holding a job is replaced by a new element of its name: the
// folder with the job goes to the new one only when it is of the same
// kind, with a warning that names the folder and the job; otherwise the
// new element gets a folder of its own, and each pass says which jobs
// wait in the folder left behind.
void tst_FlowFolders::keptFolderGoesOnlyToItsKind()
{
    QFETCH(QString, pass);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, taken);
    // Elements of the hidden pass are written without an auto-managed path; pathOf() reads their
    // folder from "InjectedPath" instead of "Path".
    const auto objects = [&](const QString &id, const QString &type) {
        return pass == "internal" ? element(id, type, "Approve") : automanaged(id, type, "Approve");
    };
    const auto pathOf = [&](const Flow &flow, const QString &id) {
        return pass == "internal" ? fieldText(flow, id, "InjectedPath") : automanagedPath(flow, id);
    };
    const QString root = Fixture::base() + "/Flow/" + pass;
    std::unique_ptr<Flow> first = makeFlow("7", "Flow", objects("1", before));
    first->setFolderName("Flow");
    QVERIFY(FlowValidator::setAutomanagedFolders(first.get(), true));
    QCOMPARE(pathOf(*first, "1"), root + "/Approve");
    const QString job = Fixture::makeJob(root + "/Approve", "held.pdf", *first);

    // Twice: a start after the change, and the next one.
    for (int run = 0; run < 2; ++run) {
        // The new element has another id and records no folder. All that links it to "Approve" is
        // the name, as after deleting an element and drawing it anew.
        std::unique_ptr<Flow> second = makeFlow("7", "Flow", objects("2", after));
        second->setFolderName("Flow");
        TestSupport::LogCapture log;
        QVERIFY(FlowValidator::setAutomanagedFolders(second.get(), true));
        QVERIFY(records().isEmpty());
        QVERIFY(QFileInfo::exists(job));
        const QString jobName = "'" + QFileInfo(job).fileName() + "'";
        if (taken) {
            QCOMPARE(pathOf(*second, "2"), root + "/Approve");
            // The warning is looked for in the first run only, the one in which the folder changes
            // hands.
            if (run == 0) {
                const LogMessage message = log.find("Folder '%1' is taken over by the element 'Approve' with "
                                                    "the jobs it holds: " + jobName);
                QVERIFY2(message.severity == SevWarning, qPrintable(log.dump()));
                QCOMPARE(message.argument, root + "/Approve");
            }
            break; // the flow of a later run records the folder
        }
        // Expected in both runs. In the second, "Approve#1" exists already and is taken again by
        // its name and kind, so the folders do not pile up as "Approve#2". The warning about the
        // waiting job is repeated.
        QCOMPARE(pathOf(*second, "2"), root + "/Approve#1");
        QCOMPARE(subfolders(root), (QStringList{"Approve", "Approve#1"}));
        const LogMessage message = log.find("Jobs wait in folder '%1', which belongs to no element of the "
                                            "flow; no element takes them on: " + jobName);
        QVERIFY2(message.severity == SevWarning, qPrintable(log.dump()));
        QCOMPARE(message.argument, root + "/Approve");
        QCOMPARE(message.flow, QStringLiteral("Flow"));
    }
}

void tst_FlowFolders::unrecordedKindIsReadFromTickets_data()
{
    QTest::addColumn<QString>("waitsIn"); // the kind the job's ticket waits in
    QTest::addColumn<QString>("after");   // the type of the new element of its name
    QTest::addColumn<bool>("taken");
    // The ticket's kind stands in for the one no longer on record. A job that waits in a
    // checkpoint keeps its folder from a plain folder element, while a match of kinds hands it
    // over as usual.
    QTest::newRow("held by a checkpoint, then folder") << "Checkpoint" << "Folder" << false;
    QTest::newRow("held by a checkpoint, then checkpoint") << "Checkpoint" << "Checkpoint" << true;
    QTest::newRow("waiting in a folder, then folder") << "Folder" << "Folder" << true;
}

// A data root of before the folders' kinds were recorded: a folder with a
// job whose kind is not known goes only to an element of the kind its
// job's ticket waits in, so a job held by a checkpoint replaced by a
// folder of its name is not handed on unapproved.
void tst_FlowFolders::unrecordedKindIsReadFromTickets()
{
    QFETCH(QString, waitsIn);
    QFETCH(QString, after);
    QFETCH(bool, taken);
    const QString root = Fixture::base() + "/Flow/automanaged";
    std::unique_ptr<Flow> first = makeFlow("7", "Flow", automanaged("1", waitsIn, "Approve"));
    first->setFolderName("Flow");
    QVERIFY(FlowValidator::setAutomanagedFolders(first.get(), true));
    // The last argument sets the kind of element the ticket waits in, the only trace of it once
    // the record is removed below.
    const QString job = Fixture::makeJob(root + "/Approve", "held.pdf", *first, waitsIn);
    // No record of the folders' kinds, as before they were kept.
    const QString kinds = Fixture::base() + "/Flow/.automanaged-kinds.json";
    // Checked before it is removed, to be sure that the first pass wrote the record under this
    // name. Otherwise the test would not show what happens without it.
    QVERIFY(QFile::exists(kinds));
    QVERIFY(QFile::remove(kinds));

    std::unique_ptr<Flow> second = makeFlow("7", "Flow", automanaged("2", after, "Approve"));
    second->setFolderName("Flow");
    TestSupport::LogCapture log;
    QVERIFY(FlowValidator::setAutomanagedFolders(second.get(), true));
    QVERIFY(QFileInfo::exists(job));
    QCOMPARE(automanagedPath(*second, "2"), root + (taken ? "/Approve" : "/Approve#1"));
    // The message about taking over has to appear exactly when the folder is taken, so the result
    // is compared with the flag.
    QCOMPARE(log.contains("Folder '%1' is taken over by the element 'Approve' with the jobs it holds: '"
                          + QFileInfo(job).fileName() + "'"),
             taken);
}

void tst_FlowFolders::folderOfItsNameIsAdopted_data()
{
    QTest::addColumn<QString>("objects");  // "@" stands for the auto-managed root
    QTest::addColumn<QStringList>("existing"); // folders there, each holding a job
    QTest::addColumn<QStringList>("paths");    // of elements 1 and 2, below the root
    QTest::addColumn<QStringList>("folders");  // in the root afterwards
    QTest::newRow("its own name")
        << automanaged("1", "Checkpoint", "Approve") << QStringList{"Approve"} << QStringList{"Approve"}
        << QStringList{"Approve"};
    // The lowest number wins, compared as a number: "Submit#3" is taken before "Submit#12". The
    // list of folders is sorted as text, where "Submit#12" comes first.
    QTest::newRow("a numbered folder of its name")
        << automanaged("1", "SubmitPoint", "Submit") << QStringList{"Submit#3", "Submit#12"}
        << QStringList{"Submit#3"} << QStringList{"Submit#12", "Submit#3"};
    // Each folder is given out once: element 1 takes "Wait" and element 2 the next one of that
    // name, "Wait#1".
    QTest::newRow("two elements of one name")
        << automanaged("1", "Folder", "Wait") + automanaged("2", "Folder", "Wait")
        << QStringList{"Wait", "Wait#1"} << QStringList{"Wait", "Wait#1"} << QStringList{"Wait", "Wait#1"};
    // "Wait" is recorded by element 2, so element 1 may not take it, though it has that very name.
    // Element 2's folder moves to "Done" with its job, and element 1 gets "Wait#1".
    QTest::newRow("recorded by another element")
        << automanaged("1", "Folder", "Wait") + automanaged("2", "Folder", "Done", "@/Wait")
        << QStringList{"Wait"} << QStringList{"Wait#1", "Done"} << QStringList{"Done", "Wait#1"};
    QTest::newRow("submit hierarchy with a hierarchy to make")
        << automanaged("1", "SubmitHierarchy", "Customers", QString(),
                       "<SubfoldersHierarchy>"
                           + QStringLiteral("<HierarchyDocument><HierarchyItem Name=\"Acme\"/></HierarchyDocument>")
                                 .toHtmlEscaped()
                           + "</SubfoldersHierarchy>")
        << QStringList{"Customers"} << QStringList{"Customers"} << QStringList{"Customers"};
    // "Waiting" only begins with the element's name. To count as its folder, a name has to be
    // equal or differ by a "#" and a number.
    QTest::newRow("of another name") << automanaged("1", "Folder", "Wait") << QStringList{"Waiting"}
                                     << QStringList{"Wait"} << QStringList{"Wait", "Waiting"};
}

// An element without a recorded folder takes the folder of its name that
// no element records, with the jobs waiting there, instead of a fresh one.
void tst_FlowFolders::folderOfItsNameIsAdopted()
{
    QFETCH(QString, objects);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, folders);
    const QString root = Fixture::base() + "/Flow/automanaged";
    QStringList jobs;
    for (const QString &folder : std::as_const(existing)) {
        QVERIFY(QDir().mkpath(root + "/" + folder));
        jobs << root + "/" + folder + "/_0000B_job.pdf";
        QVERIFY(touch(jobs.last()));
    }
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow", QString(objects).replace("@", root));
    flow->setFolderName("Flow");
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QVERIFY(records().isEmpty());
    // The list is in order of the ids, so entry 0 belongs to element "1".
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(automanagedPath(*flow, QString::number(i + 1)), root + "/" + paths.at(i));
    QCOMPARE(subfolders(root), folders);
    // A hierarchy still to be made is made in the folder taken over.
    if (objects.contains("SubfoldersHierarchy")) {
        QCOMPARE(subfolders(root + "/Customers"), QStringList{"Acme"});
        // The field is emptied once its folders are made, which keeps the next pass from making
        // them again.
        QVERIFY(fieldText(*flow, "1", "SubfoldersHierarchy").isEmpty());
    }
    // Every job is still there; one whose folder followed its renamed
    // element moved with it.
    for (QString job : std::as_const(jobs)) {
        // Only in the row "recorded by another element" does a folder move, from "Wait" to "Done";
        // the expected place of its job is changed to match. In the other rows the jobs stay where
        // they were put.
        if (objects.contains("@/Wait") && job.contains("/Wait/"))
            job.replace("/Wait/", "/Done/");
        QVERIFY2(QFileInfo::exists(job), qPrintable(job));
    }
}

void tst_FlowFolders::unrecordedPathsKeepTheirFoldersAcrossRuns_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("pathField");
    QTest::newRow("checkpoint") << "Checkpoint" << "automanaged" << "Path";
    QTest::newRow("submit point") << "SubmitPoint" << "automanaged" << "Path";
    QTest::newRow("folder") << "Folder" << "automanaged" << "Path";
    QTest::newRow("job dismantler") << "JobDismantler" << "internal" << "InjectedPath";
}

// A flow file that never gets the paths (its store failed, or it is read
// again as first written): each run on it finds the same folder, and the
// job waiting there stays.
void tst_FlowFolders::unrecordedPathsKeepTheirFoldersAcrossRuns()
{
    QFETCH(QString, type);
    QFETCH(QString, pass);
    QFETCH(QString, pathField);
    const QString objects = pass == "internal" ? element("1", type, "Approve")
                                               : automanaged("1", type, "Approve");
    const QString root = Fixture::base() + "/Flow/" + pass;
    QString job;
    for (int run = 0; run < 3; ++run) {
        // Read anew from the same text in each run, so no path from an earlier run is known. The
        // folder can only be found by its name and kind.
        std::unique_ptr<Flow> flow = makeFlow("7", "Flow", objects);
        flow->setFolderName("Flow");
        QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
        QVERIFY(records().isEmpty());
        const QString path = pathField == "Path" ? automanagedPath(*flow, "1") : fieldText(*flow, "1", pathField);
        QCOMPARE(path, root + "/Approve");
        QCOMPARE(subfolders(root), QStringList{"Approve"});
        // The job comes in after the first pass, as in normal work. The two later runs meet a
        // folder that holds something, have to use it again and must leave the path in the ticket
        // alone.
        if (run == 0) {
            job = Fixture::makeJob(path, "waiting.pdf", *flow);
        } else {
            QVERIFY(QFileInfo::exists(job));
            QCOMPARE(Fixture::ticketPath(job), job);
        }
    }
}

void tst_FlowFolders::submitHierarchy_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("made"); // relative folders below the backing folder
    QTest::addColumn<QString>("assertion");

    // The item without a name makes no folder, and its child goes to the level above: "Direct"
    // ends up in "Customers". Separators are replaced as in element names, so "../Escape" becomes
    // ".._Escape" below the submit folder.
    const QString items = QStringLiteral(
        "<HierarchyDocument><HierarchyItem Name=\"Customers\"><HierarchyItem Name=\"Acme\"/>"
        "<HierarchyItem><HierarchyItem Name=\"Direct\"/></HierarchyItem></HierarchyItem>"
        "<HierarchyItem Name=\"../Escape\"/><HierarchyItem Name=\"a/b\"/></HierarchyDocument>");
    QTest::newRow("hierarchy") << items
                               << QStringList{"Customers", "Customers/Acme", "Customers/Direct",
                                              ".._Escape", "a_b"}
                               << QString();
    QTest::newRow("wrong root") << "<Other><HierarchyItem Name=\"X\"/></Other>" << QStringList()
                                << "The file is not valid";
    // The element is not closed. Only the start of the message is compared, because the parser's
    // own text follows it.
    QTest::newRow("not xml") << "<HierarchyDocument>" << QStringList() << "Parse error: ";
}

void tst_FlowFolders::submitHierarchy()
{
    QFETCH(QString, document);
    QFETCH(QStringList, made);
    QFETCH(QString, assertion);
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow",
                    automanaged("1", "SubmitHierarchy", "Submit", QString(),
                                "<SubfoldersHierarchy>" + document.toHtmlEscaped() + "</SubfoldersHierarchy>"));
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    TestSupport::LogCapture log;
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    const QString folder = Fixture::base() + "/Flow/automanaged/Submit";
    QStringList found;
    // Collected into a list and compared once, so that a failure shows which folders are missing.
    for (const QString &relative : made) {
        if (QFileInfo(folder + "/" + relative).isDir())
            found.append(relative);
    }
    QCOMPARE(found, made);
    // Keeps the names of the first level only, to compare them with everything that lies in the
    // submit folder. This finds folders made in excess, which the check before it cannot. For the
    // rows that fail, the folder must be empty.
    QStringList top = made;
    top.erase(std::remove_if(top.begin(), top.end(), [](const QString &p) { return p.contains('/'); }),
              top.end());
    top.sort();
    QCOMPARE(subfolders(folder), top);
    // Where "../Escape" would lead if it were used as a path: one level up, beside "Submit".
    QVERIFY(!QFileInfo::exists(Fixture::base() + "/Flow/automanaged/Escape"));
    // Holds for unusable documents as well. They are reported once in the log, cause no record and
    // are not tried again.
    QVERIFY(fieldText(*flow, "1", "SubfoldersHierarchy").isEmpty());
    if (!assertion.isEmpty()) {
        bool seen = false;
        for (const LogMessage &message : log.messages())
            seen = seen
                || (message.severity == SevAssert && message.operation.startsWith(assertion)
                    && message.argument == "FlowValidator::setAutomanagedFolders");
        QVERIFY2(seen, qPrintable(log.dump()));
    }

    // Made once: a folder removed by hand is not made again.
    if (!made.isEmpty()) {
        QVERIFY(QDir(folder + "/Customers").removeRecursively());
        QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
        QVERIFY(!QFileInfo::exists(folder + "/Customers"));
    }
}

// --- Hidden working folders ------------------------------------------------------------------------

void tst_FlowFolders::hiddenFolders()
{
    // Three types that get a hidden folder. Their names cover a separator, an empty name and a
    // plain one; an empty name is no problem here, while for a visible folder it is.
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow",
                                          element("4", "JobDismantler", "a/b") + element("5", "MailReceive", "")
                                              + element("6", "FTPReceive", "Get"));
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    const QString root = Fixture::base() + "/Flow/internal";
    QVERIFY(QDir().mkpath(root + "/Unused"));
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QVERIFY(records().isEmpty());
    // Sorted by character code, which puts "[" between capital and small letters. The element
    // without a name gets a fixed folder name.
    QCOMPARE(subfolders(root), QStringList({"Get", "[EmptyName]", "a_b"}));
    QCOMPARE(fieldText(*flow, "4", "InjectedPath"), root + "/a_b");
    QCOMPARE(fieldText(*flow, "5", "InjectedPath"), root + "/[EmptyName]");
    // The list file is named after the element's id and lies beside the folders, not in one, so
    // renaming an element does not affect it.
    QCOMPARE(fieldText(*flow, "6", "LeaveOriginalsListPath"), root + "/listId6.xml");
    // Both fields are hidden texts added at the end.
    const QList<FlowObjectField> fields = flow->getFlowObject("4").getFields();
    // The two fields the element came with, then the two the pass adds, in this order.
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields.at(2).getName(), QStringLiteral("LeaveOriginalsListPath"));
    QCOMPARE(fields.at(3).getName(), QStringLiteral("InjectedPath"));
    for (const FlowObjectField &field : {fields.at(2), fields.at(3)}) {
        QCOMPARE(field.getProperty("Type"), QStringLiteral("string"));
        QCOMPARE(field.getProperty("Editor"), QStringLiteral("hide"));
        // An empty text is returned both for an empty property and for one that is absent, so its
        // presence is checked separately.
        QVERIFY(field.hasProperty("Default"));
        QVERIFY(field.getProperty("Default").isEmpty());
    }
    // List files stay; folders no element claims go.
    QVERIFY(touch(root + "/listId9.xml"));
    QVERIFY(flow->removeFlowObject("6"));
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    // "Get" is gone with its element, just as "Unused" was in the first pass.
    QCOMPARE(subfolders(root), QStringList({"[EmptyName]", "a_b"}));
    QVERIFY(QFileInfo::exists(root + "/listId9.xml"));
}

void tst_FlowFolders::hiddenFolderSelection_data()
{
    QTest::addColumn<QString>("objects");
    QTest::addColumn<bool>("hidden"); // element 1 gets a hidden folder
    const QString leave = QStringLiteral("<LeaveOriginals>Yes</LeaveOriginals>");
    const QString keepNot = QStringLiteral("<LeaveOriginals>No</LeaveOriginals>");
    // A folder element needs hidden working space only when it leaves originals in place and no
    // connection leads into it.
    QTest::newRow("folder leaving originals") << automanaged("1", "Folder", "In", QString(), leave) << true;
    QTest::newRow("folder not leaving originals") << automanaged("1", "Folder", "In", QString(), keepNot)
                                                  << false;
    // The connection has the id 3 and runs from element 2 to element 1. Element 2 does not leave
    // originals, so no hidden folder is made for it either.
    QTest::newRow("folder with incoming connection")
        << automanaged("1", "Folder", "In", QString(), leave) + automanaged("2", "Folder", "Before")
               + connection("3", "2", "1")
        << false;
    QTest::newRow("submit hierarchy leaving originals")
        << automanaged("1", "SubmitHierarchy", "In", QString(), leave) << true;
    // Gets one by its type alone, with no "LeaveOriginals" set. The archive hierarchy is the
    // opposite case: it gets none even with "Yes".
    QTest::newRow("job assembler") << element("1", "JobAssembler", "In") << true;
    QTest::newRow("archive hierarchy") << automanaged("1", "ArchiveHierarchy", "In", QString(), leave) << false;
}

void tst_FlowFolders::hiddenFolderSelection()
{
    QFETCH(QString, objects);
    QFETCH(bool, hidden);
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow", objects);
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QCOMPARE(flow->getFlowObject("1").hasField("InjectedPath"), hidden);
    // The field and the folder have to agree: an element that is not selected gets neither.
    QCOMPARE(subfolders(Fixture::base() + "/Flow/internal"), hidden ? QStringList{"In"} : QStringList());
}

void tst_FlowFolders::renamedHiddenFolderFollows()
{
    const QString root = Fixture::base() + "/Flow/internal";
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow");
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(QDir().mkpath(root + "/Split#4"));
    // The old name in decomposed form, as older flows may hold it.
    const QString decomposed = QString::fromUtf8("Caf\u00e9").normalized(QString::NormalizationForm_D);
    QVERIFY(QDir().mkpath(root + "/" + decomposed));
    flow = makeFlow("7", "Flow",
                    element("1", "JobDismantler", "Joined", "<InjectedPath>" + root + "/Split#4</InjectedPath>")
                        + element("2", "JobDismantler", QString::fromUtf8("Caf\u00e9"),
                                  "<InjectedPath>" + root + "/" + decomposed + "</InjectedPath>"));
    flow->setFolderName("Flow");
    const QString job = Fixture::makeJob(root + "/Split#4", "a.pdf", *flow);
    QVERIFY(FlowValidator::setAutomanagedFolders(flow.get(), true));
    QVERIFY(records().isEmpty());
    QCOMPARE(fieldText(*flow, "1", "InjectedPath"), root + "/Joined");
    // The hidden pass rewrites tickets on a move just as the visible one does.
    const QString movedJob = root + "/Joined/" + QFileInfo(job).fileName();
    QCOMPARE(Fixture::ticketPath(movedJob), movedJob);
    // The decomposed folder belongs to the composed name and is kept.
    QCOMPARE(fieldText(*flow, "2", "InjectedPath"), root + "/" + decomposed);
    // Only the number is checked: one folder each, with "Split#4" gone and no second "Café" beside
    // the first.
    QCOMPARE(subfolders(root).size(), 2);
}

// --- Marked folders and folder contents -----------------------------------------------------------------

void tst_FlowFolders::markedFolders()
{
    const QString base = Fixture::base();
    QVERIFY(QDir().mkpath(base + "/Gone/automanaged/In"));
    // The marker alone decides. "Gone" is removed with the job in it, while "Kept" has no marker
    // and stays.
    QVERIFY(touch(base + "/Gone/" + kMarker));
    QVERIFY(touch(base + "/Gone/automanaged/In/job.pdf"));
    QVERIFY(QDir().mkpath(base + "/Kept"));
    QVERIFY(touch(base + "/Kept/file.txt"));
    const QString outside = m_fixture->makeFolder("outside");
    QVERIFY(touch(outside + "/" + kMarker));
    QVERIFY(touch(outside + "/precious.txt"));
    // The marker can be seen through this link, but it lies in a folder elsewhere. That folder
    // must keep its content.
    QVERIFY(QFile::link(outside, base + "/Linked"));

    FlowValidator::cleanupMarkedFolders();
    QVERIFY(!QFileInfo::exists(base + "/Gone"));
    QVERIFY(QFileInfo::exists(base + "/Kept/file.txt"));
    QVERIFY(QFileInfo::exists(outside + "/precious.txt"));

    // Every new base folder first clears the marked ones.
    QVERIFY(QDir().mkpath(base + "/Alpha"));
    // Without the clearing, this folder would be one of the flow's name that the flow does not
    // record, and the call would be refused. Removed first, it makes room for a new "Alpha"
    // without the marker.
    QVERIFY(touch(base + "/Alpha/" + kMarker));
    std::unique_ptr<Flow> flow = makeFlow("7", "Alpha");
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(QFileInfo(base + "/Alpha").isDir());
    QVERIFY(!QFileInfo::exists(base + "/Alpha/" + kMarker));
}

void tst_FlowFolders::folderContentsFollowNestedJobs()
{
    std::unique_ptr<Flow> flow = makeFlow("7", "Flow");
    const QString top = m_fixture->makeFolder("old");
    const QString nested = m_fixture->makeFolder("old/sub/deeper");
    const QString hidden = m_fixture->makeFolder("old/.hidden");
    const QString first = Fixture::makeJob(top, "a.pdf", *flow);
    const QString second = Fixture::makeJob(nested, "b.pdf", *flow);
    const QString third = Fixture::makeJob(hidden, "c.pdf", *flow);
    // Renamed directly, past the validator, so each ticket still holds a path below "old".
    QVERIFY(QDir().rename(top, m_fixture->path("new")));
    const QString newTop = m_fixture->path("new");

    // Nothing for an empty argument.
    FlowValidator::updateFolderContents(newTop, QString(), newTop);
    QCOMPARE(Fixture::ticketPath(newTop + "/" + QFileInfo(first).fileName()), first);

    FlowValidator::updateFolderContents(newTop, top, newTop);
    // The part of the path below the renamed folder is kept: "old/sub/deeper" becomes
    // "new/sub/deeper" at any depth the walk reaches.
    QCOMPARE(Fixture::ticketPath(newTop + "/" + QFileInfo(first).fileName()),
             newTop + "/" + QFileInfo(first).fileName());
    QCOMPARE(Fixture::ticketPath(newTop + "/sub/deeper/" + QFileInfo(second).fileName()),
             newTop + "/sub/deeper/" + QFileInfo(second).fileName());
    // Hidden folders are not looked into.
    QCOMPARE(Fixture::ticketPath(newTop + "/.hidden/" + QFileInfo(third).fileName()), third);
}

void tst_FlowFolders::recordsBelongToTheirThread()
{
    // Each thread checks a flow of its own; the records of one never show
    // up in the other's list.
    std::unique_ptr<Flow> first = makeFlow("A", "First", automanaged("1", "Folder", ""));
    std::unique_ptr<Flow> second = makeFlow("B", "Second", element("1", "Folder", "In", "<Path/>"));
    QVERIFY(FlowValidator::setFlowBaseFolder(first.get()));
    QVERIFY(FlowValidator::setFlowBaseFolder(second.get()));
    const auto run = [](Flow *flow, const QString &expected, std::atomic<int> *mismatches) {
        for (int i = 0; i < 200; ++i) {
            FlowValidator::setAutomanagedFolders(flow, true);
            const QList<FlowValidator::SubmitResRecord> list = FlowValidator::getErrList();
            // Exactly one record is expected after each pass, so the list must also start empty
            // each time. The size is tested first, because first() needs an entry.
            if (list.size() != 1 || list.first().message != expected || list.first().flowId != flow->getId())
                ++*mismatches;
        }
        // The thread's records share texts with the flow, which the main
        // thread deletes once the thread has run: they go now, not with
        // the thread's end.
        FlowValidator::initErrList(QString());
    };
    // Both threads count into it, hence atomic; the main thread does the checking once they are
    // done.
    std::atomic<int> mismatches{0};
    std::unique_ptr<QThread> a(QThread::create(run, first.get(), QStringLiteral("Folder name is empty"), &mismatches));
    std::unique_ptr<QThread> b(QThread::create(run, second.get(), QStringLiteral("Folder path is empty"), &mismatches));
    a->start();
    b->start();
    // The flows belong to this function, so the threads have to be finished before it ends.
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    QCOMPARE(mismatches.load(), 0);
}

// Supplies main() for the suite; the moc output that follows is needed because the class is
// declared in this source file.
QTEST_MAIN(tst_FlowFolders)
#include "tst_flowfolders.moc"
