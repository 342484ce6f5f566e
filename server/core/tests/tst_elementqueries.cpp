#include "serverqueriesfixture.h"
#include "core/flow/flowobject.h"
#include "core/jobs/jobqueue.h"
#include "core/plugin/idravonplugin.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QTest>

using namespace DVCore;
using namespace QueriesTest;

namespace {

// A tool that answers data requests with what it was asked.
class DataTool : public IDravonPlugin
{
public:
    QString getName() override { return QStringLiteral("Stamp"); }
    QString getShortName() override { return QStringLiteral("Stamp"); }
    QStringList getData(const QString &name, ILogInterface *, const QString &info) override
    {
        return {QStringLiteral("data"), name, info};
    }
    QStringList getData2(const QString &name, ILogInterface *, const QString &info) override
    {
        return {QStringLiteral("data2"), name, info};
    }
    JobResult executeJobImpl(const Flow *, const IJT *, ILogInterface *) override { return JobFinished; }
};

const QString kHoldContext = QStringLiteral("SarocServer::setHoldProperty");

QString holdXml(const QString &flowId, const QString &connectionId, const QString &hold)
{
    return QStringLiteral("<HoldReleaseDescription FlowId=\"%1\" ConnectionId=\"%2\" Hold=\"%3\"/>")
        .arg(flowId, connectionId, hold);
}

} // namespace

class tst_ElementQueries : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void flowElements();
    void flowWithoutFolders();
    void dataRequests_data();
    void dataRequests();
    void propertyChecksWithoutOwnCheck_data();
    void propertyChecksWithoutOwnCheck();
    void holdRefusals_data();
    void holdRefusals();
    void holdAndRelease();
    void releaseRequeuesHeldJobs();
    void scanUnknownFlow();
    void ftpPath();
    void leaveOriginalsList_data();
    void leaveOriginalsList();
    void submitResultDocument();

private:
    Flow *sampleFlow();
    std::unique_ptr<Environment> m_env;
};

void tst_ElementQueries::init()
{
    m_env.reset(new Environment);
}

void tst_ElementQueries::cleanup()
{
    m_env.reset();
}

Flow *tst_ElementQueries::sampleFlow()
{
    const auto path = [this](const char *name) { return m_env->root.filePath(name); };
    return m_env->addFlow(flowXml(
        "F1", "Proofs",
        object("1", {{"Type", "Folder"}, {"Name", "In"}, {"Path", path("in")}})
            + object("2", {{"Type", "Folder"}, {"Name", "No path"}, {"Path", ""}})
            + object("4", {{"Type", "Checkpoint"}, {"Name", "Approve"}, {"Path", path("check")}})
            + object("5", {{"Type", "SubmitPoint"}, {"Name", "Submit"}, {"Path", path("submit")}})
            + object("6", {{"Type", "RecycleBin"}, {"Name", "Bin"}, {"Path", path("bin")}})
            + object("7", {{"Type", "FTPReceive"}, {"Name", "Download"},
                           {"FTPServer", "ftp.example.com"},
                           {"LeaveOriginalsListPath", path("leave.txt")}})
            + object("8", {{"Type", "Folder"}, {"Name", "Out"}, {"Path", path("out")}})
            + connection("10", "1", "4", "To approval") + connection("11", "5", "4", QString(), QString())
            + connection("12", "4", "8", "Approved", "Yes")));
}

void tst_ElementQueries::flowElements()
{
    QVERIFY(sampleFlow());
    const QList<PopulatedFlowElement> elements = m_env->server->getFlowElements("F1");
    QStringList listed;
    for (const PopulatedFlowElement &e : elements)
        listed.append(QStringLiteral("%1|%2|%3").arg(e.name, QFileInfo(e.folderPath).fileName()).arg(e.incomingConnections));
    // The problem jobs folder first; then folders, recycle bins, submit
    // points and checkpoints; a folder without a path is left out.
    QCOMPARE(listed, QStringList({"Problems|Proofs|1", "In|in|0", "Out|out|1", "Bin|bin|0",
                                  "Submit|submit|0", "Approve|check|2"}));
    QCOMPARE(elements.first().folderPath,
             QFileInfo(SarocServer::mServerSettings.getProblemFilesFolder() + "/Proofs").absoluteFilePath());
    QVERIFY(m_env->server->getFlowElements("F9").isEmpty());
}

