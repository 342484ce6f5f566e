#include "server/service/mirabojobs_p.h"
#include "server/service/mirabowire_p.h"
#include "server/core/sarocserver.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/ziphelper.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/jobs/ijt.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <memory>
#include <thread>

using DVCore::FileHandler;
using MiraboWire::toCore;
#include <climits>

using MiraboWire::toQt;

namespace mirabo {

QString safeSingleName(const QString &name)
{
    const QString nfc = name.normalized(QString::NormalizationForm_C);
    if (nfc.isEmpty() || nfc == QLatin1String(".") || nfc == QLatin1String("..")
        || nfc.contains(QLatin1Char('/')) || nfc.contains(QChar(0)))
        return QString();
    return nfc;
}

QString jobNameRefusal(const QString &jobName)
{
    const QString name = safeSingleName(jobName);
    // The job's prefix ("_" five characters "_") goes before its name in
    // every folder of the flow.
    const qsizetype most = NAME_MAX - 7;
    const qsizetype bytes = QFile::encodeName(name).size();
    if (name.isEmpty() || bytes <= most)
        return QString();
    return QStringLiteral("The job name '%1…' is %2 bytes long in UTF-8; the server keeps job names "
                          "of at most %3 bytes")
        .arg(name.left(40))
        .arg(bytes)
        .arg(most);
}

QString findItem(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || name.isEmpty())
        return QString();
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().normalized(QString::NormalizationForm_C) != wanted)
            continue;
        // A link could lead anywhere: only what the upload itself holds is
        // taken.
        if (entry.isSymLink())
            return QString();
        return entry.absoluteFilePath();
    }
    return QString();
}

void startJobThread(SarocServer *server, QThread *thread, DVCore::Runnable *runnable)
{
    // The serving thread ends right after its answer: the main thread's
    // loop deletes the object once the job thread has ended (waited for
    // first: "finished" comes while the thread is still winding down).
    if (QCoreApplication *application = QCoreApplication::instance()) {
        QObject::connect(
            thread, &QThread::finished, application,
            [thread]() {
                thread->wait();
                delete thread;
            },
            Qt::QueuedConnection);
    }
    // Registered before it starts: its removal at the end of run always
    // finds the entry the shutdown waits for.
    server->addServerRunnable(runnable);
    runnable->start();
}

namespace {

// A replacement a kill cut after it set the job's old item aside (as
// ".replaced-<item>_<16 hex digits>" in the job's folder): finished when
// the new item stands in the job's place (the aside copy goes, the ticket
// names the new item), else undone (the old item goes back to its name).
// A set-aside copy of a job without a ticket is left as it is: it may be
// a job's only copy. True when the copy was dealt with.
bool settleCutReplacement(const QString &folder, const QString &name)
{
    static const QRegularExpression aside(QStringLiteral("^\\.replaced-(.+)_[0-9a-f]{16}$"));
    const QRegularExpressionMatch match = aside.match(name);
    if (!match.hasMatch())
        return false;
    const QString oldName = match.captured(1);
    const QString jobId = DVCore::FileManager::getPrefix(oldName);
    if (jobId.isEmpty())
        return false;
    DVCore::FileManager *files = DVCore::FileManager::instance();
    std::unique_ptr<DVCore::IJT> ticket(files->getFileIJTByPrefix(jobId));
    if (!ticket)
        return false;
    const QDir dir(folder);
    const QString asidePath = dir.absoluteFilePath(name);
    const QString oldPath = dir.absoluteFilePath(oldName);
    // The new item: the one the ticket names, else the job's visible item
    // in the folder (a new name the ticket was not yet told of).
    QString newPath;
    const QString named = ticket->getActiveFileName();
    if (!named.isEmpty() && named != asidePath && QFileInfo(named).exists())
        newPath = QFileInfo(named).absoluteFilePath();
    if (newPath.isEmpty()) {
        const QString head = QStringLiteral("_") + jobId + QStringLiteral("_");
        for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            if (entry.startsWith(head, Qt::CaseInsensitive)) {
                newPath = dir.absoluteFilePath(entry);
                break;
            }
        }
    }
    const QString context = QStringLiteral("mirabo::removeReplacedLeftovers");
    bool settled = false;
    if (!newPath.isEmpty()) {
        if (QFileInfo(named).absoluteFilePath() != newPath)
            files->setFileIJT(newPath, ticket.get());
        settled = FileHandler::remove(asidePath, true);
        if (!settled)
            log_error(QStringLiteral("The old copy of a replaced job can't be removed: ") + asidePath, context);
    } else if (FileHandler::rename(asidePath, oldPath, false, nullptr)) {
        settled = true;
        if (QFileInfo(named).absoluteFilePath() != oldPath)
            files->setFileIJT(oldPath, ticket.get());
    } else {
        log_error(QStringLiteral("The job set aside by a cut replacement can't be put back: ") + asidePath,
                  context);
    }
    if (!settled)
        return false;
    // The replacement is over: the job waits unlocked again.
    ticket->setCheckpointLock(QString());
    ticket->save();
    DVCore::Logging::instance()->log(
        DVCore::SevWarning,
        newPath.isEmpty()
            ? QStringLiteral("The replacement of job '%1' was cut when the server stopped; the job "
                             "waits as it was before")
                  .arg(oldPath)
            : QStringLiteral("The replacement of job '%1' was cut when the server stopped; the new "
                             "job stands in its place")
                  .arg(newPath),
        context, DVCore::LogMessage(), false);
    return true;
}

} // namespace

