#pragma once
#include "core/environment/clock.h"
#include "core/environment/jobprogress.h"
#include "core/environment/lifegate.h"
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class LogRecord;
class QFile;
class QIODevice;
class QTimer;

namespace DVCoreCond {
class Condition;
}

namespace DVCore {

class Flow;
class IJT;
class Logging;
class LogManagerThread;
class LogRequest;
class SqlBatchRequest;

// Sees every message the log manager receives, with its time, on the
// thread that logged it (and the manager's own control messages). Used by
// tests and by in-process viewers; must not log itself.
class KARNEL_EXPORT LogObserver
{
public:
    virtual ~LogObserver() = default;
    virtual void logged(const QDateTime &time, unsigned loggerNumber,
                        const LogMessage &message) = 0;
};

// How received messages are written.
enum LogMessaging {
    LogQueued = 0,    // queued for the writer thread; database commits unsynchronised
    LogImmediate = 1, // console and text log written on the logging thread, the
                      // database row queued; database commits synchronous
};

// Which message types getLogRecords reads; none set reads every type.
struct KARNEL_EXPORT RecFlags
{
    bool info = false;
    bool warning = false;
    bool error = false;
    bool assertion = false;
    bool debug = false;
    bool start = false;
    bool progress = false;
    bool end = false;
};

// One queued message.
struct MessageInfo
{
    LogMessage message;
    QString formattedText; // console form; empty until a problem record needs it
    ClockStamp received;   // when the manager received it; local time made by the writer
    unsigned loggerNumber = 0; // 0 for module loggers
};

// CSV quoting of one text-log field: double quotes doubled, and the field
// enclosed in double quotes when it holds a quote, comma, LF or CR.
KARNEL_EXPORT QString fixSpecialCharacters(const QString &text);

// The process-wide sink of every log message: console, text log
// "ServerLog.txt", the log database thread and the progress cache. Its own
// thread is the queue writer. Any thread may log; the thread that
// initializes it (initialize or startThread) owns the export timer and
// calls finalize().
//
// Lifetime: every public entry holds a use of the manager's life gate, so
// finalize() waits until no other thread is inside before it writes out
// the queue and deletes the manager. The entries any thread calls (loggers,
// messages, progress, records, statistics) are static and work on the live
// manager held for the call, so `instance()->addLogItem(...)` is safe while
// another thread finalizes. A message or a new logger that arrives while a
// manager is being finalized waits for it to end and goes to the next
// manager, so no message is lost. Nothing here logs through Logging while
// holding a use.
//
// The database thread commits in batches: a message is queued for it
// without waiting for its commit, a request with an answer (records, the
// opening) waits until its batch is committed. Requests keep their order,
// so a read sees every message logged before it.
//
// Lock order (outer first):
//   finalize()'s finalizing mutex -> the slot's make mutex -> the gate;
//   a Logging's own mutex (held while it hands a message in) -> the gate
//     (a use, or a wait for a finalize() in progress);
//   m_QueueWaitMutex -> m_QueueMutex -> m_Mutex -> the database thread's
//     queue (a request waits there for room) and a request's token mutex;
//   m_Mutex -> m_OutputMutex (console and text log; a leaf);
//   m_ProgressMutex is a leaf;
//   m_Mutex -> the observers' call lock -> their list lock -> an
//     observer's own lock (observers must not log);
//   m_ExportMutex is a leaf.
// The database thread takes none of the manager's locks but m_OutputMutex
// (its reports) and the observers' locks, so a requester may wait for it
// holding m_Mutex.
class KARNEL_EXPORT LogManager : public QThread
{
    Q_OBJECT
public:
    // Creates the manager on first use. After finalize() the next call
    // creates a fresh one.
    static LogManager *instance();
    // Waits until no other thread is inside the manager, writes out every
    // queued message, closes the text log and destroys the manager.
    static void finalize();

