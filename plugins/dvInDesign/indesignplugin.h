/*
 * Declares the InDesign-specific part of the element; job handling is inherited, and the overrides
 * supply names, the script folder and the kill.
 */
#pragma once
#include "plugins/dvInDesign/indesignpluginbase.h"

// The "InDesign" element: drives Adobe InDesign (see InDesignPluginBase).
class InDesignPlugin : public InDesignPluginBase
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    InDesignPlugin();

    QString getInDesignScriptsFolder() override;
    bool killInDesignProcess() override;
    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
};
