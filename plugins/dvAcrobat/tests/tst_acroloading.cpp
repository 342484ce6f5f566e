/*
 * Loads the two built plug-in libraries through PluginLoader and checks the objects they give:
 * discovery, resources, and the one lock both elements share. Fake application bundles are
 * registered before loading, since the Acrobat plug-in looks for its application in its
 * constructor. The tests see the objects as IDravonPlugin pointers in a map and delete them at the
 * end. One test covers a supported Acrobat version, the other a version the plug-in refuses, whose
 * jobs must fail before Acrobat is asked for anything.
 */
#include "acrobattestsupport.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/namedlock.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "server/core/pluginloader.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

using namespace DVCore;
using TestSupport::EnvGuard;

namespace {

// The bundle identifier under which the fake Acrobat is registered; discovery goes by it, not by
// the application's name.
const QString kBundleId = QStringLiteral("com.adobe.Acrobat.Pro");

// A plug-ins folder holding copies of the two built plug-ins. Each call
// makes a new folder: a copy at a new path is a library of its own, whose
// plug-in object is made anew.
QString pluginsFolder(const QTemporaryDir &dir, const QString &name)
{
    const QString folder = dir.filePath(name);
    for (const QString &source : {QStringLiteral(ACROBAT_PLUGIN), QStringLiteral(PDFAO_PLUGIN)}) {
        // The subfolder takes the library's file name up to its last dot, so the two copies get
        // folders of their own.
        const QString sub = folder + "/" + QFileInfo(source).completeBaseName();
        QDir().mkpath(sub);
        // A failed copy only warns here; the test then stops at its own check that the plug-in is
        // in the map.
        if (!QFile::copy(source, sub + "/" + QFileInfo(source).fileName()))
            qWarning("can't copy %s", qPrintable(source));
    }
    return folder;
}

// The test owns the loaded objects. The map is emptied after the deletes so that no dangling
// pointer stays in it, and as_const keeps the loop from detaching a shared container.
void deleteAll(PluginLoader::PluginMap &map)
{
    for (IDravonPlugin *plugin : std::as_const(map))
        delete plugin;
    map.clear();
}

} // namespace

class tst_AcroLoading : public QObject
{
    Q_OBJECT
private slots:
    void supportedAcrobat();
    void unsupportedAcrobat();
};

void tst_AcroLoading::supportedAcrobat()
{
    PluginTest::Environment env;
    PluginTest::FakeApplications apps;
    const QString bundle = apps.registerApplication(kBundleId, "Adobe Acrobat Professional", "8.1.2", "AcroPro");
    // This folder stands for the installed Acrobat plug-in of the optimizer, whose readiness is
    // checked below. It has to exist before the libraries are loaded.
    QDir().mkpath(bundle + "/Contents/Plug-ins/callas software/pdfAutoOptimizer.acroPlugin");
    QTemporaryDir dir;
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::loadPlugins(Logging::instance(), map, pluginsFolder(dir, "plugins")));
    // The whole key list is compared, so a library that did not load fails here, before its
    // pointer is used.
    QCOMPARE(map.keys(), QStringList({"Acrobat", "pdfAutoOptimizer"}));
    IDravonPlugin *acrobat = map.value("Acrobat");
    IDravonPlugin *optimizer = map.value("pdfAutoOptimizer");
    QVERIFY(acrobat->isReadyForUse());
    QVERIFY(optimizer->isReadyForUse());
    // IDravonPlugin is reached as an interface, so a cross-cast leads to the QObject. The property
    // is then read by name, without the class AcrobatPlugin.
    QObject *acrobatObject = dynamic_cast<QObject *>(acrobat);
    QVERIFY(acrobatObject);
    QCOMPARE(acrobatObject->property("prefsName").toString(), QStringLiteral("Acrobat.Pro_x86_8.0"));
    QCOMPARE(acrobat->getFullName(), QStringLiteral("Adobe Acrobat Professional"));
    QCOMPARE(optimizer->getFullName(), QStringLiteral("callas pdfAutoOptimizer"));
    // Each reads its own resources.
    QString defaults, injected;
    QVERIFY(acrobat->getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("SaveAsSplitScriptFilename"));
    QVERIFY(injected.contains("ObjectType=\"Acrobat\""));
    QVERIFY(optimizer->getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("OptimizerSetting"));
    QVERIFY(injected.contains("ObjectType=\"pdfAutoOptimizer\""));

    // One Acrobat for both: while an Acrobat job holds the lock the
    // optimizer can't start, and the other way round.
    QVERIFY(acrobat->acquirePlugin());
    // acquirePlugin does not wait: it answers false at once while the other element holds the
    // lock.
    QVERIFY(!optimizer->acquirePlugin());
    acrobat->releasePlugin();
    QVERIFY(optimizer->acquirePlugin());
    QVERIFY(!acrobat->acquirePlugin());
    optimizer->releasePlugin();

    // Two threads, one for each element, race for it: one wins.
    QCOMPARE(AcrobatTest::lockRaceFaults(acrobat, optimizer), 0);
    // After 50 rounds with a release by each winner, nothing may still hold the name.
    QVERIFY(!NamedLock::instance()->isAcquired("AcrobatLock"));
    deleteAll(map);
}

