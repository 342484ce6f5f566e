// The client service's binding on the wire: the generated dispatcher and
// skeletons with small stand-in bodies, served on 127.0.0.1 by an accept loop
// set up like the client listener's. Peers: zeep (a remote client's view,
// from the WSDL soapcpp2 writes), raw HTTP through a socket and curl, and the
// generated client stubs for the DIME attachments.
#include "testbodies.h"
#include "server/bindings/miraboframe.h"
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <thread>
#include <vector>
#include "miraboH.h"

// The prefix and URI table for this service. Client passes it to soap_set_namespaces, because a
// fresh context from soap_new() cannot by itself be relied on to map the mirabo prefix to the URI
// that the dispatcher matches.
extern struct Namespace mirabo_namespaces[];

using namespace mirabo;

namespace {

// The target namespace of the operations. envelope() binds it to the prefix m, and the frame rows
// bind it to another prefix or make it the default, since the dispatcher matches the URI and not
// the prefix.
const QByteArray kServiceUri = QByteArrayLiteral("http://tempuri.org/mirabo.xsd");

// An accept loop like the client listener's: one context prepared for the
// service, a copy per connection, each served on a thread of its own.
class TestServer
{
public:
    // Builds the listening context, binds it and starts the accept thread last, so the thread sees
    // a finished context and port() is valid once this returns true. On false m_soap may already
    // be set. stop() copes with that: it joins only a joinable thread and frees m_soap when it
    // isn't null.
    bool start()
    {
        m_soap = soap_new();
        if (!mirabo::prepareServiceContext(m_soap))
            return false;
        // After the preparation, as the listener may do it.
        testbodies::installServerCallbacks(m_soap);
        m_soap->bind_flags = SO_REUSEADDR;
        m_soap->accept_timeout = -100000; // 100 ms: the loop notices a stop
        // Positive timeouts count seconds, negative ones microseconds, so this is 20 seconds per
        // read or write, against the tenth of a second above. A stalled peer therefore can't hold
        // a connection thread, and with it stop(), for good.
        m_soap->recv_timeout = m_soap->send_timeout = 20;
        // Port 0 lets the system choose a free port, so parallel runs of the test don't collide.
        // The chosen number is known only after the bind and is asked for with getsockname below.
        if (!soap_valid_socket(soap_bind(m_soap, "127.0.0.1", 0, 16)))
            return false;
        struct sockaddr_in address {};
        socklen_t length = sizeof(address);
        // getsockname returns 0 on success, so a non-zero value is the failure case here. The port
        // it fills in is in network byte order and needs ntohs before it can go into a URL.
        if (::getsockname(m_soap->master, reinterpret_cast<struct sockaddr *>(&address), &length))
            return false;
        m_port = ntohs(address.sin_port);
        m_accept = std::thread([this] { acceptLoop(); });
        return true;
    }
    // The order matters. The flag ends the loop, and joining the accept thread guarantees that no
    // further connection thread is added. Then the connection threads are joined, and only after
    // that is the listening context freed. A second call finds nothing to join and a null m_soap.
    void stop()
    {
        m_stop.store(true);
        if (m_accept.joinable())
            m_accept.join();
        std::vector<std::thread> connections;
        {
            // The list is swapped out under the lock and joined outside it, so the mutex isn't
            // held while a slow connection finishes.
            std::lock_guard<std::mutex> locker(m_mutex);
            connections.swap(m_connections);
        }
        for (std::thread &t : connections)
            t.join();
        if (m_soap) {
            soap_destroy(m_soap);
            soap_end(m_soap);
            soap_free(m_soap);
            m_soap = nullptr;
        }
    }
    unsigned port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void acceptLoop()
    {
        while (!m_stop.load()) {
            // An invalid socket is usually just the accept timeout running out. The loop then goes
            // back to look at m_stop, so a stop is noticed after about 100 ms even when nobody
            // connects.
            if (!soap_valid_socket(soap_accept(m_soap)))
                continue;
            // The copy takes over the accepted socket together with the service's settings and
            // callbacks. A context holds the state of one exchange, so two connections can't share
            // one.
            struct soap *copy = soap_copy(m_soap);
            // From here on the connection belongs to the copy. The listening context gives up the
            // descriptor so that its next accept or its cleanup doesn't touch a socket another
            // thread is serving.
            m_soap->socket = SOAP_INVALID_SOCKET;
            if (!copy)
                continue;
            std::lock_guard<std::mutex> locker(m_mutex);
            // The pointer is captured by value because the local variable is gone by the next pass
            // of the loop. The thread owns the copy and releases it after serving.
            m_connections.emplace_back([copy] {
                mirabo::mirabo_serve(copy);
                // The release order of the runtime: managed C++ objects first, then the context's
                // other data, then the context itself. The first two calls need a context that is
                // still alive.
                soap_destroy(copy);
                soap_end(copy);
                soap_free(copy);
            });
        }
    }

