// The designer's look into the running server: the problem dashboard and
// its retries, the files pane's job information, datasets and variable
// values of a job, and a few pass-throughs. Nothing here changes a flow.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logrecord.h"
#include "core/environment/localizemanager.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/jobs/userdbmanager.h"
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFileInfo>
#include <QSet>
#include <memory>

using namespace DVCore;

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kUserDatabaseFile = QStringLiteral("UserDatabase.db3");
// The dashboard's mark of a problem-process item for a folder element.
const QString kKindAttribute = QStringLiteral("Kind");
const QString kFolderKind = QStringLiteral("Folder");

// The names the dashboard shows for a flow and element: looked up once per
// flow for one dashboard.
class DashboardNames
{
public:
    explicit DashboardNames(SarocServer *server)
        : m_server(server)
    {
    }
    // Writes "FlowName" and "ElementName" when the flow is loaded.
    void write(QDomElement &item, const QString &flowId, const QString &elementId)
    {
        auto it = m_flows.find(flowId);
        if (it == m_flows.end())
            it = m_flows.insert(flowId, m_server->getFlowById(flowId));
        const Flow *flow = it.value();
        if (!flow)
            return;
        item.setAttribute(XMLKey::DASHBOARD_FLOWNAME, flow->getFlowName());
        const FlowObject element = flow->getFlowObject(elementId);
        item.setAttribute(XMLKey::DASHBOARD_ELEMENTNAME,
                          element.isNull() ? QString() : element.getFieldAsString(XMLKey::NAME));
    }

private:
    SarocServer *const m_server;
    QMap<QString, Flow *> m_flows; // null for a flow that is not loaded
};

void appendLogMessage(QDomDocument &document, QDomElement &item, const LogMessage &message,
                      const QDateTime &time)
{
    LogRecord record;
    record.assignLogMessage(message, time);
    QDomElement child = document.createElement(XMLKey::DASHBOARD_LOGMESSAGE);
    record.saveToDomElement(child);
    item.appendChild(child);
}

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The jobs that wait in a folder the flow's validation kept because it
// still held them when its element went: no element takes them on, and
// only the shop can. They are shown among the problem jobs, with an id of
// their own ("Kept_..."), and can't be retried.
const QString kKeptPrefix = QStringLiteral("Kept_");
const QString kKeptKind = QStringLiteral("KeptFolder");
const QString kKeptOperation = QStringLiteral(
    "Job waits in folder '%1', which belongs to no element of the flow; no element takes it on");
// The jobs read in one kept folder, and in all kept folders of a flow.
constexpr int kMostKeptJobsPerFolder = 100;
constexpr int kMostKeptJobsPerFlow = 500;

QString comparable(const QString &path)
{
    return QDir::cleanPath(path).normalized(QString::NormalizationForm_C);
}

// The folders the elements of the flow record below its working roots: an
// element's folder path, and the hidden working folder some elements get.
QSet<QString> claimedFolders(const Flow &flow)
{
    QSet<QString> claimed;
    for (const FlowObject &object : flow.getFlowObjects()) {
        const QString path = object.getFolderPath(true);
        if (!path.isEmpty())
            claimed.insert(comparable(path));
        const FlowObjectField injected = object.getField(QStringLiteral("InjectedPath"), false);
        if (!injected.isNull() && !injected.getValue().isEmpty())
            claimed.insert(comparable(injected.getValue()));
    }
    return claimed;
}

struct KeptJob
{
    QString folder; // the kept folder's path
    QString path;   // the job's path
    QDateTime modified;
};

// The visible items (a job's companions and working files start with a
// dot) of the subfolders of the flow's working roots that no element
// records, within the bounds above.
QList<KeptJob> keptJobsOf(const Flow &flow, const QString &backing)
{
    QList<KeptJob> jobs;
    const QString folderName = flow.getFolderName();
    if (backing.isEmpty() || folderName.isEmpty() || folderName.contains(QLatin1Char('/'))
        || folderName == QLatin1String(".") || folderName == QLatin1String(".."))
        return jobs;
    const QSet<QString> claimed = claimedFolders(flow);
    for (const QString &pass : {QStringLiteral("automanaged"), QStringLiteral("internal")}) {
        const QDir root(QDir(backing).filePath(folderName + QLatin1Char('/') + pass));
        const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QString &name : folders) {
            const QString folder = root.filePath(name);
            if (claimed.contains(comparable(folder)))
                continue;
            QDirIterator items(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            int taken = 0;
            while (items.hasNext() && taken < kMostKeptJobsPerFolder && jobs.size() < kMostKeptJobsPerFlow) {
                const QFileInfo item = items.nextFileInfo();
                ++taken;
                jobs.append(KeptJob{folder, item.filePath(), item.lastModified()});
            }
            if (jobs.size() >= kMostKeptJobsPerFlow)
                return jobs;
        }
    }
    return jobs;
}

} // namespace

