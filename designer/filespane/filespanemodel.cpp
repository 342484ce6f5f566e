/*
 * Presents backing folders, and the files, folders and jobs below them, as a tree of items, and
 * sets up a directory model beside it for the plain folder view. A refresh starts in
 * FilesPaneModel and runs down the items, which compare their children with the disk by path and
 * report row changes back through the model. Job information arrives separately and is kept by
 * path under a mutex, so it can come after the item. Sizes, types and times are read on first
 * request and kept in the item. The proxies at the end sort the tree and narrow the folder view to
 * one root.
 */
#include "designer/filespane/filespanemodel.h"
#include "designer/filespane/filespane.h"
#include "designer/filesystem/macfileiconprovider.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFontMetrics>
#include <QSize>
#include <algorithm>

// The pane's images live in this static library; Qt's macro must be used
// outside any namespace.
static void initFilesPaneResources()
{
    Q_INIT_RESOURCE(guilibfilespane);
}

namespace Omvika {

namespace {

// True when `path` is `key` or lies below it, ignoring case and comparing
// whole path components: "/x/in" does not lead "/x/inbox".
bool leadsTo(const QString &key, const QString &path)
{
    // The length test has to come before at(), since a path equal to the key has no character
    // after it. A key that already ends in a slash, such as "/", needs no further separator.
    if (key.isEmpty() || !path.startsWith(key, Qt::CaseInsensitive))
        return false;
    return path.size() == key.size() || key.endsWith(QLatin1Char('/'))
           || path.at(key.size()) == QLatin1Char('/');
}

QString lastSection(const QString &value)
{
    // For example, "12-/-In" gives "In"; a value without the separator comes back whole.
    return value.section(FilesPaneModel::kNameSeparator, -1);
}

struct ColumnText
{
    const char *header;
    const char *toolTip;
};

// The position in this table is the column number that data(), headerData() and jobField() use, so
// all of them have to change together. The texts are only marked for translation here and are
// translated when headerData() is asked. The custom columns have no tool tip of their own and
// share the text below.
const ColumnText kColumnTexts[FilesPaneModel::kColumns] = {
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Name"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "Name of the file or folder represented by the row\nFor a job file or "
                       "folder the unique name prefix is removed")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Size"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The file size in bytes for job files and regular files")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Type"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The file type or 'folder' as retrieved from the operating system")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Modified"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The date/time the folder or file was last modified")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Job prefix"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The unique name prefix for job files and job folders; blank "
                       "otherwise\nThis field is shown in red if there is no corresponding "
                       "valid job ticket")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Waiting since"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The date/time the job arrived in this backing folder")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "State"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The name of the state currently attached to the job, or blank if "
                       "there is none")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Entered state"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The date/time the job entered the state currently attached to it, or "
                       "blank if there is none")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Submit point"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The name of the submit point through which the job was submitted,\nor "
                       "blank if it wasn't submitted through a submit point")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Submitted"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The date/time the job was submitted through a submit point,\nor blank "
                       "if it wasn't submitted through a submit point")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "User name"),
     QT_TRANSLATE_NOOP("Omvika::FilesPaneModel",
                       "The name of the user associated with the job, or blank if there is "
                       "none")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Custom 1"), nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Custom 2"), nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Custom 3"), nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Custom 4"), nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPaneModel", "Custom 5"), nullptr},
};

const char *const kCustomToolTip = QT_TRANSLATE_NOOP(
    "Omvika::FilesPaneModel",
    "A user-configurable value calculated through variables or a script expression");

// Columns 0 to 4 come from the item itself, so only 5 to 15 are answered here; any other number
// gives an empty string.
QString jobField(const DVCore::MFilesPaneJobInfo &info, int column)
{
    switch (column) {
    case 5: return info.waitingSince;
    case 6: return info.jobState;
    case 7: return info.enteredState;
    case 8: return info.submitPoint;
    case 9: return info.submitted;
    case 10: return info.userName;
    case 11: return info.custom1;
    case 12: return info.custom2;
    case 13: return info.custom3;
    case 14: return info.custom4;
    case 15: return info.custom5;
    default: return {};
    }
}

} // namespace

// Values under this key have no folder to show; refreshRoot() turns them into placeholder items
// instead of looking for a path.
const QString FilesPaneModel::kEmptyPathKey = QStringLiteral("EMPTYPATH");
const QString FilesPaneModel::kNameSeparator = QStringLiteral("-/-");
// Guards m_jobInfo and, being static, is shared by all models. It is not recursive, so code that
// holds it must not call jobInfo(), nor data(), which uses jobInfo().
QMutex FilesPaneModel::m_AccessMutex;

