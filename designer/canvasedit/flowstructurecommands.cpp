/*
 * Carries out the structural edits of a flow as undoable steps: adding and connecting elements,
 * removing, moving, aligning and pasting them. The add and paste constructors already create the
 * objects in the flow document, fill in their fields and prepare items, so redo mainly registers
 * these in the view's maps and the scene. Undo drops the objects from the document, but the
 * command keeps its handles and items, from which the objects are created again later. Ownership
 * of an item follows whether it is in the view. A command with m_Refused set has nothing to run,
 * so the flag has to be read before the command is pushed.
 */
#include "designer/canvasedit/flowstructurecommands.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/scriptpackagemanager.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvasedit/flowclipboard.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QMimeData>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

namespace Omvika {

namespace {

const QString kId = QStringLiteral("Id");
const QString kClass = QStringLiteral("Class");
const QString kType = QStringLiteral("Type");
const QString kName = QStringLiteral("Name");
const QString kPath = QStringLiteral("Path");
const QString kXpos = QStringLiteral("Xpos");
const QString kYpos = QStringLiteral("Ypos");
const QString kSource = QStringLiteral("Sourceobject");
const QString kTarget = QStringLiteral("Destobject");
// An element whose Path holds this marker is added without asking for a folder; pasted, it has its
// AutomanagedPath property emptied unless it is a RecycleBin.
const QString kAutomanaged = QStringLiteral("#automanaged#");

QString idOf(const DVCore::FlowObject &object)
{
    return object.getProperty(kId);
}

QString idOf(const FlowAbstractItem *item)
{
    return idOf(*item->flowObject());
}

QString fieldText(const DVCore::FlowObject &object, const QString &name)
{
    return object.getField(name).getValue();
}

// Puts the handle's object back when the document lost it (after an undo)
// and binds the item to the object in the document.
void restoreObject(FlowView *view, DVCore::FlowObject &handle, FlowAbstractItem *item)
{
    // On the first redo the object made by the constructor is still in the document and nothing
    // happens here. After an undo it is gone and has to be created again.
    DVCore::Flow &flow = view->flowDocument();
    if (flow.hasFlowObject(idOf(handle)))
        return;
    // The command's handle and the item must both switch to the newly created object; otherwise
    // later field edits would go to the one that was removed.
    handle = flow.createFlowObject(handle);
    item->replaceFlowObject(new DVCore::FlowObject(handle));
}

// The map key is the id read from the item's own object, so restoreObject has to run before this.
// The scene test avoids adding an item twice, which Qt answers with a warning.
void putInView(FlowView *view, FlowElementItem *item)
{
    view->elementItems().insert(idOf(item), item);
    if (item->scene() != view->scene())
        view->scene()->addItem(item);
}

void putInView(FlowView *view, FlowConnectionItem *item)
{
    view->connectionItems().insert(idOf(item), item);
    if (item->scene() != view->scene())
        view->scene()->addItem(item);
}

// The map entry goes only when it still points at this very item, so another item registered under
// the same id stays. QGraphicsScene::removeItem hands ownership to the caller, which is why the
// commands delete items themselves.
template <typename Item>
void takeOutOfView(QMap<QString, Item *> &map, Item *item)
{
    const QString id = idOf(item);
    if (map.value(id) == item)
        map.remove(id);
    if (item->scene())
        item->scene()->removeItem(item);
}

// The selection is written back only when the item was part of it, so an unrelated selection is
// not set again.
void deselect(FlowView *view, FlowAbstractItem *item)
{
    QList<FlowAbstractItem *> selection = view->selectedItems();
    if (selection.removeAll(item) > 0)
        view->setSelectedItems(selection);
}

// Accepts null, so callers can pass the end of a connection without testing it first.
void refreshProperties(FlowElementItem *element)
{
    if (element)
        element->updateItemFeatures(false, true, false, false, false, false);
}

// QUndoCommand is not a QObject and has no tr() of its own, so each caller names its translation
// context.
QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

} // namespace

namespace FlowEdit {

// Rounds to the nearest whole number, so 12.6 is stored as "13".
QString positionText(double value)
{
    return QString::number(qRound64(value));
}

double positionOf(const DVCore::FlowObject &object, const QString &field)
{
    bool ok = false;
    const double value = fieldText(object, field).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

} // namespace FlowEdit

using FlowEdit::positionOf;
using FlowEdit::positionText;

// ---- add element

FlowAddElementCommand::FlowAddElementCommand(FlowView *view, const QString &type,
                                             const QPointF &point, bool applyFields,
                                             const QMap<QString, QString> &fieldValues)
    : QUndoCommand(tr("Omvika::FlowAddElementCommand", "Add Flow Element"))
    , m_pView(view)
{
    // The object enters the document here, before any redo, so a refusal further down has to take
    // it out again.
    DVCore::Flow &flow = view->flowDocument();
    m_object = flow.createFromXml(ResourcesManager::getElementDefaultsXML(type));
    if (m_object.isNull()) {
        // A type the catalogue does not know gives nothing to add.
        m_Refused = true;
        return;
    }
    m_object.getField(kXpos, true).setValue(positionText(point.x()));
    m_object.getField(kYpos, true).setValue(positionText(point.y()));
    // Given values are written after the position, so an Xpos or Ypos among them replaces the one
    // taken from the point. This branch never asks for a folder.
    if (applyFields) {
        for (auto it = fieldValues.constBegin(); it != fieldValues.constEnd(); ++it) {
            DVCore::FlowObjectField field = m_object.getField(it.key(), true);
            if (!field.isNull())
                field.setValue(it.value());
        }
    } else {
        DVCore::FlowObjectField path = m_object.getField(kPath, true);
        if (!path.isNull() && path.getValue() != kAutomanaged
            && fieldText(m_object, kType) != QLatin1String("Application")) {
            // The last folder is remembered per element type, for example under
            // "General/LastDesignerPath_Acrobat", and is offered as the start folder next time.
            const QString key = QStringLiteral("General/LastDesignerPath_") + type;
            QString folder;
            if (path.getProperty(QStringLiteral("Editor")).contains(QLatin1String("choosefolder"))) {
                const QString start =
                    ConfigurationManager::getValue(key, FileSystemManager::getMyDocumentsPath())
                        .toString();
                const QString caption = tr("Omvika::FlowAddElementCommand", "Choose folder");
                folder = CanvasServices::askFolder(caption, start);
            }
            // Without a folder the element is given up: its object leaves the document and m_pItem
            // stays null. The remembered folder is not touched.
            if (folder.isEmpty()) {
                flow.removeFlowObject(idOf(m_object));
                m_Refused = true;
                return;
            }
            ConfigurationManager::setValue(key, folder);
            path.setValue(folder);
        }
    }
    // Naming comes last so that generateElementName gets the object with its path and given values
    // in place. A Name among the given values is overwritten by the result.
    DVCore::FlowObjectField name = m_object.getField(kName, true);
    if (!name.isNull())
        name.setValue(view->generateElementName(m_object, QString()));
    m_pItem = new FlowElementItem(new DVCore::FlowObject(m_object), view);
    m_pItem->updateItemFeatures(false, true, false, false, false, false);
}

// In the view the item is left alone, since the view uses it. For a refused command m_pItem is
// null and the delete does nothing.
FlowAddElementCommand::~FlowAddElementCommand()
{
    // Undone (or never run), the item is held by nothing else.
    if (!m_inView)
        delete m_pItem;
}

void FlowAddElementCommand::redo()
{
    restoreObject(m_pView, m_object, m_pItem);
    putInView(m_pView, m_pItem);
    m_inView = true;
    // Only the first redo selects the new element; repeating the step later leaves the user's
    // selection as it is.
    if (m_selectOnRedo) {
        m_pView->setSelectedItems({m_pItem});
        m_selectOnRedo = false;
    }
    m_pItem->validateItem(true, true, QString());
    m_pView->saveFlow(true);
}

void FlowAddElementCommand::undo()
{
    deselect(m_pView, m_pItem);
    // The handle still answers its id after this removal, and restoreObject uses the same handle
    // to create the object again on redo.
    m_pView->flowDocument().removeFlowObject(idOf(m_object));
    takeOutOfView(m_pView->elementItems(), m_pItem);
    // From here the destructor owns the item, until a redo puts it back.
    m_inView = false;
    m_pItem->validateItem(true, true, QString());
    m_pView->saveFlow(true);
}

// ---- add connection

FlowAddConnectionCommand::FlowAddConnectionCommand(FlowView *view, const QString &sourceId,
                                                   const QString &targetId, const QString &type)
    : QUndoCommand(tr("Omvika::FlowAddConnectionCommand", "Connection"))
    , m_pView(view)
{
    DVCore::Flow &flow = view->flowDocument();
    m_object = flow.createFromXml(ResourcesManager::getElementDefaultsXML(type));
    FlowElementItem *source = view->elementItems().value(sourceId);
    // Refuses an unknown connection type and a source or target that is not in the view. Only an
    // object that was really created has to be taken out of the document.
    if (m_object.isNull() || !source || !view->elementItems().contains(targetId)) {
        if (!m_object.isNull())
            flow.removeFlowObject(idOf(m_object));
        m_Refused = true;
        return;
    }
    m_object.getField(kSource, true).setValue(sourceId);
    m_object.getField(kTarget, true).setValue(targetId);
    // The source's type decides which extra properties the connection receives. They must be
    // injected before the item is built below, because the item is constructed from this object.
    const QString sourceType = source->itemType();
    if (sourceType == QLatin1String("ScriptElement")) {
        const QString package = fieldText(*source->flowObject(), QStringLiteral("ScriptPackage"));
        // The package is unpacked where no other user can swap its files.
        QTemporaryDir unpacked;
        // The directory is deleted when this block ends, so everything needed from the package has
        // to be read here. With an invalid package the connection is still made, just without the
        // package's properties.
        if (unpacked.isValid()
            && DVCore::ScriptPackageManager::isValidPackage(package, unpacked.path()))
            m_object.injectScriptConnectProp(package, unpacked.path());
    } else {
        const QString injects = ResourcesManager::getElementInjectsXML(sourceType);
        if (!injects.isEmpty())
            m_object.injectPropertiesFromXML(injects);
    }
    if (type == QLatin1String("TrafficLight")) {
        // The new connection takes over the Hold value of the source's first existing connection.
        // Its own item does not exist yet, so first() cannot return the new one.
        if (!source->m_outgoingConnections.isEmpty()) {
            FlowConnectionItem *first = source->m_outgoingConnections.first();
            if (GuiLib::IProperty *hold =
                    GuiLib::IProperty::findProperty(first->properties(), QStringLiteral("Hold")))
                m_object.getField(QStringLiteral("Hold"), true).setValue(hold->value().toString());
        }
        auto *item = new FlowTrafficLightConnectionItem(new DVCore::FlowObject(m_object), view);
        const bool data = item->supportsTraffic(QStringLiteral("Data"));
        const bool log = item->supportsTraffic(QStringLiteral("Log"));
        // When exactly one kind of traffic is supported, the type is fixed to it: Data supported
        // and Log not gives "Data". With both or neither the default stays. The item already
        // exists by now, so its property is set along with the object's field.
        if (data != log) {
            const QString kind = data ? QStringLiteral("Data") : QStringLiteral("Log");
            m_object.getField(QStringLiteral("TrafficType"), true).setValue(kind);
            if (GuiLib::IProperty *traffic =
                    GuiLib::IProperty::findProperty(item->properties(), QStringLiteral("TrafficType")))
                traffic->setValue(kind, true, false);
        }
        item->updateItemFeatures(false, true, false, false, false, true);
        m_pItem = item;
    } else {
        m_pItem = new FlowConnectionItem(new DVCore::FlowObject(m_object), view);
    }
    // The item registered itself with its ends; redo does that again.
    m_pItem->sourceItem()->m_outgoingConnections.remove(idOf(m_object));
    // Until redo runs, neither end may list a connection that this command could still delete
    // unused.
    m_pItem->destItem()->m_incomingConnections.remove(idOf(m_object));
}

FlowAddConnectionCommand::~FlowAddConnectionCommand()
{
    if (!m_inView)
        delete m_pItem;
}

// Both ends must exist at this point. The constructor checked that they did, and the undo stack
// replays commands in order, so elements added by earlier steps are back before this one runs.
void FlowAddConnectionCommand::redo()
{
    restoreObject(m_pView, m_object, m_pItem);
    const QString id = idOf(m_object);
    FlowElementItem *source = m_pItem->sourceItem();
    FlowElementItem *target = m_pItem->destItem();
    source->m_outgoingConnections.insert(id, m_pItem);
    target->m_incomingConnections.insert(id, m_pItem);
    refreshProperties(source);
    refreshProperties(target);
    putInView(m_pView, m_pItem);
    m_inView = true;
    // The line is routed only after the connection is registered with both ends and placed in the
    // scene.
    m_pItem->syncToElements(false);
    if (m_selectOnRedo) {
        m_pView->setSelectedItems({m_pItem});
        m_selectOnRedo = false;
    }
    m_pView->saveFlow(true);
    for (FlowElementItem *end : {source, target}) {
        const QString type = end->itemType();
        // The first flag is true only for an end of one of these two types; undo passes false for
        // both ends.
        end->validateItem(type == QLatin1String("Execute command") || type == QLatin1String("Acrobat"),
                          true, QString());
    }
}

// The item leaves the scene at once, so takeOutOfView later finds no scene and only clears the map
// entry. The ends and the id are fetched first because the following steps need them.
void FlowAddConnectionCommand::undo()
{
    const QString id = idOf(m_object);
    FlowElementItem *source = m_pItem->sourceItem();
    FlowElementItem *target = m_pItem->destItem();
    if (m_pItem->scene())
        m_pItem->scene()->removeItem(m_pItem);
    source->m_outgoingConnections.remove(id);
    target->m_incomingConnections.remove(id);
    // Both ends change: the source loses an output, the target an input.
    refreshProperties(source);
    refreshProperties(target);
    m_pView->flowDocument().removeFlowObject(id);
    takeOutOfView(m_pView->connectionItems(), m_pItem);
    m_inView = false;
    deselect(m_pView, m_pItem);
    m_pView->saveFlow(true);
    source->validateItem(false, true, QString());
    target->validateItem(false, true, QString());
}

// ---- remove

FlowElementsRemoveCommand::FlowElementsRemoveCommand(FlowView *view,
                                                     const QList<FlowAbstractItem *> &items)
    : QUndoCommand(tr("Omvika::FlowElementsRemoveCommand", "Delete Flow Elements"))
    , m_pView(view)
{
    for (FlowAbstractItem *item : items) {
        if (auto *element = dynamic_cast<FlowElementItem *>(item))
            m_elements.insert(idOf(item), element);
        else if (auto *connection = dynamic_cast<FlowConnectionItem *>(item))
            m_connections.insert(idOf(item), connection);
    }
    // Removing an element takes its connections along. The map is keyed by id, so a connection
    // that was also selected, or that joins two removed elements, is held once and later deleted
    // once.
    for (FlowElementItem *element : std::as_const(m_elements)) {
        for (auto it = element->m_incomingConnections.cbegin();
             it != element->m_incomingConnections.cend(); ++it)
            m_connections.insert(it.key(), it.value());
        for (auto it = element->m_outgoingConnections.cbegin();
             it != element->m_outgoingConnections.cend(); ++it)
            m_connections.insert(it.key(), it.value());
    }
}

FlowElementsRemoveCommand::~FlowElementsRemoveCommand()
{
    // If the removal was undone or never run, the items belong to the view and must survive this
    // command.
    if (!m_removed)
        return;
    // Removed, the items are held by this command alone.
    qDeleteAll(m_connections);
    qDeleteAll(m_elements);
}

void FlowElementsRemoveCommand::redo()
{
    QList<FlowAbstractItem *> selection = m_pView->selectedItems();
    const int before = selection.size();
    for (FlowElementItem *element : std::as_const(m_elements))
        selection.removeAll(element);
    // Only ends that stay in the flow drop the connection. Removing B from A to B to C takes the
    // link out of A's outgoing and C's incoming map, while B keeps both in its own maps, so undo
    // has nothing to rebuild for B.
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        FlowConnectionItem *connection = it.value();
        const DVCore::FlowObject &object = *connection->flowObject();
        if (!m_elements.contains(fieldText(object, kSource))) {
            connection->sourceItem()->m_outgoingConnections.remove(it.key());
            refreshProperties(connection->sourceItem());
        }
        if (!m_elements.contains(fieldText(object, kTarget))) {
            connection->destItem()->m_incomingConnections.remove(it.key());
            refreshProperties(connection->destItem());
        }
        selection.removeAll(connection);
    }
    // Items were only taken out of the list, so an equal size means that nothing selected is being
    // removed.
    if (selection.size() != before)
        m_pView->setSelectedItems(selection);
    DVCore::Flow &flow = m_pView->flowDocument();
    for (auto it = m_elements.cbegin(); it != m_elements.cend(); ++it) {
        flow.removeFlowObject(it.key());
        takeOutOfView(m_pView->elementItems(), it.value());
    }
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        // The document may no longer hold the connection once its element has been removed, hence
        // the test.
        if (flow.hasFlowObject(it.key()))
            flow.removeFlowObject(it.key());
        takeOutOfView(m_pView->connectionItems(), it.value());
    }
    // The destructor now owns every collected item.
    m_removed = true;
    validate();
    m_pView->saveFlow(true);
}

