#include "core/jobs/jobqueue.h"

#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/flow/filefilter.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobretry.h"
#include <QDeadlineTimer>
#include <QVarLengthArray>
#include <algorithm>

namespace DVCore {

namespace {

const QString s_noQueue = QStringLiteral("IJTQueue does not contain queue for the flow: ");
const QString s_noQueueForFlow = QStringLiteral("IJTQueue does not contain a queue for this flow: ");
const QString s_emptyId = QStringLiteral("Flow Id is empty");
const QString s_notAdded = QStringLiteral("Flow is not added: ");

int waitingCount(const FlowIJT &flow)
{
    int count = 0;
    for (const FlowIJT::Queue &queue : flow.mTypeQueues)
        count += queue.size();
    for (const FlowIJT::Queue &queue : flow.mElementQueues)
        count += queue.size();
    return count;
}

} // namespace

// What an operation does once the queue's mutex is released: log its
// messages (in order) and delete the tickets it gave up. Ticket destructors
// call the family registry and the ticket cache, and logging may block, so
// neither runs under the queue's mutex.
struct IJTQueue::Pending
{
    struct Message
    {
        bool isAssert = true;
        QString text;
        QString context;
    };

    void assertion(const QString &text, const char *context)
    {
        messages.append({true, text, QString::fromLatin1(context)});
    }
    void debug(const QString &text, const char *context)
    {
        messages.append({false, text, QString::fromLatin1(context)});
    }
    void remove(IJT *ijt) { doomed.append(ijt); }

    // Call with the mutex released.
    void flush()
    {
        for (const Message &message : std::as_const(messages)) {
            if (message.isAssert)
                log_assert(message.text, message.context);
            else
                log_debug(message.text, message.context);
        }
        messages.clear();
        for (IJT *ijt : std::as_const(doomed)) {
            // Dropped before a step ran it (its flow stopped): the changes
            // it was handed on with go to its file, as that step would have
            // saved them. A crash may lose the save: the text on disk takes
            // the job to the same step again.
            if (ijt->owesSave())
                ijt->save(SaveDurability::Deferred);
            delete ijt;
        }
        doomed.clear();
    }

