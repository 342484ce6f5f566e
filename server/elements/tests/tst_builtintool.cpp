/*
 * Runs the job frame that BuiltInTool puts around a tool's own work, using a stub tool whose work
 * each test supplies as a lambda. The test files a job, lets the lambda fill a ToolInfo with
 * products, names and leftovers, and then looks at the result, the folders and the log. Products
 * must reach the output folder together or not at all, temporary items must go, and a job that
 * fails must turn up unchanged among the problem jobs. Folders, flow and tool are built anew for
 * each test function and data row, in that order, because each needs the one before.
 */
#include "server/elements/builtintool.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "server/elements/tests/tooltestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <functional>
#include <memory>

using namespace DVCore;
using TestSupport::LogCapture;

namespace {

// Passed as the last argument when an assertion is looked up. The assertion texts are compared
// with their paths filled in, while the two texts below are compared with their placeholders still
// in place.
const QString kFrame = QStringLiteral("BuiltInTool::executeJobImpl");
const QString kPlaced = QStringLiteral("Job '%4' was placed in folder '%1'");
const QString kNotPlaced = QStringLiteral("Failed to place job '%4' in folder '%1'");

// A tool whose custom part the test gives.
class StubTool : public BuiltInTool
{
public:
    StubTool() { m_ready = true; }
    QString getName() override { return QStringLiteral("Stub"); }
    QString getShortName() override { return QStringLiteral("Stub tool"); }
    int executeJobImplCustomPart(const Flow *, const IJT *, IJTAction, ToolInfo *info,
                                 ILogInterface *) override
    {
        ++calls;
        // Copied before custom runs, so it shows what the base class handed over and none of the
        // entries a test adds.
        seen = *info;
        // Calling an empty std::function throws, so a test that sets no lambda gets 0, the value
        // that counts as success.
        return custom ? custom(info) : 0;
    }
    std::function<int(ToolInfo *)> custom;
    int calls = 0;
    ToolInfo seen;
};

} // namespace

class tst_BuiltInTool : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void frameFailures_data();
    void frameFailures();
    void customPartFailurePlacesNothingAndRemovesItsLeftovers();
    void placesProductsAndCleansUp();
    void surplusEntriesAreIgnored();
    void failedSecondProductKeepsSource();
    void unsafeProductNames_data();
    void unsafeProductNames();
    void productThatIsTheSourceStaysWhenNotPlaced();
    void sourceThatCannotBeRemoved();

private:
    PluginTest::Job job(const QString &name = QStringLiteral("a.pdf"));
    QString tempItem(const QString &name, const QByteArray &content = "product");

    std::unique_ptr<ToolTest::Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<StubTool> m_tool;
};

// The flow needs the output path from the environment, so the environment comes first. If the flow
// is null, QVERIFY fails init() and the test function does not run, so the tests can use m_flow
// unchecked.
void tst_BuiltInTool::init()
{
    m_env = std::make_unique<ToolTest::Environment>();
    m_flow = ToolTest::toolFlow(QStringLiteral("Stub"), QString(), m_env->out);
    QVERIFY(m_flow);
    m_tool = std::make_unique<StubTool>();
    m_tool->initPlugin(FileManager::instance());
}

// Releases in the reverse order of init(), so the tool and the flow are gone before the folders
// they worked on.
void tst_BuiltInTool::cleanup()
{
    m_tool.reset();
    m_flow.reset();
    m_env.reset();
}

// The file holds the text "the job", which the tests read back to prove the source was neither
// changed nor cut short. It lies in the input folder, apart from the products in the temporary
// folder.
PluginTest::Job tst_BuiltInTool::job(const QString &name)
{
    return PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(),
                               QStringLiteral("Stub"), "the job");
}

// Only writes the file. The frame learns of it when the lambda lists the returned path in
// outputFiles or tempFiles.
QString tst_BuiltInTool::tempItem(const QString &name, const QByteArray &content)
{
    const QString path = m_env->temp + QLatin1Char('/') + name;
    TestSupport::writeFileOrFail(path, content);
    return path;
}

