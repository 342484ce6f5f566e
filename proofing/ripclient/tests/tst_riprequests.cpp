// The RIP client's requests and discovery against a RIP server of the test
// on loopback addresses (in a private network namespace where allowed).
#include "fakeripserver.h"

#include "proofing/ripclient/ripclient.h"
#include "proofing/ripclient/riptransport.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/timescale.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace RipTransport;

namespace {
// Given both to the fake server and to the client under test, so that the client's discovery finds
// the fake. Tests that play the server with plain sockets use ports of their own.
constexpr std::uint16_t kFakeDiscoveryPort = 15437;
// A client built on this port lists no servers, so its fake server sees only the requests the test
// itself makes and their counts can be compared exactly.
constexpr std::uint16_t kSilentPort = 15999; // nothing answers there

// Atomic because the test thread moves it while threads of the client may be reading it.
std::atomic<std::uint32_t> g_ticks{1000000};
// Time stands still between changes of g_ticks, so a listed server does not age with real time,
// however slow the machine is.
std::uint32_t fakeTicks()
{
    return g_ticks.load();
}

// Polls `done` until it holds or the (scaled) bound passes.
template <typename F> bool waitFor(F done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds at once. It
    // runs again about every 5 ms on the calling thread, which lets a caller take measurements
    // inside it.
    while (!done()) {
        if (timer.elapsed() > TestSupport::scaledMs(ms))
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Runs the call and turns a thrown std::int32_t into a return value, with 0 for a normal return.
// Exceptions of other types pass through.
int raised(const std::function<void()> &call)
{
    try {
        call();
    } catch (std::int32_t code) {
        return code;
    }
    return 0;
}

// Short bounds, so that a silent server costs the tests little time.
void shortLimits()
{
    // Set these before making the requests they are meant to bound. cleanup() puts the defaults
    // back, so a test that calls this has nothing to undo.
    Limits l;
    l.connectMs = 300;
    l.ioMs = 300;
    l.requestMs = 1500;
    SetLimits(l);
}

// Linux keeps one directory per thread under /proc/self/task, so the count covers the whole
// process, the test's own threads included. Without the filter "." and ".." would add two.
int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A TCP listener that never accepts: the system completes connections into
// its backlog, and nothing is ever read or answered.
int silentListener(const char *address, std::uint16_t port, int backlog = 64)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets the bind succeed while closed connections of an earlier listener on the
    // same port are still in TIME_WAIT.
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    // On failure the socket is closed here, so -1 leaves the caller nothing to release. On success
    // the caller owns the descriptor and must close it.
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Binding fixes the source address that a receiver sees, which is how one process can pose as
// several hosts. Port 0 lets the system pick a free port. As with silentListener(), the caller
// closes the result and -1 means nothing is open.
int udpSocket(const char *address, std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}
} // namespace

// QTest runs each private slot as a test and feeds it the rows of the slot with the same name plus
// _data. init() and cleanup() run around every row, since the tick source and the limits are
// global to the process. Nearly all tests use the same request port, so each must stop its server
// before the next one starts.
class TestRipRequests : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void jobTravelsInChunks_data();
    void jobTravelsInChunks();
    void queueWithoutServerFailsAtOnce();
    void jobInfoNamesTheJobOnlyWhenGiven();
    void replyFailures_data();
    void replyFailures();
    void noListenerRaisesNoConnection();
    void currentMedia();
    void profilesAndQueries();
    void driverAndColourSettings();
    void twoThreadsTakeTurns();
    void discoveryListsQueues();
    void discoveryChecksReplies();
    void ageingDropsSilentServers();
    void queryTargets();
    void silentServersTimeOut_data();
    void silentServersTimeOut();
    void connectionAttemptsTimeOut();
    void lookupThreadsAreBounded();
    void queueListsAreBounded();
    void lookupRepliesAreBounded();

private:
    bool startFake(FakeRipServer &fake);
};

void TestRipRequests::init()
{
    // ageingDropsSilentServers() moves the clock, so every test and data row begins again from the
    // same value.
    g_ticks = 1000000;
    SetTickSource(&fakeTicks);
}

// Runs after a failed test as well, so short limits or the fake clock never carry over into the
// next one.
void TestRipRequests::cleanup()
{
    SetTickSource(nullptr);
    SetLimits(Limits());
}

// Prints the reason the server gave for not starting, since the fixed text in START_FAKE cannot
// tell it.
bool TestRipRequests::startFake(FakeRipServer &fake)
{
    std::string error;
    if (fake.start(&error))
        return true;
    qWarning("fake RIP server: %s", error.c_str());
    return false;
}

// Calls the private member startFake(), so it works only inside member functions of this class.
#define START_FAKE(fake) LOMVARD_REQUIRE_LOCAL_PEER(startFake(fake), "the fake RIP server cannot listen")

void TestRipRequests::jobTravelsInChunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QList<quint32>>("chunks");
    QTest::addColumn<quint32>("marker");
    // A complete job ends with the marker 0xFFFFFFFF even when it carried no data, and an aborted
    // one ends with 0. The marker alone tells the two apart, because the aborted row still
    // delivers its 1000 bytes.
    QTest::newRow("empty") << 0 << true << QList<quint32>() << 0xFFFFFFFFu;
    QTest::newRow("120000 bytes") << 120000 << true << QList<quint32>({51200, 51200, 17600}) << 0xFFFFFFFFu;
    QTest::newRow("aborted") << 1000 << false << QList<quint32>({1000}) << 0u;
}

