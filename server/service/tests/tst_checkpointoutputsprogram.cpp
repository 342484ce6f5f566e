// A checkpoint that allows one output ("Allow multiple outputs" No), routed
// by a client of the server program that names two of its connections: the
// job goes along the first named, once, or the request is refused with the
// job still waiting. Through PushCheckpointJob and ReplaceFile, over HTTP.
#include "server/service/tests/clientwire.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace ClientWire;

// Runs the server program on a temporary folder and drives it over HTTP as one user, then judges
// the outcome by its answers and by the files in its folders. Each data row submits a job and a
// marker job, waits until the checkpoint lists both, and routes the first with two connection ids.
// It then either accepts a refusal or checks where the two files landed. The rows share one server
// and its folders, so file names come from the row's tag to keep their jobs apart.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const QString kDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
const int kTimeout = 120000;
const QByteArray kCarla = "carla:carla-pw";

// Sends the operation as carla, whose account must therefore exist before a 200 can be expected.
// Requests that carry a zip do not come through here but are posted as DIME records.
Answer call(quint16 port, const QByteArray &operation)
{
    return ClientWire::post(port, kCarla, "text/xml; charset=utf-8", envelope(operation), 60000, 60000);
}

// A zip archive with one file `name`, made as a client's script makes it.
QByteArray zipHolding(const QString &scratch, const QString &name, const QByteArray &content)
{
    // The script works on paths, so the content first goes into a file beside the archive. Its
    // arguments are the archive to write, the data file and the name the file gets inside the
    // archive.
    const QString data = scratch + QStringLiteral(".data");
    if (!TestSupport::writeFile(data, content))
        return {};
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1],'w') as z: z.write(sys.argv[2],sys.argv[3])\n"),
                  scratch, data, name});
    // waitForFinished is also false when python3 could not start or ran past 30 s, so the exit
    // code is read only from a process that ended. An empty result means failure.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return TestSupport::readFile(scratch);
}

// Keeps the order of the list, which is what the test is about: {"12", "6"} gives the element for
// 12 and then the one for 6.
QByteArray connectionIds(const QList<QByteArray> &ids)
{
    QByteArray out;
    for (const QByteArray &id : ids)
        out += "<connectionIds>" + id + "</connectionIds>";
    return out;
}

} // namespace

class tst_CheckpointOutputsProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneOutputFollowsTheFirst_data();
    void oneOutputFollowsTheFirst();

private:
    bool startServer()
    {
        // Asks until the server answers 200 or its process has ended, so a crash at start fails at
        // once instead of using up the 120 s. The last check is needed because the wait also
        // succeeds when the process has ended.
        return m_orders.start() && QTest::qWaitFor([&] {
            return call(m_orders.port, "<mirabo:CheckUserNameAndPass/>").status == 200
                || m_orders.process->state() != QProcess::Running;
        }, kTimeout) && m_orders.process->state() == QProcess::Running;
    }
    // Submits a job of one file `name` and waits until the checkpoint
    // lists it; its id, or empty.
    QByteArray submitAndWait(const QString &name);
    QStringList waitingJobs();
    // Routes the waiting job `jobId` as `operation` does.
    Answer route(const QString &operation, const QByteArray &jobId, const QString &name,
                 const QList<QByteArray> &ids);

    // Declared before m_orders and so destroyed after it: the folder outlives the object that runs
    // the server in it.
    QTemporaryDir m_root;
    ClientWire::OrdersServer m_orders{kProgram, {QStringLiteral("-e")}};
};

void tst_CheckpointOutputsProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The rows need two destinations, out and proofed, so the second output is asked for before
    // setUp runs.
    m_orders.secondOutput = true;
    QCOMPARE(m_orders.setUp(m_root.path(), kDefaults), QString());
    // carla is added before the start because startServer's probe already logs in as her.
    QCOMPARE(m_orders.addUsers(QStringLiteral(
                 "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) "
                 "values (7, 'Customers', 1, 1, 1);"
                 "insert into users (name, fullname, email, usersgroup, password) values "
                 "('carla', 'Carla C', NULL, 7, 'carla-pw');")),
             QString());
    QVERIFY(startServer());
}

