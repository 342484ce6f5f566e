// The flow manager: cache file names, reconciling the server's flows with
// the host cache, the state polling and adding a new flow through the
// please-wait dialog against a scripted designer service on 127.0.0.1.
#include "scriptedpeer.h"
#include "boxclicker.h"
#include "designer/connection/sarocconnection.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowabstractitem.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/flowmanager/flowmanager.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "guilib/property/propertycollection.h"
#include "tests/support/screenshots.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/userspane/flowmanagerpoints.h"
#include "designer/dialogs/passworddialog.h"
#include "guilib/shell/configurationmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/jobs/passwordhash.h"
#include "core/jobs/userdatabase.h"
#include "designer/canvas/tests/canvasfixtures.h"
#include "tests/support/temproot.h"
#include <QAbstractButton>
#include <QInputDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QUndoStack>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

// Builds an empty flow with the given id and writes the two header fields the manager goes by. The
// header is a handle on the flow, not a separate copy, so values set through it end up in the
// returned flow. The caller owns the result. An empty id stands for a flow the server has not
// numbered yet.
std::unique_ptr<DVCore::Flow> makeFlow(const QString &id, const QString &name,
                                       const QString &timeStamp)
{
    // createEmptyFlow hands back a raw pointer; wrapping it at once keeps the flow from leaking
    // whatever happens below.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(id));
    DVCore::FlowObject header = flow->getHeader();
    for (const auto &[field, value] : {std::pair{QStringLiteral("Name"), name},
                                       std::pair{QStringLiteral("TimeStamp"), timeStamp}}) {
        // The field is created just when the empty flow lacks it, so the helper works whether or
        // not the header comes with a Name or TimeStamp.
        if (!header.hasField(field))
            header.createField(field);
        header.getField(field).setValue(value);
    }
    return flow;
}

// The text of a flow as the server would send it. The temporary flow dies at the end of the
// statement; the returned string is independent of it.
QString flowXml(const QString &id, const QString &name, const QString &timeStamp)
{
    return makeFlow(id, name, timeStamp)->toXmlString();
}

// Two stamps an hour apart, for the contest between cache and server. A cached flow wins when its
// stamp is later than the server's (kLate against kEarly); on a tie (kEarly against kEarly) the
// server's flow is taken.
const QString kEarly = QStringLiteral("01.02.2026 10:00:00.000");
const QString kLate = QStringLiteral("01.02.2026 11:00:00.000");

// Closes every message box that opens, noting its title and text.
struct BoxResponder
{
    // A modal box runs its own event loop, so the test's code stands still inside the call that
    // opened it. The timer keeps firing in that nested loop and closes the box from there. The
    // responder therefore has to exist before the call that may open a box.
    BoxResponder()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The cast gives null both when nothing is modal and when the modal widget is
            // something else, such as the please-wait dialog. Those ticks do nothing, and the next
            // one looks again 20 ms later.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Title and text are joined by a bar, so a test can check the title with
            // startsWith("Flow creation failed|") and look for the message in the rest.
            boxes.append(box->windowTitle() + QLatin1Char('|') + box->text());
            box->accept();
        });
        timer.start();
    }
    QTimer timer;
    QStringList boxes;
};

// The flows pane as the manager sees it: a chosen selection, and a record
// of what the manager asked of it.
class FakePane : public Omvika::FlowPaneLink
{
public:
    // The pane records ids, not view pointers, so the lists can still be compared after the
    // manager has let go of a removed view.
    void addFlow(FlowView *view) override { added.append(view->flowId()); }
    void removeFlow(FlowView *view) override { removed.append(view->flowId()); }
    // The test fills the selection with views the manager owns. The pane does not own them, and
    // the list keeps its old pointers until the test assigns a new one.
    QList<FlowView *> selectedFlows() const override { return selection; }
    void cacheSelectedGroupsForRemoval() override { ++groupsCached; }
    void removeCachedGroups() override { ++groupsRemoved; }
    QList<FlowView *> selection;
    QStringList added;
    QStringList removed;
    int groupsCached = 0;
    int groupsRemoved = 0;
};

// Answers each question box with `answer`, noting its text.
struct QuestionResponder
{
    // Works from a timer like BoxResponder, but presses a particular button. What the caller
    // learns from a question box is which standard button was clicked, so merely closing it would
    // not do as a Yes or a No.
    explicit QuestionResponder(QMessageBox::StandardButton answer)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.append(box->windowTitle() + QLatin1Char('|') + box->text());
            // A box without the wanted button, such as a plain notice with OK alone, gives null
            // here. It is accepted instead, so that the test does not hang in the box's event
            // loop.
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->accept();
        });
        timer.start();
    }
    QTimer timer;
    QStringList texts;
};

// Answers the lock and unlock password dialogs with `password` (Cancel for
// a null text) and accepts every message box, noting titles and texts.
struct PasswordResponder
{
    // Tells a null text from an empty one: null cancels the dialog, while empty accepts it with no
    // password, which is how a flow gets locked without one. Message boxes are accepted in both
    // cases and are kept in a list apart from the password dialogs.
    explicit PasswordResponder(const QString &password)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, password] {
            // The modal widget is fetched once per tick and tried against three types. A failed
            // unlock first shows the password prompt and then a message box; these are met on
            // different ticks, as one closes before the other opens.
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                boxes.append(box->windowTitle() + QLatin1Char('|') + box->text());
                box->accept();
            } else if (auto *dialog = qobject_cast<Omvika::PasswordDialog *>(modal)) {
                dialogs.append(dialog->windowTitle());
                // Both edits get the same text, so the password and its confirmation agree.
                dialog->m_pPasswordEdit->setText(password);
                dialog->m_pConfirmEdit->setText(password);
                // The null test decides, not isEmpty: QString() rejects the dialog,
                // QStringLiteral("") accepts it.
                password.isNull() ? dialog->reject() : dialog->accept();
            } else if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                // A QInputDialog is noted as "title|label", whereas the PasswordDialog above is
                // noted by its title alone. The expected lists in the lock and unlock tests differ
                // in form for that reason.
                dialogs.append(input->windowTitle() + QLatin1Char('|') + input->labelText());
                input->setTextValue(password);
                password.isNull() ? input->reject() : input->accept();
            }
        });
        timer.start();
    }
    QTimer timer;
    QStringList dialogs;
    QStringList boxes;
};

// The new-flow wizard's stand-in: cancelled, or ending with a flow or with
// a list of packages to import.
class FakeWizard : public Omvika::NewFlowWizardLink
{
public:
    // Returns at once without showing anything, so the answer is settled by `accepted` before the
    // manager runs the wizard.
    bool run() override { return accepted; }
    // Moves the flow out, so a second call would give null. The manager becomes the owner, as it
    // would with a real wizard.
    std::unique_ptr<DVCore::Flow> takeFlow() override { return std::move(flow); }
    QStringList importList() const override { return imports; }
    bool accepted = true;
    std::unique_ptr<DVCore::Flow> flow;
    QStringList imports;
};

// Reads the password property exactly as it is stored on the Locked field, so a test can tell a
// hashed password from an old scrambled one and from none at all.
QString lockPassword(const FlowView *view)
{
    return view->flow().getHeader().getField(QStringLiteral("Locked")).getProperty(
        QStringLiteral("LockPassword"));
}

// The answer "true" to `operation`.
ScriptedPeer::Answer trueResult(const char *operation)
{
    // Shared by RemoveFlow, StartFlow and StopFlow, which answer in the same form. The operation
    // name goes into the response as well, so it has to match the operation the answer is scripted
    // for.
    return ScriptedPeer::normal(ScriptedPeer::response(operation, "<result>true</result>"));
}

// An accepted submission in its smallest form: no changed flow comes back and the result lists no
// problems. Tests that need the server to return a flow or to refuse one fill in outputFlowXml or
// resultXml themselves.
ScriptedPeer::Answer cleanSubmission()
{
    return ScriptedPeer::normal(ScriptedPeer::response(
        "SubmitFlow", "<result><outputFlowXml></outputFlowXml><resultXml></resultXml></result>"));
}

} // namespace

// Drives a real manager, connection and wait dialog against the scripted peer. Qt Test calls init
// before and cleanup after every test function, and for a data-driven one around each row, so no
// row sees the server script or cache files of another. Methods ending in _data supply the rows of
// the test whose name they extend.
class tst_FlowManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cacheFileNamesCountUp();
    void startManagerReconciles();
    void pointsNamesAndFoldersOfManagedFlows();
    void showElementAndProblemJob();
    void startManagerFailureKeepsOldCache();
    void pollingUntilSettled();
    void addManagedFlowGetsServerId();
    void addManagedFlowRefused();
    void duplicateNamesCopies();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void startAndStopSelected();
    void packageNames_data();
    void packageNames();
    void exportNamesPackagesByFlow();
    void importAddsServerFlow();
    void importNamesTheFileThatFailed();
    void startManagerWritesBeforeDeleting();
    void processingOffAndOn();
    void startLastActiveFlowsOfTheLayout();
    void newFlowFromWizard_data();
    void newFlowFromWizard();
    void lockAndUnlock();
    void unlockCancelledChangesNothing();
    void adjustmentKeepsFlowsWithoutBackup();
    void adjustmentCancelledQuits();
    void storedStatusDecides();
    void emptyListsStillFinish_data();
    void emptyListsStillFinish();
    void startAndStopRefreshPanes();
    void duplicateValidatesTheCopy();
    void currentFlowTakesElements();

