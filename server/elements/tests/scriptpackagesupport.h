/*
 * Turns a plain description of a script element into a package file on disk. The description is
 * filled in by the caller, rendered to declaration XML, and written with the programs, icon and
 * manifest into a source folder beside the target. The manifest refers to those files by bare
 * name, while the packer receives their full paths, so both lists have to grow together. The
 * manifest is saved last, once its fields and program entries are set.
 */
#pragma once
// Script packages (".sscript") made by the tests: a declaration, programs
// and an optional icon, packed as the script development application packs
// them.
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "tests/support/files.h"
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QStringList>

namespace ScriptPackages {

// The defaults declare two JavaScript functions but hold no program, so a caller who needs a
// script that runs fills in programs. Function lists and programs are independent: neither is
// derived from the other or checked against it.
struct Package
{
    QString name = QStringLiteral("Tester~Script check"); // the element's "Name"
    QString functions = QStringLiteral("jobArrived;timerFired"); // JavaScript entry points
    QString vbFunctions;    // "FunctionsVBScript"; null: none
    QString appleFunctions; // "FunctionsAppleScript"; null: none
    QString executionMode = QStringLiteral("Concurrent");
    QString executionGroup;
    // Programs: language -> text ("JavaScript", "VBScript", "AppleScript").
    QMap<QString, QString> programs;
    bool icon = false; // a 24x24 PNG icon
    QString extraFields; // more "ElementFields" XML
    // The element's connection rules.
    QString incoming = QStringLiteral("Yes");
    QString outgoing = QStringLiteral("Unlimited");
    QString connectionType = QStringLiteral("Move");
};

// Only the name is escaped; the other values go into the XML as they stand, so they must already
// be valid there. The name "A&B" becomes "A&amp;B".
inline QString declarationXml(const Package &package)
{
    QString fields = QStringLiteral("<Name Type=\"string\" Editor=\"hide\">%1</Name>"
                                    "<Tooltip Type=\"string\" Editor=\"hide\">Test</Tooltip>"
                                    "<IncomingConnections Editor=\"hide\">%2</IncomingConnections>"
                                    "<OutgoingConnections Editor=\"hide\">%3</OutgoingConnections>"
                                    "<ConnectionType Editor=\"hide\">%4</ConnectionType>")
                         .arg(package.name.toHtmlEscaped(), package.incoming, package.outgoing,
                              package.connectionType);
    // The test is for null, not empty: an empty but non-null string still writes an empty element,
    // while QString() leaves the element out.
    if (!package.functions.isNull())
        fields += QStringLiteral("<ScriptFunctions Editor=\"hide\">%1</ScriptFunctions>")
                      .arg(package.functions);
    if (!package.vbFunctions.isNull())
        fields += QStringLiteral("<FunctionsVBScript Editor=\"hide\">%1</FunctionsVBScript>")
                      .arg(package.vbFunctions);
    if (!package.appleFunctions.isNull())
        fields += QStringLiteral("<FunctionsAppleScript Editor=\"hide\">%1</FunctionsAppleScript>")
                      .arg(package.appleFunctions);
    fields += QStringLiteral("<ExecutionMode Editor=\"hide\">%1</ExecutionMode>"
                             "<ExecutionGroup Editor=\"hide\">%2</ExecutionGroup>"
                             "<PositionInElementPane Editor=\"hide\">Custom:1</PositionInElementPane>")
                  .arg(package.executionMode, package.executionGroup);
    // Raw XML placed after the standard fields, inside ElementFields, so it must be well formed by
    // itself.
    fields += package.extraFields;
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Object><ElementFields>%1"
                          "</ElementFields><ConnectionFields/></Object>\n")
        .arg(fields);
}

// Writes the package `fileName` (".sscript") into `folder`; its path, or
// empty when it could not be written.
inline QString build(const QString &folder, const QString &fileName, const Package &package)
{
    // Named after the package without its last suffix: "a.b.sscript" uses "src_a.b". The folder is
    // left in place after packing.
    const QString source = folder + QStringLiteral("/src_") + QFileInfo(fileName).completeBaseName();
    // Clears what an earlier build under the same name left behind.
    QDir(source).removeRecursively();
    QDir().mkpath(source);
    QStringList files;
    auto add = [&](const QString &name, const QByteArray &content) {
        const QString path = source + QLatin1Char('/') + name;
        TestSupport::writeFile(path, content);
        files.append(path);
    };
    DVCore::ScriptPackageManifest manifest;
    manifest.setField(QStringLiteral("ScripterInstanceName"), package.name);
    manifest.setField(QStringLiteral("ScriptPackageFormatVersion"), QStringLiteral("1.0"));
    manifest.setField(QStringLiteral("ScriptDeclarationFile"), QStringLiteral("declaration.xml"));
    add(QStringLiteral("declaration.xml"), declarationXml(package).toUtf8());
    const QMap<QString, QString> extensions{{QStringLiteral("JavaScript"), QStringLiteral("js")},
                                            {QStringLiteral("VBScript"), QStringLiteral("vbs")},
                                            {QStringLiteral("AppleScript"), QStringLiteral("applescript")}};
    // A QMap runs in key order, so AppleScript comes before JavaScript whatever the order of
    // insertion. "JavaScript" gives program.js; a language outside the table gives program.txt.
    for (auto it = package.programs.constBegin(); it != package.programs.constEnd(); ++it) {
        const QString name = QStringLiteral("program.") + extensions.value(it.key(), QStringLiteral("txt"));
        manifest.addScriptProgramFiles(DVCore::ScriptProgramFiles(it.key(), name));
        add(name, it.value().toUtf8());
    }
    if (package.icon) {
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(QColor(10, 120, 200));
        const QString iconPath = source + QStringLiteral("/icon.png");
        image.save(iconPath, "PNG");
        files.append(iconPath);
        manifest.setField(QStringLiteral("ScriptIconFile"), QStringLiteral("icon.png"));
    } else {
        // Without an icon the field is still set, with a null value.
        manifest.setField(QStringLiteral("ScriptIconFile"), QString());
    }
    if (!manifest.save(source + QStringLiteral("/manifest.xml")))
        return QString();
    files.append(source + QStringLiteral("/manifest.xml"));
    const QString path = folder + QLatin1Char('/') + fileName;
    // A package from an earlier build is removed first; when there is none, the call merely
    // returns false.
    QFile::remove(path);
    if (!DVCore::ScriptPackageManager::createPackage(path, files, false))
        return QString();
    return path;
}

} // namespace ScriptPackages
