/*
 * Runs a flow element in whose backing folder jobs wait until somebody decides where they go.
 * Lists and rows for clients come through the shared CheckpointIndex: describeJob() reads what a
 * ticket holds, and completedRow() adds what can change without the ticket. A decision goes
 * through fireJob(), which updates the ticket first, then routes the job along the chosen
 * connections and hands the resulting tickets to the server. processCopiedJobs() picks up jobs
 * that were already decided on but still lie in the folder. A ticket in state Copied marks such a
 * job, and the acquired mark kept by FileManager holds others off it.
 */
#include "server/elements/checkpoint.h"
#include "server/core/sarocserver.h"
#include "server/elements/checkpointindex.h"
#include "server/elements/checkpointrouting_p.h"
#include "server/elements/remotefields_p.h"
#include "server/elements/submitpoint.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/userdbmanager.h"
#include "core/metadata/metadatamanager.h"
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <memory>

using namespace DVCore;

namespace {

const QString kPathEmpty = QStringLiteral("Checkpoint backing folder path is empty; reactivate the flow");
const QString kFolderMissing =
    QStringLiteral("Checkpoint backing folder '%1' does not exist; reactivate the flow");
const QString kJobMissing = QStringLiteral("Job '%1' is missing; it has been removed or processed");
const QString kNoPrefix = QStringLiteral("Checkpoint contains job '%1' without unique name prefix");
const QString kNoTicket = QStringLiteral("Failed to find job ticket for job '%1'");
// Texts with %11, %12 and %13 take several values, which the callers pack into the one log
// argument with RemoteFields::joinArguments(). Texts with %1 get a single plain value. A new text
// has to follow the same split.
const QString kNoFile = QStringLiteral("Failed to find file '%11' for job '%12'");
const QString kCantRemove = QStringLiteral("Failed to remove file '%1'");
const QString kCantRename = QStringLiteral("Failed to rename file '%11' to '%12'");
const QString kReplaceRefused = QStringLiteral("Replacing job '%1' is not allowed in this checkpoint");
const QString kNoConnection = QStringLiteral("No outgoing connection accepts this job");
const QString kIgnoredIds = QStringLiteral(
    "Job '%11' goes along the connections chosen; ignored, as no outgoing connection of the "
    "checkpoint has them: %12");
const QString kOneOutput = QStringLiteral(
    "Only one connection may be chosen for job '%11' (\"Allow multiple outputs\" is No): it goes along "
    "connection '%12'; ignored: %13");
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");

using RemoteFields::fieldIsYes;
using RemoteFields::fieldText;

// The label comes from a property of the field itself, not from the field's value, which
// fieldText() reads.
QString fieldLabel(const FlowObject &object, const char *tag)
{
    return object.getField(QLatin1String(tag), true).getProperty(QStringLiteral("LocalizedTagName"));
}

// Entries of a backing folder: files, folders and system entries, hidden
// ones left out, unsorted, as the folder lists them.
QStringList folderEntries(const QString &folder)
{
    QStringList names;
    // A folder that can't be opened gives the same empty list as an empty one, so callers check
    // the folder beforehand if they need to tell the two apart.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        // The test on the first character drops "." and ".." along with hidden entries, and so
        // also an old item that replaceJob() has set aside. The name is copied at once because the
        // next readdir() may overwrite the entry.
        if (entry->d_name[0] != '.')
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

// Takes flow and element names as arguments so that the static methods can log without a
// Checkpoint object. The text keeps its placeholders; the argument travels beside it in the
// message.
void logTo(ILogInterface *log, Severity severity, const QString &text, const QString &argument,
           const QString &flowName, const QString &elementName)
{
    if (!log)
        return;
    LogMessage message;
    message.severity = severity;
    message.module = log->getModule();
    message.operation = text;
    message.argument = argument;
    message.flow = flowName;
    message.element = elementName;
    log->log(message, false);
}

// The item lies directly in the folder (both absolute).
bool liesIn(const QFileInfo &item, const QString &folder)
{
    // Compares the parent folder as text, without resolving links. For the folder /cp, the item
    // /cp/a.pdf passes and /cp/sub/a.pdf does not.
    return item.absolutePath() == QDir(folder).absolutePath();
}

} // namespace

Checkpoint::Checkpoint(FlowObject object, const QString &userName, const Flow *flow,
                       SarocServer *server)
    : m_pServer(server)
    , m_pFlow(flow)
    , m_object(object)
{
    // An object of another type ends the construction here with no backing folder set, so the
    // later folder checks refuse to work with it.
    if (!readIdentity(object, m_name, m_backingFolder))
        return;
    m_elementId = object.getProperty(QStringLiteral("Id"));
    m_userName = userName;
    m_allowMultipleOutputs = fieldIsYes(object, "MultipleOutputs");
    m_enableReportViewing = fieldIsYes(object, "EnableReportViewing");
    m_allowReplacingJob = fieldIsYes(object, "AllowReplacingJob");
    m_displayMetadata = fieldIsYes(object, "DisplayMetadata");
    m_displayFields = fieldText(object, "DisplayMetadataFields");
    m_displayFieldsLabel = fieldLabel(object, "DisplayMetadataFields");
    m_metadata = fieldIsYes(object, "Metadata");
    m_metadataFields = fieldText(object, "MetadataFields");
    m_metadataFieldsLabel = fieldLabel(object, "MetadataFields");
    m_datasetName = fieldText(object, "DatasetName");
    m_reportDatasetName = fieldText(object, "ReportDatasetName");
    m_userEmailInfo = fieldIsYes(object, "UserEmailInfo");
}

Checkpoint::~Checkpoint() = default;

void Checkpoint::log(int severity, const QString &text, const QString &argument) const
{
    // The severity arrives as a plain int and is cast back unchecked, so callers must pass a
    // Severity value.
    logTo(SarocServer::logInterface(), static_cast<Severity>(severity), text, argument,
          m_pFlow ? m_pFlow->getFlowName() : QString(), m_name);
}

bool Checkpoint::checkBackingFolder(bool quietWhenMissing)
{
    return backingFolderUsable(m_backingFolder, m_pFlow ? m_pFlow->getFlowName() : QString(),
                               m_name, quietWhenMissing);
}

// Shared by the constructor and listing(), so both accept the same objects. The two outputs are
// written only when the type matches.
bool Checkpoint::readIdentity(const FlowObject &object, QString &name, QString &backingFolder)
{
    if (fieldText(object, "Type") != QLatin1String("Checkpoint")) {
        log_assert(QStringLiteral("Invalid object type"), QStringLiteral("Checkpoint::Checkpoint"));
        return false;
    }
    name = fieldText(object, "Name");
    backingFolder = object.getFolderPath(false);
    return true;
}

// The folder is only tested, not created. quietWhenMissing silences the message for a folder that
// is gone; an empty path is reported in either case.
bool Checkpoint::backingFolderUsable(const QString &backingFolder, const QString &flowName,
                                     const QString &checkpointName, bool quietWhenMissing)
{
    ILogInterface *const log = SarocServer::logInterface();
    if (backingFolder.isEmpty()) {
        logTo(log, SevError, kPathEmpty, QString(), flowName, checkpointName);
        return false;
    }
    if (!QFileInfo(backingFolder).isDir()) {
        if (!quietWhenMissing)
            logTo(log, SevError, kFolderMissing, backingFolder, flowName, checkpointName);
        return false;
    }
    return true;
}

bool Checkpoint::listing(const FlowObject &object, const Flow *flow, QString &name,
                         QString &backingFolder)
{
    // Read into locals first, so the caller's name and folder keep their values unless both checks
    // pass.
    QString readName;
    QString readFolder;
    if (!readIdentity(object, readName, readFolder)
        || !backingFolderUsable(readFolder, flow ? flow->getFlowName() : QString(), readName,
                                false))
        return false;
    name = readName;
    backingFolder = readFolder;
    return true;
}

// Looks at the disk again on each call, so the answer can change during the life of the object,
// and a failure is logged each time.
bool Checkpoint::isValid()
{
    return checkBackingFolder(false);
}

bool Checkpoint::jobExists(const QString &jobId, const QString &jobName)
{
    // Quiet about a missing folder: the callers that check the folder themselves have already
    // reported it. A job that is not there is reported, by its name if the caller knows one and
    // otherwise by its id.
    if (!checkBackingFolder(true))
        return false;
    if (CheckpointIndex::instance().holds(m_backingFolder, jobId))
        return true;
    log(SevWarning, kJobMissing, jobName.isEmpty() ? jobId : jobName);
    return false;
}

// The list is emptied before the folder check, so a failure leaves no old ids in it. The user name
// does not filter anything: each user gets the same jobs.
void Checkpoint::getJobs(QList<QString> &jobIds, const QString &userName, bool all)
{
    Q_UNUSED(userName)
    jobIds.clear();
    if (!checkBackingFolder(false))
        return;
    listJobs(m_backingFolder, m_pFlow ? m_pFlow->getFlowName() : QString(), m_name, jobIds, all);
}

// Needs no Checkpoint object. The folder and name it takes are what listing() returns, so a poll
// can do without the full set of fields.
void Checkpoint::listJobs(const QString &backingFolder, const QString &flowName,
                          const QString &checkpointName, QList<QString> &jobIds, bool all)
{
    // Clients poll the list, many at once: the index reads the folder and
    // the tickets again only where they changed.
    jobIds = CheckpointIndex::instance().waitingJobs(backingFolder, flowName, checkpointName, all);
}

void Checkpoint::dropRoutedJobs(QList<QString> &jobIds, const QString &flowName,
                                const QString &checkpointName)
{
    // Clients poll the list: a ticket unchanged since is not read again.
    QStringList tickets;
    tickets.reserve(jobIds.size());
    // tickets, states and known run parallel to jobIds, so an entry must be added for each id, in
    // order, for the index below to match.
    for (const QString &jobId : std::as_const(jobIds))
        tickets.append(FileManager::ticketNameOfJob(jobId));
    QList<IJTState> states;
    const QList<bool> known = IJT::statesOf(tickets, states);
    QList<QString> kept;
    kept.reserve(jobIds.size());
    // Keeps the order of the ids. With A in state Moved, B in state Copied and C without a
    // readable ticket, the result is A alone: B drops out silently, C with a warning.
    for (qsizetype i = 0; i < jobIds.size(); ++i) {
        if (!known[i]) {
            logTo(SarocServer::logInterface(), SevWarning, kNoTicket, jobIds[i], flowName,
                  checkpointName);
            continue;
        }
        if (states[i] != IJTStateCopied)
            kept.append(jobIds[i]);
    }
    jobIds = kept;
}

// Reads the ticket afresh through describeJob(), where getJobRows() goes through the index. info
// is written only on success.
bool Checkpoint::getJobInfo(const QString &jobId, JobInfo &info, bool skipCopied)
{
    if (!checkBackingFolder(false))
        return false;
    FileManager *files = FileManager::instance();
    // An acquired job is already on its way elsewhere, so it is turned down before its ticket is
    // read.
    if (files->jobIsAcquiredByCheckpoint(jobId))
        return false;
    if (!jobExists(jobId, QString()))
        return false;
    const CheckpointIndex::RowPointer row = describeJob(jobId);
    if (!row || (skipCopied && row->state == IJTStateCopied))
        return false;
    QHash<QString, QString> fullNames;
    info = completedRow(*row, connectionsOffered(), fullNames);
    return true;
}

// Fills only what follows from the ticket and this element's settings, because getJobRows() passes
// it to the index as the reader of rows that may be used again. A setting that newly influences
// the result here must also go into rowKey(), or rows read under the old setting would still
// match. User names and the existence of the report are left to completedRow().
CheckpointIndex::RowPointer Checkpoint::describeJob(const QString &jobId)
{
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    if (!ticket) {
        log(SevWarning, kNoTicket, jobId);
        return nullptr;
    }
    const QFileInfo item(ticket->getActiveFileName());
    // The ticket may name a file that has moved on or vanished since the folder was listed. Such a
    // job no longer waits here, so it gets no row.
    if (!item.exists() || !liesIn(item, m_backingFolder)) {
        log(SevWarning, kNoFile, RemoteFields::joinArguments({item.absoluteFilePath(), jobId}));
        return nullptr;
    }
    auto row = std::make_shared<CheckpointIndex::Row>();
    row->state = ticket->getState();
    JobInfo &filled = row->info;
    filled.jobId = jobId;
    filled.fileName = item.fileName();
    filled.filePath = item.absoluteFilePath();
    IJFSubmitInfo submit;
    ticket->getSubmitInfo(submit);
    filled.jobName = FileManager::fileNameWithoutPrefix(filled.fileName);
    filled.submitTime = submit.timeStamp;
    filled.submitPoint = submit.object;
    row->submitUser = submit.userName;
    filled.checkpointEnterTime = ticket->getCheckpointEnterTime();
    // Only the path is noted here. Whether the report still exists is asked for each request in
    // completedRow(), as the file can go without the ticket changing.
    if (m_enableReportViewing) {
        std::unique_ptr<Metadata> dataset(ticket->getDataset(m_reportDatasetName));
        if (dataset)
            row->reportPath = dataset->getPath();
    }
    filled.metadataToDisplay = getMetadataToDisplay(ticket.get());
    filled.metadataToFill =
        SubmitPoint::getMetadataToFill(m_pFlow, m_metadataFieldsLabel, m_elementId, m_metadataFields,
                                       ticket.get(), SarocServer::logInterface());
    filled.jobSize = FileHandler::getByteCount(filled.filePath, false);
    return row;
}

QList<ConnectionInfo> Checkpoint::connectionsOffered() const
{
    // Follows the order in which the flow gives its outgoing connections. Without a flow the list
    // is empty.
    QList<ConnectionInfo> offered;
    if (!m_pFlow)
        return offered;
    for (const FlowObject &connection : m_pFlow->getOutgoingConnections(m_elementId)) {
        ConnectionInfo one;
        one.connectionId = connection.getProperty(QStringLiteral("Id"));
        one.connectionName = RemoteFields::connectionActionName(m_pFlow, connection);
        offered.append(one);
    }
    return offered;
}

JobInfo Checkpoint::completedRow(const CheckpointIndex::Row &row,
                                 const QList<ConnectionInfo> &connections,
                                 QHash<QString, QString> &fullNames) const
{
    // Works on a copy, since the row itself may be shared with the index and other callers.
    JobInfo filled = row.info;
    if (!row.submitUser.isEmpty()) {
        // fullNames saves repeated lookups within one call: fifty rows from two users ask the user
        // database twice.
        auto known = fullNames.constFind(row.submitUser);
        if (known == fullNames.cend()) {
            QString fullName;
            UserDBManager::getUserFullName(row.submitUser, fullName);
            // The user name stands in when there is no full name. That fallback is stored too, so
            // such a user is not looked up again for the next row.
            known = fullNames.insert(row.submitUser, fullName.isEmpty() ? row.submitUser : fullName);
        }
        filled.fullUserName = *known;
    }
    filled.allowMultipleOutputs = m_allowMultipleOutputs;
    filled.enableReportViewing = m_enableReportViewing;
    filled.allowReplacingJob = m_allowReplacingJob;
    filled.requiresMetadata = m_metadata;
    // A report deleted since the row was read leaves the report name unset instead of offering a
    // file that is gone.
    if (m_enableReportViewing && !row.reportPath.isEmpty() && QFileInfo::exists(row.reportPath))
        filled.reportName = QFileInfo(row.reportPath).fileName();
    filled.connections = connections;
    return filled;
}

QString Checkpoint::rowKey() const
{
    // What a row read from a ticket depends on besides the ticket: the
    // flow (its variables are evaluated with it) and the fields' settings.
    const QChar separator(0x1f);
    // The separator, a control character, keeps neighbouring values apart: "ab" with "c" and "a"
    // with "bc" would otherwise give the same key. Yes/No settings enter as 1 and 0.
    return QStringList({m_pFlow ? m_pFlow->getId() : QString(),
                        m_pFlow ? m_pFlow->getFlowName() : QString(), m_elementId, m_backingFolder,
                        m_enableReportViewing ? QStringLiteral("1") : QStringLiteral("0"),
                        m_reportDatasetName,
                        m_displayMetadata ? QStringLiteral("1") : QStringLiteral("0"),
                        m_displayFields, m_displayFieldsLabel, m_metadataFields,
                        m_metadataFieldsLabel})
        .join(separator);
}

// Returns exactly one entry for each id, at the same index. For A, B and C with B acquired, the
// result is row A, a blank JobInfo and row C; callers recognise a refused job by its empty entry.
QList<JobInfo> Checkpoint::getJobRows(const QStringList &jobIds, bool skipCopied)
{
    QList<JobInfo> rows;
    rows.reserve(jobIds.size());
    const QList<CheckpointIndex::RowPointer> read = CheckpointIndex::instance().rows(
        m_backingFolder, jobIds, rowKey(),
        [this](const QString &jobId) { return describeJob(jobId); });
    // What is the same for every row is found once per call: the
    // connections, and the full name of each submitting user.
    const QList<ConnectionInfo> connections = connectionsOffered();
    QHash<QString, QString> fullNames;
    // The acquired marks are asked for on each call, after the rows were obtained, because they
    // can change while the ticket, and with it a stored row, stays as it is.
    const QList<bool> taken = FileManager::instance()->jobsAreAcquiredByCheckpoint(jobIds);
    for (qsizetype i = 0; i < jobIds.size(); ++i) {
        const CheckpointIndex::RowPointer &row = read[i];
        if (!row || taken[i] || (skipCopied && row->state == IJTStateCopied))
            rows.append(JobInfo());
        else
            rows.append(completedRow(*row, connections, fullNames));
    }
    return rows;
}

QList<MetadataToDisplay> Checkpoint::getMetadataToDisplay(const IJT *ticket)
{
    // With display switched off or no fields chosen there is nothing to evaluate, and the ticket
    // is not touched.
    if (!m_displayMetadata || m_displayFields.isEmpty())
        return {};
    return RemoteFields::fieldsToDisplay(m_pFlow, m_displayFieldsLabel,
                                         m_object.getProperty(QStringLiteral("Id")), m_displayFields,
                                         ticket, QStringLiteral("Checkpoint::getMetadataToDisplay"));
}

QString Checkpoint::getReportDataset(const JobInfo &info)
{
    // Only the id in info is used. The path returned is the one in the ticket and is not checked
    // on disk, unlike the report name in completedRow().
    if (info.jobId.isEmpty())
        return QString();
    FileManager *files = FileManager::instance();
    if (files->jobIsAcquiredByCheckpoint(info.jobId))
        return QString();
    if (!jobExists(info.jobId, QString()))
        return QString();
    std::unique_ptr<IJT> ticket(files->getFileIJTByPrefix(info.jobId));
    if (!ticket) {
        log(SevWarning, kNoTicket, info.jobId);
        return QString();
    }
    std::unique_ptr<Metadata> dataset(ticket->getDataset(m_reportDatasetName));
    return dataset ? dataset->getPath() : QString();
}

// --- Routing ----------------------------------------------------------------------------

bool Checkpoint::fireJob(const QString &jobId, const PushJobInfo &decision, bool refuseAcquired)
{
    // The checks up to the file test come before the first change to the ticket, so false means
    // that nothing was altered. After them the result is true, even when no connection was chosen
    // and the job ends as a problem job.
    if (!checkBackingFolder(false))
        return false;
    FileManager *files = FileManager::instance();
    // With refuseAcquired false, a job that carries the acquired mark can still be routed.
    if (refuseAcquired && files->jobIsAcquiredByCheckpoint(jobId))
        return false;
    if (!jobExists(jobId, decision.jobName))
        return false;
    std::unique_ptr<IJT> ticket(files->getFileIJTByPrefix(jobId));
    if (!ticket) {
        log(SevWarning, kNoTicket, jobId);
        return false;
    }
    const QFileInfo item(ticket->getActiveFileName());
    // jobExists() only asked the index about the id. This makes sure that the file the ticket
    // names is there and still in this folder before anything is written.
    if (!item.exists() || !liesIn(item, m_backingFolder)) {
        log(SevWarning, kNoFile, RemoteFields::joinArguments({item.absoluteFilePath(), jobId}));
        return false;
    }
    const QString jobPath = item.absoluteFilePath();

    IJFSubmitInfo submit;
    ticket->getSubmitInfo(submit);
    if (m_userEmailInfo && !m_userName.isEmpty()) {
        // value(0) gives an empty EmailInfo when the user has no entry, and the test on sendTo
        // then skips it.
        const EmailInfo user = SarocServer::getUserEmailInfo(m_userName).value(0);
        if (!user.sendTo.isEmpty()) {
            ticket->addEmailInfo({user});
            ticket->save();
        }
    }
    // The deciding user replaces the submitter when UserEmailInfo is Yes, or when none was
    // recorded. A job submitted by user A and approved by B with the setting at No keeps A. The
    // rest of the submit record, such as its time, is written back as it was read.
    if (!m_userName.isEmpty() && (m_userEmailInfo || submit.userName.isEmpty())) {
        submit.userName = m_userName;
        submit.file = decision.jobName;
        ticket->setSubmitInfo(submit);
        ticket->save();
    }
    // The new stamp is set before routing, so the ticket handed to routeWaitingJob() already
    // carries it.
    if (CountManager *counter = files->countManager())
        ticket->setArrivalStamp(counter->getNextArrivalStamp());
    ticket->save();

    if (!decision.metadata.isEmpty()) {
        std::unique_ptr<QDomDocument> document(MetadataManager::createMiraboMetadata(decision.metadata));
        // The dataset is created only when the document could be built, so unusable metadata
        // leaves no empty dataset behind. A failure is logged but does not hold the job back:
        // routing goes on without the metadata.
        std::unique_ptr<Metadata> dataset(
            document ? ticket->createDataset(m_datasetName, MetadataXML, QString()) : nullptr);
        if (document && dataset) {
            // The document stays owned by this block. It is declared before the dataset, so it
            // outlives both the save and the dataset it is attached to.
            dataset->attachQDomDocument(document.get());
            ticket->save();
        } else {
            log_assert(QStringLiteral("Failed to attach dataset"), QStringLiteral("Checkpoint::fireJob"));
        }
    }

    ILogInterface *serverLog = SarocServer::logInterface();
    CheckpointRouter router;
    router.flow = m_pFlow;
    router.flowName = m_pFlow ? m_pFlow->getFlowName() : QString();
    router.elementId = m_elementId;
    router.elementName = m_name;
    router.context = QStringLiteral("Checkpoint::fireJob");
    // Holds tickets released from their unique_ptr, so until the server takes them this list is
    // their only owner. An early return added below would leak them.
    QList<IJT *> toQueue;
    bool first = true;
    bool anyChosen = false;
    const QList<FlowObject> connections =
        m_pFlow ? m_pFlow->getOutgoingConnections(m_elementId) : QList<FlowObject>();
    // The connections named, in the order the decision names them; one
    // output allowed, the first of them.
    QList<FlowObject> named;
    QStringList namedIds;
    // For the ids c2, c9, c2, c1 and outgoing connections c1 and c2, named becomes c2, c1: the
    // repeat is dropped and c9 matches nothing. With multiple outputs off, c2 is followed and c1
    // is reported as left out.
    for (const QString &id : decision.connectionIds) {
        for (const FlowObject &connection : connections) {
            if (connection.getProperty(QStringLiteral("Id")) == id && !namedIds.contains(id)) {
                named.append(connection);
                namedIds.append(id);
            }
        }
    }
    QList<FlowObject> notFollowed;
    QStringList followed;
    for (const FlowObject &connection : connectionsFollowed(named, m_allowMultipleOutputs, &notFollowed))
        followed.append(connection.getProperty(QStringLiteral("Id")));
    if (!notFollowed.isEmpty()) {
        QStringList left;
        for (const FlowObject &connection : std::as_const(notFollowed))
            left.append(connection.getProperty(QStringLiteral("Id")));
        log(SevWarning, kOneOutput,
            RemoteFields::joinArguments({jobId, followed.value(0), left.join(QLatin1Char(' '))}));
    }
    // Routing runs in the flow's order, not the decision's; the decision's order only matters for
    // which connection wins when one output is allowed.
    for (const FlowObject &connection : connections) {
        if (!followed.contains(connection.getProperty(QStringLiteral("Id"))))
            continue;
        // Set before routing is tried. A chosen connection that fails must not be taken below for
        // a decision without any connection.
        anyChosen = true;
        std::unique_ptr<IJT> routed =
            routeWaitingJob(router, ticket.get(), jobPath, connection, first, serverLog);
        // One failed connection does not stop the others.
        if (!routed)
            continue;
        // A connection that accepts no files at present gets its ticket kept in the server's held
        // list instead of the queue. Without a server, a held ticket is freed at the end of this
        // pass.
        if (connection.acceptFile())
            toQueue.append(routed.release());
        else if (m_pServer)
            m_pServer->addHeldIJT(routed.release());
    }
    // A decision may name ids that are no outgoing connection (a stale
    // client): they are said, not silently dropped.
    QStringList ignored;
    // Collects each unknown id once. In the example above this is c9.
    for (const QString &id : decision.connectionIds) {
        const bool outgoing = std::any_of(connections.cbegin(), connections.cend(), [&](const FlowObject &c) {
            return c.getProperty(QStringLiteral("Id")) == id;
        });
        if (!outgoing && !ignored.contains(id))
            ignored.append(id);
    }
    // When nothing was chosen at all, the problem job below already states the cause, so this
    // warning is left out.
    if (anyChosen && !ignored.isEmpty())
        log(SevWarning, kIgnoredIds, RemoteFields::joinArguments({jobId, ignored.join(QLatin1Char(' '))}));
    if (!anyChosen) {
        // A job whose decision matches no connection leaves the checkpoint for the problem jobs,
        // with the same text as message and reason.
        ProblemJobInfo problem;
        problem.message = kNoConnection;
        problem.reason = kNoConnection;
        problem.module = QStringLiteral("Control");
        problem.flowId = m_pFlow ? m_pFlow->getId() : QString();
        problem.elementId = m_elementId;
        problem.sourceObjectId = m_elementId;
        problem.actionId = ticket->getActiveActionId();
        problem.time = QDateTime::currentDateTime().toString(kTimeFormat);
        problem.sourceFilePath = jobPath;
        FileHandler::moveProblemFile(&problem, serverLog, m_pFlow, ticket.get());
    }
    // Relies on addIJTs() taking out of the list what it accepts, as whatever remains is deleted
    // on the next line.
    if (m_pServer)
        m_pServer->addIJTs(toQueue);
    qDeleteAll(toQueue); // only what no server took
    return true;
}

bool Checkpoint::replaceJob(const QString &jobId, const QString &uploadedPath, bool refuseAcquired)
{
    FileManager *files = FileManager::instance();
    // Loaded ahead of the other checks, because clearing the lock needs the ticket even when the
    // replacement is refused.
    std::unique_ptr<IJT> ticket(files->getFileIJTByPrefix(jobId));
    if (!ticket) {
        log(SevWarning, kNoTicket, jobId);
        return false;
    }
    // Every outcome clears the lock data of the job.
    struct LockClearer
    {
        // Runs on each return below. It is declared after the ticket and therefore destroyed
        // before it, so the plain pointer is still valid here.
        IJT *ticket;
        ~LockClearer()
        {
            ticket->setCheckpointLock(QString());
            ticket->save();
        }
    } clearer{ticket.get()};

    if (!checkBackingFolder(false))
        return false;
    if (!m_allowReplacingJob) {
        log(SevWarning, kReplaceRefused, jobId);
        return false;
    }
    if (refuseAcquired && files->jobIsAcquiredByCheckpoint(jobId))
        return false;
    const QFileInfo old(ticket->getActiveFileName());
    if (!old.exists() || !liesIn(old, m_backingFolder)) {
        log(SevWarning, kNoFile, RemoteFields::joinArguments({old.absoluteFilePath(), jobId}));
        return false;
    }
    const QString oldPath = old.absoluteFilePath();
    const QFileInfo upload(uploadedPath);
    QString newPath = oldPath;
    // The job keeps its base name and takes the suffix of the upload. With the old item a.b.pdf,
    // an upload x.tif gives a.b.tif, x.PDF gives a.b.PDF since case counts, and a file without
    // suffix or a folder gives a.b.
    if (!upload.isFile()) {
        newPath = old.absoluteDir().absoluteFilePath(old.completeBaseName());
    } else if (upload.suffix() != old.suffix()) {
        QString name = old.completeBaseName();
        if (!upload.suffix().isEmpty())
            name += QLatin1Char('.') + upload.suffix();
        newPath = old.absoluteDir().absoluteFilePath(name);
    }

    // The old item is set aside under a hidden name of its own in the same
    // folder (one rename) and deleted only once the upload stands in place.
    const QString aside = FileHandler::getTempFilePath(QStringLiteral(".replaced-") + old.fileName(),
                                                       old.absolutePath());
    // If this first rename fails, the old item is still in place and only the lock has to be
    // cleared.
    if (!FileHandler::rename(oldPath, aside, false, nullptr)) {
        log(SevError, kCantRemove, oldPath);
        return false;
    }
#ifdef LOMVARD_TEST_HOOKS
    // Tests of the server program end it here, between the two renames
    // (a start finishes or undoes what it finds so).
    if (qEnvironmentVariable("LOMVARD_TEST_KILL_REPLACING") == old.fileName().mid(7))
        ::raise(SIGKILL);
#endif
    // The name is tested only when it differs from the old one, which has just become free. If
    // another item already has the new name, the replacement stops instead of overwriting it.
    if ((newPath != oldPath && QFileInfo::exists(newPath))
        || !FileHandler::rename(uploadedPath, newPath, false, nullptr)) {
        log(SevError, kCantRename, RemoteFields::joinArguments({uploadedPath, newPath}));
        // Puts the old item back under its own name. Should that fail as well, it stays under the
        // hidden name, where folderEntries() does not see it, and both failures are in the log.
        if (!FileHandler::rename(aside, oldPath, false, nullptr))
            log(SevError, kCantRename, RemoteFields::joinArguments({aside, oldPath}));
        return false;
    }
    // Only a changed name needs the ticket tied to a new path; otherwise the path it already has
    // now leads to the upload.
    if (newPath != oldPath)
        files->setFileIJT(newPath, ticket.get());
    // The upload is in place by now, so a leftover old item is worth a warning but does not undo
    // the success.
    if (!FileHandler::remove(aside, false))
        log(SevWarning, kCantRemove, aside);
    return true;
}

void Checkpoint::processCopiedJobs(FlowObject checkpointObject, const Flow *flow, SarocServer *server)
{
    const QString flowName = flow ? flow->getFlowName() : QString();
    const QString elementName = fieldText(checkpointObject, "Name");
    ILogInterface *serverLog = SarocServer::logInterface();
    const QString folder = checkpointObject.getFolderPath(false);
    if (folder.isEmpty()) {
        logTo(serverLog, SevError, kPathEmpty, QString(), flowName, elementName);
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        logTo(serverLog, SevError, kFolderMissing, folder, flowName, elementName);
        return;
    }
    FileManager *files = FileManager::instance();
    const QDir dir(folder);
    // The names are collected before the loop starts, so jobs that move while it runs do not
    // disturb the reading of the folder. An entry that can't be handled is skipped and the rest go
    // on.
    for (const QString &entry : folderEntries(folder)) {
        std::unique_ptr<IJT> ticket(files->getFileIJT(dir.absoluteFilePath(entry), false));
        if (!ticket) {
            logTo(serverLog, SevWarning, kNoTicket, entry, flowName, elementName);
            continue;
        }
        // Jobs in other states still wait for a decision and are left alone.
        if (ticket->getState() != IJTStateCopied)
            continue;
        // A job whose move into this checkpoint was done while its ticket
        // still names the place it came from (a crash lost the save after
        // the move): it waits here, and was not routed on.
        const QString path = dir.absoluteFilePath(entry);
        const QString named = ticket->getActiveFileName();
        // The job is taken as lying here only if the place its ticket names is a different one and
        // holds nothing. The link test is needed because exists() follows links and reports a
        // dangling one as absent. If something is there, the ticket is believed and the job is
        // handled below.
        if (QFileInfo(named).absoluteFilePath() != path && !QFileInfo::exists(named)
            && !QFileInfo(named).isSymLink()) {
            FileManager::takeJobAt(*ticket, path);
            ticket->save(); // a failure is logged; the start's clean-up tries again
            continue;
        }
        IJTAction action = ticket->getActiveAction();
        const bool onHold = !action.isNull()
            && action.getProperty(QStringLiteral("Hold")) == QLatin1String("Yes");
        const QString destinationId =
            action.isNull() ? QString() : action.getProperty(QStringLiteral("ObjectId"));
        const QString connectionId = ticket->getCopiedForConnection();
        const FlowObject connection = flow ? flow->getFlowObject(connectionId) : FlowObject();
        // A job whose connection or destination left the flow (deleted, or
        // drawn anew) waits in the checkpoint again for a new decision,
        // said; the others are still queued.
        if (flow && (connection.isNull() || flow->getFlowObject(destinationId).isNull())) {
            log_debug((connection.isNull() ? QStringLiteral("Connection has been removed: ") + connectionId
                                           : QStringLiteral("Object has been removed: ") + destinationId),
                      QStringLiteral("Checkpoint::processCopiedJobs"));
            const QString id = checkpointObject.getProperty(QStringLiteral("Id"));
            QString type = fieldText(checkpointObject, "Type");
            if (type.isEmpty())
                type = QStringLiteral("Checkpoint");
            // The job gets a new action that leads back to this checkpoint and its present path.
            // If this or the save below fails, the ticket on disk still says Copied, so a later
            // pass finds the job again.
            IJTAction waits = ticket->addAction(id, id, dir.absoluteFilePath(entry), type,
                                                QStringLiteral("Normal"));
            if (waits.isNull())
                continue;
            ticket->setActiveActionId(waits.getProperty(QStringLiteral("Id")));
            ticket->setCopiedForConnection(QString());
            // Leaving the state Copied is what makes dropRoutedJobs() keep the job in the list
            // again. The connection chosen before is cleared with it, so no trace of the old
            // decision remains in the ticket.
            ticket->setState(IJTStateMoved);
            if (!ticket->save())
                continue;
            logTo(serverLog, SevWarning,
                  QStringLiteral("The connection or element the approved job was sent to is no longer in "
                                 "the flow; the job waits in the checkpoint again: '%1'"),
                  entry, flowName, elementName);
            continue;
        }
        // Without a flow the connection and destination could not be checked above, so the job is
        // neither acquired nor queued and keeps its state.
        if (!flow)
            continue;
        // Marked before the server gets the ticket, so that getJobInfo() and a fireJob() that
        // refuses acquired jobs turn it down from then on.
        files->acquireJobByCheckpoint(FileManager::getPrefix(entry));
        if (!server)
            continue;
        // Jobs not on hold are queued directly. A held one is queued if its connection accepts
        // files again by now, and otherwise returns to the server's held list.
        if (!onHold) {
            server->addIJT(ticket.release());
        } else if (connection.acceptFile()) {
            // The hold is lifted and saved before release(), because the ticket belongs to the
            // server afterwards and must not be used here any more.
            action.setProperty(QStringLiteral("Hold"), QStringLiteral("No"));
            ticket->save();
            server->addIJT(ticket.release());
        } else {
            server->addHeldIJT(ticket.release());
        }
    }
}
