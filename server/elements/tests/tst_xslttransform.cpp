/*
 * Runs the XSLT tool end to end on real files: a typical test writes a style sheet and a job,
 * builds a flow whose fields name the style sheet, runs the tool and then checks the result, the
 * folders and the captured log. init() builds a fresh environment and tool for every test and data
 * row, and cleanup() takes them down. setUp() must come before job(), because job() passes the
 * current m_flow on. The expression evaluator and the entity expansion limit belong to the
 * process, not to one test, so they outlast cleanup().
 */
#include "server/elements/xslttransform.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/jobs/ijt.h"
#include "core/metadata/sxml.h"
#include "server/elements/tests/tooltestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;
using TestSupport::LogCapture;

namespace {

const QString kCustom = QStringLiteral("XsltTransform::executeJobImplCustomPart");
// These patterns keep their %1: capture.contains() takes the pattern and its argument separately,
// and failures() compares the stored operation with the bare pattern.
const QString kDone = QStringLiteral("XML file '%1' successfully transformed");
const QString kNoStylesheet = QStringLiteral("XSLT stylesheet '%1' does not exist");
const QString kBadStylesheet = QStringLiteral("Can't parse XSLT stylesheet '%1'");
const QString kBadInput = QStringLiteral("Can't parse input XML file '%1'");
const QString kApplyFailed = QStringLiteral("Error while applying stylesheet to file '%1'");

// Puts the job's root into the result twice, as a copied tree and as its string value. For kJob
// that gives r with its name element under copy, and "Anna" under text, so a test can check both
// the structure and the expanded text.
const QByteArray kCopyStylesheet =
    "<?xml version=\"1.0\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"xml\"/>\n"
    "<xsl:template match=\"/\"><out><copy><xsl:copy-of select=\"/*\"/></copy>"
    "<text><xsl:value-of select=\"/*\"/></text></out></xsl:template>\n"
    "</xsl:stylesheet>\n";

// XML itself does not define nbsp, so the style sheet declares it in its own DTD; without that
// declaration the reference in the template would make it not well-formed. The output tests
// therefore also need entities of a style sheet to be expanded.
QByteArray methodStylesheet(const QByteArray &method)
{
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE xsl:stylesheet [ <!ENTITY nbsp \"&#160;\"> ]>\n"
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
           "<xsl:output method=\""
        + method
        + "\"/>\n"
          "<xsl:template match=\"/\"><html><body><p>Hello&nbsp;<xsl:value-of "
          "select=\"/r/name\"/></p></body></html></xsl:template>\n"
          "</xsl:stylesheet>\n";
}

const QByteArray kJob = "<?xml version=\"1.0\"?><r><name>Anna</name></r>";

// "%jobbase%" in an expression stands for the job's name without its last
// suffix: the expression is evaluated for the job.
class JobNameEvaluator : public IScriptExpressionEvaluator
{
public:
    // Creating the object is enough to make it the instance that expressions are evaluated with.
    JobNameEvaluator() { registerInstance(this); }
    QVariant evaluate(const QString &expression, const Flow *, const QString &, const IJT *ticket,
                      const QString &, ILogInterface *) override
    {
        // Without a job there is no name to fill in, so the expression goes back with its
        // placeholder still in it.
        if (!ticket)
            return expression;
        const QString job = ticket->getActiveAction().getProperty(QStringLiteral("SourceFileName"));
        QString value = expression;
        // completeBaseName() cuts at the last dot only: "_0001A_a.b.xml" gives "_0001A_a.b". The
        // replacement works on a copy, since replace() changes the string it is called on.
        return value.replace(QLatin1String("%jobbase%"), QFileInfo(job).completeBaseName());
    }
};

QString scriptField(const QString &name, const QString &expression)
{
    // The expression is escaped twice, once as text inside ValueDescription and once more with
    // that whole element, which has to be the text of the field and not a child element. An "a&b"
    // becomes "a&amp;b" here and "a&amp;amp;b" in the finished field.
    const QString value =
        QStringLiteral("<ValueDescription Type=\"scriptexp\"><Value>%1</Value></ValueDescription>")
            .arg(expression.toHtmlEscaped());
    return QStringLiteral("<%1 Subtype=\"scriptexp\">%2</%1>").arg(name, value.toHtmlEscaped());
}

} // namespace

// Qt Test runs the private slots as tests, apart from its hooks (initTestCase, init, cleanup) and
// the _data functions. A test with a _data function runs once per row, with init() and cleanup()
// around each row.
class tst_XsltTransform : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constants();
    void outputName_data();
    void outputName();
    void transformsWithFileType();
    void emptyFileTypeKeepsName();
    void outputMethod_data();
    void outputMethod();
    void stylesheetFromExpression();
    void failures_data();
    void failures();
    void outsideContentStaysOutside_data();
    void outsideContentStaysOutside();
    void internalEntitiesAreExpanded();
    void entityExpansionIsBounded_data();
    void entityExpansionIsBounded();
    void stylesheetCannotWriteFiles();
    void stylesheetCannotUseNetwork();
    void otherThreadsKeepUsingLibxml();

private:
    // Not a Qt Test hook: a test calls it itself, with the fields it needs. It stands outside the
    // slots section so that it is not run as a test.
    void setUp(const QString &fields);
    QString writeStylesheet(const QByteArray &content, const QString &name = QStringLiteral("s.xsl"));
    PluginTest::Job job(const QString &name, const QByteArray &content);

