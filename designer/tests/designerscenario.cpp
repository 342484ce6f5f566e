/*
 * Drives the real designer inside a test process and reads back what it shows, stores and logs.
 * start() and startAsProgram() get a server running in two different ways and both end in
 * showAndConnect(); after that the acting methods send Qt events to panes and canvas, and the
 * reading methods collect names and texts from widgets, the flow's cache file and the server's log
 * database. A modal window blocks the code that opened it, so the timer m_watch looks for one from
 * within the running event loop and hands it to the responders, with answerDefault() as the last
 * resort. stop() takes everything down again, and a non-empty m_programServer tells it that
 * startAsProgram() was used. Acting on widgets needs a start that succeeded.
 */
#include "designerscenario.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/connection/sarocconnection.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/elementspane/elementitem.h"
#include "designer/elementspane/elementspane.h"
#include "designer/filespane/filespane.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/messagepane/messagepane.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "designer/shell/applicationcontroller.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include "guilib/shell/configurationmanager.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QHostAddress>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <algorithm>

using namespace Omvika;

namespace {

// The text of a menu entry as a user reads it: without its mnemonic.
QString plainText(const QString &text)
{
    // "&Add" becomes "Add". Since ampersands are taken out of the menu's text, a path given to
    // pickInMenu() must be written without them.
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    return plain;
}

// A drag's MIME data does not outlive its QDrag, so the drop needs data of its own. Only the bytes
// of the listed formats are carried over, and the caller owns the result.
QMimeData *copyOf(const QMimeData *source)
{
    auto *copy = new QMimeData;
    for (const QString &format : source->formats())
        copy->setData(format, source->data(format));
    return copy;
}

// Walks depth first, each row before its children. Starting at depth 0 and descending while depth
// is below 3 gives at most four levels. The row limit holds for each parent, not for the whole
// list.
void collectTexts(const QAbstractItemModel *model, const QModelIndex &parent, int depth,
                  QStringList &texts)
{
    // Bounded: a model of a whole disk must not run the test away.
    constexpr int kMaxRows = 500;
    const int rows = std::min(model->rowCount(parent), kMaxRows);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        texts.append(index.data(Qt::DisplayRole).toString());
        if (depth < 3)
            collectTexts(model, index, depth + 1, texts);
    }
}

// An element without a "Name" field yields an empty string instead of being left out, so the name
// lists still have one entry for it.
QString elementName(const DVCore::FlowObject &object)
{
    return object.hasField(QStringLiteral("Name")) ? object.getFieldAsString(QStringLiteral("Name"))
                                                   : QString();
}

} // namespace

DesignerScenario::DesignerScenario()
{
    // The timer is only set up here; both ways of starting switch it on. Polling works while a
    // dialog or menu blocks its opener, because the event loop that the window runs goes on firing
    // timers.
    m_watch.setInterval(20);
    connect(&m_watch, &QTimer::timeout, this, &DesignerScenario::answerModal);
}

DesignerScenario::~DesignerScenario()
{
    // The error text is dropped here. A test that wants to know whether the server ended in order
    // calls stop() itself; this call then finds nothing left to do.
    stop();
}

// Needs nothing but dataRoot() and the file system, so it can run before the designer exists.
// mkpath also succeeds for folders that are already there, so repeating the call is no error.
QString DesignerScenario::placeDemo(const QString &demo) const
{
    for (const char *folder : {"Input", "Output/PDF", "Output/Images", "Output/Text", "Output/Other"}) {
        if (!QDir().mkpath(demo + QLatin1Char('/') + QLatin1String(folder)))
            return QStringLiteral("Can't make the demo's folders");
    }
    const QString data = dataRoot();
    const QString flows = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/flows");
    const QString records = data + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf");
    if (!QDir().mkpath(flows) || !QDir().mkpath(QFileInfo(records).absolutePath()))
        return QStringLiteral("Can't make the server's folders");
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("python3"), {QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/demo-flow"), demo,
                                              flows + QStringLiteral("/Flow_1.xml"), records});
    // waitForFinished also returns false when python3 can't be started at all. The exit status is
    // tested before the exit code because the code means nothing after a crash.
    if (!script.waitForFinished(kTimeout) || script.exitStatus() != QProcess::NormalExit
        || script.exitCode() != 0)
        return QStringLiteral("scripts/demo-flow failed");
    return QString();
}

