// The connections table of the network services: which connections it
// ends (per address, at the cap, past the deadline, all at a stop), and two
// threads adding and ending connections at once; what a look at a
// connection's first bytes tells of its request's head. Socket pairs stand in for
// accepted connections: an ended one reads the end of input at its peer.
#include "server/service/servicegate.h"
#include "server/service/tests/dimerecord.h"
#include <QByteArray>
#include <QTest>
#include <QThread>
#include <atomic>
#include <sys/socket.h>
#include <unistd.h>

using ServiceGate::ConnectionHandle;
using ServiceGate::ConnectionTable;
using ServiceGate::Head;

namespace {

// One stand-in connection: the table holds `ours`, the test reads `theirs`.
struct Pair
{
    int ours = -1;
    int theirs = -1;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~Pair()
    {
        ::close(ours);
        ::close(theirs);
    }
    // The table ended it: the peer reads the end of input at once, after
    // what the table wrote before the end (kept in `said`).
    bool ended() const
    {
        char buffer[512];
        for (;;) {
            const ssize_t got = ::recv(theirs, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0)
                return true;
            if (got < 0)
                return false;
            said.append(buffer, qsizetype(got));
        }
    }
    mutable QByteArray said;
};

} // namespace

class tst_ServiceGate : public QObject
{
    Q_OBJECT
private slots:
    void perAddressOldestFirst();
    void knownAreKept();
    void answeredAreKept();
    void headGrace();
    void waitingToBeServedIsNotIdle();
    void endedCallerReadsAStatus_data();
    void endedCallerReadsAStatus();
    void admitPerCaller();
    void admitPerAddress();
    void admitPerAddressTwoThreads();
    void admitPerUserAcrossAddresses();
    void deadline();
    void twoThreads();
    void headState_data();
    void headState();
    void basicCredentials_data();
    void basicCredentials();
    void peekTakesNothing();
    void tagScanner_data();
    void tagScanner();
    void dimeEnvelope_data();
    void dimeEnvelope();
};

void tst_ServiceGate::perAddressOldestFirst()
{
    ConnectionTable table;
    table.setLimits(2, 60000, 0, 0);
    Pair a, b, c, other;
    int ended = -1;
    const ConnectionHandle ha = table.add(a.ours, 1, &ended);
    QCOMPARE(ended, 0);
    table.markReading(ha);
    table.markReading(table.add(b.ours, 1));
    table.markReading(table.add(other.ours, 2));
    table.add(c.ours, 1, &ended);
    QCOMPARE(ended, 1);
    QVERIFY(a.ended());
    QVERIFY(!b.ended() && !c.ended() && !other.ended());
    // At the cap the oldest connection not known goes first, of any address.
    QVERIFY(table.endOldestIdle());
    QVERIFY(b.ended());
    QVERIFY(!other.ended());
    table.remove(ha);
    QCOMPARE(table.size(), 3);
}

void tst_ServiceGate::knownAreKept()
{
    ConnectionTable table;
    table.setLimits(1, 1);
    Pair known, unknown;
    const ConnectionHandle h = table.add(known.ours, 1);
    table.markKnown(h);
    table.add(unknown.ours, 1);
    QThread::msleep(20);
    QCOMPARE(table.endExpired(), 1);
    QVERIFY(unknown.ended());
    QVERIFY(!table.endOldestIdle());
    QVERIFY(!known.ended());
    // A stop ends every connection.
    table.endAll();
    QVERIFY(known.ended());
}