private:
    // The folder where the manager is expected to cache flows for the scripted server. Tests use
    // it to plant files before a start and to inspect them afterwards.
    QString hostFolder() const;
    // A manager that has not been started yet, for tests that plant cache files, set hooks or
    // build the server list themselves.
    std::unique_ptr<FlowManager> manager();
    // A manager started with server flows "1", "2", ... of these names,
    // reporting to `pane`; null when the start failed.
    std::unique_ptr<FlowManager> started(const QStringList &names,
                                         Omvika::FlowPaneLink *pane = nullptr);

    // These members build on one another: the dialog holds a plain pointer to the connection, and
    // the connection is made with the peer's port. init creates them in the order of declaration
    // and cleanup drops them in reverse.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<SarocConnection> m_connection;
    std::unique_ptr<Omvika::ServerOperationDialog> m_dialog;
};

void tst_FlowManager::init()
{
    // The counter behind the cache file names belongs to the class, not to one manager, so it
    // would otherwise run on from the previous test. With the reset, the first name handed out is
    // "flows 00000.xml" again.
    FlowManager::resetFileCounter();
    m_root = std::make_unique<TestSupport::TempRoot>();
    // A failed QVERIFY returns from init, and Qt Test then skips the test function. The later
    // steps can thus rely on the earlier ones having worked.
    QVERIFY(m_root->isValid());
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    m_peer = std::make_unique<ScriptedPeer>();
    // The peer has to be listening before the connection is made, because the port passed to the
    // connection below is read from the running peer.
    QVERIFY(m_peer->start());
    m_connection = std::make_unique<SarocConnection>(
        QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
        QStringLiteral("designer"), QStringLiteral("127.0.0.1"), m_peer->port());
    m_dialog = std::make_unique<Omvika::ServerOperationDialog>(m_connection.get(), nullptr);
}

void tst_FlowManager::cleanup()
{
    // The dialog goes first since it points at the connection; the peer outlives the connection
    // that talks to it, and the folders go last. A test's manager is a local variable and so is
    // already gone by now, which matters because it holds plain pointers to the dialog and the
    // connection.
    m_dialog.reset();
    m_connection.reset();
    m_peer.reset();
    m_data.reset();
    m_root.reset();
}

QString tst_FlowManager::hostFolder() const
{
    // The last part of the path is the host name given to the connection in init. If one is
    // changed the other has to follow, or the tests would plant and look for files in a folder the
    // manager does not use.
    return m_data->path() + QStringLiteral("/Managed Flows/Remote Flows/127.0.0.1");
}

std::unique_ptr<FlowManager> tst_FlowManager::manager()
{
    // The manager borrows the dialog and the connection, which stay with the fixture. It gets the
    // temporary data folder, so its caches and backups land there.
    return std::make_unique<FlowManager>(m_dialog.get(), m_connection.get(), m_data->path());
}

// Ids follow the position in the list, starting from 1: {"Orders", "Live"} gives flow "1" named
// Orders and flow "2" named Live. All flows carry the early stamp. An empty list is a valid start
// with no flows.
std::unique_ptr<FlowManager> tst_FlowManager::started(const QStringList &names,
                                                      Omvika::FlowPaneLink *pane)
{
    QList<QString> server;
    for (int i = 0; i < names.size(); ++i)
        server.append(flowXml(QString::number(i + 1), names.at(i), kEarly));
    auto flows = manager();
    // The pane is set before the start, so the manager knows it by the time flows are loaded. A
    // null pane is allowed.
    flows->setFlowPane(pane);
    // QVERIFY cannot be used in a function that returns a value, so failure is passed on as a null
    // pointer. Callers check it with QVERIFY(flows) before going on.
    if (!flows->startManager(&server))
        return {};
    return flows;
}

void tst_FlowManager::cacheFileNamesCountUp()
{
    auto flows = manager();
    QList<QString> none;
    // A start with no server flows uses up no file name, so the count below begins at zero.
    QVERIFY(flows->startManager(&none));
    const QString folder = hostFolder();
    QCOMPARE(flows->managedFolder().absolutePath(), folder);
    // Asking for a name moves the counter on even though no file is written: two calls in a row
    // give 00000 and 00001. A name handed out is therefore not offered again to a second flow
    // before the first one is saved.
    QCOMPARE(flows->generateManagedFilePath(), folder + QStringLiteral("/flows 00000.xml"));
    QCOMPARE(flows->generateManagedFilePath(), folder + QStringLiteral("/flows 00001.xml"));
    // An empty file is enough, as it is the existence of the name that counts and not its content.
    // With 00002 taken, the counter steps over it to 00003.
    QFile taken(folder + QStringLiteral("/flows 00002.xml"));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    QCOMPARE(flows->generateManagedFilePath(), folder + QStringLiteral("/flows 00003.xml"));
}

