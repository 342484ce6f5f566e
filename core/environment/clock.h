#pragma once
#include "core/karnel_export.h"
#include <QDateTime>
#include <functional>

namespace DVCore {

// The current local time for the whole library. Code that stamps, ages or
// schedules by the wall clock asks here, so tests can set the time.
class KARNEL_EXPORT Clock
{
public:
    using Source = std::function<QDateTime()>;

    static QDateTime now();
    static QDate today() { return now().date(); }
    // An empty source restores the system clock. Set it before the threads
    // that read it start, or while they are idle.
    static void setSource(Source source);
    // Has local-time conversions read the system's time zone once. While
    // TZ is unset the C library looks at the zone file again on every
    // conversion, under a lock all threads share. For a long-running
    // program, before it starts its threads; a later change of the
    // machine's zone then applies from the next start. Nothing changes
    // when TZ is set.
    static void keepSystemTimeZone();
};

} // namespace DVCore
