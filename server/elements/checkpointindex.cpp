#include "server/elements/checkpointindex.h"
#include "server/core/sarocserver.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include <QFile>
#include <QMutexLocker>
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

using namespace DVCore;

namespace {

const QString kNoPrefix = QStringLiteral("Checkpoint contains job '%1' without unique name prefix");
const QString kNoTicket = QStringLiteral("Failed to find job ticket for job '%1'");

// A folder whose last change is at most this recent may change again within
// the same tick of the file system's clock without its times showing it: its
// listing is used once and read again at the next one.
constexpr qint64 kRecentNanoseconds = 100 * 1000 * 1000;

void warn(const QString &text, const QString &argument, const QString &flowName,
          const QString &checkpointName)
{
    ILogInterface *log = SarocServer::logInterface();
    if (!log)
        return;
    LogMessage message;
    message.severity = SevWarning;
    message.module = log->getModule();
    message.operation = text;
    message.argument = argument;
    message.flow = flowName;
    message.element = checkpointName;
    log->log(message, false);
}

void savedListener(const QString &ticketPath)
{
    CheckpointIndex::instance().ticketSaved(ticketPath);
}

} // namespace

CheckpointIndex &CheckpointIndex::instance()
{
    // Never deleted: tickets are saved on other threads up to the process's
    // end, and each save tells the index.
    static CheckpointIndex *const index = [] {
        auto *made = new CheckpointIndex();
        IJT::setSavedListener(&savedListener);
        return made;
    }();
    return *index;
}

CheckpointIndex::CheckpointIndex() = default;

CheckpointIndex::FolderMark CheckpointIndex::markOf(const QString &folder)
{
    FolderMark mark;
    struct stat info;
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return mark;
    mark.valid = true;
    mark.device = quint64(info.st_dev);
    mark.inode = quint64(info.st_ino);
    mark.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    mark.changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return mark;
}

qint64 CheckpointIndex::nowNanoseconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

quint64 CheckpointIndex::saveCount() const
{
    QMutexLocker locker(&m_savesMutex);
    return m_saves;
}

bool CheckpointIndex::unsavedSinceHeld(const QString &ticketName, quint64 readAt) const
{
    return readAt >= m_savesFloor && m_saved.value(ticketName, 0) <= readAt;
}

void CheckpointIndex::ticketSaved(const QString &ticketPath)
{
    const QString name = ticketPath.mid(ticketPath.lastIndexOf(QLatin1Char('/')) + 1);
    QMutexLocker locker(&m_savesMutex);
    // A ticket of no entry kept: whatever reads it later reads the new text.
    if (!m_tracked.contains(name))
        return;
    if (m_saved.size() >= kMostSavesKept && !m_saved.contains(name)) {
        // Forgotten saves make every read before them untrusted.
        m_saved.clear();
        m_savesFloor = m_saves;
    }
    m_saved.insert(name, ++m_saves);
    m_recent[m_saves % kRecentSaves] = name;
}

bool CheckpointIndex::catchUpHeld(Folder &folder)
{
    if (folder.checkedAt == m_saves)
        return false;
    bool dropped = false;
    const auto drop = [&](Entry &entry) {
        if (entry.stateKnown || entry.row)
            dropped = true;
        entry.stateKnown = false;
        if (entry.row) {
            entry.row.reset();
            --folder.rowsKept;
        }
    };
    if (folder.checkedAt >= m_savesFloor && m_saves - folder.checkedAt <= kRecentSaves) {
        // Only the tickets saved since are looked at.
        for (quint64 count = folder.checkedAt + 1; count <= m_saves; ++count) {
            const auto at = folder.byTicket.constFind(m_recent[count % kRecentSaves]);
            if (at != folder.byTicket.cend())
                drop(folder.entries[size_t(*at)]);
        }
    } else {
        for (Entry &entry : folder.entries) {
            if ((entry.stateKnown && !unsavedSinceHeld(entry.ticketName, entry.stateRead))
                || (entry.row && !unsavedSinceHeld(entry.ticketName, entry.rowRead)))
                drop(entry);
        }
    }
    folder.checkedAt = m_saves;
    if (dropped)
        folder.listsValid[0] = folder.listsValid[1] = false;
    return dropped;
}

