#include "core/jobs/progressinfomanager.h"

namespace DVCore {

ProgressInfoManager *ProgressInfoManager::m_pInstance = nullptr;

namespace {
QMutex &creationMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

ProgressInfoManager::~ProgressInfoManager() = default;

ProgressInfoManager *ProgressInfoManager::instance()
{
    QMutexLocker locker(&creationMutex());
    if (!m_pInstance)
        m_pInstance = new ProgressInfoManager();
    return m_pInstance;
}

void ProgressInfoManager::finalize()
{
    QMutexLocker locker(&creationMutex());
    delete m_pInstance;
    m_pInstance = nullptr;
}

void ProgressInfoManager::insertItem(const QString &jobId, const ProgressCacheItem &item)
{
    QMutexLocker locker(&mMutex);
    mItems.insert(jobId, item);
}

ProgressCacheItem ProgressInfoManager::getItem(const QString &jobId)
{
    QMutexLocker locker(&mMutex);
    return mItems.value(jobId);
}

bool ProgressInfoManager::containsItem(const QString &jobId)
{
    QMutexLocker locker(&mMutex);
    return mItems.contains(jobId);
}

void ProgressInfoManager::removeItem(const QString &jobId)
{
    QMutexLocker locker(&mMutex);
    mItems.remove(jobId);
}

void ProgressInfoManager::removeItems(const QStringList &jobIds)
{
    QMutexLocker locker(&mMutex);
    for (const QString &jobId : jobIds)
        mItems.remove(jobId);
}

void ProgressInfoManager::removeItems()
{
    QMutexLocker locker(&mMutex);
    mItems.clear();
}

void ProgressInfoManager::invalidateItem(const QString &jobId)
{
    QMutexLocker locker(&mMutex);
    const auto it = mItems.find(jobId);
    if (it != mItems.end())
        it->valid = false;
}

void ProgressInfoManager::invalidateItems(const QStringList &jobIds)
{
    QMutexLocker locker(&mMutex);
    for (const QString &jobId : jobIds) {
        const auto it = mItems.find(jobId);
        if (it != mItems.end())
            it->valid = false;
    }
}

void ProgressInfoManager::invalidateItems()
{
    QMutexLocker locker(&mMutex);
    for (auto it = mItems.begin(); it != mItems.end(); ++it)
        it->valid = false;
}

void ProgressInfoManager::invalidateItemsForFlow(const QString &flowId)
{
    QMutexLocker locker(&mMutex);
    for (auto it = mItems.begin(); it != mItems.end(); ++it) {
        if (it->flowId == flowId)
            it->valid = false;
    }
}

} // namespace DVCore
