#pragma once
#include "server/elements/unfetchedmessages_p.h"
#include "core/plugin/mailcheckpointpause.h"
#include "core/flow/flowobject.h"
#include "core/jobs/ijtrecords.h"
#include "core/transfer/runnable.h"
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class FlowProcessor;
class MailReceiveTimerThread;
class POPManager;

namespace DVCore {
class Flow;
class ILogInterface;
class LeaveOriginalsList;
class TimeWindow;
} // namespace DVCore

// The running form of one "Mail receive" element of an active flow: polls a
// POP3 server for its accounts every "CheckTime" minutes and turns every new
// message into jobs in the element's download folder: each attachment, and
// with "InjectMessageAsFile" the message text, becomes a file with a unique
// name prefix and a new ticket that carries the mail's headers as the
// dataset "Email". The folder watcher of the download folder then sends the
// jobs on. A message's jobs are made out of the flow's sight and put on the
// disk first; then the message is recorded as received (leaving originals:
// by its unique id in the list; otherwise among the remembered deletions),
// then its jobs enter the download folder, then it is deleted from the
// server. A message whose retrieval or jobs failed stays on the server,
// without any of its jobs in the flow, and is received again in a later
// pass; one that came whole but is damaged (cut off, broken encoding) is
// kept whole in the problem jobs instead of being taken apart.
//
// The flow processor creates one per element at activation, gives it its
// download folder, time window and leave-originals list, starts it, stops
// it with the flow and deletes it later; the flow outlives it.
//
// Threads: the timer thread runs every pass (onTimer and all below it); the
// flow processor's thread calls start, stop and wake; the watchdog calls
// abortWorkIfHanged. m_mutex guards the working flag only and is never
// held while calling out; the POP3 session guards its own flags. Nothing
// else is shared: the settings are read once at construction and set
// before start.
class MailReceive : public QObject, public DVCore::Runnable
{
    Q_OBJECT
public:
    MailReceive(const DVCore::FlowObject &element, const DVCore::Flow *flow,
                FlowProcessor *processor);
    ~MailReceive() override;
    MailReceive(const MailReceive &) = delete;
    MailReceive &operator=(const MailReceive &) = delete;

    // Stores the path; true when the folder exists.
    bool setDownloadFolder(const QString &path);
    QString downloadFolder() const { return m_downloadFolder; }
    // Takes the window (null: always open).
    void setTimeWindow(DVCore::TimeWindow *window);
    // Takes the list; with `leave` the messages stay on the server and are
    // remembered by their unique ids.
    // A list an earlier release wrote (LeaveOriginalsList::fromEarlierRelease)
    // first takes up the messages the tickets of this element's jobs name.
    void setLeaveOriginals(bool leave, DVCore::LeaveOriginalsList *list);

    // Starts the timer thread (its first pass at once).
    void start() override;
    // Cuts a running POP3 transfer and stops the timer thread; the pass
    // ends with "Mail receive was aborted".
    void stop() override;
    int getType() const override; // DVCore::RunnableMailReceiver
    QString getElementId() const override { return m_elementId; }

    // Starts a pass at once when the thread waits (any thread).
    void wake();
    // The watchdog: cuts a retrieval that runs past the transfer time limit.
    void abortWorkIfHanged();
    bool accordWithTime() const;

    // One pass; called by the timer thread (tests call it directly).
    void onTimer();
    // How long the timer thread waits after the pass that just ended, in
    // milliseconds: after a failed pass "Retry mail transfers after" (a
    // minute at the least when that is 0 and the element's interval is
    // shorter), else the element's interval; never less than the floor of
    // every "Check every" (DVCore::kCheckEveryFloorSeconds, counted in the
    // minute of the retry threads), so "Check every" 0 is one pass right
    // after another, never a busy loop. Timer thread.
    qint64 pauseAfterPass() const;
    // The shortest pause between two passes, at a minute of 60 s.
    static constexpr qint64 kMinimumPauseMs = DVCore::kCheckEveryFloorSeconds * 1000;

    // A sender text's address: what stands between the first "<" and the
    // first ">", or the text unchanged without both.
    static QString getRealAddress(const QString &text);
    // Writes `body` as UTF-8 with a byte-order mark to "bodyfile.txt" in the
    // folder; `path` receives the file's path.
    static bool saveBodyToTxt(const QString &folder, const QString &body, QString &path);
    // A name from a mail made a job file name: one safe path component
    // (never "", "." or ".."), short enough to take a unique name prefix.
    static QString safeJobName(const QString &name);

    // Puts files, and the folders that name them, on the disk; false (with
    // the failing path) when one can't be. FileHandler::flushToDisk unless
    // set; tests set their own, an empty function restores it.
    using FlushFunction = std::function<bool(const QStringList &paths, QString *failed)>;
    static void setFlushFunction(FlushFunction flush);

