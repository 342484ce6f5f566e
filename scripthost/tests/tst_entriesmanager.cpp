// The entries manager and the JavaScript component: entry points with
// their arguments and result conversions, the commit after jobArrived,
// script errors in the log, persistent elements, stopping a running
// script, the jobs' temporary folders, timers and the AppleScript handler
// extraction.
#include "scripthost/tests/hosttestsupport.h"
#include "scripthost/qsaobjectsfactory.h"
#include "scripthost/qsascripting.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/job/job.h"
#include "core/files/filehandler.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/transfer/timerthread.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace FlowTest;

namespace {

using TestManager = HostTest::EntriesManager;

// The smallest timer that can be created: its tick does nothing, because timers() is concerned
// only with the interval, given in milliseconds.
class IdleTimer : public DVCore::TimerThread
{
public:
    explicit IdleTimer(unsigned long interval) : DVCore::TimerThread(interval) {}
    void onTimer() override {}
};

// Sets just the code and the language flag. The AppleScript test fills its own struct, with the
// flag off.
ScriptCodeAndLangStruct javaScript(const QString &code)
{
    ScriptCodeAndLangStruct script;
    script.code = code;
    script.javaScript = true;
    return script;
}

// Lists plain files only, sorted by name. An empty or missing folder gives an empty list, so the
// tests can ask for emptiness directly.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// The second item of a log argument list ("a,b,c").
QString item(const QString &argument, int index)
{
    // The index counts from 0, and one past the end gives an empty string. Splitting at commas is
    // enough because a comma inside an item is logged as an underscore, as listenerMessages()
    // checks.
    return argument.split(QLatin1Char(',')).value(index);
}

} // namespace

// One manager serves the whole class, as the registered instance, while each test gets a fresh
// flow, log and frame from init(). A test makes its element and job over these, calls an entry
// point, and looks at the returned value and at the log. Changes to files wait for
// finishEntryPoint(), so a test that checks files has to call it.
class tst_EntriesManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void jobArrivedSendsTheJobOnAfterTheCommit();
    void scriptErrorNamesTheUsersLine();
    void listenerMessages();
    void resultConversions_data();
    void resultConversions();
    void connectionEntryPointsGetTheConnection();
    void persistentStateEvaluatesTheSourceOnce();
    void persistentInterpreterRefusesAnotherThread();
    void persistentSourceThatFailedIsEvaluatedAgain();
    void stopEndsTheRunningScriptAndTheNextCallRuns();
    void stopOfOneFrameLeavesTheOtherCall();
    void callsOnTwoThreadsAtOnce();
    void tempFoldersCountPerElement();
    void tempFolderWithoutRoot();
    void timers();
    void secondManagerLeavesTheInstance();
    void appleScriptHandler_data();
    void appleScriptHandler();
    void appleScriptFindApplicationPathWithoutHandlerRunsNothing();
    void finishEntryPointMovesProblemJobsAndRemovesMarkedFiles_data();
    void finishEntryPointMovesProblemJobsAndRemovesMarkedFiles();

private:
    // A job over a new job file in the input folder; the job owns its ticket.
    Job *newJob(const QString &name = "report.pdf");
    // The frame is a parameter because several tests give a call a frame of its own, some of them
    // on another thread. Flow and log are those of the current test.
    Wendro *newElement(BaseFrameworkEnvironment *frame);

    // Holds everything the class writes for the manager: the temporary folders, the global data
    // file and the problem job folders. It is shared by all tests, so their file names must not
    // collide.
    QTemporaryDir m_root;
    // The manager is given this log once, for the whole run. Messages about entry points are
    // looked up in m_log instead, which comes with the element.
    RecordingLog m_managerLog;
    // Created in initTestCase() and not used after finalize() in cleanupTestCase().
    TestManager *m_manager = nullptr;
    std::unique_ptr<FlowFixture> m_fixture;
    // New for each test, so contains() and find() cannot meet a message from an earlier one.
    std::unique_ptr<RecordingLog> m_log;
    std::unique_ptr<BaseFrameworkEnvironment> m_frame;
};

