/*
 * Checks how a Checkpoint lists, describes, routes and replaces the jobs that wait in its backing
 * folder. The tests write a job file and its saved ticket, build a small flow with one checkpoint
 * and two outgoing connections, call the checkpoint, and then read the tickets it queued or held,
 * the folders and the captured log. A job is known by the prefix of its file name, which ties the
 * file, its ticket and the FileManager's record of acquired jobs together. That record belongs to
 * a process-wide instance, so cleanup() releases the jobs before the folders are dropped.
 */
#include "server/elements/checkpoint.h"
#include "server/elements/tests/remotepointsupport.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/metadata/metadata.h"
#include <QTest>

using namespace DVCore;
using RemoteTest::fields;

namespace {

// A waiting job in a backing folder, with its saved ticket.
struct Waiting
{
    // The prefix of the file name, as FileManager::getPrefix() reads it; the checkpoint's methods
    // and the ticket look-up take this and not the path.
    QString jobId;
    QString path;
};

} // namespace

class tst_Checkpoint : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listing();
    void copiedJobsListedOnlyWithAll_data();
    void copiedJobsListedOnlyWithAll();
    void jobExistsWarns_data();
    void jobExistsWarns();
    void jobInfo();
    void jobInfoRefusals();
    void displayFields_data();
    void displayFields();
    void reportName_data();
    void reportName();
    void routeToTwoConnections();
    void routeAsOutputsAllow_data();
    void routeAsOutputsAllow();
    void routeToHeldConnection();
    void routeWithoutConnection_data();
    void routeWithoutConnection();
    void routingUserBecomesSubmitter();
    void replace_data();
    void replace();
    void replaceRefusedOrFailedKeepsJob_data();
    void replaceRefusedOrFailedKeepsJob();
    void copiedJobsQueuedAtActivation();
    void listingReadsWhatTheCheckpointReads_data();
    void listingReadsWhatTheCheckpointReads();

private:
    std::unique_ptr<Flow> flowWith(const QList<QPair<QString, QString>> &pointFields,
                                   const QList<RemoteTest::Link> &links = defaultLinks());
    // Connection "5" leads to folder "2" and has a name, connection "6" leads to folder "3" and
    // has none. Their order here is the flow order that decides which connection takes the
    // original job.
    static QList<RemoteTest::Link> defaultLinks()
    {
        return {{QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("Approve")},
                {QStringLiteral("6"), QStringLiteral("3"), QString()}};
    }
    Waiting makeWaiting(const QString &name, const QString &user = QString(), bool folder = false);
    std::unique_ptr<Checkpoint> checkpoint(const Flow *flow, const QString &user = QStringLiteral("ann"));

    std::unique_ptr<RemoteTest::Fixture> m_fixture;
    QString m_backing;
    QString m_approved;
    QString m_other;
    // Not reset by init(), so each row of replace() gets an upload folder with a number of its
    // own.
    int m_uploads = 0;
};

void tst_Checkpoint::init()
{
    m_fixture = std::make_unique<RemoteTest::Fixture>();
    m_backing = m_fixture->env.folder(QStringLiteral("backing"));
    m_approved = m_fixture->env.folder(QStringLiteral("approved"));
    m_other = m_fixture->env.folder(QStringLiteral("other"));
}

