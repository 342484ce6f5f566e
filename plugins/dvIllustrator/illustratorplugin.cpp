/*
 * Drives Adobe Illustrator through a script assembled from the numbered sections in PluginInfo.
 * The constructor looks the application up once, which settles readiness and the preset layout.
 * For a job, executeJobImplCustomPart lets buildSections do the shared work, then adds the
 * document line, the header and the epilogue; it only composes the script and does not run it.
 * Abort, crash and termination end in killing the Illustrator process, after the base class has
 * done its own part.
 */
#include "plugins/dvIllustrator/illustratorplugin.h"
#include "core/environment/iloginterface.h"
#include "core/files/applefiles.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/systemprocess.h"
#include "plugins/dvInDesign/scriptsections.h"
#include <QFileInfo>

using namespace DVCore;

namespace {

const QString kBundleId = QStringLiteral("com.adobe.illustrator");
// The text keeps its %1 here; the script's path goes to the log as a separate argument.
const QString kReadError = QStringLiteral("Error reading script file %1");

} // namespace

IllustratorPlugin::IllustratorPlugin()
{
    m_appName = AppleFiles::getApplicationNameById(kBundleId);
    m_ready = !m_appName.isEmpty();
    // Only versions beginning with "12." turn the flag off: 12.0.1 gives false, while 13.0, 1.2
    // and the empty version of a missing application give true.
    m_newPresetLayout =
        !AppleFiles::getApplicationShortVersionById(kBundleId).startsWith(QLatin1String("12."));
}

bool IllustratorPlugin::abortWork(const QString &thread)
{
    IAdobeConfigurator::abortWork(thread);
    killIllustratorProcess();
    return true;
}

TaskCategory IllustratorPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

QString IllustratorPlugin::getName()
{
    return XMLValues::ILLUSTRATOR;
}

QString IllustratorPlugin::getShortName()
{
    return QStringLiteral("Illustrator");
}

QString IllustratorPlugin::getFullName()
{
    return QStringLiteral("Adobe Illustrator");
}

void IllustratorPlugin::cleanupAfterCrash()
{
    IAdobeConfigurator::cleanupAfterCrash();
    killIllustratorProcess();
}

void IllustratorPlugin::cleanupAfterTermination()
{
    IAdobeConfigurator::cleanupAfterTermination();
    killIllustratorProcess();
}

QStringList IllustratorPlugin::getData(const QString &key, ILogInterface *, const QString &)
{
    if (key == XMLKey::ADOBEPDFPRESET)
        return getJoboptionsList(true, m_newPresetLayout);
    return QStringList();
}

QString IllustratorPlugin::getFormatsString()
{
    return QStringLiteral(
        "ai,ait,pdf,dwg,dxf,bmp,rle,dib,cgm,cdr,eps,epsf,ps,emf,fh4,fh5,fh7,fh8,fh9,gif,jpg,jpe,"
        "jpeg,jpf,jpx,jp2,j2k,j2c,jpc,pic,pct,rtf,doc,pcx,pcd,psd,pdd,pxr,png,svg,svgz,tga,vda,"
        "icb,vst,txt,tif,tiff,wmf");
}

QString IllustratorPlugin::getAppleAppName()
{
    return m_appName;
}

bool IllustratorPlugin::killIllustratorProcess()
{
    // The wildcard also catches process names with a version after them, such as Adobe Illustrator
    // CS3.
    return SystemProcess::killProcess(QStringLiteral("Adobe Illustrator*"));
}

AdobeScripts::Rules IllustratorPlugin::sectionRules()
{
    AdobeScripts::Rules rules;
    rules.readError = kReadError;
    return rules;
}

int IllustratorPlugin::executeJobImplCustomPart(const Flow *, const IJT *ticket, IJTAction,
                                                PluginInfo *info, ILogInterface *log)
{
    initBeforeStart();
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing Adobe Illustrator..."), false);
    m_scriptDirPath = getScriptDirPath() + QStringLiteral("/dvIllustrator/scripts");
    const QFileInfo input(info->inputFile);
    // A link is opened through its target, so $infile names the real document, while the header
    // below still takes the name and suffix from the link.
    const QString sourcePath = input.isSymLink() ? input.symLinkTarget() : info->inputFile;
    if (log)
        log->log(SevProgress, QStringLiteral("Executing task..."), false);
    const FlowObject &element = info->element;
    if (!buildSections(info, log, ticket))
        return 2;
    // $doc is tied to the active document only when opening left $error null; after a failed open
    // it becomes null.
    info->scriptSection4 =
        QStringLiteral("if($error != null) { $doc = null; } else { $doc = app.activeDocument; }");
    // A linked Illustrator document saved as such takes the place of the
    // document the link points to. The script then saves into a folder of
    // its own: saved in the temporary folder, the document would land on
    // the link itself, and putting it in place would remove the document
    // the link names.
    QString outputFolder = info->tempFolder;
    // A link to Real.eps fails the suffix test, so nothing is replaced and the result is saved in
    // the temporary folder.
    if (input.isSymLink() && sourcePath.endsWith(QLatin1String(".ai"), Qt::CaseInsensitive)
        && element.getFieldAsString(XMLKey::OPEN) == XMLValues::AUTOMATIC
        && element.getFieldAsString(XMLKey::SAVEAS) == XMLValues::ILLUSTRATOR) {
        // For a link poster.ai the folder is __postertemp inside the temporary folder.
        if (!AdobeScripts::makeOutputFolder(info->tempFolder, info->inputFile, outputFolder, log))
            return 2;
        info->cleanupPath = outputFolder;
        info->replaceTarget = sourcePath;
    }
    info->scriptSection1 = AdobeScripts::header(
        sourcePath, outputFolder, input.completeBaseName(), input.suffix(),
        QStringLiteral("app.userInteractionLevel = UserInteractionLevel.DONTDISPLAYALERTS;"));
    return AdobeScripts::readScriptOrFail(m_scriptDirPath + QStringLiteral("/Epilogue.js"),
                                          info->scriptSection9, kReadError, log)
        ? 0
        : 2;
}
