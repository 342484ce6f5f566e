#include "scriptapi/plugin/itellanplugin.h"
#include "scriptapi/plugin/flowelementinterface.h"

TellanPluginBase::TellanPluginBase() = default;

TellanPluginBase::~TellanPluginBase() = default;

QList<FlowElementInterface *> TellanPluginBase::getFlowElementImplementations()
{
    // Made once: a second request must not leave the first one behind.
    if (!m_Made) {
        m_Implementation.reset(createFlowElementImplementation());
        m_Made = true;
    }
    return {m_Implementation.get()};
}
