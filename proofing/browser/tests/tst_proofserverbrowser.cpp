// ProofServerBrowser run as a program against echo responders of the test on
// 127.0.0.1, 127.0.0.2 and 127.0.0.3 (in a private network namespace where
// allowed; nothing is ever sent to another address).
#include "tests/support/privatenetwork.h"
#include "tests/support/timescale.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kRequest = 0x0056A561;
constexpr std::uint32_t kReply = 0x0056A562;

QByteArray message(std::uint32_t first, std::uint32_t second)
{
    QByteArray m(8, '\0');
    for (int b = 0; b < 4; ++b) {
        m[b] = char(first >> (8 * b));
        m[4 + b] = char(second >> (8 * b));
    }
    return m;
}

// Echo responders on port 20020 of several loopback addresses, on one thread.
// A responder answers each request `copies` times with `word`; one that
// waits for another answers only after that one has.
class Responders
{
public:
    struct Spec {
        const char *address;
        std::uint32_t word;
        int copies;
        int waitFor; // index of the responder that answers first, or -1
    };

    explicit Responders(const std::vector<Spec> &specs) : m_specs(specs)
    {
        for (const Spec &s : m_specs) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(20020);
            ::inet_pton(AF_INET, s.address, &a.sin_addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                m_error = QString("cannot bind %1:20020: %2").arg(s.address, strerror(errno));
                if (fd >= 0)
                    ::close(fd);
                m_fds.push_back(-1);
                continue;
            }
            m_fds.push_back(fd);
        }
        m_requests.assign(m_specs.size(), 0);
        m_answered.assign(m_specs.size(), false);
        m_pending.assign(m_specs.size(), {});
        if (m_error.isEmpty())
            m_thread = std::thread([this] { run(); });
    }
    ~Responders()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    QString error() const { return m_error; }
    int requests(int index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests[std::size_t(index)];
    }

private:
    void answer(std::size_t i, const sockaddr_in &to)
    {
        sockaddr_in reply = to;
        reply.sin_port = htons(20021);
        const QByteArray m = message(8, m_specs[i].word);
        for (int c = 0; c < m_specs[i].copies; ++c)
            ::sendto(m_fds[i], m.constData(), 8, 0, reinterpret_cast<sockaddr *>(&reply), sizeof reply);
        m_answered[i] = true;
    }

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds;
            for (int fd : m_fds)
                fds.push_back(pollfd{fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buffer[64];
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t n = ::recvfrom(m_fds[i], buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr *>(&from), &size);
                if (n != 8 || QByteArray(buffer, 8) != message(8, kRequest))
                    continue;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_requests[i];
                }
                const int wait = m_specs[i].waitFor;
                if (wait >= 0 && !m_answered[std::size_t(wait)])
                    m_pending[i].push_back(from);
                else
                    answer(i, from);
            }
            for (std::size_t i = 0; i < m_specs.size(); ++i) {
                const int wait = m_specs[i].waitFor;
                if (wait >= 0 && m_answered[std::size_t(wait)]) {
                    for (const sockaddr_in &to : m_pending[i])
                        answer(i, to);
                    m_pending[i].clear();
                }
            }
        }
    }

    std::vector<Spec> m_specs;
    std::vector<int> m_fds;
    QString m_error;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex; // guards m_requests
    std::vector<int> m_requests;
    std::vector<bool> m_answered;                 // responder thread only
    std::vector<std::vector<sockaddr_in>> m_pending; // responder thread only
};

struct Run {
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
};