void TestRipRequests::jobTravelsInChunks()
{
    QFETCH(int, size);
    QFETCH(bool, complete);
    QFETCH(QList<quint32>, chunks);
    QFETCH(quint32, marker);
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    CRIPClient client(kSilentPort, 50);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    // The cast keeps the low byte, so the values wrap: i = 36 gives 252, and i = 37 gives 259,
    // stored as 3.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    CMemoryStream info;
    info.WriteUInt32(0x55534552);
    // Writes the terminating zero too, which makes the block 9 bytes long: four for the integer,
    // four letters and the zero.
    info.WriteCString("user");
    info.Rewind();
    // The part after the '@' is the address to connect to, and only "Q1" is sent as the queue. The
    // returned handle has to be given to JobData() and finally to JobEnd().
    void *job = client.JobStart("Q1@127.0.0.1", "pdf", "job.pdf", &info);
    QVERIFY(job);
    // For 120000 bytes the loop runs at offsets 0, 51200 and 102400 and sends 51200, 51200 and
    // 17600 bytes. For an empty job it does not run at all, so no chunk is expected.
    for (std::size_t at = 0; at < data.size(); at += 51200) {
        const std::size_t n = std::min<std::size_t>(51200, data.size() - at);
        client.JobData(job, data.data() + at, static_cast<std::int32_t>(n));
    }
    client.JobEnd(job, complete);
    // The fake reads on its own side of the connection and may finish after JobEnd() has returned,
    // so the job is looked at only once it is recorded.
    QVERIFY(fake.waitForJobs(1, TestSupport::scaledMs(10000)));
    const FakeRipServer::Job got = fake.jobs().at(0);
    QCOMPARE(QByteArray(got.queue.c_str()), QByteArray("Q1"));
    QCOMPARE(QByteArray(got.extension.c_str()), QByteArray("pdf"));
    QCOMPARE(QByteArray(got.name.c_str()), QByteArray("job.pdf"));
    // Built with an explicit size because the block ends in a zero byte, which a conversion from a
    // C string would drop.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.info.data()), int(got.info.size())),
             QByteArray("RESUuser\0", 9)); // 'USER' little-endian, then the text
    QCOMPARE(QList<quint32>(got.chunkSizes.begin(), got.chunkSizes.end()), chunks);
    QCOMPARE(got.endMarker, marker);
    QVERIFY(got.data == data);
}

void TestRipRequests::queueWithoutServerFailsAtOnce()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    CRIPClient client(kSilentPort, 50);
    CMemoryStream info;
    // A queue without '@' and one whose address part is not an IP address are both refused with
    // false or null rather than a raised code. The fake is listening all the while, so its empty
    // request list shows that nothing was sent.
    QVERIFY(!client.GetJobInfo("NoServer", "J1", info));
    QVERIFY(!client.JobStart("NoServer", "pdf", "x", nullptr));
    QVERIFY(!client.GetQueuePrinterProfile("Q1@not-an-address", info));
    QVERIFY(fake.requests().empty());
}

void TestRipRequests::jobInfoNamesTheJobOnlyWhenGiven()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    // The empty key is the answer for a request that names no job.
    fake.setJobInfo("", "<begin>\n</begin>\n");
    CRIPClient client(kSilentPort, 50);
    CMemoryStream info;
    QVERIFY(client.GetJobInfo("a@b@127.0.0.1", nullptr, info));
    fake.setJobInfo("J1", "<begin>\n<Status Type=\"String\">Done</Status>\n</begin>\n");
    // The stream still holds the first answer. The comparison below passes only if the second
    // answer replaces it instead of being appended.
    QVERIFY(client.GetJobInfo("Q1@127.0.0.1", "J1", info));
    QCOMPARE(QByteArray(info.ToString().c_str()), QByteArray("<begin>\n<Status Type=\"String\">Done</Status>\n</begin>\n"));
    const auto requests = fake.requests();
    QCOMPARE(int(requests.size()), 2);
    QCOMPARE(QByteArray(requests[0].word.c_str()), QByteArray("JobGetInfo"));
    QCOMPARE(int(requests[0].texts.size()), 1); // the queue (split at the last '@') alone
    QCOMPARE(QByteArray(requests[0].texts[0].c_str()), QByteArray("a@b"));
    QCOMPARE(int(requests[1].texts.size()), 2);
    QCOMPARE(QByteArray(requests[1].texts[1].c_str()), QByteArray("J1"));
}