    // The listening context. After start() only the accept thread works on it, and stop() touches
    // it again once that thread has been joined.
    struct soap *m_soap = nullptr;
    unsigned m_port = 0;
    // Written by the thread that calls stop() and read by the accept loop, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::mutex m_mutex; // guards m_connections
    std::vector<std::thread> m_connections;
};

// A client context of the generated stubs, with basic authentication.
struct Client
{
    // Owned by this object and freed in the destructor. Whatever a call deserialized into the
    // context's memory, such as a downloaded attachment's bytes, is valid only until then or until
    // soap_end.
    struct soap *soap;
    std::string endpoint;
    // The two credential pointers are kept and not copied, so the strings must outlive the client.
    // The defaults are literals and do.
    Client(const std::string &url, const char *user = "alice", const char *password = "secret")
        : soap(soap_new())
        , endpoint(url)
        , m_user(user)
        , m_password(password)
    {
        soap_set_namespaces(soap, mirabo_namespaces);
        soap->recv_timeout = soap->send_timeout = 20;
        // Literal messages carry attachments only in this mode.
        soap_set_omode(soap, SOAP_ENC_DIME);
        testbodies::installClientCallbacks(soap);
    }
    ~Client()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    // The context for the next call: the runtime forgets the credentials
    // after each call.
    struct soap *s()
    {
        // Setting both here is the reason tests pass client.s() to the stubs. A second call made
        // with the bare context would go out without an Authorization header.
        soap->userid = m_user;
        soap->passwd = m_password;
        return soap;
    }
    const char *url() const { return endpoint.c_str(); }
    // Reads the fault of the last call, so it has to be called before the context is used again.
    // Both the returned pointer and the string it points to may be null, and either case gives an
    // empty QString.
    QString faultString()
    {
        const char **s = soap_faultstring(soap);
        return QString::fromUtf8(s && *s ? *s : "");
    }

private:
    const char *m_user;
    const char *m_password;
};

// Wraps an operation element in an envelope. Test bodies rely on the prefixes bound here: m for
// the service, e for the envelope, xsi and xsd for typed members. The header argument must be the
// whole e:Header element or empty, as it is inserted unchanged in front of the body.
QByteArray envelope(const QByteArray &body, const QByteArray &header = QByteArray(),
                    bool soap12 = false)
{
    // The namespace is what tells SOAP 1.1 from 1.2 inside the message. The matching Content-Type
    // isn't set here, so a 1.2 caller also passes application/soap+xml to post().
    const QByteArray env = soap12 ? "http://www.w3.org/2003/05/soap-envelope"
                                  : "http://schemas.xmlsoap.org/soap/envelope/";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e:Envelope xmlns:e=\"" + env
        + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:m=\""
        + kServiceUri + "\">" + header + "<e:Body>" + body + "</e:Body></e:Envelope>";
}

// Builds a complete HTTP request with basic authentication. Extra headers are pasted in as they
// are, so each needs its own closing line break, as in "Connection: keep-alive\r\n". Empty
// credentials still give an Authorization line, with nothing after "Basic ".
QByteArray post(unsigned port, const QByteArray &body, const QByteArray &extraHeaders = QByteArray(),
                const QByteArray &contentType = "text/xml; charset=utf-8",
                const QByteArray &credentials = "alice:secret")
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: " + contentType + "\r\nAuthorization: Basic "
        + credentials.toBase64() + "\r\n" + extraHeaders + "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sends raw bytes and reads until the server closes the connection.
QByteArray exchange(unsigned port, const QByteArray &request, int timeoutMs = 15000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        // Waits in slices of 100 ms so that both the socket state and the overall timeout are
        // looked at again even when no data comes.
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    // The last bytes can arrive together with the close. They are still in the socket's buffer
    // when the loop ends, so they are collected here.
    return data + socket.readAll();
}

// One raw HTTP exchange through curl; the answer with its headers.
QByteArray curl(const QStringList &arguments, const QByteArray &body)
{
    QProcess process;
    // -i puts the answer's headers in front of the body, which headersOf() relies on. --noproxy
    // "*" keeps a proxy set in the environment from catching the loopback request. curl's own
    // limit of 20 seconds runs out before the 30 seconds waited below.
    QStringList args{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                     QStringLiteral("20"), QStringLiteral("--noproxy"), QStringLiteral("*")};
    args += arguments;
    // --data-binary with @- sends standard input byte for byte. The plain --data option would
    // strip line breaks from the envelope when reading it this way.
    args += {QStringLiteral("--data-binary"), QStringLiteral("@-")};
    process.start(QStringLiteral("curl"), args);
    if (!process.waitForStarted(10000))
        return QByteArray();
    process.write(body);
    // curl reads its standard input to the end before it sends, so without closing the channel it
    // would wait until its time limit.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// Cuts the answer at the first blank line. An answer without one gives an empty array, which
// compressedDownload() checks before it looks at single headers.
QByteArray headersOf(const QByteArray &answer)
{
    return answer.left(answer.indexOf("\r\n\r\n"));
}

// Copies the texts under the state's mutex, since a connection thread of the server writes them.
// std::mutex isn't recursive, so a test that already holds the lock must read the state's fields
// directly and not call this or the two helpers below.
QStringList recordedTexts()
{
    testbodies::State &s = testbodies::state();
    std::lock_guard<std::mutex> locker(s.mutex);
    QStringList texts;
    for (const std::wstring &t : s.texts)
        texts << QString::fromStdWString(t);
    return texts;
}

QList<int> recordedNumbers()
{
    testbodies::State &s = testbodies::state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return QList<int>(s.numbers.begin(), s.numbers.end());
}

// An empty string means that no body has recorded itself since the last reset. The fault tests use
// this to show that a request was refused before its body ran.
std::string recordedOperation()
{
    testbodies::State &s = testbodies::state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return s.lastOperation;
}

} // namespace

// Qt Test runs the private slots in the order declared, pairing a slot with the table its _data
// twin builds. initTestCase runs before all of them, which matters because frame_data() already
// needs the server's port. init runs before each test row, so no row sees what an earlier one
// recorded.
class tst_ClientBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void zeepEndToEnd();
    void frame_data();
    void frame();
    void keepAliveServesOneRequest();
    void reading_data();
    void reading();
    void answerTexts();
    void streamedUpload();
    void chunkedUpload();
    void uploadNotThroughHandler_data();
    void uploadNotThroughHandler();
    void uploadReceiveFails();
    void downloads_data();
    void downloads();
    void compressedDownload_data();
    void compressedDownload();
    void downloadBreaks();
    void downloadCantOpen();
    void downloadSizeLimit();
    void concurrentUploads();

private:
    // One server for the whole run. The tests change its behavior through testbodies::state(), not
    // by starting it anew.
    TestServer m_server;
};

void tst_ClientBinding::initTestCase()
{
    // If this fails, Qt Test skips the tests, so none of them runs against a port of 0.
    QVERIFY(m_server.start());
}

void tst_ClientBinding::cleanupTestCase()
{
    m_server.stop();
}

void tst_ClientBinding::init()
{
    // Clears the recorded request and puts switches such as failSendOpen back, so a test sets only
    // what differs from the defaults.
    testbodies::reset();
}

