/*
 * Exercises AppleScriptHelper with a fake runner, so no macOS scripting is needed: most scripts
 * are lines of "fake-" directives that tell the runner what to answer, how long to sleep or which
 * process to start. init() points the process-wide program, time-out and temporary folder settings
 * at a known state, and cleanup() checks for leftovers before it resets them. The runner reports
 * back through files in m_dir, such as its process id, and the tests poll these to learn that a
 * run is under way or has ended. Process state is read from /proc, so those checks mean something
 * on Linux only.
 */
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/files/applefiles.h"
#include "core/plugin/applescripthelper.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;
using TestSupport::EnvGuard;

namespace {

const QString kContext = QStringLiteral("AppleScriptHelper::osascriptCall");

QString fakeRunner()
{
    return TestSupport::dataFile(QStringLiteral("fake-osascript"));
}

// True while the process exists and has not ended (a zombie has ended).
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold a ')', so the last one is taken and the
    // state letter is two characters on. In "812 (sh) Z 1" the parenthesis is at 7 and the state
    // at 9, which is Z for a zombie.
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z'
        && line.at(close + 2) != 'X';
}

// Waits (bounded) until the process has ended.
bool waitForEnd(qint64 pid)
{
    // At most 100 pauses of 50 ms, about 5 seconds. A killed process can stay visible for a
    // moment, so one immediate look would be too strict.
    for (int i = 0; i < 100 && processAlive(pid); ++i)
        QThread::msleep(50);
    return !processAlive(pid);
}

// Waits (bounded) for a file the fake writes and returns its number.
qint64 waitForPid(const QString &path)
{
    // At most 1200 pauses of 25 ms, about 30 seconds. A result of 0 means that no number came, so
    // callers test for a value above 0.
    for (int i = 0; i < 1200; ++i) {
        const QByteArray text = TestSupport::readFile(path);
        if (!text.isEmpty())
            return text.toLongLong();
        QThread::msleep(25);
    }
    return 0;
}

} // namespace

class tst_AppleScript : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void result_data();
    void result();
    void scriptErrorComesFromStandardError();
    void failedRunIsNoSuccess_data();
    void failedRunIsNoSuccess();
    void filesTheRunnerIsGiven();
    void pathsAreEscapedInTheHelper();
    void timeoutKillsTheRunnerAndItsChildren();
    void abortFlagStopsTheRun();
    void missingRunnerFailsClearly();
    void runnerFromEnvironment();
    void holdsNoLockWhileRunning();
    void callersTimeoutStopsTheRun();
    void twoThreadsRunAtOnce();
    void hideApplicationEscapesTheName();

private:
    std::unique_ptr<QTemporaryDir> m_dir; // new for every test
};

void tst_AppleScript::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    AppleScriptHelper::setProgram(fakeRunner());
    // 0 selects the default of 36000000 ms (10 hours), as callersTimeoutStopsTheRun() confirms at
    // its end.
    AppleScriptHelper::setTimeout(0);
    // Starting from an empty folder means that a leftover found in cleanup() was made by this
    // test.
    QCOMPARE(TestSupport::entries(AppPaths::tempFolder()), QStringList());
}

void tst_AppleScript::cleanup()
{
    // No call leaves a temporary file behind, whatever its outcome.
    QCOMPARE(TestSupport::entries(AppPaths::tempFolder()), QStringList());
    // The check above has to come before this reset: pathsAreEscapedInTheHelper() switches to a
    // folder of its own, and it is that folder which must be empty then.
    AppPaths::setTempFolder(QString());
    AppleScriptHelper::setProgram(QString());
    AppleScriptHelper::setTimeout(0);
}

void tst_AppleScript::result_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one line break dropped") << "fake-result: abc\\n" << "abc";
    QTest::newRow("only the last line break") << "fake-result: abc\\n\\n" << "abc\n";
    QTest::newRow("no line break") << "fake-result: abc" << "abc";
    QTest::newRow("empty") << "return" << "";
    // The last two characters have no Latin-1 code, so this row fails if the script or its result
    // passes through an 8-bit Latin-1 step.
    QTest::newRow("not Latin-1") << QStringLiteral("fake-result: Grüße, 日本") << QStringLiteral("Grüße, 日本");
}

