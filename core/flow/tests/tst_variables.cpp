/*
 * Exercises the parsing of bracketed variable references in text properties, from the bare parser
 * through the shared manager to flow fields that decide whether their value is dynamic.
 * Table-driven tests pin the grammar, the error templates and the built-in variable and library
 * definitions. Later tests pin the eviction rules of the text cache on its own, then the manager's
 * caches under many distinct texts and several threads. Nearly all tests reach the same manager
 * through instance(), so cached entries and the cache capacity carry over from one test to the
 * next. A test that changes the capacity sets it back to 4096 at its end, and the last one
 * finalizes the manager while a second thread is using it.
 */
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/recenttexts_p.h"
#include "core/flow/textpropertyparser.h"
#include "core/flow/variablemanager.h"
#include "tests/support/logcapture.h"
#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

using DVCore::TextPropertyParser;
using DVCore::VariableManager;

namespace {

// These are the raw templates. The parser hands them out with %11, %12 and %14 still in place and
// puts the values in separate error fields, so tests compare messages against the template;
// formatVariableError does the filling in.
const QString s_unclosed =
    QStringLiteral("Encountered opening variable delimiter '[' without closing delimiter ']' in property %11");
const QString s_spaces = QStringLiteral("Spaces are not allowed in variable definition in property %11");
const QString s_emptyName = QStringLiteral("Empty variable name in property %11");
// The one parser message here that also carries the variable's name, in p12. In the parse table
// p12 is empty for the unclosed, space and empty-name errors.
const QString s_syntax = QStringLiteral("Variable %12 has incorrect syntax in property %11");
// Comes from getParsedVariable rather than from the grammar: the text parsed without error but
// held no single usable reference. %14 takes the whole text that was asked for.
const QString s_unknownInVariable = QStringLiteral("Unknown parse error in variable %14 in property %11");

// "name=value" per argument, "|" between variables.
QString describe(const QList<Variable> &variables)
{
    // Flattens the parsed structure into one string so that a table row can state it. Nothing is
    // escaped: [V.X:A='x],:"y'] becomes V.X:A=x],:"y, so the result is good for comparing but
    // can't be split back reliably.
    QStringList parts;
    for (const Variable &variable : variables) {
        QStringList arguments;
        for (const Argument &argument : variable.arguments)
            arguments << argument.name + QLatin1Char('=') + argument.value;
        // The colon appears only when there are arguments, so "Job.Name" and
        // "Job.PrivateData:Key=" stay distinguishable: the first has no argument, the second has
        // one with an empty value.
        parts << variable.name + (arguments.isEmpty() ? QString() : QLatin1Char(':') + arguments.join(QLatin1Char(',')));
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

// Holds no data members, so what passes from test to test lives in the manager. Qt Test runs the
// private slots in the order declared here.
class tst_Variables : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the slot of the same name ending in _data: that one runs first and
    // fills the table, then the test runs once per row.
    void parse_data();
    void parse();
    void characterZeroEndsText();
    void argumentLookup();
    void parsedTextPropertyIsCached();
    void parsedVariable();
    void validateTextProperty_data();
    void validateTextProperty();
    void unknownVariables();
    void depotCounts();
    void depotSample_data();
    void depotSample();
    void depotLibraries();
    void definitionLookup();
    void formatVariableError_data();
    void formatVariableError();
    void isDynamic_data();
    void isDynamic();
    void cachesFromSeveralThreads();
    void recentTextsDropLeastRecentlyUsed();
    void recentTextsCharacterBudget();
    void cachesStayBounded();
    void cachesStayBoundedAcrossThreads();
    // Stands last, so no other test runs after the manager has been finalized.
    void finalizeWhileParsing();
};

void tst_Variables::parse_data()
{
    // Successful rows keep one rule: there is one more text part than there are references, with
    // empty strings filling the gaps. "x[Job.Name]y" gives x and y; two adjacent references give
    // three empty parts. Empty text still gives one empty part.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QStringList>("references");
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("p12");

    const QStringList none;
    QTest::newRow("empty") << "" << true << QStringList{""} << none << "" << "" << "";
    QTest::newRow("plain") << "abc" << true << QStringList{"abc"} << none << "" << "" << "";
    QTest::newRow("double bracket") << "a[[b" << true << QStringList{"a[b"} << none << "" << "" << "";
    // Three opening brackets collapse to one literal bracket and start no reference. The result is
    // the plain text "[Job.Name]", not a literal bracket followed by a reference to Job.Name.
    QTest::newRow("triple bracket") << "[[[Job.Name]" << true << QStringList{"[Job.Name]"} << none << "" << ""
                                    << "";
    // A closing bracket outside a reference is ordinary text and needs no doubling, unlike the
    // opening one.
    QTest::newRow("closing alone") << "a]b" << true << QStringList{"a]b"} << none << "" << "" << "";
    QTest::newRow("one reference") << "x[Job.Name]y" << true << QStringList{"x", "y"}
                                   << QStringList{"[Job.Name]"} << "Job.Name" << "" << "";
    QTest::newRow("two adjacent") << "[Job.Name][Job.Size]" << true << QStringList{"", "", ""}
                                  << QStringList{"[Job.Name]", "[Job.Size]"} << "Job.Name|Job.Size" << "" << "";
    // Either quote character may delimit a value, and one reference may mix them. The reference
    // text keeps its quotes as written, while the parsed values lose them.
    QTest::newRow("arguments") << "[Wendro.Counter:Width='4',Id=\"A\"]" << true << QStringList{"", ""}
                               << QStringList{"[Wendro.Counter:Width='4',Id=\"A\"]"}
                               << "Wendro.Counter:Width=4,Id=A" << "" << "";
    QTest::newRow("empty value") << "[Job.PrivateData:Key='']" << true << QStringList{"", ""}
                                 << QStringList{"[Job.PrivateData:Key='']"} << "Job.PrivateData:Key=" << ""
                                 << "";
    QTest::newRow("space in value") << "[Job.PrivateData:Key='a b']" << true << QStringList{"", ""}
                                    << QStringList{"[Job.PrivateData:Key='a b']"} << "Job.PrivateData:Key=a b"
                                    << "" << "";
    // Inside quotes the bracket, comma, colon and the other kind of quote are plain characters, so
    // a search for the first "]" would cut this reference short.
    QTest::newRow("specials in value") << "[V.X:A='x],:\"y']" << true << QStringList{"", ""}
                                       << QStringList{"[V.X:A='x],:\"y']"} << "V.X:A=x],:\"y" << "" << "";
    // The single quote between the two double quotes belongs to the value, although a single quote
    // also opened it. Compare the row "text after value", where the quote after 1 does end the
    // value and the b behind it is an error.
    QTest::newRow("quote between others") << "[V.X:A='a\"'\"b']" << true << QStringList{"", ""}
                                          << QStringList{"[V.X:A='a\"'\"b']"} << "V.X:A=a\"'\"b" << "" << "";
    // From here on the rows fail. They expect no parts, references or variables, and the test
    // looks at the error alone.
    QTest::newRow("unclosed") << "[Job.Name" << false << none << none << "" << s_unclosed << "";
    // Running out of text inside a quoted value is reported as a missing bracket too; there is no
    // separate message for a missing quote.
    QTest::newRow("unclosed value") << "[Job.PrivateData:Key='a" << false << none << none << "" << s_unclosed
                                    << "";
    QTest::newRow("empty brackets") << "[]" << false << none << none << "" << s_emptyName << "";
    // An argument list without a name before it gets the same error as "[]", not the syntax error.
    QTest::newRow("colon first") << "[:a='1']" << false << none << none << "" << s_emptyName << "";
    // Spaces are refused anywhere in a reference outside a quoted value: after the bracket, around
    // the name, before an argument and after a value. The row "space in value" above shows that
    // quotes make them legal.
    QTest::newRow("space after name") << "[Job.Name ]" << false << none << none << "" << s_spaces << "";
    QTest::newRow("space before argument") << "[Job.PrivateData: Key='a']" << false << none << none << ""
                                           << s_spaces << "";
    QTest::newRow("space after bracket") << "[ Job.Name]" << false << none << none << "" << s_spaces << "";
    QTest::newRow("space after value") << "[V.X:A='1' ]" << false << none << none << "" << s_spaces << "";
    // The name was read completely before the fault was met, so the error can name the variable:
    // p12 is Job.PrivateData, without the argument.
    QTest::newRow("unquoted value") << "[Job.PrivateData:Key=a]" << false << none << none << "" << s_syntax
                                    << "Job.PrivateData";
    QTest::newRow("comma first") << "[Job.Name:,]" << false << none << none << "" << s_syntax << "Job.Name";
    QTest::newRow("quote in argument name") << "[V.X:A'='1']" << false << none << none << "" << s_syntax
                                            << "V.X";
    QTest::newRow("text after value") << "[V.X:A='1'b]" << false << none << none << "" << s_syntax << "V.X";
}

void tst_Variables::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, parts);
    QFETCH(QStringList, references);
    QFETCH(QString, variables);
    QFETCH(QString, error);
    QFETCH(QString, p12);