// Each row breaks one precondition that the frame checks before it calls the custom part. The
// fault is a keyword that frameFailures() turns into damage to the ticket, the flow or the disk.
void tst_BuiltInTool::frameFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("assertion"); // "%path", "%out", "%temp" are replaced
    QTest::newRow("no active action") << "no action" << "Missing ActiveAction";
    QTest::newRow("job missing") << "no job" << "Input file does not exists: %path";
    QTest::newRow("element not in the flow")
        << "unknown element" << "Missing buit-in tool object in the flow";
    QTest::newRow("no outgoing connection")
        << "no connection" << "Built-in tool does not have output folder";
    QTest::newRow("output folder not in the flow")
        << "unknown destination" << "Missing built-in tool output folder in the flow";
    QTest::newRow("output folder missing on disk")
        << "no output folder" << "Folder for outgoing connection does not exist: %out";
    QTest::newRow("temporary folder missing")
        << "no temp folder" << "Temporary directory does not exists: %temp";
}

void tst_BuiltInTool::frameFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, assertion);
    // The job is made while everything is still whole; the fault is brought in afterwards, so that
    // only the tool meets it.
    PluginTest::Job job = this->job();
    if (fault == QLatin1String("no action")) {
        job.ticket->setActiveActionId(QStringLiteral("42"));
    } else if (fault == QLatin1String("no job")) {
        QVERIFY(QFile::remove(job.path));
    } else if (fault == QLatin1String("unknown element")) {
        job.ticket->getActiveAction().setProperty(QStringLiteral("ObjectId"), QStringLiteral("9"));
    } else if (fault == QLatin1String("no connection")) {
        QVERIFY(m_flow->removeOutgoingConnections(QStringLiteral("1")));
    } else if (fault == QLatin1String("unknown destination")) {
        // In this flow "1" is the tool, "2" the output folder and "3" the connection between them.
        // Pointing the connection at "8" leaves it in place but without a destination object.
        m_flow->getFlowObject(QStringLiteral("3"))
            .getField(QStringLiteral("Destobject"))
            .setValue(QStringLiteral("8"), false);
    } else if (fault == QLatin1String("no output folder")) {
        QVERIFY(QDir(m_env->out).removeRecursively());
    } else if (fault == QLatin1String("no temp folder")) {
        QVERIFY(QDir(m_env->temp).removeRecursively());
    }
    // QString::replace() changes the string in place, and a token that is absent changes nothing,
    // so one chain serves all rows. "%out" in a row becomes the real output path, for example.
    assertion.replace(QLatin1String("%path"), job.path)
        .replace(QLatin1String("%out"), m_env->out)
        .replace(QLatin1String("%temp"), m_env->temp);

    LogCapture capture;
    m_tool->initJobExecution(job.ticket.get());
    QCOMPARE(m_tool->executeJob(m_flow.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY2(capture.contains(SevAssert, assertion, kFrame), qPrintable(capture.dump()));
    // The stub was never entered, so the frame stopped before any tool work could begin.
    QCOMPARE(m_tool->calls, 0);
    // The source is still at its own path because finalizeJobExecution() is not called here. After
    // ToolTest::run() the other tests look for a failed job under problemPath() instead.
    if (fault != QLatin1String("no job"))
        QCOMPARE(TestSupport::readFile(job.path), QByteArray("the job"));
    if (QFileInfo::exists(m_env->out))
        QVERIFY(TestSupport::entries(m_env->out).isEmpty());
}

void tst_BuiltInTool::customPartFailurePlacesNothingAndRemovesItsLeftovers()
{
    PluginTest::Job job = this->job();
    const QString product = tempItem(QStringLiteral("Stub_product"));
    const QString leftover = tempItem(QStringLiteral("Stub_leftover"));
    m_tool->custom = [&](ToolInfo *info) {
        info->outputFiles << product;
        info->outputNames << QStringLiteral("product.pdf");
        info->tempFiles << leftover;
        // A value other than 0 fails the job, even though a complete pair of product and name has
        // already been listed.
        return 2;
    };
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());
    // What the failed part made goes with it (a part of an extraction would
    // otherwise fill the temporary folder until the next start).
    QVERIFY(!QFileInfo::exists(product));
    QVERIFY(!QFileInfo::exists(leftover));
    // The job itself went to the problem jobs folder, whole.
    QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), QByteArray("the job"));
}