Run browse(const QString &targets, const QString &outputFile = QString())
{
    QProcess p;
    if (!outputFile.isEmpty())
        p.setStandardOutputFile(outputFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOMVARD_PROOF_SERVER_TARGETS", targets);
    env.insert("LOMVARD_PROOF_BROWSE_MS", "1500");
    p.setProcessEnvironment(env);
    p.start(PROOFSERVERBROWSER_PATH, QStringList());
    Run run;
    if (!p.waitForFinished(TestSupport::scaledMs(30000))) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.output = p.readAllStandardOutput();
    run.errors = p.readAllStandardError();
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

} // namespace

class TestProofServerBrowser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void printsInOrderOfFirstReplies();
    void printsEachServerOnce();
    void ignoresOtherReplies();
    void nobodyAnswers();
    void floodOfSendersIsBounded();
    void printsEachServerAsFound_data();
    void printsEachServerAsFound();
    void searchThatCannotBeMadeFails();
    void answerThatCannotBeWrittenFails();
    void invalidTargetsAreSaid();
    void targetsPastTheBoundAreSaid();
};

#define CHECK_RESPONDERS(responders) \
    LOMVARD_REQUIRE_LOCAL_PEER((responders).error().isEmpty(), qPrintable((responders).error()))

void TestProofServerBrowser::initTestCase()
{
    qInfo("private network: %s", TestSupport::inPrivateNetwork() ? "yes" : "no");
}

void TestProofServerBrowser::printsInOrderOfFirstReplies()
{
    // The request reaches 127.0.0.1 first, but it answers only after 127.0.0.2.
    Responders responders({{"127.0.0.1", kReply, 1, 1}, {"127.0.0.2", kReply, 1, -1}});
    CHECK_RESPONDERS(responders);
    const Run run = browse("127.0.0.1,127.0.0.2");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QByteArray("127.0.0.2\n127.0.0.1\n"));
    QVERIFY(responders.requests(0) >= 1);
    QVERIFY(responders.requests(1) >= 1);
}

void TestProofServerBrowser::printsEachServerOnce()
{
    Responders responders({{"127.0.0.1", kReply, 3, -1}});
    CHECK_RESPONDERS(responders);
    const Run run = browse("127.0.0.1");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QByteArray("127.0.0.1\n"));
}

void TestProofServerBrowser::ignoresOtherReplies()
{
    // 127.0.0.3 answers with the request's word, 127.0.0.2 with another one.
    Responders responders({{"127.0.0.3", kRequest, 1, -1}, {"127.0.0.2", 0x12345678, 2, -1},
                           {"127.0.0.1", kReply, 1, 0}});
    CHECK_RESPONDERS(responders);
    const Run run = browse("127.0.0.3 127.0.0.2 127.0.0.1");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QByteArray("127.0.0.1\n"));
    QVERIFY(responders.requests(0) >= 1);
}

void TestProofServerBrowser::nobodyAnswers()
{
    const Run run = browse("127.0.0.1");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QByteArray());
}

void TestProofServerBrowser::searchThatCannotBeMadeFails()
{
    // "None found" only after a search that was made: a reply port another
    // program holds, or a request no route takes, is said and fails.
    {
        const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(20021);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        LOMVARD_REQUIRE_LOCAL_PEER(::bind(holder, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0,
                                   "the reply port can't be taken by the test");
        const Run run = browse("127.0.0.1");
        ::close(holder);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output, QByteArray());
        QVERIFY2(run.errors.contains("ProofServerBrowser: the reply port 20021 can't be opened: Address already in use"),
                 run.errors.constData());
    }
    // Only in a network of the test's own nothing leaves the machine.
    if (!TestSupport::inPrivateNetwork())
        QSKIP("no private network: a request to an address without a route could leave the machine");
    const Run run = browse("192.0.2.1");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.output, QByteArray());
    QVERIFY2(run.errors.contains("ProofServerBrowser: no search request could be sent: Network is unreachable"),
             run.errors.constData());
}

void TestProofServerBrowser::answerThatCannotBeWrittenFails()
{
    // A server answers, but standard output is a full device: the search
    // fails with the reason.
    Responders responders({{"127.0.0.1", kReply, 1, -1}});
    CHECK_RESPONDERS(responders);
    const Run run = browse("127.0.0.1", "/dev/full");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(
                 "ProofServerBrowser: the servers found could not be written to standard output: No space left on device"),
             run.errors.constData());
}

