/*
 * Runs files through submit points and checks what each submission leaves behind: the file in the
 * backing folder, the job ticket, the row in the job database and the logged messages. init() and
 * cleanup() surround every test function and every data row, so each row starts with its own
 * fixture, backing folder and database. Most tests build a flow with flowWith(), put a SubmitPoint
 * on one of its objects, stage a file with upload() and hand it to fireJob(), whose empty result
 * means the job was refused. The point gets raw pointers to the flow and to the fixture's server,
 * so the flow is declared before the point and the fixture stays until cleanup().
 */
#include "server/elements/submitpoint.h"
#include "server/elements/tests/remotepointsupport.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobdbmanager.h"
#include "core/metadata/metadata.h"
#include <QTest>
#include <QThread>
#include <atomic>

using namespace DVCore;
using RemoteTest::fields;

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows of the
// slot it is named after. Helpers that take arguments or return something belong in the plain
// private section below.
class tst_SubmitPoint : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firedJobLandsWithPrefix();
    void locationPath_data();
    void locationPath();
    void metadataBecomesDataset_data();
    void metadataBecomesDataset();
    void uploadCleanup_data();
    void uploadCleanup();
    void jobNameStaysInFolder_data();
    void jobNameStaysInFolder();
    void missingFolderFailsEveryRequest();
    void wrongTypeIsInvalid();
    void failedRenameKeepsUpload();
    void unsavedTicketKeepsUpload();
    void progressQueriesMeanwhileKeepEveryJob();
    void metadataToFill_data();
    void metadataToFill();
    void badFieldsText_data();
    void badFieldsText();

private:
    // A flow whose submit point "1" has the fields and the backing folder.
    std::unique_ptr<Flow> flowWith(const QList<QPair<QString, QString>> &pointFields);
    // Writes the content as a file of this name in a folder of its own and returns the file's full
    // path.
    QString upload(const QString &name, const QByteArray &content = "pdf");

    // Holds the temporary folders (env), the server and the captured log messages of the current
    // row.
    std::unique_ptr<RemoteTest::Fixture> m_fixture;
    // The folder the submit point delivers to; it is asked from the fixture, so it is set anew in
    // each init().
    QString m_backing;
    // Not reset by init(): Qt Test uses one object for all rows, so the number just keeps growing.
    int m_uploads = 0;
};

// The fixture has to come first, as both the backing folder and the database folder are taken from
// it. If the database can't be opened the comparison fails here, and Qt Test then does not run the
// test function.
void tst_SubmitPoint::init()
{
    m_fixture = std::make_unique<RemoteTest::Fixture>();
    m_backing = m_fixture->env.folder(QStringLiteral("backing"));
    QCOMPARE(JobDBManager::setDatabaseFiles(m_fixture->env.folder(QStringLiteral("db"))), 0);
}

// The database is closed while its folder's owner still exists; resetting the fixture first would
// pull the files from under an open database.
void tst_SubmitPoint::cleanup()
{
    JobDBManager::closeDatabase();
    m_fixture.reset();
}

std::unique_ptr<Flow> tst_SubmitPoint::flowWith(const QList<QPair<QString, QString>> &pointFields)
{
    // The caller's fields are appended, not merged: a test that passed "Path" again would put that
    // name in the list twice instead of replacing the backing folder.
    QList<QPair<QString, QString>> all = {{QStringLiteral("Name"), QStringLiteral("Entry")},
                                          {QStringLiteral("Path"), m_backing}};
    all += pointFields;
    return RemoteTest::makeFlow(QStringLiteral("SubmitPoint"), fields(all),
                                {{QStringLiteral("2"), m_fixture->env.folder(QStringLiteral("out"))}},
                                {{QStringLiteral("3"), QStringLiteral("2"), QString()}});
}

QString tst_SubmitPoint::upload(const QString &name, const QByteArray &content)
{
    // The counter is raised before use, so the first upload of the run goes to upload/1 and the
    // next to upload/2. Two uploads with the same file name therefore never meet, and a submission
    // that removes its upload folder can't take another upload with it.
    const QString folder = m_fixture->env.folder(QStringLiteral("upload/") + QString::number(++m_uploads));
    TestSupport::writeFileOrFail(folder + QLatin1Char('/') + name, content);
    return folder + QLatin1Char('/') + name;
}