void TestRipRequests::replyFailures_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("code");   // raised, 0 for none
    QTest::addColumn<bool>("staysListed");
    // A connection closed before any reply counts as "no answer": the call returns false and the
    // server stays listed. A reply that starts and then breaks the protocol raises kBrokenExchange
    // and costs the server its place.
    QTest::newRow("closed after the request") << int(FakeRipServer::Mode::CloseAfterRequest) << 0 << true;
    QTest::newRow("reply cut short") << int(FakeRipServer::Mode::TruncatedReply) << int(kBrokenExchange) << false;
    QTest::newRow("length over the cap") << int(FakeRipServer::Mode::OversizeLength) << int(kBrokenExchange) << false;
}

void TestRipRequests::replyFailures()
{
    QFETCH(int, mode);
    QFETCH(int, code);
    QFETCH(bool, staysListed);
    FakeRipServer fake("127.0.0.1", kRequestPort, kFakeDiscoveryPort);
    fake.setQueues({"Q1"});
    START_FAKE(fake);
    fake.setJobInfo("J1", "<begin>\n<Status Type=\"String\">Done</Status>\n</begin>\n");
    CRIPClient client(kFakeDiscoveryPort, 50);
    // Waits for the lookup to finish as well as for the queue to appear, as a lookup still running
    // would meet the failure mode set next and disturb the result.
    QVERIFY(waitFor([&] { return client.NumberOfQueues() == 1 && !client.LookupBusy(); }));
    fake.setMode(static_cast<FakeRipServer::Mode>(mode));
    CMemoryStream info;
    // Starts as true so that the check below passes only if the call really returned false. When a
    // code is raised the assignment never happens and the value is not looked at.
    bool answered = true;
    QCOMPARE(raised([&] { answered = client.GetJobInfo("Q1@127.0.0.1", "J1", info); }), code);
    if (code == 0)
        QVERIFY(!answered);
    // A failed exchange marks its server gone; it leaves at the next ageing.
    fake.stop();
    if (mode == int(FakeRipServer::Mode::OversizeLength)) // refused unread
        QVERIFY(fake.oversizeSent() < FakeRipServer::kOversizeBody);
    // The clock has not moved, so a server that disappears here does so because it was marked gone
    // and not because of its age. The fake is stopped first, so that discovery cannot list it
    // anew.
    client.Discovery()->Age();
    QCOMPARE(client.Discovery()->ServerCount(), staysListed ? 1 : 0);

    // The connection lock was given back on every path.
    FakeRipServer again("127.0.0.1", kRequestPort, 0);
    // Takes the same address and port as the first fake, which is possible only because that one
    // was stopped above.
    START_FAKE(again);
    again.setJobInfo("J1", "<begin>\n</begin>\n");
    QVERIFY(client.GetJobInfo("Q1@127.0.0.1", "J1", info));
}

void TestRipRequests::noListenerRaisesNoConnection()
{
    CRIPClient client(kSilentPort, 50);
    CMemoryStream info;
    // Nothing listens on the request port yet, so connecting itself fails. That raises
    // kNoConnection, while an exchange that breaks after connecting raises kBrokenExchange.
    QCOMPARE(raised([&] { client.GetJobInfo("Q1@127.0.0.1", "J1", info); }), int(kNoConnection));
    QCOMPARE(raised([&] { client.JobStart("Q1@127.0.0.1", "pdf", "x", nullptr); }), int(kNoConnection));
    // The lock is free again.
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    fake.setJobInfo("J1", "<begin>\n</begin>\n");
    QVERIFY(client.GetJobInfo("Q1@127.0.0.1", "J1", info));
}

void TestRipRequests::currentMedia()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, kFakeDiscoveryPort);
    fake.setQueues({"Q1"});
    START_FAKE(fake);
    CRIPClient client(kFakeDiscoveryPort, 50);
    QVERIFY(waitFor([&] { return client.NumberOfQueues() == 1 && !client.LookupBusy(); }));
    // The lookup has already made requests of its own, so the test compares against this count and
    // not against zero.
    const std::size_t before = fake.requests().size();
    TMedia media;
    TTray tray;
    // With false the server must not be asked: the call fails and the request count stays the
    // same, although the queue is listed.
    QVERIFY(!client.GetQueueCurrentMedia("Q1@127.0.0.1", false, media, tray));
    QCOMPARE(fake.requests().size(), before);
    QVERIFY(client.GetQueueCurrentMedia("Q1@127.0.0.1", true, media, tray));
    QCOMPARE(QByteArray(media.name), QByteArray("media of Q1"));
    QCOMPARE(media.reals[0], 595.0f);
    QCOMPARE(QByteArray(tray.name), QByteArray("Tray 1"));
    const auto requests = fake.requests();
    QCOMPARE(QByteArray(requests.back().word.c_str()), QByteArray("CurrentMedia"));

    std::unique_ptr<QueueInfo> info = client.GetQueueInfo("Q1@127.0.0.1");
    QVERIFY(info);
    QCOMPARE(QByteArray(info->queueName), QByteArray("Q1"));
    QCOMPARE(info->code1, 0x1234u);
    // The server is known but has no such queue, which gives a null pointer and no raised code.
    QVERIFY(!client.GetQueueInfo("Q2@127.0.0.1"));

    // Without the server: what the lookup stored (the failed connection
    // marks the server gone; it stays listed until the next ageing round).
    fake.stop();
    // Fresh objects, so that the values read from the live server above cannot make the checks
    // pass.
    TMedia stored;
    TTray storedTray;
    QVERIFY(client.GetQueueCurrentMedia("Q1@127.0.0.1", true, stored, storedTray));
    QCOMPARE(QByteArray(stored.name), QByteArray("media of Q1"));
    // The fallback covers only queues the lookup stored. An unlisted queue on the same server
    // still fails.
    QVERIFY(!client.GetQueueCurrentMedia("Q9@127.0.0.1", true, stored, storedTray));
}

