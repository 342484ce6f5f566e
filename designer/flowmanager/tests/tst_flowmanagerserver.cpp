// The flow manager against the real server program on 127.0.0.1 in a
// temporary data root: start-up gives every server flow a view and a cache
// file; a new flow gets the server's id, is started and stopped, exported
// as a package and imported back, and is deleted after the question; the
// version adjustment backs every flow up and submits it again where it is,
// under its id, with the jobs waiting in its folders.
#include "serverprogram.h"
#include "boxclicker.h"
#include "tests/support/screenshots.h"
#include "server/service/tests/clientwire.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/flowwizard/flowwizard.h"
#include "designer/flowwizard/wizpages.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include <QAbstractButton>
#include <QDirIterator>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include "designer/tests/doubles/fakeflowpanelink.h"
#include <QTimer>
#include <memory>
#include <signal.h>

using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

// The program path is fixed at build time through a macro, so these tests run a separate server
// process and reach it over its ports and its files on disk. The waits on the server use the bound
// that ServerProgram defines.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
// Handed to ServerProgram::start() as a list that ends with a null pointer; a new argument goes
// before that null.
const char *const kArguments[] = {"tst_flowmanagerserver", nullptr};

using SelectionPane = FakeFlowPaneLink;

} // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share one server
// process and one temporary root. Each test opens its own connection and gives its FlowManager a
// folder of its own under the root, so cache files don't mix. Flows that a test leaves on the
// server are there for the next one, which is why the tests compare with counts taken at their
// start and use flow names of their own.
class tst_FlowManagerServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void flowLifeCycle();
    void versionAdjustment();
    void adjustmentKeepsCheckpointJob();
    void createNewAfterDeletingImportedFlow();
    void refusedFlowLeavesNothing();
    void newFlowNamePassesOverServerFolders();
    void renameToTakenNameNumbersAsImport();
    void unansweredImportNamesItsFile();

private:
    // The folder of the server's application data root named `name`
    // ("backing", "ProblemFiles"); empty when there is none.
    QString serverFolder(const QString &name) const;
    // Declared before m_server and so destroyed after it: the server object is gone before the
    // directory holding its data is removed.
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_FlowManagerServer::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip the test functions, so none of them runs
    // without a data root or a server.
    QVERIFY(m_root.isValid());
    // start() reports by text: an empty string is success, anything else is the reason, which
    // QVERIFY2 prints. The data goes into "data" below the root, the folder that serverFolder()
    // searches later.
    const QString error =
        m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FlowManagerServer::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FlowManagerServer::flowLifeCycle()
{
    // The port is asked from the running server, not fixed. The connection is declared first
    // because the dialog and the manager keep working through it: they are destroyed before it
    // when the test ends or a failed check returns early.
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager::resetFileCounter();
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("designer")));
    SelectionPane pane;
    // The start, stop and delete commands take their flows from the pane's selection. The test
    // fills that selection itself, so no real flow list has to be shown or clicked.
    flows.setFlowPane(&pane);

    QList<QString> serverFlows;
    // connectServer() fills the list with the XML of each flow the server holds and returns an
    // empty string when it fails. That list is what startManager() builds the views from, so the
    // two calls belong in this order.
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    // Views and cache files are both counted against the server's list, so the check holds for an
    // empty server (0, 0 and 0) as well as for one that has flows already.
    QCOMPARE(flows.managedFlows().size(), serverFlows.size());
    QCOMPARE(QDir(flows.managedFolder()).entryList({QStringLiteral("flows *.xml")}, QDir::Files)
                 .size(),
             serverFlows.size());

    // A new flow takes the id the server hands out.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
    // The name set through this header object belongs to the flow itself: the question asked
    // before the deletion below quotes it.
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(QStringLiteral("Round trip"));
    FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
    // A null view means the flow was not taken, the case refusedFlowLeavesNothing() goes through.
    // Checking it here also protects the calls on the view that follow.
    QVERIFY(view);
    const QString id = view->flowId();
    QVERIFY(!id.isEmpty());
    // The id is written back into the caller's flow object and not just into the view, so both can
    // be used to find the flow afterwards.
    QCOMPARE(flow->getId(), id);
    // The status reaches the view through polling, which needs a running event loop. The QTRY
    // macros keep processing events while they wait; a plain QCOMPARE here would look once and
    // could be too early.
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);

    // Start: "Starting" at once, then "Running" from the polling.
    pane.selection = {view};
    flows.startSelectedFlows();
    // A plain compare, because a retrying one would also accept a status that turns up late. The
    // view has to show it by the time startSelectedFlows() returns.
    QCOMPARE(view->flowStatus(), QStringLiteral("Starting"));
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    flows.stopSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);

    // Export as a package, then import it back.
    const QString package = m_root.filePath(QStringLiteral("Round trip.sflow"));
    flows.exportFlows(package, {view});
    // The export may still be under way when exportFlows() returns, so the import waits for the
    // file to exist.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(package), kTimeout);
    const int before = flows.managedFlows().size();
    flows.importFlows({package});
    // The exported flow is still managed, so the import has to add a second flow beside it and not
    // replace it: with 1 flow before there are 2 after.
    QCOMPARE(flows.managedFlows().size(), before + 1);

    // Delete after the question.
    QStringList asked;
    QTimer answer;
    answer.setInterval(20);
    // deleteSelectedFlows() doesn't return until its question is answered, so the answer has to
    // come from a timer that fires inside the box's own event loop. A tick that finds no modal
    // message box does nothing, and other modal windows are passed over by the cast. The text is
    // noted before the click because the click closes the box.
    connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked.append(box->text());
        box->button(QMessageBox::Yes)->click();
    });
    // Started ahead of the deletion; started after it, the timer would never get to run, as the
    // call would still be waiting for an answer.
    answer.start();
    pane.selection = {view};
    flows.deleteSelectedFlows();
    // Comparing the whole list checks the wording and also that the question came exactly once.
    QCOMPARE(asked, QStringList{QStringLiteral(
                        "Are you sure you want to delete the 'Round trip' flow?")});
    // The deletion is checked on both sides: the manager's map, which is keyed by flow id, and
    // then a list fetched anew from the server.
    QVERIFY(!flows.managedFlows().contains(id));
    QList<QString> after;
    QVERIFY(!dialog.connectServer(&after).isEmpty());
    for (const QString &xml : std::as_const(after)) {
        std::unique_ptr<DVCore::Flow> left(DVCore::Flow::openFromString(xml));
        // Text that can't be read as a flow gives null, which fails the test here before the id is
        // asked from it.
        QVERIFY(left);
        QVERIFY(left->getId() != id);
    }
}

