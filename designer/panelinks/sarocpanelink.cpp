#include "designer/panelinks/sarocpanelink.h"
#include "designer/connection/sarocconnection.h"

namespace Omvika {

SarocPaneLink::SarocPaneLink(SarocConnection *connection)
    : m_connection(connection)
{
}

QObject *SarocPaneLink::signalSource()
{
    return m_connection;
}

void SarocPaneLink::searchForApplication(const QString &id)
{
    m_connection->searchForApplication(id);
}

void SarocPaneLink::getJobsInfo(const QStringList &jobPaths,
                                const QList<DVCore::MCustomColumn> &columns)
{
    m_connection->getJobsInfo(jobPaths, columns);
}

void SarocPaneLink::getProgressInfo()
{
    m_connection->getProgressInfo();
}

void SarocPaneLink::retryJobs(const QStringList &jobPaths)
{
    m_connection->retryJobs(jobPaths);
}

} // namespace Omvika
