#include "server/elements/mailreceive.h"
#include "server/elements/mailpause_p.h"
#include "server/elements/mailreceivetexts_p.h"
#include "server/elements/mailreceivetimerthread.h"
#include "server/elements/popmanager.h"
#include "server/elements/remotefields_p.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/metadata/metadata.h"
#include "core/metadata/metadatamanager.h"
#include "core/plugin/idravonplugin.h"
#include "core/transfer/mailparser.h"
#include "core/transfer/timewindow.h"
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QCryptographicHash>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>

using namespace DVCore;
using Tamsel::Encode;

namespace {

using namespace MailReceiveTexts;

const QString kType = QStringLiteral("MailReceive");
const QString kModule = QStringLiteral("Mail receive");
const QString kPassContext = QStringLiteral("MailReceive::onTimer");
const QString kSenderAddress = QStringLiteral("Sender's email address");
const QString kMessageSubject = QStringLiteral("Message subject");

const QString kCantRename = QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'");
const QString kRenamed = QStringLiteral("File '%1' was renamed to '%4' in folder '%3'");
const QString kCantWrite = QStringLiteral("Can't write file '%1'");
const QString kDamagedMessage = QStringLiteral(
    "The message is damaged and is kept whole in the problem jobs folder: %1");
const QString kCantFlush =
    QStringLiteral("Can't write the received jobs to disk; the message stays on the server: %1");
const QString kCantReadRemembered = QStringLiteral(
    "Can't read the list of received messages not yet deleted on the server; it is taken as "
    "empty: %1");
const QString kCantSaveRemembered = QStringLiteral(
    "Can't save the list of received messages not yet deleted on the server: %1");
const QString kCantSaveReceived = QStringLiteral(
    "Can't save the list of received messages '%11': %12; the message's jobs are not made, and it "
    "is received again");
// The longest staging folder name that is the hex text of its message key;
// a longer key gets a folder named after its hash and a key file beside it.
constexpr qsizetype kLongestHexName = 200;
const QString kKeySuffix = QStringLiteral(".key");

// The system's reason why a file can't be written at `path`, found by a
// probe beside it.
QString writeCause(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QTemporaryFile probe(QDir(info.absolutePath()).filePath(QStringLiteral(".probe-XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    if (probe.write("x", 1) != 1 || !probe.flush())
        return probe.errorString();
    return QStringLiteral("the file could not be replaced");
}

QMutex s_flushMutex; // guards s_flush
MailReceive::FlushFunction s_flush;

// The jobs of a message, their tickets and the folders that hold them, put
// on the disk; false (with the failing path) when that fails.
bool flushJobs(const QStringList &paths, QString *failed)
{
    MailReceive::FlushFunction flush;
    {
        QMutexLocker locker(&s_flushMutex);
        flush = s_flush;
    }
    return flush ? flush(paths, failed) : FileHandler::flushToDisk(paths, failed);
}

// A job file name takes a unique name prefix of seven characters; file
// systems take 255 bytes.
constexpr int kMaxJobNameBytes = 255 - 7;
// A job's mail dataset read at a start (its headers and the body's text).
constexpr qint64 kMostDatasetBytes = 64 * 1024 * 1024;

QString fieldOr(const FlowObject &element, const QString &name, const QString &fallback)
{
    return element.hasField(name) ? element.getFieldAsString(name) : fallback;
}

bool flagOr(const FlowObject &element, const QString &name, bool fallback)
{
    return element.hasField(name) ? element.getFieldAsBool(name) : fallback;
}

// The element's file of messages received but not yet deleted: beside its
// leave-originals list in the flow's working folder ("listId<id>.xml" gives
// "listId<id>.deletions.json"); empty without a list path.
QString rememberedPathFor(const FlowObject &element)
{
    const QString list = element.hasField(XMLKey::LEAVEORIGINALSLISTPATH)
        ? element.getFieldAsString(XMLKey::LEAVEORIGINALSLISTPATH)
        : QString();
    if (list.isEmpty())
        return QString();
    const QFileInfo info(list);
    return QDir(info.absolutePath()).filePath(info.completeBaseName()
                                              + QStringLiteral(".deletions.json"));
}

// A remembered message's key: the account and the server's unique id (which
// never holds a line break, so the last one divides them).
QString messageKey(const QString &account, const QString &id)
{
    return account + QLatin1Char('\n') + id;
}

LogMessage renameMessage(const QString &fileName, const QString &target)
{
    LogMessage message;
    message.argument = fileName;
    message.outfile = QFileInfo(target).fileName();
    message.outfolder = QFileInfo(target).absolutePath();
    return message;
}

} // namespace

MailReceive::MailReceive(const FlowObject &element, const Flow *flow, FlowProcessor *processor)
    : m_pProcessor(processor), m_pFlow(flow), m_pLog(SarocServer::logInterface())
{
    if (element.isNull() || element.getFieldAsString(QStringLiteral("Type")) != kType)
        return;
    m_element = element;
    m_flowId = flow ? flow->getId() : QString();
    m_elementId = element.getProperty(QStringLiteral("Id"));
    m_server = fieldOr(element, QStringLiteral("POP3Server"), QString()).trimmed();
    bool ok = false;
    const int minutes = element.hasField(QStringLiteral("CheckTime"))
                            ? element.getFieldAsInt(QStringLiteral("CheckTime"), &ok)
                            : 10;
    m_checkTime = element.hasField(QStringLiteral("CheckTime")) && !ok ? 10 : qMax(0, minutes);
    m_attachHierarchy = flagOr(element, QStringLiteral("AttachHierarchyInfo"), false);
    m_baseOn = m_attachHierarchy ? fieldOr(element, QStringLiteral("BaseOn"), kSenderAddress)
                                 : QString();
    m_attachEmailInfo = flagOr(element, QStringLiteral("AttEmailInfo"), true);
    m_extraEmailInfo = flagOr(element, QStringLiteral("ExtraEmailInfo"), false);
    m_injectMessageAsFile = fieldOr(element, QStringLiteral("InjectMessageAsFile"),
                                    QStringLiteral("No"));
    m_elementName = fieldOr(element, XMLKey::NAME, kModule);
    m_rememberedPath = rememberedPathFor(element);
    m_pop = std::make_unique<POPManager>();
    m_thread = std::make_unique<MailReceiveTimerThread>(
        static_cast<unsigned long>(m_checkTime) * 60000UL, this);
}

MailReceive::~MailReceive()
{
    stop();
    m_thread.reset();
    m_leaveOriginalsList.reset(); // saves the list
}

bool MailReceive::setDownloadFolder(const QString &path)
{
    m_downloadFolder = path;
    return !path.isEmpty() && QFileInfo(path).isDir();
}

void MailReceive::setTimeWindow(TimeWindow *window)
{
    m_timeWindow.reset(window);
}

void MailReceive::setLeaveOriginals(bool leave, LeaveOriginalsList *list)
{
    m_leaveOriginals = leave;
    m_leaveOriginalsList.reset(list);
    if (leave && list && list->fromEarlierRelease())
        takeUpEarlierRelease();
}

void MailReceive::takeUpEarlierRelease()
{
    // An earlier release recorded a message after its jobs were placed, so
    // a run of it that was killed between the two left messages out of the
    // list whose jobs' tickets are on the disk: the message id each such
    // job's mail dataset names is recorded as received before any pass.
    const QString context = QStringLiteral("MailReceive::takeUpEarlierRelease");
    if (m_elementId.isEmpty() || m_flowId.isEmpty() || IJT::getDir().isEmpty())
        return;
    QSet<QString> ids;
    QDirIterator it(IJT::getDir(), {QStringLiteral("*.ijt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::unique_ptr<IJT> ticket(IJT::openHolding(it.next(), true, m_elementId));
        if (!ticket || ticket->getFlowId() != m_flowId)
            continue;
        const auto &occurrences = ticket->getOccurenceList();
        if (std::none_of(occurrences.cbegin(), occurrences.cend(),
                         [&](const OccurrenceFullInfo &occurrence) { return occurrence.ElementId == m_elementId; }))
            continue;
        const std::unique_ptr<Metadata> dataset(ticket->getDataset(QStringLiteral("Email")));
        if (!dataset)
            continue;
        QFile file(dataset->getPath());
        QDomDocument document;
        if (file.size() > kMostDatasetBytes || !file.open(QIODevice::ReadOnly) || !document.setContent(&file))
            continue;
        const QString id =
            document.documentElement().firstChildElement(QStringLiteral("message-id")).text().trimmed();
        if (!id.isEmpty())
            ids.insert(id);
    }
    for (const QString &id : std::as_const(ids)) {
        if (m_leaveOriginalsList->hasFile(id))
            continue;
        if (m_leaveOriginalsList->recordTaken(id, QDateTime(), 0))
            log_debug(QStringLiteral("A job of an earlier run names the message; taken as received: ") + id,
                      context);
    }
}

void MailReceive::start()
{
    if (m_thread && !m_thread->isRunning()) {
        m_stopping = false;
        m_thread->launch();
    }
}

void MailReceive::stop()
{
    m_stopping = true;
    if (m_pop)
        m_pop->abort();
    if (m_thread && m_thread->isRunning())
        m_thread->stop();
}

int MailReceive::getType() const
{
    return RunnableMailReceiver;
}

void MailReceive::wake()
{
    if (m_thread && m_thread->isRunning())
        m_thread->wake();
}

void MailReceive::abortWorkIfHanged()
{
    bool working = false;
    {
        QMutexLocker locker(&m_mutex);
        working = m_working;
    }
    // The session lives as long as this receiver; a pass that ended
    // meanwhile has nothing to cut (the check looks at the session's own
    // receiving flag), so no lock is held while it is called.
    if (working && m_pop)
        m_pop->abortIfHanged();
}

bool MailReceive::isWorking() const
{
    QMutexLocker locker(&m_mutex);
    return m_working;
}

bool MailReceive::accordWithTime() const
{
    return !m_timeWindow || m_timeWindow->accordWithTime();
}

// --- One pass ------------------------------------------------------------------------------

void MailReceive::initialize()
{
    {
        QMutexLocker locker(&m_mutex);
        m_working = true;
    }
    m_pop->init();
    if (m_stopping)
        m_pop->abort(); // a stop that came before init cleared the flag
    if (m_flowName.isEmpty()) {
        if (m_pFlow)
            m_flowName = m_pFlow->getFlowName();
        else
            log_assert(QStringLiteral("Invalid pointer"), QStringLiteral("MailReceive::MailReceive"));
    }
    m_ownLog.reset(LogManager::createLogInterface(kModule, m_flowName, m_elementName, m_flowId,
                                                  m_elementId));
    m_pLog = m_ownLog ? m_ownLog.get() : SarocServer::logInterface();
    m_pLog->log(SevStart, kStarted, false);
    readRemembered();
    recoverStaged();
}

void MailReceive::uninitialize()
{
    // QUIT on a connection still open commits the deletions of its session;
    // a connection that was cut is closed without it. Either way the
    // messages deleted stay remembered until the server no longer lists
    // them, so that they do not become jobs again.
    m_pop->disconnectFromHost();
    m_pLog->log(SevEnd, kFinished, false);
    m_pop->setLogInterface(nullptr);
    m_pLog = SarocServer::logInterface();
    m_ownLog.reset();
    m_password.clear();
    if (m_slotTaken) {
        SarocServer::releaseTaskSlot(TaskCategoryFileTransfers);
        m_slotTaken = false;
    }
    QMutexLocker locker(&m_mutex);
    m_working = false;
}

void MailReceive::readRemembered()
{
    if (m_rememberedRead)
        return;
    m_rememberedRead = true;
    const QFileInfo info(m_rememberedPath);
    if (m_rememberedPath.isEmpty() || (!info.exists() && !info.isSymLink()))
        return;
    QFile file(m_rememberedPath);
    QJsonParseError error{};
    QJsonDocument document;
    const bool opened = file.open(QIODevice::ReadOnly);
    if (opened)
        document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = document.object();
    if (!opened || error.error != QJsonParseError::NoError || !document.isObject()
        || !root.value(QStringLiteral("messages")).isArray()) {
        logError(kCantReadRemembered, m_rememberedPath);
        return;
    }
    // Ids of another server mean nothing on this one.
    if (root.value(QStringLiteral("server")).toString() != m_server)
        return;
    const QJsonArray messages = root.value(QStringLiteral("messages")).toArray();
    for (const QJsonValue &value : messages) {
        const QJsonArray entry = value.toArray();
        if (entry.size() == 2 && entry.at(0).isString() && entry.at(1).isString()
            && !entry.at(1).toString().isEmpty())
            m_uncommitted.insert(messageKey(entry.at(0).toString(), entry.at(1).toString()));
    }
}

void MailReceive::saveRemembered()
{
    if (m_rememberedPath.isEmpty())
        return;
    QStringList keys = m_uncommitted.values();
    keys.sort();
    QJsonArray messages;
    for (const QString &key : std::as_const(keys)) {
        const qsizetype cut = key.lastIndexOf(QLatin1Char('\n'));
        messages.append(QJsonArray{key.left(cut), key.mid(cut + 1)});
    }
    const QJsonObject root{{QStringLiteral("server"), m_server},
                           {QStringLiteral("messages"), messages}};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // A temporary file renamed over the old one: a crash leaves the old
    // list or the new one, never a part.
    QSaveFile file(m_rememberedPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()
        || !FileHandler::flushToDisk({m_rememberedPath}))
        logError(kCantSaveRemembered, m_rememberedPath);
}

void MailReceive::forgetRemembered(const QString &user, const QSet<QString> &kept)
{
    bool changed = false;
    for (auto it = m_uncommitted.begin(); it != m_uncommitted.end();) {
        if (it->left(it->lastIndexOf(QLatin1Char('\n'))) == user && !kept.contains(*it)) {
            it = m_uncommitted.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed)
        saveRemembered();
}

void MailReceive::logError(const QString &operation, const QString &argument)
{
    m_pLog->log(SevError, operation, argument, false);
}

void MailReceive::addProblemTransfer()
{
    ProblemTransferManager::instance()->addProblemObject(m_flowId, kType, m_elementId,
                                                         m_pLog->getModule(), QString(), QString(),
                                                         m_pLog->getLastMessage());
}

qint64 MailReceive::pauseAfterPass() const
{
    const qint64 minute = CommonRetryThread::minuteLength();
    return MailPause::afterPass(qint64(m_checkTime) * minute, m_passFailed,
                                qint64(SarocServer::mServerSettings.getRetryMailTransfers()), minute,
                                minute * DVCore::kCheckEveryFloorSeconds / 60);
}

void MailReceive::failPass(bool disconnect)
{
    m_passFailed = true;
    if (disconnect)
        m_pop->disconnectFromHost();
    addProblemTransfer();
    uninitialize();
}

void MailReceive::abortedPass()
{
    m_pLog->log(SevInfo, kAborted, false);
    uninitialize();
}

void MailReceive::onTimer()
{
    if (!m_pop || m_stopping)
        return;
    {
        QMutexLocker locker(&m_mutex);
        if (m_working)
            return;
    }
    if (!accordWithTime())
        return;
    if (!SarocServer::takeTaskSlot(TaskCategoryFileTransfers))
        return;
    m_slotTaken = true;
    m_passFailed = false;
    initialize();
    m_pLog->log(SevProgress, kPreparing, false);
    m_pop->setLogInterface(m_pLog);
    if (m_pop->isAborted()) {
        abortedPass();
        return;
    }
    if (m_server.isEmpty()) {
        logError(kNoServer);
        failPass(false);
        return;
    }

    const QStringList accounts = m_element.getPOP3Accounts();
    QStringList seenIds;
    for (const QString &account : accounts) {
        const auto [user, password] = POPManager::splitAccount(account);
        m_password = password;
        if (user.isEmpty()) {
            logError(kNoLogin);
            failPass(false);
            return;
        }
        if (m_password.isEmpty()) {
            logError(kNoPassword);
            failPass(false);
            return;
        }
        m_user = user;
        if (!receiveAccount(user, seenIds))
            return;
    }

    if (m_leaveOriginals && m_leaveOriginalsList) {
        // Only after a complete pass: a message not seen is gone from the
        // server.
        for (const QString &id : m_leaveOriginalsList->getStoredFilesPath()) {
            if (!seenIds.contains(id))
                m_leaveOriginalsList->removeFile(id);
        }
        m_leaveOriginalsList->save();
    }
    if (m_pop->isAborted())
        abortedPass();
    else
        uninitialize();
}

bool MailReceive::receiveAccount(const QString &user, QStringList &seenIds)
{
    m_pLog->log(SevProgress, kConnecting, m_server, false);
    if (!m_pop->connectToHost(m_server, user, m_password)) {
        if (m_pop->isAborted()) {
            abortedPass();
        } else {
            AlertManager::instance()->setServerDown(m_server, DownMail);
            logError(kConnectFailed, m_pop->getLastError());
            failPass(false);
        }
        return false;
    }
    if (m_pop->isAborted()) {
        abortedPass();
        return false;
    }
    AlertManager::instance()->setServerUp(m_server, DownMail);
    m_pLog->log(SevInfo, kConnected, m_server, false);
    const int count = m_pop->getMessageCount();
    log_debug(QStringLiteral("There are %1 messages in the box; flow: %2; flowelement: %3; "
                             "login: %4; host: %5")
                  .arg(count)
                  .arg(m_flowName, m_elementName, user, m_server),
              kPassContext);
    // A remembered message the server no longer lists was deleted: its
    // deletion was committed.
    QSet<QString> listed;
    for (int number = 1; number <= count; ++number)
        listed.insert(messageKey(user, m_pop->getMessageUID(number)));
    forgetRemembered(user, listed);
    m_unfetched.forgetAllBut(messageKey(user, QString()), listed);
    for (int number = 1; number <= count; ++number) {
        if (!receiveMessage(number, count, seenIds))
            return false;
    }
    m_pLog->log(SevProgress, kDisconnecting, m_server, false);
    const bool disconnected = m_pop->disconnectFromHost();
    if (disconnected && !m_pop->isAborted()) {
        // The QUIT's answer is not known here: the messages deleted stay
        // remembered until a later log-on finds them gone.
        m_pLog->log(SevInfo, kDisconnected, m_server, false);
        return true;
    }
    if (m_pop->isAborted()) {
        abortedPass();
    } else {
        logError(kDisconnectFailed, m_pop->getLastError());
        failPass(false);
    }
    return false;
}

bool MailReceive::receiveMessage(int number, int count, QStringList &seenIds)
{
    if (m_pop->isAborted()) {
        abortedPass();
        return false;
    }
    const QString id = m_pop->getMessageUID(number);
    const QString key = messageKey(m_user, id);
    if (m_leaveOriginals) {
        if (id.isEmpty()) {
            // Without unique ids nothing tells a new message from one
            // taken already.
            logError(kReceiveFailed, QStringLiteral("The mail server gives no unique message ids"));
            failPass(true);
            return false;
        }
        seenIds.append(id);
        if (m_leaveOriginalsList && m_leaveOriginalsList->hasFile(id)) {
            log_debug(QStringLiteral("The letter %1 of %2 has already been received, continue; "
                                     "message subject: %3")
                          .arg(number)
                          .arg(count)
                          .arg(m_pop->getMessageSubject(-1)),
                      kPassContext);
            return true;
        }
    } else if (!id.isEmpty() && m_uncommitted.contains(key)) {
        // Its jobs were made in a pass whose session was cut before the
        // deletion took effect.
        log_debug(QStringLiteral("The letter %1 of %2 has already been received, removing it again")
                      .arg(number)
                      .arg(count),
                  kPassContext);
        if (!m_pop->deleteMessage(number)) {
            logError(kRemoveFailed, m_pop->getLastError());
            failPass(true);
            return false;
        }
        return true;
    }
    if (!id.isEmpty() && m_leftWithoutJobs.contains(key))
        return true;
    m_pLog->log(SevStart, kStartedMessage, false);
    const QString tempRoot = SarocServer::mServerSettings.getTempFolder();
    const QString folder = FileHandler::createTempFolderForFile(QStringLiteral("mailrecv"), tempRoot);
    if (folder.isEmpty()) {
        logError(kNoTempFolder);
        failPass(true);
        return false;
    }
    FileAutoCleaner cleaner(folder, nullptr);
    m_pLog->log(SevProgress, kStartedMessage, false);
    QStringList files, names, bodies;
    QString body;
    if (!m_pop->receiveMessage(&files, &names, number, &bodies, body, folder)) {
        if (m_pop->isAborted()) {
            abortedPass();
        } else if (m_pop->messageDamaged()) {
            // Kept whole where the shop sees it, never taken apart into
            // jobs that look good; then it goes like a received one.
            QStringList parked;
            if (!parkDamagedMessage(POPManager::savedMessagePath(folder), &parked)) {
                failPass(true);
                return false;
            }
            return settleMessage(number, id, parked);
        } else if (m_pop->messageRefused()) {
            // The server won't hand this one out: it is named and skipped,
            // and the messages after it are received.
            const QString answer = m_pop->getLastError();
            const QString subject = m_pop->getMessageSubject(number);
            m_unfetched.note(m_pLog, key, id, subject, m_pop->getMessageFrom(-1), answer);
            return endOfMessage();
        } else {
            logError(kReceiveFailed, m_pop->getLastError());
            failPass(true);
        }
        return false;
    }
    m_unfetched.forget(key);
    const QString subject = m_pop->getMessageSubject(-1);
    if (files.isEmpty())
        log_debug(QStringLiteral("There are no attached files in the letter %1 of %2; message "
                                 "subject: %3")
                      .arg(number)
                      .arg(count)
                      .arg(subject),
                  kPassContext);
    else
        log_debug(QStringLiteral("There are %1 attached files in the letter %2 of %3 ;filelist: "
                                 "%4; message subject: %5")
                      .arg(files.size())
                      .arg(number)
                      .arg(count)
                      .arg(names.join(QStringLiteral("; ")), subject),
                  kPassContext);
    if (m_pop->isAborted()) {
        abortedPass();
        return false;
    }
    m_pLog->log(SevEnd, kFinishedMessage, false);
    m_pLog->log(SevInfo, kFinishedMessage, false);

    const bool textJob = m_injectMessageAsFile == QLatin1String("Always")
        || (m_injectMessageAsFile == QLatin1String("If no attachments") && files.isEmpty());
    if (!textJob && files.isEmpty()) {
        // Nothing of it would become a job: the message stays on the server,
        // where the shop still has it, and is said once.
        const QString from = m_pop->getMessageFrom(-1);
        const QString seen = id.isEmpty() ? messageKey(m_user, from + QLatin1Char('\n') + subject) : key;
        if (!m_leftWithoutJobs.contains(seen)) {
            m_leftWithoutJobs.insert(seen);
            m_pLog->log(SevWarning, kNoAttachment, RemoteFields::joinArguments({subject, from}),
                        false);
        }
        return endOfMessage();
    }

    QString location;
    if (m_attachHierarchy) {
        if (m_baseOn == kSenderAddress)
            location = getRealAddress(m_pop->getMessageFrom(-1));
        else if (m_baseOn == kMessageSubject)
            location = subject;
        else
            location = m_user;
        location = FileManager::fixupUnallowedSymbols(location, true, false);
    }

    // The jobs are made in a staging folder of the message, out of the
    // flow's sight, and go to the disk there. Only then is the message
    // recorded as received, and only then do its jobs enter the download
    // folder: a stop or a crash before the record leaves no job (the
    // folder is cleared and the message received again), one after it
    // leaves the record (the rest of the folder is placed at the next
    // start, and the message is never received again).
    const QString staging = makeStagingFolder(id);
    if (staging.isEmpty()) {
        failPass(true);
        return false;
    }
    bool outcome = true;
    QStringList written; // what must be on the disk before the record
    if (textJob) {
        const QString bodyFolder =
            FileHandler::createTempFolderForFile(QStringLiteral("mailrecbs"), tempRoot);
        if (bodyFolder.isEmpty()) {
            logError(kNoTempFolder);
            dropStaged(staging, written);
            failPass(true);
            return false;
        }
        FileAutoCleaner bodyCleaner(bodyFolder, nullptr);
        QString path;
        if (!saveBodyToTxt(bodyFolder, body, path)) {
            logError(kCantWrite, path);
            outcome = false;
        } else {
            const QString name = subject.isEmpty()
                ? QStringLiteral("No subject.txt")
                : Encode::normalizeFilenameForLocal(subject) + QStringLiteral(".txt");
            outcome = stageJob(path, name, body, location, staging, &written);
        }
    }
    for (int j = 0; j < files.size(); ++j) {
        // Every attachment is tried, also after a failure.
        const bool staged = stageJob(files.at(j), names.value(j), bodies.value(j), location,
                                     staging, &written);
        outcome = outcome && staged;
    }
    QString unflushed;
    if (outcome && !written.isEmpty() && !flushJobs(written, &unflushed)) {
        logError(kCantFlush, unflushed);
        outcome = false;
    }
    if (!outcome) {
        // Nothing of the message entered the flow; it stays on the server.
        dropStaged(staging, written);
        return endOfMessage();
    }
    if (!recordReceived(id)) {
        // Not recorded on the disk: the jobs stay out, and the message is
        // received again once the list can be saved.
        dropStaged(staging, written);
        failPass(true);
        return false;
    }
    placeStaged(staging);
    return deleteReceived(number);
}

bool MailReceive::endOfMessage()
{
    if (m_pop->isAborted()) {
        abortedPass();
        return false;
    }
    return true;
}

bool MailReceive::settleMessage(int number, const QString &id, const QStringList &written)
{
    QString unflushed;
    if (!written.isEmpty() && !flushJobs(written, &unflushed)) {
        logError(kCantFlush, unflushed);
        return endOfMessage();
    }
    if (!recordReceived(id)) {
        for (const QString &path : written)
            QFile::remove(path);
        failPass(true);
        return false;
    }
    return deleteReceived(number);
}

bool MailReceive::recordReceived(const QString &id)
{
    // Left on the server, the message is known as received only by the
    // list: a record that is not on the disk would let it in again after a
    // start, so it is no record, and its jobs are not made.
    if (m_leaveOriginals) {
        if (!m_leaveOriginalsList)
            return true;
        // One journal line on the disk, as for every original left in
        // place (LeaveOriginalsList::recordTaken).
        if (m_leaveOriginalsList->recordTaken(id, QDateTime(), 0))
            return true;
        // Not refused for the run, as an original of a folder is: the
        // message is tried again at the next pass.
        m_leaveOriginalsList->removeFile(id);
        const QString path = LeaveOriginalsList::journalPathFor(m_leaveOriginalsList->getListFilePath());
        logError(kCantSaveReceived, RemoteFields::joinArguments({path, writeCause(path)}));
        return false;
    }
    // Remembered on the disk before the DELE: whatever becomes of the
    // deletion (refused, never committed, a stop or a crash before the
    // QUIT), the message never makes jobs again. A record that can't be
    // saved is logged; the message still goes, as its jobs are safe and
    // the DELE follows.
    if (!id.isEmpty()) {
        m_uncommitted.insert(messageKey(m_user, id));
        saveRemembered();
    }
    return true;
}

bool MailReceive::deleteReceived(int number)
{
    if (m_leaveOriginals)
        return endOfMessage();
    if (!m_pop->deleteMessage(number)) {
        if (m_pop->isAborted()) {
            abortedPass();
        } else {
            logError(kRemoveFailed, m_pop->getLastError());
            failPass(true);
        }
        return false;
    }
    return endOfMessage();
}

// --- Staging -------------------------------------------------------------------------------

QString MailReceive::stagingRoot() const
{
    if (m_rememberedPath.isEmpty())
        return QString();
    const QFileInfo info(m_rememberedPath);
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".staging"));
}

QString MailReceive::makeStagingFolder(const QString &id)
{
    // A message without a unique id (or a receiver without a data folder)
    // can't be recognised later: its folder is a temporary one.
    const QString key = messageKey(m_user, id);
    const QByteArray hex = key.toUtf8().toHex();
    const QString root = stagingRoot();
    QString folder;
    if (!id.isEmpty() && !root.isEmpty() && hex.size() <= kLongestHexName) {
        folder = QDir(root).filePath(QString::fromLatin1(hex));
        FileHandler::remove(folder, true);
        if (!QDir().mkpath(folder))
            folder.clear();
    } else if (!id.isEmpty() && !root.isEmpty()) {
        // A long key: "h" (never a hex digit) and its hash, with the key in
        // a file beside the folder, on the disk before any job is staged,
        // so that recoverStaged() finds it.
        folder = QDir(root).filePath(
            QLatin1Char('h')
            + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()));
        FileHandler::remove(folder, true);
        QSaveFile keyFile(folder + kKeySuffix);
        const QByteArray bytes = key.toUtf8();
        if (!QDir().mkpath(root) || !keyFile.open(QIODevice::WriteOnly)
            || keyFile.write(bytes) != bytes.size() || !keyFile.commit()
            || !FileHandler::flushToDisk({folder + kKeySuffix}) || !QDir().mkpath(folder)) {
            QFile::remove(folder + kKeySuffix);
            folder.clear();
        }
    } else {
        folder = FileHandler::createTempFolderForFile(
            QStringLiteral("mailstage"), SarocServer::mServerSettings.getTempFolder());
    }
    if (folder.isEmpty())
        logError(kNoTempFolder);
    return folder;
}

void MailReceive::dropStaged(const QString &staging, const QStringList &written)
{
    // The staged files, their tickets and datasets.
    for (const QString &path : written)
        QFile::remove(path);
    FileHandler::remove(staging, true);
    QFile::remove(staging + kKeySuffix);
}

void MailReceive::placeStaged(const QString &staging)
{
    FileManager *files = FileManager::instance();
    QStringList placed;
    const QFileInfoList entries =
        QDir(staging).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString finalPath = QDir(m_downloadFolder).filePath(entry.fileName());
        // Blocked, so that the download folder's watcher does not report
        // the file half-moved.
        files->block(finalPath);
        if (FileHandler::rename(entry.absoluteFilePath(), finalPath, true, nullptr)) {
            m_pLog->log(SevInfo, kRenamed, renameMessage(entry.fileName(), finalPath), false);
            files->unblock(finalPath);
            placed.append(finalPath);
        } else {
            // It stays staged: the next start places it.
            m_pLog->log(SevError, kCantRename, renameMessage(entry.fileName(), finalPath), false);
            files->removeBlocked(finalPath);
        }
    }
    // The renames reach the disk before the staging folder goes. A job the
    // flow took on meanwhile (before the flush or during it) is no longer
    // where it was placed: the flow's own move keeps it at its new place.
    QString unflushed;
    while (!placed.isEmpty() && !FileHandler::flushToDisk(placed, &unflushed)) {
        if (!placed.contains(unflushed) || QFileInfo::exists(unflushed)) {
            logError(kCantWrite, unflushed);
            return;
        }
        placed.removeAll(unflushed);
    }
    if (QDir(staging).isEmpty() && FileHandler::remove(staging, true))
        QFile::remove(staging + kKeySuffix);
}

void MailReceive::recoverStaged()
{
    const QString root = stagingRoot();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return;
    // A key file whose folder went (a crash between the two removals).
    for (const QFileInfo &file : QDir(root).entryInfoList({QLatin1Char('*') + kKeySuffix}, QDir::Files)) {
        if (!QFileInfo(file.absolutePath() + QLatin1Char('/') + file.completeBaseName()).isDir())
            QFile::remove(file.absoluteFilePath());
    }
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders) {
        const QString name = folder.fileName();
        QString key;
        if (name.startsWith(QLatin1Char('h'))) {
            bool read = false;
            key = QString::fromUtf8(FileHandler::readFile(folder.absoluteFilePath() + kKeySuffix, &read));
            if (!read)
                key.clear(); // no record matches: its jobs go, the message comes again
        } else {
            key = QString::fromUtf8(QByteArray::fromHex(name.toLatin1()));
        }
        const QString id = key.mid(key.lastIndexOf(QLatin1Char('\n')) + 1);
        const bool recorded = m_leaveOriginals
            ? (m_leaveOriginalsList && m_leaveOriginalsList->hasFile(id))
            : m_uncommitted.contains(key);
        if (recorded) {
            placeStaged(folder.absoluteFilePath());
            continue;
        }
        // Stopped before its message was recorded: the message is
        // received again, so these jobs and their tickets go.
        FileManager *files = FileManager::instance();
        for (const QFileInfo &entry : QDir(folder.absoluteFilePath()).entryInfoList(QDir::Files)) {
            std::unique_ptr<IJT> ticket(
                files->getFileIJT(QDir(m_downloadFolder).filePath(entry.fileName())));
            if (ticket)
                QFile::remove(ticket->getFileName(true));
        }
        if (FileHandler::remove(folder.absoluteFilePath(), true))
            QFile::remove(folder.absoluteFilePath() + kKeySuffix);
    }
}

bool MailReceive::parkDamagedMessage(const QString &saved, QStringList *written)
{
    const QString subject = m_pop->getMessageSubject(-1);
    const QString name = safeJobName((subject.isEmpty() ? QStringLiteral("No subject")
                                                        : Encode::normalizeFilenameForLocal(subject))
                                     + QStringLiteral(".eml"));
    FileManager *files = FileManager::instance();
    const QString finalName = files->generateFileName(name, false, false);
    const QString holder = FileHandler::createTempFolderForFile(QStringLiteral("mailbad"),
                                                                QFileInfo(saved).absolutePath());
    const QString path = QDir(holder).filePath(finalName);
    if (finalName.isEmpty() || holder.isEmpty() || !FileHandler::rename(saved, path, true, nullptr)) {
        m_pLog->log(SevError, kCantRename, renameMessage(QFileInfo(saved).fileName(), path), false);
        return false;
    }
    std::unique_ptr<IJT> ticket(IJT::createIJT(name, files, m_pFlow));
    ticket->setState(IJTStateMoved);
    ticket->setFamilyID(FileManager::getPrefix(finalName));
    OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPRODUCED, m_pFlow,
                                  SarocServer::logInterface()->getModule(), nullptr);
    occurrence.Element = m_elementName;
    occurrence.ElementId = m_elementId;
    occurrence.Origin = m_pop->getMessageFrom(-1);
    ticket->addOccurrence(occurrence);
    files->setFileIJT(path, ticket.get());
    ticket->save();

