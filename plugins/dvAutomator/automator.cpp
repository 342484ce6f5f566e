#include "automator.h"
#include "core/environment/apppaths.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/systemprocess.h"
#include "core/plugin/toolprocess.h"
#include "core/plugin/toolverdict.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSysInfo>
#include <memory>

using namespace DVCore;

namespace {

const QString kStepContext = QStringLiteral("Automator::executeJobImpl");
const QString kTemplateName = QStringLiteral("ExecuteWorkflowTemplate.workflow");
const QString kDocument = QStringLiteral("Contents/document.wflow");

QMutex s_versionMutex; // guards s_version
QString s_version;

QString systemVersion()
{
    {
        QMutexLocker locker(&s_versionMutex);
        if (!s_version.isEmpty())
            return s_version;
    }
    return QSysInfo::productVersion();
}

// The values go into the template's XML property list as text.
QByteArray xmlText(const QString &value)
{
    return value.toHtmlEscaped().toUtf8();
}

LogMessage itemMessage(const QString &item, const QString &target)
{
    const QFileInfo info(target);
    LogMessage message;
    message.argument = QFileInfo(item).fileName();
    message.outfile = info.fileName();
    message.outfolder = info.absolutePath();
    return message;
}

} // namespace

Automator::Automator()
{
    m_ready = true;
}

QString Automator::getName()
{
    return XMLValues::AUTOMATOR;
}

QString Automator::getShortName()
{
    return QStringLiteral("Automator");
}

QString Automator::getFullName()
{
    return QStringLiteral("Apple Automator");
}

TaskCategory Automator::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

bool Automator::abortWork(const QString &source)
{
    m_aborts.abort(source);
    // Each call ends one process; a bounded number of rounds ends them all.
    bool result = true;
    for (int round = 0; round < 64 && SystemProcess::checkProcess(getAppleAppName()); ++round) {
        if (!SystemProcess::killProcess(getAppleAppName()))
            result = false;
    }
    return result;
}

void Automator::initBeforeStart()
{
}

void Automator::cleanupBeforeExit()
{
}

void Automator::cleanupAfterCrash()
{
}

void Automator::cleanupAfterTermination()
{
}

QString Automator::getAppleAppName()
{
    return QStringLiteral("Automator");
}

bool Automator::isExtApplication()
{
    return true;
}

void Automator::setSystemVersion(const QString &version)
{
    QMutexLocker locker(&s_versionMutex);
    s_version = version;
}

QString Automator::createWorkflowFromTemplate(const QString &jobFile, const QString &userWorkflow,
                                              const QString &tempFolder, QString &failedCopy)
{
    failedCopy.clear();
    const QString fileName = QFileInfo(jobFile).fileName();
    const QString jobName = QStringLiteral("Automator_") + fileName.section(QLatin1Char('.'), 0, 0);
    const QDir temp(tempFolder);
    const QString jobFolder = temp.absoluteFilePath(jobName);
    // Without its temporary folder the job folder would land in the
    // server's current folder. What a run of this job cut short left in it
    // (the workflow's outputs among them) goes: it is no result of this run.
    if (tempFolder.isEmpty() || !QFileInfo(tempFolder).isDir()
        || !FileHandler::freshFolder(jobFolder)) {
        log_assert(QStringLiteral("Cann't create temporary directory for Automator tool: ") + jobName,
                   QStringLiteral("Automator::createWorkflowFromTemplate"));
        return QString();
    }
    const QDir folder(jobFolder);
    folder.mkdir(QStringLiteral("Input"));
    folder.mkdir(QStringLiteral("Output"));

    const QString templateName = systemVersion().startsWith(QLatin1String("10.5"))
        ? QStringLiteral("ExecuteWorkflowTemplateLeo.workflow")
        : kTemplateName;
    const QString workflow = folder.filePath(kTemplateName);
    // The templates are shipped in the plug-in's own folder.
    const QString source =
        QDir(AppPaths::pluginsFolder()).filePath(QStringLiteral("dvAutomator/") + templateName);
    if (!FileHandler::copy(source, workflow, nullptr)) {
        failedCopy = source;
        return jobFolder;
    }
    if (!FileHandler::copy(jobFile, folder.filePath(QStringLiteral("Input/") + fileName), nullptr)) {
        failedCopy = jobFile;
        return jobFolder;
    }

    const QString documentPath = QDir(workflow).filePath(kDocument);
    QFile document(documentPath);
    if (document.open(QIODevice::ReadOnly)) {
        QByteArray bytes = document.readAll();
        document.close();
        bytes.replace("TamselInputFolderParameter_DUMMY_VALUE",
                      xmlText(folder.absoluteFilePath(QStringLiteral("Input"))));
        bytes.replace("TamselOutputFolderParameter_DUMMY_VALUE",
                      xmlText(folder.absoluteFilePath(QStringLiteral("Output"))));
        bytes.replace("TamselUserWorkflowParameter_DUMMY_VALUE",
                      xmlText(folder.absoluteFilePath(userWorkflow)));
        QFile::remove(documentPath);
        if (document.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            document.write(bytes);
            document.close();
        }
    }
    return jobFolder;
}

