// The context menus of the canvas: which menu opens where, its entries and
// their states, and what the entries do.
#include "editfixtures.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvasedit/explorethread.h"
#include "designer/canvasedit/flowclipboard.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

using namespace CanvasFixtures;
using namespace EditFixtures;
using Omvika::CanvasServices;
using Omvika::ConfigurationManager;
using Omvika::FlowAbstractItem;
using Omvika::FlowConnectionItem;
using Omvika::FlowElementItem;
using Omvika::FlowScene;
using Omvika::FlowView;

namespace {

// "text" of an entry, then " [off]" when disabled and " [x]" when checked;
// "-" for a separator; a submenu's entries follow its title, each behind
// "> ".
void describe(QMenu *menu, QStringList &out, const QString &indent = QString())
{
    // Entries are taken in menu order, so comparing the returned list with an expected one also
    // checks the order of the entries, not just their presence.
    for (QAction *action : menu->actions()) {
        // A separator is recorded without text or state marks, and the continue keeps it from
        // reaching the code that adds them.
        if (action->isSeparator()) {
            out.append(indent + QLatin1Char('-'));
            continue;
        }
        QString line = indent + action->text();
        // The marks come in a fixed order, off before checked, so an entry with both reads
        // "Horizontal, then vertical [off] [x]". Expected lists must use the same order.
        if (!action->isEnabled())
            line += QStringLiteral(" [off]");
        if (action->isChecked())
            line += QStringLiteral(" [x]");
        out.append(line);
        // The title has already been appended, so the entries come right after it. The indent
        // grows by one "> " per level: "Folder" in the submenu "Basics" of "Add" becomes "> >
        // Folder".
        if (action->menu())
            describe(action->menu(), out, indent + QStringLiteral("> "));
    }
}

// Depth-first search by exact text, returning the first match or null when there is none. A
// submenu is searched before the entries that follow it, so with equal texts the one nested in an
// earlier submenu wins.
QAction *findEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        // The raw action text is compared, without the marks that describe adds but with any "&"
        // for the shortcut letter: "&Delete" is found, "Delete" is not.
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction *inner = findEntry(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}


} // namespace

// Qt Test runs the private slots as tests in the order declared, apart from the three set-up and
// clean-up slots and the "_data" slots, which supply rows to the test of the same name. A typical
// test builds a flow, opens it with viewOf, right-clicks through menuAt, then checks the recorded
// entries, the stored fields and the undo count. Outside effects such as dialogs and scans are
// replaced by functions put into CanvasServices, which init sets up afresh.
class tst_CanvasMenus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before each test and each data row, so a row does not see the folder, the hooks or the
    // messages of the row before.
    void init();
    void cleanup();
    void canvasMenu();
    void pasteAtTheContextPoint();
    void activeFlowMenu();
    void selectionMenu();
    void rightClickSelectsOnlyTheElement();
    void folderMenu_data();
    void folderMenu();
    void toolMenu();
    void scriptMenu();
    void connectionMenu();
    void trafficLightMenu();
    void routingEntries();
    void chooseFolder();
    void backToAutomanaged();
    void recreateFolder_data();
    void recreateFolder();
    void missingScriptPackage();
    void backgroundImage();
    void serverRequests();
    void includeMask();
    void startConnection();
    void exploreThreadEndsItself();

private:
    // The caller owns the view. Tests declare the flow first, so the view is destroyed before the
    // flow it was opened on.
    std::unique_ptr<FlowView> viewOf(DVCore::Flow &flow, const QString &status = "Ready");
    // Opens the menu at `point`: records it (see describe), saves a picture
    // under `shot` when given, and chooses the entry `choose` when given.
    QStringList menuAt(FlowScene *scene, const QPointF &point, const QString &shot = QString(),
                       const QString &choose = QString());
    // Replaced by init, so each test or data row works in an empty folder of its own.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lives for the whole run. includeMask scripts its editor answers and reads back the calls it
    // recorded.
    std::unique_ptr<FakeAppProxy> m_host;
    // Stand for the actions of the main window; the test object is their parent and deletes them.
    QList<QAction *> m_shell;
    QMenu m_tiles{QStringLiteral("Tiles in a row")};
    // Message boxes asked for since init, as "title|text".
    QStringList m_messages;
    // The button that the message box hook reports as pressed; init sets it back to Yes.
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;
    bool m_chosen = false; // the last menuAt found the entry to choose
};

void tst_CanvasMenus::initTestCase()
{
    m_host = std::make_unique<FakeAppProxy>();
    // The texts keep their "&", because the workspaceAction hook in init finds an action by
    // comparing the whole text.
    for (const char *text : {"&Copy", "&Delete", "Select &all", "Align &horizontally",
                             "Align &vertically", "S&cale to fit"})
        m_shell.append(new QAction(QString::fromLatin1(text), this));
    // One entry is enough to show that the submenu was put in: activeFlowMenu expects it as "> 2".
    m_tiles.addAction(QStringLiteral("2"));
}

