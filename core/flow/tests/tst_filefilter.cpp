/*
 * Checks how the file and folder filters judge names, folders and jobs, and how a flow's
 * connections and elements combine those verdicts. Small helpers build flows, mask fields and
 * saved job tickets, then each test feeds them to the filters and compares the answers, most of
 * them from a data table. Two fake evaluators stand in for the script and condition engines; they
 * return a preset result and record each call, so tests can see which ticket, flow and element
 * reached them. The fakes, the temporary root, the extension look-up and the recorded problems
 * outlive a single test, so the tests set or reset them and depend on their declared order.
 */
#include "core/flow/filefilter.h"
#include "core/files/pcexchange.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/problemprocessmanager.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

using DVCore::FileFilter;
using DVCore::Flow;
using DVCore::FlowObject;
using DVCore::FlowObjectFilters;
using DVCore::IFileFilter;

namespace {

// makeJob() stamps this family on each ticket, which lets liveTickets() count the ticket objects
// still in memory for these jobs. A filter that kept its ticket would leave the count above 0
// after the call.
const QString kFamily = QStringLiteral("filter-family");

// Live ticket objects of the jobs made by the tests (all in one family).
int liveTickets()
{
    return JobFamiliesHandler::instance()->getFamilyMembers(kFamily).size();
}

// One recorded evaluator call, kept as plain copies because the ticket passed in is released once
// the filter returns. Both fakes fill it by position in a braced list, so the order of the fields
// must match those lists.
struct Call
{
    // The script expression or the condition XML, depending on which fake recorded the call.
    QString text;
    QString flowId;
    QString elementId;
    QString activeFile; // of the ticket passed
    QString tagName;
    bool hadLog = false;
    int liveTickets = 0; // while the call ran
};

// Answers each script expression with the preset result and logs the call. Construction registers
// the object, and the outcome is kept in a field so that a test can check it, as a constructor
// cannot report it.
class FakeScriptEvaluator : public DVCore::IScriptExpressionEvaluator
{
public:
    FakeScriptEvaluator() { registered = registerInstance(this); }
    QVariant evaluate(const QString &expression, const Flow *flow, const QString &elementId,
                      const DVCore::IJT *ticket, const QString &propertyTagName, DVCore::ILogInterface *log) override
    {
        // A null flow or ticket is recorded as an empty string, so tests can tell "not passed" by
        // isEmpty(). The live ticket count is taken here, in the middle of the filter's work,
        // which is the moment when the job's ticket has to exist.
        calls.append({expression, flow ? flow->getId() : QString(), elementId,
                      ticket ? ticket->getActiveFileName() : QString(), propertyTagName, log != nullptr,
                      liveTickets()});
        return result;
    }
    bool registered = false;
    // Starts as an invalid variant, which a script filter takes as a refusal, so a test that
    // expects acceptance must set it first.
    QVariant result;
    QList<Call> calls;
};

// Counterpart of the script fake for condition fields. Only evaluateCondition() records calls and
// returns the preset result; the other overrides exist to satisfy the interface and give neutral
// answers.
class FakeVariableEvaluator : public DVCore::IVariableEvaluator
{
public:
    FakeVariableEvaluator() { registered = registerInstance(this); }
    QString evaluateText(const QString &text, const QString &, const Flow *, const QString &, const DVCore::IJT *,
                         DVCore::ILogInterface *) override
    {
        return text;
    }
    QVariant evaluate(const QString &, const Flow *, const QString &, const DVCore::IJT *, DVCore::ILogInterface *,
                      const QString &) override
    {
        return QVariant();
    }
    QString evaluateCondition(const QString &conditionXml, const QString &propertyTagName, const Flow *flow,
                              const QString &elementId, const DVCore::IJT *ticket, DVCore::ILogInterface *log) override
    {
        calls.append({conditionXml, flow ? flow->getId() : QString(), elementId,
                      ticket ? ticket->getActiveFileName() : QString(), propertyTagName, log != nullptr,
                      liveTickets()});
        return result;
    }
    QList<bool> evaluate(const QStringList &scripts, const Flow *, const QString &, const DVCore::IJT *,
                         DVCore::ILogInterface *, const QString &) override
    {
        // One false for each script, so the answer is as long as the list asked about, and empty
        // for an empty list.
        return QList<bool>(scripts.size(), false);
    }
    bool registered = false;
    // The verdict is text, as evaluateCondition() returns a string; the filter under test has to
    // turn it into yes or no. It keeps its last value from test to test.
    QString result = QStringLiteral("true");
    QList<Call> calls;
};

// Both are null until registerEvaluators() has run. Later tests use them without a check, so that
// slot has to come before any test that sets a result or reads the calls.
FakeScriptEvaluator *s_scripts = nullptr;
FakeVariableEvaluator *s_variables = nullptr;

// A structured list value of the kind.
QString listValue(const QString &kind, const QStringList &values)
{
    // For the kind "patterns" and the one value "*.pdf" this gives a ValueDescription element of
    // Type "patterns" holding a single Value element with the text *.pdf.
    QString xml = QStringLiteral("<ValueDescription Type=\"%1\">").arg(kind);
    for (const QString &value : values) {
        // The kind "types" carries its patterns in an attribute and a fixed text in the element;
        // the other kinds carry the value as the element's text. Values are escaped in both forms,
        // so characters such as "&" or a quote cannot break the XML.
        if (kind == QLatin1String("types"))
            xml += QStringLiteral("<Value patterns=\"%1\">t</Value>").arg(value.toHtmlEscaped());
        else
            xml += QStringLiteral("<Value>%1</Value>").arg(value.toHtmlEscaped());
    }
    return xml + QStringLiteral("</ValueDescription>");
}

// Fields written "Name=value" or "Name:subtype=value".
FlowObject addObject(Flow &flow, const QString &id, const QString &objectClass, const QStringList &fields)
{
    // The element starts with an empty field list and gets its fields through the returned handle.
    // Id and class are put into the XML unescaped, so they have to be plain text.
    FlowObject object = flow.createFromXml(
        QStringLiteral("<Object Id=\"%1\" Class=\"%2\"><Fields/></Object>").arg(id, objectClass));
    for (const QString &field : fields) {
        // Only the first "=" separates name from value, so a list value whose XML has attributes
        // stays whole. Each field needs one: without it indexOf() gives -1 and the full text
        // becomes both name and value.
        const int equals = field.indexOf(QLatin1Char('='));
        QString name = field.left(equals);
        QString subtype;
        // The colon is looked for in the name part alone, so colons inside a value do no harm.
        // "IncludeMask:conditionwithvar=..." gives the subtype "conditionwithvar" and then the
        // name "IncludeMask"; the subtype must be read before the name is cut.
        if (name.contains(QLatin1Char(':'))) {
            subtype = name.section(QLatin1Char(':'), 1);
            name = name.section(QLatin1Char(':'), 0, 0);
        }
        DVCore::FlowObjectField created = object.createField(name);
        created.setValue(field.mid(equals + 1));
        // The Subtype property is what sets a condition field apart from an ordinary text field of
        // the same name.
        if (!subtype.isEmpty())
            created.setProperty(QStringLiteral("Subtype"), subtype);
    }
    return object;
}

// A connection "9" from element 4 ("Folder") to element 5 with the fields.
struct ConnectionFixture
{
    // The given fields are added after the standard ones, so a test passes only the masks it is
    // about. Hold is "No", which keeps the connection open.
    explicit ConnectionFixture(const QStringList &fields)
        : flow(Flow::createEmptyFlow(QStringLiteral("F1")))
    {
        addObject(*flow, "4", "object", {"Type=Folder"});
        addObject(*flow, "5", "object", {"Type=Folder"});
        connection = addObject(*flow, "9", "connection",
                               QStringList{"Type=Filter", "Sourceobject=4", "Destobject=5", "Hold=No"} + fields);
    }
    // Owns the elements. Members are destroyed in reverse order, so the connection handle below
    // goes first and the flow after it.
    std::unique_ptr<Flow> flow;
    FlowObject connection;
};

// Field strings from table columns: an empty text is no field; "list:kind:a|b"
// is a structured list; "cond:" a condition field.
QStringList maskFields(const QString &name, const QString &value)
{
    // No field at all is a different case from a field with unreadable text, and the tables cover
    // both.
    if (value.isEmpty())
        return {};
    if (value.startsWith(QLatin1String("list:"))) {
        // The kind is the second part and everything after the second colon is the values, so a
        // value may contain colons but not "|". "list:types:*.tif;*.tiff|*.jpg;*.jpeg" gives two
        // values, each holding two patterns. "list:folderpatterns:" gives one empty value, not an
        // empty list, and the rows about empty folder levels rely on that.
        const QString kind = value.section(QLatin1Char(':'), 1, 1);
        const QStringList values = value.section(QLatin1Char(':'), 2).split(QLatin1Char('|'));
        return {name + QLatin1Char('=') + listValue(kind, values)};
    }
    // Written in the "Name:subtype" form that addObject() splits up. The condition itself is
    // empty, since the fake evaluator decides the verdict.
    if (value.startsWith(QLatin1String("cond:")))
        return {name + QStringLiteral(":conditionwithvar=<Condition/>")};
    // Any other text is stored as it is, which covers the fixed choices such as "All Files" as
    // well as texts that are no list, such as "garbage".
    return {name + QLatin1Char('=') + value};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() first and
// cleanupTestCase() last, and fills each table from the slot of the same name ending in _data. The
// order matters here: withoutEvaluators() needs an empty registry, and registerEvaluators() fills
// it for the tests that follow.
class tst_FileFilter : public QObject
{
    Q_OBJECT

private:
    // A job file path whose ticket exists (saved in the tickets folder),
    // with its original path set.
    QString makeJob(const QString &jobId, const QString &name, const QString &originalPath = QString());

    // Holds the tickets folder and gives the job paths their root. It lives from initTestCase() to
    // cleanupTestCase(), so tickets saved by one test are still on disk in the next.
    std::unique_ptr<TestSupport::TempRoot> m_root;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutEvaluators();
    void registerEvaluators();
    void factory_data();
    void factory();
    void names_data();
    void names();
    void jsRegExp_data();
    void jsRegExp();
    void hostileExpressions();
    void typesOfFolders_data();
    void typesOfFolders();
    void kindGivenByTheCaller_data();
    void kindGivenByTheCaller();
    void typesByFileType();
    void typesByMacTypeTable();
    void scriptExpression_data();
    void scriptExpression();
    void scriptExpressionTickets();
    void conditionWithVariables();
    void fileMasks_data();
    void fileMasks();
    void fileMaskEditsTakeEffect();
    void fileMasksFromTwoThreads();
    void manyDistinctMasks_data();
    void manyDistinctMasks();
    void folderMasks_data();
    void folderMasks();
    void allOtherFolders();
    void canTransmitFile();
    void acceptFile_data();
    void acceptFile();
    void maskFilters_data();
    void maskFilters();
};

void tst_FileFilter::initTestCase()
{
    // The tickets folder has to be set before the first makeJob(), as save() needs a place to
    // write to and the filters read the tickets back from disk.
    m_root.reset(new TestSupport::TempRoot);
    DVCore::IJT::setDir(m_root->makeFolder(QStringLiteral("tickets")));
}

void tst_FileFilter::cleanupTestCase()
{
    // The tickets folder is unset before the temporary root goes, so the ticket code is not left
    // pointing into a deleted folder. The problem manager is ended here too, as acceptFile()
    // brought up its single instance.
    DVCore::IJT::setDir(QString());
    DVCore::ProblemProcessManager::finalize();
    m_root.reset();
}

// Builds the file name from job id and plain name: "0000A" and "a.pdf" give "jobs/_0000A_a.pdf"
// below the root. Only the ticket is saved and the job file itself is not written, so filters that
// judge by name or ticket work while the item is absent. The ticket object is freed on return,
// which brings the live count back to 0.
QString tst_FileFilter::makeJob(const QString &jobId, const QString &name, const QString &originalPath)
{
    const QString path = m_root->filePath(QStringLiteral("jobs/_") + jobId + QLatin1Char('_') + name);
    std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::createEmptyIJT());
    ticket->setActiveFileName(path);
    ticket->setFamilyID(kFamily);
    ticket->setOriginalPath(originalPath);
    // A failed save only warns, as QVERIFY cannot be used in a function that returns a value. The
    // test then goes on and fails where a filter finds no ticket for the job.
    if (!ticket->save())
        qWarning("ticket not saved");
    return path;
}

void tst_FileFilter::withoutEvaluators()
{
    // Runs first: no evaluator is registered, and job-dependent filters refuse.
    QVERIFY(!DVCore::IScriptExpressionEvaluator::instance());
    // The job has a saved ticket, so the refusals below come from the lack of an evaluator and not
    // from the lack of a ticket.
    const QString job = makeJob(QStringLiteral("0000A"), QStringLiteral("a.pdf"));
    DVCore::ScriptExpressionFilter script({QStringLiteral("true")});
    QVERIFY(!script.acceptFile(QFileInfo(job)));
    ConnectionFixture fixture(maskFields("IncludeMask", "cond:"));
    DVCore::ConditionWithVariablesFilter condition(fixture.connection, QStringLiteral("IncludeMask"));
    QVERIFY(!condition.acceptFile(QFileInfo(job))); // the stored condition XML is no verdict
    // A filter that refuses for want of an evaluator must not leave a ticket behind either.
    QCOMPARE(liveTickets(), 0);
}

void tst_FileFilter::registerEvaluators()
{
    // The fakes register themselves while being constructed and stay registered for the rest of
    // the run; no test takes them out again.
    s_scripts = new FakeScriptEvaluator;
    s_variables = new FakeVariableEvaluator;
    QVERIFY(s_scripts->registered);
    QVERIFY(s_variables->registered);
}

void tst_FileFilter::factory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("type"); // -1 null
    // The numbers are what getFilterType() returns. The three pattern kinds share type 2, because
    // they differ in name only; kinds are compared exactly, so another case gives null.
    QTest::newRow("regexp") << "regexp" << 4;
    QTest::newRow("patterns") << "patterns" << 2;
    QTest::newRow("filepatterns") << "filepatterns" << 2;
    QTest::newRow("folderpatterns") << "folderpatterns" << 2;
    QTest::newRow("types") << "types" << 3;
    QTest::newRow("scriptexp") << "scriptexp" << 5;
    QTest::newRow("case matters") << "Patterns" << -1;
    QTest::newRow("regexp in other case") << "RegExp" << -1;
    // This kind exists as a field subtype, but the factory does not make it from a list of values:
    // its filter needs a connection and a field name and is constructed directly.
    QTest::newRow("unknown") << "conditionwithvar" << -1;
    QTest::newRow("empty") << "" << -1;
}