void FlowElementsRemoveCommand::undo()
{
    DVCore::Flow &flow = m_pView->flowDocument();
    for (auto it = m_elements.cbegin(); it != m_elements.cend(); ++it) {
        // The item's own object keeps its fields after the removal and serves as the template for
        // the new one. The item is then bound to the object that is in the document.
        DVCore::FlowObject restored = flow.createFlowObject(*it.value()->flowObject());
        it.value()->replaceFlowObject(new DVCore::FlowObject(restored));
        m_pView->elementItems().insert(it.key(), it.value());
    }
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        DVCore::FlowObject restored = flow.createFlowObject(*it.value()->flowObject());
        it.value()->replaceFlowObject(new DVCore::FlowObject(restored));
        m_pView->connectionItems().insert(it.key(), it.value());
    }
    // The scene follows once the document and both maps are complete, elements before connections,
    // so that each connection is routed with both of its ends in place.
    for (FlowElementItem *element : std::as_const(m_elements))
        m_pView->scene()->addItem(element);
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        FlowConnectionItem *connection = it.value();
        const DVCore::FlowObject &object = *connection->flowObject();
        // Mirrors the test in redo: only an end that stayed in the flow lost the connection and
        // needs it back.
        if (!m_elements.contains(fieldText(object, kSource))) {
            connection->sourceItem()->m_outgoingConnections.insert(it.key(), connection);
            refreshProperties(connection->sourceItem());
        }
        if (!m_elements.contains(fieldText(object, kTarget))) {
            connection->destItem()->m_incomingConnections.insert(it.key(), connection);
            refreshProperties(connection->destItem());
        }
        m_pView->scene()->addItem(connection);
        connection->syncToElements(false);
    }
    m_removed = false;
    validate();
    m_pView->saveFlow(true);
}

