// The scripts generated for the items of a condition with variables: their
// exact text for ordinary values, literals that no value can leave, and the
// combination of the items' results by operators and precedence.
#include "scripthost/conditionscript.h"
#include "core/flow/variablemanager.h"
#include <QJSEngine>
#include <QTest>

// QTest carries table values by their metatype, so both enums are declared here, at global scope
// and ahead of the first table that has a column of them.
Q_DECLARE_METATYPE(VariableType)
Q_DECLARE_METATYPE(VariableOperation)

namespace {

// Sets the fields the tests vary; anything else in ConditionItem keeps its default. With no
// arguments the reference has no colon part: the name Job.Name gives [Job.Name].
ConditionItem makeItem(const QString &name, VariableType type, VariableOperation operation,
                       const QString &value, const QList<Argument> &arguments = {})
{
    ConditionItem item;
    item.variable.name = name;
    item.variable.arguments = arguments;
    item.type = type;
    item.operation = operation;
    item.comparisonValue = value;
    return item;
}

// The lines of an item's script before its comparison, run with a stand-in
// job that records the reference text it is asked for. The comparison
// itself is left out: it is written in the scripts' dialect.
struct PrefixRun
{
    // The reference as the engine passed it to getOperandForVariable, so after the literal's
    // escapes were resolved. Empty if the script never made the call.
    QString reference;
    QString arg2; // its text; for a regular expression the sample when it matches it whole
    bool injected = false;
    // Empty when the lines ran to their end; otherwise "no script" or the text of the exception.
    // Check it before the other fields, which mean little after a failure.
    QString error;
};

// Cuts the comparison off the end of the item's script, runs the rest in an engine of its own and
// reads the results back from its globals. The sample is used only when arg2 turns out to be a
// regular expression.
PrefixRun runPrefix(const ConditionItem &item, const QString &sample)
{
    const QString script = ConditionScript::itemScript(item);
    const QString comparison =
        DVCore::VariableManager::getScriptForCondition(item.type, item.operation);
    PrefixRun run;
    // The cut further down is made by length alone, so the script must end with exactly this
    // comparison; with another ending, a mangled piece would be run. An empty script is what
    // itemScript() gives for a type and operation that have no comparison.
    if (script.isEmpty() || !script.endsWith(comparison)) {
        run.error = QStringLiteral("no script");
        return run;
    }
    QJSEngine engine;
    // The generated lines pass s as a second argument, so it has to exist, though the function
    // here ignores it. The function returns a non-null text, so the script's null replacement for
    // arg1 is not taken. Test values call evil(): if such a value is ever run as code, the flag
    // shows it.
    const QJSValue result = engine.evaluate(QStringLiteral(
        "var seen = ''; var injected = false; var s = null;"
        "function evil() { injected = true; }"
        "var job = { getOperandForVariable: function(r, e) { seen = r; return 'value'; } };"));
    Q_ASSERT(!result.isError());
    // A var statement gives evaluate() no value, so arg2 is named once more as the last
    // expression. The line break ahead of it keeps it a line of its own, whatever the generated
    // text ends with.
    const QJSValue value =
        engine.evaluate(script.left(script.size() - comparison.size()) + QStringLiteral("\narg2"));
    if (value.isError())
        run.error = value.toString();
    // Top-level var declarations become properties of the global object. They are read after an
    // error too, so a script that called evil() and then failed still shows the call.
    run.reference = engine.globalObject().property(QStringLiteral("seen")).toString();
    if (value.isRegExp()) {
        // Handing the sample over as a property instead of pasting it into source text means that
        // its quotes, backslashes and line ends need no escaping.
        engine.globalObject().setProperty(QStringLiteral("sample"), sample);
        const QJSValue whole = engine.evaluate(QStringLiteral(
            "var m = arg2.exec(sample); m != null && m.index == 0 && m[0].length == sample.length"));
        // A whole match reports the sample itself, so the caller can compare one string for both
        // kinds of operand. Otherwise the text shows the pattern in the failed comparison. exec()
        // finds a match anywhere, hence the test of index and length: /x/ on "xy" matches one
        // character of two and does not count.
        run.arg2 = whole.toBool() ? sample : QStringLiteral("no match for /%1/")
                                                 .arg(value.property(QStringLiteral("source")).toString());
    } else {
        run.arg2 = value.toString();
    }
    run.injected = engine.globalObject().property(QStringLiteral("injected")).toBool();
    return run;
}

} // namespace

