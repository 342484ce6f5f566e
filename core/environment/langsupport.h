#pragma once
#include "core/karnel_export.h"
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace Tamsel {

// The language packs of a program: the languages they offer, the
// translators of the chosen language, single translations and the
// documentation in that language. Static functions over process-wide state.
//
// A pack is a folder named after its language code ("fr", "ja") inside a
// packs folder "<app name> Language Packs"; its "Strings" folder holds the
// ".qm" files ("Common_<code>.qm" names the language through the source text
// "language" in the context "LangSupport"), its "Docs" folder the documents.
// Two packs folders are searched:
// - internal: shipped with the program, "<program folder>/../<app name>
//   Language Packs" (the program folder taken canonically);
// - external: added to this installation, "<data root>/<app name> Language
//   Packs" (DVCore::AppPaths::dataRoot()); a pack there wins over an internal
//   pack of the same code.
// Until initialize() both folders and the Docs folders are the current
// directory.
//
// initialize(), setProgramFolder() and reset() belong to start-up and
// shutdown; the other functions may run on any thread at any time.
class KARNEL_EXPORT LangSupport
{
public:
    // Sets the packs and Docs folders for `appName` and installs the
    // translators of `language` (a display name such as "English") from the
    // files of its pack matching "qt_*.qm" or one of `patterns`, in name
    // order ignoring case; the one installed last is consulted first. May be
    // called again: the folders are reset, earlier translators stay.
    static void initialize(const QString &appName, const QString &language,
                           const QStringList &patterns);

    // Codes of all packs (folders with a "Strings" folder), no duplicates.
    static QStringList getAvailableLanguageCodes();
    // Display names of all packs plus "English", no duplicates; a pack whose
    // common file does not name its language is listed under its code.
    static QStringList getAvailableLanguages();
    // Code of the pack whose display name is `language`; "en" when none is.
    static QString getCodeFromLanguage(const QString &language);
    // Display name of the pack `code` (external first); "English" when there
    // is none or `code` is not a single folder name.
    static QString getLanguageFromCode(const QString &code);

    // `sourceText` without carriage returns, translated in `context` by the
    // installed translators, `n` choosing the plural form (-1: none); the
    // source text when none translates it. "%n" is left for the caller to
    // fill.
    static QString Translate(const QString &context, const QString &sourceText, int n = -1);

    // `fileName` in the Docs folder of the chosen language when it exists
    // there, else in the reserve Docs folder (existing or not).
    static QFileInfo GetDocumentation(const QString &fileName);
    static QDir GetDocumentationDir();

    // The folder taken as the program's folder when the packs folders are
    // set; empty restores the folder of the running executable.
    static void setProgramFolder(const QString &folder);
    static QString internalPacksFolder();
    static QString externalPacksFolder();
    // Absolute paths of the translation files installed so far, in
    // installation order.
    static QStringList installedTranslationFiles();
    // Removes and deletes every translator installed here and sets the
    // folders back to the current directory, as before initialize().
    static void reset();
};

} // namespace Tamsel
