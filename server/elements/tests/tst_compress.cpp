/*
 * Runs the Compress tool on real job files and folders and checks what it leaves behind: the zip
 * in the output folder, the emptied temporary folder, the job's ticket and the log. A fresh
 * environment, tool and default flow stand ready before each test, and a test that needs other
 * settings replaces the flow before it makes its job, since the job is built on that flow.
 * Archives are read back with the external zip and unzip programs, so the result is judged
 * independently of the tool. The constants test also covers Uncompress.
 */
#include "server/elements/compress.h"
#include "server/elements/uncompress.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "server/elements/tests/tooltestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using TestSupport::LogCapture;

namespace {

const QString kCompressed = QStringLiteral("Job was compressed");
const QString kNotCompressed = QStringLiteral("Job can't be compressed: internal library error");

// Repetitive text, 39 bytes times 200 or 7800 bytes, so that deflating clearly pays off and a
// stored entry can't be mistaken for a compressed one.
QByteArray compressible()
{
    return QByteArray("all work and no play makes a dull job. ").repeated(200);
}

} // namespace

// Qt Test calls init and cleanup around each data row as well as each plain test, so rows share no
// files, flow or tool. A slot ending in _data feeds the test of the same name without that ending.
class tst_Compress : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void constants_data();
    void constants();
    void compressesJobFolder();
    void compressesFile();
    void compressionLevel_data();
    void compressionLevel();
    void password_data();
    void password();
    void staleArchiveIsNotAppendedTo();
    void failureKeepsJob();
    void twoJobsAtOnce();

private:
    void setUp(const QString &fields);
    PluginTest::Job fileJob(const QString &name, const QByteArray &content);
    QString placedArchive(const PluginTest::Job &job) const;

    std::unique_ptr<ToolTest::Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<Compress> m_tool;
};

void tst_Compress::init()
{
    m_env = std::make_unique<ToolTest::Environment>();
    m_tool = std::make_unique<Compress>();
    m_tool->initPlugin(FileManager::instance());
    setUp(QString());
}

// The environment goes last, because the flow was built on its output folder and the tool worked
// in its folders.
void tst_Compress::cleanup()
{
    m_tool.reset();
    m_flow.reset();
    m_env.reset();
}

// Replaces the current flow with one whose Compress element carries the given field XML; an empty
// string leaves the element without extra fields. Call it before making a job: jobs receive the
// raw flow pointer, which the replacement leaves dangling.
void tst_Compress::setUp(const QString &fields)
{
    m_flow = ToolTest::toolFlow(QStringLiteral("Compress"), fields, m_env->out);
    QVERIFY(m_flow);
}

PluginTest::Job tst_Compress::fileJob(const QString &name, const QByteArray &content)
{
    return PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(),
                               QStringLiteral("Compress"), content);
}

// Derives the path from the job's name alone, so it still works once the job file is gone. The
// unique prefix stays: a job at _X_a.pdf is expected as _X_a.pdf.zip in the output folder.
QString tst_Compress::placedArchive(const PluginTest::Job &job) const
{
    return m_env->out + QLatin1Char('/') + QFileInfo(job.path).fileName() + QStringLiteral(".zip");
}

void tst_Compress::constants_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("shortName");
    QTest::newRow("compress") << "Compress" << "Compress";
    QTest::newRow("uncompress") << "Uncompress" << "Uncompress";
}

void tst_Compress::constants()
{
    QFETCH(QString, type);
    QFETCH(QString, shortName);
    std::unique_ptr<BuiltInTool> tool;
    // The tool gets no initPlugin call here, so these answers, readiness included, have to hold
    // for a newly constructed object.
    if (type == QLatin1String("Compress"))
        tool = std::make_unique<Compress>();
    else
        tool = std::make_unique<UnCompress>();
    QCOMPARE(tool->getName(), type);
    QCOMPARE(tool->getShortName(), shortName);
    QCOMPARE(tool->getTaskCategory(), TaskCategoryExternalProcesses);
    QCOMPARE(tool->getExecutionMode(), int(ExecutionConcurrent));
    QVERIFY(tool->isReadyForUse());
    // Never taken: any number of jobs at once.
    QVERIFY(tool->acquirePlugin());
    // This second acquire comes before any release, which a tool limited to one job at a time
    // would refuse.
    QVERIFY(tool->acquirePlugin());
    tool->releasePlugin();
    tool->releasePlugin();
    QVERIFY(tool->acquirePlugin());
}