// Runs after redo and after undo, since both change the inputs and outputs of neighbours.
// Surviving ends come first, each listed once even when several connections lead to it, followed
// by the command's own elements.
void FlowElementsRemoveCommand::validate()
{
    QList<FlowElementItem *> items;
    const auto add = [&](FlowElementItem *item) {
        if (item && !m_elements.contains(idOf(item)) && !items.contains(item))
            items.append(item);
    };
    for (FlowConnectionItem *connection : std::as_const(m_connections)) {
        add(connection->sourceItem());
        add(connection->destItem());
    }
    items += m_elements.values();
    for (FlowElementItem *item : std::as_const(items))
        item->validateItem(true, true, QString());
}

// ---- move and align

FlowOffsetsCommand::FlowOffsetsCommand(FlowView *view, const QString &text)
    : QUndoCommand(text)
    , m_pView(view)
{
}

// The connections are collected here, once each, so a line between two moved elements is routed a
// single time. Connections made after this call are not included.
void FlowOffsetsCommand::addElement(FlowElementItem *item, const QPointF &offset)
{
    m_offsets.insert(item, offset);
    const QList<FlowConnectionItem *> connections =
        item->m_incomingConnections.values() + item->m_outgoingConnections.values();
    for (FlowConnectionItem *connection : connections) {
        if (!m_connections.contains(connection))
            m_connections.append(connection);
    }
}

