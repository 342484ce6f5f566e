#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

// The plug-in's implementation, loaded through the interface id as the
// server's loader does; null (with the reason in the test output) when it
// can't be loaded.
IDravonPlugin *load(QPluginLoader &loader)
{
    // The first call loads the library, and later calls return the same root object. The loader's
    // side owns it, so callers must not delete the pointer they get.
    QObject *instance = loader.instance();
    if (!instance)
        qWarning("%s", qPrintable(loader.errorString()));
    // A null instance passes through the cast as null, and so does an object that doesn't
    // implement the interface, so callers have one value to check.
    return qobject_cast<IDravonPlugin *>(instance);
}

// Text that doesn't parse leaves the document empty, and null elements yield an empty string, so a
// bad entry shows up as a failed comparison and not as a crash.
QString description(const QString &catalogueEntry)
{
    QDomDocument document;
    document.setContent(catalogueEntry);
    return document.documentElement().firstChildElement("Description").text();
}

} // namespace

class tst_PluginLoading : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void interfaceIdInTheMetaData();
    void eachReadsItsOwnResources();
    void jobThroughTheLoadedInterface();
    void exceptionInThePluginFailsTheJob();

private:
    // The library paths are string literals passed in as macros. Destroying a loader doesn't
    // unload its library; only an explicit unload would invalidate the interface pointers below.
    QPluginLoader m_loaderA{QStringLiteral(TEST_PLUGIN_StandInA)};
    QPluginLoader m_loaderB{QStringLiteral(TEST_PLUGIN_StandInB)};
    IDravonPlugin *m_a = nullptr;
    IDravonPlugin *m_b = nullptr;
    std::unique_ptr<PluginTest::Environment> m_env;
};

void tst_PluginLoading::initTestCase()
{
    // Both libraries are loaded before either is checked. A failed check here makes QTest skip the
    // test functions, which is why they use the two pointers without testing them.
    m_a = load(m_loaderA);
    m_b = load(m_loaderB);
    QVERIFY(m_a);
    QVERIFY(m_b);
    m_a->initPlugin(FileManager::instance());
    m_b->initPlugin(FileManager::instance());
}

void tst_PluginLoading::cleanupTestCase()
{
    FlowObject::finalize(); // the registered defaults
}

void tst_PluginLoading::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
}

void tst_PluginLoading::cleanup()
{
    // Without this reset the next init would construct its new environment while the old one still
    // existed, because the assignment there destroys the old object last.
    m_env.reset();
}

void tst_PluginLoading::interfaceIdInTheMetaData()
{
    QCOMPARE(m_loaderA.metaData().value("IID").toString(),
             QStringLiteral("com.tamsel.IDravonPlugin/1.0"));
    QCOMPARE(m_loaderB.metaData().value("IID").toString(),
             QStringLiteral("com.tamsel.IDravonPlugin/1.0"));
}

void tst_PluginLoading::eachReadsItsOwnResources()
{
    // Qt keeps resources in one tree per process, so two plug-ins using the same path could read
    // each other's files. Every value is therefore checked for both.
    QCOMPARE(m_a->getName(), QStringLiteral("StandInA"));
    QCOMPARE(m_b->getName(), QStringLiteral("StandInB"));
    TestSupport::LogCapture capture;
    QString defaultsA, injectedA, defaultsB, injectedB;
    QVERIFY(m_a->getPluginXml(defaultsA, injectedA));
    QVERIFY(m_b->getPluginXml(defaultsB, injectedB));
    QVERIFY(defaultsA.contains("<Type>StandInA</Type>"));
    QVERIFY(defaultsB.contains("<Type>StandInB</Type>"));
    QVERIFY(injectedA.contains("ObjectType=\"StandInA\""));
    QVERIFY(injectedB.contains("ObjectType=\"StandInB\""));
    QCOMPARE(description(m_a->getUIXml()), QStringLiteral("Stand-in configurator StandInA"));
    QCOMPARE(description(m_b->getUIXml()), QStringLiteral("Stand-in configurator StandInB"));
    QCOMPARE(capture.operations(SevAssert), QStringList());
    // The server registers each plug-in's defaults under its type.
    QVERIFY(FlowObject::setStaticPlugin(defaultsA, injectedA));
    QVERIFY(FlowObject::setStaticPlugin(defaultsB, injectedB));
    QVERIFY(FlowObject::getStaticObject("StandInA"));
    QCOMPARE(FlowObject::getStaticObject("StandInB")->getField("Type").getValue(),
             QStringLiteral("StandInB"));
}

void tst_PluginLoading::jobThroughTheLoadedInterface()
{
    const QString out = m_env->folder("out");
    auto flow = PluginTest::makeFlow("StandInA", "<Outputs>2</Outputs>", {{"10", out}},
                                     {PluginTest::Connection("20", "10")});
    QVERIFY(flow);
    PluginTest::Job job =
        PluginTest::makeJob(m_env->input, "brochure.pdf", m_env->temp, flow.get(), "StandInA");

    // The engine's sequence for one job.
    QVERIFY(m_a->acquirePlugin(flow->getId(), "1", job.ticket.get()));
    m_a->initJobExecution(job.ticket.get());
    const JobResult result = m_a->executeJob(flow.get(), job.ticket.get(), job.log.get());
    m_a->finalizeJobExecution(result, job.log.get(), flow.get(), job.ticket.get());
    m_a->releasePlugin(flow->getId(), "1", job.ticket.get());

    QCOMPARE(result, JobFinished);
    const QString jobName = QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::readFile(out + '/' + jobName), QByteArray("StandInA output 0"));
    const QStringList placed = TestSupport::entries(out);
    QCOMPARE(placed.size(), 2);
    // The second output's name isn't fixed here, so it is found as the one of the two entries that
    // doesn't bear the job's name.
    const QString second = placed.at(0) == jobName ? placed.at(1) : placed.at(0);
    std::unique_ptr<IJT> child(PluginTest::placedTicket(out + '/' + second));
    QVERIFY(child && child->isChildJob());
    QVERIFY(!QFileInfo::exists(job.path));
    // The overload without arguments must succeed again after the job's release, and it is paired
    // with a release of its own.
    QVERIFY(m_a->acquirePlugin());
    m_a->releasePlugin();
}

void tst_PluginLoading::exceptionInThePluginFailsTheJob()
{
    const QString out = m_env->folder("out");
    auto flow = PluginTest::makeFlow("StandInB", "<Throw>Yes</Throw>", {{"10", out}},
                                     {PluginTest::Connection("20", "10")});
    PluginTest::Job job =
        PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, flow.get(), "StandInB");
    TestSupport::LogCapture capture;
    // The exception has to be turned into a result before it crosses this call; one that escaped
    // would end the test instead of reaching the comparison.
    const JobResult result = m_b->executeJob(flow.get(), job.ticket.get(), job.log.get());
    QCOMPARE(result, JobFailed);
    QVERIFY(capture.contains(SevError, "Unhandled exception in plugin %1 occurred -- job failed",
                             "Stand-in StandInB"));
    m_b->finalizeJobExecution(result, job.log.get(), flow.get(), job.ticket.get());
    // The failed job is looked for under the flow's name in the problem folder, and the output
    // folder must stay empty.
    QVERIFY(QFileInfo::exists(m_env->problem + "/Proofs/" + QFileInfo(job.path).fileName()));
    QCOMPARE(TestSupport::entries(out), QStringList());
}

QTEST_MAIN(tst_PluginLoading)
#include "tst_pluginloading.moc"