// A remote client's view through zeep: status, flows, checkpoints, locks,
// and the wrong password as a client fault.
void tst_ClientBinding::zeepEndToEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each entry is an operation name with its arguments, and the checks below address the results
    // by the position in this list: SetJobLockStatus with status 7 is number 12, for example.
    // Inserting a call shifts those numbers. PushCheckpointJob has to stay last because
    // recordedTexts() returns only the last request.
    const QJsonArray calls{
        QJsonArray{"CheckConnect", QJsonObject{}},
        QJsonArray{"GetStatus", QJsonObject{}},
        QJsonArray{"GetCompressClientJobs", QJsonObject{}},
        QJsonArray{"GetFlowList", QJsonObject{}},
        QJsonArray{"GetFlowList07", QJsonObject{}},
        QJsonArray{"GetFlowName", QJsonObject{{"flowId", "esc"}}},
        QJsonArray{"GetFlowState", QJsonObject{{"flowId", "f1"}}},
        QJsonArray{"GetSubmitPoints", QJsonObject{{"flowId", "nope"}}},
        QJsonArray{"GetSubmitPointName", QJsonObject{{"flowId", "f1"}, {"submitPointId", "sp1"}}},
        QJsonArray{"GetCheckpointJobsInfo", QJsonObject{{"flowId", "f1"}, {"checkPointId", "cp1"}}},
        QJsonArray{"GetCheckPoints07",
                   QJsonObject{{"flowIds", QJsonArray{"f1", "f2"}}, {"withJobs", 1}}},
        QJsonArray{"SetJobLockStatus", QJsonObject{{"flowId", "f1"}, {"checkPointId", "cp1"},
                                                   {"jobId", "00A1B"}, {"lockStatus", 1}}},
        QJsonArray{"SetJobLockStatus", QJsonObject{{"flowId", "f1"}, {"checkPointId", "cp1"},
                                                   {"jobId", "00A1B"}, {"lockStatus", 7}}},
        QJsonArray{"GetJobLockStatus",
                   QJsonObject{{"flowId", "f1"}, {"checkPointId", "cp1"}, {"jobId", "00A1B"}}},
        QJsonArray{"PushCheckpointJob",
                   QJsonObject{{"flowId", "f1"}, {"checkPointId", "cp1"}, {"jobId", "00A1B"},
                               {"jobInfo", QJsonObject{{"connectionIds", QJsonArray{"c1", "c2"}},
                                                       {"jobName", "card.pdf"}}}}},
    };
    const QString callsPath = dir.filePath(QStringLiteral("calls.json"));
    QFile callsFile(callsPath);
    QVERIFY(callsFile.open(QIODevice::WriteOnly));
    callsFile.write(QJsonDocument(calls).toJson());
    callsFile.close();

    // Runs the calls of one JSON file as one user. The output is an array with one object per
    // call, holding "result", or "fault" and "string". A script that fails or is killed after a
    // minute prints no valid JSON. That parses to an empty array, so the size checks after it
    // fail.
    const auto run = [&](const QString &user, const QString &password, const QString &path) {
        QProcess zeep;
        // ZEEP_CLIENT and MIRABO_WSDL are macros the build has to define as string literals,
        // because QStringLiteral accepts nothing else.
        zeep.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(ZEEP_CLIENT), QStringLiteral(MIRABO_WSDL),
                    QString::fromStdString(m_server.url()), user, password, path});
        if (!zeep.waitForFinished(60000))
            zeep.kill();
        const QByteArray errors = zeep.readAllStandardError();
        if (!errors.isEmpty())
            qWarning().noquote() << errors;
        return QJsonDocument::fromJson(zeep.readAllStandardOutput()).array();
    };
    const QJsonArray results = run(QStringLiteral("alice;WendroClient"), QStringLiteral("secret"),
                                   callsPath);
    QCOMPARE(results.size(), calls.size());
    QCOMPARE(results.at(0)[QStringLiteral("result")].toInt(), 1);
    const QJsonArray status = results.at(1)[QStringLiteral("result")].toArray();
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.at(0)[QStringLiteral("mServerName")].toString(), QStringLiteral("Default"));
    QCOMPARE(status.at(0)[QStringLiteral("mStatus")].toString(), QStringLiteral("Connected"));
    // The default of true makes a missing or non-boolean result fail. With the usual default of
    // false it would pass unnoticed.
    QCOMPARE(results.at(2)[QStringLiteral("result")].toBool(true), false);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(results.at(3)[QStringLiteral("result")].toArray(), (QJsonArray{"f1", "f2"}));
    const QJsonArray flows = results.at(4)[QStringLiteral("result")].toArray();
    QCOMPARE(flows.size(), 2);
    QCOMPARE(flows.at(1)[QStringLiteral("flowName")].toString(), QStringLiteral("<invalid flow>"));
    // Covers the characters XML treats specially, up to one beyond the 16-bit range. The carriage
    // return survives only because the server writes it as a character reference: an XML parser
    // turns a bare one into a line feed.
    QCOMPARE(results.at(5)[QStringLiteral("result")].toString(),
             QString::fromStdWString(L"a<b & c>d\ne\r\tf\"g' \u00fc\u20ac\U0001F600"));
    QCOMPARE(results.at(6)[QStringLiteral("result")].toInt(), 3);
    QVERIFY(results.at(7)[QStringLiteral("result")].toArray().isEmpty());
    const QJsonObject point = results.at(8)[QStringLiteral("result")].toArray().at(0).toObject();
    QCOMPARE(point[QStringLiteral("name")].toString(), QStringLiteral("Business cards"));
    const QJsonArray fields = point[QStringLiteral("metadata")].toArray();
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0)[QStringLiteral("mtfLabel")].toString(), QStringLiteral("Customer"));
    QCOMPARE(fields.at(0)[QStringLiteral("mtfValueIsRequired")].toBool(), true);
    QCOMPARE(fields.at(1)[QStringLiteral("mtfRememberLastValue")].toBool(), true);
    const QJsonArray jobs = results.at(9)[QStringLiteral("result")].toArray();
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs.at(1)[QStringLiteral("jobId")].toString(), QStringLiteral("00A1C"));
    const QJsonObject job = jobs.at(0)[QStringLiteral("jobInfo")].toArray().at(0).toObject();
    QCOMPARE(job[QStringLiteral("jobName")].toString(), QStringLiteral("card 00A1B.pdf"));
    QCOMPARE(job[QStringLiteral("jobSize")].toInt(), 4096);
    QCOMPARE(job[QStringLiteral("jobRequiresMetadata")].toBool(), true);
    QCOMPARE(job[QStringLiteral("jobEnableReportViewing")].toBool(true), false);
    QCOMPARE(job[QStringLiteral("connections")].toArray().size(), 2);
    QCOMPARE(job[QStringLiteral("connections")].toArray().at(1)[QStringLiteral("connectionName")]
                 .toString(),
             QStringLiteral("Reject"));
    QCOMPARE(job[QStringLiteral("jobMetadata")].toArray().at(0)[QStringLiteral("mtdValue")]
                 .toString(),
             QStringLiteral("Acme"));
    const QJsonArray checkpoints = results.at(10)[QStringLiteral("result")].toArray();
    QCOMPARE(checkpoints.size(), 2);
    QCOMPARE(checkpoints.at(0)[QStringLiteral("checkPoints")].toArray().at(0)
                 [QStringLiteral("cpJobs")].toArray().size(),
             1);
    QVERIFY(checkpoints.at(1)[QStringLiteral("checkPoints")].toArray().isEmpty());
    QCOMPARE(results.at(11)[QStringLiteral("result")].toInt(), 1);
    // Status 7 isn't accepted, while status 1 in the call before it was. The refusal reaches the
    // client as a SOAP fault blaming the client, not as a result value.
    QCOMPARE(results.at(12)[QStringLiteral("fault")].toString(), QStringLiteral("SOAP-ENV:Client"));
    QVERIFY2(results.at(12)[QStringLiteral("string")].toString().contains(
                 QStringLiteral("nil not allowed")),
             qPrintable(results.at(12)[QStringLiteral("string")].toString()));
    QCOMPARE(results.at(13)[QStringLiteral("result")].toString(),
             QStringLiteral("alice (127.0.0.1)"));
    QCOMPARE(results.at(14)[QStringLiteral("result")].toInt(), 1);
    // The members come in declared order, not in the order sent: the job name stands before the
    // connection ids although the JSON above lists the ids first.
    QCOMPARE(recordedTexts(), (QStringList{"f1", "cp1", "00A1B", "card.pdf", "c1", "c2"}));

    // A wrong password: GetStatus says so, a checked operation faults.
    const QJsonArray wrongCalls{QJsonArray{"GetStatus", QJsonObject{}},
                                QJsonArray{"GetFlowList", QJsonObject{}},
                                QJsonArray{"CheckConnect", QJsonObject{}}};
    QFile wrongFile(dir.filePath(QStringLiteral("wrong.json")));
    QVERIFY(wrongFile.open(QIODevice::WriteOnly));
    wrongFile.write(QJsonDocument(wrongCalls).toJson());
    wrongFile.close();
    // The password differs only in the case of its first letter, so this also shows that the
    // comparison is case-sensitive.
    const QJsonArray wrong = run(QStringLiteral("alice"), QStringLiteral("Secret"),
                                 wrongFile.fileName());
    QCOMPARE(wrong.size(), 3);
    QCOMPARE(wrong.at(0)[QStringLiteral("result")].toArray().at(0)[QStringLiteral("mStatus")]
                 .toString(),
             QStringLiteral("Wrong user or password"));
    QCOMPARE(wrong.at(1)[QStringLiteral("fault")].toString(), QStringLiteral("SOAP-ENV:Client"));
    QVERIFY2(wrong.at(1)[QStringLiteral("string")].toString().contains(
                 QStringLiteral("prohibited attribute present")),
             qPrintable(wrong.at(1)[QStringLiteral("string")].toString()));
    // CheckConnect answers 1 even with the wrong password, so its result says nothing about the
    // credentials.
    QCOMPARE(wrong.at(2)[QStringLiteral("result")].toInt(), 1);
}

