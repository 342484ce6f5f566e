// The server program itself serves the client service: started in a
// temporary data root whose preferences then name free ports, with a user
// added to its user database, it answers the binding's generated client on
// 127.0.0.1, then stops on request.
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpSocket>
#include <QThread>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <vector>
#include <limits>
#include <memory>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include "server/service/tests/dimerecord.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverports.h"
#include "tests/support/timescale.h"
#include "miraboH.h"

extern struct Namespace mirabo_namespaces[];

using namespace mirabo;

namespace {

// The type of the scripted element the zeep test asks for its offers.
const QString kListsElement = QStringLiteral("Tester~Lists");
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = 120000;

// Sets the preference's value in the stored settings file.
bool setPreference(QDomDocument &document, const QString &key, const QString &value)
{
    const QDomNodeList prefs = document.elementsByTagName(QStringLiteral("UserPreference"));
    for (int i = 0; i < prefs.count(); ++i) {
        QDomElement pref = prefs.at(i).toElement();
        if (pref.attribute(QStringLiteral("QSettingsKey")) != key)
            continue;
        while (pref.hasChildNodes())
            pref.removeChild(pref.firstChild());
        pref.appendChild(document.createTextNode(value));
        return true;
    }
    return false;
}

QString sqlite(const QString &file, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {file, sql});
    if (!process.waitForFinished(20000))
        return QStringLiteral("<sqlite3 did not end>");
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
        .trimmed();
}

QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

bool start(QProcess &server, const QProcessEnvironment &environment)
{
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(kProgram, {QStringLiteral("-e")});
    return server.waitForStarted(kTimeout);
}

// Asks the running server to stop and waits for its orderly end.
bool stop(QProcess &server, const QProcessEnvironment &environment)
{
    QProcess request;
    request.setProcessEnvironment(environment);
    request.start(kProgram, {QStringLiteral("-t")});
    if (!request.waitForFinished(kTimeout) || request.exitCode() != 0) {
        server.kill();
        server.waitForFinished(kTimeout);
        return false;
    }
    return server.waitForFinished(kTimeout) && server.exitCode() == 0;
}

struct Client
{
    struct soap *soap = soap_new();
    QByteArray user;
    QByteArray password;
    std::string endpoint;
    Client(quint16 port, const QByteArray &u, const QByteArray &p)
        : user(u)
        , password(p)
        , endpoint("http://127.0.0.1:" + std::to_string(port))
    {
        soap_set_namespaces(soap, mirabo_namespaces);
        soap->recv_timeout = soap->send_timeout = 20;
        soap->connect_timeout = 5;
    }
    ~Client()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    struct soap *s()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap->userid = user.constData();
        soap->passwd = password.constData();
        return soap;
    }
    const char *url() const { return endpoint.c_str(); }
};

// The peak resident memory of a process (VmHWM), in bytes; -1 unknown.
qint64 peakMemory(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The bytes of every file below `folder`.
qint64 bytesBelow(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Raw connections to a port that send `sent` (maybe nothing) and then
// stall. Plain sockets, so that hundreds stay cheap; closed with the set.
struct StalledPeers
{
    std::vector<int> sockets;
    // `firstSource`: the peers come from that loopback address and the
    // ones after it, one each (0: all from 127.0.0.1).
    StalledPeers(quint16 port, int count, const QByteArray &sent, quint32 firstSource = 0)
    {
        sockets.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            if (firstSource) {
                sockaddr_in source{};
                source.sin_family = AF_INET;
                source.sin_addr.s_addr = htonl(firstSource + quint32(i));
                if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof(source)) != 0) {
                    ::close(fd);
                    break;
                }
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
            sockets.push_back(fd);
        }
        if (sent.isEmpty())
            return;
        // Once connected, each sends its bytes (a connect still under way
        // is given a moment).
        for (int fd : sockets) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 2000) == 1 && (p.revents & POLLOUT))
                (void)!::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL);
        }
    }
    ~StalledPeers()
    {
        for (int fd : sockets)
            ::close(fd);
    }
};

// Slow peers of one service, all from one address: each connection sends
// the start of a request line and then a byte every 20 s; a connection the
// server ends is opened again, so that `count` stay open for as long as
// the set runs (a thread of its own that looks every few milliseconds).
class SlowPeers
{
public:
    SlowPeers(quint16 port, const char *from, int count)
        : m_port(port)
        , m_from(from)
        , m_sockets(size_t(count), -1)
        , m_sent(size_t(count), false)
    {
        topUp();
        m_thread = std::thread([this] { run(); });
    }
    ~SlowPeers()
    {
        m_stop.store(true);
        m_thread.join();
        for (int fd : m_sockets)
            if (fd >= 0)
                ::close(fd);
    }
    int reopened() const { return m_reopened.load(); }
    int open() const { return m_open.load(); }

private:
    int connectOne() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_from, &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0
            || (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
                && errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Opens again what the server ended; a connection sends the start of
    // its request line once it is connected (without waiting for it: a
    // full listen backlog holds connects back).
    void topUp()
    {
        int open = 0;
        std::vector<pollfd> connecting;
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            int &fd = m_sockets[i];
            if (fd >= 0 && m_sent[i]) {
                char c;
                const ssize_t got = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(fd);
                    fd = -1;
                    m_reopened.fetch_add(1);
                }
            }
            if (fd < 0) {
                fd = connectOne();
                m_sent[i] = false;
            }
            if (fd >= 0 && !m_sent[i])
                connecting.push_back({fd, POLLOUT, 0});
            open += fd >= 0 ? 1 : 0;
        }
        if (!connecting.empty() && ::poll(connecting.data(), connecting.size(), 0) > 0) {
            for (const pollfd &p : connecting) {
                if (!(p.revents & POLLOUT))
                    continue;
                const auto at = std::find(m_sockets.begin(), m_sockets.end(), p.fd);
                m_sent[size_t(at - m_sockets.begin())] = true;
                if (p.revents & (POLLERR | POLLHUP))
                    continue; // refused: opened again at the next look
                (void)!::send(p.fd, "POST / HT", 9, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        m_open.store(open);
    }
    void run()
    {
        QElapsedTimer trickle;
        trickle.start();
        while (!m_stop.load()) {
            topUp();
            if (trickle.elapsed() >= 20000) {
                for (int fd : m_sockets)
                    if (fd >= 0)
                        (void)!::send(fd, "T", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                trickle.restart();
            }
            QThread::msleep(5);
        }
    }

    const quint16 m_port;
    const char *const m_from;
    std::vector<int> m_sockets; // the set's thread's once it runs
    std::vector<bool> m_sent; // the start of the request line went
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::atomic<int> m_open{0};
    std::thread m_thread;
};

// Threads that keep processors busy beside a test, until it ends.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile quint64 n = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    n = n + 1;
            });
    }
    ~BusyLoops()
    {
        m_stop.store(true);
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The rows of the machine's TCP socket tables (IPv4 and IPv6) whose local
// address is on `port`, split into their columns.
QList<QList<QByteArray>> tcpRows(quint16 port)
{
    QList<QList<QByteArray>> rows;
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(QString::fromLatin1(name));
        if (!table.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> columns = line.simplified().split(' ');
            if (columns.size() > 9 && columns.at(1).endsWith(suffix))
                rows << columns;
        }
    }
    return rows;
}

// The inodes of the TCP sockets on `port` of this machine: those listening
// on it, or all of them.
QSet<QByteArray> tcpInodes(quint16 port, bool listeningOnly)
{
    QSet<QByteArray> inodes;
    for (const QList<QByteArray> &columns : tcpRows(port))
        if (!listeningOnly || columns.at(3) == "0A")
            inodes.insert(columns.at(9));
    return inodes;
}

// The sockets among a process's open files, by inode, each with whether
// it is closed on exec.
QHash<QByteArray, bool> socketsOf(qint64 pid)
{
    QHash<QByteArray, bool> sockets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[256];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), buffer,
                                     sizeof(buffer) - 1);
        const QByteArray name = n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
        const qsizetype at = name.indexOf("socket:[");
        if (at < 0)
            continue;
        const QByteArray inode = name.mid(at + 8, name.indexOf(']', at) - at - 8);
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        bool cloexec = false;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("flags:"))
                cloexec = (line.mid(6).trimmed().toULongLong(nullptr, 8) & O_CLOEXEC) != 0;
        }
        sockets.insert(inode, cloexec);
    }
    return sockets;
}

// True once the server listening on `port` has accepted every connection
// made to it so far: its listening socket's queue of connections not yet
// accepted is empty (the receive queue of a listening socket in
// /proc/net/tcp).
bool serverTookConnections(quint16 port)
{
    bool found = false;
    for (const QList<QByteArray> &columns : tcpRows(port)) {
        if (columns.at(3) != "0A")
            continue;
        found = true;
        if (columns.at(4).split(':').value(1).toULongLong(nullptr, 16) != 0)
            return false;
    }
    return found;
}

