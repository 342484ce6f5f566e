/*
 * Checks the job object that scripts see, mostly by running small JavaScript snippets against it
 * and comparing the results with values worked out beforehand. A test makes a Call, which supplies
 * the frame and log for its jobs, exposes a job built over a ticket under a script name, and reads
 * back what the script returns or what was logged. One flow with one script element is set up for
 * the whole run and shared by the tests, while the scratch folder is new for each test. The
 * variable evaluator is process-wide state that stays registered once made, so the order of the
 * tests matters.
 */
#include "jobtestsupport.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/jobbasic.h"
#include "scriptapi/job/jobbasicstatic.h"
#include "scriptapi/job/joblist.h"
#include "core/jobs/ijt.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include <QDateTime>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using JobTest::Call;
using JobTest::js;

// Qt Test runs the private slots in the order they are declared here, and a slot named like a test
// plus _data fills the rows for that test. Moving a declaration therefore changes the run order.
class tst_JobBasic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void names_data();
    void names();
    void construction();
    void missingTicketGivesDummyJob();
    void newJobOfElement();
    void copyOwnsACopyOfAnOwnedTicket();
    void filesAndFolders();
    void hierarchyPath_data();
    void hierarchyPath();
    void ticketData();
    void arrivalStampKeepsLow32Bits();
    void logsInJobContext_data();
    void logsInJobContext();
    void datasets();
    void embeddedDatasetIsKept();
    void occurrences();
    void families();
    void parseDate_data();
    void parseDate();
    // Must run before any evaluator is registered.
    void variableWithoutEvaluator();
    void variableText();
    void variableWarnings_data();
    void variableWarnings();
    void typedVariables_data();
    void typedVariables();
    void invalidEvaluationGivesEmptyText();

private:
    // A job over a ticket of `path` in the flow, running on element 7.
    JobBasic *newJob(Call &call, const QString &path);
    // The first call registers the evaluator for the rest of the process, so a test that needs
    // none registered has to run before the first test that calls this.
    JobTest::VariableEvaluator &evaluator();

    // Backs the entries manager for the whole run, unlike m_dir, which is replaced before each
    // test.
    QTemporaryDir m_data;
    JobTest::EntriesManager *m_manager = nullptr;
    std::unique_ptr<TicketTest::Environment> m_tickets;
    // Owned here; the manager and the tickets are handed only the raw pointer, so the flow has to
    // stay alive until the last test is done.
    std::unique_ptr<DVCore::Flow> m_flow;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Tickets that a test passes to a job without handing over ownership. They are collected here
    // so that they are deleted even when a check fails and leaves the test early.
    QList<DVCore::IJT *> m_ownedTickets;
};

// Builds the shared fixture. A failed QVERIFY here makes Qt Test skip the test functions, so they
// can rely on the flow being present.
void tst_JobBasic::initTestCase()
{
    QVERIFY(m_data.isValid());
    m_manager = new JobTest::EntriesManager(m_data.path());
    m_tickets = std::make_unique<TicketTest::Environment>();
    m_flow = JobTest::newFlow(QStringLiteral("F1"), QStringLiteral("Press"));
    // The id 7 is what newJob() puts in its tickets, and the name Sorter is what the logging tests
    // expect as the element of a message. Changing either one breaks those tests.
    JobTest::addObject(*m_flow, QStringLiteral("7"), QStringLiteral("object"),
                       {QStringLiteral("Type=ScriptElement"), QStringLiteral("Name=Sorter")});
    m_manager->addFlow(m_flow.get());
}

// Finalizes the entries manager before the ticket environment goes, the reverse of the order of
// creation. The flow registered with the manager is still alive then, since m_flow is released
// only with the test object.
void tst_JobBasic::cleanupTestCase()
{
    IFrameworkEntriesManager::finalize();
    m_tickets.reset();
}

