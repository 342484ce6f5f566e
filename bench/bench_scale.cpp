// The server program at scale: many flows of several shapes, every file of
// all of them dropped at once, the server left to drain the lot. The shapes
// take turns over the flows:
//   demo       the demo's flow (scripts/demo-flow): one input folder, four
//              filter connections, four end folders;
//   chain      in -> a folder the server manages itself -> out;
//   hierarchy  a submit hierarchy of four subfolders -> out;
//   originals  a folder that leaves its originals in place -> out;
//   script     in -> a script element that sends each job on -> out;
//   checkpoint in -> a checkpoint, where each job waits for a person's
//              decision (counted out once it waits there) -> out.
// Every end folder strips the job's prefix.
//
// Prints the server's peak memory (VmHWM) and its most open descriptors
// (sampled every 50 ms), the drain (from the start of the drop to the last
// arrival), jobs per second and CPU per job, how soon each flow's first job
// came out as a fraction of the drain (largest, median, and largest by
// shape: a flow held back behind the others shows there), each shape's
// share of its jobs out at half the drain, and the jobs lost or out twice.
//
//   bench_scale [--flows=N] [--jobs=M] [--readiness=S] [--keep]
// The defaults (10 flows, 10,000 jobs) make a quick run; the figure the
// server is held to is that of --flows=100 --jobs=200000.
#include "bench/benchserver.h"
#include "bench/benchsupport.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum class Shape { Demo, Chain, Hierarchy, Originals, Script, Checkpoint };
constexpr int kShapes = 6;
const char *const kShapeNames[] = {"demo", "chain", "hierarchy", "originals", "script", "checkpoint"};
const char *const kDemoOutputs[] = {"Output/PDF", "Output/Images", "Output/Text", "Output/Other"};
const char *const kDemoSuffixes[] = {"pdf", "jpg", "txt", "zip"};
constexpr int kShops = 4; // subfolders of a hierarchy

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString element(int id, const QString &type, const QString &name, const QString &more)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", type)
        + field("Name", name) + more + field("Xpos", "0") + field("Ypos", "0") + "</Fields></Object>";
}

QString move(int id, int from, int to)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id) + field("Type", "Move")
        + field("Name", QString()) + field("Sourceobject", QString::number(from))
        + field("Destobject", QString::number(to)) + field("Hold", "No") + "</Fields></Object>";
}

QString endFolder(int id, const QString &path)
{
    return element(id, "Folder", "Out", field("Path", path) + field("StripUnikName", "Yes")
                                            + field("DuplicateLogic", "Add version number"));
}

QByteArray flowFile(int id, const QString &objects, int lastId)
{
    const QString name = QStringLiteral("Scale %1").arg(id);
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"" + QString::number(id)
            + "\" State=\"Ready\"><Header><Fields>" + field("Name", name) + field("FlowFolder", name)
            + field("TimeStamp", "01.01.2026 00:00:00.000") + field("LastObjId", QString::number(lastId))
            + "</Fields></Header>" + objects + "</Data>\n")
        .toUtf8();
}

