// The files pane's clipboard copies, rubber band, drag out and drops.
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanemodel.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/panelinks/workspacelink.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMap>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>

namespace Omvika {

namespace {

// True when the folder `target` is `folder` or lies below it, comparing
// whole path components.
bool isSameOrBelow(const QString &target, const QString &folder)
{
    // Both paths are cleaned first, so a trailing slash makes no difference. The slash appended to
    // the folder keeps "/x/inbox" out of "/x/in"; a root such as "/" already ends in one, and a
    // second would match nothing. The comparison is case sensitive.
    const QString t = QDir::cleanPath(target);
    const QString f = QDir::cleanPath(folder);
    return t == f || t.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

} // namespace

// One slot serves several actions and tells them apart by sender(), so a call that does not come
// from a QAction signal does nothing. The path and text actions work on the whole selection; any
// other action copies only the current cell.
void FilesPane::copyClick()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const bool jobView = isProxyModelUsed();
    if (action == m_actions[CopyPathAction] || action == m_actions[CopyTextAction]) {
        const QModelIndexList selected = selectedSourceIndexes();
        QString text;
        if (action == m_actions[CopyPathAction]) {
            for (const QModelIndex &index : selected) {
                // A selected row can bring an index for each of its columns; taking column 0 alone
                // lists its path once.
                if (index.column() != 0)
                    continue;
                QString path;
                if (jobView) {
                    FilesPaneItem *item = m_model->indexData(index);
                    if (!item)
                        continue;
                    path = item->path();
                } else {
                    path = m_model->dirModel()->filePath(index);
                }
                if (!text.isEmpty())
                    text += QLatin1Char('\n');
                text += path;
            }
        } else {
            // Cells are gathered by the path of their row, so the copied rows come out in path
            // order, whatever order the selection has.
            QMap<QString, QString> lines;
            for (const QModelIndex &index : selected) {
                QString key;
                if (jobView) {
                    FilesPaneItem *item = m_model->indexData(index);
                    if (!item)
                        continue;
                    key = item->path();
                } else {
                    key = m_model->dirModel()->filePath(index);
                }
                QString &line = lines[key];
                // A comma follows each cell once the line has text, so the cells "a" and "5 bytes"
                // give "a,5 bytes,".
                line += index.data(Qt::DisplayRole).toString();
                if (!line.isEmpty())
                    line += QLatin1Char(',');
            }
            text = QStringList(lines.values()).join(QLatin1Char('\n'));
        }
        auto *data = new QMimeData;
        data->setText(text);
        // The clipboard takes ownership of the mime data, so it is not deleted here.
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return;
    }
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    QString text;
    if (jobView) {
        // currentIndex() belongs to the proxy the view shows, while indexData() returns null for
        // an index of another model, hence the mapping.
        const QModelIndex source = m_jobProxy->mapToSource(current);
        FilesPaneItem *item = m_model->indexData(source);
        if (!item)
            return;
        if (item->kind() == BackingFolderItem)
            text = item->name() + QStringLiteral(" (") + item->path() + QLatin1Char(')');
        else
            text = source.data(Qt::DisplayRole).toString();
    } else {
        text = current.data(Qt::DisplayRole).toString();
    }
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// The press point kept here serves every later step of the gesture: the drag distance is measured
// from it, the pressed item is looked up at it, and it is the fixed corner of the rubber band.
void FilesPane::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        m_pressPoint = event->position().toPoint();
        if (!indexAt(m_pressPoint).isValid())
            clearSelection();
        viewport()->update();
    }
    QTreeView::mousePressEvent(event);
}

// Once the pointer has gone beyond the platform's drag distance, the pressed item, not the one now
// under the pointer, decides what begins: column 0 starts a drag, other columns and empty space
// start a rubber band. While a band is active that choice is not made again.
void FilesPane::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    bool drag = false;
    if ((pos - m_pressPoint).manhattanLength() > QApplication::startDragDistance()
        && !m_rubberBandActive) {
        const QModelIndex index = indexAt(m_pressPoint);
        QString path;
        QString root;
        if (isProxyModelUsed()) {
            path = pathOf(index);
        } else {
            // The folder holding the item is compared with the shown root by length. With the root
            // "/a/b", the item "/a/b/c" gives "/a/b", 4 against 4, and qualifies; the root's own
            // row gives "/a", 2 against 4, and starts neither drag nor band. In the job view the
            // root stays empty, so any item passes.
            if (index.isValid())
                path = m_model->dirModel()->fileInfo(toSource(index)).absolutePath();
            const QModelIndex rootSource = m_folderProxy->mapToSource(rootIndex());
            root = rootSource.isValid() ? m_model->dirModel()->filePath(rootSource) : QString();
        }
        bool band = false;
        if (!index.isValid())
            band = true;
        else if (index.column() != 0)
            band = path.size() >= root.size();
        else
            drag = path.size() >= root.size();
        if (band) {
            m_rubberBandActive = true;
            setPalette(m_rubberBandPalette);
        }
    }
    if (m_rubberBandActive)
        moveRubberBand(pos);
    if (drag)
        startDrag(m_pressPoint);
}

