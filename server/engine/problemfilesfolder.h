#pragma once
#include "core/flow/flowobject.h"
#include "core/transfer/runnable.h"
#include <QObject>
#include <QString>

namespace DVCore {
class Flow;
class Observer;
class WatchFolder;
} // namespace DVCore

// The running object of a problem files element of an active flow: it
// watches the server's problem jobs folder (the flow's own subfolder, or the
// whole folder with one subfolder level per flow) and hands what settles
// there to the folder observer, which routes the jobs on along the
// element's outgoing connections.
//
// Built and started by the flow processor on the service thread; the
// watcher calls the observer from its own scan thread. When no folder could
// be watched the object has no watcher and start() and stop() do nothing.
class ProblemFilesFolder : public QObject, public DVCore::Runnable
{
    Q_OBJECT
public:
    // Makes the watcher (not started) for the element's scope; logs why
    // when none can be made. `flow` is not owned and must outlive the
    // object; `observer` is added to the watcher.
    ProblemFilesFolder(DVCore::FlowObject element, DVCore::Flow *flow,
                       DVCore::Observer &observer);
    // Deletes the watcher.
    ~ProblemFilesFolder() override;
    ProblemFilesFolder(const ProblemFilesFolder &) = delete;
    ProblemFilesFolder &operator=(const ProblemFilesFolder &) = delete;

    void start() override;
    void stop() override;
    int getType() const override; // DVCore::RunnableProblemFilesFolder
    QString getElementId() const override; // the element's "Id"

    // The watcher: a DVCore::WatchFolder for the flow's own folder, a
    // DVCore::SubmitHierarchy for all flows; null when none could be made.
    // Owned by this object; the flow processor registers it in the
    // watch-folder registry and takes it out again when the flow stops.
    DVCore::WatchFolder *watcher() const { return m_pWatcher; }

private:
    DVCore::WatchFolder *m_pWatcher = nullptr; // owned
    DVCore::Flow *m_pFlow = nullptr;           // not owned
    DVCore::FlowObject m_element;
};
