#include "core/plugin/idravonplugin.h"
#include "core/environment/iloginterface.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/jobs/jobhandover.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/jobdeadline.h"
#include "core/plugin/placementmessage.h"
#include <QFileInfo>
#include <memory>

namespace DVCore {

IDravonPlugin::IDravonPlugin() = default;

IDravonPlugin::~IDravonPlugin() = default;

QString IDravonPlugin::getFullName()
{
    return QString();
}

QString IDravonPlugin::getExecutionGroup()
{
    return QStringLiteral("com.tamsel.builtin.") + getName();
}

bool IDravonPlugin::isSettableAppPath()
{
    return false;
}

bool IDravonPlugin::isSearchableAppPath()
{
    return false;
}

bool IDravonPlugin::isProblemObject(const Flow *flow, const IJT *ticket)
{
    if (!flow || !ticket)
        return false;
    const QString flowId = flow->getId();
    const IJTAction action = ticket->getActiveAction();
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    if (flowId.isEmpty() || elementId.isEmpty())
        return false;
    if (!ProblemProcessManager::instance()->isProblemObject(flowId, elementId))
        return false;
    log_debug(QStringLiteral("Problem object can't accept jobs. Putting the job on hold: ")
                  + action.getProperty(XMLKey::SOURCEFILENAME),
              QStringLiteral("IDravonPlugin::isProblemObject"));
    return true;
}

bool IDravonPlugin::acquirePlugin()
{
    QMutexLocker locker(&m_mutex);
    if (m_acquired >= m_maxAcquired)
        return false;
    ++m_acquired;
    return true;
}

bool IDravonPlugin::isAcquired()
{
    QMutexLocker locker(&m_mutex);
    return m_acquired >= m_maxAcquired;
}

bool IDravonPlugin::acquirePlugin(const QString &, const QString &, const IJT *)
{
    return acquirePlugin();
}

void IDravonPlugin::releasePlugin()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_acquired > 0) {
            --m_acquired;
            return;
        }
    }
    log_assert(QStringLiteral("Failed release plugin: ") + getName(),
               QStringLiteral("IDravonPlugin::releasePlugin"));
}

void IDravonPlugin::releasePlugin(const QString &, const QString &, const IJT *)
{
    releasePlugin();
}

QStringList IDravonPlugin::getData(const QString &, ILogInterface *, const QString &)
{
    return QStringList();
}

QStringList IDravonPlugin::getData2(const QString &, ILogInterface *, const QString &)
{
    return QStringList();
}

QString IDravonPlugin::getApplicationPath()
{
    return QString();
}

void IDravonPlugin::setApplicationPath(const QString &)
{
}

QString IDravonPlugin::searchForApplication()
{
    return QString();
}

QString IDravonPlugin::getElementsPaneSection()
{
    return XMLValues::PROCESSING;
}

QString IDravonPlugin::getElementsPanePosition()
{
    return LocalizeManager::instance()
        ->getLocalizedConfigurator(getFullName(), QStringLiteral("Configurator"))
        .toLower();
}

bool IDravonPlugin::isReadyForUse()
{
    return m_ready;
}

TaskCategory IDravonPlugin::getTaskCategory()
{
    return TaskCategoryDefault;
}

void IDravonPlugin::stop(const QString &)
{
}

bool IDravonPlugin::abortWork(const QString &)
{
    return false;
}

void IDravonPlugin::finalize()
{
}

bool IDravonPlugin::libraryRequiresAdditionalInfo()
{
    return false;
}

bool IDravonPlugin::needsOutgoingConnection(const FlowObject &element)
{
    if (element.isNull() || !element.hasField(XMLKey::OUTGOINGCONNECTIONS))
        return false;
    const FlowObjectField field = element.getField(XMLKey::OUTGOINGCONNECTIONS);
    return field.hasProperty(XMLKey::REQUIREATLEASTONE)
        && field.getProperty(XMLKey::REQUIREATLEASTONE) == XMLValues::YES;
}

bool IDravonPlugin::hasProperty(const QString &, const QString &)
{
    return false;
}

bool IDravonPlugin::exportProperty(QString &, const QString &, QString &, bool &)
{
    return false;
}

