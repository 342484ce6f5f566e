#pragma once
#include <QDateTime>
#include <QMap>
#include <QScrollArea>
#include <QString>

class QLabel;
class QRadioButton;

namespace Omvika {

class StatisticsPaintArea;

// A workspace pane of how long files stay in the flows: the average seconds
// per folder or per job state from the server's log database (tables
// "folderstat" and "jobstate"), read through the connection "StatDB" that
// all statistics panes share, as a bar chart with the number of files and
// the times of the first and the last file. Figures change only on
// refreshStatistics(). GUI thread only.
class StatisticsPane : public QScrollArea
{
    Q_OBJECT
public:
    static const QString kConnectionName; // "StatDB"
    static const QString kTimeFormat;     // of the tables' "first" and "last"

    // Builds the widgets, opens the database at `databasePath` and loads the
    // figures when it opened (else databaseError() is true).
    explicit StatisticsPane(const QString &databasePath);
    ~StatisticsPane() override;

    void refreshStatistics();
    // Closes and removes the shared connection; later calls find none.
    static void closeDatabase();
    // Statistics are reset by the server; nothing to do here.
    void resetStatistics(const QString &);

    bool databaseError() const { return m_databaseError; }
    // The database's text of the failed open; empty when it opened.
    QString lastError() const { return m_lastError; }
    int total() const { return m_total; }
    QDateTime earliest() const { return m_earliest; }
    QDateTime latest() const { return m_latest; }
    const QMap<QString, int> &folderAverages() const { return m_folderAverages; }
    const QMap<QString, int> &stateAverages() const { return m_stateAverages; }

    bool showsFolders() const;
    bool sortsByName() const;
    QRadioButton *folderButton() const { return m_folderButton; }
    QRadioButton *stateButton() const { return m_stateButton; }
    QRadioButton *nameButton() const { return m_nameButton; }
    QRadioButton *timeButton() const { return m_timeButton; }
    QLabel *countLabel() const { return m_countLabel; }
    QLabel *firstLabel() const { return m_firstLabel; }
    QLabel *lastLabel() const { return m_lastLabel; }
    StatisticsPaintArea *chart() const { return m_chart; }

    // The average of `count` files that spent `totalTime` seconds: rounded,
    // halves up; 0 for no files or a negative total.
    static int average(qint64 totalTime, qint64 count);

protected slots:
    void radioButtonToggled(bool checked);

private:
    // Runs `statement` (key, first, last, count, totaltime); fills `averages`
    // and, with `counts`, the total and the two times.
    void readTable(const QString &statement, QMap<QString, int> &averages, bool counts);
    // Opens the shared connection on `path`; false with the error kept.
    bool openDatabase(const QString &path);

    QRadioButton *m_folderButton = nullptr;
    QRadioButton *m_stateButton = nullptr;
    QRadioButton *m_nameButton = nullptr;
    QRadioButton *m_timeButton = nullptr;
    QLabel *m_countLabel = nullptr;
    QLabel *m_firstLabel = nullptr;
    QLabel *m_lastLabel = nullptr;
    StatisticsPaintArea *m_chart = nullptr;
    bool m_databaseError = false;
    QString m_lastError;
    int m_total = 0;
    QDateTime m_earliest;
    QDateTime m_latest;
    QMap<QString, int> m_folderAverages;
    QMap<QString, int> m_stateAverages;
};

} // namespace Omvika