void tst_FlowManager::startManagerReconciles()
{
    QVERIFY(QDir().mkpath(hostFolder()));
    // Cached: 1 newer than the server, 2 as old as the server, 3 unknown to it.
    QVERIFY(makeFlow(QStringLiteral("1"), QStringLiteral("cached one"), kLate)
                ->save(hostFolder() + QStringLiteral("/flows 00000.xml"), false));
    QVERIFY(makeFlow(QStringLiteral("2"), QStringLiteral("cached two"), kEarly)
                ->save(hostFolder() + QStringLiteral("/flows 00001.xml"), false));
    QVERIFY(makeFlow(QStringLiteral("3"), QStringLiteral("cached three"), kEarly)
                ->save(hostFolder() + QStringLiteral("/flows 00007.xml"), false));
    // The server's order (2, 1, 4) differs from the cache's to show that flows are matched by id
    // and not by position.
    QList<QString> server{flowXml(QStringLiteral("2"), QStringLiteral("server two"), kEarly),
                          flowXml(QStringLiteral("1"), QStringLiteral("server one"), kEarly),
                          flowXml(QStringLiteral("4"), QStringLiteral("server four"), kLate)};
    // Nothing is read when the manager is constructed; the cache planted above comes into play in
    // startManager. The spy can therefore be attached first and still see the signals of the
    // start.
    auto flows = manager();
    QSignalSpy changed(flows.get(), &FlowManager::flowsChanged);
    QVERIFY(flows->startManager(&server));
    // The server's list decides which flows exist. Flow 3 is in the cache alone and is dropped;
    // flow 4 is new and is added. The keys come out in the order of the id strings.
    QCOMPARE(flows->managedFlows().keys(),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4")}));
    // For flow 1 the cached copy carries 11:00 against the server's 10:00, so the cached name
    // stays. For flow 2 both say 10:00, and the server's name replaces the cached one.
    QCOMPARE(flows->getFlowName(QStringLiteral("1")), QStringLiteral("cached one"));
    QCOMPARE(flows->getFlowName(QStringLiteral("2")), QStringLiteral("server two"));
    QCOMPARE(flows->getFlowName(QStringLiteral("4")), QStringLiteral("server four"));
    // An id the manager does not hold gives an empty name, not an error.
    QCOMPARE(flows->getFlowName(QStringLiteral("3")), QString());
    // Loading tells nothing about what a flow is doing on the server. Each one begins as
    // "Undefined" and goes on the watch list, and the polling that startManager switches on has to
    // find out the state.
    for (FlowView *view : flows->managedFlows())
        QCOMPARE(view->flowStatus(), QStringLiteral("Undefined"));
    QCOMPARE(flows->watchList().keys(), flows->managedFlows().keys());
    QVERIFY(flows->isPolling());
    QVERIFY(changed.count() >= 1);

    // Exactly one owner-only file per flow, none of the old ones.
    const QStringList files = QDir(hostFolder()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    for (const QString &name : files) {
        // Just the common part of the names is checked, because the new numbers depend on which
        // names the old cache still occupied while the new files were being written.
        QVERIFY(name.startsWith(QLatin1String("flows 0000")));
        // Masks the permissions with the two read flags of group and others; an empty result means
        // neither is set.
        QCOMPARE(QFile::permissions(hostFolder() + QLatin1Char('/') + name)
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }
    // Opens each file through the path its view holds. This catches views that were given each
    // other's paths, which a count of the files would miss.
    for (FlowView *view : flows->managedFlows()) {
        std::unique_ptr<DVCore::Flow> stored(DVCore::Flow::open(view->filePath()));
        QVERIFY(stored);
        QCOMPARE(stored->getId(), view->flowId());
    }
}

// What the users and files panes ask of the managed flows: the remote-client
// points by flow and numeric object id, element names and backing folders.
void tst_FlowManager::pointsNamesAndFoldersOfManagedFlows()
{
    using namespace CanvasFixtures;
    // The backing folder is made for real in the temporary data folder, and its path goes into the
    // Folder element below.
    const QString inbox = m_data->path() + QStringLiteral("/inbox");
    QVERIFY(QDir().mkpath(inbox));
    auto first = newFlow(QStringLiteral("1"), QStringLiteral("First"));
    // Ids 10 and 9 are added in that order, and as text "10" also sorts before "9". The list
    // expected below has 9 first, so neither insertion order nor string order would pass.
    addElement(*first, "10", "Checkpoint", "Approve", 300, 10);
    addElement(*first, "9", "SubmitPoint", "Upload", 10, 10);
    addElement(*first, "2", "Folder", "In", 150, 10, {QStringLiteral("Path=") + inbox});
    addConnection(*first, "3", "9", "2");
    auto second = newFlow(QStringLiteral("2"), QStringLiteral("Second"));
    addElement(*second, "1", "Checkpoint", "Check", 10, 10);
    // The second flow is sent first, so the expected grouping by flow id cannot come from the
    // order of arrival.
    QList<QString> server{second->toXmlString(), first->toXmlString()};
    auto flows = manager();
    QVERIFY(!flows->holdsServerFlows());
    QVERIFY(flows->startManager(&server));
    QVERIFY(flows->holdsServerFlows());

    // The caller owns the points in the returned list and has to delete them.
    QList<DVCore::MiraboPoint *> points = flows->getPointList();
    QStringList seen;
    for (DVCore::MiraboPoint *point : points) {
        // Turns each point into "flow/element/kind", for example "1/9/submit", so that order, ids
        // and type are checked in one comparison.
        seen.append(QStringLiteral("%1/%2/%3").arg(point->getFlowId(), point->getElementId())
                        .arg(point->getType() == DVCore::PointCheckpoint ? "check" : "submit"));
    }
    // Deleted before the comparison, since a failing QCOMPARE returns from the function and would
    // leave the points behind. The strings in `seen` no longer need them.
    qDeleteAll(points);
    QCOMPARE(seen, (QStringList{QStringLiteral("1/9/submit"), QStringLiteral("1/10/check"),
                                QStringLiteral("2/1/check")}));

    QCOMPARE(flows->getObjectName(QStringLiteral("1"), QStringLiteral("10")), QStringLiteral("Approve"));
    // Id 3 exists in flow 1 but is a connection, so it has no element name. Flow 7 in the next
    // line does not exist at all. Both give an empty string.
    QCOMPARE(flows->getObjectName(QStringLiteral("1"), QStringLiteral("3")), QString());
    QCOMPARE(flows->getObjectName(QStringLiteral("7"), QStringLiteral("1")), QString());
    const QMultiMap<QString, QString> folders = flows->getAllBackingPaths(QStringLiteral("1"));
    QCOMPARE(folders.size(), 1);
    // The map goes from folder path to "element id-/-element name", here "2-/-In" for element 2
    // named In. It is a multimap, so several elements can share one folder.
    QCOMPARE(folders.value(inbox), QStringLiteral("2-/-In"));
    QVERIFY(flows->getAllBackingPaths(QStringLiteral("2")).isEmpty());
    QVERIFY(flows->getAllBackingPaths(QStringLiteral("7")).isEmpty());

    // The users pane reaches the same through its adapter.
    Omvika::FlowManagerPoints adapter(flows.get());
    QVERIFY(adapter.holdsServerFlows());
    QCOMPARE(adapter.getFlowName(QStringLiteral("2")), QStringLiteral("Second"));
    QCOMPARE(adapter.getObjectName(QStringLiteral("1"), QStringLiteral("9")), QStringLiteral("Upload"));
    points = adapter.getPointList();
    QCOMPARE(points.size(), 3);
    qDeleteAll(points);
}

// The dashboard's requests: an element is brought into view and selected
// alone, its properties shown; a problem job opens the flow's problem jobs
// folder and the job in the files pane.
void tst_FlowManager::showElementAndProblemJob()
{
    using namespace CanvasFixtures;
    // Three elements and a connection: 2 and 7 are plain folders joined by connection 8, and 5 is
    // the folder for problem files. The second flow, 4, is there so that the manager has to pick
    // the right one.
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Jobs"));
    addElement(*flow, "2", "Folder", "In", 10, 10);
    addElement(*flow, "5", "ProblemFilesFolder", "Problems", 150, 10);
    addElement(*flow, "7", "Folder", "Out", 300, 10);
    addConnection(*flow, "8", "2", "7");
    QList<QString> server{flow->toXmlString(),
                          makeFlow(QStringLiteral("4"), QStringLiteral("Other"), kEarly)->toXmlString()};
    auto flows = manager();
    QVERIFY(flows->startManager(&server));
    Omvika::FlowDesignArea area;
    area.resize(500, 300);
    GuiLib::PropertiesExplorer explorer;
    // The area and the explorer are declared after the manager and so are destroyed before it. For
    // that reason the test takes them back with null pointers at the end.
    flows->setDesignArea(&area);
    flows->setPropertiesExplorer(&explorer);
    QStringList shownJobs;
    // The files pane is replaced by a function that notes the path. It holds a reference to the
    // local list, so it is good for as long as this test runs.
    flows->setJobShower([&shownJobs](const QString &path) { shownJobs.append(path); });
    FlowView *view = flows->managedFlows().value(QStringLiteral("1"));

    // While the canvas is hidden the flow is activated, nothing selected.
    flows->showFlowElement(QStringLiteral("1"), QStringLiteral("7"));
    // Showing an element does two things in turn: activating its flow, which puts it on the
    // canvas, and selecting the item. With the area hidden, the first still happens and the second
    // is left out.
    QCOMPARE(flows->activeFlow(), view);
    QCOMPARE(area.m_pCurrentFlow, view);
    QVERIFY(view->selectedItems().isEmpty());

    area.show();
    // The manager goes by whether the canvas is visible, and a window may take a moment to appear
    // after show(). Waiting here keeps the next call from meeting a canvas that is not up yet.
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QSignalSpy changed(flows.get(), &FlowManager::flowsChanged);
    flows->showFlowElement(QStringLiteral("1"), QStringLiteral("8"));
    // Id 8 is a connection, so items are looked up among the connections as well as the elements.
    // The explorer below has to show the properties of this same item.
    QCOMPARE(view->selectedItems(), (QList<Omvika::FlowAbstractItem *>{view->connectionItems().value("8")}));
    QCOMPARE(explorer.explorerModel()->root(), view->connectionItems().value("8")->properties());
    QVERIFY(changed.count() >= 1);
    flows->showFlowElement(QStringLiteral("1"), QStringLiteral("99")); // no such item
    // Asking for an item that does not exist leaves one item selected, and asking for an unknown
    // flow leaves the active flow in place.
    QCOMPARE(view->selectedItems().size(), 1);
    flows->showFlowElement(QStringLiteral("9"), QStringLiteral("2")); // no such flow
    QCOMPARE(flows->activeFlow(), view);

    // The call names element 2, but the selection goes to element 5, the flow's
    // ProblemFilesFolder. The job path is handed on to the job shower unchanged.
    flows->showJob(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("/data/ProblemFiles/_0A1B2_job.pdf"));
    QCOMPARE(view->selectedItems(), (QList<Omvika::FlowAbstractItem *>{view->elementItems().value("5")}));
    QCOMPARE(shownJobs, QStringList{QStringLiteral("/data/ProblemFiles/_0A1B2_job.pdf")});
    TestSupport::saveScreenshot(&area, QStringLiteral("canvas-showing-problem-jobs-folder"));

    // Two selected items: no properties; select all on the active flow.
    flows->selectAll();
    // The flow has four items, elements 2, 5 and 7 and connection 8; selecting all is expected to
    // give three. With more than one item selected there is no single set of properties to show,
    // so the explorer is emptied.
    QCOMPARE(view->selectedItems().size(), 3);
    QCOMPARE(explorer.model()->rowCount(explorer.rootIndex()), 0); // shows nothing

    // Unloading the active flow clears the canvas.
    flows->unloadFlow(view);
    // The canvas holds a plain pointer to the flow, so unloading has to clear the area's pointer
    // along with the manager's own active flow.
    QCOMPARE(flows->activeFlow(), nullptr);
    QCOMPARE(area.m_pCurrentFlow, nullptr);
    // Detaches the area and the explorer while they still exist. They are destroyed before the
    // manager, which would otherwise be left with pointers to them.
    flows->setDesignArea(nullptr);
    flows->setPropertiesExplorer(nullptr);
}

void tst_FlowManager::startManagerFailureKeepsOldCache()
{
    QVERIFY(QDir().mkpath(hostFolder()));
    const QString old = hostFolder() + QStringLiteral("/flows 00000.xml");
    QVERIFY(makeFlow(QStringLiteral("1"), QStringLiteral("kept"), kLate)->save(old, false));
    // The first flow is good and the second cannot be parsed. The start has to fail as a whole,
    // without keeping the flow that could be read.
    QList<QString> server{flowXml(QStringLiteral("2"), QStringLiteral("fine"), kEarly),
                          QStringLiteral("<not a flow")};
    auto flows = manager();
    QVERIFY(!flows->startManager(&server));
    QVERIFY(flows->managedFlows().isEmpty());
    // The cache still holds its one old file: flow 1 was not deleted although the server's list
    // did not name it, and no file for flow 2 was left behind.
    QCOMPARE(QDir(hostFolder()).entryList(QDir::Files), QStringList{QStringLiteral("flows 00000.xml")});
    std::unique_ptr<DVCore::Flow> stored(DVCore::Flow::open(old));
    QVERIFY(stored);
    QCOMPARE(stored->getFlowName(), QStringLiteral("kept"));
}

void tst_FlowManager::pollingUntilSettled()
{
    // Operations without a script of their own get the Closed answer, so the states in this test
    // come from the signals it emits and not from the polling requests.
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flows = started({QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(flows);
    // Until the server answers, a loaded flow may be running there.
    QVERIFY(!flows->hasActiveFlows());
    // "Not active" and "unknown" are separate questions. A caller that asked only for active flows
    // would take a freshly loaded flow for a stopped one.
    QVERIFY(flows->hasFlowsOfUnknownState());
    // Emitting the connection's signal by hand stands for a status answer from the server. The
    // manager has dealt with it by the time the emit returns, as the next line relies on.
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Starting"));
    // Flow 1 is known now but flow 2 is not, and a single unknown flow is enough for a yes.
    QVERIFY(flows->hasFlowsOfUnknownState());
    emit m_connection->flowStatusArrived(QStringLiteral("2"), QStringLiteral("Running"));
    QVERIFY(!flows->hasFlowsOfUnknownState());
    // A status for an id the manager does not hold is dropped: flow 1 keeps its state and 9 does
    // not get onto the watch list.
    emit m_connection->flowStatusArrived(QStringLiteral("9"), QStringLiteral("Running"));
    QCOMPARE(flows->managedFlows().value(QStringLiteral("1"))->flowStatus(),
             QStringLiteral("Starting"));
    QVERIFY(!flows->watchList().contains(QStringLiteral("9")));
    // Calls the timer's slot by name, so a tick happens now instead of after the timer's interval.
    // If the slot is renamed, invokeMethod returns false and this check fails.
    QVERIFY(QMetaObject::invokeMethod(flows.get(), "statusCheckTimerTick"));
    // Settled flows leave the list at a tick, not when their status arrives. Flow 2 is "Running"
    // and goes; flow 1 is "Starting", a state still on its way to another, and stays.
    QCOMPARE(flows->watchList().keys(), QStringList{QStringLiteral("1")});
    QVERIFY(flows->isPolling());
    // A word the manager does not know is not stored as it is. The flow falls back to "Undefined".
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Bogus"));
    QCOMPARE(flows->managedFlows().value(QStringLiteral("1"))->flowStatus(),
             QStringLiteral("Undefined"));
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Ready"));
    // Two ticks are run because emptying the list and stopping the timer need not happen in the
    // same one: a tick can drop the settled flow 1, and the next finds nothing left to watch.
    QVERIFY(QMetaObject::invokeMethod(flows.get(), "statusCheckTimerTick"));
    QVERIFY(QMetaObject::invokeMethod(flows.get(), "statusCheckTimerTick"));
    QVERIFY(flows->watchList().isEmpty());
    QVERIFY(!flows->isPolling());
    // Flow 2 is still "Running". Being off the watch list does not make a flow inactive.
    QVERIFY(flows->hasActiveFlows());
}

void tst_FlowManager::addManagedFlowGetsServerId()
{
    // A new flow needs two answers in turn: GetUniqueId supplies the id, then SubmitFlow takes the
    // flow and may send it back changed.
    m_peer->script("GetUniqueId", ScriptedPeer::normal(ScriptedPeer::response(
                                      "GetUniqueId", "<uniqueId>41</uniqueId>")));
    // The returned flow is XML carried as text inside the XML of the answer, so its markup has to
    // be escaped or it would be read as part of the response itself.
    const QString answered =
        flowXml(QStringLiteral("41"), QStringLiteral("New flow"), kLate).toHtmlEscaped();
    m_peer->script("SubmitFlow",
                   ScriptedPeer::normal(ScriptedPeer::response(
                       "SubmitFlow", "<result><outputFlowXml>" + answered.toUtf8()
                                         + "</outputFlowXml><resultXml></resultXml></result>")));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flows = manager();
    QList<QString> none;
    QVERIFY(flows->startManager(&none));
    auto flow = makeFlow(QString(), QStringLiteral("New flow"), kEarly);
    // The flow goes in by plain pointer and the test's unique_ptr remains its owner. What comes
    // back is the manager's own view.
    FlowView *view = flows->addManagedFlow(flow.get(), true, true, false);
    QVERIFY(view);
    QCOMPARE(view->flowId(), QStringLiteral("41"));
    // The new id is also written into the flow the caller passed in, which started out with an
    // empty one.
    QCOMPARE(flow->getId(), QStringLiteral("41"));
    QCOMPARE(flows->managedFlows().value(QStringLiteral("41")), view);
    // An accepted submission does not say what state the flow is in, so an added flow begins like
    // a loaded one: "Undefined" and watched.
    QCOMPARE(view->flowStatus(), QStringLiteral("Undefined"));
    QVERIFY(flows->watchList().contains(QStringLiteral("41")));
    QVERIFY(QFile::exists(view->filePath()));
}

void tst_FlowManager::addManagedFlowRefused()
{
    m_peer->script("GetUniqueId", ScriptedPeer::normal(ScriptedPeer::response(
                                      "GetUniqueId", "<uniqueId>42</uniqueId>")));
    // The submission is answered properly, but its result carries an Abort with a message. A
    // refusal is thus something to be read from the result and not a failed request.
    m_peer->script("SubmitFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "SubmitFlow", "<result><outputFlowXml></outputFlowXml>"
                                                   "<resultXml>&lt;Data&gt;&lt;Abort Message=\"No input folder\"/&gt;"
                                                   "&lt;/Data&gt;</resultXml></result>")));
    auto flows = manager();
    QList<QString> none;
    QVERIFY(flows->startManager(&none));
    // Has to be running before addManagedFlow, which does not return until the error box is
    // closed.
    BoxResponder responder;
    auto flow = makeFlow(QString(), QStringLiteral("Refused"), kEarly);
    QVERIFY(!flows->addManagedFlow(flow.get(), true, true, false));
    QVERIFY(flows->managedFlows().isEmpty());
    QCOMPARE(responder.boxes.size(), 1);
    // The title says what failed, and the text passes on the server's own message from the Abort
    // element.
    QVERIFY(responder.boxes.first().startsWith(QLatin1String("Flow creation failed|")));
    QVERIFY(responder.boxes.first().contains(QLatin1String("No input folder")));
    // The server does not hold the flow, so neither does the cache.
    QVERIFY(QDir(hostFolder()).entryList(QDir::Files).isEmpty());

    // Replaces the earlier script for the operation. Now the very first step fails, so there is no
    // id to submit under, and the user gets a different message from that of a refused flow.
    m_peer->script("GetUniqueId", ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    QVERIFY(!flows->addManagedFlow(flow.get(), true, true, false));
    QCOMPARE(responder.boxes.size(), 2);
    QCOMPARE(responder.boxes.last(),
             QStringLiteral("Failed to add flow|Failed to add flow with the following message:\n"
                            "Failed to receive the flow ID from server."));
}

void tst_FlowManager::duplicateNamesCopies()
{
    // Builds the answer for one id. scriptSequence hands the three out in order, so the copies
    // become flows 50, 51 and 52.
    auto idAnswer = [](const char *id) {
        return ScriptedPeer::normal(ScriptedPeer::response(
            "GetUniqueId", QByteArray("<uniqueId>") + id + "</uniqueId>"));
    };
    m_peer->scriptSequence("GetUniqueId", {idAnswer("50"), idAnswer("51"), idAnswer("52")});
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto original = makeFlow(QStringLiteral("7"), QStringLiteral("Orders"), kEarly);
    // The original is put into a folder so that there is something a copy could wrongly inherit;
    // each copy is checked below to have no FlowFolder field.
    original->setFolderName(QStringLiteral("Customer A"));
    QList<QString> server{original->toXmlString()};
    auto flows = manager();
    QVERIFY(flows->startManager(&server));
    flows->managedFlows().value(QStringLiteral("7"))->setFlowStatus(QStringLiteral("Ready"), false);
    FlowView *orders = flows->managedFlows().value(QStringLiteral("7"));
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        // The same original is copied three times. Its name stays free of any suffix, so the
        // numbering has to come from the names of the copies already there.
        FlowView *copy = flows->duplicateFlow(orders, true, true);
        QVERIFY(copy);
        names.append(copy->flowName());
        QVERIFY(copy->flow().getHeader().hasField(QStringLiteral("FlowFolder")) == false);
    }
    // The first copy gets a bare "[Copy]" and counting begins with the second: "[Copy1]", then
    // "[Copy2]".
    QCOMPARE(names, (QStringList{QStringLiteral("Orders [Copy]"), QStringLiteral("Orders [Copy1]"),
                                 QStringLiteral("Orders [Copy2]")}));
    // Ids are sorted as strings, which puts "7" after "52".
    QCOMPARE(flows->managedFlows().keys(),
             (QStringList{QStringLiteral("50"), QStringLiteral("51"), QStringLiteral("52"),
                          QStringLiteral("7")}));
    // A copy is submitted without validation.
    QVERIFY(m_peer->requests().last().body.contains("<validate>false</validate>"));
}

void tst_FlowManager::deleteAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void tst_FlowManager::deleteAsksFirst()
{
    // Both flows are selected but one is running. The question names just 'Orders', and after a
    // Yes the running flow 2 is still managed.
    QFETCH(bool, yes);
    m_peer->script("RemoveFlow", trueResult("RemoveFlow"));
    // GetFlowEditors has no script and so gets the Closed answer. The deletion goes on to its
    // question all the same.
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    FakePane pane;
    auto flows = started({QStringLiteral("Orders"), QStringLiteral("Live")}, &pane);
    QVERIFY(flows);
    flows->managedFlows().value(QStringLiteral("2"))->setFlowStatus(QStringLiteral("Running"),
                                                                    false);
    // The selection is taken after the status change and includes the running flow; leaving that
    // one out is up to the manager, not the pane.
    pane.selection = flows->managedFlows().values();
    QuestionResponder responder(yes ? QMessageBox::Yes : QMessageBox::No);
    flows->deleteSelectedFlows();
    QCOMPARE(responder.texts,
             QStringList{QStringLiteral(
                 "Confirm flow removal|Are you sure you want to delete the 'Orders' flow?")});
    if (yes) {
        QCOMPARE(flows->managedFlows().keys(), QStringList{QStringLiteral("2")});
        // The pane is told about the removed flow by a call of its own, and the cached groups are
        // removed once after a Yes. After a No neither happens.
        QCOMPARE(pane.removed, QStringList{QStringLiteral("1")});
        // Who else holds edits of the flow is asked before the question.
        QCOMPARE(m_peer->operations(), (QStringList{QStringLiteral("GetFlowEditors"), QStringLiteral("RemoveFlow")}));
        QCOMPARE(pane.groupsRemoved, 1);
    } else {
        QCOMPARE(flows->managedFlows().size(), 2);
        QVERIFY(pane.removed.isEmpty());
        // With No, nothing beyond the query about editors reaches the server.
        QCOMPARE(m_peer->operations(), QStringList{QStringLiteral("GetFlowEditors")});
        QCOMPARE(pane.groupsRemoved, 0);
    }
}

void tst_FlowManager::startAndStopSelected()
{
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->script("StartFlow", trueResult("StartFlow"));
    m_peer->script("StopFlow", trueResult("StopFlow"));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    FakePane pane;
    auto flows = started({QStringLiteral("a"), QStringLiteral("b")}, &pane);
    QVERIFY(flows);
    // Starting from "Undefined" would not test the ordinary case, so both flows are first reported
    // "Ready". The tick after this loop gives the manager the chance to take the settled flows off
    // the watch list.
    for (FlowView *view : flows->managedFlows())
        emit m_connection->flowStatusArrived(view->flowId(), QStringLiteral("Ready"));
    QVERIFY(QMetaObject::invokeMethod(flows.get(), "statusCheckTimerTick"));
    pane.selection = flows->managedFlows().values();
    flows->startSelectedFlows();
    // Each flow is submitted and then started before the next one's turn, so the server runs the
    // version the designer holds. Submitting both first would give a different order of operations
    // here.
    QCOMPARE(m_peer->operations(),
             (QStringList{QStringLiteral("SubmitFlow"), QStringLiteral("StartFlow"),
                          QStringLiteral("SubmitFlow"), QStringLiteral("StartFlow")}));
    // The manager sets "Starting" itself once the server has accepted the start; no status has
    // been reported in between. Both flows are being watched again, so that the polling can bring
    // the final state.
    for (FlowView *view : flows->managedFlows())
        QCOMPARE(view->flowStatus(), QStringLiteral("Starting"));
    QCOMPARE(flows->watchList().size(), 2);

    // Just flow 1 is reported running. Flow 2 is still "Starting" while both remain selected, and
    // the single StopFlow below shows that it is passed over.
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Running"));
    // Forgets the requests of the start, so the next comparison sees the stop alone.
    m_peer->clearRequests();
    flows->stopSelectedFlows();
    QCOMPARE(m_peer->operations(), QStringList{QStringLiteral("StopFlow")});
    QCOMPARE(flows->managedFlows().value(QStringLiteral("1"))->flowStatus(),
             QStringLiteral("Stopping"));
    QVERIFY(!flows->watchList().value(QStringLiteral("1")));
}

// Flow names are free text but become file names. Slashes and control characters turn into
// underscores, so "a/../b" becomes "a_.._b". In the rows where the name is blank or starts with
// dots, the flow's id, here 9, is used instead.
void tst_FlowManager::packageNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << QStringLiteral("Orders") << QStringLiteral("Orders.sflow");
    QTest::newRow("slash") << QStringLiteral("../../etc/x") << QStringLiteral("9.sflow");
    QTest::newRow("inner slash") << QStringLiteral("a/../b") << QStringLiteral("a_.._b.sflow");
    QTest::newRow("dots") << QStringLiteral("..") << QStringLiteral("9.sflow");
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("9.sflow");
    QTest::newRow("control") << QStringLiteral("a\nb") << QStringLiteral("a_b.sflow");
}

void tst_FlowManager::packageNames()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    const QString made = FlowManager::packageFileName(name, QStringLiteral("9"));
    QCOMPARE(made, file);
    // Checked apart from the exact name as the rule that matters most: a slash in the result would
    // let a flow name lead out of the export folder.
    QVERIFY(!made.contains(QLatin1Char('/')));
}

void tst_FlowManager::exportNamesPackagesByFlow()
{
    m_peer->script("ExportFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "ExportFlow", "<result></result>")));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    // Ids 1 and 2 share the name Orders, so their packages would overwrite each other without a
    // number. The third name has a slash in it.
    auto flows = started({QStringLiteral("Orders"), QStringLiteral("Orders"), QStringLiteral("a/b")});
    QVERIFY(flows);
    m_peer->clearRequests();
    // The list of flows is empty, and three packages are expected: an empty list stands for all
    // managed flows.
    flows->exportFlows(QStringLiteral("/tmp/out"), {});
    QStringList targets;
    for (const ScriptedPeer::Request &request : m_peer->requests()) {
        // Cuts the target path out of the request: from where "/tmp/out/" begins up to the next
        // '<', which ends the element's text. This avoids depending on the element's name.
        const int at = request.body.indexOf("/tmp/out/");
        targets.append(QString::fromUtf8(request.body.mid(at, request.body.indexOf('<', at) - at)));
    }
    QCOMPARE(targets, (QStringList{QStringLiteral("/tmp/out/Orders.sflow"),
                                   QStringLiteral("/tmp/out/Orders 2.sflow"),
                                   QStringLiteral("/tmp/out/a_b.sflow")}));
}

void tst_FlowManager::importAddsServerFlow()
{
    const QString imported =
        flowXml(QStringLiteral("77"), QStringLiteral("Imported"), kEarly).toHtmlEscaped();
    m_peer->script("ImportFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "ImportFlow", "<result><outputFlowXml>" + imported.toUtf8()
                                                       + "</outputFlowXml><resultXml></resultXml>"
                                                         "</result>")));
    // The imported flow is submitted after ImportFlow has returned it. No GetUniqueId is scripted,
    // because the flow arrives with the server's id, 77, and keeps it.
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flows = manager();
    FakePane pane;
    flows->setFlowPane(&pane);
    QList<QString> none;
    QVERIFY(flows->startManager(&none));
    flows->importFlows({QStringLiteral("/tmp/in/Imported.sflow")});
    QCOMPARE(flows->managedFlows().keys(), QStringList{QStringLiteral("77")});
    // An imported flow has to appear in the pane as well as in the manager's map, so it goes
    // through the pane's addFlow.
    QCOMPARE(pane.added, QStringList{QStringLiteral("77")});
    QCOMPARE(m_peer->operations(),
             (QStringList{QStringLiteral("ImportFlow"), QStringLiteral("SubmitFlow")}));
}

