#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/basegarbagecollector.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/frame/timeoutcontroller.h"
#include "core/environment/logging.h"
#include "core/jobs/ijt.h"
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

BaseFrameworkEnvironment::BaseFrameworkEnvironment(FlowElementInterface *element,
                                                   TimeoutController *timeout,
                                                   const QString &resourceFolderPath,
                                                   const QString &applicationPath,
                                                   const GlobalUserPreferences &preferences,
                                                   FrameworkRunMode runMode)
    : m_RunMode(runMode)
    , m_pTimeoutController(timeout)
    , m_pElement(element)
    , m_ResourceFolderPath(resourceFolderPath)
    , m_ApplicationPath(applicationPath)
    , m_Preferences(preferences)
    , m_pCollector(new BaseGarbageCollector())
{
}

BaseFrameworkEnvironment::~BaseFrameworkEnvironment()
{
    // The objects' destructors still reach this frame's collector.
    m_pCollector->releaseAll();
    delete m_pCollector;
    m_pCollector = nullptr;
    // A frame that never committed still owns what it froze.
    qDeleteAll(m_FrozenTickets);
    m_FrozenTickets.clear();
}

void BaseFrameworkEnvironment::throwException(const QString &)
{
}

bool BaseFrameworkEnvironment::isBasicSuit() const
{
    return false;
}

FrameworkRunMode BaseFrameworkEnvironment::getRunMode() const
{
    return m_RunMode;
}

void BaseFrameworkEnvironment::setRunMode(FrameworkRunMode mode)
{
    m_RunMode = mode;
}

bool BaseFrameworkEnvironment::isSpecialProperty(const QString &name) const
{
    return name == FrameworkConstants::APPLICATIONPATHPROPERTY;
}

QString BaseFrameworkEnvironment::getSpecialProperty(const QString &name) const
{
    return isSpecialProperty(name) ? m_ApplicationPath : QString();
}

IGarbageCollector *BaseFrameworkEnvironment::getGarbageCollector() const
{
    return m_pCollector;
}

void BaseFrameworkEnvironment::markForRemoval(const QString &path)
{
    if (path.isEmpty()) {
        log_debug(QStringLiteral("Trying to mark for removal an empty filename"),
                  QStringLiteral("BaseFrameworkEnvironment::markForRemoval"));
        return;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!m_RemovedFiles.contains(absolute))
        m_RemovedFiles.append(absolute);
}

void BaseFrameworkEnvironment::markProblemFile(const ProblemFile &problem)
{
    m_ProblemFiles.append(problem);
}

void BaseFrameworkEnvironment::addRetriedFile(JobBasic *job)
{
    m_RetriedFiles.append(job);
}

void BaseFrameworkEnvironment::setLogFile(const QString &path)
{
    m_LogFile = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString BaseFrameworkEnvironment::getLogFile() const
{
    return m_LogFile;
}

QStringList BaseFrameworkEnvironment::getRemovedFiles()
{
    return m_RemovedFiles;
}

QList<ProblemFile> BaseFrameworkEnvironment::getProblemFiles()
{
    return m_ProblemFiles;
}

QList<JobBasic *> BaseFrameworkEnvironment::getRetriedFiles()
{
    return m_RetriedFiles;
}

FlowElementInterface *BaseFrameworkEnvironment::getFlowElementInterface()
{
    return m_pElement;
}

int BaseFrameworkEnvironment::getSecondsLeft()
{
    return m_pTimeoutController ? m_pTimeoutController->secondsLeft() : 0;
}

QString BaseFrameworkEnvironment::getResourceFolderPath()
{
    return m_ResourceFolderPath;
}

GlobalUserPreferences *BaseFrameworkEnvironment::getGlobalUserPreferences()
{
    return &m_Preferences;
}

void BaseFrameworkEnvironment::addExternalProcess(QProcess *process)
{
    if (!process)
        return;
    QMutexLocker locker(&m_ProcessMutex);
    m_ExternalProcesses.insert(process);
}

void BaseFrameworkEnvironment::removeExternalProcess(QProcess *process)
{
    QMutexLocker locker(&m_ProcessMutex);
    m_ExternalProcesses.remove(process);
}

bool BaseFrameworkEnvironment::killAllExternalProcesses()
{
    // The signals are sent under the mutex: an owner removes its process
    // (under the same mutex) before deleting it, so no process is signalled
    // after it is gone. The grace period runs without the mutex.
    {
        QMutexLocker locker(&m_ProcessMutex);
        if (m_ExternalProcesses.isEmpty())
            return false;
        for (QProcess *process : std::as_const(m_ExternalProcesses))
            process->terminate();
    }
    QThread::msleep(static_cast<unsigned long>(qMax(0, m_KillGraceMs.load())));
    QMutexLocker locker(&m_ProcessMutex);
    for (QProcess *process : std::as_const(m_ExternalProcesses))
        process->kill();
    m_ExternalProcesses.clear();
    return true;
}

bool BaseFrameworkEnvironment::isAborting()
{
    return m_Aborting.load();
}

void BaseFrameworkEnvironment::setAborting()
{
    m_Aborting.store(true);
}

void BaseFrameworkEnvironment::setKillGracePeriod(int milliseconds)
{
    m_KillGraceMs.store(milliseconds);
}