void tst_ElementQueries::flowWithoutFolders()
{
    QVERIFY(m_env->addFlow(flowXml("F2", "Plain", object("1", {{"Type", "FTPSend"}, {"Name", "Up"}}))));
    const QList<PopulatedFlowElement> elements = m_env->server->getFlowElements("F2");
    QCOMPARE(elements.size(), 1);
    QCOMPARE(elements.first().name, QStringLiteral("Problems"));
    QCOMPARE(elements.first().incomingConnections, 1);
}

void tst_ElementQueries::dataRequests_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("data");
    QTest::addColumn<QStringList>("connectionData");
    QTest::addColumn<bool>("missing");
    QTest::newRow("tool") << "Stamp" << QStringList{"data", "Prop", "info"}
                          << QStringList{"data2", "Prop", "info"} << false;
    QTest::newRow("unknown type") << "Nothing" << QStringList() << QStringList() << true;
    QTest::newRow("built-in kind without implementation") << "SubmitHierarchy" << QStringList()
                                                          << QStringList() << false;
}

void tst_ElementQueries::dataRequests()
{
    QFETCH(QString, type);
    QFETCH(QStringList, data);
    QFETCH(QStringList, connectionData);
    QFETCH(bool, missing);
    m_env->server->registerTool(new DataTool);
    TestSupport::LogCapture capture;
    QCOMPARE(m_env->server->getPluginData(type, "Prop", "info", "<Data/>", "1"), data);
    QCOMPARE(m_env->server->getConnectionData(type, "Prop", "info", "<Data/>", "1", "3"),
             connectionData);
    const QStringList expected = missing ? QStringList{"Plugin is missing: " + type,
                                                       "Plugin is missing: " + type}
                                         : QStringList();
    QCOMPARE(capture.operations(SevAssert), expected);
}

void tst_ElementQueries::propertyChecksWithoutOwnCheck_data()
{
    QTest::addColumn<QString>("flowXml");
    QTest::newRow("unreadable flow") << "<Data";
    QTest::newRow("empty flow text") << "";
    QTest::newRow("element without check")
        << flowXml("F3", "X", object("1", {{"Type", "Stamp"}, {"Name", "S"}}));
    QTest::newRow("script element without the tool")
        << flowXml("F3", "X", object("1", {{"Type", "ScriptElement"}, {"Name", "S"}}));
}

void tst_ElementQueries::propertyChecksWithoutOwnCheck()
{
    QFETCH(QString, flowXml);
    m_env->server->registerTool(new DataTool);
    QVERIFY(m_env->server->isPropertyValid(flowXml, "1", "Prop", "value"));
    QVERIFY(m_env->server->isConnectionPropertyValid(flowXml, "1", "3", "Prop", "value"));
}

void tst_ElementQueries::holdRefusals_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("assertion");
    const QString invalid = QStringLiteral("Invalid data. Can't set hold property");
    QTest::newRow("parse error") << "<HoldReleaseDescription" << "Parse error. Can't set hold property: ";
    QTest::newRow("other root") << "<Hold FlowId=\"F1\" ConnectionId=\"10\" Hold=\"Yes\"/>"
                                << "The file is not valid. Can't set hold property";
    QTest::newRow("lower-case yes") << holdXml("F1", "10", "yes") << invalid;
    QTest::newRow("other hold value") << holdXml("F1", "10", "Maybe") << invalid;
    QTest::newRow("no flow id") << holdXml("", "10", "Yes") << invalid;
    QTest::newRow("no connection id") << holdXml("F1", "", "Yes") << invalid;
    QTest::newRow("unknown flow") << holdXml("F9", "10", "Yes")
                                  << "Can't find the flow. Can't set hold property: F9";
    QTest::newRow("unknown connection") << holdXml("F1", "99", "Yes")
                                        << "Can't find the connection. Can't set hold property: F1";
    QTest::newRow("an element, not a connection")
        << holdXml("F1", "4", "Yes") << "Can't find the connection. Can't set hold property: F1";
}

