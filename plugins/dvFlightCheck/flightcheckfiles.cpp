// The files FlightCheck and the plug-in exchange: the command file, the
// result file and its XML summary, and the ground controls sets.
#include "flightcheckplugin.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/flow/xmlvalues.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <memory>

using namespace DVCore;

namespace {

// The tag for which getData() lists names.
const QString kGroundControlsSet = QStringLiteral("GroundControlsSet");
const QString kGroundControlsFile = QStringLiteral("GroundControlsFile");
// Stands for FlightCheck's own installed ground controls instead of a file: getConfigString() then
// writes no GroundControlsFile line, and getData() reads the installed settings.
const QString kDefault = QStringLiteral("Default");

QMutex s_settingsFolderMutex; // guards s_settingsFolder
// Shared by all plug-in objects of the process. Empty means that installedSettingsPath() works the
// place out from the native settings.
QString s_settingsFolder;

// `log` may be null; the message is then dropped and the caller goes on to report failure through
// its result.
void logError(ILogInterface *log, const QString &operation, const QString &argument = QString())
{
    if (log)
        log->log(SevError, operation, argument, true);
}

// The error words of FlightCheck's languages, tested in this order.
const QStringList &errorWords()
{
    // The matched word is also used as the element name in the XML summary, so an entry has to be
    // a valid XML name. None of these words ends with another one, so at most one can match a
    // line.
    static const QStringList words{QStringLiteral("Error"), QStringLiteral("Erreur"),
                                   QStringLiteral("Fout"), QStringLiteral("Fehler")};
    return words;
}

// The error word an error line ends with; empty for any other line.
QString errorWordOf(const QString &line)
{
    // Both ends of the line must fit. "X Font missing: Error" gives "Error", while the same text
    // without the leading X, or with a full stop at the end, is no error line.
    if (!line.startsWith(QLatin1Char('X')))
        return QString();
    for (const QString &word : errorWords()) {
        if (line.endsWith(word))
            return word;
    }
    return QString();
}

// Unlike errors, warnings are recognised by this one word only.
bool isWarningLine(const QString &line)
{
    return line.startsWith(QLatin1Char('!')) && line.endsWith(QLatin1String("Warning"));
}

// The message between the two leading characters and the separator before
// the ending word; to the end of the line when the line is too short.
QString messageOf(const QString &line, int endingLength)
{
    // `endingLength` counts the ending word, the two separator characters before it and the two
    // leading characters, so 4 more than the word. For "X Font missing: Error" it is 9: 21 - 9 =
    // 12 characters from position 2 give "Font missing". For "XError" the length would be -3, so
    // the text from position 2 on is taken.
    const int length = int(line.size()) - endingLength;
    return length < 0 ? line.mid(2) : line.mid(2, length);
}

// The lines of a result file: decoded, split at carriage returns only.
bool readResultLines(const QString &path, QStringList &lines, ILogInterface *log)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logError(log, QStringLiteral("Can't open result file '%1'"), path);
        return false;
    }
    // A line feed is not a separator and stays in the text. The tests for headings, errors and
    // warnings look at the exact first and last characters, so a stray one would keep a line from
    // matching.
    lines = Tamsel::Encode::fromLocalText(file.readAll()).split(QLatin1Char('\r'));
    return true;
}

// The XML element name of a heading: blanks removed, and the apostrophe of
// "Pagina's", which no XML name may hold.
QString elementNameOf(const QString &heading)
{
    QString name = heading;
    name.remove(QLatin1Char(' '));
    name.remove(QLatin1Char('\''));
    return name;
}

// Parses an XML file whose root must be "TFS"; a null element on failure.
QDomElement readTfsRoot(const QString &path, QDomDocument &document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QDomElement();
    if (!document.setContent(&file, true))
        return QDomElement();
    const QDomElement root = document.documentElement();
    return root.tagName() == QLatin1String("TFS") ? root : QDomElement();
}

} // namespace

bool FlightCheckPlugin::acceptName(const QString &path)
{
    if (path.isEmpty())
        return false;
    // A character that Mac Roman lacks does not survive the conversion there and back. The changed
    // path then names no existing file, and the name is refused.
    const QString roundTrip =
        Tamsel::Encode::fromMacRoman(Tamsel::Encode::toMacRoman(path));
    const QFileInfo info(roundTrip);
    // exists() follows links and is false for one whose target is missing; the second test accepts
    // such a link as well.
    return info.exists() || info.isSymLink();
}