void TestRipRequests::profilesAndQueries()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    CRIPClient client(kSilentPort, 50);
    CMemoryStream profile;
    QVERIFY(client.GetQueuePrinterProfile("Q@127.0.0.1", profile));
    QCOMPARE(QByteArray(profile.ToString().c_str()), QByteArray("profile Printer"));
    QVERIFY(client.GetQueueReferenceProfile("Q@127.0.0.1", profile));
    QCOMPARE(QByteArray(profile.ToString().c_str()), QByteArray("profile Reference"));
    QVERIFY(client.GetQueueDeviceLinkProfile("Q@127.0.0.1", profile));
    QCOMPARE(QByteArray(profile.ToString().c_str()), QByteArray("profile DeviceLink"));
    client.GetQueueEmptyPrinterProfile("Q@127.0.0.1", profile);
    QCOMPARE(QByteArray(profile.ToString().c_str()), QByteArray("empty profile"));

    // The same stream is uploaded twice with no rewind between the calls, and both uploads are
    // expected to be whole.
    CMemoryStream upload;
    const std::string bytes(120000, 'p');
    upload.WriteString(bytes.c_str());
    client.SetQueueReferenceProfile("Q@127.0.0.1", true, upload);
    client.SetQueueDeviceLinkProfile("Q@127.0.0.1", false, upload);
    // Neither call reports a result, so the only proof of delivery is what the fake has received,
    // which may come later.
    QVERIFY(waitFor([&] { return fake.profileUploads().size() == 2; }));
    // The server may finish reading the two uploads in either order.
    std::vector<std::string> uploads = fake.profileUploads();
    // Sorting puts "DeviceLink" before "Reference", so the indexes below are fixed. The fake
    // records an upload as kind, flag and bytes, with 1 for the true passed above and 0 for the
    // false.
    std::sort(uploads.begin(), uploads.end());
    QCOMPARE(QByteArray(uploads[0].c_str()), QByteArray(("DeviceLink:0:" + bytes).c_str()));
    QCOMPARE(QByteArray(uploads[1].c_str()), QByteArray(("Reference:1:" + bytes).c_str()));

    CMemoryStream query, reply;
    query.WriteString("what is loaded?");
    QVERIFY(client.PrinterQuery("Q@127.0.0.1", query, reply));
    QCOMPARE(QByteArray(reply.ToString().c_str()), QByteArray("what is loaded?"));
    // PrinterQuery() treats a reply cut short differently from GetJobInfo(): it returns false
    // instead of raising, and it empties the reply stream that still held the previous answer.
    fake.setMode(FakeRipServer::Mode::TruncatedReply);
    QVERIFY(!client.PrinterQuery("Q@127.0.0.1", query, reply));
    QCOMPARE(reply.GetLength(), 0);
    fake.setMode(FakeRipServer::Mode::Normal);

    CMemoryStream jobInfo;
    jobInfo.WriteString("new information");
    jobInfo.Rewind();
    QVERIFY(client.SetJobInfo("Q@127.0.0.1", "J1", jobInfo));
    QCOMPARE(QByteArray(jobInfo.ToString().c_str()), QByteArray("new information"));
}

void TestRipRequests::driverAndColourSettings()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    QueueColorInfo colours;
    // Only a few fields are set, at scattered places and with different values, so a field read at
    // the wrong place shows up. The negative number checks that the sign survives, and the large
    // block that a long reply arrives whole.
    colours.settings[0] = 11;
    colours.settings[13] = -4;
    colours.flags[3] = true;
    colours.blocks[2].WriteString(std::string(300000, 'c').c_str());
    fake.setColorInfo(&colours);
    CRIPClient client(kSilentPort, 50);
    String driver;
    DriverInfo info;
    client.GetQueueDriverInfo("Q@127.0.0.1", driver, info);
    QCOMPARE(QByteArray(driver.c_str()), QByteArray("Fake Driver"));
    QCOMPARE(QByteArray(info.name1), QByteArray("driver one"));
    QCOMPARE(int(info.colors.size()), 2);
    QCOMPARE(QByteArray(info.colors[1].name), QByteArray("Cyan"));
    QCOMPARE(info.entryReals1, std::vector<float>({0.5f, 1.5f}));
    QVERIFY(info.entryCodes.empty());
    QCOMPARE(int(info.media.size()), 1);
    QCOMPARE(info.code4, 0x10203u);

    QueueColorInfo got;
    QVERIFY(client.GetQueueColorSettings("Q@127.0.0.1", got));
    QCOMPARE(got.settings[0], 11);
    QCOMPARE(got.settings[13], -4);
    QVERIFY(got.flags[3]);
    QCOMPARE(got.blocks[2].GetLength(), 300000);
}

