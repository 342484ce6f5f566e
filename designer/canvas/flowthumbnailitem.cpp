/*
 * Shows a flow as a clickable preview, either as a square tile with title and arrow or, with
 * m_singleFlow set, as a lone picture in a given rectangle. The constructors build the child items
 * and register the thumbnail with its FlowView, but leave the picture empty. Filling it takes two
 * steps: prepareThumbnailGeneration shows the "generating" text, then performThumbnailGeneration
 * has the view render the picture. A resize goes back to the first step, so the second must follow
 * again.
 */
#include "designer/canvas/flowthumbnailitem.h"
#include "core/flow/flow.h"
#include "designer/canvas/canvasservices.h"
#include "designer/flowmanager/flowview.h"
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPen>

namespace Omvika {

namespace {

const QColor kFramePen(46, 46, 46, 96);
const QColor kFrameBrush(220, 220, 220, 96);
const QColor kSelectedPen(35, 35, 125, 96);
const QColor kSelectedBrush(210, 220, 255, 96);

} // namespace

// Keeps the strip below the picture at least 16 pixels high for the title, with a top margin of a
// tenth of the tile. A tile of 200 gives a picture of 160 and a strip of 20; a tile of 100 gives
// 74 and 16. Both formulas yield 128 at 160, so the size doesn't jump there.
int FlowThumbnailItem::thumbnailSideFor(int tileSize)
{
    return 0.1 * tileSize > 16 ? int(0.8 * tileSize) : int(0.9 * tileSize - 16);
}

FlowThumbnailItem::FlowThumbnailItem(FlowView *view, QPointF pos, int tileSize)
    : m_pFlowView(view)
    , m_tileSize(tileSize)
{
    setAcceptHoverEvents(true);
    setCursor(Qt::PointingHandCursor);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setFlags(ItemIsSelectable);
    setPos(pos);
    // Must precede buildChildren, which ends in layoutTile and so reads this size.
    m_thumbnailSize = thumbnailSideFor(tileSize);
    buildChildren();
    updateItemFeatures(true, false, true);
    view->setThumbnail(this);
}

// The single-flow form isn't selectable, takes the left button alone and has no title or arrow.
// m_singleFlow has to be set before buildChildren, which decides by it.
FlowThumbnailItem::FlowThumbnailItem(FlowView *view, QPointF pos, int width, int height)
    : m_pFlowView(view)
    , m_rect(0, 0, width, height)
    , m_singleFlow(true)
{
    setAcceptHoverEvents(true);
    setCursor(Qt::PointingHandCursor);
    setAcceptedMouseButtons(Qt::LeftButton);
    setPos(pos);
    buildChildren();
    updateItemFeatures(true, false, true);
    view->setThumbnail(this);
}

// The view may have been given another thumbnail meanwhile; that registration must survive, so
// just its own is withdrawn.
FlowThumbnailItem::~FlowThumbnailItem()
{
    if (m_pFlowView && m_pFlowView->thumbnail() == this)
        m_pFlowView->setThumbnail(nullptr);
}

// The children are parented on this item and deleted with it. Their Z values put the frame at the
// back, then the "generating" text and arrow, then picture and title, then the outline, so a
// picture covers the text. layoutTile comes last because it places these items.
void FlowThumbnailItem::buildChildren()
{
    m_pThumbnailItem = new FlowDesignerPixmapItem(this);
    m_pThumbnailItem->setZValue(100);
    m_pFrameItem = new FlowDesignerRoundRectItem(0, 0, 0, 0, this);
    m_pFrameItem->setPen(QPen(kFramePen));
    m_pFrameItem->setBrush(kFrameBrush);
    m_pFrameItem->setZValue(90);
    m_pOutlineItem = new FlowDesignerPolygonItem(this);
    m_pOutlineItem->setPen(QPen(QColor(46, 46, 46, 128)));
    m_pOutlineItem->setZValue(105);
    m_pOutlineItem->setVisible(false);
    if (!m_singleFlow) {
        m_pTitleItem = new FlowDesignerTextItem(this);
        m_pTitleItem->setZValue(100);
    }
    m_pGeneratingItem = new FlowDesignerTextItem(
        QCoreApplication::translate("Omvika::FlowThumbnailItem", "generating"), this);
    m_pGeneratingItem->setDefaultTextColor(QColor(0, 0, 0, 128));
    QFont italic = m_pGeneratingItem->font();
    italic.setItalic(true);
    m_pGeneratingItem->setFont(italic);
    m_pGeneratingItem->setZValue(95);
    if (!m_singleFlow) {
        m_pArrowItem = new FlowDesignerPolygonItem(this);
        m_pArrowItem->setPen(QPen(QColor(0, 0, 0, 48)));
        m_pArrowItem->setBrush(QColor(0, 0, 0, 48));
        m_pArrowItem->setZValue(95);
        m_pArrowItem->setVisible(false);
    }
    layoutTile();
}

void FlowThumbnailItem::layoutTile()
{
    // The bounding rectangle follows the frame, so the scene must be told before the frame
    // changes.
    prepareGeometryChange();
    if (m_singleFlow) {
        const double w = m_rect.width();
        const double h = m_rect.height();
        m_pFrameItem->setRect(m_rect);
        m_pThumbnailItem->setPos(0.05 * w, 0.05 * h);
        m_pOutlineItem->setPolygon(QPolygonF({QPointF(0.05 * w, 0.05 * h), QPointF(0.05 * w, 0.95 * h),
                                              QPointF(0.95 * w, 0.95 * h), QPointF(0.95 * w, 0.05 * h)}));
        return;
    }
    const int s = m_tileSize;
    const int d = m_thumbnailSize;
    // With a tile of 200 and a picture of 160, x0 and y0 are 20, the picture spans 20 to 180, and
    // the arrow points right between x 184 and 196.
    const double x0 = (s - d) / 2;
    const double y0 = 0.1 * s;
    m_pFrameItem->setRect(0, 0, s, s);
    m_pThumbnailItem->setPos(x0, y0);
    m_pOutlineItem->setPolygon(
        QPolygonF({QPointF(x0, y0), QPointF(x0 + d, y0), QPointF(x0 + d, y0 + d), QPointF(x0, y0 + d)}));
    m_pArrowItem->setPolygon(QPolygonF({QPointF(s - x0 + 4, y0), QPointF(s - x0 + 4, y0 + d),
                                        QPointF(s - 4, y0 + d / 2)}));
}

QRectF FlowThumbnailItem::boundingRect() const
{
    return shape().boundingRect();
}

QPainterPath FlowThumbnailItem::shape() const
{
    // Empty until buildChildren has made the frame, as Qt may ask for the shape before that.
    return m_pFrameItem ? m_pFrameItem->shape() : QPainterPath();
}

// Centres the title in the strip below the picture. For a tile of 200, a picture of 160 and a font
// height of 16, the middle lies at 20 + 160 + 10 = 190 and the result is 190 - 8 - 2 = 180.
int FlowThumbnailItem::textVPos() const
{
    const int fh = QFontMetrics(m_pTitleItem ? m_pTitleItem->font() : QFont()).height();
    const int s = m_tileSize;
    const int d = m_thumbnailSize;
    return int(0.1 * s + d + int(0.9 * s - d) / 2) - fh / 2 - 2;
}

QPixmap FlowThumbnailItem::makePicture()
{
    if (m_singleFlow)
        return m_pFlowView->flowThumbnail(
            QRectF(0, 0, int(0.9 * m_rect.width()), int(0.9 * m_rect.height())));
    return m_pFlowView->flowThumbnail(m_thumbnailSize, true);
}

// Needs the title item, so it is for tiles only. It must run again after a change of text or font,
// since the width shifts.
void FlowThumbnailItem::placeTitle()
{
    const int tw = m_pTitleItem->actualItemWidth();
    m_pTitleItem->setPos(m_tileSize / 2 - tw / 2, textVPos());
}

void FlowThumbnailItem::updateItemFeatures(bool updateTexts, bool updateThumbnail,
                                           bool updateToolTip)
{
    if (updateThumbnail) {
        const QPixmap picture = makePicture();
        m_pThumbnailItem->setPixmap(picture);
        if (m_singleFlow)
            m_pThumbnailItem->setPos(int(0.5 * m_rect.width()) + m_rect.x() - picture.width() / 2,
                                     int(0.5 * m_rect.height()) + m_rect.y() - picture.height() / 2);
    }
    if (updateTexts) {
        const int fh = QFontMetrics(m_pGeneratingItem->font()).height();
        const int gw = m_pGeneratingItem->actualItemWidth();
        if (m_singleFlow) {
            m_pGeneratingItem->setPos(int(0.5 * m_rect.width()) - gw / 2,
                                      int(0.5 * m_rect.height()) - fh / 2 - 2);
        } else {
            const QFontMetrics metrics(m_pTitleItem->font());
            m_pTitleItem->setPlainText(metrics.elidedText(m_pFlowView->flowName(), Qt::ElideRight,
                                                          int(0.75 * m_tileSize)));
            placeTitle();
            const int titleHeight = metrics.height();
            m_pGeneratingItem->setPos(m_tileSize / 2 - gw / 2, m_tileSize / 2 - titleHeight / 2 - 2);
        }
    }
    if (updateToolTip)
        setToolTip(m_pFlowView->flow().getHeader().getField(QStringLiteral("Description")).getValue());
}

void FlowThumbnailItem::prepareThumbnailGeneration()
{
    m_pGeneratingItem->setVisible(isVisible());
    m_pOutlineItem->setVisible(false);
    m_pThumbnailItem->setPixmap(QPixmap());
}

void FlowThumbnailItem::performThumbnailGeneration()
{
    // The layout must be loaded before the view renders the picture from it.
    if (!m_pFlowView->layoutLoaded())
        m_pFlowView->loadFlowObjectLayout();
    const QPixmap picture = makePicture();
    if (m_singleFlow) {
        const double x = int(0.5 * m_rect.width()) + m_rect.x() - picture.width() / 2;
        const double y = int(0.5 * m_rect.height()) + m_rect.y() - picture.height() / 2;
        m_pThumbnailItem->setPos(x, y);
        // The outline follows the picture's real size here, replacing the five percent margins
        // that layoutTile assumed.
        m_pOutlineItem->setPolygon(QPolygonF({QPointF(x, y), QPointF(x, y + picture.height()),
                                              QPointF(x + picture.width(), y + picture.height()),
                                              QPointF(x + picture.width(), y)}));
    }
    m_pThumbnailItem->setPixmap(picture);
    m_pGeneratingItem->setVisible(false);
    m_pOutlineItem->setVisible(isVisible());
}

// False means the size is unchanged and the picture kept. True means the picture was emptied, so
// the caller has to see that performThumbnailGeneration runs.
bool FlowThumbnailItem::resizeItem(const QSize &size)
{
    if (size == QSize(int(m_rect.width()), int(m_rect.height())))
        return false;
    m_rect = QRectF(0, 0, size.width(), size.height());
    layoutTile();
    m_pThumbnailItem->setPixmap(QPixmap());
    m_pGeneratingItem->setVisible(isVisible());
    updateItemFeatures(true, false, false);
    prepareThumbnailGeneration();
    return true;
}

bool FlowThumbnailItem::resizeItem(const int &tileSize)
{
    if (tileSize == m_tileSize)
        return false;
    m_tileSize = tileSize;
    m_thumbnailSize = thumbnailSideFor(tileSize);
    layoutTile();
    m_pThumbnailItem->setPixmap(QPixmap());
    updateItemFeatures(true, false, false);
    prepareThumbnailGeneration();
    return true;
}

void FlowThumbnailItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    FlowDesignerItemGroup::mouseDoubleClickEvent(event);
    if (const auto &activate = CanvasServices::instance().activateFlow)
        activate(m_pFlowView, true);
}

QVariant FlowThumbnailItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // This change is sent before the state switches, so value holds the new state while isSelected
    // still gives the old one.
    if (change == ItemSelectedChange && m_pFrameItem) {
        const bool selected = value.toBool();
        m_pFrameItem->setPen(QPen(selected ? kSelectedPen : kFramePen));
        m_pFrameItem->setBrush(selected ? kSelectedBrush : kFrameBrush);
        // The heavier weight widens the text, so the title is centred again.
        if (m_pTitleItem) {
            QFont font = m_pTitleItem->font();
            font.setWeight(static_cast<QFont::Weight>(selected ? 600 : 400));
            m_pTitleItem->setFont(font);
            placeTitle();
        }
        // Selecting one tile deselects the other items in the scene. Other tiles then get this
        // call with false and don't enter the loop.
        if (selected && scene()) {
            for (QGraphicsItem *other : scene()->selectedItems()) {
                if (other != this)
                    other->setSelected(false);
            }
        }
    }
    return FlowDesignerItemGroup::itemChange(change, value);
}

} // namespace Omvika
