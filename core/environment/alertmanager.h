#pragma once
#include "core/environment/alertsettings.h"
#include "core/karnel_export.h"
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <memory>

class QThread;

namespace DVCore {

class FileMailerManager;
class ILogInterface;

// The process-wide collector and sender of administrator alerts.
//
// Components ask whether an alert of their kind is wanted (acceptMessage and
// its siblings), queue finished, already translated texts (addMessage) and
// report server and process states (setServerDown, setLongProcessStart, ...).
// The alert thread (start/stop) wakes about every ten seconds, turns those
// states and the unreachable folders of the problem-process manager into
// alert texts, once per episode, and mails every queued text to every
// recipient entry of the settings.
//
// Any thread may queue, report and read the settings. start, stop and abort
// belong to the owner (the server core). m_StateMutex guards the server and
// process records, m_SettingsMutex the queue and the settings; the two are
// never held together and no other lock, log call or mail is made under
// either. The alert thread is stopped by aborting its mailer; it is never
// terminated. Stop the thread before the problem-process manager is
// finalized: the thread reads that manager's records.
class KARNEL_EXPORT AlertManager
{
public:
    // The manager, created on first use.
    static AlertManager *instance();
    // Stops the thread and deletes the manager (queued texts are dropped)
    // once no other thread is inside addMessage, takeMessages, an accept
    // question or a state report; those calls are refused (they do nothing,
    // answer false or nothing) from then until a later instance() makes a
    // new manager.
    static void finalize();

    // The application name of the mail subject ("Lomvard" at construction).
    void setAppName(const QString &name);
    // Where the thread reports its own errors (not owned); the process's
    // "Control" logger while none is set.
    void setLogInterface(ILogInterface *log);

    // Replaces the settings; the thread uses them from its next cycle.
    void setAlertSettings(const AlertSettings &settings);
    AlertSettings alertSettings() const;

    // Whether alerts are wanted for jobs moved to the problem jobs folder
    // (alertProblemFiles).
    bool acceptMessage() const;
    void setAcceptMessage(bool accept);
    // Whether an alert is wanted when the previous execution log was not
    // finalized (alertNotFinalizedLog).
    bool acceptNotFinalizedMessage() const;
    // Whether alerts are wanted for failed external processes (extProcessFail).
    bool acceptFailedExtProcessMessage() const;
    void setAcceptFailedExtProcessMessage(bool accept);

    // Queues one finished alert text. The queue holds at most queueLimit()
    // texts: beyond that the oldest text is dropped and counted, and the
    // thread logs how many were dropped at its next cycle.
    void addMessage(const QString &text);
    // Hands out every queued text in queue order and empties the queue.
    QStringList takeMessages();
    static constexpr int kDefaultQueueLimit = 500;
    void setQueueLimit(int limit); // at least 1
    int queueLimit() const;

    // A failed connect attempt to a server: the first of an episode starts
    // its down record, a later one stretches it.
    void setServerDown(const QString &server, DownType type);
    // The server answered: its episode ends.
    void setServerUp(const QString &server, DownType type);
    // An element run begins (one key per run); an existing record stays.
    void setLongProcessStart(const QString &key, const QString &processName,
                             const QString &flowName, const QString &elementName);
    void setLongProcessFinish(const QString &key);

    // Queues the alerts that the down servers, the long processes and, with
    // `withFolders`, the unreachable folders call for now. The thread calls
    // it every cycle (folders every fifth); tests call it directly.
    void collectAlerts(bool withFolders);

    // Starts the alert thread with a new mailer; false when it runs already.
    bool start();
    // Ends the thread: the running flag is cleared, the mailer aborted (which
    // ends a transfer at once) and the pause woken; then waits for the thread.
    // Texts still queued stay queued.
    void stop();
    bool isRunning() const;
    // Aborts the mailer: a running send fails at once, and the thread ends
    // its current mailing without further mails or log lines. Final for the
    // mailer; start() makes a new one.
    void abort();

    // The pause between two cycles, in milliseconds (10000; tests shorten it).
    void setCycleInterval(int milliseconds);
    // Ends the current pause at once (a cycle then runs).
    void wake();
    // Cycles the thread has finished since construction (for tests that wait
    // for a cycle).
    qint64 completedCycles() const { return m_CompletedCycles.load(); }
    // Connect and idle time-outs of the alert mails, in seconds (30, 60);
    // used from the next start().
    void setMailTimeouts(int connectSeconds, int idleSeconds);

    AlertManager(const AlertManager &) = delete;
    AlertManager &operator=(const AlertManager &) = delete;

private:
    AlertManager();
    ~AlertManager();

    void run();
    void addDownMessages(unsigned ftpHours, unsigned mailHours);
    void addLongProcessMessages(unsigned minutes);
    void addUnreachableFolderMessages(unsigned minutes);
    // Mails the texts; false only when an abort stopped it.
    bool sendMessages(const QStringList &texts, const AlertSettings &settings);
    void logError(const QString &operation, const QString &argument,
                  const QString &password) const;

    static std::atomic<AlertManager *> m_pInstance;

    std::atomic<bool> m_bRunning{false};
    std::atomic<ILogInterface *> m_pLogInterface{nullptr}; // not owned
    std::atomic<int> m_CycleInterval{10000};
    std::atomic<qint64> m_CompletedCycles{0};
    std::atomic<int> m_ConnectTimeout{30};
    std::atomic<int> m_IdleTimeout{60};

    // Serialises start, stop and abort, and guards m_pThread and m_pMailer
    // (the thread uses the mailer while it runs; it is replaced only while
    // no thread runs).
    mutable QMutex m_LifeMutex;
    QThread *m_pThread = nullptr; // owned
    std::unique_ptr<FileMailerManager> m_pMailer;

    mutable QMutex m_StateMutex; // guards the three members below
    QMap<QString, DownInfo> m_DownServers;       // server + down type → record
    QMap<QString, LongProcessInfo> m_LongProcesses; // caller's key → record
    QSet<QString> m_AlertedFolders; // flow id + "_" + element id, alerted in this episode

    mutable QMutex m_SettingsMutex; // guards the members below
    QStringList m_Messages;
    int m_DroppedMessages = 0; // dropped since the thread last looked
    int m_QueueLimit = kDefaultQueueLimit;
    AlertSettings m_Settings;
    QString m_AppName;

    QMutex m_PauseMutex; // guards m_WakePending; m_Pause sleeps on it
    QWaitCondition m_Pause;
    bool m_WakePending = false;
};

} // namespace DVCore
