/*
 * Runs one flow job in Acrobat by assembling a JavaScript program, starting it through AppleScript
 * and moving its results to the output folder. executeJobImpl copies the input to the temporary
 * folder, joins the header, the open, command and save stages and an epilogue, then runs the
 * program in installed-script or do-script mode. Both modes end in one list, the folder name first
 * and the files after it, which placeOutputs checks and places. m_scriptDirPath must be set before
 * a stage is built, and m_aborted carries an abort from abortWork into the running job.
 */
#include "acrobatplugin.h"
#include "acrobatplatform.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/printerhelper.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/iadobeconfigurator.h"
#include "core/plugin/systemprocess.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <limits>

using namespace DVCore;

// The same text as LockedPlugin::lockName(), which is what acquirePlugin takes; changing it here
// alone does not change that lock.
const QString AcrobatPlugin::ACROBAT_LOCK = QStringLiteral("AcrobatLock");

namespace {

const QString kOpen = QStringLiteral("Open");
const QString kCommand = QStringLiteral("Command");
const QString kSaveAs = QStringLiteral("SaveAs");
const QString kAutomatic = QStringLiteral("Automatic");
const QString kMerge = QStringLiteral("Merge");
const QString kUseScript = QStringLiteral("Use script");
const QString kEps = QStringLiteral("Encapsulated PostScript");
const QString kResultFileName = QStringLiteral("acrobatscriptresult.xfdf");
// Stands between the entries of the text that a do-script program returns.
const QString kSeparator = QStringLiteral("/::/");
const QString kContext = QStringLiteral("AcrobatPlugin::executeJobImpl");

// Accepts a null log, so callers report errors without checking it first.
void logError(ILogInterface *log, const QString &text, const QString &argument = QString(),
              bool problem = true)
{
    if (log)
        log->log(SevError, text, argument, problem);
}

// The complete base name of a file name: everything before its last ".".
QString completeBaseName(const QString &fileName)
{
    // "a.b.pdf" gives "a.b", ".pdf" gives an empty text, and a name without a dot comes back
    // whole.
    const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? fileName : fileName.left(dot);
}

QString extensionOf(const QString &fileName)
{
    // Without the dot: "a.b.pdf" gives "pdf". A name that has no dot, or ends in one, gives an
    // empty text.
    const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

// A JavaScript string literal of the text.
QString quoted(const QString &text)
{
    // The quotes are added after escaping; the other way round they would be open to escaping
    // themselves.
    return QLatin1Char('"') + IAdobeConfigurator::processEscapeSequences(text) + QLatin1Char('"');
}

// The text of a script file: read and decoded; `ok` tells success.
QString readScript(const QString &path, bool &ok)
{
    // Set first, so that an empty path or a folder counts as a failure. An empty but readable
    // script is a success, which is why callers must test ok and not the text.
    ok = false;
    if (path.isEmpty() || QFileInfo(path).isDir())
        return QString();
    const QByteArray data = FileHandler::readFile(path, &ok);
    return ok ? Tamsel::Encode::fromUnknownText(data) : QString();
}

// True when the path is a symbolic link (a dangling one included).
bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

// m_ready becomes true only when a bundle exists and its version text starts with 7, 8 or 9.
// "9.3.1" selects "Acrobat.Pro_x86_9.0"; "10.1" starts with 1, selects no store name and leaves
// the plug-in not ready, though the application's name and path are already filled in.
AcrobatPlugin::AcrobatPlugin()
{
    const QString bundle = AcrobatShared::applicationBundlePath();
    if (bundle.isEmpty() || !QFileInfo::exists(bundle))
        return;
    const QFileInfo info(bundle);
    m_appName = info.fileName();
    m_appPath = info.absoluteFilePath();
    const QString version = AcrobatShared::applicationShortVersion();
    if (version.isEmpty())
        return;
    if (version.startsWith(QLatin1Char('7')))
        m_prefsName = QStringLiteral("Acrobat.Pro7.0");
    else if (version.startsWith(QLatin1Char('8')))
        m_prefsName = QStringLiteral("Acrobat.Pro_x86_8.0");
    else if (version.startsWith(QLatin1Char('9')))
        m_prefsName = QStringLiteral("Acrobat.Pro_x86_9.0");
    m_ready = !m_prefsName.isEmpty();
}

AcrobatPlugin::~AcrobatPlugin() = default;

QString AcrobatPlugin::getName()
{
    return XMLValues::ACROBAT;
}

QString AcrobatPlugin::getShortName()
{
    return QStringLiteral("Acrobat Professional");
}

QString AcrobatPlugin::getFullName()
{
    return QStringLiteral("Adobe Acrobat Professional");
}

QStringList AcrobatPlugin::getData(const QString &key, ILogInterface *, const QString &)
{
    // "Printer" is the one key with a list of choices; any other key gives an empty list.
    if (key == QLatin1String("Printer"))
        return PrinterHelper::getPrinters();
    return QStringList();
}

TaskCategory AcrobatPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

bool AcrobatPlugin::abortWork(const QString &)
{
    // The flag first: a run that ends right after the kill must still see it.
    m_aborted = true;
    killAcrobatProcess();
    return true;
}

bool AcrobatPlugin::needsOutgoingConnection(const FlowObject &element)
{
    // Matches placeOutputs, which looks for an outgoing connection for every save choice but
    // "None".
    return element.getFieldAsString(kSaveAs) != QLatin1String("None");
}

void AcrobatPlugin::cleanupAfterCrash()
{
    IDravonPlugin::cleanupAfterCrash();
    killAcrobatProcess();
}

void AcrobatPlugin::cleanupAfterTermination()
{
    IDravonPlugin::cleanupAfterTermination();
    killAcrobatProcess();
}

bool AcrobatPlugin::killAcrobatProcess()
{
    // Matches by name pattern, so it is not limited to an Acrobat that this job started.
    return SystemProcess::killProcess(QStringLiteral("*Acrobat*"));
}

void AcrobatPlugin::setMacVersion(int minor)
{
    AcrobatShared::setMacVersion(minor);
}

// ---------------------------------------------------------------------------
// Script generation

QString AcrobatPlugin::getScriptDirPath()
{
    return IAdobeConfigurator::getScriptDirPath();
}

QString AcrobatPlugin::getUseScriptArguments(const FlowObject &element, const QString &suffix,
                                             const IJT *ticket, ILogInterface *log)
{
    QStringList values;
    // The suffix picks the stage: with "ForOpen" the fields read are "Arg1ForOpen" to
    // "Arg5ForOpen". The ticket is passed along with each field, and each value is escaped because
    // it lands inside a quoted literal.
    for (int i = 1; i <= 5; ++i)
        values.append(IAdobeConfigurator::processEscapeSequences(
            element.getFieldAsString(QStringLiteral("Arg%1").arg(i) + suffix, ticket, log)));
    // One substitution pass: a value holding "%2" stays as written.
    return QStringLiteral("$arg1 = \"%1\";\n$arg2 = \"%2\";\n$arg3 = \"%3\";\n$arg4 = \"%4\";\n"
                          "$arg5 = \"%5\";\n")
        .arg(values.at(0), values.at(1), values.at(2), values.at(3), values.at(4));
}

bool AcrobatPlugin::getOpenProperties(FlowObject element, QString &variables, QString &script,
                                      ILogInterface *log, const IJT *ticket)
{
    return getStageProperties(kOpen, QStringLiteral("ForOpen"), element, variables, script, log,
                              ticket);
}

bool AcrobatPlugin::getCommandProperties(FlowObject element, QString &variables, QString &script,
                                         ILogInterface *log, const IJT *ticket)
{
    return getStageProperties(kCommand, QStringLiteral("ForCommand"), element, variables, script,
                              log, ticket);
}

bool AcrobatPlugin::getSaveProperties(FlowObject element, QString &variables, QString &script,
                                      ILogInterface *log, const IJT *ticket)
{
    return getStageProperties(kSaveAs, QStringLiteral("ForSaveAs"), element, variables, script,
                              log, ticket);
}

// Builds one stage of the program: the variable assignments and the text of the script that uses
// them. With "Use script" the script is the user's file and the variables are $arg1 to $arg5;
// otherwise both come from the fields that depend on the chosen value. False means the script
// could not be read, and the job must not go on.
bool AcrobatPlugin::getStageProperties(const QString &group, const QString &suffix,
                                       const FlowObject &element, QString &variables,
                                       QString &script, ILogInterface *log, const IJT *ticket)
{
    // Cleared at once, so a failed stage does not hand back text from an earlier call.
    variables.clear();
    script.clear();
    const QString value = element.getFieldAsString(group);
    QString scriptPath;
    if (value == kUseScript) {
        variables = getUseScriptArguments(element, suffix, ticket, log);
        scriptPath = element.getFieldAsString(QStringLiteral("ScriptFile") + suffix);
    } else {
        QString fileName;
        const QList<FlowObjectField> fields = element.getFieldsDepended(group, value);
        for (const FlowObjectField &field : fields) {
            const QString scriptFileName = field.getProperty(QStringLiteral("ScriptFileName"));
            // A field with this property names the script file and yields no variable. If several
            // have it, the last one counts.
            if (!scriptFileName.isEmpty()) {
                fileName = scriptFileName;
                continue;
            }
            const QString name = field.getProperty(QStringLiteral("NameInScript"));
            const QString type = field.getProperty(QStringLiteral("Type"));
            const QString stored = field.getValue();
            // Numbers go in bare and booleans as true or false; everything else becomes an escaped
            // string literal. A "bool" field named $x that holds XMLValues::YES gives "$x =
            // true;", and any other stored value gives false.
            if (type == QLatin1String("number"))
                variables += QStringLiteral("%1 = %2;\n").arg(name, stored);
            else if (type == QLatin1String("bool"))
                variables += QStringLiteral("%1 = %2;\n")
                                 .arg(name, stored == XMLValues::YES ? QStringLiteral("true")
                                                                     : QStringLiteral("false"));
            else
                variables += QStringLiteral("%1 = \"%2\";\n")
                                 .arg(name, IAdobeConfigurator::processEscapeSequences(stored));
        }
        // If no field named a file, the path ends in "/" and cannot be read as a script, so the
        // error below is reported with that path.
        scriptPath = m_scriptDirPath + QLatin1Char('/') + fileName;
    }
    bool ok = false;
    script = readScript(scriptPath, ok);
    if (!ok) {
        logError(log, QStringLiteral("Error reading script file %1"), scriptPath);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Merge order and result files

void AcrobatPlugin::getFileNameNumbers(const QString &fileName, QList<quint64> &numbers)
{
    // The job prefix and the extension are cut off first, so digits in them do not count as page
    // or part numbers.
    const QString base = completeBaseName(FileManager::fileNameWithoutPrefix(fileName));
    QString run;
    auto flush = [&]() {
        if (run.isEmpty())
            return;
        bool ok = false;
        const quint64 number = run.toULongLong(&ok, 10);
        // A run of digits too long for 64 bits counts as 0 rather than being dropped, so the name
        // still counts as having a number.
        numbers.append(ok ? number : 0);
        run.clear();
    };
    for (const QChar c : base) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            run += c;
        else
            flush();
    }
    // A name that ends in digits has no later character to close its last run.
    flush();
    // After sorting, first() is the smallest number and last() the largest, whatever their place
    // in the name: "page10_2" gives 2 and 10. sortingForMerge relies on this.
    std::sort(numbers.begin(), numbers.end());
}

// Returns the PDF files of a job folder as quoted full paths in merge order, ready to go into a
// JavaScript array. Other files and names starting with "._" are left out. One name without a
// number puts the whole list in name order; otherwise the numbers decide, and the name settles
// ties.
QStringList AcrobatPlugin::sortingForMerge(QStringList names, const QString &folder)
{
    struct Item
    {
        QString name;
        QList<quint64> numbers;
        quint64 key = 0;
    };
    QList<Item> items;
    bool anyWithout = false;
    bool anySingle = false;
    for (const QString &name : std::as_const(names)) {
        if (!name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String("._")))
            continue;
        Item item;
        item.name = name;
        getFileNameNumbers(name, item.numbers);
        anyWithout = anyWithout || item.numbers.isEmpty();
        anySingle = anySingle || item.numbers.size() == 1;
        items.append(item);
    }
    if (anyWithout) {
        // Plain text order without regard to case: with "cover.pdf" present, "a10.pdf" comes
        // before "a2.pdf".
        std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
            return a.name.toLower() < b.name.toLower();
        });
    } else {
        for (Item &item : items)
            item.key = anySingle ? item.numbers.last() : item.numbers.first();
        std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
            if (a.key != b.key)
                return a.key < b.key;
            return a.name < b.name;
        });
    }
    QStringList result;
    for (const Item &item : std::as_const(items))
        result.append(quoted(folder + QLatin1Char('/') + item.name));
    return result;
}

