#pragma once
#include "guilib/property/ipropertyparent.h"
#include <QAbstractItemModel>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QXmlStreamWriter;
class QDomElement;

namespace GuiLib {
class PropertyCollection;
}

namespace Omvika {

class FlowManager;
class FlowView;
class FlowPaneModel;

// One row of the flows pane: a user-made group or a flow. A group owns its
// children and its two properties (name and description); a flow item only
// points to the manager's flow view.
struct FlowPaneItem : public IPropertyParent
{
    FlowPaneItem();
    ~FlowPaneItem() override;
    FlowPaneItem(const FlowPaneItem &) = delete;
    FlowPaneItem &operator=(const FlowPaneItem &) = delete;

    // A new group named `name` with the next group identifier ("G_<n>").
    static FlowPaneItem *makeGroup(const QString &name, FlowPaneModel *model);
    // A new flow item for `view` ("F_<flow id>").
    static FlowPaneItem *makeFlow(FlowView *view, FlowPaneModel *model);

    bool isGroup = false;
    QString name;        // groups only
    QString description; // groups only
    QString marker;      // flows: "00".."15" or empty
    QString identifier;  // "G_<n>" for groups, "F_<flow id>" for flows
    FlowView *view = nullptr;
    FlowPaneItem *parent = nullptr;
    FlowPaneModel *model = nullptr;
    QList<FlowPaneItem *> children;
    std::unique_ptr<GuiLib::PropertyCollection> properties; // groups only

    // A group's status: the first of the known states among its children.
    QString status() const;
    // The status as a lower-case translated text.
    QString readableStatus() const;
    QString displayName() const;
    QString itemDescription() const;
    // The resource of the status image.
    QString pixmapPath() const;
    // A flow's marker; for a group the marker all its children share (one
    // unmarked child passes), else empty.
    QString markerId() const;
    QString tooltip(int column) const;
    // Searches below this item, children from the last to the first.
    FlowPaneItem *findItem(const FlowView *view) const;
    FlowPaneItem *findItem(const QString &identifier) const;
    bool hasGroupChildren() const;
    // Every item below this one, groups' children first, then recursively.
    void populateChildrenToList(QList<FlowPaneItem *> &list) const;
    bool isBelow(const FlowPaneItem *ancestor) const;
    // A copy of the item and its subtree without a parent; with
    // `duplicate` each flow becomes a new server-side copy and a group
    // copy starts without a description (a moved group keeps it). Null
    // when a flow item ends without a view.
    FlowPaneItem *cloneItem(bool duplicate) const;
    void createGroupProperties();

    // IPropertyParent: a group has no element behind it.
    QString getXMLData() const override { return {}; }
    QWidget *parentWidget() override { return nullptr; }
    bool isValid(const QString &, QString &) const override { return true; }
    QString itemType() const override { return {}; }
    QString getExtraProperty(const QString &, const QString &) const override { return {}; }
    QStringList getPluginData(const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString getLocalizedPresetName() const override { return {}; }

    static void resetGroupCounter() { s_groupCounter = 0; }

private:
    static int s_groupCounter;
};

// The item model of the flows pane: groups and flows in the user's order,
// two columns (name with status icon, marker image). The arrangement lives
// in the layout file ("flowsPaneLayout.xml"), which only the designer
// reads. Drag and drop and the clipboard carry the rows as identifiers in
// two formats that only this running designer can resolve. GUI thread only.
class FlowPaneModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    static const QString kDataListFormat;      // "application/x-flowspanemodeldatalist"
    static const QString kExpansionListFormat; // "application/x-flowspanemodelexpansionlist"
    enum DropPosition { OnItem = 0, AboveItem = 1, BelowItem = 2, AtEnd = 3 };
    enum PendingAction { NoAction = 0, CopyItems = 1, MoveItems = 2 };

    FlowPaneModel(FlowManager *manager, const QString &layoutPath, QObject *parent = nullptr);
    ~FlowPaneModel() override;

    // Rebuilds the tree from the layout file and the manager's flows: a
    // flow the file names twice, or one the manager does not have, is
    // dropped; flows the file does not name go to the end.
    void loadFlows();
    // Writes the layout file atomically and owner-only; `expanded` and
    // `selected` answer for rows of the pane. False when it failed.
    bool saveFlows(const std::function<bool(const FlowPaneItem *)> &expanded,
                   const std::function<bool(const FlowPaneItem *)> &selected) const;

    // Adds a row for `view` under `parent` (the root when null) at `row`
    // (the end when out of range); nothing when the flow has a row.
    void addFlow(FlowView *view, FlowPaneItem *parent = nullptr, int row = -1);
    void removeFlow(FlowView *view);
    FlowPaneItem *addGroup(const QString &name, FlowPaneItem *parent = nullptr, int row = -1);
    void refreshFlow(FlowView *view);
    void refreshItem(FlowPaneItem *item);

    FlowPaneItem *root() const { return m_root; }
    FlowPaneItem *itemOf(const QModelIndex &index) const;
    QModelIndex indexOf(const FlowPaneItem *item, int column = 0) const;
    FlowPaneItem *findFlow(const FlowView *view, FlowPaneItem *below = nullptr) const;
    int getElementsCount(const FlowPaneItem *item = nullptr) const;
    // The top level of the items of `indexes`: no duplicates and no item
    // whose parent is among them; the expanded groups among them go to
    // `expandedGroups`.
    QList<FlowPaneItem *> getFlattenedSelection(const QModelIndexList &indexes,
                                                QList<FlowPaneItem *> &expandedGroups) const;

    // Where the pane tells whether a row is expanded (drag data, copies).
    void setExpansionQuery(std::function<bool(const FlowPaneItem *)> query)
    {
        m_isExpanded = std::move(query);
    }
    // Called for each pasted or dropped group that was expanded.
    void setExpander(std::function<void(FlowPaneItem *)> expander)
    {
        m_expand = std::move(expander);
    }

    int dropPosition = OnItem;
    int pendingDropAction = NoAction;

    // Loaded from the layout file; the pane consumes them after loading.
    QList<FlowPaneItem *> groupsToExpand;
    QList<FlowPaneItem *> itemsToSelect;
    QStringList initialActivation;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    FlowManager *manager() const { return m_manager; }

public slots:
    void groupPropertyChanged();

signals:
    // A group was renamed through its properties.
    void groupRenamed();

private:
    void readItem(const QDomElement &element, FlowPaneItem *into, QStringList &remaining);
    void writeItem(QXmlStreamWriter &writer, const FlowPaneItem *item,
                   const std::function<bool(const FlowPaneItem *)> &expanded,
                   const std::function<bool(const FlowPaneItem *)> &selected) const;

    FlowManager *m_manager;
    QString m_layoutPath;
    FlowPaneItem *m_root;
    std::function<bool(const FlowPaneItem *)> m_isExpanded;
    std::function<void(FlowPaneItem *)> m_expand;
};

// The sort proxy of the flows pane: by name (case-insensitive, set by the
// pane) or marker, or in the model's own order when the natural-order flag
// is set.
class FlowPaneSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    bool naturalOrder = true;
    bool ascending = true;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

} // namespace Omvika
