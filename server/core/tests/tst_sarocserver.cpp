#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/sarocgsoapthread.h"
#include "server/core/checkpointtimeoutthread.h"
#include "server/core/sarocjobstarter.h"
#include "server/core/sarocserver.h"
#include "scripthost/applescripting.h"
#include "scripthost/osacomponent.h"
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/alertmanager.h"
#include "core/environment/apppaths.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include "core/plugin/idravonplugin.h"
#include "tests/support/serverports.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

namespace {

// Starts the server's work with its services on free ports, never on the
// fixed ones.
bool startOnFreePorts(SarocServer &server)
{
    const TestSupport::ServerPorts ports = TestSupport::freeServerPorts();
    if (!ports.isValid())
        return false;
    server.connectionManager()->designerListener()->setPort(ports.designer);
    server.connectionManager()->clientListener()->setPort(ports.client);
    return server.startWork();
}

const QString kStopped = QStringLiteral("Server has been stopped successfully: ");
const QString kStarted = QStringLiteral("Server has been started successfully: ");

// A data root with a plug-ins folder holding the two stand-ins (their build
// folders, linked) and an empty scripted plug-ins folder.
class ServerRoot
{
public:
    ServerRoot()
        : scripted("LOMVARD_SCRIPTED_PLUGINS_DIR", QFile::encodeName(root.filePath("scripted-plugins")))
    {
        plugins = root.makeFolder("plugins");
        root.makeFolder("scripted-plugins");
        for (const char *path : {TEST_PLUGIN_ServerStandInA, TEST_PLUGIN_ServerStandInB}) {
            const QFileInfo file(QString::fromUtf8(path));
            QFile::link(file.absolutePath(), plugins + QLatin1Char('/') + file.dir().dirName());
        }
        AppPaths::setPluginsFolder(plugins);
    }
    ~ServerRoot() { AppPaths::setPluginsFolder(QString()); }

    TestSupport::TempRoot root;
    TestSupport::EnvGuard scripted;
    QString plugins;
};

// A job starter that reports a job of one flow still running until told
// otherwise: the flow can't finish stopping meanwhile.
class HoldingStarter : public SarocJobStarter
{
public:
    explicit HoldingStarter(const QString &flowId) : m_flowId(flowId) {}
    void startJob(IJT *, Flow *, IDravonPlugin *, TaskCategory) override {}
    int activeJobs() override { return 0; }
    void deleteFinishedJobs() override {}
    bool containsJobs(const QString &flowId) override { return m_holding.load() && flowId == m_flowId; }
    void release() { m_holding.store(false); }

private:
    QString m_flowId;
    std::atomic<bool> m_holding{true};
};

int finalizedCount(const char *pluginPath)
{
    // The loaded library answers with its root object.
    QPluginLoader loader(QString::fromUtf8(pluginPath));
    QObject *root = loader.instance();
    return root ? root->property("finalized").toInt() : -1;
}

// The operations of the text log's lines, in order.
QStringList textLogOperations(const QString &path)
{
    QStringList operations;
    const QList<QByteArray> lines = TestSupport::readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> columns = line.split(',');
        if (columns.size() > 7)
            operations.append(QString::fromUtf8(columns.at(7)));
    }
    return operations;
}

int indexStartingWith(const QStringList &list, const QString &prefix)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

} // namespace

