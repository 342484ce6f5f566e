#pragma once
// A passing failure to open a file that exists, as a server under load
// meets it: while a DescriptorsExhausted lives, the process has no file
// descriptor left, so every open fails with "Too many open files" (the
// superuser the tests may run as is not stopped by permissions). Make the
// objects that need descriptors (threads, the log manager) before, and
// call nothing but the code under test while it lives.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace TestSupport {

class DescriptorsExhausted
{
public:
    DescriptorsExhausted()
    {
        m_ok = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        // The lowest free descriptor is the one the next open would get.
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) {
            m_ok = false;
            return;
        }
        ::close(lowest);
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(lowest);
        m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorsExhausted()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted &) = delete;
    DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;

    bool isActive() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

} // namespace TestSupport
