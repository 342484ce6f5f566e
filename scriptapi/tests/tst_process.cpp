/*
 * Runs real programs such as sh, cat and sleep through the script-facing Process API and checks
 * results, log entries and tracking. Two routes are covered: the blocking calls of the static
 * object, whose output is read back from it afterwards, and Process objects that are started,
 * waited for and read step by step. Both routes report to a frame, which tracks each running
 * program and can end it when the run aborts. Tests drive the API partly through script text,
 * where `p` is the object made by newProcess, and partly by direct C++ calls. Timing checks
 * compare against a 30 second sleep, so an early return shows that the program was cut short.
 */
#include "processtestsupport.h"
#include "scriptapi/frame/basegarbagecollector.h"
#include "scriptapi/process/sprocess.h"
#include "scriptapi/process/sprocessstatic.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <signal.h>

using ProcessTest::Call;
using ProcessTest::TrackingFrame;
using ProcessTest::Watchdog;

namespace {

const QString Sh = QStringLiteral("/bin/sh");
const QString DestroyedWarning =
    QStringLiteral("Process object is destroyed while process is still running");
// The log keeps this text and the value for %1 apart, so tests look for the unfilled template and
// compare the argument on its own.
const QString RunFailure = QStringLiteral("Failed to run external process: %1");
const QString WriteFailure = QStringLiteral("Error while writing to stdin of external process");

// True when no process with that id exists any more.
bool processGone(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the id exists. The test for a positive pid
    // comes first because kill() takes 0 and negative ids as process groups. Any error other than
    // ESRCH, such as a missing permission, means a process is still there. A child that ended but
    // was not yet reaped also still exists, so true shows that it was reaped too.
    return pid > 0 && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// The script travels as one list element, so its spaces and quotes reach sh untouched and do not
// go through parseCommandLine.
QStringList shell(const QString &script)
{
    return {Sh, QStringLiteral("-c"), script};
}

} // namespace

// Qt Test calls the private slots one by one on a single object and uses a `_data` slot to supply
// rows for the slot of the same name. There is no init(): each test that needs a frame, engine or
// log makes its own, so tracking counts and log entries start from zero.
class tst_Process : public QObject
{
    Q_OBJECT
private slots:
    void parseCommandLine_data();
    void parseCommandLine();

    void executeFeedsInputAndReturnsExitCode();
    void executeSplitsCommandText();
    void executeGivesEndOfInputWithoutText();
    void executeEncodings();
    void executeProgramIgnoringItsInput();
    void executeFailures_data();
    void executeFailures();
    void executeCrashReturnsMinusOne();
    void executeTracksItsProcess();
    void executeWhileAbortingStartsNothing();
    void abortFromWatchdogEndsRunningExecute();
    void abortFromMainThreadEndsExecuteOnJobThread();
    void abortRightAfterCheckStillEndsProgram();

    void processRunsAndReports();
    void readLines();
    void launchFeedsInputAndSignals();
    void launchOfNothingNeverFinishes();
    void writeToStdinWritesUtf8();
    void writeToStdinGivesUpWhenStalled();
    void startWithEnvironment();
    void startFailures();
    void abortingBlocksStarts();
    void tracksWhileRunning();
    void abortFromWatchdogEndsStartedProcess();
    void releasedWhileRunningKillsProgram();
    void frameEndKillsRunningProgram();
    void runningFalseWhileStarting();
    void waitsAreBounded();
    void workingDirectory();
    void startDetached();
    void createCollectsArguments();
    void setEnvironmentMovesTracking();
    void namesCarryNoValue();
};

// ---- parseCommandLine ------------------------------------------------------

void tst_Process::parseCommandLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("quoted middle") << "prog \"a b\" c" << QStringList{"prog", "a b", "c"};
    // Two adjacent quotes make a real, empty argument, whereas the empty and blank texts further
    // down give no arguments at all.
    QTest::newRow("adjacent quotes") << "prog \"\"" << QStringList{"prog", ""};
    QTest::newRow("quoted alone") << "\"x y\"" << QStringList{"x y"};
    // A quote opens a quoted part only at the start of a word. Here it follows the letter a, so it
    // is an ordinary character and the space still splits.
    QTest::newRow("quote after letter") << "a\"b c\"" << QStringList{"a\"b", "c\""};
    // Without a closing quote the opening one counts as plain text, and the rest is split at
    // spaces as usual.
    QTest::newRow("unclosed") << "a \"b c" << QStringList{"a", "\"b", "c"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blank") << " " << QStringList{};
    QTest::newRow("spaces collapse") << " a \t b  c " << QStringList{"a", "b", "c"};
    QTest::newRow("inner spaces kept") << "p \"  x  \"" << QStringList{"p", "  x  "};
    QTest::newRow("two quoted") << "\"a b\" \"c d\"" << QStringList{"a b", "c d"};
    // The quote before echo opens. The one before hi is followed by a letter and is kept as text;
    // the one after hi is followed by a space and closes the argument `echo "hi`. What is left,
    // `there"`, is an ordinary word with a quote in it.
    QTest::newRow("quote inside quoted")
        << "sh -c \"echo \"hi\" there\" end" << QStringList{"sh", "-c", "echo \"hi", "there\"", "end"};
    // The second quote is followed by b, so it does not close. The last one stands at the end of
    // the text and does, giving `a"b c` as one argument.
    QTest::newRow("quote not followed by space") << "x \"a\"b c\"" << QStringList{"x", "a\"b c"};
    QTest::newRow("no shell meaning") << "rm -rf $HOME; echo" << QStringList{"rm", "-rf", "$HOME;", "echo"};
}

void tst_Process::parseCommandLine()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(SProcessStatic::parseCommandLine(text), expected);
}

