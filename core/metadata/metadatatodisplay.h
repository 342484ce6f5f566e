#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// One metadata field shown to a remote user at a checkpoint (or in a
// checkpoint mail): its label, description, data type and evaluated value.
struct KARNEL_EXPORT MetadataToDisplay
{
    QString label;
    QString description;
    QString dataType;
    QString value;
};

} // namespace DVCore