void tst_FileFilter::factory()
{
    QFETCH(QString, kind);
    QFETCH(int, type);
    // Each kind gets the same value. "*.pdf" is not a valid regular expression, yet the regexp row
    // expects a filter: a bad expression shows up as a refusal later, not as a null pointer here.
    const std::unique_ptr<IFileFilter> filter(FileFilter::getFileFilter(kind, {QStringLiteral("*.pdf")}));
    QCOMPARE(filter ? filter->getFilterType() : -1, type);
    if (filter) {
        // A new filter has no flow and no element id, and looks for the job's real ticket. Callers
        // who want script expressions to see a flow have to fill these in themselves.
        QVERIFY(!filter->useEmptyTicket);
        QVERIFY(!filter->flow);
        QVERIFY(filter->objectId.isEmpty());
    }
    // An empty list still gives a filter object from each of the direct makers, so callers need
    // not treat it as a special case.
    const std::unique_ptr<IFileFilter> patterns(FileFilter::getPatternsFilter({}));
    const std::unique_ptr<IFileFilter> types(FileFilter::getTypesFilter({}));
    const std::unique_ptr<IFileFilter> regexp(FileFilter::getRegexpFilter({}));
    const std::unique_ptr<IFileFilter> script(FileFilter::getScriptexpFilter({}));
    QCOMPARE(patterns->getFilterType(), 2);
    QCOMPARE(types->getFilterType(), 3);
    QCOMPARE(regexp->getFilterType(), 4);
    QCOMPARE(script->getFilterType(), 5);
    // The cast is sound only because the type was compared with 5 just above; QCOMPARE leaves the
    // function when it fails.
    QVERIFY(static_cast<DVCore::ScriptExpressionFilter *>(script.get())->expression.isEmpty());
}

