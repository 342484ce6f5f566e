#pragma once
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

// The process side of the preflight helper channel: owns the helper process
// and turns its output into replies. It lives on its handler's channel
// thread; all its slots and the process notifications run there. The
// handler's callers meet it only through the fields under m_lock and the
// two wait conditions.
class ProcessCommunicator : public QObject
{
    Q_OBJECT
public:
    ProcessCommunicator();
    // Kills a helper that is still starting or running and waits for its
    // end (bounded).
    ~ProcessCommunicator() override;

public slots:
    // Kills a helper that still runs and waits (bounded) for its end.
    void shutdown();
    // shutdown(), then ends the thread's event loop.
    void shutdownAndQuit();
    void startProcess();
    void runCommand();
    void killProcess();
    void readOutput();
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    friend class ProcessHandler;

    // The line announces data for the pending key ("<key>=Data").
    bool startOfData(const QString &line) const;
    // Sets m_errorCode and m_errorText from a reply line. m_lock held.
    void setErrorFromAnswer(const QString &line);
    // Ends the pending command and wakes the waiting caller. m_lock held.
    void completeLocked();
    void removeTempFolder(qint64 pid);
    // Ends a running helper with all it started (the runner stops them).
    void endHelper();
    // The lines the helper has written completely; with `all`, also an
    // unfinished last line (the helper has ended). A line is at most 64 KB:
    // the rest of a longer one is dropped as it comes.
    QStringList takeLines(bool all);

    // Guards every field below up to m_process. Held only for short
    // sections, never across a call-out or an event-loop return. Lock order:
    // ProcessHandler::m_callMutex, then this one.
    mutable QMutex m_lock;
    bool m_replyReady = false;  // the pending command is over
    bool m_pending = false;     // a command (or the start-up) awaits its reply
    bool m_written = false;     // the pending request line has been written
    bool m_running = false;     // a helper answered its start-up and has not ended
    QString m_command = QStringLiteral("Startup");
    QString m_program;
    QStringList m_replyLines;
    qint32 m_errorCode = 0;
    QString m_errorText;
    QStringList m_arguments;
    QWaitCondition m_replyCondition; // m_replyReady set
    QWaitCondition m_stateCondition; // a kill was handled or the helper ended
    QString m_commandKey;
    bool m_answerComplete = false;
    qint64 m_helperPid = 0; // the helper (known once it has started up under the runner)
    qint64 m_runnerPid = 0; // the runner it runs under; 0 without one
    quint64 m_killsHandled = 0;
    quint64 m_endsSeen = 0;
    int m_startWaitMs = 30000;

    QProcess *m_process; // child object; used on the communicator's thread only
    bool m_underRunner = false; // the helper was started under the runner (communicator's thread)
    // The rest of an over-long line is being dropped (communicator's thread).
    bool m_droppingLine = false;
};

// The caller's side of the preflight helper channel: starts the helper,
// sends one request line at a time and blocks until its reply is complete.
// The helper process lives on a channel thread of the handler's own, so the
// exchanges never wait for another thread's event loop (the server's main
// thread may itself be waiting for an element's thread, as when processing
// is finalised at shutdown). Any thread may call it: killProcess while
// another thread waits in a call; the other calls are serialised, one
// exchange at a time. A blocking call from the channel thread itself fails
// at once with an error instead of waiting for its own event loop.
class ProcessHandler : public QObject
{
    Q_OBJECT
public:
    ProcessHandler();
    ~ProcessHandler() override;

    // Starts the helper unless startupOK(); waits for its start-up reply.
    bool startProcess(const QString &program, const QStringList &arguments);
    // Sends one request line; the data lines of its reply. Without a running
    // helper nothing is sent and the call fails with -2.
    QStringList callAndGetReply(const QString &command);
    // Asks the helper to end ("Exit").
    void stopProcess();
    // Kills the helper; a pending call ends with -2.
    void killProcess();
    // Kills what the helper started for the last job and left running
    // while it goes on (see ToolProcess::stopLeftBehind); how many there
    // were. 0 without the runner.
    int stopLeftBehind();

    // A helper was started, answered its start-up with success, and has
    // neither ended nor been stopped or killed since.
    bool startupOK() const;
    // The last completed exchange: 0 success; -1 unknown command, -2
    // aborted, -3 malformed reply, -4 crash or failed start; or the
    // helper's own code.
    int lastError() const;
    QString lastErrorString() const;

    // The start wait (30000 ms; also the longest wait for the start-up
    // reply) and the pause after a kill or stop for the communicator to act
    // (500 ms); tests shorten them.
    void setStartWaitMs(int milliseconds);
    void setKillPauseMs(int milliseconds);
    // The longest wait for the reply to one request. A helper that does not
    // answer in time is killed and the request ends with -2 "Helper did not
    // answer: <key>", so the job fails instead of holding its thread; the
    // next start gets a fresh helper. The default, kDefaultReplyWaitS, or
    // the seconds in LOMVARD_PALLOX_REPLY_WAIT_S, is generous: a large
    // document's preflight takes minutes.
    static constexpr int kDefaultReplyWaitS = 1800;
    void setReplyWaitMs(qint64 milliseconds);
    // The thread the helper process lives on.
    QThread *channelThread() { return &m_thread; }
    // The folder given to the helper as its temporary folder (TMPDIR), where
    // it makes "PalloxHelper_<pid>"; the server's private temporary folder.
    static QString helperTempFolder();

signals:
    void processReady();
    void commandReady();
    void processKilled();

private:
    bool onChannelThread() const;
    // Waits for the pending exchange's reply until `deadline`; on time-out
    // kills the helper, waits until the channel has ended the exchange and
    // sets the "did not answer" error. True when the reply came.
    bool waitForReply(const QString &key, QDeadlineTimer deadline);
    // Emits one of the signals above (see the source).
    void emitLocked(void (ProcessHandler::*signal)());
    void setLastError(int code, const QString &text);
    // Waits until `done` holds (checked under the communicator's lock) or
    // the kill pause has passed.
    template<typename Done>
    void pause(Done done);

    QThread m_thread;                     // the channel thread
    ProcessCommunicator *m_communicator; // lives on m_thread; deleted there
    // Serialises startProcess, callAndGetReply and stopProcess (one pending
    // exchange at a time); taken before the communicator's m_lock.
    QMutex m_callMutex;
    std::atomic<bool> m_startupOK{false};
    mutable QMutex m_errorMutex; // guards m_lastError and m_lastErrorString (a leaf)
    int m_lastError = 0;
    QString m_lastErrorString;
    std::atomic<int> m_killPauseMs{500};
    std::atomic<qint64> m_replyWaitMs;
};