void tst_JobBasic::init()
{
    // Assigning a new folder destroys the previous one, and QTemporaryDir removes its contents by
    // default, so files made by one test do not reach the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_JobBasic::cleanup()
{
    // Runs after the test function has returned, when its local Call and the jobs in that frame
    // are gone, so no job is left pointing at a ticket deleted here. Clearing the list afterwards
    // prevents a second delete after the next test.
    qDeleteAll(m_ownedTickets);
    m_ownedTickets.clear();
}

// The last constructor argument makes the job own its ticket, so callers must not add that ticket
// to m_ownedTickets. The job itself belongs to the frame of the Call and must not be used after
// the Call ends.
JobBasic *tst_JobBasic::newJob(Call &call, const QString &path)
{
    DVCore::IJT *ticket = JobTest::newJobTicket(path, m_flow.get(), QStringLiteral("7"));
    return new JobBasic(ticket, &call.frame, &call.log, true);
}

// Returns whatever evaluator is registered, cast to the test type. The cast is valid only as long
// as no evaluator of another type gets registered in this process.
JobTest::VariableEvaluator &tst_JobBasic::evaluator()
{
    // Made and registered once, never unregistered: it lives until the
    // process ends.
    static JobTest::VariableEvaluator *const registered = new JobTest::VariableEvaluator();
    // The variable exists only for the side effect of its initializer; this keeps the compiler
    // from warning that it is not used.
    Q_UNUSED(registered)
    return *static_cast<JobTest::VariableEvaluator *>(DVCore::IVariableEvaluator::instance());
}

// A prefix counts when it is five characters between two underscores and a name follows.
// "_0A1B2_report.pdf" splits into the prefix 0A1B2 and the name report.pdf.
void tst_JobBasic::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("proper");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("prefixed") << "/hot/_0A1B2_report.pdf" << "report.pdf" << "report" << "pdf"
                              << "0A1B2";
    QTest::newRow("plain") << "/hot/report.pdf" << "report.pdf" << "report" << "pdf" << "";
    // Five zeros are not taken as a prefix, so the name keeps them and the prefix is empty.
    QTest::newRow("zero prefix") << "/hot/_00000_report.pdf" << "_00000_report.pdf"
                                 << "_00000_report" << "pdf" << "";
    // Only the last dot separates the extension: a.b.pdf gives the proper name a.b and the
    // extension pdf.
    QTest::newRow("two dots") << "/hot/_0A1B2_a.b.pdf" << "a.b.pdf" << "a.b" << "pdf" << "0A1B2";
    QTest::newRow("no extension") << "/hot/_0A1B2_notes" << "notes" << "notes" << "" << "0A1B2";
    // With nothing after the second underscore there would be no name left, so the whole text
    // stays the name and no prefix is reported.
    QTest::newRow("prefix only") << "/hot/_0A1B2_" << "_0A1B2_" << "_0A1B2_" << "" << "";
    // The trailing slash is ignored when the name is taken, yet getPath() must still return it, as
    // names() compares the path unchanged.
    QTest::newRow("job folder") << "/hot/_0A1B2_pages/" << "pages" << "pages" << "" << "0A1B2";
}

void tst_JobBasic::names()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, proper);
    QFETCH(QString, extension);
    QFETCH(QString, prefix);
    Call call;
    call.expose(QStringLiteral("job"), newJob(call, path));
    QCOMPARE(call.run("job.getPath()").toString(), path);
    QCOMPARE(call.run("job.getName()").toString(), name);
    QCOMPARE(call.run("job.getNameProper()").toString(), proper);
    QCOMPARE(call.run("job.getExtension()").toString(), extension);
    QCOMPARE(call.run("job.getUniqueNamePrefix()").toString(), prefix);
}

void tst_JobBasic::construction()
{
    Call call;
    // The id and the flow are not passed to this constructor; the job has to find them through the
    // ticket, which newJob() marks as active on element 7.
    JobBasic *job = newJob(call, QStringLiteral("/hot/_00001_a.pdf"));
    QCOMPARE(job->elementId(), QStringLiteral("7"));
    QCOMPARE(job->flow(), m_flow.get());
    QCOMPARE(job->objectName(), QStringLiteral("Job"));

    // Without an active action neither element nor flow is known.
    DVCore::IJT *bare = JobTest::newJobTicket(QStringLiteral("/hot/_00002_b.pdf"), m_flow.get(),
                                              QString());
    // The job below is made without the ownership argument, so the test has to free this ticket
    // itself.
    m_ownedTickets.append(bare);
    auto *unbound = new JobBasic(bare, &call.frame, &call.log);
    QCOMPARE(unbound->elementId(), QString());
    QVERIFY(!unbound->flow());
    QCOMPARE(unbound->ticket(), bare);
}

// A null ticket is accepted: the job makes an empty one in the processing state, so script calls
// return empty text or false instead of failing.
void tst_JobBasic::missingTicketGivesDummyJob()
{
    Call call;
    auto *job = new JobBasic(nullptr, &call.frame, &call.log);
    QVERIFY(job->ticket());
    QCOMPARE(job->ticket()->getState(), DVCore::IJTStateProcessing);
    call.expose(QStringLiteral("job"), job);
    QCOMPARE(call.run("job.getPath()").toString(), QString());
    QCOMPARE(call.run("job.getName()").toString(), QString());
    QCOMPARE(call.run("job.isFile()").toBool(), false);
    // The frame frees the job and with it the ticket it made.
}

