/*
 * Implements the tree of groups and flows behind the flows pane: items that own their children, a
 * two-column Qt item model over them, and a proxy that orders siblings. A hidden root group stands
 * for the invalid index; a valid index carries a pointer to its item. loadFlows builds the tree
 * from the layout file and the flow manager's flows, and saveFlows writes it back. A group's
 * status and marker are computed from its content, so a change in one flow has to be announced for
 * its ancestors too. Dragged rows travel as item identifiers: mimeData writes them, and
 * dropMimeData looks the items up again and inserts clones, leaving the originals of a move to the
 * caller. Expansion and selection belong to the view and reach the model through callbacks.
 */
#include "designer/flowspane/flowpanemodel.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QMimeData>
#include <QPixmap>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QXmlStreamWriter>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initFlowsPaneResources()
{
    // Resources linked in from a static library need this explicit registration, otherwise their
    // ":/" paths find nothing.
    Q_INIT_RESOURCE(flowspane);
    Q_INIT_RESOURCE(resourcesmgr);
}

namespace Omvika {

namespace {

// The words of the layout file's yes/no attributes. Loading compares with the exact spelling, so a
// missing attribute or any other text counts as no.
const QString kYes = QStringLiteral("Yes");
const QString kNo = QStringLiteral("No");

// The order in which a group picks its status from its children: the earliest entry that occurs
// wins. A state not listed here can't become a group's status.
const QStringList &statusPriority()
{
    static const QStringList order{QStringLiteral("Invalid"),  QStringLiteral("Starting"),
                                   QStringLiteral("Running"),  QStringLiteral("Stopping"),
                                   QStringLiteral("Locked"),   QStringLiteral("CheckedOut"),
                                   QStringLiteral("Ready")};
    return order;
}

QPixmap resourcePixmap(const QString &path)
{
    // A static initialiser runs once, so the resources are registered before the first pixmap is
    // loaded and not again on later calls.
    static const bool initialised = [] {
        initFlowsPaneResources();
        return true;
    }();
    Q_UNUSED(initialised);
    return QPixmap(path);
}

} // namespace

// Both formats travel together; dropMimeData refuses data that lacks either of them.
const QString FlowPaneModel::kDataListFormat =
    QStringLiteral("application/x-flowspanemodeldatalist");
const QString FlowPaneModel::kExpansionListFormat =
    QStringLiteral("application/x-flowspanemodelexpansionlist");

// Shared by all groups of the process and only ever counted up, so no two groups get the same
// identifier in one run. The number is not written to the layout.
int FlowPaneItem::s_groupCounter = 0;

FlowPaneItem::FlowPaneItem() = default;

// An item owns its children, so deleting a group deletes its whole subtree. It does not take
// itself out of its parent's list: the caller has to do that first, as removeFlow does. The flow's
// view is left alone.
FlowPaneItem::~FlowPaneItem()
{
    qDeleteAll(children);
}

// The name and the model must be set before createGroupProperties runs, because it copies the name
// into a property and connects the properties to the model. The new group has no parent yet; the
// caller links it in.
FlowPaneItem *FlowPaneItem::makeGroup(const QString &name, FlowPaneModel *model)
{
    auto *group = new FlowPaneItem;
    group->isGroup = true;
    group->name = name;
    group->model = model;
    group->identifier = QStringLiteral("G_%1").arg(s_groupCounter++);
    group->createGroupProperties();
    return group;
}

// The identifier follows from the flow's id, so a flow "abc" gets "F_abc" each time; the prefix
// keeps it apart from the "G_" identifiers of groups.
FlowPaneItem *FlowPaneItem::makeFlow(FlowView *view, FlowPaneModel *model)
{
    auto *flow = new FlowPaneItem;
    flow->view = view;
    flow->model = model;
    flow->identifier = QStringLiteral("F_") + (view ? view->flowId() : QString());
    return flow;
}

// Gives a group the editable name and description shown as properties. Both start from the fields'
// current values; later edits come back through groupPropertyChanged, which copies them into the
// fields.
void FlowPaneItem::createGroupProperties()
{
    if (!isGroup)
        return;
    properties = std::make_unique<GuiLib::PropertyCollection>(QString());
    GuiLib::GenericProperty *nameProperty = GuiLib::IProperty::createProperty(
        QStringLiteral("inline"), QStringLiteral("string"), name,
        QCoreApplication::translate("Omvika::FlowPaneModelInternalItem", "Name of the flow"),
        QStringLiteral("Name"), QString(), QString(), this);
    GuiLib::GenericProperty *descriptionProperty = GuiLib::IProperty::createProperty(
        QStringLiteral("description"), QStringLiteral("string"), description,
        QCoreApplication::translate("Omvika::FlowPaneModelInternalItem",
                                    "Description of the flow"),
        QStringLiteral("Description"), QString(), QStringLiteral("description"), this);
    properties->addProperty(nameProperty);
    properties->addProperty(descriptionProperty);
    // Without a model nothing is connected, and edits of the properties would not reach the item's
    // fields.
    if (model) {
        for (GuiLib::IProperty *property :
             {static_cast<GuiLib::IProperty *>(nameProperty),
              static_cast<GuiLib::IProperty *>(descriptionProperty)})
            QObject::connect(property, &GuiLib::IProperty::propertyChanged, model,
                             &FlowPaneModel::groupPropertyChanged);
    }
}

// A group asks its children recursively and reports the state that ranks first in statusPriority.
// Children that are Ready, Locked and Running make the group Running, as that comes before the
// other two. An empty group is Undefined.
QString FlowPaneItem::status() const
{
    if (!isGroup)
        return view ? view->flowStatus() : QStringLiteral("Undefined");
    QStringList seen;
    for (const FlowPaneItem *child : children)
        seen.append(child->status());
    for (const QString &state : statusPriority()) {
        if (seen.contains(state))
            return state;
    }
    return QStringLiteral("Undefined");
}

QString FlowPaneItem::readableStatus() const
{
    // The macro only marks the texts for translation; the lookup happens in translate below, which
    // needs the same context name to find them.
    static const char *const texts[][2] = {
        {"Invalid", QT_TRANSLATE_NOOP("FlowPaneItemStatus", "invalid")},
        {"Starting", QT_TRANSLATE_NOOP("FlowPaneItemStatus", "starting")},
        {"Running", QT_TRANSLATE_NOOP("FlowPaneItemStatus", "running")},
        {"Stopping", QT_TRANSLATE_NOOP("FlowPaneItemStatus", "stopping")},
        {"Locked", QT_TRANSLATE_NOOP("FlowPaneItemStatus", "locked")},
        {"CheckedOut", QT_TRANSLATE_NOOP("FlowPaneItemStatus", "checked out")},
        {"Ready", QT_TRANSLATE_NOOP("FlowPaneItemStatus", "ready")},
    };
    const QString state = status();
    for (const auto &entry : texts) {
        if (state == QLatin1String(entry[0]))
            return QCoreApplication::translate("FlowPaneItemStatus", entry[1]);
    }
    return QCoreApplication::translate("FlowPaneItemStatus", "undefined");
}

QString FlowPaneItem::displayName() const
{
    return isGroup ? name : (view ? view->flowName() : QString());
}

// A group's description is the item's own field, kept in the layout; a flow's is read from the
// flow's header at each call.
QString FlowPaneItem::itemDescription() const
{
    if (isGroup)
        return description;
    return view ? view->flow().getHeader().getFieldAsString(QStringLiteral("Description"))
                : QString();
}

// A flow shows its view's image. A group maps its combined status to a smaller set of images:
// Ready and CheckedOut share "Inactive", Invalid shows "Processing", and the remaining states lend
// their own name, so a group with one running and one ready flow gets "GroupRunning".
QString FlowPaneItem::pixmapPath() const
{
    if (!isGroup)
        return view ? view->flowStatusImage()
                    : QStringLiteral(":/Images/Ui/img_FlowBrowser_FlowUndefined.png");
    QString image = QStringLiteral("Undefined");
    if (!children.isEmpty()) {
        const QString state = status();
        if (state == QLatin1String("Invalid"))
            image = QStringLiteral("Processing");
        else if (state == QLatin1String("CheckedOut") || state == QLatin1String("Ready"))
            image = QStringLiteral("Inactive");
        else if (state != QLatin1String("Undefined"))
            image = state;
    }
    return QStringLiteral(":/Images/Ui/img_FlowBrowser_Group%1.png").arg(image);
}

// A group shows a marker only if its children agree on it. One child without a marker is
// tolerated, a second one clears the result. Children with "03", "" and "03" give "03"; "03", ""
// and "" give nothing, and so do "03" and "05".
QString FlowPaneItem::markerId() const
{
    if (!isGroup)
        return marker;
    if (children.isEmpty())
        return QString();
    const QString candidate = children.first()->markerId();
    bool emptySeen = candidate.isEmpty();
    QString result = candidate;
    for (int i = 1; i < children.size(); ++i) {
        const QString next = children.at(i)->markerId();
        if (next.isEmpty()) {
            if (emptySeen)
                return QString();
            emptySeen = true;
            continue;
        }
        // Reached with an empty result only if the first child had no marker; the first marker
        // found then becomes the one the others must match.
        if (result.isEmpty())
            result = next;
        else if (next != result)
            return QString();
    }
    return result;
}

QString FlowPaneItem::tooltip(int column) const
{
    if (column == 0) {
        // Building the text through a document lets toHtml escape it, so a name containing "<" or
        // "&" is displayed literally instead of being read as markup.
        QTextDocument document;
        QTextCursor cursor(&document);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(displayName(), bold);
        QTextCharFormat boldItalic = bold;
        boldItalic.setFontItalic(true);
        cursor.insertText(QStringLiteral(" (%1)").arg(status()), boldItalic);
        const QString text = itemDescription();
        if (!text.isEmpty())
            cursor.insertText(QStringLiteral("\n\n") + text, QTextCharFormat());
        return document.toHtml();
    }
    if (column == 1) {
        const QString id = markerId();
        if (id.isEmpty())
            return QString();
        // The marker id is the index of its name: "03" picks the entry at position 3. Text that is
        // no number, or a number beyond the list, gives no tooltip.
        bool ok = false;
        const int number = id.toInt(&ok);
        const QStringList names = ResourcesManager::getFlowMarkerNames();
        return ok && number >= 0 && number < names.size() ? names.at(number) : QString();
    }
    return QString();
}

// Searches from the last child to the first and goes down into groups. If two items hold the same
// view, as a moved flow and its clone do until the original is removed, the lower one in the tree
// is returned.
FlowPaneItem *FlowPaneItem::findItem(const FlowView *wanted) const
{
    for (int i = int(children.size()) - 1; i >= 0; --i) {
        FlowPaneItem *child = children.at(i);
        if (!child->isGroup && child->view == wanted)
            return child;
        if (child->isGroup) {
            if (FlowPaneItem *found = child->findItem(wanted))
                return found;
        }
    }
    return nullptr;
}

// Same search by identifier, but groups can match as well. A group is compared before its content.
FlowPaneItem *FlowPaneItem::findItem(const QString &wanted) const
{
    for (int i = int(children.size()) - 1; i >= 0; --i) {
        FlowPaneItem *child = children.at(i);
        if (child->identifier == wanted)
            return child;
        if (child->isGroup) {
            if (FlowPaneItem *found = child->findItem(wanted))
                return found;
        }
    }
    return nullptr;
}

// Looks at direct children only.
bool FlowPaneItem::hasGroupChildren() const
{
    for (const FlowPaneItem *child : children) {
        if (child->isGroup)
            return true;
    }
    return false;
}

// Collects all descendants without the item itself. The direct children come first, then the
// content of each, so a group A holding x, followed by B, yields A, B, x: this is not the order on
// the screen.
void FlowPaneItem::populateChildrenToList(QList<FlowPaneItem *> &list) const
{
    if (!isGroup)
        return;
    for (FlowPaneItem *child : children) {
        if (!list.contains(child))
            list.append(child);
    }
    for (const FlowPaneItem *child : children)
        child->populateChildrenToList(list);
}

// True for an ancestor at any distance, but an item is not below itself.
bool FlowPaneItem::isBelow(const FlowPaneItem *ancestor) const
{
    for (const FlowPaneItem *above = parent; above; above = above->parent) {
        if (above == ancestor)
            return true;
    }
    return false;
}

// Copies an item with its content for a drop. With `duplicate` each flow becomes a new one made by
// the flow manager; without it the copy refers to the same view and keeps the flow's identifier.
// Returns null for a flow that has no view or could not be duplicated. The copy has no parent
// until the caller inserts it.
FlowPaneItem *FlowPaneItem::cloneItem(bool duplicate) const
{
    if (!isGroup) {
        FlowView *copyView = view;
        if (duplicate && view && model && model->manager())
            copyView = model->manager()->duplicateFlow(view, true, true);
        else if (duplicate)
            copyView = nullptr;
        if (!copyView)
            return nullptr;
        FlowPaneItem *copy = makeFlow(copyView, model);
        copy->marker = marker;
        if (!duplicate)
            copy->identifier = identifier;
        return copy;
    }
    // A copied group gets a fresh identifier even when it is only moved, so identifiers taken
    // before the drop name the original group, not its copy.
    FlowPaneItem *copy = makeGroup(name, model);
    copy->marker = marker;
    // A moved group is the same group: it keeps its description.
    if (!duplicate) {
        copy->description = description;
        if (GuiLib::IProperty *property =
                GuiLib::IProperty::findProperty(copy->properties.get(), QStringLiteral("Description")))
            property->setValue(description, true, false);
    }
    // A child that can't be cloned is left out; the group is still created, possibly empty.
    for (const FlowPaneItem *child : children) {
        if (FlowPaneItem *childCopy = child->cloneItem(duplicate)) {
            childCopy->parent = copy;
            copy->children.append(childCopy);
        }
    }
    return copy;
}

FlowPaneModel::FlowPaneModel(FlowManager *manager, const QString &layoutPath, QObject *parent)
    : QAbstractItemModel(parent)
    , m_manager(manager)
    , m_layoutPath(layoutPath)
    , m_root(FlowPaneItem::makeGroup(QStringLiteral("<root>"), this))
{
}

// The root becomes null inside the reset, so a view that asks again afterwards gets no rows: index
// and rowCount check for a null root.
FlowPaneModel::~FlowPaneModel()
{
    beginResetModel();
    delete m_root;
    m_root = nullptr;
    endResetModel();
}

// Rebuilds the whole tree. The root itself stays, only its content is replaced, so item pointers
// held elsewhere are invalid after this call.
void FlowPaneModel::loadFlows()
{
    beginResetModel();
    qDeleteAll(m_root->children);
    m_root->children.clear();
    // These lists are filled anew by readItem; the first two hold pointers to the items just
    // deleted.
    groupsToExpand.clear();
    itemsToSelect.clear();
    initialActivation.clear();
    // Starts with every managed flow; readItem strikes out each one it places. What is left is
    // unknown to the layout.
    QStringList remaining = m_manager->managedFlows().keys();
    QFile file(m_layoutPath);
    if (file.open(QIODevice::ReadOnly)) {
        QDomDocument document;
        document.setContent(&file);
        file.close();
        readItem(document.documentElement(), m_root, remaining);
    }
    // Flows the layout doesn't mention go to the end of the top level. If the file can't be
    // opened, that applies to all of them, so no flow is lost from the pane.
    for (const QString &id : std::as_const(remaining)) {
        FlowPaneItem *item = FlowPaneItem::makeFlow(m_manager->managedFlows().value(id), this);
        item->parent = m_root;
        m_root->children.append(item);
    }
    endResetModel();
}

// Adds the element's groups and flows below `into`, calling itself for nested groups. Elements
// with other tag names are skipped together with their content.
void FlowPaneModel::readItem(const QDomElement &element, FlowPaneItem *into,
                             QStringList &remaining)
{
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("Group")) {
            FlowPaneItem *group =
                FlowPaneItem::makeGroup(child.attribute(QStringLiteral("Name")), this);
            group->parent = into;
            group->description = child.attribute(QStringLiteral("Description"));
            // makeGroup created the property before the description was known, so the value has to
            // be set in both places.
            if (GuiLib::IProperty *property = GuiLib::IProperty::findProperty(
                    group->properties.get(), QStringLiteral("Description")))
                property->setValue(group->description, true, false);
            if (child.attribute(QStringLiteral("Expanded")) == kYes)
                groupsToExpand.append(group);
            if (child.attribute(QStringLiteral("Selected")) == kYes)
                itemsToSelect.append(group);
            into->children.append(group);
            readItem(child, group, remaining);
        } else if (child.tagName() == QLatin1String("Flow")) {
            const QString id = child.text();
            // A flow met before, or one the designer does not manage, is dropped.
            if (!remaining.removeOne(id))
                continue;
            FlowPaneItem *flow = FlowPaneItem::makeFlow(m_manager->managedFlows().value(id), this);
            flow->marker = child.attribute(QStringLiteral("Marker"));
            flow->parent = into;
            if (child.attribute(QStringLiteral("Selected")) == kYes)
                itemsToSelect.append(flow);
            // Remembers flows that were running when the layout was saved; writeItem sets this
            // attribute from the stored status.
            if (child.attribute(QStringLiteral("Running")) == kYes)
                initialActivation.append(id);
            into->children.append(flow);
        }
    }
}

