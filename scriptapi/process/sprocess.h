#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QJSValue>
#include <QProcess>
#include <QStringList>
#include <QVariant>

// The script class "Process": one external program driven asynchronously.
// The script starts it, feeds its standard input, reads its standard output
// and error, waits for it, ends it and receives its signals. The program is
// the first element of `arguments`, the rest are its arguments, handed over
// as a list (no shell is involved unless the script runs one).
//
// While its program may run, the process is tracked by the run frame
// (addExternalProcess), so that aborting the run ends it; nothing starts
// while the run is aborting. Releasing the object while its program runs
// kills the program. Failures are logged through the object's log
// interface; scripts see them only through results and signals.
// Used on the thread of its call.
class VESPID_EXPORT SProcess : public FrameworkObject
{
    Q_OBJECT
    // Declared for scripts; carries no value (reads as undefined).
    Q_PROPERTY(QVariant name READ name)
    Q_PROPERTY(QStringList arguments READ arguments WRITE setArguments)
    Q_PROPERTY(QString workingDirectory READ workingDirectory WRITE setWorkingDirectory)
    Q_PROPERTY(bool running READ running)
    Q_PROPERTY(int exitStatus READ exitStatus)
public:
    // Neither is owned; both may be null.
    SProcess(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
             const QStringList &arguments = QStringList());
    // Untracks the process; a program still running is killed (with the
    // warning "Process object is destroyed while process is still
    // running") and waited for up to 30 s.
    ~SProcess() override;
    SProcess(const SProcess &) = delete;
    SProcess &operator=(const SProcess &) = delete;

    // What a script's new on "Process" builds: every array argument adds
    // all its elements, every other argument its text, in order.
    static SProcess *create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                            DVCore::ILogInterface *log);

    // Moves the object to another frame (null: none); a tracked process is
    // tracked by the new frame instead of the old one.
    void setEnvironment(IFrameworkEnvironment *frame) override;

    QVariant name() const; // invalid: undefined in scripts
    QStringList arguments() const;
    void setArguments(const QStringList &arguments);
    // Written as the absolute form of the path (relative to the current
    // folder); read as an absolute path, empty when none was set.
    QString workingDirectory() const;
    void setWorkingDirectory(const QString &path);
    bool running() const; // running, not while still starting
    int exitStatus() const; // the exit code of the last finished program

    // For native callers and tests.
    QProcess *process() const { return m_pProcess; }
    // The waits of writeToStdin: one wait for progress (1000 ms), then
    // `polls` polls (100) `pollMs` apart (100 ms) before it gives up.
    void setWriteStallTimes(int waitMs, int polls, int pollMs);

public slots:
    // Nothing while the run is aborting. `environment` (entries
    // "NAME=value") becomes the program's whole environment, for this and
    // later starts.
    void start();
    void start(const QStringList &environment);
    // start(), then the text as Latin-1 bytes to standard input;
    // launchFinished once the program has taken them all.
    void launch(const QString &buffer);
    void launch(const QString &buffer, const QStringList &environment);
    // What is available, decoded by Tamsel::Encode::fromLocalText.
    QString readStdout();
    QString readStderr();
    bool canReadLineStdout();
    bool canReadLineStderr();
    // One line with its line end; empty when no line is available.
    QString readLineStdout();
    QString readLineStderr();
    void tryTerminate();
    void kill();
    // Writes the text as UTF-8 and waits until the program has taken it;
    // gives up (logged) after about 11 s without progress.
    void writeToStdin(const QString &buffer);
    // Closes standard input only, once what is pending has been written:
    // the program sees the end of its input and its output stays readable.
    void closeStdin();
    // Waits at most `seconds` (fractions allowed; 30 without argument);
    // true when the program finished (started) meanwhile. A negative time
    // waits not at all.
    bool waitForFinished();
    bool waitForFinished(double seconds);
    bool waitForStarted();
    bool waitForStarted(double seconds);

signals:
    void readyReadStdout();
    void readyReadStderr();
    // On finish and on every error of the process.
    void processExited();
    // Every time the program took standard-input bytes.
    void wroteToStdin();
    // Once all the bytes of a launch were taken.
    void launchFinished();

private slots:
    void wroteBytes(qint64 count);
    void processEnded();

private:
    bool aborting() const;
    void startProgram(const QStringList *environment);
    void launchProgram(const QString &buffer, const QStringList *environment);
    void track();
    void untrack();
    QString readChannel(QProcess::ProcessChannel channel, bool line);
    bool canReadLine(QProcess::ProcessChannel channel);

    QStringList m_Arguments;
    QProcess *m_pProcess; // owned (a child), deleted by the destructor
    qint64 m_PendingLaunchBytes = 0;
    // The frame that tracks m_pProcess now (not owned; null when none).
    IFrameworkEnvironment *m_pTrackingFrame = nullptr;
    int m_WriteWaitMs = 1000;
    int m_WritePolls = 100;
    int m_WritePollMs = 100;
};
