/*
 * Runs script calls that change a job and checks their trace in three places: the ticket behind
 * the job, the entries manager's debug messages and the marks the run's frame records. One flow
 * serves the whole class, while init() gives a test run its own directory, temp root and empty
 * debug list. A test makes a Call, lets newJob() put a Job into it, runs script text and reads the
 * results back in C++. When a mark is made matters too, because the frame keeps a copy of the
 * ticket as it was at that moment.
 */
#include "jobtestsupport.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/job/job.h"
#include "core/jobs/ijt.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/metadata/metadata.h"
#include <QDir>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using JobTest::Call;
using JobTest::js;
using ScriptTest::DebugMessage;

class tst_JobChanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void hierarchy_data();
    void hierarchy();
    void email();
    void stateAndPrivateData();
    void unknownUserNameIsSetWithWarning();
    void changesMarkTheJob_data();
    void changesMarkTheJob();
    void changeAfterSendReachesOnlyLateMarks();
    void createDataset_data();
    void createDataset();
    void setDatasetAttachesAndSaves();
    void arrivalStampAndFamily();
    void pathsWithName();
    void pathWithFolder();
    void pathsWithExtension_data();
    void pathsWithExtension();
    void noTemporaryFolderGivesEmptyPath();
    void folderThatCantBeMade();

private:
    // The default name has a prefix in front of the readable part; createPathWithExtension() drops
    // it, so "_0000A_report.pdf" with "txt" gives "report.txt".
    Job *newJob(Call &call, const QString &name = QStringLiteral("_0000A_report.pdf"));
    // Holds what was logged since init() last cleared the list, so a size checked in a test counts
    // that run's messages alone.
    QList<DebugMessage> debug() const { return m_manager->debugMessages(); }

    QTemporaryDir m_data;
    // Raw pointer: this class does not delete it and leaves the teardown to the static
    // IFrameworkEntriesManager::finalize().
    JobTest::EntriesManager *m_manager = nullptr;
    std::unique_ptr<TicketTest::Environment> m_tickets;
    // Owned here, while the manager gets the bare pointer through addFlow(). The flow therefore
    // has to live until the manager is finalized.
    std::unique_ptr<DVCore::Flow> m_flow;
    // Replaced in init(), which also deletes the previous run's directory with the files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_JobChanges::initTestCase()
{
    QVERIFY(m_data.isValid());
    m_manager = new JobTest::EntriesManager(m_data.path());
    m_tickets = std::make_unique<TicketTest::Environment>();
    m_flow = JobTest::newFlow(QStringLiteral("F1"), QStringLiteral("Press"));
    // Element 7 is the one the jobs run on: newJob() passes this id to the ticket.
    JobTest::addObject(*m_flow, QStringLiteral("7"), QStringLiteral("object"),
                       {QStringLiteral("Type=ScriptElement"), QStringLiteral("Name=Sorter")});
    // The folder gets no Path here, since the directory it should point into changes with each
    // run; init() adds it.
    JobTest::addObject(*m_flow, QStringLiteral("20"), QStringLiteral("object"),
                       {QStringLiteral("Type=Folder"), QStringLiteral("Name=Out")});
    // Carries data of level 1 (Success) from element 7 to folder 20. The sendToData(1, ...) call
    // in changeAfterSendReachesOnlyLateMarks() needs it to get its "copy".
    JobTest::addObject(*m_flow, QStringLiteral("30"), QStringLiteral("connection"),
                       {QStringLiteral("Type=TrafficLight"), QStringLiteral("TrafficType=Data"),
                        QStringLiteral("Success=Yes"), QStringLiteral("Sourceobject=7"),
                        QStringLiteral("Destobject=20")});
    m_manager->addFlow(m_flow.get());
}

void tst_JobChanges::cleanupTestCase()
{
    // The manager goes first, while the flow and the ticket environment it was set up with still
    // exist.
    IFrameworkEntriesManager::finalize();
    m_tickets.reset();
}

