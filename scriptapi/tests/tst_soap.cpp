#include "filestestsupport.h"
#include "soaptestsupport.h"
#include "scriptapi/network/soap.h"
#include "scriptapi/network/soapmapping.h"
#include "scriptapi/network/soapthread.h"
#include "tests/support/logcapture.h"
#include <QCryptographicHash>
#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QElapsedTimer>
#include <QJSValueIterator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <atomic>
#include <memory>

using FilesTest::js;
using Network8::SOAP;
using Network8::SOAP_ex;
using SoapTest::SoapPeer;
using TestSupport::LogCapture;

namespace {

// Makes SOAP messages as a script's new on "SOAP" does.
class SoapFactory : public QObject
{
    Q_OBJECT
public:
    explicit SoapFactory(FilesTest::Call &call) : m_call(call) {}
    Q_INVOKABLE QJSValue create(const QJSValue &arguments)
    {
        QJSValueList list;
        const int count = arguments.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < count; ++i)
            list.append(arguments.property(quint32(i)));
        return m_call.engine.newQObject(
            SOAP_ex::create(list, m_call.frame.get(), nullptr, &m_call.engine));
    }

private:
    FilesTest::Call &m_call;
};

// A call whose scripts see the class "SOAP": SOAP.request, SOAP.send and
// new SOAP(...). Logs go to the process-wide log, as the script host sets
// it up.
struct SoapCall : FilesTest::Call
{
    SOAP soapClass{frame.get(), nullptr, &engine};
    SoapFactory factory{*this};

    SoapCall()
    {
        QJSEngine::setObjectOwnership(&soapClass, QJSEngine::CppOwnership);
        QJSEngine::setObjectOwnership(&factory, QJSEngine::CppOwnership);
        expose(QStringLiteral("soapClass"), &soapClass);
        expose(QStringLiteral("soapFactory"), &factory);
        engine.evaluate(QStringLiteral(
            "function SOAP() { return soapFactory.create(Array.prototype.slice.call(arguments)); }"
            "SOAP.request = function(u, r, a) { return soapClass.request(u, r, a); };"
            "SOAP.send = function(u, r, a) { soapClass.send(u, r, a); };"));
    }
    QJSValue check(const QString &script)
    {
        const QJSValue value = engine.evaluate(script);
        if (value.isError())
            qWarning("script error: %s", qPrintable(value.toString()));
        return value;
    }
};

QString url(const SoapPeer &peer, const QString &path = QStringLiteral("/svc"))
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(peer.port()).arg(path);
}

QByteArray quoteAnswer()
{
    return SoapTest::answer(
        200, "OK",
        SoapTest::envelope("<m:GetQuoteResponse xmlns:m=\"urn:quotes\">"
                           "<price type=\"xsd:float\">12.5</price><name>Z\xc3\xbcrich</name>"
                           "</m:GetQuoteResponse>",
                           "<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
}

QByteArray faultAnswer()
{
    return SoapTest::answer(
        500, "Internal Server Error",
        SoapTest::envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                           "<faultstring>Quote not found</faultstring></SOAP-ENV:Fault>"));
}

// A port nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

QDomElement child(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name);
}

QStringList childNames(const QDomElement &element)
{
    QStringList names;
    for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        names.append(c.tagName());
    return names;
}

QDomDocument parsed(const QString &text)
{
    QDomDocument document;
    Network8::parseMessage(text, document);
    return document;
}

// The native message object behind a script variable.
SOAP_ex *messageOf(SoapCall &call, const QString &variable)
{
    return qobject_cast<SOAP_ex *>(call.engine.globalObject().property(variable).toQObject());
}

} // namespace

class tst_Soap : public QObject
{
    Q_OBJECT
private slots:
    void requestSendsHttp10PostInHeaderOrder();
    void requestLineCarriesOnlyThePath_data();
    void requestLineCarriesOnlyThePath();
    void faultAnswerIsLoggedAndReturned();
    void answersWithoutBody_data();
    void answersWithoutBody();
    void answerEnds_data();
    void answerEnds();
    void answerIsDecodedByItsEncoding();
    void selfSignedCertificateIsRefused();
    void refusedConnectionFails();
    void endlessAnswerIsCutAtTheLimit();
    void stalledAnswerTimesOut();
    void limitsComeBackToTheirDefaults();
    void datesGoAsTypedInstants();
    void abortFromAnotherThreadEndsTheExchange();
    void abortedRunSendsNothing();
    void abortCallFromAnotherThread();
    void twoCallersAtOnce();
    void actionWithLineBreakIsRefused();
    void userInfoIsNotLogged();
    void twoRequestsSendTheirOwnValues();
    void sendDropsTheAnswer();
    void byteArraysGoAsBase64AndComeBack();
    void newMessageForms();
    void headerGoesBeforeBodyAndNullRemoves();
    void writeToFileAndReadBack();
    void passwordDigestToken();
    void passwordTextToken();
    void securityAddedTwiceLeavesOne();
    void securityDeclaredOnEnvelopeIsReplaced();
    void requestMessageGivesResponseObject();
    void requestMessageFailureGivesEmptyEnvelope();
    void passwordsNeverReachTheLog();
};

