/*
 * Shows either backing folders with their jobs or a plain folder tree in one tree view, by
 * exchanging the proxy model under it. refreshHandler() records the selected flow and its elements
 * and passes the folders to refresh(), which fills the job model and asks the connection for
 * details of pending jobs; the answers come back through jobsInfoReceived() and jobInfoReceived().
 * showPath() switches to the folder tree, and a refresh() with folders switches back. Indexes of
 * the view belong to the current proxy and must be mapped before a source model can use them.
 * Header state is saved and restored for the job view alone.
 */
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanehost.h"
#include "designer/filespane/filespanemodel.h"
#include "designer/panelinks/workspacelink.h"
#include "guilib/columnfit/columnfitter.h"
#include "guilib/shell/configurationmanager.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlvalues.h"
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QPainter>
#include <QTimer>

namespace Omvika {

namespace {

const QString kHeaderKey = QStringLiteral("Workspace/Headers/FilesPane");
const QString kColumnValues = QStringLiteral("FilesPane/CustomColumnValues/");
// Logical column numbers with both ends included, so five columns can hold custom values.
const int kFirstCustom = 11;
const int kLastCustom = 15;

// Milliseconds since the first call, independent of changes to the system time. The start value
// means nothing by itself, so callers may use differences only.
qint64 monotonicMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// Gives the part before the first separator: "E1-/-rest" gives "E1". A value without the separator
// is returned whole.
QString elementIdOf(const QString &value)
{
    return value.section(QStringLiteral("-/-"), 0, 0);
}

} // namespace

// ---------------------------------------------------------------- header

FilesPaneHeader::FilesPaneHeader(FilesPane *pane)
    : QHeaderView(Qt::Horizontal, pane), m_pane(pane), m_menu(new QMenu(this))
{
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(true);
    // This is the sort order until restoreHeaders() finds a saved state to put in its place.
    setSortIndicator(1, Qt::DescendingOrder);
    setSortIndicatorShown(true);
    // A header view made by hand does not react to clicks by default, and without this a click on
    // a column would not sort.
    setSectionsClickable(true);
    setSectionsMovable(true);
}

void FilesPaneHeader::contextMenuEvent(QContextMenuEvent *event)
{
    // The logical index stays right after the user has moved columns. It is -1 beside the last
    // section, which the range test below counts as not custom.
    m_clickedSection = logicalIndexAt(event->pos());
    const bool custom = m_clickedSection >= kFirstCustom && m_clickedSection <= kLastCustom;
    m_pane->m_showColumnsMenu->setEnabled(m_pane->isProxyModelUsed());
    m_pane->m_showColumnsMenu->menuAction()->setEnabled(m_pane->isProxyModelUsed());
    m_pane->action(FilesPane::SetColumnHeaderAction)->setEnabled(custom);
    m_pane->m_setValueMenu->menuAction()->setEnabled(custom);
    m_pane->runMenu(m_menu, event->globalPos());
}

// ---------------------------------------------------------------- pane

FilesPane::FilesPane(PaneConnectionLink *connection, QWidget *parent)
    : QTreeView(parent), m_connection(connection), m_clock(monotonicMs)
{
    m_rubberBandPalette = QPalette();
    m_rubberBandPalette.setColor(QPalette::Active, QPalette::Highlight, QColor(230, 230, 255));
    m_rubberBandPalette.setColor(QPalette::Active, QPalette::HighlightedText,
                                 QPalette().color(QPalette::Active, QPalette::ButtonText));
    m_rubberBandPen = QPen(Qt::darkGray);
    m_rubberBandPen.setStyle(Qt::DashLine);

    m_header = new FilesPaneHeader(this);
    setHeader(m_header);
    // File names, dates and job prefixes are read in full.
    new GuiLib::ColumnFitter(this, m_header);
    setRootIsDecorated(true);
    setSortingEnabled(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);

    // The view sits on a proxy, and the proxy on the model. Both proxies are made once and kept,
    // so switching views only exchanges which of them the tree shows.
    m_model = new FilesPaneModel(this);
    m_jobProxy = new FilesPaneProxyModel(this);
    m_jobProxy->setDynamicSortFilter(true);
    m_jobProxy->setFilterKeyColumn(1);
    // Jobs are ordered by the values under the user role and not by the text shown; the folder
    // proxy below orders by the displayed text.
    m_jobProxy->setSortRole(Qt::UserRole);
    m_jobProxy->setSourceModel(m_model);
    setModel(m_jobProxy);
    m_folderProxy = new SingleRootProxyModel(this);
    m_folderProxy->setDynamicSortFilter(true);
    m_folderProxy->setFilterKeyColumn(0);
    m_folderProxy->setSortRole(Qt::DisplayRole);
    m_folderProxy->setSourceModel(m_model->dirModel());

    m_timer = new QTimer(this);
    // Just a first value: refresh() sets the interval anew from the time each reading took.
    m_timer->setInterval(2000);
    connect(m_timer, &QTimer::timeout, this, &FilesPane::refreshOnTimer);
    m_jobInfoClock = m_clock();
    // With the flag raised, the first refresh() may ask for job details at once and need not wait
    // for the 4000 ms to pass.
    m_model->setJobInfoUpdated(true);

    createActions();
    createMenus();

    setAcceptDrops(true);
    setDragEnabled(true);
    setDropIndicatorShown(true);

    // Settings are stored under the column's id and not its number. The id comes from the model's
    // header data, so the model has to exist before this loop.
    for (int column = kFirstCustom; column <= kLastCustom; ++column) {
        const QString id = columnId(column);
        DVCore::MCustomColumn custom;
        custom.editorType =
            ConfigurationManager::getValue(kColumnValues + id + QStringLiteral("/Editor"), QString())
                .toString();
        custom.expression = scriptBody(
            custom.editorType,
            ConfigurationManager::getValue(kColumnValues + id + QStringLiteral("/Expression"),
                                           QString())
                .toString());
        m_customColumns.append(custom);
    }

    if (m_connection) {
        // By name and signature type: the designer's connection and its
        // stand-ins spell the record type differently.
        QObject *source = m_connection->signalSource();
        const QMetaObject *meta = source->metaObject();
        const struct
        {
            const char *signal;
            const char *slot;
        } links[] = {{"jobsInfoArrived", "jobsInfoReceived(QList<DVCore::MFilesPaneJobInfo>)"},
                     {"jobInfoArrived", "jobInfoReceived(DVCore::MFilesPaneJobInfo)"}};
        for (const auto &link : links) {
            // Starting at methodOffset() looks at the signals the source's own class declares and
            // leaves inherited ones out. The first signal of the right name is taken, whatever its
            // parameters.
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() == QMetaMethod::Signal && method.name() == link.signal) {
                    // The slot is found by its full signature, so a change to a slot's parameter
                    // type has to be made in the table above too.
                    QMetaObject::connect(source, i, this,
                                         metaObject()->indexOfSlot(link.slot));
                    break;
                }
            }
        }
    }
    setExpandHandlerConnected(true);
    connect(this, &QTreeView::collapsed, this, &FilesPane::collapseRefreshHandler);
    setJobRoot();
}

