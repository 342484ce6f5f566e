/*
 * Composes the script that makes InDesign open a document or a whole package folder, check it and
 * save it. A subclass calls identifyApplication first; the job code then builds the sections,
 * extends the opening section with a font refresh, relinking and checks, and writes the header
 * once the document to open is known. Fonts found in a package are lent to InDesign through a job
 * folder inside its Fonts folder. That folder is shared state: it is emptied before a job fills
 * it, on later failures, and in executionAfterRunScript.
 */
#include "plugins/dvInDesign/indesignpluginbase.h"
#include "core/plugin/applicationlookup.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/applescripthelper.h"
#include "plugins/dvInDesign/scriptsections.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace DVCore;

namespace {

const QString kJobFontFolder = QStringLiteral("Tamsel");
const QString kReadError = QStringLiteral("Error reading script file %1");

// The suffix decides first, ignoring case; only a file without a listed suffix has its type code
// read. Type codes are compared with case, which is why one of them is listed in two spellings.
bool isFontFile(const QFileInfo &info)
{
    static const QStringList suffixes = {
        QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("fon"),
        QStringLiteral("pfb"), QStringLiteral("pfm"), QStringLiteral("afm"),
        QStringLiteral("pfa"), QStringLiteral("bdf"), QStringLiteral("dfont")};
    if (suffixes.contains(info.suffix(), Qt::CaseInsensitive))
        return true;
    static const QStringList types = {QStringLiteral("tfil"), QStringLiteral("FFIL"),
                                      QStringLiteral("LWFN"), QStringLiteral("ffil")};
    QString type, creator;
    return AppleFiles::getTypeAndCreator(info.absoluteFilePath(), type, creator)
        && types.contains(type);
}

} // namespace

// Links with missing files are passed over and left for kImageCheckScript to report, if that check
// is on. An exception closes the document unsaved and sets $error, which turns off the later
// blocks.
const QString InDesignPluginBase::kRelinkScript = QStringLiteral(
    "\n\n// Re-link all graphics\nif($error == null)\n{\n\ttry {\n\t\tvar theLinks = "
    "app.documents[0].links;\n\t\tfor (var i = 0; i < theLinks.length; i++)\n\t\t{\n\t\t\t"
    "if(theLinks[i].status != LinkStatus.linkMissing)\n\t\t\t    theLinks[i].update();\n\t\t}\n"
    "\t}\n\tcatch(theError) {\n\t\tapp.documents[0].close(SaveOptions.no);\n\t\t$error = "
    "theError.description;\n\t}\n}\n\n");

// Any status other than installed fails, substituted fonts included. The loop must break at once,
// because the document whose fonts it walks has just been closed.
const QString InDesignPluginBase::kFontCheckScript = QStringLiteral(
    "\n\n// Find unavailable fonts\nif($error == null)\n{\n\ttry {\n\t\tvar theFonts = "
    "app.documents[0].fonts;\n\t\tfor (var i = 0; i < theFonts.length; i++)\n\t\t{\n\t\t\tvar "
    "stat = theFonts[i].status;\n\t\t\tif(stat != FontStatus.installed)\n\t\t\t{\n\t\t\t\t"
    "$error = \"Unavailable fonts were found in the document\";\n\t\t\t\t"
    "app.documents[0].close(SaveOptions.no);\n\t\t\t\tbreak;\n\t\t\t}\n\t\t}\n\t}\n\t"
    "catch(theError) {\n\t\tapp.documents[0].close(SaveOptions.no);\n\t\t$error = "
    "theError.description;\n\t}\n}\n\n");

