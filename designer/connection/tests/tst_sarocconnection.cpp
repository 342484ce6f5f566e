// The designer's connection to the designer service against a scripted peer
// on 127.0.0.1: what goes on the wire, how each answer (normal, bare
// record, SOAP fault, truncated, closed, silent, delayed) becomes a signal,
// the busy flag across request threads and the server-running checker, the
// designer secret, the bounds of a call and the renewal of the proxy.
#include "scriptedpeer.h"
#include "designer/connection/sarocconnection.h"
#include "designer/connection/sarocproxy_p.h"
#include "designer/shell/applicationcontroller.h"
#include "designer/shell/serverrunningchecker.h"
#include "core/environment/designersecret.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include "platform/instance/handover.h"
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

// Two different secrets of 64 characters each (the second is 16 characters repeated 4 times), so
// an Authorization header shows which of them a call was made with.
const QByteArray kSecretA = QByteArray(64, 'a');
const QByteArray kSecretB = QByteArray("0123456789abcdef").repeated(4);

// Replaces the secret file's content, with a newline after the secret; the expected headers are
// built without that newline. A failed QVERIFY here returns from this helper alone: the test is
// marked as failed, but its caller carries on.
void writeSecret(const QByteArray &secret)
{
    QFile file(DVCore::DesignerSecret::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(secret + '\n');
}

// Builds the Authorization value expected on the wire: the base64 form of user id, colon and
// password. The tests pass "RootDesigner;Lomvard" as the user id, which is the connection's user
// and its first constructor argument joined by a semicolon.
QByteArray basic(const QByteArray &userId, const QByteArray &password)
{
    return "Basic " + (userId + ':' + password).toBase64();
}

QByteArray header(const QByteArray &head, const QByteArray &name)
{
    return ScriptedPeer::headerValue(head, name);
}

// Short bounds, so that silent peers fail fast.
SarocCallLimits shortLimits()
{
    SarocCallLimits limits;
    // Connecting keeps a wider bound than the answers, so that a busy machine does not fail a test
    // before its request is sent. The three answer bounds are equal, so a silent peer costs about
    // 400 ms whichever kind of call is made.
    limits.connectMs = 2000;
    limits.statusMs = 400;
    limits.ordinaryMs = 400;
    limits.longMs = 400;
    return limits;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with init() and cleanup()
// around each test and each data row. Every row therefore has its own data root, secret file and
// peer, and the peer's recorded requests start empty. The order matters for the last test, whose
// signal can't be taken back.
class tst_SarocConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getFlowByIdOnTheWire();
    void syncFailuresGiveNetworkError_data();
    void syncFailuresGiveNetworkError();
    void statusFailureIsEmptyWithoutSignal_data();
    void statusFailureIsEmptyWithoutSignal();
    void noServerListening();
    void syncFlagAnswers_data();
    void syncFlagAnswers();
    void flowElementsConvert();
    void kessikLogsSetNewest_data();
    void kessikLogsSetNewest();
    void asyncAnswers_data();
    void asyncAnswers();
    void asyncRequestBodies_data();
    void asyncRequestBodies();
    void asyncFailureGivesOnlyNetworkError_data();
    void asyncFailureGivesOnlyNetworkError();
    void unknownCodeEmitsNothing();
    void jobColumnsOnTheWire_data();
    void jobColumnsOnTheWire();
    void datasetsConvert();
    void recordsAreValues();
    void isBlockedUntilTheCallEnded();
    void delayedAnswerWithinItsBound();
    void secretReadAgainAfterRefusal_data();
    void secretReadAgainAfterRefusal();
    void explicitPasswordIsUsedAsGiven();
    void secretNeverLogged();
    void proxyRenewedAfterMoreThanThirtyCalls();
    void proxyWithoutContextGives16();
    void connectionGoneBeforeAnswer();
    void checkerAndRequestsNeverOverlap();
    // Last: the signal it sends stays noted for the rest of the process.
    void endOfTheProgramCutsCallsToASilentServer();

private:
    std::unique_ptr<SarocConnection> connection(const QString &password = QString());
    // Waits for the request thread's answer (bounded).
    static bool waitForIdle(SarocConnection &c);

    // Both are made anew by init() and dropped by cleanup(). A connection made in a test is a
    // local of that test, so it is gone before the peer and the data root are.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<ScriptedPeer> m_peer;
};

// The temporary root comes first, since the secret file's path is asked for after it is in place.
// The secret is written before a connection exists, so the first call of each test finds kSecretA
// unless the test replaces it.
void tst_SarocConnection::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    writeSecret(kSecretA);
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->start());
}

void tst_SarocConnection::cleanup()
{
    // A test that failed half-way has returned before its own reset of this pointer, and its
    // connection, a local, is already destroyed. Clearing it here keeps the next test from meeting
    // a dangling connection.
    Omvika::ApplicationController::setSarocConnection(nullptr);
    m_peer.reset();
    m_root.reset();
}

// Makes a connection to the current peer, so m_peer must be alive. Without a password the
// connection takes the secret from the file; with one it uses that text as given, which
// explicitPasswordIsUsedAsGiven() relies on.
std::unique_ptr<SarocConnection> tst_SarocConnection::connection(const QString &password)
{
    auto c = std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false,
                                               QStringLiteral("RootDesigner"), password,
                                               QStringLiteral("127.0.0.1"), m_peer->port());
    return c;
}

// Waits at most 600 turns of 50 ms, about 30 seconds, and returns false when the call is still
// running then. The test's event loop turns during the wait, so answers can be delivered
// meanwhile.
bool tst_SarocConnection::waitForIdle(SarocConnection &c)
{
    // The busy flag clears when the call has returned; the answer is
    // delivered at the next turns of the event loop.
    for (int i = 0; i < 600 && c.isBlocked(); ++i)
        QTest::qWait(50);
    // The flag may be clear on the first look or clear during the last wait, and then the answer
    // can still be queued. These two calls deliver it before the caller looks at its signals.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return !c.isBlocked();
}

// A synchronous call from end to end. Its signal is emitted before getFlowById() returns, so the
// counts are compared without waiting. The scripted answer carries escaped XML: "&lt;Flow
// Id="3"/&gt;" on the wire must arrive as the plain text <Flow Id="3"/>.
void tst_SarocConnection::getFlowByIdOnTheWire()
{
    m_peer->script("GetFlowById",
                   ScriptedPeer::normal(ScriptedPeer::response(
                       "GetFlowById", "<flowXml>&lt;Flow Id=\"3\"/&gt;</flowXml>")));
    auto c = connection();
    QSignalSpy xml(c.get(), &SarocConnection::flowXmlArrived);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    c->getFlowById(QStringLiteral("3"));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(xml.count(), 1);
    QCOMPARE(xml.at(0).at(0).toString(), QStringLiteral("<Flow Id=\"3\"/>"));

    const QList<ScriptedPeer::Request> requests = m_peer->requests();
    QCOMPARE(requests.size(), 1);
    const ScriptedPeer::Request &r = requests.first();
    QVERIFY2(r.body.contains("<sarocservice:GetFlowById><id>3</id></sarocservice:GetFlowById>"),
             r.body.constData());
    // The value is two quote characters, a quoted empty action. headerValue() gives an empty array
    // for a header that is absent, so this comparison also proves that the header was sent.
    QCOMPARE(header(r.head, "SOAPAction"), QByteArray("\"\""));
    QCOMPARE(header(r.head, "Authorization"), basic("RootDesigner;Lomvard", kSecretA));
    QVERIFY(r.head.startsWith("POST "));
    QVERIFY(!c->isBlocked());
}

void tst_SarocConnection::syncFailuresGiveNetworkError_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    // The truncated row needs a complete, correct answer to cut in half; the kinds without a body
    // get an empty one. The last two rows arrive as HTTP 200, so they fail on content alone: one
    // is well-formed but belongs to another operation, the other is no XML.
    const QByteArray good = ScriptedPeer::response("GetFlowById", "<flowXml>x</flowXml>");
    QTest::newRow("fault") << int(ScriptedPeer::Kind::Fault) << QByteArray();
    QTest::newRow("truncated") << int(ScriptedPeer::Kind::Truncated) << good;
    QTest::newRow("closed") << int(ScriptedPeer::Kind::Closed) << QByteArray();
    QTest::newRow("silent") << int(ScriptedPeer::Kind::Silent) << QByteArray();
    QTest::newRow("other element") << int(ScriptedPeer::Kind::Normal)
                                   << ScriptedPeer::response("GetFlowList", "");
    QTest::newRow("not xml") << int(ScriptedPeer::Kind::Normal) << QByteArray("<<<");
}

