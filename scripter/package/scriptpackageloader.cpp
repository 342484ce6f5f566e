#include "scripter/package/scriptpackageloader.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper.h"
#include "core/flow/scriptpackagemanager.h"
#include "scripter/shell/scriptercore.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace Scripter {

namespace {

QString applicationTempFolder()
{
    return ScripterCore::m_Instance ? ScripterCore::m_Instance->tempFolder() : QString();
}

// Why the package `path` could not be unpacked into the temporary folder:
// that folder's disk, as the zip layer notes it (no room, a failed write),
// named with the folder; else that it is no script package archive.
QString unpackFailure(const QString &path)
{
    const QString temp = applicationTempFolder();
    const QString shown = QDir::toNativeSeparators(temp.isEmpty() ? QDir::tempPath() : temp);
    // Unpacked once more to learn the cause: the disk's is noted before
    // anything is read of an archive that does not fit.
    const QString probe = DVCore::FileHandler::createTempFolderForFile(QStringLiteral("unpackCheck"), temp);
    if (probe.isEmpty())
        return QStringLiteral("It can't be unpacked: no folder can be made in the temporary folder '%1': %2")
            .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
    DVCore::FileAutoCleaner cleaner(nullptr);
    cleaner.add(probe);
    ZipHelper::Report report;
    if (!ZipHelper::extractFiles(path, probe, false, QString(), false, &report) && !report.diskCause.isEmpty())
        return QStringLiteral("It can't be unpacked into the temporary folder '%1': %2").arg(shown, report.diskCause);
    return QStringLiteral("It can't be unpacked: it is no script package archive, or it is damaged.");
}

} // namespace

void logPackageMessage(DVCore::ILogInterface *log, int severity, const QString &text,
                       const QString &argument)
{
    if (!log)
        return;
    DVCore::LogMessage entry;
    entry.severity = DVCore::Severity(severity);
    entry.operation = text;
    entry.argument = argument;
    log->log(entry, false);
}

bool parsePackageXml(const QString &path, QDomDocument &document, const QString &message,
                     const QString &packagePath, DVCore::ILogInterface *log)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(file.readAll(), true, &error, &line, &column)) {
        logPackageMessage(log, 3, message,
                          conv(packagePath) + QLatin1Char(',') + QString::number(line)
                              + QLatin1Char(',') + QString::number(column) + QLatin1Char(',')
                              + conv(error));
        return false;
    }
    return true;
}

ScriptPackageLoader::ScriptPackageLoader(DVCore::ILogInterface *log)
    : m_pLogInterface(log)
{
}

bool ScriptPackageLoader::load(const QString &packagePath)
{
    const auto failed = [this](const QString &why) {
        m_lastError = why;
        return false;
    };
    m_lastError.clear();
    if (packagePath.isEmpty() || !QFileInfo::exists(packagePath))
        return failed(QStringLiteral("The file does not exist."));
    m_PackagePath = packagePath;
    // The same reading as the server's: with the archive password, else
    // without one.
    const QString folder = DVCore::ScriptPackageManager::extractPackage(packagePath, applicationTempFolder());
    DVCore::FileAutoCleaner cleaner(nullptr);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return failed(unpackFailure(packagePath));
    cleaner.add(folder);
    if (!loadManifest(folder + QStringLiteral("/manifest.xml")))
        return failed(QStringLiteral("Its manifest (manifest.xml) is missing or can't be read."));
    // Every name the manifest gives must be a single name inside the package.
    const QString declarationName = getManifestField(QStringLiteral("ScriptDeclarationFile"));
    const QString declaration = DVCore::ScriptPackageManager::resolveFileName(folder, declarationName);
    if (declaration.isEmpty())
        return failed(QStringLiteral("Its manifest names the declaration '%1', which is no file inside the package.")
                          .arg(declarationName));
    if (!loadDeclaration(declaration))
        return failed(QStringLiteral("Its declaration '%1' can't be read.").arg(declarationName));
    if (!loadScripts(folder))
        return failed(QStringLiteral("Its manifest names a program file that is no file inside the package."));
    for (const QString &field : {QStringLiteral("ScriptIconFile"), QStringLiteral("AppleBinary")}) {
        const QString name = getManifestField(field);
        if (name.isEmpty())
            continue;
        const QString path = DVCore::ScriptPackageManager::resolveFileName(folder, name);
        if (path.isEmpty())
            return failed(QStringLiteral("Its manifest names the file '%1', which is no file inside the package.").arg(name));
        if (field == QLatin1String("ScriptIconFile"))
            loadIconFile(path);
        else
            loadAppleBinary(path);
    }
    return true;
}