int removeReplacedLeftovers(SarocServer *server)
{
    // The set-aside name is ".replaced-<item>_<16 hex digits>"; the removal
    // renames it to ".~#~_del_" + that name less its last three characters
    // + a number below 100 before it deletes what it holds.
    static const QRegularExpression leftover(
        QStringLiteral("^\\.~#~_del_\\.replaced-.+_[0-9a-f]{13}[0-9]{1,2}$"));
    if (!server)
        return 0;
    QSet<QString> folders;
    for (const QString &flowId : server->listLoadedFlows()) {
        // A private copy of the flow as stored, never a live pointer.
        std::unique_ptr<DVCore::Flow> flow(
            DVCore::Flow::openFromString(server->getFlowByIdAsXML(flowId)));
        if (!flow)
            continue;
        for (const DVCore::FlowObject &object : flow->getFlowObjects()) {
            const QString folder = object.getFolderPath(true);
            if (!folder.isEmpty())
                folders.insert(QFileInfo(folder).absoluteFilePath());
        }
    }
    int removed = 0;
    for (const QString &folder : std::as_const(folders)) {
        const QStringList asides = QDir(folder).entryList(
            {QStringLiteral(".replaced-*")},
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : asides)
            settleCutReplacement(folder, name);
        const QStringList names = QDir(folder).entryList(
            {QStringLiteral(".~#~_del_.replaced-*")},
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (!leftover.match(name).hasMatch())
                continue;
            const QString path = QDir(folder).absoluteFilePath(name);
            if (FileHandler::remove(path, true)) {
                ++removed;
            } else {
                log_error(QStringLiteral("The half-deleted copy of a replaced job can't be "
                                         "removed: ")
                              + path,
                          QStringLiteral("mirabo::removeReplacedLeftovers"));
            }
        }
    }
    if (removed > 0)
        DVCore::Logging::instance()->log(
            DVCore::SevInfo,
            QStringLiteral("Removed %1 half-deleted copies of replaced jobs the earlier run left "
                           "behind")
                .arg(removed),
            QStringLiteral("mirabo::removeReplacedLeftovers"), DVCore::LogMessage(), false);
    return removed;
}

