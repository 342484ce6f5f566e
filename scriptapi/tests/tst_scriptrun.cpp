// Whole script calls: a script routes, fails and creates jobs through the
// element and job objects, then the frame commits what the call recorded
// and the files marked for removal go, as the entries manager does when an
// entry point has returned.
#include "flowtestsupport.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/job.h"
#include "core/files/filehandler.h"
#include "core/jobs/ijt.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJSEngine>
#include <QTest>

using namespace FlowTest;
using DVCore::FileManager;
using DVCore::IJT;

namespace {

// Sorted by name, files and folders alike. A missing folder gives an empty list as well, so an
// empty result does not show that the folder exists.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The fixture, frame and log come from CallSetup and are renewed around each test. Tests go
// through runCall() and then look at the files left in the input and output folders and at what
// the frame recorded.
class tst_ScriptRun : public QObject, protected CallSetup
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void jobSentOnBothConnections();
    void sentJobIsMovedWhenTheCallEnds();
    void sendThenFailAndRetryKeepsTheFile();
    void sendThenFailKeepsTheFileForTheProblemFolder();
    void sendToSingleWithTwoConnectionsSendsNothing();
    void newJobOfTheElementIsPlaced();
    void abortedCallLeavesEverything();
    void datasetsOfTheJob();

private:
    // Runs `script` with "s" (the element) and "job" (a job over the saved
    // ticket of a new job file `name` in the input folder), commits and
    // removes what was marked. Returns the job file's path; the script's
    // last value goes to `result` when given.
    QString runCall(const QString &script, bool abort = false,
                    const QString &name = "report.pdf", const QByteArray &content = "job data",
                    QVariant *result = nullptr);

};

void tst_ScriptRun::initTestCase()
{
    setUpProgram();
}

void tst_ScriptRun::cleanupTestCase()
{
    tearDownProgram();
}

// Qt Test calls this before each test and cleanup() after it, also after a failure, so no files or
// recorded sends carry over.
void tst_ScriptRun::init()
{
    setUpCall();
}

void tst_ScriptRun::cleanup()
{
    tearDownCall();
}

// Goes through a call in the server's order: make the job, run the script, commit, remove. An
// empty return value means that the ticket could not be had or the script failed, in which case
// nothing is committed; that is why each test checks the path first. The returned path may name a
// file that is gone by then.
QString tst_ScriptRun::runCall(const QString &script, bool abort, const QString &name,
                               const QByteArray &content, QVariant *result)
{
    const QString path = m_fixture->makeJob(m_fixture->in, name, "2", false, content);
    IJT *ticket = m_fixture->ticketOf(path);
    if (!ticket)
        return QString();
    // The server keeps the arriving job's ticket; here the job owns it.
    auto *job = new Job(ticket, m_frame.get(), m_log.get(), true);
    auto *element = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), ticket, m_log.get());
    {
        // The engine lives only in this block, so the script and its wrappers are gone before the
        // commit, as they would be once an entry point has returned.
        QJSEngine engine;
        engine.globalObject().setProperty("s", wrap(engine, element));
        engine.globalObject().setProperty("job", wrap(engine, job));
        const QJSValue value = ScriptTest::run(engine, script);
        if (value.isError())
            return QString();
        // Converted while the engine still exists, because a QJSValue depends on its engine and
        // the variant does not.
        if (result)
            *result = value.toVariant();
    }
    // The script has already recorded its sends when the flag is set, so this tests that the
    // commit itself holds back.
    if (abort)
        m_frame->setAborting();
    // Copying has to come before removing: the files marked for removal are the sources of the
    // copies.
    m_frame->copyGeneratedJobs();
    for (const QString &removed : m_frame->getRemovedFiles())
        DVCore::FileHandler::remove(removed, false);
    return path;
}

