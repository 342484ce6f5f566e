#pragma once
#include "core/metadata/sxml.h"
#include "guilib/datasets/datasettreemodel.h"
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QString>

namespace GuiLib {

// One row of the XML dataset tree: a node item (document, element or
// comment) or an attribute item. Items are made on first request and owned
// by their parent item; a plain pointer to one stays valid until its model
// is deleted.
class XmlItem
{
public:
    XmlItem(const SNode &node, int row, XmlItem *parent);
    XmlItem(const SAttribute &attribute, int row, XmlItem *parent);
    ~XmlItem();
    XmlItem(const XmlItem &) = delete;
    XmlItem &operator=(const XmlItem &) = delete;

    SNode node() const { return m_node; }
    SAttribute attr() const { return m_attribute; }
    XmlItem *parent() const { return m_pParent; }
    int row() const { return m_row; }

    bool isAttrNode() const;
    bool isLeafNode() const;
    // An element with children, each of them empty or holding text first.
    bool isElemWithLeafChild() const;
    // The rows below the item: the attribute rows (when counted) and the
    // child-node rows; an element whose only child is text has no
    // child-node row. The model's rows are those with the attribute rows.
    int childCount(bool withAttributes = true) const;
    // Null for a text row and past the last row.
    XmlItem *child(int row);
    // Among the attribute items made so far.
    XmlItem *findAttrItem(SAttribute &attribute);
    // The item of the last node of `ancestry` (top element first), among
    // the items made so far; consumes entries of the list. A text node maps
    // to the item of the element that holds it.
    XmlItem *findNodeItem(QList<SNode> &ancestry);

private:
    int attributeCount() const;

    SNode m_node;
    SAttribute m_attribute;
    QHash<int, XmlItem *> m_nodeItems;      // by child-node number; owned
    QHash<int, XmlItem *> m_attributeItems; // by row; owned
    XmlItem *m_pParent;
    int m_row;
};

// A read-only two-column tree (Name, Value) of an XML or JDF dataset over
// the core's XML tree, with the XPath questions of the location-path
// dialog. Each row gives its location path in Qt::UserRole. GUI thread
// only.
class XmlModel : public DatasetTreeModel<XmlItem>
{
    Q_OBJECT
public:
    // `indent`: parse an indented copy of the text, so that node line
    // numbers refer to documentText(). `loadAll`: make every item now (the
    // XPath mapping finds only items already made).
    XmlModel(const QByteArray &content, bool indent, const QString &modelName, bool loadAll,
             QObject *parent = nullptr);
    ~XmlModel() override;

    // Whether the text parsed.
    bool isParsed() const { return m_parsed; }
    QString modelName() const { return m_modelName; }
    // The text the line numbers refer to: the indented text when the model
    // indented, else the text given.
    QString documentText() const;

    QList<QModelIndex> evalToIndexes(const QString &expression) const;
    QString evalXPathToSpecString(const QString &expression, int &kind) const;
    QModelIndex createIndexFor(XmlItem *item, int column) const;

    QVariant data(const QModelIndex &index, int role) const override;

private:
    SDocument m_document;
    QString m_modelName;
    QByteArray m_content;
    bool m_parsed = false;
};

} // namespace GuiLib