namespace {

// How long an upload's flush may take before its caller is told that the
// server's disk failed (see flushUpload).
constexpr int kFlushBoundSeconds = 60;

// Unpacks the archive into the folder and removes the archive; the item of
// that name at the top of the folder, or empty (the cause logged). An empty
// name (one refused by the caller) unpacks nothing.
QString unpackedItem(const QString &zipFile, const QString &folder, const QString &name,
                     const QString &context)
{
    QString path;
    if (name.isEmpty()) {
        // The refused name is the caller's to log.
    } else if (!ZipHelper::extractFiles(zipFile, folder, false, QString(), false)) {
        log_error(QStringLiteral("The uploaded archive can't be unpacked: ")
                      + QFileInfo(zipFile).fileName(),
                  context);
    } else {
        path = findItem(folder, name);
        if (path.isEmpty())
            log_error(QStringLiteral("The uploaded archive holds no item named ") + name, context);
    }
    FileHandler::remove(zipFile, true);
    return path;
}

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Puts an upload (or a part of one) that did not become a job into the
// problem jobs folder of the flow, as the engine does with a failed job, so
// that an operator finds it; the reason goes to the log with it. What can't
// be moved stays where it is, and the log says where.
void parkUpload(SarocServer *server, const QString &flowId, const QString &path,
                const QString &reason, const QString &context)
{
    if (!itemExists(path))
        return;
    // The flow as stored: a private copy, so that a flow removed meanwhile
    // is never read through a stale pointer. Without it the item goes to
    // the top of the problem jobs folder.
    std::unique_ptr<DVCore::Flow> flow(
        DVCore::Flow::openFromString(server->getFlowByIdAsXML(flowId)));
    ProblemJobInfo info;
    info.sourceFilePath = path;
    info.flowId = flowId;
    info.reason = reason;
    info.message = reason;
    FileHandler::moveProblemFile(&info, nullptr, flow.get(), nullptr);
    if (itemExists(path))
        log_error(QStringLiteral("The upload could not be moved to the problem jobs folder and "
                                 "stays at ")
                      + path,
                  context);
}

// The items at the top of the upload's folder that are not the job's item
// (nor its "._" companion, which travels with it): logged, then parked, so
// that nothing the client sent is lost when the folder goes with the job.
void parkLeftovers(SarocServer *server, const QString &flowId, const QString &folder,
                   const QString &jobPath, const QString &jobName, const QString &context)
{
    const QString jobItem = QFileInfo(jobPath).fileName();
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name == jobItem || name == QStringLiteral("._") + jobItem)
            continue;
        const QString reason =
            QStringLiteral("The upload's item %1 is not part of job %2").arg(name, jobName);
        DVCore::Logging::instance()->log(DVCore::SevWarning, reason, false);
        parkUpload(server, flowId, entry.absoluteFilePath(), reason, context);
    }
}

// The received archive under a name an operator recognises ("<job>.zip",
// "upload.zip" for a refused name) in the upload's own empty folder; the
// archive's own path when it can't be renamed.
QString namedArchive(const QString &zipFile, const QString &folder, const QString &name)
{
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder))
        return zipFile;
    const QString named = QDir(folder).absoluteFilePath(
        (name.isEmpty() ? QStringLiteral("upload") : name) + QStringLiteral(".zip"));
    return FileHandler::renameFE(zipFile, named) ? named : zipFile;
}

// Removes the upload's folder when nothing is left in it.
void removeEmptyFolder(const QString &folder)
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        QDir().rmdir(folder);
}

// What a caller is told when its upload could not be put on the disk for
// good: the system's reason, no server path.
QString notOnDisk(const QString &name, const QString &cause)
{
    return QStringLiteral("The job %1 was not taken: the server could not write it to its disk "
                          "for good (%2)")
        .arg(name, cause.isEmpty() ? QStringLiteral("unknown reason") : cause);
}

// What a caller is told when its upload could not be unpacked because of
// the server's disk (full, or failing): the cause, no server path.
QString notUnpacked(const QString &name, const QString &cause)
{
    return QStringLiteral("The job %1 was not taken: the server could not unpack it on its disk "
                          "(%2)")
        .arg(name, cause.isEmpty() ? QStringLiteral("unknown reason") : cause);
}

// Work on the disk for an upload that may be held by a failing device: a
// thread of its own, registered with the server (whose stop waits until no
// such work is left). The thread deletes its record at its end; it posts
// nothing to any other thread's event loop.
class DiskWork : public DVCore::Runnable
{
public:
    // Registers the work and starts its thread.
    static void run(SarocServer *server, std::function<void()> work)
    {
        auto *record = new DiskWork(server, std::move(work));
        server->addServerRunnable(record);
        std::thread([record] {
            record->m_work();
            record->m_server->removeServerRunnable(record);
            delete record;
        }).detach();
    }
    // Started once made; its stop is its end.
    void start() override {}
    void stop() override {}

private:
    DiskWork(SarocServer *server, std::function<void()> work)
        : m_server(server)
        , m_work(std::move(work))
    {
    }
    SarocServer *const m_server;
    const std::function<void()> m_work;
};

