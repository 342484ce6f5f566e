/*
 * Checks how the stored text of a flow element's field becomes the value a job sees: it is
 * returned as it stands or handed to a registered evaluator, depending on the field's attributes,
 * the flow state and the ticket. Two recording evaluators give predictable answers and note their
 * arguments, so a test can compare both the result and the call behind it. They are registered for
 * the whole process and shared by the slots. A slot that counts calls therefore clears the list
 * first, and one that sets the reply text resets it to null at its end.
 */
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include "core/jobs/ijtrecords.h"
#include "tests/support/logcapture.h"
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

using DVCore::Flow;
using DVCore::FlowObject;

namespace {

// Tickets are only passed through to the evaluators, so any distinct
// address stands for one.
const int s_ticketTag = 0;
// This pointer does not lead to a real ticket. It may be stored and compared, but must not be read
// through.
const DVCore::IJT *const s_ticket = reinterpret_cast<const DVCore::IJT *>(&s_ticketTag);

// True when another thread can use the flow while the caller waits, that is
// when the caller holds none of the flow model's lock. The wait only bounds
// a failure.
bool flowIsFree(const Flow *flow)
{
    if (!flow)
        return true;
    // The thread is detached and may still run after this function has given up waiting, so both
    // sides own the flag. A reference to a local variable would dangle.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The copy is made on the calling thread, so the new thread does not use the caller's pointer.
    // If the caller holds the lock, getFlowState() blocks until it is released; joining the thread
    // here would then wait forever.
    std::thread([copy = *flow, done]() mutable {
        copy.getFlowState();
        done->store(true);
    }).detach();
    // At most 1000 sleeps of 10 ms, so a held lock is reported after about ten seconds, while a
    // free flow ends the loop as soon as the flag is seen.
    for (int i = 0; i < 1000 && !done->load(); ++i)
        QThread::msleep(10);
    // Reading the flag again counts a store made during the last sleep.
    return done->load();
}

// One evaluator call as it looked when it was made. The flow's id is copied out because the flow
// usually dies with its fixture before the list is cleared. The ticket and log are bare pointers
// for comparison. Both evaluators fill this same type, which lets a test join their lists.
struct Call
{
    QString kind; // "text", "condition", "script", "scripts", "expression"
    QString text;
    QString tagName;
    QString elementId;
    QString flowId;
    const DVCore::IJT *ticket = nullptr;
    DVCore::ILogInterface *log = nullptr;
    bool lockFree = false;
};

// Stands in for the evaluator of variables. Its overrides pass their arguments to record() under
// different kinds and then return a fixed answer, so a test can tell from the kind which one the
// field code chose.
class RecordingVariableEvaluator : public DVCore::IVariableEvaluator
{
public:
    // Construction itself attempts the registration. The flag keeps the outcome, which is false
    // when another instance already holds the place.
    RecordingVariableEvaluator() { registered = registerInstance(this); }

    QString evaluateText(const QString &text, const QString &propertyTagName, const Flow *flow,
                         const QString &elementId, const DVCore::IJT *ticket, DVCore::ILogInterface *log) override
    {
        record("text", text, propertyTagName, flow, elementId, ticket, log);
        // The test is for null, not for empty: a reply set to a non-null empty string would be
        // returned as it is.
        return textResult.isNull() ? QStringLiteral("evaluated:") + text : textResult;
    }
    QVariant evaluate(const QString &script, const Flow *flow, const QString &elementId, const DVCore::IJT *ticket,
                      DVCore::ILogInterface *log, const QString &propertyTagName) override
    {
        record("script", script, propertyTagName, flow, elementId, ticket, log);
        return QVariant();
    }
    QString evaluateCondition(const QString &conditionXml, const QString &propertyTagName, const Flow *flow,
                              const QString &elementId, const DVCore::IJT *ticket,
                              DVCore::ILogInterface *log) override
    {
        record("condition", conditionXml, propertyTagName, flow, elementId, ticket, log);
        return QStringLiteral("true");
    }
    QList<bool> evaluate(const QStringList &scripts, const Flow *flow, const QString &elementId,
                         const DVCore::IJT *ticket, DVCore::ILogInterface *log,
                         const QString &propertyTagName) override
    {
        // The scripts are joined with "|" to fit the single text of a Call. The answer has one
        // false per script, so its length matches the input.
        record("scripts", scripts.join(QLatin1Char('|')), propertyTagName, flow, elementId, ticket, log);
        return QList<bool>(scripts.size(), false);
    }

