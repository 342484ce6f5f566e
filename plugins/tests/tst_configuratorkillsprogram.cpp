// A configurator's run with the server program killed with SIGKILL and
// started again: In → PDF Enhancer → its result to OK (Data), its log to
// Logs (Log), the failures to Err. A kill at each moment of the run (the
// tool running, the outputs staged under hidden names, the hand-over
// committed, the outputs renamed into place and the input not yet
// released) leaves each output once with its ticket and nothing in In; many jobs, a tenth of them making the
// tool crash, with a kill while tools run: no job lost or twice.
#include "server/engine/tests/killedserver.h"
#include <QDirIterator>
#include <QFileSystemWatcher>

using namespace KilledServer;

namespace {

const QString kPdfeDefaults = QStringLiteral("../../../../plugins/dvPDFEnhancer/xml/xml_PDFEnhancerDefaults.xml");
const QString kRadoziDefaults = QStringLiteral("../../../../plugins/dvRADOzi/xml/xml_RADoziDefaults.xml");

Part trafficLight(const QString &id, const QString &from, const QString &to, const QString &kind, bool success,
                  bool error)
{
    const auto yes = [](bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); };
    return {QStringLiteral("Basics/xml_ConnectionTrafficLightDefaults.xml"), id,
            {{QStringLiteral("Sourceobject"), from},
             {QStringLiteral("Destobject"), to},
             {QStringLiteral("TrafficType"), kind},
             {QStringLiteral("Success"), yes(success)},
             {QStringLiteral("Warning"), yes(success)},
             {QStringLiteral("Error"), yes(error)}},
            QString()};
}

QString report(const QStringList &faults)
{
    return QStringLiteral("%1 faults:\n").arg(faults.size()) + faults.mid(0, 12).join(QLatin1Char('\n'));
}

} // namespace

class tst_ConfiguratorKillsProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void killedAtEachMoment_data();
    void killedAtEachMoment();
    void manyJobsOneKill();

private:
    QString path(const QString &name) const { return m_root + QLatin1Char('/') + name; }
    // The flow and the tool (found in $PATH as "PDF Enhancer.app", its tool
    // "pdfe" beside it; the tool writes `marker` and waits a second before
    // it runs when `marker` is given).
    QString setUp(const QString &marker = QString());

    QString m_root;
    Server m_server;
};

void tst_ConfiguratorKillsProgram::init()
{
    const QString data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!data.isEmpty());
    m_root = QDir::cleanPath(data + QStringLiteral("/../configurator kills"));
    QDir(m_root).removeRecursively();
}

void tst_ConfiguratorKillsProgram::cleanup()
{
    m_server.kill();
}

