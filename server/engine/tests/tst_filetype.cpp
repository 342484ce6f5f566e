/*
 * Exercises the tool that renames a job after the pattern in its file type, moves it to the folder
 * behind its outgoing connection and sets type and creator codes from an extension table. A test
 * builds a small flow from XML, makes a job with a ticket in a temporary environment, runs the
 * tool on it, then checks the disk, the log and the saved ticket. The setup before each test
 * creates the environment and the table. The teardown also clears process-wide state, the strip
 * folders and the current table, so tests do not depend on their order.
 */
#include "server/engine/filetype.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pcexchange.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

using namespace DVCore;

namespace {

// Two records for ".pdf" in different case: the first one wins.
const QByteArray kTable =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PcExchange>\n"
    "  <Record PCExtension=\".PDF\" Type=\"PDF \" Creator=\"CARO\" Program=\"Adobe PDF\"/>\n"
    "  <Record PCExtension=\".pdf\" Type=\"PDFX\" Creator=\"XXXX\" Program=\"Other PDF\"/>\n"
    "  <Record PCExtension=\".tif\" Type=\"TIFF\" Creator=\"8BIM\" Program=\"TIFF image\"/>\n"
    "</PcExchange>\n";

// A flow "Proofs" (id 7): the file type element "1" with `fileType`, the
// folder "2" named "Out" over `folder`, and the move connection "3" from 1
// to `destination` (none when empty).
std::unique_ptr<Flow> fileTypeFlow(const QString &fileType, const QString &folder,
                                   const QString &destination = QStringLiteral("2"))
{
    // The ids are fixed because the tests rely on them: 7 and 2 form the strip folder key "7_2",
    // and 1 is the element id expected in the job's history. Both texts are escaped, since a bare
    // ampersand or angle bracket would break the XML. The two-argument arg() replaces in one pass,
    // so a percent sign with a digit inside the file type is not taken for the second place
    // marker.
    QString xml = QStringLiteral(
                      "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name>"
                      "<FlowFolder>Proofs</FlowFolder></Fields></Header>"
                      "<Object Id=\"1\" Class=\"object\"><Fields><Type>FileType</Type>"
                      "<Name>Typer</Name><FileType>%1</FileType></Fields></Object>"
                      "<Object Id=\"2\" Class=\"object\"><Fields><Type>Folder</Type>"
                      "<Name>Out</Name><Path>%2</Path></Fields></Object>")
                      .arg(fileType.toHtmlEscaped(), folder.toHtmlEscaped());
    // An empty destination leaves the connection out, so the element has no outgoing connection. A
    // destination such as "42" keeps the connection but points it at an object the flow does not
    // contain.
    if (!destination.isEmpty())
        xml += QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields><Type>Move</Type>"
                              "<Sourceobject>1</Sourceobject><Destobject>%1</Destobject>"
                              "</Fields></Object>")
                   .arg(destination);
    xml += QStringLiteral("</Data>");
    // The caller owns the flow. Callers check it for null before use, because a text that does not
    // parse would otherwise show up only as a crash later.
    return std::unique_ptr<Flow>(Flow::openFromString(xml));
}

} // namespace

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each test
// function and around each of its data rows.
class tst_FileType : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void names();
    void dataOffersTheTablePrograms();
    void extension_data();
    void extension();
    void placesTheJob_data();
    void placesTheJob();
    void stripFolderGetsTheCodes();
    void failures_data();
    void failures();
    void failedMoveFailsTheJob();
    void twoJobThreadsShareTheTool();

private:
    std::unique_ptr<PluginTest::Environment> m_env;
    std::shared_ptr<const PcExchange> m_table;
    QString m_out;
};

void tst_FileType::init()
{
    // The environment comes first, since both the table file and the output folder live under its
    // root.
    m_env = std::make_unique<PluginTest::Environment>();
    const QString tablePath = m_env->root.writeFile("PcExchange.xml", kTable);
    m_table = std::make_shared<const PcExchange>(tablePath);
    // Both ".pdf" records are kept when the table is read, hence three. Which of them wins is
    // decided only when an extension is looked up.
    QCOMPARE(m_table->records().size(), 3);
    m_out = m_env->folder("out");
}

