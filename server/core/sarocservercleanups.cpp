#include "server/core/sarocjobstarter.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/jobhandover.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/progressinfomanager.h"
#include "core/metadata/metadatamanager.h"
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

using namespace DVCore;

namespace {

const QString kCheckTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kCleanupContext = QStringLiteral("SarocServer::cleanImmobileIJTs");
// What IJT::open renames a damaged ticket file to: "<name>.damaged-<stamp>".
const QString kDamagedMark = QStringLiteral(".damaged-");
const QString kDamagedStampFormat = QStringLiteral("yyyyMMdd-hhmmss");
// The clean-up's steps: tickets looked at, then a pause.
constexpr int kCleanupStep = 64;
constexpr unsigned long kCleanupPauseMs = 2;

// The job ids (upper case) of every ticket object alive in this process:
// jobs waiting in the queue, running, held, being received or read by a
// client. Whoever holds such an object may save it whole at any time.
QSet<QString> liveJobIds()
{
    QSet<QString> ids;
    const QStringList families = JobFamiliesHandler::getFamilies();
    for (const QString &family : families) {
        const QSet<QString> members = JobFamiliesHandler::getFamilyMembers(family);
        for (const QString &id : members) {
            if (!id.isEmpty())
                ids.insert(id.toUpper());
        }
    }
    return ids;
}

// Something (a file, a folder, a link) is at `path`.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The ticket's job is gone: neither its file or folder nor the copy in the
// problem jobs folder is there, while the folder that held it is (a folder
// that is missing may be an unmounted volume: nothing is proven then), and
// no checkpoint has sent it on. Jobs alive in this process are ruled out
// by the caller.
bool jobIsGone(IJT &ticket, const QSet<QString> &problemJobs)
{
    const QString active = ticket.getActiveFileName();
    if (active.isEmpty() || entryExists(active))
        return false;
    // The job of an original left in place, recorded and still under its
    // hidden name: the next start names it.
    if (LeaveOriginalsList::hasStagedJob(active))
        return false;
    // A job that left the flow under its own name (an end folder stripped
    // its prefix): its ticket is its record, kept for the keeping period
    // whatever became of the file.
    if (!ticket.getStrippedFileName().isEmpty())
        return false;
    const QString jobId = ticket.getJobId().toUpper();
    if (jobId.isEmpty() || problemJobs.contains(jobId)
        || FileManager::instance()->jobIsAcquiredByCheckpoint(ticket.getJobId()))
        return false;
    if (!QFileInfo(QFileInfo(active).absolutePath()).isDir())
        return false;
    ProblemJobDetails details;
    if (ticket.getProblemJobDetails(details)) {
        for (const QString &path : {details.pathInProblemJobFolder, details.retryJobPath}) {
            if (!path.isEmpty() && entryExists(path))
                return false;
        }
    }
    return true;
}

QSet<QString> problemJobIds()
{
    QSet<QString> ids;
    const QList<ProblemJobDetails> records = ProblemJobManager::instance()->getDisplayData();
    for (const ProblemJobDetails &record : records)
        ids.insert(record.jobId.toUpper());
    return ids;
}

// How deep the look for jobs goes below a folder that holds folders of
// elements (a flow's base folder) or levels of jobs (a hierarchy), and how
// many entries it looks at in all: bounds against a tree without end.
constexpr int kFoundDepth = 8;
constexpr qint64 kFoundEntries = 4000000;

// A folder to look for jobs in, with how deep below it.
struct JobPlace
{
    QString folder;
    int depth = 0;
};

// Puts every item with a unique name prefix in `place` into `found` (the
// first place a job id is seen in stays), and looks into the folders
// without a prefix `depth` levels down; `budget` counts the entries left.
void collectJobs(const QString &folder, int depth, QHash<QString, QString> &found, qint64 &budget)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (--budget < 0)
            return;
        const QString jobId = FileManager::getPrefix(entry.fileName()).toUpper();
        if (!jobId.isEmpty()) {
            if (!found.contains(jobId))
                found.insert(jobId, entry.absoluteFilePath());
            continue;
        }
        if (depth > 0 && entry.isDir() && !entry.isSymLink())
            collectJobs(entry.absoluteFilePath(), depth - 1, found, budget);
    }
}

