// Flow activation and deactivation through the server: requests, the
// service thread's work, the problem jobs folder for all flows, the memory
// of running flows and their reactivation.
#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/sarocgsoapthread.h"
#include "server/core/sarocserver.h"
#include "server/engine/flowprocessor.h"
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "tests/support/serverports.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QScopeGuard>
#include <QSettings>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

namespace {

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// in -> out, and a problem jobs folder element with the given scope (none
// when empty).
Flow *makeFlow(const QString &id, const QString &in, const QString &out,
               const QString &problemScope = QString())
{
    QString xml = QStringLiteral("<Data Id=\"%1\"><Header><Fields>").arg(id)
        + field("Name", "Flow " + id) + field("FlowFolder", "Flow " + id)
        + QStringLiteral("</Fields></Header>");
    const auto folder = [](const QString &objectId, const QString &path) {
        return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(objectId)
            + field("Type", "Folder") + field("Name", "Folder " + objectId) + field("Path", path)
            + QStringLiteral("</Fields></Object>");
    };
    xml += folder("1", in) + folder("2", out);
    xml += QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields>") + field("Type", "Move")
        + field("Sourceobject", "1") + field("Destobject", "2") + field("Hold", "No")
        + QStringLiteral("</Fields></Object>");
    if (!problemScope.isEmpty())
        xml += QStringLiteral("<Object Id=\"4\" Class=\"object\"><Fields>")
            + field("Type", "ProblemFilesFolder") + field("Name", "Problems")
            + field("ProblemFilesFolderScope", problemScope) + QStringLiteral("</Fields></Object>");
    return Flow::openFromString(xml + QStringLiteral("</Data>"));
}

QString record(const QString &key)
{
    return SettingsRecords::serverStore(QSettings::UserScope)->value(key).toString();
}

} // namespace

class tst_FlowActivation : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void activateFindDeactivate();
    void refusedRequests();
    void oneGlobalProblemFolder();
    void reactivation();
    void submissionNeverReplacesAnActivatedFlow();

private:
    void addFlow(const QString &id, const QString &problemScope = QString());
    bool waitForState(const QString &id, SarocServer::FlowState state)
    {
        return QTest::qWaitFor([&] { return m_server->getFlowState(id, true) == state; }, 10000);
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
};

void tst_FlowActivation::init()
{
    m_root.reset(new TestSupport::TempRoot);
    AppPaths::setPluginsFolder(m_root->makeFolder("plugins"));
    m_server.reset(new SarocServer);
    QVERIFY(SarocServer::loadSettings());
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("Processing/ScanInputFolderEverySeconds"), QStringLiteral("1")));
    m_server->setHousekeepingIntervals(20, 5000);
    m_server->initializeLogging(false, false);
    // The server's services listen on free ports, never on the fixed ones.
    const TestSupport::ServerPorts ports = TestSupport::freeServerPorts();
    QVERIFY(ports.isValid());
    m_server->connectionManager()->designerListener()->setPort(ports.designer);
    m_server->connectionManager()->clientListener()->setPort(ports.client);
    QVERIFY(m_server->startWork());
}

void tst_FlowActivation::cleanup()
{
    m_server->shutdown();
    QVERIFY(QTest::qWaitFor([&] { return m_server->isStopped(); }, 30000));
    m_server.reset();
    AppPaths::setPluginsFolder(QString());
    m_root.reset();
}

void tst_FlowActivation::addFlow(const QString &id, const QString &problemScope)
{
    const QString in = m_root->makeFolder("flow" + id + "/in");
    const QString out = m_root->makeFolder("flow" + id + "/out");
    QVERIFY(m_server->addFlow(makeFlow(id, in, out, problemScope)));
}

