#pragma once
#include "core/karnel_export.h"
#include <QString>

// English display names of the property editors. Keeps no state; any thread
// may call it.
class KARNEL_EXPORT EditorNames
{
public:
    EditorNames() = delete;
    // `editor` is a property's editor kind (its sub-type), `type` its value
    // type (the "Type" attribute). A null string when the pair has no name.
    static QString getEditorName(const QString &editor, const QString &type);
};
