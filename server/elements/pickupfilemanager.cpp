/*
 * Holds jobs that wait for their counterpart, assets in one map and metadata in another, with one
 * mutex guarding both. A pickup asks for a partner through assetExists or metadataExists, which
 * also takes the match out of its map; when there is none, it adds its own job. A timer thread
 * moves entries whose time has run out to the problem files. File checks work on copies of the
 * entries without the lock, so removeEntry, called under the lock, decides who gets an entry.
 */
#include "server/elements/pickupfilemanager.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "server/core/sarocserver.h"
#include <QFileInfo>
#include <memory>

using namespace DVCore;

namespace {

const QString kAssetOrphaned = QStringLiteral(
    "An incoming asset is considered orphaned because it can't be matched to a counterpart");
const QString kMetadataOrphaned = QStringLiteral(
    "A metadata source is considered orphaned because it can't be matched to a counterpart");

// The key without its last suffix; unchanged without a dot.
QString cutAtLastDot(const QString &key)
{
    // Only the last suffix goes: "a.b.tif" gives "a.b", not "a".
    const int dot = key.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? key : key.left(dot);
}

bool fileExists(const QString &path)
{
    // exists() follows a link and is false when its target is gone; the second test still counts
    // such a link as present.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// --- PickupFileInfo ----------------------------------------------------------

void PickupFileInfo::setTimeoutTime(int minutes)
{
    // The deadline is fixed here. A partner put back after a failed placement keeps its old one,
    // so its waiting time doesn't start again. The cast makes the product 64-bit.
    timeoutTime = Clock::now().addSecs(qint64(minutes) * 60);
}

// --- PickupTimeoutThread -----------------------------------------------------

PickupTimeoutThread::PickupTimeoutThread(PickupFileManager *manager, unsigned long intervalMs)
    : TimerThread(intervalMs)
    , m_pManager(manager)
{
}

unsigned long PickupTimeoutThread::intervalFor(int minutes)
{
    // A tenth of the time-out in milliseconds, with 30 seconds as the least: 60 minutes give
    // 360000, 4 minutes give 24000 and so 30000.
    const qint64 tenth = qint64(6000) * minutes;
    return tenth > 29999 ? static_cast<unsigned long>(tenth) : 30000UL;
}

void PickupTimeoutThread::onTimer()
{
    m_pManager->moveTimeOutFiles();
}

// --- PickupFileManager -------------------------------------------------------

PickupFileManager::PickupFileManager(const QString &elementId, Flow *flow, int timeoutMinutes,
                                     unsigned long timerIntervalMs)
    : m_elementId(elementId)
    , m_pFlow(flow)
    , m_timeout(timeoutMinutes)
{
    // With a time-out of 0 no thread is started, and entries wait without limit for a partner.
    if (m_timeout != 0) {
        m_pTimeoutThread = new PickupTimeoutThread(
            this, timerIntervalMs ? timerIntervalMs : PickupTimeoutThread::intervalFor(m_timeout));
        m_pTimeoutThread->start();
    }
}

PickupFileManager::~PickupFileManager()
{
    // The thread's tick uses the maps and the mutex, so it is stopped before they are cleared and
    // destroyed.
    if (m_pTimeoutThread) {
        m_pTimeoutThread->stop();
        delete m_pTimeoutThread;
        m_pTimeoutThread = nullptr;
    }
    QMutexLocker locker(&m_mutex);
    m_metadataMap.clear();
    m_assetMap.clear();
}

void PickupFileManager::addAsset(const QString &key, const PickupFileInfo &info)
{
    add(m_assetMap, m_assetCount, key, info);
}

void PickupFileManager::addMetadata(const QString &key, const PickupFileInfo &info)
{
    add(m_metadataMap, m_metadataCount, key, info);
}

void PickupFileManager::add(FileMap &map, int &counter, const QString &key,
                            const PickupFileInfo &info)
{
    bool cleanup = false;
    {
        QMutexLocker locker(&m_mutex);
        // QMultiMap puts a new entry in front of the entries of its key, so
        // a look-up by key finds the one added last first.
        map.insert(key, info);
        // Counts additions, not entries: the 100th since the last reset starts a cleanup. It runs
        // after the block above has released the mutex, because cleanupMap locks it itself.
        if (counter == 99) {
            counter = 0;
            cleanup = true;
        } else {
            ++counter;
        }
    }
    if (cleanup)
        cleanupMap(map);
}

void PickupFileManager::cleanupMap(FileMap &map)
{
    // The file checks can be slow, so they run on a copy. Entries added meanwhile are left for the
    // next cleanup.
    QList<Entry> entries;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries.append({it.key(), it.value()});
    }
    for (const Entry &entry : qAsConst(entries)) {
        if (fileExists(entry.second.path))
            continue;
        QMutexLocker locker(&m_mutex);
        removeEntry(map, entry.first, entry.second.path);
    }
}

void PickupFileManager::appendKey(const FileMap &map, const QString &key, QList<Entry> &out)
{
    for (auto it = map.constFind(key); it != map.cend() && it.key() == key; ++it)
        out.append({it.key(), it.value()});
}

// The caller must hold the mutex. The path is compared too, because several files can wait under
// one key; one entry at most is removed. False means that the entry was already gone.
bool PickupFileManager::removeEntry(FileMap &map, const QString &key, const QString &path)
{
    for (auto it = map.find(key); it != map.end() && it.key() == key; ++it) {
        if (it.value().path == path) {
            map.erase(it);
            return true;
        }
    }
    return false;
}

// Candidates are tried in list order. foundKey receives the key the entry was stored under, which
// may differ from the one searched for; AlgorithmAlongside needs it to put the partner back.
bool PickupFileManager::take(FileMap &map, const QList<Entry> &candidates, PickupFileInfo &out,
                             QString *foundKey)
{
    for (const Entry &candidate : candidates) {
        // The file is looked at without the lock; the entry is taken under
        // it, and only when no one took it meanwhile.
        const bool exists = fileExists(candidate.second.path);
        QMutexLocker locker(&m_mutex);
        const bool removed = removeEntry(map, candidate.first, candidate.second.path);
        // The entry of a vanished file has just been dropped, and the next candidate gets its
        // turn. An entry that was no longer in the map belongs to another caller and isn't handed
        // out twice.
        if (exists && removed) {
            out = candidate.second;
            if (foundKey)
                *foundKey = candidate.first;
            return true;
        }
    }
    return false;
}

bool PickupFileManager::assetExists(const QString &key, PickupFileInfo &out, QString *foundKey)
{
    QList<Entry> candidates;
    {
        QMutexLocker locker(&m_mutex);
        // Exact matches come first, then assets that match without their last suffix: "photo" also
        // finds "photo.tif". The second group needs a scan of the whole map, since it is sorted by
        // full key.
        appendKey(m_assetMap, key, candidates);
        for (auto it = m_assetMap.cbegin(); it != m_assetMap.cend(); ++it) {
            if (it.key() != key && cutAtLastDot(it.key()) == key)
                candidates.append({it.key(), it.value()});
        }
    }
    return take(m_assetMap, candidates, out, foundKey);
}

bool PickupFileManager::metadataExists(const QString &key, PickupFileInfo &out,
                                       QString *foundKey)
{
    QList<Entry> candidates;
    {
        QMutexLocker locker(&m_mutex);
        appendKey(m_metadataMap, key, candidates);
        const QString shortened = cutAtLastDot(key);
        // Asset "photo.tif" tries metadata under "photo.tif", then "photo". A key without a dot is
        // unchanged by the cut and would list its entries twice.
        if (shortened != key)
            appendKey(m_metadataMap, shortened, candidates);
    }
    return take(m_metadataMap, candidates, out, foundKey);
}

void PickupFileManager::moveTimeOutFiles()
{
    moveFilesFromMap(m_assetMap, true);
    moveFilesFromMap(m_metadataMap, false);
}

void PickupFileManager::moveFilesFromMap(FileMap &map, bool isAsset)
{
    const QString context = QStringLiteral("PickupFileManager::moveTimeOutFiles");
    QList<Entry> entries;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries.append({it.key(), it.value()});
    }
    for (const Entry &entry : qAsConst(entries)) {
        const PickupFileInfo &info = entry.second;
        if (!fileExists(info.path)) {
            QMutexLocker locker(&m_mutex);
            removeEntry(map, entry.first, info.path);
            continue;
        }
        const QDateTime now = Clock::now();
        if (now < info.timeoutTime)
            continue;
        // The ticket is fetched before the entry is removed, so a failure here leaves the entry in
        // place.
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJT(info.path, false));
        if (!ticket) {
            // Stays in the map and is tried again at the next tick.
            log_debug(QStringLiteral("Can not find IJT for the job"), context);
            continue;
        }
        {
            // Removing the entry claims the file: from here on no pickup can be given it as a
            // partner. The lock ends with this block, before the file is moved.
            QMutexLocker locker(&m_mutex);
            if (!removeEntry(map, entry.first, info.path))
                continue; // its partner took it meanwhile
        }
        ProblemJobInfo problem;
        problem.flowId = ticket->getFlowId();
        problem.elementId = ticket->getActiveElementId();
        problem.sourceObjectId = problem.elementId;
        problem.actionId = ticket->getActiveActionId();
        problem.sourceFilePath = info.path;
        problem.time = now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
        problem.module = info.moduleName;
        problem.message = isAsset ? kAssetOrphaned : kMetadataOrphaned;
        problem.reason = problem.message;
        FileHandler::moveProblemFile(&problem, SarocServer::logInterface(), m_pFlow, ticket.get());
    }
}

int PickupFileManager::waitingAssets() const
{
    // Entries whose file has vanished still count until a look-up, cleanup or timer tick drops
    // them.
    QMutexLocker locker(&m_mutex);
    return int(m_assetMap.size());
}

int PickupFileManager::waitingMetadata() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_metadataMap.size());
}
