// The server program's logs over a shop's month, run as an admin runs it:
// the text log of a data root that fills goes on once there is room again
// and says what it lost, while the console says "disk is full" only now and
// then; runs without the text log neither write one nor push out the kept
// one of a run with it; lowering the log retention to 0 gives a big log
// database's space back within a clean-up pass; a job whose name took a
// prefix is named in the message that says so.
#include "core/environment/logmanager.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/biglog.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverports.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <sys/prctl.h>

namespace {

// Start-up and shutdown of a sanitizer build take their time.
const int kTimeout = 120000;
const QString kFlowName = QStringLiteral("Logs");

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// Folder "In" -> folder "Out", both folders of the shop's own.
QByteArray inToOut(const QString &in, const QString &out)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"21\" State=\"Ready\">"
                                 "<Header><Fields>")
        + field("Name", kFlowName) + field("FlowFolder", kFlowName) + field("LastObjId", "3")
        + QStringLiteral("</Fields></Header>");
    const auto folder = [](const QString &id, const QString &name, const QString &path) {
        return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", "Folder")
            + field("Name", name) + field("Path", path) + QStringLiteral("</Fields></Object>");
    };
    xml += folder("1", "In", in) + folder("2", "Out", out);
    xml += QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields>") + field("Type", "Move")
        + field("Sourceobject", "1") + field("Destobject", "2") + field("Hold", "No")
        + QStringLiteral("</Fields></Object>");
    return (xml + QStringLiteral("</Data>\n")).toUtf8();
}

// The stored preferences with `values` (QSettings keys) set.
QByteArray preferences(const QMap<QString, QString> &values)
{
    return FlowXml::preferences(QStringLiteral(LOMVARD_PREFERENCES), values);
}

int count(const QString &text, const QString &part)
{
    return int(text.count(part));
}

} // namespace

class tst_ServerLogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void textLogSurvivesAFullDisk();
    void runsWithoutTextLogKeepTheKeptOne();
    void retentionZeroGivesSpaceBack();
    void retentionOnATightDisk();

private:
    QString appData() const { return m_data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server"); }
    QString logs() const { return appData() + QStringLiteral("/logs"); }
    QString textLog() const { return logs() + QStringLiteral("/ServerLog.txt"); }
    // Settings with short scan periods and `values`; with `flow`, the flow
    // In -> Out recorded as running; with neither a fresh data root.
    bool prepare(const QMap<QString, QString> &values, bool flow);
    bool start(const QStringList &arguments);
    bool stop(); // SIGTERM, as systemd stops it
    QString console(); // all the server printed so far
    // Drops `name` into In.
    bool drop(const QString &name);

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_data;
    QString m_in;
    QString m_out;
    std::unique_ptr<QProcess> m_server;
    QString m_console;
};

void tst_ServerLogs::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_data = m_root->filePath(QStringLiteral("data"));
    m_in = m_root->filePath(QStringLiteral("shop/In"));
    m_out = m_root->filePath(QStringLiteral("shop/Out"));
    QVERIFY(QDir().mkpath(m_data) && QDir().mkpath(m_in) && QDir().mkpath(m_out));
    m_console.clear();
}

void tst_ServerLogs::cleanup()
{
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(kTimeout);
    }
    m_server.reset();
    ScripterTests::unmount(m_data);
    m_root.reset();
}

