/*
 * Turns a job file into a PDF by driving the Distiller application through AppleScript, and
 * manages the settings presets it uses. The constructor finds the application, decides which
 * folder layout its presets follow and loads their names; the lookups and the job code depend on
 * that choice. The set of names is shared state behind a mutex: loading replaces it whole, and
 * readers take a copy. A job resolves its preset, runs the script, judges the PDF and the log left
 * in the temporary folder, and hands files, log text and a result level back through the output
 * object.
 */
#include "plugins/dvDistiller/distillerplugin.h"
#include "core/plugin/applicationlookup.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/iadobeconfigurator.h"
#include "core/plugin/toolprocess.h"
#include "core/plugin/toolverdict.h"
#include "plugins/dvInDesign/scriptsections.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

using namespace DVCore;

namespace {

const QString kBundleId = QStringLiteral("com.adobe.distiller");
// Compared with case, so "Press.JOBOPTIONS" does not count as having the extension.
const QString kSuffix = QStringLiteral(".joboptions");

// The first flag chooses the layout: true here and in userFolder(), false in legacyFolder(). The
// second separates this folder from the user's.
QString localFolder()
{
    return IAdobeConfigurator::getJoboptionsDirPath(true, true);
}

// Searched after localFolder(), and the folder that importProperty() writes to.
QString userFolder()
{
    return IAdobeConfigurator::getJoboptionsDirPath(true, false);
}

QString legacyFolder()
{
    return IAdobeConfigurator::getJoboptionsDirPath(false, true);
}

// Drops one matching outer pair: "[Press]" gives "Press", while "[Press" stays as it is and "[]"
// becomes empty.
QString withoutBrackets(const QString &name)
{
    if (name.size() >= 2 && name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        return name.mid(1, name.size() - 2);
    return name;
}

// The settings file name of a value: brackets dropped, the extension added.
QString settingsFileName(const QString &value)
{
    // "[Press]" becomes "Press.joboptions" and "Press.joboptions" stays unchanged. In
    // "[Press].joboptions" the brackets are no longer the outer characters, so they stay.
    QString name = withoutBrackets(value);
    if (!name.endsWith(kSuffix))
        name += kSuffix;
    return name;
}

// QFileInfo::exists() follows a link and is false when its target is gone. The second test makes
// such a link count as taken, so importProperty() does not write over it.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// Names that differ only in case compare as equal, and std::sort promises no order between them.
bool caseInsensitiveLessThan(const QString &first, const QString &second)
{
    return first.toLower() < second.toLower();
}

// Without an installed application it returns before m_ready is set and before any preset is read.
DistillerPlugin::DistillerPlugin()
{
    const QString program = ApplicationLookup::find({{}, kBundleId, {}, {}});
    if (program.isEmpty() || !QFileInfo::exists(program))
        return;
    // The bundle's file name, not its path, is what the script's "tell application" and the later
    // hiding use.
    m_applicationName = QFileInfo(AdobeScripts::applicationBundle(program)).fileName();
    // Distiller 7 and older ("Acrobat Distiller 7.0.app") keep their PDF
    // settings in the older layout; any other bundle, whatever its name, in
    // "Adobe/Adobe PDF/Settings".
    static const QRegularExpression older(QStringLiteral("^Acrobat Distiller [1-7](\\D|$)"));
    // "Acrobat Distiller 7.0.app" matches, so the flag is false. "Acrobat Distiller 10.app" does
    // not, because the 1 is followed by another digit, and a name without a number does not
    // either.
    m_isAcrobatDistiller = !older.match(m_applicationName).hasMatch();
    // Has to follow the flag, which decides the folders to read.
    loadDistillerJobOptions();
    m_ready = true;
}

QString DistillerPlugin::getName()
{
    return XMLValues::DISTILLER;
}

QString DistillerPlugin::getShortName()
{
    return QStringLiteral("Acrobat Distiller");
}

QString DistillerPlugin::getFullName()
{
    return QStringLiteral("Adobe Acrobat Distiller");
}

// Answers for the preset tag alone, from the names of the last load; the folders are not read
// again here.
QStringList DistillerPlugin::getData(const QString &tag, ILogInterface *, const QString &)
{
    if (tag != XMLKey::JOBOPTION)
        return QStringList();
    QStringList names = jobOptions();
    std::sort(names.begin(), names.end(), caseInsensitiveLessThan);
    return names;
}

TaskCategory DistillerPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

// A job registers with m_aborts under its job file's path, so that path is the source to pass.
bool DistillerPlugin::abortWork(const QString &source)
{
    return m_aborts.abort(source);
}

// Returns a copy made under the lock, so callers can go through it while another thread reloads. A
// QSet has no fixed order, which is why getData() sorts.
QStringList DistillerPlugin::jobOptions() const
{
    QMutexLocker locker(&m_mutex);
    return QStringList(m_jobOptions.cbegin(), m_jobOptions.cend());
}

// In the newer layout the lists of both folders are joined, and a name found in both appears once.
QStringList DistillerPlugin::getDistillerFullJobOptionsList(bool markReadOnly)
{
    if (!m_isAcrobatDistiller)
        return IAdobeConfigurator::getFullJoboptionsListFromPath(legacyFolder(), markReadOnly);
    QStringList names = IAdobeConfigurator::getFullJoboptionsListFromPath(localFolder(), markReadOnly);
    for (const QString &name :
         IAdobeConfigurator::getFullJoboptionsListFromPath(userFolder(), markReadOnly)) {
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

// The folders are read before the lock is taken, so slow disk access does not hold up readers. The
// set is replaced, not extended: a deleted preset disappears. The result is true even when no
// names were found.
bool DistillerPlugin::loadDistillerJobOptions()
{
    const QStringList names = getDistillerFullJobOptionsList(false);
    QMutexLocker locker(&m_mutex);
    m_jobOptions = QSet<QString>(names.cbegin(), names.cend());
    return true;
}

// Expects a file name with its extension, as settingsFileName() makes it. The first folder with a
// match wins, so a local preset hides the user's one of the same name. An empty result means not
// found.
QString DistillerPlugin::getDistillerJobOptionPath(const QString &name)
{
    const QStringList folders = m_isAcrobatDistiller ? QStringList{localFolder(), userFolder()}
                                                     : QStringList{legacyFolder()};
    for (const QString &folder : folders) {
        // QDir with an empty path means the current directory, so an unknown folder must be
        // skipped.
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).absoluteFilePath(name);
        if (entryExists(path))
            return path;
    }
    return QString();
}

// Reloads first, so a preset added since the last load is found. "Press" and "Press.joboptions"
// both match a preset listed as "[Press]".
bool DistillerPlugin::hasProperty(const QString &value, const QString &)
{
    loadDistillerJobOptions();
    QString name = value;
    if (name.endsWith(kSuffix))
        name.chop(kSuffix.size());
    // Kept in a variable because both iterators must come from the same list; two calls to
    // jobOptions() would give two separate copies.
    const QStringList names = jobOptions();
    return std::any_of(names.cbegin(), names.cend(),
                       [&name](const QString &member) { return withoutBrackets(member) == name; });
}

// Once the name is accepted, exportedPath is set, even if the preset is then not found or not
// copied; callers must go by the return value.
bool DistillerPlugin::exportProperty(QString &value, const QString &folder, QString &exportedPath,
                                     bool &isFile)
{
    isFile = false;
    if (!QFileInfo(folder).isDir())
        return false;
    // The name becomes part of a path, so it is checked before any path is built from it.
    if (!IAdobeConfigurator::isSafePresetName(value)) {
        log_error(QStringLiteral("Preset name '%1' is not a single file name").arg(value),
                  QStringLiteral("DistillerPlugin::exportProperty"));
        return false;
    }
    const QString name = settingsFileName(value);
    exportedPath = QDir(folder).absoluteFilePath(name);
    const QString source = getDistillerJobOptionPath(name);
    return !source.isEmpty() && FileHandler::copy(source, exportedPath, nullptr);
}

// Does not replace a preset: an existing entry of that name makes it return false and leaves the
// entry alone.
bool DistillerPlugin::importProperty(const QString &value, QString &file)
{
    const QString folder = userFolder();
    if (folder.isEmpty())
        return false;
    if (!IAdobeConfigurator::isSafePresetName(value)) {
        log_error(QStringLiteral("Preset name '%1' is not a single file name").arg(value),
                  QStringLiteral("DistillerPlugin::importProperty"));
        return false;
    }
    const QString target = QDir(folder).absoluteFilePath(settingsFileName(value));
    if (entryExists(target) || !FileHandler::copy(file, target, nullptr))
        return false;
    // Makes the new preset known at once, as getData() and the job code use the loaded names.
    loadDistillerJobOptions();
    return true;
}

// Returns an empty string when one of the four texts holds a line break; the caller must take that
// as a refusal and not run it.
QString DistillerPlugin::distillScript(const QString &source, const QString &pdf,
                                       const QString &settings) const
{
    for (const QString *text : {&m_applicationName, &source, &pdf, &settings}) {
        if (text->contains(QLatin1Char('\n')) || text->contains(QLatin1Char('\r')))
            return QString();
    }
    // Escaping and quoting are kept together, so no text can enter the script with one and without
    // the other.
    const auto quoted = [](const QString &text) {
        return QLatin1Char('"') + AppleScriptHelper::escapeString(text) + QLatin1Char('"');
    };
    return QStringLiteral("tell application ") + quoted(m_applicationName)
        + QStringLiteral("\nrun\nDistill sourcePath  ") + quoted(source)
        + QStringLiteral(" destinationPath ") + quoted(pdf)
        + QStringLiteral(" adobePDFSettingsPath ") + quoted(settings)
        + QStringLiteral("\nend tell");
}

// JobFailed is for jobs that are refused or stopped. A run that ends without a good PDF still
// returns JobFinished, with LogFileError as its result level and a copy of the job file among the
// results.
JobResult DistillerPlugin::executeJobImplCustomPart(const Flow *, const IJT *ticket, IJTAction action,
                                                    CustomPartOutput *output, ILogInterface *log)
{
    initBeforeStart();
    const QString jobFile = output->inputFile;
    const QDir temp(output->tempFolder);
    // Registers the job for as long as this function runs. Its flag goes to the script call, so
    // abortWork() from another thread can reach a job that is waiting there.
    JobAborts::Run run(m_aborts, jobFile);
    const int timeout = ToolProcess::jobTimeout(action, log);
    // A job stopped at its time-out (or given up by the watchdog): what the
    // runner left is not placed, and the job stays for the problem jobs.
    const auto stopped = [&](const QStringList &leftovers) {
        if (log)
            log->log(SevError, QStringLiteral("Distiller timed out after %1; it was stopped"),
                     ToolProcess::duration(timeout), true);
        // The list may name files that were never made, and a PDF cut off in the middle must not
        // stay behind.
        for (const QString &path : leftovers) {
            if (QFileInfo::exists(path))
                FileHandler::remove(path, true);
        }
        cleanupBeforeExit();
        return JobFailed;
    };

    QString settings = output->element.getFieldAsString(XMLKey::JOBOPTION, ticket, log);
    if (settings.isEmpty()) {
        if (log)
            log->log(SevError, QStringLiteral("PDF settings not specified in properties"), true);
        return JobFailed;
    }
    // The names come from the last load. The value may be a known name, an existing path, or a
    // known name with the extension: "Press.joboptions" is tried again as "Press".
    const QStringList known = jobOptions();
    if (!known.contains(settings) && !entryExists(settings)) {
        QString name = settings;
        name.remove(kSuffix);
        if (!known.contains(name)) {
            if (log)
                log->log(SevError, QStringLiteral("PDF settings file '%1' does not exist"),
                         QFileInfo(settings).absoluteFilePath(), true);
            return JobFailed;
        }
        settings = name;
    }
    // The newer layout needs a path, so a bare name is put behind a folder. "Press" becomes the
    // local folder's "Press" if that entry exists there with or without the extension, otherwise
    // the user folder's. The extension is not added. An absolute path to an existing file stays,
    // and the older layout gets the name as it is.
    if (m_isAcrobatDistiller
        && !(QFileInfo(settings).isFile() && settings.startsWith(QLatin1Char('/')))) {
        const QString local = localFolder() + QLatin1Char('/') + settings;
        settings = entryExists(local) || entryExists(local + kSuffix)
            ? local
            : userFolder() + QLatin1Char('/') + settings;
    }

    const QFileInfo job(jobFile);
    // Cuts at the last dot: "a.b.ps" gives "a.b". The working files carry the plug-in's name in
    // front, while the delivered PDF is called "a.b.pdf".
    const QString baseName = job.completeBaseName();
    const QString stem = getName() + QLatin1Char('_') + baseName;
    const QString pdf = temp.absoluteFilePath(stem + QStringLiteral(".pdf"));
    const QString distillerLog = temp.absoluteFilePath(stem + QStringLiteral(".log"));
    if (log) {
        log->log(SevInfo, QStringLiteral("Distiller successfully initialized"), false);
        log->log(SevStart, QStringLiteral("Starting to distill"), QStringLiteral("100"), false);
    }

    QByteArray logText;
    QString failure; // why the run failed (ToolVerdict); empty when it did not
    static const QStringList refused = {QStringLiteral("log"), QStringLiteral("pdf"),
                                        QStringLiteral("jdf")};
    // The suffix is put in lower case first, so "PDF" is refused too. The script is not run, and
    // the "Error:" text set here takes the job through the common error path below.
    if (refused.contains(job.suffix().toLower())) {
        logText = "Error: Distiller can not process files with 'log', 'pdf' or 'jdf' extension";
    } else {
        const QString script = distillScript(jobFile, pdf, settings);
        if (script.isEmpty()) {
            // AppleScript can't carry the line break: the job is refused whole.
            QString offending;
            for (const QString &path : {settings, pdf, jobFile}) {
                if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
                    offending = path; // the job file's name when it is one of them
            }
            if (log)
                log->log(SevError,
                         QStringLiteral("Path '%1' holds a line break and can't be passed to "
                                        "Distiller"),
                         offending, true);
            return JobFailed;
        }
        bool ok = false;
        bool timedOut = false;
        const QString answer =
            AppleScriptHelper::osascriptCall(script, ok, run.flag(), timeout, &timedOut);
        // Checked before ok, so that a stopped run leaves through stopped() and is not reported as
        // an ordinary script failure.
        if (timedOut || run.aborted())
            return stopped({pdf, distillerLog});
        if (!ok) {
            failure = answer;
            if (log)
                log->log(SevError, QStringLiteral("Distiller could not be run: %1"), answer, true);
        }
        AppleScriptHelper::hideApplication(m_applicationName);
        // A PDF left by a failed run, or one that is empty or cut, is no
        // result: it is not delivered, and the job goes whole to the errors.
        if (failure.isEmpty() && QFileInfo(pdf).isFile())
            failure = ToolVerdict::outputFault(pdf, ToolVerdict::Output::Pdf);
        if (!failure.isEmpty() && QFileInfo(pdf).isFile()) {
            // When ok is false the reason was already logged above, so this message is for faults
            // found in the PDF itself.
            if (log && ok)
                log->log(SevError, QStringLiteral("Distiller failed: %1"), failure, true);
            // A PDF that can't be deleted now is put on the output's removal list instead.
            if (!FileHandler::remove(pdf, true))
                output->removeFiles.append(pdf);
        }
    }

    const bool produced = failure.isEmpty() && QFileInfo(pdf).isFile();
    if (log)
        log->log(produced ? SevInfo : SevError,
                 produced ? QStringLiteral("File '%1' was distilled")
                          : QStringLiteral("Failed to distill file '%1'"),
                 job.absoluteFilePath(), false);
    // The log beside the PDF replaces any text set so far. If it can't be read, the earlier text
    // stays.
    if (QFileInfo(distillerLog).isFile()) {
        bool read = false;
        const QByteArray bytes = FileHandler::readFile(distillerLog, &read);
        if (read)
            logText = bytes;
    }
    // "Warning [DSC]:" does not contain "Warning:", so it needs its own test.
    const bool errorFound = logText.contains("Error:") || logText.contains("No PDF file produced");
    const bool warningFound = logText.contains("Warning:") || logText.contains("Warning [DSC]:");

    const QString pdfName = baseName + QStringLiteral(".pdf");
    // An error in the log outranks a warning, but a sound PDF is delivered in either case. With an
    // error level the job file's copy is added to it further down.
    if (produced) {
        output->dataFiles.append(pdf);
        output->dataFileNames.append(pdfName);
        output->resultLevel = errorFound ? LogFileError
                                         : (warningFound ? LogFileWarning : LogFileSuccess);
    } else {
        // Without a PDF the level is an error whatever the log says. The reason is added on a line
        // of its own: "abc" becomes "abc", a line break, then "Error: " and the reason. The fixed
        // text is for runs that left neither a reason nor a log.
        output->resultLevel = LogFileError;
        if (!failure.isEmpty())
            logText += (logText.isEmpty() || logText.endsWith('\n') ? "" : "\n")
                + QByteArray("Error: ") + failure.toUtf8() + '\n';
        else if (!errorFound && logText.isEmpty())
            logText = "Error: Output file does not exists";
    }
    if (output->resultLevel == LogFileError) {
        // The job file goes to the error connections as a copy: the frame
        // removes the files it placed, and the job itself must stay for the
        // problem jobs folder.
        const QString copy = temp.absoluteFilePath(job.fileName());
        // If the copy fails, the job goes on with a warning, and the results lack the job file.
        if (FileHandler::copy(jobFile, copy, nullptr)) {
            output->dataFiles.append(copy);
            output->dataFileNames.append(job.fileName());
        } else if (log) {
            log->log(SevWarning, QStringLiteral("Can't copy file '%1'"), jobFile, false);
        }
    }
    output->logData = logText;
    // Given up while it ended: the watchdog has the job.
    if (!run.proceed())
        return stopped(output->dataFiles + QStringList(distillerLog));
    cleanupBeforeExit();
    return JobFinished;
}
