// The SOAP session against real peers on 127.0.0.1: a scripted peer that
// records every request and replays canned answers, and the stand-in
// proofing server. The fixed local ports run in a private network namespace
// where the machine allows one.
#include "PelvarSoapH.h"

#include "proofing/connector/clientapi.h"
#include "proofing/connector/clsoap.h"
#include "proofing/connector/comobject.h"
#include "proofing/connector/commandrecord.h"
#include "proofing/connector/guinotification.h"
#include "proofing/connector/notifications.h"
#include "proofing/connector/soapcontext_p.h"
#include "proofing/connector/transfer_p.h"
#include "proofing/tickets/binstream.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/localticket.h"
#include "proofing/connector/connectlist.h"
#include "proofing/connector/connectorlog.h"
#include "proofing/tickets/mticket.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/timescale.h"

#include <QtCore>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// start() spends this bound twice, once on the launch and once more on the wait for the first line
// of output, so a peer that never reports can hold a test for about 40 s before it is given up.
constexpr int kStartMs = 20000; // bound on a peer's start

// A program of the test tree listening on 127.0.0.1, ended by its pid.
class Peer
{
public:
    Peer() = default;
    // A test that leaves early on a failed check still ends its peer here, so no program of an
    // earlier case keeps a fixed port such as 50005 from the next one.
    ~Peer() { stop(); }

    // Launches the program and learns its port from the first line it prints, "PORT 50005" giving
    // 50005. A caller can therefore pass 0 as the port argument and still find the peer. False
    // means no launch, another first line, no line in time, or a number that is not above zero.
    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        // With the channels apart, a warning on the program's standard error can't be taken for
        // the PORT line, which is read from standard output.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(kStartMs))
            return false;
        QElapsedTimer timer;
        timer.start();
        // canReadLine() holds out for a whole line, so a first piece such as "PORT 50" is not
        // parsed as a port. The 200 ms slices let the overall bound be looked at again between
        // reads.
        while (!m_process.canReadLine() && timer.elapsed() < kStartMs)
            m_process.waitForReadyRead(200);
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("PORT "))
            return false;
        m_port = line.mid(5).toInt();
        // toInt() yields 0 for text that is no number, so this one comparison turns down both
        // garbage and a port of 0.
        return m_port > 0;
    }

    // Asks with SIGTERM, waits five seconds, then kills. A second call finds the process not
    // running and returns at once, so a test may stop the peer itself, before it reads the record
    // file, and leave the destructor nothing to do. The port is kept, which lets a test go on to
    // call an address where nobody listens any more.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

    int port() const { return m_port; }
    QByteArray endpoint() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }

private:
    QProcess m_process;
    int m_port = 0;
};

