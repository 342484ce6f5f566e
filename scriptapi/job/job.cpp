/*
 * Routes a job's files from its flow element to the next ones and records how the job ends. The
 * send methods choose outgoing connections by count, level or filter and pass them to
 * sendToFlowObject(), which queues an output in the run frame and marks the source for removal.
 * Nothing is copied or deleted here: the frame's lists are carried out after the call. The fail
 * methods share m_Failed. Once it is set, further outputs are refused, and the outputs queued
 * before are cancelled, so a job does not both fail and move on in the flow.
 */
#include "scriptapi/job/job.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemprocessmanager.h"
#include <QDir>
#include <QFileInfo>

namespace {

const QString kFlowNotAvailable = QStringLiteral("Flow is not available");
const QString kAlreadyFailed = QStringLiteral("Fail method for job '%1' has been already invoked");

// The stored text of a field, without copying a missing one from the
// defaults into the flow.
QString storedField(const DVCore::FlowObject &object, const QString &name)
{
    const DVCore::FlowObjectField field = object.getField(name, false);
    return field.isNull() ? QString() : field.getValue();
}

// The traffic-light field of a level: 1 "Success", 2 "Warning", 3 "Error".
QString levelField(int level)
{
    switch (level) {
    case 1:
        return DVCore::XMLKey::SUCCESS;
    case 2:
        return DVCore::XMLKey::WARNING;
    case 3:
        return DVCore::XMLKey::ERROR_;
    default:
        return QString();
    }
}

// Whether the traffic-light connection carries files of `kind` ("Data" or
// "Log") at the level: its level field is "Yes" and its "AvailableFor",
// when present, names the kind.
bool carriesLevel(const DVCore::FlowObject &connection, int level, const QString &kind)
{
    const QString fieldName = levelField(level);
    // A level outside 1 to 3, such as 0 or 7, has no field and so fits no connection; the file
    // then counts as discarded.
    if (fieldName.isEmpty())
        return false;
    const DVCore::FlowObjectField field = connection.getField(fieldName, false);
    if (field.isNull() || field.getValue() != DVCore::XMLValues::YES)
        return false;
    return !field.hasProperty(DVCore::XMLKey::AVAILABLEFOR)
        || field.getProperty(DVCore::XMLKey::AVAILABLEFOR) == kind;
}

bool isConnection(const DVCore::FlowObject &object)
{
    return object.getProperty(DVCore::XMLKey::CLASS) == DVCore::XMLValues::CONNECTION;
}

bool hasFolderFilter(const DVCore::FlowObject &connection)
{
    return connection.hasField(DVCore::XMLKey::INCLUDEFOLDERMASK)
        || connection.hasField(DVCore::XMLKey::EXCLUDEFOLDERMASK);
}

// The name an output gets: the last component of `name` when it gives one,
// else the source's own name. "." and ".." never name an output: they
// would put it beside or above the destination folder.
QString outputName(const QString &source, const QString &name)
{
    // Folders in the name have no effect: "sub/report.pdf" gives "report.pdf", while "sub/" has an
    // empty last component and falls back to the source's name.
    const QString wanted = QFileInfo(name).fileName();
    if (!wanted.isEmpty() && wanted != QLatin1String(".") && wanted != QLatin1String(".."))
        return wanted;
    return DVCore::FileManager::getFileDirOrDriveName(source);
}

// Whether `path` is the job's own path or lies inside it.
bool isInside(const QString &path, const QString &jobPath)
{
    if (path.isEmpty() || jobPath.isEmpty())
        return false;
    // Both paths are made absolute and cleaned, so that "/in/job/../job/a.pdf" and "/in/job/a.pdf"
    // compare alike. This works on the text alone; links are not resolved.
    const QString item = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString job = QDir::cleanPath(QFileInfo(jobPath).absoluteFilePath());
    // The added slash keeps out a sibling whose name starts the same: for the job "/in/job",
    // "/in/job/a.pdf" is inside and "/in/job2/a.pdf" is not.
    return item == job || item.startsWith(job + QLatin1Char('/'));
}

} // namespace

