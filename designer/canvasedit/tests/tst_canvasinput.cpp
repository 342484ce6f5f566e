// The editing input of the canvas: which elements may be connected and how,
// drawing a connection with the mouse, the traffic popup of a new
// traffic-light connection, keys, and dropped elements, folders and files.
#include "editfixtures.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "core/flow/connectionrule.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/scriptpackagedeclaration.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QGraphicsLineItem>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

using namespace CanvasFixtures;
using namespace EditFixtures;
using Omvika::CanvasServices;
using Omvika::FlowAbstractItem;
using Omvika::FlowConnectionItem;
using Omvika::FlowElementItem;
using Omvika::FlowScene;
using Omvika::FlowView;

namespace {

// The scene recognises a dragged palette element by this exact format name; under another name
// elementDrag() would build data it ignores.
const char *const kElementIdFormat = "wendro.designer/flowelementid";

// Hands one mouse event straight to the scene, so its handlers have finished on return and no
// window is needed. The last position equals the present one, which makes the distance moved zero;
// dragMoveIsOneStep() builds its own event for that reason.
void mouse(FlowScene *scene, QEvent::Type type, const QPointF &pos, Qt::MouseButton button,
           Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(pos);
    event.setLastScenePos(pos);
    // The fixed offset keeps screen and scene positions apart, so a mix-up shows. A release at
    // (240,30) gets the screen position (540,230), which trafficPopup() expects for its menu.
    event.setScreenPos(QPoint(int(pos.x()) + 300, int(pos.y()) + 200));
    event.setButton(button);
    event.setButtons(held);
    // Moves are sent with NoButton, which has no press position to record.
    if (button != Qt::NoButton)
        event.setButtonDownScenePos(button, pos);
    event.setModifiers(modifiers);
    QApplication::sendEvent(scene, &event);
}

void click(FlowScene *scene, const QPointF &pos)
{
    mouse(scene, QEvent::GraphicsSceneMousePress, pos, Qt::LeftButton, Qt::LeftButton);
    // Qt reports the buttons still down after the event, so a release of the single button carries
    // NoButton here.
    mouse(scene, QEvent::GraphicsSceneMouseRelease, pos, Qt::LeftButton, Qt::NoButton);
}

// Sends the double-click event alone, without the press and release that come before it from a
// real mouse, so nothing gets selected or pressed on the way.
void doubleClick(FlowScene *scene, const QPointF &pos)
{
    mouse(scene, QEvent::GraphicsSceneMouseDoubleClick, pos, Qt::LeftButton, Qt::LeftButton);
}

// Returns whether the scene took the key, which the tests use to tell a swallowed key from an
// ignored one.
bool key(FlowScene *scene, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, code, modifiers);
    // A key event starts out accepted, so without this line the result would be true even when no
    // handler touched it.
    event.setAccepted(false);
    QApplication::sendEvent(scene, &event);
    return event.isAccepted();
}

// Sends one drag event; true when the scene accepted it.
bool drag(FlowScene *scene, QEvent::Type type, const QPointF &pos, QMimeData *data,
          Qt::DropAction *action = nullptr)
{
    QGraphicsSceneDragDropEvent event(type);
    event.setScenePos(pos);
    // The event borrows the data and does not delete it. The callers keep it in a unique_ptr and
    // can send the same data through enter, move and drop.
    event.setMimeData(data);
    event.setPossibleActions(Qt::CopyAction | Qt::MoveAction);
    // Proposed and current action both start as Move, so a handler that switches to Copy can be
    // seen through the action parameter.
    event.setProposedAction(Qt::MoveAction);
    event.setDropAction(Qt::MoveAction);
    // Cleared first, so a true result can come only from a handler that accepted the event.
    event.setAccepted(false);
    QApplication::sendEvent(scene, &event);
    if (action)
        *action = event.dropAction();
    return event.isAccepted();
}

// The caller owns the returned data.
QMimeData *elementDrag(const QByteArray &typeId)
{
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(kElementIdFormat), typeId);
    return data;
}

// The paths become file URLs, the form in which a file manager hands over files and folders. They
// need not exist, and the caller owns the result.
QMimeData *urlDrag(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

Qt::CursorShape shapeOf(const QGraphicsItem *item)
{
    return item->cursor().shape();
}

// The element defaults the server and its plug-ins ship, each as the
// designer gets it: an "Object" of class "object" (a plug-in's declaration
// turned into its element description, as the server does). Keyed by the
// file's path below the source tree.
QMap<QString, QString> shippedElementDefaults()
{
    // A QMap sorts by path, so the test rows and the order of values() do not depend on the order
    // in which the directories are read.
    QMap<QString, QString> found;
    const QDir source(QStringLiteral(LOMVARD_SOURCE_DIR));
    for (const QString &top : {QStringLiteral("core/flow/resources/Flow"), QStringLiteral("plugins")}) {
        QDirIterator it(source.filePath(top), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            // Two name patterns count: xml_...Defaults.xml, and anything that begins with
            // Defaults. The comparison respects letter case.
            if (!(name.startsWith(QLatin1String("xml_")) && name.endsWith(QLatin1String("Defaults.xml")))
                && !name.startsWith(QLatin1String("Defaults")))
                continue;
            QFile file(path);
            // An unreadable file is passed over without a word; the callers' demand for at least
            // 30 entries is what catches a larger loss.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QString xml = QString::fromUtf8(file.readAll());
            // A template's placeholders get the element's name.
            xml.replace(QRegularExpression(QStringLiteral("@[A-Z_]+@")), QStringLiteral("Placed"));
            // An ElementFields tag marks a script package declaration, which is no element yet and
            // has to be converted. A text the declaration class rejects is left out.
            if (xml.contains(QLatin1String("<ElementFields"))) {
                DVCore::ScriptPackageDeclaration declaration;
                if (!declaration.setContents(xml))
                    continue;
                xml = declaration.getFlowElementDescription();
            }
            // Connection defaults lie among the same files, but they cannot be placed as elements.
            // The check runs after the conversion, so it sees the final text in both cases.
            if (xml.contains(QLatin1String("Class=\"connection\"")))
                continue;
            found.insert(source.relativeFilePath(path), xml);
        }
    }
    return found;
}

// Made in initTestCase() and deleted in cleanupTestCase(). A plain global would be built before
// main() and so before the application object exists.
QTemporaryDir *g_packages = nullptr;
QString g_package; // a valid script package

} // namespace

// Qt Test calls init() and cleanup() around each data row, so every row starts with an empty
// directory, fresh services and a cleared clipboard. What initTestCase() builds is shared by all
// rows and only read by them.
class tst_CanvasInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void connectionRules_data();
    void connectionRules();
    void noRuleWithoutAStart();
    void realElementsTakeTheirConnections_data();
    void realElementsTakeTheirConnections();
    void everyPairAsTheServerJudgesIt();
    void drawConnection();
    void refusedTargetOnlyEndsDrawing();
    void scriptWithoutPackageSaysWhy();
    void escapeEndsDrawing();
    void trafficPopup_data();
    void trafficPopup();
    void arrowKeysNudge();
    void otherKeys();
    void keysIgnoredWhenNotEditable();
    void dragMoveIsOneStep();
    void controlSweepSelects();
    void pressShowsFolder();
    void dropNewElement();
    void dropConnectionTool();
    void dropFolderOnCanvas();
    void dropFolderOnFolderElement();
    void dropFolderOnConnection();
    void dropFilesOnRunningFolder();
    void dropFilesOnMissingFolder();
    void dragEnterAcceptance();

