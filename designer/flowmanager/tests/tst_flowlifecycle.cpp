// The life of a flow between two designers and the real server program:
// a copy another designer's change made out of date is refused without a
// folder of the flow being touched, and can be reloaded; the flows pane
// follows a state another client set; a deletion names the jobs it takes
// along and leaves a locked flow alone; activation refuses an input folder
// another active flow watches and a tool connected straight to a tool; a
// folder left with a job by a deleted checkpoint is not taken over by a
// folder of its name.
#include "serverprogram.h"
#include "boxclicker.h"
#include "designer/connection/sarocconnection.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/dialogs/passworddialog.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/tests/doubles/fakeflowpanelink.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_flowlifecycle", nullptr};

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString element(int id, const QString &type, const QString &name, const QString &more = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", type)
        + field("Name", name) + more + field("Xpos", "0") + field("Ypos", "0") + "</Fields></Object>";
}

// A folder of the shop's (a path) or of the server's ("#automanaged#").
QString folder(int id, const QString &name, const QString &path)
{
    return element(id, "Folder", name, field("Path", path));
}

QString move(int id, int from, int to, bool hold = false)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id) + field("Type", "Move")
        + field("Sourceobject", QString::number(from))
        + field("Destobject", QString::number(to)) + field("Hold", hold ? "Yes" : "No") + "</Fields></Object>";
}

std::unique_ptr<DVCore::Flow> makeFlow(const QString &name, const QString &objects, int lastId)
{
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"\"><Header><Fields>"
        + field("TimeStamp", QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss.zzz"))
        + field("FlowFolder", QString()) + field("LastObjId", QString::number(lastId)) + field("Name", name)
        + "</Fields></Header>" + objects + "</Data>\n";
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::openFromString(xml));
}

// The view's flow with the element's name changed, as the designer's
// properties pane leaves it.
bool renameElement(FlowView *view, const QString &elementId, const QString &name)
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(view->flow().toXmlString()));
    if (!flow)
        return false;
    DVCore::FlowObject object = flow->getFlowObject(elementId);
    if (object.isNull())
        return false;
    object.getField(QStringLiteral("Name")).setValue(name);
    return view->updateFlowBody(flow->toXmlString());
}

// The first item below `root` named `name` with a job's prefix (or without);
// empty when there is none.
QString itemBelow(const QString &root, const QString &name)
{
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QRegularExpression prefixed("^_[0-9A-Za-z]{5}_" + QRegularExpression::escape(name) + "$");
    while (it.hasNext()) {
        const QString path = it.next();
        const QString file = QFileInfo(path).fileName();
        if (file == name || prefixed.match(file).hasMatch())
            return path;
    }
    return QString();
}

// Answers every message box with the button `answer` and the lock
// password dialog with "abc" (noted as "password"), saving a screenshot of
// each window first.
struct Answerer : BoxClicker
{
    Answerer(const QString &shotPrefix, const QString &answer)
        : BoxClicker(answer, shotPrefix, [this](QWidget *window) {
            if (auto *password = qobject_cast<Omvika::PasswordDialog *>(window)) {
                password->m_pPasswordEdit->setText("abc");
                password->m_pConfirmEdit->setText("abc");
                boxes.append(QStringLiteral("password"));
                password->accept();
            }
        })
    {
    }
};

// One designer: its connection, please-wait dialog and flow manager, with
// a flows pane whose selection the test sets.
struct Designer
{
    Designer(int port, const QString &dataFolder)
        : connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                     QStringLiteral("127.0.0.1"), port)
        , dialog(&connection, nullptr)
        , flows(&dialog, &connection, dataFolder)
    {
        flows.setFlowPane(&pane);
    }
    bool start()
    {
        QList<QString> serverFlows;
        return !dialog.connectServer(&serverFlows).isEmpty() && flows.startManager(&serverFlows);
    }
    FlowView *view(const QString &id) const { return flows.managedFlows().value(id); }
    void startFlow(FlowView *view)
    {
        pane.selection = {view};
        flows.startSelectedFlows();
    }
    void stopFlow(FlowView *view)
    {
        pane.selection = {view};
        flows.stopSelectedFlows();
    }
    SarocConnection connection;
    Omvika::ServerOperationDialog dialog;
    FlowManager flows;
    FakeFlowPaneLink pane;
};

} // namespace

