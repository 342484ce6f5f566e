// The flow view's canvas side and its items: lazy items, repair of corrupt
// connections, the id check, the naming rule, status, lock, selection,
// backing folders, connection colours and the pictures of a flow.
#include "canvasfixtures.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/passwordhash.h"
#include "designer/canvas/canvasresources.h"
#include "designer/canvas/canvasservices.h"
#include "guilib/dashboard/dashboardconnection.h"
#include "guilib/dashboard/dashboardpane.h"
#include "tests/support/screenshots.h"
#include "designer/canvas/elementjobsenumerator.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QImage>
#include <QScopeGuard>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFontMetricsF>
#include <QTextDocument>
#include <QtTest>

using namespace CanvasFixtures;
using Omvika::FlowConnectionItem;
using Omvika::FlowElementItem;
using Omvika::FlowView;

namespace {

// The server connection as the dashboard sees it; records the retries.
class DashboardFeed : public QObject, public GuiLib::DashboardConnection
{
    Q_OBJECT
public:
    bool isBlocked() const override { return false; }
    void getDashboardData() override {}
    // Each call is kept as a list of its own, so a test can tell one retry of two ids from two
    // retries of one id.
    void retryDashboardItems(const QStringList &ids) override { retries.append(ids); }
    // The feed is its own notifier: a test calls dashboardDataReceived() on it to play an answer
    // of the server.
    QObject *dashboardNotifier() override { return this; }
    QList<QStringList> retries;

signals:
    void dashboardDataReceived(const QString &dataXml);
};

// A dashboard answer listing failed processes of flow "1" by element id.
QString failedProcesses(const QStringList &elements)
{
    // With no elements the result is an empty DashboardData, which stands for a dashboard that no
    // longer lists a failure.
    QString xml = QStringLiteral("<DashboardData>");
    for (const QString &element : elements) {
        // arg() replaces each %1, so element "2" gives the process id "Process_1_2", the id a
        // retry is expected to send back.
        xml += QStringLiteral("<Process ID=\"Process_1_%1\" Flow=\"1\" FlowName=\"Failing\" "
                              "Element=\"%1\" ElementName=\"In\" "
                              "TimeStamp=\"01.02.2026 10:11:12.013\" Module=\"Tool\" "
                              "Job=\"job.pdf\" Message=\"Tool failed\"/>")
                   .arg(element);
    }
    return xml + QStringLiteral("</DashboardData>");
}

} // namespace

// Most tests follow one pattern: build a flow with the fixtures, save it and open a view on it
// with viewOf(), load the layout so that the items exist, then compare items, document and file.
class tst_FlowCanvas : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void itemsAreMadeOnFirstNeed();
    void corruptConnectionIsRemovedOnce();
    void lastObjIdIsRaised();
    void lastObjIdBeyond32Bits();
    void duplicateIdIsReportedOnce();
    void emptyFlowSceneRect();
    void sceneRectHoldsOrigin();
    void decimalPositionsAreRounded();
    void status_data();
    void status();
    void lockAndUnlock();
    void failedProcessLook();
    void replacedFlowRebindsItems_data();
    void replacedFlowRebindsItems();
    void emptyPasswordLock();
    void naming();
    void selectAllTakesElementsOnly();
    void backingFolders();
    void connectionColours();
    void heldConnectionIsDashed();
    void connectionSelectionRules();
    void jobBadge();
    void trafficLights();
    void folderPropertiesFollowConnections();
    void endFolderKeepsStripChoice();
    void validatePath_data();
    void validatePath();
    void thumbnailSizes();
    void printFlowGivesOnePage();

private:
    // A flow saved to a file of its own and its view.
    std::unique_ptr<FlowView> viewOf(DVCore::Flow &flow);
    // Holds the flow file and the job folders of the running test; init() replaces it, so nothing
    // is carried over to the next test.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. Resetting the pointer deletes
// the previous folder with its files.
void tst_FlowCanvas::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// The view receives only the path, so it works on what was read back from the file; later changes
// to the flow passed in do not reach it. The file name is fixed, so a second call within one test
// would overwrite the first flow's file.
std::unique_ptr<FlowView> tst_FlowCanvas::viewOf(DVCore::Flow &flow)
{
    const QString path = m_dir->filePath(QStringLiteral("flow.xml"));
    flow.save(path, false);
    return std::make_unique<FlowView>(path, nullptr);
}

void tst_FlowCanvas::itemsAreMadeOnFirstNeed()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Lazy"));
    addElement(*flow, "1", "Folder", "In", 10, 10);
    addElement(*flow, "2", "Folder", "Out", 200, 10);
    addConnection(*flow, "3", "1", "2");
    auto view = viewOf(*flow);
    // Opening the view makes no items. They appear only with loadFlowObjectLayout(), which is why
    // the other tests call it before they ask for an item.
    QVERIFY(!view->layoutLoaded());
    QVERIFY(view->elementItems().isEmpty());
    view->loadFlowObjectLayout();
    QVERIFY(view->layoutLoaded());
    QCOMPARE(view->elementItems().keys(), QStringList({"1", "2"}));
    QCOMPARE(view->connectionItems().keys(), QStringList({"3"}));
    FlowConnectionItem *c = view->connectionItems().value("3");
    QCOMPARE(c->sourceItem(), view->elementItems().value("1"));
    QCOMPARE(c->destItem(), view->elementItems().value("2"));
    // The link is kept at both ends: the connection knows its two elements, and each element lists
    // the connection by its id, as outgoing at the source and incoming at the destination.
    QCOMPARE(view->elementItems().value("1")->m_outgoingConnections.value("3"), c);
    QCOMPARE(view->elementItems().value("2")->m_incomingConnections.value("3"), c);
    QCOMPARE(c->scene(), view->scene());
    // An item stands 16 to the right of and below its stored position: 10 + 16 = 26.
    QCOMPARE(view->elementItems().value("1")->pos(), QPointF(26, 26));
}

void tst_FlowCanvas::corruptConnectionIsRemovedOnce()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Corrupt"));
    addElement(*flow, "1", "Folder", "In", 10, 10);
    addElement(*flow, "2", "Folder", "Out", 200, 10);
    addConnection(*flow, "3", "1", "2");
    // Connection "4" leads to an element "99" and connection "5" comes from an element "98"; the
    // flow holds neither. Both ends are covered this way, while "3" is intact and must survive.
    addConnection(*flow, "4", "1", "99");
    addConnection(*flow, "5", "98", "2");
    auto view = viewOf(*flow);
    BoxCatcher boxes;
    view->loadFlowObjectLayout();
    // Both bad connections are reported in one box with their number, not in a box each.
    QCOMPARE(boxes.seen,
             QStringList{QStringLiteral("Corrupt flow definition|The definition of the flow \"Corrupt\" is "
                                        "corrupt: 2 connection(s) led from or to an element the flow "
                                        "does not hold and have been removed from the flow.")});
    QCOMPARE(view->connectionItems().keys(), QStringList{"3"});
    QCOMPARE(view->elementItems().size(), 2);
    // The file is opened afresh, because the repair has to be saved by the loading itself, with no
    // save asked for by the test.
    std::unique_ptr<DVCore::Flow> saved(DVCore::Flow::open(view->filePath()));
    QVERIFY(saved);
    QVERIFY(saved->hasFlowObject("3"));
    QVERIFY(!saved->hasFlowObject("4"));
    QVERIFY(!saved->hasFlowObject("5"));
    QVERIFY(saved->hasFlowObject("1"));
}

