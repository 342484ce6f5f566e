// Scripted flow elements: opening packages (languages, entry points,
// execution modes, icons), the entry points handed to the entries manager,
// the abort of a run, and what a persistent element keeps between runs.
#include "scriptpackagesupport.h"
#include "server/elements/scriptedflowelement.h"
#include "server/elements/scriptentriesmanager.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/job/job.h"
#include "core/environment/apppaths.h"
#include "core/flow/scriptpackagedeclaration.h"
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace FlowTest;
using ScriptPackages::Package;

namespace {

const QString kSendOn = QStringLiteral(
    "function jobArrived(s : Wendro, job : Job)\n"
    "{\n"
    "    job.sendTo(s.getOutConnections().at(0), job.getPath());\n"
    "}\n"
    "function timerFired(s : Wendro)\n"
    "{\n"
    "    s.log(1, 'tick from %1', s.getElementName());\n"
    "}\n"
    "function isPropertyValid(s, tag, value) { return tag == 'Mode' && value == 'Fast'; }\n");

// The server's manager, knowing the test's flow (no server here).
class FlowManager : public ScriptEntriesManager
{
public:
    FlowManager(const QString &temp, const QString &data, DVCore::ILogInterface *log)
        : ScriptEntriesManager(nullptr, temp, data, log)
    {
    }
    DVCore::Flow *getFlowByName(const QString &name) override
    {
        return flow && flow->getFlowName() == name ? flow : ScriptEntriesManager::getFlowByName(name);
    }
    DVCore::Flow *flow = nullptr;
};

QStringList iconLeftovers()
{
    return QDir(DVCore::AppPaths::tempFolder()).entryList({QStringLiteral("s_icon*")},
                                                          QDir::AllEntries | QDir::Hidden);
}

} // namespace

class tst_ScriptedFlowElement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void openPackage_data();
    void openPackage();
    void notAPackage();
    void icons_data();
    void icons();
    void jobArrivedRunsTheJavaScript();
    void scriptErrorFailsAJobLeftBehind_data();
    void scriptErrorFailsAJobLeftBehind();
    void javaScriptBesideVBScriptRuns();
    void timerFiredAndPropertyChecks();
    void appleScriptIsHandedToItsComponent();
    void abortWithoutProcessesReturnsAtOnce();
    void abortEndsTheRunsProcesses();
    void persistentValueLivesFromRunToRun();
    void persistentObjectOutlivesItsRun();
    void processingEntryPoints();

private:
    std::unique_ptr<ScriptedFlowElement> open(const Package &package,
                                              ScriptedFlowElement::PackageOpenStatus *status = nullptr);
    Wendro *newElement(BaseFrameworkEnvironment *frame);
    Job *newJob(BaseFrameworkEnvironment *frame);

    QTemporaryDir m_root;
    RecordingLog m_managerLog;
    FlowManager *m_manager = nullptr;
    std::unique_ptr<FlowFixture> m_fixture;
    std::unique_ptr<RecordingLog> m_log;
    int m_count = 0;
};

void tst_ScriptedFlowElement::initTestCase()
{
    QVERIFY(m_root.isValid());
    QDir().mkpath(m_root.filePath("temp"));
    m_manager = new FlowManager(m_root.filePath("temp"), m_root.path(), &m_managerLog);
    QVERIFY(BaseEntriesManager::instance());
    QCOMPARE(BaseEntriesManager::instance()->getHostApplicationName(), QString("Lomvard_Service"));
    QVERIFY(!BaseEntriesManager::instance()->getFlowByName("any"));
}

void tst_ScriptedFlowElement::cleanupTestCase()
{
    IFrameworkEntriesManager::finalize();
}

void tst_ScriptedFlowElement::init()
{
    m_fixture = std::make_unique<FlowFixture>();
    m_manager->flow = m_fixture->flow.get();
    m_log = std::make_unique<RecordingLog>();
    ScriptedFlowElement::setAbortGraceMs(5000);
}

void tst_ScriptedFlowElement::cleanup()
{
    m_manager->flow = nullptr;
    m_fixture.reset();
}