void tst_EntriesManager::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The first manager made becomes the registered instance; later ones do not replace it. The
    // global data file is expected in the folder given as second argument as soon as the
    // constructor is done.
    m_manager = new TestManager(m_root.filePath("temp"), m_root.path(), &m_managerLog);
    QCOMPARE(BaseEntriesManager::instance(), m_manager);
    QVERIFY(QFileInfo::exists(m_root.filePath("UserGlobalData.xml")));
}

void tst_EntriesManager::cleanupTestCase()
{
    IFrameworkEntriesManager::finalize();
    QVERIFY(!BaseEntriesManager::instance());
}

// The manager gets a plain pointer to the fixture's flow, so the fixture has to be there first;
// cleanup() takes the pointer back before the flow goes.
void tst_EntriesManager::init()
{
    m_fixture = std::make_unique<FlowFixture>();
    m_manager->setFlow(m_fixture->flow.get());
    m_log = std::make_unique<RecordingLog>();
    m_frame = newFrame();
}

void tst_EntriesManager::cleanup()
{
    // The frame goes first, while the flow and the log that its jobs and elements were made with
    // still exist. m_log is left for the next init() to replace.
    m_frame.reset();
    m_manager->setFlow(nullptr);
    m_fixture.reset();
}

// The file is made first, since the ticket is looked up by its path. It uses the current test's
// fixture, frame and log, so it works only between init() and cleanup().
Job *tst_EntriesManager::newJob(const QString &name)
{
    const QString path = m_fixture->makeJob(m_fixture->in, name, "2");
    return new Job(m_fixture->ticketOf(path), m_frame.get(), m_log.get(), true);
}

Wendro *tst_EntriesManager::newElement(BaseFrameworkEnvironment *frame)
{
    return new Wendro(m_fixture->flow.get(), "2", frame, nullptr, m_log.get());
}

void tst_EntriesManager::jobArrivedSendsTheJobOnAfterTheCommit()
{
    Job *job = newJob();
    const QString path = job->getPath();
    Wendro *s = newElement(m_frame.get());
    // The script has type annotations, which plain JavaScript does not know, next to a ?: whose
    // colon must stay. "sent Script true" can come back only if the two are told apart. The last
    // argument is null: no state is kept for a later call.
    const QString result = m_manager->jobArrived(
        s, job,
        javaScript("// Sends the job on its first connection.\n"
                   "function jobArrived(s : Wendro, job : Job) : String\n"
                   "{\n"
                   "    var connections : ConnectionList = s.getOutConnections();\n"
                   "    var folder : Dir = new Dir(s.getElementName() == 'Script' ? '/' : '/tmp');\n"
                   "    job.sendTo(connections.at(0), job.getPath());\n"
                   "    return 'sent ' + s.getElementName() + ' ' + folder.exists;\n"
                   "}\n"),
        nullptr);
    QCOMPARE(result, QString("sent Script true"));
    // The log keeps the message template and its arguments apart, so the search is for the text
    // with %1 still in it.
    const DVCore::LogMessage executing = m_log->find("Executing %1 entry point");
    QCOMPARE(executing.severity, DVCore::SevProgress);
    QCOMPARE(executing.argument, QString("jobArrived"));
    // Nothing moves before the commit.
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(namesIn(m_fixture->outA).isEmpty());
    // sendTo() in the script only recorded the move; this call carries it out. The target is outA
    // because the script chose connection 0.
    m_manager->finishEntryPoint(m_frame.get(), m_fixture->flow.get(), m_log.get());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(namesIn(m_fixture->outA).size(), 1);
    // Only the end of the name is compared, so the file may get a prefix on its way.
    QVERIFY(namesIn(m_fixture->outA).first().endsWith("report.pdf"));
}

// The throw stands on the sixth line of the text as the user wrote it. The typed declarations
// ahead of it must not shift the count, whatever is done to them before the script runs.
void tst_EntriesManager::scriptErrorNamesTheUsersLine()
{
    Job *job = newJob();
    Wendro *s = newElement(m_frame.get());
    const QString result = m_manager->jobArrived(
        s, job,
        javaScript("function jobArrived(s : Wendro, job : Job) {\n"
                   "    var a : Number = 1;\n"
                   "    var b = 2;\n"
                   "    var c = 3;\n"
                   "    var d = 4;\n"
                   "    throw new Error('bad value, try again');\n"
                   "}\n"),
        nullptr);
    QCOMPARE(result, QString());
    // The numbers in the template do not follow the order of the sentence: %11 is the first
    // argument, the error's text, %12 the line and %13 the script's name.
    const DVCore::LogMessage error = m_log->find("Error in line %12 of script %13: %11");
    QCOMPARE(error.severity, DVCore::SevError);
    QCOMPARE(item(error.argument, 0), QString("Error: bad value_ try again"));
    QCOMPARE(item(error.argument, 1), QString("6"));
}