class tst_SarocServer : public QObject
{
    Q_OBJECT
private slots:
    void startsAndShutsDownInOrder();
    void startFailures_data();
    void startFailures();
    void tornDownWithoutShutdown();
    void loadsFlowsAtStart();
    void startRemovesInterruptedTicketWrites();
    void appleScriptProgramsFromRecords();
    void housekeepingRunsWithTheServer();
    void hangingFlowForcesQuitAndIsSkipped();
    void readyForStop_data();
    void readyForStop();
    void stopAllFlowsListsActiveFlows();

private:
    static void addFlow(SarocServer &server, const QString &id, SarocServer::FlowState state)
    {
        Flow *flow = Flow::openFromString(
            QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>Flow %1</Name></Fields></Header></Data>")
                .arg(id));
        QMutexLocker locker(&server.m_flowsMutex);
        server.m_flows.insert(id, SarocServer::FlowEntity{flow, state});
    }
    static void setState(SarocServer &server, const QString &id, SarocServer::FlowState state)
    {
        QMutexLocker locker(&server.m_flowsMutex);
        server.m_flows[id].state = state;
    }
    static SarocServer::FlowState state(SarocServer &server, const QString &id)
    {
        QMutexLocker locker(&server.m_flowsMutex);
        return server.m_flows.value(id).state;
    }
    static bool stopping(SarocServer &server, const QString &id)
    {
        QMutexLocker locker(&server.m_flowsMutex);
        return server.m_stoppingFlows.contains(server.m_flows.value(id).flow);
    }
};

void tst_SarocServer::startsAndShutsDownInOrder()
{
    ServerRoot root;
    TestSupport::LogCapture capture;
    const int finalizedBefore = finalizedCount(TEST_PLUGIN_ServerStandInA);
    QString textLog;
    {
        SarocServer server;
        QVERIFY(SarocServer::loadSettings());
        server.initializeLogging(true, false);
        QVERIFY2(startOnFreePorts(server), qPrintable(server.lastError()));
        QCOMPARE(server.status(), QStringLiteral("Server is Running"));
        QVERIFY(server.isDispatching());
        QVERIFY(AlertManager::instance()->isRunning());
        textLog = SarocServer::mServerSettings.getLogsFolder() + "/ServerLog.txt";
        // The server's evaluators are the ones the flows and scripts use.
        IScriptExpressionEvaluator *expressions = IScriptExpressionEvaluator::instance();
        QVERIFY(expressions);
        QCOMPARE(expressions->evaluate("6 * 7", nullptr, QString(), nullptr, QString(), nullptr)
                     .toString(),
                 QStringLiteral("42"));
        IVariableEvaluator *variables = IVariableEvaluator::instance();
        QVERIFY(variables);
        QCOMPARE(variables->evaluate("'a' + 'b'", nullptr, QString(), nullptr, nullptr, "[Job.Name]")
                     .toString(),
                 QStringLiteral("ab"));

        const QString main = SarocServer::mServerSettings.getMainFolder();
        QVERIFY(capture.contains(SevInfo, "Opened user database in folder '%1'", main));
        QVERIFY(capture.contains(SevInfo, "Opened job database in folder '%1'", main));
        // A first start: its defaults are no warning.
        QVERIFY(!capture.contains("Error while loading server settings: %1"));
        QVERIFY(capture.contains(SevInfo, "Number of loaded plugins: %1", "2"));
        QVERIFY(capture.contains(SevInfo, "Loaded plugins: %1",
                                 "Stand-in element ServerStandInA; Stand-in element ServerStandInB"));
        QVERIFY(capture.operations(SevDebug).filter(kStarted).size() == 1);
        // An empty flows folder: no list of flows.
        QVERIFY(!capture.contains("Loaded flows: %1"));
        QVERIFY(!capture.contains("Following duplicate flows can't be loaded: %1"));
        QVERIFY(!capture.contains("Execution log was not properly finalized; probably the server was "
                                  "terminated unexpectedly"));
        // The server's own files are the owner's only.
        QCOMPARE(TestSupport::mode(SarocServer::mServerSettings.getTempFolder()), 0700);
        QCOMPARE(TestSupport::mode(main), 0700);

        // The loaded plug-ins and what is derived from them.
        QVERIFY(server.getPlugin("ServerStandInA"));
        QCOMPARE(server.getTool("ServerStandInB"), server.getPlugin("ServerStandInB"));
        // The built-in tools first, then the plug-ins.
        const QStringList types = server.allElementTypes();
        QCOMPARE(types.mid(types.size() - 2), QStringList({"ServerStandInA", "ServerStandInB"}));
        for (const char *tool : {"Arrival", "Folder", "Checkpoint", "ArchiveHierarchy", "JobDismantler",
                                 "FileType", "XMLPickup", "JDFPickup", "XMPPickup", "OpaquePickup", "RecycleBin"})
            QVERIFY2(types.contains(tool) && server.getTool(tool), tool);
        const QStringList defaults = server.typesByCategory(TaskCategoryDefault);
        QVERIFY(defaults.contains("ServerStandInA") && defaults.contains("ServerStandInB"));
        QVERIFY(defaults.contains("Folder") && defaults.contains("Checkpoint"));
        QVERIFY(FlowObject::getStaticObject("ServerStandInA"));
        QVERIFY(server.isValidElement("Move"));
        QVERIFY(!server.getTool("Move"));
        QVERIFY(!server.isValidElement("move"));
        QCOMPARE(server.searchForApplication("Nothing"), QString());
        QVERIFY(!server.setPluginAppPath("Nothing", "/usr/bin/true"));
        QDomDocument catalogue;
        QVERIFY(catalogue.setContent(server.getUIXml()));
        const QDomElement first = catalogue.documentElement().firstChildElement("Group");
        QCOMPARE(first.attribute("Name"), QStringLiteral("Archiving"));
        QCOMPARE(first.firstChildElement("Object").firstChildElement("ObjectId").text(),
                 QStringLiteral("ServerStandInB"));
        QCOMPARE(first.nextSiblingElement("Group").attribute("Name"), QStringLiteral("Processing"));

        // Two threads ask for the shutdown while the status is read.
        QStringList seen;
        std::unique_ptr<QThread> other(QThread::create([&server] { server.shutdown(); }));
        other->start();
        QVERIFY(server.shutdown());
        QVERIFY(QTest::qWaitFor(
            [&] {
                seen.append(server.status());
                return server.isStopped();
            },
            20000));
        QVERIFY(other->wait(10000));
        QCOMPARE(server.status(), QStringLiteral("Server is Stopping"));
        QVERIFY(!seen.contains("Server is Running"));
        QVERIFY(!server.isDispatching());
        QCOMPARE(finalizedCount(TEST_PLUGIN_ServerStandInA), finalizedBefore + 1);
        QCOMPARE(capture.operations(SevDebug).filter(kStopped).size(), 1);
        QVERIFY(capture.contains(SevInfo, "Finished logging to log database"));
    }
    // The evaluators went with the server.
    QVERIFY(!IScriptExpressionEvaluator::instance());
    QVERIFY(!IVariableEvaluator::instance());
    // A message logged after the database was closed reached the text log,
    // and the log was finished after everything that logs had stopped.
    const QStringList operations = textLogOperations(textLog);
    const int started = indexStartingWith(operations, kStarted);
    const int databaseFinished = operations.indexOf("Finished logging to log database");
    const int closed = operations.indexOf("Closed log database");
    const int stopped = indexStartingWith(operations, kStopped);
    QVERIFY2(started >= 0 && started < databaseFinished && databaseFinished < closed && closed < stopped,
             qPrintable(operations.join('\n')));
    QCOMPARE(operations.last(), QStringLiteral("Finished logging"));
}