// ---------------------------------------------------------------- items

FilesPaneItem::FilesPaneItem(FilesPaneModel *model, FilesPaneItem *parent)
    : m_model(model), m_kind(BackingFolderItem), m_expanded(true), m_parent(parent)
{
}

FilesPaneItem::FilesPaneItem(FilesPaneModel *model, int kind, FilesPaneItem *parent)
    : m_model(model), m_kind(kind), m_expanded(true), m_parent(parent)
{
}

// The parent decides the kind. Directly under the root the item is a backing folder, whose name
// stays empty until refreshRoot() sets it. Further down, a name with a prefix makes a job file or
// job folder, and a name without one a plain file or folder.
FilesPaneItem::FilesPaneItem(FilesPaneModel *model, const QFileInfo &info, bool populate,
                             FilesPaneItem *parent)
    : m_model(model), m_path(QDir::cleanPath(info.absoluteFilePath())), m_parent(parent)
{
    if (parent && parent->m_kind == RootItem) {
        m_kind = BackingFolderItem;
        m_expanded = true;
    } else {
        m_name = info.fileName();
        m_prefix = DVCore::FileManager::getPrefix(m_name);
        if (m_prefix.isEmpty()) {
            m_kind = info.isFile() ? FileItem : FolderItem;
        } else {
            // The path waits for its job information until updateJobsInfo() delivers it or the
            // item is removed.
            model->addPending(m_path);
            m_nameWithoutPrefix = DVCore::FileManager::fileNameWithoutPrefix(m_name);
            m_kind = info.isFile() ? JobFileItem : JobFolderItem;
        }
    }
    // The children are added quietly because this item is not in its parent's list yet: the parent
    // has announced the new row but not finished it, and row signals for the levels below must not
    // be nested in that.
    if (populate && !info.isFile())
        refreshChilds(listing(m_path), true);
}

// Frees the whole subtree without row signals and without telling the parent, so an item has to be
// taken out of its parent's lists before it is deleted.
FilesPaneItem::~FilesPaneItem()
{
    qDeleteAll(m_children);
}