void tst_ServiceGate::answeredAreKept()
{
    // Connections of a known caller, or whose head has come (read by their
    // thread or waiting on the socket), are never ended for another one;
    // those still without their heads are, and those of refused callers.
    ConnectionTable table;
    table.setLimits(1, 60000, 0, 0);
    Pair served, read, waiting, idle, newer, refused;
    table.markKnown(table.add(served.ours, 1));
    table.add(read.ours, 1)->headArrived.store(true);
    table.add(waiting.ours, 1);
    const QByteArray head = "POST / HTTP/1.1\r\nHost: a\r\n\r\n";
    QCOMPARE(::send(waiting.theirs, head.constData(), size_t(head.size()), 0), ssize_t(head.size()));
    table.markReading(table.add(idle.ours, 1));
    QCOMPARE(::send(idle.theirs, "POST / HT", 9, 0), 9);
    int ended = -1;
    const ConnectionHandle hn = table.add(newer.ours, 1, &ended);
    QCOMPARE(ended, 1);
    table.markReading(hn);
    QVERIFY(idle.ended());
    QVERIFY(!served.ended() && !read.ended() && !waiting.ended() && !newer.ended());
    QVERIFY(table.endOldestIdle()); // the newest, now idle as well
    QVERIFY(newer.ended());
    QVERIFY(!table.endOldestIdle());
    const ConnectionHandle h = table.add(refused.ours, 2);
    h->headArrived.store(true);
    QVERIFY(!table.endOldestIdle());
    table.markRefused(h);
    QVERIFY(table.endOldestIdle());
    QVERIFY(refused.ended());
    QVERIFY(!served.ended() && !read.ended() && !waiting.ended());
    table.endAll();
}

void tst_ServiceGate::headGrace()
{
    // A connection just accepted is given a moment for its head.
    ConnectionTable table;
    table.setLimits(1, 60000, 60000);
    Pair a, b;
    table.add(a.ours, 1);
    int ended = -1;
    table.add(b.ours, 1, &ended);
    QCOMPARE(ended, 0);
    QVERIFY(!table.endOldestIdle());
    QVERIFY(!a.ended() && !b.ended());
    table.endAll();
}

void tst_ServiceGate::waitingToBeServedIsNotIdle()
{
    // A caller accepted while its address's other requests are read waits
    // to be served: its moment for the head counts from when its thread
    // begins to read it, however long it waited before; one whose first
    // bytes are still on their way over a slow link has the longer grace
    // of a caller that sent nothing; a head that stalls after its first
    // bytes has the short one.
    ConnectionTable table;
    table.setLimits(1, 60000, 0, 60000);
    Pair a, b, c;
    const ConnectionHandle ha = table.add(a.ours, 1);
    const ConnectionHandle hb = table.add(b.ours, 1);
    int ended = -1;
    table.add(c.ours, 1, &ended);
    QCOMPARE(ended, 0);
    QVERIFY(!table.endOldestIdle());
    table.markReading(ha);
    table.markReading(hb);
    QVERIFY(!table.endOldestIdle()); // read, but nothing came yet
    QVERIFY(!a.ended() && !b.ended() && !c.ended());
    QCOMPARE(::send(b.theirs, "POST / HT", 9, 0), 9);
    ConnectionTable::markFirstBytes(*hb);
    QVERIFY(table.endOldestIdle());
    QVERIFY(b.ended());
    QVERIFY(!a.ended());
    // A second mark keeps the first time.
    const qint64 first = ha->readSinceMs.load();
    QThread::msleep(5);
    table.markReading(ha);
    QCOMPARE(ha->readSinceMs.load(), first);
    // Past the longer grace a caller that sent nothing is idle too, and is
    // ended once it is, its address holding more than its limit.
    table.setLimits(1, 60000, 0, 0);
    QCOMPARE(table.endIdleOverLimit(), 1);
    QVERIFY(a.ended());
    QVERIFY(!c.ended()); // not read yet
    QCOMPARE(table.endIdleOverLimit(), 0);
    table.endAll();
}