// The scripted peer with its answers and its record of requests.
class ScriptedPeer
{
public:
    // Puts the answers in a file and then starts the script on it. The file is closed before the
    // start, because the close writes out what is still buffered and the script must find complete
    // JSON. A port of 0 leaves the choice to the peer; the tests of the Pelvar program pass 50005.
    explicit ScriptedPeer(const QJsonObject &answers, int port = 0)
    {
        QFile file(m_dir.filePath("answers.json"));
        m_ready = file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(answers).toJson()) > 0;
        file.close();
        // The short circuit keeps the script from being started when its answers could not be
        // written; ready() then tells the test the same as a failed start.
        m_ready = m_ready
            && m_peer.start(QStringLiteral(PYTHON3_PATH),
                            {QStringLiteral(TEST_DATA_DIR "/soappeer.py"), "--namespace", PELVAR_SERVICE_NAMESPACE,
                             "--answers", file.fileName(), "--record", m_dir.filePath("record.jsonl"), "--port",
                             QString::number(port)});
    }
    bool ready() const { return m_ready; }
    QByteArray endpoint() const { return m_peer.endpoint(); }

    // The requests so far, each an object with "op", "headers", "body".
    QList<QJsonObject> requests() const
    {
        // Reads the record anew on every call, so a test sees the requests made up to that moment.
        // A record file that does not open counts as no request at all, which is what the checks
        // for "nothing was sent" rely on.
        QList<QJsonObject> out;
        QFile file(m_dir.filePath("record.jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        // The record holds one JSON object to a line. The newline at its end makes split() deliver
        // a last empty piece, which the test for an empty line drops.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    // The operation names in the order the peer recorded them, repeats included, so a comparison
    // with a list checks number and order of the requests in one go.
    QStringList ops() const
    {
        QStringList out;
        for (const QJsonObject &r : requests())
            out << r.value("op").toString();
        return out;
    }
    // value() hands out an empty object for an index past the end, so the text is empty when a
    // request never came and the check on it fails instead of the program.
    QString body(int index) const { return requests().value(index).value("body").toString(); }

private:
    // Declared before the peer and so destroyed after it: the script is stopped before its answers
    // and its record are deleted.
    QTemporaryDir m_dir;
    Peer m_peer;
    bool m_ready = false;
};

// Int, Fault and Struct build the answers for the scripted peer, one JSON object for each form:
// Int(5) becomes {"int": 5}. Struct takes fields made by Field.
QJsonObject Int(int value)
{
    return QJsonObject{{"int", value}};
}

QJsonObject Fault(const QString &text)
{
    return QJsonObject{{"fault", text}};
}

QJsonObject Struct(const QString &name, const QJsonObject &fields)
{
    return QJsonObject{{"struct", name}, {"fields", fields}};
}

// One field as a pair of type and text, Field("xsd:int", "42") giving ["xsd:int", "42"]. The value
// goes as text so that a test chooses its exact spelling on the wire; booleans are tried both as
// "true" and as "1".
QJsonArray Field(const char *type, const QString &value)
{
    return QJsonArray{QString::fromLatin1(type), value};
}

// The session's owner as the connection list sees it.
class Owner : public clSessionOwner
{
public:
    // The session is borrowed and nothing here deletes it. One test ends the session while its
    // connection stays in the list, so the pointer must not be followed after that.
    explicit Owner(clSOAP *s) : session(s) {}
    clSOAP *Session() override { return session; }
    clSOAP *session;
};

// A connection in the process-wide list for one test, removed at the end.
class Connection
{
public:
    Connection(clSOAP *session, const QByteArray &endpoint, bool registered) : m_owner(session)
    {
        ConnectEntry e;
        e.pCom = &m_owner;
        std::snprintf(e.cEndpoint, sizeof e.cEndpoint, "%s", endpoint.constData());
        // The callback address announced to the server. Nothing has to listen there; the tests of
        // the wire form look for this very text in the request bodies, so changing the port means
        // changing them too.
        std::snprintf(e.cRemoteEndpoint, sizeof e.cRemoteEndpoint, "http://127.0.0.1:50006");
        // One above the highest id in use keeps the new entry apart from those already in the
        // list.
        e.iConnectionID = clConnectList::Instance()->highest_id() + 1;
        e.iCallbackID = e.iConnectionID;
        e.bRegistered = registered ? 1 : 0;
        e.iUserID = 42;
        id = e.iConnectionID;
        clConnectList::Instance()->push_back(e);
    }
    // A successful Register() leaves a ticket interface and a client container in the entry. Both
    // are released while the entry can still be reached, and then the entry goes. Where the entry
    // has already left the list, get() is null and that part is skipped.
    ~Connection()
    {
        if (ConnectEntry *e = get()) {
            delete e->pTicketIF;
            if (e->pClientContainer)
                MTicketInstance.Destroy(e->pClientContainer);
        }
        clConnectList::Instance()->erase(id);
    }
    ConnectEntry *get() const { return clConnectList::Instance()->get(id); }
    // The ticket hooks take their connection as a void pointer that holds the number of the
    // connection, not an address. It must never be dereferenced; a test makes a connection that
    // does not exist simply by casting a number such as 9999.
    void *context() const { return reinterpret_cast<void *>(static_cast<intptr_t>(id)); }
    int id;

private:
    Owner m_owner;
};

// Log lines captured at the most detailed level for one test.
class LogCapture
{
public:
    // The sink is set for the whole process, and the destructor takes it away with level -1. Two
    // captures alive together would replace each other, so a test keeps to one at a time.
    LogCapture() { PelvarLog::SetForTest(4000, &LogCapture::sink, this); }
    ~LogCapture() { PelvarLog::SetForTest(-1, nullptr, nullptr); }
    QString all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.join('\n');
    }

private:
    // A static function with the object passed as a plain pointer, because the log takes a C style
    // callback. Latin-1 turns every byte into one character, so a line with bytes that are not
    // UTF-8 is kept whole.
    static void sink(const char *line, void *self)
    {
        LogCapture *c = static_cast<LogCapture *>(self);
        std::lock_guard<std::mutex> lock(c->m_mutex);
        c->m_lines << QString::fromLatin1(line);
    }
    // The log may be written by threads of the session while the test reads it, so both sides take
    // this lock.
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Standard error of this process, captured into a file while it lives.
class StderrCapture
{
public:
    // Order matters: what is already buffered is flushed to the old target first, then descriptor
    // 2 is kept under another number, and after that it is pointed at the file. Working on the
    // descriptor catches writers that do not go through stderr of the C library too.
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file.open();
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Puts the old standard error back and returns the captured text. m_saved is set to -1 after
    // the first time, so the destructor may call it again without closing anything twice; a
    // repeated call reads the same text once more.
    QByteArray restore()
    {
        if (m_saved >= 0) {
            // Flushed while descriptor 2 is still the file, otherwise the last buffered text would
            // end up on the real standard error and be absent from the result.
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        // Descriptor 2 was a duplicate of the file's own and shares its position, which stands
        // behind the last byte written. Without going back to 0 the read would return nothing.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Holds a TCP port on 127.0.0.1 (or every address) while it lives.
class HeldPort
{
public:
    // Takes the port on all addresses, so a later bind fails whether it asks for the loopback
    // address or for every address. A test looks at held() before it goes on, since another
    // program may have the port already.
    explicit HeldPort(int port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        // As a server binds: a connection of an earlier case that still
        // lingers on the port (TIME_WAIT) does not count as a holder; a
        // listener does.
        const int on = 1;
        if (m_socket >= 0)
            ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // The listen is part of the hold: on Linux two sockets that both set SO_REUSEADDR may be
        // bound to one port as long as neither of them listens.
        m_held = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_socket, 1) == 0;
    }
    ~HeldPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool held() const { return m_held; }

private:
    int m_socket = -1;
    bool m_held = false;
};

} // namespace

// The test framework runs the private slots in the order of their declaration. A slot whose name
// ends in _data is not a test but fills the table of rows for the slot named before the suffix,
// which then runs once for each row. There is no common set-up slot: a test makes its peers and
// sessions itself, and what they hold is given back as they leave scope.
class TestConnectorSoap : public QObject
{
    Q_OBJECT

private slots:
    void loginWireForm();
    void arrayItemsAndPositions();
    void typeListsAndKeyTables_data();
    void typeListsAndKeyTables();
    void clientConnectFallsBackToOneStep();
    void clientConnectEndlessProgressFails();
    void createNextSendsMinusOne_data();
    void createNextSendsMinusOne();
    void operationRouting_data();
    void operationRouting();
    void hooksRefuseUnregisteredConnections();
    void multiparameterTravelsAsAttachment();
    void undeliveredRequestsFail();
    void hungServerFailsTheCall();
    void registerWithServerRefusal();
    void sendCommandRecord();
    void bindLocalServerPort();
    void connectorRefusesUnservedRequests();
    void twoThreadsCallAtOnce();
    void endToEndWithStandinServer();
    void sendJobHelperEscapes_data();
    void sendJobHelperEscapes();
    void jobsGoWholeOrInChunks_data();
    void jobsGoWholeOrInChunks();
    void refusedJobIsReportedFailed_data();
    void refusedJobIsReportedFailed();
    void silentInputDoesNotHoldTheStop();
    void pelvarEndsWithSilentInput();
    void callbackServerChecksCaller_data();
    void callbackServerChecksCaller();
    void transfersStayInServedFolders_data();
    void transfersStayInServedFolders();
    void callbackStopDoesNotWaitForPeers();
    void logoutWaitsForRequestsUnderWay();
    void clientApiEdges();
    void clientApiLogin();
    void pelvarProgram_data();
    void pelvarProgram();
    void pelvarWaitsForASlowAccept();
    void pelvarCredentialsFile();
    void hostProgramUsesTheClientLibrary_data();
    void hostProgramUsesTheClientLibrary();
    void guiNotificationHooks();
    void callbackCommands_data();
    void callbackCommands();
    void callbackShutdownCommand();
    void previewUploads_data();
    void previewUploads();
    void memoryJobs();
    void peerRegistration();
    void strangersMaySendLittle();
    void dimeOptionTexts_data();
    void dimeOptionTexts();
    void endpointsAndFolders_data();
    void endpointsAndFolders();
    void putFileToItself();
    void ticketStreamsArrive_data();
    void ticketStreamsArrive();
    void requestsServedAtOnceAreBounded();
    void strangersCannotTakeTheServersPlaces();
    void idleConnectionsAreDroppedWhoeverHoldsThem();
    void brokenAnswersFailTheCall_data();
    void brokenAnswersFailTheCall();
    void pelvarEndsAgainstBrokenServers_data();
    void pelvarEndsAgainstBrokenServers();
    void pelvarServesItsServerBesideIdleConnections_data();
    void pelvarServesItsServerBesideIdleConnections();
    void pelvarLogsOnlyWhenAsked();
};

// Checks both directions of a login: the answer's fields 42 and 3 must reach the caller, the id as
// the return value and the access level in the record, and the request must have the exact form
// that the checks on its body spell out.
void TestConnectorSoap::loginWireForm()
{
    ScriptedPeer peer({{"login", Struct("sLogin", {{"iUserID", Field("xsd:int", "42")},
                                                   {"iAccessLevel", Field("xsd:int", "3")}})}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), false);
    LogCapture log;
    PelvarSoap::xsd__sLogin login;
    login.cUserName = const_cast<char *>("operator");
    login.cUserPassword = const_cast<char *>("s3cr3t-digest");
    login.iUserID = 0;
    login.iAccessLevel = 0;
    QCOMPARE(session.Login(connection.get(), login, 10), 42);
    QCOMPARE(login.iAccessLevel, 3);

    const QList<QJsonObject> requests = peer.requests();
    QCOMPARE(requests.size(), 1);
    // The header is expected to be there with a pair of quotes and nothing between them, which is
    // not the same as a request without the header.
    QCOMPARE(requests[0].value("headers").toObject().value("soapaction").toString(), QStringLiteral("\"\""));
    const QString body = requests[0].value("body").toString();
    QVERIFY2(body.contains(QStringLiteral("<login xmlns=\"" PELVAR_SERVICE_NAMESPACE "\">")), qPrintable(body));
    QVERIFY(body.contains(QStringLiteral("<cRemoteEndpoint xsi:type=\"xsd:string\">http://127.0.0.1:50006</cRemoteEndpoint>")));
    QVERIFY(body.contains(QStringLiteral("<Login xsi:type=\"xsd:sLogin\"><cUserName xsi:type=\"xsd:string\">operator</cUserName>")));
    QVERIFY(body.contains(QStringLiteral("<iAccessLevel xsi:type=\"xsd:int\">0</iAccessLevel>")));
    // The negative checks belong to the form as well: the operation's element is in the default
    // namespace, so it has no prefix, and no encodingStyle attribute may turn up anywhere in the
    // body.
    QVERIFY(!body.contains(QStringLiteral("nspalendi:login")));
    QVERIFY(!body.contains(QStringLiteral("encodingStyle")));
    // This line proves that the capture did see the login being logged. Without it the next check,
    // that the password is not in the log, would also pass on an empty log.
    QVERIFY(log.all().contains(QStringLiteral("clSOAP::Login() done")));
    QVERIFY(!log.all().contains(QStringLiteral("s3cr3t")));
}

// Sends an array of three with a gap in the middle and reads the body that arrived. The array
// still says xsd:string[3]; item 0 goes plain, item 1 is left out, and item 2 carries the position
// "[2]" so the receiver puts it in its right place.
void TestConnectorSoap::arrayItemsAndPositions()
{
    ScriptedPeer peer({{"s-op-set-partial", Int(1)}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    // The generated call functions work on a context of their own. It is made by the session and
    // has to be given back with ReleaseCallContext(); the result is a plain int of this function
    // and stays valid after that.
    struct soap *context = session.NewCallContext();
    // The last text has the Latin-1 byte 0xE9, which is 233 in decimal, so the body must show it
    // as the character reference &#233;.
    char *items[3] = {const_cast<char *>("Job/*"), nullptr, const_cast<char *>("caf\xe9")};
    PelvarSoap::SOAP_STRING_ARRAY keys;
    keys.__ptr = items;
    keys.__size = 3;
    int result = 0;
    const QByteArray endpoint = peer.endpoint();
    QCOMPARE(PelvarSoap::soap_call_nspalendi__s_op_set_partial(context, endpoint.constData(), "", nullptr, 3, 5, keys,
                                                               result),
             0);
    clSOAP::ReleaseCallContext(context);
    QCOMPARE(result, 1);
    const QString body = peer.body(0);
    // A null string child is left out; the null item too, the next one
    // carrying its position.
    QVERIFY(!body.contains(QStringLiteral("cRemoteEndpoint")));
    QVERIFY2(body.contains(QStringLiteral("<ssaPartialTable xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:string[3]\">"
                                          "<item xsi:type=\"xsd:string\">Job/*</item>"
                                          "<item xsi:type=\"xsd:string\" SOAP-ENC:position=\"[2]\">caf&#233;</item>")),
             qPrintable(body));
    QCOMPARE(body.count(QStringLiteral("<item")), 2);
}

// Three readings of a list of ticket types. In {-3, -1} the -1 ends the list and is not sent,
// leaving one item. In {3, 0, 77, 1} the 0 ends it but is sent, leaving two items, and 77 and 1
// are not looked at. In {50, 3, -1} the leading 50 makes the key table go out in place of the
// types.
void TestConnectorSoap::typeListsAndKeyTables_data()
{
    QTest::addColumn<QVector<int>>("types");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("absent");
    QTest::newRow("all types, terminator only")
        << QVector<int>{-3, -1} << QStringList{}
        << "<siaDefaultEnable xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:int[1]\"><item xsi:type=\"xsd:int\">-3</item></siaDefaultEnable>"
        << "ssaPartialTable";
    QTest::newRow("list beginning with 50")
        << QVector<int>{50, 3, -1} << QStringList{"Job/Name"}
        << "<ssaPartialTable xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:string[1]\"><item xsi:type=\"xsd:string\">Job/Name</item></ssaPartialTable>"
        << "siaDefaultEnable";
    QTest::newRow("two types")
        << QVector<int>{3, 0, 77, 1} << QStringList{}
        << "SOAP-ENC:arrayType=\"xsd:int[2]\"><item xsi:type=\"xsd:int\">3</item><item xsi:type=\"xsd:int\">0</item></siaDefaultEnable>"
        << "ssaPartialTable";
}

// Each row is sent in the disconnecting form, which takes a single request, so the body under test
// is always the first one recorded. The column "absent" makes sure that the types and the key
// table never travel together.
void TestConnectorSoap::typeListsAndKeyTables()
{
    QFETCH(QVector<int>, types);
    QFETCH(QStringList, keys);
    QFETCH(QString, expected);
    QFETCH(QString, absent);
    ScriptedPeer peer({{"clientconnect2", Struct("sConnectResult", {{"bSuccess", Field("xsd:boolean", "true")},
                                                                    {"iNotificationID", Field("xsd:int", "5")}})}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), true);
    // keyTable holds bare pointers into these byte arrays, so the arrays have to live until the
    // call has returned.
    std::vector<QByteArray> keyBytes;
    std::vector<const char *> keyTable;
    for (const QString &k : keys)
        keyBytes.push_back(k.toUtf8());
    for (const QByteArray &k : keyBytes)
        keyTable.push_back(k.constData());
    // A null pointer ends the table. With no keys in the row the table is not null but begins with
    // its end mark, which must not produce an empty ssaPartialTable element.
    keyTable.push_back(nullptr);
    int notificationId = 4;
    // Disconnecting: one request, the registration dropped at once.
    QVERIFY(session.Ticket_ClientConnect2(connection.get(), types.constData(), keyTable.data(), notificationId, false));
    QCOMPARE(notificationId, 5);
    QCOMPARE(connection.get()->bRegistered, 0);
    QCOMPARE(peer.ops(), QStringList{"clientconnect2"});
    const QString body = peer.body(0);
    QVERIFY2(body.contains(expected), qPrintable(body));
    QVERIFY(!body.contains(absent));
    QVERIFY(body.contains(QStringLiteral("<bContainerSpecified xsi:type=\"xsd:boolean\">false</bContainerSpecified>")));
}

// A server that does not know the first request of the two-step form answers it with a fault, and
// the session must then repeat the connect in the one-step form. The list of operations shows that
// the fallback happens once and without a further try of the first form.
void TestConnectorSoap::clientConnectFallsBackToOneStep()
{
    // The one-step answer spells its boolean as "1", where the test of the type lists uses "true";
    // both have to count as success.
    ScriptedPeer peer({{"clientconnect2b", Fault("Method 'clientconnect2b' not implemented")},
                       {"clientconnect2", Struct("sConnectResult", {{"bSuccess", Field("xsd:boolean", "1")},
                                                                    {"iNotificationID", Field("xsd:int", "9")}})}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), true);
    const int types[] = {-3, -1};
    // The value that goes in must be the one sent in the second request, since the failed first
    // step has not given out any id; the answer then replaces it with 9.
    int notificationId = -3;
    QVERIFY(session.Ticket_ClientConnect2(connection.get(), types, nullptr, notificationId, true));
    QCOMPARE(notificationId, 9);
    QCOMPARE(peer.ops(), (QStringList{"clientconnect2b", "clientconnect2"}));
    QVERIFY(peer.body(0).contains(QStringLiteral("<bTestOnly xsi:type=\"xsd:boolean\">true</bTestOnly>")));
    QVERIFY(peer.body(1).contains(QStringLiteral("<bContainerSpecified xsi:type=\"xsd:boolean\">true</bContainerSpecified>")));
    QVERIFY(peer.body(1).contains(QStringLiteral("<iNotificationID xsi:type=\"xsd:int\">-3</iNotificationID>")));
}

// The server claims progress without ever finishing. The sequence is a clientconnect2b as a mere
// test, one clientconnect2a, and then clientconnect2b again and again with bTestOnly false until
// the session's limit of 300 ms has run out.
void TestConnectorSoap::clientConnectEndlessProgressFails()
{
    ScriptedPeer peer({{"clientconnect2b", Struct("sConnectResultB", {{"iProgress", Field("xsd:int", "1")},
                                                                      {"iNotificationID", Field("xsd:int", "0")}})},
                       {"clientconnect2a", QJsonObject{{"none", true}}}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    session.SetClientConnectLimit(std::chrono::milliseconds(300));
    Connection connection(&session, peer.endpoint(), true);
    int notificationId = -3;
    QVERIFY(!session.Ticket_ClientConnect2(connection.get(), nullptr, nullptr, notificationId, true));
    // A connect that fails must leave the caller's id as it was, even though the answers on the
    // way carried an id of 0.
    QCOMPARE(notificationId, -3);
    const QStringList ops = peer.ops();
    // Three is the least number that shows polling at all: the test, the start and one question
    // for progress. How many more fit into 300 ms depends on the machine, so no exact number is
    // asked for.
    QVERIFY2(ops.size() >= 3, qPrintable(ops.join(',')));
    QCOMPARE(ops[0], QStringLiteral("clientconnect2b"));
    QCOMPARE(ops[1], QStringLiteral("clientconnect2a"));
    // Once the server has accepted the two-step form the session must not fall back to the other
    // one. contains() on a list compares whole entries, so "clientconnect2b" is not mistaken for
    // "clientconnect2".
    QVERIFY(!ops.mid(2).contains(QStringLiteral("clientconnect2")));
    QVERIFY(peer.body(2).contains(QStringLiteral("<bTestOnly xsi:type=\"xsd:boolean\">false</bTestOnly>")));
}

// Ticket ids go up to 0xFFFFFF, which is 16777215. An answer of exactly that passes, one more is
// refused, and a negative answer is refused as well; in the refused cases the id handed out is -1.
void TestConnectorSoap::createNextSendsMinusOne_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("id");
    QTest::newRow("zero") << 0 << true << 0;
    QTest::newRow("highest id") << 0xFFFFFF << true << 0xFFFFFF;
    QTest::newRow("beyond the ids") << 0x1000000 << false << -1;
    QTest::newRow("negative") << -5 << false << -1;
}

void TestConnectorSoap::createNextSendsMinusOne()
{
    QFETCH(int, answer);
    QFETCH(bool, ok);
    QFETCH(int, id);
    ScriptedPeer peer({{"m-op-createnext", Int(answer)}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), true);
    // Begins with a value that no row expects, so the check below also proves that the id is
    // written on failure and not merely left alone.
    int newId = 77;
    QCOMPARE(session.Ticket_MOP_CreateNext(connection.get(), 3, newId), ok);
    QCOMPARE(newId, id);
    // The request always carries -1 as its ticket id, because the id is what the server is asked
    // for; the answer does not change that.
    QVERIFY(peer.body(0).contains(QStringLiteral("<iTicketId xsi:type=\"xsd:int\">-1</iTicketId>")));
}

// Rows for the operation hook by number. Deletion may come without an option and then sends force
// as false. The operations 7, 104 and 108 need their option, and without it they fail before a
// request is made; 101 is not passed on to the server at all.
void TestConnectorSoap::operationRouting_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<bool>("withOption");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("request"); // empty: nothing sent
    QTest::addColumn<QString>("child");
    QTest::newRow("delete without option") << 106 << false << true << "m-op-delete"
                                           << "<force xsi:type=\"xsd:boolean\">false</force>";
    QTest::newRow("delete with force") << 106 << true << true << "m-op-delete"
                                       << "<force xsi:type=\"xsd:boolean\">true</force>";
    QTest::newRow("del notif without hop") << 7 << false << false << "" << "";
    QTest::newRow("create next without id") << 104 << false << false << "" << "";
    QTest::newRow("create notif without hop") << 108 << false << false << "" << "";
    QTest::newRow("create notif") << 108 << true << true << "m-op-create-notif"
                                  << "<hop xsi:type=\"xsd:int\">1</hop>";
    QTest::newRow("clear") << 2 << false << true << "s-op-clear" << "<iTicketId xsi:type=\"xsd:int\">5</iTicketId>";
    QTest::newRow("not routed") << 101 << false << false << "" << "";
}

void TestConnectorSoap::operationRouting()
{
    QFETCH(int, op);
    QFETCH(bool, withOption);
    QFETCH(bool, ok);
    QFETCH(QString, request);
    QFETCH(QString, child);
    ScriptedPeer peer({{"m-op-delete", Int(1)}, {"m-op-create-notif", Int(2)}, {"s-op-clear", Int(1)}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), true);
    bool force = true;
    int hop = 1;
    void *option = nullptr;
    // The option is an untyped pointer whose meaning depends on the operation: a bool for the
    // deletion 106, an int for the hop of the others. A wrong pairing would make the hook read the
    // wrong type.
    if (withOption)
        option = op == 106 ? static_cast<void *>(&force) : static_cast<void *>(&hop);
    QCOMPARE(clSOAP::TicketIF_OPERATION(connection.context(), 3, 5, op, option), ok);
    if (request.isEmpty()) {
        QVERIFY(peer.ops().isEmpty());
        return;
    }
    QCOMPARE(peer.ops(), QStringList{request});
    QVERIFY2(peer.body(0).contains(child), qPrintable(peer.body(0)));
    // The hop is both input and output: 1 went out in the request, and the 2 that the server
    // answered must stand in the variable afterwards.
    if (op == 108)
        QCOMPARE(hop, 2);
}

// The hooks get a number from outside and have to check it before they send. Two refusals are told
// apart in the log: "invalid" for a connection that exists but is not registered, and 0 for a
// number that has no entry.
void TestConnectorSoap::hooksRefuseUnregisteredConnections()
{
    ScriptedPeer peer({{"lock", Struct("sLockResult", {{"bSuccess", Field("xsd:boolean", "true")},
                                                       {"iOwner", Field("xsd:int", "3")}})}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), false);
    LogCapture log;
    int owner = 1;
    QVERIFY(!clSOAP::TicketIF_Lock(connection.context(), 3, 5, 1, &owner, true));
    QVERIFY(!clSOAP::TicketIF_Lock(reinterpret_cast<void *>(intptr_t(9999)), 3, 5, 1, &owner, true));
    const int copies = 2;
    // A single parameter goes the way of a batch, which is why the refusal is looked for under the
    // name TicketIF_setMultipar in the log further down.
    QVERIFY(!clSOAP::TicketIF_setParameter(connection.context(), 3, 5, "Job/Copies", PARAM_INT, &copies, -1));
    QVERIFY(!clSOAP::TicketIF_OPERATION(connection.context(), 3, 5, MTICKET_OP_DELETE, nullptr));
    QVERIFY(!clSOAP::TicketIF_clientOpenClose(connection.context(), 3, 5, 1, true, nullptr));
    int notificationId = -3;
    const int types[] = {-3, -1};
    QVERIFY(!clSOAP::TicketIF_clientConnect2(connection.context(), notificationId, nullptr, types, nullptr));
    const QString text = log.all();
    QVERIFY2(text.contains(QStringLiteral("clSOAP::TicketIF_Lock(3 5, 1) pConnect(%1) = invalid").arg(connection.id)),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("clSOAP::TicketIF_Lock(3 5, 1) pConnect(9999) = 0")));
    QVERIFY(text.contains(QStringLiteral("clSOAP::TicketIF_setMultipar(3 5) pConnect(%1) = invalid").arg(connection.id)));
    QVERIFY(text.contains(QStringLiteral("clSOAP::TicketIF_OPERATION(3 5 106) pConnect(%1) = invalid").arg(connection.id)));
    QVERIFY(text.contains(QStringLiteral("clSOAP::TicketIF_clientConnect2 pConnect(%1) = invalid").arg(connection.id)));
    QVERIFY(peer.ops().isEmpty());
    // The same connection, now registered. A lock without a place for the owner is still refused
    // and sends nothing, so the single "lock" in the record belongs to the second call, whose
    // answer puts 3 into owner.
    connection.get()->bRegistered = 1;
    QVERIFY(!clSOAP::TicketIF_Lock(connection.context(), 3, 5, 1, nullptr, true));
    QVERIFY(clSOAP::TicketIF_Lock(connection.context(), 3, 5, 1, &owner, true));
    QCOMPARE(owner, 3);
    QCOMPARE(peer.ops(), QStringList{"lock"});
}

// Tells three kinds of batch apart: a null pointer is an error, a batch with no entries is a
// success without a request, and a real one is sent as an attachment beside the SOAP body.
void TestConnectorSoap::multiparameterTravelsAsAttachment()
{
    ScriptedPeer peer({{"setmultipar-bs", Int(1)}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), true);
    QVERIFY(!clSOAP::TicketIF_setMultipar(connection.context(), 3, 5, nullptr));
    // One zeroed entry has a null key, and a null key ends a batch, so this batch is empty.
    SETMULTIPAR empty[1] = {};
    QVERIFY(clSOAP::TicketIF_setMultipar(connection.context(), 3, 5, empty)); // nothing to send
    QVERIFY(peer.ops().isEmpty());
    const int copies = 2;
    QVERIFY(clSOAP::TicketIF_setParameter(connection.context(), 3, 5, "Job/Copies", PARAM_INT, &copies, -1));
    const QList<QJsonObject> requests = peer.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].value("headers").toObject().value("content-type").toString(),
             QStringLiteral("application/dime"));
    const QString body = requests[0].value("body").toString();
    // The body has only a reference to the attachment, "cid:id" followed by a number. The number
    // is left open in the pattern because it may differ from run to run; the parameter itself is
    // looked for as plain text in the whole recorded message.
    QVERIFY2(QRegularExpression(QStringLiteral("<data href=\"cid:id\\d+\"")).match(body).hasMatch(), qPrintable(body));
    QVERIFY(body.contains(QStringLiteral("application/octet-stream")));
    QVERIFY(body.contains(QStringLiteral("Set_MultiPar")));
    QVERIFY(body.contains(QStringLiteral("Job/Copies")));
}

void TestConnectorSoap::undeliveredRequestsFail()
{
    // A port that was free a moment ago: nothing answers there.
    int port = 0;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port is left at 0, so bind() lets the system choose a free one; getsockname() then
        // tells which. Closing the socket afterwards leaves an address where a connection attempt
        // is turned down at once.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        port = ntohs(address.sin_port);
        ::close(s);
    }
    clSOAP session(nullptr, true);
    Connection connection(&session, "http://127.0.0.1:" + QByteArray::number(port), false);
    // Every call must report its failure in its own way: Register, Logout and UnRegister with a
    // value other than 0, IsAlive, Echo and Login with 0. The entry must not be marked as
    // registered, and no container may be made.
    QVERIFY(session.Register(connection.get(), "", "127.0.0.1", 50006, true) != 0);
    QCOMPARE(connection.get()->bRegistered, 0);
    QVERIFY(connection.get()->pClientContainer == nullptr);
    QVERIFY(session.Logout(connection.get()) != 0);
    QVERIFY(session.UnRegister(connection.get(), 0) != 0);
    QCOMPARE(session.IsAlive(connection.get()->cEndpoint, 1), 0L);
    QCOMPARE(session.Echo(connection.get()->cEndpoint, 0), 0L);
    PelvarSoap::xsd__sLogin login;
    // A login that did not go through must leave the record alone: the 5 set here is still there
    // afterwards, although Login() itself returns 0.
    login.iUserID = 5;
    QCOMPARE(session.Login(connection.get(), login, 1), 0);
    QCOMPARE(login.iUserID, 5);
}

void TestConnectorSoap::hungServerFailsTheCall()
{
    // The peer stays silent for a minute; the call gives up long before.
    ScriptedPeer peer({{"s-op-clear", QJsonObject{{"hang", 60}}}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    session.SetCallTimeout(1);
    Connection connection(&session, peer.endpoint(), true);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!session.Ticket_SOP_Clear(connection.get(), 3, 5));
    // A wide bound for slow machines, still only half of the 60 s for which the peer is silent, so
    // a call that waited for the peer would be found out.
    QVERIFY(timer.elapsed() < 30000);
    // The request did arrive and was recorded; what failed is the wait for the answer. The single
    // entry also shows that the call was not sent a second time after the timeout.
    QCOMPARE(peer.ops(), QStringList{"s-op-clear"});
}

// The server's result 5 is returned to the caller as it is. The test also fixes what the entry
// looks like then: it is marked as registered, yet it has no client container.
void TestConnectorSoap::registerWithServerRefusal()
{
    ScriptedPeer peer({{"register", Int(5)}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, peer.endpoint(), false);
    QCOMPARE(session.Register(connection.get(), "", "127.0.0.1", 50006, true), 5);
    QCOMPARE(connection.get()->bRegistered, 1);
    QVERIFY(connection.get()->pClientContainer == nullptr);
    const QString body = peer.body(0);
    // An empty name is sent as an empty element and not left out as a null one would be. Both ways
    // of writing an empty element are accepted.
    QVERIFY(QRegularExpression(QStringLiteral("<cpName xsi:type=\"xsd:string\"(/>|></cpName>)")).match(body).hasMatch());
    QVERIFY(body.contains(QStringLiteral("<iPort xsi:type=\"xsd:int\">50006</iPort><iFlag xsi:type=\"xsd:int\">1</iFlag>")));
}

void TestConnectorSoap::sendCommandRecord()
{
    QTemporaryDir folder;
    QTemporaryDir records;
    const QString record = records.filePath("served.txt");
    Peer server;
    const bool started = server.start(QStringLiteral(STANDIN_SERVER_PATH), {"0", folder.path(), record});
    LOMVARD_REQUIRE_LOCAL_PEER(started, "the stand-in server did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, server.endpoint(), true);

    // A record with just its head filled in: the marker in the first four bytes and the length at
    // its own offset. The rest stays zero.
    unsigned char bytes[COMMAND_RECORD_SIZE] = {};
    const uint32_t marker = COMMAND_MARKER_LITTLE;
    const uint32_t length = COMMAND_RECORD_SIZE;
    std::memcpy(bytes, &marker, 4);
    std::memcpy(bytes + COMMAND_OFFSET_LENGTH, &length, 4);
    // The record says 540 bytes, the caller 100: 100 go out; the answer
    // holds 100, its value counts and is copied back.
    QCOMPARE(session.SendCommand(connection.get(), "remote.get.status", 100, bytes), 17);
    // The value is taken out with memcpy because the buffer is an array of bytes, with no promise
    // that the offset suits an int.
    uint32_t value = 0;
    std::memcpy(&value, bytes + COMMAND_OFFSET_VALUE, 4);
    QCOMPARE(value, 17u);
    // Given 3 bytes: the record's first word stays as it was.
    unsigned char small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QCOMPARE(session.Command(connection.get(), "remote.control.stop", 3, small), 0);
    QCOMPARE(small[0], 1);
    // With 8 bytes given, the first word has room for the answer and becomes 5. With the 3 bytes
    // above, a four-byte word would have run past the length, so the buffer kept its 1.
    int word = 0;
    QCOMPARE(session.Command(connection.get(), "remote.control.stop", 8, small), 0);
    std::memcpy(&word, small, 4);
    QCOMPARE(word, 5);
    // The server is ended before its record is opened, so nothing is added to the file while it is
    // being read.
    server.stop();
    QFile served(record);
    QVERIFY(served.open(QIODevice::ReadOnly));
    const QByteArray lines = served.readAll();
    QVERIFY2(lines.contains("sendcommand remote.get.status bytes=100\n"), lines.constData());
    QVERIFY(lines.contains("command remote.control.stop bytes=3\n"));
}

// Walks through the range of local ports twice: first with the five lowest taken, so the session
// must settle on the sixth, then with the whole range taken, so it must report that there is none.
void TestConnectorSoap::bindLocalServerPort()
{
    // Fixed ports: free in the private network; in the shared one the
    // test's resource lock keeps the suite's other programs off them.
    std::vector<std::unique_ptr<HeldPort>> held;
    for (int port = SOAP_FIRST_LOCAL_PORT; port < SOAP_FIRST_LOCAL_PORT + 5; ++port) {
        // The ports are held by objects in a list, so they stay taken across both parts and are
        // all given back by a single clear().
        held.push_back(std::make_unique<HeldPort>(port));
        LOMVARD_REQUIRE_LOCAL_PEER(held.back()->held(), "a fixed port is taken");
    }
    {
        // This session has a scope of its own because it keeps port +5 bound as long as it lives.
        // It has to be gone before the loop that follows can take that port itself.
        clSOAP session(nullptr, true);
        StderrCapture capture;
        LogCapture log;
        const int port = session.BindLocalServerPort(SOAP_FIRST_LOCAL_PORT);
        const QByteArray text = capture.restore();
        QCOMPARE(port, SOAP_FIRST_LOCAL_PORT + 5);
        // Said in the log, which goes to standard error only when asked for.
        QCOMPARE(text, QByteArray());
        // The number of the socket differs from run to run, so just its place at the end of a line
        // is fixed. The multiline option makes "$" match at every line end and not merely at the
        // end of the whole log.
        QVERIFY2(QRegularExpression("\\bSocket connection successful: \\d+$",
                                    QRegularExpression::MultilineOption)
                     .match(log.all())
                     .hasMatch(),
                 qPrintable(log.all()));
    }
    // Fills the rest of the range, from the sixth port to the last one, on top of the five still
    // held.
    for (int port = SOAP_FIRST_LOCAL_PORT + 5; port < SOAP_FIRST_LOCAL_PORT + SOAP_PORT_RANGE; ++port) {
        held.push_back(std::make_unique<HeldPort>(port));
        LOMVARD_REQUIRE_LOCAL_PEER(held.back()->held(), "a fixed port is taken");
    }
    clSOAP session(nullptr, true);
    StderrCapture capture;
    QCOMPARE(session.BindLocalServerPort(SOAP_FIRST_LOCAL_PORT), int(SOAP_NO_LOCAL_PORT));
    QCOMPARE(capture.restore(), QByteArray());
    // The first port where nothing answers "nspalendi:isalive".
    held.clear();
    QCOMPARE(FindLocalServerPort(SOAP_FIRST_LOCAL_PORT), int(SOAP_FIRST_LOCAL_PORT));
}

namespace {

// Serves `count` connections on the session's bound server context, each on
// a context of its own, as the callback server does.
std::thread ServeConnections(clSOAP &session, int count)
{
    // The thread uses the session's own listening context through this pointer, so the session has
    // to outlive the thread that is returned, and the caller has to join it.
    struct soap *server = session.ServerContext();
    // A positive value is a number of seconds for the SOAP runtime. If fewer connections arrive
    // than were announced, the accept gives up after ten seconds and the thread ends, so join()
    // does not wait for ever.
    server->accept_timeout = 10;
    return std::thread([server, count] {
        for (int i = 0; i < count; ++i) {
            if (!soap_valid_socket(soap_accept(server)))
                return;
            // The copy takes the accepted connection with it, and parsing, answering and cleaning
            // up happen there. The listening context stays as it was for the next accept.
            struct soap *request = soap_copy(server);
            PelvarSoap::PelvarSoap_serve(request);
            clSOAP::ReleaseCallContext(request);
        }
    });
}

// One raw HTTP exchange with 127.0.0.1:port; the whole answer.
QByteArray Exchange(int port, const QByteArray &request)
{
    // A plain socket instead of the session, so that a test can send requests which the generated
    // client code would never write. The result is empty when the connection or the send fails.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ends a read after ten seconds without data. The loop below otherwise stops when the server
    // closes the connection, so what was received up to then is returned in either case.
    timeval limit{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray answer;
    // The send counts only if the whole request went out; after a partial one no answer is read.
    if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::send(s, request.constData(), static_cast<size_t>(request.size()), 0) == request.size()) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<int>(n));
    }
    ::close(s);
    return answer;
}

} // namespace

// Sends two requests to a session that listens without being set up as a callback service. The
// first comes from the session's own client and must give 0, the second is written by hand and
// must bring back a fault with a readable text.
void TestConnectorSoap::connectorRefusesUnservedRequests()
{
    clSOAP session(nullptr, true);
    const int port = session.BindLocalServerPort(SOAP_FIRST_LOCAL_PORT);
    LOMVARD_REQUIRE_LOCAL_PEER(port > 0, "no local port free");
    // The number has to match the requests that follow: one for IsAlive() and one for the raw
    // exchange.
    std::thread serving = ServeConnections(session, 2);
    // An operation the callback service does not serve yet answers a fault.
    const QByteArray endpoint = "http://127.0.0.1:" + QByteArray::number(port);
    QCOMPARE(session.IsAlive(endpoint.constData(), 5), 0L);
    // An element outside the catalogue: a client fault naming it, HTTP 500.
    const QByteArray body = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:p=\""
                            PELVAR_SERVICE_NAMESPACE "\"><SOAP-ENV:Body><p:frobnicate/></SOAP-ENV:Body>"
                            "</SOAP-ENV:Envelope>";
    const QByteArray answer = Exchange(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                                             "Content-Length: "
                                                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Joined before the checks: a check that fails returns from the function, and destroying a
    // thread that was not joined would end the whole test program.
    serving.join();
    QVERIFY2(answer.startsWith("HTTP/1.1 500 "), answer.constData());
    QVERIFY2(QRegularExpression(QStringLiteral("<faultcode[^>]*>SOAP-ENV:Client</faultcode>"))
                 .match(QString::fromLatin1(answer))
                 .hasMatch(),
             answer.constData());
    // The protocol's text, nothing after it.
    QVERIFY2(QRegularExpression(QStringLiteral("<faultstring[^>]*>Method 'p:frobnicate' not implemented</faultstring>"))
                 .match(QString::fromLatin1(answer))
                 .hasMatch(),
             answer.constData());
}

// One session is shared by two threads, which make 2 x 25 x 2 = 100 calls between them. It passes
// only if a call keeps its state apart from the others, since a mixed-up answer would be counted
// as a failure.
void TestConnectorSoap::twoThreadsCallAtOnce()
{
    QTemporaryDir folder;
    QTemporaryDir records;
    Peer server;
    const bool started = server.start(QStringLiteral(STANDIN_SERVER_PATH), {"0", folder.path(), records.filePath("r")});
    LOMVARD_REQUIRE_LOCAL_PEER(started, "the stand-in server did not start");
    clSOAP session(nullptr, true);
    Connection connection(&session, server.endpoint(), true);
    // The workers merely count, and the check is made on the test's own thread after both are
    // joined, because a failing check in a worker would return from the worker and not from the
    // test.
    std::atomic<int> failures{0};
    auto worker = [&](int type) {
        for (int i = 0; i < 25; ++i) {
            if (session.IsAlive(server.endpoint().constData(), 5) != 1)
                ++failures;
            if (!session.Ticket_SOP_Clear(connection.get(), type, i))
                ++failures;
        }
    };
    std::thread a(worker, 3);
    std::thread b(worker, 2);
    a.join();
    b.join();
    QCOMPARE(failures.load(), 0);
}

// Follows a session from the first sign of life to the logout, then reads the server's record to
// see that what the client sent is what the server understood. The order is needed: Register()
// builds the container and the interfaces that the later steps work on.
void TestConnectorSoap::endToEndWithStandinServer()
{
    QTemporaryDir folder;
    for (const QString &name : QDir(QStringLiteral(TEST_DATA_DIR "/standin")).entryList(QDir::Files))
        QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/standin/") + name, folder.filePath(name)));
    QTemporaryDir records;
    const QString record = records.filePath("served.txt");
    Peer server;
    const bool started = server.start(QStringLiteral(STANDIN_SERVER_PATH), {"0", folder.path(), record});
    LOMVARD_REQUIRE_LOCAL_PEER(started, "the stand-in server did not start");

    clSOAP session(nullptr, true);
    session.setLocalAddress("127.0.0.1", 50006);
    // The proofing server answers 1 here, whereas the callback service of this program answers 2
    // in other tests; the value tells which of the two was reached.
    QCOMPARE(session.IsAlive(server.endpoint().constData(), 5), 1L);
    QCOMPARE(session.Echo(server.endpoint().constData(), 0), 0x7F000001L);
    Connection connection(&session, server.endpoint(), false);
    PelvarSoap::xsd__sLogin login;
    login.cUserName = const_cast<char *>("operator");
    login.cUserPassword = const_cast<char *>("5f933566e6a228758725650790720349");
    login.iUserID = 0;
    login.iAccessLevel = 0;
    QCOMPARE(session.Login(connection.get(), login, 10), 42);
    // Login() was given its own record, so the id is carried over to the entry by hand; the logout
    // is expected to name user 42.
    connection.get()->iUserID = login.iUserID;
    QCOMPARE(session.Register(connection.get(), "", "127.0.0.1", 50006, true), 0);
    ConnectEntry *c = connection.get();
    // After a register that succeeded the entry must have all its parts: the client container, the
    // ticket interface, both with their remote side set, the container notification and a bridge
    // record under the connection's id.
    QCOMPARE(c->bRegistered, 1);
    QVERIFY(c->pClientContainer && c->pClientContainer->remote);
    QVERIFY(c->pTicketIF && c->pTicketIF->remote);
    QVERIFY(c->pContainerNotification);
    QVERIFY(session.BridgeRecord(c->iConnectionID));

    // The client container connects through the bridge: the two-step form.
    const int types[] = {3, 2, -1};
    QVERIFY(session.Ticket_Connect2(c, types, nullptr));

    // A ticket set and a lock travel through the bridge hooks.
    QVERIFY(clSOAP::TicketIF_setParameter(connection.context(), 3, 5, "Job/Name", PARAM_STRING, "proof.pdf", -1));
    // The owner is sent along: the record below must show owner=7 for this lock, together with the
    // type 3 and the id 5 of the ticket.
    int owner = 7;
    QVERIFY(clSOAP::TicketIF_Lock(connection.context(), 3, 5, 1, &owner, true));
    // A Latin-1 text arrives as the same bytes.
    const char *const keys[] = {"Job/caf\xe9 <&>", nullptr};
    QVERIFY(session.Ticket_SOP_SetPartial(c, 3, 5, keys));
    QCOMPARE(session.Logout(c), 1);
    server.stop();

    QFile served(record);
    QVERIFY(served.open(QIODevice::ReadOnly));
    const QByteArray lines = served.readAll();
    QVERIFY2(lines.contains("login endpoint=http://127.0.0.1:50006 user=operator\n"), lines.constData());
    QVERIFY(lines.contains("register name= address=127.0.0.1 port=50006 flag=1\n"));
    QVERIFY(lines.contains("clientconnect2b test=1\n"));
    QVERIFY(lines.contains("clientconnect2a nid="));
    QVERIFY(lines.contains("setmultipar-bs 3 5 Job/Name=proof.pdf\n"));
    QVERIFY(lines.contains("lock 3 5 id=1 owner=7 lock=1 granted=1\n"));
    QVERIFY(lines.contains("s-op-set-partial 3 5 Job/caf\xe9 <&>\n"));
    QVERIFY(lines.contains("logout user=42\n"));
}

namespace {

// The notices given to a connection's first callback, with a bounded wait.
class NoticeLog
{
public:
    // Has the shape of a connection's first callback. The address of the NoticeLog must be in the
    // entry's pUser whenever this function is in pGUINotification, because that is the pointer
    // that comes back as user. A null text is kept as an empty one.
    static int callback(void *user, int code, int, int, int, int, PARAM_TYPE, const char *text)
    {
        NoticeLog *self = static_cast<NoticeLog *>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_notices.emplace_back(code, text ? text : "");
        self->m_changed.notify_all();
        return 1;
    }
    // The first notice of one of the codes, or 0 when none came in time.
    int waitFor(std::initializer_list<int> codes)
    {
        // The predicate goes through all notices kept so far, so one that arrived before the wait
        // began counts too and no notice can be lost in between.
        std::unique_lock<std::mutex> lock(m_mutex);
        int found = 0;
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto &n : m_notices)
                for (int code : codes)
                    if (n.first == code) {
                        found = code;
                        return true;
                    }
            return false;
        });
        return found;
    }
    bool waitForCount(int code, int wanted)
    {
        // Succeeds as soon as there are at least so many. With 0 wanted it returns true at once,
        // which the rows that expect no upload depend on.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::count_if(m_notices.begin(), m_notices.end(), [code](const auto &n) { return n.first == code; })
                >= wanted;
        });
    }
    // The exact number at this moment. It is a final number only when nothing can send notices any
    // more, so the tests ask for it after the session or the synchronous call has ended.
    int count(int code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count_if(m_notices.begin(), m_notices.end(),
                                              [code](const auto &n) { return n.first == code; }));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_notices;
};