QString Automator::workflowScript(const QString &jobFolder)
{
    // The path is an AppleScript string: a quote or backslash in a job's
    // name stays inside it.
    return QStringLiteral("set fileAlias to POSIX file \"")
        + AppleScriptHelper::escapeString(jobFolder) + QLatin1Char('/') + kTemplateName
        + QStringLiteral("\"\ntell application \"Automator\"\nactivate\nopen fileAlias\n"
                         "set theWorkflow to workflow \"")
        + kTemplateName
        + QStringLiteral("\"\nexecute theWorkflow\nclose theWorkflow saving no\nend tell");
}

JobResult Automator::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    const auto fail = [this, log](const QString &text, const QString &argument) {
        if (log)
            log->log(SevError, text, argument, true);
        cleanupBeforeExit();
        return JobFailed;
    };
    initBeforeStart();
    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull()) {
        log_assert(QStringLiteral("Missing ActiveAction"), kStepContext);
        cleanupBeforeExit();
        return JobFailed;
    }
    const QString jobFile = action.getProperty(XMLKey::SOURCEFILENAME);
    if (jobFile.isEmpty() || !QFileInfo::exists(jobFile)) {
        log_assert(QStringLiteral("Input file does not exists: ") + jobFile, kStepContext);
        return JobFailed;
    }
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull()) {
        log_assert(QStringLiteral("Missing buit-in tool object in the flow"), kStepContext);
        return JobFailed;
    }
    const QString tempFolder = action.getProperty(XMLKey::TEMPSERVERFOLDER);
    const QString userWorkflow = element.getFieldAsString(QStringLiteral("AutomatorWorkflow"));
    if (userWorkflow.isEmpty() || !QFileInfo::exists(userWorkflow))
        return fail(QStringLiteral("Can't find Automator workflow %1"), userWorkflow);

    QString failedCopy;
    const QString jobFolder = createWorkflowFromTemplate(jobFile, userWorkflow, tempFolder, failedCopy);
    FileAutoCleaner cleaner(log);
    if (!jobFolder.isEmpty())
        cleaner.add(jobFolder);
    if (jobFolder.isEmpty())
        return fail(QStringLiteral("Can't create temporary directory for Automator job"), QString());
    if (!failedCopy.isEmpty())
        return fail(QStringLiteral("Can't copy '%1' into the Automator job's folder"), failedCopy);
    // A line break would end the script's string and start a command.
    if (jobFolder.contains(QLatin1Char('\n')) || jobFolder.contains(QLatin1Char('\r')))
        return fail(QStringLiteral("Automator can't run a job whose folder path holds a line "
                                   "break: '%1'"),
                    jobFolder);

    JobAborts::Run run(m_aborts, jobFile);
    const int timeout = ToolProcess::jobTimeout(action, log);
    bool ok = false;
    bool timedOut = false;
    const QString result = AppleScriptHelper::osascriptCall(workflowScript(jobFolder), ok,
                                                            run.flag(), timeout, &timedOut);
    if (timedOut || run.aborted()) {
        // The runner and what it started are gone; whatever the workflow
        // left goes with the job folder, and the job stays.
        return fail(QStringLiteral("Automator workflow %1 timed out after %2; it was stopped")
                        .arg(QStringLiteral("%1"), ToolProcess::duration(timeout)),
                    userWorkflow);
    }
    AppleScriptHelper::hideApplication(getAppleAppName());
    if (!ok || !result.isEmpty()) {
        // Whatever the workflow left is not trusted: the job stays. The
        // runner's (or Automator's) own words say why.
        if (log)
            log->log(SevError, QStringLiteral("Automator said: %1"), result, false);
        return fail(QStringLiteral("Error launching Automator workflow %1"), userWorkflow);
    }
    if (log)
        log->log(SevInfo, QStringLiteral("Automator workflow %1 was launched"), userWorkflow, false);

    int outcome = JobFinished;
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);
    // Without an outgoing connection the results would go nowhere and the
    // job be removed: it stays, for the problem jobs.
    if (connections.isEmpty())
        return fail(QStringLiteral("Configurator has no outgoing connections"), QString());
    {
        const FlowObject destination =
            flow->getFlowObject(connections.first().getFieldAsString(XMLKey::DESTOBJECT));
        if (destination.isNull()) {
            log_assert(QStringLiteral("Missing built-in tool output folder in the flow"), kStepContext);
            cleanupBeforeExit();
            return JobFailed;
        }
        const QString folder = destination.getFolderPath(true);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            log_assert(QStringLiteral("Folder for output connection does not exist: ") + folder,
                       kStepContext);
            cleanupBeforeExit();
            return JobFailed;
        }
        const QFileInfoList items = QDir(jobFolder + QStringLiteral("/Output"))
                                        .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot,
                                                       QDir::Unsorted);
        // A workflow that left nothing has not done the job: it stays.
        if (items.isEmpty())
            return fail(QStringLiteral("Automator workflow %1 put no file in its output folder"),
                        userWorkflow);
        // An empty file is no result either: the job stays whole.
        for (const QFileInfo &item : items) {
            const QString fault = item.isDir() ? QString()
                                               : ToolVerdict::outputFault(item.absoluteFilePath(),
                                                                          ToolVerdict::Output::File);
            if (!fault.isEmpty())
                return fail(QStringLiteral("Automator workflow %1 failed: ") + fault, userWorkflow);
        }
        // Given up while it ended: the watchdog has the job.
        if (!run.proceed())
            return fail(QStringLiteral("Automator workflow %1 timed out after %2; it was stopped")
                            .arg(QStringLiteral("%1"), ToolProcess::duration(timeout)),
                        userWorkflow);
        // The results go out together, and the job with the hand-over's
        // last step: a kill after a result got its name does not run the
        // job again.
        FileManager *manager = fileManager();
        QList<HandedFile> results;
        for (const QFileInfo &item : items) {
            const QString name = manager->generateFileName(item.fileName(), true, true);
            results.append({item.absoluteFilePath(), QDir(folder).filePath(name),
                            destination.getUniqueId()});
        }
        if (placeFiles(results, true, ticket, log, resultPlacement()) != 0)
            outcome = JobFailed;
    }

    // A result that could not be placed is lost with the job folder: the
    // job itself then stays for the problem jobs folder.
    if (outcome == JobFinished && QFileInfo::exists(jobFile) && !FileHandler::remove(jobFile, true)
        && log) {
        LogMessage message;
        message.outfile = QFileInfo(jobFile).fileName();
        message.outfolder = QFileInfo(jobFile).absolutePath();
        log->log(SevWarning, QStringLiteral("Failed to remove file %4 from folder %3"), message,
                 false);
    }
    return JobResult(outcome);
}

IDravonPlugin::Placement Automator::resultPlacement()
{
    Placement placement;
    placement.placedText = QStringLiteral("File %1 was copied to file %4 in folder %3");
    placement.failedText = QStringLiteral("Error while copying file %1 to file %4 in folder %3");
    placement.message = itemMessage;
    placement.logMove = false;
    return placement;
}
