/*
 * Keeps the flows pane's tree of groups and flows, serves it to Qt views and stores its
 * arrangement as XML. The tree hangs from one hidden root group, and a model index carries a raw
 * pointer to its item, so itemOf and indexOf translate between the two for the other methods.
 * loadFlows replaces the whole tree inside a model reset, while addFlow, removeFlow and addGroup
 * change single rows between the begin and end calls that views rely on. Names and statuses of
 * flows are not stored here but asked from the flow view whenever they are needed.
 */
#include "guilib/flowspane/flowpanemodel.h"
#include "guilib/flowmanager/flowmanager.h"
#include "guilib/flowmanager/flowview.h"
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>

namespace Omvika {

namespace {

// Both the writer and the reader use these words, and the reader compares exactly: a missing
// attribute or any other spelling counts as no.
const QString kYes = QStringLiteral("Yes");
const QString kNo = QStringLiteral("No");

const QStringList &statusPriority()
{
    static const QStringList order{QStringLiteral("Invalid"),  QStringLiteral("Starting"),
                                   QStringLiteral("Running"),  QStringLiteral("Stopping"),
                                   QStringLiteral("Locked"),   QStringLiteral("CheckedOut"),
                                   QStringLiteral("Ready")};
    return order;
}

} // namespace

// A group asks its children recursively, so a nested group contributes its own combined status. An
// empty group is "Undefined", as is a flow without a view.
QString FlowPaneItem::status() const
{
    if (!isGroup)
        return view ? view->flowStatus() : QStringLiteral("Undefined");
    QStringList seen;
    for (const FlowPaneItem *child : children)
        seen.append(child->status());
    // The order of the list decides, not the order of the children: "Ready", "Running", "Ready"
    // gives "Running", and one "Invalid" child outranks them all. States outside the list never
    // surface on a group.
    for (const QString &state : statusPriority()) {
        if (seen.contains(state))
            return state;
    }
    return QStringLiteral("Undefined");
}

QString FlowPaneItem::displayName() const
{
    return isGroup ? name : (view ? view->flowName() : QString());
}

FlowPaneModel::FlowPaneModel(FlowManager *manager, const QString &layoutPath, QObject *parent)
    : QAbstractItemModel(parent)
    , m_manager(manager)
    , m_layoutPath(layoutPath)
    , m_root(new FlowPaneItem)
{
    // index and rowCount report children only for groups, so without this flag the whole tree
    // would look empty.
    m_root->isGroup = true;
    m_root->name = QStringLiteral("<root>");
}

FlowPaneModel::~FlowPaneModel()
{
    // Deleting the root deletes every item below it through the item destructor; the flow views
    // stay untouched.
    delete m_root;
}

void FlowPaneModel::loadFlows()
{
    beginResetModel();
    qDeleteAll(m_root->children);
    m_root->children.clear();
    // These lists hold pointers to and ids from the previous tree, whose items have just been
    // deleted, so they must be emptied with it.
    groupsToExpand.clear();
    itemsToSelect.clear();
    initialActivation.clear();
    // Ids not yet placed. readItem takes out each one it uses, and whatever is left over is
    // appended at top level; with no layout file that is every managed flow.
    QStringList remaining = m_manager->managedFlows().keys();
    QFile file(m_layoutPath);
    if (file.open(QIODevice::ReadOnly)) {
        QDomDocument document;
        document.setContent(&file);
        file.close();
        readItem(document.documentElement(), m_root, remaining);
    }
    for (const QString &id : std::as_const(remaining)) {
        auto *item = new FlowPaneItem;
        item->view = m_manager->managedFlows().value(id);
        item->parent = m_root;
        m_root->children.append(item);
    }
    endResetModel();
}

// Recurses into groups and keeps the file's order; elements with other tag names are skipped along
// with their content. With managed flows A and B and a file naming A, A, C, the first A is placed
// and removed from the remaining ids, the second A and C are no longer found there, and B is left
// for loadFlows.
void FlowPaneModel::readItem(const QDomElement &element, FlowPaneItem *into,
                             QStringList &remaining)
{
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("Group")) {
            auto *group = new FlowPaneItem;
            group->isGroup = true;
            group->name = child.attribute(QStringLiteral("Name"));
            group->description = child.attribute(QStringLiteral("Description"));
            group->parent = into;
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
            auto *flow = new FlowPaneItem;
            flow->view = m_manager->managedFlows().value(id);
            flow->marker = child.attribute(QStringLiteral("Marker"));
            flow->parent = into;
            if (child.attribute(QStringLiteral("Selected")) == kYes)
                itemsToSelect.append(flow);
            // Only the id is noted here; nothing is started while loading.
            if (child.attribute(QStringLiteral("Running")) == kYes)
                initialActivation.append(id);
            into->children.append(flow);
        }
    }
}

