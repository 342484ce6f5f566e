/*
 * Keeps a tree of file-system nodes and serves it through Qt's item-model interface. A valid index
 * carries a pointer to its node, while the invalid index stands for a hidden root above the single
 * top row. index() and rowCount() go through list(), which reads a folder from disk once; after
 * that its rows change only through refreshNode() or a reset. The first listing and a refresh both
 * take their rows from entries(), so they share one filter and one order, which the merging in
 * refreshNode() depends on.
 */
#include "designer/filesystem/dirmodel.h"
#include "core/files/filehandler.h"
#include <QDateTime>
#include <QFileIconProvider>
#include <QSet>
#include <algorithm>

namespace Omvika {

namespace {

const int kColumns = 4;

// The key of an entry across two listings: a name that changed between
// folder and file counts as another entry.
QString entryKey(bool dir, const QString &name)
{
    // A file "a" gives "fa" and a folder "a" gives "da", so the two never match.
    return (dir ? QLatin1Char('d') : QLatin1Char('f')) + name;
}

} // namespace

DirModel::DirModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    resetTree();
}

DirModel::~DirModel() = default;

// Destroys the old nodes, which leaves the pointers inside existing indexes dangling. Outside the
// constructor it therefore has to run between beginResetModel() and endResetModel().
void DirModel::resetTree()
{
    m_root = std::make_unique<Node>();
    // No folder stands behind the root; marking it as listed keeps list() from reading anything
    // for it.
    m_root->listed = true;
    auto top = std::make_unique<Node>();
    top->info = QFileInfo(m_topPath);
    // The top row is named by its whole path, as the file name of "/" would be empty.
    top->name = m_topPath;
    top->parent = m_root.get();
    m_root->children.push_back(std::move(top));
}

void DirModel::setFilter(QDir::Filters filters)
{
    beginResetModel();
    m_filters = filters;
    resetTree();
    endResetModel();
}

void DirModel::setSorting(QDir::SortFlags sort)
{
    beginResetModel();
    m_sort = sort;
    resetTree();
    endResetModel();
}

void DirModel::setTopPath(const QString &path)
{
    beginResetModel();
    // Cleaned the same way as the argument of index(path), which compares the two as strings:
    // "/home/x/../y/" is stored as "/home/y".
    m_topPath = QDir::cleanPath(QFileInfo(path.isEmpty() ? QStringLiteral("/") : path)
                                    .absoluteFilePath());
    resetTree();
    endResetModel();
}

void DirModel::setIconProvider(QFileIconProvider *provider)
{
    m_icons = provider;
}

void DirModel::setSingleColumn(bool single)
{
    // The nodes stay as they are; the reset is needed because the column count changes under the
    // views.
    beginResetModel();
    m_single = single;
    endResetModel();
}

DirModel::Node *DirModel::node(const QModelIndex &index) const
{
    // An invalid index and one of another model both yield the root, so callers test for the root
    // and not for null.
    if (!index.isValid() || index.model() != this)
        return m_root.get();
    return static_cast<Node *>(index.internalPointer());
}

// Searches the parent's children on each call. No row number is stored, so inserting or removing a
// sibling needs no renumbering, at a cost that grows with the size of the folder.
int DirModel::rowOf(const Node *n) const
{
    if (!n->parent)
        return -1;
    const auto &siblings = n->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == n)
            return int(i);
    return -1;
}

QModelIndex DirModel::indexOf(Node *n, int column) const
{
    // The root has no index of its own, since the parent of the top row must come out invalid.
    if (!n || n == m_root.get())
        return {};
    return createIndex(rowOf(n), column, n);
}