// Raw requests: what the frame answers, whatever the body.
void tst_ClientBinding::frame_data()
{
    // "request" holds the full bytes to send and "status" the code expected after "HTTP/1.1 ". The
    // two lists are fragments the whole answer, headers included, must and must not contain.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArrayList>("present");
    QTest::addColumn<QByteArrayList>("absent");

    const QByteArray connect = "<m:CheckConnect/>";
    QTest::newRow("get") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("500")
                         << QByteArrayList{"HTTP GET method not implemented", "SOAP-ENV:Client"}
                         << QByteArrayList{};
    // Only the request line contains "POST /", so the replacement changes just the method. The
    // body is still a valid CheckConnect, and the absent param-1 shows that it wasn't answered.
    QTest::newRow("put")
        << QByteArray(post(m_server.port(), envelope(connect)).replace("POST /", "PUT /"))
        << QByteArray("405") << QByteArrayList{"HTTP Error: 405 Method Not Allowed"}
        << QByteArrayList{"param-1"};
    QTest::newRow("delete")
        << QByteArray("DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("405")
        << QByteArrayList{"HTTP Error: 405 Method Not Allowed"} << QByteArrayList{};
    // The reference answer: literal XML without type attributes or an encoding style, and no
    // Header element because the request had none. The "header" row below shows the other case.
    QTest::newRow("plain")
        << post(m_server.port(), envelope(connect)) << QByteArray("200")
        << QByteArrayList{"Content-Type: text/xml; charset=utf-8", "Connection: close",
                          "<mirabo:CheckConnectResponse><param-1>1</param-1></mirabo:CheckConnectResponse>",
                          "Content-Length: "}
        << QByteArrayList{"SOAP-ENV:Header", "xsi:type", "encodingStyle"};
    // The name is right but the namespace isn't, so the dispatcher must compare both. The message
    // repeats the prefix the client chose.
    QTest::newRow("other namespace")
        << post(m_server.port(), envelope("<x:CheckConnect xmlns:x=\"urn:other\"/>"))
        << QByteArray("500")
        << QByteArrayList{"Method 'x:CheckConnect' not implemented: method name or namespace not recognized"}
        << QByteArrayList{"param-1"};
    QTest::newRow("unknown operation")
        << post(m_server.port(), envelope("<m:Reboot/>")) << QByteArray("500")
        << QByteArrayList{"Method 'm:Reboot' not implemented"} << QByteArrayList{};
    // With no element in the body there is no name to quote, so only the end of the message is
    // compared.
    QTest::newRow("empty body")
        << post(m_server.port(), envelope("")) << QByteArray("500")
        << QByteArrayList{"not implemented: method name or namespace not recognized"}
        << QByteArrayList{};
    QTest::newRow("own prefix")
        << post(m_server.port(), envelope("<q:CheckConnect xmlns:q=\"" + kServiceUri + "\"/>"))
        << QByteArray("200") << QByteArrayList{"<param-1>1</param-1>"} << QByteArrayList{};
    QTest::newRow("default namespace")
        << post(m_server.port(), envelope("<CheckConnect xmlns=\"" + kServiceUri + "\"/>"))
        << QByteArray("200") << QByteArrayList{"<param-1>1</param-1>"} << QByteArrayList{};
    // The answer follows the version of the request, in its Content-Type as well as in its
    // envelope namespace. The 1.1 namespace must not appear anywhere.
    QTest::newRow("soap 1.2")
        << post(m_server.port(), envelope(connect, QByteArray(), true), QByteArray(),
                "application/soap+xml; charset=utf-8")
        << QByteArray("200")
        << QByteArrayList{"Content-Type: application/soap+xml; charset=utf-8",
                          "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"",
                          "<param-1>1</param-1>"}
        << QByteArrayList{"http://schemas.xmlsoap.org/soap/envelope/"};
    // The same mistake as "unknown operation", seen through SOAP 1.2: the status is 400 where 1.1
    // gives 500, and the fault code is Sender where 1.1 says Client.
    QTest::newRow("soap 1.2 fault")
        << post(m_server.port(), envelope("<m:Reboot/>", QByteArray(), true), QByteArray(),
                "application/soap+xml; charset=utf-8")
        << QByteArray("400")
        << QByteArrayList{"SOAP-ENV:Sender", "<SOAP-ENV:Reason>", "Method 'm:Reboot' not implemented"}
        << QByteArrayList{};
    // An unknown header block without mustUnderstand is ignored. The answer then has an empty
    // Header element, and the block itself isn't echoed.
    QTest::newRow("header")
        << post(m_server.port(), envelope(connect, "<e:Header><h:Note xmlns:h=\"urn:h\">x</h:Note></e:Header>"))
        << QByteArray("200")
        << QByteArrayList{"<SOAP-ENV:Header></SOAP-ENV:Header><SOAP-ENV:Body>", "<param-1>1</param-1>"}
        << QByteArrayList{"h:Note"};
    // The same block marked as mandatory. The request is refused before an answer is produced,
    // hence no param-1.
    QTest::newRow("must understand")
        << post(m_server.port(), envelope(connect, "<e:Header><h:Note xmlns:h=\"urn:h\" e:mustUnderstand=\"1\">x</h:Note></e:Header>"))
        << QByteArray("500")
        << QByteArrayList{"SOAP-ENV:MustUnderstand", "must be understood but cannot be handled"}
        << QByteArrayList{"<param-1>"};
    // Wrong credentials don't lead to an HTTP 401. They come as a fault with status 500 and the
    // text for a prohibited attribute, so clients have to recognize that text.
    QTest::newRow("wrong password")
        << post(m_server.port(), envelope("<m:GetFlowList/>"), QByteArray(),
                "text/xml; charset=utf-8", "alice:wrong")
        << QByteArray("500")
        << QByteArrayList{"<faultcode>SOAP-ENV:Client</faultcode>",
                          "Validation constraint violation: prohibited attribute present in element"}
        << QByteArrayList{"flowList"};
    QTest::newRow("no credentials")
        << post(m_server.port(), envelope("<m:CheckUserNameAndPass/>"), QByteArray(),
                "text/xml; charset=utf-8", "")
        << QByteArray("500") << QByteArrayList{"prohibited attribute present"} << QByteArrayList{};
    QTest::newRow("client kind")
        << post(m_server.port(), envelope("<m:CheckUserNameAndPass/>"), QByteArray(),
                "text/xml; charset=utf-8", "alice;Client:secret")
        << QByteArray("200") << QByteArrayList{"<param-3>0</param-3>"} << QByteArrayList{};
    // A refusal by the body itself uses another text, "nil not allowed". That separates it from
    // wrong credentials, and the answer holds no userName member, not even an empty one.
    QTest::newRow("refused")
        << post(m_server.port(), envelope("<m:GetJobLockStatus><jobId>zz</jobId></m:GetJobLockStatus>"))
        << QByteArray("500")
        << QByteArrayList{"Validation constraint violation: nil not allowed in element"}
        << QByteArrayList{"userName"};
    // Unknown children are normally skipped, see "unknown children skipped" in reading_data(). An
    // element of the envelope namespace is the exception and fails the request.
    QTest::newRow("envelope element among members")
        << post(m_server.port(), envelope("<m:GetFlowName><e:Body/></m:GetFlowName>"))
        << QByteArray("500") << QByteArrayList{"tag name or namespace mismatch"} << QByteArrayList{};
    // A list is written as repeated elements without a wrapper, so an empty one leaves no trace in
    // the answer.
    QTest::newRow("empty list")
        << post(m_server.port(), envelope("<m:GetSubmitPoints><flowId>none</flowId></m:GetSubmitPoints>"))
        << QByteArray("200")
        << QByteArrayList{"<mirabo:GetSubmitPointsResponse></mirabo:GetSubmitPointsResponse>"}
        << QByteArrayList{"submitPoints"};
    // Pins the exact form of nested data: booleans as words, an empty text as an empty element,
    // list items directly after one another. There are no id or href attributes either, so each
    // object is written in place and not by reference.
    QTest::newRow("list and classes")
        << post(m_server.port(), envelope("<m:GetCheckpointJobsInfo><flowId>f1</flowId><checkPointId>cp1</checkPointId></m:GetCheckpointJobsInfo>"))
        << QByteArray("200")
        << QByteArrayList{"<jobInfos><jobId>00A1B</jobId><jobInfo><jobAllowMultipleOutputs>true</jobAllowMultipleOutputs>",
                          "<jobRequiresMetadata>true</jobRequiresMetadata><jobRequiredMetadata><mtfLabel>Approved by</mtfLabel>",
                          "<jobReportName></jobReportName>",
                          "<connections><connectionId>c1</connectionId><connectionName>Approve</connectionName></connections><connections>",
                          "</jobInfos><jobInfos><jobId>00A1C</jobId>"}
        << QByteArrayList{"xsi:type", "href=", " id="};
}

void tst_ClientBinding::frame()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArrayList, present);
    QFETCH(QByteArrayList, absent);
    const QByteArray answer = exchange(m_server.port(), request);
    // An empty answer, as exchange() gives when the connection fails, doesn't start with the
    // status either and fails here instead of passing the "absent" checks.
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    for (const QByteArray &p : present)
        QVERIFY2(answer.contains(p), qPrintable(QString::fromUtf8(p + "\n--- in ---\n" + answer)));
    for (const QByteArray &a : absent)
        QVERIFY2(!answer.contains(a), qPrintable(QString::fromUtf8(a + "\n--- in ---\n" + answer)));
}

