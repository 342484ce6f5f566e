/*
 * Runs a job through callas pdfAutoOptimizer in Acrobat and supplies the value lists for its
 * settings. executeJobImpl drives a job in fixed order: initOptimization reads ticket and flow,
 * makeWorkingCopyOfSource and prepareToOptimization set up the temporary files, the combined
 * script runs, and the result is placed in the outgoing folder. These steps hand data on through
 * member fields, so none can be moved ahead of the one that fills its fields. getData answers list
 * requests from the settings folder or by asking Acrobat under the lock. Steps report failure by
 * throwing AOException, caught in executeJobImpl or getData.
 */
#include "pdfautooptimizerplugin.h"
#include "../dvAcrobat/acrobatplatform.h"
#include "acrobathelpermac.h"
#include "core/environment/apppaths.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/plugin/iadobeconfigurator.h"
#include "core/plugin/namedlock.h"

using namespace DVCore;

const QString PDFAutoOptimizerPlugin::ACROBAT_LOCK = QStringLiteral("AcrobatLock");
// Serves both as the tag getData is asked for and as the name of the flow element's field read in
// initOptimization; COLOR_SPACE has the same double use.
const QString PDFAutoOptimizerPlugin::OPTIMIZER_SETTING = QStringLiteral("OptimizerSetting");
const QString PDFAutoOptimizerPlugin::COLOR_SPACE = QStringLiteral("ColorSpace");

namespace {

// Splits the single answer string of a library request into entries: "A/::/B" becomes "A" and "B".
const QString kSeparator = QStringLiteral("/::/");

} // namespace

PDFAutoOptimizerPlugin::PDFAutoOptimizerPlugin()
{
    // Looked up once, at construction; getData relies on this stored answer before it turns to
    // Acrobat.
    m_ready = AcrobatHelperMac::isAutoOptimizerInstalled();
}

QString PDFAutoOptimizerPlugin::getName()
{
    return QStringLiteral("pdfAutoOptimizer");
}

QString PDFAutoOptimizerPlugin::getShortName()
{
    return QStringLiteral("pdfAutoOptimizer");
}

QString PDFAutoOptimizerPlugin::getFullName()
{
    return QStringLiteral("callas pdfAutoOptimizer");
}

TaskCategory PDFAutoOptimizerPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

bool PDFAutoOptimizerPlugin::abortWork(const QString &)
{
    // Set before the kill, so that the flag is already up when a script call cut short by it
    // returns to executeJobImpl.
    m_aborted = true;
    AcrobatHelperMac::killAcrobatProcess();
    return true;
}

void PDFAutoOptimizerPlugin::cleanupAfterCrash()
{
    IDravonPlugin::cleanupAfterCrash();
    AcrobatHelperMac::killAcrobatProcess();
}

void PDFAutoOptimizerPlugin::cleanupAfterTermination()
{
    IDravonPlugin::cleanupAfterTermination();
    AcrobatHelperMac::killAcrobatProcess();
}

void PDFAutoOptimizerPlugin::setMacVersion(int minor)
{
    AcrobatShared::setMacVersion(minor);
}

QStringList PDFAutoOptimizerPlugin::getPDFAOSettings()
{
    const QString path = AcrobatHelperMac::getPDFAOSettingsPath();
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        log_debug(QStringLiteral("Directory with PDFAutoOptimizer settings not exists"),
                  QStringLiteral("PDFAutoOptimizerPlugin::getPDFAOSettings"));
        // The empty list makes getData fall back to asking Acrobat.
        return QStringList();
    }
    // Added without a file behind it, so an existing folder gives at least this one entry even
    // when it holds no settings.
    QStringList settings{QStringLiteral("Standard")};
    const QStringList names =
        QDir(path).entryList({QStringLiteral("*.optimize")}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        settings.append(name.left(name.size() - 9));
    return settings;
}