    std::unique_ptr<ToolTest::Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<XsltTransform> m_tool;
    QString m_styles;
};

void tst_XsltTransform::initTestCase()
{
    // Static, because the registered evaluator must still exist when later tests run, long after
    // this function has returned.
    static JobNameEvaluator evaluator; // registered for the whole process
    QCOMPARE(IScriptExpressionEvaluator::instance(), &evaluator);
}

void tst_XsltTransform::init()
{
    // The environment comes first because the style sheet folder is created in it.
    m_env = std::make_unique<ToolTest::Environment>();
    m_styles = m_env->folder(QStringLiteral("styles"));
    m_tool = std::make_unique<XsltTransform>();
    m_tool->initPlugin(FileManager::instance());
}

void tst_XsltTransform::cleanup()
{
    // Takes things down in the reverse order of their creation. A test may already have reset
    // m_tool, as otherThreadsKeepUsingLibxml() does; a second reset then does nothing.
    m_tool.reset();
    m_flow.reset();
    m_env.reset();
}

// The fields are inserted as XML, so callers escape paths with toHtmlEscaped() first; a path with
// an ampersand would otherwise break the flow's XML.
void tst_XsltTransform::setUp(const QString &fields)
{
    m_flow = ToolTest::toolFlow(QStringLiteral("XSLTTransform"), fields, m_env->out);
    QVERIFY(m_flow);
}

QString tst_XsltTransform::writeStylesheet(const QByteArray &content, const QString &name)
{
    const QString path = m_styles + QLatin1Char('/') + name;
    TestSupport::writeFileOrFail(path, content);
    return path;
}

// The job gets a plain pointer to the flow, so setUp() has to run first and m_flow has to stay in
// place while the job is used. The file on disk carries a prefix: "order.xml" is stored as "_",
// the job id and "_order.xml".
PluginTest::Job tst_XsltTransform::job(const QString &name, const QByteArray &content)
{
    return PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(),
                               QStringLiteral("XSLTTransform"), content);
}

void tst_XsltTransform::constants()
{
    QCOMPARE(m_tool->getName(), QStringLiteral("XSLTTransform"));
    QCOMPARE(m_tool->getShortName(), QStringLiteral("XSLT transform"));
    QCOMPARE(m_tool->getTaskCategory(), TaskCategoryDefault);
    QCOMPARE(m_tool->getExecutionMode(), int(ExecutionSerialized));
    QCOMPARE(m_tool->getExecutionGroup(), QStringLiteral("com.tamsel.builtin.XSLTTransform"));
    QVERIFY(m_tool->isReadyForUse());
    QVERIFY(m_tool->acquirePlugin());
    QVERIFY(!m_tool->acquirePlugin()); // one job at a time
    m_tool->releasePlugin();
    // The release must make the tool available again. The last release leaves it free for
    // cleanup().
    QVERIFY(m_tool->acquirePlugin());
    m_tool->releasePlugin();
}