// This constructor takes no ticket but creates one from the flow, filling in both the flow's name
// and its id, and sets it to the processing state.
void tst_JobBasic::newJobOfElement()
{
    Call call;
    auto *job = new JobBasic(m_flow.get(), QStringLiteral("7"), &call.frame, &call.log);
    QCOMPARE(job->ticket()->getFlowName(), QStringLiteral("Press"));
    QCOMPARE(job->ticket()->getFlowId(), QStringLiteral("F1"));
    QCOMPARE(job->ticket()->getState(), DVCore::IJTStateProcessing);
    QCOMPARE(job->elementId(), QStringLiteral("7"));
    QCOMPARE(job->flow(), m_flow.get());
}

// Copying follows ownership. A job that owns its ticket gives the copy a ticket of its own with
// the same data, since two owners of one ticket would both delete it; a job that only borrows its
// ticket shares the same pointer with the copy.
void tst_JobBasic::copyOwnsACopyOfAnOwnedTicket()
{
    Call call;
    JobBasic *owner = newJob(call, QStringLiteral("/hot/_00003_c.pdf"));
    auto *copy = new JobBasic(*owner);
    QVERIFY(copy->ticket() != owner->ticket());
    QCOMPARE(copy->ticket()->getActiveFileName(), QStringLiteral("/hot/_00003_c.pdf"));
    QCOMPARE(copy->elementId(), owner->elementId());
    QCOMPARE(copy->flow(), owner->flow());
    // The copy is placed in the same frame as its source, although no frame is passed to the copy
    // constructor.
    QCOMPARE(copy->getEnvironment(), &call.frame);

    DVCore::IJT *kept = JobTest::newJobTicket(QStringLiteral("/hot/_00004_d.pdf"), m_flow.get(),
                                              QStringLiteral("7"));
    m_ownedTickets.append(kept);
    auto *sharing = new JobBasic(kept, &call.frame, &call.log);
    auto *sharedCopy = new JobBasic(*sharing);
    QCOMPARE(sharedCopy->ticket(), kept);
}

void tst_JobBasic::filesAndFolders()
{
    Call call;
    const QString file = m_dir->filePath(QStringLiteral("_00005_page.pdf"));
    QVERIFY(JobTest::makeFile(file, "12345"));
    const QString folder = m_dir->filePath(QStringLiteral("_00006_pages"));
    // The sizes are chosen to tell the entries apart: a.txt has 3 bytes, sub/b.txt has 4 and
    // .hidden has 2. The file count is 2 and the byte count 3 + 4 + 2 = 9, so both counts have to
    // descend into sub.
    QVERIFY(JobTest::makeFile(folder + QStringLiteral("/a.txt"), "abc"));
    QVERIFY(JobTest::makeFile(folder + QStringLiteral("/sub/b.txt"), "defg"));
    QVERIFY(JobTest::makeFile(folder + QStringLiteral("/.hidden"), "hi"));

    call.expose(QStringLiteral("file"), newJob(call, file));
    call.expose(QStringLiteral("folder"), newJob(call, folder));
    // This file is never created. A job whose path does not exist is neither file nor folder and
    // has a byte count of 0.
    call.expose(QStringLiteral("missing"), newJob(call, m_dir->filePath("_00007_gone.pdf")));
    QCOMPARE(call.run("file.isFile()").toBool(), true);
    QCOMPARE(call.run("file.isFolder()").toBool(), false);
    QCOMPARE(call.run("file.getFileCount()").toInt(), 1);
    QCOMPARE(call.run("file.getByteCount()").toInt(), 5);
    QCOMPARE(call.run("file.isType('pdf')").toBool(), true);
    QCOMPARE(call.run("file.isType('txt')").toBool(), false);
    QCOMPARE(call.run("folder.isFile()").toBool(), false);
    QCOMPARE(call.run("folder.isFolder()").toBool(), true);
    // Hidden files are not counted as files but their bytes are.
    QCOMPARE(call.run("folder.getFileCount()").toInt(), 2);
    QCOMPARE(call.run("folder.getByteCount()").toInt(), 9);
    QCOMPARE(call.run("missing.isFile() || missing.isFolder()").toBool(), false);
    QCOMPARE(call.run("missing.getByteCount()").toInt(), 0);
    QCOMPARE(call.run("file.getMacType()").toString(), QString());
}