    TextPropertyParser parser(text);
    QCOMPARE(parser.parse(), ok);
    // On failure the parser's parts and references are left unchecked, so nothing here promises
    // what they hold then.
    if (ok) {
        QCOMPARE(parser.textParts(), parts);
        QCOMPARE(parser.variableTexts(), references);
        QCOMPARE(describe(parser.variables()), variables);
        QVERIFY(parser.errors().isEmpty());
    } else {
        // Exactly one error is expected for a failed parse, so parsing reports a single fault and
        // not a list of all of them.
        QCOMPARE(parser.errors().size(), 1);
        QCOMPARE(parser.errors().constFirst().message, error);
        QCOMPARE(parser.errors().constFirst().p12, p12);
    }

    // The manager reports the same.
    ParsedTextProperty parsed;
    QList<VariableError> errors;
    QCOMPARE(VariableManager::instance()->getParsedTextProperty(text, parsed, errors), ok);
    // Unlike the parser, the manager does have a checked result on failure: the parts come back
    // empty.
    QCOMPARE(parsed.textParts, ok ? parts : QStringList());
    QCOMPARE(errors.size(), ok ? 0 : 1);
}

void tst_Variables::characterZeroEndsText()
{
    // A QString may hold character 0 in its middle, and the parser takes it as the end of the
    // text. For "ab", 0, "[Job.Name]" it succeeds with the single part "ab" and doesn't see the
    // reference.
    QString plain = QStringLiteral("ab");
    plain += QChar(0);
    plain += QStringLiteral("[Job.Name]");
    TextPropertyParser plainParser(plain);
    QVERIFY(plainParser.parse());
    QCOMPARE(plainParser.textParts(), QStringList{"ab"});
    QVERIFY(plainParser.variableTexts().isEmpty());

    // When the 0 falls inside a reference, the closing bracket lies behind the end, so the same
    // rule now gives a failure for a missing bracket.
    QString inside = QStringLiteral("[Job.Na");
    inside += QChar(0);
    inside += QStringLiteral("me]");
    TextPropertyParser insideParser(inside);
    QVERIFY(!insideParser.parse());
    QCOMPARE(insideParser.errors().constFirst().message, s_unclosed);
}

void tst_Variables::argumentLookup()
{
    // Argument names match without regard to case, and both Key and KEY are accepted in one
    // reference. A lookup returns the first match, so every spelling yields 'first' and the second
    // value can't be reached by name.
    TextPropertyParser parser(QStringLiteral("[V.X:Key='first',KEY='second',Other='']"));
    QVERIFY(parser.parse());
    const Variable variable = parser.variables().constFirst();
    QVERIFY(variable.findArgument("key"));
    QVERIFY(variable.findArgument("KEY"));
    QCOMPARE(variable.getArgValue("kEy"), QString("first"));
    QVERIFY(variable.findArgument("Other"));
    // Other is present with an empty value, Missing isn't there at all. The value is empty in both
    // cases; a null string marks the absent argument, so callers that care must test isNull, or
    // use findArgument.
    QVERIFY(variable.getArgValue("Other").isEmpty());
    QVERIFY(!variable.getArgValue("Other").isNull());
    QVERIFY(!variable.findArgument("Missing"));
    QVERIFY(variable.getArgValue("Missing").isNull());
}

