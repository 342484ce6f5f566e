#pragma once
#include "core/karnel_export.h"
#include <QDomElement>
#include <QString>
#include <QStringList>

namespace DVCore {

class FlowObject;

// A handle on one property of a flow object: an element below the object's
// "Fields" whose tag is the property name, whose text is the value and whose
// attributes describe how the property is edited and checked. Copies share
// the element; destroying a handle never removes it. Every accessor holds
// the flow model's lock, so handles on one document may be used from
// several threads.
class KARNEL_EXPORT FlowObjectField
{
public:
    FlowObjectField();
    explicit FlowObjectField(const QDomElement &element);
    FlowObjectField(const FlowObjectField &other);
    FlowObjectField &operator=(const FlowObjectField &other);
    virtual ~FlowObjectField();

    bool isNull() const;
    QString getName() const;
    // All text and CDATA content below the element, joined.
    QString getValue() const;
    // Replaces the first child node by a text node (a CDATA section when
    // `cdata` is set) holding the value; later child nodes stay.
    void setValue(const QString &value, bool cdata = false);

    QString getProperty(const QString &name) const; // empty when absent
    void setProperty(const QString &name, const QString &value);
    void removeProperty(const QString &name);
    bool hasProperty(const QString &name) const;
    QStringList propertyNames() const; // in no defined order

    // "Subtype", or when that is empty the first non-empty item of the
    // ";"-separated "Editor"; empty when there is none.
    QString getSubType() const;
    // Whether the value is computed per job: always for "scriptexp" and
    // "conditionwithvar"; for a text with variables when the value holds at
    // least one variable reference.
    bool isDynamic() const;
    // "Opaque" is "true" (any case): the value names a file that belongs to
    // the flow.
    bool isOpaque() const;
    void setOpaque();

private:
    friend class FlowObject;
    QDomDocument m_document; // keeps the element's document alive
    QDomElement m_element;
};

} // namespace DVCore
