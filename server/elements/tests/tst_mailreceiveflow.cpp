// A mail receive element in a running flow: activation starts its
// receiver, its jobs travel on from the download folder, a retry wakes it,
// the flow's stop ends its thread, and jobs left in the download folder by
// an earlier activation are kept and sent on.
#include "server/core/sarocserver.h"
#include "server/engine/flowprocessor.h"
#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/sarocgsoapthread.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "mailtestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/serverports.h"
#include "tests/support/temproot.h"
#include "tests/support/timescale.h"
#include <QDir>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

const QString kUser = QStringLiteral("desk");
const QString kPassword = QStringLiteral("Pop-Secret-81");
// The bound of every wait for an event of the flow: generous, so that a
// loaded machine of two cores still sees the event (a wait ends with it).
int eventBoundMs()
{
    return TestSupport::scaledMs(60000);
}

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

} // namespace

class tst_MailReceiveFlow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receiverRunsWithItsFlow();

private:
    bool waitForState(const QString &id, SarocServer::FlowState state)
    {
        return QTest::qWaitFor([&] { return m_server->getFlowState(id, true) == state; }, eventBoundMs());
    }
    QStringList outNames() const
    {
        QStringList names;
        for (const QString &name : QDir(m_out).entryList(QDir::Files))
            names << FileManager::fileNameWithoutPrefix(name);
        names.sort();
        return names;
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
    QString m_out;
};

void tst_MailReceiveFlow::init()
{
    m_root.reset(new TestSupport::TempRoot);
    AppPaths::setPluginsFolder(m_root->makeFolder("plugins"));
    m_server.reset(new SarocServer);
    QVERIFY(SarocServer::loadSettings());
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("Processing/ScanInputFolderEverySeconds"), QStringLiteral("1")));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("Processing/ConcurrentFileTransfers"), QStringLiteral("2")));
    // The server's services listen on free ports, never on the fixed ones.
    const TestSupport::ServerPorts ports = TestSupport::freeServerPorts();
    QVERIFY(ports.isValid());
    m_server->connectionManager()->designerListener()->setPort(ports.designer);
    m_server->connectionManager()->clientListener()->setPort(ports.client);
    m_server->setHousekeepingIntervals(20, 5000);
    m_server->initializeLogging(false, false);
    QVERIFY(m_server->startWork());
}

void tst_MailReceiveFlow::cleanup()
{
    m_server->shutdown();
    QVERIFY(QTest::qWaitFor([&] { return m_server->isStopped(); }, eventBoundMs()));
    m_server.reset();
    AppPaths::setPluginsFolder(QString());
    m_root.reset();
}

void tst_MailReceiveFlow::receiverRunsWithItsFlow()
{
    TestSupport::LogCapture capture;
    const QString mailbox = m_root->makeFolder("mailbox");
    const QString download = m_root->makeFolder("download");
    m_out = m_root->makeFolder("out");
    QVERIFY(MailTest::writeMessage(mailbox, "m1",
                                   MailTest::multipartMessage("One", "x", {{"first.pdf", "1"}})));
    MailTest::Peer server(QStringLiteral("pop3server.py"), {mailbox, kUser, kPassword});
    QVERIFY(server.port() != 0);

    // A job an earlier activation placed but did not send on yet.
    const QString left = QDir(download).filePath(
        FileManager::instance()->generateFileName(QStringLiteral("left.pdf"), false, false));
    TestSupport::writeFileOrFail(left, "left");

    QString xml = QStringLiteral("<Data Id=\"M1\"><Header><Fields>") + field("Name", "Mail flow")
        + field("FlowFolder", "Mail flow") + QStringLiteral("</Fields></Header>");
    xml += QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields>") + field("Type", "MailReceive")
        + field("Name", "Inbox") + field("POP3Server", server.address())
        + field("POP3Accounts", "<ValueDescription Type=\"pop3accounts\"><Value>" + kUser + ";"
                                    + kPassword + "</Value></ValueDescription>")
        + field("CheckTime", "10") + field("InjectedPath", download)
        + field("LeaveOriginals", "No") + QStringLiteral("</Fields></Object>");
    xml += QStringLiteral("<Object Id=\"2\" Class=\"object\"><Fields>") + field("Type", "Folder")
        + field("Name", "Out") + field("Path", m_out) + QStringLiteral("</Fields></Object>");
    xml += QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields>") + field("Type", "Move")
        + field("Sourceobject", "1") + field("Destobject", "2") + field("Hold", "No")
        + QStringLiteral("</Fields></Object></Data>");
    Flow *flow = Flow::openFromString(xml);
    QVERIFY(flow);
    {
        std::unique_ptr<IJT> ticket(IJT::createIJT(QStringLiteral("left.pdf"),
                                                   FileManager::instance(), flow));
        ticket->setState(IJTStateMoved);
        QVERIFY(FileManager::instance()->setFileIJT(left, ticket.get()));
    }
    QVERIFY(m_server->addFlow(flow));
    m_server->startFlowById("M1");
    QVERIFY(waitForState("M1", SarocServer::FlowRunning));

    // The first pass comes at once; its job and the one left behind arrive.
    QVERIFY2(QTest::qWaitFor([&] { return outNames() == QStringList({"first.pdf", "left.pdf"}); },
                             eventBoundMs()),
             qPrintable(outNames().join('|') + '\n' + capture.dump()));
    // The messages go once the receive session ends, after its jobs are
    // handed on: as long as the arrivals may take on a loaded machine.
    const bool emptied =
        QTest::qWaitFor([&] { return MailTest::mailboxNames(mailbox).isEmpty(); }, eventBoundMs());
    if (!emptied) // the whole log: a failure's message is cut short
        qWarning().noquote() << capture.dump();
    QVERIFY2(emptied, qPrintable(MailTest::mailboxNames(mailbox).join('|')));

    // Ten minutes to the next pass, unless a retry wakes the receiver.
    QVERIFY(MailTest::writeMessage(mailbox, "m2",
                                   MailTest::multipartMessage("Two", "x", {{"second.pdf", "2"}})));
    QVERIFY(QTest::qWaitFor([&] { return capture.operations().count("Mail receive was finished") == 1; },
                            eventBoundMs()));
    m_server->flowProcessor()->wakeMailReceive("M1", "1");
    QVERIFY2(QTest::qWaitFor([&] { return outNames().contains("second.pdf"); },
                             eventBoundMs()),
             qPrintable(capture.dump()));

    m_server->stopFlowById("M1");
    QVERIFY(waitForState("M1", SarocServer::FlowReady));
    // Woken after the stop: nothing is there to wake.
    m_server->flowProcessor()->wakeMailReceive("M1", "1");
    QVERIFY(!capture.contains(SevError, "Failed to receive message; error message: %1"));
}

QTEST_MAIN(tst_MailReceiveFlow)
#include "tst_mailreceiveflow.moc"
