// The canvas widget: empty, full-size and tile states, the tile grid for
// the canvas width, the fitted single flow, the tile menu, and pictures of
// the canvas in both states.
#include "canvasfixtures.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowdesignarea.h"
#include <QScopeGuard>
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvas/flowthumbnailitem.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/shell/configurationmanager.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QtTest>

using namespace CanvasFixtures;
using Omvika::ConfigurationManager;
using Omvika::FlowDesignArea;
using Omvika::FlowThumbnailItem;
using Omvika::FlowView;

// Qt Test finds the private slots by name: initTestCase runs once, init and cleanup run around
// every test function and every data row, and a slot ending in _data fills the table for the slot
// it is named after. A new test is therefore just another private slot, while helpers such as
// makeView must stay out of that section or they would be treated as tests.
class tst_FlowDesignArea : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tileLayout_data();
    void tileLayout();
    void tileSizes_data();
    void tileSizes();
    void emptyState();
    void fullSize();
    void gridOfTiles();
    void thumbnailsShowOnlyTheirFlow();
    void fittedSingleFlow();
    void scanEntryFollowsTheTile();
    void tileSelectionByMouseReachesTheShell();
    void shortcutOverrideWhileNaming();
    void tileOutlivesItsView();

private:
    FlowView *makeView(const QString &id, const QString &name, int elements);
    // Owns the views that makeView hands out as raw pointers. Each view sits in its own heap
    // allocation, so pointers from earlier calls stay valid while the vector grows; they end when
    // cleanup clears it.
    std::vector<std::unique_ptr<FlowView>> m_views;
    std::vector<std::unique_ptr<DVCore::Flow>> m_flows;
};

void tst_FlowDesignArea::initTestCase()
{
    // Fixes the settings the layout depends on, so the results do not follow whatever is
    // configured on the machine. gridOfTiles relies on the three tiles in a row, and the empty
    // list means that no flow starts out scaled to fit.
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_CS_TILESINAROW, 3);
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_SCALETOFITFLOWS, QStringList());
}

void tst_FlowDesignArea::init()
{
    m_views.clear();
    m_flows.clear();
}

void tst_FlowDesignArea::cleanup()
{
    // Runs after the test body, so a canvas local to the test is already destroyed when its views
    // go.
    m_views.clear();
}

// Builds a chain of folder elements with ids 1 to elements, 160 apart and alternating between y =
// 40 and y = 160, each joined to the one before it. With eight elements the last stands at x =
// 1160, which is wider than the canvas in fittedSingleFlow and so forces a scale below 1.
FlowView *tst_FlowDesignArea::makeView(const QString &id, const QString &name, int elements)
{
    auto flow = newFlow(id, name);
    for (int i = 0; i < elements; ++i) {
        addElement(*flow, QString::number(i + 1), "Folder", QStringLiteral("Folder %1").arg(i + 1),
                   40 + 160 * i, 40 + (i % 2) * 120);
        // The first element has no predecessor. Connection ids start from 100 to keep clear of the
        // element ids: i = 3 gives connection 103 from element 3 to element 4, named "step 3",
        // with a cornering factor of 90 because i is odd.
        if (i > 0)
            addConnection(*flow, QString::number(100 + i), QString::number(i),
                          QString::number(i + 1),
                          {QStringLiteral("Name=step %1").arg(i),
                           QStringLiteral("CorneringFactor=%1").arg(i % 2 ? 90 : 0)});
    }
    m_views.push_back(std::make_unique<FlowView>(QString(), flow.get()));
    // Ready is the editable state in these tests; those that need a running flow set the status
    // again afterwards.
    m_views.back()->setFlowStatus("Ready", true);
    return m_views.back().get();
}