void tst_ServiceGate::endedCallerReadsAStatus_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("status"); // empty: only the end of input
    QTest::newRow("idle, ended for a newer one") << "newer" << QByteArray("HTTP/1.1 503 ");
    QTest::newRow("idle, ended at the cap") << "cap" << QByteArray("HTTP/1.1 503 ");
    QTest::newRow("past its deadline") << "deadline" << QByteArray("HTTP/1.1 408 ");
    QTest::newRow("the service stops") << "stop" << QByteArray("HTTP/1.1 503 ");
    QTest::newRow("TLS") << "tls" << QByteArray();
    QTest::newRow("refused by the gate") << "refused" << QByteArray();
    QTest::newRow("its head had arrived") << "head" << QByteArray();
    QTest::newRow("held back, never read") << "unread" << QByteArray("HTTP/1.1 503 ");
}

void tst_ServiceGate::endedCallerReadsAStatus()
{
    // No request ends in silence: a plain caller ended before its head
    // arrived reads why; on TLS, for a caller the gate answered, or once
    // its thread may be answering, the table writes nothing.
    QFETCH(QString, how);
    QFETCH(QByteArray, status);
    ConnectionTable table;
    table.setLimits(1, how == "deadline" || how == "head" ? 1 : 60000, 0, 0);
    Pair p, newer;
    const ConnectionHandle h = table.add(p.ours, 1, nullptr, how == "tls");
    table.markReading(h);
    if (how == "refused")
        table.markRefused(h);
    if (how == "head")
        h->headArrived.store(true);
    if (how == "newer" || how == "tls" || how == "refused") {
        int ended = 0;
        table.add(newer.ours, 1, &ended);
        QCOMPARE(ended, 1);
    } else if (how == "cap") {
        QVERIFY(table.endOldestIdle());
    } else if (how == "deadline" || how == "head") {
        QVERIFY(QTest::qWaitFor([&] { return table.endExpired() == 1; }, 5000));
    } else if (how == "unread") {
        table.refuseBusy(h);
    } else {
        table.endAll();
    }
    QVERIFY(p.ended());
    if (status.isEmpty()) {
        QCOMPARE(p.said, QByteArray());
    } else {
        QVERIFY2(p.said.startsWith(status), p.said.constData());
        QVERIFY(p.said.endsWith("\r\n\r\n"));
    }
    table.endAll();
}

void tst_ServiceGate::admitPerCaller()
{
    // Two requests of one user name from one address are served at once;
    // a third waits parked until one ends. Another name, or another
    // address, is served meanwhile; an ended connection is never admitted.
    ConnectionTable table;
    Pair a, b, c, other, elsewhere;
    bool ended = false;
    const ConnectionHandle ha = table.add(a.ours, 1);
    const ConnectionHandle hb = table.add(b.ours, 1);
    const ConnectionHandle hc = table.add(c.ours, 1);
    QVERIFY(table.admit(ha, "dora", 2, 0, &ended));
    QVERIFY(table.admit(hb, "dora", 2, 0, &ended));
    QVERIFY(!table.admit(hc, "dora", 2, 0, &ended));
    QVERIFY(!ended);
    QCOMPARE(table.parkedCount(), 1);
    QVERIFY(table.admit(table.add(other.ours, 1), "carla", 2, 0, &ended));
    QVERIFY(table.admit(table.add(elsewhere.ours, 2), "dora", 2, 0, &ended));
    table.remove(ha);
    QVERIFY(table.admit(hc, "dora", 2, 0, &ended));
    QCOMPARE(table.parkedCount(), 0);
    table.endAll();
    QVERIFY(!table.admit(hb, "dora", 2, 0, &ended));
    QVERIFY(ended);
}

