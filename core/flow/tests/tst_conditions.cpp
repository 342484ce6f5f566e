/*
 * Tests how VariableManager formats variable values, builds script text for variables and
 * conditions, turns text into script values, parses dates and stores conditions as XML.
 * Table-driven tests come in pairs: a slot ending in _data fills the rows, and the slot of the
 * same name runs once per row and fetches the columns by name. Reference texts pass through
 * TextPropertyParser first, so those rows depend on the parser as well. Formatting and script
 * errors are compared as raw templates, with the placeholder values checked apart from them in
 * fields such as p14. Scripts are compared as text or handed to a QJSEngine, which shows that they
 * are valid code.
 */
#include "core/environment/logmessage.h"
#include "core/flow/textpropertyparser.h"
#include "core/flow/variablemanager.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QDomElement>
#include <QJSEngine>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>
#include <cmath>
#include <ctime>
#include <limits>

using DVCore::VariableManager;

// Lets the two enumerations be used as columns of the test tables. The macro specialises a
// template of Qt's own, so it has to stand at global scope and not in the namespace below.
Q_DECLARE_METATYPE(VariableType)
Q_DECLARE_METATYPE(VariableOperation)

namespace {

// In this template %14 is the argument's name and %15 its value. The placeholders stay unfilled in
// VariableError::message, so these constants must match the messages of VariableManager character
// for character.
const QString s_invalid = QStringLiteral("Invalid argument %14 value '%15' for variable %16 in property %11");
// Has no %15, as there is no value to show; the rows that expect it leave p15 empty.
const QString s_empty = QStringLiteral("Empty argument %14 value for variable %16 in property %11");
// Here %14 is the index itself and %15 the variable, unlike the two templates above, where %14
// names the argument. Index='4' on three items therefore expects p14 "4" and not "Index".
const QString s_indexRange = QStringLiteral("Index %14 in variable %15 is out of range in property %11");
const QString s_precisionRange = QStringLiteral("Precision %14 in variable %15 is out of range in property %11");
// Expected when the value is an invalid QVariant, whatever type the definition gives.
const QString s_unknownType = QStringLiteral("Unknown result type in variable %14 in property %11");

// The variable of one reference text such as "[V.X:Case='word']".
Variable variableOf(const QString &reference)
{
    // Text that doesn't parse, or that holds no reference or more than one, gives a default
    // Variable. formatText and formatTyped check that the name isn't empty, so a mistyped
    // reference in a row fails there and not later as a puzzling formatting mismatch.
    DVCore::TextPropertyParser parser(reference);
    if (!parser.parse() || parser.variables().size() != 1)
        return Variable();
    // Returned by value, since the parser and its list end with this function.
    return parser.variables().constFirst();
}

// Sets just the name and the type, so the type alone steers formatResult in the tests that use it.
// The name is the V.X of the reference texts.
VariableDefinition definitionOf(VariableType type)
{
    VariableDefinition definition;
    definition.name = QStringLiteral("V.X");
    definition.type = type;
    return definition;
}

} // namespace

// QtTest runs the private slots: initTestCase once before the others, and each _data slot just
// before the slot it belongs to. Because Q_OBJECT stands in a .cpp file, the include of
// tst_conditions.moc at the end is needed, or the class has no meta-object code to link with.
class tst_Conditions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatText_data();
    void formatText();
    void formatTextOrder();
    void formatList_data();
    void formatList();
    void formatTyped_data();
    void formatTyped();
    void formatLogsConversionErrors();
    void scriptForVariable();
    void scriptArgumentsAreStringLiterals_data();
    void scriptArgumentsAreStringLiterals();
    void scriptRefusesNonIdentifierNames();
    void scriptMissingLibrary();
    void depotScriptsParse();
    void formatSizeLibrary_data();
    void formatSizeLibrary();
    void convertToJSType_data();
    void convertToJSType();
    void parseDateTime_data();
    void parseDateTime();
    void scriptForCondition_data();
    void scriptForCondition();
    void conditionRoundTrip();
    void conditionXmlShape();
    void conditionFromFaultyXml_data();
    void conditionFromFaultyXml();
    void conditionEmptyComparisonValue();
};

// POSIX writes the offset in TZ as what must be added to local time to reach UTC, so "XST-03:30"
// lies east of UTC in spite of its minus sign.
void tst_Conditions::initTestCase()
{
    // A fixed zone 3 h 30 min east of UTC without daylight saving, so that
    // zone conversions (sign and minutes) give known local times.
    qputenv("TZ", "XST-03:30");
    // The C library reads TZ anew here. The comparison after it proves that Qt uses the zone too:
    // 3 * 3600 + 30 * 60 is 12600 seconds. If it fails, QtTest skips the remaining tests instead
    // of reporting wrong times in many date rows.
    tzset();
    QCOMPARE(QDateTime(QDate(2010, 5, 1), QTime(0, 0), Qt::LocalTime).offsetFromUtc(), 3 * 3600 + 30 * 60);
}