bool ScriptPackageLoader::parse(const QString &path, QDomDocument &document, const QString &message) const
{
    return parsePackageXml(path, document, message, m_PackagePath, m_pLogInterface);
}

bool ScriptPackageLoader::loadManifest(const QString &path)
{
    if (!parse(path, m_ManifestDoc,
               QStringLiteral("Parse error in manifest from package '%11': line %12, column %13, message '%14'")))
        return false;
    m_ManifestRoot = m_ManifestDoc.documentElement();
    return !m_ManifestRoot.isNull();
}

bool ScriptPackageLoader::loadDeclaration(const QString &path)
{
    if (!parse(path, m_DeclarationDoc,
               QStringLiteral("Parse error in declaration from package '%11': line %12, column %13, message '%14'")))
        return false;
    const QDomElement root = m_DeclarationDoc.documentElement();
    if (root.isNull())
        return false;
    m_ElementFields = root.elementsByTagName(QStringLiteral("ElementFields")).item(0).toElement();
    if (m_ElementFields.isNull())
        return false;
    m_ConnectionFields = root.elementsByTagName(QStringLiteral("ConnectionFields")).item(0).toElement();
    return true;
}

bool ScriptPackageLoader::loadScripts(const QString &folder)
{
    m_Scripts.clear();
    const QDomElement list = m_ManifestRoot.elementsByTagName(QStringLiteral("ScriptProgramFiles")).item(0).toElement();
    if (list.isNull())
        return true; // a package without programs still opens
    const QDomNodeList programs = list.elementsByTagName(QStringLiteral("ScriptProgramFile"));
    for (int i = 0; i < programs.count(); ++i) {
        const QDomElement program = programs.item(i).toElement();
        const QString path = DVCore::ScriptPackageManager::resolveFileName(folder, program.text());
        if (path.isEmpty())
            return false;
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        m_Scripts.insert(program.attribute(QStringLiteral("ScriptLanguage")), QString::fromUtf8(file.readAll()));
    }
    return true;
}

bool ScriptPackageLoader::loadIconFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    const QString folder = DVCore::FileHandler::createTempFolderForFile(QStringLiteral("tempIconFolder"),
                                                                        applicationTempFolder());
    if (folder.isEmpty())
        return false;
    const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    if (!DVCore::FileHandler::copy(path, copy))
        return false;
    m_IconPath = copy;
    return true;
}

bool ScriptPackageLoader::loadAppleBinary(const QString &path)
{
    const QString folder = DVCore::FileHandler::createTempFolderForFile(QStringLiteral("tempAppleBinaryFolder"),
                                                                        applicationTempFolder());
    if (folder.isEmpty())
        return false;
    const QString target = folder + QStringLiteral("/compiledAppleScript.scpt");
    if (!QFileInfo(path).isFile() || !DVCore::FileHandler::copy(path, target))
        return false;
    m_AppleBinaryPath = target;
    return true;
}

QString ScriptPackageLoader::getManifestField(const QString &key) const
{
    if (m_ManifestRoot.isNull())
        return QString();
    return m_ManifestRoot.elementsByTagName(key).item(0).toElement().text();
}

QString ScriptPackageLoader::getDeclarationField(const QString &part, const QString &tag) const
{
    QDomElement section;
    if (part == QLatin1String("ElementFields"))
        section = m_ElementFields;
    else if (part == QLatin1String("ConnectionFields"))
        section = m_ConnectionFields;
    if (section.isNull())
        return QString();
    return section.elementsByTagName(tag).item(0).toElement().text();
}

QStringList ScriptPackageLoader::getAvailableScripts() const
{
    QStringList languages;
    const QDomElement list = m_ManifestRoot.isNull()
        ? QDomElement()
        : m_ManifestRoot.elementsByTagName(QStringLiteral("ScriptProgramFiles")).item(0).toElement();
    if (list.isNull())
        return languages;
    const QDomNodeList programs = list.elementsByTagName(QStringLiteral("ScriptProgramFile"));
    for (int i = 0; i < programs.count(); ++i)
        languages << programs.item(i).toElement().attribute(QStringLiteral("ScriptLanguage"));
    return languages;
}

void ScriptPackageLoader::log(int severity, const QString &text, const QString &argument) const
{
    logPackageMessage(m_pLogInterface, severity, text, argument);
}

} // namespace Scripter
