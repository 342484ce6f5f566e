// A shop's own client of the client service, as the README tells an admin
// to write one: HTTP with basic authentication, SOAP envelopes and a DIME
// message made here byte by byte, sent over a plain socket to the server
// program, whose flow leads a submit point into a checkpoint and on to an
// end folder. The client submits a zip archive holding the job under its
// name, finds the job waiting in the checkpoint and routes it on; a user
// without rights and the ways of sending that do not work are answered as
// the README says.
#include "server/service/tests/clientwire.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QCryptographicHash>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace {

using namespace ClientWire;

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const QString kDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
const int kTimeout = 120000;

// --- what a client writes ---------------------------------------------------------------------

QByteArray submitFile(const QByteArray &jobName, const QByteArray &data)
{
    return "<mirabo:SubmitFile><inEntry><flowId>" + kFlow + "</flowId><submitPointId>"
        + kSubmitPoint + "</submitPointId><jobName>" + jobName
        + "</jobName><jobOrigin>order script</jobOrigin></inEntry>" + data
        + "</mirabo:SubmitFile>";
}

// One request on a connection of its own, 60 s to connect (as long as the
// README's client waits: a burst waits in the listen backlog) and 60 s for
// the answer.
Answer post(quint16 port, const QByteArray &credentials, const QByteArray &contentType,
            const QByteArray &body)
{
    return ClientWire::post(port, credentials, contentType, body, 60000, 60000);
}

Answer call(quint16 port, const QByteArray &credentials, const QByteArray &operation)
{
    return post(port, credentials, "text/xml; charset=utf-8", envelope(operation));
}

QString faultOf(const Answer &answer)
{
    return values(answer.body, QStringLiteral("faultstring")).value(0);
}

// A zip archive with one file `name` at its top level, made as a client's
// script makes it (Python's zipfile).
QByteArray zipHolding(const QString &scratch, const QString &name, const QByteArray &content)
{
    const QString data = scratch + QStringLiteral(".data");
    if (!TestSupport::writeFile(data, content))
        return {};
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1],'w') as z: z.write(sys.argv[2],sys.argv[3])\n"),
                  scratch, data, name});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return TestSupport::readFile(scratch);
}

// --- the server -------------------------------------------------------------------------------

QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The sha256 of a job item as it stands: a file's bytes, or a folder's
// relative paths with their files' bytes, in name order.
QByteArray itemHash(const QString &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QFileInfo item(path);
    if (item.isFile())
        hash.addData(TestSupport::readFile(path));
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (item.isDir() && it.hasNext())
        files.append(QDir(path).relativeFilePath(it.next()));
    files.sort();
    for (const QString &file : std::as_const(files)) {
        hash.addData(file.toUtf8() + '\0');
        hash.addData(TestSupport::readFile(QDir(path).filePath(file)));
    }
    return hash.result().toHex();
}

// Runs a Python script that writes `count` zip archives below `root`
// (named so in it); true when it ended well.
bool makeZips(const QString &script, const QString &root, int count)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import os,sys,zipfile\nroot,count=sys.argv[1],int(sys.argv[2])\n")
                      + script,
                  root, QString::number(count)});
    return python.waitForFinished(kTimeout) && python.exitCode() == 0;
}

} // namespace

class tst_ClientSubmission : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void submitWaitAndRoute();
    void userWithoutRights();
    void uploadsThatDoNotWork_data();
    void uploadsThatDoNotWork();
    void attachmentThatIsNoArchive();
    void cutRequestsAreAnsweredAtOnce_data();
    void cutRequestsAreAnsweredAtOnce();
    void jobNameLengths_data();
    void jobNameLengths();
    void readmeClientScript();
    void pushOutcomes();
    void answeredSubmitsSurviveAKill();
    void answeredReplacementSurvivesAKill();
    void replacementCutBetweenItsRenames();
    void burstFromOneAddress();
    void pollersFromOneAddress_data();
    void pollersFromOneAddress();

private:
    bool startServer() { return m_orders.start(); }
    // SubmitFile of `zip` as the one "data/bin" attachment.
    Answer submit(const QByteArray &credentials, const QByteArray &jobName, const QByteArray &zip);
    // The ids GetCheckpointJobs lists for the user.
    QStringList waitingJobs(const QByteArray &credentials);

    QTemporaryDir m_root;
    ClientWire::OrdersServer m_orders{kProgram, {QStringLiteral("-e"), QStringLiteral("-csv")}};
};

void tst_ClientSubmission::initTestCase()
{
    QVERIFY(m_root.isValid());
    QCOMPARE(m_orders.setUp(m_root.path(), kDefaults), QString());
    // The program (built with the tests) ends itself with SIGKILL in the
    // middle of the replacement of this job.
    m_orders.environment.insert(QStringLiteral("LOMVARD_TEST_KILL_REPLACING"), QStringLiteral("cut-1.pdf"));
    // The first start lays out the user database; then the shop's users
    // go into it: carla's group may use every submit point and checkpoint,
    // dora's none.
    QCOMPARE(m_orders.addUsers(QStringLiteral(
                 "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) "
                 "values (7, 'Customers', 1, 1, 1), (8, 'Visitors', 0, 0, 0);"
                 "insert into users (name, fullname, email, usersgroup, password) values "
                 "('carla', 'Carla C', NULL, 7, 'carla-pw'), "
                 "('dora', 'Dora D', NULL, 8, 'dora-pw');")),
             QString());
    QVERIFY(startServer());
    QVERIFY(QTest::qWaitFor([&] {
        return call(m_orders.port, "carla:carla-pw", "<mirabo:CheckUserNameAndPass/>").status == 200;
    }, kTimeout));
}