// Writes the tree to the layout file. The callbacks tell which items are expanded or selected; a
// missing callback counts as no for all items. Returns false if the file can't be opened or
// committed.
bool FlowPaneModel::saveFlows(const std::function<bool(const FlowPaneItem *)> &expanded,
                              const std::function<bool(const FlowPaneItem *)> &selected) const
{
    // Written with a stream writer: the attributes keep their order, one
    // blank of indentation per level, no XML declaration.
    QByteArray content;
    {
        QXmlStreamWriter writer(&content);
        writer.setAutoFormatting(true);
        writer.setAutoFormattingIndent(1);
        writer.writeStartElement(QStringLiteral("FlowsPaneLayout"));
        for (const FlowPaneItem *item : std::as_const(m_root->children))
            writeItem(writer, item, expanded, selected);
        writer.writeEndElement();
    }
    // Removes the whitespace the formatter leaves around the document and ends the file with
    // exactly one line break.
    content = content.trimmed() + '\n';
    // QSaveFile writes to a temporary file and replaces the layout only in commit, so a failed
    // save leaves the previous layout intact.
    QSaveFile file(m_layoutPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
    return file.commit();
}

void FlowPaneModel::writeItem(QXmlStreamWriter &writer, const FlowPaneItem *item,
                              const std::function<bool(const FlowPaneItem *)> &expanded,
                              const std::function<bool(const FlowPaneItem *)> &selected) const
{
    const auto yesNo = [](bool value) { return value ? kYes : kNo; };
    if (item->isGroup) {
        writer.writeStartElement(QStringLiteral("Group"));
        writer.writeAttribute(QStringLiteral("Name"), item->name);
        writer.writeAttribute(QStringLiteral("Expanded"), yesNo(expanded && expanded(item)));
        writer.writeAttribute(QStringLiteral("Selected"), yesNo(selected && selected(item)));
        writer.writeAttribute(QStringLiteral("Description"), item->description);
        for (const FlowPaneItem *child : item->children)
            writeItem(writer, child, expanded, selected);
        writer.writeEndElement();
        return;
    }
    // Without a view there is no flow id to write, and readItem could not match the entry again.
    if (!item->view)
        return;
    writer.writeStartElement(QStringLiteral("Flow"));
    writer.writeAttribute(QStringLiteral("Selected"), yesNo(selected && selected(item)));
    writer.writeAttribute(QStringLiteral("Running"),
                          yesNo(item->view->storedStatus() == QLatin1String("Running")));
    writer.writeAttribute(QStringLiteral("Marker"), item->marker);
    writer.writeCharacters(item->view->flowId());
    writer.writeEndElement();
}

// Adds a flow once: a null view or one already in the tree changes nothing. A parent that is no
// group is replaced by the root, and a row out of range, such as -1, means the end.
void FlowPaneModel::addFlow(FlowView *view, FlowPaneItem *parent, int row)
{
    if (!view || findFlow(view))
        return;
    FlowPaneItem *into = parent && parent->isGroup ? parent : m_root;
    if (row < 0 || row > into->children.size())
        row = int(into->children.size());
    beginInsertRows(indexOf(into), row, row);
    FlowPaneItem *item = FlowPaneItem::makeFlow(view, this);
    item->parent = into;
    into->children.insert(row, item);
    endInsertRows();
}

// The item is deleted only after endRemoveRows, when no view can reach it through the model any
// more.
void FlowPaneModel::removeFlow(FlowView *view)
{
    FlowPaneItem *item = findFlow(view);
    if (!item)
        return;
    FlowPaneItem *parent = item->parent;
    const int row = int(parent->children.indexOf(item));
    beginRemoveRows(indexOf(parent), row, row);
    parent->children.removeAt(row);
    endRemoveRows();
    delete item;
}

FlowPaneItem *FlowPaneModel::addGroup(const QString &name, FlowPaneItem *parent, int row)
{
    FlowPaneItem *into = parent ? parent : m_root;
    if (row < 0 || row > into->children.size())
        row = int(into->children.size());
    beginInsertRows(indexOf(into), row, row);
    FlowPaneItem *group = FlowPaneItem::makeGroup(name, this);
    group->parent = into;
    into->children.insert(row, group);
    endInsertRows();
    return group;
}

void FlowPaneModel::refreshFlow(FlowView *view)
{
    refreshItem(findFlow(view));
}

// Announces both columns of the item and of each group above it, because the groups' icons,
// markers and tooltips depend on their content. A null item, as from an unknown view, does
// nothing.
void FlowPaneModel::refreshItem(FlowPaneItem *item)
{
    for (; item && item != m_root; item = item->parent) {
        const QModelIndex first = indexOf(item, 0);
        emit dataChanged(first, indexOf(item, 1));
    }
}

FlowPaneItem *FlowPaneModel::findFlow(const FlowView *view, FlowPaneItem *below) const
{
    return (below ? below : m_root)->findItem(view);
}

// Counts groups and flows on all levels below the item, or in the whole tree for null. A flow
// counts 0.
int FlowPaneModel::getElementsCount(const FlowPaneItem *item) const
{
    QList<FlowPaneItem *> all;
    (item ? item : m_root)->populateChildrenToList(all);
    return int(all.size());
}

QList<FlowPaneItem *>
FlowPaneModel::getFlattenedSelection(const QModelIndexList &indexes,
                                     QList<FlowPaneItem *> &expandedGroups) const
{
    QList<FlowPaneItem *> items;
    // A selected row delivers one index per column, but its item is taken once. The validity check
    // is needed because itemOf turns an invalid index into the root.
    for (const QModelIndex &index : indexes) {
        FlowPaneItem *item = itemOf(index);
        if (!index.isValid() || !item || items.contains(item))
            continue;
        items.append(item);
        if (item->isGroup && m_isExpanded && m_isExpanded(item)
            && !expandedGroups.contains(item))
            expandedGroups.append(item);
    }
    // Items whose parent is selected too are dropped, since cloning the parent brings them along.
    // A selected group with its two flows therefore leaves just the group.
    QList<FlowPaneItem *> top;
    for (FlowPaneItem *item : std::as_const(items)) {
        if (!items.contains(item->parent))
            top.append(item);
    }
    return top;
}

// Works only as a slot: sender tells which property changed, and the group is found by searching
// the tree for the collection that holds it. Names need a repaint and a signal; descriptions are
// just stored.
void FlowPaneModel::groupPropertyChanged()
{
    auto *property = qobject_cast<GuiLib::IProperty *>(sender());
    if (!property)
        return;
    // The sender's group: the one whose collection holds it.
    QList<FlowPaneItem *> all{m_root};
    m_root->populateChildrenToList(all);
    for (FlowPaneItem *item : std::as_const(all)) {
        if (!item->isGroup || !item->properties || item->properties->indexOf(property) < 0)
            continue;
        if (property->tag() == QLatin1String("Name")) {
            item->name = property->value().toString();
            refreshItem(item);
            emit groupRenamed();
        } else if (property->tag() == QLatin1String("Description")) {
            item->description = property->value().toString();
        }
        return;
    }
}

// The invalid index means the hidden root, which lets the callers treat the top level like any
// other group.
FlowPaneItem *FlowPaneModel::itemOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<FlowPaneItem *>(index.internalPointer()) : m_root;
}

