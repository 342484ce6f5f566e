/*
 * Keeps the server's preferences: reads them from an XML file into members, stores what is
 * submitted and prepares a copy for the designer. loadDefaults() makes a first file from the
 * layout in the resources and ends in load(); mergeDefaults() carries a stored file over to the
 * present layout. submit() applies many values at once but leaves the data root and the ports to
 * the next load(). The members are shared between threads under m_mutex, and load() and submit()
 * gather their own messages to log them after its release. Plug-in and script entries live in a
 * separate settings store.
 */
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>

// Q_INIT_RESOURCE can't be used inside a namespace, so this function stays outside the anonymous
// one below.
static void initServerResources()
{
    // The library is static: its resources register only when asked.
    Q_INIT_RESOURCE(server);
}

const QString SarocSettings::APP_PATH_PRESENT_STATE = QStringLiteral("Present");
const QString SarocSettings::APP_PATH_UNTESTED_STATE = QStringLiteral("Untested");
const QString SarocSettings::APP_PATH_ABSENT_STATE = QStringLiteral("Absent");
const QString SarocSettings::APP_EXT_RESOURCE_STATE = QStringLiteral("ExtResource");
// Stands in for a stored password in the designer's copy. getXmlForDesigner() puts it in and
// submit() turns it back into the stored password, so both must use the same text.
const QString SarocSettings::PASSWORD_PLACEHOLDER = QStringLiteral("********");
const QString SarocSettings::SETTINGS_FILE_NAME = QStringLiteral("settingsNew.xml");

namespace {

const QString kUserPreferences = QStringLiteral("UserPreferences");
const QString kGroup = QStringLiteral("Group");
const QString kUserPreference = QStringLiteral("UserPreference");
const QString kKey = QStringLiteral("QSettingsKey");
const QString kPath = QStringLiteral("Path");
// Used in two ways: as the name of the attribute that marks a destination folder as the default
// one, and as the value "Default", which a server name or a destination may hold instead of a real
// one.
const QString kDefault = QStringLiteral("Default");
const QString kYes = QStringLiteral("Yes");
const QString kXmlLogs = QStringLiteral("XML logs");

// The keys that some method treats specially. The plain ones stand in the tables of
// loadUnrebootSetting().
const QString kDataRootKey = QStringLiteral("ApplicationData/ApplicationDataRoot");
const QString kDestinationKey = QStringLiteral("Logging/DestinationFolder");
const QString kOmvikaPortKey = QStringLiteral("InternalCommunication/PortForListeningToOmvika");
const QString kMiraboPortKey = QStringLiteral("InternalCommunication/PortForListeningToMirabo");
const QString kSecureKey = QStringLiteral("InternalCommunication/SecureCommunication");
const QString kCompressKey = QStringLiteral("InternalCommunication/CompressClientJobs");
const QString kServerNameKey = QStringLiteral("InternalCommunication/ServerName");
const QString kOldScanKey = QStringLiteral("Processing/ScanFolderEverySeconds");
const QString kScanInputKey = QStringLiteral("Processing/ScanInputFolderEverySeconds");
const QString kSmtpPasswordKey = QStringLiteral("MailSend/SMTPPassword");
const QString kProxyPasswordKey = QStringLiteral("FtpProxy/ProxyPassword");
const QString kTextLogKey = QStringLiteral("Logging/LogToTextFile");
// A preference the server's start option holds on for this run, whatever
// its stored value; the attribute names the option. Only the designer's
// copy carries it, never the stored file.
const QString kForcedBy = QStringLiteral("ForcedBy");
const QString kTextLogOption = QStringLiteral("-csv");

const QString kMajor = QStringLiteral("MajorVersion");
const QString kUpdate = QStringLiteral("UpdateVersion");
const QString kReleaseString = QStringLiteral("ReleaseString");
const QString kReleaseNumber = QStringLiteral("ReleaseNumber");

const QString kNotPreferences = QStringLiteral("The file is not a user preferences data file");

// Messages gathered while the model's mutex is held and logged once it is
// released (declare it before the QMutexLocker, so it is destroyed after).
class SettingsDeferredLog
{
public:
    SettingsDeferredLog() = default;
    // A copy would log the same messages a second time when destroyed.
    SettingsDeferredLog(const SettingsDeferredLog &) = delete;
    SettingsDeferredLog &operator=(const SettingsDeferredLog &) = delete;
    ~SettingsDeferredLog()
    {
        // The messages come out in the order they were gathered. Because this happens in the
        // destructor, every early return of the methods that use it is covered too.
        for (const Entry &entry : m_entries) {
            if (entry.debug)
                log_debug(entry.message, entry.context);
            else
                log_assert(entry.message, entry.context);
        }
    }
    void assertion(const QString &message, const QString &context)
    {
        m_entries.append({false, message, context});
    }
    void debug(const QString &message, const QString &context)
    {
        m_entries.append({true, message, context});
    }

private:
    struct Entry
    {
        bool debug;
        QString message;
        QString context;
    };
    QList<Entry> m_entries;
};

// The preferences in document order: every UserPreference of every Group.
QList<QDomElement> preferencesOf(const QDomDocument &document)
{
    // The elements are handles onto the document's own nodes, so changing one from this list
    // changes the document, although it is passed as const. Preferences that do not stand directly
    // in a Group below the root are not found.
    QList<QDomElement> result;
    const QDomElement root = document.documentElement();
    for (QDomElement group = root.firstChildElement(kGroup); !group.isNull();
         group = group.nextSiblingElement(kGroup)) {
        for (QDomElement pref = group.firstChildElement(kUserPreference); !pref.isNull();
             pref = pref.nextSiblingElement(kUserPreference))
            result.append(pref);
    }
    return result;
}

QString valueOf(const QDomElement &pref)
{
    // The value is the first child node's text. An element without children gives a null text,
    // which the callers treat as empty.
    const QDomNode first = pref.firstChild();
    return first.isNull() ? QString() : first.nodeValue();
}

void setValueOf(QDomElement pref, const QString &value)
{
    // The element is a handle, so passing it by value still changes the document. The first child
    // is replaced by a new text node, which is the very node valueOf() reads.
    QDomNode first = pref.firstChild();
    if (!first.isNull())
        pref.removeChild(first);
    pref.appendChild(pref.ownerDocument().createTextNode(value));
}

// The data root's preference holding a choice ("userdata" or
// "systemdata") gets the folder it names, in `value` and in the document;
// `resolved` tells whether it did. False when that folder can't be made.
// The model's lock is let go of meanwhile: getDataFolder logs, and nothing
// of the model is read.
bool resolveRootChoice(QMutexLocker<QMutex> &locker, QDomElement &pref, QString &value,
                       bool &resolved)
{
    // Must be called with the lock held, and it is held again on every return. Other threads can
    // run between unlock and relock, so the caller should not rely on members it read before the
    // call. A value that is already a folder passes through unchanged.
    resolved = false;
    if (value != QLatin1String("userdata") && value != QLatin1String("systemdata"))
        return true;
    locker.unlock();
    value = SarocSettings::getDataFolder(value);
    locker.relock();
    if (value.isEmpty())
        return false;
    setValueOf(pref, value);
    resolved = true;
    return true;
}

// Decimal numbers only: an empty text, "-1" or "0x10" is refused. On failure the value is left as
// it was, so callers set a start value first.
bool parseUnsigned(const QString &text, unsigned &value)
{
    bool ok = false;
    const unsigned parsed = text.toUInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

// Accepts 1 to 65535. The port is written only on success, which lets load() start from 0 and
// compare afterwards.
bool isValidPort(const QString &text, unsigned &port)
{
    unsigned value = 0;
    if (!parseUnsigned(text, value) || value == 0 || value > 65535)
        return false;
    port = value;
    return true;
}

bool isCurrentVersion(const QDomElement &root)
{
    // A missing number attribute does not parse and so counts as another version, whereas a
    // missing release string counts as the empty one expected here.
    bool ok1 = false, ok2 = false, ok3 = false;
    return root.attribute(kMajor).toInt(&ok1, 10) == 8 && ok1
        && root.attribute(kUpdate).toInt(&ok2, 10) == 8 && ok2
        && root.attribute(kReleaseString).isEmpty()
        && root.attribute(kReleaseNumber).toInt(&ok3, 10) == 1 && ok3;
}

// Has to write exactly what isCurrentVersion() checks. If the two differed, every load would
// report a version change and save the file again.
void setCurrentVersion(QDomElement root)
{
    root.setAttribute(kMajor, QStringLiteral("8"));
    root.setAttribute(kUpdate, QStringLiteral("8"));
    root.setAttribute(kReleaseString, QString());
    root.setAttribute(kReleaseNumber, QStringLiteral("1"));
}

// Parses `data` into `document`; false with the parser's message in `error`.
bool parseDocument(const QByteArray &data, QDomDocument &document, QString &error)
{
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(data, true, &message, &line, &column)) {
        error = QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column);
        return false;
    }
    return true;
}

