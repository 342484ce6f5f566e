// The flows pane over the flow manager's flows: the layout file read and
// written, groups selected with their content, status and marker images,
// the sort cycle, group properties, drag and drop with synthesized events,
// and a double click on a flow that activates it instead of renaming it.
#include "scriptedpeer.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/flowspane/flowpane.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "designer/flowspane/flowpanemodel.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QItemDelegate>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPixmap>
#include <QSignalSpy>
#include <QUrl>
#include <QLineEdit>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Omvika;

namespace {

// Drives FlowPane, its model, proxy, header and delegate as a user would, over a real FlowManager
// whose server is a ScriptedPeer on the local host. init() builds folder, peer, connection, dialog
// and manager in order of dependence and gives the manager three flows made by flowXml();
// cleanup() takes them down in reverse. A test loads a layout file through loadShown(), or loads
// without one, sends mouse, key and drag events, then compares the model tree, the shown rows, the
// operations the peer recorded and the saved file. Qt Test wraps a fresh init() and cleanup()
// around each test row, so the fixture members carry nothing over; ConfigurationManager is static,
// and the tests that write to it remove their entries at the end.
QString flowXml(const QString &id, const QString &name)
{
    // The unique_ptr takes over the new flow. The header obtained from it below works on that same
    // flow, so the flow has to stay alive until toXmlString() has run.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(id));
    DVCore::FlowObject header = flow->getHeader();
    // An empty flow gets its Name field here, before getField() looks it up. lockedFlowIsMarked()
    // does the same in one step, using the field that createField() returns.
    header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(name);
    return flow->toXmlString();
}

} // namespace

// The private slots are what Qt Test runs. A slot ending in _data fills the table for the slot of
// the same name without the ending, which then runs once per row. The helpers under plain private
// are not run as tests.
class tst_FlowPane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void layoutLoadsOnceAndSaves();
    void doubleClickActivatesNeverRenames();
    void doubleClickDeactivatesWhenActivateIsDisabled();
    void markerImagesNotTexts();
    void lockedFlowIsMarked_data();
    void lockedFlowIsMarked();
    void groupStatusIcons_data();
    void groupStatusIcons();
    void groupMarkers_data();
    void groupMarkers();
    void sortCycle();
    void canvasFollowsTheSelection();
    void processingOffAtStartUp_data();
    void processingOffAtStartUp();
    void headerRestoredFromSettings();
    void headerMenuShowsMarkerColumn();
    void dragImageFaded();
    void markersFromTheMenu();
    void groupProperties();
    void dragData();
    void dropPlacesByPosition_data();
    void dropPlacesByPosition();
    void altDropCopies();
    void groupNotDroppedIntoItself();
    void movedGroupKeepsItsDescription();
    void droppedPackagesImported();
    void selectionRules_data();
    void selectionRules();
    void selectionQueriesOfAnEmptyPane();
    void contextMenuActions();
    void copyTextAndPaste();
    void renameInPlace();
    void renameRefusedForLockedFlow();
    void flowOrderCache();
    void cachedGroupsRemovedWithContent();
    void markerColumnPainting();
    void groupBranchMark();

private:
    // Loads and shows a pane with the group "Customers" (flows 1 and 2)
    // and flow 3.
    void loadGrouped(FlowPane &pane);
    // The scripted server takes every submitted flow as it is.
    void acceptSubmissions();
    // Writes `layout` as the layout file, then loads and shows the pane.
    void loadShown(FlowPane &pane, const QByteArray &layout);
    // Loads the layout file as it stands and shows the pane.
    void showLoaded(FlowPane &pane);
    // The names of the top-level rows as the view shows them.
    static QStringList topRowNames(const FlowPane &pane);
    // Loads and shows a pane with the group "Customers" holding flow 1 and
    // the group "Proofing" (flow 2), then flow 3.
    void loadNested(FlowPane &pane);
    // The names of the selected rows, top to bottom.
    QStringList selectedNames(FlowPane &pane) const;
    // Loads the pane and adds a group "G" holding the first `count` flows.
    FlowPaneItem *groupOf(FlowPane &pane, int count);
    // Sends a drag move and a drop of `data` at `at` in the viewport.
    bool dragAndDrop(FlowPane &pane, QMimeData *data, const QPoint &at,
                     Qt::KeyboardModifiers modifiers, bool *moveAccepted = nullptr);
    // Needs the folder made by init(). A test that writes nothing here first loads a pane without
    // a layout file, and its rows then stand at the top level in the order Orders, Proofs,
    // Archive.
    QString layoutPath() const { return m_data->filePath(QStringLiteral("flowsPaneLayout.xml")); }

    // Declared in the order in which they depend on one another: the dialog is built on the
    // connection, and the manager on both. Members are destroyed in reverse order, which agrees
    // with cleanup().
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<SarocConnection> m_connection;
    std::unique_ptr<ServerOperationDialog> m_dialog;
    std::unique_ptr<FlowManager> m_manager;
};

void tst_FlowPane::init()
{
    // The counter is static and outlives the manager of the previous test. Resetting it before a
    // new manager is built keeps a test independent of how many ran before it.
    FlowManager::resetFileCounter();
    m_data = std::make_unique<QTemporaryDir>();
    m_peer = std::make_unique<ScriptedPeer>();
    // The peer has to be running before the connection is built, because port() is read there. If
    // this check fails, Qt Test skips the test function itself.
    QVERIFY(m_peer->start());
    // This is the answer for operations a test has not scripted. A test whose result depends on a
    // successful SubmitFlow, StartFlow, GetUniqueId or ImportFlow has to script that operation
    // itself.
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    m_connection = std::make_unique<SarocConnection>(
        QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
        QStringLiteral("designer"), QStringLiteral("127.0.0.1"), m_peer->port());
    m_dialog = std::make_unique<ServerOperationDialog>(m_connection.get(), nullptr);
    m_manager = std::make_unique<FlowManager>(m_dialog.get(), m_connection.get(), m_data->path());
    // The ids ascend while the names are out of alphabetical order. So the id order (Orders,
    // Proofs, Archive), the ascending one (Archive, Orders, Proofs) and the descending one
    // (Proofs, Orders, Archive) are three different lists, which sortCycle() needs to tell its
    // states apart.
    QList<QString> server{flowXml(QStringLiteral("1"), QStringLiteral("Orders")),
                          flowXml(QStringLiteral("2"), QStringLiteral("Proofs")),
                          flowXml(QStringLiteral("3"), QStringLiteral("Archive"))};
    QVERIFY(m_manager->startManager(&server));
}

void tst_FlowPane::cleanup()
{
    // Dependents go first: the manager was built on the dialog and the connection, the dialog on
    // the connection, and the connection on the peer's port. The folder goes last because
    // destroying a QTemporaryDir deletes the files in it.
    m_manager.reset();
    m_dialog.reset();
    m_connection.reset();
    m_peer.reset();
    m_data.reset();
}

