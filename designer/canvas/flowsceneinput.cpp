// The editing input of the flow scene: the rules for new connections and
// their drawing, mouse, keys, and dropped files, folders and new elements.
#include "core/flow/connectionrule.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsLineItem>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

namespace Omvika {

namespace {

// MIME format of a new element dragged onto the canvas. Its data is read as UTF-8 text:
// "connection" starts drawing a connection, and other text goes to the view as the type of element
// to add.
const QString kElementIdFormat = QStringLiteral("wendro.designer/flowelementid");
// Field that marks an element as bound to a folder. folderElementAt tests for it, dropping a
// folder on an element sets the property of this name, and a Folder element made by a drop starts
// with it filled.
const QString kPath = QStringLiteral("Path");
const QString kFolder = QStringLiteral("Folder");
const QString kApplication = QStringLiteral("Application");

// Used for item types, "Yes" fields and dragged ids, where case must not matter. Tests written
// with == or != in this code, such as those for "TrafficLight" and kApplication, remain
// case-sensitive.
bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Compares the whole set of held buttons, so left and right held together (LeftButton |
// RightButton) gives false, unlike a test with & for the left button.
bool noneOrLeftOnly(Qt::MouseButtons buttons)
{
    return buttons == Qt::NoButton || buttons == Qt::LeftButton;
}

// The modifier sets that sweep elements into the selection.
bool isSweepModifier(Qt::KeyboardModifiers modifiers)
{
    // Other bits, such as the keypad modifier, are masked out first so that they can't spoil the
    // exact comparisons below. Meta is kept in, so a combination holding it matches none of them.
    const Qt::KeyboardModifiers m =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Alt alone and Shift+Alt are not in the list, so a drag with them goes on to the normal mouse
    // handling.
    return m == Qt::ControlModifier || m == Qt::ShiftModifier
           || m == (Qt::ShiftModifier | Qt::ControlModifier)
           || m == (Qt::ControlModifier | Qt::AltModifier)
           || m == (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

// Used with `connecting` true when drawing starts and false when it ends. Clearing
// ItemIsSelectable also makes Qt deselect an item that is selected, so the selection doesn't
// survive the start of a connection.
void setConnectingLook(FlowAbstractItem *item, bool connecting, const QCursor &cursor)
{
    item->setFlag(QGraphicsItem::ItemIsSelectable, !connecting);
    item->setAcceptHoverEvents(!connecting);
    item->setCursor(cursor);
}

// Unlike a widget's drop event, the scene's does not count as accepted by
// taking the proposed action alone.
void acceptProposed(QGraphicsSceneDragDropEvent *event)
{
    event->acceptProposedAction();
    event->accept();
}

} // namespace

// Only the first item under the point, other than the rubber line, decides the result. If its
// top-level parent is no FlowAbstractItem the answer is null, and items lying beneath it are not
// tried.
FlowAbstractItem *FlowScene::topmostItem(const QPointF &point) const
{
    for (QGraphicsItem *item : items(point, Qt::IntersectsItemShape, Qt::DescendingOrder)) {
        // While a connection is being drawn the rubber line ends at the cursor, so without this
        // skip it could hide the element the user is pointing at.
        if (item == m_pRubberLine)
            continue;
        return dynamic_cast<FlowAbstractItem *>(item->topLevelItem());
    }
    return nullptr;
}

FlowElementItem *FlowScene::folderElementAt(const QPointF &point) const
{
    // The cast gives null for a connection as well as for empty canvas, so the field is looked up
    // only on an element.
    auto *element = dynamic_cast<FlowElementItem *>(topmostItem(point));
    return element && element->flowObject()->hasField(kPath) ? element : nullptr;
}

QString FlowScene::checkConnectionAvailability(FlowElementItem *source, FlowElementItem *target)
{
    // m_pConnectionStart must still be set here even though the source is passed in. A caller that
    // clears it before asking gets an empty type for every pair.
    if (!m_pConnectionStart || !source || !target || source == target)
        return QString();
    const QString sourceId = source->objectId();
    const QString targetId = target->objectId();
    // Refuses a second connection in the same direction: with A to B present, drawing A to B again
    // finds A's id as "Sourceobject" among B's incoming connections.
    for (FlowConnectionItem *c : std::as_const(target->m_incomingConnections)) {
        if (c->fieldText(QStringLiteral("Sourceobject")) == sourceId)
            return QString();
    }
    // Refuses the direct way back: with B to A present, drawing A to B finds A's id as
    // "Destobject" among B's outgoing connections.
    for (FlowConnectionItem *c : std::as_const(target->m_outgoingConnections)) {
        if (c->fieldText(QStringLiteral("Destobject")) == sourceId)
            return QString();
    }
    // A script element takes connections once its package can be read and
    // has declared that it takes jobs; the rest is the rule the server
    // activates by.
    if (sameText(target->itemType(), QStringLiteral("ScriptElement"))
        && !(sameText(target->fieldText(QStringLiteral("IncomingConnections")), QStringLiteral("Yes"))
             && FlowElementItem::isValidScriptPackage(target->fieldText(QStringLiteral("ScriptPackage")))))
        return QString();
    // A loop of folders no hold or filter ends would keep a job circling.
    if (!DVCore::ConnectionRule::endlessLoop(source->flowObject()->getFlow(), *source->flowObject(),
                                             *target->flowObject())
             .isEmpty())
        return QString();
    return DVCore::ConnectionRule::connectionType(*source->flowObject(), *target->flowObject(),
                                                  source->outgoingConnectionTypes());
}

// The tests run from the most basic cause to the most specific, so the user reads the first thing
// to put right: no package, then an unreadable one, then one that takes no incoming connections.
// For an incoming connection they match the script conditions in checkConnectionAvailability; keep
// the two in step, or a refusal goes unexplained.
QString FlowScene::scriptConnectionRefusal(FlowElementItem *element, bool incoming)
{
    if (!element || !sameText(element->itemType(), QStringLiteral("ScriptElement")))
        return QString();
    const QString name = element->fieldText(QStringLiteral("Name"));
    const QString package = element->fieldText(QStringLiteral("ScriptPackage"));
    if (package.isEmpty())
        return tr("\"%1\" takes connections once its script package is chosen. Choose one in "
                  "its \"Script package\" property first.")
            .arg(name);
    if (!FlowElementItem::isValidScriptPackage(package))
        return tr("\"%1\" takes no connections: its script package %2 can't be read.")
            .arg(name, package);
    // Matters only for the target end. A script element that declares no incoming connections gets
    // no refusal here as the start of one.
    if (incoming
        && !sameText(element->fieldText(QStringLiteral("IncomingConnections")), QStringLiteral("Yes")))
        return tr("\"%1\" takes no incoming connections: its script package declares none.")
            .arg(name);
    return QString();
}

// A refusal for another reason, such as a duplicate or an endless loop, yields no text here, so
// the user sees no message and the result is false.
bool FlowScene::tellScriptConnectionRefusal(FlowElementItem *element, bool incoming)
{
    const QString why = scriptConnectionRefusal(element, incoming);
    if (why.isEmpty())
        return false;
    CanvasServices::message(QMessageBox::Information, tr("Connection not possible"), why);
    return true;
}

// Callers set m_pConnectionStart first; without it nothing happens. From here on mouseMoveEvent
// drags the line's free end, and the next mouse press or Escape ends the drawing.
void FlowScene::initiateConnection(const QPointF &point)
{
    if (!m_pConnectionStart)
        return;
    m_bConnecting = true;
    m_pRubberLine->setLine(QLineF(m_pConnectionStart->scenePos(), point));
    // The line is kept between drawings and belongs to the scene only while one is under way, so
    // it is added only when it isn't there yet.
    if (!m_pRubberLine->scene())
        addItem(m_pRubberLine);
    // Availability is worked out once per element and shown as its cursor, so moving the mouse
    // needs no rule checks. The start element gets the "not allowed" cursor, as a source equal to
    // its target is refused.
    for (FlowElementItem *element : m_pFlowView->elementItems()) {
        const bool allowed = !checkConnectionAvailability(m_pConnectionStart, element).isEmpty();
        setConnectingLook(element, true, allowed ? m_AllowedCursor : m_NotAllowedCursor);
    }
    for (FlowConnectionItem *connection : m_pFlowView->connectionItems())
        setConnectingLook(connection, true, m_NeutralCursor);
}

// Leaves m_pConnectionStart as it is, because mousePressEvent still needs it for the rule check
// after calling this.
void FlowScene::terminateConnection()
{
    for (FlowElementItem *element : m_pFlowView->elementItems())
        setConnectingLook(element, false, QCursor(Qt::PointingHandCursor));
    for (FlowConnectionItem *connection : m_pFlowView->connectionItems())
        setConnectingLook(connection, false, QCursor(Qt::PointingHandCursor));
    // removeItem takes the line out without deleting it, which lets initiateConnection add the
    // same object again.
    if (m_pRubberLine->scene())
        removeItem(m_pRubberLine);
    m_bConnecting = false;
}

void FlowScene::trafficTypeClicked()
{
    // The chosen type travels in the data of the triggering action, so a direct call, which has no
    // sender, does nothing.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString type = action->data().toString();
    if (type != QLatin1String("Data") && type != QLatin1String("Log")
        && type != QLatin1String("Data with log"))
        return;
    // The menu acts on the first selected item. finishNewConnection therefore selects the new
    // connection before it opens the menu.
    const QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
    if (selection.isEmpty() || selection.first()->itemType() != QLatin1String("TrafficLight"))
        return;
    auto *connection = dynamic_cast<FlowTrafficLightConnectionItem *>(selection.first());
    if (!connection)
        return;
    const bool changed = connection->alternateTrafficLightDefaultValues(type);
    GuiLib::IProperty *property =
        GuiLib::IProperty::findProperty(connection->properties(), QStringLiteral("TrafficType"));
    DVCore::FlowObjectField field = connection->flowObject()->getField(QStringLiteral("TrafficType"));
    // The type is written to both the property and the flow object's field, so pane and flow
    // agree. If either is missing, the flow is saved only when the default values changed.
    if (property && !field.isNull()) {
        property->setValue(type, true, false);
        field.setValue(type);
    } else if (!changed) {
        return;
    }
    m_pFlowView->saveFlow(true);
    connection->updateItemFeatures(false, true, false, false, false, true);
    if (FlowElementItem *source = connection->sourceItem())
        source->validateItem(false, true, QString());
    // The pane is refreshed 100 ms later, after this slot has returned. Passing `this` as context
    // drops the call if the scene is destroyed meanwhile, and the hook is looked up only when the
    // timer fires.
    QTimer::singleShot(100, this, [] {
        if (const auto &refresh = CanvasServices::instance().refreshPropertiesPane)
            refresh();
    });
}

void FlowScene::finishNewConnection(const QPoint &screenPos)
{
    FlowConnectionItem *connection = m_pNewConnection;
    // Cleared before anything else, so one new connection can open the menu at most once, whatever
    // the checks below decide.
    m_pNewConnection = nullptr;
    // The connection may have gone since the press. The pointer is only compared with those the
    // view holds, and not followed until it is found among them.
    if (!connection || !m_pFlowView->connectionItems().values().contains(connection))
        return;
    // The press that made the connection also went on to the base class, which can select the
    // element clicked, so the selection is set back to the connection here.
    m_pFlowView->setSelectedItems({});
    m_pFlowView->setSelectedItems({connection});
    auto *light = dynamic_cast<FlowTrafficLightConnectionItem *>(connection);
    // The menu appears only where there is a choice to make: the connection must support both
    // "Log" and "Data" traffic.
    if (light && connection->itemType() == QLatin1String("TrafficLight")
        && light->supportsTraffic(QStringLiteral("Log"))
        && light->supportsTraffic(QStringLiteral("Data")))
        CanvasServices::showMenu(m_pTrafficMenu, screenPos);
}

bool FlowScene::forwardToNameEditor(QGraphicsSceneMouseEvent *event)
{
    // Applies only when exactly one item is selected and its name is being edited; with two
    // selected, the event takes its normal course.
    const QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
    if (selection.size() != 1 || !selection.first()->itemNameEditing())
        return false;
    FlowDesignerTextItem *text = selection.first()->editableTextItem();
    if (!text)
        return false;
    // The text item expects positions in its own coordinates, so both are converted before the
    // event is sent on. The event itself is changed, so callers return at once when this gives
    // true.
    event->setPos(text->mapFromScene(event->scenePos()));
    event->setLastPos(text->mapFromScene(event->lastScenePos()));
    sendEvent(text, event);
    return true;
}

// While a connection is being drawn, a press ends it, on a valid target or not. Otherwise the
// press updates the folder display, the selection and the properties pane.
void FlowScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const Qt::MouseButtons buttons = event->buttons();
    // With nothing selected in the view's list, an empty area replaces the scene's own selection,
    // which clears what Qt may still hold as selected.
    if (buttons == Qt::LeftButton && event->modifiers() == Qt::NoModifier && !m_bConnecting
        && m_pFlowView->selectedItems().isEmpty())
        setSelectionArea(QPainterPath(), Qt::ReplaceSelection, Qt::IntersectsItemShape);
    if (m_bConnecting) {
        FlowElementItem *start = m_pConnectionStart;
        // Called before the connection is added, so that items are selectable again by the time
        // the view adds it and the selection is read.
        terminateConnection();
        auto *target = dynamic_cast<FlowElementItem *>(topmostItem(event->scenePos()));
        if (event->modifiers() == Qt::NoModifier && noneOrLeftOnly(buttons) && start && target) {
            const QString type = checkConnectionAvailability(start, target);
            // Clicking the start element again simply cancels, without a message.
            if (type.isEmpty() && start != target)
                tellScriptConnectionRefusal(target, true);
            if (!type.isEmpty()) {
                m_pFlowView->addFlowConnection(start->objectId(), target->objectId(), type);
                const QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
                // The new connection is recognised as the view's first selected item, if that is
                // no element. It is only remembered here; the traffic menu waits for
                // mouseReleaseEvent.
                if (!selection.isEmpty() && !selection.first()->isElement())
                    m_pNewConnection = dynamic_cast<FlowConnectionItem *>(selection.first());
            }
        }
        // Cleared only now, since checkConnectionAvailability above refuses everything without it.
        m_pConnectionStart = nullptr;
    } else {
        FlowAbstractItem *top = topmostItem(event->scenePos());
        if (noneOrLeftOnly(buttons)) {
            if (auto *element = dynamic_cast<FlowElementItem *>(top)) {
                const QString path = element->itemPath();
                const auto &show = CanvasServices::instance().showFolderPath;
                if (element->itemType() != kApplication && !path.isEmpty() && show)
                    show(path);
            }
        }
        if ((buttons == Qt::NoButton || buttons == Qt::RightButton) && top && !top->isElement()
            && top->isSelected()) {
            // A right click on a selected connection keeps the selection
            // for its menu.
            m_bMousePressed = true;
            event->accept();
            return;
        }
    }
    QGraphicsScene::mousePressEvent(event);
    // Read after the base class has handled the press, because that is what changes the selection.
    const QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
    const CanvasServices &services = CanvasServices::instance();
    if (selection.size() == 1 && services.loadProperties) {
        // The pane is reloaded only when it shows another item's properties, so clicking the same
        // item again doesn't rebuild it.
        GuiLib::IProperty *shown = services.shownProperties ? services.shownProperties() : nullptr;
        if (selection.first()->properties() != shown)
            services.loadProperties(selection.first()->properties());
    }
    m_bMousePressed = true;
}

void FlowScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    m_LastMousePos = event->scenePos();
    // Needs no button held: after the double click that starts a connection, the line follows the
    // free mouse until the next press.
    if (m_bConnecting && m_pConnectionStart)
        m_pRubberLine->setLine(QLineF(m_pConnectionStart->scenePos(), event->scenePos()));
    if (forwardToNameEditor(event))
        return;
    if (event->buttons() & Qt::LeftButton) {
        if (m_bConnecting)
            return;
        // Sweeping only adds elements passed over and never deselects. It returns before the base
        // class is reached, so the same drag doesn't also move items.
        if (isSweepModifier(event->modifiers())) {
            auto *element = dynamic_cast<FlowElementItem *>(topmostItem(event->scenePos()));
            if (element && !m_pFlowView->selectedItems().contains(element))
                element->setSelected(true);
            return;
        }
    }
    QGraphicsScene::mouseMoveEvent(event);
    if (m_bMoving) {
        // Connections have no movement of their own here; they are redrawn from their elements at
        // each mouse move, and the content rectangle follows.
        for (FlowConnectionItem *connection : std::as_const(m_MovingConnections))
            connection->syncToElements(true);
        syncSceneRectToSelection();
        // A press that turns into a move forgets the connection just made, so the release won't
        // open the traffic menu.
        m_pNewConnection = nullptr;
    }
}

void FlowScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    m_bMousePressed = false;
    QGraphicsScene::mouseReleaseEvent(event);
    finishNewConnection(event->screenPos());
    if (m_bMoving) {
        // The items have moved already; the view records the step.
        m_pFlowView->moveSelectedElements(QPointF(0, 0), false, QString());
        m_bMoving = false;
        m_MovingConnections.clear();
    } else if (event->modifiers() != Qt::ControlModifier) {
        // A copy, not a reference as elsewhere, so the loop keeps to the same items even if
        // preparing an editor alters the selection.
        const QList<FlowAbstractItem *> selection = m_pFlowView->selectedItems();
        for (FlowAbstractItem *item : selection)
            item->prepareNameEditing();
    }
    if (!m_pFlowView->selectedItems().isEmpty())
        m_pFlowView->emitSelectedBackingFoldersChanged();
}

void FlowScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    if (forwardToNameEditor(event))
        return;
    // Drawing takes two steps: this double click on the source starts it, and a later single press
    // on the target finishes it.
    if (noneOrLeftOnly(event->buttons()) && event->modifiers() == Qt::NoModifier) {
        if (FlowAbstractItem *top = topmostItem(event->scenePos())) {
            m_pConnectionStart = dynamic_cast<FlowElementItem *>(top);
            if (m_pConnectionStart && m_pConnectionStart->supportsOutgoingConnection()
                && m_pFlowView->isEditable())
                initiateConnection(event->scenePos());
            else if (m_pConnectionStart && m_pFlowView->isEditable())
                tellScriptConnectionRefusal(m_pConnectionStart, false);
        }
    }
    QGraphicsScene::mouseDoubleClickEvent(event);
}