// Each way to fail must look the same to the designer: one tcpError with "Network error", no flow
// and a free busy flag. The second half then uses the same connection object again, to show that a
// failure leaves nothing behind that would spoil the next call.
void tst_SarocConnection::syncFailuresGiveNetworkError()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    ScriptedPeer::Answer answer = ScriptedPeer::ofKind(ScriptedPeer::Kind(kind));
    answer.body = body;
    m_peer->script("GetFlowById", answer);
    auto c = connection();
    // Needed by the silent row, where the peer holds its answer back until the client gives up.
    c->setCallLimits(shortLimits());
    QSignalSpy xml(c.get(), &SarocConnection::flowXmlArrived);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    c->getFlowById(QStringLiteral("3"));
    QCOMPARE(xml.count(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Network error"));
    QVERIFY(!c->isBlocked());

    // The next call works normally.
    m_peer->script("GetFlowById", ScriptedPeer::normal(ScriptedPeer::response(
                                      "GetFlowById", "<flowXml>next</flowXml>")));
    c->getFlowById(QStringLiteral("3"));
    QCOMPARE(xml.count(), 1);
    QCOMPARE(xml.at(0).at(0).toString(), QStringLiteral("next"));
    // Still 1, so the good call added no error of its own to the one counted above.
    QCOMPARE(errors.count(), 1);
}

void tst_SarocConnection::statusFailureIsEmptyWithoutSignal_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("fault") << int(ScriptedPeer::Kind::Fault);
    QTest::newRow("truncated") << int(ScriptedPeer::Kind::Truncated);
    QTest::newRow("closed") << int(ScriptedPeer::Kind::Closed);
    QTest::newRow("silent") << int(ScriptedPeer::Kind::Silent);
}

// Unlike the other synchronous calls, getServerStatus() tells of a failure by an empty string and
// emits no tcpError. Callers therefore have to look at the returned text.
void tst_SarocConnection::statusFailureIsEmptyWithoutSignal()
{
    QFETCH(int, kind);
    ScriptedPeer::Answer answer = ScriptedPeer::ofKind(ScriptedPeer::Kind(kind));
    // The body is the very answer a running server gives. In the truncated row half of it is sent,
    // which shows that a partial answer is not taken for a running server.
    answer.body = ScriptedPeer::response("GetServerStatus", "<result>Server is Running</result>");
    m_peer->script("GetServerStatus", answer);
    auto c = connection();
    c->setCallLimits(shortLimits());
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    QCOMPARE(c->getServerStatus(), QString());
    QCOMPARE(errors.count(), 0);
    QVERIFY(!c->isBlocked());
}

void tst_SarocConnection::noServerListening()
{
    // The port has to be read before the peer goes. connection() can't be used below, because it
    // asks m_peer for the port.
    const int port = m_peer->port();
    m_peer.reset(); // nothing listens on the port any more
    auto c = std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false,
                                               QStringLiteral("RootDesigner"), QString(),
                                               QStringLiteral("127.0.0.1"), port);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    QCOMPARE(c->getServerStatus(), QString());
    QCOMPARE(errors.count(), 0);
    // The same dead port treated in two ways: the status call above left the error count at 0,
    // while this one returns false and raises it to 1. A false from shutdownServer() can thus mean
    // a refusal or a failure, and the signal tells which.
    QCOMPARE(c->shutdownServer(), false);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Network error"));
    QVERIFY(!c->isBlocked());
}

void tst_SarocConnection::syncFlagAnswers_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("shutdown true") << QByteArray("ShutdownServer") << QByteArray("true") << true;
    QTest::newRow("shutdown false") << QByteArray("ShutdownServer") << QByteArray("false")
                                    << false;
    QTest::newRow("clean up") << QByteArray("CleanUpNow") << QByteArray("true") << true;
    // The answer is "1" here, not "true": both are valid spellings of an XML Schema boolean, and
    // both have to be read as true.
    QTest::newRow("no activity") << QByteArray("IsNoActivity") << QByteArray("1") << true;
    QTest::newRow("leave originals") << QByteArray("ClearLeaveOriginalsList")
                                     << QByteArray("true") << true;
}

void tst_SarocConnection::syncFlagAnswers()
{
    QFETCH(QByteArray, operation);
    QFETCH(QByteArray, answer);
    QFETCH(bool, expected);
    m_peer->script(operation, ScriptedPeer::normal(ScriptedPeer::response(
                                  operation, "<result>" + answer + "</result>")));
    auto c = connection();
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    // Starts as the opposite of what is expected, so a branch that left it unassigned would fail
    // the test.
    bool result = !expected;
    // The last branch takes every name not listed before it, which today is
    // ClearLeaveOriginalsList alone. A new data row needs a branch of its own here, or it would
    // call the wrong method. The method of that last branch says "clean" where the operation on
    // the wire says "Clear".
    if (operation == "ShutdownServer")
        result = c->shutdownServer();
    else if (operation == "CleanUpNow")
        result = c->cleanUpNow();
    else if (operation == "IsNoActivity")
        result = c->isNoActivity();
    else
        result = c->cleanLeaveOriginalsList(QStringLiteral("7"), QStringLiteral("12"));
    QCOMPARE(result, expected);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(m_peer->requests().constFirst().operation, operation);
    if (operation == "ClearLeaveOriginalsList")
        QVERIFY(m_peer->requests().constFirst().body.contains(
            "<flowId>7</flowId><objectId>12</objectId>"));
}

// Two records come back as a list in the order of the answer. The signal's first argument is the
// id that was asked for: the scripted answer holds no flow id, so the connection has to add it.
void tst_SarocConnection::flowElementsConvert()
{
    m_peer->script("GetFlowElements",
                   ScriptedPeer::normal(ScriptedPeer::response(
                       "GetFlowElements",
                       "<elements><elementName>In</elementName><elementBackingPath>/a/In"
                       "</elementBackingPath><elementInConnection>0</elementInConnection>"
                       "</elements><elements><elementName>Out \xc3\xa9</elementName>"
                       "<elementBackingPath>/a/Out</elementBackingPath>"
                       "<elementInConnection>2</elementInConnection></elements>")));
    auto c = connection();
    QSignalSpy elements(c.get(), &SarocConnection::flowElementsArrived);
    c->getFlowElements(QStringLiteral("5"));
    QCOMPARE(elements.count(), 1);
    QCOMPARE(elements.at(0).at(0).toString(), QStringLiteral("5"));
    const auto list = elements.at(0).at(1).value<FlowElementList>();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).elementName, QStringLiteral("In"));
    QCOMPARE(list.at(0).elementBackingPath, QStringLiteral("/a/In"));
    QCOMPARE(list.at(0).elementInConnection, 0);
    // The two bytes c3 a9 are one character in UTF-8. Comparing with fromUtf8() catches an answer
    // decoded byte by byte, which would give two characters.
    QCOMPARE(list.at(1).elementName, QString::fromUtf8("Out \xc3\xa9"));
    QCOMPARE(list.at(1).elementInConnection, 2);
}

void tst_SarocConnection::kessikLogsSetNewest_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("newest");
    const QByteArray one = "<kessikLogs><recId>%1</recId><timeStamp>%2</timeStamp><module>m"
                           "</module><flowName>f</flowName><jobName>j</jobName><message>t"
                           "</message><type>info</type></kessikLogs>";
    QByteArray three;
    const char *stamps[] = {"2026-01-02T03:04:05.100Z", "2026-01-02T03:04:06.200Z",
                            "2026-01-02T03:04:07.300Z"};
    // The template is copied before replace(), which changes its array in place. The round with i
    // = 0 gives record id 1 and the stamp ending in 05.100Z; the last gives id 3 and 07.300Z, the
    // newest.
    for (int i = 0; i < 3; ++i)
        three += QByteArray(one).replace("%1", QByteArray::number(i + 1)).replace("%2", stamps[i]);
    // With no record, and in the failed row too, the newest time expected is the one that was
    // sent, so a caller can pass it on to the next query without losing its place. The count of -1
    // in the failed row is not compared, as the test returns earlier.
    QTest::newRow("none") << QByteArray() << false << 0 << "2026-01-01T00:00:00.000Z";
    QTest::newRow("three") << three << false << 3 << "2026-01-02T03:04:07.300Z";
    QTest::newRow("failed") << QByteArray() << true << -1 << "2026-01-01T00:00:00.000Z";
}

