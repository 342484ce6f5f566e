/*
 * Finds language packs in two places, one beside the program's folder and one under the data root,
 * and serves their translation and document files. initialize() stores both packs folders first,
 * turns the language name into a pack code, then settles the document folders and installs the
 * pack's .qm files. Pack and document lookups work on a copy of the folders taken under a mutex.
 * Translate() asks a separate translator list under a read-write lock, so it also works without an
 * application object. reset() drops translators and folders but keeps the program folder override.
 */
#include "core/environment/langsupport.h"
#include "core/environment/apppaths.h"
#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QReadWriteLock>
#include <QTranslator>

namespace Tamsel {
namespace {

// The common translation file of a pack; the code replaces %1.
const char *const sCommonQmPattern = "Common_%1.qm";
// A pack's translation files carry the pack's own language name under this context and source
// text. Both must match the entry in the files, or packs lose their names and are listed by code.
const char *const sLanguageContext = "LangSupport";
const char *const sLanguageSource = "language";

// Folders of the chosen application and language. Until initialize() sets
// them they are the current directory, as a relative ".".
struct Folders
{
    QString internalPacks = QStringLiteral(".");
    QString externalPacks = QStringLiteral(".");
    QString docs = QStringLiteral(".");
    QString reserveDocs = QStringLiteral(".");
    QString programOverride;
};

// The mutex is not recursive: code that holds it must use folders() directly, since
// currentFolders() would lock it again and hang.
QMutex &foldersMutex()
{
    static QMutex s_mutex; // guards folders()
    return s_mutex;
}

Folders &folders()
{
    static Folders s_folders;
    return s_folders;
}

// Returns a copy, so callers can walk the disk without holding the mutex and still see one
// consistent set of folders.
Folders currentFolders()
{
    QMutexLocker locker(&foldersMutex());
    return folders();
}

// The installed translators, newest first, as the application consults
// them. Translators are read under the read lock from any thread; only
// initialize() and reset() write.
struct Translators
{
    QReadWriteLock lock;
    QList<QTranslator *> newestFirst;
    QStringList files; // in installation order
};

Translators &translators()
{
    static Translators s_translators;
    return s_translators;
}

// A folder that does not exist gives an empty list; initialize() relies on this for the internal
// packs.
QFileInfoList subFolders(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
                                      QDir::Name | QDir::IgnoreCase);
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

// The translation of "language" in a translation file; empty when the file
// does not load or lacks the entry.
QString languageName(const QString &qmPath)
{
    QTranslator translator;
    if (!translator.load(qmPath))
        return QString();
    return translator.translate(sLanguageContext, sLanguageSource);
}

struct Pack
{
    QString code;
    QString name; // translation of "language"; empty when the file lacks it
};

// Every pack with its common translation file, internal packs first.
QList<Pack> packsWithCommonFile()
{
    // A code present in both packs folders yields two entries, so callers take the first match or
    // drop repeated names. Pack "de" counts only when "de/Strings/Common_de.qm" exists.
    const Folders current = currentFolders();
    QList<Pack> packs;
    for (const QString &packsFolder : {current.internalPacks, current.externalPacks}) {
        if (!isFolder(packsFolder))
            continue;
        for (const QFileInfo &pack : subFolders(packsFolder)) {
            const QString code = pack.fileName();
            const QFileInfo common(pack.absoluteFilePath() + QStringLiteral("/Strings/")
                                   + QString::fromLatin1(sCommonQmPattern).arg(code));
            if (common.isFile())
                packs.append({code, languageName(common.absoluteFilePath())});
        }
    }
    return packs;
}

// The "Strings" folder of `code`: the external pack's when it exists, else
// the internal one's, existing or not.
QString stringsFolder(const Folders &current, const QString &code)
{
    const QString external = current.externalPacks + QLatin1Char('/') + code + QStringLiteral("/Strings");
    if (isFolder(external))
        return external;
    return current.internalPacks + QLatin1Char('/') + code + QStringLiteral("/Strings");
}

// A code names one pack folder; anything that could lead out of the packs
// folder is refused.
bool isSingleFolderName(const QString &code)
{
    return !code.isEmpty() && code != QLatin1String(".") && code != QLatin1String("..")
        && !code.contains(QLatin1Char('/')) && !code.contains(QChar(0));
}

QString programFolder(const QString &override)
{
    QString folder = override;
    if (folder.isEmpty()) {
        folder = QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    }
    // Links are resolved here because initialize() appends "/../" and cleans the path as text:
    // "/opt/app/bin" gives "/opt/app", which would be the wrong parent if "bin" were a link to
    // elsewhere. The canonical path is empty for a folder that does not exist; then the absolute
    // path is used.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

void installTranslator(const QString &path)
{
    // A file that does not load still gets its (empty) translator, so the
    // set of installed files follows the pack's listing.
    auto *translator = new QTranslator;
    if (!translator->load(path))
        qWarning("LangSupport::initialize: cannot load translation file %s", qPrintable(path));
    {
        Translators &all = translators();
        QWriteLocker locker(&all.lock);
        // The list owns the translator until reset() deletes it. Prepending makes the file
        // installed last the first one asked.
        all.newestFirst.prepend(translator);
        all.files.append(path);
    }
    // Outside our lock: the application sends a language-change event,
    // whose handlers may translate.
    if (QCoreApplication::instance())
        QCoreApplication::installTranslator(translator);
}

} // namespace

// Translators of an earlier call stay installed beneath the new ones unless reset() runs in
// between.
void LangSupport::initialize(const QString &appName, const QString &language,
                             const QStringList &patterns)
{
    const QString packsName = appName + QStringLiteral(" Language Packs");
    QString programOverride;
    {
        QMutexLocker locker(&foldersMutex());
        programOverride = folders().programOverride;
    }
    const QString program = programFolder(programOverride);
    const QString external = QDir::cleanPath(DVCore::AppPaths::dataRoot() + QLatin1Char('/') + packsName);
    const QString internal = QDir::cleanPath(program + QStringLiteral("/../") + packsName);
    {
        // The packs folders must be stored before getCodeFromLanguage(), which reads them back
        // through currentFolders(). The mutex is released first because that call locks it.
        QMutexLocker locker(&foldersMutex());
        folders().externalPacks = external;
        folders().internalPacks = internal;
    }

    const QString code = getCodeFromLanguage(language);

    QString docs = external + QLatin1Char('/') + code + QStringLiteral("/Docs");
    if (!isFolder(docs))
        docs = internal + QLatin1Char('/') + code + QStringLiteral("/Docs");
    // The last pack in the listing that has documents stands in for files
    // missing from the chosen language.
    QString reserveDocs = docs;
    // With documents in "de" and "en" but not in "fr", the reserve is "en". With none in any
    // internal pack, it stays the chosen language's own folder.
    for (const QFileInfo &pack : subFolders(internal)) {
        const QString packDocs = pack.absoluteFilePath() + QStringLiteral("/Docs");
        if (isFolder(packDocs))
            reserveDocs = packDocs;
    }
    Folders current;
    {
        QMutexLocker locker(&foldersMutex());
        folders().docs = docs;
        folders().reserveDocs = reserveDocs;
        current = folders();
    }

    const QString strings = stringsFolder(current, code);
    if (!isFolder(strings))
        return; // the language stays untranslated

    const QStringList filters = QStringList{QStringLiteral("qt_*.qm")} + patterns;
    // Files come sorted by name, whatever the order of the filters, and later ones are asked
    // first: "qt_de.qm" is installed after "Common_de.qm" and so takes precedence over it.
    const QFileInfoList files = QDir(strings).entryInfoList(filters, QDir::Files,
                                                            QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files)
        installTranslator(file.absoluteFilePath());
}

QStringList LangSupport::getAvailableLanguageCodes()
{
    const Folders current = currentFolders();
    QStringList codes;
    for (const QString &packsFolder : {current.internalPacks, current.externalPacks}) {
        if (!isFolder(packsFolder))
            continue;
        for (const QFileInfo &pack : subFolders(packsFolder)) {
            // A "Strings" folder is enough here, while getAvailableLanguages() also wants the
            // common file, so the two lists can differ in length.
            if (isFolder(pack.absoluteFilePath() + QStringLiteral("/Strings"))
                && !codes.contains(pack.fileName()))
                codes.append(pack.fileName());
        }
    }
    return codes;
}

QStringList LangSupport::getAvailableLanguages()
{
    QStringList languages;
    for (const Pack &pack : packsWithCommonFile()) {
        const QString name = pack.name.isEmpty() ? pack.code : pack.name;
        if (!languages.contains(name))
            languages.append(name);
    }
    if (!languages.contains(QLatin1String("English")))
        languages.append(QStringLiteral("English"));
    return languages;
}

// The name must match exactly, including case. Internal packs are searched first, and an unknown
// language gives "en" whether or not such a pack exists.
QString LangSupport::getCodeFromLanguage(const QString &language)
{
    for (const Pack &pack : packsWithCommonFile()) {
        if (pack.name == language)
            return pack.code;
    }
    return QStringLiteral("en");
}

QString LangSupport::getLanguageFromCode(const QString &code)
{
    // The check comes first because the code becomes part of a path. A refused code, a missing
    // folder and files without a name all end in "English".
    if (isSingleFolderName(code)) {
        const QString strings = stringsFolder(currentFolders(), code);
        if (isFolder(strings)) {
            const QFileInfoList files = QDir(strings).entryInfoList(
                {QStringLiteral("Common*.qm")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo &file : files) {
                const QString name = languageName(file.absoluteFilePath());
                if (!name.isEmpty())
                    return name;
            }
        }
    }
    return QStringLiteral("English");
}

QString LangSupport::Translate(const QString &context, const QString &sourceText, int n)
{
    QString source = sourceText;
    // Carriage returns are dropped so that text with CRLF line ends finds entries stored with
    // plain line feeds. The cleaned text is also what comes back when nothing matches.
    source.remove(QLatin1Char('\r'));
    if (source.isEmpty())
        return source;
    const QByteArray contextUtf8 = context.toUtf8();
    const QByteArray sourceUtf8 = source.toUtf8();

    Translators &all = translators();
    // Held for the whole loop: reset() needs the write lock to take the list away, so no
    // translator is deleted while it is being asked.
    QReadLocker locker(&all.lock);
    for (const QTranslator *translator : std::as_const(all.newestFirst)) {
        const QString translated = translator->translate(contextUtf8.constData(),
                                                         sourceUtf8.constData(), nullptr, n);
        // Only a null result means "not found"; an empty but non-null translation is returned as
        // it is.
        if (!translated.isNull())
            return translated;
    }
    return source;
}

QFileInfo LangSupport::GetDocumentation(const QString &fileName)
{
    const Folders current = currentFolders();
    const QFileInfo inLanguage(QDir(current.docs), fileName);
    if (inLanguage.exists())
        return inLanguage;
    // Returned without checking that it exists, so the caller has to test the result.
    return QFileInfo(QDir(current.reserveDocs), fileName);
}

QDir LangSupport::GetDocumentationDir()
{
    return QDir(currentFolders().docs);
}

// Takes effect at the next initialize(); folders already worked out do not change.
void LangSupport::setProgramFolder(const QString &folder)
{
    QMutexLocker locker(&foldersMutex());
    folders().programOverride = folder;
}

QString LangSupport::internalPacksFolder()
{
    return currentFolders().internalPacks;
}

QString LangSupport::externalPacksFolder()
{
    return currentFolders().externalPacks;
}

QStringList LangSupport::installedTranslationFiles()
{
    Translators &all = translators();
    QReadLocker locker(&all.lock);
    return all.files;
}

void LangSupport::reset()
{
    // The list is emptied under the lock but its translators are removed outside it: removal sends
    // a language-change event, and a handler calling Translate() would otherwise wait for a lock
    // this thread holds.
    QList<QTranslator *> removed;
    {
        Translators &all = translators();
        QWriteLocker locker(&all.lock);
        removed.swap(all.newestFirst);
        all.files.clear();
    }
    for (QTranslator *translator : std::as_const(removed)) {
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QMutexLocker locker(&foldersMutex());
    // Saved across the assignment, which puts every other folder back to ".".
    const QString programOverride = folders().programOverride;
    folders() = Folders();
    folders().programOverride = programOverride;
}

} // namespace Tamsel
