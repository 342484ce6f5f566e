// What remote users and the designer's message view read of the running
// server: the progress of submitted jobs, built from the job database and
// the process-wide progress cache, and the log records of the two services.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logrecord.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobdbmanager.h"
#include "core/jobs/progressinfomanager.h"
#include "core/jobs/userdbmanager.h"
#include <QDomDocument>
#include <QFileInfo>
#include <QSet>
#include <functional>
#include <memory>

using namespace DVCore;

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kLogging = QStringLiteral("Logging");
const QString kUpdateContext = QStringLiteral("SarocServer::updateProgressCacheItem");
const QString kProgressContext = QStringLiteral("SarocServer::miraboGetProgressInfo");

bool activeFileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

QMutex s_queryProbeMutex; // a leaf; guards s_queryProbe
std::function<void()> s_queryProbe;

} // namespace

void SarocServer::setQueryProbe(std::function<void()> probe)
{
    QMutexLocker locker(&s_queryProbeMutex);
    s_queryProbe = std::move(probe);
}

void SarocServer::queryProbe()
{
    std::function<void()> probe;
    {
        QMutexLocker locker(&s_queryProbeMutex);
        probe = s_queryProbe;
    }
    if (probe)
        probe();
}

QString SarocServer::miraboGetServerName() const
{
    return mServerSettings.getServerName();
}

bool SarocServer::updateProgressCacheItem(const QString &jobId, ProgressCacheItem &entry)
{
    entry.valid = true;
    if (jobId.isEmpty())
        return false;
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    if (!ticket) {
        log_debug(QStringLiteral("Failed to find job ticket for the job: ") + jobId, kUpdateContext);
        return false;
    }
    entry.hidden = false;
    if (ticket->getHiddenMark() == XMLValues::YES) {
        log_debug(QStringLiteral("Job is marked as hidden: ") + jobId, kUpdateContext);
        entry.hidden = true;
        return true;
    }
    entry.activeFileName = ticket->getActiveFileName();
    entry.fileExists = activeFileExists(entry.activeFileName) ? 1 : 0;
    entry.flowId = ticket->getFlowId();
    entry.flowName = ticket->getFlowName();
    entry.submitInfo = IJFSubmitInfo();
    ticket->getSubmitInfo(entry.submitInfo);
    entry.submitTime = QDateTime();
    if (entry.submitInfo.timeStamp.isEmpty())
        log_debug(QStringLiteral("Job submit time is empty: ") + jobId, kProgressContext);
    else
        entry.submitTime = QDateTime::fromString(entry.submitInfo.timeStamp, kTimeFormat);

    entry.jobState = ticket->getJobState();
    entry.jobStateTime = entry.jobState.isEmpty()
        ? QString()
        : ticket->getJobStateTime().toString(kTimeFormat);

    // A use of the flow, not the client lock: a removal waits for it, and
    // no other client operation waits behind this query.
    const FlowUse use(*this, entry.flowId);
    const Flow *flow = use.flow();
    if (flow) {
        entry.mobile = FileManager::fileIsMobile(ticket.get(), flow) ? 1 : 0;
    } else {
        log_debug(QStringLiteral("Flow can't be found: ") + entry.flowId, kUpdateContext);
        entry.mobile = 0;
    }

    entry.holdConnection = QString();
    entry.checkpoint = QString();
    const IJTAction action = static_cast<const IJT *>(ticket.get())->getActiveAction();
    if (!action.isNull()) {
        if (action.getProperty(XMLKey::HOLD) == XMLValues::YES) {
            entry.holdConnection = XMLValues::YES;
            if (flow) {
                const QString connectionId = ticket->getCopiedForConnection();
                const FlowObject connection = flow->getFlowObject(connectionId);
                if (connection.isNull()) {
                    log_debug(QStringLiteral("Connection has been removed: ") + connectionId,
                              kUpdateContext);
                } else {
                    const QString name = connection.getFieldAsString(XMLKey::NAME);
                    if (!name.isEmpty())
                        entry.holdConnection = name;
                }
            }
        }
        if (action.getProperty(XMLKey::TYPE) == XMLValues::CHECKPOINT) {
            entry.checkpoint = XMLValues::YES;
            if (flow) {
                const QString objectId = action.getProperty(XMLKey::OBJECTID);
                const FlowObject element = flow->getFlowObject(objectId);
                if (element.isNull()) {
                    log_debug(QStringLiteral("Object has been removed: ") + objectId, kUpdateContext);
                } else {
                    const QString name = element.getFieldAsString(XMLKey::NAME);
                    if (!name.isEmpty())
                        entry.checkpoint = name;
                }
            }
        }
    }
    return true;
}

