/*
 * Implements the lifetime, field access and copying of a handle on one flow object in a shared XML
 * document, together with the process-wide lock those steps take. A handle keeps the element, its
 * document and an atomic identity that can be read without the lock. Lookups go through
 * fieldsElement and findField to the live DOM, and a missing field can be filled in from the
 * defaults of the object's type. There are two ways to those defaults: getField with creation on
 * copies the field into the flow, while readFieldOrDefault leaves the flow as it is. Changes made
 * through a handle are reported to FieldTextCache while the lock is still held, so that texts
 * cached before them are not used afterwards.
 */
#include "core/flow/flowobject.h"
#include "core/flow/flowfieldread_p.h"
#include "core/environment/logging.h"
#include "core/flow/fieldtextcache_p.h"
#include "core/flow/flow.h"
#include "core/flow/flowlock_p.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QMutexLocker>

namespace DVCore {

SpinRecursiveMutex &flowModelMutex()
{
    // Built on the first call, which the language lets only one thread do, so handles made during
    // static initialisation find it ready.
    static SpinRecursiveMutex mutex;
    return mutex;
}

FlowObject::FlowObject() = default;

FlowObject::FlowObject(const QDomElement &element)
{
    QMutexLocker locker(&flowModelMutex());
    setElement(element);
    // Whoever passed the element may still hold the document and change it without noteEdit being
    // called, so its texts must not be cached. The private constructor leaves this step out.
    FieldTextCache::noteUncontrolled(m_document);
}

FlowObject::FlowObject(const QDomElement &element, Controlled)
{
    QMutexLocker locker(&flowModelMutex());
    setElement(element);
}

void FlowObject::setElement(const QDomElement &element)
{
    m_element = element;
    m_document = element.ownerDocument();
    // Stored last and with release order, so a thread that acquires the new identity also sees the
    // writes made before it.
    m_identity.store(domNodeIdentity(m_element), std::memory_order_release);
}

FlowObject::FlowObject(const FlowObject &other)
{
    QMutexLocker locker(&flowModelMutex());
    m_element = other.m_element;
    m_document = other.m_document;
    m_identity.store(domNodeIdentity(m_element), std::memory_order_release);
    // The flag travels with the copy: a handle copied during a creation from the defaults will not
    // start a creation either.
    m_creating = other.m_creating;
}

FlowObject &FlowObject::operator=(const FlowObject &other)
{
    QMutexLocker locker(&flowModelMutex());
    m_element = other.m_element;
    m_document = other.m_document;
    m_identity.store(domNodeIdentity(m_element), std::memory_order_release);
    m_creating = other.m_creating;
    return *this;
}

FlowObject::~FlowObject()
{
    // The element is released before its document.
    QMutexLocker locker(&flowModelMutex());
    m_identity.store(nullptr, std::memory_order_release);
    // Emptied by hand because members are destroyed after the body, when the locker has already
    // given up the lock; the references to the shared nodes would then be dropped outside it.
    m_element = QDomElement();
    m_document = QDomDocument();
}

bool FlowObject::isNull() const
{
    // The identity is the element's and set with it: no lock needed.
    return m_identity.load(std::memory_order_acquire) == nullptr;
}

QString FlowObject::getProperty(const QString &name) const
{
    QMutexLocker locker(&flowModelMutex());
    return m_element.attribute(name);
}

void FlowObject::setProperty(const QString &name, const QString &value)
{
    QMutexLocker locker(&flowModelMutex());
    if (!m_element.isNull())
        m_element.setAttribute(name, value);
    // Noted after the change and under the same hold, so no other locked operation can come
    // between the new value and the end of the cached texts.
    FieldTextCache::noteEdit();
}

Flow FlowObject::getFlow() const
{
    QMutexLocker locker(&flowModelMutex());
    return Flow(m_element.ownerDocument(), Flow::Controlled::Document);
}

// For a flow with the id "F1" and an object with the id "7" this gives "F1_7". The outer hold
// spans both reads, so the two ids belong to the same state of the document; getFlow and getId
// nest inside it.
QString FlowObject::getUniqueId() const
{
    QMutexLocker locker(&flowModelMutex());
    return getFlow().getId() + QLatin1Char('_') + m_element.attribute(XMLKey::ID_);
}

// A null element when the object is null or has no "Fields". DOM calls on a null element give null
// again, so callers chain on the result without testing it.
QDomElement FlowObject::fieldsElement() const
{
    return m_element.firstChildElement(XMLKey::FIELDS);
}

QList<FlowObjectField> FlowObject::getFields() const
{
    QMutexLocker locker(&flowModelMutex());
    QList<FlowObjectField> fields;
    int skipped = 0;
    for (QDomNode node = fieldsElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement())
            fields.append(FlowObjectField(node.toElement()));
        else
            ++skipped;
    }
    // Holds of this lock have to stay short, so the walk only counts comments and stray text, and
    // the messages are written once this hold has ended.
    locker.unlock();
    for (int i = 0; i < skipped; ++i)
        log_debug(QStringLiteral("Node should be an element"), QStringLiteral("FlowObject::getFields"));
    return fields;
}

