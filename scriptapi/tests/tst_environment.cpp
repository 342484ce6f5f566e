#include "scripttestsupport.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/frame/timeoutcontroller.h"
#include "core/environment/apppaths.h"
#include "core/files/applefiles.h"
#include "core/transfer/tests/peerprocess.h"
#include "tests/support/fakeclock.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJSEngine>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <pwd.h>
#include <unistd.h>

using ScriptTest::HttpPeer;
using ScriptTest::httpAnswer;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// One script call: a frame, its environment object and an interpreter that
// sees it as "env". Lives on the thread that made it.
struct Call
{
    RecordingLog log;
    std::unique_ptr<BaseFrameworkEnvironment> frame;
    Environment *env = nullptr; // freed by the frame
    QJSEngine engine;

    explicit Call(TimeoutController *timeout = nullptr, FrameworkRunMode mode = RunModeRegular)
    {
        GlobalUserPreferences preferences;
        preferences.serverName = QStringLiteral("Prepress 1");
        preferences.language = QStringLiteral("de");
        preferences.languageEnvironment = QStringLiteral("Roman");
        frame = std::make_unique<BaseFrameworkEnvironment>(
            nullptr, timeout, QStringLiteral("/opt/plugin/resources"),
            QStringLiteral("/usr/bin/viewer"), preferences, mode);
        env = new Environment(frame.get(), &log);
        env->setDownloadIdleTimeout(20000);
        engine.globalObject().setProperty(QStringLiteral("env"), engine.newQObject(env));
    }
    QJSValue run(const QString &script) { return ScriptTest::run(engine, script); }
    DVCore::LogMessage lastLog() const
    {
        const QList<DVCore::LogMessage> all = log.messages();
        return all.isEmpty() ? DVCore::LogMessage() : all.last();
    }
};

QString js(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

class tst_Environment : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void log_data();
    void log();
    void globalDataThroughScript();
    void secondLockOfOneObjectIsRefused();
    void secondObjectWaitsForScopeOnAnotherThread();
    void scopeIsFreedWhenCallEnds();
    void waitForScopeEndsWhenCallIsAborted();
    void sleepReturnsAtOnceForNoTime_data();
    void sleepReturnsAtOnceForNoTime();
    void sleepEndsWhenCallIsAborted();
    void facts();
    void secondsLeft();
    void registeredApplications();
    void applicationsOnDisk();
    void compressReplacesExistingArchive();
    void compressRefusesPathItCannotClear();
    void passwordsAreTriedInTurn();
    void extractOneEntry();
    void extractOfMissingEntryLeavesNothing();
    void copy();
    void downloadFromFtp();
    void failedDownloadLeavesNoFile_data();
    void failedDownloadLeavesNoFile();
    void downloadEndsWhenCallIsAborted();

private:
    QTemporaryDir m_data;
    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptTest::EntriesManager *m_manager = nullptr;
};

void tst_Environment::initTestCase()
{
    QVERIFY(m_data.isValid());
    m_manager = new ScriptTest::EntriesManager(m_data.path());
    QCOMPARE(IFrameworkEntriesManager::instance(), m_manager);
}

void tst_Environment::cleanupTestCase()
{
    IFrameworkEntriesManager::finalize();
}

void tst_Environment::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_manager->clearDebugMessages();
}

void tst_Environment::log_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("argument");
    QTest::newRow("text") << "env.log(1, 'done', '  a\\nb\\r\\nc\\rd  ')" << 1 << "a; b; c; d";
    QTest::newRow("list") << "env.log(2, 'done', ['a,b', 'c'])" << 2 << "a_b,c";
    QTest::newRow("half up") << "env.log(3, 'done', 2.5)" << 3 << "3";
    QTest::newRow("half negative") << "env.log(3, 'done', -2.5)" << 3 << "-2";
    QTest::newRow("whole") << "env.log(4, 'done', 7)" << 4 << "7";
    QTest::newRow("no extra") << "env.log(-1, 'done')" << -1 << "";
    QTest::newRow("null") << "env.log(-2, 'done', null)" << -2 << "";
    QTest::newRow("undefined") << "env.log(1, 'done', undefined)" << 1 << "";
}

void tst_Environment::log()
{
    QFETCH(QString, script);
    QFETCH(int, severity);
    QFETCH(QString, argument);
    Call call;
    QVERIFY(!call.run(script).isError());
    const DVCore::LogMessage logged = call.lastLog();
    QCOMPARE(logged.operation, QStringLiteral("done"));
    QCOMPARE(int(logged.severity), severity);
    QCOMPARE(logged.argument, argument);
    QVERIFY(logged.flow.isEmpty());
    QVERIFY(logged.element.isEmpty());
}

