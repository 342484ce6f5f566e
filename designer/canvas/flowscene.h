#pragma once
#include <QBrush>
#include <QCursor>
#include <QGraphicsScene>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

class QAction;
class QGraphicsLineItem;
class QMenu;
class QUrl;

namespace Omvika {

class FlowAbstractItem;
class FlowConnectionItem;
class FlowElementItem;
class FlowView;

// The graphics scene of one open flow, owned by its view. It draws the
// background for the flow's state, the header image at the origin, the
// content rectangle, and refreshes the job counts every second while the
// flow cannot be edited; it takes the editing input (drawing connections,
// keys, drops) and opens the context menus, turning both into requests to
// the view. GUI thread only.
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
    // The type of connection `source` to `target` gets; empty when the
    // rules refuse it (or no connection is being drawn).
    QString checkConnectionAvailability(FlowElementItem *source, FlowElementItem *target);
    // Why `element`, a Script element, can't start (`incoming` false) or
    // end (`incoming` true) a connection; empty when it can, or when it is
    // no Script element. Told the user when a connection is refused.
    static QString scriptConnectionRefusal(FlowElementItem *element, bool incoming);
    // Tells the user the refusal above, when there is one; true when told.
    static bool tellScriptConnectionRefusal(FlowElementItem *element, bool incoming);
    // Starts drawing a connection from m_pConnectionStart to `point`.
    void initiateConnection(const QPointF &point);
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
    void actionIncludeTheseFiles();
    void actionExcludeTheseFiles();

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void dragEnterEvent(QGraphicsSceneDragDropEvent *event) override;
    void dragMoveEvent(QGraphicsSceneDragDropEvent *event) override;
    void dropEvent(QGraphicsSceneDragDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QBrush brushForState() const;
    // The canvas item at `point`, followed up to the one without a parent;
    // null over nothing or over an item of another kind.
    FlowAbstractItem *topmostItem(const QPointF &point) const;
    // An element bound to a folder field ("Path"); null otherwise.
    FlowElementItem *folderElementAt(const QPointF &point) const;
    // Copies dropped or pasted files into `folder` and has the server scan
    // the element's folder.
    void copyIntoFolder(const QList<QUrl> &urls, const QString &folder,
                        FlowElementItem *element);
    void requestScanNow(FlowElementItem *element);
    // Hands a mouse event to the name being edited in place; false when no
    // name is being edited.
    bool forwardToNameEditor(QGraphicsSceneMouseEvent *event);
    void finishNewConnection(const QPoint &screenPos);
    // Context menus.
    void fillCanvasMenu(QMenu *menu);
    void fillActiveFlowMenu(QMenu *menu);
    void fillSelectionMenu(QMenu *menu);
    void fillElementMenu(QMenu *menu);
    void fillConnectionMenu(QMenu *menu);
    QAction *addMenuAction(QMenu *menu, const QString &id, const QString &text,
                           const char *icon = nullptr);
    void chooseImage(const QString &key, const QString &tag);
    void chooseScriptPackage();
    void managePath();
    void recreateFolder();
    void editMask(const QString &tag);

    bool m_syncingRect = false; // syncSceneRectToSelection is under way
    int m_refreshCount = 0;
    void rebuildBrushes(const QSizeF &scale);
};

} // namespace Omvika