void TestRipRequests::twoThreadsTakeTurns()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    fake.setJobInfo("J1", "<begin>\n</begin>\n");
    // Holds every request open for a while, so that two requests running at once would overlap and
    // be counted by maxConcurrent().
    fake.setReplyDelayMs(20);
    CRIPClient client(kSilentPort, 50);
    std::atomic<int> answered{0};
    auto ask = [&] {
        for (int i = 0; i < 5; ++i) {
            CMemoryStream info;
            if (client.GetJobInfo("Q1@127.0.0.1", "J1", info))
                ++answered;
        }
    };
    std::thread a(ask), b(ask);
    a.join();
    b.join();
    // Two threads with five requests each make ten answers. Together with a maximum of one request
    // at a time this shows that waiting for the connection loses none.
    QCOMPARE(answered.load(), 10);
    QCOMPARE(fake.maxConcurrent(), 1);
}

void TestRipRequests::discoveryListsQueues()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, kFakeDiscoveryPort);
    fake.setQueues({"Q1", "Q2"});
    // This text follows the fixed prefix in the discovery reply, and the client stores it as the
    // second half of the server's entry.
    fake.setReplyText("v1");
    START_FAKE(fake);
    CRIPClient client(kFakeDiscoveryPort, 50);
    client.Discovery()->SetRoundPause(10);
    QVERIFY(waitFor([&] { return client.NumberOfQueues() == 2 && !client.LookupBusy(); }));
    std::string name;
    client.GetQueueName(0, name);
    QCOMPARE(QByteArray(name.c_str()), QByteArray("Q1@127.0.0.1"));
    client.GetQueueName(1, name);
    QCOMPARE(QByteArray(name.c_str()), QByteArray("Q2@127.0.0.1"));
    std::string none;
    // With two queues listed, index 2 is just past the end. The call must leave the name empty and
    // not fail.
    client.GetQueueName(2, none);
    QVERIFY(none.empty());
    std::unique_ptr<QueueInfo> info = client.GetQueueInfo("Q2@127.0.0.1");
    QVERIFY(info);
    QCOMPARE(QByteArray(info->longText.c_str()), QByteArray("queue Q2"));

    // A changed reply text asks the server again and replaces its queues.
    fake.setQueues({"Q3"});
    fake.setReplyText("v2");
    // The first name is compared as well as the count, and an idle lookup is required, so the wait
    // ends only when the new list is in place and nothing will change it again.
    QVERIFY(waitFor([&] {
        std::string first;
        client.GetQueueName(0, first);
        return client.NumberOfQueues() == 1 && first == "Q3@127.0.0.1" && !client.LookupBusy();
    }));
    const auto servers = client.Discovery()->Servers();
    // The changed text must update the existing entry. A second entry for the same address would
    // make this 2.
    QCOMPARE(int(servers.size()), 1);
    QCOMPARE(QByteArray(servers[0].second.c_str()), QByteArray("v2"));
}