// ---- execute -----------------------------------------------------------------

void tst_Process::executeFeedsInputAndReturnsExitCode()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // cat ends only when its input ends, so reaching `exit 3` shows both that "abc" was written
    // and that the input was closed after it.
    QCOMPARE(call.run(QStringLiteral("Process.execute([\"/bin/sh\",\"-c\",\"cat; exit 3\"], \"abc\")"))
                 .toInt(),
             3);
    // The output is not part of the return value: it stays on the static object after the call and
    // is read from there.
    QCOMPARE(call.run(QStringLiteral("Process.stdout")).toString(), QStringLiteral("abc"));
    QCOMPARE(call.run(QStringLiteral("Process.stderr")).toString(), QString());
    QVERIFY(!guard.fired());
}

void tst_Process::executeSplitsCommandText()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // The quoted part stays one argument, so sh gets three words: the path, -c and the whole
    // script. Split at its spaces, sh would take `echo` alone as the script and the exit code
    // would not be 7.
    QCOMPARE(call.run(QStringLiteral(
                          "Process.execute('/bin/sh -c \"echo out; echo err >&2; exit 7\"')"))
                 .toInt(),
             7);
    QCOMPARE(call.statics.standardOutput(), QStringLiteral("out\n"));
    QCOMPARE(call.statics.standardError(), QStringLiteral("err\n"));
    // The text form with an input text.
    QCOMPARE(call.run(QStringLiteral("Process.execute('/bin/sh -c \"tr a-z A-Z\"', 'shout')"))
                 .toInt(),
             0);
    QCOMPARE(call.run(QStringLiteral("Process.stdout")).toString(), QStringLiteral("SHOUT"));
    // An argument list is handed over as it is: no shell sees it.
    QCOMPARE(call.statics.executeCommand({QStringLiteral("/bin/echo"), QStringLiteral("$HOME;"),
                                          QStringLiteral("`id`")}),
             0);
    // echo prints its arguments joined by one space. A shell would have replaced $HOME, ended the
    // command at the semicolon and run id; the literal text shows that none of this happened.
    QCOMPARE(call.statics.standardOutput(), QStringLiteral("$HOME; `id`\n"));
    QVERIFY(!guard.fired());
}

void tst_Process::executeGivesEndOfInputWithoutText()
{
    // A program that reads its input ends instead of waiting for more.
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // With an input left open, cat would block and "done" would not be printed, so this call
    // returns only because the input is closed even when no text is given.
    QCOMPARE(call.run(QStringLiteral("Process.execute(['/bin/sh', '-c', 'cat; echo done'])")).toInt(),
             0);
    QVERIFY(!guard.fired());
    QCOMPARE(call.statics.standardOutput(), QStringLiteral("done\n"));
}

void tst_Process::executeEncodings()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // The input text goes as Latin-1: "é" is one byte.
    QCOMPARE(call.statics.executeCommand(shell(QStringLiteral("wc -c")), QStringLiteral("\u00e9")),
             0);
    // In UTF-8 the same letter would be the two bytes C3 A9 and the count would be 2. The result
    // is trimmed because wc ends its line with a newline and may pad the number.
    QCOMPARE(call.statics.standardOutput().trimmed(), QStringLiteral("1"));
    // Output is decoded by its look: valid UTF-8 as UTF-8.
    QCOMPARE(call.statics.executeCommand(shell(QStringLiteral("printf 'caf\\303\\251'"))), 0);
    // The shell's printf turns the octal escapes 303 and 251 into the bytes C3 A9, the UTF-8 form
    // of é. Read as Latin-1 they would come back as two characters instead of one.
    QCOMPARE(call.statics.standardOutput(), QStringLiteral("caf\u00e9"));
    QVERIFY(!guard.fired());
}