bool tst_ServerLogs::prepare(const QMap<QString, QString> &values, bool flow)
{
    // Nothing to set: a fresh data root, as a first start finds it.
    if (values.isEmpty() && !flow)
        return TestSupport::giveServerFreePorts(m_data).isValid();
    QMap<QString, QString> all = values;
    all.insert(QStringLiteral("Processing/ScanInputFolderEverySeconds"), QStringLiteral("1"));
    all.insert(QStringLiteral("Processing/ScanIntermFolderEverySeconds"), QStringLiteral("1"));
    const QByteArray settings = preferences(all);
    if (settings.isEmpty())
        return false;
    QByteArray user = "[General]\n";
    if (flow) {
        if (!TestSupport::writeFile(appData() + QStringLiteral("/flows/Flow_21.xml"), inToOut(m_in, m_out)))
            return false;
        user += "FlowsToReactivate=\"21\"\n";
    }
    return TestSupport::writeFile(appData() + QStringLiteral("/settings/settingsNew.xml"), settings)
        && TestSupport::writeFile(m_data + QStringLiteral("/settings/system/Tamsel Software/Lomvard Server.conf"),
                                  "[General]\nSettingsFolder=" + (appData() + "/settings").toUtf8() + "\n")
        && TestSupport::writeFile(m_data + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf"), user)
        && TestSupport::giveServerFreePorts(m_data).isValid();
}

bool tst_ServerLogs::start(const QStringList &arguments)
{
    m_server = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_data);
    m_server->setProcessEnvironment(environment);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // A test that dies takes its server with it.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_server->start(QStringLiteral(LOMVARD_SERVICE), QStringList{QStringLiteral("-e")} + arguments);
    if (!m_server->waitForStarted(kTimeout))
        return false;
    // Running once its status command says so, as a user asks it.
    return QTest::qWaitFor(
        [&] {
            QProcess status;
            status.setProcessEnvironment(environment);
            status.start(QStringLiteral(LOMVARD_SERVICE), {QStringLiteral("-v")});
            status.waitForFinished(kTimeout);
            console();
            return QString::fromUtf8(status.readAllStandardOutput()).contains(QStringLiteral("Running: yes"))
                && m_server->state() == QProcess::Running;
        },
        kTimeout);
}

bool tst_ServerLogs::stop()
{
    m_server->terminate();
    const bool ended = m_server->waitForFinished(kTimeout);
    console();
    return ended && m_server->exitStatus() == QProcess::NormalExit && m_server->exitCode() == 0;
}

QString tst_ServerLogs::console()
{
    if (m_server)
        m_console += QString::fromUtf8(m_server->readAll());
    return m_console;
}

bool tst_ServerLogs::drop(const QString &name)
{
    // Written beside and moved in, as a shop's program delivers a file.
    const QString beside = m_root->filePath(QStringLiteral("shop/") + name);
    return TestSupport::writeFile(beside, QByteArray(2048, 'x')) && QFile::rename(beside, m_in + "/" + name);
}

