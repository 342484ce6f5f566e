/*
 * Checks the server's answers about problem items and jobs: the dashboard XML, the retry of an
 * item by its key, the details and custom columns of a job, variable values, datasets, e-mail data
 * and database paths. Two echo evaluators, registered once for the whole run, return their
 * arguments as text, so an expected string shows which evaluator ran and for which flow, element
 * and job. init() builds a new environment for each test, and inOutFlow() loads the flow whose
 * element ids the expectations use. The process and transfer problem managers are singletons that
 * outlive the environment, so tests that fill them reset flow F1 at the end.
 */
#include "serverqueriesfixture.h"
#include "core/environment/logging.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QTest>

using namespace DVCore;
using namespace QueriesTest;

namespace {

// Evaluators that show what they were asked, so a test sees which one ran
// with which context.
class EchoVariableEvaluator : public IVariableEvaluator
{
public:
    // Makes this object the one that IVariableEvaluator::instance() returns, so it has to live as
    // long as tests may ask for it.
    EchoVariableEvaluator() { registerInstance(this); }
    QString evaluateText(const QString &text, const QString &property, const Flow *flow,
                         const QString &elementId, const IJT *ticket, ILogInterface *) override
    {
        // A null flow or ticket shows as an empty field. Text "t2" without a property, for job
        // 0000G in element 1 of F1, gives "text:t2||F1|1|0000G". The arg() call with five values
        // fills all places in one go, so a "%1" inside the text itself stays as it is.
        return QStringLiteral("text:%1|%2|%3|%4|%5")
            .arg(text, property, flow ? flow->getId() : QString(), elementId,
                 ticket ? ticket->getJobId() : QString());
    }
    QVariant evaluate(const QString &, const Flow *, const QString &, const IJT *, ILogInterface *,
                      const QString &) override
    {
        // No expected value comes from this overload, so an invalid variant is enough.
        return QVariant();
    }
    QString evaluateCondition(const QString &text, const QString &property, const Flow *,
                              const QString &elementId, const IJT *, ILogInterface *) override
    {
        // Leaves out flow and ticket: condition "c3" without a property in element 1 gives
        // "cond:c3||1".
        return QStringLiteral("cond:%1|%2|%3").arg(text, property, elementId);
    }
    QList<bool> evaluate(const QStringList &, const Flow *, const QString &, const IJT *,
                         ILogInterface *, const QString &) override
    {
        return {};
    }
};

class EchoScriptEvaluator : public IScriptExpressionEvaluator
{
public:
    EchoScriptEvaluator() { registerInstance(this); }
    QVariant evaluate(const QString &expression, const Flow *, const QString &elementId,
                      const IJT *, const QString &, ILogInterface *) override
    {
        // Expression "e1" in element 1 gives "script:e1|1".
        return QStringLiteral("script:%1|%2").arg(expression, elementId);
    }
};

// The item elements of a dashboard: tag, then the attribute values asked for.
QList<QDomElement> items(const QString &xml)
{
    QDomDocument document;
    QList<QDomElement> result;
    // Text that is not well-formed XML gives an empty list, which then fails the size check of the
    // calling test.
    if (!document.setContent(xml))
        return result;
    // Takes only the direct child elements of the root; nested ones, such as LogMessage, are
    // reached through their item.
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        result.append(e);
    return result;
}

// Day first, then month: 1 February 2026, with milliseconds. The log record below expects the same
// moment in ISO form.
const QString kJobTime = QStringLiteral("01.02.2026 10:11:12.013");

} // namespace

class tst_Dashboard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyDashboard();
    void dashboardItems();
    void problemJobOfRemovedFlow();
    void retryKeys_data();
    void retryKeys();
    void jobInfo_data();
    void jobInfo();
    void sevenColumnsGiveFive();
    void variableValueRefusals_data();
    void variableValueRefusals();
    void variableValueCondition();
    void jobDatasetsAndEmail();
    void passThroughs();

private:
    Flow *inOutFlow();
    std::unique_ptr<Environment> m_env;
};

