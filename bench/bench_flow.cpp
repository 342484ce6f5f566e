// The server program end to end against a minimal mover doing the same
// durable work: N small files dropped into the input folder of a
// folder -> folder flow, each picked up, given a ticket and a prefix, moved
// to the output folder (which strips the prefix again). The mover does per
// file what that road must do at the least: rename in (the prefix), a 1 KB
// ticket written, fdatasync'ed and renamed into place, rename out.
//
// Figures: jobs per second while the server works (first to last arrival)
// beside the mover's rate (the median of three runs; target: at least
// half), and the median latency of a job from its drop to its arrival, less
// the readiness wait, against one scan interval of the input folder plus
// 50 ms.
#include "bench/benchsupport.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

// The input folder's scan interval (the server's default) and the
// readiness wait: a file is ready at its second sighting, at most one
// second after the first when it has not changed.
constexpr double kScanSeconds = 10.0;
constexpr double kReadinessSeconds = 1.0;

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

using Bench::writeText;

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

QString jobName(int i)
{
    return QStringLiteral("job%1.pdf").arg(i, 6, 10, QLatin1Char('0'));
}

// One server run on a data root of its own. Returns false when it failed.
bool serverRun(int count, double &rate, double &medianLatency, double &total)
{
    QTemporaryDir dir;
    const QString data = dir.path() + "/data";
    const QString in = dir.path() + "/in";
    const QString out = dir.path() + "/out";
    QDir().mkpath(in);
    QDir().mkpath(out);
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    writeText(appData + "/flows/Flow_1.xml", flowXml(in, out).toUtf8());
    writeText(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
              "[General]\nFlowsToReactivate=1\n");
    // The server's preferences are the shipped ones but for the readiness
    // wait, one second (five by default) so that the figures show the road.
    QFile shipped(QStringLiteral(LOMVARD_PREFERENCES));
    if (!shipped.open(QIODevice::ReadOnly))
        return false;
    QByteArray preferences = shipped.readAll();
    const QByteArray marker = "QSettingsKey=\"Processing/ProcessFileOnlyAfterSeconds\"";
    const qsizetype at = preferences.indexOf(marker);
    if (at < 0)
        return false;
    const qsizetype start = preferences.indexOf('>', at) + 1;
    preferences.replace(start, preferences.indexOf('<', start) - start,
                        QByteArray::number(int(kReadinessSeconds)));
    writeText(appData + "/settings/settingsNew.xml", preferences);
    writeText(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
              "[General]\nSettingsFolder=" + (appData + "/settings").toUtf8() + "\n");
    const QProcessEnvironment env = Bench::serverEnvironment(data, dir.path());
    QProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(dir.path() + "/server.out");
    server.start(QStringLiteral(LOMVARD_SERVICE), {"-e"});
    if (!server.waitForStarted(10000))
        return false;
    const QByteArray outBytes = QFile::encodeName(out);

    // Warm-up: the flow is active once one file went through.
    writeText(in + "/warmup.txt", "x");
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(out + "/warmup.txt")) {
        if (wait.elapsed() > 60000 || server.state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    QFile::remove(out + "/warmup.txt");

    ::sync(); // the drop starts from a quiet disk, as each mover run does
    std::vector<qint64> dropped(count);
    QHash<QString, int> index;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        const QString name = jobName(i);
        index.insert(name, i);
        writeText(in + "/" + name, QByteArray(200, 'p'));
        dropped[i] = clock.nsecsElapsed();
    }
    // Arrivals are seen through inotify so that looking costs the server
    // nothing (a directory read every few milliseconds would take a core
    // of a small machine); an overflowed queue falls back to reading the
    // folder.
    std::vector<qint64> arrived(count, -1);
    int seen = 0;
    const auto arrival = [&](const QString &name, qint64 now) {
        const int i = index.value(name, -1);
        if (i >= 0 && arrived[i] < 0) {
            arrived[i] = now;
            ++seen;
        }
    };
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0 || ::inotify_add_watch(notify, outBytes.constData(), IN_MOVED_TO | IN_CREATE) < 0)
        return false;
    for (const QString &name : names(outBytes))
        arrival(name, clock.nsecsElapsed());
    const qint64 limit = (120 + count / 50) * qint64(1000000000);
    alignas(inotify_event) char buffer[64 * 1024];
    while (seen < count && clock.nsecsElapsed() < limit) {
        pollfd ready{notify, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0)
            continue;
        const ssize_t got = ::read(notify, buffer, sizeof buffer);
        const qint64 now = clock.nsecsElapsed();
        bool overflow = false;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                overflow = true;
            else if (event->len > 0)
                arrival(QString::fromUtf8(event->name), now);
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
        if (overflow) {
            for (const QString &name : names(outBytes))
                arrival(name, now);
        }
    }
    ::close(notify);
    server.terminate();
    server.waitForFinished(60000);
    if (seen < count) {
        Bench::line(QStringLiteral("  only %1 of %2 jobs arrived").arg(seen).arg(count));
        return false;
    }
    const qint64 first = *std::min_element(arrived.begin(), arrived.end());
    const qint64 last = *std::max_element(arrived.begin(), arrived.end());
    rate = count / std::max(1e-9, (last - first) / 1e9);
    total = (last - dropped[0]) / 1e9;
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i)
        latencies.push_back((arrived[i] - dropped[i]) / 1e9);
    medianLatency = Bench::median(latencies);
    return true;
}

