#pragma once
#include "plugins/dvInDesign/indesignpluginbase.h"

// The "InDesignServer" element: drives Adobe InDesign Server (see
// InDesignPluginBase).
class InDesignServerPlugin : public InDesignPluginBase
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    InDesignServerPlugin();

    QString getInDesignScriptsFolder() override;
    bool killInDesignProcess() override;
    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
};