FilesPane::~FilesPane()
{
    // The view lets go of its model first, then the proxy goes before the model it reads from.
    // Left to the parent object, the children would be deleted in order of creation, the model
    // before its proxy.
    setModel(nullptr);
    delete m_jobProxy;
    m_jobProxy = nullptr;
    delete m_model;
}

void FilesPane::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // Readings of two clocks cannot be compared, so the time of the last request is restarted on
    // the new one.
    m_jobInfoClock = m_clock();
}

void FilesPane::runMenu(QMenu *menu, const QPoint &globalPos)
{
    // A runner, when set, takes the place of exec(), which would block until the menu is closed.
    if (m_menuRunner)
        m_menuRunner(menu, globalPos);
    else
        menu->exec(globalPos);
}

QWidget *FilesPane::dialogParent() const
{
    WorkspaceLink *link = WorkspaceLink::instance();
    // Without a workspace link the result is null, and a dialog then has no parent window.
    return link ? link->mainWindow() : nullptr;
}

// The stored handle keeps repeated calls from doing anything twice: a second true does not connect
// again, so one expansion never runs the handler two times.
void FilesPane::setExpandHandlerConnected(bool connected)
{
    if (connected && !m_expandConnection)
        m_expandConnection =
            connect(this, &QTreeView::expanded, this, &FilesPane::expandRefreshHandler);
    else if (!connected && m_expandConnection)
        disconnect(m_expandConnection);
    if (!connected)
        m_expandConnection = {};
}