std::unique_ptr<ScriptedFlowElement>
tst_ScriptedFlowElement::open(const Package &package, ScriptedFlowElement::PackageOpenStatus *status)
{
    const QString path = ScriptPackages::build(m_root.path(),
                                               QStringLiteral("p%1.sscript").arg(++m_count), package);
    if (path.isEmpty())
        return nullptr;
    ScriptedFlowElement::PackageOpenStatus own = ScriptedFlowElement::PackageOpened;
    QString fullName;
    std::unique_ptr<ScriptedFlowElement> element(
        ScriptedFlowElement::openPackage(path, m_root.filePath("temp"), status ? *status : own, fullName));
    return element;
}

Wendro *tst_ScriptedFlowElement::newElement(BaseFrameworkEnvironment *frame)
{
    return new Wendro(m_fixture->flow.get(), "2", frame, nullptr, m_log.get());
}

Job *tst_ScriptedFlowElement::newJob(BaseFrameworkEnvironment *frame)
{
    const QString path = m_fixture->makeJob(m_fixture->in, "report.pdf", "2");
    return new Job(m_fixture->ticketOf(path), frame, m_log.get(), true);
}

void tst_ScriptedFlowElement::openPackage_data()
{
    QTest::addColumn<QString>("functions");
    QTest::addColumn<QString>("vbFunctions");
    QTest::addColumn<QString>("appleFunctions");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("persistent");
    QTest::addColumn<bool>("javaScript");

    const QString none;
    QTest::newRow("JavaScript") << "jobArrived" << none << none << "Concurrent" << 0 << false << true;
    QTest::newRow("timer only") << "timerFired" << none << none << "Serialized" << 0 << false << true;
    QTest::newRow("other case") << "JobArrived" << none << none << "Concurrent" << 0 << false << true;
    QTest::newRow("VBScript only") << none << "jobArrived" << none << "Concurrent" << 2 << false << true;
    QTest::newRow("JavaScript and VBScript") << "jobArrived" << "jobArrived" << none << "Concurrent"
                                             << 0 << false << true;
    QTest::newRow("AppleScript") << none << none << "jobArrived" << "Concurrent" << 0 << false << false;
    QTest::newRow("no entry point") << "abort;isPropertyValid" << none << none << "Concurrent" << 3
                                    << false << true;
    QTest::newRow("Persistent") << "jobArrived" << none << none << "Persistent" << 0 << true << true;
    QTest::newRow("persistent lower case") << "jobArrived" << none << none << "persistent" << 0
                                           << false << true;
}

void tst_ScriptedFlowElement::openPackage()
{
    QFETCH(QString, functions);
    QFETCH(QString, vbFunctions);
    QFETCH(QString, appleFunctions);
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(bool, persistent);
    QFETCH(bool, javaScript);

    Package package;
    package.name = QStringLiteral("Tester~Open check");
    package.functions = functions;
    package.vbFunctions = vbFunctions;
    package.appleFunctions = appleFunctions;
    package.executionMode = mode;
    if (!functions.isNull())
        package.programs.insert("JavaScript", "function jobArrived(s, job) {}");
    if (!vbFunctions.isNull())
        package.programs.insert("VBScript", "Sub jobArrived\nEnd Sub");
    if (!appleFunctions.isNull())
        package.programs.insert("AppleScript", "on jobArrived(s, job)\nend jobArrived");
    const QString path = ScriptPackages::build(m_root.path(), "open.sscript", package);
    QVERIFY(!path.isEmpty());

    ScriptedFlowElement::PackageOpenStatus got = ScriptedFlowElement::PackageOpened;
    QString fullName = "stale";
    std::unique_ptr<ScriptedFlowElement> element(
        ScriptedFlowElement::openPackage(path, m_root.filePath("temp"), got, fullName));
    QCOMPARE(int(got), status);
    QCOMPARE(fullName, QString("Tester Open check"));
    QCOMPARE(element != nullptr, status == 0);
    if (!element)
        return;
    QCOMPARE(dynamic_cast<ScriptedFlowElementPersistent *>(element.get()) != nullptr, persistent);
    QCOMPARE(dynamic_cast<FlowElementPersistent *>(static_cast<FlowElementInterface *>(element.get()))
                 != nullptr,
             persistent);
    QCOMPARE(element->program().javaScript, javaScript);
    QVERIFY(!element->program().code.isEmpty());
    QCOMPARE(element->getFullName(), QString("Tester Open check"));
    QVERIFY(element->getFlowElementDeclaration().contains("Tester~Open check"));
    const QString entry = functions.isNull() ? vbFunctions + appleFunctions : functions;
    QCOMPARE(element->isEntryPointPresent("jobarrived"), entry.contains("obArrived"));
    QCOMPARE(element->isEntryPointPresent("TIMERFIRED"), entry.contains("timerFired"));
    QVERIFY(!element->isEntryPointPresent("abort"));
}