Job::Job(DVCore::IJT *ticket, IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
         bool ownsTicket)
    : JobBasic(ticket, frame, log, ownsTicket)
{
}

Job::Job(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
         DVCore::ILogInterface *log)
    : JobBasic(flow, elementId, frame, log)
{
}

// The failed state goes with the copy, so a copy of a failed job refuses sends as well. Afterwards
// each object has its own flag: failing one does not set it in the other.
Job::Job(const Job &other)
    : JobBasic(other), m_Failed(other.m_Failed)
{
}

Job &Job::operator=(const Job &other)
{
    JobBasic::operator=(other);
    m_Failed = other.m_Failed;
    return *this;
}

Job::~Job() = default;

// --- Routing -----------------------------------------------------------------------

bool Job::sendToFlowObject(const DVCore::FlowObject &connection, const QString &path,
                           const QString &name, bool attachLog, const QString &datasetName,
                           bool newJob, int level)
{
    if (!m_pFlow) {
        log_assert(kFlowNotAvailable, QStringLiteral("Job::sendToFlowObject"));
        return false;
    }
    const DVCore::FlowObject destination =
        m_pFlow->getFlowObject(storedField(connection, DVCore::XMLKey::DESTOBJECT));
    // The connection's destination is missing or unknown in the flow. Nothing is logged or marked
    // here; false tells the caller that no output was queued.
    if (destination.isNull())
        return false;

    const DVCore::IJTAction action =
        static_cast<const DVCore::IJT *>(m_pTicket)->getActiveAction();
    DVCore::OccurrenceFullInfo occurrence(QStringLiteral("Processed"), m_pFlow, elementName(),
                                          action.isNull() ? nullptr : &action);
    occurrence.OutElement = destination.getFieldAsString(DVCore::XMLKey::NAME);
    const QString type = storedField(connection, DVCore::XMLKey::TYPE);
    if (type == DVCore::XMLValues::CONNECTION_TRAFFICLIGHT) {
        const QString trafficType = storedField(connection, DVCore::XMLKey::TRAFFICTYPE);
        if (trafficType == DVCore::XMLValues::DATA)
            occurrence.ConnectionType = QStringLiteral("Traffic-data");
        else if (trafficType == DVCore::XMLValues::LOG)
            occurrence.ConnectionType = QStringLiteral("Traffic-log");
        else if (trafficType == DVCore::XMLValues::DATAWITHLOG)
            occurrence.ConnectionType = QStringLiteral("Traffic-datawithlog");
        occurrence.SuccessLevel = level;
    } else {
        occurrence.ConnectionType = type;
    }

    // A failed job is held, retried or moved to the problem jobs, and its queued outputs were
    // cancelled. A new output would let it go on in the flow at the same time.
    if (m_Failed) {
        logVariant(DVCore::SevWarning,
                   QStringLiteral("Job '%1' was already failed; can't send failed job"),
                   getName());
        return false;
    }
    finishEmbeddedDataset();
    // The copy is made after the call, so a missing source is caught here, while the caller can
    // still react to false.
    if (!QFileInfo::exists(path))
        return false;
    if (!m_pEnvironment) {
        log_assert(QStringLiteral("Run frame is not available"),
                   QStringLiteral("Job::sendToFlowObject"));
        return false;
    }
    // An element without a folder path (asserted by getFolderPath) would put
    // the output at the top of the file system.
    const QString destinationFolder = destination.getFolderPath(false);
    if (destinationFolder.isEmpty())
        return false;
    const QString target = destinationFolder + QLatin1Char('/') + outputName(path, name);
    // This only records the output. The entries manager commits outputs before it removes marked
    // files, which is why the source may be marked for removal right after.
    m_pEnvironment->addJobCopyTask(this, path, target, destination.getUniqueId(), attachLog,
                                   datasetName, newJob, occurrence);
    markProcessed(path);
    return true;
}