// Standard input of this process read from a file while it lives.
class StdinFrom
{
public:
    explicit StdinFrom(const QString &path)
    {
        // Redirects descriptor 0 itself, so code that reads the descriptor and code that reads
        // through stdin both get the file. The old input is kept under another number and is put
        // back by the destructor.
        m_saved = ::dup(0);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
        // The end-of-file mark of stdin survives a change of the descriptor. Without clearing it,
        // input that an earlier case read to its end would look ended from the start.
        std::clearerr(stdin);
    }
    ~StdinFrom()
    {
        ::dup2(m_saved, 0);
        ::close(m_saved);
        std::clearerr(stdin);
    }

private:
    int m_saved = -1;
};

// Bytes that do not repeat with a period of 256. The term i * 7 alone would; i / 251 shifts it. At
// 262144, where the second chunk of a transfer begins, i * 7 gives 0 and 262144 / 251 = 1044
// leaves 20, while the first chunk begins with 0. Chunks that were swapped, lost or sent twice
// therefore change the content.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure. Empty content passes, as 0 bytes are written and 0 are
    // expected, and leaves an empty file behind, which the flag files and the empty jobs need.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives a text of its own, so it never compares equal to the empty
    // content that some rows expect.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The lines of a record file that begin with `prefix`.
QStringList RecordLines(const QString &record, const QString &prefix)
{
    // Callers end the prefix with a space, as in "sendjob ", so that a longer word with the same
    // beginning is not picked up. The lines keep the order in which the server wrote them.
    QStringList out;
    for (const QString &line : QString::fromLatin1(ReadFile(record)).split('\n'))
        if (line.startsWith(prefix))
            out << line;
    return out;
}

// "mode:bytes" of every recorded transfer request.
QString Modes(const QStringList &lines)
{
    QStringList out;
    // Turns a line with "mode=11 ... bytes=262144" into "11:262144". A line without these parts
    // becomes a bare ":", which no expected text contains, so an odd record shows up as a
    // difference.
    const QRegularExpression pattern(QStringLiteral("mode=(\\d+) .*bytes=(-?\\d+)"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = pattern.match(line);
        out << m.captured(1) + ":" + m.captured(2);
    }
    return out.join(',');
}

// The stand-in server with a copy of the test tickets.
struct Standin
{
    // The folders are declared before the server and therefore outlive it: the destructor of the
    // server stops the program first, and the directories it works in are deleted after that.
    QTemporaryDir folder;
    QTemporaryDir records;
    QString record;
    Peer server;
    bool started = false;

    // `reached`: the port clients reach it by through a relay, when not its own.
    explicit Standin(const QString &port = QStringLiteral("0"), const QString &reached = QString())
    {
        // The tickets are copied, so the server works on a folder of its own. The tests also steer
        // it by files put there, such as "refuse-sendjob" or "no-push", and these must not affect
        // any other server.
        for (const QString &name : QDir(QStringLiteral(TEST_DATA_DIR "/standin")).entryList(QDir::Files))
            QFile::copy(QStringLiteral(TEST_DATA_DIR "/standin/") + name, folder.filePath(name));
        record = records.filePath("served.txt");
        QStringList arguments{port, folder.path(), record};
        // The fourth argument is given only when clients use another port than the one the server
        // listens on.
        if (!reached.isEmpty())
            arguments << reached;
        started = server.start(QStringLiteral(STANDIN_SERVER_PATH), arguments);
    }
    // Where the server stores a job it received. A name with a slash is kept with an underscore
    // instead: "$(JOB)/m.pdf" is found as "$(JOB)_m.pdf", so callers pass the name in that form.
    QString received(const QString &name) const { return folder.filePath("received/" + name); }
};

// The hooks of a container interface, counting and naming their calls.
std::atomic<int> g_operations{0};
// The hooks run on threads of the callback server, so the list of names needs the lock and the
// count is atomic. Both belong to the whole process and keep what earlier cases left; a test
// resets the one it looks at before its request.
std::mutex g_appliedMutex;
QStringList g_applied;
bool CountOperation(void *, int type, int id, TICKET_OP op, void *)
{
    ++g_operations;
    std::lock_guard<std::mutex> lock(g_appliedMutex);
    g_applied << QStringLiteral("op%1 %2 %3").arg(op).arg(type).arg(id);
    return true;
}
// Goes through the batch up to the entry with a null key, its end mark, and notes type, id and key
// of each setting. A null batch is taken as an empty one.
bool NameSettings(void *, int type, int id, SETMULTIPAR *batch)
{
    std::lock_guard<std::mutex> lock(g_appliedMutex);
    for (const SETMULTIPAR *p = batch; p && p->key; ++p)
        g_applied << QStringLiteral("set %1 %2 %3").arg(type).arg(id).arg(QString::fromLatin1(p->key));
    return true;
}

// Hooks that are not set here stay null after the value initialization. Size and version are
// filled in because a table of hooks says with them which layout it has.
MTICKET_NOTIFICATION CountingInterface()
{
    MTICKET_NOTIFICATION n{};
    n.size = MTICKET_NOTIFICATION_SIZE;
    n.version = TICKET_TABLE_VERSION;
    n.Operation = &CountOperation;
    n.SetMultiParameter = &NameSettings;
    return n;
}

// A communication object with its callback server on the first free fixed
// port, and a connection of it whose server endpoint is host:port.
struct CallbackFixture
{
    clCOMSOAP com{nullptr, false};
    int started = -1;
    QTemporaryDir root; // private: nothing else writes beside the served folder
    QTemporaryDir served{root.filePath(QStringLiteral("served-XXXXXX"))};
    MTICKET_NOTIFICATION interface = CountingInterface();

    CallbackFixture()
    {
        com.SetServerAddress("127.0.0.1");
        // The first free port from the fixed range is taken, so the port is not known in advance;
        // LocalPort() and endpoint() tell it afterwards.
        started = com.StartServerThread(2, SOAP_FIRST_LOCAL_PORT, "");
        const QByteArray folder = QFile::encodeName(served.path());
        // Preview folder of every connection made here: the served folder.
        clFOLDER_VARIABLES *variables = com.FolderVariables();
        variables->SetFolderVariable("PreviewFolder", folder.constData());
    }
    // The entries point at the member "interface" of this object. They have to leave the list
    // here, in the body, because the members are destroyed directly after it.
    ~CallbackFixture()
    {
        for (int id : ids)
            clConnectList::Instance()->erase(id);
    }
    QByteArray endpoint() const { return "http://127.0.0.1:" + QByteArray::number(com.LocalPort()); }
    // Makes an entry for host:port and fills in what a login and a register would have set.
    // Several tests name port 7 with no peer of their own behind it. Without a remote argument the
    // entry's own endpoint is used as its callback address. The id is remembered so that the
    // destructor removes the entry.
    int connect(const char *host, int port, bool registered, const QByteArray &remote = QByteArray())
    {
        const int id = com.SetRemoteAddress(host, port);
        ConnectEntry *e = clConnectList::Instance()->get(id);
        e->bRegistered = registered ? 1 : 0;
        e->pContainerNotification = &interface;
        std::snprintf(e->cRemoteEndpoint, sizeof e->cRemoteEndpoint, "%s",
                      remote.isEmpty() ? e->cEndpoint : remote.constData());
        std::snprintf(e->cPreviewFolder, sizeof e->cPreviewFolder, "%s", QFile::encodeName(served.path()).constData());
        ids.push_back(id);
        return id;
    }
    std::vector<int> ids;
};

// Runs Pelvar to its end and returns its exit code. The values -100, for a run killed after two
// minutes, and -101, for one that ended by a signal, are negative, so they can't be taken for a
// real exit code. After a kill, out and err keep whatever the caller had in them.
int ProcessExit(QProcess &process, const QStringList &arguments, const QProcessEnvironment &environment,
                QByteArray &out, QByteArray &err)
{
    process.setProgram(QStringLiteral(PELVAR_PATH));
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.start();
    if (!process.waitForFinished(120000)) {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
        return -100;
    }
    out = process.readAllStandardOutput();
    err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -101;
}

// Builds on the environment of the test itself and overrides the settings of Pelvar. Tests mostly
// pass the path of a file that is not there, so that the account comes from the variables alone.
// Logging is switched on; a test that compares standard error has to remove LOMVARD_PELVAR_LOG.
QProcessEnvironment PelvarEnvironment(const QString &config)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOMVARD_PELVAR_USER", "operator");
    environment.insert("LOMVARD_PELVAR_PASSWORD", "pw-Sekr3t");
    environment.insert("LOMVARD_PELVAR_CLIENT", "probe");
    environment.insert("LOMVARD_PELVAR_CONFIG", config);
    environment.insert("LOMVARD_PELVAR_LOG", "4000");
    environment.insert("LOMVARD_PELVAR_WAIT", "30");
    return environment;
}