void tst_Dashboard::initTestCase()
{
    // Static, because the registered evaluators are used by the later tests, long after this
    // function has returned.
    static EchoVariableEvaluator variables;
    static EchoScriptEvaluator scripts;
    QCOMPARE(IVariableEvaluator::instance(), &variables);
    QCOMPARE(IScriptExpressionEvaluator::instance(), &scripts);
}

void tst_Dashboard::init()
{
    m_env.reset(new Environment);
}

void tst_Dashboard::cleanup()
{
    m_env.reset();
}

Flow *tst_Dashboard::inOutFlow()
{
    const QString in = m_env->root.filePath("in");
    const QString out = m_env->root.filePath("out");
    // Connection 3 leads from folder 1 to folder 2. The FTP elements 5 and 6 stand unconnected and
    // serve as places for a sending and a receiving transfer problem. Problem keys and expected
    // names below depend on these ids and names.
    return m_env->addFlow(flowXml(
        "F1", "Proofs",
        object("1", {{"Type", "Folder"}, {"Name", "In"}, {"Path", in}})
            + object("2", {{"Type", "Folder"}, {"Name", "Out"}, {"Path", out}})
            + object("5", {{"Type", "FTPSend"}, {"Name", "Upload"}})
            + object("6", {{"Type", "FTPReceive"}, {"Name", "Download"}})
            + connection("3", "1", "2")));
}

void tst_Dashboard::emptyDashboard()
{
    // Without problems the root element is still there, only empty.
    QCOMPARE(m_env->server->getDashboardData().trimmed(), QStringLiteral("<DashboardData/>"));
}

void tst_Dashboard::dashboardItems()
{
    Flow *flow = inOutFlow();
    QVERIFY(flow);
    LogMessage message;
    message.severity = SevError;
    message.module = QStringLiteral("Control");
    // The operation is a pattern and the argument fills its place: together they read "Failed:
    // disk full". The item's LogMessage keeps the two apart, while the receiving transfers show
    // the joined text as their Message.
    message.operation = QStringLiteral("Failed: %1");
    message.argument = QStringLiteral("disk full");
    ProblemProcessManager::instance()->addProblemObject(flow, "1", "Control", "/hot/_0000A_a.pdf",
                                                        "It failed", &message);
    // Goes through the process manager too, but is listed as a Transfer because element 5 is an
    // FTPSend. No log message is passed, yet the item is expected to have a LogMessage element.
    ProblemProcessManager::instance()->addProblemObject(flow, "5", "FTP send", "/hot/b.pdf",
                                                        "No server", nullptr);
    // Flow, element and message are the same for all three; only the name and the remote path
    // differ.
    for (const QString name : {"a.pdf", "b.pdf", "c.pdf"})
        ProblemTransferManager::instance()->addProblemObject("F1", "FTPReceive", "6", "FTP receive",
                                                             name, "/remote/" + name, &message);

    const QList<QDomElement> list = items(m_env->server->getDashboardData());
    // Two entries from the process manager and three from the transfer manager.
    QCOMPARE(list.size(), 5);
    // Problem processes and sending transfers first, in element order.
    QCOMPARE(list.at(0).tagName(), QStringLiteral("Process"));
    // The key consists of kind, flow id and element id. retryDashboardItem() takes keys of this
    // form, so a change here has to be made there as well.
    QCOMPARE(list.at(0).attribute("ID"), QStringLiteral("Process_F1_1"));
    QCOMPARE(list.at(0).attribute("FlowName"), QStringLiteral("Proofs"));
    QCOMPARE(list.at(0).attribute("ElementName"), QStringLiteral("In"));
    // Only the file name of "/hot/_0000A_a.pdf" is shown, with its job prefix.
    QCOMPARE(list.at(0).attribute("Job"), QStringLiteral("_0000A_a.pdf"));
    QCOMPARE(list.at(0).attribute("Message"), QStringLiteral("It failed"));
    QCOMPARE(list.at(0).attribute("Module"), QStringLiteral("Control"));
    // The time is taken when the problem is added, so the test can check its format but not its
    // value.
    QVERIFY(QDateTime::fromString(list.at(0).attribute("TimeStamp"), "dd.MM.yyyy hh:mm:ss.zzz").isValid());
    const QDomElement log = list.at(0).firstChildElement("LogMessage");
    QCOMPARE(log.attribute("operation"), QStringLiteral("Failed: %1"));
    QCOMPARE(log.attribute("argument"), QStringLiteral("disk full"));
    QVERIFY(!log.hasAttribute("outfile")); // empty fields are left out
    QCOMPARE(list.at(1).tagName(), QStringLiteral("Transfer"));
    QCOMPARE(list.at(1).attribute("ID"), QStringLiteral("Transfer_F1_5"));
    // Unlike a problem job, this transfer has no path in the problem jobs folder to report.
    QVERIFY(!list.at(1).hasAttribute("PathInProblemJobsFolder"));
    QVERIFY(!list.at(1).firstChildElement("LogMessage").isNull());

    // Three failing jobs of one receive: keys that differ only at the end.
    QStringList keys;
    for (int i = 2; i < 5; ++i) {
        QCOMPARE(list.at(i).tagName(), QStringLiteral("Transfer"));
        QCOMPARE(list.at(i).attribute("ElementName"), QStringLiteral("Download"));
        keys.append(list.at(i).attribute("ID"));
    }
    // A receiving transfer adds the remote path to flow and element id, or the three items would
    // share the key "Transfer_F1_6".
    QCOMPARE(keys, QStringList({"Transfer_F1_6_/remote/a.pdf", "Transfer_F1_6_/remote/b.pdf",
                                "Transfer_F1_6_/remote/c.pdf"}));
    QCOMPARE(list.at(3).attribute("Job"), QStringLiteral("b.pdf"));
    QCOMPARE(list.at(3).attribute("Message"), QStringLiteral("Failed: disk full"));

    // Without this, the entries would appear in the dashboards of later tests, which use the same
    // flow id.
    ProblemProcessManager::instance()->resetFlow("F1");
    ProblemTransferManager::instance()->resetFlow("F1");
}