// QTest calls a slot once for each row of the function of the same name ending in _data, and once
// if there is none; the column names and types there must be those that QFETCH asks for. The slots
// build on each other: single literals and the number check, then the operand that chooses among
// them, then the script's text, then its execution. The combination of results stands apart.
class tst_ConditionScripts : public QObject
{
    Q_OBJECT

private slots:
    void stringLiteral_data();
    void stringLiteral();
    void regExpLiteral_data();
    void regExpLiteral();
    void plainNumber_data();
    void plainNumber();
    void operand_data();
    void operand();
    void itemScriptOrdinary_data();
    void itemScriptOrdinary();
    void itemScriptWithoutComparison();
    void valuesStayValues_data();
    void valuesStayValues();
    void combine_data();
    void combine();
};

void tst_ConditionScripts::stringLiteral_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("literal");
    QTest::newRow("plain") << "report" << "\"report\"";
    QTest::newRow("empty") << "" << "\"\"";
    // The expected texts are escaped twice, for JavaScript and for C++. Here the five characters
    // a"b\c become the nine characters "a\"b\\c", outer quotes included.
    QTest::newRow("quote and backslash") << "a\"b\\c" << "\"a\\\"b\\\\c\"";
    QTest::newRow("apostrophe kept") << "it's" << "\"it's\"";
    QTest::newRow("line ends") << "a\nb\rc" << "\"a\\nb\\rc\"";
    // JavaScript counts U+2028 and U+2029 as line terminators, and older engines end a string
    // literal there with a syntax error, so both are written as escapes.
    QTest::newRow("separators") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029)
                                << "\"a\\u2028b\\u2029\"";
    // The value's own quotes get a backslash each, so the literal ends only at its last quote and
    // evil() stays part of the text.
    QTest::newRow("closing attempt") << "\"; evil(); \"" << "\"\\\"; evil(); \\\"\"";
}

void tst_ConditionScripts::stringLiteral()
{
    QFETCH(QString, text);
    QFETCH(QString, literal);
    QCOMPARE(ConditionScript::stringLiteral(text), literal);
    // The engine reads it back as the same text.
    QJSEngine engine;
    // The exact text above fixes the spelling; this fixes the meaning. A literal that ended early
    // would give an error or another value here.
    const QJSValue value = engine.evaluate(literal);
    QVERIFY2(!value.isError(), qPrintable(value.toString()));
    QCOMPARE(value.toString(), text);
}

