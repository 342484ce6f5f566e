// The variable evaluator on a real flow, real tickets and the real variable
// depot: texts with variables, single scripts, conditions with variables
// (their results, messages and values that must stay values), and
// evaluations on two threads at once; the interpreters a thread keeps from
// evaluation to evaluation, which forget each run.
#include "scripthost/variableevaluator.h"
#include "scripthost/evaluationrun_p.h"
#include "scripthost/scriptinterpreter.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "core/environment/logging.h"
#include "core/flow/variablemanager.h"
#include "tests/support/logcapture.h"
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <memory>

// Runs the variable evaluator on a fixture flow with a real job ticket and compares texts, script
// values and condition results with expected ones. Data functions supply texts, scripts or
// condition XML; the test functions pass them on with the flow, element "2", the ticket and a log.
// Messages are looked for in three places: the evaluator's own log, the job's log and a capture of
// the logging system. One evaluator serves the whole run and its log keeps growing, so init()
// notes where a test begins. Counters of EvaluatorRunFrame show whether interpreters were made,
// kept or discarded.
Q_DECLARE_METATYPE(VariableType)
Q_DECLARE_METATYPE(VariableOperation)

namespace {

// The evaluator names this property in its messages, and several tests look for it there.
const QString s_property = QStringLiteral("Output name");
// Hostile values try to log this word through job.log(); found as a message of its own, it proves
// that a value ran as code.
const QString s_injected = QStringLiteral("INJECTED");

// One comparison in flat form, so that a data row can spell it out in a single initializer.
struct ItemSpec
{
    QString name;
    VariableType type;
    VariableOperation operation;
    QString value;
    QList<Argument> arguments;
};

// Builds the XML through the core's own writer. Nothing here checks that the operators fit the
// items, which lets conditionFailures_data() produce lists that don't. The numbers are cast to
// VariableOperator: 0 is AND, 1 is OR, and 2 as precedence means left to right.
QString conditionXml(const QList<ItemSpec> &specs, const QList<int> &operators, int precedence)
{
    Condition condition;
    for (const ItemSpec &spec : specs) {
        ConditionItem item;
        item.variable.name = spec.name;
        item.variable.arguments = spec.arguments;
        item.type = spec.type;
        item.operation = spec.operation;
        item.comparisonValue = spec.value;
        condition.items.append(item);
    }
    for (int op : operators)
        condition.operators.append(VariableOperator(op));
    condition.precedence = VariableOperator(precedence);
    return DVCore::VariableManager::getXMLfromCondition(condition);
}

// True for the job of init() when the value is "report.pdf" and false for another name, which
// makes it the building block for the precedence rows.
ItemSpec nameIs(const QString &value)
{
    return ItemSpec{"Job.Name", VariableType::Text, VariableOperation::Equal, value, {}};
}

// A match inside a longer text is enough, in the message or in its arguments.
bool logged(const RecordingLog &log, const QString &text)
{
    for (const DVCore::LogMessage &message : log.messages()) {
        if (message.operation.contains(text) || message.argument.contains(text))
            return true;
    }
    return false;
}

// True when a script logged the marker itself (a value that ran as code).
bool ranInjected(const RecordingLog &log)
{
    for (const DVCore::LogMessage &message : log.messages()) {
        // Compares the whole text on purpose: a warning that merely quotes the value contains the
        // word but is not a sign that it ran.
        if (message.operation == s_injected)
            return true;
    }
    return false;
}

} // namespace

// Slots run in the order of their declaration and share the evaluator, its log and the main
// thread's interpreters. Tests therefore compare counts taken before and after, not absolute
// numbers.
class tst_VariableEvaluator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstEvaluatorIsTheInstance();
    void text_data();
    void text();
    void textWithoutLogInterface();
    void unparsableText();
    void script_data();
    void script();
    void failingScript();
    void scriptObjectValueIsNotHandedOut();
    void condition_data();
    void condition();
    void regExpOnPathWithSlashes_data();
    void regExpOnPathWithSlashes();
    void conditionWithoutElement();
    void conditionFailures_data();
    void conditionFailures();
    void scriptList();
    void twoThreads();
    void runIsForgotten_data();
    void runIsForgotten();
    void nestedEvaluationsKeepTheirInterpreters();
    void interpretersOfEndedThreadsAreFreed();

private:
    // Lends the ticket out; m_ticket keeps the ownership.
    DVCore::IJT *ticket() const { return m_ticket.get(); }
    // What the evaluator logged since the test function began.
    QList<DVCore::LogMessage> evaluatorMessages() const
    {
        // Skips what earlier test functions left in the log, which is not cleared between them.
        return m_evaluatorLog.messages().mid(m_evaluatorBefore);
    }
    bool evaluatorLogged(const QString &text) const
    {
        for (const DVCore::LogMessage &message : evaluatorMessages()) {
            if (message.operation.contains(text) || message.argument.contains(text))
                return true;
        }
        return false;
    }

    FlowTest::EntriesManager *m_manager = nullptr;
    RecordingLog m_evaluatorLog;
    // Size of the evaluator's log when init() ran; evaluatorMessages() starts there.
    qsizetype m_evaluatorBefore = 0;
    // Released at the end, not destroyed, because it is still the registered instance.
    std::unique_ptr<VariableEvaluator> m_evaluator;
    std::unique_ptr<FlowTest::FlowFixture> m_fixture;
    std::unique_ptr<RecordingLog> m_log;
    QString m_jobPath;
    std::unique_ptr<DVCore::IJT> m_ticket;
};