    // Runs inside the evaluator call and on the same thread, so the lock check describes what the
    // field code holds at that very moment.
    void record(const QString &kind, const QString &text, const QString &tagName, const Flow *flow,
                const QString &elementId, const DVCore::IJT *ticket, DVCore::ILogInterface *log)
    {
        Call call;
        call.kind = kind;
        call.text = text;
        call.tagName = tagName;
        call.elementId = elementId;
        call.flowId = flow ? flow->getId() : QString();
        call.ticket = ticket;
        call.log = log;
        call.lockFree = flowIsFree(flow);
        calls.append(call);
    }

    bool registered = false;
    QString textResult; // null: "evaluated:" and the text
    QList<Call> calls;
};

// The counterpart for script expressions. It answers with the number 42, not a text, so an
// expected "42" also shows that the result was converted to a string.
class RecordingScriptEvaluator : public DVCore::IScriptExpressionEvaluator
{
public:
    RecordingScriptEvaluator() { registered = registerInstance(this); }

    QVariant evaluate(const QString &expression, const Flow *flow, const QString &elementId,
                      const DVCore::IJT *ticket, const QString &propertyTagName, DVCore::ILogInterface *log) override
    {
        Call call;
        call.kind = QStringLiteral("expression");
        call.text = expression;
        call.tagName = propertyTagName;
        call.elementId = elementId;
        call.flowId = flow ? flow->getId() : QString();
        call.ticket = ticket;
        call.log = log;
        call.lockFree = flowIsFree(flow);
        calls.append(call);
        return QVariant(42);
    }

    bool registered = false;
    QList<Call> calls;
};

// Registered once for the rest of the process, as the script host does.
RecordingVariableEvaluator *s_variables = nullptr;
RecordingScriptEvaluator *s_scripts = nullptr;

// Escaping keeps the XML well-formed for an expression such as 1 < 2. Reading the value back must
// undo it, so the evaluator is expected to receive the plain expression again.
QString scriptExpression(const QString &expression)
{
    return QStringLiteral("<ValueDescription Type=\"scriptexp\"><Value>%1</Value></ValueDescription>")
        .arg(expression.toHtmlEscaped());
}

// A flow "F" in `state` with one element (id 7) holding one field.
struct FieldFixture
{
    // The name becomes an element tag and the attributes are pasted in unescaped, so both must be
    // valid XML. The display name differs from the field name, "Display Text" for "Text", so tests
    // can tell which of the two reaches an evaluator.
    FieldFixture(const QString &name, const QString &attributes, const QString &value, const QString &state)
    {
        flow.reset(Flow::createEmptyFlow("F"));
        flow->setFlowState(state);
        // The two-argument arg() replaces all markers in one pass, so a "%1" inside the attributes
        // would stay as it is.
        object = flow->createFromXml(QStringLiteral("<Object Id=\"7\" Class=\"object\"><Fields>"
                                                    "<%1 LocalizedTagName=\"Display %1\" %2/></Fields></Object>")
                                         .arg(name, attributes));
        // The value is set as text after parsing, so strings like "<Condition/>" or broken XML can
        // be stored without disturbing the element's own XML.
        object.getField(name).setValue(value);
    }
    // Members are destroyed in reverse order, so the object goes before the flow it was created
    // from.
    std::unique_ptr<Flow> flow;
    FlowObject object;
};

} // namespace

// Qt Test runs private slots in the order they are declared here. withoutEvaluators() must stay
// first and registration() second, and a new slot belongs below them.
class tst_FieldValues : public QObject
{
    Q_OBJECT

private slots:
    void withoutEvaluators();
    void registration();
    void storedWithoutTicket();
    void byFlowState_data();
    void byFlowState();
    void scriptExpressionBody_data();
    void scriptExpressionBody();
    void asBool_data();
    void asBool();
    void asNumbers();
    void asValues_data();
    void asValues();
    void valuesAreResolvedFirst();
    void jobValuesAreNeverKept();
    void optionalTicket();
    void emailInfo();
    void emailInfoFaulty_data();
    void emailInfoFaulty();
    void pop3Accounts();
    void folderPath();
};