void tst_Compress::compressesJobFolder()
{
    PluginTest::Job job = ToolTest::makeFolderJob(
        m_env->input, QStringLiteral("Order 12"), m_env->temp, m_flow.get(),
        QStringLiteral("Compress"),
        {{"cover.pdf", "cover"}, {"pages/p1.pdf", "page one"}, {"empty/", {}}});
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);

    const QString archive = placedArchive(job);
    QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("_") + job.jobId
                                                + QStringLiteral("_Order 12.zip"));
    QCOMPARE(TestSupport::entries(m_env->out), QStringList{QFileInfo(archive).fileName()});
    const QStringList entries = ToolTest::zipEntries(archive);
    QStringList tops;
    // Reduces each entry to its first path part, so "Order 12/pages/p1.pdf" gives "Order 12". A
    // single remaining value shows that the folder itself is the root of the archive and that the
    // job's unique prefix did not get into it.
    for (const QString &entry : entries)
        tops << entry.section(QLatin1Char('/'), 0, 0);
    tops.removeDuplicates();
    QCOMPARE(tops, QStringList{"Order 12"});
    QVERIFY2(entries.contains(QStringLiteral("Order 12/pages/p1.pdf")), qPrintable(entries.join(',')));
    QVERIFY(entries.contains(QStringLiteral("Order 12/cover.pdf")));
    QByteArray content;
    // With -p unzip writes the bare file content to standard output, so the captured bytes can be
    // compared directly.
    QCOMPARE(ToolTest::runProgram(QStringLiteral("unzip"),
                                  {QStringLiteral("-p"), archive, QStringLiteral("Order 12/pages/p1.pdf")},
                                  m_env->out, &content),
             0);
    QCOMPARE(content, QByteArray("page one"));

    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
    QVERIFY(capture.contains(SevProgress, QStringLiteral("Preparing job '%1'"), job.path));
    const LogMessage done = capture.find(kCompressed);
    QCOMPARE(done.severity, SevInfo);
    // The message names the working archive in the temporary folder, not the placed one: for job
    // id X that is Compress__X_Order 12.zip, with one underscore from each prefix.
    QCOMPARE(done.outfile, QStringLiteral("Compress_") + QFileInfo(archive).fileName());
    QCOMPARE(done.outfolder, QFileInfo(m_env->temp).fileName());
    std::unique_ptr<IJT> placed(PluginTest::placedTicket(archive));
    QVERIFY(placed);
    QCOMPARE(placed->getState(), IJTStateMoved);
}

void tst_Compress::compressesFile()
{
    PluginTest::Job job = fileJob(QStringLiteral("a.pdf"), "pdf bytes");
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QString archive = placedArchive(job);
    QCOMPARE(ToolTest::zipEntries(archive), QStringList{"a.pdf"});
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_Compress::compressionLevel_data()
{
    QTest::addColumn<QString>("level"); // the stored field; empty: the default
    QTest::addColumn<QString>("method"); // in the zip tool's listing
    QTest::newRow("default") << "" << "def";
    QTest::newRow("yes") << "Yes" << "def";
    QTest::newRow("no") << "No" << "stor";
}

void tst_Compress::compressionLevel()
{
    QFETCH(QString, level);
    QFETCH(QString, method);
    // An empty level keeps the flow from init, which has no such field, and so tests the tool's
    // default.
    if (!level.isEmpty())
        setUp(QStringLiteral("<CompressionLevel>%1</CompressionLevel>").arg(level));
    PluginTest::Job job = fileJob(QStringLiteral("text.txt"), compressible());
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    QByteArray listing;
    QCOMPARE(ToolTest::runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z"), placedArchive(job)},
                                  m_env->out, &listing),
             0);
    QString line;
    // The -Z listing has header and summary lines too, so the entry is found by its name at the
    // end of the line.
    for (const QString &candidate : QString::fromUtf8(listing).split(QLatin1Char('\n'))) {
        if (candidate.endsWith(QStringLiteral(" text.txt")))
            line = candidate;
    }
    // Split at blanks, an entry line reads permissions, version, system, size, type, method, which
    // puts the method at index 5. It carries a suffix, as in defN, hence startsWith. If no line
    // matched, value(5) yields an empty string and the check fails without an out-of-range access.
    QVERIFY2(line.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(5).startsWith(method),
             qPrintable(line));
}

void tst_Compress::password_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("protectedArchive");
    QTest::newRow("password used")
        << "<UsePassword>Yes</UsePassword><Password>s3cret</Password>" << true;
    // A password that is stored but switched off must leave the archive open.
    QTest::newRow("password not used")
        << "<UsePassword>No</UsePassword><Password>s3cret</Password>" << false;
    QTest::newRow("defaults") << "" << false;
}

