#pragma once
// Fixtures shared by the export and import tests: a host over a real
// server with plug-ins of the test's own, a configurable stand-in plug-in,
// flows built from this system's defaults and a small zip writer for
// packages that the archive code would never write.
#include "server/core/sarocserver.h"
#include "server/flowcheck/flowexporthost.h"
#include "server/settings/sarocsettings.h"
#include "core/files/ziphelper.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/plugin/idravonplugin.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <memory>

namespace FlowExportTest {

// An element implementation whose answers the test sets.
class StandInPlugin : public DVCore::IDravonPlugin
{
public:
    explicit StandInPlugin(const QString &name, const QString &declaration = QString())
        : m_name(name)
        , m_declaration(declaration)
    {
        m_ready = true;
    }
    QString getName() override { return m_name; }
    QString getShortName() override { return m_name; }
    QString getFullName() override { return m_name + QStringLiteral(" full"); }
    bool getPluginXml(QString &defaults, QString &injected) override
    {
        defaults = m_declaration;
        injected.clear();
        return !m_declaration.isEmpty();
    }
    bool hasProperty(const QString &value, const QString &) override
    {
        QMutexLocker locker(&m_mutex);
        return m_known.contains(value);
    }
    // Writes the settings of a known value to a file in the export folder
    // and renames the value with the prefix "exported:".
    bool exportProperty(QString &value, const QString &exportFolder, QString &exportedPath,
                        bool &isFile) override
    {
        exportedPath = QDir(exportFolder).filePath(m_name + QStringLiteral(".settings"));
        QFile file(exportedPath);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("settings of " + value.toUtf8());
        value = QStringLiteral("exported:") + value;
        isFile = false;
        return true;
    }
    bool importProperty(const QString &value, QString &carriedFile) override
    {
        QFile file(carriedFile);
        QMutexLocker locker(&m_mutex);
        m_imported.append(value + QLatin1Char('=')
                          + (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString()));
        return true;
    }
    DVCore::JobResult executeJobImpl(const DVCore::Flow *, const DVCore::IJT *,
                                     DVCore::ILogInterface *) override
    {
        return DVCore::JobFinished;
    }

    void setReady(bool ready) { m_ready = ready; }
    void addKnownValue(const QString &value)
    {
        QMutexLocker locker(&m_mutex);
        m_known.insert(value);
    }
    QStringList imported() const
    {
        QMutexLocker locker(&m_mutex);
        return m_imported;
    }

private:
    QString m_name;
    QString m_declaration;
    mutable QMutex m_mutex; // guards m_known, m_imported
    QSet<QString> m_known;
    QStringList m_imported;
};

// The server's host, with the test's plug-ins registered beside the
// server's own.
class TestHost : public SarocFlowExportHost
{
public:
    explicit TestHost(SarocServer *server)
        : SarocFlowExportHost(server)
    {
    }
    DVCore::IDravonPlugin *getPlugin(const QString &type) const override
    {
        if (DVCore::IDravonPlugin *plugin = m_plugins.value(type))
            return plugin;
        return SarocFlowExportHost::getPlugin(type);
    }
    bool isValidElement(const QString &type) const override
    {
        return m_plugins.contains(type) || SarocFlowExportHost::isValidElement(type);
    }
    QMap<QString, DVCore::IDravonPlugin *> getAvailableTools() const override
    {
        QMap<QString, DVCore::IDravonPlugin *> tools = SarocFlowExportHost::getAvailableTools();
        for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it)
            tools.insert(it.key(), it.value());
        return tools;
    }
    void addPlugin(DVCore::IDravonPlugin *plugin) { m_plugins.insert(plugin->getName(), plugin); }
    void addTool(DVCore::IDravonPlugin *tool)
    {
        m_tools.insert(tool->getName(), tool);
        m_plugins.insert(tool->getName(), tool);
    }

private:
    QMap<QString, DVCore::IDravonPlugin *> m_plugins; // not owned
    QMap<QString, DVCore::IDravonPlugin *> m_tools;   // not owned
};

