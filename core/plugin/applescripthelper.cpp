#include "core/plugin/applescripthelper.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/fileautocleaner.h"
#include "core/plugin/toolprocess.h"
#include "core/plugin/toolverdict.h"
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>

namespace DVCore {

namespace {

const QString kContext = QStringLiteral("AppleScriptHelper::osascriptCall");
const QString kDefaultProgram = QStringLiteral("/usr/bin/osascript");
constexpr int kDefaultTimeout = 36000000; // ten hours
constexpr int kStartWait = 20000;
constexpr int kStartAttempts = 5;
constexpr int kPoll = 100;
constexpr int kHideTimeout = 60000;

QMutex s_settingsMutex; // guards s_program
QString s_program;
std::atomic<int> s_timeout{kDefaultTimeout};

QString openFailure(const QString &path)
{
    log_debug(QStringLiteral("Can't open file: ") + path, kContext);
    return QStringLiteral("Can't open file '") + path + QLatin1Char('\'');
}

// Creates `path` (which must not exist) owner-only and writes `bytes`.
bool writeNewFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written;
}

// The most of a script's result that is read: a runner that writes more is
// a failure, not the server's memory.
constexpr qint64 kResultBytes = 64 * 1024 * 1024;

} // namespace

QString AppleScriptHelper::program()
{
    {
        QMutexLocker locker(&s_settingsMutex);
        if (!s_program.isEmpty())
            return s_program;
    }
    const QString fromEnvironment = qEnvironmentVariable("LOMVARD_OSASCRIPT");
    return fromEnvironment.isEmpty() ? kDefaultProgram : fromEnvironment;
}

void AppleScriptHelper::setProgram(const QString &path)
{
    QMutexLocker locker(&s_settingsMutex);
    s_program = path;
}

int AppleScriptHelper::timeout()
{
    return s_timeout.load();
}

void AppleScriptHelper::setTimeout(int milliseconds)
{
    s_timeout = milliseconds > 0 ? milliseconds : kDefaultTimeout;
}