// Loads a layout holding a repeated flow and an unknown id, checks the tree made from it, then
// saves and parses the new file to show that the cleaned-up tree is what gets written.
void tst_FlowPane::layoutLoadsOnceAndSaves()
{
    QFile file(layoutPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first entry for flow 1 wins and brings its marker 03. The second entry for 1 and the one
    // for 9, an id the manager does not have, leave no row. Flow 3 is not named, so it is expected
    // after flow 2. Running is set to Yes on flow 1 alone, which is why initialActivation holds
    // just that id.
    file.write("<FlowsPaneLayout>"
               "<Group Name=\"Customers\" Expanded=\"Yes\" Selected=\"Yes\" Description=\"d\">"
               "<Flow Selected=\"No\" Running=\"Yes\" Marker=\"03\">1</Flow>"
               "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">1</Flow>"
               "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">9</Flow>"
               "</Group>"
               "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">2</Flow>"
               "</FlowsPaneLayout>");
    // Closing flushes what QFile still buffers; the pane opens the same path by itself in
    // loadLayout().
    file.close();

    FlowPane pane(m_manager.get(), layoutPath());
    // The tester follows the model's signals and checks its indexes and parents, reporting through
    // Qt Test, so a wrong row signal can fail the test although no line here looks for one. It is
    // created before loadLayout() in order to watch the load as well.
    QAbstractItemModelTester tester(pane.paneModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    pane.resize(320, 200);
    pane.loadLayout();
    FlowPaneModel *model = pane.paneModel();
    QStringList top;
    for (const FlowPaneItem *item : model->root()->children)
        top.append(item->displayName());
    QCOMPARE(top, (QStringList{QStringLiteral("Customers"), QStringLiteral("Proofs"),
                               QStringLiteral("Archive")}));
    const FlowPaneItem *group = model->root()->children.first();
    QCOMPARE(group->children.size(), 1);
    QCOMPARE(group->children.first()->marker, QStringLiteral("03"));
    QCOMPARE(model->initialActivation, QStringList{QStringLiteral("1")});
    // The view knows the proxy's indexes, so the item goes through viewIndex(). An index from
    // model->indexOf() belongs to the source model and would mean nothing to isExpanded().
    QVERIFY(pane.isExpanded(pane.viewIndex(group)));
    // The selected group stands for its content.
    QCOMPARE(pane.selectedFlows(),
             QList<FlowView *>{m_manager->managedFlows().value(QStringLiteral("1"))});
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane"));

    QVERIFY(pane.saveLayout());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument saved;
    // The cast works for a plain bool and for a result object that converts to bool explicitly; Qt
    // has used both as the return type of setContent().
    QVERIFY(bool(saved.setContent(&file)));
    file.close();
    const QDomElement savedGroup = saved.documentElement().firstChildElement();
    QCOMPARE(savedGroup.tagName(), QStringLiteral("Group"));
    QStringList attributes;
    for (int i = 0; i < savedGroup.attributes().count(); ++i)
        attributes.append(savedGroup.attributes().item(i).nodeName());
    // The attribute map of a DOM element has no defined order, so the names are sorted before they
    // are compared. markersFromTheMenu() checks the written order on the raw bytes.
    attributes.sort();
    QCOMPARE(attributes, (QStringList{QStringLiteral("Description"), QStringLiteral("Expanded"),
                                      QStringLiteral("Name"), QStringLiteral("Selected")}));
    QCOMPARE(savedGroup.attribute(QStringLiteral("Expanded")), QStringLiteral("Yes"));
    QCOMPARE(savedGroup.attribute(QStringLiteral("Selected")), QStringLiteral("Yes"));
    const QDomElement savedFlow = savedGroup.firstChildElement();
    QCOMPARE(savedFlow.text(), QStringLiteral("1"));
    QCOMPARE(savedFlow.attribute(QStringLiteral("Marker")), QStringLiteral("03"));
    QCOMPARE(savedGroup.elementsByTagName(QStringLiteral("Flow")).count(), 1);
    // elementsByTagName() searches all levels below the root: one flow in the group and two at the
    // top make 3. The duplicate and the unknown id are therefore gone from the file too.
    QCOMPARE(saved.documentElement().elementsByTagName(QStringLiteral("Flow")).count(), 3);
    // Masking with the two read bits and comparing with the empty set requires that neither the
    // group nor others can read the file. The remaining permission bits are left out of the check.
    QCOMPARE(QFile::permissions(layoutPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

// Runs in real time: the pane ignores edit triggers for a while after it gets the focus and again
// after a double click. The test waits out the first period, double clicks, waits long enough for
// a delayed rename to show, and finally proves that renaming still works.
void tst_FlowPane::doubleClickActivatesNeverRenames()
{
    acceptSubmissions();
    // Activation submits the flow and then starts it, so both operations need a good answer before
    // the status can become Starting.
    m_peer->script("StartFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                    "StartFlow", "<result>true</result>")));
    FlowPane pane(m_manager.get(), layoutPath());
    QAction activate(QStringLiteral("&Activate"));
    QAction deactivate(QStringLiteral("&Deactivate"));
    // The pane only triggers the action; the manager then acts on the flows selected at that
    // moment. The single click before the double click is what selects the row.
    connect(&activate, &QAction::triggered, m_manager.get(), &FlowManager::startSelectedFlows);
    QSignalSpy deactivated(&deactivate, &QAction::triggered);
    pane.setWorkspaceActions(&activate, &deactivate, nullptr);
    pane.resize(320, 200);
    pane.loadLayout();
    pane.show();
    pane.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    // The focus begins the period in which renaming is blocked, and a widget gets its focus event
    // only in an active window. That is why the window is activated and waited for first.
    pane.setFocus();
    // Renaming becomes possible only a while after the pane got the focus.
    const int suppression = QApplication::doubleClickInterval() + FlowPane::kEditRestoreExtraMs;
    QVERIFY(pane.editTriggersIgnored());
    // The macro returns as soon as the condition holds; four times the period is just the limit
    // for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!pane.editTriggersIgnored(), 4 * suppression);
    FlowView *proofs = m_manager->managedFlows().value(QStringLiteral("2"));
    const QModelIndex row = pane.viewIndex(pane.paneModel()->findFlow(proofs));
    // On the name, clear of the status icon.
    const QPoint at = pane.visualRect(row).center();
    // A user's double click reaches the widget as a press and release followed by the double click
    // event, so both calls are needed. The middle of the cell lies on the text.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at);
    QStringList sent = m_peer->operations();
    // The status polling's questions come and go on their own.
    sent.removeAll(QStringLiteral("GetFlowStatus"));
    sent.removeAll(QStringLiteral("GetFlowList"));
    // With the polling questions removed, the order and the number of operations are both fixed:
    // one submission, then one start. A double click that activated twice would add to the list.
    QCOMPARE(sent, (QStringList{QStringLiteral("SubmitFlow"), QStringLiteral("StartFlow")}));
    // No wait comes before this check: the submission and the start have been answered by the time
    // the mouse event returns.
    QCOMPARE(proofs->flowStatus(), QStringLiteral("Starting"));
    QCOMPARE(deactivated.count(), 0);
    // No editor opens, not even after the double click's delayed rename.
    QTest::qWait(suppression + 100);
    // Asks whether an editor is visible, not whether one exists, because a closed editor can
    // remain a child of the view until the event loop deletes it.
    const auto editorOpen = [&pane] {
        for (const QLineEdit *editor : pane.findChildren<QLineEdit *>()) {
            if (editor->isVisible())
                return true;
        }
        return false;
    };
    QVERIFY(!editorOpen());
    // Looks beyond the pane's children: a line edit that holds the focus anywhere in the
    // application would also be a rename in progress. Having no focus widget at all is accepted.
    QVERIFY(!QApplication::focusWidget() || !qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    QCOMPARE(pane.selectedFlows(), QList<FlowView *>{proofs});

    // Once the suppression is over, a click on the selected row renames.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, at);
    // The view opens the editor after a delay, hence the wait. This also shows that the silence
    // before came from the suppression and not from a row that cannot be edited.
    QTRY_VERIFY_WITH_TIMEOUT(editorOpen(), 4 * suppression);
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-rename"));
}

// The double click goes to Activate while that is enabled, otherwise to Deactivate, and to neither
// when both are disabled. Spies on the two actions count the triggers, so no server answer is
// needed here.
void tst_FlowPane::doubleClickDeactivatesWhenActivateIsDisabled()
{
    FlowPane pane(m_manager.get(), layoutPath());
    QAction activate(QStringLiteral("&Activate"));
    QAction deactivate(QStringLiteral("&Deactivate"));
    // The enabled state is looked at when the double click arrives. Deactivate is switched off and
    // on again further down without the pane being told, and the outcome follows.
    activate.setEnabled(false);
    QSignalSpy activated(&activate, &QAction::triggered);
    QSignalSpy deactivated(&deactivate, &QAction::triggered);
    pane.setWorkspaceActions(&activate, &deactivate, nullptr);
    showLoaded(pane);
    const QModelIndex row =
        pane.viewIndex(pane.paneModel()->findFlow(m_manager->managedFlows().value("1")));
    // A user's double click: press and release, then the double click.
    const QPoint at = pane.visualRect(row).center();
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(activated.count(), 0);
    QCOMPARE(deactivated.count(), 1);
    // Both disabled: nothing is triggered.
    deactivate.setEnabled(false);
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(deactivated.count(), 1);
    // A double click without the press on that row is not the user's.
    deactivate.setEnabled(true);
    // The press of the previous pair no longer counts once its double click has been handled, even
    // though that one triggered nothing. The count therefore stays at 1 although Deactivate is
    // enabled again.
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(deactivated.count(), 1);
}

void tst_FlowPane::acceptSubmissions()
{
    // Both result elements are present but empty. droppedPackagesImported() scripts the same shape
    // with outputFlowXml filled, and there its content becomes the imported flow.
    m_peer->script("SubmitFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "SubmitFlow", "<result><outputFlowXml></outputFlowXml>"
                                                   "<resultXml></resultXml></result>")));
}

// For tests that need no special layout. A QVERIFY that fails in this helper returns from the
// helper alone; the calling test is marked as failed but goes on with its next line.
void tst_FlowPane::showLoaded(FlowPane &pane)
{
    pane.resize(320, 200);
    pane.loadLayout();
    pane.show();
    // Click positions from visualRect() and grabbed pixels need a window that has been laid out
    // and shown.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
}

// Reads through the view's model, which is the proxy, from the view's root index, so a sort order
// shows in the result. The children of paneModel()->root() would give the unsorted order instead.
QStringList tst_FlowPane::topRowNames(const FlowPane &pane)
{
    QStringList shown;
    for (int row = 0; row < pane.model()->rowCount(pane.rootIndex()); ++row)
        shown.append(pane.model()->index(row, 0, pane.rootIndex()).data().toString());
    return shown;
}

// The file has to be complete before loadLayout(), which reads it. Opening with WriteOnly
// truncates, so an earlier layout at that path is replaced and not extended.
void tst_FlowPane::loadShown(FlowPane &pane, const QByteArray &layout)
{
    QFile file(layoutPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(layout);
    file.close();
    pane.resize(360, 240);
    pane.loadLayout();
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
}

// The markers are chosen to differ: 03 and none inside the group, 07 outside it. The group is
// expanded so that its flows have visible rows which a test can click or grab.
void tst_FlowPane::loadGrouped(FlowPane &pane)
{
    loadShown(pane, "<FlowsPaneLayout>"
                    "<Group Name=\"Customers\" Expanded=\"Yes\" Selected=\"No\" Description=\"\">"
                    "<Flow Selected=\"No\" Running=\"No\" Marker=\"03\">1</Flow>"
                    "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">2</Flow>"
                    "</Group>"
                    "<Flow Selected=\"No\" Running=\"No\" Marker=\"07\">3</Flow>"
                    "</FlowsPaneLayout>");
}

// Loading has already given the three flows a row, and addFlow() adds nothing for a flow that has
// one. So the items are appended by hand, without row signals, and these flows are in the tree
// twice. That suits tests which question the group directly. `count` must not exceed the three
// managed flows, or at() runs past the list.
FlowPaneItem *tst_FlowPane::groupOf(FlowPane &pane, int count)
{
    pane.loadLayout();
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->addGroup(QStringLiteral("G"));
    const QList<FlowView *> views = m_manager->managedFlows().values();
    for (int i = 0; i < count; ++i) {
        FlowPaneItem *flow = FlowPaneItem::makeFlow(views.at(i), model);
        // Both directions of the link have to be set: the parent pointer here, and the entry in
        // children below. The group owns its children, so nothing has to be deleted by the test.
        flow->parent = group;
        group->children.append(flow);
    }
    return group;
}

void tst_FlowPane::markerImagesNotTexts()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    const FlowPaneItem *orders = model->findFlow(m_manager->managedFlows().value("1"));
    const QModelIndex marker = model->indexOf(orders, 1);
    // Without a display text the view has no string to paint in this column; the marker comes
    // through the decoration role alone.
    QVERIFY(!model->data(marker, Qt::DisplayRole).isValid());
    const QPixmap image = model->data(marker, Qt::DecorationRole).value<QPixmap>();
    QVERIFY(!image.isNull());
    // Converted to QImage because QPixmap has no comparison by content. The expected name ends in
    // the flow's marker, 03.
    QCOMPARE(image.toImage(), QPixmap(QStringLiteral(":/Images/Ui/Markers/img_Marker_03.png")).toImage());
    // The marker read as a number is the position in the list of names, counted from 0: marker 03
    // is entry 3.
    QCOMPARE(model->data(marker, Qt::ToolTipRole).toString(),
             ResourcesManager::getFlowMarkerNames().at(3));
    const QModelIndex name = model->indexOf(orders, 0);
    QVERIFY(!model->data(name, Qt::DecorationRole).value<QPixmap>().isNull());
    const QString tip = model->data(name, Qt::ToolTipRole).toString();
    QVERIFY(tip.contains(QLatin1String("Orders")));
    QVERIFY(tip.contains(QLatin1String("(Undefined)")));
    // The marker column shows pixels, not the text "03".
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-markers"));
    const FlowPaneItem *proofs = model->findFlow(m_manager->managedFlows().value("2"));
    // Both cells lie in the marker column. Flow 1 has marker 03 and flow 2 has none, so the pixels
    // that differ between the two grabs come from the marker.
    const QImage marked =
        pane.viewport()->grab(pane.visualRect(pane.viewIndex(orders, 1))).toImage();
    const QImage unmarked =
        pane.viewport()->grab(pane.visualRect(pane.viewIndex(proofs, 1))).toImage();
    // The loops use one pair of coordinates for both images, so the sizes have to agree before
    // pixel() is called.
    QCOMPARE(marked.size(), unmarked.size());
    int drawn = 0;
    for (int y = 0; y < marked.height(); ++y) {
        for (int x = 0; x < marked.width(); ++x)
            drawn += marked.pixel(x, y) != unmarked.pixel(x, y) ? 1 : 0;
    }
    // Asks for clearly more than a few stray pixels. The count goes into the message, so a failure
    // tells how much was painted.
    QVERIFY2(drawn > 40, qPrintable(QString::number(drawn)));
}

// A locked flow at rest is marked by its lock in the pane; running, its
// state shows.
void tst_FlowPane::lockedFlowIsMarked_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("icon");
    QTest::newRow("ready") << QStringLiteral("Ready") << false << QStringLiteral("FlowInactive");
    QTest::newRow("ready, locked") << QStringLiteral("Ready") << true << QStringLiteral("FlowLocked");
    QTest::newRow("checked out, locked") << QStringLiteral("CheckedOut") << true << QStringLiteral("FlowLocked");
    QTest::newRow("running, locked") << QStringLiteral("Running") << true << QStringLiteral("FlowRunning");
}

void tst_FlowPane::lockedFlowIsMarked()
{
    QFETCH(QString, status);
    QFETCH(bool, locked);
    QFETCH(QString, icon);
    QTemporaryDir dir;
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QStringLiteral("5")));
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name")).setValue(QStringLiteral("Guarded"));
    if (locked)
        header.createField(QStringLiteral("Locked")).setValue(QStringLiteral("Yes"));
    // The view is handed the bare pointer while the unique_ptr keeps the flow. The flow is
    // declared first and therefore destroyed after the view.
    FlowView view(dir.filePath(QStringLiteral("flow.xml")), flow.get());
    view.setFlowStatus(status, false);
    // The table holds just the part of the name that varies: FlowLocked, for example, gives
    // :/Images/Ui/img_FlowBrowser_FlowLocked.png.
    const QString path = QStringLiteral(":/Images/Ui/img_FlowBrowser_%1.png").arg(icon);
    QCOMPARE(view.flowStatusImage(), path);
    // Comparing paths would succeed even if no such image were built into the resources; loading
    // it shows that it is there.
    QVERIFY(!QPixmap(path).isNull());
}

void tst_FlowPane::groupStatusIcons_data()
{
    // The rows fix which state wins when the children differ: Starting over Running, Running over
    // Ready, Stopping over Ready and CheckedOut over Ready. In three of them the winner stands
    // second, so simply taking the first child's state would fail. A group without children counts
    // as Undefined.
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("icon");
    QTest::newRow("empty") << QStringList() << QStringLiteral("Undefined")
                           << QStringLiteral("GroupUndefined");
    QTest::newRow("inactive") << QStringList{QStringLiteral("Ready"), QStringLiteral("CheckedOut")}
                              << QStringLiteral("CheckedOut") << QStringLiteral("GroupInactive");
    QTest::newRow("running wins over ready")
        << QStringList{QStringLiteral("Ready"), QStringLiteral("Running")}
        << QStringLiteral("Running") << QStringLiteral("GroupRunning");
    QTest::newRow("starting wins over running")
        << QStringList{QStringLiteral("Running"), QStringLiteral("Starting")}
        << QStringLiteral("Starting") << QStringLiteral("GroupStarting");
    QTest::newRow("stopping") << QStringList{QStringLiteral("Stopping"), QStringLiteral("Ready")}
                              << QStringLiteral("Stopping") << QStringLiteral("GroupStopping");
    QTest::newRow("unknown") << QStringList{QStringLiteral("Undefined")}
                             << QStringLiteral("Undefined") << QStringLiteral("GroupUndefined");
}

void tst_FlowPane::groupStatusIcons()
{
    QFETCH(QStringList, states);
    QFETCH(QString, status);
    QFETCH(QString, icon);
    FlowPane pane(m_manager.get(), layoutPath());
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = groupOf(pane, int(states.size()));
    // The items point to the manager's own views, and the group works out its status from them
    // when asked. Setting the status after the group has been built is therefore enough.
    for (int i = 0; i < states.size(); ++i)
        group->children.at(i)->view->setFlowStatus(states.at(i), false);
    QCOMPARE(group->status(), status);
    const QString path = QStringLiteral(":/Images/Ui/img_FlowBrowser_%1.png").arg(icon);
    QCOMPARE(group->pixmapPath(), path);
    QVERIFY(!QPixmap(path).isNull());
    // Goes one step further than the path: the model has to deliver a loaded image for the group's
    // name cell.
    QVERIFY(!model->data(model->indexOf(group), Qt::DecorationRole).value<QPixmap>().isNull());
}

void tst_FlowPane::groupMarkers_data()
{
    QTest::addColumn<QStringList>("markers");
    QTest::addColumn<QString>("expected");
    QTest::newRow("same") << QStringList{QStringLiteral("03"), QStringLiteral("03")}
                          << QStringLiteral("03");
    QTest::newRow("different") << QStringList{QStringLiteral("03"), QStringLiteral("05")}
                               << QString();
    QTest::newRow("one unmarked") << QStringList{QStringLiteral("03"), QString()}
                                  << QStringLiteral("03");
    // One unmarked child is tolerated, a second is not: 03 with one empty marker still gives 03,
    // while 03 with two empty ones gives an empty result, although 03 is the only marker present.
    QTest::newRow("two unmarked") << QStringList{QStringLiteral("03"), QString(), QString()}
                                  << QString();
    QTest::newRow("none") << QStringList() << QString();
}

void tst_FlowPane::groupMarkers()
{
    QFETCH(QStringList, markers);
    QFETCH(QString, expected);
    FlowPane pane(m_manager.get(), layoutPath());
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = groupOf(pane, int(markers.size()));
    // Writes the field directly, so no signal is sent. That suffices because markerId() and data()
    // are asked afterwards and compute the group's marker from the children.
    for (int i = 0; i < markers.size(); ++i)
        group->children.at(i)->marker = markers.at(i);
    QCOMPARE(group->markerId(), expected);
    // A group without a common marker must return an invalid QVariant and not an empty pixmap, so
    // the test is whether the value is valid.
    QCOMPARE(model->data(model->indexOf(group, 1), Qt::DecorationRole).isValid(),
             !expected.isEmpty());
}

// Clicks on the name header lead round a cycle of three states: the model's own order, ascending,
// descending, and back to the model's order. The rows and the sort indicator are checked together,
// since either could be wrong alone.
void tst_FlowPane::sortCycle()
{
    FlowPane pane(m_manager.get(), layoutPath());
    showLoaded(pane); // Orders, Proofs, Archive in id order
    const auto names = [&pane] { return topRowNames(pane); };
    const QStringList model{QStringLiteral("Orders"), QStringLiteral("Proofs"),
                            QStringLiteral("Archive")};
    QCOMPARE(names(), model);
    QHeaderView *header = pane.header();
    // Ten pixels into the section keeps the click away from its edge, where a header takes a press
    // as the start of a resize. The point is in viewport coordinates because the header receives
    // its mouse events there.
    const QPoint nameSection(header->sectionViewportPosition(0) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameSection);
    QCOMPARE(names(), (QStringList{QStringLiteral("Archive"), QStringLiteral("Orders"),
                                   QStringLiteral("Proofs")}));
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameSection);
    QCOMPARE(names(), (QStringList{QStringLiteral("Proofs"), QStringLiteral("Orders"),
                                   QStringLiteral("Archive")}));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameSection);
    QCOMPARE(names(), model);
    // In the model's own order no column is sorted, so the arrow has to go as well; restoring the
    // rows alone would leave a misleading header.
    QVERIFY(!header->isSortIndicatorShown());
    // And round again.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameSection);
    QCOMPARE(names().first(), QStringLiteral("Archive"));
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-sorted"));
}