// Reads the result file that the program writes in installed-script mode. True means that at least
// one field had a value, not that the script succeeded: a script error arrives in error with a
// true result, so the caller must check both.
bool AcrobatPlugin::parseXFDF(const QString &path, QString &folderName, QStringList &files,
                              QString &error)
{
    folderName.clear();
    files.clear();
    error.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    if (!document.setContent(&file, true))
        return false;
    const QDomElement root = document.documentElement();
    const QDomElement fields = root.firstChildElement(QStringLiteral("fields"));
    if (root.isNull() || fields.isNull())
        return false;
    bool read = false;
    // The map puts the files in numeric order, so "Outfile_2" comes before "Outfile_10" wherever
    // they stand in the document.
    QMap<int, QString> numbered;
    const QString outfile = QStringLiteral("Outfile_");
    for (QDomElement field = fields.firstChildElement(QStringLiteral("field")); !field.isNull();
         field = field.nextSiblingElement(QStringLiteral("field"))) {
        const QDomElement value = field.firstChildElement(QStringLiteral("value"));
        // A field without a value element is skipped and does not count as something read.
        if (value.isNull())
            continue;
        read = true;
        const QString name = field.attribute(QStringLiteral("name"));
        if (name == QLatin1String("Outfolder")) {
            folderName = value.text();
        } else if (name == QLatin1String("Error")) {
            error = value.text();
        } else if (name.startsWith(outfile)) {
            bool ok = false;
            const int number = name.mid(outfile.size()).toInt(&ok, 10);
            // A suffix that is not a number, or is negative, is ignored, and of two fields with
            // the same number the first is kept.
            if (ok && number >= 0 && !numbered.contains(number))
                numbered.insert(number, value.text());
        }
    }
    files = numbered.values();
    return read;
}