    // Starts the writer with the text log at `textLogPath`. A fresh text
    // log is opened only when this run keeps one: at once when forced (-csv),
    // else at the first message once the preference asks for it, or once
    // the log database can't be opened (the messages held until then are
    // written first; a run whose database opens drops them). The text logs
    // of the last runs are kept beside it first: the previous one becomes
    // earlierTextLogPath(textLogPath, 1), the one before it 2, and so on up
    // to kKeptTextLogs, the oldest dropped. Nothing is overwritten: when the
    // previous log can't be set aside, this run's lines are appended to it,
    // which a warning says. A text log that reaches the size limit is set
    // aside the same way and a fresh one goes on. A line that can't be
    // written (a full disk) is counted; the next line that can says how
    // many were lost.
    void initialize(bool textLogForced, bool console, const QString &textLogPath);
    // Earlier text logs kept beside the current one.
    static constexpr int kKeptTextLogs = 5;
    // The size at which a text log is set aside for a fresh one, unless
    // changed.
    static constexpr qint64 kTextLogSizeLimit = 64 * 1024 * 1024;
    void setTextLogSizeLimit(qint64 bytes);
    // Messages held for the text log while it is not known whether the log
    // database opens; the oldest go beyond it.
    static constexpr int kHeldTextLines = 2000;
    // "ServerLog.txt" -> "ServerLog.<run>.txt" in the same folder (a name
    // without a suffix gets ".<run>" appended).
    static QString earlierTextLogPath(const QString &textLogPath, int run);
    // Starts the writer for programs that keep no text log.
    void startThread();

    // A new job logger (the caller owns it) with its own logger number.
    static Logging *createLogInterface(const QString &module, const QString &flowName,
                                       const QString &elementName, const QString &flowId,
                                       const QString &elementId);
    // A logger for the job `job` in `flow` (the caller owns it): a module
    // logger (number 0) when both are null, else a job logger with its own
    // number whose job fields and problem data come from the ticket's
    // active action and the flow.
    static Logging *createLogInterface(const QString &module, const IJT *job, const Flow *flow);

    // The single entry of messages (Logging's): the live manager takes the
    // message (one is made when there is none). `problemInfo` (may be null)
    // is filled when the logger's call describes its job's problem.
    static void addLogItem(unsigned loggerNumber, const LogMessage &message,
                           ProblemJobInfo *problemInfo);
    // Drops the progress entry of a job logger that ends; makes no manager.
    static void finalizeJob(unsigned loggerNumber);
    // The progress XML (root "ProgressInfo"); empty without a localisation
    // service or a live manager.
    static QString getProgressInfo();

    // Opens "ServerLogs.db3" in `folder`: 0 opened, 1 failed (messages then
    // go to the text log), 2 opened but the previous run did not finish its log.
    int setDatabaseFiles(const QString &folder);
    void setLogMessaging(LogMessaging mode);
    LogMessaging logMessaging() const { return m_LogMessaging.load(); }
    // Statistics for the live manager's database; nothing without one.
    static void addFolderStatItem(const QString &folder, const QDateTime &since);
    static void addJobStateItem(const QString &state, const QDateTime &since);
    void deleteStatisticsItems();
    // Deletes stored messages older than `seconds`; -1 deletes all.
    void deleteLogItems(int seconds);
    // Replaces `records` with the stored messages strictly after `after`
    // (none without a live manager), oldest first. With a `limit` above 0 at
    // most that many, and then the rest of the moment of the last one (up
    // to 20 times `limit` more), so that the next page, asked after that
    // moment, misses nothing: a page with fewer than `limit` is the last.
    static void getLogRecords(const QDateTime &after, QList<LogRecord> &records,
                              const RecFlags &flags, int limit = 0);
    void setXMLExport(bool enabled, const QString &serverName, const QString &folder,
                      const QDate &fromDate);
    bool getXMLExport(QDate &fromDate);
    // Writes the end record of this logging period, once every message
    // logged before the call is written; messages stop going to the
    // database.
    void stopServerLog();
    // Closes the database, once every message and request queued before is
    // written, and ends the database thread; requests made afterwards return
    // at once without effect.
    void closeDatabase();

    // Owner settings, made after initialize().
    void setLogDebugMessages(bool on) { m_LogDebugMessages.store(on); }
    bool logDebugMessages() const { return m_LogDebugMessages.load(); }
    void setLogToTextFile(bool on) { m_LogToTextFile.store(on); }
    bool logToTextFile() const { return m_LogToTextFile.load(); }
    // The text log is kept for this run whatever the preference says
    // (initialize's `textLogForced`, the "-csv" start option).
    bool textLogForced() const { return m_TextLogForced.load(); }
    bool isDatabaseOpen() const { return m_DatabaseOpen.load(); }
    QString databasePath() const;

    // The longest the database thread holds a message for the messages
    // that follow to share its commit (2 ms unless changed; zero commits
    // each as it comes). A request that waits for an answer, closing and
    // finalize() end the hold at once.
    void setDatabaseGatherWindow(std::chrono::microseconds window);