void tst_JobBasic::hierarchyPath_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("segments");
    // An empty path and a bare slash both give one empty segment, not an empty list, so scripts
    // can read the first segment without checking the length.
    QTest::newRow("empty") << "" << QStringList{QString()};
    QTest::newRow("root") << "/" << QStringList{QString()};
    QTest::newRow("two levels") << "/a/b" << QStringList{"a", "b"};
}

void tst_JobBasic::hierarchyPath()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, segments);
    Call call;
    JobBasic *job = newJob(call, QStringLiteral("/hot/_00008_h.pdf"));
    // The empty row leaves the location path unset, so it covers a ticket on which no path was
    // ever stored.
    if (!stored.isEmpty())
        QVERIFY(job->ticket()->setLocationPath(stored));
    call.expose(QStringLiteral("job"), job);
    QCOMPARE(call.run("job.getHierarchyPath()").toVariant().toStringList(), segments);
}

void tst_JobBasic::ticketData()
{
    Call call;
    JobBasic *job = newJob(call, QStringLiteral("/hot/_00009_t.pdf"));
    DVCore::IJT *ticket = job->ticket();
    // Stored as b, a but expected as a, b below: the addresses come back sorted, not in the order
    // they were given.
    QVERIFY(ticket->setEmailAddresses({QStringLiteral("b@x.org"), QStringLiteral("a@x.org")}));
    QVERIFY(ticket->setEmailBody(QStringLiteral("Hello")));
    QVERIFY(ticket->setJobState(QStringLiteral("Proofed")));
    QVERIFY(ticket->setPrivateData(QStringLiteral("Customer"), QStringLiteral("ACME")));
    DVCore::IJFSubmitInfo info;
    info.userName = QStringLiteral("anna");
    QVERIFY(ticket->setSubmitInfo(info));
    ticket->setPriority(7);
    call.expose(QStringLiteral("job"), job);

    QCOMPARE(call.run("job.getEmailAddresses()").toVariant().toStringList(),
             QStringList({"a@x.org", "b@x.org"}));
    // Only the start is compared, so the test leaves open what may follow the stored body.
    QVERIFY(call.run("job.getEmailBody()").toString().startsWith(QLatin1String("Hello")));
    QCOMPARE(call.run("job.getJobState()").toString(), QStringLiteral("Proofed"));
    QCOMPARE(call.run("job.getPrivateData('Customer')").toString(), QStringLiteral("ACME"));
    // A tag that was never stored reads as empty text, so a script can't tell it from a tag stored
    // with an empty value by this call alone.
    QCOMPARE(call.run("job.getPrivateData('Missing')").toString(), QString());
    QCOMPARE(call.run("job.getPrivateDataTags()").toVariant().toStringList(),
             QStringList{"Customer"});
    QCOMPARE(call.run("job.getUserName()").toString(), QStringLiteral("anna"));
    QCOMPARE(call.run("job.getPriority()").toInt(), 7);
    QCOMPARE(call.run("job.getDatasetTags()").toVariant().toStringList(), QStringList());
}

// The stamp is 64 bits wide in the ticket, but scripts get the low 32 bits as an unsigned number.
// 2^32 + 5 becomes 5, and 0xFFFFFFFF must come out as 4294967295, not as -1.
void tst_JobBasic::arrivalStampKeepsLow32Bits()
{
    Call call;
    JobBasic *job = newJob(call, QStringLiteral("/hot/_0000A_s.pdf"));
    job->ticket()->setArrivalStamp((quint64(1) << 32) + 5);
    call.expose(QStringLiteral("job"), job);
    QCOMPARE(call.run("job.getArrivalStamp()").toNumber(), 5.0);
    job->ticket()->setArrivalStamp(0xFFFFFFFFULL);
    QCOMPARE(call.run("job.getArrivalStamp()").toNumber(), 4294967295.0);
}

void tst_JobBasic::logsInJobContext_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("argument");
    QTest::newRow("no extra") << "job.log(1, 'Done')" << 1 << "";
    // The script sees a real line break between a and b. The extra text is trimmed and the break
    // becomes "; ", which keeps the logged argument on one line.
    QTest::newRow("text extra") << "job.log(2, 'Done', ' a\\nb ')" << 2 << "a; b";
    // A number is rounded to a whole one before it is logged, so 2.5 becomes 3.
    QTest::newRow("number extra") << "job.log(3, 'Done', 2.5)" << 3 << "3";
    QTest::newRow("debug") << "job.log(-1, 'Done', 'x')" << -1 << "x";
}