void tst_Dashboard::problemJobOfRemovedFlow()
{
    const QString problems = SarocServer::mServerSettings.getProblemFilesFolder();
    // The manager is a singleton, so it is pointed at this environment's folder before a job is
    // added.
    ProblemJobManager::instance()->setProblemJobFolderPath(problems);
    ProblemJobInfo info;
    // No flow with this id is loaded, so the item can be built only from what is stored with the
    // problem job.
    info.flowId = QStringLiteral("Gone");
    info.elementId = QStringLiteral("4");
    info.time = kJobTime;
    info.module = QStringLiteral("Script");
    info.message = QStringLiteral("Broken");
    info.sourceFilePath = QStringLiteral("/hot/_0000B_x.pdf");
    info.logMessage.operation = QStringLiteral("Broken");
    const QString problemPath = problems + QStringLiteral("/Gone/_0000B_x.pdf");
    ProblemJobManager::instance()->addProblemJob(&info, nullptr, nullptr, nullptr, problemPath);

    const QList<QDomElement> list = items(m_env->server->getDashboardData());
    QCOMPARE(list.size(), 1);
    const QDomElement job = list.first();
    QCOMPARE(job.tagName(), QStringLiteral("Job"));
    // The key of a job needs only its prefix: "_0000B_x.pdf" gives "Job_0000B".
    QCOMPARE(job.attribute("ID"), QStringLiteral("Job_0000B"));
    QCOMPARE(job.attribute("Flow"), QStringLiteral("Gone"));
    QCOMPARE(job.attribute("Element"), QStringLiteral("4"));
    // Names would have to come from the loaded flow. They are left out and not written as empty
    // attributes, while the ids above remain.
    QVERIFY(!job.hasAttribute("FlowName"));
    QVERIFY(!job.hasAttribute("ElementName"));
    QCOMPARE(job.attribute("TimeStamp"), kJobTime);
    QCOMPARE(job.attribute("Job"), QStringLiteral("_0000B_x.pdf"));
    QCOMPARE(job.attribute("PathInProblemJobsFolder"), problemPath);
    QCOMPARE(job.attribute("JobStatus"), QStringLiteral("0"));
    // The log record carries the stored problem time.
    QCOMPARE(job.firstChildElement("LogMessage").attribute("time"),
             QStringLiteral("2026-02-01T10:11:12.013Z"));
}