void tst_FileFilter::names_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    const QStringList pdf{"*.PDF"};
    // A name is judged after a valid job prefix is taken off, as a whole and, for patterns,
    // without regard to case. "_0A1B2_report.pdf" is seen as "report.pdf", which fits "*.PDF".
    QTest::newRow("upper-case pattern, prefixed name") << "patterns" << pdf << "_0A1B2_report.pdf" << true;
    QTest::newRow("plain name") << "filepatterns" << pdf << "Report.Pdf" << true;
    QTest::newRow("other extension") << "patterns" << pdf << "report.pdf.txt" << false;
    QTest::newRow("zero id is no prefix") << "patterns" << QStringList{"x.pdf"} << "_00000_x.pdf" << false;
    // The id here is four characters long and in lower case, so nothing is cut off and the pattern
    // has to spell out the full name.
    QTest::newRow("prefix kept when not one") << "patterns" << QStringList{"_0a1b_x.pdf"} << "_0a1b_x.pdf" << true;
    QTest::newRow("whole name: beginning") << "patterns" << QStringList{"report*"} << "my report.pdf" << false;
    QTest::newRow("whole name: beginning matches") << "patterns" << QStringList{"report*"} << "report 2.pdf" << true;
    QTest::newRow("question mark") << "patterns" << QStringList{"?.pdf"} << "a.pdf" << true;
    QTest::newRow("question mark is one") << "patterns" << QStringList{"?.pdf"} << "ab.pdf" << false;
    QTest::newRow("dot is literal") << "patterns" << QStringList{"a.b"} << "axb" << false;
    // "B1.pdf" passes because the set also ignores case: "[ab]" takes the "B", the star takes "1"
    // and the rest is literal.
    QTest::newRow("set") << "patterns" << QStringList{"[ab]*.pdf"} << "B1.pdf" << true;
    QTest::newRow("set refuses") << "patterns" << QStringList{"[ab]*.pdf"} << "c1.pdf" << false;
    QTest::newRow("complement set") << "patterns" << QStringList{"[^ab]*"} << "c" << true;
    QTest::newRow("complement set refuses") << "patterns" << QStringList{"[^ab]*"} << "a" << false;
    QTest::newRow("range") << "patterns" << QStringList{"v[0-9].txt"} << "v7.txt" << true;
    // A bracket that is not closed opens no set. It stands for itself, so the pattern matches a
    // name with the same text.
    QTest::newRow("unclosed bracket literal") << "patterns" << QStringList{"a[b"} << "a[b" << true;
    QTest::newRow("regexp characters literal") << "patterns" << QStringList{"a+(1)$.pdf"} << "a+(1)$.pdf" << true;
    QTest::newRow("second pattern") << "patterns" << QStringList{"*.ps", "*.eps"} << "x.EPS" << true;
    // An empty pattern list accepts nothing; it does not mean "no restriction".
    QTest::newRow("no patterns") << "patterns" << QStringList{} << "x.pdf" << false;
    // Plain endings and names are matched without the expression engine;
    // the answers stay the engine's, case folded beyond ASCII too.
    QTest::newRow("ending longer than the name") << "patterns" << QStringList{"*.pdf"} << "df" << false;
    // The star may stand for nothing at all, so a name made up of the ending alone passes.
    QTest::newRow("ending is the whole name") << "patterns" << QStringList{"*.pdf"} << ".PDF" << true;
    QTest::newRow("stars run into one") << "patterns" << QStringList{"**.pdf"} << "x.Pdf" << true;
    // The star also crosses a line break, which a dot in a regular expression does not do by
    // default. A shortcut or a translation into an expression has to keep that.
    QTest::newRow("only a star") << "patterns" << QStringList{"*"} << "a\nb" << true;
    QTest::newRow("plain name ignores case") << "patterns" << QStringList{"Report.PDF"} << "report.pdf" << true;
    QTest::newRow("plain name is whole") << "patterns" << QStringList{"report.pdf"} << "report.pdfx" << false;
    QTest::newRow("plain name is whole at the start")
        << "patterns" << QStringList{"report.pdf"} << "a report.pdf" << false;
    // The literal is split after the two bytes of the first letter, because a hex escape runs on
    // over following hex digits and would swallow the "be" of the next part.
    QTest::newRow("letters beyond ASCII before the ending")
        << "patterns" << QStringList{"*.pdf"} << QString::fromUtf8("\xc3\x9c" "bersicht.pdf") << true;
    QTest::newRow("Kelvin sign folds to k")
        << "patterns" << QStringList{"*.k"} << QString::fromUtf8("a.\xe2\x84\xaa") << true;
    QTest::newRow("long s folds to s")
        << "patterns" << QStringList{"*.s"} << QString::fromUtf8("a.\xc5\xbf") << true;
    QTest::newRow("letters beyond ASCII in the pattern")
        << "patterns" << QStringList{QString::fromUtf8("*.\xc3\xa4")} << QString::fromUtf8("X.\xc3\x84")
        << true;
    // Folding evens out case but not accents, so "a" and its umlaut form remain different endings.
    QTest::newRow("letters beyond ASCII differ")
        << "patterns" << QStringList{"*.a"} << QString::fromUtf8("x.\xc3\xa4") << false;
    // The list mixes a pattern with a set, which needs the general matcher, and a plain ending.
    // The second must still be tried after the first has failed.
    QTest::newRow("plain pattern after another kind")
        << "patterns" << QStringList{"[xy]*.ps", "*.eps"} << "a.EPS" << true;
    QTest::newRow("types by name") << "types" << QStringList{"*.tif", "*.tiff"} << "_0A1B2_scan.TIFF" << true;
    QTest::newRow("types refuse") << "types" << QStringList{"*.tif"} << "scan.jpg" << false;
    // Shows that the prefix is really cut off: the expression allows digits only before ".pdf", so
    // it fits "123.pdf" but could not fit the full "_0A1B2_123.pdf".
    QTest::newRow("regexp, prefixed name") << "regexp" << QStringList{"[0-9]+\\.pdf"} << "_0A1B2_123.pdf" << true;
    QTest::newRow("regexp whole name") << "regexp" << QStringList{"a.*"} << "xa.pdf" << false;
    // Expressions respect case, unlike patterns. Ignoring it has to be asked for with slashes
    // around the expression and an "i" after them, as in the next row.
    QTest::newRow("regexp case-sensitive") << "regexp" << QStringList{"a.*"} << "A.pdf" << false;
    QTest::newRow("regexp ignoring case") << "regexp" << QStringList{"/a.*/i"} << "Apple.pdf" << true;
    QTest::newRow("regexp slashes kept without i") << "regexp" << QStringList{"/a.*/"} << "Apple.pdf" << false;
    QTest::newRow("regexp second one") << "regexp" << QStringList{"x", "y\\d"} << "y1" << true;
    // An expression that does not compile refuses every name, even the one that equals its text.
    QTest::newRow("regexp invalid") << "regexp" << QStringList{"(a"} << "(a" << false;
}

void tst_FileFilter::names()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, values);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    const std::unique_ptr<IFileFilter> filter(FileFilter::getFileFilter(kind, values));
    QVERIFY(filter);
    // The folder in the path does not exist, so the verdict can rest only on the name and not on
    // anything found on disk.
    QCOMPARE(filter->acceptFile(QFileInfo(QStringLiteral("/no/such/folder/") + name)), accepted);
}

void tst_FileFilter::jsRegExp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("ignoresCase");
    // The slashes are taken off only together with the closing "i". In every other form they are
    // ordinary characters that the subject must contain.
    QTest::newRow("slashes and i") << "/^a/i" << "A" << true << true;
    QTest::newRow("slashes without i are literal") << "/a/" << "/a/" << true << false;
    QTest::newRow("slashes without i: not the inner pattern") << "/a/" << "a" << false << false;
    QTest::newRow("plain") << "a\\d+" << "a12" << true << false;
    QTest::newRow("plain is case-sensitive") << "abc" << "ABC" << false << false;
    // Three characters are the shortest text with both slashes and the suffix. It leaves an empty
    // pattern, which matches just the empty subject.
    QTest::newRow("empty pattern with i") << "//i" << "" << true << true;
    // With a single slash there is no pair to take off, so the text stands for itself and case
    // still counts.
    QTest::newRow("only the i suffix") << "/i" << "/i" << true << false;
    QTest::newRow("perl syntax") << "(?:ab){2}\\b" << "abab" << true << false;
}

void tst_FileFilter::jsRegExp()
{
    QFETCH(QString, text);
    QFETCH(QString, subject);
    QFETCH(bool, matches);
    QFETCH(bool, ignoresCase);
    const DVCore::JSRegExp expression(text);
    QCOMPARE(expression.exactMatch(subject), matches);
    // Read from the compiled expression, so a row also fails when the subject happens to match but
    // the option was set wrongly or not at all.
    QCOMPARE(bool(expression.expression().patternOptions() & QRegularExpression::CaseInsensitiveOption),
             ignoresCase);
}

void tst_FileFilter::hostileExpressions()
{
    // Patterns that make a backtracking matcher run for ages end, refusing
    // the name, instead of hanging the job thread.
    const QString name = QString(4000, QLatin1Char('a')) + QLatin1Char('!');
    // Both expressions can split a run of the letter a in very many ways. This name holds neither
    // "b" nor "c", so a matcher may give up early; the second name below closes that way out.
    const std::unique_ptr<IFileFilter> regexp(FileFilter::getRegexpFilter({QStringLiteral("(a+)+b"),
                                                                           QStringLiteral("(a|aa)*c")}));
    QVERIFY(!regexp->acceptFile(QFileInfo(QStringLiteral("/x/") + name)));
    // The characters the patterns require are there, so the matcher has to
    // backtrack until its limit stops it.
    const QString withEnds = QString(200, QLatin1Char('a')) + QStringLiteral("!bc");
    // The "!" between the run of a's and the "bc" makes a whole-name match impossible however the
    // run is split, so refusal is the right answer even if the matcher had unlimited time.
    QVERIFY(!regexp->acceptFile(QFileInfo(QStringLiteral("/x/") + withEnds)));
    const std::unique_ptr<IFileFilter> patterns(
        FileFilter::getPatternsFilter({QStringLiteral("*a*a*a*a*a*a*a*a*a*a*b"), QStringLiteral("**********b")}));
    QVERIFY(!patterns->acceptFile(QFileInfo(QStringLiteral("/x/") + name)));
    QVERIFY(!patterns->acceptFile(QFileInfo(QStringLiteral("/x/") + withEnds + QStringLiteral("!"))));
    // Accepted by the second pattern, whose stars share the single "a"; the first one asks for
    // more of them. It shows that the patterns still match and do not simply refuse everything.
    QVERIFY(patterns->acceptFile(QFileInfo(QStringLiteral("/x/ab"))));

    // A pattern that does not compile is noted once, when it is made.
    TestSupport::LogCapture capture;
    // The capture has to exist before this line, as the note is written while the expression is
    // constructed.
    const DVCore::JSRegExp broken(QStringLiteral("a(b"));
    QVERIFY(!broken.exactMatch(QStringLiteral("a(b")));
    // Counted after the match attempt, so a second note written by exactMatch() would show up
    // here.
    QCOMPARE(capture.count(), 1);
    // value(0) gives an empty string when nothing was logged at this level, so the check fails
    // instead of reading past the end of the list.
    QVERIFY(capture.operations(DVCore::SevDebug).value(0).startsWith(QStringLiteral("Invalid regular expression: a(b (")));
}

void tst_FileFilter::typesOfFolders_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("files"); // inside the job folder; "sub/x" in a sub-folder
    QTest::addColumn<bool>("accepted");
    // The "Job Folder" item accepts any folder whatever it holds, so the text file inside does not
    // matter. Without the item a folder passes only through a file in it.
    QTest::newRow("job folder item") << QStringList{"Job Folder", "*.pdf"} << QStringList{"a.txt"} << true;
    QTest::newRow("empty job folder") << QStringList{"Job Folder"} << QStringList{} << true;
    QTest::newRow("a PDF inside") << QStringList{"*.pdf"} << QStringList{"a.txt", "b.PDF"} << true;
    QTest::newRow("no PDF inside") << QStringList{"*.pdf"} << QStringList{"a.txt"} << false;
    // Only visible files directly in the folder count. This row and the next two rule out hidden
    // files, files further down, and sub-folders whose own name fits the pattern.
    QTest::newRow("hidden PDF only") << QStringList{"*.pdf"} << QStringList{".b.pdf"} << false;
    QTest::newRow("PDF in a sub-folder only") << QStringList{"*.pdf"} << QStringList{"sub/c.pdf"} << false;
    QTest::newRow("folder named like a PDF") << QStringList{"*.pdf"} << QStringList{"d.pdf/e.txt"} << false;
    // The item is compared exactly, although patterns ignore case. In lower case it is just a
    // pattern that no file here fits.
    QTest::newRow("item in another case") << QStringList{"job folder"} << QStringList{"a.txt"} << false;
}