void FilesPane::jobsInfoReceived(const QList<DVCore::MFilesPaneJobInfo> &infos)
{
    m_model->updateJobsInfo(infos);
}

void FilesPane::jobInfoReceived(const DVCore::MFilesPaneJobInfo &info)
{
    m_model->updateJobInfo(info);
}

QString FilesPane::columnId(int column) const
{
    return m_model->headerData(column, Qt::Horizontal, Qt::UserRole).toString();
}

// Text of other editors passes through unchanged. For a script expression only the body is kept,
// and one whose body cannot be extracted becomes an empty string.
QString FilesPane::scriptBody(const QString &editor, const QString &expression)
{
    if (editor != DVCore::XMLValues::EDITOR_SCRIPTEXP)
        return expression;
    bool ok = false;
    const QString body = DVCore::FlowObject::getScriptExpressionBody(expression, &ok);
    return ok ? body : QString();
}

void FilesPane::setJobRoot()
{
    // The model's root item is not shown itself; its children become the top rows. Setting a model
    // resets the view's root, so this has to follow each switch back to the job proxy.
    setRootIndex(m_jobProxy->mapFromSource(m_model->createIndexFor(m_model->root(), 0)));
}

bool FilesPane::isProxyModelUsed() const
{
    // The model in place is itself the record of which view is shown, so there is no separate flag
    // that could fall out of step.
    return QTreeView::model() == m_jobProxy;
}

QModelIndex FilesPane::toSource(const QModelIndex &viewIndex) const
{
    // An invalid index stays invalid. A valid one must come from the model the view has now,
    // because the proxy is chosen by the current view and not by the index.
    if (!viewIndex.isValid())
        return {};
    return isProxyModelUsed() ? m_jobProxy->mapToSource(viewIndex)
                              : m_folderProxy->mapToSource(viewIndex);
}

QModelIndexList FilesPane::selectedSourceIndexes() const
{
    QModelIndexList result;
    if (!selectionModel())
        return result;
    // The selection lists cells, not rows: a row selected across its columns appears once for each
    // of them, so callers that count or act on rows have to drop the repeats.
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        result.append(toSource(index));
    return result;
}

QString FilesPane::pathOf(const QModelIndex &viewIndex) const
{
    const QModelIndex source = toSource(viewIndex);
    if (!source.isValid())
        return {};
    if (isProxyModelUsed()) {
        FilesPaneItem *item = m_model->indexData(source);
        return item ? item->path() : QString();
    }
    return m_model->dirModel()->filePath(source);
}

// ------------------------------------------------------------ the views

