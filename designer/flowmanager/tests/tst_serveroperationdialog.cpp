// The please-wait dialog against a scripted designer service on 127.0.0.1
// answering after chosen delays: when the dialog shows, what it says, how
// sequences over several flows, jobs or packages advance and what a failed
// item or a transport error leaves to the caller, and the shutdown
// countdown with the force-quit list.
#include "scriptedpeer.h"
#include "designer/connection/sarocconnection.h"
#include "designer/dialogs/forcequitedialog.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/shell/applicationcontroller.h"
#include "core/environment/envmanager.h"
#include "tests/support/screenshots.h"
#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

using Omvika::ServerOperationDialog;

namespace {

// Flow documents travel as text inside another XML document, so their markup has to be escaped:
// "<F1/>" goes out as "&lt;F1/&gt;" and reaches the reader as one string, not as a child element.
QByteArray escaped(const QByteArray &text)
{
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

// The value is put in as it is, without escaping. A caller with markup or special characters in it
// must pass it escaped, either by hand as for GetUIXml or through escaped() as for the server
// status.
QByteArray field(const char *op, const char *name, const QByteArray &value)
{
    return ScriptedPeer::response(op, QByteArray("<") + name + ">" + value + "</" + name + ">");
}

// Answers an operation whose reply is a single yes or no, sent as the text "true" or "false" in a
// result element.
ScriptedPeer::Answer flag(const char *op, bool value, int delayMs = 0)
{
    return ScriptedPeer::normal(field(op, "result", value ? "true" : "false"), delayMs);
}

// Both documents are escaped here, so callers pass plain XML. An empty resultXml means that the
// submission went through without messages; "<Problem/>" is what the tests use for a refused one.
ScriptedPeer::Answer submitted(const QByteArray &flowXml, const QByteArray &resultXml)
{
    return ScriptedPeer::normal(ScriptedPeer::response(
        "SubmitFlow", "<result><outputFlowXml>" + escaped(flowXml)
                          + "</outputFlowXml><resultXml>" + escaped(resultXml)
                          + "</resultXml></result>"));
}

// Watches the dialog while a request waits: whether it was ever visible,
// its title and action text then, and whether the wait cursor was set.
struct Responder
{
    // Create it after makeDialog(), as it keeps the plain dialog pointer. Its timer ticks while an
    // event loop runs, which in these tests is inside the blocking request call. The connection
    // ends with the timer, so a Responder on the test's stack leaves nothing behind.
    explicit Responder(ServerOperationDialog *dialog)
    {
        // Must stay well below the shortest scripted delay: with a reply after 60 ms there is room
        // for about two or three ticks, enough to see the wait cursor even when the dialog never
        // appears.
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, dialog] {
            // Sampled on each tick ahead of the return below, so the cursor is noticed while the
            // dialog is still hidden. overrideCursor() is null when none is set, hence the check
            // before shape().
            if (QApplication::overrideCursor()
                && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
                sawWaitCursor = true;
            if (!dialog->isVisible() || shown)
                return;
            // Set before the screenshot and the key press, so that a tick delivered during either
            // of them returns at once and Escape is pressed a single time.
            shown = true;
            title = dialog->windowTitle();
            action = dialog->actionText();
            TestSupport::saveScreenshot(dialog, QStringLiteral("please-wait"));
            // Escape rejects and hides an ordinary QDialog. Visibility is read right after the key
            // press, while the request is still waiting, so a later hiding at the end of the
            // request doesn't disturb the result.
            QTest::keyClick(dialog, Qt::Key_Escape);
            stillShownAfterEscape = dialog->isVisible();
        });
        timer.start();
    }
    QTimer timer;
    bool shown = false;
    bool sawWaitCursor = false;
    // Also false when the dialog was never seen, so a test should check `shown` first to tell the
    // two cases apart.
    bool stillShownAfterEscape = false;
    QString title;
    QString action;
};

} // namespace