void tst_FieldValues::withoutEvaluators()
{
    // Runs first: nothing is registered yet, and stored values are returned.
    QVERIFY(!DVCore::IVariableEvaluator::instance());
    QVERIFY(!DVCore::IScriptExpressionEvaluator::instance());

    // With this state and ticket, the three subtypes below would go to an evaluator if there were
    // one, so getting the stored text back shows the fallback. For the script that is the whole
    // XML, not the expression inside it.
    FieldFixture text("Text", "Subtype=\"sltextwithvar\"", "[Job.Name]", "Running");
    QCOMPARE(text.object.getFieldAsString("Text", s_ticket), QString("[Job.Name]"));
    FieldFixture condition("Cond", "Subtype=\"conditionwithvar\"", "<Condition/>", "Running");
    QCOMPARE(condition.object.getFieldAsString("Cond", s_ticket), QString("<Condition/>"));
    const QString xml = scriptExpression("job.getName()");
    FieldFixture script("Script", "Subtype=\"scriptexp\"", xml, "Running");
    QCOMPARE(script.object.getFieldAsString("Script", s_ticket), xml);

    FieldFixture email("EmailInfo", "",
                       "<ValueDescription><Value SendTo=\"a@example.com\">Body [Job.Name]</Value></ValueDescription>",
                       "Running");
    const QList<DVCore::EmailInfo> infos = email.object.getEmailInfo(s_ticket);
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.constFirst().body, QString("Body [Job.Name]"));

    TestSupport::LogCapture capture;
    FieldFixture broken("Script", "Subtype=\"scriptexp\"", "<Other/>", "Running");
    // The script XML is checked even with no evaluator registered. A wrong root element gives a
    // null string and an assertion instead of the stored text.
    QVERIFY(broken.object.getFieldAsString("Script", s_ticket).isNull());
    QCOMPARE(capture.operations(DVCore::SevAssert),
             QStringList{"The XML string does not represent script expression"});
}

void tst_FieldValues::registration()
{
    // These objects are never deleted here, so they stay registered for the slots that follow.
    // Both pointers are null until now, and slots that use them do not check them, so they need
    // this one to have run.
    s_variables = new RecordingVariableEvaluator;
    s_scripts = new RecordingScriptEvaluator;
    QVERIFY(s_variables->registered);
    QVERIFY(s_scripts->registered);
    QCOMPARE(DVCore::IVariableEvaluator::instance(), s_variables);
    QCOMPARE(DVCore::IScriptExpressionEvaluator::instance(), s_scripts);

    // The first one constructed stays; destroying a later one changes nothing.
    {
        // Both objects are destroyed at the closing brace, so the comparisons after the block also
        // cover the effect of their destructors.
        RecordingVariableEvaluator second;
        QVERIFY(!second.registered);
        RecordingScriptEvaluator secondScript;
        QVERIFY(!secondScript.registered);
    }
    QCOMPARE(DVCore::IVariableEvaluator::instance(), s_variables);
    QCOMPARE(DVCore::IScriptExpressionEvaluator::instance(), s_scripts);
}

void tst_FieldValues::storedWithoutTicket()
{
    s_variables->calls.clear();
    s_scripts->calls.clear();
    const QStringList attributes{"Subtype=\"sltextwithvar\"", "Subtype=\"conditionwithvar\"",
                                 "Subtype=\"scriptexp\"", ""};
    // Without a ticket the text comes back unread, even for a running flow. For "scriptexp" that
    // means text which is not XML is returned unchanged, where a read with a ticket would give
    // null.
    for (const QString &attribute : attributes) {
        FieldFixture fixture("Field", attribute, "[Job.Name]", "Running");
        QCOMPARE(fixture.object.getFieldAsString("Field"), QString("[Job.Name]"));
    }
    FieldFixture missing("Field", "", "x", "Running");
    // A field that does not exist reads as empty even with a ticket, and no evaluator is asked.
    QVERIFY(missing.object.getFieldAsString("NoSuchField", s_ticket).isEmpty());
    QVERIFY(s_variables->calls.isEmpty());
    QVERIFY(s_scripts->calls.isEmpty());
}

