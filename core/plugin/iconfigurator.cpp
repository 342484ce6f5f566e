#include "core/plugin/iconfigurator.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/jobs/jobhandover.h"
#include "core/metadata/metadata.h"
#include "core/plugin/jobdeadline.h"
#include "core/plugin/placementmessage.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace DVCore {

namespace {

const QString kFrame = QStringLiteral("IConfigurator::executeJobImpl");

// One of the three passes over the traffic-light connections.
struct PlacementPass
{
    QString kind;           // "Data", "Log", "Data with log"
    QString connectionType; // occurrence connection type
    bool data;              // the data files (else the log files)
    bool attachLog;         // the log file goes along as a dataset
};

} // namespace

IConfigurator::IConfigurator() = default;

IConfigurator::~IConfigurator() = default;

QString IConfigurator::getFullName()
{
    return QString();
}

bool IConfigurator::removeJobOnSuccess()
{
    return true;
}

JobResult IConfigurator::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    fileManager(); // binds the singleton when the loader gave none
    CustomPartOutput output;

    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull()) {
        log_assert(QStringLiteral("Missing ActiveAction in IJT"), kFrame);
        return JobFailed;
    }
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull()) {
        log_assert(QStringLiteral("Missing the configurator object in the flow"), kFrame);
        return JobFailed;
    }
    output.element = element;
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);

    const QString inputFile = action.getProperty(XMLKey::SOURCEFILENAME);
    if (inputFile.isEmpty() || !QFileInfo::exists(inputFile)) {
        log_assert(QStringLiteral("Input file does not exists: ") + inputFile, kFrame);
        return JobFailed;
    }
    output.inputFile = inputFile;
    const QString tempFolder = action.getProperty(XMLKey::TEMPSERVERFOLDER);
    if (tempFolder.isEmpty() || !QFileInfo(tempFolder).isDir()) {
        log_assert(QStringLiteral("Temporary directory does not exists: ") + tempFolder, kFrame);
        return JobFailed;
    }
    output.tempFolder = tempFolder;

    const JobResult custom = executeJobImplCustomPart(flow, ticket, action, &output, log);
    if (custom != JobFinished)
        return custom;
    if (output.resultLevel == LogFileHandled)
        return JobFinished;
    // Results and no outgoing connection: they would go nowhere and the job
    // be removed. The job stays, for the problem jobs.
    if (connections.isEmpty() && !output.dataFiles.isEmpty()) {
        if (log)
            log->log(SevError, QStringLiteral("Configurator has no outgoing connections"), true);
        return JobFailed;
    }
    // From here the job's results go out: the job is claimed first, so
    // that a job the watchdog has given up at its time-out (and parks) is
    // never also handed on, and one being handed on is not parked too.
    if (!JobDeadline::claimResultsOf(ticket)) {
        log_debug(QStringLiteral("The job of %1 was given up at its time-out; its outputs stay "
                                 "unplaced in %2")
                      .arg(QFileInfo(inputFile).fileName(), tempFolder),
                  kFrame);
        return JobFailed;
    }

    // The log file the custom part's log text goes into.
    const QString logName = QFileInfo(inputFile).completeBaseName() + QStringLiteral(".log");
    const QString logPath = QDir(tempFolder).filePath(getName() + QLatin1Char('_') + logName);
    if (!output.logData.isEmpty()) {
        QFile file(logPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            file.write(output.logData);
            file.close();
        } else if (log) {
            log->log(SevError, QStringLiteral("Error creating log file '%1'"), logPath, true);
        }
        output.logFiles = QStringList(logPath);
        output.logFile = logPath;
        output.logFileNames = QStringList(logName);
    }

    const LogFileRes level = static_cast<LogFileRes>(output.resultLevel);
    const PlacementPass passes[] = {
        {XMLValues::DATA, XMLKey::TRAFFICDATA, true, false},
        {XMLValues::LOG, XMLKey::TRAFFICLOG, false, false},
        {XMLValues::DATAWITHLOG, XMLKey::TRAFFICDATAWITHLOG, true, true},
    };
    bool firstCopy = false;
    bool placementFailed = false;
    QList<HandOverOutput> outputs; // every output of the run, placed together
    int placed = 0;
    int placedData = 0; // of the data files
    // A traffic-light connection whose field for this level says whether it
    // takes the level: one that says No routes the level nowhere on purpose.
    bool levelDecided = false;
    const QString levelField = output.resultLevel == LogFileSuccess ? XMLKey::SUCCESS
        : output.resultLevel == LogFileWarning                      ? XMLKey::WARNING
                                                                    : XMLKey::ERROR_;
    for (const FlowObject &connection : connections) {
        if (connection.getFieldAsString(XMLKey::TYPE) == XMLValues::CONNECTION_TRAFFICLIGHT
            && !connection.getField(levelField).isNull())
            levelDecided = true;
    }
    for (const PlacementPass &pass : passes) {
        const QStringList &files = pass.data ? output.dataFiles : output.logFiles;
        const QStringList &names = pass.data ? output.dataFileNames : output.logFileNames;
        for (const FlowObject &connection : connections) {
            if (connection.getFieldAsString(XMLKey::TYPE) != XMLValues::CONNECTION_TRAFFICLIGHT
                || connection.getFieldAsString(XMLKey::TRAFFICTYPE) != pass.kind)
                continue;
            if (!checkConnectionPermissions(connection, level, pass.kind))
                continue;
            const QString folder = getFolderForConnection(connection, flow);
            const QString folderId = getFolderUniqueIdForConnection(connection, flow);
            if (folder.isEmpty()) {
                if (log)
                    log->log(SevError,
                             QStringLiteral("Flow definition is corrupt: missing output folder for "
                                            "configurator"),
                             true);
                placementFailed = true;
                continue;
            }
            OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPROCESSED, flow, getName(), &action);
            occurrence.OutElement =
                flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT))
                    .getFieldAsString(XMLKey::NAME);
            occurrence.ConnectionType = pass.connectionType;
            occurrence.SuccessLevel = output.resultLevel + 1;
            const QString datasetName =
                pass.attachLog ? connection.getFieldAsString(XMLKey::DATASETNAME) : QString();
            const QString datasetSource = pass.attachLog ? output.logFile : QString();
            for (int i = 0; i < files.size(); ++i) {
                outputs.append(outputFor(firstCopy, files.at(i), names.value(i), folder, log,
                                         ticket, datasetName, datasetSource, folderId,
                                         occurrence));
                ++placed;
                if (pass.data)
                    ++placedData;
            }
        }
    }

    if (!placementFailed && placed == 0 && !levelDecided && !connections.isEmpty()
        && !output.dataFiles.isEmpty()) {
        // The element has outgoing connections, none took anything and none
        // says that this level goes nowhere (connections of another kind, or
        // without the level's field): removing the job would lose it.
        if (log)
            log->log(SevError, QStringLiteral("No outgoing connection accepts this job"), true);
        placementFailed = true;
    }
    // Parked at the Error level, or kept by an element that keeps its
    // input, the job is not lost.
    const bool parksErrors = moveProblemJobOnLogError() && output.resultLevel == LogFileError;
    if (!placementFailed && placedData == 0 && levelDecided && !output.dataFiles.isEmpty()
        && !parksErrors && removeJobOnSuccess() && log) {
        // The flow routes this level nowhere: that may be what the shop
        // means, but the job is gone, and the log says so.
        log->log(SevWarning,
                 QStringLiteral("Job '%1' is discarded: element '%2' has no outgoing connection "
                                "for the level %3")
                     .arg(QFileInfo(inputFile).fileName(), element.getFieldAsString(XMLKey::NAME),
                          levelField),
                 false);
    }
    // The outputs go out together or not at all; the input goes with the
    // hand-over's last step, unless the job is parked or kept.
    const bool releases = !parksErrors && removeJobOnSuccess();
    if (!placementFailed && !outputs.isEmpty()) {
        const HandOverResult handed = JobHandOver::place(
            outputs, ticket, inputFile,
            releases ? JobHandOver::Release::Remove : JobHandOver::Release::Keep, log);
        placementFailed = !handed.ok;
    }
    if (placementFailed) {
        // The outputs stay where the custom part made them and the input
        // job stays in place: the job fails and goes to the problem jobs
        // folder, from where it can be retried.
        return JobFailed;
    }

    const auto removeQuietly = [](const QString &path, const QString &message) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            if (!FileHandler::remove(path, true))
                log_debug(message + path, kFrame);
        }
    };
    // A tool that works in place hands the input job back as its output.
    // Its copies are placed; the job itself is left to the decision below
    // (kept, removed or moved to the problem jobs), never removed as a
    // placed output first.
    const QString inputPath = QFileInfo(inputFile).absoluteFilePath();
    const auto removePlaced = [&](const QString &path) {
        if (QFileInfo(path).absoluteFilePath() == inputPath)
            return;
        removeQuietly(path, QStringLiteral("Failed remove file: "));
    };
    for (const QString &path : std::as_const(output.dataFiles))
        removePlaced(path);
    for (const QString &path : std::as_const(output.logFiles))
        removePlaced(path);
    removeQuietly(logPath, QStringLiteral("Failed remove file: "));

    bool parked = true;
    if (moveProblemJobOnLogError() && output.resultLevel == LogFileError) {
        // The ticket object is the job thread's own; the problem record is
        // written into it as finalizeJobExecution would.
        IJT *own = const_cast<IJT *>(ticket);
        const ProblemJobInfo *problem = log ? log->getProblemJobInfo() : nullptr;
        parked = FileHandler::moveProblemFile(problem, log, flow, own);
        // Not parked (the move said why): the job stays where it is, its
        // outputs placed, and fails bound for the problem jobs, so that the
        // job thread only tries the move again later.
        if (!parked)
            bindForProblemJobs(own, problem ? *problem : ProblemJobInfo());
    } else if (removeJobOnSuccess() && QFileInfo::exists(inputFile)) {
        if (!FileHandler::remove(inputFile, true))
            log_debug(QStringLiteral("Failed remove file: ") + inputFile, kFrame);
    }
    for (const QString &path : std::as_const(output.removeFiles))
        removeQuietly(path, QStringLiteral("Failed to remove file/folder: "));
    return parked ? JobFinished : JobFailed;
}

