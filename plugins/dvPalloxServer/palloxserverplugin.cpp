/*
 * Fills a list of elements when a plug-in object is constructed and enters that object in a
 * process-wide registry. The elements are deleted by the application's post routine or by the
 * destructor, whichever comes first. The registry's lock guards its list and flag, not the
 * elements.
 */
#include "plugins/dvPalloxServer/palloxserverplugin.h"

#include "plugins/dvPalloxServer/palloxserverelement.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace {
// The plug-in objects alive, for the post routine. Never destroyed: Qt
// deletes plug-in objects after the library's own statics are gone.
struct LivePlugins
{
    QMutex lock;
    QList<PalloxServerPlugin *> plugins;
    bool postRoutineAdded = false;
};
LivePlugins &livePlugins()
{
    static LivePlugins *const live = new LivePlugins;
    return *live;
}
} // namespace

PalloxServerPlugin::PalloxServerPlugin()
{
    const int processors = getCoresNumber();
    // The bound is inclusive: 8 processors give i = 0 to 8, nine elements.
    for (int i = 0; i <= processors; ++i)
        m_elements.append(new PalloxServerElement);
    LivePlugins &live = livePlugins();
    QMutexLocker locker(&live.lock);
    live.plugins.append(this);
    // Without an application object the flag stays false, so a later plug-in object can still add
    // the routine.
    if (!live.postRoutineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(&PalloxServerPlugin::deleteElementsAtExit);
        live.postRoutineAdded = true;
    }
}

PalloxServerPlugin::~PalloxServerPlugin()
{
    {
        LivePlugins &live = livePlugins();
        QMutexLocker locker(&live.lock);
        live.plugins.removeAll(this);
    }
    deleteElements();
}

void PalloxServerPlugin::deleteElements()
{
    qDeleteAll(m_elements);
    // Without this, the destructor would delete the same elements again after the post routine.
    m_elements.clear();
}

void PalloxServerPlugin::deleteElementsAtExit()
{
    QList<PalloxServerPlugin *> plugins;
    {
        LivePlugins &live = livePlugins();
        QMutexLocker locker(&live.lock);
        // Copied so that the lock is not held while elements are deleted.
        plugins = live.plugins;
    }
    for (PalloxServerPlugin *plugin : std::as_const(plugins))
        plugin->deleteElements();
}

QList<FlowElementInterface *> PalloxServerPlugin::getFlowElementImplementations()
{
    return m_elements;
}

int PalloxServerPlugin::getCoresNumber()
{
    return qMax(1, QThread::idealThreadCount());
}