// Adds the offset times sign to the stored position, so a stored 100 with an offset of 24 becomes
// 124 with sign 1 and 100 again with sign -1. With moveItems false only the document is written,
// and neither items nor lines are touched.
void FlowOffsetsCommand::apply(int sign, bool moveItems)
{
    for (auto it = m_offsets.cbegin(); it != m_offsets.cend(); ++it) {
        FlowElementItem *item = it.key();
        DVCore::FlowObject &object = *item->flowObject();
        const QPointF offset = it.value() * sign;
        const double x = positionOf(object, kXpos) + offset.x();
        const double y = positionOf(object, kYpos) + offset.y();
        object.getField(kXpos, true).setValue(positionText(x));
        object.getField(kYpos, true).setValue(positionText(y));
        if (moveItems) {
            item->lockItem();
            item->moveBy(offset.x(), offset.y());
            item->unlockItem();
        }
    }
    // Lines are routed after all elements have moved; doing it inside the loop would use the old
    // place of an end that is still to come.
    if (moveItems) {
        for (FlowConnectionItem *connection : std::as_const(m_connections))
            connection->syncToElements(false);
    }
    m_pView->saveFlow(true);
}

FlowElementsMoveCommand::FlowElementsMoveCommand(FlowView *view, const QPointF &offset,
                                                 const QString &key, bool moveItems)
    : FlowOffsetsCommand(view, QString())
    , m_skip(!moveItems)
    , m_key(key)
{
    // Selected connections are skipped: they hold no offset of their own and follow their
    // elements.
    for (FlowAbstractItem *selected : view->selectedItems()) {
        auto *item = dynamic_cast<FlowElementItem *>(selected);
        if (!item)
            continue;
        QPointF moved = offset;
        // QPointF::isNull means that both parts are zero. An icon at (140, 80) whose stored
        // position is (100, 80) then gives an offset of (40, 0), so each element has its own.
        if (offset.isNull()) {
            const DVCore::FlowObject &object = *item->flowObject();
            moved = item->iconItem()->scenePos()
                    - QPointF(positionOf(object, kXpos), positionOf(object, kYpos));
        }
        addElement(item, moved);
    }
}