void tst_JobBasic::logsInJobContext()
{
    QFETCH(QString, script);
    QFETCH(int, severity);
    QFETCH(QString, argument);
    Call call;
    call.expose(QStringLiteral("job"), newJob(call, QStringLiteral("/hot/_0000B_l.pdf")));
    call.run(script);
    const QList<DVCore::LogMessage> logged = call.logged(QStringLiteral("Done"));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(int(logged.first().severity), severity);
    QCOMPARE(logged.first().argument, argument);
    // The message carries the names of the flow and element, not their ids F1 and 7.
    QCOMPARE(logged.first().flow, QStringLiteral("Press"));
    QCOMPARE(logged.first().element, QStringLiteral("Sorter"));
}

void tst_JobBasic::datasets()
{
    Call call;
    JobBasic *job = newJob(call, QStringLiteral("/hot/_0000C_d.pdf"));
    const QString source = m_dir->filePath(QStringLiteral("order.xml"));
    QVERIFY(JobTest::makeFile(source, "<order><id>12</id></order>"));
    // The caller owns the object that createDataset() returns. Deleting it frees only that object;
    // the dataset stays in the ticket, as the tag list below shows.
    delete job->ticket()->createDataset(QStringLiteral("Order"), DVCore::MetadataXML, source);
    call.expose(QStringLiteral("job"), job);

    QCOMPARE(call.run("job.getDatasetTags()").toVariant().toStringList(), QStringList{"Order"});
    QVERIFY(call.run("job.getDataset('Unknown')").isNull());
    QObject *first = call.run("job.getDataset('Order')").toQObject();
    QObject *second = call.run("job.getDataset('Order')").toQObject();
    auto *dataset = qobject_cast<Dataset *>(first);
    QVERIFY(dataset);
    QVERIFY(dataset->metadata());
    QCOMPARE(int(dataset->metadata()->getType()), int(DVCore::MetadataXML));
    // Each call builds a new dataset object, so a script must not expect two results for one tag
    // to be identical.
    QVERIFY(second && second != first);
}

void tst_JobBasic::embeddedDatasetIsKept()
{
    Call call;
    const QString file = m_dir->filePath(QStringLiteral("_0000D_e.txt"));
    QVERIFY(JobTest::makeFile(file, "plain"));
    call.expose(QStringLiteral("job"), newJob(call, file));
    QObject *readOnly = call.run("job.getEmbeddedDataset(false)").toQObject();
    QVERIFY(qobject_cast<DatasetEmbeddedXMP *>(readOnly));
    // Unlike getDataset(), this returns the object made by the first call. The argument of a later
    // call has no effect: asking with true after false still gives the same read-only object.
    QCOMPARE(call.run("job.getEmbeddedDataset(true)").toQObject(), readOnly);
    QVERIFY(!static_cast<DatasetEmbeddedXMP *>(readOnly)->metadata()->isWritable());
}

