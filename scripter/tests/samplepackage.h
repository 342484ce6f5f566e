/*
 * Builds a package from three files written to a temporary folder, then has ScriptPackageManager
 * pack them at the wanted path.
 */
#pragma once
#include "core/flow/scriptpackagemanager.h"
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// Writes a small valid script package (manifest, declaration, one
// JavaScript program, with `line` as its last line when given) to `path`,
// replacing what is there.
inline bool writeSamplePackage(const QString &path, const QString &line = QString())
{
    // The folder and its files are deleted when this object goes out of scope, so it has to live
    // until createPackage() has returned.
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    const struct
    {
        const char *name;
        const char *text;
    } files[] = {
        {"manifest.xml",
         "<Manifest><ScripterInstanceName>Sample</ScripterInstanceName>"
         "<ScriptPackageFormatVersion>1.0</ScriptPackageFormatVersion><ScripterPassword/>"
         "<ScriptDeclarationFile>Sample.xml</ScriptDeclarationFile><ScriptProgramFiles>"
         "<ScriptProgramFile ScriptLanguage=\"JavaScript\">Sample.js</ScriptProgramFile>"
         "</ScriptProgramFiles></Manifest>"},
        {"Sample.xml", "<Object><ElementFields><Name>Sample</Name></ElementFields><ConnectionFields/></Object>"},
        {"Sample.js", "function jobArrived(s, job)\n{\n}\n"},
    };
    QStringList paths;
    for (const auto &entry : files) {
        QFile file(folder.filePath(QString::fromLatin1(entry.name)));
        QByteArray text(entry.text);
        // The extra line follows the closing brace of jobArrived, so it stands at the top level of
        // the program.
        if (file.fileName().endsWith(QLatin1String(".js")) && !line.isEmpty())
            text += line.toUtf8() + '\n';
        if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
            return false;
        paths << file.fileName();
    }
    // With the old file gone, the size check below can't take a leftover package for a new one.
    QFile::remove(path);
    return DVCore::ScriptPackageManager::createPackage(path, paths, false) && QFileInfo(path).size() > 0;
}
