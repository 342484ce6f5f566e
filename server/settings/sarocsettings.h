#pragma once
#include "core/jobs/ijtrecords.h"
#include "core/transfer/transferlayer.h"
#include <QDomDocument>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTime>

// The e-mail record of the tickets.
using SarocEmail = DVCore::Email;

// The server's preferences: one instance per process (SarocServer keeps it),
// loaded from "settingsNew.xml" in the settings folder of the application
// data root, which is a copy of the embedded preferences layout holding the
// current values. It also knows the folders of the data root and moves the
// data when the administrator picks another root.
//
// Any thread may call the getters. load, mergeDefaults, submit, getXml and
// getXmlForDesigner hold m_mutex for their whole run, so a getter never sees
// a half-applied document; nothing that runs under m_mutex calls a getter or
// takes another lock of this class (the mutex is not recursive). The log and
// file operations called under it take only locks of their own.
class SarocSettings
{
public:
    // Values of the "ApplicationPathState" record of a plug-in.
    static const QString APP_PATH_PRESENT_STATE;  // "Present"
    static const QString APP_PATH_UNTESTED_STATE; // "Untested"
    static const QString APP_PATH_ABSENT_STATE;   // "Absent"
    static const QString APP_EXT_RESOURCE_STATE;  // "ExtResource"

    // What the designer receives in place of a stored password, and what a
    // submission may send back to keep it.
    static const QString PASSWORD_PLACEHOLDER;

    // The name of the settings file in the settings folder.
    static const QString SETTINGS_FILE_NAME; // "settingsNew.xml"

    SarocSettings();
    SarocSettings(const SarocSettings &) = delete;
    SarocSettings &operator=(const SarocSettings &) = delete;

    // --- The embedded layout ----------------------------------------------------
    // The layout's XML text (root "UserPreferences").
    static QByteArray layoutXml();

    // --- Mail send ----------------------------------------------------------------
    QString getSMTPServerAddress() const;
    unsigned getSMTPPort() const;
    QString getSMTPUserName() const;
    QString getSMTPPassword() const;
    bool getSMTPAuth() const;
    QString getUserNameInEmail() const;
    QString getReplyEmailAddress() const;
    // --- Mail security ------------------------------------------------------------
    // How the SMTP relay and the POP3 servers are reached ("STARTTLS when
    // offered", "STARTTLS", "SSL/TLS" or "None"), and a PEM file of a
    // certificate trusted besides the system's authorities (empty: none).
    // Whenever TLS is used the certificate and the host name are checked.
    DVCore::TransferSecurity getSMTPSecurity() const;
    DVCore::TransferSecurity getPOP3Security() const;
    QString getTrustedMailCertificate() const;
    // The mode a preference text names; false for any other text.
    static bool mailSecurityFromText(const QString &text, DVCore::TransferSecurity *security);
    // --- FTP proxy ----------------------------------------------------------------
    QString getProxyServerAddress() const;
    QString getProxyType() const;
    QString getProxyUserName() const;
    QString getProxyPassword() const;
    unsigned getProxyPort() const;
    // --- Processing -----------------------------------------------------------------
    unsigned getConcurFileTransfers() const; // never 0
    unsigned getConcurExternProcesses() const;
    unsigned getScanInputFoldersPeriod() const;
    unsigned getScanIntermFoldersPeriod() const;
    unsigned getProcessAfterPeriod() const;
    bool getReactivateFlows() const;
    QString getLanguageEnvironment() const;
    QString getFTPConnections() const; // "Automatic" or a number, as text
    bool getAddExtension() const;
    // --- Error handling (minutes) ---------------------------------------------------
    unsigned getAbortFileTransfersAfter() const; // 0 means never
    unsigned getAbortProcessAfter() const;       // a stored 0 reads as 1440
    unsigned getRetryMailTransfers() const;
    unsigned getRetryFTPSends() const;
    unsigned getRetryUnreachableFolder() const;
    unsigned getRetryFailedExtProcesses() const;
    // --- Problem alerts -------------------------------------------------------------
    QList<SarocEmail> getSendErrorAlertsTo() const;
    bool getAlertProblemFiles() const;
    unsigned getAlertMailServerDown() const;
    unsigned getAlertFTPDown() const;
    unsigned getFolderIsUnreachable() const;
    unsigned getAlertLongProcess() const;
    bool getExtProcessFail() const;
    bool getAlertNotFinalizedLog() const;
    // --- Application data -----------------------------------------------------------
    QString getAppDataRoot() const;
    unsigned getKeepIJTPeriod() const;
    unsigned getKeepLogPeriod() const;
    QTime getCleanUpTime() const; // invalid when the stored text is no "hh:mm"
    unsigned getCleanUpPeriod() const;
    // Whether the periodic clean-up is due: `periodHours` after `last`. A
    // period of 0 means no periodic clean-up (only the daily one).
    static bool periodicCleanUpDue(const QDateTime &last, unsigned periodHours,
                                   const QDateTime &now);
    // --- Logging ------------------------------------------------------------------------
    int getLogMessaging() const; // 0 "Fast", 1 "Safe"
    bool getExportMessagesToXML() const;
    QString getDestinationFolder() const;
    bool getLogDebugMessages() const;
    bool getLogTextFile() const;
    // --- Internal communication -----------------------------------------------------
    QString getServerName() const;
    bool getSecureCommunication() const;
    unsigned getOmvikaPort() const;
    unsigned getMiraboPort() const;
    bool getCompressClientJobs() const;
    // Limits of the network services' requests (never 0): the largest
    // message of a known caller outside attachments, the seconds a caller
    // has to log in, the connections one address may hold before login.
    quint64 getMaxRequestBytes() const;
    unsigned getRequestDeadlineSeconds() const;
    unsigned getConnectionsPerAddress() const;

