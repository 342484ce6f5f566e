/*
 * Keeps the state that the nodes of a property tree share and supplies the two walks over the
 * tree: a depth-first search by tag and a recursive hook-up of change notifications. The setters
 * here only store what they are given; none of them emits propertyChanged(), which is left to
 * derived classes. setParent() records the upward link alone and adds the node to no group, so the
 * links down to children come from the group's own methods.
 */
#include "guilib/property/iproperty.h"

#include "core/flow/xmlvalues.h"
#include "guilib/property/genericproperty.h"

#include <QSet>

namespace GuiLib {

IProperty::IProperty(const QString &name, const QString &tag, IPropertyParent *owner)
    : QObject(nullptr)
    , m_Name(name)
    , m_Tag(tag)
    , m_PropertyParent(owner)
    , m_DependencyCondition(DVCore::XMLValues::CONDITION_EQUALS)
{
}

IProperty::~IProperty() = default;

// The value is kept as QVariant::toString() gives it, so an invalid variant, or one without a text
// form such as a map, becomes empty text.
GenericProperty *IProperty::createProperty(const QString &editors, const QString &type,
                                           const QVariant &value, const QString &name,
                                           const QString &tag, const QString &toolTip,
                                           const QString &subType, IPropertyParent *owner)
{
    return new GenericProperty(value.toString(), name, tag, type, editors, toolTip, subType, owner);
}

IProperty *IProperty::findProperty(IProperty *root, QString tag)
{
    if (!root)
        return nullptr;
    if (root->tag() == tag)
        return root;
    // Hidden children are searched too. A null child ends at the check on top, and an earlier
    // child's whole subtree is searched before the next sibling.
    if (auto *group = qobject_cast<IPropertyGroup *>(root)) {
        const int count = group->propertyCount(false);
        for (int i = 0; i < count; ++i) {
            if (IProperty *found = findProperty(group->propertyAt(i, false), tag))
                return found;
        }
    }
    return nullptr;
}

IProperty *IProperty::parent() const { return m_Parent; }
void IProperty::setParent(IProperty *parent) { m_Parent = parent; }
QString IProperty::name() const { return m_Name; }
void IProperty::setName(const QString &name) { m_Name = name; }
bool IProperty::isDependent() const { return m_Dependent; }
void IProperty::setDependent(bool dependent) { m_Dependent = dependent; }
QString IProperty::dependencyCondition() { return m_DependencyCondition; }
void IProperty::setDependencyCondition(const QString &condition) { m_DependencyCondition = condition; }
QString IProperty::tag() const { return m_Tag; }
QVariant IProperty::decoration() const { return {}; }
void IProperty::updateEditorContents(QWidget *) {}
void IProperty::updateValue(QWidget *) {}

// Connecting by signature text means `member` must come from SLOT() or SIGNAL(). A second call
// with the same arguments adds a second connection, so the receiver is then told twice per change.
void IProperty::setReceiver(const QObject *receiver, const char *member, bool)
{
    connect(this, SIGNAL(propertyChanged()), receiver, member);
}

bool IProperty::overridesValue() { return m_OverridesValue; }
QString IProperty::overridenValue() { return m_OverridenValue; }
bool IProperty::isValid() const { return m_Valid; }
void IProperty::setValid(bool valid) { m_Valid = valid; }
QValidator *IProperty::validator() { return m_Validator; }
// The node keeps a bare pointer and does not delete the validator.
void IProperty::setValidator(QValidator *validator) { m_Validator = validator; }
void IProperty::setToolTipBase(const QString &toolTip) { m_ToolTipBase = toolTip; }
QString IProperty::toolTip() { return m_ToolTipBase; }
QString IProperty::subType() { return m_SubType; }

// The old sub type is saved before it is overwritten; after "a" and then "b", prevSubType() gives
// "a". Setting "b" once more makes both "b".
void IProperty::setSubType(const QString &subType)
{
    m_PrevSubType = m_SubType;
    m_SubType = subType;
}

QString IProperty::prevSubType() { return m_PrevSubType; }
bool IProperty::managesSubType() { return false; }
bool IProperty::writeSubType() { return false; }
QMap<QString, QString> IProperty::pendingRelatedValues() { return m_PendingRelatedValues; }

void IProperty::setPendingRelatedValues(QMap<QString, QString> values)
{
    m_PendingRelatedValues = std::move(values);
}

bool IProperty::isBool() const { return false; }
bool IProperty::isEnum() const { return false; }

void deleteEachOnce(const QList<IProperty *> &nodes)
{
    // Holds addresses of nodes already deleted; they are only compared, not dereferenced.
    QSet<IProperty *> deleted;
    for (IProperty *node : nodes) {
        if (!deleted.contains(node)) {
            deleted.insert(node);
            delete node;
        }
    }
}

IPropertyGroup::IPropertyGroup(const QString &name, const QString &tag, IPropertyParent *owner)
    : IProperty(name, tag, owner)
{
}

// Counts shown children only, so the index can differ from that of indexOf(): with a hidden first
// child, childAt(0) is the second one.
IProperty *IPropertyGroup::childAt(int index) const
{
    return propertyAt(index, true);
}

void IPropertyGroup::setReceiver(const QObject *receiver, const char *member, bool recursive)
{
    IProperty::setReceiver(receiver, member, recursive);
    if (!recursive)
        return;
    // Hidden children are connected as well, so they report changes once shown. Children added
    // after this call are not connected by it.
    const int count = propertyCount(false);
    for (int i = 0; i < count; ++i) {
        if (IProperty *child = propertyAt(i, false))
            child->setReceiver(receiver, member, true);
    }
}

} // namespace GuiLib
