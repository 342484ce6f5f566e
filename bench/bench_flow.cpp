// The server program end to end against a minimal mover doing the same
// durable work: N small files dropped into the input folder of a
// folder -> folder flow, each picked up, given a ticket and a prefix, moved
// to the output folder (which strips the prefix again). The mover does per
// file what that road must do at the least: rename in (the prefix), a 1 KB
// ticket written, fdatasync'ed and renamed into place, rename out. A
// second mover does the same work as a group commit: 64 jobs taken in and
// their tickets written, one syncfs, then their renames (the figure a
// server that pays its syncs once per batch is held against).
//
// The two sides run interleaved (server, mover, server, mover, ...), each
// from a synced disk, so that load from elsewhere on the machine hits both;
// the ratio of each pair is taken and their median printed. Per side:
// jobs per second (the server's from first to last arrival), CPU time per
// job (the server process's user + system time from the start of the drop
// to the last arrival; the mover's own thread time), and for the server
// its peak memory, its memory before the drop and after the drained server
// idled, the bytes per job of the peak above the idle figure (nearly every
// job waits at the peak of a big drop), the first arrival and the latency
// percentiles (p50, p99) of drop to arrival above the readiness wait.
//
// "--flow demo" runs the demo's flow (scripts/demo-flow: one input folder,
// four filter connections, four end folders) beside the single Move, in the
// same rounds (Move, demo, mover, ...), and prints what the filters cost:
// the demo's CPU per job over the Move's, and the demo's rate over the
// mover's.
//
// "--reference=PROGRAM" runs a second server program (another build's
// Lomvard_Service, e.g. the release before) in the same rounds, on the same
// flow (the demo's with "--flow demo", else the Move), interleaved with this
// build's (this build, reference, mover, ...), and prints this build's CPU
// per job and rate over the reference's: the figure a change is judged by,
// on any machine at any load.
//
// "--restart" times a file dropped at a restart: once after a clean stop
// with 10,000 finished jobs' tickets on disk, once after kill -9 in the
// middle of a drain of 5,000.
// The server's start-up clean-up of old tickets runs beside new jobs, so
// the file is out within the readiness wait and a second.
#include "bench/benchserver.h"
#include "bench/benchsupport.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtNumeric>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

// The readiness wait: a file is ready at its second sighting, at most one
// second after the first when it has not changed.
constexpr double kReadinessSeconds = 1.0;
// How long the drained server idles before its memory is read again;
// "--idle=S" sets it in seconds.
int s_idleAfterDrainMs = 5000;
// The server program a run starts: this build's, or the reference's.
QString s_program = QStringLiteral(LOMVARD_SERVICE);

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString flowXml(const QString &in, const QString &out)
{
    const auto folder = [](const QString &id, const QString &path, const QString &more) {
        return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id)
            + field("Type", "Folder") + field("Name", "Folder " + id) + field("Path", path) + more
            + QStringLiteral("</Fields></Object>");
    };
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"1\" State=\"Ready\">"
                          "<Header><Fields>")
        + field("Name", "Bench") + field("FlowFolder", "Bench") + field("LastObjId", "3")
        + QStringLiteral("</Fields></Header>") + folder("1", in, QString())
        + folder("2", out, field("StripUnikName", "Yes") + field("DuplicateLogic", "Overwrite"))
        + QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields>") + field("Type", "Move")
        + field("Sourceobject", "1") + field("Destobject", "2") + field("Hold", "No")
        + QStringLiteral("</Fields></Object></Data>\n");
}

using Bench::setPreference;
using Bench::writeText;

using Bench::freePorts;
using Bench::statusBytes;


// The flow a server run drives.
enum class FlowKind { Move, Demo };

// The demo's end folders, below the demo folder, and the names dropped for
// each (one kind of file per end folder, in turn).
const char *const kDemoOutputs[] = {"Output/PDF", "Output/Images", "Output/Text", "Output/Other"};
const char *const kDemoSuffixes[] = {"pdf", "jpg", "txt", "zip"};

QStringList names(const QByteArray &folder)
{
    QStringList found;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return found;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            found << QString::fromUtf8(entry->d_name);
    }
    ::closedir(dir);
    return found;
}