void tst_ServiceGate::admitPerAddress()
{
    // One address is served three requests at once whatever their user
    // names: a fourth of a name served there already waits parked until
    // one ends; one of a name with none served takes the one place kept
    // beyond the most for such names, a second such waits too; another
    // address is served meanwhile.
    ConnectionTable table;
    Pair a, b, c, d, e, f, elsewhere;
    bool ended = false;
    const ConnectionHandle ha = table.add(a.ours, 1);
    QVERIFY(table.admit(ha, "carla", 2, 3, &ended));
    QVERIFY(table.admit(table.add(b.ours, 1), "dora", 2, 3, &ended));
    QVERIFY(table.admit(table.add(c.ours, 1), "erik", 2, 3, &ended));
    const ConnectionHandle hd = table.add(d.ours, 1);
    QVERIFY(!table.admit(hd, "erik", 2, 3, &ended));
    QVERIFY(!ended);
    QCOMPARE(table.parkedCount(), 1);
    const ConnectionHandle he = table.add(e.ours, 1);
    QVERIFY(table.admit(he, "fanny", 2, 3, &ended));
    const ConnectionHandle hf = table.add(f.ours, 1);
    QVERIFY(!table.admit(hf, "gus", 2, 3, &ended));
    QCOMPARE(table.parkedCount(), 2);
    QVERIFY(table.admit(table.add(elsewhere.ours, 2), "fanny", 2, 3, &ended));
    table.remove(ha);
    table.remove(he);
    QVERIFY(table.admit(hd, "erik", 2, 3, &ended));
    QVERIFY(table.admit(hf, "gus", 2, 3, &ended));
    QCOMPARE(table.parkedCount(), 0);
    table.endAll();
}

void tst_ServiceGate::admitPerUserAcrossAddresses()
{
    // One user name is served two requests at once whatever their
    // addresses: a third, from yet another address, waits parked until one
    // ends; another user name is served meanwhile.
    ConnectionTable table;
    Pair a, b, c, other;
    bool ended = false;
    const ConnectionHandle ha = table.add(a.ours, 1);
    QVERIFY(table.admit(ha, "carla", 2, 3, &ended, 2));
    QVERIFY(table.admit(table.add(b.ours, 2), "carla", 2, 3, &ended, 2));
    const ConnectionHandle hc = table.add(c.ours, 3);
    QVERIFY(!table.admit(hc, "carla", 2, 3, &ended, 2));
    QVERIFY(!ended);
    QVERIFY(table.admit(table.add(other.ours, 3), "dora", 2, 3, &ended, 2));
    table.remove(ha);
    QVERIFY(table.admit(hc, "carla", 2, 3, &ended, 2));
    QCOMPARE(table.parkedCount(), 0);
    table.endAll();
}

void tst_ServiceGate::admitPerAddressTwoThreads()
{
    // Two threads admit requests of one address under different user names
    // and end them, over and over: never more than the address's most and
    // the one place kept for names with none served are admitted at once.
    ConnectionTable table;
    std::atomic<int> admitted{0};
    std::atomic<int> most{0};
    const auto serve = [&](const char *user) {
        for (int i = 0; i < 2000; ++i) {
            Pair p;
            const ConnectionHandle h = table.add(p.ours, 7);
            table.markKnown(h);
            bool ended = false;
            if (table.admit(h, QString::fromLatin1(user) + QString::number(i % 5), 2, 3, &ended)) {
                const int now = admitted.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                admitted.fetch_sub(1);
            }
            table.remove(h);
        }
    };
    std::unique_ptr<QThread> other(QThread::create([&] { serve("erik"); }));
    other->start();
    // Two connections of the address stay admitted throughout: the two
    // threads vie for the one place left.
    Pair kept1, kept2;
    const ConnectionHandle h1 = table.add(kept1.ours, 7);
    const ConnectionHandle h2 = table.add(kept2.ours, 7);
    bool ended = false;
    QVERIFY(table.admit(h1, QStringLiteral("gus"), 2, 3, &ended));
    QVERIFY(table.admit(h2, QStringLiteral("hanna"), 2, 3, &ended));
    admitted.fetch_add(2);
    serve("dora");
    QVERIFY(other->wait(20000));
    QVERIFY2(most.load() <= 4, qPrintable(QString::number(most.load())));
    table.remove(h1);
    table.remove(h2);
    QCOMPARE(table.size(), 0);
}