private:
    std::unique_ptr<FlowView> viewOf(DVCore::Flow &flow, const QString &status = "Ready");
    // Folder 1 at (10,10), folder 2 at (200,10), a tool 3 at (200,200)
    // sending its results through `connectionType` connections, connection
    // 4 from 1 to 2.
    std::unique_ptr<FlowView> basicFlow(const QString &connectionType = "Move");
    // Held by pointer because a QTemporaryDir cannot be emptied and reused; init() replaces the
    // whole object.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_CanvasInput::initTestCase()
{
    g_packages = new QTemporaryDir;
    ScriptPackages::Package package;
    package.programs.insert(QStringLiteral("JavaScript"), QStringLiteral("function jobArrived() {}"));
    // build() returns the path of the finished package, and the check below takes an empty one as
    // failure. The data rows put this path in their ScriptPackage fields, so it must be set before
    // they are created.
    g_package = ScriptPackages::build(g_packages->path(), QStringLiteral("valid.sscript"), package);
    QVERIFY(!g_package.isEmpty());
}

void tst_CanvasInput::cleanupTestCase()
{
    delete g_packages;
    g_packages = nullptr;
}

void tst_CanvasInput::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Each test sets just the handlers it needs, so the others must be empty and not left over
    // from the test before.
    CanvasServices::instance() = CanvasServices();
    // The clipboard is shared by the whole process and would otherwise carry content from one test
    // into the next.
    QApplication::clipboard()->clear();
}

void tst_CanvasInput::cleanup()
{
    // Handlers capture local variables of the test that has just ended, so they must go before
    // anything else can call them.
    CanvasServices::instance() = CanvasServices();
    // trafficPopup() puts its own TrafficLight definition into a static table, and later tests
    // must not see it.
    Omvika::ResourcesManager::clearDynamicTables();
}

std::unique_ptr<FlowView> tst_CanvasInput::viewOf(DVCore::Flow &flow, const QString &status)
{
    return openView(*m_dir, flow, status);
}

