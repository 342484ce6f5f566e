/*
 * Drives the CUPS command line programs and converts print settings between their text forms.
 * Listing, the default printer and printing all go through runProgram(), which starts lpstat or
 * lp, waits for its end and reports the outcome in a ProgramResult. Settings travel as XML with
 * two CDATA texts, which are unpacked first and then parsed into option maps; flattenOptions()
 * goes the other way, from a map to text. The program paths, the timeout and the extension look-up
 * are shared by the process and copied out under one mutex before use.
 */
#include "core/files/printerhelper.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include <QDomDocument>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

namespace DVCore {

namespace {

const QString kPrintContext = QStringLiteral("PrinterHelper::print");

QMutex s_settingsMutex; // guards s_lpstat, s_lp, s_timeout and s_extensionLookup
QString s_lpstat;
QString s_lp;
// In milliseconds, so five minutes. It applies to the start and to the run separately.
int s_timeout = 300000;
PrinterHelper::ExtensionLookup s_extensionLookup;

struct ProgramResult
{
    // Callers test this first: output can hold text even when the program ended with an error
    // code.
    bool ok = false;  // ran to its end with exit code 0
    QByteArray output; // standard output
    QString problem;  // why not, for the log
};

// Runs a program of the printing system with an argument list. Texts come
// back untranslated (LC_ALL=C), as the parsing here expects them.
ProgramResult runProgram(bool lp, const QStringList &arguments)
{
    QString program;
    int timeout = 0;
    {
        // The settings are copied so that the lock isn't held while the program runs, which may
        // take minutes; a change made meanwhile applies to the next run.
        QMutexLocker locker(&s_settingsMutex);
        program = lp ? s_lp : s_lpstat;
        timeout = s_timeout;
    }
    const QString name = lp ? QStringLiteral("lp") : QStringLiteral("lpstat");
    // Without a configured path the program is searched for in PATH on each run, so one installed
    // later is found without a restart.
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(name);
    ProgramResult result;
    if (program.isEmpty()) {
        result.problem = QStringLiteral("The program %1 is not installed").arg(name);
        return result;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // Standard input is the null device, so a program that tries to read from it meets the end of
    // input instead of waiting until the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(timeout)) {
        result.problem = QStringLiteral("%1 can't be started: %2").arg(program, process.errorString());
        return result;
    }
    if (!process.waitForFinished(timeout)) {
        process.kill();
        // After the kill this waits without a limit, so that the process has ended before the
        // QProcess object is destroyed.
        process.waitForFinished(-1);
        result.problem = QStringLiteral("%1 didn't end within %2 ms and was stopped")
                             .arg(program)
                             .arg(timeout);
        return result;
    }
    result.output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        result.problem = QStringLiteral("%1 ended with code %2: %3")
                             .arg(program)
                             .arg(process.exitCode())
                             .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return result;
    }
    result.ok = true;
    return result;
}

bool printerList(QStringList *printers, QString *problem)
{
    const ProgramResult result = runProgram(false, {QStringLiteral("-e")});
    if (!result.ok) {
        *problem = result.problem;
        return false;
    }
    // The output has one name per line; the empty piece after the last line break is dropped.
    // Names are appended, so the caller's list should start empty.
    for (const QByteArray &line : result.output.split('\n')) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty())
            printers->append(name);
    }
    return true;
}

bool defaultDestination(QString *printer)
{
    // "system default destination: NAME" or "no system default destination"
    const ProgramResult result = runProgram(false, {QStringLiteral("-d")});
    if (!result.ok) {
        log_debug(result.problem, QStringLiteral("PrinterHelper::initDefaultSettings"));
        return false;
    }
    const QString text = QString::fromUtf8(result.output).trimmed();
    const QString marker = QStringLiteral("destination: ");
    // The marker includes the colon and the blank, which the "no system default destination"
    // answer lacks. That answer therefore gives an empty name and still true, while false means
    // that lpstat itself failed and leaves the name untouched.
    const qsizetype at = text.indexOf(marker);
    *printer = at >= 0 ? text.mid(at + marker.size()).trimmed() : QString();
    return true;
}

void logError(ILogInterface *log, const QString &operation, const QString &argument)
{
    // The operation text goes to the log with its "%1" still in place and the argument beside it.
    // Without a log from the caller, the process-wide one is used.
    ILogInterface *target = log ? log : Logging::instance();
    target->log(SevError, operation, argument, false);
}

