/*
 * Shows a flow's sample jobs in a sortable table and reports the row made current as a job prefix
 * and an element id. SampleJobsModel holds the rows in the order given, a proxy sorts them by the
 * user role, and SampleJobsView maps a proxy index back before it asks the model about a job.
 * Header layout and last job go through the IPEAppProxy instance and are skipped when it is null.
 * The constructor reports no job, so an owner connects currentJobChanged first and calls
 * restoreSelection afterwards.
 */
#include "guilib/datasets/samplejobsview.h"
#include "guilib/property/ipeappproxy.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include <QCoreApplication>
#include <QHeaderView>
#include <QSortFilterProxyModel>

namespace GuiLib {

namespace {

// Divides a folder value into id and name: of "E7-/-Input" the view takes "E7" before the first
// separator and the model shows "Input" after the last one.
const QString kSeparator = QStringLiteral("-/-");
const QString kLastSelectionKey = QStringLiteral("Workspace/SampleJobsView/LastSelection");

QString headerText(const char *text)
{
    return QCoreApplication::translate("GuiLib::SampleJobsModel", text);
}

} // namespace

SampleJobsModel::SampleJobsModel(const QList<QFileInfo> &jobs,
                                 const QMultiMap<QString, QString> &jobFolders)
    : m_jobs(jobs)
    , m_jobFolders(jobFolders)
    , m_pIconProvider(std::make_unique<QFileIconProvider>())
{
    m_byteCounts.reserve(m_jobs.size());
    // Appends in the order of m_jobs, so one row number serves both lists; data() depends on that.
    for (const QFileInfo &job : std::as_const(m_jobs))
        m_byteCounts.append(DVCore::FileHandler::getByteCount(job.absoluteFilePath()));
}

SampleJobsModel::~SampleJobsModel() = default;

int SampleJobsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_jobs.size());
}

int SampleJobsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 6;
}

QString SampleJobsModel::jobFolder(const QFileInfo &job) const
{
    // Without an entry this is an empty string; of several entries under one path QMultiMap
    // returns the one inserted last.
    return m_jobFolders.value(job.absoluteFilePath());
}

QVariant SampleJobsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_jobs.size())
        return QVariant();
    const QFileInfo &job = m_jobs.at(index.row());
    if (role == Qt::DecorationRole)
        return index.column() == 0 ? QVariant(m_pIconProvider->icon(job)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::UserRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        if (role == Qt::ToolTipRole)
            return job.absoluteFilePath();
        return DVCore::FileManager::fileNameWithoutPrefix(job.fileName());
    case 1:
        // Sorting gets the raw number, because as text 10000 would come before 900.
        if (role == Qt::UserRole)
            return m_byteCounts.at(index.row());
        return DVCore::FileHandler::formatSize(m_byteCounts.at(index.row()));
    case 2:
        return m_pIconProvider->type(job);
    case 3:
        return job.lastModified();
    case 4:
        return DVCore::FileManager::getPrefix(job.fileName());
    case 5: {
        const QString folder = jobFolder(job);
        const qsizetype at = folder.lastIndexOf(kSeparator);
        return at < 0 ? QString() : folder.mid(at + kSeparator.size());
    }
    default:
        return QVariant();
    }
}

QVariant SampleJobsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0: return headerText("Name");
    case 1: return headerText("Size");
    case 2: return headerText("Type");
    case 3: return headerText("Modified");
    case 4: return headerText("Job prefix");
    case 5: return headerText("Flow element");
    default: return QVariant();
    }
}