// Routed jobs stay acquired in the shared FileManager after the test, so they are released while
// their files can still be listed. The prefixes come from the file names, which is why this
// precedes the reset of the fixture.
void tst_Checkpoint::cleanup()
{
    for (const QString &entry : QDir(m_backing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        FileManager::instance()->releaseJobByCheckpoint(FileManager::getPrefix(entry));
    m_fixture.reset();
}

// The flow has the checkpoint as object "1" and the folders "2" and "3". The fields a test passes
// are added after the name and the backing path, so a test gives only what it is about.
std::unique_ptr<Flow> tst_Checkpoint::flowWith(const QList<QPair<QString, QString>> &pointFields,
                                               const QList<RemoteTest::Link> &links)
{
    QList<QPair<QString, QString>> all = {{QStringLiteral("Name"), QStringLiteral("Check")},
                                          {QStringLiteral("Path"), m_backing}};
    all += pointFields;
    return RemoteTest::makeFlow(QStringLiteral("Checkpoint"), fields(all),
                                {{QStringLiteral("2"), m_approved}, {QStringLiteral("3"), m_other}},
                                links);
}

// Builds what a job looks like after it has entered the checkpoint: a prefixed file or folder, and
// a saved ticket whose active action belongs to object "1" and whose state is IJTStateMoved. An
// empty user stands for a job that nobody submitted by name.
Waiting tst_Checkpoint::makeWaiting(const QString &name, const QString &user, bool folder)
{
    Waiting job;
    job.path = m_backing + QLatin1Char('/')
        + FileManager::instance()->generateFileName(name, false, false);
    if (folder)
        TestSupport::writeFileOrFail(job.path + QStringLiteral("/page.pdf"), "page");
    else
        TestSupport::writeFileOrFail(job.path, "job");
    job.jobId = FileManager::getPrefix(QFileInfo(job.path).fileName());
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    // The flow name decides the subfolder in the problem jobs folder, where
    // routeWithoutConnection() looks for "Proofs".
    ticket->setFlowInfo(QStringLiteral("7"), QStringLiteral("Proofs"));
    IJFSubmitInfo submit;
    submit.file = name;
    submit.timeStamp = QStringLiteral("01.02.2026 10:00:00.000");
    submit.object = QStringLiteral("Entry");
    submit.userName = user;
    ticket->setSubmitInfo(submit);
    IJTAction action = ticket->addAction(QStringLiteral("0"), QStringLiteral("1"), job.path,
                                         QStringLiteral("Checkpoint"), QStringLiteral("Normal"));
    // The new action is not the active one until its id is set, and the checkpoint reads the job's
    // file and place from the active action.
    ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    ticket->setState(IJTStateMoved);
    ticket->setCheckpointEnterTime();
    // Saves the ticket for the file. The local object ends with this method, so tests that want to
    // change the ticket load it again with getFileIJTByPrefix() and save it.
    FileManager::instance()->setFileIJT(job.path, ticket.get());
    return job;
}

// Takes the flow as a plain pointer. The tests declare the flow before the checkpoint, so it is
// destroyed after it.
std::unique_ptr<Checkpoint> tst_Checkpoint::checkpoint(const Flow *flow, const QString &user)
{
    return std::make_unique<Checkpoint>(flow->getFlowObject(QStringLiteral("1")), user, flow,
                                        m_fixture->server.get());
}

void tst_Checkpoint::listing()
{
    auto flow = flowWith({});
    auto point = checkpoint(flow.get());
    QVERIFY(point->isValid());
    // A leftover id shows that getJobs() empties the list before filling it, here for an empty
    // folder.
    QList<QString> ids{QStringLiteral("stale")};
    point->getJobs(ids, QStringLiteral("ann"), false);
    QVERIFY(ids.isEmpty());
    QCOMPARE(m_fixture->capture->count(), 0);

    const Waiting a = makeWaiting(QStringLiteral("a.pdf"));
    const Waiting b = makeWaiting(QStringLiteral("b.pdf"));
    TestSupport::writeFileOrFail(m_backing + QStringLiteral("/plain.pdf"), "x");
    // A hidden file is passed over in silence, while plain.pdf, which has no prefix, is reported.
    // Neither is listed.
    TestSupport::writeFileOrFail(m_backing + QStringLiteral("/.hidden"), "x");
    // Marks b as routed already. It must vanish from the list although its file and ticket are
    // still in the folder.
    FileManager::instance()->acquireJobByCheckpoint(b.jobId);
    // The two passes ask once for all jobs and once for fewer, and neither brings back the
    // acquired job. Each pass warns about plain.pdf once, which makes the two equal warnings
    // below.
    for (int pass = 0; pass < 2; ++pass) {
        point->getJobs(ids, QString(), pass == 0);
        QCOMPARE(ids, QList<QString>{a.jobId});
    }
    const QString noPrefix = QStringLiteral("Checkpoint contains job '%1' without unique name prefix");
    QCOMPARE(m_fixture->capture->operations(SevWarning), (QStringList{noPrefix, noPrefix}));
    QCOMPARE(m_fixture->capture->find(noPrefix).argument, QStringLiteral("plain.pdf"));
    JobInfo info;
    QVERIFY(!point->getJobInfo(b.jobId, info, false)); // routed, not described
}

void tst_Checkpoint::copiedJobsListedOnlyWithAll_data()
{
    QTest::addColumn<bool>("all");
    QTest::newRow("all") << true;
    QTest::newRow("not all") << false;
}

// A job in state IJTStateCopied has been routed but is not acquired here, so only its state can
// keep it out. It is listed when all jobs are asked for and left out otherwise, without a warning
// in either case.
void tst_Checkpoint::copiedJobsListedOnlyWithAll()
{
    QFETCH(bool, all);
    auto flow = flowWith({});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
    ticket->setState(IJTStateCopied);
    QVERIFY(ticket->save());
    QList<QString> ids;
    point->getJobs(ids, QString(), all);
    QCOMPARE(ids.size(), all ? 1 : 0);
    JobInfo info;
    // The last argument decides whether a copied job is refused: with true it is, with false the
    // same ticket is described.
    QVERIFY(!point->getJobInfo(job.jobId, info, true));
    QVERIFY(point->getJobInfo(job.jobId, info, false));
    QCOMPARE(m_fixture->capture->operations(SevWarning), QStringList());
}

void tst_Checkpoint::jobExistsWarns_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("argument");
    // The warning names the job by the name the caller gives. When that is empty it falls back to
    // the id, so the user still sees which job was meant.
    QTest::newRow("with name") << "card.pdf" << "card.pdf";
    QTest::newRow("without name") << "" << "ZZZZZ";
}

void tst_Checkpoint::jobExistsWarns()
{
    QFETCH(QString, jobName);
    QFETCH(QString, argument);
    auto flow = flowWith({});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    // An existing job is found even though no name is passed; the name matters only for the
    // warning.
    QVERIFY(point->jobExists(job.jobId, QString()));
    QVERIFY(!point->jobExists(QStringLiteral("ZZZZZ"), jobName));
    const QString text = QStringLiteral("Job '%1' is missing; it has been removed or processed");
    QVERIFY(m_fixture->capture->contains(SevWarning, text, argument));
}

// Checks each value against its source: the file on disk, the submit record in the ticket, the
// fields of the checkpoint and the connections of the flow.
void tst_Checkpoint::jobInfo()
{
    auto flow = flowWith({{QStringLiteral("MultipleOutputs"), QStringLiteral("Yes")},
                          {QStringLiteral("AllowReplacingJob"), QStringLiteral("Yes")},
                          {QStringLiteral("Metadata"), QStringLiteral("No")},
                          {QStringLiteral("MetadataFields"),
                           QStringLiteral("<ValueDescription><MetadataField Label=\"Copies\">%n"
                                          "</MetadataField></ValueDescription>")}});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("card.pdf"), QStringLiteral("nobody"), true);
    JobInfo info;
    QVERIFY(point->getJobInfo(job.jobId, info, true));
    QCOMPARE(info.jobId, job.jobId);
    QCOMPARE(info.fileName, QFileInfo(job.path).fileName());
    QCOMPARE(info.filePath, job.path);
    QCOMPARE(info.jobName, QStringLiteral("card.pdf"));
    QCOMPARE(info.submitPoint, QStringLiteral("Entry"));
    QCOMPARE(info.submitTime, QStringLiteral("01.02.2026 10:00:00.000"));
    QCOMPARE(info.fullUserName, QStringLiteral("nobody")); // unknown to the user database
    QVERIFY(!info.checkpointEnterTime.isEmpty());
    // The job is a folder with one file containing "page", so the size is the sum of its contents,
    // 4 bytes.
    QCOMPARE(info.jobSize, qint64(4));
    QVERIFY(info.allowMultipleOutputs && info.allowReplacingJob);
    QVERIFY(!info.requiresMetadata && !info.enableReportViewing);
    QCOMPARE(info.metadataToFill.size(), 1); // filled even with "Metadata" "No"
    // V( ) is the mark the test server puts around a text it has evaluated as one with variables.
    // To-be-filled fields take that way even without a DefineVariables attribute, unlike the
    // displayed ones in displayFields().
    QCOMPARE(info.metadataToFill.first().value, QStringLiteral("V(%n)"));
    QVERIFY(info.metadataToDisplay.isEmpty());
    QVERIFY(info.reportName.isNull());
    QCOMPARE(info.connections.size(), 2);
    QCOMPARE(info.connections.at(0).connectionId, QStringLiteral("5"));
    QCOMPARE(info.connections.at(0).connectionName, QStringLiteral("Approve"));
    QCOMPARE(info.connections.at(1).connectionId, QStringLiteral("6"));
    QCOMPARE(info.connections.at(1).connectionName, QStringLiteral("Folder 3")); // destination's name

    // The same JobInfo is used again, so the empty user name also proves that the value "nobody"
    // of the first job does not linger.
    const Waiting anonymous = makeWaiting(QStringLiteral("b.pdf"));
    QVERIFY(point->getJobInfo(anonymous.jobId, info, true));
    QVERIFY(info.fullUserName.isEmpty());
}

