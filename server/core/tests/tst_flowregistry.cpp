/*
 * Checks the server's flow registry against real files under a temporary root. A typical test
 * writes small flow documents into the flows folder, loads them into a fresh SarocServer, then
 * submits, looks up or removes flows and compares the registry in memory with the files on disk
 * and the captured log. The folder paths come from the server's static settings, so init() has to
 * make the root and load the settings before a helper is used. Flow states are forced with
 * setFlowState(), which lets a test put a flow in the running or checked-out state without
 * starting it.
 */
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/flow/flow.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;

namespace {

// The texts go in unescaped, so a name holding '<' or '&' would break the document. An empty
// folder leaves the FlowFolder element out altogether instead of writing an empty one.
QString flowXml(const QString &id, const QString &name, const QString &folder = QString())
{
    QString fields = QStringLiteral("<Name>%1</Name>").arg(name);
    if (!folder.isEmpty())
        fields += QStringLiteral("<FlowFolder>%1</FlowFolder>").arg(folder);
    // One arg() call fills both places in a single pass, so a marker such as '%2' inside the id is
    // not taken for a place to fill.
    return QStringLiteral("<Data Id=\"%1\"><Header><Fields>%2</Fields></Header></Data>").arg(id, fields);
}

QString flowsFolder()
{
    return SarocServer::mServerSettings.getFlowsFolder();
}

// A failing QVERIFY leaves just this helper: the test is marked as failed, but its body runs on.
// The file is closed when the function returns, so the whole text is on disk before a server loads
// it.
void writeFlowFile(const QString &name, const QString &xml)
{
    QFile file(QDir(flowsFolder()).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xml.toUtf8());
}

// The elements of a submit-result document: name and message.
QStringList resultEntries(const QString &xml)
{
    QDomDocument document;
    // Text that does not parse gives one marker entry, so it can't be mistaken for a result
    // without entries.
    if (!document.setContent(xml))
        return {QStringLiteral("unparsable")};
    QStringList entries;
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        entries.append(e.tagName() + QLatin1Char(':') + e.attribute(QStringLiteral("Message")));
    return entries;
}

} // namespace

// QTest calls init() and cleanup() around each test function and around each row of a data-driven
// one, so every row starts with a new root and leaves no files to the next.
class tst_FlowRegistry : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadsOnlyXmlFiles();
    void loadWithoutFlowsFolderFails();
    void newFlowTakesLowestFreeNumber();
    void submitRefusals_data();
    void submitRefusals();
    void changedFlowReplacesItsFile();
    void twoSubmissionsGetTwoFiles();
    void lookUps();
    void removeFlow_data();
    void removeFlow();
    void removeKeepsFoldersOutsideRoots();
    void validatedSubmission();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

void tst_FlowRegistry::init()
{
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
    // An empty path would make QDir stand for the working directory, and one of the tests removes
    // the flows folder recursively. When this check fails, QTest skips the test function, so no
    // test gets that far.
    QVERIFY(!flowsFolder().isEmpty());
}

void tst_FlowRegistry::cleanup()
{
    // Runs after the test function has returned, so the local server is already destroyed when the
    // root goes.
    m_root.reset();
}

