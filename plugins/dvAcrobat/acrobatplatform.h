#pragma once
// What the two configurators that drive Adobe Acrobat (Acrobat and
// pdfAutoOptimizer) share about the platform: the application bundle found
// by its bundle identifier, the operating-system version that picks how
// programs reach Acrobat, and Acrobat's "JSPrefs" preference store.
// Compiled into both plug-ins; each keeps its own copy of the settings.
// Any thread may call it.
#include "core/plugin/idravonplugin.h"
#include <QString>
#include <QVariant>
#include <functional>

namespace AcrobatShared {

// The bundle identifier Acrobat Professional registers.
QString bundleId();

// The Acrobat application bundle: the folder "<Name>.app" that holds the
// program its desktop entry starts ("Contents/MacOS/<program>"), or the
// program itself when it does not lie in a bundle. Empty when none.
QString applicationBundlePath();
// The application's short version text ("X-AppVersion"); empty when none.
QString applicationShortVersion();

// The Mac OS X minor version the programs are run for. 5 (Mac OS X 10.5)
// selects the installed-script mode: the program is written into Acrobat's
// JavaScripts folder and started through a hidden menu item. Every other
// value (the default, 0) selects the do-script mode. Set from
// $LOMVARD_MAC_OS_VERSION ("10.5") at first use, or by setMacVersion.
int macVersion();
void setMacVersion(int minor);
bool installedScriptMode();

// Acrobat's preference store of the organisation "adobe" and the given
// application name, kept as a JSON document "adobe/<name>.json" ("adobe.json"
// for an empty name) in the preferences folder: $LOMVARD_ACROBAT_PREFS_DIR,
// else the user's XDG configuration folder, or the folder set here (empty
// restores the default).
QString prefsFolder();
void setPrefsFolder(const QString &folder);
QString prefsPath(const QString &applicationName);

// Which entries of "JSPrefs" are turned on.
enum class EnableRule {
    AllEntries,   // every boolean false entry of the two keys
    LaterEntries, // only the second and later entries of each key; the walk
                  // ends at a later boolean entry of "EnableMenuItems"
};
// Turns the JavaScript preferences "EnableJS" and "EnableMenuItems" of
// "JSPrefs" on where they are boolean false, by the rule. When something
// changed, `stopAcrobat` runs first and the store is then written back (in
// one step through a temporary file). A missing or unreadable store, or a
// "JSPrefs" that is not a dictionary, is left alone. True when it wrote.
bool enableJavaScript(const QString &applicationName, EnableRule rule,
                      const std::function<void()> &stopAcrobat);

// The base of the two configurators that drive the machine's one Acrobat:
// a job is taken only with the process-wide named lock "AcrobatLock", which
// both take, so at most one job of either drives Acrobat at any time.
// acquirePlugin never waits: false while the lock is held.
class LockedPlugin : public DVCore::IDravonPlugin
{
public:
    static QString lockName(); // "AcrobatLock"
    bool acquirePlugin() override;
    void releasePlugin() override;
};

} // namespace AcrobatShared