void tst_CheckpointOutputsProgram::cleanupTestCase()
{
    QVERIFY(m_orders.stop());
}

QStringList tst_CheckpointOutputsProgram::waitingJobs()
{
    const Answer answer = call(m_orders.port, "<mirabo:GetCheckpointJobs><flowId>" + kFlow + "</flowId><checkPointId>"
                                                  + kCheckpoint + "</checkPointId></mirabo:GetCheckpointJobs>");
    // On failure the list holds one entry that cannot equal a five-character job id, so contains()
    // is simply false and the callers' waits go on.
    return answer.status == 200 ? values(answer.body, QStringLiteral("jobIds")) : QStringList{"<failed>"};
}

QByteArray tst_CheckpointOutputsProgram::submitAndWait(const QString &name)
{
    // Failures come back as an empty id because QVERIFY can only be used in a function that
    // returns void; the test checks the id instead.
    const QByteArray zip = zipHolding(m_root.filePath(name + ".zip"), name, "%PDF-1.4 " + name.toUtf8());
    if (zip.isEmpty())
        return {};
    const QByteArray soap = envelope(
        "<mirabo:SubmitFile><inEntry><flowId>" + kFlow + "</flowId><submitPointId>" + kSubmitPoint
        + "</submitPointId><jobName>" + name.toUtf8()
        + "</jobName><jobOrigin>test</jobOrigin></inEntry><inSubmitData href=\"cid:job\"/></mirabo:SubmitFile>");
    // Two records make the message: 0x04 marks the envelope as the first, 0x02 the zip as the
    // last. The zip's id "cid:job" must equal the href in the envelope, which is how the two are
    // tied together.
    const Answer submitted = ClientWire::post(
        m_orders.port, kCarla, "application/dime",
        dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), soap)
            + dimeRecord(0x02, "data/bin", "cid:job", zip),
        60000, 60000);
    if (submitted.status != 200)
        return {};
    QStringList items;
    // Waits for exactly one item of this name, so the name must not be in use by another job at
    // the checkpoint.
    if (!QTest::qWaitFor([&] { return (items = jobItems({m_orders.checkpoint}, name)).size() == 1; }, kTimeout))
        return {};
    // The job id is taken from the file name: the first character is skipped and the next five are
    // the id, so "xABCDE..." would give "ABCDE".
    const QByteArray id = QFileInfo(items.first()).fileName().mid(1, 5).toLatin1();
    // The file being in the folder is not enough: the job is routed by its id, so the service must
    // list it too.
    if (!QTest::qWaitFor([&] { return waitingJobs().contains(QString::fromLatin1(id)); }, kTimeout))
        return {};
    return id;
}

Answer tst_CheckpointOutputsProgram::route(const QString &operation, const QByteArray &jobId,
                                           const QString &name, const QList<QByteArray> &ids)
{
    // Both operations carry the same job info, so a difference in the outcome cannot come from the
    // connection ids or the name.
    const QByteArray jobInfo = "<jobInfo>" + connectionIds(ids) + "<jobName>" + name.toUtf8() + "</jobName></jobInfo>";
    if (operation == QLatin1String("PushCheckpointJob"))
        return call(m_orders.port, "<mirabo:PushCheckpointJob><flowId>" + kFlow + "</flowId><checkPointId>"
                                       + kCheckpoint + "</checkPointId><jobId>" + jobId + "</jobId>" + jobInfo
                                       + "</mirabo:PushCheckpointJob>");
    // Any operation other than PushCheckpointJob is sent as ReplaceFile. The new content has the
    // word "replaced" in it, so the file that arrives can be told from the one submitted.
    const QByteArray zip =
        zipHolding(m_root.filePath(name + ".new.zip"), name, "%PDF-1.4 replaced " + name.toUtf8());
    const QByteArray soap = envelope(
        "<mirabo:ReplaceFile><inEntry><flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint
        + "</checkPointId><jobId>" + jobId + "</jobId><fileName>" + name.toUtf8()
        + "</fileName></inEntry><inSubmitData href=\"cid:swap\"/>" + jobInfo + "</mirabo:ReplaceFile>");
    return ClientWire::post(m_orders.port, kCarla, "application/dime",
                            dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), soap)
                                + dimeRecord(0x02, "data/bin", "cid:swap", zip),
                            60000, 60000);
}