QModelIndex FlowPaneModel::indexOf(const FlowPaneItem *item, int column) const
{
    if (!item || item == m_root || !item->parent)
        return QModelIndex();
    const int row = int(item->parent->children.indexOf(const_cast<FlowPaneItem *>(item)));
    // An item taken out by removeRows still has its parent pointer but is no longer in the
    // parent's list; it gets no index.
    if (row < 0)
        return QModelIndex();
    return createIndex(row, column, const_cast<FlowPaneItem *>(item));
}

QModelIndex FlowPaneModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!m_root || column < 0 || column > 1 || row < 0)
        return QModelIndex();
    FlowPaneItem *owner = itemOf(parent);
    if (!owner->isGroup || row >= owner->children.size())
        return QModelIndex();
    return createIndex(row, column, owner->children.at(row));
}

// Returns an index in column 0, as Qt expects for parents; top-level items get the invalid index,
// because indexOf does so for the root.
QModelIndex FlowPaneModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    return indexOf(itemOf(child)->parent);
}

int FlowPaneModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children; the marker column must report none.
    if (!m_root || parent.column() > 0)
        return 0;
    const FlowPaneItem *item = itemOf(parent);
    return item->isGroup ? int(item->children.size()) : 0;
}

int FlowPaneModel::columnCount(const QModelIndex &) const
{
    return 2;
}

