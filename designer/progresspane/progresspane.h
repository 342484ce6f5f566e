#pragma once
#include <QList>
#include <QWidget>

class QAction;
class QContextMenuEvent;
class QHeaderView;
class QMenu;
class QSortFilterProxyModel;
class QTableView;
class QTimer;
class SarocConnection;

namespace GuiLib {
class ColumnFitter;
}

namespace Omvika {

class ProgressModel;

// The workspace pane of the jobs in progress. While refreshing (the dock is
// visible) it asks the server for its progress document every 2500 ms,
// never while a request is outstanding, and rebuilds its rows from each
// answer keeping the selected rows. Its context menu copies rows or a cell
// and restores the column order. GUI thread only.
class ProgressPane : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 2500;

    // `connection` is not owned.
    explicit ProgressPane(SarocConnection *connection);
    ~ProgressPane() override;

    void startRefreshing();
    void stopRefreshing();
    QHeaderView *header() const;
    // As wide as the columns want to be.
    QSize sizeHint() const override;

    // Waits that the tests shorten; the next startRefreshing uses it.
    void setRefreshInterval(int ms) { m_intervalMs = ms; }

    ProgressModel *model() const { return m_model; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }
    QTableView *table() const { return m_table; }
    QTimer *refreshTimer() const { return m_timer; }
    QMenu *contextMenu() const { return m_menu; }
    QAction *copyTextAction() const { return m_copyText; }
    QAction *copyFieldAction() const { return m_copyField; }
    QAction *resetColumnsAction() const { return m_resetColumns; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

protected slots:
    void refreshProgress();
    void contextActionClicked();
    void saveSelection();
    void restoreSelection();
    // A failed request answers with no document: poll again at the next tick.
    void requestFailed();

private:
    // Enables the copy actions for the pane point `pos`; what the menu
    // shows for a right click there.
    void prepareMenu(const QPoint &pos);
    void copySelectedRows();
    void copyCurrentField();
    void resetColumnOrder();

    QTableView *m_table = nullptr;
    ProgressModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    SarocConnection *m_connection = nullptr;
    QTimer *m_timer = nullptr;
    QList<int> m_savedRows;
    QMenu *m_menu = nullptr;
    QAction *m_copyText = nullptr;
    QAction *m_copyField = nullptr;
    QAction *m_resetColumns = nullptr;
    int m_intervalMs = kRefreshMs;
    GuiLib::ColumnFitter *m_fitter = nullptr;
};

} // namespace Omvika
