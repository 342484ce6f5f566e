#pragma once
#include "core/flow/flowobject.h"
#include "core/transfer/runnable.h"
#include <QList>
#include <QMutex>
#include <QObject>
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

    // Adds a job whose mail was sent to `recipients` (any thread).
    void addWaitingJob(const DVCore::IJT *ticket, const QStringList &recipients);
    // The ids of the waiting jobs (any thread).
    QStringList waitingJobIds() const;
    bool isWaiting(const QString &jobId) const;

    // One pass over the mailboxes (mail thread).
    void onTimer();
    bool checkMail(const QString &account);
    bool processMessage(int number);
    // Routes the job along the connections named in the action text; the
    // ticket is taken over.
    void fireJob(DVCore::IJT *ticket, const QString &actionText);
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
    static unsigned long minuteMs();

private:
    void problemTransfer();
    void logError(const QString &text, const QString &argument = QString());
    // Takes the held ticket of a waiting job out of the job queue and off
    // the waiting list; null (the job keeps waiting) while it is not held.
    DVCore::IJT *takeWaitingJob(const QString &jobId);
    DVCore::IJTQueue *jobQueue() const;
    // Splits an address list text into lower-case addresses.
    static QStringList addressesOf(const QString &text);

    DVCore::FlowObject m_object;
    const DVCore::Flow *m_pFlow = nullptr;       // not owned
    FlowProcessor *m_pFlowProcessor = nullptr;   // not owned
    QString m_elementId;
    QString m_elementName;
    QString m_popServer;
    int m_checkTime = 10;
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