// Covers both forms of onError(): text, script and line for JavaScript, and code, description,
// position and source text for AppleScript. Arguments are joined with commas, so the commas inside
// them become underscores; otherwise the later items would move up.
void tst_EntriesManager::listenerMessages()
{
    RecordingLog log;
    ScriptListener listener(&log);
    listener.onError("Unexpected token, line end", "my,script", 7);
    listener.onError(-1728, "no such object, sorry", 0, "get name, of job");
    const QList<DVCore::LogMessage> messages = log.messages();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).severity, DVCore::SevError);
    QCOMPARE(messages.at(0).operation, QString("Error in line %12 of script %13: %11"));
    QCOMPARE(messages.at(0).argument, QString("Unexpected token_ line end,7,my_script"));
    QCOMPARE(messages.at(1).severity, DVCore::SevError);
    QCOMPARE(messages.at(1).operation,
             QString("Error executing script: code <%11>, description <%12>, source position "
                     "<%13>, source text <%14>"));
    // The position counts from 1.
    QCOMPARE(messages.at(1).argument, QString("-1728,no such object_ sorry,1,get name_ of job"));
}

// The body is put into a function with the parameters a0, a1 and a2, so a row can test what
// arrives in each place. The expected QVariant also fixes the type the result is converted to.
void tst_EntriesManager::resultConversions_data()
{
    QTest::addColumn<QString>("entryPoint");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QVariant>("expected");
    // A function that returns nothing gives an empty string, not the text "undefined". The same
    // missing result is false for a validity check and an empty list for a library, as rows below
    // show.
    QTest::newRow("jobArrived, nothing") << "jobArrived" << "" << QVariant(QString());
    QTest::newRow("jobArrived, number") << "jobArrived" << "return 7;" << QVariant(QString("7"));
    QTest::newRow("timerFired, text") << "timerFired" << "return 'tick';" << QVariant(QString("tick"));
    QTest::newRow("isPropertyValid, nothing") << "isPropertyValid" << "" << QVariant(false);
    // True only if the tag arrives as the second argument and the value as the third, both as
    // strings.
    QTest::newRow("isPropertyValid, tag check")
        << "isPropertyValid" << "return a1 == 'Size' && a2 == '12';" << QVariant(true);
    QTest::newRow("library list")
        << "getLibraryForProperty" << "return ['A4', a1];" << QVariant(QStringList{"A4", "Size"});
    QTest::newRow("library, nothing")
        << "getLibraryForProperty" << "" << QVariant(QStringList());
    // The method call works only if a0 arrives as a usable environment object; on anything else it
    // would raise an error.
    QTest::newRow("initializeProcessing")
        << "initializeProcessing" << "return a0.getServerName() !== undefined;" << QVariant(true);
    QTest::newRow("findApplicationPath")
        << "findApplicationPath" << "return a1 ? '/opt/app' : '/usr/app';"
        << QVariant(QString("/opt/app"));
}

// Picks the manager's method by the row's name. A row with a name that has no branch leaves the
// result invalid, so the comparison fails instead of passing unnoticed.
void tst_EntriesManager::resultConversions()
{
    QFETCH(QString, entryPoint);
    QFETCH(QString, body);
    QFETCH(QVariant, expected);
    ScriptCodeAndLangStruct script =
        javaScript(QString("function %1(a0, a1, a2) { %2 }").arg(entryPoint, body));
    Wendro *s = newElement(m_frame.get());
    auto *e = new Environment(m_frame.get(), m_log.get());
    QVariant result;
    if (entryPoint == "jobArrived")
        result = m_manager->jobArrived(s, newJob(), script, nullptr);
    else if (entryPoint == "timerFired")
        result = m_manager->timerFired(s, script, nullptr);
    else if (entryPoint == "isPropertyValid")
        result = m_manager->isPropertyValid(script, s, "Size", "12");
    else if (entryPoint == "getLibraryForProperty")
        result = m_manager->getLibraryForProperty(script, s, "Size");
    else if (entryPoint == "initializeProcessing")
        result = m_manager->initializeProcessing(e, script, nullptr);
    else if (entryPoint == "findApplicationPath")
        result = m_manager->findApplicationPath(script, e, true);
    QCOMPARE(result, expected);
    QCOMPARE(m_log->find("Executing %1 entry point").argument, entryPoint);
}