// Seven files cover the four outcomes of a load. Two are loaded, one is refused because its id is
// taken, three are warned about as unreadable flows, and the hidden one is passed over without a
// word. The extension is matched by case: "Upper.XML" holds a valid flow and still ends among the
// warnings.
void tst_FlowRegistry::loadsOnlyXmlFiles()
{
    TestSupport::LogCapture capture;
    writeFlowFile("Flow_1.xml", flowXml("1", "One"));
    writeFlowFile("Flow_2.xml", flowXml("2", "Two"));
    writeFlowFile("Copy.xml", flowXml("2", "Two again"));
    writeFlowFile("Upper.XML", flowXml("3", "Three"));
    writeFlowFile("notes.txt", "text");
    writeFlowFile("broken.xml", "<Data");
    writeFlowFile(".hidden.xml", flowXml("4", "Hidden"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    // The order of loading is not assumed, so the names are sorted before they are compared.
    loaded.sort();
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded.first(), QStringLiteral("One"));
    QVERIFY(loaded.last().startsWith("Two"));
    QCOMPARE(notLoaded.size(), 1);
    // Flow_2.xml and Copy.xml share the id 2, and whichever is read first wins. The test accepts
    // either winner and checks that "Two" and "Two again" end up in different lists.
    QVERIFY(notLoaded.first().startsWith("Two"));
    QVERIFY(notLoaded.first() != loaded.last());
    QCOMPARE(server.listLoadedFlows(), QStringList({"1", "2"}));
    QCOMPARE(server.getFlowState("1", true), SarocServer::FlowReady);

    QStringList warned;
    for (const LogMessage &m : capture.messages()) {
        // A log message keeps its template with '%1' and '%2' unfilled; the file name and the
        // folder are compared through their own fields.
        if (m.operation == "Flow file '%1' from folder '%2' can't be opened") {
            QCOMPARE(m.severity, SevWarning);
            QCOMPARE(m.folder, QDir(flowsFolder()).absolutePath());
            warned.append(m.argument);
        }
    }
    warned.sort();
    // Sorting goes by character code, which puts the capital 'U' before the small letters.
    QCOMPARE(warned, QStringList({"Upper.XML", "broken.xml", "notes.txt"}));
    QVERIFY(capture.contains(SevAssert, "Flow with such Id aready exists in flow database: 2"));
}

void tst_FlowRegistry::loadWithoutFlowsFolderFails()
{
    TestSupport::LogCapture capture;
    const QString folder = flowsFolder();
    QVERIFY(QDir(folder).removeRecursively());
    // A file where the folder belongs: it can't be made again.
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(!server.loadAllFlows(loaded, notLoaded));
    QVERIFY(capture.operations(SevError).contains("Flow folder '%1' does not exist"));
    // QFile::remove() fails on a folder, so this also shows that the load left the blocking file
    // in place and did not put a folder there.
    QVERIFY(QFile::remove(folder));
}

void tst_FlowRegistry::newFlowTakesLowestFreeNumber()
{
    writeFlowFile("Flow_1.xml", flowXml("1", "One"));
    writeFlowFile("Flow_3.xml", flowXml("3", "Three"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));

    QString outFlow;
    // Starts with a text so that the comparison below proves that a successful submission empties
    // the result, not merely that it leaves it alone.
    QString outResult = "stale";
    QVERIFY(server.submitFlow(flowXml("7", "Seven"), outFlow, outResult, true, true));
    QCOMPARE(outResult, QString());
    Flow *stored = server.getFlowById("7");
    QVERIFY(stored);
    QCOMPARE(stored->getFileName(), QStringLiteral("Flow_2.xml"));
    QCOMPARE(stored->getFlowName(), QStringLiteral("Seven"));
    QCOMPARE(server.getFlowState("7", true), SarocServer::FlowReady);
    // Reads the stored file back into a separate object, which the test owns; the pointer from
    // getFlowById() stays with the server.
    std::unique_ptr<Flow> onDisk(Flow::open(QDir(flowsFolder()).filePath("Flow_2.xml")));
    QVERIFY(onDisk);
    QCOMPARE(onDisk->getId(), QStringLiteral("7"));
    QVERIFY(server.getFlowByIdAsXML("7").contains("Seven"));
    QCOMPARE(server.getFlowByIdAsXML("8"), QString());
}

// The two syntax rows leave the loaded flow in state 1 (ready), so nothing but the text can cause
// the refusal. States 2 to 5 send a valid change instead; state 5, checked out, is refused with
// the same message as the running states.
void tst_FlowRegistry::submitRefusals_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("state"); // of the loaded flow "1"
    QTest::addColumn<QString>("abort");
    QTest::newRow("syntax") << "<Data Id=\"1\"><Header>" << 1 << "Invalid flow syntax";
    QTest::newRow("empty") << "" << 1 << "Invalid flow syntax";
    for (int state = 2; state <= 5; ++state)
        QTest::addRow("state %d", state) << flowXml("1", "Changed") << state
                                         << "Flow is running; stop the flow before submitting";
}