void tst_ClientSubmission::cleanupTestCase()
{
    QVERIFY(m_orders.stop());
}

Answer tst_ClientSubmission::submit(const QByteArray &credentials, const QByteArray &jobName,
                                    const QByteArray &zip)
{
    const QByteArray soap = envelope(submitFile(jobName, "<inSubmitData href=\"cid:order\"/>"));
    const QByteArray message = dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), soap)
        + dimeRecord(0x02, "data/bin", "cid:order", zip);
    return post(m_orders.port, credentials, "application/dime", message);
}

QStringList tst_ClientSubmission::waitingJobs(const QByteArray &credentials)
{
    const Answer answer = call(m_orders.port, credentials,
                               "<mirabo:GetCheckpointJobs><flowId>" + kFlow + "</flowId><checkPointId>"
                                   + kCheckpoint + "</checkPointId></mirabo:GetCheckpointJobs>");
    return answer.status == 200 ? values(answer.body, QStringLiteral("jobIds")) : QStringList{"<failed>"};
}

void tst_ClientSubmission::submitWaitAndRoute()
{
    const QByteArray pdf = "%PDF-1.4 order 17\n";
    const QByteArray zip = zipHolding(m_root.filePath(QStringLiteral("order-17.zip")),
                                      QStringLiteral("order-17.pdf"), pdf);
    QVERIFY(!zip.isEmpty());
    const Answer submitted = submit("carla:carla-pw", "order-17.pdf", zip);
    QCOMPARE(submitted.status, 200);
    QVERIFY2(submitted.body.contains("SubmitFileResponse"), submitted.body.constData());
    // The answer comes before the job reaches the submit point: no job id.
    QCOMPARE(values(submitted.body, QStringLiteral("outJobId")).value(0), QString());

    // The job waits in the checkpoint; the client finds it there.
    QStringList jobs;
    QVERIFY2(QTest::qWaitFor([&] { return !(jobs = waitingJobs("carla:carla-pw")).isEmpty(); }, kTimeout),
             qPrintable(filesBelow(m_root.path()).join('\n')));
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.first().size(), 5);
    const QByteArray jobId = jobs.first().toLatin1();
    const Answer info = call(m_orders.port, "carla:carla-pw",
                             "<mirabo:GetCheckpointJobInfo><flowId>" + kFlow + "</flowId><checkPointId>"
                                 + kCheckpoint + "</checkPointId><jobId>" + jobId
                                 + "</jobId></mirabo:GetCheckpointJobInfo>");
    QCOMPARE(info.status, 200);
    QCOMPARE(values(info.body, QStringLiteral("jobName")), QStringList{"order-17.pdf"});
    QCOMPARE(values(info.body, QStringLiteral("connectionName")), QStringList{"Print"});
    const QByteArray connection = values(info.body, QStringLiteral("connectionId")).value(0).toLatin1();
    QCOMPARE(connection, QByteArray("6"));

    // Routed along "Print", it arrives in the end folder as sent.
    const Answer pushed = call(m_orders.port, "carla:carla-pw",
                               "<mirabo:PushCheckpointJob><flowId>" + kFlow + "</flowId><checkPointId>"
                                   + kCheckpoint + "</checkPointId><jobId>" + jobId
                                   + "</jobId><jobInfo><connectionIds>" + connection
                                   + "</connectionIds><jobName>order-17.pdf</jobName></jobInfo>"
                                    "</mirabo:PushCheckpointJob>");
    QCOMPARE(pushed.status, 200);
    QString arrived;
    QVERIFY2(QTest::qWaitFor([&] {
        const QStringList files = filesBelow(m_orders.out);
        arrived = files.value(0);
        return files.size() == 1;
    }, kTimeout), qPrintable(filesBelow(m_root.path()).join('\n')));
    QCOMPARE(QFileInfo(arrived).fileName(), "_" + jobId + "_order-17.pdf");
    QCOMPARE(TestSupport::readFile(arrived), pdf);
    QVERIFY(QTest::qWaitFor([&] { return waitingJobs("carla:carla-pw").isEmpty(); }, kTimeout));
}