void tst_JobChanges::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Points folder 20 into the directory made just above, so this must come after m_dir is
    // renewed.
    m_flow->getFlowObject(QStringLiteral("20"))
        .createField(QStringLiteral("Path"))
        .setValue(m_dir->filePath(QStringLiteral("out")));
    // Set anew for each run, which also undoes the empty root left by
    // noTemporaryFolderGivesEmptyPath().
    m_manager->setTempRoot(m_dir->filePath(QStringLiteral("temp")));
    m_manager->clearDebugMessages();
}

void tst_JobChanges::cleanup()
{
    // Takes back the field init() adds, so that the next run starts from the flow as
    // initTestCase() built it.
    m_flow->getFlowObject(QStringLiteral("20")).removeField(QStringLiteral("Path"));
}

// Makes the file, a ticket for it on element 7, and a Job that scripts see as "job". A later call
// in the same Call takes over that name, so a test with two jobs exposes the first one again under
// another name.
Job *tst_JobChanges::newJob(Call &call, const QString &name)
{
    const QString path = m_dir->filePath(QStringLiteral("hot/") + name);
    JobTest::makeFile(path);
    DVCore::IJT *ticket = JobTest::newJobTicket(path, m_flow.get(), QStringLiteral("7"));
    // The last argument makes the job the owner of its ticket, which is why the tests don't delete
    // it.
    auto *job = new Job(ticket, &call.frame, &call.log, true);
    call.expose(QStringLiteral("job"), job);
    return job;
}

void tst_JobChanges::hierarchy_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("debugText");
    QTest::addColumn<QString>("debugArgument");

    // The set rows log the whole resulting path, the add rows just the segment. Adding 'x' to "/a"
    // gives "/a/x" at the bottom and "/x/a" at the top, and both log "x". An empty list leaves the
    // root, "/".
    QTest::newRow("set none") << "/a" << "job.setHierarchyPath([])" << "/"
                              << "Set hierarchy path to '%1'" << "/";
    QTest::newRow("set two") << "" << "job.setHierarchyPath(['a', 'b'])" << "/a/b"
                             << "Set hierarchy path to '%1'" << "/a/b";
    // An empty segment is dropped rather than kept as a double slash: 'a', '', 'b' gives "/a/b",
    // not "/a//b".
    QTest::newRow("set with empty segment") << "" << "job.setHierarchyPath(['a', '', 'b'])"
                                            << "/a/b" << "Set hierarchy path to '%1'" << "/a/b";
    QTest::newRow("bottom on empty") << "" << "job.addBottomHierarchySegment('x')" << "/x"
                                     << "Add bottom hierarchy segment '%1'" << "x";
    QTest::newRow("bottom on /a") << "/a" << "job.addBottomHierarchySegment('x')" << "/a/x"
                                  << "Add bottom hierarchy segment '%1'" << "x";
    QTest::newRow("top on empty") << "" << "job.addTopHierarchySegment('x')" << "/x"
                                  << "Add top hierarchy segment '%1'" << "x";
    QTest::newRow("top on /a") << "/a" << "job.addTopHierarchySegment('x')" << "/x/a"
                               << "Add top hierarchy segment '%1'" << "x";
}

void tst_JobChanges::hierarchy()
{
    QFETCH(QString, before);
    QFETCH(QString, script);
    QFETCH(QString, after);
    QFETCH(QString, debugText);
    QFETCH(QString, debugArgument);
    Call call;
    Job *job = newJob(call);
    // Goes straight to the ticket, past the script method, so it adds no debug message and no mark
    // to the counts of one checked below. An empty value leaves the new ticket's path untouched.
    if (!before.isEmpty())
        QVERIFY(job->ticket()->setLocationPath(before));
    call.run(script);
    QCOMPARE(job->ticket()->getLocationPath(), after);
    QCOMPARE(debug().size(), 1);
    QCOMPARE(debug().first().level, 1);
    QCOMPARE(debug().first().message, debugText);
    QCOMPARE(debug().first().arguments, QStringList{debugArgument});
    QCOMPARE(call.frame.calls, QStringList{"modified"});
}