// Graphics without a link have a null itemLink and pass. Out-of-date links pass too, as only
// linkMissing counts as an error.
const QString InDesignPluginBase::kImageCheckScript = QStringLiteral(
    "\n\n// Find unavailable images\nif($error == null)\n{\n\ttry {\n\t\tvar theGraphics = "
    "app.documents[0].allGraphics;\n\t\tfor (var i = 0; i < theGraphics.length; i++)\n\t\t{\n"
    "\t\t\tvar graphItemLink = theGraphics[i].itemLink;\n\t\t\tif (graphItemLink != null)\n"
    "\t\t\t{\n\t\t\t\tvar linkStatus = graphItemLink.status;\n\t\t\t\tif (linkStatus == "
    "LinkStatus.linkMissing)\n\t\t\t\t{\n\t\t\t\t\t$error = \"Unavailable images were found in "
    "the document\";\n\t\t\t\t\tapp.documents[0].close(SaveOptions.no);\n\t\t\t\t\tbreak;\n"
    "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n\tcatch(theError) {\n\t\tapp.documents[0].close("
    "SaveOptions.no);\n\t\t$error = theError.description;\n\t}\n}\n\n");

InDesignPluginBase::InDesignPluginBase() = default;

InDesignPluginBase::~InDesignPluginBase() = default;

// Belongs in the subclass constructor, since getFontFolder later searches by m_bundleId. Without
// the application, m_ready becomes false and m_newPresetLayout keeps the value it had.
void InDesignPluginBase::identifyApplication(const QString &bundleId,
                                             const QString &olderVersionPrefix)
{
    m_bundleId = bundleId;
    m_appName = AppleFiles::getApplicationNameById(m_bundleId);
    m_ready = !m_appName.isEmpty();
    if (!m_appName.isEmpty())
        m_newPresetLayout = !AppleFiles::getApplicationShortVersionById(m_bundleId)
                                 .startsWith(olderVersionPrefix);
}

bool InDesignPluginBase::abortWork(const QString &thread)
{
    // The running script is stopped too, so that the job thread comes back.
    IAdobeConfigurator::abortWork(thread);
    killInDesignProcess();
    executionAfterRunScript();
    return true;
}

TaskCategory InDesignPluginBase::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

QString InDesignPluginBase::getAppleAppName()
{
    return m_appName;
}

void InDesignPluginBase::cleanupAfterCrash()
{
    IAdobeConfigurator::cleanupAfterCrash();
    executionAfterRunScript();
    killInDesignProcess();
}

void InDesignPluginBase::cleanupAfterTermination()
{
    IAdobeConfigurator::cleanupAfterTermination();
    executionAfterRunScript();
    killInDesignProcess();
}

QStringList InDesignPluginBase::getData(const QString &key, ILogInterface *log, const QString &)
{
    if (key == XMLKey::ADOBEPDFPRESET)
        return getJoboptionsList(true, m_newPresetLayout);
    if (key == XMLKey::PRINTPRESET)
        return applicationDataLister(getInDesignScriptsFolder()
                                         + QStringLiteral("/printPresetLister.js"),
                                     log);
    return QStringList();
}

QString InDesignPluginBase::getFormatsString()
{
    return QStringLiteral("indd,");
}

// The order matters: the job fonts are deleted first, so that app.updateFonts makes InDesign drop
// them from its list. The script's activate brings the application to the front, hence the hide at
// the end.
void InDesignPluginBase::executionAfterRunScript()
{
    cleanupFontFolder();
    bool ok = false;
    AppleScriptHelper::osascriptCall(
        QStringLiteral("tell application \"") + AppleScriptHelper::escapeString(getAppleAppName())
            + QStringLiteral("\"\nactivate\ndo script \"app.updateFonts();\" language "
                             "javascript\nend tell"),
        ok);
    AppleScriptHelper::hideApplication(getAppleAppName());
}

// The Fonts folder is expected beside the application bundle: a bundle
// /Applications/InDesign/InDesign.app gives /Applications/InDesign/Fonts. Callers must test for an
// empty result, which means that the program or the folder was not found; appending to it would
// give a path at the root of the disk.
QString InDesignPluginBase::getFontFolder()
{
    const QString program = ApplicationLookup::find({{}, m_bundleId, {}, {}});
    if (program.isEmpty() || !QFileInfo::exists(program))
        return QString();
    const QString fonts =
        QFileInfo(AdobeScripts::applicationBundle(program)).absolutePath() + QStringLiteral("/Fonts");
    return QFileInfo(fonts).isDir() ? fonts : QString();
}