void tst_FlowManagerServer::versionAdjustment()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("adjusting")));
    SelectionPane pane;
    flows.setFlowPane(&pane);
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    // Two flows with known names, added to whatever the earlier tests left on the server, so that
    // the adjustment has more than one flow to go through.
    for (const char *name : {"Alpha", "Beta"}) {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
        DVCore::FlowObject header = flow->getHeader();
        header.createField(QStringLiteral("Name"));
        header.getField(QStringLiteral("Name")).setValue(QLatin1String(name));
        QVERIFY(flows.addManagedFlow(flow.get(), true, true, true));
    }
    // Sorted, so that the order in which the server lists its flows doesn't matter. A flow that
    // can't be read counts as an empty name and isn't dropped: if Beta came back damaged,
    // {"Alpha", "Beta"} would be compared with {"", "Alpha"} and the test would fail.
    const auto names = [](const QList<QString> &xmls) {
        QStringList found;
        for (const QString &xml : xmls) {
            std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
            found.append(flow ? flow->getFlowName() : QString());
        }
        found.sort();
        return found;
    };
    QList<QString> before;
    QVERIFY(!dialog.connectServer(&before).isEmpty());
    QVERIFY(names(before).contains(QStringLiteral("Alpha")));
    // Lets the polling that followed the new flows come to rest, so the adjustment starts from a
    // settled manager.
    QTRY_VERIFY_WITH_TIMEOUT(flows.watchList().isEmpty() || !flows.isPolling(), kTimeout);
    // The same for the ids. Names alone would also match if the flows had been made anew under
    // other ids; the ids tell the two cases apart.
    const auto ids = [](const QList<QString> &xmls) {
        QStringList found;
        for (const QString &xml : xmls) {
            std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
            found.append(flow ? flow->getId() : QString());
        }
        found.sort();
        return found;
    };
    // A job waiting among Alpha's problem jobs, as one waits in any of a
    // flow's folders.
    const QString problems = serverFolder(QStringLiteral("ProblemFiles"));
    // With an empty result the path built next would start at "/Alpha", outside the data root, so
    // the search has to have succeeded before it is used.
    QVERIFY(!problems.isEmpty());
    const QString waiting = problems + QStringLiteral("/Alpha/_0000A_waiting.pdf");
    // The server makes a folder for the flow, with the flow's name, below ProblemFiles. The job
    // can only be put there once that folder exists.
    QVERIFY(QFileInfo(problems + QStringLiteral("/Alpha")).isDir());
    {
        // The block closes the file, and so flushes it, before the adjustment starts. The job is
        // written straight into the server's folder without the server taking part.
        QFile job(waiting);
        QVERIFY(job.open(QIODevice::WriteOnly) && job.write("%PDF-1.4\n") > 0);
    }

    // Has to exist before adjustExistingFlows(), which asks its question and waits for the answer
    // within the call. Each box that is met is recorded, so a failure message would show up as a
    // second entry.
    BoxClicker proceed(QStringLiteral("Proceed"));
    QVERIFY(flows.adjustExistingFlows());
    proceed.timer.stop();
    QCOMPARE(proceed.boxes.size(), 1); // the question only: no failure was reported
    // The adjustment is complete when the call returns; the checks below rely on that and don't
    // wait.
    QVERIFY(!flows.isAdjusting());

    // One package per flow in the dated backup folder, named by name and id.
    const QStringList packages =
        QDir(flows.lastBackupFolder()).entryList({QStringLiteral("*.sflow")}, QDir::Files);
    // The backup takes in every flow the server had, also those left by earlier tests, so the
    // count is compared with the list and not with 2.
    QCOMPARE(packages.size(), before.size());
    // The pattern asks for the name, an underscore and at least one more character:
    // "Alpha_12.sflow" fits, "Alpha.sflow" does not. Exactly one match means Alpha was saved once.
    QVERIFY(packages.filter(QRegularExpression(QStringLiteral("^Alpha_.+\\.sflow$"))).size() == 1);
    // The server holds the same flows again, and the designer shows them.
    QList<QString> after;
    QVERIFY(!dialog.connectServer(&after).isEmpty());
    QCOMPARE(names(after), names(before));
    // Adjusted in place: the same flows under their ids, with their jobs.
    QCOMPARE(ids(after), ids(before));
    // Had the flow's folder been removed and made again on the way, the ids could still agree but
    // this file would be gone.
    QVERIFY(QFileInfo::exists(waiting));
    QStringList shown;
    for (FlowView *view : flows.managedFlows())
        shown.append(view->flowName());
    // managedFlows() is keyed by id, so its order says nothing about names; the list is sorted to
    // match what names() returns.
    shown.sort();
    QCOMPARE(shown, names(before));
    // The adjustment runs once.
    auto store = DVCore::SettingsStores::open(
        QSettings::UserScope, DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
        DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
    // The adjustment leaves "No" in the settings store once it is done.
    // adjustmentKeepsCheckpointJob() writes "Yes" under the same key to make a further adjustment
    // due.
    QCOMPARE(store->value(QStringLiteral("VersionChanged")).toString(), QStringLiteral("No"));
}