void tst_FileType::cleanup()
{
    // This also runs after a failed test. The strip folder and the current table are static state
    // and would change the next test's results if they stayed; removing "7_2" is done even where
    // no test added it.
    FileHandler::removeStripFolders("7_2");
    PcExchange::release();
    m_table.reset();
    m_env.reset();
}

void tst_FileType::names()
{
    Saroc::FileType tool(m_table);
    QCOMPARE(tool.getName(), QStringLiteral("FileType"));
    QCOMPARE(tool.getShortName(), QStringLiteral("File type"));
    QVERIFY(tool.isReadyForUse());
}

void tst_FileType::dataOffersTheTablePrograms()
{
    // Program names come in table order, and the two records for the same extension are both
    // offered.
    const QStringList programs({"Adobe PDF", "Other PDF", "TIFF image"});
    Saroc::FileType given(m_table);
    QCOMPARE(given.getData("FileType", nullptr, QString()), programs);
    // Neither the property name nor the last argument changes the answer.
    QCOMPARE(given.getData("anything", nullptr, "x"), programs);

    // Without a table of its own the tool follows the current table.
    Saroc::FileType current;
    // The list is empty because cleanup() released whatever table an earlier test had made
    // current. The same tool object then sees the new table below, so the table is looked up on
    // each call and not once in the constructor.
    QCOMPARE(current.getData("FileType", nullptr, QString()), QStringList());
    QVERIFY(PcExchange::createPcExchange(m_env->root.filePath("PcExchange.xml")));
    QCOMPARE(current.getData("FileType", nullptr, QString()), programs);
}

// The extension column keeps the case it was found in; the lower case appears only in newName.
// Rows without a usable first pattern fall back to the job's own suffix.
void tst_FileType::extension_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("newName");
    // The first pattern "*.pdf" gives ".pdf". The new name replaces the whole suffix ".final.DOC"
    // and not just ".DOC", so "report.final.DOC" becomes "report.pdf".
    QTest::newRow("patterns for pdf")
        << "_A1B2C_report.final.DOC" << false << "Adobe PDF (*.pdf;*.PDF)" << ".pdf"
        << "_A1B2C_report.pdf";
    QTest::newRow("no parentheses")
        << "_A1B2C_Scan.TIF" << false << "TIFF image" << ".TIF" << "_A1B2C_Scan.tif";
    // Only the first pattern counts. "*" has no dot, so the job keeps its own suffix although the
    // second pattern would have given ".pdf".
    QTest::newRow("first pattern without a dot")
        << "_A1B2C_Scan.TIF" << false << "Images (*;*.pdf)" << ".TIF" << "_A1B2C_Scan.tif";
    QTest::newRow("empty first pattern")
        << "_A1B2C_Scan.TIF" << false << "Images (;*.pdf)" << ".TIF" << "_A1B2C_Scan.tif";
    QTest::newRow("parentheses the wrong way round")
        << "_A1B2C_Scan.TIF" << false << "Images )*.pdf(" << ".TIF" << "_A1B2C_Scan.tif";
    // The text between the first "(" and the last ")" is "x) (*.ps", and the extension starts at
    // its dot.
    QTest::newRow("first opening to last closing")
        << "_A1B2C_a.txt" << false << "PS (x) (*.ps)" << ".ps" << "_A1B2C_a.ps";
    QTest::newRow("two-part suffix kept")
        << "_A1B2C_report.final.DOC" << false << "Documents" << ".final.DOC"
        << "_A1B2C_report.final.doc";
    QTest::newRow("no suffix") << "_A1B2C_README" << false << "Plain" << "" << "_A1B2C_README";
    // A folder gets no extension even if the file type has a pattern, but its name still loses
    // ".v2", because an empty extension also replaces the old suffix.
    QTest::newRow("folder") << "_A1B2C_Job.v2" << true << "Adobe PDF (*.pdf)" << ""
                            << "_A1B2C_Job";
    // A slash in the extension would turn the name into a path that leads out of the target
    // folder. newJobName() writes an underscore for each slash, so ".x/../y" ends up as ".x_.._y".
    QTest::newRow("slash in the pattern")
        << "_A1B2C_a.txt" << false << "Odd (*.x/../y)" << ".x/../y" << "_A1B2C_a.x_.._y";
}