void tst_VariableEvaluator::initTestCase()
{
    m_manager = new FlowTest::EntriesManager();
    GlobalUserPreferences preferences;
    preferences.serverName = QStringLiteral("Test server");
    m_evaluator = std::make_unique<VariableEvaluator>(&m_evaluatorLog, preferences);
}

void tst_VariableEvaluator::cleanupTestCase()
{
    IFrameworkEntriesManager::finalize();
    // The evaluator stays the core library's instance until the end.
    (void)m_evaluator.release();
}

void tst_VariableEvaluator::init()
{
    m_fixture = std::make_unique<FlowTest::FlowFixture>();
    m_manager->setFlow(m_fixture->flow.get());
    m_log = std::make_unique<RecordingLog>();
    // Taken before the test function runs, so that its messages are counted and older ones are
    // not.
    m_evaluatorBefore = m_evaluatorLog.messages().size();
    // Expected values throughout the file follow from this job: name "report.pdf", proper name
    // "report", extension "pdf", one file, waiting at element "2".
    m_jobPath = m_fixture->makeJob(m_fixture->in, QStringLiteral("report.pdf"), QStringLiteral("2"));
    m_ticket.reset(m_fixture->ticketOf(m_jobPath));
    // When this fails, Qt Test skips the test function, so the tests can use the ticket without
    // checking it.
    QVERIFY(m_ticket);
}

void tst_VariableEvaluator::cleanup()
{
    // Ticket first, then the manager's pointer, then the fixture: the flow must not be destroyed
    // while the manager still points to it.
    m_ticket.reset();
    m_manager->setFlow(nullptr);
    m_fixture.reset();
}

void tst_VariableEvaluator::firstEvaluatorIsTheInstance()
{
    QCOMPARE(DVCore::IVariableEvaluator::instance(), m_evaluator.get());
    {
        // A later evaluator must neither take over the registration nor clear it when it is
        // destroyed at the end of the block.
        VariableEvaluator second(nullptr, GlobalUserPreferences());
        QCOMPARE(DVCore::IVariableEvaluator::instance(), m_evaluator.get());
    }
    QCOMPARE(DVCore::IVariableEvaluator::instance(), m_evaluator.get());
}

void tst_VariableEvaluator::text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no variables") << "plain text, no brackets" << "plain text, no brackets";
    QTest::newRow("empty") << "" << "";
    // A doubled bracket stands for one literal bracket and doesn't open a variable.
    QTest::newRow("escaped bracket") << "a[[b" << "a[b";
    QTest::newRow("one variable") << "Name: [Job.Name]" << "Name: report.pdf";
    QTest::newRow("element variables")
        << "[Job.NameProper] in [Wendro.FlowName]/[Wendro.ElementName]."
        << "report in Test flow/Script.";
    // An unresolved variable is kept with its brackets, and the text around it is untouched.
    QTest::newRow("unknown variable stays")
        << "before [Job.NoSuchThing] after" << "before [Job.NoSuchThing] after";
    // PrivateData needs a key; the condition row "private data argument" shows it supplied.
    QTest::newRow("missing required argument stays")
        << "x[Job.PrivateData]y" << "x[Job.PrivateData]y";
}

void tst_VariableEvaluator::text()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(m_evaluator->evaluateText(text, s_property, m_fixture->flow.get(), "2", ticket(),
                                       m_log.get()),
             expected);
}

void tst_VariableEvaluator::textWithoutLogInterface()
{
    // Has to exist before the evaluation, since it records what is logged while it lives.
    TestSupport::LogCapture capture;
    // The known variable is replaced although the other one in the same text is not.
    QCOMPARE(m_evaluator->evaluateText("[Job.Name]/[Job.NoSuchThing]", s_property,
                                       m_fixture->flow.get(), "2", ticket(), nullptr),
             QString("report.pdf/[Job.NoSuchThing]"));
    // The warning went through a logger of the job made for the run.
    const DVCore::LogMessage warning =
        capture.find("Encountered unknown variable %14 in property %11");
    QCOMPARE(warning.severity, DVCore::SevWarning);
    // Message arguments form one comma-separated text, and %11 in the message refers to its first
    // field, the property.
    QVERIFY2(warning.argument.startsWith(s_property), qPrintable(capture.dump()));
    QCOMPARE(warning.flow, QString("Test flow"));
}

