/*
 * Runs a background thread that gathers administrator alerts and mails them over SMTP. Other
 * threads queue texts and report servers as down or up and processes as started or finished; each
 * cycle the thread takes the queue, turns overdue states into new texts and sends what it took.
 * One mutex covers the settings and the queue, another the reported states, and no method here
 * holds both at once. A third covers the thread and its mailer, a fourth the pause between cycles.
 * Entries guarded by the gate return an empty or false result once finalize() has closed it.
 */
#include "core/environment/alertmanager.h"
#include "core/environment/lifegate.h"
#include "core/environment/clock.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/iflowmanager.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/mailsender.h"
#include <QMutexLocker>
#include <QThread>

namespace DVCore {

// Atomic, so that instance() can return an existing object without taking the mutex.
std::atomic<AlertManager *> AlertManager::m_pInstance{nullptr};

namespace {

QMutex s_instanceMutex; // serialises the creation and deletion of the singleton
// Open while an instance exists: the entries other threads call take a use,
// so finalize() waits for them before deleting.
LifeGate s_gate(false);

const QString kAlertContext = QStringLiteral("Alert");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
const QString kSendContext = QStringLiteral("AlertManager::sendMessages");

QString alertText(const QString &text)
{
    return LocalizeManager::instance()->getLocalizedAdminAlert(text, kAlertContext);
}

// The type is part of the key, so one server can be down as two types at once: "host" with type
// value 1 is kept under "host1", and setServerUp() for that type leaves the other entry alone.
QString downKey(const QString &server, DownType type)
{
    return server + QString::number(int(type));
}

// The text without the password, should a server or library ever echo it.
QString withoutSecret(QString text, const QString &password)
{
    // An empty search text would match at every position and scatter asterisks through the whole
    // message, so it is left out.
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("****"));
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Life cycle

AlertManager *AlertManager::instance()
{
    AlertManager *manager = m_pInstance.load();
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    // Read again under the mutex: another thread may have created the object between the first
    // read and the lock.
    manager = m_pInstance.load();
    if (!manager) {
        manager = new AlertManager;
        m_pInstance.store(manager);
        s_gate.open();
    }
    return manager;
}

void AlertManager::finalize()
{
    // Held to the end, so an instance() call that finds the pointer already cleared waits until
    // the old object is deleted before it makes a new one.
    QMutexLocker locker(&s_instanceMutex);
    // Callers inside addMessage and the state reports end first; later ones
    // through a stale pointer are refused until the next instance opens it.
    s_gate.close();
    AlertManager *manager = m_pInstance.exchange(nullptr);
    if (!manager)
        return;
    // The alert thread may still be in a cycle here. Its own addMessage() calls meet the closed
    // gate and return at once, so they can't hold up the join.
    manager->stop();
    delete manager;
}

AlertManager::AlertManager()
    : m_AppName(QStringLiteral("Lomvard"))
{
}

AlertManager::~AlertManager()
{
    stop();
}

// Returns false when a thread already exists. The mailer, the cleared wake flag and the running
// flag must all be in place before the thread starts: run() uses the mailer without a lock and
// would leave at once if m_bRunning were still false.
bool AlertManager::start()
{
    QMutexLocker life(&m_LifeMutex);
    if (m_pThread)
        return false;
    m_pMailer = std::make_unique<FileMailerManager>(QString());
    // The timeouts are handed over here, so values given to setMailTimeouts() during a run reach
    // the mailer at the next start().
    m_pMailer->setTimeouts(m_ConnectTimeout.load(), m_IdleTimeout.load());
    {
        QMutexLocker pause(&m_PauseMutex);
        m_WakePending = false;
    }
    m_bRunning.store(true);
    m_pThread = QThread::create([this] { run(); });
    m_pThread->setObjectName(QStringLiteral("AlertManager"));
    m_pThread->start(QThread::InheritPriority);
    return true;
}

// Keeps m_LifeMutex while it joins the thread, so start(), isRunning() and abort() block until the
// thread is gone. For the same reason nothing that run() calls may take that mutex, or the join
// would deadlock.
void AlertManager::stop()
{
    QMutexLocker life(&m_LifeMutex);
    if (!m_pThread)
        return;
    // Cleared before the abort and the wake, so that the thread finds it false whichever of the
    // two brings it back to the loop test.
    m_bRunning.store(false);
    m_pMailer->abort();
    {
        QMutexLocker pause(&m_PauseMutex);
        // The flag is set as well as the condition woken, because wakeAll() reaches only a thread
        // that is already waiting. A thread still on its way to the pause sees the flag and skips
        // the wait.
        m_WakePending = true;
        m_Pause.wakeAll();
    }
    // The abort ends a transfer at once, so the thread comes back quickly;
    // it is never terminated.
    if (!m_pThread->wait(5000)) {
        log_error(QStringLiteral("Alert thread is slow to stop; waiting for it"),
                  QStringLiteral("AlertManager::stop"));
        m_pThread->wait();
    }
    // The mailer goes last: run() works with a bare pointer to it, so it has to outlive the
    // thread.
    delete m_pThread;
    m_pThread = nullptr;
    m_pMailer.reset();
}

bool AlertManager::isRunning() const
{
    QMutexLocker life(&m_LifeMutex);
    return m_pThread != nullptr;
}

void AlertManager::abort()
{
    QMutexLocker life(&m_LifeMutex);
    if (m_pMailer)
        m_pMailer->abort(); // sets a flag and wakes the transfer; takes none of our locks
}

void AlertManager::setCycleInterval(int milliseconds)
{
    // A negative value would turn into a huge wait when run() casts it to unsigned long, so it
    // becomes 0.
    m_CycleInterval.store(qMax(0, milliseconds));
}

void AlertManager::wake()
{
    QMutexLocker pause(&m_PauseMutex);
    m_WakePending = true;
    m_Pause.wakeAll();
}

void AlertManager::setMailTimeouts(int connectSeconds, int idleSeconds)
{
    m_ConnectTimeout.store(connectSeconds);
    m_IdleTimeout.store(idleSeconds);
}

void AlertManager::setAppName(const QString &name)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_AppName = name;
}

void AlertManager::setLogInterface(ILogInterface *log)
{
    // Only the pointer is stored and nothing here deletes it, so the log has to outlive its use by
    // the alert thread. With a null pointer logError() falls back to Logging::instance().
    m_pLogInterface.store(log);
}

// ---------------------------------------------------------------------------
// Settings and queue

void AlertManager::setAlertSettings(const AlertSettings &settings)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_Settings = settings;
}