// connectionType is set on the tool and so decides what a connection drawn from it becomes.
// Connection 4 between the folders does not depend on it.
std::unique_ptr<FlowView> tst_CanvasInput::basicFlow(const QString &connectionType)
{
    auto flow = newFlow(QStringLiteral("9"), QStringLiteral("Input"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    addElement(*flow, "2", "Folder", "B", 200, 10, {"Path=#automanaged#"});
    // The tool starts without any connection, so a test can draw its first one, and Unlimited
    // leaves room for more.
    addElement(*flow, "3", "Tool", "T", 200, 200,
               {"Category=processor", "ConnectionType=" + connectionType, "OutgoingConnections=Unlimited"});
    addConnection(*flow, "4", "1", "2");
    return viewOf(*flow);
}

// Each row gives the fields of source S and target T, the connections that exist already and the
// expected answer. That answer is the type the new connection would get, and an empty string means
// that none may be drawn.
void tst_CanvasInput::connectionRules_data()
{
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<QStringList>("target");
    // "", "same", "reverse", "loop" (T to Other to S) or "held loop" (its
    // last connection holds jobs)
    QTest::addColumn<QString>("existing");
    // True adds a connection from S to the third folder, Other, so that S is already in use as a
    // start.
    QTest::addColumn<bool>("sourceHasOutgoing");
    QTest::addColumn<QString>("expected");

    const QStringList folder{"Type=Folder"};
    const QStringList app{"Type=Application"};
    // The tool carries a ConnectionType of its own, and the rows that start from it expect exactly
    // that type. A folder has none, and its rows expect Filter or NoOp.
    const QStringList tool{"Type=Tool", "Category=processor", "ConnectionType=TrafficLight"};
    const QStringList consumer{"Type=Sink", "Category=consumer", "ConnectionType=Move"};
    const QStringList producer{"Type=Source", "Category=producer", "ConnectionType=Move"};
    QTest::newRow("folder to folder") << folder << folder << "" << false << "Filter";
    QTest::newRow("folder to application") << folder << app << "" << false << "NoOp";
    // The same pair as the row above, but refused, because the folder already has an outgoing
    // connection.
    QTest::newRow("busy folder to application") << folder << app << "" << true << "";
    QTest::newRow("application to folder") << app << folder << "" << false << "NoOp";
    QTest::newRow("tool to folder") << tool << folder << "" << false << "TrafficLight";
    // A consumer takes jobs in and sends none on, so it cannot be a source; the producer in the
    // next row is the mirror case and cannot be a target.
    QTest::newRow("consumer to folder") << consumer << folder << "" << false << "";
    QTest::newRow("folder to producer") << folder << producer << "" << false << "";
    QTest::newRow("folder to tool") << folder << tool << "" << false << "Filter";
    QTest::newRow("tool to tool") << tool << tool << "" << false << "";
    const QStringList checkpoint{"Type=Checkpoint", "ConnectionType=Move"};
    QTest::newRow("submit point to checkpoint")
        << QStringList{"Type=SubmitPoint", "ConnectionType=Filter"} << checkpoint << "" << false << "Filter";
    QTest::newRow("tool to checkpoint") << tool << checkpoint << "" << false << "TrafficLight";
    QTest::newRow("consumer to checkpoint") << consumer << checkpoint << "" << false << "";
    QTest::newRow("application to checkpoint") << app << checkpoint << "" << false << "";
    QTest::newRow("duplicate") << folder << folder << "same" << false << "";
    // Folder 2 already leads to folder 1, so a connection from 1 to 2 would close a circle of two.
    QTest::newRow("reverse") << folder << folder << "reverse" << false << "";
    // With 2 to 3 and 3 to 1 in place, a connection from 1 to 2 would close the ring 1, 2, 3, 1.
    QTest::newRow("loop of three") << folder << folder << "loop" << false << "";
    // The same ring, but the connection from 3 to 1 holds its jobs, so nothing can run round it
    // and the new connection is allowed.
    QTest::newRow("loop of three with a hold") << folder << folder << "held loop" << false << "Filter";
    // The ring is the same as for the folders, yet a tool at its start makes it acceptable, and
    // the tool's own type is used.
    QTest::newRow("tool in a loop") << tool << folder << "loop" << false << "TrafficLight";
    QTest::newRow("folder to submit point") << folder << QStringList{"Type=SubmitPoint"} << "" << false << "";
    QTest::newRow("folder to submit hierarchy")
        << folder << QStringList{"Type=SubmitHierarchy"} << "" << false << "";
    QTest::newRow("folder to problem jobs")
        << folder << QStringList{"Type=ProblemFilesFolder"} << "" << false << "";
    QTest::newRow("tool to submit point") << tool << QStringList{"Type=SubmitPoint"} << "" << false << "";
    // Types are compared without regard to letter case, so this row has to give the same answer as
    // folder to folder.
    QTest::newRow("type letter case") << QStringList{"Type=FOLDER"} << QStringList{"Type=folder"}
                                      << "" << false << "Filter";
    // Categories are compared exactly. "Producer" is not "producer", so the target does not count
    // as a producer and the folder may connect to it.
    QTest::newRow("category is exact") << folder << QStringList{"Type=Source", "Category=Producer"}
                                       << "" << false << "Filter";
    QTest::newRow("script without package")
        << folder << QStringList{"Type=ScriptElement", "IncomingConnections=Yes", "ScriptPackage="}
        << "" << false << "";
    // The only script row that is allowed: it needs both IncomingConnections=Yes and a package
    // that can be read. The rows around it take away one condition each.
    QTest::newRow("script with a valid package")
        << folder
        << QStringList{"Type=ScriptElement", "IncomingConnections=Yes", "ScriptPackage=" + g_package}
        << "" << false << "Filter";
    QTest::newRow("script refusing incoming connections")
        << folder
        << QStringList{"Type=ScriptElement", "IncomingConnections=No", "ScriptPackage=" + g_package}
        << "" << false << "";
    // A path is set here, but no file lies behind it, so a filled field alone is not enough.
    QTest::newRow("script with a missing package")
        << folder
        << QStringList{"Type=ScriptElement", "IncomingConnections=Yes",
                       "ScriptPackage=/nonexistent/a.sscript"}
        << "" << false << "";
}

// Builds S as object 1 and T as object 2 from the row, adds the existing connections, and asks the
// scene for its verdict without sending any mouse event.
void tst_CanvasInput::connectionRules()
{
    QFETCH(QStringList, source);
    QFETCH(QStringList, target);
    QFETCH(QString, existing);
    QFETCH(bool, sourceHasOutgoing);
    QFETCH(QString, expected);
    auto flow = newFlow(QStringLiteral("3"), QStringLiteral("Rules"));
    // Name and position are added here because the rows state only what matters to the rule.
    addObject(*flow, "1", "object", source + QStringList{"Name=S", "Xpos=0", "Ypos=0"});
    addObject(*flow, "2", "object", target + QStringList{"Name=T", "Xpos=200", "Ypos=0"});
    addElement(*flow, "3", "Folder", "Other", 0, 200);
    if (existing == QLatin1String("same"))
        addConnection(*flow, "4", "1", "2");
    else if (existing == QLatin1String("reverse"))
        addConnection(*flow, "4", "2", "1");
    // The ending matches both "loop" and "held loop"; the two differ only in the Hold field of
    // connection 7.
    if (existing.endsWith(QLatin1String("loop"))) {
        addConnection(*flow, "6", "2", "3");
        addConnection(*flow, "7", "3", "1",
                      {existing == QLatin1String("held loop") ? "Hold=Yes" : "Hold=No"});
    }
    if (sourceHasOutgoing)
        addConnection(*flow, "5", "1", "3");
    // Opened after all connections are in the flow, because the view builds its items from what it
    // finds at that moment.
    auto view = viewOf(*flow);
    FlowElementItem *s = view->elementItems().value("1");
    FlowElementItem *t = view->elementItems().value("2");
    QVERIFY(s && t);
    FlowScene *scene = view->scene();
    // Stands in for the double click that starts drawing. Without a start the scene answers with
    // an empty string for any pair, and the refusal rows would pass for the wrong reason.
    scene->m_pConnectionStart = s;
    QCOMPARE(scene->checkConnectionAvailability(s, t), expected);
    // An element cannot be connected to itself, whatever its type.
    QCOMPARE(scene->checkConnectionAvailability(s, s), QString());
}

void tst_CanvasInput::scriptWithoutPackageSaysWhy()
{
    // A Script element without a script package takes no connection: the
    // user is told why, as a start (double click, the connection tool
    // dropped on it) and as a target; one with a valid package says nothing.
    auto flow = newFlow(QStringLiteral("3"), QStringLiteral("Scripts"));
    addElement(*flow, "1", "Folder", "A", 10, 10, {"Path=#automanaged#"});
    addObject(*flow, "2", "object",
              {"Type=ScriptElement", "Name=Stamp", "IncomingConnections=Yes", "ScriptPackage=",
               "Xpos=200", "Ypos=10"});
    addObject(*flow, "3", "object",
              {"Type=ScriptElement", "Name=Ready", "IncomingConnections=Yes",
               "ScriptPackage=" + g_package, "Xpos=200", "Ypos=200"});
    auto view = viewOf(*flow);
    FlowScene *scene = view->scene();
    QStringList told;
    // The handler answers in place of a real message box, which would wait for a click and stop
    // the test.
    CanvasServices::instance().messageBox = [&told](QMessageBox::Icon, const QString &title,
                                                    const QString &text, QMessageBox::StandardButtons,
                                                    QMessageBox::StandardButton) {
        // Title and text are joined, so one comparison checks both; that is why the expected text
        // begins with the title.
        told.append(title + QStringLiteral(": ") + text);
        return QMessageBox::Ok;
    };
    const QString why = QStringLiteral("Connection not possible: \"Stamp\" takes connections once its "
                                       "script package is chosen. Choose one in its \"Script package\" "
                                       "property first.");
    const int before = view->connectionItems().size();

    doubleClick(scene, iconCentre(200, 10));
    QVERIFY(!scene->m_bConnecting);
    QCOMPARE(told, QStringList{why});

    told.clear();
    // The id is written in lower case here and as "Connection" in dropConnectionTool(), so both
    // spellings have to work.
    std::unique_ptr<QMimeData> tool(elementDrag("connection"));
    // The drop counts as accepted although no connection starts: the scene has dealt with it by
    // explaining why.
    QVERIFY(drag(scene, QEvent::GraphicsSceneDrop, iconCentre(200, 10), tool.get()));
    QVERIFY(!scene->m_bConnecting);
    QCOMPARE(told, QStringList{why});

    told.clear();
    doubleClick(scene, iconCentre(10, 10));
    QVERIFY(scene->m_bConnecting);
    QVERIFY(told.isEmpty());
    // The press alone decides about the target, so the refusal and its message are checked before
    // any release is sent.
    mouse(scene, QEvent::GraphicsSceneMousePress, iconCentre(200, 10), Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!scene->m_bConnecting);
    QCOMPARE(view->connectionItems().size(), before);
    QCOMPARE(told, QStringList{why});

    // With a valid package: connected, and not a word.
    told.clear();
    // Ends the press on the refused element, so that the next double click starts from a released
    // button.
    mouse(scene, QEvent::GraphicsSceneMouseRelease, iconCentre(200, 10), Qt::LeftButton, Qt::NoButton);
    doubleClick(scene, iconCentre(10, 10));
    QVERIFY(scene->m_bConnecting);
    mouse(scene, QEvent::GraphicsSceneMousePress, iconCentre(200, 200), Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(view->connectionItems().size(), before + 1);
    QVERIFY(told.isEmpty());
    // Asked directly, the check returns an empty string for a script element whose package is
    // valid, and in the next line for a folder, which needs no package.
    QCOMPARE(FlowScene::scriptConnectionRefusal(view->elementItems().value("3"), true), QString());
    QCOMPARE(FlowScene::scriptConnectionRefusal(view->elementItems().value("1"), false), QString());
}

void tst_CanvasInput::noRuleWithoutAStart()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    QVERIFY(!scene->m_pConnectionStart);
    // Tool to folder is a pair the scene accepts in drawConnection(), so the empty answer here
    // comes from the missing start alone.
    QCOMPARE(scene->checkConnectionAvailability(view->elementItems().value("3"),
                                                view->elementItems().value("1")),
             QString());
}

// Every element the server and its plug-ins ship, placed with its own
// defaults, takes the outgoing connections its kind calls for: the tools,
// receivers, submit points and checkpoints any number (the configurators
// of other makers' applications one), the recycle bin and the archive
// hierarchy none, and a script element none until its package is chosen.
// Allowed, a double click starts the connection and a folder accepts it.
void tst_CanvasInput::realElementsTakeTheirConnections_data()
{
    QTest::addColumn<QString>("defaults");
    QTest::addColumn<int>("existing"); // outgoing connections already drawn
    QTest::addColumn<bool>("allowed");
    // These kinds get a single row that expects refusal even with no connection drawn yet.
    const QSet<QString> none{"RecycleBin", "ArchiveHierarchy", "ScriptElement"};
    // The built-in tools place each product through one connection.
    const QSet<QString> one{"Acrobat",  "Automator", "Illustrator",     "Photoshop",
                            "RADozi",   "Placed",    "pdfAutoOptimizer", "Compress",
                            "Uncompress", "FileType", "XSLTTransform"};
    const QMap<QString, QString> shipped = shippedElementDefaults();
    // With few or no files found the loop would add hardly any rows and the test would pass
    // without having checked much.
    QVERIFY(shipped.size() >= 30);
    for (auto it = shipped.cbegin(); it != shipped.cend(); ++it) {
        // Static, so the pattern is compiled once and not for each element.
        static const QRegularExpression typeField(QStringLiteral("<Type[^>]*>([^<]*)</Type>"));
        QString type = typeField.match(it.value()).captured(1);
        // Cuts off a prefix that ends in "~", so "a~b" becomes "b". Without a "~" indexOf()
        // returns -1, and mid(0) keeps the whole text.
        type = type.mid(type.indexOf(QLatin1Char('~')) + 1);
        // The path is part of the row name because several files may describe the same type.
        const QByteArray tag = (it.key() + QLatin1Char(' ') + type).toUtf8();
        if (none.contains(type)) {
            QTest::newRow(tag + " none") << it.value() << 0 << false;
        } else if (one.contains(type)) {
            // A limit of one needs two rows: the first connection is allowed, and with one in
            // place the next is refused.
            QTest::newRow(tag + " first") << it.value() << 0 << true;
            QTest::newRow(tag + " second") << it.value() << 1 << false;
        } else {
            QTest::newRow(tag + " first") << it.value() << 0 << true;
            // Two existing connections rule out both a limit of one and a limit of two; the first
            // row shows that the kind can start at all.
            QTest::newRow(tag + " third") << it.value() << 2 << true;
        }
    }
}

void tst_CanvasInput::realElementsTakeTheirConnections()
{
    QFETCH(QString, defaults);
    QFETCH(int, existing);
    QFETCH(bool, allowed);
    auto flow = newFlow(QStringLiteral("3"), QStringLiteral("Shipped"));
    DVCore::FlowObject placed = flow->createFromXml(defaults);
    QVERIFY(!placed.isNull());
    // The element gets a fixed id because the connections and look-ups below address it as 1.
    placed.setProperty(QStringLiteral("Id"), QStringLiteral("1"));
    placed.getField(QStringLiteral("Xpos"), true).setValue(QStringLiteral("200"));
    placed.getField(QStringLiteral("Ypos"), true).setValue(QStringLiteral("200"));
    // Four folders in a row at x = 10, 160, 310 and 460, with ids 10 to 13. At most two of them
    // are used by existing connections, so folder 13 stays free.
    for (int n = 0; n < 4; ++n)
        addElement(*flow, QString::number(10 + n), "Folder", QStringLiteral("F%1").arg(n), 10 + 150 * n, 10,
                   {"Path=#automanaged#"});
    // May be empty. The connections set up below then take Move, and the type of the drawn one is
    // not checked.
    const QString type = placed.getFieldAsString(QStringLiteral("ConnectionType"));
    for (int n = 0; n < existing; ++n)
        addConnection(*flow, QString::number(20 + n), "1", QString::number(10 + n),
                      {QStringLiteral("Type=") + (type.isEmpty() ? QStringLiteral("Move") : type)});
    auto view = viewOf(*flow);
    FlowElementItem *element = view->elementItems().value("1");
    QVERIFY(element);
    // Makes sure that the prepared connections arrived in the view; otherwise the next check would
    // judge an element with too few.
    QCOMPARE(element->m_outgoingConnections.size(), existing);
    QCOMPARE(element->supportsOutgoingConnection(), allowed);

    FlowScene *scene = view->scene();
    // A traffic light's outcomes popup takes its first choice.
    CanvasServices::instance().openMenu = [](QMenu *menu, const QPoint &) {
        if (!menu->actions().isEmpty())
            menu->actions().first()->trigger();
    };
    // A script element without its package says why it takes none.
    QStringList told;
    CanvasServices::instance().messageBox = [&told](QMessageBox::Icon, const QString &title, const QString &,
                                                    QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        told.append(title);
        return QMessageBox::Ok;
    };
    doubleClick(scene, iconCentre(200, 200));
    QCOMPARE(scene->m_bConnecting, allowed);
    if (!allowed) {
        // Both sides must agree: a script element gives a reason, while the recycle bin and the
        // archive hierarchy refuse without a message.
        QCOMPARE(!told.isEmpty(), placed.getFieldAsString(QStringLiteral("Type")) == QLatin1String("ScriptElement"));
        return;
    }
    FlowElementItem *free = view->elementItems().value("13");
    // Asked before the click, so a failure tells a refusing rule from a click that missed.
    const QString made = scene->checkConnectionAvailability(element, free);
    QVERIFY2(!made.isEmpty(), "no folder takes the connection");
    if (!type.isEmpty())
        QCOMPARE(made, type);
    // x = 460 is 10 + 150 * 3, the place of folder 13.
    mouse(scene, QEvent::GraphicsSceneMousePress, iconCentre(460, 10), Qt::LeftButton, Qt::LeftButton);
    mouse(scene, QEvent::GraphicsSceneMouseRelease, iconCentre(460, 10), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(element->m_outgoingConnections.size(), existing + 1);
}

// Every pair of the shipped element kinds: what the designer lets an
// operator draw is what the server's activation check (the connection
// rule's problems of the stored flow) accepts, of the same type, and what
// it refuses the designer does not draw. So is a second outgoing
// connection to a folder.
void tst_CanvasInput::everyPairAsTheServerJudgesIt()
{
    const QList<QString> shipped = shippedElementDefaults().values();
    QVERIFY(shipped.size() >= 30);
    // Puts one shipped element into a flow under a given id, name and position, since the defaults
    // alone would not keep the many copies apart.
    const auto place = [](DVCore::Flow &flow, const QString &xml, const QString &id, const QString &name,
                          int x, int y) {
        DVCore::FlowObject placed = flow.createFromXml(xml);
        placed.setProperty(QStringLiteral("Id"), id);
        placed.getField(QStringLiteral("Name"), true).setValue(name);
        placed.getField(QStringLiteral("Xpos"), true).setValue(QString::number(x));
        placed.getField(QStringLiteral("Ypos"), true).setValue(QString::number(y));
        return placed;
    };
    // The flow as the server gets it: `flow` with connections from `from`
    // to each of `to`, each of the type the designer would give it (the
    // source's own when it would give none).
    const auto serverRefuses = [](const DVCore::Flow &flow, const QString &from, const QStringList &to,
                                  const QString &type) {
        // Works on a copy made through XML, so the trial connections do not pile up in the
        // caller's flow from pair to pair.
        std::unique_ptr<DVCore::Flow> stored(DVCore::Flow::openFromString(flow.toXmlString()));
        // The ids start at 900, above the targets from 100 on and the 899 used further down, so
        // none of them collide.
        for (int n = 0; n < to.size(); ++n)
            addObject(*stored, QString::number(900 + n), QStringLiteral("connection"),
                      {QStringLiteral("Type=") + type, QStringLiteral("Sourceobject=") + from,
                       QStringLiteral("Destobject=") + to.at(n)});
        QStringList refused;
        for (const DVCore::ConnectionRule::Problem &problem : DVCore::ConnectionRule::problems(*stored))
            refused.append(problem.objectId);
        return refused;
    };
    int allowed = 0;
    int refused = 0;
    // One flow per source kind holds every kind as a target, the source's own included. That way a
    // view is opened once per source and not once per pair.
    for (int s = 0; s < shipped.size(); ++s) {
        auto flow = newFlow(QStringLiteral("3"), QStringLiteral("Pairs"));
        DVCore::FlowObject source = place(*flow, shipped.at(s), QStringLiteral("1"), QStringLiteral("S"), 0, 0);
        // Lays the targets out eight to a row, 150 apart. Target 10, for example, lands at x = 150
        // * 2 = 300 and y = 200 + 150 * 1 = 350.
        for (int t = 0; t < shipped.size(); ++t)
            place(*flow, shipped.at(t), QString::number(100 + t), QStringLiteral("T%1").arg(t), 150 * (t % 8),
                  200 + 150 * (t / 8));
        // The two folders stand at x = 1400, to the right of the last grid column at 1050.
        addElement(*flow, "80", "Folder", "F1", 1400, 0, {"Path=#automanaged#"});
        addElement(*flow, "81", "Folder", "F2", 1400, 200, {"Path=#automanaged#"});
        const QString own = source.getFieldAsString(QStringLiteral("ConnectionType"));
        auto view = viewOf(*flow);
        FlowScene *scene = view->scene();
        FlowElementItem *start = view->elementItems().value("1");
        QVERIFY(start);
        // Set by hand in place of a double click, which some kinds would refuse; the rule has to
        // be asked for those as well.
        scene->m_pConnectionStart = start;
        const QString sourceType = source.getFieldAsString(QStringLiteral("Type"));
        for (int t = 0; t < shipped.size(); ++t) {
            const QString target = QString::number(100 + t);
            const QString drawn = scene->checkConnectionAvailability(start, view->elementItems().value(target));
            // A refused pair has no drawn type, but the server's check needs one. The source's own
            // type is tried, or Move if it has none.
            const QString type = drawn.isEmpty() ? (own.isEmpty() ? QStringLiteral("Move") : own) : drawn;
            const bool serverAccepts = serverRefuses(*flow, "1", {target}, type).isEmpty();
            const QString pair = sourceType + QStringLiteral(" -> ")
                + view->elementItems().value(target)->itemType();
            // The test fails when both are true or both are false: not drawn though the server
            // accepts, or drawn though it refuses. The message names the pair and which of the two
            // happened.
            QVERIFY2(drawn.isEmpty() != serverAccepts,
                     qPrintable(pair + (drawn.isEmpty() ? QStringLiteral(": not drawn, activated")
                                                        : QStringLiteral(": drawn, refused"))));
            ++(drawn.isEmpty() ? refused : allowed);
        }
        // A second outgoing connection to a folder.
        const QString first = scene->checkConnectionAvailability(start, view->elementItems().value("80"));
        // A source that cannot reach a folder even once has no second connection to judge.
        if (first.isEmpty())
            continue;
        addObject(*flow, "899", QStringLiteral("connection"),
                  {QStringLiteral("Type=") + first, "Sourceobject=1", "Destobject=80"});
        // The first view was opened before connection 899 was added, so a new one is needed to see
        // it.
        auto again = viewOf(*flow);
        FlowElementItem *busy = again->elementItems().value("1");
        again->scene()->m_pConnectionStart = busy;
        // Drawing takes two steps, and each can refuse: the element must allow another outgoing
        // connection before the scene judges the target.
        const bool second = busy->supportsOutgoingConnection()
            && !again->scene()->checkConnectionAvailability(busy, again->elementItems().value("81")).isEmpty();
        // The flow already contains connection 899, so the server judges the new connection to
        // folder 81 as the second one from this source.
        QVERIFY2(serverRefuses(*flow, "1", {"81"}, first).isEmpty() == second,
                 qPrintable(sourceType + (second ? QStringLiteral(": second drawn, refused")
                                                 : QStringLiteral(": second not drawn, activated"))));
    }
    // Both answers occur: the table is no row of refusals only.
    QVERIFY(allowed > 100);
    QVERIFY(refused > 100);
}

// Follows one connection from the double click through the moving line and the press on the target
// to the release, checking after each step what the scene shows and holds.
void tst_CanvasInput::drawConnection()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    FlowElementItem *tool = view->elementItems().value("3");
    FlowElementItem *a = view->elementItems().value("1");
    FlowElementItem *b = view->elementItems().value("2");
    FlowConnectionItem *link = view->connectionItems().value("4");
    QVERIFY(tool->supportsOutgoingConnection());

    doubleClick(scene, iconCentre(200, 200));
    QVERIFY(scene->m_bConnecting);
    QCOMPARE(scene->m_pConnectionStart, tool);
    // The rubber line belongs to the scene only while a connection is being drawn; once drawing
    // ends, its scene() is null again.
    QCOMPARE(scene->m_pRubberLine->scene(), scene);
    QCOMPARE(scene->m_pRubberLine->line().p1(), tool->scenePos());
    // The start refuses, folders accept, connections are neutral; nothing
    // can be selected or hovered meanwhile.
    const QPixmap allowed = scene->m_AllowedCursor.pixmap();
    // Copies of a pixmap share their cache key, so equal keys show that the very same cursor image
    // is set, without comparing pixels.
    QCOMPARE(tool->cursor().pixmap().cacheKey(), scene->m_NotAllowedCursor.pixmap().cacheKey());
    QCOMPARE(a->cursor().pixmap().cacheKey(), allowed.cacheKey());
    QCOMPARE(b->cursor().pixmap().cacheKey(), allowed.cacheKey());
    QCOMPARE(link->cursor().pixmap().cacheKey(), scene->m_NeutralCursor.pixmap().cacheKey());
    // Checked for the connection as well as the elements, because a selection made during drawing
    // would get in the way of the click on the target.
    for (FlowAbstractItem *item : QList<FlowAbstractItem *>{tool, a, b, link}) {
        QVERIFY(!(item->flags() & QGraphicsItem::ItemIsSelectable));
        QVERIFY(!item->acceptHoverEvents());
    }

    // The rubber line follows the pointer.
    mouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(150, 120), Qt::NoButton, Qt::NoButton);
    // The start of the line stays at the tool, and only its end moves with the pointer.
    QCOMPARE(scene->m_pRubberLine->line(), QLineF(tool->scenePos(), QPointF(150, 120)));
    QCOMPARE(scene->m_LastMousePos, QPointF(150, 120));

    // A click on the folder makes the connection with the tool's type and
    // selects it at the release.
    QUndoStack *stack = view->undoStack();
    const int before = view->connectionItems().size();
    // The press creates the connection and ends the drawing; selecting it is left to the release
    // below.
    mouse(scene, QEvent::GraphicsSceneMousePress, iconCentre(10, 10), Qt::LeftButton,
          Qt::LeftButton);
    QVERIFY(!scene->m_bConnecting);
    QVERIFY(!scene->m_pRubberLine->scene());
    QCOMPARE(view->connectionItems().size(), before + 1);
    QCOMPARE(stack->count(), 1);
    // The id of the new connection is not known beforehand, so it is found as the one that is not
    // connection 4.
    FlowConnectionItem *made = nullptr;
    for (FlowConnectionItem *c : view->connectionItems()) {
        if (c != link)
            made = c;
    }
    QVERIFY(made);
    QCOMPARE(made->itemType(), QStringLiteral("Move"));
    const QString madeId = made->flowObject()->getProperty("Id");
    QCOMPARE(storedField(*view, madeId, "Sourceobject"), QStringLiteral("3"));
    QCOMPARE(storedField(*view, madeId, "Destobject"), QStringLiteral("1"));
    // The scene remembers the new connection between press and release, so that the release knows
    // what to select, and then clears it.
    QCOMPARE(scene->m_pNewConnection, made);
    mouse(scene, QEvent::GraphicsSceneMouseRelease, iconCentre(10, 10), Qt::LeftButton,
          Qt::NoButton);
    QVERIFY(!scene->m_pNewConnection);
    QCOMPARE(view->selectedItems(), QList<FlowAbstractItem *>{made});
    // Everything is selectable again, with the pointing hand.
    for (FlowAbstractItem *item : QList<FlowAbstractItem *>{tool, a, b, link, made}) {
        QVERIFY(item->flags() & QGraphicsItem::ItemIsSelectable);
        QVERIFY(item->acceptHoverEvents());
        QCOMPARE(shapeOf(item), Qt::PointingHandCursor);
    }
}

void tst_CanvasInput::refusedTargetOnlyEndsDrawing()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    // From folder 1 to folder 2 a connection exists already.
    doubleClick(scene, iconCentre(10, 10));
    QVERIFY(scene->m_bConnecting);
    // The refusal shows in the cursor before any click, since all elements are judged when drawing
    // starts.
    QCOMPARE(view->elementItems().value("2")->cursor().pixmap().cacheKey(),
             scene->m_NotAllowedCursor.pixmap().cacheKey());
    click(scene, iconCentre(200, 10));
    QVERIFY(!scene->m_bConnecting);
    // Nothing on the undo stack: a refused target must not leave a step that undoes nothing.
    QCOMPARE(view->undoStack()->count(), 0);
    QCOMPARE(view->connectionItems().size(), 1);
    // A click with a modifier on an allowed target makes nothing either.
    doubleClick(scene, iconCentre(200, 200));
    QVERIFY(scene->m_bConnecting);
    // Without Shift this press would make a connection, as drawConnection() shows for the same two
    // elements, so the modifier alone prevents it.
    mouse(scene, QEvent::GraphicsSceneMousePress, iconCentre(10, 10), Qt::LeftButton,
          Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(!scene->m_bConnecting);
    QCOMPARE(view->undoStack()->count(), 0);
    // A double click in a flow that cannot be edited starts nothing.
    view->setFlowStatus(QStringLiteral("Running"), false);
    // The tool could start a connection a moment ago; only the flow's status has changed.
    doubleClick(scene, iconCentre(200, 200));
    QVERIFY(!scene->m_bConnecting);
}

void tst_CanvasInput::escapeEndsDrawing()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    doubleClick(scene, iconCentre(200, 200));
    QVERIFY(scene->m_bConnecting);
    // The key has to be accepted as well, so that it does not travel on to a handler outside the
    // canvas.
    QVERIFY(key(scene, Qt::Key_Escape));
    QVERIFY(!scene->m_bConnecting);
    QVERIFY(!scene->m_pRubberLine->scene());
    // The cursors changed for drawing must be put back here too, and not only when a connection is
    // made.
    QCOMPARE(shapeOf(view->elementItems().value("1")), Qt::PointingHandCursor);
}

