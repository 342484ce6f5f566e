#include "server/elements/checkpointviamail.h"
#include "server/elements/mailtexts_p.h"
#include "server/elements/mailreceivetexts_p.h"
#include "server/core/sarocserver.h"
#include "server/elements/checkpointviamailthread.h"
#include "server/elements/checkpointrouting_p.h"
#include "server/elements/popmanager.h"
#include "server/elements/remotefields_p.h"
#include "server/engine/flowprocessor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logmessage.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/plugin/idravonplugin.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

using namespace DVCore;

namespace CheckpointViaMailNS {

namespace {

using namespace MailReceiveTexts;

const QString kType = QStringLiteral("CheckpointViaMail");
const QString kModule = QStringLiteral("Checkpoint via mail");
const QString kFileNotRemoved = QStringLiteral("Failed to remove file '%1'");
const QString kNoFile = QStringLiteral("Failed to find file '%11' for job '%12'");
const QString kNoSuchConnections = QStringLiteral("There are no such outgoing connections: ");
const QString kNoConnection = QStringLiteral("No outgoing connection accepts this job");
const QString kStranger =
    QStringLiteral("Reply for job '%11' from '%12' ignored: the job was not mailed to that address");
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");

std::atomic<unsigned long> s_minuteMs{60000};

using MailTexts::localized;

// The rest of the line after the keyword (case ignored), simplified; a null
// text when the line does not start with it.
QString afterKeyword(const QString &line, const QString &keyword)
{
    if (keyword.isEmpty() || !line.startsWith(keyword, Qt::CaseInsensitive))
        return QString();
    return line.mid(keyword.size()).simplified();
}

} // namespace

void CheckpointViaMail::setMinuteMs(unsigned long milliseconds)
{
    s_minuteMs.store(milliseconds);
}

unsigned long CheckpointViaMail::minuteMs()
{
    return s_minuteMs.load();
}

CheckpointViaMail::CheckpointViaMail(FlowObject object, const Flow *flow, FlowProcessor *processor)
    : m_object(object)
    , m_pFlow(flow)
    , m_pFlowProcessor(processor)
{
    if (object.getFieldAsString(QStringLiteral("Type")) != kType) {
        log_assert(QStringLiteral("Invalid object type"),
                   QStringLiteral("CheckpointViaMail::CheckpointViaMail"));
        return;
    }
    m_elementId = object.getProperty(QStringLiteral("Id"));
    m_elementName = object.getFieldAsString(QStringLiteral("Name"));
    m_flowId = flow ? flow->getId() : QString();
    m_flowName = flow ? flow->getFlowName() : QString();
    m_pLog = LogManager::createLogInterface(kModule, m_flowName, m_elementName, m_flowId, m_elementId);
    m_popServer = object.getFieldAsString(QStringLiteral("POP3Server"));
    bool ok = false;
    const int minutes = object.getFieldAsInt(QStringLiteral("CheckTime"), &ok);
    m_checkTime = ok ? minutes : 10;
    m_pThread = std::make_unique<CheckpointViaMailThread>(this, m_checkTime);
    QMutexLocker locker(&m_lock);
    m_busy = false;
}

CheckpointViaMail::~CheckpointViaMail()
{
    stop();
    m_pThread.reset(); // deletes the POP3 client
    if (m_pLog != SarocServer::logInterface())
        delete m_pLog;
    QList<WaitingJob> waiting;
    {
        QMutexLocker locker(&m_lock);
        waiting.swap(m_waiting);
    }
    if (IJTQueue *queue = jobQueue()) {
        for (const WaitingJob &job : std::as_const(waiting))
            queue->setAwaitingReply(job.jobId, false);
    }
}

void CheckpointViaMail::start()
{
    if (m_pThread) {
        m_stopping.store(false);
        m_pThread->start();
    }
}

void CheckpointViaMail::stop()
{
    if (!m_pThread)
        return;
    // A pass under way ends at its next check of the POP3 client.
    m_stopping.store(true);
    if (POPManager *pop = m_pPop.load())
        pop->abort();
    m_pThread->stop();
}

int CheckpointViaMail::getType() const
{
    return RunnableCheckpointViaMail;
}

IJTQueue *CheckpointViaMail::jobQueue() const
{
    SarocServer *server = m_pFlowProcessor ? m_pFlowProcessor->server() : nullptr;
    return server ? server->jobQueue() : nullptr;
}

QStringList CheckpointViaMail::addressesOf(const QString &text)
{
    static const QRegularExpression angle(QStringLiteral("<([^<>]*)>"));
    QStringList addresses;
    for (const QString &part : text.split(QRegularExpression(QStringLiteral("[,;]")))) {
        const QRegularExpressionMatch match = angle.match(part);
        const QString address = (match.hasMatch() ? match.captured(1) : part).trimmed().toLower();
        if (!address.isEmpty())
            addresses.append(address);
    }
    return addresses;
}

void CheckpointViaMail::addWaitingJob(const IJT *ticket, const QStringList &recipients)
{
    if (!ticket)
        return;
    WaitingJob job;
    job.jobId = ticket->getJobId();
    for (const QString &recipient : recipients)
        job.recipients += addressesOf(recipient);
    if (job.jobId.isEmpty())
        return;
    if (IJTQueue *queue = jobQueue())
        queue->setAwaitingReply(job.jobId, true);
    QMutexLocker locker(&m_lock);
    m_waiting.append(job);
}

QStringList CheckpointViaMail::waitingJobIds() const
{
    QMutexLocker locker(&m_lock);
    QStringList ids;
    for (const WaitingJob &job : m_waiting)
        ids.append(job.jobId);
    return ids;
}

bool CheckpointViaMail::isWaiting(const QString &jobId) const
{
    return waitingJobIds().contains(jobId, Qt::CaseInsensitive);
}

void CheckpointViaMail::logError(const QString &text, const QString &argument)
{
    m_pLog->log(SevError, text, argument, false);
}

void CheckpointViaMail::problemTransfer()
{
    ProblemTransferManager::instance()->addProblemObject(m_flowId, kType, m_elementId,
                                                         m_pLog->getModule(), QString(), QString(),
                                                         m_pLog->getLastMessage());
}

void CheckpointViaMail::initialize()
{
    if (POPManager *pop = m_pPop.load())
        pop->init();
    m_pLog->log(SevStart, kStarted, false);
}

void CheckpointViaMail::uninitialize()
{
    m_pLog->log(SevEnd, kFinished, false);
    SarocServer::releaseTaskSlot(TaskCategoryFileTransfers);
    QMutexLocker locker(&m_lock);
    m_busy = false;
}

void CheckpointViaMail::onTimer()
{
    POPManager *pop = m_pPop.load();
    if (!pop || !m_pLog || m_stopping.load())
        return;
    {
        QMutexLocker locker(&m_lock);
        if (m_busy)
            return;
    }
    if (!SarocServer::takeTaskSlot(TaskCategoryFileTransfers))
        return;
    {
        QMutexLocker locker(&m_lock);
        m_busy = true;
    }
    initialize();
    if (m_stopping.load())
        pop->abort(); // a stop that came while the pass began
    m_pLog->log(SevProgress, kPreparing, false);
    pop->setLogInterface(m_pLog);
    if (pop->isAborted()) {
        m_pLog->log(SevInfo, kAborted, false);
    } else if (m_popServer.isEmpty()) {
        logError(kNoServer);
        problemTransfer();
    } else {
        for (const QString &account : m_object.getPOP3Accounts()) {
            if (!checkMail(account))
                break;
        }
        if (pop->isAborted())
            m_pLog->log(SevInfo, kAborted, false);
    }
    uninitialize();
}

bool CheckpointViaMail::checkMail(const QString &account)
{
    POPManager *pop = m_pPop.load();
    const auto [login, password] = POPManager::splitAccount(account);
    if (login.isEmpty()) {
        logError(kNoLogin);
        problemTransfer();
        return false;
    }
    if (password.isEmpty()) {
        logError(kNoPassword);
        problemTransfer();
        return false;
    }
    m_pLog->log(SevProgress, kConnecting, m_popServer, false);
    if (!pop->connectToHost(m_popServer, login, password)) {
        if (!pop->isAborted()) {
            AlertManager::instance()->setServerDown(m_popServer, DownMail);
            logError(kConnectFailed, pop->getLastError());
            problemTransfer();
        }
        return false;
    }
    if (pop->isAborted())
        return false;
    AlertManager::instance()->setServerUp(m_popServer, DownMail);
    m_pLog->log(SevInfo, kConnected, m_popServer, false);
    const int count = pop->getMessageCount();
    for (int number = 1; number <= count; ++number) {
        if (!processMessage(number))
            return false;
    }
    m_pLog->log(SevProgress, kDisconnecting, m_popServer, false);
    const bool disconnected = pop->disconnectFromHost();
    if (disconnected && !pop->isAborted()) {
        m_pLog->log(SevInfo, kDisconnected, m_popServer, false);
        return true;
    }
    if (!disconnected && !pop->isAborted()) {
        logError(kDisconnectFailed, pop->getLastError());
        problemTransfer();
    }
    return false;
}

IJT *CheckpointViaMail::takeWaitingJob(const QString &jobId)
{
    IJTQueue *queue = jobQueue();
    IJT *ticket = queue ? queue->takeHeldIJT(m_flowId, jobId) : nullptr;
    if (!ticket)
        return nullptr;
    {
        QMutexLocker locker(&m_lock);
        for (qsizetype i = 0; i < m_waiting.size(); ++i) {
            if (m_waiting.at(i).jobId.compare(jobId, Qt::CaseInsensitive) == 0) {
                m_waiting.removeAt(i);
                break;
            }
        }
    }
    queue->setAwaitingReply(jobId, false);
    return ticket;
}

bool CheckpointViaMail::processMessage(int number)
{
    POPManager *pop = m_pPop.load();
    if (pop->isAborted())
        return false;
    m_pLog->log(SevStart, kStartedMessage, false);
    const QString folder = FileHandler::createTempFolderForFile(
        QStringLiteral("mailrecv"), SarocServer::mServerSettings.getTempFolder());
    if (folder.isEmpty()) {
        logError(kNoTempFolder);
        pop->disconnectFromHost();
        problemTransfer();
        return false;
    }
    FileAutoCleaner cleaner(folder, nullptr);
    m_pLog->log(SevProgress, kStartedMessage, false);
    QStringList files, names, bodies;
    QString body;
    if (!pop->receiveMessage(&files, &names, number, &bodies, body, folder)) {
        if (!pop->isAborted()) {
            logError(kReceiveFailed, pop->getLastError());
            pop->disconnectFromHost();
            problemTransfer();
        }
        return false;
    }
    if (pop->isAborted())
        return false;
    m_pLog->log(SevEnd, kFinishedMessage, false);
    m_pLog->log(SevInfo, kFinishedMessage, false);
    for (const QString &file : std::as_const(files)) {
        if (!FileHandler::remove(file, true))
            m_pLog->log(SevWarning, kFileNotRemoved, file, true);
    }

    // The identifier names a waiting job; the action line says where it goes.
    const QString idKeyword = localized(QStringLiteral("Job identifier:"));
    const QString actionKeyword = localized(QStringLiteral("Action:"));
    const QStringList waiting = waitingJobIds();
    QString jobId;
    QString actionText;
    for (const QString &rawLine : body.split(QLatin1Char('\n'))) {
        const QString line = rawLine.simplified();
        if (jobId.isEmpty()) {
            const QString id = afterKeyword(line, idKeyword);
            if (!id.isNull()) {
                for (const QString &candidate : waiting) {
                    if (candidate.compare(id, Qt::CaseInsensitive) == 0) {
                        jobId = candidate;
                        break;
                    }
                }
            }
        }
        if (actionText.isEmpty()) {
            const QString action = afterKeyword(line, actionKeyword);
            if (!action.isNull())
                actionText = action;
        }
        if (!jobId.isEmpty() && !actionText.isEmpty())
            break;
    }
    if (jobId.isEmpty())
        return !pop->isAborted(); // not a reply to a waiting job: it stays

    // Only a person the job was mailed to decides where it goes.
    QStringList recipients;
    {
        QMutexLocker locker(&m_lock);
        for (const WaitingJob &job : std::as_const(m_waiting)) {
            if (job.jobId == jobId)
                recipients = job.recipients;
        }
    }
    const QStringList from = addressesOf(pop->getMessageFrom(-1));
    if (from.size() != 1 || !recipients.contains(from.first())) {
        m_pLog->log(SevWarning, kStranger,
                    RemoteFields::joinArguments({jobId, from.join(QStringLiteral(" "))}), false);
        return !pop->isAborted();
    }
    IJT *ticket = takeWaitingJob(jobId);
    if (!ticket) {
        // Its ticket is not in the held set yet: the reply is read again.
        log_debug(QStringLiteral("Job is not held yet: ") + jobId,
                  QStringLiteral("CheckpointViaMail::processMessage"));
        return !pop->isAborted();
    }
    fireJob(ticket, actionText);
    if (!pop->deleteMessage(number)) {
        if (!pop->isAborted()) {
            logError(kRemoveFailed, pop->getLastError());
            pop->disconnectFromHost();
            problemTransfer();
        }
        return false;
    }
    return !pop->isAborted();
}

void CheckpointViaMail::fireJob(IJT *ticket, const QString &actionText)
{
    std::unique_ptr<IJT> job(ticket);
    SarocServer *server = m_pFlowProcessor ? m_pFlowProcessor->server() : nullptr;
    ILogInterface *serverLog = SarocServer::logInterface();
    static const QRegularExpression leading(QStringLiteral("^\\s"));
    static const QRegularExpression trailing(QStringLiteral("\\s$"));
    QStringList chosen;
    for (QString part : actionText.split(QLatin1Char(','))) {
        part.remove(leading);
        part.remove(trailing);
        chosen.append(part);
    }
    const QFileInfo item(job->getActiveFileName());
    if (!item.exists()) {
        if (serverLog) {
            LogMessage message;
            message.severity = SevWarning;
            message.module = serverLog->getModule();
            message.operation = kNoFile;
            message.argument = RemoteFields::joinArguments({item.absoluteFilePath(), job->getJobId()});
            message.flow = m_flowName;
            message.element = m_elementName;
            serverLog->log(message, false);
        }
        if (server)
            server->addHeldIJT(job.release()); // it stays held
        return;
    }
    const QString jobPath = item.absoluteFilePath();
    CheckpointRouter router;
    router.flow = m_pFlow;
    router.flowName = m_flowName;
    router.elementId = m_elementId;
    router.elementName = m_elementName;
    router.context = QStringLiteral("CheckpointViaMail::fireJob");
    router.recordsTarget = true;
    QList<IJT *> toQueue;
    QStringList usedNames;
    bool first = true;
    const QList<FlowObject> connections =
        m_pFlow ? m_pFlow->getOutgoingConnections(m_elementId) : QList<FlowObject>();
    for (const FlowObject &connection : connections) {
        const QString name = RemoteFields::connectionActionName(m_pFlow, connection);
        if (!chosen.contains(name, Qt::CaseInsensitive))
            continue;
        usedNames.append(name);
        std::unique_ptr<IJT> routed =
            routeWaitingJob(router, job.get(), jobPath, connection, first, serverLog);
        if (!routed)
            continue;
        if (connection.acceptFile())
            toQueue.append(routed.release());
        else if (server)
            server->addHeldIJT(routed.release());
    }
    for (const QString &used : std::as_const(usedNames)) {
        for (qsizetype i = 0; i < chosen.size(); ++i) {
            if (chosen.at(i).compare(used, Qt::CaseInsensitive) == 0) {
                chosen.removeAt(i);
                break;
            }
        }
    }
    if (!usedNames.isEmpty() && !chosen.isEmpty())
        m_pLog->log(SevError, kNoSuchConnections + chosen.join(QLatin1Char(',')), false);
    if (usedNames.isEmpty()) {
        ProblemJobInfo problem;
        problem.message = kNoConnection;
        problem.reason = kNoConnection;
        problem.module = QStringLiteral("Control");
        problem.time = QDateTime::currentDateTime().toString(kTimeFormat);
        problem.flowId = m_flowId;
        problem.elementId = m_elementId;
        problem.sourceObjectId = m_elementId;
        problem.actionId = job->getActiveActionId();
        problem.sourceFilePath = jobPath;
        FileHandler::moveProblemFile(&problem, serverLog, m_pFlow, job.get());
    }
    if (server)
        server->addIJTs(toQueue);
    qDeleteAll(toQueue); // only what no server took
}

} // namespace CheckpointViaMailNS
