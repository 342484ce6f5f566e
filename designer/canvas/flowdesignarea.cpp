/*
 * A graphics view that swaps between three scenes: a grey empty one, a flow's own scene and a
 * scene of thumbnail tiles. unload() is the common way back to the empty state, and loadFlow() and
 * a rebuilding loadFlows() start with it, so m_pCurrentFlow and m_shownFlows are not filled at the
 * same time. A resize adjusts the tiles scene at once and leaves the redrawing to a timer. A
 * fitted flow keeps its own scene, since applyFit() changes just the view's transform and
 * scrolling. The shell is reached through optional callbacks in CanvasServices.
 */
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowabstractitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvas/flowthumbnailitem.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/shell/configurationmanager.h"
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

namespace Omvika {

namespace {

// Tile size plus this gap is the pitch by which loadFlows() places tiles and syncTilesToGeometry()
// counts columns, so both must use the same value.
const int kTileGap = 10;
// Smallest side of a grid tile: tileLayout() drops columns before going below it, and keeps it
// even in a frame too narrow for one tile.
const int kMinimumTile = 150;

} // namespace

FlowDesignArea::FlowDesignArea()
    : QGraphicsView()
    , m_pEmptyScene(new QGraphicsScene(this))
    , m_pContextMenu(new QMenu(this))
    , m_pScanFoldersAction(new QAction(tr("Scan folders now"), nullptr))
{
    // Later changes by scaleToFit(), loadFlows() and showAtFullSize() go to this list, and
    // loadFlow() looks flows up in it.
    m_scaleToFitFlows =
        ConfigurationManager::getValue(ConfigurationManager::GENERAL_SCALETOFITFLOWS, QStringList())
            .toStringList();
    m_pEmptyScene->setBackgroundBrush(QColor(162, 162, 162, 128));
    setFocusPolicy(Qt::StrongFocus);
    setDragMode(RubberBandDrag);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without an anchor a new transform does not scroll the view by itself; applyFit() sets the
    // scroll bars.
    setTransformationAnchor(NoAnchor);
    setViewportUpdateMode(FullViewportUpdate);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Nothing is loaded yet, so this just puts the empty scene on show, which must exist by now.
    unload();
    m_pScanFoldersAction->setData(QStringLiteral("CNT_SCANFOLDERSNOW"));
    // Connected once: the entry acts on whichever tile the menu is open on.
    connect(m_pScanFoldersAction, &QAction::triggered, this, &FlowDesignArea::scanContextTile);
    m_pContextMenu->addAction(m_pScanFoldersAction);
    m_pContextMenu->addSeparator();
}

FlowDesignArea::~FlowDesignArea()
{
    // The tiles scene has no parent, so unload() is what hands it over for deletion.
    unload();
    // The action was made without a parent, and a menu does not own the actions added to it.
    delete m_pScanFoldersAction;
}

void FlowDesignArea::showScene(QGraphicsScene *scene, bool interactive)
{
    setScene(scene);
    setInteractive(interactive);
    viewport()->update();
}

void FlowDesignArea::unload()
{
    m_fitted = false;
    resetTransform();
    // The view leaves the old scene before the tiles are deleted and their scene is given up.
    showScene(m_pEmptyScene, false);
    if (m_pTilesScene) {
        for (FlowView *view : m_shownFlows)
            removeTile(view);
        m_pTilesScene->deleteLater();
        m_pTilesScene = nullptr;
        // Undoes the NoDrag that loadFlows() sets for tiles.
        setDragMode(RubberBandDrag);
    }
    if (m_pCurrentFlow)
        m_pCurrentFlow->setActiveFlow(false);
    m_pCurrentFlow = nullptr;
    m_shownFlows.clear();
}

void FlowDesignArea::removeTile(FlowView *view)
{
    if (FlowThumbnailItem *tile = view->thumbnail()) {
        if (tile->scene())
            tile->scene()->removeItem(tile);
        // loadFlows() asks for thumbnail() again after a removal and makes a new tile on null, so
        // the deletion has to clear that pointer in the view too.
        delete tile;
    }
}

void FlowDesignArea::loadFlow(FlowView *view)
{
    // This also resets m_fitted and the transform, so the fit below has to come later.
    unload();
    m_pCurrentFlow = view;
    view->setActiveFlow(true);
    FlowScene *flowScene = view->scene();
    if (flowScene->isBackgroundImageExist())
        flowScene->scaleBackgroundImage(QSizeF(-1, -1));
    showScene(flowScene, true);
    // A flow last shown scaled to fit comes back so, as its own scene.
    if (m_scaleToFitFlows.contains(view->flowId())) {
        m_fitted = true;
        applyFit();
    }
    notifyActions();
}

void FlowDesignArea::scaleToFit()
{
    if (!m_pCurrentFlow)
        return;
    // m_fitted lasts until the next unload(); the id in the list is what makes loadFlow() fit this
    // flow again.
    m_fitted = true;
    if (!m_scaleToFitFlows.contains(m_pCurrentFlow->flowId()))
        m_scaleToFitFlows.append(m_pCurrentFlow->flowId());
    applyFit();
    notifyActions();
}

void FlowDesignArea::applyFit()
{
    if (!m_pCurrentFlow || !m_fitted)
        return;
    // Needed where setTransform() is not reached: on the early returns and at scale 1 the view
    // must not keep an older scale.
    resetTransform();
    // The items are otherwise made by the first paint.
    if (!m_pCurrentFlow->layoutLoaded())
        m_pCurrentFlow->loadFlowObjectLayout();
    const QRectF items = m_pCurrentFlow->scene()->itemsBoundingRect();
    // The room of the viewport also when both scroll bars show (the scene
    // may reach beyond its items).
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // maximumViewportSize() takes no account of scroll bars, so the scale does not depend on
    // whether they show now. With the live viewport size, a bar coming or going would change the
    // fit.
    const QSize most = maximumViewportSize() - QSize(bar, bar);
    const QRectF room(QPointF(0, 0), QSizeF(most));
    if (items.isEmpty() || room.isEmpty())
        return;
    // A margin of the style's size all round, in the viewport's pixels, so
    // that no element touches the canvas's edge.
    const qreal margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, this);
    if (room.width() <= 2 * margin || room.height() <= 2 * margin)
        return;
    // The tighter direction decides, capped at full size. With a margin of 10, a room of 820 x 620
    // and items of 1600 x 900 give min(800/1600, 600/900) = 0.5; items of 400 x 300 would give 2
    // and stay at 1.
    const qreal scale = qMin<qreal>(1.0, qMin((room.width() - 2 * margin) / items.width(),
                                              (room.height() - 2 * margin) / items.height()));
    if (scale < 1.0)
        setTransform(QTransform::fromScale(scale, scale));
    // The view is anchored top left: scroll the fitted items into sight.
    const QRectF shown = transform().mapRect(items);
    const QRectF scene = transform().mapRect(sceneRect());
    horizontalScrollBar()->setValue(qRound(shown.left() - margin - scene.left()));
    verticalScrollBar()->setValue(qRound(shown.top() - margin - scene.top()));
    viewport()->update();
}

