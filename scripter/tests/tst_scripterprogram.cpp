#include "samplepackage.h"
#include "core/flow/scriptpackagemanager.h"
#include "platform/instance/singleinstance.h"
#include "tests/support/timescale.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SCRIPTER_PROGRAM);

// The operations of the messages in the program's log database.
QStringList loggedOperations(const QString &database)
{
    QStringList operations;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("select operation from logmessages order by id"), db);
            while (query.next())
                operations << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return operations;
}

// The CPU time the process has used, in clock ticks; -1 when unknown.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command (which may hold blanks) in parentheses.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

} // namespace

// Two real processes of the script development application on one data
// root: the second hands its command line to the first and ends.
class tst_ScripterProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondStartHandsOverToTheFirst();
    void signalEndsAStartThatShowsAnError();

private:
    QProcessEnvironment environment() const;
    bool startFirst();
    int runSecond(const QStringList &arguments, QByteArray &output);
    QString appData() const;

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_first;
};

void tst_ScripterProgram::init()
{
    // Short: the instance's socket lies below it.
    m_home = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/lvsc-XXXXXX"));
    QVERIFY(m_home->isValid());
}

void tst_ScripterProgram::cleanup()
{
    if (m_first && m_first->state() != QProcess::NotRunning) {
        m_first->kill();
        m_first->waitForFinished(10000);
    }
    m_first.reset();
    m_home.reset();
}

QProcessEnvironment tst_ScripterProgram::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath("data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    env.insert(QStringLiteral("TMPDIR"), m_home->path());
    env.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_home->filePath("root"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString tst_ScripterProgram::appData() const
{
    return m_home->filePath("root/userdata/Corvane/WendroScripter");
}

bool tst_ScripterProgram::startFirst()
{
    const QString database = appData() + QStringLiteral("/logs/ServerLogs.db3");
    // Up once it holds the instance and its log says it started (once more
    // than before).
    const qsizetype startsBefore = loggedOperations(database).count(QStringLiteral("Scripter started"));
    m_first = std::make_unique<QProcess>();
    m_first->setProcessEnvironment(environment());
    m_first->setProcessChannelMode(QProcess::MergedChannels);
    m_first->start(kProgram, {});
    if (!m_first->waitForStarted(10000))
        return false;
    const QString key = SingleInstance::keyFor(QStringLiteral("WENDROscripter"), m_home->filePath("root"));
    return QTest::qWaitFor([&] {
        return m_first->state() == QProcess::Running && SingleInstance::runningPid(key) == m_first->processId()
            && QFileInfo::exists(database)
            && loggedOperations(database).count(QStringLiteral("Scripter started")) > startsBefore;
    }, 60000);
}

int tst_ScripterProgram::runSecond(const QStringList &arguments, QByteArray &output)
{
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(kProgram, arguments);
    if (!second.waitForFinished(60000)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    output = second.readAll();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
}

void tst_ScripterProgram::secondStartHandsOverToTheFirst()
{
    // Private folder of the socket: the test's own TMPDIR for the children.
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    QVERIFY(startFirst());
    for (const char *folder : {"logs", "temp", "settings", "ProblemFiles"})
        QVERIFY2(QFileInfo(appData() + '/' + folder).isDir(), folder);
    QVERIFY(QFileInfo::exists(appData() + QStringLiteral("/settings/CountSettings.xml")));

    // The first takes messages of its user.
    const QString key = SingleInstance::keyFor(QStringLiteral("WENDROscripter"), m_home->filePath("root"));
    QVERIFY(SingleInstance(key).sendMessage(QStringLiteral("act"), 10000));

    // Without arguments: the first raises its windows, the second ends.
    QByteArray output;
    QCOMPARE(runSecond({}, output), 0);
    QVERIFY2(m_first->state() == QProcess::Running, m_first->readAll().constData());

    // With a package: the first opens it (its recent list shows it).
    const QString package = m_home->filePath("Sample package.sscript");
    QVERIFY(writeSamplePackage(package));
    QCOMPARE(runSecond({package}, output), 0);
    const QString settingsFile = m_home->filePath("config/Corvane/WendroScripter.conf");
    QVERIFY(QTest::qWaitFor([&] {
        QSettings settings(settingsFile, QSettings::IniFormat);
        return settings.value(QStringLiteral("General/RecentPackagesList")).toStringList()
               == QStringList{package};
    }, 30000));

    // The first ends cleanly when asked to.
    ::kill(pid_t(m_first->processId()), SIGTERM);
    QVERIFY(m_first->waitForFinished(60000));
    QCOMPARE(m_first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_first->exitCode(), 0);
    QVERIFY(loggedOperations(appData() + QStringLiteral("/logs/ServerLogs.db3")).contains(QStringLiteral("Scripter started")));

    // A restart empties "temp".
    {
        QFile stale(appData() + QStringLiteral("/temp/stale.txt"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    QVERIFY(startFirst());
    const QStringList left = QDir(appData() + QStringLiteral("/temp"))
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
    ::kill(pid_t(m_first->processId()), SIGTERM);
    QVERIFY(m_first->waitForFinished(60000));
    QCOMPARE(m_first->exitCode(), 0);
}

void tst_ScripterProgram::signalEndsAStartThatShowsAnError()
{
    // A package whose manifest names a file outside it: the start opens it
    // before the event loop runs and shows " Script Package in not valid! ".
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    QTemporaryDir parts;
    QVERIFY(parts.isValid());
    QFile manifest(parts.filePath("manifest.xml"));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write("<Manifest><ScripterInstanceName>Bad</ScripterInstanceName>"
                   "<ScriptPackageFormatVersion>1.0</ScriptPackageFormatVersion><ScripterPassword/>"
                   "<ScriptDeclarationFile>../outside.xml</ScriptDeclarationFile></Manifest>");
    manifest.close();
    const QString package = m_home->filePath("bad.sscript");
    QVERIFY(DVCore::ScriptPackageManager::createPackage(package, {manifest.fileName()}, false));

    const QString database = appData() + QStringLiteral("/logs/ServerLogs.db3");
    QProcess program;
    program.setProcessEnvironment(environment());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(kProgram, {package});
    QVERIFY(program.waitForStarted(10000));
    // Started, then settled: the box waits for its answer.
    QVERIFY(QTest::qWaitFor([&] {
        return QFileInfo::exists(database) && loggedOperations(database).contains(QStringLiteral("Scripter started"));
    }, 60000));
    qint64 last = -1;
    int still = 0;
    for (int i = 0; i < 200 && still < 5 && program.state() == QProcess::Running; ++i) {
        QTest::qWait(100);
        const qint64 now = cpuTicks(program.processId());
        still = now == last ? still + 1 : 0;
        last = now;
    }
    QCOMPARE(program.state(), QProcess::Running);

    // One signal ends it, in order.
    ::kill(pid_t(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(TestSupport::scaledMs(5000));
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    QVERIFY2(ended, program.readAll().constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(tst_ScripterProgram)
#include "tst_scripterprogram.moc"
