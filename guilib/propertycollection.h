#pragma once
#include "guilib/iproperty.h"

#include <QList>

namespace GuiLib {

// The root of a property tree: an untyped group without tag or owner that
// shows all its children and deletes them when destroyed.
class PropertyCollection : public IPropertyGroup
{
    Q_OBJECT

public:
    explicit PropertyCollection(const QString &name);
    ~PropertyCollection() override;

    QVariant value() const override { return {}; }
    void setValue(const QVariant &, bool, bool) override {}
    QVariant prevValue() override { return {}; }
    QVariant dependencyValue() override { return {}; }
    void setDependencyValue(const QVariant &) override {}
    int propertyKind() const override { return 1; }
    QString toString() const override { return {}; }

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
