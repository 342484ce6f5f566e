#pragma once
#include "core/transfer/timerthread.h"
#include <QDateTime>
#include <QList>
#include <QMultiMap>
#include <QMutex>
#include <QString>
#include <utility>

namespace DVCore {
class Flow;
} // namespace DVCore

class PickupFileManager;

// One file that waits in front of a pickup element for its partner. A plain
// value.
struct PickupFileInfo
{
    QString path;          // absolute path of the waiting file (prefixed name)
    QDateTime timeoutTime; // from this moment on the file is an orphan
    QString moduleName;    // short name of the pickup tool that parked it

    // timeoutTime = now (DVCore::Clock) + `minutes` minutes; a negative
    // value gives a moment in the past.
    void setTimeoutTime(int minutes);
};

// The time-out thread of one pickup manager: every tick hands the manager's
// orphans to the problem jobs folder. Owned and stopped by its manager.
class PickupTimeoutThread : public DVCore::TimerThread
{
public:
    PickupTimeoutThread(PickupFileManager *manager, unsigned long intervalMs);

    // The tick for an orphan time-out of `minutes`: a tenth of the time-out
    // (6000 ms per minute) but at least 30000 ms.
    static unsigned long intervalFor(int minutes);

protected:
    void onTimer() override;

private:
    PickupFileManager *m_pManager; // not owned; outlives the thread
};

// The files that wait for a partner in front of one pickup element of an
// active flow in the pickup mode "alongside": metadata files under the
// asset name they belong to, assets under their own name (both keys in
// lower case). Among entries of one key the one added last is found first.
// With a time-out other than 0 a time-out thread moves every file that
// waited longer than the time-out to the problem jobs folder.
//
// The flow processor creates one per pickup element when the flow is
// activated and deletes it when the flow is removed; the waiting files
// stay where they are then. Any thread may call the public operations (the
// pickup's job threads and the time-out thread do). m_mutex guards the maps
// and counters and is a leaf: it is never held while a file is looked at,
// moved or logged, nor while a ticket is opened. An entry is removed under
// the mutex by whoever takes it first, so a waiting file goes either to
// its partner or to the problem jobs folder, never to both.
class PickupFileManager
{
public:
    // `flow` (not owned) is the active flow of the element; `timeoutMinutes`
    // its "TimeoutDelay". With a time-out other than 0 the time-out thread
    // starts at once, ticking every `timerIntervalMs` (0: intervalFor the
    // time-out; other values are for tests).
    PickupFileManager(const QString &elementId, DVCore::Flow *flow, int timeoutMinutes,
                      unsigned long timerIntervalMs = 0);
    // Stops and deletes the time-out thread (waiting for a pass under way)
    // and forgets the waiting files.
    ~PickupFileManager();
    PickupFileManager(const PickupFileManager &) = delete;
    PickupFileManager &operator=(const PickupFileManager &) = delete;

    QString elementId() const { return m_elementId; }
    int timeout() const { return m_timeout; }
    // Null when the time-out is 0.
    PickupTimeoutThread *timeoutThread() const { return m_pTimeoutThread; }

    // Record a waiting file. Every 100th addition to a map drops the
    // entries of that map whose files are gone.
    void addAsset(const QString &key, const PickupFileInfo &info);
    void addMetadata(const QString &key, const PickupFileInfo &info);

    // Take a waiting partner out of its map: true and `out` filled when one
    // whose file still exists was found; entries whose files are gone are
    // dropped on the way. `foundKey` (may be null) receives the key the
    // partner was recorded under, so a caller can put it back.
    // assetExists: the assets of exactly `key`, then every asset whose key
    // cut at its last dot equals `key` (in key order).
    bool assetExists(const QString &key, PickupFileInfo &out, QString *foundKey = nullptr);
    // metadataExists: the metadata of exactly `key`, then, when `key` has a
    // dot, the metadata of `key` cut at its last dot.
    bool metadataExists(const QString &key, PickupFileInfo &out, QString *foundKey = nullptr);

    // The orphan pass (assets first, then metadata): entries whose files
    // are gone are dropped; files past their time-out whose ticket opens go
    // to the problem jobs folder; those whose ticket does not open stay for
    // the next pass.
    void moveTimeOutFiles();

    // The waiting entries, for reports and tests.
    int waitingAssets() const;
    int waitingMetadata() const;

private:
    using FileMap = QMultiMap<QString, PickupFileInfo>;
    using Entry = std::pair<QString, PickupFileInfo>;

    void add(FileMap &map, int &counter, const QString &key, const PickupFileInfo &info);
    // Drops the entries of `map` whose files are gone.
    void cleanupMap(FileMap &map);
    // The first candidate whose file exists, removed from `map`; vanished
    // candidates are dropped.
    bool take(FileMap &map, const QList<Entry> &candidates, PickupFileInfo &out,
              QString *foundKey);
    void moveFilesFromMap(FileMap &map, bool isAsset);
    // Removes the entry of `key` with the path; false when it is gone. Call
    // with m_mutex held.
    static bool removeEntry(FileMap &map, const QString &key, const QString &path);
    // The entries of `key`, the one added last first. m_mutex held.
    static void appendKey(const FileMap &map, const QString &key, QList<Entry> &out);

    const QString m_elementId;
    mutable QMutex m_mutex; // guards the two maps and the two counters; a leaf
    FileMap m_metadataMap;
    FileMap m_assetMap;
    int m_metadataCount = 0; // additions to m_metadataMap since its last clean-up
    int m_assetCount = 0;    // additions to m_assetMap since its last clean-up
    DVCore::Flow *m_pFlow;   // not owned
    const int m_timeout;     // minutes
    PickupTimeoutThread *m_pTimeoutThread = nullptr; // owned; null when the time-out is 0
};
