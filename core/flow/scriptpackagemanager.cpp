/*
 * Reads script packages by unpacking the archive into a folder of its own, reading the manifest
 * there and following one of its entries to a declaration, icon, program or binary. extractPackage
 * makes the folder, unpack decides who removes it, and resolveFileName stands between a name in
 * the manifest and the file opened. Public readers create a local cleaner first, so the folder
 * lives as long as the call, unless a loading batch is open and its shared map and cleaner keep
 * it. That shared state and the archive password sit behind one mutex, which is released during
 * unpacking. createPackage goes the other way and fills an archive.
 */
#include "core/flow/scriptpackagemanager.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper.h"
#include "core/flow/scriptpackagemanifest.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTextStream>

namespace DVCore {

// Maps the package path, exactly as the caller spelled it, to its unpacked folder. Two spellings
// of one path are therefore two entries and two folders. Set and cleared together with
// m_autoCleaner, so a non-null map means a batch is open.
QMap<QString, QString> *ScriptPackageManager::m_packagesMap = nullptr;
FileAutoCleaner *ScriptPackageManager::m_autoCleaner = nullptr;

namespace {

QMutex s_mutex; // guards the batch pointers and the archive password
QString s_archivePassword = QStringLiteral("#qmv>ropdwlz");

const QString &manifestName()
{
    static const QString name = QStringLiteral("manifest.xml");
    return name;
}

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

QString declarationPlace()
{
    return QStringLiteral("ScriptPackageManager::getDeclarationPart");
}

} // namespace

QString ScriptPackageManager::archivePassword()
{
    // QMutex is not recursive, so this must not be called by code that already holds s_mutex; it
    // would block on itself.
    QMutexLocker locker(&s_mutex);
    return s_archivePassword;
}

void ScriptPackageManager::setArchivePassword(const QString &password)
{
    QMutexLocker locker(&s_mutex);
    s_archivePassword = password;
}

void ScriptPackageManager::initLoading()
{
    QMutexLocker locker(&s_mutex);
    if (m_packagesMap || m_autoCleaner) {
        // The lock is released before logging, so the log code does not run with the batch state
        // locked.
        locker.unlock();
        log_assert(QStringLiteral("Pointers already initialized"),
                   QStringLiteral("ScriptPackageManager::initLoading"));
        return;
    }
    m_autoCleaner = new FileAutoCleaner(nullptr);
    m_packagesMap = new QMap<QString, QString>();
}

// Ends the batch and may be called without one: both pointers are then null and deleting null does
// nothing. Paths handed out by extractPackage during the batch must not be used afterwards.
void ScriptPackageManager::finishLoading()
{
    QMap<QString, QString> *map = nullptr;
    FileAutoCleaner *cleaner = nullptr;
    {
        // The pointers are detached under the lock and deleted after it. Other threads see the
        // batch as closed at once and do not wait while folders are removed from disk.
        QMutexLocker locker(&s_mutex);
        map = m_packagesMap;
        cleaner = m_autoCleaner;
        m_packagesMap = nullptr;
        m_autoCleaner = nullptr;
    }
    delete map;
    delete cleaner; // removes every folder of the batch
}

bool ScriptPackageManager::isPackageFileName(const QString &fileName)
{
    static const QLatin1String suffix(".sscript");
    // The strict size test refuses a bare ".sscript": its 8 characters are not more than the
    // suffix's 8.
    return fileName.size() > suffix.size() && fileName.endsWith(suffix, Qt::CaseInsensitive);
}

QString ScriptPackageManager::packageBaseName(const QString &fileName)
{
    // sizeof counts the closing zero of the literal, so 9 - 1 = 8 characters are cut:
    // "Tools.SSCRIPT" gives "Tools". A directory in front of the name stays in the result.
    return isPackageFileName(fileName) ? fileName.chopped(int(sizeof ".sscript") - 1) : QString();
}

QString ScriptPackageManager::createTempFolder(const QString &package, const QString &baseFolder)
{
    if (package.isEmpty())
        return QString();
    const QDir base(baseFolder.isEmpty() ? QDir::currentPath() : baseFolder);
    // baseName stops at the first dot. "my.tool.sscript" with the random number 42 gives the stem
    // "my42", and the loop then tries "my420", "my421" and so on.
    const QString stem = QFileInfo(package).baseName()
        + QString::number(QRandomGenerator::global()->bounded(100));
    // mkdir refuses an existing name, so a folder made meanwhile by someone
    // else is never taken over.
    for (int n = 0; n < 100000; ++n) {
        const QString name = stem + QString::number(n);
        if (base.exists(name))
            continue;
        // The folder is made for the owner alone, since it will hold the unpacked contents of a
        // package that may be protected.
        if (base.mkdir(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return QFileInfo(base.absoluteFilePath(name)).absoluteFilePath();
        // mkdir failed although the name is still free, so the cause is the base folder itself
        // (missing or not writable, for instance) and another number would not help. If the name
        // exists by now, someone else was faster and the next number is tried.
        if (!base.exists(name))
            return QString();
    }
    return QString();
}

// Returns the batch's folder when the package is already unpacked, else a new one. It registers
// nothing for removal: unpack does that, and a direct caller has to see to the folder itself.
QString ScriptPackageManager::extractPackage(const QString &package, const QString &baseFolder)
{
    if (package.isEmpty() || !QFileInfo::exists(package))
        return QString();
    {
        QMutexLocker locker(&s_mutex);
        if (m_packagesMap) {
            const QString folder = m_packagesMap->value(package);
            // A remembered folder that has since vanished from disk is not returned; the package
            // is unpacked again and the insert at the end replaces the stale entry.
            if (!folder.isEmpty() && QFileInfo::exists(folder))
                return folder;
        }
    }
    if (!baseFolder.isEmpty() && !QFileInfo(baseFolder).isDir())
        return QString();
    const QString folder = createTempFolder(package, baseFolder);
    if (folder.isEmpty())
        return QString();

    // The protected form is tried first, then the plain one, so callers need not know which kind
    // of package they have. archivePassword() locks s_mutex itself, which is why the lock taken
    // above must have ended with its block.
    bool extracted = ZipHelper::extractFiles(package, folder, true, archivePassword(), false);
    if (!extracted) {
        // Whatever the first attempt left is cleared before the second.
        FileHandler::cleanupFolder(folder);
        extracted = ZipHelper::extractFiles(package, folder, false, QString(), false);
    }
    if (!extracted) {
        // A failed unpacking leaves no folder behind, as the empty result gives the caller nothing
        // to clean up.
        FileHandler::remove(folder, false);
        log_assert(QStringLiteral("Script package can't be unpacked: ") + package,
                   QStringLiteral("ScriptPackageManager::extractPackage"));
        return QString();
    }
    // The mutex was free during the unpacking, so a batch may have started or ended meanwhile. The
    // map pointer has to be tested again here; the earlier test no longer counts.
    QMutexLocker locker(&s_mutex);
    if (m_packagesMap)
        m_packagesMap->insert(package, folder);
    return folder;
}

// Decides the lifetime of the folder: with a batch open it goes to the batch's cleaner and
// outlives the call, otherwise to `ownCleaner` and disappears with that object. Callers must keep
// `ownCleaner` alive for as long as they use the folder or a path inside it.
QString ScriptPackageManager::unpack(const QString &package, const QString &baseFolder,
                                     FileAutoCleaner &ownCleaner)
{
    const QString folder = extractPackage(package, baseFolder);
    if (folder.isEmpty())
        return QString();
    QMutexLocker locker(&s_mutex);
    if (m_autoCleaner)
        m_autoCleaner->add(folder);
    else
        ownCleaner.add(folder);
    return folder;
}

QString ScriptPackageManager::resolveFileName(const QString &folder, const QString &fileName)
{
    const QString place = QStringLiteral("ScriptPackageManager::resolveFileName");
    // Both separators are refused on every platform, so a package is judged alike everywhere:
    // "main.js" passes, while "sub/main.js" and "sub\main.js" do not.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))
        || QDir::isAbsolutePath(fileName)) {
        log_assert(QStringLiteral("Invalid file name in script package manifest: ") + fileName, place);
        return QString();
    }
    const QString path = QDir(folder).absoluteFilePath(fileName);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to bring
    // that case in here; its canonical path is empty and it is refused. A plain missing file skips
    // the check and its path is returned.
    if (info.exists() || info.isSymLink()) {
        // A link in the package may lead anywhere: the file must resolve to
        // an entry of the package's own folder.
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        const QString canonicalPath = info.canonicalFilePath();
        // Both sides are canonical because the base folder may itself be reached through a link;
        // comparing with the plain `folder` would then refuse good files. The parent must equal
        // the folder exactly, so a link to a deeper folder's file is refused too.
        if (canonicalPath.isEmpty() || canonicalFolder.isEmpty()
            || QFileInfo(canonicalPath).absolutePath() != canonicalFolder) {
            log_assert(QStringLiteral("Script package file leads outside the package: ") + fileName,
                       place);
            return QString();
        }
    }
    return path;
}

QString ScriptPackageManager::unpackedManifest(const QString &package, const QString &baseFolder,
                                               FileAutoCleaner &cleaner, QString *folder)
{
    *folder = unpack(package, baseFolder, cleaner);
    if (folder->isEmpty())
        return QString();
    const QString manifestPath = QDir(*folder).filePath(manifestName());
    return QFileInfo::exists(manifestPath) ? manifestPath : QString();
}

// Goes from a manifest field to a path in the unpacked folder. An absent or empty field gives an
// empty path without an assertion, a refused name gives one with it. The file itself is not looked
// for, so callers test or open it.
QString ScriptPackageManager::manifestFilePath(const QString &package, const QString &baseFolder,
                                               const QString &field, FileAutoCleaner &ownCleaner)
{
    QString folder;
    const QString manifestPath = unpackedManifest(package, baseFolder, ownCleaner, &folder);
    if (manifestPath.isEmpty())
        return QString();
    const QString name = ScriptPackageManifest(manifestPath).getField(field);
    if (name.isEmpty())
        return QString();
    return resolveFileName(folder, name);
}

// Checks that the files named by the manifest are there; the contents of the declaration and
// programs are not parsed. isFile() is used because exists() would also accept a folder of that
// name.
bool ScriptPackageManager::isValidPackage(const QString &package, const QString &baseFolder)
{
    FileAutoCleaner cleaner(nullptr);
    QString folder;
    const QString manifestPath = unpackedManifest(package, baseFolder, cleaner, &folder);
    if (manifestPath.isEmpty())
        return false;
    const ScriptPackageManifest manifest(manifestPath);
    const QString declaration = manifest.getField(XMLKey::SCRIPTDECLARATIONFILE);
    if (declaration.isEmpty())
        return false;
    const QString declarationPath = resolveFileName(folder, declaration);
    if (declarationPath.isEmpty() || !QFileInfo(declarationPath).isFile())
        return false;
    const QString icon = manifest.getField(XMLKey::SCRIPTICONFILE);
    // The icon is optional, but once named it has to exist.
    if (!icon.isEmpty()) {
        const QString iconPath = resolveFileName(folder, icon);
        if (iconPath.isEmpty() || !QFileInfo(iconPath).isFile())
            return false;
    }
    const QList<ScriptProgramFiles> programs = manifest.getScriptProgramFiles();
    if (programs.isEmpty())
        return false;
    for (const ScriptProgramFiles &program : programs) {
        const QString programPath = resolveFileName(folder, program.fileName);
        if (programPath.isEmpty() || !QFileInfo(programPath).isFile())
            return false;
    }
    return true;
}

bool ScriptPackageManager::getManifestFile(const QString &package, const QString &baseFolder,
                                           const QString &destination)
{
    FileAutoCleaner cleaner(nullptr);
    const QString folder = unpack(package, baseFolder, cleaner);
    if (folder.isEmpty())
        return false;
    const QString manifestPath = QDir(folder).filePath(manifestName());
    if (!QFileInfo(manifestPath).isFile())
        return false;
    // The copy is finished before `cleaner` is destroyed, so the source is still there while it is
    // read.
    return FileHandler::copy(manifestPath, destination);
}

bool ScriptPackageManager::getIconFile(const QString &package, const QString &baseFolder,
                                       const QString &destination)
{
    FileAutoCleaner cleaner(nullptr);
    const QString icon = manifestFilePath(package, baseFolder, XMLKey::SCRIPTICONFILE, cleaner);
    if (icon.isEmpty() || !QFileInfo(icon).isFile())
        return false;
    return FileHandler::copy(icon, destination);
}

QByteArray ScriptPackageManager::getIconByteArray(const QString &package, const QString &baseFolder)
{
    FileAutoCleaner cleaner(nullptr);
    const QString icon = manifestFilePath(package, baseFolder, XMLKey::SCRIPTICONFILE, cleaner);
    if (icon.isEmpty())
        return QByteArray();
    // Declared after `cleaner` and so destroyed before it: the file is closed by the time its
    // folder is removed, which matters on platforms that refuse to delete open files.
    QFile file(icon);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString ScriptPackageManager::getDeclarationPart(const QString &package, const QString &baseFolder,
                                                 const QString &part, bool *ok, QString *password)
{
    setOk(ok, false);
    FileAutoCleaner cleaner(nullptr);
    QString folder;
    const QString manifestPath = unpackedManifest(package, baseFolder, cleaner, &folder);
    if (manifestPath.isEmpty())
        return QString();
    const ScriptPackageManifest manifest(manifestPath);
    // Filled in before the declaration is looked at, so the caller has the stored password even
    // when a later step fails. Without a manifest `*password` is left as it was.
    if (password)
        *password = manifest.getField(XMLKey::SCRIPTERPASSWORD);

    const QString name = manifest.getField(XMLKey::SCRIPTDECLARATIONFILE);
    if (name.isEmpty()) {
        log_assert(QStringLiteral("Script package names no declaration: ") + package, declarationPlace());
        return QString();
    }
    const QString path = resolveFileName(folder, name);
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Script package declaration is missing: ") + name, declarationPlace());
        return QString();
    }
    QDomDocument document;
    QString message;
    if (!document.setContent(file.readAll(), true, &message)) {
        log_assert(QStringLiteral("Script package declaration can't be parsed: ") + message,
                   declarationPlace());
        return QString();
    }
    if (part == XMLKey::WHOLEXML) {
        setOk(ok, true);
        return document.toString(4);
    }
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return QString();
    // Set before the part is looked up: a readable declaration lacking that part is a success with
    // empty text, and callers tell it from a failure by `ok`.
    setOk(ok, true);
    const QDomElement child = root.firstChildElement(part);
    if (child.isNull())
        return QString();
    QString text;
    QTextStream stream(&text);
    // Indent -1 adds no whitespace, so the text of the part stays as it is in the document.
    child.save(stream, -1);
    // QTextStream buffers its output; without the flush `text` could be returned incomplete.
    stream.flush();
    return text;
}

QString ScriptPackageManager::getDeclarationAsString(const QString &package, const QString &baseFolder,
                                                     bool *ok, QString *password)
{
    return getDeclarationPart(package, baseFolder, XMLKey::WHOLEXML, ok, password);
}

QString ScriptPackageManager::getDeclarationElementText(const QString &package,
                                                        const QString &baseFolder, bool *ok)
{
    return getDeclarationPart(package, baseFolder, XMLKey::ELEMENTFIELDS, ok);
}

QString ScriptPackageManager::getDeclarationConnectionText(const QString &package,
                                                           const QString &baseFolder, bool *ok)
{
    return getDeclarationPart(package, baseFolder, XMLKey::CONNECTIONFIELDS, ok);
}

QStringList ScriptPackageManager::getScriptFunctionsList(const QString &package,
                                                         const QString &baseFolder, bool *ok)
{
    bool partOk = false;
    const QString part = getDeclarationElementText(package, baseFolder, &partOk);
    // The inner call reports to `partOk`, so `ok` stays false until a function element is found. A
    // declaration without element fields gives partOk true with an empty text, which then fails to
    // parse and ends as a failure here.
    setOk(ok, false);
    if (!partOk)
        return QStringList();
    QDomDocument document;
    if (!document.setContent(part, true))
        return QStringList();
    const QDomElement root = document.documentElement();
    QDomElement functions = root.firstChildElement(XMLKey::FUNCTIONSAPPLESCRIPT);
    if (functions.isNull())
        functions = root.firstChildElement(XMLKey::FUNCTIONSJAVASCRIPT);
    if (functions.isNull())
        return QStringList();
    setOk(ok, true);
    // Empty pieces are dropped but blanks are kept: "run;;stop; go;" gives "run", "stop" and "
    // go". An element that is present but empty gives an empty list with ok true.
    return functions.text().split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString ScriptPackageManager::getAppleBinaryPath(const QString &package, const QString &baseFolder,
                                                 bool *ok)
{
    setOk(ok, false);
    FileAutoCleaner cleaner(nullptr);
    const QString binary = manifestFilePath(package, baseFolder, XMLKey::APPLEBINARYFILE, cleaner);
    if (binary.isEmpty() || !QFileInfo(binary).isFile())
        return QString();
    // The binary is copied out because its folder may be gone once this returns. The copy ends in
    // ".scpt" whatever the name in the package ends in.
    const QString copy =
        FileHandler::getTempFilePath(QFileInfo(binary).baseName(), baseFolder) + QStringLiteral(".scpt");
    if (!FileHandler::copy(binary, copy))
        return QString();
    setOk(ok, true);
    return copy;
}

QString ScriptPackageManager::getScriptText(const QString &package, const QString &baseFolder,
                                            const QString &language, bool *notAppleScript, bool *ok)
{
    setOk(ok, false);
    FileAutoCleaner cleaner(nullptr);
    QString folder;
    const QString manifestPath = unpackedManifest(package, baseFolder, cleaner, &folder);
    if (manifestPath.isEmpty())
        return QString();
    const QList<ScriptProgramFiles> programs = ScriptPackageManifest(manifestPath).getScriptProgramFiles();
    if (programs.isEmpty())
        return QString();

    QString chosen;
    // Null and empty differ here: an empty but non-null language takes the other branch and
    // matches programs whose language attribute is empty or missing.
    if (language.isNull()) {
        if (notAppleScript)
            *notAppleScript = true;
        for (const ScriptProgramFiles &program : programs) {
            if (program.language == XMLValues::VBSCRIPT)
                continue;
            // Each program that is not VBScript replaces the one before, and AppleScript ends the
            // search. JavaScript "a", VBScript "b", AppleScript "c" gives "a", then skips "b",
            // then settles on "c"; without "c" the result is "a".
            chosen = program.fileName;
            if (program.language == XMLValues::APPLESCRIPT) {
                if (notAppleScript)
                    *notAppleScript = false;
                break;
            }
        }
    } else {
        for (const ScriptProgramFiles &program : programs) {
            // No break, so the last match wins. The comparison is case-sensitive.
            if (program.language == language)
                chosen = program.fileName;
        }
    }
    if (chosen.isEmpty())
        return QString();
    const QString path = resolveFileName(folder, chosen);
    if (path.isEmpty())
        return QString();
    QFile file(path);
    // Text mode turns "\r\n" into "\n", so scripts saved with either line ending read alike.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    setOk(ok, true);
    return text;
}

bool ScriptPackageManager::createPackage(const QString &package, const QStringList &files,
                                         bool usePassword)
{
    if (package.isEmpty() || files.isEmpty())
        return false;
    // All files are checked before the first is added, so a missing one is noticed while the
    // archive is still untouched.
    for (const QString &file : files) {
        if (!QFileInfo::exists(file))
            return false;
    }
    // Read once, so that all files of the package get the same password even if setArchivePassword
    // runs during the loop.
    const QString password = usePassword ? archivePassword() : QString();
    for (const QString &file : files) {
        // Files are added one call at a time and the first failure ends the loop; the calls made
        // before it are not undone here.
        if (!ZipHelper::compressItem(file, package, usePassword, password, -1))
            return false;
    }
    return true;
}

} // namespace DVCore