void tst_Checkpoint::jobInfoRefusals()
{
    auto flow = flowWith({});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    JobInfo info;
    // A marker that shows whether a refused call leaves the caller's structure alone.
    info.jobId = QStringLiteral("kept");
    // The ticket points at a file outside the backing folder.
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
    // The file exists and carries the right prefix, so the only thing wrong with it is the folder
    // it lies in.
    const QString elsewhere = m_other + QStringLiteral("/_") + job.jobId + QStringLiteral("_x.pdf");
    TestSupport::writeFileOrFail(elsewhere, "x");
    ticket->setActiveFileName(elsewhere);
    QVERIFY(ticket->save());
    QVERIFY(!point->getJobInfo(job.jobId, info, false));
    QCOMPARE(info.jobId, QStringLiteral("kept"));
    const LogMessage warning = m_fixture->capture->find(QStringLiteral("Failed to find file '%11' for job '%12'"));
    // The captured argument joins the values of the message with a comma, first the path and then
    // the job id.
    QCOMPARE(warning.argument, elsewhere + QLatin1Char(',') + job.jobId);

    // From here the folder itself is gone, which is an error about the checkpoint and no longer a
    // warning about one job.
    QVERIFY(QDir(m_backing).removeRecursively());
    QVERIFY(!point->getJobInfo(job.jobId, info, false));
    QVERIFY(m_fixture->capture->contains(
        SevError, QStringLiteral("Checkpoint backing folder '%1' does not exist; reactivate the flow")));
}

