#pragma once
#include "guilib/datasets/datasettreemodel.h"
#include <QDomDocument>
#include <QDomNode>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace GuiLib {

class XMPModel;

// One row of the XMP dataset tree: a schema, a property or an array item.
// Its label is fixed when it is made; items are made on first request and
// owned by their parent item.
class XMPItem
{
public:
    XMPItem(QDomNode &node, int row, const QString &containerName, XMPItem *parent,
            const XMPModel *model = nullptr);
    ~XMPItem();
    XMPItem(const XMPItem &) = delete;
    XMPItem &operator=(const XMPItem &) = delete;

    QString text() const { return m_text; }
    QDomNode node() const { return m_node; }
    XMPItem *parent() const { return m_pParent; }
    int row() const { return m_row; }
    QString containerName() const { return m_containerName; }

    int childCount() const;
    XMPItem *child(int row);
    bool isLeafNode() const;
    bool isAltWithChild() const;
    bool isSeqOrBagWithChild() const;
    bool isElemWithProperyQualifer();

private:
    // The element named "rdf:Alt", "rdf:Bag" or "rdf:Seq" that is the first
    // child, or a null node.
    QDomNode container() const;
    QString makeLabel();

    QString m_text;
    QDomNode m_node;
    QHash<int, XMPItem *> m_childItems; // by row; owned
    XMPItem *m_pParent;
    int m_row;
    QString m_containerName;
    const XMPModel *m_pModel;
};

// A read-only one-column tree of an XMP packet in XMP's own terms: schemas,
// properties and array items, the RDF containers hidden. Each row gives its
// location path in Qt::UserRole, and evalToIndex finds the row of a path.
// GUI thread only.
class XMPModel : public DatasetTreeModel<XMPItem>
{
    Q_OBJECT
public:
    // `document` parsed without namespace processing. `packet` is the text it
    // was parsed from: an element's first attribute is the first one in the
    // packet, an order the DOM does not keep; without it the DOM's order
    // counts.
    XMPModel(QDomDocument document, QObject *parent = nullptr,
             const QByteArray &packet = QByteArray());
    ~XMPModel() override;

    QModelIndex evalToIndex(const QString &path);
    XMPItem *getDescriptionItem(const QString &prefix);
    XMPItem *getChildWithName(XMPItem *item, const QString &name);
    XMPItem *getChildWithAttr(XMPItem *item, const QString &name, const QString &value);
    XMPItem *getChildWithIndex(XMPItem *item, QString predicate);

    // The names of the element's attributes in the packet's order (the
    // DOM's order for an element the packet did not give).
    QStringList attributeOrder(const QDomNode &element) const;

    QVariant data(const QModelIndex &index, int role) const override;

private:
    QString locationPath(const XMPItem *item) const;
    void readAttributeOrder(const QByteArray &packet);

    QDomDocument m_document;
    // Attribute names in packet order of the elements whose first
    // attribute matters (schema rows and array items).
    QList<QPair<QDomNode, QStringList>> m_attributeOrder;
};

} // namespace GuiLib
