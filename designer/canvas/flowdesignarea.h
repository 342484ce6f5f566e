#pragma once
#include <QGraphicsView>
#include <QList>
#include <QStringList>

class QAction;
class QMenu;

namespace Omvika {

class FlowThumbnailItem;
class FlowView;

// The canvas in the middle of the designer: empty, one flow at full size
// (the flow's own scene), or several flows as a grid of thumbnail tiles.
// A flow shown at full size can be scaled down to fit the canvas, and
// stays editable so; the ids of the flows shown so are kept in
// "General/ScaleToFitFlows". GUI thread only.
class FlowDesignArea : public QGraphicsView
{
    Q_OBJECT
public:
    FlowDesignArea();
    ~FlowDesignArea() override;

    void loadFlow(FlowView *view);
    void loadFlows(QList<FlowView *> views, bool rebuild);
    void unload();
    bool canShowAtFullSize() const;
    // A flow's own scene is shown (at full size or scaled to fit).
    bool showsFlow() const { return m_pCurrentFlow != nullptr; }
    // The shown flow is scaled to fit the canvas.
    bool isScaledToFit() const { return m_pCurrentFlow && m_fitted; }
    // Scales the shown flow so that all of it is in sight, never above its
    // full size; nothing when no flow's scene is shown.
    void scaleToFit();
    QGraphicsItem *selectedTile() const;
    QPointF contextPoint() const;
    bool isScrolling() const;

    // The tile size and per-row count for `count` flows on a frame `width`
    // wide with `tilesInARow` wanted: {n, s}.
    static QPair<int, int> tileLayout(int width, int count, int tilesInARow);

    FlowView *m_pCurrentFlow = nullptr;
    QList<FlowView *> m_shownFlows;
    QStringList m_scaleToFitFlows;

    QGraphicsScene *tilesScene() const { return m_pTilesScene; }
    QGraphicsScene *emptyScene() const { return m_pEmptyScene; }
    QMenu *contextMenu() const { return m_pContextMenu; }
    QAction *scanFoldersAction() const { return m_pScanFoldersAction; }
    // Opens the tile menu for the tile under `viewportPos` without running
    // it: what contextMenuEvent prepares before the menu shows.
    void prepareContextMenu(const QPoint &viewportPos);
    FlowThumbnailItem *contextTile() const { return m_pContextTile; }
    void finishContextMenu();

public slots:
    void retileThumbnails();
    void reloadThumbnails();
    void syncTilesToGeometry(bool startTimer = false);
    void showAtFullSize();

protected:
    bool event(QEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    void showScene(QGraphicsScene *scene, bool interactive);
    // "Scan folders now" on the tile under the open menu.
    void scanContextTile();
    void removeTile(FlowView *view);
    void activate(FlowView *view);
    // The scale at which the shown flow's items fit the viewport.
    void applyFit();
    void notifyActions();

    QGraphicsScene *m_pEmptyScene;
    QGraphicsScene *m_pTilesScene = nullptr;
    int m_syncTimerId = 0;
    int m_reloadTimerId = 0;
    QList<int> m_timerIds;
    QMenu *m_pContextMenu;
    FlowThumbnailItem *m_pContextTile = nullptr;
    QAction *m_pScanFoldersAction;
    bool m_loading = false; // loadFlows is under way
    bool m_fitted = false;  // the shown flow is scaled to fit
};

} // namespace Omvika
