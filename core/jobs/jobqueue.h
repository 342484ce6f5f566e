#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <map>

namespace DVCore {

class Flow;
class IJT;

// The key under which a waiting ticket is filed. Priority and arrival stamp
// are copies, so the ordered map holding the key never sees them change
// behind its back; when a waiting ticket's own values change, the ticket
// tells its queue, which files it again under a new key (same mark). The
// mark makes every key unique.
struct KARNEL_EXPORT IJTptr
{
    IJTptr() = default;
    // Takes the ticket's priority and arrival stamp now and the next mark.
    explicit IJTptr(IJT *ijt);
    IJTptr(IJT *ijt, int priority, quint64 arrivalStamp, qint64 mark)
        : mIJT(ijt)
        , mMark(mark)
        , mPriority(priority)
        , mArrivalStamp(arrivalStamp)
    {
    }

    IJT *mIJT = nullptr;
    // Filing mark: the value of sMarkCounter when the ticket was filed.
    // 64 bits, so that the counter cannot wrap round in a long-running server.
    qint64 mMark = 0;
    int mPriority = 0;
    quint64 mArrivalStamp = 0;

    // Process-wide filing counter; starts at 0.
    static std::atomic<qint64> sMarkCounter;
};

// Queue order: higher priority first, then earlier arrival stamp, then the
// ticket filed first.
KARNEL_EXPORT bool operator<(const IJTptr &a, const IJTptr &b);

// The queue of one running flow. Only the job queue uses it, under its mutex.
struct KARNEL_EXPORT FlowIJT
{
    using Queue = QMap<IJTptr, int>; // the value is always 0

    // True from IJTQueue::addFlowIJT until IJTQueue::clearFlowIJT; nothing is
    // filed into an inactive queue.
    bool mActive = false;
    // Waiting tickets of serialised element types, one queue per type.
    QMap<QString, Queue> mTypeQueues;
    // Waiting tickets of script elements and concurrent element types, one
    // queue per flow element id.
    QMap<QString, Queue> mElementQueues;
    QSet<IJT *> mExecuting; // handed out, not yet returned
    QSet<IJT *> mSuspended; // could not start; filed again by addSuspendedIJTs
    QSet<IJT *> mHeld;      // held back until released
    // The flow's turn: the queue's count of turns when it last gave work
    // (0: never), the value before that, and the tickets of that turn still
    // executing. Once all of them came back suspended (none finished,
    // was held or handed on: mTurnUsed), the turn is undone.
    quint64 mServed = 0;
    quint64 mServedBefore = 0;
    QList<IJT *> mLastTurn;
    bool mTurnUsed = false;
};

// The server's one queue of jobs: per running flow, the waiting tickets of
// each element type (or of each concurrent element) ordered by priority,
// arrival and filing order, plus the tickets executing, suspended and held.
// Work is handed out to the flows in turn: the flow that gave work longest
// ago comes first, whatever the kind of its work, so that one flow's or
// one kind's many waiting jobs hold back no other flow.
//
// A ticket is filed by the keys it keeps (IJT::queueKeys: priority, arrival
// stamp, flow id, active action type and element), so filing reads nothing
// from its document. A waiting ticket whose keys change (a new priority, its
// action moved on) is filed again by its new keys at once: the ticket calls
// refile(), with no lock held, and the queue takes its mutex. Under the mutex
// the queue reads only the tickets' kept keys and the place it records in
// each waiting ticket; nothing is called out.
//
// Any thread may call it. The queue owns every ticket it holds (see each
// operation) and deletes them when they finish or their flow is cleared;
// destroying the queue deletes no ticket. Tickets are deleted and messages
// logged after the queue's mutex is released.
class KARNEL_EXPORT IJTQueue
{
public:
    IJTQueue();
    ~IJTQueue();
    IJTQueue(const IJTQueue &) = delete;
    IJTQueue &operator=(const IJTQueue &) = delete;

    // An empty, active queue for the flow; the round-robin position moves to
    // the first flow. False (asserted) for an empty id or a flow already there.
    bool addFlowIJT(const QString &flowId);
    // Drops the flow's queue; the round-robin position moves to the first
    // flow. Refused (false, asserted) for an empty or unknown id and while
    // any ticket of the flow executes. Tickets still held by the queue are
    // not deleted: call clearFlowIJT first.
    bool removeFlowIJT(const QString &flowId);
    // Makes the flow's queue inactive and deletes its waiting and held
    // tickets; executing and suspended tickets stay.
    void clearFlowIJT(const QString &flowId);

    // Files the ticket in its flow's queue; the queue then owns it. When the
    // flow has no queue the ticket stays with the caller (asserted); when the
    // queue is inactive the ticket is deleted. `lock` false is for callers
    // that already hold the queue's mutex, that is for the queue itself.
    // True when a queue took the ticket.
    bool addIJT(IJT *ijt, bool lock = true);
    // Files every ticket of the list in order under one lock. The list then
    // holds only the tickets that no queue took (flow unknown, asserted),
    // which stay with the caller; it is empty when all were taken.
    void addIJTs(QList<IJT *> &ijts);