void tst_FlowDesignArea::tileLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("perRow");
    QTest::addColumn<int>("side");
    // The wide rows follow (width - 24) / perRow - 10 in whole numbers: 676 / 3 is 225, less 10 is
    // 215.
    QTest::newRow("700 wide, 5 flows") << 700 << 5 << 3 << 3 << 215;
    // Three in a row would leave 376 / 3 - 10 = 115, below the smallest side of 150, so the row
    // drops to two tiles: 188 - 10 = 178.
    QTest::newRow("400 wide, 5 flows") << 400 << 5 << 3 << 2 << 178;
    // The number of flows caps the row: two flows share the width although three are wanted,
    // giving 976 / 2 - 10 = 478.
    QTest::newRow("two flows") << 1000 << 2 << 3 << 2 << 478;
    // With no width to divide, the result is still one tile of the smallest side, never zero or
    // negative.
    QTest::newRow("zero width") << 0 << 5 << 3 << 1 << 150;
    // The division drops its remainder: 1976 / 9 gives 219, less 10 is 209.
    QTest::newRow("nine wanted") << 2000 << 12 << 9 << 9 << 209;
}

void tst_FlowDesignArea::tileLayout()
{
    // QFETCH looks a column up by the variable's name and type, so both must match the addColumn
    // calls.
    QFETCH(int, width);
    QFETCH(int, count);
    QFETCH(int, wanted);
    QFETCH(int, perRow);
    QFETCH(int, side);
    const auto layout = FlowDesignArea::tileLayout(width, count, wanted);
    QCOMPARE(layout.first, perRow);
    QCOMPARE(layout.second, side);
}

void tst_FlowDesignArea::tileSizes_data()
{
    QTest::addColumn<int>("tile");
    QTest::addColumn<int>("picture");
    QTest::addColumn<QPointF>("at");
    // The picture starts a tenth of the side in from the tile's corner. Its size is close to four
    // fifths of the side but is pinned exactly: 119 for a tile of 150, not 120.
    QTest::newRow("150") << 150 << 119 << QPointF(15, 15);
    QTest::newRow("160") << 160 << 128 << QPointF(16, 16);
    QTest::newRow("200") << 200 << 160 << QPointF(20, 20);
}

void tst_FlowDesignArea::tileSizes()
{
    QFETCH(int, tile);
    QFETCH(int, picture);
    QFETCH(QPointF, at);
    FlowView *view = makeView("1", "Tile", 2);
    FlowThumbnailItem item(view, QPointF(0, 0), tile);
    // Constructing the item is enough to register it as the view's thumbnail; no canvas is
    // involved.
    QCOMPARE(view->thumbnail(), &item);
    QCOMPARE(item.thumbnailSize(), picture);
    QCOMPARE(item.pictureItem()->pos(), at);
    // Asking for the size the tile already has reports that nothing changed.
    QVERIFY(!item.resizeItem(tile));
    item.performThumbnailGeneration();
    QCOMPARE(item.pictureItem()->pixmap().size(), QSize(picture, picture));
    QVERIFY(!item.generatingItem()->isVisible() || !item.isVisible());
}

void tst_FlowDesignArea::emptyState()
{
    FlowDesignArea area;
    // A new canvas shows its empty scene before any load or unload call.
    QCOMPARE(area.scene(), area.emptyScene());
    QVERIFY(!area.isInteractive());
    QCOMPARE(area.emptyScene()->backgroundBrush().color(), QColor(162, 162, 162, 128));
    QVERIFY(!area.canShowAtFullSize());
    QCOMPARE(area.contextPoint(), QPointF(0, 0));
}

void tst_FlowDesignArea::fullSize()
{
    FlowView *view = makeView("1", "Full size", 4);
    FlowDesignArea area;
    area.resize(760, 420);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.loadFlow(view);
    QCOMPARE(area.m_pCurrentFlow, view);
    QCOMPARE(area.scene(), view->scene());
    QVERIFY(area.isInteractive());
    QVERIFY(view->isActiveFlow());
    QTRY_VERIFY(view->layoutLoaded()); // the first paint makes the items
    view->setSelectedItems({view->connectionItems().first()});
    // Runs the event loop briefly so that the selection is painted before the picture is taken.
    QTest::qWait(50);
    TestSupport::saveScreenshot(&area, "design-area-full-size");
    // Losing the keyboard focus greys the selection.
    area.setFocus();
    // Focus arrives through the event loop once the window is active, hence the retry. Without
    // real focus here, the clearFocus below would have nothing to take away and the grey colour
    // would not be tested.
    QTRY_VERIFY(area.hasFocus());
    QCOMPARE(view->connectionItems().first()->lineA()->pen().color(), QColor(126, 0, 255));
    area.clearFocus();
    QCOMPARE(view->connectionItems().first()->lineA()->pen().color(), QColor(143, 110, 180));
    area.unload();
    QCOMPARE(area.scene(), area.emptyScene());
    QVERIFY(!view->isActiveFlow());
}

