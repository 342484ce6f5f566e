#pragma once
#include "guilib/dashboard/dashboarditem.h"
#include <QAbstractItemModel>
#include <QMultiMap>

namespace GuiLib {

class DashboardPane;

// The server's latest dashboard answer as a tree of categories, flow groups
// and records, in one of two forms (records grouped per flow or directly
// under their category). Answers change rows one at a time, never by a
// reset. GUI thread only.
class DashboardModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    static constexpr int kSortRole = 32; // Qt::UserRole of the older toolkit

    explicit DashboardModel(QObject *parent = nullptr);
    ~DashboardModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Set after every answer; cleared by the pane when it sends a request.
    bool answerReceived() const { return m_answerReceived; }
    void setAnswerReceived(bool received) { m_answerReceived = received; }

    bool grouping() const { return m_grouping; }
    // Resets the model into the other form.
    void setGrouping(bool grouping);

    DashboardItem *mainRoot() const { return m_root; }
    DashboardItem *category(RootSubType subType) const;
    // The item behind a model index; the main root for the invalid index.
    DashboardItem *itemFor(const QModelIndex &index) const;
    QModelIndex createIndexFor(DashboardItem *item, int column) const;

    bool hasRowItem(RootSubType subType, const QString &id) const;
    QString getItemProperty(RootSubType subType, const QString &id, int column) const;
    // Flow id to element id, one pair per failing external process and per
    // folder that can't be reached.
    QMultiMap<QString, QString> getFailedProcesses() const;

    // Expands or collapses the view's rows from the items' flags, from
    // `item` down (the main root when none).
    void restoreExpanding(DashboardItem *item = nullptr);
    void changedItemPopulation(DashboardItem *category);
    // An existing record took a newer element: its row is repainted.
    void recordChanged(DashboardItem *record);
    // The display text of a record's cell, as the view shows it.
    QString displayText(DashboardItem *item, int column) const;

    static QString formatToolTip(const QString &text);

public slots:
    void refresh(const QString &answer);
    void expandChangeHandler(const QModelIndex &proxyIndex);
    void updateForBeginRemove(DashboardItem *parent, int row);
    void updateForEndRemove();
    void updateForBeginInsert(DashboardItem *parent, int row);
    void updateForEndInsert();

signals:
    // After each answer has been applied (also one that changed nothing).
    void answerApplied();

private:
    QVariant cellValue(DashboardItem *item, int column, int role) const;
    DashboardPane *pane() const;

    bool m_answerReceived = false;
    DashboardItem *m_root;
    bool m_grouping = true;
};

} // namespace GuiLib