// Waits (bounded) until the server on `port` has taken the connections
// made to it.
bool waitTaken(quint16 port)
{
    return QTest::qWaitFor([port] { return serverTookConnections(port); }, kTimeout);
}

// Lets this process open `wanted` files (the soft limit raised up to the
// hard one); false when the hard limit is lower.
bool allowFiles(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// One raw HTTP request on a new connection: sends the head, then `bodySize`
// bytes of the body from `bodyStart` and `fill` (in chunks, `each` called
// after each), and gives what came back once the peer closed. Stops
// sending when the peer has closed.
QByteArray rawRequest(quint16 port, const QByteArray &head, const QByteArray &bodyStart,
                      qint64 bodySize, char fill, const std::function<void(qint64)> &each = {})
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(head + bodyStart);
    const QByteArray chunk(1 << 20, fill);
    qint64 sent = bodyStart.size();
    QByteArray answer;
    while (sent < bodySize && socket.state() == QAbstractSocket::ConnectedState) {
        const qint64 n = qMin<qint64>(chunk.size(), bodySize - sent);
        socket.write(chunk.constData(), n);
        sent += n;
        while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState)
            if (!socket.waitForBytesWritten(5000))
                break;
        answer += socket.readAll();
        if (each)
            each(sent);
    }
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 30000) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

QByteArray httpHead(quint16 port, const QByteArray &credentials, const QByteArray &contentType,
                    qint64 length)
{
    QByteArray head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(length)
        + "\r\n";
    if (!credentials.isNull())
        head += "Authorization: Basic " + credentials.toBase64() + "\r\n";
    return head + "\r\n";
}

// `count` workers that each send the same raw request (`head` and `body`)
// over and over, at most 500 times, until stopped; stopped at the latest
// when the set goes.
class RequestFlood
{
public:
    RequestFlood(quint16 port, const QByteArray &head, const QByteArray &body, int count = 16)
    {
        for (int w = 0; w < count; ++w)
            m_workers.emplace_back([this, port, head, body] {
                for (int i = 0; i < 500 && !m_done.load(); ++i) { // bounded
                    rawRequest(port, head, body, body.size(), 'x');
                    m_sent.fetch_add(1);
                }
            });
    }
    ~RequestFlood() { stop(); }
    RequestFlood(const RequestFlood &) = delete;
    RequestFlood &operator=(const RequestFlood &) = delete;
    // The requests sent so far.
    int sent() const { return m_sent.load(); }
    void stop()
    {
        m_done.store(true);
        for (std::thread &worker : m_workers)
            if (worker.joinable())
                worker.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<int> m_sent{0};
    std::vector<std::thread> m_workers;
};

// The client service's GetFlowName with a flow id of `size` bytes, cut
// into its start and the closing part.
QPair<QByteArray, QByteArray> hugeFlowName()
{
    return {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body>"
            "<mirabo:GetFlowName><flowId>",
            "</flowId></mirabo:GetFlowName></SOAP-ENV:Body></SOAP-ENV:Envelope>"};
}

// Runs a program and gives its standard output.
QString output(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment, QString *errors = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(kTimeout))
        process.kill();
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// "-v" of the running server once it reports "Server is Running"; empty
// when it never does.
QString runningVersion(const QProcess &server, const QProcessEnvironment &environment)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout && server.state() == QProcess::Running) {
        const QString version = output(kProgram, {QStringLiteral("-v")}, environment);
        if (version.contains(QStringLiteral("Status: Server is Running")))
            return version;
        QThread::msleep(100);
    }
    return QString();
}

} // namespace

class tst_ClientServiceProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void servesTheClientService();
    void refusedRequestCostsLittleMemory_data();
    void refusedRequestCostsLittleMemory();
    void refusedAttachmentNeverStored();
    void uploadOf2GiBRefused();
    void uploadAtTheLimit_data();
    void uploadAtTheLimit();
    void attributeFloodsHoldNoService();
    void slowLoggedInCallersHoldNoService();
    void dimeAttributeFloodsHoldNoService();
    void compressedRequestsRefused_data();
    void compressedRequestsRefused();
    void slowCallersOfOneAddressHoldNoService_data();
    void slowCallersOfOneAddressHoldNoService();
    void oneUserFromManyAddressesHoldsNoService();
    void tricklingUploadIsEnded();
    void silentCallerIsEnded();
    void stalledConnectionsHoldNoService_data();
    void stalledConnectionsHoldNoService();
    void sigtermEndsStalledConnections();
    void slowPeersOnBothServicesOverRounds();
    void servicePortsCloseOnExec();
    void refusalsTakeTheSameTime();
    void lockOutPerUserName();
    void wrongDesignerSecretsLockNoOneOut();
    void takenPortIsReported_data();
    void takenPortIsReported();
    void shippedWsdlWorksInZeep_data();
    void shippedWsdlWorksInZeep();

private:
    // Writes the two ports into the stored preferences.
    bool setPorts(quint16 clientPort, quint16 designerPort);
    // Once `flood` has sent 32 requests (or after kTimeout), a good client
    // is answered within 2 s three times over (longer in sanitizer builds).
    void goodClientAnsweredDuring(const RequestFlood &flood);

    QTemporaryDir m_root;
    QString m_settingsFile;
    QProcessEnvironment m_environment;
    quint16 m_clientPort = 0;
    quint16 m_designerPort = 0;
    QByteArray m_secret;
    std::unique_ptr<QProcess> m_server;
};

void tst_ClientServiceProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Hundreds of connections at once in the tests of stalled peers.
    QVERIFY(allowFiles(1024));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_root.filePath(QStringLiteral("data")));
    // In AddressSanitizer builds freed memory waits in a quarantine (256 MiB)
    // before it is used again, which the server's peak memory would show as
    // growth; a small one keeps the memory tests meaningful there. Other
    // builds ignore the variable.
    const QString asan = m_environment.value(QStringLiteral("ASAN_OPTIONS"));
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"),
                         (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                             + QStringLiteral("quarantine_size_mb=4"));

    // Free ports for both services from the first run on.
    const TestSupport::ServerPorts ports =
        TestSupport::giveServerFreePorts(m_root.filePath(QStringLiteral("data")));
    QVERIFY(ports.isValid());
    m_clientPort = ports.client;
    m_designerPort = ports.designer;
    // A first run lays out the data root: the preferences file and the user
    // database, wherever the program's customization puts them.
    QString settingsFile;
    QString users;
    {
        QProcess first;
        QVERIFY(start(first, m_environment));
        QElapsedTimer timer;
        timer.start();
        while ((settingsFile.isEmpty() || users.isEmpty()) && timer.elapsed() < kTimeout
               && first.state() == QProcess::Running) {
            QThread::msleep(100);
            settingsFile = findFile(m_root.path(), QStringLiteral("settingsNew.xml"));
            users = findFile(m_root.path(), QStringLiteral("UserDatabase.db3"));
        }
        QVERIFY(!settingsFile.isEmpty() && !users.isEmpty());
        QVERIFY(stop(first, m_environment));
    }
    QFile secret(findFile(m_root.path(), QStringLiteral("DesignerSecret")));
    QVERIFY(secret.open(QIODevice::ReadOnly));
    m_secret = secret.readAll().trimmed();
    QVERIFY(!m_secret.isEmpty());

    // The ports in the preferences too, and a user whose group may use
    // everything.
    m_settingsFile = settingsFile;
    QVERIFY(setPorts(m_clientPort, m_designerPort));
    QCOMPARE(sqlite(users, QStringLiteral(
                               "insert into groups (id, name, allgroups, allsubmitpoints, "
                               "allcheckpoints) values (7, 'Clients', 1, 1, 1);"
                               "insert into groups (id, name, allgroups, allsubmitpoints, "
                               "allcheckpoints) values (8, 'Visitors', 0, 0, 0);"
                               "insert into users (name, fullname, email, usersgroup, password) "
                               "values ('carla', 'Carla C', NULL, 7, 'carla-pw'), "
                               "('dora', 'Dora D', NULL, 8, 'dora-pw'), "
                               "('erik', 'Erik E', NULL, 8, 'erik-pw'), "
                               "('fanny', 'Fanny F', NULL, 8, 'fanny-pw'), "
                               "('gus', 'Gus G', NULL, 8, 'gus-pw');")),
             QString());
}