    // Period of the daily-export check (300000 ms unless changed); the
    // check runs once the manager is initialized.
    void setExportTimerInterval(int ms);
    int exportTimerInterval() const;
    // Where console output goes; null (the default) is standard output.
    // The device must outlive the manager or be reset first.
    void setConsoleDevice(QIODevice *device);

    // Console form of a message: "dd.MM.yyyy hh:mm:ss.zzz type module" and
    // one indented "Label: value" line per non-empty field.
    static QString formatMessage(const QDateTime &time, const LogMessage &message);

    // Observers are process-wide and survive finalize(). removeObserver
    // waits for calls to the observer in progress on other threads.
    static void addObserver(LogObserver *observer);
    static void removeObserver(LogObserver *observer);

public slots:
    // Makes the daily export request once per calendar day.
    void onTimer();

protected:
    void run() override; // the queue writer

private:
    friend class LogManagerThread;
    friend class SingletonSlot<LogManager>;

    LogManager();
    ~LogManager() override;

    static SingletonSlot<LogManager> &slot();
    // A use of the life gate for one public call, granted while `manager`
    // is the live instance; a refused entry must not touch the manager.
    class Entry
    {
    public:
        explicit Entry(const LogManager *manager);
        explicit operator bool() const { return m_live; }

    private:
        LifeGate::Use m_use;
        bool m_live;
    };
    // The live manager held for one static entry. With `make`, one is made
    // when there is none and a finalize() in progress is waited out (the
    // caller must hold no use of the gate then); without, it is false when
    // there is no live manager.
    class Live
    {
    public:
        explicit Live(bool make);
        LogManager *operator->() const { return m_manager; }
        explicit operator bool() const { return m_manager != nullptr; }

    private:
        std::optional<LifeGate::Use> m_use;
        LogManager *m_manager = nullptr;
    };
    // A new logger number from the live manager (made when there is none).
    static unsigned takeLoggerNumber();
    // Returns once a finalize() in progress has ended.
    static void waitUntilFinalized();
    // addLogItem's work; the caller holds the manager.
    void enqueue(unsigned loggerNumber, const LogMessage &message, ProblemJobInfo *problemInfo);

    // Console and text log; each takes m_OutputMutex for its write.
    void logConsoleMessage(const QString &text);
    void logTextMessage(const QDateTime &time, const LogMessage &message);
    // The text log's part of logTextMessage; m_OutputMutex held. Reports
    // for the console and the observers are appended to `reports`.
    bool openTextLog(QList<LogMessage> &reports);
    void writeTextLine(const QByteArray &line, QList<LogMessage> &reports);
    bool writeTextBytes(const QByteArray &bytes);
    void closeTextLog();
    // The held lines into the text log, opened for them when it is not
    // open; false when it can't be. m_OutputMutex held.
    bool writeHeldLocked(QList<LogMessage> &reports);
    // As above, taking m_OutputMutex (the database failed, never opened, or
    // a run that keeps a text log learns the database opened).
    void writeHeldTextLines();
    // Console and observers; no lock held.
    void report(const QList<LogMessage> &reports);
    // Queues the message for the database; m_Mutex held.
    void logDatabaseMessage(const QDateTime &time, const LogMessage &message);
    void confirmBasicStartup();
    // A control message of module "Control": console always, text log when
    // open, database when asked and open.
    void writeControlMessage(const LogMessage &message, bool toDatabase);
    // A report of the database thread: console and text log. Takes only
    // m_OutputMutex and the observers' locks.
    void writeDatabaseReport(const LogMessage &message);
    // Queues `request` and waits until the database thread has done it (its
    // batch committed); false when the database thread takes no more
    // requests. m_Mutex held.
    bool request(std::unique_ptr<LogRequest> request, DVCoreCond::Condition &token);

    void writeLogItem(const MessageInfo &info, const QDateTime &time); // takes m_Mutex
    // Console and text log of `info`, received at `time`; its database row,
    // if any, appended to `rows`. m_Mutex held.
    void writeItemLocked(const MessageInfo &info, const QDateTime &time,
                         std::vector<std::unique_ptr<SqlBatchRequest>> &rows);
    // The writer, woken by the first message of an empty queue, lets the
    // messages of the same moment join it before it takes the queue.
    void gatherMessages();
    void startExportTimer(); // once, on the initializing thread
    // A start message keeps `received`; it becomes a local time when the
    // progress is read.
    void updateProgressInfo(unsigned loggerNumber, const ClockStamp &received,
                            const LogMessage &message);
    void finalizeLogging();
    // Returns once the messages queued before the call are written: by the
    // writer, waited for (bounded), or here when no writer runs.
    void writeQueuedMessages();
    // Takes the whole queue and writes it on the calling thread, where no
    // writer runs.
    void writeRestOfQueue();
    // Writes `batch` in slices, each under one hold of m_Mutex, handing
    // each slice's database rows to the database thread at once.
    void writeQueue(const QList<MessageInfo> &batch);
    unsigned nextLoggerNumber(); // any thread
    static void notifyObservers(const QDateTime &time, unsigned loggerNumber,
                                const LogMessage &message);
    // As above; the local time is made only when there are observers.
    static void notifyObservers(const ClockStamp &received, unsigned loggerNumber,
                                const LogMessage &message);