    const QString reason = m_pop->getLastError();
    m_pLog->log(SevError, kDamagedMessage, reason, true);
    ProblemJobInfo info;
    if (const ProblemJobInfo *logged = m_pLog->getProblemJobInfo())
        info = *logged;
    info.sourceFilePath = path;
    info.reason = reason;
    if (info.flowId.isEmpty())
        info.flowId = m_flowId;
    if (info.elementId.isEmpty())
        info.elementId = m_elementId;
    FileHandler::moveProblemFile(&info, m_pLog, m_pFlow, ticket.get());
    // The problem jobs folder keeps a flow's jobs in a folder of their own.
    QString parked;
    const QString problems = FileHandler::problemFolder();
    const QFileInfoList places = QDir(problems).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &place : places) {
        if (QFileInfo::exists(QDir(place.absoluteFilePath()).filePath(finalName)))
            parked = QDir(place.absoluteFilePath()).filePath(finalName);
    }
    if (parked.isEmpty() && QFileInfo::exists(QDir(problems).filePath(finalName)))
        parked = QDir(problems).filePath(finalName);
    if (QFileInfo::exists(path) || parked.isEmpty()) {
        // The problem jobs folder did not take it: the message stays on
        // the server.
        QFile::remove(ticket->getFileName(true));
        return false;
    }
    written->append(parked);
    written->append(ticket->getFileName(true));
    return true;
}

