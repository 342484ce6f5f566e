#pragma once
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>
#include "designer/flowcheck/flowvalidator.h"
#include "designer/panelinks/workspacelink.h"

class QPrinter;
class QWidget;
class QUndoStack;

namespace DVCore {
class Flow;
class FlowObject;
}

namespace GuiLib {
class PropertyCollection;
}

namespace Omvika {

class FlowAbstractItem;
class FlowConnectionItem;
class FlowElementItem;
class FlowScene;
class FlowThumbnailItem;
struct FlowViewCanvas;

// One managed flow as the designer holds it: the flow document, the cache
// file it is written back to, and the flow's state as the server last
// reported it. The canvas items live elsewhere; this class carries what the
// flow manager and the flows pane need of a flow; the workspace panes
// reach the flow on the canvas as its FlowCanvasLink. GUI thread only.
class FlowView : public QObject, public FlowCanvasLink
{
    Q_OBJECT
public:
    // The states a view knows; any other text reads as "Undefined".
    static const QStringList &knownStates();

    // Takes `flow` (a copy of it) when given, else reads the cache file at
    // `path`; throws WendroDesignerError("Error reading flow data.") when
    // the file cannot be read.
    FlowView(const QString &path, const DVCore::Flow *flow);
    ~FlowView() override;

    QString flowId() const;
    QString flowName() const;
    QString filePath() const { return m_path; }
    const DVCore::Flow &flow() const { return *m_flow; }
    // The document the editing commands change; written back with saveFlow.
    DVCore::Flow &flowDocument() { return *m_flow; }
    // Writes the document to the cache file; false when that failed.
    bool saveFlow(bool refreshTimeStamp);

    // The displayed status: "Invalid" while the validator lists problems,
    // "Locked" for a locked flow that is "Ready" or "CheckedOut", else the
    // stored status.
    QString flowStatus() const;
    QString storedStatus() const { return m_status; }
    // The resource of the status image of the displayed state.
    QString flowStatusImage() const;
    // Emits statusChanged (with `refreshPane`), on which the flow manager
    // has the flows pane's row show the new state; the row follows every
    // call, whatever the flag.
    void setFlowStatus(const QString &status, bool refreshPane);

    // Replaces the flow by `flowXml` and writes it to the cache file
    // (keeping its time stamp); false when the text does not parse or the
    // file cannot be written, the flow then unchanged.
    // Items keep standing: they are bound to the objects of the new
    // document with the same ids. With `refreshProperties` the properties
    // pane re-reads an active flow.
    bool updateFlowBody(const QString &flowXml, bool refreshProperties = false);
    // The server's answer to a submission: the answered flow replaces the
    // view's flow when there is one; true when the server reported no
    // problem (an empty validation result).
    bool processSubmissionResults(const QString &outputXml, const QString &resultXml,
                                  bool validate);
    // True when the flow was edited here (a step on the undo stack, done or
    // undone) since the server's copy last came in or the server took this
    // one: changes the server does not have.
    bool hasEditsTheServerLacks() const { return m_editedSinceSync; }
    // The last validation result that came with a refused submission.
    QString lastValidationResult() const { return m_lastResult; }
    // What the server's last result said.
    FlowValidator &validator() { return m_validator; }

    // ---- The canvas side: items, scene, lock, selection, pictures.
    // Creates the canvas items of all flow objects once; a connection whose
    // source or target is missing is removed and the file rewritten.
    void loadFlowObjectLayout();
    bool layoutLoaded() const;
    // Creates and files the item of one object (takes the heap handle).
    void addFlowItem(DVCore::FlowObject *object);
    bool hasFlowItem(DVCore::FlowObject *object) const;
    // Raises "LastObjId" to the largest object id (saving the file); with
    // `checkDuplicateIds` reports a duplicate id once for this view.
    void checkFlowSanity(bool checkDuplicateIds);
    QString generateElementName(const DVCore::FlowObject &object, const QString &baseName);
    bool isActiveFlow() const;
    void setActiveFlow(bool active);
    bool isClientControlled() const;

    QPixmap flowStatusPixmap() const;
    bool isEditable() const override;
    bool isWaiting() const;
    // Where the canvas's context menu was last opened on this flow.
    QPointF contextPoint() const override;

    void setSelectedItems(QList<FlowAbstractItem *> items);
    bool hasElementInSelection() const;
    void ChangeFocusColor(bool inactive);
    // Folder path to "<id>-/-<name>"; elements without an existing folder
    // are filed under "EMPTYPATH", several values for that key.
    QMultiMap<QString, QString> selectedBackingFolders() const;
    QMultiMap<QString, QString> allBackingFolders() const;

    FlowScene *scene();
    QMap<QString, FlowElementItem *> &elementItems();
    QMap<QString, FlowConnectionItem *> &connectionItems();
    QList<FlowAbstractItem *> &selectedItems();
    FlowThumbnailItem *thumbnail() const;
    void setThumbnail(FlowThumbnailItem *tile);

