/*
 * Runs real instances and real clients against each other over the local socket. The instance
 * lives on the test's thread and answers while that thread's event loop turns, so requests to it
 * are made on a worker thread, mostly through Client, and the test waits by running events. The
 * init() function points the environment at a fresh temporary folder, which keeps sockets and
 * locks apart from one case to the next. Signals may arrive after the client has its answer, which
 * is why several checks on them wait with QTRY_COMPARE.
 */
#include "platform/instance/singleinstance.h"
#include "tests/support/files.h"
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A request made on a thread of its own while the test's thread runs the
// instance's event loop.
class Client
{
public:
    // The worker writes its results through the captured pointer, so a Client must stay alive and
    // in place until finish() has returned true.
    Client(const QString &key, const QString &command)
    {
        m_thread.reset(QThread::create([this, key, command] {
            // The 10 s limit lies below the 15 s of finish(), so a request that times out still
            // ends within that wait and shows up as unanswered.
            m_answered = SingleInstance::request(key, command, m_reply, 10000);
        }));
        m_thread->start();
    }
    // Runs events until the request has ended; its results are then this
    // thread's to read.
    bool finish()
    {
        // A bare wait() would block the thread the instance answers from, and the request would
        // run into its timeout. The wait() after the event loop joins the finished thread, which
        // makes its writes visible here.
        return QTest::qWaitFor([this] { return m_thread->isFinished(); }, 15000) && m_thread->wait();
    }
    bool answered() const { return m_answered; }
    QString reply() const { return m_reply; }

private:
    std::unique_ptr<QThread> m_thread;
    bool m_answered = false;
    QString m_reply;
};

// Id128 gives the UUID as 32 hex digits without braces or dashes; the first 12 match the length of
// a real key.
QString uniqueKey()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// The expected path is built here by hand rather than taken from privateFolder(), which is what
// the cases check.
QString ownFolder(const QString &tempPath)
{
    return tempPath + QStringLiteral("/lomvard-") + QString::number(::geteuid());
}

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void privateFolderIsOwnerOnly();
    void privateFolderRefused_data();
    void privateFolderRefused();
    void longTemporaryFolderFallsBack();
    void runtimeFolderWhenPrivate();
    void secondStartTellsTheFirst();
    void statusAndStopRequests();
    void twoClientsAtOnce();
    void staleLockAndSocketAreTakenOver();
    void oversizedRequestIsDropped();
    void keyNamesProgramUserAndRoot_data();
    void keyNamesProgramUserAndRoot();
    void isRunningSeesAnotherHolder();
    void strangerIsRefused();
    void receiverMayEndTheInstance_data();
    void receiverMayEndTheInstance();

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<TestSupport::EnvGuard> m_tmpdir;
    std::unique_ptr<TestSupport::EnvGuard> m_runtime;
};

void tst_SingleInstance::init()
{
    // Every case has a temporary folder of its own (short, as socket paths
    // must be) and no runtime folder.
    m_temp = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/lvsi-XXXXXX"));
    QVERIFY(m_temp->isValid());
    m_tmpdir = std::make_unique<TestSupport::EnvGuard>("TMPDIR", QFile::encodeName(m_temp->path()));
    m_runtime = std::make_unique<TestSupport::EnvGuard>("XDG_RUNTIME_DIR", QByteArray());
}

void tst_SingleInstance::cleanup()
{
    // Reverse order of init(): the guards go first, the folder whose path they were given last.
    m_runtime.reset();
    m_tmpdir.reset();
    m_temp.reset();
}

void tst_SingleInstance::privateFolderIsOwnerOnly()
{
    const QString folder = SingleInstance::privateFolder();
    QCOMPARE(folder, ownFolder(m_temp->path()));
    QCOMPARE(TestSupport::mode(folder), 0700);
    const QString key = uniqueKey();
    // The file name is the key plus ".sock", directly in the private folder.
    QCOMPARE(SingleInstance::socketPath(key), folder + '/' + key + ".sock");

    SingleInstance instance(key);
    QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
    // The socket itself admits only its owner.
    QCOMPARE(TestSupport::mode(SingleInstance::socketPath(key)) & 077, 0);
    // Here the holder is this very process, and runningPid() still reports it; isRunning() would
    // say false, as it looks for another process.
    QCOMPARE(SingleInstance::runningPid(key), QCoreApplication::applicationPid());
}

void tst_SingleInstance::privateFolderRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("open to the group") << "group";
    QTest::newRow("a link to a private folder") << "link";
    QTest::newRow("a file") << "file";
}