// Each test function gets its own peer and connection from init(), scripts the peer's answers,
// then creates the dialog with makeDialog() and calls one of its blocking operations. The checks
// afterwards compare what the dialog returned with the requests the peer recorded.
class tst_ServerOperationDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void quickReplyNeverShowsDialog();
    void slowReplyShowsPleaseWait();
    void escapeDoesNotClose();
    void transportErrorEndsWithNothing();
    void lateReplyIsIgnored();
    void removalGoesOnPastRefusal();
    // Qt Test pairs this with exportCountsItems() by the _data suffix and runs that test once for
    // each row.
    void exportCountsItems_data();
    void exportCountsItems();
    void importKeepsOnlyMessages();
    void submitAndStartSkipsFailedSubmission();
    void retryReportsErrorsOnce();
    void connectServerLoadsFlowsAndCatalogue();
    void shutdownCountdownAndForceQuit();
    void shutdownStopsTheServiceProgram();
    void forceQuitKillsOnlyOwnProcesses();

private:
    void makeDialog(const std::function<void(SarocConnection *)> &before = {});

    // The three are declared in order of dependence: the connection talks to the peer and the
    // dialog holds a plain pointer to the connection. Destruction in reverse order then takes the
    // user before what it uses.
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<SarocConnection> m_connection;
    std::unique_ptr<ServerOperationDialog> m_dialog;
};

void tst_ServerOperationDialog::init()
{
    // A new peer for each test keeps scripted answers and recorded requests from leaking into the
    // next one. It has to be listening before the connection below is given its port.
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->start());
    m_connection = std::make_unique<SarocConnection>(
        QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
        QStringLiteral("designer"), QStringLiteral("127.0.0.1"), m_peer->port());
    SarocCallLimits limits;
    limits.connectMs = 2000;
    // Longer than the longest scripted delay of 2000 ms, so a slow reply isn't taken for a
    // timeout, yet short enough that a call without an answer ends the test soon.
    limits.statusMs = limits.ordinaryMs = limits.longMs = 5000;
    m_connection->setCallLimits(limits);
}

void tst_ServerOperationDialog::cleanup()
{
    // The dialog goes first because it was built on the connection's raw pointer, and the peer
    // last, so that the connection closes while its server still exists.
    m_dialog.reset();
    m_connection.reset();
    m_peer.reset();
}

// `before` connects to the connection ahead of the dialog, so that it sees
// each reply before the dialog acts on it.
void tst_ServerOperationDialog::makeDialog(const std::function<void(SarocConnection *)> &before)
{
    // Qt calls directly connected slots in the order they were connected, which is why this step
    // can't move below the dialog's construction. An empty std::function would throw when called,
    // so the default argument is skipped.
    if (before)
        before(m_connection.get());
    m_dialog = std::make_unique<ServerOperationDialog>(m_connection.get(), nullptr);
}

void tst_ServerOperationDialog::quickReplyNeverShowsDialog()
{
    // The 60 ms are a compromise: too short for the dialog to appear, but long enough for the
    // Responder to tick.
    m_peer->script("GetUniqueId", ScriptedPeer::normal(field("GetUniqueId", "uniqueId", "12"), 60));
    makeDialog();
    Responder responder(m_dialog.get());
    const QString id = m_dialog->requestString(ServerOperationDialog::CreateNewFlow, QString());
    QCOMPARE(id, QStringLiteral("12"));
    QVERIFY(!responder.shown);
    QVERIFY(responder.sawWaitCursor);
    // A null override cursor shows that the dialog took back the one it had set; one left over
    // would keep the whole application in the waiting state.
    QVERIFY(!QApplication::overrideCursor());
    // The action text is set for each request, whether or not the dialog gets to be seen.
    QCOMPARE(m_dialog->actionText(), QStringLiteral("creating new flow"));
}

void tst_ServerOperationDialog::slowReplyShowsPleaseWait()
{
    // The 2000 ms lie beyond the moment when the dialog shows itself and within the connection's
    // limit of 5000 ms, so the same request as in the quick test now succeeds with the dialog on
    // screen.
    m_peer->script("GetUniqueId",
                   ScriptedPeer::normal(field("GetUniqueId", "uniqueId", "77"), 2000));
    makeDialog();
    Responder responder(m_dialog.get());
    const QString id = m_dialog->requestString(ServerOperationDialog::CreateNewFlow, QString());
    QCOMPARE(id, QStringLiteral("77"));
    QVERIFY(responder.shown);
    QCOMPARE(responder.title, QStringLiteral("Please Wait..."));
    QCOMPARE(responder.action, QStringLiteral("creating new flow"));
    QVERIFY(responder.stillShownAfterEscape);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(!QApplication::overrideCursor());
}

