/*
 * Copies a job and the file behind one of its metadata datasets into the temp folder, then fills
 * the output record so that the job leaves as data and the dataset file as log. The result level
 * starts as error and turns to success only once the dataset file has been copied. On error the
 * job still goes on if hasDataErrorConnection finds a connection for it; otherwise the copies are
 * removed and the job fails. Each run is framed by initBeforeStart and cleanupBeforeExit, which
 * are empty here.
 */
#include "server/elements/exportmetadata.h"
#include "core/environment/iloginterface.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadata.h"
#include <QDir>
#include <QFileInfo>
#include <memory>

using namespace DVCore;

namespace {

// These two field values are compared literally, before any resolving against the ticket: they
// select the job's own name and the dataset's model as parts of the outgoing file name.
const QString kJobNameBody = QStringLiteral("#jobname#");
const QString kDataModelExtension = QStringLiteral("#datamodel#");
const QString kCopied = QStringLiteral("File '%1' was copied to file '%4' in folder '%3'");
const QString kNotCopied = QStringLiteral("Can't copy file '%1' to file '%4' in folder '%3'");

// Fills the placeholders of the two texts above: the argument is %1, the folder %3 and the
// target's bare file name %4.
LogMessage copyMessage(const QString &argument, const QString &target, const QString &folder)
{
    LogMessage message;
    message.argument = argument;
    message.outfile = QFileInfo(target).fileName();
    message.outfolder = folder;
    return message;
}

} // namespace

ExportMetadata::ExportMetadata()
{
    m_ready = true;
}

ExportMetadata::~ExportMetadata() = default;

QString ExportMetadata::getName()
{
    return QStringLiteral("ExportMetadata");
}

QString ExportMetadata::getShortName()
{
    return QStringLiteral("Export metadata");
}

bool ExportMetadata::moveProblemJobOnLogError()
{
    return false;
}

void ExportMetadata::initBeforeStart()
{
}

void ExportMetadata::cleanupBeforeExit()
{
}

void ExportMetadata::cleanupAfterCrash()
{
}

void ExportMetadata::cleanupAfterTermination()
{
}

// Answers whether a job at the error level would have somewhere to go. A missing flow counts as no
// connection, so the job then fails instead of going on.
bool ExportMetadata::hasDataErrorConnection(const Flow *flow, const QString &elementId)
{
    if (!flow)
        return false;
    // The frame's own test of the connections it hands the job to.
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);
    for (const FlowObject &connection : connections) {
        // All three tests must hold for the same connection: a traffic light that carries only
        // logs, or data only on success, doesn't take the job.
        if (connection.getFieldAsString(XMLKey::TYPE) == XMLValues::CONNECTION_TRAFFICLIGHT
            && connection.getFieldAsString(XMLKey::TRAFFICTYPE) == XMLValues::DATA
            && checkConnectionPermissions(connection, LogFileError, XMLValues::DATA))
            return true;
    }
    return false;
}

