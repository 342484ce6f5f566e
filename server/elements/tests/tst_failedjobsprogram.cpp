// Jobs an element leaves without sending them on, run by the server
// program: a script element whose jobArrived throws, and an element of a
// type the server does not know. Each job goes to the flow's problem jobs
// folder with the error as its problem cause, and the designer's Retry
// brings it back into the flow. A script element without jobArrived, which
// collects its jobs when its timer fires, fails none of them.
#include "scriptpackagesupport.h"
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverdata.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_failedjobsprogram", nullptr};

using namespace FlowXml;
using ServerData::itemBelow;

// Fails with "boom from script" (in line 4) until the file `pass` exists,
// then sends the job on.
QString throwingScript(const QString &pass)
{
    return QStringLiteral("function jobArrived(s : Wendro, job : Job)\n"
                          "{\n"
                          "    if (!File.exists('%1'))\n"
                          "        throw new Error('boom from script');\n"
                          "    job.sendTo(s.getOutConnections().at(0), job.getPath());\n"
                          "}\n")
        .arg(pass);
}

// Has no jobArrived: sends on every job waiting for it at each tick, once a
// second.
QString timerOnlyScript()
{
    return QStringLiteral("function timerFired(s : Wendro)\n"
                          "{\n"
                          "    s.setTimerInterval(1);\n"
                          "    var jobs = s.getJobs();\n"
                          "    for (var i = 0; i < jobs.getCount(); i++) {\n"
                          "        var job = jobs.getItem(i);\n"
                          "        job.sendToSingle(job.getPath());\n"
                          "    }\n"
                          "}\n");
}

} // namespace

class tst_FailedJobsProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void failedJobGoesToProblemJobs_data();
    void failedJobGoesToProblemJobs();
    void timerOnlyPackageTakesItsJobs();

private:
    // The job's file in the problem jobs folder; empty when it is not there.
    QString problemJob(const QString &name) const;
    // The text of the ticket of the job with the prefix; empty without one.
    QString ticketText(const QString &prefix) const;
    // The problem cause ("ProblemMessage") the job's ticket records.
    QString problemCause(const QString &prefix) const;
    // How often the job's ticket records it failed.
    int failures(const QString &prefix) const;

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
    QString m_pass; // the script's file that lets its jobs pass
};

void tst_FailedJobsProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    m_pass = m_root.filePath("pass");
    for (const char *name : {"In", "Out", "In2", "Out2", "In3", "Out3", "packages"})
        QVERIFY(QDir().mkpath(m_root.filePath(name)));
    ScriptPackages::Package package;
    package.name = QStringLiteral("Tester~Thrower");
    package.functions = QStringLiteral("jobArrived");
    package.programs.insert(QStringLiteral("JavaScript"), throwingScript(m_pass));
    const QString packagePath = ScriptPackages::build(m_root.filePath("packages"), "thrower.sscript", package);
    QVERIFY(!packagePath.isEmpty());
    ScriptPackages::Package timerOnly;
    timerOnly.name = QStringLiteral("Tester~Collector");
    timerOnly.functions = QStringLiteral("timerFired");
    timerOnly.programs.insert(QStringLiteral("JavaScript"), timerOnlyScript());
    const QString timerPath = ScriptPackages::build(m_root.filePath("packages"), "collector.sscript", timerOnly);
    QVERIFY(!timerPath.isEmpty());

    // In -> script element -> Out; In2 -> an element of an unknown type -> Out2;
    // In3 -> the timer-driven script element -> Out3.
    const QString objects = folder(1, "In", m_root.filePath("In"))
        + element(2, "ScriptElement", "Thrower", field("ScriptPackage", packagePath))
        + folder(3, "Out", m_root.filePath("Out")) + move(4, 1, 2) + move(5, 2, 3)
        + folder(6, "In2", m_root.filePath("In2")) + element(7, "NoSuchTool", "Mystery", QString())
        + folder(8, "Out2", m_root.filePath("Out2")) + move(9, 6, 7) + move(10, 7, 8)
        + folder(11, "In3", m_root.filePath("In3"))
        + element(12, "ScriptElement", "Collector", field("ScriptPackage", timerPath))
        + folder(13, "Out3", m_root.filePath("Out3")) + move(14, 11, 12) + move(15, 12, 13);
    const QByteArray flow = flowFile(1, "Failing jobs", objects, 15);
    const QString records = data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        // Recorded as running: the server activates the flow at its start.
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml", flow)
            || !TestSupport::writeFile(records, "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FailedJobsProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QString tst_FailedJobsProgram::problemJob(const QString &name) const
{
    return itemBelow(m_appData + "/ProblemFiles", name);
}

QString tst_FailedJobsProgram::ticketText(const QString &prefix) const
{
    return ServerData::ticketText(m_appData, prefix);
}

QString tst_FailedJobsProgram::problemCause(const QString &prefix) const
{
    return ServerData::problemCause(m_appData, prefix);
}

int tst_FailedJobsProgram::failures(const QString &prefix) const
{
    return int(ticketText(prefix).count(QRegularExpression(QStringLiteral("<Occurrence [^>]*Type=\"Failed\""))));
}

void tst_FailedJobsProgram::failedJobGoesToProblemJobs_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("out");
    QTest::newRow("jobArrived throws") << "In" << "throwme.pdf"
                                       << "Error in line 4 of script : Error: boom from script" << "Out";
    QTest::newRow("unknown element type") << "In2" << "mystery.pdf"
                                          << "Can't process job: encountered unknown tool 'NoSuchTool'" << "";
}