// A host for the steps that only log: no server, no flows, no plug-ins.
class BareHost : public FlowExportHost
{
public:
    QString getTempFolder() const override { return QString(); }
    QString getPropertySetsFolder() const override { return QString(); }
    DVCore::ILogInterface *logInterface() const override { return SarocServer::logInterface(); }
    DVCore::IDravonPlugin *getPlugin(const QString &type) const override { return m_plugins.value(type); }
    QMap<QString, DVCore::IDravonPlugin *> getAvailableTools() const override { return {}; }
    bool isValidElement(const QString &type) const override { return m_plugins.contains(type); }
    bool hasFlowWithId(const QString &) override { return false; }
    bool hasFlowWithName(const QString &) override { return false; }
    bool submitFlow(const QString &, QString &, QString &) override { return false; }
    void addPlugin(DVCore::IDravonPlugin *plugin) { m_plugins.insert(plugin->getName(), plugin); }

private:
    QMap<QString, DVCore::IDravonPlugin *> m_plugins; // not owned
};

// A data root with the server's folders and a server with its built-in
// tools.
struct ServerFixture
{
    ServerFixture()
    {
        QVERIFY(SarocServer::loadSettings());
        const SarocSettings &settings = SarocServer::mServerSettings;
        for (const QString &folder : {settings.getTempFolder(), settings.getBaseFolder(),
                                      settings.getProblemFilesFolder(), settings.getPropertySetsFolder(),
                                      settings.getFlowsFolder()})
            QVERIFY(QDir().mkpath(folder));
        server.reset(new SarocServer);
        server->loadAllTools();
        host.reset(new TestHost(server.get()));
    }

    TestSupport::TempRoot root;
    std::unique_ptr<SarocServer> server;
    std::unique_ptr<TestHost> host;
};

// A new element of `type` from this system's defaults (or `xml` when
// given), with the id and name, appended to the flow.
inline DVCore::FlowObject addElement(DVCore::Flow &flow, const QString &type, const QString &id,
                                     const QString &name)
{
    DVCore::FlowObject *defaults = DVCore::FlowObject::getStaticObject(type);
    DVCore::FlowObject object;
    if (defaults) {
        object = flow.createFlowObject(*defaults);
    } else {
        object = flow.createFromXml(QStringLiteral("<Object Class=\"object\"><Fields><Type>%1</Type>"
                                                   "<Name>%2</Name></Fields></Object>")
                                        .arg(type, name));
    }
    object.setProperty(QStringLiteral("Id"), id);
    object.getField(QStringLiteral("Name"), true).setValue(name);
    return object;
}

// A connection of `type` from `source` to `destination` from the defaults.
inline DVCore::FlowObject addConnection(DVCore::Flow &flow, const QString &type, const QString &id,
                                        const DVCore::FlowObject &source,
                                        const DVCore::FlowObject &destination)
{
    const QString sourceType = source.getField(QStringLiteral("Type")).getValue();
    DVCore::FlowObject *defaults = DVCore::FlowObject::getStaticConnection(sourceType, type);
    DVCore::FlowObject object;
    if (defaults) {
        object = flow.createFlowObject(*defaults);
    } else {
        object = flow.createFromXml(QStringLiteral("<Object Class=\"connection\"><Fields><Type>%1</Type>"
                                                   "<Sourceobject/><Destobject/></Fields></Object>")
                                        .arg(type));
    }
    object.setProperty(QStringLiteral("Id"), id);
    object.getField(QStringLiteral("Sourceobject"), true).setValue(source.getProperty(QStringLiteral("Id")));
    object.getField(QStringLiteral("Destobject"), true).setValue(destination.getProperty(QStringLiteral("Id")));
    return object;
}

// An empty flow with an id, a name and "LastObjId".
inline std::unique_ptr<DVCore::Flow> newFlow(const QString &id, const QString &name)
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(
        QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>%2</Name><FlowFolder>%2</FlowFolder>"
                       "<LastObjId>0</LastObjId></Fields></Header></Data>")
            .arg(id, name)));
    return flow;
}