QString SarocServer::getDashboardData()
{
    QDomDocument document;
    QDomElement root = document.createElement(XMLKey::DASHBOARD_DATA);
    document.appendChild(root);
    DashboardNames names(this);

    // Failing external processes, folders and sending transfers.
    for (const ProblemProcessManager::ElementMap &elements :
         ProblemProcessManager::instance()->getProblemObjects()) {
        for (const ProblemProcessInfo &info : elements) {
            const bool transfer = info.kind == ProblemProcessInfo::FtpSendKind
                || info.kind == ProblemProcessInfo::MailSendKind;
            QDomElement item = document.createElement(transfer ? XMLKey::DASHBOARD_TRANSFER
                                                               : XMLKey::DASHBOARD_PROCESS);
            item.setAttribute(XMLKey::DASHBOARD_ITEMID, info.dashboardId());
            item.setAttribute(XMLKey::DASHBOARD_FLOWID, info.flowId);
            names.write(item, info.flowId, info.elementId);
            item.setAttribute(XMLKey::DASHBOARD_ELEMENTID, info.elementId);
            item.setAttribute(XMLKey::DASHBOARD_TIMESTAMP, info.time.toString(kTimeFormat));
            item.setAttribute(XMLKey::DASHBOARD_MODULE, info.module);
            item.setAttribute(XMLKey::DASHBOARD_JOB, fileNameOf(info.job));
            item.setAttribute(XMLKey::DASHBOARD_MESSAGE, info.message);
            // A folder that can't be reached (its jobs held) is told apart
            // from a failing process; its item id stays "Process_...".
            if (info.kind == ProblemProcessInfo::FolderKind)
                item.setAttribute(kKindAttribute, kFolderKind);
            appendLogMessage(document, item, info.logMessage, info.time);
            root.appendChild(item);
        }
    }

    // Jobs in the problem jobs folder.
    for (const ProblemJobDetails &details : ProblemJobManager::instance()->getDisplayData()) {
        QDomElement item = document.createElement(XMLKey::DASHBOARD_JOB);
        item.setAttribute(XMLKey::DASHBOARD_ITEMID, ProblemJobManager::dashboardId(details.jobId));
        item.setAttribute(XMLKey::DASHBOARD_FLOWID, details.flowId);
        names.write(item, details.flowId, details.elementId);
        item.setAttribute(XMLKey::DASHBOARD_ELEMENTID, details.elementId);
        item.setAttribute(XMLKey::DASHBOARD_TIMESTAMP, details.time);
        item.setAttribute(XMLKey::DASHBOARD_MODULE, details.module);
        item.setAttribute(XMLKey::DASHBOARD_JOB, fileNameOf(details.retryJobPath));
        item.setAttribute(XMLKey::DASHBOARD_MESSAGE, details.message);
        item.setAttribute(XMLKey::DASHBOARD_PATHINPJFOLDER, details.pathInProblemJobFolder);
        item.setAttribute(XMLKey::DASHBOARD_JOBSTATUS, QString::number(details.retryState));
        appendLogMessage(document, item, details.logMessage,
                         QDateTime::fromString(details.time, kTimeFormat));
        root.appendChild(item);
    }

    // Jobs that wait in a folder no element of their flow records any
    // more. The flow stays loaded and unchanged while it is looked at.
    const QString backing = mServerSettings.getBaseFolder();
    for (const QString &flowId : listLoadedFlows()) {
        const FlowUse use(*this, flowId);
        if (!use.flow())
            continue;
        const QString flowName = use.flow()->getFlowName();
        for (const KeptJob &job : keptJobsOf(*use.flow(), backing)) {
            QDomElement item = document.createElement(XMLKey::DASHBOARD_JOB);
            item.setAttribute(XMLKey::DASHBOARD_ITEMID,
                              kKeptPrefix + flowId + QLatin1Char('_')
                                  + QFileInfo(job.folder).fileName() + QLatin1Char('/') + fileNameOf(job.path));
            item.setAttribute(XMLKey::DASHBOARD_FLOWID, flowId);
            item.setAttribute(XMLKey::DASHBOARD_FLOWNAME, flowName);
            item.setAttribute(XMLKey::DASHBOARD_ELEMENTNAME, QString());
            item.setAttribute(XMLKey::DASHBOARD_ELEMENTID, QString());
            item.setAttribute(XMLKey::DASHBOARD_TIMESTAMP, job.modified.toString(kTimeFormat));
            item.setAttribute(XMLKey::DASHBOARD_MODULE, XMLValues::FOLDER);
            item.setAttribute(XMLKey::DASHBOARD_JOB, fileNameOf(job.path));
            // Where the job is, for the designer's "Show job".
            item.setAttribute(XMLKey::DASHBOARD_PATHINPJFOLDER, job.path);
            item.setAttribute(kKindAttribute, kKeptKind);
            LogMessage message;
            message.severity = SevWarning;
            message.module = XMLValues::FOLDER;
            message.operation = kKeptOperation;
            message.argument = job.folder;
            message.flow = flowName;
            message.folder = job.folder;
            message.file = fileNameOf(job.path);
            LogRecord record;
            record.assignLogMessage(message, job.modified);
            item.setAttribute(XMLKey::DASHBOARD_MESSAGE,
                              LocalizeManager::instance()->getMessage(record, QStringLiteral("Logging")));
            appendLogMessage(document, item, message, job.modified);
            root.appendChild(item);
        }
    }

    // Jobs of failed receiving transfers, one item per job. The entry's
    // `path` is the job's path (the key's last part); the message is that of
    // the job's log message.
    for (const ProblemTransferManager::ElementMap &elements :
         ProblemTransferManager::instance()->getProblemObjects()) {
        for (const ProblemTransferInfo &info : elements) {
            for (const ProblemTransferJobInfo &job : info.jobs) {
                QDomElement item = document.createElement(XMLKey::DASHBOARD_TRANSFER);
                item.setAttribute(XMLKey::DASHBOARD_ITEMID, info.dashboardIdPrefix() + job.path);
                item.setAttribute(XMLKey::DASHBOARD_FLOWID, info.flowId);
                names.write(item, info.flowId, info.elementId);
                item.setAttribute(XMLKey::DASHBOARD_ELEMENTID, info.elementId);
                item.setAttribute(XMLKey::DASHBOARD_TIMESTAMP, info.time.toString(kTimeFormat));
                item.setAttribute(XMLKey::DASHBOARD_MODULE, info.module);
                item.setAttribute(XMLKey::DASHBOARD_JOB,
                                  fileNameOf(job.path.isEmpty() ? job.job : job.path));
                LogRecord record;
                record.assignLogMessage(job.logMessage, info.time);
                item.setAttribute(XMLKey::DASHBOARD_MESSAGE,
                                  job.logMessage.operation.isEmpty()
                                      ? QString()
                                      : LocalizeManager::instance()->getMessage(
                                          record, QStringLiteral("Logging")));
                appendLogMessage(document, item, job.logMessage, info.time);
                root.appendChild(item);
            }
        }
    }
    return document.toString(1);
}