// Of two packages imported in one go, the one whose flow the server did
// not take back is named.
void tst_FlowManager::importNamesTheFileThatFailed()
{
    // Makes the answer for one imported package, so the two files give two flows with different
    // ids and names.
    const auto importAnswer = [](const QString &id, const QString &name) {
        const QString imported = flowXml(id, name, kEarly).toHtmlEscaped();
        return ScriptedPeer::normal(ScriptedPeer::response(
            "ImportFlow", "<result><outputFlowXml>" + imported.toUtf8()
                              + "</outputFlowXml><resultXml></resultXml></result>"));
    };
    m_peer->scriptSequence("ImportFlow", {importAnswer(QStringLiteral("77"), QStringLiteral("First")),
                                          importAnswer(QStringLiteral("78"), QStringLiteral("Second"))});
    // The first imported flow is submitted cleanly and the second meets the Closed answer. The
    // import itself succeeds both times; it is the step after it that fails.
    m_peer->scriptSequence("SubmitFlow", {cleanSubmission(), ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed)});
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flows = manager();
    FakePane pane;
    flows->setFlowPane(&pane);
    QList<QString> none;
    QVERIFY(flows->startManager(&none));
    BoxResponder boxes;
    flows->importFlows({QStringLiteral("/tmp/in/First.sflow"), QStringLiteral("/tmp/in/Second.sflow")});
    // Stops the polling before the list is examined, so it cannot change any more.
    boxes.timer.stop();
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes.first().startsWith(QStringLiteral("Failed to submit imported flow|")), qPrintable(boxes.boxes.first()));
    // The message gives the bare file name without its folder, and the wrong file, First.sflow,
    // would not match.
    QVERIFY2(boxes.boxes.first().contains(QStringLiteral("from file Second.sflow")), qPrintable(boxes.boxes.first()));
}

