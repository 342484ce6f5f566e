#include "core/environment/logging.h"
#include "core/flow/fieldtextcache_p.h"
#include "core/flow/flowlock_p.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QFile>
#include <QMutexLocker>

namespace DVCore {

struct FlowObject::DefaultsCache
{
    // Keys: element type; element type followed directly by connection type.
    QMap<QString, FlowObject *> objects;
    QMap<QString, FlowObject *> connections;
    // Defaults replaced by a later registration; kept until finalize() so
    // that pointers handed out earlier stay valid.
    QList<FlowObject *> retired;
};

FlowObject::DefaultsCache &FlowObject::defaultsCache()
{
    // Never destroyed: no exit-time destructor frees the map under a thread
    // that still reads a default, and the defaults stay reachable.
    static auto *const s_cache = new DefaultsCache;
    return *s_cache;
}

namespace {

// The group folders of the element-default resources, in search order.
const char *const s_groups[] = {"Communication", "Basics", "Metadata", "Tools"};

QString groupPrefix(const char *group)
{
    return QStringLiteral(":/Designer/Resources/Flow/") + QLatin1String(group)
        + QStringLiteral("/xml_");
}

QString connectionResourcePath(const QString &connectionType)
{
    return QStringLiteral(":/Designer/Resources/Flow/Basics/xml_Connection") + connectionType
        + QStringLiteral("Defaults.xml");
}

// Parses an XML text or device with namespace processing; the error text
// is the parser's message with its position.
template<typename Source>
bool parse(QDomDocument &document, Source source, QString *error)
{
    QString message;
    int line = 0;
    int column = 0;
    if (document.setContent(source, true, &message, &line, &column))
        return true;
    *error = QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column);
    return false;
}

// Reads a resource; false without a message when it cannot be opened.
bool openResource(const QString &path, QDomDocument &document, bool *parsed, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *parsed = parse(document, &file, error);
    return true;
}

} // namespace

FlowObject *FlowObject::loadObject(const QString &type, const QString &prefix, bool defaults)
{
    QString path = prefix + type;
    if (type == XMLValues::PROBLEMFILESFOLDER)
        path.replace(XMLValues::PROBLEMFILESFOLDER, QStringLiteral("ProblemJobsFolder"));
    path += defaults ? QStringLiteral("Defaults.xml") : QStringLiteral("Injected.xml");

    QDomDocument document;
    bool parsed = false;
    QString error;
    if (!openResource(path, document, &parsed, &error))
        return nullptr;
    if (!parsed) {
        log_assert(QStringLiteral("Parse error: ") + error, QStringLiteral("FlowObject::loadObject"));
        return nullptr;
    }
    QMutexLocker locker(&flowModelMutex());
    return new FlowObject(document.documentElement(), Controlled::Document);
}

FlowObject *FlowObject::loadFromGroups(const QString &type, bool defaults)
{
    for (const char *group : s_groups) {
        if (FlowObject *object = loadObject(type, groupPrefix(group), defaults))
            return object;
    }
    return nullptr;
}

FlowObject *FlowObject::loadConnection(const QString &elementType, const QString &connectionType)
{
    QDomDocument document;
    bool parsed = false;
    QString error;
    if (!openResource(connectionResourcePath(connectionType), document, &parsed, &error))
        return nullptr;
    if (!parsed) {
        log_assert(QStringLiteral("Parse error: ") + error, QStringLiteral("FlowObject::loadConnection"));
        return nullptr;
    }
    QMutexLocker locker(&flowModelMutex());
    FlowObject *connection = new FlowObject(document.documentElement(), Controlled::Document);
    if (FlowObject *injected = loadFromGroups(elementType, false)) {
        addFieldsOf(connection, injected->m_element, false);
        delete injected;
    }
    return connection;
}

FlowObject *FlowObject::getStaticObject(const QString &type)
{
    // The lock is held across the load so that two first uses of a type do
    // not both fill the cache.
    QMutexLocker locker(&flowModelMutex());
    DefaultsCache &cache = defaultsCache();
    if (FlowObject *cached = cache.objects.value(type))
        return cached;
    FlowObject *object = loadFromGroups(type, true);
    if (object) {
        cache.objects.insert(type, object);
        FieldTextCache::noteEdit(); // a default that was missing may now be read
    }
    return object;
}

FlowObject *FlowObject::getStaticConnection(const QString &elementType, const QString &connectionType)
{
    QMutexLocker locker(&flowModelMutex());
    DefaultsCache &cache = defaultsCache();
    const QString key = elementType + connectionType;
    if (FlowObject *cached = cache.connections.value(key))
        return cached;
    FlowObject *connection = loadConnection(elementType, connectionType);
    if (connection) {
        cache.connections.insert(key, connection);
        FieldTextCache::noteEdit();
    }
    return connection;
}

bool FlowObject::setStaticPlugin(const QString &defaultsXml, const QString &injectedXml)
{
    const QString place = QStringLiteral("FlowObject::setStaticPlugin");
    QString error;
    QDomDocument defaults;
    if (!parse(defaults, defaultsXml, &error)) {
        log_assert(QStringLiteral("Parse error: ") + error, place);
        return false;
    }

    QMutexLocker locker(&flowModelMutex());
    DefaultsCache &cache = defaultsCache();
    FlowObject *object = new FlowObject(defaults.documentElement(), Controlled::Document);
    const QString type = object->findField(XMLKey::TYPE).getValue();
    if (FlowObject *previous = cache.objects.value(type))
        cache.retired.append(previous);
    cache.objects.insert(type, object);
    FieldTextCache::noteEdit();

    const QString connectionType = object->findField(XMLKey::CONNECTIONTYPE).getValue();
    if (connectionType.isEmpty())
        return false;

    QDomDocument connectionDocument;
    bool parsed = false;
    if (!openResource(connectionResourcePath(connectionType), connectionDocument, &parsed, &error))
        return false;
    if (!parsed) {
        locker.unlock();
        log_assert(QStringLiteral("Parse error: ") + error, place);
        return false;
    }
    FlowObject *connection = new FlowObject(connectionDocument.documentElement(), Controlled::Document);

    QDomDocument injected;
    if (!parse(injected, injectedXml, &error)) {
        delete connection;
        locker.unlock();
        log_assert(QStringLiteral("Parse error: ") + error, place);
        return false;
    }
    addFieldsOf(connection, injected.documentElement(), false);

    const QString key = type + connectionType;
    if (FlowObject *previous = cache.connections.value(key))
        cache.retired.append(previous);
    cache.connections.insert(key, connection);
    FieldTextCache::noteEdit();
    return true;
}

void FlowObject::finalize()
{
    QMutexLocker locker(&flowModelMutex());
    DefaultsCache &cache = defaultsCache();
    qDeleteAll(cache.objects);
    qDeleteAll(cache.connections);
    qDeleteAll(cache.retired);
    cache.objects.clear();
    cache.connections.clear();
    cache.retired.clear();
    // The texts read from the defaults, and the handles the cache holds.
    FieldTextCache::clear();
}

} // namespace DVCore
