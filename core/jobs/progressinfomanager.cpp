#include "core/jobs/progressinfomanager.h"

namespace DVCore {

ProgressInfoManager::~ProgressInfoManager() = default;

SingletonSlot<ProgressInfoManager> &ProgressInfoManager::slot()
{
    // Never destroyed: a late caller at process exit still finds it.
    static auto *const s_slot =
        new SingletonSlot<ProgressInfoManager>([] { return new ProgressInfoManager; });
    return *s_slot;
}

ProgressInfoManager::Live::Live()
    : m_use(slot().gate())
    , m_manager(m_use ? slot().existing() : nullptr)
{
}

ProgressInfoManager *ProgressInfoManager::instance()
{
    return slot().instance();
}

void ProgressInfoManager::finalize()
{
    slot().finalize();
}

void ProgressInfoManager::insertItem(const QString &jobId, const ProgressCacheItem &item)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    live->mItems.insert(jobId, item);
}

ProgressCacheItem ProgressInfoManager::getItem(const QString &jobId)
{
    const Live live;
    if (!live)
        return ProgressCacheItem();
    QMutexLocker locker(&live->mMutex);
    return live->mItems.value(jobId);
}

bool ProgressInfoManager::containsItem(const QString &jobId)
{
    const Live live;
    if (!live)
        return false;
    QMutexLocker locker(&live->mMutex);
    return live->mItems.contains(jobId);
}

void ProgressInfoManager::removeItem(const QString &jobId)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    live->mItems.remove(jobId);
}

void ProgressInfoManager::removeItems(const QStringList &jobIds)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    for (const QString &jobId : jobIds)
        live->mItems.remove(jobId);
}

void ProgressInfoManager::removeItems()
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    live->mItems.clear();
}

void ProgressInfoManager::invalidateItem(const QString &jobId)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    const auto it = live->mItems.find(jobId);
    if (it != live->mItems.end())
        it->valid = false;
}

void ProgressInfoManager::invalidateItems(const QStringList &jobIds)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    for (const QString &jobId : jobIds) {
        const auto it = live->mItems.find(jobId);
        if (it != live->mItems.end())
            it->valid = false;
    }
}

void ProgressInfoManager::invalidateItems()
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    for (auto it = live->mItems.begin(); it != live->mItems.end(); ++it)
        it->valid = false;
}

void ProgressInfoManager::invalidateItemsForFlow(const QString &flowId)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    for (auto it = live->mItems.begin(); it != live->mItems.end(); ++it) {
        if (it->flowId == flowId)
            it->valid = false;
    }
}

} // namespace DVCore
