#pragma once
// A configurator plug-in for the tests, loaded through QPluginLoader. It is
// built twice, as "StandInA" and "StandInB" (STANDIN_NAME), each with its
// resources under ":/plugins/<name>/". Its custom part reads the element's
// fields: "Outputs" (number of data files, default 1), "Level" (the result
// level) and "Throw" ("Yes": the custom part throws).
#include "core/plugin/iconfigurator.h"
#include <QObject>

class StandInPlugin : public QObject, public DVCore::IConfigurator
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    StandInPlugin();

    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    DVCore::JobResult executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                               DVCore::IJTAction action,
                                               DVCore::CustomPartOutput *output,
                                               DVCore::ILogInterface *log) override;
};