// Columns p14 and p15 hold the argument name and value that an error must carry; they are read
// only when ok is false. A failing row leaves expected empty, because the slot then checks that
// the text was not changed.
void tst_Conditions::formatText_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("p14");
    QTest::addColumn<QString>("p15");

    // Only the outer blanks go; the two between a and b stay.
    QTest::newRow("trim") << "[V.X:Space='trim']" << "  a  b  " << true << "a  b" << "" << "" << "";
    // Also shrinks each inner run of white space, the tab included, to one blank.
    QTest::newRow("norm") << "[V.X:Space='norm']" << "  a \t b  " << true << "a b" << "" << "" << "";
    // An unknown keyword is an error and not a request to leave the text alone.
    QTest::newRow("space bad") << "[V.X:Space='all']" << "a" << false << "" << s_invalid << "Space" << "all";
    QTest::newRow("upper") << "[V.X:Case='upper']" << "aBc" << true << "ABC" << "" << "" << "";
    // The argument name is written "case" here and is still recognised, while its keyword has to
    // match exactly: 'Upper' is refused further down.
    QTest::newRow("lower") << "[V.X:case='lower']" << "aBc" << true << "abc" << "" << "" << "";
    // A hyphen starts a new word as a blank does, and the other letters become small:
    // "wORLD-again" gives "World-Again".
    QTest::newRow("word") << "[V.X:Case='word']" << "hello wORLD-again" << true << "Hello World-Again" << ""
                          << "" << "";
    // Only the first letter of the whole text is raised and all the rest is lowered, hence "world"
    // and not "World".
    QTest::newRow("first") << "[V.X:Case='first']" << "hello wORLD-again" << true << "Hello world-again" << ""
                           << "" << "";
    // An empty text has no first letter to raise. This is reported as an invalid Case argument,
    // though the keyword itself is known.
    QTest::newRow("first empty") << "[V.X:Case='first']" << "" << false << "" << s_invalid << "Case" << "first";
    QTest::newRow("case keyword exact") << "[V.X:Case='Upper']" << "a" << false << "" << s_invalid << "Case"
                                        << "Upper";
    // After cuts at the last occurrence, so "a/b/c" gives "c" and not "b/c". Before, further down,
    // cuts at the first one and gives "a".
    QTest::newRow("after") << "[V.X:After='/']" << "a/b/c" << true << "c" << "" << "" << "";
    // A separator that doesn't occur is no error: the call succeeds with an empty text, not with
    // the full value.
    QTest::newRow("after missing") << "[V.X:After='-']" << "a/b/c" << true << "" << "" << "" << "";
    // An empty separator could match anywhere, so it is refused, with the message for empty
    // arguments.
    QTest::newRow("after empty") << "[V.X:After='']" << "a/b" << false << "" << s_empty << "After" << "";
    QTest::newRow("before") << "[V.X:Before='/']" << "a/b/c" << true << "a" << "" << "" << "";
    QTest::newRow("before missing") << "[V.X:Before='-']" << "a/b/c" << true << "" << "" << "" << "";
    QTest::newRow("before empty") << "[V.X:Before='']" << "a" << false << "" << s_empty << "Before" << "";
    // Positions count from 1 and both ends belong to the segment: 2 to 3 of "abcdef" is "bc". The
    // rows use a comma or a hyphen between the two numbers.
    QTest::newRow("segment comma") << "[V.X:Segment='2,3']" << "abcdef" << true << "bc" << "" << "" << "";
    // Without an end the segment runs to the last character: from position 4 on, "abcdef" leaves
    // "def".
    QTest::newRow("segment open end") << "[V.X:Segment='4-']" << "abcdef" << true << "def" << "" << "" << "";
    // Without a start it begins at position 1.
    QTest::newRow("segment open start") << "[V.X:Segment=',2']" << "abcdef" << true << "ab" << "" << "" << "";
    // An end past the text is cut back: of 5 to 9 only positions 5 and 6 exist, which gives "ef".
    QTest::newRow("segment beyond") << "[V.X:Segment='5,9']" << "abcdef" << true << "ef" << "" << "" << "";
    // A start behind the end is an error and not an empty segment. The error carries the whole
    // argument text, "3,2", in p15.
    QTest::newRow("segment reversed") << "[V.X:Segment='3,2']" << "abcdef" << false << "" << s_invalid
                                      << "Segment" << "3,2";
    // Since counting starts at 1, position 0 is refused and not raised to 1.
    QTest::newRow("segment zero") << "[V.X:Segment='0,2']" << "abcdef" << false << "" << s_invalid << "Segment"
                                  << "0,2";
    QTest::newRow("segment letters") << "[V.X:Segment='x']" << "abcdef" << false << "" << s_invalid << "Segment"
                                     << "x";
    // Only the first match is returned, so "45" doesn't appear in the result.
    QTest::newRow("search") << "[V.X:Search='[0-9]+']" << "abc123def45" << true << "123" << "" << "" << "";
    QTest::newRow("search none") << "[V.X:Search='[0-9]+']" << "abc" << true << "" << "" << "" << "";
    // The pattern is case-sensitive. As with After and Before, finding nothing succeeds with an
    // empty text.
    QTest::newRow("search case") << "[V.X:Search='B']" << "abc" << true << "" << "" << "" << "";
    // An empty pattern gets the "Invalid argument" message, whereas an empty After or Before gets
    // the "Empty argument" one.
    QTest::newRow("search empty") << "[V.X:Search='']" << "abc" << false << "" << s_invalid << "Search" << "";
}

void tst_Conditions::formatText()
{
    QFETCH(QString, reference);
    QFETCH(QString, value);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    QFETCH(QString, p14);
    QFETCH(QString, p15);

    const Variable variable = variableOf(reference);
    QVERIFY(!variable.name.isEmpty());
    // formatTextVariable works in place, so it gets a copy; the original value is needed to check
    // that a failure leaves the text alone, and for the call of formatResult further down.
    QString text = value;
    QList<VariableError> errors;
    QCOMPARE(VariableManager::formatTextVariable(text, variable, errors), ok);
    if (ok) {
        QCOMPARE(text, expected);
        QVERIFY(errors.isEmpty());
    } else {
        QCOMPARE(text, value); // unchanged
        // Formatting stops with a single error; each failing row has one faulty argument.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.constFirst().message, error);
        QCOMPARE(errors.constFirst().p14, p14);
        QCOMPARE(errors.constFirst().p15, p15);
        QCOMPARE(errors.constFirst().p16, QString("V.X"));
    }

    // A Text result goes the same way through formatResult.
    QCOMPARE(VariableManager::formatResult(value, variable, definitionOf(VariableType::Text), errors),
             ok ? expected : QString());
    // For a failing row the list still holds the error of the direct call when formatResult
    // starts. A count of one, not two, shows that formatResult empties the list before it adds its
    // own.
    QCOMPARE(errors.size(), ok ? 0 : 1);
}

// The value is chosen so that another order shows. If Search came first, "[A-Z]+" would find
// nothing in the small letters of "x/abcd.e"; if Segment came before After, positions 2 to 4 of
// "X/ABCD.E" would be "/AB".
void tst_Conditions::formatTextOrder()
{
    // Written in the opposite order, applied Space, Case, After, Before,
    // Segment, Search.
    const Variable variable = variableOf(
        "[V.X:Search='[A-Z]+',Segment='2,4',Before='.',After='/',Case='upper',Space='trim']");
    QString text = QStringLiteral("  x/abcd.e  ");
    QList<VariableError> errors;
    QVERIFY(VariableManager::formatTextVariable(text, variable, errors));
    // trim "x/abcd.e", upper "X/ABCD.E", after "ABCD.E", before "ABCD",
    // segment "BCD", search "BCD".
    QCOMPARE(text, QString("BCD"));
}

// Covers what is done with a value of several items: pick one by Index, wrap each in Prefix and
// Suffix, or join them all. Column p14 counts only where an error is expected.
void tst_Conditions::formatList_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("p14");

    const QStringList three{"one", "two", "three"};
    // With no argument at all the items are joined by semicolons.
    QTest::newRow("joined") << "[V.X]" << three << "one;two;three" << "" << "";
    // Index counts from 1, so '2' is the second item; 0 and 4 are out of range for three items.
    QTest::newRow("index") << "[V.X:Index='2']" << three << "two" << "" << "";
    QTest::newRow("index zero") << "[V.X:Index='0']" << three << "" << s_indexRange << "0";
    QTest::newRow("index beyond") << "[V.X:Index='4']" << three << "" << s_indexRange << "4";
    // Text that isn't a number is an invalid argument and not a range error, so p14 is the
    // argument name here and not the index.
    QTest::newRow("index letters") << "[V.X:Index='x']" << three << "" << s_invalid << "Index";
    QTest::newRow("separator") << "[V.X:Separator=', ']" << three << "one, two, three" << "" << "";
    // Index decides alone: with one item picked there is nothing to join, and the Separator is
    // left unused although it is written first.
    QTest::newRow("index wins") << "[V.X:Separator='-',Index='3']" << three << "three" << "" << "";
    // Prefix or Suffix puts each item on a line of its own. The last item ends with a line break
    // too, and no semicolon is added.
    QTest::newRow("prefix suffix") << "[V.X:Prefix='<',Suffix='>']" << three << "<one>\n<two>\n<three>\n" << ""
                                   << "";
    QTest::newRow("suffix only") << "[V.X:Suffix='!']" << three << "one!\ntwo!\nthree!\n" << "" << "";
    QTest::newRow("items formatted") << "[V.X:Case='upper',Separator='+']" << three << "ONE+TWO+THREE" << ""
                                     << "";
    // Shows that items are formatted one by one before they are joined: the joined text "a;" would
    // pass Case='first', but the empty second item fails. One failing item makes the whole result
    // empty.
    QTest::newRow("item fails") << "[V.X:Case='first']" << QStringList{"a", ""} << "" << s_invalid << "Case";
    // An empty list gives an empty text before Index is looked at, so the unreadable 'x' raises no
    // error.
    QTest::newRow("empty list") << "[V.X:Index='x']" << QStringList() << "" << "" << "";
}