void tst_Variables::parsedTextPropertyIsCached()
{
    VariableManager *manager = VariableManager::instance();
    const QString text = QStringLiteral("Order [Job.PrivateData:Key='Customer'] of [Job.Name]");
    ParsedTextProperty first;
    ParsedTextProperty second;
    QList<VariableError> errors;
    // The same text is asked for twice with separate outputs. The second answer, which the cache
    // can give, must not differ from the first.
    QVERIFY(manager->getParsedTextProperty(text, first, errors));
    QVERIFY(manager->getParsedTextProperty(text, second, errors));
    QCOMPARE(second.textParts, first.textParts);
    QCOMPARE(second.variableTexts, (QStringList{"[Job.PrivateData:Key='Customer']", "[Job.Name]"}));

    // The references went into the variable cache as well.
    Variable variable;
    // A single reference is looked up by its full text, with brackets and arguments, not by the
    // variable name alone.
    QVERIFY(manager->getParsedVariable("[Job.PrivateData:Key='Customer']", variable, errors));
    QCOMPARE(variable.getArgValue("key"), QString("Customer"));

    // A failed parse is not stored: the error comes again.
    QVERIFY(!manager->getParsedTextProperty("[Job.Name", first, errors));
    // The output still held the parts of the earlier successful parse; a failed call has to clear
    // them, or the caller would go on with stale text.
    QVERIFY(first.textParts.isEmpty());
    QVERIFY(!manager->getParsedTextProperty("[Job.Name", first, errors));
    // Two failing calls were given the same list and one error is in it, so each call starts the
    // list afresh instead of appending.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.constFirst().message, s_unclosed);
}

void tst_Variables::parsedVariable()
{
    VariableManager *manager = VariableManager::instance();
    // Created before the calls below, because one of them reports its failure through the log
    // instead of the error list.
    TestSupport::LogCapture capture;
    Variable variable;
    QList<VariableError> errors;

    QVERIFY(manager->getParsedVariable("[Job.Size]", variable, errors));
    QCOMPARE(variable.name, QString("Job.Size"));

    // Plain text around the reference: false, no error, but the bare
    // reference is cached.
    QVERIFY(!manager->getParsedVariable("a[Job.Extension]b", variable, errors));
    // A false result doesn't imply an error entry. Callers that show errors.constFirst() must
    // check for an empty list first, as this case leaves nothing in it.
    QVERIFY(errors.isEmpty());
    // The output was filled with Job.Size by the call at the top; it must not keep that name after
    // a failure.
    QVERIFY(variable.name.isEmpty());
    QVERIFY(capture.contains(DVCore::SevAssert, "Failed to find parsed variable: a[Job.Extension]b"));
    QVERIFY(manager->getParsedVariable("[Job.Extension]", variable, errors));

    // Text without any reference parses correctly as a text property, yet it can't answer a
    // request for a variable. Here the error is reported, with the whole text in p14.
    QVERIFY(!manager->getParsedVariable("no reference", variable, errors));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.constFirst().message, s_unknownInVariable);
    QCOMPARE(errors.constFirst().p14, QString("no reference"));

    // Two references and a tail get the error entry as well, whereas one reference with text
    // around it, as tested above, gets only the log line.
    QVERIFY(!manager->getParsedVariable("[Job.Name][Job.Size]x", variable, errors));
    QCOMPARE(errors.constFirst().message, s_unknownInVariable);

    // If the text doesn't parse at all, the parser's own message comes through in place of the
    // unknown error.
    QVERIFY(!manager->getParsedVariable("[Job.Name ]", variable, errors));
    QCOMPARE(errors.constFirst().message, s_spaces);
}

void tst_Variables::validateTextProperty_data()
{
    // A cursor is a position between characters, and a reference counts as being at the cursor
    // only if start < cursor < end. When it isn't inside any, the name is empty and both offsets
    // are 0.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("atCursor");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    // "ab[Job.Name]c": the reference spans offsets 2..12.
    QTest::newRow("on opening bracket") << "ab[Job.Name]c" << 2 << "" << 0 << 0;
    // The end offset is exclusive: "[Job.Name]" is 10 characters long and starts at 2, so it ends
    // at 2 + 10 = 12.
    QTest::newRow("one inside") << "ab[Job.Name]c" << 3 << "Job.Name" << 2 << 12;
    // Position 11 lies just before the closing bracket and is still inside; 12 lies just behind it
    // and is outside.
    QTest::newRow("before closing") << "ab[Job.Name]c" << 11 << "Job.Name" << 2 << 12;
    QTest::newRow("after closing") << "ab[Job.Name]c" << 12 << "" << 0 << 0;
    // The first reference takes offsets 0 to 10 and the dash 10 to 11, so the second runs from 11
    // to 21 and contains 13.
    QTest::newRow("second reference") << "[Job.Name]-[Job.Size]" << 13 << "Job.Size" << 11 << 21;
    // "[[" counts as one character of the rebuilt text.
    QTest::newRow("after literal bracket") << "[[x[Job.Name]" << 3 << "Job.Name" << 2 << 12;
}

void tst_Variables::validateTextProperty()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, atCursor);
    QFETCH(int, start);
    QFETCH(int, end);

    Variable variable;
    // The outputs start with values that no row expects, so a call that leaves them alone when the
    // cursor is outside a reference would fail the comparisons below.
    variable.name = QStringLiteral("stale");
    QList<VariableError> errors;
    QList<Variable> variables;
    int from = -1;
    int to = -1;
    QVERIFY(VariableManager::instance()->validateTextProperty(text, cursor, variable, errors, from, to, variables));
    QCOMPARE(variable.name, atCursor);
    QCOMPARE(from, start);
    QCOMPARE(to, end);
    // The list holds the references of the whole text, independent of the cursor, and each row has
    // at least one.
    QVERIFY(!variables.isEmpty());
    QVERIFY(errors.isEmpty());
}