// ---------------------------------------------------------------------------
// JavaScript preferences

bool AcrobatPlugin::enableJavaScriptInAcrobat()
{
    // The result is not passed on: false also covers a store that needed no change, and neither
    // case stops the job. Acrobat is killed only if the store is about to be rewritten.
    AcrobatShared::enableJavaScript(m_prefsName, AcrobatShared::EnableRule::AllEntries,
                                    [this]() { killAcrobatProcess(); });
    return true;
}

QString AcrobatPlugin::escapeForAppleScript(const QString &text, bool japanese)
{
    const QString escape = japanese ? QString(QChar(0x00A5)) : QStringLiteral("\\");
    QString result = text;
    // Backslashes must be doubled before quotes are escaped, or the backslash added for a quote
    // would be doubled too. A backslash followed by a quote becomes three backslashes and a quote.
    // In the Japanese case the yen sign is the escape character, and each backslash turns into two
    // yen signs.
    result.replace(QLatin1Char('\\'), escape + escape);
    result.replace(QLatin1Char('"'), escape + QLatin1Char('"'));
    return result;
}

// ---------------------------------------------------------------------------
// Job execution

JobResult AcrobatPlugin::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    // An abort of an earlier run must not fail this one.
    m_aborted = false;
    // Declared before the first temporary item exists; what is added below is cleaned up on every
    // early return as well.
    FileAutoCleaner cleaner(log);
    cleaner.setQuiet(false); // a temporary file left behind is a warning on the job
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing Adobe Acrobat Professional..."), false);

    if (!ticket || ticket->getActiveAction().isNull()) {
        logError(log, QStringLiteral("Internal job ticket is corrupt"));
        return JobFailed;
    }
    const IJTAction action = ticket->getActiveAction();
    const FlowObject element =
        flow ? flow->getFlowObject(action.getProperty(XMLKey::OBJECTID)) : FlowObject();
    // Covers a missing flow as well as an object id that the flow does not know.
    if (element.isNull()) {
        logError(log, QStringLiteral("Flow definition is corrupt: missing configurator object"));
        return JobFailed;
    }

    const QString inputPath = action.getProperty(XMLKey::SOURCEFILENAME);
    const QFileInfo input(inputPath);
    // exists() follows links, so a dangling link is asked for separately and still counts as
    // present input.
    if (inputPath.isEmpty() || (!input.exists() && !input.isSymLink())) {
        logError(log, QStringLiteral("Input file '%1' does not exist"), inputPath);
        return JobFailed;
    }

    // The server's private temporary folder, never a shared one: names in
    // it are only ours.
    const bool installed = AcrobatShared::installedScriptMode();
    const QString tempFolder = QDir(AppPaths::tempFolder()).absolutePath();
    if (AppPaths::tempFolder().isEmpty() || !QFileInfo(tempFolder).isDir()) {
        logError(log, QStringLiteral("Temporary folder '%1' does not exist"), tempFolder);
        return JobFailed;
    }

    const QString copyPath = tempFolder + QLatin1Char('/') + input.fileName();
    // A link already at the target is refused before the copy, so nothing is written through it to
    // another place.
    if (isLink(copyPath) || !FileHandler::copy(inputPath, copyPath)) {
        LogMessage message;
        message.argument = input.fileName();
        message.outfile = QFileInfo(copyPath).fileName();
        message.outfolder = tempFolder;
        if (log)
            log->log(SevError, QStringLiteral("Can't copy file '%1' to file '%4' in folder '%3'"),
                     message, true);
        return JobFailed;
    }
    log_debug(QStringLiteral("File was copied successfully: ") + input.absoluteFilePath(), kContext);
    cleaner.add(copyPath);
    const QFileInfo copy(copyPath);

    // getStageProperties and the epilogue path below both read this member, so it must be set
    // before either is used.
    m_scriptDirPath = getScriptDirPath() + QStringLiteral("/dvAcrobat/scripts");

    const QString prefix = FileManager::getPrefix(input.fileName());
    const QString workingFolder = tempFolder + QStringLiteral("/_") + prefix
        + QStringLiteral("_AcrobatPluginJobFolder");
    // A folder of that name is what a run of this job left when the server
    // was killed under it (the prefix is the job's own): it is emptied, or
    // the job could never run again. A link in its place is not used.
    if (!FileHandler::freshFolder(workingFolder)) {
        // The extra line tells a missing folder, or a link in its place, from one that is there
        // but could not be prepared; the error after it is logged in both cases.
        if (!QFileInfo(workingFolder).isDir() || isLink(workingFolder))
            logError(log, QStringLiteral("Temp folder does not exist '%1'"), workingFolder, false);
        logError(log, QStringLiteral("Could not create folder '%1'"), workingFolder);
        return JobFailed;
    }
    cleaner.add(workingFolder);
    if (log)
        log->log(SevProgress, QStringLiteral("Executing task..."), false);

    QString openVariables, openScript, commandVariables, commandScript, saveVariables, saveScript;
    // The first stage that fails ends the chain and has already logged its reason.
    if (!getOpenProperties(element, openVariables, openScript, log, ticket)
        || !getCommandProperties(element, commandVariables, commandScript, log, ticket)
        || !getSaveProperties(element, saveVariables, saveScript, log, ticket))
        return JobFailed;

    const QString resultPath = workingFolder + QLatin1Char('/') + kResultFileName;
    // An old result file would otherwise be taken for the outcome of this run.
    if (QFileInfo::exists(resultPath) && !FileHandler::remove(resultPath, true)) {
        logError(log, QStringLiteral("Can't remove file '%1'"), resultPath);
        return JobFailed;
    }

    const QString open = element.getFieldAsString(kOpen);
    const bool isFolder = copy.isDir();
    QString inputExpression;
    // Merging needs a folder and automatic opening needs a single file. The remaining choices,
    // "Use script" among them, take either, so the script must cope with what $infile names.
    if (!isFolder && open == kMerge) {
        logError(log, QStringLiteral("Acrobat expects a job folder rather than individual file '%1'"),
                 inputPath);
        return JobFailed;
    }
    if (isFolder && open == kAutomatic) {
        logError(log, QStringLiteral("Acrobat expects an individual file rather than job folder '%1'"),
                 inputPath);
        return JobFailed;
    }
    if (isFolder && open == kMerge) {
        // The listing is unsorted because sortingForMerge sets the order. A folder without PDF
        // files gives an empty array, not an error.
        const QStringList entries = QDir(copyPath).entryList(
            QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        inputExpression = QStringLiteral("[ ") + sortingForMerge(entries, copyPath).join(QStringLiteral(", "))
            + QStringLiteral(" ]");
    } else {
        inputExpression = quoted(copyPath);
    }

    const QString baseName = completeBaseName(copy.fileName());
    if (baseName.contains(QLatin1Char(',')) && log)
        log->log(SevWarning, QStringLiteral("Replacing commas in file name '%1' with underscores"),
                 copy.absoluteFilePath(), false);
    QString fileNameVariable = baseName;
    // The original name stays in $infile; only $filename, from which the scripts can name their
    // output, has its commas replaced: "a,b.pdf" gives "a_b".
    fileNameVariable.replace(QLatin1Char(','), QLatin1Char('_'));

    // All four values go in with one arg call, so a path that contains "%2" is not filled in a
    // second time. $doc starts as null, which the check after the open stage depends on.
    QString header = QStringLiteral("$infile = %1;\n$outfolder = \"%2\";\n$filename = \"%3\";\n"
                                    "$extension = \"%4\";\n$error = null;\n$outfile = null;\n"
                                    "var $doc = null;\nvar $jobfolder = \"\";\n"
                                    "var $outfiles = new Array();\n")
                         .arg(inputExpression,
                              IAdobeConfigurator::processEscapeSequences(workingFolder),
                              IAdobeConfigurator::processEscapeSequences(fileNameVariable),
                              IAdobeConfigurator::processEscapeSequences(extensionOf(copy.fileName())));
    header += QStringLiteral("$resfile = \"%1\";\n")
                  .arg(IAdobeConfigurator::processEscapeSequences(resultPath));
    if (installed)
        header += QStringLiteral("function main()\n{\n");

    // The epilogue has to match the mode, because results come back through a file in one and as
    // returned text in the other.
    const QString epiloguePath = m_scriptDirPath
        + (installed ? QStringLiteral("/Epilogue.js") : QStringLiteral("/Epilogue_Mac.js"));
    bool epilogueOk = false;
    const QString epilogue = readScript(epiloguePath, epilogueOk);
    if (!epilogueOk) {
        logError(log, QStringLiteral("Error reading script file %1"), epiloguePath);
        return JobFailed;
    }

    // The order matters: each stage's variables stand directly before its script, and an open
    // script that leaves $doc null falls back to the first open document before the command stage
    // needs it. Joining with a newline keeps a script that ends in a line comment from swallowing
    // the next piece.
    const QString program = QStringList{header,
                                        openVariables,
                                        openScript,
                                        QStringLiteral("if($doc == null) { $doc = app.activeDocs[0]; }"),
                                        commandVariables,
                                        commandScript,
                                        saveVariables,
                                        saveScript,
                                        epilogue}
                                .join(QLatin1Char('\n'));
    // Must come before Acrobat is started below, since changing the store kills a running Acrobat.
    enableJavaScriptInAcrobat();

    QStringList results;
    const QString saveAs = element.getFieldAsString(kSaveAs);
    if (installed) {
        const QString programPath = m_appPath + QStringLiteral("/Contents/MacOS/JavaScripts/AcrConfor.js");
        QFile programFile(programPath);
        // A link is refused here too, as opening with Truncate would empty the file it points to.
        if (isLink(programPath) || !programFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            logError(log, QStringLiteral("Can't create script file '%1'"), programPath);
            return JobFailed;
        }
        const QByteArray bytes = Tamsel::Encode::toUtf16(program);
        const bool written = programFile.write(bytes) == bytes.size();
        programFile.close();
        // Added as soon as the file is closed, before the check of the write, so that a
        // half-written program is removed too.
        cleaner.add(programPath);
        if (!written) {
            logError(log, QStringLiteral("Can't create script file '%1'"), programPath);
            return JobFailed;
        }
        // Acrobat reads its JavaScripts folder when it starts, so one that is already running
        // would not know the new program. The script below starts it afresh and waits until the
        // "Dravon" menu item appears.
        if (!killAcrobatProcess()) {
            logError(log, QStringLiteral("Can't kill Acrobat process"));
            return JobFailed;
        }
        const QString appleScript =
            QStringLiteral("tell application \"%1\"\nactivate\nrepeat while not (exists menu item "
                           "\"Dravon\")\ndelay 1\nend repeat\nexecute menu item \"Dravon\"\nend tell")
                .arg(AppleScriptHelper::escapeString(m_appName));
        bool ok = false;
        // m_aborted is handed over by address so that the call can watch for an abort while the
        // script is running.
        QString errorText = AppleScriptHelper::osascriptCall(appleScript, ok, &m_aborted);
        QString folderName;
        QStringList files;
        // For EPS no result file is read, and the text returned by the call decides whether there
        // was an error. For every other choice parseXFDF replaces that text with the file's
        // "Error" field.
        if (saveAs != kEps) {
            if (!parseXFDF(resultPath, folderName, files, errorText)) {
                logError(log, QStringLiteral("Can't read the script execution result file '%1'"),
                         resultPath);
                return JobFailed;
            }
        }
        // The run is over by now, so failing to stop Acrobat is logged but does not fail the job.
        if (!killAcrobatProcess())
            logError(log, QStringLiteral("Can't kill Acrobat process"));
        if (!errorText.isEmpty()) {
            logError(log, QStringLiteral("Script execution error: ERROR: %1"), errorText);
            return JobFailed;
        }
        // The working folder itself may be placed as the job folder, and a result file left inside
        // would travel with it.
        if (!FileHandler::remove(resultPath, true) && log)
            log->log(SevWarning, QStringLiteral("Failed to remove file '%1'"), resultPath, false);
        // The same layout as the do-script result: the folder name first, even if empty, then the
        // files.
        results = QStringList{folderName} + files;
    } else {
        // The whole program travels inside the AppleScript as one string literal, so it is escaped
        // a second time, now by AppleScript's rules.
        const QString appleScript =
            QStringLiteral("tell application \"%1\"\nactivate\ndo script \"%2\"\nend tell")
                .arg(AppleScriptHelper::escapeString(m_appName),
                     escapeForAppleScript(program, EncodeEnvironment::runningInJapaneseEnvironment()));
        bool ok = false;
        QString resultText = AppleScriptHelper::osascriptCall(appleScript, ok, &m_aborted);
        AppleScriptHelper::hideApplication(m_appName);
        // An error can show as a failed call or as returned text that starts with "ERROR: ";
        // either one fails the job.
        if (resultText.startsWith(QLatin1String("ERROR: ")) || !ok) {
            logError(log, QStringLiteral("Script execution error: %1"), resultText);
            return JobFailed;
        }
        if (resultText.startsWith(QLatin1Char('"')))
            resultText.remove(QLatin1Char('"'));
        // Empty parts must be kept: "/::/a.pdf" gives an empty folder name and "a.pdf". Without
        // the empty part "a.pdf" would be taken for the folder name.
        results = resultText.split(kSeparator, Qt::KeepEmptyParts);
    }

    // The last look at the flag before anything reaches the output folder; an aborted job places
    // nothing.
    if (m_aborted)
        return JobFailed;
    return placeOutputs(flow, ticket, log, element, inputPath, copyPath, workingFolder, results,
                        cleaner);
}

