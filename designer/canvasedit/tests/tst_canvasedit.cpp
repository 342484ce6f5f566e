// Editing a flow on the canvas: every change is one undo step that reaches
// the flow file; undo and redo bring back the same objects and items.
#include "editfixtures.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvasedit/flowclipboard.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "tests/support/files.h"
#include <QClipboard>
#include <QDir>
#include <QUrl>
#include <QDomDocument>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

using namespace CanvasFixtures;
using Omvika::CanvasServices;
using Omvika::ConfigurationManager;
using Omvika::FlowConnectionItem;
using Omvika::FlowElementItem;
using Omvika::FlowView;

namespace {

// The stored form of the flow file, object by object.
std::unique_ptr<DVCore::Flow> stored(FlowView &view)
{
    // Opens the file afresh on each call, so a check made through this sees what an edit wrote to
    // disk and not what the view holds in memory. The caller owns the result.
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::open(view.filePath()));
}

// The temporary flow lives until the end of the full expression, so the value is read before the
// flow is destroyed. The id must exist in the file; the tests check hasFlowObject() instead where
// an object should be gone.
QString storedField(FlowView &view, const QString &id, const QString &field)
{
    return stored(view)->getFlowObject(id).getField(field).getValue();
}

QStringList storedIds(FlowView &view)
{
    QStringList ids;
    for (const DVCore::FlowObject &object : stored(view)->getFlowObjects())
        ids.append(object.getProperty(QStringLiteral("Id")));
    // Ids sort as text, so "10" and "11" come between "1" and "2". Expected lists must be written
    // in that order, as in pasteWithoutPoint().
    ids.sort();
    return ids;
}

// Gives the field an in-place editor, so that the item shows a property.
void makeEditable(DVCore::FlowObject object, const QString &field, const QString &type = "string")
{
    // The object is taken by value, yet the settings reach the flow it came from, because the
    // object and its field act as handles. Call this before viewOf(): the view reads the flow from
    // the file that viewOf() saves, and a later change to the source flow would not get there.
    DVCore::FlowObjectField f = object.getField(field);
    f.setProperty(QStringLiteral("Editor"), QStringLiteral("inline"));
    f.setProperty(QStringLiteral("Type"), type);
}

// Gives the tests the same property object an operator edits. Setting its value runs the view's
// own rules and its undo stack, unlike writing to the field of the flow object directly.
GuiLib::IProperty *propertyOf(Omvika::FlowAbstractItem *item, const QString &tag)
{
    return GuiLib::IProperty::findProperty(item->properties(), tag);
}

} // namespace

// Each test builds a flow, opens it through viewOf(), edits it through the view or a property, and
// then compares three things: the saved file, the canvas items and the undo stack. Calls that
// would leave the view, such as dialogs, server requests and file copies, go through the
// CanvasServices singleton, where a test installs its own functions. Slots ending in _data supply
// the rows for the test of the same name.
class tst_CanvasEdit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addFolderWritesWholePositions();
    void cancelledFolderChooserPushesNothing();
    void chosenFolderIsRemembered();
    void addConnectionUndoRefreshesBothEnds();
    void deleteElementWithThreeConnections();
    void deleteElementHoldingJobsAsks();
    void deleteConnectionOnly();
    void nudgesMergeIntoOneStep();
    void alignHorizontally();
    void copyFormat();
    void pasteWithoutPoint();
    void pasteAtPoint();
    void pasteNameCollision();
    void refusedPaste();
    void passwordsStayOffTheSystemClipboard();
    void nonAsciiPasswordRejected();
    void folderNameFollowsFileRules();
    void holdReleaseGroupIsOneMacro();
    void holdWhileRunningAsksTheServer();
    void flowNameRejected();
    void flowNameMadeUnique();
    void replacedDocumentKeepsItems();
    void filesPastedIntoSelectedFolders();
    void scriptPackageReload_data();
    void scriptPackageReload();
    void scriptPackageChange_data();
    void scriptPackageChange();

private:
    // Folder 1 feeds script element 2, which feeds folders 3 and 4 through
    // connections 6 and 7 named "old" (5, named "in", is the incoming one); the element
    // holds `package` and an old field "Old" of its earlier package.
    std::unique_ptr<FlowView> scriptFlow(const QString &package);
    // Saves the flow and opens a view of that file in the state "Ready". The flow need not outlive
    // the call; scriptFlow() and starFlow() let theirs go on return.
    std::unique_ptr<FlowView> viewOf(DVCore::Flow &flow);
    // Four folders: 1 feeding 2, 2 feeding 3 and 4 (3 connections at 2).
    std::unique_ptr<FlowView> starFlow();
    // Holds the flow files, script packages and job folders of the current test. init() replaces
    // it before each test and data row, which deletes the previous folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and before each row of a data-driven one, so no
// test may count on files, services or clipboard contents left by another.
void tst_CanvasEdit::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Assigning a default-constructed object drops whatever functions were installed before, so a
    // test starts with the default services and sets those it needs.
    CanvasServices::instance() = CanvasServices();
    // The clipboard belongs to the application and outlives a test. Without this, a paste could
    // pick up elements copied earlier.
    QApplication::clipboard()->clear();
}

// Qt Test also calls this after a test that failed and returned early, so the clean-up does not
// depend on a test reaching its last line.
void tst_CanvasEdit::cleanup()
{
    // The installed functions capture locals of the finished test by reference. They must not stay
    // reachable from the singleton once those locals are gone.
    CanvasServices::instance() = CanvasServices();
    // The two Hotfolder tests insert a kind into a static table of ResourcesManager, which would
    // otherwise outlive them.
    Omvika::ResourcesManager::clearDynamicTables();
}

std::unique_ptr<FlowView> tst_CanvasEdit::viewOf(DVCore::Flow &flow)
{
    return EditFixtures::openView(*m_dir, flow);
}