void tst_CanvasMenus::init()
{
    // Deleting the previous QTemporaryDir also removes its folder from disk, so files made by an
    // earlier test are gone.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Assigning a fresh object drops hooks left over from before. The instance itself stays the
    // same, so the reference taken next sees the emptied services.
    CanvasServices::instance() = CanvasServices();
    CanvasServices &services = CanvasServices::instance();
    // Answers with the shell action of exactly this text, or null when there is none.
    services.workspaceAction = [this](const QString &text) -> QAction * {
        for (QAction *action : std::as_const(m_shell)) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    };
    // Hands out the address of the member, so the fixture keeps ownership and the same submenu
    // serves each menu that asks for it.
    services.tilesInARowMenu = [this] { return &m_tiles; };
    // Adds a submenu with one entry, so that canvasMenu can check two levels of nesting.
    services.fillAddMenu = [](QMenu *add) {
        QMenu *basics = add->addMenu(QStringLiteral("Basics"));
        basics->addAction(QStringLiteral("Folder"));
    };
    // Does nothing by default; serverRequests puts a recording function in its place.
    services.exploreFolder = [](const QString &) {};
    m_messages.clear();
    m_answer = QMessageBox::Yes;
    // Answers at once with m_answer instead of showing a modal dialog, which would block the test
    // until someone clicked.
    services.messageBox = [this](QMessageBox::Icon, const QString &title, const QString &text,
                                 QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        m_messages.append(title + QLatin1Char('|') + text);
        return m_answer;
    };
    // The clipboard belongs to the application, not to a test. Without this, elements copied by
    // one test could enable "Paste" in another, where canvasMenu expects it to be off.
    QApplication::clipboard()->clear();
}

// Several tests install hooks that capture their local variables by reference. Those locals are
// gone once the test has returned, so the hooks are dropped here before anything can call them
// again.
void tst_CanvasMenus::cleanup()
{
    CanvasServices::instance() = CanvasServices();
    Omvika::ResourcesManager::clearDynamicTables();
}

// Binds the fixture's openView to the temporary folder of the current test.
std::unique_ptr<FlowView> tst_CanvasMenus::viewOf(DVCore::Flow &flow, const QString &status)
{
    return openView(*m_dir, flow, status);
}

// Installs an openMenu hook, sends the scene a context menu event and returns what the hook
// recorded. The hook runs while the event is being delivered, so the entries and the effects of a
// chosen entry are there when the call returns. The list stays empty when the scene opens no menu,
// which selectionMenu uses to check that case.
QStringList tst_CanvasMenus::menuAt(FlowScene *scene, const QPointF &point, const QString &shot,
                                    const QString &choose)
{
    QStringList entries;
    // With nothing to choose this counts as success. Otherwise it stays false until the entry is
    // found, so a missing entry and a menu that did not open both leave m_chosen false.
    bool chosen = choose.isEmpty();
    CanvasServices::instance().openMenu = [&](QMenu *menu, const QPoint &) {
        // Recorded before the entry is triggered, so the list shows the states as they were before
        // the choice took effect.
        describe(menu, entries);
        if (!shot.isEmpty()) {
            // The menu has not been shown, so it is given its proper size before the picture is
            // taken.
            menu->adjustSize();
            TestSupport::saveScreenshot(menu, shot);
        }
        if (!choose.isEmpty()) {
            // Being found is what counts here: m_chosen says that an entry of this text exists,
            // not that triggering it changed anything. Tests check the effect separately.
            if (QAction *action = findEntry(menu, choose)) {
                action->trigger();
                chosen = true;
            }
        }
    };
    // The event goes straight to the scene, so the point can be given in scene coordinates without
    // mapping it through the view's viewport.
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScenePos(point);
    event.setScreenPos(point.toPoint());
    event.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    QApplication::sendEvent(scene, &event);
    // The hook refers to locals of this call, so it must not outlast it.
    CanvasServices::instance().openMenu = nullptr;
    m_chosen = chosen;
    return entries;
}

// Right-click on empty canvas while the flow is not running.
void tst_CanvasMenus::canvasMenu()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Canvas"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    auto view = viewOf(*flow);
    // Something has to be selected first, or the check below that the click clears the selection
    // would prove nothing.
    view->setSelectedItems({view->elementItems().value("1")});
    const QStringList entries = menuAt(view->scene(), QPointF(300, 300), "canvas-menu");
    // "Paste" is off because init cleared the clipboard. "Add" shows what the fillAddMenu hook put
    // in, and the entries with an "&" carry the same texts as the shell actions.
    QCOMPARE(entries, (QStringList{"Add", "> Basics", "> > Folder", "Paste [off]", "Select &all",
                                   "-", "S&cale to fit", "-", "Choose background image...",
                                   "Choose header image..."}));
    QVERIFY(view->selectedItems().isEmpty()); // a click on nothing clears the selection
    // The scene keeps the clicked point; pasteAtTheContextPoint checks that a paste lands there.
    QCOMPARE(view->scene()->contextPos(), QPointF(300, 300));
}

void tst_CanvasMenus::pasteAtTheContextPoint()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Paste"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    auto view = viewOf(*flow);
    view->setSelectedItems({view->elementItems().value("1")});
    // Puts the selected element on the clipboard, which is what enables "Paste" in the next menu.
    view->copyElements();
    const QStringList entries =
        menuAt(view->scene(), QPointF(300.4, 199.6), QString(), QStringLiteral("Paste"));
        QVERIFY(m_chosen);
    QVERIFY(entries.contains("Paste"));
    QCOMPARE(view->elementItems().size(), 2);
    // The paste is a single undo step, although it adds an element and gives it a position.
    QCOMPARE(view->undoStack()->count(), 1);
    // The map is sorted by key, and the one older element has the id "1", so the last key is that
    // of the pasted element.
    const QString id = view->elementItems().lastKey();
    QCOMPARE(storedField(*view, id, "Xpos"), QStringLiteral("300"));
    QCOMPARE(storedField(*view, id, "Ypos"), QStringLiteral("200"));
}

