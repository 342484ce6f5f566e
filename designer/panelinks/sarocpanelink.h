#pragma once
#include "designer/panelinks/workspacelink.h"

class SarocConnection;

namespace Omvika {

// The designer's server connection behind the panes' connection link: each
// request goes straight to the connection, whose signals are the answers.
class SarocPaneLink : public PaneConnectionLink
{
public:
    // `connection` is not owned and outlives the link.
    explicit SarocPaneLink(SarocConnection *connection);

    QObject *signalSource() override;
    void searchForApplication(const QString &id) override;
    void getJobsInfo(const QStringList &jobPaths,
                     const QList<DVCore::MCustomColumn> &columns) override;
    void getProgressInfo() override;
    void retryJobs(const QStringList &jobPaths) override;

private:
    SarocConnection *m_connection;
};

} // namespace Omvika