void tst_JobBasic::occurrences()
{
    Call call;
    JobBasic *job = newJob(call, QStringLiteral("/hot/_0000E_o.pdf"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Times are set relative to now, because the search for the most recent occurrence depends on
    // the current time.
    const auto add = [&](const QString &type, const QDateTime &time, const QString &module) {
        DVCore::OccurrenceFullInfo info;
        info.Type = type;
        info.Time = time;
        info.Module = module;
        job->ticket()->addOccurrence(info);
    };
    add(QStringLiteral("Moved"), now.addSecs(-300), QStringLiteral("first"));
    add(QStringLiteral("Failed"), now.addSecs(-200), QStringLiteral("old failure"));
    add(QStringLiteral("Failed"), now.addSecs(-100), QStringLiteral("recent failure"));
    // This one lies an hour ahead. It is counted in the lists, which gives 3 failures, but is
    // passed over as the most recent, so the failure of 100 seconds ago is returned instead.
    add(QStringLiteral("Failed"), now.addSecs(3600), QStringLiteral("future"));
    call.expose(QStringLiteral("job"), job);

    QCOMPARE(call.run("job.getOccurrences().getCount()").toInt(), 4);
    QCOMPARE(call.run("job.getOccurrences('Failed').length").toInt(), 3);
    QCOMPARE(call.run("job.getOccurrences().at(0).getModule()").toString(),
             QStringLiteral("first"));
    QCOMPARE(call.run("job.getOccurrences('Produced').getCount()").toInt(), 0);
    QCOMPARE(call.run("job.getMostRecentOccurrence('Failed').getModule()").toString(),
             QStringLiteral("recent failure"));
    QCOMPARE(call.run("job.getMostRecentOccurrence().getModule()").toString(),
             QStringLiteral("recent failure"));
    QVERIFY(call.run("job.getMostRecentOccurrence('Produced')").isNull());
    // A snapshot: a later occurrence does not reach a list made before.
    call.run("var list = job.getOccurrences()");
    add(QStringLiteral("Moved"), now.addSecs(-10), QStringLiteral("late"));
    QCOMPARE(call.run("list.getCount()").toInt(), 4);
}

void tst_JobBasic::families()
{
    Call call;
    JobBasic *a = newJob(call, QStringLiteral("/hot/_0000F_a.pdf"));
    JobBasic *b = newJob(call, QStringLiteral("/hot/_0000G_b.pdf"));
    JobBasic *c = newJob(call, QStringLiteral("/hot/_0000H_c.pdf"));
    // Puts a and c in separate families before b joins the family of a, which leaves a and b
    // together and c alone.
    a->ticket()->disconnectFormFamily();
    b->ticket()->connectToFamily(a->ticket());
    c->ticket()->disconnectFormFamily();
    // The family lookup works on saved tickets, so a and b are saved and c is deliberately not.
    QVERIFY(a->ticket()->save());
    QVERIFY(b->ticket()->save());
    call.expose(QStringLiteral("a"), a);
    call.expose(QStringLiteral("b"), b);
    call.expose(QStringLiteral("c"), c);

    QCOMPARE(call.run("a.isSameFamily(b)").toBool(), true);
    QCOMPARE(call.run("a.isSameFamily(c)").toBool(), false);
    QCOMPARE(call.run("a.isSameFamily(null)").toBool(), false);

    // The members as last saved; the receiver plays no part.
    QCOMPARE(call.run("var list = c.getJobsInFamily(b); list.getCount()").toInt(), 2);
    QStringList names{call.run("list.at(0).getName()").toString(),
                      call.run("list.at(1).getName()").toString()};
    // The order of the members in the list is not fixed by this test, so the names are sorted
    // before they are compared.
    names.sort();
    QCOMPARE(names, QStringList({"a.pdf", "b.pdf"}));
    QCOMPARE(call.run("a.getJobsInFamily(null).getCount()").toInt(), 0);
    // A member that was never saved is left out.
    QCOMPARE(call.run("a.getJobsInFamily(c).getCount()").toInt(), 0);
}

// Results are whole seconds times 1000. 10:20:30 at +01:00 is 09:20:30 UTC, so that row and the
// one without a zone share the value 1709630430000.
void tst_JobBasic::parseDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("milliseconds");
    QTest::newRow("first second") << "1970-01-01T00:00:01Z" << 1000.0;
    QTest::newRow("fraction dropped") << "1970-01-01T00:00:01.900Z" << 1000.0;
    QTest::newRow("zone offset") << "2024-03-05T10:20:30+01:00" << 1709630430000.0;
    QTest::newRow("no zone is UTC") << "2024-03-05T09:20:30" << 1709630430000.0;
    QTest::newRow("date only") << "2024-03-05" << 1709596800000.0;
    // Text that is no date gives 0, the same value as the start of 1970, so a script can't tell
    // the two apart.
    QTest::newRow("no date") << "yesterday" << 0.0;
    // The seconds are kept as an unsigned 32-bit number: -1 wraps to 4294967295, which times 1000
    // gives 4294967295000.
    QTest::newRow("before 1970") << "1969-12-31T23:59:59Z" << 4294967295000.0;
}

void tst_JobBasic::parseDate()
{
    QFETCH(QString, text);
    QFETCH(double, milliseconds);
    QJSEngine engine;
    // Declared after the engine so that it is destroyed first. newQObject() gives the engine
    // ownership of an object that has no parent, and an engine that outlived its use here must not
    // find a stack object left to delete.
    JobBasicStatic statics;
    engine.globalObject().setProperty(QStringLiteral("Job"), engine.newQObject(&statics));
    QCOMPARE(ScriptTest::run(engine, QStringLiteral("Job.parseDate(%1)").arg(js(text))).toNumber(),
             milliseconds);
}

void tst_JobBasic::variableWithoutEvaluator()
{
    // An evaluator can't be removed once registered, so if the tests run in another order this
    // case is skipped rather than reported as failed.
    if (DVCore::IVariableEvaluator::instance())
        QSKIP("an evaluator is registered already");
    Call call;
    call.expose(QStringLiteral("job"), newJob(call, QStringLiteral("/hot/_0000J_v.pdf")));
    QVERIFY(call.run("job.getTextForVariable('[Job.Name]')").isUndefined());
    const QList<DVCore::LogMessage> logged = call.logged(
        QStringLiteral("Can't evaluate variable %14. Variable evaluator is not ready"));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(int(logged.first().severity), int(DVCore::SevWarning));
    // The argument holds six fields separated by commas, and %14 in the message refers to the
    // fourth. Here that is Job.Name, without its brackets.
    QCOMPARE(logged.first().argument, QStringLiteral(",,,Job.Name,,"));
}

void tst_JobBasic::variableText()
{
    JobTest::VariableEvaluator &variables = evaluator();
    variables.result = QStringLiteral("report.pdf");
    Call call;
    JobBasic *job = newJob(call, QStringLiteral("/hot/_0000K_report.pdf"));
    call.expose(QStringLiteral("job"), job);
    QCOMPARE(call.run("job.getTextForVariable('[Job.Name]')").toString(),
             QStringLiteral("report.pdf"));
    // Without a second script argument the evaluator receives no flow and no element id, even
    // though the job itself runs on element 7.
    QVERIFY(!variables.lastFlow);
    QCOMPARE(variables.lastElementId, QString());
    QCOMPARE(variables.lastTicket, job->ticket());
    QCOMPARE(variables.lastVariableText, QStringLiteral("[Job.Name]"));
    QVERIFY(variables.lastScript.contains(QLatin1String("getName")));

    // The element object passed as s gives flow and element id.
    auto *element = new WendroBasic(m_flow.get(), QStringLiteral("7"), &call.frame,
                                    job->ticket(), &call.log);
    call.expose(QStringLiteral("s"), element);
    QCOMPARE(call.run("job.getTextForVariable('[Job.Name:Case=\"upper\"]', s)").toString(),
             QStringLiteral("REPORT.PDF"));
    QCOMPARE(variables.lastFlow, m_flow.get());
    QCOMPARE(variables.lastElementId, QStringLiteral("7"));
    // Passing null counts as passing no element, so the flow recorded by the call before must be
    // cleared again.
    QCOMPARE(call.run("job.getTextForVariable('[Job.Name]', null)").toString(),
             QStringLiteral("report.pdf"));
    QVERIFY(!variables.lastFlow);
    // Confirms that the calls so far logged nothing, so the single message counted below comes
    // from the bad formatting value.
    QCOMPARE(call.log.messages().size(), 0);

    // A formatting argument with a bad value: empty text and a warning.
    QCOMPARE(call.run("job.getTextForVariable('[Job.Name:Case=\"Upper\"]')").toString(),
             QString());
    QCOMPARE(call.log.messages().size(), 1);
    QCOMPARE(int(call.log.messages().first().severity), int(DVCore::SevWarning));
}

// The fields of the argument match the message by position: %11 is the property, %14 the fourth
// field and %15 the fifth. In "Color,,,Job.Name,Foo," these are Color, Job.Name and Foo.
void tst_JobBasic::variableWarnings_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("argument");

    QTest::newRow("improper argument")
        << "[Job.Name:Foo='x']" << "Color"
        << "Variable %14 has improper argument name %15 in property %11"
        << "Color,,,Job.Name,Foo,";
    QTest::newRow("improper argument outside a property")
        << "[Job.Name:Foo='x']" << ""
        << "Variable %14 has improper argument name %15 in property %11" << ",,,Job.Name,Foo,";
    QTest::newRow("argument names are case-sensitive")
        << "[Job.Name:case='Upper']" << "Color"
        << "Variable %14 has improper argument name %15 in property %11"
        << "Color,,,Job.Name,case,";
    QTest::newRow("format only for dates")
        << "[Job.Name:Format='yyyy']" << "P"
        << "Variable %14 has improper argument name %15 in property %11" << "P,,,Job.Name,Format,";
    // The fields change their roles here: the fourth is the missing argument Key, and the variable
    // moves to the fifth.
    QTest::newRow("required argument missing")
        << "[Job.PrivateData]" << "P"
        << "Required argument %14 is missing in variable %15 in property %11"
        << "P,,,Key,Job.PrivateData,";
    QTest::newRow("unknown variable")
        << "[Job.Nothing]" << "P" << "Encountered unknown variable %14 in property %11"
        << "P,,,Job.Nothing,,";
    QTest::newRow("more than a reference")
        << "a [Job.Name]" << "P" << "Unknown parse error in variable %14 in property %11"
        << "P,,,a [Job.Name],,";
    // A comma inside a value would shift the later fields, so it is replaced: "Pa,Pb" is logged as
    // Pa_Pb and "a,b [Job.Name]" as a_b [Job.Name].
    QTest::newRow("commas become underscores")
        << "a,b [Job.Name]" << "Pa,Pb" << "Unknown parse error in variable %14 in property %11"
        << "Pa_Pb,,,a_b [Job.Name],,";
}