void tst_CanvasInput::trafficPopup_data()
{
    QTest::addColumn<QString>("availableFor"); // of every outcome field
    QTest::addColumn<bool>("popup");
    QTest::newRow("data and log") << "" << true;
    // When the outcomes serve data alone there is nothing to choose, so the connection is made
    // without a menu.
    QTest::newRow("data only") << "Data" << false;
}

void tst_CanvasInput::trafficPopup()
{
    QFETCH(QString, availableFor);
    QFETCH(bool, popup);
    // The outcomes a traffic light sorts by, as a sending element adds them.
    QString defaults = Omvika::ResourcesManager::getElementDefaultsXML("TrafficLight");
    QVERIFY(!defaults.isEmpty());
    // With "Data" this gives the attribute text AvailableFor="Data", and with an empty value
    // nothing, which leaves the outcomes open to both data and log.
    const QString limit =
        availableFor.isEmpty() ? QString() : QStringLiteral(" AvailableFor=\"%1\"").arg(availableFor);
    // The outcome fields go in just before the closing tag. A single arg() call fills all three
    // places marked %1 with the same text.
    defaults.replace(QStringLiteral("</Fields>"),
                     QStringLiteral("<Success%1>Yes</Success><Warning%1>No</Warning>"
                                    "<Error%1>No</Error></Fields>")
                         .arg(limit));
    // The key is in lower case, and the entry must be in the table before basicFlow() and the new
    // connection make use of it.
    Omvika::ResourcesManager::m_DynamicXMLs.insert(QStringLiteral("trafficlight"), defaults);
    auto view = basicFlow(QStringLiteral("TrafficLight"));
    FlowScene *scene = view->scene();
    QStringList shown;
    QPoint shownAt;
    // Plays the user: records where the menu opens and what it offers, then picks the second
    // entry. The checks on the record follow after the release.
    CanvasServices::instance().openMenu = [&](QMenu *menu, const QPoint &at) {
        shownAt = at;
        for (QAction *action : menu->actions())
            shown.append(action->text() + QLatin1Char('=') + action->data().toString());
        // The menu is not shown on screen, so it has to be given its size before a picture of it
        // can be taken.
        menu->adjustSize();
        TestSupport::saveScreenshot(menu, QStringLiteral("traffic-popup"));
        menu->actions().at(1)->trigger(); // "Carry Log"
    };
    doubleClick(scene, iconCentre(200, 200));
    mouse(scene, QEvent::GraphicsSceneMousePress, iconCentre(200, 10), Qt::LeftButton,
          Qt::LeftButton);
    // Fetched between press and release, because the release clears this pointer.
    FlowConnectionItem *made = scene->m_pNewConnection;
    QVERIFY(made);
    QCOMPARE(made->itemType(), QStringLiteral("TrafficLight"));
    const QString id = made->flowObject()->getProperty("Id");
    // Released away from the press position, so the check of the menu's place can tell which of
    // the two events it follows.
    mouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(240, 30), Qt::LeftButton,
          Qt::NoButton);
    QCOMPARE(view->selectedItems(), QList<FlowAbstractItem *>{made});
    if (!popup) {
        QVERIFY(shown.isEmpty());
        return;
    }
    // Each entry pairs the visible text with the data behind it, and it is the data that ends up
    // in the TrafficType field.
    QCOMPARE(shown, (QStringList{"Carry Data=Data", "Carry Log=Log",
                                 "Carry Data with Log=Data with log"}));
    // The release at (240,30) plus the offset of (300,200) that mouse() adds.
    QCOMPARE(shownAt, QPoint(540, 230));
    // The choice is written to the file and is no undo step of its own.
    QCOMPARE(storedField(*view, id, "TrafficType"), QStringLiteral("Log"));
    QCOMPARE(made->flowObject()->getField("TrafficType").getValue(), QStringLiteral("Log"));
    QCOMPARE(GuiLib::IProperty::findProperty(made->properties(), "TrafficType")->value().toString(),
             QStringLiteral("Log"));
    // The one step is the new connection itself.
    QCOMPARE(view->undoStack()->count(), 1);
}

