/*
 * Ties files to their jobs by a prefix in the file name and holds back folder events for files the
 * server is still writing. The static functions read and build such names without shared state;
 * ticket names follow from the job id they find. Paths pass through checkPath before they go into
 * the ignored or blocked collections, so different spellings meet in one entry. A new job's name
 * comes from generateFileName, then its path runs through block, the write, setFileIJT and
 * unblock, or removeBlocked on failure. Logging, disk access and calls into the stores or the
 * registry happen after the mutex concerned is released.
 */
#include "core/files/filemanager.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/files/pathnames.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobdbmanager.h"
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>

namespace DVCore {

namespace {

constexpr int kPrefixLength = 7; // "_" + five job-id characters + "_"

QString context(const char *operation)
{
    return QStringLiteral("FileManager::") + QLatin1String(operation);
}

} // namespace

std::atomic<FileManager *> FileManager::m_pInstance{nullptr};

// ---------------------------------------------------------------------------
// Operations without an instance

bool FileManager::isJobId(const QString &jobId)
{
    if (jobId.size() != 5)
        return false;
    // The value is zero just when all five characters are "0", so a single other character settles
    // it: "00000" is refused, "0000A" passes.
    bool nonZero = false;
    for (const QChar c : jobId) {
        // The ranges are spelled out because QChar's own digit and letter tests also accept
        // characters of other scripts, which must not get into a ticket's file name.
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        if (!digit && !letter)
            return false;
        nonZero = nonZero || c != QLatin1Char('0');
    }
    return nonZero;
}

QString FileManager::getPrefix(const QString &name)
{
    // The length test stands first because it makes at(0) and at(6) valid. It also asks for at
    // least one character after the prefix: "_0001A_" gives nothing, "_0001A_a.pdf" gives "0001A".
    if (name.size() <= kPrefixLength || name.at(0) != QLatin1Char('_')
        || name.at(6) != QLatin1Char('_'))
        return QString();
    const QString id = name.mid(1, 5);
    return isJobId(id) ? id : QString();
}

bool FileManager::canStripPrefix(const QString &name)
{
    return !getPrefix(name).isEmpty();
}

QString FileManager::fileNameWithoutPrefix(const QString &name)
{
    return canStripPrefix(name) ? name.mid(kPrefixLength) : name;
}

QString FileManager::addPrefixToFileName(const QString &source, const QString &target)
{
    // getPrefix looks at the start of its text, so the folder has to come off the source first.
    const QString jobId = getPrefix(QFileInfo(source).fileName());
    if (jobId.isEmpty()) {
        log_assert(QStringLiteral("Can't add prefix to file name: ") + source,
                   context("addPrefixToFileName"));
        return target;
    }
    // With source "/in/_0001A_a.pdf" and target "/out/b.pdf" the result is "/out/_0001A_b.pdf". A
    // prefix the target already carries is kept behind the new one.
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/_") + jobId + QLatin1Char('_')
        + info.fileName();
}

QString FileManager::fixupUnallowedSymbols(QString name, bool allowDots, bool allowBars)
{
    static const QChar kAlways[] = {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'),
                                    QLatin1Char('*'),  QLatin1Char('?'), QLatin1Char('"'),
                                    QLatin1Char('<'),  QLatin1Char('>')};
    // `name` is a copy, so the caller's string stays as it was. "a/b:c.pdf" without dots allowed
    // ends as "a_b_c_pdf".
    for (const QChar c : kAlways)
        name.replace(c, QLatin1Char('_'));
    if (!allowDots)
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
    if (!allowBars)
        name.replace(QLatin1Char('|'), QLatin1Char('_'));
    // A control character (a NUL above all) can't be part of a name the
    // file system takes, and "." or ".." would name another folder.
    Tamsel::Encode::handleAsciiControlChars(name);
    name = Tamsel::Encode::normalizeForm_C(name);
    // Tested on the finished text, after the replacements and the normalisation. An empty name
    // matches neither string, so name[0] is not touched for it.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name[0] = QLatin1Char('_');
    return name;
}

QString FileManager::getFileDirOrDriveName(const QString &path)
{
    const QFileInfo info(path);
    // "/in/jobs/" has an empty last part, so the cleaned path is asked instead and gives "jobs".
    if (!info.fileName().isEmpty())
        return info.fileName();
    return QFileInfo(PathNames::cleanAbsolute(path)).fileName();
}

bool FileManager::fileIsAccessible(const IJT *ticket)
{
    if (!ticket)
        return false;
    // The test for an empty name comes before the disk is asked, and the prefix is checked on the
    // last part of the path, not on its folders.
    const QString active = ticket->getActiveFileName();
    return !active.isEmpty() && FilePrivate::exists(active)
        && canStripPrefix(QFileInfo(active).fileName());
}

bool FileManager::fileIsMobile(const IJT *ticket, const Flow *flow)
{
    if (!ticket || !flow || !fileIsAccessible(ticket))
        return false;
    // Held as a QDir so that folders are compared as directories, not as text: a trailing slash on
    // one side makes no difference.
    const QDir jobFolder(QFileInfo(ticket->getActiveFileName()).absolutePath());
    const QString types[] = {XMLValues::FOLDER,     XMLValues::SUBMITPOINT,
                             XMLValues::CHECKPOINT, XMLValues::RECYCLEBIN,
                             XMLValues::SUBMITHIERARCHY, XMLValues::ARCHIVEHIERARCHY};
    for (const QString &type : types) {
        const QList<FlowObject> objects = flow->getFlowObjects(type);
        for (const FlowObject &object : objects) {
            const QString folder = object.getFolderPath(true);
            // An empty folder path must be skipped, because QDir takes an empty string for the
            // current directory and could match by accident.
            if (folder.isEmpty() || QDir(folder) != jobFolder)
                continue;
            // One outgoing connection is enough, whatever the type of the element. Without one the
            // search goes on to the type test below, not to the next element.
            if (!flow->getOutgoingConnections(object.getProperty(XMLKey::ID_)).isEmpty())
                return true;
            // The first element whose folder matches decides, so later elements on the same folder
            // are not looked at. A plain folder at the end of a flow gives false here.
            const QString elementType = object.getFieldAsString(XMLKey::TYPE);
            return elementType == XMLValues::RECYCLEBIN
                || elementType == XMLValues::ARCHIVEHIERARCHY;
        }
    }
    return false;
}

void FileManager::takeJobAt(IJT &ticket, const QString &path)
{
    // A move out of the flow writes its ticket before the job moves: a job
    // found under its prefix where that move started has not made it yet,
    // and makes it again.
    const IJTAction active = static_cast<const IJT &>(ticket).getActiveAction();
    // All three must hold: a stripped name, a recorded action, and a source of that action equal
    // to `path`. Both paths are cleaned first, so a different spelling of the same place still
    // matches.
    if (!ticket.getStrippedFileName().isEmpty() && !active.isNull()
        && PathNames::cleanAbsolute(active.getProperty(XMLKey::SOURCEFILENAME)) == PathNames::cleanAbsolute(path)) {
        ticket.setActiveFileName(path);
        ticket.setStrippedFileName(QString());
        // Copied, not moved, and without a stripped name: the ticket again looks as it must for
        // the recorded move to be made once more.
        ticket.setState(IJTStateCopied);
        ticket.setHiddenMark(XMLValues::NO);
        return;
    }
    // In the remaining cases the move to `path` counts as done, so the state becomes moved.
    ticket.setActiveFileName(path);
    ticket.setState(IJTStateMoved);
    if (!ticket.getStrippedFileName().isEmpty())
        ticket.setStrippedFileName(QString());
    ticket.setHiddenMark(XMLValues::NO);
}

FileManager *FileManager::instance()
{
    FileManager *current = m_pInstance.load(std::memory_order_acquire);
    if (current)
        return current;
    // The first call comes during start-up; the lock only makes a racing
    // first call harmless.
    static QBasicMutex s_createMutex;
    QMutexLocker locker(&s_createMutex);
    // Another thread may have created the object between the first look and the lock, so the
    // pointer is read again. Relaxed order is enough here because the mutex already orders the two
    // threads.
    current = m_pInstance.load(std::memory_order_relaxed);
    if (!current) {
        current = new FileManager();
        // The release store pairs with the acquire load at the top: a thread that sees the pointer
        // also sees the fully constructed object.
        m_pInstance.store(current, std::memory_order_release);
    }
    return current;
}

void FileManager::finalize()
{
    // The pointer is cleared before the destructor runs. A second call deletes null, which does
    // nothing.
    delete m_pInstance.exchange(nullptr);
}

// The listener takes m_setsMutex, which is not recursive. Code holding that mutex must therefore
// not start a file handler operation that tells the listeners on the same thread.
FileManager::FileManager()
{
    // Whatever the file handler removes or moves away is no longer about to
    // be created: its ignored-file entry goes.
    m_pathListenerId = FileHandler::addPathListener(
        [this](const QString &path, FileHandler::PathEvent) { isIgnoredFile(path, true); });
}

FileManager::~FileManager()
{
    // The listener captured `this`, so it has to go before the members are destroyed, which
    // happens after this body.
    FileHandler::removePathListener(m_pathListenerId);
}

// ---------------------------------------------------------------------------
// Instance

QString FileManager::checkPath(const QString &path) const
{
    return PathNames::cleanAbsolute(path);
}

// A call into one of the two stores, made without the main mutex: the
// store's pointer is taken under the mutex and counted as in use until the
// call returns, so setCountManager and setJobDBManager return only once no
// other thread uses the store they replace (its owner may delete it then).
class FileManager::StoreUse
{
public:
    explicit StoreUse(FileManager *manager) : m_manager(manager)
    {
        // Reading the pointers and raising the count under one hold leaves a setter two cases: it
        // sees this use and waits, or it has already put in the new pointer and this use gets that
        // one.
        QMutexLocker locker(&m_manager->m_mainMutex);
        counter = m_manager->m_pCountManager;
        database = m_manager->m_pJobDBManager;
        ++m_manager->m_storeUsers;
    }
    ~StoreUse()
    {
        QMutexLocker locker(&m_manager->m_mainMutex);
        // Both setters wait on this one condition, so all waiters are woken, not just one.
        if (--m_manager->m_storeUsers == 0)
            m_manager->m_storesIdle.wakeAll();
    }
    // A copy would lower the count a second time for a single increment.
    StoreUse(const StoreUse &) = delete;
    StoreUse &operator=(const StoreUse &) = delete;