void tst_ConditionScripts::regExpLiteral_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QString>("sample");
    QTest::addColumn<bool>("matches");
    QTest::newRow("plain") << "^rep.*\\.pdf$" << "/^rep.*\\.pdf$/" << "report.pdf" << true;
    QTest::newRow("quote and backslash unchanged")
        << "a\"b\\d" << "/a\"b\\d/" << "a\"b7" << true;
    // A bare slash would end the literal, so each one is written \x2F, which a regular expression
    // reads as a slash again.
    QTest::newRow("path slashes") << "^/jobs/.*\\.pdf$" << "/^\\x2Fjobs\\x2F.*\\.pdf$/"
                                  << "/jobs/in/_0000A_report.pdf" << true;
    // The same pattern on a path that has /jobs/ further in: the ^ must keep its meaning, so there
    // is no match.
    QTest::newRow("path slashes, other path") << "^/jobs/.*\\.pdf$" << "/^\\x2Fjobs\\x2F.*\\.pdf$/"
                                              << "/tmp/jobs/report.pdf" << false;
    // The backslash and the slash are replaced as a pair. Replacing the slash alone would give
    // a\\x2Fb, which means a backslash followed by the letters x2Fb.
    QTest::newRow("escaped slash") << "a\\/b" << "/a\\x2Fb/" << "a/b" << true;
    // Backslashes have to be read in pairs from the left. The first two mean one backslash and the
    // slash after them is a bare one; looking only at the character before the slash would take it
    // for escaped.
    QTest::newRow("escaped backslash, then slash")
        << "a\\\\/b" << "/a\\\\\\x2Fb/" << "a\\/b" << true;
    // Left single, the last backslash would escape the closing slash and the literal would run on
    // into the rest of the script. Doubled, it matches a backslash.
    QTest::newRow("lone backslash at the end") << "a\\" << "/a\\\\/" << "a\\" << true;
    QTest::newRow("line end") << "a\nb" << "/a\\nb/" << "a\nb" << true;
    // A backslash before a real line end is replaced together with it, which gives the same
    // literal as the line end alone.
    QTest::newRow("escaped line end") << "a\\\nb" << "/a\\nb/" << "a\nb" << true;
    QTest::newRow("carriage return") << "a\rb" << "/a\\rb/" << "a\rb" << true;
    // Two slashes with nothing between them start a comment, so the empty pattern becomes an empty
    // group. It matches the empty sample whole: index 0, length 0.
    QTest::newRow("empty") << "" << "/(?:)/" << "" << true;
    // The sample has no parentheses because () in a pattern is an empty group that matches no
    // characters.
    QTest::newRow("closing attempt") << "x/; evil(); /x" << "/x\\x2F; evil(); \\x2Fx/"
                                     << "x/; evil; /x" << true;
    QTest::newRow("slash in a class") << "[/]" << "/[\\x2F]/" << "/" << true;
}

void tst_ConditionScripts::regExpLiteral()
{
    QFETCH(QString, pattern);
    QFETCH(QString, literal);
    QFETCH(QString, sample);
    QFETCH(bool, matches);
    QCOMPARE(ConditionScript::regExpLiteral(pattern), literal);

    // The literal matches whole what the pattern means, and so does a
    // regular expression rebuilt from its source (as an exact match is).
    QJSEngine engine;
    engine.globalObject().setProperty("sample", sample);
    // evil() throws here, so a literal that closed early and ran the rest as code shows up as an
    // error of evaluate().
    engine.evaluate("var evil = function() { throw new Error('injected'); };"
                    "function whole(r) { var m = r.exec(sample);"
                    " return m != null && m.index == 0 && m[0].length == sample.length; }");
    // r is declared at the top level because the second check, in the same engine, takes its
    // source.
    const QJSValue value = engine.evaluate(QStringLiteral("var r = %1;\nwhole(r)").arg(literal));
    QVERIFY2(!value.isError(), qPrintable(value.toString()));
    QCOMPARE(value.toBool(), matches);
    const QJSValue rebuilt = engine.evaluate(QStringLiteral("whole(new RegExp(r.source))"));
    QVERIFY2(!rebuilt.isError(), qPrintable(rebuilt.toString()));
    QCOMPARE(rebuilt.toBool(), matches);
}

// operand() writes a number bare into the script only if its text counts as plain here; for other
// texts it falls back to a string literal.
void tst_ConditionScripts::plainNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("plain");
    QTest::newRow("integer") << "42" << true;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("negative") << "-7" << true;
    QTest::newRow("plus") << "+7" << true;
    QTest::newRow("fraction") << "1.25" << true;
    QTest::newRow("leading dot") << ".5" << true;
    QTest::newRow("trailing dot") << "5." << true;
    QTest::newRow("exponent") << "1e3" << true;
    QTest::newRow("blanks around") << " 12 " << true;
    // Written bare, 010 could be read as octal, which is 8, and 0x10 in the next row as 16.
    // Neither counts as plain, so the text is kept as the user typed it.
    QTest::newRow("octal-looking") << "010" << false;
    QTest::newRow("hexadecimal") << "0x10" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("word") << "abc" << false;
    QTest::newRow("code") << "1; evil()" << false;
    QTest::newRow("line end") << "1\n2" << false;
    QTest::newRow("two dots") << "1.2.3" << false;
}

