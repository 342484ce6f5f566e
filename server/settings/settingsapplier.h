#pragma once
#include "server/settings/sarocsettings.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include "core/environment/alertsettings.h"
#include <QDate>
#include <QList>
#include <QString>
#include <QTime>
#include <memory>

namespace DVCore {
class PcExchange;
}

// Parts of the server that take preferences but live outside the core (the
// service thread's clean-up schedule). The server object
// registers one receiver; without one these values are not applied.
// Called on the thread that applies the settings (start-up or a designer
// request), with no lock of the applier held.
class ISettingsReceiver
{
public:
    virtual ~ISettingsReceiver() = default;
    // The daily application-data clean-up is next due at `at` (time of day).
    virtual void setCheckIJTTimer(const QTime &at) = 0;
};

// Brings the preferences into force: loads them at start, sets up logging
// and hands the preferences that need no restart to the core services (at
// start and after every submission from the designer); exchanges the
// settings document with the designer.
// Any thread may call submitSettings and getServerSettings; the rest runs
// at start-up. It keeps no state of its own besides the receiver pointer,
// which is set before other threads start.
class SettingsApplier
{
public:
    explicit SettingsApplier(SarocSettings &settings);

    void setReceiver(ISettingsReceiver *receiver);

    // Loads the stored file (merged with the layout), else the defaults with
    // the reason as load message; false only when the defaults fail too.
    bool loadSettings();
    // The log manager with the text log "ServerLog.txt" in the logs folder.
    void initializeLogging(bool textLog, bool console);
    void setUnrebootSettings(bool atStartup);
    // The alert configuration, as the alert manager takes it.
    DVCore::AlertSettings alertSettings() const;
    void setAlertManagerSettings();
    // The conversion table of the program folder's "PcExchange.xml", null
    // when the file is missing.
    static std::shared_ptr<const DVCore::PcExchange> initPcExchange(const QString &programFolder);
    bool submitSettings(const QString &xml);
    // The settings document for the designer (passwords hidden); empty when
    // the record or the file is missing.
    QString getServerSettings() const;
    GlobalUserPreferences getGlobalUserPreferences() const;

    // The FTP connections per server: "Automatic" follows the concurrent
    // file transfers; otherwise the number, and 1 for 0, negative or text.
    static int ftpConnectionLimit(const QString &preference, unsigned concurFileTransfers);
    // The path of the settings file named by the "SettingsFolder" record,
    // empty when the record, the folder or the file is missing.
    static QString storedSettingsFile();

private:
    SarocSettings &m_settings;
    ISettingsReceiver *m_pReceiver = nullptr; // set at start-up only
};
