#pragma once
#include "designer/filesystem/dirmodel.h"
#include "core/jobs/filespanerecords.h"
#include <QAbstractItemModel>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMap>
#include <QMultiMap>
#include <QMultiHash>
#include <QMutex>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVariant>
#include <memory>

class QFileIconProvider;

namespace Omvika {

class FilesPane;
class FilesPaneModel;

// Kinds of the files pane's rows.
enum ItemType {
    RootItem = 1,          // invisible; its children are the top rows
    BackingFolderItem = 2, // a backing folder, or a placeholder without path
    JobFolderItem = 3,     // a folder whose name carries a unique name prefix
    JobFileItem = 4,       // a file whose name carries a unique name prefix
    FolderItem = 5,
    FileItem = 6,
};

// One row of the files pane. Items own their children; deleting one
// deletes its subtree. Every change of the rows under an item is announced
// through its model, except while a new item fills itself before it is
// added. GUI thread only.
class FilesPaneItem
{
public:
    // A placeholder backing folder: no path, expanded.
    FilesPaneItem(FilesPaneModel *model, FilesPaneItem *parent);
    // An item of that kind without path (the model's root).
    FilesPaneItem(FilesPaneModel *model, int kind, FilesPaneItem *parent);
    // The row of a file or folder; `populate` lists a folder's contents at
    // once, quietly.
    FilesPaneItem(FilesPaneModel *model, const QFileInfo &info, bool populate,
                  FilesPaneItem *parent);
    ~FilesPaneItem();
    FilesPaneItem(const FilesPaneItem &) = delete;
    FilesPaneItem &operator=(const FilesPaneItem &) = delete;

    QString path() const { return m_path; }
    QString prefix() const { return m_prefix; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString nameWithoutPrefix() const { return m_nameWithoutPrefix; }
    int kind() const { return m_kind; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded) { m_expanded = expanded; }
    FilesPaneItem *parentItem() const { return m_parent; }
    int childCount() const { return int(m_children.size()); }
    FilesPaneItem *childItem(int row) const;
    int getIndexForChild(const FilesPaneItem *child) const;

    // Removes every child, announced.
    void clear();
    // The item of `path` at or below this one: a child whose path equals
    // it (ignoring case), else the search goes on in the child whose path
    // is a whole-component leading part of it. Without a match: this item
    // when `returnSelf`, else none.
    FilesPaneItem *findItem(const QString &path, bool returnSelf);
    // A direct child of that path, ignoring case; looking never adds one.
    bool hasChild(const QString &path) const { return getChild(path) != nullptr; }
    FilesPaneItem *getChild(const QString &path) const;
    // Merges a listing into the children (announced unless `quiet`).
    void refreshChilds(const QFileInfoList &entries, bool quiet);
    // Forgets size and time and re-lists a folder; nothing unless `populate`.
    void refreshItem(bool populate);
    // The root only: the backing folders of the map (path → element id,
    // "-/-", element name; missing folders under "EMPTYPATH", once each).
    void refreshRoot(const QMultiMap<QString, QString> &map);

private:
    friend class FilesPaneModel;
    void removeChildAt(int row, bool quiet);
    void collectJobPaths(QStringList &paths) const;
    static QFileInfoList listing(const QString &folder);

    FilesPaneModel *m_model;
    QString m_path;
    QString m_prefix;
    QString m_name;
    QString m_nameWithoutPrefix;
    QString m_sizeText; // null until asked
    qint64 m_byteCount = 0;
    QVariant m_kindText;
    QVariant m_modified;
    int m_kind = 0;
    bool m_expanded = false;
    QIcon m_icon;
    FilesPaneItem *m_parent;
    QList<FilesPaneItem *> m_children;
    QHash<QString, FilesPaneItem *> m_childrenByPath;
    QMultiHash<QString, FilesPaneItem *> m_placeholdersByName;
};

// The plain-folder model of the files pane's folder view: the directory
// model with every column in the default alignment.
class FilesPaneDirModel : public DirModel
{
    Q_OBJECT
public:
    using DirModel::DirModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The pane that shows the model (not owned); tool tips measure its
    // cells. Without one a tool tip is the whole text.
    void setView(FilesPane *view) { m_view = view; }

private:
    FilesPane *m_view = nullptr;
};

// The model of the files pane's job view: one top row carrying the root,
// whose children are the backing folders with everything on disk below
// them, sixteen columns, and the server's job information per job path.
// GUI thread only; the job information map is guarded by m_AccessMutex.
class FilesPaneModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    static constexpr int kColumns = 16;
    static const QString kEmptyPathKey; // "EMPTYPATH"
    static const QString kNameSeparator; // "-/-"