// The letter in the value shows how the text "t" was evaluated: S as plain text, V as text with
// variables, C as a condition. The attribute is compared without regard to case, and a missing or
// other value means plain text.
void tst_Checkpoint::displayFields_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("defineVariables"); // "-" leaves the attribute out
    QTest::addColumn<QString>("value");
    QTest::newRow("missing attribute") << "Yes" << "-" << "S(t)";
    QTest::newRow("yes") << "Yes" << "yes" << "V(t)";
    QTest::newRow("upper case text") << "Yes" << "SLTEXTWITHVAR" << "V(t)";
    QTest::newRow("condition") << "Yes" << "conditionwithvar" << "C(t)";
    QTest::newRow("other") << "Yes" << "No" << "S(t)";
    QTest::newRow("display off") << "No" << "yes" << "";
}

void tst_Checkpoint::displayFields()
{
    QFETCH(QString, display);
    QFETCH(QString, defineVariables);
    QFETCH(QString, value);
    // Leaving the attribute out and setting it to "No" are separate rows, because they are
    // different XML that must give the same result.
    const QString attribute = defineVariables == QLatin1String("-")
        ? QString()
        : QStringLiteral(" DefineVariables=\"%1\"").arg(defineVariables);
    const QString xml = QStringLiteral("<ValueDescription><MetadataField Label=\"L\" Description=\"D\" "
                                       "DataType=\"string\"%1>t</MetadataField></ValueDescription>")
                            .arg(attribute);
    auto flow = flowWith({{QStringLiteral("DisplayMetadata"), display},
                          {QStringLiteral("DisplayMetadataFields"), xml}});
    auto point = checkpoint(flow.get());
    const QList<MetadataToDisplay> shown = point->getMetadataToDisplay(nullptr);
    // With the display switched off no field may come back at all, so there is no value to
    // compare.
    if (value.isEmpty()) {
        QVERIFY(shown.isEmpty());
        return;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().label, QStringLiteral("L"));
    QCOMPARE(shown.first().description, QStringLiteral("D"));
    QCOMPARE(shown.first().dataType, QStringLiteral("string"));
    QCOMPARE(shown.first().value, value);
}

// A report is named only when viewing is on, the ticket has the dataset and the dataset's file
// exists; each later row takes one of these away.
void tst_Checkpoint::reportName_data()
{
    QTest::addColumn<QString>("viewing");
    QTest::addColumn<int>("dataset"); // 0 none, 1 with its file, 2 file gone
    QTest::addColumn<bool>("named");
    QTest::newRow("report") << "Yes" << 1 << true;
    QTest::newRow("viewing off") << "No" << 1 << false;
    QTest::newRow("no dataset") << "Yes" << 0 << false;
    QTest::newRow("file gone") << "Yes" << 2 << false;
}

void tst_Checkpoint::reportName()
{
    QFETCH(QString, viewing);
    QFETCH(int, dataset);
    QFETCH(bool, named);
    auto flow = flowWith({{QStringLiteral("EnableReportViewing"), viewing},
                          {QStringLiteral("ReportDatasetName"), QStringLiteral("Log")}});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    QString datasetPath;
    if (dataset) {
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
        std::unique_ptr<Metadata> report(ticket->createDataset(QStringLiteral("Log"), MetadataXML));
        QVERIFY(report);
        // The path is chosen by createDataset(); the test writes the file there and saves the
        // ticket, or the checkpoint's own copy of it would know no dataset.
        datasetPath = report->getPath();
        TestSupport::writeFileOrFail(datasetPath, "<log/>");
        QVERIFY(ticket->save());
        if (dataset == 2)
            QVERIFY(QFile::remove(datasetPath));
    }
    JobInfo info;
    QVERIFY(point->getJobInfo(job.jobId, info, false));
    // isNull() and not isEmpty() is checked, so "no report" must be a null string.
    QCOMPARE(info.reportName.isNull(), !named);
    if (named)
        QCOMPARE(info.reportName, QFileInfo(datasetPath).fileName());
    // The ticket's dataset look-up opens no dataset whose file is gone.
    QCOMPARE(point->getReportDataset(info), dataset == 2 ? QString() : datasetPath);
}

