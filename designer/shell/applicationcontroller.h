#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

class QApplication;
class SarocConnection;

namespace Omvika {

// The designer's control of its server: finds the server program beside its
// own, installs it as a service of this user, ends stale server processes,
// starts it and waits until it answers, stops it, and tests whether it
// runs. The service is driven through the server program's own options:
// "-i" installs, "-u" uninstalls, no option starts it (returning once it
// runs), "-t" stops it (waiting until it has stopped), "-v" reports
// "Installed: <program>|no" and "Running: yes|no". Every command runs with
// the designer's data root, so both programs agree on it.
//
// All service operations run on the caller's (GUI) thread and block it;
// only sarocServiceIsRunning may be called from any thread. Never
// instantiated.
class ApplicationController : public QObject
{
    Q_OBJECT
public:
    ApplicationController() = delete;

    // ---- The designer's start-up (the program's one entry point) --------
    //
    // Sets up the environment, makes sure one designer runs per user and
    // data root (a later start hands "act" or its ".sflow" files to it and
    // ends with 0), installs and starts the server, builds the workspace
    // core, connects it and runs the event loop. 0 on every early end and
    // failure (after the "Error Running %1" box), else the event loop's
    // result. LOMVARD_DESIGNER_QUIT_AFTER_MS (milliseconds) closes the main
    // window on its own once the start-up is over (unattended runs), as
    // SIGTERM and SIGINT do at any moment: without a question, running
    // flows left to the server (WorkspaceWindow::closeUnattended).
    static int startDesigner(int argc, char **argv);
    // The single-instance key of this user and data root.
    static QString instanceKey();
    static const QString kInstanceId; // "Lomvard"
    static constexpr int kSendTimeoutMs = 5000;

    // The application object while startDesigner runs.
    static QApplication *m_OmvikaApplication;
    // True from the start of the start-up until just before the
    // post-start-up check: files named meanwhile are only queued.
    static bool m_PerformingStartupSequence;

    // Stores the designer's connection (null forgets it). Whoever clears it
    // or deletes the connection stops the server-running checker first.
    static void setSarocConnection(SarocConnection *connection);
    static SarocConnection *sarocConnection();

    // The canonical path of the server program ("<product>_Service") in the
    // designer's program folder (bin/ of the installation); empty when it
    // is not there or not executable.
    static QString findSarocServicePath();
    // True when the service is installed, already or now ("-i" exiting
    // with 0); false without a server program.
    static bool installSarocService();
    // Brings the server up and waits until it answers "Server is Running":
    // true then; false at once when another server of the system holds the
    // designer port, when the installed program can't be repaired, when it
    // does not come up within three passes, or when it never answers
    // running. The connection follows the designer port of the server's
    // settings (followServerPort). A server of this data root that answers
    // on its local socket is neither started again nor ended: false when
    // it runs but its designer service is down.
    static bool startSarocService();
    // The single-instance key of the server of this data root: its local,
    // owner-only socket answers "status" and "services".
    static QString serverInstanceKey();
    // What the server of this data root answers on its local socket to
    // "status"; a null text when none answers.
    static QString localServerStatus();
    // The server's network services that are down ("designer service on
    // port 51007: Address already in use"); empty when all listen or none
    // answers.
    static QString serverServicesDown();
    // Moves the stored connection to the designer port that the server's
    // settings name (ConfigurationManager::designerPort, then the port of
    // the server's settings file) when the server answers "Server is
    // Running" there; false, with the connection unchanged, otherwise.
    static bool followServerPort();
    // Why the last startSarocService failed when it knows ("designer
    // service on port 51007: Address already in use"); empty otherwise.
    // GUI thread.
    static QString startProblem();
    // Asks the server to stop ("-t", which waits until it has stopped).
    // Always true: a server that is not running is stopped.
    static bool stopSarocService();
    // True only when a connection is stored and the server answers its
    // status request with exactly "Server is Running". Any thread may call
    // it; the connection serialises it with every other request.
    static bool sarocServiceIsRunning();

    // --- Set-up of the surroundings (start-up and tests) -------------------

    // The status request of the start: the please-wait dialog's "waiting
    // for server start up", which returns the server's status text or an
    // empty text when the request failed. Without one (or with an empty
    // function) the stored connection is asked directly.
    using StatusRequest = std::function<QString()>;
    static void setStatusRequest(StatusRequest request);
    // The folder the server program is looked for in; empty means the
    // running program's folder.
    static void setProgramFolder(const QString &folder);
    // The pause between the checks of the start (500 ms); tests shorten it.
    static void setWaitStep(int milliseconds);
    // How a stale process is ended (SIGKILL); true when it was. An empty
    // function restores the default.
    using ProcessKiller = std::function<bool(qint64 pid)>;
    static void setProcessKiller(ProcessKiller killer);
    // The limits of the start, fixed in production: the checks per pass,
    // the passes and the status reads after the service runs.
    static constexpr int kChecksPerPass = 14;
    static constexpr int kPasses = 3;
    static constexpr int kStatusReads = 3000;
    // Stale processes ended at most per start: one that comes back again
    // and again does not hold the start up.
    static constexpr int kMaxStaleKills = 10;

    // The current user's processes that count as stale servers: named like
    // the server program ("<product>_Serv*", whole name, any case) and
    // started from the folder of `program`, also when that program has been
    // replaced since (another installation's server, or a stand-in of
    // another name, is not this installation's), working in this
    // designer's data root (a server of another data root runs for another
    // designer). Zombies and this process are left out. In ascending
    // process id.
    static QList<qint64> staleServerProcesses(const QString &program);

private:
    static std::atomic<SarocConnection *> s_connection;
};

} // namespace Omvika