void tst_CanvasMenus::activeFlowMenu()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Running"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    auto view = viewOf(*flow, QStringLiteral("Running"));
    QStringList scans;
    // Records single-folder scans as "flow/element"; the test expects none.
    CanvasServices::instance().scanNow = [&](const QString &f, const QString &e) {
        scans.append(f + '/' + e);
    };
    const QStringList entries = menuAt(view->scene(), QPointF(300, 300), "active-flow-menu",
                                       QStringLiteral("Scan folders now"));
    // Shows that the entry was there and was triggered; without it the empty scan list below could
    // simply mean that nothing was chosen.
    QVERIFY(m_chosen);
    // While the flow runs, the entries that would change it (adding, pasting, choosing images) are
    // absent rather than disabled.
    QCOMPARE(entries, (QStringList{"Scan folders now", "-", "S&cale to fit", "-",
                                   "Tiles in a row", "> 2"}));
    QVERIFY(scans.isEmpty()); // the whole flow, not one folder
}

void tst_CanvasMenus::selectionMenu()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Selection"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    addElement(*flow, "2", "Folder", "B", 200, 10, {"Path=#automanaged#"});
    auto view = viewOf(*flow);
    QList<FlowAbstractItem *> both{view->elementItems().value("1"), view->elementItems().value("2")};
    view->setSelectedItems(both);
    // The click lands on the second of the two selected folders, which brings up the menu for the
    // whole selection.
    QCOMPARE(menuAt(view->scene(), iconCentre(200, 10), "selection-menu"),
             (QStringList{"&Copy", "&Delete", "-", "Align &vertically", "Align &horizontally"}));
    // Clicking a member of the selection keeps the selection; rightClickSelectsOnlyTheElement
    // covers a click on an element outside it.
    QCOMPARE(view->selectedItems(), both);
    view->setFlowStatus(QStringLiteral("Running"), false);
    // With the flow running, a click on the same selection records no entries at all.
    QVERIFY(menuAt(view->scene(), iconCentre(200, 10)).isEmpty());
}

void tst_CanvasMenus::rightClickSelectsOnlyTheElement()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Selection"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    addElement(*flow, "2", "Folder", "B", 200, 10, {"Path=#automanaged#"});
    addElement(*flow, "3", "Folder", "C", 400, 10, {"Path=#automanaged#"});
    auto view = viewOf(*flow);
    view->setSelectedItems({view->elementItems().value("1"), view->elementItems().value("2")});
    // The third folder is not among the two selected ones, so the click replaces the selection and
    // brings up the menu of a single element.
    const QStringList entries = menuAt(view->scene(), iconCentre(400, 10));
    QVERIFY(entries.contains("Start connection"));
    QCOMPARE(view->selectedItems(), QList<FlowAbstractItem *>{view->elementItems().value("3")});
    // The scene remembers which element the menu belongs to, so that the entries can act on it.
    QCOMPARE(view->scene()->m_pContextElement, view->elementItems().value("3"));
}

// Qt Test calls this before init makes the temporary folder for a row, so real paths cannot be
// built here. The path column holds a keyword that folderMenu turns into a path.
void tst_CanvasMenus::folderMenu_data()
{
    QTest::addColumn<QString>("path");   // "auto", "exists", "missing"
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("expected");
    // An automanaged folder is offered "Choose folder", where the other rows have "Auto-managed".
    // The entries that need a real path are off, even with files on the clipboard.
    QTest::newRow("automanaged")
        << "auto" << "Ready"
        << QStringList{"Start connection", "-", "Choose folder", "Recreate folder [off]", "-",
                       "Copy", "&Delete", "-", "Open in File Manager [off]", "Paste files [off]",
                       "Scan now [off]"};
    // The folder is there, so opening it and pasting files are possible and recreating it is not.
    // "Scan now" stays off because the flow is not running.
    QTest::newRow("chosen, there")
        << "exists" << "Ready"
        << QStringList{"Start connection", "-", "Auto-managed", "Recreate folder [off]", "-",
                       "Copy", "&Delete", "-", "Open in File Manager", "Paste files", "Scan now [off]"};
    // The opposite of the row before: only a chosen folder that is missing from disk can be
    // recreated, and opening or pasting into it is off.
    QTest::newRow("chosen, missing")
        << "missing" << "Ready"
        << QStringList{"Start connection", "-", "Auto-managed", "Recreate folder", "-", "Copy",
                       "&Delete", "-", "Open in File Manager [off]", "Paste files [off]",
                       "Scan now [off]"};
    // Running turns off what would edit the flow and turns on "Scan now". Opening the folder and
    // pasting files depend on the folder, not on the flow, and stay enabled.
    QTest::newRow("running")
        << "exists" << "Running"
        << QStringList{"Start connection [off]", "-", "Auto-managed [off]",
                       "Recreate folder [off]", "-", "Copy [off]", "&Delete", "-",
                       "Open in File Manager", "Paste files", "Scan now"};
}