QFileInfoList FilesPaneItem::listing(const QString &folder)
{
    // No order is asked for, because refreshChilds() matches entries to children by path.
    return QDir(folder).entryInfoList(QDir::Files | QDir::AllDirs | QDir::System
                                          | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

FilesPaneItem *FilesPaneItem::childItem(int row) const
{
    // A row out of range gives null, which FilesPaneModel::index() turns into an invalid index.
    return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
}

// Searches the list and gives -1 for an item that is not a child. Removals shift the rows, so a
// row is looked up when needed and not stored.
int FilesPaneItem::getIndexForChild(const FilesPaneItem *child) const
{
    return m_children.indexOf(const_cast<FilesPaneItem *>(child));
}

// The lists are emptied first, and the jobs reported before the children are deleted, because
// itemRemoved() still walks their subtrees. An empty item returns early, as the last row would be
// -1.
void FilesPaneItem::clear()
{
    if (m_children.isEmpty())
        return;
    m_model->beginRemove(this, 0, int(m_children.size()) - 1);
    m_childrenByPath.clear();
    m_placeholdersByName.clear();
    const QList<FilesPaneItem *> children = m_children;
    m_children.clear();
    for (FilesPaneItem *child : children)
        m_model->itemRemoved(child);
    qDeleteAll(children);
    m_model->endRemove();
}

// Goes down level by level: the first child that leads to the path continues the search alone.
// returnSelf counts only when no child leads there. With a child "/x/in", a missing "/x/in/a"
// gives null even if returnSelf is true, while "/y" gives this item.
FilesPaneItem *FilesPaneItem::findItem(const QString &path, bool returnSelf)
{
    const QString clean = QDir::cleanPath(path);
    for (auto it = m_childrenByPath.cbegin(); it != m_childrenByPath.cend(); ++it) {
        if (it.key().compare(clean, Qt::CaseInsensitive) == 0)
            return it.value();
        if (leadsTo(it.key(), clean))
            return it.value()->findItem(clean, false);
    }
    return returnSelf ? this : nullptr;
}

// Tries the exact path first and scans the children without regard to case only when that fails,
// so "/X/In" still finds "/x/in". Unlike findItem() it does not go below the direct children.
FilesPaneItem *FilesPaneItem::getChild(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    if (FilesPaneItem *exact = m_childrenByPath.value(clean))
        return exact;
    for (auto it = m_childrenByPath.cbegin(); it != m_childrenByPath.cend(); ++it)
        if (it.key().compare(clean, Qt::CaseInsensitive) == 0)
            return it.value();
    return nullptr;
}

// Takes in this item and everything below it, so that removing a folder also reports the jobs
// nested inside.
void FilesPaneItem::collectJobPaths(QStringList &paths) const
{
    if (!m_prefix.isEmpty())
        paths.append(m_path);
    for (const FilesPaneItem *child : m_children)
        child->collectJobPaths(paths);
}

// Takes the child out of m_children only. The caller has to drop it from the path or placeholder
// lookup first, or a dangling pointer would stay there. The row must be valid.
void FilesPaneItem::removeChildAt(int row, bool quiet)
{
    FilesPaneItem *child = m_children.at(row);
    if (!quiet)
        m_model->beginRemove(this, row, row);
    m_children.removeAt(row);
    // Has to run before the delete, since it reads the child's subtree.
    m_model->itemRemoved(child);
    delete child;
    if (!quiet)
        m_model->endRemove();
}

// Children that are still listed keep their item object and are refreshed in place, which leaves
// the view's indexes to them valid. New entries are appended, and children missing from the
// listing are removed last. With quiet set no row signals are sent, which suits only an item not
// yet in the tree.
void FilesPaneItem::refreshChilds(const QFileInfoList &entries, bool quiet)
{
    const QStringList oldKeys = m_childrenByPath.keys();
    QSet<QString> seen;
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().startsWith(QLatin1Char('.')))
            continue;
        const QString path = QDir::cleanPath(entry.absoluteFilePath());
        seen.insert(path);
        if (FilesPaneItem *child = m_childrenByPath.value(path)) {
            child->refreshItem(m_expanded);
            continue;
        }
        const int row = int(m_children.size());
        if (!quiet)
            m_model->beginInsert(this, row, row);
        // Passing m_expanded as populate limits how deep the disk is read: a new child lists its
        // own folder only when this item is expanded.
        auto *child = new FilesPaneItem(m_model, entry, m_expanded, this);
        m_children.append(child);
        m_childrenByPath.insert(path, child);
        if (!quiet)
            m_model->endInsert();
    }
    for (const QString &key : oldKeys) {
        if (seen.contains(key))
            continue;
        FilesPaneItem *child = m_childrenByPath.take(key);
        // The row is looked up for each removal, because an earlier one may have shifted it.
        removeChildAt(getIndexForChild(child), quiet);
    }
}

// Without populate the item keeps its cached values and its children as they are. With it, size
// and time are forgotten and read again when data() next needs them.
void FilesPaneItem::refreshItem(bool populate)
{
    if (!populate)
        return;
    // If neither size nor time has been read, nothing shown can be outdated, and the change signal
    // is spared.
    const bool shown = !m_sizeText.isNull() || m_modified.isValid();
    m_sizeText = QString();
    m_byteCount = 0;
    m_modified = QVariant();
    if (shown)
        m_model->itemChanged(this, 1, 3);
    // Placeholders have no path and files no children. For a folder that has vanished the listing
    // is empty, so its children are removed.
    if (m_path.isEmpty() || QFileInfo(m_path).isFile())
        return;
    refreshChilds(listing(m_path), false);
}