QString DesignerScenario::start(const QString &server, const char *const *arguments,
                                const std::function<QString()> &beforeLaunch)
{
    if (!m_root.isValid() || !QDir().mkpath(workFolder()))
        return QStringLiteral("No temporary folder");
    const QString error = m_server.start(server, dataRoot(), arguments, beforeLaunch);
    if (!error.isEmpty())
        return error;
    // Runs before the core is built, so that a modal window opened while building or connecting is
    // answered too. An active watch also tells stop() that there is something to take down.
    m_watch.start();
    // The server program is the one of this build, not one beside the test.
    ApplicationController::setProgramFolder(QFileInfo(server).absolutePath());
    m_core = std::make_unique<WorkspaceCore>();
    ApplicationController::setSarocConnection(m_core->sarocConnection());
    return showAndConnect();
}

QString DesignerScenario::startAsProgram(const QString &server, const QString &dataRoot,
                                         const char *const *arguments)
{
    if (!m_root.isValid() || !QDir().mkpath(dataRoot))
        return QStringLiteral("No temporary folder");
    // Kept absolute, because stop() hands it to another process later. From here on dataRoot()
    // returns this folder, while workFolder() stays inside the scenario's own temporary folder.
    m_programDataRoot = QDir(dataRoot).absolutePath();
    m_programServer = server;
    DVCore::AppPaths::setDataRoot(m_programDataRoot);
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), arguments);
    if (!QDir().mkpath(workFolder()))
        return QStringLiteral("No temporary folder");
    // Free ports instead of the fixed defaults, where the server of a new
    // data root takes them from: the designer's store.
    if (DVCore::SettingsStores::designerStore()
            ->value(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT)
            .toString()
            .isEmpty()) {
        // Despite its name, the string holds the reason for a failure and is empty on success. The
        // step is skipped when the store already names a port, so a second scenario on the same
        // data root keeps the ports of the first and can reach a server still running there.
        const QString ports = ServerProgram::storeFreePorts();
        if (!ports.isEmpty())
            return ports;
    }
    // Started ahead of the install step. If that step fails, m_core is still null, and the active
    // watch alone makes a later stop() do its full clean-up.
    m_watch.start();
    // The start-up of the designer program (designer/shell), with the
    // server program of this build.
    ApplicationController::setProgramFolder(QFileInfo(server).absolutePath());
    if (!ApplicationController::installSarocService())
        return QStringLiteral("The designer did not install the server");
    m_core = std::make_unique<WorkspaceCore>();
    ApplicationController::setSarocConnection(m_core->sarocConnection());
    ServerOperationDialog *dialog = m_core->serverOperationDialog();
    // The callback holds a bare pointer to a dialog obtained from the core, so it must be replaced
    // before the core goes; stop() does that just before m_core.reset().
    ApplicationController::setStatusRequest([dialog] {
        return dialog->requestString(ServerOperationDialog::WaitForServerStartUp, QString());
    });
    if (!ApplicationController::startSarocService())
        return QStringLiteral("The designer did not start the server: ") + ApplicationController::startProblem();
    return showAndConnect();
}

// Runs the server program up to three times: "-v" for the state, "-t" if it is running, and "-v"
// again. The result rests on the last answer alone, so a server that was not running at the start
// also gives true.
bool DesignerScenario::stopServerOfDataRoot(const QString &server, const QString &dataRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the current environment, so the child process keeps the other variables
    // and only its data root is set.
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), QDir(dataRoot).absolutePath());
    const auto run = [&](const QString &argument, QString *out) {
        QProcess request;
        request.setProcessEnvironment(environment);
        request.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        request.start(server, {argument});
        if (!request.waitForFinished(kTimeout)) {
            // Destroying a QProcess that still runs would end it with a warning, so it is killed
            // and waited for before it goes out of scope.
            request.kill();
            request.waitForFinished(kTimeout);
            return false;
        }
        if (out)
            *out = QString::fromLocal8Bit(request.readAllStandardOutput());
        // Only a crash counts as failure here; the exit code is not looked at. For "-v" the caller
        // judges the printed text instead.
        return request.exitStatus() == QProcess::NormalExit;
    };
    QString status;
    if (!run(QStringLiteral("-v"), &status))
        return false;
    // "-t" waits until the server has ended; it fails when none runs.
    if (status.contains(QLatin1String("\nRunning: yes")))
        run(QStringLiteral("-t"), nullptr);
    return run(QStringLiteral("-v"), &status) && status.contains(QLatin1String("\nRunning: no"));
}