// The data root on a small file system that fills while jobs arrive, then
// is grown again: the text log takes lines again and says how many it
// lost, and the console says "disk is full" a few times, not per message.
void tst_ServerLogs::textLogSurvivesAFullDisk()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("needs a mount namespace of its own (root)");
    QVERIFY(ScripterTests::mountSmall(m_data, 12 * 1024));
    QVERIFY(prepare({}, true));
    QVERIFY(start({QStringLiteral("-csv"), QStringLiteral("-v")}));
    // The flow runs: a job goes through. Its name took a prefix on its way
    // in, which the message says with the job's name, as the job's own do.
    QVERIFY(drop(QStringLiteral("a.pdf")));
    QVERIFY2(QTest::qWaitFor([this] { return !QDir(m_out).entryList({"*a.pdf"}).isEmpty(); }, kTimeout),
             qPrintable(console().right(4000)));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(TestSupport::readFile(textLog()))
                                 .contains(QStringLiteral("Moved job to folder '%1'")),
                             kTimeout);
    const QStringList prefixed = QString::fromUtf8(TestSupport::readFile(textLog()))
                                     .split('\n')
                                     .filter(QStringLiteral("Added unique name prefix, new name is '%1'"));
    QCOMPARE(prefixed.size(), 1);
    // Time,Type,Module,Flow,Element,File,Ticket,...: the job's columns are filled.
    const QStringList columns = prefixed.first().split(',');
    QVERIFY2(columns.size() > 6 && columns.at(5).endsWith(QStringLiteral("_a.pdf")) && columns.at(6).size() == 5,
             qPrintable(prefixed.first()));

    // Full: jobs keep arriving, nothing can be written.
    const int consoleBefore = int(console().size());
    QVERIFY(ScripterTests::fill(m_data, 0));
    const qint64 textLogWhenFull = QFileInfo(textLog()).size();
    for (int i = 0; i < 40; ++i)
        QVERIFY(drop(QStringLiteral("full-%1.pdf").arg(i)));
    QVERIFY2(QTest::qWaitFor([this] { return console().contains(QStringLiteral("Can't write to text log file")); },
                             kTimeout),
             qPrintable(console().right(3000)));
    // Each job that can't be taken in is told once: the log database takes
    // what its write-ahead log has room for, and more jobs fill it.
    const auto databaseFull = [this] {
        return console().contains(QStringLiteral("The log database can't be written"));
    };
    int dropped = 40;
    while (!databaseFull() && dropped < 4000) {
        for (int i = 0; i < 200; ++i)
            QVERIFY(drop(QStringLiteral("full-%1.pdf").arg(dropped++)));
        // A batch that does not fill it yet is followed by another.
        (void)QTest::qWaitFor(databaseFull, 10000);
    }
    QVERIFY2(QTest::qWaitFor(databaseFull, kTimeout), qPrintable(console().right(3000)));
    // A while later, with more jobs waiting: the log database's full disk
    // was said a few times, not once per message (the jobs' own failures
    // name the full disk too, once each, and are not counted).
    for (int i = 0; i < 40; ++i)
        QVERIFY(drop(QStringLiteral("full-%1.pdf").arg(dropped++)));
    QTest::qWait(5000);
    const QString whileFull = console().mid(consoleBefore);
    QVERIFY2(count(whileFull, QStringLiteral("disk is full")) <= 6,
             qPrintable(whileFull.right(5000)));
    QVERIFY(QFileInfo(textLog()).size() <= textLogWhenFull + 4096);

    // Room again: the disk grows; the next jobs' lines reach the text log,
    // after a line that says how many were lost.
    QVERIFY(::mount(nullptr, QFile::encodeName(m_data).constData(), nullptr, MS_REMOUNT, "size=64m") == 0);
    QVERIFY(drop(QStringLiteral("after.pdf")));
    QVERIFY2(QTest::qWaitFor(
                 [this] {
                     const QString text = QString::fromUtf8(TestSupport::readFile(textLog()));
                     return text.contains(QStringLiteral("after.pdf"))
                         && text.contains(QStringLiteral("messages could not be written to the text log"));
                 },
                 kTimeout),
             qPrintable(QString::fromUtf8(TestSupport::readFile(textLog())).right(3000)));
    QVERIFY2(QTest::qWaitFor([this] { return console().contains(QStringLiteral("The log database is written again")); },
                             kTimeout),
             qPrintable(console().right(3000)));
    QVERIFY(stop());
    // Every line of the text log is whole but the one the failure cut.
    const QList<QByteArray> lines = TestSupport::readFile(textLog()).split('\n');
    int cut = 0;
    for (const QByteArray &line : lines) {
        if (!line.isEmpty() && !QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} |^Time,|^\"|^ ")).match(QString::fromUtf8(line)).hasMatch())
            ++cut;
    }
    QVERIFY(cut <= 1);
}

// One start with -csv, then one more ordinary start than the logs kept:
// the -csv run's text log is still there, untouched, and nothing else is.
void tst_ServerLogs::runsWithoutTextLogKeepTheKeptOne()
{
    QVERIFY(prepare({}, false));
    QVERIFY(start({QStringLiteral("-csv")}));
    QVERIFY(stop());
    const QByteArray kept = TestSupport::readFile(textLog());
    QVERIFY(kept.contains("Server has been stopped successfully"));
    // A fresh data root's first start is no version change.
    QVERIFY2(!kept.contains("Wendro version change has been detected"), kept.constData());
    for (int run = 0; run <= DVCore::LogManager::kKeptTextLogs; ++run) {
        QVERIFY(start({}));
        QVERIFY(stop());
    }
    QStringList textLogs = QDir(logs()).entryList({QStringLiteral("ServerLog*.txt")}, QDir::Files);
    QCOMPARE(textLogs, QStringList{QStringLiteral("ServerLog.txt")});
    QCOMPARE(TestSupport::readFile(textLog()), kept);
}