bool FlowPaneModel::saveFlows(const std::function<bool(const FlowPaneItem *)> &expanded,
                              const std::function<bool(const FlowPaneItem *)> &selected) const
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("FlowsPaneLayout"));
    document.appendChild(root);
    for (const FlowPaneItem *item : std::as_const(m_root->children))
        writeItem(document, root, item, expanded, selected);
    QSaveFile file(m_layoutPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The permissions are set before any content is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(document.toByteArray(1));
    // The data goes to a temporary file that replaces the old layout only here, so a failed write
    // leaves the previous file in place and returns false.
    return file.commit();
}

void FlowPaneModel::writeItem(QDomDocument &document, QDomElement &into, const FlowPaneItem *item,
                              const std::function<bool(const FlowPaneItem *)> &expanded,
                              const std::function<bool(const FlowPaneItem *)> &selected) const
{
    const auto yesNo = [](bool value) { return value ? kYes : kNo; };
    if (item->isGroup) {
        QDomElement group = document.createElement(QStringLiteral("Group"));
        group.setAttribute(QStringLiteral("Name"), item->name);
        // An empty callback is allowed and counts as no.
        group.setAttribute(QStringLiteral("Expanded"), yesNo(expanded && expanded(item)));
        group.setAttribute(QStringLiteral("Selected"), yesNo(selected && selected(item)));
        group.setAttribute(QStringLiteral("Description"), item->description);
        for (const FlowPaneItem *child : item->children)
            writeItem(document, group, child, expanded, selected);
        into.appendChild(group);
        return;
    }
    // Without a view there is no id to write, so such a row is left out.
    if (!item->view)
        return;
    QDomElement flow = document.createElement(QStringLiteral("Flow"));
    flow.setAttribute(QStringLiteral("Selected"), yesNo(selected && selected(item)));
    // Taken from the live status at the time of saving; on the next load it puts the flow into
    // initialActivation.
    flow.setAttribute(QStringLiteral("Running"),
                      yesNo(item->view->flowStatus() == QLatin1String("Running")));
    flow.setAttribute(QStringLiteral("Marker"), item->marker);
    flow.appendChild(document.createTextNode(item->view->flowId()));
    into.appendChild(flow);
}

// A null view or one already in the tree, at any depth, changes nothing. New flows go to the end
// of the top level.
void FlowPaneModel::addFlow(FlowView *view)
{
    if (!view || findFlow(view))
        return;
    const int row = int(m_root->children.size());
    beginInsertRows(QModelIndex(), row, row);
    auto *item = new FlowPaneItem;
    item->view = view;
    item->parent = m_root;
    m_root->children.append(item);
    endInsertRows();
}

void FlowPaneModel::removeFlow(FlowView *view)
{
    FlowPaneItem *item = findFlow(view);
    if (!item)
        return;
    FlowPaneItem *parent = item->parent;
    const int row = int(parent->children.indexOf(item));
    beginRemoveRows(indexOf(parent), row, row);
    // The item must leave its parent's list before it is deleted, or the parent's destructor would
    // delete it a second time. Deletion waits until endRemoveRows because indexes still point to
    // the item until then.
    parent->children.removeAt(row);
    endRemoveRows();
    delete item;
}