void SarocServer::miraboGetProgressInfo(const QString &userName, int hours,
                                        QList<MiraboProgress> &records)
{
    // No server lock: the databases and the tickets are read holding none,
    // and each flow is read through a use of it (FlowUse), so a slow query
    // holds up no other client's operation.
    records.clear();
    QStringList dropped;

    queryProbe();
    bool allUsers = false;
    QStringList users;
    UserDBManager::selectUserJobUsers(userName, allUsers, users);
    QList<JobDBInfo> rows;
    if (allUsers) {
        JobDBManager::getJobs(rows);
    } else {
        users.append(userName);
        JobDBManager::getUserJobs(users, rows);
    }

    const QString serverName = miraboGetServerName();
    // 64 bits: hours × 3600 must not wrap for a large number of hours.
    const qint64 ageLimit = qint64(hours) * 3600;
    QMap<QString, QString> fullNames; // user name -> full name, for this call
    QMap<QString, QString> flowNames; // flow id -> flow name, for this call
    // A job whose file appeared or vanished is looked at again once, with
    // an entry rebuilt from its ticket; a second change meanwhile does not
    // send it round again.
    QSet<QString> lookedAgain;

    while (!rows.isEmpty()) {
        const JobDBInfo row = rows.takeFirst();
        if (row.jobId.isEmpty()) {
            log_assert(QStringLiteral("Job ID is empty"), kProgressContext);
            continue;
        }
        ProgressCacheItem entry = ProgressInfoManager::getItem(row.jobId);
        if (!entry.valid) {
            entry = ProgressCacheItem();
            if (!updateProgressCacheItem(row.jobId, entry)) {
                dropped.append(row.jobId);
                continue;
            }
            ProgressInfoManager::insertItem(row.jobId, entry);
        }
        if (entry.hidden || !entry.valid)
            continue;
        const bool existsNow = activeFileExists(entry.activeFileName);
        if ((entry.fileExists != 0) != existsNow && !lookedAgain.contains(row.jobId)) {
            lookedAgain.insert(row.jobId);
            entry.valid = false;
            ProgressInfoManager::insertItem(row.jobId, entry);
            rows.prepend(row);
            continue;
        }

        MiraboProgress record;
        auto fullName = fullNames.find(row.userName);
        if (fullName == fullNames.end()) {
            QString name;
            UserDBManager::getUserFullName(row.userName, name);
            fullName = fullNames.insert(row.userName, name.isEmpty() ? row.userName : name);
        }
        record.fullUserName = fullName.value();
        if (entry.activeFileName.isEmpty())
            log_assert(QStringLiteral("Can find active file name"), kProgressContext);
        else
            record.jobName =
                FileManager::fileNameWithoutPrefix(QFileInfo(entry.activeFileName).fileName());
        record.serverName = serverName;
        auto flowName = flowNames.find(entry.flowId);
        if (flowName == flowNames.end()) {
            QString name;
            const FlowUse use(*this, entry.flowId);
            if (const Flow *flow = use.flow()) {
                name = flow->getFlowName();
            } else {
                log_debug(QStringLiteral("Flow can not be found: ") + entry.flowId, kProgressContext);
                name = entry.flowName;
            }
            flowName = flowNames.insert(entry.flowId, name);
        }
        record.flowName = flowName.value();
        record.submitPoint = entry.submitInfo.object;
        record.submittedTime = entry.submitInfo.timeStamp;

        if (!entry.mobile) {
            const QDateTime now = Clock::now();
            const QDateTime submitted =
                entry.submitTime.isValid() ? entry.submitTime : now.addSecs(-1);
            if (submitted.addSecs(ageLimit) < now)
                continue;
        }
        record.state = entry.jobState;
        if (!entry.jobState.isEmpty())
            record.enteredState = entry.jobStateTime;
        if (!entry.holdConnection.isEmpty())
            record.onHold = entry.holdConnection;
        if (!entry.checkpoint.isEmpty())
            record.checkpoint = entry.checkpoint;
        records.append(record);
    }

    if (!dropped.isEmpty()) {
        ProgressInfoManager::removeItems(dropped);
        JobDBManager::removeJobs(dropped);
    }
}

void SarocServer::miraboGetLogInfo(const QString &userName, const QDateTime &since,
                                   QList<MiraboLog> &records, bool raw)
{
    Q_UNUSED(userName) // every client sees the same messages
    // No server lock: the log manager and the texts guard themselves.
    queryProbe();
    const QString serverName = miraboGetServerName();
    RecFlags flags;
    flags.info = true;
    flags.warning = true;
    flags.error = true;
    QList<LogRecord> stored;
    LogManager::getLogRecords(since, stored, flags);
    const LocalizeManager *localize = LocalizeManager::instance();
    for (const LogRecord &logRecord : std::as_const(stored)) {
        MiraboLog record;
        record.recordId = logRecord.id;
        record.timeStamp = logRecord.time;
        record.serverName = serverName;
        record.flowName = logRecord.flow;
        record.jobName = logRecord.file;
        record.type = logRecord.type;
        if (raw) {
            record.module = logRecord.module;
            QDomDocument document;
            QDomElement element = document.createElement(QStringLiteral("Record"));
            logRecord.saveToDomElement(element);
            document.appendChild(element);
            record.message = document.toString(1);
        } else {
            record.module = localize->getLocalizedModule(logRecord.module, kLogging);
            record.message = localize->getMessage(logRecord, kLogging);
        }
        records.append(record);
    }
}

void SarocServer::kessikGetLogInfo(const QDateTime &since, QList<KessikLog> &records)
{
    RecFlags flags;
    flags.info = flags.warning = flags.error = flags.assertion = true;
    flags.debug = flags.start = flags.progress = flags.end = true;
    QList<LogRecord> stored;
    LogManager::getLogRecords(since, stored, flags, LogRecord::kLogQueryPage);
    const LocalizeManager *localize = LocalizeManager::instance();
    records.reserve(records.size() + stored.size());
    for (const LogRecord &logRecord : std::as_const(stored)) {
        KessikLog record;
        record.recordId = logRecord.id;
        record.timeStamp = logRecord.time;
        record.module = localize->getLocalizedModule(logRecord.module, kLogging);
        record.flowName = logRecord.flow;
        record.jobName = logRecord.file;
        record.message = localize->getMessage(logRecord, kLogging);
        record.type = logRecord.type;
        records.append(record);
    }
}
