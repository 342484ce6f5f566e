/*
 * Moves jobs handed to it into a backing folder and lets them go again, oldest first, when count,
 * size or age limits are exceeded. start() fills m_record from the folder and its tickets before
 * the timer runs, and deleteFile adds to it from job threads. Both end in applyLimits, as does the
 * timer's age pass; it alternates between choosing jobs under m_mutex and removing them without
 * it. The stamp deleteFile writes into a ticket is what placedHere reads after a restart, so the
 * two must change together.
 */
#include "server/elements/recyclebin.h"
#include "core/environment/clock.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/problemprocessmanager.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DVCore;

namespace {

const QString kModule = QStringLiteral("Recycle bin");
// Writes the entry time into the ticket in deleteFile and reads it back in placedHere. If the
// format changes, stamps in existing tickets no longer parse and init leaves those jobs alone. The
// milliseconds keep jobs that entered within the same second in order.
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
constexpr qint64 kMegabyte = 1048576;

QString context(const char *method)
{
    return QStringLiteral("RecycleBin::") + QLatin1String(method);
}

// True when there is an item at the path itself (a dangling link counts).
bool itemExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The access check of the file system for the present user (its effective
// and file-system ids), not the program's real user.
bool mayAccess(const QString &path, int mode)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

// The AppleDouble companion ("._" + name) beside an item.
QString companionOf(const QString &path)
{
    // For "/bin/job.pdf" this gives "/bin/._job.pdf". Only the name is built; whether such an item
    // exists is for the caller to check.
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/._") + info.fileName();
}

// Renames an item inside one folder without ever replacing what is at
// `to`; its companion follows. False, with nothing changed, otherwise.
bool renameWithoutReplacing(const QString &from, const QString &to)
{
    // The item goes first: when this is refused, its companion has not been touched yet.
    if (!FileHandler::renameFE(from, to))
        return false;
    const QString fromCompanion = companionOf(from);
    // A missing companion is no failure. When one exists but cannot follow, the item is given its
    // old name again, so that the two do not end up under different names.
    if (itemExists(fromCompanion) && !FileHandler::renameFE(fromCompanion, companionOf(to))) {
        FileHandler::renameFE(to, from);
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

TimerThreadRB::TimerThreadRB(unsigned long intervalMs, RecycleBin *bin)
    : TimerThread(intervalMs), m_pBin(bin)
{
}

void TimerThreadRB::onTimer()
{
    m_pBin->onTimer();
}

// ---------------------------------------------------------------------------

RecycleBin::RecycleBin(FlowObject element, const Flow *flow, FlowProcessor *processor,
                       unsigned long cleanupIntervalMs)
    : m_pFlow(flow), m_element(element), m_pProcessor(processor), m_pLog(Logging::instance())
{
    m_elementId = m_element.getProperty(XMLKey::ID_);
    // With a null element or one of another type the object stays inert: there is no timer,
    // m_initialised stays false and m_folder empty. init and removeOldFiles then return at once
    // and deleteFile reports JobFailed.
    if (m_element.isNull()
        || m_element.getFieldAsString(XMLKey::TYPE) != XMLValues::RECYCLEBIN) {
        log_assert(QStringLiteral("Invalid object type"), context("RecycleBin"));
        return;
    }
    m_ownLog.reset(LogManager::createLogInterface(
        kModule, m_pFlow ? m_pFlow->getFlowName() : QString(),
        m_element.getFieldAsString(XMLKey::NAME), m_pFlow ? m_pFlow->getId() : QString(),
        m_elementId));
    // m_pLog already points to the server's log and keeps doing so when no separate log could be
    // created. It only borrows; m_ownLog is the owner.
    if (m_ownLog)
        m_pLog = m_ownLog.get();
    // Zero switches a single limit off, but all three at zero mean that nothing is kept; see
    // chooseVictims.
    m_keepCount = m_element.getFieldAsInt(XMLKey::SAVENROFJOBS);
    m_keepMegabytes = m_element.getFieldAsInt(XMLKey::SAVEMBOFJOBS);
    m_keepHours = m_element.getFieldAsInt(XMLKey::SAVEHOURSOFJOBS);
    m_moveToTrash = m_element.getFieldAsBool(XMLKey::SYSTEMRECBIN);
    m_stripUniqueName = m_element.getFieldAsBool(XMLKey::STRIPUNIKNAME);
    m_uniqueId = m_element.getUniqueId();
    // Jobs are matched by comparing path strings, so the folder needs one clean absolute spelling:
    // init and freeTarget both append "/" and a name to it. An empty folder stays empty and fails
    // the later isDir checks.
    const QString folder = m_element.getFolderPath(false);
    m_folder = folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Only created here; start() sets it running once init has filled the record.
    m_timer = std::make_unique<TimerThreadRB>(cleanupIntervalMs, this);
    m_initialised = true;
}

RecycleBin::~RecycleBin()
{
    // The thread must have ended before members are destroyed. m_record, m_mutex and m_ownLog are
    // declared after m_timer and so are destroyed before it, while a running pass would still be
    // using them.
    if (m_timer)
        m_timer->stop();
}

void RecycleBin::start()
{
    // Calling start again adds no job twice, because init skips recorded paths, and the isRunning
    // check keeps a running thread from being started a second time.
    init();
    if (m_timer && !m_timer->isRunning())
        m_timer->start();
}

void RecycleBin::stop()
{
    if (m_timer)
        m_timer->stop();
}

int RecycleBin::getType() const
{
    return RunnableRecycleBin;
}

QString RecycleBin::getElementId() const
{
    return m_elementId;
}

QStringList RecycleBin::keptJobs() const
{
    QMutexLocker locker(&m_mutex);
    QStringList paths;
    for (const DeletedFile &job : m_record)
        paths << job.path;
    return paths;
}

// Tests one folder entry against its ticket. An entry without prefix, ticket or matching mark is
// logged and refused, so init does not put it under the limits. *entered is written only when the
// result is true.
bool RecycleBin::placedHere(const QString &path, QDateTime *entered) const
{
    const QString name = QFileInfo(path).fileName();
    const QString prefix = FileManager::getPrefix(name);
    if (prefix.isEmpty()) {
        log_debug(QStringLiteral("Recycle bin contains jobs without unique prefix: ") + name,
                  context("init"));
        return false;
    }
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(prefix));
    if (!ticket) {
        log_debug(QStringLiteral("Failed to find job ticket for the job: ") + prefix,
                  context("init"));
        return false;
    }
    // The bin's own mark: the ticket's last action is this element of this
    // flow, it names the job by its present name and holds the entry time.
    const IJTAction action = static_cast<const IJT *>(ticket.get())->getActiveAction();
    // Missing or differently written text gives an invalid time, which the test below takes as a
    // sign that this bin did not place the item.
    const QDateTime time =
        QDateTime::fromString(action.getProperty(XMLKey::TIMESTAMP), kTimeFormat);
    // All of these must hold. A job that was renamed in the folder but kept its prefix still finds
    // its ticket, yet the ticket names the old file, so the last comparison fails and the item
    // stays. The flow id is compared only when the bin has a flow.
    const bool ours = !action.isNull() && time.isValid()
        && (!m_pFlow || ticket->getFlowId() == m_pFlow->getId())
        && action.getProperty(XMLKey::OBJECTID) == m_elementId
        && QFileInfo(ticket->getActiveFileName()).fileName() == name;
    if (!ours) {
        log_debug(QStringLiteral("Recycle bin leaves alone an item it did not place: ") + name,
                  context("init"));
        return false;
    }
    *entered = time;
    return true;
}

// Adds the jobs found in the folder to the record, then applies all limits. The listing does not
// ask for hidden entries, so names with a leading dot, "._" companions among them, are not taken
// for jobs.
void RecycleBin::init()
{
    if (!m_initialised || !QFileInfo(m_folder).isDir())
        return;
    // The folder is read and the tickets opened without the lock; jobs that
    // enter meanwhile are recorded by deleteFile and not taken twice.
    const QFileInfoList entries =
        QDir(m_folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Unsorted);
    QList<QPair<QDateTime, DeletedFile>> found;
    for (const QFileInfo &entry : entries) {
        const QString path = m_folder + QLatin1Char('/') + entry.fileName();
        QDateTime entered;
        if (!placedHere(path, &entered))
            continue;
        DeletedFile job;
        job.path = path;
        job.size = FileHandler::getByteCount(path, false);
        found.append({entered, job});
    }
    {
        QMutexLocker locker(&m_mutex);
        // Covers jobs recorded since the listing as well as those from an earlier start. A second
        // entry for a path would count the job twice against the limits.
        QSet<QString> known;
        for (const DeletedFile &job : qAsConst(m_record))
            known.insert(job.path);
        for (const auto &item : qAsConst(found)) {
            if (!known.contains(item.second.path))
                m_record.insert(item.first, item.second);
        }
    }
    // Must stay outside the block above: applyLimits locks the same non-recursive mutex. Jobs that
    // grew too old while the bin was stopped go here.
    applyLimits(Pass::All);
}

QString RecycleBin::freeTarget(const QString &fileName) const
{
    // An item of that name (or its companion) in the bin already: the job
    // gets a numbered name, its prefix staying in front, rather than
    // replacing it.
    const QFileInfo info(fileName);
    // The cut is at the last dot only, so "a.b.pdf" turns into "a.b2.pdf" and keeps its extension.
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    QString candidate = m_folder + QLatin1Char('/') + fileName;
    // With "job.pdf" and "job2.pdf" present the result is "job3.pdf". A lone "._job.pdf" also
    // makes "job.pdf" count as taken, since the companion of the new job would need that name.
    for (qint64 n = 2; itemExists(candidate) || itemExists(companionOf(candidate)); ++n) {
        QString name = base + QString::number(n);
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
        candidate = m_folder + QLatin1Char('/') + name;
    }
    return candidate;
}

DVCore::JobResult RecycleBin::deleteFile(const QString &path, const IJT *ticket,
                                         ILogInterface *log)
{
    if (!log)
        log = m_pLog;
    // A missing folder is not created here. addProblemObject looks for the cause, and whether it
    // finds one decides between holding and failing the job.
    if (!m_initialised || !QFileInfo(m_folder).isDir())
        return addProblemObject(ticket, log) ? JobHeld : JobFailed;

    // Taken once, for both the ticket and the record key, so that after a restart the job sorts
    // and ages exactly as before.
    const QDateTime now = Clock::now();
    const QFileInfo source(path);
    const QString name = source.fileName();
    // A path such as "/jobs/" has an empty file name and "/jobs/.." has "..". Joined to m_folder
    // these would mean the folder itself or its parent instead of an item in it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        log_assert(QStringLiteral("Invalid job path: ") + path, context("deleteFile"));
        log->log(SevError, QStringLiteral("Failed to move job to folder '%1'"), m_folder, true);
        return JobFailed;
    }
    const QString target = freeTarget(name);
    FileManager *files = FileManager::instance();
    // Once blocked, the target has to be released on each way out: unblock after a successful move
    // or when some item is at that path, removeBlocked when nothing is there.
    files->block(target);
    QString finalPath;
    const bool moved = FileHandler::rename(source.absoluteFilePath(), target, finalPath,
                                           m_uniqueId, true, nullptr);

    LogMessage message;
    // The source details go only into the bin's own log; a log passed in by the caller gets just
    // the target fields.
    if (log == m_pLog) {
        message.file = name;
        message.ticket = FileManager::getPrefix(name);
        message.folder = source.absolutePath();
    }
    const QFileInfo placed(moved ? finalPath : target);
    message.outfile = placed.fileName();
    message.outfolder = placed.absolutePath();
    message.argument = QFileInfo(placed.absolutePath()).fileName();

    if (!moved) {
        // The move cleans up after itself: an item at the name now is not
        // ours (it came meanwhile) and stays.
        if (itemExists(target))
            files->unblock(target);
        else
            files->removeBlocked(target);
        return addProblemObject(ticket, log) ? JobHeld : JobFailed;
    }

    log->log(SevInfo, QStringLiteral("Job '%4' was moved to the recycle bin's backing folder"),
             message, false);
    if (ticket) {
        // The changes are made on the object createUpdated returns, which is owned here; the
        // caller's ticket is const and is not written to.
        std::unique_ptr<IJT> updated(ticket->createUpdated());
        updated->setState(IJTStateMoved);
        updated->getActiveAction().setProperty(XMLKey::TIMESTAMP, now.toString(kTimeFormat));
        // Stored under the path the move reported, and before the target is unblocked, so the mark
        // is in place when the block is lifted.
        files->setFileIJT(finalPath, updated.get());
    }
    files->unblock(target);
    // The size is measured once and outside the lock. The megabyte limit keeps using this figure
    // even if the item changes later.
    DeletedFile job;
    job.path = finalPath;
    job.size = FileHandler::getByteCount(finalPath, false);
    {
        QMutexLocker locker(&m_mutex);
        m_record.insert(now, job);
    }
    // Runs on the calling job thread and may remove older jobs or, with no limits set, this one.
    // The outcome does not affect the result, because the move itself has succeeded.
    applyLimits(Pass::All);
    return JobFinished;
}

// Looks for a cause after a failed move, testing access first, then write permission, then space.
// True means a cause was found and reported to the problem manager, and deleteFile answers
// JobHeld. An empty m_folder yields no cause.
bool RecycleBin::addProblemObject(const IJT *ticket, ILogInterface *log)
{
    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    QString reason;
    if (!m_folder.isEmpty()) {
        // The parent is examined because the backing folder itself may be what is missing: for
        // "/jobs/bin" the checks look at "/jobs".
        const QString holder = QFileInfo(m_folder).absolutePath();
        if (!QFileInfo(holder).isDir() || !mayAccess(holder, R_OK | X_OK)) {
            reason = QStringLiteral("Failed to move job; can't access target folder");
        } else if (!mayAccess(holder, W_OK | X_OK)) {
            reason = QStringLiteral("Failed to move job; no write permission for target folder");
        } else {
            // A negative figure is not taken as a lack of space. Without a ticket the source name
            // is empty and the comparison is skipped as well.
            const qint64 freeBytes = FileHandler::getFreeSpace(holder);
            const QString job = action.getProperty(XMLKey::SOURCEFILENAME);
            if (freeBytes >= 0 && !job.isEmpty()
                && freeBytes < FileHandler::getByteCount(job, false))
                reason = QStringLiteral("Failed to move file; insufficient disk space on target "
                                        "volume");
        }
    }
    // The job's problem cause in either case: a held job shows it on the
    // dashboard, a failed one in the problem jobs folder.
    if (log)
        log->log(SevError, QStringLiteral("Failed to move job to folder '%1'"), m_folder, true);
    if (reason.isEmpty())
        return false;
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const QString jobName = QFileInfo(action.getProperty(XMLKey::SOURCEFILENAME)).fileName();
    ProblemProcessManager::instance()->addProblemObject(const_cast<Flow *>(m_pFlow), elementId,
                                                        QStringLiteral("Control"), jobName,
                                                        reason, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Limits

void RecycleBin::removeOldFiles()
{
    // While the folder is missing the pass is skipped altogether. Otherwise cleanupDeletedFiles
    // would find none of the jobs and empty the record.
    if (!m_initialised || !QFileInfo(m_folder).isDir())
        return;
    applyLimits(Pass::Age);
}

void RecycleBin::onTimer()
{
    removeOldFiles();
}

void RecycleBin::cleanupDeletedFiles()
{
    // Works in three steps, copying paths under the lock, looking at the disk without it, then
    // erasing under it again. Jobs being removed are left out, as the thread removing them settles
    // their entries.
    QStringList paths;
    {
        QMutexLocker locker(&m_mutex);
        for (const DeletedFile &job : qAsConst(m_record)) {
            if (!m_removing.contains(job.path))
                paths << job.path;
        }
    }
    QSet<QString> gone;
    for (const QString &path : qAsConst(paths)) {
        if (!itemExists(path))
            gone.insert(path);
    }
    if (gone.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    for (auto it = m_record.begin(); it != m_record.end();) {
        // The mark is tested again because another thread may have chosen the job while the lock
        // was released.
        if (gone.contains(it->path) && !m_removing.contains(it->path))
            it = m_record.erase(it);
        else
            ++it;
    }
}

// Applies the limits in the order count, size, age, each walking m_record from the oldest entry.
// Jobs in `failed` are not offered again, which is what lets applyLimits come to an end.
QList<DeletedFile> RecycleBin::chooseVictims(Pass pass, const QSet<QString> &failed)
{
    QList<DeletedFile> victims;
    QSet<QString> chosen;
    const auto selectable = [&](const DeletedFile &job) {
        return !m_removing.contains(job.path) && !failed.contains(job.path)
            && !chosen.contains(job.path);
    };
    const auto choose = [&](const DeletedFile &job) {
        victims.append(job);
        chosen.insert(job.path);
    };
    // Without any limit the full pass takes everything selectable. The age pass then chooses
    // nothing, so a job that could not be removed waits for the next full pass.
    const bool anyLimit = m_keepCount != 0 || m_keepMegabytes != 0 || m_keepHours != 0;
    if (pass == Pass::All && !anyLimit) {
        for (const DeletedFile &job : qAsConst(m_record)) {
            if (selectable(job))
                choose(job);
        }
    }
    // A job another thread is letting go counts as gone; one whose removal
    // failed in this pass stays and counts.
    if (pass == Pass::All && m_keepCount != 0) {
        qsizetype kept = 0;
        for (const DeletedFile &job : qAsConst(m_record)) {
            if (!m_removing.contains(job.path))
                ++kept;
        }
        // With a limit of 3 and jobs A to E, A and B are chosen. If A fails and B goes, the next
        // round counts 4, skips A and takes C.
        for (auto it = m_record.cbegin(); it != m_record.cend() && kept > m_keepCount; ++it) {
            if (selectable(*it)) {
                choose(*it);
                --kept;
            }
        }
    }
    if (pass == Pass::All && m_keepMegabytes != 0) {
        const qint64 limit = qint64(m_keepMegabytes) * kMegabyte;
        // Jobs already chosen by count are left out of the total. With a 10 MB limit and 6, 3 and
        // 5 MB, oldest first, the total of 14 drops to 8 once the oldest goes, and the walk stops.
        // A total equal to the limit is allowed.
        qint64 total = 0;
        for (const DeletedFile &job : qAsConst(m_record)) {
            if (!m_removing.contains(job.path) && !chosen.contains(job.path))
                total += job.size;
        }
        for (auto it = m_record.cbegin(); it != m_record.cend() && total > limit; ++it) {
            if (selectable(*it)) {
                choose(*it);
                total -= it->size;
            }
        }
    }
    if (m_keepHours != 0) {
        const QDateTime now = Clock::now();
        // Widened before multiplying, since an int product would overflow above 596523 hours.
        const qint64 keepSeconds = qint64(m_keepHours) * 3600;
        for (auto it = m_record.cbegin(); it != m_record.cend(); ++it) {
            // A job that entered at 10:00 with a limit of 2 hours is still kept at exactly 12:00
            // and goes after that. Stopping here relies on the record being sorted by entry time.
            if (!(it.key().addSecs(keepSeconds) < now))
                break; // the rest is younger
            if (selectable(*it))
                choose(*it);
        }
    }
    // Marking must happen under the same lock as the choice, or a second thread could choose these
    // jobs too.
    for (const DeletedFile &job : qAsConst(victims))
        m_removing.insert(job.path);
    return victims;
}

void RecycleBin::applyLimits(Pass pass)
{
    cleanupDeletedFiles();
    // Jobs are chosen under the lock and let go without it, a round at a
    // time; a job that could not go stays recorded and the next round takes
    // the one after it, until the limits hold or nothing is left to try.
    QSet<QString> failed;
    // Each round either erases a chosen job or puts it into `failed`, so the rounds run out.
    for (;;) {
        QList<DeletedFile> victims;
        {
            QMutexLocker locker(&m_mutex);
            victims = chooseVictims(pass, failed);
        }
        if (victims.isEmpty())
            return;
        QList<Removal> outcomes;
        for (const DeletedFile &job : qAsConst(victims))
            outcomes.append(removeFile(job.path));
        // This lock is released at the end of the round, before the next round locks again.
        QMutexLocker locker(&m_mutex);
        for (int i = 0; i < victims.size(); ++i) {
            const QString &path = victims.at(i).path;
            const Removal &outcome = outcomes.at(i);
            // The mark carries the old path, so it is cleared by that path even when the job now
            // has another name.
            m_removing.remove(path);
            for (auto it = m_record.begin(); it != m_record.end(); ++it) {
                if (it->path != path)
                    continue;
                if (outcome.removed) {
                    m_record.erase(it);
                } else {
                    // The entry has to follow a changed name; otherwise cleanupDeletedFiles would
                    // find nothing at the old path and forget a job that is still in the folder.
                    it->path = outcome.stillAt;
                    failed.insert(outcome.stillAt);
                }
                break;
            }
        }
    }
}

// Touches the disk and the log but not the record; applyLimits enters the outcome there
// afterwards.
RecycleBin::Removal RecycleBin::removeFile(const QString &path)
{
    const QFileInfo info(path);
    LogMessage message;
    message.file = info.fileName();
    message.argument = info.fileName();
    message.ticket = FileManager::getPrefix(info.fileName());
    message.folder = info.absolutePath();

    Removal outcome;
    // Preset so that a failure without any renaming leaves the recorded path as it is.
    outcome.stillAt = path;
    if (m_moveToTrash) {
        outcome.removed = moveToTrash(path, &outcome.stillAt);
        if (outcome.removed)
            m_pLog->log(SevInfo,
                        QStringLiteral("Job '%1' was moved from the recycle bin's backing folder "
                                       "to the system recycle bin"),
                        message, false);
        else
            m_pLog->log(SevInfo,
                        QStringLiteral("Can't move job '%1' from the recycle bin's backing "
                                       "folder to the system recycle bin"),
                        message, true);
        return outcome;
    }
    outcome.removed = FileHandler::remove(path, true);
    if (outcome.removed)
        m_pLog->log(SevInfo, QStringLiteral("Job '%1' was removed from the recycle bin's backing "
                                            "folder"),
                    message, false);
    else
        m_pLog->log(SevError, QStringLiteral("Can't remove job '%1' from the recycle bin's backing "
                                             "folder"),
                    message, true);
    return outcome;
}

// Renames the job inside the bin first, if wanted, so that the trash receives the shorter name. On
// failure it tries to restore the old name; *stillAt is changed only when that does not work
// either.
bool RecycleBin::moveToTrash(const QString &path, QString *stillAt)
{
    QString item = path;
    if (m_stripUniqueName) {
        // The name without prefix is taken only when it is free in the bin:
        // an item of that name there is the user's and stays.
        const QString stripped = FileManager::instance()->filePathWithoutPrefix(path, true);
        // Equal paths mean there was no prefix to drop. When the rename is refused, the job goes
        // to the trash under its full name.
        if (stripped != QDir::cleanPath(QFileInfo(path).absoluteFilePath())
            && renameWithoutReplacing(path, stripped))
            item = stripped;
    }
    QString storedAs;
    if (FileHandler::moveToRecycleBin(item, &storedAs)) {
        const QString name = QFileInfo(item).fileName();
        // A stored name that begins with the whole job name, whatever follows it, gives no
        // warning. A shortened one is only reported; the job has still gone.
        if (!storedAs.startsWith(name))
            m_pLog->log(SevWarning,
                        QStringLiteral("The name is too long for the system recycle bin, which "
                                       "keeps the job under a shorter name (its record keeps the "
                                       "whole): '%1'"),
                        storedAs, false);
        return true;
    }
    // The job stays in the bin; under its own name again when it can be.
    if (item != path && !renameWithoutReplacing(item, path))
        *stillAt = item;
    return false;
}