bool tst_ClientServiceProgram::setPorts(quint16 clientPort, quint16 designerPort)
{
    QFile file(m_settingsFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    if (!document.setContent(file.readAll()))
        return false;
    file.close();
    if (!setPreference(document, QStringLiteral("InternalCommunication/PortForListeningToMirabo"),
                       QString::number(clientPort))
        || !setPreference(document,
                          QStringLiteral("InternalCommunication/PortForListeningToOmvika"),
                          QString::number(designerPort)))
        return false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(document.toByteArray(1));
    // The designer's records of the ports, which the server takes over
    // its preferences.
    TestSupport::ServerPorts ports;
    ports.client = clientPort;
    ports.designer = designerPort;
    return TestSupport::setServerPorts(m_root.filePath(QStringLiteral("data")), ports);
}

void tst_ClientServiceProgram::init()
{
    // The test of a taken port starts its server itself.
    if (QTest::currentTestFunction() == QByteArray("takenPortIsReported"))
        return;
    // A server of its own for each test: what one test's refused logins
    // count does not reach the next.
    m_server = std::make_unique<QProcess>();
    QProcessEnvironment environment = m_environment;
    // A least upload rate of 1 KiB a second once 2 s have passed.
    if (QTest::currentTestFunction() == QByteArray("tricklingUploadIsEnded")
        || QTest::currentTestFunction() == QByteArray("silentCallerIsEnded"))
        environment.insert(QStringLiteral("LOMVARD_TEST_MIN_UPLOAD_RATE"), QStringLiteral("1024/2000"));
    // A lock-out on the test's own clock: it begins after five refusals in
    // a row and lasts ten minutes, far longer than the test, however slow
    // the build.
    if (QTest::currentTestFunction() == QByteArray("lockOutPerUserName"))
        environment.insert(QStringLiteral("LOMVARD_TEST_LOGIN_DELAYS"), QStringLiteral("5/600000/600000"));
    // The scripted element whose offers a WSDL client reads.
    if (QTest::currentTestFunction() == QByteArray("shippedWsdlWorksInZeep")) {
        const QString scripted = m_root.filePath(QStringLiteral("scripted/Lists"));
        QVERIFY(QDir().mkpath(scripted));
        ScriptPackages::Package lists;
        lists.name = kListsElement;
        lists.functions = QStringLiteral("jobArrived;getLibraryForProperty;getLibraryForConnectionProperty");
        lists.programs.insert(
            QStringLiteral("JavaScript"),
            QStringLiteral("function jobArrived(s, job) { }\n"
                           "function getLibraryForProperty(s, tag) {\n"
                           "  return tag == 'Nothing' ? [] : [tag, 'A4', 'Letter']; }\n"
                           "function getLibraryForConnectionProperty(s, c, tag) { return [tag, 'along']; }\n"));
        QVERIFY(!ScriptPackages::build(scripted, QStringLiteral("Lists.sscript"), lists).isEmpty());
        environment.insert(QStringLiteral("LOMVARD_SCRIPTED_PLUGINS_DIR"), m_root.filePath(QStringLiteral("scripted")));
    }
    // Two flows for the lists a WSDL client reads: "Alpha" runs, from the
    // folder "In" (3) to the folder "Out" (4), where a job waits for the
    // variables asked of it; "Beta" holds nothing.
    if (QTest::currentTestFunction() == QByteArray("shippedWsdlWorksInZeep")) {
        const QDir flows(m_root.filePath(QStringLiteral("data/systemdata/Tamsel Software/Lomvard Server/flows")));
        QVERIFY(flows.mkpath(QStringLiteral(".")));
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("in"))));
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("out"))));
        QVERIFY(TestSupport::writeFile(
            flows.filePath(QStringLiteral("Flow_1.xml")),
            FlowXml::flowFile(1, QStringLiteral("Alpha"),
                              FlowXml::folder(3, QStringLiteral("In"), m_root.filePath(QStringLiteral("in")))
                                  + FlowXml::folder(4, QStringLiteral("Out"), m_root.filePath(QStringLiteral("out")))
                                  + FlowXml::move(5, 3, 4),
                              5)));
        QVERIFY(TestSupport::writeFile(flows.filePath(QStringLiteral("Flow_2.xml")),
                                       FlowXml::flowFile(2, QStringLiteral("Beta"), QString(), 0)));
        QSettings records(m_root.filePath(QStringLiteral("data/settings/user/Tamsel Software/Lomvard Server.conf")),
                          QSettings::IniFormat);
        records.setValue(QStringLiteral("FlowsToReactivate"), QStringLiteral("1"));
        records.sync();
        QCOMPARE(records.status(), QSettings::NoError);
    }
    QVERIFY(start(*m_server, environment));
    Client carla(m_clientPort, "carla", "carla-pw");
    int connected = 0;
    QElapsedTimer timer;
    timer.start();
    while (soap_call_mirabo__CheckConnect(carla.s(), carla.url(), nullptr, connected) != SOAP_OK
           && timer.elapsed() < kTimeout && m_server->state() == QProcess::Running)
        QThread::msleep(100);
    QCOMPARE(connected, 1);
}

void tst_ClientServiceProgram::cleanup()
{
    if (m_server && m_server->state() != QProcess::NotRunning)
        QVERIFY(stop(*m_server, m_environment));
    m_server.reset();
}

void tst_ClientServiceProgram::servesTheClientService()
{
    Client carla(m_clientPort, "carla", "carla-pw");
    std::vector<Status> status;
    QCOMPARE(soap_call_mirabo__GetStatus(carla.s(), carla.url(), nullptr, status), SOAP_OK);
    QCOMPARE(status.size(), size_t(1));
    QCOMPARE(QString::fromStdWString(status.at(0).mStatus), QStringLiteral("Connected"));
    std::vector<std::wstring> flows{L"x"};
    QCOMPARE(soap_call_mirabo__GetFlowList(carla.s(), carla.url(), nullptr, flows), SOAP_OK);
    QVERIFY(flows.empty());
    std::wstring name;
    QCOMPARE(soap_call_mirabo__GetFlowName(carla.s(), carla.url(), nullptr, L"F1", name), SOAP_OK);
    QCOMPARE(QString::fromStdWString(name), QStringLiteral("<invalid flow>"));

    Client wrong(m_clientPort, "carla", "not-hers");
    QCOMPARE(soap_call_mirabo__GetStatus(wrong.s(), wrong.url(), nullptr, status), SOAP_OK);
    QCOMPARE(QString::fromStdWString(status.at(0).mStatus), QStringLiteral("Wrong user or password"));
    int checked = 0;
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(wrong.s(), wrong.url(), nullptr, checked),
             int(SOAP_CLI_FAULT));

    QVERIFY(stop(*m_server, m_environment));
    // The client service has stopped with the server.
    int connected = 0;
    QVERIFY(soap_call_mirabo__CheckConnect(carla.s(), carla.url(), nullptr, connected) != SOAP_OK);
}

void tst_ClientServiceProgram::refusedRequestCostsLittleMemory_data()
{
    QTest::addColumn<QByteArray>("credentials"); // null: none
    QTest::newRow("wrong password") << QByteArray("carla:not-hers");
    QTest::newRow("unknown user") << QByteArray("nobody:guess");
    QTest::newRow("no credentials") << QByteArray();
}

void tst_ClientServiceProgram::refusedRequestCostsLittleMemory()
{
    // A request of 100 MiB, nearly all of it one text element, from a caller
    // the service refuses: the server's peak memory grows by 64 MiB at most.
    QFETCH(QByteArray, credentials);
    const qint64 pid = m_server->processId();
    const qint64 before = peakMemory(pid);
    QVERIFY(before > 0);
    const auto [open, close] = hugeFlowName();
    const qint64 size = 100LL << 20;
    rawRequest(m_clientPort, httpHead(m_clientPort, credentials, "text/xml; charset=utf-8",
                                      open.size() + size + close.size()),
               open, open.size() + size, 'a');
    // The server lives on and answers.
    Client carla(m_clientPort, "carla", "carla-pw");
    int checked = 0;
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(carla.s(), carla.url(), nullptr, checked),
             int(SOAP_OK));
    const qint64 after = peakMemory(pid);
    QVERIFY2(after - before <= 64LL << 20,
             qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg((after - before) >> 20)));
}

// The start of a SubmitFile DIME message: the envelope's record and the
// head of a "data/bin" record of `size` bytes, which are to follow.
QByteArray submitFileStart(quint32 size)
{
    const QByteArray envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body><mirabo:SubmitFile>"
        "<inEntry><flowId>F1</flowId><submitPointId>6</submitPointId><jobName>a.pdf</jobName>"
        "<jobOrigin>x</jobOrigin></inEntry><inSubmitData href=\"cid:att1\"/>"
        "</mirabo:SubmitFile></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    QByteArray start = dimeRecordHead(0x04, "http://schemas.xmlsoap.org/soap/envelope/",
                                      quint32(envelope.size()))
        + envelope;
    while (start.size() % 4)
        start.append('\0');
    return start + dimeRecordHead(0x02, "data/bin", size, "cid:att1");
}