// A data root the previous release left: a running flow whose job waits
// in a checkpoint (put there by the flow itself) and the server's record
// of the version change. The adjustment answered "Proceed" leaves the job
// waiting where it was; a client then routes it and it arrives.
void tst_FlowManagerServer::adjustmentKeepsCheckpointJob()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("checkpointed")));
    SelectionPane pane;
    flows.setFlowPane(&pane);
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));

    // "Drop" -> checkpoint "Approve" -> along "Done" (5) -> "Printed", as
    // the designer makes the elements from its defaults.
    const QString drop = m_root.filePath(QStringLiteral("cp-drop"));
    const QString approve = m_root.filePath(QStringLiteral("cp-approve"));
    const QString printed = m_root.filePath(QStringLiteral("cp-printed"));
    // The folders the flow's elements point to are made before the flow exists, and outside the
    // server's "data" folder.
    for (const QString &folder : {drop, approve, printed})
        QVERIFY(QDir().mkpath(folder));
    const QString defaults = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
    QDomDocument document;
    QDomElement root = document.appendChild(document.createElement(QStringLiteral("Data"))).toElement();
    // The empty Id leaves the choice to the server; the test reads the id it was given from the
    // view.
    root.setAttribute(QStringLiteral("Id"), QString());
    QDomElement header = root.appendChild(document.createElement(QStringLiteral("Header")))
                             .appendChild(document.createElement(QStringLiteral("Fields")))
                             .toElement();
    // LastObjId is the highest object id in use. The objects below are numbered 1 to 5, so adding
    // one means raising this value too.
    for (const auto &[key, value] : QList<QPair<QString, QString>>{{"Name", "Checkpointed"},
                                                                  {"FlowFolder", ""},
                                                                  {"LastObjId", "5"}})
        header.appendChild(document.createElement(key)).appendChild(document.createTextNode(value));
    // Objects 1 to 3 are the elements and 4 and 5 the connections between them, which name their
    // ends by object id: 4 leads from 1 to 2, and 5 from 2 to 3. The client calls further down use
    // these numbers directly, checkpoint 2 and connection 5, so a renumbering has to reach them as
    // well.
    const QList<QDomElement> objects = {
        ClientWire::flowObject(document, defaults, "Basics/xml_FolderDefaults.xml", "1",
                               {{"Name", "Drop"}, {"Path", drop}}),
        ClientWire::flowObject(document, defaults, "Communication/xml_CheckpointDefaults.xml", "2",
                               {{"Name", "Approve"}, {"Path", approve}}),
        ClientWire::flowObject(document, defaults, "Basics/xml_FolderDefaults.xml", "3",
                               {{"Name", "Printed"}, {"Path", printed}}),
        ClientWire::flowObject(document, defaults, "Basics/xml_ConnectionMoveDefaults.xml", "4",
                               {{"Sourceobject", "1"}, {"Destobject", "2"}}),
        ClientWire::flowObject(document, defaults, "Basics/xml_ConnectionMoveDefaults.xml", "5",
                               {{"Name", "Done"}, {"Sourceobject", "2"}, {"Destobject", "3"}}),
    };
    for (const QDomElement &object : objects) {
        // Checked before it is appended, because a null element would simply be absent from the
        // document and the fault would show only much later, as a job that never arrives.
        QVERIFY(!object.isNull());
        root.appendChild(object);
    }
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(document.toString()));
    QVERIFY(flow);
    FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
    QVERIFY(view);
    const QString id = view->flowId();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
    pane.selection = {view};
    flows.startSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    // Written only once the flow is running, so that it is the flow itself that carries the file
    // from the drop folder to the checkpoint.
    QVERIFY(TestSupport::writeFile(drop + QStringLiteral("/order.pdf"), "%PDF-1.4 order"));
    QStringList waiting;
    // The assignment stands inside the condition, so every retry looks again and the list kept is
    // the one that passed. first() below therefore has an entry to return.
    QTRY_VERIFY_WITH_TIMEOUT((waiting = ClientWire::jobItems({approve}, QStringLiteral("order.pdf"))).size() == 1,
                             kTimeout);
    const QString job = waiting.first();
    // The job's file name starts with an underscore and the five characters of the job id: for
    // "_0000A_order.pdf", mid(1, 5) skips the underscore and gives "0000A".
    const QByteArray jobId = QFileInfo(job).fileName().mid(1, 5).toLatin1();

    // The record the server writes at its first start after an update.
    {
        auto store = DVCore::SettingsStores::open(
            QSettings::UserScope, DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
            DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
        // versionAdjustment() ended with "No" under this key, so the state of a server that has
        // just been updated has to be set again here.
        store->setValue(QStringLiteral("VersionChanged"), QStringLiteral("Yes"));
    }
    BoxClicker proceed(QStringLiteral("Proceed"), QStringLiteral("adjust-checkpoint-"));
    QVERIFY(flows.adjustExistingFlows());
    proceed.timer.stop();
    // One box is the question alone. When there are more, the joined texts in the failure message
    // show what was reported.
    QVERIFY2(proceed.boxes.size() == 1, qPrintable(proceed.boxes.join(QLatin1Char('\n'))));
    QVERIFY(!flows.isAdjusting());

    // The same flow under its id, the job waiting where it waited.
    QCOMPARE(ClientWire::jobItems({approve}, QStringLiteral("order.pdf")), QStringList{job});
    // The view is looked up again by id, since the adjustment may have put another one in its
    // place; the earlier pointer must not be used past this point. value() gives null if the id is
    // no longer there.
    view = flows.managedFlows().value(id);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(!flows.isPolling(), kTimeout);
    // The flow may come out of the adjustment running or stopped. Both are accepted, but it has to
    // run for the routing below, so it is started only when needed.
    if (view->flowStatus() != QLatin1String("Running")) {
        pane.selection = {view};
        flows.startSelectedFlows();
        QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    }

    // A client of the shop lists the job and routes it along "Done".
    QString users;
    // The database is searched for by file name below the data root, so the test doesn't depend on
    // the folder layout the server chooses there.
    QDirIterator it(m_root.filePath(QStringLiteral("data")), {QStringLiteral("UserDatabase.db3")}, QDir::Files,
                    QDirIterator::Subdirectories);
    if (it.hasNext())
        users = it.next();
    QVERIFY(!users.isEmpty());
    QProcess sqlite;
    // Adds a client account straight to the server's database with the sqlite3 command line tool,
    // which has to be installed. The user belongs to the group through its id, 17 in both rows,
    // and the group's allcheckpoints flag opens every checkpoint to it, so no rights for this one
    // flow have to be entered.
    sqlite.start(QStringLiteral("sqlite3"),
                 {users, QStringLiteral("insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) "
                                        "values (17, 'Approvers', 1, 1, 1);"
                                        "insert into users (name, fullname, email, usersgroup, password) values "
                                        "('carla', 'Carla C', NULL, 17, 'carla-pw');")});
    QVERIFY(sqlite.waitForFinished(60000));
    QCOMPARE(sqlite.exitCode(), 0);
    // toInt() gives 0 for a missing or unreadable setting, which the check below turns into a
    // clear failure before anything is posted.
    const quint16 clientPort = quint16(
        Omvika::ConfigurationManager::getValue(QStringLiteral("InternalCommunication/PortForListeningToMirabo")).toInt());
    QVERIFY(clientPort != 0);
    // Puts one operation into its envelope and posts it as the user added above, so that account
    // has to be in the database before the first call.
    const auto call = [&](const QByteArray &operation) {
        return ClientWire::post(clientPort, "carla:carla-pw", "text/xml; charset=utf-8",
                                ClientWire::envelope(operation), 60000, 60000);
    };
    // Both operations name the checkpoint in the same way: by the flow's id and by the object id 2
    // that the element has within the flow.
    const QByteArray point = "<flowId>" + id.toLatin1() + "</flowId><checkPointId>2</checkPointId>";
    QStringList listed;
    // Each retry posts a new request, until the job's id is among those the server lists. Only
    // then is the job routed.
    QTRY_VERIFY_WITH_TIMEOUT((listed = ClientWire::values(call("<mirabo:GetCheckpointJobs>" + point
                                                                + "</mirabo:GetCheckpointJobs>")
                                                               .body,
                                                           QStringLiteral("jobIds")))
                                 .contains(QString::fromLatin1(jobId)),
                             kTimeout);
    // Sent once, unlike the listing, because it moves the job on: a second call would no longer
    // find it at the checkpoint. Connection 5 is the one named "Done", leading to object 3.
    const ClientWire::Answer routed =
        call("<mirabo:PushCheckpointJob>" + point + "<jobId>" + jobId
             + "</jobId><jobInfo><connectionIds>5</connectionIds><jobName>order.pdf</jobName></jobInfo>"
               "</mirabo:PushCheckpointJob>");
    QVERIFY2(routed.status == 200, routed.body.constData());
    QTRY_COMPARE_WITH_TIMEOUT(ClientWire::jobItems({printed}, QStringLiteral("order.pdf")).size(), 1, kTimeout);
    // The file's content is compared too, so a file that merely has the right name doesn't pass.
    QCOMPARE(TestSupport::readFile(ClientWire::jobItems({printed}, QStringLiteral("order.pdf")).first()),
             QByteArray("%PDF-1.4 order"));
    // Nothing may stay behind at the checkpoint: the job is moved, not copied.
    QVERIFY(ClientWire::jobItems({approve}, QStringLiteral("order.pdf")).isEmpty());
    pane.selection = {view};
    // The server goes on serving the tests that follow, so this flow is brought to rest first.
    flows.stopSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
}

