#pragma once
#include "guilib/shell/suspendthread.h"
#include <QObject>

class QApplication;
class SingleInstance;

namespace Scripter {

using Omvika::suspendThisThread;

// The start-up of the script development application: one instance per
// user and data root ("WENDROscripter"). A later start hands its command
// line to the running instance ("act" raises its windows; a package path
// travels as an import sequence) and ends with 0; the first shows the
// splash, creates the core with its first window, opens the package named
// first on the command line and runs the event loop. SIGTERM, SIGINT and SIGHUP, at
// any moment (a dialog open, before or after the event loop started), close
// the open dialogs, end every event loop and close the windows without a
// question, their changes saved; work that cannot be saved where it belongs
// goes to a recovery copy below the data root (standard error says what
// failed and where the copy is; a package never saved that a signal saves
// is named there too). The program then ends with 0 (1 when some work could
// be kept nowhere) and the log database is closed cleanly. The first start
// offers the recovery copies that earlier runs left. Static members only;
// GUI thread.
class ApplicationController : public QObject
{
    Q_OBJECT
public:
    ApplicationController() = delete;

    static const QString kInstanceId; // "WENDROscripter"
    static constexpr int kSendTimeoutMs = 5000;

    static int startScripter(int argc, char **argv);
    // Brings the first package window forward (un-minimised, raised,
    // activated), as every received message does.
    static void activateMainWidget();
    // The single-instance key of this user and data root.
    static QString instanceKey();

    static QApplication *m_ScripterApplication;
    static bool m_PerformingStartupSequence;
};

} // namespace Scripter