void tst_Checkpoint::routeToTwoConnections()
{
    auto flow = flowWith({{QStringLiteral("MultipleOutputs"), QStringLiteral("Yes")}});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    PushJobInfo decision;
    // Named against the flow order and with one unknown id, so the outcome cannot simply mirror
    // the order of the decision.
    decision.connectionIds = {QStringLiteral("6"), QStringLiteral("5"), QStringLiteral("99")};
    decision.jobName = QStringLiteral("a.pdf");
    QVERIFY(point->fireJob(job.jobId, decision, true));

    auto queued = m_fixture->takeQueued();
    QCOMPARE(int(queued.size()), 2);
    // Holds plain pointers into queued, which must therefore stay alive to the end of the test.
    // The map sorts by connection id, so keys() does not depend on the order in which the tickets
    // were queued.
    QMap<QString, IJT *> byConnection;
    for (auto &ticket : queued)
        byConnection.insert(ticket->getCopiedForConnection(), ticket.get());
    QCOMPARE(byConnection.keys(), (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
    // The first connection in flow order takes the job itself.
    IJT *first = byConnection.value(QStringLiteral("5"));
    QCOMPARE(first->getActiveFileName(), job.path);
    QVERIFY(!first->isChildJob());
    IJT *second = byConnection.value(QStringLiteral("6"));
    QVERIFY(second->isChildJob());
    const QString copyPath = second->getActiveFileName();
    // The copy has a prefix of its own but keeps the name behind it, so the two jobs can be told
    // apart while both are still called a.pdf.
    QVERIFY(copyPath != job.path);
    QVERIFY(QFileInfo::exists(copyPath));
    QCOMPARE(FileManager::fileNameWithoutPrefix(QFileInfo(copyPath).fileName()), QStringLiteral("a.pdf"));
    for (auto [ticket, destination] : {std::make_pair(first, QStringLiteral("2")),
                                       std::make_pair(second, QStringLiteral("3"))}) {
        // Both tickets must already describe the next step: the active action is the destination
        // folder, with the checkpoint as its source.
        QCOMPARE(ticket->getState(), IJTStateCopied);
        const IJTAction action = ticket->getActiveAction();
        QCOMPARE(action.getProperty(QStringLiteral("Type")), QStringLiteral("Folder"));
        QCOMPARE(action.getProperty(QStringLiteral("ObjectId")), destination);
        QCOMPARE(action.getProperty(QStringLiteral("Sourceobject")), QStringLiteral("1"));
        QCOMPARE(action.getProperty(QStringLiteral("Hold")), QStringLiteral("No"));
        QCOMPARE(ticket->getOccurenceList(QStringLiteral("Processed")).size(), 1);
        // The acquired mark is what keeps a routed job from being listed or routed again while its
        // file is still in the backing folder.
        QVERIFY(FileManager::instance()->jobIsAcquiredByCheckpoint(
            FileManager::getPrefix(QFileInfo(ticket->getActiveFileName()).fileName())));
    }
    QVERIFY(m_fixture->takeHeld().empty());
    // The id that names no outgoing connection is said.
    QVERIFY2(m_fixture->capture->contains(
                 SevWarning,
                 QStringLiteral("Job '%11' goes along the connections chosen; ignored, as no outgoing connection "
                                "of the checkpoint has them: %12"),
                 job.jobId + QStringLiteral(",99")),
             qPrintable(m_fixture->capture->dump()));
    // A second push of the same job is refused without a word.
    m_fixture->capture->clear();
    QVERIFY(!point->fireJob(job.jobId, decision, true));
    QCOMPARE(m_fixture->capture->count(), 0);
    FileManager::instance()->releaseJobByCheckpoint(FileManager::getPrefix(QFileInfo(copyPath).fileName()));
}

// With one output allowed, the first named id that belongs to an outgoing connection wins, in the
// order of the decision and not of the flow. For {"99", "6", "5"} the id 99 is skipped, 6 is taken
// and 5 is reported as ignored. A repeated id is no second choice, and a missing field counts as
// "No".
void tst_Checkpoint::routeAsOutputsAllow_data()
{
    QTest::addColumn<QString>("multiple"); // "MultipleOutputs"
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("routed"); // connection ids, sorted
    QTest::addColumn<QString>("ignored");    // the warning's argument; "" when none
    QTest::newRow("one output, two named") << "No" << QStringList{"6", "5"} << QStringList{"6"} << "%ID%,6,5";
    QTest::newRow("one output, in flow order") << "No" << QStringList{"5", "6"} << QStringList{"5"} << "%ID%,5,6";
    QTest::newRow("one output, unknown first") << "No" << QStringList{"99", "6", "5"} << QStringList{"6"}
                                               << "%ID%,6,5";
    QTest::newRow("one output, one named") << "No" << QStringList{"5"} << QStringList{"5"} << "";
    QTest::newRow("one output, named twice") << "No" << QStringList{"6", "6"} << QStringList{"6"} << "";
    QTest::newRow("field missing, two named") << "" << QStringList{"6", "5"} << QStringList{"6"} << "%ID%,6,5";
    QTest::newRow("multiple outputs") << "Yes" << QStringList{"6", "5"} << QStringList{"5", "6"} << "";
}

void tst_Checkpoint::routeAsOutputsAllow()
{
    QFETCH(QString, multiple);
    QFETCH(QStringList, named);
    QFETCH(QStringList, routed);
    QFETCH(QString, ignored);
    QList<QPair<QString, QString>> fields;
    if (!multiple.isEmpty())
        fields.append({QStringLiteral("MultipleOutputs"), multiple});
    auto flow = flowWith(fields);
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    PushJobInfo decision;
    decision.connectionIds = named;
    decision.jobName = QStringLiteral("a.pdf");
    QVERIFY(point->fireJob(job.jobId, decision, true));
    QStringList connections;
    for (auto &ticket : m_fixture->takeQueued()) {
        connections << ticket->getCopiedForConnection();
        // Released at once, since the ticket and with it the prefix of a copy are at hand only
        // here.
        FileManager::instance()->releaseJobByCheckpoint(
            FileManager::getPrefix(QFileInfo(ticket->getActiveFileName()).fileName()));
    }
    connections.sort();
    QCOMPARE(connections, routed);
    // One job: no copy beside it when one output is allowed.
    QCOMPARE(QDir(m_backing).entryList(QDir::Files).size(), routed.size());
    const QString oneOutput = QStringLiteral(
        "Only one connection may be chosen for job '%11' (\"Allow multiple outputs\" is No): it goes along "
        "connection '%12'; ignored: %13");
    if (ignored.isEmpty())
        QVERIFY(!m_fixture->capture->contains(oneOutput));
    else
        QVERIFY2(m_fixture->capture->contains(SevWarning, oneOutput, QString(ignored).replace("%ID%", job.jobId)),
                 qPrintable(m_fixture->capture->dump()));
}

void tst_Checkpoint::routeToHeldConnection()
{
    QList<RemoteTest::Link> links = defaultLinks();
    // Holds connection "5" only. The routed ticket must go to the held jobs and not to the queue,
    // with "Hold" set to "Yes" in its action.
    links[0].held = true;
    auto flow = flowWith({}, links);
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    PushJobInfo decision;
    decision.connectionIds = {QStringLiteral("5")};
    QVERIFY(point->fireJob(job.jobId, decision, true));
    QVERIFY(m_fixture->takeQueued().empty());
    auto held = m_fixture->takeHeld();
    QCOMPARE(int(held.size()), 1);
    QCOMPARE(held.front()->getActiveAction().getProperty(QStringLiteral("Hold")), QStringLiteral("Yes"));
}

void tst_Checkpoint::routeWithoutConnection_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty decision") << QStringList();
    // "2" is the id of a folder in the flow. It must not be accepted as a connection, although
    // connection "5" leads there.
    QTest::newRow("unknown ids") << QStringList{"99", "2"};
}

void tst_Checkpoint::routeWithoutConnection()
{
    QFETCH(QStringList, ids);
    auto flow = flowWith({});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("a.pdf"));
    PushJobInfo decision;
    decision.connectionIds = ids;
    // The call still returns true, since the job was dealt with: it leaves the backing folder for
    // the problem jobs of its flow, and nothing is queued.
    QVERIFY(point->fireJob(job.jobId, decision, true));
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(QFileInfo::exists(m_fixture->env.problem + QStringLiteral("/Proofs/") + QFileInfo(job.path).fileName()));
    QVERIFY(m_fixture->takeQueued().empty());
}