// Parks the upload as parkUpload does, on a thread of its own, so that the
// caller's answer does not wait for a disk that may be failing; then the
// upload's own folder `uploadFolder` (if any) goes when nothing else is
// left in it.
void parkLater(SarocServer *server, const QString &flowId, const QString &path,
               const QString &reason, const QString &context,
               const QString &uploadFolder = QString())
{
    DiskWork::run(server, [server, flowId, path, reason, context, uploadFolder] {
        parkUpload(server, flowId, path, reason, context);
        removeEmptyFolder(uploadFolder);
    });
}

// Removes an upload whose caller was told that its disk has no room to
// unpack it (the caller holds it and sends it again): a copy kept in the
// problem jobs would take the room the next try needs. (An upload a failing
// disk could not write for good is parked: it is whole, and it leaves that
// disk.) On a thread of its own, as parkLater, so that the answer does not
// wait for the disk.
void discardLater(SarocServer *server, const QString &path, const QString &name,
                  const QString &context)
{
    DiskWork::run(server, [path, name, context] {
        if (itemExists(path) && !FileHandler::remove(path, true))
            log_error(QStringLiteral("What was received of job %1, which the caller was told was not "
                                     "taken, can't be removed: %2")
                          .arg(name, path),
                      context);
    });
}

// A flush handed to a DiskWork, as far as its caller and the work share it.
struct FlushState
{
    QMutex mutex; // guards the members below; a leaf
    QWaitCondition ended;
    bool finished = false;
    bool ok = false;
    QString failed;
    QString cause;
    // The caller stopped waiting: the work parks the upload itself.
    bool abandoned = false;
};

// Puts the upload's item on the disk before it is handed on: every file,
// every folder and the item's name. The answer of success stands for the
// job on the disk, also after a power cut; the renames that place it keep
// the files as they are. False (logged) with the caller's text in `fault`.
// A disk that does not confirm within kFlushBoundSeconds (a failing device
// may hold a flush for minutes) fails it as well, so that the caller gets
// its answer in time instead of sending the job again; the item is then
// parked once the flush has ended, whatever its outcome, and `parked` is
// set (the caller parks nothing).
bool flushUpload(SarocServer *server, const QString &flowId, const QString &path,
                 const QString &name, const QString &context, QString *fault, bool *parked)
{
    auto state = std::make_shared<FlushState>();
    const QString late = notOnDisk(
        name, QStringLiteral("the disk did not confirm the write within %1 s").arg(kFlushBoundSeconds));
    DiskWork::run(server, [server, state, flowId, path, name, context, late] {
        QString failed;
        QString cause;
        const bool ok = FileHandler::flushItemToDisk(path, &failed, &cause);
        bool abandoned = false;
        {
            QMutexLocker locker(&state->mutex);
            state->finished = true;
            state->ok = ok;
            state->failed = failed;
            state->cause = cause;
            abandoned = state->abandoned;
            state->ended.wakeAll();
        }
        if (!abandoned)
            return;
        log_error(QStringLiteral("The upload of job %1 was not confirmed on the disk in time (%2); "
                                 "it is parked")
                      .arg(name, ok ? QStringLiteral("written since") : cause),
                  context);
        parkUpload(server, flowId, path, late, context);
    });
    bool finished = false;
    bool ok = false;
    QString failed;
    QString cause;
    {
        QMutexLocker locker(&state->mutex);
        QDeadlineTimer deadline(qint64(kFlushBoundSeconds) * 1000);
        while (!state->finished && !deadline.hasExpired())
            state->ended.wait(&state->mutex, deadline);
        finished = state->finished;
        state->abandoned = !finished;
        ok = state->ok;
        failed = state->failed;
        cause = state->cause;
    }
    if (!finished) {
        log_error(QStringLiteral("The upload of job %1 can't be written to the disk for good: the "
                                 "disk did not confirm the write within %2 s")
                      .arg(name)
                      .arg(kFlushBoundSeconds),
                  context);
        *fault = late;
        *parked = true;
        return false;
    }
    if (ok)
        return true;
    log_error(QStringLiteral("The upload of job %1 can't be written to the disk for good: %2 (%3)")
                  .arg(name, failed, cause),
              context);
    *fault = notOnDisk(name, cause);
    return false;
}