bool readWholeFile(const QString &path, QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reading can still fail after a successful open, so the error state is checked once the data
    // is in. An empty file is no error here; parsing refuses it later.
    data = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// Old keys kept as they are and old keys moved to a new key.
const QStringList &keptOldKeys()
{
    // These keys mean the same in the old file and in the layout. A key found neither here, nor
    // among the moved ones, nor handled by loadOldSettings() itself is dropped, and the layout's
    // default stays.
    static const QStringList keys{
        QStringLiteral("MailSend/SMTPServerAddress"),
        QStringLiteral("MailSend/SMTPAuth"),
        QStringLiteral("MailSend/UserNameInEmails"),
        QStringLiteral("MailSend/SMTPPassword"),
        QStringLiteral("MailSend/SMTPUserName"),
        QStringLiteral("MailSend/ReplyEmailAddress"),
        QStringLiteral("FtpProxy/ProxyHost"),
        QStringLiteral("FtpProxy/ProxyType"),
        QStringLiteral("FtpProxy/ProxyUserName"),
        QStringLiteral("FtpProxy/ProxyPassword"),
        QStringLiteral("FtpProxy/ProxyPort"),
        QStringLiteral("MacFileTypes/AddExtension"),
        QStringLiteral("Processing/ConcurrentFileTransfers"),
        QStringLiteral("Processing/ConcurrentExternalProcesses"),
        QStringLiteral("Processing/ScanFolderEverySeconds"),
        QStringLiteral("Processing/ProcessFileOnlyAfterSeconds"),
        QStringLiteral("Processing/ReactivateFlowsUponStartup"),
        QStringLiteral("ErrorHandling/AbortFileTransfersAfter"),
        QStringLiteral("ErrorHandling/AbortProcessesAfter"),
        QStringLiteral("ApplicationData/KeepInternalJobTicketsForHours"),
        QStringLiteral("ApplicationData/KeepLogMessagesForHours"),
        QStringLiteral("ApplicationData/RunCleanupStartingAt"),
        QStringLiteral("ApplicationData/RunCleanupEveryHours"),
        QStringLiteral("InternalCommunication/PortForListeningToOmvika"),
        QStringLiteral("InternalCommunication/PortForListeningToMirabo"),
    };
    return keys;
}

const QHash<QString, QString> &movedOldKeys()
{
    // Old key to new key; the value is carried over unchanged. For example, the text stored under
    // ErrorHandling/AlertFTPDown is written to ProblemAlerts/FTPSiteIsDown.
    static const QHash<QString, QString> keys{
        {QStringLiteral("ErrorHandling/WaitBeforeRetryingFTPSends"),
         QStringLiteral("ErrorHandling/RetryFTPTransfers")},
        {QStringLiteral("ErrorHandling/SendErrorAlertsTo"),
         QStringLiteral("ProblemAlerts/SendProblemAlertsTo")},
        {QStringLiteral("ErrorHandling/AlertProblemFiles"),
         QStringLiteral("ProblemAlerts/ProblemJobArrives")},
        {QStringLiteral("ErrorHandling/AlertMailServerDown"),
         QStringLiteral("ProblemAlerts/MailServerIsDown")},
        {QStringLiteral("ErrorHandling/AlertFTPDown"), QStringLiteral("ProblemAlerts/FTPSiteIsDown")},
        {QStringLiteral("ErrorHandling/AlertNotFinalizedLog"),
         QStringLiteral("ProblemAlerts/ExecutionLogWasNotFinalized")},
        {QStringLiteral("Processing/SavingLogMessages"), QStringLiteral("Logging/SavingLogMessages")},
        {QStringLiteral("ApplicationData/ServerName"), QStringLiteral("InternalCommunication/ServerName")},
    };
    return keys;
}

} // namespace

SarocSettings::SarocSettings()
{
    // Until a load the getters give the layout's defaults of these two
    // ("Yes" and 120 minutes), not "off" and "never".
    m_SMTPAuth = true;
    m_AbortFileTransfersAfter = 120;
}

QByteArray SarocSettings::layoutXml()
{
    // The resources must be registered before the read below, or the path would not be found. A
    // failed read leaves the data empty, which the callers notice as a parse error.
    initServerResources();
    QByteArray data;
    readWholeFile(QStringLiteral(":/server/xml/xml_UserPreferences_") + QStringLiteral("Lomvard")
                      + QStringLiteral(".xml"),
                  data);
    return data;
}

// ------------------------------------------------------------------ getters

namespace {

// Texts leave the lock as copies of their own: a reader on another thread
// never shares string data (and its reference count) with a member that
// submit() may replace meanwhile.
template <typename T>
T ownCopy(const T &value)
{
    return value;
}

QString ownCopy(const QString &value)
{
    // Building the text from its characters and length forces a real copy, where a plain return
    // would only raise the reference count. A null text stays null. Being no template, this
    // overload is preferred for a QString.
    return value.isNull() ? QString() : QString(value.constData(), value.size());
}

} // namespace

// The member may also be an expression, evaluated under the lock: getAbortProcessAfter gives 1440
// for a stored 0 and 30 for a stored 30. The copy is finished before the locker is destroyed. A
// method that already holds m_mutex must read the member itself, as QMutex is not recursive.
#define SAROC_GETTER(type, name, member)      \
    type SarocSettings::name() const          \
    {                                         \
        QMutexLocker locker(&m_mutex);        \
        return ownCopy(member);               \
    }