// A job without a submitter takes the user who routes it and the job name from the decision. A job
// that has a submitter keeps both its user and its file name, even though the same decision is
// used for it.
void tst_Checkpoint::routingUserBecomesSubmitter()
{
    auto flow = flowWith({});
    auto point = checkpoint(flow.get(), QStringLiteral("bob"));
    const Waiting fromFolder = makeWaiting(QStringLiteral("a.pdf"));
    const Waiting submitted = makeWaiting(QStringLiteral("b.pdf"), QStringLiteral("ann"));
    PushJobInfo decision;
    decision.connectionIds = {QStringLiteral("5")};
    decision.jobName = QStringLiteral("renamed.pdf");
    QVERIFY(point->fireJob(fromFolder.jobId, decision, true));
    QVERIFY(point->fireJob(submitted.jobId, decision, true));
    QMap<QString, QString> users;
    QMap<QString, QString> names;
    for (auto &ticket : m_fixture->takeQueued()) {
        IJFSubmitInfo submit;
        QVERIFY(ticket->getSubmitInfo(submit));
        // Tells the two tickets apart by the prefix in the file name, because the order in which
        // they are queued is not part of what is tested.
        const QString id = FileManager::getPrefix(QFileInfo(ticket->getActiveFileName()).fileName());
        users.insert(id, submit.userName);
        names.insert(id, submit.file);
    }
    QCOMPARE(users.value(fromFolder.jobId), QStringLiteral("bob"));
    QCOMPARE(names.value(fromFolder.jobId), QStringLiteral("renamed.pdf"));
    QCOMPARE(users.value(submitted.jobId), QStringLiteral("ann"));
    QCOMPARE(names.value(submitted.jobId), QStringLiteral("b.pdf"));
}

void tst_Checkpoint::replace_data()
{
    QTest::addColumn<QString>("uploadName"); // ending in "/" is a folder
    QTest::addColumn<QString>("newName");    // without the prefix
    QTest::newRow("other suffix") << "new.tif" << "card.tif";
    QTest::newRow("no suffix") << "new" << "card";
    QTest::newRow("folder") << "job/" << "card";
    QTest::newRow("same suffix") << "new.pdf" << "card.pdf";
}