void tst_Soap::requestSendsHttp10PostInHeaderOrder()
{
    LogCapture capture;
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    SoapCall call;
    const QString address = url(peer, QStringLiteral("/svc/quote.asmx?op=GetQuote"));
    const QJSValue result = call.check(
        QStringLiteral("var r = SOAP.request(%1, {'urn:quotes:GetQuote': {symbol: 'Ä€'}},"
                       " 'urn:quotes#GetQuote');"
                       "var m = r['urn:quotes:GetQuoteResponse']; [m.price, m.name]")
            .arg(js(address)));
    QCOMPARE(result.property(0).toNumber(), 12.5);
    QCOMPARE(result.property(1).toString(), QStringLiteral("Zürich"));

    QCOMPARE(peer.requests().size(), 1);
    const QByteArray request = peer.requests().first();
    const QByteArray body = SoapTest::requestBody(request);
    QList<QByteArray> head;
    for (const QByteArray &line : SoapTest::requestHead(request))
        head.append(line.trimmed());
    // The port is not the default one: the Host field names it.
    QCOMPARE(head, QList<QByteArray>({"POST /svc/quote.asmx HTTP/1.0",
                                      "Host: 127.0.0.1:" + QByteArray::number(peer.port()),
                                      "Content-Type: text/xml; charset=\"utf-8\"",
                                      "SOAPAction: urn:quotes#GetQuote",
                                      "content-length: " + QByteArray::number(body.size())}));
    QVERIFY(body.contains("\xc3\x84\xe2\x82\xac")); // UTF-8
    const QDomDocument sent = parsed(QString::fromUtf8(body));
    const QDomElement call1 =
        child(sent.documentElement(), QStringLiteral("SOAP-ENV:Body")).firstChildElement();
    QCOMPARE(call1.tagName().section(QLatin1Char(':'), 1), QStringLiteral("GetQuote"));
    QCOMPARE(call1.firstChildElement(QStringLiteral("symbol")).text(), QStringLiteral("Ä€"));

    QVERIFY(capture.waitFor(QStringLiteral("Finished SOAP request")));
    QVERIFY(capture.contains(DVCore::SevInfo, QStringLiteral("Starting SOAP request to [%1]"),
                             address));
    QVERIFY2(capture.operations(DVCore::SevError).isEmpty(), qPrintable(capture.dump()));
}

void tst_Soap::requestLineCarriesOnlyThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no path") << "" << QByteArray("POST / HTTP/1.0");
    QTest::newRow("query and fragment") << "/a%20b/c.asmx?wsdl&x=1#part"
                                        << QByteArray("POST /a%20b/c.asmx HTTP/1.0");
}

void tst_Soap::requestLineCarriesOnlyThePath()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, line);
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    QString error;
    QVERIFY(!Network8::SOAPThread::request(url(peer, path), QStringLiteral("<x/>"),
                                           QStringLiteral("a"), &error)
                 .isEmpty());
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(SoapTest::requestHead(peer.requests().first()).first().trimmed(), line);
}

void tst_Soap::faultAnswerIsLoggedAndReturned()
{
    LogCapture capture;
    SoapPeer peer([](const QByteArray &) { return faultAnswer(); });
    SoapCall call;
    const QJSValue result = call.check(
        QStringLiteral("var r = SOAP.request(%1, {Get: {id: 1}}, 'Get');"
                       "r['http://schemas.xmlsoap.org/soap/envelope/:Fault'].faultstring")
            .arg(js(url(peer))));
    QCOMPARE(result.toString(), QStringLiteral("Quote not found"));
    QVERIFY(capture.waitFor(QStringLiteral("Finished SOAP request")));
    QVERIFY2(capture.contains(DVCore::SevError, QStringLiteral("Error processing SOAP request: [%1]"),
                              QStringLiteral("500: Internal Server Error")),
             qPrintable(capture.dump()));
    QVERIFY(capture.find(QStringLiteral("HTTP response: [%1]"))
                .argument.startsWith(QLatin1String("HTTP/1.0 500 Internal Server Error")));
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Server returned error: [%1]"),
                             QStringLiteral("Quote not found")));
    QVERIFY(!capture.contains(QStringLiteral("Last HTTP response is not available.")));
}

void tst_Soap::answersWithoutBody_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("unparsable"); // "Response cannot be parsed." logged
    QTest::newRow("html error page")
        << SoapTest::answer(404, "Not Found", "<html><body>no</body></html>") << true;
    QTest::newRow("envelope with s:Body")
        << SoapTest::answer(200, "OK",
                            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                            "<s:Body><a>1</a></s:Body></s:Envelope>")
        << true;
    QTest::newRow("no xml") << SoapTest::answer(200, "OK", "plain text") << true;
    QTest::newRow("empty answer") << SoapTest::answer(200, "OK", "") << false;
}