// A user whose group may use no submit point or checkpoint sees the flows
// but none of their submit points and checkpoints, and no checkpoint jobs;
// a submission is answered as any other and the upload is parked in the
// flow's problem jobs folder.
void tst_ClientSubmission::userWithoutRights()
{
    const auto points = [this](const QByteArray &credentials, const QByteArray &operation) {
        const Answer answer = call(m_orders.port, credentials,
                                   "<mirabo:" + operation + "><flowId>" + kFlow + "</flowId></mirabo:"
                                       + operation + ">");
        return answer.status == 200 ? values(answer.body, QStringLiteral("(?:submitPoints|checkPoints)"))
                                    : QStringList{"<failed>"};
    };
    for (const QByteArray user : {"carla:carla-pw", "dora:dora-pw"}) {
        const Answer flows = call(m_orders.port, user, "<mirabo:GetFlowList/>");
        QCOMPARE(flows.status, 200);
        QCOMPARE(values(flows.body, QStringLiteral("flowList")), QStringList{kFlow});
    }
    QCOMPARE(points("carla:carla-pw", "GetSubmitPoints"), QStringList{kSubmitPoint});
    QCOMPARE(points("carla:carla-pw", "GetCheckPoints"), QStringList{kCheckpoint});
    QCOMPARE(points("dora:dora-pw", "GetSubmitPoints"), QStringList());
    QCOMPARE(points("dora:dora-pw", "GetCheckPoints"), QStringList());
    QCOMPARE(waitingJobs("dora:dora-pw"), QStringList());

    const QByteArray zip = zipHolding(m_root.filePath(QStringLiteral("order-18.zip")),
                                      QStringLiteral("order-18.pdf"), "%PDF-1.4 order 18\n");
    const Answer submitted = submit("dora:dora-pw", "order-18.pdf", zip);
    QCOMPARE(submitted.status, 200);
    QCOMPARE(values(submitted.body, QStringLiteral("outJobId")).value(0), QString());
    const QString problems = m_orders.data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/ProblemFiles");
    QString parked;
    QVERIFY2(QTest::qWaitFor([&] {
        parked = findFile(problems, QStringLiteral("order-18.pdf"));
        return !parked.isEmpty();
    }, kTimeout), qPrintable(filesBelow(m_root.path()).join('\n')));
    QCOMPARE(QFileInfo(parked).dir().dirName(), QStringLiteral("Orders"));
    QCOMPARE(filesBelow(m_orders.checkpoint), QStringList());
}

void tst_ClientSubmission::uploadsThatDoNotWork_data()
{
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("message"); // "inline": the data inline, base64
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("fault");
    QTest::newRow("data inline") << QByteArray("carla:carla-pw") << QByteArray("text/xml") << QByteArray("inline")
                                 << 500 << "The upload did not arrive as a \"data/bin\" attachment";
    QTest::newRow("wrong password") << QByteArray("carla:guess") << QByteArray("text/xml")
                                    << QByteArray("inline") << 500
                                    << "The user name or password is not accepted";
    QTest::newRow("attachment of another type") << QByteArray("carla:carla-pw") << QByteArray("application/dime")
                                                << QByteArray("application/pdf") << 500
                                                << "The upload did not arrive as a \"data/bin\" attachment";
}

void tst_ClientSubmission::uploadsThatDoNotWork()
{
    QFETCH(QByteArray, credentials);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, message);
    QFETCH(int, status);
    QFETCH(QString, fault);
    QByteArray body = message;
    if (message == "inline")
        body = envelope(submitFile("inline.pdf", "<inSubmitData>" + QByteArray("%PDF-1.4\n").toBase64()
                                                      + "</inSubmitData>"));
    else if (contentType == "application/dime")
        body = dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(),
                          envelope(submitFile("typed.pdf", "<inSubmitData href=\"cid:order\"/>")))
            + dimeRecord(0x02, message, "cid:order", "%PDF-1.4 typed\n");
    const Answer answer = post(m_orders.port, credentials, contentType, body);
    QCOMPARE(answer.status, status);
    QVERIFY2(faultOf(answer).contains(fault), answer.body.constData());
}

// A file sent as it is, not in a zip archive: answered as a submission,
// then parked whole under the job's name in the flow's problem jobs folder.
void tst_ClientSubmission::attachmentThatIsNoArchive()
{
    const Answer submitted = submit("carla:carla-pw", "order-20.pdf", "%PDF-1.4 order 20\n");
    QCOMPARE(submitted.status, 200);
    QCOMPARE(values(submitted.body, QStringLiteral("outJobId")).value(0), QString());
    const QString problems = m_orders.data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/ProblemFiles");
    QString parked;
    QVERIFY2(QTest::qWaitFor([&] {
        parked = findFile(problems, QStringLiteral("order-20.pdf.zip"));
        return !parked.isEmpty();
    }, kTimeout), qPrintable(filesBelow(m_root.path()).join('\n')));
    QCOMPARE(QFileInfo(parked).dir().dirName(), QStringLiteral("Orders"));
    QCOMPARE(TestSupport::readFile(parked), QByteArray("%PDF-1.4 order 20\n"));
    QCOMPARE(waitingJobs("carla:carla-pw"), QStringList());
}

void tst_ClientSubmission::cutRequestsAreAnsweredAtOnce_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    const QByteArray poll = envelope("<mirabo:GetCheckpointJobs><flowId>" + kFlow + "</flowId><checkPointId>"
                                     + kCheckpoint + "</checkPointId></mirabo:GetCheckpointJobs>");
    QTest::newRow("envelope cut in the body") << QByteArray("text/xml; charset=utf-8") << poll.left(poll.size() * 2 / 3);
    QTest::newRow("envelope cut in a tag") << QByteArray("text/xml; charset=utf-8")
                                           << poll.left(poll.indexOf("<mirabo:GetCheckpointJobs>") + 7);
    const QByteArray soap = envelope(submitFile("cut.pdf", "<inSubmitData href=\"cid:order\"/>"));
    QTest::newRow("DIME envelope cut") << QByteArray("application/dime")
                                       << dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(),
                                                     soap.left(soap.size() / 2));
}