void CheckpointIndex::trackHeld(const std::vector<Entry> &entries, int by)
{
    for (const Entry &entry : entries) {
        if (entry.ticketName.isEmpty())
            continue;
        auto it = m_tracked.find(entry.ticketName);
        if (it == m_tracked.end()) {
            if (by > 0) {
                // Its saves while it was not tracked are not known: a read
                // begun before now is not trusted.
                m_tracked.insert(entry.ticketName, by);
                m_saved.insert(entry.ticketName, m_saves);
            }
            continue;
        }
        *it += by;
        if (*it <= 0) {
            m_tracked.erase(it);
            m_saved.remove(entry.ticketName);
        }
    }
}

void CheckpointIndex::clear()
{
    QMutexLocker locker(&m_mutex);
    QMutexLocker saves(&m_savesMutex);
    m_folders.clear();
    m_tracked.clear();
    m_saved.clear();
}

quint64 CheckpointIndex::folderReads() const
{
    QMutexLocker locker(&m_mutex);
    return m_folderReads;
}

void CheckpointIndex::readFolder(const QString &folder, const FolderMark &before, qint64 lookedAt)
{
    Folder read;
    {
        QMutexLocker locker(&m_mutex);
        read.readStart = ++m_readStarts;
    }
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    const QString base = PathNames::cleanAbsolute(folder);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    while (const dirent *found = ::readdir(dir)) {
        if (found->d_name[0] == '.')
            continue;
        Entry entry;
        entry.name = QFile::decodeName(found->d_name);
        entry.path = prefix + entry.name;
        entry.inode = quint64(found->d_ino);
        entry.jobId = FileManager::getPrefix(entry.name);
        if (!entry.jobId.isEmpty()) {
            entry.ticketName = FileManager::ticketNameOfJob(entry.jobId);
            read.byJob.insert(entry.jobId, qsizetype(read.entries.size()));
            read.byTicket.insert(entry.ticketName, qsizetype(read.entries.size()));
        } else {
            read.unprefixed.append(entry.name);
            read.unprefixedPaths.append(entry.path);
        }
        read.entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // Trusted only when nothing changed while it was read, and its last
    // change is old enough that a later one shows in its times.
    const FolderMark after = markOf(folder);
    read.mark = after;
    read.trusted = after == before
        && lookedAt - std::max(before.modified, before.changed) > kRecentNanoseconds;

    QMutexLocker locker(&m_mutex);
    QMutexLocker saves(&m_savesMutex);
    ++m_folderReads;
    const auto old = m_folders.find(folder);
    // A reading begun later was kept meanwhile: a poll that began after a
    // change must not be given a reading begun before it.
    if (old != m_folders.end() && old->readStart > read.readStart)
        return;
    if (old != m_folders.end())
        catchUpHeld(*old);
    read.checkedAt = m_saves;
    if (old != m_folders.end()) {
        // What was kept of an entry still there, as it was, stays.
        for (Entry &entry : read.entries) {
            if (entry.jobId.isEmpty())
                continue;
            const auto at = old->byJob.constFind(entry.jobId);
            if (at == old->byJob.cend())
                continue;
            const Entry &was = old->entries[size_t(*at)];
            if (was.name != entry.name || was.inode != entry.inode)
                continue;
            entry.stateKnown = was.stateKnown;
            entry.state = was.state;
            entry.stateRead = was.stateRead;
            if (was.row && read.rowsKept < kMostRowsPerFolder) {
                entry.row = was.row;
                entry.rowKey = was.rowKey;
                entry.rowRead = was.rowRead;
                ++read.rowsKept;
            }
        }
    }
    read.lastUse = ++m_uses;
    read.generation = read.lastUse;
    // The new entries are tracked before the old ones are let go, so that a
    // ticket in both stays tracked.
    trackHeld(read.entries, 1);
    if (old != m_folders.end()) {
        trackHeld(old->entries, -1);
    } else if (m_folders.size() >= kMostFolders) {
        auto oldest = m_folders.begin();
        for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        }
        trackHeld(oldest->entries, -1);
        m_folders.erase(oldest);
    }
    m_folders.insert(folder, std::move(read));
}