QString jobName(int i, FlowKind kind = FlowKind::Move)
{
    const char *suffix = kind == FlowKind::Demo ? kDemoSuffixes[i % 4] : "pdf";
    return QStringLiteral("job%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
}

struct ServerFigures
{
    double rate = 0;            // jobs per second, first to last arrival
    double cpuPerJob = 0;       // seconds, user + system
    double systemShare = 0;     // of cpuPerJob
    double firstArrival = 0;    // seconds from the start of the drop
    double p50 = 0, p99 = 0;    // latency above readiness, seconds
    double total = 0;           // drop to last arrival, seconds
    double dropRate = 0;        // files per second the drop was written at
    qint64 idleBefore = 0;      // resident bytes before the drop
    qint64 peak = 0;            // peak resident bytes
    qint64 idleAfter = 0;       // resident bytes after the drained server idled
    QString threads;            // CPU per job by kind of thread
};

// The process's user and system CPU time in seconds; -1 when unread.
struct CpuTimes
{
    double user = -1;
    double system = -1;
};

CpuTimes processCpu(qint64 pid)
{
    CpuTimes times;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return times;
    const QByteArray text = file.readAll();
    // Fields after the command name, which ends with the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return times;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    times.user = double(fields.at(11).toLongLong()) / tick;
    times.system = double(fields.at(12).toLongLong()) / tick;
    return times;
}

// CPU ticks (user + system) of each thread of the process by thread id,
// with the thread's name.
struct ThreadCpu
{
    QString name;
    qint64 ticks = 0;
};

QHash<qint64, ThreadCpu> threadTicks(qint64 pid)
{
    QHash<qint64, ThreadCpu> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(tid) + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 13)
            continue;
        threads.insert(tid.toLongLong(),
                       {QString::fromUtf8(text.mid(open + 1, close - open - 1)),
                        fields.at(11).toLongLong() + fields.at(12).toLongLong()});
    }
    return threads;
}

// The CPU each kind of thread (by name) spent between two readings, in
// milliseconds per job, largest first.
QString threadShares(const QHash<qint64, ThreadCpu> &before, const QHash<qint64, ThreadCpu> &after,
                     int jobs)
{
    QHash<QString, QPair<qint64, int>> byName; // ticks, threads
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 spent = it->ticks - before.value(it.key()).ticks;
        auto &entry = byName[it->name];
        entry.first += spent;
        ++entry.second;
    }
    QList<QPair<qint64, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        if (it->first > 0)
            sorted.append({it->first, it.key() + QStringLiteral(" x%1").arg(it->second)});
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    const double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    QString text;
    for (const auto &entry : std::as_const(sorted))
        text += QStringLiteral("    %1: %2 ms/job\n")
                    .arg(entry.second)
                    .arg(double(entry.first) * msPerTick / std::max(1, jobs), 0, 'f', 3);
    return text;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[at];
}

// A data root of its own with the flow of `kind` recorded as running, the
// shipped preferences but for free ports and the readiness wait (one second,
// five by default, so that the figures show the road).
struct ServerSetup
{
    QTemporaryDir dir;
    QString data;
    QString in;
    QStringList outs; // the flow's end folders
    QString warmupOut; // where the warm-up file arrives
};

bool prepareServer(FlowKind kind, ServerSetup &setup)
{
    if (!setup.dir.isValid())
        return false;
    setup.data = setup.dir.path() + "/data";
    const QString appData = setup.data + "/systemdata/Tamsel Software/Lomvard Server";
    const QString records = setup.data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    QDir().mkpath(appData + "/flows");
    QDir().mkpath(QFileInfo(records).absolutePath());
    if (kind == FlowKind::Demo) {
        const QString demo = setup.dir.path() + "/demo";
        setup.in = demo + "/Input";
        QDir().mkpath(setup.in);
        for (const char *out : kDemoOutputs) {
            setup.outs << demo + "/" + QLatin1String(out);
            QDir().mkpath(setup.outs.constLast());
        }
        setup.warmupOut = demo + "/Output/Text";
        QProcess script;
        script.start(QStringLiteral("python3"), {QStringLiteral(LOMVARD_DEMO_FLOW), demo,
                                                 appData + "/flows/Flow_1.xml", records});
        if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit
            || script.exitCode() != 0)
            return false;
    } else {
        setup.in = setup.dir.path() + "/in";
        const QString out = setup.dir.path() + "/out";
        QDir().mkpath(setup.in);
        QDir().mkpath(out);
        setup.outs << out;
        setup.warmupOut = out;
        writeText(appData + "/flows/Flow_1.xml", flowXml(setup.in, out).toUtf8());
        writeText(records, "[General]\nFlowsToReactivate=1\n");
    }
    QFile shipped(QStringLiteral(LOMVARD_PREFERENCES));
    quint16 designerPort = 0;
    quint16 clientPort = 0;
    if (!shipped.open(QIODevice::ReadOnly) || !freePorts(designerPort, clientPort))
        return false;
    QByteArray preferences = shipped.readAll();
    if (!setPreference(preferences, "Processing/ProcessFileOnlyAfterSeconds",
                       QByteArray::number(int(kReadinessSeconds)))
        || !setPreference(preferences, "InternalCommunication/PortForListeningToOmvika",
                          QByteArray::number(designerPort))
        || !setPreference(preferences, "InternalCommunication/PortForListeningToMirabo",
                          QByteArray::number(clientPort)))
        return false;
    writeText(appData + "/settings/settingsNew.xml", preferences);
    writeText(setup.data + "/settings/system/Tamsel Software/Lomvard Server.conf",
              "[General]\nSettingsFolder=" + (appData + "/settings").toUtf8() + "\n");
    return true;
}