void tst_Soap::answersWithoutBody()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, unparsable);
    LogCapture capture;
    SoapPeer peer([answer](const QByteArray &) { return answer; });
    SoapCall call;
    QVERIFY(call.check(QStringLiteral("SOAP.request(%1, {a: 'b'}, 'x')").arg(js(url(peer))))
                .isNull());
    QVERIFY(capture.waitFor(QStringLiteral("Finished SOAP request")));
    QCOMPARE(capture.contains(DVCore::SevError, QStringLiteral("Response cannot be parsed.")),
             unparsable);
}

void tst_Soap::answerEnds_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close");
    const QByteArray body = SoapTest::envelope("<r><v>done</v></r>");
    QTest::newRow("content-length, connection kept") << SoapTest::answer(200, "OK", body) << false;
    QTest::newRow("until close") << SoapTest::answer(200, "OK", body, false) << true;
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    chunked += QByteArray::number(20, 16) + "\r\n" + body.left(20) + "\r\n";
    chunked += QByteArray::number(body.size() - 20, 16) + "; ext=1\r\n" + body.mid(20) + "\r\n";
    chunked += "0\r\n\r\n";
    QTest::newRow("chunked, connection kept") << chunked << false;
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + SoapTest::answer(200, "OK", body) << true;
}

void tst_Soap::answerEnds()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    SoapPeer peer([answer](const QByteArray &) { return answer; }, nullptr, close);
    SoapCall call;
    QCOMPARE(call.check(QStringLiteral("SOAP.request(%1, {}, 'x').r.v").arg(js(url(peer))))
                 .toString(),
             QStringLiteral("done"));
}

void tst_Soap::answerIsDecodedByItsEncoding()
{
    SoapPeer peer([](const QByteArray &) {
        return SoapTest::answer(200, "OK",
                                SoapTest::envelope("<r><v>\xe4\xf6</v></r>",
                                                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"));
    });
    SoapCall call;
    QCOMPARE(call.check(QStringLiteral("SOAP.request(%1, {}, 'x').r.v").arg(js(url(peer))))
                 .toString(),
             QStringLiteral("äö"));
    // A response object holds the text as Unicode and says no other encoding.
    QCOMPARE(call.check(QStringLiteral("var answer = new SOAP().requestMessage(%1, 'x');"
                                       "answer.getBody().r.v")
                            .arg(js(url(peer))))
                 .toString(),
             QStringLiteral("äö"));
    const QString message = messageOf(call, QStringLiteral("answer"))->message();
    QVERIFY2(!message.section(QLatin1Char('\n'), 0, 0).contains(QLatin1String("encoding")),
             qPrintable(message));
}

void tst_Soap::selfSignedCertificateIsRefused()
{
    SoapTest::SelfSigned tls;
    QVERIFY2(tls.ok(), qPrintable(tls.error));
    LogCapture capture;
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); }, &tls);
    SoapCall call;
    const QString address = QStringLiteral("https://127.0.0.1:%1/svc").arg(peer.port());
    QVERIFY(call.check(QStringLiteral("SOAP.request(%1, {a: 1}, 'x')").arg(js(address))).isNull());
    QVERIFY(capture.waitFor(QStringLiteral("Finished SOAP request")));
    QVERIFY2(capture.contains(DVCore::SevError, QStringLiteral("SSL Error: [%1]")),
             qPrintable(capture.dump()));
    QVERIFY(!capture.find(QStringLiteral("SSL Error: [%1]")).argument.isEmpty());
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Error processing SOAP request: [%1]")));
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Last HTTP response is not available.")));
    QVERIFY(peer.requests().isEmpty()); // nothing went over the refused connection
}

void tst_Soap::refusedConnectionFails()
{
    LogCapture capture;
    SoapCall call;
    const QString address = QStringLiteral("http://127.0.0.1:%1/svc").arg(closedPort());
    QVERIFY(call.check(QStringLiteral("SOAP.request(%1, {a: 1}, 'x')").arg(js(address))).isNull());
    QVERIFY(capture.waitFor(QStringLiteral("Finished SOAP request")));
    QVERIFY2(capture.contains(DVCore::SevError, QStringLiteral("Error processing SOAP request: [%1]"),
                              QStringLiteral("Connection refused")),
             qPrintable(capture.dump()));
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Last HTTP response is not available.")));
    QVERIFY(!capture.contains(QStringLiteral("Response cannot be parsed.")));
}

// A server that answers every request with a head and then an endless body
// (bounded here: it stops after `cap` bytes or when the client is gone).
class EndlessPeer : public QThread
{
public:
    explicit EndlessPeer(qint64 cap) : m_cap(cap)
    {
        start();
        m_ready.acquire();
    }
    ~EndlessPeer() override { wait(); }
    quint16 port() const { return m_port; }
    qint64 sent() const { return m_sent.load(); }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        if (!server.waitForNewConnection(30000))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        QByteArray request;
        while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(10000))
            request += socket->readAll();
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>");
        const QByteArray chunk(64 * 1024, 'x');
        while (m_sent.load() < m_cap && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(chunk);
            if (!socket->waitForBytesWritten(10000))
                break;
            m_sent.fetch_add(chunk.size());
        }
    }