// A client asking for keep-alive gets "close" and one answer; a second
// request sent on the same connection is never read.
void tst_ClientBinding::keepAliveServesOneRequest()
{
    const QByteArray one = post(m_server.port(), envelope("<m:CheckConnect/>"),
                                "Connection: keep-alive\r\n");
    // Both requests go out in one write, so the second is already on its way when the server
    // answers the first. exchange() returns once the server closes, and the count then shows how
    // many were served.
    const QByteArray answer = exchange(m_server.port(), one + one);
    QVERIFY2(answer.contains("Connection: close"), answer.constData());
    QCOMPARE(answer.count("HTTP/1.1 200"), 1);
}

// The reading rules: member order, repetition, types, defaults.
void tst_ClientBinding::reading_data()
{
    // "texts" and "numbers" are what the body recorded, in declared order, and are compared only
    // for a served request. "fault" is a fragment of the raw XML, so angle brackets in it are
    // written as &lt; and &gt;.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("fault"); // empty: served
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("numbers");

    QTest::newRow("declared order")
        << QByteArray("<m:GetCheckpointJobInfo><flowId>f1</flowId><checkPointId>cp1</checkPointId><jobId>00A1B</jobId></m:GetCheckpointJobInfo>")
        << QByteArray() << QStringList{"f1", "cp1", "00A1B"} << QList<int>{};
    QTest::newRow("any order")
        << QByteArray("<m:GetCheckpointJobInfo><jobId>00A1B</jobId><flowId>f1</flowId><checkPointId>cp1</checkPointId></m:GetCheckpointJobInfo>")
        << QByteArray() << QStringList{"f1", "cp1", "00A1B"} << QList<int>{};
    QTest::newRow("repeated scalar keeps the first")
        << QByteArray("<m:GetFlowName><flowId>first</flowId><flowId>second</flowId></m:GetFlowName>")
        << QByteArray() << QStringList{"first"} << QList<int>{};
    // Members that don't come are read as an empty text and as 0. The body can't tell them from
    // values sent that way.
    QTest::newRow("missing members")
        << QByteArray("<m:SetJobLockStatus><jobId>00A1B</jobId></m:SetJobLockStatus>")
        << QByteArray() << QStringList{"", "", "00A1B"} << QList<int>{0};
    QTest::newRow("unknown children skipped")
        << QByteArray("<m:GetFlowName><extra><deep>x</deep></extra><flowId>f1</flowId><x:y xmlns:x=\"urn:x\"/></m:GetFlowName>")
        << QByteArray() << QStringList{"f1"} << QList<int>{};
    // Items of a list needn't stand together. They are gathered in the order they arrive, here a
    // and then b, with another member between them.
    QTest::newRow("list collects around others")
        << QByteArray("<m:GetCheckPoints07><flowIds>a</flowIds><withJobs>1</withJobs><flowIds>b</flowIds></m:GetCheckPoints07>")
        << QByteArray() << QStringList{"a", "b"} << QList<int>{1};
    QTest::newRow("text typed wstring")
        << QByteArray("<m:GetFlowName><flowId xsi:type=\"xsd:wstring\">f1</flowId></m:GetFlowName>")
        << QByteArray() << QStringList{"f1"} << QList<int>{};
    // Wide texts accept the type xsd:wstring but not xsd:string, although both hold text. An
    // untyped element is accepted, as in most rows here.
    QTest::newRow("text typed string")
        << QByteArray("<m:GetFlowName><flowId xsi:type=\"xsd:string\">f1</flowId></m:GetFlowName>")
        << QByteArray("Validation constraint violation: data type mismatch xsd:string in element &lt;flowId&gt;")
        << QStringList{} << QList<int>{};
    // A nil text isn't an error: it arrives as an empty text, the same as a missing one.
    QTest::newRow("text nil")
        << QByteArray("<m:GetFlowName><flowId xsi:nil=\"true\"/></m:GetFlowName>")
        << QByteArray() << QStringList{""} << QList<int>{};
    QTest::newRow("text entities")
        << QByteArray("<m:GetFlowName><flowId>a&amp;b&#x20AC;&lt;</flowId></m:GetFlowName>")
        << QByteArray() << QStringList{QString::fromUtf8("a&b\u20AC<")} << QList<int>{};
    QTest::newRow("int short type")
        << QByteArray("<m:SetJobLockStatus><lockStatus xsi:type=\"xsd:short\">2</lockStatus></m:SetJobLockStatus>")
        << QByteArray() << QStringList{"", "", ""} << QList<int>{2};
    // The two spaces after "mismatch" are intended. The type name stands between them, and it is
    // empty because the element carries no xsi:type.
    QTest::newRow("int not a number")
        << QByteArray("<m:SetJobLockStatus><lockStatus>two</lockStatus></m:SetJobLockStatus>")
        << QByteArray("Validation constraint violation: data type mismatch  in element &lt;lockStatus&gt;") << QStringList{} << QList<int>{};
    // The value is 2^32, one more than 32 unsigned bits can hold. Cut to 32 bits it would silently
    // become 0, so the range check has to refuse it.
    QTest::newRow("int out of range")
        << QByteArray("<m:SetJobLockStatus><lockStatus>4294967296</lockStatus></m:SetJobLockStatus>")
        << QByteArray("data type mismatch") << QStringList{} << QList<int>{};
    QTest::newRow("int typed string")
        << QByteArray("<m:SetJobLockStatus><lockStatus xsi:type=\"xsd:string\">1</lockStatus></m:SetJobLockStatus>")
        << QByteArray("data type mismatch xsd:string") << QStringList{} << QList<int>{};
    // %1 marks the place of the boolean and is filled with QByteArray::replace on a copy, so the
    // rows don't affect each other. The connection ids stand on both sides of the other members to
    // test gathering inside a class too.
    const QByteArray push = "<m:PushCheckpointJob><jobId>j</jobId><jobInfo><connectionIds>c2</connectionIds>"
                            "<jobRequiredMetadata><mtfLabel>L</mtfLabel><mtfValueIsRequired>%1</mtfValueIsRequired>"
                            "<mtfRememberLastValue>false</mtfRememberLastValue></jobRequiredMetadata>"
                            "<jobName>n</jobName><connectionIds>c1</connectionIds></jobInfo></m:PushCheckpointJob>";
    // Two members that weren't sent, then the job id j, the name n, the ids in arrival order c2,
    // c1, and the label L. The last four entries are further text members left empty. The numbers
    // in the rows are the two flags of the metadata field, of which only the first varies.
    const QStringList pushTexts{"", "", "j", "n", "c2", "c1", "L", "", "", "", ""};
    QTest::newRow("bool 1") << QByteArray(push).replace("%1", "1") << QByteArray() << pushTexts
                            << QList<int>{1, 0};
    QTest::newRow("bool true") << QByteArray(push).replace("%1", "true") << QByteArray()
                               << pushTexts << QList<int>{1, 0};
    QTest::newRow("bool false") << QByteArray(push).replace("%1", "false") << QByteArray()
                                << pushTexts << QList<int>{0, 0};
    // Only true, false, 1 and 0 are booleans in XML Schema, and the spelling in capitals is
    // refused.
    QTest::newRow("bool TRUE") << QByteArray(push).replace("%1", "TRUE")
                               << QByteArray("data type mismatch") << QStringList{} << QList<int>{};
    QTest::newRow("bool typed boolean")
        << QByteArray(push).replace("<mtfValueIsRequired>", "<mtfValueIsRequired xsi:type=\"xsd:boolean\">").replace("%1", "1")
        << QByteArray() << pushTexts << QList<int>{1, 0};
    // Unlike for texts and numbers, the xsi:type of a class isn't checked: a made-up name is read
    // just like none.
    QTest::newRow("class typed freely")
        << QByteArray(push).replace("<jobInfo>", "<jobInfo xsi:type=\"m:Anything\">").replace("%1", "0")
        << QByteArray() << pushTexts << QList<int>{0, 0};
}

