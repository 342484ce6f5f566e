#pragma once
#include "core/jobs/ijtrecords.h"
#include "core/karnel_export.h"
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace DVCore {

// What the client service reports of one job's progress, built from the
// job's ticket and kept until something invalidates it.
struct KARNEL_EXPORT ProgressCacheItem
{
    bool valid = false;  // the record reflects the ticket
    bool hidden = false; // the job is hidden; nothing else is filled
    QString activeFileName;
    int fileExists = 0; // 0 or 1
    QString flowId;
    QString flowName;
    IJFSubmitInfo submitInfo;
    QDateTime submitTime; // null when the submit time stamp is empty
    int mobile = 0;
    QString jobState;
    QString jobStateTime;   // "dd.MM.yyyy hh:mm:ss.zzz"; null without a state
    QString holdConnection; // null unless the active action is on hold
    QString checkpoint;     // null unless the active action is a checkpoint
};

// The process-wide cache of progress records by job id. Any thread may call
// it; every record operation holds mMutex and records leave only as copies.
class KARNEL_EXPORT ProgressInfoManager
{
public:
    static ProgressInfoManager *instance(); // created once, on first use
    static void finalize();

    void insertItem(const QString &jobId, const ProgressCacheItem &item);
    // A copy; a default (invalid) record when there is none.
    ProgressCacheItem getItem(const QString &jobId);
    bool containsItem(const QString &jobId);
    void removeItem(const QString &jobId);
    void removeItems(const QStringList &jobIds);
    void removeItems();
    // Clear `valid`; no record is created.
    void invalidateItem(const QString &jobId);
    void invalidateItems(const QStringList &jobIds);
    void invalidateItems();
    void invalidateItemsForFlow(const QString &flowId);

    virtual ~ProgressInfoManager();

private:
    ProgressInfoManager() = default;
    ProgressInfoManager(const ProgressInfoManager &) = delete;
    ProgressInfoManager &operator=(const ProgressInfoManager &) = delete;

    QMutex mMutex; // guards mItems
    QHash<QString, ProgressCacheItem> mItems;

    static ProgressInfoManager *m_pInstance; // guarded by the creation mutex
};

} // namespace DVCore
