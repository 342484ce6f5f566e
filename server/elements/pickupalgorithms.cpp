#include "server/elements/pickupalgorithms.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/filefilter.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobhandover.h"
#include "core/metadata/metadatamanager.h"
#include "server/elements/pickupfilemanager.h"
#include "server/engine/flowprocessor.h"
#include <QDir>
#include <QFileInfo>
#include <memory>

using namespace DVCore;

namespace {

const QString kAttached = QStringLiteral("Metadata was attached to asset '%1'");
const QString kAttachFailed = QStringLiteral("Failed to attach metadata to asset '%1'");
const QString kRenamed = QStringLiteral("File '%1' was renamed to '%4' in folder '%3'");
const QString kRenamedInJobFolder = QStringLiteral("File %1 was renamed to file %4 in folder %3");
const QString kCantRename = QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'");
const QString kAssetOutside = QStringLiteral("Asset '%1' is not inside the folder of its metadata");

// How the shared attach-and-place step ended.
enum class PlaceOutcome {
    Placed,       // the asset is in the output folder with its updated ticket
    AttachFailed, // the dataset could not be made; nothing was moved
    RenameFailed, // the asset could not be moved; it is where it was
};

// What an algorithm puts into the attach-and-place step.
struct PlaceRequest
{
    const IJT *assetTicket = nullptr; // copied, never changed
    QString assetPath;
    QString metadataFile;   // empty: the asset is placed without a dataset
    QString targetName;     // name in the output folder
    QString attachArgument; // "%1" of the attach messages
    QString renamedText;    // the success message of the move
    // The job the hand-over releases once the asset is placed: the
    // metadata file beside the asset, or the asset itself; and its ticket.
    // A separate metadata file is released with the asset in one step, so
    // that a kill leaves both or neither of them waiting.
    QString inputPath;
    const IJT *inputTicket = nullptr;
};

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The message fields of a move: the item's name as argument, the name and
// folder of where it went as output file and folder.
LogMessage moveMessage(const QString &placedPath)
{
    const QFileInfo placed(placedPath);
    LogMessage message;
    message.outfile = placed.fileName();
    message.outfolder = placed.absolutePath();
    return message;
}

PlaceOutcome attachAndPlace(const PlaceRequest &request, const PickupInfo &info,
                            ILogInterface *log)
{
    const QString target = QDir(info.outputFolder).absoluteFilePath(request.targetName);
    std::unique_ptr<IJT> placed(request.assetTicket->createUpdated());
    placed->setState(IJTStateMoved);
    if (!request.metadataFile.isEmpty()) {
        const std::unique_ptr<Metadata> dataset(
            placed->createDataset(info.datasetName, info.metadataType, request.metadataFile));
        if (!dataset) {
            log->log(SevError, kAttachFailed, request.attachArgument, true);
            return PlaceOutcome::AttachFailed;
        }
        log->log(SevInfo, kAttached, request.attachArgument, false);
    }

    // Through the hand-over: the asset's ticket names it where it lands (a
    // stripped name included) before it gets its name there.
    if (info.occurrence)
        placed->addOccurrence(*info.occurrence);
    HandOverOutput output;
    output.item = request.assetPath;
    output.folder = QFileInfo(target).absolutePath();
    output.name = QFileInfo(target).fileName();
    output.folderId = info.outputFolderId;
    // An asset that is not the input waited beside it: it stays where it is
    // until the metadata file's release is recorded.
    output.waited = request.inputPath != request.assetPath;
    output.ticket.reset(placed.release());
    QList<HandOverOutput> outputs{output};
    const HandOverResult handed = JobHandOver::place(outputs, request.inputTicket, request.inputPath,
                                                     JobHandOver::Release::Remove, nullptr);
    const QString assetName = QFileInfo(request.assetPath).fileName();
    const LogMessage message = moveMessage(handed.ok ? outputs.first().placed : target);
    if (!handed.ok) {
        log->log(SevError, kCantRename, assetName, message, true);
        return PlaceOutcome::RenameFailed;
    }
    log->log(SevInfo, request.renamedText, assetName, message, false);
    if (output.waited && itemExists(request.inputPath))
        log->log(SevWarning, QStringLiteral("Failed to remove metadata file '%1'"), request.inputPath,
                 false);
    return PlaceOutcome::Placed;
}

// The key without its last suffix; unchanged without a dot.
QString withoutLastSuffix(const QString &key)
{
    const int dot = key.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? key : key.left(dot);
}

// A filter of the element's list property, set up for its flow; null when
// the property can't make one.
std::unique_ptr<IFileFilter> metadataFilter(const Flow *flow, const FlowObject &element,
                                            const QString &field)
{
    std::unique_ptr<IFileFilter> filter(FileFilter::getMetadataFilter(element, field));
    if (filter) {
        filter->flow = flow;
        filter->objectId = element.getProperty(XMLKey::ID_);
    }
    return filter;
}

// A parked job's ticket on disk: an updated copy in state Copied, with the
// occurrence when given.
void saveParked(const IJT *ticket, const OccurrenceFullInfo *occurrence)
{
    std::unique_ptr<IJT> parked(ticket->createUpdated());
    parked->setState(IJTStateCopied);
    if (occurrence)
        parked->addOccurrence(*occurrence);
    if (!parked->save())
        log_assert(QStringLiteral("Can't save the ticket of a waiting job: ")
                       + parked->getActiveFileName(),
                   QStringLiteral("AlgorithmAlongside::applyAlgorithm"));
}

} // namespace

