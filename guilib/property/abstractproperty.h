#pragma once
#include "core/flow/xmlvalues.h"
#include "guilib/property/iproperty.h"

#include <QList>
#include <QMap>
#include <QStringList>

namespace GuiLib {

// A property holding one value, whose children are the properties that
// depend on it. A dependent child with the condition "Equals" is shown
// under every value of its ';'-separated dependency value list; one with
// "Not-equals" under every other value. The property owns its children and
// deletes each once.
template <typename T>
class AbstractProperty : public IPropertyGroup
{
public:
    AbstractProperty(const T &value, const QString &name, const QString &tag,
                     IPropertyParent *owner)
        : IPropertyGroup(name, tag, owner)
        , m_Value(value)
    {
    }

    ~AbstractProperty() override
    {
        // A child listed twice is still deleted once.
        const QList<IProperty *> children = m_Children;
        m_Children.clear();
        m_Dependents.clear();
        deleteEachOnce(children);
    }

    QVariant value() const override { return QVariant::fromValue(m_Value); }
    QVariant prevValue() override { return QVariant::fromValue(m_PrevValue); }
    QVariant dependencyValue() override { return m_DependencyValue; }
    void setDependencyValue(const QVariant &value) override { m_DependencyValue = value; }
    int propertyKind() const override { return 1; }
    QString toString() const override { return value().toString(); }

    int indexOf(IProperty *property) const override { return int(m_Children.indexOf(property)); }

    void addProperty(IProperty *property) override { insertAt(int(m_Children.size()), property); }

    void insertProperty(int index, IProperty *property) override
    {
        if (index >= 0 && index < m_Children.size())
            insertAt(index, property);
    }

    // Also takes `property` out of every dependency list, so that it is
    // neither shown nor deleted by this node any more.
    void removeProperty(IProperty *property) override
    {
        if (!property)
            return;
        property->setParent(nullptr);
        m_Children.removeAll(property);
        for (auto it = m_Dependents.begin(); it != m_Dependents.end();) {
            it.value().removeAll(property);
            if (it.value().isEmpty())
                it = m_Dependents.erase(it);
            else
                ++it;
        }
    }

    void removeAllProperties() override
    {
        while (!m_Children.isEmpty())
            removeProperty(m_Children.first());
    }

    int propertyCount(bool visibleOnly) const override
    {
        if (!visibleOnly || allChildrenApply())
            return int(m_Children.size());
        return int(visibleChildren().size());
    }

    IProperty *propertyAt(int index, bool visibleOnly) const override
    {
        if (!visibleOnly || allChildrenApply())
            return index >= 0 && index < m_Children.size() ? m_Children.at(index) : nullptr;
        const QList<IProperty *> visible = visibleChildren();
        return index >= 0 && index < visible.size() ? visible.at(index) : nullptr;
    }

protected:
    // Sets the value without validation; see IProperty::setValue.
    void setValue(const T &value, bool silent, bool force)
    {
        if (value == m_Value && m_SubType == m_PrevSubType && !force
            && m_PendingRelatedValues.isEmpty()) {
            return;
        }
        m_PrevValue = m_Value;
        m_Value = value;
        if (!silent)
            emit propertyChanged();
    }

    T m_Value;
    T m_PrevValue{};
    QVariant m_DependencyValue;
    QList<IProperty *> m_Children;
    QMap<QString, QList<IProperty *>> m_Dependents;

private:
    static QStringList dependencyValues(IProperty *property)
    {
        return property->dependencyValue().toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }

    void insertAt(int index, IProperty *property)
    {
        if (!property)
            return;
        property->setParent(this);
        m_Children.insert(index, property);
        if (property->isDependent()
            && property->dependencyCondition() == DVCore::XMLValues::CONDITION_EQUALS) {
            // A value listed twice still shows the child once.
            QStringList values = dependencyValues(property);
            values.removeDuplicates();
            for (const QString &value : std::as_const(values))
                m_Dependents[value].append(property);
        }
    }

    // A value computed only when a job runs may take any value, so every
    // dependent may apply.
    bool allChildrenApply() const
    {
        return (m_SubType == DVCore::XMLValues::EDITOR_SCRIPTEXP
                || m_SubType == DVCore::XMLValues::EDITOR_SLTEXTWITHVAR)
            && !toString().isEmpty();
    }

    QList<IProperty *> visibleChildren() const
    {
        const QString current = toString();
        QList<IProperty *> visible = m_Dependents.value(current);
        for (IProperty *child : m_Children) {
            if (child->isDependent()
                && child->dependencyCondition() == DVCore::XMLValues::CONDITION_NOTEQUALS
                && !dependencyValues(child).contains(current)) {
                visible.append(child);
            }
        }
        return visible;
    }
};

} // namespace GuiLib
