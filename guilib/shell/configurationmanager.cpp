/*
 * Reads and writes the designer's settings by key text, and works out the designer port from
 * several sources. getValue, setValue and removeKey go straight to the designer store, and
 * getValue alone adds a fallback for the port key. designerPort asks that store first, then
 * serverSettingsPort, which finds the server's folder through a system-wide store and parses the
 * XML file there, and getValue last. m_PreferenceValues is separate state that none of the store
 * functions reads or updates.
 */
#include "guilib/shell/configurationmanager.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace Omvika {

QMap<QString, QVariant> ConfigurationManager::m_PreferenceValues;

// The slash splits a key into group and name, so these texts fix where values sit in the store.
// Changing one leaves the value saved under the old text unread.
const QString ConfigurationManager::GENERAL_ISPROCESSING = QStringLiteral("General/IsProcessing");
const QString ConfigurationManager::GENERAL_LASTACTIVEFLOWS =
    QStringLiteral("General/LastActiveFlows");
const QString ConfigurationManager::GENERAL_LASTFOLDERBROWSERPATH =
    QStringLiteral("General/LastFolderBrowserPath");
const QString ConfigurationManager::GENERAL_LASTDESIGNERPATH =
    QStringLiteral("General/LastDesignerPath");
const QString ConfigurationManager::GENERAL_LASTEXPORTPATH =
    QStringLiteral("General/LastExportPath");
const QString ConfigurationManager::GENERAL_LASTEXPORTALLPATH =
    QStringLiteral("General/LastExportAllPath");
const QString ConfigurationManager::GENERAL_LASTIMPORTPATH =
    QStringLiteral("General/LastImportPath");
const QString ConfigurationManager::GENERAL_SCALETOFITFLOWS =
    QStringLiteral("General/ScaleToFitFlows");
const QString ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT =
    QStringLiteral("ApplicationData/ApplicationDataRoot");
const QString ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT =
    QStringLiteral("InternalCommunication/PortForListeningToOmvika");
const QString ConfigurationManager::PREF_PROCESSING_REACTIVATEFLOWUPONSTARTUP =
    QStringLiteral("Processing/ReactivateFlowsUponStartup");
const QString ConfigurationManager::PREF_UI_LANGUAGE = QStringLiteral("UserInterface/Language");
// Stored in the Processing group, unlike the other PREF_UI keys, so removing the "UserInterface"
// group leaves it in place.
const QString ConfigurationManager::PREF_UI_LANGUAGEENVIRONMENT =
    QStringLiteral("Processing/LanguageEnvironment");
const QString ConfigurationManager::PREF_UI_HIDEUNAVAILABLECONFIGURATORS =
    QStringLiteral("UserInterface/HideUnavailableConfigurators");
const QString ConfigurationManager::PREF_UI_LARGEICONSINELEMENTSPANE =
    QStringLiteral("UserInterface/LargeIconsInElementsPane");
const QString ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER =
    QStringLiteral("UserInterface/WhenExitingTheFlowDesigner");
const QString ConfigurationManager::WORKSPACE_CS_TILESINAROW =
    QStringLiteral("Workspace/Canvas/TilesInARow");
const QString ConfigurationManager::WORKSPACE_HDR_DASHBOARDPANE =
    QStringLiteral("Workspace/Headers/DashboardPane");
const QString ConfigurationManager::WORKSPACE_HDR_FILESPANE =
    QStringLiteral("Workspace/Headers/FilesPane");
const QString ConfigurationManager::WORKSPACE_HDR_FLOWSPANE =
    QStringLiteral("Workspace/Headers/FlowsPane");
const QString ConfigurationManager::WORKSPACE_HDR_MESSAGEPANE1 =
    QStringLiteral("Workspace/Headers/MessagePane1");
const QString ConfigurationManager::WORKSPACE_HDR_MESSAGEPANE2 =
    QStringLiteral("Workspace/Headers/MessagePane2");
const QString ConfigurationManager::WORKSPACE_HDR_MESSAGEPANE3 =
    QStringLiteral("Workspace/Headers/MessagePane3");
const QString ConfigurationManager::WORKSPACE_HDR_PREFERENCESPANE =
    QStringLiteral("Workspace/Headers/PreferencesPane");
const QString ConfigurationManager::WORKSPACE_HDR_PROPERTIESPANE =
    QStringLiteral("Workspace/Headers/PropertiesPane");
const QString ConfigurationManager::WORKSPACE_HDR_USERSPANE_USERS =
    QStringLiteral("Workspace/Headers/UsersPane");
// The underscore makes this a sibling of "UsersPane", not a child: removing that key does not
// remove this one.
const QString ConfigurationManager::WORKSPACE_HDR_USERSPANE_SUBMITPOINTS =
    QStringLiteral("Workspace/Headers/UsersPane_SubmitPoints");
