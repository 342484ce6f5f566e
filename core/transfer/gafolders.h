#pragma once
#include "core/karnel_export.h"
#include "core/transfer/runnable.h"
#include "core/transfer/watchfolder.h"
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

namespace DVCore {

// The input hot folder of an outside application driven by a generic
// application element. Its thread removes entries the application left in
// the folder longer than the clean-up interval; it counts the output files
// made for each job and removes the job's input file once all have come;
// and it ends the application after its kill time when the server started
// it. start() and stop() are for the owner; addOutputFile runs on the
// output folders' scan threads, killExternalApp on the server's watchdog.
class KARNEL_EXPORT GAInputFolder : public QThread, public Runnable
{
    Q_OBJECT
public:
    // `cleanupInterval` in minutes: how long an entry may stay, and the
    // pause between two clean-up passes.
    GAInputFolder(const QString &path, bool cleanupEnabled, int outputFilesPerJob,
                  int cleanupInterval);
    // The owner stops the thread first; a thread still running is ended.
    ~GAInputFolder() override;

    // Starts the thread only with clean-up on and an interval above 0.
    void start() override;
    // Ends the thread after the pass in progress. Not from the thread itself.
    void stop() override;
    int getType() const override;

    // One clean-up pass.
    void scanFolder();
    // The number of clean-up passes that have ended; lets a caller wait for
    // the next pass of the thread.
    quint64 completedPasses() const { return m_CompletedPasses.load(); }
    // Counts one output file of the job the file belongs to; the job's
    // input file goes once the expected number has come.
    void addOutputFile(const QString &outputPath);

    // The application the server started for the element (a process id).
    // Its start time is noted, so that a later kill never reaches another
    // process that got the same id.
    void setProcessInfo(qint64 processId);
    void setKillTime(const QDateTime &time);
    // Ends the application once its kill time has come; once at most.
    void killExternalApp();

    // The pause between two passes; the clean-up interval by default.
    void setWaitInterval(unsigned long milliseconds) { m_WaitInterval.store(milliseconds); }
    QString path() const { return m_Path; }

protected:
    void run() override;

private:
    std::atomic<bool> m_Running{false};
    const bool m_CleanupEnabled;
    const int m_CleanupInterval;   // minutes
    const int m_OutputFilesPerJob;
    const QString m_Path;
    std::atomic<unsigned long> m_WaitInterval; // milliseconds
    QMutex m_ScanMutex; // guards m_FirstSeen; a leaf
    std::atomic<quint64> m_CompletedPasses{0};
    QMap<QString, QDateTime> m_FirstSeen;
    QMutex m_WaitMutex; // pairs with m_WaitCondition
    QWaitCondition m_WaitCondition;
    QMutex m_CountMutex; // one output count at a time (read, add, save)
    QMutex m_ProcessMutex; // guards m_KillTime, m_ProcessId, m_ProcessStart
    QDateTime m_KillTime;
    qint64 m_ProcessId = 0; // 0: the server did not start the application
    QByteArray m_ProcessStart; // the process's start time in /proc
};

// A local watch folder on an output hot folder of a generic application
// element; it knows the element's input folder, to which the server's
// folder observer hands every file it reports.
class KARNEL_EXPORT GAOutputFolder : public WatchFolder
{
    Q_OBJECT
public:
    // `inputFolder` is not owned; `scanInterval` in seconds.
    GAOutputFolder(const QString &path, GAInputFolder *inputFolder, unsigned scanInterval);

    // The input folder's addOutputFile.
    void notifyInputFolder(const QString &outputPath);
    GAInputFolder *inputFolder() const { return m_pInputFolder; }

private:
    GAInputFolder *m_pInputFolder;
};

} // namespace DVCore