void tst_FlowCanvas::lastObjIdIsRaised()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Ids"));
    addElement(*flow, "12", "Folder", "In", 10, 10);
    // The counter is set below the id 12 that is in use. Loading has to raise it, or ids counted
    // up from 3 would in time meet the existing one.
    flow->setLastObjId(3);
    auto view = viewOf(*flow);
    const QDateTime before = QFileInfo(view->filePath()).lastModified();
    QFile file(view->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray old = file.readAll();
    file.close();
    // Makes sure that the file starts out with the low counter; otherwise the check after loading
    // could pass without anything having been raised.
    QVERIFY(old.contains("<LastObjId>3</LastObjId>"));
    view->loadFlowObjectLayout();
    QCOMPARE(view->flow().getLastObjId(), 12u);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<LastObjId>12</LastObjId>"));
    Q_UNUSED(before);
}

// Ids are numbers without a 32-bit limit: the highest is kept as it is.
void tst_FlowCanvas::lastObjIdBeyond32Bits()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Big ids"));
    addElement(*flow, "5000000001", "Folder", "In", 10, 10);
    flow->setLastObjId(3);
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    // Read as text, since 5000000001 is above 4294967295, the highest value of an unsigned 32-bit
    // number, and a numeric getter could hide a cut value.
    QCOMPARE(view->flow().getHeader().getFieldAsString(QStringLiteral("LastObjId")),
             QStringLiteral("5000000001"));
    QFile file(view->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<LastObjId>5000000001</LastObjId>"));
}

void tst_FlowCanvas::duplicateIdIsReportedOnce()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Twice"));
    addElement(*flow, "7", "Folder", "A", 10, 10);
    addElement(*flow, "8", "Folder", "B", 100, 10);
    // A second object with the id 7, as a broken editor could leave it.
    DVCore::FlowObject copy = flow->getFlowObject("8");
    // The copy is added first and renamed after that, so the flow ends up with two objects with
    // the id 7 besides the original 8.
    DVCore::FlowObject added = flow->createFlowObject(copy);
    added.setProperty("Id", "7");
    auto view = viewOf(*flow);
    BoxCatcher boxes;
    // The catcher records a box as title and text joined by "|", which is why the checks look at
    // the start for the title and at the end for the id.
    view->checkFlowSanity(true);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().startsWith("Internal Error|"));
    QVERIFY(boxes.seen.first().endsWith("Details: duplicate element ID, 7."));
    // The same duplicate is found again, but the view has already reported it, so the number of
    // boxes stays at 1.
    view->checkFlowSanity(true);
    QCOMPARE(boxes.seen.size(), 1);
}

void tst_FlowCanvas::emptyFlowSceneRect()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Empty"));
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    QVERIFY(view->layoutLoaded());
    // An empty flow gets a rectangle of 1 x 1 and not a null one, so the scene has a valid area
    // without any item.
    QCOMPARE(view->scene()->sceneRect(), QRectF(0, 0, 1, 1));
}

void tst_FlowCanvas::sceneRectHoldsOrigin()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Far"));
    addElement(*flow, "1", "Folder", "In", 300, 200);
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    const QRectF r = view->scene()->sceneRect();
    // The only element lies at 300, 200, yet the rectangle begins at the origin. To the right and
    // below it ends 24 beyond the item.
    QCOMPARE(r.topLeft(), QPointF(0, 0));
    const QRectF item = view->elementItems().value("1")->sceneBoundingRect();
    QCOMPARE(r.right(), item.right() + 24);
    QCOMPARE(r.bottom(), item.bottom() + 24);
    // The stored content rectangle is returned without looking at items.
    view->elementItems().value("1")->setPos(900, 900);
    // "item" was taken before the move, so this expects the old right edge: the item now at 900
    // has not widened the stored rectangle.
    QCOMPARE(view->scene()->actualSceneRect(false, false).right(), item.right() + 24);
}

void tst_FlowCanvas::decimalPositionsAreRounded()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Round"));
    // The positions are given as text through addObject, so that the document holds decimals. 45.5
    // is rounded to 46 and 10.4 to 10, and then the offset of 16 is added.
    addObject(*flow, "1", "object", {"Type=Folder", "Name=In", "Xpos=45.5", "Ypos=10.4"});
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    QCOMPARE(view->elementItems().value("1")->pos(), QPointF(46 + 16, 10 + 16));
}

// "given" is the status set on the view, "shown" the one it reports afterwards. They differ in two
// cases: a lock turns "Ready" into "Locked", and an unknown name becomes "Undefined".
void tst_FlowCanvas::status_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("waiting");
    using namespace Omvika::CanvasResources;
    QTest::newRow("ready") << "Ready" << false << "Ready" << kFlowInactive << true << false;
    QTest::newRow("checked out") << "CheckedOut" << false << "CheckedOut" << kFlowInactive << true
                                 << false;
    // The lock shows only while the flow is at rest. A locked flow that runs keeps "Running" and
    // its icon, but it still cannot be edited.
    QTest::newRow("locked ready") << "Ready" << true << "Locked" << kFlowLocked << false << false;
    QTest::newRow("locked running") << "Running" << true << "Running" << kFlowRunning << false
                                    << false;
    // Starting and stopping are the two rows that count as waiting.
    QTest::newRow("starting") << "Starting" << false << "Starting" << kFlowStarting << false << true;
    QTest::newRow("stopping") << "Stopping" << false << "Stopping" << kFlowStopping << false << true;
    QTest::newRow("invalid") << "Invalid" << false << "Invalid" << kFlowInvalid << false << false;
    QTest::newRow("stored locked") << "Locked" << false << "Locked" << kFlowLocked << false << false;
    QTest::newRow("bogus") << "Bogus" << false << "Undefined" << kFlowUndefined << false << false;
}

void tst_FlowCanvas::status()
{
    QFETCH(QString, given);
    QFETCH(bool, locked);
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("State"));
    auto view = viewOf(*flow);
    // Locked before the spy is made, so signals sent by the lock itself are not counted and
    // exactly one has to come from setFlowStatus().
    if (locked)
        view->lockFlow(QString());
    QSignalSpy status(view.get(), &FlowView::statusChanged);
    view->setFlowStatus(given, true);
    QCOMPARE(status.count(), 1);
    QFETCH(QString, shown);
    QFETCH(QString, icon);
    QFETCH(bool, editable);
    QFETCH(bool, waiting);
    QCOMPARE(view->flowStatus(), shown);
    QCOMPARE(view->flowStatusPixmap().toImage(),
             Omvika::CanvasResources::pixmap(icon.toLatin1().constData()).toImage());
    QCOMPARE(view->isEditable(), editable);
    QCOMPARE(view->isWaiting(), waiting);
    // The scene refreshes job counts while the flow cannot be edited.
    QCOMPARE(view->scene()->isRefreshing(), false);
    view->loadFlowObjectLayout();
    QCOMPARE(view->scene()->isRefreshing(), !editable);
}

