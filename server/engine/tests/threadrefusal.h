#pragma once
// Real limits under which the system refuses a new thread, for tests of
// what a refused start leaves behind. Both work for root too (a process
// count limit would not).
#include <QFile>
#include <sys/resource.h>

namespace ThreadRefusal {

enum Kind {
    BadStackSize, // the thread library refuses the stack size (EINVAL)
    NoStackMemory // the stack does not fit under the address space limit (EAGAIN)
};

// The stack size to give new threads for `kind`.
inline uint stackSize(Kind kind)
{
    return kind == BadStackSize ? 1u : 3u * 1024u * 1024u * 1024u;
}

// Lowers the soft address space limit to what the process uses now plus a
// margin smaller than stackSize(NoStackMemory), for as long as it lives
// (nothing for BadStackSize).
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(Kind kind)
    {
        if (kind != NoStackMemory || getrlimit(RLIMIT_AS, &m_old) != 0)
            return;
        const qint64 used = virtualSize();
        if (used <= 0)
            return;
        rlimit lowered = m_old;
        lowered.rlim_cur = rlim_t(used) + rlim_t(1024) * 1024 * 1024;
        if (m_old.rlim_max != RLIM_INFINITY && lowered.rlim_cur > m_old.rlim_max)
            return;
        m_active = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_old);
    }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;
    // The limit is in force (or none was asked for).
    bool holds(Kind kind) const { return kind != NoStackMemory || m_active; }

private:
    static qint64 virtualSize()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return -1;
    }

    rlimit m_old{};
    bool m_active = false;
};

} // namespace ThreadRefusal
