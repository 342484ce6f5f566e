// The client service under polling: the server program with a flow whose
// checkpoint holds a few jobs, and 8 clients on loopback that each send one
// request per connection with their user name and password (HTTP basic
// authentication), as remote users' clients do. For a fixed time they ask
// for the checkpoint's job list, then for the server's status line (the
// same login, next to no work), then CheckConnect (no login at all).
//
// Figures: requests per second of each and the ratio job list / status
// (target: at least 0.6); then 50 clients that each ask for the job list
// once a second, and the cores the server uses meanwhile (target: under
// one, with 5,000 waiting jobs), and the same for the list with a row for
// each job (GetCheckpointJobsInfo). Usage: bench_clientservice [seconds per
// phase] [clients] [jobs].
#include "bench/benchsupport.h"
#include "core/jobs/userdatabase.h"
#include "core/jobs/userdbmanager.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

const QString kUser = QStringLiteral("poller");
const QString kPassword = QStringLiteral("Pr00f-reader");
const QString kFlowId = QStringLiteral("1");
const QString kCheckpointId = QStringLiteral("4");
// The clients of the polling phase.
constexpr int kPollers = 50;

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString element(const QString &id, const QString &type, const QString &name, const QString &path)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id)
        + field("Type", type) + field("Name", name) + field("Path", path)
        + QStringLiteral("</Fields></Object>");
}

QString connection(const QString &id, const QString &from, const QString &to)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id)
        + field("Type", "Move") + field("Name", "To " + to) + field("Sourceobject", from)
        + field("Destobject", to) + field("Hold", "No") + QStringLiteral("</Fields></Object>");
}

// Input folder 1 and submit point 6 lead into checkpoint 4, whose jobs wait
// for a decision before going on to folder 2.
QString flowXml(const QString &root)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"%1\" "
                          "State=\"Ready\"><Header><Fields>")
               .arg(kFlowId)
        + field("Name", "Proofs") + field("FlowFolder", "Proofs") + field("LastObjId", "7")
        + QStringLiteral("</Fields></Header>") + element("1", "Folder", "Drop", root + "/in")
        + element("6", "SubmitPoint", "Upload", root + "/sp")
        + element("4", "Checkpoint", "Approve", root + "/cp")
        + element("2", "Folder", "Approved", root + "/out") + connection("3", "1", "4")
        + connection("7", "6", "4") + connection("5", "4", "2") + QStringLiteral("</Data>\n");
}

using Bench::setPreference;
using Bench::writeText;


quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QByteArray envelope(const QByteArray &operation, const QByteArray &children = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body><mirabo:"
        + operation + ">" + children + "</mirabo:" + operation
        + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

QByteArray text(const char *name, const QString &value)
{
    return QByteArray("<") + name + ">" + value.toHtmlEscaped().toUtf8()
        + "</" + name + ">";
}

QByteArray httpPost(quint16 port, const QByteArray &body, bool withLogin)
{
    QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\nConnection: close\r\n";
    if (withLogin)
        request += "Authorization: Basic " + (kUser + ':' + kPassword).toUtf8().toBase64() + "\r\n";
    return request + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One request on a connection of its own; the whole answer, or empty after
// ten seconds.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(request);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000) {
        socket.waitForReadyRead(200);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

bool answered(const QByteArray &answer, const QByteArray &expected)
{
    return answer.startsWith("HTTP/1.1 200") && answer.contains(expected);
}

struct Phase {
    double perSecond = 0;
    int failed = 0;
    QByteArray failure; // the first failed answer
};

// `clients` threads send `request` again and again for `seconds`.
Phase hammer(quint16 port, const QByteArray &request, const QByteArray &expected, int clients,
             double seconds)
{
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    QByteArray failure;
    QMutex failureMutex; // guards failure
    QElapsedTimer clock;
    const qint64 limit = qint64(seconds * 1e9);
    std::vector<std::unique_ptr<QThread>> threads;
    clock.start();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(QThread::create([&] {
            while (clock.nsecsElapsed() < limit) {
                const QByteArray answer = exchange(port, request);
                if (answered(answer, expected)) {
                    ++done;
                    continue;
                }
                if (failed++ == 0) {
                    QMutexLocker locker(&failureMutex);
                    failure = answer.left(600);
                }
            }
        }));
        threads.back()->start();
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait(qint64(seconds * 1000) + 30000);
    Phase phase;
    phase.perSecond = done / (clock.nsecsElapsed() / 1e9);
    phase.failed = failed;
    phase.failure = failure;
    return phase;
}

// The CPU time (user and system) process `pid` has used so far, in
// seconds; negative when it can't be read.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command's name, which ends with the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks > 0 ? ticks : 100);
}

struct Polling {
    double cores = -1; // the server's CPU per second of the phase
    double cpuMsPerRequest = 0;
    int answered = 0;
    int failed = 0;
    QByteArray failure;
};

// `clients` threads each send `request` once a second for `seconds`, as
// the clients of a checkpoint poll its list: what the server's CPU does
// meanwhile.
Polling poll(quint16 port, qint64 serverPid, const QByteArray &request, const QByteArray &expected,
             int clients, double seconds)
{
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    QByteArray failure;
    QMutex failureMutex; // guards failure
    QElapsedTimer clock;
    const qint64 limit = qint64(seconds * 1e9);
    std::vector<std::unique_ptr<QThread>> threads;
    const double before = cpuSeconds(serverPid);
    clock.start();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            // Spread over the second, as clients started at different times.
            QThread::msleep(quint64(1000 * i / clients));
            qint64 next = clock.nsecsElapsed();
            while (next < limit) {
                const QByteArray answer = exchange(port, request);
                if (answered(answer, expected)) {
                    ++done;
                } else if (failed++ == 0) {
                    QMutexLocker locker(&failureMutex);
                    failure = answer.left(600);
                }
                next += 1000000000;
                const qint64 wait = next - clock.nsecsElapsed();
                if (wait > 0)
                    QThread::usleep(quint64(wait / 1000));
            }
        }));
        threads.back()->start();
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait(qint64(seconds * 1000) + 30000);
    const double after = cpuSeconds(serverPid);
    Polling polling;
    const double wall = clock.nsecsElapsed() / 1e9;
    if (before >= 0 && after >= 0) {
        polling.cores = (after - before) / wall;
        polling.cpuMsPerRequest = done > 0 ? 1000 * (after - before) / done : 0;
    }
    polling.answered = done;
    polling.failed = failed;
    polling.failure = failure;
    return polling;
}