// A big log database with "Keep log messages for (hours)" at 0: within the
// clean-up at the start the rows go and the file with its write-ahead log
// gives the space back.
void tst_ServerLogs::retentionZeroGivesSpaceBack()
{
    QVERIFY(prepare({{QStringLiteral("ApplicationData/KeepLogMessagesForHours"), QStringLiteral("0")}}, false));
    QVERIFY(QDir().mkpath(logs()));
    const QString database = logs() + QStringLiteral("/ServerLogs.db3");
    // The log as an earlier version left it: no index, the pages of deleted
    // rows kept in the file.
    QVERIFY(TestSupport::fillLogMessages(database, 600000, QDateTime::currentDateTime().addSecs(-3600), true));
    const auto size = [&database] {
        return QFileInfo(database).size() + QFileInfo(database + QStringLiteral("-wal")).size();
    };
    QVERIFY2(size() > 80 * 1024 * 1024, qPrintable(QString::number(size())));
    QVERIFY(start({}));
    QVERIFY2(QTest::qWaitFor([&] { return size() < 20 * 1024 * 1024; }, kTimeout),
             qPrintable(QString::number(size())));
    QVERIFY(stop());
    QVERIFY2(size() < 20 * 1024 * 1024, qPrintable(QString::number(size())));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("select count(*) from logmessages where module = 'Move'")) && query.next());
        QCOMPARE(query.value(0).toInt(), 0);
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
}

// A big log on a data root with less room than its rows take, the
// retention lowered to 0: the rows go in steps, each given back before the
// next, so the disk never fills and the write-ahead log stays small.
void tst_ServerLogs::retentionOnATightDisk()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("needs a mount namespace of its own (root)");
    QVERIFY(ScripterTests::mountSmall(m_data, 96 * 1024));
    QVERIFY(prepare({{QStringLiteral("ApplicationData/KeepLogMessagesForHours"), QStringLiteral("0")}}, false));
    QVERIFY(QDir().mkpath(logs()));
    const QString database = logs() + QStringLiteral("/ServerLogs.db3");
    QVERIFY(TestSupport::fillLogMessages(database, 330000, QDateTime::currentDateTime().addSecs(-3600), true));
    {
        // With the index the server keeps: a log the server itself wrote.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("index"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("create index logmessages_itemtime on logmessages (itemtime)")));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("index"));
    QVERIFY2(QFileInfo(database).size() > 40 * 1024 * 1024, qPrintable(QString::number(QFileInfo(database).size())));
    const qint64 room = 8 * 1024 * 1024;
    QVERIFY(ScripterTests::fill(m_data, room));
    const auto rows = [&database] {
        int left = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
            db.setDatabaseName(database);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("select count(*) from logmessages where module = 'Move'"))
                    && query.next())
                    left = query.value(0).toInt();
                query.finish();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rows"));
        return left;
    };
    qint64 leastFree = room;
    qint64 largestWal = 0;
    QVERIFY(start({}));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     leastFree = qMin(leastFree, ScripterTests::freeBytes(m_data));
                     largestWal = qMax(largestWal, QFileInfo(database + QStringLiteral("-wal")).size());
                     return rows() == 0;
                 },
                 kTimeout),
             qPrintable(QStringLiteral("%1 rows left, %2 bytes free at the least")
                            .arg(rows())
                            .arg(leastFree)));
    QVERIFY2(leastFree > 0, qPrintable(QString::number(leastFree)));
    QVERIFY2(largestWal < 6 * 1024 * 1024, qPrintable(QString::number(largestWal)));
    QVERIFY(stop());
    QVERIFY2(!console().contains(QStringLiteral("database or disk is full")), qPrintable(console().right(4000)));
}

int main(int argc, char **argv)
{
    // Before any thread: the small file systems are this test's and its
    // server's alone.
    ScripterTests::enterPrivateMounts();
    QCoreApplication app(argc, argv);
    tst_ServerLogs test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serverlogs.moc"