// A stored header state brings back its sorting; the marker column keeps
// its fixed width whatever the state says.
void tst_FlowPane::headerRestoredFromSettings()
{
    FlowPane pane(m_manager.get(), layoutPath());
    showLoaded(pane);
    QVERIFY(qobject_cast<Omvika::FlowPaneHeader *>(pane.header()));
    const auto names = [&pane] { return topRowNames(pane); };
    // Nothing stored: the model's own order.
    ConfigurationManager::removeKey(ConfigurationManager::WORKSPACE_HDR_FLOWSPANE);
    pane.restoreHeader();
    QCOMPARE(names(), (QStringList{QStringLiteral("Orders"), QStringLiteral("Proofs"),
                                   QStringLiteral("Archive")}));
    // This is the column's width with nothing stored. The same 65 is expected further down,
    // although the stored state says 140.
    QCOMPARE(pane.header()->sectionSize(1), 65);

    // A state saved while sorted descending by name, with a wide marker column.
    pane.header()->setSortIndicatorShown(true);
    // QHeaderView::saveState() records the sorted section, the order and whether the indicator is
    // shown, along with the section sizes. The indicator is made visible before saving so that the
    // state counts as sorted.
    pane.header()->setSortIndicator(0, Qt::DescendingOrder);
    // The resize mode is part of the saved state too. The state thus claims that the marker column
    // can be resized and is 140 wide, and restoreHeader() has to override both claims.
    pane.header()->setSectionResizeMode(1, QHeaderView::Interactive);
    pane.header()->resizeSection(1, 140);
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_HDR_FLOWSPANE,
                                   pane.header()->saveState());
    pane.header()->setSortIndicatorShown(false);

    // A second pane starts with a header and proxy of its own, so the sorting seen below can only
    // have come from the stored state.
    FlowPane restored(m_manager.get(), layoutPath());
    showLoaded(restored);
    restored.restoreHeader();
    QCOMPARE(topRowNames(restored), (QStringList{QStringLiteral("Proofs"), QStringLiteral("Orders"),
                                 QStringLiteral("Archive")}));
    QCOMPARE(restored.header()->sectionSize(1), 65);
    QCOMPARE(restored.header()->sectionResizeMode(1), QHeaderView::Fixed);
    // The order of the rows is decided by the proxy's flags and not by the arrow in the header.
    // Restoring therefore has to turn the header's descending order into naturalOrder false and
    // ascending false.
    QVERIFY(!restored.proxy()->naturalOrder);
    QVERIFY(!restored.proxy()->ascending);
    // The next click on the name continues the cycle: back to the model's order.
    QHeaderView *header = restored.header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    QCOMPARE(topRowNames(restored), (QStringList{QStringLiteral("Orders"), QStringLiteral("Proofs"),
                                 QStringLiteral("Archive")}));
    // Stored settings outlive this test. With the key left in place, a later restoreHeader() would
    // find a sorted header where it expects nothing.
    ConfigurationManager::removeKey(ConfigurationManager::WORKSPACE_HDR_FLOWSPANE);
}

