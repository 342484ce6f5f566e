/*
 * Runs the AppleScript compiler as a child process and turns its outcome into a bool and an error
 * text. compile() goes through waitFor() first until the process runs, then until it has ended;
 * both waits spin a local event loop, so slots such as cancel() can run meanwhile. The waits and
 * the run count are shared by the whole process, the cancel flag belongs to one object.
 */
#include "scripter/package/applescriptcompiler.h"
#include "scripthost/applescripting.h"
#include <QEventLoop>
#include <QProcess>
#include <QProgressDialog>
#include <QTimer>

namespace Scripter {

namespace {

std::atomic<int> gStartWait{AppleScriptCompiler::kDefaultStartWait};
std::atomic<int> gFinishWait{AppleScriptCompiler::kDefaultFinishWait};
std::atomic<int> gStartedRuns{0};

// Runs the loop until `done` says so, the wait passes or the cancel flag
// is set; false when the wait passed.
template <typename Done, typename Cancelled>
bool waitFor(QProcess &process, int milliseconds, Cancelled cancelled, Done done)
{
    // Checked before connecting: a start that fails at once has already emitted its signal, which
    // could no longer quit the loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::started, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer poll; // the cancel flag is set by a slot of this thread
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled())
            loop.quit();
    });
    poll.start(50);
    timer.start(milliseconds);
    // Any of the signals ends exec(), not just the awaited one, so the condition is tested again
    // and the loop re-entered while time is left.
    while (!done() && !cancelled() && timer.isActive())
        loop.exec();
    return done();
}

} // namespace

AppleScriptCompiler::AppleScriptCompiler(QWidget *window)
    : m_pWindow(window)
{
}

void AppleScriptCompiler::setWaits(int startMilliseconds, int finishMilliseconds)
{
    gStartWait = startMilliseconds > 0 ? startMilliseconds : kDefaultStartWait;
    gFinishWait = finishMilliseconds > 0 ? finishMilliseconds : kDefaultFinishWait;
}

int AppleScriptCompiler::startedRuns()
{
    return gStartedRuns;
}

// Only sets the flag; a running wait notices it at its next 50 ms poll. compile() clears it on
// entry, so an earlier cancel has no effect.
void AppleScriptCompiler::cancel()
{
    m_cancelled = true;
}

bool AppleScriptCompiler::compile(const QString &compiledPath, const QString &sourcePath, QString &error)
{
    error.clear();
    m_cancelled = false;
    QProgressDialog progress(tr("Compiling the AppleScript program..."), tr("Cancel"), 0, 0, m_pWindow);
    progress.setWindowTitle(tr("AppleScript"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    connect(&progress, &QProgressDialog::canceled, this, &AppleScriptCompiler::cancel);

    // Cancel on the dialog, or a call of cancel().
    auto cancelled = [&] { return m_cancelled || progress.wasCanceled(); };
    QProcess process;
    process.setProcessEnvironment(AppleScripting::programEnvironment());
    process.setProgram(AppleScripting::compilerProgram());
    process.setArguments({QStringLiteral("-o"), compiledPath, QStringLiteral("-d"), sourcePath});
    // Copied once, so setWaits() during the event loop changes neither this run nor the time its
    // error text names.
    const int startWait = gStartWait;
    const int finishWait = gFinishWait;
    bool started = false;
    // With the defaults, five starts that hang wait 5 x 20 s = 100 s, plus the time to end each; a
    // failed start ends its wait at once.
    for (int attempt = 0; attempt < kAttempts && !started && !cancelled(); ++attempt) {
        process.start(QIODevice::ReadWrite);
        started = waitFor(process, startWait, cancelled, [&] {
            return process.state() == QProcess::Running || process.error() == QProcess::FailedToStart;
        }) && process.state() == QProcess::Running;
        // QProcess refuses start() until it is NotRunning, so a hanging attempt is ended before
        // the next.
        if (!started && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(startWait);
        }
    }
    if (!started) {
        error = cancelled() ? tr("The compilation of the AppleScript was cancelled")
                            : QStringLiteral("Can't start osacompile");
        return false;
    }
    // Counts once per successful start, not per attempt.
    ++gStartedRuns;
    process.closeWriteChannel();
    const bool finished = waitFor(process, finishWait, cancelled,
                                  [&] { return process.state() == QProcess::NotRunning; });
    if (!finished) {
        process.kill();
        process.waitForFinished(kDefaultStartWait);
    }
    // Any text here fails the compile, even a warning with exit code 0.
    error = QString::fromUtf8(process.readAllStandardError());
    if (!finished && error.isEmpty()) {
        // A compiler that said nothing before it was ended still failed.
        error = cancelled() ? tr("The compilation of the AppleScript was cancelled")
                            : QStringLiteral("osacompile did not finish within %1 ms").arg(finishWait);
    }
    // A crash that wrote nothing would otherwise pass as success.
    if (finished && error.isEmpty() && (process.exitStatus() != QProcess::NormalExit))
        error = QStringLiteral("osacompile ended abnormally");
    return finished && error.isEmpty();
}

} // namespace Scripter