void tst_CanvasMenus::folderMenu()
{
    QFETCH(QString, path);
    QFETCH(QString, status);
    QFETCH(QStringList, expected);
    const QString there = m_dir->filePath(QStringLiteral("there"));
    QVERIFY(QDir().mkpath(there));
    // Any keyword other than "auto" and "exists" gives a path that is not created, which is what
    // the "missing" row needs.
    const QString value = path == QLatin1String("auto")     ? QStringLiteral("#automanaged#")
                          : path == QLatin1String("exists") ? there
                                                            : m_dir->filePath("missing");
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Folder"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=" + value});
    auto view = viewOf(*flow, status);
    // The clipboard takes ownership of the data object, so the test does not delete it.
    auto *data = new QMimeData;
    // The file is not created: a local file URL on the clipboard is enough to enable "Paste files"
    // in the rows where the folder exists.
    data->setUrls({QUrl::fromLocalFile(m_dir->filePath("a.pdf"))});
    QApplication::clipboard()->setMimeData(data);
    // Path keyword and status together make a separate picture name for each row, such as
    // "folder-menu-exists-Running".
    const QStringList entries = menuAt(view->scene(), iconCentre(10, 10),
                                       QStringLiteral("folder-menu-") + path + '-' + status);
    QCOMPARE(entries, expected);
    // Opening the menu already notes the folder that "Open in File Manager" would reveal.
    if (path == QLatin1String("exists"))
        QCOMPARE(view->scene()->m_ExplorePath, there);
}

void tst_CanvasMenus::toolMenu()
{
    // Elements 2 and 3 have the same fields; they differ in the connection 5, which runs from 2 to
    // 3. The missing entry on 3 therefore comes from its being fed.
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Tools"));
    addElement(*flow, "1", "FTPReceive", "Get", 10, 10, {"LeaveOriginals=Yes", "Category=producer"});
    addElement(*flow, "2", "Folder", "In", 200, 10, {"Path=#automanaged#", "LeaveOriginals=Yes"});
    addElement(*flow, "3", "Folder", "Fed", 400, 10, {"Path=#automanaged#", "LeaveOriginals=Yes"});
    addElement(*flow, "4", "ProblemFilesFolder", "Problems", 10, 200);
    addConnection(*flow, "5", "2", "3");
    auto view = viewOf(*flow);
    QStringList reprocessed;
    // Records the request as "flow/element" and reports success.
    CanvasServices::instance().reprocessOriginals = [&](const QString &f, const QString &e) {
        reprocessed.append(f + '/' + e);
        return true;
    };
    QCOMPARE(menuAt(view->scene(), iconCentre(10, 10), "ftp-receive-menu",
                    QStringLiteral("Reprocess originals")),
             (QStringList{"Start connection", "Reprocess originals", "-", "Copy", "&Delete", "-",
                          "Open in File Manager [off]", "Paste files [off]"}));
    QVERIFY(m_chosen);
    // Flow id and element id are both "1" here, hence "1/1".
    QCOMPARE(reprocessed, QStringList{"1/1"});
    // A folder offers it after its folder entries, unless something feeds it.
    QStringList in = menuAt(view->scene(), iconCentre(200, 10));
    // Skips "Start connection" and the separator at positions 0 and 1, then takes the three
    // entries of the folder group.
    QCOMPARE(in.mid(2, 3), (QStringList{"Choose folder", "Recreate folder [off]",
                                        "Reprocess originals"}));
    QVERIFY(!menuAt(view->scene(), iconCentre(400, 10)).contains("Reprocess originals"));
    QStringList problems = menuAt(view->scene(), iconCentre(10, 200), "problem-files-menu");
    // Positions 1 to 3: the retry entry stands in a group of its own between two separators.
    QCOMPARE(problems.mid(1, 3), (QStringList{"-", "Retry all jobs [off]", "-"}));
    QVERIFY(problems.contains("Open in File Manager"));
}

void tst_CanvasMenus::scriptMenu()
{
    // The first element names no package and the second names a file that is not created, so the
    // two differ only in whether the field is filled.
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Script"));
    addElement(*flow, "1", "ScriptElement", "S", 10, 10, {"ScriptPackage="});
    addElement(*flow, "2", "ScriptElement", "P", 200, 10,
               {"ScriptPackage=" + m_dir->filePath("p.sscript")});
    auto view = viewOf(*flow);
    // Without a package there is nothing to edit or reload and no connection can be started;
    // choosing a package is the one script entry left enabled.
    QCOMPARE(menuAt(view->scene(), iconCentre(10, 10), "script-menu"),
             (QStringList{"Start connection [off]", "-", "Edit script package [off]",
                          "Choose script package...", "Reload script package [off]", "-", "Copy",
                          "&Delete", "-", "Open in File Manager [off]", "Paste files [off]"}));
    QStringList entries = menuAt(view->scene(), iconCentre(200, 10));
    // The search compares whole lines, so a match without " [off]" also shows that the entry is
    // enabled. The file does not exist, so the menu goes by the field; missingScriptPackage covers
    // what choosing the entry then does.
    QVERIFY(entries.contains("Edit script package"));
    // The running state takes away editing and choosing, although the package field has not
    // changed.
    view->setFlowStatus(QStringLiteral("Running"), false);
    entries = menuAt(view->scene(), iconCentre(200, 10));
    QVERIFY(entries.contains("Edit script package [off]"));
    QVERIFY(entries.contains("Choose script package... [off]"));
}