private:
    QSemaphore m_ready;
    quint16 m_port = 0; // set before m_ready is released
    const qint64 m_cap;
    std::atomic<qint64> m_sent{0};
};

void tst_Soap::endlessAnswerIsCutAtTheLimit()
{
    const qint64 limit = 1 << 20;
    Network8::SOAPThread::setLimits(limit, 0);
    const auto restore = qScopeGuard([] { Network8::SOAPThread::setLimits(0, 0); });
    LogCapture capture;
    EndlessPeer peer(qint64(256) << 20);
    QVERIFY(peer.port() != 0);
    QString error;
    const QByteArray answer = Network8::SOAPThread::request(
        QStringLiteral("http://127.0.0.1:%1/svc").arg(peer.port()), QStringLiteral("<x/>"),
        QStringLiteral("a"), &error);
    QVERIFY(answer.isEmpty());
    QCOMPARE(error, QStringLiteral("SOAP response is larger than %1 bytes").arg(limit));
    QVERIFY(peer.wait(60000));
    QVERIFY2(peer.sent() < qint64(256) << 20, "the client read on past its limit");
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Error processing SOAP request: [%1]"),
                             error));
}

void tst_Soap::stalledAnswerTimesOut()
{
    // The server takes the request and never answers, as the abort test's
    // does; nothing aborts here, the time-out ends it.
    Network8::SOAPThread::setLimits(0, 500);
    const auto restore = qScopeGuard([] { Network8::SOAPThread::setLimits(0, 0); });
    LogCapture capture;
    SoapPeer peer([](const QByteArray &) { return QByteArray(); }, nullptr, false);
    QString error;
    QVERIFY(Network8::SOAPThread::request(url(peer), QStringLiteral("<x/>"), QStringLiteral("a"),
                                          &error)
                .isEmpty());
    QCOMPARE(error, QStringLiteral("No complete SOAP response within 0.5 seconds"));
    QVERIFY(peer.waitForRequest(0)); // the request had gone out
    // A later exchange takes the limits of its own time.
    Network8::SOAPThread::setLimits(0, 0);
    SoapPeer answering([](const QByteArray &) { return quoteAnswer(); });
    QVERIFY(!Network8::SOAPThread::request(url(answering), QStringLiteral("<x/>"),
                                           QStringLiteral("a"), &error)
                 .isEmpty());
}

void tst_Soap::limitsComeBackToTheirDefaults()
{
    Network8::SOAPThread::setLimits(10, 20);
    QCOMPARE(Network8::SOAPThread::maxResponseBytes(), qint64(10));
    QCOMPARE(Network8::SOAPThread::timeoutMs(), 20);
    Network8::SOAPThread::setLimits(0, -1);
    QCOMPARE(Network8::SOAPThread::maxResponseBytes(),
             Network8::SOAPThread::DefaultMaxResponseBytes);
    QCOMPARE(Network8::SOAPThread::timeoutMs(), Network8::SOAPThread::DefaultTimeoutMs);
}

void tst_Soap::datesGoAsTypedInstants()
{
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    SoapCall call;
    call.check(QStringLiteral("SOAP.request(%1, {'urn:quotes:GetQuote': "
                              "{when: new Date(Date.UTC(2024, 2, 5, 1, 2, 3, 45))}}, 'x')")
                   .arg(js(url(peer))));
    QCOMPARE(peer.requests().size(), 1);
    const QDomDocument sent =
        parsed(QString::fromUtf8(SoapTest::requestBody(peer.requests().first())));
    const QDomElement when = child(sent.documentElement(), QStringLiteral("SOAP-ENV:Body"))
                                 .firstChildElement()
                                 .firstChildElement(QStringLiteral("when"));
    QVERIFY(!when.isNull());
    QCOMPARE(when.attribute(QStringLiteral("type")), QStringLiteral("xsd:dateTime"));
    QCOMPARE(when.text(), QStringLiteral("2024-03-05T01:02:03.045Z"));
}

void tst_Soap::abortFromAnotherThreadEndsTheExchange()
{
    // The server takes the request and never answers; the run is aborted
    // from another thread (the watchdog's part) once the request is there.
    LogCapture capture;
    SoapPeer peer([](const QByteArray &) { return QByteArray(); }, nullptr, false);
    SoapCall call;
    std::atomic<bool> seen{false};
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        seen = peer.waitForRequest(30000);
        call.frame->setAborting();
    }));
    watchdog->start();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(call.check(QStringLiteral("SOAP.request(%1, {a: 1}, 'x')").arg(js(url(peer)))).isNull());
    QVERIFY(timer.elapsed() < 30000);
    QVERIFY(watchdog->wait(30000));
    QVERIFY(seen.load());
    QVERIFY(capture.waitFor(QStringLiteral("Finished SOAP request")));
    QVERIFY2(capture.contains(DVCore::SevError, QStringLiteral("Error processing SOAP request: [%1]"),
                              QStringLiteral("Request aborted")),
             qPrintable(capture.dump()));
    QVERIFY(capture.contains(QStringLiteral("Last HTTP response is not available.")));
}