// Follows one plain submission through all its traces. The upload is called up.pdf and the job
// card.pdf, so the checks can tell which of the two names was used where.
void tst_SubmitPoint::firedJobLandsWithPrefix()
{
    auto flow = flowWith({});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    QVERIFY(point.isValid());
    QList<MetadataToFill> none;
    const QString path = upload(QStringLiteral("up.pdf"));
    const QString jobId = point.fireJob(path, QStringLiteral("card.pdf"), QStringLiteral("ann"), none,
                                        QStringLiteral("client 7"));
    QVERIFY(FileManager::isJobId(jobId));
    // The landed name is an underscore, the job ID, an underscore and the job name: for an ID X
    // this is _X_card.pdf. The upload's own name does not appear in it.
    const QString landed = m_backing + QStringLiteral("/_") + jobId + QStringLiteral("_card.pdf");
    QVERIFY2(QFileInfo::exists(landed), qPrintable(QDir(m_backing).entryList().join(',')));
    // The upload is moved, not copied.
    QVERIFY(!QFileInfo::exists(path));

    // The ticket is looked up by the landed path, and the caller owns the returned object.
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJT(landed));
    QVERIFY(ticket);
    QCOMPARE(ticket->getFamilyID(), jobId);
    QCOMPARE(ticket->getActiveFileName(), landed);
    QCOMPARE(ticket->getState(), IJTStateMoved);
    IJFSubmitInfo submit;
    QVERIFY(ticket->getSubmitInfo(submit));
    QCOMPARE(submit.file, QStringLiteral("card.pdf"));
    QCOMPARE(submit.object, QStringLiteral("Entry"));
    QCOMPARE(submit.userName, QStringLiteral("ann"));
    // The submission is recorded as a single "Produced" occurrence. Its origin is the last
    // argument of fireJob(), while the element ID and name are those of the submit point.
    const QList<OccurrenceFullInfo> produced = ticket->getOccurenceList(QStringLiteral("Produced"));
    QCOMPARE(produced.size(), 1);
    QCOMPARE(produced.first().Origin, QStringLiteral("client 7"));
    QCOMPARE(produced.first().ElementId, QStringLiteral("1"));
    QCOMPARE(produced.first().Element, QStringLiteral("Entry"));
    // With no metadata passed in, no dataset may be made.
    QVERIFY(ticket->getAllDatasetTags().isEmpty());

    QList<JobDBInfo> jobs;
    JobDBManager::getJobs(jobs);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.first().jobId, jobId);
    QCOMPARE(jobs.first().userName, QStringLiteral("ann"));
    QVERIFY(!FileManager::instance()->shouldSkip(landed)); // unblocked
}

// The path is built from the submit point's name first and the user's name second, each only if
// its field says so: "Entry" and "ann" give /Entry/ann, and with the point's name off just /ann.
// Attached but empty is stored as "/", which differs from the empty string of a job with nothing
// attached. The last row pins that the comparison is case-sensitive: "yes" counts as not attached.
void tst_SubmitPoint::locationPath_data()
{
    QTest::addColumn<QString>("attach");
    QTest::addColumn<QString>("submitName");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << "Yes" << "Yes" << "Yes" << "/Entry/ann";
    QTest::newRow("user only") << "Yes" << "No" << "Yes" << "/ann";
    QTest::newRow("point only") << "Yes" << "Yes" << "No" << "/Entry";
    QTest::newRow("neither") << "Yes" << "No" << "No" << "/"; // the stored form of an empty path
    QTest::newRow("not attached") << "No" << "Yes" << "Yes" << "";
    QTest::newRow("lower-case yes") << "yes" << "Yes" << "Yes" << "";
}

void tst_SubmitPoint::locationPath()
{
    QFETCH(QString, attach);
    QFETCH(QString, submitName);
    QFETCH(QString, userName);
    QFETCH(QString, expected);
    auto flow = flowWith({{QStringLiteral("AttachHierarchyInfo"), attach},
                          {QStringLiteral("IncludeSubmitName"), submitName},
                          {QStringLiteral("IncludeUserName"), userName}});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    QList<MetadataToFill> none;
    const QString jobId = point.fireJob(upload(QStringLiteral("a.pdf")), QStringLiteral("a.pdf"),
                                        QStringLiteral("ann"), none, QString());
    QVERIFY(!jobId.isEmpty());
    // Finding the ticket by job ID spares the test from building the landed name.
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    QVERIFY(ticket);
    QCOMPARE(ticket->getLocationPath(), expected);
}

// The list given to fireJob() decides, not the Metadata field: one filled field makes a dataset
// even with "No", and an empty list makes none even with "Yes".
void tst_SubmitPoint::metadataBecomesDataset_data()
{
    QTest::addColumn<QString>("required");
    QTest::addColumn<bool>("withFields");
    QTest::newRow("filled, Metadata No") << "No" << true;
    QTest::newRow("filled, Metadata Yes") << "Yes" << true;
    QTest::newRow("empty list") << "Yes" << false;
}