bool FlowObject::hasField(const QString &name) const
{
    QMutexLocker locker(&flowModelMutex());
    return !fieldsElement().firstChildElement(name).isNull();
}

FlowObjectField FlowObject::findField(const QString &name) const
{
    const QDomElement field = fieldsElement().firstChildElement(name);
    return field.isNull() ? FlowObjectField() : FlowObjectField(field);
}

// Const for the handle, yet with `create` set it may add a field to the shared document. While a
// creation is under way through this handle a missing field comes back null, which ends the
// recursion.
FlowObjectField FlowObject::getField(const QString &name, bool create) const
{
    QMutexLocker locker(&flowModelMutex());
    FlowObjectField field = findField(name);
    if (!field.m_element.isNull() || !create || m_creating)
        return field;
    return createFromDefaults(name);
}

FlowObjectField FlowObject::createFromDefaults(const QString &name) const
{
    // The flag keeps the reads below from starting a second creation through
    // this handle.
    m_creating = true;
    FlowObjectField result;
    const FlowObject *defaults = nullptr;
    const QString type = findField(XMLKey::TYPE).getValue();
    const QString objectClass = m_element.attribute(XMLKey::CLASS);
    if (!type.isEmpty()) {
        if (objectClass == XMLValues::CONNECTION) {
            // Example: a connection of type "X" whose source object has the type "Y" takes its
            // defaults from getStaticConnection("Y", "X"). If either type or the source id is
            // empty, no defaults are looked up.
            const QString sourceId = findField(XMLKey::SOURCEOBJECT).getValue();
            if (!sourceId.isEmpty()) {
                const FlowObject source = getFlow().getFlowObject(sourceId);
                const QString sourceType = source.findField(XMLKey::TYPE).getValue();
                if (!sourceType.isEmpty())
                    defaults = getStaticConnection(sourceType, type);
            }
        } else if (objectClass == XMLKey::OBJECTCLASS) {
            defaults = getStaticObject(type);
        }
    }
    if (defaults) {
        const FlowObjectField defaultField = defaults->findField(name);
        if (!defaultField.m_element.isNull()) {
            // addField imports a deep copy, so the cached default keeps its own node. The name
            // cannot be taken here, since getField found it missing under the same hold.
            const_cast<FlowObject *>(this)->addField(defaultField);
            // Looked up again so that the caller gets the copy inside this object; a handle on
            // defaultField would let later writes change the default for the whole process.
            result = findField(name);
        }
    }
    // The branches above nest instead of returning early so that each of them reaches this reset;
    // a flag left set would stop later creations through this handle.
    m_creating = false;
    return result;
}