namespace {

// Two folders joined by a connection of `type` with the fields given;
// fields named in `editable` get an in-place editor.
std::unique_ptr<DVCore::Flow> linkedFlow(const QString &type, const QStringList &fields,
                                         const QStringList &editable = {})
{
    // Both folders are at height 10 and 190 apart, so the connection has room to be clicked
    // between them. The caller owns the flow.
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Links"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    addElement(*flow, "2", "Folder", "B", 200, 10, {"Path=#automanaged#"});
    DVCore::FlowObject link = addObject(
        *flow, "3", "connection",
        QStringList{"Type=" + type, "Sourceobject=1", "Destobject=2"} + fields);
    // A field named here must also be among those given, since its editor is set on the existing
    // field. "IncludeMask" gets "regexp;inline", while "CorneringFactor" gets plain "inline".
    for (const QString &name : editable) {
        DVCore::FlowObjectField f = link.getField(name);
        f.setProperty(QStringLiteral("Editor"), name.endsWith(QLatin1String("Mask"))
                                                    ? QStringLiteral("regexp;inline")
                                                    : QStringLiteral("inline"));
        // This is a property of the field and has nothing to do with the connection's own field
        // "Type" set above.
        f.setProperty(QStringLiteral("Type"), QStringLiteral("string"));
    }
    return flow;
}

// The middle of the connection's longer leg.
QPointF middleOf(FlowConnectionItem *link)
{
    // Starts from the first leg and changes to the second only when that one is visible and
    // strictly longer. With legs of 100 and 40 the click lands 50 along the first; with equal legs
    // the first is kept too.
    QGraphicsLineItem *leg = link->lineA();
    if (link->lineB()->isVisible() && link->lineB()->line().length() > leg->line().length())
        leg = link->lineB();
    // The line is in the coordinates of its own item, while menuAt expects a scene point.
    return leg->mapToScene(leg->line().pointAt(0.5));
}

} // namespace

void tst_CanvasMenus::connectionMenu()
{
    // CorneringFactor=90 goes with the checked "Horizontal, then vertical", and Hold=Yes makes the
    // menu offer the opposite, "Release".
    auto flow = linkedFlow("Filter", {"CorneringFactor=90", "Hold=Yes", "IncludeMask=*.pdf",
                                      "ExcludeMask="},
                           {"IncludeMask", "ExcludeMask", "CorneringFactor"});
    auto view = viewOf(*flow);
    FlowConnectionItem *link = view->connectionItems().value("3");
    const QStringList entries = menuAt(view->scene(), middleOf(link), "filter-connection-menu");
    // Compares only the fixed beginning and, further down, the end of the list, leaving out the
    // entries inside the mask submenus.
    QCOMPARE(entries.mid(0, 6), (QStringList{"Horizontal, then vertical [x]",
                                             "Vertical, then horizontal", "Straight line", "-",
                                             "Release", "Include these files"}));
    QVERIFY(entries.contains("Exclude these files"));
    QCOMPARE(entries.mid(entries.size() - 2), (QStringList{"-", "&Delete"}));
    // A menu on a connection sets the connection as its context and leaves the element empty, so
    // an entry cannot act on an element by mistake.
    QCOMPARE(view->scene()->m_pContextConnection, link);
    QVERIFY(!view->scene()->m_pContextElement);
    QCOMPARE(view->selectedItems(), QList<FlowAbstractItem *>{link});

    // Not editable: no mask submenus; the routing entries are disabled only
    // while the flow runs.
    view->setFlowStatus(QStringLiteral("Running"), false);
    // The mark for the current route stays visible on the disabled entry, and "Release" can still
    // be chosen while the flow runs.
    const QStringList running = menuAt(view->scene(), middleOf(link));
    QCOMPARE(running, (QStringList{"Horizontal, then vertical [off] [x]",
                                   "Vertical, then horizontal [off]", "Straight line [off]", "-",
                                   "Release", "-", "&Delete"}));
}

void tst_CanvasMenus::trafficLightMenu()
{
    // A factor of 45 matches none of the three routing entries, so none of them is checked. No
    // "Warning" field is given, which is why that level appears but is off.
    auto flow = linkedFlow("TrafficLight",
                           {"CorneringFactor=45", "Hold=No", "TrafficType=Log", "Success=Yes",
                            "Error=No"},
                           {"TrafficType", "Success", "Error"});
    auto view = viewOf(*flow);
    FlowConnectionItem *link = view->connectionItems().value("3");
    QStringList entries = menuAt(view->scene(), middleOf(link), "traffic-light-connection-menu");
    QCOMPARE(entries, (QStringList{"Horizontal, then vertical", "Vertical, then horizontal",
                                   "Straight line", "-", "Hold", "-", "Carry this type of files",
                                   "> Data", "> Log [x]", "> Data with log", "Output level",
                                   "> Success [x]", "> Warning [off]", "> Error", "-",
                                   "&Delete"}));
    // Choosing an entry is an undoable property change.
    menuAt(view->scene(), middleOf(link), QString(), QStringLiteral("Error"));
    QVERIFY(m_chosen);
    // The level entry works as a switch: Error was "No", and choosing it stored "Yes". The search
    // found it inside the submenu "Output level".
    QCOMPARE(storedField(*view, "3", "Error"), QStringLiteral("Yes"));
    menuAt(view->scene(), middleOf(link), QString(), QStringLiteral("Data with log"));
    QVERIFY(m_chosen);
    QCOMPARE(storedField(*view, "3", "TrafficType"), QStringLiteral("Data with log"));
    // One undo step for each of the two choices.
    QCOMPARE(view->undoStack()->count(), 2);
    // With two items selected only the routing entries and Delete remain.
    FlowElementItem *a = view->elementItems().value("1");
    // Builds the mixed selection in two parts: the connection through the view, then the folder by
    // hand below.
    view->setSelectedItems({link});
    link->setSelected(true);
    // Has to be a reference: appending to a copy would leave the view with only the connection
    // selected.
    QList<FlowAbstractItem *> &selection = view->selectedItems();
    selection.append(a);
    entries = menuAt(view->scene(), middleOf(link));
    QCOMPARE(entries, (QStringList{"Horizontal, then vertical", "Vertical, then horizontal",
                                   "Straight line", "-", "&Delete"}));
}