// A request whose body came whole (as many bytes as it announced) but whose
// XML ends early is answered with a fault at once: nothing more of it is
// waited for.
void tst_ClientSubmission::cutRequestsAreAnsweredAtOnce()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    const Answer answer = ClientWire::post(m_orders.port, "carla:carla-pw", contentType, body, 30000, 40000);
    QVERIFY2(answer.status == 500, qPrintable(QStringLiteral("%1 after %2 ms: %3").arg(answer.status)
                                                  .arg(answer.milliseconds).arg(QString::fromUtf8(answer.body))));
    QVERIFY2(answer.milliseconds < 5000, qPrintable(QString::number(answer.milliseconds)));
    QVERIFY2(!faultOf(answer).isEmpty(), answer.body.constData());
    qInfo("%s", qPrintable(faultOf(answer)));
    // The connection's service goes on.
    QCOMPARE(call(m_orders.port, "carla:carla-pw", "<mirabo:CheckUserNameAndPass/>").status, 200);
}

void tst_ClientSubmission::jobNameLengths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("kept");
    QTest::newRow("248 bytes") << QString(244, QLatin1Char('k')) + QStringLiteral(".pdf") << true;
    QTest::newRow("249 bytes") << QString(245, QLatin1Char('l')) + QStringLiteral(".pdf") << false;
    QTest::newRow("255 bytes") << QString(251, QLatin1Char('m')) + QStringLiteral(".pdf") << false;
    QTest::newRow("Japanese, 270 bytes")
        << QString(88, QChar(0x3042)) + QStringLiteral("ab.pdf") << false;
    QTest::newRow("Japanese, 246 bytes")
        << QString(80, QChar(0x3044)) + QStringLiteral("c.pdf") << true;
}

// A job name longer than a folder can hold with the job's prefix before it
// is refused at once, naming the limit, and nothing of it is kept (the
// client holds it); one that fits goes into the flow.
void tst_ClientSubmission::jobNameLengths()
{
    QFETCH(QString, name);
    QFETCH(bool, kept);
    const QByteArray zip = zipHolding(m_root.filePath(QStringLiteral("long.zip")), name,
                                      "%PDF-1.4 long name\n");
    QVERIFY(!zip.isEmpty());
    const Answer submitted = submit("carla:carla-pw", name.toUtf8(), zip);
    if (kept) {
        QCOMPARE(submitted.status, 200);
        QStringList items;
        QVERIFY2(QTest::qWaitFor([&] { return (items = jobItems({m_orders.checkpoint}, name)).size() == 1; },
                                 kTimeout),
                 qPrintable(filesBelow(m_orders.data).join('\n')));
        // On along "Print", so that the checkpoint holds no job of this test.
        const QByteArray jobId = QFileInfo(items.first()).fileName().mid(1, 5).toLatin1();
        const Answer pushed = call(m_orders.port, "carla:carla-pw",
                                   "<mirabo:PushCheckpointJob><flowId>" + kFlow + "</flowId><checkPointId>"
                                       + kCheckpoint + "</checkPointId><jobId>" + jobId
                                       + "</jobId><jobInfo><connectionIds>6</connectionIds><jobName>"
                                       + name.toUtf8() + "</jobName></jobInfo></mirabo:PushCheckpointJob>");
        QCOMPARE(pushed.status, 200);
        QVERIFY(QTest::qWaitFor([&] { return jobItems({m_orders.out}, name).size() == 1; }, kTimeout));
        return;
    }
    QCOMPARE(submitted.status, 500);
    QVERIFY2(faultOf(submitted).contains(QStringLiteral("at most 248 bytes")), submitted.body.constData());
    QVERIFY2(submitted.milliseconds < 10000, qPrintable(QString::number(submitted.milliseconds)));
    const QString problems = m_orders.data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/ProblemFiles");
    for (const QString &file : filesBelow(problems))
        QVERIFY2(!file.contains(name.left(20)), qPrintable(file));
    QCOMPARE(jobItems({m_orders.submit, m_orders.checkpoint}, name), QStringList());
}