// The order matters: the window must be exposed before the connection is made, and the
// post-connection set-up needs that connection. Waiting with qWaitFor keeps events flowing, so the
// server's state can arrive meanwhile.
QString DesignerScenario::showAndConnect()
{
    WorkspaceWindow *main = m_core->mainWindowObject();
    main->resize(1400, 900);
    main->show();
    main->activateWindow();
    if (!QTest::qWaitForWindowExposed(main))
        return QStringLiteral("The main window was not shown");
    if (!m_core->connectSaroc())
        return QStringLiteral("The designer did not connect to the server");
    m_core->perfromPostConnectionInit();
    // The actions follow the server's state as the checker learns it.
    if (!QTest::qWaitFor([this] { return m_core->actions()->isServerRunning(); }, kTimeout))
        return QStringLiteral("The designer did not learn that the server runs");
    // Without this refresh a test acting at once could still meet actions enabled or disabled for
    // the state before the server was known to run.
    m_core->actions()->updateActions();
    return QString();
}

void DesignerScenario::finishStartUp()
{
    // Needs a successful start, as m_core is used unchecked. A window opened by the check is
    // answered by the watch, so push the responder for it before calling this.
    m_core->performPostStartupCheck();
}

QString DesignerScenario::stop()
{
    // Lets stop() be called twice: after a full stop the core is gone and the watch is off, so the
    // destructor's call returns here.
    if (!m_core && !m_watch.isActive())
        return QString();
    // A designer started as the program closes its window as the program's
    // unattended quit does (its panes stop refreshing) before the core goes.
    if (m_core && !m_programServer.isEmpty() && !window()->hasClosed()) {
        window()->closeUnattended();
        if (!QTest::qWaitFor([this] { return window()->hasClosed(); }, kTimeout))
            qWarning("DesignerScenario: the window did not close");
    }
    // The controller was given a connection obtained from the core, so it must let go of it before
    // the core is destroyed.
    if (m_core)
        ApplicationController::setSarocConnection(nullptr);
    ApplicationController::setStatusRequest({});
    m_core.reset();
    // Stopped only after the core is gone, so that windows opened while the designer closes still
    // get an answer.
    m_watch.stop();
    ApplicationController::setProgramFolder(QString());
    if (m_programServer.isEmpty())
        return m_server.stop();
    // As the program ends after its core.
    IPEAppProxy::finalize();
    QString error;
    // Closing the window need not have ended the server, for example while a flow is active, so it
    // is asked directly. A failure is only remembered at this point, so that the remaining
    // clean-up still runs.
    if (!stopServerOfDataRoot(m_programServer, m_programDataRoot))
        error = QStringLiteral("The server did not stop on request");
    // Empty again, the member marks the scenario as no longer started by startAsProgram().
    m_programServer.clear();
    DVCore::EnvManager::finalize();
    DVCore::AppPaths::setDataRoot(QString());
    return error;
}

WorkspaceWindow *DesignerScenario::window() const
{
    return m_core ? m_core->mainWindowObject() : nullptr;
}

FlowManager *DesignerScenario::flows() const
{
    return m_core ? m_core->flowManagerObject() : nullptr;
}

FlowDesignArea *DesignerScenario::canvas() const
{
    // Asks the class and not m_core, so unlike window() and flows() it does not depend on which
    // scenario it is called on.
    return WorkspaceCore::wsFlowCanvas();
}

void DesignerScenario::pushResponder(Responder responder)
{
    m_responders.append(std::move(responder));
}

// Removes the newest responder, whichever it is, so pushes and pops must be nested like brackets.
// On an empty list it does nothing.
void DesignerScenario::popResponder()
{
    if (!m_responders.isEmpty())
        m_responders.removeLast();
}