void tst_FlowCanvas::lockAndUnlock()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Lock"));
    auto view = viewOf(*flow);
    view->setFlowStatus("Ready", true);
    view->lockFlow("pw");
    // The lock is kept in the flow's header: the value of "Locked" says whether it is on, and a
    // property of the same field holds the hashed password.
    const DVCore::FlowObjectField field = view->flow().getHeader().getField("Locked");
    QCOMPARE(field.getValue(), QStringLiteral("Yes"));
    const QString stored = field.getProperty("LockPassword");
    // Kept as a salted hash, never in the clear (the hash's base64 may hold
    // "pw" by chance, so the form is checked, not the letters).
    QVERIFY(DVCore::PasswordHash::isHashed(stored));
    QVERIFY(stored != QLatin1String("pw"));
    QVERIFY(view->isLockedWithPassword());
    QCOMPARE(view->flowStatus(), QStringLiteral("Locked"));
    QVERIFY(!view->isEditable());
    // The file holds the lock too.
    std::unique_ptr<DVCore::Flow> saved(DVCore::Flow::open(view->filePath()));
    QCOMPARE(saved->getHeader().getField("Locked").getValue(), QStringLiteral("Yes"));

    // A wrong password and an empty one are both refused, and a refused attempt must leave the
    // lock as it was.
    QVERIFY(!view->unlockFlow("x"));
    QVERIFY(!view->unlockFlow(""));
    QVERIFY(view->isLocked());
    QVERIFY(view->unlockFlow("pw"));
    // The field is fetched again after unlocking, so the check reads the document the view holds
    // now and not the one seen before.
    const DVCore::FlowObjectField after = view->flow().getHeader().getField("Locked");
    QCOMPARE(after.getValue(), QStringLiteral("No"));
    QVERIFY(!after.hasProperty("LockPassword"));
    QVERIFY(view->isEditable());
    QCOMPARE(view->flowStatus(), QStringLiteral("Ready"));
    // The flow opened earlier is a snapshot of the file at that time, so the file is opened again
    // to see that unlocking was saved too.
    saved.reset(DVCore::Flow::open(view->filePath()));
    QCOMPARE(saved->getHeader().getField("Locked").getValue(), QStringLiteral("No"));
    // Without a "Locked" field there is nothing to unlock.
    auto plain = newFlow(QStringLiteral("2"), QStringLiteral("Plain"));
    // This view gets the flow directly and no path. The unique_ptr keeps ownership and is declared
    // first, so the flow outlives the view.
    FlowView other(QString(), plain.get());
    QVERIFY(!other.unlockFlow("pw"));
}

void tst_FlowCanvas::replacedFlowRebindsItems_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("lock") << QStringLiteral("lock");
    QTest::newRow("rename") << QStringLiteral("rename");
    QTest::newRow("server answer") << QStringLiteral("server");
}

// Every change that replaces the view's flow document (a lock, a rename, the
// server's answer to a submission) leaves the canvas items on the new
// document: what an item edits is what is saved, and the selection stays.
void tst_FlowCanvas::replacedFlowRebindsItems()
{
    QFETCH(QString, change);
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Rebind"));
    addElement(*flow, "1", "Folder", "In", 10, 10);
    addElement(*flow, "2", "Folder", "Out", 200, 10);
    addConnection(*flow, "3", "1", "2");
    auto view = viewOf(*flow);
    view->setFlowStatus("Ready", true);
    view->loadFlowObjectLayout();
    QCOMPARE(view->elementItems().size(), 2);
    // The selection is made before the spy, so the spy counts only what the replacement of the
    // document sends.
    view->setSelectedItems({view->elementItems().value("2")});
    QSignalSpy selection(view.get(), &FlowView::selectedItemChanged);

    if (change == QLatin1String("lock")) {
        QVERIFY(view->lockFlow(QString()));
    } else if (change == QLatin1String("rename")) {
        QVERIFY(view->renameFlow(QStringLiteral("Renamed")));
    } else {
        // The answer is a copy of the view's own flow with one name changed, so ids and
        // connections match and the new name shows which document an item is bound to.
        std::unique_ptr<DVCore::Flow> answer(view->flow().clone());
        answer->getFlowObject("1").getField("Name").setValue(QStringLiteral("From server"));
        QVERIFY(view->updateFlowBody(answer->toXmlString()));
    }

    QCOMPARE(view->elementItems().size(), 2);
    QCOMPARE(view->connectionItems().size(), 1);
    // Looked up by id after the change, so the test does not depend on whether the item object is
    // the same as before.
    FlowElementItem *first = view->elementItems().value("1");
    QVERIFY(first);
    if (change == QLatin1String("server"))
        QCOMPARE(first->flowObject()->getField("Name").getValue(), QStringLiteral("From server"));
    // An edit through the item reaches the view's current document.
    first->flowObject()->getField("Name").setValue(QStringLiteral("Edited"));
    // An edit made through the item must be seen in the view's flow. An item still bound to the
    // replaced document would change that one, and the edit would be missing from the next save.
    QCOMPARE(view->flow().getFlowObject("1").getField("Name").getValue(), QStringLiteral("Edited"));
    QCOMPARE(view->selectedItems().size(), 1);
    QCOMPARE(view->selectedItems().first(), view->elementItems().value("2"));
    QVERIFY(view->elementItems().value("2")->isSelected());
    // Replacing the document sends the selection signal exactly once, although the same element is
    // selected before and after.
    QCOMPARE(selection.count(), 1);
    FlowConnectionItem *connection = view->connectionItems().value("3");
    // The connection has to lead from the item the view lists now, not from one that belonged to
    // the old document.
    QCOMPARE(connection->sourceItem(), first);
}