    QList<Message> messages;
    QList<IJT *> doomed;
};

// --- IJTptr -------------------------------------------------------------------

std::atomic<qint64> IJTptr::sMarkCounter{0};

IJTptr::IJTptr(IJT *ijt)
    : mIJT(ijt)
    , mMark(sMarkCounter.fetch_add(1))
{
    if (ijt) {
        mPriority = ijt->getPriority();
        mArrivalStamp = ijt->getArrivalStamp();
    }
}

bool operator<(const IJTptr &a, const IJTptr &b)
{
    if (a.mPriority != b.mPriority)
        return a.mPriority > b.mPriority;
    if (a.mArrivalStamp != b.mArrivalStamp)
        return a.mArrivalStamp < b.mArrivalStamp;
    return a.mMark < b.mMark;
}

// --- IJTQueue -----------------------------------------------------------------

IJTQueue::IJTQueue()
    : mCurrentFlow(mFlowQueues.begin())
{
}

IJTQueue::~IJTQueue()
{
    // The tickets still waiting stay with whoever holds them now: they must
    // not call back into a queue that is gone.
    for (auto &entry : mFlowQueues)
        releasePlaces(entry.second);
}

void IJTQueue::releasePlaces(FlowIJT &flow)
{
    for (QMap<QString, FlowIJT::Queue> *queues : {&flow.mTypeQueues, &flow.mElementQueues}) {
        for (const FlowIJT::Queue &queue : std::as_const(*queues)) {
            for (auto entry = queue.cbegin(); entry != queue.cend(); ++entry)
                entry.key().mIJT->m_Place.queue.store(nullptr, std::memory_order_release);
        }
    }
}

bool IJTQueue::addFlowIJT(const QString &flowId)
{
    Pending pending;
    bool added = false;
    {
        QMutexLocker locker(&mMutex);
        if (flowId.isEmpty()) {
            pending.assertion(s_emptyId, "IJTQueue::addFlowIJT");
        } else if (mFlowQueues.count(flowId)) {
            pending.assertion(QStringLiteral("Flow already added: ") + flowId, "IJTQueue::addFlowIJT");
        } else {
            FlowIJT flow;
            flow.mActive = true;
            mFlowQueues.emplace(flowId, flow);
            mCurrentFlow = mFlowQueues.begin();
            added = true;
        }
    }
    pending.flush();
    return added;
}

bool IJTQueue::removeFlowIJT(const QString &flowId)
{
    Pending pending;
    bool removed = false;
    {
        QMutexLocker locker(&mMutex);
        const auto it = flowId.isEmpty() ? mFlowQueues.end() : mFlowQueues.find(flowId);
        if (flowId.isEmpty()) {
            pending.assertion(s_emptyId, "IJTQueue::removeFlowIJT");
        } else if (it == mFlowQueues.end()) {
            pending.assertion(s_notAdded + flowId, "IJTQueue::removeFlowIJT");
        } else if (!it->second.mExecuting.isEmpty()) {
            pending.assertion(QStringLiteral("Can't remove FlowIJT with jobs being executed: ") + flowId,
                              "IJTQueue::removeFlowIJT");
        } else {
            releasePlaces(it->second);
            mFlowQueues.erase(it);
            mCurrentFlow = mFlowQueues.begin();
            removed = true;
            if (!mRoomWaiters.isEmpty())
                wakeRoomWaitersLocked();
        }
    }
    pending.flush();
    return removed;
}

void IJTQueue::clearFlowIJT(const QString &flowId)
{
    Pending pending;
    {
        QMutexLocker locker(&mMutex);
        const auto it = flowId.isEmpty() ? mFlowQueues.end() : mFlowQueues.find(flowId);
        if (flowId.isEmpty()) {
            pending.assertion(s_emptyId, "IJTQueue::clearFlowIJT");
        } else if (it == mFlowQueues.end()) {
            pending.assertion(s_notAdded + flowId, "IJTQueue::clearFlowIJT");
        } else {
            FlowIJT &flow = it->second;
            flow.mActive = false;
            for (QMap<QString, FlowIJT::Queue> *queues : {&flow.mTypeQueues, &flow.mElementQueues}) {
                for (FlowIJT::Queue &queue : *queues) {
                    for (auto entry = queue.cbegin(); entry != queue.cend(); ++entry) {
                        entry.key().mIJT->m_Place.queue.store(nullptr, std::memory_order_release);
                        pending.remove(entry.key().mIJT);
                    }
                    queue.clear();
                }
            }
            for (IJT *ijt : std::as_const(flow.mHeld))
                pending.remove(ijt);
            flow.mHeld.clear();
            if (!mRoomWaiters.isEmpty())
                wakeRoomWaitersLocked();
        }
    }
    pending.flush();
}

bool IJTQueue::addIJT(IJT *ijt, bool lock)
{
    Pending pending;
    if (ijt)
        ijt->queueKeys(); // whatever is not kept yet is read before the lock
    bool taken = false;
    if (lock) {
        QMutexLocker locker(&mMutex);
        taken = addLocked(ijt, pending);
    } else {
        taken = addLocked(ijt, pending);
    }
    pending.flush();
    return taken;
}

void IJTQueue::addIJTs(QList<IJT *> &ijts)
{
    Pending pending;
    QList<IJT *> refused;
    for (IJT *ijt : std::as_const(ijts)) {
        if (ijt)
            ijt->queueKeys(); // read before the lock, as addIJT does
    }
    {
        QMutexLocker locker(&mMutex);
        for (IJT *ijt : std::as_const(ijts)) {
            if (ijt && !addLocked(ijt, pending))
                refused.append(ijt);
        }
    }
    // Tickets of an unknown flow were not taken over: leaving them in the
    // list keeps them reachable for the caller instead of losing them.
    ijts = refused;
    pending.flush();
}

bool IJTQueue::addLocked(IJT *ijt, Pending &pending)
{
    if (!ijt) {
        pending.assertion(QStringLiteral("IJT is null"), "IJTQueue::addIJT");
        return false;
    }
    const QString &flowId = ijt->queueKeys().flowId;
    const auto it = mFlowQueues.find(flowId);
    if (it == mFlowQueues.end()) {
        pending.assertion(s_noQueue + flowId, "IJTQueue::addIJT");
        return false;
    }
    insertIJT(ijt, *it, pending);
    return true;
}

void IJTQueue::insertIJT(IJT *ijt, FlowMap::value_type &flow, Pending &pending)
{
    if (ijt->m_Place.queue.load(std::memory_order_relaxed)) {
        // Filed twice, its first key would be left behind for a ticket that
        // may be gone.
        pending.assertion(QStringLiteral("IJT is already waiting in a queue: ")
                              + ijt->queueKeys().flowId,
                          "IJTQueue::addIJT");
        return;
    }
    if (!flow.second.mActive) {
        pending.remove(ijt);
        return;
    }
    fileLocked(ijt, flow, IJTptr::sMarkCounter.fetch_add(1));
}

void IJTQueue::fileLocked(IJT *ijt, FlowMap::value_type &flow, qint64 mark)
{
    const IJT::QueueKeys &keys = ijt->queueKeys();
    IJT::QueuePlace &place = ijt->m_Place;
    const IJTptr key(ijt, keys.priority, keys.arrivalStamp, mark);
    place.byElement = isElementKeyed(keys.actionType);
    place.queueName = place.byElement ? keys.elementId : keys.actionType;
    if (place.byElement)
        flow.second.mElementQueues[place.queueName].insert(key, 0);
    else
        flow.second.mTypeQueues[place.queueName].insert(key, 0);
    place.flowId = flow.first;
    place.priority = keys.priority;
    place.arrivalStamp = keys.arrivalStamp;
    place.mark = mark;
    place.queue.store(this, std::memory_order_release);
}

bool IJTQueue::unfileLocked(IJT *ijt)
{
    IJT::QueuePlace &place = ijt->m_Place;
    if (place.queue.load(std::memory_order_relaxed) != this)
        return false;
    place.queue.store(nullptr, std::memory_order_release);
    const auto flow = mFlowQueues.find(place.flowId);
    if (flow == mFlowQueues.end())
        return false;
    QMap<QString, FlowIJT::Queue> &queues =
        place.byElement ? flow->second.mElementQueues : flow->second.mTypeQueues;
    const auto queue = queues.find(place.queueName);
    if (queue == queues.end())
        return false;
    return queue->remove(IJTptr(ijt, place.priority, place.arrivalStamp, place.mark)) == 1;
}

void IJTQueue::refile(IJT *ijt)
{
    Pending pending;
    {
        QMutexLocker locker(&mMutex);
        if (ijt->m_Place.queue.load(std::memory_order_relaxed) != this)
            return; // handed out meanwhile: it is filed again by its new keys later
        const QString from = ijt->m_Place.flowId;
        const qint64 mark = ijt->m_Place.mark;
        if (!unfileLocked(ijt)) {
            pending.assertion(QStringLiteral("Waiting ticket not found in its queue"),
                              "IJTQueue::refile");
        } else {
            const QString &flowId = ijt->queueKeys().flowId;
            auto to = mFlowQueues.find(flowId);
            if (to == mFlowQueues.end() || !to->second.mActive) {
                // Never lost: it waits on in the flow it was filed for.
                pending.assertion(s_noQueue + flowId, "IJTQueue::addIJT");
                to = mFlowQueues.find(from);
            }
            fileLocked(ijt, *to, mark);
        }
    }
    pending.flush();
}

void IJTQueue::forget(IJT *ijt)
{
    Pending pending;
    {
        QMutexLocker locker(&mMutex);
        if (unfileLocked(ijt))
            pending.assertion(QStringLiteral("A waiting ticket was deleted; the queue let it go"),
                              "IJTQueue::forget");
    }
    pending.flush();
}

bool IJTQueue::isConcurrentPlugin(const QString &type) const
{
    return mConcurrentPlugins.contains(type);
}

bool IJTQueue::isElementKeyed(const QString &type) const
{
    return type == XMLValues::SCRIPTELEMENT || isConcurrentPlugin(type);
}

QList<IJT *> IJTQueue::getExecutableIJTs(const QStringList &types)
{
    QList<IJT *> result;
    // Per entry of `types`: how its queues are keyed, and whether it may
    // still give a ticket (a serialised type gives one per call). Worked out
    // once per call, not once per flow.
    QVarLengthArray<bool, 64> byElement(types.size());
    QVarLengthArray<bool, 64> open(types.size());
    for (int i = 0; i < types.size(); ++i) {
        byElement[i] = isElementKeyed(types.at(i));
        open[i] = true;
    }
    QMutexLocker locker(&mMutex);
    if (mFlowQueues.empty())
        return result;
    if (mCurrentFlow == mFlowQueues.end())
        mCurrentFlow = mFlowQueues.begin();
    const FlowMap::iterator start = mCurrentFlow;
    mCurrentFlow = std::next(start);
    if (types.isEmpty())
        return result;

    // The flows in turn: the one served longest ago first, whatever kind of
    // work it gave then; among flows served equally long ago (never, say)
    // the round-robin position decides. So a serialised type's one ticket
    // goes to the flow that waited longest for any work.
    QVarLengthArray<FlowIJT *, 128> turn;
    FlowMap::iterator it = start;
    do {
        turn.append(&it->second);
        if (++it == mFlowQueues.end())
            it = mFlowQueues.begin();
    } while (it != start);
    std::stable_sort(turn.begin(), turn.end(),
                     [](const FlowIJT *a, const FlowIJT *b) { return a->mServed < b->mServed; });

    // What each flow gives, in its own order: best first by the keys it
    // was filed under, as one queue orders its tickets.
    struct Given
    {
        FlowIJT *flow;
        qsizetype first;
        qsizetype count;
    };
    QVarLengthArray<Given, 128> given;
    QList<IJT *> taken;
    for (FlowIJT *flow : std::as_const(turn)) {
        const qsizetype before = taken.size();
        for (int i = 0; i < types.size(); ++i) {
            if (!open[i])
                continue;
            if (byElement[i])
                takeFromEveryElement(taken, *flow);
            else if (takeFirst(taken, types.at(i), *flow))
                open[i] = false;
        }
        if (taken.size() == before)
            continue;
        std::stable_sort(taken.begin() + before, taken.end(), [](IJT *a, IJT *b) {
            const IJT::QueuePlace &x = a->m_Place;
            const IJT::QueuePlace &y = b->m_Place;
            return IJTptr(a, x.priority, x.arrivalStamp, x.mark) < IJTptr(b, y.priority, y.arrivalStamp, y.mark);
        });
        given.append({flow, before, taken.size() - before});
    }

    // Handed out in rounds: the first ticket of every flow in turn, then
    // the second of those that gave more, and so on. The caller starts
    // them from the front until its job threads are taken, so one flow's
    // (or one kind's) many tickets do not go before every other flow's
    // first.
    result.reserve(taken.size());
    for (qsizetype round = 0; result.size() < taken.size(); ++round) {
        for (const Given &entry : std::as_const(given)) {
            if (round < entry.count)
                result.append(taken.at(entry.first + round));
        }
    }
    for (const Given &entry : std::as_const(given)) {
        FlowIJT &flow = *entry.flow;
        flow.mLastTurn.clear();
        flow.mTurnUsed = false;
        for (qsizetype i = 0; i < entry.count; ++i) {
            IJT *ijt = taken.at(entry.first + i);
            flow.mExecuting.insert(ijt);
            flow.mLastTurn.append(ijt);
        }
        flow.mServedBefore = flow.mServed;
        flow.mServed = ++mServeClock;
    }
    if (!result.isEmpty() && !mRoomWaiters.isEmpty())
        wakeRoomWaitersLocked();
    return result;
}

int IJTQueue::waitingIJTs(const QString &flowId)
{
    QMutexLocker locker(&mMutex);
    const auto it = mFlowQueues.find(flowId);
    return it == mFlowQueues.end() ? 0 : waitingCount(it->second);
}

int IJTQueue::allWaitingIJTs()
{
    QMutexLocker locker(&mMutex);
    return allWaitingLocked();
}

int IJTQueue::allWaitingLocked() const
{
    int count = 0;
    for (const auto &entry : mFlowQueues)
        count += waitingCount(entry.second);
    return count;
}

void IJTQueue::wakeRoomWaitersLocked()
{
    bool any = false;
    int all = -1; // counted once, for the first waiter on the whole queue
    for (RoomWaiter *waiter : std::as_const(mRoomWaiters)) {
        if (waiter->woken)
            continue;
        const auto it = mFlowQueues.find(waiter->flowId);
        bool room = it == mFlowQueues.end() || !it->second.mActive;
        if (!room && waiter->allResume >= 0) {
            if (all < 0)
                all = allWaitingLocked();
            room = all <= waiter->allResume || waitingCount(it->second) < waiter->share;
        } else if (!room) {
            room = waitingCount(it->second) <= waiter->resume;
        }
        if (room) {
            waiter->woken = true;
            any = true;
        }
    }
    if (any)
        mRoom.wakeAll();
}

bool IJTQueue::waitForRoom(const QString &flowId, int most, int resume,
                           const std::function<bool()> &stillWanted, int pollMs)
{
    RoomWaiter waiter;
    waiter.flowId = flowId;
    waiter.resume = resume;
    return waitForRoomAs(waiter, [&](const FlowIJT &flow, bool first) {
        const int waiting = waitingCount(flow);
        return first ? waiting < most : waiting <= resume;
    }, stillWanted, pollMs);
}

bool IJTQueue::waitForRoomOfAll(const QString &flowId, int share, int most, int resume,
                                const std::function<bool()> &stillWanted, int pollMs)
{
    RoomWaiter waiter;
    waiter.flowId = flowId;
    waiter.share = share;
    waiter.allResume = qMax(0, resume);
    return waitForRoomAs(waiter, [&](const FlowIJT &flow, bool first) {
        if (waitingCount(flow) < share)
            return true;
        const int all = allWaitingLocked();
        return first ? all < most : all <= waiter.allResume;
    }, stillWanted, pollMs);
}

bool IJTQueue::waitForRoomAs(RoomWaiter &waiter, const std::function<bool(const FlowIJT &, bool)> &room,
                             const std::function<bool()> &stillWanted, int pollMs)
{
    for (bool first = true;; first = false) {
        {
            QMutexLocker locker(&mMutex);
            const auto it = mFlowQueues.find(waiter.flowId);
            if (it == mFlowQueues.end() || !it->second.mActive)
                return first; // nothing to wait for, or the flow went meanwhile
            if (room(it->second, first))
                return true;
            waiter.woken = false;
            mRoomWaiters.append(&waiter);
            mRoom.wait(&mMutex, QDeadlineTimer(qMax(1, pollMs)));
            mRoomWaiters.removeOne(&waiter);
        }
        if (stillWanted && !stillWanted())
            return false;
    }
}

void IJTQueue::takeFromEveryElement(QList<IJT *> &out, FlowIJT &flow)
{
    for (FlowIJT::Queue &queue : flow.mElementQueues) {
        if (queue.isEmpty())
            continue;
        IJT *ijt = queue.firstKey().mIJT;
        ijt->m_Place.queue.store(nullptr, std::memory_order_release);
        out.append(ijt);
        queue.erase(queue.begin());
    }
}

bool IJTQueue::takeFirst(QList<IJT *> &out, const QString &type, FlowIJT &flow)
{
    // Looked up, not made: a pass names every type the server knows, and
    // an empty queue for each would only lengthen every later look-up.
    const auto found = flow.mTypeQueues.find(type);
    if (found == flow.mTypeQueues.end() || found->isEmpty())
        return false;
    FlowIJT::Queue &queue = *found;
    IJT *ijt = queue.firstKey().mIJT;
    ijt->m_Place.queue.store(nullptr, std::memory_order_release);
    out.append(ijt);
    queue.erase(queue.begin());
    return true;
}

int IJTQueue::numberActiveIJTs()
{
    QMutexLocker locker(&mMutex);
    int count = 0;
    for (const auto &entry : mFlowQueues) {
        const FlowIJT &flow = entry.second;
        count += waitingCount(flow) + flow.mExecuting.size() + flow.mSuspended.size()
            + flow.mHeld.size();
    }
    return count;
}

bool IJTQueue::leaveExecution(IJT *ijt, AfterExecution next, const char *context,
                              const QString &debugLine)
{
    if (!ijt) {
        log_assert(QStringLiteral("IJT is null"), QString::fromLatin1(context));
        return false;
    }
    Pending pending;
    if (!debugLine.isNull())
        pending.debug(debugLine, "IJTQueue::discardExecutableIJT");
    bool wasExecuting = false;
    // Read before the lock: the ticket is the caller's while it executes.
    // Its flow counts only for a ticket no queue handed out; its other keys
    // (which its job may have let go) are not needed, but for a ticket
    // handed on, which is filed by all of them, read afresh here.
    const QString keptFlowId = ijt->queueFlowId();
    if (next == AfterExecution::HandOn) {
        ijt->invalidateCaches();
        ijt->queueKeys();
    }
    {
        QMutexLocker locker(&mMutex);
        // The flow that handed the ticket out (where it was last filed),
        // whatever its document names now.
        const QString flowId = ijt->m_Place.flowId.isEmpty() ? keptFlowId : ijt->m_Place.flowId;
        const auto it = mFlowQueues.find(flowId);
        if (it == mFlowQueues.end())
            pending.assertion(s_noQueue + flowId, context);
        else
            wasExecuting = it->second.mExecuting.remove(ijt);
        if (wasExecuting)
            leftTurnLocked(it->second, ijt, next == AfterExecution::Suspend);
        if (next == AfterExecution::HandOn) {
            const QString &to = ijt->queueKeys().flowId;
            const auto target = to == flowId ? it : mFlowQueues.find(to);
            if (target != mFlowQueues.end()) {
                insertIJT(ijt, *target, pending);
            } else {
                if (to != flowId)
                    pending.assertion(s_noQueue + to, context);
                pending.remove(ijt); // its file stays for the flow's start
            }
        } else if (next == AfterExecution::Delete) {
            pending.remove(ijt); // with or without a queue
        } else if (it != mFlowQueues.end()) {
            if (next == AfterExecution::Suspend)
                it->second.mSuspended.insert(ijt);
            else
                holdLocked(ijt, it->second, pending);
        }
    }
    pending.flush();
    return wasExecuting;
}

void IJTQueue::leftTurnLocked(FlowIJT &flow, IJT *ijt, bool suspended)
{
    if (!flow.mLastTurn.removeOne(ijt))
        return; // of an earlier turn
    if (!suspended)
        flow.mTurnUsed = true;
    // Every ticket of the flow's last turn came back unstarted: the turn
    // did not count, and the flow keeps its place for the next call.
    else if (flow.mLastTurn.isEmpty() && !flow.mTurnUsed)
        flow.mServed = flow.mServedBefore;
}

bool IJTQueue::finalizeExecutableIJT(IJT *ijt)
{
    return leaveExecution(ijt, AfterExecution::Delete, "IJTQueue::finilizeExecutableIJT");
}

bool IJTQueue::discardExecutableIJT(IJT *ijt)
{
    const QString line = ijt ? QStringLiteral("IJT was discarded: ") + ijt->getActiveFileName() : QString();
    return leaveExecution(ijt, AfterExecution::Delete, "IJTQueue::discardExecutableIJT", line);
}

bool IJTQueue::suspendExecutableIJT(IJT *ijt)
{
    return leaveExecution(ijt, AfterExecution::Suspend, "IJTQueue::suspendExecutableIJT");
}

void IJTQueue::holdLocked(IJT *ijt, FlowIJT &flow, Pending &pending)
{
    if (flow.mActive)
        flow.mHeld.insert(ijt);
    else
        pending.remove(ijt);
}

bool IJTQueue::holdExecutableIJT(IJT *ijt)
{
    return leaveExecution(ijt, AfterExecution::Hold, "IJTQueue::holdExecutableIJT");
}

bool IJTQueue::handOnExecutableIJT(IJT *ijt)
{
    return leaveExecution(ijt, AfterExecution::HandOn, "IJTQueue::handOnExecutableIJT");
}

void IJTQueue::addSuspendedIJTs()
{
    Pending pending;
    {
        QMutexLocker locker(&mMutex);
        // Read only when a ticket waits for a retry time: the dispatch loop
        // comes here after every pass.
        qint64 now = -1;
        bool nowRead = false;
        for (auto &entry : mFlowQueues) {
            FlowIJT &flow = entry.second;
            const QList<IJT *> suspended = flow.mSuspended.values();
            flow.mSuspended.clear();
            QSet<IJT *> keep;
            for (IJT *ijt : suspended) {
                // A ticket the retry rule left waiting stays until its time
                // (see JobRetry).
                if (!nowRead) {
                    now = Clock::now().toSecsSinceEpoch();
                    nowRead = true;
                }
                if (JobRetry::waits(ijt, now)) {
                    keep.insert(ijt);
                    continue;
                }
                insertIJT(ijt, entry, pending);
            }
            if (flow.mActive) {
                flow.mSuspended = keep;
            } else {
                for (IJT *ijt : std::as_const(keep))
                    pending.remove(ijt);
            }
        }
    }
    pending.flush();
}

QList<IJT *> IJTQueue::getHeldIJTs(const QString &flowId)
{
    Pending pending;
    QList<IJT *> held;
    {
        QMutexLocker locker(&mMutex);
        const auto it = flowId.isEmpty() ? mFlowQueues.end() : mFlowQueues.find(flowId);
        if (flowId.isEmpty()) {
            pending.assertion(s_emptyId, "IJTQueue::getHeldIJTs");
        } else if (it == mFlowQueues.end()) {
            pending.assertion(s_notAdded + flowId, "IJTQueue::getHeldIJTs");
        } else {
            held = it->second.mHeld.values();
            it->second.mHeld.clear();
        }
    }
    pending.flush();
    return held;
}

bool IJTQueue::addHeldIJT(IJT *ijt)
{
    if (!ijt) {
        log_assert(QStringLiteral("IJT is null"), QStringLiteral("IJTQueue::addHeldIJT"));
        return false;
    }
    Pending pending;
    bool taken = false;
    {
        QMutexLocker locker(&mMutex);
        const QString flowId = ijt->getFlowId();
        const auto it = mFlowQueues.find(flowId);
        if (it == mFlowQueues.end()) {
            pending.assertion(s_noQueue + flowId, "IJTQueue::addHeldIJT");
        } else {
            holdLocked(ijt, it->second, pending);
            taken = true;
        }
    }
    pending.flush();
    return taken;
}

void IJTQueue::releaseIJT(IJT *ijt, const Flow *flow)
{
    if (!ijt)
        return;
    Pending pending;
    if (!flow) {
        // Without the flow nothing can be decided: the ticket stays held.
        {
            QMutexLocker locker(&mMutex);
            const auto it = mFlowQueues.find(ijt->getFlowId());
            if (it == mFlowQueues.end()) {
                pending.assertion(s_noQueue + ijt->getFlowId(), "IJTQueue::addHeldIJT");
                pending.remove(ijt);
            } else {
                holdLocked(ijt, it->second, pending);
            }
        }
        pending.flush();
        return;
    }

    IJTAction action = ijt->getActiveAction();
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const QString connectionId = ijt->getCopiedForConnection();
    const FlowObject connection = flow->getFlowObject(connectionId);
    const FlowObject element = flow->getFlowObject(elementId);
    if (connection.isNull()) {
        log_debug(QStringLiteral("Connection has been removed: ") + connectionId,
                  QStringLiteral("IJTQueue::releaseIJT"));
        delete ijt;
        return;
    }
    if (element.isNull()) {
        log_debug(QStringLiteral("Object has been removed: ") + elementId, QStringLiteral("IJTQueue::releaseIJT"));
        delete ijt;
        return;
    }

    const bool release = FlowObjectFilters::acceptFile(connection) && FlowObjectFilters::acceptFile(element);
    if (release) {
        action.setProperty(XMLKey::HOLD, XMLValues::NO);
        ijt->save();
    }
    {
        QMutexLocker locker(&mMutex);
        const QString flowId = ijt->getFlowId();
        const auto it = mFlowQueues.find(flowId);
        if (it == mFlowQueues.end()) {
            // The queue owns the ticket since the call: with its flow gone
            // nobody else would ever delete it.
            pending.assertion(s_noQueue + flowId, release ? "IJTQueue::addIJT" : "IJTQueue::addHeldIJT");
            pending.remove(ijt);
        } else if (release) {
            insertIJT(ijt, *it, pending);
        } else {
            holdLocked(ijt, it->second, pending);
        }
    }
    pending.flush();
}

void IJTQueue::releaseRetriedProcessFiles(const Flow *flow, const QString &elementId)
{
    if (!flow)
        return;
    const QString flowId = flow->getId();
    const QList<IJT *> held = getHeldIJTs(flowId);
    for (IJT *ijt : held) {
        if (ijt->getActiveAction().getProperty(XMLKey::OBJECTID) == elementId && ijt->getFlowId() == flowId
            && !isAwaitingReply(ijt->getJobId()))
            releaseIJT(ijt, flow);
        else
            addHeldIJT(ijt); // the flow was known a moment ago; it stays the queue's
    }
}

IJT *IJTQueue::takeHeldIJT(const QString &flowId, const QString &jobId)
{
    if (jobId.isEmpty())
        return nullptr;
    QMutexLocker locker(&mMutex);
    const auto it = mFlowQueues.find(flowId);
    if (it == mFlowQueues.end())
        return nullptr;
    QSet<IJT *> &held = it->second.mHeld;
    for (auto ticket = held.begin(); ticket != held.end(); ++ticket) {
        if ((*ticket)->getJobId().compare(jobId, Qt::CaseInsensitive) == 0) {
            IJT *taken = *ticket;
            held.erase(ticket);
            return taken;
        }
    }
    return nullptr;
}

void IJTQueue::setAwaitingReply(const QString &jobId, bool awaiting)
{
    QMutexLocker locker(&mMutex);
    if (awaiting)
        mAwaitingReply.insert(jobId.toUpper());
    else
        mAwaitingReply.remove(jobId.toUpper());
}

bool IJTQueue::isAwaitingReply(const QString &jobId)
{
    QMutexLocker locker(&mMutex);
    return !jobId.isEmpty() && mAwaitingReply.contains(jobId.toUpper());
}

bool IJTQueue::containsActive(const QString &flowId, bool forKessik, const char *context)
{
    Pending pending;
    bool active = false;
    {
        QMutexLocker locker(&mMutex);
        const auto it = mFlowQueues.find(flowId);
        if (it == mFlowQueues.end()) {
            pending.assertion(s_noQueueForFlow + flowId, context);
        } else {
            const FlowIJT &flow = it->second;
            int suspended = flow.mSuspended.size();
            if (forKessik) {
                suspended = 0;
                for (IJT *ijt : flow.mSuspended) {
                    if (ijt->getActiveActionType() != XMLValues::FTPSEND)
                        ++suspended;
                }
            }
            const int counts[] = {waitingCount(flow), int(flow.mExecuting.size()), suspended,
                                  forKessik ? 0 : int(flow.mHeld.size())};
            const char *const lines[] = {"Flow contains queued IJTs: ", "Flow contains executing IJTs: ",
                                         "Flow contains suspended IJTs: ", "Flow contains held IJTs: "};
            for (int i = 0; i < 4; ++i) {
                if (counts[i] == 0)
                    continue;
                pending.debug(QString::fromLatin1(lines[i]) + QString::number(counts[i]), context);
                active = true;
            }
        }
    }
    pending.flush();
    return active;
}

bool IJTQueue::containsActiveIJTs(const QString &flowId)
{
    return containsActive(flowId, false, "IJTQueue::containsActiveIJTs");
}

bool IJTQueue::containsActiveIJTsForKessik(const QString &flowId)
{
    return containsActive(flowId, true, "IJTQueue::containsActiveIJTsForKessik");
}

} // namespace DVCore
