#pragma once
#include "guilib/logview/logfilter.h"
#include "core/environment/logrecord.h"
#include "core/environment/sqlreadconnection.h"
#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QStringList>

class QLabel;
class QTableView;
class QTimer;

namespace GuiLib {

// The messages of the server's log database ("ServerLogs.db3", table
// logmessages) for one message pane, read through a connection of its own:
// a time window first, then on each refresh only the messages with a higher
// id. It also holds each column's filter text and history as header data.
// GUI thread only; the server writes the file meanwhile.
class LogViewModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Roles by number: the stored panes and headers use these values.
    enum Roles {
        IdRole = 32,
        FilterTextRole = 33,
        FilterHistoryRole = 34,
        TimeStampRole = 35,
        FilterTextRestoreRole = 36,
        FilterHistoryRestoreRole = 37,
    };
    static constexpr int kColumns = 7;
    // A statement failing with SQLite's changed-schema code is run again,
    // up to this many attempts in all.
    static constexpr int kSchemaChanged = 17;
    static constexpr int kMaxAttempts = 21;
    static constexpr int kFilterDelayMs = 500;

    explicit LogViewModel(const QString &databasePath, QObject *parent = nullptr);
    ~LogViewModel() override;

    bool createConnection();
    void closeDatabase();
    void setDatabaseName(const QString &path) { m_databasePath = path; }
    QString databaseName() const { return m_databasePath; }
    QString connectionName() const { return m_connection.name(); }
    void getErrorParameters(QString &errorText, QString &databasePath,
                            QString &connectionName) const;
    void setParentView(QTableView *view);
    void setStatusLabel(QLabel *label);

    bool refresh();
    bool loadFromDatabase(double hours);
    bool existRecord();
    void clearDatabase();
    void setFilterSetting();
    QList<LogRecord> getDataForExport(const QModelIndexList &indexes) const;

    const LogFilter &queryFilter() const { return m_filter; }
    int highestIdRead() const { return m_highestId; }
    // The text of the last statement run, for tests of the query.
    QString lastQuery() const { return m_lastQuery; }
    // Tests: the re-filter delay (500 ms by default).
    void setFilterDelay(int ms);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role) override;

    // The display text of a record's column.
    static QString displayText(const LogRecord &record, int column);
    static QString formatToolTip(const QString &text);

    // Process-wide count of connections made, for their names.
    static int connectionCounter();

public slots:
    void filterChanged();

signals:
    void filterStringsChanged();

protected:
    // Runs one statement on the model's connection once.
    virtual DVCore::SqlReadConnection::Result execStatement(const QString &text,
                                                            const QVariantList &values);

private:
    // Runs a statement under the retry rule; false after the last failure,
    // which is shown in the status label with `restartName` in its text.
    bool runStatement(const QString &text, const QVariantList &values,
                      DVCore::SqlReadConnection::Result &result,
                      const QString &restartName = QStringLiteral("Wendro"));
    // Runs the query filter's statement and appends what it reads.
    bool readQuery();
    void storeQueryRecords(const QList<QVariantList> &rows, QList<LogRecord> &batch);
    void appendBatch(const QList<LogRecord> &batch);
    void setStatus(const QString &text);
    QString smartToolTip(const QModelIndex &index, const QString &text) const;

    static int s_connectionCounter;

    QString m_databasePath;
    QString m_lastError;
    DVCore::SqlReadConnection m_connection;
    QPointer<QTableView> m_parentView;
    QList<LogRecord> m_records;
    LogFilter m_filter;
    int m_highestId = -1; // -1 nothing read, -2 a full reload is due
    QPointer<QLabel> m_statusLabel;
    QTimer *m_filterTimer;
    QStringList m_titles;
    QStringList m_toolTips;
    QStringList m_filterTexts;
    QList<QStringList> m_histories;
    QString m_lastQuery;
};

} // namespace GuiLib
