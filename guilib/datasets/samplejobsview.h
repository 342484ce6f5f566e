#pragma once
#include <QAbstractTableModel>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QList>
#include <QMultiMap>
#include <QTableView>
#include <memory>

class QSortFilterProxyModel;

namespace GuiLib {

// The sample jobs of the flow being edited as a read-only six-column table
// (name, size, type, modified, job prefix, flow element). The user role
// of each cell is its sort key. GUI thread only.
class SampleJobsModel : public QAbstractTableModel
{
public:
    // `jobFolders`: a job's absolute path to the owning element's id and
    // name joined by "-/-".
    SampleJobsModel(const QList<QFileInfo> &jobs, const QMultiMap<QString, QString> &jobFolders);
    ~SampleJobsModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    QFileInfo job(int row) const { return m_jobs.value(row); }
    // The job-folder value of a job's path; empty without one.
    QString jobFolder(const QFileInfo &job) const;

private:
    QList<QFileInfo> m_jobs;
    QMultiMap<QString, QString> m_jobFolders;
    std::unique_ptr<QFileIconProvider> m_pIconProvider;
    QList<qint64> m_byteCounts; // by row, read once: a job folder may be large
};

// The table of sample jobs above the variables and location-path dialogs.
// It reports the job the operator picks and remembers its column layout
// (one for the location-path dialog, one for the variables dialogs) and
// the last job picked through the host's settings. GUI thread only.
class SampleJobsView : public QTableView
{
    Q_OBJECT
public:
    SampleJobsView(const QList<QFileInfo> &jobs, const QMultiMap<QString, QString> &jobFolders,
                   QWidget *parent, bool forBuildLocationPath);
    // Saves the header state and the selected job.
    ~SampleJobsView() override;

    SampleJobsModel *sampleJobsModel() const { return m_pModel.get(); }
    QSortFilterProxyModel *proxyModel() const { return m_pProxy; }
    QString headerKey() const;

signals:
    // The current job's id and the id of the element whose folder holds
    // it; both empty when no job is current.
    void currentJobChanged(const QString &prefix, const QString &objectId);

public slots:
    void restoreSelection();
    void currentRowChangedHandler(const QModelIndex &current, const QModelIndex &previous);

private:
    std::unique_ptr<SampleJobsModel> m_pModel;
    QSortFilterProxyModel *m_pProxy = nullptr;
    bool m_forBuildLocationPath;
};

} // namespace GuiLib