void tst_Soap::abortedRunSendsNothing()
{
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    // The stop check runs on the worker thread, not on the caller's.
    std::atomic<QThread *> checkedOn{nullptr};
    QString error;
    const QByteArray answer = Network8::SOAPThread::request(
        url(peer), QStringLiteral("<x/>"), QStringLiteral("a"), &error, [&checkedOn] {
            checkedOn = QThread::currentThread();
            return true;
        });
    QVERIFY(answer.isEmpty());
    QCOMPARE(error, QStringLiteral("Request aborted"));
    QVERIFY(checkedOn.load() != nullptr);
    QVERIFY(checkedOn.load() != QThread::currentThread());
    QCOMPARE(peer.connections(), 0);

    // An aborted run's later requests end at once as well.
    SoapCall call;
    call.frame->setAborting();
    QVERIFY(call.check(QStringLiteral("SOAP.request(%1, {a: 1}, 'x')").arg(js(url(peer)))).isNull());
    QCOMPARE(peer.connections(), 0);
}

void tst_Soap::abortCallFromAnotherThread()
{
    SoapPeer peer([](const QByteArray &) { return QByteArray(); }, nullptr, false);
    Network8::SOAPThread exchange(url(peer), QStringLiteral("<x/>"), QStringLiteral("a"));
    std::unique_ptr<QThread> other(QThread::create([&] {
        if (peer.waitForRequest(30000))
            exchange.abort();
    }));
    exchange.start();
    other->start();
    QVERIFY(exchange.wait(30000));
    QVERIFY(other->wait(30000));
    QVERIFY(exchange.failed());
    QCOMPARE(exchange.errorText(), QStringLiteral("Request aborted"));
    QVERIFY(exchange.response().isEmpty());
}

void tst_Soap::twoCallersAtOnce()
{
    // The peer echoes each request's body inside an answer.
    SoapPeer peer([](const QByteArray &request) {
        return SoapTest::answer(200, "OK", SoapTest::requestBody(request));
    });
    QByteArray answers[2];
    QString errors[2];
    QSemaphore go;
    auto caller = [&](int slot) {
        go.acquire();
        answers[slot] = Network8::SOAPThread::request(
            url(peer), QStringLiteral("<caller>%1</caller>").arg(slot), QStringLiteral("a"),
            &errors[slot]);
    };
    std::unique_ptr<QThread> first(QThread::create(caller, 0));
    std::unique_ptr<QThread> second(QThread::create(caller, 1));
    first->start();
    second->start();
    go.release(2);
    QVERIFY(first->wait(30000));
    QVERIFY(second->wait(30000));
    QCOMPARE(answers[0], QByteArray("<caller>0</caller>"));
    QCOMPARE(answers[1], QByteArray("<caller>1</caller>"));
    QVERIFY(errors[0].isEmpty());
    QVERIFY(errors[1].isEmpty());
    QCOMPARE(peer.requests().size(), 2);
}

void tst_Soap::actionWithLineBreakIsRefused()
{
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    QString error;
    QVERIFY(Network8::SOAPThread::request(url(peer), QStringLiteral("<x/>"),
                                          QStringLiteral("a\r\nX-Forged: 1"), &error)
                .isEmpty());
    QCOMPARE(error, QStringLiteral("Invalid SOAP action"));
    QCOMPARE(peer.connections(), 0);
}

void tst_Soap::userInfoIsNotLogged()
{
    LogCapture capture;
    SoapPeer peer([](const QByteArray &) { return faultAnswer(); });
    SoapCall call;
    const QString address =
        QStringLiteral("http://someone:s3cr3t@127.0.0.1:%1/svc?x=1").arg(peer.port());
    call.check(QStringLiteral("SOAP.request(%1, {a: 1}, 'x')").arg(js(address)));
    QVERIFY(capture.waitFor(QStringLiteral("Finished SOAP request")));
    QCOMPARE(capture.find(QStringLiteral("Starting SOAP request to [%1]")).argument,
             QStringLiteral("http://127.0.0.1:%1/svc?x=1").arg(peer.port()));
    QVERIFY2(!capture.dump().contains(QLatin1String("s3cr3t")), qPrintable(capture.dump()));
    QCOMPARE(peer.requests().size(), 1);
    QVERIFY(!peer.requests().first().contains("s3cr3t"));
}

void tst_Soap::twoRequestsSendTheirOwnValues()
{
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    SoapCall call;
    call.check(QStringLiteral("SOAP.request(%1, {first: 'one'}, 'a');"
                              "SOAP.request(%1, {second: 'two'}, 'b');")
                   .arg(js(url(peer))));
    const QList<QByteArray> requests = peer.requests();
    QCOMPARE(requests.size(), 2);
    const QDomElement first = child(parsed(QString::fromUtf8(SoapTest::requestBody(requests.at(0))))
                                        .documentElement(),
                                    QStringLiteral("SOAP-ENV:Body"));
    const QDomElement second = child(parsed(QString::fromUtf8(SoapTest::requestBody(requests.at(1))))
                                         .documentElement(),
                                     QStringLiteral("SOAP-ENV:Body"));
    QCOMPARE(childNames(first), QStringList{QStringLiteral("first")});
    QCOMPARE(childNames(second), QStringList{QStringLiteral("second")});
}