// Builds the text of the command file, one setting per line. Paths are converted from POSIX to HFS
// form, while the set name is written as given. SaveResults is written for every report type,
// SaveReport only for the two that include a report.
QString FlightCheckPlugin::getConfigString(const QString &mainFile,
                                           const QString &groundControlsFile,
                                           const QString &groundControlsSet,
                                           const QString &reportType, const QString &finishedFile)
{
    QString text = QStringLiteral("[markzware.com TrueFile-FC Commands]\n");
    text += QStringLiteral("FileCount=1\n");
    text += QStringLiteral("File-1=%1\n").arg(AppleFiles::posixPath2HFSPath(mainFile));
    if (groundControlsFile != kDefault)
        text += QStringLiteral("GroundControlsFile=%1\n")
                    .arg(AppleFiles::posixPath2HFSPath(groundControlsFile));
    text += QStringLiteral("GroundControlsSet=%1\n").arg(groundControlsSet);
    if (reportType == QLatin1String("Report") || reportType == QLatin1String("Report and result"))
        text += QStringLiteral("SaveReport=1\n");
    text += QStringLiteral("SaveResults=1\n");
    text += QStringLiteral("AutoClose=1\n");
    text += QStringLiteral("Finished=%1\n").arg(AppleFiles::posixPath2HFSPath(finishedFile));
    return text;
}

bool FlightCheckPlugin::parseResFile(const QString &resultPath, int &status, ILogInterface *log)
{
    // Set before anything can fail, so after a false return the status still reads as success.
    // Callers have to check the return value first.
    status = LogFileSuccess;
    // size() is 0 for a file that does not exist, too, so both an empty and a missing result file
    // end here as success without being opened.
    if (QFileInfo(resultPath).size() == 0)
        return true;
    QStringList lines;
    if (!readResultLines(resultPath, lines, log))
        return false;
    bool error = false;
    bool warning = false;
    for (const QString &line : std::as_const(lines)) {
        if (!errorWordOf(line).isEmpty())
            error = true;
        else if (isWarningLine(line))
            warning = true;
    }
    // One error line outweighs any number of warnings, wherever they stand in the file.
    status = error ? LogFileError : (warning ? LogFileWarning : LogFileSuccess);
    return true;
}

// generateXmlFromResFile() compares whole lines with this list, with regard to case. "Pages" and
// "Images" are the same in English and French and are listed twice, which changes nothing for such
// a lookup.
QStringList FlightCheckPlugin::sectionHeadings()
{
    return QStringList{
        // English
        QStringLiteral("File"), QStringLiteral("Pages"), QStringLiteral("Page Setup"),
        QStringLiteral("Print"), QStringLiteral("Colors"), QStringLiteral("Trapping"),
        QStringLiteral("Fonts"), QStringLiteral("Images"),
        // German
        QStringLiteral("Datei"), QStringLiteral("Seiten"), QStringLiteral("Seitenformat"),
        QStringLiteral("Drucken"), QStringLiteral("Farben"), QStringLiteral("Überfüllung"),
        QStringLiteral("Schriften"), QStringLiteral("Bilder"),
        // Spanish
        QStringLiteral("Archivo"), QStringLiteral("Páginas"), QStringLiteral("Conf. pág."),
        QStringLiteral("Imprimir"), QStringLiteral("Colores"), QStringLiteral("Encimado"),
        QStringLiteral("Fuentes"), QStringLiteral("Imágenes"),
        // French
        QStringLiteral("Fichier"), QStringLiteral("Pages"), QStringLiteral("Format"),
        QStringLiteral("Imprimé"), QStringLiteral("Couleurs"), QStringLiteral("Défonce"),
        QStringLiteral("Polices"), QStringLiteral("Images"),
        // Dutch
        QStringLiteral("Bestand"), QStringLiteral("Pagina's"), QStringLiteral("Pagina-inst."),
        QStringLiteral("Afdrukken"), QStringLiteral("Kleuren"), QStringLiteral("Overlapping"),
        QStringLiteral("Overlap"), QStringLiteral("Lettertypen"), QStringLiteral("Afbeelding"),
    };
}