bool CheckpointIndex::freshFolder(const QString &folder)
{
    const qint64 lookedAt = nowNanoseconds();
    const FolderMark mark = markOf(folder);
    if (!mark.valid)
        return false;
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_folders.find(folder);
        if (it != m_folders.end() && it->trusted && it->mark == mark) {
            it->lastUse = ++m_uses;
            return true;
        }
    }
    readFolder(folder, mark, lookedAt);
    return true;
}

QStringList CheckpointIndex::waitingJobs(const QString &folder, const QString &flowName,
                                         const QString &checkpointName, bool all)
{
    QStringList jobIds;
    if (!freshFolder(folder))
        return jobIds;
    FileManager *files = FileManager::instance();
    // Asked before the index's lock is taken: no lock is held while the
    // file manager's is.
    const bool setsLeaveOut = files->leavesOutOfListings();
    QStringList unprefixed;
    QStringList unprefixedPaths;
    QStringList paths;
    QStringList ids;
    QList<IJTState> states; // the kept ones; the others are read below
    QStringList tickets;     // of the jobs whose state is to be read
    QList<qsizetype> unread; // their places in ids
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_folders.find(folder);
        if (it == m_folders.end())
            return jobIds;
        Folder &kept = *it;
        generation = kept.generation;
        {
            QMutexLocker saves(&m_savesMutex);
            catchUpHeld(kept);
        }
        unprefixed = kept.unprefixed;
        unprefixedPaths = kept.unprefixedPaths;
        if (kept.listsValid[all] && !setsLeaveOut) {
            // Nothing changed since the last list: it is the answer.
            jobIds = kept.lists[all];
        } else {
            paths.reserve(qsizetype(kept.entries.size()));
            ids.reserve(qsizetype(kept.entries.size()));
            states.reserve(qsizetype(kept.entries.size()));
            for (const Entry &entry : kept.entries) {
                if (entry.jobId.isEmpty())
                    continue;
                if (!all && !entry.stateKnown) {
                    unread.append(ids.size());
                    tickets.append(entry.ticketName);
                }
                paths.append(entry.path);
                ids.append(entry.jobId);
                states.append(entry.state);
            }
        }
    }
    // An ignored entry is not the folder's to warn of.
    const QList<bool> ignored = setsLeaveOut && !unprefixed.isEmpty()
        ? files->leftOutOfListing(unprefixedPaths, QStringList(unprefixed.size()))
        : QList<bool>(unprefixed.size(), false);
    for (qsizetype i = 0; i < unprefixed.size(); ++i) {
        if (!ignored[i])
            warn(kNoPrefix, unprefixed[i], flowName, checkpointName);
    }
    if (ids.isEmpty())
        return jobIds;

    QList<bool> known(ids.size(), true);
    bool allKnown = true;
    quint64 readAt = 0;
    if (!all && !unread.isEmpty()) {
        // The states not kept are read now, and kept unless the entry
        // changed or a save came after their read began (then the next
        // listing reads them again).
        readAt = saveCount();
        QList<IJTState> read;
        const QList<bool> found = IJT::statesOf(tickets, read);
        for (qsizetype i = 0; i < unread.size(); ++i) {
            known[unread[i]] = found[i];
            states[unread[i]] = read[i];
            allKnown = allKnown && found[i];
        }
    }
    const QList<bool> leftOut = files->leftOutOfListing(paths, ids);
    bool noneLeftOut = true;
    jobIds.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (leftOut[i]) {
            noneLeftOut = false;
            continue;
        }
        if (!all) {
            if (!known[i]) {
                warn(kNoTicket, ids[i], flowName, checkpointName);
                continue;
            }
            if (states[i] == IJTStateCopied)
                continue;
        }
        jobIds.append(ids[i]);
    }

    QMutexLocker locker(&m_mutex);
    const auto it = m_folders.find(folder);
    if (it == m_folders.end())
        return jobIds;
    QMutexLocker saves(&m_savesMutex);
    // What the list was made from is still the folder's as kept.
    bool stored = !catchUpHeld(*it) && it->generation == generation;
    for (qsizetype i = 0; i < unread.size(); ++i) {
        const qsizetype at = unread[i];
        // A missing ticket is looked for again next time.
        if (!known[at])
            continue;
        const auto entryAt = it->byJob.constFind(ids[at]);
        if (entryAt == it->byJob.cend()) {
            stored = false;
            continue;
        }
        Entry &entry = it->entries[size_t(*entryAt)];
        if (entry.path != paths[at] || !unsavedSinceHeld(entry.ticketName, readAt)) {
            stored = false;
            continue;
        }
        entry.stateKnown = true;
        entry.state = states[at];
        entry.stateRead = readAt;
    }
    // The list stands for the folder while nothing changes, when it was
    // made from the folder's present entries, every state kept, and
    // nothing left out.
    if (stored && allKnown && noneLeftOut) {
        it->lists[all] = jobIds;
        it->listsValid[all] = true;
    }
    return jobIds;
}

