// Canvas edits that go to the server, against the real server program on
// 127.0.0.1 in a temporary data root: holding a connection of a running flow
// and renaming a flow.
#include "serverprogram.h"
#include "designer/flowmanager/tests/boxclicker.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "designer/tests/doubles/fakeflowpanelink.h"
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <memory>

using Omvika::CanvasServices;
using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

// LOMVARD_SERVICE_PROGRAM has to be a macro that expands to a string literal, because
// QStringLiteral accepts nothing else.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
// The nullptr closes the list in the manner of argv, so it has to stay last when arguments are
// added.
const char *const kArguments[] = {"tst_canvaseditserver", nullptr};

} // namespace

// m_root is declared before m_server and is therefore destroyed after it, so the data directory
// outlasts the object that runs a program in it.
class tst_CanvasEditServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void holdAndRename();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_CanvasEditServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString error = m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_CanvasEditServer::cleanupTestCase()
{
    // The handlers holdAndRename() installs capture its local variables by reference, and those
    // are gone by now. Assigning a fresh CanvasServices drops the handlers before anything can
    // call them.
    CanvasServices::instance() = CanvasServices();
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Runs one flow through three stages that build on each other: renamed while Ready, held and
// released while Running, then cloned under a foreign id to provoke a refusal. The counters and
// lists keep growing, so later checks expect running totals.
void tst_CanvasEditServer::holdAndRename()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager::resetFileCounter();
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("designer")));
    FakeFlowPaneLink pane;
    flows.setFlowPane(&pane);
    QList<QString> serverFlows;
    // connectServer() fills serverFlows and startManager() reads it, so the two calls cannot
    // change places.
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));

    QStringList holdSent;
    CanvasServices &services = CanvasServices::instance();
    // The result of submitString() is passed back to the canvas, which keeps or drops the new Hold
    // value by it.
    services.holdReleaseConnection = [&](const QString &xml) {
        holdSent.append(xml);
        return dialog.submitString(Omvika::ServerOperationDialog::HoldReleaseConnection, xml,
                                   QString());
    };
    int namesSent = 0;
    // The whole flow travels as XML, not just its name, and the answer comes back through reply.
    services.submitFlowName = [&](FlowView *view, QString *reply) {
        ++namesSent;
        return dialog.submitFlowName(view->flow().toXmlString(), reply);
    };
    services.flowViews = [&] { return flows.managedFlows().values(); };

    // Two folders joined by a move connection.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
    flow->getHeader().createField(QStringLiteral("Name")).setValue(QStringLiteral("Held"));
    const QString folder = Omvika::ResourcesManager::getElementDefaultsXML(QStringLiteral("Folder"));
    DVCore::FlowObject in = flow->createFromXml(folder);
    DVCore::FlowObject out = flow->createFromXml(folder);
    in.getField(QStringLiteral("Name"), true).setValue(QStringLiteral("In"));
    out.getField(QStringLiteral("Name"), true).setValue(QStringLiteral("Out"));
    out.getField(QStringLiteral("Xpos"), true).setValue(QStringLiteral("200"));
    DVCore::FlowObject move =
        flow->createFromXml(Omvika::ResourcesManager::getElementDefaultsXML(QStringLiteral("Move")));
    // A connection names its two ends by Id, so both folders must exist before these fields can be
    // filled.
    move.getField(QStringLiteral("Sourceobject"), true).setValue(in.getProperty(QStringLiteral("Id")));
    move.getField(QStringLiteral("Destobject"), true).setValue(out.getProperty(QStringLiteral("Id")));
    const QString moveId = move.getProperty(QStringLiteral("Id"));
    FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
    QVERIFY(view);
    const QString id = view->flowId();
    // The status changes only after traffic with the server, so the macro keeps the event loop
    // turning until it matches or kTimeout runs out.
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
    view->loadFlowObjectLayout();
    QVERIFY(view->connectionItems().contains(moveId));

    // A rename goes through the server, which keeps it.
    GuiLib::IProperty *name = GuiLib::IProperty::findProperty(view->flowProperties(), "Name");
    QVERIFY(name);
    // Setting the property is all the test does; the count of 1 below shows that this alone sends
    // the name, and sends it once.
    name->setValue(QStringLiteral("Renamed"), false, false);
    QCOMPARE(namesSent, 1);
    QCOMPARE(view->flowName(), QStringLiteral("Renamed"));
    QCOMPARE(view->undoStack()->count(), 1);
    // The server's answer (with the flow's folder named after it) is the
    // view's document now.
    QCOMPARE(view->flow().getFolderName(), QStringLiteral("Renamed"));
    // Opening the file again bypasses the view's document, so this proves that the new name
    // reached the disk.
    std::unique_ptr<DVCore::Flow> stored(DVCore::Flow::open(view->filePath()));
    QVERIFY(stored);
    QCOMPARE(stored->getFlowName(), QStringLiteral("Renamed"));

    // Collects message boxes from here on. The list must stay empty through hold and release, and
    // gets its first entry from the refusal at the end.
    BoxClicker boxes(QStringLiteral("OK"));
    // The flow runs on the server: "Hold" goes to the server (which applies
    // it to its copy of the flow) and makes no undo step.
    pane.selection = {view};
    flows.startSelectedFlows();
    QVERIFY2(view->lastValidationResult().isEmpty(), qPrintable(view->lastValidationResult()));
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    Omvika::FlowConnectionItem *link = view->connectionItems().value(moveId);
    QVERIFY(link);
    GuiLib::IProperty *hold = GuiLib::IProperty::findProperty(link->properties(), "Hold");
    QVERIFY(hold);
    // The rename has already left one step on the stack, so the hold is compared with this count
    // and not with zero.
    const int steps = view->undoStack()->count();
    hold->setValue(QStringLiteral("Yes"), false, false);
    QCOMPARE(holdSent.size(), 1);
    QVERIFY(holdSent.first().contains(QStringLiteral("ConnectionId=\"%1\"").arg(moveId)));
    QCOMPARE(hold->value().toString(), QStringLiteral("Yes"));
    QCOMPARE(view->flow().getFlowObject(moveId).getField("Hold").getValue(), QStringLiteral("Yes"));
    QCOMPARE(view->undoStack()->count(), steps);
    // The server answers true only after it set the field in the running
    // flow (its stored file, which a fetch reads, keeps the old value).
    // And back.
    view->holdReleaseConnection(link);
    // The call names no value: it turns the present one round, so Yes becomes No and a second
    // request goes out.
    QCOMPARE(holdSent.size(), 2);
    QCOMPARE(view->flow().getFlowObject(moveId).getField("Hold").getValue(), QStringLiteral("No"));
    QVERIFY(boxes.boxes.isEmpty());

    // A flow the server does not know: it refuses, the value stays.
    std::unique_ptr<DVCore::Flow> unknown(view->flow().clone());
    // Only the flow's id changes. The clone keeps its object ids, which is why moveId still finds
    // the connection in the stranger view.
    unknown->setId(QStringLiteral("99999"));
    const QString path = m_root.filePath(QStringLiteral("unknown.xml"));
    QVERIFY(unknown->save(path, false));
    FlowView stranger(path, nullptr);
    // This view belongs to no manager, so its status is set by hand.
    stranger.setFlowStatus(QStringLiteral("Running"), false);
    stranger.loadFlowObjectLayout();
    stranger.holdReleaseConnection(stranger.connectionItems().value(moveId));
    // The request did go out, so the unchanged value below comes from the server's refusal and not
    // from a check made beforehand.
    QCOMPARE(holdSent.size(), 3);
    QCOMPARE(stranger.flow().getFlowObject(moveId).getField("Hold").getValue(), QStringLiteral("No"));
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes.first().startsWith(QStringLiteral("Cannot hold/release now|")));
}

QTEST_MAIN(tst_CanvasEditServer)
#include "tst_canvaseditserver.moc"