void tst_ClientBinding::reading()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, fault);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, numbers);
    const QByteArray answer = exchange(m_server.port(), post(m_server.port(), envelope(body)));
    // A row with a fault stops after this branch. The empty operation proves something only
    // because init() cleared the state before the row.
    if (!fault.isEmpty()) {
        QVERIFY2(answer.startsWith("HTTP/1.1 500"), answer.constData());
        QVERIFY2(answer.contains(fault), answer.constData());
        QVERIFY(recordedOperation().empty()); // the body never ran
        return;
    }
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QCOMPARE(recordedTexts(), texts);
    QCOMPARE(recordedNumbers(), numbers);
}

// Texts are written as UTF-8 with "&", "<", ">", line feed and carriage
// return escaped, and arrive as Latin-1 when the request says so.
void tst_ClientBinding::answerTexts()
{
    const QByteArray answer = exchange(
        m_server.port(),
        post(m_server.port(), envelope("<m:GetFlowName><flowId>esc</flowId></m:GetFlowName>")));
    // Line feed and carriage return become character references while tab and quotes stay as they
    // are. The bytes after the space are the UTF-8 forms of U+00FC, U+20AC and U+1F600, of two,
    // three and four bytes.
    QVERIFY2(answer.contains("<flowName>a&lt;b &amp; c&gt;d&#xA;e&#xD;\tf\"g' "
                             "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80</flowName>"),
             answer.constData());
    const QByteArray empty = exchange(
        m_server.port(),
        post(m_server.port(),
             envelope("<m:GetCheckPointName><flowId>f9</flowId></m:GetCheckPointName>")));
    QVERIFY2(empty.contains("<checkPointName></checkPointName>"), empty.constData());

    QByteArray latin1 = envelope("<m:GetFlowName><flowId>caf\xE9</flowId></m:GetFlowName>");
    // Byte E9 is a letter in Latin-1 but not valid UTF-8 when it stands alone like this. post()
    // still sends charset=utf-8 in the HTTP header, so the recorded text shows that the encoding
    // in the XML declaration decides.
    latin1.replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"");
    QVERIFY(exchange(m_server.port(), post(m_server.port(), latin1)).startsWith("HTTP/1.1 200"));
    QCOMPARE(recordedTexts(), QStringList{QString::fromUtf8("caf\xC3\xA9")});
}

// A files stream above 8 MB goes through the receive callbacks in pieces
// and reaches the body whole; a length that differs is refused.
void tst_ClientBinding::streamedUpload()
{
    // 9437307 bytes, more than the 8388608 of 8 MB. The largest write must stay below that limit,
    // so the upload can't have been collected in memory and passed on in one piece.
    const std::int64_t size = 9 * 1024 * 1024 + 123;
    // The announced length is a separate parameter of the call. One pass has it right, one a byte
    // too long and one a byte too short, while the bytes sent stay the same.
    for (const std::int64_t announced : {size, size + 1, size - 1}) {
        testbodies::reset();
        Client client(m_server.url());
        testbodies::PatternSource source;
        source.size = size;
        source.seed = 11;
        SubmitEntry entry;
        entry.flowId = L"f1";
        entry.submitPointId = L"sp1";
        entry.jobName = L"big.pdf";
        entry.jobOrigin = L"desk";
        xsd__base64Binary data;
        // The pointer doesn't lead to the bytes but to the source object that the installed client
        // callbacks read from. It must live until the call returns.
        data.__ptr = reinterpret_cast<unsigned char *>(&source);
        data.__size = static_cast<int>(size);
        data.id = nullptr;
        data.type = const_cast<char *>("streamer");
        data.options = nullptr;
        // A value the server doesn't send. It has to be replaced by the empty job id of the
        // answer, so an untouched variable can't pass for a result.
        std::wstring jobId = L"unset";
        const int result = soap_call_mirabo__SubmitFile08(client.s(), client.url(), nullptr, entry,
                                                          data, {}, announced, jobId);
        testbodies::State &s = testbodies::state();
        std::lock_guard<std::mutex> locker(s.mutex);
        // These checks hold in all three passes. Even with a wrong length the body took the
        // upload, and it was complete and closed. The refusal comes from comparing the lengths,
        // not from a broken transfer.
        QVERIFY(s.lastUploadTaken);
        QCOMPARE(s.lastUpload.count, size);
        QCOMPARE(s.lastUpload.hash, testbodies::patternHash(size, 11));
        QVERIFY(s.lastUpload.closed);
        QVERIFY(s.lastUpload.writes > 1);
        QVERIFY(s.lastUpload.largestWrite < 8 * 1024 * 1024);
        QCOMPARE(s.fullSubmitSize, announced);
        if (announced == size) {
            QCOMPARE(result, SOAP_OK);
            QVERIFY(jobId.empty());
        } else {
            QVERIFY(result != SOAP_OK);
            QVERIFY2(client.faultString().startsWith(QStringLiteral("End of file or no input")),
                     qPrintable(client.faultString()));
        }
    }
}

// A stream of unknown length arrives in chunked DIME records over chunked
// HTTP; the handle sees the pieces in order.
void tst_ClientBinding::chunkedUpload()
{
    const std::int64_t size = 3 * 1024 * 1024 + 7;
    Client client(m_server.url());
    // Adds chunked HTTP to the DIME mode set by the Client constructor. The two are needed
    // together: with a size of 0 no total length can be computed for a Content-Length header.
    soap_set_omode(client.soap, SOAP_IO_CHUNK);
    testbodies::PatternSource source;
    source.size = size;
    source.seed = 3;
    xsd__base64Binary data;
    data.__ptr = reinterpret_cast<unsigned char *>(&source);
    data.__size = 0; // unknown: chunked records
    data.id = nullptr;
    data.type = const_cast<char *>("streamer");
    data.options = nullptr;
    ReplaceEntry entry;
    entry.jobId = L"00A1B";
    entry.fileName = L"card.pdf";
    int isReplaced = 0;
    // The real size still travels as an ordinary parameter. That is the only place the body can
    // learn what to expect, as the DIME records don't announce a total.
    QCOMPARE(soap_call_mirabo__ReplaceFile08(client.s(), client.url(), nullptr, entry, data,
                                             PushJobStatus(), size, isReplaced),
             SOAP_OK);
    QCOMPARE(isReplaced, 1);
    testbodies::State &s = testbodies::state();
    std::lock_guard<std::mutex> locker(s.mutex);
    QCOMPARE(s.lastUpload.count, size);
    QCOMPARE(s.lastUpload.hash, testbodies::patternHash(size, 3));
    QCOMPARE(s.lastOperation, std::string("ReplaceFile08"));
}

// Content that did not come through a handle of the expected type reaches no
// body as a handle: the body answers with a fault.
void tst_ClientBinding::uploadNotThroughHandler_data()
{
    // SubmitFile takes "data/bin" and SubmitFile08 takes "streamer". Each row breaks one
    // condition: no attachment at all, an unrelated type, the type of the other operation, or the
    // right type with an open callback that makes no handle.
    QTest::addColumn<bool>("stream"); // SubmitFile08 (else SubmitFile)
    QTest::addColumn<QByteArray>("type"); // empty: inline base64
    QTest::addColumn<bool>("openFails");
    QTest::newRow("inline") << false << QByteArray() << false;
    QTest::newRow("inline stream") << true << QByteArray() << false;
    QTest::newRow("other type") << false << QByteArray("image/png") << false;
    QTest::newRow("stream as data/bin") << true << QByteArray("data/bin") << false;
    QTest::newRow("data/bin as stream") << false << QByteArray("streamer") << false;
    QTest::newRow("no handle made") << false << QByteArray("data/bin") << true;
}