    // For tests.
    POPManager *popSession() const { return m_pop.get(); }
    MailReceiveTimerThread *timerThread() const { return m_thread.get(); }
    bool isWorking() const;

private:
    // Records the messages the tickets of this element's jobs name (their
    // mail datasets' message ids) as received.
    void takeUpEarlierRelease();
    void initialize();
    void uninitialize();
    // The end of a pass that met a failure: the error is logged already.
    void failPass(bool disconnect);
    // The messages remembered as received but not yet deleted on the
    // server: read from the element's data file at the first pass, written
    // (whole, through a temporary file) whenever they change. A file that
    // can't be read is logged and taken as empty.
    void readRemembered();
    void saveRemembered();
    // Forgets the account's remembered messages but those in `kept` (the
    // keys the server lists now), and saves the list when one went.
    void forgetRemembered(const QString &user, const QSet<QString> &kept);
    void abortedPass();
    // Makes one job of the file in the message's staging folder, under the
    // name it will have in the download folder, with its ticket and
    // dataset; `written` gets the files it wrote, which must reach the
    // disk before the message is recorded as received.
    bool stageJob(const QString &path, const QString &name, const QString &body,
                  const QString &location, const QString &staging, QStringList *written);
    // The message's jobs are made in a folder of their own below
    // stagingRoot(), named after the account and the message's unique id
    // (their hex text, or for a long one "h" and its hash with the key in a
    // ".key" file beside it),
    // out of the flow's sight; they enter the download folder only once
    // the message is recorded as received. recoverStaged(), at the start
    // of every pass, places what a recorded message left staged (a stop or
    // a crash between the record and the placing) and removes what an
    // unrecorded one left, with its tickets (the message is received
    // again).
    QString stagingRoot() const; // empty without a data folder
    QString makeStagingFolder(const QString &id);
    void dropStaged(const QString &staging, const QStringList &written);
    void placeStaged(const QString &staging);
    void recoverStaged();
    // The message's record as received: the leave-originals list (false,
    // with an error naming the file and the cause, when it can't be saved:
    // the record is taken back), or the remembered deletions (a save that
    // fails is logged; true).
    bool recordReceived(const QString &id);
    // DELE of a received message (nothing when leaving originals); false
    // ends the pass (wound up already).
    bool deleteReceived(int number);
    // Steps of one account and of one message; false ends the pass (which
    // they have wound up already).
    bool receiveAccount(const QString &user, QStringList &seenIds);
    bool receiveMessage(int number, int count, QStringList &seenIds);
    // The end of a message whose jobs (or parked copy) are `written`: they
    // go to the disk, then the message is deleted (or, leaving originals,
    // recorded). False ends the pass (wound up already).
    bool settleMessage(int number, const QString &id, const QStringList &written);
    // False when the session was aborted meanwhile (the pass is wound up).
    bool endOfMessage();
    // Moves the message file as it came into the flow's problem jobs, with
    // a ticket and the reason; `written` gets what must reach the disk.
    // False (logged) when it could not be parked.
    bool parkDamagedMessage(const QString &saved, QStringList *written);
    void addProblemTransfer();
    void logError(const QString &operation, const QString &argument = QString());
    QList<DVCore::EmailInfo> extraEmailInfo(const DVCore::IJT *ticket, const QString &from,
                                            const QString &subject);

    int m_checkTime = 10; // minutes
    std::unique_ptr<MailReceiveTimerThread> m_thread; // null when the type did not match
    bool m_passFailed = false; // the last pass met a failure (timer thread)
    FlowProcessor *m_pProcessor = nullptr;            // not owned
    const DVCore::Flow *m_pFlow = nullptr;            // not owned
    QString m_flowId;
    QString m_elementId;
    QString m_downloadFolder;
    QString m_server;
    QString m_user;     // the account of the current pass
    QString m_password; // the account of the current pass; never logged
    bool m_attachHierarchy = false;
    QString m_baseOn;
    bool m_attachEmailInfo = false;
    bool m_extraEmailInfo = false;
    QString m_flowName;
    QString m_elementName;
    DVCore::FlowObject m_element; // a handle on the flow's element (read only)
    std::unique_ptr<POPManager> m_pop;
    DVCore::ILogInterface *m_pLog = nullptr; // m_ownLog during a pass, else the server's
    std::unique_ptr<DVCore::ILogInterface> m_ownLog;
    QString m_injectMessageAsFile;
    std::unique_ptr<DVCore::TimeWindow> m_timeWindow;
    std::unique_ptr<DVCore::LeaveOriginalsList> m_leaveOriginalsList;
    bool m_leaveOriginals = false;
    // Unique ids (account + "\n" + id) of messages whose jobs were placed
    // and whose deletion on the server is not known to be committed (the
    // DELE or the QUIT failed, or the session was cut before its QUIT):
    // while the server lists them, they are deleted without new jobs; a
    // log-on that no longer finds one forgets it. Kept in the
    // element's data file beside its leave-originals list, written before
    // the message's DELE, so that the receiver of the next activation or
    // of the next server start knows them too.
    QSet<QString> m_uncommitted;
    // Messages that make no job (no attachment, and the message is not
    // taken in as a file): they stay on the server, said once, and are not
    // fetched again while this receiver runs. Keyed as m_uncommitted.
    QSet<QString> m_leftWithoutJobs;
    // Messages the server would not hand out, by key as m_uncommitted.
    UnfetchedMessages m_unfetched;
    QString m_rememberedPath; // the data file; empty: this object's memory only
    bool m_rememberedRead = false;
    bool m_slotTaken = false;
    std::atomic<bool> m_stopping{false};

    mutable QMutex m_mutex; // guards m_working
    bool m_working = false;
};