// An empty map has a meaning of its own: the known folders are read again, while names and
// placeholders stay and no backing folder is removed. Emptying the tree takes clear().
void FilesPaneItem::refreshRoot(const QMultiMap<QString, QString> &map)
{
    if (m_kind != RootItem)
        return;
    const QString empty = FilesPaneModel::kEmptyPathKey;
    // The multi-map gives the latest entry of a key first; placeholders go
    // in the order the elements were entered.
    QStringList placeholderValues = map.values(empty);
    std::reverse(placeholderValues.begin(), placeholderValues.end());
    QStringList oldPlaceholderKeys = m_placeholdersByName.keys();
    const QStringList oldPathKeys = m_childrenByPath.keys();
    // Starting from the keys as written lets a listed folder keep its item while it is missing
    // from the disk. The cleaned path is added further down for keys written differently, such as
    // "/x/in/".
    QStringList seen = map.keys();

    QStringList paths = map.isEmpty() ? oldPathKeys : map.uniqueKeys();
    paths.removeAll(empty);
    QList<FilesPaneItem *> created;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QString abs = QDir::cleanPath(info.absoluteFilePath());
        FilesPaneItem *child = getChild(abs);
        if (!child) {
            const int row = int(m_children.size());
            m_model->beginInsert(this, row, row);
            child = new FilesPaneItem(m_model, info, true, this);
            m_children.append(child);
            m_childrenByPath.insert(abs, child);
            m_model->endInsert();
            created.append(child);
        } else {
            child->refreshItem(true);
        }
        if (!map.isEmpty()) {
            // Where several elements share a path, value() gives the entry added last, and the
            // item carries that name.
            const QString name = lastSection(map.value(path));
            if (child->m_name != name) {
                child->m_name = name;
                m_model->itemChanged(child, 0, 0);
            }
            seen.append(abs);
        }
    }

    if (!map.isEmpty()) {
        for (const QString &key : oldPathKeys) {
            if (seen.contains(key, Qt::CaseInsensitive))
                continue;
            FilesPaneItem *child = m_childrenByPath.take(key);
            if (child)
                removeChildAt(getIndexForChild(child), false);
        }
    }

    // A value can occur more than once, so placeholders are matched by count. With one placeholder
    // for A and the values A, A, the first A needs 1 and finds it; the second needs 2, finds 1 and
    // adds an item.
    QHash<QString, int> counted;
    for (const QString &value : placeholderValues) {
        oldPlaceholderKeys.removeOne(value);
        const int count = ++counted[value];
        if (m_placeholdersByName.count(value) >= count)
            continue;
        const int row = int(m_children.size());
        m_model->beginInsert(this, row, row);
        auto *placeholder = new FilesPaneItem(m_model, this);
        m_children.append(placeholder);
        m_placeholdersByName.insert(value, placeholder);
        placeholder->m_name = lastSection(value);
        m_model->endInsert();
        m_model->expandItem(placeholder);
    }
    if (!map.isEmpty()) {
        // What is left over are placeholders without a matching value. Two old placeholders for A
        // against a single value A leave one A here, and one item goes.
        for (const QString &key : oldPlaceholderKeys) {
            auto it = m_placeholdersByName.find(key);
            if (it == m_placeholdersByName.end())
                continue;
            FilesPaneItem *placeholder = it.value();
            m_placeholdersByName.erase(it);
            removeChildAt(getIndexForChild(placeholder), false);
        }
    }
    // Expanding waits until all insertions and removals at this level are done.
    for (FilesPaneItem *child : created)
        m_model->expandItem(child);
}

// ---------------------------------------------------------------- models

QVariant FilesPaneDirModel::data(const QModelIndex &index, int role) const
{
    // Without an alignment from the model the view uses its default for the column.
    if (role == Qt::TextAlignmentRole)
        return {};
    if (index.column() == 1 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        const QFileInfo info = fileInfo(index);
        if (!info.isDir())
            return FilesPaneModel::sizeText(info.size());
    }
    if (role == Qt::ToolTipRole) {
        // A text its column cuts short is read whole in the tool tip.
        const QString text = data(index, Qt::DisplayRole).toString();
        if (!m_view)
            return text;
        const QModelIndex shown = m_view->folderProxy()->mapFromSource(index);
        const QRect rect = m_view->visualRect(shown);
        // An empty result means no tool tip. A cell 200 wide and 18 high leaves 194 pixels for the
        // text; in column 0 the icon takes another 24, which leaves 170.
        int available = rect.width() - 6;
        if (index.column() == 0)
            available -= rect.height() + 6;
        return available >= QFontMetrics(m_view->font()).horizontalAdvance(text) ? QString() : text;
    }
    return DirModel::data(index, role);
}

QString FilesPaneModel::sizeText(qint64 bytes)
{
    // Counts of bytes in words, with the number's own singular or plural;
    // larger sizes in their units as everywhere else.
    if (bytes >= 0 && bytes < 2000) {
        // The limit also makes the cast lossless. 1999 is still written out in bytes, while 2000
        // and negative counts go to formatSize().
        const int n = int(bytes);
        return n == 1 ? tr("%n byte", nullptr, n) : tr("%n bytes", nullptr, n);
    }
    return DVCore::FileHandler::formatSize(bytes);
}