// The proofing server's port with an accept that is slow: its queue of
// connections is full (a listen backlog of one, taken by a connection of its
// own) until `delayMs` have passed, so the system drops the first attempts'
// SYNs as on a loaded server; then it accepts and relays each connection
// to `target` on 127.0.0.1.
class SlowAcceptRelay
{
public:
    // The relay counts as started only when all steps have worked; on a failure the constructor
    // returns early and the destructor copes with what was made so far. The connection of the
    // filler succeeds without an accept, because the system completes it in the listen queue, and
    // that is what fills the queue.
    SlowAcceptRelay(std::uint16_t port, int target, int delayMs) : m_target(target), m_delayMs(delayMs)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = Loopback(port);
        if (::bind(m_listen, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listen, 0) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_filler, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return;
        m_thread = std::thread([this] { Run(); });
        started = true;
    }
    ~SlowAcceptRelay()
    {
        // The byte is never read, so the pipe stays readable and one write wakes the relay thread
        // and all the pumps, whichever of them looks first.
        if (m_stop[1] >= 0)
            (void)!::write(m_stop[1], "x", 1);
        // The relay thread is joined first because it is the one that adds to m_pumps; going
        // through the list while it still runs would be a race. The descriptors are closed last,
        // when no thread can be polling them any more.
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread &pump : m_pumps)
            pump.join();
        for (int fd : {m_listen, m_filler, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool started = false;

private:
    static sockaddr_in Loopback(std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void Run()
    {
        // The delay is a wait on the stop pipe alone. A result of 0 means that the time ran out
        // undisturbed and the relay begins to accept; anything else means it was told to stop, so
        // the destructor need not sit the delay out.
        pollfd stop{m_stop[0], POLLIN, 0};
        if (::poll(&stop, 1, m_delayMs) != 0)
            return;
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            // Half a minute without a new connection ends the accepting as well; connections
            // already relayed go on in their pumps.
            if (::poll(fds, 2, 30000) <= 0 || (fds[1].revents & POLLIN))
                return;
            // The first connection to come out of the queue is the filler, which is relayed like
            // any other. From then on there is room for the attempts that clients repeat.
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in to = Loopback(static_cast<std::uint16_t>(m_target));
            if (::connect(server, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            m_pumps.emplace_back([this, client, server] { Pump(client, server); });
        }
    }
    // Copies both ways until either side closes or the relay stops.
    void Pump(int a, int b)
    {
        char buffer[16384];
        for (;;) {
            // The stop pipe is watched along with both sockets, so a pump that waits for two
            // silent sides can still be ended. A minute without traffic ends it too.
            pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 3, 60000) <= 0 || (fds[2].revents & POLLIN))
                break;
            // A hang-up or an error counts as something to read: the recv() that follows then
            // returns 0 or less and the loop ends. If both sides are ready, the second is served
            // in the next round, since poll() reports it again.
            const int from = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ? a : b;
            const int to = from == a ? b : a;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            // MSG_NOSIGNAL turns a write to a closed connection into an error result. The default
            // would be SIGPIPE, which ends the whole test program.
            if (n <= 0 || ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::close(a);
        ::close(b);
    }

    int m_target;
    int m_delayMs;
    int m_listen = -1;
    int m_filler = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::vector<std::thread> m_pumps; // relay thread only, joined after it
};

} // namespace

void TestConnectorSoap::pelvarWaitsForASlowAccept()
{
    // A server that accepts only after 2.5 s (its first connection attempts
    // lost): Pelvar's connection bound of 10 s holds, and the workflows come.
    Standin standin(QStringLiteral("0"), QStringLiteral("50005"));
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    SlowAcceptRelay relay(50005, standin.server.port(), 2500);
    LOMVARD_REQUIRE_LOCAL_PEER(relay.started, "the proofing server's port can't be taken by the test");
    QTemporaryDir folder;
    QProcess process;
    QByteArray out;
    QByteArray err;
    QProcessEnvironment environment = PelvarEnvironment(folder.filePath("absent.conf"));
    environment.remove("LOMVARD_PELVAR_LOG");
    const int code = ProcessExit(process, QStringList{"127.0.0.1", "QVWorkflow"}, environment, out, err);
    QVERIFY2(code == 0, err.constData());
    QCOMPARE(out, QByteArray("Proof B/Epson 9900\nProof C/\nShared/Epson 9900\nShared/Canon Pro\nLoose\n"));
    // A login the server refuses: standard output, where the workflows go,
    // stays empty; the failure goes to standard error.
    environment.insert("LOMVARD_PELVAR_USER", "stranger");
    // The relay has long been through its delay here, so this run meets a server that takes
    // connections at once and fails by the refused name alone.
    QCOMPARE(ProcessExit(process, QStringList{"127.0.0.1", "QVWorkflow"}, environment, out, err), 1);
    QCOMPARE(out, QByteArray());
    QVERIFY2(err.startsWith("Pelvar: the login at 127.0.0.1 failed (ComLogin() returned "), err.constData());
}

// A job name is made fit for a file name: the ampersand is doubled and nine other characters at
// most become an ampersand with two letters, so "a/b:c?.pdf" turns into a, &sl, b, &pe, c, &qm and
// .pdf. As a real ampersand is always doubled, it can't be mistaken for the beginning of such a
// code.
void TestConnectorSoap::sendJobHelperEscapes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("ampersand") << "R&D.pdf" << "R&&D.pdf";
    QTest::newRow("separators") << "a/b:c?.pdf" << "a&slb&pec&qm.pdf";
    QTest::newRow("the rest") << "x\\<>|*" << "x&bs&ls&gt&pi&st";
    QTest::newRow("plain") << "proof.pdf" << "proof.pdf";
}

void TestConnectorSoap::sendJobHelperEscapes()
{
    QFETCH(QString, name);
    QFETCH(QString, escaped);
    QCOMPARE(QString::fromStdString(send_job_helper(name.toStdString())), escaped);
}

// The modes of the requests show how a job travels: 0 is a whole file at once, 10 begins a chunked
// transfer, 11 carries a full chunk of 262144 bytes and 12 ends it with the rest. For 600000 bytes
// that is 2 x 262144 and 75712. At exactly 524288 bytes the rest is 0, and an empty file sends
// nothing but the beginning and the end.
void TestConnectorSoap::jobsGoWholeOrInChunks_data()
{
    QTest::addColumn<bool>("fromStdin");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("modes");
    QTest::newRow("standard input") << true << 600000 << "R&D.pdf" << "$(JOB)/R&&D.pdf"
                                    << "10:0,11:262144,11:262144,12:75712";
    QTest::newRow("input ending with a chunk") << true << 524288 << "x.pdf" << "$(JOB)/x.pdf"
                                               << "10:0,11:262144,11:262144,12:0";
    // The name in this row already begins with "$(JOB)/" and is passed on unchanged, neither
    // prefixed again nor escaped. The other rows give a bare name, which is escaped and gets the
    // prefix.
    QTest::newRow("empty file") << false << 0 << "$(JOB)/e.pdf" << "$(JOB)/e.pdf" << "10:0,12:0";
    QTest::newRow("whole file") << false << 300000 << "a/b.pdf" << "$(JOB)/a&slb.pdf" << "0:300000";
}

// Sends a job, waits for the notice of its outcome and then compares three things at the server:
// the sequence of requests, the name and numbers in each of them, and the bytes that were stored.
void TestConnectorSoap::jobsGoWholeOrInChunks()
{
    QFETCH(bool, fromStdin);
    QFETCH(int, size);
    QFETCH(QString, name);
    QFETCH(QString, remote);
    QFETCH(QString, modes);
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    QTemporaryDir sources;
    const QByteArray content = Pattern(size);
    const QString source = sources.filePath("job.bin");
    QVERIFY(WriteFile(source, content));

    // Declared outside the inner block, so it outlives the session, whose workers call into it
    // until the session has ended.
    NoticeLog notices;
    {
        clSOAP session(nullptr, false);
        Connection connection(&session, standin.server.endpoint(), true);
        connection.get()->pGUINotification = &NoticeLog::callback;
        connection.get()->pUser = &notices;
        JobIdentification job;
        job.iWorkflowID = 2;
        job.iMultiFileMagic = 17;
        // Standard input is replaced only in the rows that read from it; a pointer lets the
        // redirection exist for just those, and it is undone at the end of the block.
        std::unique_ptr<StdinFrom> input;
        if (fromStdin)
            input = std::make_unique<StdinFrom>(source);
        // The local name "&stdin" means standard input and is not the name of a file.
        const QByteArray local = fromStdin ? QByteArray("&stdin") : QFile::encodeName(source);
        // The 0 says that the job was taken on, not that it arrived. The transfer runs on beside
        // this thread, and its end is known from the notice.
        QCOMPARE(session.SendJob(connection.get(), job, local.constData(), name.toUtf8().constData()), 0);
        QCOMPARE(notices.waitFor({GUINOTIFICATION_JOBSENT, GUINOTIFICATION_JOBFAILED}), int(GUINOTIFICATION_JOBSENT));
    }
    const QStringList lines = RecordLines(standin.record, QStringLiteral("sendjob "));
    QCOMPARE(Modes(lines), modes);
    for (const QString &line : lines) {
        QVERIFY2(line.contains(QStringLiteral(" name=") + remote + QStringLiteral(" ")), qPrintable(line));
        QVERIFY(line.contains(QStringLiteral("workflow=2 magic=17")));
    }
    // The replacement follows the way the server names received files. Comparing the whole content
    // is what shows that the chunks were put together in the right order.
    QCOMPARE(ReadFile(standin.received(QString(remote).replace('/', '_'))), content);
    // Looked at after the session has ended, when a second notice for the same job would have come
    // in too.
    QCOMPARE(notices.count(GUINOTIFICATION_JOBSENT), 1);
}

void TestConnectorSoap::refusedJobIsReportedFailed_data()
{
    QTest::addColumn<bool>("fromStdin");
    QTest::newRow("whole file") << false;
    QTest::newRow("chunks") << true;
}

void TestConnectorSoap::refusedJobIsReportedFailed()
{
    QFETCH(bool, fromStdin);
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    QVERIFY(WriteFile(standin.folder.filePath("refuse-sendjob"), "x"));
    QTemporaryDir sources;
    const QString source = sources.filePath("job.bin");
    QVERIFY(WriteFile(source, Pattern(600000)));
    NoticeLog notices;
    {
        clSOAP session(nullptr, false);
        Connection connection(&session, standin.server.endpoint(), true);
        connection.get()->pGUINotification = &NoticeLog::callback;
        connection.get()->pUser = &notices;
        std::unique_ptr<StdinFrom> input;
        if (fromStdin)
            input = std::make_unique<StdinFrom>(source);
        const QByteArray local = fromStdin ? QByteArray("&stdin") : QFile::encodeName(source);
        // The refusal comes later than this return value: even a job that the server will turn
        // down is taken on with 0, in one piece as well as in chunks.
        QCOMPARE(session.SendJob(connection.get(), JobIdentification(), local.constData(), "job.pdf"), 0);
        QCOMPARE(notices.waitFor({GUINOTIFICATION_JOBSENT, GUINOTIFICATION_JOBFAILED}),
                 int(GUINOTIFICATION_JOBFAILED));
    }
    // Six hundred thousand bytes from standard input would take four requests. The failure has to
    // be reported without a notice of success beside it, and the remaining chunks must not be sent
    // to a server that has refused the first request.
    QCOMPARE(notices.count(GUINOTIFICATION_JOBSENT), 0);
    // The first refused request ends the transfer.
    QCOMPARE(RecordLines(standin.record, QStringLiteral("sendjob ")).size(), 1);
}

namespace {

// Standard input of this process a pipe that the test holds open and silent.
class SilentStdin
{
public:
    // As the write end stays open, a read on descriptor 0 neither gets data nor an end of file and
    // simply blocks. If the pipe can't be made, nothing is redirected and ready() is false.
    SilentStdin()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        m_saved = ::dup(0);
        ::dup2(ends[0], 0);
        ::close(ends[0]);
        m_writer = ends[1];
    }
    // The writer is closed first, so anything that still reads from the pipe gets its end of file
    // before the old input is put back.
    ~SilentStdin()
    {
        closeWriter();
        if (m_saved >= 0) {
            ::dup2(m_saved, 0);
            ::close(m_saved);
        }
        std::clearerr(stdin);
    }
    bool ready() const { return m_writer >= 0; }
    // Gives the reader its end of file. It may be called any number of times, as the descriptor is
    // set to -1 once it is closed.
    void closeWriter()
    {
        if (m_writer >= 0)
            ::close(m_writer);
        m_writer = -1;
    }

private:
    int m_saved = -1;
    int m_writer = -1;
};

} // namespace

// A worker that is blocked in a read can't be asked to stop by a flag alone. The test lets a
// transfer reach that point and then ends the session on another thread, watching from here
// whether that comes back in time.
void TestConnectorSoap::silentInputDoesNotHoldTheStop()
{
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    SilentStdin input;
    QVERIFY(input.ready());
    NoticeLog notices;
    // Both are held by pointers so that the session can be ended at a chosen moment while the
    // connection's entry, with the callback in it, stays in the list for the last notice.
    auto session = std::make_unique<clSOAP>(nullptr, false);
    auto connection = std::make_unique<Connection>(session.get(), standin.server.endpoint(), true);
    connection->get()->pGUINotification = &NoticeLog::callback;
    connection->get()->pUser = &notices;
    QCOMPARE(session->SendJob(connection->get(), JobIdentification(), "&stdin", "job.pdf"), 0);
    // The transfer has begun and waits for input that does not come.
    QTRY_VERIFY_WITH_TIMEOUT(!RecordLines(standin.record, QStringLiteral("sendjob mode=10 ")).isEmpty(),
                             TestSupport::scaledMs(10000));
    // The end of the session (what ComFree does) stops the busy worker.
    std::atomic<bool> ended{false};
    std::thread ending([&] {
        session.reset();
        ended = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(ended.load(), TestSupport::scaledMs(10000));
    const bool endedInTime = ended.load();
    input.closeWriter(); // lets a worker that still waits go, whatever happened
    ending.join();
    QVERIFY(endedInTime);
    // The transfer that was broken off must still be reported, and as a failure. The notice is
    // read after the session has gone, from a log that was declared before it.
    QCOMPARE(notices.waitFor({GUINOTIFICATION_JOBSENT, GUINOTIFICATION_JOBFAILED}), int(GUINOTIFICATION_JOBFAILED));
    connection.reset();
}

// The same situation seen from outside, with the real program. Pelvar has to give up by itself
// after its waiting time and say with its exit code that the job did not go, although its input
// never ends.
void TestConnectorSoap::pelvarEndsWithSilentInput()
{
    Standin standin(QStringLiteral("50005"));
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start on its fixed port");
    QTemporaryDir dir;
    QProcessEnvironment environment = PelvarEnvironment(dir.filePath("absent.conf"));
    // Shortened from the 30 that PelvarEnvironment() sets, so that the limit is reached well
    // before the test's own bound of 30 s.
    environment.insert("LOMVARD_PELVAR_WAIT", "2");
    QProcess process;
    process.setProgram(QStringLiteral(PELVAR_PATH));
    process.setArguments({"127.0.0.1", "QVSendJob", "Proof B/Epson 9900", "&stdin"});
    process.setProcessEnvironment(environment);
    process.start(); // its standard input: a pipe this test keeps open and silent
    QVERIFY(process.waitForStarted(kStartMs));
    const bool finished = process.waitForFinished(TestSupport::scaledMs(30000));
    if (!finished) {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    QVERIFY2(finished, "Pelvar still ran long past its time limit");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1); // the job was not sent
    // Makes sure that the transfer had begun: a run that failed earlier, at the login for example,
    // would exit with 1 too and prove nothing about the silent input.
    QVERIFY(!RecordLines(standin.record, QStringLiteral("sendjob mode=10 ")).isEmpty());
}

void TestConnectorSoap::callbackServerChecksCaller_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("nameItself"); // false: the request names an unknown endpoint
    QTest::addColumn<bool>("served");
    QTest::newRow("its registered server") << QByteArray("127.0.0.1") << true << true << true;
    QTest::newRow("unknown endpoint") << QByteArray("127.0.0.1") << true << false << false;
    QTest::newRow("another peer's connection") << QByteArray("192.0.2.1") << true << true << false;
    QTest::newRow("unregistered") << QByteArray("127.0.0.1") << false << true << false;
}

void TestConnectorSoap::callbackServerChecksCaller()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, registered);
    QFETCH(bool, nameItself);
    QFETCH(bool, served);
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    const int id = fixture.connect(host.constData(), 7, registered);
    // The caller says which connection it speaks for by the endpoint in the request. Port 9
    // belongs to no entry in the list, which makes the second row.
    const QByteArray named = nameItself ? QByteArray(clConnectList::Instance()->get(id)->cEndpoint)
                                        : QByteArray("http://127.0.0.1:9");
    // The count is shared by the whole process and may hold calls of earlier rows.
    g_operations = 0;
    struct soap *call = fixture.com.Session()->NewCallContext();
    int result = -7;
    const int status = PelvarSoap::soap_call_nspalendi__s_op_clear(call, fixture.endpoint().constData(), "",
                                                                   const_cast<char *>(named.constData()), 3, 5, result);
    clSOAP::ReleaseCallContext(call);
    // Both sides are checked: the caller's status, and the hook's count, which shows whether the
    // operation got through to the container in spite of a fault.
    QCOMPARE(status == SOAP_OK, served);
    QCOMPARE(g_operations.load(), served ? 1 : 0);

