/*
 * Runs one job through an external preflight application and turns its result file into a verdict
 * and log files. executeJobImplCustomPart copies the job into a private folder, picks a main file
 * when the job is a folder, writes a command file and lets a helper applet pass it on through
 * osascript. It then polls until a finished file appears or the application is gone, and collects
 * the output that the report type asks for. abortWork shares a flag, a mutex and a wait condition
 * with pause, so another thread can cut the wait short. The helper source folder and the poll
 * interval are static, so a change reaches each instance.
 */
#include "flightcheckplugin.h"
#include "core/plugin/applicationlookup.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/filefilter.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/systemprocess.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QQueue>
#include <memory>

using namespace DVCore;

namespace {

const QString kApplication6 = QStringLiteral("FlightCheck Professional 6.app");
const QString kApplication5 = QStringLiteral("FLIGHTCHECK Professional.app");
const QString kHelperBundle = QStringLiteral("FlightCheckHelper.app");
const QString kHelperName = QStringLiteral("FlightCheckHelper");
const QString kCommandFile = QStringLiteral("conf.cfg");
// Used when the filter's subtype is "Automatic". The text is split at the semicolons, so a pattern
// can't contain one itself.
const QString kMainFilePatterns = QStringLiteral(
    "*.qxd;*.p65;*.pm?;*.psd;*.ai;*.mif;*.indd;*.pdf;*.doc;*.pub;*.ppt;*.fh;*.fh?;*.crtr;*.ccx;"
    "*.ps;*.eps;*.prn");
constexpr int kDefaultPoll = 500;

// The names a running FlightCheck shows, tried in this order.
const QStringList &processPatterns()
{
    static const QStringList patterns{QStringLiteral("FLIGHTCHECK Professional"),
                                      QStringLiteral("FlightCheck 6*"),
                                      QStringLiteral("FlightCheck")};
    return patterns;
}

QMutex s_foldersMutex; // guards s_helperSource
QString s_helperSource;
// Atomic because pause reads it without taking s_foldersMutex, while setPollInterval may run on
// another thread.
std::atomic<int> s_poll{kDefaultPoll};

// A text for one shell word: in single quotes, a quote as '\''.
QString shellQuoted(const QString &text)
{
    // Inside single quotes the shell expands nothing, so the quote itself is the one character to
    // treat: it's becomes 'it'\''s', which closes the word, adds an escaped quote and opens it
    // again.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString appleScriptEscaped(const QString &text)
{
    QString escaped = text;
    // Backslashes go first. In the other order the backslash put before a quote would be doubled
    // in turn, and the quote would end the AppleScript string: a"b must become a\"b, not a\\"b.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

FlightCheckPlugin::FlightCheckPlugin()
{
    // The newer application wins when both are installed. m_version stays 0 when neither is found,
    // and the plugin is then not ready.
    if (!ApplicationLookup::find({QStringList{kApplication6}, {}, {}, {}}).isEmpty())
        m_version = 6;
    else if (!ApplicationLookup::find({QStringList{kApplication5}, {}, {}, {}}).isEmpty())
        m_version = 5;
    m_ready = m_version != 0;
    // The forced call replaces a helper copy left by an earlier run, so later calls with false can
    // reuse this one.
    if (m_ready)
        checkHelperProcess(true);
}

FlightCheckPlugin::~FlightCheckPlugin() = default;

QString FlightCheckPlugin::getName()
{
    return XMLValues::FLIGHTCHECK;
}

QString FlightCheckPlugin::getShortName()
{
    return QStringLiteral("FlightCheck Professional");
}

QString FlightCheckPlugin::getFullName()
{
    return QStringLiteral("Markzware FlightCheck Professional");
}

bool FlightCheckPlugin::isSettableAppPath()
{
    return false;
}

TaskCategory FlightCheckPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

bool FlightCheckPlugin::abortWork(const QString &)
{
    killFlightCheckProcess();
    // The flag is raised under the mutex that pause holds from its test of the flag until it
    // waits. Without it the wake could fall between the two and be lost, and the step would sleep
    // out a full interval.
    QMutexLocker locker(&m_pauseMutex);
    m_aborted = true;
    m_pauseWakeup.wakeAll();
    return true;
}

bool FlightCheckPlugin::libraryRequiresAdditionalInfo()
{
    return true;
}

bool FlightCheckPlugin::moveProblemJobOnLogError()
{
    return false;
}

void FlightCheckPlugin::initBeforeStart()
{
}

void FlightCheckPlugin::cleanupBeforeExit()
{
}

bool FlightCheckPlugin::removeJobOnSuccess()
{
    return true;
}

bool FlightCheckPlugin::killFlightCheckProcess()
{
    bool killed = false;
    // The loop goes on after a hit, so an application running under another of the names is
    // reached too.
    for (const QString &pattern : processPatterns()) {
        if (SystemProcess::killProcess(pattern))
            killed = true;
    }
    return killed;
}

bool FlightCheckPlugin::isFlightCheckRunning()
{
    return SystemProcess::checkProcess(processPatterns());
}

void FlightCheckPlugin::setHelperSourceFolder(const QString &folder)
{
    QMutexLocker locker(&s_foldersMutex);
    s_helperSource = folder;
}

void FlightCheckPlugin::setPollInterval(int milliseconds)
{
    // Zero or a negative value restores the default of 500, so a wait can't turn into a busy loop.
    s_poll = milliseconds > 0 ? milliseconds : kDefaultPoll;
}

QString FlightCheckPlugin::checkHelperProcess(bool force)
{
    QString sourceFolder;
    {
        // The lock covers only the copy of the string; the slower file work below runs without it.
        QMutexLocker locker(&s_foldersMutex);
        sourceFolder = s_helperSource;
    }
    if (sourceFolder.isEmpty())
        sourceFolder = AppPaths::programFolder();
    const QString source = QDir(sourceFolder).filePath(kHelperBundle);
    if (!QFileInfo::exists(source))
        return QString();
    // The copy lives in the private temporary folder: an applet planted
    // under the fixed name in a shared folder would be started in its place.
    const QString tempFolder = AppPaths::tempFolder();
    if (tempFolder.isEmpty())
        return QString();
    const QString target = QDir(tempFolder).filePath(kHelperBundle);
    const QFileInfo targetInfo(target);
    // A symbolic link counts as no copy: it is removed and replaced by a real one, since starting
    // it would run whatever it points to.
    if (force || !targetInfo.exists() || targetInfo.isSymLink()) {
        FileHandler::remove(target, false);
        FileHandler::copy(source, target, nullptr);
    }
    // A new QFileInfo is needed because targetInfo may still hold the state from before the copy.
    // The results of remove and copy aren't looked at; this test is what notices a copy that
    // didn't arrive.
    const QFileInfo copied(target);
    if (!copied.exists() || copied.isSymLink())
        return QString();
    return AppleFiles::posixPath2HFSPath(copied.absoluteFilePath());
}

// Names are escaped for AppleScript first and quoted for the shell second, the reverse of the
// order in which they are unpacked. For FlightCheckHelper and Disk:a:conf.cfg the third script
// line is 'openConfig("Disk:a:conf.cfg")'.
QString FlightCheckPlugin::helperShellText(const QString &application,
                                           const QString &commandFileHfs)
{
    // Each piece is one shell word, and the names are AppleScript string
    // contents: a quote in a path changes neither the command nor the script.
    return QStringLiteral("osascript -e ")
        + shellQuoted(QStringLiteral("tell application \"") + appleScriptEscaped(application)
                      + QLatin1Char('"'))
        + QStringLiteral(" -e 'launch' -e ")
        + shellQuoted(QStringLiteral("openConfig(\"") + appleScriptEscaped(commandFileHfs)
                      + QStringLiteral("\")"))
        + QStringLiteral(" -e 'end tell'");
}

bool FlightCheckPlugin::startHelperProcess(const QString &commandFilePath)
{
    // The bare name is the fallback when no helper copy can be had; AppleScript then has to find
    // the applet by itself.
    QString application = kHelperName;
    const QString helper = checkHelperProcess(false);
    if (!helper.isEmpty())
        application = helper;
    const QString commandFile = AppleFiles::posixPath2HFSPath(commandFilePath);
    // True means only that the shell was started. Whether osascript or the applet succeeded isn't
    // known here, as a detached process reports nothing back.
    return QProcess::startDetached(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), helperShellText(application, commandFile)});
}

QString FlightCheckPlugin::shortenedName(const QString &name)
{
    // Keeps the extension and shortens the base. "Annual_Report_2024_Final.indd" has 29
    // characters: the extension takes 4, so 23 - 4 = 19 characters of the base stay, giving
    // "Annual_Report_2024_.indd" with 24.
    if (name.size() <= 24)
        return name;
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    const QString base = dot < 0 ? name : name.left(dot);
    // With 22 characters of extension one character of the base is left (1 + 1 + 22 = 24). A
    // longer extension would leave none, so such a name stays as it is.
    if (extension.size() > 22)
        return name;
    return base.left(23 - int(extension.size())) + QLatin1Char('.') + extension;
}

bool FlightCheckPlugin::pause()
{
    // The wait releases the mutex while it sleeps, which lets abortWork take it. An early wake
    // without an abort does no harm, because the callers test their conditions again.
    QMutexLocker locker(&m_pauseMutex);
    if (!m_aborted)
        m_pauseWakeup.wait(&m_pauseMutex, static_cast<unsigned long>(s_poll.load()));
    return m_aborted;
}

// Searches breadth first, so a match near the top wins over one deeper down. Within one folder the
// entries come unsorted, so which of several matches is returned isn't fixed.
QString FlightCheckPlugin::findFileByFilter(const QString &folder, int levels,
                                            const IFileFilter *filter)
{
    if (!filter) {
        log_assert(QStringLiteral("Invalid file filter pointer"),
                   QStringLiteral("FlightCheckPlugin::findFileByFilter"));
        return QString();
    }
    struct MainFileInfo
    {
        QString path;
        int level;
    };
    QQueue<MainFileInfo> queue;
    MainFileInfo current{folder, 1};
    // The start folder is level 1. With levels = 2 its direct subfolders are still read, while
    // theirs are queued as level 3 and end the loop; with 0 nothing is read. Levels in the queue
    // never decrease, so the first one too deep proves the rest are too.
    while (current.level <= levels) {
        const QFileInfoList entries = QDir(current.path).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            // A link to a folder is offered to the filter like a file and not descended into, so
            // links that form a circle can't trap the search.
            if (entry.isDir() && !entry.isSymLink())
                queue.enqueue(MainFileInfo{entry.absoluteFilePath(), current.level + 1});
            else if (filter->acceptFile(entry))
                return entry.absoluteFilePath();
        }
        if (queue.isEmpty())
            return QString();
        current = queue.dequeue();
    }
    return QString();
}