void tst_SingleInstance::privateFolderRefused()
{
    QFETCH(QString, kind);
    const QString folder = ownFolder(m_temp->path());
    if (kind == "group") {
        QVERIFY(QDir().mkdir(folder));
        // Mode 0750 lets the group list and enter the folder, which is enough for a refusal. The
        // explicit chmod() makes the mode independent of the umask.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0750) == 0);
    } else if (kind == "link") {
        const QString target = m_temp->filePath("elsewhere");
        QVERIFY(QDir().mkdir(target));
        // The target has the mode a private folder needs, so the link itself is the reason for the
        // refusal.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
        QVERIFY(QFile::link(target, folder));
    } else {
        QVERIFY(TestSupport::writeFile(folder, "x"));
    }
    // A refused folder gives an empty path and no fallback to another place; initialize() then
    // reports Failed with a text.
    QCOMPARE(SingleInstance::privateFolder(), QString());
    SingleInstance instance(uniqueKey());
    QCOMPARE(instance.initialize(), SingleInstance::Result::Failed);
    QVERIFY(!instance.errorString().isEmpty());
}

void tst_SingleInstance::longTemporaryFolderFallsBack()
{
    // The folder "/tmp/lvsi-XXXXXX" has 16 characters; with a slash and 100 more the path is 117
    // long, already over the 108 bytes Linux has for a socket path before the folder and key are
    // added.
    const QString longTemp = m_temp->filePath(QString(100, QLatin1Char('t')));
    QVERIFY(QDir().mkpath(longTemp));
    TestSupport::EnvGuard set("TMPDIR", QFile::encodeName(longTemp));
    const QString folder = SingleInstance::privateFolder();
    QCOMPARE(folder, ownFolder(QStringLiteral("/tmp")));
    QCOMPARE(TestSupport::mode(folder), 0700);
}

void tst_SingleInstance::runtimeFolderWhenPrivate()
{
    const QString runtime = m_temp->filePath("runtime");
    QVERIFY(QDir().mkdir(runtime));
    TestSupport::EnvGuard set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Set explicitly, as the mode mkdir() leaves depends on the umask.
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    // The runtime folder is used as it is, without a "lomvard-<uid>" folder inside it.
    QCOMPARE(SingleInstance::privateFolder(), runtime);
    // A runtime folder others may enter is not used.
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0755) == 0);
    // The environment is unchanged and just the mode differs: privateFolder() checks the folder
    // again on this call and falls back to the temporary one.
    QCOMPARE(SingleInstance::privateFolder(), ownFolder(m_temp->path()));
}

void tst_SingleInstance::secondStartTellsTheFirst()
{
    const QString key = uniqueKey();
    auto first = std::make_unique<SingleInstance>(key);
    QCOMPARE(first->initialize(), SingleInstance::Result::Primary);
    QSignalSpy received(first.get(), &SingleInstance::messageReceived);

    SingleInstance second(key);
    QCOMPARE(second.initialize(), SingleInstance::Result::AlreadyRunning);
    bool told = false;
    // The first instance needs this thread's event loop to answer, so sendMessage() runs on
    // another thread. The variable `told` is read after wait(), when the sender can no longer
    // write it.
    std::unique_ptr<QThread> sender(QThread::create(
        [&] { told = second.sendMessage(QStringLiteral("Server is already running!"), 5000); }));
    sender->start();
    QVERIFY(QTest::qWaitFor([&] { return sender->isFinished(); }, 15000));
    QVERIFY(sender->wait());
    QVERIFY(told);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Server is already running!"));

    // Once the first is gone, the next start is the instance.
    first.reset();
    // The same object that got AlreadyRunning may try again; initialize() does not need a new
    // SingleInstance.
    QCOMPARE(second.initialize(), SingleInstance::Result::Primary);
}

void tst_SingleInstance::statusAndStopRequests()
{
    const QString key = uniqueKey();
    {
        // The inner scope ends the instance, so the checks after it see what its destructor leaves
        // behind.
        SingleInstance instance(key);
        QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
        instance.setStatusProvider([] { return QStringLiteral("forcequite:<Data>\n</Data>"); });
        QSignalSpy stop(&instance, &SingleInstance::stopRequested);

        Client status(key, "status");
        QVERIFY(status.finish());
        QVERIFY(status.answered());
        // The newline inside the answer arrives intact: a request is one line, but a reply runs
        // until the connection closes.
        QCOMPARE(status.reply(), QStringLiteral("forcequite:<Data>\n</Data>"));
        QCOMPARE(stop.size(), 0);

        // An unknown command word gets the answer "unknown" instead of a silent close.
        Client unknown(key, "pause");
        QVERIFY(unknown.finish());
        QCOMPARE(unknown.reply(), QStringLiteral("unknown"));

        Client stopRequest(key, "stop");
        QVERIFY(stopRequest.finish());
        QCOMPARE(stopRequest.reply(), QStringLiteral("ok"));
        // The client can hold its "ok" before stopRequested is emitted, so this waits for the
        // signal.
        QTRY_COMPARE(stop.size(), 1);
    }
    // Nobody listens any more: no answer, no running process.
    QString reply;
    // Calling request() on the test's own thread is fine here, because no instance on this thread
    // has to answer it.
    QVERIFY(!SingleInstance::request(key, "status", reply, 2000));
    QCOMPARE(SingleInstance::runningPid(key), 0);
    QVERIFY(!QFile::exists(SingleInstance::lockPath(key)));
    SingleInstance next(key);
    QCOMPARE(next.initialize(), SingleInstance::Result::Primary);
}

