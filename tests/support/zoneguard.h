#pragma once
#include <QByteArray>
#include <QtGlobal>
#include <ctime>

namespace TestSupport {

// Sets the process's time zone (TZ; a null text unsets it) for a test and
// puts back what was there, or nothing, when it ends, also when the test
// fails on the way. A POSIX rule ("JST-9") needs no zone files.
class ZoneGuard
{
public:
    explicit ZoneGuard(const QByteArray &zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        set(zone);
    }
    ~ZoneGuard() { set(m_wasSet ? m_old : QByteArray()); }
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

    // Another zone, until the guard ends.
    static void set(const QByteArray &zone)
    {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        ::tzset();
    }

private:
    const bool m_wasSet;
    const QByteArray m_old;
};

} // namespace TestSupport