QString FlightCheckPlugin::findMainFileInFolder(const QString &folder, const FlowObject &flowObject,
                                                ILogInterface *log, bool &found)
{
    // Set to true only at the very end, so each failure leaves it false and returns an empty path.
    // The reason has then been logged here, if there is a log, and the caller adds no text.
    found = false;
    const auto fail = [log](const QString &text) {
        if (log)
            log->log(SevError, text, true);
        return QString();
    };
    bool isNumber = false;
    const int levels = flowObject.getFieldAsInt(QStringLiteral("MainFileLevels"), &isNumber);
    if (!isNumber)
        return fail(QStringLiteral("Main file levels not specified in properties"));
    if (flowObject.getFieldAsString(QStringLiteral("MainFileFilter")).isEmpty())
        return fail(QStringLiteral("Main file filter not specified in properties"));
    const QString subtype = flowObject.getField(QStringLiteral("MainFileFilter")).getSubType();
    if (subtype.isEmpty())
        return fail(QStringLiteral("Main file filter not properly specified in properties"));
    std::unique_ptr<IFileFilter> filter;
    // The comparison ignores case. Any other subtype that isn't empty is handled as a metadata
    // filter built from the element's own field.
    if (subtype.compare(QLatin1String("Automatic"), Qt::CaseInsensitive) == 0)
        filter.reset(FileFilter::getPatternsFilter(
            kMainFilePatterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)));
    else
        filter.reset(FileFilter::getMetadataFilter(flowObject, QStringLiteral("MainFileFilter")));
    if (!filter)
        return fail(QStringLiteral("Can't create main file filter"));
    // The files offered lie inside a job: they are no jobs of their own.
    filter->useEmptyTicket = true;
    const QString path = findFileByFilter(folder, levels, filter.get());
    if (path.isEmpty())
        return fail(QStringLiteral("Can't find main file"));
    found = true;
    return path;
}