void tst_Process::executeProgramIgnoringItsInput()
{
    // The program ends before taking its input: the write fails, and the
    // result is still its exit code.
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // 4 * 1024 * 1024 is 4194304 characters, one byte each in Latin-1. That is far more than a
    // pipe normally holds, so the write cannot be complete when the program exits.
    const QString big(4 * 1024 * 1024, QLatin1Char('x'));
    QCOMPARE(call.statics.executeCommand(shell(QStringLiteral("exit 5")), big), 5);
    QVERIFY(!guard.fired());
}

void tst_Process::executeFailures_data()
{
    // Each row gives a script that must fail and the argument expected in the logged error. The
    // argument is the command joined by spaces, so the first three rows, which have nothing to
    // run, expect an empty one.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("argument");
    QTest::newRow("empty list") << "Process.execute([])" << "";
    QTest::newRow("empty text") << "Process.execute('  ')" << "";
    QTest::newRow("empty program") << "Process.execute([''], 'x')" << "";
    QTest::newRow("missing program")
        << "Process.execute(['/nonexistent/program', 'a'])" << "/nonexistent/program a";
}

void tst_Process::executeFailures()
{
    QFETCH(QString, script);
    QFETCH(QString, argument);
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // This successful run leaves "old" in both outputs. Without it, the empty outputs checked at
    // the end would prove nothing; with it, they show that a failed call clears what the one
    // before it left.
    QCOMPARE(call.statics.executeCommand(shell(QStringLiteral("echo old; echo old >&2"))), 0);
    // Capturing begins after the successful run, so the messages searched belong to the failing
    // call.
    TestSupport::LogCapture capture;
    QCOMPARE(call.run(script).toInt(), -1);
    QVERIFY2(capture.contains(DVCore::SevError, RunFailure, argument), qPrintable(capture.dump()));
    QCOMPARE(call.statics.standardOutput(), QString());
    QCOMPARE(call.statics.standardError(), QString());
    QCOMPARE(call.frame->trackedCount(), 0);
    QVERIFY(!guard.fired());
}

void tst_Process::executeCrashReturnsMinusOne()
{
    // A killed program did not succeed, whatever code the library reports.
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // The shell kills itself with signal 9 after writing a line. What was written before the kill
    // must still be collected, although the result is -1.
    QCOMPARE(call.statics.executeCommand(shell(QStringLiteral("echo partial; kill -9 $$"))), -1);
    QCOMPARE(call.statics.standardOutput(), QStringLiteral("partial\n"));
    QVERIFY(!guard.fired());
}

void tst_Process::executeTracksItsProcess()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    QCOMPARE(call.statics.executeCommand(shell(QStringLiteral("exit 0"))), 0);
    // One addition matched by one removal shows that the program was tracked while it ran and let
    // go afterwards. The count of 0 alone would also hold if it had not been tracked at all.
    QCOMPARE(call.frame->additions(), 1);
    QCOMPARE(call.frame->removals(), 1);
    QCOMPARE(call.frame->trackedCount(), 0);
    QVERIFY(!guard.fired());
}

void tst_Process::executeWhileAbortingStartsNothing()
{
    Call call;
    QCOMPARE(call.statics.executeCommand(shell(QStringLiteral("echo kept"))), 0);
    // The flag is set only after a good run, so there is output to keep. A refused call leaves
    // that output as it was, unlike a failed start, which empties it; the additions stay at 1
    // because nothing new was tracked.
    call.frame->setAborting();
    QCOMPARE(call.run(QStringLiteral("Process.execute(['/bin/sh', '-c', 'exit 0'])")).toInt(), -1);
    QCOMPARE(call.frame->additions(), 1);
    QCOMPARE(call.statics.standardOutput(), QStringLiteral("kept\n"));
}

void tst_Process::abortFromWatchdogEndsRunningExecute()
{
    // The script's thread waits in execute; the watchdog thread aborts the
    // run as soon as the program is tracked.
    Call call;
    // The third argument makes the watchdog abort as soon as a program is tracked, instead of
    // acting only as a time limit as in the other tests.
    Watchdog watchdog(call.frame.get(), 20000, true);
    QElapsedTimer timer;
    timer.start();
    const int result = call.statics.executeCommand({QStringLiteral("sleep"), QStringLiteral("30")});
    const qint64 took = timer.elapsed();
    // The watchdog works on its own thread, so the test waits for it to finish before asking
    // whether it fired.
    QVERIFY(watchdog.wait(20000));
    QVERIFY(watchdog.fired());
    QCOMPARE(result, -1);
    // The sleep would last 30000 ms on its own, so anything below 15000 means that the abort ended
    // it.
    QVERIFY2(took < 15000, qPrintable(QString::number(took)));
    QCOMPARE(call.frame->trackedCount(), 0);
    // Later calls start nothing.
    QCOMPARE(call.run(QStringLiteral("Process.execute(['/bin/sh', '-c', 'exit 0'])")).toInt(), -1);
    QCOMPARE(call.frame->additions(), 1);
}