    // A file sent by such a caller is written only when it is served.
    call = fixture.com.Session()->NewCallContext();
    // An empty piece of data is enough. The request below uses the mode that begins a transfer,
    // and the file's existence alone tells whether the service acted on it; the result value is
    // not looked at.
    PelvarSoap::xsd__base64Binary none;
    none.__ptr = nullptr;
    none.__size = 0;
    none.id = none.type = none.options = nullptr;
    const QByteArray name = "$(PreviewFolder)/arrived.pdf";
    PelvarSoap::soap_call_nspalendi__putfile(call, fixture.endpoint().constData(), "",
                                            const_cast<char *>(named.constData()), 10,
                                            const_cast<char *>(name.constData()), none, result);
    clSOAP::ReleaseCallContext(call);
    QCOMPARE(QFile::exists(fixture.served.filePath("arrived.pdf")), served);
    // The callback service grants nothing by name.
    call = fixture.com.Session()->NewCallContext();
    // The login is answered without a fault in all rows, but with a user id of 0, so not even the
    // registered server gets an identity from this service.
    PelvarSoap::xsd__sLogin login{};
    login.cUserName = const_cast<char *>("guest");
    PelvarSoap::xsd__sLogin answer{};
    QCOMPARE(PelvarSoap::soap_call_nspalendi__login(call, fixture.endpoint().constData(), "", nullptr, login, answer),
             0);
    QCOMPARE(answer.iUserID, 0);
    clSOAP::ReleaseCallContext(call);
}

// The size chooses the way a file travels, 70000 bytes in a stream and 0 bytes in chunks, so both
// ways meet the same attempts to leave the folder: a ".." after the variable, an absolute path
// elsewhere and a path with no folder at all.
void TestConnectorSoap::transfersStayInServedFolders_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("written"); // relative to the served folder; empty: nothing
    QTest::newRow("streamed") << "$(PreviewFolder)/p.pdf" << 70000 << "p.pdf";
    QTest::newRow("chunked") << "$(PreviewFolder)/e.pdf" << 0 << "e.pdf";
    QTest::newRow("parent, streamed") << "$(PreviewFolder)/../p.pdf" << 70000 << "";
    QTest::newRow("parent, chunked") << "$(PreviewFolder)/../e.pdf" << 0 << "";
    QTest::newRow("absolute outside") << "/tmp/lomvard-outside.pdf" << 10 << "";
    QTest::newRow("relative") << "p.pdf" << 10 << "";
}

// Sends a file to this program's own callback server and looks at the disk afterwards. For the
// names that were allowed the file is then fetched back and compared.
void TestConnectorSoap::transfersStayInServedFolders()
{
    QFETCH(QString, remote);
    QFETCH(int, size);
    QFETCH(QString, written);
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    // This side plays the server too: a connection to its own callback server.
    const int id = fixture.connect("127.0.0.1", fixture.com.LocalPort(), true);
    QTemporaryDir sources;
    const QByteArray content = Pattern(size);
    const QString source = sources.filePath("source.pdf");
    QVERIFY(WriteFile(source, content));
    // The listing of the folder above is taken before and after, so a file that climbed just one
    // level would be seen. This works because the fixture keeps its served folder inside a
    // directory that nobody else writes to.
    const QDir parent = QFileInfo(fixture.served.path()).dir();
    const QStringList before = parent.entryList(QDir::Files);
    StderrCapture quiet;
    // The call returns 0 in all rows, also where nothing may be written, so the outcome has to be
    // judged by the files.
    QCOMPARE(fixture.com.PutFileSync(id, QFile::encodeName(source).toStdString(), remote.toStdString()), 0);
    quiet.restore();
    QCOMPARE(parent.entryList(QDir::Files), before);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/lomvard-outside.pdf")));
    if (written.isEmpty()) {
        QCOMPARE(QDir(fixture.served.path()).entryList(QDir::Files), QStringList());
        return;
    }
    QCOMPARE(ReadFile(fixture.served.filePath(written)), content);
    // And back: the download lands in the local path named.
    NoticeLog notices;
    // Set just now, so that the notices hold the download only and not the upload before it.
    clConnectList::Instance()->get(id)->pGUINotification = &NoticeLog::callback;
    clConnectList::Instance()->get(id)->pUser = &notices;
    const QString target = sources.filePath("back.pdf");
    StderrCapture quietAgain;
    QCOMPARE(fixture.com.GetFileSync(id, QFile::encodeName(target).toStdString(), remote.toStdString()), 0);
    quietAgain.restore();
    QCOMPARE(notices.count(GUINOTIFICATION_GETFILE), 1);
    if (size > 0)
        QCOMPARE(ReadFile(target), content);
}

namespace {
// A container interface whose operation blocks until the test lets it go.
std::mutex g_gateMutex;
// One condition variable serves both directions: the hook announces that it has been entered, and
// the test announces that the gate is open. That is why both sides notify all waiters and wait
// with a predicate.
std::condition_variable g_gate;
bool g_gateOpen = false;
bool g_operationEntered = false;
// Blocks the thread that serves the request for as long as the test likes, which keeps the request
// under way at a known point.
bool BlockingOperation(void *, int, int, TICKET_OP, void *)
{
    std::unique_lock<std::mutex> lock(g_gateMutex);
    g_operationEntered = true;
    g_gate.notify_all();
    g_gate.wait(lock, [] { return g_gateOpen; });
    return true;
}
} // namespace

void TestConnectorSoap::logoutWaitsForRequestsUnderWay()
{
    // A request of the callback service works on its connection's container
    // outside the list's lock; a logout at that moment must not destroy the
    // container under it.
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    QTemporaryDir containerFolder;
    // A copy of the usual table with one hook exchanged, so the other tests keep the hook that
    // does not block.
    MTICKET_NOTIFICATION blocking = CountingInterface();
    blocking.Operation = &BlockingOperation;
    const int id = fixture.connect("127.0.0.1", 9, true);
    ConnectEntry *e = clConnectList::Instance()->get(id);
    // A real container, which the logout will have to destroy; without it there would be nothing
    // for the request and the logout to get in each other's way about.
    e->pClientContainer = MTicketInstance.CreateL(QFile::encodeName(containerFolder.path()).constData(),
                                                  "SYS,USR,WFL,JOB");
    QVERIFY(e->pClientContainer);
    e->pContainerNotification = &blocking;
    // Copied out of the entry, because the name is needed once more for the last request, when the
    // entry no longer exists.
    const QByteArray named(e->cEndpoint);
    {
        // The flags belong to the whole process and are set back under the lock before any thread
        // can look at them.
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_gateOpen = false;
        g_operationEntered = false;
    }
    std::atomic<int> status{-1};
    std::thread request([&] {
        struct soap *call = fixture.com.Session()->NewCallContext();
        int result = 0;
        status = PelvarSoap::soap_call_nspalendi__s_op_clear(call, fixture.endpoint().constData(), "",
                                                             const_cast<char *>(named.constData()), 3, 5, result);
        clSOAP::ReleaseCallContext(call);
    });
    {
        std::unique_lock<std::mutex> lock(g_gateMutex);
        // The logout may begin only after the hook has been entered. Otherwise it could win the
        // race and finish before the request had started, and the test would show nothing.
        QVERIFY(g_gate.wait_for(lock, std::chrono::seconds(60), [] { return g_operationEntered; }));
    }
    std::atomic<bool> loggedOut{false};
    std::thread logout([&] {
        fixture.com.Logout(id);
        loggedOut = true;
    });
    // While the operation runs the logout waits (a short look: it would
    // have returned long before this if it did not wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Only noted here and checked further down: the gate must be opened and both threads joined
    // first, since a failing check returns and would leave them running.
    const bool returnedEarly = loggedOut.load();
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_gateOpen = true;
    }
    g_gate.notify_all();
    request.join();
    logout.join();
    QVERIFY(!returnedEarly);
    QVERIFY(loggedOut.load());
    // The request that was under way is finished in order and not cut off by the logout that
    // waited for it.
    QCOMPARE(status.load(), int(SOAP_OK));
    QVERIFY(!clConnectList::Instance()->get(id));
    // The connection is gone: a new request is refused.
    struct soap *call = fixture.com.Session()->NewCallContext();
    int result = 0;
    QVERIFY(PelvarSoap::soap_call_nspalendi__s_op_clear(call, fixture.endpoint().constData(), "",
                                                        const_cast<char *>(named.constData()), 3, 5, result)
            != SOAP_OK);
    clSOAP::ReleaseCallContext(call);
}

// A peer that has begun a request and gone quiet must not keep others from being served, nor may
// the service need it to finish. The answer is kept outside the block and compared after the
// fixture has gone.
void TestConnectorSoap::callbackStopDoesNotWaitForPeers()
{
    QByteArray answer;
    {
        CallbackFixture fixture;
        LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
        // Peers may stay silent for an hour: a stop must not wait for them.
        fixture.com.Session()->SetRequestLimits(3600, 1ULL << 30, 32);
        const int port = fixture.com.LocalPort();
        std::atomic<bool> holding{false};
        const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
        std::thread slowPeer([&] {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(slow, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                // A request line and one header without the empty line that ends the headers, so
                // the server keeps expecting more. The length leaves out the NUL at the end of the
                // literal.
                const char partial[] = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                ::send(slow, partial, sizeof partial - 1, 0);
            }
            holding = true;
        });
        // Meanwhile another caller is served.
        std::thread other([&] {
            const QByteArray endpoint = fixture.endpoint();
            // The call runs on its own thread beside the slow one, and its number is stored as
            // text. The expected 2 is the callback service's answer to a sign-of-life request.
            answer = QByteArray::number(static_cast<qlonglong>(fixture.com.Session()->IsAlive(endpoint.constData(), 5)));
        });
        slowPeer.join();
        other.join();
        QVERIFY(holding.load());
        // The fixture ends here with the slow peer still connected.
        ::close(slow);
    }
    QCOMPARE(answer, QByteArray("2"));
}

// The calls a host program may make before a login or after everything is over. An unknown
// connection number, 0 or 987654, must give a defined result and not lead to an entry that is not
// there.
void TestConnectorSoap::clientApiEdges()
{
    int size = 4;
    int count = 0;
    QCOMPARE(ComGetParameter(nullptr, 0, 2, 0, 0, &size, &count), int(COM_NO_CONNECTION));
    QCOMPARE(ComSetParameter(nullptr, 987654, 2, 10, 0, &size, &count), int(COM_NO_CONNECTION));
    QCOMPARE(ComSendJob(nullptr, 0, nullptr, "a", "b"), int(COM_NO_CONNECTION));
    QCOMPARE(ComGetClientContainer(nullptr, 0), static_cast<const MTICKET_ACCESS *>(nullptr));
    int word = 0;
    QCOMPARE(ComSendCommand(nullptr, 0, "local.set.callback", 4, &word), 0);
    QCOMPARE(ComLogout(nullptr, 987654), 0);
    void *block = std::malloc(8);
    // Takes the address of the pointer and leaves the pointer null, so a second call with the same
    // variable finds nothing to do and returns 0 again.
    QCOMPARE(ComTerminate(&block), 0);
    QCOMPARE(block, static_cast<void *>(nullptr));
    QCOMPARE(ComTerminate(&block), 0);
    QCOMPARE(ComGetMTicketInstance(), hMTicketInstance);
    // The sizes are part of the contract with host programs, so the fixed numbers here catch a
    // change of a structure's layout. A number that stands for no structure gives -1.
    QCOMPARE(clCOMBase::GetSizeofStruct(3), int(sizeof(TJobParameter)));
    QCOMPARE(clCOMBase::GetSizeofStruct(7), 3156);
    QCOMPARE(clCOMBase::GetSizeofStruct(8), 8992);
    QCOMPARE(clCOMBase::GetSizeofStruct(4), -1);
    // Paths of both kinds are taken apart, the backslash in the name of a file and the slash in
    // the path of its folder.
    QCOMPARE(QString::fromStdString(clCOMBase::GetFileName("C:\\jobs\\file.pdf")), QStringLiteral("file.pdf"));
    QCOMPARE(QString::fromStdString(clCOMBase::GetPath("/tmp/file.pdf")), QStringLiteral("/tmp"));

    uint8_t other[16] = {};
    QCOMPARE(PelvarFactory(nullptr, other), static_cast<void *>(nullptr));
    void *instance = PelvarFactory(nullptr, kPelvarPluginTypeId);
    QVERIFY(instance);
    // The instance begins with a pointer to its table of functions, as a C++ object with virtual
    // functions does; hence the cast to a pointer to a pointer.
    const PelvarInterface *table = *static_cast<const PelvarInterface *const *>(instance);
    QVERIFY(table->ComGetParameter == &ComGetParameter);
    QVERIFY(table->ComGetFileSync == &ComGetFileSync);
    void *found = nullptr;
    // The references are counted: the factory gives one and this query adds a second. The failed
    // query after it sets its result to null and adds none. So the first Release() leaves 1 and
    // the second leaves 0.
    QCOMPARE(table->QueryInterface(instance, kPelvarUnknownInterfaceId, &found), 0);
    QCOMPARE(found, instance);
    QCOMPARE(table->QueryInterface(instance, other, &found), int32_t(0x80000004));
    QCOMPARE(found, static_cast<void *>(nullptr));
    QCOMPARE(table->Release(instance), 1u);
    QCOMPARE(table->Release(instance), 0u);
    QVERIFY(QByteArray(PelvarVersionString).startsWith("@(#)"));
}

// Goes through the client interface as a host program would, twice, with two sizes of the login
// record. The size tells which fields the caller knows: with 1799 the key list at the end is
// ignored even though it is set, with 1800 it is used.
void TestConnectorSoap::clientApiLogin()
{
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    LogCapture log;
    StderrCapture errors;
    static const char *const keys[] = {"Job/Name", nullptr};
    QStringList connects;
    for (int recordSize : {1799, 1800}) {
        TLogin login{};
        login.iSize = recordSize;
        std::snprintf(login.cServerAddress, sizeof login.cServerAddress, "127.0.0.1");
        login.iServerPort = standin.server.port();
        std::snprintf(login.cUserName, sizeof login.cUserName, "probe");
        QCOMPARE(ComInit(nullptr, &login), 0);
        // ComInit() hands out the connection's number in the record, and the later calls name the
        // connection by it.
        QVERIFY(login.hConnection != 0);
        std::snprintf(login.cUserName, sizeof login.cUserName, "operator");
        std::snprintf(login.cUserPassword, sizeof login.cUserPassword, "pw-Sekr3t");
        login.iUserID = 0x1F17181B;
        login.pKeyList = keys;
        QCOMPARE(ComLogin(nullptr, &login), 0);
        // The login writes over the plain password in the caller's record: what stands there
        // afterwards is its MD5 digest in capital hexadecimal digits.
        QCOMPARE(QByteArray(login.cUserPassword),
                 QCryptographicHash::hash("pw-Sekr3t", QCryptographicHash::Md5).toHex().toUpper());
        QCOMPARE(login.iUserID, 42);
        const MTICKET_ACCESS *container = ComGetClientContainer(nullptr, login.hConnection);
        QVERIFY(container);
        std::vector<int> ids;
        // The callback is a plain function, so the lambda can't capture anything and gets the list
        // of ids through the context pointer. The 2 at the end picks the type of tickets to visit;
        // returning true goes on to the next.
        container->WalkTickets(
            container->handle,
            [](void *context, int, int id, const STICKET_ACCESS *) {
                static_cast<std::vector<int> *>(context)->push_back(id);
                return true;
            },
            &ids, 2);
        QCOMPARE(ids.size(), size_t(6));
        int count = 0;
        int four = 4;
        // The count from this call must agree with the six tickets that the walk found.
        QCOMPARE(ComGetParameter(nullptr, login.hConnection, 2, 0, 0, &four, &count), 0);
        QCOMPARE(count, 6);
        int three = 3;
        // The caller says how big its buffer is. Three bytes can't hold the number, and the size
        // is refused instead of being partly filled; an unknown operation and a bad ticket type
        // have codes of their own.
        QCOMPARE(ComGetParameter(nullptr, login.hConnection, 2, 0, 0, &three, &count), int(COM_SIZE_MISMATCH));
        QCOMPARE(ComGetParameter(nullptr, login.hConnection, 2, 5, 0, &four, &count), int(COM_UNKNOWN_OPERATION));
        QCOMPARE(ComSetParameter(nullptr, login.hConnection, 4, 10, 0, &four, &count), int(COM_BAD_TICKET_TYPE));
        QCOMPARE(ComLogout(nullptr, login.hConnection), 0);
        // The container pointer obtained above is not to be used after the logout; asking again
        // gives null.
        QCOMPARE(ComGetClientContainer(nullptr, login.hConnection), static_cast<const MTICKET_ACCESS *>(nullptr));
        QCOMPARE(ComFree(nullptr, &login), 0);
    }
    // A refused login leaves no connection behind.
    TLogin refused{};
    refused.iSize = 1800;
    std::snprintf(refused.cServerAddress, sizeof refused.cServerAddress, "127.0.0.1");
    refused.iServerPort = standin.server.port();
    QCOMPARE(ComInit(nullptr, &refused), 0);
    std::snprintf(refused.cUserName, sizeof refused.cUserName, "nobody");
    std::snprintf(refused.cUserPassword, sizeof refused.cUserPassword, "pw-Sekr3t");
    // Taken after ComInit() and before the login, so an entry that the refused login left behind
    // would raise the number.
    const int before = clConnectList::Instance()->highest_id();
    QCOMPARE(ComLogin(nullptr, &refused), int(COM_NO_SERVER));
    QCOMPARE(clConnectList::Instance()->highest_id(), before);
    QCOMPARE(ComFree(nullptr, &refused), 0);

    // One line for each of the two sizes, in the order of the loop. The refused login adds none.
    const QStringList lines = RecordLines(standin.record, QStringLiteral("clientconnect2a "));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].endsWith(QStringLiteral("keys=(absent)")), qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(QStringLiteral("keys=Job/Name")), qPrintable(lines[1]));
    QVERIFY(!errors.restore().contains("pw-Sekr3t"));
    QVERIFY(!log.all().contains(QStringLiteral("pw-Sekr3t")));
}