void tst_ServerOperationDialog::escapeDoesNotClose()
{
    makeDialog();
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    // The spy catches a rejection as such: a dialog that emitted rejected() but stayed visible
    // would pass the check on isVisible() alone.
    QSignalSpy rejected(m_dialog.get(), &QDialog::rejected);
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(rejected.count(), 0);
    TestSupport::saveScreenshot(m_dialog.get(), QStringLiteral("dialog"));
}

void tst_ServerOperationDialog::transportErrorEndsWithNothing()
{
    m_peer->script("GetUniqueId", ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    m_peer->script("SubmitFlow", ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    makeDialog();
    // QString compares null and empty as equal, so this accepts either as the sign of failure.
    QCOMPARE(m_dialog->requestString(ServerOperationDialog::CreateNewFlow, QString()), QString());

    // Both maps start with an old entry to prove that the operation empties them even when it
    // fails; a caller can't mistake leftovers of an earlier call for results of this one.
    QMap<QString, QString> output{{QStringLiteral("old"), QStringLiteral("<x/>")}};
    QMap<QString, QString> results{{QStringLiteral("old"), QStringLiteral("<y/>")}};
    const bool ok = m_dialog->performFlowControlOperation(
        ServerOperationDialog::SubmitFlows, QStringLiteral("synchronizing flow"),
        {{QStringLiteral("1"), QStringLiteral("<Flow/>")}}, {}, output, results, true);
    QVERIFY(!ok);
    QVERIFY(output.isEmpty());
    QVERIFY(results.isEmpty());
    QVERIFY(!m_dialog->isVisible());

    // An empty sequence sends nothing.
    m_peer->clearRequests();
    // An empty sequence counts as not done here, whereas removeFlows() with an empty list returns
    // true. The recorded requests were cleared just before, so the count below covers this call
    // alone.
    QVERIFY(!m_dialog->performFlowControlOperation(ServerOperationDialog::SubmitFlows,
                                                   QStringLiteral("x"), {}, {}, output, results,
                                                   true));
    QCOMPARE(m_peer->requestCount(), 0);
}

void tst_ServerOperationDialog::lateReplyIsIgnored()
{
    makeDialog();
    QSignalSpy accepted(m_dialog.get(), &QDialog::accepted);
    // The signals are emitted by hand while no request is pending, as if replies came after their
    // request had ended. None may accept the dialog, or the next request could end before its own
    // reply.
    emit m_connection->uniqueIdArrived(QStringLiteral("9"));
    emit m_connection->flowRemoved(QStringLiteral("9"), false);
    emit m_connection->tcpError(SarocConnection::kNetworkError);
    QCOMPARE(accepted.count(), 0);
    // The following request must return its own "5" and not the stray "9", which shows that
    // nothing of the late replies was kept.
    m_peer->script("GetUniqueId", ScriptedPeer::normal(field("GetUniqueId", "uniqueId", "5")));
    QCOMPARE(m_dialog->requestString(ServerOperationDialog::CreateNewFlow, QString()),
             QStringLiteral("5"));
}

void tst_ServerOperationDialog::removalGoesOnPastRefusal()
{
    m_peer->scriptSequence("RemoveFlow", {flag("RemoveFlow", true), flag("RemoveFlow", false),
                                          flag("RemoveFlow", true)});
    QStringList labels;
    // m_dialog is still null when this function runs. The inner lambda reads it when a reply
    // arrives, by which time makeDialog() has set it, and finds the label of the item just
    // answered.
    makeDialog([&](SarocConnection *c) {
        QObject::connect(c, &SarocConnection::flowRemoved,
                         [&] { labels.append(m_dialog->actionText()); });
    });
    // The failed list is added to, not cleared: "earlier" stays in front and the refused "b" is
    // appended. One refusal makes the whole call return false, though "c" is still removed.
    QStringList failed{QStringLiteral("earlier")};
    QVERIFY(!m_dialog->removeFlows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                   failed));
    QCOMPARE(failed, (QStringList{QStringLiteral("earlier"), QStringLiteral("b")}));
    QCOMPARE(m_peer->operations(), QStringList(3, QStringLiteral("RemoveFlow")));
    QCOMPARE(labels, (QStringList{QStringLiteral("deleting flow 1 of 3"),
                                  QStringLiteral("deleting flow 2 of 3"),
                                  QStringLiteral("deleting flow 3 of 3")}));
    QStringList none;
    QVERIFY(m_dialog->removeFlows({}, none));
    QVERIFY(none.isEmpty());
}

void tst_ServerOperationDialog::exportCountsItems_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("labels");
    // A single flow gets a label without a count; "1 of 1" would be the wrong text.
    QTest::newRow("one") << QStringList{QStringLiteral("1")}
                         << QStringList{QStringLiteral("exporting flow")};
    QTest::newRow("three") << QStringList{QStringLiteral("1"), QStringLiteral("2"),
                                          QStringLiteral("3")}
                           << QStringList{QStringLiteral("exporting flow 1 of 3"),
                                          QStringLiteral("exporting flow 2 of 3"),
                                          QStringLiteral("exporting flow 3 of 3")};
}