void tst_ClientBinding::uploadNotThroughHandler()
{
    QFETCH(bool, stream);
    QFETCH(QByteArray, type);
    QFETCH(bool, openFails);
    {
        // The inner block releases the lock before the call. The server's threads need the same
        // mutex, so holding it while waiting for the answer would block both sides.
        testbodies::State &s = testbodies::state();
        std::lock_guard<std::mutex> locker(s.mutex);
        s.failReceiveOpen = openFails;
    }
    Client client(m_server.url());
    // Inline content and attachments kept in memory: real bytes.
    std::vector<unsigned char> bytes(64, 0x5A);
    testbodies::PatternSource source;
    source.size = 64;
    xsd__base64Binary data;
    // Without a type the 64 bytes themselves go into the XML as base64. With a type the content
    // becomes an attachment, and the pointer has to be a PatternSource for the client's callbacks.
    data.__ptr = type.isEmpty() ? bytes.data() : reinterpret_cast<unsigned char *>(&source);
    data.__size = 64;
    data.id = nullptr;
    // Points into the fetched QByteArray, which lives until the end of the test and so outlasts
    // the call.
    data.type = type.isEmpty() ? nullptr : type.data();
    data.options = nullptr;
    SubmitEntry entry;
    std::wstring jobId;
    const int result = stream
        ? soap_call_mirabo__SubmitFile08(client.s(), client.url(), nullptr, entry, data, {}, 64, jobId)
        : soap_call_mirabo__SubmitFile(client.s(), client.url(), nullptr, entry, data, {}, jobId);
    QVERIFY(result != SOAP_OK);
    QVERIFY(!client.faultString().isEmpty());
    testbodies::State &s = testbodies::state();
    std::lock_guard<std::mutex> locker(s.mutex);
    // The body did run here and refused by itself, unlike in uploadReceiveFails(), where the
    // recorded operation stays empty.
    QCOMPARE(s.lastOperation, std::string(stream ? "SubmitFile08" : "SubmitFile"));
    QVERIFY(!s.lastUploadTaken);
}

// A receive callback that fails aborts the request with the DIME fault
// before the body runs.
void tst_ClientBinding::uploadReceiveFails()
{
    {
        testbodies::State &s = testbodies::state();
        std::lock_guard<std::mutex> locker(s.mutex);
        // The callback gives up after 1000 of the 4000 bytes, so the failure falls into the middle
        // of the content and not at its start.
        s.failWriteAt = 1000;
    }
    Client client(m_server.url());
    testbodies::PatternSource source;
    source.size = 4000; // read whole before the callback fails: the fault is not raced by a reset
    xsd__base64Binary data;
    data.__ptr = reinterpret_cast<unsigned char *>(&source);
    data.__size = 4000;
    data.id = nullptr;
    data.type = const_cast<char *>("data/bin");
    data.options = nullptr;
    std::wstring jobId;
    QVERIFY(soap_call_mirabo__SubmitFile(client.s(), client.url(), nullptr, SubmitEntry(), data, {},
                                         jobId)
            != SOAP_OK);
    QVERIFY2(client.faultString().contains(QStringLiteral("DIME")), qPrintable(client.faultString()));
    QVERIFY(recordedOperation().empty());
}

// Downloads come as DIME attachments with their type and the "My Submit"
// option; a download the body refuses is the nil-not-allowed fault.
void tst_ClientBinding::downloads_data()
{
    // "generation" picks the operation: 0 DownloadFile, 7 DownloadFile07, 8 DownloadFile08. Kind 2
    // is refused by both newer ones, and DownloadFile has no such parameter.
    QTest::addColumn<int>("generation"); // 0 plain, 7, 8
    QTest::addColumn<int>("downloadType");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QByteArray>("type"); // empty: refused
    QTest::newRow("plain") << 0 << 0 << false << QByteArray("data/bin");
    QTest::newRow("07 job") << 7 << 0 << false << QByteArray("data/bin");
    QTest::newRow("07 report") << 7 << 1 << false << QByteArray("data/bin");
    QTest::newRow("07 other kind") << 7 << 2 << false << QByteArray();
    QTest::newRow("08 job") << 8 << 0 << false << QByteArray("streamer");
    QTest::newRow("08 compressed") << 8 << 0 << true << QByteArray("streamer");
    QTest::newRow("08 other kind") << 8 << 2 << true << QByteArray();
}

void tst_ClientBinding::downloads()
{
    QFETCH(int, generation);
    QFETCH(int, downloadType);
    QFETCH(bool, compress);
    QFETCH(QByteArray, type);
    const std::int64_t size = 300000;
    {
        testbodies::State &s = testbodies::state();
        std::lock_guard<std::mutex> locker(s.mutex);
        s.compressDownloads = compress;
        s.downloadSize = size;
    }
    // This client has callbacks only for sending, so a received attachment is placed in the
    // context's memory and data.__ptr is real bytes here. They are gone with the client, so they
    // are compared before the end of the test.
    Client client(m_server.url());
    xsd__base64Binary data;
    int result;
    if (generation == 0)
        result = soap_call_mirabo__DownloadFile(client.s(), client.url(), nullptr, L"f1", L"cp1",
                                                L"00A1B", data);
    else if (generation == 7)
        result = soap_call_mirabo__DownloadFile07(client.s(), client.url(), nullptr, L"f1", L"cp1",
                                                  L"00A1B", downloadType, data);
    else
        result = soap_call_mirabo__DownloadFile08(client.s(), client.url(), nullptr, L"f1", L"cp1",
                                                  L"00A1B", downloadType, data);
    if (type.isEmpty()) {
        QVERIFY(result != SOAP_OK);
        QVERIFY2(client.faultString().contains(QStringLiteral("nil not allowed")),
                 qPrintable(client.faultString()));
        return;
    }
    QCOMPARE(result, SOAP_OK);
    QCOMPARE(data.__size, static_cast<int>(size));
    QVERIFY(data.type);
    QCOMPARE(QByteArray(data.type), type);
    QVERIFY(data.options);
    // A DIME option is a two-byte type, a two-byte length and the text: 4 + 9 = 13 bytes. The size
    // is given explicitly on both sides because the data starts with zero bytes, where a plain C
    // string would end.
    QCOMPARE(QByteArray(data.options, 13), QByteArray("\x00\x00\x00\x09My Submit", 13));
    bool same = true;
    for (std::int64_t i = 0; i < size && same; ++i)
        same = data.__ptr[i] == testbodies::patternByte(i, 5 + downloadType);
    QVERIFY(same);
}

// DownloadFile08 answers chunked and compressed only while the preference
// is on; the other operations never.
void tst_ClientBinding::compressedDownload_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<bool>("encoded");
    const QByteArray download08 = "<m:DownloadFile08><flowId>f1</flowId><checkPointId>cp1</checkPointId>"
                                  "<jobId>00A1B</jobId><downloadType>0</downloadType></m:DownloadFile08>";
    const QByteArray download07 = QByteArray(download08).replace("DownloadFile08", "DownloadFile07");
    QTest::newRow("08 on") << download08 << true << true;
    QTest::newRow("08 off") << download08 << false << false;
    // A refused request is answered chunked and compressed as well, so the fault goes out in the
    // mode chosen for the download.
    QTest::newRow("08 on refused")
        << QByteArray(download08).replace("<downloadType>0", "<downloadType>2") << true << true;
    QTest::newRow("07 on") << download07 << true << false;
}