FilesPaneModel::FilesPaneModel(FilesPane *pane)
    : m_pane(pane)
{
    // Resources of a static library have to be registered explicitly, and before the icons below
    // are loaded from them.
    initFilesPaneResources();
    m_root = new FilesPaneItem(this, RootItem, nullptr);
    m_icons = std::make_unique<MacFileIconProvider>();
    m_dirModel = new FilesPaneDirModel;
    m_dirModel->setView(pane);
    m_dirModel->setFilter(QDir::AllDirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    m_dirModel->setSorting(QDir::DirsFirst | QDir::IgnoreCase);
    m_dirModel->setIconProvider(m_icons.get());
    m_closedBackingFolder = QIcon(QStringLiteral(":/Images/Ui/FilesPane/img_ClosedBackingFolder.png"));
    m_openBackingFolder = QIcon(QStringLiteral(":/Images/Ui/FilesPane/img_OpenBackingFolder.png"));
    m_closedJobFolder = QIcon(QStringLiteral(":/Images/Ui/FilesPane/img_ClosedJobFolder.png"));
    m_openJobFolder = QIcon(QStringLiteral(":/Images/Ui/FilesPane/img_OpenJobFolder.png"));
}

// The reset tells views and proxies that their indexes are void before the items are freed.
FilesPaneModel::~FilesPaneModel()
{
    beginResetModel();
    delete m_root;
    m_root = nullptr;
    endResetModel();
    // Deleted here and not later, because it uses the icon provider by raw pointer, and m_icons
    // frees that only after this body.
    delete m_dirModel;
}

// The row comes from the parent's list, so the item must still be in it. The root, and also a null
// item, gives the single top row.
QModelIndex FilesPaneModel::createIndexFor(const FilesPaneItem *item, int column) const
{
    if (!item || item == m_root || !item->parentItem())
        return createIndex(0, column, m_root);
    return createIndex(item->parentItem()->getIndexForChild(item), column,
                       const_cast<FilesPaneItem *>(item));
}

// The model check matters: the internal pointer of a proxy's index is not a FilesPaneItem, so view
// indexes have to be mapped to the source before they get here.
FilesPaneItem *FilesPaneModel::indexData(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<FilesPaneItem *>(index.internalPointer());
}

FilesPaneItem *FilesPaneModel::findItem(const QString &path, bool returnRootWhenMissing) const
{
    return m_root->findItem(path, returnRootWhenMissing);
}

// The item must already be in the tree, because its index is built from its row and then mapped to
// the view's proxy. The root is left out.
void FilesPaneModel::expandItem(FilesPaneItem *item)
{
    if (!item || item == m_root)
        return;
    item->setExpanded(true);
    if (m_pane)
        m_pane->expand(m_pane->jobProxy()->mapFromSource(createIndexFor(item, 0)));
}

// The tree has exactly one top row, the root item, and the backing folders are its children. Only
// column 0 has children, which rowCount() has to match.
QModelIndex FilesPaneModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= kColumns || row < 0)
        return {};
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, m_root) : QModelIndex();
    if (parent.column() != 0)
        return {};
    FilesPaneItem *item = indexData(parent);
    FilesPaneItem *child = item ? item->childItem(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex FilesPaneModel::parent(const QModelIndex &child) const
{
    FilesPaneItem *item = indexData(child);
    if (!item || item == m_root)
        return {};
    return createIndexFor(item->parentItem(), 0);
}

int FilesPaneModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return 1;
    if (parent.column() != 0)
        return 0;
    FilesPaneItem *item = indexData(parent);
    return item ? item->childCount() : 0;
}

int FilesPaneModel::columnCount(const QModelIndex &) const
{
    return kColumns;
}