void tst_ConditionScripts::plainNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, plain);
    QCOMPARE(ConditionScript::isPlainNumber(text), plain);
}

// Type and operation together choose the form: a string literal for text and dates, a regular
// expression for the two matching operations on text, null for booleans, and for numbers the bare
// text if it is plain.
void tst_ConditionScripts::operand_data()
{
    QTest::addColumn<VariableType>("type");
    QTest::addColumn<VariableOperation>("operation");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("operand");
    using T = VariableType;
    using O = VariableOperation;
    QTest::newRow("text equal") << T::Text << O::Equal << "report" << "\"report\"";
    QTest::newRow("text quote and backslash")
        << T::Text << O::Equal << "a\"b\\c" << "\"a\\\"b\\\\c\"";
    // The value of the row before, with only the operation changed. As a pattern it keeps its
    // single backslash, which belongs to the regular expression's own syntax.
    QTest::newRow("text matches, same value")
        << T::Text << O::MatchesRegExp << "a\"b\\c" << "/a\"b\\c/";
    QTest::newRow("text does not match") << T::Text << O::DoesNotMatchRegExp << "^x" << "/^x/";
    QTest::newRow("date") << T::Date << O::EarlierThan << "2020-01-01" << "\"2020-01-01\"";
    // The comparison value is ignored for a boolean: "anything" leaves no trace in the operand.
    QTest::newRow("boolean") << T::Boolean << O::IsTrue << "anything" << "null";
    QTest::newRow("integer") << T::Integer << O::Equal << "42" << "42";
    QTest::newRow("rational") << T::Rational << O::LessThan << "-1.5" << "-1.5";
    QTest::newRow("integer with code")
        << T::Integer << O::Equal << "1; evil()" << "\"1; evil()\"";
    QTest::newRow("integer octal-looking") << T::Integer << O::Equal << "010" << "\"010\"";
    QTest::newRow("rational word") << T::Rational << O::GreaterThan << "ten" << "\"ten\"";
}

void tst_ConditionScripts::operand()
{
    QFETCH(VariableType, type);
    QFETCH(VariableOperation, operation);
    QFETCH(QString, value);
    QFETCH(QString, operand);
    QCOMPARE(ConditionScript::operand(makeItem("Job.Name", type, operation, value)), operand);
}

void tst_ConditionScripts::itemScriptOrdinary_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments"); // name, value, name, value ...
    QTest::addColumn<VariableType>("type");
    QTest::addColumn<VariableOperation>("operation");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("head"); // the script before the comparison
    using T = VariableType;
    using O = VariableOperation;
    QTest::newRow("text")
        << "Job.Name" << QStringList() << T::Text << O::Equal << "report.pdf"
        << "var arg1 = job.getOperandForVariable(\"[Job.Name]\", s);\n"
           "if(arg1 == null) arg1 = \"\";\n"
           "var arg2 = \"report.pdf\";\n";
    // The reference itself reads [Job.PrivateData:Key="Customer",Case="Upper"]. Its quotes are
    // escaped once for the script's string literal and once more for C++.
    QTest::newRow("arguments")
        << "Job.PrivateData" << QStringList{"Key", "Customer", "Case", "Upper"} << T::Text
        << O::Contains << "ACME"
        << "var arg1 = job.getOperandForVariable("
           "\"[Job.PrivateData:Key=\\\"Customer\\\",Case=\\\"Upper\\\"]\", s);\n"
           "if(arg1 == null) arg1 = \"\";\n"
           "var arg2 = \"ACME\";\n";
    QTest::newRow("boolean")
        << "Job.IsFile" << QStringList() << T::Boolean << O::IsTrue << ""
        << "var arg1 = job.getOperandForVariable(\"[Job.IsFile]\", s);\n"
           "if(arg1 == null) arg1 = \"\";\n"
           "var arg2 = null;\n";
    QTest::newRow("regular expression")
        << "Job.Name" << QStringList() << T::Text << O::MatchesRegExp << "^r.*\\.pdf$"
        << "var arg1 = job.getOperandForVariable(\"[Job.Name]\", s);\n"
           "if(arg1 == null) arg1 = \"\";\n"
           "var arg2 = /^r.*\\.pdf$/;\n";
    QTest::newRow("number")
        << "Job.FileCount" << QStringList() << T::Integer << O::GreaterThan << "3"
        << "var arg1 = job.getOperandForVariable(\"[Job.FileCount]\", s);\n"
           "if(arg1 == null) arg1 = \"\";\n"
           "var arg2 = 3;\n";
}