void tst_CanvasInput::arrowKeysNudge()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    FlowElementItem *a = view->elementItems().value("1");
    view->setSelectedItems({a});
    const QPointF start = a->pos();
    QVERIFY(key(scene, Qt::Key_Right));
    QVERIFY(key(scene, Qt::Key_Right));
    QVERIFY(key(scene, Qt::Key_Down));
    QVERIFY(key(scene, Qt::Key_Left));
    QVERIFY(key(scene, Qt::Key_Up));
    QVERIFY(key(scene, Qt::Key_Up));
    // Two steps right and one left give +1; one down and two up give -1, as y grows downwards. The
    // stored 10 and 10 therefore become 11 and 9.
    QCOMPARE(a->pos(), start + QPointF(1, -1));
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("11"));
    QCOMPARE(storedField(*view, "1", "Ypos"), QStringLiteral("9"));
    // Nudges of one selection merge into one step.
    QCOMPARE(view->undoStack()->count(), 1);
    // One undo takes back all six key presses, which is what merging them is for.
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("10"));
    // Nothing selected: no step.
    view->setSelectedItems({});
    // The key is taken even though there is nothing to move.
    QVERIFY(key(scene, Qt::Key_Right));
    QCOMPARE(view->undoStack()->count(), 1);
    // The count alone would prove nothing: a new step would replace the undone one and leave the
    // count at 1, but the index would then be 1.
    QCOMPARE(view->undoStack()->index(), 0);
}