// A package from another server whose flow has the id this server's
// counter hands out next is imported (keeping its id) and deleted; then
// the new-flow wizard makes a flow, which the server takes under another
// id, with what was typed into the wizard.
void tst_FlowManagerServer::createNewAfterDeletingImportedFlow()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("importing")));
    SelectionPane pane;
    flows.setFlowPane(&pane);
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));

    // Asking for an id uses it up without making a flow. If "41" is handed out here, the counter's
    // next one is 42, and that is the id the package gets. The test thus relies on the counter
    // going up by one and on nothing else asking for an id in between.
    const QString handed = dialog.requestString(Omvika::ServerOperationDialog::CreateNewFlow, QString());
    QVERIFY(!handed.isEmpty());
    const QString next = QString::number(handed.toULongLong() + 1);
    const QString package = m_root.filePath(QStringLiteral("From elsewhere.sflow"));
    QProcess python;
    // Builds the package by hand as a zip archive with a single flow.xml, because an export from
    // this server would carry an id of its own. The path and the XML go in as arguments and need
    // no quoting inside the script.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr('flow.xml', sys.argv[2])\n"),
                  package,
                  QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"%1\"><Header><Fields>"
                                 "<Name>From elsewhere</Name><FlowFolder>From elsewhere</FlowFolder>"
                                 "<LastObjId>0</LastObjId></Fields></Header></Data>\n")
                      .arg(next)});
    QVERIFY(python.waitForFinished(30000) && python.exitCode() == 0);
    flows.importFlows({package});
    // Looking the flow up under the prepared id shows that the import kept it; if not, the failure
    // message lists the ids that are there.
    FlowView *imported = flows.managedFlows().value(next);
    QVERIFY2(imported, qPrintable(flows.managedFlows().keys().join(QLatin1Char(','))));
    QTRY_VERIFY_WITH_TIMEOUT(!flows.isPolling(), kTimeout);

    // The ampersand is part of the button's text, where it marks the keyboard shortcut, and the
    // clicker is given the text with it.
    BoxClicker yes(QStringLiteral("&Yes"), QStringLiteral("import-delete-"));
    pane.selection = {imported};
    flows.deleteSelectedFlows();
    yes.timer.stop();
    QCOMPARE(yes.boxes.size(), 1);
    QVERIFY(!flows.managedFlows().contains(next));

    // createNewFlow() gets its wizard from this factory, so it has to be set before the call.
    flows.setWizardFactory(Omvika::FlowWizardLink::factory());
    // Here the clicker stands by for a message that should not come: it would close the box so
    // that the test can't hang, and the recorded text then fails the check below.
    BoxClicker told(QStringLiteral("OK"), QStringLiteral("import-create-"));
    QTimer finish;
    finish.setInterval(20);
    // createNewFlow() shows the wizard modally and returns when it is closed, so the wizard is
    // operated from a timer firing in its event loop. Ticks do nothing until the wizard is the
    // active modal window and visible.
    connect(&finish, &QTimer::timeout, [&finish] {
        auto *wizard = qobject_cast<Omvika::FlowWizard *>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible())
            return;
        // Stopped before the first click: the clicks process events, and another tick would
        // otherwise operate the same wizard a second time.
        finish.stop();
        TestSupport::saveScreenshot(wizard, QStringLiteral("import-wizard"));
        wizard->titlePage()->entryList()->setCurrentRow(0);
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        wizard->namePage()->nameEdit()->setText(QStringLiteral("Typed after the import"));
        QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    });
    finish.start();
    const int before = flows.managedFlows().size();
    flows.createNewFlow();
    // Stops the timer also when no wizard ever appeared, so that it can't act on a later window.
    finish.stop();
    told.timer.stop();
    QVERIFY2(told.boxes.isEmpty(), qPrintable(told.boxes.join(QLatin1Char('\n'))));
    QCOMPARE(flows.managedFlows().size(), before + 1);
    FlowView *created = nullptr;
    for (FlowView *view : flows.managedFlows())
        if (view->flowName() == QLatin1String("Typed after the import"))
            created = view;
    QVERIFY(created);
    QVERIFY(created->flowId() != next);
    QList<QString> after;
    QVERIFY(!dialog.connectServer(&after).isEmpty());
    // Looks into the XML the server returns, so the typed name must have reached the server and
    // not just the view.
    QVERIFY(std::any_of(after.cbegin(), after.cend(), [](const QString &xml) {
        return xml.contains(QLatin1String("<Name>Typed after the import</Name>"));
    }));
}