void tst_XsltTransform::outputName_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("last suffix only") << "_0001A_a.b.xml" << "txt" << "_0001A_a.b.txt";
    QTest::newRow("html") << "_0001A_order.xml" << "html" << "_0001A_order.html";
    // An empty type leaves the name untouched, suffix included.
    QTest::newRow("no type") << "_0001A_order.xml" << "" << "_0001A_order.xml";
    QTest::newRow("no suffix") << "_0001A_order" << "csv" << "_0001A_order.csv";
    // Slashes in the type turn into underscores while dots stay, so "x/../../y" ends up as
    // "x_.._.._y". The result remains one file name and cannot lead to another folder.
    QTest::newRow("type with a path") << "_0001A_order.xml" << "x/../../y" << "_0001A_order.x_.._.._y";
}

void tst_XsltTransform::outputName()
{
    QFETCH(QString, job);
    QFETCH(QString, fileType);
    QFETCH(QString, expected);
    QCOMPARE(XsltTransform::outputName(job, fileType), expected);
}

void tst_XsltTransform::transformsWithFileType()
{
    const QString stylesheet = writeStylesheet(kCopyStylesheet);
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet><FileType>txt</FileType>")
              .arg(stylesheet.toHtmlEscaped()));
    // The local variable hides the method of the same name, hence this->job().
    PluginTest::Job job = this->job(QStringLiteral("a.b.xml"), kJob);
    // The capture has to exist before the run to see its messages.
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);

    const QString name = QStringLiteral("_") + job.jobId + QStringLiteral("_a.b.txt");
    // Comparing the whole listing also shows that nothing else was placed in the output folder.
    QCOMPARE(TestSupport::entries(m_env->out), QStringList{name});
    QDomDocument output;
    QVERIFY(output.setContent(TestSupport::readFile(m_env->out + "/" + name)));
    QCOMPARE(output.documentElement().firstChildElement("copy").firstChildElement("r")
                 .firstChildElement("name").text(),
             QStringLiteral("Anna"));
    // After a success the job is gone from its input folder and no working file is left in the
    // temp folder.
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
    QVERIFY(capture.contains(SevProgress, QStringLiteral("Performing XSLT transformation...")));
    QVERIFY(capture.contains(SevInfo, kDone, job.path));
}

void tst_XsltTransform::emptyFileTypeKeepsName()
{
    const QString stylesheet = writeStylesheet(kCopyStylesheet);
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet><FileType></FileType>")
              .arg(stylesheet.toHtmlEscaped()));
    // The .jdf suffix shows that the name is really kept and not given a fixed suffix such as
    // .xml. The missing type is only noted at debug level and the job still finishes.
    PluginTest::Job job = this->job(QStringLiteral("order.jdf"), kJob);
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    QCOMPARE(TestSupport::entries(m_env->out), QStringList{QFileInfo(job.path).fileName()});
    QVERIFY(capture.contains(SevDebug, QStringLiteral("Missing XSLT output file type"), kCustom));
}

void tst_XsltTransform::outputMethod_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("expected");
    // The literal is split before "Anna" because a hex escape takes in all hex digits that follow,
    // and "A" is one: "\xA0A" would be read as a single escape. C2 A0 is the no-break space in
    // UTF-8.
    QTest::newRow("text") << QByteArray("text") << QByteArray("Hello\xC2\xA0" "Anna");
    QTest::newRow("html") << QByteArray("html")
                          << QByteArray("<html><body><p>Hello\xC2\xA0" "Anna</p></body></html>\n");
    QTest::newRow("xml") << QByteArray("xml")
                         << QByteArray("<?xml version=\"1.0\"?>\n"
                                       "<html><body><p>Hello\xC2\xA0" "Anna</p></body></html>\n");
}