void tst_SarocServer::startFailures_data()
{
    QTest::addColumn<QString>("blocked"); // a folder where a file belongs, below the main folder
    QTest::addColumn<bool>("noPlugins");
    QTest::addColumn<QString>("message");
    QTest::newRow("counters") << "CountSettings.xml" << false
                              << "Server can't start because counters can't be loaded";
    QTest::newRow("user database") << "UserDatabase.db3" << false
                                   << "Server can't start because user database can't be initialized";
    QTest::newRow("job database") << "JobDatabase.db3" << false
                                  << "Server can't start because job database can't be initialized";
    QTest::newRow("plug-ins") << QString() << true
                              << "Server can't start because flow element implementations can't be loaded";
}

void tst_SarocServer::startFailures()
{
    QFETCH(QString, blocked);
    QFETCH(bool, noPlugins);
    QFETCH(QString, message);
    ServerRoot root;
    if (noPlugins)
        QVERIFY(QDir(root.plugins).removeRecursively());
    SarocServer server;
    QVERIFY(SarocServer::loadSettings());
    server.initializeLogging(false, false);
    const QString blockedPath = SarocServer::mServerSettings.getMainFolder() + '/' + blocked;
    if (!blocked.isEmpty())
        QVERIFY(QDir().mkpath(blockedPath + "/inside"));
    QVERIFY(!startOnFreePorts(server));
    QCOMPARE(server.lastError(), message);
    QCOMPARE(server.status(), QString());
    QVERIFY(!server.isDispatching());
    // What stood in the way is never removed (a counters file that can't be
    // read still holds the ids handed out).
    if (!blocked.isEmpty())
        QVERIFY(QFileInfo::exists(blockedPath + "/inside"));
}