void tst_ClientServiceProgram::refusedAttachmentNeverStored()
{
    // SubmitFile with a wrong password and a DIME attachment of 256 MiB:
    // nothing of it reaches the disk while it is sent, and the request ends
    // long before all of it is sent.
    const quint32 size = 256u << 20;
    const QByteArray start = submitFileStart(size);
    const qint64 total = start.size() + qint64(size);
    const QString data = m_root.filePath(QStringLiteral("data"));
    const qint64 before = bytesBelow(data);
    qint64 most = before;
    qint64 sentAll = 0;
    const QByteArray answer = rawRequest(
        m_clientPort, httpHead(m_clientPort, "carla:not-hers", "application/dime", total), start,
        total, 'x', [&](qint64 sent) {
            sentAll = sent;
            if (sent % (16 << 20) == 0)
                most = qMax(most, bytesBelow(data));
        });
    most = qMax(most, bytesBelow(data));
    QVERIFY2(most - before < (4 << 20),
             qPrintable(QStringLiteral("%1 MiB reached the disk").arg((most - before) >> 20)));
    QVERIFY2(sentAll < total, qPrintable(QStringLiteral("all %1 bytes were taken").arg(sentAll)));
    // The caller may see the connection end, or the credentials fault when
    // the server's answer arrives before the close.
    QVERIFY2(answer.isEmpty() || answer.contains("The user name or password is not accepted"),
             answer.constData());
}

void tst_ClientServiceProgram::uploadOf2GiBRefused()
{
    // SubmitFile of a logged-in caller whose DIME record announces 2^31 +
    // 2,000 bytes: the fault naming the limit comes once the record's head
    // is read, long before the record would be sent.
    const quint32 size = 0x80000000u + 2000u;
    const QByteArray start = submitFileStart(size);
    const qint64 total = start.size() + qint64(size);
    qint64 sentAll = 0;
    const QByteArray answer = rawRequest(
        m_clientPort, httpHead(m_clientPort, "carla:carla-pw", "application/dime", total), start,
        start.size() + (256 << 20), 'x', [&](qint64 sent) { sentAll = sent; });
    QVERIFY2(answer.contains("is too large: an upload is limited to 2147483647 bytes"),
             answer.left(2000).constData());
    QVERIFY2(sentAll < start.size() + (256 << 20), qPrintable(QString::number(sentAll)));
}

void tst_ClientServiceProgram::uploadAtTheLimit_data()
{
    QTest::addColumn<quint32>("size");
    QTest::newRow("2^31 - 1 bytes") << quint32(0x7FFFFFFFu);
    QTest::newRow("2^31 - 2 bytes") << quint32(0x7FFFFFFEu);
}

// An upload at the limit arrives whole and reaches its operation, which
// answers (the runtime's own bound on a message, which counts the envelope
// too, once cut such an upload without an answer). Its bytes are no zip
// archive: the job is parked, and removed here (2 GiB each).
void tst_ClientServiceProgram::uploadAtTheLimit()
{
    QFETCH(quint32, size);
    const QByteArray start = submitFileStart(size);
    const qint64 total = start.size() + ((qint64(size) + 3) & ~qint64(3));
    const QByteArray answer = rawRequest(
        m_clientPort, httpHead(m_clientPort, "carla:carla-pw", "application/dime", total), start,
        total, 'x');
    QDirIterator parked(m_root.filePath(QStringLiteral("data")), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
    while (parked.hasNext()) {
        const QString file = parked.next();
        if (QFileInfo(file).size() >= qint64(size))
            QFile::remove(file);
    }
    QVERIFY2(answer.startsWith("HTTP/1.1 200") && answer.contains("SubmitFileResponse"),
             answer.left(2000).constData());
}

// A GetFlowList envelope whose operation element carries `attributes`
// attributes.
QByteArray attributeFlood(int attributes)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body><mirabo:GetFlowList";
    for (int i = 0; i < attributes; ++i)
        body += " a" + QByteArray::number(i) + "=\"x\"";
    return body + "/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The lines of the server's log database whose text has `part` in it.
QString loggedLines(const QString &root, const QString &part)
{
    const QString logs = findFile(root, QStringLiteral("ServerLogs.db3"));
    return logs.isEmpty() ? QString()
                          : sqlite(logs, QStringLiteral("select operation from logmessages where "
                                                        "operation like '%%1%'")
                                             .arg(part));
}

// One raw request on a connection from `from` (an address of the loopback)
// to the client service: the answer once the server closed, or as far as
// it came within `boundMs`.
QByteArray requestFrom(const char *from, quint16 port, const QByteArray &request, int boundMs)
{
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(QString::fromLatin1(from))))
        return QByteArray("<bind failed>");
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(boundMs))
        return QByteArray();
    socket.write(request);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (!answer.contains("</SOAP-ENV:Envelope>") && timer.elapsed() < boundMs
           && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(20);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// A SubmitFile DIME message whose envelope is in its first record, with an
// element of `attributes` attributes (none: 0), and `attachment` in its
// second.
QByteArray dimeSubmit(int attributes, const QByteArray &attachment)
{
    QByteArray entry = "<inEntry";
    for (int i = 0; i < attributes; ++i)
        entry += " a" + QByteArray::number(i) + "=\"x\"";
    const QByteArray envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body><mirabo:SubmitFile>"
        + entry
        + "><flowId>F1</flowId><submitPointId>6</submitPointId><jobName>a.pdf</jobName>"
          "<jobOrigin>x</jobOrigin></inEntry><inSubmitData href=\"cid:att1\"/>"
          "</mirabo:SubmitFile></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    QByteArray message = dimeRecordHead(0x04, "http://schemas.xmlsoap.org/soap/envelope/",
                                        quint32(envelope.size()))
        + envelope;
    while (message.size() % 4)
        message.append('\0');
    message += dimeRecordHead(0x02, "data/bin", quint32(attachment.size())) + attachment;
    while (message.size() % 4)
        message.append('\0');
    return message;
}

// `data` compressed as a gzip member (`gzip` true) or a zlib stream, as
// HTTP's "gzip" and "deflate" content encodings carry it.
QByteArray compressed(const QByteArray &data, bool gzip)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 9,
                     Z_DEFAULT_STRATEGY)
        != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

void tst_ClientServiceProgram::goodClientAnsweredDuring(const RequestFlood &flood)
{
    QElapsedTimer warm;
    warm.start();
    while (flood.sent() < 32 && warm.elapsed() < kTimeout)
        QThread::msleep(20);
    for (int round = 0; round < 3; ++round) {
        Client carla(m_clientPort, "carla", "carla-pw");
        carla.soap->recv_timeout = carla.soap->send_timeout = carla.soap->connect_timeout =
            2 * TestSupport::timeScale();
        std::vector<std::wstring> flows;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(soap_call_mirabo__GetFlowList(carla.s(), carla.url(), nullptr, flows), SOAP_OK);
        QVERIFY2(timer.elapsed() < TestSupport::scaledMs(2000), qPrintable(QString::number(timer.elapsed())));
    }
}

void tst_ClientServiceProgram::attributeFloodsHoldNoService()
{
    // 16 workers without a login send envelopes of 20,000 attributes
    // (about 200 KB) over and over: a good client is answered within 2 s
    // all the same (longer in sanitizer builds), and the server's memory
    // stays small.
    const qint64 pid = m_server->processId();
    const qint64 before = peakMemory(pid);
    const QByteArray flood = attributeFlood(20000);
    QVERIFY(flood.size() > 200000 && flood.size() < 256 * 1024 - 1024);
    const QByteArray head = httpHead(m_clientPort, QByteArray(), "text/xml; charset=utf-8", flood.size());
    RequestFlood workers(m_clientPort, head, flood);
    goodClientAnsweredDuring(workers);
    if (QTest::currentTestFailed())
        return;
    // A caller without a login never has such an envelope parsed: it gets
    // the fault at once.
    const QByteArray refused = rawRequest(m_clientPort, head, flood, flood.size(), 'x');
    QVERIFY2(refused.startsWith("HTTP/1.1 500") && refused.contains("The user name or password is not accepted"),
             refused.left(2000).constData());
    workers.stop();
    const qint64 peak = peakMemory(pid);
    if (TestSupport::timeScale() == 1)
        QVERIFY2(peak < 150LL << 20, qPrintable(QStringLiteral("peak %1 MiB").arg(peak >> 20)));
    QVERIFY2(peak - before < 100LL << 20,
             qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg((peak - before) >> 20)));

    // A logged-in caller's envelope of 100,000 attributes is not parsed
    // either: its connection ends without an answer, and the service goes
    // on.
    const QByteArray heavy = attributeFlood(100000);
    const QByteArray answer = rawRequest(
        m_clientPort, httpHead(m_clientPort, "carla:carla-pw", "text/xml; charset=utf-8", heavy.size()),
        heavy, heavy.size(), 'x');
    QVERIFY2(!answer.startsWith("HTTP/1.1 200"), answer.left(2000).constData());
    Client carla(m_clientPort, "carla", "carla-pw");
    int checked = 0;
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(carla.s(), carla.url(), nullptr, checked), SOAP_OK);
}