Qt::ItemFlags FilesPaneModel::flags(const QModelIndex &index) const
{
    // Dropping is allowed for an invalid index too, which stands for the empty space; dragging
    // needs a real item.
    Qt::ItemFlags f = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

Qt::DropActions FilesPaneModel::supportedDragActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions FilesPaneModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

// Gives an empty text when the cell already shows everything, so that a tool tip appears only for
// text that is cut short.
QString FilesPaneModel::smartToolTip(const QModelIndex &index, const QString &text) const
{
    if (!m_pane)
        return text;
    const QModelIndex shown = m_pane->jobProxy()->mapFromSource(index);
    const QRect rect = m_pane->visualRect(shown);
    const QFontMetrics metrics(m_pane->font());
    FilesPaneItem *item = indexData(index);
    if (item && item->kind() == BackingFolderItem && index.column() == 0) {
        // The pane paints these rows across the whole viewport, the name
        // and the path of the folder after the icon.
        const QString painted = FilesPane::backingFolderText(item);
        // With a row 18 high and a viewport 400 wide, the icon takes 45 and the margin 6, which
        // leaves 349 pixels.
        const int available = m_pane->viewport()->width() - int(rect.height() * 2.5) - 6;
        return available >= metrics.horizontalAdvance(painted) ? QString() : painted;
    }
    int available = rect.width() - 6;
    // Asking data() for the decoration cannot loop back here, since only the tool tip role leads
    // to this method.
    if (!data(index, Qt::DecorationRole).isNull())
        available -= rect.height() + 6;
    return available >= metrics.horizontalAdvance(text) ? QString() : text;
}

// The information is copied while the lock is held, so the caller gets a stable copy. info may be
// null when only the presence of an entry matters.
bool FilesPaneModel::jobInfo(const QString &path, DVCore::MFilesPaneJobInfo *info) const
{
    QMutexLocker locker(&m_AccessMutex);
    auto it = m_jobInfo.constFind(path);
    if (it == m_jobInfo.cend())
        return false;
    if (info)
        *info = it.value();
    return true;
}

QStringList FilesPaneModel::jobInfoPaths() const
{
    QMutexLocker locker(&m_AccessMutex);
    return m_jobInfo.keys();
}

// The key is the untranslated header: "Custom 1" belongs to section 11. A key that matches no
// custom column is stored but signals nothing.
void FilesPaneModel::setCustomColumnName(const QString &key, const QString &name)
{
    m_customColumnNames.insert(key, name);
    for (int section = 11; section < kColumns; ++section)
        if (key == QLatin1String(kColumnTexts[section].header))
            emit headerDataChanged(Qt::Horizontal, section, section);
}

// Values from the disk are read on first request and kept in the item.
// FilesPaneItem::refreshItem() resets the size and the time; the type and the icon last as long as
// the item.
QVariant FilesPaneModel::data(const QModelIndex &index, int role) const
{
    FilesPaneItem *item = indexData(index);
    if (!item || item == m_root || index.row() < 0 || index.column() < 0)
        return {};
    const int column = index.column();
    const int kind = item->kind();
    const bool isJob = kind == JobFolderItem || kind == JobFileItem;

    if (role == Qt::DisplayRole || role == Qt::UserRole || role == Qt::ToolTipRole
        || role == Qt::DecorationRole) {
        QVariant value;
        switch (column) {
        case 0:
            if (role == Qt::DecorationRole) {
                if (kind == JobFolderItem) {
                    // Whether a folder is open is known only to the view, by its column 0 index,
                    // so this icon is chosen on each request and not kept.
                    const bool open = m_pane
                                      && m_pane->isExpanded(
                                          m_pane->jobProxy()->mapFromSource(index.siblingAtColumn(0)));
                    return open ? m_openJobFolder : m_closedJobFolder;
                }
                if (item->m_icon.isNull() && !item->path().isEmpty())
                    item->m_icon = m_icons->icon(QFileInfo(item->path()));
                return item->m_icon;
            }
            value = isJob ? item->nameWithoutPrefix() : item->name();
            break;
        case 1:
            // A null text marks a size not read yet. Reading it before the role checks lets
            // sorting by the user role get the count even if the text was never shown. Folders
            // keep the null text and show an empty cell.
            if ((kind == JobFileItem || kind == FileItem) && item->m_sizeText.isNull()) {
                item->m_byteCount = DVCore::FileHandler::getByteCount(item->path());
                item->m_sizeText = sizeText(item->m_byteCount);
            }
            if (role == Qt::DecorationRole)
                return {};
            if (role == Qt::UserRole)
                return item->m_byteCount;
            value = item->m_sizeText.isNull() ? QString() : item->m_sizeText;
            break;
        case 2:
            if (!item->m_kindText.isValid())
                item->m_kindText = item->path().isEmpty()
                                       ? QString()
                                       : m_icons->type(QFileInfo(item->path()));
            if (role == Qt::DecorationRole)
                return {};
            value = item->m_kindText;
            break;
        case 3:
            if (!item->m_modified.isValid() && !item->path().isEmpty())
                item->m_modified = QFileInfo(item->path()).lastModified();
            if (role == Qt::DecorationRole)
                return {};
            // Sorted by the time itself; shown in the form of the server's
            // job times in the columns beside it.
            if (role == Qt::UserRole)
                return item->m_modified;
            value = item->m_modified.toDateTime().isValid()
                        ? item->m_modified.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                        : QString();
            break;
        case 4:
            if (role == Qt::DecorationRole)
                return {};
            value = item->prefix();
            break;
        default: {
            if (column >= kColumns)
                return {};
            DVCore::MFilesPaneJobInfo info;
            // A path without information, such as a plain file or a job still pending, leaves
            // these columns blank.
            if (!jobInfo(item->path(), &info))
                return {};
            const QString text = jobField(info, column);
            if (role == Qt::DecorationRole) {
                // Only the custom columns, 11 and up, turn a yes or no value into an icon; "TRUE"
                // and "Yes" match as well, since case is ignored.
                if (column < 11)
                    return {};
                const QString lower = text.toLower();
                if (lower == QStringLiteral("true") || lower == QStringLiteral("yes"))
                    return QIcon(QStringLiteral(":/Images/Ui/FilesPane/img_ValueTrue.png"));
                if (lower == QStringLiteral("false") || lower == QStringLiteral("no"))
                    return QIcon(QStringLiteral(":/Images/Ui/FilesPane/img_ValueFalse.png"));
                return {};
            }
            value = text;
            break;
        }
        }
        if (role == Qt::ToolTipRole)
            return smartToolTip(index, value.toString());
        return value;
    }
    if (role == Qt::ForegroundRole) {
        if (column != 4 || !isJob)
            return {};
        // Red needs information that says the ticket is not valid. While none has arrived the
        // prefix stays black.
        DVCore::MFilesPaneJobInfo info;
        if (jobInfo(item->path(), &info) && !info.jobTicketIsValid)
            return QColor(255, 0, 0, 255);
        return QColor(Qt::black);
    }
    if (role == Qt::SizeHintRole && kind == BackingFolderItem)
        return QSize(1, 18);
    return {};
}

QVariant FilesPaneModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractItemModel::headerData(section, orientation, role);
    if (role != Qt::DisplayRole && role != Qt::UserRole && role != Qt::ToolTipRole)
        return QAbstractItemModel::headerData(section, orientation, role);
    if (section < 0 || section >= kColumns)
        return {};
    const ColumnText &texts = kColumnTexts[section];
    const QString key = QString::fromLatin1(texts.header);
    switch (role) {
    case Qt::DisplayRole:
        // A custom column without a name, or with an empty one, falls back to its translated
        // standard header.
        if (section >= 11) {
            const QString name = m_customColumnNames.value(key);
            if (!name.isEmpty())
                return name;
        }
        return tr(texts.header);
    case Qt::UserRole:
        // The untranslated key identifies a column whatever the language, and it is the key that
        // setCustomColumnName() expects.
        return key;
    default:
        return tr(texts.toolTip ? texts.toolTip : kCustomToolTip);
    }
}

