#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace DVCore {

class FileAutoCleaner;

// Reads and writes script packages (".sscript"): ZIP archives holding
// "manifest.xml", the declaration, the programs, an icon and, for
// AppleScript, a compiled binary. Every reading operation unpacks the
// package into a new folder below `baseFolder` (an empty base folder is the
// current directory) and reads one thing from it. Inside a loading batch
// (initLoading .. finishLoading) a package is unpacked once and its folder
// kept until the batch ends; outside a batch each call removes its folder
// before it returns.
//
// File names taken from the manifest must be single names of files inside
// the unpacked folder; any other name ("../x", "/abs", "a/b", a link that
// leads outside) is refused with an assertion. Nothing is written outside
// the package's folder except the copies the caller asks for.
// Every ok out-parameter is set false first and may be null.
class KARNEL_EXPORT ScriptPackageManager
{
public:
    ScriptPackageManager() = delete;

    // The archive password of protected packages; the default reads the
    // packages that exist. Set it at start-up, before packages are read.
    // The one rule for a script package's file name, in every program: it
    // ends with ".sscript" in any case ("X.SSCRIPT", "X.Sscript") and has a
    // name before that.
    static bool isPackageFileName(const QString &fileName);
    // The file name without its package suffix; empty when it is none.
    static QString packageBaseName(const QString &fileName);

    static QString archivePassword();
    static void setArchivePassword(const QString &password);

    static void initLoading();
    static void finishLoading();

    // A new folder "<base name><random 0..99><n>" below the base folder.
    static QString createTempFolder(const QString &package, const QString &baseFolder);
    // The folder the package was unpacked into, or empty.
    static QString extractPackage(const QString &package, const QString &baseFolder);
    // Unpacks; has a manifest, an existing declaration, an existing or no
    // icon and at least one program whose files all exist.
    static bool isValidPackage(const QString &package, const QString &baseFolder);
    static bool getManifestFile(const QString &package, const QString &baseFolder,
                                const QString &destination);
    static bool getIconFile(const QString &package, const QString &baseFolder,
                            const QString &destination);
    static QByteArray getIconByteArray(const QString &package, const QString &baseFolder);
    // "WholeXml" gives the whole declaration (indent 4); another part name
    // the first direct child of the root of that name (empty with ok true
    // when there is none). `password` receives the manifest's
    // "ScripterPassword" as stored (a hash, or the clear value of an older
    // package); compare with ScriptPackageManifest::checkPassword.
    static QString getDeclarationPart(const QString &package, const QString &baseFolder,
                                      const QString &part, bool *ok, QString *password = nullptr);
    static QString getDeclarationAsString(const QString &package, const QString &baseFolder,
                                          bool *ok, QString *password);
    static QString getDeclarationElementText(const QString &package, const QString &baseFolder,
                                             bool *ok);
    static QString getDeclarationConnectionText(const QString &package,
                                                const QString &baseFolder, bool *ok);
    // Entry points: "FunctionsAppleScript" when present, else "ScriptFunctions".
    static QStringList getScriptFunctionsList(const QString &package, const QString &baseFolder,
                                              bool *ok);
    // A copy of the compiled AppleScript in a new temporary path (owned by
    // the caller).
    static QString getAppleBinaryPath(const QString &package, const QString &baseFolder, bool *ok);
    // A program text. With a null `language` AppleScript is chosen when the
    // package has it (`notAppleScript` becomes false), else the last program
    // that is not VBScript (`notAppleScript` true); otherwise the last
    // program of exactly that language (`notAppleScript` unchanged).
    static QString getScriptText(const QString &package, const QString &baseFolder,
                                 const QString &language, bool *notAppleScript, bool *ok);
    // Adds the files, each under its own name, to the archive; nothing is
    // written when a file is missing.
    static bool createPackage(const QString &package, const QStringList &files, bool usePassword);

    // The path of a manifest file name inside `folder`; empty, with an
    // assertion, when the name is not a single name that stays inside it.
    // The file need not exist.
    static QString resolveFileName(const QString &folder, const QString &fileName);

private:
    static QString unpack(const QString &package, const QString &baseFolder,
                          FileAutoCleaner &ownCleaner);
    // The manifest of the unpacked package, its folder going to `folder`;
    // empty when the package does not unpack or has no manifest.
    static QString unpackedManifest(const QString &package, const QString &baseFolder,
                                    FileAutoCleaner &cleaner, QString *folder);
    static QString manifestFilePath(const QString &package, const QString &baseFolder,
                                    const QString &field, FileAutoCleaner &ownCleaner);

    // Guarded by a private mutex; both null outside a batch.
    static QMap<QString, QString> *m_packagesMap;
    static FileAutoCleaner *m_autoCleaner;
};

} // namespace DVCore