void tst_JobBasic::variableWarnings()
{
    QFETCH(QString, variable);
    QFETCH(QString, property);
    QFETCH(QString, message);
    QFETCH(QString, argument);
    JobTest::VariableEvaluator &variables = evaluator();
    variables.result = QStringLiteral("x");
    // The evaluator is shared by the tests and keeps counting, so the check compares with the
    // count at the start instead of with 0.
    const int callsBefore = variables.calls;
    Call call;
    JobBasic *job = newJob(call, QStringLiteral("/hot/_0000L_w.pdf"));
    job->setPropertyName(property);
    call.expose(QStringLiteral("job"), job);
    // The three getters must reject a bad variable alike: each returns undefined and logs one
    // warning, which makes the 3 messages expected below.
    for (const char *getter : {"getTextForVariable", "getVariableAsString", "getOperandForVariable"})
        QVERIFY(call.run(QStringLiteral("job.%1(%2)").arg(QLatin1String(getter), js(variable)))
                    .isUndefined());
    const QList<DVCore::LogMessage> logged = call.logged(message);
    QCOMPARE(logged.size(), 3);
    QCOMPARE(int(logged.first().severity), int(DVCore::SevWarning));
    QCOMPARE(logged.first().argument, argument);
    QCOMPARE(logged.first().flow, QStringLiteral("Press"));
    QCOMPARE(logged.first().element, QStringLiteral("Sorter"));
    // The text is checked before evaluation, so a rejected variable must never reach the
    // evaluator.
    QCOMPARE(variables.calls, callsBefore);
}