// Has to be called before the child list changes and be followed by endInsert() after it; the row
// numbers refer to the list before the change.
void FilesPaneModel::beginInsert(FilesPaneItem *item, int first, int last)
{
    beginInsertRows(createIndexFor(item, 0), first, last);
}

void FilesPaneModel::endInsert()
{
    endInsertRows();
}

void FilesPaneModel::beginRemove(FilesPaneItem *item, int first, int last)
{
    beginRemoveRows(createIndexFor(item, 0), first, last);
}

void FilesPaneModel::endRemove()
{
    endRemoveRows();
}

void FilesPaneModel::itemChanged(FilesPaneItem *item, int first, int last)
{
    // The root has no parent and nothing to display, so a change to it is not reported.
    if (!item->parentItem())
        return;
    emit dataChanged(createIndexFor(item, first), createIndexFor(item, last));
}

void FilesPaneModel::itemRemoved(FilesPaneItem *item)
{
    // A job that is gone no longer waits for its information; a job made
    // again at the same path waits anew.
    QStringList jobs;
    item->collectJobPaths(jobs);
    // The paths are only noted here. Whether their information is dropped is left to
    // finishRefresh(), as a job may be made again during the same refresh.
    for (const QString &path : jobs) {
        m_pendingJobPaths.removeOne(path);
        m_removedJobPaths.append(path);
    }
}

// A removed path that is pending again belongs to a job made anew during this refresh; its old
// information stays until the new arrives. The information of the other removed paths is dropped.
void FilesPaneModel::finishRefresh()
{
    QStringList removed;
    for (const QString &path : std::as_const(m_removedJobPaths))
        if (!m_pendingJobPaths.contains(path))
            removed.append(path);
    m_removedJobPaths.clear();
    {
        QMutexLocker locker(&m_AccessMutex);
        for (const QString &path : std::as_const(removed))
            m_jobInfo.remove(path);
    }
    m_busy = false;
}

// The pane's expand handler is disconnected while the tree is rebuilt, because refreshRoot()
// expands new items itself and those expansions must not reach it.
void FilesPaneModel::refreshData(const QMultiMap<QString, QString> &map)
{
    m_busy = true;
    m_removedJobPaths.clear();
    if (m_pane)
        m_pane->setExpandHandlerConnected(false);
    m_root->refreshRoot(map);
    if (m_pane) {
        m_pane->setExpandHandlerConnected(true);
        const QModelIndex root = m_pane->jobProxy()->mapFromSource(createIndexFor(m_root, 0));
        // Backing folder rows span all columns. Every row under the root gets this, so the order
        // in which the proxy sorts them does not matter.
        for (int row = 0; row < m_root->childCount(); ++row)
            if (!m_pane->isFirstColumnSpanned(row, root))
                m_pane->setFirstColumnSpanned(row, root, true);
    }
    finishRefresh();
}