void tst_VariableEvaluator::unparsableText()
{
    const QString text = QStringLiteral("Name: [Job.Name");
    // The bracket is not closed, so the text comes back unchanged. The comma in the property name
    // is deliberate: it would split the argument list if it were passed on as it is.
    QCOMPARE(m_evaluator->evaluateText(text, "Out, name", m_fixture->flow.get(), "2", ticket(),
                                       m_log.get()),
             text);
    const QList<DVCore::LogMessage> messages = m_log->messages();
    QVERIFY(!messages.isEmpty());
    for (const DVCore::LogMessage &message : messages) {
        QCOMPARE(message.severity, DVCore::SevWarning);
        QVERIFY(!message.operation.isEmpty());
        // The property name first (its comma made an underscore), then
        // the error's five arguments.
        QVERIFY2(message.argument.startsWith("Out_ name,"), qPrintable(message.argument));
        // Six fields, the property and five more, are separated by five commas. An unreplaced
        // comma in "Out, name" would make it six.
        QCOMPARE(message.argument.count(','), 5);
        QCOMPARE(message.flow, QString("Test flow"));
        QCOMPARE(message.element, QString("Script"));
    }

    // Without a log interface the "Control" logger takes them.
    TestSupport::LogCapture capture;
    // Flow and element are left out as well, so the message has nothing but the property to be
    // recognized by.
    QCOMPARE(m_evaluator->evaluateText(text, s_property, nullptr, QString(), ticket(), nullptr),
             text);
    bool found = false;
    for (const DVCore::LogMessage &message : capture.messages())
        found = found || message.argument.startsWith(s_property + ',');
    QVERIFY2(found, qPrintable(capture.dump()));
}

void tst_VariableEvaluator::script_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("arithmetic") << "1 + 2" << "3";
    QTest::newRow("text") << "'a' + 'b'" << "ab";
    QTest::newRow("job") << "job.getName()" << "report.pdf";
    QTest::newRow("element") << "s.getElementName()" << "Script";
    // The value of the last statement is the result: "report" + "!".
    QTest::newRow("several statements") << "var x = job.getNameProper();\nx + '!'" << "report!";
}

void tst_VariableEvaluator::script()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    // The last argument is the name of the variable, used in error messages; it doesn't affect the
    // value.
    const QVariant value = m_evaluator->evaluate(script, m_fixture->flow.get(), "2", ticket(),
                                                 m_log.get(), "[Job.Test]");
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), expected);
    QVERIFY(evaluatorMessages().isEmpty());
}

void tst_VariableEvaluator::failingScript()
{
    // The log may hold messages of earlier tests, so just the new ones are examined.
    const int before = m_evaluatorLog.messages().size();
    const QVariant value =
        m_evaluator->evaluate("throw new Error('bad, worse')", m_fixture->flow.get(), "2",
                              ticket(), m_log.get(), "[Job.A,B]");
    QVERIFY(!value.isValid());
    const QList<DVCore::LogMessage> messages = m_evaluatorLog.messages().mid(before);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).severity, DVCore::SevWarning);
    QCOMPARE(messages.at(0).operation, QString("Error while evaluating variable %12: %11"));
    // Two fields, the error for %11 and the variable for %12. The comma inside each became an
    // underscore, so the one left over is the separator.
    QCOMPARE(messages.at(0).argument, QString("Error: bad_ worse,[Job.A_B]"));
}

void tst_VariableEvaluator::scriptObjectValueIsNotHandedOut()
{
    // The job object dies with the run; a pointer to it must not escape.
    const QVariant value = m_evaluator->evaluate("job", m_fixture->flow.get(), "2", ticket(),
                                                 m_log.get(), "[Job.Test]");
    QVERIFY(!value.isValid());
}

