// The helper channel and the typed helper client against a scripted fake
// helper: the channel runs the helper on a thread of its own, the blocking
// calls come from worker threads and the main thread runs its event loop, as
// in the server.
#include "plugins/dvPalloxServer/palloxhelperhandler.h"

#include "core/environment/apppaths.h"
#include "core/files/applefiles.h"
#include "tests/support/workthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <signal.h>

namespace {

using TestSupport::WorkThread;

const QString kFake = QStringLiteral(TEST_DATA_DIR "/fake-pallox-helper");
// Upper limit for a wait, in milliseconds. The polling checks go on as soon as their condition
// holds, so the full minute is spent only when something fails.
constexpr int kWaitMs = 60000;


// Runs `work` on a worker thread while the main thread's event loop runs;
// true when it ended in time.
bool onWorker(const std::function<void()> &work)
{
    return TestSupport::runOnWorker(work, kWaitMs);
}

// The fake helper's rules and request log in a folder of their own, and the
// private temporary folder the helper is given.
class Fake
{
public:
    // The helper is a separate process, so it learns the log and rules paths through the
    // environment. Tests make the Fake before they start a helper, so that the variables and the
    // temporary folder are in place by then.
    Fake()
    {
        qputenv("FAKE_PALLOX_LOG", m_dir.filePath(QStringLiteral("requests.log")).toUtf8());
        qputenv("FAKE_PALLOX_RULES", m_dir.filePath(QStringLiteral("rules.txt")).toUtf8());
        QDir().mkpath(tempFolder());
        DVCore::AppPaths::setTempFolder(tempFolder());
    }
    // Clears the global temporary folder setting, as m_dir deletes the folder right afterwards.
    // Tests declare the Fake before the handler, so the handler is destroyed first, while the
    // folder still exists.
    ~Fake() { DVCore::AppPaths::setTempFolder(QString()); }

    QString tempFolder() const { return m_dir.filePath(QStringLiteral("temp")); }
    // Appends one line of tab-separated fields: rule("Units", "lines", "Units=Error:5:no") gives
    // key, action and argument. A null argument leaves out the third field together with its tab.
    // The function returns void because QVERIFY expands to a bare return.
    void rule(const QString &key, const QString &action, const QString &argument = QString())
    {
        QFile file(m_dir.filePath(QStringLiteral("rules.txt")));
        QVERIFY(file.open(QIODevice::Append));
        file.write((key + QLatin1Char('\t') + action
                    + (argument.isNull() ? QString() : QLatin1Char('\t') + argument))
                       .toUtf8()
                   + '\n');
    }
    void clearRules() { QFile::remove(m_dir.filePath(QStringLiteral("rules.txt"))); }
    // A log that does not exist yet reads as no requests, which is how a test sees that no helper
    // was ever started.
    QStringList requests() const
    {
        QFile file(m_dir.filePath(QStringLiteral("requests.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The requests after the start line.
    QStringList sent() const
    {
        // Start lines are dropped wherever they stand, so the result stays comparable after a
        // second start too.
        QStringList lines = requests();
        lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("Started ")); });
        return lines;
    }
    // Takes the second word of the first start line: "Started 4711" gives 4711. After a restart
    // this is still the old helper unless clearLog() came in between. Without a start line the
    // result is 0.
    qint64 pid() const
    {
        for (const QString &line : requests()) {
            if (line.startsWith(QLatin1String("Started ")))
                return line.section(QLatin1Char(' '), 1, 1).toLongLong();
        }
        return 0;
    }
    // Built from the logged process id, so it means something only after the helper has written
    // its start line.
    QString helperFolder() const
    {
        return QDir(tempFolder()).filePath(QStringLiteral("PalloxHelper_%1").arg(pid()));
    }
    void clearLog() { QFile::remove(m_dir.filePath(QStringLiteral("requests.log"))); }

private:
    QTemporaryDir m_dir;
};

// False when the start failed and also when the worker did not end in time; `ok` is read only
// after the worker has finished.
bool startOnWorker(ProcessHandler &handler, const QString &program = kFake)
{
    bool ok = false;
    if (!onWorker([&] { ok = handler.startProcess(program, {}); }))
        return false;
    return ok;
}

// Signal 0 sends nothing and only asks whether the process can be signalled. The check for a
// positive id matters because kill() takes 0 as the caller's own process group; the 0 of a log
// without a start line therefore never counts as gone. A child that has ended but was not yet
// reaped still exists here, so callers poll for the end.
bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

} // namespace

// Qt Test runs the private slots one after another; a slot whose name ends in _data fills the
// table of the slot it is named after, which then runs once per row. Except for nameOrPath, which
// needs no helper, the tests make a Fake and a handler of their own, so no rule or helper carries
// over.
class tst_PalloxHelperChannel : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void startTwiceStartsOnce();
    void channelThreadStartsWithTheHelper();
    void helperEnds_data();
    void helperEnds();
    void killWhileWaiting();
    void killWhileIdleKeepsError();
    void silentHelperIsStopped_data();
    void silentHelperIsStopped();
    void missingProgram();
    void startupError();
    void noHelperRunning();
    void stopSendsExit();
    void callFromChannelThread();
    void lineBreakNeverSent();
    void twoCallers();
    void destroyKillsHelper();