void tst_XsltTransform::outputMethod()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, expected);
    const QString stylesheet = writeStylesheet(methodStylesheet(method));
    // The file type stays html for all rows, so the differences in the output can only come from
    // the method in the style sheet and not from the suffix.
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet><FileType>html</FileType>")
              .arg(stylesheet.toHtmlEscaped()));
    PluginTest::Job job = this->job(QStringLiteral("page.xml"), kJob);
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QString placed = m_env->out + QStringLiteral("/_") + job.jobId + QStringLiteral("_page.html");
    QCOMPARE(TestSupport::readFile(placed), expected);
}

void tst_XsltTransform::stylesheetFromExpression()
{
    // One flow serves both jobs below; the path is worked out anew for each of them from the job's
    // own name.
    setUp(scriptField(QStringLiteral("XSLTStylesheet"),
                      m_styles + QStringLiteral("/%jobbase%.xsl")));
    PluginTest::Job present = job(QStringLiteral("known.xml"), kJob);
    // The style sheet can only be written once the job exists, because its name contains the job
    // id: "_<id>_known.xml" asks for "_<id>_known.xsl".
    writeStylesheet(kCopyStylesheet, QFileInfo(present.path).completeBaseName() + ".xsl");
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), present), JobFinished);

    PluginTest::Job missing = job(QStringLiteral("unknown.xml"), kJob);
    const QString resolved =
        m_styles + QLatin1Char('/') + QFileInfo(missing.path).completeBaseName() + ".xsl";
    // Started after the first run, so only messages of the second job can match. The error has to
    // name the resolved path and not the expression.
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), missing), JobFailed);
    QVERIFY2(capture.contains(SevError, kNoStylesheet, resolved), qPrintable(capture.dump()));
    QVERIFY(QFileInfo::exists(m_env->problemPath(missing.path)));
}

void tst_XsltTransform::failures_data()
{
    QTest::addColumn<QByteArray>("stylesheet"); // empty: no style sheet file
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("argument"); // "%job" or "%style"
    QTest::newRow("no style sheet") << QByteArray() << kJob << kNoStylesheet << "%style";
    // Well-formed XML that is no style sheet is reported in the same way as a file that is not XML
    // at all.
    QTest::newRow("style sheet not XSLT")
        << QByteArray("<?xml version=\"1.0\"?><notxslt/>") << kJob << kBadStylesheet << "%style";
    QTest::newRow("style sheet not XML")
        << QByteArray("<xsl:stylesheet") << kJob << kBadStylesheet << "%style";
    QTest::newRow("job not well-formed")
        << kCopyStylesheet << QByteArray("<r><unclosed></r>") << kBadInput << "%job";
    QTest::newRow("job not XML") << kCopyStylesheet << QByteArray("%PDF-1.4") << kBadInput << "%job";
    // This style sheet parses without error and stops only while it runs, so the message is the
    // one for applying it and names the job, not the style sheet.
    QTest::newRow("transformation stops")
        << QByteArray("<?xml version=\"1.0\"?>\n"
                      "<xsl:stylesheet version=\"1.0\" "
                      "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
                      "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message>"
                      "</xsl:template></xsl:stylesheet>\n")
        << kJob << kApplyFailed << "%job";
}

void tst_XsltTransform::failures()
{
    QFETCH(QByteArray, stylesheet);
    QFETCH(QByteArray, job);
    QFETCH(QString, message);
    QFETCH(QString, argument);
    const QString path = stylesheet.isEmpty() ? m_styles + QStringLiteral("/missing.xsl")
                                              : writeStylesheet(stylesheet);
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet><FileType>xml</FileType>")
              .arg(path.toHtmlEscaped()));
    PluginTest::Job input = this->job(QStringLiteral("job.xml"), job);
    // The rows are built without knowing any path, so the placeholders are filled in here, once
    // the job and the style sheet have theirs.
    argument.replace(QLatin1String("%job"), input.path).replace(QLatin1String("%style"), path);
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), input), JobFailed);
    QVERIFY2(capture.contains(SevError, message, argument), qPrintable(capture.dump()));
    QCOMPARE(input.log->getProblemJobInfo()->logMessage.operation, message);
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());
    // The failed job must arrive in the problem folder byte for byte as it came in.
    QCOMPARE(TestSupport::readFile(m_env->problemPath(input.path)), job);
}

