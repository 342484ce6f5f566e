#pragma once
// Shared set-up of the tests of the Adobe application configurators
// (InDesign, InDesign Server, Photoshop, Illustrator, Distiller): element
// fields from a plug-in's own defaults, the plug-ins loaded through the
// server's loader, and the fake AppleScript runner with the rules of the
// played applications.
#include "core/environment/logmanager.h"
#include "core/flow/flow.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/iadobeconfigurator.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "server/core/pluginloader.h"
#include "tests/support/files.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTextStream>
#include <memory>
#include <vector>

namespace AdobePluginTest {

// The element's fields from the plug-in's defaults document with `values`
// set (a new field for a key the defaults lack), without "Type" and "Name",
// which PluginTest::makeFlow writes itself.
inline QString elementFields(DVCore::IDravonPlugin &plugin, const QMap<QString, QString> &values)
{
    QString defaults, injected;
    if (!plugin.getPluginXml(defaults, injected))
        qFatal("the plug-in has no defaults");
    QDomDocument document;
    document.setContent(defaults);
    QDomElement fields = document.documentElement().firstChildElement(QStringLiteral("Fields"));
    for (const QString &name : {QStringLiteral("Type"), QStringLiteral("Name")})
        fields.removeChild(fields.firstChildElement(name));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QDomElement field = fields.firstChildElement(it.key());
        if (field.isNull())
            field = fields.appendChild(document.createElement(it.key())).toElement();
        while (field.hasChildNodes())
            field.removeChild(field.firstChild());
        field.appendChild(document.createTextNode(it.value()));
    }
    QString text;
    QTextStream stream(&text);
    for (QDomElement field = fields.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement())
        field.save(stream, 0);
    return text;
}

// Loads the plug-in files through the server's loader from a plug-ins
// folder of their own (each in a sub-folder named after its file).
inline PluginLoader::PluginMap loadThroughLoader(const QStringList &files, const QString &folder)
{
    for (const QString &file : files) {
        const QString sub = QDir(folder).filePath(QFileInfo(file).completeBaseName());
        QDir().mkpath(sub);
        const QString target = sub + QLatin1Char('/') + QFileInfo(file).fileName();
        if (!QFileInfo::exists(target) && !QFile::copy(file, target))
            qWarning("can't copy %s", qPrintable(file));
    }
    PluginLoader::PluginMap map;
    std::unique_ptr<DVCore::ILogInterface> log(
        DVCore::LogManager::createLogInterface(QStringLiteral("Loader"), nullptr, nullptr));
    PluginLoader::loadPlugins(log.get(), map, folder);
    return map;
}

inline void deleteAll(PluginLoader::PluginMap &map)
{
    for (DVCore::IDravonPlugin *plugin : std::as_const(map))
        delete plugin;
    map.clear();
}

// One test function's world for the configurators of InDesign, Photoshop
// and Illustrator: a data root, fake applications, the fake AppleScript
// runner with the rules of the played applications (`rules`), and the
// records the rules keep: the runner's log, the application events
// ("update-fonts", "hide <name>") and every program run.
class Fixture
{
public:
    void setUp(const QByteArray &rules)
    {
        env = std::make_unique<PluginTest::Environment>();
        apps = std::make_unique<PluginTest::FakeApplications>();
        out = env->folder(QStringLiteral("out"));
        runnerLog = m_dir.filePath(QStringLiteral("runner.log"));
        eventsFile = m_dir.filePath(QStringLiteral("events"));
        programsFolder = env->folder(QStringLiteral("programs"));
        QFile::remove(runnerLog);
        QFile::remove(eventsFile);
        m_guards.clear();
        m_guards.emplace_back(std::make_unique<TestSupport::EnvGuard>("FAKE_OSASCRIPT_RULES", rules));
        m_guards.emplace_back(std::make_unique<TestSupport::EnvGuard>("FAKE_OSASCRIPT_LOG",
                                                                      QFile::encodeName(runnerLog)));
        m_guards.emplace_back(std::make_unique<TestSupport::EnvGuard>("FAKE_ADOBE_EVENTS",
                                                                      QFile::encodeName(eventsFile)));
        m_guards.emplace_back(std::make_unique<TestSupport::EnvGuard>(
            "FAKE_ADOBE_PROGRAMS", QFile::encodeName(programsFolder)));
        DVCore::AppleScriptHelper::setProgram(QStringLiteral(FAKE_OSASCRIPT));
    }
    void tearDown()
    {
        DVCore::AppleScriptHelper::setProgram(QString());
        m_guards.clear();
        apps.reset();
        env.reset();
    }

    // A flow of the plug-in's element with one move connection to `out`.
    std::unique_ptr<DVCore::Flow> flow(DVCore::IDravonPlugin &plugin,
                                       const QMap<QString, QString> &values) const
    {
        PluginTest::Connection move(QStringLiteral("20"), QStringLiteral("10"));
        move.type = QStringLiteral("Move");
        auto result = PluginTest::makeFlow(plugin.getName(), elementFields(plugin, values),
                                           {{QStringLiteral("10"), out}}, {move});
        if (!result)
            qFatal("flow does not parse");
        return result;
    }
    // Runs the plug-in's custom part on `input` (already in the temporary
    // folder); its result, the texts in `info`.
    int customPart(DVCore::IAdobeConfigurator &plugin, const DVCore::Flow &f, const QString &input,
                   DVCore::PluginInfo &info) const
    {
        info.element = f.getFlowObject(QStringLiteral("1"));
        info.tempFolder = env->temp;
        info.inputFile = input;
        std::unique_ptr<DVCore::ILogInterface> log(
            DVCore::LogManager::createLogInterface(plugin.getName(), nullptr, nullptr));
        return plugin.executeJobImplCustomPart(&f, nullptr, DVCore::IJTAction(), &info, log.get());
    }
    QString events() const { return QString::fromUtf8(TestSupport::readOrMissing(eventsFile)); }
    QString runner() const { return QString::fromUtf8(TestSupport::readOrMissing(runnerLog)); }

    std::unique_ptr<PluginTest::Environment> env;
    std::unique_ptr<PluginTest::FakeApplications> apps;
    QString out;
    QString runnerLog;
    QString eventsFile;
    QString programsFolder;

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<TestSupport::EnvGuard>> m_guards;
};

} // namespace AdobePluginTest