    // ---- Editing: every change is one step on the undo stack; a command
    // that refuses (a cancelled folder choice, an empty clipboard) is not
    // pushed. Each request ends with the sanity check and flowChanged.
    QUndoStack *undoStack();
    // The flow's own properties (name, description, images); their changes
    // reach flowPropertyChangedHandler.
    GuiLib::PropertyCollection *flowProperties();
    void addFlowElement(const QString &type, const QPointF &point, bool applyFields,
                        QMap<QString, QString> &fieldValues) override;
    void addFlowConnection(const QString &sourceId, const QString &targetId, const QString &type);
    void pasteElements(bool atPoint, QPoint point);
    void moveSelectedElements(const QPointF &offset, bool moveItems, const QString &key);
    void alignElements(bool horizontal);
    void removeSelectedElements();
    // The jobs waiting in the folders of the selected elements, each as
    // "<name> (in '<element>')".
    QStringList jobsLeftBySelection();
    // Puts the selected elements and the connections between them on the
    // clipboard.
    void copyElements();
    // Toggles "Hold" of the connection and of those held with it: on the
    // server while the flow runs, else as one undoable step.
    void holdReleaseConnection(FlowConnectionItem *connection);
    // Copies the clipboard's files into the folders of the selected
    // elements and has the server scan them.
    void pasteFilesToElements();
    void updateConfiguratorIcons();
    // Applies a validation answer of the server.
    void validateFlow(const QString &validationXml);

    QPixmap flowThumbnail(const int &width, const bool &square);
    QPixmap flowThumbnail(const QRectF &area);
    void printFlow(QPrinter *printer);

    // The lock of a flow: the header field "Locked" ("Yes"/"No") with the
    // lock password in its attribute "LockPassword". A password is stored
    // as a salted hash; flows locked by earlier designers carry it in the
    // old scrambled form, which still unlocks them. An empty password
    // stores nothing, and such a flow unlocks with any text.
    bool isLocked() const;
    // The version of the server's flow the copy was made from ("0" for a
    // flow the server never numbered); a copy of another version than the
    // server's holds is out of date.
    static QString revisionOf(const DVCore::Flow &flow);
    bool isLockedWithPassword() const;
    // Locks the flow and writes it to its cache file with a new time
    // stamp; false when it could not be written (the flow then unchanged).
    bool lockFlow(const QString &password);
    // The same with the stored form made once for several flows
    // (hashLockPassword; empty for no password).
    bool lockFlowWithStoredPassword(const QString &stored);
    // Gives the flow the name `name` and writes it to its cache file with
    // a new time stamp; false when it could not be written (the flow then
    // unchanged).
    bool renameFlow(const QString &name);
    // `wanted` when no flow of `views` but `self` has that name, else
    // "<wanted> (1)", "<wanted> (2)", ...: the first one free, as an
    // imported flow is named.
    static QString freeFlowName(const QString &wanted, const QList<FlowView *> &views,
                                const FlowView *self);
    // Tells the user over `parent` that the name asked for was in use and
    // the flow is named `chosen` instead.
    static void tellNameTaken(QWidget *parent, const QString &wanted, const QString &chosen);
    // The stored form of a lock password: empty for an empty password, an
    // empty text also when no salt could be drawn (`ok` false then).
    static QString hashLockPassword(const QString &password, bool *ok);
    // Unlocks the flow when `password` matches the stored one and writes
    // it back with a new time stamp; false on a wrong password or a failed
    // write (the flow then stays locked). `verified` (when given) keeps the
    // outcome per stored form, so that flows locked together are checked
    // once.
    bool unlockFlow(const QString &password, QHash<QString, bool> *verified = nullptr);
    // The scrambled form older designers stored: each Latin-1 byte
    // exclusive-or'd with a running key. Kept only to unlock such flows.
    static QString legacyScramble(const QString &password);

public slots:
    // A property of an element or a connection changed (its sender).
    void propertyChangedHandler();
    // A property of the flow itself changed (its sender).
    void flowPropertyChangedHandler();
    void updateAfterPropertyChanged(bool imageChanged);
    void selectAll();
    void emitSelectedBackingFoldersChanged();
    void emitSelectionChanged();

signals:
    void flowChanged(bool redrawRequired);
    // hasEditsTheServerLacks changed.
    void serverLacksEditsChanged(bool lacks);
    void selectedItemChanged();
    void statusChanged(const QString &status, bool refreshPane);
    void selectedBackingFoldersChanged(const QString &flowId,
                                       const QMultiMap<QString, QString> &folders);

private:
    // Writes `changed` to the cache file with a fresh time stamp and takes
    // it as the view's flow; false (the flow unchanged) when that failed.
    bool commit(std::unique_ptr<DVCore::Flow> changed);

    QString m_path;
    std::unique_ptr<DVCore::Flow> m_flow;
    QString m_status;
    QString m_lastResult;
    FlowValidator m_validator;
    bool m_editedSinceSync = false; // see hasEditsTheServerLacks
    void setEditedSinceSync(bool edited);

    struct CanvasDeleter
    {
        void operator()(FlowViewCanvas *canvas) const;
    };
    // Declared last so the items go before the flow they point into.
    mutable std::unique_ptr<FlowViewCanvas, CanvasDeleter> m_canvas;
    FlowViewCanvas &canvas() const;
    // The scene follows a new status (background, refresh timer).
    void syncCanvasToStatus();
    // After the flow document was replaced: the canvas items bound to it.
    void reloadCanvasItems();
    // Binds every item to the object of its id in the current document;
    // false (nothing changed) when an item or an object has no partner.
    bool rebindCanvasItems();
    // The end of every editing request.
    void finishEdit();
};

} // namespace Omvika