// An element whose process failed in a running flow (the dashboard lists it)
// shows the failure in its tool tip and mark, and retries through the
// dashboard; the look goes when the dashboard no longer lists it.
void tst_FlowCanvas::failedProcessLook()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Failing"));
    addElement(*flow, "2", "Folder", "In", 10, 10);
    addElement(*flow, "3", "Folder", "Out", 200, 10);
    auto view = viewOf(*flow);
    // Locals are destroyed in reverse order: the guard first clears the global pointer, then the
    // dashboard goes, and the feed it was built on goes last of the three.
    DashboardFeed feed;
    GuiLib::DashboardPane dashboard(&feed);
    Omvika::CanvasServices::instance().dashboard = &dashboard;
    const auto forget = qScopeGuard([] { Omvika::CanvasServices::instance().dashboard = nullptr; });
    // The failure is reported before the flow runs and before any item exists, so the items have
    // to pick it up when they are made.
    feed.dashboardDataReceived(failedProcesses({QStringLiteral("2")}));
    view->setFlowStatus("Running", true);
    view->loadFlowObjectLayout();
    FlowElementItem *failed = view->elementItems().value("2");
    FlowElementItem *fine = view->elementItems().value("3");
    QVERIFY(failed->isProblemProcess());
    QVERIFY(!fine->isProblemProcess());
    QVERIFY(failed->canRetry());
    QVERIFY(!fine->canRetry());
    // Refreshes the look by hand; the tool tip and the mark are compared only after this call.
    failed->updateItemFeatures(false, false, false, false, false, false);
    fine->updateItemFeatures(false, false, false, false, false, false);
    QCOMPARE(failed->toolTip(), QStringLiteral("In\n\nWARNING:\n - Tool failed"));
    QCOMPARE(fine->toolTip(), QStringLiteral("Out"));
    // The mark is recognised by its place and height in the stack, a visible child at (1, 1) with
    // the z value 120. Each child that matches adds 1, so a mark made twice would show up as 2.
    const auto marks = [](FlowElementItem *item) {
        int shown = 0;
        for (QGraphicsItem *child : item->childItems())
            shown += child->isVisible() && child->pos() == QPointF(1, 1) && child->zValue() == 120;
        return shown;
    };
    QCOMPARE(marks(failed), 1);
    QCOMPARE(marks(fine), 0);
    // The scene rectangle has the same size as the picture, so it is drawn without scaling, and
    // starting at -20 leaves a border at the left and top.
    view->scene()->setSceneRect(-20, -20, 300, 100);
    QImage picture(300, 100, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved; an image should not be used
        // while a painter is still active on it.
        QPainter painter(&picture);
        view->scene()->render(&painter);
    }
    QDir().mkpath(TestSupport::screenshotFolder());
    picture.save(TestSupport::screenshotFolder() + QStringLiteral("/failed-process.png"));

    failed->retryItem(true);
    // One call with one id is expected. The id is that of the failed process from the dashboard's
    // answer, not that of the element.
    QCOMPARE(feed.retries, QList<QStringList>{{QStringLiteral("Process_1_2")}});

    // Not while the flow is stopped, and gone once the dashboard drops it.
    view->setFlowStatus("Ready", true);
    // The dashboard still lists the failure at this point. The status alone hides it, and going
    // back to "Running" brings it back without a new answer.
    QVERIFY(!failed->isProblemProcess());
    view->setFlowStatus("Running", true);
    // The shell's Retry action follows a selected element that recovers.
    int retryUpdates = 0;
    Omvika::CanvasServices::instance().updateRetryAction = [&] { ++retryUpdates; };
    // The hook refers to a local counter. The guard is declared after that counter and so runs
    // before it goes out of scope, and no later test can call into a dead variable.
    const auto unhook =
        qScopeGuard([] { Omvika::CanvasServices::instance().updateRetryAction = nullptr; });
    failed->setSelected(true);
    // The item stops being a problem as soon as the empty answer arrives, while its tool tip and
    // mark follow with the next updateItemFeatures().
    feed.dashboardDataReceived(failedProcesses({}));
    QVERIFY(!failed->isProblemProcess());
    failed->updateItemFeatures(false, false, false, false, false, false);
    QCOMPARE(failed->toolTip(), QStringLiteral("In"));
    QCOMPARE(marks(failed), 0);
    QCOMPARE(retryUpdates, 1);
    // Failing again while selected updates it once more; an unchanged look
    // does not.
    feed.dashboardDataReceived(failedProcesses({QStringLiteral("2")}));
    failed->updateItemFeatures(false, false, false, false, false, false);
    failed->updateItemFeatures(false, false, false, false, false, false);
    QCOMPARE(retryUpdates, 2);
}

void tst_FlowCanvas::emptyPasswordLock()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Lock"));
    auto view = viewOf(*flow);
    // An empty password still locks the flow. It is then unlocked with an empty password only: a
    // wrong text is refused even though no password was set.
    view->lockFlow(QString());
    QVERIFY(view->isLocked());
    QVERIFY(!view->isLockedWithPassword());
    QVERIFY(!view->unlockFlow("something"));
    QVERIFY(view->unlockFlow(QString()));
    // A stored clear text is never taken as a password.
    view->lockFlow("pw");
    // Overwrites the stored hash with the clear text. Entering the same text must then fail,
    // because the entry is compared with a hash and never letter by letter with what is stored.
    view->flow().getHeader().getField("Locked").setProperty("LockPassword", "pw");
    QVERIFY(!view->unlockFlow("pw"));
}

void tst_FlowCanvas::naming()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Names"));
    addElement(*flow, "1", "SubmitPoint", "Submit point 1", 10, 10);
    addElement(*flow, "2", "SubmitPoint", "Submit point 2", 100, 10);
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    DVCore::Flow scratch;
    auto *rootless = DVCore::Flow::createEmptyFlow("9");
    // The objects to be named live in a flow of their own, so they do not take up names in the
    // view's flow, where the name has to be free.
    std::unique_ptr<DVCore::Flow> owner(rootless);
    DVCore::FlowObject submit = addElement(*owner, "1", "SubmitPoint", "Submit point", 0, 0);
    // "Submit point 1" and "Submit point 2" are taken in the view's flow, so the next free number
    // is 3.
    QCOMPARE(view->generateElementName(submit, "Submit point"), QStringLiteral("Submit point 3"));

    DVCore::FlowObject automanaged =
        addElement(*owner, "2", "Folder", "Folder", 0, 0, {"Path=#automanaged#"});
    // The counter field does not exist until the first automanaged folder is named. The names then
    // come from the counter and not from a search: the second call gives "Folder 2" although no
    // "Folder 1" was ever added to the flow.
    QVERIFY(view->flow().getHeader().getField("AutomanagedCounter").isNull());
    QCOMPARE(view->generateElementName(automanaged, "Folder"), QStringLiteral("Folder 1"));
    QCOMPARE(view->generateElementName(automanaged, "Folder"), QStringLiteral("Folder 2"));
    QCOMPARE(view->flow().getHeader().getField("AutomanagedCounter").getValue(),
             QStringLiteral("2"));

    DVCore::FlowObject chosen =
        addElement(*owner, "3", "Folder", "Folder", 0, 0, {"Path=/data/In:box"});
    // With a path picked in a folder chooser the last part of the path becomes the name, and the
    // colon in it is replaced: "/data/In:box" gives "In_box".
    chosen.getField("Path").setProperty("Editor", "choosefolder");
    QCOMPARE(view->generateElementName(chosen, "Folder"), QStringLiteral("In_box"));
    DVCore::FlowObject file =
        addElement(*owner, "4", "Application", "App", 0, 0, {"Path=/apps/Tool.app"});
    // A chosen file gives its whole file name, with the ending.
    file.getField("Path").setProperty("Editor", "choosefile");
    QCOMPARE(view->generateElementName(file, "App"), QStringLiteral("Tool.app"));
    DVCore::FlowObject bin =
        addElement(*owner, "5", "RecycleBin", "Bin", 0, 0, {"Path=/data/bin"});
    // A recycle bin has a path as well, but it takes the given base name, without a number, and
    // not "bin" from the path.
    QCOMPARE(view->generateElementName(bin, "Recycle bin"), QStringLiteral("Recycle bin"));
    Q_UNUSED(scratch);
}