// The normalised text of a ticket, to see whether it changed.
QByteArray ticketText(const IJT &ticket)
{
    return ticket.getDocument() ? ticket.getDocument()->saveToBytes() : QByteArray();
}

} // namespace

void SarocServer::performAppDataCleanup()
{
    if (!m_running.load())
        m_cleanupStop.store(true);
    if (m_cleanupThread.joinable()) {
        if (m_cleanupRunning.load(std::memory_order_acquire))
            return;
        m_cleanupThread.join();
        m_lastCleanup = Clock::now();
    }
    if (!m_running.load())
        return;
    const QDateTime now = Clock::now();
    const qint64 period = qint64(mServerSettings.getCleanUpPeriod()) * 3600;
    if (!m_cleanupRequested.load() && !(m_lastCleanup.addSecs(period) < now))
        return;
    // A request made while the pass runs is served by the next pass.
    m_cleanupRequested.store(false);
    m_cleanupStop.store(false);
    m_cleanupRunning.store(true, std::memory_order_release);
    ILogInterface *log = logInterface(); // looked up here, on the dispatch thread
    try {
        m_cleanupThread = std::thread([this, log] {
            runAppDataCleanup(log);
            m_cleanupRunning.store(false, std::memory_order_release);
            wakeDispatcher(); // to be joined
        });
    } catch (const std::system_error &error) {
        m_cleanupRunning.store(false);
        m_lastCleanup = now; // tried again after the period
        log_error(QStringLiteral("The clean-up of internal job tickets and logs could not start: ")
                      + QString::fromLocal8Bit(error.what()),
                  QStringLiteral("SarocServer::performAppDataCleanup"));
    }
}

void SarocServer::stopAppDataCleanup()
{
    m_cleanupStop.store(true);
    if (m_cleanupThread.joinable())
        m_cleanupThread.join();
    m_cleanupRunning.store(false);
    m_cleanupStop.store(false);
}

void SarocServer::runAppDataCleanup(ILogInterface *log)
{
    // The pass gives the processors to the jobs first: at nice 10 it runs
    // on what they leave.
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
    log->log(SevInfo, QStringLiteral("Started cleaning up internal job tickets and logs"), false);
    // Jobs start and go on running meanwhile: the clean-up leaves alone
    // every ticket whose job is alive in this process, and changes tickets
    // only through IJT::changeFile, so no job waits for another's end.
    cleanImmobileIJTs();
    if (!m_cleanupStop.load())
        cleanOldLogs();
    log->log(SevInfo, QStringLiteral("Finished cleaning up internal job tickets and logs"), false);
}

QHash<QString, QString> SarocServer::jobsInFlowFolders()
{
    QList<JobPlace> places;
    {
        // The client lock keeps the flows from being removed while their
        // folders are read out; the folders are looked at without it.
        QMutexLocker client(&m_clientLock);
        const QString backing = mServerSettings.getBaseFolder();
        const bool backingThere = !backing.isEmpty() && QFileInfo(backing).isDir();
        for (const Flow *flow : getFlows()) {
            if (!flow)
                continue;
            // Below the base folder: the elements' own folders and those
            // kept for the jobs they hold after their element went.
            if (backingThere) {
                const QString base = flow->getFlowBaseFolder(backing);
                if (!base.isEmpty())
                    places.append({base, kFoundDepth});
            }
            for (const FlowObject &object : flow->getFlowObjects()) {
                const QString folder = object.getFolderPath(true);
                if (folder.isEmpty())
                    continue;
                const QString type = object.getFieldAsString(XMLKey::TYPE);
                const bool levels = type == XMLValues::SUBMITHIERARCHY
                    || type == XMLValues::ARCHIVEHIERARCHY;
                places.append({folder, levels ? kFoundDepth : 0});
            }
        }
    }
    QHash<QString, QString> found;
    qint64 budget = kFoundEntries;
    for (const JobPlace &place : std::as_const(places)) {
        if (m_cleanupStop.load() || budget < 0)
            break;
        collectJobs(place.folder, place.depth, found, budget);
    }
    if (budget < 0)
        log_debug(QStringLiteral("Too many entries in the flows' folders; the look for jobs stopped "
                                 "early"),
                  kCleanupContext);
    return found;
}

