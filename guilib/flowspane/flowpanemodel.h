#pragma once
#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QDomDocument;
class QDomElement;

namespace Omvika {

class FlowManager;
class FlowView;

// One row of the flows pane: a user-made group or a flow. A group owns its
// children; a flow item only points to the manager's flow view.
struct FlowPaneItem
{
    ~FlowPaneItem() { qDeleteAll(children); }
    bool isGroup = false;
    QString name;        // groups only
    QString description; // groups only
    QString marker;      // flows: "00".."15" or empty
    FlowView *view = nullptr;
    FlowPaneItem *parent = nullptr;
    QList<FlowPaneItem *> children;
    // A group's status: the first of the known states among its children.
    QString status() const;
    QString displayName() const;
};

// The item model of the flows pane: groups and flows in the user's order,
// two columns (name with status, marker). The arrangement lives in the
// layout file ("flowsPaneLayout.xml"), which only the designer reads.
// GUI thread only.
class FlowPaneModel : public QAbstractItemModel
{
    Q_OBJECT
public:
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

    void addFlow(FlowView *view);
    void removeFlow(FlowView *view);
    FlowPaneItem *addGroup(const QString &name, FlowPaneItem *parent = nullptr);
    void refreshFlow(FlowView *view);

    FlowPaneItem *root() const { return m_root; }
    FlowPaneItem *itemOf(const QModelIndex &index) const;
    QModelIndex indexOf(const FlowPaneItem *item, int column = 0) const;
    FlowPaneItem *findFlow(const FlowView *view, FlowPaneItem *below = nullptr) const;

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
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void readItem(const QDomElement &element, FlowPaneItem *into, QStringList &remaining);
    void writeItem(QDomDocument &document, QDomElement &into, const FlowPaneItem *item,
                   const std::function<bool(const FlowPaneItem *)> &expanded,
                   const std::function<bool(const FlowPaneItem *)> &selected) const;

    FlowManager *m_manager;
    QString m_layoutPath;
    FlowPaneItem *m_root;
};

} // namespace Omvika