QString tst_FlowManagerServer::serverFolder(const QString &name) const
{
    // Searches the whole tree below "data" and returns the first folder found, so it is meant for
    // names that occur once there. An empty result must be checked before a path is built from it,
    // as the callers do.
    QDirIterator it(m_root.filePath(QStringLiteral("data")), {name}, QDir::Dirs,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// A flow the server refuses leaves nothing behind: no cache file, no
// folders on the server, and its name is free for the next try. The user
// reads what the server found.
void tst_FlowManagerServer::refusedFlowLeavesNothing()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("refusing")));
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    const QString backing = serverFolder(QStringLiteral("backing"));
    const QString problems = serverFolder(QStringLiteral("ProblemFiles"));
    QVERIFY(!backing.isEmpty() && !problems.isEmpty());
    // The cache files as they stand before the first attempt; entryList() sorts by name, so the
    // lists can be compared as a whole later on.
    const QStringList cacheBefore =
        flows.managedFolder().entryList({QStringLiteral("flows *.xml")}, QDir::Files);

    BoxClicker ok(QStringLiteral("OK"));
    // The second round submits the same name again. A folder left by the first would then be
    // reported as a clash of names, which is what the check for "Folder with the same name" would
    // catch.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A mail receiver without its server.
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
        flow->getHeader().createField(QStringLiteral("Name")).setValue(QStringLiteral("Refused flow"));
        // The element is taken with its default values, in which the required server address is
        // empty. That is the one thing the server is expected to complain about.
        QVERIFY(!flow->createFromXml(
                         Omvika::ResourcesManager::getElementDefaultsXML(QStringLiteral("MailReceive")))
                     .isNull());
        QVERIFY(!flows.addManagedFlow(flow.get(), true, true, false));
        // Exactly one more box per attempt: 1 after the first and 2 after the second.
        QCOMPARE(ok.boxes.size(), attempt + 1);
        const QString box = ok.boxes.last();
        // A recorded box is its title and its text joined by a bar, so this checks the title.
        QVERIFY2(box.startsWith(QLatin1String("Flow creation failed|")), qPrintable(box));
        // Named as the user reads them: the element, the field's label.
        QVERIFY2(box.contains(QLatin1String("\n- Mail receive: POP3 server address: Required field is empty")),
                 qPrintable(box));
        QVERIFY2(!box.contains(QLatin1String("Folder with the same name")), qPrintable(box));
        QCOMPARE(flows.managedFolder().entryList({QStringLiteral("flows *.xml")}, QDir::Files),
                 cacheBefore);
        QVERIFY(!QFileInfo::exists(backing + QStringLiteral("/Refused flow")));
        QVERIFY(!QFileInfo::exists(problems + QStringLiteral("/Refused flow")));
    }
    QList<QString> after;
    QVERIFY(!dialog.connectServer(&after).isEmpty());
    // The count is back at what it was before the attempts, so neither left a flow on the server.
    QCOMPARE(after.size(), serverFlows.size());
}

