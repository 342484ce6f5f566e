/*
 * Runs the ExportMetadata tool on a real job file in temporary folders and judges it by the files,
 * job result and log messages it leaves behind. A test describes the element's fields and
 * connections to setUp, takes a job for that flow, attaches a dataset to the job's ticket and then
 * runs the tool. The order matters, because the job is given the flow that setUp builds. The job
 * file should end up in the data folder and the dataset in the log folder under a name derived
 * from the job. When no dataset can be exported, the job goes to the error folder or is kept as a
 * problem job.
 */
#include "server/elements/exportmetadata.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadata.h"
#include "server/elements/tests/tooltestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::LogCapture;

namespace {

// The place markers stay unfilled on purpose: the captured log is searched by the raw message
// text, with the argument to look for passed separately.
const QString kCopied = QStringLiteral("File '%1' was copied to file '%4' in folder '%3'");
const QString kNotExported = QStringLiteral("Metadata dataset '%1' can't be exported");

// "%jobbase%" in an expression stands for the job's name without its last
// suffix: the expression is evaluated for the job.
class JobNameEvaluator : public IScriptExpressionEvaluator
{
public:
    // Constructing the object is enough to make it the evaluator that
    // IScriptExpressionEvaluator::instance() returns, so it has to outlive all code that evaluates
    // expressions.
    JobNameEvaluator() { registerInstance(this); }
    QVariant evaluate(const QString &expression, const Flow *, const QString &, const IJT *ticket,
                      const QString &, ILogInterface *) override
    {
        // Without a ticket there is no job name to insert, so %jobbase% stays in the result as it
        // is.
        if (!ticket)
            return expression;
        const QString job = ticket->getActiveAction().getProperty(QStringLiteral("SourceFileName"));
        QString value = expression;
        // completeBaseName drops only the last suffix and keeps the job prefix: with
        // "_ABCDE_photo.jpg" the expression "%jobbase%-meta" becomes "_ABCDE_photo-meta".
        return value.replace(QLatin1String("%jobbase%"), QFileInfo(job).completeBaseName());
    }
};

// Builds the XML of one element field. A value starting with "script:" becomes a script expression
// made of the text after those seven characters; other values are written as literal text.
QString field(const QString &name, const QString &value)
{
    if (value.startsWith(QLatin1String("script:"))) {
        const QString expression =
            QStringLiteral("<ValueDescription Type=\"scriptexp\"><Value>%1</Value></ValueDescription>")
                .arg(value.mid(7).toHtmlEscaped());
        // The description is XML stored as text inside XML, so the expression is escaped twice.
        // "a<b" is first "a&lt;b" within Value and then "a&amp;lt;b" in the field. Passing both
        // arguments in one arg call keeps a marker inside the expression from being replaced.
        return QStringLiteral("<%1 Subtype=\"scriptexp\">%2</%1>").arg(name, expression.toHtmlEscaped());
    }
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// Used as content for each dataset type, even JDF and opaque ones, since the exported name is
// expected to depend on the type and source name and not on the bytes.
const QByteArray kXml = "<?xml version=\"1.0\"?><meta><title>Photo</title></meta>";

} // namespace

class tst_ExportMetadata : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constants();
    void exportsDataset();
    void exportedName_data();
    void exportedName();
    void jobWithoutPrefix();
    void withoutLogConnection();
    void notExported_data();
    void notExported();
    void datasetFileMissing();

private:
    // Folders "data" (2), "log" (3), "error" (4); connections 5 (Data,
    // success), 6 (Log, success), 7 (Data, error) unless given.
    void setUp(const QString &fields, QList<Connection> connections = {});
    PluginTest::Job job(const QString &name = QStringLiteral("photo.jpg"));
    // Adds a dataset `name` made from a file `sourceName` with `content`.
    QString addDataset(PluginTest::Job &job, const QString &name, MetadataType type,
                       const QString &sourceName, const QByteArray &content);
    JobResult run(PluginTest::Job &job);

