#include "core/transfer/gafolders.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include <QDir>
#include <QFile>
#include <memory>
#include <sys/stat.h>

namespace DVCore {

namespace {

bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The start time of a process (field 22 of /proc/<pid>/stat); empty when
// the process is gone. Together with the id it names one process.
QByteArray processStartTime(qint64 pid)
{
    if (pid <= 0)
        return QByteArray();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray line = stat.readAll();
    // "pid (name) state ...": the name may hold spaces, so count after ")".
    const int close = int(line.lastIndexOf(')'));
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Fields after the name start with field 3 (state); field 22 is index 19.
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

} // namespace

// ---------------------------------------------------------------------------
// GAInputFolder

GAInputFolder::GAInputFolder(const QString &path, bool cleanupEnabled, int outputFilesPerJob,
                             int cleanupInterval)
    : QThread(nullptr)
    , m_CleanupEnabled(cleanupEnabled)
    , m_CleanupInterval(cleanupInterval)
    , m_OutputFilesPerJob(outputFilesPerJob)
    , m_Path(path)
    , m_WaitInterval(cleanupInterval > 0 ? static_cast<unsigned long>(cleanupInterval) * 60000ul
                                         : 0ul)
{
}

GAInputFolder::~GAInputFolder()
{
    if (isRunning() && QThread::currentThread() != this)
        stop();
}

void GAInputFolder::start()
{
    m_Running.store(true);
    if (m_CleanupEnabled && m_CleanupInterval > 0)
        QThread::start();
}

void GAInputFolder::stop()
{
    if (QThread::currentThread() == this) {
        log_assert(QStringLiteral("Input hot folder can not be stopped from its own thread: ") + m_Path,
                   QStringLiteral("GAInputFolder::stop"));
        return;
    }
    {
        QMutexLocker locker(&m_WaitMutex);
        m_Running.store(false);
        m_WaitCondition.wakeAll();
    }
    while (!wait(1000)) {
        QMutexLocker locker(&m_WaitMutex);
        m_WaitCondition.wakeAll();
    }
}

int GAInputFolder::getType() const
{
    return RunnableInputHotFolder;
}

void GAInputFolder::run()
{
    while (m_Running.load()) {
        scanFolder();
        QMutexLocker locker(&m_WaitMutex);
        // Checked under the wait mutex: stop() clears it under the same mutex.
        if (!m_Running.load())
            break;
        m_WaitCondition.wait(&m_WaitMutex, m_WaitInterval.load());
    }
}

void GAInputFolder::scanFolder()
{
    const QDir folder(m_Path);
    const QStringList names
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QDateTime now = Clock::now();
    const qint64 maxAge = qint64(m_CleanupInterval) * 60;
    QStringList expired;
    {
        QMutexLocker locker(&m_ScanMutex);
        for (const QString &name : names) {
            auto it = m_FirstSeen.find(name);
            if (it == m_FirstSeen.end())
                m_FirstSeen.insert(name, now);
            else if (it.value().addSecs(maxAge) < now)
                expired.append(name);
        }
    }
    // Logged and removed without the lock: removal tells the watchers.
    for (const QString &name : std::as_const(expired)) {
        log_debug(QStringLiteral("Cleaning up incoming hotfolder file: ") + name,
                  QStringLiteral("GAInputFolder::scanFolder"));
        FileHandler::remove(folder.absoluteFilePath(name), true);
    }
    // Entries gone meanwhile are forgotten: a later entry of the same name
    // is new. Looked up without the lock, dropped under it.
    QStringList seen;
    {
        QMutexLocker locker(&m_ScanMutex);
        seen = m_FirstSeen.keys();
    }
    QStringList gone;
    for (const QString &name : std::as_const(seen)) {
        if (!entryExists(folder.absoluteFilePath(name)))
            gone.append(name);
    }
    {
        QMutexLocker locker(&m_ScanMutex);
        for (const QString &name : std::as_const(gone))
            m_FirstSeen.remove(name);
    }
    m_CompletedPasses.fetch_add(1);
}

void GAInputFolder::addOutputFile(const QString &outputPath)
{
    if (!m_CleanupEnabled || m_OutputFilesPerJob < 1)
        return;
    bool found;
    {
        // Output folders scan on threads of their own; two output files of
        // one job must not both read the same count.
        QMutexLocker locker(&m_CountMutex);
        const std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJT(outputPath, false));
        found = ticket != nullptr;
        if (found) {
            const QString activeFile = ticket->getActiveFileName();
            const int count = ticket->getOutputFileCount() + 1;
            if (count == m_OutputFilesPerJob) {
                FileHandler::remove(activeFile, true);
                ticket->setOutputFileCount(0);
            } else {
                ticket->setOutputFileCount(count);
            }
            ticket->setHiddenMark(XMLValues::YES);
            ticket->save();
        }
    }
    if (!found)
        log_assert(QStringLiteral("Can not find IJT for the file: ") + outputPath,
                   QStringLiteral("GAInputFolder::addOutputFile"));
}

void GAInputFolder::setProcessInfo(qint64 processId)
{
    const QByteArray start = processStartTime(processId);
    QMutexLocker locker(&m_ProcessMutex);
    m_ProcessId = processId;
    m_ProcessStart = start;
}

void GAInputFolder::setKillTime(const QDateTime &time)
{
    QMutexLocker locker(&m_ProcessMutex);
    m_KillTime = time;
}

void GAInputFolder::killExternalApp()
{
    qint64 pid;
    QByteArray start;
    {
        QMutexLocker locker(&m_ProcessMutex);
        if (m_ProcessId <= 0 || Clock::now() < m_KillTime)
            return;
        pid = m_ProcessId;
        start = m_ProcessStart;
        m_ProcessId = 0; // killed at most once, whatever the result
        m_ProcessStart.clear();
    }
    // An id whose process has ended may name another process by now.
    if (start.isEmpty() || processStartTime(pid) != start)
        return;
    AppleFiles::killProcessWithSerialNumber(pid);
}

// ---------------------------------------------------------------------------
// GAOutputFolder

GAOutputFolder::GAOutputFolder(const QString &path, GAInputFolder *inputFolder,
                               unsigned scanInterval)
    : WatchFolder(path, scanInterval)
    , m_pInputFolder(inputFolder)
{
}

void GAOutputFolder::notifyInputFolder(const QString &outputPath)
{
    if (m_pInputFolder)
        m_pInputFolder->addOutputFile(outputPath);
}

} // namespace DVCore
