#pragma once
#include "core/karnel_export.h"
#include "core/environment/logmessage.h"
#include "core/transfer/timerthread.h"
#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>

namespace DVCore {

class ILogInterface;

// Keeps the server volumes of watched folders mounted. The flow execution
// engine adds the folders of an activated flow that lie on server volumes
// and removes them when the flow stops; once a period (a minute) the thread
// mounts again every listed volume that is no longer mounted (through
// AppleFiles: the mount table and the mount command are set there) and logs
// what it did.
//
// addPath and removePath may be called from any thread; the pass runs on
// the remounter's own thread, which runs while the list is not empty.
class KARNEL_EXPORT RemounterThread : public TimerThread
{
public:
    // A watched path and the URL of the volume that held it when it was
    // added; the URL stays the same while the volume is away.
    struct PathUrlPair
    {
        QString path;
        QString url;
        bool operator==(const PathUrlPair &other) const
        {
            return path == other.path && url == other.url;
        }
    };

    // The log interface is not owned (the "Control" logger when null).
    // The thread is not started.
    explicit RemounterThread(ILogInterface *log, unsigned long interval = 60000);
    // Stops the thread when it still runs.
    ~RemounterThread() override;
    RemounterThread(const RemounterThread &) = delete;
    RemounterThread &operator=(const RemounterThread &) = delete;

    // Lists the path with the URL of its volume and starts the thread when
    // it does not run; false (nothing changed, nothing logged) for a path
    // that does not exist or whose volume has no URL. A path may be listed
    // more than once.
    bool addPath(const QString &path);
    // Takes the first entry of exactly this path off the list (else logs
    // the debug message "Remounter list doesn't contains this path") and
    // stops the thread when the list is empty afterwards. True when an
    // entry was removed.
    bool removePath(const QString &path);

    QList<PathUrlPair> pathUrlPairs() const;

    // Whether a watched folder lies on a mounted share that the remounter
    // should keep mounted: strictly below a mount root of shares. On Linux
    // these are "/mnt", "/media", "/run/media" and the per-user GIO/GVfs
    // mounts "/run/user/<uid>/gvfs"; "/Volumes" of Mac OS X paths is kept.
    // The mount root itself is no share. The path is cleaned first, so
    // ".." cannot lead out of a root and back in.
    static bool isServerVolumePath(const QString &path);
    // The mount roots lie below this absolute folder instead of "/", so that
    // tests have shares without mounting anything; empty restores "/".
    static void setMountRootsBelow(const QString &folder);
    // Passes run so far.
    quint64 passes() const { return m_passes.load(); }

protected:
    // One pass: mounts every listed volume that is not mounted.
    void onTimer() override;

private:
    void log(Severity severity, const QString &operation, const QString &argument);

    // Lock order: m_lifeMutex before m_listMutex. m_lifeMutex makes the
    // start and stop that follow a change of the list one step with it, so
    // that an add racing the removal of the last path never leaves a listed
    // path without a running thread. The pass takes only m_listMutex.
    QMutex m_lifeMutex;
    mutable QMutex m_listMutex; // guards m_list
    QList<PathUrlPair> m_list;
    ILogInterface *m_log;
    std::atomic<quint64> m_passes{0};
};

} // namespace DVCore
