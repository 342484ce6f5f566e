#pragma once
#include <QDomElement>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

namespace GuiLib {

class DashboardModel;

enum ItemType { MainRoot = 0, Category = 1, FlowGroup = 2, Record = 3 };
// The categories in their order. The server sends the records of failing
// processes and of unreachable folders both as "Process" elements; a
// folder's carries the attribute "Kind" with "Folder".
enum RootSubType { ProblemJobs = 0, FileTransfers = 1, ExternalProcesses = 2, UnreachableFolders = 3 };
constexpr int kCategoryCount = 4;

// One node of the dashboard tree: the invisible main root, a category, the
// records of one flow within a category, or one problem record of the
// server's answer. A category owns its records and flow groups; a flow group
// only refers to its records. GUI thread only.
class DashboardItem : public QObject
{
public:
    // The main root with its categories.
    DashboardItem(ItemType type, DashboardItem *parent);
    // A category (the name is ignored: it comes from the sub-type) or a
    // flow group named `name`.
    DashboardItem(ItemType type, RootSubType subType, const QString &name, DashboardItem *parent);
    // A record made from one element of an answer.
    DashboardItem(ItemType type, RootSubType subType, const QDomElement &element,
                  DashboardItem *parent);
    ~DashboardItem() override;

    ItemType type() const { return m_type; }
    RootSubType rootSubType() const { return m_subType; }
    QDomElement node() const { return m_element; }
    QString name() const { return m_name; }
    QString settingsKey() const { return m_settingsKey; }
    // The settings key of this category or flow group row ("Dashboard/...
    // /isExpanded"); empty for other items.
    QString expansionKey() const;

    DashboardItem *child(int row, bool grouping) const;
    int childCount(bool grouping) const;
    QList<DashboardItem *> getChilds(bool grouping) const;
    int getIndexForChild(DashboardItem *child, bool grouping) const;
    DashboardItem *parent(bool grouping) const;

    void addChild(DashboardItem *child);
    void removeChild(DashboardItem *child);
    DashboardItem *getChildById(const QString &id) const;
    bool hasChild(const QString &id) const;
    // The records below a category or flow group, whatever the form.
    int recordCount() const;
    QList<DashboardItem *> records() const;

    QString getItemProperty(const QString &attribute) const;
    QIcon icon() const;
    QString itemInfo() const;
    QString rowText() const;
    QString toolTip() const;

    bool isExpanded() const { return m_expanded; }
    void setExpanding(bool expanded);
    // False for a job that waits in a folder no element of its flow
    // records any more (its "Kind" is "KeptFolder"): no element takes it
    // on, so a retry has nothing to do.
    bool canRetry() const;
    // 0 no retry, 1 a retry has been requested, 2 the retry failed.
    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }

    // A category: applies the elements of one answer. Answers whether a
    // shown value of an existing record changed (its rows were announced).
    void updateItemData(const QList<QDomElement> &elements, DashboardModel *model, bool grouping);
    // The main root: applies a whole answer; false when it is not a
    // dashboard answer (nothing changes then).
    bool refreshData(const QString &answer, DashboardModel *model, bool grouping);

    static QString tagName(RootSubType subType);
    // Whether an element of the answer is a record of the category.
    static bool belongsTo(const QDomElement &element, RootSubType subType);

private:
    // A record: takes the newer element of an answer, and its "JobStatus"
    // when it differs from the status the server sent before.
    void takeElement(const QDomElement &element);

    QList<QDomElement> m_elements; // of the last answer (keeps its document)
    QDomElement m_element;
    QString m_name;
    QString m_settingsKey;
    QIcon m_icon;
    QIcon m_nonEmptyIcon;
    QList<DashboardItem *> m_flowGroups;
    QList<DashboardItem *> m_children;
    QHash<QString, DashboardItem *> m_flowGroupsById;
    QHash<QString, DashboardItem *> m_recordsById;
    DashboardItem *m_parent = nullptr;
    ItemType m_type;
    RootSubType m_subType = ProblemJobs;
    bool m_expanded = true;
    int m_status = 0;
    int m_serverStatus = 0; // the "JobStatus" of the last answer
};

} // namespace GuiLib