// The header's menu holds the marker column switch, checked as the column shows.
void tst_FlowPane::headerMenuShowsMarkerColumn()
{
    FlowPane pane(m_manager.get(), layoutPath());
    showLoaded(pane);
    auto *header = qobject_cast<Omvika::FlowPaneHeader *>(pane.header());
    QVERIFY(header);
    // The menu holds the pane's own action and not a copy. contextMenuActions() finds a Marker
    // column entry in the row menu as well, so the check mark has to be brought up to date when a
    // menu opens.
    QCOMPARE(header->menu()->actions(), (QList<QAction *>{pane.markerColumnAction()}));
    for (const bool hidden : {true, false}) {
        pane.setColumnHidden(1, hidden);
        pane.markerColumnAction()->setChecked(hidden); // the opposite of what it must show
        bool shownChecked = !hidden;
        // The open menu runs its own event loop inside the sendEvent() below. What has to happen
        // while it is open is therefore queued beforehand: the timer fires in that loop, reads the
        // check mark and closes the menu, which lets sendEvent() return. That also keeps the
        // variables captured by reference alive.
        QTimer::singleShot(50, header->menu(), [&] {
            shownChecked = pane.markerColumnAction()->isChecked();
            TestSupport::saveScreenshot(header->menu(), QStringLiteral("flows-pane-header-menu"));
            header->menu()->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 5),
                                header->mapToGlobal(QPoint(10, 5)));
        QApplication::sendEvent(header->viewport(), &event);
        QCOMPARE(shownChecked, !hidden);
    }
}

// The drag image: the dragged rows in their selected look, each pixel's
// alpha at 85 %.
void tst_FlowPane::dragImageFaded()
{
    FlowPane pane(m_manager.get(), layoutPath());
    showLoaded(pane);
    pane.selectionModel()->select(pane.model()->index(1, 0, pane.rootIndex()),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QModelIndexList indexes = pane.selectionModel()->selectedIndexes();
    // One selected row yields one index per column: the name cell and the marker cell.
    QCOMPARE(indexes.size(), 2);
    QRect full;
    // A value of 0 leaves the alpha as it was painted, which makes this the reference picture. If
    // 0 meant invisible, the search for opaque pixels at the end would find none.
    const QImage plain = pane.renderToPixmap(indexes, &full, 0).toImage().convertToFormat(
        QImage::Format_ARGB32);
    QRect faded;
    const QImage image = pane.renderToPixmap(indexes, &faded, 0.85).toImage().convertToFormat(
        QImage::Format_ARGB32);
    QCOMPARE(faded, full);
    // The picture covers exactly the two cells of the row joined together, so pixel positions in
    // both images correspond to the same place in the row.
    QCOMPARE(full, pane.visualRect(indexes.at(0)).united(pane.visualRect(indexes.at(1))));
    QCOMPARE(image.size(), full.size());
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(plain.pixel(x, y));
            // The product is cut to a whole number and not rounded: an opaque pixel with alpha 255
            // gives 216.75 and therefore 216. A fully transparent pixel stays at 0.
            QCOMPARE(qAlpha(image.pixel(x, y)), int(alpha * 0.85));
            opaque += alpha == 255;
        }
    }
    QVERIFY(opaque > 0); // the selected look paints a background
    // QImage::save() does not create missing folders, so the folder has to exist first.
    QDir().mkpath(TestSupport::screenshotFolder());
    QVERIFY(image.save(TestSupport::screenshotFolder() + QStringLiteral("/flows-pane-drag-image.png")));
}

// The canvas shows what the pane selects (one flow at full size, several as
// tiles, none) and the pane selects what the flow manager put on the canvas;
// the properties pane shows a selected group's tree.
void tst_FlowPane::canvasFollowsTheSelection()
{
    // Declared before the pane, so both outlive it. The manager is a fixture member and lives
    // longer than either, which is why its pointers to them are set back to null at the end.
    Omvika::FlowDesignArea area;
    GuiLib::PropertiesExplorer explorer;
    m_manager->setDesignArea(&area);
    m_manager->setPropertiesExplorer(&explorer);
    FlowPane pane(m_manager.get(), layoutPath());
    showLoaded(pane);
    FlowView *orders = m_manager->managedFlows().value(QStringLiteral("1"));
    FlowView *proofs = m_manager->managedFlows().value(QStringLiteral("2"));
    FlowView *archive = m_manager->managedFlows().value(QStringLiteral("3"));
    QSignalSpy folders(m_manager.get(), &FlowManager::selectedBackingFoldersChanged);
    // The rows are addressed by their place in the view, so the centre is looked up when it is
    // needed; the layout may have changed since the last click.
    const auto rowCentre = [&pane](int row) {
        return pane.visualRect(pane.model()->index(row, 0, pane.rootIndex())).center();
    };

    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, rowCentre(0));
    QCOMPARE(m_manager->activeFlow(), orders);
    QCOMPARE(area.m_pCurrentFlow, orders);
    QCOMPARE(folders.count(), 1);
    QCOMPARE(folders.last().at(0).toString(), QStringLiteral("1"));
    // One flow with nothing selected on its canvas: the flow's own properties.
    QCOMPARE(explorer.explorerModel()->root(), orders->flowProperties());

    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(1));
    // With two flows there is no current one: the active flow and m_pCurrentFlow are both null,
    // and m_shownFlows lists the two from top to bottom.
    QCOMPARE(m_manager->activeFlow(), nullptr);
    QCOMPARE(area.m_pCurrentFlow, nullptr);
    QCOMPARE(area.m_shownFlows, (QList<FlowView *>{orders, proofs}));
    // Two selected flows have no single folder in common. The signal is still sent, with an empty
    // text, so that a listener can drop the folder it showed before.
    QCOMPARE(folders.last().at(0).toString(), QString());

    // The manager puts one flow on the canvas: the pane follows.
    m_manager->activateFlow(archive, true);
    // Here the change runs from the manager to the pane, the opposite of the clicks above. The
    // pane's new selection must lead back to the same flow, so the canvas and the properties are
    // checked after it.
    QCOMPARE(pane.selectedFlows(), QList<FlowView *>{archive});
    QCOMPARE(area.m_pCurrentFlow, archive);
    QCOMPARE(explorer.explorerModel()->root(), archive->flowProperties());

    // A group: its flows as tiles, its own properties in the pane.
    FlowPaneItem *group = pane.addGroup(QStringLiteral("Customers"));
    QVERIFY(group);
    // Compared by address: the explorer shows the collection that the group itself owns, so the
    // group must not go away while it is shown.
    QCOMPARE(explorer.explorerModel()->root(), group->properties.get());
    QCOMPARE(m_manager->activeFlow(), nullptr);

    m_manager->activateFlow(nullptr, true);
    // A null flow stands for an empty canvas, and the pane has to give up its selection to match,
    // including groups, which selectedFlows() would not report.
    QVERIFY(pane.selectedFlows().isEmpty());
    QVERIFY(!pane.selectionModel()->hasSelection());
    QCOMPARE(explorer.model()->rowCount(explorer.rootIndex()), 0); // shows nothing
    m_manager->setDesignArea(nullptr);
    m_manager->setPropertiesExplorer(nullptr);
}

void tst_FlowPane::processingOffAtStartUp_data()
{
    QTest::addColumn<QString>("preference");
    QTest::addColumn<bool>("started");
    QTest::newRow("reactivate") << QStringLiteral("Yes") << true;
    QTest::newRow("keep stopped") << QStringLiteral("No") << false;
}

// A designer closed with processing off: the preference decides whether
// the layout's running flows start again; either way processing is on after.
void tst_FlowPane::processingOffAtStartUp()
{
    QFETCH(QString, preference);
    QFETCH(bool, started);
    // The file names flow 2 as running, while its view is set to Ready below. A start can
    // therefore only come from the Running entry in the layout.
    QFile file(layoutPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<FlowsPaneLayout>"
               "<Flow Selected=\"No\" Running=\"Yes\" Marker=\"\">2</Flow>"
               "</FlowsPaneLayout>");
    file.close();
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_ISPROCESSING, QStringLiteral("No"));
    // Written straight into the static map of preferences. It has to be there before loadLayout(),
    // which decides about the start.
    ConfigurationManager::m_PreferenceValues.insert(
        ConfigurationManager::PREF_PROCESSING_REACTIVATEFLOWUPONSTARTUP, preference);
    acceptSubmissions();
    m_peer->script("StartFlow", ScriptedPeer::normal(
                                    ScriptedPeer::response("StartFlow", "<result>true</result>")));
    // Gives the flows a known state at rest. The row that starts nothing needs it, since it
    // expects flow 2 to be still Ready afterwards.
    for (FlowView *view : m_manager->managedFlows())
        view->setFlowStatus(QStringLiteral("Ready"), false);
    // Drops the requests recorded up to this point, so that the search for StartFlow sees just
    // what follows.
    m_peer->clearRequests();
    FlowPane pane(m_manager.get(), layoutPath());
    pane.loadLayout();
    // Read without waiting: the decision and the request both happen inside loadLayout().
    QCOMPARE(m_peer->operations().contains(QStringLiteral("StartFlow")), started);
    QCOMPARE(m_manager->managedFlows().value(QStringLiteral("2"))->flowStatus(),
             started ? QStringLiteral("Starting") : QStringLiteral("Ready"));
    if (!started) {
        QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_ISPROCESSING)
                     .toString(),
                 QStringLiteral("Yes"));
    }
    // Both entries are static state. Left in place, they would make a later pane load as if
    // processing had been switched off.
    ConfigurationManager::m_PreferenceValues.remove(
        ConfigurationManager::PREF_PROCESSING_REACTIVATEFLOWUPONSTARTUP);
    ConfigurationManager::removeKey(ConfigurationManager::GENERAL_ISPROCESSING);
}