    std::unique_ptr<ToolTest::Environment> m_env;
    // Null until a test calls setUp. Jobs receive it as a plain pointer, so it has to stay alive
    // while a job is in use.
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<ExportMetadata> m_tool;
    QString m_data;
    QString m_log;
    QString m_error;
};

void tst_ExportMetadata::initTestCase()
{
    static JobNameEvaluator evaluator; // registered for the whole process
    QCOMPARE(IScriptExpressionEvaluator::instance(), &evaluator);
}

// Qt Test calls this before each test function and again for each data row, so rows start with
// fresh folders and a fresh tool. The flow is left to setUp because its fields and connections
// differ between tests.
void tst_ExportMetadata::init()
{
    m_env = std::make_unique<ToolTest::Environment>();
    m_data = m_env->folder(QStringLiteral("data"));
    m_log = m_env->folder(QStringLiteral("log"));
    m_error = m_env->folder(QStringLiteral("error"));
    m_tool = std::make_unique<ExportMetadata>();
    m_tool->initPlugin(FileManager::instance());
}

void tst_ExportMetadata::cleanup()
{
    // The tool and the flow go before the environment whose folders they were set up with. Jobs
    // are local to the test functions and are already gone by now.
    m_tool.reset();
    m_flow.reset();
    m_env.reset();
}

void tst_ExportMetadata::setUp(const QString &fields, QList<Connection> connections)
{
    // An empty list selects the default three connections, so a flow with no connections at all
    // can't be requested through this helper.
    if (connections.isEmpty()) {
        Connection data(QStringLiteral("5"), QStringLiteral("2"));
        Connection log(QStringLiteral("6"), QStringLiteral("3"));
        log.trafficType = QStringLiteral("Log");
        Connection error(QStringLiteral("7"), QStringLiteral("4"));
        // Success is switched off and error on, so a job arriving in the error folder shows that
        // the tool treated it as failed.
        error.success = QStringLiteral("No");
        error.error = QStringLiteral("Yes");
        error.errorFor = QStringLiteral("Data");
        connections = {data, log, error};
    }
    m_flow = PluginTest::makeFlow(QStringLiteral("ExportMetadata"), fields,
                                  {{QStringLiteral("2"), m_data},
                                   {QStringLiteral("3"), m_log},
                                   {QStringLiteral("4"), m_error}},
                                  connections);
    QVERIFY(m_flow);
}

PluginTest::Job tst_ExportMetadata::job(const QString &name)
{
    return PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(),
                               QStringLiteral("ExportMetadata"), "jpeg bytes");
}

// Returns the path of the dataset's file, or an empty string when the dataset could not be
// created; callers check for that before running the tool. The suffix of `sourceName` matters, as
// an opaque dataset takes its exported extension from it.
QString tst_ExportMetadata::addDataset(PluginTest::Job &job, const QString &name,
                                       MetadataType type, const QString &sourceName,
                                       const QByteArray &content)
{
    const QString source = m_env->folder(QStringLiteral("sources")) + QLatin1Char('/') + sourceName;
    TestSupport::writeFileOrFail(source, content);
    // The caller of createDataset owns the returned object, so it is held here and released once
    // its path has been read.
    std::unique_ptr<Metadata> dataset(job.ticket->createDataset(name, type, source));
    if (!dataset)
        return QString();
    job.ticket->save();
    return dataset->getPath();
}

JobResult tst_ExportMetadata::run(PluginTest::Job &job)
{
    return ToolTest::run(*m_tool, m_flow.get(), job);
}

