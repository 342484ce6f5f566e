// The job list of a checkpoint as the server program serves it to its
// clients (GetCheckpointJobs, GetCheckpointJobsInfo, GetCheckPoints07 with
// jobs): it matches the checkpoint's folder after a restart (files changed
// while the server was down), after a file is removed or moved in by hand
// while it runs, and right after a client's routing.
#include "server/service/tests/clientwire.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <time.h>

namespace {

using namespace ClientWire;

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const QString kDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
const int kTimeout = 120000;
const QByteArray kCarla = "carla:carla-pw";

Answer call(quint16 port, const QByteArray &operation)
{
    return ClientWire::post(port, kCarla, "text/xml; charset=utf-8", envelope(operation), 60000, 60000);
}

// A zip archive with one file `name`, made as a client's script makes it.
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

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Whether the folder's last change (modification or status change) lies
// more than `ms` milliseconds back.
bool changedBefore(const QString &folder, int ms)
{
    struct stat info;
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 last = std::max(qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                                 qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec - last > qint64(ms) * 1000000;
}

} // namespace

class tst_CheckpointListProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void listFollowsTheFolder();

private:
    bool startServer()
    {
        return m_orders.start() && QTest::qWaitFor([&] {
            return call(m_orders.port, "<mirabo:CheckUserNameAndPass/>").status == 200
                || m_orders.process->state() != QProcess::Running;
        }, kTimeout) && m_orders.process->state() == QProcess::Running;
    }
    // The ids GetCheckpointJobs lists, which GetCheckpointJobsInfo must
    // list too; "<failed>" when one failed.
    QStringList listed();
    // The ids GetCheckPoints07 lists with its jobs (also those routed and
    // still in the folder).
    QStringList listedWithJobs07();
    // The job names GetCheckpointJobsInfo gives.
    QStringList listedNames();
    // The ids of the jobs named so waiting in the checkpoint's folder.
    QStringList inFolder(const QStringList &names) const;

    QTemporaryDir m_root;
    ClientWire::OrdersServer m_orders{kProgram, {QStringLiteral("-e")}};
};

void tst_CheckpointListProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    QCOMPARE(m_orders.setUp(m_root.path(), kDefaults), QString());
    QCOMPARE(m_orders.addUsers(QStringLiteral(
                 "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) "
                 "values (7, 'Customers', 1, 1, 1);"
                 "insert into users (name, fullname, email, usersgroup, password) values "
                 "('carla', 'Carla C', NULL, 7, 'carla-pw');")),
             QString());
    QVERIFY(startServer());
}

void tst_CheckpointListProgram::cleanupTestCase()
{
    QVERIFY(m_orders.stop());
}

QStringList tst_CheckpointListProgram::listed()
{
    const QByteArray point = "<flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint + "</checkPointId>";
    const Answer ids = call(m_orders.port, "<mirabo:GetCheckpointJobs>" + point + "</mirabo:GetCheckpointJobs>");
    const Answer rows =
        call(m_orders.port, "<mirabo:GetCheckpointJobsInfo>" + point + "</mirabo:GetCheckpointJobsInfo>");
    if (ids.status != 200 || rows.status != 200)
        return {QStringLiteral("<failed>")};
    const QStringList fromIds = sorted(values(ids.body, QStringLiteral("jobIds")));
    const QStringList fromRows = sorted(values(rows.body, QStringLiteral("jobId")));
    if (fromRows != fromIds)
        return {QStringLiteral("<lists differ: %1 / %2>").arg(fromIds.join(','), fromRows.join(','))};
    return fromIds;
}

QStringList tst_CheckpointListProgram::listedWithJobs07()
{
    const Answer points = call(m_orders.port, "<mirabo:GetCheckPoints07><flowIds>" + kFlow
                                                  + "</flowIds><withJobs>1</withJobs></mirabo:GetCheckPoints07>");
    if (points.status != 200)
        return {QStringLiteral("<failed>")};
    return sorted(values(points.body, QStringLiteral("jobId")));
}

QStringList tst_CheckpointListProgram::listedNames()
{
    const Answer rows = call(m_orders.port, "<mirabo:GetCheckpointJobsInfo><flowId>" + kFlow
                                                + "</flowId><checkPointId>" + kCheckpoint
                                                + "</checkPointId></mirabo:GetCheckpointJobsInfo>");
    return sorted(values(rows.body, QStringLiteral("jobName")));
}

QStringList tst_CheckpointListProgram::inFolder(const QStringList &names) const
{
    QStringList ids;
    for (const QString &name : names)
        for (const QString &path : jobItems({m_orders.checkpoint}, name))
            ids.append(QFileInfo(path).fileName().mid(1, 5));
    return sorted(ids);
}