    void clientRequests_data();
    void clientRequests();
    void clientStopsAtFirstFailure();
    void clientLists();
    void nameOrPath();
};

// `output` holds the lines the fake helper prints, separated by bars; the other columns are the
// list the call returns and the error code and text it leaves.
void tst_PalloxHelperChannel::replies_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QString key = QStringLiteral("ListProfiles");
    // The closing Done line and the Data announcement belong to the protocol and are not returned,
    // even when data already came before the announcement.
    QTest::newRow("data") << "Profile=a|ListProfiles=Data|Profile=b|Profile=c|Profile=d|"
                             "ListProfiles=Done"
                          << QStringList{"Profile=a", "Profile=b", "Profile=c", "Profile=d"} << 0
                          << QString();
    // A well-formed error passes on the helper's own code and text, here 7 and "broken"; the
    // negative codes in the rows below come from the channel itself.
    QTest::newRow("error") << "ListProfiles=Error:7:broken" << QStringList() << 7
                           << QStringLiteral("broken");
    // Only the first two colons separate fields, so the rest of the text keeps its own.
    QTest::newRow("error with colon")
        << "ListProfiles=Error:7:a:b" << QStringList() << 7 << QStringLiteral("a:b");
    QTest::newRow("error with an HFS path")
        << "ListProfiles=Error:1:Failed to load Pallox library: Macintosh HD:x" << QStringList() << 1
        << QStringLiteral("Failed to load Pallox library: Macintosh HD:x");
    // With no third field this is not a valid error: the 7 is not used, and the whole line is
    // quoted under code -3.
    QTest::newRow("error without text") << "ListProfiles=Error:7" << QStringList() << -3
                                        << QStringLiteral("Wrong result statement: ListProfiles=Error:7");
    QTest::newRow("code no number")
        << "ListProfiles=Error:x:text" << QStringList() << -3
        << QStringLiteral("Wrong result statement: ListProfiles=Error:x:text");
    // Unknown has a code of its own, -1, and the text names the command and not the line.
    QTest::newRow("unknown") << "ListProfiles=Unknown" << QStringList() << -1
                             << QStringLiteral("Unknown process command: ListProfiles");
    QTest::newRow("odd") << "ListProfiles=Maybe" << QStringList() << -3
                         << QStringLiteral("Wrong result statement: ListProfiles=Maybe");
    // "Process=Done" closes a different command, so it does not end the wait for ListProfiles and
    // comes back as an ordinary line.
    QTest::newRow("leftover reply") << "Process=Done|ListProfiles=Done"
                                    << QStringList{"Process=Done"} << 0 << QString();
    // Four lines are printed, the second of them empty; it is left out and the two around it stay.
    QTest::newRow("empty line") << "Profile=a||Profile=b|ListProfiles=Done"
                                << QStringList{"Profile=a", "Profile=b"} << 0 << QString();
    Q_UNUSED(key);
}

void tst_PalloxHelperChannel::replies()
{
    QFETCH(QString, output);
    QFETCH(QStringList, lines);
    QFETCH(int, code);
    QFETCH(QString, text);
    Fake fake;
    fake.rule(QStringLiteral("ListProfiles"), QStringLiteral("lines"), output);
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    QVERIFY(handler.startupOK());
    QStringList reply;
    // `reply` is written on the worker and read here only after onWorker has returned, so it needs
    // no lock.
    QVERIFY(onWorker([&] { reply = handler.callAndGetReply(QStringLiteral("ListProfiles")); }));
    QCOMPARE(reply, lines);
    QCOMPARE(handler.lastError(), code);
    QCOMPARE(handler.lastErrorString(), text);
    QCOMPARE(fake.sent(), QStringList{"ListProfiles"});
    // The channel serves the next request as usual.
    QVERIFY(onWorker([&] { reply = handler.callAndGetReply(QStringLiteral("Units=Points")); }));
    // A success resets the error: after the row that left code 7, this request has to bring it
    // back to 0.
    QCOMPARE(handler.lastError(), 0);
    QVERIFY(reply.isEmpty());
}

void tst_PalloxHelperChannel::startTwiceStartsOnce()
{
    Fake fake;
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    QVERIFY(startOnWorker(handler));
    // Every helper logs a start line, so a second process would show up here as 2 even though both
    // calls report success.
    int starts = 0;
    for (const QString &line : fake.requests())
        starts += line.startsWith(QLatin1String("Started ")) ? 1 : 0;
    QCOMPARE(starts, 1);
}

void tst_PalloxHelperChannel::channelThreadStartsWithTheHelper()
{
    // An element that never starts a helper costs no thread; a kill or a
    // stop before any start is answered at once.
    Fake fake;
    ProcessHandler handler;
    QVERIFY(!handler.channelThread()->isRunning());
    // Both calls have to return without the channel thread, which does not run yet; if they waited
    // for it, the worker would never finish.
    QVERIFY(onWorker([&] {
        handler.killProcess();
        handler.stopProcess();
    }));
    QVERIFY(!handler.channelThread()->isRunning());
    QVERIFY(startOnWorker(handler));
    QVERIFY(handler.channelThread()->isRunning());
}