// The connections all touch element 2: 5 comes in, 6 and 8 go out. Id 7 is left free on purpose of
// the numbering: with 8 as the highest id, new objects must start at 9 and not fill the gap, which
// pasteWithoutPoint() checks.
std::unique_ptr<FlowView> tst_CanvasEdit::starFlow()
{
    auto flow = newFlow(QStringLiteral("7"), QStringLiteral("Star"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 200, 10);
    addElement(*flow, "3", "Folder", "C", 400, 10);
    addElement(*flow, "4", "Folder", "D", 400, 200);
    addConnection(*flow, "5", "1", "2");
    addConnection(*flow, "6", "2", "3");
    addConnection(*flow, "8", "2", "4");
    return viewOf(*flow);
}

// Adds a folder, undoes and redoes it, then adds a second one at a fractional point. The file, the
// item map, the scene and the selection are compared after each step.
void tst_CanvasEdit::addFolderWritesWholePositions()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Add"));
    auto view = viewOf(*flow);
    int asked = 0;
    // An empty answer is how a chooser reports a cancel. If the view asked after all, the count
    // would show it, and the folder would be missing as well.
    CanvasServices::instance().chooseFolder = [&](const QString &, const QString &) {
        ++asked;
        return QString();
    };
    QMap<QString, QString> none;
    // The spy is created after the view has been opened, so it counts the signals of the edit and
    // not those of loading.
    QSignalSpy changed(view.get(), &FlowView::flowChanged);
    view->addFlowElement(QStringLiteral("Folder"), QPointF(100, 50), false, none);
    QCOMPARE(asked, 0); // an automanaged folder needs no folder choice
    QCOMPARE(changed.count(), 1);
    QUndoStack *stack = view->undoStack();
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->text(0), QStringLiteral("Add Flow Element"));
    QCOMPARE(view->elementItems().size(), 1);
    // The map holds one entry here, so its first key is the id the view gave to the new folder.
    const QString id = view->elementItems().firstKey();
    QCOMPARE(storedField(*view, id, QStringLiteral("Xpos")), QStringLiteral("100"));
    QCOMPARE(storedField(*view, id, QStringLiteral("Ypos")), QStringLiteral("50"));
    QCOMPARE(storedField(*view, id, QStringLiteral("Name")), QStringLiteral("Folder 1"));
    FlowElementItem *item = view->elementItems().value(id);
    // The new element becomes the whole selection, so a following command acts on it and on
    // nothing selected earlier.
    QCOMPARE(view->selectedItems(), QList<Omvika::FlowAbstractItem *>{item});
    QCOMPARE(item->scene(), view->scene());

    stack->undo();
    QVERIFY(!stored(*view)->hasFlowObject(id));
    QVERIFY(view->elementItems().isEmpty());
    // The pointer is still used after the undo: the item leaves the scene and the map but is not
    // deleted, because the redo has to bring back the very same item.
    QVERIFY(!item->scene());
    QVERIFY(view->selectedItems().isEmpty());
    stack->redo();
    QVERIFY(stored(*view)->hasFlowObject(id));
    // Compares pointers, not contents. A redo that built a new item would leave other holders of
    // the old pointer, such as later commands, with an item no longer on the canvas.
    QCOMPARE(view->elementItems().value(id), item);
    QCOMPARE(storedField(*view, id, QStringLiteral("Xpos")), QStringLiteral("100"));
    QVERIFY(view->selectedItems().isEmpty()); // only the first run selects

    // A fractional drop point is stored as a whole number.
    view->addFlowElement(QStringLiteral("Folder"), QPointF(87.5, 12.4), false, none);
    // Relies on the second id sorting after the first as text, since the map is ordered by key.
    const QString second = view->elementItems().lastKey();
    // Rounding goes to the nearest whole number: 87.5 becomes 88 and 12.4 becomes 12. Cutting off
    // the fraction would give 87.
    QCOMPARE(storedField(*view, second, QStringLiteral("Xpos")), QStringLiteral("88"));
    QCOMPARE(storedField(*view, second, QStringLiteral("Ypos")), QStringLiteral("12"));
}

void tst_CanvasEdit::cancelledFolderChooserPushesNothing()
{
    // A server-supplied kind whose folder the operator chooses.
    Omvika::ResourcesManager::m_DynamicXMLs.insert(
        QStringLiteral("hotfolder"),
        QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields><Type>Hotfolder</Type>"
                       "<Name>Hot</Name><Path Editor=\"choosefolder\"></Path><Xpos>0</Xpos>"
                       "<Ypos>0</Ypos></Fields></Object>"));
    // The last chosen folder is kept per element type, with the type's name at the end of the key.
    // The setting can outlast a run, so it is removed first; otherwise the check that a cancel
    // stores nothing could fail on an old value.
    const QString key = QStringLiteral("General/LastDesignerPath_Hotfolder");
    ConfigurationManager::removeKey(key);
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Cancel"));
    auto view = viewOf(*flow);
    QStringList captions;
    // Records the caption and cancels. Comparing the whole list later proves both that the
    // question was asked once and how it was worded.
    CanvasServices::instance().chooseFolder = [&](const QString &caption, const QString &) {
        captions.append(caption);
        return QString();
    };
    QMap<QString, QString> none;
    QSignalSpy changed(view.get(), &FlowView::flowChanged);
    view->addFlowElement(QStringLiteral("Hotfolder"), QPointF(5, 5), false, none);
    QCOMPARE(captions, QStringList{QStringLiteral("Choose folder")});
    QCOMPARE(view->undoStack()->count(), 0);
    QVERIFY(view->elementItems().isEmpty());
    // The file is checked as well as the items, since a cancelled element could have been written
    // before the chooser was shown.
    QVERIFY(stored(*view)->getFlowObjects().isEmpty());
    // A cancel must leave the remembered folder alone, or the next chooser would start from an
    // empty path.
    QVERIFY(!ConfigurationManager::getValue(key).isValid());
    QCOMPARE(changed.count(), 1); // the request still ends with a change notice
}

// Adds two elements of the same kind, since the remembered folder shows up only as the starting
// point of the second chooser.
void tst_CanvasEdit::chosenFolderIsRemembered()
{
    Omvika::ResourcesManager::m_DynamicXMLs.insert(
        QStringLiteral("hotfolder"),
        QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields><Type>Hotfolder</Type>"
                       "<Name>Hot</Name><Path Editor=\"choosefolder\"></Path></Fields></Object>"));
    const QString key = QStringLiteral("General/LastDesignerPath_Hotfolder");
    // Clears a value left by an earlier run. The removal at the end is skipped when a check fails
    // and returns, so this one is needed too.
    ConfigurationManager::removeKey(key);
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Choose"));
    auto view = viewOf(*flow);
    QStringList starts;
    // The folder is never created; the test needs its path alone.
    const QString chosen = m_dir->filePath(QStringLiteral("in"));
    CanvasServices::instance().chooseFolder = [&](const QString &, const QString &start) {
        starts.append(start);
        return chosen;
    };
    QMap<QString, QString> none;
    view->addFlowElement(QStringLiteral("Hotfolder"), QPointF(5, 5), false, none);
    view->addFlowElement(QStringLiteral("Hotfolder"), QPointF(50, 5), false, none);
    QCOMPARE(starts.size(), 2);
    // The first start folder is not checked, because it depends on the defaults. The second must
    // be the first answer.
    QCOMPARE(starts.at(1), chosen);
    QCOMPARE(ConfigurationManager::getValue(key).toString(), chosen);
    const QString id = view->elementItems().firstKey();
    QCOMPARE(storedField(*view, id, QStringLiteral("Path")), chosen);
    // The element takes its name from the last part of the chosen path, here "in", replacing the
    // "Hot" of the template.
    QCOMPARE(storedField(*view, id, QStringLiteral("Name")), QStringLiteral("in"));
    ConfigurationManager::removeKey(key);
}