bool IDravonPlugin::importProperty(const QString &, QString &)
{
    return false;
}

int IDravonPlugin::getExecutionMode()
{
    return ExecutionSerialized;
}

bool IDravonPlugin::moveProblemJobOnLogError()
{
    return true;
}

int IDravonPlugin::moveFile(const QFileInfo &source, const QFileInfo &target, const IJT *ticket,
                            ILogInterface *log, const QString &elementId, bool child,
                            bool addOccurrence, const OccurrenceFullInfo *occurrence)
{
    Placement placement;
    placement.child = child;
    if (addOccurrence && occurrence)
        placement.prepare = [occurrence](IJT *placed) { placed->addOccurrence(*occurrence); };
    return placeFile(source.absoluteFilePath(), target.absoluteFilePath(), elementId, ticket, log,
                     placement);
}

int IDravonPlugin::placeResults(const QList<HandedFile> &files, const IJT *ticket,
                                ILogInterface *log, const OccurrenceFullInfo *occurrence)
{
    Placement placement;
    if (occurrence)
        placement.prepare = [occurrence](IJT *placed) { placed->addOccurrence(*occurrence); };
    return placeFiles(files, true, ticket, log, placement);
}

int IDravonPlugin::placeFile(const QString &from, const QString &to, const QString &folderId,
                             const IJT *ticket, ILogInterface *log, const Placement &placement)
{
    // The job itself moved on (the element's input, not a file its run
    // made) is the hand-over's input: it keeps its name until its ticket
    // records the hand-over, and a start after a kill finishes the move
    // from there. Handed on as a product, it would wait in the next folder
    // under a hidden name that no record names, which the start removes as
    // a half-written copy: the job would be gone.
    const QString jobPath =
        ticket ? ticket->getActiveAction().getProperty(XMLKey::SOURCEFILENAME) : QString();
    const bool movesJob = !placement.child && !jobPath.isEmpty()
        && PathNames::cleanAbsolute(jobPath) == PathNames::cleanAbsolute(from);
    return placeFiles({{from, to, folderId}}, movesJob, ticket, log, placement);
}

int IDravonPlugin::placeFiles(const QList<HandedFile> &files, bool releasesJob, const IJT *ticket,
                              ILogInterface *log, const Placement &placement)
{
    const auto message = [&placement](const QString &from, const QString &path) {
        return placement.message ? placement.message(from, path) : placementMessage(path);
    };
    // A job the watchdog has given up at its time-out is parked by the
    // watchdog: none of its files is handed on any more (see JobDeadline).
    if (!JobDeadline::claimResultsOf(ticket)) {
        log_debug(QStringLiteral("The job was given up at its time-out; %1 is not placed")
                      .arg(files.isEmpty() ? QString() : files.first().from),
                  QStringLiteral("IDravonPlugin::placeFile"));
        cleanupBeforeExit();
        return JobFailed;
    }
    // Nothing to hand on releases nothing: the job stays, to fail.
    if (files.isEmpty()) {
        log_debug(QStringLiteral("No file to place"), QStringLiteral("IDravonPlugin::placeFile"));
        cleanupBeforeExit();
        return JobFailed;
    }
    fileManager(); // binds the singleton when the loader gave none
    // Through one hand-over: each output's ticket names it where it lands
    // (a stripped name recorded) before any gets its name, and they go out
    // together. The job released goes with the last step, recorded in its
    // ticket first, so that a start after a kill finishes the hand-over
    // instead of running the job again.
    const QString input = releasesJob && ticket
        ? ticket->getActiveAction().getProperty(XMLKey::SOURCEFILENAME)
        : QString();
    QList<HandOverOutput> outputs;
    outputs.reserve(files.size());
    for (const HandedFile &file : files) {
        HandOverOutput output;
        output.item = file.from;
        output.folder = QFileInfo(file.to).absolutePath();
        output.name = QFileInfo(file.to).fileName();
        output.folderId = file.folderId;
        if (ticket) {
            output.ticket.reset(placement.child || file.child ? ticket->createChild()
                                                              : ticket->createUpdated());
            if (output.ticket) {
                output.ticket->setState(IJTStateMoved);
                if (placement.prepare)
                    placement.prepare(output.ticket.get());
            }
        }
        outputs.append(output);
    }
    const JobHandOver::Release release =
        input.isEmpty() ? JobHandOver::Release::Keep : JobHandOver::Release::Remove;
    const HandOverResult handed = JobHandOver::place(outputs, ticket, input, release, nullptr);
    for (qsizetype i = 0; i < outputs.size() && log; ++i) {
        const QString &placed = outputs.at(i).placed;
        const HandedFile &file = files.at(i);
        if (placed.isEmpty())
            log->log(SevError, placement.failedText, message(file.from, file.to), true);
        else
            log->log(SevInfo, placement.placedText, message(file.from, placed), false);
    }
    cleanupBeforeExit();
    return handed.ok ? JobFinished : JobFailed;
}