// The exit codes have three meanings: 0 for success, 1 for a request that could not be fulfilled,
// 2 for a wrong command line, in which case the usage text follows. A workflow without a printer
// is no error and prints nothing, while a printer with an unreadable name prints an empty line.
void TestConnectorSoap::pelvarProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // a pattern standard error must match; empty: it stays empty
    QTest::newRow("workflows") << QStringList{"QVWorkflow"} << false
                               << QByteArray("Proof B/Epson 9900\nProof C/\nShared/Epson 9900\nShared/Canon Pro\nLoose\n")
                               << 0 << QString();
    // Two entries of the list are called "Shared"; the printer of the first one is the answer.
    QTest::newRow("shared name") << QStringList{"QVPrinter", "Shared"} << false << QByteArray("Epson 9900\n") << 0
                                 << QString();
    QTest::newRow("unreadable printer name") << QStringList{"QVPrinter", "Proof C"} << false << QByteArray("\n") << 0
                                             << QString();
    QTest::newRow("no printer") << QStringList{"QVPrinter", "Loose"} << false << QByteArray() << 0 << QString();
    QTest::newRow("no such workflow") << QStringList{"QVPrinter", "Nope"} << false << QByteArray() << 1
                                      << "^Pelvar: the proofing server at 127.0.0.1 has no workflow \"Nope\"\n$";
    QTest::newRow("too few arguments") << QStringList{"QVPrinter"} << false << QByteArray() << 2
                                       << "^Pelvar: wrong number of arguments for QVPrinter\nusage: ";
    // Commands are compared with their exact case: "qvworkflow" is as unknown as a word that was
    // made up.
    QTest::newRow("unknown word") << QStringList{"qvworkflow"} << false << QByteArray() << 2
                                  << "^Pelvar: unknown command \"qvworkflow\"\nusage: ";
    QTest::newRow("unknown command") << QStringList{"Frobnicate"} << false << QByteArray() << 2
                                     << "^Pelvar: unknown command \"Frobnicate\"\nusage: ";
    // "@JOB@" is replaced by the path of a file made while the test runs, since that path is not
    // known when the rows are set up.
    QTest::newRow("send job") << QStringList{"QVSendJob", "Proof B/Epson 9900", "@JOB@"} << false << QByteArray()
                              << 0 << QString();
    QTest::newRow("job to no such workflow")
        << QStringList{"QVSendJob", "No such workflow", "@JOB@"} << false << QByteArray() << 1
        << "^Pelvar: the proofing server at 127.0.0.1 has no workflow \"No such workflow\"; the job was not sent\n$";
    QTest::newRow("refused job") << QStringList{"QVSendJob", "Proof B", "@JOB@"} << true << QByteArray() << 1
                                 << "^Pelvar: the job was not sent: .*refused the request: Job refused\n$";
    QTest::newRow("missing job file") << QStringList{"QVSendJob", "Proof B", "/nonexistent/x.pdf"} << false
                                      << QByteArray() << 1
                                      << "^Pelvar: the job was not sent: /nonexistent/x.pdf cannot be read\n$";
    // A slash and 300 letters make 301 bytes, more than the 257 that a job path may have, so this
    // row is refused for its length before the file matters.
    QTest::newRow("long path") << QStringList{"QVSendJob", "Proof B", "/" + QString(300, 'p')} << false
                               << QByteArray() << 1 << "^Pelvar: the job path is longer than 257 bytes\n$";
}

void TestConnectorSoap::pelvarProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, refuse);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    Standin standin(QStringLiteral("50005"));
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start on its fixed port");
    if (refuse)
        QVERIFY(WriteFile(standin.folder.filePath("refuse-sendjob"), "x"));
    QTemporaryDir jobs;
    // The ampersand in the name is there on purpose: the server must see it doubled, as
    // "R&&D.pdf".
    const QString job = jobs.filePath("R&D.pdf");
    const QByteArray content = Pattern(5000);
    QVERIFY(WriteFile(job, content));
    arguments.replaceInStrings(QStringLiteral("@JOB@"), job);
    QProcess process;
    QByteArray out;
    QByteArray err;
    QProcessEnvironment environment = PelvarEnvironment(jobs.filePath("absent.conf"));
    environment.remove("LOMVARD_PELVAR_LOG"); // no log: standard error is the user's
    const int code = ProcessExit(process, QStringList{"127.0.0.1"} + arguments, environment, out, err);
    QCOMPARE(code, exitCode);
    QCOMPARE(out, output);
    // An empty pattern would match any text, so the rows that expect silence need a comparison of
    // their own.
    if (said.isEmpty())
        QCOMPARE(err, QByteArray());
    else
        QVERIFY2(QRegularExpression(said).match(QString::fromUtf8(err)).hasMatch(), err.constData());
    QVERIFY(!out.contains("pw-Sekr3t") && !err.contains("pw-Sekr3t"));
    // The digest is what goes to the server in place of the password, so it must not be shown to
    // the user either.
    const QByteArray digest = QCryptographicHash::hash("pw-Sekr3t", QCryptographicHash::Md5).toHex().toUpper();
    QVERIFY(!out.contains(digest) && !err.contains(digest));
    // From here on only jobs with a path of allowed length matter. The row with a file that is not
    // there passes this test too, but fits neither branch below, as its path is not the job made
    // above.
    if (arguments.value(0) != QStringLiteral("QVSendJob") || arguments.value(2).size() > 257)
        return;
    const QStringList commands = RecordLines(standin.record, QStringLiteral("sendcommand "));
    if (job == arguments.value(2) && arguments.value(1) == QStringLiteral("No such workflow")) {
        QCOMPARE(commands, QStringList()); // nothing is sent
        QCOMPARE(RecordLines(standin.record, QStringLiteral("sendjob ")), QStringList());
    } else if (job == arguments.value(2)) {
        // Before the job itself Pelvar asks for a handle with a record of 540 bytes that contains
        // the path of the job. The commands come first in the record, then the job.
        QCOMPARE(commands.value(0), QStringLiteral("sendcommand remote.get.sendjob.handle bytes=540"));
        QCOMPARE(commands.value(1), QStringLiteral("sendcommand record marker=49494949 path=") + job);
        const QStringList sent = RecordLines(standin.record, QStringLiteral("sendjob "));
        QCOMPARE(sent.size(), 1);
        // The workflow is 2 for "Proof B/Epson 9900" and for "Proof B" alike, so a workflow may be
        // named with or without its printer.
        QVERIFY2(sent[0].startsWith(QStringLiteral("sendjob mode=0 name=$(JOB)/R&&D.pdf bytes=5000 workflow=2 magic=17")),
                 qPrintable(sent[0]));
        // A refused job leaves no file at the server, so there is no content to compare.
        if (!refuse)
            QCOMPARE(ReadFile(standin.received(QStringLiteral("$(JOB)_R&&D.pdf"))), content);
    }
}

void TestConnectorSoap::hostProgramUsesTheClientLibrary_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("linked") << "link";
    QTest::newRow("loaded at run time") << "load";
}

// Starts a separate program that uses the client library as a customer's program would, and reads
// from its output what each call returned. The pattern fixes the order of the calls, from the sign
// of life to the release, and asks for at least one workflow.
void TestConnectorSoap::hostProgramUsesTheClientLibrary()
{
    QFETCH(QString, mode);
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    QProcess host;
    host.setProgram(QStringLiteral(PELVAR_HOST_PATH));
    host.setArguments({mode, QStringLiteral(PELVAR_CLIENT_LIBRARY), "127.0.0.1", QString::number(standin.server.port()),
                       "operator", "pw-Sekr3t"});
    host.start();
    const bool finished = host.waitForFinished(TestSupport::scaledMs(60000));
    if (!finished) {
        ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
        host.waitForFinished(5000);
    }
    QVERIFY(finished);
    const QByteArray out = host.readAllStandardOutput();
    QCOMPARE(host.exitCode(), 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^alive 0\ninit 0\nlogin 0\nworkflows 0 [1-9][0-9]*\nlogout 0\nfree 0\n$"))
                 .match(QString::fromLatin1(out))
                 .hasMatch(),
             out.constData());
    QCOMPARE(RecordLines(standin.record, QStringLiteral("login ")).size(), 1);
}

// Moves through four situations with one configuration file: readable by others, readable by its
// owner only, an address that is too long, and a server that has gone.
void TestConnectorSoap::pelvarCredentialsFile()
{
    Standin standin(QStringLiteral("50005"));
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start on its fixed port");
    QTemporaryDir dir;
    const QString config = dir.filePath("pelvar.conf");
    QVERIFY(WriteFile(config, "user=operator\npassword=pw-Sekr3t\nclient=probe\n"));
    QProcessEnvironment environment = PelvarEnvironment(config);
    // User and password are taken out of the environment, so a login can only succeed with what
    // the file says.
    environment.remove("LOMVARD_PELVAR_USER");
    environment.remove("LOMVARD_PELVAR_PASSWORD");
    QProcess open;
    QByteArray out;
    QByteArray err;
    // Readable by others: refused before anything is sent.
    QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QCOMPARE(ProcessExit(open, {"127.0.0.1", "QVPrinter", "Shared"}, environment, out, err), 1);
    // Shows that the file was turned down before any login was tried, and not that the server
    // refused it.
    QVERIFY(RecordLines(standin.record, QStringLiteral("login ")).isEmpty());
    QVERIFY(!err.contains("pw-Sekr3t"));
    // Taking away the right of others to read is the only change, so the success that follows is
    // owed to the permissions.
    QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner));
    QProcess owned;
    QCOMPARE(ProcessExit(owned, {"127.0.0.1", "QVPrinter", "Shared"}, environment, out, err), 0);
    QCOMPARE(out, QByteArray("Epson 9900\n"));
    QVERIFY(!err.contains("pw-Sekr3t"));
    // An address longer than its field: exit 1 at once.
    QProcess longAddress;
    QCOMPARE(ProcessExit(longAddress, {QString(128, 'a'), "QVWorkflow"}, environment, out, err), 1);
    // No answer from the server: exit 1.
    standin.server.stop();
    QProcess noServer;
    QCOMPARE(ProcessExit(noServer, {"127.0.0.1", "QVWorkflow"}, environment, out, err), 1);
}


namespace {

// Every notice of both callback forms as "form:code:detail".
QStringList g_hookNotices;
// Notes go into a list without a lock, so these two hooks are for calls made on the test's own
// thread. The return value 1 is what sets an entry's result byte in the batch.
int FirstForm(void *, int code, int, int, int, int, PARAM_TYPE, const char *text)
{
    g_hookNotices << QStringLiteral("1:%1:%2").arg(code).arg(QString::fromLatin1(text ? text : ""));
    return 1;
}
// This form gets the whole batch at once, so the number of entries is noted in place of a text. An
// operation comes without entries and gives 0.
int SecondForm(void *, int code, int, int, int, SETMULTIPAR *entries)
{
    int n = 0;
    for (const SETMULTIPAR *p = entries; p && p->key; ++p)
        ++n;
    g_hookNotices << QStringLiteral("2:%1:%2").arg(code).arg(n);
    return 1;
}

} // namespace

// Checks who is told what. The first form is called once for every entry with its key, the second
// once for the batch with all entries; for a batch of two that makes three notices. For a single
// parameter it makes two.
void TestConnectorSoap::guiNotificationHooks()
{
    clSOAP session(nullptr, true);
    Connection connection(&session, "http://127.0.0.1:9", true);
    ConnectEntry *e = connection.get();
    e->pGUINotification = &FirstForm;
    e->pGUI2Notification = &SecondForm;
    const int one = 1;
    // One entry more than is filled in: the third stays zero, and its null key ends the batch.
    SETMULTIPAR batch[3] = {};
    batch[0].key = "Job/Name";
    batch[0].type = PARAM_STRING;
    batch[0].value = "a.pdf";
    batch[0].index = -1;
    batch[1].key = "Job/Copies";
    batch[1].type = PARAM_INT;
    batch[1].value = &one;
    batch[1].index = -1;
    g_hookNotices.clear();
    QVERIFY(GUINotification_setMultipar(connection.context(), 3, 5, batch));
    QCOMPARE(g_hookNotices, (QStringList{"1:1:Job/Name", "1:1:Job/Copies", "2:1:2"}));
    QVERIFY(batch[0].result && batch[1].result);
    // Only the second form: the entries' result bytes stay as they were.
    e->pGUINotification = nullptr;
    // Set back by hand, because the first form has just marked both entries and the next check
    // wants to see that the second form leaves them alone.
    batch[0].result = batch[1].result = false;
    g_hookNotices.clear();
    QVERIFY(GUINotification_setMultipar(connection.context(), 3, 5, batch));
    QCOMPARE(g_hookNotices, QStringList{"2:1:2"});
    QVERIFY(!batch[0].result && !batch[1].result);
    e->pGUINotification = &FirstForm;
    g_hookNotices.clear();
    QVERIFY(GUINotification_setParameter(connection.context(), 3, 5, "Job/Name", PARAM_STRING, "b.pdf", -1));
    QCOMPARE(g_hookNotices, (QStringList{"1:1:Job/Name", "2:1:1"}));
    // Of the operations only an announced creation and a deletion notify.
    g_hookNotices.clear();
    // Six operations go in and four notices come out: code 4 for the announced creation and code 5
    // for the deletion, each through both forms. All six calls return true, also those that tell
    // nobody.
    for (int op : std::initializer_list<int>{MTICKET_OP_CREATE, MTICKET_OP_CREATE_CLEAR, MTICKET_OP_CREATE_NEXT, MTICKET_OP_CREATE_NOTIF,
                   MTICKET_OP_DELETE, STICKET_OP_CLEAR})
        QVERIFY(GUINotification_OPERATION(connection.context(), 3, 5, op, nullptr));
    QCOMPARE(g_hookNotices, (QStringList{"1:4:", "2:4:0", "1:5:", "2:5:0"}));
    // A connection that is gone: nothing, and false.
    g_hookNotices.clear();
    const void *gone = reinterpret_cast<void *>(intptr_t(987654));
    QVERIFY(!GUINotification_OPERATION(const_cast<void *>(gone), 3, 5, MTICKET_OP_DELETE, nullptr));
    QVERIFY(!GUINotification_setParameter(const_cast<void *>(gone), 3, 5, "Job/Name", PARAM_STRING, "c", -1));
    QVERIFY(g_hookNotices.isEmpty());
}


namespace {

// A 540-byte command record with a path, in little-endian order.
QByteArray PathRecord(const QByteArray &path)
{
    // The path is copied without an end mark of its own; the zeros with which the record was
    // filled end it. The caller has to see to it that the path fits between its offset and the end
    // of the record.
    QByteArray record(COMMAND_RECORD_SIZE, '\0');
    const uint32_t marker = COMMAND_MARKER_LITTLE;
    const uint32_t length = COMMAND_RECORD_SIZE;
    std::memcpy(record.data(), &marker, 4);
    std::memcpy(record.data() + COMMAND_OFFSET_LENGTH, &length, 4);
    std::memcpy(record.data() + COMMAND_OFFSET_PATH, path.constData(), static_cast<size_t>(path.size()));
    return record;
}

// Sends "nspalendi:sendcommand"; the SOAP status and the answer's bytes.
int SendCommandTo(clSOAP &session, const QByteArray &endpoint, const QByteArray &remote, const char *command,
                  QByteArray data, QByteArray &answer)
{
    // The data comes by value because the generated call wants a pointer it could write through;
    // data() on this private copy gives one without touching the caller's bytes.
    struct soap *call = session.NewCallContext();
    PelvarSoap::xsd__base64Binary bytes;
    bytes.__ptr = reinterpret_cast<unsigned char *>(data.data());
    bytes.__size = data.size();
    bytes.id = bytes.type = bytes.options = nullptr;
    PelvarSoap::nspalendi__sendcommandResponse response;
    const int status = PelvarSoap::soap_call_nspalendi__sendcommand(call, endpoint.constData(), "",
                                                                   const_cast<char *>(remote.constData()),
                                                                   const_cast<char *>(command), bytes, response);
    // The bytes of the response belong to the call's context, so they are copied out before the
    // context is released in the next step. A response without data becomes an empty array.
    answer = response.result.__ptr ? QByteArray(reinterpret_cast<const char *>(response.result.__ptr),
                                                response.result.__size)
                                   : QByteArray();
    clSOAP::ReleaseCallContext(call);
    return status;
}

int32_t ValueOf(const QByteArray &record)
{
    int32_t value = 0;
    // A record too short to hold the value gives 0, so the function can be used on an answer of
    // any size.
    if (record.size() >= COMMAND_OFFSET_VALUE + 4)
        std::memcpy(&value, record.constData() + COMMAND_OFFSET_VALUE, 4);
    return value;
}

} // namespace

// The answer is a record of 540 bytes whose value is the size of the file, or -1. For
// "remote.get.file" the content follows the record: 540 + 5 = 545. A file outside the served
// folder is answered exactly like one that does not exist, and an unknown command gives an empty
// answer but no fault.
void TestConnectorSoap::callbackCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file"); // in the served folder; "@outside" for one outside it
    QTest::addColumn<QByteArray>("content"); // null: no such file
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("answerSize");
    QTest::newRow("size of a file") << "remote.get.file.size" << "a.pdf" << QByteArray("12345") << 5 << 540;
    QTest::newRow("size of a missing file") << "remote.get.file.size" << "none.pdf" << QByteArray() << -1 << 540;
    QTest::newRow("a file") << "remote.get.file" << "a.pdf" << QByteArray("12345") << 5 << 545;
    QTest::newRow("an empty file") << "remote.get.file" << "e.pdf" << QByteArray("") << 0 << 540;
    // QByteArray() is null and QByteArray("") is merely empty; the test uses the difference to
    // tell "no such file" from "a file of 0 bytes".
    QTest::newRow("a missing file") << "remote.get.file" << "none.pdf" << QByteArray() << -1 << 540;
    QTest::newRow("a file outside") << "remote.get.file" << "@outside" << QByteArray("secret") << -1 << 540;
    QTest::newRow("an unknown word") << "remote.get.nothing" << "a.pdf" << QByteArray("1") << 0 << 0;
}