// A connection is known in three places: the view's map, the outgoing map of its source and the
// incoming map of its target. Adding, undoing and redoing must keep them in step with the file.
void tst_CanvasEdit::addConnectionUndoRefreshesBothEnds()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Connect"));
    addElement(*flow, "1", "Folder", "A", 10, 10);
    addElement(*flow, "2", "Folder", "B", 200, 10);
    auto view = viewOf(*flow);
    view->addFlowConnection(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("Move"));
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(view->undoStack()->text(0), QStringLiteral("Connection"));
    QCOMPARE(view->connectionItems().size(), 1);
    const QString id = view->connectionItems().firstKey();
    FlowConnectionItem *connection = view->connectionItems().value(id);
    FlowElementItem *a = view->elementItems().value(QStringLiteral("1"));
    FlowElementItem *b = view->elementItems().value(QStringLiteral("2"));
    // Both ends must hold the same item that the view lists, or moving one end would update a
    // different line from the one on the canvas.
    QCOMPARE(a->m_outgoingConnections.value(id), connection);
    QCOMPARE(b->m_incomingConnections.value(id), connection);
    QCOMPARE(storedField(*view, id, QStringLiteral("Sourceobject")), QStringLiteral("1"));
    QCOMPARE(storedField(*view, id, QStringLiteral("Destobject")), QStringLiteral("2"));
    QCOMPARE(view->selectedItems(), QList<Omvika::FlowAbstractItem *>{connection});

    view->undoStack()->undo();
    // An entry left behind at either end would refer to a connection that is no longer part of the
    // flow.
    QVERIFY(a->m_outgoingConnections.isEmpty());
    QVERIFY(b->m_incomingConnections.isEmpty());
    QVERIFY(!stored(*view)->hasFlowObject(id));
    QVERIFY(view->connectionItems().isEmpty());
    QVERIFY(view->selectedItems().isEmpty());
    view->undoStack()->redo();
    // The redo puts the original item back under its old id, so commands recorded later against
    // that id still find it.
    QCOMPARE(view->connectionItems().value(id), connection);
    QCOMPARE(storedField(*view, id, QStringLiteral("Destobject")), QStringLiteral("2"));
}

// Deleting element 2 must take its three connections along in the same undo step, since a
// connection cannot stand without both ends.
void tst_CanvasEdit::deleteElementWithThreeConnections()
{
    auto view = starFlow();
    FlowElementItem *b = view->elementItems().value(QStringLiteral("2"));
    view->setSelectedItems({b});
    QCOMPARE(view->selectedItems().size(), 1);
    // The full XML of connection 6 is kept from before the deletion. Comparing it after the undo
    // covers all its fields and properties, not just its id.
    const QString before = stored(*view)->getFlowObject(QStringLiteral("6")).toXmlString();
    view->removeSelectedElements();
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(view->undoStack()->text(0), QStringLiteral("Delete Flow Elements"));
    // Elements 1, 3 and 4 remain; 2 goes together with 5, 6 and 8.
    QCOMPARE(storedIds(*view), (QStringList{"1", "3", "4"}));
    QCOMPARE(view->elementItems().size(), 3);
    QVERIFY(view->connectionItems().isEmpty());
    QVERIFY(view->selectedItems().isEmpty());
    // The neighbours must forget the deleted connections too: 5 at its source and 6 at its target.
    QVERIFY(view->elementItems().value(QStringLiteral("1"))->m_outgoingConnections.isEmpty());
    QVERIFY(view->elementItems().value(QStringLiteral("3"))->m_incomingConnections.isEmpty());

    view->undoStack()->undo();
    QCOMPARE(storedIds(*view), (QStringList{"1", "2", "3", "4", "5", "6", "8"}));
    QCOMPARE(stored(*view)->getFlowObject(QStringLiteral("6")).toXmlString(), before);
    // The undo restores the same item, not an equal one.
    QCOMPARE(view->elementItems().value(QStringLiteral("2")), b);
    QCOMPARE(view->connectionItems().size(), 3);
    QCOMPARE(view->elementItems().value(QStringLiteral("1"))->m_outgoingConnections.keys(),
             QStringList{QStringLiteral("5")});
    // Both outgoing connections are attached again at the restored element, while 5 is checked at
    // its source, element 1.
    QCOMPARE(b->m_outgoingConnections.keys(), (QStringList{"6", "8"}));
    QVERIFY(view->selectedItems().isEmpty());
    view->undoStack()->redo();
    QCOMPARE(storedIds(*view), (QStringList{"1", "3", "4"}));
}

// An element whose folder holds jobs is deleted only after a question that
// names them; "No" keeps it, "Yes" deletes it and its jobs stay on disk.
void tst_CanvasEdit::deleteElementHoldingJobsAsks()
{
    const QString folder = m_dir->filePath(QStringLiteral("F015"));
    QVERIFY(QDir().mkpath(folder));
    // The prefix "_0ABCD_" is part of the name on disk. The question is expected to show the job
    // as "brochure.pdf", without it.
    QVERIFY(TestSupport::writeFile(folder + QStringLiteral("/_0ABCD_brochure.pdf"), "%PDF-1.4"));
    auto flow = newFlow(QStringLiteral("7"), QStringLiteral("Thirty folders"));
    addElement(*flow, "1", "Folder", "F015", 10, 10, {QStringLiteral("Path=") + folder});
    addElement(*flow, "2", "Folder", "Empty", 200, 10, {QStringLiteral("Path=") + m_dir->path()});
    auto view = viewOf(*flow);
    QStringList asked;
    // The message box function captures this variable by reference, so changing it later changes
    // the next answer without installing a new function.
    QMessageBox::StandardButton answer = QMessageBox::No;
    CanvasServices::instance().messageBox = [&](QMessageBox::Icon, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        asked.append(title + QStringLiteral("|") + text);
        return answer;
    };
    view->setSelectedItems({view->elementItems().value(QStringLiteral("1"))});
    view->removeSelectedElements();
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().startsWith(QStringLiteral("Jobs are left behind|")), qPrintable(asked.first()));
    QVERIFY2(asked.first().contains(QStringLiteral("- brochure.pdf (in 'F015')")), qPrintable(asked.first()));
    QCOMPARE(view->elementItems().size(), 2);
    // After "No" nothing has been pushed, so there is no empty step for the operator to undo.
    QCOMPARE(view->undoStack()->count(), 0);

    answer = QMessageBox::Yes;
    // The selection is not set again: the refused deletion must have left element 1 selected, or
    // this call would have nothing to delete and no question to ask.
    view->removeSelectedElements();
    QCOMPARE(asked.size(), 2);
    QCOMPARE(view->elementItems().size(), 1);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/_0ABCD_brochure.pdf")));
}

// The counterpart of the element deletion: the connection goes, while its two ends and the other
// connections stay.
void tst_CanvasEdit::deleteConnectionOnly()
{
    auto view = starFlow();
    FlowConnectionItem *c = view->connectionItems().value(QStringLiteral("6"));
    view->setSelectedItems({c});
    view->removeSelectedElements();
    QCOMPARE(storedIds(*view), (QStringList{"1", "2", "3", "4", "5", "8"}));
    QCOMPARE(view->elementItems().size(), 4);
    // Element 2 loses 6 from its outgoing map but keeps 8, so the removal is by id and does not
    // clear the map.
    QCOMPARE(view->elementItems().value(QStringLiteral("2"))->m_outgoingConnections.keys(),
             QStringList{QStringLiteral("8")});
    QVERIFY(view->elementItems().value(QStringLiteral("3"))->m_incomingConnections.isEmpty());
    view->undoStack()->undo();
    // The undo hands the original connection item back to its target.
    QCOMPARE(view->elementItems().value(QStringLiteral("3"))->m_incomingConnections.value("6"), c);
}

