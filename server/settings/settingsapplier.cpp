/*
 * Hands the values of the settings model to the core's singletons and static setters, and
 * exchanges the settings document with the designer. loadSettings has to run first, because the
 * logging set-up and setUnrebootSettings read the model through its getters and would otherwise
 * pass on its initial values. A submission follows the same route: submitSettings stores the
 * document, then setUnrebootSettings runs again with atStartup false. That flag matters only for
 * the first day of the XML export, which outlives a restart in a record of its own.
 */
#include "server/settings/settingsapplier.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/alertmanager.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/pcexchange.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/ftpclient.h"
#include <QDir>
#include <QFileInfo>

namespace {

// Used both to write and to parse the stored export day; with another format, days stored earlier
// would no longer parse.
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

} // namespace

SettingsApplier::SettingsApplier(SarocSettings &settings)
    : m_settings(settings)
{
}

// The pointer isn't owned, so the receiver must outlive every later setUnrebootSettings call. Set
// it before the start-up call, or the clean-up time isn't delivered until the next submission.
void SettingsApplier::setReceiver(ISettingsReceiver *receiver)
{
    m_pReceiver = receiver;
}

QString SettingsApplier::storedSettingsFile()
{
    const QString folder = SettingsRecords::settingsFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    const QString file = QDir(folder).absoluteFilePath(SarocSettings::SETTINGS_FILE_NAME);
    return QFileInfo::exists(file) ? file : QString();
}

bool SettingsApplier::loadSettings()
{
    const QString file = storedSettingsFile();
    if (!file.isEmpty()) {
        // The merge comes first so that load reads the merged file; if the merge fails, load is
        // skipped and the defaults are used.
        if (m_settings.mergeDefaults(file) && m_settings.load(file))
            return true;
        m_settings.setLoadMessage(
            QStringLiteral("Server settings are corrupt; loading default settings"));
    } else if (!SettingsRecords::settingsFolder().isEmpty()) {
        // The record names a folder but no settings file is found there, so stored preferences
        // were expected and the administrator gets a notice.
        m_settings.setLoadMessage(
            QStringLiteral("Can't find server settings; loading default settings"));
    } else {
        // A first start: nothing was stored yet, the defaults are no loss.
        m_settings.setLoadMessage(QString());
    }
    return m_settings.loadDefaults();
}

void SettingsApplier::initializeLogging(bool textLog, bool console)
{
    // Needs a loaded model: with an empty logs folder QDir would resolve the file name against the
    // working directory.
    const QString path = QDir(m_settings.getLogsFolder()).absoluteFilePath(QStringLiteral("ServerLog.txt"));
    DVCore::LogManager *log = DVCore::LogManager::instance();
    log->initialize(textLog, console, path);
    log->setLogDebugMessages(m_settings.getLogDebugMessages());
    log->setLogToTextFile(m_settings.getLogTextFile());
}

// With 5 concurrent transfers "Automatic" gives 5, and with 0 it gives 1. "4" gives 4, while "0",
// "-3" and a number too large for int give 1. The match is case-sensitive, so "automatic" also
// ends as 1.
int SettingsApplier::ftpConnectionLimit(const QString &preference, unsigned concurFileTransfers)
{
    if (preference == QLatin1String("Automatic"))
        return int(qMax(1u, concurFileTransfers));
    bool ok = false;
    const int value = preference.toInt(&ok, 10);
    return ok && value > 0 ? value : 1;
}

// Returns a snapshot: a later change of the model reaches the alert manager only through another
// setAlertManagerSettings call.
DVCore::AlertSettings SettingsApplier::alertSettings() const
{
    DVCore::AlertSettings alerts;
    alerts.alertProblemFiles = m_settings.getAlertProblemFiles();
    alerts.alertNotFinalizedLog = m_settings.getAlertNotFinalizedLog();
    alerts.extProcessFail = m_settings.getExtProcessFail();
    alerts.alertFTPDown = m_settings.getAlertFTPDown();
    alerts.alertMailServerDown = m_settings.getAlertMailServerDown();
    alerts.alertLongProcess = m_settings.getAlertLongProcess();
    alerts.folderIsUnreachable = m_settings.getFolderIsUnreachable();
    alerts.replyEmailAddress = m_settings.getReplyEmailAddress();
    alerts.sendErrorAlertsTo = m_settings.getSendErrorAlertsTo();
    alerts.smtpAuth = m_settings.getSMTPAuth();
    alerts.smtpPassword = m_settings.getSMTPPassword();
    alerts.smtpServerAddress = m_settings.getSMTPServerAddress();
    alerts.smtpPort = m_settings.getSMTPPort();
    alerts.smtpUserName = m_settings.getSMTPUserName();
    alerts.smtpSecurity = m_settings.getSMTPSecurity();
    alerts.trustedCertificate = m_settings.getTrustedMailCertificate();
    alerts.userNameInEmail = m_settings.getUserNameInEmail();
    return alerts;
}