void tst_FieldValues::byFlowState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("call");     // kind of evaluator call, empty for none
    QTest::addColumn<QString>("callText"); // what the evaluator was given

    // The rows show two rules. Text with variables is evaluated when the flow is "Running" or
    // "Stopping", and left as stored when it is "Ready" or has no state. Conditions and script
    // expressions are evaluated in the "Ready" and stateless rows too.
    const QString ref = QStringLiteral("a [Job.Name]");
    QTest::newRow("no subtype or editor") << "Text" << "" << ref << "Running" << ref << "" << "";
    QTest::newRow("other subtype") << "Text" << "Subtype=\"string\"" << ref << "Running" << ref << "" << "";
    QTest::newRow("text ready") << "Text" << "Subtype=\"sltextwithvar\"" << ref << "Ready" << ref << "" << "";
    QTest::newRow("text no state") << "Text" << "Subtype=\"sltextwithvar\"" << ref << "" << ref << "" << "";
    QTest::newRow("text running") << "Text" << "Subtype=\"sltextwithvar\"" << ref << "Running"
                                  << "evaluated:" + ref << "text" << ref;
    QTest::newRow("text stopping") << "Text" << "Subtype=\"sltextwithvar\"" << ref << "Stopping"
                                   << "evaluated:" + ref << "text" << ref;
    QTest::newRow("multi-line running") << "Text" << "Editor=\"mltextwithvar\"" << ref << "Running"
                                        << "evaluated:" + ref << "text" << ref;
    // Editor can hold several names separated by ";", and one that stands second still counts. The
    // "inline only" row shows that the first name alone does not cause evaluation.
    QTest::newRow("inline text running") << "Text" << "Editor=\"inline;sltextwithvar\"" << ref << "Running"
                                         << "evaluated:" + ref << "text" << ref;
    QTest::newRow("inline only") << "Text" << "Editor=\"inline\"" << ref << "Running" << ref << "" << "";
    QTest::newRow("condition ready") << "Cond" << "Subtype=\"conditionwithvar\"" << "<Condition/>" << "Ready"
                                     << "true" << "condition" << "<Condition/>";
    QTest::newRow("condition no state") << "Cond" << "Editor=\"conditionwithvar\"" << "<Condition/>" << ""
                                        << "true" << "condition" << "<Condition/>";
    QTest::newRow("folder name") << "JobFolderName" << "Subtype=\"sltextwithvar\"" << "???" << "Running"
                                 << "evaluated:[Wendro.Counter:Width='3']" << "text"
                                 << "[Wendro.Counter:Width='3']";
    // The backslash keeps the compiler from reading a trigraph; the string is still Job, two
    // marks, a dash and one mark. Its two runs become separate counters of width 2 and 1.
    QTest::newRow("folder name runs") << "JobFolderName" << "Subtype=\"sltextwithvar\"" << "Job?\?-?" << "Running"
                                      << "evaluated:Job[Wendro.Counter:Width='2']-[Wendro.Counter:Width='1']"
                                      << "text" << "Job[Wendro.Counter:Width='2']-[Wendro.Counter:Width='1']";
    QTest::newRow("folder name inner") << "JobFolderName" << "Subtype=\"sltextwithvar\"" << "A?B" << "Running"
                                       << "evaluated:A[Wendro.Counter:Width='1']B" << "text"
                                       << "A[Wendro.Counter:Width='1']B";
    // The rewriting depends on the field's name: the same marks under another name reach the
    // evaluator unchanged.
    QTest::newRow("other name keeps marks") << "OutputName" << "Subtype=\"sltextwithvar\"" << "???" << "Running"
                                            << "evaluated:???" << "text" << "???";
    // When the text is not evaluated, the marks are not rewritten either.
    QTest::newRow("folder name ready") << "JobFolderName" << "Subtype=\"sltextwithvar\"" << "???" << "Ready"
                                       << "???" << "" << "";
    QTest::newRow("script ready") << "Script" << "Subtype=\"scriptexp\"" << scriptExpression("1 < 2") << "Ready"
                                  << "42" << "expression" << "1 < 2";
    QTest::newRow("script editor") << "Script" << "Editor=\"scriptexp\"" << scriptExpression("x") << ""
                                   << "42" << "expression" << "x";
    // An Editor of "scriptexp" is enough, even when Subtype names something else.
    QTest::newRow("script editor beside subtype") << "Script" << "Subtype=\"string\" Editor=\"scriptexp\""
                                                  << scriptExpression("y") << "Running" << "42" << "expression"
                                                  << "y";
}

void tst_FieldValues::byFlowState()
{
    QFETCH(QString, name);
    QFETCH(QString, attributes);
    QFETCH(QString, value);
    QFETCH(QString, state);
    QFETCH(QString, expected);
    QFETCH(QString, call);
    QFETCH(QString, callText);

    s_variables->calls.clear();
    s_scripts->calls.clear();
    FieldFixture fixture(name, attributes, value, state);
    // An arbitrary address to compare with later. The recorders store it without using it, and it
    // must not be read through.
    auto *log = reinterpret_cast<DVCore::ILogInterface *>(quintptr(0x10));
    QCOMPARE(fixture.object.getFieldAsString(name, s_ticket, log), expected);

    // Joining both lists catches a call to the wrong evaluator through its kind, and a call to
    // both through the count.
    QList<Call> calls = s_variables->calls + s_scripts->calls;
    if (call.isEmpty()) {
        QVERIFY(calls.isEmpty());
        return;
    }
    QCOMPARE(calls.size(), 1);
    const Call &made = calls.constFirst();
    QCOMPARE(made.kind, call);
    QCOMPARE(made.text, callText);
    // The evaluator is given the localized tag name, not the name the field was read by.
    QCOMPARE(made.tagName, "Display " + name);
    QCOMPARE(made.elementId, QString("7"));
    QCOMPARE(made.flowId, QString("F"));
    QCOMPARE(made.ticket, s_ticket);
    QCOMPARE(made.log, log);
    QVERIFY2(made.lockFree, "an evaluator was called with the flow model's lock held");
}