void tst_FileType::extension()
{
    QFETCH(QString, job);
    QFETCH(bool, folder);
    QFETCH(QString, fileType);
    QFETCH(QString, extension);
    QFETCH(QString, newName);
    // Both functions are static, so the rows need no flow or ticket. The second gets the expected
    // extension, so a mistake in the first does not hide one in the second.
    QCOMPARE(Saroc::FileType::extensionFor(job, folder, fileType), extension);
    QCOMPARE(Saroc::FileType::newJobName(job, extension), newName);
}

void tst_FileType::placesTheJob_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QString>("placedName"); // without prefix
    QTest::addColumn<QString>("type");       // empty: no codes set
    QTest::addColumn<QString>("creator");
    // The extension ".pdf" matches the first record although that one is written ".PDF", so the
    // creator is CARO and not XXXX.
    QTest::newRow("pdf by pattern, first record of either case")
        << "report.final.DOC" << false << "Adobe PDF (*.pdf;*.PDF)" << "report.pdf" << "PDF "
        << "CARO";
    QTest::newRow("own suffix in lower case")
        << "Scan.TIF" << false << "TIFF image" << "Scan.tif" << "TIFF" << "8BIM";
    // An unknown extension does not fail the job: it is moved all the same and only the codes are
    // left out.
    QTest::newRow("extension the table does not know")
        << "notes.xyz" << false << "Notes (*.xyz)" << "notes.xyz" << "" << "";
    QTest::newRow("folder job") << "Job.v2" << true << "Adobe PDF (*.pdf)" << "Job" << "" << "";
}