// Turns the result file into a summary with one element per section heading below the root, after
// the three elements that describe the job. The document is built in memory and saved at the very
// end, so a result file that can't be read leaves no summary behind.
bool FlightCheckPlugin::generateXmlFromResFile(const QString &resultPath, const QString &jobName,
                                               const QString &groundControlsFile,
                                               const QString &groundControlsSet,
                                               const QString &xmlPath, ILogInterface *log)
{
    const QStringList headings = sectionHeadings();
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("FlightCheckResults"));
    document.appendChild(root);
    const auto addText = [&](const QString &name, const QString &text) {
        QDomElement element = document.createElement(name);
        element.appendChild(document.createTextNode(text));
        root.appendChild(element);
    };
    addText(QStringLiteral("JobName"), jobName);
    addText(QStringLiteral("GroundControlFile"), groundControlsFile);
    addText(QStringLiteral("GroundControlSet"), groundControlsSet);

    QStringList lines;
    if (!readResultLines(resultPath, lines, log))
        return false;
    QDomElement section;
    for (const QString &line : std::as_const(lines)) {
        if (headings.contains(line)) {
            // A new element is made for each heading line, so a heading that occurs twice gives
            // two elements of the same name.
            section = document.createElement(elementNameOf(line));
            root.appendChild(section);
            continue;
        }
        // Lines before the first heading belong to no section and are skipped, even when they look
        // like errors or warnings.
        if (section.isNull())
            continue;
        const QString word = errorWordOf(line);
        if (!word.isEmpty()) {
            // The element takes the word found in the line, so a German result gives "Fehler"
            // elements and an English one "Error".
            QDomElement error = document.createElement(word);
            error.appendChild(document.createTextNode(messageOf(line, int(word.size()) + 4)));
            section.appendChild(error);
        } else if (isWarningLine(line)) {
            QDomElement warning = document.createElement(QStringLiteral("Warning"));
            // 11 is the 7 letters of "Warning" plus the same 4 characters that are added for an
            // error word.
            warning.appendChild(document.createTextNode(messageOf(line, 11)));
            // Warnings go to the front of the section and errors to its end. The lines warning 1,
            // error 1, warning 2 are stored as warning 2, warning 1, error 1: errors keep their
            // order and warnings are reversed.
            section.insertBefore(warning, section.firstChild());
        }
    }
    // The XML declaration has to be the first thing in the file, so it is placed before the root,
    // which was added long ago.
    document.insertBefore(document.createProcessingInstruction(
                              QStringLiteral("xml"),
                              QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")),
                          root);
    if (!FileHandler::saveDomElement(document, xmlPath)) {
        logError(log, QStringLiteral("Can't save the XML summary file '%1'"), xmlPath);
        return false;
    }
    return true;
}

// Lists the ground controls sets to choose from for the element described by `elementXml`. An
// unknown tag gives an empty list silently; a file that is missing or can't be determined gives
// one too, but is logged.
QStringList FlightCheckPlugin::getData(const QString &tag, ILogInterface *log,
                                       const QString &elementXml)
{
    if (tag != kGroundControlsSet)
        return QStringList();
    // The empty flow serves only to parse the element's XML and is deleted when the function
    // returns.
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QString()));
    if (!flow)
        return QStringList();
    const FlowObject element = flow->createFromXml(elementXml);
    const QString value = element.isNull() ? QString() : element.getFieldAsString(kGroundControlsFile);
    if (value.isEmpty()) {
        logError(log, QStringLiteral("FlightCheck ground controls file not specified in properties"));
        return QStringList();
    }
    // Tested before the subtype, so "Default" leads to the installed settings however the value
    // was entered.
    if (value == kDefault)
        return parseDefaultGroundControlFile(log);
    const FlowObjectField field = element.getField(kGroundControlsFile);
    // A script expression or a text with variables gets its value from a job, and there is none
    // while the list is asked for. Any other subtype is treated as a plain path.
    if (field.hasProperty(QStringLiteral("Subtype"))) {
        const QString subtype = field.getSubType();
        if (subtype == QLatin1String("scriptexp")) {
            logError(log, QStringLiteral("Can't get list of ground control sets because file is "
                                         "specified as a script expression"));
            return QStringList();
        }
        if (subtype == QLatin1String("sltextwithvar")) {
            logError(log, QStringLiteral("Can't get list of ground control sets because file is "
                                         "specified as a variable"));
            return QStringList();
        }
    }
    if (!QFileInfo(value).isFile()) {
        logError(log, QStringLiteral("Ground controls file '%1' does not exist"), value);
        return QStringList();
    }
    return parseGroundControlFile(value, log);
}