void tst_AppleScript::result()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    TestSupport::LogCapture capture;
    bool ok = false;
    QCOMPARE(AppleScriptHelper::osascriptCall(script, ok), expected);
    QVERIFY(ok);
    QVERIFY(capture.contains(SevDebug, "Result: " + expected, kContext));
}

void tst_AppleScript::scriptErrorComesFromStandardError()
{
    // The flag starts as the opposite of what is expected, so a call that never sets it fails the
    // test.
    bool ok = true;
    const QString text = AppleScriptHelper::osascriptCall(
        QStringLiteral("fake-error: execution error: Ärger (-2700)"), ok);
    QVERIFY(!ok);
    QCOMPARE(text, QStringLiteral("execution error: Ärger (-2700)"));
}

void tst_AppleScript::failedRunIsNoSuccess_data()
{
    QTest::addColumn<QString>("script"); // "<child>" stands for a file for a child's id
    QTest::addColumn<QString>("answer");
    // Error text keeps its final line break, whereas a successful result loses one.
    QTest::newRow("error text as it came")
        << "fake-errorline: execution error: Ärger (-2700)"
        << QStringLiteral("execution error: Ärger (-2700)\n");
    // The exit status decides: output that looks good is discarded when the runner ends with 1.
    QTest::newRow("exit 1, nothing said")
        << "fake-result: looks fine\nfake-exit: 1" << "The AppleScript runner failed: exit status 1";
    QTest::newRow("crash") << "fake-crash: " << "The AppleScript runner crashed";
    // The answer "done" is replaced too: a process that outlives the runner turns the run into a
    // failure.
    QTest::newRow("a child left running")
        << "fake-result: done\nfake-orphan: <child>"
        << "lomvard: the run left 1 process running; it was stopped\n";
}

void tst_AppleScript::failedRunIsNoSuccess()
{
    QFETCH(QString, script);
    QFETCH(QString, answer);
    const QString childFile = m_dir->filePath("child");
    script.replace("<child>", childFile);
    bool ok = true;
    QCOMPARE(AppleScriptHelper::osascriptCall(script, ok), answer);
    QVERIFY(!ok);
    // What the runner started ended with its run.
    const qint64 child = TestSupport::readFile(childFile).trimmed().toLongLong();
    // There is no waiting here: the child must be gone by the time osascriptCall() returns. Rows
    // without a child leave no number, which reads as 0.
    if (child > 0)
        QVERIFY(!processAlive(child));
}

void tst_AppleScript::filesTheRunnerIsGiven()
{
    // The runner copies the files it gets into m_dir. The originals can't be inspected after the
    // call, because the helper has removed them by then.
    EnvGuard dump("FAKE_OSASCRIPT_DUMP", m_dir->path().toUtf8());
    TestSupport::LogCapture capture;
    bool ok = false;
    QCOMPARE(AppleScriptHelper::osascriptCall("fake-result: x", ok), QStringLiteral("x"));
    QVERIFY(ok);

    QString helper;
    for (const LogMessage &m : capture.messages()) {
        // The generated name is known only from the log, and 20 is the length of "Helper script
        // path: ". If the entry is absent, helper stays empty and the prefix check below fails.
        if (m.operation.startsWith("Helper script path: "))
            helper = m.operation.mid(20);
    }
    QVERIFY(helper.startsWith(AppPaths::tempFolder() + "/WENDRO_applescript_"));
    QVERIFY(capture.contains(SevDebug, "Source script path: " + helper + "utf8", kContext));
    QVERIFY(capture.contains(SevDebug, "Result path: " + helper + "srez", kContext));
    // The script's own limit of 36000 seconds equals the default time-out of 36000000 ms.
    const QString wrapped = "with timeout of 36000 seconds\nfake-result: x\nend timeout";
    QVERIFY(capture.contains(SevDebug, "Source script: " + wrapped, kContext));

    // The helper script loads the source file, runs it and writes the result to the second file as
    // Unicode text. The comparison is byte for byte, so even the double space before POSIX counts.
    const QByteArray expectedHelper =
        "set f to a reference to  POSIX file \"" + helper.toLatin1()
        + "utf8\"\nset srez to a reference to  POSIX file \"" + helper.toLatin1()
        + "srez\"\nopen for access f\nset s to read f as Unicode text\nclose access f\n"
          "set sresult to (run script s) as Unicode text\nopen for access srez with write "
          "permission\nwrite sresult as Unicode text to srez\nclose access srez\n";
    QCOMPARE(TestSupport::readFile(m_dir->filePath("helper")), expectedHelper);
    const QByteArray script = TestSupport::readFile(m_dir->filePath("script"));
    // Despite the "utf8" at the end of its path, the source file is UTF-16 with a byte order mark,
    // matching "read f as Unicode text" in the helper script.
    QVERIFY(Tamsel::Encode::hasUtf16Bom(script));
    QCOMPARE(Tamsel::Encode::useUtf16Codec(script), wrapped);
}