void tst_Variables::unknownVariables()
{
    VariableManager *manager = VariableManager::instance();
    Variable known;
    // Lower case on purpose of the check: a name is known if it matches a definition in any case.
    known.name = QStringLiteral("job.name");
    Variable unknown;
    unknown.name = QStringLiteral("Job.Nonsense");

    // The list argument may be left out when only the yes or no answer is wanted. True means that
    // something unknown was found.
    QVERIFY(!manager->checkForUnknownVariables({known}));
    QList<Variable> found;
    found.append(known); // not emptied first
    // The list already holds one entry and three variables are checked, of which one is unknown,
    // so it grows from 1 to 2 and the new entry is at index 1. A caller that reuses a list must
    // clear it itself.
    QVERIFY(manager->checkForUnknownVariables({known, unknown, known}, &found));
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(1).name, QString("Job.Nonsense"));

    // Parse errors make validation fail with the parser's error.
    Variable atCursor;
    QList<VariableError> errors;
    QList<Variable> variables;
    int start = 0;
    int end = 0;
    QVERIFY(!manager->validateTextProperty("[Job.Name", 2, atCursor, errors, start, end, variables));
    QCOMPARE(errors.constFirst().message, s_unclosed);
    QVERIFY(variables.isEmpty());
}

void tst_Variables::depotCounts()
{
    const VariableManager *manager = VariableManager::instance();
    // The strict comparison in the loop below checks more than the order: two names that differ
    // only in case would fail it too, and such a pair would be ambiguous for the lookup, which
    // ignores case.
    const QList<VariableDefinition> definitions = manager->getVariables();
    // The total agrees with the counts per prefix further down: 7 + 22 + 9 + 20 + 6 + 27 + 17 + 46
    // + 30 = 184. Adding or removing a variable means changing both places.
    QCOMPARE(definitions.size(), 184);

    // Ordered by lower-cased name.
    for (int i = 1; i < definitions.size(); ++i)
        QVERIFY(definitions.at(i - 1).name.toLower() < definitions.at(i).name.toLower());

    // Maps a section's key to its heading. The comparison is exact in case: the key is "IPTC"
    // here, while the variable names in the count below begin with "Iptc".
    const QMap<QString, QString> sections{{"Wendro", "Wendro variables"},     {"Job", "Job variables"},
                                          {"Email", "Email variables"},       {"Stats", "Statistic variables"},
                                          {"Metadata", "Metadata variables"}, {"Doc", "Doc variables"},
                                          {"Image", "Image variables"},       {"Photo", "Photo variables"},
                                          {"IPTC", "IPTC variables"}};
    QCOMPARE(manager->m_sections, sections);

    QMap<QString, int> perPrefix;
    // The prefix is the part of the name before the first dot, and operator[] creates a missing
    // count as 0, so an unexpected prefix shows up as an extra entry in the comparison.
    for (const VariableDefinition &definition : definitions)
        ++perPrefix[definition.name.section(QLatin1Char('.'), 0, 0)];
    const QMap<QString, int> expected{{"Wendro", 7}, {"Job", 22},   {"Email", 9},  {"Stats", 20}, {"Metadata", 6},
                                      {"Doc", 27},   {"Image", 17}, {"Photo", 46}, {"Iptc", 30}};
    QCOMPARE(perPrefix, expected);
}