void tst_FailedJobsProgram::failedJobGoesToProblemJobs()
{
    QFETCH(QString, in);
    QFETCH(QString, name);
    QFETCH(QString, cause);
    QFETCH(QString, out);
    QFile::remove(m_pass);
    QVERIFY(TestSupport::writeFile(m_root.filePath(in + "/" + name), "%PDF-1.4 job"));

    // Within a minute the job is in the problem jobs folder, and nowhere
    // in the flow's folders.
    QTRY_VERIFY_WITH_TIMEOUT(!problemJob(name).isEmpty(), 60000);
    const QString failed = problemJob(name);
    const QString prefix = QFileInfo(failed).fileName().section(QLatin1Char('_'), 1, 1);
    QCOMPARE(prefix.size(), 5);
    QVERIFY2(itemBelow(m_root.filePath(in), name).isEmpty(), qPrintable(itemBelow(m_root.filePath(in), name)));
    QCOMPARE(TestSupport::readFile(failed), QByteArray("%PDF-1.4 job"));
    QTRY_VERIFY2_WITH_TIMEOUT(problemCause(prefix).contains(cause), qPrintable(ticketText(prefix)), kTimeout);

    // The designer's Retry: the job leaves the problem jobs folder for the
    // flow. The script now lets it pass; the unknown element fails it again.
    QVERIFY(TestSupport::writeFile(m_pass, "yes"));
    SarocConnection designer(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                             QStringLiteral("127.0.0.1"), m_server.designerPort());
    const int failuresBefore = failures(prefix);
    QCOMPARE(failuresBefore, 1);
    designer.retryJob(failed);
    if (!out.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(m_root.filePath(out), name).isEmpty(), kTimeout);
        QCOMPARE(TestSupport::readFile(itemBelow(m_root.filePath(out), name)), QByteArray("%PDF-1.4 job"));
        QVERIFY(problemJob(name).isEmpty());
    } else {
        // Back in the flow, it failed again: moved to the problem jobs once more.
        QTRY_COMPARE_WITH_TIMEOUT(failures(prefix), failuresBefore + 1, kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!problemJob(name).isEmpty(), kTimeout);
        QVERIFY(itemBelow(m_root.filePath(in), name).isEmpty());
    }
}

void tst_FailedJobsProgram::timerOnlyPackageTakesItsJobs()
{
    const QStringList names{QStringLiteral("first.pdf"), QStringLiteral("second.pdf")};
    for (const QString &name : names)
        QVERIFY(TestSupport::writeFile(m_root.filePath("In3/" + name), "%PDF-1.4 " + name.toUtf8()));
    // The jobs wait in the element's folder for its timer, which sends them
    // on: none of them is failed on its way.
    for (const QString &name : names) {
        QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(m_root.filePath("Out3"), name).isEmpty()
                                     || !problemJob(name).isEmpty(),
                                 kTimeout);
        QVERIFY2(problemJob(name).isEmpty(), qPrintable(problemJob(name)));
        QCOMPARE(TestSupport::readFile(itemBelow(m_root.filePath("Out3"), name)),
                 "%PDF-1.4 " + name.toUtf8());
    }
}

QTEST_GUILESS_MAIN(tst_FailedJobsProgram)
#include "tst_failedjobsprogram.moc"