void tst_Conditions::formatList()
{
    QFETCH(QString, reference);
    QFETCH(QStringList, items);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    QFETCH(QString, p14);

    const Variable variable = variableOf(reference);
    QList<VariableError> errors;
    errors.append(VariableError()); // emptied first
    // Integer is chosen on purpose: items such as "one" are no integers, yet they come out
    // unchanged. Items of a list are thus treated as text, whatever type the definition names.
    VariableDefinition definition = definitionOf(VariableType::Integer);
    definition.indexed = true;

    QVariantList list;
    for (const QString &item : items)
        list.append(item);
    // The items go in as a QVariantList here and as a QStringList at the end. QVariant holds these
    // as two different types, so both need their own check.
    QCOMPARE(VariableManager::formatResult(list, variable, definition, errors), expected);
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
        QCOMPARE(errors.constFirst().message, error);
        QCOMPARE(errors.constFirst().p14, p14);
    }
    // A list of texts is treated alike.
    QCOMPARE(VariableManager::formatResult(QVariant(items), variable, definition, errors), expected);
}

// A row whose expected and error columns are both empty stands for a value that can't be read: the
// result is empty and no VariableError is added. Faulty arguments, such as a Precision out of
// range, do give an error.
void tst_Conditions::formatTyped_data()
{
    QTest::addColumn<VariableType>("type");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");

    // Accepted spellings are brought to "True" or "False", whatever the case of the input.
    QTest::newRow("bool true") << VariableType::Boolean << "[V.X]" << QVariant("true") << "True" << "";
    QTest::newRow("bool T") << VariableType::Boolean << "[V.X]" << QVariant("T") << "True" << "";
    QTest::newRow("bool 0") << VariableType::Boolean << "[V.X]" << QVariant("0") << "False" << "";
    QTest::newRow("bool FALSE") << VariableType::Boolean << "[V.X]" << QVariant("FALSE") << "False" << "";
    QTest::newRow("bool value") << VariableType::Boolean << "[V.X]" << QVariant(true) << "True" << "";
    // Only certain spellings count as Boolean; "yes" is not taken for true.
    QTest::newRow("bool rejected") << VariableType::Boolean << "[V.X]" << QVariant("yes") << "" << "";
    QTest::newRow("bool empty") << VariableType::Boolean << "[V.X]" << QVariant("") << "" << "";
    QTest::newRow("int") << VariableType::Integer << "[V.X]" << QVariant("42") << "42" << "";
    QTest::newRow("int signed") << VariableType::Integer << "[V.X]" << QVariant("-7") << "-7" << "";
    // A 0x prefix is read as hexadecimal and written as decimal: 1 * 16 + 15 = 31.
    QTest::newRow("int hex") << VariableType::Integer << "[V.X]" << QVariant("0x1F") << "31" << "";
    // Larger than 2147483647, the highest signed 32-bit number, so this row fails if the value is
    // squeezed through 32 bits.
    QTest::newRow("int 64 bit") << VariableType::Integer << "[V.X]" << QVariant("12345678901") << "12345678901"
                                << "";
    QTest::newRow("int negative 64 bit") << VariableType::Integer << "[V.X]" << QVariant("-12345678901")
                                         << "-12345678901" << "";
    // This is 2^64 - 1, beyond the signed 64-bit range. It must come out digit for digit and not
    // as -1.
    QTest::newRow("int unsigned 64 bit") << VariableType::Integer << "[V.X]" << QVariant("18446744073709551615")
                                         << "18446744073709551615" << "";
    QTest::newRow("int letters") << VariableType::Integer << "[V.X]" << QVariant("abc") << "" << "";
    QTest::newRow("int empty") << VariableType::Integer << "[V.X]" << QVariant("") << "" << "";
    // Without Precision the fraction stays as written; with it the quotient is worked out and
    // written as a decimal number.
    QTest::newRow("rational plain") << VariableType::Rational << "[V.X]" << QVariant("1/3") << "1/3" << "";
    QTest::newRow("rational precision") << VariableType::Rational << "[V.X:Precision='2']" << QVariant("1/3")
                                        << "0.33" << "";
    // Precision is the number of decimals, and missing ones are filled with zeros: 2.5 becomes
    // "2.500".
    QTest::newRow("rational decimal") << VariableType::Rational << "[V.X:Precision='3']" << QVariant("2.5")
                                      << "2.500" << "";
    QTest::newRow("rational empty") << VariableType::Rational << "[V.X:Precision='3']" << QVariant("") << ""
                                    << "";
    QTest::newRow("rational unreadable") << VariableType::Rational << "[V.X:Precision='3']" << QVariant("a/b")
                                         << "" << "";
    // Both 0 and 16 are refused as out of range, while the word 'two' is no number and counts as
    // an invalid argument. In either case the result is empty, without falling back to "1/3".
    QTest::newRow("precision zero") << VariableType::Rational << "[V.X:Precision='0']" << QVariant("1/3") << ""
                                    << s_precisionRange;
    QTest::newRow("precision 16") << VariableType::Rational << "[V.X:Precision='16']" << QVariant("1/3") << ""
                                  << s_precisionRange;
    QTest::newRow("precision letters") << VariableType::Rational << "[V.X:Precision='two']" << QVariant("1/3")
                                       << "" << s_invalid;
    QTest::newRow("date format") << VariableType::Date << "[V.X:Format='yyyy']"
                                 << QVariant("2010-05-01T10:20:30+02:00") << "2010" << "";
    // 10:20:30 at +02:00 is 08:20:30 UTC, 11:50:30 in the test's zone.
    QTest::newRow("date offset") << VariableType::Date << "[V.X]" << QVariant("2010-05-01T10:20:30+02:00")
                                 << "2010-05-01T11:50:30.000Z" << "";
    // 10:20:30.25 at -01:45 is 12:05:30.25 UTC, and 3 h 30 min later is 15:35:30.25. The fraction
    // .25 is a quarter of a second and is written as 250 milliseconds.
    QTest::newRow("date negative offset") << VariableType::Date << "[V.X]"
                                          << QVariant("2010-05-01T10:20:30.25-01:45")
                                          << "2010-05-01T15:35:30.250Z" << "";
    QTest::newRow("date utc") << VariableType::Date << "[V.X]" << QVariant("2010-05-01T10:20:30Z")
                              << "2010-05-01T13:50:30.000Z" << "";
    // A value without a zone is already local, so nothing is added: 10:20 stays 10:20.
    QTest::newRow("date local") << VariableType::Date << "[V.X:Format='dd.MM.yyyy hh:mm']"
                                << QVariant("2010-05-01T10:20") << "01.05.2010 10:20" << "";
    // Missing parts take their lowest value: the first day of the month at midnight, local time.
    QTest::newRow("date only") << VariableType::Date << "[V.X]" << QVariant("2010-05")
                               << "2010-05-01T00:00:00.000Z" << "";
    QTest::newRow("date rejected") << VariableType::Date << "[V.X]" << QVariant("May 1st") << "" << "";
    QTest::newRow("date empty") << VariableType::Date << "[V.X]" << QVariant("") << "" << "";
    // Index has a meaning for lists only. On a single text it is passed over, neither picking the
    // letter "b" nor raising an error.
    QTest::newRow("text list args ignored") << VariableType::Text << "[V.X:Index='2']" << QVariant("abc")
                                            << "abc" << "";
    // The value is at fault and not the definition, whose type is Text: an invalid QVariant has no
    // type to format.
    QTest::newRow("invalid value") << VariableType::Text << "[V.X]" << QVariant() << "" << s_unknownType;
}

