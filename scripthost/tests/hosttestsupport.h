#pragma once
// The entries manager of tests that run scripts through the real script
// host: a BaseEntriesManager that knows one flow by its name. Make it
// first in the test program (it then is the process-wide instance) and end
// it with IFrameworkEntriesManager::finalize() or by deleting it.
#include "scripthost/baseentriesmanager.h"
#include "core/flow/flow.h"
#include <QMutex>
#include <QMutexLocker>

namespace HostTest {

// Any thread may call it.
class EntriesManager : public BaseEntriesManager
{
public:
    EntriesManager(const QString &temp, const QString &data, DVCore::ILogInterface *log)
        : BaseEntriesManager(temp, data, log)
    {
    }
    DVCore::Flow *getFlowByName(const QString &name) override
    {
        QMutexLocker locker(&m_mutex);
        return m_flow && m_flow->getFlowName() == name ? m_flow : nullptr;
    }
    QString getHostApplicationName() override { return QStringLiteral("Lomvard test"); }
    void setFlow(DVCore::Flow *flow)
    {
        QMutexLocker locker(&m_mutex);
        m_flow = flow;
    }

private:
    QMutex m_mutex; // guards m_flow
    DVCore::Flow *m_flow = nullptr;
};

} // namespace HostTest