void tst_ScriptRun::jobSentOnBothConnections()
{
    const QString path = runCall("var c = s.getOutConnections();"
                                 "job.sendTo(c.at(0), job.getPath());"
                                 "job.sendTo(c.at(1), job.getPath());");
    QVERIFY(!path.isEmpty());
    const QString prefix = FileManager::getPrefix(QFileInfo(path).fileName());

    // One output continues the job under its prefix with a copy of its
    // ticket, the other is a new job with a child ticket marked "No".
    const QStringList a = namesIn(m_fixture->outA);
    const QStringList b = namesIn(m_fixture->outB);
    QCOMPARE(a.size(), 1);
    QCOMPARE(b.size(), 1);
    const QString continued = "_" + prefix + "_report.pdf";
    // Which of the two outputs continues the job is left open. If outA holds the continued name,
    // the new job is in outB, and the other way round.
    const bool firstContinues = a.first() == continued;
    const QString folderOfNew = firstContinues ? m_fixture->outB : m_fixture->outA;
    const QString nameOfNew = firstContinues ? b.first() : a.first();
    // Exactly one output has to carry the old prefix. When outA does not, this line requires it of
    // outB.
    QCOMPARE(firstContinues ? a.first() : b.first(), continued);
    const QString newPrefix = FileManager::getPrefix(nameOfNew);
    QVERIFY(FileManager::isJobId(newPrefix));
    // Two files with the same prefix would count as the same job, so the new job needs an id of
    // its own.
    QVERIFY(newPrefix != prefix);

    std::unique_ptr<IJT> child(m_fixture->ticketOf(folderOfNew + "/" + nameOfNew));
    QVERIFY(child);
    QCOMPARE(child->getDocument()->getDocumentElement().attribute("ChildJob"), QString("No"));
    const QList<DVCore::OccurrenceFullInfo> processed = child->getOccurenceList("Processed");
    QCOMPARE(processed.size(), 1);
    // The same element id that runCall() gives to the element, so the child's history begins with
    // the element that sent it.
    QCOMPARE(processed.first().ElementId, QString("2"));

    // Sent, the job itself is gone from the input folder.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(m_frame->getProblemFiles().isEmpty());
}

void tst_ScriptRun::sentJobIsMovedWhenTheCallEnds()
{
    const QString path = runCall("job.sendTo(s.getOutConnections().at(0), job.getPath())");
    QVERIFY(!path.isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    const QString prefix = FileManager::getPrefix(QFileInfo(path).fileName());
    QCOMPARE(namesIn(m_fixture->outA), QStringList{"_" + prefix + "_report.pdf"});
    QCOMPARE(TestSupport::readFile(m_fixture->outA + "/_" + prefix + "_report.pdf"),
             QByteArray("job data"));
    QVERIFY(namesIn(m_fixture->outB).isEmpty());
}

void tst_ScriptRun::sendThenFailAndRetryKeepsTheFile()
{
    const QString path = runCall("job.sendTo(s.getOutConnections().at(0), job.getPath());"
                                 "job.failAndRetry('printer offline');");
    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo::exists(path));
    // The send was only recorded. The later failure in the same call cancels it, so nothing
    // reaches the output and the file stays for the retry.
    QVERIFY(namesIn(m_fixture->outA).isEmpty());
    QCOMPARE(m_frame->getRetriedFiles().size(), 1);
}

void tst_ScriptRun::sendThenFailKeepsTheFileForTheProblemFolder()
{
    const QString path = runCall("job.sendTo(s.getOutConnections().at(1), job.getPath());"
                                 "job.fail('bad job', 'page 3');");
    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(namesIn(m_fixture->outB).isEmpty());
    const QList<ProblemFile> problems = m_frame->getProblemFiles();
    QCOMPARE(problems.size(), 1);
    // The frame only notes the failed job with its path. The file must still be there, because it
    // has yet to go to the problem folder.
    QCOMPARE(problems.first().info.sourceFilePath, path);
    QVERIFY(m_log->contains("bad job"));
}

void tst_ScriptRun::sendToSingleWithTwoConnectionsSendsNothing()
{
    const QString path = runCall("job.sendToSingle(job.getPath())");
    QVERIFY(!path.isEmpty());
    QVERIFY(m_log->contains(
        "Flow element has more than one outgoing connection; can't use sendToSingle()"));
    QCOMPARE(m_log->find(
                     "Flow element has more than one outgoing connection; can't use sendToSingle()")
                 .severity,
             DVCore::SevError);
    QVERIFY(namesIn(m_fixture->outA).isEmpty());
    QVERIFY(namesIn(m_fixture->outB).isEmpty());
    // Not failed either: the job stays for the next try.
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(m_frame->getProblemFiles().isEmpty());
}

