#pragma once
#include <QObject>
#include <QString>
#include <atomic>

class QWidget;

namespace Scripter {

// Compiles an AppleScript program file with the compiler program of the
// AppleScript layer (a setting, by default "/usr/bin/osacompile") while
// the GUI stays responsive: the process runs in a local event loop under a
// progress dialog whose Cancel ends it. Up to five starts, each given the
// start wait; then the finish wait. GUI thread only.
class AppleScriptCompiler : public QObject
{
    Q_OBJECT
public:
    static constexpr int kAttempts = 5;
    static constexpr int kDefaultStartWait = 20000;
    static constexpr int kDefaultFinishWait = 7200000;

    // The progress dialog is parented on `window` (may be null).
    explicit AppleScriptCompiler(QWidget *window);

    // Runs "<compiler> -o <compiled> -d <source>". True when the compiler
    // finished in time without writing to its standard error; otherwise
    // `error` says why ("Can't start osacompile", the compiler's message,
    // the overrun or the cancel).
    bool compile(const QString &compiledPath, const QString &sourcePath, QString &error);

    // 0 or less restores the defaults. For tests.
    static void setWaits(int startMilliseconds, int finishMilliseconds);
    // How many compiler runs were started in this process.
    static int startedRuns();

public slots:
    void cancel();

private:
    QWidget *m_pWindow;
    bool m_cancelled = false;
};

} // namespace Scripter
