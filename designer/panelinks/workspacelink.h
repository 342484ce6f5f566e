#pragma once
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QStringList>

class QObject;
class QWidget;
namespace DVCore {
struct MCustomColumn;
}

namespace Omvika {

// The flow shown on the canvas, as the workspace panes use it: whether it
// may be changed, where its context menu was last opened, and adding one
// element as an undoable step. GUI thread only.
class FlowCanvasLink
{
public:
    virtual ~FlowCanvasLink() = default;
    // The flow's status is "Ready" or "CheckedOut" and it is not locked.
    virtual bool isEditable() const = 0;
    // The scene point of the canvas's last context menu; (0, 0) when no
    // scene is shown.
    virtual QPointF contextPoint() const = 0;
    // Adds an element of `type` at `point`; `withFolder` only when a dropped
    // folder path comes with it; `fields` gives initial field values.
    virtual void addFlowElement(const QString &type, const QPointF &point, bool withFolder,
                                QMap<QString, QString> &fields) = 0;
};

// The flow manager as the workspace panes use it. GUI thread only.
class FlowManagerLink
{
public:
    virtual ~FlowManagerLink() = default;
    // The flow current on the canvas; none when no single flow is current.
    virtual FlowCanvasLink *currentFlow() = 0;
    // Every loaded flow redraws the icons of its configurator elements.
    virtual void updateFlowElementIcons() = 0;
};

// The designer's server connection as the workspace panes use it: requests
// return at once and are answered by the signals of signalSource() (the
// SarocConnection signals of the same names and signatures:
// searchForApplicationResultArrived(QString,QString),
// jobsInfoArrived(QList<MFilesPaneJobInfo>), progressInfoArrived(QString),
// jobsRetried(bool)). GUI thread only.
class PaneConnectionLink
{
public:
    virtual ~PaneConnectionLink() = default;
    virtual QObject *signalSource() = 0;
    virtual void searchForApplication(const QString &id) = 0;
    virtual void getJobsInfo(const QStringList &jobPaths, const QList<DVCore::MCustomColumn> &columns) = 0;
    virtual void getProgressInfo() = 0;
    virtual void retryJobs(const QStringList &jobPaths) = 0;
};

// The workspace core as its panes reach it: the main window (parent of the
// panes' dialogs and of the file copier), the flow manager, the server
// connection, the panes that a copy refreshes, and the server requests that
// run through the please-wait dialog. One process-wide instance, set by the
// designer's start-up (tests set a fake); GUI thread only.
class WorkspaceLink
{
public:
    virtual ~WorkspaceLink() = default;

    // The instance; none until one is set. Not owned.
    static WorkspaceLink *instance();
    static void setInstance(WorkspaceLink *link);

    virtual QWidget *mainWindow() = 0;
    // None while no flow manager exists.
    virtual FlowManagerLink *flowManager() = 0;
    // None while the designer is not connected.
    virtual PaneConnectionLink *connection() = 0;

    // The files pane and the folders pane (none when not built), and the
    // refreshes a finished copy asks of them.
    virtual QWidget *filesPane() = 0;
    virtual QWidget *foldersPane() = 0;
    virtual void refreshFilesPanePath(const QString &path) = 0;
    virtual void showFoldersPanePath(const QString &path, bool expand) = 0;

    // Asks the server to search for the application of each id in turn;
    // each answer arrives as searchForApplicationResultArrived. Returns when
    // the please-wait dialog closes; an empty list does nothing.
    virtual void searchForApplications(const QStringList &ids) = 0;
    // Sends the application path of a configurator and waits; true when the
    // server accepted it and the wait was not cancelled.
    virtual bool setApplicationPath(const QString &id, const QString &path) = 0;
};

} // namespace Omvika
