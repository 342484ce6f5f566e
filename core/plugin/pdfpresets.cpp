// PDF presets of the Adobe applications and their exchange with exported
// and imported flows (IAdobeConfigurator).
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/flow/xmlkey.h"
#include "core/plugin/iadobeconfigurator.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace DVCore {

namespace {

const QString kSuffix = QStringLiteral(".joboptions");
const QString kDirContext = QStringLiteral("DistillerPlugin::loadDistillerJobOptions");
const QString kLocalizedContext = QStringLiteral("IAdobeConfigurator::loadPDFPresetLocalizedName");

// The one resource of localised preset names.
QByteArray localizedPresetsResource(bool *ok)
{
    QFile file(QStringLiteral(":/xml/xml_PDFPresetsLocalized.xml"));
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// The size test keeps a lone "[" or "]" out; "[]" passes and strips to an empty name.
bool hasBrackets(const QString &name)
{
    return name.size() >= 2 && name.startsWith(QLatin1Char('['))
        && name.endsWith(QLatin1Char(']'));
}

// Takes off one pair only: "[[A]]" becomes "[A]", and "[A" stays as it is.
QString withoutBrackets(const QString &name)
{
    return hasBrackets(name) ? name.mid(1, name.size() - 2) : name;
}

// Whether this process may write the file, judged by its effective identity
// (as the file system itself would judge a write).
bool mayWrite(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

QString bracketed(const QString &name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

// Removes every built-in name, plain and bracketed, by exact comparison.
QStringList withoutBuiltIns(QStringList names, const QStringList &builtIns)
{
    for (const QString &name : builtIns) {
        names.removeAll(name);
        names.removeAll(bracketed(name));
    }
    return names;
}

} // namespace

// The name becomes a file name inside a presets folder, so a slash or ".." could lead out of that
// folder. The test runs on the name without its brackets because the callers strip them when they
// build the path: "[..]" is refused just as ".." is, and "[]" is refused as empty.
bool IAdobeConfigurator::isSafePresetName(const QString &name)
{
    const QString plain = withoutBrackets(name);
    return !plain.isEmpty() && plain != QLatin1String(".") && plain != QLatin1String("..")
        && !plain.contains(QLatin1Char('/')) && !plain.contains(QChar(0));
}

QString IAdobeConfigurator::getJoboptionsDirPath(bool newLayout, bool shared)
{
    // With the old layout the second argument is false whatever `shared` says, so both values of
    // `shared` lead to the same folder.
    QString base = AppleFiles::getSpecialFolder(AppleFiles::ApplicationSupportFolder,
                                                newLayout && !shared);
    if (base.isEmpty())
        return QString();
    if (newLayout)
        base += QStringLiteral("/Adobe/");
    const QDir root(base);
    // A missing folder is only a debug message, and the empty path returned makes the listing
    // empty and ends an export or import early.
    if (!QFileInfo(root.filePath(QStringLiteral("Adobe PDF"))).isDir()) {
        log_debug(QStringLiteral("Can't load Distiller setting. Can't find Adobe PDF folder"),
                  kDirContext);
        return QString();
    }
    const QString settings = root.filePath(QStringLiteral("Adobe PDF/Settings"));
    if (!QFileInfo(settings).isDir()) {
        log_debug(QStringLiteral("Can't load Distiller setting. Can't find Adobe PDF settings "
                                 "folder"),
                  kDirContext);
        return QString();
    }
    return QFileInfo(settings).absoluteFilePath();
}

// With `brackets`, a name in brackets marks a preset file this process may not write. An empty
// `folder`, the answer for a missing settings folder, gives an empty list.
QStringList IAdobeConfigurator::getFullJoboptionsListFromPath(const QString &folder, bool brackets)
{
    if (folder.isEmpty())
        return QStringList();
    const QDir dir(folder);
    // Unsorted leaves the names in the order the file system reports them; nothing here sorts them
    // later.
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QStringList names;
    for (const QString &entry : entries) {
        if (entry.startsWith(QLatin1Char('.')))
            continue;
        QString name = entry;
        // The write test needs the real file name, so it comes before the suffix is cut.
        if (brackets && !mayWrite(dir.filePath(entry)))
            name = bracketed(name);
        // The brackets may already enclose the suffix, so it is removed from within the name and
        // not from the end: "[Press.joboptions]" becomes "[Press]".
        name.remove(kSuffix);
        names.append(name);
    }
    return names;
}

QStringList IAdobeConfigurator::getFullJoboptionsList(bool brackets, bool newLayout)
{
    return getFullJoboptionsListFromPath(getJoboptionsDirPath(newLayout, true), brackets);
}

QStringList IAdobeConfigurator::getFullJobOptionsListFromSettingFolderWithBrackets(bool newLayout,
                                                                                    bool brackets)
{
    // Listed without brackets first, because the loop below puts them round every shared name,
    // writable or not; asking for them here as well would turn a read-only preset into
    // "[[Press]]".
    QStringList shared = getFullJoboptionsListFromPath(getJoboptionsDirPath(newLayout, true), false);
    if (brackets) {
        for (QString &name : shared)
            name = bracketed(name);
    }
    const QStringList user =
        getFullJoboptionsListFromPath(getJoboptionsDirPath(newLayout, false), brackets);
    QStringList names;
    // Shared names come first and keep their place when a user preset repeats one. With brackets,
    // a writable user preset "Press" and a shared "[Press]" differ as text, so both stay in the
    // list.
    for (const QString &name : shared + user) {
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QStringList IAdobeConfigurator::getJoboptionsList(bool brackets, bool newLayout)
{
    if (newLayout)
        return withoutBuiltIns(getFullJobOptionsListFromSettingFolderWithBrackets(true, brackets),
                               {QStringLiteral("PDFA1b 2005 CMYK"), QStringLiteral("PDFA1b 2005 RGB"),
                                QStringLiteral("Oversized Pages"), QStringLiteral("Standard")});
    return withoutBuiltIns(getFullJoboptionsList(brackets, false),
                           {QStringLiteral("PDFA DRAFT"), QStringLiteral("Standard")});
}

// Two kinds of failure give different results: an unreadable or unsuitable resource gives an empty
// string, while a missing language or preset entry gives `name` back unchanged.
QString IAdobeConfigurator::loadPDFPresetLocalizedName(const QString &name, const QString &language)
{
    bool opened = false;
    const QByteArray bytes = localizedPresetsResource(&opened);
    if (!opened) {
        log_assert(QStringLiteral("Failed to open file"), kLocalizedContext);
        return QString();
    }
    QDomDocument document;
    QString message;
    if (!document.setContent(bytes, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, kLocalizedContext);
        return QString();
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::PRESETSLOCALIZED) {
        log_assert(QStringLiteral("The file is not a localized presets data file"),
                   kLocalizedContext);
        return QString();
    }
    // firstChildElement() with an empty name returns the first child of any name, so an empty
    // language is tested for separately below.
    const QDomElement languageElement = root.firstChildElement(language);
    if (language.isEmpty() || languageElement.isNull()) {
        log_assert(QStringLiteral("Can't find localized preset name for this language: ")
                       + language,
                   kLocalizedContext);
        return name;
    }
    QString key = name;
    // Element names cannot hold spaces, so "High Quality Print" is looked up as
    // "High_Quality_Print".
    key.replace(QLatin1Char(' '), QLatin1Char('_'));
    // An empty key would likewise match the first preset, whatever it is. A null element has empty
    // text, which leads to the fallback to `name`.
    const QDomElement preset = key.isEmpty() ? QDomElement() : languageElement.firstChildElement(key);
    const QString text = preset.text();
    return text.isEmpty() ? name : text;
}

// The look-up works on the plain name, and the brackets are put back afterwards, so the mark
// survives translation. An empty answer falls back to the plain name.
QString IAdobeConfigurator::getJoboptionRealname(const QString &name, const QString &language)
{
    const bool inBrackets = hasBrackets(name);
    const QString plain = withoutBrackets(name);
    QString real = loadPDFPresetLocalizedName(plain, language);
    if (real.isEmpty())
        real = plain;
    return inBrackets ? bracketed(real) : real;
}

// Brackets and case are ignored: "[press]" is found when the list holds "Press".
bool IAdobeConfigurator::hasProperty(const QString &value, const QString &)
{
    return getJoboptionsList(false, m_newPresetLayout)
        .contains(withoutBrackets(value), Qt::CaseInsensitive);
}

bool IAdobeConfigurator::exportProperty(QString &value, const QString &exportFolder,
                                        QString &exportedPath, bool &isFile)
{
    // Stays false on every path, also when a preset file has been copied.
    isFile = false;
    if (exportFolder.isEmpty() || !QFileInfo(exportFolder).isDir())
        return false;
    const bool newLayout = m_newPresetLayout;
    const QString primary = getJoboptionsDirPath(newLayout, true);
    if (primary.isEmpty())
        return false;
    if (!isSafePresetName(value)) {
        log_error(QStringLiteral("Preset name '%1' is not a single file name").arg(value),
                  QStringLiteral("IAdobeConfigurator::exportProperty"));
        return false;
    }
    const QString fileName = withoutBrackets(value) + kSuffix;
    // Set before the search, so the caller finds a path here even when neither folder holds the
    // preset and the answer is false.
    exportedPath = QDir(exportFolder).absoluteFilePath(fileName);
    const QString inPrimary = QDir(primary).filePath(fileName);
    // The shared folder wins when both hold the file; the brackets in `value` play no part in the
    // choice.
    if (QFileInfo(inPrimary).isFile())
        return FileHandler::copy(inPrimary, exportedPath, nullptr);
    const QString secondary = getJoboptionsDirPath(newLayout, false);
    if (!secondary.isEmpty()) {
        const QString inSecondary = QDir(secondary).filePath(fileName);
        if (QFileInfo(inSecondary).isFile())
            return FileHandler::copy(inSecondary, exportedPath, nullptr);
    }
    return false;
}

bool IAdobeConfigurator::importProperty(const QString &value, QString &carriedFile)
{
    // The opening bracket picks the destination: "[Press]" goes to the shared folder and "Press"
    // to the user's, which under the old layout are one and the same.
    const QString folder =
        getJoboptionsDirPath(m_newPresetLayout, value.startsWith(QLatin1Char('[')));
    if (folder.isEmpty())
        return false;
    if (!isSafePresetName(value)) {
        log_error(QStringLiteral("Preset name '%1' is not a single file name; the preset was not "
                                 "installed")
                      .arg(value),
                  QStringLiteral("IAdobeConfigurator::importProperty"));
        return false;
    }
    const QString target = QDir(folder).absoluteFilePath(withoutBrackets(value) + kSuffix);
    const QFileInfo existing(target);
    // exists() follows links and is false for a dangling one, hence the second test. A preset
    // already installed is never overwritten, and the false returned for it looks the same as a
    // failed copy.
    if (existing.exists() || existing.isSymLink())
        return false;
    return FileHandler::copy(carriedFile, target, nullptr);
}

} // namespace DVCore