SAROC_GETTER(QString, getSMTPServerAddress, m_SMTPServerAddress)
SAROC_GETTER(unsigned, getSMTPPort, m_SMTPPort)
SAROC_GETTER(QString, getSMTPUserName, m_SMTPUserName)
SAROC_GETTER(QString, getSMTPPassword, m_SMTPPassword)
SAROC_GETTER(bool, getSMTPAuth, m_SMTPAuth)
SAROC_GETTER(QString, getUserNameInEmail, m_UserNameInEmail)
SAROC_GETTER(QString, getReplyEmailAddress, m_ReplyEmailAddress)
SAROC_GETTER(DVCore::TransferSecurity, getSMTPSecurity, m_SMTPSecurity)
SAROC_GETTER(DVCore::TransferSecurity, getPOP3Security, m_POP3Security)
SAROC_GETTER(QString, getTrustedMailCertificate, m_TrustedMailCertificate)
SAROC_GETTER(QString, getProxyServerAddress, m_ProxyServerAddress)
SAROC_GETTER(QString, getProxyType, m_ProxyType)
SAROC_GETTER(QString, getProxyUserName, m_ProxyUserName)
SAROC_GETTER(QString, getProxyPassword, m_ProxyPassword)
SAROC_GETTER(unsigned, getProxyPort, m_ProxyPort)
SAROC_GETTER(unsigned, getConcurFileTransfers, m_ConcurFileTransfers)
SAROC_GETTER(unsigned, getConcurExternProcesses, m_ConcurExternProcesses)
SAROC_GETTER(unsigned, getScanInputFoldersPeriod, m_ScanInputFoldersPeriod)
SAROC_GETTER(unsigned, getScanIntermFoldersPeriod, m_ScanIntermFoldersPeriod)
SAROC_GETTER(unsigned, getProcessAfterPeriod, m_ProcessAfterPeriod)
SAROC_GETTER(bool, getReactivateFlows, m_ReactivateFlows)
SAROC_GETTER(QString, getLanguageEnvironment, m_LanguageEnvironment)
SAROC_GETTER(QString, getFTPConnections, m_FTPConnections)
SAROC_GETTER(bool, getAddExtension, m_AddExtension)
SAROC_GETTER(unsigned, getAbortFileTransfersAfter, m_AbortFileTransfersAfter)
SAROC_GETTER(unsigned, getAbortProcessAfter, m_AbortProcessAfter == 0 ? 1440u : m_AbortProcessAfter)
SAROC_GETTER(unsigned, getRetryMailTransfers, m_RetryMailTransfers)
SAROC_GETTER(unsigned, getRetryFTPSends, m_RetryFTPSends)
SAROC_GETTER(unsigned, getRetryUnreachableFolder, m_RetryUnreachableFolder)
SAROC_GETTER(unsigned, getRetryFailedExtProcesses, m_RetryFailedExtProcesses)
SAROC_GETTER(QList<SarocEmail>, getSendErrorAlertsTo, m_SendErrorAlertsTo)
SAROC_GETTER(bool, getAlertProblemFiles, m_AlertProblemFiles)
SAROC_GETTER(unsigned, getAlertMailServerDown, m_AlertMailServerDown)
SAROC_GETTER(unsigned, getAlertFTPDown, m_AlertFTPDown)
SAROC_GETTER(unsigned, getFolderIsUnreachable, m_FolderIsUnreachable)
SAROC_GETTER(unsigned, getAlertLongProcess, m_AlertLongProcess)
SAROC_GETTER(bool, getExtProcessFail, m_ExtProcessFail)
SAROC_GETTER(bool, getAlertNotFinalizedLog, m_AlertNotFinalizedLog)
SAROC_GETTER(QString, getAppDataRoot, m_AppDataRoot)
SAROC_GETTER(unsigned, getKeepIJTPeriod, m_KeepIJTPeriod)
SAROC_GETTER(unsigned, getKeepLogPeriod, m_KeepLogPeriod)
SAROC_GETTER(QTime, getCleanUpTime, m_CleanUpTime)
SAROC_GETTER(unsigned, getCleanUpPeriod, m_CleanUpPeriod)
SAROC_GETTER(int, getLogMessaging, m_LogMessaging)
SAROC_GETTER(bool, getExportMessagesToXML, m_ExportMessagesToXML)
SAROC_GETTER(QString, getDestinationFolder, m_DestinationFolder)
SAROC_GETTER(bool, getLogDebugMessages, m_LogDebugMessages)
SAROC_GETTER(bool, getLogTextFile, m_LogTextFile)
SAROC_GETTER(QString, getServerName, m_ServerName)
SAROC_GETTER(bool, getSecureCommunication, m_SecureCommunication)
SAROC_GETTER(unsigned, getOmvikaPort, m_OmvikaPort)
SAROC_GETTER(unsigned, getMiraboPort, m_MiraboPort)
SAROC_GETTER(bool, getCompressClientJobs, m_CompressClientJobs)
SAROC_GETTER(QString, getLanguage, m_Language)
SAROC_GETTER(QString, getLoadMessage, m_LoadMessage)
SAROC_GETTER(QString, getTempFolder, m_TempFolder)
SAROC_GETTER(QString, getBaseFolder, m_BaseFolder)
SAROC_GETTER(QString, getTicketsFolder, m_TicketsFolder)
SAROC_GETTER(QString, getDatasetsFolder, m_DatasetsFolder)
SAROC_GETTER(QString, getPropertySetsFolder, m_PropertySetsFolder)
SAROC_GETTER(QString, getFlowsFolder, m_FlowsFolder)
SAROC_GETTER(QString, getMainFolder, m_MainFolder)
SAROC_GETTER(QString, getLogsFolder, m_LogsFolder)
SAROC_GETTER(QString, getProblemFilesFolder, m_ProblemFilesFolder)

#undef SAROC_GETTER

quint64 SarocSettings::getMaxRequestBytes() const
{
    QMutexLocker locker(&m_mutex);
    // A stored 0 counts as 1 MB, that is 1048576 bytes. Widening comes before the multiplication:
    // 4096 MB is 4294967296 bytes, which no longer fits into 32 bits.
    return quint64(qMax(1u, m_LargestRequestMB)) * 1024 * 1024;
}

unsigned SarocSettings::getRequestDeadlineSeconds() const
{
    QMutexLocker locker(&m_mutex);
    // At least one second, as a stored 0 would leave no time at all.
    return qMax(1u, m_LoginDeadlineSeconds);
}

unsigned SarocSettings::getConnectionsPerAddress() const
{
    QMutexLocker locker(&m_mutex);
    // At least one, since a limit of 0 would allow no connection.
    return qMax(1u, m_ConnectionsPerAddress);
}

void SarocSettings::setLoadMessage(const QString &message)
{
    QMutexLocker locker(&m_mutex);
    m_LoadMessage = message;
}

bool SarocSettings::periodicCleanUpDue(const QDateTime &last, unsigned periodHours,
                                       const QDateTime &now)
{
    // A period of 0 would make every pass a clean-up pass; it means that
    // only the daily clean-up runs.
    if (periodHours == 0)
        return false;
    // Without an earlier clean-up one is due at once. Otherwise, with the last at 10:00 and a
    // period of 6 hours, it is due from 16:00 on, that moment included. The period is widened
    // before it is turned into seconds, so a large one does not overflow.
    return !last.isValid() || last.addSecs(qint64(periodHours) * 3600) <= now;
}

bool SarocSettings::dataRootChanged(QString &oldRoot, QString &newRoot) const
{
    QMutexLocker locker(&m_mutex);
    // Both roots are filled in whatever the result, but they describe a move only when it is true.
    // load() records them.
    oldRoot = m_PreviousDataRoot;
    newRoot = m_NewDataRoot;
    return m_DataRootMoved;
}

// ---------------------------------------------------------- one preference