void tst_SarocServer::tornDownWithoutShutdown()
{
    ServerRoot root;
    TestSupport::LogCapture capture;
    QString textLog;
    {
        SarocServer server;
        QVERIFY(SarocServer::loadSettings());
        server.initializeLogging(false, false);
        QVERIFY(startOnFreePorts(server));
        textLog = SarocServer::mServerSettings.getLogsFolder() + "/ServerLog.txt";
    }
    QCOMPARE(capture.operations(SevDebug).filter(kStopped).size(), 1);
    QVERIFY(capture.contains("Closed log database"));
    // Without the text log option the messages went to the database while it
    // was open; what came after it closed went to the console only: a run
    // that keeps no text log writes none.
    QVERIFY2(!QFileInfo::exists(textLog), qPrintable(textLogOperations(textLog).join('\n')));
}

void tst_SarocServer::loadsFlowsAtStart()
{
    ServerRoot root;
    TestSupport::LogCapture capture;
    SarocServer server;
    QVERIFY(SarocServer::loadSettings());
    server.initializeLogging(false, false);
    const QString flows = SarocServer::mServerSettings.getFlowsFolder();
    const QString xml = QStringLiteral("<Data Id=\"4\"><Header><Fields><Name>Four</Name></Fields></Header></Data>");
    root.root.writeFile(QDir(root.root.path()).relativeFilePath(flows + "/Flow_1.xml"), xml.toUtf8());
    root.root.writeFile(QDir(root.root.path()).relativeFilePath(flows + "/Flow_2.xml"), xml.toUtf8());
    QVERIFY(startOnFreePorts(server));
    const LogMessage loaded = capture.find("Loaded flows: %1");
    QCOMPARE(loaded.severity, SevInfo);
    QCOMPARE(loaded.argument, QStringLiteral("Four"));
    QCOMPARE(loaded.folder, QDir(flows).absolutePath());
    QVERIFY(capture.contains(SevInfo, "Following duplicate flows can't be loaded: %1", "Four"));
    QCOMPARE(server.listLoadedFlows(), QStringList({"4"}));
}

void tst_SarocServer::startRemovesInterruptedTicketWrites()
{
    // A kill during a ticket save leaves its hidden file in the tickets
    // folder: the next start removes it before any job runs.
    ServerRoot root;
    TestSupport::LogCapture capture;
    SarocServer server;
    QVERIFY(SarocServer::loadSettings());
    server.initializeLogging(false, false);
    const QString leftover =
        SarocServer::mServerSettings.getTicketsFolder() + "/0/.~#~0f1e2d3c4b5a6978_0002K.ijt";
    QVERIFY(TestSupport::writeFile(leftover, QByteArray()));
    QVERIFY(startOnFreePorts(server));
    QVERIFY(!QFileInfo::exists(leftover));
    QCOMPARE(capture.operations(SevDebug)
                 .filter("Removed the temporary file of a ticket write cut short: ")
                 .filter(QFileInfo(leftover).fileName())
                 .size(),
             1);
}

