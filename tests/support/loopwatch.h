#pragma once
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace TestSupport {

// The longest time the event loop of the thread that made it went without
// turning, measured by a timer ticking every 20 ms while it lives.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_since.start();
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.restart());
        });
        m_timer.start();
    }
    qint64 longest() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace TestSupport