AlertSettings AlertManager::alertSettings() const
{
    QMutexLocker locker(&m_SettingsMutex);
    return m_Settings;
}

bool AlertManager::acceptMessage() const
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return false;
    QMutexLocker locker(&m_SettingsMutex);
    return m_Settings.alertProblemFiles;
}

void AlertManager::setAcceptMessage(bool accept)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_Settings.alertProblemFiles = accept;
}

bool AlertManager::acceptNotFinalizedMessage() const
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return false;
    QMutexLocker locker(&m_SettingsMutex);
    return m_Settings.alertNotFinalizedLog;
}

bool AlertManager::acceptFailedExtProcessMessage() const
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return false;
    QMutexLocker locker(&m_SettingsMutex);
    return m_Settings.extProcessFail;
}

void AlertManager::setAcceptFailedExtProcessMessage(bool accept)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_Settings.extProcessFail = accept;
}

// Makes room by dropping the oldest texts: with a limit of 3 and 3 waiting, the first is removed,
// the new one appended, and the drop counted. run() logs that count once per cycle and resets it.
void AlertManager::addMessage(const QString &text)
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return;
    QMutexLocker locker(&m_SettingsMutex);
    while (m_Messages.size() >= m_QueueLimit) {
        m_Messages.removeFirst();
        ++m_DroppedMessages;
    }
    m_Messages.append(text);
}

// Empties the queue for the caller. It competes with the swap in run(), so a text goes either to
// this caller or to the thread's mails, not to both.
QStringList AlertManager::takeMessages()
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return QStringList();
    QMutexLocker locker(&m_SettingsMutex);
    QStringList messages;
    messages.swap(m_Messages);
    return messages;
}

void AlertManager::setQueueLimit(int limit)
{
    QMutexLocker locker(&m_SettingsMutex);
    // At least 1, because addMessage() removes texts while the size is >= the limit; with 0 that
    // loop would go on with an empty list.
    m_QueueLimit = qMax(1, limit);
    // Lowering the limit trims at once: with 9 texts waiting and a new limit of 4, the 5 oldest go
    // and are counted as dropped.
    while (m_Messages.size() > m_QueueLimit) {
        m_Messages.removeFirst();
        ++m_DroppedMessages;
    }
}

