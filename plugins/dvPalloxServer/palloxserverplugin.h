#pragma once
#include "scriptapi/plugin/itellanplugin.h"

#include <QList>
#include <QObject>

class FlowElementInterface;

// The preflight element's plug-in object: one element instance more than
// the machine has processors, each with a helper of its own. Made by the
// server's loading thread.
class PalloxServerPlugin : public QObject, public ITellanPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ITellanPlugin_iid)
    Q_INTERFACES(ITellanPlugin)

public:
    PalloxServerPlugin();
    ~PalloxServerPlugin() override;

    // The instances; they stay owned by the plug-in.
    QList<FlowElementInterface *> getFlowElementImplementations() override;
    // The number of processors of the machine.
    static int getCoresNumber();

private:
    QList<FlowElementInterface *> m_elements; // owned; fixed after construction
};
