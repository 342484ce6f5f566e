/*
 * Holds the items of one flow, paints the background and header image behind them and fits the
 * scene rectangle to the content. syncSceneToFlow brings brush, job badges and timer in line with
 * the flow's state; while the flow is not editable, the timer refreshes the job counts once a
 * second. actualSceneRect measures the elements, cropExtraWhiteSpace applies that measure, and
 * syncSceneRectToSelection enlarges the scene during a drag. The elements themselves fill the list
 * of moving connections when a drag begins.
 */
#include "designer/canvas/flowscene.h"
#include "core/flow/flow.h"
#include "designer/canvas/canvasresources.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowview.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsLineItem>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <limits>

namespace Omvika {

namespace {

QColor darkColour()
{
    QColor dark = QGuiApplication::palette().color(QPalette::Dark);
    dark.setAlpha(128);
    return dark;
}

QColor baseColour()
{
    QColor base = QGuiApplication::palette().color(QPalette::Base);
    base.setAlpha(255);
    return base;
}

// Stretches the rectangle to cover the header image, which is painted at (0, 0). With a 300 by 60
// header, a rectangle from (50, 40) to (200, 150) becomes one from (0, 0) to (300, 150).
QRectF withHeader(QRectF r, const QPixmap &header)
{
    if (header.isNull())
        return r;
    r.setLeft(qMin(r.left(), 0.0));
    r.setTop(qMin(r.top(), 0.0));
    r.setRight(qMax(r.right(), double(header.width())));
    r.setBottom(qMax(r.bottom(), double(header.height())));
    return r;
}

} // namespace

FlowScene::FlowScene(FlowView *view)
    : QGraphicsScene(nullptr)
    , m_pFlowView(view)
    , m_pRubberLine(new QGraphicsLineItem)
    , m_pTrafficMenu(new QMenu)
{
    // The interval is only set here; syncSceneToFlow starts and stops the timer.
    m_SceneTimer.setInterval(1000);
    connect(&m_SceneTimer, &QTimer::timeout, this, &FlowScene::sceneTimerTimeout);
    updateSceneBackground();
    // Width 0 makes a cosmetic pen, one pixel wide at any zoom. The Z value keeps the line above
    // the elements, which sit at 100.
    m_pRubberLine->setPen(QPen(QColor(124, 134, 172, 255), 0));
    m_pRubberLine->setZValue(220);
    m_AllowedCursor = CanvasResources::cursor(CanvasResources::kCursorAllowed);
    m_NotAllowedCursor = CanvasResources::cursor(CanvasResources::kCursorNotAllowed);
    m_NeutralCursor = CanvasResources::cursor(CanvasResources::kCursorNeutral);
    static const struct
    {
        const char *text;
        const char *icon;
        const char *data;
    } traffic[] = {{QT_TR_NOOP("Carry Data"), CanvasResources::kTrafficDataSmall, "Data"},
                   {QT_TR_NOOP("Carry Log"), CanvasResources::kTrafficLogSmall, "Log"},
                   {QT_TR_NOOP("Carry Data with Log"), CanvasResources::kTrafficDataLogSmall,
                    "Data with log"}};
    for (const auto &t : traffic) {
        auto *action = new QAction(QIcon(CanvasResources::pixmap(t.icon)), tr(t.text), this);
        // The data stays the same in every language, while the visible text is translated.
        action->setData(QString::fromLatin1(t.data));
        connect(action, &QAction::triggered, this, &FlowScene::trafficTypeClicked);
        m_pTrafficMenu->addAction(action);
    }
}

FlowScene::~FlowScene()
{
    // The menu has no parent and must be deleted by hand. Its actions are children of the scene
    // and do not go with it.
    delete m_pTrafficMenu;
    // A scene deletes the items it contains, so the line is deleted here only while it is in no
    // scene; otherwise it would be freed twice.
    if (!m_pRubberLine->scene())
        delete m_pRubberLine;
}

void FlowScene::updateSceneBackground()
{
    const DVCore::FlowObject header = m_pFlowView->flow().getHeader();
    const QString imagePath = header.getField(QStringLiteral("ImagePath")).getValue();
    const QString headerPath = header.getField(QStringLiteral("HeaderImagePath")).getValue();
    QPixmap background;
    if (!imagePath.isEmpty())
        background.load(imagePath);
    if (!headerPath.isEmpty() && QFileInfo::exists(headerPath)) {
        m_HeaderPixmap.load(headerPath);
        // The scene only grows to make room for the header; a smaller image does not shrink it.
        setSceneRect(withHeader(sceneRect(), m_HeaderPixmap));
    } else {
        m_HeaderPixmap = QPixmap();
    }
    update();
    // An empty path and an image that fails to load end the same way, in plain palette colours.
    if (background.isNull()) {
        m_EditBrush = m_InvalidBrush = QBrush(baseColour());
        m_RunBrush = m_LockBrush = QBrush(darkColour());
    } else {
        m_BackgroundPixmap = background;
        // A negative scale stands for the image in its own size.
        rebuildBrushes(QSizeF(-1, -1));
    }
    setBackgroundBrush(m_pFlowView->isEditable() ? m_EditBrush : m_RunBrush);
}

// Starts from the stored image each time, so repeated zooming does not add up losses. The smaller
// factor counts for both directions: a scale of 0.5 by 0.8 turns 400 by 300 into 200 by 150.
void FlowScene::rebuildBrushes(const QSizeF &scale)
{
    QPixmap image = m_BackgroundPixmap;
    if (scale.width() > 0 && scale.height() > 0) {
        const double s = qMin(scale.width(), scale.height());
        image = image.scaled(int(image.width() * s), int(image.height() * s), Qt::KeepAspectRatio,
                             Qt::FastTransformation);
    }
    QColor dark = QGuiApplication::palette().color(QPalette::Dark);
    m_EditBrush = m_InvalidBrush = QBrush(image);
    m_RunBrush = m_LockBrush = QBrush(ResourcesManager::desaturatePixmap(image, 4, dark, 2));
}

void FlowScene::scaleBackgroundImage(const QSizeF &scale)
{
    rebuildBrushes(scale);
    setBackgroundBrush(m_pFlowView->isEditable() ? m_EditBrush : m_RunBrush);
}

// A brush made from an image has the texture style and one made from a colour does not, so the
// brush itself tells which kind is in use.
bool FlowScene::isBackgroundImageExist() const
{
    return m_EditBrush.style() == Qt::TexturePattern;
}

// Later tests win: a flow shown as "Locked" but stored as "Running" gets the run brush, and so
// does a waiting one.
QBrush FlowScene::brushForState() const
{
    const QString shown = m_pFlowView->flowStatus();
    QBrush brush = m_EditBrush;
    if (shown == QLatin1String("Invalid"))
        brush = m_InvalidBrush;
    if (shown == QLatin1String("Locked"))
        brush = m_LockBrush;
    if (m_pFlowView->storedStatus() == QLatin1String("Running") || m_pFlowView->isWaiting())
        brush = m_RunBrush;
    return brush;
}

void FlowScene::syncSceneToFlow()
{
    updateItemFeatures(false, false, true, false, false, false);
    setBackgroundBrush(brushForState());
    // A timer that is already active is left alone, because starting it again would restart its
    // interval and put off the next refresh.
    if (m_pFlowView->isEditable())
        m_SceneTimer.stop();
    else if (!m_SceneTimer.isActive())
        m_SceneTimer.start();
    update();
}

// The flags keep the order of FlowElementItem::updateItemFeatures: icon, properties, jobs,
// validation, name, status. The third one alone, as used in this class, renews the job counts.
void FlowScene::updateItemFeatures(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6)
{
    for (FlowElementItem *item : m_pFlowView->elementItems())
        item->updateItemFeatures(b1, b2, b3, b4, b5, b6);
    for (FlowConnectionItem *item : m_pFlowView->connectionItems())
        item->updateItemFeatures(b1, b2, b3, b4, b5, b6);
}

void FlowScene::sceneTimerTimeout()
{
    ++m_refreshCount;
    updateItemFeatures(false, false, true, false, false, false);
}

void FlowScene::requestScanFoldersNow()
{
    SarocConnection *connection = CanvasServices::instance().connection;
    if (!connection)
        return;
    // One connection per scene, however often the entry is chosen.
    connect(connection, &SarocConnection::flowScanStarted, this, &FlowScene::sceneTimerTimeout,
            Qt::UniqueConnection);
    // Requested after the signal is connected, so the start of the scan cannot be missed.
    connection->scanFoldersNow(m_pFlowView->flowId());
}

// Without either flag the last full measure is returned and no item is visited. A tight measure
// leaves out the margin at the right and bottom and does not replace the stored one.
QRectF FlowScene::actualSceneRect(bool recompute, bool tight)
{
    if (!recompute && !tight)
        return m_ContentRect;
    const QRectF scene = sceneRect();
    // A full measure starts at 0 and so includes the origin. One element from (40, 30) to (80,
    // 90), without a header, gives a rectangle from (0, 0) to (104, 114), the 24 being the margin.
    double minX = tight ? scene.width() : 0.0;
    double minY = tight ? scene.height() : 0.0;
    double maxX = -scene.width();
    double maxY = -scene.height();
    const auto &elements = m_pFlowView->elementItems();
    for (FlowElementItem *item : elements) {
        const QRectF r = item->sceneBoundingRect();
        minX = qMin(minX, r.left());
        minY = qMin(minY, r.top());
        maxX = qMax(maxX, r.right());
        maxY = qMax(maxY, r.bottom());
    }
    QRectF r(minX, minY, maxX - minX, maxY - minY);
    if (!elements.isEmpty() && !tight) {
        r.setRight(r.right() + 24);
        r.setBottom(r.bottom() + 24);
    }
    if (r.left() < 0)
        r.setLeft(r.left() - 12);
    if (r.top() < 0)
        r.setTop(r.top() - 12);
    r = withHeader(r, m_HeaderPixmap);
    if (!tight)
        m_ContentRect = r;
    return r;
}

void FlowScene::cropExtraWhiteSpace()
{
    const QRectF r = actualSceneRect(true, false);
    const QRectF scene = sceneRect();
    // Differences of up to 4 units in both width and height are ignored, which spares the views a
    // jump for a trifle. Only the sizes are compared, not the positions.
    if (qAbs(r.width() - scene.width()) <= 4 && qAbs(r.height() - scene.height()) <= 4)
        return;
    setSceneRect(r);
    if (!m_pFlowView->isActiveFlow())
        return;
    for (QGraphicsView *view : views()) {
        if (view->verticalScrollBar()->isVisible())
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
        if (view->horizontalScrollBar()->isVisible())
            view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
    }
}

// The bounds start reversed, so the first item sets all four. With nothing selected they stay
// reversed and the result has a negative size.
QRectF FlowScene::sceneSelectionRect() const
{
    const QRectF scene = sceneRect();
    double minX = scene.right();
    double minY = scene.bottom();
    double maxX = scene.left();
    double maxY = scene.top();
    for (FlowAbstractItem *item : m_pFlowView->selectedItems()) {
        const QRectF r = item->sceneBoundingRect();
        minX = qMin(minX, r.left());
        minY = qMin(minY, r.top());
        maxX = qMax(maxX, r.right());
        maxY = qMax(maxY, r.bottom());
    }
    return QRectF(minX, minY, maxX - minX, maxY - minY);
}

void FlowScene::syncSceneRectToSelection()
{
    // The processEvents below may bring another drag step.
    if (m_syncingRect)
        return;
    m_syncingRect = true;
    const QRectF s = sceneSelectionRect();
    const QRectF c = sceneRect();
    QRectF n;
    n.setLeft(qMin(s.left(), c.left()));
    n.setTop(qMin(s.top(), c.top()));
    n.setRight(qMax(s.right() + 24, c.right()));
    n.setBottom(qMax(s.bottom() + 24, c.bottom()));
    // The extra 12 units are added only when an edge first passes 0. From a left edge of 0, an
    // item at -5 moves it to -17; from there it moves again only when an item goes further left.
    if (c.left() >= 0 && n.left() < 0)
        n.setLeft(n.left() - 12);
    if (c.top() >= 0 && n.top() < 0)
        n.setTop(n.top() - 12);
    if (!views().isEmpty()) {
        QGraphicsView *view = views().first();
        // The view scrolls by as much as the mouse lies outside the visible area: at x = 850 with
        // the right edge at 800, it moves by 50.
        const QPointF topLeft = view->mapToScene(QPoint(0, 0));
        const QPointF bottomRight =
            view->mapToScene(QPoint(view->viewport()->width(), view->viewport()->height()));
        const QPointF m = m_LastMousePos;
        auto scroll = [](QScrollBar *bar, double by) { bar->setValue(int(bar->value() + by)); };
        if (m.x() > bottomRight.x())
            scroll(view->horizontalScrollBar(), m.x() - bottomRight.x());
        if (m.y() > bottomRight.y())
            scroll(view->verticalScrollBar(), m.y() - bottomRight.y());
        if (m.y() < topLeft.y())
            scroll(view->verticalScrollBar(), m.y() - topLeft.y());
        if (m.x() < topLeft.x())
            scroll(view->horizontalScrollBar(), m.x() - topLeft.x());
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    setSceneRect(n);
    m_syncingRect = false;
}

// Touching the visible part of one view is enough. Without a view the answer is false, which makes
// the elements stop counting jobs.
bool FlowScene::isItemVisible(FlowElementItem *element) const
{
    const QRectF item = element->sceneBoundingRect();
    for (QGraphicsView *view : views()) {
        const QRectF visible = view->mapToScene(view->viewport()->rect()).boundingRect();
        if (visible.width() > 0 && visible.height() > 0 && item.width() > 0 && item.height() > 0
            && visible.intersects(item))
            return true;
    }
    return false;
}

void FlowScene::drawBackground(QPainter *painter, const QRectF &rect)
{
    // A thumbnail leaves out the background brush but still gets the header image.
    if (!m_bThumbnailRendering)
        QGraphicsScene::drawBackground(painter, rect);
    if (!m_HeaderPixmap.isNull()
        && QRectF(0, 0, m_HeaderPixmap.width(), m_HeaderPixmap.height()).intersects(rect))
        painter->drawPixmap(QPointF(0, 0), m_HeaderPixmap);
}

void FlowScene::drawForeground(QPainter *painter, const QRectF &rect)
{
    // The layout is loaded at the first paint, not when the scene is made; layoutLoaded keeps
    // later paints from loading it again.
    if (!m_pFlowView->layoutLoaded())
        m_pFlowView->loadFlowObjectLayout();
    QGraphicsScene::drawForeground(painter, rect);
}

} // namespace Omvika