void tst_Variables::depotSample_data()
{
    // The columns follow the fields of a definition. Type is held as an int, which the test
    // matches by converting the definition's type as well.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("indexed");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("required");
    QTest::addColumn<QStringList>("libraries");
    QTest::addColumn<QString>("script"); // exact, or a part of it after "~"

    const QStringList none;
    const int text = int(VariableType::Text);
    // Both arguments are optional here, as the required column is empty. The script refers to them
    // in lower case, width and id, though they are declared as Width and Id.
    QTest::newRow("counter") << "Wendro.Counter" << text << false << QStringList{"Width", "Id"} << none
                             << QStringList{"getCounter"} << "getCounter(width, id, job)";
    // A leading "~" asks for a part of the script; without it the whole script has to match,
    // including line breaks, as in the row for Stats.FileFormat.
    QTest::newRow("date") << "Wendro.Date" << int(VariableType::Date) << false << none << none << none
                          << "~getMilliseconds()";
    QTest::newRow("server") << "Wendro.ServerName" << text << false << none << none << none
                            << "s.getServerName()";
    QTest::newRow("job name") << "Job.Name" << text << false << none << none << none << "job.getName()";
    QTest::newRow("file count") << "Job.FileCount" << int(VariableType::Integer) << false << none << none << none
                                << "job.getFileCount().toString()";
    QTest::newRow("size") << "Job.Size" << text << false << none << none << QStringList{"formatSize"}
                          << "formatSize(job.getByteCount())";
    QTest::newRow("is file") << "Job.IsFile" << int(VariableType::Boolean) << false << none << none << none
                             << "job.isFile().toString()";
    // Indexed is separate from the type: a list of path segments still has type Text, for its
    // single items.
    QTest::newRow("hierarchy") << "Job.Hierarchy" << text << true << none << none << none
                               << "job.getHierarchyPath()";
    QTest::newRow("private data") << "Job.PrivateData" << text << false << none << QStringList{"Key"} << none
                                  << "job.getPrivateData(key)";
    QTest::newRow("fail time") << "Job.FailTime" << int(VariableType::Date) << false << none << none << none
                               << "~getMostRecentOccurrence(\"Failed\")";
    QTest::newRow("origin") << "Job.Origin" << text << false << none << none << none
                            << "~getMostRecentOccurrence(\"Produced\")";
    QTest::newRow("email subject") << "Email.Subject" << text << false << none << none
                                   << QStringList{"getEmailData"}
                                   << "getEmailData(job, \"/email/subject/text()\")";
    QTest::newRow("stats format") << "Stats.FileFormat" << text << false << none << none << none
                                  << "var stats = new FileStatistics(job.getPath());\nstats.getFileFormat();";
    QTest::newRow("stats pages") << "Stats.NumberOfPages" << int(VariableType::Integer) << false << none << none
                                 << none << "~stats.getNumber(\"NumberOfPages\")";
    QTest::newRow("stats width") << "Stats.PageWidth" << int(VariableType::Rational) << false << none << none
                                 << none << "~stats.getNumber(\"PageWidth\")";
    QTest::newRow("stats fonts") << "Stats.Fonts" << text << true << none << none << none
                                 << "~stats.getStringList(\"Fonts\")";
    // Required arguments aren't repeated among the optional ones: Path appears in one list,
    // Dataset and Model in the other. The call passes the job alone, so the script text doesn't
    // show which arguments apply.
    QTest::newRow("metadata date") << "Metadata.Date" << int(VariableType::Date) << false
                                   << QStringList{"Dataset", "Model"} << QStringList{"Path"}
                                   << QStringList{"evaluateMetadata"} << "evaluateMetadata(job)";
    // The indexed form names another library function, evaluateMetadataList in place of
    // evaluateMetadata, and takes the same arguments.
    QTest::newRow("metadata list") << "Metadata.TextIndexed" << text << true << QStringList{"Dataset", "Model"}
                                   << QStringList{"Path"} << QStringList{"evaluateMetadataList"}
                                   << "evaluateMetadataList(job)";
    QTest::newRow("doc title") << "Doc.Title" << text << false << none << none << QStringList{"getMetadataField"}
                               << "getMetadataField(job, \"dc:title\")";
    // Indexed fields read with getMetadataArray, single ones with getMetadataField. The library
    // column and the function called in the script have to agree.
    QTest::newRow("doc authors") << "Doc.Authors" << text << true << none << none
                                 << QStringList{"getMetadataArray"} << "getMetadataArray(job, \"dc:creator\")";
    QTest::newRow("doc status") << "Doc.CopyrightStatus" << int(VariableType::Boolean) << false << none << none
                                << QStringList{"getMetadataField"} << "getMetadataField(job, \"xapRights:Marked\")";
    QTest::newRow("x resolution") << "Image.XResolution" << int(VariableType::Rational) << false << none << none
                                  << QStringList{"getMetadataField"} << "getMetadataField(job, \"tiff:XResolution\")";
    QTest::newRow("exposure") << "Photo.ExposureTime" << int(VariableType::Rational) << false << none << none
                              << QStringList{"getMetadataField"} << "getMetadataField(job, \"exif:ExposureTime\")";
    // The path picks the first item of a list, counted from 1 as XPath does, which lets an entry
    // with several values serve a variable that isn't indexed.
    QTest::newRow("iso speed") << "Photo.ISOSpeed" << int(VariableType::Integer) << false << none << none
                               << QStringList{"getMetadataField"}
                               << "getMetadataField(job, \"exif:ISOSpeedRatings/*[1]\")";
    QTest::newRow("flash fired") << "Photo.FlashFired" << int(VariableType::Boolean) << false << none << none
                                 << QStringList{"getMetadataField"}
                                 << "getMetadataField(job, \"exif:Flash/exif:Fired\")";
    QTest::newRow("lens") << "Photo.Lens" << text << false << none << none << QStringList{"getMetadataField"}
                          << "getMetadataField(job, \"aux:Lens\")";
    QTest::newRow("contact city") << "Iptc.ContactCity" << text << false << none << none
                                  << QStringList{"getMetadataField"}
                                  << "getMetadataField(job, \"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity\")";
    QTest::newRow("subject code") << "Iptc.SubjectCode" << text << true << none << none
                                  << QStringList{"getMetadataArray"}
                                  << "getMetadataArray(job, \"Iptc4xmpCore:SubjectCode\")";
    QTest::newRow("iptc created") << "Iptc.DateCreated" << int(VariableType::Date) << false << none << none
                                  << QStringList{"getMetadataField"}
                                  << "getMetadataField(job, \"photoshop:DateCreated\")";
}

void tst_Variables::depotSample()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(bool, indexed);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, required);
    QFETCH(QStringList, libraries);
    QFETCH(QString, script);

    VariableDefinition definition;
    // Checked first, because QVERIFY leaves the test on failure and the comparisons below would
    // otherwise look at a default definition.
    QVERIFY(VariableManager::instance()->getVariableDefinition(name, definition));
    QCOMPARE(definition.name, name);
    QCOMPARE(int(definition.type), type);
    QCOMPARE(definition.indexed, indexed);
    QCOMPARE(definition.arguments, arguments);
    QCOMPARE(definition.requiredArguments, required);
    QCOMPARE(definition.libraries, libraries);
    QVERIFY(!definition.description.isEmpty());
    // mid(1) drops the "~" marker before the search. On failure the message prints the full
    // script, since a failed contains would say nothing about it.
    if (script.startsWith(QLatin1Char('~')))
        QVERIFY2(definition.script.contains(script.mid(1)), qPrintable(definition.script));
    else
        QCOMPARE(definition.script, script);
}