void tst_ScriptRun::newJobOfTheElementIsPlaced()
{
    // The source lies in a folder of its own, outside the flow, as a file made by a script would.
    const QString made = m_fixture->env.root.makeFolder("made") + "/summary.txt";
    TestSupport::writeFileOrFail(made, "summary");
    const QString path =
        runCall(QString("var n = s.createNewJob('report.pdf');"
                        "n.sendTo(s.getOutConnections().at(1), '%1');"
                        "job.sendTo(s.getOutConnections().at(0), job.getPath());")
                    .arg(made));
    QVERIFY(!path.isEmpty());

    const QStringList b = namesIn(m_fixture->outB);
    QCOMPARE(b.size(), 1);
    // The name on disk comes from the file that was sent, behind a new prefix that cannot be known
    // in advance; the 'report.pdf' given to createNewJob turns up below as the origin in the
    // ticket.
    QVERIFY(b.first().endsWith("_summary.txt"));
    QVERIFY(FileManager::isJobId(FileManager::getPrefix(b.first())));
    QCOMPARE(TestSupport::readFile(m_fixture->outB + "/" + b.first()), QByteArray("summary"));
    std::unique_ptr<IJT> ticket(m_fixture->ticketOf(m_fixture->outB + "/" + b.first()));
    QVERIFY(ticket);
    const QList<DVCore::OccurrenceFullInfo> produced = ticket->getOccurenceList("Produced");
    QCOMPARE(produced.size(), 1);
    QCOMPARE(produced.first().Origin, QString("report.pdf"));
    QCOMPARE(ticket->getFlowName(), QString("Test flow"));
    // Every send marks its source for removal.
    QVERIFY(!QFileInfo::exists(made));
    // The job itself went on as before.
    QCOMPARE(namesIn(m_fixture->outA).size(), 1);
}

void tst_ScriptRun::abortedCallLeavesEverything()
{
    const QString path = runCall("var c = s.getOutConnections();"
                                 "job.sendTo(c.at(0), job.getPath());"
                                 "job.sendTo(c.at(1), job.getPath());",
                                 true);
    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo::exists(path));
    // Two sends were recorded, yet both outputs stay empty and the source is kept, so the job can
    // be processed again from the start.
    QVERIFY(namesIn(m_fixture->outA).isEmpty());
    QVERIFY(namesIn(m_fixture->outB).isEmpty());
    QVERIFY(m_frame->getProblemFiles().isEmpty());
}

void tst_ScriptRun::datasetsOfTheJob()
{
    // Embedded metadata needs a real image file, so a small valid JPEG is made in memory and
    // replaces the default text content.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "JPEG"));

    // A new dataset has the kind asked for; the embedded XMP is written back
    // when the job is sent, and is read-only from then on.
    QVariant result;
    const QString path =
        runCall("var d = job.createDataset('JDF');"
                "var e = job.getEmbeddedDataset(true);"
                "var before = e.setString('dc:format', null, 'image/x-proof');"
                "job.sendTo(s.getOutConnections().at(0), job.getPath());"
                "var after = e.setString('dc:format', null, 'image/other');"
                "[d.getModel(), d.isEmbedded(), before, after, e.isWritable(),"
                " job.createDataset('jdf') === null].join(',')",
                false, "proof.jpg", jpeg, &result);
    QVERIFY(!path.isEmpty());
    // In order: the kind of the new dataset, not embedded, the first write accepted, the write
    // after sending refused, no longer writable, and the second createDataset call returned null.
    QCOMPARE(result.toString(), QString("JDF,false,true,false,false,true"));
    // The text may have been logged as a message of its own or as the argument of a general
    // warning; either form is accepted.
    QVERIFY(m_log->contains("Embedded dataset is read-only; can not set string")
            || m_log->find("Embedded metadata warning: %1").argument
                   == "Embedded dataset is read-only; can not set string");

    const QString prefix = FileManager::getPrefix(QFileInfo(path).fileName());
    const QString output = m_fixture->outA + "/_" + prefix + "_proof.jpg";
    QVERIFY(QFileInfo::exists(output));
    DVCore::EmbeddedXMPMetadata written(output, false);
    // Read from the sent copy, the value is the one set before sending. The refused 'image/other'
    // left no trace.
    QCOMPARE(written.getString("dc:format").toString(), QString("image/x-proof"));
}

// Images are only drawn and encoded in memory here, which works without a GUI application, so the
// test also runs where there is no display.
QTEST_GUILESS_MAIN(tst_ScriptRun)
#include "tst_scriptrun.moc"