bool SarocSettings::loadUnrebootSetting(const QString &key, const QString &value)
{
    // Tables pair a key with a pointer to its member, so a further plain setting needs just a row.
    // load() and submit() call this with m_mutex held; locking it here again would block for good.
    // The result tells the caller whether to go on or to refuse the whole document.
    struct NumberMember
    {
        const char *key;
        unsigned SarocSettings::*member;
    };
    static const NumberMember numbers[] = {
        {"MailSend/SMTPPort", &SarocSettings::m_SMTPPort},
        {"FtpProxy/ProxyPort", &SarocSettings::m_ProxyPort},
        {"Processing/ConcurrentExternalProcesses", &SarocSettings::m_ConcurExternProcesses},
        {"Processing/ScanInputFolderEverySeconds", &SarocSettings::m_ScanInputFoldersPeriod},
        {"Processing/ScanIntermFolderEverySeconds", &SarocSettings::m_ScanIntermFoldersPeriod},
        {"Processing/ProcessFileOnlyAfterSeconds", &SarocSettings::m_ProcessAfterPeriod},
        {"ErrorHandling/AbortFileTransfersAfter", &SarocSettings::m_AbortFileTransfersAfter},
        {"ErrorHandling/AbortProcessesAfter", &SarocSettings::m_AbortProcessAfter},
        {"ErrorHandling/RetryMailTransfers", &SarocSettings::m_RetryMailTransfers},
        {"ErrorHandling/RetryFTPTransfers", &SarocSettings::m_RetryFTPSends},
        {"ErrorHandling/RetryUnreachableFolder", &SarocSettings::m_RetryUnreachableFolder},
        {"ErrorHandling/RetryFailedExternalProcesses", &SarocSettings::m_RetryFailedExtProcesses},
        {"ProblemAlerts/LongProcess", &SarocSettings::m_AlertLongProcess},
        {"ProblemAlerts/MailServerIsDown", &SarocSettings::m_AlertMailServerDown},
        {"ProblemAlerts/FTPSiteIsDown", &SarocSettings::m_AlertFTPDown},
        {"ProblemAlerts/FolderIsUnreachable", &SarocSettings::m_FolderIsUnreachable},
        {"ApplicationData/KeepInternalJobTicketsForHours", &SarocSettings::m_KeepIJTPeriod},
        {"ApplicationData/KeepLogMessagesForHours", &SarocSettings::m_KeepLogPeriod},
        {"ApplicationData/RunCleanupEveryHours", &SarocSettings::m_CleanUpPeriod},
        {"InternalCommunication/LargestRequestMB", &SarocSettings::m_LargestRequestMB},
        {"InternalCommunication/LoginDeadlineSeconds", &SarocSettings::m_LoginDeadlineSeconds},
        {"InternalCommunication/ConnectionsPerAddress", &SarocSettings::m_ConnectionsPerAddress},
    };
    struct FlagMember
    {
        const char *key;
        bool SarocSettings::*member;
    };
    static const FlagMember flags[] = {
        {"MailSend/SMTPAuth", &SarocSettings::m_SMTPAuth},
        {"MacFileTypes/AddExtension", &SarocSettings::m_AddExtension},
        {"Processing/ReactivateFlowsUponStartup", &SarocSettings::m_ReactivateFlows},
        {"ProblemAlerts/ProblemJobArrives", &SarocSettings::m_AlertProblemFiles},
        {"ProblemAlerts/ExternalProcessFails", &SarocSettings::m_ExtProcessFail},
        {"ProblemAlerts/ExecutionLogWasNotFinalized", &SarocSettings::m_AlertNotFinalizedLog},
        {"Logging/ExportMessagesToXML", &SarocSettings::m_ExportMessagesToXML},
        {"Logging/LogDebugMessages", &SarocSettings::m_LogDebugMessages},
        {"Logging/LogToTextFile", &SarocSettings::m_LogTextFile},
        {"InternalCommunication/CompressClientJobs", &SarocSettings::m_CompressClientJobs},
    };
    struct TextMember
    {
        const char *key;
        QString SarocSettings::*member;
    };
    static const TextMember texts[] = {
        {"MailSend/SMTPServerAddress", &SarocSettings::m_SMTPServerAddress},
        {"MailSend/SMTPUserName", &SarocSettings::m_SMTPUserName},
        {"MailSend/SMTPPassword", &SarocSettings::m_SMTPPassword},
        {"MailSend/UserNameInEmails", &SarocSettings::m_UserNameInEmail},
        {"MailSend/ReplyEmailAddress", &SarocSettings::m_ReplyEmailAddress},
        {"MailSecurity/TrustedCertificate", &SarocSettings::m_TrustedMailCertificate},
        {"FtpProxy/ProxyHost", &SarocSettings::m_ProxyServerAddress},
        {"FtpProxy/ProxyType", &SarocSettings::m_ProxyType},
        {"FtpProxy/ProxyUserName", &SarocSettings::m_ProxyUserName},
        {"FtpProxy/ProxyPassword", &SarocSettings::m_ProxyPassword},
        {"Processing/LanguageEnvironment", &SarocSettings::m_LanguageEnvironment},
        {"Processing/FTPConnections", &SarocSettings::m_FTPConnections},
        {"InternalCommunication/ServerName", &SarocSettings::m_ServerName},
    };

    // Texts are taken as they are, empty ones included. The keys are compared exactly, with upper
    // and lower case distinguished.
    for (const TextMember &entry : texts) {
        if (key == QLatin1String(entry.key)) {
            this->*entry.member = value;
            return true;
        }
    }
    for (const FlagMember &entry : flags) {
        if (key == QLatin1String(entry.key)) {
            // Exactly "Yes" switches a flag on. Anything else, "yes" and "true" included, means
            // off and is not reported as an error.
            this->*entry.member = value == kYes;
            return true;
        }
    }
    for (const NumberMember &entry : numbers) {
        if (key == QLatin1String(entry.key)) {
            unsigned parsed = 0;
            const bool ok = parseUnsigned(value, parsed);
            // A text that is no number sets 0 and returns false, which makes the caller give up.
            this->*entry.member = ok ? parsed : 0;
            return ok;
        }
    }
    if (key == QLatin1String("Processing/ConcurrentFileTransfers")) {
        unsigned parsed = 0;
        if (!parseUnsigned(value, parsed)) {
            m_ConcurFileTransfers = 0;
            return false;
        }
        // At least one transfer has to be allowed: "0" becomes 1, while "4" stays 4.
        m_ConcurFileTransfers = parsed == 0 ? 1 : parsed;
        return true;
    }
    if (key == QLatin1String("MailSecurity/SMTPSecurity"))
        return mailSecurityFromText(value, &m_SMTPSecurity);
    if (key == QLatin1String("MailSecurity/POP3Security"))
        return mailSecurityFromText(value, &m_POP3Security);
    if (key == QLatin1String("Logging/SavingLogMessages")) {
        // The two words are kept as 0 and 1, which is what getLogMessaging() returns. Any other
        // word is refused and the mode stays as it was.
        if (value == QLatin1String("Fast"))
            m_LogMessaging = 0;
        else if (value == QLatin1String("Safe"))
            m_LogMessaging = 1;
        else
            return false;
        return true;
    }
    if (key == QLatin1String("ApplicationData/RunCleanupStartingAt")) {
        // A text not of the form "03:30" gives an invalid QTime and no failure, so users of
        // getCleanUpTime() have to expect one.
        m_CleanUpTime = QTime::fromString(value, QStringLiteral("hh:mm"));
        return true;
    }
    if (key == QLatin1String("ProblemAlerts/SendProblemAlertsTo")) {
        m_SendErrorAlertsTo = decodeEmailInfo(value);
        return true;
    }
    return true; // the data root, the destination, the ports, the secure flag, old keys
}

bool SarocSettings::mailSecurityFromText(const QString &text, DVCore::TransferSecurity *security)
{
    static const struct
    {
        const char *text;
        DVCore::TransferSecurity security;
    } modes[] = {
        {"STARTTLS when offered", DVCore::TransferSecurity::ExplicitTry},
        {"STARTTLS", DVCore::TransferSecurity::ExplicitRequired},
        {"SSL/TLS", DVCore::TransferSecurity::Implicit},
        {"None", DVCore::TransferSecurity::None},
    };
    // The whole text is compared, so "STARTTLS" is not mistaken for "STARTTLS when offered" and
    // the order of the rows does not matter.
    for (const auto &mode : modes) {
        if (text == QLatin1String(mode.text)) {
            *security = mode.security;
            return true;
        }
    }
    return false; // the mode stays as it was
}

QList<SarocEmail> SarocSettings::decodeEmailInfo(const QString &text)
{
    QList<SarocEmail> result;
    // No text means that nobody is to be alerted; it is a normal value and not worth a message.
    if (text.isEmpty())
        return result;
    const QString context = QStringLiteral("SarocSettings::decodeEmailInfo");
    QDomDocument document;
    QString error;
    if (!parseDocument(text.toUtf8(), document, error)) {
        log_assert(QStringLiteral("Parse error: ") + error, context);
        return result;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("ValueDescription")) {
        log_assert(QStringLiteral("The XML string does not represent email info"), context);
        return result;
    }
    // The preference's value is an XML document of its own, with one Value for each mail. A Value
    // with SendTo="a;;b", UseHtml="Yes" and the text "Hi" gives the addresses a and b, HTML on and
    // the body "Hi"; the empty part between the semicolons is skipped.
    for (QDomElement value = root.firstChildElement(QStringLiteral("Value")); !value.isNull();
         value = value.nextSiblingElement(QStringLiteral("Value"))) {
        SarocEmail email;
        email.addresses = value.attribute(QStringLiteral("SendTo"))
                              .split(QLatin1Char(';'), Qt::SkipEmptyParts);
        email.useHtml = value.attribute(QStringLiteral("UseHtml")) == kYes;
        email.body = value.text();
        result.append(email);
    }
    return result;
}

// ------------------------------------------------------------ data root