void tst_FlowManager::startManagerWritesBeforeDeleting()
{
    QVERIFY(QDir().mkpath(hostFolder()));
    const QStringList old{hostFolder() + QStringLiteral("/flows 00000.xml"),
                          hostFolder() + QStringLiteral("/flows 00001.xml")};
    // Both cached flows are newer than the server's, so they hold changes found nowhere else.
    // Losing this cache to a failed start would lose them.
    QVERIFY(makeFlow(QStringLiteral("1"), QStringLiteral("one"), kLate)->save(old.at(0), false));
    QVERIFY(makeFlow(QStringLiteral("2"), QStringLiteral("two"), kLate)->save(old.at(1), false));
    QList<QString> server{flowXml(QStringLiteral("1"), QStringLiteral("one"), kEarly),
                          flowXml(QStringLiteral("2"), QStringLiteral("two"), kEarly),
                          flowXml(QStringLiteral("3"), QStringLiteral("three"), kEarly)};
    auto flows = manager();
    // Every write sees the whole old cache; the third write fails half-way.
    QList<bool> oldCacheWhole;
    // Counts the calls so that one particular write can fail. Flows 1 and 2 are written in full
    // before the third goes wrong.
    int writes = 0;
    // Stands in for the manager's way of saving a flow: it gets the flow and the target path and
    // returns whether the write worked. Writing and deleting can then be observed from inside the
    // start.
    flows->setCacheWriter([&](const DVCore::Flow &flow, const QString &path) {
        oldCacheWhole.append(QFile::exists(old.at(0)) && QFile::exists(old.at(1)));
        if (++writes == 3) {
            QFile partial(path);
            // Writes five characters and then reports failure whatever the write gave: the closing
            // "&& false" makes the result false, but the earlier parts are evaluated first. A
            // partial file is thus really there for the manager to clear away.
            return partial.open(QIODevice::WriteOnly) && partial.write("<Flo") > 0 && false;
        }
        return flow.save(path, false);
    });
    QVERIFY(!flows->startManager(&server));
    // Three entries mean three writes were tried, and each true means both old files were still
    // there at that moment. Deleting the old cache has to wait until the last new file is written.
    QCOMPARE(oldCacheWhole, (QList<bool>{true, true, true}));
    QVERIFY(flows->managedFlows().isEmpty());
    // The old cache is untouched and nothing new is left beside it.
    QCOMPARE(QDir(hostFolder()).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("flows 00000.xml"), QStringLiteral("flows 00001.xml")}));
    std::unique_ptr<DVCore::Flow> kept(DVCore::Flow::open(old.at(0)));
    QVERIFY(kept);
    // Compares against the stamp of a flow made with kLate, so both values have gone through the
    // same parsing.
    QCOMPARE(kept->getTimeStamp(), makeFlow(QString(), QString(), kLate)->getTimeStamp());

    // A retry with a working writer replaces the cache in the host folder,
    // never beside the program.
    flows->setCacheWriter({});
    // An empty writer restores the ordinary saving. The same manager is started a second time, so
    // the failed start must not have left anything in the way.
    QVERIFY(flows->startManager(&server));
    QCOMPARE(flows->managedFolder().absolutePath(), hostFolder());
    QCOMPARE(flows->managedFlows().size(), 3);
    QCOMPARE(QDir(hostFolder()).entryList(QDir::Files).size(), 3);
    QVERIFY(!QDir(QCoreApplication::applicationDirPath()).exists(QStringLiteral("127.0.0.1")));
}