SarocServer::TicketVerdict SarocServer::judgeTicket(IJT &ticket, const QSet<QString> &problemJobs,
                                                    qint64 keepSeconds,
                                                    const QHash<QString, QString> &found)
{
    bool mobile = false;
    {
        // The client lock keeps the flow from being removed while its
        // folders are looked at; the flows lock is held only for the look-up.
        QMutexLocker client(&m_clientLock);
        const Flow *flow = getFlowById(ticket.getFlowId(), true);
        mobile = flow && FileManager::fileIsMobile(&ticket, flow);
    }
    if (mobile)
        return ticket.getCheckTime().isEmpty() ? TicketVerdict::Keep : TicketVerdict::ClearMark;
    // A job on its way into the hidden items of a hand-over that a kill cut
    // short: the watcher that finds its input finishes it.
    if (JobHandOver::isPending(ticket))
        return TicketVerdict::Keep;
    // A job that lies in a folder of a flow is alive, wherever its ticket
    // says it is: in a folder where jobs wait (a checkpoint, a kept folder),
    // in an end folder, or where it was moved to the moment before a crash
    // that lost its ticket's next save. A ticket that names a place where
    // nothing is gets the place the job was found in.
    const QString foundAt = found.value(ticket.getJobId().toUpper());
    if (!foundAt.isEmpty()) {
        const QString active = ticket.getActiveFileName();
        if (active != foundAt && !entryExists(active) && entryExists(foundAt))
            return TicketVerdict::Relink;
        return ticket.getCheckTime().isEmpty() ? TicketVerdict::Keep : TicketVerdict::ClearMark;
    }
    if (jobIsGone(ticket, problemJobs))
        return TicketVerdict::RemoveGone;
    const QString checkTime = ticket.getCheckTime();
    if (checkTime.isEmpty())
        return TicketVerdict::Mark;
    const QDateTime since = QDateTime::fromString(checkTime, kCheckTimeFormat);
    if (since.isValid() && since.addSecs(keepSeconds) < Clock::now())
        return TicketVerdict::RemoveExpired;
    return TicketVerdict::Keep;
}

void SarocServer::cleanImmobileIJTs()
{
    QList<QString> keep;
    QStringList removed;
    const qint64 keepSeconds = qint64(mServerSettings.getKeepIJTPeriod()) * 3600;
    // A ticket written after the pass began may belong to a job that is
    // only now arriving: it is never judged gone in this pass.
    const QDateTime passStart = QDateTime::currentDateTime();
    const QSet<QString> problemJobs = problemJobIds();
    // Listed before any ticket is read: a job moved since is found by its
    // ticket, which readers see as its last save left it.
    const QHash<QString, QString> found = jobsInFlowFolders();
    const QDir tickets(mServerSettings.getTicketsFolder());
    const QFileInfoList folders = tickets.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    int stepLeft = kCleanupStep;
    bool stopped = false;
    // The pass is summed up in one message, not one per ticket.
    qint64 kept = 0;
    qint64 marked = 0;
    qint64 deleted = 0;
    for (const QFileInfo &folder : folders) {
        if (stopped)
            break;
        const QFileInfoList files = QDir(folder.absoluteFilePath()).entryInfoList(QDir::Files, QDir::NoSort);
        for (const QFileInfo &file : files) {
            // In steps of a bounded number of tickets, each followed by a
            // pause: the tickets of new jobs get the disk in between. A
            // server that stops ends the pass at the next ticket.
            if (m_cleanupStop.load()) {
                stopped = true;
                break;
            }
            if (--stepLeft <= 0) {
                stepLeft = kCleanupStep;
                QThread::msleep(kCleanupPauseMs);
            }
            const QString path = file.absoluteFilePath();
            if (file.fileName().contains(kDamagedMark)) {
                if (removeOldDamagedTicket(file, keepSeconds))
                    ++deleted;
                continue;
            }
            std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
            if (!ticket) {
                // IJT::open sets a file proven damaged aside (so it is no
                // longer there) and leaves one it could not read this time
                // (missing, unreadable, out of descriptors) where it is.
                if (entryExists(path)) {
                    log_error(QStringLiteral("IJT could not be read; it is kept: ") + path,
                              kCleanupContext);
                    keepDatasetsOfJob(file.completeBaseName(), keep);
                    ++kept;
                } else {
                    log_debug(QStringLiteral("Deleting corrupted IJT"), kCleanupContext);
                    removed.append(file.completeBaseName());
                    ++deleted;
                }
                continue;
            }
            const QStringList datasets = ticket->getDatasetsReferencedFileNames();
            const TicketVerdict verdict = judgeTicket(*ticket, problemJobs, keepSeconds, found);
            bool gone = false;
            switch (verdict) {
            case TicketVerdict::Keep:
                break;
            case TicketVerdict::Relink: {
                const QString judged = ticket->getActiveFileName();
                const QString jobId = ticket->getJobId().toUpper();
                ticket.reset();
                relinkTicket(path, judged, found.value(jobId));
                break;
            }
            case TicketVerdict::ClearMark:
            case TicketVerdict::Mark:
                ticket.reset();
                changeCheckTime(path, verdict == TicketVerdict::Mark);
                if (verdict == TicketVerdict::Mark)
                    ++marked;
                break;
            case TicketVerdict::RemoveGone:
                if (file.lastModified() >= passStart)
                    break;
                Q_FALLTHROUGH();
            case TicketVerdict::RemoveExpired:
                gone = removeTicket(path, std::move(ticket), verdict, problemJobs, keepSeconds);
                break;
            }
            // The datasets of a ticket deleted now go too, unless another
            // ticket names them.
            if (gone) {
                removed.append(file.completeBaseName());
                ++deleted;
            } else {
                keep.append(datasets);
                if (verdict != TicketVerdict::Mark)
                    ++kept;
            }
        }
    }
    LogMessage summary;
    summary.severity = SevInfo;
    summary.module = QStringLiteral("Control");
    summary.operation = stopped
        ? QStringLiteral("Clean-up of internal job tickets stopped early: %1")
        : QStringLiteral("Cleaned up internal job tickets: %1");
    summary.argument = QStringLiteral("%1 kept, %2 marked, %3 deleted").arg(kept).arg(marked).arg(deleted);
    Logging::instance()->log(summary, false);
    ProgressInfoManager::invalidateItems(removed);
    // A pass cut short did not see every ticket that may name a dataset.
    if (!stopped)
        removeUnreferencedDatasets(keep, passStart);
}