void tst_Process::abortFromMainThreadEndsExecuteOnJobThread()
{
    // As in the server: the call runs on a job thread with objects of its
    // own, the watchdog (here the test's thread) aborts it.
    auto frame = std::make_unique<TrackingFrame>();
    // These values are written on the job thread and read on the test's thread, hence the atomics.
    std::atomic<int> result{0};
    std::atomic<int> later{0};
    std::atomic<qint64> took{0};
    std::unique_ptr<QThread> job(QThread::create([&] {
        // The static object is made inside the thread function so that it, and the processes it
        // runs, belong to the job thread. QProcess objects must be used on the thread they live
        // in.
        SProcessStatic statics(frame.get());
        QElapsedTimer timer;
        timer.start();
        result = statics.executeCommand(shell(QStringLiteral("echo started; sleep 30")));
        took = timer.elapsed();
        later = statics.executeCommand(shell(QStringLiteral("exit 0")));
    }));
    job->start();
    // Aborting before the program is tracked would make the call refuse to start it, and the
    // additions would be 0 instead of 1.
    QVERIFY(frame->waitForAddition(20000));
    // The flag has to be set before the kill. In the other order the job thread could return from
    // the first call and start the second program before it sees the abort.
    frame->setAborting();
    QVERIFY(frame->killAllExternalProcesses());
    // The thread must have ended before the results are read and before the frame and the locals
    // it refers to go out of scope.
    QVERIFY(job->wait(20000));
    QCOMPARE(result.load(), -1);
    QCOMPARE(later.load(), -1);
    QVERIFY2(took.load() < 15000, qPrintable(QString::number(took.load())));
    QCOMPARE(frame->additions(), 1);
    QCOMPARE(frame->trackedCount(), 0);
}

void tst_Process::abortRightAfterCheckStillEndsProgram()
{
    // The abort lands between the first look at the flag and the tracking
    // of the new program: the program is ended all the same.
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    QElapsedTimer timer;
    timer.start();
    // With 1, the first look at the flag still says "not aborting" and later ones see the abort.
    // The program therefore does get started, and it is the look after tracking that has to end
    // it.
    call.frame->abortAfterChecks(1);
    QCOMPARE(call.statics.executeCommand({QStringLiteral("sleep"), QStringLiteral("30")}), -1);
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!guard.fired());

    // The same timing for a Process object, whose start() returns at once. The end is seen through
    // waitForFinished, whose limit of 10 seconds is well below the 30 the program would take.
    Call second;
    Watchdog secondGuard(second.frame.get(), 20000);
    SProcess *process = second.newProcess({QStringLiteral("sleep"), QStringLiteral("30")});
    timer.restart();
    second.frame->abortAfterChecks(1);
    process->start();
    QVERIFY(process->waitForFinished(10));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!secondGuard.fired());
}

// ---- Process objects ---------------------------------------------------------

void tst_Process::processRunsAndReports()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    call.newProcess(shell(QStringLiteral("echo out; echo err >&2; exit 4")));
    // The handlers are connected before start() so that no signal is missed. The counters are
    // global script variables and keep their values from one run() to the next.
    call.run(QStringLiteral("var exited = 0, outs = 0, errs = 0;"
                            "p.processExited.connect(function() { exited++; });"
                            "p.readyReadStdout.connect(function() { outs++; });"
                            "p.readyReadStderr.connect(function() { errs++; });"
                            "p.start();"));
    QVERIFY(call.run(QStringLiteral("p.waitForFinished(10)")).toBool());
    QCOMPARE(call.run(QStringLiteral("p.readStdout()")).toString(), QStringLiteral("out\n"));
    QCOMPARE(call.run(QStringLiteral("p.readStderr()")).toString(), QStringLiteral("err\n"));
    QCOMPARE(call.run(QStringLiteral("p.exitStatus")).toInt(), 4);
    QCOMPARE(call.run(QStringLiteral("exited")).toInt(), 1);
    // Output may arrive in one piece or several, so only a lower bound holds for the read signals.
    // The exit is reported exactly once per run.
    QVERIFY(call.run(QStringLiteral("outs")).toInt() >= 1);
    QVERIFY(call.run(QStringLiteral("errs")).toInt() >= 1);
    QVERIFY(!call.run(QStringLiteral("p.running")).toBool());
    // The same object runs again with changed arguments.
    call.run(QStringLiteral("p.arguments = ['/bin/sh', '-c', 'exit 6']; p.start();"));
    QVERIFY(call.run(QStringLiteral("p.waitForFinished()")).toBool());
    QCOMPARE(call.run(QStringLiteral("p.exitStatus")).toInt(), 6);
    // The connection made before the first run still works after the restart, so the count goes
    // from 1 to 2.
    QCOMPARE(call.run(QStringLiteral("exited")).toInt(), 2);
    // A list property of a Process object serves as a command.
    QCOMPARE(call.run(QStringLiteral("Process.execute(p.arguments)")).toInt(), 6);
    QVERIFY(!guard.fired());
}