void tst_Environment::globalDataThroughScript()
{
    Call call;
    QVERIFY(!call.run(QStringLiteral("env.setGlobalData('customer', 'last', 'a.pdf')")).isError());
    QCOMPARE(call.run(QStringLiteral("env.getGlobalData('customer', 'last')")).toString(),
             QStringLiteral("a.pdf"));
    QCOMPARE(call.run(QStringLiteral("env.getGlobalData('customer', 'none')")).toString(),
             QString());
    const QList<ScriptTest::DebugMessage> debug = m_manager->debugMessages();
    QCOMPARE(debug.size(), 1);
    QCOMPARE(debug.first().level, 1);
    QCOMPARE(debug.first().message,
             QStringLiteral("Set global data with scope '%11': tag '%12', value '%13'"));
    QCOMPARE(debug.first().arguments,
             QStringList({QStringLiteral("customer"), QStringLiteral("last"),
                          QStringLiteral("a.pdf")}));
    QVERIFY(readAll(m_data.filePath(QStringLiteral("UserGlobalData.xml")))
                .contains("<tag value=\"last\">a.pdf</tag>"));
}

void tst_Environment::secondLockOfOneObjectIsRefused()
{
    Call call;
    QVERIFY(!call.run(QStringLiteral("env.lockGlobalData('a'); env.lockGlobalData('b')")).isError());
    QVERIFY(call.log.contains(QStringLiteral("Can't lock user global data")));
    QCOMPARE(int(call.log.find(QStringLiteral("Can't lock user global data")).severity), 3);
    QVERIFY(!call.run(QStringLiteral("env.unlockGlobalData(); env.unlockGlobalData()")).isError());
    const QList<ScriptTest::DebugMessage> debug = m_manager->debugMessages();
    QCOMPARE(debug.size(), 2); // one lock, one unlock; the second unlock is silent
    QCOMPARE(debug.at(0).message, QStringLiteral("Lock user global data with scope '%1'"));
    QCOMPARE(debug.at(0).arguments, QStringList{QStringLiteral("a")});
    QCOMPARE(debug.at(1).message, QStringLiteral("Unlock user global data"));
}

void tst_Environment::secondObjectWaitsForScopeOnAnotherThread()
{
    Call first;
    QVERIFY(!first.run(QStringLiteral("env.lockGlobalData('counter')")).isError());

    UserGlobalData *data = m_manager->getUserGlobalData();
    std::atomic<bool> released{false};
    std::atomic<bool> lockedAfterRelease{false};
    std::atomic<bool> started{false};
    std::unique_ptr<QThread> other(QThread::create([&] {
        Call second;
        started = true;
        second.run(QStringLiteral("env.lockGlobalData('counter');"
                                  "env.setGlobalData('counter', 'n', '2');"
                                  "env.unlockGlobalData()"));
        lockedAfterRelease = released.load()
            && !second.log.contains(QStringLiteral("Can't lock user global data"));
    }));
    other->start();
    QTRY_VERIFY(started);
    // The other call is in its script; the scope stays held by the first.
    QVERIFY(data->isScopeLocked(QStringLiteral("counter")));
    QVERIFY(!first.run(QStringLiteral("env.setGlobalData('counter', 'n', '1')")).isError());
    released = true;
    QVERIFY(!first.run(QStringLiteral("env.unlockGlobalData()")).isError());
    QVERIFY(other->wait(20000));
    QVERIFY(lockedAfterRelease);
    QCOMPARE(first.run(QStringLiteral("env.getGlobalData('counter', 'n')")).toString(),
             QStringLiteral("2"));
}

void tst_Environment::scopeIsFreedWhenCallEnds()
{
    UserGlobalData *data = m_manager->getUserGlobalData();
    {
        Call call;
        QVERIFY(!call.run(QStringLiteral("env.lockGlobalData('left')")).isError());
        QVERIFY(data->isScopeLocked(QStringLiteral("left")));
    } // the call ends without unlocking
    QVERIFY(!data->isScopeLocked(QStringLiteral("left")));
    Call next;
    QVERIFY(!next.run(QStringLiteral("env.lockGlobalData('left')")).isError());
    QVERIFY(!next.log.contains(QStringLiteral("Can't lock user global data")));
}