void SarocServer::changeCheckTime(const QString &path, bool mark)
{
    // Only the mark changes, on the text the file holds at that moment.
    const IJT::FileChange outcome = IJT::changeFile(path, [mark](IJT &current) {
        if (mark == !current.getCheckTime().isEmpty())
            return false;
        if (mark)
            current.setCheckTime(Clock::now().toString(kCheckTimeFormat));
        else
            current.clearCheckTime();
        return true;
    });
    if (outcome == IJT::FileChange::Busy)
        log_debug(QStringLiteral("IJT changed while it was looked at; left for the next clean-up: ")
                      + path,
                  kCleanupContext);
}

void SarocServer::relinkTicket(const QString &path, const QString &judged, const QString &jobPath)
{
    // A job alive in this process saves its own ticket, naming its place.
    const QString jobId = FileManager::getPrefix(QFileInfo(jobPath).fileName()).toUpper();
    if (jobId.isEmpty() || liveJobIds().contains(jobId))
        return;
    const IJT::FileChange outcome = IJT::changeFile(path, [&](IJT &current) {
        if (current.getActiveFileName() != judged || entryExists(judged) || !entryExists(jobPath))
            return false;
        FileManager::takeJobAt(current, jobPath);
        current.clearCheckTime();
        return true;
    });
    if (outcome == IJT::FileChange::Changed) {
        LogMessage message;
        message.severity = SevInfo;
        message.module = QStringLiteral("Control");
        message.operation = QStringLiteral("Job ticket named '%1', where the job no longer is; it "
                                           "now names the job where it was found");
        message.argument = judged;
        message.file = QFileInfo(jobPath).fileName();
        message.folder = QFileInfo(jobPath).absolutePath();
        Logging::instance()->log(message, false);
    } else if (outcome == IJT::FileChange::Busy) {
        log_debug(QStringLiteral("IJT changed while it was looked at; left for the next clean-up: ")
                      + path,
                  kCleanupContext);
    }
}