void DesignerScenario::answerModal()
{
    // Popups come first, because a menu opened from a modal dialog lies above it and has to go
    // before the dialog can be used again.
    QWidget *modal = QApplication::activePopupWidget();
    if (!modal)
        modal = QApplication::activeModalWidget();
    // The please-wait dialog is the designer's own waiting, not a question.
    // A window shown again once it has gone (the one preferences dialog)
    // is answered again.
    if (!modal)
        m_lastAnswered = nullptr;
    if (!modal || !modal->isVisible() || qobject_cast<ServerOperationDialog *>(modal))
        return;
    // A window whose answer is still under way (it opened another window,
    // which was answered and closed, so that it is the active one again) is
    // not answered a second time from within its own answer.
    for (const QPointer<QWidget> &answering : std::as_const(m_answering)) {
        if (answering == modal)
            return;
    }
    // Once per showing of a window: an answer that opens another window runs in a
    // callback of its own, so that this watch goes on answering meanwhile.
    if (modal == m_lastAnswered)
        return;
    // Set before the answer is queued, so that the ticks every 20 ms do not queue a second answer
    // for the same window.
    m_lastAnswered = modal;
    QPointer<QWidget> target(modal);
    QTimer::singleShot(0, this, [this, target] {
        // The window may have closed or been destroyed between the tick and this callback; the
        // QPointer is null in the latter case.
        if (!target || !target->isVisible())
            return;
        m_answering.append(target);
        // Takes the entry out on each way out of the callback. If the answer destroyed the window,
        // the stored pointer and the captured one are both null and still match.
        const auto answered = qScopeGuard([this, target] { m_answering.removeOne(target); });
        // A copy, because a responder may push or pop responders while it runs, as
        // pickFromCanvasMenu() does, and that would invalidate iterators into m_responders.
        const QList<Responder> responders = m_responders;
        for (auto it = responders.crbegin(); it != responders.crend(); ++it) {
            if ((*it)(target))
                return;
        }
        answerDefault(target);
    });
}

bool DesignerScenario::answerDefault(QWidget *modal)
{
    const QString className = QString::fromLatin1(modal->metaObject()->className());
    // Tested ahead of QDialog, since a message box is a QDialog too and would otherwise be
    // rejected instead of getting its default button. The note is written before the click, which
    // may close the box. Example: "QMessageBox|Save|Save the changes?"; for other windows the part
    // after the last bar is empty.
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        m_noted.append(className + QLatin1Char('|') + box->windowTitle() + QLatin1Char('|') + box->text());
        if (QPushButton *button = box->defaultButton())
            button->click();
        else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->accept();
        return true;
    }
    m_noted.append(className + QLatin1Char('|') + modal->windowTitle() + QLatin1Char('|'));
    if (auto *menu = qobject_cast<QMenu *>(modal))
        menu->close();
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
    return true;
}

void DesignerScenario::screenshot(const QString &step)
{
    if (QWidget *main = window())
        TestSupport::saveScreenshot(
            main, QStringLiteral("%1-%2").arg(++m_step, 2, 10, QLatin1Char('0')).arg(step));
}

// ---- acting

