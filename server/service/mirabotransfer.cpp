// The client service's operation bodies of file transfer and routing:
// uploads into submit points (carried out before the answer) and
// checkpoints (by a job thread after the answer), downloads of waiting jobs
// and their reports, routing decisions and job locks. Every job a body names must wait in a
// checkpoint the user's group may use; the core answers for the others as
// for unknown ones. Several run at once, each on its serving thread.
#include "server/service/mirabobodies_p.h"
#include "server/service/mirabojobs_p.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/mirabowire_p.h"
#include "server/service/soapstreamhandler.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "server/bindings/miraboframe.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/filesstreamer.h"
#include "core/files/ziphelper.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <memory>

using namespace MiraboWire;
using DVCore::FileHandler;
using DVCore::FilesStreamer;
using DVCore::FilesStreamerW;

namespace {

// The attachment's size field is a 32-bit int: larger items can't be
// announced truthfully and are refused.
constexpr qint64 kMaxDownloadSize = qint64(0x7FFFFFFF);

// The answer to an upload a body can't take: the client fault with the
// reason, or the end-of-input fault when the data just ended.
int uploadRefused(struct soap *soap, const QString &reason)
{
    return reason.isEmpty() ? mirabo::endOfInputFault(soap) : BodyFaults::refused(soap, reason);
}

// The answer to an upload that arrived whole but could not be kept: a
// server fault with the reason (the disk, not the caller, failed).
int notKept(struct soap *soap, const QString &reason)
{
    return soap_receiver_fault(soap, soap_strdup(soap, reason.toUtf8().constData()), nullptr);
}

QString wrongAttachment(const char *type)
{
    return QStringLiteral("The upload did not arrive as a \"%1\" attachment")
        .arg(QLatin1String(type));
}

QString notWaiting(const std::wstring &flowId, const std::wstring &checkPointId,
                   const std::wstring &jobId)
{
    return MiraboBodies::notWaiting(toQt(flowId), toQt(checkPointId), toQt(jobId));
}

// The received zip archive of a "data/bin" upload, taken off the context;
// empty (and the upload removed) when the data did not come that way, with
// the reason in `refusal`.
QString receivedArchive(struct soap *soap, const mirabo::xsd__base64Binary &data,
                        const QString &context, QString *refusal)
{
    std::unique_ptr<SoapStreamHandler> handler(mirabo::takeUpload(soap, data.__ptr));
    if (!handler || handler->madeAs() != SoapStreamHandler::WriteFile || !handler->getFile()) {
        if (handler)
            handler->removeReceived();
        *refusal = wrongAttachment("data/bin");
        log_error(*refusal, context);
        return QString();
    }
    return handler->getFile()->fileName();
}

// The stream writer of a "streamer" upload checked as the 08 uploads
// require: its messages logged as warnings, a failure as an error, the
// received byte count against the announced size, one top item. The
// folder that holds the top item, or empty (and the upload removed) with
// the reason in `refusal` (empty when the stream just ended).
QString receivedStream(struct soap *soap, const mirabo::xsd__base64Binary &data,
                       qint64 fullSubmitSize, QString *mainFile, const QString &context,
                       QString *refusal)
{
    std::unique_ptr<SoapStreamHandler> handler(mirabo::takeUpload(soap, data.__ptr));
    FilesStreamerW *writer = handler ? handler->getStreamerW() : nullptr;
    if (!writer) {
        if (handler)
            handler->removeReceived();
        *refusal = wrongAttachment("streamer");
        log_error(*refusal, context);
        return QString();
    }
    DVCore::Logging *log = DVCore::Logging::instance();
    for (const QString &message : writer->errorList())
        log->log(DVCore::SevWarning, message, false);
    const QString main = writer->getMainFile();
    if (writer->isOk() && !main.isEmpty()) {
        const QString folder = QFileInfo(writer->destination()).absoluteFilePath();
        if (writer->receivedBytes() != fullSubmitSize) {
            *refusal = QStringLiteral("Received %1 bytes instead of %2")
                           .arg(writer->receivedBytes())
                           .arg(fullSubmitSize);
            log_error(*refusal, context);
            handler->removeReceived();
            return QString();
        }
        if (main.contains(QLatin1Char('/'))) {
            *refusal = QStringLiteral("The stream's first item is not one name: ") + main;
            log_error(*refusal, context);
            handler->removeReceived();
            return QString();
        }
        *mainFile = main;
        return folder;
    }
    if (!writer->errorText().isEmpty())
        log->log(DVCore::SevError, writer->errorText(), false);
    // The writer's own text stays in the log: it names server paths.
    if (!writer->errorText().isEmpty())
        *refusal = QStringLiteral("The uploaded stream could not be stored");
    handler->removeReceived();
    return QString();
}

// The job may be replaced by this user: it waits in a checkpoint the user
// may use, is not taken already, and the checkpoint allows replacing. Else
// the reason is in `refusal`.
bool mayReplace(SarocServer *core, const mirabo::ReplaceEntry &entry, const QString &userName,
                const QString &context, QString *refusal)
{
    const QString jobId = toQt(entry.jobId);
    JobInfo info;
    if (jobId.isEmpty() || DVCore::FileManager::instance()->jobIsAcquiredByCheckpoint(jobId)
        || !core->miraboGetCheckpointJob(toQt(entry.flowId), toQt(entry.checkPointId), jobId,
                                         userName, info, true)) {
        log_error(QStringLiteral("There is no job %1 for %2 to replace").arg(jobId, userName),
                  context);
        *refusal = notWaiting(entry.flowId, entry.checkPointId, entry.jobId);
        return false;
    }
    if (!info.allowReplacingJob) {
        log_error(QStringLiteral("The checkpoint does not allow replacing job ") + jobId, context);
        *refusal = QStringLiteral("Checkpoint '%1' does not allow replacing job '%2'")
                       .arg(toQt(entry.checkPointId), jobId);
        return false;
    }
    return true;
}

// A replacement's claim on its job from its check until the job is marked
// taken: a second replacement of the job meanwhile is refused, so the
// check and the mark are one step for replacements. Only this set's own
// mutex is held, and only inside these two calls.
class ReplacementClaim
{
public:
    explicit ReplacementClaim(const QString &jobId)
        : m_jobId(jobId)
    {
        QMutexLocker locker(&mutex());
        m_taken = !jobId.isEmpty() && !claims().contains(jobId);
        if (m_taken)
            claims().insert(jobId);
    }
    ~ReplacementClaim()
    {
        if (!m_taken)
            return;
        QMutexLocker locker(&mutex());
        claims().remove(m_jobId);
    }
    ReplacementClaim(const ReplacementClaim &) = delete;
    ReplacementClaim &operator=(const ReplacementClaim &) = delete;
    bool taken() const
    {
        if (!m_taken)
            log_error(QStringLiteral("The job %1 is being replaced already").arg(m_jobId),
                      QStringLiteral("mirabo__ReplaceFile"));
        return m_taken;
    }

private:
    static QMutex &mutex()
    {
        static QMutex s_mutex; // guards claims()
        return s_mutex;
    }
    static QSet<QString> &claims()
    {
        static QSet<QString> s_claims;
        return s_claims;
    }
    const QString m_jobId;
    bool m_taken = false;
};

QMutex s_holdMutex; // guards s_hold
mirabo::ReplacementHold s_hold;

// The replacement's checks passed: the seam of setReplacementHold.
void replacementChecked(const QString &jobId)
{
    mirabo::ReplacementHold hold;
    {
        QMutexLocker locker(&s_holdMutex);
        hold = s_hold;
    }
    if (hold)
        hold(jobId);
}

// A new path for a download archive in the owner-only temp folder; a
// leftover of its name goes first.
QString downloadArchivePath()
{
    QString folder = mirabo::MiraboGSoapThread::tempFilesFolder();
    if (folder.isEmpty())
        folder = DVCore::AppPaths::tempFolder();
    const QString path = QDir(folder).absoluteFilePath(mirabo::MiraboGSoapThread::getNextFileName());
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        FileHandler::remove(path, true);
    return path;
}

// The refusal of an item of 2 GiB or more, logged.
int tooLarge(struct soap *soap, const QString &path, const QString &context)
{
    log_error(QStringLiteral("The item is too large to send: ") + QFileInfo(path).fileName(),
              context);
    return BodyFaults::refused(soap, QStringLiteral("The item is too large to send (2 GiB or more)"));
}

int cantPack(struct soap *soap, const std::wstring &jobId)
{
    return BodyFaults::refused(
        soap, QStringLiteral("Job '%1' can't be packed for sending").arg(toQt(jobId)));
}

int cantAttach(struct soap *soap)
{
    return BodyFaults::refused(soap, QStringLiteral("The item can't be read for sending"));
}

// Sends a file as "data/bin"; an archive made for the download is removed
// once sent. A client fault for 2 GiB and more.
int sendFile(struct soap *soap, mirabo::xsd__base64Binary &data, const QString &path,
             bool archive, const QString &context)
{
    const qint64 size = QFileInfo(path).size();
    if (size > kMaxDownloadSize) {
        if (archive)
            FileHandler::remove(path, true);
        return tooLarge(soap, path, context);
    }
    auto *file = new QFile(path);
    // Released with the request when it is never sent.
    mirabo::offerDownload(soap, file, archive);
    return mirabo::setDownloadAttachment(soap, data, file, size, "data/bin") ? SOAP_OK
                                                                             : cantAttach(soap);
}

// The item of a waiting job to send: the job itself (downloadType 0) or its
// report (1); empty when unknown, missing, or for any other type, with the
// reason in `refusal`.
QString downloadItem(SarocServer *core, const std::wstring &flowId,
                     const std::wstring &checkPointId, const std::wstring &jobId,
                     const QString &userName, int downloadType, QString *refusal)
{
    QString path;
    JobInfo info;
    if (downloadType != 0 && downloadType != 1) {
        *refusal = QStringLiteral("Download type %1 is neither 0 (the job) nor 1 (its report)")
                       .arg(downloadType);
        return QString();
    }
    if (!core->miraboGetCheckpointJob(toQt(flowId), toQt(checkPointId), toQt(jobId), userName,
                                      info, true)) {
        *refusal = notWaiting(flowId, checkPointId, jobId);
        return QString();
    }
    if (downloadType == 0) {
        path = info.filePath;
    } else if (!core->miraboGetCheckpointJobReport(toQt(flowId), toQt(checkPointId), toQt(jobId),
                                                   userName, path)) {
        path.clear();
    }
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        *refusal = downloadType == 0
            ? QStringLiteral("The file of job '%1' is missing").arg(toQt(jobId))
            : QStringLiteral("Job '%1' has no report").arg(toQt(jobId));
        return QString();
    }
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

namespace mirabo {

void setReplacementHold(ReplacementHold hold)
{
    QMutexLocker locker(&s_holdMutex);
    s_hold = std::move(hold);
}

int mirabo__SubmitFile(struct soap *soap, SubmitEntry inEntry, xsd__base64Binary inSubmitData,
                       std::vector<MetadataToFillClass> metadata, std::wstring &outJobId)
{
    MIRABO_FRAME(soap)
    const QString context = QStringLiteral("mirabo__SubmitFile");
    outJobId.clear();
    QString refusal;
    const QString archive = receivedArchive(soap, inSubmitData, context, &refusal);
    if (archive.isEmpty())
        return uploadRefused(soap, refusal);
    // A name no folder can hold is the caller's to change: told at once,
    // and nothing of the upload is kept (the caller holds it).
    refusal = jobNameRefusal(toQt(inEntry.jobName));
    if (!refusal.isEmpty()) {
        log_error(refusal, context);
        FileHandler::remove(archive, true);
        return uploadRefused(soap, refusal);
    }
    const QString folder = FileHandler::createTempFolderForFile(archive);
    if (folder.isEmpty()) {
        log_error(QStringLiteral("Can't create a folder to unpack ") + archive, context);
        FileHandler::remove(archive, true);
        return endOfInputFault(soap);
    }
    // The job is in its submit point (or the upload parked) before the
    // answer: a success answer never stands for an upload still in the temp
    // folder, which the next start would remove, nor for one whose files or
    // names are not on the disk yet (a power cut would lose them). The
    // answer's job id stays empty, as clients know it.
    InjectJobThread job(core, archive, folder, inEntry, metadata, caller);
    QString fault;
    job.carryOut(&fault);
    return fault.isEmpty() ? SOAP_OK : notKept(soap, fault);
}

int mirabo__SubmitFile08(struct soap *soap, SubmitEntry inEntry, xsd__base64Binary inSubmitData,
                         std::vector<MetadataToFillClass> metadata, LONG64 fullSubmitSize,
                         std::wstring &outJobId)
{
    MIRABO_FRAME(soap)
    const QString context = QStringLiteral("mirabo__SubmitFile08");
    outJobId.clear();
    QString mainFile;
    QString refusal;
    const QString folder =
        receivedStream(soap, inSubmitData, fullSubmitSize, &mainFile, context, &refusal);
    if (folder.isEmpty())
        return uploadRefused(soap, refusal);
    refusal = jobNameRefusal(toQt(inEntry.jobName));
    if (!refusal.isEmpty()) {
        log_error(refusal, context);
        FileHandler::remove(folder, true);
        return uploadRefused(soap, refusal);
    }
    InjectJobThread job(core, QDir(folder).absoluteFilePath(mainFile), inEntry, metadata, caller);
    QString fault;
    job.carryOut(&fault);
    return fault.isEmpty() ? SOAP_OK : notKept(soap, fault);
}

namespace {

// What the second of two replacements close together is told.
QString replacementBusy(const ReplaceEntry &entry)
{
    return QStringLiteral("Job '%1' is being replaced by another request").arg(toQt(entry.jobId));
}

// Carries the replacement out before the answer: "isReplaced" 1 stands for
// the new item in the job's place (routed as asked), on disk for good; 0 for
// a replacement that could not be made, the reason in the log; a server
// fault with the reason for one that could not be put on the disk for good.
int replacementAnswer(struct soap *soap, ReplaceJobThread &job, const PushJobStatus &jobInfo,
                      int &isReplaced)
{
    job.m_pushJobInfo = toCore(jobInfo);
    QString fault;
    isReplaced = job.carryOut(&fault) ? 1 : 0;
    return fault.isEmpty() ? SOAP_OK : notKept(soap, fault);
}

} // namespace

int mirabo__ReplaceFile(struct soap *soap, ReplaceEntry inEntry, xsd__base64Binary inSubmitData,
                        PushJobStatus jobInfo, int &isReplaced)
{
    MIRABO_FRAME(soap)
    const QString context = QStringLiteral("mirabo__ReplaceFile");
    QString refusal;
    const QString archive = receivedArchive(soap, inSubmitData, context, &refusal);
    if (archive.isEmpty())
        return uploadRefused(soap, refusal);
    // The job is taken before the answer, one replacement at a time: of
    // two replacements close together only the first is told that its
    // upload replaces the job.
    const ReplacementClaim claim(toQt(inEntry.jobId));
    if (!claim.taken())
        refusal = replacementBusy(inEntry);
    if (!claim.taken() || !mayReplace(core, inEntry, caller.userName, context, &refusal)) {
        FileHandler::remove(archive, true);
        return BodyFaults::refused(soap, refusal);
    }
    replacementChecked(toQt(inEntry.jobId));
    const QString folder = FileHandler::createTempFolderForFile(archive);
    if (folder.isEmpty()) {
        log_error(QStringLiteral("Can't create a folder to unpack ") + archive, context);
        FileHandler::remove(archive, true);
        return endOfInputFault(soap);
    }
    DVCore::FileManager::instance()->acquireJobByCheckpoint(toQt(inEntry.jobId));
    ReplaceJobThread job(core, archive, folder, inEntry, caller);
    return replacementAnswer(soap, job, jobInfo, isReplaced);
}

int mirabo__ReplaceFile08(struct soap *soap, ReplaceEntry inEntry, xsd__base64Binary inSubmitData,
                          PushJobStatus jobInfo, LONG64 fullSubmitSize, int &isReplaced)
{
    MIRABO_FRAME(soap)
    const QString context = QStringLiteral("mirabo__ReplaceFile08");
    QString mainFile;
    QString refusal;
    const QString folder =
        receivedStream(soap, inSubmitData, fullSubmitSize, &mainFile, context, &refusal);
    if (folder.isEmpty())
        return uploadRefused(soap, refusal);
    const ReplacementClaim claim(toQt(inEntry.jobId));
    if (!claim.taken())
        refusal = replacementBusy(inEntry);
    if (!claim.taken() || !mayReplace(core, inEntry, caller.userName, context, &refusal)) {
        FileHandler::remove(folder, true);
        return BodyFaults::refused(soap, refusal);
    }
    replacementChecked(toQt(inEntry.jobId));
    DVCore::FileManager::instance()->acquireJobByCheckpoint(toQt(inEntry.jobId));
    ReplaceJobThread job(core, folder, inEntry, caller);
    return replacementAnswer(soap, job, jobInfo, isReplaced);
}

int mirabo__DownloadFile(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                         std::wstring jobId, xsd__base64Binary &inSubmitData)
{
    MIRABO_FRAME(soap)
    const QString context = QStringLiteral("mirabo__DownloadFile");
    JobInfo info;
    if (!core->miraboGetCheckpointJob(toQt(flowId), toQt(checkPointId), toQt(jobId),
                                      caller.userName, info, false)
        || info.filePath.isEmpty())
        return BodyFaults::refused(soap, notWaiting(flowId, checkPointId, jobId));
    const QFileInfo item(info.filePath);
    if (item.isDir()) {
        const QString archive = downloadArchivePath();
        if (!ZipHelper::compressFolderContents(item.absoluteFilePath(), archive, false, QString(),
                                               -1)) {
            FileHandler::remove(archive, true);
            return cantPack(soap, jobId);
        }
        return sendFile(soap, inSubmitData, archive, true, context);
    }
    if (item.isFile())
        return sendFile(soap, inSubmitData, item.absoluteFilePath(), false, context);
    return BodyFaults::refused(
        soap, QStringLiteral("The file of job '%1' is missing").arg(toQt(jobId)));
}

int mirabo__DownloadFile07(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                           std::wstring jobId, int downloadType, xsd__base64Binary &inSubmitData)
{
    MIRABO_FRAME(soap)
    const QString context = QStringLiteral("mirabo__DownloadFile07");
    QString refusal;
    const QString item =
        downloadItem(core, flowId, checkPointId, jobId, caller.userName, downloadType, &refusal);
    if (item.isEmpty())
        return BodyFaults::refused(soap, refusal);
    const QString archive = downloadArchivePath();
    if (!ZipHelper::compressItem(item, archive, false, QString(), -1)) {
        FileHandler::remove(archive, true);
        return cantPack(soap, jobId);
    }
    return sendFile(soap, inSubmitData, archive, true, context);
}

int mirabo__DownloadFile08(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                           std::wstring jobId, int downloadType, xsd__base64Binary &inSubmitData)
{
    // The answer's output mode comes first, so that faults go out the same
    // way; the preference is read for every request.
    if (SarocServer::mServerSettings.getCompressClientJobs()) {
        soap->omode = (soap->omode & ~SOAP_IO) | SOAP_IO_CHUNK;
        soap_set_omode(soap, SOAP_ENC_ZLIB);
    } else {
        soap_clr_omode(soap, SOAP_ENC_ZLIB);
        if ((soap->omode & SOAP_IO) == SOAP_IO_CHUNK)
            soap->omode = (soap->omode & ~SOAP_IO) | SOAP_IO_BUFFER;
    }
    MIRABO_FRAME(soap)
    const QString context = QStringLiteral("mirabo__DownloadFile08");
    QString refusal;
    const QString item =
        downloadItem(core, flowId, checkPointId, jobId, caller.userName, downloadType, &refusal);
    if (item.isEmpty())
        return BodyFaults::refused(soap, refusal);
    auto streamer = std::make_unique<FilesStreamer>(item);
    if (!streamer->isOk()) {
        if (!streamer->errorText().isEmpty())
            DVCore::Logging::instance()->log(DVCore::SevError, streamer->errorText(), false);
        return cantAttach(soap);
    }
    const qint64 size = streamer->getFullSize();
    if (size > kMaxDownloadSize || !streamer->isOk())
        return tooLarge(soap, item, context);
    FilesStreamer *stream = streamer.release();
    offerDownload(soap, stream);
    return setDownloadAttachment(soap, inSubmitData, stream, size, "streamer") ? SOAP_OK
                                                                               : cantAttach(soap);
}

int mirabo__PushCheckpointJob(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                              std::wstring jobId, PushJobStatus jobInfo, int &isRouted)
{
    MIRABO_FRAME(soap)
    // The core routes only a job waiting in a checkpoint the user may use:
    // 1 when it routed the job, 0 when the job was not waiting for this
    // user (unknown, routed by another request, or in a checkpoint the user
    // may not use). A decision the checkpoint can't follow is refused with
    // the reason, and the job stays waiting.
    QString refusal;
    isRouted = core->miraboPushCheckpointJob(toQt(flowId), toQt(checkPointId), toQt(jobId),
                                             caller.userName, toCore(jobInfo), &refusal)
        ? 1
        : 0;
    if (!refusal.isEmpty())
        return BodyFaults::refused(soap, refusal);
    return SOAP_OK;
}

int mirabo__SetJobLockStatus(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                             std::wstring jobId, int lockStatus, int &isSet)
{
    MIRABO_FRAME(soap)
    isSet = 0;
    const QString flow = toQt(flowId);
    const QString checkpoint = toQt(checkPointId);
    const QString job = toQt(jobId);
    const QString owner = caller.userName + QStringLiteral(" (") + caller.clientIp
        + QLatin1Char(')');
    if (lockStatus < 0 || lockStatus > 3)
        return BodyFaults::refused(
            soap, QStringLiteral("Lock status %1 is not one of 0 (unlock), 1 (lock), 2 "
                                 "(relockable) and 3 (unrelockable)")
                      .arg(lockStatus));
    bool done = false;
    QString heldBy;
    switch (lockStatus) {
    case 0:
        done = core->miraboSetCheckpointJobLock(flow, checkpoint, job, caller.userName, QString(),
                                                &heldBy);
        break;
    case 1:
        done = core->miraboSetCheckpointJobLock(flow, checkpoint, job, caller.userName, owner,
                                                &heldBy);
        break;
    case 2:
        done = core->miraboSetJobRelockable(flow, checkpoint, job, caller.userName);
        break;
    default:
        done = core->miraboSetJobUnrelockable(flow, checkpoint, job, caller.userName, owner);
        break;
    }
    if (done) {
        isSet = 1;
        return SOAP_OK;
    }
    // Why, asked afterwards: the answers of the core are yes or no.
    if (!heldBy.isEmpty())
        return BodyFaults::refused(
            soap, QStringLiteral("Job '%1' is locked by %2").arg(job, heldBy));
    bool known = false;
    const QString lock =
        core->miraboGetCheckpointJobLock(flow, checkpoint, job, caller.userName, known);
    if (!known)
        return BodyFaults::refused(soap, notWaiting(flowId, checkPointId, jobId));
    if (lockStatus == 2)
        return BodyFaults::refused(
            soap, QStringLiteral("Job '%1' is not unrelockable").arg(job));
    if (lockStatus == 3 && lock != owner)
        return BodyFaults::refused(
            soap, QStringLiteral("Job '%1' is not locked by this user from this address").arg(job));
    return BodyFaults::refused(
        soap, QStringLiteral("Job '%1' was made unrelockable: its lock can't change").arg(job));
}

} // namespace mirabo

namespace mirabo {

int serveClientRequest(struct soap *soap)
{
    installStreamCallbacks(soap);
    // The frame wraps the hooks just installed (it records the received
    // handles); it is idempotent, also when the listener prepared the
    // context already.
    if (!prepareServiceContext(soap))
        log_error(QStringLiteral("The client service's context can't be prepared"),
                  QStringLiteral("mirabo::serveClientRequest"));
    const int result = mirabo_serve(soap);
    releaseRequestStreams(soap);
    return result;
}

} // namespace mirabo