QString SarocSettings::getFolderPath(const QString &name) const
{
    // Gives the folder directly below the data root and makes it when missing; the root itself is
    // never made here. Callers hold m_mutex, since m_AppDataRoot is read. An empty result means
    // that the root is unset or missing, or that the folder can't be had.
    if (m_AppDataRoot.isEmpty())
        return QString();
    QDir root(m_AppDataRoot);
    if (!root.exists())
        return QString();
    if (!root.exists(name) && !root.mkdir(name))
        return QString();
    const QString path = root.absoluteFilePath(name);
    // exists() and mkdir() do not tell a file from a folder: a plain file of that name gets this
    // far and is refused here.
    return QFileInfo(path).isDir() ? path : QString();
}

QString SarocSettings::getDataFolder(const QString &kind)
{
    // Any kind other than "userdata" means the system folder. Below it come a folder named after
    // the company and, inside that, one named after the server; both are made when missing.
    QString base = kind == QLatin1String("userdata") ? DVCore::AppPaths::userDataFolder()
                                                     : DVCore::AppPaths::systemDataFolder();
    const QString context = QStringLiteral("SarocSettings::getSystemDataFolder");
    if (base.isEmpty()) {
        log_assert(QStringLiteral("Directory couldn't be created: ") + kind, context);
        return QString();
    }
    const QStringList levels{DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
                             DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal)};
    for (QString level : levels) {
        // A name left empty by the customisation ("" + " Server") makes no
        // folder name of blanks.
        level = level.trimmed();
        if (level.isEmpty())
            continue;
        QDir dir(base);
        // mkdir() makes one level at a time, so each level is made inside the one found or made
        // just before.
        if (!dir.exists(level) && !dir.mkdir(level)) {
            log_assert(QStringLiteral("Directory couldn't be created: ") + level, context);
            return QString();
        }
        base = dir.absoluteFilePath(level);
    }
    return base;
}

bool SarocSettings::moveAppData(const QString &from, const QString &to)
{
    // Works in two passes: everything is copied first, and the source is emptied only after the
    // last copy succeeded. A failure while copying therefore returns false with the source still
    // complete, and load() can go on using it.
    const QString context = QStringLiteral("SarocSettings::moveAppData");
    QDir source(from);
    QDir target(to);
    if (from.isEmpty() || to.isEmpty() || !source.exists() || !target.exists())
        return false;
    // The same folder, or one inside the other, would copy files over
    // themselves or into the copy being made.
    const QString fromPath = source.canonicalPath() + QLatin1Char('/');
    // The added slash makes the comparison one of whole folder names: "/data/root2/" does not
    // start with "/data/root/", although the bare paths would match. Canonical paths also see
    // through symbolic links.
    const QString toPath = target.canonicalPath() + QLatin1Char('/');
    if (fromPath.startsWith(toPath) || toPath.startsWith(fromPath)) {
        log_assert(QStringLiteral("Can't move data into itself: ") + from, context);
        return false;
    }

    const QStringList files = source.entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : files) {
        if (!DVCore::FileHandler::copy(source.absoluteFilePath(name), target.absoluteFilePath(name))) {
            log_assert(QStringLiteral("Can't copy file: ") + source.absoluteFilePath(name), context);
            return false;
        }
    }
    const QStringList folders = source.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : folders) {
        if (!DVCore::FileHandler::copy(source.absoluteFilePath(name), target.absoluteFilePath(name))) {
            log_assert(QStringLiteral("Can't copy dir: ") + source.absoluteFilePath(name), context);
            return false;
        }
    }
    // The target is complete from here on. What can't be removed from the source is left over but
    // does not turn the move into a failure.
    for (const QString &name : source.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
        if (!DVCore::FileHandler::removeFile(source.absoluteFilePath(name)))
            log_debug(QStringLiteral("Can't remove file: ") + source.absoluteFilePath(name), context);
    }
    for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!DVCore::FileHandler::removeFolder(source.absoluteFilePath(name)))
            log_debug(QStringLiteral("Can't remove subfolder: ") + source.absoluteFilePath(name),
                      context);
    }
    return true;
}

bool SarocSettings::resolveFolders()
{
    // Each row names a folder below the data root, the member for its path, and whether the server
    // can do without it. A missing PropertySets folder leaves its path empty but does not make the
    // result false.
    struct FolderMember
    {
        const char *name;
        QString SarocSettings::*member;
        bool required;
    };
    static const FolderMember folders[] = {
        {"temp", &SarocSettings::m_TempFolder, true},
        {"backing", &SarocSettings::m_BaseFolder, true},
        {"tickets", &SarocSettings::m_TicketsFolder, true},
        {"datasets", &SarocSettings::m_DatasetsFolder, true},
        {"PropertySets", &SarocSettings::m_PropertySetsFolder, false},
        {"flows", &SarocSettings::m_FlowsFolder, true},
        {"settings", &SarocSettings::m_MainFolder, true},
        {"logs", &SarocSettings::m_LogsFolder, true},
        {"ProblemFiles", &SarocSettings::m_ProblemFilesFolder, true},
    };
    bool ok = !m_AppDataRoot.isEmpty();
    for (const FolderMember &folder : folders) {
        // The loop goes on after a failure, so every path is set anew and none still points into
        // an earlier root.
        this->*folder.member = getFolderPath(QString::fromLatin1(folder.name));
        if (folder.required && (this->*folder.member).isEmpty())
            ok = false;
    }
    return ok;
}

QString SarocSettings::settingsFilePath() const
{
    // Needs m_MainFolder to be set, by resolveFolders() or loadDefaults(): with an empty one the
    // path would lie in the current directory.
    return QDir(m_MainFolder).absoluteFilePath(SETTINGS_FILE_NAME);
}

bool SarocSettings::saveDocument(QDomDocument &document, const QString &path) const
{
    // The file holds the mail and proxy passwords: owner-only from the
    // start. The safe save keeps the permissions of the file it replaces.
    bool created = false;
    // A new file is made empty and closed to others before any password is written to it. NewOnly
    // makes the open fail if the file has appeared in the meantime, and then it is not counted as
    // made here.
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.close();
            created = true;
        }
    }
    if (!DVCore::FileHandler::saveDomElement(document, path)) {
        // An empty file left behind would be found by a later load and fail to parse, so the one
        // made above is removed again.
        if (created)
            QFile::remove(path);
        return false;
    }
    // A file that was there before may have had wider permissions, which the save kept.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// -------------------------------------------------------------- the file