// The client the services reference (linked from the README) points a new
// admin to, run as it stands in the source tree.
void tst_ClientSubmission::readmeClientScript()
{
    const QString readme = QString::fromUtf8(TestSupport::readFile(QStringLiteral(LOMVARD_SOURCE_DIR "/README.md")));
    QVERIFY(readme.contains(QStringLiteral("(docs/services.md)")));
    const QString reference = QString::fromUtf8(TestSupport::readFile(QStringLiteral(LOMVARD_SOURCE_DIR "/docs/services.md")));
    QVERIFY(reference.contains(QStringLiteral("(../samples/client/lomvard-client.py)")));
    const QString script = QStringLiteral(LOMVARD_SOURCE_DIR "/samples/client/lomvard-client.py");
    QVERIFY(QFileInfo(script).isExecutable());
    const QString job = m_root.filePath(QStringLiteral("order-19.pdf"));
    QVERIFY(TestSupport::writeFile(job, "%PDF-1.4 order 19\n"));
    const auto run = [&](const QStringList &arguments, QString *errors) {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     QStringList{script, "127.0.0.1", QString::number(m_orders.port), "carla", "carla-pw",
                                 QString::fromLatin1(kFlow)}
                         + arguments);
        python.waitForFinished(kTimeout);
        *errors = QString::fromUtf8(python.readAllStandardError());
        return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    };
    QString errors;
    QCOMPARE(run({"submit", QString::fromLatin1(kSubmitPoint), job}, &errors), QStringLiteral("submitted order-19.pdf"));
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QString routed;
    QVERIFY2(QTest::qWaitFor([&] {
        routed = run({"route", QString::fromLatin1(kCheckpoint), "Print"}, &errors);
        return routed.startsWith("routed");
    }, kTimeout), qPrintable(routed + errors));
    QVERIFY2(routed.endsWith(" order-19.pdf"), qPrintable(routed));
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    const QString jobId = routed.section(' ', 1, 1);
    QVERIFY(QTest::qWaitFor([&] {
        return QFileInfo::exists(m_orders.out + "/_" + jobId + "_order-19.pdf");
    }, kTimeout));
    // A job that can't take the connection is skipped, and said so.
    const QString other = m_root.filePath(QStringLiteral("order-21.pdf"));
    QVERIFY(TestSupport::writeFile(other, "%PDF-1.4 order 21\n"));
    QCOMPARE(run({"submit", QString::fromLatin1(kSubmitPoint), other}, &errors), QStringLiteral("submitted order-21.pdf"));
    QString skipped;
    QVERIFY2(QTest::qWaitFor([&] {
        skipped = run({"route", QString::fromLatin1(kCheckpoint), "Nowhere"}, &errors);
        return skipped.startsWith("skipped");
    }, kTimeout), qPrintable(skipped + errors));
    QVERIFY2(skipped.contains(" order-21.pdf (no longer waiting, or no connection named Nowhere)"),
             qPrintable(skipped));
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QVERIFY(QTest::qWaitFor([&] {
        return run({"route", QString::fromLatin1(kCheckpoint), "Print"}, &errors).startsWith("routed");
    }, kTimeout));
    // A wrong password ends the script with the fault.
    QProcess python;
    python.start(QStringLiteral("python3"), {script, "127.0.0.1", QString::number(m_orders.port), "carla", "guess",
                                             QString::fromLatin1(kFlow), "route", "3", "Print"});
    QVERIFY(python.waitForFinished(kTimeout));
    QCOMPARE(python.exitCode(), 1);
    QVERIFY(python.readAllStandardError().contains("The user name or password is not accepted"));
}

// Each outcome of PushCheckpointJob is told apart from a push that routed
// the job ("param-5" 1): an unknown job, a user without rights and a job
// routed first by another request get 0; a connection the checkpoint does
// not have is refused with the reason, and the job stays waiting.
void tst_ClientSubmission::pushOutcomes()
{
    const QByteArray zip = zipHolding(m_root.filePath(QStringLiteral("push-1.zip")),
                                      QStringLiteral("push-1.pdf"), "%PDF-1.4 push 1\n");
    QVERIFY(!zip.isEmpty());
    QCOMPARE(submit("carla:carla-pw", "push-1.pdf", zip).status, 200);
    QStringList items;
    QVERIFY(QTest::qWaitFor([&] { return (items = jobItems({m_orders.checkpoint}, "push-1.pdf")).size() == 1; },
                            kTimeout));
    const QByteArray jobId = QFileInfo(items.first()).fileName().mid(1, 5).toLatin1();
    QVERIFY(QTest::qWaitFor([&] { return waitingJobs("carla:carla-pw").contains(jobId); }, kTimeout));
    const auto push = [this](const QByteArray &credentials, const QByteArray &job,
                             const QByteArray &connection) {
        return call(m_orders.port, credentials,
                    "<mirabo:PushCheckpointJob><flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint
                        + "</checkPointId><jobId>" + job + "</jobId><jobInfo><connectionIds>" + connection
                        + "</connectionIds><jobName>push-1.pdf</jobName></jobInfo></mirabo:PushCheckpointJob>");
    };
    const auto routed = [](const Answer &answer) {
        return answer.status == 200 ? values(answer.body, QStringLiteral("param-5")).value(0) : QString();
    };
    QCOMPARE(routed(push("carla:carla-pw", "0ZZZZ", "6")), QStringLiteral("0"));
    QCOMPARE(routed(push("dora:dora-pw", jobId, "6")), QStringLiteral("0"));
    const Answer unknownConnection = push("carla:carla-pw", jobId, "99");
    QCOMPARE(unknownConnection.status, 500);
    QVERIFY2(faultOf(unknownConnection).contains("Connection '99' is not an outgoing connection"),
             unknownConnection.body.constData());
    QVERIFY(waitingJobs("carla:carla-pw").contains(jobId));
    QCOMPARE(jobItems({m_orders.checkpoint}, "push-1.pdf"), items);
    QCOMPARE(routed(push("carla:carla-pw", jobId, "6")), QStringLiteral("1"));
    QCOMPARE(routed(push("carla:carla-pw", jobId, "6")), QStringLiteral("0"));
    QVERIFY(QTest::qWaitFor([&] {
        return QFileInfo::exists(m_orders.out + "/_" + jobId + "_push-1.pdf");
    }, kTimeout));
}