// The server keeps the folder of a flow it could not remove; a new flow's
// default name passes over it.
void tst_FlowManagerServer::newFlowNamePassesOverServerFolders()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("naming")));
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    const QString backing = serverFolder(QStringLiteral("backing"));
    QVERIFY(!backing.isEmpty());
    // A folder that belongs to no flow, made directly on disk. The manager has read its flows
    // already and has none with this name, so only the server's folders can tell that the name is
    // taken.
    QVERIFY(QDir(backing).mkdir(QStringLiteral("Left over")));
    flows.setWizardFactory(Omvika::FlowWizardLink::factory());
    BoxClicker ok(QStringLiteral("OK"));
    QTimer finish;
    finish.setInterval(20);
    // Works as in createNewAfterDeletingImportedFlow(): the wizard is operated from within its own
    // event loop, and the timer is stopped before the clicks.
    connect(&finish, &QTimer::timeout, [&finish] {
        auto *wizard = qobject_cast<Omvika::FlowWizard *>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible())
            return;
        finish.stop();
        // A blank flow named as the leftover folder.
        wizard->titlePage()->entryList()->setCurrentRow(0);
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        wizard->namePage()->nameEdit()->setText(QStringLiteral("Left over"));
        QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    });
    finish.start();
    const int before = flows.managedFlows().size();
    flows.createNewFlow();
    QVERIFY2(ok.boxes.isEmpty(), qPrintable(ok.boxes.join(QLatin1Char('\n'))));
    QCOMPARE(flows.managedFlows().size(), before + 1);
    QStringList names;
    for (FlowView *view : flows.managedFlows())
        names.append(view->flowName());
    // With "Left over" taken, the flow becomes "Left over 1": a space and a number, without the
    // brackets a rename or an import uses.
    QVERIFY2(names.contains(QStringLiteral("Left over 1")), qPrintable(names.join(QLatin1Char('|'))));
    // The server made its folder under the changed name, so both sides agree on it.
    QVERIFY(QFileInfo(backing + QStringLiteral("/Left over 1")).isDir());
}