void tst_XsltTransform::outsideContentStaysOutside_data()
{
    QTest::addColumn<QString>("doctype"); // "%root" is the test's root folder
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("parses"); // else the job fails, whole
    QTest::newRow("external entity")
        << "<!DOCTYPE r [ <!ENTITY xxe SYSTEM \"file://%root/secret.txt\"> ]>" << "&xxe;" << true;
    // The DTD is not read, so fromdtd has no known declaration, yet the job is still transformed
    // and the reference adds nothing to the output.
    QTest::newRow("external DTD")
        << "<!DOCTYPE r SYSTEM \"file://%root/evil.dtd\">" << "&fromdtd;" << true;
    // The parameter entity is not read, so the entity it would declare is
    // undeclared: the job is not well-formed.
    QTest::newRow("parameter entity")
        << "<!DOCTYPE r [ <!ENTITY % p SYSTEM \"file://%root/evil.dtd\"> %p; ]>" << "&fromdtd;"
        << false;
}

void tst_XsltTransform::outsideContentStaysOutside()
{
    QFETCH(QString, doctype);
    QFETCH(QString, reference);
    QFETCH(bool, parses);
    const QString root = m_env->root.path();
    // The marker text stands in this file only, not in the job or the style sheet, so finding it
    // anywhere later means that the file was read. The DTD leads to the same file by one more
    // step.
    TestSupport::writeFileOrFail(root + QStringLiteral("/secret.txt"), "TOPSECRET");
    TestSupport::writeFileOrFail(root + QStringLiteral("/evil.dtd"),
                                 "<!ENTITY fromdtd SYSTEM \"file://" + root.toUtf8()
                                     + "/secret.txt\">");
    doctype.replace(QLatin1String("%root"), root);
    // Text stands before and after the reference, so the output also shows that reading went on
    // past it.
    const QByteArray content = "<?xml version=\"1.0\"?>\n" + doctype.toUtf8() + "\n<r><a>before</a><b>"
        + reference.toUtf8() + "</b><c attr=\"x\">after</c></r>";
    const QString stylesheet = writeStylesheet(kCopyStylesheet);
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet>").arg(stylesheet.toHtmlEscaped()));
    PluginTest::Job job = this->job(QStringLiteral("job.xml"), content);
    LogCapture capture;
    const JobResult result = ToolTest::run(*m_tool, m_flow.get(), job);
    // Checked before the result is looked at, so it holds for failed and finished jobs alike: in
    // the log, in the output folder and in the temp folder.
    QVERIFY(!capture.dump().contains(QStringLiteral("TOPSECRET")));
    for (const QString &folder : {m_env->out, m_env->temp}) {
        for (const QString &item : TestSupport::tree(folder))
            QVERIFY(!TestSupport::readFile(folder + "/" + item).contains("TOPSECRET"));
    }
    if (!parses) {
        QCOMPARE(result, JobFailed);
        QVERIFY(capture.contains(SevError, kBadInput, job.path));
        QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), content);
        return;
    }
    QVERIFY2(result == JobFinished, qPrintable(capture.dump()));
    const QByteArray output =
        TestSupport::readFile(m_env->out + QStringLiteral("/_") + job.jobId + QStringLiteral("_job.xml"));
    QVERIFY2(!output.contains("TOPSECRET"), output.constData());
    // No ampersand may remain: the reference must not be passed on unexpanded for a later reader
    // of the output to resolve.
    QVERIFY2(!output.contains("&"), output.constData());
    QVERIFY2(output.contains("<a>before</a>") && output.contains("after"), output.constData());
    QDomDocument parsed;
    QVERIFY(parsed.setContent(output));
}

