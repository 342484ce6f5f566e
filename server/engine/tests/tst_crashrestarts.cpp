// The server program killed with SIGKILL in the moments after jobs move,
// and started again: jobs that wait in a checkpoint keep their tickets and
// the checkpoint lists them (dropped into a folder, or submitted by a
// client a few milliseconds before the kill); jobs that left the flow
// through folders that strip their prefix keep their tickets, wherever on
// their plain road the kill met them; a job split
// into two branches is in each output once; a job waiting in a folder kept
// after its checkpoint was replaced keeps its ticket through the start's
// clean-ups.
#include "server/engine/tests/killedserver.h"
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

using namespace KilledServer;

namespace {

QStringList names(int count, const QStringList &suffixes)
{
    QStringList made;
    for (int i = 0; i < count; ++i)
        made << QStringLiteral("job%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(suffixes.at(i % suffixes.size()));
    return made;
}

bool drop(const QString &folder, const QStringList &jobs)
{
    for (const QString &name : jobs) {
        if (!TestSupport::writeFile(QDir(folder).filePath(name), "%PDF-1.4 " + name.toUtf8()))
            return false;
    }
    return true;
}

// A zip archive holding `name`, written by Python's zipfile.
QByteArray zipOf(const QString &scratch, const QString &name, const QByteArray &content)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr(sys.argv[2],sys.argv[3])\n"),
                  scratch, name, QString::fromLatin1(content)});
    if (!python.waitForFinished(kWait) || python.exitCode() != 0)
        return {};
    return TestSupport::readFile(scratch);
}

QString report(const QStringList &faults)
{
    return QStringLiteral("%1 faults:\n").arg(faults.size()) + faults.mid(0, 12).join(QLatin1Char('\n'));
}

} // namespace

class tst_CrashRestarts : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checkpointKeepsTicketsOfWaitingJobs();
    void submittedJobIsListedAfterKill_data();
    void submittedJobIsListedAfterKill();
    void jobsOutKeepTheirTickets();
    void plainRoadKilledAtMoments_data();
    void plainRoadKilledAtMoments();
    void splitJobIsInEachOutputOnce();
    void keptFolderKeepsTickets();

private:
    QString path(const QString &name) const { return m_root + QLatin1Char('/') + name; }

    QString m_root;
    Server m_server;
};

void tst_CrashRestarts::init()
{
    // The data root of this test program (run-isolated), a fresh one per test.
    const QString data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!data.isEmpty());
    m_root = QDir::cleanPath(data + QStringLiteral("/../crash"));
    QDir(m_root).removeRecursively();
}

void tst_CrashRestarts::cleanup()
{
    m_server.kill();
}

// In -> checkpoint "Approve" -> Out, 300 jobs; the server is killed once
// about 100 wait in the checkpoint. After a start every job in the
// checkpoint's folder has its ticket, naming it there (as the checkpoint's
// routing reads it), and the checkpoint lists every one of them.
void tst_CrashRestarts::checkpointKeepsTicketsOfWaitingJobs()
{
    const QString in = path("in");
    const QString approve = path("approve");
    const QString out = path("out");
    QCOMPARE(m_server.setUp(m_root, {folder("1", "In", in), checkpoint("2", "Approve", approve),
                                     folder("3", "Out", out), move("4", "1", "2"), move("5", "2", "3")}),
             QString());
    for (const QString &made : {in, approve, out})
        QVERIFY(QDir().mkpath(made));
    QVERIFY(m_server.start());
    const QStringList jobs = names(300, {"pdf"});
    QVERIFY(drop(in, jobs));
    QVERIFY(QTest::qWaitFor([&] { return itemsIn(approve).size() >= 100; }, kWait));
    m_server.kill();
    QVERIFY(m_server.start());
    QVERIFY(m_server.startCleanupDone());
    // Every job reaches the checkpoint and waits there.
    QVERIFY(QTest::qWaitFor([&] { return itemsIn(approve).size() >= jobs.size(); }, kWait));
    QVERIFY(m_server.startCleanupDone());
    QStringList listed = m_server.checkpointJobs("2");
    QStringList waiting;
    for (const QString &item : itemsIn(approve))
        waiting << prefixOf(item);
    for (QString &id : listed)
        id = id.toUpper();
    listed.sort();
    waiting.sort();
    QCOMPARE(listed, waiting);
    // The tickets as the server left them (a running one may still hold
    // saves in memory).
    QVERIFY(m_server.stop());
    const QStringList faults = faultsIn(approve, jobs, true, m_server.tickets());
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
}

void tst_CrashRestarts::submittedJobIsListedAfterKill_data()
{
    QTest::addColumn<int>("delay"); // ms from the answer to the kill
    for (int delay : {0, 10, 20, 50})
        QTest::newRow(qPrintable(QStringLiteral("%1 ms").arg(delay))) << delay;
}