SampleJobsView::SampleJobsView(const QList<QFileInfo> &jobs,
                               const QMultiMap<QString, QString> &jobFolders, QWidget *parent,
                               bool forBuildLocationPath)
    : QTableView(parent)
    , m_pModel(std::make_unique<SampleJobsModel>(jobs, jobFolders))
    , m_pProxy(new QSortFilterProxyModel(this))
    , m_forBuildLocationPath(forBuildLocationPath)
{
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(16);
    verticalHeader()->setMinimumSectionSize(16);
    QHeaderView *header = horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setSortIndicator(0, Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);

    m_pProxy->setDynamicSortFilter(true);
    m_pProxy->setFilterKeyColumn(0);
    m_pProxy->setSortRole(Qt::UserRole);
    m_pProxy->setSourceModel(m_pModel.get());
    // Installs a new selection model, so the connection to currentRowChanged further down has to
    // come after it.
    setModel(m_pProxy);
    setSortingEnabled(true);

    if (IPEAppProxy::m_pInstance) {
        const QByteArray state = IPEAppProxy::m_pInstance->getValue(headerKey(), QByteArray())
                                     .toByteArray();
        // Restoring replaces the sort indicator set above, so the rows are sorted again to match
        // it; empty or rejected bytes sort nothing here.
        if (!state.isEmpty() && header->restoreState(state) && header->isSortIndicatorShown())
            sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    }
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SampleJobsView::currentRowChangedHandler);
}

SampleJobsView::~SampleJobsView()
{
    // Model and proxy are both still alive in this body: the unique_ptr releases the model after
    // it, and the proxy goes later as a child of the view.
    if (!IPEAppProxy::m_pInstance)
        return;
    IPEAppProxy::m_pInstance->setValue(headerKey(), horizontalHeader()->saveState());
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows()
                                                  : QModelIndexList();
    if (!rows.isEmpty()) {
        const QModelIndex source = m_pProxy->mapToSource(rows.first());
        IPEAppProxy::m_pInstance->setValue(kLastSelectionKey,
                                           m_pModel->job(source.row()).absoluteFilePath());
    }
}

QString SampleJobsView::headerKey() const
{
    // Each kind of dialog keeps its own column layout, while kLastSelectionKey is shared, so a job
    // picked in one is looked for in the other.
    return QStringLiteral("Workspace/Headers/SampleJobsView")
        + (m_forBuildLocationPath ? QStringLiteral("/BuildLocationPathDlg")
                                  : QStringLiteral("/VariablesDlg"));
}

void SampleJobsView::currentRowChangedHandler(const QModelIndex &current, const QModelIndex &)
{
    // When no row is current the mapping is invalid: no signal goes out and the remembered job
    // stays.
    const QModelIndex source = m_pProxy->mapToSource(current);
    if (!source.isValid())
        return;
    const QString prefix = m_pModel->index(source.row(), 4).data().toString();
    const QFileInfo job = m_pModel->job(source.row());
    const QString folder = m_pModel->jobFolder(job);
    const qsizetype at = folder.indexOf(kSeparator);
    const QString objectId = at < 0 ? QString() : folder.left(at);
    emit currentJobChanged(prefix, objectId);
    if (IPEAppProxy::m_pInstance)
        IPEAppProxy::m_pInstance->setValue(kLastSelectionKey, job.absoluteFilePath());
}

void SampleJobsView::restoreSelection()
{
    const QString last = IPEAppProxy::m_pInstance
        ? IPEAppProxy::m_pInstance->getValue(kLastSelectionKey, QString()).toString()
        : QString();
    const QFileInfo lastJob(last);
    if (!last.isEmpty() && lastJob.exists()) {
        for (int row = 0; row < m_pModel->rowCount(); ++row) {
            if (m_pModel->job(row) == lastJob) {
                const QModelIndex index = m_pProxy->mapFromSource(m_pModel->index(row, 0));
                // Making the row current runs currentRowChangedHandler, which emits the signal, so
                // this branch emits nothing itself.
                setCurrentIndex(index);
                scrollTo(index);
                return;
            }
        }
    }
    if (m_forBuildLocationPath && m_pModel->rowCount() > 0) {
        // Source row 0 is the first job of the list passed in, which after sorting need not be the
        // top row on screen.
        setCurrentIndex(m_pProxy->mapFromSource(m_pModel->index(0, 0)));
        return;
    }
    // Reached without a match in a variables dialog, or with no rows at all: the listener learns
    // of the empty state from two empty strings.
    emit currentJobChanged(QString(), QString());
}

} // namespace GuiLib