// Takes the names from the text of the first section that has a table; sections after it are not
// read. A file without such a section is reported with the same message as one that can't be
// parsed.
QStringList FlightCheckPlugin::parseGroundControlFile(const QString &path, ILogInterface *log)
{
    const QString failure = QStringLiteral("Error while parsing grounds controls file '%1'");
    QDomDocument document;
    const QDomElement root = readTfsRoot(path, document);
    if (root.isNull()) {
        logError(log, failure, path);
        return QStringList();
    }
    for (QDomElement section = root.firstChildElement(QStringLiteral("section"));
         !section.isNull(); section = section.nextSiblingElement(QStringLiteral("section"))) {
        const QDomElement table = section.firstChildElement(QStringLiteral("table"));
        if (table.isNull())
            continue;
        QStringList names = table.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A piece holding several carriage-return-separated names is
        // replaced by them at the end of the list.
        for (int i = 0; i < names.size();) {
            names[i] = names.at(i).trimmed();
            const QStringList parts = names.at(i).split(QLatin1Char('\r'), Qt::SkipEmptyParts);
            if (parts.size() > 1) {
                // `i` is not advanced, because the next piece has moved to this position. The text
                // "A\rB\nC" is first split into "A\rB" and "C" and ends as C, A, B. The loop ends
                // because the appended names hold no carriage return and are not split again.
                names.removeAt(i);
                names.append(parts);
                continue;
            }
            ++i;
        }
        for (QString &name : names)
            name = name.trimmed();
        // A piece of nothing but blanks passes SkipEmptyParts and becomes empty only by trimming,
        // so it has to be removed here.
        names.removeAll(QString());
        return names;
    }
    logError(log, failure, path);
    return QStringList();
}

// Replaces the folder for every plug-in object at once; an empty one brings back the native
// location.
void FlightCheckPlugin::setInstalledSettingsFolder(const QString &folder)
{
    QMutexLocker locker(&s_settingsFolderMutex);
    s_settingsFolder = folder;
}

QString FlightCheckPlugin::installedSettingsPath() const
{
    // Every version other than 5 uses the name for version 6.
    const QString application =
        m_version == 5 ? QStringLiteral("FC5.Settings") : QStringLiteral("FC6.Settings");
    QString folder;
    {
        QMutexLocker locker(&s_settingsFolderMutex);
        // Copied so that the mutex is released before the path is built.
        folder = s_settingsFolder;
    }
    if (!folder.isEmpty())
        return QDir(folder).filePath(application);
    // Where the native settings of FlightCheck's organisation and
    // application live, without the store's own extension.
    QString path = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("markzware"), application)
                       .fileName();
    // Only the extension added by QSettings is cut off, and only once: "FC6.Settings.conf" becomes
    // "FC6.Settings", with its own ".Settings" kept.
    for (const QLatin1String extension : {QLatin1String(".plist"), QLatin1String(".conf")}) {
        if (path.endsWith(extension)) {
            path.chop(extension.size());
            break;
        }
    }
    return QDir::toNativeSeparators(path);
}

// Collects the "SetEntry" entries from all records of all sections, where parseGroundControlFile()
// stops at the first table. The names keep their document order and are neither trimmed nor
// checked for duplicates.
QStringList FlightCheckPlugin::parseDefaultGroundControlFile(ILogInterface *log)
{
    const QString path = installedSettingsPath();
    if (!QFileInfo(path).isFile()) {
        logError(log,
                 QStringLiteral("'%1' is missing. Close FlightCheck Professional and launch it "
                                "again before continuing"),
                 path);
        return QStringList();
    }
    QDomDocument document;
    const QDomElement root = readTfsRoot(path, document);
    if (root.isNull()) {
        logError(log, QStringLiteral("Error while parsing grounds controls file '%1'"), path);
        return QStringList();
    }
    QStringList names;
    for (QDomElement section = root.firstChildElement(QStringLiteral("section"));
         !section.isNull(); section = section.nextSiblingElement(QStringLiteral("section"))) {
        for (QDomElement record = section.firstChildElement(QStringLiteral("record"));
             !record.isNull(); record = record.nextSiblingElement(QStringLiteral("record"))) {
            for (QDomElement entry = record.firstChildElement(QStringLiteral("entry"));
                 !entry.isNull(); entry = entry.nextSiblingElement(QStringLiteral("entry"))) {
                if (entry.attribute(QStringLiteral("name")) == QLatin1String("SetEntry"))
                    names.append(entry.text());
            }
        }
    }
    // Can be empty without a logged error, when the file is well formed but holds no such entry.
    return names;
}
