#include "plugins/dvInDesignServer/indesignserverplugin.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/systemprocess.h"

InDesignServerPlugin::InDesignServerPlugin()
{
    identifyApplication(QStringLiteral("com.adobe.InDesignServer"), QStringLiteral("4."));
}

QString InDesignServerPlugin::getInDesignScriptsFolder()
{
    return getScriptDirPath() + QStringLiteral("/dvInDesignServer/scripts");
}

bool InDesignServerPlugin::killInDesignProcess()
{
    return DVCore::SystemProcess::killProcess(QStringLiteral("InDesignServer*"));
}

QString InDesignServerPlugin::getName()
{
    return DVCore::XMLValues::INDESIGNSERVER;
}

QString InDesignServerPlugin::getShortName()
{
    return QStringLiteral("InDesign Server");
}

QString InDesignServerPlugin::getFullName()
{
    return QStringLiteral("Adobe InDesign Server");
}