void tst_Environment::waitForScopeEndsWhenCallIsAborted()
{
    Call holder;
    QVERIFY(!holder.run(QStringLiteral("env.lockGlobalData('busy')")).isError());
    Call waiter;
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        QThread::msleep(100);
        waiter.frame->setAborting();
    }));
    watchdog->start();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!waiter.run(QStringLiteral("env.lockGlobalData('busy')")).isError());
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(watchdog->wait(10000));
    QVERIFY(waiter.log.contains(QStringLiteral("Can't lock user global data")));
    QVERIFY(!holder.run(QStringLiteral("env.unlockGlobalData()")).isError());
}

void tst_Environment::sleepReturnsAtOnceForNoTime_data()
{
    QTest::addColumn<QString>("seconds");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-1";
}

void tst_Environment::sleepReturnsAtOnceForNoTime()
{
    QFETCH(QString, seconds);
    Call call;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!call.run(QStringLiteral("env.sleep(%1)").arg(seconds)).isError());
    QVERIFY(timer.elapsed() < 1000);
}

void tst_Environment::sleepEndsWhenCallIsAborted()
{
    Call call;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!call.run(QStringLiteral("env.sleep(0.3)")).isError());
    QVERIFY(timer.elapsed() >= 300);

    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        QThread::msleep(100);
        call.frame->setAborting();
    }));
    watchdog->start();
    timer.restart();
    QVERIFY(!call.run(QStringLiteral("env.sleep(600)")).isError());
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(watchdog->wait(10000));
}

void tst_Environment::facts()
{
    Call call;
    QCOMPARE(call.run(QStringLiteral("env.isWindows()")).toBool(), false);
    QCOMPARE(call.run(QStringLiteral("env.isMac()")).toBool(), true);
    QCOMPARE(call.run(QStringLiteral("env.getServerVersion()")).toNumber(), 8.08);
    QCOMPARE(call.run(QStringLiteral("env.getServerName()")).toString(), QStringLiteral("Prepress 1"));
    QCOMPARE(call.run(QStringLiteral("env.getLanguage()")).toString(), QStringLiteral("de"));
    QCOMPARE(call.run(QStringLiteral("env.getLanguageEnvironment()")).toString(),
             QStringLiteral("Roman"));
    QCOMPARE(call.run(QStringLiteral("env.getApplicationPath()")).toString(),
             QStringLiteral("/usr/bin/viewer"));
    QCOMPARE(call.run(QStringLiteral("env.getSpecialFolderPath('PluginResources')")).toString(),
             QStringLiteral("/opt/plugin/resources"));
    QCOMPARE(call.run(QStringLiteral("env.getSpecialFolderPath('ApplicationData')")).toString(),
             DVCore::AppleFiles::getSpecialFolder(DVCore::AppleFiles::ApplicationSupportFolder,
                                                  true));
    QCOMPARE(call.run(QStringLiteral("env.getSpecialFolderPath('Desktop')")).toString(), QString());
    QCOMPARE(call.run(QStringLiteral("env.getSystemInfo('Other')")).toString(), QString());

    const struct passwd *entry = ::getpwuid(::geteuid());
    QVERIFY(entry);
    QString expected = QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0);
    if (expected.trimmed().isEmpty())
        expected = QString::fromLocal8Bit(entry->pw_name);
    QCOMPARE(call.run(QStringLiteral("env.getSystemInfo('UserName')")).toString(),
             expected.trimmed());
}

void tst_Environment::secondsLeft()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 5, 1), QTime(8, 0)));
    TimeoutController timeout;
    timeout.initTimeOut(120);
    Call call(&timeout);
    QCOMPARE(call.run(QStringLiteral("env.getSecondsLeft()")).toInt(), 120);
    Call without;
    QCOMPARE(without.run(QStringLiteral("env.getSecondsLeft()")).toInt(), 0);
}

