#include "core/flow/manifest.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DVCore {

PropertySet::PropertySet() = default;

PropertySet::PropertySet(const QString &path)
    : location(path)
    , type(XMLValues::EXPORT_PROPERTY_FILE)
    , path(path)
{
}

PropertySet::PropertySet(const QString &path, const QString &location, const QString &type,
                         const QString &plugin)
    : location(location)
    , type(type)
    , plugin(plugin)
    , path(path)
{
}

Manifest::Manifest()
{
    m_root = m_document.createElement(XMLKey::MANIFEST);
    m_document.appendChild(m_root);
}

Manifest::Manifest(const QString &fileName)
{
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly) && m_document.setContent(file.readAll(), true))
        m_root = m_document.documentElement();
    else
        m_document = QDomDocument();
}

void Manifest::setField(const QString &name, const QString &value)
{
    if (m_root.isNull())
        return;
    QDomElement field = m_root.elementsByTagName(name).item(0).toElement();
    if (!field.isNull()) {
        QDomNode first = field.firstChild();
        if (!first.isNull())
            field.removeChild(first);
    } else {
        field = m_document.createElement(name);
        m_root.appendChild(field);
    }
    field.appendChild(m_document.createTextNode(value));
}

QString Manifest::getField(const QString &name) const
{
    if (m_root.isNull())
        return QString();
    return m_root.elementsByTagName(name).item(0).toElement().text();
}

void Manifest::setOperatingSystemName()
{
    setField(XMLKey::WENDROOS, XMLValues::SYSTEMOSMAC);
}

void Manifest::addPropertySet(const PropertySet &propertySet, const QString &internalPath)
{
    if (m_root.isNull())
        return;
    QDomElement sets = m_root.elementsByTagName(XMLKey::PROPERTYSETS).item(0).toElement();
    if (sets.isNull()) {
        sets = m_document.createElement(XMLKey::PROPERTYSETS);
        m_root.appendChild(sets);
    }
    QDomElement set = m_document.createElement(XMLKey::PROPERTYSET);
    set.setAttribute(XMLKey::PROPERTYSETPATH, propertySet.path);
    set.setAttribute(XMLKey::PROPERTYSETINTERNALPATH, internalPath);
    set.setAttribute(XMLKey::PROPERTYSETTYPE, propertySet.type);
    set.setAttribute(XMLKey::PROPERTYSETPLUGIN, propertySet.plugin);
    sets.appendChild(set);
}

QMap<QString, PropertySet> Manifest::getPropertySets() const
{
    QMap<QString, PropertySet> result;
    if (m_root.isNull())
        return result;
    const QDomElement sets = m_root.elementsByTagName(XMLKey::PROPERTYSETS).item(0).toElement();
    if (sets.isNull())
        return result;
    const QDomNodeList entries = sets.elementsByTagName(XMLKey::PROPERTYSET);
    for (int i = 0; i < entries.count(); ++i) {
        const QDomElement entry = entries.item(i).toElement();
        const QString path = entry.attribute(XMLKey::PROPERTYSETPATH);
        const QString internalPath = entry.attribute(XMLKey::PROPERTYSETINTERNALPATH);
        if (path.isEmpty() || internalPath.isEmpty())
            continue;
        QString type = entry.attribute(XMLKey::PROPERTYSETTYPE);
        if (type.isEmpty())
            type = XMLValues::EXPORT_PROPERTY_FILE;
        result.insert(path, PropertySet(path, internalPath, type,
                                        entry.attribute(XMLKey::PROPERTYSETPLUGIN)));
    }
    return result;
}

bool Manifest::save(const QString &path) const
{
    return FileHandler::saveDomElement(m_document, path);
}

QString Manifest::internalFilePath(const QString &packageFolder, const QString &internalPath)
{
    const QString cleaned = QDir::cleanPath(internalPath);
    if (internalPath.isEmpty() || QDir::isAbsolutePath(internalPath) || cleaned == QLatin1String("..")
        || cleaned.startsWith(QLatin1String("../")) || internalPath.contains(QLatin1Char('\\'))) {
        log_assert(QStringLiteral("Property set path leaves the package: ") + internalPath,
                   QStringLiteral("Manifest::internalFilePath"));
        return QString();
    }
    const QString folder = QFileInfo(packageFolder).absoluteFilePath();
    const QString path = QDir(folder).absoluteFilePath(cleaned);
    // A symbolic link in the package may point anywhere: the file must
    // resolve inside the package folder.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    if (!canonicalPath.isEmpty()
        && (canonicalFolder.isEmpty() || !canonicalPath.startsWith(canonicalFolder + QLatin1Char('/')))) {
        log_assert(QStringLiteral("Property set path leaves the package: ") + internalPath,
                   QStringLiteral("Manifest::internalFilePath"));
        return QString();
    }
    return path;
}

} // namespace DVCore
