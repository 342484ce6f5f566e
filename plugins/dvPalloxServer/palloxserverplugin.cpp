#include "plugins/dvPalloxServer/palloxserverplugin.h"

#include "plugins/dvPalloxServer/palloxserverelement.h"

#include <QThread>

PalloxServerPlugin::PalloxServerPlugin()
{
    const int processors = getCoresNumber();
    for (int i = 0; i <= processors; ++i)
        m_elements.append(new PalloxServerElement);
}

PalloxServerPlugin::~PalloxServerPlugin()
{
    qDeleteAll(m_elements);
}

QList<FlowElementInterface *> PalloxServerPlugin::getFlowElementImplementations()
{
    return m_elements;
}

int PalloxServerPlugin::getCoresNumber()
{
    return qMax(1, QThread::idealThreadCount());
}