void FlowDesignArea::notifyActions()
{
    if (const auto &update = CanvasServices::instance().updateActions)
        update();
}

QPair<int, int> FlowDesignArea::tileLayout(int width, int count, int tilesInARow)
{
    // Starts from the wanted count, at most one column per flow and at least one, then drops
    // columns until the tiles are wide enough. A width of 400 with 5 flows and 3 wanted gives (400
    // - 24 - 30) / 3 = 115, too small, then (400 - 24 - 20) / 2 = 178, so the result is {2, 178}.
    // A width of 100 ends at {1, 150}.
    int n = qMax(1, qMin(tilesInARow, count));
    while (n > 1 && (width - 24 - kTileGap * n) / n < kMinimumTile)
        --n;
    return {n, qMax((width - 24 - kTileGap * n) / n, kMinimumTile)};
}

void FlowDesignArea::loadFlows(QList<FlowView *> views, bool rebuild)
{
    // Events run while the tiles are drawn below, so a timer can lead back here. Such a nested
    // call is dropped, not queued, as it would change the tiles in the middle of the drawing.
    if (m_loading)
        return;
    m_loading = true;
    // The frame's size, unlike the viewport's, does not change when a scroll bar appears.
    const int W = frameRect().width();
    const int H = frameRect().height();
    if (!m_pTilesScene || rebuild) {
        // `views` is a copy of its own, so it survives unload() emptying m_shownFlows.
        unload();
        m_pTilesScene = new QGraphicsScene;
        m_pTilesScene->setBackgroundBrush(Qt::white);
    } else {
        // The existing tiles scene is reused: tiles of flows that stay are kept, while those of
        // dropped flows and a tile made for a single flow are removed.
        showScene(m_pEmptyScene, false);
        for (FlowView *view : m_shownFlows) {
            FlowThumbnailItem *tile = view->thumbnail();
            if (tile && (!views.contains(view) || tile->isSingleFlow()))
                removeTile(view);
        }
    }
    m_shownFlows = views;
    QList<FlowThumbnailItem *> stale;
    if (views.size() >= 2) {
        const int wanted =
            ConfigurationManager::getValue(ConfigurationManager::WORKSPACE_CS_TILESINAROW, 3).toInt();
        const auto [n, s] = tileLayout(W, views.size(), wanted);
        for (int i = 0; i < views.size(); ++i) {
            // Row by row from the top left. With n = 2 and s = 178, i = 3 is column 1 of row 1, at
            // (5 + 188, 5 + 188) = (193, 193).
            const QPointF at(5 + (i % n) * (s + kTileGap), 5 + (i / n) * (s + kTileGap));
            FlowThumbnailItem *tile = views[i]->thumbnail();
            if (tile) {
                // A kept tile is drawn again just when resizeItem() returns true; otherwise it is
                // merely moved.
                if (tile->resizeItem(s))
                    stale.append(tile);
                tile->setPos(at);
            } else {
                tile = new FlowThumbnailItem(views[i], at, s);
                m_pTilesScene->addItem(tile);
                stale.append(tile);
            }
        }
    } else if (views.size() == 1) {
        // A lone flow gets a new tile filling the frame, so a tile it already has goes first.
        removeTile(views.first());
        auto *tile = new FlowThumbnailItem(views.first(), QPointF(6, 6), W - 12, H - 12);
        m_pTilesScene->addItem(tile);
        stale.append(tile);
        // Opened later through loadFlow(), this flow comes up fitted, unless showAtFullSize()
        // takes its id off the list first.
        if (!m_scaleToFitFlows.contains(views.first()->flowId()))
            m_scaleToFitFlows.append(views.first()->flowId());
    }
    syncTilesToGeometry(false);
    showScene(m_pTilesScene, true);
    setDragMode(NoDrag);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (FlowThumbnailItem *tile : stale) {
        // The scene is already on show, and letting events through after each tile allows it to
        // appear before the next is drawn. User input is held back meanwhile.
        tile->performThumbnailGeneration();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    QApplication::restoreOverrideCursor();
    m_loading = false;
}

void FlowDesignArea::syncTilesToGeometry(bool startTimer)
{
    const int W = frameRect().width();
    const int H = frameRect().height();
    if (m_shownFlows.isEmpty() || !m_pTilesScene)
        return;
    if (m_shownFlows.size() >= 2) {
        FlowThumbnailItem *first = m_shownFlows.first()->thumbnail();
        const int pitch = (first ? first->tileSize() : kMinimumTile) + kTileGap;
        // Tiles are not moved here. For W = 400 and tiles of 178 the pitch is 188, so 376 / 188 =
        // 2 columns, and 5 flows need 4 / 2 + 1 = 3 rows. With no room for one column the tiles
        // are hidden.
        const int columns = (W - 24) / pitch;
        const int rows = columns > 0 ? (m_shownFlows.size() - 1) / columns + 1 : 1;
        m_pTilesScene->setSceneRect(0, 0, W - 24, rows * pitch);
        for (FlowView *view : m_shownFlows) {
            if (FlowThumbnailItem *tile = view->thumbnail()) {
                tile->setVisible(columns >= 1);
                tile->arrowItem()->setVisible(false);
            }
        }
    } else {
        m_pTilesScene->setSceneRect(0, 0, W - 16, H - 16);
        if (FlowThumbnailItem *tile = m_shownFlows.first()->thumbnail())
            tile->resizeItem(QSize(W - 12, H - 12));
    }
    if (startTimer) {
        // The parameter hides the inherited startTimer(), hence the qualified call. During a run
        // of resizes m_syncTimerId keeps the latest id, so timerEvent() kills the earlier timers
        // without acting on them.
        m_syncTimerId = QObject::startTimer(500);
        m_timerIds.append(m_syncTimerId);
    }
}

void FlowDesignArea::retileThumbnails()
{
    if (!m_shownFlows.isEmpty())
        loadFlows(QList<FlowView *>(m_shownFlows), false);
}

void FlowDesignArea::reloadThumbnails()
{
    if (m_shownFlows.isEmpty())
        return;
    // A further call within the delay replaces this id, so the redrawing waits for the latest
    // request.
    m_reloadTimerId = QObject::startTimer(500);
    m_timerIds.append(m_reloadTimerId);
}

void FlowDesignArea::timerEvent(QTimerEvent *e)
{
    const int id = e->timerId();
    if (m_timerIds.contains(id)) {
        // A Qt timer repeats until killed; killing it on its first event makes it fire once.
        killTimer(id);
        m_timerIds.removeAll(id);
    }
    if (id == m_syncTimerId) {
        if (m_shownFlows.size() >= 2) {
            retileThumbnails();
        } else if (m_shownFlows.size() == 1) {
            if (FlowThumbnailItem *tile = m_shownFlows.first()->thumbnail()) {
                // syncTilesToGeometry() has already resized the single tile, so it needs a new
                // picture but no new layout.
                tile->prepareThumbnailGeneration();
                tile->performThumbnailGeneration();
            }
        }
    }
    if (id == m_reloadTimerId && m_shownFlows.size() >= 2) {
        for (FlowView *view : m_shownFlows) {
            if (FlowThumbnailItem *tile = view->thumbnail()) {
                tile->prepareThumbnailGeneration();
                tile->performThumbnailGeneration();
            }
        }
    }
    QGraphicsView::timerEvent(e);
}

void FlowDesignArea::resizeEvent(QResizeEvent *e)
{
    // A grid's layout depends on the width alone, while a single tile fills both directions.
    if ((m_shownFlows.size() >= 2 && e->size().width() != e->oldSize().width())
        || m_shownFlows.size() == 1)
        syncTilesToGeometry(true);
    QGraphicsView::resizeEvent(e);
    if (isScaledToFit())
        applyFit();
}

void FlowDesignArea::showEvent(QShowEvent *e)
{
    QGraphicsView::showEvent(e);
    // The commands that act on the shown flow follow the canvas coming
    // back (a view with the canvas, the canvas switched on again).
    if (m_pCurrentFlow)
        notifyActions();
}

bool FlowDesignArea::canShowAtFullSize() const
{
    return isScaledToFit() || m_shownFlows.size() == 1 || selectedTile() || m_pContextTile;
}

QGraphicsItem *FlowDesignArea::selectedTile() const
{
    for (FlowView *view : m_shownFlows) {
        if (view->thumbnail() && view->thumbnail()->isSelected())
            return view->thumbnail();
    }
    return nullptr;
}

void FlowDesignArea::activate(FlowView *view)
{
    // The shell's callback decides how the flow is opened; without one the flow is loaded here
    // directly.
    if (const auto &activateFlow = CanvasServices::instance().activateFlow)
        activateFlow(view, true);
    else
        loadFlow(view);
}

void FlowDesignArea::showAtFullSize()
{
    if (!canShowAtFullSize())
        return;
    if (isScaledToFit()) {
        // With the id gone from the list, the flow also opens at full size next time.
        m_scaleToFitFlows.removeAll(m_pCurrentFlow->flowId());
        m_fitted = false;
        resetTransform();
        viewport()->update();
        notifyActions();
        return;
    }
    if (m_shownFlows.size() == 1) {
        // The view is fetched before activate(), which can end in unload() and so clear
        // m_shownFlows and delete the tile.
        FlowView *view = m_shownFlows.first();
        m_scaleToFitFlows.removeAll(view->flowId());
        activate(view);
        return;
    }
    if (m_pContextTile) {
        FlowView *view = m_pContextTile->flowView();
        m_scaleToFitFlows.removeAll(view->flowId());
        activate(view);
        return;
    }
    // The selected flows are collected first, because activate() can empty m_shownFlows while it
    // is being walked.
    QList<FlowView *> chosen;
    for (FlowView *view : m_shownFlows) {
        if (view->thumbnail() && view->thumbnail()->isSelected())
            chosen.append(view);
    }
    for (FlowView *view : chosen)
        activate(view);
}

QPointF FlowDesignArea::contextPoint() const
{
    return m_pCurrentFlow ? m_pCurrentFlow->scene()->contextPos() : QPointF();
}

bool FlowDesignArea::isScrolling() const
{
    return horizontalScrollBar()->isVisible() || verticalScrollBar()->isVisible();
}

void FlowDesignArea::prepareContextMenu(const QPoint &viewportPos)
{
    m_pContextTile = nullptr;
    QGraphicsItem *item = itemAt(viewportPos);
    // itemAt() may hit a child part of a tile, so climb to the top-level item. An empty spot or an
    // item of another type leaves m_pContextTile null.
    while (item && item->parentItem())
        item = item->parentItem();
    m_pContextTile = dynamic_cast<FlowThumbnailItem *>(item);
    m_pScanFoldersAction->setEnabled(m_pContextTile && !m_pContextTile->flowView()->isEditable());
}

void FlowDesignArea::finishContextMenu()
{
    // Otherwise canShowAtFullSize() and showAtFullSize() would go on acting on this tile after the
    // menu has closed.
    m_pContextTile = nullptr;
}

void FlowDesignArea::scanContextTile()
{
    if (m_pContextTile)
        m_pContextTile->flowView()->scene()->requestScanFoldersNow();
}

void FlowDesignArea::contextMenuEvent(QContextMenuEvent *e)
{
    if (m_shownFlows.isEmpty() || !m_pTilesScene) {
        QGraphicsView::contextMenuEvent(e);
        return;
    }
    prepareContextMenu(e->pos());
    // exec() returns once the menu has closed, so an entry chosen in it still finds m_pContextTile
    // set.
    m_pContextMenu->exec(e->globalPos());
    finishContextMenu();
}

bool FlowDesignArea::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride && m_pCurrentFlow) {
        const QList<FlowAbstractItem *> &selection = m_pCurrentFlow->selectedItems();
        // Accepting the override makes Qt deliver the key as a normal key press instead of firing
        // a shortcut, so keys typed while a name is edited reach the text.
        if (selection.size() == 1 && selection.first()->itemNameEditing())
            e->accept();
    }
    return QGraphicsView::event(e);
}