// Covers both ways of moving: key presses, where the view moves the items by a given distance, and
// a drag, where the items have moved already and the view only records it.
void tst_CanvasEdit::nudgesMergeIntoOneStep()
{
    auto view = starFlow();
    FlowElementItem *a = view->elementItems().value(QStringLiteral("1"));
    FlowElementItem *b = view->elementItems().value(QStringLiteral("2"));
    view->setSelectedItems({a, b});
    const QPointF start = a->pos();
    // The moves share the tag "key-move" and the same selection, so they join into one step. Five
    // moves of 1 take element 1 from 10 to 15 and element 2 from 200 to 205.
    for (int i = 0; i < 5; ++i)
        view->moveSelectedElements(QPointF(1, 0), true, QStringLiteral("key-move"));
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(a->pos(), start + QPointF(5, 0));
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("15"));
    QCOMPARE(storedField(*view, "2", "Xpos"), QStringLiteral("205"));
    // One undo takes back all five moves, not just the last.
    view->undoStack()->undo();
    QCOMPARE(a->pos(), start);
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("10"));
    // Another selection starts a new step.
    view->undoStack()->redo();
    // Element 2 leaves the selection. The tag stays the same, so it is the changed selection that
    // has to prevent merging; a merged step could no longer be undone for the right set of items.
    view->setSelectedItems({a});
    QCOMPARE(view->selectedItems(), QList<Omvika::FlowAbstractItem *>{a});
    view->moveSelectedElements(QPointF(0, 3), true, QStringLiteral("key-move"));
    QCOMPARE(view->undoStack()->count(), 2);

    // A finished drag records how far the icon was carried; the items
    // already stand there.
    a->setPos(a->pos() + QPointF(30, 40));
    // No distance is passed, so the view must work it out from where the item stands. Element 1 is
    // stored at (15, 13) after the nudges, and the drag of (30, 40) brings it to (45, 53).
    view->moveSelectedElements(QPointF(), false, QString());
    QCOMPARE(view->undoStack()->count(), 3);
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("45"));
    QCOMPARE(storedField(*view, "1", "Ypos"), QStringLiteral("53"));
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("15"));
    // The item has to go back as well as the file: (5, 0) from the nudges to the right plus (0, 3)
    // from the one downwards.
    QCOMPARE(a->pos(), start + QPointF(5, 3));
}

// Only the vertical position may change. The three elements end at 40, the Ypos of element 1,
// which is the topmost.
void tst_CanvasEdit::alignHorizontally()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Align"));
    addElement(*flow, "1", "Folder", "A", 10, 40);
    addElement(*flow, "2", "Folder", "B", 100, 100);
    addElement(*flow, "3", "Folder", "C", 200, 70);
    auto view = viewOf(*flow);
    view->selectAll();
    view->alignElements(true);
    QCOMPARE(view->undoStack()->text(0), QStringLiteral("Align Elements"));
    for (const char *id : {"1", "2", "3"})
        QCOMPARE(storedField(*view, id, "Ypos"), QStringLiteral("40"));
    QCOMPARE(storedField(*view, "2", "Xpos"), QStringLiteral("100"));
    // Items are positioned by the centre of their icon, 16 to the right of and below the stored
    // corner: (100, 40) is shown at (116, 56).
    QCOMPARE(view->elementItems().value("2")->pos(), QPointF(116, 56));
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "2", "Ypos"), QStringLiteral("100"));
    // After the undo the stored corner is (100, 100) again, so the item stands at (116, 116).
    QCOMPARE(view->elementItems().value("2")->pos(), QPointF(116, 116));
}

// Fixes the clipboard layout byte for byte, since a paste, possibly in another view, has to read
// what a copy wrote.
void tst_CanvasEdit::copyFormat()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Copy"));
    addElement(*flow, "4", "Folder", "A", 10, 10);
    addElement(*flow, "7", "Folder", "B", 200, 10);
    addElement(*flow, "12", "Folder", "C", 400, 10);
    addConnection(*flow, "9", "4", "7");
    addConnection(*flow, "10", "7", "12");
    auto view = viewOf(*flow);
    // Connection 9 is not selected itself but joins the two selected elements, so it is copied.
    // Connection 10 leads to element 12, which is not selected, and stays out.
    view->setSelectedItems({view->elementItems().value("4"), view->elementItems().value("7")});
    // Selection order is the order of the view's selection list.
    QCOMPARE(view->selectedItems().size(), 2);
    view->copyElements();
    const QMimeData *data = QApplication::clipboard()->mimeData();
    const QString sep = Omvika::FlowClipboard::kSeparator;
    // Elements come first and connections after them. The old ids stand in the same order as the
    // objects in the other format, so a reader can match them by position.
    QCOMPARE(QString::fromUtf8(data->data(QStringLiteral("wendro.designer/flowelementsoldids"))),
             QStringLiteral("4||7||9"));
    const QString first = view->elementItems().value("4")->flowObject()->toXmlString();
    const QString second = view->elementItems().value("7")->flowObject()->toXmlString();
    const QString link = view->connectionItems().value("9")->flowObject()->toXmlString();
    QCOMPARE(QString::fromUtf8(data->data(QStringLiteral("wendro.designer/flowelements"))),
             first + sep + second + sep + link);

    // Only a connection selected: both formats, both empty.
    view->setSelectedItems({});
    view->setSelectedItems({view->connectionItems().value("9")});
    view->copyElements();
    // The pointer is fetched again because the second copy replaced the clipboard contents, and
    // the earlier one may no longer be valid.
    data = QApplication::clipboard()->mimeData();
    // An empty copy still publishes its formats, which replaces the earlier elements. A paste
    // after it cannot bring those back.
    QVERIFY(data->hasFormat(QStringLiteral("wendro.designer/flowelements")));
    QVERIFY(data->data(QStringLiteral("wendro.designer/flowelements")).isEmpty());
    QVERIFY(data->data(QStringLiteral("wendro.designer/flowelementsoldids")).isEmpty());
}

// Pastes elements 1 and 2 into the flow they came from, where their ids are taken, so new ids are
// needed and connection 5 must be led to the copies.
void tst_CanvasEdit::pasteWithoutPoint()
{
    auto view = starFlow();
    view->setSelectedItems({view->elementItems().value("1"), view->elementItems().value("2")});
    view->copyElements();
    view->pasteElements(false, QPoint());
    QCOMPARE(view->undoStack()->count(), 1);
    // Two elements join the four, and one connection joins the three.
    QCOMPARE(view->elementItems().size(), 6);
    QCOMPARE(view->connectionItems().size(), 4);
    // New ids after the last one; the connection joins the new elements.
    QCOMPARE(storedIds(*view), (QStringList{"1", "10", "11", "2", "3", "4", "5", "6", "8", "9"}));
    // Without a point the copies are shifted by 16 both ways: (10, 10) becomes (26, 26), and 200
    // becomes 216.
    QCOMPARE(storedField(*view, "9", "Xpos"), QStringLiteral("26"));
    QCOMPARE(storedField(*view, "9", "Ypos"), QStringLiteral("26"));
    QCOMPARE(storedField(*view, "10", "Xpos"), QStringLiteral("216"));
    // The copied connection ran from 1 to 2. Its ends are translated to the new ids 9 and 10; with
    // the old ones it would be a second line between the originals.
    QCOMPARE(storedField(*view, "11", "Sourceobject"), QStringLiteral("9"));
    QCOMPARE(storedField(*view, "11", "Destobject"), QStringLiteral("10"));
    QCOMPARE(view->elementItems().value("9")->m_outgoingConnections.keys(), QStringList{"11"});
    // The new elements are selected but their connection is not, so the operator can move the
    // pasted group at once.
    QCOMPARE(view->selectedItems().size(), 2);
    for (Omvika::FlowAbstractItem *item : view->selectedItems())
        QVERIFY(item->isElement());
    view->undoStack()->undo();
    QCOMPARE(storedIds(*view), (QStringList{"1", "2", "3", "4", "5", "6", "8"}));
    QCOMPARE(view->elementItems().size(), 4);
    view->undoStack()->redo();
    // The redo must reuse ids 9 to 11. Fresh ids would break later steps that refer to the pasted
    // objects.
    QCOMPARE(storedIds(*view), (QStringList{"1", "10", "11", "2", "3", "4", "5", "6", "8", "9"}));
    QCOMPARE(storedField(*view, "10", "Xpos"), QStringLiteral("216"));
    // A second paste lands at the same place: the offset is from the copy.
    view->pasteElements(false, QPoint());
    // The next free id is 12, the first element of the second paste. It lands at 10 + 16 = 26
    // again, not at 42.
    QCOMPARE(storedField(*view, "12", "Xpos"), QStringLiteral("26"));
}