bool SarocServer::removeTicket(const QString &path, std::unique_ptr<IJT> ticket,
                               TicketVerdict verdict, const QSet<QString> &problemJobs,
                               qint64 keepSeconds)
{
    const QString jobId = ticket->getJobId().toUpper();
    const QByteArray judged = ticketText(*ticket);
    // The object read here would count as a live one.
    ticket.reset();
    if (liveJobIds().contains(jobId)) {
        log_debug(QStringLiteral("IJT of a job in progress is kept: ") + path, kCleanupContext);
        return false;
    }
    // Read again after that look: a ticket saved since it was judged is
    // judged again next time.
    std::unique_ptr<IJT> again(IJT::open(path, true, false));
    if (!again || ticketText(*again) != judged
        || judgeTicket(*again, problemJobs, keepSeconds) != verdict)
        return false;
    again.reset();
    return FileHandler::remove(path, true);
}

bool SarocServer::removeOldDamagedTicket(const QFileInfo &file, qint64 keepSeconds)
{
    // Kept for the keeping period from the moment it was set aside.
    const QString name = file.fileName();
    const QString stamp = name.mid(name.indexOf(kDamagedMark) + kDamagedMark.size(),
                                   kDamagedStampFormat.size());
    const QDateTime since = QDateTime::fromString(stamp, kDamagedStampFormat);
    if (!since.isValid() || !(since.addSecs(keepSeconds) < Clock::now()))
        return false;
    log_debug(QStringLiteral("Deleting corrupted IJT"), kCleanupContext);
    return FileHandler::remove(file.absoluteFilePath(), true);
}

void SarocServer::keepDatasetsOfJob(const QString &jobId, QList<QString> &keep)
{
    // A ticket that can't be read now may name any dataset of its job.
    const QDir datasets(MetadataManager::instance()->datasetsFolder());
    if (jobId.isEmpty())
        return;
    const QStringList names = datasets.entryList({jobId + QLatin1Char('*')}, QDir::Files);
    keep.append(names);
}

void SarocServer::removeUnreferencedDatasets(QList<QString> keep, const QDateTime &passStart)
{
    QStringList doomed;
    // Jobs go on while the tickets are read: a dataset made since the pass
    // began, or one of a job alive now, stays; so does one that its job's
    // ticket names by now.
    const QSet<QString> live = liveJobIds();
    const QDir datasets(MetadataManager::instance()->datasetsFolder());
    const QFileInfoList files = datasets.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        if (keep.contains(name))
            continue;
        const QString jobId = name.left(5).toUpper();
        if (file.lastModified() >= passStart || live.contains(jobId)) {
            keep.append(name);
            continue;
        }
        const QString ticketName = IJT::formatFileName(QStringLiteral("_") + name.left(5)
                                                           + QStringLiteral("_x"),
                                                       false);
        if (ticketName.isEmpty()) {
            doomed.append(file.absoluteFilePath());
            continue;
        }
        std::unique_ptr<IJT> ticket(IJT::open(ticketName, false, false));
        if (ticket && ticket->getDatasetsReferencedFileNames().contains(name))
            keep.append(name);
        else if (!ticket && entryExists(IJT::getIJTSubdir(ticketName) + QLatin1Char('/') + ticketName))
            keep.append(name); // a ticket that can't be read now
        else
            doomed.append(file.absoluteFilePath());
    }
    // Only the files judged here: a dataset made meanwhile is not among them.
    for (const QString &path : std::as_const(doomed))
        FileHandler::remove(path, true);
    if (!doomed.isEmpty()) {
        log_debug(QStringLiteral("Deleted unreferenced datasets: ") + QString::number(doomed.size()),
                  kCleanupContext);
    }
}

bool SarocServer::cleanAllLogs()
{
    m_pLogManager->deleteLogItems(-1);
    return true;
}

void SarocServer::cleanupPropertySets()
{
    QList<Flow *> flows = getFlows();
    const QString folder = mServerSettings.getPropertySetsFolder();
    if (folder.isEmpty())
        return;
    // Start-up runs this before anything else can change the flows.
    QSet<QString> inUse;
    for (const Flow *flow : std::as_const(flows)) {
        for (const FlowObject &object : flow->getFlowObjects()) {
            for (const FlowObjectField &field : object.getFields()) {
                if (!field.isOpaque())
                    continue;
                const QString value = field.getValue();
                if (!value.startsWith(folder, Qt::CaseInsensitive) || !QDir::isAbsolutePath(value))
                    continue;
                inUse.insert(value.mid(folder.size()).section(QLatin1Char('/'), 1, 1));
            }
        }
    }
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (!inUse.contains(entry.fileName()))
            FileHandler::remove(entry.absoluteFilePath(), true);
    }
}