bool SarocServer::retryDashboardItem(const QString &key)
{
    if (key.isEmpty())
        return false;
    if (key.startsWith(QStringLiteral("Job_"))) {
        ProblemJobManager *manager = ProblemJobManager::instance();
        const bool queued = manager->queueJobForRetry(key);
        if (RetryTimerThread *thread = manager->retryThread())
            thread->wakeUp();
        return queued;
    }
    // A job in a kept folder waits for the shop: no element takes it on.
    if (key.startsWith(kKeptPrefix))
        return false;
    if (key.startsWith(QStringLiteral("Process_")))
        return ProblemProcessManager::instance()->retryProcess(key);
    if (key.startsWith(QStringLiteral("Transfer_"))) {
        // Both are asked: a sending transfer is a problem process, a
        // receiving one a failed transfer.
        const bool sending = ProblemProcessManager::instance()->retryProcess(key);
        const bool receiving = ProblemTransferManager::instance()->retryTransferOnDemand(key);
        return sending || receiving;
    }
    return true;
}

MFilesPaneJobInfo SarocServer::getJobInfo(const QString &jobPath, const QList<MCustomColumn> &columns)
{
    MFilesPaneJobInfo info;
    info.jobPath = jobPath;
    info.jobPrefix = FileManager::getPrefix(QFileInfo(jobPath).fileName());
    if (info.jobPrefix.isEmpty())
        return info;
    FileManager *fileManager = FileManager::instance();
    if (fileManager->isIgnoredFile(jobPath, false))
        return info;
    std::unique_ptr<IJT> ticket(fileManager->getFileIJT(jobPath, false));
    if (!ticket)
        return info;
    const QString activeFile = ticket->getActiveFileName();
    if (activeFile.isEmpty() || fileManager->checkPath(activeFile) != fileManager->checkPath(jobPath))
        return info;

    info.jobTicketIsValid = true;
    IJFSubmitInfo submit;
    if (ticket->getSubmitInfo(submit)) {
        info.submitPoint = submit.object;
        info.submitted = submit.timeStamp;
        info.userName = submit.userName;
    }
    info.jobState = ticket->getJobState();
    if (!info.jobState.isEmpty())
        info.enteredState = ticket->getJobStateTime().toString(kTimeFormat);
    info.waitingSince = ticket->getActiveFileNameTime();

    Flow *flow = getFlowById(ticket->getFlowId());
    const QString elementId = flow ? flow->findFolderObjectId(jobPath) : QString();
    QString *const custom[] = {&info.custom1, &info.custom2, &info.custom3, &info.custom4,
                               &info.custom5};
    const int count = std::min<int>(columns.size(), 5);
    for (int i = 0; i < count; ++i) {
        const MCustomColumn &column = columns.at(i);
        QString value;
        if (column.editorType == XMLValues::EDITOR_SCRIPTEXP) {
            if (IScriptExpressionEvaluator *evaluator = IScriptExpressionEvaluator::instance())
                value = evaluator->evaluate(column.expression, flow, elementId, ticket.get(),
                                            QString(), logInterface())
                            .toString();
        } else if (column.editorType == XMLValues::EDITOR_MLTEXTWITHVAR
                   || column.editorType == XMLValues::EDITOR_SLTEXTWITHVAR) {
            if (IVariableEvaluator *evaluator = IVariableEvaluator::instance())
                value = evaluator->evaluateText(column.expression, QString(), flow, elementId,
                                                ticket.get(), logInterface());
        } else if (column.editorType == XMLValues::EDITOR_CONDITIONWITHVAR) {
            if (IVariableEvaluator *evaluator = IVariableEvaluator::instance())
                value = evaluator->evaluateCondition(column.expression, QString(), flow, elementId,
                                                     ticket.get(), logInterface());
        }
        *custom[i] = value;
    }
    return info;
}

