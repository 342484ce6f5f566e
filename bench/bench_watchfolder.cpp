// A local watch folder against one plain readdir+lstat scan of the same
// folder: N small files dropped into a watched folder, timed from the end of
// the drop until the last one is reported (scans back to back, stability
// period 0, so the rule's two sightings and its read test are the only
// work beyond the plain scan of the same fresh drop), and one idle pass over
// the same N files once all are reported. The watcher looks at the entries
// of a big folder from a few threads at once, so its CPU time is printed
// too, against the plain scan's (one thread: its CPU time is its time). The
// two sides run in turns and the median of the pairs' ratios is printed.
// Counts given as arguments (bench_watchfolder 1000) replace 1,000, 10,000
// and 50,000.
#include "bench/benchsupport.h"
#include "core/transfer/watchfolder.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <vector>

using namespace DVCore;

namespace {

class AddedCounter : public Observer
{
public:
    void update(Subject &, int kind, void *) override
    {
        if (kind == EventItemAdded)
            m_added.fetch_add(1);
    }
    int added() const { return m_added.load(); }
    void reset() { m_added.store(0); }

private:
    std::atomic<int> m_added{0};
};

void dropFiles(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/job%1.pdf").arg(i, 6, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4 small");
    }
}

// What a plain program does to see a folder: every entry's lstat. Returns
// the number of entries seen, so the work can't be left out.
int rawScan(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return -1;
    int seen = 0;
    char path[4096];
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::snprintf(path, sizeof path, "%s/%s", folder.constData(), entry->d_name);
        struct stat st;
        if (::lstat(path, &st) == 0)
            ++seen;
    }
    ::closedir(dir);
    return seen;
}

constexpr int kPairs = 5;

// "<name>: project 0.123 s, raw 0.045 s, ratio 2.73 (median of 5 pairs)
// (target <= 3)": the medians of each side and of the pairs' ratios; the
// last is the figure a target is judged by.
void reportPairs(const QString &name, const std::vector<double> &project,
                 const std::vector<double> &raw, const std::vector<double> &ratios, double target)
{
    QString text = name + QStringLiteral(": project ")
        + QString::number(Bench::median(project), 'f', 4) + QStringLiteral(" s, raw ")
        + QString::number(Bench::median(raw), 'f', 4) + QStringLiteral(" s, ratio ")
        + QString::number(Bench::median(ratios), 'f', 2)
        + QStringLiteral(" (median of %1 pairs)").arg(ratios.size());
    if (target > 0)
        text += QStringLiteral(" (target <= %1)").arg(target);
    Bench::line(text);
}

double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    // Counts named on the command line replace the usual ones.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        const int count = QByteArray(argv[i]).toInt();
        if (count > 0)
            counts.push_back(count);
    }
    if (counts.empty())
        counts = {1000, 10000, 50000};
    int failed = 0;
    for (const int count : counts) {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/hot");
        const QByteArray folderBytes = QFile::encodeName(folder);
        AddedCounter counter;
        std::unique_ptr<WatchFolder> watcher;
        // A watcher that has seen the folder empty, then the drop.
        const auto prepare = [&] {
            watcher.reset();
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            watcher = std::make_unique<WatchFolder>(folder, 60);
            watcher->addObserver(counter);
            watcher->checkFolder();
            counter.reset();
            dropFiles(folder, count);
        };
        // The two sides run in turns (watcher, plain scan, watcher, ...), so
        // that load from elsewhere on the machine hits both alike; the ratio
        // of each pair is taken and their median printed.
        int scans = 0;
        std::vector<double> project, raw, cpu, ratios, cpuRatios;
        for (int run = 0; run < kPairs; ++run) {
            prepare();
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = processCpuSeconds();
            for (int i = 0; i < 10 && counter.added() < count; ++i) {
                watcher->checkFolder();
                ++scans;
            }
            project.push_back(timer.nsecsElapsed() / 1e9);
            cpu.push_back(processCpuSeconds() - cpuStart);
            failed += counter.added() != count;
            // The plain program looks at a fresh drop of the same size once.
            watcher.reset();
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            dropFiles(folder, count);
            timer.restart();
            failed += rawScan(folderBytes) != count;
            raw.push_back(timer.nsecsElapsed() / 1e9);
            ratios.push_back(project.back() / raw.back());
            cpuRatios.push_back(cpu.back() / raw.back());
        }
        reportPairs(QStringLiteral("watch folder, %1 files: drop to last report (%2 scans)")
                        .arg(count)
                        .arg(scans / kPairs),
                    project, raw, ratios, 3);
        reportPairs(QStringLiteral("watch folder, %1 files: drop to last report, CPU time").arg(count),
                    cpu, raw, cpuRatios, 0);

        // The watcher has reported the last drop; the folder stays as it is.
        prepare();
        for (int i = 0; i < 10 && counter.added() < count; ++i)
            watcher->checkFolder();
        failed += counter.added() != count;
        std::vector<double> idle, rawIdle, idleRatios;
        for (int run = 0; run < kPairs; ++run) {
            QElapsedTimer timer;
            timer.start();
            watcher->checkFolder();
            idle.push_back(timer.nsecsElapsed() / 1e9);
            timer.restart();
            failed += rawScan(folderBytes) != count;
            rawIdle.push_back(timer.nsecsElapsed() / 1e9);
            idleRatios.push_back(idle.back() / rawIdle.back());
        }
        failed += counter.added() != count;
        reportPairs(QStringLiteral("watch folder, %1 files: idle pass").arg(count), idle, rawIdle,
                    idleRatios, 1.5);
        watcher.reset();
    }
    if (failed)
        Bench::line(QStringLiteral("FAILED: not every file was reported once"));
    return failed == 0 ? 0 : 1;
}
