#pragma once
#include <QAbstractItemModel>
#include <QDomNode>
#include <QHash>

namespace Omvika {

// One node of the server's list of active tasks, with its children made on
// demand. Owns the children made so far.
class ForceQuiteItem
{
public:
    ForceQuiteItem(const QDomNode &node, int row, ForceQuiteItem *parent = nullptr);
    ~ForceQuiteItem();
    ForceQuiteItem(const ForceQuiteItem &) = delete;
    ForceQuiteItem &operator=(const ForceQuiteItem &) = delete;

    QDomNode node() const;
    ForceQuiteItem *parent();
    int row() const;
    // The item of the child node at `row`, made on first use; null for a
    // row out of range.
    ForceQuiteItem *child(int row);
    int childCount() const;
    // The cell text of a column: flow name for a "FlowElements" node;
    // element, localised module and job file for an "Action" node.
    QString getValue(int column) const;

private:
    QDomNode m_Node;
    QHash<int, ForceQuiteItem *> m_ChildItems;
    ForceQuiteItem *m_pParentItem;
    int m_Row;
};

// The server's list of active tasks as a tree: one row per flow
// ("FlowElements") under the "Data" root, one row per task ("Action")
// under its flow; columns "Flow element", "Module" and "Job". GUI thread.
class ForceQuiteModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit ForceQuiteModel(QObject *parent = nullptr);
    ~ForceQuiteModel() override;

    // Rebuilds the model from the task list; a text that does not parse or
    // whose document element is not exactly "Data" leaves it empty.
    void refresh(const QString &xml);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // An index of the item (row 0 and the root for the root or null).
    QModelIndex createIndexFor(ForceQuiteItem *item, int column) const;
    ForceQuiteItem *indexData(const QModelIndex &index) const;
    ForceQuiteItem *rootItem() const { return m_pRootItem; }
    // Whether the index is a flow row (its item's parent is the root).
    bool isFlowRow(const QModelIndex &index) const;

private:
    ForceQuiteItem *m_pRootItem = nullptr;
};

} // namespace Omvika
