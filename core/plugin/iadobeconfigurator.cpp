/*
 * Carries one job through an outside application: the input is copied to a working copy, the
 * derived class fills the script sections, runScript sends them, and the answer is split into a
 * folder name and file paths. The results then take one of four ways: nothing to place, a job
 * folder, a replaced file or separate files. The source is removed here only after placing has
 * succeeded, so each earlier failure leaves it alone. A script counter and an abort flag, both
 * atomic, link the running script with abortWork, which another thread may call.
 */
#include "core/plugin/iadobeconfigurator.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/plugin/applescripthelper.h"
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryFile>
#include <memory>

namespace DVCore {

namespace {

const QString kRunScript = QStringLiteral("IAdobeConfigurator::runScript");

// Nothing fills the preset name tables; they stay empty.
const QMap<QString, QString> &directMap()
{
    static const QMap<QString, QString> map;
    return map;
}

const QMap<QString, QString> &reverseMap()
{
    static const QMap<QString, QString> map;
    return map;
}

// A name from outside used as one folder name inside the output folder.
QString safeFolderName(const QString &name)
{
    // Rewrites only the names that would not stay a single folder directly inside the output
    // folder, such as ".." or "a/b"; other names pass unchanged.
    if (name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)))
        return name;
    return FileManager::fixupUnallowedSymbols(name, true, true);
}

// The name of a produced file in the output folder: its own, carrying the
// job's unique name prefix when it has none.
QString withJobPrefix(const QString &name, const QString &jobId)
{
    // With the job id "AB", "a.pdf" becomes "_AB_a.pdf". A name that already has a prefix is
    // returned as it is, so prefixes do not pile up.
    if (!FileManager::getPrefix(name).isEmpty())
        return name;
    return QLatin1Char('_') + jobId + QLatin1Char('_') + name;
}

} // namespace

IAdobeConfigurator::IAdobeConfigurator() = default;

IAdobeConfigurator::~IAdobeConfigurator() = default;

// The default does nothing. executeJobImpl calls this before it looks at the script's answer, so
// an override also runs after a failed script and must not assume success. applicationDataLister
// runs its script without this call.
void IAdobeConfigurator::executionAfterRunScript()
{
}

bool IAdobeConfigurator::abortWork(const QString &)
{
    // The thread name is not used: the flag belongs to the object, so it reaches whichever script
    // this object is running. With no script running the flag stays down and the caller learns
    // that nothing was stopped.
    if (m_runningScripts.load() == 0)
        return false;
    m_abortScript = true;
    return true;
}

