/*
 * Keeps the application's settings in the user's native store through short-lived QSettings
 * objects. The read, write and restore methods build theirs from the same format, scope,
 * organisation and application names; if one of them differed, it would work on another store and
 * miss the others' values. QSettings objects for the same store share their state within a
 * process, so a read straight after a write sees the new value.
 */
#include "scripter/shell/scripterconfiguration.h"
#include "core/environment/envmanager.h"
#include <QSettings>

namespace Scripter {

// The part before the slash is the settings group. These strings are the stored names themselves,
// so changing one leaves the user's saved value behind under the old key and the default applies.
const QString ScripterConfiguration::GENERAL_SCRIPTERLAYOUT = QStringLiteral("General/ScripterLayout");
const QString ScripterConfiguration::GENERAL_WINDOWLAYOUT = QStringLiteral("General/WindowLayout");
const QString ScripterConfiguration::GENERAL_DECLARATIONPANEVISIBLE = QStringLiteral("General/DeclarationPaneVisible");
const QString ScripterConfiguration::GENERAL_FIXTUREPANEVISIBLE = QStringLiteral("General/FixturePaneVisible");
const QString ScripterConfiguration::GENERAL_PROPSPANEVISIBLE = QStringLiteral("General/PropsPaneVisible");
const QString ScripterConfiguration::GENERAL_MESSAGESPANEVISIBLE = QStringLiteral("General/MessagesPaneVisible");
const QString ScripterConfiguration::GENERAL_MESSAGESPANEHEADER = QStringLiteral("General/MessagesPaneHeader");
const QString ScripterConfiguration::GENERAL_MESSAGESPANEHEADERHISTORY = QStringLiteral("General/MessagesPaneHeaderHistory");
const QString ScripterConfiguration::GENERAL_MESSAGESPANEHEADEREXPORTPATH = QStringLiteral("General/MessagesPaneHeaderExportPath");
const QString ScripterConfiguration::GENERAL_WINDOWPOSITION = QStringLiteral("General/WindowPosition");
const QString ScripterConfiguration::GENERAL_WINDOWSIZE = QStringLiteral("General/WindowSize");
const QString ScripterConfiguration::GENERAL_LASTEDITEDPACKAGE = QStringLiteral("General/LastEditedPackage");
const QString ScripterConfiguration::GENERAL_RECENTPACKAGESLIST = QStringLiteral("General/RecentPackagesList");
const QString ScripterConfiguration::GENERAL_LASTSAVEPATH = QStringLiteral("General/LastSavePath");
const QString ScripterConfiguration::GENERAL_LASTOPENPATH = QStringLiteral("General/LastOpenPath");
const QString ScripterConfiguration::GENERAL_TESTFOLDERPATH = QStringLiteral("General/TestFolderPath");
const QString ScripterConfiguration::GENERAL_TOOLBAR = QStringLiteral("General/Toolbar");
const QString ScripterConfiguration::GENERAL_ISPROPERTYVALIDTAGNAME = QStringLiteral("General/IsPropertyValidTagName");
const QString ScripterConfiguration::GENERAL_LIBFORPROPERTYTAGNAME = QStringLiteral("General/LibraryForPropertyTagName");
const QString ScripterConfiguration::GENERAL_FINDAPPLICATIONPATHSTARTUPPROP = QStringLiteral("General/FindApplicationPathStartupProp");
const QString ScripterConfiguration::GENERAL_ISCONNECTIONPROPERTYVALIDTAGNAME = QStringLiteral("General/IsConnectionPropertyValidTagName");
const QString ScripterConfiguration::GENERAL_LIBFORCONNECTIONPROPERTYTAGNAME = QStringLiteral("General/LibraryForConnectionPropertyTagName");

QString ScripterConfiguration::messagePaneWrapKey(int id)
{
    // Each pane gets a group of its own: id 2 gives the key WrapText in the group MessagePane2.
    return QStringLiteral("MessagePane") + QString::number(id) + QStringLiteral("/WrapText");
}

QString ScripterConfiguration::organisation()
{
    return DVCore::EnvManager::company08(DVCore::CompanyCustomInternal);
}

QString ScripterConfiguration::application()
{
    return DVCore::EnvManager::appName08(DVCore::ProductCustomInternal);
}

QVariant ScripterConfiguration::getValue(const QString &key, const QVariant &defaultValue)
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation(), application());
    // QSettings has fallbacks on by default, so a key the user never set can still be answered
    // from a wider location, such as the system-wide settings, before defaultValue is used.
    return settings.value(key, defaultValue);
}

void ScripterConfiguration::setValue(const QString &key, const QVariant &value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation(), application());
    settings.setValue(key, value);
}

void ScripterConfiguration::restoreValue(const QString &key, const QVariant &value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation(), application());
    // The value to restore has to be read without a default. If getValue(key, true) was used on an
    // absent key, it gave a valid true, and restoring that would store it instead of removing the
    // key. A variant holding an empty string is valid too, so it is written back.
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
}

} // namespace Scripter