void tst_SubmitPoint::metadataBecomesDataset()
{
    QFETCH(QString, required);
    QFETCH(bool, withFields);
    auto flow = flowWith({{QStringLiteral("Metadata"), required},
                          {QStringLiteral("DatasetName"), QStringLiteral("Submit")}});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    QList<MetadataToFill> metadata;
    if (withFields) {
        MetadataToFill field;
        field.label = QStringLiteral("Copies");
        field.dataType = QStringLiteral("string");
        field.value = QStringLiteral("12");
        metadata.append(field);
    }
    const QString jobId = point.fireJob(upload(QStringLiteral("b.pdf")), QStringLiteral("b.pdf"),
                                        QStringLiteral("ann"), metadata, QString());
    QVERIFY(!jobId.isEmpty());
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    QVERIFY(ticket);
    // The dataset's tag comes from the point's DatasetName field.
    QCOMPARE(ticket->getAllDatasetTags(),
             withFields ? QStringList{QStringLiteral("Submit")} : QStringList());
    if (withFields) {
        std::unique_ptr<Metadata> dataset(ticket->getDataset(QStringLiteral("Submit")));
        QVERIFY(dataset);
        QVERIFY(dataset->getDatasetAsString().contains(QStringLiteral("12")));
    }
    // Applies to the empty list too: leaving out the dataset there must not be logged as a
    // failure.
    QVERIFY(!m_fixture->capture->contains(QStringLiteral("Failed to attach dataset")));
}

// The upload's folder goes with it when the file in it bears the job's name: same.pdf submitted as
// same.pdf. For other.pdf submitted as same.pdf only the file goes and its folder stays.
void tst_SubmitPoint::uploadCleanup_data()
{
    QTest::addColumn<QString>("uploadName");
    QTest::addColumn<bool>("folderRemoved");
    QTest::newRow("own folder") << "same.pdf" << true;
    QTest::newRow("plain file") << "other.pdf" << false;
}

void tst_SubmitPoint::uploadCleanup()
{
    QFETCH(QString, uploadName);
    QFETCH(bool, folderRemoved);
    auto flow = flowWith({});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    const QString path = upload(uploadName);
    QList<MetadataToFill> none;
    QVERIFY(!point.fireJob(path, QStringLiteral("same.pdf"), QStringLiteral("ann"), none, QString())
                 .isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(!QFileInfo::exists(QFileInfo(path).absolutePath()), folderRemoved);
}

// Separators and control characters become underscores while dots stay, so ../../escape.pdf turns
// into the single name .._.._escape.pdf. Decomposed text is composed: e followed by U+0301 becomes
// the one character U+00E9. A name that is empty or just ".." is refused, not replaced.
void tst_SubmitPoint::jobNameStaysInFolder_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("landedName"); // empty: refused
    QTest::newRow("parent path") << "../../escape.pdf" << ".._.._escape.pdf";
    QTest::newRow("absolute") << "/etc/x.pdf" << "_etc_x.pdf";
    QTest::newRow("decomposed") << QStringLiteral("cafe\u0301.pdf") << QStringLiteral("caf\u00e9.pdf");
    QTest::newRow("control") << QStringLiteral("a\nb.pdf") << "a_b.pdf";
    QTest::newRow("dot dot") << ".." << "";
    QTest::newRow("empty") << "" << "";
}

void tst_SubmitPoint::jobNameStaysInFolder()
{
    QFETCH(QString, jobName);
    QFETCH(QString, landedName);
    auto flow = flowWith({});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    const QString path = upload(QStringLiteral("up.pdf"));
    QList<MetadataToFill> none;
    const QString jobId = point.fireJob(path, jobName, QStringLiteral("ann"), none, QString());
    // A refusal must leave no trace: no ID, the upload still in its place and nothing in the
    // backing folder.
    if (landedName.isEmpty()) {
        QVERIFY(jobId.isEmpty());
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(QDir(m_backing).isEmpty());
        return;
    }
    QVERIFY(!jobId.isEmpty());
    // Comparing the whole listing, not just looking for the expected file, also catches a second
    // entry left beside the job.
    QCOMPARE(QDir(m_backing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QLatin1Char('_') + jobId + QLatin1Char('_') + landedName});
}