void tst_Conditions::formatTyped()
{
    QFETCH(VariableType, type);
    QFETCH(QString, reference);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QFETCH(QString, error);

    const Variable variable = variableOf(reference);
    QVERIFY(!variable.name.isEmpty());
    QList<VariableError> errors;
    QCOMPARE(VariableManager::formatResult(value, variable, definitionOf(type), errors), expected);
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QCOMPARE(errors.constFirst().message, error);
}

// Complements formatTyped: a value that can't be converted leaves the error list empty and shows
// up in the log instead. Refused text is logged as SevAssert, a long integer that still gives a
// result as SevDebug.
void tst_Conditions::formatLogsConversionErrors()
{
    TestSupport::LogCapture capture;
    QList<VariableError> errors;
    const Variable variable = variableOf("[V.X]");

    QCOMPARE(VariableManager::formatResult("maybe", variable, definitionOf(VariableType::Boolean), errors),
             QString());
    QVERIFY2(capture.contains(DVCore::SevAssert, "XMP error: Invalid Boolean string"), qPrintable(capture.dump()));
    QVERIFY(errors.isEmpty());

    // Cleared before each new case, so that a message of the previous one can't satisfy the next
    // check.
    capture.clear();
    // 12345678901 doesn't fit into 32 bits, yet the result is complete; only the log tells that
    // another way of conversion was taken.
    QCOMPARE(VariableManager::formatResult("12345678901", variable, definitionOf(VariableType::Integer), errors),
             QString("12345678901"));
    // Compares just the start of the message, so what follows the colon is left open.
    bool found = false;
    for (const DVCore::LogMessage &message : capture.messages()) {
        found = found
            || (message.severity == DVCore::SevDebug
                && message.operation.startsWith(
                    "Can't convert integer using XMP library. Probably it's too long: "));
    }
    QVERIFY2(found, qPrintable(capture.dump()));

    capture.clear();
    QCOMPARE(VariableManager::formatResult("2010-13-01", variable, definitionOf(VariableType::Date), errors),
             QString());
    QVERIFY2(capture.contains(DVCore::SevAssert, "XMP error: Invalid month"), qPrintable(capture.dump()));
}

// Checks the layout of a generated script: one line for each argument given, a blank line, a null
// line for each optional argument left out, a blank line, the code of the libraries and last the
// definition's own script.
void tst_Conditions::scriptForVariable()
{
    VariableDefinition definition;
    QVERIFY(VariableManager::instance()->getVariableDefinition("Wendro.Counter", definition));
    LibraryDefinition counter;
    QVERIFY(VariableManager::instance()->getLibraryDefinition("getCounter", counter));

    QList<VariableError> errors;
    const QString script =
        VariableManager::getScriptForVariable(variableOf("[Wendro.Counter:Width='4']"), definition, errors);
    QVERIFY(errors.isEmpty());
    // The call names id, which the reference doesn't give. Without the line "var id = null;" the
    // script would stop with a ReferenceError, as the name would not be declared.
    QCOMPARE(script, QStringLiteral("var width = \"4\";\n\nvar id = null;\n\n") + counter.script
                         + QStringLiteral("\ngetCounter(width, id, job)"));

    // "Case" becomes case_; required arguments get no null line.
    QVERIFY(VariableManager::instance()->getVariableDefinition("Metadata.Text", definition));
    // Argument names turn into variable names in small letters, in the order of the reference:
    // Path becomes path. "case" is a reserved word of JavaScript, hence the underscore added to
    // it.
    const QString metadata = VariableManager::getScriptForVariable(
        variableOf("[Metadata.Text:Path='dc:title',Case='upper',model='XMP']"), definition, errors);
    // Only dataset was left out, so it alone gets a null line. The library code is long, so the
    // test compares the start and the end of the script and not its full text.
    QVERIFY(metadata.startsWith("var path = \"dc:title\";\nvar case_ = \"upper\";\nvar model = \"XMP\";\n\n"
                                "var dataset = null;\n\nfunction evaluateMetadata(job : Job) : String"));
    QVERIFY(metadata.endsWith("}\nevaluateMetadata(job)"));
}

// Each value would break the script, or come back changed, if it were put between quotes as it
// stands.
void tst_Conditions::scriptArgumentsAreStringLiterals_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("double quote") << "a\"b";
    // Unescaped, the first quote would end the literal and "injected = true" would run as a
    // statement of its own.
    QTest::newRow("injection") << "\"; injected = true; var x = \"";
    // The last backslash would swallow the closing quote of the literal if it weren't doubled.
    QTest::newRow("backslash") << "C:\\dir\\";
    // A JavaScript string literal in quotes can't run over a line end, so line breaks have to be
    // written as escapes.
    QTest::newRow("line break") << "one\ntwo\r\nthree";
    // U+2028 and U+2029 counted as line ends inside string literals before ECMAScript 2019, so an
    // engine may refuse them unescaped.
    QTest::newRow("line separators") << QString::fromUtf8("a\u2028b\u2029c");
    QTest::newRow("apostrophe and tab") << "it's\there";
}

void tst_Conditions::scriptArgumentsAreStringLiterals()
{
    QFETCH(QString, value);

    // Built by hand and not from a reference text, so that quotes and line breaks reach the script
    // generator without passing through the parser.
    Variable variable;
    variable.name = QStringLiteral("Job.PrivateData");
    variable.arguments.append(Argument{QStringLiteral("Key"), value});
    VariableDefinition definition;
    // The script is just the variable made from the argument "Key", so evaluating it gives the
    // argument's value back.
    definition.script = QStringLiteral("key");
    QList<VariableError> errors;
    const QString script = VariableManager::getScriptForVariable(variable, definition, errors);
    QVERIFY(errors.isEmpty());

    QJSEngine engine;
    // Set to false beforehand, so that it can be read afterwards; a value that ran as code would
    // have turned it to true.
    engine.globalObject().setProperty("injected", false);
    const QJSValue result = engine.evaluate(script);
    QVERIFY2(!result.isError(), qPrintable(result.toString() + " in " + script));
    // The engine itself undoes the escaping. The test therefore doesn't depend on which escapes
    // are used, only on getting the same characters back.
    QCOMPARE(result.toString(), value);
    QCOMPARE(engine.globalObject().property("injected").toBool(), false);
    // The exact text is compared for one simple value. With no optional arguments and no libraries
    // their places stay empty, which leaves the line breaks before "key".
    if (value == QLatin1String("abc"))
        QCOMPARE(script, QString("var key = \"abc\";\n\n\nkey"));
}