// 20 folder jobs of 1,500 files in flight, and the server killed right
// after the third answer of success: after the next start every job that
// was answered with success is in the submit point or the checkpoint,
// whole; no job is there twice or in part.
void tst_ClientSubmission::answeredSubmitsSurviveAKill()
{
    const int jobs = 20;
    const QString source = m_root.filePath(QStringLiteral("kill-source"));
    QVERIFY(makeZips(QStringLiteral("for j in range(count):\n"
                                    "  name='kill-%02d' % j\n"
                                    "  folder=os.path.join(root,name)\n"
                                    "  os.makedirs(folder)\n"
                                    "  with zipfile.ZipFile(folder+'.zip','w') as z:\n"
                                    "    for f in range(1500):\n"
                                    "      data=os.urandom(1500)\n"
                                    "      z.writestr(name+'/part-%04d.txt' % f, data)\n"
                                    "      open(os.path.join(folder,'part-%04d.txt' % f),'wb').write(data)\n"),
                     source, jobs));
    QHash<QString, QByteArray> expected;
    std::vector<QByteArray> zips;
    for (int j = 0; j < jobs; ++j) {
        const QString name = QStringLiteral("kill-%1").arg(j, 2, 10, QLatin1Char('0'));
        expected.insert(name, itemHash(QDir(source).filePath(name)));
        zips.push_back(TestSupport::readFile(QDir(source).filePath(name + ".zip")));
        QVERIFY(!zips.back().isEmpty());
    }

    // Each client kills the server itself once it holds the third success.
    const pid_t pid = pid_t(m_orders.process->processId());
    std::atomic<int> successes{0};
    std::vector<int> status(size_t(jobs), 0);
    std::vector<std::thread> clients;
    for (int j = 0; j < jobs; ++j) {
        clients.emplace_back([&, j] {
            const Answer answer = submit("carla:carla-pw",
                                         QStringLiteral("kill-%1").arg(j, 2, 10, QLatin1Char('0')).toLatin1(),
                                         zips[size_t(j)]);
            status[size_t(j)] = answer.status;
            if (answer.status == 200 && successes.fetch_add(1) + 1 == 3)
                ::kill(pid, SIGKILL);
        });
    }
    for (std::thread &client : clients)
        client.join();
    QVERIFY(m_orders.process->waitForFinished(kTimeout));
    QVERIFY2(successes.load() >= 3, qPrintable(QString::number(successes.load())));

    QVERIFY(startServer());
    QVERIFY(QTest::qWaitFor([&] {
        return call(m_orders.port, "carla:carla-pw", "<mirabo:CheckUserNameAndPass/>").status == 200;
    }, kTimeout));
    const QStringList folders{m_orders.submit, m_orders.checkpoint};
    for (int j = 0; j < jobs; ++j) {
        const QString name = QStringLiteral("kill-%1").arg(j, 2, 10, QLatin1Char('0'));
        QStringList items = jobItems(folders, name);
        // A job not answered with success may be missing; one that is
        // there, and every answered one, is there once and whole. The
        // engine may be moving it on from the submit point meanwhile, so
        // it is looked for again at each look.
        if (status[size_t(j)] != 200 && items.isEmpty())
            continue;
        const bool whole = QTest::qWaitFor(
            [&] {
                items = jobItems(folders, name);
                return items.size() == 1 && itemHash(items.first()) == expected.value(name);
            },
            30000);
        QVERIFY2(whole, qPrintable(items.isEmpty() ? name + QStringLiteral(" was answered with success and is lost")
                                                   : items.join('\n') + QStringLiteral(" is not the job as sent")));
    }
}