// The row value is what the evaluator returns, and the script shows how it is converted. Empty
// values differ by getter: the AsNumber and AsString getters give undefined, whereas an operand
// becomes 0 for a number and empty text for a text.
void tst_JobBasic::typedVariables_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("number") << "job.getVariableAsNumber('[Job.Priority]')" << QVariant("12")
                            << "12";
    QTest::newRow("empty number is undefined")
        << "job.getVariableAsNumber('[Job.Priority]')" << QVariant("") << "undefined";
    QTest::newRow("empty rational operand is 0")
        << "job.getOperandForVariable('[Stats.PageWidth]')" << QVariant("") << "0";
    QTest::newRow("rational operand")
        << "job.getOperandForVariable('[Stats.PageWidth]')" << QVariant("595.5") << "595.5";
    QTest::newRow("empty text operand") << "typeof job.getOperandForVariable('[Job.Name]')"
                                        << QVariant("") << "string";
    QTest::newRow("boolean") << "job.getVariableAsBoolean('[Job.IsFile]') === true"
                             << QVariant("True") << "true";
    QTest::newRow("string of a number") << "typeof job.getVariableAsString('[Job.Priority]')"
                                        << QVariant("3") << "string";
    QTest::newRow("empty string is undefined") << "job.getVariableAsString('[Job.Name]')"
                                               << QVariant("") << "undefined";
    QTest::newRow("date") << "job.getVariableAsDate('[Wendro.Date]').getTime()"
                          << QVariant("2024-03-05T10:20:30Z") << "1709634030000";
    // As an operand a date becomes a number so that it can be compared: two seconds after the
    // start of 1970 is 2000.
    QTest::newRow("date operand in milliseconds")
        << "job.getOperandForVariable('[Wendro.Date]')" << QVariant("1970-01-01T00:00:02Z")
        << "2000";
}

void tst_JobBasic::typedVariables()
{
    QFETCH(QString, script);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    // Set again for each row, because the evaluator keeps the result of the previous one.
    evaluator().result = value;
    Call call;
    call.expose(QStringLiteral("job"), newJob(call, QStringLiteral("/hot/_0000M_n.pdf")));
    QCOMPARE(call.run(script).toString(), expected);
}

// An invalid QVariant stands for an evaluation without a result. The text getter turns it into an
// empty string, while getVariableAsString() reports undefined, as it does for an empty value.
void tst_JobBasic::invalidEvaluationGivesEmptyText()
{
    evaluator().result = QVariant();
    Call call;
    call.expose(QStringLiteral("job"), newJob(call, QStringLiteral("/hot/_0000N_i.pdf")));
    const QJSValue text = call.run("job.getTextForVariable('[Job.Name]')");
    QVERIFY(text.isString());
    QCOMPARE(text.toString(), QString());
    QVERIFY(call.run("job.getVariableAsString('[Job.Name]')").isUndefined());
}

// Supplies main(), which runs the slots. The moc file has to be included after it because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_JobBasic)
#include "tst_jobbasic.moc"