void tst_ClientServiceProgram::slowLoggedInCallersHoldNoService()
{
    // 64 connections of a user without rights who logged in, each having
    // announced 10 MB and sent the start of it only: another user is
    // answered within 5 s all the same (longer in sanitizer builds).
    const QByteArray start = httpHead(m_clientPort, "dora:dora-pw", "text/xml; charset=utf-8",
                                      10 << 20)
        + "<?xml version=\"1.0\"?>";
    StalledPeers slow(m_clientPort, 64, start);
    QCOMPARE(int(slow.sockets.size()), 64);
    QVERIFY(waitTaken(m_clientPort)); // the server has taken them
    Client carla(m_clientPort, "carla", "carla-pw");
    carla.soap->recv_timeout = carla.soap->send_timeout = carla.soap->connect_timeout =
        5 * TestSupport::timeScale();
    std::vector<std::wstring> flows;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(soap_call_mirabo__GetFlowList(carla.s(), carla.url(), nullptr, flows), SOAP_OK);
    QVERIFY2(timer.elapsed() < TestSupport::scaledMs(5000), qPrintable(QString::number(timer.elapsed())));
}

void tst_ClientServiceProgram::dimeAttributeFloodsHoldNoService()
{
    // 16 workers of a logged-in user send SubmitFile DIME messages whose
    // envelope has an element of 20,000 attributes, over and over: a good
    // client is answered within 2 s all the same (longer in sanitizer
    // builds), each such message ends unanswered as a plain envelope of
    // that kind does, and the log says why.
    const QByteArray flood = dimeSubmit(20000, QByteArray(1000, 'x'));
    const QByteArray head = httpHead(m_clientPort, "dora:dora-pw", "application/dime", flood.size());
    RequestFlood workers(m_clientPort, head, flood);
    goodClientAnsweredDuring(workers);
    if (QTest::currentTestFailed())
        return;
    workers.stop();
    const QByteArray answer = rawRequest(m_clientPort, head, flood, flood.size(), 'x');
    QVERIFY2(answer.isEmpty(), answer.left(2000).constData());
    QString logged;
    QVERIFY2(QTest::qWaitFor([&] {
        logged = loggedLines(m_root.path(), QStringLiteral("more than 256 attributes"));
        return logged.contains(QStringLiteral("A request from 127.0.0.1 to the client service has "
                                              "an element with more than 256 attributes"));
    }, kTimeout), qPrintable(logged));

    // A DIME message of the most attributes, whose attachment would be an
    // element of far more if it were read as XML, is answered: only the
    // envelope is looked at.
    const QByteArray plain = dimeSubmit(250, "<x" + QByteArray(" a=\"1\"").repeated(2000) + ">");
    const QByteArray answered = rawRequest(
        m_clientPort, httpHead(m_clientPort, "dora:dora-pw", "application/dime", plain.size()),
        plain, plain.size(), 'x');
    QVERIFY2(answered.startsWith("HTTP/1.1 "), answered.left(2000).constData());
}

void tst_ClientServiceProgram::compressedRequestsRefused_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<QByteArray>("credentials");
    QTest::newRow("gzip, logged in") << QByteArray("gzip") << true << QByteArray("carla:carla-pw");
    QTest::newRow("deflate, logged in") << QByteArray("deflate") << false << QByteArray("carla:carla-pw");
    QTest::newRow("gzip, no login") << QByteArray("gzip") << true << QByteArray();
    QTest::newRow("x-gzip, logged in") << QByteArray("x-gzip") << true << QByteArray("carla:carla-pw");
}

void tst_ClientServiceProgram::compressedRequestsRefused()
{
    // A compressed body would be inflated behind the service's limits: the
    // request size and the attributes per element would be counted on the
    // compressed bytes. A GetFlowList padded to 64 MB, far past the request
    // limit, fits in about 64 KB. Such a request is refused at its headers,
    // whoever sends it, and the service goes on.
    QFETCH(QByteArray, encoding);
    QFETCH(bool, gzip);
    QFETCH(QByteArray, credentials);
    QByteArray envelope = attributeFlood(0);
    envelope.insert(envelope.indexOf("/></SOAP-ENV:Body>"), "><pad>" + QByteArray(64 << 20, 'a') + "</pad></mirabo:GetFlowList");
    const QByteArray body = compressed(envelope, gzip);
    QVERIFY2(!body.isEmpty() && body.size() < 256 * 1024, qPrintable(QString::number(body.size())));
    QByteArray head = httpHead(m_clientPort, credentials, "text/xml; charset=utf-8", body.size());
    head.insert(head.size() - 2, "Content-Encoding: " + encoding + "\r\n");
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = rawRequest(m_clientPort, head, body, body.size(), 'x');
    QVERIFY2(answer.startsWith("HTTP/1.1 4") || answer.startsWith("HTTP/1.1 5"),
             answer.left(2000).constData());
    if (!credentials.isEmpty()) {
        QVERIFY2(answer.contains("Compressed requests are not accepted"), answer.left(2000).constData());
        QTRY_VERIFY_WITH_TIMEOUT(
            !loggedLines(m_root.path(), QStringLiteral("compressed request")).isEmpty(), kTimeout);
    } else {
        QVERIFY2(answer.contains("The user name or password is not accepted"),
                 answer.left(2000).constData());
    }
    QVERIFY2(timer.elapsed() < TestSupport::scaledMs(2000), qPrintable(QString::number(timer.elapsed())));
    // The same request uncompressed is a logged-in caller's to send.
    Client carla(m_clientPort, "carla", "carla-pw");
    std::vector<std::wstring> flows;
    QCOMPARE(soap_call_mirabo__GetFlowList(carla.s(), carla.url(), nullptr, flows), SOAP_OK);
}

void tst_ClientServiceProgram::slowCallersOfOneAddressHoldNoService_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("caller"); // user:password
    QTest::addColumn<QByteArray>("from");
    QTest::newRow("the service's connections") << 64 << QByteArray("carla:carla-pw") << QByteArray("127.0.0.2");
    QTest::newRow("past the waiting ones") << 160 << QByteArray("carla:carla-pw") << QByteArray("127.0.0.2");
    // A user behind the same router as the busy ones, holding nothing.
    QTest::newRow("another user of the address") << 64 << QByteArray("erik:erik-pw") << QByteArray("127.0.0.1");
}

void tst_ClientServiceProgram::slowCallersOfOneAddressHoldNoService()
{
    // Connections of four logged-in users from 127.0.0.1 (fewer of each
    // than one user may have served at once), each having announced 10 MB
    // and sent the start of it only: a client from 127.0.0.2, or one of
    // another user name from 127.0.0.1, is answered within 5 s all the
    // same (longer in sanitizer builds).
    QFETCH(int, count);
    QFETCH(QByteArray, caller);
    QFETCH(QByteArray, from);
    const QByteArray callerName = caller.split(':').at(0);
    QList<QByteArray> users;
    for (const QByteArray &user : {QByteArray("dora:dora-pw"), QByteArray("erik:erik-pw"),
                                   QByteArray("fanny:fanny-pw"), QByteArray("gus:gus-pw"),
                                   QByteArray("carla:carla-pw")})
        if (!user.startsWith(callerName + ':') && users.size() < 4)
            users << user;
    // Each has logged in before (the first login of a password the test
    // stored in clear stores its hash, one after the other).
    for (const QByteArray &user : users) {
        const QList<QByteArray> parts = user.split(':');
        Client client(m_clientPort, parts.at(0), parts.at(1));
        int checked = 0;
        QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(client.s(), client.url(), nullptr, checked),
                 int(SOAP_OK));
    }
    std::vector<std::unique_ptr<StalledPeers>> slow;
    int open = 0;
    for (const QByteArray &user : users) {
        slow.push_back(std::make_unique<StalledPeers>(
            m_clientPort, count / 4,
            httpHead(m_clientPort, user, "text/xml; charset=utf-8", 10 << 20) + "<?xml version=\"1.0\"?>"));
        open += int(slow.back()->sockets.size());
    }
    QCOMPARE(open, count);
    QVERIFY(waitTaken(m_clientPort));
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body>"
                            "<mirabo:GetFlowList/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = requestFrom(
        from.constData(), m_clientPort,
        httpHead(m_clientPort, caller, "text/xml; charset=utf-8", body.size()) + body,
        TestSupport::scaledMs(5000));
    QVERIFY2(answer.startsWith("HTTP/1.1 200") && answer.contains("GetFlowListResponse"),
             qPrintable(QStringLiteral("after %1 ms: %2")
                            .arg(timer.elapsed())
                            .arg(QString::fromUtf8(answer.left(2000)))));
    QVERIFY2(timer.elapsed() < TestSupport::scaledMs(5000), qPrintable(QString::number(timer.elapsed())));
}