int AlertManager::queueLimit() const
{
    QMutexLocker locker(&m_SettingsMutex);
    return m_QueueLimit;
}

// ---------------------------------------------------------------------------
// Server and process states

void AlertManager::setServerDown(const QString &server, DownType type)
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return;
    const QDateTime now = Clock::now();
    QMutexLocker locker(&m_StateMutex);
    const QString key = downKey(server, type);
    auto it = m_DownServers.find(key);
    if (it == m_DownServers.end()) {
        DownInfo info;
        info.server = server;
        info.downType = type;
        info.firstFailure = now;
        info.secondsDown = 0;
        m_DownServers.insert(key, info);
    } else {
        it->secondsDown = it->firstFailure.secsTo(now);
    }
}

void AlertManager::setServerUp(const QString &server, DownType type)
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return;
    QMutexLocker locker(&m_StateMutex);
    m_DownServers.remove(downKey(server, type));
}

void AlertManager::setLongProcessStart(const QString &key, const QString &processName,
                                       const QString &flowName, const QString &elementName)
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return;
    const ClockStamp now = Clock::stamp();
    QMutexLocker locker(&m_StateMutex);
    // A repeated start for a key that is still held keeps the first start time, so repeated
    // reports can't put off the alert.
    if (m_LongProcesses.contains(key))
        return;
    LongProcessInfo info;
    info.processName = processName;
    info.started = now;
    info.flowName = flowName;
    info.elementName = elementName;
    m_LongProcesses.insert(key, info);
}

void AlertManager::setLongProcessFinish(const QString &key)
{
    const LifeGate::Use use(s_gate);
    if (!use)
        return;
    QMutexLocker locker(&m_StateMutex);
    m_LongProcesses.remove(key);
}

// ---------------------------------------------------------------------------
// The thread

void AlertManager::collectAlerts(bool withFolders)
{
    const AlertSettings settings = alertSettings();
    addDownMessages(settings.alertFTPDown, settings.alertMailServerDown);
    addLongProcessMessages(settings.alertLongProcess);
    if (withFolders)
        addUnreachableFolderMessages(settings.folderIsUnreachable);
}

void AlertManager::run()
{
    qint64 cycle = 0;
    while (m_bRunning.load()) {
        ++cycle;
        QStringList texts;
        AlertSettings settings;
        int dropped = 0;
        {
            QMutexLocker locker(&m_SettingsMutex);
            // The queue is emptied before the checks below run, so an alert they add is mailed one
            // cycle later: a server found overdue in cycle 4 goes out in cycle 5, unless
            // takeMessages() fetches it first.
            texts.swap(m_Messages);
            settings = m_Settings;
            dropped = m_DroppedMessages;
            m_DroppedMessages = 0;
        }
        if (dropped > 0) {
            logError(QStringLiteral("%n administrator alert(s) were dropped because too many "
                                    "alerts were waiting to be sent"),
                     QString::number(dropped), QString());
        }
        addDownMessages(settings.alertFTPDown, settings.alertMailServerDown);
        addLongProcessMessages(settings.alertLongProcess);
        // The folder check walks all problem objects, so it runs in cycles 5, 10, 15 and so on.
        if (cycle % 5 == 0)
            addUnreachableFolderMessages(settings.folderIsUnreachable);

        const bool finished = sendMessages(texts, settings);
        m_CompletedCycles.fetch_add(1);
        if (!finished)
            continue; // aborted: straight to the running test

        QMutexLocker pause(&m_PauseMutex);
        // A wake() that came while mails were being sent has left the flag set, so the next cycle
        // begins without a pause. A wait that ends early does no harm; it only starts the cycle
        // sooner.
        if (m_bRunning.load() && !m_WakePending)
            m_Pause.wait(&m_PauseMutex, static_cast<unsigned long>(m_CycleInterval.load()));
        m_WakePending = false;
    }
}

