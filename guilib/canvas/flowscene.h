#pragma once
#include <QBrush>
#include <QCursor>
#include <QGraphicsScene>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

class QGraphicsLineItem;
class QMenu;

namespace Omvika {

class FlowConnectionItem;
class FlowElementItem;
class FlowView;

// The graphics scene of one open flow, owned by its view. This side draws:
// the background for the flow's state, the header image at the origin, the
// content rectangle, and the refresh of the job counts every second while
// the flow cannot be edited. GUI thread only.
class FlowScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit FlowScene(FlowView *view);
    ~FlowScene() override;

    // Reloads the background and header images and rebuilds the brushes.
    void updateSceneBackground();
    // Picks the brush for the state; runs the refresh timer while the flow
    // is not editable.
    void syncSceneToFlow();
    void updateItemFeatures(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6);
    bool isBackgroundImageExist() const;
    // Rebuilds the brushes with the background image at `scale`; (-1, -1)
    // is the natural size.
    void scaleBackgroundImage(const QSizeF &scale);
    // The content rectangle. With `recompute` from the items (24 beyond the
    // last element, always holding the origin and the header image), else
    // the stored one; `tight` gives the items' bounds alone.
    QRectF actualSceneRect(bool recompute, bool tight);
    void cropExtraWhiteSpace();
    QRectF sceneSelectionRect() const;
    void syncSceneRectToSelection();
    void updateSceneRect() { syncSceneRectToSelection(); }
    bool isItemVisible(FlowElementItem *element) const;
    void terminateConnection();
    bool isRefreshing() const { return m_SceneTimer.isActive(); }
    // How many job-count refreshes the scene has made (timer and scans).
    int refreshCount() const { return m_refreshCount; }
    QPointF contextPos() const { return m_ContextPos; }
    // Asks the server to scan the flow's folders now; the scene refreshes
    // its job counts when the server reports the scan started.
    void requestScanFoldersNow();

    FlowView *m_pFlowView;
    QTimer m_SceneTimer;
    QBrush m_EditBrush;
    QBrush m_RunBrush;
    QBrush m_InvalidBrush;
    QBrush m_LockBrush;
    QPixmap m_HeaderPixmap;
    QPixmap m_BackgroundPixmap;
    QGraphicsLineItem *m_pRubberLine;
    QCursor m_AllowedCursor;
    QCursor m_NotAllowedCursor;
    QCursor m_NeutralCursor;
    QMenu *m_pTrafficMenu;
    QRectF m_ContentRect;
    bool m_bMousePressed = false;
    bool m_bConnecting = false;
    bool m_bMoving = false;
    bool m_bThumbnailRendering = false;
    QPointF m_ContextPos;
    QPointF m_LastMousePos;
    FlowElementItem *m_pConnectionStart = nullptr;
    FlowElementItem *m_pContextElement = nullptr;
    FlowConnectionItem *m_pContextConnection = nullptr;
    FlowConnectionItem *m_pNewConnection = nullptr;
    QString m_ExplorePath;
    QList<FlowConnectionItem *> m_MovingConnections;

protected slots:
    void sceneTimerTimeout();
    void trafficTypeClicked();
    // "Scan folders now" of the canvas: asks the server to scan the flow's
    // folders at once.
    void contextActionClicked();

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private:
    QBrush brushForState() const;
    bool m_syncingRect = false; // syncSceneRectToSelection is under way
    int m_refreshCount = 0;
    void rebuildBrushes(const QSizeF &scale);
};

} // namespace Omvika