void tst_Process::readLines()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // The doubled backslashes leave \n for the shell's printf to turn into line ends. Standard
    // output is then two full lines plus "rest" without a line end, and standard error is one full
    // line.
    SProcess *process = call.newProcess(shell(QStringLiteral("printf 'a\\nb\\nrest'; printf 'e\\n' >&2")));
    process->start();
    QVERIFY(process->waitForFinished(10));
    QVERIFY(call.run(QStringLiteral("p.canReadLineStdout()")).toBool());
    QCOMPARE(call.run(QStringLiteral("p.readLineStdout()")).toString(), QStringLiteral("a\n"));
    QCOMPARE(call.run(QStringLiteral("p.readLineStderr()")).toString(), QStringLiteral("e\n"));
    QVERIFY(!call.run(QStringLiteral("p.canReadLineStderr()")).toBool());
    QCOMPARE(call.run(QStringLiteral("p.readLineStdout()")).toString(), QStringLiteral("b\n"));
    QVERIFY(!call.run(QStringLiteral("p.canReadLineStdout()")).toBool());
    // An unfinished line is not handed out by the line reader and not lost either: the call gives
    // an empty text, and readStdout() below still returns "rest".
    QCOMPARE(call.run(QStringLiteral("p.readLineStdout()")).toString(), QString());
    QCOMPARE(call.run(QStringLiteral("p.readStdout()")).toString(), QStringLiteral("rest"));
    QVERIFY(!guard.fired());
}

void tst_Process::launchFeedsInputAndSignals()
{
    // closeStdin ends the program's input only: the program finishes and
    // its output can still be read.
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    call.newProcess({QStringLiteral("cat")});
    // launch() starts the program and passes the text as its input. closeStdin() must follow,
    // because cat runs until its input ends and the wait below would otherwise time out.
    call.run(QStringLiteral("var finished = 0, wrote = 0;"
                            "p.launchFinished.connect(function() { finished++; });"
                            "p.wroteToStdin.connect(function() { wrote++; });"
                            "p.launch('hello \\u00e9');"
                            "p.closeStdin();"));
    QVERIFY(call.run(QStringLiteral("p.waitForFinished(10)")).toBool());
    QCOMPARE(call.run(QStringLiteral("p.exitStatus")).toInt(), 0);
    // launchFinished tells that the launch text has been written, not that the program ended. The
    // next test shows the difference: cat ends there too, but without text the signal does not
    // come.
    QCOMPARE(call.run(QStringLiteral("finished")).toInt(), 1);
    QVERIFY(call.run(QStringLiteral("wrote")).toInt() >= 1);
    // Latin-1 on the way in; one byte E9 is no UTF-8 and comes back as is.
    QCOMPARE(call.run(QStringLiteral("p.readStdout()")).toString(), QStringLiteral("hello \u00e9"));
    QVERIFY(!guard.fired());
}

void tst_Process::launchOfNothingNeverFinishes()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    call.newProcess({QStringLiteral("cat")});
    call.run(QStringLiteral("var finished = 0;"
                            "p.launchFinished.connect(function() { finished++; });"
                            "p.launch('', ['A=1']);"
                            "p.closeStdin();"));
    QVERIFY(call.run(QStringLiteral("p.waitForFinished(10)")).toBool());
    QCOMPARE(call.run(QStringLiteral("finished")).toInt(), 0);
    QVERIFY(!guard.fired());
}

void tst_Process::writeToStdinWritesUtf8()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    SProcess *process = call.newProcess({QStringLiteral("cat")});
    process->start();
    QVERIFY(process->waitForStarted(10));
    // The euro sign does not exist in Latin-1, the encoding launch() uses, so this text comes back
    // whole only if it is written as UTF-8: 3 bytes for caf, 2 for é, 1 for the space and 3 for
    // the sign, 9 in all.
    call.run(QStringLiteral("p.writeToStdin('caf\\u00e9 \\u20ac'); p.closeStdin();"));
    QVERIFY(process->waitForFinished(10));
    QCOMPARE(process->readStdout(), QStringLiteral("caf\u00e9 \u20ac"));
    QVERIFY(!call.log.contains(WriteFailure));
    QVERIFY(!guard.fired());
}