void tst_EntriesManager::connectionEntryPointsGetTheConnection()
{
    Wendro *s = newElement(m_frame.get());
    auto *list = qobject_cast<ConnectionList *>(s->getOutConnections());
    QVERIFY(list);
    // Index 1 is the second connection, "To B". Asking for the first would not show whether the
    // entry point gets the connection it was called with.
    auto *c = qobject_cast<Connection *>(list->at(1));
    QVERIFY(c);
    ScriptCodeAndLangStruct script = javaScript(
        "function getLibraryForConnectionProperty(s, c, tag) { return [c.getName(), tag]; }\n"
        "function isConnectionPropertyValid(s, c, tag, value) {\n"
        "    return c.getName() == 'To B' && value == 'yes';\n"
        "}\n");
    QCOMPARE(m_manager->getLibraryForConnectionProperty(script, s, c, "Hold"),
             QStringList({"To B", "Hold"}));
    QVERIFY(m_manager->isConnectionPropertyValid(script, s, c, "Hold", "yes"));
    // The same call with another value must give false, which shows that the result depends on the
    // value passed and is not simply true for any script that runs.
    QVERIFY(!m_manager->isConnectionPropertyValid(script, s, c, "Hold", "no"));
}

void tst_EntriesManager::persistentStateEvaluatesTheSourceOnce()
{
    // The three parts tell a kept interpreter from a fresh one. Kept, the second call gives
    // 1/2/xx. Evaluating the source again in the same interpreter would give 2/1/xx, because
    // evaluations goes up and count is reset.
    ScriptCodeAndLangStruct script =
        javaScript("var evaluations = (typeof evaluations == 'undefined' ? 0 : evaluations) + 1;\n"
                   "var count = 0;\n"
                   "function timerFired(s) {\n"
                   "    ++count;\n"
                   "    persistent = persistent + 'x';\n"
                   "    return evaluations + '/' + count + '/' + persistent;\n"
                   "}\n");
    // Carries the interpreter, its factory and the persistent value from call to call, so it must
    // outlive all the calls that share it.
    ScriptPersistentState state;
    // Each call has a frame of its own, as each timer tick does.
    {
        auto frame = newFrame();
        QCOMPARE(m_manager->timerFired(newElement(frame.get()), script, &state), QString("1/1/x"));
    }
    QVERIFY(state.interpreter);
    QVERIFY(state.factory);
    QVERIFY(state.persistent);
    QCOMPARE(state.persistent->toString(), QString("x"));
    {
        auto frame = newFrame();
        QCOMPARE(m_manager->timerFired(newElement(frame.get()), script, &state),
                 QString("1/2/xx"));
        // The first frame is gone by now, so the kept factory must have been given the frame of
        // this call; script objects would otherwise be made in a destroyed one.
        QCOMPARE(state.factory->environment(), frame.get());
    }
    QCOMPARE(state.persistent->toString(), QString("xx"));
}

// The first call creates the interpreter on the test's thread and so ties the state to it. A call
// from elsewhere is refused with an empty result and a log message.
void tst_EntriesManager::persistentInterpreterRefusesAnotherThread()
{
    ScriptCodeAndLangStruct script = javaScript("function timerFired(s) { return 'ran'; }");
    ScriptPersistentState state;
    QCOMPARE(m_manager->timerFired(newElement(m_frame.get()), script, &state), QString("ran"));
    QString other;
    QThread *thread = QThread::create([&] {
        auto frame = newFrame();
        other = m_manager->timerFired(newElement(frame.get()), script, &state);
    });
    thread->start();
    // The wait comes before other is read and before the state is used again, so the two threads
    // never touch them at once.
    QVERIFY(thread->wait(30000));
    delete thread;
    QCOMPARE(other, QString());
    QVERIFY(m_log->contains("Cannot run %1 entry point: the element's script runs on another thread"));
    // The refusal has left the state alone: its own thread can go on using it.
    QCOMPARE(m_manager->timerFired(newElement(m_frame.get()), script, &state), QString("ran"));
}