// Walks the tree with a work list instead of recursion: folders add their entries to its end,
// files are tested. Hidden entries are left out, as the filter lacks QDir::Hidden. Linked font
// files are accepted, unlike linked folders.
QStringList InDesignPluginBase::findFontsInPackage(const QString &folder)
{
    const QDir::Filters filter = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    QFileInfoList pending = QDir(folder).entryInfoList(filter, QDir::Unsorted);
    QStringList fonts;
    while (!pending.isEmpty()) {
        const QFileInfo entry = pending.takeFirst();
        if (entry.isDir()) {
            // A link may lead out of the package or round in a loop.
            if (!entry.isSymLink())
                pending += QDir(entry.absoluteFilePath()).entryInfoList(filter, QDir::Unsorted);
        } else if (isFontFile(entry)) {
            fonts.append(entry.absoluteFilePath());
        }
    }
    return fonts;
}

// Copies the fonts flat, by file name, so of two fonts with the same name in different subfolders
// the later one replaces the earlier. A failed copy ends the loop and leaves the earlier copies in
// place; the caller then empties the folder.
bool InDesignPluginBase::populateFontFolder(const QString &fontFolder, const QStringList &files,
                                            ILogInterface *log)
{
    const QDir fonts(fontFolder);
    if (!fonts.exists(kJobFontFolder))
        fonts.mkdir(kJobFontFolder);
    const QString jobFonts = fontFolder + QLatin1Char('/') + kJobFontFolder;
    // This catches both a failed mkdir and a plain file of that name in the way.
    if (!QFileInfo(jobFonts).isDir()) {
        if (log)
            log->log(SevError, QStringLiteral("Failed to create folder '%1'"),
                     QFileInfo(jobFonts).absoluteFilePath(), true);
        return false;
    }
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        const QString target = jobFonts + QLatin1Char('/') + name;
        // An old font that cannot be removed stays in place, and the job goes on with it.
        if (QFileInfo(target).isFile() && !QFile::remove(target))
            continue;
        if (!FileHandler::copy(file, target, nullptr)) {
            LogMessage message;
            message.argument = name;
            message.outfile = name;
            message.outfolder = jobFonts;
            if (log)
                log->log(SevError, QStringLiteral("Can't copy file '%1' to file '%4' in folder '%3'"),
                         message, true);
            return false;
        }
    }
    return true;
}

// Deletes the files but keeps the folder for the next job. It returns early when either folder is
// missing, so it can also be called when no fonts were copied.
void InDesignPluginBase::cleanupFontFolder()
{
    const QString fontFolder = getFontFolder();
    if (fontFolder.isEmpty() || !QDir(fontFolder).exists(kJobFontFolder))
        return;
    const QDir jobFonts(fontFolder + QLatin1Char('/') + kJobFontFolder);
    const QFileInfoList files =
        jobFonts.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &file : files)
        FileHandler::remove(file.absoluteFilePath(), false);
}

// Two passes let a file that is itself named .indd win over a link that only points to one,
// whatever the order of the unsorted listing. A link "cover" to Real.indd is found in the second
// pass, and "cover" is returned. Names starting with "._" are the companion files macOS writes on
// some volumes, not documents. The result is empty if nothing fits.
QString InDesignPluginBase::findInddFileFromJobFolder(const QString &folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    const auto isDocument = [](const QString &name) {
        return name.endsWith(QLatin1String(".indd"), Qt::CaseInsensitive)
            && !name.startsWith(QLatin1String("._"));
    };
    for (const QFileInfo &entry : entries) {
        if (isDocument(entry.fileName()))
            return entry.fileName();
    }
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() && isDocument(QFileInfo(entry.symLinkTarget()).fileName()))
            return entry.fileName();
    }
    return QString();
}

AdobeScripts::Rules InDesignPluginBase::sectionRules()
{
    AdobeScripts::Rules rules;
    rules.readError = kReadError;
    rules.evaluateSaveStrings = true;
    return rules;
}