// A job waiting in the checkpoint replaced by a folder of 3,000 files and
// routed along "Print", and the server killed right after the answer of
// success: after the next start the job is the folder as sent.
void tst_ClientSubmission::answeredReplacementSurvivesAKill()
{
    const QString source = m_root.filePath(QStringLiteral("swap-source"));
    QVERIFY(makeZips(QStringLiteral("for part,files in (('first',1),('second',3000)):\n"
                                    "  folder=os.path.join(root,part,'swap-1')\n"
                                    "  os.makedirs(folder)\n"
                                    "  with zipfile.ZipFile(os.path.join(root,part+'.zip'),'w') as z:\n"
                                    "    for f in range(files):\n"
                                    "      data=os.urandom(1500)\n"
                                    "      z.writestr('swap-1/part-%04d.txt' % f, data)\n"
                                    "      open(os.path.join(folder,'part-%04d.txt' % f),'wb').write(data)\n"),
                     source, 0));
    const QByteArray expected = itemHash(QDir(source).filePath(QStringLiteral("second/swap-1")));
    QCOMPARE(submit("carla:carla-pw", "swap-1", TestSupport::readFile(QDir(source).filePath("first.zip"))).status,
             200);
    QStringList items;
    QVERIFY(QTest::qWaitFor([&] { return (items = jobItems({m_orders.checkpoint}, "swap-1")).size() == 1; }, kTimeout));
    const QByteArray jobId = QFileInfo(items.first()).fileName().mid(1, 5).toLatin1();
    QVERIFY(QTest::qWaitFor([&] { return waitingJobs("carla:carla-pw").contains(jobId); }, kTimeout));

    const QByteArray soap = envelope(
        "<mirabo:ReplaceFile><inEntry><flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint
        + "</checkPointId><jobId>" + jobId + "</jobId><fileName>swap-1</fileName></inEntry>"
          "<inSubmitData href=\"cid:swap\"/><jobInfo><connectionIds>6</connectionIds>"
          "<jobName>swap-1</jobName></jobInfo></mirabo:ReplaceFile>");
    const QByteArray message = dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), soap)
        + dimeRecord(0x02, "data/bin", "cid:swap", TestSupport::readFile(QDir(source).filePath("second.zip")));
    const Answer replaced = post(m_orders.port, "carla:carla-pw", "application/dime", message);
    if (replaced.status == 200)
        ::kill(pid_t(m_orders.process->processId()), SIGKILL);
    QVERIFY2(replaced.status == 200, replaced.body.constData());
    QCOMPARE(values(replaced.body, QStringLiteral("isReplaced")), QStringList{"1"});
    QVERIFY(m_orders.process->waitForFinished(kTimeout));

    QVERIFY(startServer());
    QVERIFY(QTest::qWaitFor([&] {
        return call(m_orders.port, "carla:carla-pw", "<mirabo:CheckUserNameAndPass/>").status == 200;
    }, kTimeout));
    QVERIFY2(QTest::qWaitFor([&] {
        items = jobItems({m_orders.checkpoint, m_orders.out}, "swap-1");
        return items.size() == 1 && itemHash(items.first()) == expected;
    }, 30000), qPrintable(QStringLiteral("the replaced job is not the folder as sent: ") + items.join('\n')));
    QCOMPARE(QFileInfo(items.first()).fileName(), "_" + jobId + "_swap-1");
}