void tst_EntriesManager::persistentSourceThatFailedIsEvaluatedAgain()
{
    const QString blocker = m_root.filePath("blocker");
    TestSupport::writeFileOrFail(blocker, "x");
    // The blocker file works as a switch: while it exists, evaluating the source throws.
    // timerFired is assigned in a statement after the throw on purpose, since a function
    // declaration would be hoisted and exist even after the failure.
    ScriptCodeAndLangStruct script =
        javaScript(QString("if (File.exists('%1')) throw 'not ready';\n"
                           "var timerFired = function(s) { return 'ready'; };\n")
                       .arg(blocker));
    ScriptPersistentState state;
    QCOMPARE(m_manager->timerFired(newElement(m_frame.get()), script, &state), QString());
    QVERIFY(m_log->contains("Error in line %12 of script %13: %11"));
    // A half-evaluated interpreter is not kept. If it were, the second call would skip the source
    // and find no timerFired in it.
    QVERIFY(!state.interpreter);
    QVERIFY(QFile::remove(blocker));
    QCOMPARE(m_manager->timerFired(newElement(m_frame.get()), script, &state), QString("ready"));
    QVERIFY(state.interpreter);
}

void tst_EntriesManager::stopEndsTheRunningScriptAndTheNextCallRuns()
{
    // Only the first call loops, after a log message that tells the other thread the script is
    // really running. Later calls return their number, which shows whether the globals survived
    // the stop.
    ScriptCodeAndLangStruct script = javaScript("var calls = 0;\n"
                                                "function timerFired(s) {\n"
                                                "    ++calls;\n"
                                                "    if (calls == 1) {\n"
                                                "        s.log(1, 'looping');\n"
                                                "        while (true) {}\n"
                                                "    }\n"
                                                "    return 'call ' + calls;\n"
                                                "}\n");
    ScriptPersistentState state;
    std::atomic<bool> done{false};
    // Waits up to 15 seconds for the message, then asks for the stop every 10 ms until the call
    // has returned. Both loops are bounded, so a script that never starts does not hang this
    // thread.
    QThread *stopper = QThread::create([&] {
        for (int i = 0; i < 3000 && !m_log->contains("looping"); ++i)
            QThread::msleep(5);
        for (int i = 0; i < 3000 && !done; ++i) {
            m_manager->javaScriptComponent()->stopExecution();
            QThread::msleep(10);
        }
    });
    stopper->start();
    const QString first = m_manager->timerFired(newElement(m_frame.get()), script, &state);
    done = true;
    // The stopper may make one more request just after the call returned. Waiting for it here
    // keeps such a late request from ending the next call.
    QVERIFY(stopper->wait(30000));
    delete stopper;
    QCOMPARE(first, QString());
    QVERIFY(m_log->contains("Execution of %1 entry point was stopped"));
    // A stop has a message of its own and must not also appear as a script error.
    QVERIFY(!m_log->contains("Error in line %12 of script %13: %11"));
    // The same interpreter runs the next call normally.
    QCOMPARE(m_manager->timerFired(newElement(m_frame.get()), script, &state), QString("call 2"));
    // Stopping while nothing runs does nothing.
    m_manager->javaScriptComponent()->stopExecution();
    QCOMPARE(m_manager->timerFired(newElement(m_frame.get()), script, &state), QString("call 3"));
}