void tst_PalloxHelperChannel::helperEnds_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // A crash and a plain exit during a request are told apart by code and by text, and both texts
    // name the command that was waiting.
    QTest::newRow("crash") << "crash" << -4 << QStringLiteral("Crashed on command: Process");
    QTest::newRow("exit mid-request") << "exit" << -2 << QStringLiteral("Aborted command: Process");
}

void tst_PalloxHelperChannel::helperEnds()
{
    QFETCH(QString, action);
    QFETCH(int, code);
    QFETCH(QString, text);
    Fake fake;
    fake.rule(QStringLiteral("Process"), action);
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    // The helper may make its folder a moment after the start has returned. Without this wait the
    // check below that the folder is gone could pass because it was never there.
    QTRY_VERIFY(QFileInfo::exists(fake.helperFolder() + QStringLiteral("/work.tmp")));
    const QString folder = fake.helperFolder();
    // The returned list is ignored; what counts here is the error state and the folder.
    QVERIFY(onWorker([&] { handler.callAndGetReply(QStringLiteral("Process")); }));
    QCOMPARE(handler.lastError(), code);
    QCOMPARE(handler.lastErrorString(), text);
    // The helper's working folder is gone once the caller hears of the end.
    QVERIFY(!QFileInfo::exists(folder));
    // The handler has to notice the end by itself, since nobody called killProcess() or
    // stopProcess().
    QVERIFY(!handler.startupOK());
    // The next request is refused without a helper.
    QVERIFY(onWorker([&] { handler.callAndGetReply(QStringLiteral("ListErrors")); }));
    QCOMPARE(handler.lastError(), -2);
    QCOMPARE(handler.lastErrorString(), QStringLiteral("Aborted command: ListErrors"));
    // A new start gets a new helper.
    fake.clearRules();
    QVERIFY(startOnWorker(handler));
    QVERIFY(handler.startupOK());
}

void tst_PalloxHelperChannel::killWhileWaiting()
{
    Fake fake;
    fake.rule(QStringLiteral("Process"), QStringLiteral("hang"));
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    const qint64 pid = fake.pid();
    // Makes sure there is a folder to remove, so that the last check of this test means something.
    QTRY_VERIFY(QFileInfo::exists(fake.helperFolder()));
    // One thread waits in the request, another kills the helper (as the
    // element's abort does); the main thread runs the event loop.
    std::atomic<bool> returned{false};
    // A thread object instead of onWorker, which would not return before the hanging request ends,
    // and that takes the kill below.
    WorkThread caller([&] {
        handler.callAndGetReply(QStringLiteral("Process"));
        returned = true;
    });
    caller.start();
    // The kill must come after the request has reached the helper. A request made with no helper
    // running gives the same -2 and the same text, so a kill that came too early would pass
    // unnoticed.
    QTRY_VERIFY_WITH_TIMEOUT(fake.sent().contains(QStringLiteral("Process")), kWaitMs);
    // Shows that the caller really is still waiting, so that its return later is due to the kill.
    QVERIFY(!returned);
    WorkThread killer([&] { handler.killProcess(); });
    killer.start();
    // Polling isFinished() keeps the main event loop turning, which a plain wait() would block;
    // the two waits after it then have nothing left to wait for.
    QTRY_VERIFY_WITH_TIMEOUT(caller.isFinished() && killer.isFinished(), kWaitMs);
    QVERIFY(caller.wait(kWaitMs));
    QVERIFY(killer.wait(kWaitMs));
    QCOMPARE(handler.lastError(), -2);
    QCOMPARE(handler.lastErrorString(), QStringLiteral("Aborted command: Process"));
    QVERIFY(!handler.startupOK());
    // The caller may be released before the process and its folder are gone, so both are polled.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(fake.helperFolder()), kWaitMs);
}

void tst_PalloxHelperChannel::silentHelperIsStopped_data()
{
    QTest::addColumn<QString>("rule"); // of the fake helper, for "Process"
    QTest::newRow("no answer") << QStringLiteral("hang");
    // Data lines and then silence: the announcement does not end the wait.
    QTest::newRow("data, then silence") << QStringLiteral("linesThenHang");
}

