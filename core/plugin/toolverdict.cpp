/*
 * Turns an ended QProcess and the kept end of its standard error into a run record, and that
 * record into a reason text where empty means success. Filling and judging are separate steps, so
 * a caller can add an error answer to the record in between. The output file is looked at last,
 * once the run itself shows no fault, and the first fault found is the one reported.
 */
#include "core/plugin/toolverdict.h"
#include "core/plugin/toolprocess.h"
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace DVCore {

namespace {

// A PDF ends with its end marker, within its last 1024 bytes.
constexpr qint64 kEndMarkerReach = 1024;

} // namespace

ToolVerdict::Run ToolVerdict::of(const QProcess &process, const OutputTail *standardError)
{
    Run run;
    if (process.exitStatus() == QProcess::CrashExit) {
        run.crashed = true;
        // For a crash the exit code is taken as the signal number; exitStatus keeps its 0, so
        // judge has to test crashed before it.
        run.signal = process.exitCode();
    } else {
        run.exitStatus = process.exitCode();
    }
    if (standardError) {
        const QByteArray &bytes = standardError->bytes();
        const QByteArray note(ToolProcess::kLeftNote);
        // The last match counts, since the tool itself may have written the same words earlier. A
        // note followed by "3 processes" gives 3; with no digit after it, toInt of the empty piece
        // gives 0.
        const qsizetype at = bytes.lastIndexOf(note);
        if (at >= 0) {
            qsizetype end = at + note.size();
            while (end < bytes.size() && bytes.at(end) >= '0' && bytes.at(end) <= '9')
                ++end;
            run.leftProcesses = bytes.mid(at + note.size(), end - at - note.size()).toInt();
        }
    }
    return run;
}

QString ToolVerdict::judge(const Run &run, const QString &output, Output kind)
{
    if (run.crashed)
        return run.signal > 0 ? QStringLiteral("crashed (signal %1)").arg(run.signal)
                              : QStringLiteral("crashed");
    if (run.exitStatus != 0)
        return QStringLiteral("exit status %1").arg(run.exitStatus);
    if (!run.errorAnswer.isEmpty())
        return QStringLiteral("it answered an error to %1").arg(run.errorAnswer);
    if (run.leftProcesses > 0)
        return run.leftProcesses == 1
            ? QStringLiteral("it left 1 process running")
            : QStringLiteral("it left %1 processes running").arg(run.leftProcesses);
    return outputFault(output, kind);
}

QString ToolVerdict::outputFault(const QString &path, Output kind)
{
    if (kind == Output::None)
        return QString();
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("it wrote no result file '%1'").arg(path);
    if (info.size() == 0)
        return QStringLiteral("its result '%1' is empty").arg(path);
    if (kind != Output::Pdf)
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("its result '%1' can't be read: %2").arg(path, file.errorString());
    const qint64 size = file.size();
    // Of 5000 bytes, reading starts at 3976; a file of 1024 bytes or fewer is read from its start.
    if (size > kEndMarkerReach)
        file.seek(size - kEndMarkerReach);
    const QByteArray end = file.read(kEndMarkerReach);
    if (!end.contains("%%EOF"))
        return QStringLiteral("its result '%1' is cut (no end marker %%EOF)").arg(path);
    return QString();
}

} // namespace DVCore