class tst_FlowLifeCycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void staleCopyIsRefusedAndReloaded();
    void paneFollowsAnotherClient();
    void deletionNamesItsJobs();
    void deletedFlowStaysDeleted();
    void deletedWhileEditedElsewhere_data();
    void deletedWhileEditedElsewhere();
    void lockedFlowIsNotDeleted();
    void sharedInputFolderIsRefused();
    void toolToToolIsRefused();
    void folderOfAnotherKindIsNotTakenOver();

private:
    QString shop(const QString &name) const { return m_root.filePath(name); }
    QString automanaged(const QString &flowFolder) const
    {
        return m_appData + "/backing/" + flowFolder + "/automanaged";
    }
    // How many log lines of the server have an operation like `pattern`.
    int logged(const QString &pattern) const;
    // A flow added by designer `d`, ready on the server.
    FlowView *addFlow(Designer &d, const QString &name, const QString &objects, int lastId);

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
};

void tst_FlowLifeCycle::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    for (const char *name : {"In", "Out", "In2", "Out2", "In3", "Out3", "In4", "Out4", "In5", "Out5"})
        QVERIFY(QDir().mkpath(shop(name)));
    const QString error = m_server.start(kProgram, data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FlowLifeCycle::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

int tst_FlowLifeCycle::logged(const QString &pattern) const
{
    return ServerProgram::loggedCount(m_appData, pattern);
}

FlowView *tst_FlowLifeCycle::addFlow(Designer &d, const QString &name, const QString &objects, int lastId)
{
    std::unique_ptr<DVCore::Flow> flow = makeFlow(name, objects, lastId);
    if (!flow)
        return nullptr;
    FlowView *view = d.flows.addManagedFlow(flow.get(), true, true, true);
    if (view && !QTest::qWaitFor([&] { return view->flowStatus() == QStringLiteral("Ready"); }, kTimeout))
        return nullptr;
    return view;
}

// Two designers hold the same flow; A renames a folder and activates, then
// B, still holding its old copy, renames it otherwise and activates. The
// server takes nothing of B's copy, running or not, and moves no folder;
// B is told why and reloads the flow.
void tst_FlowLifeCycle::staleCopyIsRefusedAndReloaded()
{
    Designer a(m_server.designerPort(), m_root.filePath("designerA"));
    QVERIFY(a.start());
    // In -> "Others" (auto-managed) -> held -> Out: a job waits in "Others".
    FlowView *viewA = addFlow(a, "Sorter",
                              folder(1, "In", shop("In")) + folder(2, "Others", "#automanaged#")
                                  + folder(3, "Out", shop("Out")) + move(4, 1, 2) + move(5, 2, 3, true),
                              5);
    QVERIFY(viewA);
    const QString id = viewA->flowId();
    Designer b(m_server.designerPort(), m_root.filePath("designerB"));
    QVERIFY(b.start());
    FlowView *viewB = b.view(id);
    QVERIFY(viewB);

    const QString root = automanaged("Sorter");
    a.startFlow(viewA);
    QTRY_COMPARE_WITH_TIMEOUT(viewA->flowStatus(), QStringLiteral("Running"), kTimeout);
    QVERIFY(TestSupport::writeFile(shop("In/waiting.pdf"), "%PDF-1.4 waiting"));
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(root + "/Others", "waiting.pdf").isEmpty(), kTimeout);

    // A: stop, rename the folder, activate; the job moves with its folder.
    a.stopFlow(viewA);
    QTRY_COMPARE_WITH_TIMEOUT(viewA->flowStatus(), QStringLiteral("Ready"), kTimeout);
    QVERIFY(renameElement(viewA, "2", "Rest-A"));
    a.startFlow(viewA);
    QTRY_COMPARE_WITH_TIMEOUT(viewA->flowStatus(), QStringLiteral("Running"), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(root + "/Rest-A", "waiting.pdf").isEmpty(), kTimeout);
    const QString job = itemBelow(root + "/Rest-A", "waiting.pdf");
    const QStringList before = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(before, QStringList{"Rest-A"});

    // B, with its copy of before A's change, while the flow runs and once
    // it is stopped: refused with the reason, and no folder moves.
    QVERIFY(renameElement(viewB, "2", "Rest-B"));
    for (const bool running : {true, false}) {
        if (!running) {
            a.stopFlow(viewA);
            QTRY_COMPARE_WITH_TIMEOUT(viewA->flowStatus(), QStringLiteral("Ready"), kTimeout);
        }
        Answerer close(running ? "stale-running-" : "stale-ready-", "Close");
        // As B's pane may still show it: activated whatever its state.
        b.flows.startMultipleFlows({viewB}, false);
        close.timer.stop();
        QCOMPARE(close.boxes.size(), 1);
        QVERIFY2(close.boxes.first().contains("another designer changed it"), qPrintable(close.boxes.first()));
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
        QVERIFY(QFileInfo::exists(job));
        QCOMPARE(TestSupport::readFile(job), QByteArray("%PDF-1.4 waiting"));
        QTRY_COMPARE_WITH_TIMEOUT(viewA->flowStatus(), running ? QStringLiteral("Running") : QStringLiteral("Ready"),
                                  kTimeout);
    }

    // Reload: B goes on with A's version, and may activate it.
    Answerer reload("stale-reload-", "Reload");
    b.flows.startMultipleFlows({viewB}, false);
    reload.timer.stop();
    QCOMPARE(reload.boxes.size(), 1);
    QCOMPARE(viewB->flow().getFlowObject("2").getFieldAsString("Name"), QStringLiteral("Rest-A"));
    Answerer none("stale-after-", "Close");
    b.startFlow(viewB);
    QTRY_COMPARE_WITH_TIMEOUT(viewB->flowStatus(), QStringLiteral("Running"), kTimeout);
    none.timer.stop();
    QVERIFY2(none.boxes.isEmpty(), qPrintable(none.boxes.join('\n')));
    QVERIFY(QFileInfo::exists(job));
    b.stopFlow(viewB);
    QTRY_COMPARE_WITH_TIMEOUT(viewB->flowStatus(), QStringLiteral("Ready"), kTimeout);

    // A submission that fails validation moves no folder either: the
    // folder renamed along with it stays under its name.
    QVERIFY(renameElement(viewB, "2", "Rest-C"));
    std::unique_ptr<DVCore::Flow> broken(DVCore::Flow::openFromString(viewB->flow().toXmlString()));
    QVERIFY(broken);
    broken->getFlowObject("4").createField("Name").setValue(QString()); // a required field left empty
    QVERIFY(viewB->updateFlowBody(broken->toXmlString()));
    QVERIFY(!b.flows.submitFlow(viewB, true));
    QVERIFY2(viewB->lastValidationResult().contains("Required field is empty"),
             qPrintable(viewB->lastValidationResult()));
    QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    QVERIFY(QFileInfo::exists(job));
}

