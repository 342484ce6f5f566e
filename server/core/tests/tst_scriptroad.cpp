// Script elements in the running server: a JavaScript package made by the
// test sends each dropped file on and its timer runs at activation; a job
// whose jobArrived never returns is aborted and failed while the server
// goes on; two elements on one package share one adaptor, gone at flow
// stop; a package the server can't run is reported at activation.
#include "server/core/sarocserver.h"
#include "server/elements/scriptelement.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "server/engine/fetimer.h"
#include "server/engine/flowelementadaptor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/flow/flow.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QDirIterator>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

const QString kProgram = QStringLiteral(
    "function jobArrived(s : Wendro, job : Job)\n"
    "{\n"
    "    if (job.getPath().indexOf('hang') >= 0) {\n"
    "        while (true) { }\n"
    "    }\n"
    "    job.sendTo(s.getOutConnections().at(0), job.getPath());\n"
    "}\n"
    "function timerFired(s : Wendro)\n"
    "{\n"
    "    s.setTimerInterval(3600);\n"
    "    s.log(1, 'Timer of %1 fired', s.getElementName());\n"
    "}\n");

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString object(const QString &id, const QString &type, const QString &name,
               const QString &more)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", type)
        + field("Name", name) + more + QStringLiteral("</Fields></Object>");
}

QString move(const QString &id, const QString &from, const QString &to)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id)
        + field("Type", "Move") + field("Sourceobject", from) + field("Destobject", to)
        + field("Hold", "No") + QStringLiteral("</Fields></Object>");
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

class tst_ScriptRoad : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scriptElementsRunInTheServer();
    void packageTheServerCantRun_data();
    void packageTheServerCantRun();

private:
    bool waitForState(const QString &id, SarocServer::FlowState state)
    {
        return QTest::qWaitFor([&] { return m_server->getFlowState(id, true) == state; }, 20000);
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
};

void tst_ScriptRoad::init()
{
    m_root.reset(new TestSupport::TempRoot);
    AppPaths::setPluginsFolder(m_root->makeFolder("plugins"));
    m_server.reset(new SarocServer);
    QVERIFY(SarocServer::loadSettings());
    for (const char *key : {"Processing/ScanInputFolderEverySeconds",
                            "Processing/ScanIntermFolderEverySeconds"})
        QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QString::fromLatin1(key), "1"));
    m_server->setHousekeepingIntervals(20, 5000);
    m_server->setWatchdogInterval(200);
    SarocServer::setProcessTimeoutSeconds(3);
    m_server->initializeLogging(false, false);
    QVERIFY(m_server->startWork());
}

void tst_ScriptRoad::cleanup()
{
    m_server->shutdown();
    QVERIFY(QTest::qWaitFor([&] { return m_server->isStopped(); }, 60000));
    m_server.reset();
    SarocServer::setProcessTimeoutSeconds(-1);
    AppPaths::setPluginsFolder(QString());
    m_root.reset();
}