// The records name the AppleScript programs before the runner opens its
// component; empty records keep the defaults.
void tst_SarocServer::appleScriptProgramsFromRecords()
{
    ServerRoot root;
    // The store is locked while held: never across the server's own reads.
    SettingsRecords::serverStore(QSettings::UserScope)
        ->setValue("AppleScript/Compiler", "/opt/test/compiler");
    SettingsRecords::serverStore(QSettings::UserScope)
        ->setValue("AppleScript/ScriptRunner", "/opt/test/runner");
    {
        SarocServer server;
        QVERIFY(SarocServer::loadSettings());
        server.initializeLogging(false, false);
        QVERIFY(startOnFreePorts(server));
        QCOMPARE(AppleScripting::compilerProgram(), QStringLiteral("/opt/test/compiler"));
        QCOMPARE(osaScriptProgram(), QStringLiteral("/opt/test/runner"));
    }
    {
        const auto records = SettingsRecords::serverStore(QSettings::UserScope);
        records->remove("AppleScript/Compiler");
        records->remove("AppleScript/ScriptRunner");
    }
    {
        SarocServer server;
        QVERIFY(SarocServer::loadSettings());
        server.initializeLogging(false, false);
        QVERIFY(startOnFreePorts(server));
        QCOMPARE(AppleScripting::compilerProgram(), QStringLiteral("/usr/bin/osacompile"));
        QCOMPARE(osaScriptProgram(), QStringLiteral("/usr/bin/osascript"));
    }
}

void tst_SarocServer::housekeepingRunsWithTheServer()
{
    ServerRoot root;
    TestSupport::LogCapture capture;
    SarocServer server;
    QVERIFY(SarocServer::loadSettings());
    server.initializeLogging(false, false);
    server.setHousekeepingIntervals(1000, 10);
    server.setCheckpointTimeoutInterval(20);
    QVERIFY(!server.kessikIsNoActivity()); // no monitor before the start
    QVERIFY(startOnFreePorts(server));
    QVERIFY(server.m_pServiceThread && server.m_pServiceThread->isRunning());
    // The checkpoint time-outs run at their interval once the server is up.
    QVERIFY(server.m_pCheckpointTimeoutThread && server.m_pCheckpointTimeoutThread->isRunning());
    QCOMPARE(server.m_pCheckpointTimeoutThread->interval(), 20ul);
    QVERIFY(QTest::qWaitFor([&] { return server.m_pCheckpointTimeoutThread->waitsBegun() >= 3; }, 10000));
    // The preferences applied at start scheduled the daily clean-up.
    QVERIFY(server.m_pServiceThread->secondsToCleanup() >= 0);
    QVERIFY(!server.m_pActivityMonitor->isRunning());
    // The first question starts the monitor (its answer races with the
    // monitor's first check); an idle server without active flows is idle
    // from that check on.
    server.kessikIsNoActivity();
    QVERIFY(server.m_pActivityMonitor->isRunning() || server.m_pActivityMonitor->isFinished());
    QVERIFY(QTest::qWaitFor([&] { return server.kessikIsNoActivity(); }, 10000));
    // The first dispatch pass finds the application-data clean-up due; a
    // request makes it run again.
    QVERIFY(capture.waitFor("Finished cleaning up internal job tickets and logs", 10000));
    QVERIFY(server.cleanUp());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return capture.operations(SevInfo).count("Finished cleaning up internal job tickets and logs") == 2;
        },
        10000));
    QVERIFY(capture.contains(SevInfo, "Started cleaning up internal job tickets and logs"));
    server.shutdown();
    QVERIFY(QTest::qWaitFor([&] { return server.isStopped(); }, 20000));
    QVERIFY(!server.m_pServiceThread);
    QVERIFY(!server.m_pCheckpointTimeoutThread->isRunning()); // stopped by the shutdown
    QVERIFY(!server.kessikIsNoActivity());
}

