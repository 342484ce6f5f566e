// The designer's flow checks against the real server program: a flow whose
// element has an empty required field, submitted with validation, comes
// back as a result that the flow's record turns into the element's id and
// a message under its field key, which the element check then lists.
#include "guilib/connection/sarocconnection.h"
#include "guilib/flowcheck/flowvalidator.h"
#include "guilib/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Omvika::ConfigurationManager;

namespace {

// The path comes from a macro that the build has to define as a string literal.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// Milliseconds, and an upper bound for each wait: a wait ends as soon as its condition holds.
const int kTimeout = 120000;
const char *const kArguments[] = {"tst_flowcheckserver", nullptr};
const QString kRunning = QStringLiteral("Server is Running");

// Listening on port 0 lets the system choose a free port. The probe closes when the function
// returns, so the server can bind the number afterwards; 0 means that listening failed.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0) ? probe.serverPort() : 0;
}

} // namespace

class tst_FlowCheckServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void submittedProblemBecomesFieldMessage();

private:
    // Declared first and so destroyed last: the process object is gone before the directory is
    // removed.
    QTemporaryDir m_root;
    // Shared by the server and by the later stop request, so that both runs of the program are
    // given the same data root.
    QProcessEnvironment m_environment;
    QProcess m_server;
    int m_port = 0;
};

void tst_FlowCheckServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath(QStringLiteral("data"));
    // This process takes the directory directly and the server takes it from its environment,
    // which makes the settings written below visible to both.
    DVCore::AppPaths::setDataRoot(data);
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), kArguments);
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), data);

    // The server takes its ports from the designer's store at its start.
    const quint16 designerPort = freePort();
    const quint16 clientPort = freePort();
    // The first probe has already closed when the second one asks, so the system may hand out the
    // same number twice; equal ports are refused here along with failed ones.
    QVERIFY(designerPort && clientPort && designerPort != clientPort);
    ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, designerPort);
    ConfigurationManager::setValue(QStringLiteral("InternalCommunication/PortForListeningToMirabo"), clientPort);
    m_port = designerPort;

    m_server.setProcessEnvironment(m_environment);
    // The server's error output appears in the test's own log, while its standard output is
    // discarded.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.start(kProgram, {QStringLiteral("-e")});
    // This tells only that the process was launched, not that it answers requests, which is why
    // the status is polled below.
    QVERIFY(m_server.waitForStarted(kTimeout));

    SarocConnection probe(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                          QStringLiteral("127.0.0.1"), m_port);
    QString status;
    QElapsedTimer timer;
    timer.start();
    // Three things end the loop: the expected status, the time limit and the end of the process. A
    // server that exits early therefore fails the comparison below at once instead of after two
    // minutes.
    while (status != kRunning && timer.elapsed() < kTimeout && m_server.state() == QProcess::Running) {
        status = probe.getServerStatus();
        if (status != kRunning)
            QThread::msleep(200);
    }
    QCOMPARE(status, kRunning);
}

void tst_FlowCheckServer::cleanupTestCase()
{
    // The server may never have started or may have ended by itself; then there is nothing to
    // stop.
    if (m_server.state() != QProcess::NotRunning) {
        QProcess request;
        request.setProcessEnvironment(m_environment);
        // A second run of the same program passes the stop request on. It has to end with exit
        // code 0 before the wait for the server itself begins.
        request.start(kProgram, {QStringLiteral("-t")});
        const bool asked = request.waitForFinished(kTimeout) && request.exitCode() == 0;
        if (!asked || !m_server.waitForFinished(kTimeout)) {
            // The kill stands before QFAIL because that macro returns from the function, and the
            // process must not outlive the test.
            m_server.kill();
            m_server.waitForFinished(kTimeout);
            QFAIL("The server did not stop on request");
        }
    }
    DVCore::EnvManager::finalize();
    DVCore::AppPaths::setDataRoot(QString());
}

void tst_FlowCheckServer::submittedProblemBecomesFieldMessage()
{
    // A new "Compress" element from the catalogue, told to use a password
    // that is left empty.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(QStringLiteral(
        "<Data Id=\"41\"><Header><Fields><Name>Checked</Name></Fields></Header></Data>")));
    QVERIFY(flow);
    const QString defaults = Omvika::ResourcesManager::getElementDefaultsXML(QStringLiteral("compress"));
    QVERIFY(!defaults.isEmpty());
    DVCore::FlowObject element = flow->createFromXml(defaults);
    QVERIFY(!element.isNull());
    // The id is kept because the record files its problems and messages under it.
    const QString id = element.getProperty(QStringLiteral("Id"));
    QVERIFY(!id.isEmpty());
    element.getField(QStringLiteral("UsePassword")).setValue(QStringLiteral("Yes"));
    // The test rests on this: the catalogue defaults must leave the password empty, or the server
    // would have nothing to report.
    QCOMPARE(element.getField(QStringLiteral("Password")).getValue(), QString());

    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), m_port);
    // Both spies exist before the submission, so a signal emitted during the call itself is
    // counted too.
    QSignalSpy submitted(&connection, &SarocConnection::flowSubmitted);
    QSignalSpy errors(&connection, &SarocConnection::tcpError);
    connection.submitFlow(flow->toXmlString(), true);
    // The macro keeps the event loop running while it waits, which the connection needs to deliver
    // its answer.
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, kTimeout);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(submitted.at(0).at(2).toBool(), false); // refused
    // The second signal argument is the text that validateFlow reads; it is also printed when a
    // check below fails.
    const QString result = submitted.at(0).at(1).toString();

    Omvika::FlowValidator record;
    record.validateFlow(result);
    QVERIFY2(!record.m_AllSucceeded, qPrintable(result));
    QVERIFY2(record.m_ProblemObjectIds.contains(id), qPrintable(result));
    // The key is the element's id, an underscore and the field name: id 7 would give "7_Password".
    QCOMPARE(record.m_FieldMessages.value(id + QStringLiteral("_Password")), QStringLiteral("Required field is empty"));
    QVERIFY(record.m_AbortMessages.isEmpty());

    // The element check lists the field from the record, without asking anyone.
    Omvika::FlowObjectValidator check(&record);
    // The text is passed in with a title and comes back with the findings in it.
    QString text = QStringLiteral("Compress");
    QVERIFY(!check.validateElement(&element, flow.get(), false, false, QString(), text));
    QVERIFY2(text.contains(QStringLiteral("\n - required fields are not valid:\n     Password")), qPrintable(text));

    // An empty answer clears the record.
    record.validateFlow(QString());
    // The id found above has to be gone again: each result replaces the record instead of adding
    // to it.
    QVERIFY(record.m_ProblemObjectIds.isEmpty());
    QVERIFY(record.m_AllSucceeded);
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code is included
// below.
QTEST_MAIN(tst_FlowCheckServer)
#include "tst_flowcheckserver.moc"