void tst_VariableEvaluator::condition_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("expected");
    using T = VariableType;
    using O = VariableOperation;
    // Shorthand for the numbers that conditionXml() casts to VariableOperator.
    const int AND = 0;
    const int OR = 1;

    QTest::newRow("name equal") << conditionXml({nameIs("report.pdf")}, {}, 0) << "true";
    QTest::newRow("name not equal") << conditionXml({nameIs("other.pdf")}, {}, 0) << "false";
    // The slashes stand unescaped in the pattern, as a user would type them. The doubled backslash
    // is C++ notation for one, which makes the dot literal.
    QTest::newRow("path matches")
        << conditionXml({{"Job.Path", T::Text, O::MatchesRegExp, "^/.+/flow/in/.*report\\.pdf$", {}}},
                        {}, 0)
        << "true";
    // The path does match the pattern, so the negated operation is false.
    QTest::newRow("path does not match")
        << conditionXml({{"Job.Path", T::Text, O::DoesNotMatchRegExp, "^/.+/flow/in/.*\\.pdf$", {}}},
                        {}, 0)
        << "false";
    QTest::newRow("contains") << conditionXml({{"Job.Name", T::Text, O::Contains, "port", {}}}, {}, 0)
                              << "true";
    QTest::newRow("boolean")
        << conditionXml({{"Job.IsFile", T::Boolean, O::IsTrue, "", {}}}, {}, 0) << "true";
    // The ticket stands for a single file, so the count equals 1 here and is not greater than 1 in
    // the next row.
    QTest::newRow("integer")
        << conditionXml({{"Job.FileCount", T::Integer, O::Equal, "1", {}}}, {}, 0) << "true";
    QTest::newRow("integer greater")
        << conditionXml({{"Job.FileCount", T::Integer, O::GreaterThan, "1", {}}}, {}, 0)
        << "false";
    QTest::newRow("date")
        << conditionXml({{"Wendro.Date", T::Date, O::LaterThan, "2000-01-01T00:00:00", {}}}, {}, 0)
        << "true";
    QTest::newRow("private data argument")
        << conditionXml({{"Job.PrivateData", T::Text, O::Equal, "", {Argument{"Key", "none"}}}}, {},
                        0)
        << "true";
    // true OR false AND false
    const QList<ItemSpec> tff{nameIs("report.pdf"), nameIs("x"), nameIs("y")};
    // AND binds first: true OR (false AND false) is true.
    QTest::newRow("precedence AND") << conditionXml(tff, {OR, AND}, 0) << "true";
    // OR binds first: (true OR false) AND false is false.
    QTest::newRow("precedence OR") << conditionXml(tff, {OR, AND}, 1) << "false";
    // Left to right also gives (true OR false) AND false, the same as the row before; the second
    // list is there to tell these two modes apart.
    QTest::newRow("left to right") << conditionXml(tff, {OR, AND}, 2) << "false";
    // false AND false OR true
    const QList<ItemSpec> fft{nameIs("x"), nameIs("y"), nameIs("report.pdf")};
    // OR binds first: false AND (false OR true) is false.
    QTest::newRow("and-or, precedence OR") << conditionXml(fft, {AND, OR}, 1) << "false";
    // Left to right: (false AND false) OR true is true, which is where it differs from precedence
    // OR.
    QTest::newRow("and-or, left to right") << conditionXml(fft, {AND, OR}, 2) << "true";

    // Values that would end their literal in the generated script.
    QTest::newRow("text value with code")
        << conditionXml({nameIs("\"; job.log(1, \"INJECTED\"); \"")}, {}, 0) << "false";
    // A raw line end would break off a quoted string, leaving the next line to run as a statement.
    QTest::newRow("text value with line end")
        << conditionXml({nameIs("x\njob.log(1, \"INJECTED\");")}, {}, 0) << "false";
    // The slash after x would close a regular expression literal. Taken as a pattern, the text
    // simply doesn't match "report.pdf".
    QTest::newRow("regular expression with code")
        << conditionXml({{"Job.Name", T::Text, O::MatchesRegExp, "x/; job.log(1, 'INJECTED'); /x",
                          {}}},
                        {}, 0)
        << "false";
    // Here the line end would break the literal, and the closing slashes would turn the rest of
    // the generated line into a comment.
    QTest::newRow("regular expression with line end")
        << conditionXml({{"Job.Name", T::Text, O::MatchesRegExp, "x\njob.log(1, 'INJECTED');//",
                          {}}},
                        {}, 0)
        << "false";
    // The file count is 1, so a value cut off at the semicolon would compare as equal; the
    // expected "false" rules that out too.
    QTest::newRow("number with code")
        << conditionXml({{"Job.FileCount", T::Integer, O::Equal, "1; job.log(1, 'INJECTED')", {}}},
                        {}, 0)
        << "false";
    // The quote and parenthesis would close the call that fetches the variable. Arguments need the
    // same care as comparison values.
    QTest::newRow("argument with code")
        << conditionXml({{"Job.PrivateData", T::Text, O::Equal, "zzz",
                          {Argument{"Key", "k\"); job.log(1, \"INJECTED\"); (\""}}}},
                        {}, 0)
        << "false";
}

void tst_VariableEvaluator::condition()
{
    QFETCH(QString, xml);
    QFETCH(QString, expected);
    TestSupport::LogCapture capture;
    QCOMPARE(m_evaluator->evaluateCondition(xml, s_property, m_fixture->flow.get(), "2", ticket(),
                                            m_log.get()),
             expected);
    // The injected calls use job.log(), so their message would land in the job's log.
    QVERIFY2(!ranInjected(*m_log), "a value ran as code");
    // A script that fails also ends in "false". Without this check the rows expecting "false"
    // could pass for the wrong reason.
    QVERIFY2(!evaluatorLogged("Error while evaluating property"),
             qPrintable(evaluatorMessages().value(0).argument));
    QVERIFY2(capture.operations(DVCore::SevAssert).isEmpty(), qPrintable(capture.dump()));
}

void tst_VariableEvaluator::regExpOnPathWithSlashes_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("negated");
    QTest::addColumn<QString>("expected");
    // The fixed path is /jobs/in/_0000A_report.pdf, and its slashes must match whether or not the
    // pattern escapes them.
    QTest::newRow("matches") << "^/jobs/.*\\.pdf$" << false << "true";
    // An escaped slash means the same as a plain one in a regular expression, so it must not be
    // escaped a second time into something else.
    QTest::newRow("escaped slashes") << "^\\/jobs\\/in\\/.*\\.pdf$" << false << "true";
    QTest::newRow("other folder") << "^/other/.*\\.pdf$" << false << "false";
    // Same pattern as the first row with the opposite operation, so the result flips to "false".
    QTest::newRow("does not match") << "^/jobs/.*\\.pdf$" << true << "false";
}

