#pragma once
// Shared set-up of the tests of the Adobe application configurators
// (InDesign, InDesign Server, Photoshop, Illustrator, Distiller): element
// fields from a plug-in's own defaults, the plug-ins loaded through the
// server's loader, and the fake AppleScript runner with the rules of the
// played applications.
#include "core/environment/logmanager.h"
#include "core/plugin/idravonplugin.h"
#include "server/core/pluginloader.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>
#include <memory>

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

} // namespace AdobePluginTest