// The point receives the top left corner of the whole group, so the elements keep their distances
// from each other.
void tst_CanvasEdit::pasteAtPoint()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Point"));
    addElement(*flow, "1", "Folder", "A", 100, 80);
    addElement(*flow, "2", "Folder", "B", 250, 40);
    auto view = viewOf(*flow);
    view->selectAll();
    view->copyElements();
    auto target = newFlow(QStringLiteral("2"), QStringLiteral("Other"));
    auto other = viewOf(*target);
    // The group's corner combines the smallest Xpos, 100 from element 1, with the smallest Ypos,
    // 40 from element 2. Moving (100, 40) to (300, 300) shifts by (200, 260), so element 1 goes to
    // (300, 340) and element 2 to (450, 300).
    other->pasteElements(true, QPoint(300, 300));
    // Into a flow where the ids are free they are kept.
    QCOMPARE(storedIds(*other), (QStringList{"1", "2"}));
    QCOMPARE(storedField(*other, "1", "Xpos"), QStringLiteral("300"));
    QCOMPARE(storedField(*other, "1", "Ypos"), QStringLiteral("340"));
    QCOMPARE(storedField(*other, "2", "Xpos"), QStringLiteral("450"));
    QCOMPARE(storedField(*other, "2", "Ypos"), QStringLiteral("300"));
    // Again the icon's centre, 16 past the stored corner of (450, 300).
    QCOMPARE(other->elementItems().value("2")->pos(), QPointF(466, 316));
}

// Covers what a copied automanaged folder must not share with its original: the name and the
// folder path recorded for it.
void tst_CanvasEdit::pasteNameCollision()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Names"));
    addElement(*flow, "1", "Folder", "In", 10, 10,
               {QStringLiteral("Path=#automanaged#")});
    auto view = viewOf(*flow);
    // Set on the object the open view holds, because the source flow has already been saved. The
    // copy reads it from there.
    view->elementItems().value("1")->flowObject()->getField("Path").setProperty(
        "AutomanagedPath", "/data/flows/In");
    view->selectAll();
    view->copyElements();
    view->pasteElements(false, QPoint());
    view->pasteElements(false, QPoint());
    QCOMPARE(storedField(*view, "2", "Name"), QStringLiteral("In (Copy)"));
    // The second paste also starts from the copied name "In", so it gets the same "In (Copy)" and
    // no running number.
    QCOMPARE(storedField(*view, "3", "Name"), QStringLiteral("In (Copy)"));
    // The recorded path belongs to the original's folder. The copy must start without one, or both
    // elements would point to the same place.
    QCOMPARE(stored(*view)->getFlowObject("2").getField("Path").getProperty("AutomanagedPath"),
             QString());
}

// The clipboard offers the element format with content that is no flow object, and lacks the
// format with the old ids. Nothing may be changed.
void tst_CanvasEdit::refusedPaste()
{
    auto view = starFlow();
    auto *data = new QMimeData;
    data->setData(QStringLiteral("wendro.designer/flowelements"), "x");
    // The clipboard takes ownership of the data, so the test must not delete it.
    QApplication::clipboard()->setMimeData(data);
    QSignalSpy changed(view.get(), &FlowView::flowChanged);
    view->pasteElements(false, QPoint());
    QCOMPARE(view->undoStack()->count(), 0);
    // As with a cancelled folder choice, a refused request still ends with one change notice.
    QCOMPARE(changed.count(), 1);
    // Seven objects are the four elements and three connections of the star, untouched.
    QCOMPARE(storedIds(*view).size(), 7);
}

// The clipboard can be read by other programs, so a password must not be part of the published
// bytes, yet a paste within the designer has to keep it.
void tst_CanvasEdit::passwordsStayOffTheSystemClipboard()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Secret"));
    DVCore::FlowObject zip = addElement(*flow, "1", "Compress", "Zip", 10, 10);
    DVCore::FlowObjectField password = zip.createField(QStringLiteral("Password"));
    // The type "password" marks the field as one to hold back; makeEditable() is not needed, since
    // no property is edited here.
    password.setProperty(QStringLiteral("Type"), QStringLiteral("password"));
    password.setValue(QStringLiteral("s3cret"));
    auto view = viewOf(*flow);
    view->selectAll();
    view->copyElements();
    const QByteArray published =
        QApplication::clipboard()->mimeData()->data(QStringLiteral("wendro.designer/flowelements"));
    QVERIFY(!published.contains("s3cret"));
    // Guards against passing for the wrong reason: with nothing published at all, the check before
    // would succeed too.
    QVERIFY(published.contains("Zip"));
    // This designer still pastes the password it copied.
    view->pasteElements(false, QPoint());
    // The published bytes lack the password, so the paste must have taken it from what the
    // designer itself kept of the copy.
    QCOMPARE(storedField(*view, "2", "Password"), QStringLiteral("s3cret"));
}

// A rejected value must leave no trace: no undo step, no change in the file, and the old value
// shown in the property again.
void tst_CanvasEdit::nonAsciiPasswordRejected()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Zip"));
    makeEditable(addElement(*flow, "1", "Compress", "Zip", 10, 10, {QStringLiteral("Password=old")}),
                 QStringLiteral("Password"), QStringLiteral("password"));
    auto view = viewOf(*flow);
    FlowElementItem *zip = view->elementItems().value("1");
    GuiLib::IProperty *property = propertyOf(zip, QStringLiteral("Password"));
    QVERIFY(property);
    // Collects each message box as "title|text" in place of showing it. It must exist before the
    // value is set, or the test would wait for someone to close a box.
    BoxCatcher boxes;
    property->setValue(QStringLiteral("pässword"), false, false);
    QCOMPARE(boxes.seen, QStringList{QStringLiteral(
                             "Password rejected|Can't change the password.\nPlease, use ASCII "
                             "characters only.")});
    QCOMPARE(view->undoStack()->count(), 0);
    QCOMPARE(property->value().toString(), QStringLiteral("old"));
    QCOMPARE(storedField(*view, "1", "Password"), QStringLiteral("old"));
    // An ASCII value on the same property still works after the rejection and makes the first undo
    // step.
    property->setValue(QStringLiteral("plain"), false, false);
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(storedField(*view, "1", "Password"), QStringLiteral("plain"));
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "1", "Password"), QStringLiteral("old"));
}