    // True when `type` is one of mConcurrentPlugins (case-sensitive). Takes
    // no lock: the list is only read once dispatching runs.
    bool isConcurrentPlugin(const QString &type) const;

    // The next tickets for the element types that may start jobs now; they
    // are executing from then on, and each must come back through exactly
    // one of finalize-, discard-, suspend-, hold- or handOnExecutableIJT.
    // A serialised type gives at most one ticket per entry of `types`; an
    // element-keyed entry takes the first ticket of every element queue of
    // every flow. The flows are visited in turn: the one that last gave
    // work longest ago first (a turn whose tickets all came back suspended
    // does not count), flows equal in that from the round-robin position,
    // which moves on by one per call. The list holds the first ticket of
    // each flow in that order, then the second of each, and so on; a
    // flow's own tickets come best first (priority, arrival, filing).
    QList<IJT *> getExecutableIJTs(const QStringList &types);

    // Over all flows: waiting + executing + suspended + held.
    int numberActiveIJTs();
    // The tickets waiting in the flow's queues (not executing, suspended or
    // held); 0 for an unknown flow.
    int waitingIJTs(const QString &flowId);

    // For the intake of new jobs, which must not run far ahead of the jobs
    // that start: returns at once while the flow has fewer than `most`
    // tickets waiting (or no active queue); else blocks until at most
    // `resume` wait (woken by the start that brings them there). Gives up,
    // answering false, when the flow's queue goes or turns inactive
    // meanwhile, or when `stillWanted`, asked without the lock at least
    // every `pollMs`, answers false.
    bool waitForRoom(const QString &flowId, int most, int resume,
                     const std::function<bool()> &stillWanted, int pollMs = 100);
    // The tickets waiting in the queues of every flow.
    int allWaitingIJTs();
    // As waitForRoom, for the tickets of every flow together: returns at
    // once while the flow has fewer than `share` tickets waiting, or all
    // flows fewer than `most`; else blocks until the flow is below its
    // share or at most `resume` wait in all. The share keeps a flow whose
    // jobs can't start from holding back the intake of the others.
    bool waitForRoomOfAll(const QString &flowId, int share, int most, int resume,
                          const std::function<bool()> &stillWanted, int pollMs = 100);

    // An executing ticket is finished: removed and deleted (also when it was
    // not executing or its flow is unknown). True when it was executing.
    bool finalizeExecutableIJT(IJT *ijt);
    // As finalizeExecutableIJT, after the debug line "IJT was discarded: " +
    // the ticket's active file name.
    bool discardExecutableIJT(IJT *ijt);
    // The ticket could not start: it waits in the suspended set until
    // addSuspendedIJTs. True when it was executing.
    bool suspendExecutableIJT(IJT *ijt);
    // The ticket is held back (deleted when the flow's queue is inactive).
    // True when it was executing.
    bool holdExecutableIJT(IJT *ijt);
    // The executing ticket was made the ticket of its job's next step: it
    // leaves execution and waits as addIJT files it, by its keys read
    // afresh (its job changed them while it executed), in the flow its
    // document names. Deleted, as addIJTs' caller does with a ticket no
    // queue took, when its flow has no queue (asserted) or an inactive one:
    // its file stays, and the job is taken up when the flow starts. True
    // when it was executing.
    bool handOnExecutableIJT(IJT *ijt);
    // Files the suspended tickets of every flow again, except those the
    // retry rule left waiting (JobRetry::waits): they stay suspended until
    // their time has come.
    void addSuspendedIJTs();

    // Hands the flow's held tickets to the caller (in no defined order) and
    // forgets them.
    QList<IJT *> getHeldIJTs(const QString &flowId);
    // Holds the ticket (the queue owns it; deleted when the flow's queue is
    // inactive). An unknown flow leaves it with the caller (asserted).
    bool addHeldIJT(IJT *ijt); // true when a queue took the ticket
    // Files a held ticket again when its connection and element accept
    // files now ("Hold" set to "No" and the ticket saved first); else holds
    // it again. A ticket whose connection or element is gone is deleted.
    // The queue owns the ticket from the call on. Call without the lock.
    void releaseIJT(IJT *ijt, const Flow *flow);
    // Releases the held tickets of one element of the flow; the others stay
    // held, and so do the jobs awaiting a reply by mail. Nothing for a null
    // flow. Call without the lock.
    void releaseRetriedProcessFiles(const Flow *flow, const QString &elementId);
    // Takes the held ticket of the job (its id compared without regard to
    // case) out of the flow's held set; the caller owns it. Null when the
    // job has no held ticket there. The held tickets' job ids are read under
    // the mutex (as their flow ids are when they are held).
    IJT *takeHeldIJT(const QString &flowId, const QString &jobId);
    // Marks a job as awaiting a reply by mail (or no longer): while marked,
    // releaseRetriedProcessFiles leaves its held ticket where it is.
    void setAwaitingReply(const QString &jobId, bool awaiting);
    bool isAwaitingReply(const QString &jobId);

