#pragma once
// Shared by the benchmark programs: each times the project's operation and
// the same work done the plain way (raw system calls or one SQLite
// transaction) in one run, five times each, and prints the medians and
// their ratio (project / raw), the figure a target is judged by.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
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

// Sets the value of one preference in the shipped preferences document;
// false when the document has no such key.
inline bool setPreference(QByteArray &preferences, const QByteArray &key, const QByteArray &value)
{
    const qsizetype at = preferences.indexOf("QSettingsKey=\"" + key + "\"");
    if (at < 0)
        return false;
    const qsizetype start = preferences.indexOf('>', at) + 1;
    preferences.replace(start, preferences.indexOf('<', start) - start, value);
    return true;
}

// Writes the file whole, making its folder first.
inline bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The environment of a server program a benchmark starts: its data root,
// and the XDG and temporary folders made under `scratch`, so that nothing of
// the user's own is read or written.
inline QProcessEnvironment serverEnvironment(const QString &dataRoot, const QString &scratch)
{
    for (const char *sub : {"xdg-data", "xdg-config", "xdg-cache", "tmp"})
        QDir().mkpath(scratch + QLatin1Char('/') + QLatin1String(sub));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOMVARD_DATA_ROOT"), dataRoot);
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch + QStringLiteral("/xdg-data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch + QStringLiteral("/xdg-config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), scratch + QStringLiteral("/xdg-cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TMPDIR"), scratch + QStringLiteral("/tmp"));
    return env;
}

} // namespace Bench