void TestRipRequests::discoveryChecksReplies()
{
    const std::uint16_t port = 15439;
    // This socket plays both parts: it receives the discovery query and later sends the valid
    // reply, so the server is expected under 127.0.0.1.
    const int listener = udpSocket("127.0.0.1", port);
    const int otherSender = udpSocket("127.0.0.2", 0);
    QVERIFY(listener >= 0 && otherSender >= 0);
    CUDPDiscoveryThread discovery(nullptr);
    discovery.SetRoundPause(10);
    QCOMPARE(discovery.Start(port, 50), 0);
    // A second Start() on a running thread is refused with 11 and leaves the first one working, as
    // the query received below shows.
    QCOMPARE(discovery.Start(port, 50), 11);
    pollfd p{listener, POLLIN, 0};
    // Waiting with a bound first means that a missing query fails the test here and does not block
    // it in recvfrom().
    QVERIFY(::poll(&p, 1, TestSupport::scaledMs(10000)) == 1);
    char query[64];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(listener, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
    QCOMPARE(QByteArray(query, int(n)), QByteArray("ED601\0", 6));
    const char bad[] = "xRIP601 prefix not first";
    ::sendto(otherSender, bad, sizeof bad, 0, reinterpret_cast<sockaddr *>(&from), fromSize);
    ::sendto(listener, "RIP601", 7, 0, reinterpret_cast<sockaddr *>(&from), fromSize);
    QVERIFY(waitFor([&] { return discovery.ServerCount() == 1 && discovery.Busy() == 0; }));
    const auto servers = discovery.Servers();
    QCOMPARE(QByteArray(servers[0].first.c_str()), QByteArray("127.0.0.1"));
    QCOMPARE(QByteArray(servers[0].second.c_str()), QByteArray(""));
    // No RIP server answered the lookup: listed without queues.
    QCOMPARE(discovery.QueueTotal(), 0);
    QCOMPARE(discovery.Stop(), 0);
    QVERIFY(!discovery.IsRunning());
    ::close(listener);
    ::close(otherSender);
}

void TestRipRequests::ageingDropsSilentServers()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, kFakeDiscoveryPort);
    fake.setQueues({"Q1"});
    START_FAKE(fake);
    CRIPClient client(kFakeDiscoveryPort, 50);
    QVERIFY(waitFor([&] { return client.NumberOfQueues() == 1 && !client.LookupBusy(); }));
    fake.stop();
    CUDPDiscoveryThread &discovery = *client.Discovery();
    // The fake is stopped, so no reply can renew the entry. The server's age is now exactly
    // kAgeLimit, and one more tick below is what removes it.
    g_ticks = g_ticks + CUDPDiscoveryThread::kAgeLimit;
    discovery.Age();
    QCOMPARE(discovery.ServerCount(), 1); // exactly at the limit: kept
    g_ticks = g_ticks + 1;
    discovery.Age();
    QCOMPARE(discovery.ServerCount(), 0);
    QCOMPARE(client.NumberOfQueues(), 0);
    // A clock that went back counts the same way.
    FakeRipServer back("127.0.0.1", kRequestPort, kFakeDiscoveryPort);
    back.setQueues({"Q1"});
    START_FAKE(back);
    discovery.SetRoundPause(10);
    QVERIFY(waitFor([&] { return client.NumberOfQueues() == 1 && !client.LookupBusy(); }, 20000));
    back.stop();
    // Puts the clock kAgeLimit + 1 ticks behind the time the server was last heard. The distance
    // counts, not its direction, so the entry goes just as it would for a clock that ran ahead.
    g_ticks = g_ticks - CUDPDiscoveryThread::kAgeLimit - 1;
    discovery.Age();
    QCOMPARE(discovery.ServerCount(), 0);
}

void TestRipRequests::queryTargets()
{
    // main() sets this variable to keep discovery on loopback, and later tests rely on it, so it
    // has to be put back.
    const QByteArray saved = qgetenv(CUDPDiscoverer::kTargetsVariable);
    // Mixes a comma, a space and a semicolon as separators. The entry that is not an address is
    // dropped, which leaves two targets, each with port 5437 added.
    qputenv(CUDPDiscoverer::kTargetsVariable, "127.0.0.2, not-an-address;127.0.0.3");
    CUDPDiscoverer listed(nullptr);
    QCOMPARE(listed.GetInterfacesList(), 0);
    const std::vector<std::string> fromList = listed.Targets();
    QCOMPARE(int(fromList.size()), 2);
    QCOMPARE(QByteArray(fromList[0].c_str()), QByteArray("127.0.0.2:5437"));
    QCOMPARE(QByteArray(fromList[1].c_str()), QByteArray("127.0.0.3:5437"));
    qunsetenv(CUDPDiscoverer::kTargetsVariable);
    CUDPDiscoverer interfaces(nullptr);
    QCOMPARE(interfaces.GetInterfacesList(), 0); // lists only; nothing is sent
    const std::vector<std::string> fromInterfaces = interfaces.Targets();
    // Restored before the checks that follow, because a skip or a failed comparison leaves the
    // function at once.
    qputenv(CUDPDiscoverer::kTargetsVariable, saved);
    if (!TestSupport::inPrivateNetwork())
        QSKIP("the shared network's interfaces are not known to the test");
    // Only the loopback interface, which has no broadcast address.
    QCOMPARE(int(fromInterfaces.size()), 1);
    QCOMPARE(QByteArray(fromInterfaces[0].c_str()), QByteArray("127.0.0.1:5437"));
}

void TestRipRequests::silentServersTimeOut_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("accepts and stays silent") << int(FakeRipServer::Mode::Silent);
    QTest::newRow("answers a byte at a time") << int(FakeRipServer::Mode::Dribble);
}

