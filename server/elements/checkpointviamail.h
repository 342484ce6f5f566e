#pragma once
#include "server/elements/unfetchedmessages_p.h"
#include "core/flow/flowobject.h"
#include "core/transfer/runnable.h"
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class FlowProcessor;
class POPManager;

namespace DVCore {
class Flow;
class IJT;
class IJTQueue;
class ILogInterface;
} // namespace DVCore

namespace CheckpointViaMailNS {

class CheckpointViaMailThread;

// The reply processor of one "Checkpoint via mail" element of an active
// flow (runnable type 13). Its mail thread reads the element's POP3
// mailboxes every "CheckTime" minutes and routes a waiting job when a reply
// from one of the job's recipients names it ("Job identifier:") and its
// actions ("Action:"). The sending tool adds jobs from job threads; all
// mailbox work runs on the mail thread.
//
// The waiting list holds job ids (with the addresses each was mailed to),
// never ticket pointers: the held tickets belong to the job queue, and a
// reply takes the held ticket out of the queue by its id. m_lock guards the
// waiting list and the busy flag; nothing is called out while it is held.
class CheckpointViaMail : public QObject, public DVCore::Runnable
{
public:
    // One job waiting for a reply.
    struct WaitingJob
    {
        QString jobId;
        QStringList recipients; // the addresses the job was mailed to, lower case
    };

    CheckpointViaMail(DVCore::FlowObject object, const DVCore::Flow *flow, FlowProcessor *processor);
    ~CheckpointViaMail() override;

    void start() override; // starts the mail thread
    void stop() override;  // aborts a running POP3 pass, stops the thread and waits
    int getType() const override; // 13
    QString getElementId() const override { return m_elementId; }

    // Adds a job whose mail was sent to `recipients`, an address list
    // (any thread).
    void addWaitingJob(const DVCore::IJT *ticket, const QString &recipients);
    // The ids of the waiting jobs (any thread).
    QStringList waitingJobIds() const;
    bool isWaiting(const QString &jobId) const;

    // One pass over the mailboxes (mail thread); the thread then waits
    // pauseAfterPass().
    void onTimer();
    // After a failed pass the retry time of mail transfers, else "CheckTime"
    // minutes; never less than a twelfth of a minute (mail thread).
    qint64 pauseAfterPass() const;
    bool checkMail(const QString &account);
    // Reads message `number` and acts on it: a recipient's reply that names
    // a waiting job (by its own "Job identifier:" line, else a quoted one)
    // and at least one outgoing connection in its own "Action:" line routes
    // the job and is deleted. A reply that can never route (from a
    // stranger, for a job that waits nowhere, naming no connection) is said
    // once and deleted; the job it names keeps waiting. A message that names
    // no job stays in the mailbox, said once and not read again in this run.
    // False when the pass must end.
    bool processMessage(int number);
    // Routes the job along the connections named in the action text (only
    // the first written when the element allows one output, saying what was
    // ignored); the ticket is taken over. Naming none, the job stays held.
    void fireJob(DVCore::IJT *ticket, const QString &actionText);
    // The outgoing connections an action text names (in the flow's order;
    // with one output allowed only the first written). `unknown` gets the
    // names that match none, `ignored` the connections left out.
    QList<DVCore::FlowObject> chosenConnections(const QString &actionText, QStringList *unknown,
                                                QStringList *ignored) const;
    void initialize();
    void uninitialize();

    // The POP3 client the mail thread made (mail thread).
    void setPopManager(POPManager *manager) { m_pPop.store(manager); }
    POPManager *popManager() const { return m_pPop.load(); }
    DVCore::ILogInterface *elementLog() const { return m_pLog; }
    CheckpointViaMailThread *mailThread() const { return m_pThread.get(); }
    // Milliseconds per "CheckTime" unit (60000); tests shorten it before
    // elements are made.
    static void setMinuteMs(unsigned long milliseconds);
    // The text with its HTML character references decoded: numeric ones and
    // the HTML 4 names; an unknown name stays as written (any thread).
    static QString decodeEntities(const QString &text);
    static unsigned long minuteMs();

private:
    // Deletes the message; false (said and recorded) when that failed or
    // the pass was aborted.
    bool removeMessage(int number);
    // Whether the ticket of the job id (a reply's text, checked to be a job
    // id) is at a checkpoint via mail of any flow.
    bool waitsAtCheckpointViaMail(const QString &jobId);
    void problemTransfer();
    void logError(const QString &text, const QString &argument = QString());
    // Takes the held ticket of a waiting job out of the job queue and off
    // the waiting list; null (the job keeps waiting) while it is not held.
    DVCore::IJT *takeWaitingJob(const QString &jobId);
    DVCore::IJTQueue *jobQueue() const;
    // The lower-case addresses of an address list.
    static QStringList addressesOf(const QString &text);

    DVCore::FlowObject m_object;
    const DVCore::Flow *m_pFlow = nullptr;       // not owned
    FlowProcessor *m_pFlowProcessor = nullptr;   // not owned
    QString m_elementId;
    QString m_elementName;
    QString m_popServer;
    int m_checkTime = 10;
    bool m_multipleOutputs = false; // "MultipleOutputs"
    bool m_passFailed = false;      // the last pass met a failure (mail thread)
    // The unique ids of the messages naming no job, said once in this run
    // (mail thread); only those still in the mailbox are kept.
    QSet<QString> m_setAside; // account login + "\n" + unique id
    QString m_account;        // login + "\n" of the mailbox read now (mail thread)
    UnfetchedMessages m_unfetched; // keyed as m_setAside (mail thread)
    DVCore::ILogInterface *m_pLog = nullptr;     // owned
    std::unique_ptr<CheckpointViaMailThread> m_pThread;
    std::atomic<POPManager *> m_pPop{nullptr}; // owned by the mail thread
    mutable QMutex m_lock;        // guards m_waiting and m_busy
    QList<WaitingJob> m_waiting;
    bool m_busy = true;
    std::atomic<bool> m_stopping{false};
    QString m_flowId;
    QString m_flowName;
};

} // namespace CheckpointViaMailNS