// The newest time comes back through the second parameter, which starts as an invalid QDateTime
// here. It must be set in all three rows, the failed call included.
void tst_SarocConnection::kessikLogsSetNewest()
{
    QFETCH(QByteArray, records);
    QFETCH(bool, fails);
    QFETCH(int, count);
    QFETCH(QString, newest);
    m_peer->script("GetKessikLogs",
                   fails ? ScriptedPeer::ofKind(ScriptedPeer::Kind::Fault)
                         : ScriptedPeer::normal(ScriptedPeer::response("GetKessikLogs", records)));
    auto c = connection();
    QSignalSpy logs(c.get(), &SarocConnection::kessikLogsArrived);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    const QString sent = QStringLiteral("2026-01-01T00:00:00.000Z");
    QDateTime latest;
    c->getKessikLogs(sent, latest);
    QCOMPARE(latest.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")), newest);
    // Checked separately, because the comparison above converts to UTC first and would hide a time
    // kept in the local zone.
    QCOMPARE(latest.offsetFromUtc(), 0); // the stamps are UTC
    if (fails) {
        QCOMPARE(logs.count(), 0);
        QCOMPARE(errors.count(), 1);
        return;
    }
    QCOMPARE(errors.count(), 0);
    QCOMPARE(logs.count(), 1);
    QCOMPARE(logs.at(0).at(0).toString(), sent);
    const auto list = logs.at(0).at(1).value<KessikLogRecordList>();
    QCOMPARE(list.size(), count);
    // True for the row with three records; the empty row has nothing to look at. Index 2 is the
    // last record, with id 3.
    if (count) {
        QCOMPARE(list.at(2).recId, 3);
        QCOMPARE(list.at(2).module, QStringLiteral("m"));
        QCOMPARE(list.at(2).type, QStringLiteral("info"));
    }
    QVERIFY(m_peer->requests().constFirst().body.contains(
        "<lastDateTime>2026-01-01T00:00:00.000Z</lastDateTime>"));
}

namespace {

// One asynchronous request: how to issue it, the operation and answer on
// the wire, the one signal expected and a check of its arguments.
struct AsyncCase
{
    const char *name;
    // Gets the connection as a parameter, since the table is built before any connection exists.
    // The lambdas capture values such as the id and hold no reference to a test.
    std::function<void(SarocConnection &)> issue;
    QByteArray operation;
    QByteArray answer; // the Body's content
    // The plain signature as text, without the code that the SIGNAL() macro puts in front;
    // asyncAnswers() adds it.
    const char *signal;
    // A QCOMPARE that fails in here leaves the lambda alone: the test is marked as failed, but
    // asyncAnswers() goes on with its next lines.
    std::function<void(const QList<QVariant> &)> check;
};

// The child elements of one job record. Path and custom1 vary, so that two records of one answer
// can be told apart; the other fields are fixed. Both arguments go in unescaped and must already
// be valid XML text.
QByteArray jobInfoFields(const QByteArray &path, const QByteArray &custom1)
{
    return "<jobPath>" + path + "</jobPath><jobPrefix>_0AB12</jobPrefix>"
           "<jobTicketIsValid>true</jobTicketIsValid><waitingSince>w</waitingSince>"
           "<jobState>s</jobState><enteredState>e</enteredState><submitPoint>sp</submitPoint>"
           "<submitted>sub</submitted><userName>u</userName><custom1>"
        + custom1 + "</custom1><custom2>c2</custom2><custom3>c3</custom3><custom4>c4</custom4>"
                    "<custom5>c5</custom5>";
}

// Builds the whole table anew at each call. The data functions store just a row's index, and the
// tests build the table again and pick the row by it, which works because the content and order
// are the same each time.
QList<AsyncCase> asyncCases()
{
    const QString id = QStringLiteral("7");
    // An answer with a single field. flag("ClearLogs", "result", "false") gives the ClearLogs
    // response around <result>false</result>. The field's name differs between operations (result,
    // xmlString, database, values), so it is passed in, and XML inside a value has to be written
    // with entities.
    auto flag = [](const char *op, const char *field, const char *value) {
        return ScriptedPeer::response(op, QByteArray("<") + field + ">" + value + "</" + field
                                              + ">");
    };
    auto isBool = [](int at, bool value) {
        // Captures by value, because the check is kept in the returned list and runs long after
        // this function's locals are gone. The same holds for the other helpers here.
        return [at, value](const QList<QVariant> &args) { QCOMPARE(args.at(at).toBool(), value); };
    };
    auto isText = [](int at, const QString &value) {
        return [at, value](const QList<QVariant> &args) {
            QCOMPARE(args.at(at).toString(), value);
        };
    };
    // Runs two checks on the same signal, for the rows where more than one argument matters.
    auto both = [](std::function<void(const QList<QVariant> &)> a,
                   std::function<void(const QList<QVariant> &)> b) {
        return [a, b](const QList<QVariant> &args) {
            a(args);
            b(args);
        };
    };
    auto isList = [](const QStringList &value) {
        return [value](const QList<QVariant> &args) {
            QCOMPARE(args.at(0).toStringList(), value);
        };
    };
    // Record answers as the service's binding writes them: the record as
    // the answer element's "result".
    auto submitted = [](const char *op, const QByteArray &resultXml) {
        // The flow in the answer is the fixed <F/>, and the result text varies. In the rows below
        // that have a flag, an empty result text goes with true and a filled one with false. The
        // argument is placed in the XML as it is, so "&lt;R/&gt;" arrives as <R/>.
        return ScriptedPeer::response(op, "<result><outputFlowXml>&lt;F/&gt;</outputFlowXml>"
                                          "<resultXml>"
                                              + resultXml + "</resultXml></result>");
    };
    // An answer of false is still an answer. The first row expects flowStarted with the id
    // although the server said false, and the clearLogs row expects the false to be passed on in
    // logsCleared. Neither may turn into a tcpError.
    return {
        {"startFlow not started", [id](SarocConnection &c) { c.startFlow(id); }, "StartFlow",
         flag("StartFlow", "result", "false"), "flowStarted(QString)", isText(0, id)},
        {"stopFlow", [id](SarocConnection &c) { c.stopFlow(id); }, "StopFlow",
         flag("StopFlow", "result", "true"), "flowStopped(QString)", isText(0, id)},
        {"removeFlow", [id](SarocConnection &c) { c.removeFlow(id); }, "RemoveFlow",
         flag("RemoveFlow", "result", "true"), "flowRemoved(QString,bool)",
         both(isText(0, id), isBool(1, true))},
        {"getUIXml", [](SarocConnection &c) { c.getUIXml(); }, "GetUIXml",
         flag("GetUIXml", "xmlString", "&lt;FlowElements/&gt;"), "uiXmlArrived(QString)",
         isText(0, QStringLiteral("<FlowElements/>"))},
        {"getFlowList", [](SarocConnection &c) { c.getFlowList(); }, "GetFlowList",
         ScriptedPeer::response("GetFlowList", "<flowList>1</flowList><flowList>2</flowList>"),
         "flowListArrived(FlowList)", isList({QStringLiteral("1"), QStringLiteral("2")})},
        {"getAllFlows empty", [](SarocConnection &c) { c.getAllFlows(); }, "GetAllFlows07",
         ScriptedPeer::response("GetAllFlows07", ""), "allFlowsArrived(FlowList)",
         isList({})},
        {"submitFlow fine", [](SarocConnection &c) { c.submitFlow(QStringLiteral("<F/>"), true); },
         "SubmitFlow", submitted("SubmitFlow", ""), "flowSubmitted(QString,QString,bool)",
         both(isText(0, QStringLiteral("<F/>")), isBool(2, true))},
        {"submitFlow problem",
         [](SarocConnection &c) { c.submitFlow(QStringLiteral("<F/>"), false); }, "SubmitFlow",
         submitted("SubmitFlow", "&lt;R/&gt;"), "flowSubmitted(QString,QString,bool)",
         both(isText(1, QStringLiteral("<R/>")), isBool(2, false))},
        {"submitFlowName", [](SarocConnection &c) { c.submitFlowName(QStringLiteral("<F/>")); },
         "SubmitFlowName", submitted("SubmitFlowName", ""),
         "flowNameSubmitted(QString,QString,bool)",
         isBool(2, true)},
        {"importFlow", [](SarocConnection &c) { c.importFlow(QStringLiteral("/x.lmv")); },
         "ImportFlow", submitted("ImportFlow", "&lt;R/&gt;"), "flowImported(QString,QString)",
         both(isText(0, QStringLiteral("<F/>")), isText(1, QStringLiteral("<R/>")))},
        {"exportFlow fine",
         [id](SarocConnection &c) { c.exportFlow(id, QStringLiteral("/x.lmv")); }, "ExportFlow",
         flag("ExportFlow", "result", ""), "flowExported(QString,QString,bool)",
         both(isText(0, id), isBool(2, true))},
        {"exportFlow problem",
         [id](SarocConnection &c) { c.exportFlow(id, QStringLiteral("/x.lmv")); }, "ExportFlow",
         flag("ExportFlow", "result", "No room"), "flowExported(QString,QString,bool)",
         both(isText(1, QStringLiteral("No room")), isBool(2, false))},
        {"getUniqueId", [](SarocConnection &c) { c.getUniqueId(); }, "GetUniqueId",
         flag("GetUniqueId", "uniqueId", "12"), "uniqueIdArrived(QString)",
         isText(0, QStringLiteral("12"))},
        {"submitSettings", [](SarocConnection &c) { c.submitSettings(QStringLiteral("<S/>")); },
         "SubmitSettings", flag("SubmitSettings", "result", "true"), "settingsSubmitted(bool)",
         isBool(0, true)},
        {"getServerSettings", [](SarocConnection &c) { c.getServerSettings(); },
         "GetServerSettings", flag("GetServerSettings", "xmlString", "&lt;S/&gt;"),
         "settingsXmlArrived(QString)", isText(0, QStringLiteral("<S/>"))},
        {"setHoldProperty", [](SarocConnection &c) { c.setHoldProperty(QStringLiteral("<H/>")); },
         "SetHoldProperty", flag("SetHoldProperty", "result", "true"), "holdPropertySet(bool)",
         isBool(0, true)},
        {"getPluginData",
         [](SarocConnection &c) {
             // Three requests report through the same pluginDataReceived signal: this one,
             // getConnectionData and getVariableValue. Their values differ (a, b, x.pdf), and
             // asyncAnswers() compares the operation on the wire as well, so a mix-up would show.
             c.getPluginData(QStringLiteral("t"), QStringLiteral("<F/>"), QStringLiteral("3"),
                             QStringLiteral("p"), QStringLiteral("i"));
         },
         "GetPluginData", ScriptedPeer::response("GetPluginData", "<values>a</values>"),
         "pluginDataReceived(QStringList)", isList({QStringLiteral("a")})},
        {"getConnectionData",
         [](SarocConnection &c) {
             // The six texts go out as objType, flowXml, objectId, connId, propName and
             // objectInfo, in the order of the arguments. They are all strings, so the compiler
             // would not notice two of them swapped; the different values let asyncRequestBodies()
             // do so.
             c.getConnectionData(QStringLiteral("t"), QStringLiteral("<F/>"), QStringLiteral("3"),
                                 QStringLiteral("9"), QStringLiteral("p"), QStringLiteral("i"));
         },
         "GetConnectionData", ScriptedPeer::response("GetConnectionData", "<values>b</values>"),
         "pluginDataReceived(QStringList)", isList({QStringLiteral("b")})},
        {"getVariableValue",
         [](SarocConnection &c) {
             // The first argument becomes the varList entries. The others are grouped in one
             // varInfo element, as job prefix, flow id, property name, object id and the condition
             // flag; asyncRequestBodies() has the exact text.
             c.getVariableValue({QStringLiteral("[Job.Name]")}, QStringLiteral("_0AB12"),
                                QStringLiteral("1"), QStringLiteral("p"), QStringLiteral("3"),
                                true);
         },
         "GetVariableValue", ScriptedPeer::response("GetVariableValue", "<values>x.pdf</values>"),
         "pluginDataReceived(QStringList)", isList({QStringLiteral("x.pdf")})},
        {"getDatabase", [](SarocConnection &c) { c.getDatabase(); }, "GetDatabase",
         flag("GetDatabase", "database", "/l.db"), "databaseInfoArrived(QString)",
         isText(0, QStringLiteral("/l.db"))},
        {"getUserDatabase", [](SarocConnection &c) { c.getUserDatabase(); }, "GetUserDatabase",
         flag("GetUserDatabase", "database", "/u.db"), "userDatabaseInfoArrived(QString)",
         isText(0, QStringLiteral("/u.db"))},
        {"getProgressInfo", [](SarocConnection &c) { c.getProgressInfo(); }, "GetProgressInfo",
         flag("GetProgressInfo", "xmlProgress", "&lt;P/&gt;"), "progressInfoArrived(QString)",
         isText(0, QStringLiteral("<P/>"))},
        {"resetStatistics", [](SarocConnection &c) { c.resetStatistics(); }, "ResetStatistics",
         flag("ResetStatistics", "result", "true"), "statisticsReset(bool)", isBool(0, true)},
        {"clearLogs", [](SarocConnection &c) { c.clearLogs(); }, "ClearLogs",
         flag("ClearLogs", "result", "false"), "logsCleared(bool)", isBool(0, false)},
        {"setApplicationPath",
         [](SarocConnection &c) {
             c.setApplicationPath(QStringLiteral("Tool"), QStringLiteral("/usr/bin/tool"));
         },
         "SetApplicationPath", flag("SetApplicationPath", "result", "true"),
         "applicationPathSet(bool)", isBool(0, true)},
        {"retryJob", [](SarocConnection &c) { c.retryJob(QStringLiteral("/j")); }, "RetryJob",
         flag("RetryJob", "result", "true"), "jobRetried(bool)", isBool(0, true)},
        {"retryJobs", [](SarocConnection &c) { c.retryJobs({QStringLiteral("/j")}); },
         "RetryJobs", flag("RetryJobs", "result", "true"), "jobsRetried(bool)", isBool(0, true)},
        {"retryDashboardItems",
         [](SarocConnection &c) { c.retryDashboardItems({QStringLiteral("4")}); },
         "RetryDashboardItems", flag("RetryDashboardItems", "result", "true"),
         "dashboardItemsRetried(bool)", isBool(0, true)},
        {"getDashboardData", [](SarocConnection &c) { c.getDashboardData(); },
         "GetDashboardData", flag("GetDashboardData", "dataXml", "&lt;D/&gt;"),
         "dashboardDataReceived(QString)", isText(0, QStringLiteral("<D/>"))},
        {"searchForApplication",
         [](SarocConnection &c) { c.searchForApplication(QStringLiteral("Tool")); },
         "SearchForApplication", flag("SearchForApplication", "applicationPath", "/usr/bin/t"),
         "searchForApplicationResultArrived(QString,QString)",
         both(isText(0, QStringLiteral("Tool")), isText(1, QStringLiteral("/usr/bin/t")))},
        {"isPropertyValid",
         [](SarocConnection &c) {
             // The answer's field is named "values" although it holds a single flag. Its signal,
             // propertyIsValid, is shared with the connection variant below, so a receiver can't
             // tell from it which of the two was asked.
             c.isPropertyValid(QStringLiteral("<F/>"), QStringLiteral("3"), QStringLiteral("t"),
                               QStringLiteral("v"));
         },
         "IsPropertyValid", flag("IsPropertyValid", "values", "false"), "propertyIsValid(bool)",
         isBool(0, false)},
        {"isConnectionPropertyValid",
         [](SarocConnection &c) {
             c.isConnectionPropertyValid(QStringLiteral("<F/>"), QStringLiteral("3"),
                                         QStringLiteral("9"), QStringLiteral("t"),
                                         QStringLiteral("v"));
         },
         "IsConnectionPropertyValid", flag("IsConnectionPropertyValid", "values", "true"),
         "propertyIsValid(bool)", isBool(0, true)},
        {"scanFoldersNow", [](SarocConnection &c) { c.scanFoldersNow(QStringLiteral("1")); },
         "ScanFoldersNow", flag("ScanFoldersNow", "result", "true"), "flowScanStarted(bool)",
         isBool(0, true)},
        {"scanNow",
         [](SarocConnection &c) { c.scanNow(QStringLiteral("1"), QStringLiteral("3")); },
         "ScanNow", flag("ScanNow", "result", "true"), "folderScanStarted(bool)",
         isBool(0, true)},
        {"getServerStatusStr", [](SarocConnection &c) { c.getServerStatusStr(); },
         "GetServerStatus", flag("GetServerStatus", "result", "Server is Running"),
         "serverStatusArrived(QString)", isText(0, QStringLiteral("Server is Running"))},
        {"getJobInfo record",
         [](SarocConnection &c) { c.getJobInfo(QStringLiteral("/j/a.pdf"), {}); }, "GetJobInfo",
         ScriptedPeer::response("GetJobInfo",
                                "<result>" + jobInfoFields("/j/a.pdf", "") + "</result>"),
         "jobInfoArrived(MFilesPaneJobInfo)",
         [](const QList<QVariant> &args) {
             // value() gives a default record when the argument is of another type, so the path
             // comparison below would catch that as well. An empty custom1 must stay an empty
             // string, and the "c5" in custom5 shows that the fields after it have not shifted.
             const auto info = args.at(0).value<MFilesPaneJobInfo>();
             QCOMPARE(info.jobPath, QStringLiteral("/j/a.pdf"));
             QCOMPARE(info.jobPrefix, QStringLiteral("_0AB12"));
             QVERIFY(info.jobTicketIsValid);
             QCOMPARE(info.userName, QStringLiteral("u"));
             QCOMPARE(info.custom1, QString());
             QCOMPARE(info.custom5, QStringLiteral("c5"));
         }},
        {"getJobsInfo",
         [](SarocConnection &c) {
             c.getJobsInfo({QStringLiteral("/j/a.pdf"), QStringLiteral("/j/b.pdf")}, {});
         },
         "GetJobsInfo",
         ScriptedPeer::response("GetJobsInfo",
                                "<jobsInfo>" + jobInfoFields("/j/a.pdf", "1") + "</jobsInfo>"
                                    + "<jobsInfo>" + jobInfoFields("/j/b.pdf", "2")
                                    + "</jobsInfo>"),
         "jobsInfoArrived(QList<MFilesPaneJobInfo>)",
         [](const QList<QVariant> &args) {
             // Looks at the second record, which has its own path and custom1, so values carried
             // over from the first one would be noticed.
             const auto infos = args.at(0).value<QList<MFilesPaneJobInfo>>();
             QCOMPARE(infos.size(), 2);
             QCOMPARE(infos.at(1).jobPath, QStringLiteral("/j/b.pdf"));
             QCOMPARE(infos.at(1).custom1, QStringLiteral("2"));
         }},
    };
}

} // namespace

void tst_SarocConnection::asyncAnswers_data()
{
    QTest::addColumn<int>("index");
    const QList<AsyncCase> cases = asyncCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases.at(i).name) << i;
}