void tst_FlowCanvas::selectAllTakesElementsOnly()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("All"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 200, 10);
    addElement(*flow, "3", "Folder", "C", 400, 10);
    addConnection(*flow, "4", "1", "2");
    addConnection(*flow, "5", "2", "3");
    auto view = viewOf(*flow);
    view->setFlowStatus("Ready", true);
    view->loadFlowObjectLayout();
    QSignalSpy changed(view.get(), &FlowView::selectedItemChanged);
    view->selectAll();
    QCOMPARE(view->selectedItems().size(), 3);
    // Connections are left out of "select all", in line with the rule that elements and
    // connections are never selected together.
    for (Omvika::FlowAbstractItem *item : view->selectedItems())
        QVERIFY(item->isElement());
    QVERIFY(view->hasElementInSelection());
    QVERIFY(!view->connectionItems().value("4")->isSelected());
    QCOMPARE(changed.count(), 2); // once for the clearing, once for the selection
}

void tst_FlowCanvas::backingFolders()
{
    // The folders exist while the layout is loaded and two of them are removed afterwards, so the
    // result must reflect the disk at the time of asking and not at the time of loading.
    QDir(m_dir->path()).mkpath("in");
    QDir(m_dir->path()).mkpath("gone1");
    QDir(m_dir->path()).mkpath("gone2");
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Folders"));
    addElement(*flow, "1", "Folder", "In", 10, 10, {"Path=" + m_dir->filePath("in")});
    addElement(*flow, "2", "Folder", "Gone one", 200, 10, {"Path=" + m_dir->filePath("gone1")});
    addElement(*flow, "3", "Folder", "Gone two", 400, 10, {"Path=" + m_dir->filePath("gone2")});
    addElement(*flow, "4", "Application", "App", 600, 10, {"Path=/usr/bin/true"});
    auto view = viewOf(*flow);
    view->setFlowStatus("Ready", true);
    view->loadFlowObjectLayout();
    QVERIFY(QDir(m_dir->filePath("gone1")).removeRecursively());
    QVERIFY(QDir(m_dir->filePath("gone2")).removeRecursively());
    QSignalSpy folders(view.get(), &FlowView::selectedBackingFoldersChanged);
    view->setSelectedItems({view->elementItems().value("1"), view->elementItems().value("2"),
                            view->elementItems().value("3"), view->elementItems().value("4")});
    const QMultiMap<QString, QString> selected = view->selectedBackingFolders();
    QCOMPARE(selected.size(), 3);
    // The key is the path of the folder, the value the element's id and name joined by "-/-".
    QCOMPARE(selected.values(m_dir->filePath("in")), QStringList{"1-/-In"});
    QStringList empty = selected.values(DVCore::XMLKey::EMPTYPATHKEY);
    // Sorted because a multi map returns the values of one key with the latest inserted first, and
    // that order is not what is tested here. Both missing folders share one key, whatever their
    // own paths were.
    empty.sort();
    QCOMPARE(empty, QStringList({"2-/-Gone one", "3-/-Gone two"}));
    // Four items are selected in one call, and still the signal comes once.
    QCOMPARE(folders.count(), 1);
    QCOMPARE(folders.first().at(0).toString(), QStringLiteral("1"));
    const QMultiMap<QString, QString> all = view->allBackingFolders();
    QCOMPARE(all.size(), 3);
    // The application has a path too, but it is not a folder element and so must not appear.
    QVERIFY(!all.contains("/usr/bin/true"));
}

void tst_FlowCanvas::connectionColours()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Colours"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 300, 10);
    addConnection(*flow, "3", "1", "2", {"Name=to B"});
    auto view = viewOf(*flow);
    view->setFlowStatus("Ready", true);
    view->loadFlowObjectLayout();
    FlowConnectionItem *c = view->connectionItems().value("3");
    // The resting colours: the line is darker than the filling of the arrow. Once selected, both
    // take the same colour.
    QCOMPARE(c->lineA()->pen().color(), QColor(160, 160, 160));
    QCOMPARE(c->arrowItem()->brush().color(), QColor(236, 236, 236));
    view->setSelectedItems({c});
    QVERIFY(c->isSelected());
    QCOMPARE(c->lineA()->pen().color(), QColor(126, 0, 255));
    QCOMPARE(c->arrowItem()->brush().color(), QColor(126, 0, 255));
    QCOMPARE(c->textItem()->font().weight(), QFont::DemiBold);
    QVERIFY(c->anglePin()->isVisible());
    // With true the selected connection turns to a duller shade on both line parts; with false it
    // returns to the full colour. It stays selected all the while.
    view->ChangeFocusColor(true);
    QCOMPARE(c->lineA()->pen().color(), QColor(143, 110, 180));
    QCOMPARE(c->lineB()->pen().color(), QColor(143, 110, 180));
    view->ChangeFocusColor(false);
    QCOMPARE(c->lineA()->pen().color(), QColor(126, 0, 255));
    // Invalid and selected, the warning mark on the arrow tip.
    view->validator().m_FieldMessages.insert("3_Name", "bad");
    c->updateColors(true);
    QCOMPARE(c->lineA()->pen().color(), QColor(200, 0, 100));
    QCOMPARE(c->arrowItem()->brush().color(), QColor(220, 120, 220));
    QVERIFY(c->warningItem()->isVisible());
    // The first point of the arrow's polygon is its tip, and the warning mark is placed there.
    QCOMPARE(c->warningItem()->pos(), c->arrowItem()->polygon().first());
    // The argument picks the colours, not the item's own state: the connection is still selected
    // here, yet it gets the plain colours for an invalid one.
    c->updateColors(false);
    QCOMPARE(c->lineA()->pen().color(), QColor(200, 0, 0));
    QCOMPARE(c->arrowItem()->brush().color(), QColor(220, 120, 120));
    view->setSelectedItems({});
    QVERIFY(!c->anglePin()->isVisible());
    QCOMPARE(c->textItem()->font().weight(), QFont::Normal);
}