void TestProofServerBrowser::invalidTargetsAreSaid()
{
    // A name that is no address never becomes a search of the whole
    // network.
    const Run run = browse("127.0.0.1, server.example");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.output, QByteArray());
    QVERIFY2(run.errors.contains(
                 "ProofServerBrowser: LOMVARD_PROOF_SERVER_TARGETS names 'server.example', which is no IPv4 address"),
             run.errors.constData());
}

void TestProofServerBrowser::floodOfSendersIsBounded()
{
    // Any host may send echo replies: 1500 senders, each several times, once
    // the browser listens. It keeps the first 1024 distinct ones.
    Responders responders({{"127.0.0.1", kReply, 1, -1}});
    CHECK_RESPONDERS(responders);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        for (int i = 0; i < 2000 && !stop && responders.requests(0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const QByteArray reply = message(8, kReply);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(20021);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        for (int k = 0; k < 1500 && !stop; ++k) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | std::uint32_t(k + 1));
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0) {
                for (int c = 0; c < 3; ++c)
                    if (::sendto(fd, reply.constData(), 8, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 8)
                        ++sent;
            }
            if (fd >= 0)
                ::close(fd);
            if (k % 10 == 9) // the receiving socket's buffer is not endless
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const Run run = browse("127.0.0.1");
    stop = true;
    flood.join();
    QCOMPARE(run.exitCode, 0);
    QVERIFY(sent.load() >= 4000);
    const QList<QByteArray> printed = run.output.split('\n').mid(0, run.output.count('\n'));
    QCOMPARE(printed.size(), 1024);
    QCOMPARE(QSet<QByteArray>(printed.begin(), printed.end()).size(), 1024);
    QVERIFY(printed.contains("127.0.0.1"));
}

void TestProofServerBrowser::printsEachServerAsFound_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestProofServerBrowser::printsEachServerAsFound()
{
    QFETCH(int, signal);
    Responders responders({{"127.0.0.1", kReply, 1, -1}});
    CHECK_RESPONDERS(responders);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOMVARD_PROOF_SERVER_TARGETS", "127.0.0.1");
    env.insert("LOMVARD_PROOF_BROWSE_MS", "600000"); // far longer than the test waits
    p.setProcessEnvironment(env);
    p.start(PROOFSERVERBROWSER_PATH, QStringList());
    QVERIFY(p.waitForStarted(TestSupport::scaledMs(10000)));
    // The server found is on the output long before the listening ends.
    QElapsedTimer timer;
    timer.start();
    while (!p.canReadLine() && timer.elapsed() < TestSupport::scaledMs(15000))
        p.waitForReadyRead(200);
    const bool printed = p.canReadLine();
    ::kill(static_cast<pid_t>(p.processId()), signal);
    const bool ended = p.waitForFinished(TestSupport::scaledMs(10000));
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    QVERIFY2(printed, "nothing printed while listening");
    QVERIFY2(ended, "the signal did not end the listening");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAll(), QByteArray("127.0.0.1\n"));
}

void TestProofServerBrowser::targetsPastTheBoundAreSaid()
{
    // More servers named than are asked: each one left out is said; the
    // others are asked.
    QStringList targets;
    for (int i = 0; i < 1030; ++i)
        targets << QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
    const Run run = browse(targets.join(QLatin1Char(',')));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors.count("names more than 1024 addresses"), 6);
    QVERIFY2(run.errors.contains("ProofServerBrowser: LOMVARD_PROOF_SERVER_TARGETS names more than 1024 addresses: "
                                 "127.0.5.30 is not asked\n"),
             run.errors.constData());
}

int main(int argc, char **argv)
{
    TestSupport::enterPrivateNetwork(argc, argv);
    QCoreApplication app(argc, argv);
    TestProofServerBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_proofserverbrowser.moc"