void tst_Process::writeToStdinGivesUpWhenStalled()
{
    // A program that never reads: once the pipe is full nothing moves and
    // the write gives up with a logged error.
    Call call;
    Watchdog guard(call.frame.get(), 30000);
    SProcess *process = call.newProcess({QStringLiteral("sleep"), QStringLiteral("30")});
    // The short times let the write give up well within the 10000 ms checked below; they have to
    // be in place before the write begins.
    process->setWriteStallTimes(100, 3, 50);
    process->start();
    QVERIFY(process->waitForStarted(10));
    QElapsedTimer timer;
    timer.start();
    // The text must be larger than the pipe can take. A short one would fit into the pipe and be
    // accepted although the program does not read it.
    process->writeToStdin(QString(4 * 1024 * 1024, QLatin1Char('x')));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(call.log.find(WriteFailure).severity, DVCore::SevError);
    process->kill();
    QVERIFY(process->waitForFinished(10));
    // Writing to a program that has ended fails at once.
    const int before = int(call.log.messages().size());
    process->writeToStdin(QStringLiteral("late"));
    // Exactly one more message: the late write logs its failure once and does not repeat it while
    // waiting.
    QCOMPARE(call.log.messages().size(), before + 1);
    QVERIFY(!guard.fired());
}

void tst_Process::startWithEnvironment()
{
    // The given entries are the whole environment, for later starts too.
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    SProcess *process = call.newProcess({QStringLiteral("/usr/bin/env")});
    call.run(QStringLiteral("p.start(['A=1', 'B=two words']);"));
    QVERIFY(process->waitForFinished(10));
    // The comparison is exact, so an inherited variable such as PATH would make it fail.
    QCOMPARE(process->readStdout(), QStringLiteral("A=1\nB=two words\n"));
    call.run(QStringLiteral("p.start();"));
    QVERIFY(process->waitForFinished(10));
    // The output of the first run was already taken by the read above, so this text comes from the
    // second run alone.
    QCOMPARE(process->readStdout(), QStringLiteral("A=1\nB=two words\n"));
    QVERIFY(!guard.fired());
}

void tst_Process::startFailures()
{
    Call call;
    // No arguments at all is a different failure from an empty program name, which follows below:
    // each has its own message, and neither leads to tracking.
    SProcess *process = call.newProcess({});
    call.run(QStringLiteral("p.start();"));
    QCOMPARE(call.log.find(QStringLiteral("Path for executable is empty")).severity,
             DVCore::SevError);
    QCOMPARE(call.frame->additions(), 0);

    process->setArguments({QString(), QStringLiteral("x,y")});
    call.run(QStringLiteral("p.start();"));
    const DVCore::LogMessage message =
        call.log.find(QStringLiteral("Failed to start external process: %11 - Error: %12"));
    QCOMPARE(message.severity, DVCore::SevError);
    // The values of %11 and %12, commas inside each made underscores.
    QVERIFY2(message.argument.startsWith(QStringLiteral(" x_y,")), qPrintable(message.argument));
    // The comma separates the value for %11 from the one for %12, so a comma inside a value would
    // shift the parts. The argument "x,y" becomes "x_y"; the leading space is what joins it to the
    // empty program name.
    QCOMPARE(message.argument.count(QLatin1Char(',')), 1);
    // The part checked above, " x_y,", is 5 characters long, so a longer text means that the error
    // description for %12 is not empty.
    QVERIFY(message.argument.size() > 5);
    QCOMPARE(call.frame->additions(), 0);
    QVERIFY(!process->running());
}

void tst_Process::abortingBlocksStarts()
{
    Call call;
    SProcess *process = call.newProcess(shell(QStringLiteral("exit 0")));
    call.frame->setAborting();
    // All four ways to start are tried: start and launch, each with and without an environment
    // list.
    call.run(QStringLiteral("p.start(); p.start(['A=1']); p.launch('x'); p.launch('x', []);"));
    QCOMPARE(process->process()->state(), QProcess::NotRunning);
    QCOMPARE(call.frame->additions(), 0);
    QVERIFY(!call.log.contains(QStringLiteral("Path for executable is empty")));
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("m"));
    QCOMPARE(call.run(QStringLiteral("Process.startDetached('/bin/sh -c \"touch %1\"')").arg(marker))
                 .toBool(),
             false);
    // A refusal because of the abort is silent. An error here would blame the script for a run
    // that was ended from outside.
    QVERIFY(call.log.messages().isEmpty());
    QVERIFY(!QFile::exists(marker));
}

void tst_Process::tracksWhileRunning()
{
    Call call;
    Watchdog guard(call.frame.get(), 20000);
    // `read line` blocks until input arrives or ends. That keeps the program alive until
    // closeStdin() below, so the tracking check cannot come too late.
    SProcess *process = call.newProcess(shell(QStringLiteral("read line; exit 0")));
    process->start();
    QVERIFY(call.frame->tracks(process->process()));
    process->closeStdin();
    QVERIFY(process->waitForFinished(10));
    QVERIFY(!call.frame->tracks(process->process()));
    // A program that fails to start later is no longer tracked either.
    process->setArguments({QStringLiteral("/nonexistent/program")});
    call.run(QStringLiteral("var exited = 0; p.processExited.connect(function() { exited++; });"
                            "p.start();"));
    QVERIFY(!process->waitForStarted(10));
    // A start that fails also emits processExited, so a script waiting for that signal is not left
    // hanging.
    QCOMPARE(call.run(QStringLiteral("exited")).toInt(), 1);
    QVERIFY(!call.frame->tracks(process->process()));
    // Comparing the two counts covers both runs: whatever was added for the failed start has been
    // removed again.
    QCOMPARE(call.frame->additions(), call.frame->removals());
    QVERIFY(!guard.fired());
}

