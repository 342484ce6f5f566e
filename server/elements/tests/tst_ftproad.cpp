// FTP receive and FTP send inside the running server: a file put on the FTP
// server is received by an active flow, becomes a job in the download
// folder and goes back to the server through FTP send; a log-in refused to
// the receiving job is a failed transfer and sends nothing to the problem
// jobs folder.
#include "server/elements/tests/ftptestsupport.h"
#include "server/elements/tests/roadserver.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QTest>
#include <memory>

using namespace DVCore;
using namespace FtpTest;

namespace {

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString object(const QString &id, const QString &fields)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>%2</Fields></Object>")
        .arg(id, fields);
}

QString connection(const QString &id, const QString &type, const QString &from, const QString &to)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id)
        + field("Type", type) + field("Sourceobject", from) + field("Destobject", to)
        + field("Hold", "No") + QStringLiteral("</Fields></Object>");
}

// The flow `id` named `name`: folder "In" at `in` -> FTP send "Outbox" to
// "/out" on the site, stripping the prefix and overwriting.
QString sendingFlow(const QString &id, const QString &name, const QString &in, const Server &site)
{
    const QString ftp = field("FTPServer", kHost) + field("FTPPort", QString::number(site.port()))
        + field("FTPLogin", kUser) + field("FTPPassword", kPassword) + field("FTPPassive", "Yes")
        + field("FTPTransferMode", "Yes");
    return QStringLiteral("<Data Id=\"%1\"><Header><Fields>").arg(id) + field("Name", name)
        + field("FlowFolder", name) + QStringLiteral("</Fields></Header>")
        + object("1", field("Type", "Folder") + field("Name", "In") + field("Path", in))
        + object("2", field("Type", "FTPSend") + field("Name", "Outbox") + ftp
                          + field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
                          + field("DuplicateLogic", "Overwrite"))
        + connection("10", "Move", "1", "2") + QStringLiteral("</Data>");
}

QStringList visible(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_FtpRoad : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receiveThenSendBack();
    void refusedLoginIsFailedTransfer();
    void refusedUploadHoldsOnlyItsJob();
    void permanentRefusalParksTheJob();

private:
    // FTP receive "1" (remote "/in") -> end folder "Keep" and folder "Mid"
    // -> FTP send "4" (remote "/out").
    void startFlow(const Server &server);

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
    QString m_download;
    QString m_keep;
    QString m_mid;
};

void tst_FtpRoad::init()
{
    m_root.reset(new TestSupport::TempRoot);
    AppPaths::setPluginsFolder(m_root->makeFolder("plugins"));
    const QString error = RoadServer::start(m_server);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_download = m_root->makeFolder("flow/download");
    m_keep = m_root->makeFolder("flow/keep");
    m_mid = m_root->makeFolder("flow/mid");
}

void tst_FtpRoad::cleanup()
{
    QVERIFY(RoadServer::stop(m_server));
    AppPaths::setPluginsFolder(QString());
    m_root.reset();
}

void tst_FtpRoad::startFlow(const Server &server)
{
    const QString ftp = field("FTPServer", kHost) + field("FTPPort", QString::number(server.port()))
        + field("FTPLogin", kUser) + field("FTPPassword", kPassword) + field("FTPPassive", "Yes")
        + field("FTPTransferMode", "Yes");
    QString xml = QStringLiteral("<Data Id=\"5\"><Header><Fields>") + field("Name", "Exchange")
        + field("FlowFolder", "Exchange") + QStringLiteral("</Fields></Header>");
    xml += object("1", field("Type", "FTPReceive") + field("Name", "Inbox") + ftp
                           + field("FTPDirectory", "/in") + field("CheckTime", "1")
                           + field("SubfolderLevels", "0") + field("LeaveOriginals", "No")
                           + field("InjectedPath", m_download));
    xml += object("2", field("Type", "Folder") + field("Name", "Keep") + field("Path", m_keep));
    xml += object("3", field("Type", "Folder") + field("Name", "Mid") + field("Path", m_mid));
    xml += object("4", field("Type", "FTPSend") + field("Name", "Outbox") + ftp
                           + field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
                           + field("DuplicateLogic", "Overwrite"));
    xml += connection("10", "Filter", "1", "2") + connection("11", "Filter", "1", "3")
        + connection("12", "Move", "3", "4");
    QVERIFY(m_server->addFlow(Flow::openFromString(xml + QStringLiteral("</Data>"))));
    m_server->startFlowById("5");
    QVERIFY(QTest::qWaitFor(
        [&] { return m_server->getFlowState("5", true) == SarocServer::FlowRunning; }, 10000));
}