void tst_FieldValues::scriptExpressionBody_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("assertion"); // start of the logged assertion

    QTest::newRow("expression") << scriptExpression("job.getName() + \"&\"") << true << "job.getName() + \"&\""
                                << "";
    // The type is right but there is no Value element. This fails without an assertion, unlike a
    // wrong type, a wrong root or broken XML in the rows below.
    QTest::newRow("no value") << "<ValueDescription Type=\"scriptexp\"/>" << false << "" << "";
    QTest::newRow("other type") << "<ValueDescription Type=\"strings\"><Value>x</Value></ValueDescription>" << false
                                << "" << "The XML string does not represent script expression";
    QTest::newRow("other root") << "<Value Type=\"scriptexp\">x</Value>" << false << ""
                                << "The XML string does not represent script expression";
    QTest::newRow("not xml") << "job.getName()" << false << "" << "Parse error: ";
}

void tst_FieldValues::scriptExpressionBody()
{
    QFETCH(QString, xml);
    QFETCH(bool, ok);
    QFETCH(QString, body);
    QFETCH(QString, assertion);

    TestSupport::LogCapture capture;
    // Starts as the opposite of the expected result, so a function that never wrote to it would
    // fail the next check.
    bool found = !ok;
    const QString result = FlowObject::getScriptExpressionBody(xml, &found);
    QCOMPARE(found, ok);
    QCOMPARE(result, body);
    // QString compares null and empty as equal, so the comparison above cannot tell them apart.
    // Null is reserved for failure here.
    QCOMPARE(result.isNull(), !ok);
    // The list is taken before the second read below, so assertions logged by that read do not
    // change the count.
    const QStringList asserted = capture.operations(DVCore::SevAssert);
    if (assertion.isEmpty()) {
        QVERIFY(asserted.isEmpty());
    } else {
        QCOMPARE(asserted.size(), 1);
        // Parser messages continue after the prefix, so only the start is compared; the full text
        // is printed if the check fails.
        QVERIFY2(asserted.constFirst().startsWith(assertion), qPrintable(asserted.constFirst()));
    }

    // Read as a field with a ticket, a missing expression gives a null text.
    if (!ok) {
        s_scripts->calls.clear();
        FieldFixture fixture("Script", "Subtype=\"scriptexp\"", xml, "Running");
        QVERIFY(fixture.object.getFieldAsString("Script", s_ticket).isNull());
        QVERIFY(s_scripts->calls.isEmpty());
    }
}

// "yes" and "true" count in whatever case the rows try, and so does "1". The text is not converted
// as a number: "01" is false, as are "on" and an empty value.
void tst_FieldValues::asBool_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("YES") << "YES" << true;
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("True") << "True" << true;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("on") << "on" << false;
    QTest::newRow("01") << "01" << false;
    QTest::newRow("No") << "No" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_FieldValues::asBool()
{
    QFETCH(QString, value);
    QFETCH(bool, expected);
    FieldFixture fixture("Flag", "", value, "Running");
    QCOMPARE(fixture.object.getFieldAsBool("Flag"), expected);
    // The field has no subtype or editor, so the ticket must make no difference.
    QCOMPARE(fixture.object.getFieldAsBool("Flag", s_ticket), expected);
}

void tst_FieldValues::asNumbers()
{
    bool ok = false;
    FieldFixture number("Number", "", "12", "Running");
    QCOMPARE(number.object.getFieldAsInt("Number", &ok), 12);
    QVERIFY(ok);
    QCOMPARE(number.object.getFieldAsDouble("Number", &ok), 12.0);
    QVERIFY(ok);

    FieldFixture fraction("Number", "", "2.5", "Running");
    QCOMPARE(fraction.object.getFieldAsDouble("Number", &ok), 2.5);
    QVERIFY(ok);
    // A fraction is reported as a failure and not cut down to 2.
    fraction.object.getFieldAsInt("Number", &ok);
    QVERIFY(!ok);

    FieldFixture hex("Number", "", "0x10", "Running");
    hex.object.getFieldAsInt("Number", &ok); // decimal only
    QVERIFY(!ok);
    // The ok pointer can be left out, and a failed conversion then shows up as plain 0.
    QCOMPARE(hex.object.getFieldAsInt("Number"), 0);

    // With a ticket the evaluated value is converted.
    s_variables->textResult = QStringLiteral("7");
    FieldFixture evaluated("Number", "Subtype=\"sltextwithvar\"", "[Job.FileCount]", "Running");
    QCOMPARE(evaluated.object.getFieldAsInt("Number", &ok, s_ticket), 7);
    QVERIFY(ok);
    // Back to null, so that later slots get the "evaluated:" replies again.
    s_variables->textResult = QString();
}