void tst_AppleScript::pathsAreEscapedInTheHelper()
{
    // Quote and backslash are both special inside an AppleScript string. Unescaped, the quote
    // would end the POSIX file literal in the middle of the path.
    const QString odd = m_dir->filePath(QStringLiteral("te\"mp\\dir"));
    QVERIFY(QDir().mkpath(odd));
    AppPaths::setTempFolder(odd);
    bool ok = false;
    QCOMPARE(AppleScriptHelper::osascriptCall("fake-result: through", ok), QStringLiteral("through"));
    QVERIFY(ok);
    QCOMPARE(TestSupport::entries(odd), QStringList());
}

void tst_AppleScript::timeoutKillsTheRunnerAndItsChildren()
{
    AppleScriptHelper::setTimeout(3000);
    const QString pidFile = m_dir->filePath("pid");
    const QString childFile = m_dir->filePath("child");
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    const QString text = AppleScriptHelper::osascriptCall(
        "fake-pid: " + pidFile + "\nfake-spawn: " + childFile + "\nfake-sleep: 60", ok);
    QVERIFY(!ok);
    QCOMPARE(text, QStringLiteral("Script did not finish within 3 seconds; it was stopped"));
    // Well below the 60 seconds of sleep, so the run was cut short and did not end by itself.
    QVERIFY(clock.elapsed() < 30000);
    const qint64 runner = waitForPid(pidFile);
    const qint64 child = waitForPid(childFile);
    QVERIFY(runner > 0 && child > 0);
    QVERIFY(waitForEnd(runner));
    QVERIFY(waitForEnd(child));
}

void tst_AppleScript::abortFlagStopsTheRun()
{
    const QString pidFile = m_dir->filePath("pid");
    std::atomic<bool> abort{false};
    // The run is aborted from another thread once the script is under way.
    std::unique_ptr<QThread> aborter(QThread::create([&] {
        // If no id arrives the flag stays false; the run then ends with its sleep and the test
        // fails instead of hanging.
        if (waitForPid(pidFile) > 0)
            abort = true;
    }));
    aborter->start();
    bool ok = true;
    const QString text = AppleScriptHelper::osascriptCall(
        "fake-pid: " + pidFile + "\nfake-sleep: 60", ok, &abort);
    // The thread uses locals by reference, so it must end before a failing check can leave the
    // function.
    aborter->wait();
    QVERIFY(!ok);
    QCOMPARE(text, QStringLiteral("Script was aborted"));
    QVERIFY(waitForEnd(waitForPid(pidFile)));
}

void tst_AppleScript::missingRunnerFailsClearly()
{
    const QString missing = m_dir->filePath("no/osascript");
    AppleScriptHelper::setProgram(missing);
    TestSupport::LogCapture capture;
    bool ok = true;
    QCOMPARE(AppleScriptHelper::osascriptCall("fake-result: x", ok),
             QStringLiteral("Can't start 'osascript'"));
    QVERIFY(!ok);
    // The caller gets a short fixed text, while the full path of the runner goes to the log.
    const LogMessage error =
        capture.find(QStringLiteral("The AppleScript runner '%1' does not exist or can't be run")
                         .arg(missing));
    QCOMPARE(error.severity, SevError);
}