void tst_JobChanges::email()
{
    Call call;
    Job *job = newJob(call);
    call.run("job.appendEmailBody('First')");
    // Appending to a job without mail creates the first entry, and its body starts without a line
    // break.
    QCOMPARE(job->ticket()->getEmailList().size(), 1);
    QCOMPARE(job->ticket()->getEmailList().first().body, QStringLiteral("First"));
    call.run("job.appendEmailBody('Second')");
    // The second text joins the same entry after a CR LF instead of opening a new one.
    QVERIFY(job->ticket()->getEmailList().first().body.endsWith(QLatin1String("\r\nSecond")));
    call.run("job.setEmailBody('Only')");
    QCOMPARE(job->ticket()->getEmailList().first().body, QStringLiteral("Only"));
    // The set call puts in a and b, the add call appends c to them, so the order below is the
    // order of the calls.
    call.run("job.setEmailAddresses(['a@x.org', 'b@x.org']); job.addEmailAddress('c@x.org')");
    QCOMPARE(job->ticket()->getEmailAddresses(),
             QStringList({"a@x.org", "b@x.org", "c@x.org"}));

    // Text and arguments are flattened into one line per message, so a single comparison covers
    // their number, order, wording and arguments.
    QStringList texts;
    for (const DebugMessage &message : debug())
        texts.append(message.message + QLatin1Char('|') + message.arguments.join(QLatin1Char('|')));
    // The two addresses of setEmailAddresses() are logged as one argument joined by ", "; as
    // separate arguments they would show a '|' between them.
    QCOMPARE(texts, QStringList({"Append e-mail body '%1'|First", "Append e-mail body '%1'|Second",
                                 "Set e-mail body to '%1'|Only",
                                 "Set e-mail addresses to '%1'|a@x.org, b@x.org",
                                 "Add e-mail address '%1'|c@x.org"}));
}

void tst_JobChanges::stateAndPrivateData()
{
    Call call;
    Job *job = newJob(call);
    call.run("job.setJobState('Proofed'); job.setPrivateData('Customer', 'ACME, Inc.')");
    QCOMPARE(job->ticket()->getJobState(), QStringLiteral("Proofed"));
    // Setting the state also stamps the time of the change.
    QVERIFY(job->ticket()->getJobStateTime().isValid());
    QCOMPARE(job->ticket()->getPrivateData(QStringLiteral("Customer")), QStringLiteral("ACME, Inc."));
    QCOMPARE(debug().size(), 2);
    QCOMPARE(debug().at(0).message, QStringLiteral("Set job state to '%1'"));
    // Messages are kept with their markers unfilled and the arguments beside them. That is why the
    // comma in the value below can't be mistaken for a separator.
    QCOMPARE(debug().at(1).message, QStringLiteral("Set private data: tag '%11', value '%12'"));
    QCOMPARE(debug().at(1).arguments, QStringList({"Customer", "ACME, Inc."}));
}

void tst_JobChanges::unknownUserNameIsSetWithWarning()
{
    Call call;
    Job *job = newJob(call);
    // An unknown name is still stored in the submit info. The warning goes to the job log, apart
    // from the debug message that reports the change as usual.
    call.run("job.setUserName('nobody')");
    QCOMPARE(call.logged(QStringLiteral("User name does not exist in the user database")).size(), 1);
    DVCore::IJFSubmitInfo info;
    QVERIFY(job->ticket()->getSubmitInfo(info));
    QCOMPARE(info.userName, QStringLiteral("nobody"));
    QCOMPARE(debug().size(), 1);
    QCOMPARE(debug().first().message, QStringLiteral("Set user name to '%1'"));
}