    // `pane` (none in model tests) is not owned.
    explicit FilesPaneModel(FilesPane *pane);
    ~FilesPaneModel() override;

    // The text of the size column for a file of `bytes` bytes.
    static QString sizeText(qint64 bytes);

    FilesPaneItem *root() const { return m_root; }
    FilesPaneDirModel *dirModel() const { return m_dirModel; }
    QModelIndex createIndexFor(const FilesPaneItem *item, int column) const;
    FilesPaneItem *indexData(const QModelIndex &index) const;
    FilesPaneItem *findItem(const QString &path, bool returnRootWhenMissing) const;
    // Marks the item expanded and has the pane expand its row; none or the
    // root does nothing.
    void expandItem(FilesPaneItem *item);
    QString smartToolTip(const QModelIndex &index, const QString &text) const;

    bool isBusy() const { return m_busy; }
    bool jobInfoUpdated() const { return m_jobInfoUpdated; }
    void setJobInfoUpdated(bool updated) { m_jobInfoUpdated = updated; }
    QStringList pendingJobPaths() const { return m_pendingJobPaths; }
    // The job paths information is stored for.
    QStringList jobInfoPaths() const;
    bool jobInfo(const QString &path, DVCore::MFilesPaneJobInfo *info) const;
    void setCustomColumnName(const QString &key, const QString &name);
    QString customColumnName(const QString &key) const { return m_customColumnNames.value(key); }
    QIcon openBackingFolderIcon() const { return m_openBackingFolder; }
    QIcon closedBackingFolderIcon() const { return m_closedBackingFolder; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

    // Guards the job information of every files pane model.
    static QMutex m_AccessMutex;

public slots:
    void refreshItem(FilesPaneItem *item);
    void refreshData(const QMultiMap<QString, QString> &map);
    void clear();
    void updateJobInfo(const DVCore::MFilesPaneJobInfo &info);
    void updateJobsInfo(const QList<DVCore::MFilesPaneJobInfo> &infos);

private:
    friend class FilesPaneItem;
    void beginInsert(FilesPaneItem *item, int first, int last);
    void endInsert();
    void beginRemove(FilesPaneItem *item, int first, int last);
    void endRemove();
    void itemChanged(FilesPaneItem *item, int first, int last);
    void addPending(const QString &path) { m_pendingJobPaths.append(path); }
    void itemRemoved(FilesPaneItem *item);
    void finishRefresh();
    void repaintPane();

    FilesPaneItem *m_root;
    FilesPane *m_pane;
    FilesPaneDirModel *m_dirModel;
    std::unique_ptr<QFileIconProvider> m_icons;
    bool m_busy = false;
    bool m_jobInfoUpdated = false;
    QStringList m_pendingJobPaths;
    QStringList m_removedJobPaths;
    QMap<QString, DVCore::MFilesPaneJobInfo> m_jobInfo; // guarded by m_AccessMutex
    QMap<QString, QString> m_customColumnNames;
    QIcon m_closedBackingFolder;
    QIcon m_openBackingFolder;
    QIcon m_closedJobFolder;
    QIcon m_openJobFolder;
};

// The sorting proxy of the job view: backing folders keep their order
// under every column but the name.
class FilesPaneProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

// The proxy of the folder view: of the entries beside the root path only
// the root path itself passes, so the view shows that one folder.
class SingleRootProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setRootPath(const QString &path);
    QString rootPath() const { return m_rootPath; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_rootPath;
};

} // namespace Omvika