void tst_FlowPane::markersFromTheMenu()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    FlowPaneItem *archive = model->root()->children.last();
    // A selected group stands for its content: both flows are marked.
    pane.selectionModel()->select(pane.viewIndex(group),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The marker travels in the action's data, and markSelectedFlows() finds the action through
    // its sender. The slot therefore has to be reached through a connection; called directly, as
    // below, it has no marker to set.
    QAction mark(QStringLiteral("Green"));
    mark.setData(QStringLiteral("05"));
    connect(&mark, &QAction::triggered, m_manager.get(), &FlowManager::markSelectedFlows);
    mark.trigger();
    QCOMPARE(group->children.at(0)->marker, QStringLiteral("05"));
    QCOMPARE(group->children.at(1)->marker, QStringLiteral("05"));
    // Before the trigger the group showed 03, from one marked and one unmarked child. Now both
    // children have 05, so the group shows 05.
    QCOMPARE(group->markerId(), QStringLiteral("05"));
    QCOMPARE(archive->marker, QStringLiteral("07")); // not selected
    // Another sender marks nothing.
    QMetaObject::invokeMethod(m_manager.get(), "markSelectedFlows");
    QCOMPARE(group->children.at(1)->marker, QStringLiteral("05"));
    // A flow alone.
    pane.selectionModel()->select(pane.viewIndex(group->children.at(0)),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mark.setData(QStringLiteral("02"));
    mark.trigger();
    QCOMPARE(group->children.at(0)->marker, QStringLiteral("02"));
    QCOMPARE(group->children.at(1)->marker, QStringLiteral("05"));
    // No saveLayout() is called in this test: marking writes the file by itself. The raw bytes are
    // compared because parsing would hide the order of the attributes and the indentation, which
    // is one space per level: one for the group and two for its flows.
    QFile file(layoutPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // The attributes in their order.
    QVERIFY2(saved.contains("  <Flow Selected=\"Yes\" Running=\"No\" Marker=\"02\">1</Flow>\n"),
             saved.constData());
    QVERIFY2(saved.contains("  <Flow Selected=\"No\" Running=\"No\" Marker=\"05\">2</Flow>\n"),
             saved.constData());
    QVERIFY2(saved.startsWith("<FlowsPaneLayout>\n <Group Name=\"Customers\" Expanded=\"Yes\" "
                              "Selected=\"No\" Description=\"\">\n"),
             saved.constData());
}

void tst_FlowPane::groupProperties()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    QVERIFY(group->isGroup);
    QVERIFY(group->properties);
    GuiLib::IProperty *name =
        GuiLib::IProperty::findProperty(group->properties.get(), QStringLiteral("Name"));
    GuiLib::IProperty *description =
        GuiLib::IProperty::findProperty(group->properties.get(), QStringLiteral("Description"));
    QVERIFY(name);
    QVERIFY(description);
    QCOMPARE(name->value().toString(), QStringLiteral("Customers"));
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The edit is made on the property, as the properties pane would do it, and has to arrive in
    // the item's own fields. These are stored separately and supply the row text and the tooltip.
    name->setValue(QStringLiteral("Key accounts"), false, false);
    description->setValue(QStringLiteral("The big ones"), false, false);
    QCOMPARE(group->name, QStringLiteral("Key accounts"));
    QCOMPARE(group->description, QStringLiteral("The big ones"));
    QCOMPARE(model->data(model->indexOf(group), Qt::DisplayRole).toString(),
             QStringLiteral("Key accounts"));
    // The pane repaints a renamed group because of this signal. The number is left open, since two
    // properties were changed.
    QVERIFY(changed.count() >= 1);
    QVERIFY(model->data(model->indexOf(group), Qt::ToolTipRole).toString().contains(
        QLatin1String("The big ones")));
    // Identifiers: groups numbered in this run, flows by id.
    QVERIFY(group->identifier.startsWith(QLatin1String("G_")));
    // A flow's identifier is its id behind a prefix, so it is the same in each run; a group's
    // number is handed out while the designer runs.
    QCOMPARE(group->children.first()->identifier, QStringLiteral("F_1"));
}

void tst_FlowPane::dragData()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    FlowPaneItem *archive = model->root()->children.last();
    // The group with its content and a flow: the top level only.
    const QModelIndexList indexes{model->indexOf(group), model->indexOf(group->children.at(0)),
                                  model->indexOf(archive), model->indexOf(group)};
    // The indexes hold the group twice and one of its flows besides. The result may name the group
    // just once and must leave the flow out, since it travels with its group. The caller owns the
    // returned object.
    std::unique_ptr<QMimeData> data(model->mimeData(indexes));
    QVERIFY(data);
    // The format is plain text, with a bar after each identifier including the last. F_3 follows
    // the group because the order of the indexes is kept.
    QCOMPARE(data->data(FlowPaneModel::kDataListFormat),
             group->identifier.toLatin1() + "|F_3|");
    // The second format lists the dragged groups that are expanded. Customers was loaded expanded;
    // F_3 is a flow and does not appear.
    QCOMPARE(data->data(FlowPaneModel::kExpansionListFormat), group->identifier.toLatin1() + "|");
    QCOMPARE(model->supportedDropActions(), Qt::CopyAction | Qt::MoveAction);
    // Without both formats, or without a pending action, nothing drops.
    QMimeData partial;
    partial.setData(FlowPaneModel::kDataListFormat, "F_3|");
    // The action is set so that the missing second format is the one reason left for a refusal.
    // The next case turns this round: complete data, but no pending action.
    model->pendingDropAction = FlowPaneModel::MoveItems;
    QVERIFY(!model->dropMimeData(&partial, Qt::MoveAction, -1, 0, QModelIndex()));
    model->pendingDropAction = FlowPaneModel::NoAction;
    // Qt's own argument says MoveAction and the drop is still refused: the model goes by
    // pendingDropAction, which the pane sets during a drag.
    QVERIFY(!model->dropMimeData(data.get(), Qt::MoveAction, -1, 0, QModelIndex()));
    QCOMPARE(model->root()->children.size(), 2);
}

// Plays the target's side of a drag: enter, move, drop. It stops after a refused move, as no drop
// would follow in a real drag either. The source's side is left to the caller, who has to call
// finishDrag() afterwards, or a moved row would keep its original.
bool tst_FlowPane::dragAndDrop(FlowPane &pane, QMimeData *data, const QPoint &at,
                               Qt::KeyboardModifiers modifiers, bool *moveAccepted)
{
    // Copy and move are both offered, so it is the pane that chooses between them, by the modifier
    // keys and its own rules.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(pane.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(pane.viewport(), &move);
    // Lets a caller tell a move that was refused from a drop that was refused; the return value is
    // false in both cases.
    if (moveAccepted)
        *moveAccepted = move.isAccepted();
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                    modifiers);
    QApplication::sendEvent(pane.viewport(), &drop);
    return drop.isAccepted();
}

void tst_FlowPane::dropPlacesByPosition_data()
{
    QTest::addColumn<double>("height");   // where in the group row, 0 top .. 1 bottom
    QTest::addColumn<QStringList>("top"); // the top level afterwards
    QTest::addColumn<QStringList>("inGroup");
    QTest::newRow("upper quarter: before the group")
        << 0.1 << QStringList{QStringLiteral("Archive"), QStringLiteral("Customers")}
        << QStringList{QStringLiteral("Orders"), QStringLiteral("Proofs")};
    QTest::newRow("middle: into the group, at its end")
        << 0.5 << QStringList{QStringLiteral("Customers")}
        << QStringList{QStringLiteral("Orders"), QStringLiteral("Proofs"),
                       QStringLiteral("Archive")};
    QTest::newRow("lower quarter: after the group")
        << 0.9 << QStringList{QStringLiteral("Customers"), QStringLiteral("Archive")}
        << QStringList{QStringLiteral("Orders"), QStringLiteral("Proofs")};
}

void tst_FlowPane::dropPlacesByPosition()
{
    QFETCH(double, height);
    QFETCH(QStringList, top);
    QFETCH(QStringList, inGroup);
    FlowPane pane(m_manager.get(), layoutPath());
    QAbstractItemModelTester tester(pane.paneModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    FlowPaneItem *archive = model->root()->children.last();
    std::unique_ptr<QMimeData> data(model->mimeData({model->indexOf(archive)}));
    const QRect rect = pane.visualRect(pane.viewIndex(group));
    // The height is a share of the row. For a row 20 pixels high, 0.1 gives 2 pixels below the
    // top, 0.5 gives 10 and 0.9 gives 18, which fall in the upper quarter, the middle and the
    // lower quarter.
    const QPoint at(rect.center().x(), rect.top() + int(height * rect.height()));
    QVERIFY(dragAndDrop(pane, data.get(), at, Qt::NoModifier));
    // Stands for the end of the drag at its source. The drop has already inserted a new item, and
    // with MoveAction the original is removed now. The archive pointer must not be used after this
    // line; the flow is looked up by its identifier instead.
    pane.finishDrag({archive}, Qt::MoveAction);
    QStringList shownTop, shownGroup;
    for (const FlowPaneItem *item : model->root()->children)
        shownTop.append(item->displayName());
    for (const FlowPaneItem *item : group->children)
        shownGroup.append(item->displayName());
    QCOMPARE(shownTop, top);
    QCOMPARE(shownGroup, inGroup);
    // A move keeps the flow's identifier; no server request was made.
    QVERIFY(model->root()->findItem(QStringLiteral("F_3")));
    QCOMPARE(m_peer->requestCount(), 0);
    // The action has to be cleared after the drop. A value left behind would let the next
    // dropMimeData() act without a drag.
    QCOMPARE(model->pendingDropAction, int(FlowPaneModel::NoAction));
    // The saved layout follows.
    QFile file(layoutPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Three flow elements mean that the moved flow was neither lost nor written twice.
    QCOMPARE(QString::fromUtf8(file.readAll()).count(QLatin1String("<Flow ")), 3);
}

void tst_FlowPane::altDropCopies()
{
    // One id is scripted because one flow is copied; it becomes the id of the new flow.
    m_peer->scriptSequence("GetUniqueId",
                           {ScriptedPeer::normal(ScriptedPeer::response(
                               "GetUniqueId", "<uniqueId>70</uniqueId>"))});
    acceptSubmissions();
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    FlowPaneItem *archive = model->root()->children.last();
    std::unique_ptr<QMimeData> data(model->mimeData({model->indexOf(archive)}));
    const QRect rect = pane.visualRect(pane.viewIndex(group));
    // The middle of the group row means into the group, and the Alt key turns the move into a
    // copy.
    QVERIFY(dragAndDrop(pane, data.get(), rect.center(), Qt::AltModifier));
    pane.finishDrag({archive}, Qt::CopyAction);
    // The original stays; the copy is a new flow from the server in the group.
    QCOMPARE(model->root()->children.last(), archive);
    QCOMPARE(group->children.size(), 3);
    FlowPaneItem *copy = group->children.last();
    // The prefix and the scripted id 70 make F_70. The copy has a name of its own but keeps the
    // marker of the original.
    QCOMPARE(copy->identifier, QStringLiteral("F_70"));
    QCOMPARE(copy->displayName(), QStringLiteral("Archive [Copy]"));
    QCOMPARE(copy->marker, QStringLiteral("07"));
    QVERIFY(m_manager->managedFlows().contains(QStringLiteral("70")));
    QVERIFY(m_peer->operations().contains(QStringLiteral("GetUniqueId")));
}

void tst_FlowPane::groupNotDroppedIntoItself()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    std::unique_ptr<QMimeData> data(model->mimeData({model->indexOf(group)}));
    // The first target is the group's own row, whose middle means into the group; the second is a
    // flow inside it. Accepting either would make the group a descendant of itself.
    for (const FlowPaneItem *target : {group, group->children.at(1)}) {
        // Starts as true, so the check below can pass only if the helper has stored a refusal
        // here.
        bool accepted = true;
        QVERIFY(!dragAndDrop(pane, data.get(), pane.visualRect(pane.viewIndex(target)).center(),
                             Qt::NoModifier, &accepted));
        QVERIFY(!accepted);
    }
    QCOMPARE(model->root()->children.size(), 2);
    QCOMPARE(group->children.size(), 2);
}

void tst_FlowPane::movedGroupKeepsItsDescription()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    GuiLib::IProperty::findProperty(group->properties.get(), QStringLiteral("Description"))
        ->setValue(QStringLiteral("The big ones"), false, false);
    FlowPaneItem *archive = model->root()->children.last();
    std::unique_ptr<QMimeData> data(model->mimeData({model->indexOf(group)}));
    // Below the last row: the group goes after the archive flow.
    const QRect rect = pane.visualRect(pane.viewIndex(archive));
    // One pixel above the row's bottom edge lies in its lower quarter, so the drop goes below the
    // flow and not onto it.
    QVERIFY(dragAndDrop(pane, data.get(), QPoint(rect.center().x(), rect.bottom() - 1),
                        Qt::NoModifier));
    pane.finishDrag({group}, Qt::MoveAction);
    QCOMPARE(model->root()->children.size(), 2);
    // The move has built a new item, which is found by its position. The old group pointer is not
    // to be read any more after finishDrag().
    FlowPaneItem *moved = model->root()->children.last();
    QVERIFY(moved->isGroup);
    QCOMPARE(moved->name, QStringLiteral("Customers"));
    QCOMPARE(moved->description, QStringLiteral("The big ones"));
    // The item's field and its property are two separate stores. If just the field were carried
    // over, the properties pane would show an empty description for the moved group.
    QCOMPARE(GuiLib::IProperty::findProperty(moved->properties.get(),
                                             QStringLiteral("Description"))
                 ->value()
                 .toString(),
             QStringLiteral("The big ones"));
    QCOMPARE(moved->children.size(), 2);
    // Whether a row is expanded belongs to the view and not to the item, so a new item would come
    // up collapsed. The expansion list in the drag data is what opens it again.
    QVERIFY(pane.isExpanded(pane.viewIndex(moved)));
}

