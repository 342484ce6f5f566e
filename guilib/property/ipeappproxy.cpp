#include "guilib/property/ipeappproxy.h"

IPEAppProxy *IPEAppProxy::m_pInstance = nullptr;

IPEAppProxy::IPEAppProxy()
{
    if (!m_pInstance)
        m_pInstance = this;
}

IPEAppProxy::~IPEAppProxy()
{
    // A host destroyed otherwise than through finalize() must not stay
    // reachable.
    if (m_pInstance == this)
        m_pInstance = nullptr;
}

void IPEAppProxy::finalize()
{
    IPEAppProxy *instance = m_pInstance;
    m_pInstance = nullptr;
    delete instance;
}
