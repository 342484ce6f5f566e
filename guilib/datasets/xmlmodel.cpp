/*
 * Shows a parsed XML document as a tree of rows and maps XPath hits back to those rows.
 * XmlItem::child makes items on demand, an element's attributes first and its child nodes after
 * them, and caches them in two tables that findAttrItem and findNodeItem search later. XmlModel
 * parses the text, puts a root item over the document and, in evalToIndexes, walks the ancestors
 * of a hit down from that root. The walk sees just the cached items, so they have to be made
 * first, by loadAll or by earlier calls of child.
 */
#include "guilib/datasets/xmlmodel.h"
#include "guilib/datasets/datasetrows_p.h"
#include <QApplication>
#include <QMessageBox>

namespace GuiLib {

XmlItem::XmlItem(const SNode &node, int row, XmlItem *parent)
    : m_node(node)
    , m_pParent(parent)
    , m_row(row)
{
}

XmlItem::XmlItem(const SAttribute &attribute, int row, XmlItem *parent)
    : m_attribute(attribute)
    , m_pParent(parent)
    , m_row(row)
{
}

XmlItem::~XmlItem()
{
    qDeleteAll(m_nodeItems);
    qDeleteAll(m_attributeItems);
}

bool XmlItem::isAttrNode() const
{
    return !m_attribute.isNull();
}

bool XmlItem::isLeafNode() const
{
    // An attribute item carries a null node, so it does not count as a leaf here.
    if (m_node.isNull())
        return false;
    if (!m_node.hasChildNodes())
        return true;
    return m_node.firstChild().isText();
}

bool XmlItem::isElemWithLeafChild() const
{
    if (m_node.isNull() || !m_node.hasChildNodes())
        return false;
    // Every child is a leaf: empty, or holding text first (a list of
    // values such as <n>1</n><n>2</n>).
    for (const SNode &child : m_node.childNodes()) {
        if (child.hasChildNodes() && !child.firstChild().isText())
            return false;
    }
    return true;
}

int XmlItem::attributeCount() const
{
    if (m_node.isNull() || !m_node.isElement())
        return 0;
    return int(m_node.toElement().attributes().size());
}

int XmlItem::childCount(bool withAttributes) const
{
    if (m_node.isNull())
        return 0;
    const QList<SNode> children = m_node.childNodes();
    const int attributes = withAttributes ? attributeCount() : 0;
    // A lone text child adds no row: an element with one attribute and nothing but text counts 1,
    // or 0 without attributes. Text mixed with other nodes is counted, although child() gives null
    // for its row.
    if (children.size() == 1 && children.first().isText())
        return attributes;
    return attributes + int(children.size());
}

XmlItem *XmlItem::child(int row)
{
    if (XmlItem *item = m_attributeItems.value(row))
        return item;
    if (m_node.isNull() || row < 0)
        return nullptr;
    const int attributes = attributeCount();
    if (row < attributes) {
        auto *item = new XmlItem(m_node.toElement().attributes().at(row), row, this);
        m_attributeItems.insert(row, item);
        return item;
    }
    // Attribute items are cached by row, node items by child-node number. With 2 attributes, rows
    // 0 and 1 are attributes and row 3 is child node 1.
    const int number = row - attributes;
    if (XmlItem *item = m_nodeItems.value(number))
        return item;
    const QList<SNode> children = m_node.childNodes();
    if (number >= children.size() || children.at(number).isText())
        return nullptr;
    // The item keeps the model row, not the child-node number, because createIndexFor passes row()
    // straight to createIndex.
    auto *item = new XmlItem(children.at(number), row, this);
    m_nodeItems.insert(number, item);
    return item;
}

XmlItem *XmlItem::findAttrItem(SAttribute &attribute)
{
    for (XmlItem *item : std::as_const(m_attributeItems)) {
        if (item->m_attribute == attribute)
            return item;
    }
    return nullptr;
}

XmlItem *XmlItem::findNodeItem(QList<SNode> &ancestry)
{
    if (ancestry.isEmpty())
        return nullptr;
    // The item the search starts from is not compared itself: the list has to begin with one of
    // its children.
    const SNode first = ancestry.first();
    for (XmlItem *item : std::as_const(m_nodeItems)) {
        if (item->m_node == first) {
            ancestry.removeFirst();
            return ancestry.isEmpty() ? item : item->findNodeItem(ancestry);
        }
    }
    // Text nodes get no items, so a text entry misses the loop above and is settled here by the
    // item whose node holds it.
    if (first.isText() && !m_node.isNull() && m_node.childNodes().contains(first))
        return this;
    return nullptr;
}

XmlModel::XmlModel(const QByteArray &content, bool indent, const QString &modelName,
                   bool loadAll, QObject *parent)
    : DatasetTreeModel<XmlItem>(parent)
    , m_modelName(modelName)
    , m_content(content)
{
    m_headers = {tr("Name"), tr("Value")};
    m_parsed = m_document.setContent(content, indent);
    // A failed parse does not stop construction: the root item is still made, and the XPath
    // methods give empty results while m_parsed is false.
    if (!m_parsed) {
        QMessageBox::warning(QApplication::activeWindow(), tr("XmlModel"),
                             tr("Can't parse source xml"), QMessageBox::Ok);
    }
    m_pRootItem = new XmlItem(static_cast<const SNode &>(m_document), 0, nullptr);
    if (loadAll)
        loadAllChild(m_pRootItem);
}

XmlModel::~XmlModel()
{
    // The items hold handles into the document's tree: they go first.
    delete m_pRootItem;
    // Members are destroyed before the base class, so leaving the deletion to the base would free
    // the items after m_document. The pointer belongs to the base and must not dangle there.
    m_pRootItem = nullptr;
}

QString XmlModel::documentText() const
{
    const QByteArray formatted = m_document.formattedContent();
    return QString::fromUtf8(formatted.isEmpty() ? m_content : formatted);
}

QList<QModelIndex> XmlModel::evalToIndexes(const QString &expression) const
{
    QList<QModelIndex> indexes;
    if (!m_parsed)
        return indexes;
    QList<SNode> nodes;
    QList<SAttribute> attributes;
    m_document.evaluateXPathToNodes(expression, nodes, attributes);
    for (const SNode &node : std::as_const(nodes)) {
        // A hit without an item is dropped, and two text hits in one element give the same index
        // twice.
        QList<SNode> ancestry = node.nodeAncestry();
        if (XmlItem *item = m_pRootItem->findNodeItem(ancestry))
            indexes.append(createIndexFor(item, 0));
    }
    // Taken by value because findAttrItem wants a non-const reference. The element's item is found
    // first, then the attribute among that item's cached rows.
    for (SAttribute attribute : std::as_const(attributes)) {
        const SNode element = attribute.parentNode();
        if (element.isNull())
            continue;
        QList<SNode> ancestry = element.nodeAncestry();
        XmlItem *elementItem = m_pRootItem->findNodeItem(ancestry);
        if (!elementItem)
            continue;
        if (XmlItem *item = elementItem->findAttrItem(attribute))
            indexes.append(createIndexFor(item, 0));
    }
    return indexes;
}

QString XmlModel::evalXPathToSpecString(const QString &expression, int &kind) const
{
    // Without a parsed document `kind` keeps the caller's value.
    if (!m_parsed)
        return QString();
    return m_document.evalXPathToSpecString(expression, kind);
}

QModelIndex XmlModel::createIndexFor(XmlItem *item, int column) const
{
    // Null is treated like the root item, so the caller gets an index on the root and not an
    // invalid one.
    if (!item || item == m_pRootItem)
        return createIndex(0, column, m_pRootItem);
    return createIndex(item->row(), column, item);
}

QVariant XmlModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const XmlItem *item = itemFor(index);
    const bool attribute = item->isAttrNode();
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0) {
            return attribute ? QLatin1Char('@') + item->attr().getQualifiedName()
                             : item->node().nodeName();
        }
        if (index.column() == 1)
            return attribute ? item->attr().value() : DatasetRows::oneLine(item->node().nodeValue());
        return QVariant();
    case Qt::UserRole:
        if (attribute) {
            // Attribute items come from child(), which passes itself as the parent, so parent() is
            // not null here.
            return item->parent()->node().nodePath() + QLatin1String("/@")
                + item->attr().getQualifiedName();
        }
        return item->node().nodePath();
    case Qt::ForegroundRole:
        if (attribute && index.column() == 0)
            return DatasetRows::attributeColor();
        return QVariant();
    default:
        return DatasetRows::commonRowData(index, role);
    }
}

} // namespace GuiLib