JobResult IAdobeConfigurator::executeJobImpl(const Flow *flow, const IJT *ticket,
                                             ILogInterface *log)
{
    FileManager *manager = fileManager();
    // Lowers a flag left raised by an earlier abort, which would otherwise stop this job's script
    // as well.
    m_abortScript = false;
    // Both helpers return JobFailed so that a check can log and leave in one statement. Callers
    // that still have to clean up ignore the value and return by themselves. The log may be null.
    const auto fail = [log](const QString &operation) {
        if (log)
            log->log(SevError, operation, true);
        return JobFailed;
    };
    const auto failWith = [log](const QString &operation, const QString &argument) {
        if (log)
            log->log(SevError, operation, argument, true);
        return JobFailed;
    };

    // A null ticket is replaced by a default action and a null flow by a default object, so one
    // isNull test answers for both cases. The unguarded uses of `flow` and `ticket` further down
    // rely on these two tests having passed.
    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull())
        return fail(QStringLiteral("Internal job ticket is corrupt"));
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull())
        return fail(QStringLiteral("Flow definition is corrupt: missing configurator object"));
    const QString tempFolder = action.getProperty(XMLKey::TEMPSERVERFOLDER);
    if (tempFolder.isEmpty() || !QFileInfo(tempFolder).isDir())
        return failWith(QStringLiteral("Temporary folder '%1' does not exist"), tempFolder);
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);
    if (connections.isEmpty())
        return fail(QStringLiteral("Configurator has no outgoing connections"));
    // The results go behind the first connection only, also when the element has several.
    const FlowObject connection = connections.constFirst();
    const FlowObject outputObject =
        flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
    if (outputObject.isNull())
        return fail(QStringLiteral("Flow definition is corrupt: missing output folder for "
                                   "configurator"));
    const QString outputFolder = outputObject.getFolderPath(true);
    if (outputFolder.isEmpty() || !QFileInfo(outputFolder).isDir())
        return fail(QStringLiteral("Backing folder for outgoing connection does not exist"));
    const QString source = action.getProperty(XMLKey::SOURCEFILENAME);
    const QFileInfo sourceInfo(source);
    // exists() follows a link and is false when the link's target is gone, so isSymLink() is asked
    // too and a dangling link still counts as an input.
    if (source.isEmpty() || (!sourceInfo.exists() && !sourceInfo.isSymLink()))
        return failWith(QStringLiteral("Input file '%1' does not exist"), source);

    // The working copy in the temporary folder.
    const QString workingCopy = QDir(tempFolder).absoluteFilePath(sourceInfo.fileName());
    // The copy keeps the source's file name and with it the job's name prefix, which is read back
    // from the copy later to name the results.
    if (!FileHandler::copy(source, workingCopy, nullptr)) {
        LogMessage message;
        message.argument = sourceInfo.fileName();
        message.outfile = QFileInfo(workingCopy).fileName();
        message.outfolder = QFileInfo(workingCopy).absolutePath();
        if (log)
            log->log(SevError, QStringLiteral("Error while copying file '%1' to file '%4' in "
                                              "folder '%3'"),
                     message, true);
        return JobFailed;
    }
    // Serves the exits before `cleaner` exists. `log` is tested last so that the removal is tried
    // without a log too. A failed removal is only a warning, since the job's outcome is already
    // settled.
    const auto removeWorkingCopy = [&]() {
        const QFileInfo info(workingCopy);
        if ((info.exists() || info.isSymLink()) && !FileHandler::remove(workingCopy, true)
            && log)
            log->log(SevWarning, QStringLiteral("Can't remove file '%1'"), workingCopy, false);
    };

    // Folders skip this test; it is for files alone.
    if (!QFileInfo(workingCopy).isDir()) {
        QStringList formats = getFormatsString().split(QLatin1Char(','));
        // The added empty entry lets a file without an extension pass. With the formats "jpg,tif",
        // "TIF" passes because case is ignored, and "pdf" fails. Entries are not trimmed, so
        // getFormatsString must not put spaces after its commas.
        formats.append(QString());
        if (!formats.contains(FileHandler::getExtensionFromLink(workingCopy), Qt::CaseInsensitive)) {
            failWith(QStringLiteral("Filetype of input file '%1' is not supported"),
                     QFileInfo(workingCopy).absoluteFilePath());
            removeWorkingCopy();
            return JobFailed;
        }
    }

    PluginInfo info;
    info.element = element;
    info.inputFile = workingCopy;
    info.tempFolder = tempFolder;
    // Any answer but 0 ends the run without a message from here, so the custom part has to log its
    // own reason.
    if (executeJobImplCustomPart(flow, ticket, action, &info, log) != 0) {
        removeWorkingCopy();
        return JobFailed;
    }

    // The sections are joined in number order with a line break between them, so a last line
    // without one does not run into the next section. An unused section leaves an empty line.
    const QString script = QStringList{info.scriptSection1, info.scriptSection2,
                                       info.scriptSection3, info.scriptSection4,
                                       info.scriptSection5, info.scriptSection6,
                                       info.scriptSection7, info.scriptSection8,
                                       info.scriptSection9}
                               .join(QLatin1Char('\n'));
    const bool savedByAction = element.getFieldAsString(XMLKey::SAVEAS) == XMLValues::SAVEDBYACTION;
    if (savedByAction) {
        // The application saves the result where its action says, so a
        // run cut short by a kill can't be told from one that saved: the
        // mark on the saved ticket parks the job after a restart instead
        // of running it again. Without the mark on disk it does not run.
        std::unique_ptr<IJT> updated(ticket->createUpdated());
        // The ticket passed in is const, so the state and the mark go onto a separate one, which
        // is owned here and released at the end of this block.
        updated->setState(IJTStateMoved);
        markSelfSavingRun(updated.get());
        if (!manager->setFileIJT(workingCopy, updated.get())) {
            failWith(QStringLiteral("Can't save the job ticket of '%1'"), sourceInfo.fileName());
            removeWorkingCopy();
            return JobFailed;
        }
    }

    bool ok = false;
    QString result = runScript(script, ok);
    executionAfterRunScript();
    // An "ERROR: " answer fails the job even when the runner reported success. An empty answer is
    // a failure only when paths are expected: a self-saving action may have nothing to report.
    // When `ok` is false, the result holds the error text that is logged.
    if (result.startsWith(QLatin1String("ERROR: ")) || (!savedByAction && result.isEmpty())
        || !ok) {
        failWith(QStringLiteral("Script returned error: %1"), result);
        removeWorkingCopy();
        return JobFailed;
    }
    if (log)
        log->log(SevInfo, QStringLiteral("Script was successfully executed"), false);
    // A lone quote is both the first and the last character, so the size test keeps it from being
    // taken for a pair.
    if (result.size() >= 2 && result.startsWith(QLatin1Char('"'))
        && result.endsWith(QLatin1Char('"')))
        result = result.mid(1, result.size() - 2);
    // "Set/:://tmp/a.pdf/:://tmp/b.pdf" gives the folder name "Set" and two paths, while
    // "/:://tmp/a.pdf" gives an empty folder name and one path. Splitting yields at least one
    // entry even for an empty answer, so takeFirst has something to take.
    QStringList produced = result.split(QStringLiteral("/::/"));
    const QString jobFolderName = produced.takeFirst();

    // From here on the cleaner replaces removeWorkingCopy. Paths that must outlive a failure have
    // to be taken off its list before the method returns.
    FileAutoCleaner cleaner(nullptr);
    cleaner.add(workingCopy);
    if (!info.cleanupPath.isEmpty())
        cleaner.add(info.cleanupPath);

    OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPROCESSED, flow, getName(), &action);
    occurrence.OutElement = outputObject.getFieldAsString(XMLKey::NAME);
    occurrence.ConnectionType = connection.getFieldAsString(XMLKey::TYPE);
    const QString outputId = outputObject.getUniqueId();
    const QString jobId = FileManager::getPrefix(QFileInfo(workingCopy).fileName());
    const auto target = [&outputFolder](const QString &name) {
        return QFileInfo(QDir(outputFolder).absoluteFilePath(name));
    };

    int placed = JobFinished;
    // The application has already stored the result, so no file is handed on. JobFinished still
    // leads to the removal of the source below.
    if (savedByAction) {
        placed = JobFinished;
    } else if (!jobFolderName.isEmpty()) {
        // The files are gathered in a staging folder first, so that the job folder goes out in one
        // piece. For "_AB_poster.psd" it is "_AB_posterjobfolder" in the temporary folder.
        const QString staging = QDir(tempFolder).absoluteFilePath(
            QFileInfo(workingCopy).completeBaseName() + QStringLiteral("jobfolder"));
        // mkdir fails on an existing folder, and leftovers of an earlier run would be mixed with
        // the new files.
        if (QFileInfo(staging).exists() || QFileInfo(staging).isSymLink())
            FileHandler::remove(staging, true);
        if (!QDir().mkdir(staging)) {
            failWith(QStringLiteral("Can't create folder '%1'"), QFileInfo(staging).absoluteFilePath());
            placed = JobFailed;
        } else {
            bool complete = true;
            for (const QString &file : std::as_const(produced)) {
                QString name = QFileInfo(file).fileName();
                // Inside a job folder the folder itself carries the prefix, so the files lose
                // theirs: "_AB_page1.pdf" is stored as "page1.pdf".
                if (!FileManager::getPrefix(name).isEmpty())
                    name = FileManager::fileNameWithoutPrefix(name);
                if (!FileHandler::rename(file, QDir(staging).absoluteFilePath(name), false,
                                         nullptr)) {
                    LogMessage message;
                    message.argument = QFileInfo(file).fileName();
                    message.outfile = name;
                    message.outfolder = staging;
                    if (log)
                        log->log(SevWarning, QStringLiteral("Can't rename file '%1' to '%4' in "
                                                            "folder '%3'"),
                                 message, false);
                    // The loop goes on after a failure, so each file that could not be moved gets
                    // its own warning.
                    complete = false;
                }
            }
            const QString folderName = safeFolderName(withJobPrefix(jobFolderName, jobId));
            if (!complete) {
                // A job folder without all its files is not placed.
                LogMessage message;
                message.argument = QFileInfo(outputFolder).fileName();
                message.outfile = folderName;
                message.outfolder = outputFolder;
                if (log)
                    log->log(SevError, QStringLiteral("Failed to place job '%4' in folder '%1'"),
                             message, true);
                placed = JobFailed;
            } else {
                placed = placeResults({{staging, target(folderName).absoluteFilePath(), outputId}},
                                      ticket, log, &occurrence);
            }
        }
    } else if (!info.replaceTarget.isEmpty()) {
        // The application may have saved onto the target itself: then it
        // is the result and neither removed nor renamed.
        const bool savedOntoTarget = !produced.isEmpty()
            && QFileInfo(produced.constFirst()).absoluteFilePath()
                == QFileInfo(info.replaceTarget).absoluteFilePath();
        // Must run only when the result lies at another path: it deletes the target first, which
        // would destroy a result saved there. The && in the condition below sees to that. Only the
        // first produced path is used.
        const auto replaceTarget = [&]() {
            FileHandler::removeFile(info.replaceTarget);
            return FileHandler::rename(produced.constFirst(), info.replaceTarget, false, log);
        };
        if (produced.isEmpty()) {
            fail(QStringLiteral("Can't find the result file"));
            placed = JobFailed;
        } else if (!savedOntoTarget && !replaceTarget()) {
            LogMessage message;
            message.argument = QFileInfo(produced.constFirst()).fileName();
            message.outfile = QFileInfo(info.replaceTarget).fileName();
            message.outfolder = QFileInfo(info.replaceTarget).absolutePath();
            if (log)
                log->log(SevError, QStringLiteral("Error while renaming file '%1' to file '%4' in "
                                                  "folder '%3'"),
                         message, true);
            placed = JobFailed;
        } else {
            // What goes out is the working copy, not the produced path. The replacement therefore
            // reaches the output only if the custom part named the working copy itself, or a file
            // inside it, as the target.
            const QString placedAt = target(QFileInfo(workingCopy).fileName()).absoluteFilePath();
            placed = placeResults({{workingCopy, placedAt, outputId}}, ticket, log, &occurrence);
        }
    } else if (produced.isEmpty()) {
        // The script answered nothing to place.
        fail(QStringLiteral("Can't find the result file"));
        placed = JobFailed;
    } else {
        // The files go out together, the first as the job, the others as
        // its children.
        QList<HandedFile> results;
        // This pass only settles names; nothing is placed until each file has one, and the first
        // empty name ends it with a failure. For the job id "AB", "/tmp/a.pdf" is placed as
        // "_AB_a.pdf", while a second file "b.pdf" starts as "_AB_b.pdf" and gets its final name
        // from generateFileName.
        for (int i = 0; i < produced.size() && placed == JobFinished; ++i) {
            const QString file = produced.at(i);
            QString name = withJobPrefix(QFileInfo(file).fileName(), jobId);
            if (i > 0)
                name = manager->generateFileName(name, true, true);
            if (name.isEmpty())
                placed = JobFailed;
            else
                results.append({file, target(name).absoluteFilePath(), outputId, i > 0});
        }
        if (placed == JobFinished)
            placed = placeResults(results, ticket, log, &occurrence);
    }

    // Placed, the results took the job with them; what is left of it goes.
    if (placed == JobFinished) {
        const QFileInfo still(source);
        // The results are already out, so a source that can't be removed does not turn the run
        // into a failure; the job is marked as a problem instead. The removal is tried without a
        // log as well, but then there is neither a message nor a mark.
        if ((still.exists() || still.isSymLink()) && !FileHandler::remove(source, false) && log) {
            log->log(SevWarning, QStringLiteral("Can't remove file '%1'"), source, true);
            log->markJobAsProblem();
        }
        return JobFinished;
    }
    // Placing failed: the source stays, and so do the outputs (the working
    // copy is one when it was replaced, the custom part's folder may hold
    // others).
    if (!info.replaceTarget.isEmpty())
        cleaner.removeFromList(workingCopy);
    if (!info.cleanupPath.isEmpty())
        cleaner.removeFromList(info.cleanupPath);
    return JobFailed;
}

