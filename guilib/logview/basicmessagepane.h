#pragma once
#include "core/environment/logrecord.h"
#include <QPersistentModelIndex>
#include <QWidget>

class QDockWidget;
class QHBoxLayout;
class QLabel;
class QTimer;

namespace GuiLib {

class LogSortFilterProxyModel;
class LogTableView;
class LogViewModel;

// A pane of log messages: the table, the status line under it, the refresh
// timer and the keeping of the reader's place while rows arrive. The owner
// starts refreshing when the pane becomes visible (setRefreshingTimer) and
// stops the timer when it is hidden. GUI thread only.
class AbsBasicMessagePane : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 2500;
    static constexpr int kAnchorMs = 50;

    explicit AbsBasicMessagePane(QWidget *parent = nullptr);
    ~AbsBasicMessagePane() override;

    virtual QString getDefaultFilterValue() = 0;
    virtual void restoreWrapMode() = 0;
    virtual void saveWrapMode() = 0;
    virtual void refreshModel() = 0;

    void setId(int id);
    int id() const { return m_id; }
    void finalise();
    void addUpdateControl(QWidget *widget);
    // Widens the time stamp column to a whole date and time; a wider
    // column stays as it is.
    void fitTimeStampColumn();

    // As wide as the columns want to be (the message with its header's
    // text and a few words), so that a dock opens showing them.
    QSize sizeHint() const override;

    LogTableView *tableView() const { return m_tableView; }
    LogViewModel *logModel() const { return m_logModel; }
    LogSortFilterProxyModel *proxy() const { return m_proxy; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QTimer *refreshTimer() const { return m_refreshTimer; }
    QString lastExportPath() const { return m_lastExportPath; }
    void setLastExportPath(const QString &path) { m_lastExportPath = path; }
    QDockWidget *m_hostDockWidget = nullptr; // set and used by the owner

public slots:
    void refreshLogs();
    void setSortingFlag();
    void startedFiltering();
    void finishedFiltering();
    void finishedUpdate();
    void updateMessage();
    void resetEditors();
    void setRefreshingTimer();

protected:
    void timerEvent(QTimerEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    int m_id = 1;
    LogTableView *m_tableView = nullptr;
    LogViewModel *m_logModel = nullptr;
    LogSortFilterProxyModel *m_proxy = nullptr;
    int m_anchorTimerId = -1;
    QPersistentModelIndex m_anchorRow;
    QTimer *m_refreshTimer = nullptr;
    QHBoxLayout *m_statusRow = nullptr;
    QLabel *m_statusLabel = nullptr;
    bool m_filtering = true;
    QString m_lastExportPath;

private:
    void initLogView();
};

// A message pane over one log database file, with export of the shown
// messages to a "message-list" XML file.
class BasicMessagePane : public AbsBasicMessagePane
{
    Q_OBJECT
public:
    explicit BasicMessagePane(const QString &databasePath, QWidget *parent = nullptr);
    ~BasicMessagePane() override;

    QString getDefaultFilterValue() override { return QStringLiteral("48"); }
    void refreshModel() override;

    bool databaseFailed() const { return m_databaseFailed; }
    void reopenDatabase(const QString &path);
    void getErrorParameters(QString &errorText, QString &databasePath,
                            QString &connectionName) const;
    void exportLogs();
    // Writes the shown messages to `fileName` (".xml" appended when it does
    // not end so: a file of the completed name is replaced only when
    // confirmReplace says so); false, with a warning naming the path, when
    // the file cannot be written, and false when the replace was declined.
    bool exportLogsTo(const QString &fileName);
    void focusIn();

    // The export document of `records`.
    static QString exportDocument(const QList<LogRecord> &records);

protected:
    void focusInEvent(QFocusEvent *event) override;
    // The file the user chooses; empty when cancelled.
    virtual QString askExportFileName(const QString &startPath);
    // Whether the existing file `path` (the chosen name completed) may be
    // replaced by the export.
    virtual bool confirmReplace(const QString &path);
    // Tells the user that `path` could not be written.
    virtual void warnExportFailed(const QString &path, const QString &reason);

private:
    void wireModel();
    bool m_databaseFailed = false;
};

} // namespace GuiLib