void tst_FlowManager::processingOffAndOn()
{
    using Omvika::ConfigurationManager;
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->script("StartFlow", trueResult("StartFlow"));
    m_peer->script("StopFlow", trueResult("StopFlow"));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    FakePane pane;
    auto flows = started({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, &pane);
    QVERIFY(flows);
    QVERIFY(FlowManager::isProcessing()); // nothing stored: on
    // The flows are reported in the order 3, 1, while the stored text below reads "1||3". The
    // record follows the order of the ids and not that in which the flows started.
    for (const char *id : {"3", "1"})
        emit m_connection->flowStatusArrived(QLatin1String(id), QStringLiteral("Running"));
    emit m_connection->flowStatusArrived(QStringLiteral("2"), QStringLiteral("Ready"));

    flows->stopProcessing(false);
    // Two stops for three flows: flow 2 is "Ready" and has nothing to stop. It is also missing
    // from the record, so turning processing on again will not start it.
    QCOMPARE(m_peer->operations(), QStringList(2, QStringLiteral("StopFlow")));
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_LASTACTIVEFLOWS)
                 .toString(),
             QStringLiteral("1||3"));
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_ISPROCESSING)
                 .toString(),
             QStringLiteral("No"));
    QVERIFY(!FlowManager::isProcessing());
    for (const char *id : {"1", "3"}) {
        QCOMPARE(flows->managedFlows().value(QLatin1String(id))->flowStatus(),
                 QStringLiteral("Stopping"));
        // Reports the stop as finished. A flow still "Stopping" is not in a state to be started,
        // and startProcessing below is expected to start both.
        emit m_connection->flowStatusArrived(QLatin1String(id), QStringLiteral("Ready"));
    }

    // A stored id of a flow removed since is skipped.
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_LASTACTIVEFLOWS,
                                   QStringLiteral("1||9||3"));
    m_peer->clearRequests();
    flows->startProcessing(false);
    // Two pairs of operations for three stored ids: flow 9 is not managed and is passed over
    // without stopping the sequence, so flow 3 after it is still started.
    QCOMPARE(m_peer->operations(),
             (QStringList{QStringLiteral("SubmitFlow"), QStringLiteral("StartFlow"),
                          QStringLiteral("SubmitFlow"), QStringLiteral("StartFlow")}));
    QCOMPARE(flows->managedFlows().value(QStringLiteral("1"))->flowStatus(),
             QStringLiteral("Starting"));
    // Flow 2 could be started, being "Ready", but it is not in the record and so is left alone.
    QCOMPARE(flows->managedFlows().value(QStringLiteral("2"))->flowStatus(),
             QStringLiteral("Ready"));
    QCOMPARE(flows->managedFlows().value(QStringLiteral("3"))->flowStatus(),
             QStringLiteral("Starting"));
    QVERIFY(FlowManager::isProcessing());
    // Turning processing on leaves the record of the last active flows.
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_LASTACTIVEFLOWS)
                 .toString(),
             QStringLiteral("1||9||3"));
}

void tst_FlowManager::startLastActiveFlowsOfTheLayout()
{
    // FakePane leaves initialActivationList to its base class. This pane overrides it, as a
    // restored layout would, naming one managed flow and one, 8, that does not exist.
    class LayoutPane : public FakePane
    {
    public:
        QStringList initialActivationList() const override
        {
            return {QStringLiteral("2"), QStringLiteral("8")};
        }
    };
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->script("StartFlow", trueResult("StartFlow"));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    LayoutPane pane;
    auto flows = started({QStringLiteral("a"), QStringLiteral("b")}, &pane);
    QVERIFY(flows);
    // Sets the state directly on the views, without going through the connection's signal, so that
    // both flows can be started.
    for (FlowView *view : flows->managedFlows())
        view->setFlowStatus(QStringLiteral("Ready"), false);
    flows->startLastActiveFlows();
    // One submission and one start: the layout's list picks flow 2, and the unknown id 8 costs no
    // request. Flow 1 could be started too but is not listed.
    QCOMPARE(m_peer->operations(),
             (QStringList{QStringLiteral("SubmitFlow"), QStringLiteral("StartFlow")}));
    QCOMPARE(flows->managedFlows().value(QStringLiteral("2"))->flowStatus(),
             QStringLiteral("Starting"));
    QCOMPARE(flows->managedFlows().value(QStringLiteral("1"))->flowStatus(),
             QStringLiteral("Ready"));
}

// Each row gives the wizard's outcome and what is expected of the manager, with "New flow" and
// "New flow 1" already taken.
void tst_FlowManager::newFlowFromWizard_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QStringList>("operations");
    // The requests for a flow that is really created: first its id, then its submission. The
    // cancelled row expects an empty list instead.
    const QStringList create{QStringLiteral("GetUniqueId"), QStringLiteral("SubmitFlow")};
    // The expected name is left empty, as the test returns before it gets to the name when the
    // wizard is cancelled.
    QTest::newRow("cancelled") << false << QString() << QString() << QString() << QStringList();
    QTest::newRow("no name, two taken") << true << QString() << QString()
                                        << QStringLiteral("New flow 2") << create;
    // A free name and a given description are both kept as they are.
    QTest::newRow("own name") << true << QStringLiteral("Proofs") << QStringLiteral("mine")
                              << QStringLiteral("Proofs") << create;
    // Names are compared with regard to case, so "new flow" does not clash with "New flow".
    QTest::newRow("case differs") << true << QStringLiteral("new flow") << QString()
                                  << QStringLiteral("new flow") << create;
    // A name that is taken gets a number appended and is not counted up: "New flow 1" becomes "New
    // flow 1 1", not "New flow 2". Counting up from "New flow" is for a flow without a name, as in
    // the second row.
    QTest::newRow("taken name") << true << QStringLiteral("New flow 1") << QString()
                                << QStringLiteral("New flow 1 1") << create;
}

void tst_FlowManager::newFlowFromWizard()
{
    QFETCH(bool, accepted);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, expectedName);
    QFETCH(QStringList, operations);
    m_peer->script("GetUniqueId", ScriptedPeer::normal(ScriptedPeer::response(
                                      "GetUniqueId", "<uniqueId>60</uniqueId>")));
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flows = started({QStringLiteral("New flow"), QStringLiteral("New flow 1")});
    QVERIFY(flows);
    m_peer->clearRequests();
    QList<QWidget *> parents;
    // Called by the manager each time it needs a wizard. The function captures the row's values by
    // reference and notes the parent it is given, which shows both how often it was called and
    // with which window.
    flows->setWizardFactory([&](QWidget *parent) {
        parents.append(parent);
        auto wizard = std::make_unique<FakeWizard>();
        wizard->accepted = accepted;
        // The flow is supplied even in the cancelled row, so that the test would notice if the
        // manager took it regardless of the answer.
        wizard->flow = makeFlow(QString(), name, kEarly);
        if (!description.isEmpty()) {
            DVCore::FlowObject header = wizard->flow->getHeader();
            header.createField(QStringLiteral("Description"));
            header.getField(QStringLiteral("Description")).setValue(description);
        }
        return wizard;
    });
    QWidget window;
    flows->setMainWindow(&window);
    flows->createNewFlow();
    // A list with exactly one entry: one wizard was made, and its parent is the main window.
    QCOMPARE(parents, QList<QWidget *>{&window});
    // For the cancelled row this is empty: not even an id was fetched from the server.
    QCOMPARE(m_peer->operations(), operations);
    if (!accepted) {
        QCOMPARE(flows->managedFlows().size(), 2);
        return;
    }
    // Looked up by 60, the id the server gave out; the wizard's flow had none.
    FlowView *created = flows->managedFlows().value(QStringLiteral("60"));
    QVERIFY(created);
    QCOMPARE(created->flowName(), expectedName);
    const QString stored =
        created->flow().getHeader().getFieldAsString(QStringLiteral("Description"));
    if (!description.isEmpty()) {
        QCOMPARE(stored, description);
    } else {
        // English month names whatever the locale: "Created at 05 Mar 2009 14:07:31".
        QVERIFY2(QRegularExpression(QStringLiteral(
                                        "^Created at \\d\\d [A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                     .match(stored)
                     .hasMatch(),
                 qPrintable(stored));
        // "Created at " is 11 characters long, so mid(11) leaves the date and time alone. They are
        // read with the C locale, whose month names are English.
        const QDateTime when =
            QLocale::c().toDateTime(stored.mid(11), QStringLiteral("dd MMM yyyy hh:mm:ss"));
        QVERIFY(when.isValid());
        // Two minutes either way leave room for a slow run and still catch a wrong date, month or
        // hour.
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 120);
    }
}

