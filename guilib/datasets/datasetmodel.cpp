/*
 * Turns an XML DOM into rows for a tree view. A view's request for an index reaches
 * DomItem::child(), which wraps the matching DOM node on first use and keeps the wrapper; data()
 * then reads name, value and location path from the wrapped node. Child nodes come first in an
 * item's rows and attributes after them, and childCount() and child() must agree on that
 * numbering. Deleting the root item frees the whole tree.
 */
#include "guilib/datasets/datasetmodel.h"
#include "guilib/datasets/datasetrows_p.h"

namespace GuiLib {

DomItem::DomItem(QDomNode &node, int row, DomItem *parent)
    : m_node(node)
    , m_pParent(parent)
    , m_row(row)
{
}

DomItem::~DomItem()
{
    qDeleteAll(m_childItems);
    qDeleteAll(m_attributeItems);
}

bool DomItem::hasOnlyTextChild() const
{
    const QDomNodeList children = m_node.childNodes();
    return children.count() == 1 && children.at(0).isText();
}

int DomItem::childCount() const
{
    const int attributes = m_node.attributes().count();
    if (hasOnlyTextChild())
        return attributes;
    return attributes + m_node.childNodes().count();
}

DomItem *DomItem::child(int row)
{
    // The kept item is returned again for the same row, so the pointer in existing indexes stays
    // the one later requests get.
    if (DomItem *item = m_childItems.value(row))
        return item;
    const QDomNodeList children = m_node.childNodes();
    if (row >= 0 && row < children.count() && !hasOnlyTextChild()) {
        QDomNode childNode = children.at(row);
        if (childNode.isText())
            return nullptr;
        auto *item = new DomItem(childNode, row, this);
        m_childItems.insert(row, item);
        return item;
    }
    // The attribute rows follow the child-node rows (all of them, whether
    // their items were made yet or not), so an attribute's row does not
    // depend on the order in which a view asks for rows.
    const int attributeIndex = hasOnlyTextChild() ? row : row - children.count();
    if (DomItem *item = m_attributeItems.value(attributeIndex))
        return item;
    const QDomNamedNodeMap attributes = m_node.attributes();
    if (attributeIndex < 0 || attributeIndex >= attributes.count())
        return nullptr;
    QDomNode attribute = attributes.item(attributeIndex);
    if (attribute.isText())
        return nullptr;
    auto *item = new DomItem(attribute, row, this);
    m_attributeItems.insert(attributeIndex, item);
    return item;
}

bool DomItem::isLeafNode() const
{
    return !m_node.hasChildNodes() || m_node.firstChild().isText();
}

bool DomItem::isAttrNode() const
{
    return m_node.isAttr();
}

bool DomItem::isElemWithLeafChild() const
{
    if (m_childItems.isEmpty())
        return false;
    for (const DomItem *item : m_childItems) {
        if (!item->isLeafNode())
            return false;
    }
    return true;
}

DatasetModel::DatasetModel(QDomDocument document, const QString &modelName, bool loadAll,
                           QObject *parent)
    : DatasetTreeModel<DomItem>(parent)
    , m_document(document)
    , m_modelName(modelName)
{
    m_headers = {tr("Name"), tr("Value")};
    // Stands for the document itself and gets no index of its own; it must exist before the items
    // are loaded below it.
    m_pRootItem = new DomItem(document, 0, nullptr);
    if (loadAll)
        loadAllChild(m_pRootItem);
}

DatasetModel::~DatasetModel() = default;

QString DatasetModel::locationPath(const DomItem *item)
{
    QString path;
    for (; item && item->parent(); item = item->parent()) {
        const QDomNode node = item->node();
        if (node.isAttr()) {
            path.prepend(QLatin1String("/@") + node.nodeName());
            continue;
        }
        QString step = node.nodeName();
        // Leaf children b, b, b of a give /a/b, /a/b[2] and /a/b[3]: the loop starts at the
        // second, and the first keeps its plain name. The document element's parent is no element,
        // so its list is empty and it gets no number.
        const QDomNodeList same = node.parentNode().toElement().elementsByTagName(step);
        if (same.count() > 1) {
            for (int i = 1; i < same.count(); ++i) {
                if (same.at(i) == node) {
                    step += QLatin1Char('[') + QString::number(i + 1) + QLatin1Char(']');
                    break;
                }
            }
        }
        path.prepend(QLatin1Char('/') + step);
    }
    return path;
}

QVariant DatasetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const DomItem *item = itemFor(index);
    const QDomNode node = item->node();
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return node.isAttr() ? QLatin1Char('@') + node.nodeName() : node.nodeName();
        // Elements show no value; for the rest, line feeds are replaced because rows have a fixed
        // height.
        if (index.column() == 1)
            return DatasetRows::oneLine(node.isElement() ? QString() : node.nodeValue());
        return QVariant();
    case Qt::UserRole:
        return locationPath(item);
    case Qt::ForegroundRole:
        if (node.isAttr() && index.column() == 0)
            return DatasetRows::attributeColor();
        return QVariant();
    default:
        return DatasetRows::commonRowData(index, role);
    }
}

} // namespace GuiLib