// A folder element's name has to be usable as a file name, so it is corrected rather than refused.
void tst_CanvasEdit::folderNameFollowsFileRules()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Rename"));
    makeEditable(addElement(*flow, "1", "Folder", "In", 10, 10, {QStringLiteral("Path=#automanaged#")}),
                 QStringLiteral("Name"));
    auto view = viewOf(*flow);
    GuiLib::IProperty *name = propertyOf(view->elementItems().value("1"), QStringLiteral("Name"));
    QVERIFY(name);
    name->setValue(QStringLiteral("a/b  "), false, false);
    // The slash in "a/b  " becomes an underscore and the trailing spaces are dropped.
    QCOMPARE(storedField(*view, "1", "Name"), QStringLiteral("a_b"));
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(view->undoStack()->text(0), QStringLiteral("Property Change"));
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "1", "Name"), QStringLiteral("In"));
    // The undo has to refresh the property as well as the file, or the operator would go on seeing
    // the corrected name.
    QCOMPARE(name->value().toString(), QStringLiteral("In"));
}

// The outgoing TrafficLight connections of one element are held or released together. Changing one
// must change its siblings within the same undo step.
void tst_CanvasEdit::holdReleaseGroupIsOneMacro()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Hold"));
    addElement(*flow, "1", "Compress", "Tool", 10, 10);
    addElement(*flow, "2", "Folder", "A", 200, 10);
    addElement(*flow, "3", "Folder", "B", 200, 100);
    addElement(*flow, "4", "Folder", "C", 200, 200);
    // The first entry spells out the pair type and the shorter ones take it over. Connections 5, 6
    // and 7 lead from element 1 to elements 2, 3 and 4.
    for (const auto &[id, to] : {std::pair{"5", "2"}, {"6", "3"}, {"7", "4"}}) {
        DVCore::FlowObject c = addConnection(*flow, id, "1", to);
        c.getField("Type").setValue("TrafficLight");
        c.createField("Hold").setValue("No");
        makeEditable(c, "Hold", "bool");
    }
    auto view = viewOf(*flow);
    // Starting from the middle connection shows that the group is found from a member other than
    // the first.
    FlowConnectionItem *middle = view->connectionItems().value("6");
    GuiLib::IProperty *hold = propertyOf(middle, QStringLiteral("Hold"));
    QVERIFY(hold);
    hold->setValue(QStringLiteral("Yes"), false, false);
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(view->undoStack()->text(0), QStringLiteral("Hold/release"));
    // One entry on the stack with a child command per connection: three changes, but a single
    // undo, which the last loop checks.
    QCOMPARE(view->undoStack()->command(0)->childCount(), 3);
    for (const char *id : {"5", "6", "7"})
        QCOMPARE(storedField(*view, id, "Hold"), QStringLiteral("Yes"));
    QCOMPARE(hold->value().toString(), QStringLiteral("Yes"));
    view->undoStack()->undo();
    for (const char *id : {"5", "6", "7"})
        QCOMPARE(storedField(*view, id, "Hold"), QStringLiteral("No"));
}

// In a running flow the view asks the server for each connection and applies the change only where
// the server agrees.
void tst_CanvasEdit::holdWhileRunningAsksTheServer()
{
    auto flow = newFlow(QStringLiteral("3"), QStringLiteral("Run"));
    addElement(*flow, "1", "Compress", "Tool", 10, 10);
    addElement(*flow, "2", "Folder", "A", 200, 10);
    addElement(*flow, "3", "Folder", "B", 200, 100);
    addElement(*flow, "4", "Folder", "C", 200, 200);
    for (const auto &[id, to] : {std::pair{"5", "2"}, {"6", "3"}, {"7", "4"}}) {
        DVCore::FlowObject c = addConnection(*flow, id, "1", to);
        c.getField("Type").setValue("TrafficLight");
        c.createField("Hold").setValue("No");
        makeEditable(c, "Hold", "bool");
    }
    auto view = viewOf(*flow);
    // Set after opening, because viewOf() opens the view as "Ready".
    view->setFlowStatus(QStringLiteral("Running"), false);
    QStringList sent;
    // Plays a server that refuses connection 6 and accepts 5 and 7, and keeps each request for
    // inspection.
    CanvasServices::instance().holdReleaseConnection = [&](const QString &xml) {
        sent.append(xml);
        return !xml.contains(QLatin1String("ConnectionId=\"6\""));
    };
    BoxCatcher boxes;
    view->holdReleaseConnection(view->connectionItems().value("5"));
    // Three requests were sent, so the refusal of 6 did not stop the one for 7.
    QCOMPARE(sent.size(), 3);
    QDomDocument description;
    QVERIFY(description.setContent(sent.first()));
    const QDomElement root = description.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("HoldReleaseDescription"));
    // The count of attributes is checked too, so an extra one would be noticed as well as a
    // missing one.
    QCOMPARE(root.attributes().count(), 3);
    QCOMPARE(root.attribute("FlowId"), QStringLiteral("3"));
    QCOMPARE(root.attribute("ConnectionId"), QStringLiteral("5"));
    // The request carries the new state, not the current one: the field still holds "No" when the
    // hold is asked for.
    QCOMPARE(root.attribute("Hold"), QStringLiteral("Yes"));
    QCOMPARE(storedField(*view, "5", "Hold"), QStringLiteral("Yes"));
    // The refused connection keeps its old value while its siblings change, so the group can end
    // up mixed.
    QCOMPARE(storedField(*view, "6", "Hold"), QStringLiteral("No"));
    QCOMPARE(storedField(*view, "7", "Hold"), QStringLiteral("Yes"));
    // The server has acted already and an undo in the designer could not take that back, so no
    // step is recorded.
    QCOMPARE(view->undoStack()->count(), 0);
    // One refusal gives one message; the accepted connections are silent.
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().startsWith(QStringLiteral("Cannot hold/release now|")));
}

void tst_CanvasEdit::flowNameRejected()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Old"));
    auto view = viewOf(*flow);
    int submitted = 0;
    // The function reads the name from the view, so the view must already carry the new name when
    // it is submitted. That is why a refusal has to put the old one back.
    CanvasServices::instance().submitFlowName = [&](FlowView *v, QString *) {
        ++submitted;
        return v->flowName() != QLatin1String("Refused");
    };
    GuiLib::IProperty *name = GuiLib::IProperty::findProperty(view->flowProperties(), "Name");
    QVERIFY(name);
    BoxCatcher boxes;
    name->setValue(QStringLiteral("Refused"), false, false);
    QCOMPARE(submitted, 1);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().startsWith(QStringLiteral("Flow name rejected|The given flow name")));
    // The file, and the property after it, show "Old" again.
    QCOMPARE(stored(*view)->getFlowName(), QStringLiteral("Old"));
    QCOMPARE(name->value().toString(), QStringLiteral("Old"));
    // The rename is counted as one step even though the old name has been restored.
    QCOMPARE(view->undoStack()->count(), 1);
}