// Runs one row of the table: script the answer, send the request, expect exactly one signal with
// the right arguments. Both spies exist before the request is issued, so an early answer is not
// missed.
void tst_SarocConnection::asyncAnswers()
{
    QFETCH(int, index);
    const AsyncCase test = asyncCases().at(index);
    m_peer->script(test.operation, ScriptedPeer::normal(test.answer));
    auto c = connection();
    // SIGNAL() puts the digit 2 in front of a signature, and QSignalSpy's text constructor expects
    // that form. "logsCleared(bool)" becomes "2logsCleared(bool)". A signature the class doesn't
    // have makes the spy invalid, which the next line reports.
    QSignalSpy spy(c.get(), QByteArray(QByteArray("2") + test.signal).constData());
    QVERIFY(spy.isValid());
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    test.issue(*c);
    // Waits for either outcome, so a request that failed ends the wait at once instead of using up
    // the 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() + errors.count() > 0, 30000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(spy.count(), 1);
    test.check(spy.at(0));
    QCOMPARE(m_peer->requests().size(), 1);
    QCOMPARE(m_peer->requests().constFirst().operation, test.operation);
    // The busy flag has to be clear by the time the signal arrives, so that a receiver can issue
    // its next request from its slot.
    QVERIFY(!c->isBlocked());
    // Exactly one signal: nothing further comes.
    QTest::qWait(20);
    QCOMPARE(spy.count(), 1);
}