void tst_AcroLoading::unsupportedAcrobat()
{
    PluginTest::Environment env;
    PluginTest::FakeApplications apps;
    // "10.1.0" doesn't begin with 7, 8 or 9, so the bundle is found but the plug-in isn't ready.
    apps.registerApplication(kBundleId, "Adobe Acrobat", "10.1.0", "AcroPro");
    QTemporaryDir dir;
    const QString runnerLog = dir.filePath("runner.log");
    // The runner would write its log to this path. The file's absence at the end shows that no
    // script was run.
    EnvGuard logGuard("FAKE_OSASCRIPT_LOG", QFile::encodeName(runnerLog));
    AppleScriptHelper::setProgram(QStringLiteral(FAKE_OSASCRIPT));
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::loadPlugins(Logging::instance(), map, pluginsFolder(dir, "plugins10")));
    // The loader keeps a plug-in that isn't ready; it is in the map and can be asked for its
    // state.
    IDravonPlugin *acrobat = map.value("Acrobat");
    QVERIFY(acrobat);
    QVERIFY(!acrobat->isReadyForUse());
    QCOMPARE(dynamic_cast<QObject *>(acrobat)->property("prefsName").toString(), QString());
    QVERIFY(!map.value("pdfAutoOptimizer")->isReadyForUse());

    // Its jobs fail before the element's own processing starts.
    const QString out = env.folder("out");
    PluginTest::Connection move("20", "10");
    move.type = "Move";
    auto f = PluginTest::makeFlow("Acrobat", "<Open>Automatic</Open><SaveAs>Adobe PDF</SaveAs>", {{"10", out}}, {move});
    QVERIFY(f);
    PluginTest::Job job = PluginTest::makeJob(env.input, "a.pdf", env.temp, f.get(), "Acrobat");
    TestSupport::LogCapture capture;
    // The lock can be taken although the plug-in isn't ready; it is executeJob that refuses the
    // job.
    QVERIFY(acrobat->acquirePlugin());
    QCOMPARE(acrobat->executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    acrobat->releasePlugin();
    QVERIFY(capture.contains(SevError, "%1 is not ready for use (its application was not found or is not set "
                                       "up) -- job failed"));
    QVERIFY(!capture.contains(SevProgress, "Initializing Adobe Acrobat Professional..."));
    QVERIFY(!QFileInfo::exists(runnerLog));
    QVERIFY(QFileInfo::exists(job.path));
    // The runner is set through a static function and would otherwise stay in force after this
    // test.
    AppleScriptHelper::setProgram(QString());
    deleteAll(map);
}

QTEST_MAIN(tst_AcroLoading)
#include "tst_acroloading.moc"
