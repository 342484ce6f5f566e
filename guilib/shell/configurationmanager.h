#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

namespace Omvika {

// The designer's one door to its own settings store: the Qt settings store
// of the current user under the core's settings folder (organisation
// "Tamsel Software", application "Lomvard Designer" unless customised), the
// store the server reads the designer port and language from at its start.
// Each call opens the store and closes it again, so a value written is read
// by the next caller at once; any thread may call getValue, setValue and
// removeKey. The preference map is for the GUI thread only. Never
// instantiated.
class ConfigurationManager : public QObject
{
    Q_OBJECT
public:
    ConfigurationManager() = delete;

    // The stored value of the key, else the default. The designer port
    // (PREF_COMMUNICATION_OMVIKAPORT) with nothing stored and an empty
    // default follows the port rule: the customisation's "PortNumber" when
    // it is a number from 49152 to 65535, else 51007.
    static QVariant getValue(const QString &key, const QVariant &defaultValue = QVariant());
    static void setValue(const QString &key, const QVariant &value);
    // The designer port of the server of this data root, as that server
    // takes it at its start: this store's record when it holds a port (1 to
    // 65535; the server puts it over its own), else the port of the
    // server's settings file (serverSettingsPort), else the port rule of
    // getValue.
    static int designerPort();
    // A port the server's own settings file holds: "settingsNew.xml" in the
    // folder that the server's "SettingsFolder" record names (the server
    // writes the port it listens on there at its start, and a port changed
    // in its preferences for its next start). 0 when there is no such file
    // or no valid port under `key` in it.
    static int serverSettingsPort(const QString &key = PREF_COMMUNICATION_OMVIKAPORT);
    // Removes the key and every key below it.
    static void removeKey(const QString &key);
    // The value the preferences dialog last read for the key; invalid when
    // it holds none.
    static QVariant getPreferenceValue(const QString &key);

    // Preference values by settings key, filled by the preferences dialog;
    // entries are replaced, never removed. GUI thread only.
    static QMap<QString, QVariant> m_PreferenceValues;

    // The port the designer uses when neither the store nor the
    // customisation names one.
    static constexpr int kDefaultDesignerPort = 51007;

    static const QString GENERAL_ISPROCESSING;
    static const QString GENERAL_LASTACTIVEFLOWS;
    static const QString GENERAL_LASTFOLDERBROWSERPATH;
    static const QString GENERAL_LASTDESIGNERPATH;
    static const QString GENERAL_LASTEXPORTPATH;
    static const QString GENERAL_LASTEXPORTALLPATH;
    static const QString GENERAL_LASTIMPORTPATH;
    static const QString GENERAL_SCALETOFITFLOWS;
    // Copies of the core's user-preference keys (DVCore::XMLValues), so the
    // designer's own settings use the key texts of the preferences document.
    static const QString PREF_APPDATA_APPLICATIONDATAROOT;
    static const QString PREF_COMMUNICATION_OMVIKAPORT;
    static const QString PREF_PROCESSING_REACTIVATEFLOWUPONSTARTUP;
    static const QString PREF_UI_LANGUAGE;
    static const QString PREF_UI_LANGUAGEENVIRONMENT;
    static const QString PREF_UI_HIDEUNAVAILABLECONFIGURATORS;
    static const QString PREF_UI_LARGEICONSINELEMENTSPANE;
    static const QString PREF_UI_WHENEXITINGTHEDESIGNER;
    static const QString WORKSPACE_CS_TILESINAROW;
    static const QString WORKSPACE_HDR_DASHBOARDPANE;
    static const QString WORKSPACE_HDR_FILESPANE;
    static const QString WORKSPACE_HDR_FLOWSPANE;
    static const QString WORKSPACE_HDR_MESSAGEPANE1;
    static const QString WORKSPACE_HDR_MESSAGEPANE2;
    static const QString WORKSPACE_HDR_MESSAGEPANE3;
    static const QString WORKSPACE_HDR_PREFERENCESPANE;
    static const QString WORKSPACE_HDR_PROPERTIESPANE;
    static const QString WORKSPACE_HDR_USERSPANE_USERS;
    static const QString WORKSPACE_HDR_USERSPANE_SUBMITPOINTS;
    static const QString WORKSPACE_HDR_USERSPANE_CHECKPOINTS;
    static const QString WORKSPACE_VIEW;
    static const QString WORKSPACE_VIEWCANVAS;
    static const QString WORKSPACE_VIEWLAYOUT;
    static const QString WORKSPACE_WINDOWPOSITION;
    static const QString WORKSPACE_WINDOWSIZE;
    static const QString WORKSPACE_WINDOWSTATE;
};

} // namespace Omvika