void tst_FlowPane::droppedPackagesImported()
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QStringLiteral("80")));
    // The flow's XML is carried as text inside another XML element. Escaping it keeps its tags
    // from being read as part of the answer.
    const QString imported = flow->toXmlString().toHtmlEscaped();
    m_peer->script("ImportFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "ImportFlow", "<result><outputFlowXml>" + imported.toUtf8()
                                                       + "</outputFlowXml><resultXml></resultXml>"
                                                         "</result>")));
    acceptSubmissions();
    FlowPane pane(m_manager.get(), layoutPath());
    pane.loadLayout();
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QMimeData text;
    // A drag without a single flow package is refused at the enter event. The files need not
    // exist, since the pane goes by the name and the scripted server answers for any path.
    text.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(pane.viewport(), &refused);
    QVERIFY(!refused.isAccepted());
    QMimeData files;
    // One matching file is enough to accept the whole drag; the text file beside it is left out of
    // the import.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/in/A.sflow")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(pane.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(pane.viewport(), &drop);
    QCOMPARE(m_peer->requestCount(), 0); // later, from the event loop
    QTRY_VERIFY(m_manager->managedFlows().contains(QStringLiteral("80")));
    QStringList sent = m_peer->operations();
    sent.removeAll(QStringLiteral("GetFlowStatus"));
    // One import for two dropped files shows that the text file was skipped. The imported flow is
    // then submitted, so SubmitFlow has to be scripted too.
    QCOMPARE(sent, (QStringList{QStringLiteral("ImportFlow"), QStringLiteral("SubmitFlow")}));
    QVERIFY(m_peer->requests().first().body.contains("/tmp/in/A.sflow"));
}

// Both groups are expanded, so five rows are visible from top to bottom: Customers, Orders,
// Proofing, Proofs, Archive. The expected lists in selectionRules_data() follow this order.
void tst_FlowPane::loadNested(FlowPane &pane)
{
    loadShown(pane, "<FlowsPaneLayout>"
                    "<Group Name=\"Customers\" Expanded=\"Yes\" Selected=\"No\" Description=\"\">"
                    "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">1</Flow>"
                    "<Group Name=\"Proofing\" Expanded=\"Yes\" Selected=\"No\" Description=\"\">"
                    "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">2</Flow>"
                    "</Group>"
                    "</Group>"
                    "<Flow Selected=\"No\" Running=\"No\" Marker=\"07\">3</Flow>"
                    "</FlowsPaneLayout>");
}

QStringList tst_FlowPane::selectedNames(FlowPane &pane) const
{
    // The selection model returns rows in the order of selection and from different parents, where
    // row numbers cannot be compared. The vertical position puts them in one order, provided that
    // the rows are visible.
    QModelIndexList rows = pane.selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [&pane](const QModelIndex &a, const QModelIndex &b) {
        return pane.visualRect(a).top() < pane.visualRect(b).top();
    });
    QStringList names;
    for (const QModelIndex &row : std::as_const(rows))
        names.append(row.data().toString());
    return names;
}

void tst_FlowPane::selectionRules_data()
{
    QTest::addColumn<QStringList>("before"); // rows clicked first, plain
    QTest::addColumn<QString>("click");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<int>("changes"); // selection model signals of the second click
    QTest::addColumn<bool>("automatic");
    // The click itself causes one signal and the pane's completion of the selection a second one.
    // The row for a flow alone needs no completion and therefore expects 1.
    QTest::newRow("a group stands for its content")
        << QStringList() << QStringLiteral("Customers") << int(Qt::NoModifier)
        << QStringList{QStringLiteral("Customers"), QStringLiteral("Orders"),
                       QStringLiteral("Proofing"), QStringLiteral("Proofs")}
        << 2 << true;
    // The first click selects the four rows from Customers to Proofs. Taking Proofs out leaves
    // Proofing and then Customers without their full content, so both groups are deselected as
    // well and Orders remains.
    QTest::newRow("command-click inside deselects the enclosing groups")
        << QStringList{QStringLiteral("Customers")} << QStringLiteral("Proofs")
        << int(Qt::ControlModifier)
        << QStringList{QStringLiteral("Orders")} << 2 << true;
    // The plain click reduces the selection to Proofing, and the pane then adds its content again.
    // Customers and Orders are gone because they lie outside the clicked group.
    QTest::newRow("a plain click on a selected sub-group keeps its content")
        << QStringList{QStringLiteral("Customers")} << QStringLiteral("Proofing")
        << int(Qt::NoModifier)
        << QStringList{QStringLiteral("Proofing"), QStringLiteral("Proofs")} << 2 << true;
    QTest::newRow("a flow alone")
        << QStringList{QStringLiteral("Customers")} << QStringLiteral("Archive")
        << int(Qt::NoModifier) << QStringList{QStringLiteral("Archive")} << 1 << true;
    QTest::newRow("command-click adds a group with its content")
        << QStringList{QStringLiteral("Archive")} << QStringLiteral("Proofing")
        << int(Qt::ControlModifier)
        << QStringList{QStringLiteral("Proofing"), QStringLiteral("Proofs"),
                       QStringLiteral("Archive")}
        << 2 << true;
}

void tst_FlowPane::selectionRules()
{
    QFETCH(QStringList, before);
    QFETCH(QString, click);
    QFETCH(int, modifiers);
    QFETCH(QStringList, selected);
    QFETCH(int, changes);
    QFETCH(bool, automatic);
    FlowPane pane(m_manager.get(), layoutPath());
    QAbstractItemModelTester tester(pane.paneModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    loadNested(pane);
    // The search covers all levels of the proxy and stops at the first hit, which is enough as no
    // name occurs twice in this layout. A name that is not found gives an invalid index, which the
    // callers check before they click.
    const auto rowOf = [&pane](const QString &name) {
        const QModelIndexList found = pane.model()->match(
            pane.model()->index(0, 0, pane.rootIndex()), Qt::DisplayRole, name, 1,
            Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first();
    };
    for (const QString &name : std::as_const(before)) {
        QVERIFY(rowOf(name).isValid());
        QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pane.visualRect(rowOf(name)).center());
    }
    // Created after the preparing clicks, so it counts the signals of the click under test and no
    // others.
    QSignalSpy spy(pane.selectionModel(), &QItemSelectionModel::selectionChanged);
    QVERIFY(rowOf(click).isValid());
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers),
                      pane.visualRect(rowOf(click)).center());
    QCOMPARE(selectedNames(pane), selected);
    QCOMPARE(spy.count(), changes);
    QCOMPARE(pane.automaticSelectionHappened(), automatic);
    // The expected flows are built from the expected names in the order of the rows. The name of a
    // group matches no flow and so adds nothing.
    QList<FlowView *> flows;
    for (const QString &name : std::as_const(selected)) {
        for (FlowView *view : m_manager->managedFlows()) {
            if (view->flowName() == name)
                flows.append(view);
        }
    }
    QCOMPARE(pane.selectedFlows(), flows);
    // The row's tag becomes part of the file name with dashes for blanks, for example
    // flows-pane-selection-a-flow-alone.
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-selection-%1")
                                           .arg(QTest::currentDataTag()).replace(' ', '-'));
}

void tst_FlowPane::selectionQueriesOfAnEmptyPane()
{
    // A second manager with no flows, on the same dialog, connection and folder as the fixture's.
    // It is declared before the pane and so outlives it.
    std::unique_ptr<FlowManager> empty =
        std::make_unique<FlowManager>(m_dialog.get(), m_connection.get(), m_data->path());
    QList<QString> none;
    QVERIFY(empty->startManager(&none));
    FlowPane pane(empty.get(), m_data->filePath(QStringLiteral("empty.xml")));
    pane.loadLayout();
    QVERIFY(pane.selectedFlows().isEmpty());
    QVERIFY(!pane.hasSomethingSelected());
    // An empty selection still allows new items, because they then go to the top level.
    QVERIFY(pane.selectionAllowsAddingNewItems());
    QVERIFY(!pane.hasOneItemAtTopSelectionLevel(true));
    FlowPaneItem *first = pane.addGroup();
    QCOMPARE(first->name, QStringLiteral("New group"));
    QCOMPARE(pane.paneModel()->root()->children, QList<FlowPaneItem *>{first});
    // The new group is selected alone: the next goes inside it.
    QVERIFY(pane.hasOneItemAtTopSelectionLevel(false));
    FlowPaneItem *inner = pane.addGroup(QStringLiteral("Inner"));
    // The first group was selected when it was made, so the second one landed inside it and not
    // beside it.
    QCOMPARE(inner->parent, first);
    // Branch decoration goes with the presence of groups; cachedGroupsRemovedWithContent() checks
    // that it goes away with the last one.
    QVERIFY(pane.rootIsDecorated());
}

