// The designer's settings exchange and the flow ids it hands out for new
// flows.
#include "server/core/sarocserver.h"
#include "server/settings/settingsapplier.h"
#include "core/flow/flow.h"
#include "core/jobs/countmanager.h"
#include <QMutexLocker>

quint64 SarocServer::getNextFlowId()
{
    // The ids are copied under the flows lock; the counters (a file) are
    // asked without it. A deleted flow's id is not handed out again: the
    // new flow would be refused as that flow's copy (an import keeps its
    // package's id, so the counter may never have passed it).
    QList<QString> ids;
    {
        QMutexLocker locker(&m_flowsMutex);
        for (auto it = m_flows.cbegin(); it != m_flows.cend(); ++it) {
            if (it.value().flow)
                ids.append(it.value().flow->getId());
        }
    }
    {
        QMutexLocker locker(&m_deletedFlowsMutex);
        ids.append(m_deletedFlowIds);
    }
    return m_pCountManager ? m_pCountManager->getNextFlowId(ids) : 0;
}

bool SarocServer::submitSettings(const QString &xml)
{
    SettingsApplier applier(mServerSettings);
    applier.setReceiver(this); // the daily clean-up's schedule
    return applier.submitSettings(xml);
}

QString SarocServer::getServerSettings()
{
    return SettingsApplier(mServerSettings).getServerSettings();
}