void tst_Dashboard::retryKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("result");
    // Tells whether the problem of element 1 is gone after the retry; the one of element 5 is
    // judged by the key itself.
    QTest::addColumn<bool>("processGone");
    QTest::newRow("empty") << "" << false << false;
    // A key that starts with no known prefix is answered with true although nothing is retried.
    // The prefix is matched with regard to case, so "process_F1_1" below falls under the same
    // rule.
    QTest::newRow("other prefix") << "Something_F1_1" << true << false;
    QTest::newRow("process") << "Process_F1_1" << true << true;
    // A known prefix with no such problem behind it gives false.
    QTest::newRow("unknown process") << "Process_F1_9" << false << false;
    QTest::newRow("lower-case prefix") << "process_F1_1" << true << false;
    QTest::newRow("sending transfer") << "Transfer_F1_5" << true << false;
    QTest::newRow("unknown transfer") << "Transfer_F1_8_/x" << false << false;
}

void tst_Dashboard::retryKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, result);
    QFETCH(bool, processGone);
    Flow *flow = inOutFlow();
    QVERIFY(flow);
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    // Two problems are present in every row, so a retry that removes more than the one named by
    // the key is noticed.
    manager->addProblemObject(flow, "1", "Control", QString(), "It failed", nullptr);
    manager->addProblemObject(flow, "5", "FTP send", QString(), "No server", nullptr);
    QCOMPARE(m_env->server->retryDashboardItem(key), result);
    QCOMPARE(!manager->isProblemObject("F1", "1"), processGone);
    // Expected to be gone for one key only; all other rows must leave the sending transfer in
    // place.
    QCOMPARE(!manager->isProblemObject("F1", "5"), key == QLatin1String("Transfer_F1_5"));
    // The rows that retry nothing leave both problems behind.
    manager->resetFlow("F1");
}

void tst_Dashboard::jobInfo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // how the job is prepared
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("valid");
    QTest::newRow("no prefix") << "plain.pdf" << "ticket" << "" << false;
    QTest::newRow("no ticket") << "_0000C_a.pdf" << "none" << "0000C" << false;
    // The ticket exists, but its active file lies in the "out" folder, so it does not describe the
    // file asked about.
    QTest::newRow("ticket names another file") << "_0000D_a.pdf" << "moved" << "0000D" << false;
    QTest::newRow("ignored file") << "_0000E_a.pdf" << "ignored" << "0000E" << false;
    QTest::newRow("valid") << "_0000F_a.pdf" << "ticket" << "0000F" << true;
}

void tst_Dashboard::jobInfo()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, prefix);
    QFETCH(bool, valid);
    Flow *flow = inOutFlow();
    QVERIFY(flow);
    const QString in = m_env->root.filePath("in");
    const QString path = in + QLatin1Char('/') + name;
    QDir().mkpath(in);
    // An empty file is enough, since only its name and place matter to the checks.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The row "no prefix" asks for a ticket by its kind, but without a prefix none is made: the
    // file stands alone.
    if (kind != QLatin1String("none") && !prefix.isEmpty()) {
        std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
        ticket->setFlowInfo("F1", "Proofs");
        ticket->setActiveFileName(kind == QLatin1String("moved") ? m_env->root.filePath("out/" + name)
                                                                 : path);
        ticket->setJobState("Approved");
        IJFSubmitInfo submit;
        submit.file = "a.pdf";
        submit.timeStamp = kJobTime;
        submit.object = "7";
        submit.userName = "anna";
        ticket->setSubmitInfo(submit);
        // getJobInfo() is given only the path, so the ticket has to be saved before the call to be
        // found.
        QVERIFY(ticket->save());
    }
    // The ticket of this row matches its file, so the ignored mark alone makes it invalid.
    if (kind == QLatin1String("ignored"))
        FileManager::instance()->addIgnoredFile(path);

    const MFilesPaneJobInfo info =
        m_env->server->getJobInfo(path, {{"sltextwithvar", "[Job.Name]"}});
    QCOMPARE(info.jobPath, path);
    // The prefix comes from the file name and is reported even when no valid ticket stands behind
    // it, as for 0000C.
    QCOMPARE(info.jobPrefix, prefix);
    QCOMPARE(info.jobTicketIsValid, valid);
    if (kind == QLatin1String("ignored"))
        QVERIFY(FileManager::instance()->isIgnoredFile(path, true)); // still ignored
    // An invalid ticket must leak nothing into the answer: state and custom column stay empty, and
    // the checks below don't apply.
    if (!valid) {
        QVERIFY(info.jobState.isEmpty());
        QVERIFY(info.custom1.isEmpty());
        return;
    }
    QCOMPARE(info.jobState, QStringLiteral("Approved"));
    // The moment at which the state was set is not known here, so only its format is checked.
    QVERIFY(QDateTime::fromString(info.enteredState, "dd.MM.yyyy hh:mm:ss.zzz").isValid());
    QVERIFY(!info.waitingSince.isEmpty());
    QCOMPARE(info.submitPoint, QStringLiteral("7"));
    QCOMPARE(info.submitted, kJobTime);
    QCOMPARE(info.userName, QStringLiteral("anna"));
    // Evaluated for the job in the folder element that holds it.
    QCOMPARE(info.custom1, QStringLiteral("text:[Job.Name]||F1|1|0000F"));
}