QVariant FlowPaneModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const FlowPaneItem *item = itemOf(index);
    if (index.column() == 0) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return item->displayName();
        if (role == Qt::DecorationRole)
            return resourcePixmap(item->pixmapPath());
        if (role == Qt::ToolTipRole)
            return item->tooltip(0);
    } else if (index.column() == 1) {
        if (role == Qt::DecorationRole) {
            const QString id = item->markerId();
            bool ok = false;
            const int number = id.toInt(&ok);
            if (id.isEmpty() || !ok)
                return QVariant();
            return resourcePixmap(ResourcesManager::flowMarkerImagePath(number));
        }
        if (role == Qt::ToolTipRole)
            return item->tooltip(1);
    }
    return QVariant();
}

QVariant FlowPaneModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole)
        return section == 0 ? tr("Name") : tr("Marker");
    if (role == Qt::ToolTipRole)
        return section == 0 ? tr("Shows the names of the managed flows and flow groups\n"
                                 "decorated with the appropriate status icon.")
                            : tr("Shows the current flow or flow group marker (if any).");
    return QAbstractItemModel::headerData(section, orientation, role);
}

QStringList FlowPaneModel::mimeTypes() const
{
    return QAbstractItemModel::mimeTypes();
}

// Packs the top-level items of the selection as identifiers, each followed by "|", for example
// "F_abc|G_3|". An identifier may therefore not contain that character, and must fit Latin-1.
QMimeData *FlowPaneModel::mimeData(const QModelIndexList &indexes) const
{
    QMimeData *data = QAbstractItemModel::mimeData(indexes);
    // The base class returns null for an empty index list; the caller still gets an object with
    // both formats, their lists empty.
    if (!data)
        data = new QMimeData;
    QList<FlowPaneItem *> expanded;
    const QList<FlowPaneItem *> top = getFlattenedSelection(indexes, expanded);
    QByteArray list, expansion;
    for (const FlowPaneItem *item : top)
        list += item->identifier.toLatin1() + '|';
    for (const FlowPaneItem *item : std::as_const(expanded))
        expansion += item->identifier.toLatin1() + '|';
    data->setData(kDataListFormat, list);
    data->setData(kExpansionListFormat, expansion);
    return data;
}