void tst_PalloxHelperChannel::silentHelperIsStopped()
{
    QFETCH(QString, rule);
    Fake fake;
    // "linesThenHang" is a name of this test only. It becomes the "lines" action with output that
    // lacks a closing "Process=Done", so the request never gets its end.
    if (rule == QLatin1String("linesThenHang"))
        fake.rule(QStringLiteral("Process"), QStringLiteral("lines"),
                  QStringLiteral("Process=Data|Message=1:1:x"));
    else
        fake.rule(QStringLiteral("Process"), rule);
    ProcessHandler handler;
    // A short limit, far below the 60000 ms that onWorker allows; with a reply wait longer than
    // that, the worker would be given up before the channel gives up on the helper.
    handler.setReplyWaitMs(300);
    QVERIFY(startOnWorker(handler));
    const qint64 pid = fake.pid();
    // Starts with an entry so that the empty list below must come from the call.
    QStringList reply{QStringLiteral("stale")};
    QVERIFY(onWorker([&] { reply = handler.callAndGetReply(QStringLiteral("Process")); }));
    // In the second row "Message=1:1:x" did arrive, yet it is not returned: a timeout drops
    // partial data, while an error reply keeps it.
    QVERIFY(reply.isEmpty());
    QCOMPARE(handler.lastError(), -2);
    QCOMPARE(handler.lastErrorString(), QStringLiteral("Helper did not answer: Process"));
    QVERIFY(!handler.startupOK());
    // A silent helper is not left behind: the timeout ends its process as well.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kWaitMs);
    // The next start gets a helper of its own, which answers as usual.
    fake.clearRules();
    // pid() reads the first start line, so with the old log in place the comparison below would
    // find the old helper again.
    fake.clearLog();
    QVERIFY2(startOnWorker(handler), qPrintable(handler.lastErrorString()));
    QVERIFY(fake.pid() != pid);
    QVERIFY(onWorker([&] { reply = handler.callAndGetReply(QStringLiteral("Process")); }));
    QCOMPARE(handler.lastError(), 0);
}

void tst_PalloxHelperChannel::killWhileIdleKeepsError()
{
    Fake fake;
    // Rules are looked up by the part before the equals sign, so the key "Units" also covers the
    // request "Units=x".
    fake.rule(QStringLiteral("Units"), QStringLiteral("lines"), QStringLiteral("Units=Error:5:no"));
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    QVERIFY(onWorker([&] { handler.callAndGetReply(QStringLiteral("Units=x")); }));
    QCOMPARE(handler.lastError(), 5);
    // No request is waiting, so the kill has nothing to abort, and the error of the last request
    // must stay readable instead of turning into -2.
    QVERIFY(onWorker([&] { handler.killProcess(); }));
    QCOMPARE(handler.lastError(), 5);
    QCOMPARE(handler.lastErrorString(), QStringLiteral("no"));
    QVERIFY(!handler.startupOK());
}

void tst_PalloxHelperChannel::missingProgram()
{
    Fake fake;
    ProcessHandler handler;
    // The folder exists and is empty of such a file, so it is the program that is missing and not
    // its directory.
    const QString program = fake.tempFolder() + QStringLiteral("/NoSuchHelper");
    QVERIFY(!startOnWorker(handler, program));
    // The same code as for a crash; only the text tells the two apart.
    QCOMPARE(handler.lastError(), -4);
    QCOMPARE(handler.lastErrorString(),
             QStringLiteral("Failed to start helper process: %1").arg(program));
    QVERIFY(!handler.startupOK());
}

void tst_PalloxHelperChannel::startupError()
{
    Fake fake;
    // The process itself starts, but its startup line reports an error, so startProcess fails with
    // the helper's code 1 and not with the -4 of a program that could not be run.
    fake.rule(QStringLiteral("Startup"), QStringLiteral("lines"),
              QStringLiteral("Startup=Error:1:Failed to load Pallox library"));
    ProcessHandler handler;
    QVERIFY(!startOnWorker(handler));
    QCOMPARE(handler.lastError(), 1);
    QCOMPARE(handler.lastErrorString(), QStringLiteral("Failed to load Pallox library"));
    QVERIFY(!handler.startupOK());
    // A helper that refused at startup is still a running process, and the failed start has to end
    // it too.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(fake.pid()), kWaitMs);
}

void tst_PalloxHelperChannel::noHelperRunning()
{
    Fake fake;
    ProcessHandler handler;
    QStringList reply{QStringLiteral("x")};
    QVERIFY(onWorker([&] { reply = handler.callAndGetReply(QStringLiteral("ListProfiles")); }));
    QVERIFY(reply.isEmpty());
    QCOMPARE(handler.lastError(), -2);
    QCOMPARE(handler.lastErrorString(), QStringLiteral("Aborted command: ListProfiles"));
    // No helper was started on behalf of the request, so not even a start line was logged.
    QVERIFY(fake.requests().isEmpty());
}

void tst_PalloxHelperChannel::stopSendsExit()
{
    Fake fake;
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    const qint64 pid = fake.pid();
    QVERIFY(onWorker([&] { handler.stopProcess(); }));
    // Checked without polling: the exit request is in the log by the time stopProcess() returns.
    QCOMPARE(fake.sent(), QStringList{"Exit"});
    QVERIFY(!handler.startupOK());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(fake.helperFolder()), kWaitMs);
    // Nothing more is sent once stopped.
    QVERIFY(onWorker([&] { handler.stopProcess(); }));
    // This request is refused for lack of a helper, so the log below still holds the one exit
    // request.
    QVERIFY(onWorker([&] { handler.callAndGetReply(QStringLiteral("Process")); }));
    QCOMPARE(fake.sent(), QStringList{"Exit"});
}