QString AppleScriptHelper::escapeString(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

QString AppleScriptHelper::osascriptCall(const QString &script, bool &ok,
                                         const std::atomic<bool> *abort, int timeoutMs,
                                         bool *timedOutAnswer)
{
    ok = false;
    if (timedOutAnswer)
        *timedOutAnswer = false;
    // The helper file reserves a unique base name in the private temporary
    // folder; the other two files share it.
    const QString folder = AppPaths::tempFolder();
    QTemporaryFile helper(folder + QStringLiteral("/WENDRO_applescript_XXXXXX"));
    if (folder.isEmpty() || !helper.open())
        return openFailure(helper.fileTemplate());
    const QString helperPath = QFileInfo(helper.fileName()).absoluteFilePath();
    const QString scriptPath = helperPath + QStringLiteral("utf8");
    const QString resultPath = helperPath + QStringLiteral("srez");
    FileAutoCleaner cleaner(QStringList{helperPath, scriptPath, resultPath}, nullptr);

    const QString wrapped = QStringLiteral("with timeout of 36000 seconds\n") + script
        + QStringLiteral("\nend timeout");
    if (!writeNewFile(scriptPath, Tamsel::Encode::toUtf16(wrapped)))
        return openFailure(scriptPath);

    log_debug(QStringLiteral("Source script path: ") + scriptPath, kContext);
    log_debug(QStringLiteral("Helper script path: ") + helperPath, kContext);
    log_debug(QStringLiteral("Result path: ") + resultPath, kContext);
    log_debug(QStringLiteral("Source script: ") + wrapped, kContext);

    const QString helperHead = QStringLiteral("set f to a reference to  POSIX file \"")
        + escapeString(scriptPath)
        + QStringLiteral("\"\nset srez to a reference to  POSIX file \"")
        + escapeString(resultPath)
        + QStringLiteral("\"\nopen for access f\nset s to read f as Unicode text");
    const QString helperTail = QStringLiteral(
        "\nclose access f\nset sresult to (run script s) as Unicode text\nopen for access srez "
        "with write permission\nwrite sresult as Unicode text to srez\nclose access srez\n");
    const QByteArray head = Tamsel::Encode::toLatin1(helperHead);
    const QByteArray tail = Tamsel::Encode::toLatin1(helperTail);
    if (helper.write(head) != head.size() || helper.write(tail) != tail.size()
        || !helper.flush())
        return openFailure(helperPath);
    helper.close();
    log_debug(QStringLiteral("Helper script: ") + helperHead + helperTail, kContext);

    const QString runner = program();
    const QFileInfo runnerInfo(runner);
    if (!runnerInfo.isFile() || !runnerInfo.isExecutable()) {
        log_error(QStringLiteral("The AppleScript runner '%1' does not exist or can't be run")
                      .arg(runner),
                  kContext);
        return QStringLiteral("Can't start 'osascript'");
    }

    // Its error text is read as it comes; only its end is kept. Declared
    // before the process, which may still read while it is destroyed.
    OutputTail errorOutput;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    // What the runner starts ends with its run.
    QString runnerProgram = runner;
    QStringList startedArguments{helperPath};
    ToolProcess::ownRun(process, runnerProgram, startedArguments);
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { errorOutput.append(process.readAllStandardError()); });
    bool timedOut = false;
    bool aborted = false;
    const qint64 limit = timeoutMs > 0 ? timeoutMs : timeout();
    // No process-wide lock is held while the runner runs: the runner is a
    // process of its own, and a hung one must not hold up anything else.
    bool started = false;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        process.start(runnerProgram, startedArguments, QIODevice::ReadWrite);
        started = process.waitForStarted(kStartWait);
        if (!started) {
            process.kill();
            if (process.state() != QProcess::NotRunning)
                process.waitForFinished(kStartWait);
        }
    }
    if (!started)
        return QStringLiteral("Can't start 'osascript'");
    process.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning) {
        if (abort && abort->load()) {
            aborted = true;
            break;
        }
        const qint64 left = limit - clock.elapsed();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        process.waitForFinished(static_cast<int>(std::min<qint64>(left, kPoll)));
    }
    if (timedOut || aborted)
        ToolProcess::stop(process);
    errorOutput.append(process.readAllStandardError());

    if (timedOutAnswer)
        *timedOutAnswer = timedOut;
    if (timedOut)
        return QStringLiteral("Script did not finish within %1 seconds; it was stopped")
            .arg(limit / 1000.0);
    if (aborted)
        return QStringLiteral("Script was aborted");
    // The runner's error text is the answer as it came (its end when it
    // was long); without one, how the run ended says why it failed.
    if (!errorOutput.isEmpty())
        return Tamsel::Encode::fromUtf8(errorOutput.text());
    const ToolVerdict::Run run = ToolVerdict::of(process, &errorOutput);
    if (run.crashed)
        return QStringLiteral("The AppleScript runner crashed");
    const QString failure = ToolVerdict::judge(run);
    if (!failure.isEmpty())
        return QStringLiteral("The AppleScript runner failed: %1").arg(failure);

    QFile resultFile(resultPath);
    if (!resultFile.open(QIODevice::ReadOnly))
        return openFailure(resultPath);
    if (resultFile.size() > kResultBytes)
        return QStringLiteral("The script's result is larger than %1 bytes").arg(kResultBytes);
    QString result = Tamsel::Encode::fromEncoding("UTF-16BE", resultFile.readAll());
    resultFile.close();
    if (result.endsWith(QLatin1Char('\n')))
        result.chop(1);
    log_debug(QStringLiteral("Result: ") + result, kContext);
    ok = true;
    return result;
}

void AppleScriptHelper::hideApplication(const QString &name)
{
    const QString script = QStringLiteral("tell application \"System Events\"\n")
        + QStringLiteral("set visible of process \"") + escapeString(name)
        + QStringLiteral("\" to false\n") + QStringLiteral("end tell");
    bool ok = false;
    osascriptCall(script, ok, nullptr, kHideTimeout);
}

} // namespace DVCore