void tst_ClientBinding::compressedDownload()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, compress);
    QFETCH(bool, encoded);
    {
        testbodies::State &s = testbodies::state();
        std::lock_guard<std::mutex> locker(s.mutex);
        s.compressDownloads = compress;
        s.downloadSize = 50000;
    }
    // --raw keeps curl from decoding the answer. Only the headers are examined, and the
    // Accept-Encoding header is what permits the server to compress.
    const QByteArray answer = curl(
        {QStringLiteral("--raw"), QStringLiteral("-u"), QStringLiteral("alice:secret"),
         QStringLiteral("-H"), QStringLiteral("Content-Type: text/xml; charset=utf-8"),
         QStringLiteral("-H"), QStringLiteral("Accept-Encoding: gzip, deflate"),
         QString::fromStdString(m_server.url())},
        envelope(body));
    // Header names aren't case-sensitive, so everything is compared in lower case.
    const QByteArray headers = headersOf(answer).toLower();
    QVERIFY2(!headers.isEmpty(), answer.constData());
    QCOMPARE(headers.contains("transfer-encoding: chunked"), encoded);
    QCOMPARE(headers.contains("content-encoding: gzip") || headers.contains("content-encoding: deflate"),
             encoded);
    // A chunked answer carries no Content-Length, and one that isn't chunked needs it. Exactly one
    // of the two must be there.
    QCOMPARE(headers.contains("content-length:"), !encoded);
}

// A download whose content breaks off while it is sent ends the answer: the
// client never takes a cut attachment for a whole one.
void tst_ClientBinding::downloadBreaks()
{
    {
        testbodies::State &s = testbodies::state();
        std::lock_guard<std::mutex> locker(s.mutex);
        s.downloadSize = 200000;
        // The source fails halfway, when the headers and 100000 bytes may already be out. The
        // status can't be changed any more, so breaking off is the only way to tell the client.
        s.downloadFailAt = 100000;
    }
    Client client(m_server.url());
    xsd__base64Binary data;
    QVERIFY(soap_call_mirabo__DownloadFile07(client.s(), client.url(), nullptr, L"f1", L"cp1",
                                             L"00A1B", 0, data)
            != SOAP_OK);
}

// A download whose content can't be opened when the answer is written ends
// the answer; the bytes of the object the body handed over never go out.
void tst_ClientBinding::downloadCantOpen()
{
    {
        testbodies::State &s = testbodies::state();
        std::lock_guard<std::mutex> locker(s.mutex);
        s.downloadSize = 64;
        s.failSendOpen = true;
    }
    const QByteArray answer = exchange(
        m_server.port(),
        post(m_server.port(),
             envelope("<m:DownloadFile><flowId>f1</flowId><checkPointId>cp1</checkPointId>"
                      "<jobId>00A1B</jobId></m:DownloadFile>")));
    // Nothing, or less than announced: the attachment's bytes never went out.
    const int header = answer.indexOf("\r\n\r\n");
    // With no header at all the connection must have been closed without a single byte. A broken
    // beginning of a header isn't accepted.
    if (header < 0) {
        QVERIFY2(answer.isEmpty(), answer.constData());
        return;
    }
    // "Content-Length: " is 16 characters long. The bytes after the header are the total minus the
    // header and the 4 bytes of the blank line. That count must be below the length announced, or
    // the attachment would have gone out whole.
    const int length = answer.mid(answer.indexOf("Content-Length: ") + 16).split('\r').first().toInt();
    QVERIFY2(answer.size() - header - 4 < length, answer.constData());
}

// One DIME record announces at most 2^31 - 1 bytes: a larger item is
// refused before anything is set.
void tst_ClientBinding::downloadSizeLimit()
{
    struct soap *soap = soap_new();
    // Only an address that isn't null is needed here, since nothing is sent in this test.
    int handle = 0;
    xsd__base64Binary content;
    content.soap_default(soap);
    // 2147483648 is 2^31, one more than fits the int in content.__size. 2147483647 is accepted
    // below, which tests the limit from both sides.
    QVERIFY(!setDownloadAttachment(soap, content, &handle, 2147483648LL, "streamer"));
    QVERIFY(!setDownloadAttachment(soap, content, &handle, -1, "streamer"));
    QVERIFY(!setDownloadAttachment(soap, content, nullptr, 10, "streamer"));
    // These two checks must stand before the accepted call, which sets both. They show that a
    // refusal leaves the content and the context's output mode as they were.
    QVERIFY(!content.__ptr);
    QVERIFY(!(soap->omode & SOAP_ENC_DIME));
    QVERIFY(setDownloadAttachment(soap, content, &handle, 2147483647LL, "data/bin"));
    QCOMPARE(content.__size, 2147483647);
    QCOMPARE(QByteArray(content.type), QByteArray("data/bin"));
    QVERIFY(!content.id);
    QVERIFY(soap->omode & SOAP_ENC_DIME);
    // A context the service never prepared knows no received attachment.
    QVERIFY(!receivedAttachment(soap, content, "data/bin"));
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

// Two uploads at once on two connections: each body takes only the handle
// its own request made.
void tst_ClientBinding::concurrentUploads()
{
    std::atomic<int> failures{0};
    std::mutex failureMutex;
    QString firstFailure; // what the first failed call reported
    // Runs on a thread of its own, so it only notes failures and leaves the checks to the test's
    // main thread. Each thread has its own Client because a context can't be used by two at once.
    // The captured locals live long enough as both threads are joined below.
    const auto upload = [&](int seed, std::int64_t size) {
        Client client(m_server.url());
        for (int round = 0; round < 5; ++round) {
            testbodies::PatternSource source;
            source.size = size;
            source.seed = seed;
            xsd__base64Binary data;
            data.__ptr = reinterpret_cast<unsigned char *>(&source);
            data.__size = static_cast<int>(size);
            data.id = nullptr;
            data.type = const_cast<char *>("streamer");
            data.options = nullptr;
            std::wstring jobId;
            if (soap_call_mirabo__SubmitFile08(client.s(), client.url(), nullptr, SubmitEntry(), data,
                                               {}, size, jobId)
                != SOAP_OK) {
                // The atomic counter lets exactly one thread see 0, and that one writes the text.
                // It is read only after both joins.
                if (failures++ == 0) {
                    std::lock_guard<std::mutex> locker(failureMutex);
                    firstFailure = QStringLiteral("upload %1, round %2: error %3, %4")
                                       .arg(seed)
                                       .arg(round)
                                       .arg(client.soap->error)
                                       .arg(client.faultString());
                }
            }
            // Frees what the finished round left in the context, which the next round uses again.
            // It comes after faultString(), which needs that data.
            soap_destroy(client.soap);
            soap_end(client.soap);
        }
    };
    // Sizes and seeds both differ, so bytes that ended up in the other request's handle change the
    // count or the hash.
    std::thread one(upload, 1, 700000);
    std::thread two(upload, 2, 900001);
    one.join();
    two.join();
    QVERIFY2(failures.load() == 0, qPrintable(firstFailure));
    testbodies::State &s = testbodies::state();
    std::lock_guard<std::mutex> locker(s.mutex);
    // Two threads with five rounds each give ten handles. Finding five of each kind below means
    // that every one holds exactly one complete upload.
    QCOMPARE(s.sinks.size(), size_t(10));
    int first = 0;
    int second = 0;
    for (const auto &sink : s.sinks) {
        if (sink->count == 700000 && sink->hash == testbodies::patternHash(700000, 1))
            ++first;
        else if (sink->count == 900001 && sink->hash == testbodies::patternHash(900001, 2))
            ++second;
    }
    QCOMPARE(first, 5);
    QCOMPARE(second, 5);
}

// Supplies main() with an application object that needs no display. The include after it is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ClientBinding)
#include "tst_clientbinding.moc"