void tst_SarocConnection::asyncRequestBodies_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("expected");
    const QList<AsyncCase> cases = asyncCases();
    auto find = [&cases](const char *name) {
        for (int i = 0; i < cases.size(); ++i)
            if (qstrcmp(cases.at(i).name, name) == 0)
                return i;
        // A name that is not in the table gives -1. The test checks for that before it calls at(),
        // so a renamed case fails plainly instead of reading out of range.
        return -1;
    };
    QTest::newRow("submit validate")
        << find("submitFlow fine")
        << QByteArray("<flowXml>&lt;F/&gt;</flowXml><validate>true</validate>");
    QTest::newRow("export two texts")
        << find("exportFlow fine") << QByteArray("<id>7</id><filePath>/x.lmv</filePath>");
    QTest::newRow("connection data six texts")
        << find("getConnectionData")
        << QByteArray("<objType>t</objType><flowXml>&lt;F/&gt;</flowXml><objectId>3</objectId>"
                      "<connId>9</connId><propName>p</propName><objectInfo>i</objectInfo>");
    QTest::newRow("variable info")
        << find("getVariableValue")
        << QByteArray("<varList>[Job.Name]</varList><varInfo><jobPrefix>_0AB12</jobPrefix>"
                      "<flowId>1</flowId><propName>p</propName><objectId>3</objectId>"
                      "<isCondition>true</isCondition></varInfo>");
    // Both tags of the request element are part of the expected text, which proves that nothing
    // but the path is sent when there are no columns. In the jobs list row the closing tag right
    // after the last path does the same.
    QTest::newRow("job info without columns")
        << find("getJobInfo record")
        << QByteArray("<sarocservice:GetJobInfo><jobPath>/j/a.pdf</jobPath>"
                      "</sarocservice:GetJobInfo>");
    QTest::newRow("jobs list") << find("getJobsInfo")
                               << QByteArray("<jobsPath>/j/a.pdf</jobsPath><jobsPath>/j/b.pdf"
                                             "</jobsPath></sarocservice:GetJobsInfo>");
}

// Compares what was sent, not what came back, so it waits for the call to end and leaves the
// signals to asyncAnswers(). The expected text is a fragment that must appear in the body as one
// piece, which also fixes the order of its elements.
void tst_SarocConnection::asyncRequestBodies()
{
    QFETCH(int, index);
    QFETCH(QByteArray, expected);
    QVERIFY(index >= 0);
    const AsyncCase test = asyncCases().at(index);
    m_peer->script(test.operation, ScriptedPeer::normal(test.answer));
    auto c = connection();
    test.issue(*c);
    QVERIFY(waitForIdle(*c));
    QCOMPARE(m_peer->requests().size(), 1);
    const QByteArray body = m_peer->requests().constFirst().body;
    QVERIFY2(body.contains(expected), body.constData());
}

void tst_SarocConnection::asyncFailureGivesOnlyNetworkError_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    const QByteArray fields = "<jobPath>/j/a.pdf</jobPath><jobPrefix>_0AB12</jobPrefix>"
                              "<jobTicketIsValid>true</jobTicketIsValid><waitingSince>w"
                              "</waitingSince>";
    const QByteArray wrapped = ScriptedPeer::response("GetJobInfo", "<result>" + fields
                                                                        + "</result>");
    QTest::newRow("fault") << int(ScriptedPeer::Kind::Fault) << QByteArray();
    QTest::newRow("truncated record") << int(ScriptedPeer::Kind::Truncated) << wrapped;
    QTest::newRow("closed") << int(ScriptedPeer::Kind::Closed) << QByteArray();
    QTest::newRow("silent") << int(ScriptedPeer::Kind::Silent) << QByteArray();
    // The body is a complete, correct answer here, so the HTTP status alone has to make the call
    // fail.
    QTest::newRow("http 401") << int(ScriptedPeer::Kind::Status) << wrapped;
    // The record alone in the Body, without the answer element the
    // service's binding writes around it.
    QTest::newRow("bare record") << int(ScriptedPeer::Kind::Normal)
                                 << "<FilesPaneJobInfo>" + fields + "</FilesPaneJobInfo>";
}