void tst_ConditionScripts::itemScriptOrdinary()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(VariableType, type);
    QFETCH(VariableOperation, operation);
    QFETCH(QString, value);
    QFETCH(QString, head);
    QList<Argument> list;
    // Two entries make one argument: the four of the "arguments" row give Key=Customer and
    // Case=Upper. An odd last entry would be dropped.
    for (int i = 0; i + 1 < arguments.size(); i += 2)
        list.append(Argument{arguments.at(i), arguments.at(i + 1)});
    const ConditionItem item = makeItem(name, type, operation, value, list);
    const QString comparison = DVCore::VariableManager::getScriptForCondition(type, operation);
    // Checked first so that a type and operation without any comparison are told apart from a
    // wrong head.
    QVERIFY(!comparison.isEmpty());
    QCOMPARE(ConditionScript::itemScript(item), head + comparison);
}

// Without a comparison the whole script is empty, not just its end. The head alone would set arg1
// and arg2 and decide nothing; runPrefix() relies on this too.
void tst_ConditionScripts::itemScriptWithoutComparison()
{
    // Boolean values offer no "contains"; numbers no regular expressions.
    QVERIFY(ConditionScript::itemScript(
                makeItem("Job.IsFile", VariableType::Boolean, VariableOperation::Contains, ""))
                .isEmpty());
    QVERIFY(ConditionScript::itemScript(makeItem("Job.FileCount", VariableType::Integer,
                                                 VariableOperation::MatchesRegExp, "1"))
                .isEmpty());
    QVERIFY(ConditionScript::itemScript(
                makeItem("Job.Name", VariableType::Text, VariableOperation::None, "x"))
                .isEmpty());
}

// Whatever the values hold, the job is asked for exactly the reference and
// arg2 is exactly the value: nothing of them runs as code.
void tst_ConditionScripts::valuesStayValues_data()
{
    QTest::addColumn<VariableType>("type");
    QTest::addColumn<VariableOperation>("operation");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("argumentValue");
    // The text of arg2; for a regular expression a text it matches whole.
    QTest::addColumn<QString>("arg2");
    using T = VariableType;
    using O = VariableOperation;
    QTest::newRow("ordinary") << T::Text << O::Equal << "report" << "Customer" << "report";
    QTest::newRow("string closed") << T::Text << O::Equal << "\"; evil(); \"" << "k"
                                   << "\"; evil(); \"";
    QTest::newRow("string closed by a line end")
        << T::Text << O::Equal << "x\nevil();\n" << "k" << "x\nevil();\n";
    QTest::newRow("regular expression closed")
        << T::Text << O::MatchesRegExp << "x/; evil(); /x" << "k" << "x/; evil; /x";
    // If the line end went into the script as it is, evil() would begin a line of its own and the
    // // would hide whatever follows it.
    QTest::newRow("regular expression ended by a line end")
        << T::Text << O::MatchesRegExp << "x\nevil();//" << "k" << "x\nevil;//";
    QTest::newRow("regular expression, trailing backslash")
        << T::Text << O::MatchesRegExp << "x\\" << "k" << "x\\";
    QTest::newRow("number with code") << T::Integer << O::Equal << "1; evil()" << "k"
                                      << "1; evil()";
    // The value's first quote and parenthesis would end the string and the call, and its last two
    // characters would open a new pair for the text that follows.
    QTest::newRow("argument closes the reference")
        << T::Text << O::Equal << "v" << "k\"); evil(); (\"" << "v";
    QTest::newRow("argument with backslash and line end")
        << T::Text << O::Equal << "v" << "a\\\nevil();" << "v";
}

