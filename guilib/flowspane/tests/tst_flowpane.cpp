// The flows pane over the flow manager's flows: the layout file read and
// written, groups selected with their content, and a double click on a
// flow that activates it instead of renaming it.
#include "scriptedpeer.h"
#include "guilib/connection/sarocconnection.h"
#include "guilib/flowmanager/flowmanager.h"
#include "guilib/flowmanager/flowview.h"
#include "guilib/flowmanager/serveroperationdialog.h"
#include "guilib/flowspane/flowpane.h"
#include "guilib/flowspane/flowpanemodel.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Omvika;

namespace {

// Builds the XML of one flow with only a name in its header, the shape in which init() hands flows
// to the manager. The field is created before it is fetched and set, because the flow starts out
// empty. The unique_ptr frees the flow once its text has been taken.
QString flowXml(const QString &id, const QString &name)
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(id));
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(name);
    return flow->toXmlString();
}

} // namespace

// Each test runs against its own temporary folder, peer, connection, dialog and manager: Qt Test
// calls init() before and cleanup() after every test slot, so no flow state or layout file carries
// over.
class tst_FlowPane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void layoutLoadsOnceAndSaves();
    void doubleClickActivatesNeverRenames();

private:
    // Lies in the temporary folder, so the path changes with each test and the file goes away with
    // the folder. It needs m_data, hence may be called only between init() and cleanup().
    QString layoutPath() const { return m_data->filePath(QStringLiteral("flowsPaneLayout.xml")); }

    // Declared in the order of creation, since each later object is built from earlier ones.
    // Destruction by the compiler would run in reverse, as cleanup() does by hand.
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<SarocConnection> m_connection;
    std::unique_ptr<ServerOperationDialog> m_dialog;
    std::unique_ptr<FlowManager> m_manager;
};

void tst_FlowPane::init()
{
    // The counter is static and would otherwise carry on from the test before.
    FlowManager::resetFileCounter();
    m_data = std::make_unique<QTemporaryDir>();
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->start());
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    // The port comes from the running peer, so start() has to succeed before this line.
    m_connection = std::make_unique<SarocConnection>(
        QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
        QStringLiteral("designer"), QStringLiteral("127.0.0.1"), m_peer->port());
    m_dialog = std::make_unique<ServerOperationDialog>(m_connection.get(), nullptr);
    m_manager = std::make_unique<FlowManager>(m_dialog.get(), m_connection.get(), m_data->path());
    // Three flows with ids 1 to 3. The tests look them up in managedFlows() by these ids and see
    // them in the pane by these names.
    QList<QString> server{flowXml(QStringLiteral("1"), QStringLiteral("Orders")),
                          flowXml(QStringLiteral("2"), QStringLiteral("Proofs")),
                          flowXml(QStringLiteral("3"), QStringLiteral("Archive"))};
    QVERIFY(m_manager->startManager(&server));
}

void tst_FlowPane::cleanup()
{
    // Reverse order of init(): the manager was given raw pointers to the dialog and the
    // connection, and the dialog one to the connection, so each user goes before what it uses.
    m_manager.reset();
    m_dialog.reset();
    m_connection.reset();
    m_peer.reset();
    m_data.reset();
}

