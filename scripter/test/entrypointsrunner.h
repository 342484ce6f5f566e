#pragma once
#include "core/flow/flowobject.h"
#include "scripthost/scriptcodeandlang.h"
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <atomic>

class BaseFrameworkEnvironment;
class Connection;
class Environment;
class Job;
class QTimer;
class Wendro;

namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

namespace Scripter {

class ScripterWindow;

// The number of an entry-point test; the data of the entry-point actions.
enum ScriptTest {
    TestJobArrived = 0,
    TestTimerFired = 1,
    TestScriptExpression = 2,
    TestInitializeProcessing = 3,
    TestFinalizeProcessing = 4,
    TestCleanupAfterAbort = 5,
    TestIsPropertyValid = 6,
    TestGetLibraryForProperty = 7,
    TestFindApplicationPath = 8,
    TestIsConnectionPropertyValid = 11,
    TestGetLibraryForConnectionProperty = 12,
    TestNone = 13
};

// What a package's tests keep between runs: the application path the last
// findApplicationPath test found.
struct EnvData
{
    QString applicationPath;
};

// The one test thread of the process. initTest prepares a test on the GUI
// thread while the thread is not running; run() then calls the entry point
// through the script host, logs the outcome and frees the test's script
// objects. A test ends only when its entry point returns; an abort makes
// it return (the JavaScript interpreter is interrupted, an AppleScript
// run's program killed), so the thread is never terminated.
class EntryPointThread : public QThread
{
public:
    EntryPointThread();
    ~EntryPointThread() override;

    // GUI thread, not while running. `ticket` and `flow` stay the fixture
    // pane's; `ticket` may be null.
    void initTest(DVCore::Flow *flow, DVCore::IJT *ticket, ScriptTest test, const QString &packagePath,
                  const QString &language, const QString &program, const DVCore::FlowObject &connection,
                  QMap<QString, QString> parameters, const QString &compiledScriptPath);
    // After initTest, on the calling thread.
    QStringList getLibraryForProperty(const QString &tag);
    // Any thread: stops the running entry point of the test's language.
    void abortExecution();
    bool isJavaScript() const { return m_program.javaScript; }
    void release();
    // From the start of a test until run() has done its last step. Set on
    // the GUI thread before start(); cleared by run() last (release store),
    // so that a GUI thread that sees it cleared also sees run()'s writes.
    bool isBusy() const { return m_busy.load(std::memory_order_acquire); }
    void startTest();
    EnvData envData(const QString &packagePath) const { return m_envData.value(packagePath); }

protected:
    void run() override;

private:
    QString flowName() const;
    QString elementName() const;
    QString jobName() const;
    void logInfo(const QString &message, const QString &argument) const;
    void logError(const QString &message) const;

    BaseFrameworkEnvironment *m_pEnvironment = nullptr; // owned
    Wendro *m_pWendro = nullptr;           // owned by the environment's collector
    Job *m_pJob = nullptr;                 // likewise; null without a ticket
    Connection *m_pConnection = nullptr;   // likewise; tests 11 and 12 only
    Environment *m_pEnvObject = nullptr;   // likewise
    DVCore::Flow *m_pFlow = nullptr;       // the fixture pane's
    DVCore::IJT *m_pTicket = nullptr;      // the fixture pane's; may be null
    ScriptTest m_test = TestNone;
    ScriptCodeAndLangStruct m_program;
    QString m_packagePath;
    QMap<QString, EnvData> m_envData;
    QMap<QString, QString> m_parameters;
    std::atomic<bool> m_busy{false};
};

// Runs one entry point of a package window's program against the window's
// fixture on the test thread, and answers the property editors' requests
// for a property's library of values. GUI thread only.
class EntryPointsRunner : public QObject
{
    Q_OBJECT
public:
    explicit EntryPointsRunner(QObject *parent = nullptr);
    ~EntryPointsRunner() override;

    void runTest(ScriptTest test, ScripterWindow *window);
    void abortTest();
    // abortTest, then waits until the thread has returned (a window that
    // closes over its running test).
    void abortTestAndWait();
    bool isTestRunning() const;
    // The window of the current or last test; null before the first.
    ScripterWindow *getCurWindow() const { return m_pWindow; }
    // Refused (empty, with a warning) while a test runs: the one test
    // thread holds the running test's data.
    QStringList getLibraryForProperty(const QString &tag, ScripterWindow *window);
    EntryPointThread *thread() const { return m_pThread; }

    // Replaces the property-test dialog for tests: (choices, test, window)
    // → the chosen value, empty when cancelled. Unset: the dialog.
    using ValueChooser = std::function<QString(const QStringList &, ScriptTest, ScripterWindow *)>;
    static void setValueChooser(ValueChooser chooser);

private:
    bool prepare(ScripterWindow *window, QString &language, QString &program);
    void repeatAbort();

    EntryPointThread *m_pThread;
    QPointer<ScripterWindow> m_pWindow;
    QTimer *m_pAbortTimer;
};

} // namespace Scripter
