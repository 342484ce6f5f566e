#pragma once
// The pause between two passes over POP3 mailboxes, the same rule for every
// element that receives mail (the mail receiver and the checkpoint via
// mail).
#include <QtGlobal>

namespace MailPause {

// Milliseconds to wait after a pass: after a failed one the retry time of
// mail transfers (`retryMinutes`; when that is 0, a minute or the interval
// when longer), else the element's interval; never less than `floorMs`,
// so an interval of 0 is one pass right after another, never a busy loop.
inline qint64 afterPass(qint64 intervalMs, bool failed, qint64 retryMinutes, qint64 minuteMs, qint64 floorMs)
{
    qint64 pause = intervalMs;
    if (failed)
        pause = retryMinutes > 0 ? retryMinutes * minuteMs : qMax(intervalMs, minuteMs);
    return qMax(pause, floorMs);
}

} // namespace MailPause