PickupAlgorithm::~PickupAlgorithm() = default;

// --- Alongside -----------------------------------------------------------------

AlgorithmAlongside::AlgorithmAlongside(FlowProcessor *processor)
    : m_pProcessor(processor)
{
}

JobResult AlgorithmAlongside::applyAlgorithm(const Flow *flow, const IJT *ticket,
                                             ILogInterface *log, PickupInfo *info)
{
    const QString context = QStringLiteral("AlgorithmAlongside::applyAlgorithm");
    const QString jobPath = info->sourceFile;
    PickupFileManager *manager =
        m_pProcessor ? m_pProcessor->getPickupFileManager(
                           flow->getId(), info->toolObject.getProperty(XMLKey::ID_))
                     : nullptr;
    if (!manager) {
        log_assert(QStringLiteral("Can not find pickup file manager: ") + jobPath, context);
        return JobFailed;
    }
    if (info->toolObject.getFieldAsString(XMLKey::MD_FILETYPES).isEmpty()) {
        log_assert(QStringLiteral("Metadata file types should not be empty: ") + jobPath, context);
        return JobFailed;
    }
    bool isMetadata = false;
    {
        const std::unique_ptr<IFileFilter> filter =
            metadataFilter(flow, info->toolObject, XMLKey::MD_FILETYPES);
        if (!filter) {
            log_assert(QStringLiteral("Can not create metadata files filter: ") + jobPath, context);
            return JobFailed;
        }
        isMetadata = filter->acceptFile(QFileInfo(jobPath));
    }
    const QString jobName = QFileInfo(jobPath).fileName();
    const QString key = FileManager::fileNameWithoutPrefix(jobName).toLower();

    PickupFileInfo partner;
    QString partnerKey;
    PlaceOutcome outcome;
    if (isMetadata) {
        QString assetName = info->toolObject.getFieldAsString(XMLKey::ASSETFILENAME, ticket, log);
        if (assetName.isEmpty())
            assetName = withoutLastSuffix(key);
        assetName = assetName.toLower();
        if (!manager->assetExists(assetName, partner, &partnerKey)) {
            PickupFileInfo waiting{jobPath, QDateTime(), info->moduleName};
            waiting.setTimeoutTime(manager->timeout());
            manager->addMetadata(assetName, waiting);
            saveParked(ticket, info->occurrence);
            return JobFinished;
        }
        const std::unique_ptr<IJT> assetTicket(FileManager::instance()->getFileIJT(partner.path, false));
        if (!assetTicket) {
            log_assert(QStringLiteral("Can not open asset's IJT: ") + partner.path, context);
            outcome = PlaceOutcome::AttachFailed;
        } else {
            PlaceRequest request;
            request.assetTicket = assetTicket.get();
            request.assetPath = partner.path;
            request.metadataFile = jobPath;
            request.targetName = QFileInfo(partner.path).fileName();
            request.attachArgument = partner.path;
            request.renamedText = kRenamed;
            request.inputPath = jobPath;
            request.inputTicket = ticket;
            outcome = attachAndPlace(request, *info, log);
        }
        if (outcome == PlaceOutcome::Placed)
            return JobFinished;
        // The waiting asset stays where it is: it waits again for a partner
        // or for its time-out instead of being forgotten.
        if (itemExists(partner.path))
            manager->addAsset(partnerKey, partner);
        return JobFailed;
    }

    if (!manager->metadataExists(key, partner, &partnerKey)) {
        PickupFileInfo waiting{jobPath, QDateTime(), info->moduleName};
        waiting.setTimeoutTime(manager->timeout());
        manager->addAsset(key, waiting);
        saveParked(ticket, nullptr);
        return JobFinished;
    }
    const std::unique_ptr<IJT> metadataTicket(FileManager::instance()->getFileIJT(partner.path, false));
    if (!metadataTicket) {
        log_assert(QStringLiteral("Can not open metadata's IJT: ") + partner.path, context);
        outcome = PlaceOutcome::AttachFailed;
    } else {
        PlaceRequest request;
        request.assetTicket = ticket;
        request.assetPath = jobPath;
        request.metadataFile = partner.path;
        request.targetName = jobName;
        request.attachArgument = jobPath;
        request.renamedText = kRenamed;
        request.inputPath = partner.path;
        request.inputTicket = metadataTicket.get();
        outcome = attachAndPlace(request, *info, log);
    }
    if (outcome == PlaceOutcome::Placed)
        return JobFinished;
    if (itemExists(partner.path))
        manager->addMetadata(partnerKey, partner);
    return JobFailed;
}