void tst_Soap::sendDropsTheAnswer()
{
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    SoapCall call;
    QVERIFY(call.check(QStringLiteral("SOAP.send(%1, {a: 1}, 'x')").arg(js(url(peer)))).isUndefined());
    QCOMPARE(peer.requests().size(), 1);
}

void tst_Soap::byteArraysGoAsBase64AndComeBack()
{
    SoapPeer peer([](const QByteArray &) {
        return SoapTest::answer(200, "OK",
                                SoapTest::envelope("<r><hex type=\"xsd:hexBinary\">00ff41</hex>"
                                                   "<b64 type=\"SOAP-ENC:base64\">AAE=</b64></r>"));
    });
    SoapCall call;
    call.engine.globalObject().setProperty(
        QStringLiteral("bytes"),
        Utility8::SByteArray::scriptValue(
            &call.engine, new Utility8::SByteArray(call.frame.get(), nullptr,
                                                   QByteArray("\x00\x01<\xff", 4), &call.engine)));
    const QJSValue result = call.check(
        QStringLiteral("var r = SOAP.request(%1, {data: bytes}, 'x').r;"
                       "[r.hex.size, r.hex.getAt(0), r.hex.getAt(1), r.hex.getAt(2),"
                       " r.b64.size, r.b64.getAt(1), r.hex.toString()]")
            .arg(js(url(peer))));
    QCOMPARE(result.property(0).toInt(), 3);
    QCOMPARE(result.property(1).toInt(), 0);
    QCOMPARE(result.property(2).toInt(), 255);
    QCOMPARE(result.property(3).toInt(), 0x41);
    QCOMPARE(result.property(4).toInt(), 2);
    QCOMPARE(result.property(5).toInt(), 1);
    const QDomElement data =
        child(child(parsed(QString::fromUtf8(SoapTest::requestBody(peer.requests().first())))
                        .documentElement(),
                    QStringLiteral("SOAP-ENV:Body")),
              QStringLiteral("data"));
    QCOMPARE(data.attribute(QStringLiteral("type")), QStringLiteral("SOAP-ENC:base64"));
    QCOMPARE(data.text(), QStringLiteral("AAE8/w=="));
}

void tst_Soap::newMessageForms()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("message.xml"));
    QVERIFY(FilesTest::writeBytes(
        file, SoapTest::envelope("<r><v>\xe2\x82\xac</v></r>", "<?xml version=\"1.0\"?>")));
    SoapCall call;
    const QJSValue result = call.check(
        QStringLiteral("var empty = new SOAP(); var fromMap = new SOAP({a: 2, b: 'x'});"
                       "var fromFile = new SOAP(%1); var missing = new SOAP(%2);"
                       "[empty.getBody() === null, empty.isResponse(), fromMap.getBody().a,"
                       " fromMap.getBody().b, fromFile.getBody().r.v, missing.getBody() === null,"
                       " empty.getHeader() === null]")
            .arg(js(file), js(dir.filePath(QStringLiteral("none.xml")))));
    QCOMPARE(result.property(0).toBool(), true);
    QCOMPARE(result.property(1).toBool(), false);
    QCOMPARE(result.property(2).toNumber(), 2.0);
    QCOMPARE(result.property(3).toString(), QStringLiteral("x"));
    QCOMPARE(result.property(4).toString(), QStringLiteral("€"));
    QCOMPARE(result.property(5).toBool(), true);
    QCOMPARE(result.property(6).toBool(), true);
    QCOMPARE(messageOf(call, QStringLiteral("empty"))->message(), Network8::envelopeTemplate());
}

void tst_Soap::headerGoesBeforeBodyAndNullRemoves()
{
    SoapCall call;
    call.check(QStringLiteral("var m = new SOAP({call: 'x'}); m.setHeader({session: 's1'});"));
    SOAP_ex *message = messageOf(call, QStringLiteral("m"));
    QVERIFY(message);
    QCOMPARE(childNames(parsed(message->message()).documentElement()),
             QStringList({"SOAP-ENV:Header", "SOAP-ENV:Body"}));
    QCOMPARE(call.check(QStringLiteral("m.getHeader().session")).toString(), QStringLiteral("s1"));
    call.check(QStringLiteral("m.setBody({other: true}); m.setHeader(null);"));
    QCOMPARE(childNames(parsed(message->message()).documentElement()),
             QStringList({"SOAP-ENV:Body"}));
    QCOMPARE(call.check(QStringLiteral("m.getBody().other")).toBool(), true);
    call.check(QStringLiteral("m.setBody(null);"));
    QVERIFY(call.check(QStringLiteral("m.getBody()")).isNull());
}