    // Null when no store is set, so users test it first. The pointers hold good for the lifetime
    // of this object.
    CountManager *counter = nullptr;
    JobDBManager *database = nullptr;

private:
    FileManager *m_manager;
};

void FileManager::setCountManager(CountManager *counter)
{
    QMutexLocker locker(&m_mainMutex);
    // The new pointer goes in before the wait, so calls that begin meanwhile already use the new
    // store.
    m_pCountManager = counter;
    // wait() releases the mutex, which lets ~StoreUse lower the count. The loop tests again
    // because a new use may have begun before the mutex was regained. The count covers both
    // stores, so a running database call holds this up too. A thread inside a StoreUse must not
    // come here: it would wait for itself.
    while (m_storeUsers > 0)
        m_storesIdle.wait(&m_mainMutex);
}

CountManager *FileManager::countManager() const
{
    // The pointer handed out is not counted as a use, so setCountManager does not wait for whoever
    // received it here.
    QMutexLocker locker(&m_mainMutex);
    return m_pCountManager;
}

void FileManager::setJobDBManager(JobDBManager *database)
{
    QMutexLocker locker(&m_mainMutex);
    // Same order as in setCountManager, and the same shared count: a call into the counter store
    // delays this return as well.
    m_pJobDBManager = database;
    while (m_storeUsers > 0)
        m_storesIdle.wait(&m_mainMutex);
}

QString FileManager::generateFileName(const QString &name, bool strip, bool quiet, bool byCreator)
{
    QString rest = name;
    if (strip) {
        if (canStripPrefix(rest))
            rest = rest.mid(kPrefixLength);
        else if (!quiet)
            log_assert(QStringLiteral("Can't strip prefix: ") + name, context("generateFileName"));
    }
    QString prefix;
    {
        // The use ends with this block, so the store is free again before anything is logged.
        const StoreUse store(this);
        if (store.counter)
            prefix = store.counter->getNextFilePrefix(
                byCreator ? CountManager::TakenCheck::ByCreator : CountManager::TakenCheck::Skip);
    }
    // An empty prefix stands for a missing store as well as for a store that returned none; the
    // caller gets an empty name either way.
    if (prefix.isEmpty()) {
        log_assert(QStringLiteral("No counter store to draw a prefix from"),
                   context("generateFileName"));
        return QString();
    }
    // `rest` is appended after arg(), so a "%1" inside a file name is not taken for a placeholder.
    // With `strip`, "_0001A_a.pdf" and the new prefix "0001B" give "_0001B_a.pdf".
    return QStringLiteral("_%1_").arg(prefix) + rest;
}

void FileManager::giveBackFileName(const QString &name)
{
    const QString prefix = getPrefix(name);
    // A name without a valid prefix has nothing to return, and is ignored without a message.
    if (prefix.isEmpty())
        return;
    const StoreUse store(this);
    if (store.counter)
        store.counter->giveBackFilePrefix(prefix);
}

QString FileManager::filePathWithoutPrefix(const QString &path, bool quiet)
{
    const QString absolute = checkPath(path);
    const QFileInfo info(absolute);
    // Just the last part of the path is stripped: "/in/_0001A_d/_0002B_a.pdf" becomes
    // "/in/_0001A_d/a.pdf".
    if (canStripPrefix(info.fileName()))
        return info.absolutePath() + QLatin1Char('/') + info.fileName().mid(kPrefixLength);
    if (!quiet)
        log_assert(QStringLiteral("Can't strip prefix: ") + path, context("filePathWithoutPrefix"));
    return absolute;
}

bool FileManager::setFileIJT(const QString &path, IJT *ticket, SaveDurability durability,
                             TicketPlacement placement)
{
    if (!ticket) {
        log_assert(QStringLiteral("Can't save file IJT: ") + path, context("setFileIJT"));
        return false;
    }
    const QString absolute = checkPath(path);
    // The ticket belongs to the caller, and the ticket class serialises its
    // own loading and saving: no lock of the file manager is needed here.
    ticket->setActiveFileName(absolute);
    // Set ahead of the save so that the mark goes to disk with the new active file name. After a
    // failed save both stay changed in the caller's object.
    ticket->setHiddenMark(XMLValues::NO);
    const bool saved = placement == TicketPlacement::New
        ? ticket->save(ticket->getFileName(true), true, false, durability)
        : ticket->save(durability);
    if (!saved) {
        log_assert(QStringLiteral("Can't save file IJT: ") + path, context("setFileIJT"));
        return false;
    }
    // A client's progress query drops a job row whose ticket it cannot
    // find: the row follows the ticket, never the other way round.
    IJFSubmitInfo info;
    const QString jobId = getPrefix(QFileInfo(absolute).fileName());
    // getSubmitInfo has to run first because it fills `info`. A ticket without a submitting user,
    // or a file without a prefix, is still saved and reported as success; it just gets no row.
    if (ticket->getSubmitInfo(info) && !info.userName.isEmpty() && !jobId.isEmpty()) {
        const StoreUse store(this);
        if (store.database)
            store.database->addJob(jobId, info.userName);
    }
    return true;
}

bool FileManager::ticketExists(const QString &path)
{
    const QString jobId = getPrefix(QFileInfo(path).fileName());
    const QString ticketName = ticketNameOfJob(jobId);
    // A missing prefix arrives here too: getPrefix returns an empty id, isJobId refuses it, and
    // the ticket name stays empty.
    if (ticketName.isEmpty())
        return false;
    const QString folder = IJT::getIJTSubdir(ticketName);
    return !folder.isEmpty() && FilePrivate::exists(folder + QLatin1Char('/') + ticketName);
}

IJT *FileManager::getFileIJT(const QString &path, bool deferLoad)
{
    const QString absolute = checkPath(path);
    // The ticket name is built only from a checked job id.
    if (getPrefix(QFileInfo(absolute).fileName()).isEmpty())
        return nullptr;
    const QString ticketName = IJT::formatFileName(absolute, true);
    if (ticketName.isEmpty())
        return nullptr;
    IJT *ticket = IJT::open(ticketName, false, deferLoad);
    if (!ticket)
        log_debug(QStringLiteral("IJT could not be opened: ") + path, context("getFileIJT"));
    return ticket;
}

IJT *FileManager::getFileIJTByPrefix(const QString &jobId)
{
    const QString ticketName = ticketNameOfJob(jobId);
    if (ticketName.isEmpty())
        return nullptr;
    IJT *ticket = IJT::open(ticketName, false, false);
    if (!ticket)
        log_debug(QStringLiteral("IJT could not be opened: ") + ticketName,
                  context("getFileIJTByPrefix"));
    return ticket;
}

IJT *FileManager::getFileIJTByPrefixHolding(const QString &jobId, const QString &text)
{
    const QString ticketName = ticketNameOfJob(jobId);
    // Null is not logged because it is also the plain answer for a ticket that does not hold the
    // text.
    return ticketName.isEmpty() ? nullptr : IJT::openHolding(ticketName, false, text);
}

QString FileManager::ticketNameOfJob(const QString &jobId)
{
    if (!isJobId(jobId))
        return QString();
    // A stand-alone file name is built around the id, with "A" as the part after the prefix:
    // "0001A" gives "_0001A_A", eight characters, the shortest form getPrefix accepts.
    return IJT::formatFileName(QStringLiteral("_") + jobId + QStringLiteral("_A"), false);
}

void FileManager::addIgnoredFile(const QString &path)
{
    const QString key = checkPath(path);
    QMutexLocker locker(&m_setsMutex);
    // A set keeps one entry per path, so adding a path twice is undone by one removal.
    m_ignoredFiles.insert(key);
}

bool FileManager::isIgnoredFile(const QString &path, bool remove)
{
    const QString key = checkPath(path);
    QMutexLocker locker(&m_setsMutex);
    // Test and removal are one step under the lock: of two threads asking with `remove` for the
    // same entry, one gets true.
    return remove ? m_ignoredFiles.remove(key) : m_ignoredFiles.contains(key);
}

QList<bool> FileManager::areIgnoredFiles(const QStringList &paths)
{
    QStringList keys;
    keys.reserve(paths.size());
    // The keys are cleaned before the lock is taken, which keeps the hold down to the lookups.
    // Order is kept, so answer i belongs to path i.
    for (const QString &path : paths)
        keys.append(checkPath(path));
    QList<bool> ignored;
    ignored.reserve(paths.size());
    QMutexLocker locker(&m_setsMutex);
    for (const QString &key : std::as_const(keys))
        ignored.append(m_ignoredFiles.contains(key));
    return ignored;
}

void FileManager::acquireJobByCheckpoint(const QString &jobId)
{
    QMutexLocker locker(&m_setsMutex);
    // Holds are not counted: one release ends any number of acquires of the same id. Ids are
    // compared as given, so "0001a" and "0001A" are two entries.
    m_jobsHeldByCheckpoints.insert(jobId);
}

void FileManager::releaseJobByCheckpoint(const QString &jobId)
{
    QMutexLocker locker(&m_setsMutex);
    m_jobsHeldByCheckpoints.remove(jobId);
}

bool FileManager::jobIsAcquiredByCheckpoint(const QString &jobId) const
{
    QMutexLocker locker(&m_setsMutex);
    return m_jobsHeldByCheckpoints.contains(jobId);
}

QList<bool> FileManager::jobsAreAcquiredByCheckpoint(const QStringList &jobIds) const
{
    QList<bool> acquired;
    acquired.reserve(jobIds.size());
    QMutexLocker locker(&m_setsMutex);
    for (const QString &jobId : jobIds)
        acquired.append(m_jobsHeldByCheckpoints.contains(jobId));
    return acquired;
}

bool FileManager::leavesOutOfListings() const
{
    // The answer is a snapshot; another thread may add an entry as soon as the lock is released.
    QMutexLocker locker(&m_setsMutex);
    return !m_ignoredFiles.isEmpty() || !m_jobsHeldByCheckpoints.isEmpty();
}

QList<bool> FileManager::leftOutOfListing(const QStringList &cleanPaths,
                                          const QStringList &jobIds) const
{
    // The shorter list sets the bound, so both indexes in the loop stay in range.
    const qsizetype count = std::min(cleanPaths.size(), jobIds.size());
    QList<bool> left(count, false);
    QMutexLocker locker(&m_setsMutex);
    // Both sets are empty most of the time: a poll of a long list then
    // looks up nothing.
    if (m_ignoredFiles.isEmpty() && m_jobsHeldByCheckpoints.isEmpty())
        return left;
    // The paths are looked up as they come, without checkPath, so a path not yet cleaned would
    // miss its entry.
    for (qsizetype i = 0; i < count; ++i)
        left[i] = m_ignoredFiles.contains(cleanPaths[i])
            || (!jobIds[i].isEmpty() && m_jobsHeldByCheckpoints.contains(jobIds[i]));
    return left;
}

// ---------------------------------------------------------------------------
// Block protocol

void FileManager::block(const QString &path)
{
    const QString key = checkPath(path);
    bool wasBlocked;
    {
        QMutexLocker locker(&m_blockMutex);
        wasBlocked = m_blockedFiles.contains(key);
        BlockedEvent entry;
        // A fresh number for each call lets removeBlocked tell this block from an earlier one of
        // the same path. Numbering starts at 1, which leaves 0 free to mean "not blocked" there.
        entry.generation = m_nextGeneration++;
        m_blockedFiles.insert(key, entry);
    }
    if (wasBlocked)
        log_debug(QStringLiteral("File is already blocked: ") + key, context("block"));
}

bool FileManager::isBlocked(const QString &path, Subject *subject, int kind)
{
    const QString key = checkPath(path);
    bool replaced = false;
    {
        QMutexLocker locker(&m_blockMutex);
        // Finding the entry and recording the event share one hold of the lock. Either unblock
        // finds the event recorded, or the entry is already gone and the watcher delivers the
        // event itself.
        auto it = m_blockedFiles.find(key);
        if (it == m_blockedFiles.end())
            return false;
        if (it->kind == -1) {
            it->subject = subject;
            it->kind = kind;
        } else if (kind != 4) {
            // With kind 2 held, a later 4 changes nothing, while a later 3 takes its place. The
            // caller gets true in both cases and holds its event back.
            it->subject = subject;
            it->kind = kind;
            replaced = true;
        }
    }
    if (replaced)
        log_debug(QStringLiteral("Blocked file already has an event: ") + key, context("isBlocked"));
    return true;
}

void FileManager::unblock(const QString &path, const QString &placedAt)
{
    const QString key = checkPath(path);
    // Starts with kind -1, so a path that was not blocked goes on below like a blocked one for
    // which no event came.
    BlockedEvent event;
    bool wasBlocked;
    {
        QMutexLocker locker(&m_blockMutex);
        auto it = m_blockedFiles.find(key);
        wasBlocked = it != m_blockedFiles.end();
        if (wasBlocked) {
            // Copied before the erase, which invalidates the iterator. The entry is gone before
            // the registry is called, so a watcher that asks again from there finds the path
            // unblocked.
            event = *it;
            m_blockedFiles.erase(it);
        }
    }
    if (!wasBlocked)
        log_debug(QStringLiteral("Trying to unblock non-blocked file: ") + key, context("unblock"));
    // A look for a name that is not there is dear in a big folder (the
    // folder's index is searched, under its lock): skipped where the item
    // is known to be elsewhere and nothing was heard of the path.
    const bool placedElsewhere = !placedAt.isEmpty() && checkPath(placedAt) != key;
    // The left side is evaluated first, so the disk is not touched when it holds. Once an event
    // was recorded, the disk is asked even if the item was placed elsewhere.
    if ((placedElsewhere && event.kind == -1) || !FilePrivate::exists(key))
        return;
    // This shared pointer keeps the registry alive during the calls below, even if
    // setWatchFolderRegistry replaces it meanwhile.
    const std::shared_ptr<IWatchFolderRegistry> target = registry();
    // An event recorded with a null subject has no one to go to, so it takes the other branch and
    // the item is reported anew.
    if (event.kind != -1 && event.subject) {
        log_debug(QStringLiteral("File is unblocked. File event is resend again: ") + key,
                  context("unblock"));
        if (target)
            target->resendEvent(event.subject, event.kind, key);
    } else if (target) {
        target->forceUpdateForFile(path);
    }
}

void FileManager::removeBlocked(const QString &path)
{
    const QString key = checkPath(path);
    // Looked at before the block mutex is taken: no file operation runs
    // under it.
    const bool present = FilePrivate::exists(key);
    // 0 means no block was found, as real generations start at 1.
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_blockMutex);
        auto it = m_blockedFiles.find(key);
        if (it != m_blockedFiles.end()) {
            // With nothing on disk there is nothing to delete, so the block ends here without a
            // message.
            if (!present) {
                m_blockedFiles.erase(it);
                return;
            }
            generation = it->generation;
        }
    }
    if (generation == 0) {
        log_debug(QStringLiteral("Trying to remove non-blocked file: ") + key,
                  context("removeBlocked"));
        return;
    }
    // The deletion runs without the block mutex: it takes folder mutexes of
    // watch folders and tells the path listeners, which may call back here.
    // The block stays in force meanwhile, so no event for the path escapes.
    if (!FileHandler::remove(key, true)) {
        log_debug(QStringLiteral("Blocked file can not be deleted: ") + key,
                  context("removeBlocked"));
        return;
    }
    {
        QMutexLocker locker(&m_blockMutex);
        // Looked up again because the map may have changed while the lock was released. If the
        // block had generation 5 and a new one came during the deletion with 6, the numbers differ
        // and the entry is kept.
        auto it = m_blockedFiles.find(key);
        // A block(path) that came meanwhile is a new block: it stays.
        if (it != m_blockedFiles.end() && it->generation == generation)
            m_blockedFiles.erase(it);
    }
    log_debug(QStringLiteral("Blocked file is deleted: ") + key, context("removeBlocked"));
}

bool FileManager::shouldSkip(const QString &path) const
{
    // Unlike isBlocked this records no event, so asking does not change what unblock will send.
    const QString key = checkPath(path);
    QMutexLocker locker(&m_blockMutex);
    return m_blockedFiles.contains(key);
}

void FileManager::forgetSubject(Subject *subject)
{
    if (!subject)
        return;
    QMutexLocker locker(&m_blockMutex);
    // One subject may have events held for several paths, so the whole map is walked.
    for (BlockedEvent &event : m_blockedFiles) {
        if (event.subject == subject) {
            // Both fields go back to their start values together, so the next event counts as the
            // first again. The entry stays, and with it the block.
            event.subject = nullptr;
            event.kind = -1;
        }
    }
}

void FileManager::setWatchFolderRegistry(std::shared_ptr<IWatchFolderRegistry> registry)
{
    QMutexLocker locker(&m_registryMutex);
    m_registry = std::move(registry);
}

std::shared_ptr<IWatchFolderRegistry> FileManager::registry() const
{
    // Hands out a copy, so the caller can use the registry after the lock is released.
    QMutexLocker locker(&m_registryMutex);
    return m_registry;
}

} // namespace DVCore