void tst_CanvasMenus::routingEntries()
{
    // Factor 0 is the straight line. The three entries stand for the factors 90, -90 and 0, in
    // menu order.
    auto flow = linkedFlow("Move", {"CorneringFactor=0"}, {"CorneringFactor"});
    auto view = viewOf(*flow);
    FlowConnectionItem *link = view->connectionItems().value("3");
    QVERIFY(menuAt(view->scene(), middleOf(link)).contains("Straight line [x]"));
    // The click point is worked out anew for each menu, because a changed route moves the legs of
    // the connection.
    menuAt(view->scene(), middleOf(link), QString(), QStringLiteral("Vertical, then horizontal"));
    QVERIFY(m_chosen);
    QCOMPARE(storedField(*view, "3", "CorneringFactor"), QStringLiteral("-90"));
    QCOMPARE(view->undoStack()->count(), 1);
    // The same factor again changes nothing.
    menuAt(view->scene(), middleOf(link), QString(), QStringLiteral("Vertical, then horizontal"));
    QVERIFY(m_chosen);
    // The count is still 1, so choosing the current route does not leave an empty step that undo
    // would have to pass through.
    QCOMPARE(view->undoStack()->count(), 1);
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "3", "CorneringFactor"), QStringLiteral("0"));
}

void tst_CanvasMenus::chooseFolder()
{
    const QString chosen = m_dir->filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Manage"));
    DVCore::FlowObject folder =
        addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    // folderMenu lists the folder entries without these properties. Here the entry is also carried
    // out, so the field is given an editor and a type.
    folder.getField("Path").setProperty(QStringLiteral("Editor"), QStringLiteral("choosefolder"));
    folder.getField("Path").setProperty(QStringLiteral("Type"), QStringLiteral("string"));
    auto view = viewOf(*flow);
    // The setting under which the last chosen folder is remembered; its name includes the element
    // type and the field.
    const QString key = QStringLiteral("Editors/Folder_Path_Description_LastPath");
    // Presets the remembered folder, so that the start folder passed to the chooser is known.
    ConfigurationManager::setValue(key, m_dir->path());
    QStringList asked;
    QString answer;
    QStringList shown;
    CanvasServices &services = CanvasServices::instance();
    // Captures the answer by reference: it is empty at first, which stands for a cancelled dialog,
    // and is filled in before the second attempt without a new hook.
    services.chooseFolder = [&](const QString &caption, const QString &start) {
        asked.append(caption + '|' + start);
        return answer;
    };
    services.showFolderPath = [&](const QString &p) { shown.append(p); };
    // Cancelled: nothing changes, nothing is remembered.
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Choose folder"));
    QVERIFY(m_chosen);
    // The chooser opens at the remembered folder, and its caption ends with the name of the field.
    QCOMPARE(asked, QStringList{"Choose Folder: Path|" + m_dir->path()});
    QCOMPARE(view->undoStack()->count(), 0);
    QCOMPARE(ConfigurationManager::getValue(key).toString(), m_dir->path());
    answer = chosen;
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Choose folder"));
    QVERIFY(m_chosen);
    // An accepted folder has four effects: the field is stored, one undo step is added, the
    // setting moves on to the new folder, and showFolderPath receives it once.
    QCOMPARE(storedField(*view, "1", "Path"), chosen);
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(ConfigurationManager::getValue(key).toString(), chosen);
    QCOMPARE(shown, QStringList{chosen});
    // The setting outlives the temporary folder it points to, so it is removed.
    ConfigurationManager::removeKey(key);
}

void tst_CanvasMenus::backToAutomanaged()
{
    // The folder exists, so undo can be checked against a real path that differs from the
    // automanaged mark.
    const QString there = m_dir->filePath(QStringLiteral("there"));
    QVERIFY(QDir().mkpath(there));
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Manage"));
    DVCore::FlowObject folder = addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=" + there});
    folder.getField("Path").setProperty(QStringLiteral("Editor"), QStringLiteral("choosefolder"));
    folder.getField("Path").setProperty(QStringLiteral("Type"), QStringLiteral("string"));
    auto view = viewOf(*flow);
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Auto-managed"));
    QVERIFY(m_chosen);
    QCOMPARE(storedField(*view, "1", "Path"), QStringLiteral("#automanaged#"));
    QCOMPARE(view->undoStack()->count(), 1);
    // Undo brings back the exact path, not just some chosen state.
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "1", "Path"), there);
}

// Like folderMenu_data, this runs before the temporary folder of a row exists. The messages
// therefore keep "%1", and recreateFolder fills in the path.
void tst_CanvasMenus::recreateFolder_data()
{
    QTest::addColumn<QString>("below");    // the folder, below the temporary folder
    QTest::addColumn<QString>("existing"); // made before, below the temporary folder
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("message"); // %1: the temporary folder
    QTest::addColumn<bool>("created");
    // Only the last level is missing, so the folder is made without a question; the empty message
    // stands for that.
    QTest::newRow("parent there") << "a/b" << "a" << int(QMessageBox::Yes) << "" << true;
    // With "a" there and "a/b/c/d" wanted, the question names the missing parents "b/c" below "a".
    // The target "d" is not listed, as it is what the user asked for.
    QTest::newRow("two levels missing, yes")
        << "a/b/c/d" << "a" << int(QMessageBox::Yes)
        << "Recreate Folder|Parent folder(s) 'b/c' of the target folder will be created in "
           "folder '%1/a'; do you want to proceed?"
        << true;
    // Same question, but the answer No must leave the disk as it was.
    QTest::newRow("two levels missing, no")
        << "a/b/c/d" << "a" << int(QMessageBox::No)
        << "Recreate Folder|Parent folder(s) 'b/c' of the target folder will be created in "
           "folder '%1/a'; do you want to proceed?"
        << false;
    // "f" exists but is a file, so it is reported like a missing parent. The user agrees, and
    // creating the folder still fails.
    QTest::newRow("parent is a file")
        << "f/b" << "" << int(QMessageBox::Yes)
        << "Recreate Folder|Parent folder(s) 'f' of the target folder will be created in "
           "folder '%1'; do you want to proceed?"
        << false;
}