void tst_FtpRoad::receiveThenSendBack()
{
    TestSupport::LogCapture capture;
    Server ftp;
    QVERIFY(ftp.port() != 0);
    QVERIFY(QDir().mkpath(ftp.path("out")));
    QVERIFY(ftp.put("in/order.pdf", "%PDF-1.4 order\n"));
    startFlow(ftp);

    // Sent back: the same bytes under the name without prefix.
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(ftp.path("out/order.pdf")); }, 30000),
             qPrintable(capture.dump()));
    QVERIFY(QTest::qWaitFor([&] {
        return TestSupport::readFile(ftp.path("out/order.pdf")) == "%PDF-1.4 order\n";
    }, 10000));
    QVERIFY(!QFileInfo::exists(ftp.path("in/order.pdf")));
    QVERIFY(capture.contains(SevInfo, "Removed file '%4' on FTP server"));
    QCOMPARE(capture.find("Removed file '%4' on FTP server").outfile, QStringLiteral("in/order.pdf"));
    QVERIFY(capture.contains(SevInfo, "Connected to FTP server %1", kHost));
    QVERIFY(capture.contains(SevInfo, "Logged in to FTP server %1", kHost));

    // The copy in the end folder: "_" + prefix + "_" + name, with the
    // ticket the receive element made.
    QStringList kept;
    QVERIFY(QTest::qWaitFor([&] { kept = visible(m_keep); return kept.size() == 1; }, 10000));
    const QString name = kept.first();
    QCOMPARE(name.size(), QStringLiteral("_00001_order.pdf").size());
    QVERIFY(name.startsWith(QLatin1Char('_')) && name.endsWith(QStringLiteral("_order.pdf")));
    QVERIFY(!FileManager::getPrefix(name).isEmpty());
    std::unique_ptr<IJT> ticket;
    QVERIFY(QTest::qWaitFor([&] {
        ticket.reset(FileManager::instance()->getFileIJT(m_keep + "/" + name));
        return ticket && ticket->getState() == IJTStateMoved;
    }, 10000));
    const QList<OccurrenceFullInfo> produced = ticket->getOccurenceList(QStringLiteral("Produced"));
    QCOMPARE(produced.size(), 1);
    QCOMPARE(produced.first().Module, QStringLiteral("FTPReceive"));
    QCOMPARE(produced.first().Origin,
             QStringLiteral("ftp://%1@%2:%3/in/order.pdf").arg(kUser, kHost, QString::number(ftp.port())));
    QCOMPARE(ticket->getOriginalPath(), QStringLiteral("/order.pdf"));
    // The job went through the download folder and left nothing there.
    QVERIFY(QTest::qWaitFor([&] { return visible(m_download).isEmpty(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return visible(m_mid).isEmpty(); }, 10000));

    // No password in any ticket or log message.
    QCOMPARE(filesHolding(IJT::getDir(), kPassword), QStringList());
    QVERIFY(!allTexts(capture.messages()).contains(kPassword));
    QCOMPARE(TestSupport::tree(FileHandler::problemFolder()).filter(QStringLiteral("order")),
             QStringList());
}

void tst_FtpRoad::refusedLoginIsFailedTransfer()
{
    TestSupport::LogCapture capture;
    // The watcher's two polls log in; the receiving job's log-in is refused.
    Server ftp(0, 2);
    QVERIFY(ftp.port() != 0);
    QVERIFY(ftp.put("in/order.pdf", "%PDF-1.4 order\n"));
    startFlow(ftp);

    const QString refused = QStringLiteral("Can't login to the FTP server; error message: %1");
    QVERIFY2(capture.waitFor(refused, 30000), qPrintable(capture.dump()));
    QCOMPARE(capture.find(refused).severity, SevError);
    bool recorded = false;
    QVERIFY(QTest::qWaitFor([&] {
        for (const auto &flow : ProblemTransferManager::instance()->getProblemObjects()) {
            const ProblemTransferInfo info = flow.value(QStringLiteral("1"));
            recorded = recorded
                || (info.flowId == QLatin1String("5") && info.kind == ProblemTransferInfo::FtpReceiveKind);
        }
        return recorded;
    }, 10000));
    // The job's end is logged after its ticket's fate; nothing went to the
    // problem jobs folder and the item is still on the server.
    QVERIFY(capture.waitFor(QStringLiteral("Job was finished"), 10000));
    QCOMPARE(TestSupport::tree(FileHandler::problemFolder()).filter(QStringLiteral("order")),
             QStringList());
    QVERIFY(QFileInfo::exists(ftp.path("in/order.pdf")));
    QCOMPARE(visible(m_download), QStringList());
    QVERIFY(!allTexts(capture.messages()).contains(kPassword));
    QCOMPARE(filesHolding(IJT::getDir(), kPassword), QStringList());
}

