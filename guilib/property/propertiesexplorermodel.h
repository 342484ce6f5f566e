#pragma once
#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPointer>

class QTreeView;

namespace GuiLib {

class IProperty;
class PropertyCollection;

// The item model of the properties pane over one property tree: the
// invisible top level holds one row, the tree's root, whose rows are its
// visible children, in two columns (name, value). Each index carries its
// IProperty. The model does not own the tree.
//
// The rows of a node are the visible children the model last reported:
// when a controlling value changes, refresh() reports the dependents that
// went and came as removed and inserted rows, so row counts, indexes and
// persistent indexes always agree with what the view was told. The view
// (set by it) is asked to expand a row with visible children and collapse
// one without. GUI thread only.
class PropertiesExplorerModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit PropertiesExplorerModel(QObject *parent = nullptr);
    ~PropertiesExplorerModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The edit role sets the property's value; the user role only
    // refreshes the row (its editor has written the value itself).
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // A name's buddy is the value of its row.
    QModelIndex buddy(const QModelIndex &index) const override;
    // True for the value column.
    virtual bool isEditable(const QModelIndex &index) const;

    // The index of a shown property: row 0 for the root, else its row among
    // the visible children of its parent; invalid for a property that is
    // not shown.
    QModelIndex indexOf(IProperty *property, int column) const;
    // "Property" for 0, "Value" for 1, else empty.
    QString columnText(int column) const;
    // Reports both cells of `property` changed (an open editor of its
    // value is shown the stored value again).
    void refreshHelper(IProperty *property);

    IProperty *root() const { return m_Root; }
    void setView(QTreeView *view);
    // Whether the name in `index` (column 0) is wider than its cell in the
    // view; never without a view.
    bool nameCut(const QModelIndex &index) const;
    // The property an index carries; none for an invalid index.
    static IProperty *propertyOf(const QModelIndex &index);

public slots:
    // Shows `root` (the empty collection when none) from the start.
    void loadProperties(IProperty *root);
    // Refreshes `property`, its ancestors and everything shown below it,
    // reporting the dependents that appeared or went.
    void refresh(IProperty *property);
    void refresh();

private:
    // The tool tip of a name cell: the property's own, led by the whole
    // name when the cell cuts it.
    QString nameToolTip(const QModelIndex &index, IProperty *property) const;
    static QList<IProperty *> visibleChildren(IProperty *property);
    // The rows of `property` as reported; learnt on the first question.
    const QList<IProperty *> &shownChildren(IProperty *property) const;
    // Brings the reported rows of `property` in line with its visible
    // children, with the signals of removed and inserted rows.
    void syncChildren(IProperty *property);
    // Forgets the reported rows below `property`, at every depth.
    void forget(IProperty *property);
    void setExpanded(IProperty *property, bool expanded);

    IProperty *m_Root = nullptr;
    PropertyCollection *m_Empty = nullptr;
    QPointer<QTreeView> m_View;
    mutable QHash<IProperty *, QList<IProperty *>> m_Shown;
    mutable QHash<IProperty *, IProperty *> m_ShownUnder; // row's property to its parent's
};

} // namespace GuiLib