// Puts on the disk the names the placement of job `jobId` wrote (its item
// was flushed before it was placed): the item in the folder where the
// job's ticket says it is now (where it was placed, or further on when the
// flow took it on meanwhile), and the ticket in its folder. `itemPath`
// gets the item's path as the ticket names it. False (logged) with the
// folder and the reason.
bool syncPlacement(const QString &jobId, const QString &context, QString *itemPath,
                   QString *cause)
{
    const QString ticketName = DVCore::FileManager::ticketNameOfJob(jobId);
    const QString ticketFolder =
        ticketName.isEmpty() ? QString() : DVCore::IJT::getIJTSubdir(ticketName);
    std::unique_ptr<DVCore::IJT> ticket(DVCore::FileManager::instance()->getFileIJTByPrefix(jobId));
    if (ticket)
        *itemPath = ticket->getActiveFileName();
    if (!ticket || itemPath->isEmpty() || ticketFolder.isEmpty()) {
        *cause = QStringLiteral("the job's ticket can't be read");
        log_error(QStringLiteral("The ticket of the new job %1 can't be read").arg(jobId), context);
        return false;
    }
    for (const QString &folder : {QFileInfo(*itemPath).absolutePath(), ticketFolder}) {
        if (!FileHandler::syncFolder(folder, cause)) {
            log_error(QStringLiteral("The placement of job %1 can't be written to the disk for "
                                     "good: %2 (%3)")
                          .arg(jobId, folder, *cause),
                      context);
            return false;
        }
    }
    return true;
}

} // namespace

// --- InjectJobThread ---------------------------------------------------------------------

InjectJobThread::InjectJobThread(SarocServer *server, const QString &zipFile,
                                 const QString &tempFolder, const SubmitEntry &entry,
                                 const std::vector<MetadataToFillClass> &metadata,
                                 const ClientConnectionInfo &connectionInfo)
    : m_pServer(server)
    , m_sZipFile(zipFile)
    , m_sTempFolder(tempFolder)
    , m_entry(entry)
    , m_connectionInfo(connectionInfo)
    , m_metadata(metadata)
{
}

InjectJobThread::InjectJobThread(SarocServer *server, const QString &jobPath,
                                 const SubmitEntry &entry,
                                 const std::vector<MetadataToFillClass> &metadata,
                                 const ClientConnectionInfo &connectionInfo)
    : m_pServer(server)
    , m_sJobPath(jobPath)
    , m_entry(entry)
    , m_connectionInfo(connectionInfo)
    , m_metadata(metadata)
{
}

void InjectJobThread::start()
{
    QThread::start(QThread::InheritPriority);
}

void InjectJobThread::stop()
{
    wait();
}

void InjectJobThread::run()
{
    carryOut();
    m_pServer->removeServerRunnable(this);
}

