#pragma once
#include "core/karnel_export.h"
#include <QString>

// Message templates of log records written in the older vocabulary, whose
// `operation` holds a short key ("Copy", "Receive:Connect") instead of a
// sentence. Internal to the library; exported only so that its tests can
// inspect the table. Read-only; any thread may call it.

namespace DVCore {

// One row of the table: the template of one operation key and record type.
struct CompatibilityText
{
    const char *module;    // nullptr: the key is tested with any module
    const char *operation; // the older operation key
    const char *type;      // "info", "warning", "error" or "progress"
    const char *text;      // English template; "%1" takes the argument
};

// The whole table in lookup order: first the keys tested with any module,
// then the module keys in the order they are tried. `count` gets the rows.
KARNEL_EXPORT const CompatibilityText *compatibilityTexts(int &count);

// The template for a record of `module`, `operation` and `type`, compared
// exactly and case-sensitively, with its whitespace simplified; empty when
// the record is not one of the older vocabulary. A template of the record's
// module wins over one of a key tested with any module.
KARNEL_EXPORT QString compatibilityMessage(const QString &module, const QString &operation,
                                           const QString &type);

} // namespace DVCore