void tst_FileType::placesTheJob()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, fileType);
    QFETCH(QString, placedName);
    QFETCH(QString, type);
    QFETCH(QString, creator);
    std::unique_ptr<Flow> flow = fileTypeFlow(fileType, m_out);
    QVERIFY(flow);
    // A folder job is made with empty content and then gets a file inside, so the move has to
    // carry a folder that is not empty.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, name, m_env->temp, flow.get(),
                                              "FileType", folder ? QByteArray() : QByteArray("job"));
    if (folder)
        QVERIFY(TestSupport::writeFile(job.path + "/inside.pdf", "inside"));
    const QString target = m_out + "/_" + job.jobId + "_" + placedName;

    TestSupport::LogCapture capture;
    Saroc::FileType tool(m_table);
    QCOMPARE(tool.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(QFileInfo::exists(target));
    // Hidden entries are not in the filter, so on Unix a "._" companion file that holds the codes
    // does not count as a second entry.
    QCOMPARE(QDir(m_out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    QCOMPARE(QFileInfo(target).isDir(), folder);
    QVERIFY(capture.contains(SevProgress, "Changing file type..."));
    // Messages are found by their text before the arguments are filled in. The folder argument
    // "out" is the name on disk; the flow element's name "Out" appears only in the history below.
    const LogMessage placed = capture.find("Job '%4' was placed in folder '%1'");
    QCOMPARE(placed.severity, SevInfo);
    QCOMPARE(placed.argument, QStringLiteral("out"));
    QCOMPARE(placed.outfile, QFileInfo(target).fileName());
    QCOMPARE(placed.outfolder, QFileInfo(target).absolutePath());

    if (type.isEmpty()) {
        QVERIFY(capture.contains(SevDebug, "Can't find specified file type: " + fileType));
        // Without codes there must be no companion file either.
        QVERIFY(!QFileInfo::exists(m_out + "/._" + QFileInfo(target).fileName()));
    } else {
        QString readType;
        QString readCreator;
        QVERIFY(AppleFiles::getTypeAndCreator(target, readType, readCreator));
        QCOMPARE(readType, type);
        QCOMPARE(readCreator, creator);
    }

    // The ticket is fetched by the new path, which shows that it followed the job. The caller owns
    // the returned ticket.
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJT(target));
    QVERIFY(ticket);
    QCOMPARE(ticket->getState(), IJTStateMoved);
    QCOMPARE(ticket->getActiveFileName(), target);
    const QList<OccurrenceFullInfo> history = ticket->getOccurenceList();
    QVERIFY(!history.isEmpty());
    const OccurrenceFullInfo &last = history.last();
    QCOMPARE(last.Type, QStringLiteral("Processed"));
    QCOMPARE(last.Module, QStringLiteral("FileType"));
    QCOMPARE(last.ElementId, QStringLiteral("1"));
    QCOMPARE(last.Element, QStringLiteral("Typer"));
    QCOMPARE(last.OutElement, QStringLiteral("Out"));
    QCOMPARE(last.ConnectionType, QStringLiteral("Move"));
}

void tst_FileType::stripFolderGetsTheCodes()
{
    // An end folder that strips the prefix: the codes go onto the file
    // where it landed.
    FileHandler::addStripFolder("7_2", StripFolder(m_out, Overwrite));
    // The key "7_2" used above is the flow id and the folder element's id, so it applies to this
    // flow's destination.
    std::unique_ptr<Flow> flow = fileTypeFlow("Adobe PDF (*.pdf)", m_out);
    QVERIFY(flow);
    PluginTest::Job job =
        PluginTest::makeJob(m_env->input, "report.DOC", m_env->temp, flow.get(), "FileType");
    Saroc::FileType tool(m_table);
    QCOMPARE(tool.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    // The landed name has no job prefix. Codes written to the prefixed name would miss the file.
    const QString landed = m_out + "/report.pdf";
    QVERIFY(QFileInfo::exists(landed));
    QString type;
    QString creator;
    QVERIFY(AppleFiles::getTypeAndCreator(landed, type, creator));
    QCOMPARE(type, QStringLiteral("PDF "));
    QCOMPARE(creator, QStringLiteral("CARO"));
}

void tst_FileType::failures_data()
{
    // Each row breaks one precondition of the tool and names the assertion that must be logged for
    // it.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("assertion"); // "%1" stands for the path concerned
    QTest::newRow("no active action") << "action" << "Missing ActiveAction";
    QTest::newRow("missing input") << "input" << "Input file does not exists: %1";
    QTest::newRow("missing element") << "element" << "Missing FileType object in the flow";
    QTest::newRow("no outgoing connection") << "connection" << "FileType does not have output folder";
    QTest::newRow("missing destination")
        << "destination" << "Missing File type output folder in the flow";
    QTest::newRow("destination folder missing")
        << "folder" << "Folder for outgoing connection does not exist: %1";
}

void tst_FileType::failures()
{
    QFETCH(QString, fault);
    QFETCH(QString, assertion);
    const QString missingFolder = m_env->root.filePath("nowhere");
    QString destination = "2";
    if (fault == "connection")
        destination.clear();
    else if (fault == "destination")
        destination = "42";
    std::unique_ptr<Flow> flow = fileTypeFlow("Adobe PDF (*.pdf)",
                                              fault == "folder" ? missingFolder : m_out, destination);
    QVERIFY(flow);
    // The job is made intact first and damaged afterwards, so the row's fault is the only one the
    // tool can meet.
    PluginTest::Job job =
        PluginTest::makeJob(m_env->input, "report.DOC", m_env->temp, flow.get(), "FileType");
    // The action is taken before the active id may change. Its edits reach the ticket, which is
    // how the "element" row makes the tool look for an object 99 that the flow lacks.
    IJTAction action = job.ticket->getActiveAction();
    QString concerned;
    if (fault == "action") {
        job.ticket->setActiveActionId("42");
    } else if (fault == "input") {
        QVERIFY(QFile::remove(job.path));
        concerned = job.path;
    } else if (fault == "element") {
        action.setProperty("ObjectId", "99");
    } else if (fault == "folder") {
        concerned = missingFolder;
    }
    TestSupport::LogCapture capture;
    Saroc::FileType tool(m_table);
    QCOMPARE(tool.executeJobImpl(flow.get(), job.ticket.get(), job.log.get()), JobFailed);
    // arg() on a text without a place marker only prints a warning, so it is called just for rows
    // that have one.
    const QString text = assertion.contains("%1") ? assertion.arg(concerned) : assertion;
    QVERIFY2(capture.contains(SevAssert, text), qPrintable(capture.dump()));
    QCOMPARE(QDir(m_out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // A refused job must stay where it was. The "input" row removed the file itself.
    if (fault != "input")
        QVERIFY(QFileInfo::exists(job.path));
}

void tst_FileType::failedMoveFailsTheJob()
{
    // A target name the file system refuses (too long): the job stays, the
    // failure is the job's problem cause, nothing is left at the target.
    const QString longExtension = QString(260, QLatin1Char('e'));
    // The extension alone has 260 characters, more than the 255 that common file systems allow for
    // one name, so the move fails although the folder exists and is writable.
    std::unique_ptr<Flow> flow = fileTypeFlow("Long (*." + longExtension + ")", m_out);
    QVERIFY(flow);
    PluginTest::Job job =
        PluginTest::makeJob(m_env->input, "report.DOC", m_env->temp, flow.get(), "FileType");
    TestSupport::LogCapture capture;
    Saroc::FileType tool(m_table);
    QCOMPARE(tool.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFailed);
    const QString failure = QStringLiteral("Failed to place job '%4' in folder '%1'");
    QVERIFY(capture.contains(SevError, failure));
    // The problem cause keeps the message text with its place markers, so it compares equal to the
    // text searched for in the log.
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, failure);
    QVERIFY(QFileInfo::exists(job.path));
    // Hidden entries are included here, so a companion file left by the failed move would be
    // noticed too.
    QCOMPARE(QDir(m_out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    // A target path that stayed marked to be skipped would make the file manager pass over a later
    // file of that name.
    QVERIFY(!FileManager::instance()->shouldSkip(m_out + "/_" + job.jobId + "_report."
                                                 + longExtension));
}

void tst_FileType::twoJobThreadsShareTheTool()
{
    // The tool keeps nothing of a job: two job threads may run it at once.
    std::unique_ptr<Flow> flow = fileTypeFlow("Adobe PDF (*.pdf)", m_out);
    QVERIFY(flow);
    const int perThread = 20;
    std::vector<PluginTest::Job> jobs;
    // All jobs are made before the threads start, so the vector does not grow while the threads
    // hold references into it.
    for (int i = 0; i < 2 * perThread; ++i)
        jobs.push_back(PluginTest::makeJob(m_env->input, QStringLiteral("job%1.DOC").arg(i), m_env->temp,
                                        flow.get(), "FileType"));
    Saroc::FileType tool(m_table);
    std::atomic<int> placed{0};
    // The threads work on separate index ranges, 0 to 19 and 20 to 39, so the jobs need no lock
    // and only the counter is atomic. The test macros stay out of the threads; the result is
    // judged after both have ended.
    const auto run = [&](int first) {
        for (int i = first; i < first + perThread; ++i) {
            PluginTest::Job &job = jobs[i];
            if (tool.executeJob(flow.get(), job.ticket.get(), job.log.get()) == JobFinished)
                placed.fetch_add(1);
        }
    };
    std::unique_ptr<QThread> one(QThread::create(run, 0));
    std::unique_ptr<QThread> two(QThread::create(run, perThread));
    one->start();
    two->start();
    QVERIFY(one->wait(60000));
    QVERIFY(two->wait(60000));
    QCOMPARE(placed.load(), 2 * perThread);
    for (const PluginTest::Job &job : jobs) {
        // Seven characters are the prefix: an underscore, the five-character job id and another
        // underscore. "_A1B2C_job12.DOC" gives "job12".
        const QString index = QFileInfo(job.path).completeBaseName().mid(7);
        const QString target = m_out + "/_" + job.jobId + "_" + index + ".pdf";
        QVERIFY2(QFileInfo::exists(target), qPrintable(target));
        QString type;
        QString creator;
        QVERIFY(AppleFiles::getTypeAndCreator(target, type, creator));
        QCOMPARE(type, QStringLiteral("PDF "));
    }
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here.
QTEST_MAIN(tst_FileType)
#include "tst_filetype.moc"