void tst_Process::abortFromWatchdogEndsStartedProcess()
{
    Call call;
    SProcess *process = call.newProcess({QStringLiteral("sleep"), QStringLiteral("30")});
    // Made before start(), the watchdog is already waiting when the program becomes tracked.
    Watchdog watchdog(call.frame.get(), 20000, true);
    QElapsedTimer timer;
    timer.start();
    process->start();
    // The wait ends after 15 seconds at the latest, half of the sleep, so true can only come from
    // the abort.
    QVERIFY(process->waitForFinished(15));
    QVERIFY(watchdog.wait(20000));
    QVERIFY(watchdog.fired());
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!call.frame->tracks(process->process()));
    // No new start while the run is aborting.
    process->start();
    QCOMPARE(process->process()->state(), QProcess::NotRunning);
}

void tst_Process::releasedWhileRunningKillsProgram()
{
    Call call;
    SProcess *process = call.newProcess({QStringLiteral("sleep"), QStringLiteral("30")});
    process->start();
    QVERIFY(process->waitForStarted(10));
    const qint64 pid = process->process()->processId();
    QVERIFY(call.frame->tracks(process->process()));
    // The frame forgets the process before it is destroyed.
    bool trackedWhenDestroyed = true;
    TrackingFrame *frame = call.frame.get();
    QProcess *inner = process->process();
    // QObject emits destroyed from its destructor, on this same thread, so the handler runs inside
    // the delete below. It uses the pointer only as a key to look up. The flag starts as true, so
    // the test also fails if the handler is not called.
    connect(inner, &QObject::destroyed, this, [&] { trackedWhenDestroyed = frame->tracks(inner); });
    QElapsedTimer timer;
    timer.start();
    delete process;
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(!trackedWhenDestroyed);
    QCOMPARE(call.log.find(DestroyedWarning).severity, DVCore::SevWarning);
    QVERIFY(processGone(pid));
    // The object has left the frame's collector too, although it was deleted directly and not by
    // the frame.
    QCOMPARE(call.collectorCount(), 0);
}

void tst_Process::frameEndKillsRunningProgram()
{
    // The log is declared outside the inner block because the frame's end destroys the processes,
    // and they still write to it then.
    RecordingLog log;
    qint64 pid = 0;
    {
        auto frame = std::make_unique<TrackingFrame>();
        auto *process = new SProcess(frame.get(), &log, {QStringLiteral("sleep"), QStringLiteral("30")});
        process->start();
        QVERIFY(process->waitForStarted(10));
        // The id has to be taken while the program runs: QProcess reports 0 once it has ended.
        pid = process->process()->processId();
        // A finished one is released without a word.
        auto *done = new SProcess(frame.get(), &log, shell(QStringLiteral("exit 0")));
        done->start();
        QVERIFY(done->waitForFinished(10));
    }
    // Two objects were released but only one message was logged, the one for the program that was
    // still running.
    QCOMPARE(log.messages().size(), 1);
    QCOMPARE(log.find(DestroyedWarning).severity, DVCore::SevWarning);
    QVERIFY(processGone(pid));
}

void tst_Process::runningFalseWhileStarting()
{
    Call call;
    SProcess *process = call.newProcess({QStringLiteral("sleep"), QStringLiteral("30")});
    process->start();
    // The starting state can be over before this line is reached, so the check is made only when
    // the state is really seen.
    if (process->process()->state() == QProcess::Starting)
        QVERIFY(!call.run(QStringLiteral("p.running")).toBool());
    QVERIFY(process->waitForStarted(10));
    QVERIFY(call.run(QStringLiteral("p.running")).toBool());
    process->kill();
    QVERIFY(process->waitForFinished(10));
    QVERIFY(!call.run(QStringLiteral("p.running")).toBool());
}

void tst_Process::waitsAreBounded()
{
    Call call;
    SProcess *process = call.newProcess({QStringLiteral("sleep"), QStringLiteral("30")});
    process->start();
    QVERIFY(call.run(QStringLiteral("p.waitForStarted(10)")).toBool());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!call.run(QStringLiteral("p.waitForFinished(0.5)")).toBool());
    const qint64 took = timer.elapsed();
    // 0.5 is in seconds, so about 500 ms should pass. The lower limit of 450 leaves room for
    // coarse timers, the upper one for a busy machine.
    QVERIFY2(took >= 450 && took < 3000, qPrintable(QString::number(took)));
    // A negative time does not wait at all (-1 ms would wait without limit).
    timer.restart();
    QVERIFY(!call.run(QStringLiteral("p.waitForFinished(-0.001)")).toBool());
    QVERIFY(!call.run(QStringLiteral("p.waitForFinished(-1)")).toBool());
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    call.run(QStringLiteral("p.tryTerminate();"));
    QVERIFY(process->waitForFinished(10));
    // sleep does not handle the termination signal, so it dies of it and Qt reports a crash exit,
    // not a normal one.
    QCOMPARE(process->process()->exitStatus(), QProcess::CrashExit);
}