// --- Jobs ------------------------------------------------------------------------------------

QList<EmailInfo> MailReceive::extraEmailInfo(const IJT *ticket, const QString &from,
                                             const QString &subject)
{
    QList<EmailInfo> infos = m_element.getEmailInfo(QStringLiteral("<all>"), ticket, m_pLog);
    const QString base = fieldOr(m_element, QStringLiteral("BaseKeyOn"), kSenderAddress);
    if (base == kSenderAddress) {
        const QString address = getRealAddress(from);
        infos += m_element.getEmailInfo(address, ticket, m_pLog);
        const qsizetype at = address.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            infos += m_element.getEmailInfo(address.left(at), ticket, m_pLog);
            infos += m_element.getEmailInfo(address.mid(at + 1), ticket, m_pLog);
        }
    } else if (base == kMessageSubject) {
        infos += m_element.getEmailInfo(subject, ticket, m_pLog);
    } else {
        infos += m_element.getEmailInfo(m_user, ticket, m_pLog);
    }
    return infos;
}

void MailReceive::setFlushFunction(FlushFunction flush)
{
    QMutexLocker locker(&s_flushMutex);
    s_flush = std::move(flush);
}

bool MailReceive::stageJob(const QString &path, const QString &givenName, const QString &body,
                           const QString &location, const QString &staging, QStringList *written)
{
    const QString name = safeJobName(givenName);
    FileManager *files = FileManager::instance();
    // Staged under the name it will have in the download folder: the
    // unique prefix keeps the message's jobs apart.
    const QString finalName = files->generateFileName(name, false, false);
    const QString finalPath = QDir(m_downloadFolder).filePath(finalName);
    if (finalName.isEmpty() || !QFileInfo(m_downloadFolder).isDir()) {
        m_pLog->log(SevError, kCantRename, renameMessage(name, finalPath), false);
        return false;
    }
    const QString target = QDir(staging).filePath(finalName);
    if (!FileHandler::rename(path, target, true, nullptr)) {
        m_pLog->log(SevError, kCantRename, renameMessage(QFileInfo(path).fileName(), target), false);
        return false;
    }
    written->append(target);

    std::unique_ptr<IJT> ticket(IJT::createIJT(name, files, m_pFlow));
    ticket->setState(IJTStateMoved);
    if (m_attachHierarchy) {
        QString locationPath = location;
        if (!locationPath.startsWith(QLatin1Char('/')))
            locationPath.prepend(QLatin1Char('/'));
        ticket->setLocationPath(locationPath);
    }
    const QString from = m_pop->getMessageFrom(-1);
    const QString subject = m_pop->getMessageSubject(-1);
    if (m_attachEmailInfo) {
        EmailInfo info;
        info.sendTo = getRealAddress(from);
        info.useHtml = QStringLiteral("No");
        ticket->addEmailInfo({info});
    }
    if (m_extraEmailInfo)
        ticket->addEmailInfo(extraEmailInfo(ticket.get(), from, subject));

    EmailData mail;
    mail.messageId = m_pop->getMessageUID(-1);
    mail.subject = subject;
    mail.date = m_pop->getMessageDate(-1);
    mail.from = from;
    mail.sender = m_pop->getMessageSender(-1);
    mail.replyTo = m_pop->getMessageReplyTo(-1);
    mail.to = m_pop->getMessageTo(-1);
    mail.cc = m_pop->getMessageCc(-1);
    mail.body = body;

    ticket->setFamilyID(FileManager::getPrefix(finalName));
    OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPRODUCED, m_pFlow,
                                  SarocServer::logInterface()->getModule(), nullptr);
    occurrence.Element = m_elementName;
    occurrence.ElementId = m_elementId;
    occurrence.Origin = from;
    ticket->addOccurrence(occurrence);
    files->setFileIJT(finalPath, ticket.get());

    QString datasetPath;
    {
        std::unique_ptr<QDomDocument> document(MetadataManager::createEmailMetadata(mail));
        std::unique_ptr<Metadata> dataset(
            ticket->createDataset(QStringLiteral("Email"), MetadataXML));
        if (dataset)
            datasetPath = dataset->getPath();
        if (!dataset || !document || !dataset->attachQDomDocument(document.get())) {
            log_assert(QStringLiteral("Failed to attach dataset"), kPassContext);
            if (dataset)
                ticket->removeDataset(QStringLiteral("Email"));
        }
        ticket->save();
    }

    written->append(ticket->getFileName(true));
    if (!datasetPath.isEmpty())
        written->append(datasetPath);
    return true;
}

QString MailReceive::getRealAddress(const QString &text)
{
    const qsizetype open = text.indexOf(QLatin1Char('<'));
    const qsizetype close = text.indexOf(QLatin1Char('>'));
    if (open < 0 || close < 0)
        return text;
    return close > open ? text.mid(open + 1, close - open - 1) : QString();
}

bool MailReceive::saveBodyToTxt(const QString &folder, const QString &body, QString &path)
{
    path = QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("bodyfile.txt")));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = Encode::toUtf8(body, true);
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

QString MailReceive::safeJobName(const QString &name)
{
    QString single = MimeParser::safeAttachmentName(name);
    while (Encode::toLocalFilepath(single).size() > kMaxJobNameBytes) {
        const qsizetype dot = single.lastIndexOf(QLatin1Char('.'));
        const qsizetype cut =
            (dot > 0 && single.size() - dot <= 16) ? dot - 1 : single.size() - 1;
        single.remove(cut, 1);
    }
    return single;
}
