#pragma once
#include "core/karnel_export.h"
#include <QString>

class QProcess;

namespace DVCore {

class OutputTail;

// The one judgement of an outside tool's run, for every element that hands
// a job to one (the configurators' command-line tools, the AppleScript
// runner, the preflight helper): a crash, a failing exit status, an error
// answer to any step (the save included), processes the run left behind,
// and a missing, empty or cut output each make the run a failure. A
// failed run places nothing: its caller sends the job whole to the Error
// level or the problem jobs, with the reason this gives. No state; any
// thread may call it.
class KARNEL_EXPORT ToolVerdict
{
public:
    ToolVerdict() = delete;

    // What the element knows of its tool's output.
    enum class Output {
        None, // the run has no output file to check
        File, // a file that must exist and hold something
        Pdf,  // a PDF: also whole, its end marker "%%EOF" in its last 1024 bytes
    };

    // How the run ended.
    struct Run
    {
        bool crashed = false;   // ended by a signal
        int signal = 0;         // which, when known
        int exitStatus = 0;     // of a run that ended by itself
        int leftProcesses = 0;  // processes it left running (stopped at its end)
        QString errorAnswer;    // its error answer to a step ("FinalizeProcess: …")
    };

    // The run of `process` (ended), with what it left behind as its
    // runner's note on `standardError` says (see ToolProcess).
    static Run of(const QProcess &process, const OutputTail *standardError = nullptr);

    // Empty when the run is a success and its output is sound; else the
    // reason, in the tool's terms: "crashed (signal 11)", "exit status 1",
    // "it answered an error to FinalizeProcess: …", "it left 1 process
    // running", "it wrote no result file '…'", "its result '…' is empty",
    // "its result '…' is cut (no end marker %%EOF)".
    static QString judge(const Run &run, const QString &output = QString(),
                         Output kind = Output::None);
    // The output's fault alone; empty when it is sound.
    static QString outputFault(const QString &path, Output kind);
};

} // namespace DVCore
