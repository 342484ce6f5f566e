// The very first style sheet a process compiles and runs is as restricted
// as every later one: xsl:import and xsl:include are checked against the
// library's process-wide defaults, which must be safe before anything has
// run. Each case therefore runs in a fresh process of this program (the
// child), while the parent serves 127.0.0.1 and counts connections.
#include "server/elements/xslttransform.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "server/elements/tests/tooltestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

const char kCaseVariable[] = "LOMVARD_XSLT_FIRST_CASE";
const char kPortVariable[] = "LOMVARD_XSLT_FIRST_PORT";
const char kTargetVariable[] = "LOMVARD_XSLT_FIRST_TARGET";

const QByteArray kJob = "<?xml version=\"1.0\"?><r><name>Anna</name></r>";

// What the parent serves for every request: a style sheet whose template
// would make the job's output when it were imported.
const QByteArray kServedStylesheet =
    "<?xml version=\"1.0\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:template match=\"/\"><out>fetched</out></xsl:template>\n"
    "</xsl:stylesheet>\n";

// The style sheet of one case; `url` is the parent's address, `target` a
// file that must not be written.
QByteArray caseStylesheet(const QByteArray &name, const QByteArray &url, const QByteArray &target)
{
    const QByteArray head =
        "<?xml version=\"1.0\"?>\n"
        "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n";
    if (name == "import")
        return head + "<xsl:import href=\"" + url + "\"/>\n</xsl:stylesheet>\n";
    if (name == "include")
        return head + "<xsl:include href=\"" + url + "\"/>\n</xsl:stylesheet>\n";
    if (name == "document")
        return head + "<xsl:template match=\"/\"><out><xsl:copy-of select=\"document('" + url
            + "')\"/></out></xsl:template>\n</xsl:stylesheet>\n";
    // "write"
    return head + "<xsl:template match=\"/\"><xsl:document href=\"file://" + target
        + "\" method=\"text\">written</xsl:document><out/></xsl:template>\n</xsl:stylesheet>\n";
}

} // namespace

class tst_XsltFirstRun : public QObject
{
    Q_OBJECT
private slots:
    void firstStylesheetIsRestricted_data();
    void firstStylesheetIsRestricted();
    void child();
};

void tst_XsltFirstRun::firstStylesheetIsRestricted_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xsl:import over the network") << "import";
    QTest::newRow("xsl:include over the network") << "include";
    QTest::newRow("document() over the network") << "document";
    QTest::newRow("xsl:document writes a file") << "write";
}

void tst_XsltFirstRun::firstStylesheetIsRestricted()
{
    QFETCH(QString, name);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QList<QTcpSocket *> peers;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *peer = server.nextPendingConnection()) {
            ++connections;
            peers.append(peer);
            // Answers once the request has come, so that a client that
            // fetches gets a whole style sheet and goes on.
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                if (!peer->readAll().contains("\r\n\r\n") || peer->property("answered").toBool())
                    return;
                peer->setProperty("answered", true);
                peer->write("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                            + QByteArray::number(kServedStylesheet.size()) + "\r\n\r\n"
                            + kServedStylesheet);
                peer->disconnectFromHost();
            });
        }
    });
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("written.txt"));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kCaseVariable), name);
    environment.insert(QLatin1String(kPortVariable), QString::number(server.serverPort()));
    environment.insert(QLatin1String(kTargetVariable), target);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child")});
    QVERIFY(child.waitForStarted(30000));
    const QDeadlineTimer deadline(120000);
    while (child.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        child.waitForFinished(50);
    }
    if (child.state() != QProcess::NotRunning) {
        child.kill(); // our own child process, hung in a case that failed
        child.waitForFinished(10000);
    }
    qDeleteAll(peers);
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    QVERIFY2(output.contains("PASS   : tst_XsltFirstRun::child()"), output.constData());
    QCOMPARE(connections, 0);
    QVERIFY(!QFileInfo::exists(target));
}

// One case as the first XSLT work of a process; run by the parent only.
void tst_XsltFirstRun::child()
{
    const QByteArray name = qgetenv(kCaseVariable);
    if (name.isEmpty())
        QSKIP("Run by firstStylesheetIsRestricted in a process of its own");
    const QByteArray url = "http://127.0.0.1:" + qgetenv(kPortVariable) + "/s.xsl";
    const QByteArray target = qgetenv(kTargetVariable);

    ToolTest::Environment env;
    const QString stylesheet = env.folder(QStringLiteral("styles")) + QStringLiteral("/s.xsl");
    TestSupport::writeFileOrFail(stylesheet, caseStylesheet(name, url, target));
    XsltTransform tool;
    tool.initPlugin(FileManager::instance());
    std::unique_ptr<Flow> flow = ToolTest::toolFlow(
        QStringLiteral("XSLTTransform"),
        QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet>").arg(stylesheet.toHtmlEscaped()),
        env.out);
    QVERIFY(flow);
    PluginTest::Job job = PluginTest::makeJob(env.input, QStringLiteral("job.xml"), env.temp,
                                              flow.get(), QStringLiteral("XSLTTransform"), kJob);
    TestSupport::LogCapture capture;
    QCOMPARE(ToolTest::run(tool, flow.get(), job), JobFailed);
    QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(target)));
}

QTEST_MAIN(tst_XsltFirstRun)
#include "tst_xsltfirstrun.moc"