bool DesignerScenario::dragElementToCanvas(const QString &elementId, const QPoint &at)
{
    ElementsPane *pane = WorkspaceCore::wsElementsPane();
    ElementItem *item = pane ? pane->getElementItem(elementId) : nullptr;
    if (!item) {
        qWarning("DesignerScenario: no element \"%s\" in the elements pane", qPrintable(elementId));
        return false;
    }
    // A row in a collapsed group has no visible rectangle, and the rectangle is in viewport
    // coordinates. Expanding and scrolling must therefore come before visualItemRect().
    if (item->parent())
        item->parent()->setExpanded(true);
    pane->scrollToItem(item);
    const QRect row = pane->visualItemRect(item);
    QMimeData *captured = nullptr;
    // Takes the place of running the drag, which would block until a real mouse let go. The
    // callback writes to a local variable, so it has to be taken out again before this method
    // returns.
    pane->setDragRunner([&captured](QDrag *drag) { captured = copyOf(drag->mimeData()); });
    QTest::mousePress(pane->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::mouseRelease(pane->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    pane->setDragRunner({});
    if (!captured) {
        qWarning("DesignerScenario: pressing \"%s\" started no drag", qPrintable(elementId));
        return false;
    }
    return dropOnCanvas(captured, at);
}

bool DesignerScenario::dropOnCanvas(QMimeData *data, const QPoint &at)
{
    // Takes ownership at once, so the data is freed on return. It must live until the last event
    // is handled, since the events hold only the bare pointer.
    std::unique_ptr<QMimeData> owned(data);
    QWidget *viewport = canvas()->viewport();
    const QPoint entry(1, 1);
    // Enter, move and drop follow the order in which Qt delivers a real drag. They go to the
    // viewport, where a scroll area receives its mouse and drag events. Only the answer to the
    // drop decides the result.
    QDragEnterEvent enter(entry, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

// Follows the path one level per call: {"Add", "Basics", "Folder"} finds "Add", goes on in its
// submenu with {"Basics", "Folder"}, and triggers "Folder". The first entry with a matching text
// decides, even if a later one has the same text. Submenus are searched without being opened, so
// their entries must already exist.
bool DesignerScenario::pickInMenu(QMenu *menu, const QStringList &path)
{
    if (path.isEmpty())
        return false;
    for (QAction *action : menu->actions()) {
        if (plainText(action->text()) != path.first())
            continue;
        if (path.size() == 1) {
            if (!action->isEnabled())
                return false;
            action->trigger();
            return true;
        }
        return action->menu() && pickInMenu(action->menu(), path.mid(1));
    }
    return false;
}

bool DesignerScenario::pickFromCanvasMenu(const QPoint &at, const QStringList &path)
{
    bool picked = false;
    bool opened = false;
    // Declines anything but a menu, so a dialog opened by the triggered action goes on to the
    // older responders or the defaults. It captures locals by reference and must be popped before
    // this method returns.
    pushResponder([&](QWidget *modal) {
        auto *menu = qobject_cast<QMenu *>(modal);
        if (!menu)
            return false;
        opened = true;
        picked = pickInMenu(menu, path);
        menu->close();
        return true;
    });
    QWidget *viewport = canvas()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    // Relies on the canvas running its menu before sendEvent returns: the watch calls the
    // responder from within that wait, and by the next line both flags are settled.
    QApplication::sendEvent(viewport, &event);
    popResponder();
    return opened && picked;
}

void DesignerScenario::clickCanvas(const QPoint &at, Qt::KeyboardModifiers modifiers)
{
    QTest::mouseClick(canvas()->viewport(), Qt::LeftButton, modifiers, at);
}

void DesignerScenario::keyOnCanvas(int key, Qt::KeyboardModifiers modifiers)
{
    // Qt matches window shortcuts only in the active window, so without this a key would reach the
    // canvas but not the shell's actions.
    if (QApplication::activeWindow() != window()) {
        window()->activateWindow();
        QTest::qWaitForWindowActive(window());
    }
    canvas()->setFocus(Qt::MouseFocusReason);
    // The shortcuts act through the shell's actions, enabled as the
    // designer enables them when the canvas takes the focus.
    m_core->actions()->updateActions();
    QTest::keyClick(canvas(), Qt::Key(key), modifiers);
    // The key may have changed the selection or the flow, so the actions are brought up to date
    // for the next step.
    m_core->actions()->updateActions();
}

QPoint DesignerScenario::elementPoint(const QString &elementId) const
{
    FlowView *view = flows() ? flows()->activeFlow() : nullptr;
    FlowElementItem *item = view ? view->elementItems().value(elementId) : nullptr;
    if (!item || !item->scene())
        return QPoint(-1, -1);
    // The point depends on the current scroll position and zoom, so ask again after the view has
    // moved instead of keeping it.
    return canvas()->mapFromScene(item->sceneBoundingRect().center());
}

bool DesignerScenario::selectElement(const QString &elementId)
{
    const QPoint point = elementPoint(elementId);
    // A negative x is the mark for an element that is not drawn; one scrolled out past the left
    // edge gives it too.
    if (point.x() < 0)
        return false;
    clickCanvas(point);
    FlowView *view = flows()->activeFlow();
    const QList<FlowAbstractItem *> &selected = view->selectedItems();
    // Checks the outcome and not just the click: if another item covers the element's centre, the
    // click selects that one and the result is false.
    return selected.size() == 1 && selected.first() == view->elementItems().value(elementId);
}

QModelIndex DesignerScenario::shownPropertyRow(GuiLib::PropertiesExplorer *pane, const QString &name,
                                              QStringList *shown)
{
    QAbstractItemModel *model = pane ? pane->explorerModel() : nullptr;
    if (!model)
        return QModelIndex();
    // Depth first, so the first row with the name wins and later ones of the same name are not
    // reached. At most 200 rows are looked at under each parent. It is a std::function because the
    // lambda has to call itself.
    std::function<QModelIndex(const QModelIndex &, int)> find = [&](const QModelIndex &parent, int depth) {
        for (int row = 0; row < std::min(model->rowCount(parent), 200); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (shown)
                shown->append(index.data().toString());
            if (index.data().toString() == name)
                return index;
            if (depth < 3) {
                const QModelIndex inner = find(index, depth + 1);
                if (inner.isValid())
                    return inner;
            }
        }
        return QModelIndex();
    };
    return find(QModelIndex(), 0);
}

bool DesignerScenario::setShownProperty(const QString &name, const QString &value)
{
    GuiLib::PropertiesExplorer *pane = WorkspaceCore::wsPropertiesPane();
    QAbstractItemModel *model = pane ? pane->explorerModel() : nullptr;
    if (!model)
        return false;
    QStringList shown;
    const QModelIndex found = shownPropertyRow(pane, name, &shown);
    if (!found.isValid()) {
        qWarning("DesignerScenario: no property \"%s\" shown, only %s", qPrintable(name),
                 qPrintable(shown.join(QLatin1Char('|'))));
        return false;
    }
    // Names are in column 0 and values in column 1 of the same row. The result is the model's own,
    // so false can also mean that it refused the value.
    return model->setData(found.siblingAtColumn(1), value, Qt::EditRole);
}

// ---- seeing

QStringList DesignerScenario::drawnElementNames() const
{
    QStringList names;
    FlowView *view = flows() ? flows()->activeFlow() : nullptr;
    if (!view || !view->scene())
        return names;
    // The scene can hold other items besides elements. Plain graphics items are no QObjects, hence
    // dynamic_cast. items() returns them in stacking order, so the names are sorted to compare
    // equal whatever lies on top.
    for (QGraphicsItem *item : view->scene()->items()) {
        if (auto *element = dynamic_cast<FlowElementItem *>(item))
            names.append(elementName(*element->flowObject()));
    }
    names.sort();
    return names;
}

QStringList DesignerScenario::storedElementNames() const
{
    QStringList names;
    FlowView *view = flows() ? flows()->activeFlow() : nullptr;
    if (!view)
        return names;
    // Reads the file afresh instead of asking the open flow, so a change not yet written does not
    // show. Compared with drawnElementNames(), which is sorted the same way, this tells whether
    // the canvas and the file agree.
    std::unique_ptr<DVCore::Flow> stored(DVCore::Flow::open(view->filePath()));
    // A marker instead of an empty list, so that a failed read can't pass for a flow without
    // elements.
    if (!stored)
        return {QStringLiteral("<unreadable cache file>")};
    for (const DVCore::FlowObject &object : stored->getFlowObjects()) {
        if (object.getProperty(QStringLiteral("Class")) == QLatin1String("object"))
            names.append(elementName(object));
    }
    names.sort();
    return names;
}

QString DesignerScenario::elementId(const QString &name) const
{
    FlowView *view = flows() ? flows()->activeFlow() : nullptr;
    if (!view)
        return QString();
    // Searches the flow in memory. With two elements of one name, the first is returned. The id is
    // the one elementPoint() and selectElement() take, while dragElementToCanvas() looks up ids of
    // the elements pane.
    for (const DVCore::FlowObject &object : view->flow().getFlowObjects()) {
        if (object.getProperty(QStringLiteral("Class")) == QLatin1String("object")
            && elementName(object) == name)
            return object.getProperty(QStringLiteral("Id"));
    }
    return QString();
}

QStringList DesignerScenario::elementsPaneCatalogue() const
{
    return catalogueShownBy(WorkspaceCore::wsElementsPane());
}

QStringList DesignerScenario::catalogueShownBy(const ElementsPane *pane)
{
    QStringList shown;
    if (!pane)
        return shown;
    for (int g = 0; g < pane->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = pane->topLevelItem(g);
        QStringList ids;
        for (int row = 0; row < group->childCount(); ++row) {
            // The cast is unchecked, so the children of a group must all be ElementItem objects.
            auto *element = static_cast<ElementItem *>(group->child(row));
            if (!element->isHidden())
                ids.append(element->elementId());
        }
        // A group "Basics" with elements a, b and a hidden c gives "Basics: a,b". Hiding the group
        // does not hide its elements by their own flag, so a hidden group gives "Basics [hidden]:
        // a,b".
        shown.append(group->text(0) + (group->isHidden() ? QStringLiteral(" [hidden]") : QString())
                     + QStringLiteral(": ") + ids.join(QLatin1Char(',')));
    }
    return shown;
}

QStringList DesignerScenario::shownTexts(QAbstractItemView *view)
{
    QStringList texts;
    if (view && view->model())
        collectTexts(view->model(), view->rootIndex(), 0, texts);
    return texts;
}

QStringList DesignerScenario::filesPaneTexts() const
{
    return shownTexts(WorkspaceCore::wsFilesPane());
}

QStringList DesignerScenario::messagePaneTexts() const
{
    QStringList texts;
    if (!window())
        return texts;
    for (MessagePane *pane : window()->messagePanes()) {
        if (!pane)
            continue;
        // Header views are item views as well and share their table's model, so one text can turn
        // up several times. Look for the presence of a text, not for how often it comes.
        for (QAbstractItemView *view : pane->findChildren<QAbstractItemView *>()) {
            QAbstractItemModel *model = view->model();
            if (!model)
                continue;
            // Bounded: a database model hands its rows over in batches.
            for (int batch = 0; batch < 20 && model->canFetchMore(QModelIndex()); ++batch)
                model->fetchMore(QModelIndex());
            // Read after the fetching, because such a model counts only the rows it has fetched so
            // far. Each cell becomes an entry of its own, so a row of three columns adds three
            // texts.
            const int rows = std::min(model->rowCount(), 500);
            for (int row = 0; row < rows; ++row) {
                for (int column = 0; column < model->columnCount(); ++column)
                    texts.append(model->index(row, column).data().toString());
            }
        }
    }
    return texts;
}

// Expects a view that has a model. The search starts at the top of the model and not at the view's
// root index, and looks at a row, then its children, then the next row.
QModelIndex DesignerScenario::rowShowing(QAbstractItemView *view, const QString &text)
{
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data().toString() == text)
            return index;
        for (int child = 0; child < model->rowCount(index); ++child) {
            const QModelIndex inner = model->index(child, 0, index);
            if (inner.data().toString() == text)
                return inner;
        }
    }
    return {};
}

QString DesignerScenario::serverLogDatabase() const
{
    SarocConnection *connection = m_core ? m_core->sarocConnection() : nullptr;
    if (!connection)
        return QString();
    // The spy must exist before the request, or an answer that comes at once would be missed.
    QSignalSpy arrived(connection, &SarocConnection::databaseInfoArrived);
    connection->getDatabase();
    if (!QTest::qWaitFor([&arrived] { return !arrived.isEmpty(); }, kTimeout))
        return QString();
    return arrived.first().first().toString();
}

QStringList DesignerScenario::serverMessages(const QString &prefix) const
{
    const QString database = serverLogDatabase();
    if (database.isEmpty())
        return {QStringLiteral("<no log database>")};
    QStringList rows;
    const QString connectionName = QStringLiteral("DesignerScenario-log");
    {
        // Read only, beside the server's own writer.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(database);
        // The timeout is in milliseconds: a read that meets a lock held by the server waits up to
        // ten seconds before it fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            rows.append(QStringLiteral("<log database not opened: %1>").arg(db.lastError().text()));
        } else {
            QSqlQuery query(db);
            // Comparing with substr takes the prefix literally, where LIKE would treat % and _ as
            // wildcards. With the prefix "Flow", the first 4 characters must equal "Flow"; with an
            // empty one, length 0 compares "" with "" and lets the messages through.
            query.prepare(QStringLiteral("select operation, argument from logmessages "
                                         "where substr(operation, 1, :length) = :prefix order by id"));
            query.bindValue(QStringLiteral(":length"), int(prefix.size()));
            // A null QString is bound as SQL NULL, and a comparison with NULL is never true, so it
            // is replaced by an empty string.
            query.bindValue(QStringLiteral(":prefix"), prefix.isNull() ? QStringLiteral("") : prefix);
            if (!query.exec())
                rows.append(QStringLiteral("<log query failed: %1>").arg(query.lastError().text()));
            // Bounded: a log that runs away still ends the read.
            while (query.next() && rows.size() < 1000)
                rows.append(query.value(0).toString() + QLatin1Char('|') + query.value(1).toString());
        }
    }
    // The inner block has ended by now, so the database and query objects are gone. Qt warns that
    // the connection is still in use if it is removed while they exist.
    QSqlDatabase::removeDatabase(connectionName);
    return rows;
}