void tst_FlowDesignArea::gridOfTiles()
{
    QList<FlowView *> views;
    for (int i = 0; i < 5; ++i)
        views << makeView(QString::number(i + 1), QStringLiteral("Flow number %1 with a long name").arg(i + 1), i + 2);
    FlowDesignArea area;
    area.resize(700, 520);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    // The positions below hold only for a width of 700, so a window manager that changes the size
    // is caught here and not as a puzzling tile offset.
    QCOMPARE(area.frameRect().width(), 700);
    area.loadFlows(views, false);
    QCOMPARE(area.scene(), area.tilesScene());
    QCOMPARE(area.dragMode(), QGraphicsView::NoDrag);
    // Tiles of 215 with a gap of 10 repeat every 225, starting at 5: columns at 5, 230 and 455,
    // and the fourth tile wraps to y = 230.
    const QList<QPointF> expected{QPointF(5, 5), QPointF(230, 5), QPointF(455, 5), QPointF(5, 230),
                                  QPointF(230, 230)};
    for (int i = 0; i < 5; ++i) {
        FlowThumbnailItem *tile = views[i]->thumbnail();
        QVERIFY(tile);
        QCOMPARE(tile->pos(), expected[i]);
        QCOMPARE(tile->tileSize(), 215);
        // Checked without waiting for a paint, unlike in fullSize: loadFlows must have built the
        // items and the picture by the time it returns.
        QVERIFY(views[i]->layoutLoaded());
        QVERIFY(!tile->pictureItem()->pixmap().isNull());
    }
    QVERIFY(views[0]->thumbnail()->titleItem()->toPlainText().endsWith(QChar(0x2026)));
    // The width is 700 - 24, and the height is two rows of 225.
    QCOMPARE(area.tilesScene()->sceneRect(), QRectF(0, 0, 676, 450));
    TestSupport::saveScreenshot(&area, "design-area-tiles");

    // One tile at a time is selected; "Show at full size" then opens it.
    QVERIFY(!area.canShowAtFullSize());
    views[1]->thumbnail()->setSelected(true);
    // QGraphicsItem::setSelected alone does not deselect other items, so the single selection
    // checked next is the canvas's own rule.
    views[2]->thumbnail()->setSelected(true);
    QVERIFY(!views[1]->thumbnail()->isSelected());
    QCOMPARE(area.selectedTile(), views[2]->thumbnail());
    QVERIFY(area.canShowAtFullSize());
    area.showAtFullSize();
    QCOMPARE(area.m_pCurrentFlow, views[2]);
    // Opening one flow removes the tiles of the others too, and their views no longer report a
    // thumbnail.
    QVERIFY(!views[0]->thumbnail());
}

// The picture of a tile holds its flow on the canvas colour and nothing
// else: memory the picture reuses (here pictures of one colour made and
// freed just before) never shows through, for an editable flow and for a
// running one, whose canvas colour is half transparent.
void tst_FlowDesignArea::thumbnailsShowOnlyTheirFlow()
{
    const QColor stale(1, 254, 3);
    QList<FlowView *> views;
    for (int i = 0; i < 3; ++i) {
        views << makeView(QString::number(i + 1), QStringLiteral("Flow %1").arg(i + 1), i + 2);
        if (i > 0)
            views.last()->setFlowStatus(QStringLiteral("Running"), true);
    }
    for (FlowView *view : views) {
        // Nothing has painted these views yet, so their items are made by hand before a picture is
        // asked for.
        view->loadFlowObjectLayout();
        for (int size : {150, 172, 215}) {
            {
                // The inner block frees the eight pixmaps before flowThumbnail runs. They have the
                // size of the coming picture, which makes it likely that the allocator hands out
                // the same memory again.
                std::vector<QPixmap> old;
                for (int n = 0; n < 8; ++n) {
                    old.emplace_back(size, size);
                    old.back().fill(stale);
                }
            }
            const QImage picture = view->flowThumbnail(size, true).toImage();
            int staleCount = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x)
                    staleCount += QColor(picture.pixel(x, y)).rgb() == stale.rgb();
            }
            QVERIFY2(staleCount == 0, qPrintable(QStringLiteral("%1 old pixels in %2 at %3")
                                                     .arg(staleCount).arg(view->flowName()).arg(size)));
            // The margin around the flow is the canvas colour alone.
            QCOMPARE(picture.pixelColor(1, 1), picture.pixelColor(size - 2, size - 2));
        }
    }
    FlowDesignArea area;
    area.resize(700, 300);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.loadFlows(views, false);
    for (FlowView *view : views)
        QVERIFY(view->thumbnail() && !view->thumbnail()->pictureItem()->pixmap().isNull());
    TestSupport::saveScreenshot(&area, "three-thumbnails");
}

