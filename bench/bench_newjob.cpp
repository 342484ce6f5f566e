// A new job: the next prefix and arrival stamp from the counters, and the
// ticket saved. Counts the durable writes (fsync/fdatasync calls made by the
// project) and times 2,000 jobs against writing and syncing a file of the
// same size and renaming it into place, which is one durable write.
#include "bench/benchsupport.h"
#include "core/files/filemanager.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace DVCore;

namespace {
std::atomic<long> g_syncs{0};

template <typename F>
F realFunction(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

// Counts every sync the process makes (the library's calls bind to these
// definitions of the program), then does the real one.
extern "C" int fsync(int fd)
{
    static const auto real = realFunction<int (*)(int)>("fsync");
    ++g_syncs;
    return real(fd);
}
extern "C" int fdatasync(int fd)
{
    static const auto real = realFunction<int (*)(int)>("fdatasync");
    ++g_syncs;
    return real(fd);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int jobs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    QTemporaryDir dir;
    const QString tickets = dir.filePath(QStringLiteral("tickets"));
    QDir().mkpath(tickets);
    IJT::setDir(tickets);
    CountManager counters;
    counters.setTicketsFolder(tickets);
    counters.setFileName(dir.filePath(QStringLiteral("CountSettings.xml")));
    FileManager::instance()->setCountManager(&counters);
    qint64 ticketBytes = 0;
    long syncs = 0;
    const double project = Bench::medianSeconds([&] {
        const long before = g_syncs.load();
        for (int i = 0; i < jobs; ++i) {
            const QString prefix = counters.getNextFilePrefix();
            std::unique_ptr<IJT> ticket(IJT::createIJT(QStringLiteral("job.pdf"),
                                                       FileManager::instance(), nullptr));
            ticket->save(prefix + QStringLiteral(".ijt"), false, true);
            if (i == 0)
                ticketBytes = QFileInfo(IJT::getIJTSubdir(prefix + QStringLiteral(".ijt"))
                                        + QLatin1Char('/') + prefix + QStringLiteral(".ijt"))
                                  .size();
        }
        syncs = g_syncs.load() - before;
    });
    const QString rawFolder = dir.filePath(QStringLiteral("raw"));
    QDir().mkpath(rawFolder);
    const QByteArray bytes(int(qMax<qint64>(ticketBytes, 512)), 'x');
    int n = 0;
    const double raw = Bench::medianSeconds([&] {
        for (int i = 0; i < jobs; ++i, ++n) {
            const QByteArray temp = QFile::encodeName(rawFolder + QStringLiteral("/.tmp%1").arg(n));
            const QByteArray final = QFile::encodeName(rawFolder + QStringLiteral("/%1.ijt").arg(n));
            const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL, 0640);
            (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
            ::fsync(fd);
            ::close(fd);
            ::rename(temp.constData(), final.constData());
        }
    });
    FileManager::instance()->setCountManager(nullptr);
    Bench::report("new job (counter + ticket)", project, raw, 0);
    Bench::line(QStringLiteral("durable writes per job: %1 (target <= 1.3); jobs per second: %2")
                    .arg(double(syncs) / jobs, 0, 'f', 2)
                    .arg(qRound64(jobs / project)));
    return 0;
}