void FlowScene::keyPressEvent(QKeyEvent *event)
{
    // Ignoring the event lets the key travel on to the parent widgets when the flow can't be
    // edited.
    if (!m_pFlowView->isEditable()) {
        event->ignore();
        return;
    }
    const QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
    // While a name is being edited the base class passes keys to the text, so Backspace deletes a
    // character there and not the element.
    if (selection.size() == 1 && selection.first()->itemNameEditing()) {
        QGraphicsScene::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Accepted up front, so in an editable flow even keys without a case below stop here.
    event->accept();
    switch (event->key()) {
    case Qt::Key_Escape:
        if (modifiers == Qt::NoModifier && m_bConnecting)
            terminateConnection();
        return;
    case Qt::Key_Backspace:
        if (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier) {
            // Deletion goes through the shell's own Delete action, found by its text "&Delete"; if
            // that text differs, Backspace does nothing.
            if (QAction *remove = CanvasServices::shellAction(QStringLiteral("&Delete")))
                remove->trigger();
        }
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // One scene unit per key press. Scene y grows downwards, so Up is (0, -1). Modifiers are
        // not looked at for arrows.
        const QPointF offset = event->key() == Qt::Key_Up     ? QPointF(0, -1)
                               : event->key() == Qt::Key_Down ? QPointF(0, 1)
                               : event->key() == Qt::Key_Left ? QPointF(-1, 0)
                                                              : QPointF(1, 0);
        // A nudge with nothing selected would be an empty undo step.
        if (!m_pFlowView->hasElementInSelection())
            return;
        m_pFlowView->moveSelectedElements(offset, true, QStringLiteral("key-move"));
        syncSceneRectToSelection();
        return;
    }
    default:
        return;
    }
}