void tst_PalloxHelperChannel::callFromChannelThread()
{
    Fake fake;
    ProcessHandler handler;
    // The channel has a thread of its own: a caller needs no event loop.
    QVERIFY(handler.startProcess(kFake, {}));
    // Called straight from the main thread, whose event loop stands still meanwhile; the call
    // would hang here if it depended on that loop.
    handler.callAndGetReply(QStringLiteral("Units=Points"));
    QCOMPARE(handler.lastError(), 0);
    // On the channel thread itself a call would wait for its own loop: it
    // fails at once instead.
    QObject probe;
    // A queued call runs in the thread its target object lives in, so moving the probe is what
    // brings the lambda onto the channel thread.
    probe.moveToThread(handler.channelThread());
    QThread *main = QThread::currentThread();
    QStringList reply{QStringLiteral("x")};
    // The start values are the opposite of what is expected, so a lambda that never set them would
    // fail the checks.
    int callCode = 0, startCode = 0;
    bool started = true;
    // The event's hand-over is made visible to the thread sanitizer: the
    // call starts only once the post has returned.
    std::atomic<bool> posted{false};
    QSemaphore done;
    // The queued connection is needed: the lambda then waits in the channel's event queue and does
    // not run here in the main thread.
    QMetaObject::invokeMethod(
        &probe,
        [&] {
            while (!posted.load())
                QThread::yieldCurrentThread();
            reply = handler.callAndGetReply(QStringLiteral("Process"));
            callCode = handler.lastError();
            // A kill from the channel thread must return as well; if it waited for its own loop,
            // the semaphore below would never be released.
            handler.killProcess();
            started = handler.startProcess(kFake, {});
            startCode = handler.lastError();
            // An object can be moved only from the thread it lives in, so the lambda has to send
            // the probe back itself; it is then destroyed on the main thread at the end of the
            // test.
            probe.moveToThread(main);
            // Comes last, because the main thread reads the results and destroys the probe once it
            // has the semaphore.
            done.release();
        },
        Qt::QueuedConnection);
    posted = true;
    // With a time limit, so that a channel thread blocked on itself fails the test and does not
    // hang it.
    QVERIFY(done.tryAcquire(1, kWaitMs));
    QVERIFY(reply.isEmpty());
    QCOMPARE(callCode, -2);
    QVERIFY(!started);
    QCOMPARE(startCode, -4);
    // Neither the refused call nor the refused start reached a helper.
    QCOMPARE(fake.sent(), QStringList{"Units=Points"});
}

void tst_PalloxHelperChannel::lineBreakNeverSent()
{
    Fake fake;
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    // Requests are sent as lines, so the first value would reach the helper as two requests,
    // "Profile=Name:a" and "Process". A carriage return is refused in the same way.
    for (const QString &line : {QStringLiteral("Profile=Name:a\nProcess"),
                                QStringLiteral("Profile=Name:a\rProcess")}) {
        QVERIFY(onWorker([&] { handler.callAndGetReply(line); }));
        QCOMPARE(handler.lastError(), -3);
        // The text names only the part before the equals sign, which keeps the line break itself
        // out of the message.
        QCOMPARE(handler.lastErrorString(), QStringLiteral("Line break in request: Profile"));
    }
    QVERIFY(onWorker([&] { handler.callAndGetReply(QStringLiteral("Units=Points")); }));
    // Neither refused line was logged, and the channel went on to serve the next request.
    QCOMPARE(fake.sent(), QStringList{"Units=Points"});
}

void tst_PalloxHelperChannel::twoCallers()
{
    // Two threads share one channel: the exchanges are serialised and each
    // caller gets the reply to its own request.
    Fake fake;
    fake.rule(QStringLiteral("ListA"), QStringLiteral("lines"), QStringLiteral("A1|A2|ListA=Done"));
    // An error reply still returns the lines before it, so "B1" is the expected list here although
    // the request failed.
    fake.rule(QStringLiteral("ListB"), QStringLiteral("lines"),
              QStringLiteral("B1|ListB=Error:9:b"));
    ProcessHandler handler;
    QVERIFY(startOnWorker(handler));
    // Atomic, as both threads count their mismatches in it.
    std::atomic<int> wrong{0};
    // The two commands have different replies, so an answer handed to the wrong caller shows as a
    // mismatch.
    auto work = [&](const QString &command, const QStringList &expected) {
        for (int i = 0; i < 15; ++i) {
            if (handler.callAndGetReply(command) != expected)
                ++wrong;
        }
    };
    WorkThread first([&] { work(QStringLiteral("ListA"), {"A1", "A2"}); });
    WorkThread second([&] { work(QStringLiteral("ListB"), {"B1"}); });
    first.start();
    second.start();
    // Both threads share one channel and take turns, 30 exchanges in all, hence the longer limit.
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished() && second.isFinished(), 4 * kWaitMs);
    QVERIFY(first.wait(kWaitMs));
    QVERIFY(second.wait(kWaitMs));
    QCOMPARE(wrong.load(), 0);
    // 15 requests from each thread: none was lost and none was sent twice.
    QCOMPARE(fake.sent().size(), 30);
}