void tst_Checkpoint::replace()
{
    QFETCH(QString, uploadName);
    QFETCH(QString, newName);
    auto flow = flowWith({{QStringLiteral("AllowReplacingJob"), QStringLiteral("Yes")}});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("card.pdf"));
    {
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
        // The lock must be in the saved ticket before the call, because the end of the test checks
        // that replacing the job clears it.
        ticket->setCheckpointLock(QStringLiteral("ann"));
        QVERIFY(ticket->save());
    }
    const QString folder = m_fixture->env.folder(QStringLiteral("uploads/") + QString::number(++m_uploads));
    QString upload = folder + QLatin1Char('/') + uploadName;
    if (uploadName.endsWith(QLatin1Char('/'))) {
        // Drops the slash that marks a folder in the data, so that upload is the path of the
        // folder itself.
        upload.chop(1);
        TestSupport::writeFileOrFail(upload + QStringLiteral("/p.pdf"), "new");
    } else {
        TestSupport::writeFileOrFail(upload, "new");
    }
    QVERIFY(point->replaceJob(job.jobId, upload, false));
    const QString expected = m_backing + QStringLiteral("/_") + job.jobId + QLatin1Char('_') + newName;
    // The prefix stays the same, so the job keeps its id. The hidden entries are included to catch
    // a set-aside old file or a half-made new one left in the folder.
    QCOMPARE(QDir(m_backing).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(expected).fileName()});
    QVERIFY(!QFileInfo::exists(upload));
    // Loaded afresh, to see what was saved and not what some object in memory holds. The ticket
    // must point at the new name, or the job could no longer be found.
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
    QCOMPARE(ticket->getActiveFileName(), expected);
    QVERIFY(ticket->getCheckpointLock().isEmpty());
}

void tst_Checkpoint::replaceRefusedOrFailedKeepsJob_data()
{
    QTest::addColumn<QString>("allow");
    QTest::addColumn<bool>("uploadExists");
    QTest::newRow("not allowed") << "No" << true;
    QTest::newRow("upload missing") << "Yes" << false;
}

// Whether the replacement is forbidden or fails for want of an upload, the job's file, name and
// ticket must be as before. The lock is cleared in both cases, so the job does not stay locked
// after a failed attempt.
void tst_Checkpoint::replaceRefusedOrFailedKeepsJob()
{
    QFETCH(QString, allow);
    QFETCH(bool, uploadExists);
    auto flow = flowWith({{QStringLiteral("AllowReplacingJob"), allow}});
    auto point = checkpoint(flow.get());
    const Waiting job = makeWaiting(QStringLiteral("card.pdf"));
    {
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
        ticket->setCheckpointLock(QStringLiteral("ann"));
        QVERIFY(ticket->save());
    }
    const QString upload = m_fixture->env.folder(QStringLiteral("uploads")) + QStringLiteral("/new.tif");
    if (uploadExists)
        TestSupport::writeFileOrFail(upload, "new");
    QVERIFY(!point->replaceJob(job.jobId, upload, false));
    QCOMPARE(QDir(m_backing).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(job.path).fileName()});
    QCOMPARE(TestSupport::readFile(job.path), QByteArray("job"));
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
    QCOMPARE(ticket->getActiveFileName(), job.path);
    QVERIFY(ticket->getCheckpointLock().isEmpty());
    // A refused upload is left where it was; only a successful replacement takes it away.
    QCOMPARE(QFileInfo::exists(upload), uploadExists);
}

