// The variables dialogs against the real server program on 127.0.0.1 in a
// temporary data root: a flow on the server, a job with its ticket lying
// in a folder of the flow; the host asks for sample values through the
// designer's please-wait dialog, and the text dialog shows the job's name
// while the condition dialog shows the condition's result.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "guilib/variables/conditionlist.h"
#include "guilib/variables/variablesconditiondialog.h"
#include "guilib/variables/variablestextdialog.h"
#include "guilib/variables/variablesview.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/variablemanager.h"
#include "core/jobs/ijt.h"
#include "tests/support/screenshots.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

// Path of the server executable, fixed when the test is built. initTestCase starts this program as
// the server under test.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// Upper limit in milliseconds for each wait on a sample value, not a delay: the polling macros go
// on as soon as their condition holds.
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_variablesserver", nullptr};
// Appears between the underscores of the job's file name and again as the expected
// [Job.UniqueNamePrefix], so file name and expected text change together.
const QString kJobId = QStringLiteral("0000H");
const QString kElementId = QStringLiteral("4");

// Searches the whole tree below root and returns the first folder whose own name equals name, or
// an empty string when none does. With several matches the one returned depends on the iteration
// order.
QString findFolder(const QString &root, const QString &name)
{
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == name)
            return path;
    }
    return QString();
}

// The designer's host as far as the variables dialogs need it: the job
// list of the flow, and variable values computed by the server behind the
// please-wait dialog.
class ServerHost : public FakeAppProxy
{
public:
    explicit ServerHost(Omvika::ServerOperationDialog *dialog)
        : m_dialog(dialog)
    {
    }
    QStringList getVariableValue(const QStringList &expressions, const QString &jobPrefix,
                                 const QString &flowIdIn, const QString &propertyName,
                                 const QString &objectId, bool isCondition) override
    {
        // Counted on entry, so a request that brings back no value counts too.
        ++calls;
        return m_dialog->getVariableValue(expressions, jobPrefix, flowIdIn, propertyName, objectId,
                                          isCondition);
    }
    int calls = 0;

private:
    // Not owned. The dialog must outlive the host, so the test declares it first.
    Omvika::ServerOperationDialog *m_dialog;
};

} // namespace

// One server serves the whole run: initTestCase starts it and leaves the job's path in m_jobPath
// for the test function, and cleanupTestCase stops it.
class tst_VariablesServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sampleValuesComeFromTheServer();

private:
    // Members are destroyed in reverse order, so both temporary folders outlive m_server and are
    // removed after it.
    QTemporaryDir m_root;
    QTemporaryDir m_folder;
    ServerProgram m_server;
    QString m_jobPath;
};

void tst_VariablesServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_folder.isValid());
    const QString data = m_root.filePath(QStringLiteral("data"));
    // Must come before the search for the tickets folder, which the test does not create itself.
    const QString error = m_server.start(kProgram, data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The job in the flow's folder and its ticket where the server keeps
    // tickets.
    const QString tickets = findFolder(data, QStringLiteral("tickets"));
    QVERIFY(!tickets.isEmpty());
    DVCore::IJT::setDir(tickets);
    // Gives "_0000H_order.pdf": the unique prefix between underscores, then the name proper
    // "order" and the extension.
    m_jobPath = m_folder.filePath(QStringLiteral("_") + kJobId + QStringLiteral("_order.pdf"));
    QFile job(m_jobPath);
    QVERIFY(job.open(QIODevice::WriteOnly));
    job.write("%PDF-1.4\n");
    // Closing flushes the buffered bytes, so the server, a separate process, can read the complete
    // file.
    job.close();
    std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::createEmptyIJT());
    // Ties the otherwise empty ticket to the job's file; it has to be set before the ticket is
    // saved.
    ticket->setActiveFileName(m_jobPath);
    QVERIFY(ticket->save());
}

void tst_VariablesServer::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_VariablesServer::sampleValuesComeFromTheServer()
{
    // Declared first because the please-wait dialog and the flow manager keep working through it;
    // locals are destroyed in reverse order.
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog please(&connection, nullptr);
    Omvika::FlowManager::resetFileCounter();
    Omvika::FlowManager flows(&please, &connection, m_root.filePath(QStringLiteral("designer")));
    QList<QString> serverFlows;
    // Fills serverFlows, which startManager takes next, so the two calls can't be swapped.
    QVERIFY(!please.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(QStringLiteral("Samples"));
    Omvika::FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
    QVERIFY(view);
    // The host and the server must mean the same flow, so the id is read from the managed view
    // after the flow was added.
    const QString flowId = view->flowId();
    QVERIFY(!flowId.isEmpty());

    ServerHost host(&please);
    host.flowId = flowId;
    // The job list and the stored last selection use the same absolute path, which makes this job
    // the one the samples are computed for.
    host.jobs.insert(QFileInfo(m_jobPath).absoluteFilePath(),
                     kElementId + QStringLiteral("-/-Folder"));
    host.settings.insert(QStringLiteral("Workspace/SampleJobsView/LastSelection"),
                         QFileInfo(m_jobPath).absoluteFilePath());

    {
        // For "_0000H_order.pdf" the two variables give "order" and "0000H", and the literal
        // hyphen stays between them: "order-0000H".
        GuiLib::VariablesTextDialog text(nullptr, QStringLiteral("Text"),
                                         QStringLiteral("[Job.NameProper]-[Job.UniqueNamePrefix]"),
                                         QStringLiteral("Name"));
        text.show();
        QTRY_VERIFY_WITH_TIMEOUT(!text.sampleValueLabel()->text().isEmpty(), kTimeout);
        QCOMPARE(text.sampleValueLabel()->text(), QStringLiteral("order-") + kJobId);
        // Both variables of the text were resolved by one request to the host.
        QCOMPARE(host.calls, 1);
        QVERIFY(!TestSupport::saveScreenshot(&text, QStringLiteral("variablestextdialog_server"))
                     .isEmpty());
    }

    Condition condition;
    ConditionItem item;
    // Job.Name leaves out the unique prefix but keeps the extension, so "_0000H_order.pdf"
    // compares as "order.pdf" and the condition holds.
    item.variable.name = QStringLiteral("Job.Name");
    item.operation = VariableOperation::Equal;
    item.comparisonValue = QStringLiteral("order.pdf");
    item.type = VariableType::Text;
    condition.items = {item};
    {
        GuiLib::VariablesConditionDialog dialog(
            nullptr, QStringLiteral("Condition"),
            DVCore::VariableManager::getXMLfromCondition(condition), QStringLiteral("Route"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.sampleValueLabel()->text().isEmpty(), kTimeout);
        QCOMPARE(dialog.sampleValueLabel()->text(), QStringLiteral("true"));
        QCOMPARE(dialog.variablesView()->sampleBox()->toPlainText(), QStringLiteral("order.pdf"));

        // Another comparison value: recomputed, now false.
        QLineEdit *value = dialog.conditionList()->rows().first()->valueEdit();
        value->setText(QStringLiteral("other.pdf"));
        // QLineEdit::setText emits textChanged but not textEdited, so the signal of a user's
        // typing is sent by hand.
        emit value->textEdited(value->text());
        // The label still holds "true" from before, so waiting for any text would pass too early;
        // the wait is for the new value itself.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.sampleValueLabel()->text(), QStringLiteral("false"),
                                  kTimeout);
        QVERIFY(!TestSupport::saveScreenshot(&dialog,
                                             QStringLiteral("variablesconditiondialog_server"))
                     .isEmpty());
    }
}

QTEST_MAIN(tst_VariablesServer)
#include "tst_variablesserver.moc"