void tst_FlowManager::lockAndUnlock()
{
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    // A flow locked with the older scrambled form of the password. It is built by hand, because
    // locking through the manager stores a hash.
    auto legacy = makeFlow(QStringLiteral("2"), QStringLiteral("legacy"), kEarly);
    {
        DVCore::FlowObject header = legacy->getHeader();
        header.createField(QStringLiteral("Locked"));
        DVCore::FlowObjectField locked = header.getField(QStringLiteral("Locked"));
        locked.setValue(QStringLiteral("Yes"));
        // Goes through the view's own scrambling function, so the stored text is what the unlock
        // code expects of an old flow.
        locked.setProperty(QStringLiteral("LockPassword"), FlowView::legacyScramble(QStringLiteral("old")));
    }
    QList<QString> server{flowXml(QStringLiteral("1"), QStringLiteral("fresh"), kEarly),
                          legacy->toXmlString(),
                          flowXml(QStringLiteral("3"), QStringLiteral("open"), kEarly)};
    auto flows = manager();
    FakePane pane;
    flows->setFlowPane(&pane);
    QVERIFY(flows->startManager(&server));
    FlowView *fresh = flows->managedFlows().value(QStringLiteral("1"));
    FlowView *old = flows->managedFlows().value(QStringLiteral("2"));
    FlowView *open = flows->managedFlows().value(QStringLiteral("3"));
    // The lock is read from the flow's header when it is loaded, so a flow locked elsewhere is
    // locked here from the start.
    QVERIFY(old->isLockedWithPassword());
    QVERIFY(!fresh->isLocked());

    // Locking: the unlocked flow gets the hashed password, the locked one
    // stays as it was; the file is written with a new time stamp.
    {
        PasswordResponder responder(QStringLiteral("secret"));
        // One unlocked and one locked flow are selected together. The password asked for applies
        // to the first alone.
        pane.selection = {fresh, old};
        flows->lockSelectedFlows();
        // One dialog for the whole selection, not one per flow.
        QCOMPARE(responder.dialogs, QStringList{QStringLiteral("Enter lock password")});
    }
    QVERIFY(fresh->isLockedWithPassword());
    // The password is stored as a hash. The next check makes sure that the clear text does not
    // appear anywhere in it.
    QVERIFY(DVCore::PasswordHash::isHashed(lockPassword(fresh)));
    QVERIFY(!lockPassword(fresh).contains(QLatin1String("secret")));
    // Locking again must not replace the password of a flow that is already locked, or whoever set
    // it could not unlock the flow any more.
    QCOMPARE(lockPassword(old), FlowView::legacyScramble(QStringLiteral("old")));
    // Reads the flow back from its cache file, since a lock that existed in memory alone would be
    // gone after a restart.
    std::unique_ptr<DVCore::Flow> cached(DVCore::Flow::open(fresh->filePath()));
    QVERIFY(cached);
    QCOMPARE(cached->getHeader().getField(QStringLiteral("Locked")).getValue(), QStringLiteral("Yes"));
    // The stamp has to move on from kEarly. A start keeps the cached copy only if it is newer than
    // the server's, so without a new stamp the lock would lose to the server's version.
    QVERIFY(cached->getTimeStamp() > makeFlow(QString(), QString(), kEarly)->getTimeStamp());
    // Without a password: locked, no password stored.
    {
        // The empty literal is not a null string, so the responder accepts the dialog with empty
        // fields. QString() here would cancel it.
        PasswordResponder responder(QStringLiteral(""));
        pane.selection = {open};
        flows->lockSelectedFlows();
    }
    QVERIFY(open->isLocked());
    QVERIFY(!open->isLockedWithPassword());

    // A wrong password: the password-locked flows stay locked, the one
    // without a password unlocks all the same.
    {
        PasswordResponder responder(QStringLiteral("wrong"));
        pane.selection = {fresh, old, open};
        flows->unlockSelectedFlows();
        // A single prompt covers all three flows, and one message reports the failure for the
        // selection as a whole, although two flows stayed locked.
        QCOMPARE(responder.dialogs,
                 QStringList{QStringLiteral(
                     "Enter unlock password|Enter the password for unlocking selected flows.")});
        QCOMPARE(responder.boxes,
                 QStringList{QStringLiteral("Unlock failed|The password specified failed to "
                                            "unlock some of the selected flows.")});
    }
    QVERIFY(fresh->isLocked());
    QVERIFY(old->isLocked());
    QVERIFY(!open->isLocked());
    // The right passwords: the hashed one and the old scrambled one.
    for (const auto &[password, view] :
         {std::pair{QStringLiteral("secret"), fresh}, std::pair{QStringLiteral("old"), old}}) {
        // In the first round "secret" opens the hashed flow and fails on the other; in the second
        // "old" opens the scrambled one, while the first is already unlocked. The same responder
        // also closes the box that reports a failure.
        PasswordResponder responder(password);
        pane.selection = {fresh, old};
        flows->unlockSelectedFlows();
        QVERIFY(!view->isLocked());
        // Unlocking clears the stored password along with the lock, so no old hash or scrambled
        // text stays in the flow.
        QVERIFY(lockPassword(view).isEmpty());
    }
    QVERIFY(!fresh->isLocked());
    QVERIFY(!old->isLocked());
}

void tst_FlowManager::unlockCancelledChangesNothing()
{
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    FakePane pane;
    auto flows = started({QStringLiteral("a"), QStringLiteral("b")}, &pane);
    QVERIFY(flows);
    FlowView *withPassword = flows->managedFlows().value(QStringLiteral("1"));
    FlowView *without = flows->managedFlows().value(QStringLiteral("2"));
    QVERIFY(withPassword->lockFlow(QStringLiteral("pw")));
    // A null password locks the flow without storing one. It needs no password to be unlocked,
    // which makes it the flow that a cancelled dialog might let through.
    QVERIFY(without->lockFlow(QString()));
    // Braces are needed: with parentheses, "responder(QString())" would declare a function and not
    // create an object. The null text makes the responder cancel.
    PasswordResponder responder{QString()};
    pane.selection = {withPassword, without};
    flows->unlockSelectedFlows();
    QCOMPARE(responder.dialogs.size(), 1);
    QVERIFY(withPassword->isLocked());
    // With a wrong password this flow would be unlocked all the same, as lockAndUnlock shows. A
    // cancelled dialog must not have that effect.
    QVERIFY(without->isLocked());
    // A cancelled lock dialog locks nothing.
    QVERIFY(without->unlockFlow(QString()));
    pane.selection = {without};
    // The responder from above is still running and cancels this dialog too.
    flows->lockSelectedFlows();
    QVERIFY(!without->isLocked());
}