void IDravonPlugin::initBeforeStart()
{
}

void IDravonPlugin::cleanupBeforeExit()
{
}

void IDravonPlugin::cleanupAfterCrash()
{
    cleanupBeforeExit();
}

void IDravonPlugin::cleanupAfterTermination()
{
    cleanupBeforeExit();
}

void IDravonPlugin::initPlugin(FileManager *fileManager)
{
    QMutexLocker locker(&m_mutex);
    m_pFileManager = fileManager;
    m_acquired = 0;
}

void IDravonPlugin::terminatePlugin()
{
    // No lock while the element's own clean-up runs: it may release the
    // element or take locks of its own.
    cleanupAfterTermination();
}

void IDravonPlugin::initJobExecution(const IJT *ticket)
{
    if (!ticket || ticket->getActiveAction().isNull())
        log_assert(QStringLiteral("Missing ActiveAction: ") + getName(),
                   QStringLiteral("IDravonPlugin::initJobExecution"));
}

JobResult IDravonPlugin::executeJob(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    if (!m_ready) {
        // The job goes to the problem jobs folder "see previous log
        // message(s)": this is the message it points to.
        logJobFailure(log, QStringLiteral("%1 is not ready for use (its application was not "
                                          "found or is not set up) -- job failed"));
        return JobFailed;
    }
    if (isProblemObject(flow, ticket))
        return JobHeld;
    try {
        return executeJobImpl(flow, ticket, log);
    } catch (...) {
    }
    // Outside the handler: the clean-up may log and call out, and must not
    // run while the exception object is alive in a foreign module.
    logJobFailure(log, QStringLiteral("Unhandled exception in plugin %1 occurred -- job failed"));
    try {
        cleanupAfterCrash();
    } catch (...) {
        log_error(QStringLiteral("Unhandled exception in plugin %1 occurred -- job failed")
                      .arg(getShortName()),
                  QStringLiteral("IDravonPlugin::cleanupAfterCrash"));
    }
    return JobFailed;
}

void IDravonPlugin::logJobFailure(ILogInterface *log, const QString &operation)
{
    LogMessage message;
    message.severity = SevError;
    message.operation = operation;
    message.argument = getShortName();
    if (log)
        log->log(message, true); // the job's problem
    else
        log_error(message.operation.arg(message.argument), QStringLiteral("IDravonPlugin::executeJob"));
}

bool IDravonPlugin::finalizeJobExecution(JobResult result, ILogInterface *log, const Flow *flow,
                                         IJT *ticket)
{
    const bool marked = log && log->jobMarkedAsProblem();
    if (result != JobFailed && !marked)
        return true;
    if (getName() == XMLValues::FTPRECEIVE)
        return true;
    // The element tried the move itself and could not make it (a
    // configurator, a script): it is not tried a second time now.
    if (ticket && boundForProblemJobs(ticket, nullptr))
        return false;
    return FileHandler::moveProblemFile(log ? log->getProblemJobInfo() : nullptr, log, flow, ticket);
}

QString IDravonPlugin::resourceRoot()
{
    return QStringLiteral(":/plugins/") + getName();
}

QString IDravonPlugin::resourcePath(const QString &relative)
{
    return resourceRoot() + QLatin1Char('/') + relative;
}

FileManager *IDravonPlugin::fileManager()
{
    QMutexLocker locker(&m_mutex);
    if (!m_pFileManager)
        m_pFileManager = FileManager::instance();
    return m_pFileManager;
}

} // namespace DVCore