QString InjectJobThread::carryOut(QString *fault)
{
    // Nothing the client sent is deleted here: what becomes the job is the
    // submit point's to move (it removes the upload's folder with it), and
    // whatever does not become a job goes to the problem jobs folder.
    const QString context = QStringLiteral("InjectJobThread::run");
    const QString flowId = toQt(m_entry.flowId);
    const QString jobName = toQt(m_entry.jobName);
    const QString name = safeSingleName(jobName);
    QString path;
    QString uploadFolder; // what holds the upload
    bool unpacked = false; // the upload's folder holds what the client sent
    ZipHelper::Report unpacking;
    if (name.isEmpty())
        log_error(QStringLiteral("Invalid job name: ") + jobName, context);
    if (!m_sZipFile.isEmpty() && !m_sTempFolder.isEmpty()) {
        uploadFolder = m_sTempFolder;
        if (name.isEmpty()) {
            parkUpload(m_pServer, flowId, namedArchive(m_sZipFile, m_sTempFolder, name),
                       QStringLiteral("Invalid job name: ") + jobName, context);
        } else if (!ZipHelper::extractFiles(m_sZipFile, m_sTempFolder, false, QString(), false,
                                            &unpacking)) {
            const QString reason = QStringLiteral("The uploaded archive of job %1 can't be "
                                                  "unpacked")
                                       .arg(name);
            log_error(reason + QStringLiteral(": ") + QFileInfo(m_sZipFile).fileName()
                          + (unpacking.cause.isEmpty() ? QString()
                                                       : QStringLiteral(" (") + unpacking.cause
                                                             + QLatin1Char(')')),
                      context);
            // The server's disk, not the client, failed: the caller is told
            // so, as for a flush that fails, and may send the job again;
            // nothing of it is kept, so that the room is there for that.
            const bool told = !unpacking.diskCause.isEmpty() && fault;
            if (told)
                *fault = notUnpacked(name, unpacking.diskCause);
            // What the failed unpacking left is only a part of the archive.
            FileHandler::remove(m_sTempFolder, true);
            if (told)
                discardLater(m_pServer, m_sZipFile, name, context);
            else
                parkUpload(m_pServer, flowId, namedArchive(m_sZipFile, m_sTempFolder, name),
                           reason, context);
        } else {
            // Unpacked completely: the items stand for the archive now.
            unpacked = true;
            FileHandler::remove(m_sZipFile, true);
            path = findItem(m_sTempFolder, name);
            if (path.isEmpty())
                log_error(QStringLiteral("The uploaded archive holds no item named ") + name,
                          context);
        }
    } else if (!m_sJobPath.isEmpty()) {
        uploadFolder = QFileInfo(m_sJobPath).absolutePath();
        unpacked = true;
        const QFileInfo item(m_sJobPath);
        if (!item.exists() || item.isSymLink())
            log_error(QStringLiteral("The uploaded item is missing: ") + item.fileName(), context);
        else if (!name.isEmpty())
            path = m_sJobPath;
    }
    // Whatever the upload holds beside the job's item is not taken: the
    // job is the item named after it.
    if (unpacked && QFileInfo(uploadFolder).isDir())
        parkLeftovers(m_pServer, flowId, uploadFolder, path, name.isEmpty() ? jobName : name,
                      context);
    // Without its item no job is made: the submit point would write a ticket
    // for nothing. An item that can't be put on the disk for good is not
    // handed on: the caller is told.
    QString notFlushed;
    bool parkedLater = false;
    if (!path.isEmpty()
        && !flushUpload(m_pServer, flowId, path, name, context, &notFlushed, &parkedLater)) {
        // The caller is told first: parking the upload on a failing disk
        // may take long.
        if (!parkedLater)
            parkLater(m_pServer, flowId, path, notFlushed, context, uploadFolder);
        path.clear();
        uploadFolder.clear(); // the parking removes it once the item is out
        if (fault)
            *fault = notFlushed;
    }
    QString jobId;
    if (!path.isEmpty()) {
        QList<DVCore::MetadataToFill> metadata = toCore(m_metadata);
        jobId = m_pServer->miraboPutSubmitPointJob(
            flowId, toQt(m_entry.submitPointId), name, path, m_connectionInfo.userName, metadata,
            toQt(m_entry.jobOrigin));
        if (jobId.isEmpty()) {
            const QString reason =
                QStringLiteral("The job %1 of %2 was not accepted by submit point %3")
                    .arg(name, m_connectionInfo.userName, toQt(m_entry.submitPointId));
            log_error(reason, context);
            parkUpload(m_pServer, flowId, path, reason, context);
        }
    }
    QString placed;
    QString cause;
    if (!jobId.isEmpty() && !syncPlacement(jobId, context, &placed, &cause)) {
        // Its name may not survive a power cut: the job does not run, it is
        // parked in the problem jobs from where its ticket says it is, and
        // the caller, told, sends it again.
        const QString reason = notOnDisk(name, cause);
        if (!placed.isEmpty())
            parkLater(m_pServer, flowId, placed, reason, context);
        if (fault)
            *fault = reason;
        jobId.clear();
    }
    removeEmptyFolder(uploadFolder);
    return jobId;
}