void tst_FlowActivation::activateFindDeactivate()
{
    TestSupport::LogCapture capture;
    addFlow("12");
    addFlow("3");
    m_server->startFlowById("12");
    m_server->startFlowById("3");
    QVERIFY(waitForState("12", SarocServer::FlowRunning));
    QVERIFY(waitForState("3", SarocServer::FlowRunning));
    QTRY_VERIFY(capture.contains(SevInfo, "Flow '%1' was activated", "Flow 12"));
    QTRY_VERIFY(capture.contains(SevInfo, "Flow '%1' was activated", "Flow 3"));
    QCOMPARE(capture.find("Flow '%1' was activated").flow, QStringLiteral("Flow 12"));
    // Ids in text order.
    QCOMPARE(record("FlowsToReactivate"), QStringLiteral("12;3"));
    QCOMPARE(record("FlowsToSkip"), QString());

    // A file dropped into the input folder becomes a job (prefixed name,
    // ticket) and is moved to the output folder.
    const QString in = m_root->filePath("flow12/in");
    const QString out = m_root->filePath("flow12/out");
    TestSupport::writeFile(in + "/order.pdf", "%PDF-1.4\n");
    QString prefixed;
    QVERIFY(QTest::qWaitFor([&] {
        const QStringList names = QDir(out).entryList(QDir::Files);
        if (names.size() == 1)
            prefixed = names.first();
        return !prefixed.isEmpty();
    }, 10000));
    QVERIFY(prefixed.endsWith("_order.pdf"));
    QCOMPARE(prefixed.size(), QStringLiteral("_00001_order.pdf").size());
    QVERIFY(QDir(in).entryList(QDir::Files).isEmpty());
    QVERIFY(capture.contains(SevInfo, "Added unique name prefix, new name is '%1'", prefixed));
    std::unique_ptr<IJT> ticket;
    QVERIFY(QTest::qWaitFor([&] {
        ticket.reset(FileManager::instance()->getFileIJT(out + "/" + prefixed));
        return ticket && ticket->getState() == IJTStateMoved;
    }, 10000));
    QCOMPARE(ticket->getFlowId(), QStringLiteral("12"));
    QCOMPARE(ticket->getOccurenceList("Moved").size(), 1);

    m_server->stopFlowById("12");
    QVERIFY(waitForState("12", SarocServer::FlowReady));
    QTRY_VERIFY(capture.contains(SevInfo, "Flow '%1' was deactivated", "Flow 12"));
    QVERIFY(!m_server->flowProcessor()->getActiveFlowIds().contains("12"));
    QCOMPARE(record("FlowsToReactivate"), QStringLiteral("3"));
    QVERIFY(QFileInfo::exists(out + "/" + prefixed));
}

void tst_FlowActivation::refusedRequests()
{
    TestSupport::LogCapture capture;
    addFlow("1");
    m_server->stopFlowById("1"); // ready, not running
    QVERIFY(capture.contains(SevError, "Flow '%1' is not active", "Flow 1"));
    QVERIFY(capture.contains(SevError, "Flow '%1' can't be deactivated", "Flow 1"));
    m_server->startFlowById("77");
    QVERIFY(capture.contains(SevError, "Flow with internal ID = %1 is not loaded", "77"));
    m_server->startFlowByName("No such flow");
    QVERIFY(capture.contains(SevError, "Flow '%1' is not loaded", "No such flow"));

    // Twice in a row: the second request is refused.
    m_server->startFlowByName("Flow 1");
    m_server->startFlowById("1");
    QVERIFY(capture.contains(SevError, "Flow '%1' is not ready for activation", "Flow 1")
            || m_server->getFlowState("1", true) == SarocServer::FlowRunning);
    QVERIFY(waitForState("1", SarocServer::FlowRunning));
    // The activation's own message is logged after its state is set.
    QTRY_VERIFY(!capture.operations(SevInfo).filter("was activated").isEmpty());
    capture.clear();
    m_server->startFlowById("1");
    QVERIFY(capture.contains(SevError, "Flow '%1' is not ready for activation", "Flow 1"));
    QVERIFY(capture.contains(SevError, "Flow '%1' can't be activated", "Flow 1"));
    QCOMPARE(capture.operations(SevInfo).filter("was activated").size(), 0);
}

void tst_FlowActivation::oneGlobalProblemFolder()
{
    TestSupport::LogCapture capture;
    addFlow("1", "All flows");
    addFlow("2", "All flows");
    addFlow("3", "This flow only");
    m_server->startFlowById("1");
    m_server->startFlowById("2");
    QVERIFY(capture.contains(SevError, "Another flow with a global problem jobs folder is already active"));
    QCOMPARE(m_server->getFlowState("2", true), SarocServer::FlowReady);
    m_server->startFlowById("3"); // a folder for its own problems only
    QVERIFY(waitForState("1", SarocServer::FlowRunning));
    QVERIFY(waitForState("3", SarocServer::FlowRunning));

    m_server->stopFlowById("1");
    QVERIFY(waitForState("1", SarocServer::FlowReady));
    m_server->startFlowById("2");
    QVERIFY(waitForState("2", SarocServer::FlowRunning));
}