// One job submitted by a client into submit point -> checkpoint, the server
// killed a few milliseconds after it answered 200: after a start, and once
// the start's clean-up has run, the checkpoint lists the job.
void tst_CrashRestarts::submittedJobIsListedAfterKill()
{
    QFETCH(int, delay);
    QCOMPARE(m_server.setUp(m_root, {}), QString());
    QVERIFY(m_server.start());
    const QByteArray zip = zipOf(path("order.zip"), QStringLiteral("order.pdf"), "%PDF-1.4 20 bytes..");
    QVERIFY(!zip.isEmpty());
    const QByteArray operation =
        "<mirabo:SubmitFile><inEntry><flowId>1</flowId><submitPointId>2</submitPointId><jobName>order.pdf"
        "</jobName><jobOrigin>test</jobOrigin></inEntry><inSubmitData href=\"cid:job\"/></mirabo:SubmitFile>";
    const QByteArray message =
        dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), envelope(operation))
        + dimeRecord(0x02, "data/bin", "cid:job", zip);
    const Answer answer = ClientWire::post(m_server.port(), kCredentials, "application/dime", message, 30000, kWait);
    QVERIFY2(answer.status == 200, answer.body.constData());
    // The moment of the kill, not a verdict.
    QThread::msleep(ulong(delay));
    m_server.kill();
    QVERIFY(m_server.start());
    QVERIFY(m_server.startCleanupDone());
    QStringList items;
    QVERIFY(QTest::qWaitFor([&] {
        return (items = jobItems({m_server.orders().checkpoint}, QStringLiteral("order.pdf"))).size() == 1;
    }, kWait));
    const QString jobId = QFileInfo(items.first()).fileName().mid(1, 5);
    const QStringList listed = m_server.checkpointJobs("3");
    QVERIFY2(listed.contains(jobId), qPrintable(QStringLiteral("%1 not among %2").arg(jobId, listed.join(' '))));
    QVERIFY(m_server.stop());
    QCOMPARE(QFileInfo(m_server.tickets().value(jobId.toUpper())).absoluteFilePath(),
             QFileInfo(items.first()).absoluteFilePath());
}