// The asynchronous counterpart of the synchronous failure test: the error comes from the request
// thread by way of the event loop, hence the wait. A record that was partly read before the
// failure must not be emitted.
void tst_SarocConnection::asyncFailureGivesOnlyNetworkError()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    ScriptedPeer::Answer answer = ScriptedPeer::ofKind(ScriptedPeer::Kind(kind));
    // Set for all rows, but the peer uses it for Kind::Status alone; the other kinds have a status
    // of their own or none.
    answer.status = 401;
    answer.body = body;
    m_peer->script("GetJobInfo", answer);
    auto c = connection();
    c->setCallLimits(shortLimits());
    QSignalSpy info(c.get(), &SarocConnection::jobInfoArrived);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    c->getJobInfo(QStringLiteral("/j/a.pdf"), {});
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Network error"));
    QCOMPARE(info.count(), 0);
    QVERIFY(!c->isBlocked());
}

void tst_SarocConnection::unknownCodeEmitsNothing()
{
    auto c = connection();
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    QSignalSpy status(c.get(), &SarocConnection::serverStatusArrived);
    // As a request method does: the flag taken for the thread, which
    // clears it after calling nothing.
    c->waitBlocked();
    auto *thread = new SoapCmdThread(c.get(), SoapRequest(1), QString());
    // The thread object is not deleted here. The spy waits until it has deleted itself, and it is
    // connected before start() because a thread with nothing to do may end at once. The pointer
    // must not be used after that.
    QSignalSpy destroyed(thread, &QObject::destroyed);
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(destroyed.count(), 1, 30000);
    QVERIFY(!c->isBlocked());
    QCOMPARE(errors.count(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(m_peer->requestCount(), 0);
}

void tst_SarocConnection::isBlockedUntilTheCallEnded()
{
    // The lambda is called on the spot: it fills in the body of a Held answer and returns the
    // whole. The peer keeps that answer back until release(), which gives the test a call that is
    // surely still running.
    m_peer->script("GetUIXml", [] {
        ScriptedPeer::Answer answer = ScriptedPeer::ofKind(ScriptedPeer::Kind::Held);
        answer.body = ScriptedPeer::response("GetUIXml", "<xmlString>ui</xmlString>");
        return answer;
    }());
    auto c = connection();
    QSignalSpy ui(c.get(), &SarocConnection::uiXmlArrived);
    QVERIFY(!c->isBlocked());
    c->getUIXml(); // returns at once
    // Checked right after the call returned, with no wait between. This holds only if the flag is
    // taken in the calling thread; taken by the request thread, it would depend on which of the
    // two runs first.
    QVERIFY(c->isBlocked());
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 30000);
    QVERIFY(c->isBlocked()); // the call is on the wire, unanswered
    QCOMPARE(ui.count(), 0);
    m_peer->release();
    QTRY_COMPARE_WITH_TIMEOUT(ui.count(), 1, 30000);
    QVERIFY(!c->isBlocked());
    QCOMPARE(ui.at(0).at(0).toString(), QStringLiteral("ui"));
}

void tst_SarocConnection::delayedAnswerWithinItsBound()
{
    // A slow but answering server is served within the bound of its kind;
    // one slower than the bound fails like any other failure.
    m_peer->script("GetServerStatus",
                   ScriptedPeer::normal(ScriptedPeer::response(
                                            "GetServerStatus", "<result>Server is Running</result>"),
                                        300));
    auto c = connection();
    // Runs with the connection's own limits, under which a delay of 300 ms must not matter.
    QCOMPARE(c->getServerStatus(), QStringLiteral("Server is Running"));
    SarocCallLimits limits = shortLimits();
    // 100 ms against an answer 3000 ms late: the gap is wide, so a slow machine does not change
    // the outcome. Scripting the operation again replaces its first answer, and the new limits
    // apply to a connection that has already made a call.
    limits.statusMs = 100;
    m_peer->script("GetServerStatus",
                   ScriptedPeer::normal(ScriptedPeer::response(
                                            "GetServerStatus", "<result>Server is Running</result>"),
                                        3000));
    c->setCallLimits(limits);
    QCOMPARE(c->getServerStatus(), QString());
    QVERIFY(!c->isBlocked());
}

// The first four rows are refusals, after which the file is read again. They include two status
// answers that arrive as HTTP 200 and can be told by their text alone. The last three keep the
// secret: two calls succeeded, and a closed connection says nothing about whether the secret was
// accepted.
void tst_SarocConnection::secretReadAgainAfterRefusal_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<bool>("reread");
    QTest::addColumn<QByteArray>("status"); // GetServerStatus's answer
    const QByteArray none;
    QTest::newRow("fault") << int(ScriptedPeer::Kind::Fault) << QByteArray("GetFlowById") << true
                           << none;
    QTest::newRow("http 401") << int(ScriptedPeer::Kind::Status) << QByteArray("GetFlowById")
                              << true << none;
    QTest::newRow("another server")
        << int(ScriptedPeer::Kind::Normal) << QByteArray("GetServerStatus") << true
        << QByteArray("Incorrect Server. Another Wendro server is Running on the same port.");
    QTest::newRow("secret refused")
        << int(ScriptedPeer::Kind::Normal) << QByteArray("GetServerStatus") << true
        << QByteArray("The designer secret is not accepted by this server");
    QTest::newRow("running") << int(ScriptedPeer::Kind::Normal) << QByteArray("GetServerStatus")
                             << false << QByteArray("Server is Running");
    QTest::newRow("answered") << int(ScriptedPeer::Kind::Normal) << QByteArray("GetFlowById")
                              << false << none;
    QTest::newRow("closed") << int(ScriptedPeer::Kind::Closed) << QByteArray("GetFlowById")
                            << false << none;
}

// The first call goes out with kSecretA and draws the row's answer, then the file changes to
// kSecretB, then a second call follows. Its header shows what the connection did: kSecretB after a
// refusal, otherwise kSecretA although the file holds another. The rows without a refusal thus
// prove that the secret is kept between calls.
void tst_SarocConnection::secretReadAgainAfterRefusal()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, operation);
    QFETCH(bool, reread);
    QFETCH(QByteArray, status);
    ScriptedPeer::Answer answer = ScriptedPeer::ofKind(ScriptedPeer::Kind(kind));
    answer.status = 401;
    // The status operation needs its text in "result", the flow operation its XML in "flowXml".
    // With the wrong field the "answered" row would turn into a failure.
    answer.body = operation == "GetServerStatus"
        ? ScriptedPeer::response(operation, "<result>" + status + "</result>")
        : ScriptedPeer::response(operation, "<flowXml>x</flowXml>");
    m_peer->script(operation, answer);
    m_peer->script("CleanUpNow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "CleanUpNow", "<result>true</result>")));
    auto c = connection();
    if (operation == "GetServerStatus")
        c->getServerStatus();
    else
        c->getFlowById(QStringLiteral("1"));
    // The server was set up again meanwhile, with a new secret.
    writeSecret(kSecretB);
    // The peer answers as scripted whatever the credentials are, so this succeeds with either
    // secret and the headers decide the test.
    QVERIFY(c->cleanUpNow());
    const QList<ScriptedPeer::Request> requests = m_peer->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(header(requests.at(0).head, "Authorization"), basic("RootDesigner;Lomvard", kSecretA));
    QCOMPARE(header(requests.at(1).head, "Authorization"),
             basic("RootDesigner;Lomvard", reread ? kSecretB : kSecretA));
}

// The scripted Fault is the refusal that makes a connection read the file again when it took its
// secret from there. With a password given, the second call must still send that password,
// although the file holds kSecretA.
void tst_SarocConnection::explicitPasswordIsUsedAsGiven()
{
    m_peer->script("GetFlowById", ScriptedPeer::ofKind(ScriptedPeer::Kind::Fault));
    auto c = connection(QStringLiteral("given"));
    c->getFlowById(QStringLiteral("1"));
    c->getFlowById(QStringLiteral("1"));
    const QList<ScriptedPeer::Request> requests = m_peer->requests();
    QCOMPARE(requests.size(), 2);
    for (const ScriptedPeer::Request &r : requests)
        QCOMPARE(header(r.head, "Authorization"), basic("RootDesigner;Lomvard", "given"));
    QCOMPARE(c->passwd(), QStringLiteral("given"));
}