// --- Embedded in asset ---------------------------------------------------------

JobResult AlgorithmEmbeddedIn::applyAlgorithm(const Flow *, const IJT *ticket, ILogInterface *log,
                                              PickupInfo *info)
{
    const QFileInfo job(info->sourceFile);
    if (info->metadataType != MetadataXMP) {
        // The job fails without a job message; the cause goes to the
        // server's log so that the setting can be found.
        log_assert(QStringLiteral("Only an XMP pickup takes metadata embedded in the asset: ")
                       + job.absoluteFilePath(),
                   QStringLiteral("AlgorithmEmbeddedIn::applyAlgorithm"));
        return JobFailed;
    }
    if (job.isDir()) {
        log->log(SevError, QStringLiteral("Asset '%1' should be a single file"), job.fileName(),
                 true);
        return JobFailed;
    }

    // The packet is written into a folder of this job's own, so that no
    // other job or process can meet its name.
    QString folder = FileHandler::createTempFolderForFile(job.absoluteFilePath(), info->tempFolder);
    if (folder.isEmpty())
        folder = FileHandler::createTempFolderForFile(job.absoluteFilePath());
    QString packet;
    QString problem;
    if (!folder.isEmpty())
        packet = MetadataManager::extractXMPPacket(job.absoluteFilePath(), folder,
                                                   info->synchronizeExif, &problem);
    if (packet.isEmpty() && !problem.isEmpty()) {
        // The asset is not taken on without its metadata: it is parked
        // with the reason.
        log->log(SevError, QStringLiteral("Failed to extract metadata from file '%1': ") + problem,
                 job.fileName(), true);
        if (!folder.isEmpty())
            FileHandler::removeFolder(folder);
        return JobFailed;
    }
    if (packet.isEmpty())
        log->log(SevError, QStringLiteral("Failed to extract metadata from file '%1'"),
                 job.fileName(), true);

    PlaceRequest request;
    request.assetTicket = ticket;
    request.assetPath = job.absoluteFilePath();
    request.metadataFile = packet;
    request.targetName = job.fileName();
    request.attachArgument = job.absoluteFilePath();
    request.renamedText = kRenamed;
    request.inputPath = request.assetPath;
    request.inputTicket = ticket;
    const PlaceOutcome outcome = attachAndPlace(request, *info, log);
    if (!folder.isEmpty())
        FileHandler::removeFolder(folder);
    return outcome == PlaceOutcome::Placed ? JobFinished : JobFailed;
}

