#include "scriptapi/documents/nodekeeper_p.h"
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>

namespace {

struct KeeperState
{
    QMutex mutex;                            // guards the two tables
    QHash<xmlDoc *, QSet<xmlNode *>> trees; // adopted tree -> its kept nodes
    QHash<xmlNode *, xmlDoc *> owners;      // kept node -> its tree
};

KeeperState &state()
{
    static KeeperState keeper;
    return keeper;
}

} // namespace

namespace DocumentNodeKeeper {

void adoptTree(xmlDoc *tree)
{
    if (!tree)
        return;
    KeeperState &keeper = state();
    QMutexLocker locker(&keeper.mutex);
    keeper.trees.insert(tree, QSet<xmlNode *>());
}

void releaseTree(xmlDoc *tree)
{
    if (!tree)
        return;
    QSet<xmlNode *> nodes;
    {
        KeeperState &keeper = state();
        QMutexLocker locker(&keeper.mutex);
        auto it = keeper.trees.find(tree);
        if (it == keeper.trees.end())
            return;
        nodes = it.value();
        keeper.trees.erase(it);
        for (xmlNode *node : std::as_const(nodes))
            keeper.owners.remove(node);
    }
    // Every kept node is looked at before any is freed: freeing an unlinked
    // node frees its subtree, and a kept node may have been linked into
    // another kept node without passing a document object.
    QList<SNode> unlinked;
    for (xmlNode *node : std::as_const(nodes)) {
        const SNode handle(node);
        if (handle.rawParent().isNull())
            unlinked.append(handle);
    }
    for (SNode &handle : unlinked)
        handle.clear();
}

void keep(const SNode &node, xmlDoc *tree)
{
    if (node.isNull() || !tree || !node.rawParent().isNull())
        return;
    KeeperState &keeper = state();
    QMutexLocker locker(&keeper.mutex);
    auto it = keeper.trees.find(tree);
    if (it == keeper.trees.end())
        return;
    xmlNode *raw = node.node();
    const xmlDoc *former = keeper.owners.value(raw);
    if (former && former != tree) {
        auto old = keeper.trees.find(const_cast<xmlDoc *>(former));
        if (old != keeper.trees.end())
            old.value().remove(raw);
    }
    it.value().insert(raw);
    keeper.owners.insert(raw, tree);
}

void forget(xmlNode *node)
{
    if (!node)
        return;
    KeeperState &keeper = state();
    QMutexLocker locker(&keeper.mutex);
    xmlDoc *tree = keeper.owners.take(node);
    if (!tree)
        return;
    auto it = keeper.trees.find(tree);
    if (it != keeper.trees.end())
        it.value().remove(node);
}

void settle(const SNode &node)
{
    if (!node.isNull() && !node.rawParent().isNull())
        forget(node.node());
}

int keptCount(xmlDoc *tree)
{
    KeeperState &keeper = state();
    QMutexLocker locker(&keeper.mutex);
    return int(keeper.trees.value(tree).size());
}

} // namespace DocumentNodeKeeper