    QString getLanguage() const;
    // Load notice set by the start-up when the stored file can't be used.
    QString getLoadMessage() const;
    void setLoadMessage(const QString &message);

    // --- Folders of the data root -------------------------------------------------
    QString getTempFolder() const;
    QString getBaseFolder() const;
    QString getTicketsFolder() const;
    QString getDatasetsFolder() const;
    QString getPropertySetsFolder() const;
    QString getFlowsFolder() const;
    QString getMainFolder() const;
    QString getLogsFolder() const;
    QString getProblemFilesFolder() const;

    // The sub-folder `name` of the data root, created (one level) when
    // missing; empty when the root is empty or the folder can't be made.
    // Takes no lock: called by the file operations below under m_mutex.
    QString getFolderPath(const QString &name) const;
    // "userdata" (exactly) resolves to the per-user data folder, any other
    // kind to the system data folder, each followed by the company and the
    // server level, which are created when missing; empty on failure.
    static QString getDataFolder(const QString &kind);
    // Copies the entries of `from` into `to`, then removes them from
    // `from`. True when every entry was copied.
    static bool moveAppData(const QString &from, const QString &to);
    // The data-root move of this start: fills both roots, returns whether
    // the root was moved.
    bool dataRootChanged(QString &oldRoot, QString &newRoot) const;

    // --- One preference -------------------------------------------------------------
    // Applies one key and value to the model; false when the value does not
    // fit the preference. Takes no lock (callers hold m_mutex).
    bool loadUnrebootSetting(const QString &key, const QString &value);
    static QList<SarocEmail> decodeEmailInfo(const QString &text);

    // --- The settings file ------------------------------------------------------------
    bool load(const QString &path);
    bool loadDefaults();
    bool mergeDefaults(const QString &path);
    bool submit(const QString &text);
    // The stored file re-serialised with an indentation of 1; null on failure.
    QString getXml(const QString &path) const;
    // As getXml, with every stored password replaced by PASSWORD_PLACEHOLDER
    // (empty passwords stay empty): what the designer receives. With
    // `textLogForced` (the server was started with "-csv") the preference
    // "Logging/LogToTextFile" carries ForcedBy="-csv": the text log is
    // written whatever its stored value, which stays the operator's.
    // submit() drops the attribute, so it is never stored.
    QString getXmlForDesigner(const QString &path, bool textLogForced = false) const;

    // --- Conversion of old settings --------------------------------------------------
    bool loadOldSettings(const QString &path, QDomDocument &document);
    static void setUPvalue(QDomDocument &document, const QString &key, const QString &value);

    // --- AppleScript programs --------------------------------------------------------
    // The programs that compile and run AppleScript entry points, from the
    // records "AppleScript/Compiler" and "AppleScript/ScriptRunner"; empty
    // when not set (the script host's defaults then hold).
    static QString getAppleScriptCompiler();
    static QString getAppleScriptRunner();