void tst_FileFilter::typesOfFolders()
{
    QFETCH(QStringList, values);
    QFETCH(QStringList, files);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString job = dir.filePath(QStringLiteral("_0A1B2_job"));
    // The folder is made before any file, so the row without files gets a real, empty folder and
    // not a missing path.
    QVERIFY(QDir().mkpath(job));
    for (const QString &file : std::as_const(files)) {
        QVERIFY(TestSupport::writeFile(job + QLatin1Char('/') + file, QByteArray()));
    }
    const std::unique_ptr<IFileFilter> filter(FileFilter::getTypesFilter(values));
    QCOMPARE(filter->acceptFile(QFileInfo(job)), accepted);

    // "Job Folder" is taken out of the patterns (its first occurrence only).
    const auto *types = static_cast<DVCore::FileTypesFilter *>(filter.get());
    // The list {"Job Folder", "*.pdf"} sets the flag and leaves one pattern. {"job folder"} leaves
    // the flag off and stays as one pattern.
    QCOMPARE(types->acceptJobFolders, values.contains(QStringLiteral("Job Folder")));
    QCOMPARE(types->patterns.size(), values.size() - (types->acceptJobFolders ? 1 : 0));
}

void tst_FileFilter::kindGivenByTheCaller_data()
{
    // A filter of `kind` with `values` judges the item `name` (a folder
    // holding `inside` when `folder`): `accepted` whether it is looked at
    // or its kind is given; `ghost` for the name where nothing stands,
    // given as of that kind (the kind given is not looked at again).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QStringList>("inside");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("ghost");
    const QStringList pdf{"*.pdf"};
    QTest::newRow("types: a PDF file") << "types" << pdf << "x.pdf" << false << QStringList{} << true << true;
    QTest::newRow("types: another file") << "types" << pdf << "x.txt" << false << QStringList{} << false << false;
    QTest::newRow("types: a job folder item") << "types" << QStringList{"Job Folder"} << "job" << true
                                              << QStringList{} << true << true;
    // The stated kind does not help where nothing stands: the verdict depends on the folder's
    // contents, and there are none to list. Hence accepted, but not as a ghost.
    QTest::newRow("types: a PDF inside a folder") << "types" << pdf << "job" << true << QStringList{"a.pdf"}
                                                  << true << false;
    // A types filter does not judge a folder by the folder's own name, so ".pdf" at its end counts
    // for nothing. The patterns filter in the next row looks at the name alone and accepts the
    // same item.
    QTest::newRow("types: a folder named like a PDF") << "types" << pdf << "job.pdf" << true << QStringList{}
                                                      << false << false;
    QTest::newRow("patterns: a folder named like a PDF") << "patterns" << pdf << "job.pdf" << true
                                                         << QStringList{} << true << true;
    QTest::newRow("regexp: a PDF file") << "regexp" << QStringList{".*\\.pdf"} << "x.pdf" << false
                                        << QStringList{} << true << true;
}

// A filter given the item's kind by its caller (the arrival, from the look
// the intake took) decides as one that looks at the item itself.
void tst_FileFilter::kindGivenByTheCaller()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, values);
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QStringList, inside);
    QFETCH(bool, accepted);
    QFETCH(bool, ghost);
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("_0A1B2_") + name);
    if (folder) {
        QVERIFY(QDir().mkpath(real));
        for (const QString &file : std::as_const(inside))
            QVERIFY(TestSupport::writeFile(real + QLatin1Char('/') + file, QByteArray()));
    } else {
        QVERIFY(TestSupport::writeFile(real, QByteArray("x")));
    }
    const std::unique_ptr<IFileFilter> filter(FileFilter::getFileFilter(kind, values));
    QVERIFY(filter);
    // acceptFile() finds out for itself whether the item is a folder; acceptItem() is told. With
    // the true kind given, both must agree.
    QCOMPARE(filter->acceptFile(QFileInfo(real)), accepted);
    QCOMPARE(filter->acceptItem(QFileInfo(real), folder), accepted);
    // The folder "gone" is not created, so a filter that looked at the disk again would find
    // neither file nor folder there. Verdicts that hold here rest on the name and the given kind.
    const QString nothing = dir.filePath(QStringLiteral("gone/_0A1B3_") + name);
    QCOMPARE(filter->acceptItem(QFileInfo(nothing), folder), ghost);
}

namespace {
// Look-up in the form setExtensionLookup() takes: it returns whether it knows the file and writes
// the extension, with its dot, only then. "/in/_0A1B2_scan" gets ".PDF" and is judged as
// "/in/_0A1B2_scan.PDF", which fits "*.pdf" as case is ignored.
bool scanIsPdf(const QString &path, QString &extension)
{
    if (!path.endsWith(QLatin1String("scan")) && !path.endsWith(QLatin1String("scan.dat")))
        return false;
    extension = QStringLiteral(".PDF");
    return true;
}
} // namespace

void tst_FileFilter::typesByFileType()
{
    // A file whose Mac file type names another extension counts as that
    // type too (the extension appended to its whole path).
    const std::unique_ptr<IFileFilter> filter(FileFilter::getTypesFilter({QStringLiteral("*.pdf")}));
    const QFileInfo scan(QStringLiteral("/in/_0A1B2_scan"));
    const QFileInfo data(QStringLiteral("/in/scan.dat"));
    const QFileInfo other(QStringLiteral("/in/other"));
    // Without help from a look-up the name has no extension and does not fit.
    QVERIFY(!filter->acceptFile(scan));
    DVCore::FileTypesFilter::setExtensionLookup(&scanIsPdf);
    QVERIFY(filter->acceptFile(scan));
    // The found extension comes after the one already there, so "scan.dat" is also judged as
    // "scan.dat.PDF".
    QVERIFY(filter->acceptFile(data));
    QVERIFY(!filter->acceptFile(other));
    // The look-up belongs to the class, not to one filter, so changing it reaches the filter made
    // earlier. Null turns it off and it stays off; the next test puts the default back before it
    // starts.
    DVCore::FileTypesFilter::setExtensionLookup(nullptr);
    QVERIFY(!filter->acceptFile(data));
}

void tst_FileFilter::typesByMacTypeTable()
{
    // By default the current Mac type and creator table answers: a file
    // "scan" whose companion says PDF counts as a PDF once a table is loaded.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray companion;
    // number() drops leading zeros, so each value is padded to eight hex digits to give four
    // bytes, highest first: 0x00051607 becomes 00 05 16 07.
    for (const quint32 v : {0x00051607u, 0x00020000u, 0u, 0u, 0u, 0u})
        companion += QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
    companion += QByteArray::fromHex("0001" "00000009" "00000032" "00000020"
                                     "00000002" "00000052" "00000000");
    companion += QByteArray("PDF CARO").leftJustified(32, '\0');
    // The six words give 24 bytes, the two hex runs 14 and 12, and the padded text 32, which makes
    // 82. The check catches a slip in the hand-written bytes before the filter sees them.
    QCOMPARE(companion.size(), 82);
    QVERIFY(TestSupport::writeFile(dir.filePath("scan"), "%PDF"));
    // The companion stands beside the file, with "._" in front of the same name.
    QVERIFY(TestSupport::writeFile(dir.filePath("._scan"), companion));
    const std::unique_ptr<IFileFilter> filter(FileFilter::getTypesFilter({QStringLiteral("*.pdf")}));
    const QFileInfo scan(dir.filePath("scan"));
    // Needed because typesByFileType() left the look-up switched off.
    DVCore::FileTypesFilter::resetExtensionLookup();
    QVERIFY(!filter->acceptFile(scan)); // no table loaded
    DVCore::PcExchange::createPcExchange(DVCore::PcExchange::shippedTablePath());
    // The same filter object now accepts the same file: the table is consulted at each check and
    // not remembered from the time the filter was made.
    QVERIFY(filter->acceptFile(scan));
    // Null wins over a loaded table; the table alone does not bring the extension look-up back.
    DVCore::FileTypesFilter::setExtensionLookup(nullptr);
    QVERIFY(!filter->acceptFile(scan));
    // Puts the default look-up back and drops the table, so later tests that use types filters
    // start from the usual state. The last check shows that the default finds nothing once the
    // table is released.
    DVCore::FileTypesFilter::resetExtensionLookup();
    DVCore::PcExchange::release();
    QVERIFY(!filter->acceptFile(scan));
}

void tst_FileFilter::scriptExpression_data()
{
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<bool>("accepted");
    // The result is judged by its text: "true" and "yes" in any case, and "1". The number 1 and
    // the boolean true pass because their texts are "1" and "true".
    QTest::newRow("true") << QVariant(QStringLiteral("true")) << true;
    QTest::newRow("TRUE") << QVariant(QStringLiteral("TRUE")) << true;
    QTest::newRow("Yes") << QVariant(QStringLiteral("Yes")) << true;
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("bool") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(QStringLiteral("false")) << false;
    QTest::newRow("0") << QVariant(0) << false;
    // Being a number other than zero is not enough; the text has to be exactly "1".
    QTest::newRow("11") << QVariant(11) << false;
    // The value begins with a space, and it is refused because the text is not trimmed before it
    // is compared.
    QTest::newRow(" true ") << QVariant(QStringLiteral(" true")) << false;
    QTest::newRow("invalid") << QVariant() << false;
}

