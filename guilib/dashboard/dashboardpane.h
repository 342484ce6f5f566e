#pragma once
#include "guilib/dashboard/dashboarditem.h"
#include <QHeaderView>
#include <QItemDelegate>
#include <QMultiMap>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <functional>

class QAction;
class QMenu;
class QTimer;

namespace GuiLib {

class DashboardConnection;
class DashboardModel;

// Keeps category and flow group rows in their fixed order; records sort by
// the model's sort role.
class DashSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit DashSortFilterProxyModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

// The dashboard's column header: its menu offers grouping and the reset of
// the column order.
class DashboardHeader : public QHeaderView
{
    Q_OBJECT
public:
    DashboardHeader(Qt::Orientation orientation, QWidget *parent);
    QMenu *menu() const { return m_menu; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class DashboardPane *m_pane;
    QMenu *m_menu;
};

// Paints the cells of records (rows of categories and flow groups are the
// pane's) and sizes rows for wrapped text.
class DashboardDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit DashboardDelegate(QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    class DashboardPane *m_pane;
};

// The designer's problem dashboard: problem jobs, failing transfers,
// failing external processes and unreachable folders as a tree, polled from
// the server while its owner runs the refresh timer, with retries of a
// record, a flow group or a category. GUI thread only.
class DashboardPane : public QTreeView
{
    Q_OBJECT
public:
    enum Action {
        ShowFlowElement,
        ShowJob,
        RetryItem,
        RetryGroup,
        RetryCategory,
        CopyText,
        CopyThisField,
        GroupingOn,
        ResetColumnOrdering,
        WrapText,
        ActionCount
    };
    // Poll period the owner gives the refresh timer, and the age after
    // which a request without answer counts as lost.
    static constexpr int kRefreshMs = 2500;
    static constexpr int kOutstandingMs = 4000;

    explicit DashboardPane(DashboardConnection *connection);
    ~DashboardPane() override;
    // As wide as the columns want to be, so that a dock opens showing them.
    QSize sizeHint() const override;

    DashboardModel *model() const { return m_model; }
    DashSortFilterProxyModel *proxy() const { return m_proxy; }
    DashboardHeader *dashboardHeader() const { return m_header; }
    QTimer *refreshTimer() const { return m_timer; }
    QAction *action(Action which) const { return m_actions[which]; }
    QMenu *contextMenu() const { return m_menu; }
    // Tests: the stopwatch's source of milliseconds (a monotonic clock by
    // default); it is restarted at construction and at every request.
    void setClock(const std::function<qint64()> &clock);

    void finalise();
    bool canRetrySelection() const;
    // The failing processes and unreachable folders, for the canvas's marks
    // and its retry of an element.
    QMultiMap<QString, QString> getFailedProcesses() const;
    QString getFailedProcessesMessage(const QString &flowId, const QString &elementId) const;
    void retryFailedProcesses(const QString &flowId, const QString &elementId);
    bool isWrapAround() const;
    void changedItemPopulation(DashboardItem *category);
    // The model's item behind a view (proxy) index.
    DashboardItem *itemAt(const QModelIndex &proxyIndex) const;

public slots:
    void refresh();
    void contextActionClicked();
    void groupingOnOff();
    void resetColOrder();
    void retryCurrentSelection();

signals:
    void showFlowElement(const QString &flowId, const QString &elementId);
    void showJob(const QString &flowId, const QString &elementId,
                 const QString &pathInProblemJobsFolder);
    void focusChanged(bool focus);
    void selectionChanged();
    void changedItemPopulation();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;

private:
    // Collects the ids of `records` that are not already being retried,
    // marks problem jobs as retried and sends one request when any.
    void retryRecords(const QList<DashboardItem *> &records);
    DashboardItem *firstSelectedItem() const;
    qint64 elapsedMs() const;

    DashboardModel *m_model;
    DashSortFilterProxyModel *m_proxy;
    DashboardHeader *m_header;
    DashboardConnection *m_connection; // not owned
    QTimer *m_timer;
    std::function<qint64()> m_clock;
    qint64 m_requestStart = 0;
    QAction *m_actions[ActionCount] = {};
    QMenu *m_menu;
};

} // namespace GuiLib