void tst_VariableEvaluator::regExpOnPathWithSlashes()
{
    QFETCH(QString, pattern);
    QFETCH(bool, negated);
    QFETCH(QString, expected);
    // Built by hand instead of through the fixture, so that the job's path is known to the letter
    // and patterns can name its folders from the root.
    std::unique_ptr<DVCore::IJT> job(DVCore::IJT::createEmptyIJT());
    job->setFlowId(m_fixture->flow->getId());
    job->setFlowName(m_fixture->flow->getFlowName());
    const DVCore::IJTAction action =
        job->addAction("1", "2", "/jobs/in/_0000A_report.pdf", "ScriptElement", "0");
    // Links the ticket to the action just added, the one that carries the path.
    job->setActiveActionId(action.getProperty("Id"));
    job->setActiveFileName("/jobs/in/_0000A_report.pdf");
    const VariableOperation operation =
        negated ? VariableOperation::DoesNotMatchRegExp : VariableOperation::MatchesRegExp;
    const QString xml = conditionXml({{"Job.Path", VariableType::Text, operation, pattern, {}}}, {}, 0);
    QCOMPARE(m_evaluator->evaluateCondition(xml, s_property, m_fixture->flow.get(), "2", job.get(),
                                            m_log.get()),
             expected);
    // Rules out that an expected "false" comes from a broken regular expression.
    QVERIFY(!evaluatorLogged("Error while evaluating property"));
}

void tst_VariableEvaluator::conditionWithoutElement()
{
    // No flow: the scripts still pass "s" on, as null.
    TestSupport::LogCapture capture;
    // The condition needs just the job, so it is still true without flow and element id.
    QCOMPARE(m_evaluator->evaluateCondition(conditionXml({nameIs("report.pdf")}, {}, 0), s_property,
                                            nullptr, QString(), ticket(), m_log.get()),
             QString("true"));
    QVERIFY(!evaluatorLogged("Error while evaluating property"));
    QVERIFY2(capture.operations(DVCore::SevAssert).isEmpty(), qPrintable(capture.dump()));
}

void tst_VariableEvaluator::conditionFailures_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("assertion"); // empty: none expected
    QTest::newRow("empty text") << "" << "";
    // Text that is not well-formed XML is reported by an assertion naming the property.
    QTest::newRow("not XML") << "<Condition" << "Can't parse property: " + s_property;
    QTest::newRow("no items") << conditionXml({}, {}, 0) << "Empty conditions list: " + s_property;
    // Both items are true, so evaluating them anyway would give "true"; the expected "false" comes
    // from the mismatch. A list of n items needs n - 1 operators, here one.
    QTest::newRow("two items, two operators")
        << conditionXml({nameIs("report.pdf"), nameIs("report.pdf")}, {1, 1}, 0)
        << "Inconsistent conditions list: " + s_property;
    // The opposite mismatch: one operator is needed and none is given.
    QTest::newRow("two items, no operator")
        << conditionXml({nameIs("report.pdf"), nameIs("report.pdf")}, {}, 0)
        << "Inconsistent conditions list: " + s_property;
    // Contains has no meaning for a boolean. The condition is false, and no assertion is expected
    // for it.
    QTest::newRow("no comparison for the type")
        << conditionXml({{"Job.IsFile", VariableType::Boolean, VariableOperation::Contains, "", {}}},
                        {}, 0)
        << "";
}

void tst_VariableEvaluator::conditionFailures()
{
    QFETCH(QString, xml);
    QFETCH(QString, assertion);
    TestSupport::LogCapture capture;
    // Whatever is wrong with the condition, the caller gets "false" and not an empty or invalid
    // text.
    QCOMPARE(m_evaluator->evaluateCondition(xml, s_property, m_fixture->flow.get(), "2", ticket(),
                                            m_log.get()),
             QString("false"));
    if (assertion.isEmpty()) {
        // Looks for no assertion whatsoever, whereas the other branch wants one particular text
        // from one particular method.
        QVERIFY2(capture.operations(DVCore::SevAssert).isEmpty(), qPrintable(capture.dump()));
    } else {
        QVERIFY2(capture.contains(DVCore::SevAssert, assertion,
                                  "VariableEvaluator::evaluateCondition"),
                 qPrintable(capture.dump()));
    }
}