void tst_BuiltInTool::placesProductsAndCleansUp()
{
    PluginTest::Job job = this->job(QStringLiteral("report.pdf"));
    const QString product = tempItem(QStringLiteral("Stub_product"), "made");
    const QString leftover = tempItem(QStringLiteral("Stub_leftover"));
    // The tool chooses the full name, prefix included; the frame is expected to use it as given,
    // so the same string is looked for in the output folder.
    const QString placedName = QStringLiteral("_") + job.jobId + QStringLiteral("_report.txt");
    m_tool->custom = [&](ToolInfo *info) {
        info->outputFiles << product;
        info->outputNames << placedName;
        info->tempFiles << leftover;
        return 0;
    };
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);

    QCOMPARE(m_tool->seen.sourceFile, job.path);
    QCOMPARE(m_tool->seen.tempFolder, m_env->temp);
    QCOMPARE(m_tool->seen.toolObject.getProperty(QStringLiteral("Id")), QStringLiteral("1"));
    QCOMPARE(TestSupport::entries(m_env->out), QStringList{placedName});
    QCOMPARE(TestSupport::readFile(m_env->out + QLatin1Char('/') + placedName), QByteArray("made"));
    QVERIFY(!QFileInfo::exists(job.path));
    // Empty for two reasons: the product was moved out and the leftover was deleted.
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
    QVERIFY(TestSupport::entries(m_env->problem).isEmpty());
    QVERIFY(capture.contains(SevInfo, kPlaced));

    // The unique_ptr takes over the ticket that placedTicket() returns. The ticket must have
    // followed the product and carry exactly one "Processed" record, naming the tool and the
    // folder it went to.
    std::unique_ptr<IJT> placed(PluginTest::placedTicket(m_env->out + QLatin1Char('/') + placedName));
    QVERIFY(placed);
    QCOMPARE(placed->getState(), IJTStateMoved);
    const QList<OccurrenceFullInfo> processed = placed->getOccurenceList(QStringLiteral("Processed"));
    QCOMPARE(processed.size(), 1);
    QCOMPARE(processed.first().Module, QStringLiteral("Stub"));
    QCOMPARE(processed.first().OutElement, QStringLiteral("Folder 2"));
    QCOMPARE(processed.first().ConnectionType, QStringLiteral("Move"));
}

void tst_BuiltInTool::surplusEntriesAreIgnored()
{
    PluginTest::Job job = this->job();
    const QString first = tempItem(QStringLiteral("Stub_1"));
    const QString second = tempItem(QStringLiteral("Stub_2"));
    m_tool->custom = [&](ToolInfo *info) {
        // Files and names are paired by position. With two files and one name only the pair Stub_1
        // and one.pdf exists, and Stub_2 has no name to go out under.
        info->outputFiles << first << second;
        info->outputNames << QStringLiteral("one.pdf");
        return 0;
    };
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    QCOMPARE(TestSupport::entries(m_env->out), QStringList{"one.pdf"});
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty()); // the surplus was a leftover
}

void tst_BuiltInTool::failedSecondProductKeepsSource()
{
    PluginTest::Job job = this->job();
    const QString first = tempItem(QStringLiteral("Stub_1"));
    const QString missing = m_env->temp + QStringLiteral("/Stub_never_made");
    m_tool->custom = [&](ToolInfo *info) {
        // The first pair is sound and the second names a file that does not exist, so a frame that
        // placed products one by one without taking them back would leave one.pdf behind.
        info->outputFiles << first << missing;
        info->outputNames << QStringLiteral("one.pdf") << QStringLiteral("two.pdf");
        return 0;
    };
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    // The products go out together or not at all.
    QCOMPARE(TestSupport::entries(m_env->out), QStringList());
    QVERIFY2(capture.contains(SevError, kNotPlaced), qPrintable(capture.dump()));
    // Not removed: the job went whole to the problem jobs folder.
    QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), QByteArray("the job"));
}

