#pragma once
#include "server/elements/ftpjobconnections.h"
#include "core/plugin/idravonplugin.h"
#include <QString>
#include <QStringList>

class FlowProcessor;

namespace DVCore {
class FlowObject;
class FtpManager;
} // namespace DVCore

// The built-in element "FTPReceive": brings one remote item (a file or a job
// folder) that the element's FTP watch folder reported into the flow. The
// flow processor watches the remote folder (FtpWatchFolder) and makes a
// ticket per stable item whose action names this element; executeJobImpl
// downloads the item on its own connection, places it in the element's
// download folder under the job's unique name prefix with an updated ticket
// ("Moved", a "Produced" occurrence whose origin holds no password), and
// only then deletes the item on the server or records it as an original
// left there. A failed download leaves the item on the server and records a
// failed transfer with the problem-transfer manager; a download that can't
// be placed is kept in the problem jobs folder.
//
// One object serves every flow; jobs run side by side (execution mode 1) on
// their job threads, each with its own connection in m_Connections; stop()
// (flow stop) and abortWork() (the watchdog) abort those connections from
// other threads. The element keeps no other state between jobs.
class FTPReceive : public DVCore::IDravonPlugin
{
public:
    explicit FTPReceive(FlowProcessor *processor);
    ~FTPReceive() override;

    using DVCore::IDravonPlugin::acquirePlugin;
    using DVCore::IDravonPlugin::releasePlugin;

    QString getName() override;      // "FTPReceive"
    QString getShortName() override; // "FTP receive"
    // A connection slot of the element's FTP server (FtpServersAcquisition).
    bool acquirePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    void releasePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    DVCore::TaskCategory getTaskCategory() override; // file transfers
    // Aborts the connections of the flow's running jobs.
    void stop(const QString &flowId) override;
    // Aborts the job whose remote path is `text` as timed out (its job then
    // records a failed transfer); false when no job has that path.
    bool abortWork(const QString &text) override;
    int getExecutionMode() override; // concurrent
    // JobFinished when the item was placed (or the job was aborted),
    // JobFailed otherwise; nothing goes to the problem jobs folder from the
    // job thread.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // --- Pieces of the job, open for tests ---------------------------------
    // The item's path below the watched folder: both normalised (slashes,
    // no leading or trailing ones), the folder's part cut off. "/in" and
    // "/in/a/b.pdf" give "/a/b.pdf"; "/" and "/a/b.pdf" give "a/b.pdf".
    static QString getPathForSetOriginalPath(const QString &path, const QString &directory);
    // The location path the element writes into the ticket for the item.
    static QString attachHierarchyInfo(const DVCore::FlowObject &element,
                                       const QString &originalPath);
    // The subfolder names whose e-mail information the job gets, after
    // "<all>": the folders from the item up to the watched folder's own.
    static QStringList emailInfoFolderNames(const QString &directory, const QString &path,
                                            bool isFile);
    // A remote name as the FTP library hands it over (Latin-1 bytes), for
    // log messages.
    static QString processStringForLog(const QString &text);
    // The local name of a remote listing name: one safe name, empty when
    // the name is refused ("", ".", "..", or nothing left after cleaning).
    static QString localNameForRemote(const QString &remoteName);

private:
    friend class FtpReceiveRun;

    FlowProcessor *const m_pFlowProcessor; // not owned
    FtpJobConnections m_Connections;
};