// A flow renamed to the name of another gets the first free " (n)", as an
// imported flow does, the user is told, and the server has the name.
void tst_FlowManagerServer::renameToTakenNameNumbersAsImport()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("renaming")));
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    QList<FlowView *> views;
    for (const QString &name : {QStringLiteral("Sorter"), QStringLiteral("Second"),
                                QStringLiteral("Third")}) {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
        DVCore::FlowObject header = flow->getHeader();
        header.createField(QStringLiteral("Name"));
        header.getField(QStringLiteral("Name")).setValue(name);
        FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
        QVERIFY(view);
        // Each flow has to be ready before the next is added, so the renames below start with all
        // three at rest.
        QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
        views.append(view);
    }
    BoxClicker ok(QStringLiteral("OK"));
    const QString told =
        QStringLiteral("Flow name in use|A flow named 'Sorter' exists already; this flow is named '%1'.");
    // The blanks around the name are removed before it is compared; otherwise " Sorter " would
    // count as a free name. The first number not in use is 1.
    QVERIFY(flows.renameFlow(views.at(1), QStringLiteral(" Sorter ")));
    QCOMPARE(views.at(1)->flowName(), QStringLiteral("Sorter (1)"));
    QCOMPARE(ok.boxes, QStringList{told.arg(QStringLiteral("Sorter (1)"))});
    // Now "Sorter" and "Sorter (1)" are both taken, so the next free name is "Sorter (2)".
    QVERIFY(flows.renameFlow(views.at(2), QStringLiteral("Sorter")));
    QCOMPARE(views.at(2)->flowName(), QStringLiteral("Sorter (2)"));
    // A flow asked for the name it has already keeps it.
    QVERIFY(flows.renameFlow(views.at(0), QStringLiteral("Sorter")));
    QCOMPARE(views.at(0)->flowName(), QStringLiteral("Sorter"));
    QCOMPARE(ok.boxes.size(), 2);
    QList<QString> after;
    QVERIFY(!dialog.connectServer(&after).isEmpty());
    QStringList names;
    for (const QString &xml : std::as_const(after)) {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
        QVERIFY(flow);
        names.append(flow->getFlowName());
    }
    // The names are read from the server's own copies, so a rename that changed only the view
    // would fail here.
    QVERIFY2(names.contains(QStringLiteral("Sorter (1)")) && names.contains(QStringLiteral("Sorter (2)")),
             qPrintable(names.join(QLatin1Char('|'))));
}

