/*
 * Serves an XML task list as a three-column tree model laid over the DOM nodes. refresh parses the
 * text and makes only the root item; index() has further items made when a row is first asked for,
 * and their parent item keeps them. Valid indexes carry a raw item pointer, so they hold only
 * until the next refresh, which deletes the whole item tree inside a model reset. The root element
 * is itself a row, so flow rows sit one level below it.
 */
#include "designer/dialogs/forcequitemodel.h"
#include "core/environment/localizemanager.h"
#include <QColor>
#include <QDomDocument>
#include <QSize>

namespace Omvika {

namespace {
// Goes with the column cases in getValue and headerData; a new column needs all three changed.
const int kColumns = 3;
} // namespace

ForceQuiteItem::ForceQuiteItem(const QDomNode &node, int row, ForceQuiteItem *parent)
    : m_Node(node)
    , m_pParentItem(parent)
    , m_Row(row)
{
}

ForceQuiteItem::~ForceQuiteItem()
{
    // An item owns the children made so far, so deleting the root item frees the whole tree.
    qDeleteAll(m_ChildItems);
}

QDomNode ForceQuiteItem::node() const
{
    return m_Node;
}

ForceQuiteItem *ForceQuiteItem::parent()
{
    return m_pParentItem;
}

int ForceQuiteItem::row() const
{
    return m_Row;
}

int ForceQuiteItem::childCount() const
{
    // Counts DOM nodes, whether or not items exist for them yet. A node with a tag unknown to
    // getValue still takes a row, with empty texts.
    return m_Node.childNodes().count();
}

ForceQuiteItem *ForceQuiteItem::child(int row)
{
    // value() gives null for a row not made yet. Handing out the kept item gives a row the same
    // pointer each time, which its indexes need to compare equal.
    if (ForceQuiteItem *made = m_ChildItems.value(row))
        return made;
    const QDomNodeList children = m_Node.childNodes();
    if (row < 0 || row >= children.count())
        return nullptr;
    auto *item = new ForceQuiteItem(children.item(row), row, this);
    m_ChildItems.insert(row, item);
    return item;
}

QString ForceQuiteItem::getValue(int column) const
{
    const QDomElement element = m_Node.toElement();
    const QString name = m_Node.nodeName();
    // A flow has text in the first column only; the other columns stay empty.
    if (name == QLatin1String("FlowElements"))
        return column == 0 ? element.attribute(QStringLiteral("FlowName")) : QString();
    if (name != QLatin1String("Action"))
        return QString();
    switch (column) {
    case 0:
        return element.attribute(QStringLiteral("Object"));
    case 1: {
        const QString plugin = element.attribute(QStringLiteral("Plugin"));
        // An empty plugin name is returned as it is, without a lookup.
        if (plugin.isEmpty())
            return plugin;
        return DVCore::LocalizeManager::instance()->getLocalizedModule(plugin, QStringLiteral("Logging"));
    }
    case 2:
        return element.attribute(QStringLiteral("FileName"));
    default:
        return QString();
    }
}

ForceQuiteModel::ForceQuiteModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

ForceQuiteModel::~ForceQuiteModel()
{
    delete m_pRootItem;
}

void ForceQuiteModel::refresh(const QString &xml)
{
    // The delete belongs inside the reset, because views may hold indexes pointing at the old
    // items until they are told to drop them.
    beginResetModel();
    delete m_pRootItem;
    m_pRootItem = nullptr;
    QDomDocument document;
    // Text that doesn't parse, or has another root tag, leaves the root item null and the model
    // empty.
    if (document.setContent(xml) && document.documentElement().tagName() == QLatin1String("Data"))
        m_pRootItem = new ForceQuiteItem(document.documentElement(), 0);
    endResetModel();
}

QModelIndex ForceQuiteModel::index(int row, int column, const QModelIndex &parent) const
{
    // Out-of-range rows and columns give no index, as views and proxies
    // expect of every model.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // hasIndex has already made sure that a root item exists and that the row is 0.
    if (!parent.isValid())
        return createIndexFor(m_pRootItem, column);
    ForceQuiteItem *child = indexData(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex ForceQuiteModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    ForceQuiteItem *item = indexData(index);
    // The root element's row is the top of the model, so it has no parent index.
    if (!item || item == m_pRootItem)
        return QModelIndex();
    return createIndexFor(item->parent(), 0);
}

int ForceQuiteModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_pRootItem ? 1 : 0;
    // Only column 0 has children: a flow with four child nodes reports 4 there and 0 in column 1.
    if (parent.column() > 0)
        return 0;
    ForceQuiteItem *item = indexData(parent);
    return item ? item->childCount() : 0;
}

int ForceQuiteModel::columnCount(const QModelIndex &) const
{
    return kColumns;
}

bool ForceQuiteModel::isFlowRow(const QModelIndex &index) const
{
    // Decided by depth, not by tag: a direct child of the root item counts as a flow row.
    ForceQuiteItem *item = indexData(index);
    return item && m_pRootItem && item->parent() == m_pRootItem;
}

QVariant ForceQuiteModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return index.column() < kColumns ? indexData(index)->getValue(index.column()) : QVariant();
    case Qt::BackgroundRole:
        return isFlowRow(index) && index.column() == 0 ? QVariant(QColor(212, 208, 200)) : QVariant();
    case Qt::SizeHintRole:
        // The width of 1 keeps a flow row from widening a column fitted to its contents; the
        // height is what counts.
        return isFlowRow(index) ? QVariant(QSize(1, 18)) : QVariant();
    default:
        return QVariant();
    }
}

QVariant ForceQuiteModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Flow element");
    case 1:
        return tr("Module");
    case 2:
        return tr("Job");
    default:
        return QVariant();
    }
}

Qt::ItemFlags ForceQuiteModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QModelIndex ForceQuiteModel::createIndexFor(ForceQuiteItem *item, int column) const
{
    // A null item stands for the root item, whose row is 0. With no root item the result is an
    // invalid index.
    if (!item || item == m_pRootItem)
        return m_pRootItem ? createIndex(0, column, m_pRootItem) : QModelIndex();
    return createIndex(item->row(), column, item);
}

ForceQuiteItem *ForceQuiteModel::indexData(const QModelIndex &index) const
{
    // The cast relies on createIndex having stored an item here, so pass only indexes of this
    // model made since the last refresh.
    return index.isValid() ? static_cast<ForceQuiteItem *>(index.internalPointer()) : nullptr;
}

} // namespace Omvika
