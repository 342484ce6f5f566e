// The window's requests never wait for the connection: while another thread
// (the server-running checker's kind) holds it with a slow synchronous call,
// the window's asynchronous requests are queued and go out in order once it
// is free, and the window's event loop keeps turning. A waiter that gives
// up abandons its own requests only.
#include "scriptedpeer.h"
#include "designer/connection/sarocconnection.h"
#include "core/environment/designersecret.h"
#include "tests/support/temproot.h"
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

namespace {

constexpr int kTimeout = 30000;
constexpr int kSlowMs = 1500;

} // namespace

class tst_SarocRequestQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestsWaitInTheQueueNotOnTheThread();
    void abandonedRequestsAreOnlyTheOwners();
    void queuedRequestCarriesItsArguments();

private:
    std::unique_ptr<SarocConnection> connection();
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<ScriptedPeer> m_peer;
};

void tst_SarocRequestQueue::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    QFile secret(DVCore::DesignerSecret::filePath());
    QVERIFY(secret.open(QIODevice::WriteOnly | QIODevice::Truncate));
    secret.write(QByteArray(64, 'a') + '\n');
    secret.close();
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->start());
    m_peer->script("GetServerStatus",
                   ScriptedPeer::normal(ScriptedPeer::response("GetServerStatus", "<result>Server is Running</result>"),
                                        kSlowMs));
    m_peer->script("GetUIXml", ScriptedPeer::normal(ScriptedPeer::response("GetUIXml", "<xmlString>ui</xmlString>")));
    m_peer->scriptSequence("GetUniqueId",
                           {ScriptedPeer::normal(ScriptedPeer::response("GetUniqueId", "<uniqueId>1</uniqueId>")),
                            ScriptedPeer::normal(ScriptedPeer::response("GetUniqueId", "<uniqueId>2</uniqueId>"))});
}

void tst_SarocRequestQueue::cleanup()
{
    m_peer.reset();
    m_root.reset();
}

std::unique_ptr<SarocConnection> tst_SarocRequestQueue::connection()
{
    return std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                                             QString(), QStringLiteral("127.0.0.1"), m_peer->port());
}

void tst_SarocRequestQueue::requestsWaitInTheQueueNotOnTheThread()
{
    auto c = connection();
    QSignalSpy ui(c.get(), &SarocConnection::uiXmlArrived);
    QSignalSpy ids(c.get(), &SarocConnection::uniqueIdArrived);
    QString status;
    std::thread checker([&] { status = c->getServerStatus(); });
    QTRY_VERIFY_WITH_TIMEOUT(c->isBlocked(), kTimeout);
    QElapsedTimer asked;
    asked.start();
    c->getUIXml();
    c->getUniqueId();
    // Both returned at once, queued behind the other thread's call.
    QVERIFY2(asked.elapsed() < kSlowMs / 3, qPrintable(QString::number(asked.elapsed())));
    QCOMPARE(c->queuedRequests(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kTimeout);
    checker.join();
    QCOMPARE(status, QStringLiteral("Server is Running"));
    QCOMPARE(ui.count(), 1);
    QCOMPARE(c->queuedRequests(), 0);
    // One call at a time, in the order asked.
    QCOMPARE(m_peer->operations(), (QStringList{"GetServerStatus", "GetUIXml", "GetUniqueId"}));
    QCOMPARE(m_peer->maxInFlight(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!c->isBlocked(), kTimeout);
}

void tst_SarocRequestQueue::abandonedRequestsAreOnlyTheOwners()
{
    auto c = connection();
    QSignalSpy ui(c.get(), &SarocConnection::uiXmlArrived);
    QSignalSpy ids(c.get(), &SarocConnection::uniqueIdArrived);
    std::thread checker([&] { c->getServerStatus(); });
    QTRY_VERIFY_WITH_TIMEOUT(c->isBlocked(), kTimeout);
    int owner = 0;
    c->claimNextRequest(&owner);
    c->getUniqueId(); // the owner's, queued
    c->getUIXml();    // nobody's
    c->abandonRequests(&owner);
    QCOMPARE(c->queuedRequests(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ui.count(), 1, kTimeout);
    checker.join();
    QTRY_VERIFY_WITH_TIMEOUT(!c->isBlocked(), kTimeout);
    QCOMPARE(ids.count(), 0);
    QVERIFY(!m_peer->operations().contains(QStringLiteral("GetUniqueId")));

    // On the wire when abandoned: it runs to its end, its answer dropped;
    // the owner's next request is answered.
    c->claimNextRequest(&owner);
    c->getUniqueId();
    QVERIFY(c->isBlocked());
    c->abandonRequests(&owner);
    QTRY_VERIFY_WITH_TIMEOUT(!c->isBlocked(), kTimeout);
    QTest::qWait(100);
    QCOMPARE(ids.count(), 0);
    c->claimNextRequest(&owner);
    c->getUniqueId();
    QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kTimeout);
    QCOMPARE(ids.at(0).at(0).toString(), QStringLiteral("2"));
}

// A request queued behind another thread's call goes out with the
// arguments it was asked with, though the caller's own are gone by then.
void tst_SarocRequestQueue::queuedRequestCarriesItsArguments()
{
    m_peer->script("GetJobsInfo", ScriptedPeer::normal(ScriptedPeer::response("GetJobsInfo", "")));
    auto c = connection();
    std::thread checker([&] { c->getServerStatus(); });
    QTRY_VERIFY_WITH_TIMEOUT(c->isBlocked(), kTimeout);
    {
        const QStringList paths{QStringLiteral("/jobs/first queued.pdf"), QStringLiteral("/jobs/second queued.pdf")};
        c->getJobsInfo(paths, {});
    }
    QCOMPARE(c->queuedRequests(), 1);
    // What lay where the list was is written over before the request goes.
    {
        const QStringList other{QStringLiteral("/elsewhere/overwritten.pdf")};
        QCOMPARE(other.size(), 1);
    }
    checker.join();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->operations().contains(QStringLiteral("GetJobsInfo")), kTimeout);
    QByteArray body;
    for (const ScriptedPeer::Request &request : m_peer->requests()) {
        if (request.operation == "GetJobsInfo")
            body = request.body;
    }
    QVERIFY2(body.contains("/jobs/first queued.pdf") && body.contains("/jobs/second queued.pdf"),
             body.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!c->isBlocked(), kTimeout);
}

QTEST_MAIN(tst_SarocRequestQueue)
#include "tst_sarocrequestqueue.moc"