void tst_CheckpointListProgram::listFollowsTheFolder()
{
    const QStringList names = {"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
    for (const QString &name : names) {
        const QByteArray zip = zipHolding(m_root.filePath(name + ".zip"), name, "%PDF-1.4 " + name.toUtf8());
        QVERIFY(!zip.isEmpty());
        const QByteArray soap = envelope(
            "<mirabo:SubmitFile><inEntry><flowId>" + kFlow + "</flowId><submitPointId>" + kSubmitPoint
            + "</submitPointId><jobName>" + name.toUtf8()
            + "</jobName><jobOrigin>test</jobOrigin></inEntry><inSubmitData href=\"cid:job\"/></mirabo:SubmitFile>");
        const Answer submitted = ClientWire::post(
            m_orders.port, kCarla, "application/dime",
            dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), soap)
                + dimeRecord(0x02, "data/bin", "cid:job", zip),
            60000, 60000);
        QCOMPARE(submitted.status, 200);
    }
    QStringList ids;
    QVERIFY2(QTest::qWaitFor([&] { return (ids = listed()).size() == 4; }, kTimeout), qPrintable(ids.join(',')));
    QCOMPARE(ids, inFolder(names));
    QCOMPARE(listedWithJobs07(), ids);
    QCOMPARE(listedNames(), names);
    const Answer info = call(m_orders.port, "<mirabo:GetCheckpointJobsInfo><flowId>" + kFlow
                                                + "</flowId><checkPointId>" + kCheckpoint
                                                + "</checkPointId></mirabo:GetCheckpointJobsInfo>");
    QCOMPARE(values(info.body, QStringLiteral("fullUserName")),
             QStringList(4, QStringLiteral("Carla C")));

    // While the server is down, b goes: the restarted server lists what
    // the folder holds.
    QVERIFY(m_orders.stop());
    const QString b = jobItems({m_orders.checkpoint}, "b.pdf").value(0);
    QVERIFY(QFile::remove(b));
    QVERIFY(startServer());
    QCOMPARE(listed(), inFolder({"a.pdf", "c.pdf", "d.pdf"}));
    QCOMPARE(listedWithJobs07(), inFolder({"a.pdf", "c.pdf", "d.pdf"}));
    QCOMPARE(listedNames(), (QStringList{"a.pdf", "c.pdf", "d.pdf"}));

    // The list was read, and the folder has not changed for a while: a file
    // removed by hand goes from the very next list, one moved back in by
    // hand comes back.
    QVERIFY(QTest::qWaitFor([&] { return changedBefore(m_orders.checkpoint, 300); }, kTimeout));
    QCOMPARE(listed(), inFolder({"a.pdf", "c.pdf", "d.pdf"}));
    const QString c = jobItems({m_orders.checkpoint}, "c.pdf").value(0);
    const QString cAside = m_root.filePath(QFileInfo(c).fileName());
    QVERIFY(QFile::rename(c, cAside));
    QCOMPARE(listed(), inFolder({"a.pdf", "d.pdf"}));
    QCOMPARE(listedWithJobs07(), inFolder({"a.pdf", "d.pdf"}));
    QCOMPARE(listedNames(), (QStringList{"a.pdf", "d.pdf"}));
    QVERIFY(QTest::qWaitFor([&] { return changedBefore(m_orders.checkpoint, 300); }, kTimeout));
    QCOMPARE(listed(), inFolder({"a.pdf", "d.pdf"}));
    QVERIFY(QFile::rename(cAside, c));
    QCOMPARE(listed(), inFolder({"a.pdf", "c.pdf", "d.pdf"}));
    QCOMPARE(listedWithJobs07(), inFolder({"a.pdf", "c.pdf", "d.pdf"}));

    // A job a client routes is gone from the list as soon as the routing
    // is answered.
    const QString a = inFolder({"a.pdf"}).value(0);
    const QStringList others = inFolder({"c.pdf", "d.pdf"});
    const Answer pushed = call(m_orders.port, "<mirabo:PushCheckpointJob><flowId>" + kFlow + "</flowId><checkPointId>"
                                                  + kCheckpoint + "</checkPointId><jobId>" + a.toLatin1()
                                                  + "</jobId><jobInfo><connectionIds>6</connectionIds>"
                                                    "<jobName>a.pdf</jobName></jobInfo></mirabo:PushCheckpointJob>");
    QCOMPARE(pushed.status, 200);
    QCOMPARE(listed(), others);
    QVERIFY(QTest::qWaitFor([&] { return jobItems({m_orders.out}, "a.pdf").size() == 1; }, kTimeout));
    QCOMPARE(listed(), others);
    QCOMPARE(listedWithJobs07(), others);
}

QTEST_MAIN(tst_CheckpointListProgram)
#include "tst_checkpointlistprogram.moc"