// The flow is built while the folder exists and loses it afterwards. Each request makes its own
// point, and each must log the error again, hence two messages after two rounds.
void tst_SubmitPoint::missingFolderFailsEveryRequest()
{
    auto flow = flowWith({});
    QVERIFY(QDir(m_backing).removeRecursively());
    for (int request = 0; request < 2; ++request) {
        SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                          m_fixture->server.get());
        QVERIFY(!point.isValid());
    }
    // The capture keeps a message's text with its %1 unfilled and the argument apart, so the two
    // are compared separately.
    const QString text =
        QStringLiteral("Submit point backing folder '%1' does not exist; reactivate the flow");
    int found = 0;
    for (const LogMessage &message : m_fixture->capture->messages()) {
        if (message.operation == text) {
            ++found;
            QCOMPARE(message.argument, m_backing);
            QCOMPARE(message.severity, SevError);
            QCOMPARE(message.flow, QStringLiteral("Proofs"));
            QCOMPARE(message.element, QStringLiteral("Entry"));
        }
    }
    QCOMPARE(found, 2);
}

// Object "2" is the flow's folder, not a submit point. The point then has no name and no backing
// path, and fireJob() on it must return an empty ID without touching the upload.
void tst_SubmitPoint::wrongTypeIsInvalid()
{
    auto flow = flowWith({});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("2")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    QVERIFY(!point.isValid());
    QVERIFY(point.getName().isEmpty());
    QVERIFY(m_fixture->capture->contains(
        QStringLiteral("Submit point backing folder path is empty; reactivate the flow")));
    QList<MetadataToFill> none;
    const QString path = upload(QStringLiteral("up.pdf"));
    QVERIFY(point.fireJob(path, QStringLiteral("a.pdf"), QStringLiteral("ann"), none, QString())
                .isEmpty());
    QVERIFY(QFileInfo::exists(path));
}

