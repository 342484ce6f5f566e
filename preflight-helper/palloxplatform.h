#pragma once
#include <QString>

// Where the preflight helpers look on this platform: the installed
// preflight server (an application bundle registered as a desktop entry),
// the colour-profile folders of the four Mac domains mapped to the XDG data
// folders, and the preference and application-support folders. Every place
// follows the XDG environment variables, so tests run in a root of their own.
namespace PalloxPlatform {

// Bundle identifiers of the installed preflight server and of its monitor
// application.
inline constexpr char kServerBundleId[] = "com.corvane.palloxserver";
inline constexpr char kMonitorBundleId[] = "com.corvane.palloxserver.monitor";
inline constexpr char kServerAppName[] = "Pallox Server.app";

// The folder of the registered application bundle (the ".app" folder that
// holds the registered program); empty when none is registered.
QString findApplicationBundle(const QString &bundleId, const QString &name);

enum class Domain { Local, System, Network, User };
// The colour-profile folder of a domain: local "<first XDG data dir>/color/icc",
// system "<last XDG data dir>/color/icc" (when it differs from local),
// network none, user "<XDG data home>/color/icc"; empty when it does not exist.
QString colorProfilesFolder(Domain domain);

// The machine-wide and the user's application-support folders (XDG data),
// and preference folders (XDG config); empty when missing.
QString applicationSupportFolder(bool userDomain);
QString preferencesFolder(bool userDomain);

// The user's application-support folder, whether or not it exists yet.
QString userApplicationSupportPath();

} // namespace PalloxPlatform