bool CheckpointIndex::holds(const QString &folder, const QString &jobId)
{
    if (jobId.isEmpty() || !freshFolder(folder))
        return false;
    QMutexLocker locker(&m_mutex);
    const auto it = m_folders.constFind(folder);
    return it != m_folders.cend() && it->byJob.contains(jobId);
}

QList<CheckpointIndex::RowPointer> CheckpointIndex::rows(const QString &folder,
                                                         const QStringList &jobIds,
                                                         const QString &key,
                                                         const Describe &describe)
{
    QList<RowPointer> found(jobIds.size());
    QList<qsizetype> unread;
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_folders.find(folder);
        if (it != m_folders.end()) {
            QMutexLocker saves(&m_savesMutex);
            catchUpHeld(*it);
        }
        for (qsizetype i = 0; i < jobIds.size(); ++i) {
            const Entry *entry = nullptr;
            if (it != m_folders.end()) {
                const auto at = it->byJob.constFind(jobIds[i]);
                if (at != it->byJob.cend())
                    entry = &it->entries[size_t(*at)];
            }
            if (entry && entry->row && entry->rowKey == key)
                found[i] = entry->row;
            else
                unread.append(i);
        }
    }
    if (unread.isEmpty())
        return found;
    const quint64 readAt = saveCount();
    for (const qsizetype i : std::as_const(unread))
        found[i] = describe(jobIds[i]);
    QMutexLocker locker(&m_mutex);
    auto it = m_folders.find(folder);
    if (it == m_folders.end())
        return found;
    QMutexLocker saves(&m_savesMutex);
    catchUpHeld(*it);
    for (const qsizetype i : std::as_const(unread)) {
        if (!found[i])
            continue;
        const auto at = it->byJob.constFind(jobIds[i]);
        if (at == it->byJob.cend())
            continue;
        Entry &entry = it->entries[size_t(*at)];
        // Only the row of the item the entry names is kept, and only when
        // its ticket was not saved while it was read.
        if (found[i]->info.fileName != entry.name || !unsavedSinceHeld(entry.ticketName, readAt))
            continue;
        if (!entry.row) {
            if (it->rowsKept >= kMostRowsPerFolder)
                continue;
            ++it->rowsKept;
        }
        entry.row = found[i];
        entry.rowKey = key;
        entry.rowRead = readAt;
    }
    return found;
}