void tst_FlowPane::contextMenuActions()
{
    FlowPane pane(m_manager.get(), layoutPath());
    FlowPaneWorkspaceActions actions;
    QAction activate(QStringLiteral("&Activate")), deactivate(QStringLiteral("&Deactivate")),
        createNew(QStringLiteral("Create &new...")), import(QStringLiteral("&Import...")),
        exportFlows(QStringLiteral("&Export...")), lock(QStringLiteral("L&ock")),
        unlock(QStringLiteral("&Unlock")), duplicate(QStringLiteral("Du&plicate")),
        remove(QStringLiteral("D&elete"));
    QMenu marker(QStringLiteral("Set marker"));
    actions.activate = &activate;
    actions.deactivate = &deactivate;
    actions.createNew = &createNew;
    actions.importFlows = &import;
    actions.exportFlows = &exportFlows;
    actions.lock = &lock;
    actions.unlock = &unlock;
    actions.duplicate = &duplicate;
    actions.remove = &remove;
    actions.setMarker = &marker;
    pane.setWorkspaceActions(actions);
    loadGrouped(pane);
    QStringList texts;
    // Separators are listed as dashes, so the grouping of the entries is compared along with their
    // order. The entries taken from the workspace keep their ampersands.
    for (const QAction *action : pane.contextMenu()->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{"&Activate", "&Deactivate", "-", "New group",
                                 "Create &new...", "&Import...", "&Export...", "-", "L&ock",
                                 "&Unlock", "-", "Du&plicate", "Copy", "Paste", "D&elete", "-",
                                 "Set marker", "Copy text", "-", "Select all", "-",
                                 "Marker column"}));
    // The clipboard is shared by the tests of one run and by other programs. Paste can be expected
    // to be disabled only once it has been emptied.
    QApplication::clipboard()->clear();
    pane.restoreEditTriggers();
    // Renaming has to be possible before the menu opens. Otherwise the check after closing it
    // could be met by an earlier suppression.
    QTRY_VERIFY(!pane.editTriggersIgnored());
    QStringList seen;
    // The flags start with the opposite of what is expected of them, so the checks fail if the
    // timer below does not run.
    bool enabledCopy = true, enabledPaste = true, enabledNewGroup = false, checked = false;
    // The menu holds up sendEvent() until it is closed, as in headerMenuShowsMarkerColumn(). The
    // checks are queued first and run while it is open; hiding it ends the wait.
    QTimer::singleShot(0, &pane, [&] {
        QMenu *menu = pane.contextMenu();
        // The pane shows the workspace's action under another text while the menu is open. The
        // action belongs to the workspace, so its old text has to be back afterwards, which is
        // checked below.
        seen.append(createNew.text());
        enabledCopy = pane.copyAction()->isEnabled();
        enabledPaste = pane.pasteAction()->isEnabled();
        enabledNewGroup = pane.newGroupAction()->isEnabled();
        checked = pane.markerColumnAction()->isChecked();
        QVERIFY(menu->isVisible());
        TestSupport::saveScreenshot(menu, QStringLiteral("flows-pane-context-menu"));
        menu->hide();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), pane.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(pane.viewport(), &event);
    QCOMPARE(seen, QStringList{QStringLiteral("New flow...")});
    QCOMPARE(createNew.text(), QStringLiteral("Create &new..."));
    QVERIFY(!enabledCopy);  // nothing selected
    QVERIFY(!enabledPaste); // nothing of the pane on the clipboard
    QVERIFY(enabledNewGroup);
    QVERIFY(checked);
    // Closing the menu blocks renaming for a while.
    QVERIFY(pane.editTriggersIgnored());
    QTRY_VERIFY(!pane.editTriggersIgnored());
    // The marker column action hides and shows column 1.
    pane.markerColumnAction()->trigger();
    QVERIFY(pane.isColumnHidden(1));
    pane.markerColumnAction()->trigger();
    QVERIFY(!pane.isColumnHidden(1));
    // New group from the menu: at the end of the top level, selected alone.
    pane.newGroupAction()->trigger();
    FlowPaneModel *model = pane.paneModel();
    QCOMPARE(model->root()->children.size(), 3);
    QCOMPARE(model->root()->children.last()->name, QStringLiteral("New group"));
    QCOMPARE(selectedNames(pane), QStringList{QStringLiteral("New group")});
    // Only an action's signal does anything.
    QMetaObject::invokeMethod(&pane, "contextActionClicked");
    // Called without a sending action, the slot cannot tell which entry was meant, so no fourth
    // row appears.
    QCOMPARE(model->root()->children.size(), 3);
}

void tst_FlowPane::copyTextAndPaste()
{
    // The pasted group holds two flows and each copy asks for an id. The answers are used in
    // order: Orders becomes 70 and Proofs 71.
    m_peer->scriptSequence("GetUniqueId",
                           {ScriptedPeer::normal(ScriptedPeer::response(
                                "GetUniqueId", "<uniqueId>70</uniqueId>")),
                            ScriptedPeer::normal(ScriptedPeer::response(
                                "GetUniqueId", "<uniqueId>71</uniqueId>"))});
    acceptSubmissions();
    FlowPane pane(m_manager.get(), layoutPath());
    QAbstractItemModelTester tester(pane.paneModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    loadGrouped(pane);
    pane.setFocus();
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    // Gives the group something that a copy has to leave behind. movedGroupKeepsItsDescription()
    // is the counterpart, where the text must stay.
    GuiLib::IProperty::findProperty(group->properties.get(), QStringLiteral("Description"))
        ->setValue(QStringLiteral("The big ones"), false, false);
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pane.visualRect(pane.viewIndex(group)).center());
    pane.copyTextAction()->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Customers\nOrders\nProofs"));
    // Command-C copies the rows, Command-V pastes them.
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied->hasFormat(FlowPaneModel::kDataListFormat));
    // The click selected the group's flows as well, yet the data names just the group: an item
    // whose parent is selected is carried by that parent.
    QCOMPARE(copied->data(FlowPaneModel::kDataListFormat), group->identifier.toLatin1() + "|");
    // Copying asks the server for nothing; new ids are fetched when the rows are pasted.
    QCOMPARE(m_peer->requestCount(), 0);
    FlowPaneItem *archive = model->root()->children.last();
    // The selected row decides where the paste goes: after Archive, at the end of the top level.
    // With the group still selected it would be a different place.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pane.visualRect(pane.viewIndex(archive)).center());
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QTest::keyClick(&pane, Qt::Key_V, Qt::ControlModifier);
    // A single insertion for a group with two flows means that the copy was complete before it
    // entered the model, so a view does not get to see it half filled.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model->root()->children.size(), 3);
    FlowPaneItem *copy = model->root()->children.last();
    QVERIFY(copy->isGroup);
    QVERIFY(copy->identifier != group->identifier);
    QCOMPARE(copy->name, QStringLiteral("Customers"));
    QCOMPARE(copy->description, QString()); // a copy starts without one
    QCOMPARE(copy->children.size(), 2);
    QCOMPARE(copy->children.at(0)->identifier, QStringLiteral("F_70"));
    QCOMPARE(copy->children.at(1)->identifier, QStringLiteral("F_71"));
    QVERIFY(pane.isExpanded(pane.viewIndex(copy)));
    QCOMPARE(model->pendingDropAction, int(FlowPaneModel::NoAction));
    // Command-A selects every row.
    QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
    // The sum goes down the rows: Customers, its two flows, Archive, the pasted group, its two
    // flows, 7 in all. The pasted flows count because their group came up expanded.
    QCOMPARE(pane.selectionModel()->selectedRows(0).size(), 1 + 2 + 1 + 1 + 2);
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-pasted"));
    // Without the pane's formats Paste is not offered, Command-V does nothing.
    QApplication::clipboard()->setText(QStringLiteral("plain"));
    QTest::keyClick(&pane, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(inserted.count(), 1);
    QVERIFY(!pane.pasteAction()->isEnabled());
}