bool SarocSettings::load(const QString &path)
{
    // Takes the preferences in document order and stops at the first one it can't accept. Changes
    // made on the way, such as a resolved root or a port from the designer's records, are gathered
    // in the document and written back once at the end.
    const QString context = QStringLiteral("SarocSettings::load");
    SettingsDeferredLog messages;
    QMutexLocker locker(&m_mutex);
    if (path.isEmpty())
        return false;
    QByteArray data;
    if (!readWholeFile(path, data)) {
        messages.assertion(QStringLiteral("Failed open file: ") + path, context);
        return false;
    }
    QDomDocument document;
    QString error;
    if (!parseDocument(data, document, error)) {
        messages.assertion(QStringLiteral("Parse error: ") + error, context);
        return false;
    }
    QDomElement root = document.documentElement();
    if (root.tagName() != kUserPreferences) {
        messages.assertion(kNotPreferences, context);
        return false;
    }
    bool changed = false;
    // Another version is no failure: it is recorded, the file is stamped with the present one and
    // saved, and the next load finds nothing to report.
    if (!isCurrentVersion(root)) {
        messages.assertion(QStringLiteral("Wendro version change has been detected"), context);
        SettingsRecords::setVersionChanged(kYes);
        setCurrentVersion(root);
        changed = true;
    }

    // The default destination lies below the data root, yet its preference may come before the
    // root's in the document. It is then only remembered, and filled in as soon as the root is
    // known.
    bool rootKnown = false;
    QDomElement destination; // remembered destination element
    bool destinationPending = false;
    // Needs m_AppDataRoot and the remembered destination element, so it must not run before both
    // are set.
    const auto useXmlLogs = [&]() {
        const QString folder = getFolderPath(kXmlLogs);
        if (folder.isEmpty())
            return false;
        m_DestinationFolder = folder;
        setValueOf(destination, folder);
        changed = true;
        return true;
    };

    for (QDomElement pref : preferencesOf(document)) {
        const QString key = pref.attribute(kKey);
        QString value = valueOf(pref);
        if (key == kDataRootKey) {
            // A file holding the shipped choice rather than a folder (the
            // shipped preferences copied in place) stores the folder it
            // names, as a submit would have.
            bool resolved = false;
            if (!resolveRootChoice(locker, pref, value, resolved))
                return false;
            changed = changed || resolved;
            m_AppDataRoot = value;
            // The attribute is the request for a move left by submit(). If the server ran in "/a"
            // when "/b" was submitted, the file says "/b" with Path "/a", and this load moves the
            // data.
            QString previous = pref.attribute(kPath);
            if (!previous.isEmpty() && QDir(previous) == QDir(value)) {
                // A move onto itself would copy every file over itself and
                // then remove it.
                pref.removeAttribute(kPath);
                changed = true;
                previous.clear();
            }
            if (!previous.isEmpty()) {
                // Asked before the move, because it decides what a failed one means: with the old
                // folder there, the server stays in it; without it, there is nothing to go back
                // to.
                const bool previousExists = QFileInfo(previous).isDir();
                if (moveAppData(previous, value)) {
                    messages.debug(QStringLiteral("Data was moved from a previous location: ")
                                       + previous,
                                   context);
                    // Remembered for dataRootChanged(), since texts stored elsewhere may still
                    // name the old root.
                    m_PreviousDataRoot = previous;
                    m_NewDataRoot = value;
                    m_DataRootMoved = true;
                } else {
                    messages.debug(QStringLiteral("Data can not be copied from a previous location: ")
                                       + previous,
                                   context);
                    if (previousExists) {
                        // The data stays where it was: the server goes on
                        // with the old root rather than with a partial copy.
                        m_AppDataRoot = previous;
                        setValueOf(pref, previous);
                    } else {
                        // Nothing left to keep: the new root it is.
                        m_PreviousDataRoot = previous;
                        m_NewDataRoot = value;
                        m_DataRootMoved = true;
                    }
                }
                // Removed whatever the outcome, so that a move is tried once and not again at
                // every start.
                pref.removeAttribute(kPath);
                changed = true;
            }
            // Has to follow the decision about the move: m_AppDataRoot may have gone back to the
            // previous root, and the folders must belong to the root finally used.
            if (!resolveFolders())
                return false;
            if (destinationPending && !useXmlLogs())
                return false;
            destinationPending = false;
            // loadDefaults() reads this record to find the settings of an earlier version.
            SettingsRecords::setSettingsFolder(m_MainFolder);
            rootKnown = true;
        } else if (key == kDestinationKey) {
            if (value.isEmpty())
                return false;
            destination = pref;
            // A destination marked as default is worked out anew and its stored path ignored, so
            // it follows the data root when that moves. One chosen by the operator is taken as it
            // stands.
            if (pref.attribute(kDefault) == kYes) {
                if (rootKnown) {
                    if (!useXmlLogs())
                        return false;
                } else {
                    destinationPending = true;
                }
            } else {
                m_DestinationFolder = value;
            }
        } else if (key == kOmvikaPortKey) {
            unsigned port = 0;
            if (!parseUnsigned(value, port))
                return false;
            m_OmvikaPort = port;
            // A port set by the customisation counts only from 49152 to 65535: "50123" is handed
            // on as 50123, whereas "8080" becomes 0. As 0 is no valid port, isValidPort() would
            // refuse it and the file's value would stay.
            unsigned custom = 0;
            if (!parseUnsigned(DVCore::EnvManager::appCustomPortNumber(), custom) || custom < 49152
                || custom > 65535)
                custom = 0;
            unsigned designer = 0;
            // A record that is no port leaves the file's value.
            if (isValidPort(SettingsRecords::designerValue(key, QString::number(custom)).toString(),
                            designer)
                && designer != port) {
                m_OmvikaPort = designer;
                setValueOf(pref, QString::number(designer));
                changed = true;
            }
        } else if (key == kMiraboPortKey) {
            unsigned port = 0;
            if (!parseUnsigned(value, port))
                return false;
            m_MiraboPort = port;
            unsigned designer = 0;
            // Works like the other port, except that the file's own value is handed along instead
            // of one from the customisation. A valid port in the designer's records wins over the
            // file and is written back to it.
            if (isValidPort(SettingsRecords::designerValue(key, QString::number(port)).toString(),
                            designer)
                && designer != port) {
                m_MiraboPort = designer;
                setValueOf(pref, QString::number(designer));
                changed = true;
            }
        } else if (key == kSecureKey) {
            // Set here and not in loadUnrebootSetting(), so a submitted change is stored at once
            // but takes effect with the next load.
            m_SecureCommunication = value == kYes;
        } else if (key == kCompressKey) {
            m_CompressClientJobs = value == kYes;
        } else if (!loadUnrebootSetting(key, value)) {
            return false;
        }
    }
    // The language is not one of the file's preferences; it comes from the designer's records.
    m_Language = SettingsRecords::designerValue(QStringLiteral("UserInterface/Language"), m_Language)
                     .toString();

    // Saved below the root finally used, which is not always where the file was read: after a
    // move, the path given may lie in the folder just emptied.
    if (changed && !saveDocument(document, settingsFilePath())) {
        messages.assertion(QStringLiteral("Failed save file: ") + path, context);
        return false;
    }
    return true;
}

bool SarocSettings::loadDefaults()
{
    const QString context = QStringLiteral("SarocSettings::loadDefaults");
    QDomDocument document;
    QString target;
    {
        // The lock ends with this block. loadOldSettings() and load() below lock m_mutex
        // themselves and would block for good if it were still held.
        SettingsDeferredLog messages;
        QMutexLocker locker(&m_mutex);
        QString error;
        if (!parseDocument(layoutXml(), document, error)) {
            messages.assertion(QStringLiteral("Parse error: ") + error, context);
            return false;
        }
        if (document.documentElement().tagName() != kUserPreferences) {
            messages.assertion(kNotPreferences, context);
            return false;
        }
        // As in load(), a default destination met before the data root waits until the root is
        // known.
        bool rootKnown = false;
        QDomElement destination;
        bool destinationPending = false;
        const auto useXmlLogs = [&]() {
            const QString folder = getFolderPath(kXmlLogs);
            if (folder.isEmpty())
                return false;
            m_DestinationFolder = folder;
            setValueOf(destination, folder);
            return true;
        };
        // Only what is needed to place and complete the file is worked out here: the root, the
        // destination and the server's name. All other values reach the members through the load
        // at the end.
        for (QDomElement pref : preferencesOf(document)) {
            const QString key = pref.attribute(kKey);
            QString value = valueOf(pref);
            if (key == kDataRootKey) {
                if (value.isEmpty())
                    return false;
                if (value == QLatin1String("userdata") || value == QLatin1String("systemdata")) {
                    // The root is the shipped choice at this point; the lock is released while its
                    // folder is found or made, and taken again before the document or a member is
                    // changed.
                    locker.unlock(); // getDataFolder logs
                    value = getDataFolder(value);
                    locker.relock();
                    if (value.isEmpty())
                        return false;
                    setValueOf(pref, value);
                }
                if (!QFileInfo(value).isDir())
                    return false;
                m_AppDataRoot = value;
                // The settings folder is enough to know where the file goes; load() finds the
                // others.
                m_MainFolder = getFolderPath(QStringLiteral("settings"));
                if (m_MainFolder.isEmpty())
                    return false;
                if (destinationPending && !useXmlLogs())
                    return false;
                destinationPending = false;
                rootKnown = true;
            } else if (key == kDestinationKey) {
                if (value.isEmpty())
                    return false;
                destination = pref;
                if (pref.attribute(kDefault) == kYes) {
                    if (rootKnown) {
                        if (!useXmlLogs())
                            return false;
                    } else {
                        destinationPending = true;
                    }
                } else {
                    m_DestinationFolder = value;
                }
            } else if (key == kServerNameKey) {
                if (value.compare(kDefault, Qt::CaseInsensitive) == 0) {
                    m_ServerName = DVCore::EnvManager::appServerName(DVCore::ProductCustom);
                    setValueOf(pref, m_ServerName);
                }
            }
        }
        // Worked out while the lock is still held, since it reads m_MainFolder.
        target = settingsFilePath();
    }

    const QString oldFolder = SettingsRecords::settingsFolder();
    if (!oldFolder.isEmpty() && QFileInfo(oldFolder).isDir()
        && QFileInfo::exists(QDir(oldFolder).absoluteFilePath(QStringLiteral("settings.xml")))) {
        // The values of an earlier version: the load that follows sees the
        // version change.
        loadOldSettings(QDir(oldFolder).absoluteFilePath(QStringLiteral("settings.xml")), document);
        // With old settings found, the new file goes next to them and not into the folder worked
        // out above.
        target = QDir(oldFolder).absoluteFilePath(SETTINGS_FILE_NAME);
    } else {
        // Defaults written by this version are no version change.
        setCurrentVersion(document.documentElement());
    }
    if (!saveDocument(document, target)) {
        log_assert(QStringLiteral("Failed save file: ") + target, context);
        return false;
    }
    // The file just written is read back, so a first start takes the same path as later ones and
    // the members match what is stored.
    return load(target);
}