void tst_FlowActivation::reactivation()
{
    TestSupport::LogCapture capture;
    addFlow("1");
    addFlow("2");
    addFlow("4");
    m_server->startFlowById("4");
    QVERIFY(waitForState("4", SarocServer::FlowRunning));
    {
        const auto records = SettingsRecords::serverStore(QSettings::UserScope);
        records->setValue("FlowsToReactivate", "1;2;9;4");
        records->setValue("FlowsToSkip", "2");
    }
    capture.clear();
    m_server->reactivateMemorizedFlows(true);
    QVERIFY(waitForState("1", SarocServer::FlowRunning));
    QCOMPARE(m_server->getFlowState("2", true), SarocServer::FlowReady);
    QVERIFY(capture.contains(
        SevWarning,
        "Flow %1 is not automatically reactivated since the server was terminated unexpectedly",
        "Flow 2"));
    QVERIFY(capture.contains(SevWarning,
                             "Flow %1 is not automatically reactivated since it can be found", ""));
    QVERIFY(capture.contains(SevWarning,
                             "Flow %1 is not automatically reactivated since it is not ready", "Flow 4"));

    // After an orderly end the skip list does not count.
    {
        const auto records = SettingsRecords::serverStore(QSettings::UserScope);
        records->setValue("FlowsToReactivate", "2");
        records->setValue("FlowsToSkip", "2");
    }
    m_server->reactivateMemorizedFlows(false);
    QVERIFY(waitForState("2", SarocServer::FlowRunning));
}

void tst_FlowActivation::submissionNeverReplacesAnActivatedFlow()
{
    // One thread submits new versions of a stored flow without pause while
    // another activates it: once an activation was accepted, the flow's
    // document is what it was at that moment until the flow is stopped.
    const QString in = m_root->makeFolder("flow1/in");
    const QString out = m_root->makeFolder("flow1/out");
    // A long note makes each write of the flow file take a while.
    const QString note = QStringLiteral("<Note>%1</Note>").arg(QString(200000, QLatin1Char('n')));
    const auto version = [&](int n) {
        std::unique_ptr<Flow> flow(makeFlow("1", in, out));
        QString xml = flow->toXmlString();
        xml.replace("<Name>Flow 1</Name>", QStringLiteral("<Name>Flow 1 #%1</Name>").arg(n) + note);
        return xml;
    };
    QString outXml;
    QString result;
    QVERIFY2(m_server->submitFlow(version(0), outXml, result, false, false), qPrintable(result));
    Flow *flow = m_server->getFlowById("1", true);
    QVERIFY(flow);

    std::atomic<bool> submitting{true};
    std::atomic<int> accepted{0};
    std::unique_ptr<QThread> submitter(QThread::create([&] {
        int n = 0;
        while (submitting.load()) {
            QString flowXml;
            QString resultXml;
            if (m_server->submitFlow(version(++n), flowXml, resultXml, false, false))
                accepted.fetch_add(1);
        }
    }));
    submitter->start();
    const auto stop = qScopeGuard([&] {
        submitting.store(false);
        submitter->wait();
    });
    for (int round = 0; round < 12; ++round) {
        // Submissions go through while the flow is ready.
        const int before = accepted.load();
        QVERIFY(QTest::qWaitFor([&] { return accepted.load() > before; }, 10000));
        QElapsedTimer timer;
        timer.start();
        while (m_server->getFlowState("1", true) == SarocServer::FlowReady && timer.elapsed() < 10000)
            m_server->startFlowById("1");
        const QString activated = flow->getFlowName();
        QVERIFY(waitForState("1", SarocServer::FlowRunning));
        QCOMPARE(flow->getFlowName(), activated);
        m_server->stopFlowById("1");
        QVERIFY(waitForState("1", SarocServer::FlowReady));
    }
}

QTEST_GUILESS_MAIN(tst_FlowActivation)
#include "tst_flowactivation.moc"