void tst_CanvasInput::otherKeys()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    int deletes = 0;
    QAction remove(QStringLiteral("&Delete"));
    // The action stands in for the menu entry, so the canvas has to delete through it and not
    // remove items by itself.
    connect(&remove, &QAction::triggered, [&] { ++deletes; });
    // Finds the action by its text, ampersand included, and returns null for any other.
    CanvasServices::instance().workspaceAction = [&](const QString &text) {
        return text == QLatin1String("&Delete") ? &remove : nullptr;
    };
    view->setSelectedItems({view->elementItems().value("1")});
    QVERIFY(key(scene, Qt::Key_Backspace));
    QCOMPARE(deletes, 1);
    QVERIFY(key(scene, Qt::Key_Backspace, Qt::ControlModifier));
    QCOMPARE(deletes, 2);
    // Shift is the modifier that stops Backspace from deleting; the key is still taken, so the
    // count stays at 2.
    QVERIFY(key(scene, Qt::Key_Backspace, Qt::ShiftModifier));
    QCOMPARE(deletes, 2);
    // Swallowed: no move, no step, no deletion.
    for (int code : {int(Qt::Key_A), int(Qt::Key_Space), int(Qt::Key_Delete), int(Qt::Key_Return)})
        QVERIFY(key(scene, code));
    // The Delete key is among the swallowed ones, so pressing it on the canvas does not reach the
    // action from here.
    QCOMPARE(deletes, 2);
    QCOMPARE(view->undoStack()->count(), 0);
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("10"));
}

void tst_CanvasInput::keysIgnoredWhenNotEditable()
{
    auto view = basicFlow();
    view->setFlowStatus(QStringLiteral("Running"), false);
    // With an element selected, the key would have something to move if the flow were editable.
    view->setSelectedItems({view->elementItems().value("1")});
    // Not accepted, unlike the swallowed keys of an editable flow, so others may still handle it.
    QVERIFY(!key(view->scene(), Qt::Key_Right));
    QCOMPARE(view->undoStack()->count(), 0);
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("10"));
}