// Both connections may be open together, in either order; each client must get the answer to its
// own command.
void tst_SingleInstance::twoClientsAtOnce()
{
    const QString key = uniqueKey();
    SingleInstance instance(key);
    QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
    instance.setStatusProvider([] { return QStringLiteral("Server is Running"); });
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    Client one(key, "status");
    Client two(key, "message hello");
    QVERIFY(one.finish());
    QVERIFY(two.finish());
    QCOMPARE(one.reply(), QStringLiteral("Server is Running"));
    QCOMPARE(two.reply(), QStringLiteral("ok"));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("hello"));
}

void tst_SingleInstance::staleLockAndSocketAreTakenOver()
{
    const QString key = uniqueKey();
    const QString folder = SingleInstance::privateFolder();
    QVERIFY(!folder.isEmpty());
    // A process that ended without cleaning up: its lock names a process
    // that no longer runs, its socket file is still there.
    const pid_t child = ::fork();
    // _exit() ends the child without running the exit handlers and destructors it copied from the
    // test process.
    if (child == 0)
        ::_exit(0);
    QVERIFY(child > 0);
    int exitStatus = 0;
    // Until it is reaped, an ended child keeps its process id and would still look alive; after
    // waitpid() the id names no process.
    QCOMPARE(::waitpid(child, &exitStatus, 0), child);
    // The lines follow QLockFile's format: process id, program name, host name (empty here).
    QVERIFY(TestSupport::writeFile(SingleInstance::lockPath(key),
                                   QByteArray::number(child) + "\nLomvard_Service\n" + "\n"));
    // An ordinary file stands where the socket belongs. Listening on a path that exists fails, so
    // the new instance has to clear it first.
    QVERIFY(TestSupport::writeFile(SingleInstance::socketPath(key), "stale"));
    // The lock file exists, but its process is gone, so the result is 0 rather than the id written
    // in it.
    QCOMPARE(SingleInstance::runningPid(key), 0);

    SingleInstance instance(key);
    QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
    instance.setStatusProvider([] { return QStringLiteral("fresh"); });
    Client status(key, "status");
    QVERIFY(status.finish());
    QCOMPARE(status.reply(), QStringLiteral("fresh"));
}

void tst_SingleInstance::oversizedRequestIsDropped()
{
    const QString key = uniqueKey();
    SingleInstance instance(key);
    QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    // The line is 8 + 65536 + 10 = 65554 characters, 18 over kMaxRequest, so the connection ends
    // without an answer and no message is emitted.
    Client flood(key, "message " + QString(SingleInstance::kMaxRequest + 10, QLatin1Char('x')));
    QVERIFY(flood.finish());
    QVERIFY(flood.reply().isEmpty());
    QCOMPARE(received.size(), 0);
    // The instance still answers.
    Client status(key, "status");
    QVERIFY(status.finish());
    // No status provider is set, so the answer is empty; answered() is what tells it from a failed
    // request.
    QVERIFY(status.answered());
}

void tst_SingleInstance::keyNamesProgramUserAndRoot_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("same");
    QTest::newRow("same program and root") << "Lomvard_Service" << "/srv/root" << true;
    // Cleaning turns "/srv//root/" into "/srv/root", so both spellings lead to one instance.
    QTest::newRow("same root, cleaned") << "Lomvard_Service" << "/srv//root/" << true;
    QTest::newRow("another program") << "WENDROscripter" << "/srv/root" << false;
    QTest::newRow("another root") << "Lomvard_Service" << "/srv/other" << false;
}

void tst_SingleInstance::keyNamesProgramUserAndRoot()
{
    QFETCH(QString, program);
    QFETCH(QString, root);
    QFETCH(bool, same);
    const QString reference = SingleInstance::keyFor("Lomvard_Service", "/srv/root");
    QCOMPARE(reference.size(), SingleInstance::kKeyLength);
    QCOMPARE(SingleInstance::keyFor(program, root) == reference, same);
}