void tst_ServerOperationDialog::exportCountsItems()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, labels);
    // The second flow is submitted first and refused; the third fails to export.
    m_peer->script("SubmitFlow", submitted("<Flow Id=\"2\"/>", "<Problem/>"));
    // Two answers are enough for three flows, because a refused submission is not followed by an
    // export. Flow 1 takes the empty result, which means success, and flow 3 takes "No room".
    m_peer->scriptSequence("ExportFlow",
                           {ScriptedPeer::normal(field("ExportFlow", "result", "")),
                            ScriptedPeer::normal(field("ExportFlow", "result", "No room"))});
    QStringList seen;
    makeDialog([&](SarocConnection *c) {
        // One label is noted for each reply. Flow 2 adds a label by its submission and none by an
        // export, so three flows give exactly three labels; exporting it after all would add a
        // fourth.
        QObject::connect(c, &SarocConnection::flowExported,
                         [&] { seen.append(m_dialog->actionText()); });
        QObject::connect(c, &SarocConnection::flowSubmitted,
                         [&] { seen.append(m_dialog->actionText()); });
    });
    QMap<QString, QString> targets, xml;
    for (const QString &id : ids) {
        targets.insert(id, QStringLiteral("/tmp/x/") + id + QStringLiteral(".sflow"));
        xml.insert(id, QStringLiteral("<Flow Id=\"%1\"/>").arg(id));
    }
    // Flows missing from this map are exported directly. In the row with one flow, "2" isn't among
    // the ids and no submission is sent.
    QMap<QString, bool> submitFirst{{QStringLiteral("2"), true}};
    QMap<QString, QString> output, submitResults, exportErrors;
    // The call returns true even in the row where two of three flows fail: failures of single
    // flows are found in submitResults and exportErrors, not in the return value.
    QVERIFY(m_dialog->exportFlows(ids, submitFirst, targets, xml, output, submitResults,
                                  exportErrors));
    QCOMPARE(seen, labels);
    if (ids.size() == 3) {
        QCOMPARE(m_peer->operations(), (QStringList{QStringLiteral("ExportFlow"),
                                                   QStringLiteral("SubmitFlow"),
                                                   QStringLiteral("ExportFlow")}));
        QCOMPARE(submitResults.keys(), QStringList{QStringLiteral("2")});
        // The flow XML returned by the server is handed over even when the submission was refused.
        QCOMPARE(output.value(QStringLiteral("2")), QStringLiteral("<Flow Id=\"2\"/>"));
        QCOMPARE(exportErrors,
                 (QMap<QString, QString>{{QStringLiteral("3"), QStringLiteral("No room")}}));
    } else {
        QVERIFY(exportErrors.isEmpty());
    }
}

void tst_ServerOperationDialog::importKeepsOnlyMessages()
{
    const QByteArray withMessage = ScriptedPeer::response(
        "ImportFlow", "<result><outputFlowXml>&lt;A/&gt;</outputFlowXml>"
                      "<resultXml>&lt;Warn/&gt;</resultXml></result>");
    const QByteArray clean = ScriptedPeer::response(
        "ImportFlow", "<result><outputFlowXml>&lt;B/&gt;</outputFlowXml>"
                      "<resultXml></resultXml></result>");
    m_peer->scriptSequence("ImportFlow",
                           {ScriptedPeer::normal(withMessage), ScriptedPeer::normal(clean)});
    makeDialog();
    QMap<QString, QString> output, results;
    QVERIFY(m_dialog->importFlows({QStringLiteral("/p/a.sflow"), QStringLiteral("/p/b.sflow")},
                                  output, results));
    QCOMPARE(output, (QMap<QString, QString>{{QStringLiteral("/p/a.sflow"), QStringLiteral("<A/>")},
                                            {QStringLiteral("/p/b.sflow"), QStringLiteral("<B/>")}}));
    // Both files have an output, but the empty resultXml of the second leaves no entry, so a key
    // in results means that there is a message to show.
    QCOMPARE(results.keys(), QStringList{QStringLiteral("/p/a.sflow")});
    QVERIFY(!m_dialog->importFlows({}, output, results));
}

