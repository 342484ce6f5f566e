#include "plugins/dvPhotoshop/photoshopplugin.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/fileextensionmanager.h"
#include "core/files/pcexchange.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/systemprocess.h"
#include "plugins/dvInDesign/scriptsections.h"
#include <QFileInfo>

using namespace DVCore;

namespace {

const QString kBundleId = QStringLiteral("com.adobe.Photoshop");
const QString kReadError = QStringLiteral("Error reading script file '%1'");
const QString kFindExtension = QStringLiteral("PhotoshopPlugin::findExtension");

} // namespace

PhotoshopPlugin::PhotoshopPlugin()
{
    m_appName = AppleFiles::getApplicationNameById(kBundleId);
    m_ready = !m_appName.isEmpty();
    m_newPresetLayout =
        !AppleFiles::getApplicationShortVersionById(kBundleId).startsWith(QLatin1String("9."));
}

bool PhotoshopPlugin::abortWork(const QString &thread)
{
    IAdobeConfigurator::abortWork(thread);
    killPhotoshopProcess();
    return true;
}

TaskCategory PhotoshopPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

QString PhotoshopPlugin::getName()
{
    return XMLValues::PHOTOSHOP;
}

QString PhotoshopPlugin::getShortName()
{
    return QStringLiteral("Photoshop");
}

QString PhotoshopPlugin::getFullName()
{
    return QStringLiteral("Adobe Photoshop");
}

void PhotoshopPlugin::cleanupAfterCrash()
{
    cleanupBeforeExit();
    killPhotoshopProcess();
}

void PhotoshopPlugin::cleanupAfterTermination()
{
    cleanupBeforeExit();
    killPhotoshopProcess();
}

QStringList PhotoshopPlugin::getData(const QString &key, ILogInterface *log, const QString &)
{
    if (key == XMLKey::ADOBEPDFPRESET)
        return getJoboptionsList(false, m_newPresetLayout);
    if (key == QLatin1String("Action") + XMLKey::FORCOMMAND)
        return applicationDataLister(getScriptDirPath()
                                         + QStringLiteral("/dvPhotoshop/scripts/actionLister.js"),
                                     log);
    return QStringList();
}

QString PhotoshopPlugin::getFormatsString()
{
    return QStringLiteral(
        "psd,pdd,bmp,rle,dib,tif,crw,nef,raf,orf,mrw,dcr,mos,pef,srf,dng,x3f,cr2,erf,cin,sdpx,dpx,"
        "fido,gif,eps,flm,jpg,jpeg,jpe,psb,exr,ai3,ai4,ai5,ai6,ai7,ai8,ps,ai,epsf,epsp,pcx,pdf,"
        "pdp,pcd,pct,pict,pxr,png,pbm,pgm,ppm,pnm,pfm,pam,hdr,rgbe,xyze,sct,tga,vda,icb,vst,tiff,"
        "wbm,wbmp,raw");
}

QString PhotoshopPlugin::getAppleAppName()
{
    return m_appName;
}

bool PhotoshopPlugin::killPhotoshopProcess()
{
    return SystemProcess::killProcess(QStringLiteral("Adobe Photoshop*"));
}

bool PhotoshopPlugin::findExtension(const QString &path, QString &extension)
{
    QString type, creator;
    if (!FileExtensionManager::getFileInfo(path, type, creator)
        || (type == QString(4, QChar(0)) && creator == QString(4, QChar(0)))) {
        log_assert(QStringLiteral("No mac file type!"), kFindExtension);
        return false;
    }
    const std::shared_ptr<const PcExchange> table = PcExchange::current();
    QString found;
    if (!table || !table->findExtension(type, creator, found)) {
        log_assert(QStringLiteral("Extension wasn't found in PCExchange.xml!"), kFindExtension);
        return false;
    }
    extension = found.remove(QLatin1Char('.'));
    return true;
}

AdobeScripts::Rules PhotoshopPlugin::sectionRules()
{
    AdobeScripts::Rules rules;
    rules.readError = kReadError;
    rules.photoshopAction = true;
    return rules;
}

int PhotoshopPlugin::executeJobImplCustomPart(const Flow *, const IJT *ticket, IJTAction,
                                              PluginInfo *info, ILogInterface *log)
{
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing Adobe Photoshop..."), false);
    initBeforeStart();
    m_scriptDirPath = getScriptDirPath() + QStringLiteral("/dvPhotoshop/scripts");
    if (log)
        log->log(SevProgress, QStringLiteral("Executing task..."), false);
    if (!buildSections(info, log, ticket))
        return 2;
    info->scriptSection4 =
        QStringLiteral("if($error != null) { $doc = null; } else { $doc = app.activeDocument; }");

    const QFileInfo input(info->inputFile);
    QString extension = input.suffix();
    if (extension.isEmpty() && !findExtension(info->inputFile, extension)) {
        if (log)
            log->log(SevError, QStringLiteral("Unsupported file type for input file '%1'"),
                     info->inputFile, true);
        return 2;
    }
    info->scriptSection1 =
        AdobeScripts::header(info->inputFile, info->tempFolder, input.completeBaseName(), extension,
                             QStringLiteral("app.displayDialogs = DialogModes.NO;"));
    return AdobeScripts::readScriptOrFail(m_scriptDirPath + QStringLiteral("/Epilogue.js"),
                                          info->scriptSection9, kReadError, log)
        ? 0
        : 2;
}