void TestConnectorSoap::callbackCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, value);
    QFETCH(int, answerSize);
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    const int id = fixture.connect("127.0.0.1", 7, true);
    const QByteArray remote = clConnectList::Instance()->get(id)->cEndpoint;
    QTemporaryDir outside;
    // The file outside really exists and has content, so its -1 comes from its place and not from
    // its absence.
    const QString path = file == QStringLiteral("@outside") ? outside.filePath("o.pdf") : fixture.served.filePath(file);
    if (!content.isNull())
        QVERIFY(WriteFile(path, content));
    QByteArray answer;
    QCOMPARE(SendCommandTo(*fixture.com.Session(), fixture.endpoint(), remote, command.toLatin1().constData(),
                           PathRecord(QFile::encodeName(path)), answer),
             0);
    QCOMPARE(answer.size(), answerSize);
    if (answerSize == 0)
        return;
    QCOMPARE(ValueOf(answer), value);
    // Content is expected behind the record only for a command that fetches the file. The other
    // rows must end exactly with the record.
    QCOMPARE(answer.mid(COMMAND_RECORD_SIZE), value > 0 && answerSize > 540 ? content : QByteArray());
    // The same request naming an unknown connection gets a fault.
    QVERIFY(SendCommandTo(*fixture.com.Session(), fixture.endpoint(), "http://127.0.0.1:9",
                          command.toLatin1().constData(), PathRecord(QFile::encodeName(path)), answer)
            != 0);
}

// The command may come only from the server of a registered connection. The stop flag is looked at
// after the refused attempt, and the listening flag after the one that was accepted.
void TestConnectorSoap::callbackShutdownCommand()
{
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    clSOAP *session = fixture.com.Session();
    const int id = fixture.connect("127.0.0.1", 7, true);
    const QByteArray remote = clConnectList::Instance()->get(id)->cEndpoint;
    QByteArray answer;
    // From a caller that names no connection: nothing stops.
    QVERIFY(SendCommandTo(*session, fixture.endpoint(), "http://127.0.0.1:9", "shutdown", QByteArray(), answer) != 0);
    QCOMPARE(session->m_stop.load(), 0);
    QCOMPARE(SendCommandTo(*session, fixture.endpoint(), remote, "remote.shutdown", QByteArray(), answer), 0);
    // The answer to the command is sent before the listener has ended, so the end is waited for,
    // up to 200 x 50 ms = 10 s.
    for (int i = 0; i < 200 && session->m_listening.load(); ++i)
        QThread::msleep(50);
    QCOMPARE(session->m_listening.load(), 0);
    // The flag says that the listener has stopped; the failed call proves that the port is no
    // longer answered either.
    QCOMPARE(session->IsAlive(fixture.endpoint().constData(), 5), 0L);
}


// A request of 4 bytes carries just a ticket id and means all pages. A full record can name one
// page, but the page counts only with a matching check word; without it the request falls back to
// all pages. A thumbnail is always the first page, and the last row has a status for which nothing
// is sent.
void TestConnectorSoap::previewUploads_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("page");  // -1: a 4-byte ticket id only
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QStringList>("sent");
    const QString p1 = "name=$(PreviewFolder)/prev_0001.jpg";
    const QString p2 = "name=$(PreviewFolder)/prev_0002.jpg";
    QTest::newRow("every page") << "remote.get.previewfile" << 2 << -1 << false << QStringList{p1, p2};
    QTest::newRow("one checked page") << "remote.get.previewfile" << 2 << 2 << true << QStringList{p2};
    QTest::newRow("unchecked page") << "remote.get.previewfile" << 2 << 2 << false << QStringList{p1, p2};
    QTest::newRow("thumbnail") << "remote.get.thumbnailfile" << 2 << -1 << false
                               << QStringList{"name=$(ThumbnailFolder)/prev_0001.jpg"};
    QTest::newRow("status without previews") << "remote.get.previewfile" << 16 << -1 << false << QStringList{};
}

void TestConnectorSoap::previewUploads()
{
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(int, page);
    QFETCH(bool, checked);
    QFETCH(QStringList, sent);
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    QTemporaryDir local;
    QTemporaryDir previews;
    // Two files for a ticket that speaks of three pages: page 3 has no file, so two uploads are
    // the most that can come.
    QVERIFY(WriteFile(previews.filePath("prev_0001.jpg"), "one"));
    QVERIFY(WriteFile(previews.filePath("prev_0002.jpg"), "two"));
    // arg() fills the marker with the lowest number that is left, so %1 and %2 take the status and
    // the folder, and the %04d in the file name stays as it is for the page number: page 1 becomes
    // prev_0001.jpg.
    const QString ticket = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ticket><Job><Identification><Status type=\"int\">%1</Status>"
        "<WorkflowID type=\"int\">4</WorkflowID></Identification></Job><Output><Preview>"
        "<Filename type=\"string\">prev_%04d.jpg</Filename><PageCount type=\"int\">3</PageCount></Preview></Output>"
        "<System><Folders><Preview type=\"string\">%2</Preview></Folders></System></ticket>\n")
                               .arg(status)
                               .arg(previews.path());
    // The number in the file name is the ticket's id, which the request below gives as 7.
    QVERIFY(WriteFile(local.filePath("JOB_0007.xml"), ticket.toUtf8()));
    const QByteArray folder = QFile::encodeName(local.path()) + "/";
    const MTICKET_ACCESS *container = MTicketInstance.CreateL(folder.constData(), "SYS,USR,WFL,JOB");
    QVERIFY(container);
    NoticeLog notices;
    {
        // The communication object works on the container created above, so it gets a block of its
        // own and is gone before the container is destroyed.
        clCOMSOAP com(container, false);
        com.SetServerAddress("127.0.0.1");
        LOMVARD_REQUIRE_LOCAL_PEER(com.StartServerThread(2, SOAP_FIRST_LOCAL_PORT, "") == 0, "no callback port free");
        const int id = com.SetRemoteAddress("127.0.0.1", standin.server.port());
        ConnectEntry *e = clConnectList::Instance()->get(id);
        e->bRegistered = 1;
        e->iUserID = 42;
        e->pGUINotification = &NoticeLog::callback;
        e->pUser = &notices;
        std::snprintf(e->cRemoteEndpoint, sizeof e->cRemoteEndpoint, "http://127.0.0.1:%d", com.LocalPort());
        const QByteArray endpoint = "http://127.0.0.1:" + QByteArray::number(com.LocalPort());
        QByteArray data(4, '\0');
        const int32_t ticketId = 7;
        std::memcpy(data.data(), &ticketId, 4);
        if (page >= 0) {
            data = PathRecord(QByteArray());
            const uint32_t value = static_cast<uint32_t>(page);
            // The check word is the page combined with a fixed mask by exclusive or. The unchecked
            // row puts in the page itself, which does not match.
            const uint32_t check = checked ? value ^ COMMAND_CHECK_MASK : value;
            std::memcpy(data.data() + COMMAND_OFFSET_TICKET, &ticketId, 4);
            std::memcpy(data.data() + COMMAND_OFFSET_CHECK, &check, 4);
            std::memcpy(data.data() + COMMAND_OFFSET_VALUE, &value, 4);
        }
        QByteArray answer;
        StderrCapture quiet;
        QCOMPARE(SendCommandTo(*com.Session(), endpoint, standin.server.endpoint(), command.toLatin1().constData(),
                               data, answer),
                 0);
        // The uploads run after the answer to the request, so they are counted as they finish. The
        // row that expects none passes here at once; its proof is the number of recorded lines at
        // the end.
        QVERIFY(notices.waitForCount(GUINOTIFICATION_JOBSENT, static_cast<int>(sent.size())));
        // One preview upload of a connection at a time.
        clConnectList::Instance()->get(id)->bSendPreviewActive = 1;
        // The flag of an upload under way is set by hand, and a second one must then be turned
        // away with -3 before it sends anything.
        QCOMPARE(SendPreview(container, 7, id, 0), -3);
        clConnectList::Instance()->erase(id);
        quiet.restore();
    }
    MTicketInstance.Destroy(container);
    const QStringList lines = RecordLines(standin.record, QStringLiteral("sendjob "));
    QCOMPARE(lines.size(), sent.size());
    // The session's send queue has several workers: the pages arrive in
    // any order, each once.
    for (const QString &name : sent) {
        // The space after the name is part of what is looked for, so the name must match to its
        // end.
        const qsizetype found = std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return line.contains(name + " ");
        });
        QVERIFY2(found == 1, qPrintable(name + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))));
    }
    for (const QString &line : lines) {
        QVERIFY(line.contains(command.contains("thumb") ? QStringLiteral("job=$Thumbnail$ ticket=7")
                                                        : QStringLiteral("job=$Preview$ ticket=7")));
        QVERIFY(line.contains(QStringLiteral("workflow=4")));
    }
}


// A block of memory is sent like a file under the local name "$(MEMAPI)". The fields of the job
// have another meaning then: iWorkflowID holds the token of the block and iMultiFileMagic the
// number of bytes to send. Five of the twelve bytes give "hello".
void TestConnectorSoap::memoryJobs()
{
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    clSOAP session(nullptr, false);
    Connection connection(&session, standin.server.endpoint(), true);
    static const char block[] = "hello memory";
    const int token = ComRegisterMemoryBlock(nullptr, block, 12);
    QVERIFY(token > 0);
    JobIdentification job;
    job.iWorkflowID = token;
    job.iMultiFileMagic = 5;
    // Sent at once; the answer is the server's result.
    QCOMPARE(session.SendJob(connection.get(), job, "$(MEMAPI)", "m.pdf"), 5);
    // One byte more than the block has; the job must be refused here, without reading behind the
    // block.
    job.iMultiFileMagic = 13; // more than was registered
    QCOMPARE(session.SendJob(connection.get(), job, "$(MEMAPI)", "m.pdf"), -1);
    QCOMPARE(ComReleaseMemoryBlock(nullptr, token), 0);
    job.iMultiFileMagic = 5;
    QCOMPARE(session.SendJob(connection.get(), job, "$(MEMAPI)", "m.pdf"), -1);
    const QStringList lines = RecordLines(standin.record, QStringLiteral("sendjob "));
    // The two refused jobs, the one that was too long and the one whose block had been released,
    // never reached the server.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("sendjob mode=0 name=$(JOB)/m.pdf bytes=5 workflow=%1 magic=5 "
                                                "option=5:http://127.0.0.1:50006,$(JOB)/m.pdf")
                                     .arg(token)),
             qPrintable(lines[0]));
    QCOMPARE(ReadFile(standin.received(QStringLiteral("$(JOB)_m.pdf"))), QByteArray("hello"));
}


// Another program asks this one to be registered. The answer is 0 both times, so whether a
// connection was made can be seen only in the list: none for a host this object has nothing to do
// with, one as soon as it has a server on that host.
void TestConnectorSoap::peerRegistration()
{
    Standin standin;
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start");
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    const QByteArray peerEndpoint = standin.server.endpoint();
    const auto registerPeer = [&] {
        struct soap *call = fixture.com.Session()->NewCallContext();
        int result = -1;
        const int status = PelvarSoap::soap_call_nspalendi__register(call, fixture.endpoint().constData(), "", nullptr,
                                                                     nullptr, standin.server.port(), 1, result);
        clSOAP::ReleaseCallContext(call);
        return status == SOAP_OK && result == 0;
    };
    // A peer this object has no connection to: nothing is made.
    QVERIFY(registerPeer());
    QVERIFY(!clConnectList::Instance()->find(peerEndpoint.constData()));
    // A server it talks to (on that host): a new, unregistered connection
    // whose callback endpoint is what the peer echoed.
    fixture.connect("127.0.0.1", 7, true);
    QVERIFY(registerPeer());
    ConnectEntry *made = clConnectList::Instance()->find(peerEndpoint.constData());
    QVERIFY(made);
    // The entry was made by the service and not by the fixture, so it is added to the fixture's
    // list to be removed at the end.
    fixture.ids.push_back(made->iConnectionID);
    QCOMPARE(made->bRegistered, 0); // no local container to mirror
    QCOMPARE(QByteArray(made->cRemoteEndpoint), fixture.endpoint());
    // Counted before the call below, which causes an echo of its own.
    QVERIFY(RecordLines(standin.record, QStringLiteral("echo")).size() == 1);
    // The echo service answers the caller's address.
    QCOMPARE(ComEcho(nullptr, "127.0.0.1", standin.server.port()), 0x7F000001);
}

// The same large but otherwise correct request is sent twice. It is turned away as long as no
// connection has its server on the sender's host, and answered once there is one, even though that
// one is not registered.
void TestConnectorSoap::strangersMaySendLittle()
{
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    // The bulk is a comment of 200000 letters inside the body. It changes nothing in the meaning
    // of the request, so size is the only reason for a refusal.
    const QByteArray body = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:p=\""
                            PELVAR_SERVICE_NAMESPACE "\"><SOAP-ENV:Body><p:isalive/><!-- "
                            + QByteArray(200000, 'x') + " --></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // No connection of this object has its server on 127.0.0.1 yet.
    QVERIFY(!Exchange(fixture.com.LocalPort(), request).contains("isaliveResponse"));
    fixture.connect("127.0.0.1", 7, false);
    const QByteArray answer = Exchange(fixture.com.LocalPort(), request);
    QVERIFY2(answer.contains("isaliveResponse"), answer.left(400).constData());
}


// A field is a type and a length of two bytes each, the high byte first, and then the text: 00 03
// 00 03 "a,b" is type 3 with three bytes. The length must match the bytes there are: 01 00 claims
// 256, 00 01 claims one where three follow, and both are refused, as are a NUL in the text and the
// type 0.
void TestConnectorSoap::dimeOptionTexts_data()
{
    // The field as the runtime hands it on: its bytes, then a NUL.
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("text");
    // The literal is in two parts because a hexadecimal escape takes all the hexadecimal digits
    // that follow: written in one, the "a" would become part of the last number. The size is given
    // since the bytes contain zeros.
    QTest::newRow("whole") << QByteArray("\x00\x03\x00\x03" "a,b", 7) << true << QByteArray("a,b");
    QTest::newRow("no text") << QByteArray("\x00\x02\x00\x00", 4) << true << QByteArray();
    QTest::newRow("length past the field") << QByteArray("\x00\x03\x01\x00" "a,b", 7) << false << QByteArray();
    QTest::newRow("length short of the field") << QByteArray("\x00\x03\x00\x01" "a,b", 7) << false << QByteArray();
    QTest::newRow("NUL inside the text") << QByteArray("\x00\x03\x00\x03" "a\0b", 7) << false << QByteArray();
    QTest::newRow("untyped") << QByteArray("\x00\x00\x00\x01" "a", 5) << false << QByteArray();
}

void TestConnectorSoap::dimeOptionTexts()
{
    QFETCH(QByteArray, field);
    QFETCH(bool, ok);
    QFETCH(QByteArray, text);
    // A block of exactly the field and its NUL (at least eight bytes, as the
    // runtime's are): a read past it is caught by the address sanitizer.
    std::vector<char> block(std::max<size_t>(static_cast<size_t>(field.size()) + 1, 8), '\0');
    std::memcpy(block.data(), field.constData(), static_cast<size_t>(field.size()));
    // Not empty at the start, so the rows that fail also show that an old text is cleared and not
    // left for the caller to use.
    std::string got = "old";
    QCOMPARE(DimeOptionText(block.data(), got), ok);
    QCOMPARE(QByteArray::fromStdString(got), text);
}

// What counts is the host, not the port. A server is local if its host equals that of the own
// endpoint, is "localhost" in any mixture of capitals, or is the loopback address.
void TestConnectorSoap::endpointsAndFolders_data()
{
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("local");
    QTest::newRow("same host") << "http://10.1.2.3:50006" << "http://10.1.2.3:50005" << true;
    QTest::newRow("localhost") << "http://10.1.2.3:50006" << "http://LocalHost:50005" << true;
    QTest::newRow("loopback") << "http://10.1.2.3:50006" << "http://127.0.0.1:50005" << true;
    QTest::newRow("other host") << "http://10.1.2.3:50006" << "http://10.1.2.4:50005" << false;
}

void TestConnectorSoap::endpointsAndFolders()
{
    QFETCH(QString, own);
    QFETCH(QString, server);
    QFETCH(bool, local);
    QCOMPARE(IsRemoteEndpointLocal(own.toStdString(), server.toStdString()), local);
    // FixPath() ends a folder with the separator the path already uses, a slash or a backslash. A
    // path that has one gets no second, and an empty one stays empty, since a lone slash would
    // name the root.
    QCOMPARE(QString::fromStdString(FixPath("")), QString());
    QCOMPARE(QString::fromStdString(FixPath("/a/b")), QStringLiteral("/a/b/"));
    QCOMPARE(QString::fromStdString(FixPath("C:\\a")), QStringLiteral("C:\\a\\"));
    QCOMPARE(QString::fromStdString(FixPath("/a/")), QStringLiteral("/a/"));
}

// Source and target are the same file on the same machine, so the upload is skipped and still
// counts as a success. Nothing listens at the server's address, which means that a real attempt
// would have failed.
void TestConnectorSoap::putFileToItself()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Proof.pdf");
    QVERIFY(WriteFile(path, "x"));
    clSOAP session(nullptr, true);
    Connection connection(&session, "http://localhost:9", true);
    LogCapture log;
    // The server would read the file where it is: nothing to send.
    QCOMPARE(session.PutFile(connection.get(), QFile::encodeName(path).constData(),
                             QFile::encodeName(path.toUpper()).constData(), true),
             0);
    QVERIFY(log.all().contains(QStringLiteral("clSOAP::PutFile() nothing to do")));
    // A source that can't be read is an error and not a case of nothing to do.
    QCOMPARE(session.PutFile(connection.get(), "/nonexistent/a.pdf", "b.pdf", true), -1);
    QCOMPARE(session.PutFile(connection.get(), "", "b.pdf", true), -1);
}


// The stream holds a setting and an operation. Cut in the second record, it is answered with a
// fault, but the first record has been applied by then and stays applied; a failed request
// therefore does not mean that nothing has changed.
void TestConnectorSoap::ticketStreamsArrive_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("applied");
    QTest::newRow("whole stream") << false << true << QStringList{"set 3 5 Job/Name", "op2 3 6"};
    QTest::newRow("cut stream") << true << false << QStringList{"set 3 5 Job/Name"};
}