    // The password of the client service's SSL key (record
    // "InternalCommunication/SSLKeyPassword"; empty: the key is not
    // encrypted). Never logged.
    static QString getSSLKeyPassword();

    // --- Plug-in records -------------------------------------------------------------
    static QString getPluginAttribute(const QString &plugin, const QString &attribute);
    static void setPluginAttribute(const QString &plugin, const QString &attribute,
                                   const QString &value);
    static QString getPluginAppPath(const QString &plugin);
    static QString getPluginAppPathState(const QString &plugin);
    static void setPluginAppPath(const QString &plugin, const QString &path);
    static void setPluginAppPathState(const QString &plugin, const QString &state);

private:
    // The data root and its folders; m_mutex held (or start-up only).
    bool resolveFolders();
    QString settingsFilePath() const; // m_mutex held
    bool saveDocument(QDomDocument &document, const QString &path) const;

    QString m_LoadMessage; // guarded by m_mutex
    mutable QMutex m_mutex; // guards every member of the model

    QString m_PreviousDataRoot;
    QString m_NewDataRoot;
    bool m_DataRootMoved = false;

    QString m_SMTPServerAddress;
    unsigned m_SMTPPort = 25;
    QString m_SMTPUserName;
    QString m_SMTPPassword;
    bool m_SMTPAuth = false;
    QString m_UserNameInEmail;
    QString m_ReplyEmailAddress;
    DVCore::TransferSecurity m_SMTPSecurity = DVCore::TransferSecurity::ExplicitTry;
    DVCore::TransferSecurity m_POP3Security = DVCore::TransferSecurity::ExplicitTry;
    QString m_TrustedMailCertificate;
    QString m_ProxyServerAddress;
    QString m_ProxyType = QStringLiteral("No proxy");
    QString m_ProxyUserName;
    QString m_ProxyPassword;
    unsigned m_ProxyPort = 0;
    unsigned m_ConcurFileTransfers = 0;
    unsigned m_ConcurExternProcesses = 0;
    unsigned m_ScanInputFoldersPeriod = 0;
    unsigned m_ScanIntermFoldersPeriod = 0;
    unsigned m_ProcessAfterPeriod = 0;
    bool m_ReactivateFlows = true;
    QString m_LanguageEnvironment;
    QString m_FTPConnections;
    bool m_AddExtension = false;
    unsigned m_AbortFileTransfersAfter = 0;
    unsigned m_AbortProcessAfter = 0;
    unsigned m_RetryMailTransfers = 0;
    unsigned m_RetryFTPSends = 0;
    unsigned m_RetryUnreachableFolder = 0;
    unsigned m_RetryFailedExtProcesses = 0;
    QList<SarocEmail> m_SendErrorAlertsTo;
    bool m_AlertProblemFiles = false;
    unsigned m_AlertMailServerDown = 0;
    unsigned m_AlertFTPDown = 0;
    unsigned m_FolderIsUnreachable = 0;
    unsigned m_AlertLongProcess = 0;
    bool m_ExtProcessFail = false;
    bool m_AlertNotFinalizedLog = false;
    QString m_AppDataRoot;
    unsigned m_KeepIJTPeriod = 0;
    unsigned m_KeepLogPeriod = 0;
    QTime m_CleanUpTime = QTime(0, 0);
    unsigned m_CleanUpPeriod = 0;
    int m_LogMessaging = 0;
    bool m_ExportMessagesToXML = false;
    QString m_DestinationFolder;
    bool m_LogDebugMessages = false;
    bool m_LogTextFile = false;
    QString m_ServerName;
    bool m_SecureCommunication = false;
    unsigned m_OmvikaPort = 0;
    unsigned m_MiraboPort = 0;
    bool m_CompressClientJobs = true;
    unsigned m_LargestRequestMB = 16;
    unsigned m_LoginDeadlineSeconds = 30;
    unsigned m_ConnectionsPerAddress = 16;

    QString m_Language = QStringLiteral("en");

    QString m_TempFolder;
    QString m_BaseFolder;
    QString m_TicketsFolder;
    QString m_DatasetsFolder;
    QString m_PropertySetsFolder;
    QString m_FlowsFolder;
    QString m_MainFolder;
    QString m_LogsFolder;
    QString m_ProblemFilesFolder;
};
