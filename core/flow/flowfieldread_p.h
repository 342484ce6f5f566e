#pragma once
// Reading a field without changing the flow. Internal to the library.
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include <QString>

namespace DVCore {

// The object's field of that name, else the field of its type's defaults
// (an element: of its type; a connection: of its source element's type and
// its own connection type), which stays in the defaults: reading never adds
// a field to the flow, so any thread may read a shared flow this way. A
// null field when neither has one.
FlowObjectField readFieldOrDefault(const FlowObject &object, const QString &name);

} // namespace DVCore