// The server stops answering in the middle of a batch import: the box names
// the package it did not answer, not the first of the batch.
void tst_FlowManagerServer::unansweredImportNamesItsFile()
{
    const qint64 pid = m_server.processId();
    // kill() treats 0 and negative numbers as process groups, so the id has to be positive before
    // any signal is sent.
    QVERIFY(pid > 0);
    // Resumed last, once the connection (and the hold below, which lives
    // as long as it) is gone: no late answer holds the server again.
    struct Resume
    {
        qint64 pid;
        // Runs on each way out of the test, a failed check included, so the server isn't left
        // stopped when cleanupTestCase() has to end it. For a process that isn't stopped, SIGCONT
        // changes nothing.
        ~Resume() { ::kill(pid_t(pid), SIGCONT); }
    } resume{pid};
    bool held = false;
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    // Before the dialog's own slot: the server is held once the first
    // package is answered, so the second is never answered.
    connect(&connection, &SarocConnection::flowImported, &connection, [&held, pid] {
        // Holds the server at the first answered import only. kill() returns 0 on success, so held
        // stays false if the signal could not be sent, and the check after the import reports
        // that.
        if (!held)
            held = ::kill(pid_t(pid), SIGSTOP) == 0;
    });
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("unanswered")));
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    QStringList packages;
    for (const QString &name : {QStringLiteral("First batch"), QStringLiteral("Second batch")}) {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
        DVCore::FlowObject header = flow->getHeader();
        header.createField(QStringLiteral("Name"));
        header.getField(QStringLiteral("Name")).setValue(name);
        FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
        QVERIFY(view);
        const QString package = m_root.filePath(name + QStringLiteral(".sflow"));
        flows.exportFlows(package, {view});
        // Both packages must be on disk before the batch starts, since the server can't write one
        // once it is held.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(package), kTimeout);
        packages.append(package);
    }
    // A held server fails each call within this bound.
    SarocCallLimits limits;
    // All three limits are 8 seconds, so whichever kind of call meets the held server gives up
    // after that time. They are set only after the flows have been made and exported, which thus
    // run with the usual limits.
    limits.statusMs = limits.ordinaryMs = limits.longMs = 8000;
    connection.setCallLimits(limits);
    const int before = flows.managedFlows().size();
    BoxClicker ok(QStringLiteral("OK"));
    flows.importFlows(packages);
    // Makes sure the server really was stopped; without it the checks below would be judging an
    // ordinary import.
    QVERIFY(held);
    // One box for the whole batch, and it names the package by file name without its folder.
    QCOMPARE(ok.boxes.size(), 1);
    QVERIFY2(ok.boxes.first().startsWith(QStringLiteral(
                 "Flow import failed|The server did not answer the import of Second batch.sflow.")),
             qPrintable(ok.boxes.first()));
    // No view is added at all, not even for the first package, whose import the server did answer.
    QCOMPARE(flows.managedFlows().size(), before);
}

// Supplies main() with the application object that the widgets need. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_FlowManagerServer)
#include "tst_flowmanagerserver.moc"