void tst_BuiltInTool::unsafeProductNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../escaped.pdf";
    QTest::newRow("subfolder") << "sub/escaped.pdf";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("dot") << ".";
    QTest::newRow("empty") << "";
}

void tst_BuiltInTool::unsafeProductNames()
{
    QFETCH(QString, name);
    // Gives "sub/escaped.pdf" a real folder to land in, so the refusal must come from the name and
    // not from a missing folder.
    QVERIFY(QDir(m_env->out).mkdir(QStringLiteral("sub")));
    PluginTest::Job job = this->job();
    const QString product = tempItem(QStringLiteral("Stub_product"));
    m_tool->custom = [&](ToolInfo *info) {
        info->outputFiles << product;
        info->outputNames << name;
        return 0;
    };
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    QVERIFY(capture.contains(SevError, kNotPlaced));
    QCOMPARE(TestSupport::tree(m_env->out), QStringList{"sub"});
    QVERIFY(!QFileInfo::exists(m_env->root.path() + QStringLiteral("/escaped.pdf")));
    // Looks in the parent of the output folder wherever that lies, which is where "../escaped.pdf"
    // would end up.
    QVERIFY(!QFileInfo::exists(m_env->out + QStringLiteral("/..")  + QStringLiteral("/escaped.pdf")));
    QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), QByteArray("the job"));
}

void tst_BuiltInTool::productThatIsTheSourceStaysWhenNotPlaced()
{
    PluginTest::Job job = this->job();
    m_tool->custom = [&](ToolInfo *info) {
        // The job's own file is listed as the product. Clearing away the products of a failed job
        // must leave this one out, or the job itself would be lost. The slash in the name makes
        // the placing fail.
        info->outputFiles << info->sourceFile;
        info->outputNames << QStringLiteral("a/b.pdf");
        return 0;
    };
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), QByteArray("the job"));
}

void tst_BuiltInTool::sourceThatCannotBeRemoved()
{
    PluginTest::Job job = this->job();
    const QString product = tempItem(QStringLiteral("Stub_product"));
    m_tool->custom = [&](ToolInfo *info) {
        info->outputFiles << product;
        info->outputNames << QStringLiteral("_") + job.jobId + QStringLiteral("_product.pdf");
        return 0;
    };
    // Opens the folders to the user that the block below switches to. The input folder is made
    // read-only after this, so that its stricter mode is the one that stays.
    TestSupport::openUp(m_env->root.path());
    QVERIFY(QFile::setPermissions(m_env->input, ToolTest::readOnlyFolder()));
    LogCapture capture;
    JobResult result;
    {
        // Removing a file needs write access to its folder, but a process running as root is not
        // held to that. The rights are dropped for this block only, and result is declared outside
        // it to be used later.
        TestSupport::Unprivileged unprivileged;
        m_tool->initJobExecution(job.ticket.get());
        result = m_tool->executeJob(m_flow.get(), job.ticket.get(), job.log.get());
    }
    // Done before finalizeJobExecution(), which has to move the source out of this folder.
    QFile::setPermissions(m_env->input, QFileDevice::Permissions(0x7777));
    QCOMPARE(result, JobFinished);
    QCOMPARE(TestSupport::entries(m_env->out),
             QStringList{QStringLiteral("_") + job.jobId + QStringLiteral("_product.pdf")});
    QVERIFY2(capture.contains(SevWarning, QStringLiteral("Failed to remove file '%1'"), job.path),
             qPrintable(capture.dump()));
    // The product went out, so the result is JobFinished, yet the mark makes
    // finalizeJobExecution() send the source that stayed behind to the problem jobs.
    QVERIFY(job.log->jobMarkedAsProblem());
    m_tool->finalizeJobExecution(result, job.log.get(), m_flow.get(), job.ticket.get());
    QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), QByteArray("the job"));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in this .cpp file;
// without it the program does not link.
QTEST_MAIN(tst_BuiltInTool)
#include "tst_builtintool.moc"