void tst_FileFilter::scriptExpression()
{
    QFETCH(QVariant, result);
    QFETCH(bool, accepted);
    const QString job = makeJob(QStringLiteral("0000B"), QStringLiteral("b.pdf"));
    // The fake is shared by all rows, so the calls of the row before are dropped to make the count
    // below valid.
    s_scripts->calls.clear();
    s_scripts->result = result;
    // Only the first value is the expression. The single recorded call below shows that the second
    // is not evaluated.
    DVCore::ScriptExpressionFilter filter({QStringLiteral("job.getName() == 'b.pdf'"), QStringLiteral("ignored")});
    QCOMPARE(filter.acceptFile(QFileInfo(job)), accepted);
    QCOMPARE(s_scripts->calls.size(), 1);
    const Call call = s_scripts->calls.constFirst();
    QCOMPARE(call.text, QStringLiteral("job.getName() == 'b.pdf'"));
    QCOMPARE(call.activeFile, job); // the job's own ticket
    QVERIFY(call.elementId.isEmpty());
    // No flow or element was set on the filter, so the evaluator got none, and no property name or
    // log either. Only the ticket ties the call to the job.
    QVERIFY(call.flowId.isEmpty());
    QVERIFY(call.tagName.isEmpty());
    QVERIFY(!call.hadLog);
    QCOMPARE(liveTickets(), 0);
}

void tst_FileFilter::scriptExpressionTickets()
{
    s_scripts->result = QStringLiteral("true");
    s_scripts->calls.clear();
    const QString job = makeJob(QStringLiteral("0000C"), QStringLiteral("c.pdf"));
    // Supplies a flow "F1" and a connection "9" without masks; the filter is made by hand below
    // and just refers to them.
    ConnectionFixture fixture({});

    DVCore::ScriptExpressionFilter filter({QStringLiteral("x")});
    // The filter borrows the flow, which the fixture goes on owning, so the fixture has to stay
    // alive as long as the filter may evaluate with it.
    filter.flow = fixture.flow.get();
    filter.objectId = QStringLiteral("9");
    QVERIFY(filter.acceptFile(QFileInfo(job)));
    QCOMPARE(s_scripts->calls.constLast().flowId, QStringLiteral("F1"));
    QCOMPARE(s_scripts->calls.constLast().elementId, QStringLiteral("9"));
    QCOMPARE(s_scripts->calls.constLast().liveTickets, 1); // the job's ticket, alive while evaluated
    QCOMPARE(liveTickets(), 0);                             // and released after

    // Without a flow the element id is not passed.
    filter.flow = nullptr;
    QVERIFY(filter.acceptFile(QFileInfo(job)));
    QVERIFY(s_scripts->calls.constLast().elementId.isEmpty());

    // No ticket for the file: refused without evaluating.
    s_scripts->calls.clear();
    // Two ways to have no ticket: a name without a job prefix, and a prefix for which no ticket
    // was saved. The fake would answer "true", so a refusal with no recorded call shows that the
    // filter stopped before the evaluator.
    QVERIFY(!filter.acceptFile(QFileInfo(m_root->filePath(QStringLiteral("jobs/plain.pdf")))));
    QVERIFY(!filter.acceptFile(QFileInfo(m_root->filePath(QStringLiteral("jobs/_0ZZZZ_gone.pdf")))));
    QVERIFY(s_scripts->calls.isEmpty());

    // With an empty ticket (folders that are no jobs yet) any path works.
    filter.useEmptyTicket = true;
    // Nothing is created at this path. The filter makes a ticket of its own and enters the path as
    // its active file, which is what the recorded call shows.
    const QString folder = m_root->filePath(QStringLiteral("hierarchy/level"));
    QVERIFY(filter.acceptFile(QFileInfo(folder)));
    QCOMPARE(s_scripts->calls.constLast().activeFile, folder);

    // An empty expression refuses; the ticket is released on that path too.
    DVCore::ScriptExpressionFilter empty({});
    QVERIFY(!empty.acceptFile(QFileInfo(job)));
    QCOMPARE(liveTickets(), 0);
}

void tst_FileFilter::conditionWithVariables()
{
    const QString job = makeJob(QStringLiteral("0000D"), QStringLiteral("d.pdf"));
    FlowObject connection;
    std::unique_ptr<DVCore::ConditionWithVariablesFilter> filter;
    {
        // The inner scope ends the fixture, and with it the owning flow pointer, before the filter
        // is used.
        ConnectionFixture fixture(maskFields("IncludeMask", "cond:"));
        connection = fixture.connection;
        filter.reset(new DVCore::ConditionWithVariablesFilter(fixture.connection, QStringLiteral("IncludeMask")));
    }
    // The filter keeps its own handle: the element outlives the fixture.
    QCOMPARE(filter->getFilterType(), 6);
    QCOMPARE(filter->fieldName, QStringLiteral("IncludeMask"));
    // The first four accept and the rest refuse, the empty text among them. The rule is the same
    // as for script results.
    const QStringList verdicts{"true", "TRUE", "yes", "1", "false", "no", "0", ""};
    for (const QString &verdict : verdicts) {
        s_variables->result = verdict;
        // Cleared for each verdict, so the count of 1 below means exactly one evaluation per
        // check, with no verdict reused from the round before.
        s_variables->calls.clear();
        const bool expected = verdict.toLower() == QLatin1String("true") || verdict == QLatin1String("1")
            || verdict.toLower() == QLatin1String("yes");
        QCOMPARE(filter->acceptFile(QFileInfo(job)), expected);
        QCOMPARE(s_variables->calls.size(), 1);
        QCOMPARE(s_variables->calls.constFirst().activeFile, job);
        QCOMPARE(s_variables->calls.constFirst().elementId, QStringLiteral("9"));
        QCOMPARE(s_variables->calls.constFirst().liveTickets, 1);
        QCOMPARE(liveTickets(), 0);
    }
    s_variables->calls.clear();
    s_variables->result = QStringLiteral("true");
    // The fake is set to answer "true" here, so the refusal can only come from the missing ticket.
    // With an empty ticket allowed, the same path passes below.
    QVERIFY(!filter->acceptFile(QFileInfo(QStringLiteral("/jobs/no-prefix.pdf"))));
    QVERIFY(s_variables->calls.isEmpty());
    filter->useEmptyTicket = true;
    QVERIFY(filter->acceptFile(QFileInfo(QStringLiteral("/jobs/no-prefix.pdf"))));
}

void tst_FileFilter::fileMasks_data()
{
    QTest::addColumn<QString>("include");
    QTest::addColumn<QString>("exclude");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    // A file passes when the include mask takes it and the exclude mask does not. A missing
    // include mask takes everything, and a missing exclude mask takes nothing.
    QTest::newRow("no masks") << "" << "" << "a.txt" << true;
    QTest::newRow("all files") << "All Files" << "No Files" << "a.txt" << true;
    QTest::newRow("all other files") << "All Other Files" << "" << "a.txt" << true;
    QTest::newRow("lower case choice") << "no files" << "" << "a.txt" << false;
    QTest::newRow("no files") << "No Files" << "" << "a.txt" << false;
    QTest::newRow("upper case choice") << "NO FILES" << "ALL OTHER FILES" << "a.txt" << false;
    // Fixed choices ignore case but are not trimmed. With the extra space this text is neither a
    // choice nor a readable list, so it counts as no mask and the file passes.
    QTest::newRow("choice with a space more is none") << "No Files " << "" << "a.txt" << true;
    // Lowered by Unicode's rules: "\u0130" becomes two characters.
    QTest::newRow("dotted capital I is no choice") << QString::fromUtf8("No F\xc4\xb0les") << "" << "a.txt" << true;
    QTest::newRow("exclude all") << "" << "All Files" << "a.txt" << false;
    QTest::newRow("include pattern") << "list:patterns:*.pdf" << "" << "a.PDF" << true;
    QTest::newRow("include pattern refuses") << "list:patterns:*.pdf" << "" << "a.txt" << false;
    // "secret.pdf" fits the include mask first and is then dropped by the exclude mask, so
    // exclusion has the last word.
    QTest::newRow("excluded by pattern") << "list:patterns:*.pdf" << "list:filepatterns:secret*" << "secret.pdf"
                                         << false;
    QTest::newRow("not excluded") << "list:patterns:*.pdf" << "list:filepatterns:secret*" << "public.pdf" << true;
    // One value may hold several patterns with a semicolon between them; "x.tiff" fits the second.
    QTest::newRow("types") << "list:types:*.tif;*.tiff" << "" << "x.tiff" << true;
    QTest::newRow("regexp") << "list:regexp:/^r.*\\.pdf$/i" << "" << "Report.pdf" << true;
    QTest::newRow("unreadable list counts as none") << "garbage" << "garbage" << "a.txt" << true;
    QTest::newRow("unknown list kind counts as none") << "list:other:x" << "" << "a.txt" << true;
    QTest::newRow("condition true") << "cond:" << "" << "a.txt" << true;
    // The same true verdict that lets a file in through the include mask keeps it out when the
    // condition stands in the exclude mask.
    QTest::newRow("condition excludes") << "" << "cond:" << "a.txt" << false;
    QTest::newRow("script expression") << "list:scriptexp:true" << "" << "a.txt" << true;
}

