#pragma once
#include "serverprogram.h"
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

class QAbstractItemView;
class QMenu;
class QModelIndex;
namespace GuiLib {
class PropertiesExplorer;
}
class QMimeData;
class QWidget;

namespace Omvika {
class ElementsPane;
class FlowDesignArea;
class FlowManager;
class FlowView;
class WorkspaceCore;
class WorkspaceWindow;
}

// The real designer built in process as its program builds it (the
// workspace core with its main window, panes, actions, connection and flow
// manager; offscreen), connected to the real server program of this build
// in a temporary data root on free ports of 127.0.0.1, and a user acting on
// its widgets: clicks, keys, and drops through the widgets' own drop
// handlers with real MIME data. Modal dialogs and popup menus are answered
// by a responder. GUI thread only; one scenario per test program at a time.
class DesignerScenario : public QObject
{
    Q_OBJECT
public:
    // Answers a modal window or popup menu that came up; true when it did.
    // Unanswered, a message box gets its default button (else OK) and any
    // other dialog is rejected; both are noted.
    using Responder = std::function<bool(QWidget *modal)>;

    DesignerScenario();
    ~DesignerScenario() override;

    // Starts the server program `server` in a data root of its own (after
    // `beforeLaunch`, see ServerProgram) and builds and connects the
    // designer, its window shown at `size`. Empty on success, else the
    // reason.
    QString start(const QString &server, const char *const *arguments,
                  const std::function<QString()> &beforeLaunch = {});
    // Starts the designer as its program starts: on the data root
    // `dataRoot` (made when missing, so that two scenarios in turn can
    // share one), the designer installs the server program `server` and
    // starts it itself unless it already runs there, then builds, shows and
    // connects its window. Only the two ports are chosen beforehand, free
    // on 127.0.0.1, when the designer's store names none yet. Empty on
    // success, else the reason.
    QString startAsProgram(const QString &server, const QString &dataRoot, const char *const *arguments);
    // After startAsProgram, stop() closes the window as the program's
    // unattended quit does (which shuts the server down when no flow is
    // active), takes the designer down and makes sure the server of the
    // data root no longer runs.
    // Asks the server of `dataRoot` to stop ("-t") when it runs; true once
    // its status says it does not run.
    static bool stopServerOfDataRoot(const QString &server, const QString &dataRoot);
    // The designer's last start-up step: the check that runs the new-flow
    // wizard when the server holds no flow.
    void finishStartUp();
    // Takes the designer down, then the server; empty when both ended in
    // order.
    QString stop();

    Omvika::WorkspaceCore *core() const { return m_core.get(); }
    Omvika::WorkspaceWindow *window() const;
    Omvika::FlowManager *flows() const;
    Omvika::FlowDesignArea *canvas() const;
    ServerProgram &server() { return m_server; }
    QString dataRoot() const
    {
        return m_programDataRoot.isEmpty() ? m_root.filePath(QStringLiteral("data")) : m_programDataRoot;
    }
    // A folder for the test's own files (inputs, peers).
    QString workFolder() const { return m_root.filePath(QStringLiteral("work")); }
    // Lays the demo out as scripts/run does, for a start's `beforeLaunch`:
    // its folders below `demo`, and its flow (scripts/demo-flow) in the
    // server's flows folder of dataRoot(), recorded as running. Empty on
    // success, else the reason.
    QString placeDemo(const QString &demo) const;

    // Responders are asked newest first; each stays until removed.
    void pushResponder(Responder responder);
    void popResponder();
    // "class|title|text" of every window answered by the defaults.
    QStringList noted() const { return m_noted; }
    void clearNoted() { m_noted.clear(); }

    // Saves the main window as "NN-<step>.png" in the test's screenshots.
    void screenshot(const QString &step);

    // ---- acting as a user
    // Presses the element's row in the elements pane (which starts its own
    // drag) and drops that drag's data on the canvas at `at` (viewport
    // coordinates). True when the canvas took the drop.
    bool dragElementToCanvas(const QString &elementId, const QPoint &at);
    // Drags `data` over the canvas to `at` and drops it there; true when
    // taken. `data` is owned by the call.
    bool dropOnCanvas(QMimeData *data, const QPoint &at);
    // Right-clicks the canvas at `at` and, in the menu that opens, picks
    // the entry of the path (for example {"Add", "Basics", "Folder"}).
    // True when every entry was found and the last one triggered.
    bool pickFromCanvasMenu(const QPoint &at, const QStringList &path);
    void clickCanvas(const QPoint &at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A key on the canvas, as the shell's shortcuts and the scene see it.
    void keyOnCanvas(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The viewport point of the centre of an element of the active flow;
    // (-1, -1) when it is not drawn.
    QPoint elementPoint(const QString &elementId) const;
    // Selects the element alone by a click on it.
    bool selectElement(const QString &elementId);
    // Enters `value` for the property shown as `name` in the properties
    // pane, as its editor commits it; false when no such row is shown.
    bool setShownProperty(const QString &name, const QString &value);
    // The row shown as `name` in a properties pane (under the tree's root
    // entry, to a depth of 3); invalid when there is none. `shown`, when
    // given, gets the names looked at.
    static QModelIndex shownPropertyRow(GuiLib::PropertiesExplorer *pane, const QString &name,
                                        QStringList *shown = nullptr);

    // ---- what the user sees
    // The names of the elements drawn on the canvas of the active flow,
    // sorted.
    QStringList drawnElementNames() const;
    // The names of the elements of the active flow as its cache file holds
    // them, sorted.
    QStringList storedElementNames() const;
    // The texts of column 0 of the view's rows (children to a depth of 3).
    static QStringList shownTexts(QAbstractItemView *view);
    // The row of `view` whose column 0 shows `text` (two levels); invalid
    // when there is none.
    static QModelIndex rowShowing(QAbstractItemView *view, const QString &text);
    // Every text shown in the rows of the files pane and the message panes.
    QStringList filesPaneTexts() const;
    QStringList messagePaneTexts() const;
    // The id of the element of the active flow named `name`; empty when none.
    QString elementId(const QString &name) const;
    // The server's log database, as the server names it to the designer;
    // empty when it does not answer.
    QString serverLogDatabase() const;
    // The messages the server's log database holds whose text (the
    // message's pattern) starts with `prefix`, each as "pattern|arguments",
    // oldest first; read by sqlite3, as another program reads the log.
    QStringList serverMessages(const QString &prefix) const;
    // The elements pane as shown: per group "<name>: <ids of the shown
    // elements, in order>", with " [hidden]" after the name of a hidden
    // group.
    QStringList elementsPaneCatalogue() const;
    // The same of any elements pane.
    static QStringList catalogueShownBy(const Omvika::ElementsPane *pane);

    static constexpr int kTimeout = ServerProgram::kTimeout;

private:
    // Shows the window and connects the designer as its start-up does.
    QString showAndConnect();
    void answerModal();
    bool answerDefault(QWidget *modal);
    static bool pickInMenu(QMenu *menu, const QStringList &path);

    QTemporaryDir m_root;
    ServerProgram m_server;
    // Set by startAsProgram: the data root and the server program the
    // designer started (or found running) there.
    QString m_programDataRoot;
    QString m_programServer;
    std::unique_ptr<Omvika::WorkspaceCore> m_core;
    QList<Responder> m_responders;
    QStringList m_noted;
    QTimer m_watch;
    QPointer<QWidget> m_lastAnswered;
    // The windows whose answer runs (an answer may open other windows).
    QList<QPointer<QWidget>> m_answering;
    int m_step = 0;
};
