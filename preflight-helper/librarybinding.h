#pragma once
#include "preflight-helper/palloxrecords.h"

#include <QFunctionPointer>
#include <QLibrary>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

// What the bindings of both library interfaces share: the loaded library
// with its load result and start-up reply, calling a resolved function,
// the colour-profile folders found with a library and the values the runs
// give for the "Language" and "Units" parameters. One thread (the helper's)
// uses it.
namespace PalloxBinding {

struct LoadedLibrary
{
    std::unique_ptr<QLibrary> library; // null when loading failed
    bool alreadyTriedToLoad = false;
    qint32 loadCode = 0;
    QString loadMessage = QStringLiteral("No Error");
    bool initialized = false;

    // Loads the library file; code 1 and "Failed to load Pallox library:
    // <path>" on failure. An empty path (nothing found) fails with "Failed
    // to load Pallox library: none was found (looked in <places>)", the
    // places being `lookedIn`.
    void load(const QString &path, const QStringList &lookedIn = QStringList());
    // The start-up reply, under the key "Startup".
    void writeStartupReply() const;
    QFunctionPointer resolve(const char *name) const;
};

// Calls a resolved function of the signature `Fn`; 9999 when there is none.
template <typename Fn, typename... Args>
int32_t call(QFunctionPointer function, Args &&...args)
{
    if (!function)
        return KZM_NoLibrary;
    return reinterpret_cast<Fn *>(function)(std::forward<Args>(args)...);
}

// Adds to the helper's ICC profile list, in this order: the ICC folder found
// with the library (when it exists), the two Adobe profile folders of the
// machine's application support, and the colour-profile folders of the
// local, system, network and user domains.
void addProfileFolders(const QString &iccFolder);

// "enUS", or "deDE", "frFR", "esES", "itIT", "jaJA" for "German", "French",
// "Spanish", "Italian", "Japanese".
QString languageCode(const QString &language);
// 1 points, 2 "Picas", 3 "Inches", 4 "Centimeters", 5 "Millimeters".
int32_t unitCode(const QString &units);

} // namespace PalloxBinding