void tst_ExportMetadata::constants()
{
    QCOMPARE(m_tool->getName(), QStringLiteral("ExportMetadata"));
    QCOMPARE(m_tool->getShortName(), QStringLiteral("Export metadata"));
    QCOMPARE(m_tool->getTaskCategory(), TaskCategoryDefault);
    QCOMPARE(m_tool->getExecutionMode(), int(ExecutionSerialized));
    QVERIFY(!m_tool->moveProblemJobOnLogError());
    QVERIFY(m_tool->removeJobOnSuccess());
    QVERIFY(m_tool->isReadyForUse());
    QVERIFY(m_tool->acquirePlugin());
    // The tool is serialized, so a second acquire has to fail while the first is still held.
    QVERIFY(!m_tool->acquirePlugin());
    m_tool->releasePlugin();
}

void tst_ExportMetadata::exportsDataset()
{
    setUp(field(QStringLiteral("MetadataDatasetName"), QStringLiteral("Xml")));
    PluginTest::Job job = this->job();
    const QString datasetFile =
        addDataset(job, QStringLiteral("Xml"), MetadataXML, QStringLiteral("meta.xml"), kXml);
    QVERIFY(!datasetFile.isEmpty());
    LogCapture capture;
    QCOMPARE(run(job), JobFinished);

    // The name in job.path includes the job's prefix, and the data folder must receive the file
    // under exactly this name.
    const QString jobName = QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::entries(m_data), QStringList{jobName});
    QCOMPARE(TestSupport::readFile(m_data + "/" + jobName), QByteArray("jpeg bytes"));
    const QStringList logs = TestSupport::entries(m_log);
    QCOMPARE(logs.size(), 1);
    QVERIFY2(ToolTest::isPrefixed(logs.first(), QStringLiteral("photo.xml")), qPrintable(logs.first()));
    QCOMPARE(TestSupport::readFile(m_log + "/" + logs.first()), kXml);
    QVERIFY(TestSupport::entries(m_error).isEmpty());
    // The job file must be gone from its input place, and neither the temporary nor the problem
    // folder may keep anything.
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
    QVERIFY(TestSupport::entries(m_env->problem).isEmpty());

    QVERIFY(capture.contains(SevProgress, QStringLiteral("Exporting metadata...")));
    QVERIFY(capture.contains(SevInfo, kCopied, jobName));
    // The message for the dataset names its stored file, not the exported name such as
    // "photo.xml".
    const QString datasetFileName = QFileInfo(datasetFile).fileName();
    QVERIFY(capture.contains(SevInfo, kCopied, datasetFileName));
    QCOMPARE(capture.find(kCopied).outfile, QStringLiteral("ExportMetadata_") + jobName);
}

void tst_ExportMetadata::exportedName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("body");      // empty: the default
    QTest::addColumn<QString>("extension"); // empty: the default
    QTest::addColumn<QString>("expected");  // after the placed prefix; "%J" the job id
    QTest::newRow("xml") << int(MetadataXML) << "m.xml" << "" << "" << "photo.xml";
    QTest::newRow("jdf") << int(MetadataJDF) << "m.jdf" << "" << "" << "photo.jdf";
    QTest::newRow("xmp") << int(MetadataXMP) << "m.xmp" << "" << "" << "photo.xmp";
    // An opaque dataset has no extension of its own: "notes.txt" gives "photo.txt", and a source
    // without a suffix falls back to "opaque".
    QTest::newRow("opaque with suffix") << int(MetadataOpaque) << "notes.txt" << "" << ""
                                        << "photo.txt";
    QTest::newRow("opaque without suffix") << int(MetadataOpaque) << "notes" << "" << ""
                                           << "photo.opaque";
    QTest::newRow("literal body") << int(MetadataXML) << "m.xml" << "custom" << "" << "custom.xml";
    // With other text around it, #jobname# is not replaced but ends up literally in the file name.
    QTest::newRow("not only the job name")
        << int(MetadataXML) << "m.xml" << "#jobname#x" << "" << "#jobname#x.xml";
    QTest::newRow("literal extension") << int(MetadataXML) << "m.xml" << "" << "dat" << "photo.dat";
    // A body from an expression is used as evaluated, so the job's own prefix stays in the name
    // behind the newly placed one. The default body leaves it out.
    QTest::newRow("body from an expression")
        << int(MetadataXML) << "m.xml" << "script:%jobbase%-meta" << "" << "_%J_photo-meta.xml";
}