// The shape of the demo's flow: one input folder, four filter connections,
// four end folders that strip the prefix. 2,000 jobs; the server is killed
// once 1,000 came out. After a start and its clean-up every job that came
// out has its ticket, kept for the keeping hours.
void tst_CrashRestarts::jobsOutKeepTheirTickets()
{
    const QString in = path("in");
    const QStringList kinds = {"pdf", "jpg", "txt", "zip"};
    QList<Part> parts{folder("1", "In", in)};
    QStringList outs;
    for (int i = 0; i < kinds.size(); ++i) {
        outs << path(QStringLiteral("out-") + kinds.at(i));
        parts << folder(QString::number(10 + i), QStringLiteral("Out ") + kinds.at(i), outs.last(),
                        {{"StripUnikName", "Yes"}, {"DuplicateLogic", "Add version number"}})
              << filter(QString::number(20 + i), "1", QString::number(10 + i), QStringLiteral("*.") + kinds.at(i));
    }
    QCOMPARE(m_server.setUp(m_root, parts), QString());
    const QStringList made = QStringList(outs) << in;
    for (const QString &folder : made)
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(m_server.start());
    const QStringList jobs = names(2000, kinds);
    QVERIFY(drop(in, jobs));
    const auto out = [&] {
        qsizetype count = 0;
        for (const QString &folder : outs)
            count += itemsIn(folder).size();
        return count;
    };
    QVERIFY(QTest::qWaitFor([&] { return out() >= 1000; }, kWait));
    m_server.kill();
    QVERIFY(m_server.start());
    QVERIFY(QTest::qWaitFor([&] { return out() >= jobs.size(); }, kWait));
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    const QHash<QString, QString> tickets = m_server.tickets();
    QStringList faults;
    for (int i = 0; i < kinds.size(); ++i) {
        QStringList ofKind;
        for (const QString &name : jobs)
            if (name.endsWith(kinds.at(i)))
                ofKind << name;
        faults += faultsIn(outs.at(i), ofKind, false, tickets);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
}

void tst_CrashRestarts::plainRoadKilledAtMoments_data()
{
    // How many of the 1,000 jobs are out when the server is killed.
    QTest::addColumn<int>("due");
    // Stopped in order instead: the jobs waiting for their next step then
    // have their tickets saved as that step's.
    QTest::addColumn<bool>("inOrder");
    QTest::newRow("right after the drop") << 0 << false;
    QTest::newRow("a quarter out") << 250 << false;
    QTest::newRow("half out") << 500 << false;
    QTest::newRow("three quarters out") << 750 << false;
    QTest::newRow("stopped in order, a quarter out") << 250 << true;
}

// In -> Mid -> Out (strips the prefix), one connection each: every job
// takes the plain road, an arrival and a move in each folder. Killed at a
// moment of the drain and started again, each job is out exactly once,
// with its ticket, and nothing is left on the way; so too when it is
// stopped in order instead.
void tst_CrashRestarts::plainRoadKilledAtMoments()
{
    QFETCH(int, due);
    QFETCH(bool, inOrder);
    const QString in = path("in");
    const QString mid = path("mid");
    const QString out = path("out");
    QCOMPARE(m_server.setUp(m_root, {folder("1", "In", in), folder("2", "Mid", mid),
                                     folder("3", "Out", out, {{"StripUnikName", "Yes"}}),
                                     move("4", "1", "2"), move("5", "2", "3")}),
             QString());
    for (const QString &made : {in, mid, out})
        QVERIFY(QDir().mkpath(made));
    QVERIFY(m_server.start());
    const QStringList jobs = names(1000, {"pdf", "tif"});
    QVERIFY(drop(in, jobs));
    QVERIFY(QTest::qWaitFor([&] { return itemsIn(out).size() >= due; }, kWait));
    if (inOrder)
        QVERIFY(m_server.stop());
    else
        m_server.kill();
    QVERIFY(m_server.start());
    QVERIFY(QTest::qWaitFor([&] { return itemsIn(out).size() >= jobs.size() && itemsIn(in).isEmpty()
                                         && itemsIn(mid).isEmpty(); }, kWait));
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    const QStringList faults = faultsIn(out, jobs, false, m_server.tickets());
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
    QCOMPARE(QDir(in).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(QDir(mid).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// In -> A (strips the prefix) and In -> C (the copy), killed in the middle:
// each output holds each job exactly once, with its ticket.
void tst_CrashRestarts::splitJobIsInEachOutputOnce()
{
    const QString in = path("in");
    const QString a = path("a");
    const QString c = path("c");
    QCOMPARE(m_server.setUp(m_root, {folder("1", "In", in), folder("2", "A", a, {{"StripUnikName", "Yes"}}),
                                     folder("3", "C", c), move("4", "1", "2"), move("5", "1", "3")}),
             QString());
    for (const QString &made : {in, a, c})
        QVERIFY(QDir().mkpath(made));
    QVERIFY(m_server.start());
    const QStringList jobs = names(3000, {"bin"});
    QVERIFY(drop(in, jobs));
    QVERIFY(QTest::qWaitFor([&] { return itemsIn(c).size() >= 1000; }, kWait));
    m_server.kill();
    QVERIFY(m_server.start());
    QVERIFY(QTest::qWaitFor([&] { return itemsIn(a).size() >= jobs.size() && itemsIn(c).size() >= jobs.size()
                                         && itemsIn(in).isEmpty(); }, kWait));
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    const QHash<QString, QString> tickets = m_server.tickets();
    const QStringList faults = faultsIn(a, jobs, false, tickets) + faultsIn(c, jobs, true, tickets);
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
    // Nothing of a copy is left behind under a hidden name.
    QCOMPARE(QDir(in).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A checkpoint with a waiting job is replaced by a folder of its name: the
// job's folder is kept, and its ticket (tickets kept 0 hours) survives two
// starts; when the checkpoint comes back its ticket is still there.
void tst_CrashRestarts::keptFolderKeepsTickets()
{
    const QString in = path("in");
    const QString out = path("out");
    const QList<Part> withCheckpoint{folder("1", "In", in), checkpoint("2", "Approve", "#automanaged#"),
                                     folder("3", "Out", out), move("4", "1", "2"), move("5", "2", "3")};
    QCOMPARE(m_server.setUp(m_root, withCheckpoint, 0), QString());
    for (const QString &made : {in, out})
        QVERIFY(QDir().mkpath(made));
    QVERIFY(m_server.start());
    QVERIFY(drop(in, {QStringLiteral("proof.pdf")}));
    QString waiting;
    QVERIFY(QTest::qWaitFor([&] {
        QDirIterator it(m_server.data(), {QStringLiteral("_*_proof.pdf")}, QDir::Files, QDirIterator::Subdirectories);
        waiting = it.hasNext() ? it.next() : QString();
        return !waiting.isEmpty();
    }, kWait));
    QVERIFY(m_server.stop());
    const QString jobId = prefixOf(QFileInfo(waiting).fileName());
    QVERIFY(m_server.tickets().contains(jobId));

    // The checkpoint replaced by a folder of its name, which holds its jobs.
    QCOMPARE(m_server.writeFlow({folder("1", "In", in), folder("2", "Approve", "#automanaged#"),
                                 folder("3", "Out", out), move("4", "1", "2"), move("5", "2", "3")}),
             QString());
    for (int start = 0; start < 2; ++start) {
        QVERIFY(m_server.start());
        QVERIFY(m_server.startCleanupDone());
        QVERIFY(m_server.stop());
        QVERIFY2(QFileInfo::exists(waiting), qPrintable(waiting));
        QVERIFY2(m_server.tickets().contains(jobId),
                 qPrintable(QStringLiteral("the ticket went at start %1").arg(start + 1)));
    }
    QCOMPARE(m_server.writeFlow(withCheckpoint), QString());
    QVERIFY(m_server.start());
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.tickets().contains(jobId));
    QVERIFY(m_server.stop());
}

QTEST_GUILESS_MAIN(tst_CrashRestarts)
#include "tst_crashrestarts.moc"