QString IAdobeConfigurator::runScript(const QString &javaScript, bool &ok)
{
    // Set first so that the early returns below count as failures; afterwards osascriptCall
    // decides the value.
    ok = false;
    // The X's are replaced to make a unique name, so scripts running at the same time do not share
    // a file. The object deletes its file when it goes out of scope, so it has to live until the
    // application has answered.
    QTemporaryFile file(AppPaths::tempFolder() + QStringLiteral("/Wendro_javascript_XXXXXX"));
    if (!file.open()) {
        log_debug(QStringLiteral("Can't open file: ") + file.fileTemplate(), kRunScript);
        return QStringLiteral("Can't open file '") + file.fileTemplate() + QLatin1Char('\'');
    }
    const QString path = QFileInfo(file.fileName()).absoluteFilePath();
    const QByteArray bytes = javaScript.toUtf8();
    // A full disk may show only when the buffer is written out, so flush is checked along with the
    // byte count; otherwise the application could run a script that was cut short.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        log_debug(QStringLiteral("Can't open file: ") + path, kRunScript);
        return QStringLiteral("Can't open file '") + path + QLatin1Char('\'');
    }
    // Closing leaves the file on disk for the application to read by its path.
    file.close();
    log_debug(javaScript, kRunScript);

    const QString name = getName();
    const bool embedded = name == XMLValues::INDESIGN || name == XMLValues::INDESIGNSERVER;
    QString appleScript = QStringLiteral("tell application \"")
        + AppleScriptHelper::escapeString(getAppleAppName()) + QStringLiteral("\"\nactivate\n");
    // For the path "/tmp/x" the lines after "activate" read: do javascript file "/tmp/x", then end
    // tell.
    if (!embedded) {
        appleScript += QStringLiteral("do javascript file \"")
            + AppleScriptHelper::escapeString(path) + QStringLiteral("\"\n");
    } else {
        // The runner reads the script as Unicode text, so the one escaping
        // rule of AppleScript string literals applies in every language
        // environment.
        log_debug(QStringLiteral("Leopard, no matter what environment has been chosen"),
                  kRunScript);
        // The whole JavaScript becomes one AppleScript literal, so its own quotes need escaping:
        // alert("a") is sent as alert(\"a\"). This comes on top of any escaping done for literals
        // inside the JavaScript.
        appleScript += QStringLiteral("do script \"") + AppleScriptHelper::escapeString(javaScript)
            + QStringLiteral("\" language javascript\n");
    }
    appleScript += QStringLiteral("end tell");

    // The count is up exactly while the runner is called, which is the time in which abortWork
    // accepts a request. A counter, unlike a plain flag, stays right when two scripts overlap and
    // one ends first. No time-out is passed, so the helper's general one applies.
    ++m_runningScripts;
    const QString result = AppleScriptHelper::osascriptCall(appleScript, ok, &m_abortScript);
    --m_runningScripts;
    // Done after a failed or aborted script too; the answer to return is already held in `result`.
    if (!embedded)
        AppleScriptHelper::hideApplication(getAppleAppName());
    return result;
}

