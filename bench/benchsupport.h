#pragma once
// Shared by the benchmark programs: each times the project's operation and
// the same work done the plain way (raw system calls or one SQLite
// transaction) in one run, five times each, and prints the medians and
// their ratio (project / raw), the figure a target is judged by.
#include <QElapsedTimer>
#include <QString>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <vector>

namespace Bench {

// The median of timings taken by hand.
inline double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The median of `runs` timings of `work`, in seconds. `prepare` runs
// untimed before each timing.
inline double medianSeconds(const std::function<void()> &work,
                            const std::function<void()> &prepare = nullptr, int runs = 5)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e9);
    }
    return median(times);
}

// One line per figure: "<name>: project 0.123 s, raw 0.045 s, ratio 2.73
// (target <= 3)". A target of 0 prints none.
inline void report(const char *name, double project, double raw, double target)
{
    QTextStream out(stdout);
    out << name << ": project " << QString::number(project, 'f', 4) << " s, raw "
        << QString::number(raw, 'f', 4) << " s, ratio " << QString::number(project / raw, 'f', 2);
    if (target > 0)
        out << " (target <= " << target << ")";
    out << Qt::endl;
}

inline void line(const QString &text)
{
    QTextStream(stdout) << text << Qt::endl;
}

} // namespace Bench