void tst_JobChanges::changesMarkTheJob_data()
{
    QTest::addColumn<QString>("script");
    // "changes" says whether the script alters the ticket, "marksAfter" whether the mark follows
    // the alteration. The second has an effect just where the first is true.
    QTest::addColumn<bool>("changes");
    QTest::addColumn<bool>("marksAfter");
    // From here to the user row the mark comes before the change, so the frozen copy still has the
    // old value.
    QTest::newRow("hierarchy") << "job.setHierarchyPath(['z'])" << true << false;
    QTest::newRow("bottom") << "job.addBottomHierarchySegment('z')" << true << false;
    QTest::newRow("top") << "job.addTopHierarchySegment('z')" << true << false;
    QTest::newRow("addresses") << "job.setEmailAddresses(['z@x.org'])" << true << false;
    QTest::newRow("address") << "job.addEmailAddress('z@x.org')" << true << false;
    QTest::newRow("body") << "job.setEmailBody('z')" << true << false;
    QTest::newRow("append body") << "job.appendEmailBody('z')" << true << false;
    QTest::newRow("state") << "job.setJobState('z')" << true << false;
    QTest::newRow("private data") << "job.setPrivateData('z', 'z')" << true << false;
    QTest::newRow("user") << "job.setUserName('z')" << true << false;
    // These three rows leave the ticket as it was, even where the call fails or gets null, and yet
    // mark the job.
    QTest::newRow("create dataset") << "job.createDataset('XML')" << false << false;
    QTest::newRow("failed create dataset") << "job.createDataset('xml')" << false << false;
    QTest::newRow("set null dataset") << "job.setDataset('z', null)" << false << false;
    // The last four rows mark after the change, so the frozen copy already has the new value.
    QTest::newRow("arrival stamp") << "job.refreshArrivalStamp()" << true << true;
    QTest::newRow("priority") << "job.setPriority(9)" << true << true;
    QTest::newRow("new family") << "job.startNewFamily()" << true << true;
    QTest::newRow("join family") << "job.joinFamily(other)" << true << true;
}

// A change made after the ticket was frozen differs between the frozen copy
// and the ticket; made before, they agree.
void tst_JobChanges::changesMarkTheJob()
{
    QFETCH(QString, script);
    QFETCH(bool, changes);
    QFETCH(bool, marksAfter);
    Call call;
    Job *other = newJob(call, QStringLiteral("_0000B_other.pdf"));
    // Family and arrival stamp are prepared on the tickets themselves. Done by script, these steps
    // would add marks of their own and break the count of one below.
    other->ticket()->disconnectFormFamily();
    call.expose(QStringLiteral("other"), other);
    Job *job = newJob(call);
    job->ticket()->setArrivalStamp(1);
    job->ticket()->disconnectFormFamily();
    call.run(script);
    QCOMPARE(call.frame.calls, QStringList{"modified"});
    // The mark belongs to the job the method was called on; with joinFamily(other) it is not the
    // other job's ticket.
    QCOMPARE(call.frame.modified.first(), job->ticket());
    QTemporaryDir compare;
    const QString frozenPath = compare.filePath(QStringLiteral("frozen.ijt"));
    const QString livePath = compare.filePath(QStringLiteral("live.ijt"));
    // Both states are saved as files and compared byte by byte, so a difference in any saved field
    // counts, not just in the one the row names.
    QVERIFY(call.frame.frozen.front()->save(frozenPath, true, true));
    QVERIFY(job->ticket()->save(livePath, true, true));
    QFile frozen(frozenPath);
    QFile live(livePath);
    QVERIFY(frozen.open(QIODevice::ReadOnly) && live.open(QIODevice::ReadOnly));
    const bool same = frozen.readAll() == live.readAll();
    // Hierarchy has changes true and marksAfter false, so the files must differ. Priority has true
    // and true, and "create dataset" has changes false, so there they must be equal.
    QCOMPARE(same, !changes || marksAfter);
}

