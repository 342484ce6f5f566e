/*
 * Postpones a ticket's next attempt by storing a due time, in epoch seconds, in its active action,
 * and later tells whether that time is still ahead. The time is written under two properties, and
 * a wait counts only while both agree. A JobRetry object lets its own thread postpone the ticket
 * it was built with, for as long as it lives, through code that holds only a const pointer.
 */
#include "core/jobs/jobretry.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/problemprocessmanager.h"
#include <limits>
#include <utility>

namespace DVCore {

namespace {

// The rule's own mark beside "WaitTimeForRetry": the same time. A
// "WaitTimeForRetry" without it, or with another value (written for
// another reason), is no wait of the rule.
const QString kRuleDue = QStringLiteral("RetryRuleDue");

// Innermost grant of this thread; an inner one hides the outer until it is destroyed.
thread_local JobRetry *t_grant = nullptr;

qint64 nowSecs()
{
    return Clock::now().toSecsSinceEpoch();
}

} // namespace

JobRetry::JobRetry(IJT *ticket)
    : m_ticket(ticket)
    , m_previous(t_grant)
{
    t_grant = this;
}

JobRetry::~JobRetry()
{
    if (t_grant == this)
        t_grant = m_previous;
}

bool JobRetry::waitOwn(IJT *ticket, qint64 minutes)
{
    if (!ticket)
        return false;
    IJTAction action = ticket->getActiveAction();
    if (action.isNull())
        return false;
    // Bounded so that the product stays in range for any setting.
    const qint64 bounded = qBound<qint64>(1, minutes, qint64(1) << 20);
    const qint64 length = qBound<qint64>(0, CommonRetryThread::minuteLength(), qint64(1) << 30);
    // With a minute length of 60000, 5 minutes give 300 seconds; the minimum of 1 keeps the due
    // time ahead of now.
    const qint64 seconds = qMax<qint64>(1, bounded * length / 1000);
    const QString due = QString::number(nowSecs() + seconds);
    action.setProperty(XMLKey::WAITTIMEFORRETRY, due);
    action.setProperty(kRuleDue, due);
    return true;
}

bool JobRetry::waitGranted(const IJT *ticket, qint64 minutes)
{
    const JobRetry *grant = t_grant;
    if (!ticket || !grant || grant->m_ticket != ticket) {
        log_assert(QStringLiteral("The job's ticket is not granted to this thread; it is tried "
                                  "again without a wait"),
                   QStringLiteral("JobRetry::waitGranted"));
        return false;
    }
    // Writes through the grant's own non-const pointer.
    return waitOwn(grant->m_ticket, minutes);
}

qint64 JobRetry::dueAt(const IJT *ticket)
{
    if (!ticket)
        return 0;
    const IJTAction action = ticket->getActiveAction();
    if (action.isNull())
        return 0;
    const QString mark = action.getProperty(kRuleDue);
    if (mark.isEmpty() || mark != action.getProperty(XMLKey::WAITTIMEFORRETRY))
        return 0;
    bool ok = false;
    const qint64 due = mark.toLongLong(&ok);
    // Text that is no positive number means no wait.
    return ok && due > 0 ? due : 0;
}

bool JobRetry::waits(const IJT *ticket, qint64 now)
{
    const qint64 due = dueAt(ticket);
    // At now == due the wait is over.
    return due != 0 && now < due;
}

bool JobRetry::waits(const IJT *ticket)
{
    return dueAt(ticket) != 0 && waits(ticket, nowSecs());
}

} // namespace DVCore