// An item whose path no longer exists, or a placeholder without one, is left as it is; removing it
// is up to a refresh of its parent. The root is refreshed with an empty map, which re-reads the
// known folders.
void FilesPaneModel::refreshItem(FilesPaneItem *item)
{
    if (!item)
        return;
    m_busy = true;
    m_removedJobPaths.clear();
    if (item == m_root || QFileInfo::exists(item->path())) {
        if (m_pane)
            m_pane->setExpandHandlerConnected(false);
        if (item == m_root)
            m_root->refreshRoot({});
        else
            item->refreshItem(true);
        if (m_pane)
            m_pane->setExpandHandlerConnected(true);
    }
    finishRefresh();
}

void FilesPaneModel::clear()
{
    m_busy = true;
    m_removedJobPaths.clear();
    if (m_pane)
        m_pane->setExpandHandlerConnected(false);
    m_root->clear();
    if (m_pane)
        m_pane->setExpandHandlerConnected(true);
    // Clearing the root has just filled this list again. All job information goes anyway, so the
    // paths need not be compared one by one.
    m_removedJobPaths.clear();
    {
        QMutexLocker locker(&m_AccessMutex);
        m_jobInfo.clear();
    }
    m_busy = false;
}

void FilesPaneModel::repaintPane()
{
    if (m_pane)
        m_pane->viewport()->update();
}

// The whole batch goes in under one lock. The lock ends before the repaint, since painting reads
// the information back through jobInfo(), which takes the same mutex.
void FilesPaneModel::updateJobsInfo(const QList<DVCore::MFilesPaneJobInfo> &infos)
{
    {
        QMutexLocker locker(&m_AccessMutex);
        for (const DVCore::MFilesPaneJobInfo &info : infos) {
            m_pendingJobPaths.removeAll(info.jobPath);
            m_jobInfo.insert(info.jobPath, info);
        }
    }
    m_jobInfoUpdated = true;
    repaintPane();
}

void FilesPaneModel::updateJobInfo(const DVCore::MFilesPaneJobInfo &info)
{
    {
        QMutexLocker locker(&m_AccessMutex);
        m_jobInfo.insert(info.jobPath, info);
    }
    m_jobInfoUpdated = true;
    repaintPane();
}

// ---------------------------------------------------------------- proxies

bool FilesPaneProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    auto *model = qobject_cast<const FilesPaneModel *>(sourceModel());
    if (!model)
        return QSortFilterProxyModel::lessThan(left, right);
    FilesPaneItem *a = model->indexData(left);
    FilesPaneItem *b = model->indexData(right);
    if (!a || !b)
        return false;
    // Outside column 0 a comparison with a backing folder gives false both ways, so they count as
    // equal and sorting by size or time does not reorder them.
    if ((a->kind() == BackingFolderItem || b->kind() == BackingFolderItem) && left.column() != 0
        && right.column() != 0)
        return false;
    // Compared as times, because the shown text begins with the day: as text, 31 January would
    // come after 1 February.
    if (left.column() == 3 && right.column() == 3)
        return left.data(Qt::UserRole).toDateTime() < right.data(Qt::UserRole).toDateTime();
    return QSortFilterProxyModel::lessThan(left, right);
}

void SingleRootProxyModel::setRootPath(const QString &path)
{
    m_rootPath = path;
    // The proxy remembers which rows it accepted, so it has to be told to test them again for the
    // new root.
    invalidateFilter();
}

// Hides only the siblings of the root path. With the root "/a/b", the rows under "/a" are reduced
// to "b", while the rows above it and below it stay, so the chain of parents down to the root
// remains intact.
bool SingleRootProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_rootPath.isEmpty())
        return true;
    auto *dir = qobject_cast<const DirModel *>(sourceModel());
    if (!dir)
        return true;
    const QModelIndex parentOfRoot = dir->index(m_rootPath).parent();
    if (sourceParent != parentOfRoot)
        return true;
    const QString path = dir->filePath(dir->index(sourceRow, 0, sourceParent));
    return path.compare(QDir::cleanPath(m_rootPath), Qt::CaseInsensitive) == 0;
}

} // namespace Omvika