void tst_EntriesManager::stopOfOneFrameLeavesTheOtherCall()
{
    // Two calls run at once on two threads; stopping the first one's frame
    // ends only that one.
    auto loopFrame = newFrame();
    auto otherFrame = newFrame();
    // Never ends by itself, so its return proves that the stop reached it. The other script is
    // busy for 300 ms, long enough for stop requests to fall into its run.
    ScriptCodeAndLangStruct loop = javaScript("function timerFired(s) { while (true) {} }");
    ScriptCodeAndLangStruct wait = javaScript("function timerFired(s) {\n"
                                              "    var end = Date.now() + 300;\n"
                                              "    while (Date.now() < end) {}\n"
                                              "    return 'finished';\n"
                                              "}\n");
    // Starts with a text the call cannot return, so an empty result at the end comes from the
    // stopped call and not from one that never finished.
    QString loopResult = "unset";
    QString otherResult;
    std::atomic<bool> loopDone{false};
    QThread *loopThread = QThread::create([&] {
        loopResult = m_manager->timerFired(newElement(loopFrame.get()), loop, nullptr);
        loopDone = true;
    });
    loopThread->start();
    QThread *otherThread = QThread::create(
        [&] { otherResult = m_manager->timerFired(newElement(otherFrame.get()), wait, nullptr); });
    otherThread->start();
    // Repeated because the first requests may come before the script has started; the result for
    // loopFrame is ignored for the same reason. A null frame stands for no call at all, so it must
    // return false and not stop everything.
    for (int i = 0; i < 3000 && !loopDone; ++i) {
        QVERIFY(!m_manager->stopExecution(nullptr));
        m_manager->stopExecution(loopFrame.get());
        QThread::msleep(10);
    }
    QVERIFY(loopThread->wait(30000));
    QVERIFY(otherThread->wait(30000));
    delete loopThread;
    delete otherThread;
    QCOMPARE(loopResult, QString());
    QCOMPARE(otherResult, QString("finished"));
}

void tst_EntriesManager::callsOnTwoThreadsAtOnce()
{
    ScriptCodeAndLangStruct script =
        javaScript("function timerFired(s) { var n = 0; for (var i = 0; i < 2000; ++i) n += i;"
                   " return s.getElementName() + n; }");
    // Each thread appends to its own list, so no lock is needed, and the lists are read only after
    // both waits.
    QStringList results[2];
    auto body = [&](int index) {
        for (int i = 0; i < 20; ++i) {
            // Each call has a new frame and no persistent state, so the threads share just the
            // manager, the flow, the script and the log.
            auto frame = newFrame();
            results[index].append(
                m_manager->timerFired(newElement(frame.get()), script, nullptr));
        }
    };
    QThread *first = QThread::create(body, 0);
    QThread *second = QThread::create(body, 1);
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    delete first;
    delete second;
    for (const QStringList &list : results) {
        QCOMPARE(list.size(), 20);
        // 0 + 1 + ... + 1999 is 2000 * 1999 / 2 = 1999000, put after the element's name. A call
        // that was disturbed by the other thread would give another text or none.
        for (const QString &result : list)
            QCOMPARE(result, QString("Script1999000"));
    }
}

// The last part of the path counts up from 1 for each element id: three requests for 12 give 1, 2
// and 3, and 13 begins at 1 again. The folder is created at once and marked in the frame, so the
// script can use it until the commit deletes it.
void tst_EntriesManager::tempFoldersCountPerElement()
{
    Job *job = newJob();
    const QString temp = m_root.filePath("temp");
    const QString first = m_manager->getTempFolderForJob(job->ticket(), "12", m_frame.get());
    const QString second = m_manager->getTempFolderForJob(job->ticket(), "12", m_frame.get());
    const QString third = m_manager->getTempFolderForJob(job->ticket(), "12", m_frame.get());
    QCOMPARE(first, temp + "/5/ScriptElement/12/1");
    QCOMPARE(second, temp + "/5/ScriptElement/12/2");
    QCOMPARE(third, temp + "/5/ScriptElement/12/3");
    QVERIFY(QFileInfo(first).isDir());
    QCOMPARE(m_manager->getTempFolderForJob(job->ticket(), "13", m_frame.get()),
             temp + "/5/ScriptElement/13/1");
    QVERIFY(m_frame->getRemovedFiles().contains(first));
    QVERIFY(m_frame->getRemovedFiles().contains(third));
    // The commit removes them.
    m_manager->finishEntryPoint(m_frame.get(), m_fixture->flow.get(), m_log.get());
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(!QFileInfo::exists(third));
}

void tst_EntriesManager::tempFolderWithoutRoot()
{
    RecordingLog log;
    // Not the registered instance: the program's manager stays.
    TestManager other(QString(), m_root.path(), &log);
    QCOMPARE(BaseEntriesManager::instance(), m_manager);
    Job *job = newJob();
    QCOMPARE(other.getTempFolderForJob(job->ticket(), "12", m_frame.get()), QString());
    // Without a root there is no folder, so nothing may be marked for removal either.
    QVERIFY(m_frame->getRemovedFiles().isEmpty());
}