void tst_ClientServiceProgram::oneUserFromManyAddressesHoldsNoService()
{
    // 64 connections of carla, logged in, each from an address of its own
    // (127.0.1.1 and on), each having announced 10 MB and sent the start
    // of it only: dora's GetFlowList is answered within 5 s three times
    // over 25 s (longer in sanitizer builds).
    {
        Client carla(m_clientPort, "carla", "carla-pw");
        int checked = 0;
        QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(carla.s(), carla.url(), nullptr, checked), int(SOAP_OK));
    }
    StalledPeers slow(m_clientPort, 64,
                      httpHead(m_clientPort, "carla:carla-pw", "text/xml; charset=utf-8", 10 << 20)
                          + "<?xml version=\"1.0\"?>",
                      (127u << 24) | (1u << 8) | 1u);
    QCOMPARE(int(slow.sockets.size()), 64);
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body>"
                            "<mirabo:GetFlowList/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    QElapsedTimer since;
    since.start();
    for (int call = 0; call < 3; ++call) {
        // Once carla's connections are all in (the first call), then at 10
        // and 20 s.
        while (since.elapsed() < qint64(call) * 10000)
            QThread::msleep(50);
        if (call == 0)
            QVERIFY(waitTaken(m_clientPort));
        QElapsedTimer timer;
        timer.start();
        const QByteArray answer = requestFrom(
            "127.0.0.2", m_clientPort,
            httpHead(m_clientPort, "dora:dora-pw", "text/xml; charset=utf-8", body.size()) + body,
            TestSupport::scaledMs(5000));
        QVERIFY2(answer.startsWith("HTTP/1.1 200") && answer.contains("GetFlowListResponse"),
                 qPrintable(QStringLiteral("call %1 after %2 ms: %3")
                                .arg(call)
                                .arg(timer.elapsed())
                                .arg(QString::fromUtf8(answer.left(2000)))));
        QVERIFY2(timer.elapsed() < TestSupport::scaledMs(5000), qPrintable(QString::number(timer.elapsed())));
    }
}

void tst_ClientServiceProgram::silentCallerIsEnded()
{
    // The server holds logged-in callers to 1 KiB a second after 2 s
    // (init). One who announced 10 MB and sends nothing after the headers
    // is ended a moment after the grace, as one who sends too slowly, and
    // the log says why.
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), m_clientPort);
    QVERIFY(silent.waitForConnected(5000));
    silent.write(httpHead(m_clientPort, "carla:carla-pw", "text/xml; charset=utf-8", 10 << 20));
    QVERIFY(silent.waitForBytesWritten(5000));
    QElapsedTimer timer;
    timer.start();
    while (silent.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 30000) {
        silent.waitForReadyRead(100);
        silent.readAll();
    }
    QCOMPARE(silent.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(timer.elapsed() >= 1500 && timer.elapsed() < TestSupport::scaledMs(10000),
             qPrintable(QString::number(timer.elapsed())));
    QString logged;
    QVERIFY2(QTest::qWaitFor([&] {
        logged = loggedLines(m_root.path(), QStringLiteral("below the least of 1024"));
        return logged.contains(QStringLiteral("A request from 127.0.0.1 to the client service arrived at 0 bytes"));
    }, kTimeout), qPrintable(logged));
}

void tst_ClientServiceProgram::tricklingUploadIsEnded()
{
    // The server holds logged-in callers to 1 KiB a second after 2 s
    // (init). One who announced 10 MB and sends a byte a second is ended a
    // few seconds after the grace, and the log says why.
    QTcpSocket trickle;
    trickle.connectToHost(QStringLiteral("127.0.0.1"), m_clientPort);
    QVERIFY(trickle.waitForConnected(5000));
    trickle.write(httpHead(m_clientPort, "carla:carla-pw", "text/xml; charset=utf-8", 10 << 20)
                  + "<?xml version=\"1.0\"?>");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 30 && trickle.state() == QAbstractSocket::ConnectedState; ++i) { // bounded
        trickle.write(" ");
        trickle.flush();
        trickle.waitForReadyRead(1000); // a second, or until the server closes
        trickle.readAll();
    }
    QCOMPARE(trickle.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(timer.elapsed() < TestSupport::scaledMs(15000), qPrintable(QString::number(timer.elapsed())));
    QString logged;
    QVERIFY2(QTest::qWaitFor([&] {
        const QString logs = findFile(m_root.path(), QStringLiteral("ServerLogs.db3"));
        logged = logs.isEmpty() ? QString()
                                : sqlite(logs, QStringLiteral("select operation from logmessages where operation "
                                                              "like '%below the least of 1024%'"));
        return logged.contains(QStringLiteral("A request from 127.0.0.1 to the client service arrived at"));
    }, kTimeout), qPrintable(logged));

    // A request sent in pieces at 16 KiB a second for 4 s, as over a slow
    // line, is answered.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body>"
        + QByteArray(64 * 1024, ' ') + "<mirabo:GetFlowList/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    QTcpSocket steady;
    steady.connectToHost(QStringLiteral("127.0.0.1"), m_clientPort);
    QVERIFY(steady.waitForConnected(5000));
    steady.write(httpHead(m_clientPort, "carla:carla-pw", "text/xml; charset=utf-8", body.size()));
    for (qsizetype at = 0; at < body.size(); at += 4096) {
        steady.write(body.mid(at, 4096));
        QVERIFY(steady.waitForBytesWritten(5000));
        QThread::msleep(250); // the pace of the line
    }
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (steady.state() == QAbstractSocket::ConnectedState && waited.elapsed() < kTimeout) {
        steady.waitForReadyRead(100);
        answer += steady.readAll();
    }
    answer += steady.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200") && answer.contains("GetFlowListResponse"),
             answer.left(2000).constData());
}

void tst_ClientServiceProgram::stalledConnectionsHoldNoService_data()
{
    QTest::addColumn<bool>("designer");
    QTest::newRow("client service") << false;
    QTest::newRow("designer service") << true;
}