bool DirModel::lessThan(const QFileInfo &a, const QFileInfo &b) const
{
    if (m_sort.testFlag(QDir::DirsFirst) && a.isDir() != b.isDir())
        return a.isDir();
    const QString an = a.fileName();
    const QString bn = b.fileName();
    if (m_sort.testFlag(QDir::IgnoreCase)) {
        // "readme" and "README" are equal here and fall through to the exact comparison, where
        // "README" comes first because 'R' sorts before 'r'.
        const int c = an.compare(bn, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
    }
    return an.compare(bn, Qt::CaseSensitive) < 0;
}

QFileInfoList DirModel::entries(const Node *n) const
{
    // A folder that has vanished or become a file gives no entries, which makes refreshNode()
    // remove all its rows.
    if (!n->info.isDir())
        return {};
    QDir dir(n->info.absoluteFilePath());
    QFileInfoList result = dir.entryInfoList(m_filters | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(result.begin(), result.end(),
              [this](const QFileInfo &a, const QFileInfo &b) { return lessThan(a, b); });
    return result;
}

void DirModel::list(Node *n) const
{
    if (n->listed)
        return;
    // A folder that yields no entries counts as listed too, so it is not read again until a
    // refresh.
    n->listed = true;
    for (const QFileInfo &info : entries(n)) {
        auto child = std::make_unique<Node>();
        child->info = info;
        child->name = info.fileName();
        child->dir = info.isDir();
        child->parent = n;
        n->children.push_back(std::move(child));
    }
}

QModelIndex DirModel::index(const QString &path, int column) const
{
    if (path.isEmpty())
        return {};
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    Node *current = m_root->children.front().get();
    if (absolute == m_topPath)
        return indexOf(current, column);
    // The closing slash keeps neighbours out: with "/home/a" on top the lead is "/home/a/", which
    // "/home/ab" does not start with. "/" already ends in one and must not get a second.
    const QString lead = m_topPath.endsWith(QLatin1Char('/')) ? m_topPath : m_topPath + QLatin1Char('/');
    if (!absolute.startsWith(lead))
        return {};
    const QStringList parts = absolute.mid(lead.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Only the folders along the path are read; their siblings stay unlisted.
        list(current);
        Node *next = nullptr;
        for (const auto &child : current->children)
            if (child->name == part) {
                next = child.get();
                break;
            }
        if (!next)
            return {};
        current = next;
    }
    return indexOf(current, column);
}

QString DirModel::filePath(const QModelIndex &index) const
{
    Node *n = node(index);
    return n == m_root.get() ? QString() : QDir::cleanPath(n->info.absoluteFilePath());
}

QString DirModel::fileName(const QModelIndex &index) const
{
    Node *n = node(index);
    return n == m_root.get() ? QString() : n->name;
}

QFileInfo DirModel::fileInfo(const QModelIndex &index) const
{
    Node *n = node(index);
    return n == m_root.get() ? QFileInfo() : n->info;
}

bool DirModel::isDir(const QModelIndex &index) const
{
    Node *n = node(index);
    return n != m_root.get() && n->info.isDir();
}

void DirModel::refresh(const QModelIndex &parent, bool below)
{
    refreshNode(parent.isValid() ? node(parent) : m_root->children.front().get(), below);
}

// Brings a listed folder in line with the disk in two passes, removals first and then insertions.
// Nodes of entries that stay are kept, and with them their listed children and the pointers held
// by persistent indexes. For an unlisted folder only the file info is renewed, as it has no rows
// to correct.
void DirModel::refreshNode(Node *n, bool below)
{
    n->info.refresh();
    if (!n->listed)
        return;
    const QModelIndex parentIndex = indexOf(n);
    const QFileInfoList fresh = entries(n);
    QSet<QString> freshKeys;
    for (const QFileInfo &info : fresh)
        freshKeys.insert(entryKey(info.isDir(), info.fileName()));
    // Rows that went, from the bottom so the row numbers stay right.
    for (int row = int(n->children.size()) - 1; row >= 0; --row) {
        const Node *old = n->children[size_t(row)].get();
        if (freshKeys.contains(entryKey(old->dir, old->name)))
            continue;
        // The announcement has to come before the erase, which destroys the node and the whole
        // subtree it owns.
        beginRemoveRows(parentIndex, row, row);
        n->children.erase(n->children.begin() + row);
        endRemoveRows();
    }
    // The rows left are in listing order, so each new entry goes in at its
    // place in the fresh listing.
    for (int row = 0; row < fresh.size(); ++row) {
        const QFileInfo &info = fresh.at(row);
        // With rows a, c and a disk listing of a, b, c, row 0 matches, row 1 holds c and so b is
        // inserted there, and c then matches at row 2.
        if (size_t(row) < n->children.size()
            && entryKey(n->children[size_t(row)]->dir, n->children[size_t(row)]->name)
                   == entryKey(info.isDir(), info.fileName())) {
            Node *child = n->children[size_t(row)].get();
            child->info = info;
            emit dataChanged(indexOf(child, 0), indexOf(child, columnCount() - 1));
            // Without `below` the child's own data is fresh, but rows already listed inside it
            // stay as they were.
            if (below)
                refreshNode(child, true);
            continue;
        }
        auto child = std::make_unique<Node>();
        child->info = info;
        child->name = info.fileName();
        child->dir = info.isDir();
        child->parent = n;
        beginInsertRows(parentIndex, row, row);
        n->children.insert(n->children.begin() + row, std::move(child));
        endInsertRows();
    }
}

QModelIndex DirModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount(parent))
        return {};
    Node *p = node(parent);
    list(p);
    if (size_t(row) >= p->children.size())
        return {};
    return createIndex(row, column, p->children[size_t(row)].get());
}

QModelIndex DirModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    // An index of another model resolves to the root, whose parent is null, and so gives an
    // invalid index.
    return indexOf(node(child)->parent);
}

int DirModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 carries children, as is usual for tree models.
    if (parent.column() > 0)
        return 0;
    Node *p = node(parent);
    // The root has an empty QFileInfo, which is not a folder, hence the exception for it.
    if (!p->info.isDir() && p != m_root.get())
        return 0;
    list(p);
    return int(p->children.size());
}

int DirModel::columnCount(const QModelIndex &) const
{
    return m_single ? 1 : kColumns;
}

bool DirModel::hasChildren(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return false;
    Node *p = node(parent);
    if (p == m_root.get())
        return true;
    if (!p->info.isDir())
        return false;
    // Claiming children spares a disk read for each folder a view merely shows. Once the folder is
    // listed, the real count answers instead.
    if (m_lazy && !p->listed)
        return true;
    return rowCount(parent) > 0;
}

QVariant DirModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    const Node *n = node(index);
    const QFileInfo &info = n->info;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case 0:
            return n->name;
        case 1:
            return info.isDir() ? QString() : DVCore::FileHandler::formatSize(info.size());
        case 2:
            if (m_icons)
                return m_icons->type(info);
            return info.isDir() ? tr("Folder") : tr("File");
        case 3:
            return info.lastModified();
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (index.column() == 0 && m_icons)
            return m_icons->icon(info);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == 1)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    case FilePathRole:
        return filePath(index);
    case FileNameRole:
        return n->name;
    default:
        return {};
    }
}

QVariant DirModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractItemModel::headerData(section, orientation, role);
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Size");
    case 2:
        return tr("Type");
    case 3:
        return tr("Date Modified");
    default:
        return {};
    }
}

Qt::ItemFlags DirModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    if (index.isValid())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

} // namespace Omvika
