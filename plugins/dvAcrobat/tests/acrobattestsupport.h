#pragma once
// What the tests of the two Acrobat configurators (Acrobat and
// pdfAutoOptimizer) share: a fake Acrobat world for one test function and
// the race for the Acrobat lock. Acrobat is played by the fake AppleScript
// runner with the rules of data/acrobat_rules.py, which a JSON scenario
// file steers (the rules file says which keys it reads).
#include "../acrobatplatform.h"
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>

namespace AcrobatTest {

inline QString bundleId()
{
    return QStringLiteral("com.adobe.Acrobat.Pro");
}

// A data root, fake application bundles, the fake runner with the Acrobat
// rules, a scenario file named by `scenarioVariable`, a private
// preferences folder, and the do-script mode. Made in a test's init(),
// destroyed in its cleanup().
class Fixture
{
public:
    explicit Fixture(const char *scenarioVariable)
        : out(env.folder(QStringLiteral("out")))
        , dump(dir.filePath(QStringLiteral("program.js")))
        , scenarioPath(dir.filePath(QStringLiteral("scenario.json")))
        , runnerLog(dir.filePath(QStringLiteral("runner.log")))
        , m_rules("FAKE_OSASCRIPT_RULES", QByteArray(ACROBAT_RULES))
        , m_scenario(scenarioVariable, QFile::encodeName(scenarioPath))
        , m_log("FAKE_OSASCRIPT_LOG", QFile::encodeName(runnerLog))
    {
        DVCore::AppleScriptHelper::setProgram(QStringLiteral(FAKE_OSASCRIPT));
        AcrobatShared::setPrefsFolder(dir.filePath(QStringLiteral("prefs")));
        AcrobatShared::setMacVersion(0);
        scenario({});
    }
    ~Fixture()
    {
        DVCore::AppleScriptHelper::setProgram(QString());
        AcrobatShared::setPrefsFolder(QString());
        AcrobatShared::setMacVersion(0);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    // Registers Acrobat under its bundle id; its bundle has a JavaScripts
    // folder.
    QString registerAcrobat(const QString &name, const QString &version)
    {
        bundle = apps.registerApplication(bundleId(), name, version, QStringLiteral("AcroPro"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS/JavaScripts"));
        return bundle;
    }
    // Writes the scenario, with the program dump and the bundle filled in.
    void scenario(const QJsonObject &object)
    {
        QJsonObject full = object;
        full.insert(QStringLiteral("dump"), dump);
        if (!bundle.isEmpty())
            full.insert(QStringLiteral("bundle"), bundle);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            full.insert(it.key(), it.value());
        TestSupport::writeFileOrFail(scenarioPath, QJsonDocument(full).toJson());
    }
    // The program Acrobat got last (empty when none).
    QString program() const { return QString::fromUtf8(TestSupport::readOrMissing(dump)); }
    // A flow of the element "1" of `type` with one move connection to the
    // folder element "10" (the folder `out`).
    std::unique_ptr<DVCore::Flow> flow(const QString &type, const QString &fields) const
    {
        PluginTest::Connection move(QStringLiteral("20"), QStringLiteral("10"));
        move.type = QStringLiteral("Move");
        auto result = PluginTest::makeFlow(type, fields, {{QStringLiteral("10"), out}}, {move});
        if (!result)
            qFatal("flow does not parse");
        return result;
    }
    QString tempFolder() const { return QDir(DVCore::AppPaths::tempFolder()).absolutePath(); }

    PluginTest::Environment env;
    PluginTest::FakeApplications apps;
    QTemporaryDir dir;
    QString bundle;
    QString out;
    QString dump;
    QString scenarioPath;
    QString runnerLog;
    QJsonObject extra; // keys every scenario gets

private:
    TestSupport::EnvGuard m_rules;
    TestSupport::EnvGuard m_scenario;
    TestSupport::EnvGuard m_log;
};

// Takes the plug-in, runs the job and releases it; JobReturned when the
// plug-in could not be taken.
template<class Plugin>
DVCore::JobResult runJob(Plugin &plugin, const DVCore::Flow *flow, PluginTest::Job &job)
{
    if (!plugin.acquirePlugin())
        return DVCore::JobReturned;
    const DVCore::JobResult result = plugin.executeJob(flow, job.ticket.get(), job.log.get());
    plugin.releasePlugin();
    return result;
}

// Two threads, the first asking `a`, the second `b` (may be the same),
// race for the lock 50 times; after each round the winner releases. The
// number of rounds in which not exactly one thread won.
inline int lockRaceFaults(DVCore::IDravonPlugin *a, DVCore::IDravonPlugin *b)
{
    int faults = 0;
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ready{0};
        std::atomic<bool> aWon{false}, bWon{false};
        auto racer = [&ready](DVCore::IDravonPlugin *plugin, std::atomic<bool> *won) {
            ++ready;
            while (ready.load() < 2) {
            }
            *won = plugin->acquirePlugin();
        };
        std::thread first(racer, a, &aWon);
        std::thread second(racer, b, &bWon);
        first.join();
        second.join();
        if (aWon == bWon)
            ++faults;
        if (aWon)
            a->releasePlugin();
        if (bWon)
            b->releasePlugin();
    }
    return faults;
}

} // namespace AcrobatTest