void tst_ScriptRoad::scriptElementsRunInTheServer()
{
    TestSupport::LogCapture capture;
    ScriptPackages::Package spec;
    spec.name = "Tester~Send on";
    spec.programs.insert("JavaScript", kProgram);
    const QString package = ScriptPackages::build(m_root->makeFolder("packages"), "SendOn.sscript", spec);
    QVERIFY(!package.isEmpty());

    // Two script elements on the one package: In A -> Script A -> Out,
    // In B -> Script B -> Out.
    const QString inA = m_root->makeFolder("road/inA");
    const QString inB = m_root->makeFolder("road/inB");
    const QString out = m_root->makeFolder("road/out");
    QString xml = QStringLiteral("<Data Id=\"1\"><Header><Fields>") + field("Name", "Script road")
        + field("FlowFolder", "Script road") + QStringLiteral("</Fields></Header>");
    xml += object("1", "Folder", "In A", field("Path", inA));
    xml += object("2", "ScriptElement", "Script A", field("ScriptPackage", package));
    xml += object("3", "Folder", "Out", field("Path", out));
    xml += object("4", "Folder", "In B", field("Path", inB));
    xml += object("5", "ScriptElement", "Script B", field("ScriptPackage", package));
    xml += move("10", "1", "2") + move("11", "2", "3") + move("12", "4", "5") + move("13", "5", "3");
    QVERIFY(m_server->addFlow(Flow::openFromString(xml + QStringLiteral("</Data>"))));

    m_server->startFlowById("1");
    QVERIFY(waitForState("1", SarocServer::FlowRunning));
    ScriptElement *scripts = m_server->scriptElement();
    QVERIFY(scripts);
    QCOMPARE(scripts->registeredCount(), 1);
    QCOMPARE(scripts->useCount(package), 2);

    // Each element's timer ran at activation.
    QVERIFY(QTest::qWaitFor([&] {
        int fired = 0;
        for (const LogMessage &message : capture.messages())
            fired += message.operation == "Timer of %1 fired" ? 1 : 0;
        return fired == 2;
    }, 20000));
    QVERIFY(capture.contains(SevInfo, "Timer of %1 fired", "Script A")
            || capture.find("Timer of %1 fired").argument.startsWith("Script"));

    // Dropped files go through the script to the next folder.
    TestSupport::writeFile(inA + "/first.pdf", "%PDF-1.4\n");
    TestSupport::writeFile(inB + "/second.pdf", "%PDF-1.4\n");
    QVERIFY(QTest::qWaitFor([&] { return filesIn(out).size() == 2; }, 30000));
    QVERIFY(filesIn(out).filter("first.pdf").size() == 1);
    QVERIFY(filesIn(out).filter("second.pdf").size() == 1);

    // A jobArrived that never returns: aborted after its time-out, the job
    // failed and kept in the problem jobs folder; the server goes on. The
    // time-out is the job's error; the script's end is only a note.
    TestSupport::writeFile(inA + "/hang.pdf", "%PDF-1.4\n");
    QVERIFY(QTest::qWaitFor([&] {
        return capture.contains(SevError, "Configurator was terminated because the operation timed out");
    }, 60000));
    QVERIFY(!capture.contains(SevError, "Job execution was aborted"));
    const QString problems = SarocServer::mServerSettings.getProblemFilesFolder();
    QVERIFY(QTest::qWaitFor([&] {
        QDirIterator it(problems, {"*hang.pdf"}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }, 30000));
    // The next job has the usual time: on a loaded machine (a sanitizer
    // build beside other tests) its run may take longer than the three
    // seconds that ended the hung one.
    SarocServer::setProcessTimeoutSeconds(-1);
    TestSupport::writeFile(inB + "/third.pdf", "%PDF-1.4\n");
    QVERIFY2(QTest::qWaitFor([&] { return filesIn(out).filter("third.pdf").size() == 1; }, 30000),
             qPrintable(capture.dump()));
    QVERIFY(filesIn(out).filter("hang.pdf").isEmpty());

    // The flow stops: both uses go, and the adaptor with them.
    m_server->stopFlowById("1");
    QVERIFY(waitForState("1", SarocServer::FlowReady));
    QCOMPARE(scripts->registeredCount(), 0);
    QCOMPARE(scripts->useCount(package), 0);
}

void tst_ScriptRoad::packageTheServerCantRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another language") << "vbscript" << "VBScript is not supported on Mac";
    // As the script development application saves a package it edits.
    QTest::newRow("folder-form package")
        << "folder" << "it is a folder; the server runs script packages saved as one file";
    QTest::newRow("damaged file") << "damaged" << "the package can't be unpacked";
}

void tst_ScriptRoad::packageTheServerCantRun()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TestSupport::LogCapture capture;
    const QString packages = m_root->makeFolder("packages");
    QString package = packages + "/Basic.sscript";
    if (kind == "vbscript") {
        ScriptPackages::Package spec;
        spec.functions = QString();
        spec.vbFunctions = "jobArrived";
        spec.programs.insert("VBScript", "Sub jobArrived\nEnd Sub");
        package = ScriptPackages::build(packages, "Basic.sscript", spec);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(package + "/Contents"));
        QVERIFY(TestSupport::writeFile(package + "/Contents/main.js", "function jobArrived(s, job) { }"));
    } else {
        QVERIFY(TestSupport::writeFile(package, "PK\x03\x04 cut short"));
    }
    QVERIFY(!package.isEmpty());
    const QString in = m_root->makeFolder("basic/in");
    const QString out = m_root->makeFolder("basic/out");
    QString xml = QStringLiteral("<Data Id=\"2\"><Header><Fields>") + field("Name", "Basic road")
        + field("FlowFolder", "Basic road") + QStringLiteral("</Fields></Header>");
    xml += object("1", "Folder", "In", field("Path", in));
    xml += object("2", "ScriptElement", "Basic", field("ScriptPackage", package));
    xml += object("3", "Folder", "Out", field("Path", out));
    xml += move("10", "1", "2") + move("11", "2", "3");
    QVERIFY(m_server->addFlow(Flow::openFromString(xml + QStringLiteral("</Data>"))));

    // The flow is not activated: its refusal names the element, the
    // package and why it does not run.
    m_server->startFlowById("2");
    const QString told = "Flow '%1' can't be activated: 'Basic': Can't open script package '" + package
        + "': " + reason + " (ScriptPackage)";
    QTRY_VERIFY2_WITH_TIMEOUT(capture.contains(SevError, told), qPrintable(capture.dump()), 20000);
    QCOMPARE(capture.find(told).flow, QString("Basic road"));
    QVERIFY(waitForState("2", SarocServer::FlowReady));
    QCOMPARE(m_server->scriptElement()->registeredCount(), 0);
}

QTEST_MAIN(tst_ScriptRoad)
#include "tst_scriptroad.moc"
