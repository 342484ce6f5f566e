#pragma once
#include "core/environment/lifegate.h"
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
// The operations are static and work on the live instance, held for the
// call (so `instance()->getItem(...)` is safe while another thread
// finalizes): finalize() waits for them; while it runs, or when there is
// no instance, they do nothing (a default record, false).
class KARNEL_EXPORT ProgressInfoManager
{
public:
    static ProgressInfoManager *instance(); // created on first use
    // Waits for the callers inside, then deletes the instance; the next
    // instance() makes a new, empty one.
    static void finalize();

    static void insertItem(const QString &jobId, const ProgressCacheItem &item);
    // A copy; a default (invalid) record when there is none.
    static ProgressCacheItem getItem(const QString &jobId);
    static bool containsItem(const QString &jobId);
    static void removeItem(const QString &jobId);
    static void removeItems(const QStringList &jobIds);
    static void removeItems();
    // Clear `valid`; no record is created.
    static void invalidateItem(const QString &jobId);
    static void invalidateItems(const QStringList &jobIds);
    static void invalidateItems();
    static void invalidateItemsForFlow(const QString &flowId);

    virtual ~ProgressInfoManager();

private:
    ProgressInfoManager() = default;
    ProgressInfoManager(const ProgressInfoManager &) = delete;
    ProgressInfoManager &operator=(const ProgressInfoManager &) = delete;

    static SingletonSlot<ProgressInfoManager> &slot();
    // The live instance, held for one operation; false when there is none
    // or finalize() has begun.
    class Live
    {
    public:
        Live();
        ProgressInfoManager *operator->() const { return m_manager; }
        explicit operator bool() const { return m_manager != nullptr; }

    private:
        LifeGate::Use m_use;
        ProgressInfoManager *const m_manager;
    };

    QMutex mMutex; // guards mItems; a leaf: nothing is called under it
    QHash<QString, ProgressCacheItem> mItems;
};

} // namespace DVCore
