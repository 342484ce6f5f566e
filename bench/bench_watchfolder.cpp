// A local watch folder against one plain readdir+lstat scan of the same
// folder: N small files dropped into a watched folder, timed from the end of
// the drop until the last one is reported (scans back to back, stability
// period 0, so the rule's two sightings and its read test are the only
// work beyond the plain scan of the same fresh drop), and one idle pass over
// the same N files once all are reported. The watcher looks at the entries
// of a big folder from a few threads at once, so its CPU time is printed
// too, against the plain scan's (one thread: its CPU time is its time).
#include "bench/benchsupport.h"
#include "core/transfer/watchfolder.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <time.h>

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
    int failed = 0;
    for (const int count : {1000, 10000, 50000}) {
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
        int scans = 0;
        std::vector<double> cpu;
        const double project = Bench::medianSeconds(
            [&] {
                const double cpuStart = processCpuSeconds();
                for (int i = 0; i < 10 && counter.added() < count; ++i) {
                    watcher->checkFolder();
                    ++scans;
                }
                cpu.push_back(processCpuSeconds() - cpuStart);
            },
            prepare);
        failed += counter.added() != count;
        // The plain program looks at the same fresh drop once.
        const double raw = Bench::medianSeconds([&] { failed += rawScan(folderBytes) != count; },
                                                [&] {
                                                    QDir(folder).removeRecursively();
                                                    QDir().mkpath(folder);
                                                    dropFiles(folder, count);
                                                });
        Bench::report(qPrintable(QStringLiteral("watch folder, %1 files: drop to last report (%2 scans)")
                                     .arg(count)
                                     .arg(scans / 5)),
                      project, raw, 3);
        Bench::report(qPrintable(QStringLiteral("watch folder, %1 files: drop to last report, CPU time")
                                     .arg(count)),
                      Bench::median(cpu), raw, 0);

        // The watcher has reported the last drop; the folder stays as it is.
        prepare();
        for (int i = 0; i < 10 && counter.added() < count; ++i)
            watcher->checkFolder();
        const double idle = Bench::medianSeconds([&] { watcher->checkFolder(); });
        failed += counter.added() != count;
        const double rawIdle = Bench::medianSeconds([&] { failed += rawScan(folderBytes) != count; });
        Bench::report(qPrintable(QStringLiteral("watch folder, %1 files: idle pass").arg(count)),
                      idle, rawIdle, 1.5);
        watcher.reset();
    }
    if (failed)
        Bench::line(QStringLiteral("FAILED: not every file was reported once"));
    return failed == 0 ? 0 : 1;
}
