#include "core/metadata/metadata.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/metadata/xmlsupport_p.h"
#include <QDomDocument>
#include <QFileInfo>

using namespace DVCore::XmlSupport;

namespace DVCore {

PrefixMap::PrefixMap(const QMap<QString, QString> &map)
    : m_Map(map)
{
}

Metadata::Metadata(const QString &path)
    : m_Path(path)
{
}

Metadata::~Metadata() = default;

bool Metadata::loadFromFile(const QString &path)
{
    QMutexLocker locker(&m_Lock);
    m_Path = path;
    return true;
}

bool Metadata::attachQDomDocument(QDomDocument *doc)
{
    QMutexLocker locker(&m_Lock);
    const QString context = QStringLiteral("Metadata::attachQDomDocument");
    if (m_Path.isEmpty()) {
        log_assert(QStringLiteral("Empty dataset file name"), context);
        return false;
    }
    // Written through a temporary file beside the target that replaces it in
    // one step: a failed save leaves the old content.
    if (!doc || !FileHandler::saveDomElement(*doc, m_Path)) {
        log_assert(QStringLiteral("Failed save file: ") + m_Path, context);
        return false;
    }
    return true;
}

QString Metadata::getErrorString()
{
    QMutexLocker locker(&m_Lock);
    return m_ErrorString;
}

void Metadata::setErrorString(const QString &text)
{
    QMutexLocker locker(&m_Lock);
    m_ErrorString = text;
}

QString Metadata::getPath() const
{
    QMutexLocker locker(&m_Lock);
    return m_Path;
}

PrefixMap *Metadata::createDefaultMap()
{
    QMutexLocker locker(&m_Lock);
    return createDefaultMapPrivate();
}

bool Metadata::isEmbedded()
{
    return false;
}

bool Metadata::isWritable()
{
    return false;
}

bool Metadata::hasValidData()
{
    QMutexLocker locker(&m_Lock);
    return isValid();
}

QString Metadata::modelName(int type)
{
    switch (type) {
    case MetadataXML:
        return QStringLiteral("XML");
    case MetadataJDF:
        return QStringLiteral("JDF");
    case MetadataXMP:
        return QStringLiteral("XMP");
    case MetadataOpaque:
        return QStringLiteral("Opaque");
    default:
        return QString();
    }
}

QString Metadata::getModel() const
{
    return modelName(getType());
}

QString Metadata::getDatasetName() const
{
    // The dataset file's name: a dataset without a file of its own (the
    // embedded kind reports its asset as path) has none.
    QMutexLocker locker(&m_Lock);
    return QFileInfo(m_Path).fileName();
}

PrefixMap *Metadata::createEmptyMap()
{
    QMutexLocker locker(&m_Lock);
    return new PrefixMap;
}

PrefixMap *Metadata::createDefaultMapPrivate()
{
    QMutexLocker locker(&m_Lock);
    PrefixMap *map = new PrefixMap;
    const QString context = QStringLiteral("Metadata::createDefaultMap");
    if (m_Path.isEmpty()) {
        log_assert(QStringLiteral("Empty dataset file name"), context);
        return map;
    }
    xmlDoc *doc = readFile(m_Path, SafeNoBlanksOptions);
    if (!doc) {
        log_assert(QStringLiteral("Failed open xml file: ") + m_Path, context);
        return map;
    }
    collectNamespaces(xmlDocGetRootElement(doc), map);
    xmlFreeDoc(doc);
    return map;
}

void Metadata::collectNamespaces(xmlNode *node, PrefixMap *map)
{
    if (!map)
        return;
    const QString defaultPrefix = QStringLiteral("default_wendro_ns");
    for (xmlNode *cur = node; cur; cur = cur->next) {
        if (cur->type != XML_ELEMENT_NODE)
            continue;
        for (const xmlNs *ns = cur->nsDef; ns; ns = ns->next) {
            const QString prefix = ns->prefix ? fromXml(ns->prefix) : QString();
            const QString uri = fromXml(ns->href);
            if (map->get(prefix).isEmpty())
                map->put(prefix, uri);
            if (prefix.isEmpty() && map->get(defaultPrefix).isEmpty())
                map->put(defaultPrefix, uri);
        }
        collectNamespaces(cur->children, map);
    }
}

} // namespace DVCore