void tst_VariableEvaluator::scriptList()
{
    TestSupport::LogCapture capture;
    const int before = m_evaluatorLog.messages().size();
    // The results keep the order of the scripts, and the failing second script doesn't stop the
    // three behind it.
    const QList<bool> results = m_evaluator->evaluate(
        QStringList{"true", "nothing.here", "null", "job.getName() == 'report.pdf'", "0"},
        m_fixture->flow.get(), "2", ticket(), m_log.get(), "Prop, A");
    QCOMPARE(results, (QList<bool>{true, false, false, true, false}));
    int assertions = 0;
    for (const DVCore::LogMessage &message : capture.messages()) {
        if (message.severity == DVCore::SevAssert
            && message.operation == "QSIterpreter returned 'Invalid' or 'Null' result") {
            QCOMPARE(message.argument, QString("VariableEvaluator::evaluate"));
            ++assertions;
        }
    }
    // One for the failing script and one for null. The script "0" has a valid value that just
    // counts as false.
    QCOMPARE(assertions, 2);
    const QList<DVCore::LogMessage> errors = m_evaluatorLog.messages().mid(before);
    // Null is asserted but is not a script error, so the unknown name alone is reported here.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).operation, QString("Error while evaluating property %12: %11"));
    QVERIFY2(errors.at(0).argument.startsWith("ReferenceError"), qPrintable(errors.at(0).argument));
    QVERIFY2(errors.at(0).argument.endsWith(",Prop_ A"), qPrintable(errors.at(0).argument));
}

// Each thread evaluates texts, scripts and conditions for its own job, and a
// failing script whose message must be logged before the evaluation
// returns. Each declares the same global with its own value: it sees its
// own in that run and nothing of it in the next, though the thread keeps
// its interpreters throughout.
void tst_VariableEvaluator::twoThreads()
{
    const QString alphaPath = m_fixture->makeJob(m_fixture->in, "alpha.pdf", "2");
    const QString betaPath = m_fixture->makeJob(m_fixture->in, "beta.txt", "2");
    std::unique_ptr<DVCore::IJT> alpha(m_fixture->ticketOf(alphaPath));
    std::unique_ptr<DVCore::IJT> beta(m_fixture->ticketOf(betaPath));
    QVERIFY(alpha && beta);
    const DVCore::Flow *flow = m_fixture->flow.get();
    VariableEvaluator *evaluator = m_evaluator.get();
    QSemaphore start;

    // One thread has one Worker to itself, with its own ticket and log. The flow, the evaluator
    // and the evaluator's log are what the threads share.
    struct Worker
    {
        DVCore::IJT *ticket;
        QString proper;
        QString name;
        QStringList failures;
        RecordingLog log;
    };
    Worker a{alpha.get(), "alpha", "alpha.pdf", {}, {}};
    Worker b{beta.get(), "beta", "beta.txt", {}, {}};

    auto work = [&](Worker &w) {
        // Holds the thread until both have been started, so that their evaluations overlap.
        start.acquire();
        // For alpha the pattern is "^alpha\..*", which fits alpha.pdf and can't fit beta.txt. An
        // evaluation that read the other thread's job would turn "true" into "false".
        const QString matchOwn = conditionXml(
            {{"Job.Name", VariableType::Text, VariableOperation::MatchesRegExp, "^" + w.proper + "\\..*", {}}},
            {}, 0);
        // The reverse check: the pattern fits the other worker's job, so "true" would mean that
        // the jobs were mixed up.
        const QString matchOther = conditionXml(
            {{"Job.Name", VariableType::Text, VariableOperation::MatchesRegExp,
              w.proper == "alpha" ? "^beta.*" : "^alpha.*", {}}},
            {}, 0);
        for (int i = 0; i < 50; ++i) {
            const QString text = evaluator->evaluateText("[Job.NameProper]@[Wendro.FlowName]",
                                                         s_property, flow, "2", w.ticket, &w.log);
            // Collected instead of checked on the spot, because QVERIFY would just return from the
            // lambda; the main thread checks the lists afterwards.
            if (text != w.proper + "@Test flow")
                w.failures << QStringLiteral("text %1: %2").arg(i).arg(text);
            const QString own = evaluator->evaluateCondition(matchOwn, s_property, flow, "2",
                                                             w.ticket, &w.log);
            if (own != "true")
                w.failures << QStringLiteral("own condition %1: %2").arg(i).arg(own);
            const QString other = evaluator->evaluateCondition(matchOther, s_property, flow,
                                                               "2", w.ticket, &w.log);
            if (other != "false")
                w.failures << QStringLiteral("other condition %1: %2").arg(i).arg(other);
            const QVariant value =
                evaluator->evaluate("job.getName()", flow, "2", w.ticket, &w.log, "[Job.Name]");
            if (value.toString() != w.name)
                w.failures << QStringLiteral("script %1: %2").arg(i).arg(value.toString());
            // Differs by thread and turn, such as "alpha-7", so a value left over from another run
            // is recognizable.
            const QString tag = QStringLiteral("%1-%2").arg(w.proper).arg(i);
            // Leaves two kinds of traces, a global variable and a member on a built-in prototype.
            // The expected value is the tag, a slash and the proper name.
            const QString declared =
                evaluator
                    ->evaluate("var tag = '" + tag + "'; Array.prototype.mark = tag; tag + '/' + job.getNameProper()",
                               flow, "2", w.ticket, &w.log, "[Job.Name]")
                    .toString();
            if (declared != tag + "/" + w.proper)
                w.failures << QStringLiteral("declaring run %1: %2").arg(i).arg(declared);
            // Runs right after the declaring one on the same thread. typeof doesn't throw for an
            // undeclared name, so a clean run gives "undefined" twice.
            const QString next = evaluator
                                     ->evaluate("typeof tag + typeof [].mark", flow, "2", w.ticket,
                                                &w.log, "[Job.Name]")
                                     .toString();
            if (next != "undefinedundefined")
                w.failures << QStringLiteral("run after %1: %2").arg(i).arg(next);
            // Turns 0, 10, 20, 30 and 40, so each thread has five failing scripts among its good
            // ones.
            if (i % 10 == 0) {
                const QString marker = QStringLiteral("%1-%2").arg(w.proper).arg(i);
                evaluator->evaluate("throw new Error('" + marker + "')", flow, "2", w.ticket,
                                    &w.log, "[Job.Name]");
                // Searched as soon as evaluate() returns: a message delivered later, for instance
                // through an event queue, would be missed and counted as a failure.
                if (!logged(m_evaluatorLog, marker))
                    w.failures << "error not logged before returning: " + marker;
            }
        }
    };

    // Taken before the threads start, so that interpreters kept by the main thread don't enter the
    // difference.
    const int made = EvaluatorRunFrame::madeInterpreters();
    std::unique_ptr<QThread> first(QThread::create([&] { work(a); }));
    std::unique_ptr<QThread> second(QThread::create([&] { work(b); }));
    first->start();
    second->start();
    // One permit for each of the two waiting threads.
    start.release(2);
    // The threads use locals of this function, and their failure lists may be read after both
    // waits have succeeded.
    QVERIFY(first->wait(240000));
    QVERIFY(second->wait(240000));
    QVERIFY2(a.failures.isEmpty(), qPrintable(a.failures.join('\n')));
    QVERIFY2(b.failures.isEmpty(), qPrintable(b.failures.join('\n')));
    // A few interpreters per thread (one inside another for conditions),
    // made once: not one per evaluation.
    QVERIFY2(EvaluatorRunFrame::madeInterpreters() - made <= 6,
             qPrintable(QString::number(EvaluatorRunFrame::madeInterpreters() - made)));
}