QString tst_ConfiguratorKillsProgram::setUp(const QString &marker)
{
    for (const char *name : {"in", "ok", "logs", "err", "bin", "in2", "out2", "apps/radozi"}) {
        if (!QDir().mkpath(path(QString::fromLatin1(name))))
            return QStringLiteral("no folder ") + QString::fromLatin1(name);
    }
    if (!TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), path("bin/real-pdfe"))
        || !TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), path("bin/PDF Enhancer.app"))
        || !TestSupport::copyExecutable(QStringLiteral(RADOZI_TOOL), path("apps/radozi/radozi")))
        return QStringLiteral("the tool could not be placed");
    QByteArray wrapper = "#!/bin/sh\n";
    if (!marker.isEmpty())
        wrapper += "echo $$ > '" + QFile::encodeName(marker) + "'\nsleep 1\n";
    wrapper += "exec \"$(dirname \"$0\")/real-pdfe\" \"$@\"\n";
    if (!TestSupport::writeFile(path("bin/pdfe"), wrapper)
        || !QFile::setPermissions(path("bin/pdfe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !TestSupport::writeFile(path("web.pec"), "target"))
        return QStringLiteral("the tool could not be placed");
    const QString failed =
        m_server.setUp(m_root, {folder("1", "In", path("in")),
                                {kPdfeDefaults, "2", {{QStringLiteral("Targets"), path("web.pec")}}, QString()},
                                folder("3", "OK", path("ok")), folder("4", "Logs", path("logs")),
                                folder("5", "Err", path("err")), move("6", "1", "2"),
                                trafficLight("7", "2", "3", "Data", true, false),
                                trafficLight("8", "2", "4", "Log", true, true),
                                trafficLight("9", "2", "5", "Data", false, true),
                                folder("10", "In RADozi", path("in2")),
                                {kRadoziDefaults, "11", {{QStringLiteral("DatasetName"), QStringLiteral("RADozi")}},
                                 QString()},
                                folder("12", "Out RADozi", path("out2")), move("13", "10", "11"),
                                move("14", "11", "12")});
    if (!failed.isEmpty())
        return failed;
    m_server.setEnvironment(QStringLiteral("PATH"), path("bin") + ":" + qEnvironmentVariable("PATH"));
    m_server.setEnvironment(QStringLiteral("LOMVARD_APPLICATIONS_DIR"), path("apps"));
    return QString();
}

void tst_ConfiguratorKillsProgram::killedAtEachMoment_data()
{
    QTest::addColumn<QString>("moment"); // "tool": while the tool runs; else the hand-over's "<moment>/<n>"
    QTest::newRow("tool running") << "tool";
    QTest::newRow("outputs staged") << "1/1";
    QTest::newRow("hand-over committed") << "2/1";
    QTest::newRow("outputs renamed into place") << "3/1";
}

void tst_ConfiguratorKillsProgram::killedAtEachMoment()
{
    QFETCH(QString, moment);
    const QString marker = path("tool started");
    QCOMPARE(setUp(moment == "tool" ? marker : QString()), QString());
    QVERIFY(TestSupport::writeFile(path("in/j.pdf"), "%PDF-1.4 j\n%%EOF\n"));
    if (moment == "tool") {
        QVERIFY(m_server.start());
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, kWait));
        m_server.kill();
        QVERIFY(QFile::remove(marker));
    } else {
        m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), moment);
        QVERIFY(m_server.start() || m_server.process()->state() == QProcess::NotRunning);
        QVERIFY2(m_server.process()->waitForFinished(kWait), "the program did not reach the moment");
        QCOMPARE(m_server.process()->exitStatus(), QProcess::CrashExit);
        m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), QString());
    }
    QVERIFY(m_server.start());
    const auto settled = [&] {
        return itemsIn(path("in")).isEmpty() && itemsIn(path("ok")).size() >= 1 && itemsIn(path("logs")).size() >= 1;
    };
    QVERIFY2(QTest::qWaitFor(settled, kWait),
             qPrintable(QStringLiteral("ok: %1; logs: %2; in: %3; err: %4")
                            .arg(itemsIn(path("ok")).join(' '), itemsIn(path("logs")).join(' '),
                                 itemsIn(path("in")).join(' '), itemsIn(path("err")).join(' '))));
    QVERIFY(m_server.startCleanupDone());
    QStringList faults;
    const auto look = [&] {
        const QHash<QString, QString> tickets = m_server.tickets();
        faults = faultsIn(path("ok"), {"j.pdf"}, true, tickets) + faultsIn(path("logs"), {"j.log"}, true, tickets);
        return faults.isEmpty();
    };
    QVERIFY2(QTest::qWaitFor(look, 10000), qPrintable(report(faults)));
    QCOMPARE(itemsIn(path("err")), QStringList());
    // Nothing of the run is left in the shop's folders under a hidden name.
    for (const char *name : {"ok", "logs", "in"}) {
        const QStringList hidden = QDir(path(QString::fromLatin1(name))).entryList(QDir::Hidden | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(hidden.size() == itemsIn(path(QString::fromLatin1(name))).size(), qPrintable(hidden.join(' ')));
    }
    QVERIFY(m_server.stop());
}