    // Whether the flow has waiting, executing, suspended or held tickets
    // (one debug line per kind present).
    bool containsActiveIJTs(const QString &flowId);
    // As containsActiveIJTs without held tickets and without suspended
    // "FTPSend" tickets.
    bool containsActiveIJTsForKessik(const QString &flowId);

    // Element types that run concurrently (execution mode 1). Filled by the
    // server before dispatching starts, only read afterwards.
    QStringList mConcurrentPlugins;

private:
    friend class IJT;
    struct Pending;
    using FlowMap = std::map<QString, FlowIJT>;

    // A waiting ticket's keys changed: it is taken out and filed again by
    // its new keys, keeping its mark. A ticket no longer waiting here is left
    // alone. When its new flow has no active queue it stays in the flow it
    // waits in (asserted). Called by the ticket without any lock.
    void refile(IJT *ijt);
    // A waiting ticket is being deleted by someone other than the queue: it
    // leaves its queue (asserted).
    void forget(IJT *ijt);
    // Takes a waiting ticket out of the ordered queue its place names and
    // clears the place; false when it was not there. mMutex held.
    bool unfileLocked(IJT *ijt);
    // Files the ticket into the flow's queue by its kept keys with `mark`
    // and records the place in the ticket. mMutex held.
    void fileLocked(IJT *ijt, FlowMap::value_type &flow, qint64 mark);
    // Clears the places of the tickets waiting in the flow's queues.
    static void releasePlaces(FlowIJT &flow);

    // Files the ticket; the mutex is held. False when the flow is unknown
    // (the ticket stays with the caller).
    bool addLocked(IJT *ijt, Pending &pending);
    // The filing step proper, by the ticket's kept keys; deletes (through
    // `pending`) into an inactive queue.
    void insertIJT(IJT *ijt, FlowMap::value_type &flow, Pending &pending);
    // Hand out the first waiting ticket of each element queue of the flow,
    // or of the flow's queue of `type` (true when there was one). mMutex held.
    void takeFromEveryElement(QList<IJT *> &out, FlowIJT &flow);
    bool takeFirst(QList<IJT *> &out, const QString &type, FlowIJT &flow);
    bool isElementKeyed(const QString &type) const;
    // What becomes of a ticket taken out of execution.
    enum class AfterExecution {
        Delete,  // finalized or discarded
        Suspend, // among the suspended tickets of its flow
        Hold,    // among the held ones (holdLocked)
        HandOn,  // waiting again, for its next step (insertIJT)
    };
    // Takes an executing ticket out of execution (of the flow that handed
    // it out), shared by finalize, discard, suspend, hold and hand-on; true
    // when it was executing. `debugLine`, when not null, is logged first.
    bool leaveExecution(IJT *ijt, AfterExecution next, const char *context,
                        const QString &debugLine = QString());
    bool containsActive(const QString &flowId, bool forKessik, const char *context);
    // The ticket left execution (`suspended`: without starting): once every
    // ticket of the flow's last turn came back suspended, the turn is
    // undone (see FlowIJT::mServed). mMutex held.
    static void leftTurnLocked(FlowIJT &flow, IJT *ijt, bool suspended);
    // Puts the ticket among the held ones, or deletes it into an inactive queue.
    void holdLocked(IJT *ijt, FlowIJT &flow, Pending &pending);

    // A thread in waitForRoom: woken once its flow has `resume` tickets
    // waiting or fewer (for waitForRoomOfAll, see allResume).
    struct RoomWaiter
    {
        QString flowId;
        int resume = 0;
        // A waiter on every flow's tickets (waitForRoomOfAll): woken once
        // all have come down to allResume or its flow below its share.
        int allResume = -1;
        int share = 0;
        bool woken = false;
    };
    // The loop of waitForRoom and waitForRoomOfAll: `room` tells, under
    // mMutex, whether the flow of `waiter` has room now (`first`: the first
    // look, before any wait).
    bool waitForRoomAs(RoomWaiter &waiter, const std::function<bool(const FlowIJT &, bool)> &room,
                       const std::function<bool()> &stillWanted, int pollMs);
    // The tickets waiting in every flow's queues. mMutex held.
    int allWaitingLocked() const;
    // Wakes the room waiters whose flow has come down to their mark (or is
    // gone). mMutex held.
    void wakeRoomWaitersLocked();

    QMutex mMutex; // guards mFlowQueues, mCurrentFlow, mServeClock, every FlowIJT, mAwaitingReply, mRoomWaiters
    QWaitCondition mRoom; // with mMutex: see wakeRoomWaitersLocked
    QList<RoomWaiter *> mRoomWaiters;
    FlowMap mFlowQueues;
    QSet<QString> mAwaitingReply; // upper-case job ids
    FlowMap::iterator mCurrentFlow;
    quint64 mServeClock = 0; // turns given out so far (see FlowIJT::mServed)
};

} // namespace DVCore
