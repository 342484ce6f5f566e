#pragma once
#include "guilib/datasets/datasettreemodel.h"
#include <QDomDocument>
#include <QDomNode>
#include <QHash>
#include <QString>

namespace GuiLib {

// One row of the DOM dataset tree: an element, a comment or an attribute.
// Items are made on first request and owned by their parent item.
class DomItem
{
public:
    DomItem(QDomNode &node, int row, DomItem *parent);
    ~DomItem();
    DomItem(const DomItem &) = delete;
    DomItem &operator=(const DomItem &) = delete;

    QDomNode node() const { return m_node; }
    DomItem *parent() const { return m_pParent; }
    int row() const { return m_row; }
    // The node's child nodes, then its attributes; an element whose only
    // child is text has only its attribute rows.
    int childCount() const;
    // Null for a row of a text node and past the last row.
    DomItem *child(int row);
    bool isLeafNode() const;
    bool isAttrNode() const;
    // True when child items were made and each of them is a leaf.
    bool isElemWithLeafChild() const;

private:
    bool hasOnlyTextChild() const;

    QDomNode m_node;
    QHash<int, DomItem *> m_childItems;     // by row; owned
    QHash<int, DomItem *> m_attributeItems; // by attribute index; owned
    DomItem *m_pParent;
    int m_row;
};

// A read-only two-column tree (Name, Value) of an XML dataset's DOM
// document: elements and comments with their attributes below them. Each
// row gives its location path in Qt::UserRole. GUI thread only.
class DatasetModel : public DatasetTreeModel<DomItem>
{
    Q_OBJECT
public:
    DatasetModel(QDomDocument document, const QString &modelName, bool loadAll,
                 QObject *parent = nullptr);
    ~DatasetModel() override;

    QString modelName() const { return m_modelName; }

    QVariant data(const QModelIndex &index, int role) const override;

private:
    static QString locationPath(const DomItem *item);

    QDomDocument m_document;
    QString m_modelName;
};

} // namespace GuiLib