void tst_FlowManager::adjustmentKeepsFlowsWithoutBackup()
{
    // The server says it exported, but no package reached the backup: no
    // flow is removed from the server, none is imported.
    m_peer->script("ExportFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "ExportFlow", "<result></result>")));
    m_peer->script("RemoveFlow", trueResult("RemoveFlow"));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    FakePane pane;
    auto flows = started({QStringLiteral("Orders"), QStringLiteral("Orders")}, &pane);
    QVERIFY(flows);
    // Both flows are set to "CheckedOut" before the adjustment is run.
    for (FlowView *view : flows->managedFlows())
        view->setFlowStatus(QStringLiteral("CheckedOut"), false);
    m_peer->clearRequests();
    // Presses the button with this label in the boxes that open and keeps their texts. The user
    // thus agrees to the adjustment, and it is the missing backup that halts it.
    BoxClicker proceed(QStringLiteral("Proceed"));
    QVERIFY(!flows->adjustExistingFlows());
    // Both exports are tried, and then it stops. A RemoveFlow is scripted and would succeed, so
    // its absence here shows that the manager chose not to send it.
    QCOMPARE(m_peer->operations(), QStringList(2, QStringLiteral("ExportFlow")));
    QCOMPARE(flows->managedFlows().keys(),
             (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    QVERIFY(pane.removed.isEmpty());
    // The mark for a running adjustment has to be taken back on failure as well.
    QVERIFY(!flows->isAdjusting());
    // One package per flow, named by name and id, in a dated backup folder.
    const QString backup = flows->lastBackupFolder();
    QVERIFY(backup.startsWith(QDir(m_data->path()).absoluteFilePath(QStringLiteral("backup/"))));
    QVERIFY(QRegularExpression(QStringLiteral("/\\d{4}-\\d\\d-\\d\\d--\\d\\d-\\d\\d-\\d\\d$"))
                .match(backup)
                .hasMatch());
    // The two bodies are joined, so the order of the exports does not matter. The id in the name
    // keeps the packages of the two flows called Orders apart.
    for (const char *package : {"Orders_1.sflow", "Orders_2.sflow"})
        QVERIFY(m_peer->requests().size() == 2
                && (m_peer->requests().at(0).body + m_peer->requests().at(1).body)
                       .contains(QByteArray(package)));
    // Two boxes in turn: the notice before the adjustment, then the report that the exports did
    // not arrive.
    QCOMPARE(proceed.boxes.size(), 2);
    QVERIFY(proceed.boxes.first().contains(QLatin1String("version change detected")));
    QVERIFY(proceed.boxes.last().startsWith(QLatin1String("Flow export problems|")));
}

void tst_FlowManager::adjustmentCancelledQuits()
{
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flows = started({QStringLiteral("a")});
    QVERIFY(flows);
    m_peer->clearRequests();
    // The manager does not end the program itself. It emits a signal, which the test can count.
    QSignalSpy quit(flows.get(), &FlowManager::quitRequested);
    BoxClicker cancel(QStringLiteral("Cancel"));
    QVERIFY(!flows->adjustExistingFlows());
    QCOMPARE(quit.count(), 1);
    // Cancelling comes before anything is done: no request was sent, and in the next line not even
    // an empty backup folder was made.
    QCOMPARE(m_peer->requestCount(), 0);
    QVERIFY(!QDir(m_data->path()).exists(QStringLiteral("backup")));
    QCOMPARE(flows->managedFlows().size(), 1);
}

// A running flow whose checks list a problem shows "Invalid"; what the
// operations decide by is the state the server reported.
void tst_FlowManager::storedStatusDecides()
{
    using Omvika::ConfigurationManager;
    m_peer->script("StopFlow", trueResult("StopFlow"));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    FakePane pane;
    auto flows = started({QStringLiteral("Live")}, &pane);
    QVERIFY(flows);
    FlowView *live = flows->managedFlows().value(QStringLiteral("1"));
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Running"));
    // Puts an entry into the validator's list directly, which saves building a flow with a real
    // problem. Any entry is enough to change the state that is shown.
    live->validator().m_ProblemObjectIds.append(QStringLiteral("4"));
    // flowStatus is the state for display and lets a problem cover the reported state;
    // storedStatus is what the server said. Code that decides whether a flow runs has to use the
    // second, or this flow would count as stopped.
    QCOMPARE(live->flowStatus(), QStringLiteral("Invalid"));
    QCOMPARE(live->storedStatus(), QStringLiteral("Running"));

    // The close decision sees the running flow.
    QVERIFY(flows->hasActiveFlows());
    // Deleting a selection of running flows asks nothing and removes nothing.
    pane.selection = {live};
    // Ready to answer Yes, so if the manager did ask, the flow would be deleted and the checks
    // below would fail.
    QuestionResponder responder(QMessageBox::Yes);
    flows->deleteSelectedFlows();
    QVERIFY(responder.texts.isEmpty());
    QVERIFY(flows->managedFlows().contains(QStringLiteral("1")));
    // Starting it again asks the server nothing.
    flows->startSelectedFlows();
    // No requests so far: the flow counts as running already, so it is neither submitted nor
    // started a second time.
    QCOMPARE(m_peer->requestCount(), 0);
    // Processing off stops it and records it.
    flows->stopProcessing(false);
    QCOMPARE(m_peer->operations(), QStringList{QStringLiteral("StopFlow")});
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_LASTACTIVEFLOWS).toString(),
             QStringLiteral("1"));
    // The stop changes the stored state to "Stopping", which hasStoppingFlows looks at. The
    // problem in the validator is still there and does not hide it.
    QCOMPARE(live->storedStatus(), QStringLiteral("Stopping"));
    QVERIFY(flows->hasStoppingFlows());
    // Deactivating the selection stops it too.
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Running"));
    m_peer->clearRequests();
    flows->stopSelectedFlows();
    QCOMPARE(m_peer->operations(), QStringList{QStringLiteral("StopFlow")});
}

void tst_FlowManager::emptyListsStillFinish_data()
{
    QTest::addColumn<bool>("start");
    QTest::newRow("start") << true;
    QTest::newRow("stop") << false;
}

// An empty list asks the server nothing, and the rest of the sequence runs.
void tst_FlowManager::emptyListsStillFinish()
{
    QFETCH(bool, start);
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    FakePane pane;
    auto flows = started({}, &pane);
    QVERIFY(flows);
    // The start itself sets the timer going. It has to run out first, or the isPolling check
    // further down could be met by the old timer.
    QTRY_VERIFY(!flows->isPolling());
    // Attached after the start, so the signals of the start are not counted.
    QSignalSpy changed(flows.get(), &FlowManager::flowsChanged);
    if (start)
        flows->startMultipleFlows({}, false);
    else
        flows->stopMultipleFlows({}, false);
    // An early return on an empty list would leave this at zero, and the user interface would not
    // hear that the operation is over.
    QCOMPARE(changed.count(), 1);
    QVERIFY(flows->isPolling());
    QCOMPARE(m_peer->requestCount(), 0);
    // The timer stops itself at its next tick.
    QTRY_VERIFY(!flows->isPolling());
}

// After a start the files pane re-reads its backing paths and the users
// pane reloads when a flow has remote-client points; after a stop the users
// pane reloads only when the flows were submitted.
void tst_FlowManager::startAndStopRefreshPanes()
{
    using namespace CanvasFixtures;
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->script("StartFlow", trueResult("StartFlow"));
    m_peer->script("StopFlow", trueResult("StopFlow"));
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Approvals"));
    // A Checkpoint is a remote-client point, and that is what makes the users pane take an
    // interest in this flow.
    addElement(*flow, "2", "Checkpoint", "Approve", 10, 10);
    QList<QString> server{flow->toXmlString()};
    auto flows = manager();
    QVERIFY(flows->startManager(&server));
    FlowView *view = flows->managedFlows().value(QStringLiteral("1"));
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Ready"));
    int usersReloads = 0;
    int backingRefreshes = 0;
    flows->setUsersPaneReloader([&usersReloads] { ++usersReloads; });
    Omvika::CanvasServices &services = Omvika::CanvasServices::instance();
    // The services object is shared by the whole program, while the function set below refers to a
    // local counter. The guard clears it when the test ends, also when a failing check returns
    // early, so that nothing calls it afterwards.
    const auto restore = qScopeGuard([&services] { services.refreshBackingPaths = {}; });
    services.refreshBackingPaths = [&backingRefreshes] { ++backingRefreshes; };

    // The second argument tells whether the flows count as submitted in the later stops: false
    // here leaves the users pane alone on a stop, true makes it reload.
    flows->startMultipleFlows({view}, false);
    QCOMPARE(usersReloads, 1);
    // The users pane has been reloaded when the call returns, but the backing paths may be
    // refreshed a little later from the event loop, hence the waiting form.
    QTRY_COMPARE(backingRefreshes, 1);
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Running"));
    flows->stopMultipleFlows({view}, false);
    // Still 1, the count from the start: a stop without submission does not change what the users
    // pane shows.
    QCOMPARE(usersReloads, 1);
    // The stop has left the flow "Stopping". It has to be running again for the next stop to have
    // something to do.
    emit m_connection->flowStatusArrived(QStringLiteral("1"), QStringLiteral("Running"));
    m_peer->script("SubmitFlow", cleanSubmission());
    flows->stopMultipleFlows({view}, true);
    QCOMPARE(usersReloads, 2);
}

// A copy goes to the server unvalidated; its elements check themselves so
// that its problems show.
void tst_FlowManager::duplicateValidatesTheCopy()
{
    using namespace CanvasFixtures;
    m_peer->script("GetUniqueId", ScriptedPeer::normal(ScriptedPeer::response(
                                      "GetUniqueId", "<uniqueId>50</uniqueId>")));
    m_peer->script("SubmitFlow", cleanSubmission());
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto original = newFlow(QStringLiteral("7"), QStringLiteral("Orders"));
    // A folder that needs an incoming connection: alone it is a problem.
    DVCore::FlowObject folder =
        addElement(*original, "2", "Folder", "In", 10, 10, {QStringLiteral("IncomingConnections=")});
    // Marks the field as needing at least one incoming connection, and the folder has none. The
    // returned object is a handle, so this changes the flow that is sent to the manager below.
    folder.getField(QStringLiteral("IncomingConnections"))
        .setProperty(QStringLiteral("RequireAtLeastOne"), QStringLiteral("Yes"));
    QList<QString> server{original->toXmlString()};
    auto flows = manager();
    QVERIFY(flows->startManager(&server));
    FlowView *orders = flows->managedFlows().value(QStringLiteral("7"));
    orders->setFlowStatus(QStringLiteral("Ready"), false);
    // Loading does not check the elements, so the original has no problems listed although it has
    // the same fault as its copy. Whatever the copy lists must come from the duplication.
    QVERIFY(orders->validator().m_ProblemObjectIds.isEmpty());
    FlowView *copy = flows->duplicateFlow(orders, true, true);
    QVERIFY(copy);
    QVERIFY2(!copy->validator().m_ProblemObjectIds.isEmpty(), "the copy's elements were not checked");
    // Having a problem in the list is what turns the displayed status to "Invalid".
    QCOMPARE(copy->flowStatus(), QStringLiteral("Invalid"));
}

// The panes reach the flow on the canvas through the manager: the active
// flow takes an element at the menu's point as one undoable step.
void tst_FlowManager::currentFlowTakesElements()
{
    using namespace CanvasFixtures;
    m_peer->setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    auto flow = newFlow(QStringLiteral("1"), QStringLiteral("Drawn"));
    QList<QString> server{flow->toXmlString()};
    auto flows = manager();
    QVERIFY(flows->startManager(&server));
    // Seen through the interface the panes use, so the test goes through the same virtual calls as
    // they do.
    Omvika::FlowManagerLink *link = flows.get();
    // Having a flow loaded is not enough; there is no current flow until one is activated.
    QVERIFY(!link->currentFlow());
    FlowView *view = flows->managedFlows().value(QStringLiteral("1"));
    view->setFlowStatus(QStringLiteral("Ready"), false);
    flows->activateFlow(view, false);
    Omvika::FlowCanvasLink *current = link->currentFlow();
    // The cast brings both sides to the same interface type, so that the comparison is between
    // pointers to the same part of the object.
    QCOMPARE(current, static_cast<Omvika::FlowCanvasLink *>(view));
    QVERIFY(current->isEditable());
    QMap<QString, QString> fields;
    current->addFlowElement(QStringLiteral("Checkpoint"), QPointF(40, 60), false, fields);
    // The element has to arrive in two places: as an item in the view and as an object in the flow
    // that is saved and submitted.
    QCOMPARE(view->elementItems().size(), 1);
    QCOMPARE(view->flow().getFlowObjects(QStringLiteral("Checkpoint")).size(), 1);
    QVERIFY(view->undoStack()->canUndo());
    link->updateFlowElementIcons();
    // Whether the flow can be edited follows its state, and the same link gives the new answer
    // without the flow being activated again.
    view->setFlowStatus(QStringLiteral("Running"), false);
    QVERIFY(!current->isEditable());
    // Activating null is the way to leave the canvas without a flow.
    flows->activateFlow(nullptr, false);
    QVERIFY(!link->currentFlow());
}

// Provides main with an application object, which the dialogs and the canvas need. The .moc file
// is included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(tst_FlowManager)
#include "tst_flowmanager.moc"