void tst_FileFilter::fileMasks()
{
    QFETCH(QString, include);
    QFETCH(QString, exclude);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    // Earlier tests leave other results in the fakes, so both are set to accept here; the
    // condition and script rows rely on it.
    s_variables->result = QStringLiteral("true");
    s_scripts->result = QStringLiteral("yes");
    ConnectionFixture fixture(maskFields("IncludeMask", include) + maskFields("ExcludeMask", exclude));
    // The job needs a saved ticket for the condition and script rows; the other masks judge by the
    // name alone.
    const QString job = makeJob(QStringLiteral("0000E"), name);
    QCOMPARE(FlowObjectFilters::checkFileFilters(fixture.connection, QFileInfo(job)), accepted);
    QCOMPARE(liveTickets(), 0);

    // Both pointers are filled even when the connection has no masks, and the caller owns the two
    // filters. The folder counterpart differs: it may leave a pointer null, as maskFilters()
    // shows.
    IFileFilter *in = nullptr;
    IFileFilter *out = nullptr;
    FileFilter::getFromActionFileFilters(fixture.connection, in, out);
    QVERIFY(in);
    QVERIFY(out);
    delete in;
    delete out;
}

void tst_FileFilter::fileMaskEditsTakeEffect()
{
    // The same masks checked again and again, then changed: each check
    // follows the mask as it is at that moment, also after many checks of
    // the text it had before.
    ConnectionFixture fixture(maskFields("IncludeMask", "list:types:*.pdf")
                              + maskFields("ExcludeMask", "list:patterns:secret*"));
    const QFileInfo pdf(makeJob(QStringLiteral("0000F"), QStringLiteral("a.pdf")));
    const QFileInfo text(makeJob(QStringLiteral("0000G"), QStringLiteral("a.txt")));
    const QFileInfo secret(makeJob(QStringLiteral("0000H"), QStringLiteral("secret.txt")));
    // Repeated so that the later rounds can meet filters kept from the first one. The edits that
    // follow then show whether such a filter is wrongly used for the new text.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(FlowObjectFilters::checkFileFilters(fixture.connection, pdf));
        QVERIFY(!FlowObjectFilters::checkFileFilters(fixture.connection, text));
    }
    // The field is changed in place through the same connection handle, so nothing but its text
    // tells the filters that the mask is new.
    fixture.connection.getField(QStringLiteral("IncludeMask"), false)
        .setValue(listValue(QStringLiteral("types"), {QStringLiteral("*.txt")}));
    QVERIFY(!FlowObjectFilters::checkFileFilters(fixture.connection, pdf));
    QVERIFY(FlowObjectFilters::checkFileFilters(fixture.connection, text));
    // "secret.txt" now fits the include mask, so this refusal comes from the exclude mask, which
    // was not touched. Setting that one to "No Files" lets the same file through.
    QVERIFY(!FlowObjectFilters::checkFileFilters(fixture.connection, secret));
    fixture.connection.getField(QStringLiteral("ExcludeMask"), false).setValue(QStringLiteral("No Files"));
    QVERIFY(FlowObjectFilters::checkFileFilters(fixture.connection, secret));
    fixture.connection.getField(QStringLiteral("IncludeMask"), false).setValue(QStringLiteral("No Files"));
    QVERIFY(!FlowObjectFilters::checkFileFilters(fixture.connection, text));
    // A mask that is gone includes all files again.
    fixture.connection.removeField(QStringLiteral("IncludeMask"));
    QVERIFY(FlowObjectFilters::checkFileFilters(fixture.connection, pdf));
}

void tst_FileFilter::fileMasksFromTwoThreads()
{
    // Two job threads check the same connections at once, each for other
    // files: every verdict is the one a single thread gets.
    ConnectionFixture images(maskFields("IncludeMask", "list:types:*.tif;*.tiff|*.jpg;*.jpeg")
                             + maskFields("ExcludeMask", "list:types:*.pdf"));
    // In the table below, the first flag is the verdict expected from the images connection and
    // the second the one from this connection. "Report.pdf" fits here because the expression
    // ignores case.
    ConnectionFixture reports(maskFields("IncludeMask", "list:regexp:/^r.*\\.pdf$/i"));
    // Paths, not file infos: a QFileInfo fills its cache on first use and
    // belongs to one thread, as each job's does.
    const QList<QPair<QString, QPair<bool, bool>>> jobs{
        {makeJob(QStringLiteral("0000J"), QStringLiteral("photo.JPG")), {true, false}},
        {makeJob(QStringLiteral("0000K"), QStringLiteral("Report.pdf")), {false, true}},
        {makeJob(QStringLiteral("0000L"), QStringLiteral("scan.tiff")), {true, false}},
        {makeJob(QStringLiteral("0000M"), QStringLiteral("notes.txt")), {false, false}},
    };
    // Both threads count their wrong verdicts here. The result is checked once, on the test's own
    // thread, and not with test macros inside the worker.
    std::atomic<int> wrong{0};
    // The start value shifts the order of the jobs: in round 0 one thread takes job 0 and the
    // other job 1, so in the same round they hold different files. After job 3 the modulo starts
    // over.
    const auto check = [&](int first) {
        for (int round = 0; round < 500; ++round) {
            const auto &job = jobs.at((first + round) % jobs.size());
            const QFileInfo file(job.first);
            if (FlowObjectFilters::checkFileFilters(images.connection, file) != job.second.first
                || FlowObjectFilters::checkFileFilters(reports.connection, file) != job.second.second)
                wrong.fetch_add(1);
        }
    };
    // The lambda holds references to locals of this function, so the thread has to finish before
    // the function returns. The wait below sees to that, and also makes the final count complete.
    std::unique_ptr<QThread> other(QThread::create(check, 1));
    other->start();
    check(0);
    QVERIFY(other->wait(60000));
    QCOMPARE(wrong.load(), 0);
}

void tst_FileFilter::manyDistinctMasks_data()
{
    // Masks checked before the connections: with one more, the thread's
    // cache of filters starts again between a connection's include and
    // exclude look-ups; without, between two connections.
    QTest::addColumn<int>("before");
    // Each connection looks up its include text and then its exclude text. With 0 extra masks the
    // includes are look-ups 1, 3, 5 and so on; with 1 extra they move to 2, 4, 6, so a restart
    // after a fixed number of texts falls on the other side of the pair.
    QTest::newRow("cache starts again between two connections") << 0;
    QTest::newRow("cache starts again inside a check") << 1;
}

void tst_FileFilter::manyDistinctMasks()
{
    // 300 connections, each with an include and an exclude mask of its own
    // (more texts than a thread keeps filters for), checked on a thread of
    // their own so that the cache starts empty. Every verdict is right, and
    // no filter in use is freed (a build with the address sanitizer tells).
    QFETCH(int, before);
    // With two masks each, this makes 600 different texts, or 601 with the extra one.
    constexpr int kConnections = 300;
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("F1")));
    addObject(*flow, "1", "object", {"Type=Folder"});
    addObject(*flow, "2", "object", {"Type=Folder"});
    QList<FlowObject> connections;
    // The extra connections come first in the list, so connection i of the main group is found at
    // index before + i. Their ids start at 10 and those of the main group at 100, which keeps them
    // apart while there are fewer than 90 extras.
    for (int i = 0; i < before; ++i)
        connections.append(addObject(*flow, QString::number(10 + i), "connection",
                                     QStringList{"Type=Filter", "Sourceobject=1", "Destobject=2", "Hold=No"}
                                         + maskFields("IncludeMask", QStringLiteral("list:patterns:*.first%1").arg(i))));
    for (int i = 0; i < kConnections; ++i)
        connections.append(addObject(
            *flow, QString::number(100 + i), "connection",
            QStringList{"Type=Filter", "Sourceobject=1", "Destobject=2", "Hold=No"}
                + maskFields("IncludeMask", QStringLiteral("list:patterns:*.in%1").arg(i))
                + maskFields("ExcludeMask", QStringLiteral("list:filepatterns:skip-%1*").arg(i))));
    QStringList wrong;
    const auto check = [&] {
        // The second round asks again for texts from the first, when the cache has already started
        // over, so filters have to be made anew and still give the right answers.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < before; ++i)
                FlowObjectFilters::checkFileFilters(connections.at(i), QFileInfo(QStringLiteral("/jobs/a.first0")));
            for (int i = 0; i < kConnections; ++i) {
                const FlowObject &connection = connections.at(before + i);
                // For i = 5: "keep.in5" fits "*.in5" and not "skip-5*", so it passes; "skip-5.in5"
                // fits both and is refused; "keep.in6" does not fit the include mask. The exclude
                // pattern begins at "skip", so it works only once the job prefix is off.
                const QString kept = QStringLiteral("/jobs/_0000A_keep.in%1").arg(i);
                const QString skipped = QStringLiteral("/jobs/_0000B_skip-%1.in%1").arg(i);
                const QString other = QStringLiteral("/jobs/_0000C_keep.in%1").arg(i + 1);
                if (!FlowObjectFilters::checkFileFilters(connection, QFileInfo(kept)))
                    wrong << kept;
                if (FlowObjectFilters::checkFileFilters(connection, QFileInfo(skipped)))
                    wrong << skipped;
                if (FlowObjectFilters::checkFileFilters(connection, QFileInfo(other)))
                    wrong << other;
            }
        }
    };
    // The list of wrong names is written by this thread alone and read after the wait, so it needs
    // no lock.
    std::unique_ptr<QThread> thread(QThread::create(check));
    thread->start();
    QVERIFY(thread->wait(120000));
    // At most ten names go into the message, as one broken rule could list hundreds.
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(QLatin1Char(','))));
}

