// The script element: the register of opened packages with their use
// counts and execution groups, the look-ups of the dispatcher, the
// designer's questions and the refusals with their texts.
#include "scriptpackagesupport.h"
#include "server/elements/persistentexecution.h"
#include "server/elements/scriptedflowelement.h"
#include "server/elements/scriptelement.h"
#include "server/elements/scriptentriesmanager.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/flowelementadaptor.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "core/jobs/ijt.h"
#include "tests/support/logcapture.h"
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

using namespace FlowTest;
using ScriptPackages::Package;

namespace {

const QString kProgram = QStringLiteral(
    "function jobArrived(s, job) { }\n"
    "function isPropertyValid(s, tag, value) { return value == 'good'; }\n");

class FlowManager : public ScriptEntriesManager
{
public:
    FlowManager(const QString &temp, const QString &data, DVCore::ILogInterface *log)
        : ScriptEntriesManager(nullptr, temp, data, log)
    {
    }
    DVCore::Flow *getFlowByName(const QString &name) override
    {
        return flow && flow->getFlowName() == name ? flow : nullptr;
    }
    DVCore::Flow *flow = nullptr;
};

} // namespace

class tst_ScriptElement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void identity();
    void usersShareOneAdaptor();
    void refusedPackages_data();
    void refusedPackages();
    void persistentPackagesShareTheirGroup();
    void releaseFindsAPackageChangedOnDisk();
    void lookups();
    void jobWithoutActiveAction();
    void designTimeQuestions();
    void finalizeKeepsTheRegister();
    void destructionEndsPersistentElements();
    void releaseOfAnUnregisteredPathLowersNothing();
    void registerAndLookUpOnTwoThreads();
    void twoFirstRegistrationsAtOnce();

private:
    QString package(const QString &fileName, const Package &package);
    // A script element object "20" on the package, in the fixture's flow.
    void addScriptElement(const QString &packagePath, const QString &id = QStringLiteral("20"));

    QTemporaryDir m_root;
    RecordingLog m_managerLog;
    FlowManager *m_manager = nullptr;
    std::unique_ptr<FlowFixture> m_fixture;
    std::unique_ptr<RecordingLog> m_log;
    std::unique_ptr<ExecutionGroupLocker> m_locker;
    std::unique_ptr<ScriptElement> m_scripts;
};

void tst_ScriptElement::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_manager = new FlowManager(m_root.filePath("temp"), m_root.path(), &m_managerLog);
}

void tst_ScriptElement::cleanupTestCase()
{
    PersistentThreadPool::finalize();
    IFrameworkEntriesManager::finalize();
}

void tst_ScriptElement::init()
{
    m_fixture = std::make_unique<FlowFixture>();
    m_manager->flow = m_fixture->flow.get();
    m_log = std::make_unique<RecordingLog>();
    m_locker = std::make_unique<ExecutionGroupLocker>();
    m_scripts = std::make_unique<ScriptElement>(nullptr, m_locker.get());
}

void tst_ScriptElement::cleanup()
{
    m_scripts.reset();
    m_manager->flow = nullptr;
    m_fixture.reset();
}

QString tst_ScriptElement::package(const QString &fileName, const Package &package)
{
    return ScriptPackages::build(m_root.path(), fileName, package);
}

void tst_ScriptElement::addScriptElement(const QString &packagePath, const QString &id)
{
    m_fixture->addElement(id, "ScriptElement", "Script " + id, {{"ScriptPackage", packagePath}});
}

void tst_ScriptElement::identity()
{
    QCOMPARE(m_scripts->getName(), QString("ScriptElement"));
    QCOMPARE(m_scripts->getShortName(), QString("Script element"));
    QCOMPARE(m_scripts->getExecutionMode(), int(DVCore::ExecutionConcurrent));
    QCOMPARE(m_scripts->getTaskCategory(), DVCore::TaskCategoryExternalProcesses);
    QVERIFY(m_scripts->isReadyForUse());
    QVERIFY(m_scripts->acquirePlugin());
    QVERIFY(m_scripts->acquirePlugin());
    m_scripts->releasePlugin();
    const QString path = m_fixture->makeJob(m_fixture->in, "a.pdf", "2");
    std::unique_ptr<DVCore::IJT> ticket(m_fixture->ticketOf(path));
    QCOMPARE(m_scripts->executeJobImpl(m_fixture->flow.get(), ticket.get(), m_log.get()),
             DVCore::JobFailed);
}