QStringList PDFAutoOptimizerPlugin::getData(const QString &tag, ILogInterface *log, const QString &)
{
    QStringList list;
    if (tag == OPTIMIZER_SETTING)
        list = getPDFAOSettings();
    // Settings found on disk are returned without starting Acrobat or taking the lock. Color
    // spaces have no such source, so they depend on m_ready and a script run.
    if (!list.isEmpty() || !m_ready)
        return list;
    QString method;
    if (tag == OPTIMIZER_SETTING)
        method = QStringLiteral("getOptimizerSettingList()");
    else if (tag == COLOR_SPACE)
        method = QStringLiteral("getColorSpaceList()");
    else
        return list;
    // A list request drives Acrobat too: never while a job does.
    if (!NamedLock::instance()->acquire(ACROBAT_LOCK))
        return list;
    try {
        list = getLibrary(method, log);
    } catch (const AOException &e) {
        // Without a log the placeholder has to be filled in here, since log_error gets one
        // finished string.
        if (log)
            log->log(SevError, e.m_message, e.m_argument, false);
        else
            log_error(QString(e.m_message).arg(e.m_argument), QStringLiteral("PDFAutoOptimizerPlugin::getData"));
        list.clear();
    }
    // Reached after success and after a caught AOException alike; a return placed inside the try
    // block would keep the lock and block later requests.
    NamedLock::instance()->release(ACROBAT_LOCK);
    return list;
}

QStringList PDFAutoOptimizerPlugin::getLibrary(const QString &method, ILogInterface *log)
{
    if (log)
        log->log(SevProgress, QStringLiteral("Getting property library from pdfAutoOptimizer"), false);
    QString program = loadScriptFromResource(QStringLiteral("scr_getLibrary.js"));
    // Inserted unescaped because it is a call expression, not string content; getData passes one
    // of two fixed texts.
    program.replace(QStringLiteral("%method%"), method);
    // Stays empty when the script is not installed as a file, since executeScript then never uses
    // it.
    QString resultPath;
    FileAutoCleaner cleaner(nullptr);
    if (AcrobatShared::installedScriptMode()) {
        // A fresh name in the private temporary folder, not a shared one.
        resultPath = FileHandler::getTempFilePath(QStringLiteral("pdfaoResult")) + QStringLiteral(".xfdf");
        cleaner.add(resultPath);
    }
    // Empty parts are kept, so positions in the list match the answer; an empty answer gives one
    // empty entry, not an empty list.
    return AcrobatHelperMac::executeScript(program, resultPath).split(kSeparator, Qt::KeepEmptyParts);
}

// Builds the program as prologue plus main script. Needs the fields set by all three preparation
// steps, because the working copy, output path and settings are written into the prologue.
QString PDFAutoOptimizerPlugin::combineOptimizationScript()
{
    if (m_pLog)
        m_pLog->log(SevProgress, QStringLiteral("Generating optimization script"), false);
    QString program = loadScriptFromResource(QStringLiteral("scr_prologue.js"));
    if (m_workingCopy.completeBaseName().contains(QLatin1Char(',')) && m_pLog)
        m_pLog->log(SevWarning, QStringLiteral("Replacing commas in file name '%1' with underscores"),
                    m_sourceFile.absoluteFilePath(), false);
    // Every value goes into a JavaScript string: escaped, so that a quote or
    // backslash in a path or setting stays part of it.
    const auto escaped = &IAdobeConfigurator::processEscapeSequences;
    program.replace(QStringLiteral("%infile%"), escaped(m_workingCopy.absoluteFilePath()));
    program.replace(QStringLiteral("%outfile%"), escaped(m_outputFile.absoluteFilePath()));
    program.replace(QStringLiteral("%colorSpace%"), escaped(m_colorSpace));
    program.replace(QStringLiteral("%optimizerSetting%"), escaped(m_optimizerSetting));
    program.replace(QStringLiteral("%optimizationMethod%"), escaped(m_optimizationMethod));
    // Appended after the replacements, so placeholders are resolved in the prologue and the main
    // script is left as it is.
    return program + loadScriptFromResource(QStringLiteral("scr_main.js"));
}