// CUPS option text: "name=value" or "name" (true) separated by white
// space; a value may be quoted with ' or " and may hold \-escapes.
bool parseOptions(const QString &text, PrinterHelper::PrintOptions &options)
{
    // The map is emptied first and again on each error, so a false result leaves no half-read
    // options. For example, media='A4 plain' collate gives media = "A4 plain" and collate =
    // "true".
    options.clear();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        while (i < size && text.at(i).isSpace())
            ++i;
        if (i >= size)
            break;
        QString name;
        while (i < size && !text.at(i).isSpace() && text.at(i) != QLatin1Char('='))
            name.append(text.at(i++));
        // An empty name means that the text has a "=" with nothing before it, as in "=A4"; the
        // whole text is then rejected.
        if (name.isEmpty()) {
            options.clear();
            return false;
        }
        if (i >= size || text.at(i) != QLatin1Char('=')) {
            options.insert(name, QStringLiteral("true"));
            continue;
        }
        ++i; // "="
        QString value;
        QChar quote;
        // White space ends the value unless a quote is open. Quotes may also begin in the middle
        // of a value: a'b c'd gives "ab cd".
        while (i < size && (!quote.isNull() || !text.at(i).isSpace())) {
            const QChar c = text.at(i++);
            // The backslash is tested before the quotes, so an escaped quote neither opens nor
            // closes a quoted part. A backslash at the very end has nothing to escape and makes
            // the text invalid.
            if (c == QLatin1Char('\\')) {
                if (i >= size) {
                    options.clear();
                    return false;
                }
                value.append(text.at(i++));
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else if (quote.isNull() && (c == QLatin1Char('\'') || c == QLatin1Char('"'))) {
                quote = c;
            } else {
                value.append(c);
            }
        }
        // The text ended inside a quoted part, so the value is incomplete.
        if (!quote.isNull()) {
            options.clear();
            return false;
        }
        options.insert(name, value);
    }
    // Empty or blank text also gives false, since it holds no option.
    return !options.isEmpty();
}

// The text up to the first zero character, as a zero-terminated text reads.
QString zeroTerminated(const QString &text)
{
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

// An element holding the text as a CDATA section. A "]]>" in the text would
// end the section early; there the text goes on in a second section, and a
// reader takes the element's whole text.
QDomElement cdataElement(QDomDocument &document, const QString &name, const QString &text)
{
    QDomElement element = document.createElement(name);
    const QString end = QStringLiteral("]]>");
    QString rest = zeroTerminated(text);
    // The cut falls between "]]" and ">": "a]]>b" becomes the sections "a]]" and ">b". What
    // remains starts with ">", so the same mark isn't found again and the loop ends.
    for (qsizetype at = rest.indexOf(end); at >= 0; at = rest.indexOf(end)) {
        element.appendChild(document.createCDATASection(rest.left(at + 2)));
        rest = rest.mid(at + 2);
    }
    element.appendChild(document.createCDATASection(rest));
    return element;
}

} // namespace

QStringList PrinterHelper::getPrinters()
{
    QStringList printers;
    QString problem;
    // A failure goes to the debug log; to the caller it looks the same as a system without
    // printers.
    if (!printerList(&printers, &problem))
        log_debug(problem, QStringLiteral("PrinterHelper::getPrinters"));
    return printers;
}

bool PrinterHelper::print(const QString &filePath, const QString &printerId, ILogInterface *log)
{
    const QFileInfo info(filePath);
    if (filePath.isEmpty() || !info.exists()) {
        logError(log, QStringLiteral("File '%1' does not exist"), filePath);
        return false;
    }
    QString suffix = info.suffix();
    // The look-up is asked when the name has no suffix; "report.txt" is refused without asking it.
    // It is copied under the lock and called outside it, so it may take its time or change these
    // settings itself.
    if (suffix.isEmpty()) {
        ExtensionLookup lookup;
        {
            QMutexLocker locker(&s_settingsMutex);
            lookup = s_extensionLookup;
        }
        QString extension;
        // The extension has to come without its leading ".", because it is compared with "ps" and
        // "pdf" below.
        if (lookup && lookup(filePath, extension))
            suffix = extension;
    }
    QString mimeType;
    if (suffix.compare(QLatin1String("ps"), Qt::CaseInsensitive) == 0)
        mimeType = QStringLiteral("application/postscript");
    else if (suffix.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        mimeType = QStringLiteral("application/pdf");
    if (mimeType.isEmpty()) {
        logError(log, QStringLiteral("Printing of files other than PostScript or PDF is not supported"),
                 QString());
        return false;
    }

    QStringList printers;
    QString problem;
    // The printers are listed anew for each print, so a queue added or removed since the last one
    // is noticed.
    if (!printerList(&printers, &problem)) {
        log_debug(problem, kPrintContext);
        logError(log, QStringLiteral("Error while initializing print session"), QString());
        return false;
    }
    // The name must match a listed one exactly, including case. An empty name is refused and
    // doesn't stand for the default printer.
    if (printerId.isEmpty() || !printers.contains(printerId)) {
        logError(log, QStringLiteral("Printer '%1' isn't known to the printing system"), printerId);
        return false;
    }

    // The format is given, not guessed by the printing system from the
    // content; "--" ends the options whatever the path looks like.
    const ProgramResult result = runProgram(
        true, {QStringLiteral("-d"), printerId, QStringLiteral("-o"),
               QStringLiteral("document-format=") + mimeType, QStringLiteral("--"),
               info.absoluteFilePath()});
    // Success means that lp accepted the job into the queue; the printing itself comes later and
    // isn't followed here.
    if (!result.ok) {
        log_debug(result.problem, kPrintContext);
        logError(log, QStringLiteral("Error while printing file '%1'"), filePath);
        return false;
    }
    return true;
}

QString PrinterHelper::packPrintSettings(const QString &printSettings, const QString &pageFormat)
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("MacPrintSettings"));
    document.appendChild(root);
    // The element names and their nesting must stay in step with unpackPrintSettings(), which
    // finds both texts by them.
    root.appendChild(cdataElement(document, QStringLiteral("PrintSettings"), printSettings));
    root.appendChild(cdataElement(document, QStringLiteral("PageFormat"), pageFormat));
    return document.toString(1);
}