void tst_ScriptElement::usersShareOneAdaptor()
{
    Package spec;
    spec.programs.insert("JavaScript", kProgram);
    const QString path = package("shared.sscript", spec);
    QString error = "stale";
    FlowElementAdaptor *first = m_scripts->registerScriptPackage(path, m_log.get(), &error);
    QVERIFY(first);
    QVERIFY(error.isEmpty());
    QVERIFY(first->isScript());
    QCOMPARE(m_scripts->registerScriptPackage(path, m_log.get(), nullptr), first);
    QCOMPARE(m_scripts->useCount(path), 2);
    QCOMPARE(m_scripts->registeredCount(), 1);
    QCOMPARE(first->getResourceFolderPath(), m_root.path());
    QVERIFY(m_locker->isRegistered(first->getExecutionGroup()));
    int announced = 0;
    for (const DVCore::LogMessage &message : m_log->messages())
        announced += message.operation == "Script '%1' initialized successfully" ? 1 : 0;
    QCOMPARE(announced, 1);

    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->useCount(path), 1);
    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->useCount(path), 0);
    QCOMPARE(m_scripts->registeredCount(), 0);
    // A release too many changes nothing.
    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::refusedPackages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("VBScript only")
        << "vb" << "Can't open script package '%1': VBScript is not supported on Mac";
    QTest::newRow("no entry point")
        << "entry" << "Can't open script package '%1': neither jobArrived nor timerFired entrypoint can be found";
    QTest::newRow("not a package")
        << "junk" << "Can't open script package '%1': the package can't be unpacked";
}