void tst_ExportMetadata::exportedName()
{
    QFETCH(int, type);
    QFETCH(QString, sourceName);
    QFETCH(QString, body);
    QFETCH(QString, extension);
    QFETCH(QString, expected);
    QString fields = field(QStringLiteral("MetadataDatasetName"), QStringLiteral("Set"));
    // An empty column leaves the field out altogether, which is what makes the tool use its
    // default.
    if (!body.isEmpty())
        fields += field(QStringLiteral("MetadataFilenameBody"), body);
    if (!extension.isEmpty())
        fields += field(QStringLiteral("MetadataFilenameExtension"), extension);
    setUp(fields);
    PluginTest::Job job = this->job();
    QVERIFY(!addDataset(job, QStringLiteral("Set"), MetadataType(type), sourceName, kXml).isEmpty());
    QCOMPARE(run(job), JobFinished);
    // The job id is only known once the job exists, so the table holds a marker that is filled in
    // here.
    expected.replace(QLatin1String("%J"), job.jobId);
    const QStringList logs = TestSupport::entries(m_log);
    QCOMPARE(logs.size(), 1);
    // The placed prefix takes seven characters: an underscore, a five-character id and another
    // underscore. "_ABCDE_photo.xml" is thus compared as "photo.xml".
    QCOMPARE(logs.first().mid(7), expected);
}

void tst_ExportMetadata::jobWithoutPrefix()
{
    setUp(field(QStringLiteral("MetadataDatasetName"), QStringLiteral("Xml")));
    PluginTest::Job job = this->job();
    QVERIFY(!addDataset(job, QStringLiteral("Xml"), MetadataXML, QStringLiteral("m.xml"), kXml)
                 .isEmpty());
    const QString bare = m_env->input + QStringLiteral("/photo.jpg");
    QVERIFY(QFile::rename(job.path, bare));
    // The ticket has to follow the rename, or it would still point to the prefixed file that no
    // longer exists.
    job.ticket->getActiveAction().setProperty(QStringLiteral("SourceFileName"), bare);
    QCOMPARE(run(job), JobFinished);
    const QStringList logs = TestSupport::entries(m_log);
    QCOMPARE(logs.size(), 1);
    // For a job without a prefix the default body gets two leading underscores, so the whole name
    // looks like "_ABCDE___photo.xml".
    QCOMPARE(logs.first().mid(7), QStringLiteral("__photo.xml"));
}

// The log folder is still part of the flow but nothing leads to it. The dataset is then dropped
// without failing the job, which reaches the data folder as usual.
void tst_ExportMetadata::withoutLogConnection()
{
    Connection data(QStringLiteral("5"), QStringLiteral("2"));
    setUp(field(QStringLiteral("MetadataDatasetName"), QStringLiteral("Xml")), {data});
    PluginTest::Job job = this->job();
    QVERIFY(!addDataset(job, QStringLiteral("Xml"), MetadataXML, QStringLiteral("m.xml"), kXml)
                 .isEmpty());
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(TestSupport::entries(m_data), QStringList{QFileInfo(job.path).fileName()});
    QVERIFY(TestSupport::entries(m_log).isEmpty());
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
}

void tst_ExportMetadata::notExported_data()
{
    QTest::addColumn<QString>("datasetName");
    QTest::addColumn<QString>("errorConnection"); // "data", "data off", "log", "none"
    QTest::addColumn<bool>("toErrorFolder");      // else kept as a problem job
    QTest::newRow("no name, error connection") << "" << "data" << true;
    QTest::newRow("unknown name, error connection") << "Nothing" << "data" << true;
    QTest::newRow("unknown name, no error connection") << "Nothing" << "none" << false;
    // Here the connection exists but does not accept errors, so it must count as if there were
    // none. The next row does the same with a connection that carries logs instead of data.
    QTest::newRow("unknown name, error switched off") << "Nothing" << "data off" << false;
    QTest::newRow("unknown name, error on a log connection") << "Nothing" << "log" << false;
    QTest::newRow("no name, no error connection") << "" << "none" << false;
}