void tst_ServerOperationDialog::submitAndStartSkipsFailedSubmission()
{
    // Flow 1 is refused and flow 2 accepted. Both submissions are sent before the first start, and
    // the single StartFlow answer suffices because flow 1 is left out.
    m_peer->scriptSequence("SubmitFlow", {submitted("<F1/>", "<Problem/>"), submitted("<F2/>", "")});
    m_peer->script("StartFlow", flag("StartFlow", true));
    makeDialog();
    QMap<QString, QString> output, results;
    QVERIFY(m_dialog->performFlowControlOperation(
        ServerOperationDialog::SubmitAndStartFlows, QStringLiteral("activating flow %1 of 2"),
        {{QStringLiteral("1"), QStringLiteral("<F1/>")}, {QStringLiteral("2"), QStringLiteral("<F2/>")}},
        {{QStringLiteral("1"), true}, {QStringLiteral("2"), true}}, output, results, true));
    QCOMPARE(m_peer->operations(), (QStringList{QStringLiteral("SubmitFlow"),
                                               QStringLiteral("SubmitFlow"),
                                               QStringLiteral("StartFlow")}));
    // The id is looked for as the full text of an element; a bare "2" might also turn up elsewhere
    // in the request.
    QVERIFY(m_peer->requests().last().body.contains(">2<"));
    QCOMPARE(results.keys(), QStringList{QStringLiteral("1")});
    QCOMPARE(output.size(), 2);
}

void tst_ServerOperationDialog::retryReportsErrorsOnce()
{
    m_peer->scriptSequence("RetryJob", {flag("RetryJob", true), flag("RetryJob", false),
                                        flag("RetryJob", true)});
    makeDialog();
    QSignalSpy finished(m_dialog.get(), &ServerOperationDialog::finishedRetryingJobs);
    QVERIFY(!m_dialog->retryJobs({QStringLiteral("/j/1"), QStringLiteral("/j/2"),
                                  QStringLiteral("/j/3")}));
    // Three jobs but one signal, sent for the whole sequence. Its argument is true here, where the
    // second job was refused, while retryJobs() itself returns false.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(m_peer->requestCount(), 3);
}

void tst_ServerOperationDialog::connectServerLoadsFlowsAndCatalogue()
{
    m_peer->script("GetAllFlows07",
                   ScriptedPeer::normal(ScriptedPeer::response(
                       "GetAllFlows07",
                       "<flowList>&lt;Flow Id=\"1\"/&gt;</flowList><flowList>&lt;Flow Id=\"2\"/&gt;</flowList>")));
    m_peer->script("GetUIXml", ScriptedPeer::normal(field("GetUIXml", "xmlString",
                                                          "&lt;FlowElements/&gt;")));
    makeDialog();
    // On success the caller's list is replaced, not extended, so "stale" must be gone.
    QList<QString> flows{QStringLiteral("stale")};
    QCOMPARE(m_dialog->connectServer(&flows), QStringLiteral("<FlowElements/>"));
    QCOMPARE(flows, (QList<QString>{QStringLiteral("<Flow Id=\"1\"/>"),
                                    QStringLiteral("<Flow Id=\"2\"/>")}));

    // With the catalogue request failing, connectServer() returns an empty string and leaves the
    // caller's list untouched, so "kept" survives.
    m_peer->script("GetUIXml", ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    QList<QString> kept{QStringLiteral("kept")};
    QCOMPARE(m_dialog->connectServer(&kept), QString());
    QCOMPARE(kept, QList<QString>{QStringLiteral("kept")});
}

void tst_ServerOperationDialog::shutdownCountdownAndForceQuit()
{
    const auto status = [](const QByteArray &text) -> ScriptedPeer::Answer {
        return ScriptedPeer::normal(field("GetServerStatus", "result", escaped(text)));
    };
    // The four answers take the dialog through the whole shutdown: stopping, a task list that
    // opens the force-quit list, stopping again, which puts the list away, and the empty status
    // that starts the final countdown.
    m_peer->scriptSequence("GetServerStatus",
                           {status("Server is Stopping"), status("forcequite:<Tasks/>"),
                            status("Server is Stopping"), status("")});
    makeDialog();
    m_dialog->setStatusInterval(10);
    int stops = 0;
    int kills = 0;
    // The hooks take the place of running the service program and of ending processes, so the test
    // can count both without touching the system.
    m_dialog->setStopServiceHook([&] { ++stops; });
    m_dialog->setKillServerHook([&] {
        ++kills;
        return true;
    });
    bool listShown = false;
    bool listHiddenLater = false;
    // shutdownServer() blocks until the shutdown is over, so the list has to be watched from a
    // timer that ticks inside it. Whatever the timer sees has therefore happened before the call
    // returned.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The list may not exist yet at the first ticks, hence the null checks.
        Omvika::ForceQuiteDialog *list = m_dialog->forceQuiteDialog();
        if (list && list->isVisible() && !listShown) {
            listShown = true;
            // Emitting the list's own signal acts as the user's request to force quitting.
            // listShown is set first, so it is sent once even if a tick arrives during the emit.
            emit list->forceQuite();
        } else if (listShown && list && !list->isVisible()) {
            listHiddenLater = true;
        }
    });
    watch.start();
    m_dialog->shutdownServer(QStringLiteral("stopping server"));
    QCOMPARE(stops, 1);
    QVERIFY(listShown);
    QCOMPARE(kills, 1);
    QVERIFY(listHiddenLater);
    QVERIFY(!m_dialog->isVisible());
    // Eight ticks after the empty status, not one more poll.
    QCOMPARE(m_peer->operations(), QStringList(4, QStringLiteral("GetServerStatus")));
}