void tst_Variables::depotLibraries()
{
    const VariableManager *manager = VariableManager::instance();
    const QStringList names{"formatSize",      "getCounter",       "getMetadataField",    "getMetadataArray",
                            "getEmailData",    "evaluateMetadata", "evaluateMetadataList"};
    for (const QString &name : names) {
        LibraryDefinition library;
        // Asking in upper case shows that library lookup ignores case; the name that comes back
        // must still have its original spelling.
        QVERIFY2(manager->getLibraryDefinition(name.toUpper(), library), qPrintable(name));
        QCOMPARE(library.name, name);
        QVERIFY(library.script.startsWith(QStringLiteral("function ") + name + QLatin1Char('(')));
    }
    LibraryDefinition formatSize;
    QVERIFY(manager->getLibraryDefinition("formatSize", formatSize));
    // The parameters and result carry type annotations, so the script is more than plain untyped
    // JavaScript and its signature is pinned as a whole.
    QVERIFY(formatSize.script.startsWith("function formatSize(size : Number) : String"));

    // Every library a variable names exists, and every variable of an
    // indexed metadata kind uses the array reader.
    const QList<VariableDefinition> definitions = manager->getVariables();
    // Walks through all definitions, so a script library that is misspelled or removed is caught
    // even for variables without a sample row. The failure message gives the variable's name.
    for (const VariableDefinition &definition : definitions) {
        for (const QString &library : definition.libraries) {
            LibraryDefinition found;
            QVERIFY2(manager->getLibraryDefinition(library, found), qPrintable(definition.name));
        }
    }

    // The metadata readers bind the 34 namespace prefixes.
    LibraryDefinition field;
    QVERIFY(manager->getLibraryDefinition("getMetadataField", field));
    // Counts the put calls in the script text, so adding a prefix to this reader changes the
    // number.
    QCOMPARE(field.script.count(QStringLiteral("map.put(")), 34);
    // Two prefixes, xmp and xap, are bound to one namespace, so paths written with either one
    // reach the same properties.
    QVERIFY(field.script.contains("map.put(\"xmp\", \"http://ns.adobe.com/xap/1.0/\");"));
    QVERIFY(field.script.contains("map.put(\"xap\", \"http://ns.adobe.com/xap/1.0/\");"));
    QVERIFY(field.script.contains("\"x-default\""));

    // Descriptions the variable browser shows.
    VariableDefinition definition;
    QVERIFY(manager->getVariableDefinition("Wendro.Counter", definition));
    QVERIFY(definition.description.startsWith("An automatically incrementing integer."));
    QVERIFY(manager->getVariableDefinition("Job.Hierarchy", definition));
    QCOMPARE(definition.description,
             QString("A list of the location path segments in the hierarchy info associated with the job; the "
                     "topmost path segment is stored at index 1"));
    // The number list is compared as displayed, including the two spaces after each semicolon.
    QVERIFY(manager->getVariableDefinition("Stats.ColorMode", definition));
    QVERIFY(definition.description.contains("0 = Bitmap;  1 = Gray;  2 = Indexed color;  3 = RGB;  4 = CMYK;  "
                                            "7 = Multichannel;  8 = Duotone;  9 = Lab color"));
}

void tst_Variables::definitionLookup()
{
    const VariableManager *manager = VariableManager::instance();
    VariableDefinition definition;
    // The case of the request doesn't matter, and the definition returned has the name in its
    // declared spelling, so a caller can use the lookup to normalize a name.
    QVERIFY(manager->getVariableDefinition("job.name", definition));
    QCOMPARE(definition.name, QString("Job.Name"));
    QVERIFY(manager->getVariableDefinition("JOB.NAME", definition));
    QCOMPARE(definition.name, QString("Job.Name"));

    // A lookup that finds nothing leaves the output as it was. This differs from
    // getParsedVariable, which clears it, so here the return value is the one sign of failure.
    definition.name = QStringLiteral("kept");
    QVERIFY(!manager->getVariableDefinition("Job.Unknown", definition));
    QCOMPARE(definition.name, QString("kept"));

    LibraryDefinition library;
    library.name = QStringLiteral("kept");
    QVERIFY(!manager->getLibraryDefinition("noSuchFunction", library));
    QCOMPARE(library.name, QString("kept"));
}

void tst_Variables::formatVariableError_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("p11");
    QTest::addColumn<QString>("p12");
    QTest::addColumn<QString>("p14");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("expected");

    // Text without placeholders passes through unchanged, even though p11 has a value.
    QTest::newRow("no placeholders") << "Plain message" << "p" << "" << "" << "" << "Plain message";
    // For %11 the property argument takes precedence over the error's own p11.
    QTest::newRow("property given") << s_syntax << "fallback" << "Job.Name" << "" << "Output name"
                                    << "Variable Job.Name has incorrect syntax in property Output name";
    // An empty property argument counts as not given, and p11 fills %11.
    QTest::newRow("p11 fallback") << s_syntax << "fallback" << "Job.Name" << "" << ""
                                  << "Variable Job.Name has incorrect syntax in property fallback";
    // An empty value still replaces its placeholder, which leaves two spaces in a row and not a
    // visible %12.
    QTest::newRow("empty p12") << s_syntax << "P" << "" << "" << "" << "Variable  has incorrect syntax in property P";
    // A value is inserted as it stands. The user's text contains %12 and %11, and these must
    // survive; chained QString::arg calls would take them for further placeholders and fill them
    // in.
    QTest::newRow("value holding a placeholder")
        << QStringLiteral("Failed to find parsed text property '%14'") << "" << "" << "[x] %12 %11" << ""
        << "Failed to find parsed text property '[x] %12 %11'";
}

void tst_Variables::formatVariableError()
{
    QFETCH(QString, message);
    QFETCH(QString, p11);
    QFETCH(QString, p12);
    QFETCH(QString, p14);
    QFETCH(QString, property);
    QFETCH(QString, expected);

    VariableError error;
    error.message = message;
    error.p11 = p11;
    error.p12 = p12;
    error.p14 = p14;
    // Called through the class, without a manager instance: the text depends on the error and the
    // property alone.
    QCOMPARE(VariableManager::formatVariableError(error, property), expected);
}

void tst_Variables::isDynamic_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("dynamic");

    // For script and condition editors the kind of editor decides, whatever the value is: an empty
    // script and the plain "x" both count as dynamic.
    QTest::newRow("script empty") << "Subtype=\"scriptexp\"" << "" << true;
    QTest::newRow("condition") << "Subtype=\"conditionwithvar\"" << "x" << true;
    // For the text editors the value decides. The doubled bracket is a literal one, so this text
    // holds no reference and is static.
    QTest::newRow("text plain") << "Subtype=\"sltextwithvar\"" << "plain [[text]" << false;
    QTest::newRow("text reference") << "Subtype=\"sltextwithvar\"" << "a [Job.Name]" << true;
    // The editor kind may come from the Editor attribute as well as from Subtype.
    QTest::newRow("multi-line reference") << "Editor=\"mltextwithvar\"" << "[Job.Name]" << true;
    // A value that doesn't parse counts as static, so false doesn't mean that the text is valid.
    QTest::newRow("broken reference") << "Subtype=\"sltextwithvar\"" << "[Job.Name" << false;
    // Editor may list several kinds separated by semicolons, and one that allows variables is
    // enough. With inline alone, the brackets in the next row are ordinary text.
    QTest::newRow("inline with text editor") << "Editor=\"inline;sltextwithvar\"" << "[Job.Name]" << true;
    QTest::newRow("inline only") << "Editor=\"inline\"" << "[Job.Name]" << false;
    QTest::newRow("no editor") << "" << "[Job.Name]" << false;
}

