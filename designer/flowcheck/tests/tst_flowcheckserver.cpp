// The designer's flow checks against the real server program: a flow whose
// element has an empty required field, submitted with validation, comes
// back as a result that the flow's record turns into the element's id and
// a message under its field key, which the element check then lists.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowcheck/flowvalidator.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
const char *const kArguments[] = {"tst_flowcheckserver", nullptr};
} // namespace

class tst_FlowCheckServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void submittedProblemBecomesFieldMessage();
    void emptyWorkflowSaysTheSameOnBothSides();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_FlowCheckServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString error = m_server.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM),
                                         m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FlowCheckServer::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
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
    const QString id = element.getProperty(QStringLiteral("Id"));
    QVERIFY(!id.isEmpty());
    element.getField(QStringLiteral("UsePassword")).setValue(QStringLiteral("Yes"));
    QCOMPARE(element.getField(QStringLiteral("Password")).getValue(), QString());

    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), m_server.designerPort());
    QSignalSpy submitted(&connection, &SarocConnection::flowSubmitted);
    QSignalSpy errors(&connection, &SarocConnection::tcpError);
    connection.submitFlow(flow->toXmlString(), true);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, ServerProgram::kTimeout);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(submitted.at(0).at(2).toBool(), false); // refused
    const QString result = submitted.at(0).at(1).toString();

    Omvika::FlowValidator record;
    record.validateFlow(result);
    QVERIFY2(!record.m_AllSucceeded, qPrintable(result));
    QVERIFY2(record.m_ProblemObjectIds.contains(id), qPrintable(result));
    QCOMPARE(record.m_FieldMessages.value(id + QStringLiteral("_Password")), QStringLiteral("Required field is empty"));
    QVERIFY(record.m_AbortMessages.isEmpty());

    // The element check lists the field from the record, without asking anyone.
    Omvika::FlowObjectValidator check(&record);
    QString text = QStringLiteral("Compress");
    QVERIFY(!check.validateElement(&element, flow.get(), false, false, QString(), text));
    QVERIFY2(text.contains(QStringLiteral("\n - required fields are not valid:\n     Password")), qPrintable(text));

    // An empty answer clears the record.
    record.validateFlow(QString());
    QVERIFY(record.m_ProblemObjectIds.isEmpty());
    QVERIFY(record.m_AllSucceeded);
}

void tst_FlowCheckServer::emptyWorkflowSaysTheSameOnBothSides()
{
    // A configurator that runs a workflow, its workflow not chosen: the
    // server's refusal names the property and the element and says what to
    // do, in the very words of the designer's own check.
    const QString field = QStringLiteral(
        "<AutomatorWorkflow LocalizedTagName=\"Automator workflow\" Type=\"path\" Editor=\"choosefolder\" "
        "Subtype=\"choosefolder\" Validate=\"notempty\" Validation=\"Standard\" Opaque=\"true\"></AutomatorWorkflow>");
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(
        QStringLiteral("<Data Id=\"42\"><Header><Fields><Name>Workflows</Name></Fields></Header>"
                       "<Object Id=\"5\" Class=\"object\"><Fields><Type Editor=\"hide\">Automator</Type>"
                       "<Name LocalizedTagName=\"Name\">Proof run</Name>%1</Fields></Object></Data>")
            .arg(field)));
    QVERIFY(flow);
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), m_server.designerPort());
    QSignalSpy submitted(&connection, &SarocConnection::flowSubmitted);
    connection.submitFlow(flow->toXmlString(), true);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, ServerProgram::kTimeout);
    QCOMPARE(submitted.at(0).at(2).toBool(), false); // refused
    const QString result = submitted.at(0).at(1).toString();

    const QString expected = QStringLiteral(
        "The property 'Automator workflow' of 'Proof run' is empty: choose the folder to use");
    Omvika::FlowValidator server;
    server.validateFlow(result);
    QCOMPARE(server.m_FieldMessages.value(QStringLiteral("5_AutomatorWorkflow")), expected);
    QVERIFY2(!result.contains(QStringLiteral("Invalid property value")), qPrintable(result));

    Omvika::FlowValidator designer;
    Omvika::FlowObjectValidator check(&designer);
    DVCore::FlowObject element = flow->getFlowObject(QStringLiteral("5"));
    QString text = QStringLiteral("Proof run");
    QVERIFY(!check.validateElement(&element, flow.get(), true, false, QString(), text));
    QCOMPARE(designer.m_FieldMessages.value(QStringLiteral("5_AutomatorWorkflow")), expected);
    QVERIFY2(text.contains(QStringLiteral("\n - ") + expected), qPrintable(text));
}

QTEST_MAIN(tst_FlowCheckServer)
#include "tst_flowcheckserver.moc"