void tst_CanvasMenus::recreateFolder()
{
    QFETCH(QString, below);
    QFETCH(QString, existing);
    QFETCH(int, answer);
    QFETCH(QString, message);
    QFETCH(bool, created);
    if (!existing.isEmpty())
        QVERIFY(QDir(m_dir->path()).mkpath(existing));
    // An empty file "f" is made for each row, though only the last row has a path that runs
    // through it.
    QFile file(m_dir->filePath("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = m_dir->filePath(below);
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Recreate"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=" + path});
    auto view = viewOf(*flow);
    m_answer = QMessageBox::StandardButton(answer);
    // The first menu is only read, to show that the entry is enabled; the second one triggers it.
    QVERIFY(menuAt(view->scene(), iconCentre(10, 10)).contains("Recreate folder"));
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Recreate folder"));
    QVERIFY(m_chosen);
    // An empty message means no box at all, not a box without text.
    if (message.isEmpty())
        QVERIFY(m_messages.isEmpty());
    else
        QCOMPARE(m_messages.value(0), message.arg(m_dir->path()));
    // The failing row has two boxes: the question about the parents, then the warning.
    if (below.startsWith(QLatin1String("f/"))) {
        // mkpath fails below a file: the access-rights warning follows.
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages.at(1),
                 QStringLiteral("Recreate Folder|Failed to create folder structure '%1'; please, "
                                "check your access rights.")
                     .arg(path));
    }
    // Looks at the disk rather than at the menu, so it holds for the rows that create the folder
    // and for those that must not.
    QCOMPARE(QFileInfo(path).isDir(), created);
    // The folder is made on disk and the flow is not edited, so there is nothing to undo.
    QCOMPARE(view->undoStack()->count(), 0);
}

void tst_CanvasMenus::missingScriptPackage()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Script"));
    // The field names a file that is not there; the entry is still enabled and reports the problem
    // only when chosen.
    addElement(*flow, "1", "ScriptElement", "S", 10, 10,
               {"ScriptPackage=" + m_dir->filePath("gone.sscript")});
    auto view = viewOf(*flow);
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Edit script package"));
    QVERIFY(m_chosen);
    // Compares the whole list, so a second message would fail the test as well.
    QCOMPARE(m_messages,
             QStringList{"Script package not found|Script package cannot be opened for editing "
                         "because the associated file doesn't exist anymore."});
}

void tst_CanvasMenus::backgroundImage()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Images"));
    auto view = viewOf(*flow);
    const QString image = m_dir->filePath(QStringLiteral("back.png"));
    // A real image is written, because the scene is expected to have a background image at the
    // end.
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(image));
    const QString key = QStringLiteral("Editors/GenericFilePath_ImagePath_Description_LastPath");
    // With no remembered folder the chooser gets an empty start path, which shows up below as the
    // two bars in a row.
    ConfigurationManager::removeKey(key);
    QStringList asked;
    QString answer;
    CanvasServices::instance().chooseFile = [&](const QString &caption, const QString &start,
                                                const QString &filter) {
        asked.append(caption + '|' + start + '|' + filter);
        return answer;
    };
    menuAt(view->scene(), QPointF(300, 300), QString(),
           QStringLiteral("Choose background image..."));
    QVERIFY(m_chosen);
    QCOMPARE(asked, QStringList{"Choose image file||Image files (*.png *.jpg)"});
    QCOMPARE(view->undoStack()->count(), 0);
    // A cancelled dialog must not create the setting, not even with an empty value.
    QVERIFY(!ConfigurationManager::getValue(key).isValid());
    answer = image;
    menuAt(view->scene(), QPointF(300, 300), QString(),
           QStringLiteral("Choose background image..."));
    QVERIFY(m_chosen);
    // Opens the flow file again from disk, so the check covers what was saved and not just what
    // the view holds in memory.
    std::unique_ptr<DVCore::Flow> stored(DVCore::Flow::open(view->filePath()));
    QCOMPARE(stored->getHeader().getField("ImagePath").getValue(), image);
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(ConfigurationManager::getValue(key).toString(), image);
    QVERIFY(view->scene()->isBackgroundImageExist());
    ConfigurationManager::removeKey(key);
}

