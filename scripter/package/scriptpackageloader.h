#pragma once
#include <QDomDocument>
#include <QDomElement>
#include <QMap>
#include <QString>
#include <QStringList>

namespace DVCore {
class ILogInterface;
} // namespace DVCore

namespace Scripter {

// Logs one message (severity, text as its operation, argument) through
// `log`; nothing when `log` is null.
void logPackageMessage(DVCore::ILogInterface *log, int severity, const QString &text,
                       const QString &argument);
// Parses the XML file at `path` (with namespace processing) into
// `document`. False when the file is missing or unreadable (nothing
// logged) or does not parse: then `message` is logged as an error with the
// package path, line, column and the parser's message as its argument.
bool parsePackageXml(const QString &path, QDomDocument &document, const QString &message,
                     const QString &packagePath, DVCore::ILogInterface *log);

// Reads one script package (".sscript") into memory: unpacks it (with the
// server's archive password or without one) into a folder that is removed
// again before load() returns, parses the manifest and the declaration it
// names, reads the programs and keeps private copies of the icon and the
// compiled AppleScript in the application's temporary folder. A file name
// of the manifest that is not a single name inside the package fails the
// load. Writes nothing into the package. GUI thread.
class ScriptPackageLoader
{
public:
    // The log interface (not owned, may be null) receives parse errors.
    explicit ScriptPackageLoader(DVCore::ILogInterface *log);

    bool load(const QString &packagePath);
    // Why the last load failed, for the user; empty after one that worked.
    QString lastError() const { return m_lastError; }
    QString getManifestField(const QString &key) const;
    QString getDeclarationField(const QString &part, const QString &tag) const;
    QStringList getAvailableScripts() const;

    QString packagePath() const { return m_PackagePath; }
    QString iconPath() const { return m_IconPath; }
    QString appleBinaryPath() const { return m_AppleBinaryPath; }
    QDomElement elementFields() const { return m_ElementFields; }
    QDomElement connectionFields() const { return m_ConnectionFields; }
    // Program text by language ("JavaScript", "VBScript", "AppleScript").
    QMap<QString, QString> scripts() const { return m_Scripts; }

private:
    bool loadManifest(const QString &path);
    bool loadDeclaration(const QString &path);
    bool loadScripts(const QString &folder);
    bool loadIconFile(const QString &path);
    bool loadAppleBinary(const QString &path);
    bool parse(const QString &path, QDomDocument &document, const QString &message) const;
    void log(int severity, const QString &text, const QString &argument) const;

    QDomDocument m_ManifestDoc;
    QDomElement m_ManifestRoot;
    QDomDocument m_DeclarationDoc;
    QDomElement m_ElementFields;
    QDomElement m_ConnectionFields;
    QString m_PackagePath;
    QString m_lastError;
    QString m_IconPath;
    QString m_AppleBinaryPath;
    QMap<QString, QString> m_Scripts;
    DVCore::ILogInterface *m_pLogInterface;
};

} // namespace Scripter