void tst_Variables::isDynamic()
{
    QFETCH(QString, attributes);
    QFETCH(QString, value);
    QFETCH(bool, dynamic);

    // The function returns a plain pointer which the test has to delete, and unique_ptr does so on
    // every way out. As the first local it is also destroyed last, after the object and field
    // taken from the flow.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow("F"));
    // The row's attributes are placed in the Text element, so each row builds a field with another
    // editor setup.
    const DVCore::FlowObject object = flow->createFromXml(
        QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields><Text %1/></Fields></Object>").arg(attributes));
    DVCore::FlowObjectField field = object.getField("Text");
    QVERIFY(!field.isNull());
    // Set after creation, so the answer must follow the current value and not what the XML
    // contained.
    field.setValue(value);
    QCOMPARE(field.isDynamic(), dynamic);
}

void tst_Variables::cachesFromSeveralThreads()
{
    VariableManager *manager = VariableManager::instance();
    QList<QThread *> threads;
    QAtomicInt failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads << QThread::create([manager, t, &failures]() {
            for (int i = 0; i < 300; ++i) {
                // With i % 50 each thread goes through its 50 texts six times, mixing first parses
                // with repeated ones. The thread number stands outside the brackets, so all four
                // threads ask for the same 50 references and meet in the variable cache.
                const QString text = QStringLiteral("%1-[Job.PrivateData:Key='k%2']").arg(t).arg(i % 50);
                ParsedTextProperty parsed;
                QList<VariableError> errors;
                Variable variable;
                if (!manager->getParsedTextProperty(text, parsed, errors) || parsed.variableTexts.size() != 1
                    || !manager->getParsedVariable(parsed.variableTexts.constFirst(), variable, errors)
                    || variable.getArgValue("Key") != QStringLiteral("k%1").arg(i % 50)) {
                    // Failures are counted, since QVERIFY in a thread would merely return from the
                    // lambda there. The main thread reads the number once all threads have ended.
                    failures.fetchAndAddRelaxed(1);
                }
            }
        });
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // A QThread must have finished before it is deleted, and the lambda refers to the local
        // counter, so waiting comes first.
        thread->wait();
        delete thread;
    }
    QCOMPARE(failures.loadRelaxed(), 0);
}

void tst_Variables::recentTextsDropLeastRecentlyUsed()
{
    // Tests the cache class by itself. The third argument of insert is the capacity in entries,
    // passed with each call; texts() lists the newest first.
    DVCore::RecentTexts<int> cache;
    cache.insert("a", 1, 3);
    cache.insert("b", 2, 3);
    cache.insert("c", 3, 3);
    int value = 0;
    QVERIFY(cache.find("a", value)); // "a" is now the most recent
    QCOMPARE(value, 1);
    // Before this call the order is a, c, b, because the find moved "a" to the front. The fourth
    // entry exceeds the capacity of 3 and pushes out "b", although "a" was inserted earlier.
    cache.insert("d", 4, 3);
    QCOMPARE(cache.texts(), (QStringList{"d", "a", "c"}));
    QVERIFY(!cache.find("b", value));
    // Storing a text again makes it the most recent; it keeps its value.
    cache.insert("c", 30, 3);
    QCOMPARE(cache.texts(), (QStringList{"c", "d", "a"}));
    // The value is still 3 and not 30: insert doesn't overwrite, so it can't be used to update an
    // entry.
    QVERIFY(cache.find("c", value));
    QCOMPARE(value, 3);
    // A lower capacity drops the oldest at once; the newest always stays.
    cache.trim(1);
    QCOMPARE(cache.texts(), QStringList{"c"});
    // A capacity of 0 doesn't empty the cache; one entry remains.
    cache.trim(0);
    QCOMPARE(cache.texts(), QStringList{"c"});
}

void tst_Variables::recentTextsCharacterBudget()
{
    // The constructor argument limits the total number of characters. The capacity of 100 entries
    // isn't reached in this test, so each eviction comes from the character limit.
    DVCore::RecentTexts<int> cache(10);
    cache.insert("aaaa", 1, 100);
    cache.insert("bbbb", 2, 100);
    QCOMPARE(cache.characters(), qsizetype(8));
    // 8 + 4 = 12 characters exceed the limit of 10, so the oldest text goes and the total is 8
    // again.
    cache.insert("cccc", 3, 100);
    QCOMPARE(cache.texts(), (QStringList{"cccc", "bbbb"}));
    QCOMPARE(cache.characters(), qsizetype(8));
    // One text longer than the budget is kept alone.
    cache.insert(QString(20, QLatin1Char('x')), 4, 100);
    QCOMPARE(cache.size(), 1);
    QCOMPARE(cache.characters(), qsizetype(20));
}