// A limit of 0 hours turns off the alert for that kind of server, and its entries stay in the
// table. Any type other than DownMail is measured by the FTP limit.
void AlertManager::addDownMessages(unsigned ftpHours, unsigned mailHours)
{
    if (ftpHours == 0 && mailHours == 0)
        return;
    QList<DownInfo> due;
    {
        QMutexLocker locker(&m_StateMutex);
        for (auto it = m_DownServers.begin(); it != m_DownServers.end();) {
            const unsigned hours = it->downType == DownMail ? mailHours : ftpHours;
            // Strictly more than the limit: with 2 hours, 7200 seconds is not yet due and 7201 is.
            if (hours != 0 && it->secondsDown > qint64(hours) * 3600) {
                due.append(*it);
                // Removing the entry keeps the alert from repeating every cycle. If the server
                // goes on failing, the next report starts a new entry with a new first failure, so
                // another alert follows only after the full time has passed again.
                it = m_DownServers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The texts are built from copies after the state lock is released, since addMessage() takes
    // the settings lock and reporting threads shouldn't wait for the localization.
    if (due.isEmpty())
        return;
    const QString tmpl = alertText(
        QStringLiteral("%1 server %2 is down for more than %3 hours; connect attempts failed "
                       "beginning at %4"));
    for (const DownInfo &info : due) {
        const bool mail = info.downType == DownMail;
        const QString word = alertText(mail ? QStringLiteral("Mail") : QStringLiteral("FTP"));
        const unsigned hours = mail ? mailHours : ftpHours;
        addMessage(tmpl.arg(word, info.server, QString::number(hours),
                            info.firstFailure.toString(kTimeFormat)));
    }
}

void AlertManager::addLongProcessMessages(unsigned minutes)
{
    if (minutes == 0)
        return;
    const QDateTime now = Clock::now();
    QList<LongProcessInfo> due;
    {
        QMutexLocker locker(&m_StateMutex);
        for (auto it = m_LongProcesses.begin(); it != m_LongProcesses.end();) {
            // Measured against the present time, so a process needs no further report to become
            // overdue: with 5 minutes, 300 seconds is not due and 301 is. Its entry is then
            // removed, which gives one alert per recorded start.
            if (it->started.toDateTime().secsTo(now) > qint64(minutes) * 60) {
                due.append(*it);
                it = m_LongProcesses.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (due.isEmpty())
        return;
    const QString tmpl = alertText(
        QStringLiteral("Process '%1' takes more than %2 minute(s); processing began at %3\n"
                       "Flow: %4\nFlow element: %5"));
    for (const LongProcessInfo &info : due) {
        addMessage(tmpl.arg(info.processName, QString::number(minutes),
                            info.started.toDateTime().toString(kTimeFormat), info.flowName,
                            info.elementName));
    }
}

// The problem records belong to another manager and can't be removed once reported, as the other
// checks do with theirs. m_AlertedFolders remembers the reported folders instead, by flow and
// element id.
void AlertManager::addUnreachableFolderMessages(unsigned minutes)
{
    if (minutes == 0)
        return;
    // The records and the flows are read without our locks: both managers
    // take locks of their own.
    ProblemProcessManager *problems = ProblemProcessManager::instance();
    IFlowManager *flows = problems->flowManager();
    const QList<ProblemProcessManager::ElementMap> objects = problems->getProblemObjects();
    const QDateTime now = Clock::now();

    QSet<QString> current;
    QList<ProblemProcessInfo> candidates;
    for (const ProblemProcessManager::ElementMap &flow : objects) {
        for (const ProblemProcessInfo &info : flow) {
            if (info.kind != ProblemProcessInfo::FolderKind)
                continue;
            const QString key = info.flowId + QLatin1Char('_') + info.elementId;
            // Every folder record counts as current, even one not yet overdue; the cleanup below
            // forgets just the keys that have no record left.
            current.insert(key);
            if (info.time.addSecs(qint64(minutes) * 60) < now)
                candidates.append(info);
        }
    }

    QList<ProblemProcessInfo> due;
    {
        QMutexLocker locker(&m_StateMutex);
        for (const ProblemProcessInfo &info : candidates) {
            const QString key = info.flowId + QLatin1Char('_') + info.elementId;
            // Inserting the key at once also covers two records with the same ids in one pass:
            // only the first becomes an alert.
            if (!m_AlertedFolders.contains(key)) {
                m_AlertedFolders.insert(key);
                due.append(info);
            }
        }
        // A folder that is no problem object any more is reported again
        // when it fails anew.
        for (auto it = m_AlertedFolders.begin(); it != m_AlertedFolders.end();) {
            if (current.contains(*it))
                ++it;
            else
                it = m_AlertedFolders.erase(it);
        }
    }

    for (const ProblemProcessInfo &info : due) {
        QString elementName;
        QString flowName;
        QString folderPath;
        // The flow or its element may be gone by now; the alert is still queued, with the names
        // and path it couldn't find left empty.
        if (Flow *flow = flows ? flows->getFlowById(info.flowId) : nullptr) {
            flowName = flow->getFlowName();
            const FlowObject object = flow->getFlowObject(info.elementId);
            if (!object.isNull()) {
                elementName = object.getFieldAsString(XMLKey::NAME);
                folderPath = object.getFolderPath(true);
            }
        }
        // One pass over the placeholders, so a name holding "%2" stays as it is.
        QString text = alertText(QStringLiteral("Folder '%1' in flow '%2' has been unreachable "
                                                "for more than %3 minutes starting at %4\n"))
                           .arg(elementName, flowName, QString::number(minutes),
                                info.time.toString(kTimeFormat));
        text += alertText(QStringLiteral("Backing folder path: %1\n")).arg(folderPath);
        addMessage(text);
    }
}

// ---------------------------------------------------------------------------
// Mailing

void AlertManager::logError(const QString &operation, const QString &argument,
                            const QString &password) const
{
    ILogInterface *log = m_pLogInterface.load();
    if (!log)
        log = Logging::instance();
    log->log(SevError, operation, withoutSecret(argument, password), false);
}

// Returns false only when the mailer was aborted. Every other outcome, failures included, counts
// as finished: errors are logged and the texts are not put back in the queue, so each text gets
// one attempt.
bool AlertManager::sendMessages(const QStringList &texts, const AlertSettings &settings)
{
    // Without recipients the texts taken from the queue are dropped here without a log entry.
    if (texts.isEmpty() || settings.sendErrorAlertsTo.isEmpty())
        return true;
    const QString &password = settings.smtpPassword;
    if (settings.smtpServerAddress.isEmpty()) {
        logError(QStringLiteral(
                     "Can't send administrator alert because outgoing SMTP server is not specified"),
                 QString(), password);
        return true;
    }
    FileMailerManager *mailer = m_pMailer.get(); // stays while the thread runs
    mailer->setSecurity(settings.smtpSecurity, true, settings.trustedCertificate);

    if (!mailer->connectToHost(settings.smtpServerAddress, settings.smtpUserName, password,
                               settings.replyEmailAddress, settings.userNameInEmail,
                               settings.smtpAuth, settings.smtpPort)) {
        // An abort also makes the connection fail, so it is tested first to keep a requested stop
        // out of the error log.
        if (mailer->isAborted())
            return false;
        logError(QStringLiteral("Failed to connect to SMTP server %11 for sending administrator "
                                "alert. Error code: %12"),
                 conv(settings.smtpServerAddress) + QLatin1Char(',')
                     + conv(mailer->getLastError()),
                 password);
        return true;
    }
    if (mailer->isAborted())
        return false;

    QString appName;
    {
        // The name is not part of AlertSettings, so it is copied separately; the lock is released
        // before any mail is sent.
        QMutexLocker locker(&m_SettingsMutex);
        appName = m_AppName;
    }
    const QString subject = alertText(QStringLiteral("%1 administrator alert")).arg(appName);
    // All mails share the one connection, and each text goes to each entry on its own: 3 texts and
    // 2 entries make 6 mails. A failed mail is logged and the rest are still tried.
    for (const QString &text : texts) {
        log_debug(QStringLiteral("Started sending alert"), kSendContext);
        for (const Email &entry : settings.sendErrorAlertsTo) {
            const QString recipients = entry.addresses.join(QStringLiteral(", "));
            const QString body = entry.body + QStringLiteral("\n\n") + text;
            const bool sent = mailer->send(subject, recipients, body, QString(), QStringList(),
                                           QStringList());
            if (mailer->isAborted())
                return false;
            if (sent) {
                log_debug(QStringLiteral("Alert was sent: ") + recipients, kSendContext);
            } else {
                logError(QStringLiteral("Failed to send administrator alert. Error code: %1"),
                         mailer->getLastError(), password);
            }
        }
        log_debug(QStringLiteral("Finished sending alert"), kSendContext);
    }
    if (!mailer->disconnectFromHost()) {
        logError(QStringLiteral("Failed to disconnect from SMTP server after sending "
                                "administrator alerts. Error code: %1"),
                 mailer->getLastError(), password);
    }
    return true;
}

} // namespace DVCore