void tst_ServiceGate::deadline()
{
    ConnectionTable table;
    table.setLimits(16, 300);
    Pair p;
    table.add(p.ours, 1);
    QCOMPARE(table.endExpired(), 0);
    QVERIFY(!p.ended());
    int ended = 0;
    for (int i = 0; i < 500 && !ended; ++i) { // bounded: 5 s
        QThread::msleep(10);
        ended = table.endExpired();
    }
    QCOMPARE(ended, 1);
    QVERIFY(p.ended());
}

void tst_ServiceGate::twoThreads()
{
    // One thread adds connections and removes them (as connection threads
    // do before closing their sockets) while another ends them (the accept
    // loop and a stop): every connection is either removed or ended, never
    // touched after its removal.
    ConnectionTable table;
    table.setLimits(4, 60000);
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> ender(QThread::create([&] {
        while (!done.load()) {
            table.endOldestIdle();
            table.endExpired();
            table.endAll();
        }
    }));
    ender->start();
    for (int i = 0; i < 2000; ++i) {
        Pair p;
        const ConnectionHandle h = table.add(p.ours, quint32(i % 3));
        if (i % 2)
            table.markKnown(h);
        table.remove(h); // before the socket closes with the pair
    }
    done.store(true);
    QVERIFY(ender->wait(10000));
    QCOMPARE(table.size(), 0);
}

void tst_ServiceGate::headState_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    QTest::newRow("nothing yet") << QByteArray() << int(Head::Partial);
    QTest::newRow("start of a request line") << QByteArray("POST / HT") << int(Head::Partial);
    QTest::newRow("headers under way")
        << QByteArray("POST / HTTP/1.1\r\nHost: a\r\n") << int(Head::Partial);
    QTest::newRow("headers ended") << QByteArray("POST / HTTP/1.1\r\nHost: a\r\n\r\n<x")
                                   << int(Head::Complete);
    QTest::newRow("bare line feeds") << QByteArray("GET / HTTP/1.0\nHost: a\n\n")
                                     << int(Head::Complete);
    QTest::newRow("endless header")
        << (QByteArray("POST / HTTP/1.1\r\nX: ") + QByteArray(ServiceGate::kMostHeadBytes, 'x'))
        << int(Head::TooLarge);
}

void tst_ServiceGate::headState()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QCOMPARE(int(ServiceGate::headState(bytes)), state);
}

void tst_ServiceGate::basicCredentials_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    const QByteArray start = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray secret = QByteArray("RootDesigner;Lomvard:s3:cr3t").toBase64();
    QTest::newRow("designer") << start + "Authorization: Basic " + secret + "\r\n\r\n" << true
                              << QByteArray("RootDesigner;Lomvard") << QByteArray("s3:cr3t");
    QTest::newRow("other letter case") << start + "authorization:   basic " + secret + "\r\n\r\n"
                                       << true << QByteArray("RootDesigner;Lomvard")
                                       << QByteArray("s3:cr3t");
    QTest::newRow("none") << start + "\r\n" << false << QByteArray() << QByteArray();
    QTest::newRow("another scheme") << start + "Authorization: Bearer abc\r\n\r\n" << false
                                    << QByteArray() << QByteArray();
    QTest::newRow("not base64") << start + "Authorization: Basic !!!\r\n\r\n" << false
                                << QByteArray() << QByteArray();
    QTest::newRow("no separator") << start + "Authorization: Basic " + QByteArray("x").toBase64()
                                         + "\r\n\r\n"
                                  << false << QByteArray() << QByteArray();
    QTest::newRow("in the body only")
        << start + "\r\nAuthorization: Basic " + secret + "\r\n" << false << QByteArray()
        << QByteArray();
    QTest::newRow("request line") << "Authorization: Basic " + secret + "\r\n\r\n" << false
                                  << QByteArray() << QByteArray();
}