void FlowElementsMoveCommand::redo()
{
    // After a drag the items already stand at their new place, so the first redo must not move
    // them again. Once undone they do have to move, which is why the skip is used up here.
    apply(1, !m_skip);
    m_skip = false;
}

void FlowElementsMoveCommand::undo()
{
    apply(-1, true);
}

// QUndoStack runs the other command's redo before it offers it for merging, so only the offsets
// are added here and nothing moves. Two nudges of (1, 0) become (2, 0), which one undo takes back
// together. An element not yet held starts from a zero offset.
bool FlowElementsMoveCommand::mergeWith(const QUndoCommand *other)
{
    const auto *move = dynamic_cast<const FlowElementsMoveCommand *>(other);
    if (!move || move->m_key != m_key)
        return false;
    for (auto it = move->m_offsets.cbegin(); it != move->m_offsets.cend(); ++it)
        m_offsets[it.key()] += it.value();
    for (FlowConnectionItem *connection : move->m_connections) {
        if (!m_connections.contains(connection))
            m_connections.append(connection);
    }
    return true;
}

FlowElementsAlignCommand::FlowElementsAlignCommand(FlowView *view, bool horizontal)
    : FlowOffsetsCommand(view, tr("Omvika::FlowElementsAlignCommand", "Align Elements"))
{
    const QRectF rect = view->scene()->sceneRect();
    double left = rect.x() + rect.width();
    double top = rect.y() + rect.height();
    QList<FlowElementItem *> elements;
    for (FlowAbstractItem *selected : view->selectedItems()) {
        if (auto *item = dynamic_cast<FlowElementItem *>(selected))
            elements.append(item);
    }
    for (FlowElementItem *item : std::as_const(elements)) {
        left = qMin(left, positionOf(*item->flowObject(), kXpos));
        top = qMin(top, positionOf(*item->flowObject(), kYpos));
    }
    // Only one axis changes. With tops at 40 and 90, aligning horizontally gives offsets of 0 and
    // -50 in y and leaves x alone.
    for (FlowElementItem *item : std::as_const(elements)) {
        const DVCore::FlowObject &object = *item->flowObject();
        addElement(item, horizontal ? QPointF(0, top - positionOf(object, kYpos))
                                    : QPointF(left - positionOf(object, kXpos), 0));
    }
}