void tst_FileFilter::folderMasks_data()
{
    QTest::addColumn<QString>("include");
    QTest::addColumn<QString>("exclude");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("jobIsFolder");
    QTest::addColumn<bool>("passes");
    // The include mask is tried on the top folder only, the exclude mask on each folder level. The
    // last part of the path is a level only when the job is itself a folder.
    QTest::newRow("no masks") << "" << "" << "/a/b/x.pdf" << false << true;
    QTest::newRow("include on top level") << "list:folderpatterns:a*" << "" << "/abc/def/x.pdf" << false << true;
    // The levels are "abc" and "def". Only "abc" is held against "d*", so the fitting name further
    // down does not help.
    QTest::newRow("include ignores deeper levels") << "list:folderpatterns:d*" << "" << "/abc/def/x.pdf" << false
                                                   << false;
    QTest::newRow("exclude on any level") << "list:folderpatterns:a*" << "list:folderpatterns:DEF"
                                          << "/abc/def/x.pdf" << false << false;
    QTest::newRow("exclude not matching") << "" << "list:folderpatterns:zzz" << "/abc/def/x.pdf" << false << true;
    // A path without folders gives the masks nothing to judge, so even a pair of masks that would
    // refuse any folder lets the job through.
    QTest::newRow("bare file name: no folder level") << "No Folders" << "All Folders" << "x.pdf" << false << true;
    QTest::newRow("file name is no level") << "" << "list:folderpatterns:x.pdf" << "/a/x.pdf" << false << true;
    QTest::newRow("job folder is a level") << "" << "list:folderpatterns:x" << "/a/x" << true << false;
    QTest::newRow("job folder at the top") << "list:folderpatterns:job" << "" << "job" << true << true;
    QTest::newRow("job folder at the top refused") << "list:folderpatterns:other" << "" << "job" << true << false;
    QTest::newRow("all folders") << "All Folders" << "No Folders" << "/a/x.pdf" << false << true;
    QTest::newRow("no folders") << "No Folders" << "" << "/a/x.pdf" << false << false;
    // This choice needs the sibling connections to tell which folders are the others. The test
    // passes none, so it accepts nothing; allOtherFolders() covers the case with siblings.
    QTest::newRow("all other folders alone") << "All Other Folders" << "" << "/a/x.pdf" << false << false;
    // The mask holds one empty pattern, which fits an empty name. The double slash gives such a
    // level between "a" and the file, so the job is excluded; with a single slash there is none.
    QTest::newRow("empty level kept") << "" << "list:folderpatterns:" << "a//x.pdf" << false << false;
    QTest::newRow("no empty level") << "" << "list:folderpatterns:" << "a/x.pdf" << false << true;
    QTest::newRow("unreadable lists") << "junk" << "junk" << "/a/x.pdf" << false << true;
}

void tst_FileFilter::folderMasks()
{
    QFETCH(QString, include);
    QFETCH(QString, exclude);
    QFETCH(QString, relativePath);
    QFETCH(bool, jobIsFolder);
    QFETCH(bool, passes);
    ConnectionFixture fixture(maskFields("IncludeFolderMask", include) + maskFields("ExcludeFolderMask", exclude));
    // The file is the same in each row; the verdict follows from the relative path and the folder
    // flag.
    QCOMPARE(FlowObjectFilters::checkFolderFilters(fixture.connection, QFileInfo(QStringLiteral("/in/x.pdf")),
                                                   relativePath, jobIsFolder, nullptr),
             passes);
}

void tst_FileFilter::allOtherFolders()
{
    // Element 4 sends to three connections: one for folders "a*", one for
    // "All Other Folders", one without folder masks.
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("F1")));
    addObject(*flow, "4", "object", {"Type=Folder"});
    addObject(*flow, "5", "object", {"Type=Folder"});
    const FlowObject forA = addObject(*flow, "10", "connection",
                                      {"Type=Filter", "Sourceobject=4", "Destobject=5", "Hold=No",
                                       "IncludeFolderMask=" + listValue("folderpatterns", {"a*"})});
    const FlowObject others = addObject(*flow, "11", "connection",
                                        {"Type=Filter", "Sourceobject=4", "Destobject=5", "Hold=No",
                                         "IncludeFolderMask=All Other Folders"});
    // The siblings as a caller would pass them: all connections leaving element 4, including the
    // one being checked.
    const QList<FlowObject> both{forA, others};
    const QFileInfo file(QStringLiteral("/in/x.pdf"));

    // "/abc" is claimed by the mask "a*" of the sibling, so it is not one of the other folders.
    // "/xyz" is claimed by none and passes, but only while the list of siblings is given.
    QVERIFY(!FlowObjectFilters::checkFolderFilters(others, file, "/abc/x.pdf", false, &both));
    QVERIFY(FlowObjectFilters::checkFolderFilters(others, file, "/xyz/x.pdf", false, &both));
    QVERIFY(!FlowObjectFilters::checkFolderFilters(others, file, "/xyz/x.pdf", false, nullptr));
    // Without a folder level there is nothing to claim, so the job passes as it does with other
    // masks.
    QVERIFY(FlowObjectFilters::checkFolderFilters(others, file, "x.pdf", false, &both));
    QVERIFY(FlowObjectFilters::checkFolderFilters(forA, file, "/abc/x.pdf", false, &both));
    QVERIFY(!FlowObjectFilters::checkFolderFilters(forA, file, "/xyz/x.pdf", false, &both));

    // Through the element: some connection passes each job.
    const FlowObject element = flow->getFlowObject(QStringLiteral("4"));
    const QString job = makeJob(QStringLiteral("0000F"), QStringLiteral("x.pdf"));
    QVERIFY(FlowObjectFilters::canTransmitFile(element, QFileInfo(job), "/abc/x.pdf", false, nullptr));
    // Connection 10 refuses "/xyz", and connection 11 would refuse it as well without its
    // siblings. No list is passed here, so the call on the element has to supply the siblings
    // itself.
    QVERIFY(FlowObjectFilters::canTransmitFile(element, QFileInfo(job), "/xyz/x.pdf", false, nullptr));
    // A connection without folder masks passes everything, so "All Other
    // Folders" then passes nothing.
    const FlowObject plain = addObject(*flow, "12", "connection",
                                       {"Type=Filter", "Sourceobject=4", "Destobject=5", "Hold=No"});
    const QList<FlowObject> three{forA, others, plain};
    QVERIFY(!FlowObjectFilters::checkFolderFilters(others, file, "/xyz/x.pdf", false, &three));
}

void tst_FileFilter::canTransmitFile()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("F1")));
    addObject(*flow, "4", "object", {"Type=Folder"});
    addObject(*flow, "5", "object", {"Type=Folder"});
    addObject(*flow, "6", "object", {"Type=Folder"});
    // Takes PDF files into element 5, except those from a folder "private". The second connection
    // takes text files into element 6 and has no folder masks.
    const FlowObject pdf = addObject(*flow, "10", "connection",
                                     {"Type=Filter", "Sourceobject=4", "Destobject=5", "Hold=No",
                                      "IncludeMask=" + listValue("patterns", {"*.pdf"}),
                                      "ExcludeFolderMask=" + listValue("folderpatterns", {"private"})});
    addObject(*flow, "11", "connection",
              {"Type=Filter", "Sourceobject=4", "Destobject=6", "Hold=No",
               "IncludeMask=" + listValue("patterns", {"*.txt"})});

    // Without a relative path the connection takes the job's recorded one.
    const QString privateJob = makeJob(QStringLiteral("0000G"), QStringLiteral("a.pdf"), "/private/a.pdf");
    const QString publicJob = makeJob(QStringLiteral("0000H"), QStringLiteral("b.pdf"), "/public/b.pdf");
    // The empty path makes the check read "/private/a.pdf" from the job's ticket, and "private" is
    // an excluded level. Two lines further down, the same job passes because the path given by the
    // caller takes the place of the recorded one.
    QVERIFY(!FlowObjectFilters::canTransmitFile(pdf, QFileInfo(privateJob), QString(), false, nullptr));
    QVERIFY(FlowObjectFilters::canTransmitFile(pdf, QFileInfo(publicJob), QString(), false, nullptr));
    QVERIFY(FlowObjectFilters::canTransmitFile(pdf, QFileInfo(privateJob), "/other/a.pdf", false, nullptr));
    // Reading the recorded path loads the job's ticket, which must be released again after
    // accepting and after refusing.
    QCOMPARE(liveTickets(), 0);

    const FlowObject source = flow->getFlowObject(QStringLiteral("4"));
    const QString text = makeJob(QStringLiteral("0000J"), QStringLiteral("c.txt"), "/private/c.txt");
    const QString image = makeJob(QStringLiteral("0000K"), QStringLiteral("d.jpg"), "/public/d.jpg");
    // An element passes a job when one of its connections does. The text file goes through
    // connection 11, because the exclusion of "private" belongs to connection 10 only; the image
    // below fits neither.
    QVERIFY(FlowObjectFilters::canTransmitFile(source, QFileInfo(text), QString(), false, nullptr));
    QVERIFY(FlowObjectFilters::canTransmitFile(source, QFileInfo(publicJob), QString(), false, nullptr));
    QVERIFY(!FlowObjectFilters::canTransmitFile(source, QFileInfo(image), QString(), false, nullptr));
    // No outgoing connections, or neither element nor connection: false.
    QVERIFY(!FlowObjectFilters::canTransmitFile(flow->getFlowObject(QStringLiteral("5")), QFileInfo(text),
                                                QString(), false, nullptr));
    QVERIFY(!FlowObjectFilters::canTransmitFile(flow->getHeader(), QFileInfo(text), QString(), false, nullptr));
    QCOMPARE(liveTickets(), 0);

    // The kind the caller gives reaches the connection's file filters: a
    // job folder's connection passes a name that stands for a folder.
    const FlowObject folders = addObject(*flow, "12", "connection",
                                         {"Type=Filter", "Sourceobject=5", "Destobject=6", "Hold=No",
                                          "IncludeMask=" + listValue("types", {"Job Folder"})});
    // Element 5 has had an outgoing connection since the statement above, so the earlier check
    // that it passes nothing has to stay ahead of this part.
    QTemporaryDir empty; // nothing stands at the job's name
    const QFileInfo folderJob(empty.filePath(QStringLiteral("_0000L_job")));
    // Variables are needed because the kind is passed by pointer; leaving the pointer out means
    // that the filter looks at the item itself.
    const bool isFolder = true;
    const bool isFile = false;
    // The flag that the job is a folder serves only to count the folder levels. It does not reach
    // the file filters, so without the kind they look at the disk, find nothing and refuse.
    QVERIFY(!FlowObjectFilters::canTransmitFile(folders, folderJob, "/job", true, nullptr));
    QVERIFY(FlowObjectFilters::canTransmitFile(folders, folderJob, "/job", true, nullptr, &isFolder));
    QVERIFY(!FlowObjectFilters::canTransmitFile(folders, folderJob, "/job", false, nullptr, &isFile));
    QVERIFY(FlowObjectFilters::canTransmitFile(flow->getFlowObject(QStringLiteral("5")), folderJob, "/job",
                                               true, nullptr, &isFolder));
}