void tst_ScriptElement::refusedPackages()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QString path;
    if (kind == "junk") {
        path = m_root.filePath("junk.sscript");
        TestSupport::writeFile(path, "junk");
    } else {
        Package spec;
        if (kind == "vb") {
            spec.functions = QString();
            spec.vbFunctions = "jobArrived";
            spec.programs.insert("VBScript", "Sub jobArrived\nEnd Sub");
        } else {
            spec.functions = "abort";
            spec.programs.insert("JavaScript", kProgram);
        }
        path = package(kind + ".sscript", spec);
    }
    QString text;
    QVERIFY(!m_scripts->registerScriptPackage(path, m_log.get(), &text));
    QCOMPARE(text, error);
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::persistentPackagesShareTheirGroup()
{
    Package first;
    first.name = "Tester~First";
    first.executionMode = "Persistent";
    first.executionGroup = "Presses";
    first.programs.insert("JavaScript", "// first\n" + kProgram);
    Package second = first;
    second.name = "Tester~Second";
    second.programs["JavaScript"] = "// second\n" + kProgram;
    const QString firstPath = package("first.sscript", first);
    const QString secondPath = package("second.sscript", second);

    FlowElementAdaptor *adaptor = m_scripts->registerScriptPackage(firstPath, m_log.get(), nullptr);
    QVERIFY(adaptor);
    QCOMPARE(adaptor->getExecutionMode(), int(DVCore::ExecutionPersistent));
    QCOMPARE(m_scripts->registerScriptPackage(secondPath, m_log.get(), nullptr), adaptor);
    QCOMPARE(m_scripts->registeredCount(), 1);
    QCOMPARE(m_scripts->useCount(secondPath), 2);
    // The group's element runs the first package's program.
    auto *element = dynamic_cast<ScriptedFlowElement *>(adaptor->getElement());
    QVERIFY(element);
    QVERIFY(element->program().code.startsWith("// first"));

    m_scripts->releaseScriptPackage(secondPath, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 1);
    m_scripts->releaseScriptPackage(firstPath, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::releaseFindsAPackageChangedOnDisk()
{
    Package persistent;
    persistent.executionMode = "Persistent";
    persistent.executionGroup = "Group A";
    persistent.programs.insert("JavaScript", kProgram);
    const QString path = package("changing.sscript", persistent);
    QVERIFY(m_scripts->registerScriptPackage(path, m_log.get(), nullptr));

    // The file becomes a concurrent package; its release still finds the
    // registered group entry.
    Package concurrent = persistent;
    concurrent.executionMode = "Concurrent";
    QCOMPARE(package("changing.sscript", concurrent), path);
    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);

    // And a registered package whose file is gone.
    QVERIFY(m_scripts->registerScriptPackage(path, m_log.get(), nullptr));
    QVERIFY(QFile::remove(path));
    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::lookups()
{
    Package spec;
    spec.programs.insert("JavaScript", kProgram);
    const QString path = package("lookups.sscript", spec);
    addScriptElement(path);
    const QString job = m_fixture->makeJob(m_fixture->in, "b.pdf", "20");
    std::unique_ptr<DVCore::IJT> ticket(m_fixture->ticketOf(job));

    // Not registered (flow not active): nothing, silently.
    QVERIFY(!m_scripts->getPluginForIJT(m_fixture->flow.get(), ticket.get(), m_log.get()));
    QVERIFY(m_log->messages().isEmpty());

    FlowElementAdaptor *adaptor = m_scripts->registerScriptPackage(path, m_log.get(), nullptr);
    QCOMPARE(m_scripts->getPluginForIJT(m_fixture->flow.get(), ticket.get(), m_log.get()), adaptor);
    QCOMPARE(m_scripts->getPluginForObjectId(m_fixture->flow.get(), "20", m_log.get()), adaptor);
    QCOMPARE(m_scripts->getScriptPackage(m_fixture->flow.get(), "20", m_log.get()), path);

    // A flow object that is not there.
    QVERIFY(!m_scripts->getPluginForObjectId(m_fixture->flow.get(), "99", m_log.get()));
    QVERIFY(m_log->contains("Flow definition is corrupt: missing script element object"));
    QVERIFY(m_log->contains("Script package '%1' does not exist"));

    // The package file deleted after activation: the job is not served.
    QVERIFY(QFile::remove(path));
    RecordingLog log;
    QVERIFY(!m_scripts->getPluginForIJT(m_fixture->flow.get(), ticket.get(), &log));
    QCOMPARE(log.find("Script package '%1' does not exist").argument, path);
    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::jobWithoutActiveAction()
{
    std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::createEmptyIJT());
    ticket->setFlowId(m_fixture->flow->getId());
    QVERIFY(!m_scripts->getPluginForIJT(m_fixture->flow.get(), ticket.get(), m_log.get()));
    QVERIFY(m_log->contains("Internal job ticket is corrupt"));
    QVERIFY(!m_scripts->getPluginForIJT(m_fixture->flow.get(), nullptr, m_log.get()));
}

void tst_ScriptElement::designTimeQuestions()
{
    Package spec;
    spec.functions = "jobArrived;isPropertyValid";
    spec.programs.insert("JavaScript", kProgram);
    const QString path = package("questions.sscript", spec);
    addScriptElement(path);
    DVCore::Flow *flow = m_fixture->flow.get();

    // Not active: registered for the question and dropped again.
    QVERIFY(m_scripts->isPropertyValid(flow, "20", "Mode", "good", m_log.get()));
    QVERIFY(!m_scripts->isPropertyValid(flow, "20", "Mode", "bad", m_log.get()));
    QCOMPARE(m_scripts->registeredCount(), 0);

    // Active: asked through the registered adaptor, which stays.
    FlowElementAdaptor *adaptor = m_scripts->registerScriptPackage(path, m_log.get(), nullptr);
    QVERIFY(m_scripts->isPropertyValid(flow, "20", "Mode", "good", m_log.get()));
    QCOMPARE(m_scripts->useCount(path), 1);
    QCOMPARE(m_scripts->getPluginForObjectId(flow, "20", m_log.get()), adaptor);

    // Without a connection entry point the adaptor asks the element's
    // check; a missing object answers false.
    QVERIFY(m_scripts->isConnectionPropertyValid(flow, "20", "11", "Mode", "good", m_log.get()));
    QVERIFY(!m_scripts->isConnectionPropertyValid(flow, "20", "11", "Mode", "bad", m_log.get()));
    QVERIFY(!m_scripts->isPropertyValid(flow, "99", "Mode", "good", m_log.get()));
    // Bad flow text: an empty list.
    QVERIFY(m_scripts->getData("Mode", m_log.get(), QString(), "not xml", "20").isEmpty());
    QVERIFY(m_scripts->getData2("Mode", m_log.get(), QString(), QString(), "20", "11").isEmpty());
    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::finalizeKeepsTheRegister()
{
    Package spec;
    spec.executionMode = "Persistent";
    spec.programs.insert("JavaScript", kProgram);
    const QString path = package("final.sscript", spec);
    FlowElementAdaptor *adaptor = m_scripts->registerScriptPackage(path, m_log.get(), nullptr);
    QVERIFY(adaptor);
    auto *element = dynamic_cast<FlowElementPersistent *>(adaptor->getElement());
    QVERIFY(element);
    QVERIFY(PersistentThreadPool::instance()->getController(element));
    TestSupport::LogCapture capture;
    m_scripts->finalize();
    QVERIFY(!PersistentThreadPool::instance()->getController(element));
    QCOMPARE(m_scripts->registeredCount(), 1);
    QCOMPARE(m_scripts->useCount(path), 1);
    // Neither a second finalize nor the last release finalizes it again.
    m_scripts->finalize();
    m_scripts->releaseScriptPackage(path, m_log.get());
    QVERIFY(!capture.contains("Persistent execution controller does not exist"));
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::destructionEndsPersistentElements()
{
    Package spec;
    spec.executionMode = "Persistent";
    spec.executionGroup = "Ending";
    spec.programs.insert("JavaScript", kProgram);
    const QString path = package("ending.sscript", spec);
    FlowElementAdaptor *adaptor = m_scripts->registerScriptPackage(path, m_log.get(), nullptr);
    QVERIFY(adaptor);
    auto *element = dynamic_cast<FlowElementPersistent *>(adaptor->getElement());
    QVERIFY(PersistentThreadPool::instance()->getController(element));
    m_scripts.reset();
    QVERIFY(!PersistentThreadPool::instance()->getController(element));
}

void tst_ScriptElement::releaseOfAnUnregisteredPathLowersNothing()
{
    // Two packages of one group; only the first was registered (the
    // second failed at activation, say). Releasing the second must not
    // take the first's use.
    Package first;
    first.executionMode = "Persistent";
    first.executionGroup = "Shared";
    first.programs.insert("JavaScript", kProgram);
    Package second = first;
    second.name = "Tester~Other";
    const QString firstPath = package("registered.sscript", first);
    const QString secondPath = package("unregistered.sscript", second);
    QVERIFY(m_scripts->registerScriptPackage(firstPath, m_log.get(), nullptr));
    m_scripts->releaseScriptPackage(secondPath, m_log.get());
    QCOMPARE(m_scripts->useCount(firstPath), 1);
    QCOMPARE(m_scripts->registeredCount(), 1);
    m_scripts->releaseScriptPackage(firstPath, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::registerAndLookUpOnTwoThreads()
{
    Package spec;
    spec.programs.insert("JavaScript", kProgram);
    const QString path = package("threads.sscript", spec);
    addScriptElement(path);
    const QString job = m_fixture->makeJob(m_fixture->in, "c.pdf", "20");
    std::unique_ptr<DVCore::IJT> ticket(m_fixture->ticketOf(job));
    FlowElementAdaptor *held = m_scripts->registerScriptPackage(path, m_log.get(), nullptr);
    QVERIFY(held);

    // One thread registers and releases (a flow starting and stopping, a
    // designer's question) while the dispatcher looks the job's adaptor up.
    QSemaphore go;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::unique_ptr<QThread> churn(QThread::create([&] {
        go.acquire();
        RecordingLog log;
        for (int i = 0; i < 40; ++i) {
            if (m_scripts->registerScriptPackage(path, &log, nullptr) != held)
                ++wrong;
            m_scripts->releaseScriptPackage(path, &log);
        }
        done = true;
    }));
    std::unique_ptr<QThread> dispatcher(QThread::create([&] {
        go.acquire();
        RecordingLog log;
        while (!done.load()) {
            if (m_scripts->getPluginForIJT(m_fixture->flow.get(), ticket.get(), &log) != held)
                ++wrong;
        }
    }));
    churn->start();
    dispatcher->start();
    go.release(2);
    QVERIFY(churn->wait(60000));
    QVERIFY(dispatcher->wait(60000));
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(m_scripts->useCount(path), 1);
    m_scripts->releaseScriptPackage(path, m_log.get());
    QCOMPARE(m_scripts->registeredCount(), 0);
}

void tst_ScriptElement::twoFirstRegistrationsAtOnce()
{
    Package spec;
    spec.programs.insert("JavaScript", kProgram);
    const QString path = package("race.sscript", spec);
    QSemaphore go;
    FlowElementAdaptor *got[2] = {nullptr, nullptr};
    std::unique_ptr<QThread> threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i].reset(QThread::create([&, i] {
            go.acquire();
            RecordingLog log;
            got[i] = m_scripts->registerScriptPackage(path, &log, nullptr);
        }));
        threads[i]->start();
    }
    go.release(2);
    QVERIFY(threads[0]->wait(60000));
    QVERIFY(threads[1]->wait(60000));
    QVERIFY(got[0]);
    QCOMPARE(got[0], got[1]);
    QCOMPARE(m_scripts->registeredCount(), 1);
    QCOMPARE(m_scripts->useCount(path), 2);
}

QTEST_MAIN(tst_ScriptElement)
#include "tst_scriptelement.moc"