bool PrinterHelper::unpackPrintSettings(const QString &text, QString &printSettings,
                                        QString &pageFormat)
{
    QDomDocument document;
    if (!document.setContent(text))
        return false;
    const QDomElement root =
        document.elementsByTagName(QStringLiteral("MacPrintSettings")).item(0).toElement();
    // item(0) of an empty list is a null node and toElement() keeps it null, so this test also
    // covers a missing element.
    if (root.isNull())
        return false;
    const QDomElement settings =
        root.elementsByTagName(QStringLiteral("PrintSettings")).item(0).toElement();
    if (settings.isNull())
        return false;
    // text() joins the CDATA sections that cdataElement() may have split. This output is set
    // before "PageFormat" is looked for, so it can hold new text although the result is false.
    printSettings = settings.text();
    const QDomElement format = root.elementsByTagName(QStringLiteral("PageFormat")).item(0).toElement();
    if (format.isNull())
        return false;
    pageFormat = format.text();
    return true;
}

bool PrinterHelper::initPrintSettings(const QString &text, PrintOptions &settings)
{
    return parseOptions(text, settings);
}

bool PrinterHelper::initPageFormat(const QString &text, PrintOptions &format)
{
    return parseOptions(text, format);
}

QString PrinterHelper::flattenOptions(const PrintOptions &options)
{
    QStringList parts;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        QString value = it.value();
        // A value with white space, a quote or a backslash would be read differently by
        // parseOptions(), so it is quoted. An empty value is written as ''.
        const bool plain = !value.isEmpty()
            && std::none_of(value.cbegin(), value.cend(), [](QChar c) {
                   return c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('"')
                       || c == QLatin1Char('\\');
               });
        if (!plain) {
            // Backslashes are doubled before the quotes are escaped; in the other order, the
            // backslashes added for the quotes would be doubled too. The value it's becomes
            // 'it\'s', which parseOptions() reads back as it's.
            value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            value.replace(QLatin1Char('\''), QLatin1String("\\'"));
            value = QLatin1Char('\'') + value + QLatin1Char('\'');
        }
        parts.append(it.key() + QLatin1Char('=') + value);
    }
    return parts.join(QLatin1Char(' '));
}

bool PrinterHelper::initDefaultSettings(PrintSession &session, PrintOptions &settings,
                                        PrintOptions &format)
{
    session = PrintSession();
    settings.clear();
    format.clear();
    // Both maps stay empty. The result tells whether lpstat answered, so it is also true when no
    // default printer is set.
    return defaultDestination(&session.defaultPrinter);
}

bool PrinterHelper::initSettings(const QString &text, PrintSession &session,
                                 PrintOptions &settings, PrintOptions &format)
{
    session = PrintSession();
    // The result is ignored on purpose of the return value: without an answer from lpstat the
    // printer name stays as the new session has it, and the settings are still read.
    defaultDestination(&session.defaultPrinter);
    QString settingsText;
    QString formatText;
    if (!text.isEmpty() && unpackPrintSettings(text, settingsText, formatText)) {
        // The parse results don't affect the return value: a text that unpacks but holds invalid
        // options leaves that map empty and still gives true.
        initPrintSettings(settingsText, settings);
        initPageFormat(formatText, format);
        return true;
    }
    settings.clear();
    format.clear();
    return false;
}

void PrinterHelper::setPrograms(const QString &lpstat, const QString &lp)
{
    // Both paths change under one lock. An empty path brings back the search in PATH.
    QMutexLocker locker(&s_settingsMutex);
    s_lpstat = lpstat;
    s_lp = lp;
}

void PrinterHelper::setTimeout(int milliseconds)
{
    QMutexLocker locker(&s_settingsMutex);
    s_timeout = milliseconds;
}

void PrinterHelper::setExtensionLookup(ExtensionLookup lookup)
{
    QMutexLocker locker(&s_settingsMutex);
    // An empty function turns the look-up off; print() tests for that before calling it.
    s_extensionLookup = std::move(lookup);
}

} // namespace DVCore
