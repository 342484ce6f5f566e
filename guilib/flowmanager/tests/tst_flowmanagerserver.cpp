// The flow manager against the real server program on 127.0.0.1 in a
// temporary data root: start-up gives every server flow a view and a cache
// file; a new flow gets the server's id, is started and stopped, exported
// as a package and imported back, and is deleted after the question; the
// version adjustment backs every flow up and brings it back through import.
#include "serverprogram.h"
#include "boxclicker.h"
#include "guilib/connection/sarocconnection.h"
#include "guilib/flowmanager/flowmanager.h"
#include "guilib/flowmanager/flowview.h"
#include "guilib/flowmanager/serveroperationdialog.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include "guilib/tests/doubles/fakeflowpanelink.h"
#include <QTimer>
#include <memory>

using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// Taken from the helper, so that the waits here and the server's start and stop share one limit.
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_flowmanagerserver", nullptr};

using SelectionPane = FakeFlowPaneLink;

} // namespace

class tst_FlowManagerServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void flowLifeCycle();
    void versionAdjustment();

private:
    // Declared before the server and so destroyed after it, which keeps the data directory in
    // place as long as the helper exists.
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_FlowManagerServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The helper answers with an error text, empty on success, which serves as the failure message
    // as well.
    const QString error =
        m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FlowManagerServer::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// The steps build on one another: the flow added first is the one started, stopped, exported and
// finally deleted, so their order matters.
void tst_FlowManagerServer::flowLifeCycle()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager::resetFileCounter();
    // Each test gives its manager a folder of its own, so the cache files counted below belong to
    // this manager alone.
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("designer")));
    SelectionPane pane;
    // The fake pane replaces the tree view: whatever the test puts into its selection is what the
    // start, stop and delete calls work on.
    flows.setFlowPane(&pane);

    QList<QString> serverFlows;
    // The call fills the list with the server's flows as XML texts; an empty answer means that the
    // connection failed.
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    QCOMPARE(flows.managedFlows().size(), serverFlows.size());
    QCOMPARE(QDir(flows.managedFolder()).entryList({QStringLiteral("flows *.xml")}, QDir::Files)
                 .size(),
             serverFlows.size());

    // A new flow takes the id the server hands out.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
    DVCore::FlowObject header = flow->getHeader();
    // The header field is created before it is fetched, so that there is a field to take the name.
    header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(QStringLiteral("Round trip"));
    FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
    QVERIFY(view);
    const QString id = view->flowId();
    QVERIFY(!id.isEmpty());
    // The id is expected on the caller's own flow object as well as on the view.
    QCOMPARE(flow->getId(), id);
    // The status arrives through the event loop, which this macro keeps running while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);

    // Start: "Starting" at once, then "Running" from the polling.
    pane.selection = {view};
    flows.startSelectedFlows();
    // Compared without waiting: the status has to change inside the call, before any answer from
    // polling can be handled.
    QCOMPARE(view->flowStatus(), QStringLiteral("Starting"));
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    flows.stopSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);

    // Export as a package, then import it back.
    const QString package = m_root.filePath(QStringLiteral("Round trip.sflow"));
    flows.exportFlows(package, {view});
    // The export may still be going on when the call returns, so the test waits for the file to
    // appear.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(package), kTimeout);
    // The exported flow is still managed, so the import has to add a second one and not replace
    // it: 3 flows become 4.
    const int before = flows.managedFlows().size();
    flows.importFlows({package});
    QCOMPARE(flows.managedFlows().size(), before + 1);

    // Delete after the question.
    QStringList asked;
    // Deleting blocks in a modal question. The timer keeps firing in that box's own event loop and
    // answers it from there, so it must run before the deletion starts.
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // No message box is open yet; the next tick, 20 ms later, looks again.
        if (!box)
            return;
        asked.append(box->text());
        box->button(QMessageBox::Yes)->click();
    });
    answer.start();
    pane.selection = {view};
    flows.deleteSelectedFlows();
    // Comparing the whole list also fails when a second question was asked.
    QCOMPARE(asked, QStringList{QStringLiteral(
                        "Are you sure you want to delete the 'Round trip' flow?")});
    QVERIFY(!flows.managedFlows().contains(id));
    // The designer has dropped the flow; a fresh list shows whether the server has dropped it too.
    QList<QString> after;
    QVERIFY(!dialog.connectServer(&after).isEmpty());
    for (const QString &xml : std::as_const(after)) {
        std::unique_ptr<DVCore::Flow> left(DVCore::Flow::openFromString(xml));
        QVERIFY(left);
        // The search goes by id because the copy imported above is still there.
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
    for (const char *name : {"Alpha", "Beta"}) {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
        DVCore::FlowObject header = flow->getHeader();
        header.createField(QStringLiteral("Name"));
        header.getField(QStringLiteral("Name")).setValue(QLatin1String(name));
        QVERIFY(flows.addManagedFlow(flow.get(), true, true, true));
    }
    // Turns flow texts into sorted names, so that two lists compare equal whatever order they came
    // in. A text that does not parse gives an empty name and so still counts.
    const auto names = [](const QList<QString> &xmls) {
        QStringList found;
        for (const QString &xml : xmls) {
            std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
            found.append(flow ? flow->getFlowName() : QString());
        }
        found.sort();
        return found;
    };
    // Read after both additions, this list is the reference for the package count and the names
    // below.
    QList<QString> before;
    QVERIFY(!dialog.connectServer(&before).isEmpty());
    QVERIFY(names(before).contains(QStringLiteral("Alpha")));
    // Polling set off by the additions has to come to rest before the adjustment begins; an empty
    // watch list or a stopped poll will do.
    QTRY_VERIFY_WITH_TIMEOUT(flows.watchList().isEmpty() || !flows.isPolling(), kTimeout);

    // Created before the call because the adjustment waits for an answer to its question. Its
    // timer is stopped afterwards so that it clicks nothing later on.
    BoxClicker proceed(QStringLiteral("Proceed"));
    QVERIFY(flows.adjustExistingFlows());
    proceed.timer.stop();
    QCOMPARE(proceed.boxes.size(), 1); // the question only: no failure was reported
    QVERIFY(!flows.isAdjusting());

    // One package per flow in the dated backup folder, named by name and id.
    const QStringList packages =
        QDir(flows.lastBackupFolder()).entryList({QStringLiteral("*.sflow")}, QDir::Files);
    // The count is compared with the server's list and not with 2, since flows from the earlier
    // test are still on the server.
    QCOMPARE(packages.size(), before.size());
    // At least one character must follow the underscore: "Alpha_12.sflow" matches, "Alpha.sflow"
    // does not.
    QVERIFY(packages.filter(QRegularExpression(QStringLiteral("^Alpha_.+\\.sflow$"))).size() == 1);
    // The server holds the same flows again, and the designer shows them.
    QList<QString> after;
    QVERIFY(!dialog.connectServer(&after).isEmpty());
    // Names are compared, not ids, so the test does not depend on an import keeping a flow's id.
    QCOMPARE(names(after), names(before));
    QStringList shown;
    for (FlowView *view : flows.managedFlows())
        shown.append(view->flowName());
    shown.sort();
    QCOMPARE(shown, names(before));
    // The adjustment runs once.
    auto store = DVCore::SettingsStores::open(
        QSettings::UserScope, DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
        DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
    // The value is read back from the settings store, where it outlasts this manager.
    QCOMPARE(store->value(QStringLiteral("VersionChanged")).toString(), QStringLiteral("No"));
}

QTEST_MAIN(tst_FlowManagerServer)
#include "tst_flowmanagerserver.moc"