void tst_ExportMetadata::notExported()
{
    QFETCH(QString, datasetName);
    QFETCH(QString, errorConnection);
    QFETCH(bool, toErrorFolder);
    Connection data(QStringLiteral("5"), QStringLiteral("2"));
    Connection log(QStringLiteral("6"), QStringLiteral("3"));
    log.trafficType = QStringLiteral("Log");
    QList<Connection> connections{data, log};
    if (errorConnection != QLatin1String("none")) {
        Connection error(QStringLiteral("7"), QStringLiteral("4"));
        error.success = QStringLiteral("No");
        error.error = errorConnection == QLatin1String("data off") ? QStringLiteral("No")
                                                                   : QStringLiteral("Yes");
        error.errorFor = QStringLiteral("Data");
        if (errorConnection == QLatin1String("log"))
            error.trafficType = QStringLiteral("Log");
        connections << error;
    }
    // An empty name is still written as an empty field, unlike in exportedName, where empty values
    // are left out.
    setUp(field(QStringLiteral("MetadataDatasetName"), datasetName), connections);
    PluginTest::Job job = this->job();
    // The job does carry a dataset, "Xml", so the export fails because of the name asked for and
    // not because the job has no datasets.
    QVERIFY(!addDataset(job, QStringLiteral("Xml"), MetadataXML, QStringLiteral("m.xml"), kXml)
                 .isEmpty());
    LogCapture capture;
    const JobResult result = run(job);
    QVERIFY(TestSupport::entries(m_data).isEmpty());
    QVERIFY(TestSupport::entries(m_log).isEmpty());
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
    QVERIFY(!QFileInfo::exists(job.path));
    if (toErrorFolder) {
        // Sending the job along the error connection counts as handling it: the result is
        // JobFinished and neither an error nor a warning is logged.
        QCOMPARE(result, JobFinished);
        QCOMPARE(TestSupport::entries(m_error), QStringList{QFileInfo(job.path).fileName()});
        QVERIFY2(capture.operations(SevError).isEmpty(), qPrintable(capture.dump()));
        QVERIFY(capture.operations(SevWarning).isEmpty());
    } else {
        // With no usable error connection the tool reports failure, logs the error with the
        // dataset name, and the job file moves unchanged to the problem folder.
        QCOMPARE(result, JobFailed);
        QVERIFY2(capture.contains(SevError, kNotExported, datasetName), qPrintable(capture.dump()));
        QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kNotExported);
        QVERIFY(TestSupport::entries(m_error).isEmpty());
        QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), QByteArray("jpeg bytes"));
    }
}

void tst_ExportMetadata::datasetFileMissing()
{
    setUp(field(QStringLiteral("MetadataDatasetName"), QStringLiteral("Xml")));
    PluginTest::Job job = this->job();
    const QString datasetFile =
        addDataset(job, QStringLiteral("Xml"), MetadataXML, QStringLiteral("m.xml"), kXml);
    // The ticket still lists the dataset while its file is gone. This must end like an unknown
    // name: the job takes the default error connection, and nothing reaches the data or log
    // folder.
    QVERIFY(QFile::remove(datasetFile));
    LogCapture capture;
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(TestSupport::entries(m_error), QStringList{QFileInfo(job.path).fileName()});
    QVERIFY(TestSupport::entries(m_data).isEmpty());
    QVERIFY(TestSupport::entries(m_log).isEmpty());
    QVERIFY(capture.operations(SevError).isEmpty());
}

// The test class is declared in this source file, so its moc output has to be included after it,
// below the generated main function.
QTEST_MAIN(tst_ExportMetadata)
#include "tst_exportmetadata.moc"