void tst_ConfiguratorKillsProgram::manyJobsOneKill()
{
    // 200 jobs through PDF Enhancer and 200 through RADozi, every tenth
    // making the tool crash; the server is killed the moment 60 results are
    // out (tools running), and started again: every good job's outputs
    // once, every crashing job once in Err (PDF Enhancer) or in the problem
    // jobs (RADozi).
    constexpr int kJobs = 200;
    QCOMPARE(setUp(), QString());
    QVERIFY(m_server.start());
    QStringList good;
    QStringList crashing;
    QStringList logs;
    for (int i = 0; i < kJobs; ++i) {
        const QString name = i % 10 == 9 ? QStringLiteral("crash%1.pdf").arg(i, 3, 10, QLatin1Char('0'))
                                         : QStringLiteral("job%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(TestSupport::writeFile(path("in/") + name, "%PDF-1.4 " + name.toUtf8() + "\n%%EOF\n"));
        if (name.startsWith("crash")) {
            crashing << name;
        } else {
            good << name;
            logs << QString(name).replace(".pdf", ".log");
        }
    }
    // The same through RADozi, whose failures go to the problem jobs.
    QStringList radoziGood;
    QStringList radoziCrashing;
    for (int i = 0; i < kJobs; ++i) {
        const QString name = i % 10 == 9 ? QStringLiteral("rcrash%1.pdf").arg(i, 3, 10, QLatin1Char('0'))
                                         : QStringLiteral("r%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(TestSupport::writeFile(path("in2/") + name, "%PDF-1.4 " + name.toUtf8() + "\n%%EOF\n"));
        (name.startsWith("rcrash") ? radoziCrashing : radoziGood) << name;
    }
    const QString problems = m_server.appData() + "/ProblemFiles";
    const auto parked = [&] {
        QStringList found;
        QDirIterator it(problems, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    bool killed = false;
    const auto look = [&] {
        if (!killed && itemsIn(path("ok")).size() >= 60) {
            m_server.kill();
            killed = true;
        }
    };
    QFileSystemWatcher watcher({path("ok")});
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, look);
    QVERIFY(QTest::qWaitFor([&] { look(); return killed; }, kWait));
    QVERIFY(m_server.start());
    const auto settled = [&] {
        return itemsIn(path("in")).isEmpty() && itemsIn(path("ok")).size() >= good.size()
            && itemsIn(path("err")).size() >= crashing.size() && itemsIn(path("logs")).size() >= logs.size()
            && itemsIn(path("in2")).isEmpty() && itemsIn(path("out2")).size() >= radoziGood.size()
            && parked().size() >= radoziCrashing.size();
    };
    QVERIFY2(QTest::qWaitFor(settled, 5 * kWait),
             qPrintable(QStringLiteral("ok %1, logs %2, err %3, in %4")
                            .arg(itemsIn(path("ok")).size())
                            .arg(itemsIn(path("logs")).size())
                            .arg(itemsIn(path("err")).size())
                            .arg(itemsIn(path("in")).size())));
    QVERIFY(m_server.startCleanupDone());
    QStringList faults;
    const auto sound = [&] {
        const QHash<QString, QString> tickets = m_server.tickets();
        faults = faultsIn(path("ok"), good, true, tickets) + faultsIn(path("logs"), logs, true, tickets)
            + faultsIn(path("err"), crashing, true, tickets) + faultsIn(path("out2"), radoziGood, true, tickets);
        return faults.isEmpty();
    };
    QVERIFY2(QTest::qWaitFor(sound, 10000), qPrintable(report(faults)));
    // Each failing RADozi job parked once, whole.
    QHash<QString, int> times;
    for (const QString &item : parked())
        ++times[withoutPrefix(QFileInfo(item).fileName())];
    for (const QString &name : std::as_const(radoziCrashing))
        QVERIFY2(times.value(name) == 1, qPrintable(name + ": " + QString::number(times.value(name))));
    QCOMPARE(times.size(), radoziCrashing.size());
    QVERIFY(m_server.stop());
}

QTEST_MAIN(tst_ConfiguratorKillsProgram)
#include "tst_configuratorkillsprogram.moc"
