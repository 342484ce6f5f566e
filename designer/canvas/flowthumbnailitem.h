#pragma once
#include "designer/canvas/flowdesigneritems.h"
#include <QSize>

namespace Omvika {

class FlowView;

// A picture of one whole flow on the canvas: a square tile of a grid (with
// the flow's name below the picture, selectable) or the single preview
// that fills the canvas (not selectable). The view points back to its tile
// while the tile lives. GUI thread only.
class FlowThumbnailItem : public FlowDesignerItemGroup
{
public:
    FlowThumbnailItem(FlowView *view, QPointF pos, int tileSize);
    FlowThumbnailItem(FlowView *view, QPointF pos, int width, int height);
    ~FlowThumbnailItem() override;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;

    void updateItemFeatures(bool updateTexts, bool updateThumbnail, bool updateToolTip);
    // False when the size is unchanged; else rebuilt and the picture stale.
    bool resizeItem(const QSize &size);
    bool resizeItem(const int &tileSize);
    void prepareThumbnailGeneration();
    void performThumbnailGeneration();
    int textVPos() const;

    FlowView *flowView() const { return m_pFlowView; }
    // The view is going away before its tile: the tile no longer points
    // back to it.
    void forgetView() { m_pFlowView = nullptr; }
    bool isSingleFlow() const { return m_singleFlow; }
    int tileSize() const { return m_tileSize; }
    int thumbnailSize() const { return m_thumbnailSize; }
    FlowDesignerPixmapItem *pictureItem() const { return m_pThumbnailItem; }
    FlowDesignerTextItem *titleItem() const { return m_pTitleItem; }
    FlowDesignerTextItem *generatingItem() const { return m_pGeneratingItem; }
    FlowDesignerPolygonItem *outlineItem() const { return m_pOutlineItem; }
    FlowDesignerPolygonItem *arrowItem() const { return m_pArrowItem; }

    // The side of a tile's picture for a tile of side `tileSize`.
    static int thumbnailSideFor(int tileSize);

protected:
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    void buildChildren();
    void layoutTile();
    QPixmap makePicture();
    void placeTitle();

    FlowView *m_pFlowView;
    FlowDesignerPixmapItem *m_pThumbnailItem = nullptr;
    FlowDesignerRoundRectItem *m_pFrameItem = nullptr;
    FlowDesignerTextItem *m_pTitleItem = nullptr;
    FlowDesignerTextItem *m_pGeneratingItem = nullptr;
    FlowDesignerPolygonItem *m_pArrowItem = nullptr;
    FlowDesignerPolygonItem *m_pOutlineItem = nullptr;
    int m_thumbnailSize = 0;
    int m_tileSize = 0;
    QRectF m_rect;
    bool m_singleFlow = false;
};

} // namespace Omvika