namespace {
// At file scope because qInstallMessageHandler() takes a plain function, which can't capture
// anything.
QStringList g_qtMessages; // Qt messages of the secretNeverLogged test
// Request threads may write messages while the test's thread does, so the list is guarded on both
// the writing and the reading side.
std::mutex g_qtMessagesMutex;
void keepQtMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    std::lock_guard<std::mutex> locker(g_qtMessagesMutex);
    g_qtMessages.append(text);
}
} // namespace

void tst_SarocConnection::secretNeverLogged()
{
    // Neither the log nor Qt's message output sees the secret, whatever
    // failed.
    TestSupport::LogCapture capture;
    // From here on Qt's messages go into g_qtMessages and are no longer printed.
    const QtMessageHandler previous = qInstallMessageHandler(keepQtMessage);
    m_peer->script("GetFlowById", ScriptedPeer::ofKind(ScriptedPeer::Kind::Fault));
    m_peer->script("GetUIXml", ScriptedPeer::ofKind(ScriptedPeer::Kind::Truncated));
    auto c = connection();
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    c->getFlowById(QStringLiteral("1"));
    // GetFlowStatus is not scripted, so the peer's fallback answers it with a Fault. Together with
    // the scripted Fault and the truncated answer that makes the three errors awaited below.
    c->getFlowStatus(QStringLiteral("1"));
    c->getUIXml();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 3, 30000);
    qInstallMessageHandler(previous);
    const QString secret = QString::fromLatin1(kSecretA);
    for (const DVCore::LogMessage &m : capture.messages()) {
        // The text fields are joined so that one search covers them all. The separator is not part
        // of the secret, so it can't hide a match within a field. A text field added to the log
        // message has to be added here too, or it goes unsearched.
        const QString all = QStringList{m.module, m.operation, m.argument, m.ticket, m.flow,
                                        m.element, m.user, m.folder, m.outfolder, m.file,
                                        m.outfile}
                                .join(QLatin1Char('|'));
        QVERIFY2(!all.contains(secret), qPrintable(all));
    }
    std::lock_guard<std::mutex> locker(g_qtMessagesMutex);
    for (const QString &text : g_qtMessages)
        QVERIFY2(!text.contains(secret), qPrintable(text));
    // An exact comparison, which also shows that no detail of the failure, the secret included,
    // reaches the receivers of the signal.
    for (const QList<QVariant> &args : errors)
        QCOMPARE(args.at(0).toString(), QStringLiteral("Network error"));
}

// Walks over the limit in single steps. After 30 calls a renewal request changes nothing; the 31st
// call makes the proxy worn, the next request replaces it and the count starts at 0 again.
void tst_SarocConnection::proxyRenewedAfterMoreThanThirtyCalls()
{
    m_peer->script("CleanUpNow", ScriptedPeer::normal(ScriptedPeer::response(
                                     "CleanUpNow", "<result>true</result>")));
    auto c = connection();
    for (int i = 0; i < SarocConnection::kRequestsPerProxy; ++i)
        QVERIFY(c->cleanUpNow());
    // The literal 30 ties the constant to its value: if kRequestsPerProxy is changed, this line
    // fails and the test has to be looked at.
    QCOMPARE(c->requestCount(), 30);
    c->renewProxyIfWorn();
    QCOMPARE(c->proxyRenewals(), 0);
    QCOMPARE(c->requestCount(), 30);
    QVERIFY(c->cleanUpNow());
    c->renewProxyIfWorn();
    QCOMPARE(c->proxyRenewals(), 1);
    QCOMPARE(c->requestCount(), 0);
    QVERIFY(!c->isBlocked());
    // The new proxy carries the endpoint and credentials.
    QVERIFY(c->cleanUpNow());
    // Looks at the last request, which is the one the new proxy sent.
    QCOMPARE(header(m_peer->requests().constLast().head, "Authorization"),
             basic("RootDesigner;Lomvard", kSecretA));
}

// Calls made on a proxy whose gSOAP context is gone must return 16, leave their output as it was
// and send nothing. Three operations stand for the different kinds of output: a text, a flag and a
// record.
void tst_SarocConnection::proxyWithoutContextGives16()
{
    sarocservice::Service proxy;
    QVERIFY(proxy.soap);
    // The order is gSOAP's own: destroy the objects, release the remaining data, then free the
    // context that managed both. The pointer is set to null afterwards, since it would otherwise
    // still name freed memory.
    soap_destroy(proxy.soap);
    soap_end(proxy.soap);
    soap_free(proxy.soap);
    proxy.soap = nullptr;
    const QByteArray endpoint = "http://127.0.0.1:" + QByteArray::number(m_peer->port());
    // The proxy gets a bare pointer into the array's buffer, so the array has to stay alive and
    // unchanged during the calls below.
    proxy.endpoint = endpoint.constData();
    std::wstring xml = L"untouched";
    QCOMPARE(proxy.sarocservice__GetFlowById(L"1", xml), 16);
    QCOMPARE(xml, std::wstring(L"untouched"));
    // Starts as true so that a call which cleared its output on failure would be noticed; the text
    // above starts as "untouched" for the same reason.
    bool result = true;
    QCOMPARE(proxy.sarocservice__CleanUpNow(result), 16);
    QVERIFY(result);
    sarocservice::sarocservice__GetJobDatasetsResponse datasets;
    QCOMPARE(proxy.sarocservice__GetJobDatasets(L"j", datasets), 16);
    // The endpoint names a peer that does listen, so a count of 0 means that the calls stopped
    // before the network.
    QCOMPARE(m_peer->requestCount(), 0);
}

void tst_SarocConnection::connectionGoneBeforeAnswer()
{
    m_peer->script("GetUIXml", ScriptedPeer::normal(ScriptedPeer::response(
                                   "GetUIXml", "<xmlString>ui</xmlString>")));
    auto c = connection();
    c->getUIXml();
    // The call ends; its answer waits in the event queue while the
    // connection goes.
    for (int i = 0; i < 600 && c->isBlocked(); ++i)
        QThread::msleep(50);
    // The wait above sleeps instead of turning the event loop. waitForIdle() would deliver the
    // answer while the connection still exists, and the case this test is for would not occur.
    QVERIFY(!c->isBlocked());
    c.reset();
    QCoreApplication::sendPostedEvents();
    // Objects marked with deleteLater() are not destroyed by processEvents() at this point, so
    // their events are sent explicitly. The test passes when none of these steps touches the
    // destroyed connection.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // Confirms that the call did reach the peer, so there was an answer under way when the
    // connection went.
    QCOMPARE(m_peer->requestCount(), 1);
}