void tst_ServiceGate::basicCredentials()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, found);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QByteArray gotUser;
    QByteArray gotPassword;
    QCOMPARE(ServiceGate::basicCredentials(head, &gotUser, &gotPassword), found);
    QCOMPARE(gotUser, user);
    QCOMPARE(gotPassword, password);
}

void tst_ServiceGate::peekTakesNothing()
{
    // A look leaves every byte for the request's reader, and tells a head
    // that came in pieces, then a closed peer.
    Pair pair;
    QByteArray head;
    QCOMPARE(ServiceGate::peekHead(pair.ours, &head), Head::Partial);
    QVERIFY(head.isEmpty());
    QCOMPARE(::send(pair.theirs, "POST / HT", 9, 0), ssize_t(9));
    QCOMPARE(ServiceGate::peekHead(pair.ours, &head), Head::Partial);
    QCOMPARE(head, QByteArray("POST / HT"));
    QCOMPARE(::send(pair.theirs, "TP/1.1\r\n\r\n", 10, 0), ssize_t(10));
    QCOMPARE(ServiceGate::peekHead(pair.ours, &head), Head::Complete);
    char buffer[64];
    QCOMPARE(::recv(pair.ours, buffer, sizeof(buffer), 0), ssize_t(19));
    QCOMPARE(QByteArray(buffer, 19), QByteArray("POST / HTTP/1.1\r\n\r\n"));
    ::shutdown(pair.theirs, SHUT_WR);
    QCOMPARE(ServiceGate::peekHead(pair.ours, &head), Head::Closed);
}

void tst_ServiceGate::tagScanner_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("cut"); // fed in two pieces at this byte
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<bool>("tooMany");
    const QByteArray envelope = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- <Body> -->"
                                "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"s\" xmlns:m=\"m\">"
                                "<SOAP-ENV:Header><m:Body/></SOAP-ENV:Header><SOAP-ENV:Body>";
    QTest::newRow("operation") << envelope + "<m:CheckConnect/></SOAP-ENV:Body>" << 10
                               << QByteArray("CheckConnect") << false;
    QTest::newRow("cut in its name") << envelope + "<m:GetStatus a=\"1\"/>" << int(envelope.size() + 5)
                                     << QByteArray("GetStatus") << false;
    QTest::newRow("quoted signs") << envelope + "<m:GetStatus a=\"=>=\" b='<x>'/>" << 0
                                  << QByteArray("GetStatus") << false;
    QByteArray most = envelope + "<m:GetFlowList";
    for (int i = 0; i < ServiceGate::kMostAttributes; ++i)
        most += " a" + QByteArray::number(i) + "='x'";
    QTest::newRow("most attributes") << most + "/>" << 0 << QByteArray("GetFlowList") << false;
    QTest::newRow("one too many") << most + " z='x'/>" << 0 << QByteArray() << true;
    QTest::newRow("no body") << QByteArray("<a><b/></a>") << 3 << QByteArray() << false;
    QTest::newRow("body deeper") << QByteArray("<E><H><Body><x/></Body></H></E>") << 0 << QByteArray()
                                 << false;
}

void tst_ServiceGate::tagScanner()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, cut);
    QFETCH(QByteArray, operation);
    QFETCH(bool, tooMany);
    ServiceGate::TagScanner scanner;
    scanner.feed(xml.constData(), cut);
    scanner.feed(xml.constData() + cut, xml.size() - cut);
    QCOMPARE(scanner.operation(), operation);
    QCOMPARE(scanner.tooManyAttributes(), tooMany);
}