void tst_SubmitPoint::failedRenameKeepsUpload()
{
    auto flow = flowWith({});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    QList<MetadataToFill> none;
    // No x.pdf is ever written there, so the move into the backing folder is bound to fail. That
    // has to end in a logged error, an empty ID and an empty backing folder.
    const QString missing = m_fixture->env.folder(QStringLiteral("gone")) + QStringLiteral("/x.pdf");
    QVERIFY(point.fireJob(missing, QStringLiteral("x.pdf"), QStringLiteral("ann"), none, QString())
                .isEmpty());
    QVERIFY(m_fixture->capture->contains(SevError,
                                         QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'")));
    QVERIFY(QDir(m_backing).isEmpty());
}

// A job without a ticket must not stay in the backing folder: when saving the ticket fails, the
// file is back at its upload path, and no database row remains.
void tst_SubmitPoint::unsavedTicketKeepsUpload()
{
    auto flow = flowWith({});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    QList<MetadataToFill> none;
    const QString path = upload(QStringLiteral("t.pdf"));
    // The tickets folder lies below a plain file: no ticket can be written.
    const QString tickets = IJT::getDir();
    const QString blocker = m_fixture->env.folder(QStringLiteral("blocked")) + QStringLiteral("/file");
    TestSupport::writeFileOrFail(blocker, "x");
    IJT::setDir(blocker + QStringLiteral("/tickets"));
    const QString jobId =
        point.fireJob(path, QStringLiteral("t.pdf"), QStringLiteral("ann"), none, QString());
    // The ticket folder is a static setting shared by all tests. It is restored before the first
    // check because a failing QVERIFY returns at once and would leave the unusable folder to the
    // tests that follow.
    IJT::setDir(tickets);
    QVERIFY2(jobId.isEmpty(), qPrintable(jobId));
    QVERIFY(m_fixture->capture->contains(SevError, QStringLiteral("Can't save the job ticket of '%1'")));
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(QDir(m_backing).isEmpty());
    QList<JobDBInfo> jobs;
    JobDBManager::getJobs(jobs);
    QVERIFY(jobs.isEmpty());
}

void tst_SubmitPoint::progressQueriesMeanwhileKeepEveryJob()
{
    // A client asks for its jobs' progress while others are submitted: a
    // query never drops the row of a job that is being submitted.
    auto flow = flowWith({});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    QList<MetadataToFill> none;
    // Written by this thread and read by the querying one, so it has to be atomic.
    std::atomic<bool> submitting{true};
    SarocServer *server = m_fixture->server.get();
    QThread *queries = QThread::create([&] {
        // The flag normally ends the loop; the count only keeps it from running without end.
        for (int i = 0; i < 100000 && submitting.load(); ++i) {
            QList<MiraboProgress> records;
            server->miraboGetProgressInfo(QStringLiteral("ann"), 24, records);
        }
    });
    queries->start();
    QStringList ids;
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("j%1.pdf").arg(i);
        const QString jobId =
            point.fireJob(upload(name), name, QStringLiteral("ann"), none, QString());
        QVERIFY(!jobId.isEmpty());
        ids.append(jobId);
    }
    submitting = false;
    // The thread must have finished before it is deleted, as destroying a running QThread aborts
    // the program.
    QVERIFY(queries->wait(60000));
    delete queries;
    QList<JobDBInfo> jobs;
    JobDBManager::getJobs(jobs);
    QStringList stored;
    for (const JobDBInfo &job : std::as_const(jobs))
        stored.append(job.jobId);
    // Only the set of IDs matters, not the order the database returns. Comparing the full sorted
    // lists finds a dropped row as well as an extra or doubled one.
    stored.sort();
    ids.sort();
    QCOMPARE(stored, ids);
}

// With Metadata "No" the list is empty although the XML holds three fields. In the other row V()
// marks a value taken as plain text and S() one taken as a script expression, so "Due" gives
// S(1+1).
void tst_SubmitPoint::metadataToFill_data()
{
    QTest::addColumn<QString>("required");
    QTest::addColumn<QStringList>("expected"); // label|required|remember|value
    const QString xml;
    QTest::newRow("Metadata No") << "No" << QStringList();
    QTest::newRow("Metadata Yes")
        << "Yes"
        << QStringList{"Copies|1|0|V(%n)", "Due|0|1|S(1+1)", "Note|0|0|V(x)"};
}

void tst_SubmitPoint::metadataToFill()
{
    QFETCH(QString, required);
    QFETCH(QStringList, expected);
    // "Note" leaves out ValueIsRequired and RememberLastValue, and both must then come out as 0.
    // Its DefineAsScriptExpression is a lower-case "yes", which does not count, so the result is
    // V(x) and not S(x).
    const QString xml = QStringLiteral(
        "<ValueDescription>"
        "<MetadataField Label=\"Copies\" Description=\"How many\" DataType=\"string\" DataFormat=\"\" "
        "ValueIsRequired=\"Yes\" RememberLastValue=\"No\" DefineAsScriptExpression=\"No\">%n</MetadataField>"
        "<MetadataField Label=\"Due\" ValueIsRequired=\"No\" RememberLastValue=\"Yes\" "
        "DefineAsScriptExpression=\"Yes\">1+1</MetadataField>"
        "<MetadataField Label=\"Note\" DefineAsScriptExpression=\"yes\">x</MetadataField>"
        "</ValueDescription>");
    auto flow = flowWith({{QStringLiteral("Metadata"), required},
                          {QStringLiteral("MetadataFields"), xml}});
    SubmitPoint point(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow.get(),
                      m_fixture->server.get());
    // Each field is flattened to one string so that a single comparison covers content and order.
    // The value is filled in last, so a percent sign in it can't be taken for a place marker.
    QStringList got;
    for (const MetadataToFill &field : point.getMetadataToFill())
        got << QStringLiteral("%1|%2|%3|%4")
                   .arg(field.label)
                   .arg(int(field.required))
                   .arg(int(field.rememberLastValue))
                   .arg(field.value);
    QCOMPARE(got, expected);
}

// The second column is the start of the expected assertion message; left empty, the row expects
// none.
void tst_SubmitPoint::badFieldsText_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("assertion");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("not XML") << "<ValueDescription>" << "Parse error: ";
    QTest::newRow("other root") << "<Fields/>" << "The XML string does not represent metadata info";
}

void tst_SubmitPoint::badFieldsText()
{
    QFETCH(QString, xml);
    QFETCH(QString, assertion);
    // Drops what the fixture's own setup may have logged, so that only messages of the call below
    // are looked at.
    m_fixture->capture->clear();
    // The static overload works on the bare XML text, so no flow or submit point is needed. Bad
    // text gives an empty list plus a logged assertion.
    QVERIFY(SubmitPoint::getMetadataToFill(nullptr, QString(), QStringLiteral("1"), xml, nullptr,
                                           nullptr)
                .isEmpty());
    bool found = false;
    for (const LogMessage &message : m_fixture->capture->messages())
        found = found || (message.severity == SevAssert && message.operation.startsWith(assertion)
                          && message.operation.contains(QStringLiteral("")) && !assertion.isEmpty());
    QCOMPARE(found, !assertion.isEmpty());
}

// Makes the application object and runs all slots on one tst_SubmitPoint. The moc file is included
// after it because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// unit.
QTEST_MAIN(tst_SubmitPoint)
#include "tst_submitpoint.moc"