void tst_ScriptedFlowElement::notAPackage()
{
    const QString path = m_root.filePath("broken.sscript");
    TestSupport::writeFile(path, "not a zip archive");
    ScriptedFlowElement::PackageOpenStatus status = ScriptedFlowElement::PackageOpened;
    QString fullName = "stale";
    std::unique_ptr<ScriptedFlowElement> element(
        ScriptedFlowElement::openPackage(path, m_root.filePath("temp"), status, fullName));
    QVERIFY(!element);
    QCOMPARE(int(status), 2);
    QVERIFY(fullName.isEmpty());
}

void tst_ScriptedFlowElement::icons_data()
{
    QTest::addColumn<bool>("withIcon");
    QTest::newRow("without icon") << false;
    QTest::newRow("with icon") << true;
}

void tst_ScriptedFlowElement::icons()
{
    QFETCH(bool, withIcon);
    const QStringList before = iconLeftovers();
    Package package;
    package.icon = withIcon;
    package.programs.insert("JavaScript", kSendOn);
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    QCOMPARE(element->getFlowElementIcon().isNull(), !withIcon);
    QCOMPARE(element->iconImage().size(), withIcon ? QSize(24, 24) : QSize(0, 0));
    if (withIcon) {
        // Drawn from memory: the temporary copy of the icon file is gone.
        const QImage drawn = element->getFlowElementIcon().pixmap(QSize(16, 16)).toImage();
        QCOMPARE(drawn.size(), QSize(16, 16));
        QCOMPARE(QColor(drawn.pixel(8, 8)), QColor(10, 120, 200));
    }
    QCOMPARE(iconLeftovers(), before);
}

void tst_ScriptedFlowElement::jobArrivedRunsTheJavaScript()
{
    Package package;
    package.programs.insert("JavaScript", kSendOn);
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    auto frame = newFrame();
    Job *job = newJob(frame.get());
    const QString path = job->getPath();
    element->jobArrived(newElement(frame.get()), job);
    BaseEntriesManager::instance()->finishEntryPoint(frame.get(), m_fixture->flow.get(), m_log.get());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(m_fixture->outA).entryList(QDir::Files).size(), 1);
}

void tst_ScriptedFlowElement::scriptErrorFailsAJobLeftBehind_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("mode");
    const QString send = QStringLiteral("job.sendTo(s.getOutConnections().at(0), job.getPath());");
    const auto arrived = [](const QString &body) {
        return QStringLiteral("function jobArrived(s : Wendro, job : Job)\n{\n    %1\n}\n").arg(body);
    };
    QTest::newRow("throws") << arrived("throw new Error('boom from script');") << true << false << "Concurrent";
    QTest::newRow("sends, then throws") << arrived(send + " throw new Error('late');") << false << true << "Concurrent";
    QTest::newRow("fails, then throws") << arrived("job.fail('own cause'); throw new Error('late');") << true
                                        << false << "Concurrent";
    QTest::newRow("leaves the job, no error") << arrived("s.log(1, 'nothing done');") << false << false << "Concurrent";
    QTest::newRow("catches its own error") << arrived("try { throw new Error('x'); } catch (e) {}") << false
                                           << false << "Concurrent";
    QTest::newRow("syntax error") << QStringLiteral("function jobArrived(s, job) { job.sendTo( }\n") << true
                                  << false << "Concurrent";
    QTest::newRow("no jobArrived function") << QStringLiteral("function other() {}\n") << true << false << "Concurrent";
    QTest::newRow("throws, persistent") << arrived("throw new Error('boom from script');") << true << false
                                        << "Persistent";
    QTest::newRow("sends, then throws, persistent") << arrived(send + " throw new Error('late');") << false << true
                                                    << "Persistent";
}