void FilesPane::showPath(const QString &path)
{
    if (path.isEmpty())
        return;
    // The layout is saved while the header still shows the job columns; after the switch it would
    // describe those of the folder tree.
    if (isProxyModelUsed())
        ConfigurationManager::setValue(kHeaderKey, m_header->saveState());
    QDir parentDir(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Also ends here when the parent folder does not exist, leaving the view as it was.
    if (!parentDir.cdUp())
        return;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (clean == QStringLiteral("/"))
        return;
    DirModel *dir = m_model->dirModel();
    m_folderProxy->setRootPath(clean);
    const QModelIndex parentIndex = dir->index(parentDir.absolutePath());
    // The parent is re-read before the path is looked up in it, so a folder created a moment ago
    // can be found.
    dir->refresh(parentIndex);
    if (QTreeView::model() != m_folderProxy) {
        // A selection of the other model must not outlive the change.
        selectionModel()->clear();
        // The old root index belongs to the model being replaced, so it is dropped before the new
        // model is set.
        setRootIndex(QModelIndex());
        setModel(m_folderProxy);
    }
    // The root is the parent, so that the folder itself appears as a row that can be opened: for
    // /a/b the view is rooted at /a and the row b is expanded and made current.
    setRootIndex(m_folderProxy->mapFromSource(parentIndex));
    const QModelIndex row = m_folderProxy->mapFromSource(dir->index(clean));
    expand(row);
    setCurrentIndex(row);
}

void FilesPane::showJob(const QString &jobPath)
{
    if (jobPath.isEmpty())
        return;
    const QString folder = QFileInfo(jobPath).absolutePath();
    // The job view is kept when it already lists the job's folder. Otherwise the pane turns to the
    // folder tree and selects the job's entry there.
    if (isProxyModelUsed() && m_model->root()->hasChild(folder)) {
        FilesPaneItem *job = m_model->root()->getChild(folder)->getChild(jobPath);
        // A job missing from a listed folder changes nothing: the selection stays, and the folder
        // tree is not opened instead.
        if (job) {
            const QModelIndex row = m_jobProxy->mapFromSource(m_model->createIndexFor(job, 0));
            selectionModel()->select(row, QItemSelectionModel::ClearAndSelect
                                              | QItemSelectionModel::Rows);
            viewport()->update();
        }
        return;
    }
    showPath(folder);
    const QModelIndex row = m_folderProxy->mapFromSource(m_model->dirModel()->index(jobPath));
    selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FilesPane::refreshPath(const QString &path)
{
    if (isProxyModelUsed()) {
        FilesPaneItem *item = m_model->findItem(path, true);
        if (item) {
            m_model->refreshItem(item);
            m_model->expandItem(item);
        }
        return;
    }
    // In the folder tree an empty path is ignored, while in the job view above it is still handed
    // to findItem().
    if (path.isEmpty())
        return;
    DirModel *dir = m_model->dirModel();
    const QModelIndex index = dir->index(path);
    if (!index.isValid())
        return;
    dir->refresh(index);
    // The index is looked up again because the re-reading may have replaced the rows the earlier
    // one pointed to.
    const QModelIndex row = m_folderProxy->mapFromSource(dir->index(path));
    if (!isExpanded(row))
        expand(row);
}

void FilesPane::refreshHandler(const QString &flowId, const QMultiMap<QString, QString> &bfMap)
{
    // An empty map of the shown flow (its selection cleared) keeps the rows
    // and only re-reads them; an empty map of another flow, or of no flow,
    // means none of the shown folders belongs to what is selected now.
    const bool otherFlow = flowId != m_shownFlow;
    // With F1 shown, an empty map for F1 skips this block and keeps the recorded elements, while
    // an empty map for F2 makes F2 the shown flow with no elements. A map with entries starts the
    // list afresh in either case.
    if (!bfMap.isEmpty() || otherFlow) {
        m_shownFlow = flowId;
        m_shownElements.clear();
    }
    if (bfMap.isEmpty() && otherFlow) {
        // Painting is held back so that no half-cleared tree is seen.
        setUpdatesEnabled(false);
        m_model->clear();
        setUpdatesEnabled(true);
        return;
    }
    // Several folders can belong to one element, so each id is recorded once.
    // refreshBackingPaths() later filters by this list.
    for (auto it = bfMap.cbegin(); it != bfMap.cend(); ++it) {
        const QString element = elementIdOf(it.value());
        if (!m_shownElements.contains(element))
            m_shownElements.append(element);
    }
    refresh(bfMap);
}

// Asks the host for the current folders of the shown flow and keeps those of the elements
// refreshHandler() recorded. Without a host the result counts as empty.
void FilesPane::refreshBackingPaths()
{
    FilesPaneHost *host = FilesPaneHost::instance();
    const QMultiMap<QString, QString> all = host ? host->getAllBackingPaths(m_shownFlow)
                                            : QMultiMap<QString, QString>();
    QMultiMap<QString, QString> kept;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (m_shownElements.contains(elementIdOf(it.value())))
            kept.insert(it.key(), it.value());
    // An empty map tells refresh() to re-read the present rows, so when no folder is left the
    // model has to be cleared explicitly below.
    if (!kept.isEmpty()) {
        refresh(kept);
        return;
    }
    setUpdatesEnabled(false);
    m_model->clear();
    setUpdatesEnabled(true);
}

// Slow readings are spaced out so that the pane does not spend its time reading: 100 ms gives
// 2000, 1000 ms gives 5000 and 4000 ms gives 10000. At exactly 2000 ms the factor also gives 5000,
// so there is no jump from the middle step.
int FilesPane::refreshInterval(qint64 ms)
{
    if (ms >= 2000)
        return int(double(ms) * 2.5);
    if (ms <= 250)
        return 2000;
    return 5000;
}

void FilesPane::refresh(const QMultiMap<QString, QString> &backingFolders)
{
    // Only a map with folders brings the job view back. An empty one, as the timer sends, must not
    // take the user out of the folder tree.
    if (!backingFolders.isEmpty() && !isProxyModelUsed()) {
        selectionModel()->clear();
        setRootIndex(QModelIndex());
        setModel(m_jobProxy);
        setJobRoot();
        restoreHeaders();
    }
    // A hidden pane reads nothing from disk, and a busy model is not entered a second time. The
    // change of view above has taken place even then.
    if (!isVisible() || m_model->isBusy())
        return;
    QElapsedTimer took;
    took.start();
    setUpdatesEnabled(false);
    m_model->refreshData(backingFolders);
    setUpdatesEnabled(true);
    m_timer->setInterval(refreshInterval(took.elapsed()));

    // While the flag is down, a new request waits until more than 4000 ms have passed since the
    // last one: at 4000 it still waits, at 4001 it goes out. A lost answer therefore cannot stop
    // the requests for good.
    if (!m_model->jobInfoUpdated() && m_clock() - m_jobInfoClock <= 4000)
        return;
    m_jobInfoClock = m_clock();
    const QStringList pending = m_model->pendingJobPaths();
    if (!pending.isEmpty() && m_connection) {
        // Lowered before the call, so that an answer arriving during it is not overwritten
        // afterwards.
        m_model->setJobInfoUpdated(false);
        m_connection->getJobsInfo(pending, m_customColumns);
    }
}

void FilesPane::refreshOnTimer()
{
    // The empty map re-reads the folders the model already has.
    if (isProxyModelUsed())
        refresh({});
}

void FilesPane::expandRefreshHandler(const QModelIndex &index)
{
    if (!index.isValid() || !isProxyModelUsed())
        return;
    FilesPaneItem *item = m_model->indexData(m_jobProxy->mapToSource(index));
    if (!item)
        return;
    // The item keeps its own expanded mark beside the view's state, and it is set before the item
    // is re-read. collapseRefreshHandler() takes the mark away without reading anything.
    item->setExpanded(true);
    m_model->refreshItem(item);
}

void FilesPane::collapseRefreshHandler(const QModelIndex &index)
{
    if (!index.isValid() || !isProxyModelUsed())
        return;
    if (FilesPaneItem *item = m_model->indexData(m_jobProxy->mapToSource(index)))
        item->setExpanded(false);
}

void FilesPane::updateAllJobInfos()
{
    // Covers the paths of jobInfoPaths(), not just pending ones, and goes out at once, without the
    // flag or the waiting time that refresh() observes.
    const QStringList paths = m_model->jobInfoPaths();
    if (!paths.isEmpty() && m_connection)
        m_connection->getJobsInfo(paths, m_customColumns);
}

// Walks down from the root through the last row of each level, in the order shown, while that row
// is expanded. With A and B on top, B expanded and its last row closed, the walk ends at B.
QString FilesPane::getLastExpandedPath() const
{
    QModelIndex current = m_model->createIndexFor(m_model->root(), 0);
    int n = m_model->root()->childCount();
    while (current.isValid() && n > 0) {
        const QModelIndex proxyParent = m_jobProxy->mapFromSource(current);
        const QModelIndex last = m_jobProxy->index(n - 1, 0, proxyParent);
        // The count is that of the source model, so if the proxy shows fewer rows this index is
        // invalid and the walk stops.
        if (!last.isValid() || !isExpanded(last))
            break;
        current = m_jobProxy->mapToSource(last);
        FilesPaneItem *item = m_model->indexData(current);
        n = item ? item->childCount() : 0;
    }
    FilesPaneItem *item = m_model->indexData(current);
    QString candidate = item ? item->path() : QString();
    for (const QString &file : m_operationFiles) {
        // Climbs to the parent as long as the path contains the name of a file in operation, in
        // either case of letters. The match covers the whole path, so a folder above can cause a
        // further step up.
        while (candidate.contains(file, Qt::CaseInsensitive)) {
            current = m_model->parent(current);
            if (!current.isValid())
                return {};
            item = m_model->indexData(current);
            candidate = item ? item->path() : QString();
        }
    }
    item = m_model->indexData(current);
    if (!item || item == m_model->root())
        return {};
    // Only a folder that exists on disk is returned; a file gives an empty string.
    const QFileInfo info(item->path());
    return info.isDir() ? info.absoluteFilePath() : QString();
}

void FilesPane::restoreHeaders()
{
    const QByteArray state = ConfigurationManager::getValue(kHeaderKey).toByteArray();
    if (!state.isEmpty())
        m_header->restoreState(state);
    // The saved state brings its own hidden columns along, so this comes after it and gives the
    // check marks of the column actions the last word.
    for (int i = 0; i < m_columnActions.size(); ++i)
        setColumnHidden(i, !m_columnActions.at(i)->isChecked());
    // The indicator only marks a column; this makes the rows follow it.
    if (m_header->isSortIndicatorShown())
        sortByColumn(m_header->sortIndicatorSection(), m_header->sortIndicatorOrder());
}

void FilesPane::finalise()
{
    m_timer->stop();
    // In the folder tree there is nothing to save, as showPath() stored the job layout before it
    // switched.
    if (isProxyModelUsed())
        ConfigurationManager::setValue(kHeaderKey, m_header->saveState());
}

// ------------------------------------------------------------ painting

void FilesPane::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const
{
    // The normal row is drawn first, and for backing folders the strip below then covers it, with
    // its text, icon and arrow drawn anew.
    QTreeView::drawRow(painter, option, index);
    if (!isProxyModelUsed())
        return;
    const QModelIndex source = m_jobProxy->mapToSource(index);
    if (!source.isValid() || source.column() != 0)
        return;
    FilesPaneItem *item = m_model->indexData(source);
    if (!item || item->kind() != BackingFolderItem)
        return;
    painter->save();
    QRect r = option.rect;
    // Widens the strip to the whole viewport, across all columns. The right edge of a QRect is
    // included, hence the -1: a width of 300 from 0 ends at 299.
    r.setRight(r.left() + viewport()->width() - 1);
    QPalette::ColorGroup group = QPalette::Disabled;
    if (option.state & QStyle::State_Enabled)
        group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
        painter->fillRect(r, option.palette.brush(group, QPalette::Highlight));
    } else {
        painter->setPen(QColor(212, 208, 200));
        painter->setBrush(QColor(212, 208, 200));
        painter->drawRect(r);
        painter->fillRect(r, QColor(212, 208, 200));
    }
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                          : QPalette::Text));
    QRect textRect = r;
    // The indent grows with the row height. At a height of 20 the icon covers 16 to 32 from the
    // left and the text starts at 50, so they do not meet.
    textRect.setLeft(r.left() + int(r.height() * 2.5));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, backingFolderText(item));
    const int h = r.height() - 4;
    const QRect iconRect(r.left() + h, r.top() + 2, h + 1, r.height() - 3);
    const QIcon &icon = isExpanded(index) ? m_model->openBackingFolderIcon()
                                          : m_model->closedBackingFolderIcon();
    painter->drawPixmap(iconRect, icon.pixmap(iconRect.size(), QIcon::Normal, QIcon::Off));
    // The strip hides the tree's own branch mark, so an arrow is drawn here, and only where there
    // is something to open. It points down when expanded and right when closed.
    if (item->childCount() > 0) {
        painter->setPen(QColor(120, 120, 120));
        painter->setBrush(QColor(120, 120, 120));
        const int x0 = r.left() + 3;
        if (isExpanded(index)) {
            const int y0 = r.top() + (r.height() - 4) / 2;
            const QPoint points[3] = {{x0, y0}, {x0 + 4, y0 + 4}, {x0 + 8, y0}};
            painter->drawPolygon(points, 3);
        } else {
            const int y0 = r.top() + (r.height() - 8) / 2;
            const QPoint points[3] = {{x0, y0}, {x0 + 4, y0 + 4}, {x0, y0 + 8}};
            painter->drawPolygon(points, 3);
        }
    }
    // Darker lines at the bottom and right and lighter ones at the left and top make the strip
    // look raised.
    painter->setPen(QColor(128, 128, 128));
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter->drawLine(r.right(), r.bottom(), r.right(), r.top());
    painter->setPen(QColor(235, 235, 235));
    painter->drawLine(r.left(), r.bottom(), r.left(), r.top());
    painter->drawLine(r.right(), r.top(), r.left(), r.top());
    painter->restore();
}