// --- Refers to asset -------------------------------------------------------------

bool AlgorithmRefersTo::isInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(inside) && path.size() > inside.size();
}

QString AlgorithmRefersTo::confinedAssetPath(const QString &assetPath, const QString &jobFolder)
{
    const QString folder = QDir::cleanPath(jobFolder);
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString cleaned = cleanAssetPath(assetPath, folder);
    if (assetPath.isEmpty() || !isInside(cleaned, folder))
        return QString();
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    return isInside(canonical, root) ? canonical : QString();
}

QString AlgorithmRefersTo::cleanAssetPath(const QString &assetPath, const QString &jobFolder)
{
    return QDir::cleanPath(QDir(jobFolder).absoluteFilePath(assetPath));
}

JobResult AlgorithmRefersTo::applyAlgorithm(const Flow *, const IJT *ticket, ILogInterface *log,
                                            PickupInfo *info)
{
    const QFileInfo job(info->sourceFile);
    const QString jobPath = job.absoluteFilePath();
    if (job.isDir()) {
        log->log(SevError, QStringLiteral("Metadata '%1' should be a single file"), jobPath, true);
        return JobFailed;
    }
    std::unique_ptr<IJT> placed(ticket->createUpdated());
    placed->setState(IJTStateMoved);
    {
        const std::unique_ptr<Metadata> dataset(
            placed->createDataset(info->datasetName, info->metadataType, jobPath));
        if (!dataset) {
            log->log(SevError, QStringLiteral("Failed to attach metadata '%1'"), jobPath, true);
            return JobFailed;
        }
        log->log(SevInfo, QStringLiteral("Metadata '%1' was attached to the asset"), jobPath,
                 false);
    }

    // Both are evaluated on the copy, which already holds the new dataset.
    const QString assetText =
        info->toolObject.getFieldAsString(XMLKey::MD_ASSETPATH, placed.get(), log);
    const bool moveAsset = info->toolObject.getFieldAsBool(XMLKey::MD_DELETEASSET, placed.get(), log);
    // The asset path comes from the metadata; it may name only what lies
    // inside the metadata job's own folder (relative paths start there).
    const QString jobFolder = QDir::cleanPath(job.absolutePath());
    const QString assetCandidate = cleanAssetPath(assetText, jobFolder);
    const bool named = !assetText.isEmpty();
    if (named && !isInside(assetCandidate, jobFolder)) {
        log->log(SevError, kAssetOutside, assetText, true);
        return JobFailed;
    }
    if (!named || !itemExists(assetCandidate)) {
        log->log(SevError, QStringLiteral("Failed to find asset '%1'"), assetText, true);
        return JobFailed;
    }
    const QString asset = confinedAssetPath(assetText, jobFolder);
    if (asset.isEmpty()) {
        log->log(SevError, kAssetOutside, assetText, true);
        return JobFailed;
    }

    const QString targetName = QLatin1Char('_') + FileManager::getPrefix(job.fileName())
        + QLatin1Char('_') + QFileInfo(asset).fileName();
    const QString target = QDir(info->outputFolder).absoluteFilePath(targetName);
    // Through the hand-over, the metadata job its input: a moved asset
    // stays where it is until the commit, a copied one is copied under a
    // hidden name; the asset's ticket (the metadata job's, with the
    // dataset) is the commit. The metadata file is set aside before the
    // asset gets its name: one that can't be (it could not be removed
    // either) leaves the asset unplaced, and the job fails.
    if (info->occurrence)
        placed->addOccurrence(*info->occurrence);
    HandOverOutput output;
    output.item = asset;
    output.folder = QFileInfo(target).absolutePath();
    output.name = targetName;
    output.folderId = info->outputFolderId;
    output.copy = !moveAsset;
    output.waited = moveAsset;
    output.ticket.reset(placed.release());
    QList<HandOverOutput> outputs{output};
    const HandOverResult handed =
        JobHandOver::place(outputs, ticket, jobPath, JobHandOver::Release::SetAsideFirst, nullptr);
    const QString assetName = QFileInfo(asset).fileName();
    if (handed.inputStays) {
        log->log(SevInfo, QStringLiteral("Can't remove file '%1'"), jobPath, true);
        return JobFailed;
    }
    const LogMessage message = moveMessage(handed.ok ? outputs.first().placed : target);
    if (!handed.ok) {
        log->log(SevError, kCantRename, assetName, message, true);
        return JobFailed;
    }
    log->log(SevInfo, kRenamed, assetName, message, false);
    return JobFinished;
}

