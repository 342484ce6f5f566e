#include "server/engine/flowprocessor.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/runnable.h"
#include "server/core/sarocserver.h"

using namespace DVCore;

namespace {
const QString kNoSuchFlow = QStringLiteral("There is no flow with specified id");
} // namespace

FlowProcessor::FlowProcessor(SarocServer *server)
    : m_folderObserver(this, server), m_ftpObserver(this, server), m_pServer(server)
{
}

FlowProcessor::~FlowProcessor()
{
    QMutexLocker locker(&m_mutex);
    for (ActiveFlow *record : qAsConst(m_activeFlows)) {
        stopActiveFlow(record);
        deleteActiveFlow(record);
        delete record;
    }
    QMutexLocker mapLocker(&m_mapMutex);
    m_activeFlows.clear();
}

ActiveFlow *FlowProcessor::findRecord(const QString &flowId)
{
    QMutexLocker locker(&m_mapMutex);
    return m_activeFlows.value(flowId, nullptr);
}

QStringList FlowProcessor::getActiveFlowIds()
{
    QMutexLocker locker(&m_mutex);
    QMutexLocker mapLocker(&m_mapMutex);
    QStringList ids;
    for (const ActiveFlow *record : qAsConst(m_activeFlows))
        ids << record->flow->getId();
    return ids;
}

Runnable *FlowProcessor::getPlugin(const QString &flowId, const QString &elementId, int kind)
{
    ActiveFlow *record = findRecord(flowId);
    if (!record) {
        log_assert(kNoSuchFlow, QStringLiteral("FlowProcessor::getPlugin"));
        return nullptr;
    }
    for (Runnable *runnable : qAsConst(record->runnables)) {
        if (runnable->getType() == kind && runnable->getElementId() == elementId)
            return runnable;
    }
    return nullptr;
}

RecycleBin *FlowProcessor::getRecycleBin(const QString &flowId, const QString &elementId)
{
    // The recycle bin is a runnable of kind 9; its class comes with the
    // recycle elements.
    Q_UNUSED(flowId)
    Q_UNUSED(elementId)
    return nullptr;
}

PickupFileManager *FlowProcessor::getPickupFileManager(const QString &flowId,
                                                       const QString &elementId)
{
    Q_UNUSED(flowId)
    Q_UNUSED(elementId)
    return nullptr;
}

BasicWatchFolder *FlowProcessor::getFtpWatchFolder(const QString &flowId, const QString &elementId)
{
    return dynamic_cast<BasicWatchFolder *>(getPlugin(flowId, elementId, RunnableFtpWatcher));
}

void FlowProcessor::wakeMailReceive(const QString &flowId, const QString &elementId)
{
    // Mail receivers come with the mail elements.
    Q_UNUSED(flowId)
    Q_UNUSED(elementId)
}

bool FlowProcessor::process(Flow *flow)
{
    Q_UNUSED(flow)
    return false;
}

bool FlowProcessor::stop(const QString &flowId)
{
    Q_UNUSED(flowId)
    return false;
}

void FlowProcessor::remove(const QString &flowId)
{
    Q_UNUSED(flowId)
}

void FlowProcessor::startTimers(const QString &flowId)
{
    Q_UNUSED(flowId)
}

void FlowProcessor::releaseScriptElements(Flow *flow)
{
    Q_UNUSED(flow)
}

void FlowProcessor::abortHangedRunnables() {}

void FlowProcessor::stopActiveFlow(ActiveFlow *record)
{
    Q_UNUSED(record)
}

void FlowProcessor::deleteActiveFlow(ActiveFlow *record)
{
    Q_UNUSED(record)
}