// Checks everything the later steps take for granted and throws at the first thing missing. After
// it returns, the ticket has an active action, the element exists in the flow, the source is an
// existing non-folder and the temporary folder is there.
void PDFAutoOptimizerPlugin::initOptimization(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    // Set first, because the later steps log through this field and not through a parameter.
    m_pLog = log;
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing callas pdfAutoOptimizer..."), false);
    if (!ticket || ticket->getActiveAction().isNull())
        throw AOException(QStringLiteral("Internal job ticket is corrupt"));
    const IJTAction action = ticket->getActiveAction();
    // Kept for getTargetPath, which looks up the element's outgoing connections with it.
    m_elementId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject element = flow ? flow->getFlowObject(m_elementId) : FlowObject();
    if (element.isNull())
        throw AOException(QStringLiteral("Flow definition is corrupt: missing configurator object"));
    m_colorSpace = element.getFieldAsString(COLOR_SPACE, ticket);
    m_optimizerSetting = element.getFieldAsString(OPTIMIZER_SETTING, ticket);
    m_optimizationMethod = element.getFieldAsString(QStringLiteral("OptimizationMethod"), ticket);
    const QString source = action.getProperty(XMLKey::SOURCEFILENAME);
    m_sourceFile = QFileInfo(source);
    if (source.isEmpty() || !m_sourceFile.exists())
        throw AOException(QStringLiteral("Input file '%1' does not exist"), source);
    // A folder passes the existence test above, so it needs its own check and message.
    if (m_sourceFile.isDir())
        throw AOException(QStringLiteral("Acrobat doesn't expect folder '%1'"),
                          m_sourceFile.absoluteFilePath());
    // The server's private temporary folder, never a shared one.
    const QString temp = AppPaths::tempFolder();
    m_tempDir = QDir(temp);
    if (temp.isEmpty() || !QFileInfo(temp).isDir())
        throw AOException(QStringLiteral("Temporary folder '%1' does not exist"), temp);
}

// Gives Acrobat a copy under the same file name in the temporary folder, so the source itself is
// not the file the script opens.
void PDFAutoOptimizerPlugin::makeWorkingCopyOfSource()
{
    const QString copy = m_tempDir.absoluteFilePath(m_sourceFile.fileName());
    // A link under the target name is refused, since copying onto it could write to a place
    // outside the temporary folder.
    if (QFileInfo(copy).isSymLink() || !FileHandler::copy(m_sourceFile.absoluteFilePath(), copy)) {
        LogMessage message;
        message.argument = m_sourceFile.fileName();
        message.outfile = QFileInfo(copy).fileName();
        message.outfolder = m_tempDir.absolutePath();
        if (m_pLog)
            m_pLog->log(SevError, QStringLiteral("Can't copy file '%1' to file '%4' in folder '%3'"),
                        message, true);
        // Thrown without a message, leaving m_report false: the error was logged just above with
        // more detail, and executeJobImpl would otherwise log it twice.
        throw AOException();
    }
    log_debug(QStringLiteral("File was copied successfully: ") + m_sourceFile.absoluteFilePath(),
              QStringLiteral("PDFAutoOptimizerPlugin::executeJobImpl"));
    m_workingCopy = QFileInfo(copy);
    // Added after the copy succeeded, so a file or link this run didn't create is not registered
    // for removal.
    m_pCleaner->add(copy);
}

// Creates the job's own folder and fixes the output and result paths in it. Needs m_sourceFile and
// m_tempDir from initOptimization.
void PDFAutoOptimizerPlugin::prepareToOptimization()
{
    const QString name = QLatin1Char('_') + FileManager::getPrefix(m_sourceFile.fileName())
        + QStringLiteral("_PDFAutoOptimizerPluginJobFolder");
    const QString folder = m_tempDir.absoluteFilePath(name);
    // A folder of that name is what a run of this job left when the server
    // was killed under it (the prefix is the job's own): it is emptied, or
    // the job could never run again. A link in its place is not used.
    if (!FileHandler::freshFolder(folder))
        throw AOException(QStringLiteral("Can't create folder '%1'"), folder);
    m_pCleaner->add(folder);
    // Same name as the source; the separate folder keeps it from colliding with the working copy,
    // which lies directly in the temporary folder.
    m_outputFile = QFileInfo(folder + QLatin1Char('/') + m_sourceFile.fileName());
    if ((m_outputFile.exists() || m_outputFile.isSymLink())
        && !FileHandler::remove(m_outputFile.absoluteFilePath(), true))
        throw AOException(QStringLiteral("Can't remove file '%1'"), m_outputFile.absoluteFilePath());
    // Read back only in installed mode; otherwise the answer comes straight from the AppleScript.
    m_resultFile = QFileInfo(folder + QStringLiteral("/acrobatscriptresult.xfdf"));
}