void tst_FieldValues::asValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("values");

    // For "types" the patterns attribute counts and the element text is ignored. Splitting
    // "*.pdf;;*.ps" at each ";" gives three entries, the middle one empty. The empty patterns
    // attribute adds nothing and the last one adds "*.tif", four entries in all.
    QTest::newRow("types") << "<ValueDescription Type=\"types\"><Value patterns=\"*.pdf;;*.ps\">PDF</Value>"
                              "<Value patterns=\"\">None</Value><Value patterns=\"*.tif\"/></ValueDescription>"
                           << true << "types" << QStringList{"*.pdf", "", "*.ps", "*.tif"};
    // For "strings" the element text counts. A Value nested in a Group is found too, and an empty
    // Value is kept as an empty entry.
    QTest::newRow("strings") << "<ValueDescription Type=\"strings\"><Value>a</Value><Group><Value>b</Value></Group>"
                                "<Value/></ValueDescription>"
                             << true << "strings" << QStringList{"a", "b", ""};
    // XML without a Type counts as a failure. The type argument then keeps what the caller had in
    // it, here "keep".
    QTest::newRow("no type") << "<ValueDescription><Value>a</Value></ValueDescription>" << false << "keep"
                             << QStringList();
    QTest::newRow("not xml") << "a;b" << false << "keep" << QStringList();
}

void tst_FieldValues::asValues()
{
    QFETCH(QString, value);
    QFETCH(bool, ok);
    QFETCH(QString, type);
    QFETCH(QStringList, values);

    FieldFixture fixture("List", "", value, "Running");
    QString readType = QStringLiteral("keep");
    bool readOk = !ok;
    QCOMPARE(fixture.object.getFieldAsValues("List", readType, &readOk), values);
    QCOMPARE(readOk, ok);
    QCOMPARE(readType, type);
}

void tst_FieldValues::valuesAreResolvedFirst()
{
    s_variables->calls.clear();
    s_variables->textResult =
        QStringLiteral("<ValueDescription Type=\"strings\"><Value>resolved</Value></ValueDescription>");
    // The stored text is a variable, not XML, so parsing it directly would fail. The list exists
    // only in the evaluator's reply, and one call shows that the field is evaluated once as a
    // whole.
    FieldFixture fixture("List", "Subtype=\"sltextwithvar\"", "[Job.PrivateData:Key='list']", "Running");
    QString type;
    bool ok = false;
    QCOMPARE(fixture.object.getFieldAsValues("List", type, &ok, s_ticket), QStringList{"resolved"});
    QVERIFY(ok);
    QCOMPARE(s_variables->calls.size(), 1);
    s_variables->textResult = QString();
}

void tst_FieldValues::jobValuesAreNeverKept()
{
    // The stored text of a field is kept between reads; what a job makes of
    // it is asked for on every read, and a change of the flow's state or of
    // the field's attributes counts from the next read on.
    FieldFixture fixture("Text", "Subtype=\"sltextwithvar\"", "[Job.Name]", "Running");
    // Separate objects have separate addresses, so this ticket differs from s_ticket although both
    // tags hold 0.
    const int otherTicketTag = 0;
    const auto *otherTicket = reinterpret_cast<const DVCore::IJT *>(&otherTicketTag);
    s_variables->calls.clear();
    // This read comes first so that the stored text has already been asked for once; later reads
    // with a ticket must still go to the evaluator.
    QCOMPARE(fixture.object.getFieldAsString("Text"), QString("[Job.Name]"));
    s_variables->textResult = "first job";
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("first job"));
    s_variables->textResult = "second job";
    QCOMPARE(fixture.object.getFieldAsString("Text", otherTicket), QString("second job"));
    // This is the ticket of the first evaluated read. A result remembered per ticket would give
    // "first job" here.
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("second job"));
    // Three reads with a ticket make three calls; the read without one makes none.
    QCOMPARE(s_variables->calls.size(), 3);
    QCOMPARE(s_variables->calls.at(1).ticket, otherTicket);
    QCOMPARE(s_variables->calls.at(2).ticket, s_ticket);
    QCOMPARE(s_variables->calls.at(2).elementId, QString("7"));
    QCOMPARE(s_variables->calls.at(2).tagName, QString("Display Text"));

    fixture.flow->setFlowState("Ready");
    // The evaluator would still answer "second job", so the stored text proves that it is not
    // asked in this state.
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("[Job.Name]"));
    fixture.flow->setFlowState("Running");
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("second job"));

    // The attributes that say how a job reads the field are seen at once.
    fixture.object.getField("Text").setProperty("LocalizedTagName", "Renamed");
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("second job"));
    QCOMPARE(s_variables->calls.last().tagName, QString("Renamed"));
    // The element id is looked up again at each read too, so the next call carries "8".
    fixture.object.setProperty("Id", "8");
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("second job"));
    QCOMPARE(s_variables->calls.last().elementId, QString("8"));
    fixture.object.getField("Text").removeProperty("Subtype");
    // Without a subtype the field is plain text, so the next read must leave this count unchanged.
    const qsizetype calls = s_variables->calls.size();
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("[Job.Name]"));
    QCOMPARE(s_variables->calls.size(), calls);
    fixture.object.getField("Text").setProperty("Subtype", "conditionwithvar");
    // The recorder answers conditions with "true" whatever textResult holds, so this value shows
    // that the read took the condition path.
    QCOMPARE(fixture.object.getFieldAsString("Text", s_ticket), QString("true"));
    QCOMPARE(s_variables->calls.last().kind, QString("condition"));
    s_variables->textResult.clear();
}