// --- ReplaceJobThread --------------------------------------------------------------------

ReplaceJobThread::ReplaceJobThread(SarocServer *server, const QString &zipFile,
                                   const QString &tempFolder, const ReplaceEntry &entry,
                                   const ClientConnectionInfo &connectionInfo)
    : m_pServer(server)
    , m_sZipFile(zipFile)
    , m_sTempFolder(tempFolder)
    , m_entry(entry)
    , m_connectionInfo(connectionInfo)
{
}

ReplaceJobThread::ReplaceJobThread(SarocServer *server, const QString &folder,
                                   const ReplaceEntry &entry,
                                   const ClientConnectionInfo &connectionInfo)
    : m_pServer(server)
    , m_sFolder(folder)
    , m_entry(entry)
    , m_connectionInfo(connectionInfo)
{
}

void ReplaceJobThread::start()
{
    QThread::start(QThread::InheritPriority);
}

void ReplaceJobThread::stop()
{
    wait();
}

void ReplaceJobThread::run()
{
    carryOut();
    m_pServer->removeServerRunnable(this);
}

bool ReplaceJobThread::carryOut(QString *fault)
{
    const QString context = QStringLiteral("ReplaceJobThread::run");
    const QString jobId = toQt(m_entry.jobId);
    const QString fileName = toQt(m_entry.fileName);
    const QString name = safeSingleName(fileName);
    QString path;
    QString uploadFolder;
    if (!m_sZipFile.isEmpty() && !m_sTempFolder.isEmpty()) {
        uploadFolder = m_sTempFolder;
        path = unpackedItem(m_sZipFile, m_sTempFolder, name, context);
    } else if (!m_sFolder.isEmpty()) {
        uploadFolder = m_sFolder;
        path = findItem(m_sFolder, name);
        if (!name.isEmpty() && path.isEmpty())
            log_error(QStringLiteral("The upload holds no item named ") + name, context);
    }
    if (name.isEmpty())
        log_error(QStringLiteral("Invalid file name: ") + fileName, context);
    // The new item is on the disk for good before it takes the job's place;
    // one that can't be stays out, the job as it was.
    QString notFlushed;
    bool parkedLater = false;
    if (!path.isEmpty()
        && !flushUpload(m_pServer, toQt(m_entry.flowId), path, name, context, &notFlushed,
                        &parkedLater)) {
        path.clear();
        // A flush that still runs owns the upload's folder until it parks
        // the item.
        if (parkedLater)
            uploadFolder.clear();
        if (fault)
            *fault = notFlushed;
    }
    bool replaced = false;
    if (!path.isEmpty()) {
        // The checkpoint removes the waiting job's item only once it has the
        // new one; it releases the taken mark of a job it did not route.
        replaced = m_pServer->miraboReplaceCheckpointJob(toQt(m_entry.flowId),
                                                         toQt(m_entry.checkPointId), jobId,
                                                         m_connectionInfo.userName, path,
                                                         m_pushJobInfo);
        if (!replaced)
            log_error(QStringLiteral("The job %1 was not replaced").arg(jobId), context);
        QString placed;
        QString cause;
        if (replaced && !syncPlacement(jobId, context, &placed, &cause)) {
            // Replaced and routed already: the job is not taken back, the
            // caller is told that its replacement may not survive a power
            // cut.
            if (fault)
                *fault = QStringLiteral("Job %1 was replaced and routed, but the server could not "
                                        "write its place to its disk for good (%2)")
                             .arg(jobId, cause);
            replaced = false;
        }
    } else {
        // Nothing to put in the job's place: the waiting job stays as it is
        // and is offered again.
        log_error(QStringLiteral("The job %1 was not replaced").arg(jobId), context);
        DVCore::FileManager::instance()->releaseJobByCheckpoint(jobId);
    }
    if (!uploadFolder.isEmpty())
        FileHandler::remove(uploadFolder, true);
    return replaced;
}

} // namespace mirabo