// Marks the given path and also the job's own path, because a script may send a file it made
// elsewhere: for the job "/in/a.pdf" and the path "/tmp/b.pdf" both are marked. If that job has
// failed, only "/tmp/b.pdf" is.
void Job::markProcessed(const QString &path)
{
    finishEmbeddedDataset();
    if (!m_pEnvironment)
        return;
    const QString jobPath = getPath();
    // A failed job keeps its file: it goes to the problem jobs folder, is
    // retried or held where it is.
    if (!m_Failed || !isInside(path, jobPath))
        m_pEnvironment->markForRemoval(path);
    if (!m_Failed && !jobPath.isEmpty())
        m_pEnvironment->markForRemoval(jobPath);
}

void Job::sendToNull(const QString &path)
{
    // Files outside a failed job may still be discarded; the job itself and what lies in it are
    // kept.
    if (m_Failed && isInside(path, getPath())) {
        logVariant(DVCore::SevWarning,
                   QStringLiteral("Job '%1' was already failed; can't send failed job"),
                   getName());
        return;
    }
    const bool isFile = QFileInfo(path).isFile();
    markProcessed(path);
    logVariant(DVCore::SevInfo,
               isFile ? QStringLiteral("File '%1' was discarded")
                      : QStringLiteral("Job folder '%1' was discarded"),
               DVCore::FileManager::getFileDirOrDriveName(path));
}

void Job::sendToSingle(const QString &path)
{
    sendToSingle(path, QString());
}

void Job::sendToSingle(const QString &path, const QString &name)
{
    if (!m_pFlow) {
        log_assert(kFlowNotAvailable, QStringLiteral("Job::sendToSingle"));
        return;
    }
    const QList<DVCore::FlowObject> connections = m_pFlow->getOutgoingConnections(m_ElementId);
    // With several connections the target would be ambiguous: that is logged as an error, but the
    // job is not failed and its file is not marked. With none the job fails, as it has nowhere to
    // go.
    if (connections.size() > 1) {
        logVariant(DVCore::SevError,
                   QStringLiteral("Flow element has more than one outgoing connection; "
                                  "can't use sendToSingle()"),
                   QVariant(QString()));
        return;
    }
    if (connections.isEmpty()) {
        fail(QStringLiteral("Flow element has no outgoing connections"));
        return;
    }
    if (isConnection(connections.first()))
        sendToFlowObject(connections.first(), path, name, false, QString(), false, 0);
}

void Job::sendTo(QObject *connection, const QString &path)
{
    sendTo(connection, path, QString());
}

void Job::sendTo(QObject *connection, const QString &path, const QString &name)
{
    // The cast gives null for a null pointer and for an object of another class; in both cases the
    // call does nothing.
    const auto *target = qobject_cast<Connection *>(connection);
    if (!target)
        return;
    sendToFlowObject(target->flowObject(), path, name, false, QString(), false, 0);
}