void SettingsApplier::setAlertManagerSettings()
{
    DVCore::AlertManager::instance()->setAlertSettings(alertSettings());
}

void SettingsApplier::setUnrebootSettings(bool atStartup)
{
    // 1. The daily clean-up.
    if (m_pReceiver)
        m_pReceiver->setCheckIJTTimer(m_settings.getCleanUpTime());
    // 2. The problem jobs folder.
    const QString problems = m_settings.getProblemFilesFolder();
    // Both receivers must get the same folder, hence the single read.
    DVCore::FileHandler::setProblemFolder(problems);
    DVCore::ProblemJobManager::instance()->setProblemJobFolderPath(problems);
    // 3. The stability period of watched folders.
    DVCore::BasicWatchFolder::setCheckSizeThenMovePeriod(m_settings.getProcessAfterPeriod());
    // 4. Alerts.
    setAlertManagerSettings();
    // 5, 6. Logging.
    DVCore::LogManager *log = DVCore::LogManager::instance();
    // Only 1 ("Safe") selects immediate logging; any other value falls back to the queue.
    log->setLogMessaging(m_settings.getLogMessaging() == 1 ? DVCore::LogImmediate
                                                           : DVCore::LogQueued);
    log->setLogDebugMessages(m_settings.getLogDebugMessages());
    log->setLogToTextFile(m_settings.getLogTextFile());
    // 7. The daily XML export and its first day.
    const bool exportOn = m_settings.getExportMessagesToXML();
    // Stays an invalid date while the export is off.
    QDate firstDay;
    if (atStartup) {
        if (exportOn) {
            // A stored day wins over today, so a restart doesn't move the start of the export;
            // only an empty record is filled with today.
            const QString stored = SettingsRecords::xmlExportingActivated();
            firstDay = QDate::fromString(stored, kDateFormat);
            if (stored.isEmpty()) {
                firstDay = QDate::currentDate();
                SettingsRecords::setXmlExportingActivated(firstDay.toString(kDateFormat));
            }
        }
    } else {
        QDate reported;
        // The model already holds the submitted values, so the previous state has to come from the
        // log manager, and before setXMLExport below replaces it.
        const bool wasOn = log->getXMLExport(reported);
        if (exportOn && !wasOn) {
            firstDay = QDate::currentDate();
            SettingsRecords::setXmlExportingActivated(firstDay.toString(kDateFormat));
        } else if (exportOn) {
            // The export stays on: its first day is handed back unchanged, so submitting other
            // preferences doesn't restart it.
            firstDay = reported;
        } else if (wasOn) {
            // Clears the day, so that switching the export on again starts a new period.
            SettingsRecords::setXmlExportingActivated(QString());
        }
    }
    log->setXMLExport(exportOn, m_settings.getServerName(), m_settings.getDestinationFolder(),
                      firstDay);
    // 8, 9. Retry intervals (minutes).
    const int ftp = int(m_settings.getRetryFTPSends());
    // All arguments below are plain ints, so the compiler won't catch a swapped order: FTP goes
    // before mail in both calls.
    const int mail = int(m_settings.getRetryMailTransfers());
    DVCore::ProblemProcessManager::instance()->setRetryIntervals(
        int(m_settings.getRetryUnreachableFolder()), int(m_settings.getRetryFailedExtProcesses()),
        ftp, mail);
    DVCore::ProblemTransferManager::instance()->setRetryIntervals(ftp, mail);
    // 10. FTP connections per server.
    DVCore::FtpServersAcquisition::instance()->setMaxConnections(
        ftpConnectionLimit(m_settings.getFTPConnections(), m_settings.getConcurFileTransfers()));
}

std::shared_ptr<const DVCore::PcExchange> SettingsApplier::initPcExchange(const QString &programFolder)
{
    const QString path = QDir(programFolder).absoluteFilePath(QStringLiteral("PcExchange.xml"));
    if (!QFileInfo::exists(path))
        return nullptr;
    return DVCore::PcExchange::createPcExchange(path);
}

bool SettingsApplier::submitSettings(const QString &xml)
{
    const bool stored = m_settings.submit(xml);
    // Runs after submit has returned and released the settings mutex, which isn't recursive and
    // which the getters need. A rejected submission leaves the services as they were.
    if (stored)
        setUnrebootSettings(false);
    return stored;
}

QString SettingsApplier::getServerSettings() const
{
    // The designer gets the stored file, not the model, so a server running on defaults without a
    // file returns an empty text.
    const QString file = storedSettingsFile();
    if (file.isEmpty())
        return QString();
    return m_settings.getXmlForDesigner(file, DVCore::LogManager::instance()->textLogForced());
}

GlobalUserPreferences SettingsApplier::getGlobalUserPreferences() const
{
    GlobalUserPreferences preferences;
    preferences.serverName = m_settings.getServerName();
    preferences.language = m_settings.getLanguage();
    preferences.languageEnvironment = m_settings.getLanguageEnvironment();
    return preferences;
}