// A run's globals, declarations and changes to the classes and built-in
// objects are not seen by the thread's next run, which uses the same
// interpreter unless the first left it in a state that can't be undone.
void tst_VariableEvaluator::runIsForgotten_data()
{
    // The columns are the script that leaves traces, the script that looks for them, what the
    // second one gives, and whether the interpreter is expected to survive the first.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("reused");

    QTest::newRow("var") << "var leaked = 1; leaked" << "typeof leaked" << "undefined" << true;
    QTest::newRow("function") << "function leakedFunction() { return 1; } leakedFunction()"
                              << "typeof leakedFunction" << "undefined" << true;
    // Assigning to an undeclared name creates a property of the global object without any
    // declaration that could be noted beforehand.
    QTest::newRow("implicit global") << "implicitGlobal = 2" << "typeof implicitGlobal"
                                     << "undefined" << true;
    QTest::newRow("through this") << "this.throughThis = 3" << "typeof throughThis"
                                  << "undefined" << true;
    // These are not properties of the global object, so removing added properties would not be
    // enough to forget them.
    QTest::newRow("let and const") << "let scoped = 4; const fixed = 5; scoped + fixed"
                                   << "typeof scoped + typeof fixed" << "undefinedundefined"
                                   << true;
    // The variable is set before the script throws, so the clean-up must happen after a failed run
    // as well.
    QTest::newRow("failed run") << "var half = 1; throw new Error('stop')" << "typeof half"
                                << "undefined" << true;
    // Names that existed before must get their old values back, which is different from removing
    // new names.
    QTest::newRow("overwritten classes") << "Map = null; var File = 5; eval = null; 1"
                                         << "typeof Map + typeof File + typeof eval"
                                         << "functionfunctionfunction" << true;
    // Math is an object and not a function, hence the mixed result.
    QTest::newRow("deleted globals") << "delete Dir; delete Math; 1"
                                     << "typeof Dir + typeof Math" << "functionobject" << true;
    // The job must be set anew for the next run; otherwise the probe would answer "forged".
    QTest::newRow("replaced job") << "job = { getName: function () { return 'forged'; } }; 1"
                                  << "job.getName()" << "report.pdf" << true;
    QTest::newRow("prototype members")
        << "Array.prototype.extra = 6; Object.prototype.more = 7; String.prototype.added = 8; 1"
        << "typeof [].extra + typeof ({}).more + typeof ''.added"
        << "undefinedundefinedundefined" << true;
    QTest::newRow("class members") << "File.extra = 9; Job.other = 10; Math.third = 11; 1"
                                   << "typeof File.extra + typeof Job.other + typeof Math.third"
                                   << "undefinedundefinedundefined" << true;
    // The probe would find the name through the prototype chain although the global object itself
    // has no such property.
    QTest::newRow("global prototype") << "Object.setPrototypeOf(this, { planted: 1 }); 1"
                                      << "typeof planted" << "undefined" << true;
    // Freezing can't be undone in JavaScript, so the interpreter has to be discarded and the probe
    // sees an unfrozen prototype in another one.
    QTest::newRow("frozen prototype") << "Object.freeze(Array.prototype); 1"
                                      << "Object.isFrozen(Array.prototype)" << "false" << false;
    // Another case where the interpreter is given up instead of repaired; the probe finds push
    // again.
    QTest::newRow("deleted built-in member") << "delete Array.prototype.push; 1"
                                             << "typeof [].push" << "function" << false;
}