void tst_XsltTransform::internalEntitiesAreExpanded()
{
    // The entities are nested: greeting contains who, which contains an escaped ampersand and an
    // element. The attribute uses the separate entity plain, because XML forbids an entity with a
    // "<" in its text inside an attribute value.
    const QByteArray content = "<?xml version=\"1.0\"?>\n"
                               "<!DOCTYPE r [ <!ENTITY who \"Anna &amp; <i>Bo</i>\">"
                               " <!ENTITY greeting \"Hello &who;\">"
                               " <!ENTITY plain \"Anna and Bo\"> ]>\n"
                               "<r note=\"&plain;\"><p>&greeting;!</p></r>";
    const QString stylesheet = writeStylesheet(kCopyStylesheet);
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet>").arg(stylesheet.toHtmlEscaped()));
    PluginTest::Job job = this->job(QStringLiteral("job.xml"), content);
    LogCapture capture;
    QVERIFY2(ToolTest::run(*m_tool, m_flow.get(), job) == JobFinished, qPrintable(capture.dump()));
    const QByteArray output =
        TestSupport::readFile(m_env->out + QStringLiteral("/_") + job.jobId + QStringLiteral("_job.xml"));
    QDomDocument parsed;
    QVERIFY2(parsed.setContent(output), output.constData());
    const QDomElement copy = parsed.documentElement().firstChildElement("copy").firstChildElement("r");
    QCOMPARE(copy.attribute("note"), QStringLiteral("Anna and Bo"));
    // text() joins the text of child elements as well: "Hello ", "Anna & ", "Bo" and "!" make the
    // expected string.
    QCOMPARE(copy.firstChildElement("p").text(), QStringLiteral("Hello Anna & Bo!"));
    // Markup inside an entity has to become a real element and not escaped text.
    QCOMPARE(copy.firstChildElement("p").firstChildElement("i").text(), QStringLiteral("Bo"));
    QCOMPARE(parsed.documentElement().firstChildElement("text").text(),
             QStringLiteral("Hello Anna & Bo!"));
}

void tst_XsltTransform::entityExpansionIsBounded_data()
{
    QTest::addColumn<qint64>("limit"); // 0: the default
    QTest::addColumn<bool>("transformed");
    QTest::newRow("within the bound") << qint64(0) << true;
    // The text expands to 2,000 characters, twice this limit.
    QTest::newRow("beyond the bound") << qint64(1000) << false;
}

void tst_XsltTransform::entityExpansionIsBounded()
{
    QFETCH(qint64, limit);
    QFETCH(bool, transformed);
    // The limit is static and would carry over to later tests, so the old value is kept for
    // restoring.
    const qint64 defaultLimit = XsltTransform::entityExpansionLimit();
    if (limit != 0)
        XsltTransform::setEntityExpansionLimit(limit);
    // 2,000 characters: fifty references to an entity of two levels.
    const QByteArray content = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n"
                               "<!ENTITY a \"aaaaaaaaaa\">\n"
                               "<!ENTITY b \"&a;&a;\">\n"
                               "<!ENTITY c \"&b;&b;\">\n]>\n<r>"
        + QByteArray("&c;").repeated(50) + "</r>";
    const QString stylesheet = writeStylesheet(kCopyStylesheet);
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet>").arg(stylesheet.toHtmlEscaped()));
    PluginTest::Job job = this->job(QStringLiteral("job.xml"), content);
    LogCapture capture;
    const JobResult result = ToolTest::run(*m_tool, m_flow.get(), job);
    // Restored before any check, because a failing check returns from the function at once.
    XsltTransform::setEntityExpansionLimit(defaultLimit);
    if (transformed) {
        QVERIFY2(result == JobFinished, qPrintable(capture.dump()));
        const QByteArray output = TestSupport::readFile(m_env->out + QStringLiteral("/_") + job.jobId
                                                        + QStringLiteral("_job.xml"));
        // Neither the element names nor the XML declaration in the output contain the letter "a",
        // so the count is exact: 2,000 under copy and 2,000 under text.
        QCOMPARE(output.count('a'), qsizetype(2 * 2000)); // copied and as text
    } else {
        QCOMPARE(result, JobFailed);
        QVERIFY(capture.contains(SevError, kBadInput, job.path));
    }
}