// --- In job folder -----------------------------------------------------------------

QString AlgorithmInJobFolder::findMetadataFile(const QString &folder, int depth,
                                               IFileFilter *filter)
{
    if (!filter) {
        log_assert(QStringLiteral("Invalid file filter pointer"),
                   QStringLiteral("AlgorithmInJobFolder::findMetadataFile"));
        return QString();
    }
    QList<FolderInfo> queue{FolderInfo{QFileInfo(folder).absoluteFilePath(), 1}};
    while (!queue.isEmpty()) {
        const FolderInfo current = queue.takeFirst();
        if (current.level > depth)
            return QString();
        // Links are never followed nor taken: the search stays inside the
        // job folder, and only plain files are read as metadata.
        const QFileInfoList entries = QDir(current.path).entryInfoList(
            QDir::Files | QDir::AllDirs | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
            QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (entry.isSymLink())
                continue;
            if (entry.isDir())
                queue.append(FolderInfo{entry.absoluteFilePath(), current.level + 1});
            else if (entry.isFile() && filter->acceptFile(entry))
                return entry.absoluteFilePath();
        }
    }
    return QString();
}

JobResult AlgorithmInJobFolder::applyAlgorithm(const Flow *flow, const IJT *ticket,
                                               ILogInterface *log, PickupInfo *info)
{
    const QString context = QStringLiteral("AlgorithmInJobFolder::applyAlgorithm");
    const QFileInfo job(info->sourceFile);
    const QString jobPath = job.absoluteFilePath();
    if (!job.isDir()) {
        log->log(SevError, QStringLiteral("Asset '%1' should be a job folder"), jobPath, true);
        return JobFailed;
    }
    if (info->toolObject.getFieldAsString(XMLKey::MD_FILEFILTERS).isEmpty()) {
        log_assert(QStringLiteral("Metadata file filters should not be empty: ") + jobPath, context);
        return JobFailed;
    }
    std::unique_ptr<IFileFilter> filter =
        metadataFilter(flow, info->toolObject, XMLKey::MD_FILEFILTERS);
    if (!filter) {
        log_assert(QStringLiteral("Can not create metadata files filter: ") + jobPath, context);
        return JobFailed;
    }
    // The files inside a job folder have no tickets of their own; an
    // expression filter sees each as a job of that name.
    filter->useEmptyTicket = true;
    const int depth = info->toolObject.getFieldAsInt(XMLKey::MD_SEARCHDEPTH);
    if (depth == 0) {
        log_assert(QStringLiteral("Invalid search depth: ") + jobPath, context);
        return JobFailed;
    }
    const QString metadataFile = findMetadataFile(jobPath, depth, filter.get());
    filter.reset();
    if (metadataFile.isEmpty())
        log->log(SevError, QStringLiteral("Failed to find metadata file in folder '%1'"),
                 job.fileName(), true);

    PlaceRequest request;
    request.assetTicket = ticket;
    request.assetPath = jobPath;
    request.metadataFile = metadataFile;
    request.targetName = job.fileName();
    request.attachArgument = jobPath;
    request.renamedText = kRenamedInJobFolder;
    request.inputPath = request.assetPath;
    request.inputTicket = ticket;
    return attachAndPlace(request, *info, log) == PlaceOutcome::Placed ? JobFinished : JobFailed;
}