QString FilesPane::backingFolderText(const FilesPaneItem *item)
{
    // A folder "Out" at /data/out reads "Out (/data/out)"; without a path the note takes its place
    // in the brackets.
    const QString where = item->path().isEmpty() ? tr("Backing folder not created") : item->path();
    return item->name() + QStringLiteral(" (") + where + QLatin1Char(')');
}

void FilesPane::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (!m_rubberBandActive)
        return;
    // The rubber band is drawn after the rows so that it lies over them, and on the viewport
    // because that is the widget a scroll area paints.
    QPainter painter(viewport());
    painter.setPen(m_rubberBandPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m_rubberBand);
}

void FilesPane::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // Scrolling moves pixels already painted and redraws just the uncovered part, which would
    // carry pieces of the rubber band along, so the whole viewport is repainted.
    viewport()->update();
}

bool FilesPane::event(QEvent *event)
{
    // Accepting this event makes Qt deliver the key to the pane as an ordinary key press, before a
    // shortcut of the window can take it. Backspace and Delete count with any modifier, the
    // letters with Ctrl alone, so Ctrl+Shift+C is left to others.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int k = key->key();
        if (k == Qt::Key_Backspace || k == Qt::Key_Delete
            || (key->modifiers() == Qt::ControlModifier
                && (k == Qt::Key_C || k == Qt::Key_V || k == Qt::Key_A)))
            event->accept();
    }
    return QTreeView::event(event);
}

} // namespace Omvika