bool startServer(const ServerSetup &setup, QProcess &server)
{
    QProcessEnvironment env = Bench::serverEnvironment(setup.data, setup.dir.path());
    // Settings for the server's process only ("NAME=VALUE;NAME=VALUE"), for
    // running it under a heap profiler or with allocator settings.
    for (const QString &setting :
         qEnvironmentVariable("BENCH_FLOW_SERVER_ENV").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = setting.indexOf(QLatin1Char('='));
        if (equals > 0)
            env.insert(setting.left(equals), setting.mid(equals + 1));
    }
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(setup.dir.path() + "/server.out", QIODevice::Append);
    // A command the server runs under ("BENCH_FLOW_SERVER_WRAPPER", its
    // words separated by spaces), e.g. an instruction counter.
    QStringList command =
        qEnvironmentVariable("BENCH_FLOW_SERVER_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command << s_program << QStringLiteral("-e");
    server.start(command.takeFirst(), command);
    return server.waitForStarted(10000);
}

// Until the file `name` dropped into the input folder came out at `out`
// (within `limitMs`); the seconds from the drop, or -1.
double dropOne(const ServerSetup &setup, const QString &name, const QString &out, QProcess &server,
               int limitMs = 60000)
{
    QElapsedTimer wait;
    wait.start();
    writeText(setup.in + "/" + name, "x");
    const QByteArray arrived = QFile::encodeName(out + "/" + name);
    while (::access(arrived.constData(), F_OK) != 0) {
        if (wait.elapsed() > limitMs || server.state() != QProcess::Running)
            return -1;
        QThread::msleep(2);
    }
    return wait.nsecsElapsed() / 1e9;
}

// Flushes the file system `folder` lies on, so that a run starts from a
// quiet disk. Only that one: a plain sync() waits for every mounted file
// system, and one that hangs (a user-space mount whose daemon stopped
// answering) would hold the bench for good.
void syncFolderFileSystem(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

// One server run of `program` (this build's when empty) on a data root
// of its own. Returns false when it failed.
bool serverRun(int count, FlowKind kind, ServerFigures &figures, const QString &program = QString())
{
    const QString ownProgram = s_program;
    s_program = program.isEmpty() ? QStringLiteral(LOMVARD_SERVICE) : program;
    const auto restoreProgram = qScopeGuard([&] { s_program = ownProgram; });
    ServerSetup setup;
    if (!prepareServer(kind, setup))
        return false;
    const QString &in = setup.in;
    QProcess server;
    if (!startServer(setup, server))
        return false;

    // Warm-up: the flow is active once one file went through.
    if (dropOne(setup, QStringLiteral("warmup.txt"), setup.warmupOut, server) < 0)
        return false;
    QFile::remove(setup.warmupOut + "/warmup.txt");

    const qint64 pid = server.processId();
    // A command to run before the drop ("%p" the server's process id),
    // e.g. to attach a tracer or profiler; given two seconds to settle.
    const QString beforeDrop = qEnvironmentVariable("BENCH_FLOW_BEFORE_DROP");
    if (!beforeDrop.isEmpty()) {
        QProcess::startDetached(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"),
                                 QString(beforeDrop).replace(QStringLiteral("%p"), QString::number(pid))});
        QThread::msleep(2000);
    }
    // The settled server before the drop.
    QThread::msleep(500);
    figures.idleBefore = statusBytes(pid, "VmRSS");
    // The drop starts from a quiet disk, as each mover run does.
    syncFolderFileSystem(QFile::encodeName(setup.dir.path()));
    const CpuTimes cpuStart = processCpu(pid);
    const QHash<qint64, ThreadCpu> threadsStart = threadTicks(pid);
    std::vector<qint64> dropped(count);
    QHash<QString, int> index;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        const QString name = jobName(i, kind);
        index.insert(name, i);
        writeText(in + "/" + name, QByteArray(200, 'p'));
        dropped[i] = clock.nsecsElapsed();
    }
    // Arrivals are seen through inotify so that looking costs the server
    // nothing (a directory read every few milliseconds would take a core
    // of a small machine); an overflowed queue falls back to reading the
    // folder. After each read the events gather a few milliseconds: while
    // this thread waits in poll() every rename into the folder has to wake
    // it, on the server's time. The first arrival after a quiet spell is
    // still seen at once; later ones up to kGatherMs late.
    std::vector<qint64> arrived(count, -1);
    int seen = 0;
    const auto arrival = [&](const QString &name, qint64 now) {
        const int i = index.value(name, -1);
        if (i >= 0 && arrived[i] < 0) {
            arrived[i] = now;
            ++seen;
        }
    };
    constexpr unsigned long kGatherMs = 5;
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0)
        return false;
    for (const QString &out : std::as_const(setup.outs)) {
        if (::inotify_add_watch(notify, QFile::encodeName(out).constData(), IN_MOVED_TO | IN_CREATE) < 0)
            return false;
    }
    const auto readFolders = [&](qint64 now) {
        for (const QString &out : std::as_const(setup.outs)) {
            for (const QString &name : names(QFile::encodeName(out)))
                arrival(name, now);
        }
    };
    readFolders(clock.nsecsElapsed());
    const qint64 limit = (120 + count / 50) * qint64(1000000000);
    while (seen < count && clock.nsecsElapsed() < limit) {
        if (Bench::readArrivals(notify, 200,
                                [&](const QString &name) { arrival(name, clock.nsecsElapsed()); }))
            readFolders(clock.nsecsElapsed());
        if (seen < count)
            QThread::msleep(kGatherMs);
    }
    ::close(notify);
    const CpuTimes cpuEnd = processCpu(pid);
    figures.threads = threadShares(threadsStart, threadTicks(pid), count);
    if (seen == count) {
        QThread::msleep(s_idleAfterDrainMs);
        figures.idleAfter = statusBytes(pid, "VmRSS");
        figures.peak = statusBytes(pid, "VmHWM");
    }
    // Killed rather than stopped on request: a heap profiler then reports
    // what the idle server still held as not freed.
    if (qEnvironmentVariableIsSet("BENCH_FLOW_KILL"))
        server.kill();
    else
        server.terminate();
    server.waitForFinished(60000);
    if (seen < count) {
        Bench::line(QStringLiteral("  only %1 of %2 jobs arrived").arg(seen).arg(count));
        return false;
    }
    const qint64 first = *std::min_element(arrived.begin(), arrived.end());
    const qint64 last = *std::max_element(arrived.begin(), arrived.end());
    figures.rate = count / std::max(1e-9, (last - first) / 1e9);
    figures.total = (last - dropped[0]) / 1e9;
    // The server can't take files faster than they came (each waits the
    // readiness time from its own arrival): a rate near this one says the
    // drop, not the server, set the pace.
    figures.dropRate = count / std::max(1e-9, (dropped[size_t(count) - 1] - dropped[0]) / 1e9);
    figures.firstArrival = (first - dropped[0]) / 1e9;
    const double user = cpuEnd.user - cpuStart.user;
    const double system = cpuEnd.system - cpuStart.system;
    figures.cpuPerJob = (user + system) / count;
    figures.systemShare = system / std::max(1e-9, user + system);
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i)
        latencies.push_back((arrived[i] - dropped[i]) / 1e9 - kReadinessSeconds);
    figures.p50 = percentile(latencies, 0.5);
    figures.p99 = percentile(latencies, 0.99);
    return true;
}