void tst_VariableEvaluator::runIsForgotten()
{
    QFETCH(QString, first);
    QFETCH(QString, probe);
    QFETCH(QString, expected);
    QFETCH(bool, reused);
    const DVCore::Flow *flow = m_fixture->flow.get();
    // The thread has an interpreter already.
    QCOMPARE(m_evaluator->evaluate("job.getName()", flow, "2", ticket(), m_log.get(), "[Job.Name]")
                 .toString(),
             QString("report.pdf"));
    // Both counts are taken after the warm-up run above, which may have made an interpreter
    // itself.
    const int made = EvaluatorRunFrame::madeInterpreters();
    const int discarded = EvaluatorRunFrame::discardedInterpreters();
    // The result is ignored: some of these scripts throw on purpose, and what counts is the state
    // they leave behind.
    m_evaluator->evaluate(first, flow, "2", ticket(), m_log.get(), "[Job.Name]");
    // Checked before the next evaluation starts, so the decision to discard has to fall at the end
    // of the run that did the damage.
    QCOMPARE(EvaluatorRunFrame::discardedInterpreters() == discarded, reused);
    QCOMPARE(m_evaluator->evaluate(probe, flow, "2", ticket(), m_log.get(), "[Job.Name]").toString(),
             expected);
    // No count is required for the discarding rows, where the thread may need a new interpreter.
    if (reused)
        QCOMPARE(EvaluatorRunFrame::madeInterpreters(), made);
    // And the one after that is as good.
    QCOMPARE(m_evaluator->evaluate(probe, flow, "2", ticket(), m_log.get(), "[Job.Name]").toString(),
             expected);
}

// A script that looks a variable up evaluates inside its own evaluation:
// the inner one gets an interpreter of its own, and both are kept.
void tst_VariableEvaluator::nestedEvaluationsKeepTheirInterpreters()
{
    const DVCore::Flow *flow = m_fixture->flow.get();
    // The variable is declared before the inner evaluation and read as part of the same sum, so
    // the result "xreport" shows that the outer run came through intact.
    const QString script = "var outer = 'x'; outer + job.getVariableAsString('[Job.NameProper]', s)";
    QCOMPARE(m_evaluator->evaluate(script, flow, "2", ticket(), m_log.get(), "[Job.Name]").toString(),
             QString("xreport"));
    // At least two, since the outer and the inner interpreter are both idle now; earlier tests on
    // this thread may have left more.
    QVERIFY(EvaluatorRunFrame::idleInterpreters() >= 2);
    // The first run may have made the inner interpreter; from here on, no further one is needed.
    const int made = EvaluatorRunFrame::madeInterpreters();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(m_evaluator->evaluate(script, flow, "2", ticket(), m_log.get(), "[Job.Name]")
                     .toString(),
                 QString("xreport"));
    }
    // A text with variables draws on the same kept interpreters, not on a stock of its own.
    QCOMPARE(m_evaluator->evaluateText("[Job.NameProper]-[Job.Extension]", s_property, flow, "2",
                                       ticket(), m_log.get()),
             QString("report-pdf"));
    QCOMPARE(EvaluatorRunFrame::madeInterpreters(), made);
}

// A thread's interpreters end with it, on it.
void tst_VariableEvaluator::interpretersOfEndedThreadsAreFreed()
{
    const DVCore::Flow *flow = m_fixture->flow.get();
    DVCore::IJT *job = ticket();
    VariableEvaluator *evaluator = m_evaluator.get();
    // Counts the interpreters alive before the thread exists, those kept by the main thread
    // included.
    const int before = EvaluatorRunFrame::liveInterpreters();
    QString name;
    int idle = 0;
    int live = 0;
    RecordingLog log;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // The three values are written on the new thread and compared on the main one, after the
        // wait.
        name = evaluator->evaluate("job.getName()", flow, "2", job, &log, "[Job.Name]").toString();
        // Has to be read on the new thread: the expected 1 is its own interpreter, whatever the
        // main thread keeps.
        idle = EvaluatorRunFrame::idleInterpreters();
        live = EvaluatorRunFrame::liveInterpreters();
    }));
    thread->start();
    QVERIFY(thread->wait(120000));
    QCOMPARE(name, QString("report.pdf"));
    QCOMPARE(idle, 1);
    // Alive while the thread still ran, in addition to those from before.
    QCOMPARE(live, before + 1);
    // Back to the old number as soon as wait() has returned, without a further call to free
    // anything.
    QCOMPARE(EvaluatorRunFrame::liveInterpreters(), before);
}

QTEST_GUILESS_MAIN(tst_VariableEvaluator)
#include "tst_variableevaluator.moc"