void tst_SingleInstance::isRunningSeesAnotherHolder()
{
    // The second lock uses the key with an "x" added, which leaves the lock held by `instance`
    // untouched.
    const QString key = uniqueKey();
    SingleInstance instance(key);
    QVERIFY(!instance.isRunning());
    QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
    // The holder is this process: no other instance runs.
    QVERIFY(!instance.isRunning());
    // A live process of another id holding the lock is one.
    QVERIFY(TestSupport::writeFile(SingleInstance::lockPath(key + "x"),
                                   QByteArray::number(::getppid()) + "\nother\n\n"));
    // The temporary object is not initialized: isRunning() works from the lock file alone. The
    // parent process serves as the holder because it is alive and has another id.
    QVERIFY(SingleInstance(key + "x").isRunning());
}

void tst_SingleInstance::strangerIsRefused()
{
    const QString key = uniqueKey();
    SingleInstance instance(key);
    QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    QSignalSpy refused(&instance, &SingleInstance::peerRefused);
    // The instance serves only another user: this one is a stranger.
    instance.setAcceptedPeerUid(::geteuid() + 1);
    Client stranger(key, "message open /tmp/x.sscript");
    QVERIFY(stranger.finish());
    QVERIFY(stranger.reply().isEmpty());
    QCOMPARE(received.size(), 0);
    QCOMPARE(refused.size(), 1);
    // The signal carries the id of the peer that was turned away, not the accepted one.
    QCOMPARE(refused.at(0).at(0).toUInt(), uint(::geteuid()));
    // Its own user again: served.
    instance.setAcceptedPeerUid(::geteuid());
    Client own(key, "message hello");
    QVERIFY(own.finish());
    QCOMPARE(own.reply(), QStringLiteral("ok"));
    QTRY_COMPARE(received.size(), 1);
}


void tst_SingleInstance::receiverMayEndTheInstance_data()
{
    // What a receiver of a handed-over text does inside its slot.
    QTest::addColumn<QString>("action");
    QTest::newRow("destroys the instance") << "destroy";
    QTest::newRow("closes the instance's sockets") << "close";
    QTest::newRow("quits the event loop") << "quit";
}

void tst_SingleInstance::receiverMayEndTheInstance()
{
    QFETCH(QString, action);
    // Repeated: freed memory used after the slot does not always crash at
    // once.
    for (int round = 0; round < 20; ++round) {
        const QString key = uniqueKey();
        auto instance = std::make_unique<SingleInstance>(key);
        QCOMPARE(instance->initialize(), SingleInstance::Result::Primary);
        QEventLoop loop;
        int calls = 0;
        QString text;
        // The lambda refers to locals of this round, which is sound because the sender is
        // destroyed with the round or earlier, and the connection goes with it.
        connect(instance.get(), &SingleInstance::messageReceived, this, [&](const QString &received) {
            ++calls;
            // Copied before the branches below, since one of them destroys the sender of the
            // signal.
            text = received;
            if (action == QLatin1String("destroy")) {
                // Deletes the sender in the middle of its own signal. This works as long as the
                // signal is emitted from the event loop and the emitting code does not touch the
                // instance afterwards.
                instance.reset();
            } else if (action == QLatin1String("close")) {
                // The search covers children at any depth and returns a list of its own, so
                // deleting sockets does not disturb the loop.
                for (QLocalSocket *socket : instance->findChildren<QLocalSocket *>())
                    delete socket;
            }
            loop.quit();
        });
        Client client(key, "message open /tmp/a.sflow");
        // A bound for a message that does not come: the loop ends and the count below fails with
        // 0. With `loop` as context, the timer dies with it and cannot reach a later round.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(client.finish());
        QCOMPARE(calls, 1);
        // The split is at the first space only: "message" is the command, and the rest keeps its
        // own space.
        QCOMPARE(text, QStringLiteral("open /tmp/a.sflow"));
        // The client gets "ok" even when the receiver destroyed the instance or its sockets, so
        // the answer has to be sent before the signal is emitted.
        QCOMPARE(client.reply(), QStringLiteral("ok"));
        // Whatever the receiver did, the next request is served (by a new
        // instance where the old one is gone).
        if (!instance) {
            // The key is the same, so this also shows that the destroyed instance released its
            // lock and socket.
            instance = std::make_unique<SingleInstance>(key);
            QCOMPARE(instance->initialize(), SingleInstance::Result::Primary);
        }
        instance->setStatusProvider([] { return QStringLiteral("up"); });
        Client status(key, "status");
        QVERIFY(status.finish());
        QCOMPARE(status.reply(), QStringLiteral("up"));
    }
}

// The generated main() creates the application object that the event loops here need. The moc
// output is included after it because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