// A flow parsed from XML; fails the test when it does not parse.
inline std::unique_ptr<DVCore::Flow> flowFromXml(const QString &xml)
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
    if (!flow)
        qWarning("flow XML does not parse");
    return flow;
}

// A standalone object (defaults) parsed from "Object" XML.
inline DVCore::FlowObject objectFromXml(const QString &xml)
{
    QDomDocument document;
    document.setContent(xml);
    return DVCore::FlowObject(document.documentElement());
}

// "Name=value" of each field in order.
inline QStringList fieldValues(const DVCore::FlowObject &object)
{
    QStringList values;
    for (const DVCore::FlowObjectField &field : object.getFields())
        values.append(field.getName() + QLatin1Char('=') + field.getValue());
    return values;
}

// The files below a folder as relative paths, sorted.
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Unpacks a package into a new folder below `base`; its path.
inline QString unpack(const QString &package, const QString &base)
{
    const QString folder = QDir(base).filePath(QStringLiteral("unpacked_") + QFileInfo(package).fileName());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (!ZipHelper::extractFiles(package, folder, false, QString(), false))
        return QString();
    return folder;
}

// A zip archive of stored entries, written as given: names are not
// checked, so tests can make hostile packages.
class RawZip
{
public:
    void add(const QByteArray &name, const QByteArray &data) { m_entries.append({name, data}); }
    bool write(const QString &path) const
    {
        QByteArray out;
        QByteArray central;
        for (const auto &entry : m_entries) {
            const quint32 offset = quint32(out.size());
            const quint32 crc = crc32(entry.second);
            out += header(0x04034b50, entry, crc, false, 0);
            out += entry.first;
            out += entry.second;
            central += header(0x02014b50, entry, crc, true, offset);
            central += entry.first;
        }
        const quint32 centralOffset = quint32(out.size());
        out += central;
        QByteArray end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, quint16(m_entries.size()));
        put16(end, quint16(m_entries.size()));
        put32(end, quint32(central.size()));
        put32(end, centralOffset);
        put16(end, 0);
        out += end;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
    }

private:
    static void put16(QByteArray &b, quint16 v)
    {
        b.append(char(v & 0xff));
        b.append(char(v >> 8));
    }
    static void put32(QByteArray &b, quint32 v)
    {
        put16(b, quint16(v & 0xffff));
        put16(b, quint16(v >> 16));
    }
    static quint32 crc32(const QByteArray &data)
    {
        quint32 crc = 0xffffffffu;
        for (const char c : data) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
    static QByteArray header(quint32 signature, const QPair<QByteArray, QByteArray> &entry, quint32 crc,
                             bool central, quint32 offset)
    {
        QByteArray b;
        put32(b, signature);
        if (central)
            put16(b, 20); // made by
        put16(b, 20);     // needed
        put16(b, 0);      // flags
        put16(b, 0);      // stored
        put16(b, 0);      // time
        put16(b, 0x21);   // date
        put32(b, crc);
        put32(b, quint32(entry.second.size()));
        put32(b, quint32(entry.second.size()));
        put16(b, quint16(entry.first.size()));
        put16(b, 0); // extra
        if (central) {
            put16(b, 0); // comment
            put16(b, 0); // disk
            put16(b, 0); // internal attributes
            put32(b, 0); // external attributes
            put32(b, offset);
        }
        return b;
    }

    QList<QPair<QByteArray, QByteArray>> m_entries;
};

// The findings of a result document: "Kind:Message" per child of "Data".
inline QStringList findings(const QString &resultXml)
{
    QDomDocument document;
    if (!document.setContent(resultXml))
        return {QStringLiteral("unparsable")};
    QStringList entries;
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        entries.append(e.tagName() + QLatin1Char(':') + e.attribute(QStringLiteral("Message")));
    return entries;
}

} // namespace FlowExportTest