int InDesignPluginBase::executeJobImplCustomPart(const Flow *, const IJT *ticket, IJTAction,
                                                 PluginInfo *info, ILogInterface *log)
{
    initBeforeStart();
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing Adobe InDesign..."), false);
    m_scriptDirPath = getInDesignScriptsFolder();
    const QString inputPath = info->inputFile;
    const QFileInfo input(inputPath);
    const QString sourcePath = input.isSymLink() ? input.symLinkTarget() : inputPath;
    if (log)
        log->log(SevProgress, QStringLiteral("Executing task..."), false);

    const FlowObject &element = info->element;
    // Open, document line, Command, Save as.
    if (!buildSections(info, log, ticket))
        return 2;
    info->scriptSection4 = QStringLiteral(
        "if($error != null) { $doc = null; } else { $doc = app.documents[app.documents.length - "
        "1]; }");
    // Fonts left by an earlier job must go before this one adds its own.
    cleanupFontFolder();
    // The refresh stands before the opening code, so that InDesign knows the fonts copied below by
    // the time the script opens the document.
    info->scriptSection3.prepend(QStringLiteral("\napp.updateFonts();\n\n"));

    // The output folder the scripts save into; the frame removes it.
    QString outputFolder;
    if (!AdobeScripts::makeOutputFolder(info->tempFolder, inputPath, outputFolder, log))
        return 2;
    info->cleanupPath = outputFolder;

    const bool automaticOpen = element.getFieldAsString(XMLKey::OPEN) == XMLValues::AUTOMATIC;
    const bool saveAsInDesign = element.getFieldAsString(XMLKey::SAVEAS) == XMLValues::INDESIGN;
    QString infile = sourcePath;
    // isDir follows links, so a link to a package folder takes this branch as well.
    if (input.isDir()) {
        if (element.getFieldAsString(XMLKey::USEFONTSINPACKAGE) == XMLValues::YES) {
            const QString fontFolder = getFontFolder();
            if (fontFolder.isEmpty()) {
                if (log)
                    log->log(SevError, QStringLiteral("InDesign's fonts folder was not found"),
                             true);
                return 2;
            }
            const QStringList fonts = findFontsInPackage(sourcePath);
            if (!fonts.isEmpty() && !populateFontFolder(fontFolder, fonts, log)) {
                cleanupFontFolder(); // no script runs, so no after-run hook empties it
                return 2;
            }
        }
        // Relinking, font check and image check are appended after the opening code in that order.
        // Each tests $error first, so a document closed by one block is not touched by the next.
        if (element.getFieldAsString(XMLKey::RELINKGRAPHICS) == XMLValues::YES)
            info->scriptSection3 += kRelinkScript;
        // With any other way of opening, $infile stays the package folder itself.
        if (automaticOpen) {
            const QString folder = QFileInfo(sourcePath).absoluteFilePath();
            const QString document = findInddFileFromJobFolder(folder);
            if (document.isEmpty()) {
                if (log)
                    log->log(SevError, QStringLiteral("Can't find a source file in the folder '%1'"),
                             inputPath, true);
                cleanupFontFolder();
                return 2;
            }
            infile = QDir(folder).absoluteFilePath(document);
            if (saveAsInDesign)
                info->replaceTarget = infile;
        }
    } else if (input.isSymLink() && automaticOpen && saveAsInDesign) {
        // infile is the link's target here, so the document behind the link is replaced, not the
        // link.
        info->replaceTarget = infile;
    }
    if (element.getFieldAsString(XMLKey::FAILWITHUNAVAILABLEFONTS) == XMLValues::YES)
        info->scriptSection3 += kFontCheckScript;
    if (element.getFieldAsString(XMLKey::FAILWITHUNAVAILABLEIMAGES) == XMLValues::YES)
        info->scriptSection3 += kImageCheckScript;

    // Output names follow the link if there is one: poster.indd linking to Real.indd gives
    // "poster". Otherwise they follow the opened document, so a package Job holding Doc.indd gives
    // "Doc" and "indd".
    const QFileInfo named(input.isSymLink() ? inputPath : infile);
    info->scriptSection1 = AdobeScripts::header(infile, outputFolder, named.completeBaseName(),
                                                named.suffix(), QString());
    if (!AdobeScripts::readScriptOrFail(m_scriptDirPath + QStringLiteral("/Epilogue.js"),
                                        info->scriptSection9, kReadError, log)) {
        cleanupFontFolder();
        return 2;
    }
    return 0;
}
