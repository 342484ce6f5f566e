#pragma once
#include "core/karnel_export.h"
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class QDomDocument;

namespace DVCore {

// Loaded ticket documents by ticket file path, most recently used first,
// with room for 1000 entries. The cache does not own the documents: whoever
// stores one keeps it and removes the path before deleting the document.
// Any thread may call it (m_Mutex); creation on first use happens once.
class KARNEL_EXPORT IJTCache
{
public:
    static IJTCache *instance(); // never deleted

    // The cached document (null when none); a hit makes the path the most
    // recently used.
    QDomDocument *getIJT(const QString &path);
    // Stores the document unless the path is cached already (the first
    // document stays); a full cache first evicts the least recently used.
    void setIJT(const QString &path, QDomDocument *document);
    // Forgets the path; the document is not deleted.
    void remove(const QString &path);

    int count() const;
    int capacity() const { return mCapacity; }

    virtual ~IJTCache();

private:
    IJTCache();
    IJTCache(const IJTCache &) = delete;
    IJTCache &operator=(const IJTCache &) = delete;
    QDomDocument *lookup(const QString &path); // m_Mutex held

    mutable QMutex m_Mutex; // guards mDocuments and mRecent
    QHash<QString, QDomDocument *> mDocuments;
    QStringList mRecent; // most recently used first
    const int mCapacity;

    static IJTCache *m_pInstance;
};

} // namespace DVCore