void tst_FtpRoad::refusedUploadHoldsOnlyItsJob()
{
    // The site cuts the upload of one job with a 552; the retry of FTP
    // sends is far away. The other jobs go out meanwhile, the refused one
    // waits in its folder for its own retry, and no part of it stays on
    // the site.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("ErrorHandling/RetryFTPTransfers"), QStringLiteral("600")));
    TestSupport::LogCapture capture;
    Server ftp(0, -1, true);
    QVERIFY(ftp.port() != 0);
    QVERIFY(QDir().mkpath(ftp.path("out")));
    const QString in = m_root->makeFolder("flow/in");
    QVERIFY(m_server->addFlow(Flow::openFromString(sendingFlow("6", "Sending", in, ftp))));
    const QByteArray refused(200000, 'r');
    QVERIFY(TestSupport::writeFile(in + "/refuse.pdf", refused));
    m_server->startFlowById("6");
    QVERIFY(QTest::qWaitFor(
        [&] { return m_server->getFlowState("6", true) == SarocServer::FlowRunning; }, 10000));
    QVERIFY2(capture.waitFor(QStringLiteral("Failed to upload file to the FTP server; error message: %1"), 60000),
             qPrintable(capture.dump()));
    // The 552, or the cut the client met first when it was still sending.
    QVERIFY(!capture.find(QStringLiteral("Failed to upload file to the FTP server; error message: %1"))
                 .argument.isEmpty());

    // The jobs that come after it go out.
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names << QStringLiteral("job%1.pdf").arg(i);
        QVERIFY(TestSupport::writeFile(in + "/" + names.last(), QByteArray(20000 * (i + 1), char('0' + i))));
    }
    QVERIFY2(QTest::qWaitFor([&] {
        for (int i = 0; i < 5; ++i) {
            if (TestSupport::readFile(ftp.path("out/" + names.at(i))).size() != 20000 * (i + 1))
                return false;
        }
        // A job leaves its folder once the site has confirmed it whole.
        return visible(in).size() == 1;
    }, 120000), qPrintable(visible(ftp.path("out")).join(' ') + '\n' + visible(in).join(' ')));
    // The refused job waits where it was, whole, and the site holds no
    // part of it.
    QCOMPARE(visible(ftp.path("out")), names);
    QStringList waiting = visible(in);
    QCOMPARE(waiting.size(), 1);
    QVERIFY(waiting.first().endsWith(QStringLiteral("refuse.pdf")));
    QCOMPARE(TestSupport::readFile(in + "/" + waiting.first()), refused);
    QVERIFY(!ProblemProcessManager::instance()->isProblemObject(QStringLiteral("6"), QStringLiteral("2")));
}

void tst_FtpRoad::permanentRefusalParksTheJob()
{
    // The site answers every upload of one name with a 553: trying again
    // meets the same answer, so the job goes to the problem jobs with the
    // site's reply, once, while the retry interval passes many times and
    // the other jobs go out.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("ErrorHandling/RetryFTPTransfers"), QStringLiteral("1")));
    CommonRetryThread::setMinuteLength(1000);
    TestSupport::LogCapture capture;
    Server ftp(0, -1, false, {"--forbid", "forbidden"});
    QVERIFY(ftp.port() != 0);
    QVERIFY(QDir().mkpath(ftp.path("out")));
    const QString in = m_root->makeFolder("flow/in");
    QVERIFY(m_server->addFlow(Flow::openFromString(sendingFlow("8", "Refusing", in, ftp))));
    QVERIFY(TestSupport::writeFile(in + "/forbidden.pdf", "%PDF-1.4 forbidden"));
    QVERIFY(TestSupport::writeFile(in + "/fine.pdf", "%PDF-1.4 fine"));
    m_server->startFlowById("8");
    QVERIFY(QTest::qWaitFor(
        [&] { return m_server->getFlowState("8", true) == SarocServer::FlowRunning; }, 10000));
    const QString problems = SarocServer::mServerSettings.getProblemFilesFolder() + "/Refusing";
    const auto parked = [&] {
        const QStringList found = visible(problems);
        return found.size() == 1 && found.first().endsWith(QLatin1String("forbidden.pdf"));
    };
    QVERIFY2(QTest::qWaitFor(parked, 60000), qPrintable(visible(problems).join(' ') + '\n' + visible(in).join(' ')));
    QVERIFY(QTest::qWaitFor([&] { return visible(in).isEmpty(); }, 30000));
    QCOMPARE(visible(ftp.path("out")), QStringList{"fine.pdf"});
    const LogMessage failure =
        capture.find(QStringLiteral("Failed to upload file to the FTP server; error message: %1"));
    QVERIFY2(failure.argument.startsWith(QLatin1String("553")), qPrintable(failure.argument));
    // Several retry intervals later it was tried once, and stays parked.
    QTest::qWait(4000);
    QCOMPARE(capture.operations(SevError)
                 .count(QStringLiteral("Failed to upload file to the FTP server; error message: %1")),
             1);
    QVERIFY(parked());
    CommonRetryThread::setMinuteLength(60000);
}

QTEST_MAIN(tst_FtpRoad)
#include "tst_ftproad.moc"