void tst_FileFilter::acceptFile_data()
{
    // Element 4 of type `type` with connections to 5, 6 and 7 (written
    // "Type/Hold" each; fewer when the list is shorter); `problems` lists
    // the elements recorded as failing. The tested object is "4", or a
    // connection ("15" is the one into 5).
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("connections");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QString>("tested");
    QTest::addColumn<bool>("accepts");

    // A connection is closed when its type is Filter, Move or TrafficLight and its Hold is exactly
    // "Yes".
    QTest::newRow("filter connection holding") << "Compress" << QStringList{"Filter/Yes"} << QStringList{} << "15"
                                               << false;
    QTest::newRow("move connection open") << "Compress" << QStringList{"Move/No"} << QStringList{} << "15" << true;
    QTest::newRow("traffic light holding") << "Compress" << QStringList{"TrafficLight/Yes"} << QStringList{}
                                           << "15" << false;
    QTest::newRow("hold is exact") << "Compress" << QStringList{"Move/yes"} << QStringList{} << "15" << true;
    QTest::newRow("other connection kinds never hold") << "Compress" << QStringList{"NoOp/Yes"} << QStringList{}
                                                       << "15" << true;
    QTest::newRow("no connections") << "Compress" << QStringList{} << QStringList{} << "4" << true;
    QTest::newRow("all open") << "Compress" << QStringList{"Filter/No", "Filter/No"} << QStringList{} << "4"
                              << true;
    // The type of the first connection sets the rule for an element: with Filter all of them must
    // be open, so the holding one into 6 closes the element. With Move first, as in the next rows,
    // a single open one is enough.
    QTest::newRow("filter first, one closed") << "Compress" << QStringList{"Filter/No", "Filter/Yes", "Move/No"}
                                              << QStringList{} << "4" << false;
    QTest::newRow("move first, one open") << "Compress" << QStringList{"Move/Yes", "Filter/Yes", "Move/No"}
                                          << QStringList{} << "4" << true;
    QTest::newRow("move first, none open") << "Compress" << QStringList{"Move/Yes", "Filter/Yes"}
                                           << QStringList{} << "4" << false;
    // A connection into a failing element counts as closed when the source element is asked. Asked
    // directly, as in the last row, the connection looks at its own Hold and not at its
    // destination.
    QTest::newRow("failing destination closes") << "Compress" << QStringList{"Filter/No", "Filter/No"}
                                                << QStringList{"6"} << "4" << false;
    QTest::newRow("move first, other destination open") << "Compress" << QStringList{"Move/No", "Move/No"}
                                                        << QStringList{"5"} << "4" << true;
    QTest::newRow("failing element") << "Compress" << QStringList{} << QStringList{"4"} << "4" << false;
    // A folder takes files whatever its connections do, and refuses only when it is recorded as
    // failing itself.
    QTest::newRow("folder accepts") << "Folder" << QStringList{"Filter/Yes"} << QStringList{} << "4" << true;
    QTest::newRow("failing folder") << "Folder" << QStringList{} << QStringList{"4"} << "4" << false;
    QTest::newRow("connection into a failing element") << "Compress" << QStringList{"Move/No"}
                                                       << QStringList{"5"} << "15" << true;
}

void tst_FileFilter::acceptFile()
{
    QFETCH(QString, type);
    QFETCH(QStringList, connections);
    QFETCH(QStringList, problems);
    QFETCH(QString, tested);
    QFETCH(bool, accepts);

    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("F1")));
    addObject(*flow, "4", "object", {"Type=" + type});
    // Entry i becomes target 5 + i and connection 15 + i: for i = 1 that is "16" into "6". The ids
    // stay distinct for up to ten connections.
    for (int i = 0; i < connections.size(); ++i) {
        const QString target = QString::number(5 + i);
        addObject(*flow, target, "object", {"Type=Compress"});
        addObject(*flow, QString::number(15 + i), "connection",
                  {"Type=" + connections[i].section('/', 0, 0), "Hold=" + connections[i].section('/', 1),
                   "Sourceobject=4", "Destobject=" + target});
    }
    DVCore::ProblemProcessManager *problemsManager = DVCore::ProblemProcessManager::instance();
    for (const QString &id : std::as_const(problems))
        problemsManager->addProblemObject(flow.get(), id, QStringLiteral("Compress"), QString(),
                                          QStringLiteral("fails"), nullptr);
    // The verdict is kept and the recorded problems are dropped before it is compared, because
    // QCOMPARE returns at once on failure. All rows use the flow id "F1", so problems left behind
    // would spill into the next row.
    const bool result = FlowObjectFilters::acceptFile(flow->getFlowObject(tested));
    problemsManager->resetFlow(QStringLiteral("F1"));
    QCOMPARE(result, accepts);
    // Anything that is neither element nor connection accepts.
    QVERIFY(FlowObjectFilters::acceptFile(flow->getHeader()));
}

void tst_FileFilter::maskFilters_data()
{
    QTest::addColumn<QString>("which"); // "skip", "only", "metadata", "folderInclude", "folderExclude"
    QTest::addColumn<QString>("value");  // "" no field
    QTest::addColumn<int>("type");       // -1 null
    // Types 0 and 1 are the fixed choices for all and for none; the rest are the numbers from
    // factory_data(). A missing or unreadable mask gives null, which the caller has to expect.
    QTest::newRow("skip missing") << "skip" << "" << -1;
    QTest::newRow("skip all") << "skip" << "All Folders" << 0;
    QTest::newRow("skip none") << "skip" << "no folders" << 1;
    QTest::newRow("skip list") << "skip" << "list:folderpatterns:tmp*" << 2;
    QTest::newRow("skip unreadable") << "skip" << "junk" << -1;
    QTest::newRow("only all") << "only" << "all folders" << 0;
    QTest::newRow("only regexp") << "only" << "list:regexp:a+" << 4;
    QTest::newRow("only missing") << "only" << "" << -1;
    QTest::newRow("metadata list") << "metadata" << "list:patterns:*.xml" << 2;
    // The metadata mask is read as a list only, so a text that is a fixed choice elsewhere is
    // unreadable here.
    QTest::newRow("metadata has no fixed choices") << "metadata" << "All Folders" << -1;
    QTest::newRow("metadata missing") << "metadata" << "" << -1;
    // Gives the same type as "No Folders", which fits the refusal in folderMasks() when no
    // siblings are known.
    QTest::newRow("folder include all other") << "folderInclude" << "All Other Folders" << 1;
    QTest::newRow("folder include missing") << "folderInclude" << "" << -1;
    QTest::newRow("folder exclude all") << "folderExclude" << "All Folders" << 0;
    // This choice is known for the include mask only. In the exclude mask the text is read as a
    // list, which fails and gives null.
    QTest::newRow("folder exclude all other is a list") << "folderExclude" << "All Other Folders" << -1;
    QTest::newRow("folder exclude types") << "folderExclude" << "list:types:Job Folder" << 3;
}

void tst_FileFilter::maskFilters()
{
    QFETCH(QString, which);
    QFETCH(QString, value);
    QFETCH(int, type);
    // Maps the short name in the table to the field that is written to the element; for the
    // metadata filter the field name is also passed in the call.
    const QMap<QString, QString> fields{{"skip", "SkipTheseFolders"},
                                        {"only", "ProcessOnlyTheseFolders"},
                                        {"metadata", "PickupMask"},
                                        {"folderInclude", "IncludeFolderMask"},
                                        {"folderExclude", "ExcludeFolderMask"}};
    const QString field = fields.value(which);
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("F1")));
    const FlowObject element = addObject(*flow, "4", "object", QStringList{"Type=Folder"} + maskFields(field, value));
    std::unique_ptr<IFileFilter> filter;
    if (which == QLatin1String("skip")) {
        filter.reset(FileFilter::getSkipFoldersFilter(element));
    } else if (which == QLatin1String("only")) {
        filter.reset(FileFilter::getProcessOnlyFoldersFilter(element));
    } else if (which == QLatin1String("metadata")) {
        filter.reset(FileFilter::getMetadataFilter(element, field));
    } else {
        IFileFilter *include = nullptr;
        IFileFilter *exclude = nullptr;
        // One call makes both filters and hands them to the caller. The one under test goes to the
        // smart pointer and the other is deleted, so each is freed once; either may be null, which
        // delete allows.
        FileFilter::getFromActionFolderFilters(element, include, exclude);
        const bool isInclude = which == QLatin1String("folderInclude");
        filter.reset(isInclude ? include : exclude);
        delete (isInclude ? exclude : include);
    }
    QCOMPARE(filter ? filter->getFilterType() : -1, type);
}

// Runs the tests with a core application only, so no display is needed. The moc file has to be
// included at the end because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_FileFilter)
#include "tst_filefilter.moc"