// A null parent means the top level. The parent must be a group, since rows below a flow are never
// reported. The tree owns the returned item.
FlowPaneItem *FlowPaneModel::addGroup(const QString &name, FlowPaneItem *parent)
{
    FlowPaneItem *into = parent ? parent : m_root;
    const int row = int(into->children.size());
    beginInsertRows(indexOf(into), row, row);
    auto *group = new FlowPaneItem;
    group->isGroup = true;
    group->name = name;
    group->parent = into;
    into->children.append(group);
    endInsertRows();
    return group;
}

// Goes up through the enclosing groups because their statuses derive from this flow. Only column 0
// is announced as changed, and an unknown view announces nothing.
void FlowPaneModel::refreshFlow(FlowView *view)
{
    for (FlowPaneItem *item = findFlow(view); item && item != m_root; item = item->parent) {
        const QModelIndex index = indexOf(item);
        emit dataChanged(index, index);
    }
}

// Searches depth first and compares view pointers; a null start means the root.
FlowPaneItem *FlowPaneModel::findFlow(const FlowView *view, FlowPaneItem *below) const
{
    const FlowPaneItem *from = below ? below : m_root;
    for (FlowPaneItem *child : from->children) {
        if (!child->isGroup && child->view == view)
            return child;
        if (child->isGroup) {
            if (FlowPaneItem *found = findFlow(view, child))
                return found;
        }
    }
    return nullptr;
}

// The invalid index stands for the root, matching indexOf. The pointer is cast unchecked, so an
// index of the sort proxy must be mapped to this model first.
FlowPaneItem *FlowPaneModel::itemOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<FlowPaneItem *>(index.internalPointer()) : m_root;
}

// The row is looked up among the siblings on each call rather than stored, so it stays right when
// rows before it come or go.
QModelIndex FlowPaneModel::indexOf(const FlowPaneItem *item, int column) const
{
    if (!item || item == m_root || !item->parent)
        return QModelIndex();
    const int row = int(item->parent->children.indexOf(const_cast<FlowPaneItem *>(item)));
    return createIndex(row, column, const_cast<FlowPaneItem *>(item));
}

QModelIndex FlowPaneModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column > 1 || row < 0)
        return QModelIndex();
    FlowPaneItem *owner = itemOf(parent);
    if (!owner->isGroup || row >= owner->children.size())
        return QModelIndex();
    return createIndex(row, column, owner->children.at(row));
}

// Parents are given in column 0, the only column that has children; for a top-level item the
// result is the invalid index.
QModelIndex FlowPaneModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    return indexOf(itemOf(child)->parent);
}

int FlowPaneModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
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
        // The name is escaped because the tooltip is rich text. Passing both values in one arg
        // call keeps a "%2" within a name from being replaced by the status.
        if (role == Qt::ToolTipRole)
            return QStringLiteral("<b>%1</b> <b><i>(%2)</i></b>")
                .arg(item->displayName().toHtmlEscaped(), item->status());
    } else if (index.column() == 1 && role == Qt::DisplayRole && !item->isGroup) {
        return item->marker;
    }
    return QVariant();
}

QVariant FlowPaneModel::headerData(int section, Qt::Orientation, int role) const
{
    if (role == Qt::DisplayRole)
        return section == 0 ? tr("Name") : tr("Marker");
    if (role == Qt::ToolTipRole)
        return section == 0 ? tr("Shows the names of the managed flows and flow groups\n"
                                 "decorated with the appropriate status icon.")
                            : tr("Shows the current flow or flow group marker (if any).");
    return QVariant();
}

Qt::ItemFlags FlowPaneModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags base = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    // Empty space accepts drops too, which then land at the top level.
    if (!index.isValid())
        return base;
    base |= Qt::ItemIsDragEnabled;
    const FlowPaneItem *item = itemOf(index);
    // A running flow cannot be renamed, but a group can, even when it contains running flows.
    if (index.column() == 0
        && (item->isGroup || item->status() != QLatin1String("Running")))
        base |= Qt::ItemIsEditable;
    return base;
}

} // namespace Omvika