void tst_Soap::writeToFileAndReadBack()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.xml"));
    SoapCall call;
    QVERIFY(call.check(QStringLiteral("var m = new SOAP({text: 'ä€'}); m.writeToFile(%1)")
                           .arg(js(file)))
                .toBool());
    const QByteArray bytes = FilesTest::readBytes(file);
    QVERIFY(bytes.contains("\xc3\xa4\xe2\x82\xac")); // UTF-8, as the message declares none
    QCOMPARE(call.check(QStringLiteral("new SOAP(%1).getBody().text").arg(js(file))).toString(),
             QStringLiteral("ä€"));
    QCOMPARE(call.check(QStringLiteral("m.writeToFile(%1)")
                            .arg(js(dir.filePath(QStringLiteral("no/such/folder/x.xml")))))
                 .toBool(),
             false);
}

void tst_Soap::passwordDigestToken()
{
    SoapCall call;
    const QString password = QStringLiteral("pässwörd");
    call.check(QStringLiteral("var m = new SOAP({call: 1}); m.addOasisSecurity('user', %1, 'PasswordDigest');")
                   .arg(js(password)));
    const QDomDocument document = parsed(messageOf(call, QStringLiteral("m"))->message());
    const QDomElement root = document.documentElement();
    QCOMPARE(childNames(root), QStringList({"SOAP-ENV:Header", "SOAP-ENV:Body"}));
    const QDomElement security =
        child(child(root, QStringLiteral("SOAP-ENV:Header")), QStringLiteral("wsse:Security"));
    QCOMPARE(security.attribute(QStringLiteral("xmlns:wsse")),
             QString::fromLatin1(Network8::WsseNamespace));
    const QDomElement token = child(security, QStringLiteral("wsse:UsernameToken"));
    QCOMPARE(childNames(token),
             QStringList({"wsse:Username", "wsse:Nonce", "wsu:Created", "wsse:Password"}));
    QCOMPARE(child(token, QStringLiteral("wsse:Username")).text(), QStringLiteral("user"));
    const QByteArray nonce =
        QByteArray::fromBase64(child(token, QStringLiteral("wsse:Nonce")).text().toLatin1());
    QCOMPARE(nonce.size(), 16);
    const QDomElement createdElement = child(token, QStringLiteral("wsu:Created"));
    QCOMPARE(createdElement.attribute(QStringLiteral("xmlns:wsu")),
             QString::fromLatin1(Network8::WsuNamespace));
    const QString created = createdElement.text();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                 .match(created)
                 .hasMatch(),
             qPrintable(created));
    QDateTime when = QDateTime::fromString(created.chopped(1), Qt::ISODate);
    when.setTimeZone(QTimeZone::utc());
    QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    const QDomElement passwordElement = child(token, QStringLiteral("wsse:Password"));
    QCOMPARE(passwordElement.attribute(QStringLiteral("Type")),
             QStringLiteral("http://docs.oasis-open.org/wss/2004/01/"
                            "oasis-200401-wss-username-token-profile-1.0#PasswordDigest"));
    const QByteArray digest = QCryptographicHash::hash(nonce + created.toUtf8() + password.toUtf8(),
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    QCOMPARE(passwordElement.text().toLatin1(), digest);
    QVERIFY(!messageOf(call, QStringLiteral("m"))->message().contains(password));

    // Each token has a nonce of its own.
    call.check(QStringLiteral("m.addOasisSecurity('user', 'p', 'PasswordDigest');"));
    const QDomElement again = child(
        child(child(parsed(messageOf(call, QStringLiteral("m"))->message()).documentElement(),
                    QStringLiteral("SOAP-ENV:Header")),
              QStringLiteral("wsse:Security")),
        QStringLiteral("wsse:UsernameToken"));
    QVERIFY(QByteArray::fromBase64(child(again, QStringLiteral("wsse:Nonce")).text().toLatin1())
            != nonce);
}

void tst_Soap::passwordTextToken()
{
    SoapCall call;
    call.check(QStringLiteral("var m = new SOAP(); m.addOasisSecurity('user', 'plain', 'passwordDigest');"));
    const QDomElement token = child(
        child(child(parsed(messageOf(call, QStringLiteral("m"))->message()).documentElement(),
                    QStringLiteral("SOAP-ENV:Header")),
              QStringLiteral("wsse:Security")),
        QStringLiteral("wsse:UsernameToken"));
    // Only the exact "PasswordDigest" digests.
    QCOMPARE(childNames(token), QStringList({"wsse:Username", "wsse:Password"}));
    const QDomElement password = child(token, QStringLiteral("wsse:Password"));
    QCOMPARE(password.text(), QStringLiteral("plain"));
    QCOMPARE(password.attribute(QStringLiteral("Type")),
             QStringLiteral("http://docs.oasis-open.org/wss/2004/01/"
                            "oasis-200401-wss-username-token-profile-1.0#PasswordText"));
}

void tst_Soap::securityAddedTwiceLeavesOne()
{
    SoapCall call;
    call.check(QStringLiteral("var m = new SOAP({a: 1}); m.setHeader({session: 's'});"
                              "m.addOasisSecurity('first', 'p1', 'PasswordDigest');"
                              "m.addOasisSecurity('second', 'p2', 'PasswordText');"));
    const QDomElement header =
        child(parsed(messageOf(call, QStringLiteral("m"))->message()).documentElement(),
              QStringLiteral("SOAP-ENV:Header"));
    QCOMPARE(childNames(header), QStringList({"session", "wsse:Security"}));
    QCOMPARE(child(child(child(header, QStringLiteral("wsse:Security")),
                         QStringLiteral("wsse:UsernameToken")),
                   QStringLiteral("wsse:Username"))
                 .text(),
             QStringLiteral("second"));
}

