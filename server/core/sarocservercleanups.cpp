#include "server/core/sarocjobstarter.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/jobs/ijt.h"
#include "core/jobs/progressinfomanager.h"
#include "core/metadata/metadatamanager.h"
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <memory>

using namespace DVCore;

namespace {
const QString kCheckTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
} // namespace

void SarocServer::performAppDataCleanup()
{
    const QDateTime now = Clock::now();
    const qint64 period = qint64(mServerSettings.getCleanUpPeriod()) * 3600;
    if (!m_cleanupRequested.load() && !(m_lastCleanup.addSecs(period) < now))
        return;
    ILogInterface *log = logInterface();
    log->log(SevInfo, QStringLiteral("Started cleaning up internal job tickets and logs"), false);
    // The dispatch loop runs this: no job starts meanwhile, and the running
    // ones end on their own.
    while (m_pJobStarter && m_pJobStarter->activeJobs() > 0)
        QThread::msleep(static_cast<unsigned long>(m_cleanupWaitMs.load()));
    cleanImmobileIJTs();
    cleanOldLogs();
    m_lastCleanup = Clock::now();
    m_cleanupRequested.store(false);
    log->log(SevInfo, QStringLiteral("Finished cleaning up internal job tickets and logs"), false);
}

void SarocServer::cleanImmobileIJTs()
{
    const QString context = QStringLiteral("SarocServer::cleanImmobileIJTs");
    QList<QString> keep;
    QStringList removed;
    const qint64 keepSeconds = qint64(mServerSettings.getKeepIJTPeriod()) * 3600;
    const QDir tickets(mServerSettings.getTicketsFolder());
    const QFileInfoList folders = tickets.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &folder : folders) {
        const QFileInfoList files = QDir(folder.absoluteFilePath()).entryInfoList(QDir::Files, QDir::NoSort);
        for (const QFileInfo &file : files) {
            const QString path = file.absoluteFilePath();
            std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
            if (!ticket) {
                log_debug(QStringLiteral("Deleting corrupted IJT"), context);
                FileHandler::remove(path, true);
                removed.append(file.completeBaseName());
                continue;
            }
            keep.append(ticket->getDatasetsReferencedFileNames());
            bool mobile = false;
            {
                // The client lock keeps the flow from being removed while
                // its folders are looked at; the flows lock is held only
                // for the look-up.
                QMutexLocker client(&m_clientLock);
                const Flow *flow = getFlowById(ticket->getFlowId(), true);
                mobile = flow && FileManager::fileIsMobile(ticket.get(), flow);
            }
            if (mobile) {
                ticket->clearCheckTime();
                ticket->save();
                continue;
            }
            const QString checkTime = ticket->getCheckTime();
            if (checkTime.isEmpty()) {
                ticket->setCheckTime(Clock::now().toString(kCheckTimeFormat));
                ticket->save();
                continue;
            }
            const QDateTime since = QDateTime::fromString(checkTime, kCheckTimeFormat);
            if (since.isValid() && since.addSecs(keepSeconds) < Clock::now()) {
                ticket.reset();
                FileHandler::remove(path, true);
                removed.append(file.completeBaseName());
            }
        }
    }
    ProgressInfoManager::invalidateItems(removed);
    MetadataManager::instance()->removeDatasetsExcept(keep);
}

bool SarocServer::cleanAllLogs()
{
    m_pLogManager->deleteLogItems(-1);
    return true;
}

void SarocServer::cleanupPropertySets()
{
    QList<Flow *> flows = getFlows();
    const QString folder = mServerSettings.getPropertySetsFolder();
    if (folder.isEmpty())
        return;
    // Start-up runs this before anything else can change the flows.
    QSet<QString> inUse;
    for (const Flow *flow : std::as_const(flows)) {
        for (const FlowObject &object : flow->getFlowObjects()) {
            for (const FlowObjectField &field : object.getFields()) {
                if (!field.isOpaque())
                    continue;
                const QString value = field.getValue();
                if (!value.startsWith(folder, Qt::CaseInsensitive) || !QDir::isAbsolutePath(value))
                    continue;
                inUse.insert(value.mid(folder.size()).section(QLatin1Char('/'), 1, 1));
            }
        }
    }
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (!inUse.contains(entry.fileName()))
            FileHandler::remove(entry.absoluteFilePath(), true);
    }
}
