#pragma once
#include "core/karnel_export.h"
#include <QtGlobal>
#include <atomic>

namespace DVCore {

class IJT;

// The deadline of one job run, on the monotonic clock (a change of the
// wall clock moves no deadline), and the one point where the run's end is
// decided between its element and the watchdog that gives hung runs up.
// The job thread attaches it to the ticket (IJT::setData) while the
// element runs. Any thread may call it: the element reads and claims it on
// the job's thread while the watchdog tests it.
class KARNEL_EXPORT JobDeadline
{
public:
    JobDeadline();
    virtual ~JobDeadline();
    // The deadline becomes now plus `seconds` (negative counts as 0).
    void initTimeOut(qint64 seconds);
    // The deadline lies before now.
    bool isTimeOver() const;
    // Whole seconds until the deadline; 0 once it has passed.
    int secondsLeft() const;

    // Called by an element before it hands any result of the job on (an
    // output placed, its input removed or parked). True: the job's end is
    // the element's from now on, the watchdog no longer gives the job up
    // however late it gets, and every later call answers true. False: the
    // watchdog has given the job up already (it parks the job as timed
    // out); the element hands nothing on and returns. Without a watchdog
    // (this base) always true.
    virtual bool claimResults();
    // claimResults() of the run attached to `ticket`; true for a ticket
    // that carries none (a job no job thread runs).
    static bool claimResultsOf(const IJT *ticket);

private:
    std::atomic<qint64> m_deadlineNs; // QDeadlineTimer's steady clock
};

} // namespace DVCore