void tst_FlowCanvas::heldConnectionIsDashed()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Hold"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 300, 200);
    // The cornering factor gives this connection a visible corner, so the test can see that only
    // the two straight parts are dashed while the corner and the arrow keep a solid line.
    addConnection(*flow, "3", "1", "2", {"Hold=Yes", "CorneringFactor=90"});
    addConnection(*flow, "4", "2", "1");
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    FlowConnectionItem *held = view->connectionItems().value("3");
    QVERIFY(held->isHoldReleasable());
    QCOMPARE(held->lineA()->pen().style(), Qt::CustomDashLine);
    // Qt measures dash patterns in pen widths: 6 drawn, then 2 left free.
    QCOMPARE(held->lineA()->pen().dashPattern(), QList<qreal>({6, 2}));
    QCOMPARE(held->lineB()->pen().style(), Qt::CustomDashLine);
    QVERIFY(held->cornerItem()->isVisible());
    QCOMPARE(held->cornerItem()->pen().style(), Qt::SolidLine);
    QCOMPARE(held->arrowItem()->pen().style(), Qt::SolidLine);
    FlowConnectionItem *plain = view->connectionItems().value("4");
    QVERIFY(!plain->isHoldReleasable());
    QCOMPARE(plain->lineA()->pen().style(), Qt::SolidLine);
    held->flowObject()->getField("Hold").setValue("No");
    // After the field has changed, the item must be told to refresh before the lines go back to
    // solid.
    held->updateItemFeatures(true, false, false, false, false, false);
    QCOMPARE(held->lineA()->pen().style(), Qt::SolidLine);
}

void tst_FlowCanvas::connectionSelectionRules()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Rules"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 300, 10);
    addConnection(*flow, "3", "1", "2");
    auto view = viewOf(*flow);
    view->setFlowStatus("Ready", true);
    view->loadFlowObjectLayout();
    FlowElementItem *a = view->elementItems().value("1");
    FlowConnectionItem *c = view->connectionItems().value("3");
    a->setSelected(true);
    c->setSelected(true); // a connection never joins a selection of elements
    QVERIFY(!c->isSelected());
    QCOMPARE(view->selectedItems(), QList<Omvika::FlowAbstractItem *>{a});
    // Replaces the whole selection, so the element is no longer selected and the rule can be tried
    // the other way round.
    view->setSelectedItems({c});
    a->setSelected(true); // nor an element a selection of connections
    QVERIFY(!a->isSelected());
    // While a button is held on the canvas no connection is selected.
    view->setSelectedItems({});
    // Sets the scene's flag directly in place of a real mouse press. It has to be cleared again
    // below, or the selection of the connection at the end of the test would be refused as well.
    view->scene()->m_bMousePressed = true;
    c->setSelected(true);
    QVERIFY(!c->isSelected());
    view->scene()->m_bMousePressed = false;
    // The focus colours of a selected element follow the canvas focus.
    a->setSelected(true);
    // The colours of the selection frame are partly transparent (alpha 96); QColor compares the
    // alpha as well, so it is part of the check.
    QCOMPARE(a->selectionRect()->pen().color(), QColor(35, 35, 125, 96));
    view->ChangeFocusColor(true);
    QCOMPARE(a->selectionRect()->pen().color(), QColor(145, 145, 190, 96));
    QCOMPARE(a->selectionRect()->brush().color(), QColor(233, 238, 255, 96));
    // A locked flow shows no bend pin.
    view->setSelectedItems({});
    view->lockFlow(QString());
    // "c" was fetched before the lock, so this also relies on the lock keeping the existing items
    // when it replaces the document.
    view->setSelectedItems({c});
    QVERIFY(c->isSelected());
    QVERIFY(!c->anglePin()->isVisible());
}