// Serves both sendToData() and sendToLog(). For level 2, data is queued on the data connections
// and the data-with-log connections whose Warning field is "Yes", a log on the log connections of
// that level alone. More than one connection may take the same file.
void Job::sendToTrafficLight(int level, const QString &path, const QString &name, bool log)
{
    if (!m_pFlow) {
        log_assert(kFlowNotAvailable,
                   log ? QStringLiteral("Job::sendToLog") : QStringLiteral("Job::sendToData"));
        return;
    }
    const QString kind = log ? DVCore::XMLValues::LOG : DVCore::XMLValues::DATA;
    bool qualified = false;
    const QList<DVCore::FlowObject> connections = m_pFlow->getOutgoingConnections(m_ElementId);
    for (const DVCore::FlowObject &connection : connections) {
        if (!isConnection(connection)
            || storedField(connection, DVCore::XMLKey::TYPE)
                   != DVCore::XMLValues::CONNECTION_TRAFFICLIGHT)
            continue;
        const QString trafficType = storedField(connection, DVCore::XMLKey::TRAFFICTYPE);
        // Only data can use a combined connection. The flag then becomes attachLog and brings in
        // the connection's dataset name. A log sent by itself is queued as a new job instead.
        const bool withLog = !log && trafficType == DVCore::XMLValues::DATAWITHLOG;
        if (trafficType != kind && !withLog)
            continue;
        if (!carriesLevel(connection, level, kind))
            continue;
        // Set before the send, so it tells whether the flow has a connection for the level. A send
        // that fails is thus not reported as a missing connection.
        qualified = true;
        const QString datasetName = withLog
            ? connection.getFieldAsString(DVCore::XMLKey::DATASETNAME, m_pTicket, getLogInterface())
            : QString();
        sendToFlowObject(connection, path, name, withLog, datasetName, log, level);
    }
    if (log && m_pEnvironment)
        m_pEnvironment->setLogFile(path);
    if (!qualified) {
        // The flow routes this level nowhere: that may be what the shop
        // means, but the file is gone, and the log says which, where and
        // why. A discarded job is a warning, as the configurators log it;
        // a report nobody takes is the shop's usual choice.
        const QString levelName = levelField(level).isEmpty() ? QString::number(level)
                                                                : levelField(level);
        DVCore::LogMessage message;
        if (log) {
            message.severity = DVCore::SevInfo;
            message.operation =
                QStringLiteral("Log file '%1' of job '%2' is discarded: element '%3' has no "
                               "outgoing connection for the level %4 that carries files of type "
                               "Log")
                    .arg(QFileInfo(path).fileName(), QFileInfo(getPath()).fileName(),
                         elementName(), levelName);
        } else {
            message.severity = DVCore::SevWarning;
            message.operation = QStringLiteral("Job '%1' is discarded: element '%2' has no "
                                               "outgoing connection for the level %3")
                                    .arg(QFileInfo(getPath()).fileName(), elementName(),
                                         levelName);
        }
        logMessage(message, false);
    }
    // A successful send has marked the path already; when no connection fits, this is the only
    // call that marks it.
    markProcessed(path);
}

void Job::sendToData(int level, const QString &path)
{
    sendToData(level, path, QString());
}

void Job::sendToData(int level, const QString &path, const QString &name)
{
    sendToTrafficLight(level, path, name, false);
}

void Job::sendToLog(int level, const QString &path)
{
    sendToLog(level, path, QString());
}

void Job::sendToLog(int level, const QString &path, const QString &name)
{
    sendToTrafficLight(level, path, name, true);
}

void Job::sendToFilter(const QString &path)
{
    sendToFilter(path, QString());
}