void tst_JobChanges::changeAfterSendReachesOnlyLateMarks()
{
    Call call;
    Job *job = newJob(call);
    job->ticket()->setPriority(1);
    // Three calls in one run: the send records "copy", setJobState() marks before its change and
    // setPriority() after it.
    call.run("job.sendToData(1, job.getPath()); job.setJobState('Late'); job.setPriority(5)");
    QCOMPARE(call.frame.calls, QStringList({"copy", "modified", "modified"}));
    // The first mark froze the sent job before the state changed; the
    // second after the priority changed.
    QCOMPARE(call.frame.frozen.at(0)->getJobState(), QString());
    QCOMPARE(call.frame.frozen.at(0)->getPriority(), 1);
    // The state set after the first mark reaches a frozen copy just because setPriority() makes a
    // second one.
    QCOMPARE(call.frame.frozen.at(1)->getJobState(), QStringLiteral("Late"));
    QCOMPARE(call.frame.frozen.at(1)->getPriority(), 5);
}

void tst_JobChanges::createDataset_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("made");
    // Model names are case-sensitive: "XML" is accepted, "xml" is refused further down.
    QTest::newRow("XML") << "XML" << true;
    QTest::newRow("JDF") << "JDF" << true;
    QTest::newRow("XMP") << "XMP" << true;
    QTest::newRow("Opaque") << "Opaque" << true;
    QTest::newRow("lower case") << "xml" << false;
    QTest::newRow("unknown") << "PDF" << false;
}

void tst_JobChanges::createDataset()
{
    QFETCH(QString, model);
    QFETCH(bool, made);
    Call call;
    Job *job = newJob(call);
    // toQObject() gives null when the script value wraps no QObject, which is how a refused model
    // shows up here.
    QObject *object = call.run(QStringLiteral("job.createDataset(%1)").arg(js(model))).toQObject();
    QCOMPARE(object != nullptr, made);
    QCOMPARE(debug().size(), 1);
    // Either outcome logs exactly one debug message: level 1 when the dataset was made, level 3
    // when it was not.
    if (made) {
        auto *dataset = qobject_cast<Dataset *>(object);
        QVERIFY(dataset && dataset->metadata());
        QCOMPARE(dataset->metadata()->getModel(), model);
        QCOMPARE(debug().first().level, 1);
        QCOMPARE(debug().first().message, QStringLiteral("Create dataset with model '%1'"));
    } else {
        QCOMPARE(debug().first().level, 3);
        QCOMPARE(debug().first().message, QStringLiteral("Can't create dataset with model '%1'"));
    }
    QCOMPARE(debug().first().arguments, QStringList{model});
    // Not attached yet.
    QVERIFY(job->ticket()->getAllDatasetTags().isEmpty());
}

void tst_JobChanges::setDatasetAttachesAndSaves()
{
    Call call;
    Job *job = newJob(call, QStringLiteral("_0000S_set.pdf"));
    const QString ticketFile = job->ticket()->getFileName(true);
    QVERIFY(!ticketFile.isEmpty());
    // Checked first, so that the file found after setDataset() proves that this call saved the
    // ticket.
    QVERIFY(!QFileInfo::exists(ticketFile));
    call.run("var d = job.createDataset('XML'); job.setDataset('Order', d)");
    QCOMPARE(job->ticket()->getAllDatasetTags(), QStringList{"Order"});
    QCOMPARE(debug().last().message, QStringLiteral("Set dataset with tag '%1'"));
    QVERIFY(QFileInfo::exists(ticketFile));
    // A second dataset under the tag replaces the first.
    call.run("job.setDataset('Order', job.createDataset('JDF'))");
    QCOMPARE(job->ticket()->getAllDatasetTags(), QStringList{"Order"});
    // The caller owns the metadata object getDataset() returns, hence the unique_ptr.
    std::unique_ptr<DVCore::Metadata> stored(job->ticket()->getDataset(QStringLiteral("Order")));
    QVERIFY(stored);
    QCOMPARE(int(stored->getType()), int(DVCore::MetadataJDF));
    const int before = debug().size();
    // A null dataset attaches nothing and logs no debug message, but it still marks the job.
    call.run("job.setDataset('Other', null)");
    QCOMPARE(debug().size(), before);
    // Two marks from the first create and set, two from the second pair and one from the null
    // call: 2 + 2 + 1 = 5.
    QCOMPARE(call.frame.calls.count(QStringLiteral("modified")), 5);
}