void tst_SarocServer::hangingFlowForcesQuitAndIsSkipped()
{
    ServerRoot root;
    TestSupport::LogCapture capture;
    SarocServer server;
    HoldingStarter starter("7"); // a job of flow 7 never ends
    server.setJobStarter(&starter);
    QVERIFY(SarocServer::loadSettings());
    server.initializeLogging(false, false);
    QVERIFY(startOnFreePorts(server));
    SettingsRecords::serverStore(QSettings::UserScope)->setValue("FlowsToReactivate", "7");
    addFlow(server, "7", SarocServer::FlowRunning);
    addFlow(server, "8", SarocServer::FlowReady);
    server.setShutdownRetryInterval(2);

    // Should a check fail, the flow still stops so that the shutdown ends.
    const auto release = qScopeGuard([&] {
        starter.release();
        setState(server, "7", SarocServer::FlowReady);
    });
    QVERIFY(server.shutdown());
    // From the 21st failed attempt on the status names the hanging flows.
    QVERIFY(QTest::qWaitFor([&] { return server.status().startsWith("forcequite:"); }, 20000));
    QVERIFY(capture.contains(SevDebug, "Stopping all flows: try number 0"));
    QVERIFY(capture.contains(SevDebug, "Stopping all flows: try number 20"));
    QCOMPARE(state(server, "7"), SarocServer::FlowStopping);
    QVERIFY(stopping(server, "7"));
    QCOMPARE(state(server, "8"), SarocServer::FlowReady);
    QCOMPARE(capture.operations(SevDebug).filter("Flow has been scheduled for stopping: Flow 7").size(), 1);
    QVERIFY(!server.isStopped());
    QVERIFY(server.isDispatching()); // nothing is stopped while flows run

    // The flow stops: the shutdown goes on and completes.
    starter.release();
    setState(server, "7", SarocServer::FlowReady);
    QVERIFY(QTest::qWaitFor([&] { return server.isStopped(); }, 20000));
    QCOMPARE(server.status(), QStringLiteral("Server is Stopping"));
    QVERIFY(!server.isDispatching());
    // The flows that ran are still remembered for the next start, the one
    // that hung is to be skipped then. (Read once the shutdown thread is
    // done with the record store.)
    const auto records = SettingsRecords::serverStore(QSettings::UserScope);
    QCOMPARE(records->value("FlowsToReactivate").toString(), QStringLiteral("7"));
    QCOMPARE(records->value("FlowsToSkip").toString(), QStringLiteral("7"));
}

void tst_SarocServer::readyForStop_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<bool>("ready");
    QTest::newRow("no flows") << QList<int>() << true;
    QTest::newRow("ready and checked out") << QList<int>({1, 5}) << true;
    QTest::newRow("starting") << QList<int>({1, 2}) << false;
    QTest::newRow("running") << QList<int>({3}) << false;
    QTest::newRow("stopping") << QList<int>({5, 4}) << false;
}

void tst_SarocServer::readyForStop()
{
    QFETCH(QList<int>, states);
    QFETCH(bool, ready);
    TestSupport::TempRoot root;
    SarocServer server;
    for (int i = 0; i < states.size(); ++i)
        addFlow(server, QString::number(i + 1), SarocServer::FlowState(states.at(i)));
    QCOMPARE(server.readyForStop(), ready);
}

void tst_SarocServer::stopAllFlowsListsActiveFlows()
{
    TestSupport::TempRoot root;
    SarocServer server;
    QStringList pending{"stale"};
    QVERIFY(server.stopAllFlows(pending));
    QVERIFY(pending.isEmpty());
    for (int state = 1; state <= 5; ++state)
        addFlow(server, QString::number(state), SarocServer::FlowState(state));
    QVERIFY(!server.stopAllFlows(pending));
    QCOMPARE(pending, QStringList({"2", "3", "4"}));
    QCOMPARE(state(server, "3"), SarocServer::FlowStopping);
    QCOMPARE(server.getFlowById("3")->getFlowState(), QStringLiteral("Stopping"));
    QVERIFY(stopping(server, "3"));
    QCOMPARE(state(server, "2"), SarocServer::FlowStarting);
    QVERIFY(!server.getFlowById("9"));
}

QTEST_MAIN(tst_SarocServer)
#include "tst_sarocserver.moc"
