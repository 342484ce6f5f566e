#pragma once
#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace Omvika {

// One job in progress, as the server's progress document describes it.
struct Job
{
    QString module;
    QString ticket;
    QString flowName;
    QString elementName;
    QString folderName;
    QString fileName;
    QString timeStamp; // "yyyy-MM-ddThh:mm:ss.zzzZ", local time
    QString status;
    QString progressValue; // "-1" when the server knows none
};

// The jobs in progress as a table of seven columns (flow, element,
// process, job, time elapsed, status, progress), rebuilt from each progress
// document ("ProgressInfo" with one "ProgressItem" per job). The ready flag
// keeps at most one progress request outstanding: the pane clears it when
// it asks, every answer sets it again. GUI thread only.
class ProgressModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { FlowColumn, ElementColumn, ProcessColumn, JobColumn, ElapsedColumn,
                  StatusColumn, ProgressColumn, ColumnCount };
    static const QString kTimeStampFormat;

    // The model has no Qt parent whatever it is given: the pane deletes it.
    explicit ProgressModel(QObject *parent = nullptr);
    ~ProgressModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Removes every row and sets the ready flag.
    void clearProgress();
    bool isReady() const { return m_ready; }
    void setReady(bool ready) { m_ready = ready; }
    const QList<Job> &jobs() const { return m_rows; }

    // "hh:mm:ss" of the whole seconds from `timeStamp` to `now`, wrapping at
    // 24 hours (also backwards, for a stamp in the future).
    static QString elapsedText(const QString &timeStamp, const QDateTime &now);

public slots:
    // Replaces every row from a progress document. Text that is not a
    // progress document leaves the table empty; it still sets the ready
    // flag, so the pane keeps polling.
    void setProgressInfo(const QString &text);

signals:
    void aboveUpdate();
    void belowUpdate();

private:
    QString cellText(const Job &job, int column) const;
    void removeAllRows();

    bool m_ready = false;
    QList<Job> m_rows;
};

} // namespace Omvika