void tst_FlowPane::renameInPlace()
{
    acceptSubmissions();
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    pane.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    pane.setFocus();
    // The focus has just started the period in which renaming is blocked, so F2 would open nothing
    // before it is over.
    QTRY_VERIFY(!pane.editTriggersIgnored());
    FlowPaneModel *model = pane.paneModel();
    FlowView *archive = m_manager->managedFlows().value(QStringLiteral("3"));
    archive->setFlowStatus(QStringLiteral("Ready"), false);
    // Renames a row as a user would: select it, press F2, type over the old text and press Return.
    // False means that no editor opened or that it did not close in time.
    const auto rename = [&pane](const QModelIndex &row, const QString &text) {
        pane.selectionModel()->select(row, QItemSelectionModel::ClearAndSelect
                                               | QItemSelectionModel::Rows);
        // F2 edits the current index, which select() does not change, so it is set separately.
        pane.setCurrentIndex(row);
        QTest::keyClick(&pane, Qt::Key_F2);
        QLineEdit *editor = pane.viewport()->findChild<QLineEdit *>();
        if (!editor || !editor->isVisible())
            return false;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        // Closing deletes the editor at some point, and a QPointer then becomes null instead of
        // dangling. Either being gone or being hidden counts as closed.
        QPointer<QLineEdit> open(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits from the event loop, then closes the editor.
        return QTest::qWaitFor([&open] { return !open || !open->isVisible(); });
    };
    QVERIFY(rename(pane.viewIndex(model->findFlow(archive)), QStringLiteral("Old orders")));
    QTRY_COMPARE(archive->flowName(), QStringLiteral("Old orders"));
    // The cache file and the server have the new name.
    QFile cached(archive->filePath());
    QVERIFY(cached.open(QIODevice::ReadOnly));
    QVERIFY(cached.readAll().contains("Old orders"));
    QCOMPARE(m_peer->operations().count(QStringLiteral("SubmitFlow")), 1);
    QVERIFY(m_peer->requests().last().body.contains("Old orders"));
    // A group is renamed through its "Name" property.
    FlowPaneItem *group = model->root()->children.first();
    // A rename can leave the edit triggers blocked for a while, so the next F2 has to wait until
    // they are back.
    QTRY_VERIFY(!pane.editTriggersIgnored());
    QVERIFY(rename(pane.viewIndex(group), QStringLiteral("Key accounts")));
    QTRY_COMPARE(group->name, QStringLiteral("Key accounts"));
    // The group's field and its property must agree after the rename, since the properties pane
    // shows the property.
    QCOMPARE(GuiLib::IProperty::findProperty(group->properties.get(), QStringLiteral("Name"))
                 ->value()
                 .toString(),
             QStringLiteral("Key accounts"));
    // An empty name is refused: the old one stays.
    QTRY_VERIFY(!pane.editTriggersIgnored());
    QVERIFY(rename(pane.viewIndex(model->findFlow(archive)), QStringLiteral("   ")));
    // Nothing is supposed to happen here, so there is no condition to wait for. The pause gives a
    // late commit the time to show itself before the old name and the unchanged count of
    // submissions are checked.
    QTest::qWait(50);
    QCOMPARE(archive->flowName(), QStringLiteral("Old orders"));
    QCOMPARE(m_peer->operations().count(QStringLiteral("SubmitFlow")), 1);
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-renamed"));
}

void tst_FlowPane::renameRefusedForLockedFlow()
{
    FlowPane pane(m_manager.get(), layoutPath());
    pane.loadLayout();
    FlowView *archive = m_manager->managedFlows().value(QStringLiteral("3"));
    QVERIFY(archive->lockFlow(QString()));
    // The refusal comes from the manager, so it holds for callers other than the view's editor as
    // well.
    QVERIFY(!m_manager->renameFlow(archive, QStringLiteral("Other")));
    QCOMPARE(archive->flowName(), QStringLiteral("Archive"));
    // Another editor or model changes nothing.
    FlowsDelegate delegate;
    QLineEdit editor(QStringLiteral("Other"));
    const QModelIndex row = pane.viewIndex(pane.paneModel()->findFlow(archive));
    // Unlocked first, so that the lock cannot be the reason why the name stays the same in the
    // next step.
    QVERIFY(archive->unlockFlow(QString()));
    // The delegate is given the pane's source model with a source index, where the running view
    // would hand it the proxy. It must leave the flow alone, and the request count confirms that
    // nothing was sent.
    delegate.setModelData(&editor, pane.paneModel(), pane.proxy()->mapToSource(row));
    QCOMPARE(archive->flowName(), QStringLiteral("Archive"));
    QCOMPARE(m_peer->requestCount(), 0);
}

void tst_FlowPane::flowOrderCache()
{
    FlowPane pane(m_manager.get(), layoutPath());
    QAbstractItemModelTester tester(pane.paneModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    loadGrouped(pane); // Customers (Orders, Proofs), Archive
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    FlowView *orders = m_manager->managedFlows().value(QStringLiteral("1"));
    FlowView *proofs = m_manager->managedFlows().value(QStringLiteral("2"));
    FlowView *archive = m_manager->managedFlows().value(QStringLiteral("3"));
    // Has to come before the removals, because the positions are taken from the tree as it stands
    // now.
    pane.startFlowOrderCaching();
    for (FlowView *view : {orders, proofs, archive})
        pane.removeFlow(view);
    // The group itself stays in the tree when its last flow goes, so there is a place for the
    // flows to return to.
    QVERIFY(group->children.isEmpty());
    // Back in another order: each takes its old place among the present.
    pane.addFlow(proofs);
    pane.addFlow(archive);
    // Orders comes back last but stood ahead of Proofs in the group, so it is inserted before it
    // and not appended.
    pane.addFlow(orders);
    const auto names = [](const FlowPaneItem *parent) {
        QStringList shown;
        for (const FlowPaneItem *child : parent->children)
            shown.append(child->displayName());
        return shown;
    };
    QCOMPARE(names(group), (QStringList{QStringLiteral("Orders"), QStringLiteral("Proofs")}));
    QCOMPARE(names(model->root()), (QStringList{QStringLiteral("Customers"), QStringLiteral("Archive")}));
    int row = -1;
    // A flow without a remembered place yields null for the parent; the row would be handed back
    // through the first argument.
    QCOMPARE(pane.getCachedInsertionPoint(row, QStringLiteral("Unknown")), nullptr);
    pane.stopFlowOrderCaching();
    // Without the cache a flow goes to the insertion point of the selection.
    pane.removeFlow(proofs);
    pane.selectionModel()->select(pane.viewIndex(model->findFlow(archive)),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    pane.addFlow(proofs);
    QCOMPARE(names(model->root()), (QStringList{QStringLiteral("Customers"), QStringLiteral("Archive"),
                                                QStringLiteral("Proofs")}));
    // With the cache stopped, the old place in the group is forgotten: Proofs went behind the
    // selected Archive and left Orders alone here.
    QCOMPARE(names(group), QStringList{QStringLiteral("Orders")});
}

void tst_FlowPane::cachedGroupsRemovedWithContent()
{
    FlowPane pane(m_manager.get(), layoutPath());
    QAbstractItemModelTester tester(pane.paneModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    loadNested(pane);
    FlowPaneModel *model = pane.paneModel();
    FlowPaneItem *group = model->root()->children.first();
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pane.visualRect(pane.viewIndex(group)).center());
    // Has to be called while the selection still stands, since removing the flows changes it. The
    // groups stay in the tree until removeCachedGroups().
    pane.cacheSelectedGroupsForRemoval();
    // The manager removes the deleted flows first, then the groups.
    pane.removeFlow(m_manager->managedFlows().value(QStringLiteral("1")));
    // Created after the flow has been removed, so it counts the removal of the groups alone.
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    pane.removeCachedGroups();
    // Customers and the nested Proofing were both selected, but one removal is enough: the inner
    // group and its flow go with the outer one. Removing the inner group separately afterwards
    // would reach for an item that no longer exists.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model->root()->children.size(), 1);
    QCOMPARE(model->root()->children.first()->displayName(), QStringLiteral("Archive"));
    // No group is left, so there is nothing to expand and the branch area is given up.
    QVERIFY(!pane.rootIsDecorated());
    QFile file(layoutPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // The file is read without an explicit save: removing the groups writes the layout too.
    QVERIFY2(!saved.contains("<Group"), saved.constData());
    // A second call has nothing left to remove.
    pane.removeCachedGroups();
    QCOMPARE(removed.count(), 1);
}

void tst_FlowPane::markerColumnPainting()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneItem *archive = pane.paneModel()->root()->children.last();
    const QModelIndex cell = pane.viewIndex(archive, 1);
    // Takes the cell's upper left corner as the background and counts the pixels that differ from
    // it. It grabs anew at each call, so it can be used again after the column has been resized.
    const auto markerPixels = [&pane, &cell] {
        const QImage image = pane.viewport()->grab().toImage();
        const QRect rect = pane.visualRect(cell);
        const QRgb background = image.pixel(rect.left(), rect.top());
        int differing = 0;
        for (int x = rect.left(); x <= rect.right(); ++x) {
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                differing += image.pixel(x, y) != background;
        }
        return differing;
    };
    QVERIFY(markerPixels() > 0);
    // The marker is centred in a box of 20 pixels.
    const QRect rect = pane.visualRect(cell);
    const QImage image = pane.viewport()->grab().toImage();
    // With a column 65 wide the inset is 45 / 2 = 22 in whole numbers. The columns at 21 from the
    // left and 21 from the right lie just outside the box and must show nothing but background
    // over the full height.
    const int inset = (rect.width() - 20) / 2;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        QCOMPARE(image.pixel(rect.left() + inset - 1, y), image.pixel(rect.left(), rect.top()));
        QCOMPARE(image.pixel(rect.right() - inset + 1, y), image.pixel(rect.left(), rect.top()));
    }
    // One pixel less than the box needs: the marker is then left out entirely and not cut off or
    // squeezed, hence the count of 0.
    pane.header()->resizeSection(1, 19);
    QCOMPARE(markerPixels(), 0);
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-narrow-marker"));
    // Rows are two pixels larger than standard.
    QItemDelegate plain;
    QStyleOptionViewItem option;
    option.initFrom(&pane);
    FlowsDelegate delegate;
    QCOMPARE(delegate.sizeHint(option, pane.viewIndex(archive)),
             plain.sizeHint(option, pane.viewIndex(archive)) + QSize(2, 2));
}

void tst_FlowPane::groupBranchMark()
{
    FlowPane pane(m_manager.get(), layoutPath());
    loadGrouped(pane);
    FlowPaneItem *group = pane.paneModel()->root()->children.first();
    const QModelIndex row = pane.viewIndex(group);
    const QRect name = pane.visualRect(row);
    // The branch area lies left of the name, one indentation wide.
    const QRect branch(0, name.top(), name.left(), name.height());
    // The mark is grey (120 on the row's background), the rest of the box
    // is the row's background: nothing of the style's own arrow is left.
    const auto dark = [](const QImage &image, int x, int y) {
        const QColor colour(image.pixel(x, y));
        // A hovered row tints it a little.
        return colour.lightness() < 140;
    };
    // The mark is drawn in the branch area reduced by one pixel on each side, so the positions
    // below are counted from these reduced edges.
    const int l = branch.left() + 1;
    const int t = branch.top() + 1;
    const int b = branch.bottom() - 1;
    const QImage open = pane.viewport()->grab().toImage();
    // Pointing down: the top line spans L+4 .. L+12, the tip at L+8.
    const int y0 = t + (b - t - 3) / 2;
    // With t = 1 and b = 21, for example, y0 is 1 + 17 / 2 = 9 in whole numbers. The line is nine
    // pixels wide, and losing one at each end per row brings it to a single pixel four rows lower,
    // at 13.
    for (int x = l + 4; x <= l + 12; ++x)
        QVERIFY2(dark(open, x, y0), qPrintable(QString::number(x) + QLatin1Char(' ') + QString::number(y0) + QLatin1Char(' ') + QColor(open.pixel(x, y0)).name() + QColor(open.pixel(x, y0 + 1)).name()));
    QVERIFY(dark(open, l + 8, y0 + 4));
    // These points lie two pixels below the tip and two to the left of the line. An arrow drawn by
    // the style in addition to the mark could show up here.
    QVERIFY(!dark(open, l + 8, y0 + 6));
    QVERIFY(!dark(open, l + 2, y0));
    pane.collapse(row);
    // grab() paints the view in its present state, so no wait is needed after collapse().
    const QImage closed = pane.viewport()->grab().toImage();
    // Pointing right: the left edge spans y1 .. y1+8 at L+6, the tip at L+10.
    const int y1 = t + (b - t - 7) / 2;
    // With t = 1 and b = 21, y1 is 1 + 13 / 2 = 7: the edge runs from 7 to 15 and the tip lies on
    // its middle row, 11.
    for (int y = y1; y <= y1 + 8; ++y)
        QVERIFY2(dark(closed, l + 6, y), qPrintable(QString::number(y)));
    QVERIFY(dark(closed, l + 10, y1 + 4));
    QVERIFY(!dark(closed, l + 12, y1 + 4));
    // An empty group's mark is half transparent: lighter.
    FlowPaneItem *empty = pane.paneModel()->addGroup(QStringLiteral("Empty"));
    // The new group also stands at the top level, so its branch area has the same left edge and
    // `l` can be used again; only the vertical limits are its own.
    const QRect emptyName = pane.visualRect(pane.viewIndex(empty));
    const QImage withEmpty = pane.viewport()->grab().toImage();
    const int ty = emptyName.top() + 1;
    const int by = emptyName.bottom() - 1;
    // An empty group shows the mark that points right. The sampled point is on its left edge in
    // the middle row, where the mark of a filled group would be dark.
    const QColor faint(withEmpty.pixel(l + 6, ty + (by - ty - 7) / 2 + 4));
    // The lower limit is the one used by dark(), so the mark must not count as a full one; the
    // upper limit keeps it distinguishable from a light background.
    QVERIFY2(faint.lightness() > 140 && faint.lightness() < 230, qPrintable(faint.name()));
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane-collapsed"));
}

// Supplies a main() that creates the application object and runs the slots of one tst_FlowPane.
// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(tst_FlowPane)
#include "tst_flowpane.moc"