// Names are compared with those of the open views. The second view's "Proof 1" is close to the
// generated "Proof (1)" but not equal, so it must not block it.
void tst_CanvasEdit::flowNameMadeUnique()
{
    auto first = newFlow(QStringLiteral("1"), QStringLiteral("Proof"));
    auto second = newFlow(QStringLiteral("2"), QStringLiteral("Proof 1"));
    auto third = newFlow(QStringLiteral("3"), QStringLiteral("Mine"));
    auto a = viewOf(*first);
    auto b = viewOf(*second);
    auto c = viewOf(*third);
    // Includes the renamed view itself, as a list of open views would. The views are captured by
    // reference and have to outlive the calls.
    CanvasServices::instance().flowViews = [&] { return QList<FlowView *>{a.get(), b.get(), c.get()}; };
    CanvasServices::instance().submitFlowName = [](FlowView *, QString *) { return true; };
    GuiLib::IProperty *name = GuiLib::IProperty::findProperty(c->flowProperties(), "Name");
    QSignalSpy images(c.get(), &FlowView::flowChanged);
    {
        BoxCatcher boxes;
        // The spaces around " Proof " are removed before the comparison. The result equals the
        // first flow's name, so "(1)" is added.
        name->setValue(QStringLiteral(" Proof "), false, false);
        QCOMPARE(boxes.seen,
                 QStringList{QStringLiteral("Flow name in use|A flow named 'Proof' exists already; "
                                            "this flow is named 'Proof (1)'.")});
    }
    QCOMPARE(c->flowName(), QStringLiteral("Proof (1)"));
    QCOMPARE(stored(*c)->getFlowName(), QStringLiteral("Proof (1)"));
    name->setValue(QStringLiteral("a/b:c.d|e"), false, false);
    // Slash, colon and dot become underscores, while the bar is kept.
    QCOMPARE(c->flowName(), QStringLiteral("a_b_c_d|e"));
    c->undoStack()->undo();
    // The undo returns to the name before this step, "Proof (1)", and not to the original "Mine".
    QCOMPARE(c->flowName(), QStringLiteral("Proof (1)"));
}

// The undo history refers to objects and items by id, so it must survive the exchange of the whole
// document behind them.
void tst_CanvasEdit::replacedDocumentKeepsItems()
{
    auto view = starFlow();
    FlowElementItem *b = view->elementItems().value("2");
    view->setSelectedItems({b});
    view->removeSelectedElements();
    // Leaves a deletion in the history that can still be redone, which is the step put to the test
    // after the exchange.
    view->undoStack()->undo();
    // The server answers with the same objects: items and history stay,
    // and the items show the answered values.
    std::unique_ptr<DVCore::Flow> answer(view->flow().clone());
    answer->getFlowObject("2").getField("Name").setValue(QStringLiteral("Answered"));
    QVERIFY(view->updateFlowBody(answer->toXmlString()));
    QCOMPARE(view->elementItems().value("2"), b);
    QCOMPARE(b->flowObject()->getField("Name").getValue(), QStringLiteral("Answered"));
    QCOMPARE(view->undoStack()->count(), 1);
    // The redo now works on the exchanged document and must find element 2 and its three
    // connections there; the undo after it restores all seven objects.
    view->undoStack()->redo();
    QCOMPARE(storedIds(*view), (QStringList{"1", "3", "4"}));
    view->undoStack()->undo();
    QCOMPARE(storedIds(*view).size(), 7);
}

// Of three selected elements only one can take files: 1 is a folder that exists, the folder of 2
// is missing, and 3 has a good path but is not a folder.
void tst_CanvasEdit::filesPastedIntoSelectedFolders()
{
    const QString inbox = m_dir->filePath(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    auto flow = newFlow(QStringLiteral("5"), QStringLiteral("Files"));
    addElement(*flow, "1", "Folder", "Inbox", 10, 10, {QStringLiteral("Path=") + inbox});
    addElement(*flow, "2", "Folder", "Gone", 100, 10,
               {QStringLiteral("Path=") + m_dir->filePath(QStringLiteral("missing"))});
    addElement(*flow, "3", "Application", "App", 200, 10, {QStringLiteral("Path=") + inbox});
    auto view = viewOf(*flow);
    view->selectAll();
    QCOMPARE(view->selectedItems().size(), 3);
    QList<QPair<QList<QUrl>, QString>> copies;
    QStringList scans;
    // Records the requests without copying, so the file on the clipboard need not exist.
    CanvasServices::instance().copyFiles = [&](const QList<QUrl> &urls, const QString &folder) {
        copies.append({urls, folder});
    };
    CanvasServices::instance().scanNow = [&](const QString &flowId, const QString &objectId) {
        scans.append(flowId + QLatin1Char('/') + objectId);
    };
    auto *data = new QMimeData;
    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/job.pdf"))};
    data->setUrls(urls);
    QApplication::clipboard()->setMimeData(data);
    view->pasteFilesToElements();
    QCOMPARE(copies.size(), 1);
    QCOMPARE(copies.first().first, urls);
    QCOMPARE(copies.first().second, inbox);
    // Read as flow id and object id: element 1 of flow 5. The two elements that got no files are
    // not scanned either.
    QCOMPARE(scans, QStringList{QStringLiteral("5/1")});
    // No files on the clipboard: nothing copied, the scan still asked for.
    QApplication::clipboard()->clear();
    view->pasteFilesToElements();
    QCOMPARE(copies.size(), 1);
    // The second scan is again for the one usable folder, which makes two in all.
    QCOMPARE(scans.size(), 2);
}

// The names "in" and "old" are there to tell original connections from re-created ones, which
// carry no name.
std::unique_ptr<FlowView> tst_CanvasEdit::scriptFlow(const QString &package)
{
    auto flow = newFlow(QStringLiteral("2"), QStringLiteral("Scripted"));
    addElement(*flow, "1", "Folder", "In", 10, 10, {QStringLiteral("Path=#automanaged#")});
    DVCore::FlowObject script = addElement(*flow, "2", "ScriptElement", "Before", 200, 10,
                                           {QStringLiteral("ScriptPackage=") + package,
                                            QStringLiteral("Old=1")});
    // Makes both fields visible as properties: ScriptPackage so that a test can set it, and Old so
    // that its disappearance from the item can be seen.
    makeEditable(script, QStringLiteral("ScriptPackage"));
    makeEditable(script, QStringLiteral("Old"));
    addElement(*flow, "3", "Folder", "Out", 400, 10, {QStringLiteral("Path=#automanaged#")});
    addElement(*flow, "4", "Folder", "Other", 400, 200, {QStringLiteral("Path=#automanaged#")});
    addConnection(*flow, "5", "1", "2", {QStringLiteral("Name=in")});
    addConnection(*flow, "6", "2", "3", {QStringLiteral("Name=old")});
    addConnection(*flow, "7", "2", "4", {QStringLiteral("Name=old")});
    return viewOf(*flow);
}

namespace {

// "source>target:name" of every connection stored in the view's file; the
// connections a package re-creates have no name.
QStringList storedConnections(FlowView &view)
{
    QStringList links;
    for (const DVCore::FlowObject &object : stored(view)->getFlowObjects()) {
        if (object.getProperty(QStringLiteral("Class")) != QLatin1String("connection"))
            continue;
        links.append(object.getField(QStringLiteral("Sourceobject")).getValue() + QLatin1Char('>')
                     + object.getField(QStringLiteral("Destobject")).getValue() + QLatin1Char(':')
                     + object.getField(QStringLiteral("Name")).getValue());
    }
    // Sorted so that the comparison does not depend on the order of objects in the file, which
    // undo and redo may change.
    links.sort();
    return links;
}

// Shows which properties an item offers at present. The count and the access must be given the
// same flag, or the index could run over a different set.
QStringList tagsOf(Omvika::FlowAbstractItem *item)
{
    QStringList tags;
    for (int i = 0; i < item->properties()->propertyCount(false); ++i)
        tags.append(item->properties()->propertyAt(i, false)->tag());
    return tags;
}

} // namespace

// The outgoing connections are made anew and so lose the name "old", while an allowed incoming one
// keeps "in". "One" leaves the connection to element 3, and "No" removes the incoming connection.
void tst_CanvasEdit::scriptPackageReload_data()
{
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<QString>("outgoing");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("unlimited") << "Yes" << "Unlimited"
                               << QStringList{"1>2:in", "2>3:", "2>4:"};
    QTest::newRow("one") << "Yes" << "One" << QStringList{"1>2:in", "2>3:"};
    QTest::newRow("no incoming") << "No" << "Unlimited" << QStringList{"2>3:", "2>4:"};
}

// Choosing the package already in use reloads it: fields and connections are rebuilt from what the
// package declares, as one undo step.
void tst_CanvasEdit::scriptPackageReload()
{
    QFETCH(QString, incoming);
    QFETCH(QString, outgoing);
    QFETCH(QStringList, after);
    ScriptPackages::Package declared;
    declared.name = QStringLiteral("Reloaded");
    declared.programs.insert(QStringLiteral("JavaScript"), QStringLiteral("function jobArrived() {}"));
    declared.incoming = incoming;
    declared.outgoing = outgoing;
    // Writes the package into the test's folder and gives its path; an empty path means that it
    // could not be built.
    const QString package = ScriptPackages::build(m_dir->path(), QStringLiteral("p.sscript"), declared);
    QVERIFY(!package.isEmpty());
    auto view = scriptFlow(package);
    FlowElementItem *script = view->elementItems().value("2");
    const QStringList before{"1>2:in", "2>3:old", "2>4:old"};
    QCOMPARE(storedConnections(*view), before);
    QVERIFY(tagsOf(script).contains(QStringLiteral("Old")));
    GuiLib::IProperty *chosen = propertyOf(script, QStringLiteral("ScriptPackage"));
    QVERIFY(chosen);

    // The same package again.
    chosen->setValue(package, false, true);
    QUndoStack *stack = view->undoStack();
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->text(0), QStringLiteral("Reload Script Package"));
    QCOMPARE(storedConnections(*view), after);
    QCOMPARE(storedField(*view, "2", "Name"), QStringLiteral("Reloaded"));
    QCOMPARE(storedField(*view, "2", "IncomingConnections"), incoming);
    // The reloaded package does not declare Old, so the field goes from the file and, checked
    // next, from the item.
    QVERIFY(!stored(*view)->getFlowObject("2").hasField(QStringLiteral("Old")));
    QVERIFY(!tagsOf(script).contains(QStringLiteral("Old")));
    // The list counts both directions, so the incoming connection is taken off where it is
    // allowed: 3 - 1 = 2 for "unlimited", 2 - 1 = 1 for "one" and 2 - 0 = 2 for "no incoming".
    QCOMPARE(script->m_outgoingConnections.size(), after.size() - (incoming == "Yes" ? 1 : 0));

    stack->undo();
    // The names "old" are back, so the undo restored the original connections and did not merely
    // create similar ones.
    QCOMPARE(storedConnections(*view), before);
    QCOMPARE(storedField(*view, "2", "Name"), QStringLiteral("Before"));
    QVERIFY(tagsOf(script).contains(QStringLiteral("Old")));
    QCOMPARE(script->m_outgoingConnections.size(), 2);
    QCOMPARE(script->m_incomingConnections.size(), 1);
    stack->redo();
    QCOMPARE(storedConnections(*view), after);
    QVERIFY(!tagsOf(script).contains(QStringLiteral("Old")));
}

