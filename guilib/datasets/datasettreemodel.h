#pragma once
#include <QAbstractItemModel>
#include <QStringList>

namespace GuiLib {

// What the dataset tree models share: a tree of items made on request
// under an invisible root item the model owns, each index pointing at its
// item. `Item` gives parent(), row(), child(row) (null for a row without
// an item) and childCount(). The columns are those the header names. GUI
// thread only.
template<class Item>
class DatasetTreeModel : public QAbstractItemModel
{
public:
    using QAbstractItemModel::QAbstractItemModel;
    ~DatasetTreeModel() override { delete m_pRootItem; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        if (!hasIndex(row, column, parent))
            return QModelIndex();
        Item *parentItem = itemFor(parent);
        Item *item = parentItem ? parentItem->child(row) : nullptr;
        return item ? createIndex(row, column, item) : QModelIndex();
    }

    QModelIndex parent(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return QModelIndex();
        Item *parentItem = itemFor(index)->parent();
        if (!parentItem || parentItem == m_pRootItem)
            return QModelIndex();
        return createIndex(parentItem->row(), 0, parentItem);
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (parent.column() > 0)
            return 0;
        const Item *item = itemFor(parent);
        return item ? item->childCount() : 0;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    int columnCount(const QModelIndex & = {}) const override { return int(m_headers.size()); }

    // Horizontal header texts in the display role; nothing else.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
            || section >= m_headers.size())
            return QVariant();
        return m_headers.at(section);
    }

    // Makes every item below `item`, depth first, in row order.
    void loadAllChild(Item *item)
    {
        if (!item)
            return;
        const int rows = item->childCount();
        for (int row = 0; row < rows; ++row)
            loadAllChild(item->child(row));
    }

protected:
    // The item of an index; the root item (possibly none) for the invalid
    // index.
    Item *itemFor(const QModelIndex &index) const
    {
        return index.isValid() ? static_cast<Item *>(index.internalPointer()) : m_pRootItem;
    }

    Item *m_pRootItem = nullptr; // owned
    QStringList m_headers;       // translated by the model
};

} // namespace GuiLib