void tst_PalloxHelperChannel::destroyKillsHelper()
{
    Fake fake;
    // Declared outside the block, because it is needed after the handler is gone.
    qint64 pid = 0;
    {
        ProcessHandler handler;
        QVERIFY(startOnWorker(handler));
        pid = fake.pid();
        // The folder must have existed for its removal to prove anything, and the helper must be
        // alive for the same reason.
        QTRY_VERIFY(QFileInfo::exists(fake.helperFolder()));
        QVERIFY(!processGone(pid));
    }
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kWaitMs);
    // Not polled: by the time the process is seen to be gone, the folder has to be gone too.
    QVERIFY(!QFileInfo::exists(fake.helperFolder()));
}

using ClientCall = std::function<bool(PalloxHelperHandler &)>;
// Lets a std::function be stored in a QVariant, which the test table needs for a column of this
// type.
Q_DECLARE_METATYPE(ClientCall)

void tst_PalloxHelperChannel::clientRequests_data()
{
    // Each row is a call on the client and the exact lines the helper must then have logged. Rows
    // with several calls join them with &&, so the first failing call leaves the later lines out.
    QTest::addColumn<ClientCall>("call");
    QTest::addColumn<QStringList>("sent");
    using H = PalloxHelperHandler;
    // Any file that exists will do here, and the helper program is one; it makes setProfile choose
    // the path form.
    const QString existing = QStringLiteral(TEST_DATA_DIR "/fake-pallox-helper");
    // The expected path comes from the same conversion function, so these rows check that a path
    // is converted and where it is put, not the conversion itself.
    const QString hfs = DVCore::AppleFiles::posixPath2HFSPath(existing);
    QTest::newRow("personal info")
        << ClientCall([](H &h) { return h.setPersonalInfo("u", "c", "e@x"); })
        << QStringList{"UserName=u", "CompanyName=c", "EmailAddress=e@x"};
    // The count goes first and the names are numbered from 1, so two names make three requests.
    QTest::newRow("action lists")
        << ClientCall([](H &h) { return h.setActionLists({"One", "Two"}); })
        << QStringList{"ActionCount=2", "Action1=Name:One", "Action2=Name:Two"};
    // An empty list still sends its count.
    QTest::newRow("no action lists") << ClientCall([](H &h) { return h.setActionLists({}); })
                                     << QStringList{"ActionCount=0"};
    // An empty value is sent as it is, with neither "Name:" nor "Path:" in front.
    QTest::newRow("empty profile") << ClientCall([](H &h) { return h.setProfile(""); })
                                   << QStringList{"Profile="};
    QTest::newRow("profile by name") << ClientCall([](H &h) { return h.setProfile("Check"); })
                                     << QStringList{"Profile=Name:Check"};
    QTest::newRow("profile by path")
        << ClientCall([existing](H &h) { return h.setProfile(existing); })
        << QStringList{"Profile=Path:" + hfs};
    // The arguments are source and target for gray, RGB, CMYK and Lab in turn. Empty ones are sent
    // as well, so a call always makes eight requests when none fails.
    QTest::newRow("icc profiles")
        << ClientCall([](H &h) { return h.setICCProfiles("g", "", "r", "", "c", "", "l", "L"); })
        << QStringList{"IccGraySource=Name:g", "IccGrayTarget=", "IccRGBSource=Name:r",
                       "IccRGBTarget=", "IccCMYKSource=Name:c", "IccCMYKTarget=",
                       "IccLabSource=Name:l", "IccLabTarget=Name:L"};
    // The same eight requests, with a 2 at the end of each key.
    QTest::newRow("icc profiles other")
        << ClientCall([](H &h) { return h.setICCProfilesOther("g", "", "", "", "", "", "", ""); })
        << QStringList{"IccGraySource2=Name:g", "IccGrayTarget2=", "IccRGBSource2=",
                       "IccRGBTarget2=", "IccCMYKSource2=", "IccCMYKTarget2=",
                       "IccLabSource2=", "IccLabTarget2="};
    QTest::newRow("trelvic stop") << ClientCall([](H &h) { return h.setTrelvic("Save as untrelvic"); })
                                  << QStringList{"Trelvic=Stop"};
    QTest::newRow("trelvic start") << ClientCall([](H &h) { return h.setTrelvic("Start trelvic"); })
                                   << QStringList{"Trelvic=Start"};
    // A value that is not recognised is passed on as Unknown, and the call still succeeds.
    QTest::newRow("trelvic empty") << ClientCall([](H &h) { return h.setTrelvic(""); })
                                   << QStringList{"Trelvic=Unknown"};
    QTest::newRow("flags")
        << ClientCall([](H &h) {
               return h.setRemoveHistory(true) && h.setUseColorManagement(false)
                      && h.setOutIntOverridesSource(true) && h.setOutIntOverridesTarget(false)
                      && h.setOutIntOverridesSourceOther(true)
                      && h.setOutIntOverridesTargetOther(false);
           })
        << QStringList{"RemoveHistory=True",         "ColorManaged=False",
                       "OutIntOverridesSource=True", "OutIntOverridesTarget=False",
                       "OutIntOverridesSource2=True", "OutIntOverridesTarget2=False"};
    // The names are mapped to the helper's own words: "Little CMS" loses its space, and a name
    // that is not known becomes System.
    QTest::newRow("engines")
        << ClientCall([](H &h) {
               return h.setCMMEngine("Little CMS") && h.setCMMEngineOther("Adobe CMM")
                      && h.setCMMEngine("other");
           })
        << QStringList{"CMMEngine=LittleCMS", "CMMEngine2=Adobe", "CMMEngine=System"};
    // An intent that is not known falls back to ObjectDefined.
    QTest::newRow("intents")
        << ClientCall([](H &h) {
               return h.setRenderingIntent("Absolute colorimetric")
                      && h.setRenderingIntentOther("Perceptual") && h.setRenderingIntent("x");
           })
        << QStringList{"RenderingIntent=AbsoluteColorimetric", "RenderingIntent2=Perceptual",
                       "RenderingIntent=ObjectDefined"};
    // Here the fallback is Same.
    QTest::newRow("other objects")
        << ClientCall([](H &h) {
               return h.setColorManagementOther("Different") && h.setColorManagementOther("Off")
                      && h.setColorManagementOther("?");
           })
        << QStringList{"OtherColorMgmt=Different", "OtherColorMgmt=Off", "OtherColorMgmt=Same"};
    // Both summary types ask the helper for a plain PDF report, so the helper cannot tell them
    // apart from the request.
    QTest::newRow("report types")
        << ClientCall([](H &h) {
               return h.setReportType("PDF minimum") && h.setReportType("PDF continuous")
                      && h.setReportType("PDF annotated") && h.setReportType("PDF annotated low res")
                      && h.setReportType("XML") && h.setReportType("Text summary")
                      && h.setReportType("XML summary");
           })
        << QStringList{"ReportType=MinimumPDF",  "ReportType=ContinuousPDF",
                       "ReportType=AnnotatedPDF", "ReportType=LowResAnnotatedPDF",
                       "ReportType=XML",          "ReportType=PDF",
                       "ReportType=PDF"};
    // "Feet" is not a known unit and falls back to Points.
    QTest::newRow("units") << ClientCall([](H &h) { return h.setUnits("Picas") && h.setUnits("Feet"); })
                           << QStringList{"Units=Picas", "Units=Points"};
    // Paths are converted without a look at the disk and carry no "Path:" prefix, unlike profiles;
    // the empty one stays empty.
    QTest::newRow("paths")
        << ClientCall([](H &h) {
               return h.setInput("/a/in.pdf") && h.setOutput("/a/out.pdf")
                      && h.setReport("/a/r.pdf") && h.setAdditionalXMLReport("")
                      && h.setExtraFontFolder("/fonts");
           })
        << QStringList{"Input=" + DVCore::AppleFiles::posixPath2HFSPath("/a/in.pdf"),
                       "Output=" + DVCore::AppleFiles::posixPath2HFSPath("/a/out.pdf"),
                       "Report=" + DVCore::AppleFiles::posixPath2HFSPath("/a/r.pdf"),
                       "AdditionalXMLReport=",
                       "FontFolder=" + DVCore::AppleFiles::posixPath2HFSPath("/fonts")};
    // These values pass unchanged, comma and spaces included.
    QTest::newRow("texts")
        << ClientCall([](H &h) {
               return h.setProductInfo("Corvane Lomvard") && h.setVersionInfo("08, update 8")
                      && h.setLanguage("German") && h.setOptimization("Web");
           })
        << QStringList{"ProductInfo=Corvane Lomvard", "UpdateInfo=08, update 8",
                       "Language=German", "Optimization=Web"};
    // Plain commands are sent without an equals sign.
    QTest::newRow("commands")
        << ClientCall([](H &h) { return h.process() && h.finalizeProcess(); })
        << QStringList{"Process", "FinalizeProcess"};
}