// The script package every script flow runs: each job goes on along the
// element's one outgoing connection. Written into `folder`; its path, or
// empty when it could not be made.
QString sendOnPackage(const QString &folder)
{
    const QString source = folder + "/sendon";
    QDir().mkpath(source);
    const QString declaration = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Object><ElementFields>"
        "<Name Type=\"string\" Editor=\"hide\">Bench~Send on</Name>"
        "<Tooltip Type=\"string\" Editor=\"hide\">Sends each job on</Tooltip>"
        "<IncomingConnections Editor=\"hide\">Yes</IncomingConnections>"
        "<OutgoingConnections Editor=\"hide\">Unlimited</OutgoingConnections>"
        "<ConnectionType Editor=\"hide\">Move</ConnectionType>"
        "<ScriptFunctions Editor=\"hide\">jobArrived</ScriptFunctions>"
        "<ExecutionMode Editor=\"hide\">Concurrent</ExecutionMode>"
        "<ExecutionGroup Editor=\"hide\"></ExecutionGroup>"
        "<PositionInElementPane Editor=\"hide\">Custom:1</PositionInElementPane>"
        "</ElementFields><ConnectionFields/></Object>\n");
    const QByteArray program = "function jobArrived(s : Wendro, job : Job)\n"
                               "{\n"
                               "    job.sendTo(s.getOutConnections().at(0), job.getPath());\n"
                               "}\n";
    if (!Bench::writeText(source + "/declaration.xml", declaration.toUtf8())
        || !Bench::writeText(source + "/program.js", program))
        return QString();
    DVCore::ScriptPackageManifest manifest;
    manifest.setField(QStringLiteral("ScripterInstanceName"), QStringLiteral("Bench~Send on"));
    manifest.setField(QStringLiteral("ScriptPackageFormatVersion"), QStringLiteral("1.0"));
    manifest.setField(QStringLiteral("ScriptDeclarationFile"), QStringLiteral("declaration.xml"));
    manifest.addScriptProgramFiles(DVCore::ScriptProgramFiles(QStringLiteral("JavaScript"), QStringLiteral("program.js")));
    manifest.setField(QStringLiteral("ScriptIconFile"), QString());
    if (!manifest.save(source + "/manifest.xml"))
        return QString();
    const QString path = folder + "/SendOn.sscript";
    if (!DVCore::ScriptPackageManager::createPackage(
            path, {source + "/declaration.xml", source + "/program.js", source + "/manifest.xml"}, false))
        return QString();
    return path;
}

struct FlowSetup
{
    Shape shape = Shape::Demo;
    QString in;       // where its files are dropped
    QStringList outs; // its end folders
    QString warmupOut;
};

// The flow `id` of `shape` below `base`, its file in `flows`.
bool makeFlow(int id, Shape shape, const QString &base, const QString &flows, const QString &package,
              FlowSetup &flow)
{
    flow.shape = shape;
    const QString out = base + "/out";
    const QString flowPath = flows + QStringLiteral("/Flow_%1.xml").arg(id);
    switch (shape) {
    case Shape::Demo: {
        flow.in = base + "/Input";
        for (const char *end : kDemoOutputs)
            flow.outs << base + "/" + QLatin1String(end);
        flow.warmupOut = base + "/Output/Text";
        QDir().mkpath(base);
        QProcess script;
        script.start(QStringLiteral("python3"), {QStringLiteral(LOMVARD_DEMO_FLOW), base, flowPath,
                                                 base + "/records.ini"});
        if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit
            || script.exitCode() != 0)
            return false;
        // The demo's flow is flow 1 by one name: this one gets its own.
        QFile file(flowPath);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = file.readAll();
        file.close();
        text.replace("<Data Id=\"1\"", "<Data Id=\"" + QByteArray::number(id) + "\"");
        text.replace(">Sort files by type<", ">Sort files by type " + QByteArray::number(id) + "<");
        Bench::writeText(flowPath, text);
        break;
    }
    case Shape::Chain:
        flow.in = base + "/in";
        flow.outs << out;
        Bench::writeText(flowPath, flowFile(id,
                                            element(1, "Folder", "In", field("Path", flow.in))
                                                + element(2, "Folder", "Between", field("Path", "#automanaged#"))
                                                + endFolder(3, out) + move(4, 1, 2) + move(5, 2, 3),
                                            5));
        break;
    case Shape::Hierarchy:
        flow.in = base + "/in";
        flow.outs << out;
        for (int shop = 0; shop < kShops; ++shop)
            QDir().mkpath(flow.in + QStringLiteral("/shop%1").arg(shop));
        Bench::writeText(flowPath,
                         flowFile(id,
                                  element(1, "SubmitHierarchy", "Shops",
                                          field("Path", flow.in) + field("ScanEvery", "Default")
                                              + field("SubfolderLevels", "1"))
                                      + endFolder(2, out) + move(3, 1, 2),
                                  3));
        break;
    case Shape::Originals:
        flow.in = base + "/in";
        flow.outs << out;
        Bench::writeText(flowPath,
                         flowFile(id,
                                  element(1, "Folder", "In",
                                          field("Path", flow.in) + field("LeaveOriginals", "Yes")
                                              + field("ScanEvery", "Default"))
                                      + endFolder(2, out) + move(3, 1, 2),
                                  3));
        break;
    case Shape::Script:
        flow.in = base + "/in";
        flow.outs << out;
        Bench::writeText(flowPath, flowFile(id,
                                            element(1, "Folder", "In", field("Path", flow.in))
                                                + element(2, "ScriptElement", "Send on",
                                                          field("ScriptPackage", package))
                                                + endFolder(3, out) + move(4, 1, 2) + move(5, 2, 3),
                                            5));
        break;
    case Shape::Checkpoint:
        // Its jobs are out once they wait in the checkpoint for a person's
        // decision (under their prefix).
        flow.in = base + "/in";
        flow.outs << base + "/checkpoint";
        flow.warmupOut = base + "/checkpoint";
        QDir().mkpath(out);
        Bench::writeText(flowPath, flowFile(id,
                                            element(1, "Folder", "In", field("Path", flow.in))
                                                + element(2, "Checkpoint", "Approve",
                                                          field("Path", base + "/checkpoint"))
                                                + endFolder(3, out) + move(4, 1, 2) + move(5, 2, 3),
                                            5));
        break;
    }
    if (flow.warmupOut.isEmpty())
        flow.warmupOut = out;
    QDir().mkpath(flow.in);
    for (const QString &end : std::as_const(flow.outs))
        QDir().mkpath(end);
    return true;
}