// Moving to another package keeps the connections its rules still fit and drops the others,
// without re-creating any: the kept ones have their names. A differing connection type costs the
// outgoing ones, a refused incoming one goes, and a package that cannot be read leaves none.
void tst_CanvasEdit::scriptPackageChange_data()
{
    QTest::addColumn<QString>("secondIncoming");
    QTest::addColumn<QString>("secondType");
    QTest::addColumn<bool>("secondValid");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("incoming rule differs")
        << "No" << "Move" << true << QStringList{"2>3:old", "2>4:old"};
    QTest::newRow("connection type differs")
        << "Yes" << "Filter" << true << QStringList{"1>2:in"};
    QTest::newRow("same rules") << "Yes" << "Move" << true
                                << QStringList{"1>2:in", "2>3:old", "2>4:old"};
    QTest::newRow("invalid package") << "Yes" << "Move" << false << QStringList{};
}

void tst_CanvasEdit::scriptPackageChange()
{
    QFETCH(QString, secondIncoming);
    QFETCH(QString, secondType);
    QFETCH(bool, secondValid);
    QFETCH(QStringList, after);
    ScriptPackages::Package first;
    first.name = QStringLiteral("First");
    first.programs.insert(QStringLiteral("JavaScript"), QStringLiteral("function jobArrived() {}"));
    const QString one = ScriptPackages::build(m_dir->path(), QStringLiteral("one.sscript"), first);
    // Starts as a copy of the first package, so the two differ in just the name and the rules the
    // row sets.
    ScriptPackages::Package second = first;
    second.name = QStringLiteral("Second");
    second.incoming = secondIncoming;
    second.connectionType = secondType;
    // The path of the invalid case is not empty but names a file that is never written.
    const QString two = secondValid
                            ? ScriptPackages::build(m_dir->path(), QStringLiteral("two.sscript"), second)
                            : m_dir->filePath(QStringLiteral("missing.sscript"));
    QVERIFY(!one.isEmpty() && !two.isEmpty());
    auto view = scriptFlow(one);
    FlowElementItem *script = view->elementItems().value("2");
    const QStringList before = storedConnections(*view);
    GuiLib::IProperty *chosen = propertyOf(script, QStringLiteral("ScriptPackage"));
    chosen->setValue(two, false, false);
    QUndoStack *stack = view->undoStack();
    QCOMPARE(stack->count(), 1);
    // Unlike a reload, this counts as an ordinary property change.
    QCOMPARE(stack->text(0), QStringLiteral("Property Change"));
    QCOMPARE(storedConnections(*view), after);
    // The chosen path is stored even when the package is invalid, so the operator sees what was
    // picked.
    QCOMPARE(storedField(*view, "2", "ScriptPackage"), two);
    // An invalid package is not injected: the old fields stay.
    QCOMPARE(storedField(*view, "2", "Name"), secondValid ? QStringLiteral("Second") : QStringLiteral("Before"));
    QCOMPARE(stored(*view)->getFlowObject("2").hasField(QStringLiteral("Old")), !secondValid);
    stack->undo();
    // A single undo restores the connections along with the path and the name, since they changed
    // in the same step.
    QCOMPARE(storedConnections(*view), before);
    QCOMPARE(storedField(*view, "2", "ScriptPackage"), one);
    QCOMPARE(storedField(*view, "2", "Name"), QStringLiteral("Before"));
    stack->redo();
    QCOMPARE(storedConnections(*view), after);
}

// Supplies main() with the application object the clipboard and the canvas items need. The test
// class is declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(tst_CanvasEdit)
#include "tst_canvasedit.moc"
