#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class SarocConnection;

namespace Omvika {

class FlowView;

// What the canvas asks of the designer around it: the main window that its
// message boxes sit on, the server connection, and the flow manager's
// operations. The shell fills it in at start; tests fill in their own.
// Everything is optional: a missing service does nothing. GUI thread only.
struct CanvasServices
{
    QWidget *mainWindow = nullptr;
    SarocConnection *connection = nullptr;
    // Sends one retry request for the jobs; true when the server took it.
    std::function<bool(const QStringList &jobPaths)> retryJobs;
    // Makes the view the current flow shown at full size.
    std::function<void(FlowView *view, bool show)> activateFlow;

    static CanvasServices &instance();
};

} // namespace Omvika