void tst_CanvasMenus::serverRequests()
{
    const QString inbox = m_dir->filePath(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    // The flow id is 8 and the element id 1, so the recorded "scan 8/1" would show if the two were
    // passed in the wrong order.
    auto flow = newFlow(QStringLiteral("8"), QStringLiteral("Requests"));
    addElement(*flow, "1", "Folder", "In", 10, 10, {"Path=" + inbox});
    // "Scan now" is enabled only while the flow runs, see the rows of folderMenu_data.
    auto view = viewOf(*flow, QStringLiteral("Running"));
    QStringList calls;
    CanvasServices &services = CanvasServices::instance();
    services.scanNow = [&](const QString &f, const QString &e) { calls.append("scan " + f + '/' + e); };
    // Records the number of files and the target folder, so the expected text is "copy 2 to" and
    // the inbox.
    services.copyFiles = [&](const QList<QUrl> &urls, const QString &folder) {
        calls.append(QStringLiteral("copy %1 to %2").arg(urls.size()).arg(folder));
    };
    services.exploreFolder = [&](const QString &p) { calls.append("explore " + p); };
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(m_dir->filePath("a.pdf")),
                   QUrl::fromLocalFile(m_dir->filePath("b.pdf"))});
    QApplication::clipboard()->setMimeData(data);
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Scan now"));
    QVERIFY(m_chosen);
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Paste files"));
    QVERIFY(m_chosen);
    menuAt(view->scene(), iconCentre(10, 10), QString(), QStringLiteral("Open in File Manager"));
    QVERIFY(m_chosen);
    // Three choices give four calls: pasting files copies them and then asks for a scan of the
    // same folder. The order matters, since a scan before the copy would miss the new files.
    QCOMPARE(calls, (QStringList{"scan 8/1", "copy 2 to " + inbox, "scan 8/1",
                                 "explore " + inbox}));
    // The folder of that menu is not revealed from a later one.
    calls.clear();
    // With the folder gone, the next menu must disable the entry and clear the path that the menu
    // before it had noted.
    QVERIFY(QDir(inbox).removeRecursively());
    QVERIFY(menuAt(view->scene(), iconCentre(10, 10)).contains("Open in File Manager [off]"));
    QVERIFY(view->scene()->m_ExplorePath.isEmpty());
}

void tst_CanvasMenus::includeMask()
{
    auto flow = linkedFlow("Filter", {"IncludeMask=*.pdf", "Hold=No"}, {"IncludeMask"});
    auto view = viewOf(*flow);
    FlowConnectionItem *link = view->connectionItems().value("3");
    auto *mask = qobject_cast<GuiLib::GenericProperty *>(
        GuiLib::IProperty::findProperty(link->properties(), "IncludeMask"));
    QVERIFY(mask);
    QStringList entries = menuAt(view->scene(), middleOf(link));
    const int at = entries.indexOf("Include these files");
    // Also rules out -1, the result for an entry that is missing.
    QVERIFY(at > 0);
    QVERIFY(entries.value(at + 1).startsWith(QLatin1String("> ")));
    // Takes the first entry of the submenu from the menu itself and cuts off the two characters of
    // "> ", which leaves the text that findEntry looks for.
    const QString editorEntry = entries.value(at + 1).mid(2);
    m_host->editorCalls.clear();
    // First pass: the editor opens with the current mask "*.pdf" and is cancelled, so no undo step
    // may appear.
    m_host->editorCancels = true;
    menuAt(view->scene(), middleOf(link), QString(), editorEntry);
    QVERIFY(m_chosen);
    QCOMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(m_host->editorCalls.first().value, QStringLiteral("*.pdf"));
    QVERIFY(m_host->editorCalls.first().title.startsWith(editorEntry + QStringLiteral(": ")));
    QCOMPARE(view->undoStack()->count(), 0);
    // Second pass: the editor is accepted with a new mask, which is stored as one undo step.
    m_host->editorCancels = false;
    m_host->editorResult = QStringLiteral("*.tif");
    menuAt(view->scene(), middleOf(link), QString(), editorEntry);
    QVERIFY(m_chosen);
    QCOMPARE(storedField(*view, "3", "IncludeMask"), QStringLiteral("*.tif"));
    QCOMPARE(view->undoStack()->count(), 1);
}

void tst_CanvasMenus::startConnection()
{
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Start"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    addElement(*flow, "2", "Folder", "B", 200, 10, {"Path=#automanaged#"});
    auto view = viewOf(*flow);
    FlowScene *scene = view->scene();
    menuAt(scene, iconCentre(10, 10), QString(), QStringLiteral("Start connection"));
    QVERIFY(m_chosen);
    QVERIFY(scene->m_bConnecting);
    // The connection starts at the element that was clicked, with no further click on it.
    QCOMPARE(scene->m_pConnectionStart, view->elementItems().value("1"));
    // Equal cache keys mean that both cursors share the same picture, so the second folder shows
    // itself as an allowed target.
    QCOMPARE(view->elementItems().value("2")->cursor().pixmap().cacheKey(),
             scene->m_AllowedCursor.pixmap().cacheKey());
    // Leaves the connecting state before the view is destroyed at the end of the test.
    scene->terminateConnection();
}

void tst_CanvasMenus::exploreThreadEndsItself()
{
    // An empty path reveals nothing; the thread still runs and goes.
    QPointer<Omvika::ExploreThread> thread = new Omvika::ExploreThread(QString());
    // Counted on this thread: the signal comes from the explore thread.
    int finished = 0;
    // The queued connection runs the function in the event loop of the test's thread, so the plain
    // counter is not touched by two threads at once.
    connect(thread.data(), &QThread::finished, this, [&finished] { ++finished; },
            Qt::QueuedConnection);
    thread->start();
    // Waiting here runs the event loop, which both the deletion and the queued signal need. The
    // limit is ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    // The queued call may arrive after the deletion, so it gets a wait of its own. Comparing with
    // 1 also catches a signal that comes twice.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
}

// Creates the application object that menus and the clipboard need, then runs the tests of the
// class.
QTEST_MAIN(tst_CanvasMenus)
#include "tst_canvasmenus.moc"