void TestRipRequests::silentServersTimeOut()
{
    QFETCH(int, mode);
    shortLimits();
    FakeRipServer fake("127.0.0.1", kRequestPort, 0);
    START_FAKE(fake);
    fake.setJobInfo("J1", "<begin>\n</begin>\n");
    // The mode applies to JobGetInfo requests only, so the driver request of the second thread
    // gets a normal answer from the same server.
    fake.setMode(static_cast<FakeRipServer::Mode>(mode), "JobGetInfo");
    CRIPClient client(kSilentPort, 50);
    // Two real threads: the one behind the silent request waits for the
    // connection lock, and gets it once that request has run out of time.
    std::atomic<int> silentCode{-1};
    std::atomic<bool> otherAnswered{false};
    std::atomic<int> done{0};
    std::thread silent([&] {
        CMemoryStream info;
        // raised() is needed inside the thread: an exception leaving a std::thread function would
        // end the whole process.
        silentCode = raised([&] { client.GetJobInfo("Q1@127.0.0.1", "J1", info); });
        ++done;
    });
    // Once the fake has seen the first request, that thread holds the connection lock, so the
    // second thread is certain to find it taken.
    QVERIFY(waitFor([&] { return !fake.requests().empty(); }));
    std::thread other([&] {
        String driver;
        DriverInfo info;
        raised([&] { client.GetQueueDriverInfo("Q1@127.0.0.1", driver, info); });
        otherAnswered = driver == "Fake Driver";
        ++done;
    });
    // The outcome is kept and checked only after both joins, since returning early would destroy
    // joinable threads, which terminates the program.
    const bool ended = waitFor([&] { return done.load() == 2; }, 20000);
    fake.stop(); // frees a request that never ended, so that the threads can be joined
    silent.join();
    other.join();
    QVERIFY2(ended, "a request did not end at its deadline");
    QCOMPARE(silentCode.load(), int(kBrokenExchange));
    QVERIFY(otherAnswered.load());
}

void TestRipRequests::connectionAttemptsTimeOut()
{
    shortLimits();
    // A listener whose backlog is full drops further connection requests, so
    // the attempt waits until its own time-out.
    const int listener = silentListener("127.0.0.5", kRequestPort, 0);
    LOMVARD_REQUIRE_LOCAL_PEER(listener >= 0, "127.0.0.5:5438 cannot be bound");
    std::vector<int> fillers;
    // These connections take the places in the backlog. Some of them are expected to run into
    // their own short deadline, so the results are ignored. The sockets stay open until the end so
    // that the backlog stays full.
    for (int i = 0; i < 4; ++i) {
        const int s = NewSocket();
        Deadline d(200);
        Connect(s, "127.0.0.5", kRequestPort, d);
        fillers.push_back(s);
    }
    CRIPClient client(kSilentPort, 50);
    CMemoryStream info;
    std::atomic<int> code{-1};
    std::thread t([&] { code = raised([&] { client.GetJobInfo("Q1@127.0.0.5", "J1", info); }); });
    // The value -1 stands for "not finished yet". The result is checked after the join below, so a
    // failure cannot leave the thread running.
    const bool ended = waitFor([&] { return code.load() != -1; }, 20000);
    ::close(listener); // ends an attempt that would still wait
    t.join();
    for (int s : fillers)
        ::close(s);
    QVERIFY2(ended, "the connection attempt did not end at its time-out");
    QCOMPARE(code.load(), int(kNoConnection));
}

void TestRipRequests::lookupThreadsAreBounded()
{
    shortLimits();
    // Hosts that answer discovery with ever new texts and accept lookups
    // without a word; 127.0.0.2 alone first, then eight at once.
    std::vector<std::string> hosts;
    std::vector<int> listeners, senders;
    for (int i = 2; i <= 9; ++i) {
        hosts.push_back("127.0.0." + std::to_string(i));
        listeners.push_back(silentListener(hosts.back().c_str(), kRequestPort));
        // The system picks the port, as only the source address matters: each sender stands for
        // one discovered host.
        senders.push_back(udpSocket(hosts.back().c_str(), 0));
        LOMVARD_REQUIRE_LOCAL_PEER(listeners.back() >= 0 && senders.back() >= 0, "a loopback address cannot be bound");
    }
    const std::uint16_t port = 15441;
    const int query = udpSocket("127.0.0.1", port);
    QVERIFY(query >= 0);
    CUDPDiscoveryThread discovery(nullptr);
    discovery.SetRoundPause(10);
    QCOMPARE(discovery.Start(port, 50), 0);
    pollfd p{query, POLLIN, 0};
    QVERIFY(::poll(&p, 1, TestSupport::scaledMs(10000)) == 1);
    char bytes[64];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    QVERIFY(::recvfrom(query, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr *>(&from), &fromSize) > 0);
    QThread::msleep(20);
    // Taken once the discovery thread is up and before any reply is sent, so every thread above
    // this number belongs to a lookup.
    const int base = threadCount(); // the test's threads and the discovery thread
    int most = base;
    // Sends twelve rounds of texts, "RIP601v0" to "RIP601v11", from the first hostCount hosts.
    // Each round brings a new text and so asks for a new lookup, and the thread count is sampled
    // five times, 10 ms apart, to catch the peak.
    auto flood = [&](std::size_t hostCount) {
        for (int round = 0; round < 12; ++round) {
            for (std::size_t h = 0; h < hostCount; ++h) {
                const std::string reply = "RIP601v" + std::to_string(round);
                ::sendto(senders[h], reply.c_str(), reply.size() + 1, 0, reinterpret_cast<sockaddr *>(&from),
                         fromSize);
            }
            for (int i = 0; i < 5; ++i) {
                most = std::max(most, threadCount());
                QThread::msleep(10);
            }
        }
    };
    flood(1);
    // However many new texts one host sends, it may have only one lookup running at a time.
    QVERIFY2(most <= base + 1, qPrintable(QString("%1 threads, %2 before").arg(most).arg(base)));
    flood(hosts.size());
    QVERIFY2(most <= base + int(CUDPDiscoveryThread::kMaxLookups),
             qPrintable(QString("%1 threads, %2 before").arg(most).arg(base)));
    // Every lookup runs out of time, hands over an empty server and is joined.
    QVERIFY(waitFor([&] {
        most = std::max(most, threadCount());
        return discovery.Busy() == 0 && discovery.LookupThreads() == 0 && threadCount() == base;
    }, 30000));
    QVERIFY(most <= base + int(CUDPDiscoveryThread::kMaxLookups));
    // A lookup that timed out still lists its host, only without queues, so all eight are present.
    QCOMPARE(discovery.ServerCount(), int(hosts.size()));
    // The last text of each host was asked for.
    for (const auto &server : discovery.Servers())
        QCOMPARE(QByteArray(server.second.c_str()), QByteArray("v11"));
    QCOMPARE(discovery.Stop(), 0);
    for (int fd : listeners)
        ::close(fd);
    for (int fd : senders)
        ::close(fd);
    ::close(query);
}

