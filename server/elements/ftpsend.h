#pragma once
#include "server/elements/ftpjobconnections.h"
#include "server/elements/transferjobretries.h"
#include "core/environment/logmessage.h"
#include "core/plugin/iconfigurator.h"
#include <QString>

class FlowProcessor;

namespace DVCore {
class FtpManager;
class JobNames;
} // namespace DVCore

// The built-in element "FTPSend": uploads a job (a file or a job folder) to
// an FTP server, below "FTPDirectory" and the first "SubfolderLevels" levels
// of the job's location path, under its name with or without its unique
// name prefix, with the chosen handling of a name already taken. The
// configurator frame passes the job on along the traffic-light connections:
// on success (with a "ProcessingResults" summary for log connections), on
// failure along the error data connections; without one, the job stays: a
// site that could not be reached or logged on to registers the element as
// failing with the problem-process manager, which holds its further jobs
// until the retry; a job the site refused or cut alone waits for its own
// retry (m_Retries) while the others go on. An aborted or failed upload
// leaves nothing on the site: a partly uploaded item is removed again.
//
// One object serves every flow; jobs run side by side (execution mode 1),
// each with its own connection in m_Connections; stop() (flow stop) and
// abortWork() (the watchdog) abort them from other threads.
class FTPSend : public DVCore::IConfigurator
{
public:
    explicit FTPSend(FlowProcessor *processor);
    ~FTPSend() override;

    using DVCore::IDravonPlugin::acquirePlugin;
    using DVCore::IDravonPlugin::releasePlugin;

    QString getName() override;      // "FTPSend"
    QString getShortName() override; // "FTP send"
    bool acquirePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    void releasePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    DVCore::TaskCategory getTaskCategory() override; // file transfers
    void stop(const QString &flowId) override;
    // Aborts the job whose path is `text`; false when no job has it.
    bool abortWork(const QString &text) override;
    int getExecutionMode() override;        // concurrent
    bool moveProblemJobOnLogError() override; // false: errors leave on error connections
    // Always JobFinished; the outcome is the output's result level:
    // LogFileSuccess, LogFileError (error data connections take the job) or
    // LogFileHandled (nothing passed on, the job stays where it is).
    DVCore::JobResult executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                               DVCore::IJTAction action,
                                               DVCore::CustomPartOutput *output,
                                               DVCore::ILogInterface *log) override;

    // --- Pieces of the upload, open for tests -----------------------------
    // The remote target folder: `baseFolder` and the first `levels` levels
    // of `hierarchy` (components "." and ".." are left out), each made when
    // missing; `created` tells whether the deepest one was made.
    static bool getHierarchicalFolder(DVCore::FtpManager *connection, const QString &baseFolder,
                                      QString &target, const QString &hierarchy, int levels,
                                      bool *created);
    // The name to upload under when the stripped name may be taken, by the
    // duplicate logic; empty to stop. `message` gets what to log.
    static QString duplicateForFtpStripLogic(DVCore::FtpManager *connection,
                                             const QString &remoteFolder,
                                             const QString &uniqueName,
                                             const QString &strippedName, bool isFolder,
                                             const QString &duplicateLogic,
                                             DVCore::LogMessage &message, bool &error);
    // The first free "base" + N + "." + suffix, N = 2, 3, ...
    static QString getVersionNameFtp(DVCore::FtpManager *connection, const QString &remoteFolder,
                                     const QString &name, bool isFolder, bool &error);
    // Uploads a local folder with everything in it as `remoteParent`/name,
    // each item under the name `names` gave it (its placeTree of the
    // folder done; each item's own mended name without).
    static bool exploreDirForPut(DVCore::FtpManager *connection, const QString &remoteParent,
                                 const QString &localName, const QString &localFolder,
                                 QString &remotePath, const QString &tempFolder,
                                 DVCore::ILogInterface *log, int depth = 0,
                                 DVCore::JobNames *names = nullptr,
                                 const QString &relative = QString());
    // Removes what an aborted or failed upload left, through a connection
    // of its own; with `onlyWhenThere` an item that is not there is no
    // failure.
    static bool cleanupAfterAbort(const QString &server, const QString &user,
                                  const QString &password, quint16 port, bool passive,
                                  bool binary, const QString &remotePath, bool isFolder,
                                  bool onlyWhenThere = false);

    // The jobs that failed on their own and wait for their retry.
    const TransferJobRetries &retries() const { return m_Retries; }

private:
    friend class FtpSendRun;

    FlowProcessor *const m_pFlowProcessor; // not owned
    FtpJobConnections m_Connections;
    TransferJobRetries m_Retries;
};