void tst_ClientServiceProgram::stalledConnectionsHoldNoService()
{
    // 200 connections that stall (100 silent, 100 after half a request
    // head); a valid request from another connection is answered within
    // 2 s all the same (longer in sanitizer builds).
    QFETCH(bool, designer);
    const quint16 port = designer ? m_designerPort : m_clientPort;
    StalledPeers silent(port, 100, QByteArray());
    StalledPeers slow(port, 100, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-");
    QCOMPARE(int(silent.sockets.size() + slow.sockets.size()), 200);
    QVERIFY(waitTaken(port)); // the server has taken them
    QElapsedTimer timer;
    timer.start();
    if (designer) {
        const QByteArray body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:s=\"urn:lomvard:sarocservice\"><SOAP-ENV:Body><s:GetServerStatus/>"
            "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(socket.waitForConnected(TestSupport::scaledMs(2000)));
        socket.write(httpHead(port, "RootDesigner;Lomvard:" + m_secret, "text/xml; charset=utf-8",
                              body.size())
                     + body);
        QByteArray answer;
        while (!answer.contains("</SOAP-ENV:Envelope>") && timer.elapsed() < TestSupport::scaledMs(2000)) {
            socket.waitForReadyRead(50);
            answer += socket.readAll();
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    } else {
        Client carla(m_clientPort, "carla", "carla-pw");
        carla.soap->recv_timeout = carla.soap->send_timeout = 2 * TestSupport::timeScale();
        carla.soap->connect_timeout = 2 * TestSupport::timeScale();
        int checked = 0;
        QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(carla.s(), carla.url(), nullptr, checked),
                 int(SOAP_OK));
    }
    QVERIFY2(timer.elapsed() < TestSupport::scaledMs(2000), qPrintable(QString::number(timer.elapsed())));
}

void tst_ClientServiceProgram::sigtermEndsStalledConnections()
{
    // With 100 stalled connections open, SIGTERM ends the server within
    // 15 s, with status 0.
    StalledPeers silent(m_clientPort, 50, QByteArray());
    StalledPeers slow(m_clientPort, 50, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-");
    QCOMPARE(int(silent.sockets.size() + slow.sockets.size()), 100);
    QVERIFY(waitTaken(m_clientPort));
    ::kill(pid_t(m_server->processId()), SIGTERM);
    QVERIFY(m_server->waitForFinished(15000));
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);
}

// The designer's GetServerStatus on a connection of its own, its head sent
// in two pieces `pauseMs` apart (as a loaded machine may send it); the
// answer, empty when the connection ended without one within `boundMs`.
QByteArray designerStatus(quint16 port, const QByteArray &secret, int boundMs, int pauseMs)
{
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:s=\"urn:lomvard:sarocservice\"><SOAP-ENV:Body><s:GetServerStatus/>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(boundMs))
        return QByteArray();
    const QByteArray head =
        httpHead(port, "RootDesigner;Lomvard:" + secret, "text/xml; charset=utf-8", body.size());
    socket.write(head.chopped(2));
    socket.waitForBytesWritten(boundMs);
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < pauseMs && socket.state() == QAbstractSocket::ConnectedState)
        socket.waitForReadyRead(10);
    socket.write(head.right(2) + body);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (!answer.contains("</SOAP-ENV:Envelope>") && timer.elapsed() < boundMs
           && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

void tst_ClientServiceProgram::slowPeersOnBothServicesOverRounds()
{
    // 200 slow peers on each service (the client service's from 127.0.0.2,
    // the designer service's from 127.0.0.1), each having sent the start of
    // a request line and a byte every 20 s, opened again whenever the
    // server ends one; two busy loops beside them. Round after round, the
    // client's CheckConnect and the designer's GetServerStatus are both
    // answered, well within the bound (2 s is the aim; the bound only
    // tells an answer from none), the designer's even when its head comes
    // in two pieces while the slow peers come and go.
    const int boundMs = TestSupport::scaledMs(10000);
    SlowPeers client(m_clientPort, "127.0.0.2", 200);
    SlowPeers designer(m_designerPort, "127.0.0.1", 200);
    QVERIFY2(client.open() == 200 && designer.open() == 200,
             qPrintable(QStringLiteral("%1 and %2 open").arg(client.open()).arg(designer.open())));
    BusyLoops busy(2);
    QElapsedTimer round;
    for (int i = 0; i < 5; ++i) {
        // Each round after the deadline of the slow peers' heads, so that
        // the server ends and accepts them anew in between.
        while (i > 0 && round.elapsed() < 6000)
            QThread::msleep(50);
        round.start();
        Client carla(m_clientPort, "carla", "carla-pw");
        carla.soap->recv_timeout = carla.soap->send_timeout = boundMs / 1000;
        carla.soap->connect_timeout = boundMs / 1000;
        int connected = 0;
        QCOMPARE(soap_call_mirabo__CheckConnect(carla.s(), carla.url(), nullptr, connected),
                 int(SOAP_OK));
        QCOMPARE(connected, 1);
        const QByteArray answer = designerStatus(m_designerPort, m_secret, boundMs, 300);
        QVERIFY2(answer.startsWith("HTTP/1.1 200") && answer.contains("Server is Running"),
                 qPrintable(QStringLiteral("round %1: %2").arg(i).arg(QString::fromUtf8(answer))));
    }
    // The slow peers were there all along: the server ended them, and they
    // came back.
    QVERIFY2(designer.reopened() > 0, qPrintable(QString::number(designer.reopened())));
    QCOMPARE(m_server->state(), QProcess::Running);
}

void tst_ClientServiceProgram::servicePortsCloseOnExec()
{
    // The server's sockets on its two ports, the listening ones and
    // accepted ones, are all closed on exec: no program it starts holds a
    // port.
    StalledPeers client(m_clientPort, 4, "POST / HTTP/1.1\r\n");
    StalledPeers designer(m_designerPort, 4, "POST / HTTP/1.1\r\n");
    const qint64 pid = m_server->processId();
    const QSet<QByteArray> listening =
        tcpInodes(m_clientPort, true) + tcpInodes(m_designerPort, true);
    QCOMPARE(listening.size(), 2);
    // The accepted connections are there once the server took them.
    QHash<QByteArray, bool> onPorts;
    QElapsedTimer timer;
    timer.start();
    do {
        QThread::msleep(50);
        const QSet<QByteArray> ours = tcpInodes(m_clientPort, false) + tcpInodes(m_designerPort, false);
        const QHash<QByteArray, bool> sockets = socketsOf(pid);
        onPorts.clear();
        for (auto it = sockets.cbegin(); it != sockets.cend(); ++it)
            if (ours.contains(it.key()))
                onPorts.insert(it.key(), it.value());
    } while (onPorts.size() < 10 && timer.elapsed() < kTimeout);
    QVERIFY2(onPorts.size() >= 10, qPrintable(QString::number(onPorts.size())));
    for (const QByteArray &inode : listening)
        QVERIFY2(onPorts.contains(inode), inode.constData());
    for (auto it = onPorts.cbegin(); it != onPorts.cend(); ++it)
        QVERIFY2(it.value(), qPrintable(QStringLiteral("socket %1 is inherited by programs the "
                                                       "server starts%2")
                                            .arg(QString::fromLatin1(it.key()),
                                                 listening.contains(it.key())
                                                     ? QStringLiteral(" (a listening one)")
                                                     : QString())));
}

void tst_ClientServiceProgram::refusalsTakeTheSameTime()
{
    // A refused login of a user who does not exist takes as long as one
    // of a user who does (within a factor of 2): the time tells no names.
    // Two of each, the shorter counted (four refusals: within the free
    // ones of one address).
    const auto refusal = [this](const QByteArray &user) {
        Client client(m_clientPort, user, "wrong-password");
        int checked = 0;
        QElapsedTimer timer;
        timer.start();
        const int result =
            soap_call_mirabo__CheckUserNameAndPass(client.s(), client.url(), nullptr, checked);
        return result == SOAP_CLI_FAULT ? timer.nsecsElapsed() : qint64(-1);
    };
    // The user's password is stored hashed by her first login (the test
    // wrote it in clear).
    Client carla(m_clientPort, "carla", "carla-pw");
    int checked = 0;
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(carla.s(), carla.url(), nullptr, checked),
             int(SOAP_OK));
    qint64 unknown = std::numeric_limits<qint64>::max();
    qint64 known = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 2; ++i) {
        const qint64 u = refusal("nobody-here");
        const qint64 k = refusal("carla");
        QVERIFY(u > 0 && k > 0);
        unknown = qMin(unknown, u);
        known = qMin(known, k);
    }
    const double ratio = double(qMax(unknown, known)) / double(qMin(unknown, known));
    QVERIFY2(ratio < 2.0, qPrintable(QStringLiteral("unknown %1 ms, known %2 ms")
                                         .arg(unknown / 1e6)
                                         .arg(known / 1e6)));
}

void tst_ClientServiceProgram::lockOutPerUserName()
{
    // 300 wrong passwords for carla from one address, with a good login of
    // dora (a user without rights) after every five: carla's name is locked
    // out there all the same, dora's is not, and the designer, whose secret
    // the client service's callers never guessed, is let in throughout.
    const auto check = [this](const QByteArray &user, const QByteArray &password) {
        Client client(m_clientPort, user, password);
        int checked = 0;
        return soap_call_mirabo__CheckUserNameAndPass(client.s(), client.url(), nullptr, checked);
    };
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 5; ++i)
            QCOMPARE(check("carla", "guess-" + QByteArray::number(round * 5 + i)), int(SOAP_CLI_FAULT));
        QCOMPARE(check("dora", "dora-pw"), int(SOAP_OK));
    }
    QCOMPARE(check("carla", "carla-pw"), int(SOAP_CLI_FAULT));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(check("carla", "guess-" + QByteArray::number(300 + i)), int(SOAP_CLI_FAULT));
    const QByteArray status = designerStatus(m_designerPort, m_secret, TestSupport::scaledMs(10000), 0);
    QVERIFY2(status.contains("Server is Running"), status.constData());
    QCOMPARE(check("dora", "dora-pw"), int(SOAP_OK));
}

void tst_ClientServiceProgram::wrongDesignerSecretsLockNoOneOut()
{
    // Four local threads send the designer's user id with wrong secrets
    // for 30 s: every call of the real designer, with the right secret, is
    // answered meanwhile, and the wrong ones are refused.
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> wrongAccepted{0};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 4; ++t) {
        guessers.emplace_back([&, t] {
            for (int i = 0; !done.load(); ++i) {
                const QByteArray guess = QByteArray::number(t) + "-" + QByteArray::number(i);
                const QByteArray answer =
                    designerStatus(m_designerPort, QByteArray(64 - guess.size(), 'a') + guess, 10000, 0);
                wrong.fetch_add(1);
                if (answer.contains("Server is Running"))
                    wrongAccepted.fetch_add(1);
            }
        });
    }
    const auto join = qScopeGuard([&] {
        done.store(true);
        for (std::thread &guesser : guessers)
            guesser.join();
    });
    QElapsedTimer timer;
    timer.start();
    int calls = 0;
    while (timer.elapsed() < 30000) {
        // A bound that only tells an answer from none.
        const QByteArray status = designerStatus(m_designerPort, m_secret, TestSupport::scaledMs(10000), 0);
        ++calls;
        QVERIFY2(status.contains("Server is Running"),
                 qPrintable(QStringLiteral("call %1 after %2 wrong secrets: %3")
                                .arg(calls)
                                .arg(wrong.load())
                                .arg(QString::fromUtf8(status))));
        QThread::msleep(250);
    }
    done.store(true);
    QVERIFY2(wrong.load() > 20, qPrintable(QString::number(wrong.load())));
    QCOMPARE(wrongAccepted.load(), 0);
}

void tst_ClientServiceProgram::takenPortIsReported_data()
{
    QTest::addColumn<QString>("service");
    QTest::newRow("client service") << "client service";
    QTest::newRow("designer service") << "designer service";
}

