#pragma once
#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <memory>
#include <vector>

class QFileIconProvider;

namespace Omvika {

// A small synchronous model of the local file system for the designer's
// folder trees: the top level holds "/" alone (or the top path set), below it every folder lists
// its entries with the filters given (hidden entries only with
// QDir::Hidden), folders first when asked, names compared ignoring case
// when asked (ties broken by exact comparison, so the order is total).
// A folder is listed on the first question about its rows; with lazy child
// counts a folder claims children before it is listed. refresh() re-reads
// a listed folder and every listed folder below it and announces each row
// that came or went, so views and persistent indexes stay right. Columns:
// "Name", "Size", "Type", "Date Modified", or the name alone with
// setSingleColumn. GUI thread only.
class DirModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Roles { FilePathRole = Qt::UserRole + 1, FileNameRole = Qt::UserRole + 2 };

    explicit DirModel(QObject *parent = nullptr);
    ~DirModel() override;

    // The filters and sorting of the listings; changing them resets the
    // model. Defaults: AllEntries and NoDotAndDotDot; DirsFirst, IgnoreCase.
    void setFilter(QDir::Filters filters);
    QDir::Filters filter() const { return m_filters; }
    void setSorting(QDir::SortFlags sort);
    QDir::SortFlags sorting() const { return m_sort; }
    void setLazyChildCount(bool lazy) { m_lazy = lazy; }
    bool lazyChildCount() const { return m_lazy; }
    // Not owned; none gives no icons and the toolkit's type texts.
    void setIconProvider(QFileIconProvider *provider);
    QFileIconProvider *iconProvider() const { return m_icons; }
    void setSingleColumn(bool single);
    // The one top-level row: "/" unless set; anything outside it has no
    // index. Resets the model.
    void setTopPath(const QString &path);
    QString topPath() const { return m_topPath; }

    // The index of an existing absolute or relative path the filters let
    // through, listing the folders on the way; invalid otherwise.
    QModelIndex index(const QString &path, int column = 0) const;
    QString filePath(const QModelIndex &index) const;
    QString fileName(const QModelIndex &index) const;
    QFileInfo fileInfo(const QModelIndex &index) const;
    bool isDir(const QModelIndex &index) const;
    // Re-reads the folder of `parent` (the whole tree for an invalid one)
    // and, with `below`, every listed folder under it.
    void refresh(const QModelIndex &parent = QModelIndex(), bool below = true);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Node
    {
        QFileInfo info;
        QString name;
        bool dir = false; // as listed: a folder that became a file is another entry
        Node *parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        bool listed = false;
    };

    Node *node(const QModelIndex &index) const;
    QModelIndex indexOf(Node *node, int column = 0) const;
    int rowOf(const Node *node) const;
    void list(Node *node) const;
    QFileInfoList entries(const Node *node) const;
    bool lessThan(const QFileInfo &a, const QFileInfo &b) const;
    void refreshNode(Node *node, bool below);
    void resetTree();

    QDir::Filters m_filters = QDir::AllEntries | QDir::NoDotAndDotDot;
    QDir::SortFlags m_sort = QDir::DirsFirst | QDir::IgnoreCase;
    bool m_lazy = false;
    bool m_single = false;
    QFileIconProvider *m_icons = nullptr;
    QString m_topPath = QStringLiteral("/");
    // The invisible root; its one child is "/". Listing happens inside
    // const questions, as the rows were never announced.
    std::unique_ptr<Node> m_root;
};

} // namespace Omvika