// An argument's name becomes a variable name in the script, where it can't be quoted like a value.
// A name that is no identifier must therefore stop the generation, with an empty script as the
// result.
void tst_Conditions::scriptRefusesNonIdentifierNames()
{
    Variable variable = variableOf("[Job.Name:a;alert(1)//='v']");
    // Proves that the parser lets this odd name through, so the refusal checked below comes from
    // getScriptForVariable.
    QCOMPARE(variable.arguments.size(), 1);
    VariableDefinition definition;
    definition.script = QStringLiteral("1");
    QList<VariableError> errors;
    QCOMPARE(VariableManager::getScriptForVariable(variable, definition, errors), QString());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.constFirst().message, QString("Variable %12 has incorrect syntax in property %11"));
    // This message carries the variable's name in p12, not in p14 to p16 like the formatting
    // errors.
    QCOMPARE(errors.constFirst().p12, QString("Job.Name"));
}

// The first library exists and the second doesn't. The error names only the missing one, and no
// partial script is returned.
void tst_Conditions::scriptMissingLibrary()
{
    VariableDefinition definition;
    definition.libraries = QStringList{"formatSize", "noSuchLibrary"};
    definition.script = QStringLiteral("1");
    QList<VariableError> errors;
    QCOMPARE(VariableManager::getScriptForVariable(variableOf("[Job.Size]"), definition, errors), QString());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.constFirst().message,
             QString("Failed to find library definition %14 for variable %15 in property %11"));
    QCOMPARE(errors.constFirst().p14, QString("noSuchLibrary"));
    QCOMPARE(errors.constFirst().p15, QString("Job.Size"));
}

void tst_Conditions::depotScriptsParse()
{
    // Every variable's script, with its libraries, is valid script text once
    // the type annotations of the function headers are taken out (as the
    // script host does). It is compiled, not run.
    const QRegularExpression annotation(QStringLiteral("\\s*:\\s*[A-Za-z]+"));
    const QList<VariableDefinition> definitions = VariableManager::instance()->getVariables();
    // An exact count, so a definition that is added, or lost while loading, shows here. Whoever
    // changes the set of definitions has to change this number too.
    QCOMPARE(definitions.size(), 184);
    QJSEngine engine;
    for (const VariableDefinition &definition : definitions) {
        Variable variable;
        variable.name = definition.name;
        // Only the required arguments get a value; the optional ones go through the null lines,
        // which are compiled along with the rest.
        for (const QString &required : definition.requiredArguments)
            variable.arguments.append(Argument{required, QStringLiteral("x")});
        QList<VariableError> errors;
        const QString script = VariableManager::getScriptForVariable(variable, definition, errors);
        QVERIFY2(errors.isEmpty() && !script.isEmpty(), qPrintable(definition.name));
        // The annotations are removed only in lines that start with "function ", since the pattern
        // would also hit a colon inside a function body, as in "a ? b : c". The header "function
        // evaluateMetadata(job : Job) : String" becomes "function evaluateMetadata(job)".
        QStringList lines = script.split(QLatin1Char('\n'));
        for (QString &line : lines) {
            if (line.startsWith(QLatin1String("function ")))
                line.remove(annotation);
        }
        // The parentheses make the text a function expression: the engine has to parse all of it
        // but runs none, so missing objects such as job don't matter. Valid text gives a callable
        // value, a syntax error an error object. The line break before the closing brace keeps a
        // comment on the script's last line from hiding it.
        const QJSValue compiled =
            engine.evaluate(QStringLiteral("(function() {\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n})"));
        QVERIFY2(compiled.isCallable(), qPrintable(definition.name + ": " + compiled.toString()));
    }
}

// A size moves to the next unit only from 2000 on, and not at 1024.
void tst_Conditions::formatSizeLibrary_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << "0 bytes";
    QTest::newRow("below limit") << 1999.0 << "1999 bytes";
    // 2000 / 1024 is 1.953, written with two decimals as 1.95.
    QTest::newRow("kilobytes") << 2000.0 << "1.95 KB";
    // 1500 KB is below 2000 and stays in KB, although it is more than one MB.
    QTest::newRow("four digits") << 1500.0 * 1024 << "1500 KB";
    // 2.5 MB is 2560 KB and so reaches the limit. Trailing zeros are not written: "2.5" and not
    // "2.50".
    QTest::newRow("megabytes") << 2.5 * 1024 * 1024 << "2.5 MB";
    QTest::newRow("gigabytes") << 10.0 * 1024 * 1024 * 1024 << "10 GB";
    QTest::newRow("terabytes") << 3.0 * 1024 * 1024 * 1024 * 1024 << "3 TB";
    // TB is the last unit, so the number may pass 2000 here; at this size the fraction .4 is
    // dropped.
    QTest::newRow("beyond") << 5000.4 * 1024 * 1024 * 1024 * 1024 << "5000 TB";
}

void tst_Conditions::formatSizeLibrary()
{
    QFETCH(double, size);
    QFETCH(QString, expected);
    LibraryDefinition library;
    QVERIFY(VariableManager::instance()->getLibraryDefinition("formatSize", library));
    QString script = library.script;
    // QJSEngine doesn't know type annotations, so the header is replaced by a plain one. If the
    // library's header is ever worded differently, nothing is replaced and the check of evaluate()
    // fails.
    script.replace(QStringLiteral("(size : Number) : String"), QStringLiteral("(size)"));
    QJSEngine engine;
    QVERIFY(!engine.evaluate(script).isError());
    // Evaluating the library makes formatSize a property of the global object, from where it is
    // called with the size as its only argument.
    QCOMPARE(engine.globalObject().property("formatSize").call({size}).toString(), expected);
}