void tst_ElementQueries::holdRefusals()
{
    QFETCH(QString, xml);
    QFETCH(QString, assertion);
    Flow *flow = sampleFlow();
    QVERIFY(flow);
    TestSupport::LogCapture capture;
    QVERIFY(!m_env->server->setHoldProperty(xml));
    const QStringList asserted = capture.operations(SevAssert);
    QCOMPARE(asserted.size(), 1);
    QVERIFY2(asserted.first().startsWith(assertion), qPrintable(asserted.first()));
    // Nothing changed in the flow.
    QCOMPARE(flow->getFlowObject("10").getFieldAsString("Hold"), QStringLiteral("No"));
    QVERIFY(!flow->getFlowObject("4").hasField("Hold"));
}

void tst_ElementQueries::holdAndRelease()
{
    Flow *flow = sampleFlow();
    QVERIFY(flow);
    QVERIFY(m_env->server->setHoldProperty(holdXml("F1", "10", "Yes")));
    QCOMPARE(flow->getFlowObject("10").getFieldAsString("Hold"), QStringLiteral("Yes"));
    // A connection without the field gets it.
    QVERIFY(!flow->getFlowObject("11").hasField("Hold"));
    QVERIFY(m_env->server->setHoldProperty(holdXml("F1", "11", "Yes")));
    QCOMPARE(flow->getFlowObject("11").getFieldAsString("Hold"), QStringLiteral("Yes"));
    // A release of a flow without held jobs (and without a queue) is fine.
    QVERIFY(m_env->server->setHoldProperty(holdXml("F1", "10", "No")));
    QCOMPARE(flow->getFlowObject("10").getFieldAsString("Hold"), QStringLiteral("No"));
    // The flow file is not rewritten.
    QVERIFY(m_env->server->getFlowByIdAsXML("F1").isEmpty());
}

void tst_ElementQueries::releaseRequeuesHeldJobs()
{
    Flow *flow = sampleFlow();
    QVERIFY(flow);
    IJTQueue *queue = m_env->server->jobQueue();
    QVERIFY(queue->addFlowIJT("F1"));
    // Two jobs copied for the held connection, and one copied for a
    // connection the flow no longer has.
    QStringList ids{"0000A", "0000B", "0000C"};
    for (const QString &id : ids) {
        IJT *ticket = m_env->makeJob(id, m_env->root.filePath("check"), "a.pdf", flow, "8", "Folder");
        ticket->setCopiedForConnection(id == QLatin1String("0000C") ? "99" : "12");
        IJTAction action = ticket->getActiveAction();
        action.setProperty("Hold", "Yes");
        QVERIFY(ticket->save());
        QVERIFY(queue->addHeldIJT(ticket));
    }
    QVERIFY(!queue->containsActiveIJTsForKessik("F1"));

    QVERIFY(m_env->server->setHoldProperty(holdXml("F1", "12", "No")));
    QCOMPARE(flow->getFlowObject("12").getFieldAsString("Hold"), QStringLiteral("No"));
    // The released jobs wait in the queue again, their saved tickets no
    // longer on hold; the job of a removed connection is dropped.
    QVERIFY(queue->containsActiveIJTsForKessik("F1"));
    QVERIFY(queue->getHeldIJTs("F1").isEmpty());
    for (const QString &id : {QStringLiteral("0000A"), QStringLiteral("0000B")}) {
        std::unique_ptr<IJT> saved(IJT::open(m_env->ticketPath(id), true, false));
        QVERIFY(saved);
        QCOMPARE(static_cast<const IJT *>(saved.get())->getActiveAction().getProperty("Hold"),
                 QStringLiteral("No"));
    }
    queue->clearFlowIJT("F1");
}