// The user database with the user and its password, in the server's
// settings folder; false when it cannot be made.
bool makeUsers(const QString &folder)
{
    DVCore::UserDBManager::instance();
    const int opened = DVCore::UserDBManager::setDatabaseFiles(folder);
    DVCore::UserDBManager::closeDatabase();
    DVCore::UserDBManager::finalize();
    if (opened == 1)
        return false;
    DVCore::ClientUserDBManager editor;
    if (!editor.openDatabase(folder + "/UserDatabase.db3"))
        return false;
    std::unique_ptr<DVCore::MiraboGroup> group(editor.createGroup(QStringLiteral("Proofers")));
    if (!group)
        return false;
    std::unique_ptr<DVCore::MiraboUser> user(editor.createUser(kUser, group.get()));
    return user && user->setUserPassword(kPassword);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, QByteArray(argv[1]).toDouble()) : 3.0;
    const int clients = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 8;
    const int jobs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 5;

    QTemporaryDir dir;
    const QString data = dir.path() + "/data";
    for (const char *sub : {"in", "sp", "cp", "out"})
        QDir().mkpath(dir.path() + "/" + sub);
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    const QString settings = appData + "/settings";
    writeText(appData + "/flows/Flow_1.xml", flowXml(dir.path()).toUtf8());
    writeText(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
              "[General]\nFlowsToReactivate=1\n");
    writeText(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
              "[General]\nSettingsFolder=" + settings.toUtf8() + "\n");
    const quint16 port = freePort();
    const quint16 designerPort = freePort();
    QFile shipped(QStringLiteral(LOMVARD_PREFERENCES));
    if (port == 0 || designerPort == 0 || !shipped.open(QIODevice::ReadOnly)) {
        Bench::line(QStringLiteral("client service: no free port or no preferences"));
        return 1;
    }
    // The shipped preferences but for the ports and a readiness wait of one
    // second, so that the jobs reach the checkpoint soon.
    QByteArray preferences = shipped.readAll();
    if (!setPreference(preferences, "InternalCommunication/PortForListeningToMirabo",
                       QByteArray::number(port))
        || !setPreference(preferences, "InternalCommunication/PortForListeningToOmvika",
                          QByteArray::number(designerPort))
        || !setPreference(preferences, "Processing/ProcessFileOnlyAfterSeconds", "1")) {
        Bench::line(QStringLiteral("client service: a preference is missing"));
        return 1;
    }
    writeText(settings + "/settingsNew.xml", preferences);
    if (!makeUsers(settings)) {
        Bench::line(QStringLiteral("client service: the user database cannot be made"));
        return 1;
    }
    for (int i = 0; i < jobs; ++i)
        writeText(dir.path() + QStringLiteral("/in/proof%1.pdf").arg(i), QByteArray(2000, 'p'));

    const QProcessEnvironment env = Bench::serverEnvironment(data, dir.path());
    QProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.setStandardOutputFile(dir.path() + "/server.out");
    server.start(QStringLiteral(LOMVARD_SERVICE), {"-e"});
    if (!server.waitForStarted(10000)) {
        Bench::line(QStringLiteral("client service: the server did not start"));
        return 1;
    }
    const auto stopServer = [&server] {
        server.terminate();
        if (!server.waitForFinished(60000))
            server.kill();
    };

    // Ready once every job waits in the checkpoint and the user may see it.
    const QByteArray listing = httpPost(
        port,
        envelope("GetCheckpointJobs", text("flowId", kFlowId) + text("checkPointId", kCheckpointId)),
        true);
    QElapsedTimer wait;
    wait.start();
    QByteArray answer;
    int listed = 0;
    while (wait.elapsed() < 60000 && server.state() == QProcess::Running) {
        answer = exchange(port, listing);
        listed = int(answer.count("</jobIds>"));
        if (answer.startsWith("HTTP/1.1 200") && listed >= jobs)
            break;
        QThread::msleep(200);
    }
    if (listed < jobs) {
        Bench::line(QStringLiteral("client service: the checkpoint lists %1 of %2 jobs; last answer:")
                        .arg(listed)
                        .arg(jobs));
        Bench::line(QString::fromUtf8(answer.left(1500)));
        stopServer();
        for (const char *sub : {"in", "cp", "out"})
            Bench::line(QStringLiteral("%1: ").arg(QLatin1String(sub))
                        + QDir(dir.path() + "/" + sub).entryList(QDir::Files).join(", "));
        QFile log(dir.path() + "/server.out");
        if (log.open(QIODevice::ReadOnly))
            Bench::line(QStringLiteral("server output:\n") + QString::fromUtf8(log.readAll().right(3000)));
        return 1;
    }
    // The first answer pays for the password hash; the phases measure the
    // polling that follows.
    const Phase list =
        hammer(port, listing, "GetCheckpointJobsResponse><jobIds>", clients, seconds);
    const Polling polled = poll(port, server.processId(), listing,
                                "GetCheckpointJobsResponse><jobIds>", kPollers,
                                std::max(seconds, 5.0));
    // The list with a row for each job: the first answer reads every
    // ticket, the polls that follow are measured.
    const QByteArray rowsListing = httpPost(
        port,
        envelope("GetCheckpointJobsInfo",
                 text("flowId", kFlowId) + text("checkPointId", kCheckpointId)),
        true);
    exchange(port, rowsListing);
    const Polling polledRows = poll(port, server.processId(), rowsListing,
                                    "GetCheckpointJobsInfoResponse><jobInfos>", kPollers,
                                    std::max(seconds, 5.0));
    const Phase status =
        hammer(port, httpPost(port, envelope("GetStatus"), true), "Connected", clients, seconds);
    const Phase connect =
        hammer(port, httpPost(port, envelope("CheckConnect"), false), "CheckConnectResponse",
               clients, seconds);
    stopServer();

    QTextStream out(stdout);
    const auto figure = [&out](const char *name, const Phase &phase) {
        out << "  " << name << ": " << QString::number(phase.perSecond, 'f', 0) << " requests/s";
        if (phase.failed > 0)
            out << ", " << phase.failed << " failed, first: "
                << QString::fromUtf8(phase.failure).simplified();
        out << Qt::endl;
    };
    out << "client service, " << clients << " clients, " << jobs << " waiting jobs, "
        << seconds << " s per phase:" << Qt::endl;
    figure("GetCheckpointJobs", list);
    figure("GetStatus", status);
    figure("CheckConnect (no login)", connect);
    out << "  ratio GetCheckpointJobs / GetStatus "
        << QString::number(list.perSecond / std::max(1e-9, status.perSecond), 'f', 2)
        << " (target >= 0.6)" << Qt::endl;
    out << "  " << kPollers << " clients polling GetCheckpointJobs once a second: the server used "
        << QString::number(polled.cores, 'f', 2) << " cores ("
        << QString::number(polled.cpuMsPerRequest, 'f', 2) << " ms of CPU a list, "
        << polled.answered << " answered";
    if (polled.failed > 0)
        out << ", " << polled.failed << " failed, first: "
            << QString::fromUtf8(polled.failure).simplified();
    out << ") (target < 1)" << Qt::endl;
    out << "  " << kPollers << " clients polling GetCheckpointJobsInfo once a second: the server used "
        << QString::number(polledRows.cores, 'f', 2) << " cores ("
        << QString::number(polledRows.cpuMsPerRequest, 'f', 2) << " ms of CPU a list, "
        << polledRows.answered << " answered";
    if (polledRows.failed > 0)
        out << ", " << polledRows.failed << " failed, first: "
            << QString::fromUtf8(polledRows.failure).simplified();
    out << ")" << Qt::endl;
    return list.failed + status.failed + connect.failed + polled.failed + polledRows.failed > 0
        ? 1
        : 0;
}