// For empty or refused text, nullable decides: true gives null, false the default of the type,
// that is "", false or zero. The kind of number matters as well: QVariant(0) is an int and
// QVariant(0.0) a double, and the slot tells them apart.
void tst_Conditions::convertToJSType_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<VariableType>("type");
    QTest::addColumn<bool>("nullable");
    QTest::addColumn<QVariant>("expected"); // an invalid QVariant stands for null

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("text empty nullable") << "" << VariableType::Text << true << QVariant();
    QTest::newRow("text empty") << "" << VariableType::Text << false << QVariant(QString(""));
    QTest::newRow("text") << "abc" << VariableType::Text << true << QVariant("abc");
    QTest::newRow("bool empty nullable") << "" << VariableType::Boolean << true << QVariant();
    QTest::newRow("bool empty") << "" << VariableType::Boolean << false << QVariant(false);
    QTest::newRow("bool") << "True" << VariableType::Boolean << true << QVariant(true);
    QTest::newRow("bool rejected nullable") << "maybe" << VariableType::Boolean << true << QVariant();
    QTest::newRow("bool rejected") << "maybe" << VariableType::Boolean << false << QVariant(false);
    QTest::newRow("int empty nullable") << "" << VariableType::Integer << true << QVariant();
    QTest::newRow("int empty") << "" << VariableType::Integer << false << QVariant(0);
    // Integers that were read come back as double, the number type of JavaScript, while the
    // default for empty or refused text is an int 0.
    QTest::newRow("int") << "42" << VariableType::Integer << false << QVariant(42.0);
    // Infinity is accepted in several spellings, for Integer too, which is possible because the
    // result is a double.
    QTest::newRow("int INF") << "INF" << VariableType::Integer << true << QVariant(inf);
    QTest::newRow("int -Infinity") << "-Infinity" << VariableType::Integer << true << QVariant(-inf);
    // A fraction is no integer: "4.5" is refused and not rounded to 4 or 5.
    QTest::newRow("int rejected") << "4.5" << VariableType::Integer << false << QVariant(0);
    QTest::newRow("int rejected nullable") << "4.5" << VariableType::Integer << true << QVariant();
    QTest::newRow("rational empty") << "" << VariableType::Rational << false << QVariant(0.0);
    // A fraction is worked out: 1 / 4 = 0.25.
    QTest::newRow("rational fraction") << "1/4" << VariableType::Rational << true << QVariant(0.25);
    QTest::newRow("rational inf") << "infinity" << VariableType::Rational << false << QVariant(inf);
    QTest::newRow("rational rejected") << "x" << VariableType::Rational << false << QVariant(0.0);
    QTest::newRow("rational rejected nullable") << "x" << VariableType::Rational << true << QVariant();
    QTest::newRow("date empty") << "" << VariableType::Date << false << QVariant(0);
    QTest::newRow("date empty nullable") << "" << VariableType::Date << true << QVariant();
    // 1970-01-01T00:00:01Z and a zone offset with minutes.
    QTest::newRow("date ms") << "1970-01-01T00:00:01.999Z" << VariableType::Date << false << QVariant(1000.0);
    // 10:20:30 at +02:30 is 07:50:30 UTC. The result counts milliseconds but is made from whole
    // seconds, hence the factor of 1000.
    QTest::newRow("date offset ms") << "2010-05-01T10:20:30+02:30" << VariableType::Date << false
                                    << QVariant(double(QDateTime(QDate(2010, 5, 1), QTime(7, 50, 30), QTimeZone::utc())
                                                           .toSecsSinceEpoch())
                                                * 1000.0);
    // One second before 1970 is -1, expected here as the unsigned 32-bit number 4294967295 (2^32 -
    // 1) and then multiplied by 1000.
    QTest::newRow("date before 1970") << "1969-12-31T23:59:59Z" << VariableType::Date << false
                                      << QVariant(4294967295.0 * 1000.0);
    QTest::newRow("date rejected") << "tomorrow" << VariableType::Date << false << QVariant(0);
    // With nullable set, a readable date comes back as a QDateTime and not as a number of
    // milliseconds, so the flag changes more than the treatment of empty text.
    QTest::newRow("date nullable") << "2010-05-01T10:20:30Z" << VariableType::Date << true
                                   << QVariant(QDateTime(QDate(2010, 5, 1), QTime(10, 20, 30), QTimeZone::utc()));
}

void tst_Conditions::convertToJSType()
{
    QFETCH(QString, text);
    QFETCH(VariableType, type);
    QFETCH(bool, nullable);
    QFETCH(QVariant, expected);

    const QVariant result = VariableManager::convertToJSType(text, type, nullable);
    // Null has nothing more to compare, so the row ends here.
    if (!expected.isValid()) {
        QVERIFY2(!result.isValid(), qPrintable(result.toString()));
        return;
    }
    // QVariant compares numbers by value, so an int 0 would equal a double 0.0. The type is
    // therefore checked first.
    QCOMPARE(result.typeId(), expected.typeId());
    // Dates are compared as points in time, so the result may be in another zone than the UTC
    // value of the row.
    if (expected.typeId() == QMetaType::QDateTime)
        QCOMPARE(result.toDateTime().toMSecsSinceEpoch(), expected.toDateTime().toMSecsSinceEpoch());
    else
        QCOMPARE(result, expected);
}

// The logged column tells whether a message starting with "XMP error: " must appear. Refused text
// is expected to give second 0, the start of 1970, and not an invalid date.
void tst_Conditions::parseDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("utcSeconds");
    QTest::addColumn<bool>("logged");

    // Gives the expected seconds straight from UTC, independent of the zone set in initTestCase.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
    };
    QTest::newRow("positive offset") << "2010-05-01T10:20:30+02:00" << utc(2010, 5, 1, 8, 20, 30) << false;
    // West of UTC the offset is added: 10:20:30 + 5:45 = 16:05:30.
    QTest::newRow("negative offset with minutes") << "2010-05-01T10:20:30-05:45" << utc(2010, 5, 1, 16, 5, 30)
                                                  << false;
    QTest::newRow("utc") << "2010-05-01T10:20Z" << utc(2010, 5, 1, 10, 20, 0) << false;
    // Without a zone the time is local (3:30 east of UTC here).
    QTest::newRow("local") << "2010-05-01T10:20:30" << utc(2010, 5, 1, 6, 50, 30) << false;
    // The year stands for 1 January 2010, 00:00 local time, which is 20:30 UTC on the day before.
    QTest::newRow("year only") << "2010" << utc(2009, 12, 31, 20, 30, 0) << false;
    // The day is checked against its month: 30 February is refused and not moved into March.
    QTest::newRow("bad day") << "2010-02-30" << qint64(0) << true;
    QTest::newRow("bad hour") << "2010-02-03T25:00" << qint64(0) << true;
    // A zone offset of a single digit is not accepted.
    QTest::newRow("bad zone") << "2010-02-03T10:00+2" << qint64(0) << true;
    // One character too many makes the whole text unreadable, though a complete date stands before
    // it.
    QTest::newRow("trailing") << "2010-02-03T10:00:00Zx" << qint64(0) << true;
    QTest::newRow("empty") << "" << qint64(0) << true;
}

void tst_Conditions::parseDateTime()
{
    QFETCH(QString, text);
    QFETCH(qint64, utcSeconds);
    QFETCH(bool, logged);

    TestSupport::LogCapture capture;
    const QDateTime result = VariableManager::parseDateTime(text);
    // Holds for refused text too, so a caller can't tell a failure by isValid(); only the log
    // shows it.
    QVERIFY(result.isValid());
    QCOMPARE(result.toSecsSinceEpoch(), utcSeconds);
    // Even a text with its own offset comes back as local time: the point in time is kept, the
    // written zone is not.
    QCOMPARE(result.timeSpec(), Qt::LocalTime);
    bool found = false;
    for (const DVCore::LogMessage &message : capture.messages())
        found = found || (message.severity == DVCore::SevAssert && message.operation.startsWith("XMP error: "));
    QCOMPARE(found, logged);
}

