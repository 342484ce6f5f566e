// The script-expression evaluator: the text of an expression's value for a
// job and its flow element, the message of a failing expression, and
// evaluations on two threads at once, and the thread's interpreter kept
// from one evaluation to the next, which sees nothing of the one before.
#include "scripthost/scriptexpressionevaluator.h"
#include "scripthost/evaluationrun_p.h"
#include "scripthost/variableevaluator.h"
#include "scriptapi/tests/flowtestsupport.h"
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <memory>

namespace {
// Checks that script expressions come back as text, by handing them to one shared evaluator along
// with a flow, an element id, a job ticket and a log. The evaluator, its own log and the entries
// manager live for the whole run, while init() and cleanup() renew the flow fixture and ticket
// around a test function. The evaluator's log is not cleared in between, so the order of the test
// functions matters. Reuse of interpreters is read from the counters of EvaluatorRunFrame.
const QString s_property = QStringLiteral("Subject");
}

class tst_ScriptExpressionEvaluator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstEvaluatorIsTheInstance();
    void expression_data();
    void expression();
    void withoutElement();
    void failingExpression();
    void twoThreads();
    void nextExpressionSeesNothingOfThisOne();

private:
    FlowTest::EntriesManager *m_manager = nullptr;
    // Both evaluators report here; m_log is the separate log handed to evaluate() for the job.
    RecordingLog m_evaluatorLog;
    std::unique_ptr<ScriptExpressionEvaluator> m_evaluator;
    std::unique_ptr<VariableEvaluator> m_variables; // for the job's variables
    std::unique_ptr<FlowTest::FlowFixture> m_fixture;
    std::unique_ptr<RecordingLog> m_log;
    std::unique_ptr<DVCore::IJT> m_ticket;
};

void tst_ScriptExpressionEvaluator::initTestCase()
{
    m_manager = new FlowTest::EntriesManager();
    m_evaluator = std::make_unique<ScriptExpressionEvaluator>(&m_evaluatorLog,
                                                              GlobalUserPreferences());
    m_variables = std::make_unique<VariableEvaluator>(&m_evaluatorLog, GlobalUserPreferences());
}

void tst_ScriptExpressionEvaluator::cleanupTestCase()
{
    // The evaluators are released below, not reset, so their destructors don't run.
    IFrameworkEntriesManager::finalize();
    // The evaluators stay the core library's instances until the end.
    (void)m_evaluator.release();
    (void)m_variables.release();
}

void tst_ScriptExpressionEvaluator::init()
{
    m_fixture = std::make_unique<FlowTest::FlowFixture>();
    m_manager->setFlow(m_fixture->flow.get());
    m_log = std::make_unique<RecordingLog>();
    // The job is report.pdf at element "2", the id the tests pass to evaluate(). Expected texts
    // such as "report", "pdf" and "10" follow from this name.
    m_ticket.reset(m_fixture->ticketOf(m_fixture->makeJob(m_fixture->in, "report.pdf", "2")));
    QVERIFY(m_ticket);
}

void tst_ScriptExpressionEvaluator::cleanup()
{
    // The manager holds a plain pointer to the fixture's flow, so it must let go of the flow
    // before the fixture is destroyed.
    m_ticket.reset();
    m_manager->setFlow(nullptr);
    m_fixture.reset();
}

void tst_ScriptExpressionEvaluator::firstEvaluatorIsTheInstance()
{
    QCOMPARE(DVCore::IScriptExpressionEvaluator::instance(), m_evaluator.get());
    {
        // Neither making nor destroying a second evaluator may change the registered instance,
        // hence the check inside the block and the one after it.
        ScriptExpressionEvaluator second(nullptr, GlobalUserPreferences());
        QCOMPARE(DVCore::IScriptExpressionEvaluator::instance(), m_evaluator.get());
    }
    QCOMPARE(DVCore::IScriptExpressionEvaluator::instance(), m_evaluator.get());
}