bool SarocSettings::mergeDefaults(const QString &path)
{
    // The layout is the base and the stored values are laid over it. A preference new in the
    // layout keeps its default, and one the layout no longer has disappears from the file. No
    // member changes: the result shows after the next load.
    const QString context = QStringLiteral("SarocSettings::mergeDefaults");
    SettingsDeferredLog messages;
    QMutexLocker locker(&m_mutex);
    if (path.isEmpty())
        return false;
    QByteArray data;
    if (!readWholeFile(path, data)) {
        messages.assertion(QStringLiteral("Failed open file: ") + path, context);
        return false;
    }
    QDomDocument stored;
    QDomDocument layout;
    QString error;
    if (!parseDocument(data, stored, error)) {
        messages.assertion(QStringLiteral("Parse error: ") + error, context);
        return false;
    }
    if (stored.documentElement().tagName() != kUserPreferences) {
        messages.assertion(kNotPreferences, context);
        return false;
    }
    if (!parseDocument(layoutXml(), layout, error)) {
        messages.assertion(QStringLiteral("Parse error: ") + error, context);
        return false;
    }
    QDomElement layoutRoot = layout.documentElement();
    if (layoutRoot.tagName() != kUserPreferences) {
        messages.assertion(kNotPreferences, context);
        return false;
    }
    const QDomElement storedRoot = stored.documentElement();
    // The stored version wins over the layout's, so that load() can still see that the file comes
    // from another version.
    for (const QString &name : {kMajor, kUpdate, kReleaseString, kReleaseNumber}) {
        if (storedRoot.hasAttribute(name))
            layoutRoot.setAttribute(name, storedRoot.attribute(name));
    }

    // Holds several elements for one key, so a preference that stands in more than one group gets
    // the stored value in every place.
    QMultiHash<QString, QDomElement> layoutByKey;
    for (const QDomElement &pref : preferencesOf(layout))
        layoutByKey.insert(pref.attribute(kKey), pref);

    bool haveOldScan = false;
    QString oldScan;
    for (const QDomElement &pref : preferencesOf(stored)) {
        const QString key = pref.attribute(kKey);
        const QString value = valueOf(pref);
        if (key == kOldScanKey) {
            haveOldScan = true;
            oldScan = value;
        }
        const QList<QDomElement> targets = layoutByKey.values(key);
        for (QDomElement target : targets) {
            setValueOf(target, value);
            // The attributes carry state of their own: Path is a move of the data root still to be
            // done, and Default says that the destination follows the root. Without them both
            // would be forgotten.
            if (!pref.attribute(kPath).isEmpty())
                target.setAttribute(kPath, pref.attribute(kPath));
            if (!pref.attribute(kDefault).isEmpty())
                target.setAttribute(kDefault, pref.attribute(kDefault));
        }
    }
    // Done after the loop, so the old key wins wherever it stands in the file: with 30 under the
    // old key and 10 under the new one, the result is 30.
    if (haveOldScan) {
        for (QDomElement target : layoutByKey.values(kScanInputKey))
            setValueOf(target, oldScan);
    }
    if (!saveDocument(layout, path)) {
        messages.assertion(QStringLiteral("Failed save file: ") + path, context);
        return false;
    }
    return true;
}

bool SarocSettings::submit(const QString &text)
{
    // Takes the designer's document as the new settings file. The save comes after the last
    // preference, so a refused one returns early and leaves the stored file as it was.
    const QString context = QStringLiteral("SarocSettings::submit");
    SettingsDeferredLog messages;
    QMutexLocker locker(&m_mutex);
    if (text.isEmpty())
        return false;
    QDomDocument document;
    QString error;
    if (!parseDocument(text.toUtf8(), document, error)) {
        messages.assertion(QStringLiteral("Parse error: ") + error, context);
        return false;
    }
    QDomElement root = document.documentElement();
    if (root.tagName() != kUserPreferences) {
        messages.assertion(kNotPreferences, context);
        return false;
    }
    // The document may come without version attributes or with others; stamped like this, it is no
    // version change for the next load.
    setCurrentVersion(root);

    for (QDomElement pref : preferencesOf(document)) {
        const QString key = pref.attribute(kKey);
        QString value = valueOf(pref);
        // What this run's start option forces is no choice of the operator's.
        pref.removeAttribute(kForcedBy);
        // A new root is only noted, in Path, and m_AppDataRoot stays: the running server keeps its
        // folders until the next load moves the data. Running in "/a", a submitted "/b" is stored
        // as "/b" with Path "/a". The new folder must already exist.
        if (key == kDataRootKey) {
            if (value.isEmpty())
                return false;
            bool resolved = false;
            if (!resolveRootChoice(locker, pref, value, resolved))
                return false;
            if (!QFileInfo(value).isDir())
                return false;
            // A document from the designer may still carry the attribute of
            // an earlier submission: only a root other than the current one
            // records a move.
            if (QDir(value) != QDir(m_AppDataRoot))
                pref.setAttribute(kPath, m_AppDataRoot);
            else
                pref.removeAttribute(kPath);
        } else if (key == kDestinationKey) {
            if (value.isEmpty())
                return false;
            const QString xmlLogs = getFolderPath(kXmlLogs);
            // The word in any case stands for the XML logs folder. It is replaced by the real
            // path, and the attribute records that it was the default.
            if (value.compare(kDefault, Qt::CaseInsensitive) == 0) {
                if (xmlLogs.isEmpty())
                    return false;
                m_DestinationFolder = xmlLogs;
                setValueOf(pref, xmlLogs);
                pref.setAttribute(kDefault, kYes);
            } else {
                m_DestinationFolder = value;
                // Choosing the XML logs folder by its path counts as the default too, so such a
                // destination also follows a later move of the data root.
                pref.setAttribute(kDefault, value == xmlLogs ? kYes : QStringLiteral("No"));
            }
        } else if (key == kOmvikaPortKey || key == kMiraboPortKey) {
            // Stored for the next start, whose load fails on a port that
            // does not parse: such a value is refused here.
            unsigned port = 0;
            if (!isValidPort(value, port))
                return false;
        } else {
            if ((key == kSmtpPasswordKey || key == kProxyPasswordKey)
                && value == PASSWORD_PLACEHOLDER) {
                // The designer never saw the password: keep the stored one.
                value = key == kSmtpPasswordKey ? m_SMTPPassword : m_ProxyPassword;
                // The password has to be in the document as well as in the member, or the stars
                // themselves would be saved as the password.
                setValueOf(pref, value);
            }
            if (!loadUnrebootSetting(key, value))
                return false;
        }
    }
    // This is the settings folder of the root in use, even when another root was submitted: that
    // is where the next start still finds the file.
    const QString target = settingsFilePath();
    if (!saveDocument(document, target)) {
        messages.assertion(QStringLiteral("Failed save file: ") + target, context);
        return false;
    }
    return true;
}