JobResult ExportMetadata::executeJobImplCustomPart(const Flow *flow, const IJT *ticket,
                                                   IJTAction action, CustomPartOutput *output,
                                                   ILogInterface *log)
{
    initBeforeStart();
    if (log)
        log->log(SevProgress, QStringLiteral("Exporting metadata..."), false);

    const QFileInfo source(output->inputFile);
    const QString jobName = source.fileName();
    const QString tempFolder = QFileInfo(output->tempFolder).absoluteFilePath();
    // The copy gets the tool's name in front only inside the temp folder; the job goes on under
    // jobName, which is handed over separately at the end.
    const QString jobCopy =
        QDir(tempFolder).absoluteFilePath(getName() + QLatin1Char('_') + jobName);
    if (!FileHandler::copy(output->inputFile, jobCopy, nullptr)) {
        if (log)
            log->log(SevError, kNotCopied, copyMessage(jobName, jobCopy, tempFolder), true);
        cleanupBeforeExit();
        return JobFailed;
    }
    if (log)
        log->log(SevInfo, kCopied, copyMessage(jobName, jobCopy, tempFolder), false);

    const FlowObject &element = output->element;
    const QString datasetName = element.getFieldAsString(XMLKey::MD_DATASETNAME);
    // The dataset object is owned here and freed on every way out. An empty dataset name skips the
    // lookup and ends like a dataset that isn't found. The cast is there because getDataset is
    // called on a non-const ticket.
    std::unique_ptr<Metadata> dataset(
        datasetName.isEmpty() ? nullptr : const_cast<IJT *>(ticket)->getDataset(datasetName));
    output->logData.clear();
    // Error is the starting point, so no name, no dataset, a missing file and a failed copy all
    // end in the same check below without setting anything.
    output->resultLevel = LogFileError;

    QString exported;
    if (dataset) {
        exported = QDir(tempFolder).absoluteFilePath(getName() + QLatin1Char('_')
                                                     + source.completeBaseName()
                                                     + QStringLiteral("_metadata.dat"));
        // The outgoing name keeps the job's unique prefix. Job "_0A1B2_report.v2.pdf" with
        // "#jobname#" and "#datamodel#" and a dataset of model "XML" gives "_0A1B2_report.v2.xml":
        // only the last extension of the job's name is dropped.
        QString outgoing = QLatin1Char('_') + FileManager::getPrefix(jobName) + QLatin1Char('_');
        const QString body = element.getFieldAsString(XMLKey::MD_FILENAMEBODY);
        if (body == kJobNameBody)
            outgoing += QFileInfo(FileManager::fileNameWithoutPrefix(jobName)).completeBaseName();
        else
            outgoing += element.getFieldAsString(XMLKey::MD_FILENAMEBODY, ticket, log);
        outgoing += QLatin1Char('.');
        const QString extension = element.getFieldAsString(XMLKey::MD_FILENAMEEXTENSION);
        const QString datasetFile = dataset->getPath();
        if (extension == kDataModelExtension) {
            const QString model = dataset->getModel();
            const QString suffix = QFileInfo(datasetFile).suffix();
            // An "Opaque" dataset takes the extension of its own file, such as "pdf"; without one
            // it becomes "opaque". Other models give their name in lower case.
            outgoing += model == QLatin1String("Opaque") && !suffix.isEmpty() ? suffix
                                                                              : model.toLower();
        } else {
            outgoing += element.getFieldAsString(XMLKey::MD_FILENAMEEXTENSION, ticket, log);
        }
        // Path and model have been read by now, and the copy below needs just the path.
        dataset.reset();

        if (!datasetFile.isEmpty() && QFileInfo::exists(datasetFile)) {
            const LogMessage message =
                copyMessage(QFileInfo(datasetFile).fileName(), exported, tempFolder);
            if (FileHandler::copy(datasetFile, exported, nullptr)) {
                if (log)
                    log->log(SevInfo, kCopied, message, false);
                // The success level is set together with the log output, so a record at that level
                // has a file to hand on.
                output->logFiles.append(exported);
                output->logFileNames.append(outgoing);
                output->logFile = exported;
                output->resultLevel = LogFileSuccess;
            } else if (log) {
                log->log(SevWarning, kNotCopied, message, true);
            }
        }
    }

    if (output->resultLevel == LogFileError
        && !hasDataErrorConnection(flow, action.getProperty(XMLKey::OBJECTID))) {
        // The frame would remove the job with nothing placed: the job stays
        // a job, in the problem jobs folder.
        FileHandler::remove(jobCopy, false);
        // The path is set as soon as a dataset was found, so this also clears what a failed copy
        // may have left.
        if (!exported.isEmpty())
            FileHandler::remove(exported, false);
        if (log)
            log->log(SevError, QStringLiteral("Metadata dataset '%1' can't be exported"),
                     datasetName, true);
        cleanupBeforeExit();
        return JobFailed;
    }

    // Reached on success, and also at the error level when a connection takes the job; in that
    // case the record holds the job alone, with no log file.
    output->dataFiles.append(jobCopy);
    output->dataFileNames.append(jobName);
    cleanupBeforeExit();
    return JobFinished;
}