void tst_ScriptExpressionEvaluator::expression_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    QTest::newRow("integer") << "6 * 7" << "42";
    QTest::newRow("fraction") << "1 / 4" << "0.25";
    QTest::newRow("text") << "'Job ' + job.getNameProper()" << "Job report";
    QTest::newRow("boolean") << "job.isFile()" << "true";
    QTest::newRow("element") << "s.getFlowName() + '/' + s.getElementName()" << "Test flow/Script";
    QTest::newRow("array") << "[1, 'b', 3]" << "1,b,3";
    QTest::newRow("undefined") << "undefined" << "";
    QTest::newRow("null") << "null" << "";
    // The last statement gives the value: "report.pdf" has 10 characters.
    QTest::newRow("several statements") << "var n = job.getName();\nn.length" << "10";
    // typeof binds tighter than +, so this joins "true", a space and "function".
    QTest::newRow("utility class") << "new Dir('/').exists + ' ' + typeof File.exists" << "true function";
    QTest::newRow("variable through the job")
        << "job.getVariableAsString('[Job.Extension]')" << "pdf";
}

void tst_ScriptExpressionEvaluator::expression()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    const QVariant value = m_evaluator->evaluate(expression, m_fixture->flow.get(), "2",
                                                 m_ticket.get(), s_property, m_log.get());
    // A number or boolean result must arrive as a string too: 6 * 7 is the text "42", not the
    // integer 42.
    QCOMPARE(value.metaType().id(), QMetaType::QString);
    QCOMPARE(value.toString(), expected);
    // Looks at the whole log, not at a part of it, so this test has to stay ahead of
    // failingExpression() and twoThreads(), which add messages. Qt Test runs the slots in the
    // order of their declaration.
    QVERIFY(m_evaluatorLog.messages().isEmpty());
}

void tst_ScriptExpressionEvaluator::withoutElement()
{
    // The parentheses matter: without them + would bind first and the text would be compared with
    // null. As written, "report.pdf" + true gives "report.pdftrue".
    QCOMPARE(m_evaluator->evaluate("job.getName() + (s === null)", nullptr, QString(),
                                   m_ticket.get(), s_property, m_log.get())
                 .toString(),
             QString("report.pdftrue"));
    // No log interface: the run makes its own.
    QCOMPARE(m_evaluator->evaluate("job.getExtension()", m_fixture->flow.get(), "2",
                                   m_ticket.get(), s_property, nullptr)
                 .toString(),
             QString("pdf"));
}

void tst_ScriptExpressionEvaluator::failingExpression()
{
    const int before = m_evaluatorLog.messages().size();
    const QVariant value = m_evaluator->evaluate("job.noSuchMethod(1, 2)", m_fixture->flow.get(),
                                                 "2", m_ticket.get(), s_property, m_log.get());
    // A failure still yields a string, unlike VariableEvaluator::evaluate(), which gives an
    // invalid value for a failing script.
    QCOMPARE(value.metaType().id(), QMetaType::QString);
    QCOMPARE(value.toString(), QString(""));
    const QList<DVCore::LogMessage> messages = m_evaluatorLog.messages().mid(before);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).severity, DVCore::SevWarning);
    QCOMPARE(messages.at(0).operation, QString("Error while evaluating script expression: %1"));
    // Just the kind of error is checked, which leaves the engine free in its wording.
    QVERIFY2(messages.at(0).argument.startsWith("TypeError"), qPrintable(messages.at(0).argument));
}