QString IAdobeConfigurator::getUseScriptArguments(const FlowObject &element,
                                                  const QString &suffix, const IJT *ticket,
                                                  ILogInterface *log)
{
    const QString *keys[] = {&XMLKey::ARG1, &XMLKey::ARG2, &XMLKey::ARG3, &XMLKey::ARG4,
                             &XMLKey::ARG5};
    QStringList values;
    // The values end up between double quotes in the script, so each is escaped: 5" wide becomes
    // $arg1 = "5\" wide"; when it is the first field.
    for (const QString *key : keys)
        values.append(processEscapeSequences(element.getFieldAsString(*key + suffix, ticket, log)));
    // One substitution pass: a value holding "%2" stays as written.
    return QStringLiteral("$arg1 = \"%1\";\n$arg2 = \"%2\";\n$arg3 = \"%3\";\n$arg4 = \"%4\";\n"
                          "$arg5 = \"%5\";\n")
        .arg(values.at(0), values.at(1), values.at(2), values.at(3), values.at(4));
}

QString IAdobeConfigurator::processEscapeSequences(const QString &text)
{
    if (text.isEmpty())
        return text;
    // The backslash rule has to stay first. A quote becomes \" through its own rule; if
    // backslashes were doubled after that, it would turn into \\" and end the literal early.
    static const struct
    {
        QChar from;
        const char *to;
    } rules[] = {
        {QLatin1Char('\\'), "\\\\"}, {QLatin1Char('\''), "\\'"}, {QLatin1Char('"'), "\\\""},
        {QLatin1Char('\n'), "\\n"},  {QLatin1Char('\r'), "\\r"}, {QLatin1Char('\b'), "\\b"},
        {QLatin1Char('\f'), "\\f"},  {QLatin1Char('\t'), "\\t"}, {QLatin1Char('\v'), "\\v"},
    };
    QString escaped = text;
    for (const auto &rule : rules)
        escaped.replace(rule.from, QLatin1String(rule.to));
    return escaped;
}