QString SarocSettings::getXml(const QString &path) const
{
    const QString context = QStringLiteral("SarocSettings::getXml");
    SettingsDeferredLog messages;
    QMutexLocker locker(&m_mutex);
    if (path.isEmpty())
        return QString();
    QByteArray data;
    if (!readWholeFile(path, data)) {
        messages.assertion(QStringLiteral("Failed open file: ") + path, context);
        return QString();
    }
    QDomDocument document;
    QString error;
    if (!parseDocument(data, document, error)) {
        messages.assertion(QStringLiteral("Parse error: ") + error, context);
        return QString();
    }
    // The text is written anew from the parsed document, so a damaged file gives a null text and
    // never a broken one. Passwords are still in it as stored; getXmlForDesigner() covers them.
    return document.toString(1);
}

QString SarocSettings::getXmlForDesigner(const QString &path, bool textLogForced) const
{
    // getXml() takes the lock itself, so none is taken here. What follows works on a parsed copy,
    // and neither the file nor the members change.
    const QString xml = getXml(path);
    if (xml.isNull())
        return xml;
    QDomDocument document;
    QString error;
    if (!parseDocument(xml.toUtf8(), document, error))
        return QString();
    for (QDomElement pref : preferencesOf(document)) {
        const QString key = pref.attribute(kKey);
        // An empty password stays empty, so the designer can tell that none is set. Any other
        // becomes the placeholder, whatever its length.
        if ((key == kSmtpPasswordKey || key == kProxyPasswordKey) && !valueOf(pref).isEmpty())
            setValueOf(pref, PASSWORD_PLACEHOLDER);
        // A mark that got into the file is removed first, so the attribute shows the state of this
        // run alone.
        pref.removeAttribute(kForcedBy);
        if (key == kTextLogKey && textLogForced)
            pref.setAttribute(kForcedBy, kTextLogOption);
    }
    return document.toString(1);
}

// ------------------------------------------------------- old settings

void SarocSettings::setUPvalue(QDomDocument &document, const QString &key, const QString &value)
{
    if (document.documentElement().tagName() != kUserPreferences) {
        log_assert(kNotPreferences, QStringLiteral("SarocSettings::loadOld"));
        return;
    }
    // Searches the whole document and changes the first preference with this key. If there is
    // none, nothing happens, so an old value without a place in the layout is lost silently.
    const QDomNodeList prefs = document.elementsByTagName(kUserPreference);
    for (int i = 0; i < prefs.count(); ++i) {
        QDomElement pref = prefs.at(i).toElement();
        if (pref.attribute(kKey) == key) {
            setValueOf(pref, value);
            return;
        }
    }
}

bool SarocSettings::loadOldSettings(const QString &path, QDomDocument &document)
{
    // Copies the values of an old file into the new document. Must be called without m_mutex,
    // which is locked below for the data root. On a false result, values copied before the failure
    // stay in the document, and loadDefaults() goes on with them.
    const QString context = QStringLiteral("SarocSettings::loadOld");
    if (path.isEmpty())
        return false;
    QByteArray data;
    if (!readWholeFile(path, data)) {
        log_assert(QStringLiteral("Failed open file: ") + path, context);
        return false;
    }
    QDomDocument old;
    QString error;
    if (!parseDocument(data, old, error)) {
        log_assert(QStringLiteral("Parse error: ") + error, context);
        return false;
    }
    if (old.documentElement().tagName() != kUserPreferences) {
        log_assert(QStringLiteral("The file is not a user preferences old data file"), context);
        return false;
    }
    // The scan period of earlier versions is the input folders' period now;
    // it wins over a value stored under the new key, as at a start.
    bool haveOldScan = false;
    QString oldScan;
    for (const QDomElement &pref : preferencesOf(old)) {
        const QString key = pref.attribute(kKey);
        QString value = valueOf(pref);
        if (key == kOldScanKey) {
            haveOldScan = true;
            oldScan = value;
        }
        if (key == kDataRootKey) {
            if (value.isEmpty())
                return false;
            // The old file may hold the choice as well; the folder it names is stored instead. No
            // Path is set: the old root is used where it is and nothing is moved.
            if (value == QLatin1String("userdata") || value == QLatin1String("systemdata")) {
                value = getDataFolder(value);
                if (value.isEmpty())
                    return false;
            }
            if (!QFileInfo(value).isDir())
                return false;
            QString settingsFolder;
            {
                // The root must be set before getFolderPath() is called, which reads it. Both
                // happen under one lock, so no other thread sees the new root with the old
                // settings folder.
                QMutexLocker locker(&m_mutex);
                m_AppDataRoot = value;
                settingsFolder = getFolderPath(QStringLiteral("settings"));
                m_MainFolder = settingsFolder;
            }
            setUPvalue(document, key, value);
            if (settingsFolder.isEmpty())
                return false;
        } else if (keptOldKeys().contains(key)) {
            setUPvalue(document, key, value);
        } else if (movedOldKeys().contains(key)) {
            setUPvalue(document, movedOldKeys().value(key), value);
        }
    }
    // Written last, so it replaces whatever the loop stored for the input folders: 30 under the
    // old key beats 10 under the new one.
    if (haveOldScan)
        setUPvalue(document, kScanInputKey, oldScan);
    return true;
}

// ------------------------------------------------------- AppleScript programs

QString SarocSettings::getAppleScriptCompiler()
{
    // Read from the user's settings store at each call. The XML file and its members are not
    // involved, so m_mutex is not needed and a change shows at the next call.
    return SettingsRecords::text(*SettingsRecords::serverStore(QSettings::UserScope),
                                 QStringLiteral("AppleScript/Compiler"));
}

QString SarocSettings::getAppleScriptRunner()
{
    return SettingsRecords::text(*SettingsRecords::serverStore(QSettings::UserScope),
                                 QStringLiteral("AppleScript/ScriptRunner"));
}

QString SarocSettings::getSSLKeyPassword()
{
    // Kept in the settings store and not among the preferences, so it is not part of what
    // getXmlForDesigner() hands out.
    return SettingsRecords::text(*SettingsRecords::serverStore(QSettings::UserScope),
                                 QStringLiteral("InternalCommunication/SSLKeyPassword"));
}

// ------------------------------------------------------- plug-in records

QString SarocSettings::getPluginAttribute(const QString &plugin, const QString &attribute)
{
    // The slashes form groups in QSettings: the attribute "ApplicationPath" of a plug-in "Zip" is
    // stored as PluginsInfo/Zip/ApplicationPath. A slash inside a name would open a further group.
    return SettingsRecords::text(*SettingsRecords::serverStore(QSettings::UserScope),
                                 QStringLiteral("PluginsInfo/") + plugin + QLatin1Char('/') + attribute);
}

void SarocSettings::setPluginAttribute(const QString &plugin, const QString &attribute,
                                       const QString &value)
{
    // Must build the same key as getPluginAttribute(), or a stored value would not be found again.
    SettingsRecords::serverStore(QSettings::UserScope)
        ->setValue(QStringLiteral("PluginsInfo/") + plugin + QLatin1Char('/') + attribute, value);
}

QString SarocSettings::getPluginAppPath(const QString &plugin)
{
    return getPluginAttribute(plugin, QStringLiteral("ApplicationPath"));
}

QString SarocSettings::getPluginAppPathState(const QString &plugin)
{
    return getPluginAttribute(plugin, QStringLiteral("ApplicationPathState"));
}

void SarocSettings::setPluginAppPath(const QString &plugin, const QString &path)
{
    // The path is stored even when nothing exists there. Only an existing one also sets the state
    // to "Present"; otherwise the earlier state stays, and it is up to the caller to set another
    // through setPluginAppPathState().
    setPluginAttribute(plugin, QStringLiteral("ApplicationPath"), path);
    if (!path.isEmpty() && QFileInfo::exists(path))
        setPluginAppPathState(plugin, APP_PATH_PRESENT_STATE);
}

void SarocSettings::setPluginAppPathState(const QString &plugin, const QString &state)
{
    // Any text is stored as it is; the APP_ constants at the top are the states meant for it.
    setPluginAttribute(plugin, QStringLiteral("ApplicationPathState"), state);
}