void tst_ClientServiceProgram::takenPortIsReported()
{
    QFETCH(QString, service);
    // Another program holds the service's port on 127.0.0.1 (which both
    // services' addresses include).
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // The other service's port is kept for this test until the server
    // takes it: a port only probed free may be another program's by then.
    const quint16 other = TestSupport::freePeerPort();
    QVERIFY(other && other != holder.serverPort());
    const bool client = service == QLatin1String("client service");
    QVERIFY(setPorts(client ? holder.serverPort() : other, client ? other : holder.serverPort()));
    const auto restorePorts = qScopeGuard([this] { setPorts(m_clientPort, m_designerPort); });

    QProcess server;
    server.setProcessEnvironment(m_environment);
    server.setStandardOutputFile(QProcess::nullDevice());
    // A failing check stops what the test started.
    const auto endServer = qScopeGuard([&] {
        if (server.state() != QProcess::NotRunning && !stop(server, m_environment)) {
            server.kill();
            server.waitForFinished(kTimeout);
        }
    });
    server.start(kProgram, {QStringLiteral("-e")});
    QVERIFY(server.waitForStarted(kTimeout));
    const QString version = runningVersion(server, m_environment);
    const QString down = QStringLiteral("%1 on port %2: Address already in use")
                             .arg(service)
                             .arg(holder.serverPort());
    // The listener may still be binding when the server says it runs.
    QString shown = version;
    QElapsedTimer timer;
    timer.start();
    while (!shown.contains(down) && timer.elapsed() < kTimeout
           && server.state() == QProcess::Running) {
        QThread::msleep(100);
        shown = output(kProgram, {QStringLiteral("-v")}, m_environment);
    }
    QVERIFY2(shown.contains(QStringLiteral("Services down: ") + down), qPrintable(shown));
    // Only that service is down: the other one listens.
    QVERIFY2(!shown.contains(client ? QStringLiteral("designer service")
                                    : QStringLiteral("client service")),
             qPrintable(shown));
    QVERIFY(stop(server, m_environment));
    const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("The %1 can't listen on port %2 (Address already in "
                                            "use); the server runs without it")
                                 .arg(service)
                                 .arg(holder.serverPort())),
             qPrintable(errors));
}

// A row per list answer of the designer service: the call (its arguments
// as JSON, "%JOB%" standing for the prefix of the job waiting in "Out")
// and the list zeep must read from the answer, an item each (an item
// starting with "<" is a text the item holds); with none given, at least
// `atLeast` texts, none of them empty.
void tst_ClientServiceProgram::shippedWsdlWorksInZeep_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("atLeast"); // items at least, when `expected` is empty
    // The flows' ids, and the flows themselves.
    QTest::newRow("GetFlowList") << QByteArray(R"(["GetFlowList", {}])") << QStringList{"1", "2"} << 0;
    QTest::newRow("GetAllFlows07") << QByteArray(R"(["GetAllFlows07", {}])")
                                   << QStringList{"<Name>Alpha</Name>", "<Name>Beta</Name>"} << 0;
    // Two texts evaluated for the waiting job: a variable and plain text.
    QTest::newRow("GetVariableValue")
        << QByteArray(R"(["GetVariableValue", {"varList": ["[Job.Name]", "plain text"],
                         "varInfo": {"jobPrefix": "%JOB%", "flowId": "1", "propName": "Name",
                                     "objectId": "4", "isCondition": false}}])")
        << QStringList{"zeep.pdf", "plain text"} << 0;
    // What the scripted element "Tester~Lists" offers for a property of
    // its own and of its outgoing connection (its script answers the
    // property's name and more).
    const QString flow = QStringLiteral("<Data Id=\"9\"><Header><Fields>") + FlowXml::field("Name", "Lists")
        + FlowXml::field("FlowFolder", "Lists") + QStringLiteral("</Fields></Header>")
        + FlowXml::element(1, kListsElement, "L", QString()) + FlowXml::folder(2, "F", "/tmp")
        + FlowXml::move(3, 1, 2) + QStringLiteral("</Data>");
    const auto call = [](const QString &operation, const QJsonObject &arguments) {
        return QJsonDocument(QJsonArray{operation, arguments}).toJson(QJsonDocument::Compact);
    };
    QTest::newRow("GetPluginData")
        << call("GetPluginData", {{"objType", kListsElement}, {"flowXml", flow}, {"objectId", "1"},
                                  {"propName", "Paper"}, {"objectInfo", ""}})
        << QStringList{"Paper", "A4", "Letter"} << 0;
    QTest::newRow("GetConnectionData")
        << call("GetConnectionData", {{"objType", kListsElement}, {"flowXml", flow}, {"objectId", "1"},
                                      {"connId", "3"}, {"propName", "Route"}, {"objectInfo", ""}})
        << QStringList{"Route", "along"} << 0;
    // A list of none is a list too.
    QTest::newRow("GetPluginData, none")
        << call("GetPluginData", {{"objType", kListsElement}, {"flowXml", flow}, {"objectId", "1"},
                                  {"propName", "Nothing"}, {"objectInfo", ""}})
        << QStringList() << 0;
}

void tst_ClientServiceProgram::shippedWsdlWorksInZeep()
{
    QFETCH(QByteArray, call);
    QFETCH(QStringList, expected);
    QFETCH(int, atLeast);
    const quint16 clientPort = m_clientPort;
    const quint16 designerPort = m_designerPort;
    QVERIFY(!runningVersion(*m_server, m_environment).isEmpty());

    // One call list per service, through the WSDL the build ships, loaded
    // unedited (zeepclient.py fails on any warning zeep gives about it).
    const auto zeep = [&](const QString &wsdl, quint16 port, const QString &user,
                          const QString &password, const QByteArray &calls) {
        const QString callsPath = m_root.filePath(QStringLiteral("calls.json"));
        QFile file(callsPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QJsonArray();
        file.write(calls);
        file.close();
        QString errors;
        const QString answer = output(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(ZEEP_CLIENT), QStringLiteral(LOMVARD_WSDL_DIR "/") + wsdl,
             QStringLiteral("http://127.0.0.1:%1").arg(port), user, password, callsPath},
            m_environment, &errors);
        if (!errors.isEmpty())
            qWarning().noquote() << errors;
        return QJsonDocument::fromJson(answer.toUtf8()).array();
    };
    const QJsonArray client = zeep(QStringLiteral("mirabo.wsdl"), clientPort,
                                   QStringLiteral("carla"), QStringLiteral("carla-pw"),
                                   R"([["GetStatus", {}], ["GetFlowList", {}]])");
    QCOMPARE(client.size(), 2);
    QCOMPARE(client.at(0)[QStringLiteral("result")].toArray().at(0)[QStringLiteral("mStatus")]
                 .toString(),
             QStringLiteral("Connected"));
    QVERIFY(!client.at(1).toObject().contains(QStringLiteral("fault")));

    // The job the variables are asked of, moved by the running flow.
    QString job;
    if (call.contains("%JOB%")) {
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(TestSupport::writeFile(m_root.filePath(QStringLiteral("in/zeep.pdf")), "%PDF-1.4 " + tag.toUtf8()));
        QVERIFY2(QTest::qWaitFor([&] {
            for (const QString &name : QDir(m_root.filePath(QStringLiteral("out"))).entryList(QDir::Files))
                if (name.endsWith(QLatin1String("_zeep.pdf")) && name.size() == 15)
                    job = name.mid(1, 5);
            return !job.isEmpty();
        }, kTimeout), "the running flow moved no job");
        call.replace("%JOB%", job.toLatin1());
    }

    const QString secret = QString::fromLatin1(m_secret);
    const QJsonArray designer = zeep(QStringLiteral("sarocservice.wsdl"), designerPort,
                                     QStringLiteral("RootDesigner;Lomvard"), secret,
                                     R"([["GetServerStatus", {}], ["GetUniqueId", {}], )" + call + "]");
    const QByteArray shown = QJsonDocument(designer).toJson();
    QCOMPARE(designer.size(), 3);
    QCOMPARE(designer.at(0)[QStringLiteral("result")].toString(),
             QStringLiteral("Server is Running"));
    QVERIFY2(!designer.at(1)[QStringLiteral("result")].toString().isEmpty(), shown.constData());
    // A list answer is every item of it, one element each on the wire.
    QVERIFY2(!designer.at(2).toObject().contains(QStringLiteral("fault")), shown.constData());
    const QJsonValue result = designer.at(2)[QStringLiteral("result")];
    QVERIFY2(result.isArray() || (result.isNull() && expected.isEmpty() && atLeast == 0), shown.constData());
    const QJsonArray items = result.toArray();
    if (expected.isEmpty()) {
        QVERIFY2(items.size() >= atLeast, shown.constData());
        for (const QJsonValue &item : items)
            QVERIFY2(item.isString() && !item.toString().isEmpty(), shown.constData());
        return;
    }
    QVERIFY2(items.size() == expected.size(), shown.constData());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString item = items.at(i).toString();
        QVERIFY2(expected.at(i).startsWith(QLatin1Char('<')) ? item.contains(expected.at(i)) : item == expected.at(i),
                 shown.constData());
    }
}

QTEST_MAIN(tst_ClientServiceProgram)
#include "tst_clientserviceprogram.moc"