// The manager's interval is in seconds, the timer's own in milliseconds. 0 means that no timer is
// registered for this pair of ids; setting an interval then has no effect and creates no entry.
void tst_EntriesManager::timers()
{
    QCOMPARE(m_manager->getTimerInterval("5", "2"), 0);
    m_manager->setTimerInterval("5", "2", 90); // nothing registered: nothing happens
    QCOMPARE(m_manager->getTimerInterval("5", "2"), 0);
    IdleTimer first(1500);
    m_manager->registerTimer("5", "2", &first);
    QCOMPARE(m_manager->getTimerInterval("5", "2"), 1); // fraction dropped
    m_manager->setTimerInterval("5", "2", 90);
    QCOMPARE(m_manager->getTimerInterval("5", "2"), 90);
    // The new interval must reach the timer itself: 90 seconds are 90000 ms.
    QCOMPARE(first.interval(), 90000UL);
    // A second timer for the same ids takes the place of the first: 30000 ms are read as 30, not
    // the 90 set before.
    IdleTimer second(30000);
    m_manager->registerTimer("5", "2", &second);
    QCOMPARE(m_manager->getTimerInterval("5", "2"), 30);
    QCOMPARE(m_manager->getTimerInterval("5", "3"), 0);
    // The script sees its element's timer.
    Wendro *s = newElement(m_frame.get());
    QCOMPARE(s->getTimerInterval(), 30);
}

void tst_EntriesManager::secondManagerLeavesTheInstance()
{
    RecordingLog log;
    auto *second = new TestManager(m_root.filePath("temp2"), m_root.path(), &log);
    QCOMPARE(BaseEntriesManager::instance(), m_manager);
    // Deleting a manager that is not the registered one must leave the registration as it is, or
    // the rest of the program would lose its manager.
    delete second;
    QCOMPARE(BaseEntriesManager::instance(), m_manager);
}

// The handler column holds the text from the opening line to the closing line; it is empty where
// no complete handler is found.
void tst_EntriesManager::appleScriptHandler_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("handler");
    QTest::newRow("plain") << "on run\nend run\non findApplicationPath(e, flag)\n  return \"x\"\n"
                              "end findApplicationPath\n"
                           << "on findApplicationPath(e, flag)\n  return \"x\"\nend findApplicationPath\n";
    QTest::newRow("any case") << "ON FindApplicationPath (e, f)\nEND FINDAPPLICATIONPATH"
                              << "ON FindApplicationPath (e, f)\nEND FINDAPPLICATIONPATH\n";
    // The opening line counts only with a parameter list after the name, so this handler is not
    // found although it has an end.
    QTest::newRow("no opening line") << "on findApplicationPath\nend findApplicationPath\n" << "";
    // With no closing line the result is empty, not the rest of the source.
    QTest::newRow("no closing line") << "on findApplicationPath(e, f)\n  return 1\n" << "";
    // The comments must be removed one by one. Cutting from the first opening mark to the last
    // closing mark would take the handler between them as well.
    QTest::newRow("between two comment blocks")
        << "(* first *)\non findApplicationPath(e, f)\n  return 1\nend findApplicationPath\n"
           "(* second *)\n"
        << "\non findApplicationPath(e, f)\n  return 1\nend findApplicationPath\n";
    QTest::newRow("commented out")
        << "(* on findApplicationPath(e, f)\nend findApplicationPath *)\n" << "";
    // AppleScript comments nest. If the first closing mark ended the comment, the handler line
    // still inside the outer one would be taken for code.
    QTest::newRow("nested comments")
        << "(* outer (* inner *) on findApplicationPath(a) *)\non findApplicationPath(e, f)\n"
           "end findApplicationPath"
        << "\non findApplicationPath(e, f)\nend findApplicationPath\n";
    // An opening mark inside a string starts no comment; treating it as one would swallow the
    // handler's end.
    QTest::newRow("comment mark in a string")
        << "on findApplicationPath(e, f)\n  return \"(*\"\nend findApplicationPath\n"
        << "on findApplicationPath(e, f)\n  return \"(*\"\nend findApplicationPath\n";
}