void tst_Conditions::scriptForCondition_data()
{
    QTest::addColumn<VariableType>("type");
    QTest::addColumn<VariableOperation>("operation");
    QTest::addColumn<QString>("expected"); // empty: not offered

    using Op = VariableOperation;
    // Four blanks stand where a line break could be expected, as the script has to stay on one
    // line.
    const QString b = QStringLiteral("    ");
    // %1 is the function's name, used in its header and again in the closing call; %2 is the body.
    // arg() with two texts fills all of them in one pass.
    const QString text = QStringLiteral("function %1(arg1 : String, arg2 : String) : Boolean{") + b + QStringLiteral("%2")
        + b + QStringLiteral("}") + b + QStringLiteral("%1(arg1, arg2);");
    // The same shape as for text, but the second argument is declared as a RegExp.
    const QString regExp = QStringLiteral("function %1(arg1 : String, arg2 : RegExp) : Boolean{") + b
        + QStringLiteral("%2") + b + QStringLiteral("}") + b + QStringLiteral("%1(arg1, arg2);");
    // A Boolean test has nothing to compare with, so there is one argument only.
    const QString boolean = QStringLiteral("function %1(arg1 : Boolean) : Boolean{") + b + QStringLiteral("%2") + b
        + QStringLiteral("}") + b + QStringLiteral("%1(arg1);");
    // Here %2 is just the operator, such as "<", and not a whole statement.
    const QString number = QStringLiteral("function %1(arg1 : Number, arg2 : Number) : Boolean{") + b
        + QStringLiteral("return arg1 %2 arg2;") + b + QStringLiteral("}") + b + QStringLiteral("%1(arg1, arg2);");
    // The two sides differ in kind: the variable arrives as a number, the comparison value as
    // text, which the script turns into a number with Job.parseDate before comparing.
    const QString date = QStringLiteral("function %1(arg1 : Number, arg2 : String) : Boolean{") + b
        + QStringLiteral("var arg2Num = Job.parseDate(arg2);") + b + QStringLiteral("return arg1 %2 arg2Num;") + b
        + QStringLiteral("}") + b + QStringLiteral("%1(arg1, arg2);");

    QTest::newRow("text equal") << VariableType::Text << Op::Equal
                                << text.arg("textEqualToText", "return arg1 == arg2;");
    QTest::newRow("text not equal") << VariableType::Text << Op::NotEqual
                                    << text.arg("textNotEqualToText", "return arg1 != arg2;");
    QTest::newRow("text contains") << VariableType::Text << Op::Contains
                                   << text.arg("textContainsText", "return arg1.find(arg2) != -1;");
    QTest::newRow("text not contains") << VariableType::Text << Op::DoesNotContain
                                       << text.arg("textDoesNotContainText", "return arg1.find(arg2) == -1;");
    QTest::newRow("text starts") << VariableType::Text << Op::StartsWith
                                 << text.arg("textStartsWithText", "return arg1.startsWith(arg2);");
    QTest::newRow("text not starts") << VariableType::Text << Op::DoesNotStartWith
                                     << text.arg("textDoesNotStartWithText",
                                                 "return arg1.startsWith(arg2) == false;");
    // The roles are swapped here: the pattern, arg2, is the object and the variable's text its
    // argument. exactMatch asks for a match of the entire text.
    QTest::newRow("text matches") << VariableType::Text << Op::MatchesRegExp
                                  << regExp.arg("textMatchesRegExp", "return arg2.exactMatch(arg1);");
    QTest::newRow("text not matches") << VariableType::Text << Op::DoesNotMatchRegExp
                                      << regExp.arg("textDoesNotMatchRegExp",
                                                    "return arg2.exactMatch(arg1) == false;");
    // An empty script means that the type doesn't offer the operation; text has no order.
    QTest::newRow("text less") << VariableType::Text << Op::LessThan << "";
    QTest::newRow("bool true") << VariableType::Boolean << Op::IsTrue
                               << boolean.arg("booleanTrue", "return arg1 == true;");
    QTest::newRow("bool false") << VariableType::Boolean << Op::IsFalse
                                << boolean.arg("booleanFalse", "return arg1 == false;");
    // Booleans are tested with IsTrue and IsFalse and not compared with a value.
    QTest::newRow("bool equal") << VariableType::Boolean << Op::Equal << "";
    QTest::newRow("int equal") << VariableType::Integer << Op::Equal << number.arg("numberEqualToNumber", "==");
    QTest::newRow("int not equal") << VariableType::Integer << Op::NotEqual
                                   << number.arg("numberNotEqualToNumber", "!=");
    QTest::newRow("int less") << VariableType::Integer << Op::LessThan << number.arg("numberLessThanNumber", "<");
    // Integer and Rational share the functions whose names start with "number".
    QTest::newRow("rational less or equal") << VariableType::Rational << Op::LessThanOrEqual
                                            << number.arg("numberLessThanOrEqualNumber", "<=");
    QTest::newRow("rational greater") << VariableType::Rational << Op::GreaterThan
                                      << number.arg("numberGreaterThanNumber", ">");
    QTest::newRow("int greater or equal") << VariableType::Integer << Op::GreaterThanOrEqual
                                          << number.arg("numberGreaterThanOrEqualNumber", ">=");
    QTest::newRow("int contains") << VariableType::Integer << Op::Contains << "";
    QTest::newRow("rational earlier") << VariableType::Rational << Op::EarlierThan << "";
    QTest::newRow("date equal") << VariableType::Date << Op::Equal << date.arg("dateEqualToDate", "==");
    QTest::newRow("date not equal") << VariableType::Date << Op::NotEqual << date.arg("dateNotEqualToDate", "!=");
    QTest::newRow("date earlier") << VariableType::Date << Op::EarlierThan << date.arg("dateEarlierThanDate", "<");
    QTest::newRow("date earlier or same") << VariableType::Date << Op::EarlierThanOrSame
                                          << date.arg("dateEarlierThanOrSameDate", "<=");
    QTest::newRow("date later") << VariableType::Date << Op::LaterThan << date.arg("dateLaterThanDate", ">");
    QTest::newRow("date later or same") << VariableType::Date << Op::LaterThanOrSame
                                        << date.arg("dateLaterThanOrSameDate", ">=");
    // Dates have operations of their own, such as EarlierThan; the one for numbers is refused,
    // just as EarlierThan is for a Rational.
    QTest::newRow("date less") << VariableType::Date << Op::LessThan << "";
    QTest::newRow("no operation") << VariableType::Text << Op::None << "";
    // A number cast to the enumeration, for which no script is expected, must give an empty text
    // and not the script of another type.
    QTest::newRow("unknown type") << VariableType(1) << Op::Equal << "";
}

void tst_Conditions::scriptForCondition()
{
    QFETCH(VariableType, type);
    QFETCH(VariableOperation, operation);
    QFETCH(QString, expected);

    const QString script = VariableManager::getScriptForCondition(type, operation);
    QCOMPARE(script, expected);
    QVERIFY(!script.contains(QLatin1Char('\n')));
}

void tst_Conditions::conditionRoundTrip()
{
    Condition condition;
    condition.precedence = VariableOperator::Or;
    ConditionItem first;
    // The quote in the argument and the characters &, < and > in the comparison value have to be
    // escaped in the XML, so this item shows whether they survive writing and reading.
    first.variable = variableOf("[Job.PrivateData:Key='Cust\"omer',Case='upper']");
    first.operation = VariableOperation::StartsWith;
    first.comparisonValue = QStringLiteral("ACME & <Co>");
    first.type = VariableType::Text;
    ConditionItem second;
    second.variable = variableOf("[Job.FileCount]");
    second.operation = VariableOperation::GreaterThan;
    second.comparisonValue = QStringLiteral("3");
    second.type = VariableType::Integer;
    ConditionItem third;
    third.variable = variableOf("[Job.IsFile]");
    third.operation = VariableOperation::IsTrue;
    // No comparison value is set, as IsTrue needs none; reading must still succeed.
    third.type = VariableType::Boolean;
    condition.items = {first, second, third};
    // Three items need two operators, one less than there are items.
    condition.operators = {VariableOperator::And, VariableOperator::Or};

    const QString xml = VariableManager::getXMLfromCondition(condition);
    Condition read;
    QVERIFY(VariableManager::getConditionFromXML(xml, read));
    QCOMPARE(read.precedence, VariableOperator::Or);
    QCOMPARE(read.operators, condition.operators);
    QCOMPARE(read.items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const ConditionItem &expected = condition.items.at(i);
        const ConditionItem &item = read.items.at(i);
        QCOMPARE(item.variable.name, expected.variable.name);
        // Checked before the loop, which uses the same index for both lists.
        QCOMPARE(item.variable.arguments.size(), expected.variable.arguments.size());
        for (int a = 0; a < item.variable.arguments.size(); ++a) {
            QCOMPARE(item.variable.arguments.at(a).name, expected.variable.arguments.at(a).name);
            QCOMPARE(item.variable.arguments.at(a).value, expected.variable.arguments.at(a).value);
        }
        QCOMPARE(item.operation, expected.operation);
        QCOMPARE(item.comparisonValue, expected.comparisonValue);
        QCOMPARE(item.type, expected.type);
    }

    // Reading appends; nothing is cleared.
    QVERIFY(VariableManager::getConditionFromXML(xml, read));
    // The second reading adds its 3 items and 2 operators to those already there. A caller who
    // wants just one condition has to pass in a fresh object.
    QCOMPARE(read.items.size(), 6);
    QCOMPARE(read.operators.size(), 4);
}

