#include "server/engine/flowelementmultiadaptor.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "scriptapi/plugin/itellanplugin.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include <QFileInfo>

using namespace DVCore;

namespace {

FlowElementInterface *firstImplementation(ITellanPlugin *plugin)
{
    return plugin ? plugin->getFlowElementImplementations().value(0) : nullptr;
}

} // namespace

FlowElementMultiAdaptor::FlowElementMultiAdaptor(ITellanPlugin *plugin)
    : FlowElementAdaptor(firstImplementation(plugin), false, false)
{
    m_free.append(this);
    if (!plugin)
        return;
    const QList<FlowElementInterface *> implementations = plugin->getFlowElementImplementations();
    for (qsizetype i = 1; i < implementations.size(); ++i) {
        auto *adaptor = new FlowElementAdaptor(implementations.at(i), false, false);
        m_further.append(adaptor);
        m_free.append(adaptor);
    }
}

FlowElementMultiAdaptor::~FlowElementMultiAdaptor()
{
    qDeleteAll(m_further);
}

QList<FlowElementAdaptor *> FlowElementMultiAdaptor::getAdaptors()
{
    QMutexLocker locker(&m_mutex);
    return m_busy.values() + m_free;
}

void FlowElementMultiAdaptor::setResourceFolderPath(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    for (FlowElementAdaptor *adaptor : m_busy.values() + m_free)
        adaptor->FlowElementAdaptor::setResourceFolderPath(path);
}

bool FlowElementMultiAdaptor::acquirePlugin(const QString &flowId, const QString &elementId,
                                            const IJT *ticket)
{
    // Asked before the lock (no plug-in code runs under it); every instance
    // is of the same kind, so the first one answers for all.
    FlowElementInterface *first = getElement();
    const bool multipleAllowed = first && first->isMultipleAllowed();
    QMutexLocker locker(&m_mutex);
    if (m_busy.contains(ticket))
        return false;
    if (!m_busy.isEmpty() && !multipleAllowed)
        return false;
    for (qsizetype i = 0; i < m_free.size(); ++i) {
        FlowElementAdaptor *adaptor = m_free.at(i);
        if (!adaptor->FlowElementAdaptor::acquirePlugin(flowId, elementId, ticket))
            continue;
        m_busy.insert(ticket, adaptor);
        m_busyJobIds.insert(ticket, ticket ? ticket->getJobId() : QString());
        m_free.removeAt(i);
        return true;
    }
    return false;
}

void FlowElementMultiAdaptor::releasePlugin(const QString &flowId, const QString &elementId,
                                            const IJT *ticket)
{
    QMutexLocker locker(&m_mutex);
    FlowElementAdaptor *adaptor = m_busy.take(ticket);
    if (!adaptor)
        return;
    m_busyJobIds.remove(ticket);
    adaptor->FlowElementAdaptor::releasePlugin(flowId, elementId, ticket);
    // The most recently released instance is offered first.
    m_free.prepend(adaptor);
}

JobResult FlowElementMultiAdaptor::executeJobImpl(const Flow *flow, const IJT *ticket,
                                                  ILogInterface *log)
{
    FlowElementAdaptor *adaptor = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        adaptor = m_busy.value(ticket);
    }
    if (!adaptor)
        return JobFailed;
    if (adaptor->getExecutionMode() == ExecutionPersistent)
        return adaptor->FlowElementAdaptor::executeJobPersistent(flow, ticket, log);
    return adaptor->FlowElementAdaptor::executeJobImpl(flow, ticket, log);
}

JobResult FlowElementMultiAdaptor::executeJobPersistent(const Flow *flow, const IJT *ticket,
                                                        ILogInterface *log)
{
    return executeJobImpl(flow, ticket, log);
}

bool FlowElementMultiAdaptor::abortWork(const QString &filePath)
{
    QList<FlowElementAdaptor *> targets;
    {
        QMutexLocker locker(&m_mutex);
        if (!filePath.isEmpty()) {
            const QString jobId = FileManager::getPrefix(QFileInfo(filePath).fileName());
            FlowElementAdaptor *match = nullptr;
            for (auto it = m_busyJobIds.cbegin(); it != m_busyJobIds.cend(); ++it) {
                if (it.value() == jobId)
                    match = m_busy.value(it.key()); // the last one in key order
            }
            if (match)
                targets.append(match);
        }
        if (targets.isEmpty())
            targets = m_busy.values();
    }
    bool result = true;
    for (FlowElementAdaptor *adaptor : std::as_const(targets))
        result = adaptor->FlowElementAdaptor::abortWork(filePath) && result;
    return result;
}

void FlowElementMultiAdaptor::initState()
{
    QList<FlowElementAdaptor *> instances;
    {
        // Bound instances are skipped; the element is called without the
        // lock.
        QMutexLocker locker(&m_mutex);
        instances = m_free;
    }
    // The instances share one application (its state is kept by the
    // element's name): the first searches when the state asks for it, the
    // others take what it found. A search per instance would also start
    // the thread of every persistent instance at load.
    for (qsizetype i = 0; i < instances.size(); ++i) {
        if (i == 0)
            instances.at(i)->FlowElementAdaptor::initState();
        else
            instances.at(i)->takeStoredState();
    }
}

void FlowElementMultiAdaptor::finalize()
{
    QList<FlowElementAdaptor *> instances;
    {
        // Bound instances are skipped; the element is called without the
        // lock.
        QMutexLocker locker(&m_mutex);
        instances = m_free;
    }
    for (FlowElementAdaptor *adaptor : std::as_const(instances))
        adaptor->FlowElementAdaptor::finalize();
}