bool IConfigurator::checkConnectionPermissions(const FlowObject &connection, LogFileRes level,
                                               const QString &kind)
{
    QString fieldName;
    switch (level) {
    case LogFileSuccess:
        fieldName = XMLKey::SUCCESS;
        break;
    case LogFileWarning:
        fieldName = XMLKey::WARNING;
        break;
    case LogFileError:
        fieldName = XMLKey::ERROR_;
        break;
    default:
        return false;
    }
    const FlowObjectField field = connection.getField(fieldName);
    if (field.isNull() || field.getValue() != XMLValues::YES)
        return false;
    const QString availableFor = field.getProperty(XMLKey::AVAILABLEFOR);
    if (availableFor.isEmpty())
        return true;
    const QStringList kinds = availableFor.split(QLatin1Char(';'));
    for (const QString &item : kinds) {
        if (item.compare(kind, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HandOverOutput IConfigurator::outputFor(bool &firstCopy, const QString &source,
                                        const QString &name, const QString &folder,
                                        ILogInterface *log, const IJT *ticket,
                                        const QString &datasetName, const QString &datasetSource,
                                        const QString &folderId,
                                        const OccurrenceFullInfo &occurrence)
{
    FileManager *manager = fileManager();
    const bool child = firstCopy;
    firstCopy = true;
    HandOverOutput output;
    output.item = source;
    output.folder = QDir(folder).absolutePath();
    output.name = child ? manager->generateFileName(name, true, true) : name;
    output.folderId = folderId;
    output.copy = true; // the same file may go through further connections
    if (!ticket)
        return output;
    output.ticket.reset(child ? ticket->createChild() : ticket->createUpdated());
    if (!output.ticket)
        return output;
    IJT *placed = output.ticket.get();
    placed->setState(IJTStateMoved);
    placed->addOccurrence(occurrence);
    if (!datasetName.isEmpty()) {
        std::unique_ptr<Metadata> dataset(
            placed->createDataset(datasetName, MetadataOpaque, datasetSource));
        if (log) {
            if (dataset)
                log->log(SevInfo, QStringLiteral("Attached log file to job as metadata dataset '%1'"),
                         datasetName, false);
            else
                log->log(SevError,
                         QStringLiteral("Failed to attach log file to job as metadata dataset '%1'"),
                         datasetName, true);
        }
    }
    return output;
}

QString IConfigurator::getFolderForConnection(const FlowObject &connection, const Flow *flow)
{
    if (!flow)
        return QString();
    const FlowObject destination =
        flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
    if (destination.isNull())
        return QString();
    return destination.getFolderPath(false);
}

QString IConfigurator::getFolderUniqueIdForConnection(const FlowObject &connection,
                                                      const Flow *flow)
{
    if (!flow)
        return QString();
    const FlowObject destination =
        flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
    if (destination.isNull())
        return QString();
    return destination.getUniqueId();
}

} // namespace DVCore