const QString ConfigurationManager::WORKSPACE_HDR_USERSPANE_CHECKPOINTS =
    QStringLiteral("Workspace/Headers/UsersPane_CheckPoints");
const QString ConfigurationManager::WORKSPACE_VIEW = QStringLiteral("Workspace/View");
const QString ConfigurationManager::WORKSPACE_VIEWCANVAS = QStringLiteral("Workspace/ViewCanvas");
const QString ConfigurationManager::WORKSPACE_VIEWLAYOUT = QStringLiteral("Workspace/ViewLayout");
const QString ConfigurationManager::WORKSPACE_WINDOWPOSITION =
    QStringLiteral("Workspace/WindowPosition");
const QString ConfigurationManager::WORKSPACE_WINDOWSIZE = QStringLiteral("Workspace/WindowSize");
const QString ConfigurationManager::WORKSPACE_WINDOWSTATE =
    QStringLiteral("Workspace/WindowState");

QVariant ConfigurationManager::getValue(const QString &key, const QVariant &defaultValue)
{
    QVariant value;
    {
        auto store = DVCore::SettingsStores::designerStore();
        value = store->value(key, defaultValue);
    }
    // The port rule applies only to an empty result. A caller that passes 0 as the default gets 0
    // back, because its text "0" is not empty.
    if (key != PREF_COMMUNICATION_OMVIKAPORT || !value.toString().isEmpty())
        return value;
    bool ok = false;
    const uint custom = DVCore::EnvManager::appCustomPortNumber().toUInt(&ok, 10);
    // The text must parse as a decimal number and lie in the dynamic port range: 50000 is taken,
    // while 8080 parses but falls through to 51007.
    if (ok && custom >= 49152 && custom <= 65535)
        return QVariant(custom);
    return QVariant(kDefaultDesignerPort);
}

void ConfigurationManager::setValue(const QString &key, const QVariant &value)
{
    // The store handle is a temporary that ends with this statement, so it is closed before the
    // function returns.
    DVCore::SettingsStores::designerStore()->setValue(key, value);
}

void ConfigurationManager::removeKey(const QString &key)
{
    // Removing "Workspace/Headers", for example, drops the entries of all the panes but keeps
    // "Workspace/View".
    DVCore::SettingsStores::designerStore()->remove(key);
}

namespace {

// The largest settings file read: the server's is a few tens of kilobytes.
constexpr qint64 kMaxSettingsFile = 4 * 1024 * 1024;

// Returns 0 for text that is no usable port, so callers can test the result directly as a
// condition. "51007" with blanks around it gives 51007; "70000", "-1" and empty text give 0.
int validPort(const QString &text)
{
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? int(port) : 0;
}

} // namespace

int ConfigurationManager::designerPort()
{
    QString stored;
    {
        auto store = DVCore::SettingsStores::designerStore();
        // Read directly and not through getValue, which would answer an empty record with the port
        // rule; the server's settings file would then never be asked.
        stored = store->value(PREF_COMMUNICATION_OMVIKAPORT).toString();
    }
    if (const int port = validPort(stored))
        return port;
    if (const int port = serverSettingsPort())
        return port;
    return getValue(PREF_COMMUNICATION_OMVIKAPORT).toInt();
}

int ConfigurationManager::serverSettingsPort(const QString &key)
{
    QString folder;
    {
        // The system scope is shared by all users of the machine, unlike the designer's own
        // per-user store. The block closes this store before the file is opened.
        auto store = DVCore::SettingsStores::open(QSettings::SystemScope,
                                                  DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
                                                  DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
        folder = DVCore::SettingsStores::text(*store, QStringLiteral("SettingsFolder"));
    }
    // An empty path would make QDir stand for the working directory, and a settings file that
    // happened to lie there would be read.
    if (folder.isEmpty())
        return 0;
    QFile file(QDir(folder).absoluteFilePath(QStringLiteral("settingsNew.xml")));
    // A file of exactly the limit is still read. The same limit on the read below holds even if
    // the file grows after this check.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsFile)
        return 0;
    // Read as a stream: no entity or DTD of the file is ever resolved.
    QXmlStreamReader reader(file.read(kMaxSettingsFile));
    // atEnd also turns true on a parse error, so a damaged file ends the loop. An entry that
    // stands before the damage is still found.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.name() != QLatin1String("UserPreference")
            || reader.attributes().value(QLatin1String("QSettingsKey")) != key)
            continue;
        // The first entry with the key decides: if its text is no valid port the result is 0, and
        // later entries are not looked at. Child elements are skipped, where the default behaviour
        // would raise an error on them.
        return validPort(reader.readElementText(QXmlStreamReader::SkipChildElements));
    }
    return 0;
}

QVariant ConfigurationManager::getPreferenceValue(const QString &key)
{
    // value() returns an invalid QVariant for an unknown key without inserting it, as operator[]
    // would. A value saved with setValue does not show up here until the map itself is filled
    // again.
    return m_PreferenceValues.value(key);
}

} // namespace Omvika