QList<JobDataset> SarocServer::getJobDatasets(const QString &jobPrefix)
{
    if (jobPrefix.isEmpty())
        return {};
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobPrefix));
    if (!ticket)
        return {};
    return ticket->getJobDatasets();
}

QStringList SarocServer::getVariableValue(const QStringList &texts, const VarInfo &info)
{
    const QString context = QStringLiteral("SarocServer::getVariableValue");
    if (texts.isEmpty() || info.jobPrefix.isEmpty() || info.flowId.isEmpty()
        || info.elementId.isEmpty() || info.propertyName.isEmpty()) {
        log_assert(QStringLiteral("Empty variable data"), context);
        return {};
    }
    Flow *flow = getFlowById(info.flowId);
    if (!flow) {
        log_assert(QStringLiteral("Flow pointer is null"), context);
        return {};
    }
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(info.jobPrefix));
    if (!ticket) {
        log_assert(QStringLiteral("IJT pointer is null"), context);
        return {};
    }
    IVariableEvaluator *evaluator = IVariableEvaluator::instance();
    QStringList values;
    for (int i = 0; i < texts.size(); ++i) {
        const QString &text = texts.at(i);
        QString value;
        if (evaluator) {
            if (info.lastIsCondition && i == texts.size() - 1)
                value = evaluator->evaluateCondition(text, info.propertyName, flow, info.elementId,
                                                     ticket.get(), logInterface());
            else
                value = evaluator->evaluateText(text, info.propertyName, flow, info.elementId,
                                                ticket.get(), logInterface());
        }
        values.append(value);
    }
    return values;
}

QList<EmailInfo> SarocServer::getUserEmailInfo(const QString &userName)
{
    QStringList emails;
    UserDBManager::getUserEmail(userName, emails);
    EmailInfo info;
    info.sendTo = emails.value(0); // empty for a user without an address
    info.useHtml = QStringLiteral("No");
    return {info};
}

QString SarocServer::getProgressInfo()
{
    return LogManager::getProgressInfo();
}

bool SarocServer::resetStatistics()
{
    LogManager::instance()->deleteStatisticsItems();
    return true;
}

QString SarocServer::getDatabase()
{
    return LogManager::instance()->databasePath();
}

QString SarocServer::getUserDatabase()
{
    // The user database is opened in the main folder at start-up.
    return QFileInfo(QDir(mServerSettings.getMainFolder()), kUserDatabaseFile).absoluteFilePath();
}