void tst_Dashboard::sevenColumnsGiveFive()
{
    Flow *flow = inOutFlow();
    QVERIFY(flow);
    std::unique_ptr<IJT> ticket(
        m_env->makeJob("0000G", m_env->root.filePath("in"), "a.pdf", flow));
    // There are five result fields, so e6 and e7 are dropped. The unknown type in fourth place
    // gives an empty text but still uses up its field, which is why t5 ends in custom5 and not in
    // custom4.
    const QList<MCustomColumn> columns = {{"scriptexp", "e1"},        {"mltextwithvar", "t2"},
                                          {"conditionwithvar", "c3"}, {"unknown", "u4"},
                                          {"sltextwithvar", "t5"},    {"scriptexp", "e6"},
                                          {"scriptexp", "e7"}};
    const MFilesPaneJobInfo info = m_env->server->getJobInfo(ticket->getActiveFileName(), columns);
    QVERIFY(info.jobTicketIsValid);
    QCOMPARE(QStringList({info.custom1, info.custom2, info.custom3, info.custom4, info.custom5}),
             QStringList({"script:e1|1", "text:t2||F1|1|0000G", "cond:c3||1", "",
                          "text:t5||F1|1|0000G"}));
}

void tst_Dashboard::variableValueRefusals_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("jobPrefix");
    QTest::addColumn<QString>("flowId");
    QTest::addColumn<QString>("elementId");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("assertion");
    // Each of the first five rows empties just one argument, and any one of them is enough for the
    // same refusal.
    QTest::newRow("no texts") << QStringList() << "0000H" << "F1" << "1" << "P" << "Empty variable data";
    QTest::newRow("no prefix") << QStringList{"a"} << "" << "F1" << "1" << "P" << "Empty variable data";
    QTest::newRow("no flow id") << QStringList{"a"} << "0000H" << "" << "1" << "P" << "Empty variable data";
    QTest::newRow("no element") << QStringList{"a"} << "0000H" << "F1" << "" << "P" << "Empty variable data";
    QTest::newRow("no property") << QStringList{"a"} << "0000H" << "F1" << "1" << "" << "Empty variable data";
    // The prefix 0000H has a ticket, so only the flow is missing here. In the next row the flow is
    // there and only the ticket of 0000J is missing.
    QTest::newRow("flow not loaded") << QStringList{"a"} << "0000H" << "F9" << "1" << "P" << "Flow pointer is null";
    QTest::newRow("no ticket") << QStringList{"a"} << "0000J" << "F1" << "1" << "P" << "IJT pointer is null";
}

