// Jobs in the problem jobs folder and their retries, with the server
// program killed with SIGKILL at the moments that matter: right after a job
// appeared in the problem jobs folder, and right after the designer's
// RetryJobs was answered. After the next start every parked job has its
// problem record (the cause and the way back), and every retry answered
// true is carried out: the job leaves the problem jobs folder and arrives
// in Out.
#include "scriptpackagesupport.h"
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverdata.h"
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_parkedjobkills", nullptr};

using namespace FlowXml;

// Fails every job until the file `pass` exists, then sends it on.
QString throwingScript(const QString &pass)
{
    return QStringLiteral("function jobArrived(s : Wendro, job : Job)\n"
                          "{\n"
                          "    if (!File.exists('%1'))\n"
                          "        throw new Error('not yet');\n"
                          "    job.sendTo(s.getOutConnections().at(0), job.getPath());\n"
                          "}\n")
        .arg(pass);
}

} // namespace

class tst_ParkedJobKills : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void parkedJobsKeepTheirRecords();
    void answeredRetriesSurviveKill();

private:
    // The jobs in the problem jobs folder, by name without prefix.
    QHash<QString, QString> parked() const;
    // The names of `names` not in Out.
    QStringList missingInOut(const QStringList &names) const;
    // The names of `names` that are not parked with their problem record
    // in the ticket.
    QStringList unrecorded(const QStringList &names) const;
    // Kills the server with SIGKILL and starts it again.
    void killAndStart();
    // Retries `paths` through the designer and waits for the answer; with
    // `kill`, the server is killed the moment the answer arrives.
    bool retry(const QStringList &paths, bool kill);

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
    QString m_pass;
};

