#include "core/plugin/jobdeadline.h"
#include "core/jobs/ijt.h"
#include <QDeadlineTimer>
#include <limits>

namespace DVCore {

namespace {

// No deadline lies further ahead than this (keeps the nanoseconds in range).
const qint64 kMaxTimeOutSeconds = qint64(100) * 365 * 86400;
const qint64 kNanosecondsPerSecond = 1000000000;

qint64 nowNs()
{
    return QDeadlineTimer::current().deadlineNSecs();
}

} // namespace

JobDeadline::JobDeadline()
    : m_deadlineNs(std::numeric_limits<qint64>::max())
{
}

JobDeadline::~JobDeadline() = default;

void JobDeadline::initTimeOut(qint64 seconds)
{
    seconds = qBound(qint64(0), seconds, kMaxTimeOutSeconds);
    m_deadlineNs.store(nowNs() + seconds * kNanosecondsPerSecond);
}

bool JobDeadline::isTimeOver() const
{
    return m_deadlineNs.load() < nowNs();
}

int JobDeadline::secondsLeft() const
{
    const qint64 left = m_deadlineNs.load() - nowNs();
    if (left <= 0)
        return 0;
    return int(qMin(left / kNanosecondsPerSecond, qint64(std::numeric_limits<int>::max())));
}

bool JobDeadline::claimResults()
{
    return true;
}

bool JobDeadline::claimResultsOf(const IJT *ticket)
{
    // The job thread attaches its run as a JobDeadline (see IJTProcessor).
    auto *run = ticket ? static_cast<JobDeadline *>(ticket->getData()) : nullptr;
    return !run || run->claimResults();
}

} // namespace DVCore