void tst_PalloxHelperChannel::clientRequests()
{
    QFETCH(ClientCall, call);
    QFETCH(QStringList, sent);
    Fake fake;
    PalloxHelperHandler handler;
    QVERIFY(startOnWorker(handler));
    bool ok = false;
    QVERIFY(onWorker([&] { ok = call(handler); }));
    QVERIFY(ok);
    // Compares the whole log, so a request that is extra or out of order fails the row as well.
    QCOMPARE(fake.sent(), sent);
}

void tst_PalloxHelperChannel::clientStopsAtFirstFailure()
{
    Fake fake;
    // The rules refuse the second request of the first call, the first of the second and the third
    // of the last, to cover different places in a sequence.
    fake.rule(QStringLiteral("CompanyName"), QStringLiteral("lines"),
              QStringLiteral("CompanyName=Error:4:refused"));
    fake.rule(QStringLiteral("ActionCount"), QStringLiteral("lines"),
              QStringLiteral("ActionCount=Error:4:refused"));
    fake.rule(QStringLiteral("IccRGBSource"), QStringLiteral("lines"),
              QStringLiteral("IccRGBSource=Unknown"));
    PalloxHelperHandler handler;
    QVERIFY(startOnWorker(handler));
    bool ok = true;
    QVERIFY(onWorker([&] { ok = handler.setPersonalInfo("u", "c", "e"); }));
    QVERIFY(!ok);
    QCOMPARE(handler.lastError(), 4);
    // The refused count ends the call, so no Action1 or Action2 may follow.
    QVERIFY(onWorker([&] { ok = handler.setActionLists({"a", "b"}); }));
    QVERIFY(!ok);
    QVERIFY(onWorker([&] { ok = handler.setICCProfiles("", "", "", "", "", "", "", ""); }));
    QVERIFY(!ok);
    // The third call failed on an Unknown answer, so its code is -1 and no longer the 4 from
    // before.
    QCOMPARE(handler.lastError(), -1);
    // The first call sent 2 of its 3 requests, the second 1 of 3, and the third 3 of 8.
    QCOMPARE(fake.sent(), (QStringList{"UserName=u", "CompanyName=c", "ActionCount=2",
                                       "IccGraySource=", "IccGrayTarget=", "IccRGBSource="}));
}