void tst_ServerOperationDialog::shutdownStopsTheServiceProgram()
{
    // Without a hook of its own the dialog asks the server program beside
    // the designer to stop ("-t").
    static const char *const arguments[] = {"tst_serveroperationdialog", nullptr};
    // appName08() below needs the environment. The scope guard after it also runs when a QVERIFY
    // returns early, so later tests don't find it initialized.
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"),
                                   arguments);
    const auto finalize = qScopeGuard([] { DVCore::EnvManager::finalize(); });
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QVERIFY(QDir().mkpath(tree.filePath(QStringLiteral("bin"))));
    const QString calls = tree.filePath(QStringLiteral("calls"));
    // The file name has to match the one the dialog builds for the service program, or the script
    // is never run.
    const QString program = tree.filePath(QStringLiteral("bin/"))
        + DVCore::EnvManager::appName08(DVCore::ProductDefault) + QStringLiteral("_Service");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script appends its arguments as one line per call, so the final comparison proves both
    // the argument and that there was a single call.
    script.write("#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(calls) + "'\n");
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner));
    // The program folder is shared by the whole process; the guard below resets it, as the
    // temporary folder is deleted at the end of this test.
    Omvika::ApplicationController::setProgramFolder(tree.filePath(QStringLiteral("bin")));
    const auto restore =
        qScopeGuard([] { Omvika::ApplicationController::setProgramFolder(QString()); });
    // An empty status at the first poll lets the shutdown finish without the force-quit list.
    m_peer->script("GetServerStatus",
                   ScriptedPeer::normal(field("GetServerStatus", "result", escaped(""))));
    makeDialog();
    m_dialog->setStatusInterval(10);
    m_dialog->shutdownServer(QStringLiteral("stopping server"));
    QFile made(calls);
    // The file is created by the script, so a failure to open it means that the program was not
    // started.
    QVERIFY(made.open(QIODevice::ReadOnly));
    QCOMPARE(made.readAll(), QByteArray("-t\n"));
}

void tst_ServerOperationDialog::forceQuitKillsOnlyOwnProcesses()
{
    // No process of that name: nothing to end counts as done; this process
    // itself is never a candidate.
    QVERIFY(ServerOperationDialog::killOwnProcess(QStringLiteral("NoSuchProgram_Serv*")));
    // The test's own program name is passed on purpose: if the running process were not left out,
    // it would end itself here instead of returning true.
    QVERIFY(ServerOperationDialog::killOwnProcess(
        QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1)));
}

// The dialogs and cursors need a QApplication, which QTEST_MAIN creates when Qt Widgets is in use.
// The moc output is included after it because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(tst_ServerOperationDialog)
#include "tst_serveroperationdialog.moc"