void tst_Environment::registeredApplications()
{
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(writeAll(bin + QStringLiteral("/Viewer.app"), "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/Viewer.app"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
    Call call;
    const QString viewer = bin + QStringLiteral("/Viewer.app");
    QCOMPARE(call.run(QStringLiteral("env.findRegisteredApplication('Viewer')")).toString(), viewer);
    QCOMPARE(call.run(QStringLiteral("env.findRegisteredApplication('Missing', 'Viewer.app')"))
                 .toString(),
             viewer);
    QCOMPARE(call.run(QStringLiteral("env.findRegisteredApplication('Missing')")).toString(),
             QString());
    qputenv("PATH", oldPath);
}

void tst_Environment::applicationsOnDisk()
{
    const QString apps = m_dir->filePath(QStringLiteral("Applications"));
    QVERIFY(QDir().mkpath(apps + QStringLiteral("/Adobe/Editor.app/Contents")));
    DVCore::AppPaths::setApplicationsFolder(apps);
    const QString editor = apps + QStringLiteral("/Adobe/Editor.app");
    {
        Call call;
        QCOMPARE(call.run(QStringLiteral("env.findApplicationOnDisk('Editor')")).toString(), editor);
        QCOMPARE(call.run(QStringLiteral("env.findApplicationOnDisk('Missing', 'Editor.app')"))
                     .toString(),
                 editor);
        QCOMPARE(call.run(QStringLiteral("env.findApplicationOnDisk('Contents.txt')")).toString(),
                 QString());
    }
    {
        Call setUp(nullptr, RunModeApplicationSetUp);
        QCOMPARE(setUp.run(QStringLiteral("env.findApplicationOnDisk('Editor')")).toString(),
                 QString());
    }
    DVCore::AppPaths::setApplicationsFolder(QString());
}

void tst_Environment::compressReplacesExistingArchive()
{
    const QString source = m_dir->filePath(QStringLiteral("job/page.txt"));
    QVERIFY(writeAll(source, "page one"));
    const QString archive = m_dir->filePath(QStringLiteral("job.zip"));
    QVERIFY(writeAll(archive, "not a zip at all"));
    Call call;
    QVERIFY(call.run(QStringLiteral("env.compress(%1, %2)").arg(js(source), js(archive))).toBool());
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(call.run(QStringLiteral("env.uncompress(%1, %2, false)").arg(js(archive), js(out)))
                .toBool());
    QCOMPARE(readAll(out + QStringLiteral("/page.txt")), QByteArray("page one"));

    // Stored without compression.
    QVERIFY(call.run(QStringLiteral("env.compress(%1, %2, '', false)").arg(js(source), js(archive)))
                .toBool());
    QVERIFY(readAll(archive).contains("page one"));
}

void tst_Environment::compressRefusesPathItCannotClear()
{
    const QString source = m_dir->filePath(QStringLiteral("page.txt"));
    QVERIFY(writeAll(source, "page"));
    const QString archive = m_dir->filePath(QStringLiteral("taken.zip"));
    QVERIFY(writeAll(archive + QStringLiteral("/inside.txt"), "a folder holds the name"));
    Call call;
    QCOMPARE(call.run(QStringLiteral("env.compress(%1, %2)").arg(js(source), js(archive))).toBool(),
             false);
    QVERIFY(QFileInfo(archive + QStringLiteral("/inside.txt")).isFile());
}

void tst_Environment::passwordsAreTriedInTurn()
{
    const QString source = m_dir->filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeAll(source, "classified"));
    const QString archive = m_dir->filePath(QStringLiteral("secret.zip"));
    Call call;
    QVERIFY(call.run(QStringLiteral("env.compress(%1, %2, 'open sesame')").arg(js(source), js(archive)))
                .toBool());
    const QString wrongOut = m_dir->filePath(QStringLiteral("wrong"));
    QCOMPARE(call.run(QStringLiteral("env.uncompress(%1, %2, false, ['nope'])")
                          .arg(js(archive), js(wrongOut)))
                 .toBool(),
             false);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(call.run(QStringLiteral("env.uncompress(%1, %2, false, ['nope', 'open sesame'])")
                         .arg(js(archive), js(out)))
                .toBool());
    QCOMPARE(readAll(out + QStringLiteral("/secret.txt")), QByteArray("classified"));

    const QString single = m_dir->filePath(QStringLiteral("single/secret.txt"));
    QVERIFY(call.run(QStringLiteral("env.extract(%1, 'secret.txt', %2, ['', 'open sesame'])")
                         .arg(js(archive), js(single)))
                .toBool());
    QCOMPARE(readAll(single), QByteArray("classified"));
}

void tst_Environment::extractOneEntry()
{
    const QString folder = m_dir->filePath(QStringLiteral("job"));
    QVERIFY(writeAll(folder + QStringLiteral("/a.txt"), "first"));
    QVERIFY(writeAll(folder + QStringLiteral("/sub/b.txt"), "second"));
    const QString archive = m_dir->filePath(QStringLiteral("job.zip"));
    Call call;
    QVERIFY(call.run(QStringLiteral("env.compress(%1, %2)").arg(js(folder), js(archive))).toBool());
    const QString destination = m_dir->filePath(QStringLiteral("deep/er/b-copy.txt"));
    QVERIFY(writeAll(destination, "old content"));
    QVERIFY(call.run(QStringLiteral("env.extract(%1, 'job/sub/b.txt', %2)")
                         .arg(js(archive), js(destination)))
                .toBool());
    QCOMPARE(readAll(destination), QByteArray("second"));
}

void tst_Environment::extractOfMissingEntryLeavesNothing()
{
    const QString source = m_dir->filePath(QStringLiteral("a.txt"));
    QVERIFY(writeAll(source, "a"));
    const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
    Call call;
    QVERIFY(call.run(QStringLiteral("env.compress(%1, %2)").arg(js(source), js(archive))).toBool());
    const QString temp = DVCore::AppPaths::tempFolder();
    const QStringList before = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString destination = m_dir->filePath(QStringLiteral("out/none.txt"));
    QCOMPARE(call.run(QStringLiteral("env.extract(%1, 'none.txt', %2)")
                          .arg(js(archive), js(destination)))
                 .toBool(),
             false);
    QVERIFY(!QFileInfo::exists(destination));
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void tst_Environment::copy()
{
    const QString source = m_dir->filePath(QStringLiteral("in/a.pdf"));
    QVERIFY(writeAll(source, "%PDF"));
    const QString destination = m_dir->filePath(QStringLiteral("b.pdf"));
    Call call;
    QVERIFY(!call.run(QStringLiteral("env.copy(%1, %2)").arg(js(source), js(destination))).isError());
    QCOMPARE(readAll(destination), QByteArray("%PDF"));
    QVERIFY(QFileInfo::exists(source));
}

void tst_Environment::downloadFromFtp()
{
    const QString root = m_dir->filePath(QStringLiteral("ftp"));
    const QByteArray content = QByteArray(70000, 'x') + "end";
    QVERIFY(writeAll(root + QStringLiteral("/in/job.pdf"), content));
    PeerProcess peer(QStringLiteral("ftpserver.py"),
                     {root, QStringLiteral("user"), QStringLiteral("pw")});
    QVERIFY2(peer.port(), peer.errors().constData());
    const QString target = m_dir->filePath(QStringLiteral("job.pdf"));
    Call call;
    QVERIFY(call.run(QStringLiteral("env.download('ftp://user:pw@127.0.0.1:%1/in/job.pdf', %2)")
                         .arg(peer.port())
                         .arg(js(target)))
                .toBool());
    QCOMPARE(readAll(target), content);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("job.pdf")});
}