// Scrolls a step when the pointer is near an edge, then rebuilds the band between the press point
// and the pointer and selects its rows. It runs only on mouse moves, so a pointer held still does
// not scroll.
void FilesPane::moveRubberBand(const QPoint &pos)
{
    int x = pos.x();
    int y = pos.y();
    QWidget *port = viewport();
    QScrollBar *vertical = verticalScrollBar();
    QScrollBar *horizontal = horizontalScrollBar();
    if (vertical->minimum() != vertical->maximum()) {
        if (y > port->height() - 16 && vertical->value() != vertical->maximum()) {
            vertical->setValue(vertical->value() + vertical->singleStep());
            // The press point is in viewport coordinates, so it has to shift against the
            // scrolling, or the fixed corner would stay put while the content moves. A viewport
            // 300 high scrolls down from y 285 on.
            m_pressPoint.ry() -= 16;
        } else if (y <= 15 && vertical->value() != vertical->minimum()) {
            vertical->setValue(vertical->value() - vertical->singleStep());
            m_pressPoint.ry() += 16;
        }
    }
    if (horizontal->minimum() != horizontal->maximum()) {
        if (x > port->width() - 16 && horizontal->value() != horizontal->maximum()) {
            horizontal->setValue(horizontal->value() + horizontal->singleStep());
            m_pressPoint.rx() -= 16;
        } else if (x <= 15 && horizontal->value() != horizontal->minimum()) {
            horizontal->setValue(horizontal->value() - horizontal->singleStep());
            m_pressPoint.rx() += 16;
        }
    }
    const int left = qMin(x, m_pressPoint.x());
    const int top = qMin(y, m_pressPoint.y());
    QRect band;
    band.setLeft(left);
    band.setTop(top);
    // The right edge of a QRect is left plus width less one: a press at x 10 and a pointer at 50
    // give left 10 and right 49, which is 40 pixels.
    band.setRight(left + qAbs(x - m_pressPoint.x()) - 1);
    band.setBottom(top + qAbs(y - m_pressPoint.y()) - 1);
    const QRect area = port->rect();
    // An edge is pulled in only when its scroll bar is at that end; otherwise the band may reach
    // past the viewport to content scrolled out of view. With an area bottom of 99, a band
    // reaching 98 or more ends at 97.
    if (vertical->value() == vertical->minimum() && band.top() <= 0)
        band.setTop(0);
    if (vertical->value() == vertical->maximum() && band.bottom() >= area.bottom() - 1)
        band.setBottom(area.bottom() - 2);
    if (horizontal->value() == horizontal->minimum() && band.left() <= 0)
        band.setLeft(0);
    if (horizontal->value() == horizontal->maximum() && band.right() >= area.right() - 1)
        band.setRight(area.right() - 2);
    m_rubberBand = band;
    // Each move replaces the selection, so rows that a shrinking band leaves are deselected again.
    setSelection(band, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    port->update();
}

// The selection supplies the files; pressPoint only tells, in the job view, which row the drag
// began on.
void FilesPane::startDrag(const QPoint &pressPoint)
{
    QList<QUrl> urls;
    QStringList collected;
    for (const QModelIndex &index : selectedSourceIndexes()) {
        QString path;
        if (isProxyModelUsed()) {
            FilesPaneItem *item = m_model->indexData(index);
            path = item ? item->path() : QString();
            if (path.isEmpty())
                continue;
            path = QFileInfo(path).absoluteFilePath();
        } else {
            path = m_model->dirModel()->fileInfo(index).absoluteFilePath();
        }
        // Several selected indexes can belong to one row, so a path already collected is skipped
        // and the file is dragged once.
        if (path.isEmpty() || collected.contains(path))
            continue;
        collected.append(path);
        urls.append(QUrl::fromLocalFile(path));
    }
    QString root;
    if (!isProxyModelUsed()) {
        const QModelIndex rootSource = m_folderProxy->mapToSource(rootIndex());
        root = rootSource.isValid() ? m_model->dirModel()->filePath(rootSource) : QString();
    }
    QString first = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    // Both sides lose one slash of a leading pair, so that "//srv/x" and "/srv/x" compare equal.
    if (root.startsWith(QStringLiteral("//")))
        root.remove(0, 1);
    if (first.startsWith(QStringLiteral("//")))
        first.remove(0, 1);
    // The folder shown as the root is not dragged by itself. In the job view root is empty and a
    // collected path is not, so this does not stop a drag there.
    if (urls.size() == 1 && root == first)
        return;
    if (isProxyModelUsed()) {
        const QModelIndex pressed = indexAt(pressPoint);
        // In the job view a drag that begins on a row directly under the view's root index is
        // dropped, even if deeper rows are selected with it.
        if (pressed.isValid() && rootIndex().isValid() && pressed.parent() == rootIndex())
            return;
    }
    if (urls.isEmpty())
        return;
    auto *drag = new QDrag(this);
    auto *data = new QMimeData;
    data->setUrls(urls);
    // The drag takes ownership of the mime data.
    drag->setMimeData(data);
    if (urls.size() == 1 && QFileInfo(urls.first().toLocalFile()).isDir())
        FileSystemManager::setFolderDragLook(drag, false);
    // A runner, when set, gets the finished drag in place of exec(), which would block here until
    // the drag ends.
    if (m_dragRunner)
        m_dragRunner(drag);
    else
        drag->exec(Qt::CopyAction);
}

void FilesPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_rubberBandActive) {
        m_rubberBandActive = false;
        // An empty palette takes away the rubber band colours and lets the inherited ones apply
        // again.
        setPalette(QPalette());
        viewport()->update();
    }
    QTreeView::mouseReleaseEvent(event);
}

void FilesPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        m_actions[OpenAction]->trigger();
    QTreeView::mouseDoubleClickEvent(event);
}

void FilesPane::dragEnterEvent(QDragEnterEvent *event)
{
    WorkspaceLink *link = WorkspaceLink::instance();
    QWidget *folders = link ? link->foldersPane() : nullptr;
    // Only drags that started in the folders pane are kept out; without a link or a folders pane,
    // having URLs is enough.
    if ((!folders || event->source() != folders) && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void FilesPane::dragMoveEvent(QDragMoveEvent *event)
{
    // Ignored first, so that each early return below refuses a drop at this position.
    event->ignore();
    if (!event->mimeData()->hasUrls())
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        if (!getLastExpandedPath().isEmpty())
            event->accept();
        return;
    }
    const QModelIndex source = toSource(index.siblingAtColumn(0));
    QString target;
    if (isProxyModelUsed()) {
        FilesPaneItem *item = m_model->indexData(source);
        if (!item || item->path().isEmpty())
            return;
        const QFileInfo info(item->path());
        if (info.isDir()) {
            target = info.absoluteFilePath();
        } else {
            // A file cannot take a drop, so the folder of its parent item stands in as the target.
            FilesPaneItem *parent = item->parentItem();
            target = parent ? parent->path() : QString();
        }
    } else {
        const QFileInfo info = m_model->dirModel()->fileInfo(source);
        target = info.isDir() ? info.absoluteFilePath()
                              : m_model->dirModel()->fileInfo(source.parent()).absoluteFilePath();
    }
    // One unfit entry refuses the whole drop. Dragging "/a" over "/a/b" is refused because the
    // folder would land inside itself, and a file is refused over the folder it is already in.
    for (const QUrl &url : event->mimeData()->urls()) {
        const QFileInfo dragged(url.toLocalFile());
        if (dragged.isDir()) {
            if (isSameOrBelow(target, dragged.absoluteFilePath()))
                return;
        } else if (QDir::cleanPath(dragged.absolutePath()) == QDir::cleanPath(target)) {
            return;
        }
    }
    event->accept();
}

// Works out the target anew from the drop position. On empty space the job view uses the last
// expanded path and the folder view its shown root. Without a target it returns before any file
// operation.
void FilesPane::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    m_operationFiles.clear();
    for (const QUrl &url : event->mimeData()->urls())
        m_operationFiles.append(url.toLocalFile());
    m_operationFolder = QString();
    const QModelIndex index = indexAt(event->position().toPoint());
    QString target;
    if (isProxyModelUsed()) {
        if (index.isValid()) {
            FilesPaneItem *item = m_model->indexData(toSource(index.siblingAtColumn(0)));
            if (item) {
                const QFileInfo info(item->path());
                if (info.isDir())
                    target = info.absoluteFilePath();
                else if (item->parentItem())
                    target = item->parentItem()->path();
            }
        } else {
            target = getLastExpandedPath();
        }
    } else {
        if (index.isValid()) {
            const QModelIndex source = toSource(index.siblingAtColumn(0));
            QFileInfo info = m_model->dirModel()->fileInfo(source);
            target = info.absoluteFilePath();
            if (!info.isDir())
                target = m_model->dirModel()->fileInfo(source.parent()).absoluteFilePath();
        }
        if (target.isEmpty()) {
            const QModelIndex root = m_folderProxy->mapToSource(rootIndex());
            target = root.isValid() ? m_model->dirModel()->fileInfo(root).absoluteFilePath()
                                    : QString();
        }
    }
    if (target.isEmpty())
        return;
    if (index.isValid())
        expandRefreshHandler(index.siblingAtColumn(0));
    FileSystemManager::m_SenderWidget = this;
    // Shift has to be the only modifier for a move; Shift with Ctrl copies, just as no modifier
    // does.
    if (event->modifiers() == Qt::ShiftModifier)
        FileSystemManager::moveFiles(m_operationFiles, target);
    else
        FileSystemManager::copyFiles(m_operationFiles, target);
    event->acceptProposedAction();
}

} // namespace Omvika