void FlowElementsAlignCommand::redo()
{
    apply(1, true);
}

void FlowElementsAlignCommand::undo()
{
    apply(-1, true);
}

// ---- paste

FlowPasteElementsCommand::FlowPasteElementsCommand(FlowView *view, bool atPoint,
                                                   const QPoint &point)
    : m_pView(view)
{
    const FlowClipboard::Contents contents = FlowClipboard::read();
    if (!contents.present) {
        m_Refused = true;
        return;
    }
    DVCore::Flow &flow = view->flowDocument();
    // The pasted set's top-left corner lands on the point: the search for
    // it starts unbounded, so that a small scene does not cap it.
    double smallestX = std::numeric_limits<double>::max();
    double smallestY = std::numeric_limits<double>::max();
    QMap<QString, QString> newIds;
    QSet<QString> pastedElements;
    // The two lists run in parallel, entry n of one belonging to entry n of the other; the surplus
    // of a longer list is ignored.
    const int count = qMin(contents.objects.size(), contents.oldIds.size());
    for (int n = 0; n < count; ++n) {
        DVCore::FlowObject object = flow.createFromXml(contents.objects.at(n));
        if (object.isNull())
            continue;
        // Creating the object may give it another id, so connections find their ends through this
        // map: if "7" became "12", a Sourceobject of "7" is rewritten to "12".
        newIds.insert(contents.oldIds.at(n), idOf(object));
        if (object.getProperty(kClass) == QLatin1String("object")) {
            pastedElements.insert(contents.oldIds.at(n));
            DVCore::FlowObjectField path = object.getField(kPath, true);
            if (!path.isNull() && path.getValue() == kAutomanaged
                && fieldText(object, kType) != QLatin1String("RecycleBin")) {
                path.setProperty(QStringLiteral("AutomanagedPath"), QString());
                // An automanaged element that the view reports as already present gets a marked
                // name, so "Inbox" becomes "Inbox (Copy)".
                if (object.hasField(kName) && view->hasFlowItem(&object)) {
                    DVCore::FlowObjectField name = object.getField(kName);
                    name.setValue(name.getValue()
                                  + tr("Omvika::FlowPasteElementsCommand", " (Copy)"));
                }
            }
            if (atPoint) {
                smallestX = qMin(smallestX, positionOf(object, kXpos));
                smallestY = qMin(smallestY, positionOf(object, kYpos));
            } else {
                // A stored 100 becomes 116. The shift comes before the item is built below, so the
                // item is created from the shifted object and needs no move of its own.
                for (const QString &field : {kXpos, kYpos}) {
                    if (object.hasField(field))
                        object.getField(field).setValue(positionText(positionOf(object, field) + 16));
                }
            }
            m_elements.append({object, new FlowElementItem(new DVCore::FlowObject(object), view)});
        } else {
            // Only elements handled earlier in this loop count as pasted, so elements have to
            // precede their connections in the clipboard's list. A connection that came first
            // would lose its ends and be dropped.
            for (const QString &field : {kSource, kTarget}) {
                if (object.hasField(field)) {
                    DVCore::FlowObjectField end = object.getField(field);
                    // An end that was not pasted leaves the connection open;
                    // such a connection is dropped below.
                    end.setValue(pastedElements.contains(end.getValue())
                                     ? newIds.value(end.getValue())
                                     : QString());
                }
            }
            if (fieldText(object, kSource).isEmpty() || fieldText(object, kTarget).isEmpty()) {
                flow.removeFlowObject(idOf(object));
                continue;
            }
            // The item is built on the first redo, because a connection item registers itself with
            // its ends and those are put into the view only then.
            m_connections.append({object, nullptr});
        }
    }
    if (atPoint) {
        // With the point at (300, 200) and the set's corner at (100, 50), the delta is (200, 150)
        // and an element at (140, 90) lands on (340, 240). If no element was pasted, the corner is
        // still the huge start value, but the loop then has nothing to shift.
        const QPointF delta = QPointF(point) - QPointF(smallestX, smallestY);
        for (auto &pasted : m_elements) {
            DVCore::FlowObject &object = pasted.first;
            if (object.hasField(kXpos))
                object.getField(kXpos).setValue(positionText(positionOf(object, kXpos) + delta.x()));
            if (object.hasField(kYpos))
                object.getField(kYpos).setValue(positionText(positionOf(object, kYpos) + delta.y()));
            // These items were built before the delta was known, so they are moved by it in
            // addition to the stored fields.
            pasted.second->lockItem();
            pasted.second->moveBy(delta.x(), delta.y());
            pasted.second->unlockItem();
        }
    }
}