void tst_Compress::password()
{
    QFETCH(QString, fields);
    QFETCH(bool, protectedArchive);
    setUp(fields);
    PluginTest::Job job = fileJob(QStringLiteral("secret.txt"), "classified");
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QString archive = placedArchive(job);
    QByteArray content;
    // The right password must work for all three rows, because unzip ignores -P for entries that
    // aren't encrypted. Only the wrong password below tells the rows apart.
    QCOMPARE(ToolTest::runProgram(QStringLiteral("unzip"),
                                  {QStringLiteral("-P"), QStringLiteral("s3cret"), QStringLiteral("-p"),
                                   archive, QStringLiteral("secret.txt")},
                                  m_env->out, &content),
             0);
    QCOMPARE(content, QByteArray("classified"));
    const int wrong = ToolTest::runProgram(QStringLiteral("unzip"),
                                           {QStringLiteral("-P"), QStringLiteral("wrong"),
                                            QStringLiteral("-p"), archive, QStringLiteral("secret.txt")},
                                           m_env->out, &content);
    QCOMPARE(wrong != 0, protectedArchive);
    // The password reaches no log message.
    QVERIFY(!capture.dump().contains(QStringLiteral("s3cret")));
}

void tst_Compress::staleArchiveIsNotAppendedTo()
{
    PluginTest::Job job = fileJob(QStringLiteral("a.pdf"), "fresh");
    // What an earlier, failed attempt of this job left in the temporary folder.
    TestSupport::writeFileOrFail(m_env->temp + QStringLiteral("/old.txt"), "old");
    // Has to match the name the tool gives its working archive, or the run would never meet the
    // leftover. The zip program adds to an existing archive, so reusing this one would list
    // old.txt beside a.pdf.
    const QString stale = QStringLiteral("Compress_") + QFileInfo(job.path).fileName()
        + QStringLiteral(".zip");
    QCOMPARE(ToolTest::runProgram(QStringLiteral("zip"), {QStringLiteral("-q"), stale,
                                                          QStringLiteral("old.txt")},
                                  m_env->temp),
             0);
    QVERIFY(QFile::remove(m_env->temp + QStringLiteral("/old.txt")));

    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    QCOMPARE(ToolTest::zipEntries(placedArchive(job)), QStringList{"a.pdf"});
}

void tst_Compress::failureKeepsJob()
{
    PluginTest::Job job = fileJob(QStringLiteral("a.pdf"), "the job");
    // The temporary folder can't be written: no archive can be made there.
    TestSupport::openUp(m_env->root.path());
    QVERIFY(QFile::setPermissions(m_env->temp, ToolTest::readOnlyFolder()));
    LogCapture capture;
    JobResult result;
    {
        // Permission bits don't stop a privileged user, so the job runs with lowered rights to
        // make the read-only folder count. The steps are called one by one because only these
        // belong in the block; finalizing follows after the scope has ended.
        TestSupport::Unprivileged unprivileged;
        m_tool->initJobExecution(job.ticket.get());
        result = m_tool->executeJob(m_flow.get(), job.ticket.get(), job.log.get());
    }
    m_tool->finalizeJobExecution(result, job.log.get(), m_flow.get(), job.ticket.get());
    QCOMPARE(result, JobFailed);
    QVERIFY2(capture.contains(SevError, kNotCompressed), qPrintable(capture.dump()));
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kNotCompressed);
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());
    // The job must end up in the problem folder with its content unchanged, not be lost with the
    // failed archive.
    QCOMPARE(TestSupport::readFile(m_env->problemPath(job.path)), QByteArray("the job"));
}

void tst_Compress::twoJobsAtOnce()
{
    // One tool instance, two job threads at the same time.
    PluginTest::Job first = fileJob(QStringLiteral("one.txt"), compressible());
    PluginTest::Job second = ToolTest::makeFolderJob(
        m_env->input, QStringLiteral("two"), m_env->temp, m_flow.get(), QStringLiteral("Compress"),
        {{"a.txt", compressible()}, {"b/c.txt", compressible()}});
    QVERIFY(m_tool->acquirePlugin());
    QVERIFY(m_tool->acquirePlugin());
    // Starts from a value other than JobFinished, so a thread that never stored its result can't
    // pass. Each thread writes only its own slot, and the slots are read after both waits.
    JobResult results[2] = {JobHeld, JobHeld};
    std::unique_ptr<QThread> threads[2] = {
        std::unique_ptr<QThread>(
            QThread::create([&] { results[0] = ToolTest::run(*m_tool, m_flow.get(), first); })),
        std::unique_ptr<QThread>(
            QThread::create([&] { results[1] = ToolTest::run(*m_tool, m_flow.get(), second); })),
    };
    for (auto &thread : threads)
        thread->start();
    // The lambdas hold references to locals of this function, so both threads must have ended
    // before it goes on; each wait allows 60 seconds.
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(results[0], JobFinished);
    QCOMPARE(results[1], JobFinished);
    QCOMPARE(ToolTest::zipEntries(placedArchive(first)), QStringList{"one.txt"});
    // A folder job also lists its directories, "two/" and "two/b/", as entries. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(ToolTest::zipEntries(placedArchive(second)),
             (QStringList{"two/", "two/a.txt", "two/b/", "two/b/c.txt"}));
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(tst_Compress)
#include "tst_compress.moc"