// ---------------------------------------------------------------------------
// Output placement

bool AcrobatPlugin::getOutputFolderPath(QString &folderPath, QString &destinationId,
                                        const Flow *flow, const QString &elementId,
                                        ILogInterface *log, OccurrenceFullInfo &occurrence)
{
    // Only the first outgoing connection is used, so every result goes to one folder. folderPath
    // and the occurrence's fields are filled in only after all checks have passed.
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);
    if (connections.isEmpty()) {
        logError(log, QStringLiteral("Configurator has no outgoing connections"));
        return false;
    }
    const FlowObject connection = connections.first();
    const FlowObject destination = flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
    destinationId = destination.getUniqueId();
    if (destination.isNull()) {
        logError(log, QStringLiteral("Flow definition is corrupt: missing output folder for configurator"));
        return false;
    }
    const QString path = destination.getFolderPath(false);
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        logError(log, QStringLiteral("Backing folder '%1' for outgoing connection does not exist"), path);
        return false;
    }
    folderPath = path;
    occurrence.OutElement = destination.getFieldAsString(QStringLiteral("Name"));
    occurrence.ConnectionType = connection.getFieldAsString(QStringLiteral("Type"));
    return true;
}

// Checks the results and moves them out, either as separate files or as one job folder, depending
// on whether a folder name is given. With "None" nothing is placed, and the job ends with the
// removal of its input. If placement fails, the input stays where it is.
JobResult AcrobatPlugin::placeOutputs(const Flow *flow, const IJT *ticket, ILogInterface *log,
                                      const FlowObject &element, const QString &inputPath,
                                      const QString &copyPath, const QString &workingFolder,
                                      QStringList results, FileAutoCleaner &cleaner)
{
    // The first entry is the folder name, and only files remain in results. An empty list gives an
    // empty name.
    QString folderName = results.isEmpty() ? QString() : results.takeFirst();
    const QString saveAs = element.getFieldAsString(kSaveAs);
    const QString prefix = FileManager::getPrefix(QFileInfo(inputPath).fileName());
    const QString prefixText = QLatin1Char('_') + prefix + QLatin1Char('_');

    // For EPS the returned list is discarded and the working folder is searched instead, so every
    // .eps file found there is a result.
    if (saveAs == kEps) {
        const QFileInfoList eps = QDir(workingFolder).entryInfoList(
            {QStringLiteral("*.eps")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        if (eps.isEmpty()) {
            logError(log, QStringLiteral("Can't find script execution result file '%1'"),
                     QDir(workingFolder).absolutePath());
            return JobFailed;
        }
        results.clear();
        for (const QFileInfo &file : eps)
            results.append(file.absoluteFilePath());
        // Here the job folder is a choice in the flow: with YES it takes the input's base name,
        // commas replaced as in $filename. Otherwise the folder name that the program returned
        // stays in force.
        if (element.getFieldAsString(QStringLiteral("MakeJobFolder")) == XMLValues::YES) {
            folderName = completeBaseName(QFileInfo(copyPath).fileName());
            folderName.replace(QLatin1Char(','), QLatin1Char('_'));
        }
    } else {
        for (const QString &entry : std::as_const(results)) {
            const QFileInfo info(entry);
            // A path ending in "/images" may be missing without failing the job; any other missing
            // entry fails it before anything is moved.
            if (!info.exists() && !info.isSymLink() && !entry.endsWith(QLatin1String("/images"))) {
                logError(log, QStringLiteral("Can't find script execution result file %1"), entry);
                return JobFailed;
            }
        }
    }

    if (element.getFieldAsString(kCommand) == QLatin1String("Print") && log)
        log->log(SevInfo, QStringLiteral("File '%1' was printed"), QFileInfo(inputPath).fileName(),
                 false);
    if (log)
        log->log(SevInfo, QStringLiteral("Script was successfully executed"), false);

    if (saveAs != QLatin1String("None")) {
        if (results.isEmpty()) {
            logError(log, QStringLiteral("Script returned empty file list"));
            return JobFailed;
        }
        const IJTAction action = ticket->getActiveAction();
        OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPROCESSED, flow, getName(), &action);
        QString destinationFolder;
        QString destinationId;
        if (!getOutputFolderPath(destinationFolder, destinationId, flow,
                                 action.getProperty(XMLKey::OBJECTID), log, occurrence))
            return JobFailed;
        // Only what lies in the server's private temporary folder is ours
        // to hand on: a path the program named elsewhere is not taken away
        // from its owner.
        const QString root = QFileInfo(workingFolder).dir().canonicalPath() + QLatin1Char('/');
        for (const QString &entry : std::as_const(results)) {
            const QString canonical = QFileInfo(entry).canonicalFilePath();
            if (!canonical.isEmpty() && !canonical.startsWith(root)) {
                logError(log, QStringLiteral("Can't find script execution result file %1"), entry);
                return JobFailed;
            }
        }

        if (folderName.isEmpty()) {
            // The files go out together, the first as the job, the others
            // as its children.
            QList<HandedFile> placed;
            for (int i = 0; i < results.size(); ++i) {
                const QFileInfo source(results.at(i));
                QString name = source.fileName();
                // The first file carries on the job, so it keeps the job's prefix: with prefix
                // "0001A", "a.pdf" becomes "_0001A_a.pdf". A prefix it already has is kept. Every
                // other file gets a generated name.
                if (i == 0) {
                    if (FileManager::getPrefix(name).isEmpty())
                        name = prefixText + name;
                } else {
                    name = fileManager()->generateFileName(name, true, true);
                }
                // No usable name could be made. Nothing has been moved yet, because placeResults
                // runs after the loop, so the whole set stays unplaced.
                if (name.isEmpty()) {
                    LogMessage message;
                    message.argument = destinationFolder;
                    message.outfile = source.fileName();
                    message.outfolder = destinationFolder;
                    if (log)
                        log->log(SevError, QStringLiteral("Failed to place job '%4' in folder '%1'"),
                                 message, true);
                    return JobFailed;
                }
                // The last value marks every file but the first as a child.
                placed.append({source.absoluteFilePath(),
                               QDir(destinationFolder).absoluteFilePath(name), destinationId, i > 0});
            }
            const int moved = placeResults(placed, ticket, log, &occurrence);
            if (moved != JobFinished)
                return JobResult(moved);
        } else {
            // The folder itself is about to be moved out as the result, so the cleaner must let go
            // of it first.
            cleaner.removeFromList(workingFolder);
            for (const QString &entry : std::as_const(results)) {
                const QFileInfo info(entry);
                // Inside a job folder the files go without a prefix; only the folder carries one.
                // A file that cannot be renamed keeps its name and costs a warning, not the job.
                if (FileManager::getPrefix(info.fileName()).isEmpty())
                    continue;
                const QString renamed = fileManager()->filePathWithoutPrefix(entry, true);
                if (!FileHandler::rename(entry, renamed, false, nullptr) && log) {
                    LogMessage message;
                    message.argument = info.fileName();
                    message.outfile = QFileInfo(renamed).fileName();
                    message.outfolder = QFileInfo(renamed).absolutePath();
                    log->log(SevWarning, QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'"),
                             message, false);
                }
            }
            // The name comes from the program: one plain name, never a path.
            folderName = FileManager::fixupUnallowedSymbols(folderName, true, true);
            // Checked after the clean-up of the name, so the prefix is judged and added on the
            // final text.
            if (FileManager::getPrefix(folderName).isEmpty())
                folderName = prefixText + folderName;
            const int moved = placeResults(
                {{QFileInfo(workingFolder).absoluteFilePath(),
                  QFileInfo(destinationFolder + QLatin1Char('/') + folderName).absoluteFilePath(),
                  destinationId}},
                ticket, log, &occurrence);
            if (moved != JobFinished) {
                // Not placed: the folder goes with the job's other temporary
                // items, or it would block every later job of this prefix.
                cleaner.add(workingFolder);
                return JobResult(moved);
            }
        }
    }

    // Placed, the results took the job with them; what is left of it goes.
    const QFileInfo still(inputPath);
    if ((still.exists() || still.isSymLink()) && !FileHandler::remove(inputPath, true)) {
        if (log) {
            // A warning with the job's problem information.
            log->log(SevWarning, QStringLiteral("Can't remove file '%1'"), inputPath, true);
            log->markJobAsProblem();
        }
    }
    return JobFinished;
}