void tst_ScriptedFlowElement::scriptErrorFailsAJobLeftBehind()
{
    // A job that a failed script neither sent on nor failed fails with the
    // script's error (and goes to the problem jobs when the run commits);
    // one the script sent or failed itself keeps what the script did.
    QFETCH(QString, program);
    QFETCH(bool, failed);
    QFETCH(bool, sent);
    QFETCH(QString, mode);
    Package package;
    package.executionMode = mode;
    package.functions = "jobArrived";
    package.programs.insert("JavaScript", program);
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    auto frame = newFrame();
    Job *job = newJob(frame.get());
    const QString path = job->getPath();
    DVCore::ILogInterface *log = job->getLogInterface();
    element->jobArrived(newElement(frame.get()), job);
    QCOMPARE(job->getLogInterface(), log); // the job's own log again
    QCOMPARE(job->isFailed(), failed);
    const QList<ProblemFile> problems = frame->getProblemFiles();
    QCOMPARE(problems.size(), failed ? 1 : 0);
    if (failed)
        QCOMPARE(problems.constFirst().info.sourceFilePath, path);
    // The script's own failure is the only one.
    int failures = 0;
    for (const DVCore::LogMessage &message : m_log->messages()) {
        if (message.operation == QLatin1String("own cause"))
            ++failures;
    }
    QCOMPARE(failures, QTest::currentDataTag() == QLatin1String("fails, then throws") ? 1 : 0);
    BaseEntriesManager::instance()->finishEntryPoint(frame.get(), m_fixture->flow.get(), m_log.get());
    QCOMPARE(QDir(m_fixture->outA).entryList(QDir::Files).size(), sent ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path), !sent);
}

void tst_ScriptedFlowElement::javaScriptBesideVBScriptRuns()
{
    Package package;
    package.vbFunctions = "jobArrived";
    package.programs.insert("VBScript", "Sub jobArrived\nEnd Sub");
    package.programs.insert("JavaScript", kSendOn);
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    QVERIFY(element->program().javaScript);
    auto frame = newFrame();
    Job *job = newJob(frame.get());
    element->jobArrived(newElement(frame.get()), job);
    BaseEntriesManager::instance()->finishEntryPoint(frame.get(), m_fixture->flow.get(), m_log.get());
    QCOMPARE(QDir(m_fixture->outA).entryList(QDir::Files).size(), 1);
}

void tst_ScriptedFlowElement::timerFiredAndPropertyChecks()
{
    Package package;
    package.functions = "jobArrived;timerFired;isPropertyValid";
    package.programs.insert("JavaScript", kSendOn);
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    auto frame = newFrame();
    element->timerFired(newElement(frame.get()));
    QVERIFY(m_log->contains("tick from %1"));
    QVERIFY(element->isPropertyValid(newElement(frame.get()), "Mode", "Fast"));
    QVERIFY(!element->isPropertyValid(newElement(frame.get()), "Mode", "Slow"));
    QVERIFY(!element->isConnectionPropertyValid(newElement(frame.get()), nullptr, "Mode", "Fast"));

    // Without the entry point the answer is false, whatever the program says.
    package.functions = "jobArrived;timerFired";
    std::unique_ptr<ScriptedFlowElement> without = open(package);
    QVERIFY(without);
    QVERIFY(!without->isPropertyValid(newElement(frame.get()), "Mode", "Fast"));
    QVERIFY(without->initializeProcessing(nullptr));
}

void tst_ScriptedFlowElement::appleScriptIsHandedToItsComponent()
{
    Package package;
    package.functions = QString();
    package.appleFunctions = "jobArrived";
    package.programs.insert("AppleScript", "on jobArrived(s, job)\nend jobArrived");
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    QVERIFY(!element->program().javaScript);
    auto frame = newFrame();
    Job *job = newJob(frame.get());
    const QString path = job->getPath();
    element->jobArrived(newElement(frame.get()), job);
    // The AppleScript component says it can't run it; the job stays.
    QVERIFY(!m_log->messages().isEmpty());
    QVERIFY(QFileInfo::exists(path));
}

void tst_ScriptedFlowElement::abortWithoutProcessesReturnsAtOnce()
{
    Package package;
    package.programs.insert("JavaScript", kSendOn);
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    auto frame = newFrame();
    Environment *environment = new Environment(frame.get(), m_log.get());
    QElapsedTimer clock;
    clock.start();
    element->abort(environment);
    element->abort(nullptr);
    QVERIFY(clock.elapsed() < 2000);
}

