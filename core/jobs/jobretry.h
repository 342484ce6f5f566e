#pragma once
#include "core/karnel_export.h"
#include <QtGlobal>

namespace DVCore {

class IJT;

// The rule for a job that can't go on now (a copy or a move that its folder
// or disk refuses, a problem jobs folder out of reach): the job stays where
// it is, and its ticket, back in the queue, waits one retry interval of
// unreachable folders before it is tried again. The rule records on the
// ticket's active action when the job is due again ("WaitTimeForRetry",
// seconds since 1970 UTC) together with its own mark of that time; the job
// queue keeps suspended only the tickets the rule recorded as waiting, not
// any ticket whose action carries "WaitTimeForRetry" for another reason.
//
// Only the ticket's holder changes it. A job thread grants the ticket it
// runs to the steps it calls, for the scope of a JobRetry object; a step,
// which sees the ticket as const, records the wait through that grant.
// Threads: a grant belongs to the thread that made it, only that thread's
// calls see it, and its latest grant counts. The readers take a ticket that
// no other thread changes meanwhile (the queue's suspended ones).
class KARNEL_EXPORT JobRetry
{
public:
    // Grants `ticket` to the steps the calling thread runs until the end of
    // the scope.
    explicit JobRetry(IJT *ticket);
    ~JobRetry();
    JobRetry(const JobRetry &) = delete;
    JobRetry &operator=(const JobRetry &) = delete;

    // The job of `ticket`, which the caller holds, waits `minutes` (at
    // least 1, each CommonRetryThread::minuteLength() long, the whole wait
    // at least a second) from now. False, with nothing changed, without a
    // ticket or an active action.
    static bool waitOwn(IJT *ticket, qint64 minutes);
    // As waitOwn, for a step that sees its ticket as const: changes the
    // calling thread's grant of it. False, with nothing changed (asserted),
    // when the thread grants no such ticket.
    static bool waitGranted(const IJT *ticket, qint64 minutes);

    // When the rule said the job is due again (seconds since 1970 UTC); 0
    // when the rule recorded no wait on the ticket's active action.
    static qint64 dueAt(const IJT *ticket);
    // Whether the rule's wait lasts beyond `now` (seconds since 1970 UTC).
    static bool waits(const IJT *ticket, qint64 now);
    // As above, now by Clock.
    static bool waits(const IJT *ticket);

private:
    IJT *const m_ticket;
    JobRetry *const m_previous;
};

} // namespace DVCore