// Inserts clones of the listed items. What happens is decided by pendingDropAction and
// dropPosition, which must be set beforehand; the drop action Qt passes is ignored. A true result
// means the data was accepted, even if nothing could be cloned.
bool FlowPaneModel::dropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                 const QModelIndex &parent)
{
    if (pendingDropAction != CopyItems && pendingDropAction != MoveItems)
        return false;
    FlowPaneItem *target = itemOf(parent);
    if (target == m_root && row == -1)
        dropPosition = AtEnd;
    // A drop beside an item arrives as a drop on it with row -1; this turns it into a row of the
    // item's parent. Above the item at position 1 gives row 1, below it row 2.
    if (dropPosition != OnItem && row == -1 && target != m_root) {
        row = int(target->parent->children.indexOf(target));
        if (dropPosition != AboveItem)
            ++row;
        target = target->parent;
    }
    if (!data || !data->hasFormat(kDataListFormat) || !data->hasFormat(kExpansionListFormat))
        return false;
    const QStringList ids =
        QString::fromLatin1(data->data(kDataListFormat)).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    const QStringList expandedIds = QString::fromLatin1(data->data(kExpansionListFormat))
                                        .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    const bool duplicate = pendingDropAction == CopyItems;
    QList<FlowPaneItem *> copies;
    QList<FlowPaneItem *> toExpand;
    // All sources are looked up and cloned before any clone is inserted, because a moved flow's
    // clone has the same identifier and could be found instead of the original. Identifiers no
    // longer in the tree are skipped.
    for (const QString &id : ids) {
        const FlowPaneItem *source = m_root->findItem(id);
        if (!source)
            continue;
        FlowPaneItem *copy = source->cloneItem(duplicate);
        if (!copy)
            continue;
        copies.append(copy);
        if (expandedIds.contains(id))
            toExpand.append(copy);
    }
    // A flow can't hold children, so a drop on it goes to its group, directly behind the flow.
    if (!target->isGroup) {
        FlowPaneItem *flow = target;
        target = flow->parent;
        row = int(target->children.indexOf(flow)) + (dropPosition == AboveItem ? 0 : 1);
    } else if (dropPosition == OnItem || dropPosition == AtEnd) {
        row = int(target->children.size());
    }
    row = qBound(0, row, int(target->children.size()));
    if (!copies.isEmpty()) {
        // The last row is inclusive: three clones at row 2 are announced as rows 2 to 4. An empty
        // range must not be announced, hence the check above.
        beginInsertRows(indexOf(target), row, row + int(copies.size()) - 1);
        for (int i = 0; i < copies.size(); ++i) {
            copies.at(i)->parent = target;
            target->children.insert(row + i, copies.at(i));
        }
        endInsertRows();
    }
    // Expanding has to wait until the rows are inserted; before that the view has no index for the
    // new groups.
    if (m_expand) {
        for (FlowPaneItem *group : std::as_const(toExpand))
            m_expand(group);
    }
    return true;
}