void tst_FlowRegistry::submitRefusals()
{
    QFETCH(QString, xml);
    QFETCH(int, state);
    QFETCH(QString, abort);
    writeFlowFile("Flow_1.xml", flowXml("1", "One"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    server.setFlowState("1", SarocServer::FlowState(state), true);
    // Taken after the state is set and before the submission, so a later difference can only come
    // from the refused call.
    const QString before = server.getFlowByIdAsXML("1");

    QString outFlow;
    QString outResult;
    QVERIFY(!server.submitFlow(xml, outFlow, outResult, true, true));
    QCOMPARE(resultEntries(outResult), QStringList({"Abort:" + abort}));
    QDomDocument result;
    QVERIFY(result.setContent(outResult));
    const QDomElement entry = result.documentElement().firstChildElement();
    QCOMPARE(entry.attribute("Success"), QStringLiteral("false"));
    QCOMPARE(entry.attribute("ObjectId"), QStringLiteral("Abort"));
    // Text that can't be parsed is handed back to the client unchanged.
    if (abort == "Invalid flow syntax")
        QCOMPARE(outFlow, xml);
    // Nothing was stored.
    QCOMPARE(server.getFlowByIdAsXML("1"), before);
    QCOMPARE(server.getFlowName("1"), QStringLiteral("One"));
    QCOMPARE(QDir(flowsFolder()).entryList(QDir::Files), QStringList({"Flow_1.xml"}));
    // A later submission starts with an empty result list.
    server.setFlowState("1", SarocServer::FlowReady, true);
    QVERIFY(server.submitFlow(flowXml("2", "Two"), outFlow, outResult, true, true));
    // The refusal's "Abort" entry must not show up in the next submission's list. The text is
    // trimmed because a serialised document may end with a line break.
    QCOMPARE(server.getSubmitResult().trimmed(), QStringLiteral("<Data/>"));
}

// A submission with a known id is a change: it keeps the file the flow was loaded from, even one
// not named after the Flow_N pattern, and takes no new number.
void tst_FlowRegistry::changedFlowReplacesItsFile()
{
    writeFlowFile("Mine.xml", flowXml("5", "Before"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    // Kept from before the submission to show that pointers held elsewhere still point to the
    // registered flow afterwards.
    Flow *flow = server.getFlowById("5");
    QString outFlow;
    QString outResult;
    QVERIFY(server.submitFlow(flowXml("5", "After"), outFlow, outResult, false, true));
    // The same object, its own file, the new content.
    QCOMPARE(server.getFlowById("5"), flow);
    QCOMPARE(flow->getFlowName(), QStringLiteral("After"));
    QCOMPARE(QDir(flowsFolder()).entryList(QDir::Files), QStringList({"Mine.xml"}));
    QVERIFY(server.getFlowByIdAsXML("5").contains("After"));
    QVERIFY(outFlow.contains("After"));
}

// Two threads submit ten new flows each, so finding a free file name and claiming it must not
// interleave. Otherwise both could pick the same number and one flow would overwrite the other.
void tst_FlowRegistry::twoSubmissionsGetTwoFiles()
{
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    bool results[2] = {false, false};
    // Each thread writes its own element of results, and the test reads them after both waits, so
    // no lock is needed. An early return leaves the element false, which reports the failure to
    // the test's thread.
    const auto submit = [&server, &results](int index) {
        for (int round = 0; round < 10; ++round) {
            QString outFlow;
            QString outResult;
            // Ids run from "0-0" to "1-9", so no submission counts as a change of an earlier flow.
            const QString id = QStringLiteral("%1-%2").arg(index).arg(round);
            if (!server.submitFlow(flowXml(id, id), outFlow, outResult, false, false))
                return;
        }
        results[index] = true;
    };
    std::unique_ptr<QThread> first(QThread::create(submit, 0));
    std::unique_ptr<QThread> second(QThread::create(submit, 1));
    first->start();
    second->start();
    QVERIFY(first->wait(30000));
    QVERIFY(second->wait(30000));
    QVERIFY(results[0] && results[1]);
    QCOMPARE(server.listLoadedFlows().size(), 20);
    QStringList files = QDir(flowsFolder()).entryList(QDir::Files);
    QCOMPARE(files.size(), 20);
    QSet<QString> fileNames;
    for (Flow *flow : server.getFlows())
        fileNames.insert(flow->getFileName());
    QCOMPARE(fileNames.size(), 20);
    // Twenty distinct names that include 1 to 20 leave no room for a skipped number.
    for (int n = 1; n <= 20; ++n)
        QVERIFY(fileNames.contains(QStringLiteral("Flow_%1.xml").arg(n)));
}

void tst_FlowRegistry::lookUps()
{
    TestSupport::LogCapture capture;
    writeFlowFile("Flow_1.xml", flowXml("b", "Same"));
    writeFlowFile("Flow_2.xml", flowXml("a", "Same"));
    writeFlowFile("Flow_3.xml", flowXml("c", "Other"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    // With two flows of one name the smaller id wins, not the smaller file number: "a" lies in
    // Flow_2.xml and "b" in Flow_1.xml.
    QCOMPARE(server.getFlowByName("Same", true), server.getFlowById("a"));
    QVERIFY(!server.getFlowByName("same", true));
    QCOMPARE(server.getFlowName("c"), QStringLiteral("Other"));
    QCOMPARE(server.getFlowName("x"), QString());
    // An unknown id is reported as ready, so the return value alone does not tell that a flow
    // exists; the log entry does.
    QCOMPARE(server.getFlowState("x", true), SarocServer::FlowReady);
    QVERIFY(capture.contains(SevAssert, "Can't find a flow with such Id: x"));
    server.setFlowState("x", SarocServer::FlowRunning, true);
    QVERIFY(capture.contains(SevAssert, "Can't find a flow with such Id: x"));
    QVERIFY(!server.addFlow(nullptr));

    // States start at 1, so the empty text at index 0 merely keeps each text at the index of its
    // state.
    const QStringList texts{"", "Ready", "Starting", "Running", "Stopping", "CheckedOut"};
    for (int state = 1; state <= 5; ++state) {
        server.setFlowState("c", SarocServer::FlowState(state), true);
        QCOMPARE(server.getFlowState("c", true), SarocServer::FlowState(state));
        QCOMPARE(server.getFlowById("c")->getFlowState(), texts.at(state));
        // Checked out (5) does not count as running, although such a flow can be neither changed
        // nor removed.
        QCOMPARE(server.isRunning(QStringLiteral("c")), state >= 2 && state <= 4);
    }
}

void tst_FlowRegistry::removeFlow_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("folder"); // the flow's folder name
    QTest::addColumn<bool>("removed");   // from the registry
    QTest::addColumn<bool>("foldersGone");
    QTest::newRow("ready") << 1 << "Flow A" << true << true;
    // Without a usable folder name the flow still leaves the registry, but no folder is deleted.
    QTest::newRow("no folder name") << 1 << "" << true << false;
    QTest::newRow("parent") << 1 << ".." << true << false;
    // A flow's folder has to lie directly under its root. "Flow A/inner" does exist under the base
    // folder and still nothing is deleted.
    QTest::newRow("nested") << 1 << "Flow A/inner" << true << false;
    QTest::newRow("starting") << 2 << "Flow A" << false << false;
    QTest::newRow("running") << 3 << "Flow A" << false << false;
    QTest::newRow("stopping") << 4 << "Flow A" << false << false;
    QTest::newRow("checked out") << 5 << "Flow A" << false << false;
}

void tst_FlowRegistry::removeFlow()
{
    QFETCH(int, state);
    QFETCH(QString, folder);
    QFETCH(bool, removed);
    QFETCH(bool, foldersGone);
    TestSupport::LogCapture capture;
    const QString base = SarocServer::mServerSettings.getBaseFolder();
    const QString problems = SarocServer::mServerSettings.getProblemFilesFolder();
    QVERIFY(!base.isEmpty() && !problems.isEmpty());
    // Both roots hold a "Flow A", since a removal has to clear the two together; "Keep" is the
    // neighbour that must survive.
    QVERIFY(QDir().mkpath(base + "/Flow A/inner"));
    QVERIFY(QDir().mkpath(problems + "/Flow A"));
    QVERIFY(QDir().mkpath(base + "/Keep"));
    writeFlowFile("Flow_1.xml", flowXml("1", "One", folder));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    server.setFlowState("1", SarocServer::FlowState(state), true);

    QCOMPARE(server.removeFlow("1"), removed);
    QCOMPARE(server.getFlowById("1") == nullptr, removed);
    QCOMPARE(QFileInfo::exists(flowsFolder() + "/Flow_1.xml"), !removed);
    QCOMPARE(QFileInfo::exists(base + "/Flow A"), !foldersGone);
    QCOMPARE(QFileInfo::exists(problems + "/Flow A"), !foldersGone);
    // Nothing else in the roots is touched.
    QVERIFY(QFileInfo::exists(base + "/Keep"));
    QVERIFY(QFileInfo::exists(base));
    QVERIFY(QFileInfo::exists(problems));
    // For the rows that removed the flow, a second removal must return false. For the refused rows
    // either answer passes here.
    QVERIFY(!server.removeFlow("1") || !removed);
}

void tst_FlowRegistry::removeKeepsFoldersOutsideRoots()
{
    const QString base = SarocServer::mServerSettings.getBaseFolder();
    const QString problems = SarocServer::mServerSettings.getProblemFilesFolder();
    const QString outside = m_root->makeFolder("outside/Linked");
    m_root->writeFile("outside/Linked/precious.pdf", "data");
    // The flow's folder is a link that leads out of the backing root.
    QVERIFY(QFile::link(outside, base + "/Linked"));
    QVERIFY(QFile::link(outside, problems + "/Linked"));
    writeFlowFile("Flow_1.xml", flowXml("1", "One", "Linked"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    // Begins after the load, so the count below covers messages of the removal alone.
    TestSupport::LogCapture capture;
    QVERIFY(server.removeFlow("1"));
    QVERIFY(QFileInfo::exists(outside + "/precious.pdf"));
    // Neither link is followed nor touched: only what lies inside a root
    // after links are resolved is removed.
    QVERIFY(QFileInfo(base + "/Linked").isSymLink());
    QVERIFY(QFileInfo(problems + "/Linked").isSymLink());
    // One message for each root, base and problem files, as the flow's folder is a link in both.
    QCOMPARE(capture.operations(SevAssert).filter("Flow folder lies outside its root").size(), 2);
    // A marker written through a link would land in the link's target, so this looks for it there.
    QVERIFY(!QFileInfo::exists(outside + "/this_folder_is_marked_for_deletion.txt"));
}

void tst_FlowRegistry::validatedSubmission()
{
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    const QString object = QStringLiteral(
        "<Object Id=\"3\" Class=\"object\"><Fields><Type>Folder</Type><Name>A</Name></Fields></Object>");
    // Two objects with one id: refused before anything is stored.
    const QString twice = QStringLiteral("<Data Id=\"4\"><Header><Fields><Name>Four</Name></Fields>"
                                         "</Header>%1%1</Data>").arg(object);
    QString outFlow;
    QString outResult;
    QVERIFY(!server.submitFlow(twice, outFlow, outResult, true, true));
    QCOMPARE(resultEntries(outResult).size(), 1);
    QVERIFY(outResult.contains("several flow objects have the same internal ID"));
    // The refusal leaves no half-registered flow behind.
    QVERIFY(!server.getFlowById("4"));
    QVERIFY(server.submitFlow(flowXml("5", "Five"), outFlow, outResult, true, true));
    QVERIFY(server.getFlowById("5"));
    // The flow got its base folder, named after the flow.
    const std::unique_ptr<Flow> stored(Flow::openFromString(outFlow));
    QVERIFY(stored);
    // The submitted text named no folder, so this value was added by the server and sent back in
    // outFlow.
    QCOMPARE(stored->getFolderName(), QStringLiteral("Five"));
    QVERIFY(QFileInfo(QDir(SarocServer::mServerSettings.getBaseFolder()).filePath("Five")).isDir());

    // A rename: the base folder follows, nothing is stored.
    QVERIFY(server.submitFlowName(outFlow.replace("<Name>Five</Name>", "<Name>Six</Name>"), outFlow,
                                  outResult));
    QVERIFY(outResult.isEmpty());
    QVERIFY(!server.submitFlowName("<Data", outFlow, outResult));
    QVERIFY(outResult.contains("Invalid flow syntax"));
}

// The class with Q_OBJECT is defined in a source file, so the generated moc code has to be
// included below it.
QTEST_MAIN(tst_FlowRegistry)
#include "tst_flowregistry.moc"