// A replacement of a job waiting in the checkpoint cut by a kill between
// setting the old item aside and putting the new one in place: after the
// next start the checkpoint lists the job, as it was, and a second
// replacement is taken.
void tst_ClientSubmission::replacementCutBetweenItsRenames()
{
    const QString source = m_root.filePath(QStringLiteral("cut-source"));
    QVERIFY(makeZips(QStringLiteral("os.makedirs(root)\n"
                                    "for part in ('first','second','third'):\n"
                                    "  with zipfile.ZipFile(os.path.join(root,part+'.zip'),'w') as z:\n"
                                    "    z.writestr('cut-1.pdf', '%PDF-1.4 '+part)\n"),
                     source, 0));
    QCOMPARE(submit("carla:carla-pw", "cut-1.pdf", TestSupport::readFile(QDir(source).filePath("first.zip"))).status,
             200);
    QStringList items;
    QVERIFY(QTest::qWaitFor([&] { return (items = jobItems({m_orders.checkpoint}, "cut-1.pdf")).size() == 1; }, kTimeout));
    const QByteArray jobId = QFileInfo(items.first()).fileName().mid(1, 5).toLatin1();
    QVERIFY(QTest::qWaitFor([&] { return waitingJobs("carla:carla-pw").contains(jobId); }, kTimeout));

    const auto replace = [&](const char *part) {
        const QByteArray soap = envelope(
            "<mirabo:ReplaceFile><inEntry><flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint
            + "</checkPointId><jobId>" + jobId + "</jobId><fileName>cut-1.pdf</fileName></inEntry>"
              "<inSubmitData href=\"cid:swap\"/><jobInfo><connectionIds>6</connectionIds>"
              "<jobName>cut-1.pdf</jobName></jobInfo></mirabo:ReplaceFile>");
        const QByteArray message = dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), soap)
            + dimeRecord(0x02, "data/bin", "cid:swap",
                         TestSupport::readFile(QDir(source).filePath(QString::fromLatin1(part) + ".zip")));
        return post(m_orders.port, "carla:carla-pw", "application/dime", message);
    };
    // The program ends itself with the old item set aside and the new one
    // not yet in its place.
    replace("second");
    QVERIFY(m_orders.process->waitForFinished(kTimeout));
    QCOMPARE(jobItems({m_orders.checkpoint}, "cut-1.pdf"), QStringList());
    const QStringList aside = QDir(m_orders.checkpoint).entryList({QStringLiteral(".replaced-*")},
                                                                   QDir::Files | QDir::Hidden);
    QCOMPARE(aside.size(), 1);

    // Started without the kill: the job waits as it was, listed again.
    m_orders.environment.remove(QStringLiteral("LOMVARD_TEST_KILL_REPLACING"));
    QVERIFY(startServer());
    QVERIFY(QTest::qWaitFor([&] {
        return call(m_orders.port, "carla:carla-pw", "<mirabo:CheckUserNameAndPass/>").status == 200;
    }, kTimeout));
    QVERIFY2(QTest::qWaitFor([&] { return waitingJobs("carla:carla-pw").contains(jobId); }, 30000),
             qPrintable(waitingJobs("carla:carla-pw").join(' ') + " / "
                        + QDir(m_orders.checkpoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ')));
    items = jobItems({m_orders.checkpoint}, "cut-1.pdf");
    QCOMPARE(items.size(), 1);
    QCOMPARE(TestSupport::readFile(items.first()), QByteArray("%PDF-1.4 first"));
    QCOMPARE(QDir(m_orders.checkpoint).entryList({QStringLiteral(".replaced-*")}, QDir::Files | QDir::Hidden),
             QStringList());

    // A second replacement is taken.
    const Answer replaced = replace("third");
    QVERIFY2(replaced.status == 200, replaced.body.constData());
    QCOMPARE(values(replaced.body, QStringLiteral("isReplaced")), QStringList{"1"});
    QVERIFY2(QTest::qWaitFor([&] {
        items = jobItems({m_orders.checkpoint, m_orders.out}, "cut-1.pdf");
        return items.size() == 1 && TestSupport::readFile(items.first()) == "%PDF-1.4 third";
    }, 30000), qPrintable(items.join('\n')));
}

// 250 logged-in clients on one address submit at once: each is answered,
// and each job arrives once.
void tst_ClientSubmission::burstFromOneAddress()
{
    const int jobs = 250;
    const QString source = m_root.filePath(QStringLiteral("burst"));
    QVERIFY(makeZips(QStringLiteral("os.makedirs(root)\n"
                                    "for j in range(count):\n"
                                    "  with zipfile.ZipFile(os.path.join(root,'%03d.zip' % j),'w') as z:\n"
                                    "    z.writestr('burst-%03d.pdf' % j, '%%PDF-1.4 burst %d\\n' % j)\n"),
                     source, jobs));
    std::vector<QByteArray> zips;
    for (int j = 0; j < jobs; ++j) {
        zips.push_back(TestSupport::readFile(QStringLiteral("%1/%2.zip").arg(source).arg(j, 3, 10, QLatin1Char('0'))));
        QVERIFY(!zips.back().isEmpty());
    }
    std::vector<Answer> answers(static_cast<size_t>(jobs));
    std::vector<std::thread> clients;
    for (int j = 0; j < jobs; ++j)
        clients.emplace_back([&, j] {
            answers[size_t(j)] = submit("carla:carla-pw",
                                        QStringLiteral("burst-%1.pdf").arg(j, 3, 10, QLatin1Char('0')).toLatin1(),
                                        zips[size_t(j)]);
        });
    for (std::thread &client : clients)
        client.join();
    QStringList unanswered;
    for (int j = 0; j < jobs; ++j)
        if (answers[size_t(j)].status != 200)
            unanswered.append(QStringLiteral("%1: %2 %3").arg(j).arg(answers[size_t(j)].status)
                                  .arg(faultOf(answers[size_t(j)])));
    QVERIFY2(unanswered.isEmpty(), qPrintable(unanswered.join('\n')));
    const QStringList folders{m_orders.submit, m_orders.checkpoint};
    for (int j = 0; j < jobs; ++j) {
        const QString name = QStringLiteral("burst-%1.pdf").arg(j, 3, 10, QLatin1Char('0'));
        QStringList items;
        QVERIFY2(QTest::qWaitFor([&] { return (items = jobItems({m_orders.checkpoint}, name)).size() == 1; }, 30000),
                 qPrintable(name + ": " + jobItems(folders, name).join(' ')));
    }
}

// 50 clients on one address poll a checkpoint's jobs back to back, each
// request on a connection of its own, over a quick link and over a slow
// one: every request is served, none closed in silence or turned away
// while its caller only waited for its turn or for its link.
void tst_ClientSubmission::pollersFromOneAddress_data()
{
    QTest::addColumn<int>("headDelayMs");
    QTest::newRow("back to back") << 0;
    QTest::newRow("slow link") << 150;
}

void tst_ClientSubmission::pollersFromOneAddress()
{
    QFETCH(int, headDelayMs);
    const int pollers = 50;
    const qint64 runMs = 15000;
    const QByteArray poll = envelope("<mirabo:GetCheckpointJobs><flowId>" + kFlow + "</flowId><checkPointId>"
                                     + kCheckpoint + "</checkPointId></mirabo:GetCheckpointJobs>");
    std::atomic<int> answered{0};
    std::atomic<int> silent{0};
    std::atomic<int> busy{0};
    std::atomic<int> otherStatus{0};
    QElapsedTimer run;
    run.start();
    std::vector<std::thread> clients;
    for (int i = 0; i < pollers; ++i)
        clients.emplace_back([&] {
            while (run.elapsed() < runMs) {
                const Answer answer = ClientWire::post(m_orders.port, "carla:carla-pw",
                                                       "text/xml; charset=utf-8", poll, 60000,
                                                       60000, headDelayMs);
                if (answer.status == 200)
                    ++answered;
                else if (answer.status == 0)
                    ++silent;
                else if (answer.status == 503)
                    ++busy;
                else
                    ++otherStatus;
            }
        });
    for (std::thread &client : clients)
        client.join();
    const QString counts = QStringLiteral("%1 answered, %2 closed without an answer, %3 busy, %4 other")
                               .arg(answered.load()).arg(silent.load()).arg(busy.load())
                               .arg(otherStatus.load());
    QVERIFY2(silent.load() == 0 && busy.load() == 0 && otherStatus.load() == 0, qPrintable(counts));
    QVERIFY2(answered.load() >= pollers, qPrintable(counts));
}

QTEST_GUILESS_MAIN(tst_ClientSubmission)
#include "tst_clientsubmission.moc"