struct MoverFigures
{
    double rate = -1;     // jobs per second; negative when a call failed
    double cpuPerJob = 0; // seconds of the mover's own thread
};

double threadCpu()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// How many jobs the group-commit mover takes through one sync.
constexpr int kMoverGroup = 64;

// The mover: the same durable work by plain system calls. With `group` 0
// each job's ticket is fdatasync'ed before its rename (one sync per job);
// otherwise `group` jobs at a time are taken in, their tickets written,
// the file system synced once (syncfs), and only then the tickets renamed
// into place and the jobs moved out, as a write-ahead log commits a group.
MoverFigures moverRun(int count, int group = 0)
{
    MoverFigures figures;
    QTemporaryDir dir;
    const QByteArray in = QFile::encodeName(dir.path() + "/in");
    const QByteArray out = QFile::encodeName(dir.path() + "/out");
    const QByteArray tickets = QFile::encodeName(dir.path() + "/tickets");
    for (const QByteArray &folder : {in, out, tickets})
        QDir().mkpath(QFile::decodeName(folder));
    for (int i = 0; i < count; ++i)
        writeText(QFile::decodeName(in) + "/" + jobName(i), QByteArray(200, 'p'));
    syncFolderFileSystem(tickets); // from a quiet disk, as the server's drop
    const QByteArray ticket(1024, 't');
    const int folderFd = ::open(tickets.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return figures;
    const auto closeFolder = qScopeGuard([&] { ::close(folderFd); });
    char from[4096], prefixed[4096], temp[4096], placed[4096], to[4096];
    const auto paths = [&](int i) {
        const QByteArray name = jobName(i).toUtf8();
        std::snprintf(from, sizeof from, "%s/%s", in.constData(), name.constData());
        std::snprintf(prefixed, sizeof prefixed, "%s/_%05d_%s", in.constData(), i, name.constData());
        std::snprintf(temp, sizeof temp, "%s/.t%05d", tickets.constData(), i);
        std::snprintf(placed, sizeof placed, "%s/%05d.xml", tickets.constData(), i);
        std::snprintf(to, sizeof to, "%s/%s", out.constData(), name.constData());
    };
    const auto writeTicket = [&](bool sync) {
        const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, ticket.constData(), ticket.size()) == ticket.size()
            && (!sync || ::fdatasync(fd) == 0);
        return ::close(fd) == 0 && ok;
    };
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCpu();
    for (int first = 0; first < count; first += std::max(group, 1)) {
        const int end = group > 0 ? std::min(count, first + group) : first + 1;
        for (int i = first; i < end; ++i) {
            paths(i);
            if (::rename(from, prefixed) != 0 || !writeTicket(group == 0))
                return figures;
            if (group == 0 && (::rename(temp, placed) != 0 || ::rename(prefixed, to) != 0))
                return figures;
        }
        if (group == 0)
            continue;
        if (::syncfs(folderFd) != 0)
            return figures;
        for (int i = first; i < end; ++i) {
            paths(i);
            if (::rename(temp, placed) != 0 || ::rename(prefixed, to) != 0)
                return figures;
        }
    }
    figures.cpuPerJob = (threadCpu() - cpuStart) / count;
    figures.rate = count / (timer.nsecsElapsed() / 1e9);
    return figures;
}