void tst_JobChanges::arrivalStampAndFamily()
{
    Call call;
    Job *other = newJob(call, QStringLiteral("_0000B_other.pdf"));
    call.expose(QStringLiteral("other"), other);
    Job *job = newJob(call);
    job->ticket()->setArrivalStamp(0);
    call.run("job.refreshArrivalStamp()");
    const quint64 first = job->ticket()->getArrivalStamp();
    QVERIFY(first > 0);
    call.run("job.refreshArrivalStamp()");
    // Two refreshes in quick succession must still give rising stamps; an equal value fails the
    // test.
    QVERIFY(job->ticket()->getArrivalStamp() > first);

    call.run("job.setPriority(4)");
    QCOMPARE(job->ticket()->getPriority(), 4);

    // Each call gives its job a family of its own, so the join below has something to change.
    call.run("job.startNewFamily(); other.startNewFamily()");
    QVERIFY(job->ticket()->getFamilyID() != other->ticket()->getFamilyID());
    QCOMPARE(call.run("job.isSameFamily(other)").toBool(), false);
    call.run("job.joinFamily(other)");
    QCOMPARE(job->ticket()->getFamilyID(), other->ticket()->getFamilyID());
    QCOMPARE(call.run("job.isSameFamily(other)").toBool(), true);
    const int marks = call.frame.modified.size();
    // Joining null is ignored altogether, without even a mark, unlike setDataset() with null.
    call.run("job.joinFamily(null)");
    QCOMPARE(call.frame.modified.size(), marks);
}

void tst_JobChanges::pathsWithName()
{
    Call call;
    newJob(call);
    const QString first = call.run("job.createPathWithName('out.pdf')").toString();
    const QString second = call.run("job.createPathWithName('out.pdf', false)").toString();
    // The folder for temporary files is built from the temp root, the flow id, the element type
    // and the element id.
    const QString root = m_dir->filePath(QStringLiteral("temp/F1/ScriptElement/7/"));
    QVERIFY2(first.startsWith(root), qPrintable(first));
    QVERIFY(first.endsWith(QLatin1String("/out.pdf")));
    QVERIFY(second.endsWith(QLatin1String("/out.pdf")));
    // Each call gets a folder of its own, so two paths with the same name don't clash.
    QVERIFY(QFileInfo(first).absolutePath() != QFileInfo(second).absolutePath());
    QVERIFY(QFileInfo(QFileInfo(first).absolutePath()).isDir());
    // The folder is there already, but the file itself is left for the script to write.
    QVERIFY(!QFileInfo::exists(first));
    // The temporary folders go after the run.
    QVERIFY(call.frame.getRemovedFiles().contains(QFileInfo(first).absolutePath()));
    QVERIFY(call.frame.getRemovedFiles().contains(QFileInfo(second).absolutePath()));
    QCOMPARE(debug().size(), 2);
    QCOMPARE(debug().first().message, QStringLiteral("Create path with name '%1'"));
    // The argument is the full path, although the message speaks of a name.
    QCOMPARE(debug().first().arguments, QStringList{first});
}

void tst_JobChanges::pathWithFolder()
{
    Call call;
    newJob(call);
    // With true the last part of the path is itself created as a folder; in pathsWithName() just
    // its parent is.
    const QString path = call.run("job.createPathWithName('pages', true)").toString();
    QVERIFY(path.endsWith(QLatin1String("/pages")));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(QFileInfo(path).isAbsolute());
}