// A flow last shown scaled to fit comes back so: its own scene, scaled
// down until every element is in sight, and still editable; full size
// undoes the scale.
void tst_FlowDesignArea::fittedSingleFlow()
{
    FlowView *view = makeView("7", "Fitted", 8);
    FlowDesignArea area;
    area.resize(600, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    // Set on the canvas directly, since initTestCase stored an empty list. The entry is the id of
    // the flow, "7", and must be there before loadFlow decides on the scale.
    area.m_scaleToFitFlows = QStringList{"7"};
    area.loadFlow(view);
    QCOMPARE(area.m_pCurrentFlow, view);
    QCOMPARE(area.scene(), view->scene());
    QVERIFY(area.isInteractive());
    QVERIFY(area.isScaledToFit());
    QVERIFY(!view->thumbnail());
    QVERIFY(area.transform().m11() < 1.0);
    // Equal factors in both directions mean the flow is shrunk without distortion.
    QCOMPARE(area.transform().m11(), area.transform().m22());
    QCOMPARE(view->elementItems().size(), 8);
    for (QGraphicsItem *item : view->elementItems())
        QVERIFY(area.viewport()->rect().contains(area.mapFromScene(item->sceneBoundingRect()).boundingRect()));
    // An element is picked with a click, as at full size.
    QGraphicsItem *last = view->elementItems().value("8");
    QVERIFY(last);
    QTest::mouseClick(area.viewport(), Qt::LeftButton, Qt::NoModifier,
                      area.mapFromScene(last->sceneBoundingRect().center()));
    QTRY_VERIFY(last->isSelected());
    TestSupport::saveScreenshot(&area, "design-area-fitted");
    QVERIFY(area.canShowAtFullSize());
    area.showAtFullSize();
    QVERIFY(area.m_scaleToFitFlows.isEmpty());
    QVERIFY(!area.isScaledToFit());
    QCOMPARE(area.transform(), QTransform());
    QCOMPARE(area.m_pCurrentFlow, view);
    QCOMPARE(area.scene(), view->scene());
}

void tst_FlowDesignArea::scanEntryFollowsTheTile()
{
    FlowView *running = makeView("1", "Running", 2);
    FlowView *editable = makeView("2", "Editable", 2);
    running->setFlowStatus("Running", true);
    FlowDesignArea area;
    area.resize(700, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.loadFlows({running, editable}, false);
    // Menu positions are in viewport coordinates, so the tile centres are mapped from the scene
    // after the tiles have been laid out.
    const QPoint onRunning = area.mapFromScene(running->thumbnail()->sceneBoundingRect().center());
    const QPoint onEditable = area.mapFromScene(editable->thumbnail()->sceneBoundingRect().center());
    area.prepareContextMenu(onRunning);
    QCOMPARE(area.contextTile(), running->thumbnail());
    QVERIFY(area.scanFoldersAction()->isEnabled());
    QCOMPARE(area.scanFoldersAction()->data().toString(), QStringLiteral("CNT_SCANFOLDERSNOW"));
    // No tile is selected here; the tile under the menu is enough to allow full size.
    QVERIFY(area.canShowAtFullSize());
    area.finishContextMenu();
    area.prepareContextMenu(onEditable);
    QCOMPARE(area.contextTile(), editable->thumbnail());
    QVERIFY(!area.scanFoldersAction()->isEnabled());
    area.finishContextMenu();
    // Two tiles at this width have a side of 676 / 2 - 10 = 328, so the bottom right corner lies
    // beyond both.
    area.prepareContextMenu(QPoint(690, 390));
    QVERIFY(!area.contextTile());
    QVERIFY(!area.scanFoldersAction()->isEnabled());
}

void tst_FlowDesignArea::tileSelectionByMouseReachesTheShell()
{
    FlowView *first = makeView("1", "First", 2);
    FlowView *second = makeView("2", "Second", 2);
    int actionUpdates = 0;
    int paneSyncs = 0;
    Omvika::CanvasServices &services = Omvika::CanvasServices::instance();
    // Declared before the canvas and therefore run after the canvas is destroyed, even when a
    // check fails early. It removes the callbacks, which refer to the local counters, before those
    // counters go out of scope.
    const auto restore = qScopeGuard([&] { services = Omvika::CanvasServices(); });
    services.updateActions = [&] { ++actionUpdates; };
    services.syncFlowsPaneProperties = [&] { ++paneSyncs; };
    FlowDesignArea area;
    area.resize(700, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.loadFlows({first, second}, false);
    const auto at = [&](FlowView *view) {
        return area.mapFromScene(view->thumbnail()->sceneBoundingRect().center());
    };
    // Selecting a tile: the actions follow; the pane keeps its selection.
    QTest::mouseClick(area.viewport(), Qt::LeftButton, Qt::NoModifier, at(first));
    QCOMPARE(area.selectedTile(), first->thumbnail());
    QCOMPARE(actionUpdates, 1);
    QCOMPARE(paneSyncs, 0);
    // Another tile: still one selected, nothing to tell.
    QTest::mouseClick(area.viewport(), Qt::LeftButton, Qt::NoModifier, at(second));
    QCOMPARE(area.selectedTile(), second->thumbnail());
    QCOMPARE(actionUpdates, 1);
    // Empty space: no tile any more; the flows pane's selection is shown.
    QTest::mouseClick(area.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(690, 390));
    QVERIFY(!area.selectedTile());
    QCOMPARE(actionUpdates, 2);
    QCOMPARE(paneSyncs, 1);
}

void tst_FlowDesignArea::shortcutOverrideWhileNaming()
{
    FlowView *view = makeView("1", "Naming", 2);
    FlowDesignArea area;
    area.loadFlow(view);
    // The canvas is never shown in this test, so no paint would create the items.
    view->loadFlowObjectLayout();
    Omvika::FlowElementItem *item = view->elementItems().first();
    view->setSelectedItems({item});
    QKeyEvent before(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier, "a");
    // A new event starts out accepted. Clearing the flag first means that an accepted event
    // afterwards can only come from a handler.
    before.ignore();
    QApplication::sendEvent(&area, &before);
    QVERIFY(!before.isAccepted());
    item->prepareNameEditing();
    item->beginNameEditing();
    QVERIFY(item->itemNameEditing());
    QKeyEvent during(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier, "a");
    during.ignore();
    QApplication::sendEvent(&area, &during);
    // Accepting a ShortcutOverride tells Qt to deliver the key as ordinary input instead of
    // triggering a shortcut, so letters can be typed into the name.
    QVERIFY(during.isAccepted());
    item->endNameEditing(false);
    // Only the override question was sent, never a key press, so the name is unchanged.
    QCOMPARE(item->nameItem()->toPlainText(), QStringLiteral("Folder 1"));
}

void tst_FlowDesignArea::tileOutlivesItsView()
{
    auto flow = newFlow("1", "Short lived");
    auto view = std::make_unique<FlowView>(QString(), flow.get());
    auto tile = std::make_unique<FlowThumbnailItem>(view.get(), QPointF(0, 0), 150);
    QCOMPARE(view->thumbnail(), tile.get());
    // Destroys the view while its tile lives on, the reverse of the usual order. The tile must
    // drop its pointer to the view, so that deleting the tile afterwards does not reach into a
    // destroyed object.
    view.reset();
    QVERIFY(!tile->flowView());
    tile.reset();
}

// Supplies main with the application object that widgets need. The moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_FlowDesignArea)
#include "tst_flowdesignarea.moc"