void FlowDesignArea::mousePressEvent(QMouseEvent *e)
{
    // A tile selected or deselected changes what the shell's actions apply
    // to; with none selected any more the properties pane goes back to the
    // flows pane's selection.
    const QGraphicsItem *before = selectedTile();
    QGraphicsView::mousePressEvent(e);
    const QGraphicsItem *after = selectedTile();
    const CanvasServices &services = CanvasServices::instance();
    // This compares whether a tile is selected, not which one: going from one tile to another does
    // not count. `before` is tested for null and not dereferenced after the press.
    if (!before != !after && services.updateActions)
        services.updateActions();
    if (before && !after && services.syncFlowsPaneProperties)
        services.syncFlowsPaneProperties();
}

void FlowDesignArea::mouseReleaseEvent(QMouseEvent *e)
{
    QGraphicsView::mouseReleaseEvent(e);
    // With the viewport as context, the delayed repaint is dropped if the viewport is destroyed
    // first.
    QTimer::singleShot(50, viewport(), [this] { viewport()->update(); });
}

void FlowDesignArea::focusInEvent(QFocusEvent *e)
{
    QGraphicsView::focusInEvent(e);
    if (m_pCurrentFlow)
        m_pCurrentFlow->ChangeFocusColor(false);
    // Paste and the other actions of a shown flow follow the canvas's
    // focus, also in a flow with nothing to select yet.
    if (const auto &update = CanvasServices::instance().updateActions; update && m_pCurrentFlow)
        update();
}

void FlowDesignArea::focusOutEvent(QFocusEvent *e)
{
    QGraphicsView::focusOutEvent(e);
    if (m_pCurrentFlow)
        m_pCurrentFlow->ChangeFocusColor(true);
    if (const auto &update = CanvasServices::instance().updateActions; update && m_pCurrentFlow)
        update();
}

void FlowDesignArea::leaveEvent(QEvent *e)
{
    // A connection still being drawn ends when the pointer leaves the canvas.
    if (m_pCurrentFlow && m_pCurrentFlow->scene()->m_bConnecting)
        m_pCurrentFlow->scene()->terminateConnection();
    QWidget::leaveEvent(e);
}

} // namespace Omvika