// The checker asks for the status from its own side while the test sends eight dashboard requests
// over the same connection. The busy flag has to keep the two apart, and the peer's highest number
// of calls in hand, 1, shows that it did.
void tst_SarocConnection::checkerAndRequestsNeverOverlap()
{
    // Every answer a little late, so calls that overlapped would meet at
    // the peer.
    m_peer->script("GetServerStatus",
                   ScriptedPeer::normal(ScriptedPeer::response(
                                            "GetServerStatus", "<result>Server is Running</result>"),
                                        15));
    m_peer->script("GetDashboardData",
                   ScriptedPeer::normal(ScriptedPeer::response("GetDashboardData",
                                                               "<dataXml>d</dataXml>"),
                                        15));
    auto c = connection();
    Omvika::ApplicationController::setSarocConnection(c.get());
    Omvika::ServerRunningChecker checker(1);
    QSignalSpy data(c.get(), &SarocConnection::dashboardDataReceived);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    checker.start();
    const int rounds = 8;
    for (int i = 0; i < rounds; ++i) {
        c->getDashboardData(); // waits while the checker's call runs
        // Waits for each round's answer before the next request, so the count goes 1, 2 and so on
        // up to 8.
        QTRY_COMPARE_WITH_TIMEOUT(data.count(), i + 1, 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(checker.isServerRunning(), 30000);
    // The checker uses the connection through the controller. It is stopped first, then the
    // controller's pointer is cleared, and the connection itself goes last, at the end of the
    // test.
    checker.stop();
    Omvika::ApplicationController::setSarocConnection(nullptr);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(m_peer->maxInFlight(), 1);
    int statusCalls = 0;
    // The comparison counts as 1 or 0. At least one status call must have been made; otherwise the
    // highest number of 1 would prove nothing.
    for (const ScriptedPeer::Request &r : m_peer->requests())
        statusCalls += r.operation == "GetServerStatus";
    QVERIFY(statusCalls >= 1);
}

void tst_SarocConnection::jobColumnsOnTheWire_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("columns");
    QTest::newRow("no paths, no columns") << QStringList() << 0;
    // Seven is more than the five custom fields a job record has in an answer, so this row shows
    // that the request's columns are not cut to that number.
    QTest::newRow("seven columns") << QStringList{QStringLiteral("/j/a.pdf")} << 7;
}

// The answer is fixed and has nothing to do with the request: even without a path one job comes
// back, and it must be passed on. The request is then checked for the number of paths and columns
// and for the columns' order.
void tst_SarocConnection::jobColumnsOnTheWire()
{
    QFETCH(QStringList, paths);
    QFETCH(int, columns);
    // The server answers what it answers; the designer passes it on.
    m_peer->script("GetJobsInfo",
                   ScriptedPeer::normal(ScriptedPeer::response(
                       "GetJobsInfo", "<jobsInfo><jobPath>/j/z.pdf</jobPath></jobsInfo>")));
    QList<MCustomColumn> list;
    // Gives the expressions e0 to e6 for seven columns, so a column that was dropped or moved can
    // be told from the others.
    for (int i = 0; i < columns; ++i)
        list.append(MCustomColumn{QStringLiteral("scriptexp"), QStringLiteral("e%1").arg(i)});
    auto c = connection();
    QSignalSpy infos(c.get(), &SarocConnection::jobsInfoArrived);
    c->getJobsInfo(paths, list);
    QTRY_COMPARE_WITH_TIMEOUT(infos.count(), 1, 30000);
    const auto answered = infos.at(0).at(0).value<QList<MFilesPaneJobInfo>>();
    QCOMPARE(answered.size(), 1);
    QCOMPARE(answered.at(0).jobPath, QStringLiteral("/j/z.pdf"));
    // The scripted record has no such element, so this is the value a missing flag has to take.
    QCOMPARE(answered.at(0).jobTicketIsValid, false);
    const QByteArray body = m_peer->requests().constFirst().body;
    QCOMPARE(body.count("<jobsPath>"), paths.size());
    QCOMPARE(body.count("<customCols>"), columns);
    QByteArray expected;
    for (int i = 0; i < columns; ++i)
        expected += "<customCols><editorType>scriptexp</editorType><expression>e"
            + QByteArray::number(i) + "</expression></customCols>";
    // The columns must stand in order and right before the closing tag, so after the paths.
    // Without columns the expected text is just the closing tag, and the count of 0 above does the
    // checking.
    QVERIFY2(body.contains(expected + "</sarocservice:GetJobsInfo>"), body.constData());
}

void tst_SarocConnection::datasetsConvert()
{
    m_peer->script("GetJobDatasets",
                   ScriptedPeer::normal(ScriptedPeer::response(
                       "GetJobDatasets",
                       "<datasets><name>Xml</name><model>XML</model><body>&lt;a/&gt;</body>"
                       "<error></error></datasets><datasets><name>Empty</name><model>Opaque"
                       "</model><body></body><error>gone</error></datasets>")));
    auto c = connection();
    QList<JobDataset> received;
    // The signal hands out its list by reference, which is good for the time of the call, so the
    // handler copies the list into a local of the test.
    connect(c.get(), &SarocConnection::datasetsArrived, this,
            [&received](QList<JobDataset> &datasets) { received = datasets; });
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    c->getDatasets(QStringLiteral("_0AB12"));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 30000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(received.at(0).name, QStringLiteral("Xml"));
    QCOMPARE(received.at(0).model, QStringLiteral("XML"));
    // The body is kept as bytes, with the entities of the transport resolved: "&lt;a/&gt;" becomes
    // <a/>.
    QCOMPARE(received.at(0).body, QByteArray("<a/>"));
    QCOMPARE(received.at(1).body, QByteArray());
    // A dataset with an error of its own is a normal record with an empty body. It is not a failed
    // call, so the error count above stays 0.
    QCOMPARE(received.at(1).error, QStringLiteral("gone"));
    QVERIFY(m_peer->requests().constFirst().body.contains("<jobId>_0AB12</jobId>"));
}

void tst_SarocConnection::recordsAreValues()
{
    // No values are given on purpose: the numbers and flags have to start at 0 and false by
    // themselves, since an answer may leave elements out.
    const MFilesPaneJobInfo info;
    QVERIFY(info.jobPath.isEmpty() && info.custom5.isEmpty() && !info.jobTicketIsValid);
    const KessikFlowElement element;
    QVERIFY(element.elementName.isEmpty() && element.elementInConnection == 0);
    const KessikLogRecord record;
    QVERIFY(record.timeStamp.isEmpty() && record.type.isEmpty() && record.recId == 0);
    // A copy keeps its values when the original is assigned anew.
    KessikLogRecord original{4, QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("f"),
                             QStringLiteral("j"), QStringLiteral("msg"), QStringLiteral("info")};
    // The original is then reset and changed. The copy must keep id 4 and the text "msg", as the
    // records travel in signal arguments and outlive the variables they were made from.
    const KessikLogRecord copy = original;
    original = KessikLogRecord{};
    original.message = QStringLiteral("other");
    QCOMPARE(copy.recId, 4);
    QCOMPARE(copy.message, QStringLiteral("msg"));
    QCOMPARE(original.recId, 0);
}

void tst_SarocConnection::endOfTheProgramCutsCallsToASilentServer()
{
    // Bounds as the designer has them: two minutes for an ordinary call.
    // After SIGTERM the calls still go through while the server answers
    // (the close's own requests); a call to a server that answers nothing
    // is cut a few seconds after the signal, in the request thread and in
    // the thread that waits for it alike.
    InstanceHandOver::callOnTermination(this, {});
    // -1 stands for "no signal so far". It holds as long as no earlier test in this process has
    // raised one, which is why this test runs last.
    QCOMPARE(InstanceHandOver::msSinceTerminationRequest(), qint64(-1));
    m_peer->script("GetServerStatus", ScriptedPeer::normal(ScriptedPeer::response(
                                          "GetServerStatus", "<result>Server is Running</result>")));
    m_peer->script("GetJobInfo", ScriptedPeer::ofKind(ScriptedPeer::Kind::Silent));
    auto c = connection();
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    // raise() signals the calling thread and returns after the handler has run. Using a thread of
    // its own delivers the signal outside the test's main thread, and after join() the request
    // must already be noted.
    std::thread signaller([] { ::raise(SIGTERM); });
    signaller.join();
    QVERIFY(InstanceHandOver::terminationRequested());
    QVERIFY(InstanceHandOver::msSinceTerminationRequest() >= 0);
    QCOMPARE(c->getServerStatus(), QStringLiteral("Server is Running"));

    c->getJobInfo(QStringLiteral("/j/a.pdf"), {});
    // The status call was the first request, so a count of 2 means that GetJobInfo has reached the
    // silent peer and is waiting there.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->requestCount() == 2, 30000);
    QVERIFY(c->isBlocked());
    // Waits for the request thread's call to end, then is cut itself.
    QCOMPARE(c->getServerStatus(), QString());
    const qint64 ended = sinceSignal.elapsed();
    // The limits were not shortened, so an ordinary call could take two minutes. Ending within 30
    // seconds of the signal means that both calls were cut by the termination and not by their own
    // bound.
    QVERIFY2(ended < 30000, qPrintable(QString::number(ended)));
    // One error for two failed calls: it belongs to getJobInfo(), since a failed status call gives
    // an empty text and no signal.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QVERIFY(!c->isBlocked());

    // From then on no call waits for the server.
    m_peer->script("GetServerStatus", ScriptedPeer::ofKind(ScriptedPeer::Kind::Silent));
    QElapsedTimer late;
    late.start();
    QCOMPARE(c->getServerStatus(), QString());
    // The time runs from this call and not from the signal. The grace time has been used up by
    // now, so the call has to end soon although the peer stays silent.
    QVERIFY2(late.elapsed() < 5000, qPrintable(QString::number(late.elapsed())));
}

QTEST_GUILESS_MAIN(tst_SarocConnection)
#include "tst_sarocconnection.moc"