QString IAdobeConfigurator::getScriptDirPath()
{
    return QDir(AppPaths::pluginsFolder()).absolutePath();
}

QString IAdobeConfigurator::getFileName(const QString &displayName)
{
    return reverseMap().value(displayName);
}

QString IAdobeConfigurator::getDisplayName(const QString &fileName)
{
    return directMap().value(fileName);
}

QStringList IAdobeConfigurator::applicationDataLister(const QString &scriptPath,
                                                      ILogInterface *log)
{
    // Tells a failed read from a file that is merely empty, as both give no bytes.
    bool read = false;
    const QByteArray bytes = FileHandler::readFile(scriptPath, &read);
    if (!read) {
        LogMessage message;
        message.outfile = QFileInfo(scriptPath).fileName();
        message.outfolder = QFileInfo(scriptPath).absolutePath();
        if (log)
            log->log(SevError, QStringLiteral("Error reading file '%4' from folder '%3'"), message,
                     true);
        return QStringList();
    }
    bool ok = false;
    // The bytes are turned into text first because runScript writes its file as UTF-8, whatever
    // encoding the script file had.
    const QString result = runScript(Tamsel::Encode::fromUnknownText(bytes), ok);
    if (result.startsWith(QLatin1String("ERROR: ")) || result.isEmpty() || !ok) {
        if (log)
            log->log(SevError, QStringLiteral("Script returned error: %1"), result, true);
        return QStringList();
    }
    // "a,,b" gives "a" and "b". Spaces around a name are kept, and a name that itself holds a
    // comma comes back as two.
    return result.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace DVCore