void tst_Checkpoint::copiedJobsQueuedAtActivation()
{
    QList<RemoteTest::Link> links = defaultLinks();
    // Connection "6" is held now, whatever the tickets say, which separates the flow's present
    // state from the stored one.
    links[1].held = true;
    auto flow = flowWith({}, links);
    // Jobs routed before a restart: to "5" (open), to "6" (held), to a
    // connection that left the flow, and one still waiting.
    const auto routed = [&](const QString &name, const QString &connection, const QString &hold) {
        // Starts from a waiting job and adds what routing would have saved: the state, the
        // connection and a folder action made active. The jobs are not acquired, as after a fresh
        // start of the process.
        const Waiting job = makeWaiting(name);
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
        ticket->setState(IJTStateCopied);
        ticket->setCopiedForConnection(connection);
        IJTAction action = ticket->addAction(QStringLiteral("1"), QStringLiteral("2"), job.path,
                                             QStringLiteral("Folder"), QStringLiteral("Normal"));
        action.setProperty(QStringLiteral("Hold"), hold);
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        ticket->save();
        return job;
    };
    const Waiting gone = routed(QStringLiteral("gone.pdf"), QStringLiteral("42"), QStringLiteral("No"));
    // Stored as held although connection "5" is open in the flow. It must be queued with "Hold"
    // changed to "No", so the flow decides and not the old ticket.
    const Waiting open = routed(QStringLiteral("open.pdf"), QStringLiteral("5"), QStringLiteral("Yes"));
    const Waiting held = routed(QStringLiteral("held.pdf"), QStringLiteral("6"), QStringLiteral("Yes"));
    const Waiting waiting = makeWaiting(QStringLiteral("wait.pdf"));
    Checkpoint::processCopiedJobs(flow->getFlowObject(QStringLiteral("1")), flow.get(),
                                  m_fixture->server.get());
    auto queued = m_fixture->takeQueued();
    QCOMPARE(int(queued.size()), 1);
    QCOMPARE(queued.front()->getActiveFileName(), open.path);
    QCOMPARE(queued.front()->getActiveAction().getProperty(QStringLiteral("Hold")), QStringLiteral("No"));
    auto heldTickets = m_fixture->takeHeld();
    QCOMPARE(int(heldTickets.size()), 1);
    QCOMPARE(heldTickets.front()->getActiveFileName(), held.path);
    FileManager *files = FileManager::instance();
    // The queued and the held job are acquired again, since that mark is kept in memory and is
    // needed to keep them out of the list. The other two must stay free, so that a user can decide
    // on them.
    QVERIFY(files->jobIsAcquiredByCheckpoint(open.jobId));
    QVERIFY(files->jobIsAcquiredByCheckpoint(held.jobId));
    QVERIFY(!files->jobIsAcquiredByCheckpoint(gone.jobId));
    QVERIFY(!files->jobIsAcquiredByCheckpoint(waiting.jobId));
    // The job sent along a connection that left the flow waits in the
    // checkpoint again, for a new decision.
    std::unique_ptr<IJT> again(files->getFileIJTByPrefix(gone.jobId));
    QCOMPARE(again->getState(), IJTStateMoved);
    QCOMPARE(again->getActiveAction().getProperty(QStringLiteral("ObjectId")), QStringLiteral("1"));
    // The old connection is cleared along with the state and the action; together they make the
    // job an ordinary waiting one.
    QCOMPARE(again->getCopiedForConnection(), QString());
}

// Covers a usable checkpoint, one whose folder has gone, and a flow object that is a folder and
// not a checkpoint.
void tst_Checkpoint::listingReadsWhatTheCheckpointReads_data()
{
    QTest::addColumn<QString>("change"); // made to the flow or folder before the look
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("message"); // the error logged, if any
    QTest::newRow("as set up") << "" << true << "";
    QTest::newRow("backing folder removed")
        << "remove folder" << false
        << "Checkpoint backing folder '%1' does not exist; reactivate the flow";
    QTest::newRow("another element") << "folder element" << false << "";
}

void tst_Checkpoint::listingReadsWhatTheCheckpointReads()
{
    // The job list's look at a checkpoint element agrees with a checkpoint
    // made of it: the same name and folder, the same refusals and messages.
    QFETCH(QString, change);
    QFETCH(bool, usable);
    QFETCH(QString, message);
    auto flow = flowWith({});
    // Removed after the flow is made, so the flow still holds the path and only the disk
    // disagrees.
    if (change == QLatin1String("remove folder"))
        QVERIFY(QDir(m_backing).removeRecursively());
    const FlowObject element = flow->getFlowObject(
        change == QLatin1String("folder element") ? QStringLiteral("2") : QStringLiteral("1"));
    QVERIFY(!element.isNull());
    // Markers that show whether a refusal leaves the output arguments untouched.
    QString name = QStringLiteral("unchanged");
    QString folder = QStringLiteral("unchanged");
    const bool listed = Checkpoint::listing(element, flow.get(), name, folder);
    QCOMPARE(listed, usable);
    if (usable) {
        QCOMPARE(name, QStringLiteral("Check"));
        QCOMPARE(folder, m_backing);
    } else {
        QCOMPARE(name, QStringLiteral("unchanged"));
        QCOMPARE(folder, QStringLiteral("unchanged"));
    }
    // Read before the second look below, so it counts only what listing() logged; the final
    // comparison depends on this order.
    const int logged = m_fixture->capture->count();
    if (!message.isEmpty())
        QVERIFY(m_fixture->capture->contains(SevError, message));
    // A checkpoint made of the element says the same.
    Checkpoint point(element, QStringLiteral("ann"), flow.get(), m_fixture->server.get());
    QCOMPARE(point.isValid(), usable);
    if (usable) {
        QCOMPARE(point.getName(), name);
        QCOMPARE(point.getBackingFolder(), folder);
    }
    // Each logs its refusal once; a checkpoint made of another element
    // also finds its folder path empty.
    QCOMPARE(m_fixture->capture->count(),
             2 * logged + (change == QLatin1String("folder element") ? 1 : 0));
}

// As in the other test program, the .moc include after this is required by the Q_OBJECT class
// defined in a .cpp file.
QTEST_MAIN(tst_Checkpoint)
#include "tst_checkpoint.moc"