// Takes no hold of its own across the steps, so a change by another thread may fall between two
// reads. The result may be a field of the shared defaults: treat it as read-only, because writing
// to it would affect other objects of that type.
FlowObjectField readFieldOrDefault(const FlowObject &object, const QString &name)
{
    const FlowObjectField own = object.getField(name, false);
    if (!own.isNull())
        return own;
    const QString type = object.getField(XMLKey::TYPE, false).getValue();
    if (type.isEmpty())
        return FlowObjectField();
    const FlowObject *defaults = nullptr;
    const QString objectClass = object.getProperty(XMLKey::CLASS);
    if (objectClass == XMLValues::CONNECTION) {
        const QString sourceId = object.getField(XMLKey::SOURCEOBJECT, false).getValue();
        if (sourceId.isEmpty())
            return FlowObjectField();
        const QString sourceType =
            object.getFlow().getFlowObject(sourceId).getField(XMLKey::TYPE, false).getValue();
        if (!sourceType.isEmpty())
            defaults = FlowObject::getStaticConnection(sourceType, type);
    } else if (objectClass == XMLKey::OBJECTCLASS) {
        defaults = FlowObject::getStaticObject(type);
    }
    return defaults ? defaults->getField(name, false) : FlowObjectField();
}

FlowObjectField FlowObject::createField(const QString &name)
{
    QMutexLocker locker(&flowModelMutex());
    // Asked before the append, after which the answer could no longer tell an old field from the
    // new one.
    const bool exists = hasField(name);
    FlowObjectField result;
    if (!m_element.isNull()) {
        QDomElement field = m_element.ownerDocument().createElement(name);
        QDomElement fields = fieldsElement();
        if (!fields.isNull())
            fields.appendChild(field);
        result = FlowObjectField(field);
        FieldTextCache::noteEdit();
    }
    locker.unlock();
    // A duplicate is reported but not refused, unlike in addField. Lookups by name go on finding
    // the older field, while the returned handle is on the new one.
    if (exists) {
        log_debug(QStringLiteral("Flow object already contains such field: ") + name,
                  QStringLiteral("FlowObject::createField"));
    }
    return result;
}

bool FlowObject::addField(const FlowObjectField &field)
{
    QMutexLocker locker(&flowModelMutex());
    const QString name = field.m_element.tagName();
    if (hasField(name)) {
        locker.unlock();
        log_assert(QStringLiteral("Flow object already has such a field: ") + name,
                   QStringLiteral("FlowObject::addField"));
        return false;
    }
    QDomElement fields = fieldsElement();
    // True means "not refused" and does not prove that something was added: an object without
    // "Fields" ends here unchanged.
    if (fields.isNull() || field.m_element.isNull())
        return true;
    // The field may belong to another document, such as a cached default or freshly parsed XML.
    // Importing makes a deep copy owned by this document and leaves the source where it was.
    fields.appendChild(m_element.ownerDocument().importNode(field.m_element, true));
    FieldTextCache::noteEdit();
    return true;
}

void FlowObject::removeField(const QString &name)
{
    QMutexLocker locker(&flowModelMutex());
    QDomElement fields = fieldsElement();
    QDomElement field = fields.firstChildElement(name);
    while (!field.isNull()) {
        // Fetched before the removal, because a removed node no longer has siblings to continue
        // from.
        const QDomElement next = field.nextSiblingElement(name);
        fields.removeChild(field);
        field = next;
    }
    FieldTextCache::noteEdit();
}

void FlowObject::removeAllFields()
{
    QMutexLocker locker(&flowModelMutex());
    QDomElement fields = fieldsElement();
    // Walks elements only, so comments and text inside "Fields" stay.
    QDomElement field = fields.firstChildElement();
    while (!field.isNull()) {
        const QDomElement next = field.nextSiblingElement();
        fields.removeChild(field);
        field = next;
    }
    FieldTextCache::noteEdit();
}