void tst_JobChanges::pathsWithExtension_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");
    // One leading dot of the extension is optional: ".txt" and "txt" give the same name. A second
    // dot stays, so "..txt" gives "report..txt".
    QTest::newRow("dotted") << "_0000A_report.pdf" << ".txt" << "report.txt";
    QTest::newRow("plain") << "_0000A_report.pdf" << "txt" << "report.txt";
    QTest::newRow("only one dot dropped") << "_0000A_report.pdf" << "..txt" << "report..txt";
    // With an empty extension the name's own dots go as well: "report.pdf" becomes "reportpdf" and
    // "a.b.pdf" becomes "abpdf".
    QTest::newRow("empty") << "_0000A_report.pdf" << "" << "reportpdf";
    QTest::newRow("empty, two dots") << "_0000A_a.b.pdf" << "" << "abpdf";
    QTest::newRow("without prefix") << "report.pdf" << "xml" << "report.xml";
}

void tst_JobChanges::pathsWithExtension()
{
    QFETCH(QString, job);
    QFETCH(QString, extension);
    QFETCH(QString, name);
    Call call;
    newJob(call, job);
    const QString path =
        call.run(QStringLiteral("job.createPathWithExtension(%1)").arg(js(extension))).toString();
    QCOMPARE(QFileInfo(path).fileName(), name);
    QCOMPARE(debug().size(), 1);
    QCOMPARE(debug().first().message, QStringLiteral("Create path with extension '%1'"));
    // Here the debug argument is the folder that holds the path, while createPathWithName() logs
    // the path itself.
    QCOMPARE(debug().first().arguments, QStringList{QFileInfo(path).absolutePath()});
    // Runs after the debug checks, so that messages from this second call can't upset the count of
    // one.
    const QString folder =
        call.run(QStringLiteral("job.createPathWithExtension(%1, true)").arg(js(extension)))
            .toString();
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(QFileInfo(folder).fileName(), name);
}

void tst_JobChanges::noTemporaryFolderGivesEmptyPath()
{
    // Without a root no temporary folder can be made. The three calls below must then each return
    // an empty string and log one error.
    m_manager->setTempRoot(QString());
    Call call;
    newJob(call);
    QCOMPARE(call.run("job.createPathWithName('x.pdf')").toString(), QString());
    QCOMPARE(call.run("job.createPathWithName('x', true)").toString(), QString());
    QCOMPARE(call.run("job.createPathWithExtension('txt')").toString(), QString());
    const QList<DVCore::LogMessage> errors =
        call.logged(QStringLiteral("Can't create temporary folder for path '%1'"));
    QCOMPARE(errors.size(), 3);
    QCOMPARE(int(errors.first().severity), int(DVCore::SevError));
    QCOMPARE(errors.first().argument, QStringLiteral("x.pdf"));
    // Guards against a path put together from an empty folder and the name, which would land in
    // the file system root or, below, in the current directory.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/x.pdf")));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("x"))));
}

void tst_JobChanges::folderThatCantBeMade()
{
    Call call;
    newJob(call);
    // The parent "missing" doesn't exist in the fresh temporary folder. Making the path fails
    // then, and the script gets an empty string.
    QCOMPARE(call.run("job.createPathWithName('missing/deeper', true)").toString(), QString());
    const QList<DVCore::LogMessage> errors =
        call.logged(QStringLiteral("Can't create folder %11 in %12"));
    QCOMPARE(errors.size(), 1);
    // Both values sit in one argument, separated by a comma. The second is a temporary path that
    // differs from run to run, so just the start is compared.
    QVERIFY(errors.first().argument.startsWith(QLatin1String("missing/deeper,")));
}

QTEST_MAIN(tst_JobChanges)
#include "tst_jobchanges.moc"