Qt::DropActions FlowPaneModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FlowPaneModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

// Detaches the rows that exist within the asked range: row -1 with count 3 in a group of five
// takes rows 0 and 1. Returns false if the range lies wholly outside or the parent is a flow.
bool FlowPaneModel::removeRows(int row, int count, const QModelIndex &parent)
{
    FlowPaneItem *owner = itemOf(parent);
    if (!owner->isGroup || row >= owner->children.size() || row + count <= 0)
        return false;
    const int first = qMax(row, 0);
    const int last = qMin(row + count - 1, int(owner->children.size()) - 1);
    beginRemoveRows(parent, first, last);
    // The taken items are not deleted here: a move has just inserted their
    // copies, and whoever removes them decides about the originals.
    for (int i = first; i <= last; ++i)
        owner->children.removeAt(first);
    endRemoveRows();
    return true;
}

Qt::ItemFlags FlowPaneModel::flags(const QModelIndex &index) const
{
    // The invalid index accepts drops too, which allows dropping on the empty area below the rows.
    Qt::ItemFlags base = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    if (!index.isValid())
        return base;
    base |= Qt::ItemIsDragEnabled;
    const FlowPaneItem *item = itemOf(index);
    // Names can be edited in column 0 only: for a group at any time, for a flow only while it is
    // neither running nor locked.
    if (index.column() == 0
        && (item->isGroup
            || (item->view && item->view->storedStatus() != QLatin1String("Running")
                && !item->view->isLocked())))
        base |= Qt::ItemIsEditable;
    return base;
}

bool FlowPaneSortFilterProxyModel::lessThan(const QModelIndex &left,
                                            const QModelIndex &right) const
{
    if (left.column() != right.column())
        return QSortFilterProxyModel::lessThan(left, right);
    auto *model = qobject_cast<FlowPaneModel *>(sourceModel());
    if (!model)
        return QSortFilterProxyModel::lessThan(left, right);
    const FlowPaneItem *a = model->itemOf(left);
    const FlowPaneItem *b = model->itemOf(right);
    // Sorts by position among the siblings, which restores the model's own order. A proxy compares
    // only rows under the same parent, so the two positions are comparable.
    if (naturalOrder) {
        if (!a->parent || !b->parent)
            return false;
        return a->parent->children.indexOf(const_cast<FlowPaneItem *>(a))
            < b->parent->children.indexOf(const_cast<FlowPaneItem *>(b));
    }
    // Markers are compared as text; with two digits that equals numeric order, so "02" comes
    // before "10", and rows without a marker come first.
    if (left.column() == 1)
        return a->markerId() < b->markerId();
    return QSortFilterProxyModel::lessThan(left, right);
}

} // namespace Omvika