// A rough first test. URLs pass even when the flow can't be edited, as files may still be copied
// into an element's folder; dragMoveEvent then decides by position.
void FlowScene::dragEnterEvent(QGraphicsSceneDragDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    const bool accepted = data->hasUrls()
                          || (m_pFlowView->isEditable() && data->hasFormat(kElementIdFormat));
    event->setAccepted(accepted);
}

void FlowScene::dragMoveEvent(QGraphicsSceneDragDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    bool accepted = false;
    if (m_pFlowView->isEditable() && data->hasFormat(kElementIdFormat)) {
        accepted = true;
    } else if (m_pFlowView->isEditable() && data->urls().size() == 1
               && data->urls().first().isLocalFile()
               && QFileInfo(data->urls().first().toLocalFile()).isDir()) {
        accepted = true;
    } else if (data->hasUrls()) {
        FlowElementItem *element = folderElementAt(event->scenePos());
        const QString folder = element ? element->flowObject()->getFolderPath(false) : QString();
        accepted = !folder.isEmpty() && QFileInfo(folder).isDir();
    }
    event->setAccepted(accepted);
}

void FlowScene::dropEvent(QGraphicsSceneDragDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    const QPointF point = event->scenePos();
    const bool editable = m_pFlowView->isEditable();
    // Refused by default, so the early returns below that don't accept leave the drop rejected.
    event->ignore();
    if (editable && data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        const QString dropped = urls.first().toLocalFile();
        // One folder on an editable flow is bound, not copied: it becomes the path of the element
        // under it, or a new Folder element on empty canvas.
        if (urls.size() == 1 && urls.first().isLocalFile() && QFileInfo(dropped).isDir()) {
            FlowElementItem *element = folderElementAt(point);
            GuiLib::IProperty *path =
                element ? GuiLib::IProperty::findProperty(element->properties(), kPath) : nullptr;
            const CanvasServices &services = CanvasServices::instance();
            if (path) {
                path->setValue(dropped, false, false);
                if (services.refreshPropertiesPane)
                    services.refreshPropertiesPane();
                // Read again after the property was set, so the folder display gets the element's
                // new path.
                const QString shown = element->itemPath();
                if (element->isSelected() && element->itemType() != kApplication
                    && !shown.isEmpty() && services.showFolderPath)
                    services.showFolderPath(shown);
            } else if (!topmostItem(point) && itemAt(point, QTransform()) == nullptr) {
                QMap<QString, QString> fields{{kPath, QFileInfo(dropped).canonicalFilePath()}};
                m_pFlowView->addFlowElement(kFolder, point, true, fields);
            }
            acceptProposed(event);
            // Returning here keeps a single folder from reaching the file copy at the end.
            return;
        }
    }
    if (editable && !data->hasUrls() && data->hasFormat(kElementIdFormat)) {
        const QString id = QString::fromUtf8(data->data(kElementIdFormat));
        if (sameText(id, QStringLiteral("connection"))) {
            // The drag began in another widget; taking the focus makes later keys, such as Escape
            // to cancel the connection, reach the canvas.
            if (!views().isEmpty())
                views().first()->setFocus();
            if (FlowAbstractItem *top = topmostItem(point)) {
                m_pConnectionStart = dynamic_cast<FlowElementItem *>(top);
                if (m_pConnectionStart) {
                    if (m_pConnectionStart->supportsOutgoingConnection())
                        initiateConnection(point);
                    else
                        tellScriptConnectionRefusal(m_pConnectionStart, false);
                    acceptProposed(event);
                }
            }
            return;
        }
        if (!views().isEmpty())
            views().first()->setFocus();
        QMap<QString, QString> none;
        m_pFlowView->addFlowElement(id, point, false, none);
        acceptProposed(event);
        syncSceneRectToSelection();
        return;
    }
    // Also runs when the flow can't be edited. Three files dropped on an element whose folder
    // exists are copied into it; without such a folder the drop stays refused.
    if (data->hasUrls()) {
        FlowElementItem *element = folderElementAt(point);
        const QString folder = element ? element->flowObject()->getFolderPath(false) : QString();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            return;
        copyIntoFolder(data->urls(), folder, element);
        // Reports a copy even if the drag proposed a move, so the source application has no reason
        // to remove the originals.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void FlowScene::copyIntoFolder(const QList<QUrl> &urls, const QString &folder,
                               FlowElementItem *element)
{
    CanvasServices::copyInto(urls, folder);
    // Asked for after the copy call, so that the scan can find the new files.
    requestScanNow(element);
}

void FlowScene::requestScanNow(FlowElementItem *element)
{
    // Connected before the scan is requested, so its start can't be missed. UniqueConnection keeps
    // repeated drops from stacking connections, which would refresh the counts several times per
    // scan. Without a server connection object only this link is left out.
    if (SarocConnection *connection = CanvasServices::instance().connection)
        connect(connection, &SarocConnection::folderScanStarted, this,
                &FlowScene::sceneTimerTimeout, Qt::UniqueConnection);
    CanvasServices::scanFolder(m_pFlowView->flowId(), element->objectId());
}

} // namespace Omvika