void tst_ScriptedFlowElement::abortEndsTheRunsProcesses()
{
    ScriptedFlowElement::setAbortGraceMs(300);
    Package package;
    package.programs.insert("JavaScript", kSendOn);
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    auto frame = newFrame();
    frame->setKillGracePeriod(100);
    QProcess process;
    process.start("sleep", {"30"});
    QVERIFY(process.waitForStarted(5000));
    frame->addExternalProcess(&process);
    Environment *environment = new Environment(frame.get(), m_log.get());
    QElapsedTimer clock;
    clock.start();
    element->abort(environment);
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY(process.waitForFinished(5000));
}

void tst_ScriptedFlowElement::persistentValueLivesFromRunToRun()
{
    Package package;
    package.executionMode = "Persistent";
    package.programs.insert("JavaScript",
                            "var count = 0;\n"
                            "function jobArrived(s, job) { persistent = (persistent ? persistent : 0) + 1; }\n"
                            "function timerFired(s) { persistent = persistent + 10;\n"
                            "    s.log(1, 'value %1', '' + persistent); }\n");
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(dynamic_cast<ScriptedFlowElementPersistent *>(element.get()));
    for (int i = 0; i < 2; ++i) {
        auto frame = newFrame();
        element->jobArrived(newElement(frame.get()), newJob(frame.get()));
    }
    auto frame = newFrame();
    element->timerFired(newElement(frame.get()));
    const DVCore::LogMessage message = m_log->find("value %1");
    QCOMPARE(message.argument, QString("12"));
}

void tst_ScriptedFlowElement::persistentObjectOutlivesItsRun()
{
    Package package;
    package.executionMode = "Persistent";
    package.functions = "jobArrived;timerFired;finalizeProcessing";
    package.programs.insert("JavaScript",
                            "function jobArrived(s, job) { persistent = new Map(); }\n"
                            "function timerFired(s) { s.log(1, 'kept %1', '' + (persistent != null)); }\n"
                            "function finalizeProcessing(e) { }\n");
    std::unique_ptr<ScriptedFlowElement> opened = open(package);
    auto *element = dynamic_cast<ScriptedFlowElementPersistent *>(opened.get());
    QVERIFY(element);
    {
        auto frame = newFrame();
        element->jobArrived(newElement(frame.get()), newJob(frame.get()));
        QVERIFY(element->keptObject());
        // The run's frame goes; the object is no longer its.
        auto *kept = qobject_cast<FrameworkObject *>(element->keptObject());
        QVERIFY(kept);
        QVERIFY(!kept->getEnvironment());
    }
    QPointer<QObject> kept = element->keptObject();
    QVERIFY(kept);
    {
        auto frame = newFrame();
        element->timerFired(newElement(frame.get()));
        QCOMPARE(m_log->find("kept %1").argument, QString("true"));
    }
    QVERIFY(kept);
    {
        // finalizeProcessing releases the kept object with its run.
        auto frame = newFrame();
        Environment *environment = new Environment(frame.get(), m_log.get());
        element->finalizeProcessing(environment);
        QVERIFY(kept);
    }
    QVERIFY(!kept);
    QVERIFY(!element->keptObject());
    // A later run does not touch the freed object.
    auto frame = newFrame();
    element->timerFired(newElement(frame.get()));
}

void tst_ScriptedFlowElement::processingEntryPoints()
{
    Package package;
    package.executionMode = "Persistent";
    package.functions = "jobArrived;initializeProcessing;cleanupAfterAbort";
    package.programs.insert("JavaScript",
                            "function jobArrived(s, job) { }\n"
                            "function initializeProcessing(e) { persistent = 'ready'; return false; }\n"
                            "function cleanupAfterAbort(e) { e.log(1, 'cleanup %1', persistent); }\n");
    std::unique_ptr<ScriptedFlowElement> element = open(package);
    QVERIFY(element);
    auto frame = newFrame();
    QVERIFY(!element->initializeProcessing(new Environment(frame.get(), m_log.get())));
    element->cleanupAfterAbort(new Environment(frame.get(), m_log.get()));
    QCOMPARE(m_log->find("cleanup %1").argument, QString("ready"));
    // Without the entry point: nothing runs.
    element->finalizeProcessing(new Environment(frame.get(), m_log.get()));

    package.functions = "jobArrived";
    std::unique_ptr<ScriptedFlowElement> plain = open(package);
    QVERIFY(plain->initializeProcessing(new Environment(frame.get(), m_log.get())));
}

QTEST_MAIN(tst_ScriptedFlowElement)
#include "tst_scriptedflowelement.moc"