void tst_CanvasInput::dragMoveIsOneStep()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    FlowConnectionItem *link = view->connectionItems().value("4");
    // A copy of the line from before the drag, to show later that it has changed.
    const QLineF before = link->lineA()->line();
    mouse(scene, QEvent::GraphicsSceneMousePress, iconCentre(10, 10), Qt::LeftButton,
          Qt::LeftButton);
    QCOMPARE(view->selectedItems(), QList<FlowAbstractItem *>{view->elementItems().value("1")});
    // Built by hand because mouse() sets the last position equal to the present one and gives no
    // press position for a held button, and a drag needs both.
    QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
    move.setButtons(Qt::LeftButton);
    move.setButtonDownScenePos(Qt::LeftButton, iconCentre(10, 10));
    move.setButtonDownScreenPos(Qt::LeftButton, QPoint(0, 0));
    move.setLastScenePos(iconCentre(10, 10));
    move.setScenePos(iconCentre(10, 10) + QPointF(30, 40));
    move.setScreenPos(QPoint(30, 40));
    QApplication::sendEvent(scene, &move);
    QVERIFY(scene->m_bMoving);
    QVERIFY(scene->m_MovingConnections.contains(link));
    QVERIFY(link->lineA()->line() != before); // re-routed while dragging
    // The item moves with the pointer, but the step is recorded at the release; otherwise each
    // mouse move would add one.
    QCOMPARE(view->undoStack()->count(), 0);
    // The drag went by (30,40), so the element placed at (10,10) now belongs at (40,50).
    mouse(scene, QEvent::GraphicsSceneMouseRelease, iconCentre(40, 50), Qt::LeftButton,
          Qt::NoButton);
    QVERIFY(!scene->m_bMoving);
    QVERIFY(scene->m_MovingConnections.isEmpty());
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("40"));
    QCOMPARE(storedField(*view, "1", "Ypos"), QStringLiteral("50"));
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "1", "Xpos"), QStringLiteral("10"));
    // Undo has to move the item on the canvas too, not just restore the stored numbers.
    QCOMPARE(view->elementItems().value("1")->pos(), iconCentre(10, 10));
}

void tst_CanvasInput::controlSweepSelects()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    FlowElementItem *a = view->elementItems().value("1");
    FlowElementItem *b = view->elementItems().value("2");
    view->setSelectedItems({a});
    // Moving over an element with the left button and Control held adds it to the selection;
    // element 1 stays selected.
    mouse(scene, QEvent::GraphicsSceneMouseMove, iconCentre(200, 10), Qt::NoButton,
          Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(view->selectedItems(), (QList<FlowAbstractItem *>{a, b}));
    // Alt alone does not sweep.
    view->setSelectedItems({a});
    // The same movement with Alt, over the tool this time, so a leftover selection of element 2
    // could not hide a mistake.
    mouse(scene, QEvent::GraphicsSceneMouseMove, iconCentre(200, 200), Qt::NoButton,
          Qt::LeftButton, Qt::AltModifier);
    QVERIFY(!view->selectedItems().contains(view->elementItems().value("3")));
}

void tst_CanvasInput::pressShowsFolder()
{
    const QString inbox = m_dir->filePath(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    auto flow = newFlow(QStringLiteral("4"), QStringLiteral("Press"));
    addElement(*flow, "1", "Folder", "Inbox", 10, 10, {"Path=" + inbox});
    // The application has the same Path as the folder, so any difference in behaviour comes from
    // its type.
    addElement(*flow, "2", "Application", "App", 200, 10, {"Path=" + inbox});
    auto view = viewOf(*flow);
    QStringList shown;
    QList<GuiLib::IProperty *> loaded;
    CanvasServices &services = CanvasServices::instance();
    services.showFolderPath = [&](const QString &path) { shown.append(path); };
    services.loadProperties = [&](GuiLib::IProperty *p) { loaded.append(p); };
    // Reports the last properties loaded as those on show, which lets the scene notice that a
    // second click needs no new load.
    services.shownProperties = [&] { return loaded.isEmpty() ? nullptr : loaded.last(); };
    click(view->scene(), iconCentre(10, 10));
    QCOMPARE(shown, QStringList{inbox});
    QCOMPARE(loaded, QList<GuiLib::IProperty *>{view->elementItems().value("1")->properties()});
    click(view->scene(), iconCentre(10, 10)); // shown already: not loaded again
    QCOMPARE(loaded.size(), 1);
    click(view->scene(), iconCentre(200, 10));
    // The two entries come from the two clicks on the folder: its path is announced each time,
    // although its properties were loaded once.
    QCOMPARE(shown.size(), 2); // not for an application
    QCOMPARE(loaded.size(), 2);
}

void tst_CanvasInput::dropNewElement()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    std::unique_ptr<QMimeData> data(elementDrag("Folder"));
    QVERIFY(drag(scene, QEvent::GraphicsSceneDragEnter, QPointF(400, 300), data.get()));
    QVERIFY(drag(scene, QEvent::GraphicsSceneDragMove, QPointF(400, 300), data.get()));
    // The fractions check the rounding to whole numbers: 400.4 is stored as 400 and 300.6 as 301.
    QVERIFY(drag(scene, QEvent::GraphicsSceneDrop, QPointF(400.4, 300.6), data.get()));
    QCOMPARE(view->elementItems().size(), 4);
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(view->undoStack()->text(0), QStringLiteral("Add Flow Element"));
    // The items are sorted by id, and the new id comes after 1, 2 and 3, so the last key is the
    // dropped element.
    const QString id = view->elementItems().lastKey();
    QCOMPARE(storedField(*view, id, "Type"), QStringLiteral("Folder"));
    QCOMPARE(storedField(*view, id, "Xpos"), QStringLiteral("400"));
    QCOMPARE(storedField(*view, id, "Ypos"), QStringLiteral("301"));
    // Not in a running flow.
    view->setFlowStatus(QStringLiteral("Running"), false);
    QVERIFY(!drag(scene, QEvent::GraphicsSceneDragEnter, QPointF(400, 300), data.get()));
    // The drop is refused as well, and not just the enter, because here it arrives without
    // depending on what the enter answered.
    QVERIFY(!drag(scene, QEvent::GraphicsSceneDrop, QPointF(500, 300), data.get()));
    QCOMPARE(view->elementItems().size(), 4);
}

void tst_CanvasInput::dropConnectionTool()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    std::unique_ptr<QMimeData> data(elementDrag("Connection"));
    // Over nothing: not taken.
    QVERIFY(!drag(scene, QEvent::GraphicsSceneDrop, QPointF(500, 500), data.get()));
    QVERIFY(!scene->m_bConnecting);
    // Dropping the connection tool on an element does the same as a double click on it: the
    // element becomes the start.
    QVERIFY(drag(scene, QEvent::GraphicsSceneDrop, iconCentre(200, 200), data.get()));
    QVERIFY(scene->m_bConnecting);
    QCOMPARE(scene->m_pConnectionStart, view->elementItems().value("3"));
    // Drawing has only begun, so there is nothing to undo yet.
    QCOMPARE(view->undoStack()->count(), 0);
}

