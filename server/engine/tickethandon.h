#pragma once

namespace DVCore {
class IJT;
}

// A job thread's offer of its executing ticket to the step it runs. A step
// that makes the job's ticket its next step's (the arrival does, for the
// job's own file) may take the offer: it then changes the executing ticket
// in place instead of handing a copy on, and the job thread files that
// ticket in the queue once it is done with it. Without an offer (a step
// called by anything else) the step hands on copies as ever.
//
// Threads: an offer belongs to the thread that made it, for its scope; only
// a step called on that thread sees it. The thread's latest offer counts.
class TicketHandOn
{
public:
    explicit TicketHandOn(DVCore::IJT *ticket);
    ~TicketHandOn();
    TicketHandOn(const TicketHandOn &) = delete;
    TicketHandOn &operator=(const TicketHandOn &) = delete;

    // A step took the offer: the ticket is its job's next step's now.
    bool taken() const { return m_taken; }

    // The calling thread's offer of `ticket`, which the step may change
    // before it takes the offer; null when the thread offers no such ticket
    // (or it was taken already).
    static DVCore::IJT *offered(const DVCore::IJT *ticket);
    // Takes the calling thread's offer of `ticket`; false, changing nothing,
    // when the thread offers no such ticket. The step must have finished
    // changing the ticket: the job thread hands it on as it is.
    static bool take(const DVCore::IJT *ticket);

private:
    DVCore::IJT *const m_ticket;
    bool m_taken = false;
    TicketHandOn *const m_previous;
};