QList<FlowObjectField> FlowObject::getFieldsDepended(const QString &field, const QString &value) const
{
    QMutexLocker locker(&flowModelMutex());
    QList<FlowObjectField> result;
    for (QDomElement candidate = fieldsElement().firstChildElement(); !candidate.isNull();
         candidate = candidate.nextSiblingElement()) {
        if (candidate.attribute(XMLKey::DEPENDENCY) != field)
            continue;
        // Items are compared exactly, without trimming: "1;2;1" yields the field twice for "1",
        // and "1; 2" does not match "2".
        const QStringList values = candidate.attribute(XMLKey::DEPENDENCYVALUE).split(QLatin1Char(';'));
        for (const QString &item : values) {
            if (item == value)
                result.append(FlowObjectField(candidate));
        }
    }
    return result;
}

FlowObject *FlowObject::clone() const
{
    QMutexLocker locker(&flowModelMutex());
    // The copy has no parent but still belongs to the original's document, so getFlow on it leads
    // to the original's flow. A null object gives a handle that is null, not a null pointer.
    return new FlowObject(m_element.cloneNode(true).toElement(), Controlled::Document);
}

FlowObject FlowObject::clone2() const
{
    QMutexLocker locker(&flowModelMutex());
    return FlowObject(m_element.cloneNode(true).toElement(), Controlled::Document);
}

QString FlowObject::toXmlString() const
{
    QMutexLocker locker(&flowModelMutex());
    QDomDocument document;
    // Imported into a document of its own so that only this object is printed; a null object gives
    // an empty text.
    if (!m_element.isNull())
        document.appendChild(document.importNode(m_element, true));
    return document.toString(4);
}

QString FlowObject::getFolderPath(bool noAssert) const
{
    QString path = getFieldAsString(XMLKey::PATH);
    // The marker stands in the field's value and the real path in an attribute of the same field,
    // so the field itself is needed here, again with the fallback to the defaults.
    if (path == XMLValues::AUTOMANAGED)
        path = readFieldOrDefault(*this, XMLKey::PATH).getProperty(XMLKey::AUTOMANAGEDPATH);
    if (path.isEmpty() && !noAssert)
        log_assert(QStringLiteral("Invalid folder path"), QStringLiteral("FlowObject::getFolderPath"));
    return path;
}

bool FlowObject::uses3rdPartyApplication() const
{
    // The flag is an attribute of the type field. When absent it reads as empty, which compares
    // unequal and gives false.
    return readFieldOrDefault(*this, XMLKey::TYPE)
               .getProperty(XMLKey::USES3RDPARTYAPPLICATION)
               .compare(XMLValues::VAL_TRUE, Qt::CaseInsensitive)
        == 0;
}

// With fields A, B and C where the target already has B, stopping at a refusal adds A only, and
// going on adds A and C. Both return false, and what was added stays.
bool FlowObject::addFieldsOf(FlowObject *target, const QDomElement &root, bool stopAtRefusal)
{
    bool allAdded = true;
    const QList<FlowObjectField> fields = FlowObject(root, Controlled::Document).getFields();
    for (const FlowObjectField &field : fields) {
        if (!target->addField(field)) {
            allAdded = false;
            if (stopAtRefusal)
                break;
        }
    }
    return allAdded;
}

bool FlowObject::injectPropertiesFromXML(const QString &xml)
{
    const QString place = QStringLiteral("FlowObject::injectPropertiesFromXML");
    QDomDocument document;
    QString message;
    if (!document.setContent(xml, true, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, place);
        return false;
    }
    if (document.documentElement().tagName() != XMLKey::OBJECT) {
        log_assert(QStringLiteral("The XML string does not represent flow object"), place);
        return false;
    }
    // Parsing needs no lock, as the document is still local to this call. From here one hold
    // covers all additions, so other locked operations never meet a half-injected object.
    QMutexLocker locker(&flowModelMutex());
    return addFieldsOf(this, document.documentElement(), true);
}

} // namespace DVCore