QString ms(double seconds)
{
    return QString::number(seconds * 1000, 'f', 3) + QStringLiteral(" ms");
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

// The file system the runs' folders lie on (under QDir::tempPath()), as
// "ext4 (/dev/vda; no journal; discard)": the figures depend on it (see the
// README on ext4 without a journal).
QString fileSystemOf(const QString &folder)
{
    const QString path = QFileInfo(folder).canonicalFilePath();
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (path.isEmpty() || !mounts.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    QString best;
    QString type;
    QString source;
    QString options;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 6 || dash + 1 >= fields.size())
            continue;
        const QString point = QString::fromUtf8(fields.at(4)).replace(QLatin1String("\\040"), QLatin1String(" "));
        const bool inside = point == QLatin1String("/") || path == point
            || path.startsWith(point + QLatin1Char('/'));
        if (!inside || point.size() < best.size())
            continue;
        best = point;
        type = QString::fromUtf8(fields.at(dash + 1));
        source = dash + 2 < fields.size() ? QString::fromUtf8(fields.at(dash + 2)) : QString();
        options = QString::fromUtf8(fields.at(5));
        if (dash + 3 < fields.size())
            options += QLatin1Char(',') + QString::fromUtf8(fields.at(dash + 3));
    }
    if (type.isEmpty())
        return QStringLiteral("unknown");
    QStringList notes{source};
    if (type.startsWith(QLatin1String("ext"))) {
        const QString device = QFileInfo(source).fileName();
        notes << (QFileInfo::exists(QStringLiteral("/proc/fs/jbd2/") + device + QStringLiteral("-8"))
                      ? QStringLiteral("journal")
                      : QStringLiteral("no journal"));
    }
    if (options.split(QLatin1Char(',')).contains(QLatin1String("discard")))
        notes << QStringLiteral("discard");
    return type + QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + QLatin1Char(')');
}