// The mover: the same durable work by plain system calls.
double moverRun(int count)
{
    QTemporaryDir dir;
    const QByteArray in = QFile::encodeName(dir.path() + "/in");
    const QByteArray out = QFile::encodeName(dir.path() + "/out");
    const QByteArray tickets = QFile::encodeName(dir.path() + "/tickets");
    for (const QByteArray &folder : {in, out, tickets})
        QDir().mkpath(QFile::decodeName(folder));
    for (int i = 0; i < count; ++i)
        writeText(QFile::decodeName(in) + "/" + jobName(i), QByteArray(200, 'p'));
    const QByteArray ticket(1024, 't');
    char from[4096], prefixed[4096], temp[4096], placed[4096], to[4096];
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        const QByteArray name = jobName(i).toUtf8();
        std::snprintf(from, sizeof from, "%s/%s", in.constData(), name.constData());
        std::snprintf(prefixed, sizeof prefixed, "%s/_%05d_%s", in.constData(), i, name.constData());
        std::snprintf(temp, sizeof temp, "%s/.t%05d", tickets.constData(), i);
        std::snprintf(placed, sizeof placed, "%s/%05d.xml", tickets.constData(), i);
        std::snprintf(to, sizeof to, "%s/%s", out.constData(), name.constData());
        if (::rename(from, prefixed) != 0)
            return -1;
        const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::write(fd, ticket.constData(), ticket.size()) != ticket.size()
            || ::fdatasync(fd) != 0 || ::close(fd) != 0)
            return -1;
        if (::rename(temp, placed) != 0 || ::rename(prefixed, to) != 0)
            return -1;
    }
    return count / (timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    // The job counts: 1,000 and 10,000, or those given as arguments.
    QList<int> counts{1000, 10000};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; ++i)
            counts << std::max(1, QByteArray(argv[i]).toInt());
    }
    for (const int count : counts) {
        double rate = 0, latency = 0, total = 0;
        if (!serverRun(count, rate, latency, total)) {
            Bench::line(QStringLiteral("flow, %1 jobs: the server run failed").arg(count));
            ++failed;
            continue;
        }
        // The mover's rate swings with what the disk still writes back of
        // the run before: its median of three runs, each from a synced disk
        // (as the server's drop is).
        std::vector<double> movers;
        for (int run = 0; run < 3; ++run) {
            ::sync();
            movers.push_back(moverRun(count));
        }
        const double mover = Bench::median(movers);
        const double above = latency - kReadinessSeconds;
        QTextStream(stdout) << "flow, " << count << " jobs: server " << QString::number(rate, 'f', 0)
                            << " jobs/s, mover " << QString::number(mover, 'f', 0)
                            << " jobs/s, ratio " << QString::number(rate / mover, 'f', 2)
                            << " (target >= 0.5); drop to last arrival "
                            << QString::number(total, 'f', 2) << " s; median latency "
                            << QString::number(latency, 'f', 3) << " s, above readiness "
                            << QString::number(above, 'f', 3) << " s (target < "
                            << QString::number(kScanSeconds + 0.05, 'f', 2) << " s)" << Qt::endl;
    }
    return failed;
}