// A flow stopped (and started) by another client: the flows pane of a
// designer that did nothing shows the server's state.
void tst_FlowLifeCycle::paneFollowsAnotherClient()
{
    Designer a(m_server.designerPort(), m_root.filePath("followA"));
    QVERIFY(a.start());
    FlowView *viewA = addFlow(a, "Followed", folder(1, "In", shop("In2")) + folder(2, "Out", shop("Out2")) + move(3, 1, 2), 3);
    QVERIFY(viewA);
    Designer b(m_server.designerPort(), m_root.filePath("followB"));
    QVERIFY(b.start());
    FlowView *viewB = b.view(viewA->flowId());
    QVERIFY(viewB);
    QTRY_COMPARE_WITH_TIMEOUT(viewB->flowStatus(), QStringLiteral("Ready"), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!b.flows.isPolling(), kTimeout);

    a.startFlow(viewA);
    QTRY_COMPARE_WITH_TIMEOUT(viewA->flowStatus(), QStringLiteral("Running"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(viewB->flowStatus(), QStringLiteral("Running"), 30000);
    a.stopFlow(viewA);
    QTRY_COMPARE_WITH_TIMEOUT(viewA->flowStatus(), QStringLiteral("Ready"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(viewB->flowStatus(), QStringLiteral("Ready"), 30000);
}

// The question names the jobs still waiting in the flow's folders and its
// problem jobs; the server logs what it removed.
void tst_FlowLifeCycle::deletionNamesItsJobs()
{
    Designer d(m_server.designerPort(), m_root.filePath("deleting"));
    QVERIFY(d.start());
    FlowView *view = addFlow(d, "Doomed",
                             folder(1, "In", shop("In3")) + folder(2, "Wait", "#automanaged#")
                                 + folder(3, "Out", shop("Out3")) + move(4, 1, 2) + move(5, 2, 3, true),
                             5);
    QVERIFY(view);
    d.startFlow(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    QVERIFY(TestSupport::writeFile(shop("In3/held.pdf"), "%PDF-1.4 held"));
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(automanaged("Doomed") + "/Wait", "held.pdf").isEmpty(), kTimeout);
    d.stopFlow(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
    // A problem job of the flow, as the server parks one.
    QVERIFY(TestSupport::writeFile(m_appData + "/ProblemFiles/Doomed/_0ZZZ1_failed.pdf", "%PDF-1.4 failed"));

    Answerer yes("delete-", "&Yes");
    d.pane.selection = {view};
    d.flows.deleteSelectedFlows();
    yes.timer.stop();
    QCOMPARE(yes.boxes.size(), 1);
    QVERIFY2(yes.boxes.first().contains("Are you sure you want to delete the 'Doomed' flow?"), qPrintable(yes.boxes.first()));
    QVERIFY2(yes.boxes.first().contains("Jobs waiting in the flow's folders: 1\nProblem jobs of the flow: 1\n"),
             qPrintable(yes.boxes.first()));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_appData + "/backing/Doomed"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(logged("Flow '%' was deleted; jobs removed with it: waiting in '%/backing/Doomed': 1, "
                                     "problem jobs in '%/ProblemFiles/Doomed': 1"),
                              1, kTimeout);
}

// Designer A deletes a flow designer B holds: B drops it within its
// status interval; a designer that still holds a copy and activates it is
// refused by the server, told why and drops it, and the flow's file and
// folders stay gone.
void tst_FlowLifeCycle::deletedFlowStaysDeleted()
{
    QVERIFY(QDir().mkpath(shop("In7")));
    Designer a(m_server.designerPort(), m_root.filePath("deletingA"));
    QVERIFY(a.start());
    FlowView *viewA = addFlow(a, "SP flow",
                              folder(1, "In", shop("In7")) + folder(2, "Wait", "#automanaged#") + move(3, 1, 2), 3);
    QVERIFY(viewA);
    const QString id = viewA->flowId();
    const QString base = m_appData + "/backing/SP flow";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(base), kTimeout);
    QStringList flowFiles;
    QDirIterator files(m_appData + "/flows", QDir::Files);
    while (files.hasNext()) {
        const QString file = files.next();
        if (TestSupport::readFile(file).contains("SP flow"))
            flowFiles.append(file);
    }
    QCOMPARE(flowFiles.size(), 1);
    Designer b(m_server.designerPort(), m_root.filePath("deletingB"));
    QVERIFY(b.start());
    QVERIFY(b.view(id));
    const QString copy = b.view(id)->flow().toXmlString();

    Answerer yes("deleted-", "&Yes");
    a.pane.selection = {viewA};
    a.flows.deleteSelectedFlows();
    yes.timer.stop();
    QCOMPARE(yes.boxes.size(), 1);
    // B holds the flow unedited: nothing of it is said.
    QVERIFY2(!yes.boxes.first().contains("Another designer"), qPrintable(yes.boxes.first()));
    QVERIFY(!a.view(id));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(base) && !QFileInfo::exists(flowFiles.first()), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!b.view(id), kTimeout);

    // A third designer with the copy B held, activating it.
    Designer c(m_server.designerPort(), m_root.filePath("deletingC"));
    QVERIFY(c.start());
    QVERIFY(!c.view(id));
    std::unique_ptr<DVCore::Flow> held(DVCore::Flow::openFromString(copy));
    QVERIFY(held);
    FlowView *stale = c.flows.loadManagedFlow(m_root.filePath("deletingC/stale.xml"), true, held.get());
    QVERIFY(stale);
    stale->setFlowStatus(QStringLiteral("Ready"), false);
    Answerer told("deleted-copy-", "OK");
    c.flows.startMultipleFlows({stale}, false);
    told.timer.stop();
    QCOMPARE(told.boxes.size(), 1);
    QVERIFY2(told.boxes.first().contains("another designer deleted it"), qPrintable(told.boxes.first()));
    QVERIFY(!c.view(id));
    QTRY_COMPARE_WITH_TIMEOUT(logged("Flow '%1' was not stored: Flow was deleted by another designer%"), 1,
                              kTimeout);
    QVERIFY(!QFileInfo::exists(base));
    QVERIFY(!QFileInfo::exists(flowFiles.first()));
    QList<QString> after;
    QVERIFY(!c.dialog.connectServer(&after).isEmpty());
    for (const QString &xml : std::as_const(after))
        QVERIFY(!xml.contains("SP flow"));
}

void tst_FlowLifeCycle::deletedWhileEditedElsewhere_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("kept");
    QTest::newRow("kept") << "Keep as new flow" << true;
    QTest::newRow("discarded") << "Discard changes" << false;
}

// Designer A deletes a flow designer B has edited (an element removed on
// its canvas) and not yet handed to the server: B says so and, asked to,
// keeps its version as a new flow the server holds; discarded, nothing of
// it stays.
void tst_FlowLifeCycle::deletedWhileEditedElsewhere()
{
    QFETCH(QString, answer);
    QFETCH(bool, kept);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString name = "Edited " + tag;
    QVERIFY(QDir().mkpath(shop("In-" + tag)));
    Designer a(m_server.designerPort(), m_root.filePath("editedA-" + tag));
    QVERIFY(a.start());
    FlowView *viewA = addFlow(a, name,
                              folder(1, "In", shop("In-" + tag)) + folder(2, "Wait", "#automanaged#") + move(3, 1, 2),
                              3);
    QVERIFY(viewA);
    const QString id = viewA->flowId();
    Designer b(m_server.designerPort(), m_root.filePath("editedB-" + tag));
    QVERIFY(b.start());
    FlowView *viewB = b.view(id);
    QVERIFY(viewB);
    QVERIFY(!viewB->hasEditsTheServerLacks());

    // B's edit: "Wait" (and the connection to it) deleted on the canvas.
    viewB->loadFlowObjectLayout();
    Omvika::FlowElementItem *wait = viewB->elementItems().value("2");
    QVERIFY(wait);
    viewB->setSelectedItems({wait});
    viewB->removeSelectedElements();
    QVERIFY(viewB->flow().getFlowObject("2").isNull());
    QVERIFY(viewB->flow().getFlowObject("3").isNull());
    QVERIFY(viewB->hasEditsTheServerLacks());

    // A's question names the edits the server heard of.
    QTRY_VERIFY_WITH_TIMEOUT(!b.connection.flowEditors(id).isEmpty() || !a.connection.flowEditors(id).isEmpty(),
                             kTimeout);
    QVERIFY(b.connection.flowEditors(id).isEmpty()); // not its own
    Answerer yes("edited-" + tag + "-delete-", "&Yes");
    a.pane.selection = {viewA};
    a.flows.deleteSelectedFlows();
    yes.timer.stop();
    QCOMPARE(yes.boxes.size(), 1);
    QVERIFY2(yes.boxes.first().contains("Another designer has changes to these flows that the server does not "
                                        "have")
                 && yes.boxes.first().contains("'" + name + "' (open with changes by "),
             qPrintable(yes.boxes.first()));
    QVERIFY(!a.view(id));
    QVERIFY(a.connection.flowEditors(id).isEmpty()); // gone with the flow

    // B's next round finds the flow gone and asks.
    Answerer asked("edited-" + tag + "-told-", answer);
    QTRY_VERIFY_WITH_TIMEOUT(!b.view(id), kTimeout);
    asked.timer.stop();
    QCOMPARE(asked.boxes.size(), 1);
    QVERIFY2(asked.boxes.first().startsWith("Flow deleted by another designer|Another designer deleted the flow '"
                                            + name + "' from the server while it was open here with changes"),
             qPrintable(asked.boxes.first()));

    FlowView *copy = nullptr;
    for (FlowView *view : b.flows.managedFlows())
        if (view->flowName() == name)
            copy = view;
    QList<QString> onServer;
    QVERIFY(!b.dialog.connectServer(&onServer).isEmpty());
    const auto held = std::count_if(onServer.cbegin(), onServer.cend(), [&](const QString &xml) {
        return xml.contains("<Name>" + name + "</Name>");
    });
    if (!kept) {
        QVERIFY(!copy);
        QCOMPARE(held, 0);
        return;
    }
    QVERIFY(copy);
    QVERIFY(copy->flowId() != id);
    QVERIFY(!copy->flow().getFlowObject("1").isNull());
    QVERIFY(copy->flow().getFlowObject("2").isNull());
    QCOMPARE(held, 1);
    QTRY_COMPARE_WITH_TIMEOUT(copy->flowStatus(), QStringLiteral("Ready"), kTimeout);
}

// A flow locked with a password is deleted neither by the designer nor
// by a client asking the server straight away.
void tst_FlowLifeCycle::lockedFlowIsNotDeleted()
{
    Designer d(m_server.designerPort(), m_root.filePath("locking"));
    QVERIFY(d.start());
    FlowView *view = addFlow(d, "Guarded", folder(1, "In", shop("In4")) + folder(2, "Out", shop("Out4")) + move(3, 1, 2), 3);
    QVERIFY(view);
    const QString id = view->flowId();
    {
        Answerer password("lock-", "OK");
        d.pane.selection = {view};
        d.flows.lockSelectedFlows();
        password.timer.stop();
        QCOMPARE(password.boxes, QStringList{"password"});
    }
    QVERIFY(view->isLockedWithPassword());

    Answerer yes("locked-delete-", "&Yes");
    d.pane.selection = {view};
    d.flows.deleteSelectedFlows();
    yes.timer.stop();
    QCOMPARE(yes.boxes.size(), 1);
    QVERIFY2(yes.boxes.first().startsWith("Locked flows are not deleted|"), qPrintable(yes.boxes.first()));
    QVERIFY(d.flows.managedFlows().contains(id));

    // Asked straight away, the server keeps it too.
    d.connection.removeFlowBlocking(id);
    QTRY_VERIFY_WITH_TIMEOUT(logged("Flow '%1' is locked; it can't be deleted before it is unlocked") == 1, kTimeout);
    QList<QString> flows;
    QVERIFY(!d.dialog.connectServer(&flows).isEmpty());
    QVERIFY(std::any_of(flows.cbegin(), flows.cend(), [&](const QString &xml) {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
        return flow && flow->getId() == id;
    }));
}

// A second flow watching the input folder of an active one is not
// activated; the log names the flow that watches it, and the designer
// tells the reason.
void tst_FlowLifeCycle::sharedInputFolderIsRefused()
{
    Designer d(m_server.designerPort(), m_root.filePath("sharing"));
    QVERIFY(d.start());
    FlowView *first = addFlow(d, "First watcher", folder(1, "My-in", shop("In5")) + folder(2, "Out", shop("Out5")) + move(3, 1, 2), 3);
    FlowView *second = addFlow(d, "Second watcher", folder(1, "My-in", shop("In5") + "/") + folder(2, "Out", shop("Out5")) + move(3, 1, 2), 3);
    QVERIFY(first && second);
    d.startFlow(first);
    QTRY_COMPARE_WITH_TIMEOUT(first->flowStatus(), QStringLiteral("Running"), kTimeout);
    // The designer says why, as the server's log does.
    Answerer told("refused-activation-", "OK");
    d.startFlow(second);
    QTRY_COMPARE_WITH_TIMEOUT(logged("Flow '%1' can't be activated: its input folder '" + shop("In5")
                                     + "' is already watched by the active flow 'First watcher'"),
                              1, kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(second->flowStatus(), QStringLiteral("Ready"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(told.boxes.size(), 1, kTimeout);
    told.timer.stop();
    QCOMPARE(told.boxes.first(), QStringLiteral("Flow not activated|The server did not activate the flow 'Second "
                                                "watcher':\n\n- its input folder '")
                 + shop("In5") + "' is already watched by the active flow 'First watcher'");
    QTRY_VERIFY_WITH_TIMEOUT(!d.flows.isPolling(), kTimeout);
    QCOMPARE(second->flowStatus(), QStringLiteral("Ready"));
    d.stopFlow(first);
    QTRY_COMPARE_WITH_TIMEOUT(first->flowStatus(), QStringLiteral("Ready"), kTimeout);
}

// In -> Compress -> Uncompress -> Out: the designer's activation is
// refused with the connection named on its canvas, and a client's start
// without validation is refused by the server with the connection named.
void tst_FlowLifeCycle::toolToToolIsRefused()
{
    Designer d(m_server.designerPort(), m_root.filePath("tools"));
    QVERIFY(d.start());
    QVERIFY(QDir().mkpath(shop("In6")) && QDir().mkpath(shop("Out6")));
    FlowView *view = addFlow(d, "Tools",
                             folder(1, "In", shop("In6")) + element(2, "Compress", "Pack")
                                 + element(3, "Uncompress", "Unpack") + folder(4, "Out", shop("Out6"))
                                 + move(5, 1, 2) + move(6, 2, 3) + move(7, 3, 4),
                             7);
    QVERIFY(view);
    d.startFlow(view);
    const QString named = "The connection from 'Pack' to 'Unpack' has no folder at either end";
    QVERIFY2(view->lastValidationResult().contains(named), qPrintable(view->lastValidationResult()));
    QCOMPARE(view->storedStatus(), QStringLiteral("Ready"));

    d.connection.startFlow(view->flowId());
    QTRY_COMPARE_WITH_TIMEOUT(logged("Flow '%1' can't be activated: " + named + "%"), 1, kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!d.flows.isPolling(), kTimeout);
    d.connection.getFlowStatus(view->flowId());
    QCOMPARE(view->storedStatus(), QStringLiteral("Ready"));
    // A job dropped in meanwhile is not taken in and failed.
    QVERIFY(TestSupport::writeFile(shop("In6/a.txt"), "a"));
    QVERIFY(QFileInfo::exists(shop("In6/a.txt")));
}

// A checkpoint holding a job is replaced by a folder of its name: the job
// does not go on unapproved, the folder gets a folder of its own, and the
// log names the job.
void tst_FlowLifeCycle::folderOfAnotherKindIsNotTakenOver()
{
    Designer d(m_server.designerPort(), m_root.filePath("kinds"));
    QVERIFY(d.start());
    QVERIFY(QDir().mkpath(shop("In7")) && QDir().mkpath(shop("Out7")));
    FlowView *view = addFlow(d, "Approval",
                             folder(1, "In", shop("In7"))
                                 + element(2, "Checkpoint", "Approve", field("Path", "#automanaged#"))
                                 + folder(3, "Out", shop("Out7")) + move(4, 1, 2) + move(5, 2, 3),
                             5);
    QVERIFY(view);
    d.startFlow(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    QVERIFY(TestSupport::writeFile(shop("In7/unapproved.pdf"), "%PDF-1.4 unapproved"));
    const QString root = automanaged("Approval");
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(root + "/Approve", "unapproved.pdf").isEmpty(), kTimeout);
    const QString held = itemBelow(root + "/Approve", "unapproved.pdf");
    d.stopFlow(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);

    // The checkpoint goes, a folder "Approve" takes its place.
    std::unique_ptr<DVCore::Flow> changed(DVCore::Flow::openFromString(view->flow().toXmlString()));
    QVERIFY(changed);
    changed->removeFlowObject("2");
    QVERIFY(!changed->createFromXml(folder(6, "Approve", "#automanaged#")).isNull());
    QVERIFY(!changed->createFromXml(move(7, 1, 6)).isNull());
    QVERIFY(!changed->createFromXml(move(8, 6, 3)).isNull());
    QVERIFY(view->updateFlowBody(changed->toXmlString()));
    d.startFlow(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);

    // A new job passes the new folder; the held one stays where it was.
    QVERIFY(TestSupport::writeFile(shop("In7/later.pdf"), "%PDF-1.4 later"));
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(shop("Out7"), "later.pdf").isEmpty(), kTimeout);
    QVERIFY(itemBelow(shop("Out7"), "unapproved.pdf").isEmpty());
    QVERIFY(QFileInfo::exists(held));
    const QString taken = view->flow().getFlowObject("6").getFolderPath(true);
    QCOMPARE(taken, root + "/Approve#1");
    QTRY_VERIFY_WITH_TIMEOUT(logged("Jobs wait in folder '%1', which belongs to no element of the flow; no "
                                    "element takes them on: '" + QFileInfo(held).fileName() + "'")
                                 >= 1,
                             kTimeout);
    d.stopFlow(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
}

QTEST_MAIN(tst_FlowLifeCycle)
#include "tst_flowlifecycle.moc"