void tst_Environment::failedDownloadLeavesNoFile_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::newRow("https") << "https://127.0.0.1:%1/a.pdf" << "Unknown scheme";
    QTest::newRow("not found") << "http://127.0.0.1:%1/a.pdf" << "HTTP error 404";
}

void tst_Environment::failedDownloadLeavesNoFile()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    HttpPeer peer([](const QByteArray &) { return httpAnswer(404, "Not Found", "no such file"); });
    const QString target = m_dir->filePath(QStringLiteral("a.pdf"));
    Call call;
    QCOMPARE(call.run(QStringLiteral("env.download('%1', %2)")
                          .arg(url.arg(peer.port()), js(target)))
                 .toBool(),
             false);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
    const DVCore::LogMessage logged = call.lastLog();
    QCOMPARE(logged.operation, QStringLiteral("Download failed: ") + reason);
    QCOMPARE(int(logged.severity), -1);

    // A file already at the target keeps what it held.
    QVERIFY(writeAll(target, "earlier"));
    QCOMPARE(call.run(QStringLiteral("env.download('%1', %2)")
                          .arg(url.arg(peer.port()), js(target)))
                 .toBool(),
             false);
    QCOMPARE(readAll(target), QByteArray("earlier"));
}

void tst_Environment::downloadEndsWhenCallIsAborted()
{
    HttpPeer peer([](const QByteArray &) { return QByteArray(); });
    const QString target = m_dir->filePath(QStringLiteral("a.pdf"));
    Call call;
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        for (int i = 0; i < 2000 && peer.requests().isEmpty(); ++i)
            QThread::msleep(5);
        call.frame->setAborting();
    }));
    watchdog->start();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(call.run(QStringLiteral("env.download('http://127.0.0.1:%1/a.pdf', %2)")
                          .arg(peer.port())
                          .arg(js(target)))
                 .toBool(),
             false);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(watchdog->wait(10000));
    QCOMPARE(call.lastLog().operation, QStringLiteral("Download failed: Download aborted"));
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_MAIN(tst_Environment)
#include "tst_environment.moc"