void tst_Soap::securityDeclaredOnEnvelopeIsReplaced()
{
    // A saved message whose wsse prefix is declared on the envelope.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("saved.xml"));
    QVERIFY(FilesTest::writeBytes(
        file, QByteArray("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
                         " xmlns:wsse=\"")
                  + Network8::WsseNamespace
                  + "\"><SOAP-ENV:Header><wsse:Security><wsse:UsernameToken>"
                    "<wsse:Username>old</wsse:Username></wsse:UsernameToken></wsse:Security>"
                    "</SOAP-ENV:Header><SOAP-ENV:Body/></SOAP-ENV:Envelope>"));
    SoapCall call;
    call.check(QStringLiteral("var m = new SOAP(%1); m.addOasisSecurity('new', 'p', 'PasswordText');")
                   .arg(js(file)));
    const QDomElement header =
        child(parsed(messageOf(call, QStringLiteral("m"))->message()).documentElement(),
              QStringLiteral("SOAP-ENV:Header"));
    QCOMPARE(childNames(header), QStringList{QStringLiteral("wsse:Security")});
    QCOMPARE(header.text(), QStringLiteral("newp"));
}

void tst_Soap::requestMessageGivesResponseObject()
{
    SoapPeer peer([](const QByteArray &) { return quoteAnswer(); });
    SoapCall call;
    const QJSValue result = call.check(
        QStringLiteral("var m = new SOAP({'urn:quotes:GetQuote': {symbol: 'X'}});"
                       "m.setHeader({session: 's'});"
                       "var answer = m.requestMessage(%1, 'urn:quotes#GetQuote');"
                       "[answer.isResponse(), m.isResponse(),"
                       " answer.getBody()['urn:quotes:GetQuoteResponse'].price]")
            .arg(js(url(peer))));
    QCOMPARE(result.property(0).toBool(), true);
    QCOMPARE(result.property(1).toBool(), false);
    QCOMPARE(result.property(2).toNumber(), 12.5);
    // The message went as it is, header first.
    const QDomDocument sent = parsed(QString::fromUtf8(SoapTest::requestBody(peer.requests().first())));
    QCOMPARE(childNames(sent.documentElement()), QStringList({"SOAP-ENV:Header", "SOAP-ENV:Body"}));
    QCOMPARE(SoapTest::requestHead(peer.requests().first()).at(3).trimmed(),
             QByteArray("SOAPAction: urn:quotes#GetQuote"));
    // The answer object belongs to the call.
    SOAP_ex *answer = messageOf(call, QStringLiteral("answer"));
    QVERIFY(answer);
    QCOMPARE(answer->getEnvironment(), call.frame.get());

    call.check(QStringLiteral("m.sendMessage(%1, 'b')").arg(js(url(peer))));
    QCOMPARE(peer.requests().size(), 2);
}

void tst_Soap::requestMessageFailureGivesEmptyEnvelope()
{
    LogCapture capture;
    SoapCall call;
    const QString address = QStringLiteral("http://127.0.0.1:%1/svc").arg(closedPort());
    const QJSValue result = call.check(
        QStringLiteral("var answer = new SOAP({a: 1}).requestMessage(%1, 'x');"
                       "[answer.isResponse(), answer.getBody() === null]")
            .arg(js(address)));
    QCOMPARE(result.property(0).toBool(), true);
    QCOMPARE(result.property(1).toBool(), true);
    QCOMPARE(messageOf(call, QStringLiteral("answer"))->message(), Network8::envelopeTemplate());
}

void tst_Soap::passwordsNeverReachTheLog()
{
    LogCapture capture;
    SoapPeer peer([](const QByteArray &) { return faultAnswer(); });
    SoapCall call;
    call.check(QStringLiteral("var m = new SOAP({a: 1});"
                              "m.addOasisSecurity('user', 'Pw-Text-1', 'PasswordText');"
                              "m.requestMessage(%1, 'x');"
                              "m.requestMessage(%2, 'x');")
                   .arg(js(url(peer)),
                        js(QStringLiteral("http://u:Pw-Url-2@127.0.0.1:%1/").arg(closedPort()))));
    QVERIFY(capture.waitFor(QStringLiteral("Server returned error: [%1]")));
    QVERIFY(capture.contains(QStringLiteral("Last HTTP response is not available.")));
    const QString dump = capture.dump();
    QVERIFY2(!dump.contains(QLatin1String("Pw-Text-1")), qPrintable(dump));
    QVERIFY2(!dump.contains(QLatin1String("Pw-Url-2")), qPrintable(dump));
    for (const DVCore::LogMessage &message : call.log.messages())
        QVERIFY(!message.argument.contains(QLatin1String("Pw-")));
}

QTEST_MAIN(tst_Soap)
#include "tst_soap.moc"