// Where job `job` of a flow is dropped, below its input folder.
QString dropFolder(const FlowSetup &flow, int job)
{
    if (flow.shape == Shape::Hierarchy)
        return flow.in + QStringLiteral("/shop%1").arg(job % kShops);
    return flow.in;
}

QString jobName(int flow, int job, Shape shape)
{
    const char *suffix = shape == Shape::Demo ? kDemoSuffixes[job % 4] : "pdf";
    return QStringLiteral("f%1_j%2.%3")
        .arg(flow, 3, 10, QLatin1Char('0'))
        .arg(job, 7, 10, QLatin1Char('0'))
        .arg(QLatin1String(suffix));
}

// A name as dropped: the prefix a job keeps where it waits (a checkpoint)
// taken off.
QString plainName(const QString &name)
{
    static const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    return QString(name).remove(prefix);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MiB");
}

int intArgument(const QStringList &arguments, const QString &name, int fallback)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1).toInt();
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int flowCount = std::max(1, intArgument(arguments, "--flows", 10));
    const int jobCount = std::max(flowCount, intArgument(arguments, "--jobs", 10000));
    const int readiness = std::max(1, intArgument(arguments, "--readiness", 1));
    const int perFlow = jobCount / flowCount;

    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    // "--keep": the data root stays, for a look at the server's log.
    if (arguments.contains(QStringLiteral("--keep"))) {
        root.setAutoRemove(false);
        Bench::line(QStringLiteral("data root kept at %1").arg(root.path()));
    }
    const QString data = root.path() + "/data";
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    const QString records = data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    QDir().mkpath(appData + "/flows");
    QDir().mkpath(QFileInfo(records).absolutePath());

    const QString package = sendOnPackage(root.path() + "/packages");
    if (package.isEmpty()) {
        Bench::line(QStringLiteral("the script package could not be made"));
        return 1;
    }
    std::vector<FlowSetup> flows(size_t(flowCount) + 1); // by flow id, from 1
    QStringList ids;
    for (int id = 1; id <= flowCount; ++id) {
        const Shape shape = Shape((id - 1) % kShapes);
        if (!makeFlow(id, shape, root.path() + QStringLiteral("/flow%1").arg(id), appData + "/flows",
                      package, flows[size_t(id)])) {
            Bench::line(QStringLiteral("flow %1 could not be made").arg(id));
            return 1;
        }
        ids << QString::number(id);
    }
    // Quoted: a ';' would start a comment.
    Bench::writeText(records,
                     "[General]\nFlowsToReactivate=\"" + ids.join(QLatin1Char(';')).toUtf8() + "\"\n");

    QFile shipped(QStringLiteral(LOMVARD_PREFERENCES));
    quint16 designerPort = 0;
    quint16 clientPort = 0;
    if (!shipped.open(QIODevice::ReadOnly) || !Bench::freePorts(designerPort, clientPort))
        return 1;
    QByteArray preferences = shipped.readAll();
    if (!Bench::setPreference(preferences, "Processing/ProcessFileOnlyAfterSeconds",
                              QByteArray::number(readiness))
        || !Bench::setPreference(preferences, "InternalCommunication/PortForListeningToOmvika",
                                 QByteArray::number(designerPort))
        || !Bench::setPreference(preferences, "InternalCommunication/PortForListeningToMirabo",
                                 QByteArray::number(clientPort)))
        return 1;
    Bench::writeText(appData + "/settings/settingsNew.xml", preferences);
    Bench::writeText(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                     "[General]\nSettingsFolder=" + (appData + "/settings").toUtf8() + "\n");

    QProcess server;
    server.setProcessEnvironment(Bench::serverEnvironment(data, root.path()));
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(root.path() + "/server.out", QIODevice::Append);
    server.start(QStringLiteral(LOMVARD_SERVICE), {QStringLiteral("-e")});
    if (!server.waitForStarted(10000))
        return 1;
    const auto stop = [&] {
        server.terminate();
        if (!server.waitForFinished(120000))
            server.kill();
    };

    // Warm-up: every flow is active once one file went through it.
    QElapsedTimer clock;
    clock.start();
    for (int id = 1; id <= flowCount; ++id)
        Bench::writeText(dropFolder(flows[size_t(id)], 0) + QStringLiteral("/warm%1.txt").arg(id), "x");
    for (int id = 1; id <= flowCount; ++id) {
        const QString warm = QStringLiteral("warm%1.txt").arg(id);
        const QString out = flows[size_t(id)].warmupOut;
        QString arrived;
        const auto found = [&] {
            for (const QString &name : entries(out)) {
                if (plainName(name) == warm)
                    arrived = out + QLatin1Char('/') + name;
            }
            return !arrived.isEmpty();
        };
        while (!found()) {
            if (clock.elapsed() > 120000 || server.state() != QProcess::Running) {
                Bench::line(QStringLiteral("flow %1 did not start").arg(id));
                stop();
                return 1;
            }
            QThread::msleep(20);
        }
        // One that waits in a checkpoint stays there.
        if (flows[size_t(id)].shape != Shape::Checkpoint)
            QFile::remove(arrived);
    }
    const qint64 pid = server.processId();
    QThread::msleep(500);
    const qint64 idleBefore = Bench::statusBytes(pid, "VmRSS");
    const int descriptorsBefore = Bench::openDescriptors(pid);

    // Arrivals through inotify on every end folder; an overflowed queue
    // falls back to reading them.
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0)
        return 1;
    QHash<int, int> flowOfWatch;
    for (int id = 1; id <= flowCount; ++id) {
        for (const QString &out : std::as_const(flows[size_t(id)].outs)) {
            const int watch =
                ::inotify_add_watch(notify, QFile::encodeName(out).constData(), IN_MOVED_TO | IN_CREATE);
            if (watch < 0)
                return 1;
            flowOfWatch.insert(watch, id);
        }
    }
    QHash<QString, int> expected; // name -> index of its job
    std::vector<int> flowOf;
    for (int id = 1; id <= flowCount; ++id) {
        for (int job = 0; job < perFlow; ++job) {
            expected.insert(jobName(id, job, flows[size_t(id)].shape), int(flowOf.size()));
            flowOf.push_back(id);
        }
    }
    const int total = int(flowOf.size());

    // The descriptors, sampled on a thread of their own.
    std::atomic<bool> sampling{true};
    std::atomic<int> mostDescriptors{descriptorsBefore};
    QString atMost; // what they pointed at near the most, written by the sampler
    std::thread sampler([&] {
        int described = 0;
        while (sampling.load()) {
            const int now = Bench::openDescriptors(pid);
            if (now > mostDescriptors.load())
                mostDescriptors.store(now);
            if (now > described + described / 10 + 20) {
                described = now;
                atMost = Bench::descriptorTargets(pid);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::vector<qint64> arrived(size_t(total), -1);
    std::vector<qint64> firstOut(size_t(flowCount) + 1, -1);
    int seen = 0;
    const auto arrival = [&](const QString &name, qint64 now) {
        const int index = expected.value(plainName(name), -1);
        if (index < 0 || arrived[size_t(index)] >= 0)
            return;
        arrived[size_t(index)] = now;
        ++seen;
        qint64 &first = firstOut[size_t(flowOf[size_t(index)])];
        if (first < 0)
            first = now;
    };
    const auto readFolders = [&](qint64 now) {
        for (int id = 1; id <= flowCount; ++id) {
            for (const QString &out : std::as_const(flows[size_t(id)].outs)) {
                for (const QString &name : entries(out))
                    arrival(name, now);
            }
        }
    };
    const qint64 limit = (300 + total / 100) * qint64(1000000000);
    // No sync before the drop: on a shared machine it waits for everyone's
    // writes, and what is measured here is memory and turns, not the disk.
    const double cpuStart = Bench::processCpuSeconds(pid);
    clock.restart();
    // The arrivals are read while the drop is still written: a job out
    // before the drop's end is counted when it came, not when the drop
    // ended (with a long drop every flow's first job would seem to wait
    // for it). Only this thread touches the arrivals until it is joined.
    std::atomic<bool> serverGone{false};
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        while (seen < total && clock.nsecsElapsed() < limit && !serverGone.load()) {
            if (Bench::readArrivals(notify, 200,
                                    [&](const QString &name) { arrival(name, clock.nsecsElapsed()); }))
                readFolders(clock.nsecsElapsed());
            if (seen < total)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        readerDone.store(true);
    });
    // All flows' files at once, the flows in turn.
    for (int job = 0; job < perFlow; ++job) {
        for (int id = 1; id <= flowCount; ++id) {
            const FlowSetup &flow = flows[size_t(id)];
            Bench::writeText(dropFolder(flow, job) + QLatin1Char('/') + jobName(id, job, flow.shape),
                             QByteArray(200, 'p'));
        }
    }
    const qint64 dropped = clock.nsecsElapsed();
    // The reader ends by itself once all are out or the time is up; a
    // server that ended meanwhile ends it too.
    while (!readerDone.load()) {
        if (server.state() != QProcess::Running)
            serverGone.store(true);
        QThread::msleep(100);
    }
    reader.join();
    ::close(notify);
    const double cpuEnd = Bench::processCpuSeconds(pid);
    // A job out twice shows a second time in an end folder under a version
    // number; give late ones a moment.
    QThread::msleep(2000);
    sampling.store(false);
    sampler.join();
    const qint64 peak = Bench::statusBytes(pid, "VmHWM");
    stop();

    int lost = 0;
    int twice = 0;
    int present = 0;
    QSet<QString> counted;
    for (int id = 1; id <= flowCount; ++id) {
        for (const QString &out : std::as_const(flows[size_t(id)].outs)) {
            for (const QString &name : entries(out)) {
                const QString plain = plainName(name);
                if (expected.contains(plain) && !counted.contains(plain)) {
                    counted.insert(plain);
                    ++present;
                } else if (!plain.startsWith(QLatin1String("warm"))) {
                    ++twice;
                }
            }
        }
    }
    lost = total - present;

    const qint64 last = seen > 0 ? *std::max_element(arrived.begin(), arrived.end()) : clock.nsecsElapsed();
    const double drain = last / 1e9;
    std::vector<double> fractions;
    std::vector<double> byShape(kShapes, 0);
    int neverOut = 0;
    for (int id = 1; id <= flowCount; ++id) {
        if (firstOut[size_t(id)] < 0) {
            ++neverOut;
            continue;
        }
        const double fraction = double(firstOut[size_t(id)]) / double(std::max<qint64>(1, last));
        fractions.push_back(fraction);
        double &shapeMost = byShape[size_t(flows[size_t(id)].shape)];
        shapeMost = std::max(shapeMost, fraction);
    }
    // By shape: the share of its jobs out at half the drain, and when its
    // last came out: a shape whose batch holds back the others is through
    // early while theirs lag.
    std::vector<int> outByHalf(kShapes, 0), jobsOf(kShapes, 0);
    std::vector<qint64> lastOf(kShapes, 0);
    for (int index = 0; index < total; ++index) {
        const size_t shape = size_t(flows[size_t(flowOf[size_t(index)])].shape);
        ++jobsOf[shape];
        const qint64 at = arrived[size_t(index)];
        if (at < 0)
            continue;
        if (at <= last / 2)
            ++outByHalf[shape];
        lastOf[shape] = std::max(lastOf[shape], at);
    }
    QString progress;
    for (int shape = 0; shape < std::min(kShapes, flowCount); ++shape)
        progress += QStringLiteral(" %1 %2 % (last out at %3)")
                        .arg(QLatin1String(kShapeNames[shape]))
                        .arg(100.0 * outByHalf[size_t(shape)] / std::max(1, jobsOf[size_t(shape)]), 0, 'f', 0)
                        .arg(double(lastOf[size_t(shape)]) / double(std::max<qint64>(1, last)), 0, 'f', 2);
    QString shapes;
    for (int shape = 0; shape < std::min(kShapes, flowCount); ++shape)
        shapes += QStringLiteral(" %1 %2 (%3 s)")
                      .arg(QLatin1String(kShapeNames[shape]))
                      .arg(byShape[size_t(shape)], 0, 'f', 3)
                      .arg(byShape[size_t(shape)] * drain, 0, 'f', 1);

    Bench::line(QStringLiteral("%1 flows, %2 jobs (%3 a flow), readiness %4 s")
                    .arg(flowCount)
                    .arg(total)
                    .arg(perFlow)
                    .arg(readiness));
    Bench::line(QStringLiteral("drop written in %1 s").arg(dropped / 1e9, 0, 'f', 1));
    Bench::line(QStringLiteral("drain %1 s, %2 jobs/s, CPU %3 ms/job")
                    .arg(drain, 0, 'f', 1)
                    .arg(seen / std::max(1e-9, drain), 0, 'f', 0)
                    .arg((cpuEnd - cpuStart) * 1000 / std::max(1, seen), 0, 'f', 3));
    Bench::line(QStringLiteral("peak RSS %1 (idle before the drop %2), %3 KB/job above it")
                    .arg(mib(peak), mib(idleBefore))
                    .arg(double(peak - idleBefore) / 1024 / std::max(1, total), 0, 'f', 2));
    Bench::line(QStringLiteral("peak descriptors %1 (before the drop %2); near the peak: %3")
                    .arg(mostDescriptors.load())
                    .arg(descriptorsBefore)
                    .arg(atMost));
    Bench::line(QStringLiteral("first job out, fraction of the drain: max %1, median %2; max by shape:%3%4")
                    .arg(fractions.empty() ? 0 : *std::max_element(fractions.begin(), fractions.end()), 0, 'f', 3)
                    .arg(median(fractions), 0, 'f', 3)
                    .arg(shapes)
                    .arg(neverOut ? QStringLiteral("; %1 flows none out").arg(neverOut) : QString()));
    Bench::line(QStringLiteral("out at half the drain, by shape:%1").arg(progress));
    Bench::line(QStringLiteral("arrived %1, lost %2, twice %3").arg(seen).arg(lost).arg(twice));
    // The server leaves some of what it made read-only; the data root goes
    // all the same.
    if (root.autoRemove())
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), root.path()});
    return lost == 0 && twice == 0 ? 0 : 2;
}
