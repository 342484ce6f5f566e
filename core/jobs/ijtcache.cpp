/*
 * Pairs a hash that finds documents with a list that orders their paths by use; both must hold the
 * same paths, so additions and removals change both under one lock.
 */
#include "core/jobs/ijtcache.h"

namespace DVCore {

IJTCache *IJTCache::m_pInstance = nullptr;

IJTCache::IJTCache()
    : mCapacity(1000)
{
}

IJTCache::~IJTCache() = default;

IJTCache *IJTCache::instance()
{
    static QMutex creation;
    QMutexLocker locker(&creation);
    if (!m_pInstance)
        m_pInstance = new IJTCache();
    return m_pInstance;
}

QDomDocument *IJTCache::lookup(const QString &path)
{
    const auto it = mDocuments.constFind(path);
    if (it == mDocuments.constEnd())
        return nullptr;
    // Taking the path out first keeps it in the list once, so the list's length stays the entry
    // count that setIJT() checks.
    mRecent.removeAll(path);
    mRecent.prepend(path);
    return it.value();
}

QDomDocument *IJTCache::getIJT(const QString &path)
{
    QMutexLocker locker(&m_Mutex);
    return lookup(path);
}

void IJTCache::setIJT(const QString &path, QDomDocument *document)
{
    QMutexLocker locker(&m_Mutex);
    // Storing a cached path again still counts as a use, though the new pointer is ignored.
    if (lookup(path))
        return;
    if (mRecent.size() >= mCapacity) {
        const QString evicted = mRecent.last();
        mDocuments.remove(evicted);
        mRecent.removeAll(evicted);
    }
    mDocuments.insert(path, document);
    mRecent.prepend(path);
}

void IJTCache::remove(const QString &path)
{
    QMutexLocker locker(&m_Mutex);
    mDocuments.remove(path);
    mRecent.removeAll(path);
}

int IJTCache::count() const
{
    QMutexLocker locker(&m_Mutex);
    return mDocuments.size();
}

} // namespace DVCore