void tst_Dashboard::variableValueRefusals()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, jobPrefix);
    QFETCH(QString, flowId);
    QFETCH(QString, elementId);
    QFETCH(QString, property);
    QFETCH(QString, assertion);
    Flow *flow = inOutFlow();
    QVERIFY(flow);
    // The caller owns the returned ticket. It is deleted at once, because the server looks the job
    // up by its prefix.
    delete m_env->makeJob("0000H", m_env->root.filePath("in"), "a.pdf", flow);
    // Starts after the set-up, so that only messages of the refused call are searched.
    TestSupport::LogCapture capture;
    // Filled by position: the property stands before the element id. Both are strings, so the
    // compiler would not notice if they were exchanged.
    const VarInfo info{jobPrefix, flowId, property, elementId, false};
    QVERIFY(m_env->server->getVariableValue(texts, info).isEmpty());
    // The empty result alone would not tell the refusals apart; the assertion text shows which
    // check stopped the call.
    QVERIFY2(capture.contains(SevAssert, assertion), qPrintable(capture.dump()));
}

void tst_Dashboard::variableValueCondition()
{
    Flow *flow = inOutFlow();
    QVERIFY(flow);
    delete m_env->makeJob("0000K", m_env->root.filePath("in"), "a.pdf", flow);
    VarInfo info{"0000K", "F1", "Subject", "1", true};
    // With lastIsCondition set, only the last text goes to evaluateCondition(); "a" and "b" are
    // evaluated as plain text.
    QCOMPARE(m_env->server->getVariableValue({"a", "b", "c"}, info),
             QStringList({"text:a|Subject|F1|1|0000K", "text:b|Subject|F1|1|0000K",
                          "cond:c|Subject|1"}));
    info.lastIsCondition = false;
    // With the flag off, even the last text, here the only one, is evaluated as text.
    QCOMPARE(m_env->server->getVariableValue({"c"}, info),
             QStringList({"text:c|Subject|F1|1|0000K"}));
}

void tst_Dashboard::jobDatasetsAndEmail()
{
    // An empty prefix and one without a ticket both give an empty list.
    QVERIFY(m_env->server->getJobDatasets(QString()).isEmpty());
    QVERIFY(m_env->server->getJobDatasets("0000Z").isEmpty());

    // Written directly into the database file before the server is asked. The second user has NULL
    // as address, which has to read as empty.
    QCOMPARE(sqlite(m_env->userDatabase(),
                    "insert into users (name, fullname, email, usersgroup) values "
                    "('anna', 'Anna A', 'anna@example.com', 1), ('bert', 'Bert B', NULL, 1);"),
             QString());
    const QList<EmailInfo> anna = m_env->server->getUserEmailInfo("anna");
    QCOMPARE(anna.size(), 1);
    QCOMPARE(anna.first().sendTo, QStringLiteral("anna@example.com"));
    QVERIFY(anna.first().body.isEmpty());
    QCOMPARE(anna.first().useHtml, QStringLiteral("No"));
    // A user without an address and an unknown user get the same answer: one entry with an empty
    // recipient, not an empty list, so first() can be used on it.
    for (const char *user : {"bert", "nobody"}) {
        const QList<EmailInfo> none = m_env->server->getUserEmailInfo(user);
        QCOMPARE(none.size(), 1);
        QVERIFY(none.first().sendTo.isEmpty());
        QCOMPARE(none.first().useHtml, QStringLiteral("No"));
    }
}

void tst_Dashboard::passThroughs()
{
    const QString logs = SarocServer::mServerSettings.getLogsFolder();
    // Both sides are made absolute, so it makes no difference here whether the server returns a
    // relative path.
    QCOMPARE(QFileInfo(m_env->server->getDatabase()).absoluteFilePath(),
             QFileInfo(logs + "/ServerLogs.db3").absoluteFilePath());
    QVERIFY(QFileInfo::exists(m_env->server->getDatabase()));
    // The server's answer is compared as it is, so this path has to be absolute already.
    QCOMPARE(m_env->server->getUserDatabase(), QFileInfo(m_env->userDatabase()).absoluteFilePath());
    QVERIFY(QFileInfo::exists(m_env->server->getUserDatabase()));
    QVERIFY(m_env->server->resetStatistics());
}

QTEST_MAIN(tst_Dashboard)
#include "tst_dashboard.moc"