// Connection entries are still null when redo never ran; deleting null does nothing.
FlowPasteElementsCommand::~FlowPasteElementsCommand()
{
    if (m_inView)
        return;
    for (auto &pasted : m_connections)
        delete pasted.second;
    for (auto &pasted : m_elements)
        delete pasted.second;
}

void FlowPasteElementsCommand::redo()
{
    QList<FlowAbstractItem *> selection;
    for (auto &pasted : m_elements) {
        restoreObject(m_pView, pasted.first, pasted.second);
        putInView(m_pView, pasted.second);
        selection.append(pasted.second);
    }
    for (auto &pasted : m_connections) {
        // Happens on the first redo only. The elements are in the view by now, and later redos use
        // the same item again.
        if (!pasted.second) {
            auto *object = new DVCore::FlowObject(pasted.first);
            pasted.second = fieldText(pasted.first, kType) == QLatin1String("TrafficLight")
                                ? new FlowTrafficLightConnectionItem(object, m_pView)
                                : new FlowConnectionItem(object, m_pView);
            refreshProperties(pasted.second->sourceItem());
            refreshProperties(pasted.second->destItem());
        }
        restoreObject(m_pView, pasted.first, pasted.second);
        putInView(m_pView, pasted.second);
        pasted.second->syncToElements(false);
    }
    m_inView = true;
    // Validation waits until the connections are attached, so the elements are checked with their
    // inputs and outputs in place.
    for (auto &pasted : m_elements)
        pasted.second->validateItem(true, true, QString());
    // Every redo selects the pasted elements, replacing the current selection; the connections are
    // not included.
    m_pView->setSelectedItems(selection);
    m_pView->saveFlow(true);
}

void FlowPasteElementsCommand::undo()
{
    QList<FlowAbstractItem *> selection = m_pView->selectedItems();
    const int before = selection.size();
    for (auto &pasted : m_elements)
        selection.removeAll(pasted.second);
    for (auto &pasted : m_connections)
        selection.removeAll(pasted.second);
    if (selection.size() != before)
        m_pView->setSelectedItems(selection);
    DVCore::Flow &flow = m_pView->flowDocument();
    for (auto &pasted : m_elements) {
        flow.removeFlowObject(idOf(pasted.first));
        takeOutOfView(m_pView->elementItems(), pasted.second);
    }
    // The ends' own connection maps are left alone: both ends are pasted elements that leave in
    // the same step, so a redo finds the links still registered.
    for (auto &pasted : m_connections) {
        if (flow.hasFlowObject(idOf(pasted.first)))
            flow.removeFlowObject(idOf(pasted.first));
        takeOutOfView(m_pView->connectionItems(), pasted.second);
    }
    m_inView = false;
    for (auto &pasted : m_elements)
        pasted.second->validateItem(true, true, QString());
    m_pView->saveFlow(true);
}

} // namespace Omvika