void tst_XsltTransform::stylesheetCannotWriteFiles()
{
    const QString target = m_env->root.path() + QStringLiteral("/written.txt");
    // xsl:document writes a second output file while the template runs. The style sheet itself
    // parses, so the refusal comes up as an error in applying it, and the whole job fails instead
    // of finishing with the empty out element.
    const QByteArray stylesheet =
        "<?xml version=\"1.0\"?>\n"
        "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "<xsl:template match=\"/\"><xsl:document href=\"file://"
        + target.toUtf8()
        + "\" method=\"text\">written</xsl:document><out/></xsl:template>\n"
          "</xsl:stylesheet>\n";
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet>")
              .arg(writeStylesheet(stylesheet).toHtmlEscaped()));
    PluginTest::Job job = this->job(QStringLiteral("job.xml"), kJob);
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    QVERIFY(capture.contains(SevError, kApplyFailed, job.path));
    QVERIFY(!QFileInfo::exists(target));
    // The log text shows that the write was refused, and did not fail for some other reason such
    // as a wrong path.
    QVERIFY2(capture.dump().contains(QStringLiteral("File write for ") + target + " refused"),
             qPrintable(capture.dump()));
}

void tst_XsltTransform::stylesheetCannotUseNetwork()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. The server really listens, so an attempt to connect
    // would succeed and be noticed below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/x.xml";
    const QByteArray stylesheet =
        "<?xml version=\"1.0\"?>\n"
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "<xsl:template match=\"/\"><out><xsl:copy-of select=\"document('"
        + url + "')\"/></out></xsl:template>\n</xsl:stylesheet>\n";
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet>")
              .arg(writeStylesheet(stylesheet).toHtmlEscaped()));
    PluginTest::Job job = this->job(QStringLiteral("job.xml"), kJob);
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    QVERIFY2(capture.dump().contains(QStringLiteral("Network file read for ") + url + " refused"),
             qPrintable(capture.dump()));
    // A connection would have been accepted by the system before the
    // transformation returned.
    QVERIFY(!server.waitForNewConnection(0));
    QVERIFY(!server.hasPendingConnections());
}

void tst_XsltTransform::otherThreadsKeepUsingLibxml()
{
    // While jobs are transformed, another thread parses and transforms XML
    // through the core library: nothing the tool does may disturb it.
    const QString stylesheet = writeStylesheet(kCopyStylesheet);
    setUp(QStringLiteral("<XSLTStylesheet>%1</XSLTStylesheet>").arg(stylesheet.toHtmlEscaped()));
    const QString input = m_env->root.path() + QStringLiteral("/other.xml");
    TestSupport::writeFileOrFail(input, kJob);
    const QString otherOutput = m_env->root.path() + QStringLiteral("/other-out.xml");

    // The thread's function uses these locals by reference, so they have to outlive it; they are
    // atomic because both threads access them.
    std::atomic<bool> stop{false};
    std::atomic<int> otherFailures{0};
    std::atomic<int> otherRounds{0};
    std::unique_ptr<QThread> other(QThread::create([&] {
        // Ends only when stop is set and 20 rounds are done. If the jobs finish during round 7,
        // the thread still goes on to 20; if they finish during round 35, it ends after that
        // round.
        while (!stop.load() || otherRounds.load() < 20) {
            SDocument document;
            // A failed load skips the transformation, so a round adds one failure at most.
            if (!document.load(input) || !SDocument::transform(input, stylesheet, otherOutput))
                ++otherFailures;
            ++otherRounds;
        }
    }));
    other->start();
    // Failures are counted and checked only after the thread has ended: a check that returned from
    // inside the loop would destroy the thread object and the locals while the thread still runs.
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
        PluginTest::Job job = this->job(QStringLiteral("job%1.xml").arg(i), kJob);
        if (ToolTest::run(*m_tool, m_flow.get(), job) != JobFinished)
            ++failures;
    }
    // A tool that goes away leaves the libraries as they are.
    m_tool.reset();
    stop = true;
    QVERIFY(other->wait(60000));
    QCOMPARE(failures, 0);
    QCOMPARE(otherFailures.load(), 0);
    QCOMPARE(TestSupport::entries(m_env->out).size(), 20);
    // Parsing must also still work on this thread after the tool is gone.
    SDocument after;
    QVERIFY(after.load(input));
}

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included here, after the declaration.
QTEST_MAIN(tst_XsltTransform)
#include "tst_xslttransform.moc"