// Returns where the result belongs and fills targetId and occurrence on the way. The flow is used
// unchecked, so initOptimization must have succeeded first.
QString PDFAutoOptimizerPlugin::getTargetPath(const Flow *flow, const QString &fileName,
                                              QString &targetId, OccurrenceFullInfo &occurrence)
{
    const QList<FlowObject> connections = flow->getOutgoingConnections(m_elementId);
    if (connections.isEmpty())
        throw AOException(QStringLiteral("Configurator has no outgoing connections"));
    // Just the first connection counts; a result is not spread over several outgoing folders.
    const FlowObject connection = connections.first();
    const FlowObject target = flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
    if (target.isNull())
        throw AOException(QStringLiteral("Flow definition is corrupt: missing output folder for configurator"));
    targetId = target.getUniqueId();
    const QString folder = target.getFolderPath(false);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw AOException(QStringLiteral("Backing folder '%1' for outgoing connection does not exist"), folder);
    occurrence.OutElement = target.getFieldAsString(QStringLiteral("Name"));
    occurrence.ConnectionType = connection.getFieldAsString(QStringLiteral("Type"));
    return QDir(folder).absoluteFilePath(fileName);
}

JobResult PDFAutoOptimizerPlugin::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    FileAutoCleaner cleaner(log);
    cleaner.setQuiet(false); // a temporary file left behind is a warning on the job
    m_pCleaner = &cleaner;
    // Failure is the starting value, so an aborted run or an exception ends as failed; only
    // placeResults can change it.
    int result = JobFailed;
    m_aborted = false;
    try {
        initOptimization(flow, ticket, log);
        makeWorkingCopyOfSource();
        prepareToOptimization();
        const QString answer = AcrobatHelperMac::executeScript(combineOptimizationScript(),
                                                               m_resultFile.absoluteFilePath());
        // Tested before the path comparison, which would also reject such an answer but lose the
        // script's own error text.
        if (answer.startsWith(QLatin1String("ERROR:")))
            throw AOException(QStringLiteral("Script execution error: %1"), answer);
        // Success means the script returned exactly the output path it was given; any other text,
        // even a different existing path, fails the job.
        if (answer.isEmpty() || answer != m_outputFile.absoluteFilePath())
            throw AOException(QStringLiteral("Script returned unexpected result"));
        if (log)
            log->log(SevInfo, QStringLiteral("File '%1' optimized"), m_outputFile.fileName(), false);
        // An abort may arrive although the script still finished. The result is then not placed
        // and the job keeps its failed state.
        if (m_aborted) {
            if (log)
                log->log(SevWarning, QStringLiteral("Job was aborted"), false);
        } else {
            // The ticket can be used without a check here, because initOptimization throws when it
            // is null.
            const IJTAction action = ticket->getActiveAction();
            OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPROCESSED, flow, getName(), &action);
            QString targetId;
            const QString target = getTargetPath(flow, m_outputFile.fileName(), targetId, occurrence);
            // The result takes the job with it.
            result = placeResults(
                {{m_outputFile.absoluteFilePath(), QFileInfo(target).absoluteFilePath(), targetId}},
                ticket, log, &occurrence);
        }
    } catch (const AOException &e) {
        // Errors already logged where they occurred arrive with m_report false and are skipped.
        if (e.m_report && log)
            log->log(SevError, e.m_message, e.m_argument, true);
        result = JobFailed;
    }
    // A new QFileInfo, because m_sourceFile may hold cached file data from before the result was
    // placed. The link test covers a dangling link, for which exists() is false.
    const QFileInfo still(m_sourceFile.absoluteFilePath());
    // The source is removed only after a finished job, so a failed or aborted one keeps its input.
    // A source already gone is no error, and one that can't be removed marks the job as a problem
    // without changing its result.
    if (result == JobFinished && (still.exists() || still.isSymLink())
        && !FileHandler::remove(m_sourceFile.absoluteFilePath(), true) && log) {
        log->log(SevWarning, QStringLiteral("Can't remove file '%1'"), m_sourceFile.absoluteFilePath(), true);
        log->markJobAsProblem();
    }
    // The cleaner is a local that is destroyed on return, so the member must not go on pointing to
    // it; the log pointer is likewise dropped with the job.
    m_pCleaner = nullptr;
    m_pLog = nullptr;
    return JobResult(result);
}