void TestRipRequests::queueListsAreBounded()
{
    FakeRipServer fake("127.0.0.1", kRequestPort, kFakeDiscoveryPort);
    // Holds each kind of name the lookup must skip: empty, repeated, and one character too long.
    // The name of exactly kMaxQueueName characters is still taken, so the list starts with Q1, the
    // long name and then N0.
    std::vector<std::string> names = {"", "Q1", std::string(CIndividualClient::kMaxQueueName + 1, 'l'), "Q1", "",
                                      std::string(CIndividualClient::kMaxQueueName, 'k')};
    // Brings the usable names to 1002, more than the client takes, so the limit decides the count.
    for (int i = 0; i < 1000; ++i)
        names.push_back("N" + std::to_string(i));
    fake.setQueues(names);
    START_FAKE(fake);
    CRIPClient client(kFakeDiscoveryPort, 50);
    client.Discovery()->SetRoundPause(10);
    // Waits for any queues and not for the exact number, so a wrong count fails in the comparison
    // below with both values shown.
    QVERIFY(waitFor([&] { return client.NumberOfQueues() > 0 && !client.LookupBusy(); }, 30000));
    QCOMPARE(client.NumberOfQueues(), int(CIndividualClient::kMaxQueues));
    std::string name;
    client.GetQueueName(0, name);
    QCOMPARE(QByteArray(name.c_str()), QByteArray("Q1@127.0.0.1"));
    client.GetQueueName(1, name);
    QCOMPARE(name, std::string(CIndividualClient::kMaxQueueName, 'k') + "@127.0.0.1");
    client.GetQueueName(2, name);
    QCOMPARE(QByteArray(name.c_str()), QByteArray("N0@127.0.0.1"));
    // Two requests for each name taken, one for the list.
    QCOMPARE(int(fake.requests().size()), 1 + 2 * int(CIndividualClient::kMaxQueues));
}

void TestRipRequests::lookupRepliesAreBounded()
{
    // A queue record announced longer than what a lookup may take ends the
    // lookup: the other names are not asked for.
    FakeRipServer fake("127.0.0.1", kRequestPort, kFakeDiscoveryPort);
    fake.setQueues({"Q1", "Q2", "Q3"});
    // Only the requests for queue records are spoilt. The list of names arrives normally, so the
    // lookup has three names to go through.
    fake.setMode(FakeRipServer::Mode::OversizeLength, "QueueInfo");
    START_FAKE(fake);
    CRIPClient client(kFakeDiscoveryPort, 50);
    client.Discovery()->SetRoundPause(10);
    // Waits for the server and not for queues, because the failed lookup lists it with none.
    QVERIFY(waitFor([&] { return client.Discovery()->ServerCount() == 1 && !client.LookupBusy(); }));
    QCOMPARE(client.NumberOfQueues(), 0);
    const auto requests = fake.requests();
    // One request for the list and one for the record of Q1. Asking for Q2 or Q3 after the refusal
    // would raise the count.
    QCOMPARE(int(requests.size()), 2);
    QCOMPARE(QByteArray(requests[1].word.c_str()), QByteArray("QueueInfo"));
    fake.stop();
    QVERIFY(fake.oversizeSent() < FakeRipServer::kOversizeBody); // refused unread
}

int main(int argc, char **argv)
{
    // Comes before any socket is opened, as a socket belongs to the network namespace in which it
    // was created.
    TestSupport::enterPrivateNetwork(argc, argv);
    // Discovery never leaves the loopback address, whatever interfaces exist.
    qputenv(CUDPDiscoverer::kTargetsVariable, "127.0.0.1");
    QCoreApplication app(argc, argv);
    TestRipRequests test;
    // qExec() returns the number of failed tests, so the exit status is zero only when none
    // failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_riprequests.moc"
