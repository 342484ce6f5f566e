#pragma once
#include "guilib/property/iproperty.h"

#include <QList>

namespace DVCore {
class Flow;
class FlowObject;
} // namespace DVCore

namespace GuiLib {

// The root of a property tree: an untyped group without tag or owner that
// shows all its children and deletes them when destroyed.
class PropertyCollection : public IPropertyGroup
{
    Q_OBJECT

public:
    explicit PropertyCollection(const QString &name);
    // The flow's own properties: name, description, background and header
    // image, read from the flow's header; `owner` owns each property.
    PropertyCollection(DVCore::Flow *flow, const QString &name, IPropertyParent *owner);
    // One property per field of the element or connection that has an
    // editor (not "hide" in any letter case), in field order; a field with
    // a "Dependency" is placed below the property of the field it names,
    // also when it comes first. A dependent whose controller has no
    // property, or that is part of a dependency cycle, is left out.
    PropertyCollection(DVCore::FlowObject *object, const QString &name, IPropertyParent *owner);
    ~PropertyCollection() override;

    QVariant value() const override { return {}; }
    void setValue(const QVariant &, bool, bool) override {}
    QVariant prevValue() override { return {}; }
    QVariant dependencyValue() override { return {}; }
    void setDependencyValue(const QVariant &) override {}
    int propertyKind() const override { return 1; }
    QString toString() const override { return {}; }
    QWidget *createEditor(QWidget *, const QObject *, const char *) const override
    {
        return nullptr;
    }
    void connectInvokeLastEditor(QWidget *, const QObject *, const char *) const override {}

    int indexOf(IProperty *property) const override;
    void insertProperty(int index, IProperty *property) override;
    int propertyCount(bool visibleOnly) const override;
    IProperty *propertyAt(int index, bool visibleOnly) const override;
    void addProperty(IProperty *property) override;
    void removeProperty(IProperty *property) override;
    void removeAllProperties() override;

protected:
    QList<IProperty *> m_Children;
};

} // namespace GuiLib