void tst_ParkedJobKills::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    m_pass = m_root.filePath("pass");
    for (const char *name : {"In", "Out", "packages"})
        QVERIFY(QDir().mkpath(m_root.filePath(name)));
    ScriptPackages::Package package;
    package.name = QStringLiteral("Tester~Thrower");
    package.functions = QStringLiteral("jobArrived");
    package.programs.insert(QStringLiteral("JavaScript"), throwingScript(m_pass));
    const QString packagePath = ScriptPackages::build(m_root.filePath("packages"), "thrower.sscript", package);
    QVERIFY(!packagePath.isEmpty());
    const QString objects = folder(1, "In", m_root.filePath("In"))
        + element(2, "ScriptElement", "Thrower", field("ScriptPackage", packagePath))
        + folder(3, "Out", m_root.filePath("Out")) + move(4, 1, 2) + move(5, 2, 3);
    const QByteArray flow = flowFile(1, "Parked", objects, 5);
    const QString records = data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml", flow)
            || !TestSupport::writeFile(records, "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ParkedJobKills::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ParkedJobKills::init()
{
    QFile::remove(m_pass);
}

QHash<QString, QString> tst_ParkedJobKills::parked() const
{
    QHash<QString, QString> found;
    QDirIterator it(m_appData + "/ProblemFiles", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found.insert(QFileInfo(path).fileName().mid(7), path);
    }
    return found;
}

QStringList tst_ParkedJobKills::missingInOut(const QStringList &names) const
{
    QStringList missing;
    for (const QString &name : names) {
        if (ServerData::itemBelow(m_root.filePath("Out"), name).isEmpty())
            missing << name;
    }
    return missing;
}

QStringList tst_ParkedJobKills::unrecorded(const QStringList &names) const
{
    const QHash<QString, QString> now = parked();
    QStringList faults;
    for (const QString &name : names) {
        const QString path = now.value(name);
        if (path.isEmpty()) {
            faults << name + " (not parked)";
            continue;
        }
        const QString text = ServerData::ticketText(m_appData, ServerData::prefixOf(path));
        if (!text.contains(QStringLiteral("<ProblemJobDetails")) || !text.contains(path))
            faults << name + " (no record)";
    }
    return faults;
}

void tst_ParkedJobKills::killAndStart()
{
    ::kill(pid_t(m_server.processId()), SIGKILL);
    QVERIFY(m_server.waitForExit(kTimeout));
    const QString error = m_server.restart();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

bool tst_ParkedJobKills::retry(const QStringList &paths, bool kill)
{
    SarocConnection designer(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                             QStringLiteral("127.0.0.1"), m_server.designerPort());
    bool answered = false;
    bool answer = false;
    const qint64 pid = m_server.processId();
    connect(&designer, &SarocConnection::jobsRetried, this, [&](bool ok) {
        if (kill)
            ::kill(pid_t(pid), SIGKILL);
        answered = true;
        answer = ok;
    });
    designer.retryJobs(paths);
    if (!QTest::qWaitFor([&] { return answered; }, kTimeout))
        return false;
    return answer;
}

void tst_ParkedJobKills::parkedJobsKeepTheirRecords()
{
    // 24 kills, each 0-3 ms after a job appeared in the problem jobs folder.
    QStringList names;
    for (int round = 0; round < 24; ++round) {
        const QString name = QStringLiteral("p%1.pdf").arg(round, 2, 10, QLatin1Char('0'));
        names << name;
        QVERIFY(TestSupport::writeFile(m_root.filePath("In/" + name), "%PDF-1.4 " + name.toUtf8()));
        QElapsedTimer appeared;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // A tight look, so the kill comes right after the move.
                         QElapsedTimer look;
                         look.start();
                         while (look.elapsed() < 200) {
                             if (parked().contains(name)) {
                                 appeared.start();
                                 return true;
                             }
                         }
                         return false;
                     },
                     kTimeout),
                 qPrintable(name));
        const int delay = round % 4;
        while (appeared.nsecsElapsed() < qint64(delay) * 1000000)
            ;
        killAndStart();
        // After the start the job is parked with its record (the start
        // repairs one found without it; a job that had not yet left its
        // element fails again and is parked anew).
        QVERIFY2(QTest::qWaitFor([&] { return unrecorded({name}).isEmpty(); }, 30000),
                 qPrintable(unrecorded({name}).join(", ")));
    }
    QCOMPARE(unrecorded(names), QStringList());

    // Each retry brings its job to Out.
    QVERIFY(TestSupport::writeFile(m_pass, "yes"));
    QStringList paths;
    const QHash<QString, QString> now = parked();
    for (const QString &name : std::as_const(names))
        paths << now.value(name);
    QVERIFY(retry(paths, false));
    QVERIFY2(QTest::qWaitFor([&] { return missingInOut(names).isEmpty(); }, kTimeout),
             qPrintable(missingInOut(names).join(", ")));
    for (const QString &name : std::as_const(names))
        QVERIFY2(!parked().contains(name), qPrintable(name));
}

void tst_ParkedJobKills::answeredRetriesSurviveKill()
{
    // Rounds of jobs parked together, retried in one request, the server
    // killed as the answer arrives: each retry answered true is carried out
    // by the next start.
    for (int round = 0; round < 3; ++round) {
        QFile::remove(m_pass);
        QStringList names;
        for (int i = 0; i < 30; ++i) {
            const QString name = QStringLiteral("r%1-%2.pdf").arg(round).arg(i, 2, 10, QLatin1Char('0'));
            names << name;
            QVERIFY(TestSupport::writeFile(m_root.filePath("In/" + name), "%PDF-1.4 " + name.toUtf8()));
        }
        QVERIFY2(QTest::qWaitFor([&] { return unrecorded(names).isEmpty(); }, kTimeout),
                 qPrintable(unrecorded(names).join(", ")));
        QVERIFY(TestSupport::writeFile(m_pass, "yes"));
        QStringList paths;
        const QHash<QString, QString> now = parked();
        for (const QString &name : std::as_const(names))
            paths << now.value(name);
        const bool answered = retry(paths, true);
        QVERIFY(m_server.waitForExit(kTimeout));
        const QString error = m_server.restart();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (!answered)
            continue;
        QVERIFY2(QTest::qWaitFor([&] { return missingInOut(names).isEmpty(); }, 60000),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(missingInOut(names).join(", "))));
    }
}

QTEST_GUILESS_MAIN(tst_ParkedJobKills)
#include "tst_parkedjobkills.moc"