// The stream is written with the same class the program uses and sent as an attachment to the
// callback service, whose hooks note what they were asked to do.
void TestConnectorSoap::ticketStreamsArrive()
{
    QFETCH(bool, cut);
    QFETCH(bool, ok);
    QFETCH(QStringList, applied);
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    const int id = fixture.connect("127.0.0.1", 7, true);
    const QByteArray remote = clConnectList::Instance()->get(id)->cEndpoint;
    SETMULTIPAR batch[2] = {};
    batch[0].key = "Job/Name";
    batch[0].type = PARAM_STRING;
    batch[0].value = "a.pdf";
    batch[0].index = -1;
    MTICKET_BINSTREAM::Write writer;
    writer.PutSetMultipar(3, 5, batch);
    // Measures how long the stream is after the first record. GetAndClear() empties its writer, so
    // the measuring is done on a copy and the original goes on to take the second record.
    const size_t before = [&] {
        std::string so_far;
        MTICKET_BINSTREAM::Write copy = writer;
        copy.GetAndClear(so_far);
        return so_far.size();
    }();
    writer.PutVoidOperation(3, 6, STICKET_OP_CLEAR);
    std::string stream;
    writer.GetAndClear(stream);
    if (cut)
        stream.resize(before + 6); // in the middle of the last record
    {
        std::lock_guard<std::mutex> lock(g_appliedMutex);
        g_applied.clear();
    }
    struct soap *call = fixture.com.Session()->NewCallContext();
    PelvarSoap::xsd__base64Binary data = PelvarSoapContext::EmptyBinary();
    // The binary merely points into the string, so the string must stay alive and unchanged until
    // the call has returned.
    data.__ptr = reinterpret_cast<unsigned char *>(&stream[0]);
    data.__size = static_cast<int>(stream.size());
    int result = -1;
    const int status = PelvarSoap::soap_call_nspalendi__setmultipar_bs(
        call, fixture.endpoint().constData(), "", const_cast<char *>(remote.constData()), 3, 5, &data, result);
    clSOAP::ReleaseCallContext(call);
    QCOMPARE(status == SOAP_OK, ok);
    // The hooks ran on a thread of the server; the list is read under the same lock with which
    // they wrote it.
    std::lock_guard<std::mutex> lock(g_appliedMutex);
    QCOMPARE(g_applied, applied);
}


// The last of the three limits is the number of requests served at a time, here one. A peer that
// has begun a request uses up that place, others are turned away, and when it leaves the place is
// free again.
void TestConnectorSoap::requestsServedAtOnceAreBounded()
{
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    clSOAP *session = fixture.com.Session();
    session->SetRequestLimits(3600, 1ULL << 20, 1);
    const QByteArray endpoint = fixture.endpoint();
    // One peer that began a request and fell silent takes the only place.
    const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(fixture.com.LocalPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(slow, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // An unfinished request line block: some bytes have arrived, so this counts as a request and
    // not as an idle connection.
    const QByteArray begun = "POST / HTTP/1.1\r\n";
    QCOMPARE(::send(slow, begun.constData(), begun.size(), 0), ssize_t(begun.size()));
    long taken = 2;
    // The listener notices the slow peer a little later than the send returns, so an answer of 2
    // at first is no failure. The loop goes on until a call is turned away, at most a hundred
    // times.
    for (int i = 0; i < 100 && taken != 0; ++i) {
        taken = session->IsAlive(endpoint.constData(), 5);
        if (taken != 0)
            QThread::msleep(20); // until the listener has seen the bytes
    }
    QCOMPARE(taken, 0L);
    // Once it leaves, others are served again.
    ::close(slow);
    long answer = 0;
    // The reverse wait: the server must first notice that the peer has gone before the next call
    // gets the place.
    for (int i = 0; i < 100 && answer == 0; ++i) {
        answer = session->IsAlive(endpoint.constData(), 5);
        if (answer == 0)
            QThread::msleep(50);
    }
    QCOMPARE(answer, 2L);
}

namespace {

int ThreadCount()
{
    // Linux shows one directory for every thread of the process here, which lets a test see from
    // outside how many request threads are alive.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A connection to 127.0.0.1:port made from `from`; -1 when it fails.
int ConnectFrom(const char *from, int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    return s;
}

} // namespace

// Strangers have a small number of places, four here, and a deadline. The server's own requests
// must come through beside 40 idle strangers, the threads must stay few, and in the end the places
// must be free again.
void TestConnectorSoap::strangersCannotTakeTheServersPlaces()
{
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    clSOAP *session = fixture.com.Session();
    const int places = 4;
    session->SetStrangerLimits(places, std::chrono::milliseconds(TestSupport::scaledMs(1500)));
    // The registered proofing server is on 127.0.0.1; a stranger on
    // 127.0.0.2 opens more idle connections than there are places at all.
    fixture.connect("127.0.0.1", 7, true);
    const QByteArray endpoint = fixture.endpoint();
    // Taken with the listener already running, so the difference later on is made up of threads
    // for requests.
    const int threadsBefore = ThreadCount();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int s = ConnectFrom("127.0.0.2", fixture.com.LocalPort());
        QVERIFY(s >= 0);
        idle.push_back(s);
    }
    // The server is answered at once, again and again.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(session->IsAlive(endpoint.constData(), 5), 2L);
    // Forty connections may cost four threads at most, one for each place; the 2 leaves room for a
    // request of the server that is just ending.
    QVERIFY2(ThreadCount() <= threadsBefore + places + 2,
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(ThreadCount()).arg(threadsBefore)));
    // Every idle stranger is let go: refused at once or ended by its deadline.
    for (int s : idle) {
        timeval limit{TestSupport::scaledMs(30000) / 1000, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[512];
        ssize_t n;
        int reads = 0;
        // A stranger may be sent a refusal before it is cut off, so whatever comes is read away
        // first. The result must then be 0, an orderly end; -1 would mean that the connection was
        // still open when the wait ran out.
        while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0 && ++reads < 100) {
        }
        QCOMPARE(n, ssize_t(0));
        ::close(s);
    }
    // And the places of strangers are free again.
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= threadsBefore + 1, TestSupport::scaledMs(10000));
}

// The address of the registered server gives no right to keep connections open. A connection on
// which no byte has come costs no thread and is closed after the idle limit.
void TestConnectorSoap::idleConnectionsAreDroppedWhoeverHoldsThem()
{
    CallbackFixture fixture;
    LOMVARD_REQUIRE_LOCAL_PEER(fixture.started == 0, "no callback port free");
    clSOAP *session = fixture.com.Session();
    session->SetIdleLimit(std::chrono::milliseconds(TestSupport::scaledMs(1000)));
    // The registered server's own address holds more idle connections than
    // there are places at all.
    fixture.connect("127.0.0.1", 7, true);
    const QByteArray endpoint = fixture.endpoint();
    const int threadsBefore = ThreadCount();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int s = ConnectFrom("127.0.0.1", fixture.com.LocalPort());
        QVERIFY(s >= 0);
        idle.push_back(s);
    }
    // Its requests are answered at once, again and again, and the idle
    // connections hold no request thread.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(session->IsAlive(endpoint.constData(), 5), 2L);
    QVERIFY2(ThreadCount() <= threadsBefore + 1,
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(ThreadCount()).arg(threadsBefore)));
    // Each idle connection is ended after its limit.
    QElapsedTimer timer;
    timer.start();
    for (int s : idle) {
        timeval limit{TestSupport::scaledMs(30000) / 1000, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[64];
        // The first read must already give the end: unlike a stranger, which may get a refusal to
        // read, an idle connection is closed without a word.
        QCOMPARE(::recv(s, buffer, sizeof buffer, 0), ssize_t(0));
        ::close(s);
    }
    // The limit is 1 s for each of the 40 connections, counted side by side. If they were closed
    // one after the other it would take about 40 s, twice the time allowed here.
    QVERIFY(timer.elapsed() < TestSupport::scaledMs(20000));
}

namespace {

// The answers of broken and hostile servers, by the scripted peer's names.
void BrokenAnswerRows()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("reason"); // a pattern the reason must match
    // 100000 bytes at 0.05 s each would take 5000 s. As a byte arrives all the time, a timeout
    // between two reads never strikes; only a limit on the whole answer ends this.
    QTest::newRow("one byte every 50 ms") << QJsonObject{{"dribble", QJsonArray{100000, 0.05}}}
                                          << "no complete answer from http://127.0.0.1:\\d+ within 1.5 s";
    QTest::newRow("silent") << QJsonObject{{"hang", 60}}
                            << "no complete answer from http://127.0.0.1:\\d+ within 1.5 s";
    QTest::newRow("random bytes") << QJsonObject{{"random", 5000}} << "is no HTTP answer";
    QTest::newRow("cut in the middle") << QJsonObject{{"cut", true}}
                                       << "cut the connection before its answer was complete";
    // Several checks can stop such an answer, and which of them comes first is left open, so the
    // pattern allows any of the three reasons.
    QTest::newRow("2 million nested elements") << QJsonObject{{"nested", 2000000}}
                                               << "(answered without a server type|nested more than \\d+ levels deep|no message of the service)";
    // The length is only announced and must be refused by the number itself: an answer may hold
    // 67108864 bytes, which is 64 MiB.
    QTest::newRow("2 GB announced") << QJsonObject{{"announce", 2147483000LL}}
                                    << "announces 2147483000 bytes, more than the 67108864 an answer may hold";
}

} // namespace

void TestConnectorSoap::brokenAnswersFailTheCall_data()
{
    BrokenAnswerRows();
}

// A broken answer must give the same 0 as a server that can't be reached, within a bounded time,
// and leave a reason that can be shown to the user.
void TestConnectorSoap::brokenAnswersFailTheCall()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, reason);
    ScriptedPeer peer({{"isalive", answer}});
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start");
    clSOAP session(nullptr, true);
    session.SetAnswerLimit(std::chrono::milliseconds(1500));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(session.IsAlive(peer.endpoint().constData(), 5), 0L);
    // The answer's whole time is bounded, however its bytes trickle.
    QVERIFY2(timer.elapsed() < TestSupport::scaledMs(15000), qPrintable(QString::number(timer.elapsed())));
    const QString said = QString::fromStdString(LastCallFailure());
    QVERIFY2(QRegularExpression(reason).match(said).hasMatch(), qPrintable(said));
    // A call answered in order clears it.
    ScriptedPeer good({{"isalive", Int(2)}});
    LOMVARD_REQUIRE_LOCAL_PEER(good.ready(), "the scripted peer did not start");
    // The reason always belongs to the latest call, so a good one must empty it; an old reason
    // would otherwise be reported for a later failure of another kind.
    QCOMPARE(session.IsAlive(good.endpoint().constData(), 5), 2L);
    QCOMPARE(QString::fromStdString(LastCallFailure()), QString());
}

void TestConnectorSoap::pelvarEndsAgainstBrokenServers_data()
{
    BrokenAnswerRows();
}

namespace {

// Runs Pelvar to its end within `boundMs` (killed after it); its exit code,
// or -100 when it had to be killed.
int BoundedPelvar(const QStringList &arguments, const QProcessEnvironment &environment, int boundMs, QByteArray &out,
                  QByteArray &err, qint64 &elapsed)
{
    // Unlike ProcessExit() it collects the output even of a run that had to be killed, which shows
    // in a failing test how far Pelvar had come. The time is measured in both cases.
    QProcess process;
    process.setProgram(QStringLiteral(PELVAR_PATH));
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start();
    const bool finished = process.waitForFinished(boundMs);
    elapsed = timer.elapsed();
    if (!finished) {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    out = process.readAllStandardOutput();
    err = process.readAllStandardError();
    if (!finished)
        return -100;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -101;
}

} // namespace

// The program must end by itself with exit code 1 and a reason, whether the first exchange breaks
// or a later one. The second script answers the first isalive properly and breaks the next.
void TestConnectorSoap::pelvarEndsAgainstBrokenServers()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QProcessEnvironment environment = PelvarEnvironment(dir.filePath("absent.conf"));
    environment.remove("LOMVARD_PELVAR_LOG");
    // Matches the 1.5 s in the patterns of the rows; with another value the two rows that run into
    // the limit would fail.
    environment.insert("LOMVARD_PELVAR_EXCHANGE_MS", "1500");
    // At the first exchange, and at the login's after two in order.
    const QList<QJsonObject> scripts = {
        QJsonObject{{"isalive", answer}},
        QJsonObject{{"isalive", QJsonArray{Int(1), answer}}},
    };
    for (const QJsonObject &script : scripts) {
        // Made anew for every script and gone at the end of the round, which frees the fixed port
        // for the next peer.
        ScriptedPeer peer(script, 50005);
        LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start on its fixed port");
        QByteArray out;
        QByteArray err;
        qint64 elapsed = 0;
        const int code = BoundedPelvar({"127.0.0.1", "QVWorkflow"}, environment, TestSupport::scaledMs(30000), out,
                                       err, elapsed);
        QVERIFY2(code != -100, "Pelvar still ran long past its time limit");
        QCOMPARE(code, 1);
        // Workflows are printed with a slash between name and printer, so output without any slash
        // means that no such line got out.
        QCOMPARE(out.contains('/'), false);
        const QString said = QString::fromUtf8(err);
        QVERIFY2(said.startsWith(QStringLiteral("Pelvar: ")) && QRegularExpression(reason).match(said).hasMatch(),
                 qPrintable(said));
        QVERIFY(!err.contains("pw-Sekr3t"));
    }
    // Whatever each exchange allows, the whole command has its own bound.
    ScriptedPeer peer(QJsonObject{{"isalive", answer}}, 50005);
    LOMVARD_REQUIRE_LOCAL_PEER(peer.ready(), "the scripted peer did not start on its fixed port");
    // Without the short limit for an exchange, the limit of 3 for the whole command has to end the
    // run. Which of the two bounds strikes depends on the row, so just the beginning of the
    // message is checked.
    environment.remove("LOMVARD_PELVAR_EXCHANGE_MS");
    environment.insert("LOMVARD_PELVAR_LIMIT", "3");
    QByteArray out;
    QByteArray err;
    qint64 elapsed = 0;
    const int code = BoundedPelvar({"127.0.0.1", "QVWorkflow"}, environment, TestSupport::scaledMs(30000), out, err,
                                   elapsed);
    QVERIFY2(code != -100, "Pelvar still ran long past its time limit");
    QCOMPARE(code, 1);
    QVERIFY2(err.startsWith("Pelvar: "), err.constData());
}

void TestConnectorSoap::pelvarServesItsServerBesideIdleConnections_data()
{
    QTest::addColumn<int>("idle");
    QTest::addColumn<bool>("pushed");
    QTest::newRow("5 idle connections") << 5 << true;
    QTest::newRow("40 idle connections") << 40 << true;
    QTest::newRow("no workflow list") << 0 << false;
}

// The program is tested while the server it works with also clutters its callback port. The idle
// connections come from the server's own address, so the program can't tell them from useful ones
// by where they come from.
void TestConnectorSoap::pelvarServesItsServerBesideIdleConnections()
{
    QFETCH(int, idle);
    QFETCH(bool, pushed);
    Standin standin(QStringLiteral("50005"));
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start on its fixed port");
    // While it pushes its tickets, the server holds idle connections to the
    // callback port from its own address.
    QVERIFY(WriteFile(standin.folder.filePath("idle-connections"), QByteArray::number(idle)));
    if (!pushed)
        QVERIFY(WriteFile(standin.folder.filePath("no-push"), "x"));
    QTemporaryDir dir;
    QProcessEnvironment environment = PelvarEnvironment(dir.filePath("absent.conf"));
    environment.remove("LOMVARD_PELVAR_LOG");
    QByteArray out;
    QByteArray err;
    qint64 elapsed = 0;
    const int code = BoundedPelvar({"127.0.0.1", "QVWorkflow"}, environment, TestSupport::scaledMs(90000), out, err,
                                   elapsed);
    // The server notes how many connections it really held. Without this check the test would pass
    // as well if the file had been overlooked and there had been none.
    QCOMPARE(RecordLines(standin.record, QStringLiteral("idle connections ")),
             QStringList{QStringLiteral("idle connections %1").arg(idle)});
    if (pushed) {
        QCOMPARE(code, 0);
        QCOMPARE(out, QByteArray("Proof B/Epson 9900\nProof C/\nShared/Epson 9900\nShared/Canon Pro\nLoose\n"));
        QCOMPARE(err, QByteArray());
        // Each push of a ticket must have been accepted, even if the list came out right: a
        // refused one could have been hidden by a repetition.
        for (const QString &line : RecordLines(standin.record, QStringLiteral("push ")))
            QVERIFY2(line.contains(QStringLiteral("status=0 ")), qPrintable(line));
    } else {
        QCOMPARE(code, 1);
        QCOMPARE(out, QByteArray());
        // Without pushed tickets the program can't know any workflow. It must say so and fail,
        // instead of printing an empty list with exit code 0.
        QCOMPARE(err, QByteArray("Pelvar: no workflow list arrived from the proofing server at 127.0.0.1\n"));
    }
}

// The same command is run twice with the log as the only difference. Standard output must be the
// same both times, so a script that reads it is not disturbed by logging.
void TestConnectorSoap::pelvarLogsOnlyWhenAsked()
{
    Standin standin(QStringLiteral("50005"));
    LOMVARD_REQUIRE_LOCAL_PEER(standin.started, "the stand-in server did not start on its fixed port");
    QTemporaryDir dir;
    QProcessEnvironment environment = PelvarEnvironment(dir.filePath("absent.conf"));
    QByteArray out;
    QByteArray err;
    qint64 elapsed = 0;
    environment.remove("LOMVARD_PELVAR_LOG");
    QCOMPARE(BoundedPelvar({"127.0.0.1", "QVPrinter", "Shared"}, environment, TestSupport::scaledMs(60000), out, err,
                           elapsed),
             0);
    QCOMPARE(out, QByteArray("Epson 9900\n"));
    QCOMPARE(err, QByteArray());
    environment.insert("LOMVARD_PELVAR_LOG", "4000");
    QCOMPARE(BoundedPelvar({"127.0.0.1", "QVPrinter", "Shared"}, environment, TestSupport::scaledMs(60000), out, err,
                           elapsed),
             0);
    QCOMPARE(out, QByteArray("Epson 9900\n"));
    // The two texts come from different steps, the opening of the callback port and the accepting
    // of a connection, so both must have been logged.
    QVERIFY2(err.contains("accepts socket") && err.contains("Socket connection successful"), err.constData());
    QVERIFY(!err.contains("pw-Sekr3t"));
}

int main(int argc, char **argv)
{
    // Comes before anything else in the program: a socket stays in the network namespace in which
    // it was made, so the namespace has to be entered before Qt or a test opens one or starts a
    // thread or a process.
    TestSupport::enterPrivateNetwork(argc, argv);
    QCoreApplication app(argc, argv);
    TestConnectorSoap test;
    // The result is the number of failed tests, so the program's exit code is 0 only when all of
    // them passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectorsoap.moc"