void tst_AppleScript::runnerFromEnvironment()
{
    // Without a program set here, the environment variable is consulted, and after that the
    // built-in path.
    AppleScriptHelper::setProgram(QString());
    {
        EnvGuard unset("LOMVARD_OSASCRIPT", QByteArray());
        QCOMPARE(AppleScriptHelper::program(), QStringLiteral("/usr/bin/osascript"));
    }
    EnvGuard runner("LOMVARD_OSASCRIPT", fakeRunner().toUtf8());
    QCOMPARE(AppleScriptHelper::program(), fakeRunner());
    bool ok = false;
    QCOMPARE(AppleScriptHelper::osascriptCall("fake-result: env", ok), QStringLiteral("env"));
    QVERIFY(ok);
    // The setting comes before the environment.
    AppleScriptHelper::setProgram(m_dir->filePath("other"));
    QCOMPARE(AppleScriptHelper::program(), m_dir->filePath("other"));
}

void tst_AppleScript::holdsNoLockWhileRunning()
{
    // An XMP update (the other mode of the process-wide DualMutex) is not
    // held up by a script that runs, however long it takes.
    const QString pidFile = m_dir->filePath("pid");
    bool otherModeFree = false;
    std::unique_ptr<QThread> prober(QThread::create([&] {
        if (waitForPid(pidFile) > 0) {
            // The runner sleeps for 3 seconds after it has written its id, so this attempt falls
            // within the run. tryLock() doesn't block, and the lock is given back only if it was
            // obtained.
            otherModeFree = DualMutex::tryLock(false);
            if (otherModeFree)
                DualMutex::unlock(false);
        }
    }));
    prober->start();
    bool ok = false;
    AppleScriptHelper::osascriptCall("fake-pid: " + pidFile + "\nfake-sleep: 3", ok);
    // otherModeFree is a plain bool, so it may be read only after the thread has ended.
    prober->wait();
    QVERIFY(ok);
    QVERIFY(otherModeFree);
}

void tst_AppleScript::callersTimeoutStopsTheRun()
{
    // The caller's time-out (a job's) applies instead of the long default.
    const QString pidFile = m_dir->filePath("pid");
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    bool timedOut = false;
    const QString result = AppleScriptHelper::osascriptCall(
        "fake-pid: " + pidFile + "\nfake-sleep: 600", ok, nullptr, 500, &timedOut);
    QVERIFY(!ok);
    QVERIFY(timedOut);
    QCOMPARE(result, QStringLiteral("Script did not finish within 0.5 seconds; it was stopped"));
    QVERIFY(clock.elapsed() < 60000);
    // A limit passed with the call leaves the process-wide setting as it was.
    QCOMPARE(AppleScriptHelper::timeout(), 36000000);
}

void tst_AppleScript::twoThreadsRunAtOnce()
{
    QString results[2];
    bool oks[2] = {false, false};
    const auto run = [&](int i) {
        // i is copied because the thread's function runs after this lambda has returned. Each
        // thread writes its own array element, so no lock is needed.
        return QThread::create([&, i] {
            results[i] = AppleScriptHelper::osascriptCall(
                QStringLiteral("fake-sleep: 0.3\nfake-result: run %1").arg(i), oks[i]);
        });
    };
    std::unique_ptr<QThread> a(run(0));
    std::unique_ptr<QThread> b(run(1));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    QVERIFY(oks[0] && oks[1]);
    QCOMPARE(results[0], QStringLiteral("run 0"));
    QCOMPARE(results[1], QStringLiteral("run 1"));
}

void tst_AppleScript::hideApplicationEscapesTheName()
{
    const QString log = m_dir->filePath("log");
    EnvGuard guard("FAKE_OSASCRIPT_LOG", log.toUtf8());
    AppleScriptHelper::hideApplication(QStringLiteral("Adobe \"Ph\\otoshop\""));
    // Each quote gains a backslash and the backslash is doubled. The comparison covers the whole
    // log, so it also shows that this script has no time-out wrapper.
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(log)),
             QStringLiteral("tell application \"System Events\"\nset visible of process \"Adobe "
                            "\\\"Ph\\\\otoshop\\\"\" to false\nend tell\n----\n"));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here for the program to link.
QTEST_MAIN(tst_AppleScript)
#include "tst_applescript.moc"