void tst_ScriptExpressionEvaluator::twoThreads()
{
    std::unique_ptr<DVCore::IJT> alpha(
        m_fixture->ticketOf(m_fixture->makeJob(m_fixture->in, "alpha.pdf", "2")));
    std::unique_ptr<DVCore::IJT> beta(
        m_fixture->ticketOf(m_fixture->makeJob(m_fixture->in, "beta.txt", "2")));
    QVERIFY(alpha && beta);
    const DVCore::Flow *flow = m_fixture->flow.get();
    ScriptExpressionEvaluator *evaluator = m_evaluator.get();
    QSemaphore start;
    // One thread works on one Worker. Failures are collected as texts and checked on the main
    // thread after the wait, because QVERIFY would merely return from the lambda.
    struct Worker
    {
        DVCore::IJT *ticket;
        QString expected;
        QStringList failures;
        RecordingLog log;
    };
    Worker a{alpha.get(), "alpha.pdf@Script", {}, {}};
    Worker b{beta.get(), "beta.txt@Script", {}, {}};
    auto work = [&](Worker &w) {
        // Both threads block here until release(2), so their evaluations overlap instead of
        // running one after the other.
        start.acquire();
        for (int i = 0; i < 50; ++i) {
            const QString text = evaluator
                                     ->evaluate("job.getName() + '@' + s.getElementName()", flow,
                                                "2", w.ticket, s_property, &w.log)
                                     .toString();
            if (text != w.expected)
                w.failures << QStringLiteral("%1: %2").arg(i).arg(text);
            // Turns 0, 10, 20, 30 and 40 also run a failing expression, five per thread.
            if (i % 10 == 0) {
                // Names the worker and the turn, as in "alpha.pdf@Script-10", so a message of the
                // other thread or of an earlier turn can't be taken for this one.
                const QString marker = QStringLiteral("%1-%2").arg(w.expected).arg(i);
                evaluator->evaluate("throw new Error('" + marker + "')", flow, "2", w.ticket,
                                    s_property, &w.log);
                bool found = false;
                for (const DVCore::LogMessage &message : m_evaluatorLog.messages())
                    found = found || message.argument.contains(marker);
                if (!found)
                    w.failures << "error not logged before returning: " + marker;
            }
        }
    };
    std::unique_ptr<QThread> first(QThread::create([&] { work(a); }));
    std::unique_ptr<QThread> second(QThread::create([&] { work(b); }));
    first->start();
    second->start();
    start.release(2);
    // The failure lists may be read once both waits have succeeded; until then the threads still
    // write to them. The limit is four minutes per wait.
    QVERIFY(first->wait(240000));
    QVERIFY(second->wait(240000));
    QVERIFY2(a.failures.isEmpty(), qPrintable(a.failures.join('\n')));
    QVERIFY2(b.failures.isEmpty(), qPrintable(b.failures.join('\n')));
}

void tst_ScriptExpressionEvaluator::nextExpressionSeesNothingOfThisOne()
{
    const DVCore::Flow *flow = m_fixture->flow.get();
    const auto evaluate = [&](const QString &expression) {
        return m_evaluator->evaluate(expression, flow, "2", m_ticket.get(), s_property, m_log.get())
            .toString();
    };
    // Runs before the count is taken, so that an interpreter made for this first evaluation
    // doesn't disturb the comparison at the end.
    QCOMPARE(evaluate("job.getNameProper()"), QString("report"));
    const int made = EvaluatorRunFrame::madeInterpreters();
    QCOMPARE(evaluate("var seen = job.getVariableAsString('[Job.Extension]'); String.prototype.extra = seen;"
                      " seen"),
             QString("pdf"));
    // typeof gives "undefined" for an undeclared name instead of throwing, so the probe itself
    // can't fail on the missing variable.
    QCOMPARE(evaluate("typeof seen + ' ' + typeof ''.extra + ' ' + job.getNameProper()"),
             QString("undefined undefined report"));
    // An unchanged count shows that the traces were removed from a kept interpreter, not avoided
    // by making a new one.
    QCOMPARE(EvaluatorRunFrame::madeInterpreters(), made);
}

QTEST_GUILESS_MAIN(tst_ScriptExpressionEvaluator)
#include "tst_scriptexpressionevaluator.moc"