void tst_FlowPane::layoutLoadsOnceAndSaves()
{
    QFile file(layoutPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The layout holds flow 1 twice and a flow 9 that the manager does not have, and leaves out
    // flow 3. The pane is expected to keep the first entry for 1, drop the second and 9, and add 3
    // at the end of the top level.
    file.write("<FlowsPaneLayout>"
               "<Group Name=\"Customers\" Expanded=\"Yes\" Selected=\"Yes\" Description=\"d\">"
               "<Flow Selected=\"No\" Running=\"Yes\" Marker=\"03\">1</Flow>"
               "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">1</Flow>"
               "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">9</Flow>"
               "</Group>"
               "<Flow Selected=\"No\" Running=\"No\" Marker=\"\">2</Flow>"
               "</FlowsPaneLayout>");
    // Closing flushes the buffered text to disk; the pane reads the file through its path, not
    // through this object.
    file.close();

    FlowPane pane(m_manager.get(), layoutPath());
    // Attached before loadLayout(), so that the model's signals during loading are checked too. In
    // QtTest mode a broken model rule fails the test.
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
    // Of the three entries in the group one is left, and its marker 03 shows that it is the first
    // entry for flow 1, not the second with its empty marker.
    QCOMPARE(group->children.size(), 1);
    QCOMPARE(group->children.first()->marker, QStringLiteral("03"));
    // Only flow 1 was saved with Running set to Yes, so it alone is due for activation.
    QCOMPARE(model->initialActivation, QStringList{QStringLiteral("1")});
    QVERIFY(pane.isExpanded(model->indexOf(group)));
    // The selected group stands for its content.
    QCOMPARE(pane.selectedFlows(),
             QList<FlowView *>{m_manager->managedFlows().value(QStringLiteral("1"))});
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    TestSupport::saveScreenshot(&pane, QStringLiteral("flows-pane"));

    QVERIFY(pane.saveLayout());
    // The QFile from the start is opened again on the same path, so it now reads what saveLayout()
    // wrote over the handmade layout.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument saved;
    QVERIFY(bool(saved.setContent(&file)));
    file.close();
    const QDomElement savedGroup = saved.documentElement().firstChildElement();
    QCOMPARE(savedGroup.tagName(), QStringLiteral("Group"));
    QStringList attributes;
    // The attribute map has no set order, so the names are collected and sorted before they are
    // compared. Comparing the full list also fails on an attribute too many.
    for (int i = 0; i < savedGroup.attributes().count(); ++i)
        attributes.append(savedGroup.attributes().item(i).nodeName());
    attributes.sort();
    QCOMPARE(attributes, (QStringList{QStringLiteral("Description"), QStringLiteral("Expanded"),
                                      QStringLiteral("Name"), QStringLiteral("Selected")}));
    QCOMPARE(savedGroup.attribute(QStringLiteral("Expanded")), QStringLiteral("Yes"));
    QCOMPARE(savedGroup.attribute(QStringLiteral("Selected")), QStringLiteral("Yes"));
    const QDomElement savedFlow = savedGroup.firstChildElement();
    QCOMPARE(savedFlow.text(), QStringLiteral("1"));
    QCOMPARE(savedFlow.attribute(QStringLiteral("Marker")), QStringLiteral("03"));
    // elementsByTagName() searches all descendants: one flow within the group, and three in the
    // whole document, namely 1 in the group plus 2 and 3 at the top level.
    QCOMPARE(savedGroup.elementsByTagName(QStringLiteral("Flow")).count(), 1);
    QCOMPARE(saved.documentElement().elementsByTagName(QStringLiteral("Flow")).count(), 3);
    // The mask keeps just the read bits of group and others; an empty result means that neither
    // may read the saved layout.
    QCOMPARE(QFile::permissions(layoutPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

void tst_FlowPane::doubleClickActivatesNeverRenames()
{
    // Activating a flow takes two calls to the peer, a submit and then a start. Both get a normal
    // answer here, so the activation can run through to the status checked below.
    m_peer->script("SubmitFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "SubmitFlow", "<result><outputFlowXml></outputFlowXml>"
                                                   "<resultXml></resultXml></result>")));
    m_peer->script("StartFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                    "StartFlow", "<result>true</result>")));
    FlowPane pane(m_manager.get(), layoutPath());
    pane.resize(320, 200);
    pane.loadLayout();
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    FlowView *proofs = m_manager->managedFlows().value(QStringLiteral("2"));
    const QModelIndex row = pane.paneModel()->indexOf(pane.paneModel()->findFlow(proofs));
    // visualRect() gives viewport coordinates, so the clicks go to the viewport and not to the
    // pane. The window must be exposed first for the rows to have their final places.
    const QPoint at = pane.visualRect(row).center();
    // The single click selects the row first, so the double click lands on a selected item, the
    // state in which an item view may take a click as a wish to edit.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at);
    QStringList sent = m_peer->operations();
    // Status queries are left out of the comparison, which is about the submit and the start, each
    // sent once and in this order.
    sent.removeAll(QStringLiteral("GetFlowStatus"));
    QCOMPARE(sent, (QStringList{QStringLiteral("SubmitFlow"), QStringLiteral("StartFlow")}));
    QCOMPARE(proofs->flowStatus(), QStringLiteral("Starting"));
    // An open item editor would be found as the widget of this index. The next check covers a line
    // edit that has the focus anywhere in the application; no focus widget at all passes as well.
    QVERIFY(!pane.indexWidget(row));
    QVERIFY(!QApplication::focusWidget() || !qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    QCOMPARE(pane.selectedFlows(), QList<FlowView *>{proofs});
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(tst_FlowPane)
#include "tst_flowpane.moc"