void tst_FlowCanvas::jobBadge()
{
    QDir(m_dir->path()).mkpath("many");
    QDir(m_dir->path()).mkpath("few");
    // 100 and 99 files sit on either side of the limit: up to 99 the badge shows the digits, from
    // 100 on it shows the overflow mark in their place.
    for (int i = 0; i < 100; ++i) {
        QFile f(m_dir->filePath(QStringLiteral("many/job%1.pdf").arg(i)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    for (int i = 0; i < 99; ++i) {
        QFile f(m_dir->filePath(QStringLiteral("few/job%1.pdf").arg(i)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Jobs"));
    addElement(*flow, "1", "Folder", "Many", 10, 10, {"Path=" + m_dir->filePath("many")});
    addElement(*flow, "2", "Folder", "Few", 200, 10, {"Path=" + m_dir->filePath("few")});
    addElement(*flow, "3", "Application", "App", 400, 10, {"Path=/usr/bin/true"});
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    FlowElementItem *many = view->elementItems().value("1");
    FlowElementItem *few = view->elementItems().value("2");
    // An application does not hold jobs in a folder, so it has no badge at all, as opposed to a
    // hidden one.
    QVERIFY(!view->elementItems().value("3")->jobsBadge());
    // Stopped: nothing shown.
    view->scene()->updateItemFeatures(false, false, true, false, false, false);
    QVERIFY(!many->jobsBadge()->isVisible());
    QVERIFY(!many->jobsCount()->isVisible());
    QVERIFY(!many->jobsOverflow()->isVisible());
    // The change of status has to show the badges by itself; the test does not refresh the items
    // in between.
    view->setFlowStatus("Running", true);
    QVERIFY(many->jobsBadge()->isVisible());
    QVERIFY(!many->jobsCount()->isVisible());
    QVERIFY(many->jobsOverflow()->isVisible());
    QVERIFY(few->jobsCount()->isVisible());
    QVERIFY(!few->jobsOverflow()->isVisible());
    QCOMPARE(few->jobsCount()->toPlainText(), QStringLiteral("99"));
    // The digits' ink is whole inside the badge and in its middle, whatever
    // their number.
    // (As the running flow placed "99", then one digit.)
    for (const QString &count : {QStringLiteral("99"), QStringLiteral("7")}) {
        // "99" is checked as the running flow placed it. "7" is not the real count, so it is
        // placed by hand to try a narrower text.
        if (count != few->jobsCount()->toPlainText())
            few->placeJobsCount(count);
        const QFontMetricsF metrics(few->jobsCount()->font());
        const double margin = few->jobsCount()->document()->documentMargin();
        // tightBoundingRect() measures from the baseline, while the text item is positioned by its
        // top left corner. The ink therefore starts a document margin to the right, and its
        // baseline lies a margin plus the font's ascent below that corner.
        const QRectF ink = metrics.tightBoundingRect(count).translated(
            few->jobsCount()->pos() + QPointF(margin, margin + metrics.ascent()));
        const QRectF badge = few->jobsBadge()->rect();
        QVERIFY2(badge.contains(ink), qPrintable(count));
        // One pixel of difference is allowed, since glyph edges rarely fall exactly on the middle.
        QVERIFY(qAbs(ink.center().x() - badge.center().x()) <= 1.0);
        QVERIFY(qAbs(ink.center().y() - badge.center().y()) <= 1.0);
    }
    // Not shown in any canvas: the counters do not run.
    QVERIFY(!few->jobsEnumerator()->isRunning());
    view->setFlowStatus("Ready", true);
    QVERIFY(!many->jobsBadge()->isVisible());
}

void tst_FlowCanvas::trafficLights()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Lights"));
    addElement(*flow, "1", "Application", "Tool", 10, 10);
    addElement(*flow, "2", "Folder", "Out", 300, 10);
    DVCore::FlowObject c = addConnection(*flow, "3", "1", "2",
                                         {"Name=ok", "TrafficType=Log", "Success=Yes", "Error=Yes",
                                          "Warning=Yes"});
    // The type has to be set before the view is opened, because it decides which class of item is
    // made; the dynamic_cast below fails for a plain connection.
    c.getField("Type").setValue("TrafficLight");
    // Gives the three outcomes an editor and a type. It must come before the lines below, as
    // "Warning" first gets "inline" here and is then set to "hide".
    for (const char *outcome : {"Success", "Error", "Warning"}) {
        c.getField(outcome).setProperty("Editor", "inline");
        c.getField(outcome).setProperty("Type", "bool");
    }
    // All three outcomes are switched on by their value, but "Error" is limited to "Data" and the
    // connection starts out with "Log", so its light must stay off.
    c.getField("Error").setProperty("AvailableFor", "Data");
    c.getField("Warning").setProperty("Editor", "hide");
    c.getField("Success").setProperty("DefaultData", "Yes");
    c.getField("Success").setProperty("DefaultLog", "No");
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    auto *item = dynamic_cast<Omvika::FlowTrafficLightConnectionItem *>(
        view->connectionItems().value("3"));
    QVERIFY(item);
    QVERIFY(item->decorationItem());
    QVERIFY(item->decorationItem()->isVisible());
    QVERIFY(item->supportsTraffic("Log")); // "Success" applies to every kind
    QVERIFY(item->supportsTraffic("Data"));
    QVERIFY(item->carriesTraffic("Success"));
    QVERIFY(!item->carriesTraffic("Error"));   // only for "Data"
    QVERIFY(!item->carriesTraffic("Warning")); // hidden
    // A light that is on has its full colour; one that does not apply is a half transparent grey.
    QCOMPARE(item->light("Success")->brush().color(), QColor(0, 231, 0));
    QCOMPARE(item->light("Error")->brush().color(), QColor(199, 199, 199, 128));
    QCOMPARE(item->light("Warning")->pen().color(), QColor(104, 104, 104, 128));
    // An outcome that does not apply to the current traffic type loses its property too, so it
    // cannot be edited. It returns once the type is "Data".
    QVERIFY(!GuiLib::IProperty::findProperty(item->properties(), "Error"));
    QVERIFY(GuiLib::IProperty::findProperty(item->properties(), "Success"));
    item->flowObject()->getField("TrafficType").setValue("Data");
    item->updateItemFeatures(false, true, false, false, false, true);
    QVERIFY(item->carriesTraffic("Error"));
    QCOMPARE(item->light("Error")->brush().color(), QColor(255, 0, 0));
    QVERIFY(GuiLib::IProperty::findProperty(item->properties(), "Error"));
    // The log preset of "Success" is "No".
    QVERIFY(item->alternateTrafficLightDefaultValues("Log"));
    QCOMPARE(item->flowObject()->getField("Success").getValue(), QStringLiteral("No"));
    QVERIFY(!item->alternateTrafficLightDefaultValues("Log"));
}

namespace {

// A folder element with every field of the built-in folder, so that each
// has its editor and property.
DVCore::FlowObject addFolder(DVCore::Flow &flow, const QString &id, const QString &name, int x)
{
    // Starts from the built-in defaults and then sets the id, name and position, so that a test
    // gets the full set of folder fields and not just those it names.
    DVCore::FlowObject folder =
        flow.createFromXml(Omvika::ResourcesManager::getElementDefaultsXML(QStringLiteral("Folder")));
    folder.setProperty(QStringLiteral("Id"), id);
    folder.getField(QStringLiteral("Name"), true).setValue(name);
    folder.getField(QStringLiteral("Xpos"), true).setValue(QString::number(x));
    return folder;
}

// The tags of the top level of an item's property set, in order.
QStringList shownTags(const Omvika::FlowAbstractItem *item)
{
    QStringList tags;
    // The count and the access must be given the same flag, or the index would run over a
    // different list than the one counted. Properties nested in a group are not listed.
    for (int i = 0; i < item->properties()->propertyCount(false); ++i)
        tags << item->properties()->propertyAt(i, false)->tag();
    return tags;
}

// The tags a folder shows depend on its connections. The base is always expected in these tests;
// the input tags come with a folder that nothing leads to, and the outgoing ones with a folder
// that moves jobs on.
const QStringList kFolderBase = {"Name", "Path"};
const QStringList kFolderInput = {"LeaveOriginals", "ScanEvery", "TimeOfDayWindow",
                                  "DayOfWeekWindow", "DayOfMonthWindow"};
const QStringList kFolderOutgoing = {"AttachHierarchyInfo", "EmailInfo", "JobState",
                                     "SetJobPriority", "MiniStat"};

} // namespace

void tst_FlowCanvas::folderPropertiesFollowConnections()
{
    // In -> Middle -> Out, and Middle -> Skip by a "NoOp" with the larger id:
    // ids are numbers, so "9" (a move) is Middle's first connection, not "10".
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Folders"));
    addFolder(*flow, "1", "In", 0);
    addFolder(*flow, "2", "Middle", 200);
    addFolder(*flow, "3", "Out", 400);
    addFolder(*flow, "4", "Skip", 600);
    addConnection(*flow, "5", "1", "2");
    addConnection(*flow, "9", "2", "3");
    addConnection(*flow, "10", "2", "4", {"Type=NoOp"}).getField("Type").setValue("NoOp");
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    FlowElementItem *in = view->elementItems().value("1");
    FlowElementItem *middle = view->elementItems().value("2");
    FlowElementItem *out = view->elementItems().value("3");
    // "In" has no incoming connection and hands jobs on, so it shows all three sets. "Middle" is
    // fed by another folder and loses the input tags. "Out" hands nothing on and shows
    // "StripUnikName" instead of the outgoing tags.
    QCOMPARE(shownTags(in), kFolderBase + kFolderInput + kFolderOutgoing);
    QCOMPARE(shownTags(middle), kFolderBase + kFolderOutgoing);
    QCOMPARE(shownTags(out), kFolderBase + QStringList{"StripUnikName"});
    // Dependent settings stay under the setting they depend on.
    auto *window = dynamic_cast<GuiLib::IPropertyGroup *>(
        GuiLib::IProperty::findProperty(in->properties(), "TimeOfDayWindow"));
    QVERIFY(window);
    // Two settings are nested in the group; they do not appear in the top level tags compared
    // above.
    QCOMPARE(window->propertyCount(false), 2);

    // Middle's move goes: its first connection is now the "NoOp". The
    // properties pane showed Middle's set: it is emptied first, then shown
    // the new set; the selection survives.
    GuiLib::IProperty *shown = middle->properties();
    QList<GuiLib::IProperty *> loaded;
    Omvika::CanvasServices &services = Omvika::CanvasServices::instance();
    // Puts back a default set of services, because the hooks refer to locals of this test and must
    // not be called after it ends.
    auto restore = qScopeGuard([&] { services = Omvika::CanvasServices(); });
    services.shownProperties = [&] { return shown; };
    services.loadProperties = [&](GuiLib::IProperty *properties) {
        loaded.append(properties);
        shown = properties;
    };
    middle->setSelected(true);
    // Only the item's own list is changed, not the flow. It is this list that the item goes by
    // when it picks its properties.
    middle->m_outgoingConnections.remove("9");
    middle->updateItemFeatures(false, true, false, false, false, false);
    // As the first connection is now the "NoOp", the outgoing tags go and "SkipTheseFolders" takes
    // their place.
    QCOMPARE(shownTags(middle), kFolderBase + QStringList{"SkipTheseFolders"});
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded.first(), nullptr);
    QCOMPARE(loaded.last(), middle->properties());
    QVERIFY(middle->isSelected());

    // A set the pane does not show is left alone there.
    loaded.clear();
    // Without outgoing connections "In" becomes an end folder as well: it keeps the input tags, as
    // nothing leads to it, and gains "StripUnikName".
    in->m_outgoingConnections.clear();
    in->updateItemFeatures(false, true, false, false, false, false);
    QVERIFY(loaded.isEmpty());
    QCOMPARE(shownTags(in), kFolderBase + kFolderInput + QStringList{"StripUnikName"});
}

void tst_FlowCanvas::endFolderKeepsStripChoice()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Strip"));
    // This folder has no connection at all, which makes it an end folder from the start.
    addFolder(*flow, "1", "In", 0).getField("StripUnikName").setValue("Yes");
    // A folder that hands jobs on, with a value a tool asked to manage.
    DVCore::FlowObject middle = addFolder(*flow, "2", "Middle", 200);
    // Managed by the tool, with a remembered user value of "No". The two must not be mixed up at
    // the end of the test, where the managed folder gets "Yes" in spite of the "No".
    middle.getField("StripUnikName").setProperty("ValueIsAutomanaged", "Yes");
    middle.getField("StripUnikName").setProperty("UserManagedValue", "No");
    addFolder(*flow, "3", "Out", 400);
    addConnection(*flow, "4", "2", "3");
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    FlowElementItem *end = view->elementItems().value("1");
    FlowElementItem *handing = view->elementItems().value("2");
    // Reads the field anew on each call, so each check sees the value as it is at that moment.
    auto stripOf = [](FlowElementItem *item) {
        return item->flowObject()->getField(QStringLiteral("StripUnikName"));
    };
    // The end folder's first refresh remembers what the user chose.
    QCOMPARE(stripOf(end).getProperty("ValueIsAutomanaged"), QStringLiteral("No"));
    QCOMPARE(stripOf(end).getProperty("UserManagedValue"), QStringLiteral("Yes"));
    QCOMPARE(stripOf(end).getValue(), QStringLiteral("Yes"));
    // While being made, a folder looks like an end folder; its value is
    // not touched before its connections are known.
    QCOMPARE(stripOf(handing).getValue(), QStringLiteral("No"));

    // When it hands jobs on, the value may change; as an end folder again it
    // takes back the user's choice, property and field alike.
    FlowConnectionItem *link = view->connectionItems().value("4");
    // A borrowed connection that really starts at "Middle". It only serves to make the list
    // non-empty, so that the folder counts as one that hands jobs on.
    end->m_outgoingConnections.insert("4", link);
    end->updateItemFeatures(false, true, false, false, false, false);
    QVERIFY(!shownTags(end).contains("StripUnikName"));
    stripOf(end).setValue("No");
    // Field and property are both set to "No", so that the later checks notice if only one of them
    // is given back the remembered "Yes".
    end->dynamicProperty("StripUnikName")->setValue(QStringLiteral("No"), true, false);
    end->m_outgoingConnections.clear();
    end->updateItemFeatures(false, true, false, false, false, false);
    QCOMPARE(stripOf(end).getValue(), QStringLiteral("Yes"));
    // Searched for again, as the refresh puts together a new set of properties and "StripUnikName"
    // was not in the previous one.
    GuiLib::IProperty *strip = GuiLib::IProperty::findProperty(end->properties(), "StripUnikName");
    QVERIFY(strip);
    QCOMPARE(strip->value().toString(), QStringLiteral("Yes"));

    // Told to manage it, an end folder strips.
    handing->m_outgoingConnections.clear();
    handing->updateItemFeatures(false, true, false, false, false, false);
    QCOMPARE(stripOf(handing).getValue(), QStringLiteral("Yes"));
}

void tst_FlowCanvas::validatePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::newRow("absolute") << "/data/in" << true;
    QTest::newRow("colon") << "/data/a:b" << false;
    QTest::newRow("relative") << "data/in" << false;
    QTest::newRow("two slashes") << "/data//in" << false;
    // Each pair of backslashes in the source is one in the text, so the path tested holds two in a
    // row.
    QTest::newRow("two backslashes") << "/data\\\\in" << false;
}

void tst_FlowCanvas::validatePath()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QCOMPARE(FlowElementItem::validatePath(path), ok);
}

void tst_FlowCanvas::thumbnailSizes()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Wide"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 900, 400);
    auto view = viewOf(*flow);
    view->loadFlowObjectLayout();
    // With true the picture is a square of the given size, whatever the shape of the flow.
    QCOMPARE(view->flowThumbnail(200, true).size(), QSize(200, 200));
    const QRectF r = view->scene()->actualSceneRect(false, true);
    // With false the width is fixed and the height follows the proportion of the scene, cut to a
    // whole number: a scene of 1000 x 500 would give 200 x 100.
    QCOMPARE(view->flowThumbnail(200, false).size(), QSize(200, int(200 / (r.width() / r.height()))));
    // An empty flow takes the area's own proportion.
    auto empty = newFlow(QStringLiteral("2"), QStringLiteral("Empty"));
    // An empty flow has no proportion of its own worth keeping, so the area passed in, here 300 x
    // 100, sets the width.
    FlowView emptyView(QString(), empty.get());
    emptyView.loadFlowObjectLayout();
    QCOMPARE(emptyView.flowThumbnail(QRectF(0, 0, 300, 100)).width(), 300);
}

void tst_FlowCanvas::printFlowGivesOnePage()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Printed"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 300, 100);
    addConnection(*flow, "3", "1", "2");
    auto view = viewOf(*flow);
    view->setFlowStatus("Ready", true);
    view->loadFlowObjectLayout();
    // Something is selected on purpose, so that the last check can show that printing leaves the
    // selection as it found it.
    view->setSelectedItems({view->elementItems().value("1")});
    QPrinter printer(QPrinter::HighResolution);
    // Writing to a PDF file means the test needs no printer on the machine.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = m_dir->filePath("flow.pdf");
    printer.setOutputFileName(pdf);
    view->printFlow(&printer);
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    // Each page of a PDF has an object of the type "/Page", and the page tree has the type
    // "/Pages". Asking for a line end or a blank after the word keeps the tree out of the count.
    QCOMPARE(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "),
             1);
    // The selection is the same afterwards.
    QCOMPARE(view->selectedItems(),
             QList<Omvika::FlowAbstractItem *>{view->elementItems().value("1")});
}

// Both Q_OBJECT classes of this test are declared in the .cpp file, so their moc output has to be
// included at the end, once the classes are known.
QTEST_MAIN(tst_FlowCanvas)
#include "tst_flowcanvas.moc"