// Queues the file on the specific connections whose masks accept it, and on the catch-all ones
// only when no specific one did. A connection of the wrong kind ends the loop but not the method:
// outputs queued before it stay, and the job fails only when there are none.
void Job::sendToFilter(const QString &path, const QString &name)
{
    if (!m_pFlow) {
        log_assert(kFlowNotAvailable, QStringLiteral("Job::sendToFilter"));
        return;
    }
    // The specific connections first (in reverse flow order), then the
    // catch-all ones in flow order.
    QList<DVCore::FlowObject> ordered;
    // Runs in step with `ordered`. For the connections A (specific), Rest (catch-all) and B
    // (specific), the list becomes B, A, Rest and the flags false, false, true. The catch-alls
    // must come last, because whether they apply is known only after the specific ones were tried.
    QList<bool> catchAll;
    for (const DVCore::FlowObject &connection : m_pFlow->getOutgoingConnections(m_ElementId)) {
        const bool other = storedField(connection, DVCore::XMLKey::INCLUDEMASK)
                               .compare(DVCore::XMLValues::ALLOTHERFILES, Qt::CaseInsensitive)
            == 0;
        if (other) {
            ordered.append(connection);
            catchAll.append(true);
        } else {
            ordered.prepend(connection);
            catchAll.prepend(false);
        }
    }
    // The masks are tested against the name the output will get: "/tmp/x1.tmp" sent as "a.pdf" is
    // tested as "/tmp/a.pdf".
    const QString tested = name.isEmpty()
        ? path
        : QFileInfo(path).absoluteDir().filePath(outputName(path, name));
    const QFileInfo testedInfo(tested);
    bool matched = false;
    bool sent = false;
    for (int i = 0; i < ordered.size(); ++i) {
        const DVCore::FlowObject &connection = ordered.at(i);
        if (hasFolderFilter(connection)) {
            logVariant(DVCore::SevError,
                       QStringLiteral("Outgoing connections have folder filter properties, use "
                                      "sendToFolderFilter() instead"),
                       QVariant(QString()));
            break;
        }
        if (!connection.hasField(DVCore::XMLKey::INCLUDEMASK)
            && !connection.hasField(DVCore::XMLKey::EXCLUDEMASK)) {
            logVariant(DVCore::SevError,
                       QStringLiteral("Outgoing connections are not filter connections; can't "
                                      "use sendToFilter()"),
                       QVariant(QString()));
            break;
        }
        if (catchAll.at(i) && matched)
            continue;
        if (!connection.canTransmitFile(testedInfo, QString(), testedInfo.isDir(), nullptr))
            continue;
        // A match counts even when the send below fails, so the file does not slip through to a
        // catch-all connection. The job then fails at the end unless another send worked.
        if (!catchAll.at(i))
            matched = true;
        if (sendToFlowObject(connection, path, name, false, QString(), false, 0))
            sent = true;
    }
    if (!sent)
        fail(QStringLiteral("Can't send job to filter connection"));
}

void Job::sendToFolderFilter(const QStringList &foldernames, const QString &path)
{
    sendToFolderFilter(foldernames, path, QString());
}

void Job::sendToFolderFilter(const QStringList &foldernames, const QString &path,
                             const QString &name)
{
    if (!m_pFlow) {
        log_assert(kFlowNotAvailable, QStringLiteral("Job::sendToFolderFilter"));
        return;
    }
    const QList<DVCore::FlowObject> connections = m_pFlow->getOutgoingConnections(m_ElementId);
    const QFileInfo source(path);
    // The path the folder masks see: the folder names "A" and "B" with the file "/tmp/x.pdf" give
    // "A/B/x.pdf". It is built from the source's own name; `name` only names the output.
    const QString relativePath = foldernames.join(QLatin1Char('/')) + QLatin1Char('/')
        + DVCore::FileManager::getFileDirOrDriveName(path);
    bool attempted = false;
    bool lastSent = false;
    for (const DVCore::FlowObject &connection : connections) {
        if (!hasFolderFilter(connection)) {
            logVariant(DVCore::SevError,
                       QStringLiteral("Outgoing connections are not folder filter connections; "
                                      "can't use sendToFolderFilter()"),
                       QVariant(QString()));
            break;
        }
        if (!connection.canTransmitFile(source, relativePath, source.isDir(), &connections))
            continue;
        attempted = true;
        lastSent = sendToFlowObject(connection, path, name, false, QString(), false, 0);
    }
    if (!attempted || !lastSent)
        fail(QStringLiteral("Can't send job to folder filter connection"));
}

// --- Failure -----------------------------------------------------------------------

void Job::fail(const QString &message)
{
    fail(message, QVariant(QString()));
}

bool Job::isRunStopped() const
{
    // The job a call was given is the one ticket the job needs no copy of
    // (the jobs an element makes or lists own theirs), and its job thread
    // has attached its deadline to it: that thread's watchdog stopped the
    // run, and it parks the job with the time-out as its cause.
    return m_pTicket && !m_OwnsTicket && m_pTicket->getData() && m_pEnvironment
        && m_pEnvironment->isAborting();
}