// Endless distinct texts (as a fuzzer sends them) keep the caches at their
// capacity, and texts parsed again after their eviction give the same
// result as before.
void tst_Variables::cachesStayBounded()
{
    VariableManager *manager = VariableManager::instance();
    // Must come before the change below, as it checks the default. It relies on no earlier test
    // having altered the capacity.
    QCOMPARE(manager->cacheCapacity(), 4096);
    manager->setCacheCapacity(64);
    // A single arg call replaces both occurrences of %1, so text 7 says "File 7" and has the key
    // 'k7'. Each text adds one new reference to the variable cache, while [Job.Name] is common to
    // all.
    const auto textOf = [](int i) {
        return QStringLiteral("File %1 of [Job.PrivateData:Key='k%1'] for [Job.Name]").arg(i);
    };
    ParsedTextProperty firstParsed;
    QList<VariableError> errors;
    QVERIFY(manager->getParsedTextProperty(textOf(0), firstParsed, errors));
    for (int i = 1; i < 5000; ++i) {
        ParsedTextProperty parsed;
        QVERIFY(manager->getParsedTextProperty(textOf(i), parsed, errors));
        // Checked after each parse and not just at the end, so a cache that overruns and is
        // trimmed later would fail.
        QVERIFY(manager->cachedTextProperties() <= 64);
        QVERIFY(manager->cachedVariables() <= 64);
    }
    // Equality shows that the caches are full; the upper bound alone would also hold for a cache
    // that stores nothing.
    QCOMPARE(manager->cachedTextProperties(), 64);
    QCOMPARE(manager->cachedVariables(), 64);

    // The first text was evicted long ago: parsed again, it gives the same.
    ParsedTextProperty again;
    QVERIFY(manager->getParsedTextProperty(textOf(0), again, errors));
    QCOMPARE(again.textParts, firstParsed.textParts);
    QCOMPARE(again.variableTexts, firstParsed.variableTexts);
    QCOMPARE(again.variableTexts,
             (QStringList{"[Job.PrivateData:Key='k0']", "[Job.Name]"}));
    Variable variable;
    // This reference left the cache long ago too, after thousands of newer ones, so the call has
    // to parse it again and give the same value.
    QVERIFY(manager->getParsedVariable("[Job.PrivateData:Key='k1']", variable, errors));
    QCOMPARE(variable.getArgValue("key"), QString("k1"));

    // Lowering the capacity evicts at once.
    manager->setCacheCapacity(8);
    // Read without a parse in between: the setter itself must evict, not the next insertion.
    QCOMPARE(manager->cachedTextProperties(), 8);
    QCOMPARE(manager->cachedVariables(), 8);
    // The manager outlives this test, so the default capacity is restored for those that follow.
    manager->setCacheCapacity(4096);
}

// Two threads feed distinct texts and read recent ones again while the
// caches evict: every answer is right and the caches stay at capacity.
void tst_Variables::cachesStayBoundedAcrossThreads()
{
    VariableManager *manager = VariableManager::instance();
    // A small capacity against 3000 distinct texts per thread keeps both threads evicting nearly
    // all the time.
    manager->setCacheCapacity(32);
    std::atomic<int> failures{0};
    QList<QThread *> threads;
    for (int t = 0; t < 2; ++t) {
        threads << QThread::create([manager, t, &failures] {
            for (int i = 0; i < 3000; ++i) {
                // A new text, then one of the last few again (maybe evicted
                // by the other thread meanwhile).
                for (const int n : {i, qMax(0, i - 5)}) {
                    // With n being i and then i - 5, step 10 asks for text 10 and then again for
                    // text 5; the first steps fall back to 0. The thread number in the key keeps
                    // the two threads' texts apart, so they compete for room but not for entries.
                    const QString key = QStringLiteral("t%1-%2").arg(t).arg(n);
                    const QString text = QStringLiteral("x [Job.PrivateData:Key='%1'] y").arg(key);
                    ParsedTextProperty parsed;
                    QList<VariableError> errors;
                    Variable variable;
                    // The order of the conditions matters: constFirst() is reached only after the
                    // size is known to be 1, as it must not be called on an empty list.
                    if (!manager->getParsedTextProperty(text, parsed, errors)
                        || parsed.textParts != QStringList({"x ", " y"})
                        || parsed.variableTexts.size() != 1
                        || !manager->getParsedVariable(parsed.variableTexts.constFirst(), variable,
                                                       errors)
                        || variable.getArgValue("Key") != key)
                        ++failures;
                    // Read while the other thread is inserting, so the limit has to hold at any
                    // moment another thread can look, not just between calls.
                    if (manager->cachedTextProperties() > 32 || manager->cachedVariables() > 32)
                        ++failures;
                }
            }
        });
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // The limit of two minutes turns a deadlock between the threads into a failed test instead
        // of a run that hangs.
        QVERIFY(thread->wait(120000));
        delete thread;
    }
    QCOMPARE(failures.load(), 0);
    QCOMPARE(manager->cachedTextProperties(), 32);
    manager->setCacheCapacity(4096);
}

// A thread parses without pause while the manager is finalized again and
// again: finalize waits for the call inside, and no call touches a deleted
// manager (AddressSanitizer would report it).
void tst_Variables::finalizeWhileParsing()
{
    // Atomic, as both threads use them: the main thread sets stop and reads calls while the parser
    // thread is running.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> wrong{0};
    // The lambda holds references to the locals above, so the thread has to end before this
    // function returns.
    QThread *parser = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            // Below, instance() is asked again for every call. A pointer kept from one call to the
            // next, as the other tests do, could refer to a manager that finalize has deleted
            // meanwhile.
            const QString text = QStringLiteral("[Job.PrivateData:Key='k%1']").arg(i % 20);
            ParsedTextProperty parsed;
            QList<VariableError> errors;
            // Parsed, or refused by a manager being finalized; never wrong.
            if (VariableManager::instance()->getParsedTextProperty(text, parsed, errors)
                && parsed.variableTexts != QStringList{text})
                ++wrong;
            // The result isn't checked, because a manager being finalized may refuse; the call is
            // there to run against finalize through a second entry point.
            VariableDefinition definition;
            VariableManager::instance()->getVariableDefinition(QStringLiteral("Job.Name"), definition);
            ++calls;
        }
    });
    parser->start();
    for (int round = 0; round < 50; ++round) {
        // Waits for two more passes because the first may have begun before the previous finalize.
        // The second was started after that, so each round finalizes a manager that has been in
        // use again.
        const int before = calls;
        // If the parser thread gets stuck, the wait ends after 30 seconds and the round goes on,
        // so the loop can't spin forever.
        const QDeadlineTimer deadline(30000);
        while (calls < before + 2 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        VariableManager::finalize();
    }
    // Set before waiting, since the thread's loop has no other end.
    stop = true;
    QVERIFY(parser->wait(60000));
    delete parser;
    QCOMPARE(wrong.load(), 0);
    // Guards against a test that passes because the thread hardly ran. Fifty rounds of two passes
    // normally give at least 100, so 50 leaves room for rounds that hit their deadline.
    QVERIFY(calls >= 50);
}

// Creates a main function with a QCoreApplication and no GUI. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Variables)
#include "tst_variables.moc"