namespace {

// An envelope whose operation element carries `attributes` attributes.
QByteArray envelopeOf(int attributes)
{
    QByteArray xml = "<?xml version=\"1.0\"?><E:Envelope xmlns:E=\"e\"><E:Body><m:SubmitFile";
    for (int i = 0; i < attributes; ++i)
        xml += " a" + QByteArray::number(i) + "='x'";
    return xml + "/></E:Body></E:Envelope>";
}

QByteArray padded(QByteArray bytes)
{
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

// A record of the message: its head, then its data padded.
QByteArray record(quint8 flags, const QByteArray &type, const QByteArray &data)
{
    return dimeRecordHead(flags, type, quint32(data.size())) + padded(data);
}

const QByteArray kEnvelopeType = "http://schemas.xmlsoap.org/soap/envelope/";

} // namespace

void tst_ServiceGate::dimeEnvelope_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("piece"); // fed in pieces of this many bytes
    QTest::addColumn<bool>("tooMany");
    QTest::addColumn<bool>("done");
    const QByteArray many = envelopeOf(ServiceGate::kMostAttributes + 1);
    const QByteArray most = envelopeOf(ServiceGate::kMostAttributes);
    // An attachment that would be an element of too many attributes if it
    // were read as XML.
    const QByteArray attachment = "<x" + QByteArray(" a=1").repeated(1000) + ">";
    QTest::newRow("envelope of too many")
        << record(0x04, kEnvelopeType, many) + record(0x02, "data/bin", "abc") << 100000 << true
        << true;
    QTest::newRow("byte by byte") << record(0x04, kEnvelopeType, many) << 1 << true << true;
    QTest::newRow("attachment not looked at")
        << record(0x04, kEnvelopeType, most) + record(0x02, "data/bin", attachment) << 7 << false
        << true;
    QTest::newRow("no attachment") << record(0x06, kEnvelopeType, most) << 100000 << false << true;
    // The envelope in chunks: the first record's chunk flag (0x01) says the
    // next record goes on with it.
    const qsizetype half = many.size() / 2;
    QTest::newRow("chunked envelope")
        << record(0x05, kEnvelopeType, many.left(half)) + record(0x01, "", many.mid(half, 10))
            + record(0x00, "", many.mid(half + 10)) + record(0x02, "data/bin", attachment)
        << 5 << true << true;
    QTest::newRow("chunked envelope of the most")
        << record(0x05, kEnvelopeType, most.left(100)) + record(0x00, "", most.mid(100))
            + record(0x02, "data/bin", attachment)
        << 3 << false << true;
    // The runtime reads a continuing chunk's data right after its 12 bytes,
    // whatever lengths of fields they name.
    QByteArray continuing = dimeRecordHead(0x00, "", quint32(many.size() - 50));
    continuing[7] = char(40);
    QTest::newRow("continuing head's fields")
        << record(0x05, kEnvelopeType, many.left(50)) + continuing + padded(many.mid(50)) << 64
        << true << true;
    // An envelope not ended in its record is read on past it.
    QTest::newRow("envelope past its record")
        << dimeRecordHead(0x04, kEnvelopeType, 60) + many << 100000 << true << true;
    QTest::newRow("no DIME version") << QByteArray("<?xml version=\"1.0\"?>") + many << 100000
                                     << false << true;
    QTest::newRow("envelope still arriving")
        << dimeRecordHead(0x04, kEnvelopeType, quint32(most.size())) + most.left(200) << 9
        << false << false;
}

void tst_ServiceGate::dimeEnvelope()
{
    QFETCH(QByteArray, message);
    QFETCH(int, piece);
    QFETCH(bool, tooMany);
    QFETCH(bool, done);
    ServiceGate::DimeEnvelopeScanner scanner;
    for (qsizetype at = 0; at < message.size(); at += piece)
        scanner.feed(message.constData() + at, std::min<qsizetype>(piece, message.size() - at));
    QCOMPARE(scanner.tags().tooManyAttributes(), tooMany);
    QCOMPARE(scanner.done(), done);
}

QTEST_MAIN(tst_ServiceGate)

#include "tst_servicegate.moc"