void tst_CheckpointOutputsProgram::oneOutputFollowsTheFirst_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<QByteArray>>("ids");
    QTest::addColumn<bool>("toPrinted"); // the first named leads to "Printed"
    for (const char *operation : {"PushCheckpointJob", "ReplaceFile"}) {
        // Connection 6 leads to the out folder and 12 to the proofed one. Naming them in both
        // orders shows that the order in the request decides, not the order of the ids or of the
        // connections in the flow.
        QTest::addRow("%s 6 12", operation) << operation << QList<QByteArray>{"6", "12"} << true;
        QTest::addRow("%s 12 6", operation) << operation << QList<QByteArray>{"12", "6"} << false;
    }
}

void tst_CheckpointOutputsProgram::oneOutputFollowsTheFirst()
{
    QFETCH(QString, operation);
    QFETCH(QList<QByteArray>, ids);
    QFETCH(bool, toPrinted);
    // For the row "ReplaceFile 12 6" the job becomes "ReplaceFile-12-6.pdf" and its marker
    // "ReplaceFile-12-6-marker.pdf". A refused job stays at the checkpoint, so a later row must
    // not use its name again.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const QString name = tag + ".pdf";
    const QString marker = tag + "-marker.pdf";
    const QByteArray job = submitAndWait(name);
    QVERIFY(!job.isEmpty());
    // The marker is already waiting before the job is routed, so it can be sent off directly
    // afterwards.
    const QByteArray markerJob = submitAndWait(marker);
    QVERIFY(!markerJob.isEmpty());

    const Answer routed = route(operation, job, name, ids);
    const QString first = toPrinted ? m_orders.out : m_orders.proofed;
    const QString other = toPrinted ? m_orders.proofed : m_orders.out;
    if (routed.status != 200) {
        // A refusal leaves the job waiting as it was.
        QVERIFY2(routed.body.contains("faultstring"), routed.body.constData());
        QCOMPARE(jobItems({m_orders.checkpoint}, name).size(), 1);
        QVERIFY(waitingJobs().contains(QString::fromLatin1(job)));
        return;
    }
    // The answer's one value, as the service names it on the wire.
    const QString answer = operation == QLatin1String("PushCheckpointJob") ? QStringLiteral("param-5")
                                                                            : QStringLiteral("isReplaced");
    // The whole list is compared, so a missing or a second value fails as well as one that is not
    // 1.
    QVERIFY2(values(routed.body, answer) == QStringList{"1"}, routed.body.constData());
    // The marker goes along the other connection only, after the job: once
    // it is there, a copy of the job along that connection would be too.
    const Answer markerRouted = route(QStringLiteral("PushCheckpointJob"), markerJob, marker,
                                      {toPrinted ? QByteArray("12") : QByteArray("6")});
    QCOMPARE(markerRouted.status, 200);
    // Both arrivals are awaited before the folders are checked for what must be absent; checked
    // earlier, a second copy still on its way would go unnoticed.
    QVERIFY(QTest::qWaitFor([&] { return jobItems({first}, name).size() == 1; }, kTimeout));
    QVERIFY(QTest::qWaitFor([&] { return jobItems({other}, marker).size() == 1; }, kTimeout));
    QCOMPARE(jobItems({other}, name), QStringList());
    QCOMPARE(jobItems({m_orders.checkpoint}, name), QStringList());
    const QString arrived = jobItems({first}, name).value(0);
    // The job keeps its id on its way through the connection.
    QCOMPARE(QFileInfo(arrived).fileName().mid(1, 5).toLatin1(), job);
    if (operation == QLatin1String("ReplaceFile"))
        QCOMPARE(TestSupport::readFile(arrived), "%PDF-1.4 replaced " + name.toUtf8());
}

QTEST_MAIN(tst_CheckpointOutputsProgram)
#include "tst_checkpointoutputsprogram.moc"