// Fails the job once. The first call sets the flag and the ticket's state, logs the error, hands
// the job to the frame as a problem file and drops its queued outputs. In a run the server has
// stopped, the message is logged as information and no problem file is marked.
void Job::fail(const QString &message, const QVariant &extra)
{
    const bool stopped = isRunStopped();
    if (m_Failed) {
        // The server fails a run it stopped once more when the call
        // returns; that is no second failure of the element's.
        if (!stopped)
            logVariant(DVCore::SevWarning, kAlreadyFailed, getName());
        return;
    }
    m_Failed = true;
    finishEmbeddedDataset();
    m_pTicket->setState(DVCore::IJTStateFailed);
    if (stopped) {
        // The server has ended this run at its time-out: it logs that as the
        // job's one error, before it moves the job to the problem jobs
        // folder. Here the job is only kept from going anywhere else.
        DVCore::LogMessage note;
        note.severity = DVCore::SevInfo;
        note.operation = message;
        note.argument = Environment::convertExtraArgument(extra);
        logMessage(note, false);
        if (m_pEnvironment)
            m_pEnvironment->cancelJob(m_pTicket);
        return;
    }

    DVCore::LogMessage failure;
    failure.severity = DVCore::SevError;
    failure.operation = message;
    failure.argument = Environment::convertExtraArgument(extra);
    logMessage(failure, true);

    ProblemFile problem;
    // The logger may have no problem information. The path and the ticket are set in either case,
    // so the job can be moved without it.
    if (const ProblemJobInfo *info = getLogInterface()->getProblemJobInfo())
        problem.info = *info;
    problem.info.sourceFilePath = getPath();
    problem.ticket = m_pTicket;
    if (m_pEnvironment) {
        m_pEnvironment->markProblemFile(problem);
        // Outputs queued earlier in the call go too: a job sent to two connections and then failed
        // reaches neither.
        m_pEnvironment->cancelJob(m_pTicket);
    }
}

void Job::failAndRetry(const QString &message)
{
    failAndRetry(message, QVariant(QString()));
}

// Gives the job one retry. The mark is kept on the ticket and not in this object, so a later run
// with the same ticket finds it: the first call sets the mark and registers the retry, a call in
// the retried run ends in fail(). The message and `extra` are used only in that second case.
void Job::failAndRetry(const QString &message, const QVariant &extra)
{
    if (m_Failed) {
        logVariant(DVCore::SevWarning, kAlreadyFailed, getName());
        return;
    }
    // Must be asked before m_Failed is set: fail() takes a job with that flag as failed already
    // and would not record the problem.
    if (m_pTicket->failedOnce()) {
        fail(message, extra);
        return;
    }
    m_Failed = true;
    m_pTicket->setFailedOnce();
    if (m_pEnvironment) {
        // The frame gets a bare pointer to this object, which therefore has to exist until the
        // retried jobs are handled.
        m_pEnvironment->addRetriedFile(this);
        m_pEnvironment->cancelJob(m_pTicket);
    }
}

void Job::failProcess(const QString &message)
{
    failProcess(message, QVariant(QString()));
}

// Puts the job on hold where it is: its queued outputs are cancelled, but no problem file is
// marked and no retry is registered. The error is logged, and the element is reported to the
// problem process manager when there is one.
void Job::failProcess(const QString &message, const QVariant &extra)
{
    if (m_Failed) {
        logVariant(DVCore::SevWarning, kAlreadyFailed, getName());
        return;
    }
    m_Failed = true;
    if (m_pEnvironment)
        m_pEnvironment->cancelJob(m_pTicket);
    m_pTicket->setPutOnHold();
    // The message that log() returns is what the manager gets. It is a local variable, so its
    // address is good only until this method returns.
    const DVCore::LogMessage logged = log(DVCore::SevError, message, QString(), QString(), extra);
    if (DVCore::ProblemProcessManager *manager = DVCore::ProblemProcessManager::instance()) {
        manager->addProblemObject(m_pFlow, m_ElementId, getLogInterface()->getModule(), getPath(),
                                  QString(), &logged);
    }
}
