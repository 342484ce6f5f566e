/*
 * Supplies the InDesign details that the base class works with: bundle identifier, script folder,
 * process pattern and names.
 */
#include "plugins/dvInDesign/indesignplugin.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/systemprocess.h"

InDesignPlugin::InDesignPlugin()
{
    // Version 4.0 clears the preset layout flag, while 40.1 would not, thanks to the dot.
    identifyApplication(QStringLiteral("com.adobe.InDesign"), QStringLiteral("4."));
}

QString InDesignPlugin::getInDesignScriptsFolder()
{
    return getScriptDirPath() + QStringLiteral("/dvInDesign/scripts");
}

bool InDesignPlugin::killInDesignProcess()
{
    return DVCore::SystemProcess::killProcess(QStringLiteral("Adobe InDesign*"));
}

QString InDesignPlugin::getName()
{
    return DVCore::XMLValues::INDESIGN;
}

QString InDesignPlugin::getShortName()
{
    return QStringLiteral("InDesign");
}

QString InDesignPlugin::getFullName()
{
    return QStringLiteral("Adobe InDesign");
}
