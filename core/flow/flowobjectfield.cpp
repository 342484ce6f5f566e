#include "core/flow/flowobjectfield.h"
#include "core/flow/fieldtextcache_p.h"
#include "core/flow/flowlock_p.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QDomNamedNodeMap>
#include <QMutexLocker>

namespace DVCore {

FlowObjectField::FlowObjectField() = default;

FlowObjectField::FlowObjectField(const QDomElement &element)
{
    QMutexLocker locker(&flowModelMutex());
    m_element = element;
    m_document = element.ownerDocument();
}

FlowObjectField::FlowObjectField(const FlowObjectField &other)
{
    QMutexLocker locker(&flowModelMutex());
    m_element = other.m_element;
    m_document = other.m_document;
}

FlowObjectField &FlowObjectField::operator=(const FlowObjectField &other)
{
    QMutexLocker locker(&flowModelMutex());
    m_element = other.m_element;
    m_document = other.m_document;
    return *this;
}

FlowObjectField::~FlowObjectField()
{
    // The element is released before its document.
    QMutexLocker locker(&flowModelMutex());
    m_element = QDomElement();
    m_document = QDomDocument();
}

bool FlowObjectField::isNull() const
{
    QMutexLocker locker(&flowModelMutex());
    return m_element.isNull();
}

QString FlowObjectField::getName() const
{
    QMutexLocker locker(&flowModelMutex());
    return m_element.tagName();
}

QString FlowObjectField::getValue() const
{
    QMutexLocker locker(&flowModelMutex());
    return m_element.text();
}

void FlowObjectField::setValue(const QString &value, bool cdata)
{
    QMutexLocker locker(&flowModelMutex());
    if (m_element.isNull())
        return;
    QDomNode first = m_element.firstChild();
    if (!first.isNull())
        m_element.removeChild(first);
    QDomDocument document = m_element.ownerDocument();
    if (cdata)
        m_element.appendChild(document.createCDATASection(value));
    else
        m_element.appendChild(document.createTextNode(value));
    FieldTextCache::noteEdit();
}

QString FlowObjectField::getProperty(const QString &name) const
{
    QMutexLocker locker(&flowModelMutex());
    return m_element.attribute(name);
}

void FlowObjectField::setProperty(const QString &name, const QString &value)
{
    QMutexLocker locker(&flowModelMutex());
    if (!m_element.isNull())
        m_element.setAttribute(name, value);
    FieldTextCache::noteEdit();
}

void FlowObjectField::removeProperty(const QString &name)
{
    QMutexLocker locker(&flowModelMutex());
    if (!m_element.isNull())
        m_element.removeAttribute(name);
    FieldTextCache::noteEdit();
}

bool FlowObjectField::hasProperty(const QString &name) const
{
    QMutexLocker locker(&flowModelMutex());
    return m_element.hasAttribute(name);
}

QStringList FlowObjectField::propertyNames() const
{
    QMutexLocker locker(&flowModelMutex());
    QStringList names;
    const QDomNamedNodeMap attributes = m_element.attributes();
    for (int i = 0; i < attributes.count(); ++i)
        names.append(attributes.item(i).nodeName());
    return names;
}

QString FlowObjectField::getSubType() const
{
    QMutexLocker locker(&flowModelMutex());
    const QString subType = m_element.attribute(XMLKey::SUBTYPE);
    if (!subType.isEmpty())
        return subType;
    const QStringList editors =
        m_element.attribute(XMLKey::EDITOR).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return editors.isEmpty() ? QString() : editors.first();
}

bool FlowObjectField::isOpaque() const
{
    return getProperty(XMLKey::OPAQUEPROPERTY).compare(XMLValues::VAL_TRUE, Qt::CaseInsensitive) == 0;
}

void FlowObjectField::setOpaque()
{
    setProperty(XMLKey::OPAQUEPROPERTY, XMLValues::VAL_TRUE);
}

} // namespace DVCore