void tst_PalloxHelperChannel::clientLists()
{
    Fake fake;
    fake.rule(QStringLiteral("ListProfiles"), QStringLiteral("lines"),
              QStringLiteral("ListProfiles=Data|Profile=Check A|Profile=Check B|ListProfiles=Done"));
    // The list ends in an error after one proper item, and "ICC" is only the beginning of the item
    // prefix.
    fake.rule(QStringLiteral("ListGrayProfiles"), QStringLiteral("lines"),
              QStringLiteral("ICCProfile=Dot Gain 20%|ICC|ListGrayProfiles=Error:2:partial"));
    fake.rule(QStringLiteral("ListErrors"), QStringLiteral("lines"),
              QStringLiteral("Message=12:3:a:b|CorvaneAssert: Handle leaked|"
                             "ListErrors=Done"));
    PalloxHelperHandler handler;
    QVERIFY(startOnWorker(handler));
    // The two lists that start with "stale" show that a call replaces the old content and does not
    // add to it.
    QStringList profiles{"stale"}, gray, errors, actions{"stale"};
    // Each flag starts as the opposite of the result expected for it.
    bool profilesOk = false, grayOk = true, errorsOk = false, actionsOk = false;
    QVERIFY(onWorker([&] {
        profilesOk = handler.listProfiles(profiles);
        grayOk = handler.listGrayProfiles(gray);
        errorsOk = handler.listErrors(errors);
        actionsOk = handler.listActions(actions);
    }));
    QVERIFY(profilesOk);
    QCOMPARE(profiles, (QStringList{"Check A", "Check B"}));
    QVERIFY(!grayOk);
    // A failed list keeps what came; a line without the item prefix is no
    // item, nor are the lines the helper writes on its own.
    QCOMPARE(gray, (QStringList{"Dot Gain 20%"}));
    QVERIFY(errorsOk);
    QCOMPARE(errors, QStringList{"12:3:a:b"});
    QVERIFY(actionsOk);
    // No rule exists for this list, so the helper answers without items; an empty list counts as a
    // success.
    QVERIFY(actions.isEmpty());
}

void tst_PalloxHelperChannel::nameOrPath()
{
    QTemporaryDir dir;
    // Relative names are looked up in the current folder, so the test needs one whose content it
    // knows.
    QVERIFY(QDir::setCurrent(dir.path()));
    QFile file(dir.filePath(QStringLiteral("Local.kfp")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(PalloxHelperHandler::nameOrPath(QString()), QString());
    // No file of this name exists in the new folder, so the value is taken as a name.
    QCOMPARE(PalloxHelperHandler::nameOrPath(QStringLiteral("Digital Print")),
             QStringLiteral("Name:Digital Print"));
    // A relative value is taken against the current folder.
    QCOMPARE(PalloxHelperHandler::nameOrPath(QStringLiteral("Local.kfp")),
             QStringLiteral("Path:")
                 + DVCore::AppleFiles::posixPath2HFSPath(QFileInfo(file).absoluteFilePath()));
    // The old entry must be gone afterwards.
    QStringList out{QStringLiteral("old")};
    // Only lines that begin with the prefix are items.
    PalloxHelperHandler::stripPrefix({QStringLiteral("Action=A"), QStringLiteral("Ac"),
                                      QStringLiteral("CorvaneAssert: Action=B"),
                                      QStringLiteral("Action=")},
                                     QStringLiteral("Action="), out);
    // Of the four lines only the first and the last count: "Ac" is shorter than the prefix, and
    // the assert line has it further in. A line that is just the prefix gives an empty item.
    QCOMPARE(out, (QStringList{"A", ""}));
    // Leaves the folder before `dir` deletes it, so that the process does not stay in a folder
    // that no longer exists.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
}

// Supplies main() with an application object, which the event loops used in the tests need.
QTEST_MAIN(tst_PalloxHelperChannel)
#include "tst_palloxhelperchannel.moc"