void tst_EntriesManager::appleScriptHandler()
{
    QFETCH(QString, source);
    QFETCH(QString, handler);
    const QString extracted =
        BaseEntriesManager::extractAppleScriptHandler(source, "findApplicationPath");
    // A line the comment removal left empty stays a line.
    QCOMPARE(extracted.trimmed(), handler.trimmed());
}

void tst_EntriesManager::appleScriptFindApplicationPathWithoutHandlerRunsNothing()
{
    ScriptCodeAndLangStruct script;
    script.javaScript = false;
    script.code = "on run\nend run\n";
    auto *e = new Environment(m_frame.get(), m_log.get());
    // No handler is found in the source, so the call returns before it logs that an entry point is
    // executed. The missing message is the proof that nothing ran, and it must be checked before
    // the second call, which does log it.
    QCOMPARE(m_manager->findApplicationPath(script, e, false), QString());
    QVERIFY(!m_log->contains("Executing %1 entry point"));
    // With a handler the AppleScript component is asked.
    script.code = "on findApplicationPath(e, f)\nend findApplicationPath\n";
    // A run that fails gives no path (its reason is no path either).
    QCOMPARE(m_manager->findApplicationPath(script, e, false), QString());
    QVERIFY(m_log->contains("Executing %1 entry point"));
}

void tst_EntriesManager::finishEntryPointMovesProblemJobsAndRemovesMarkedFiles_data()
{
    QTest::addColumn<bool>("reachable"); // the problem jobs folder
    QTest::newRow("problem jobs folder") << true;
    QTest::newRow("problem jobs folder out of reach") << false;
}

void tst_EntriesManager::finishEntryPointMovesProblemJobsAndRemovesMarkedFiles()
{
    QFETCH(bool, reachable);
    // Each row has its own folder name because the root is shared: a file moved by the first row
    // would otherwise be found by the second.
    const QString problems = m_root.filePath(reachable ? "problems" : "problems out of reach");
    QVERIFY(QDir().mkpath(problems));
    // For the unreachable case the setting points to a subfolder that was not created, while the
    // existing folder above it is searched later for files that should not be there.
    DVCore::FileHandler::setProblemFolder(reachable ? problems : problems + "/missing");
    Job *job = newJob("broken.pdf");
    const QString path = job->getPath();
    const QString marked = m_root.filePath("marked.txt");
    TestSupport::writeFileOrFail(marked, "x");
    Wendro *s = newElement(m_frame.get());
    // Removal of marked files belongs to the same commit as the moves and must happen in both
    // rows, even where the problem job cannot be moved.
    m_frame->markForRemoval(marked);
    m_manager->jobArrived(s, job, javaScript("function jobArrived(s, job) { job.fail('cannot read', 'page 2'); }"),
                          nullptr);
    // fail() has only put the job on the frame's list so far; moving it is left to
    // finishEntryPoint().
    QCOMPARE(m_frame->getProblemFiles().size(), 1);
    m_manager->finishEntryPoint(m_frame.get(), m_fixture->flow.get(), m_log.get());
    QVERIFY(!QFileInfo::exists(marked));
    // Searches subfolders and allows a prefix, so the test does not depend on where exactly, or
    // under what longer name, the job is put.
    QDirIterator it(problems, {"*broken.pdf"}, QDir::Files, QDirIterator::Subdirectories);
    if (reachable) {
        // The failed job has left its folder for the problem jobs folder.
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(it.hasNext());
    } else {
        // It stays, whole, and its ticket is bound for the problem jobs
        // with the script's problem: whoever runs it next only parks it.
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(!it.hasNext());
        QVERIFY(DVCore::boundForProblemJobs(job->ticket(), nullptr));
        DVCore::ProblemJobDetails details;
        QVERIFY(job->ticket()->getProblemJobDetails(details));
        QCOMPARE(details.retryJobPath, path);
    }
    // The setting is static and outlives the test, so it is cleared for those that follow.
    DVCore::FileHandler::setProblemFolder(QString());
}

// Starts a QCoreApplication and runs the private slots in the order of their declaration, with
// init() and cleanup() around each test row.
QTEST_GUILESS_MAIN(tst_EntriesManager)
#include "tst_entriesmanager.moc"