// Files in `folder` and its sub-folders.
int filesBelow(const QString &folder)
{
    int files = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

// Drains `count` jobs through the Move flow and stops the server in order,
// or with `kill` kills it (kill -9) once half of them are out; starts it
// again on the same data root and drops one file at once: prints when the
// file came out, from the drop and from the server's start. False when a
// run failed.
bool restartRun(int count, bool kill)
{
    ServerSetup setup;
    if (!prepareServer(FlowKind::Move, setup))
        return false;
    const QString out = setup.outs.constFirst();
    int tickets = 0;
    {
        QProcess server;
        if (!startServer(setup, server)
            || dropOne(setup, QStringLiteral("warmup.txt"), out, server) < 0)
            return false;
        for (int i = 0; i < count; ++i)
            writeText(setup.in + "/" + jobName(i), QByteArray(200, 'p'));
        QElapsedTimer wait;
        wait.start();
        const QByteArray outBytes = QFile::encodeName(out);
        // A kill comes in the middle of the drain, once half the jobs are
        // out: the others' tickets are on disk, their jobs in the input.
        const int drained = kill ? count / 2 : count + 1;
        while (names(outBytes).size() < drained) {
            if (wait.elapsed() > (120 + count / 50) * 1000 || server.state() != QProcess::Running)
                return false;
            QThread::msleep(100);
        }
        if (kill) {
            server.kill();
        } else {
            server.terminate();
        }
        if (!server.waitForFinished(120000))
            return false;
        tickets = filesBelow(setup.data + "/systemdata/Tamsel Software/Lomvard Server/tickets");
    }
    QProcess server;
    QElapsedTimer started;
    started.start();
    if (!startServer(setup, server))
        return false;
    const double out1 = dropOne(setup, QStringLiteral("restart.pdf"), out, server);
    const double total = started.nsecsElapsed() / 1e9;
    server.terminate();
    server.waitForFinished(120000);
    if (out1 < 0)
        return false;
    QTextStream(stdout) << "restart " << (kill ? "after kill -9" : "after a clean stop") << " with "
                        << tickets << " tickets on disk: a file dropped at the start came out after "
                        << QString::number(out1, 'f', 3) << " s (" << QString::number(total, 'f', 3)
                        << " s after the server's start; target <= "
                        << QString::number(kReadinessSeconds + 1, 'f', 1) << " s)" << Qt::endl;
    return true;
}

// Drops `count` files into the demo flow and kills the server (kill -9)
// each time another of `points` (shares of the drop) is out, starting it
// again on the same data root; once every job is out, or nothing more comes
// out for a minute, it counts what came out: each dropped file out once,
// whole, in its end folder; lost (neither out nor in the input), twice (a
// second copy under a versioned name), damaged (another length or text),
// or still in the input. False when a run failed or the census is not
// clean.
bool censusRun(int count, const std::vector<double> &points)
{
    ServerSetup setup;
    if (!prepareServer(FlowKind::Demo, setup))
        return false;
    const QByteArray content(200, 'p');
    const auto outCount = [&] {
        qsizetype out = 0;
        for (const QString &folder : std::as_const(setup.outs))
            out += names(QFile::encodeName(folder)).size();
        return out;
    };
    {
        QProcess server;
        if (!startServer(setup, server)
            || dropOne(setup, QStringLiteral("warmup.txt"), setup.warmupOut, server) < 0)
            return false;
        server.kill();
        server.waitForFinished(120000);
    }
    QFile::remove(setup.warmupOut + "/warmup.txt");
    for (int i = 0; i < count; ++i)
        writeText(setup.in + "/" + jobName(i, FlowKind::Demo), content);
    int kills = 0;
    for (size_t step = 0; step <= points.size(); ++step) {
        QProcess server;
        if (!startServer(setup, server))
            return false;
        const bool last = step == points.size();
        const qsizetype until = last ? count : qsizetype(points[step] * count);
        QElapsedTimer quiet;
        quiet.start();
        qsizetype seen = outCount();
        while (seen < until && server.state() == QProcess::Running && quiet.elapsed() < 60000) {
            QThread::msleep(last ? 200 : 5);
            const qsizetype now = outCount();
            if (now != seen)
                quiet.restart();
            seen = now;
        }
        if (server.state() != QProcess::Running)
            return false;
        if (last) {
            server.terminate();
        } else {
            server.kill();
            ++kills;
        }
        if (!server.waitForFinished(120000))
            return false;
    }
    int once = 0, twice = 0, damaged = 0, waiting = 0;
    QSet<QString> dropped;
    for (int i = 0; i < count; ++i)
        dropped.insert(jobName(i, FlowKind::Demo));
    QHash<QString, int> found;
    for (const QString &folder : std::as_const(setup.outs)) {
        for (const QString &name : names(QFile::encodeName(folder))) {
            QFile file(folder + "/" + name);
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != content)
                ++damaged;
            if (dropped.contains(name))
                ++found[name];
            else
                ++twice; // a second copy, numbered beside the first
        }
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (it.value() == 1)
            ++once;
        else
            twice += it.value() - 1;
    }
    waiting = names(QFile::encodeName(setup.in)).size();
    const int lost = count - int(found.size()) - waiting;
    QTextStream(stdout) << "census, " << count << " jobs of the demo flow, kill -9 at " << kills
                        << " points: " << once << " out once, " << lost << " lost, " << twice
                        << " twice, " << damaged << " damaged, " << waiting
                        << " still in the input" << Qt::endl;
    return once == count && lost == 0 && twice == 0 && damaged == 0 && waiting == 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    // The job counts: 1,000 and 10,000, or those given as arguments;
    // "--pairs=N" sets the number of server/mover pairs per count (3);
    // "--server-only" leaves the mover out (memory and latency figures);
    // "--threads" prints each server run's CPU per job by kind of thread;
    // "--idle=S" idles the drained server S seconds before its memory is
    // read (5); "--flow demo" (or "--flow=demo") adds a run of the demo
    // flow to each pair; "--restart" times the two restarts instead;
    // "--census" counts the jobs of a demo drop killed at four points.
    QList<int> counts;
    int pairs = 3;
    bool serverOnly = false;
    bool threads = false;
    bool demo = false;
    bool restart = false;
    bool census = false;
    QString reference;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--reference=")) {
            reference = QFileInfo(QString::fromLocal8Bit(arg.mid(12))).absoluteFilePath();
            if (!QFileInfo(reference).isExecutable()) {
                Bench::line(QStringLiteral("--reference names no program: ") + reference);
                return 2;
            }
        } else if (arg.startsWith("--pairs="))
            pairs = std::max(1, arg.mid(8).toInt());
        else if (arg == "--server-only")
            serverOnly = true;
        else if (arg == "--threads")
            threads = true;
        else if (arg.startsWith("--idle="))
            s_idleAfterDrainMs = std::max(0, arg.mid(7).toInt()) * 1000;
        else if (arg == "--flow=demo" || (arg == "--flow" && i + 1 < argc && QByteArray(argv[++i]) == "demo"))
            demo = true;
        else if (arg.startsWith("--flow")) {
            Bench::line(QStringLiteral("--flow takes \"demo\""));
            return 2;
        } else if (arg == "--restart")
            restart = true;
        else if (arg == "--census")
            census = true;
        else
            counts << std::max(1, arg.toInt());
    }
    if (census) {
        if (!censusRun(5000, {0.1, 0.35, 0.6, 0.85})) {
            Bench::line(QStringLiteral("census: a run failed or a job was lost, doubled or damaged"));
            ++failed;
        }
        return failed;
    }
    if (restart) {
        for (const bool kill : {false, true}) {
            if (!restartRun(kill ? 5000 : 10000, kill)) {
                Bench::line(QStringLiteral("restart %1: the run failed").arg(kill ? "after kill -9" : "after a clean stop"));
                ++failed;
            }
        }
        return failed;
    }
    if (counts.isEmpty())
        counts = {1000, 10000};
    QTextStream out(stdout);
    out << "folders under " << QDir::tempPath() << " on " << fileSystemOf(QDir::tempPath()) << "\n";
    for (const int count : counts) {
        std::vector<double> ratios, serverRates, moverRates, serverCpu, moverCpu, p50s, p99s,
            firsts, systemShares;
        std::vector<double> idleBefore, peaks, idleAfter;
        std::vector<double> demoRates, demoCpu, demoCpuRatios, demoMoverRatios;
        std::vector<double> groupRates, groupCpu, overGroup;
        std::vector<double> referenceRates, referenceCpu, cpuOverReference, rateOverReference;
        const FlowKind referenceKind = demo ? FlowKind::Demo : FlowKind::Move;
        for (int pair = 0; pair < pairs; ++pair) {
            ServerFigures server;
            if (!serverRun(count, FlowKind::Move, server)) {
                Bench::line(QStringLiteral("flow, %1 jobs: the server run failed").arg(count));
                ++failed;
                break;
            }
            ServerFigures demoServer;
            if (demo && !serverRun(count, FlowKind::Demo, demoServer)) {
                Bench::line(QStringLiteral("flow, %1 jobs: the demo flow's run failed").arg(count));
                ++failed;
                break;
            }
            ServerFigures referenceServer;
            if (!reference.isEmpty() && !serverRun(count, referenceKind, referenceServer, reference)) {
                Bench::line(QStringLiteral("flow, %1 jobs: the reference's run failed").arg(count));
                ++failed;
                break;
            }
            MoverFigures mover;
            MoverFigures groupMover;
            if (serverOnly) {
                mover.rate = qQNaN(); // no ratio
                groupMover.rate = qQNaN();
            } else {
                mover = moverRun(count);
                groupMover = moverRun(count, kMoverGroup);
            }
            if (mover.rate <= 0 || groupMover.rate <= 0) {
                Bench::line(QStringLiteral("flow, %1 jobs: the mover failed").arg(count));
                ++failed;
                break;
            }
            out << "  pair " << pair + 1 << ": server " << QString::number(server.rate, 'f', 0)
                << " jobs/s, " << ms(server.cpuPerJob) << " CPU/job; mover "
                << QString::number(mover.rate, 'f', 0) << " jobs/s, " << ms(mover.cpuPerJob)
                << " CPU/job; ratio " << QString::number(server.rate / mover.rate, 'f', 2)
                << "; drop written at " << QString::number(server.dropRate, 'f', 0)
                << " files/s" << Qt::endl;
            const ServerFigures &judged = demo ? demoServer : server;
            out << "          group-commit mover (one syncfs per " << kMoverGroup << " jobs) "
                << QString::number(groupMover.rate, 'f', 0) << " jobs/s, " << ms(groupMover.cpuPerJob)
                << " CPU/job; the " << (demo ? "demo flow" : "server") << "'s rate "
                << QString::number(judged.rate / groupMover.rate, 'f', 2) << "x its" << Qt::endl;
            groupRates.push_back(groupMover.rate);
            groupCpu.push_back(groupMover.cpuPerJob);
            overGroup.push_back(judged.rate / groupMover.rate);
            if (threads)
                out << server.threads;
            if (demo) {
                out << "          demo flow " << QString::number(demoServer.rate, 'f', 0) << " jobs/s, "
                    << ms(demoServer.cpuPerJob) << " CPU/job: CPU "
                    << QString::number(demoServer.cpuPerJob / server.cpuPerJob, 'f', 2)
                    << "x the Move's, rate " << QString::number(demoServer.rate / mover.rate, 'f', 2)
                    << "x the mover's" << Qt::endl;
                if (threads)
                    out << demoServer.threads;
                demoRates.push_back(demoServer.rate);
                demoCpu.push_back(demoServer.cpuPerJob);
                demoCpuRatios.push_back(demoServer.cpuPerJob / server.cpuPerJob);
                demoMoverRatios.push_back(demoServer.rate / mover.rate);
            }
            if (!reference.isEmpty()) {
                const ServerFigures &own = demo ? demoServer : server;
                out << "          reference " << QString::number(referenceServer.rate, 'f', 0)
                    << " jobs/s, " << ms(referenceServer.cpuPerJob) << " CPU/job: this build's CPU per job "
                    << QString::number(own.cpuPerJob / referenceServer.cpuPerJob, 'f', 2)
                    << "x, its rate " << QString::number(own.rate / referenceServer.rate, 'f', 2)
                    << "x the reference's" << Qt::endl;
                if (threads)
                    out << referenceServer.threads;
                referenceRates.push_back(referenceServer.rate);
                referenceCpu.push_back(referenceServer.cpuPerJob);
                cpuOverReference.push_back(own.cpuPerJob / referenceServer.cpuPerJob);
                rateOverReference.push_back(own.rate / referenceServer.rate);
            }
            ratios.push_back(server.rate / mover.rate);
            serverRates.push_back(server.rate);
            moverRates.push_back(mover.rate);
            serverCpu.push_back(server.cpuPerJob);
            systemShares.push_back(server.systemShare);
            moverCpu.push_back(mover.cpuPerJob);
            p50s.push_back(server.p50);
            p99s.push_back(server.p99);
            firsts.push_back(server.firstArrival);
            idleBefore.push_back(double(server.idleBefore));
            peaks.push_back(double(server.peak));
            idleAfter.push_back(double(server.idleAfter));
        }
        if (ratios.size() != size_t(pairs))
            continue;
        const qint64 idle = qint64(Bench::median(idleBefore));
        const qint64 peak = qint64(Bench::median(peaks));
        const qint64 after = qint64(Bench::median(idleAfter));
        out << "flow, " << count << " jobs (medians of " << pairs << " interleaved pairs): server "
            << QString::number(Bench::median(serverRates), 'f', 0) << " jobs/s, mover "
            << QString::number(Bench::median(moverRates), 'f', 0) << " jobs/s, ratio "
            << QString::number(Bench::median(ratios), 'f', 2) << " (target >= 2)" << Qt::endl
            << "  CPU per job: server " << ms(Bench::median(serverCpu)) << " (target <= 0.6 ms; "
            << QString::number(Bench::median(systemShares) * 100, 'f', 0) << "% system), mover "
            << ms(Bench::median(moverCpu)) << Qt::endl
            << "  first arrival " << QString::number(Bench::median(firsts), 'f', 3)
            << " s after the drop (target < " << QString::number(kReadinessSeconds + 0.5, 'f', 1)
            << " s); latency above readiness p50 " << QString::number(Bench::median(p50s), 'f', 3)
            << " s, p99 " << QString::number(Bench::median(p99s), 'f', 3) << " s" << Qt::endl
            << "  memory: idle " << mib(idle) << ", peak " << mib(peak) << " ("
            << (peak - idle) / count << " bytes per job above idle), after draining and "
            << s_idleAfterDrainMs / 1000 << " s idle " << mib(after) << Qt::endl;
        if (demo)
            out << "  demo flow: " << QString::number(Bench::median(demoRates), 'f', 0) << " jobs/s, "
                << ms(Bench::median(demoCpu)) << " CPU/job; CPU per job "
                << QString::number(Bench::median(demoCpuRatios), 'f', 2)
                << "x the Move's (target <= 1.3), rate "
                << QString::number(Bench::median(demoMoverRatios), 'f', 2)
                << "x the one-sync mover's (target >= 4)" << Qt::endl;
        out << "  group-commit mover: " << QString::number(Bench::median(groupRates), 'f', 0)
            << " jobs/s, " << ms(Bench::median(groupCpu)) << " CPU/job; the "
            << (demo ? "demo flow" : "server") << "'s rate "
            << QString::number(Bench::median(overGroup), 'f', 2) << "x its (target >= 1.2)" << Qt::endl;
        if (!reference.isEmpty())
            out << "  against the reference (" << reference << ", the "
                << (demo ? "demo flow" : "Move") << "): reference "
                << QString::number(Bench::median(referenceRates), 'f', 0) << " jobs/s, "
                << ms(Bench::median(referenceCpu)) << " CPU/job; this build's CPU per job "
                << QString::number(Bench::median(cpuOverReference), 'f', 2)
                << "x (target <= 1), its rate " << QString::number(Bench::median(rateOverReference), 'f', 2)
                << "x (target >= 1) the reference's" << Qt::endl;
    }
    return failed;
}