void tst_ElementQueries::scanUnknownFlow()
{
    QVERIFY(sampleFlow());
    TestSupport::LogCapture capture;
    m_env->server->scanFoldersNow("F9", QString());
    QVERIFY(capture.contains(SevAssert, "Flow id is empty"));
    capture.clear();
    m_env->server->scanFoldersNow("F1", QString());
    m_env->server->scanFoldersNow("F1", "1");
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

void tst_ElementQueries::ftpPath()
{
    QVERIFY(sampleFlow());
    TestSupport::LogCapture capture;
    QCOMPARE(m_env->server->getFTPPath("F1", "7", nullptr), QStringLiteral("ftp.example.com"));
    QCOMPARE(m_env->server->getFTPPath("F1", "1", nullptr), QString());
    QCOMPARE(capture.operations(SevAssert), QStringList());
    QCOMPARE(m_env->server->getFTPPath("F1", "70", nullptr), QString());
    QCOMPARE(m_env->server->getFTPPath("F9", "7", nullptr), QString());
    QCOMPARE(capture.operations(SevAssert),
             QStringList({"Can't find the flow, Id: F1", "Can't find the flow, Id: F9"}));
}

void tst_ElementQueries::leaveOriginalsList_data()
{
    QTest::addColumn<QString>("flowId");
    QTest::addColumn<QString>("elementId");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("argument");
    QTest::newRow("list removed") << "F1" << "7" << true << "" << "";
    QTest::newRow("element without list") << "F1" << "1" << false << "" << "";
    QTest::newRow("unknown flow") << "F9" << "7" << false
                                  << "Flow with internal ID = %1 does not exist" << "F9";
    QTest::newRow("unknown element") << "F1" << "70" << false
                                     << "Folder with internal ID = %1 does not exist" << "70";
}

void tst_ElementQueries::leaveOriginalsList()
{
    QFETCH(QString, flowId);
    QFETCH(QString, elementId);
    QFETCH(bool, removed);
    QFETCH(QString, error);
    QFETCH(QString, argument);
    QVERIFY(sampleFlow());
    const QString list = m_env->root.writeFile("leave.txt", "a.pdf\n");
    TestSupport::LogCapture capture;
    m_env->server->clearLeaveOriginalsList(flowId, elementId);
    QCOMPARE(!QFileInfo::exists(list), removed);
    if (error.isEmpty()) {
        QCOMPARE(capture.operations(SevError), QStringList());
    } else {
        QVERIFY(capture.contains(SevError, error, argument));
    }
}

void tst_ElementQueries::submitResultDocument()
{
    m_env->server->addSubmitResult("Invalid flow syntax", QString(), "Abort", QString());
    m_env->server->addSubmitResult({{"Empty path", "F1", "4", "Path"}});
    QDomDocument document;
    const QString xml = m_env->server->getSubmitResult();
    QVERIFY(document.setContent(xml));
    QCOMPARE(document.documentElement().tagName(), QStringLiteral("Data"));
    const QDomElement abort = document.documentElement().firstChildElement();
    QCOMPARE(abort.tagName(), QStringLiteral("Abort"));
    QCOMPARE(abort.attribute("Success"), QStringLiteral("false"));
    QCOMPARE(abort.attribute("Message"), QStringLiteral("Invalid flow syntax"));
    const QDomElement result = abort.nextSiblingElement();
    QCOMPARE(result.tagName(), QStringLiteral("SubmitResult"));
    QCOMPARE(result.attribute("Success"), QStringLiteral("false"));
    QCOMPARE(result.attribute("FlowId"), QStringLiteral("F1"));
    QCOMPARE(result.attribute("ObjectId"), QStringLiteral("4"));
    QCOMPARE(result.attribute("FieldName"), QStringLiteral("Path"));
    QVERIFY(result.nextSiblingElement().isNull());
    // Four spaces per level.
    QVERIFY(xml.contains("\n    <Abort"));
}

QTEST_MAIN(tst_ElementQueries)
#include "tst_elementqueries.moc"