// Fixes the stored form itself, which a round trip can't do: a change made alike in writing and
// reading would go unnoticed there.
void tst_Conditions::conditionXmlShape()
{
    Condition condition;
    condition.precedence = VariableOperator::And;
    ConditionItem item;
    item.variable = variableOf("[Job.Name:Case='upper']");
    item.operation = VariableOperation::Equal;
    item.comparisonValue = QStringLiteral("A");
    condition.items = {item, item};
    condition.operators = {VariableOperator::Or};

    const QString xml = VariableManager::getXMLfromCondition(condition);
    // The text starts with the root element, without an XML declaration.
    QVERIFY(!xml.startsWith("<?xml"));
    QVERIFY(xml.startsWith("<Condition "));
    // Each level is indented by one blank: one before Items, two before ConditionItem.
    QVERIFY(xml.contains("\n <Items>"));
    QVERIFY(xml.contains("\n  <ConditionItem "));

    QDomDocument document;
    QVERIFY(document.setContent(xml));
    const QDomElement root = document.documentElement();
    // Enumerations are stored as numbers, And as 0 and Or as 1. Changing the order of their values
    // would change the meaning of conditions already stored.
    QCOMPARE(root.attribute("Precedence"), QString("0"));
    const QDomElement items = root.firstChildElement();
    QCOMPARE(items.tagName(), QString("Items"));
    QCOMPARE(items.nextSiblingElement().tagName(), QString("Operators"));
    const QDomElement secondItem = items.firstChildElement("ConditionItem").nextSiblingElement("ConditionItem");
    // Ids count from 1, so the second item has 2.
    QCOMPARE(secondItem.attribute("Id"), QString("2"));
    QCOMPARE(secondItem.attribute("VariableOperation"), QString("1"));
    // The test doesn't set item.type, so the 0 is the default of ConditionItem.
    QCOMPARE(secondItem.attribute("VariableType"), QString("0"));
    QCOMPARE(secondItem.attribute("ComparisonValue"), QString("A"));
    const QDomElement variable = secondItem.firstChildElement();
    QCOMPARE(variable.tagName(), QString("Variable"));
    QCOMPARE(variable.attribute("Name"), QString("Job.Name"));
    QCOMPARE(variable.firstChildElement("ArgItem").attribute("Name"), QString("Case"));
    QCOMPARE(variable.firstChildElement("ArgItem").attribute("Value"), QString("upper"));
    const QDomElement op = root.firstChildElement("Operators").firstChildElement("OpItem");
    // Operators are numbered from 1 as well; the value 1 is Or.
    QCOMPARE(op.attribute("Num"), QString("1"));
    QCOMPARE(op.attribute("Value"), QString("1"));
}

void tst_Conditions::conditionFromFaultyXml_data()
{
    QTest::addColumn<QString>("xml");
    QTest::newRow("not xml") << "<Condition";
    // The root must be named exactly "Condition"; a similar name is refused even if the inside
    // looks right.
    QTest::newRow("other root") << "<Conditions><Items/></Conditions>";
    // Items is required, while the last case of conditionEmptyComparisonValue is read without
    // Operators.
    QTest::newRow("no items") << "<Condition Precedence=\"1\"><Operators/></Condition>";
    QTest::newRow("empty") << "";
}

void tst_Conditions::conditionFromFaultyXml()
{
    QFETCH(QString, xml);
    Condition condition;
    QVERIFY(!VariableManager::getConditionFromXML(xml, condition));
    // Nothing may be added when the document is refused as a whole.
    QVERIFY(condition.items.isEmpty());
}

void tst_Conditions::conditionEmptyComparisonValue()
{
    // An Integer item without comparison value: false, but read and appended
    // all the same; arguments without a name are dropped.
    const QString xml = QStringLiteral(
        "<Condition Precedence=\"1\"><Items>"
        "<ConditionItem Id=\"1\" VariableOperation=\"13\" ComparisonValue=\"\" VariableType=\"3\">"
        "<Variable Name=\"Job.FileCount\"><ArgItem Name=\"\" Value=\"x\"/><ArgItem Name=\"A\" Value=\"1\"/></Variable>"
        "</ConditionItem>"
        "<ConditionItem Id=\"2\" VariableOperation=\"9\" VariableType=\"2\"><Variable Name=\"Job.IsFile\"/></ConditionItem>"
        "</Items><Operators><OpItem Num=\"1\" Value=\"0\"/><OpItem Num=\"2\"/></Operators></Condition>");
    Condition condition;
    // False doesn't mean that nothing was read: the item is reported as incomplete, yet both items
    // are in the list afterwards.
    QVERIFY(!VariableManager::getConditionFromXML(xml, condition));
    QCOMPARE(condition.precedence, VariableOperator::Or);
    QCOMPARE(condition.items.size(), 2);
    QCOMPARE(condition.items.at(0).type, VariableType::Integer);
    QCOMPARE(condition.items.at(0).operation, VariableOperation::GreaterThan);
    // Of the two ArgItem elements the nameless one is gone, which makes "A" the first.
    QCOMPARE(condition.items.at(0).variable.arguments.size(), 1);
    QCOMPARE(condition.items.at(0).variable.arguments.at(0).name, QString("A"));
    QCOMPARE(condition.items.at(1).variable.name, QString("Job.IsFile"));
    // The second OpItem has no Value and is left out, not read as 0, which would have added
    // another And.
    QCOMPARE(condition.operators, QList<VariableOperator>{VariableOperator::And});

    // A Boolean item needs no comparison value.
    Condition boolean;
    // Precedence, Id, Variable and Operators are missing here too, and none of them is needed for
    // success.
    QVERIFY(VariableManager::getConditionFromXML(
        "<Condition><Items><ConditionItem VariableOperation=\"9\" VariableType=\"2\"/></Items></Condition>", boolean));
    QCOMPARE(boolean.items.size(), 1);
}

// Starts a QCoreApplication, which QJSEngine needs, but no GUI application, so the tests run
// without a display.
QTEST_GUILESS_MAIN(tst_Conditions)
#include "tst_conditions.moc"
