#pragma once
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QStringList>

namespace Omvika {

// What the files pane needs of the flow manager and the workspace core
// beyond WorkspaceLink: the backing folders of a flow and the retry of
// jobs through the please-wait dialog.
// One process-wide instance, set by the designer's start-up (tests set a
// fake); without one the pane shows no backing folders and retries
// nothing (a failure). GUI thread only.
class FilesPaneHost
{
public:
    virtual ~FilesPaneHost() = default;

    // Not owned; none until set.
    static FilesPaneHost *instance();
    static void setInstance(FilesPaneHost *host);

    // Every backing folder of the flow whose path is set: path → element
    // id, "-/-", element name.
    virtual QMultiMap<QString, QString> getAllBackingPaths(const QString &flowId) = 0;
    // Asks the server to retry each job in turn and waits; true when every
    // retry succeeded.
    virtual bool retryJobs(const QStringList &jobPaths) = 0;
};

} // namespace Omvika