void tst_CanvasInput::dropFolderOnCanvas()
{
    const QString dropped = m_dir->filePath(QStringLiteral("hot"));
    QVERIFY(QDir().mkpath(dropped));
    const QString link = m_dir->filePath(QStringLiteral("hot-link"));
    // The link is dropped in place of the folder, to show that the element gets the real folder
    // behind it.
    QVERIFY(QFile::link(dropped, link));
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    std::unique_ptr<QMimeData> data(urlDrag({link}));
    QVERIFY(drag(scene, QEvent::GraphicsSceneDragEnter, QPointF(600, 400), data.get()));
    QVERIFY(drag(scene, QEvent::GraphicsSceneDragMove, QPointF(600, 400), data.get()));
    QVERIFY(drag(scene, QEvent::GraphicsSceneDrop, QPointF(600, 400), data.get()));
    QCOMPARE(view->elementItems().size(), 4);
    const QString id = view->elementItems().lastKey();
    QCOMPARE(storedField(*view, id, "Type"), QStringLiteral("Folder"));
    // The expected path is made canonical too, since the temporary directory may itself lie behind
    // a link.
    QCOMPARE(storedField(*view, id, "Path"), QFileInfo(dropped).canonicalFilePath());
    QCOMPARE(storedField(*view, id, "Xpos"), QStringLiteral("600"));
    QCOMPARE(view->undoStack()->count(), 1);
}

void tst_CanvasInput::dropFolderOnFolderElement()
{
    const QString dropped = m_dir->filePath(QStringLiteral("hot"));
    QVERIFY(QDir().mkpath(dropped));
    auto flow = newFlow(QStringLiteral("4"), QStringLiteral("Drop"));
    DVCore::FlowObject folder = addElement(*flow, "1", "Folder", "Inbox", 10, 10,
                                           {"Path=#automanaged#"});
    DVCore::FlowObjectField path = folder.getField("Path");
    // Set before the view is opened, because the property is built from these attributes. The
    // check further down confirms that the property exists.
    path.setProperty(QStringLiteral("Editor"), QStringLiteral("choosefolder"));
    path.setProperty(QStringLiteral("Type"), QStringLiteral("string"));
    auto view = viewOf(*flow);
    FlowElementItem *element = view->elementItems().value("1");
    QVERIFY(GuiLib::IProperty::findProperty(element->properties(), "Path"));
    // Selected, so that its properties count as those on show and the pane has a reason to
    // refresh.
    view->setSelectedItems({element});
    QStringList shown;
    int refreshed = 0;
    CanvasServices::instance().showFolderPath = [&](const QString &p) { shown.append(p); };
    CanvasServices::instance().refreshPropertiesPane = [&] { ++refreshed; };
    std::unique_ptr<QMimeData> data(urlDrag({dropped}));
    QVERIFY(drag(view->scene(), QEvent::GraphicsSceneDrop, iconCentre(10, 10), data.get()));
    QCOMPARE(storedField(*view, "1", "Path"), dropped);
    // Still one element: the drop changed the folder's path and did not place a second folder on
    // top of it.
    QCOMPARE(view->elementItems().size(), 1);
    QCOMPARE(view->undoStack()->count(), 1);
    QCOMPARE(view->undoStack()->text(0), QStringLiteral("Property Change"));
    QCOMPARE(refreshed, 1);
    QCOMPARE(shown, QStringList{dropped});
    view->undoStack()->undo();
    QCOMPARE(storedField(*view, "1", "Path"), QStringLiteral("#automanaged#"));
}

void tst_CanvasInput::dropFolderOnConnection()
{
    const QString dropped = m_dir->filePath(QStringLiteral("hot"));
    QVERIFY(QDir().mkpath(dropped));
    auto view = basicFlow();
    FlowConnectionItem *link = view->connectionItems().value("4");
    // The middle of the connection's first line, converted to scene coordinates because the line
    // is kept in those of its item.
    const QPointF onLink = link->lineA()->mapToScene(link->lineA()->line().pointAt(0.5));
    std::unique_ptr<QMimeData> data(urlDrag({dropped}));
    // The scene takes the drop and does nothing with it, so neither an element nor an undo step
    // appears.
    QVERIFY(drag(view->scene(), QEvent::GraphicsSceneDrop, onLink, data.get()));
    QCOMPARE(view->elementItems().size(), 3);
    QCOMPARE(view->undoStack()->count(), 0);
}

void tst_CanvasInput::dropFilesOnRunningFolder()
{
    const QString inbox = m_dir->filePath(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    auto flow = newFlow(QStringLiteral("6"), QStringLiteral("Running"));
    addElement(*flow, "1", "Folder", "Inbox", 10, 10, {"Path=" + inbox});
    auto view = viewOf(*flow, QStringLiteral("Running"));
    QList<QUrl> copied;
    QString copiedTo;
    QStringList scans;
    CanvasServices &services = CanvasServices::instance();
    // Only records the request. The two PDF files are not created, so nothing could be copied for
    // real.
    services.copyFiles = [&](const QList<QUrl> &urls, const QString &folder) {
        copied = urls;
        copiedTo = folder;
    };
    services.scanNow = [&](const QString &flowId, const QString &objectId) {
        scans.append(flowId + QLatin1Char('/') + objectId);
    };
    const QStringList files{m_dir->filePath("a.pdf"), m_dir->filePath("b.pdf")};
    std::unique_ptr<QMimeData> data(urlDrag(files));
    QVERIFY(drag(view->scene(), QEvent::GraphicsSceneDragEnter, iconCentre(10, 10), data.get()));
    QVERIFY(drag(view->scene(), QEvent::GraphicsSceneDragMove, iconCentre(10, 10), data.get()));
    // In a running flow files are welcome over the folder, but not over empty canvas.
    QVERIFY(!drag(view->scene(), QEvent::GraphicsSceneDragMove, QPointF(300, 300), data.get()));
    // Starts as Ignore, a value drag() does not send, so the check below sees what the scene
    // really left behind.
    Qt::DropAction action = Qt::IgnoreAction;
    QVERIFY(drag(view->scene(), QEvent::GraphicsSceneDrop, iconCentre(10, 10), data.get(), &action));
    // The event offered Move; the scene must turn it into Copy, or the program the files come from
    // might delete the originals.
    QCOMPARE(action, Qt::CopyAction);
    QCOMPARE(copied, (QList<QUrl>{QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1])}));
    QCOMPARE(copiedTo, inbox);
    // Flow 6, object 1: the folder that received the files is scanned once, however many files
    // were dropped.
    QCOMPARE(scans, QStringList{"6/1"});
    QCOMPARE(view->undoStack()->count(), 0);
}

void tst_CanvasInput::dropFilesOnMissingFolder()
{
    auto flow = newFlow(QStringLiteral("6"), QStringLiteral("Missing"));
    // The directory is not created, so the folder element points at nothing.
    addElement(*flow, "1", "Folder", "Gone", 10, 10, {"Path=" + m_dir->filePath("gone")});
    auto view = viewOf(*flow);
    int copies = 0;
    CanvasServices::instance().copyFiles = [&](const QList<QUrl> &, const QString &) { ++copies; };
    std::unique_ptr<QMimeData> data(urlDrag({m_dir->filePath("a.pdf")}));
    QVERIFY(!drag(view->scene(), QEvent::GraphicsSceneDragMove, iconCentre(10, 10), data.get()));
    // Refused at the drop as well as at the move, so no copy is requested even when a drop arrives
    // regardless.
    QVERIFY(!drag(view->scene(), QEvent::GraphicsSceneDrop, iconCentre(10, 10), data.get()));
    QCOMPARE(copies, 0);
}

void tst_CanvasInput::dragEnterAcceptance()
{
    auto view = basicFlow();
    FlowScene *scene = view->scene();
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("hello"));
    // Plain text is neither an element nor a file, so it is turned away as soon as it enters.
    QVERIFY(!drag(scene, QEvent::GraphicsSceneDragEnter, QPointF(5, 5), text.get()));
    std::unique_ptr<QMimeData> files(urlDrag({m_dir->filePath("a.pdf")}));
    // Files are let in wherever they enter; whether there is a folder to take them is decided at
    // the move and the drop.
    QVERIFY(drag(scene, QEvent::GraphicsSceneDragEnter, QPointF(5, 5), files.get()));
    view->setFlowStatus(QStringLiteral("Running"), false);
    // A running flow still takes files, while dropNewElement() shows that it turns new elements
    // away.
    QVERIFY(drag(scene, QEvent::GraphicsSceneDragEnter, QPointF(5, 5), files.get()));
}

QTEST_MAIN(tst_CanvasInput)
#include "tst_canvasinput.moc"