void tst_ConditionScripts::valuesStayValues()
{
    QFETCH(VariableType, type);
    QFETCH(VariableOperation, operation);
    QFETCH(QString, value);
    QFETCH(QString, argumentValue);
    QFETCH(QString, arg2);
    const ConditionItem item = makeItem("Job.PrivateData", type, operation, value,
                                        {Argument{"Key", argumentValue}});
    // The expected text doubles as the sample: runPrefix() returns the sample for a whole match,
    // so one comparison below serves strings and regular expressions alike.
    const PrefixRun run = runPrefix(item, arg2);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY(!run.injected);
    // The reference holds the argument's quotes, backslashes and line ends unchanged. They are
    // escaped only in the script's literal, and the engine has undone that by now.
    QCOMPARE(run.reference, "[Job.PrivateData:Key=\"" + argumentValue + "\"]");
    QCOMPARE(run.arg2, arg2);
}

// An operator stands between two neighbouring results, so n results need n - 1 operators.
// Precedence 0 binds AND first, 1 binds OR first and 2 goes strictly from left to right.
void tst_ConditionScripts::combine_data()
{
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<QList<int>>("operators");
    QTest::addColumn<int>("precedence");
    QTest::addColumn<bool>("expected");
    const int AND = 0;
    const int OR = 1;
    // a OR b AND c with a true, b and c false.
    const QList<bool> tff{true, false, false};
    QTest::newRow("or-and, AND first: a or (b and c)") << tff << QList<int>{OR, AND} << 0 << true;
    QTest::newRow("or-and, OR first: (a or b) and c") << tff << QList<int>{OR, AND} << 1 << false;
    // (true or false) and false is false, the same as with OR first. The left-to-right row of the
    // next group tells the two apart: (false and false) or true is true, while OR first gives
    // false there.
    QTest::newRow("or-and, left to right") << tff << QList<int>{OR, AND} << 2 << false;
    // a AND b OR c with a false, c true.
    const QList<bool> fft{false, false, true};
    QTest::newRow("and-or, AND first: (a and b) or c") << fft << QList<int>{AND, OR} << 0 << true;
    QTest::newRow("and-or, OR first: a and (b or c)") << fft << QList<int>{AND, OR} << 1 << false;
    QTest::newRow("and-or, left to right") << fft << QList<int>{AND, OR} << 2 << true;
    QTest::newRow("single true") << QList<bool>{true} << QList<int>{} << 0 << true;
    QTest::newRow("single false") << QList<bool>{false} << QList<int>{} << 1 << false;
    // 7 is neither of the two operators. Taken as AND, false and true would give false; the
    // expected true shows it is taken as OR.
    QTest::newRow("other operator values are OR")
        << QList<bool>{false, true} << QList<int>{7} << 0 << true;
    // a OR b AND c OR d AND e, AND first: F or (T and F) or (T and T).
    QTest::newRow("five, AND first")
        << QList<bool>{false, true, false, true, true} << QList<int>{OR, AND, OR, AND} << 0
        << true;
    // OR first: (F or T) and (F or T) and T.
    QTest::newRow("five, OR first")
        << QList<bool>{false, true, false, true, false} << QList<int>{OR, AND, OR, AND} << 1
        << false;
    // A count that does not fit gives false even if the results present are all true, as here and
    // in the next row. An empty condition gives false as well.
    QTest::newRow("too few operators") << QList<bool>{true, true} << QList<int>{} << 0 << false;
    QTest::newRow("too many operators") << QList<bool>{true} << QList<int>{AND} << 0 << false;
    QTest::newRow("nothing") << QList<bool>{} << QList<int>{} << 0 << false;
}

void tst_ConditionScripts::combine()
{
    QFETCH(QList<bool>, results);
    QFETCH(QList<int>, operators);
    QFETCH(int, precedence);
    QFETCH(bool, expected);
    QCOMPARE(ConditionScript::combine(results, operators, precedence), expected);
}

// Runs the tests under a QCoreApplication, without a display. The moc include below is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_ConditionScripts)
#include "tst_conditionscripts.moc"