void tst_FieldValues::optionalTicket()
{
    s_variables->calls.clear();
    FieldFixture fixture("Text", "Subtype=\"sltextwithvar\"", "[Job.Name]", "Running");
    // Without a ticket a temporary one is made, so the value is evaluated.
    QCOMPARE(fixture.object.getFieldAsStringOptionalIJT("Text"), QString("evaluated:[Job.Name]"));
    QCOMPARE(s_variables->calls.size(), 1);
    QVERIFY(s_variables->calls.constFirst().ticket);
    QVERIFY(s_variables->calls.constFirst().ticket != s_ticket);
    // A given ticket is passed on.
    QCOMPARE(fixture.object.getFieldAsStringOptionalIJT("Text", s_ticket), QString("evaluated:[Job.Name]"));
    QCOMPARE(s_variables->calls.at(1).ticket, s_ticket);

    // The reply is now a list in XML, so the next read has to evaluate the field first and then
    // take the values from the result.
    s_variables->textResult =
        QStringLiteral("<ValueDescription Type=\"strings\"><Value>x</Value></ValueDescription>");
    QString type;
    bool ok = false;
    QCOMPARE(fixture.object.getFieldAsValuesOptionalIJT("Text", type, &ok), QStringList{"x"});
    QVERIFY(ok);
    QCOMPARE(type, QString("strings"));
    // The third call, made by the values variant, also carries a temporary ticket.
    QVERIFY(s_variables->calls.at(2).ticket);
    s_variables->textResult = QString();
}

void tst_FieldValues::emailInfo()
{
    // The entries differ in what they leave out: the second has neither SubfolderName nor UseHtml,
    // the third has no SendTo. Absent attributes are expected to read as empty strings.
    const QString value = QStringLiteral(
        "<ValueDescription Type=\"einfoedit\">"
        "<Value SubfolderName=\"A\" SendTo=\"a@example.com\" UseHtml=\"Yes\">Hello [Job.Name]</Value>"
        "<Value SendTo=\"b@example.com; c@example.com\">Plain</Value>"
        "<Value SubfolderName=\"A\" UseHtml=\"No\">Second</Value>"
        "</ValueDescription>");
    // The stored value is read whatever the flow's state.
    FieldFixture fixture("EmailInfo", "Subtype=\"einfoedit\"", value, "Ready");
    s_variables->calls.clear();
    // The flow is "Ready" and no ticket is given, yet the bodies are evaluated, unlike text fields
    // read through getFieldAsString(). Each of the three entries causes one call.
    const QList<DVCore::EmailInfo> all = fixture.object.getEmailInfo();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.at(0).sendTo, QString("a@example.com"));
    QCOMPARE(all.at(0).useHtml, QString("Yes"));
    QCOMPARE(all.at(0).body, QString("evaluated:Hello [Job.Name]"));
    QCOMPARE(all.at(1).sendTo, QString("b@example.com; c@example.com"));
    QCOMPARE(all.at(1).useHtml, QString());
    QCOMPARE(all.at(2).sendTo, QString());
    QCOMPARE(s_variables->calls.size(), 3);
    const Call &first = s_variables->calls.constFirst();
    QCOMPARE(first.kind, QString("text"));
    QCOMPARE(first.text, QString("Hello [Job.Name]"));
    QCOMPARE(first.tagName, QString("Display EmailInfo"));
    QCOMPARE(first.elementId, QString("7"));
    QVERIFY(!first.ticket); // passed on even when null
    QVERIFY(first.lockFree);

    s_variables->calls.clear();
    // A subfolder name selects the entries that carry it, here the first and the third, in their
    // stored order.
    const QList<DVCore::EmailInfo> inA = fixture.object.getEmailInfo("A", s_ticket);
    QCOMPARE(inA.size(), 2);
    QCOMPARE(inA.at(1).body, QString("evaluated:Second"));
    QCOMPARE(s_variables->calls.constFirst().ticket, s_ticket);
    // A null name is still a filter: it picks the one entry without a SubfolderName, while the
    // call with no arguments returned all three.
    QCOMPARE(fixture.object.getEmailInfo(QString()).size(), 1);
    QVERIFY(fixture.object.getEmailInfo("B").isEmpty());
}

