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

ProgressInfoManager::Entry::Entry(const ProgressInfoManager *manager)
    : m_use(slot().gate())
    , m_live(m_use && slot().existing() == manager)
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
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    mItems.insert(jobId, item);
}

ProgressCacheItem ProgressInfoManager::getItem(const QString &jobId)
{
    const Entry entry(this);
    if (!entry)
        return ProgressCacheItem();
    QMutexLocker locker(&mMutex);
    return mItems.value(jobId);
}

bool ProgressInfoManager::containsItem(const QString &jobId)
{
    const Entry entry(this);
    if (!entry)
        return false;
    QMutexLocker locker(&mMutex);
    return mItems.contains(jobId);
}

void ProgressInfoManager::removeItem(const QString &jobId)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    mItems.remove(jobId);
}

void ProgressInfoManager::removeItems(const QStringList &jobIds)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    for (const QString &jobId : jobIds)
        mItems.remove(jobId);
}

void ProgressInfoManager::removeItems()
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    mItems.clear();
}

void ProgressInfoManager::invalidateItem(const QString &jobId)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    const auto it = mItems.find(jobId);
    if (it != mItems.end())
        it->valid = false;
}

void ProgressInfoManager::invalidateItems(const QStringList &jobIds)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    for (const QString &jobId : jobIds) {
        const auto it = mItems.find(jobId);
        if (it != mItems.end())
            it->valid = false;
    }
}

void ProgressInfoManager::invalidateItems()
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    for (auto it = mItems.begin(); it != mItems.end(); ++it)
        it->valid = false;
}

void ProgressInfoManager::invalidateItemsForFlow(const QString &flowId)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    for (auto it = mItems.begin(); it != mItems.end(); ++it) {
        if (it->flowId == flowId)
            it->valid = false;
    }
}

} // namespace DVCore
