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
    // Qt deletes a plug-in object only when it unloads its library at exit,
    // after the application object is gone, when the elements' helper
    // channels can no longer end their threads cleanly. The elements of
    // every plug-in object still alive are therefore deleted while the
    // application object is being destroyed (a post routine).
    static void deleteElementsAtExit();
    void deleteElements();

    QList<FlowElementInterface *> m_elements; // owned; fixed from construction until the exit
};