void tst_FieldValues::emailInfoFaulty_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("assertion");
    // An empty field simply means no emails and logs nothing. The next two rows also give an empty
    // list, but with one assertion each.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("other root") << "<Emails><Value>x</Value></Emails>" << "The XML string does not represent email info";
    QTest::newRow("not xml") << "<ValueDescription>" << "Parse error: ";
}

void tst_FieldValues::emailInfoFaulty()
{
    QFETCH(QString, value);
    QFETCH(QString, assertion);
    TestSupport::LogCapture capture;
    FieldFixture fixture("EmailInfo", "", value, "Running");
    QVERIFY(fixture.object.getEmailInfo(s_ticket).isEmpty());
    const QStringList asserted = capture.operations(DVCore::SevAssert);
    if (assertion.isEmpty()) {
        QVERIFY(asserted.isEmpty());
    } else {
        QCOMPARE(asserted.size(), 1);
        QVERIFY2(asserted.constFirst().startsWith(assertion), qPrintable(asserted.constFirst()));
    }
}

void tst_FieldValues::pop3Accounts()
{
    FieldFixture accounts("POP3Accounts", "",
                          "<ValueDescription Type=\"strings\"><Value>one</Value><Value>two</Value></ValueDescription>",
                          "Ready");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(accounts.object.getPOP3Accounts(), (QStringList{"one", "two"}));

    FieldFixture empty("POP3Accounts", "", "", "Ready");
    QVERIFY(empty.object.getPOP3Accounts().isEmpty());

    TestSupport::LogCapture capture;
    // This is well-formed XML with an unexpected root. The result is as empty as for a blank
    // field, so the assertion is what marks it as faulty.
    FieldFixture broken("POP3Accounts", "", "<Accounts/>", "Ready");
    QVERIFY(broken.object.getPOP3Accounts().isEmpty());
    QCOMPARE(capture.operations(DVCore::SevAssert).size(), 1);
    // The capture keeps collecting, so it is emptied to let the next count cover the parse error
    // alone.
    capture.clear();
    FieldFixture garbage("POP3Accounts", "", "<Value", "Ready");
    QVERIFY(garbage.object.getPOP3Accounts().isEmpty());
    QCOMPARE(capture.operations(DVCore::SevAssert).size(), 1);
    QVERIFY(capture.operations(DVCore::SevAssert).constFirst().startsWith("Parse error: "));
}

void tst_FieldValues::folderPath()
{
    TestSupport::LogCapture capture;
    FieldFixture plain("Path", "", "/data/in", "Running");
    QCOMPARE(plain.object.getFolderPath(false), QString("/data/in"));

    // The marker "#automanaged#" is not a path; the real one is taken from the field's
    // AutomanagedPath attribute.
    FieldFixture automanaged("Path", "AutomanagedPath=\"/auto/7\"", "#automanaged#", "Running");
    QCOMPARE(automanaged.object.getFolderPath(false), QString("/auto/7"));
    QVERIFY(capture.operations(DVCore::SevAssert).isEmpty());

    FieldFixture missing("Path", "", "#automanaged#", "Running");
    // With the marker but no attribute the result is empty either way. The flag decides whether
    // that is logged: true keeps it quiet, false gives an assertion. The quiet call has to come
    // first, because the capture would still hold the assertion from the other one.
    QVERIFY(missing.object.getFolderPath(true).isEmpty());
    QVERIFY(capture.operations(DVCore::SevAssert).isEmpty());
    QVERIFY(missing.object.getFolderPath(false).isEmpty());
    QCOMPARE(capture.operations(DVCore::SevAssert), QStringList{"Invalid folder path"});
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below it is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FieldValues)
#include "tst_fieldvalues.moc"