JobResult FlightCheckPlugin::executeJobImplCustomPart(const Flow *, const IJT *ticket, IJTAction,
                                                      CustomPartOutput *output, ILogInterface *log)
{
    // The common way out on failure. An empty text logs nothing: it serves aborts and the callees
    // that report their own errors.
    const auto fail = [this, log](const QString &text, const QString &argument = QString()) {
        if (log && !text.isEmpty())
            log->log(SevError, text, argument, true);
        cleanupBeforeExit();
        return JobFailed;
    };
    const auto warn = [log](const QString &path, bool problem) {
        if (log)
            log->log(SevWarning, QStringLiteral("Can't remove file '%1'"), path, problem);
    };

    // An abort raised during an earlier job would otherwise end this job's wait at once.
    m_aborted = false;
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing Markzware FlightCheck Professional..."),
                 false);

    const QString tempFolder = output->tempFolder;
    const QString source = output->inputFile;
    const QFileInfo sourceInfo(source);
    const QString jobName = sourceInfo.fileName();
    const QString jobBase = sourceInfo.completeBaseName();
    // For a link the target is what gets copied, so the name check and the name of the copy use
    // the target. jobName and jobBase keep the link's own name for the output.
    const QString real = sourceInfo.isSymLink() ? sourceInfo.symLinkTarget() : source;
    if (!acceptName(real))
        return fail(QStringLiteral("FlightCheck cannot process files with a filename that "
                                   "contains non-MacRoman characters"));

    // The job folder lies in the server's private temporary folder; a link
    // in its place is never followed.
    const QString privateFolder = AppPaths::tempFolder();
    const QString jobFolder = QDir(privateFolder).absoluteFilePath(
        QLatin1Char('_') + FileManager::getPrefix(jobName) + QStringLiteral("_TamselJobFolder"));
    const QFileInfo jobFolderInfo(jobFolder);
    // Taken before freshFolder changes the disk, to choose between the cleanup and the create
    // message. exists() follows links and is false for a dangling one, hence the second test.
    const bool left = jobFolderInfo.exists() || jobFolderInfo.isSymLink();
    // The test for an empty private folder must come first: jobFolder would then lie under the
    // working directory, and freshFolder must not touch that.
    if (privateFolder.isEmpty() || !FileHandler::freshFolder(jobFolder))
        return fail(left ? QStringLiteral("Failed to cleanup folder '%1'")
                         : QStringLiteral("Failed to create folder '%1'"),
                    jobFolder);

    const QString copy = QDir(jobFolder).filePath(shortenedName(QFileInfo(real).fileName()));
    if (!FileHandler::copy(real, copy, nullptr))
        return fail(QStringLiteral("Failed to copy file '%1'"), real);
    const QFileInfo copyInfo(copy);

    const FlowObject element = output->element.clone2();
    QString mainFile = copy;
    if (copyInfo.isDir()) {
        bool found = false;
        mainFile = findMainFileInFolder(copy, element, log, found);
        if (!found)
            return fail(QString());
    }
    if (QFileInfo(mainFile).isSymLink())
        mainFile = QFileInfo(mainFile).symLinkTarget();
    // A single file got its short name when it was copied; a main file found inside a folder still
    // has its long one. If the short name is already taken, the long one stays rather than
    // overwrite a neighbour.
    if (copyInfo.isDir()) {
        const QFileInfo mainInfo(mainFile);
        const QString shortName = shortenedName(mainInfo.fileName());
        if (shortName != mainInfo.fileName()) {
            const QString shortPath = mainInfo.dir().filePath(shortName);
            const QFileInfo shortInfo(shortPath);
            if (!shortInfo.exists() && !shortInfo.isSymLink()) {
                if (!FileHandler::rename(mainFile, shortPath, true, nullptr))
                    return fail(QStringLiteral("Failed to rename file '%1'"), mainFile);
                mainFile = shortPath;
            }
        }
    }

    const QString groundControlsFile =
        element.getFieldAsString(QStringLiteral("GroundControlsFile"), ticket, log);
    if (groundControlsFile.isEmpty())
        return fail(QStringLiteral("FlightCheck ground controls file not specified in properties"));
    const QString groundControlsSet =
        element.getFieldAsString(QStringLiteral("GroundControlsSet"), ticket, log);
    if (groundControlsSet.isEmpty())
        return fail(QStringLiteral("FlightCheck ground controls set not specified in properties"));
    const QString reportType = element.getFieldAsString(QStringLiteral("ReportType"), ticket, log);
    if (reportType.isEmpty())
        return fail(QStringLiteral("Report type not specified in properties"));

    // Only the last extension is replaced: a copy named ad.v2.indd gives ad.v2.fns.
    const QString finished = QDir(jobFolder).filePath(copyInfo.completeBaseName()
                                                      + QStringLiteral(".fns"));
    // The wait below takes the mere existence of this file as the end of the work, so an old one
    // has to go before the start.
    if (QFileInfo::exists(finished) && !FileHandler::remove(finished, false))
        return fail(QStringLiteral("Can't remove file '%1'"), finished);

    // The command file is one "key=value" per line: a line break inside a
    // value would add a command of its own.
    const QStringList values{mainFile, groundControlsFile, groundControlsSet, finished};
    for (const QString &value : values) {
        if (hasLineBreak(value))
            return fail(QStringLiteral("FlightCheck can't take a value with a line break: '%1'"),
                        value);
    }
    const QString commandFile = QDir(jobFolder).absoluteFilePath(kCommandFile);
    {
        QFile file(commandFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("Can't create config file '%1'"), commandFile);
        const QByteArray bytes = Tamsel::Encode::toUtf16(getConfigString(
            mainFile, groundControlsFile, groundControlsSet, reportType, finished));
        // Writes are buffered, so a full disk may show only at the flush; both are tested. The
        // block closes the file before the helper is told to read it.
        if (file.write(bytes) != bytes.size() || !file.flush())
            return fail(QStringLiteral("Can't create config file '%1'"), commandFile);
    }
    if (log)
        log->log(SevProgress, QStringLiteral("Executing task..."), false);

    if (!startHelperProcess(commandFile))
        return fail(QStringLiteral("Error while starting FlightCheck"));

    // FlightCheck may be done before the first look: its finished file
    // ends the wait for its start as well.
    while (!m_aborted && !isFlightCheckRunning() && !QFileInfo::exists(finished))
        pause();
    // The finished file is tested first, so it counts even when the application has already quit.
    // A process that vanishes without one also ends the loop, and the search for the result file
    // then decides.
    for (;;) {
        if (QFileInfo::exists(finished))
            break;
        if (m_aborted)
            return fail(QString());
        if (!isFlightCheckRunning())
            break;
        pause();
    }
    // An abort may also leave the loop through a killed process or a finished file, so the flag is
    // tested once more before results are read.
    if (m_aborted)
        return fail(QString());
    if (log)
        log->log(SevInfo, QStringLiteral("FlightCheck finished processing job"), true);

    const QFileInfo mainInfo(mainFile);
    QString report;
    QString result;
    // The reports are looked for beside the main file, which for a folder job may be a subfolder
    // of the copy. The endings are matched with case, and the last match in the unsorted listing
    // wins.
    const QFileInfoList files =
        mainInfo.dir().entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        if (file.fileName().endsWith(QLatin1String("rep")))
            report = file.absoluteFilePath();
        if (file.fileName().endsWith(QLatin1String("res")))
            result = file.absoluteFilePath();
    }
    // Needed for every report type, because the verdict is read from this file even when it isn't
    // handed on.
    if (result.isEmpty() || !QFileInfo::exists(result))
        return fail(QStringLiteral("Can't find result file '%1'"), jobBase + QStringLiteral(".res"));
    int status = LogFileSuccess;
    if (!parseResFile(result, status, log))
        return fail(QString());
    output->resultLevel = status;

    if (reportType == QLatin1String("Report") || reportType == QLatin1String("Report and result")) {
        if (report.isEmpty() || !QFileInfo::exists(report))
            return fail(QStringLiteral("Can't find report file '%1'"),
                        jobBase + QStringLiteral(".rep"));
        output->logFiles.append(report);
        output->logFileNames.append(jobBase + QStringLiteral(".rep"));
        // logFile holds a single path. For "Report and result" it is left to the result branch
        // below, while logFiles receives both.
        if (reportType == QLatin1String("Report"))
            output->logFile = report;
    }
    // Must run before the next block, which deletes the result file for this report type. The
    // summary goes to the job's temp folder, not the private job folder.
    if (reportType == QLatin1String("XML summary")) {
        const QString summary = QDir(tempFolder).filePath(jobBase + QStringLiteral(".xml"));
        if (!generateXmlFromResFile(result, mainFile, groundControlsFile, groundControlsSet,
                                    summary, log))
            return fail(QString());
        output->logFiles.append(summary);
        output->logFileNames.append(QFileInfo(summary).fileName());
        output->logFile = summary;
    }
    if (reportType == QLatin1String("Result") || reportType == QLatin1String("Report and result")) {
        output->logFiles.append(result);
        output->logFileNames.append(jobBase + QStringLiteral(".res"));
        output->logFile = result;
    } else if (!FileHandler::remove(result, false)) {
        // Reached for "Report", "XML summary" and any unknown type. An unknown type hands on no
        // log file, but the verdict still counts.
        warn(result, true);
    }

    // The job travels on as the original input under its own name; the shortened copy served only
    // the external application.
    output->dataFiles.append(source);
    output->dataFileNames.append(jobName);

    // A file that can't be removed costs a warning and not the job, since its results are already
    // in the output. A report or result listed in logFiles is not among these paths.
    for (const QString &path : {mainFile, finished, commandFile}) {
        if (!FileHandler::remove(path, false))
            warn(path, false);
    }
    cleanupBeforeExit();
    return JobFinished;
}
