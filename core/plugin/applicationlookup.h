#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QStringList>

namespace DVCore {

// Where a configurator finds the outside application it drives, as the
// README and docs/configurators.md say: the names the Mac applications had
// in $PATH, then a desktop entry named after the bundle id (its Exec=
// program), then a folder of the plug-in's in the applications folder
// (LOMVARD_APPLICATIONS_DIR). Each plug-in says which of these it uses;
// a path the shop set ("Set path to application...") comes before this and
// is the plug-in's to keep. No state; any thread may call it.
class KARNEL_EXPORT ApplicationLookup
{
public:
    ApplicationLookup() = delete;

    struct Places
    {
        QStringList pathNames;        // looked for in $PATH, in this order
        QString bundleId;             // "<bundleId>.desktop" in the XDG application folders
        QString applicationsFolder;   // a folder of this name in the applications folder...
        QStringList folderPrograms;   // ...holding the first of these below it
    };

    // The program found, absolute; empty when it is in none of the places.
    static QString find(const Places &places);
};

} // namespace DVCore