void tst_Process::workingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // The current directory belongs to the whole test program, so it is remembered here and put
    // back below before the temporary folder is removed.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    Call call;
    SProcess *process = call.newProcess({QStringLiteral("pwd")});
    QCOMPARE(call.run(QStringLiteral("p.workingDirectory")).toString(), QString());
    call.run(QStringLiteral("p.workingDirectory = 'sub';"));
    // Going back before the property is read shows that 'sub' was made absolute when it was
    // assigned. Resolved later, it would point into the previous directory.
    QVERIFY(QDir::setCurrent(previous));
    const QString expected = QDir(dir.path()).absoluteFilePath(QStringLiteral("sub"));
    QCOMPARE(call.run(QStringLiteral("p.workingDirectory")).toString(), expected);
    process->start();
    QVERIFY(process->waitForFinished(10));
    // The temporary folder may be reached through a symbolic link, and pwd may print the resolved
    // path. Comparing canonical paths makes both forms equal.
    QCOMPARE(QDir(process->readStdout().trimmed()).canonicalPath(), QDir(expected).canonicalPath());
}

void tst_Process::startDetached()
{
    Call call;
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("detached"));
    QVERIFY(call.run(QStringLiteral("Process.startDetached('/bin/sh -c \"echo it ran > %1\"')")
                         .arg(marker))
                .toBool());
    // The shell creates the file for the redirection before echo writes to it, so existence alone
    // could be seen too early; the size shows that the command really ran.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && QFileInfo(marker).size() > 0, 10000);
    // A detached program is not tracked, so the frame has nothing to end when the run aborts.
    QCOMPARE(call.frame->additions(), 0);
    QVERIFY(!call.run(QStringLiteral("Process.startDetached('')")).toBool());
    QVERIFY(!call.run(QStringLiteral("Process.startDetached('/nonexistent/program')")).toBool());
}

void tst_Process::createCollectsArguments()
{
    Call call;
    const QJSValueList values{call.engine.toScriptValue(QStringList{"/bin/sh", "-c"}),
                              QJSValue(3), QJSValue(QStringLiteral("exit 3"))};
    std::unique_ptr<SProcess> process(SProcess::create(values, nullptr, &call.log));
    // The list inside the first value is flattened into its two elements, and the number 3 becomes
    // the text "3".
    QCOMPARE(process->arguments(), (QStringList{"/bin/sh", "-c", "3", "exit 3"}));
    std::unique_ptr<SProcess> none(SProcess::create({}, nullptr, &call.log));
    QVERIFY(none->arguments().isEmpty());
    // Made in a call, it is the call's object.
    SProcess *owned = SProcess::create({QJSValue(QStringLiteral("true"))}, call.frame.get(),
                                       &call.log);
    QCOMPARE(call.collectorCount(), 1);
    QCOMPARE(owned->arguments(), QStringList{QStringLiteral("true")});
}

void tst_Process::setEnvironmentMovesTracking()
{
    Call call;
    TrackingFrame second;
    SProcess *process = call.newProcess({QStringLiteral("sleep"), QStringLiteral("30")});
    process->start();
    QVERIFY(call.frame->tracks(process->process()));
    // The program is running at this point: its tracking moves to the other frame without a
    // restart.
    process->setEnvironment(&second);
    QVERIFY(!call.frame->tracks(process->process()));
    QVERIFY(second.tracks(process->process()));
    // The second frame now ends it.
    QVERIFY(second.killAllExternalProcesses());
    QVERIFY(process->waitForFinished(10));
    // `second` is declared after `call` and is destroyed first, so the process leaves it and is
    // deleted while both frames still exist.
    process->setEnvironment(nullptr);
    delete process;
    QCOMPARE(second.trackedCount(), 0);
}

void tst_Process::namesCarryNoValue()
{
    Call call;
    SProcess *process = call.newProcess({});
    QCOMPARE(process->objectName(), QStringLiteral("Process"));
    // The object name is set for Qt, but scripts see no `name` property, neither on an object nor
    // on the static one.
    QVERIFY(call.run(QStringLiteral("p.name")).isUndefined());
    QVERIFY(call.run(QStringLiteral("Process.name")).isUndefined());
    QCOMPARE(call.run(QStringLiteral("typeof p.arguments")).toString(), QStringLiteral("object"));
}

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// below for the slots to be found.
QTEST_MAIN(tst_Process)
#include "tst_process.moc"