    QMutex m_QueueMutex; // guards m_MessageQueue and m_QueuedCount
    // Keeps its capacity: the writer hands back its emptied batch for it.
    QList<MessageInfo> m_MessageQueue;
    // Messages queued so far, and those of them written: a caller waiting
    // for what it queued before compares the two. The writer wakes
    // m_WrittenCondition only while someone waits on it.
    quint64 m_QueuedCount = 0;
    std::atomic<quint64> m_WrittenCount{0};
    std::atomic<int> m_WrittenWaiters{0};
    QWaitCondition m_WrittenCondition; // pairs with m_QueueWaitMutex
    // The writer waits for a message (in run(), not while it gathers or
    // writes): only then does a message need to wake it. Set and cleared by
    // the writer under m_QueueWaitMutex.
    std::atomic<bool> m_WriterIdle{false};
    std::atomic<LogMessaging> m_LogMessaging{LogQueued};
    QMutex m_QueueWaitMutex; // pairs with m_QueueCondition
    QWaitCondition m_QueueCondition;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_TextLogForced{false};
    std::atomic<bool> m_ConsoleOutput{false};
    std::atomic<bool> m_DatabaseOpen{false}; // changed only under m_Mutex
    std::atomic<bool> m_LogDebugMessages{false};
    std::atomic<bool> m_LogToTextFile{false};

    mutable QMutex m_ExportMutex; // guards the export members below
    bool m_XmlExport = false;
    QString m_ServerName;
    QString m_ExportFolder;
    QDate m_ExportFromDate;
    QString m_LastExportCheckDay; // "yyyy-MM-dd"
    int m_ExportInterval = 300000; // 5 minutes
    QTimer *m_pExportTimer = nullptr; // owned; made by the initializing thread

    // The progress of running jobs, by logger number: every job's progress
    // message changes it, so it has a lock of its own (a leaf) rather than
    // m_Mutex, which the writer holds while it writes a slice of messages.
    QMutex m_ProgressMutex; // guards m_ProgressCache
    // A job's progress and when its start message came: the start time is
    // made from the stamp only when the progress is read.
    struct ProgressEntry
    {
        JobProgress progress; // startTime left empty
        ClockStamp started;
    };
    QMap<unsigned, ProgressEntry> m_ProgressCache;
    std::atomic<unsigned> m_LoggerCount{0}; // the last logger number given out

    // Guarded by m_Mutex:
    QString m_DatabasePath;
    bool m_DatabaseThreadEnded = false; // closeDatabase() or finalize() ended it

    // Guarded by m_OutputMutex:
    QIODevice *m_pConsoleDevice = nullptr;
    QFile *m_pTextLogFile = nullptr;        // owned; null when not open
    QString m_TextLogPath;                  // empty until initialize() names one
    bool m_TextLogRefused = false;          // it could not be created: not tried again
    qint64 m_TextLogSize = 0;               // bytes in the open text log
    qint64 m_TextLogLimit = kTextLogSizeLimit;
    qint64 m_TextLogNextRotation = kTextLogSizeLimit; // an appended log: a limit later
    qint64 m_TextLinesLost = 0;             // lines that could not be written since the last one
    bool m_TextLineCut = false;             // the last write stopped inside its line
    QList<QByteArray> m_HeldTextLines;      // while the database's fate is open
    // Whether the log database was ever opened / failed to open in this
    // run (set under m_Mutex; the text log's routing reads them).
    std::atomic<bool> m_DatabaseEverOpened{false};
    std::atomic<bool> m_DatabaseFailed{false};

    LogManagerThread *m_pDatabaseThread = nullptr; // owned
    // Serialises message writes, the progress cache, logger numbers and
    // every database request from queuing until it is answered.
    mutable QMutex m_Mutex;
    // Serialises the writes to the console and the text log, which the
    // database thread's reports share with the loggers. A leaf.
    mutable QMutex m_OutputMutex;
};

} // namespace DVCore
