#pragma once
// Field access shared by the export and import steps. Reads never create a
// field from the defaults (an imported object must not grow fields while it
// is being compared with them); writes do.
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include <QString>

namespace FlowExportFields {

inline QString text(const DVCore::FlowObject &object, const QString &name)
{
    return object.getField(name, false).getValue();
}

inline QString type(const DVCore::FlowObject &object)
{
    return text(object, QStringLiteral("Type"));
}

inline QString name(const DVCore::FlowObject &object)
{
    return text(object, QStringLiteral("Name"));
}

inline QString id(const DVCore::FlowObject &object)
{
    return object.getProperty(QStringLiteral("Id"));
}

inline bool isConnection(const DVCore::FlowObject &object)
{
    return object.getProperty(QStringLiteral("Class")) == QLatin1String("connection");
}

// "yes" or "true" in any case, or "1".
inline bool readsTrue(const QString &value)
{
    return value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || value == QLatin1String("1");
}

// The field, made from the object's defaults when missing; null when the
// defaults do not have it either.
inline DVCore::FlowObjectField field(DVCore::FlowObject &object, const QString &name)
{
    return object.getField(name, true);
}

// Writes a value into the field (made from the defaults when missing);
// nothing when neither the object nor its defaults have the field.
inline void write(DVCore::FlowObject &object, const QString &name, const QString &value,
                  bool cdata = false)
{
    DVCore::FlowObjectField target = object.getField(name, true);
    if (!target.isNull())
        target.setValue(value, cdata);
}

} // namespace FlowExportFields
