// RipQueueClient driven through its standard input and output, against a RIP
// server of the test on 127.0.0.1 (in a private network namespace where
// allowed).
#include "fakeripserver.h"

#include "proofing/ripclient/dictionary.h"
#include "proofing/ripclient/riptransport.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/timescale.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

// Runs RipQueueClient as a child process, sends it commands on standard input and compares its
// reply lines, exit status and files with what is expected. FakeRipServer, living in the test,
// answers discovery and requests, and setMode() makes it misbehave, mostly for one request word. A
// usual test starts the server, then a RipProcess, lets connect() wait for the queue and choose
// it, sets a mode, and talks through exchange() until exitCleanly(). Each test and data row gets
// its own data folder from init(), and main() enters the private network and mounts before the Qt
// application is made.
const QString kQueue = QStringLiteral("Q1@127.0.0.1");

// One RipQueueClient process with a data folder of its own.
class RipProcess
{
public:
    // The settings are NAME=value pairs, split at the first '=', so a value may hold more of them:
    // "A=b=c" sets A to "b=c". They are applied after the discovery target and can replace it, but
    // the start-up wait and XDG_DATA_HOME are set later and win. A negative startupWaitMs takes
    // the variable out, also one inherited from the test's environment. The process is started
    // without waiting for it.
    explicit RipProcess(const QString &dataHome, int startupWaitMs = 0, const QStringList &settings = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOMVARD_RIP_DISCOVERY_TARGETS", "127.0.0.1");
        for (const QString &setting : settings)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        if (startupWaitMs >= 0)
            env.insert("LOMVARD_RIP_STARTUP_WAIT_MS", QString::number(startupWaitMs));
        else
            env.remove("LOMVARD_RIP_STARTUP_WAIT_MS");
        env.insert("XDG_DATA_HOME", dataHome);
        m_process.setProcessEnvironment(env);
        m_process.setProgram(RIPQUEUECLIENT_PATH);
        m_process.start();
    }
    ~RipProcess()
    {
        // The process is still running here when a test stopped early. Closing the input is the
        // gentle way out, since the client ends at end of input. It is killed if that takes longer
        // than 20 scaled seconds, and the last wait then collects it.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(TestSupport::scaledMs(20000)))
                m_process.kill();
            m_process.waitForFinished();
        }
    }
    QProcess &process() { return m_process; }

    // Only queues the bytes: QProcess writes them out while one of its wait functions or the event
    // loop runs.
    void send(const QByteArray &bytes) { m_process.write(bytes); }

    // The next output line without its line end; a null array on time-out.
    QByteArray readLine(int ms = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine()) {
            // The time is a bound for the whole line, not for each read: after 5 of 20 seconds the
            // next wait gets 15. One read can bring just a part of a line, hence the loop on
            // canReadLine().
            const int left = TestSupport::scaledMs(ms) - int(timer.elapsed());
            if (left <= 0 || !m_process.waitForReadyRead(left))
                break;
        }
        if (!m_process.canReadLine())
            return QByteArray();
        QByteArray line = m_process.readLine();
        line.chop(1);
        // A blank line must not look like a time-out. Callers have to test isNull(), since ==
        // treats a null and an empty array as equal.
        return line.isNull() ? QByteArray("") : line;
    }

    // Sends the lines, then an unknown command as a marker, and answers every
    // line written before the marker's reply.
    QList<QByteArray> exchange(const QByteArray &input)
    {
        // The input must be empty or end its last line, otherwise the marker would become part of
        // that command.
        send(input + "EndOfExchange\n");
        QList<QByteArray> lines;
        // No more than 100 lines are read, so a reply as long as 256 queues needs its own loop, as
        // in queuesLeftOutAreNamed().
        for (int i = 0; i < 100; ++i) {
            const QByteArray line = readLine();
            if (line.isNull()) {
                // Put into the result so that a comparison fails and shows the time-out, in place
                // of a list that merely looks short.
                lines.append("<no reply>");
                break;
            }
            if (line == "EndOfExchange:Unknown")
                break;
            lines.append(line);
        }
        return lines;
    }

    // Earlier replies must have been read, or the next line is not the one for Exit. Text on
    // standard error is only shown as a warning; the result depends on the reply, a normal end and
    // exit code 0.
    bool exitCleanly()
    {
        send("Exit\n");
        const QByteArray line = readLine();
        if (line != "Exit:Done") {
            qWarning("Exit answered %s", line.constData());
            return false;
        }
        if (!m_process.waitForFinished(TestSupport::scaledMs(20000)))
            return false;
        const QByteArray errors = m_process.readAllStandardError();
        if (!errors.isEmpty())
            qWarning("RipQueueClient wrote: %s", errors.constData());
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

QList<QByteArray> lines(const QByteArray &text)
{
    // What follows the last line feed is an empty piece and is dropped: two ended lines give two
    // entries, and an empty text gives an empty list.
    QList<QByteArray> out = text.split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// A file that can't be opened gives a text of nine bytes, which differs from an empty file and
// fits neither the 6 nor the 16 bytes expected of the identifier files.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestRipQueueClient : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsWithAvailableAndExits();
    void commands_data();
    void commands();
    void longLines_data();
    void longLines();
    void endOfInputEndsQuietly();
    void firstRunWritesIdentifierFiles();
    void listsQueuesAndSendsAFile();
    void sendFileCases_data();
    void sendFileCases();
    void brokenQueueListsAreNamed_data();
    void brokenQueueListsAreNamed();
    void queuesLeftOutAreNamed_data();
    void queuesLeftOutAreNamed();
    void sendFileNeedsADrainedReceiver_data();
    void sendFileNeedsADrainedReceiver();
    void statusFromJobInformation_data();
    void statusFromJobInformation();
    void resultFiles();
    void resultFailures_data();
    void resultFailures();
    void hostileAnswers_data();
    void hostileAnswers();
    void resultOntoAFullDisk_data();
    void resultOntoAFullDisk();
    void answersThatCannotBeWritten();
    void statusWithoutServer();
    void queueNamesStayOnOneLine();
    void terminationEndsInOrder_data();
    void terminationEndsInOrder();
    void everyNamedRipIsAsked_data();
    void everyNamedRipIsAsked();
    void targetListsThatAreRefused_data();
    void targetListsThatAreRefused();

private:
    // Starts the fake server with its queue "Q1" (before the client, whose
    // first discovery query must find it listening).
    static bool startFake(FakeRipServer &fake);
    // Waits until the client has found the queue, and chooses it.
    static bool connect(RipProcess &rip);
    QTemporaryDir *m_dir = nullptr;
};

void TestRipQueueClient::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void TestRipQueueClient::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

bool TestRipQueueClient::startFake(FakeRipServer &fake)
{
    // This overwrites names set earlier, so a test with other queues sets them afterwards or
    // starts the server itself.
    fake.setQueues({"Q1"});
    std::string error;
    if (fake.start(&error))
        return true;
    qWarning("fake RIP server: %s", error.c_str());
    return false;
}

bool TestRipQueueClient::connect(RipProcess &rip)
{
    // The start-up line has to be taken first, or exchange() would count it as part of the first
    // reply.
    if (rip.readLine() != "IsAvailable:Done")
        return false;
    const QList<QByteArray> listed = {"ListQueues:Data", "Queue:" + kQueue.toUtf8(), "ListQueues:Done"};
    // The client looks for RIPs in the background, so an empty list is normal at first. The list
    // is asked for up to 400 times, 25 scaled ms apart, and has to match exactly: one more queue,
    // or another name, keeps the loop going until it fails. SetQueue waits for this because a
    // queue not yet found is refused.
    for (int i = 0; i < 400; ++i) {
        if (rip.exchange("ListQueues\n") == listed)
            return rip.exchange("SetQueue:" + kQueue.toUtf8() + "\n") == QList<QByteArray>{"SetQueue:Done"};
        QThread::msleep(TestSupport::scaledMs(25));
    }
    return false;
}

#define START_FAKE(fake) LOMVARD_REQUIRE_LOCAL_PEER(startFake(fake), "the fake RIP server cannot listen")
#define CONNECT(rip) LOMVARD_REQUIRE_LOCAL_PEER(connect(rip), "the client did not find the test's RIP server")

void TestRipQueueClient::startsWithAvailableAndExits()
{
    RipProcess rip(m_dir->path(), -1); // the program's own start-up wait
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    // Exit takes no notice of its argument, and its reply carries only the command's own name.
    rip.send("Exit:now\n");
    QCOMPARE(rip.readLine(), QByteArray("Exit:Done"));
    QVERIFY(rip.process().waitForFinished(TestSupport::scaledMs(20000)));
    QCOMPARE(rip.process().exitCode(), 0);
    QCOMPARE(rip.process().readAllStandardOutput(), QByteArray());
}

void TestRipQueueClient::commands_data()
{
    // The output is the exact reply text of all commands in the input. lines() splits it before
    // the comparison, so an input that must stay silent has an empty one.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("available with argument") << QByteArray("IsAvailable:anything\n") << QByteArray("IsAvailable:Done\n");
    QTest::newRow("case matters") << QByteArray("setqueue:x\n") << QByteArray("setqueue:Unknown\n");
    QTest::newRow("unknown") << QByteArray("Frobnicate:1:2\n") << QByteArray("Frobnicate:Unknown\n");
    QTest::newRow("export lower case")
        << QByteArray("SetExportAs:pdf\n") << QByteArray("SetExportAs:Error:Invalid argument (must be PDF, EPS or PS)\n");
    QTest::newRow("export formats") << QByteArray("SetExportAs:PDF\nSetExportAs:EPS\nSetExportAs:PS\n")
                                    << QByteArray("SetExportAs:Done\nSetExportAs:Done\nSetExportAs:Done\n");
    QTest::newRow("export without argument")
        << QByteArray("SetExportAs\n") << QByteArray("SetExportAs:Error:Invalid number of arguments\n");
    QTest::newRow("queue without argument")
        << QByteArray("SetQueue\n") << QByteArray("SetQueue:Error:Invalid number of arguments\n");
    QTest::newRow("queue with two arguments")
        << QByteArray("SetQueue:a:b\n") << QByteArray("SetQueue:Error:Invalid number of arguments\n");
    // No server is started for these rows, so even a well-formed queue name is unknown.
    QTest::newRow("queue not found") << QByteArray("SetQueue:Q1@127.0.0.1\n") << QByteArray("SetQueue:Error:Queue not found\n");
    QTest::newRow("certification")
        << QByteArray("SetCertification:True\nSetCertification:False\nSetCertification:true\nSetCertification\n")
        << QByteArray("SetCertification:Done\nSetCertification:Done\n"
                      "SetCertification:Error:Invalid argument (must be True or False)\n"
                      "SetCertification:Error:Invalid number of arguments\n");
    // An argument with a colon is taken whole here, while SetQueue:a:b counts as two arguments.
    // Done comes without such a folder having been made; whether it exists matters at GetResult.
    QTest::newRow("result folder") << QByteArray("SetResultFolder\nSetResultFolder:/a:b\n")
                                   << QByteArray("SetResultFolder:Error:Invalid number of arguments\nSetResultFolder:Done\n");
    // The argument count is checked before the missing queue, and the missing queue is reported
    // before anything about the file.
    QTest::newRow("send without queue") << QByteArray("SendFile:/x.pdf\nSendFile\n")
                                        << QByteArray("SendFile:Error:No queue set\nSendFile:Error:Invalid number of arguments\n");
    QTest::newRow("status without queue") << QByteArray("GetStatus:x\nGetStatus\nGetStatus:a:b\n")
                                          << QByteArray("GetStatus:Error:No queue set\n"
                                                        "GetStatus:Error:Invalid number of arguments\n"
                                                        "GetStatus:Error:Invalid number of arguments\n");
    QTest::newRow("result without queue") << QByteArray("GetResult:x\n") << QByteArray("GetResult:Error:No queue set\n");
    QTest::newRow("no queues known") << QByteArray("ListQueues:all\n") << QByteArray("ListQueues:Data\nListQueues:Done\n");
    // Lines without a word get no reply at all, not even Unknown.
    QTest::newRow("empty lines and colons") << QByteArray("\n:::\n:\n") << QByteArray();
    QTest::newRow("colons around the command") << QByteArray("::IsAvailable::\n") << QByteArray("IsAvailable:Done\n");
    // Either character ends a line, and the pair gives one reply, not two. The last command is
    // ended by the carriage return alone, before the marker that exchange() adds.
    QTest::newRow("carriage return and line feed") << QByteArray("IsAvailable\r\nIsAvailable\r")
                                                   << QByteArray("IsAvailable:Done\nIsAvailable:Done\n");
    QTest::newRow("extra words ignored")
        << QByteArray("SetResultFolder:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16\n") << QByteArray("SetResultFolder:Done\n");
}

void TestRipQueueClient::commands()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    RipProcess rip(m_dir->path());
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    QCOMPARE(rip.exchange(input), lines(output));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::longLines_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("overflow");
    // 4095 characters is the longest line still taken, and 4096 the first length refused.
    QTest::newRow("4095 characters") << 4095 << false;
    QTest::newRow("4096 characters") << 4096 << true;
    QTest::newRow("10000 characters") << 10000 << true;
}

void TestRipQueueClient::longLines()
{
    QFETCH(int, length);
    QFETCH(bool, overflow);
    RipProcess rip(m_dir->path());
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    const QByteArray word(length, 'w');
    // The overflow reply has nothing before its colon, and there is just one, however far past the
    // limit the line runs: 10000 characters don't come back as two or three pieces. The
    // SetExportAs after it shows that reading resumes with the next line.
    const QList<QByteArray> expected = overflow ? QList<QByteArray>{":Overflow"} : QList<QByteArray>{word + ":Unknown"};
    QCOMPARE(rip.exchange(word + "\n"), expected);
    QCOMPARE(rip.exchange("SetExportAs:PS\n"), QList<QByteArray>{"SetExportAs:Done"});
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::endOfInputEndsQuietly()
{
    RipProcess rip(m_dir->path());
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    // A command without its line end is dropped when the input closes: no reply, and exit code 0.
    rip.send("IsAvail");
    rip.process().closeWriteChannel();
    QVERIFY(rip.process().waitForFinished(TestSupport::scaledMs(20000)));
    QCOMPARE(rip.process().exitCode(), 0);
    QCOMPARE(rip.process().readAllStandardOutput(), QByteArray());
}

void TestRipQueueClient::firstRunWritesIdentifierFiles()
{
    const QString app = m_dir->filePath("RipQueueClient");
    {
        RipProcess rip(m_dir->path());
        QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
        // The node file exists as soon as the start-up line is out. The lowest bit of its first
        // byte is set, which is how a made-up node is told from a network card's address.
        const QByteArray node = readFile(app + "/nodeid");
        QCOMPARE(node.size(), 6);
        QVERIFY(node.at(0) & 0x01);
        QVERIFY(!QFile::exists(app + "/state")); // written at the end
        QVERIFY(rip.exitCleanly());
    }
    const QByteArray node = readFile(app + "/nodeid");
    const QByteArray state = readFile(app + "/state");
    QCOMPARE(state.size(), 16);
    QCOMPARE(state.mid(8, 6), node);
    // Hidden files count too, so a temporary name left behind by either write would make it three.
    QCOMPARE(QDir(app).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
    {
        RipProcess again(m_dir->path());
        QCOMPARE(again.readLine(), QByteArray("IsAvailable:Done"));
        QVERIFY(again.exitCleanly());
    }
    // The node outlives the run, while the state file is written again at the second exit.
    QCOMPARE(readFile(app + "/nodeid"), node);
    QVERIFY(readFile(app + "/state") != state); // a later time
}

void TestRipQueueClient::listsQueuesAndSendsAFile()
{
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path());
    CONNECT(rip);
    QByteArray data(120000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13);
    const QString path = m_dir->filePath("print.bin");
    QVERIFY(writeFile(path, data));
    const QList<QByteArray> reply = rip.exchange("SendFile:" + path.toUtf8() + "\n");
    QCOMPARE(reply.size(), 3);
    QCOMPARE(reply[0], QByteArray("SendFile:Data"));
    QVERIFY2(QRegularExpression("^JobID:[0-9A-F]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                 .match(QString::fromUtf8(reply[1])).hasMatch(), reply[1].constData());
    QCOMPARE(reply[2], QByteArray("SendFile:Done"));
    // The job is recorded on the server's side, apart from the client's reply, so it is waited
    // for.
    QVERIFY(fake.waitForJobs(1, TestSupport::scaledMs(10000)));
    const FakeRipServer::Job job = fake.jobs().at(0);
    QCOMPARE(QByteArray(job.queue.c_str()), QByteArray("Q1"));
    QCOMPARE(QByteArray(job.extension.c_str()), QByteArray("bin"));
    QCOMPARE(QByteArray(job.name.c_str()), QByteArray("print.bin"));
    // 120000 = 51200 + 51200 + 17600: the file goes out in blocks of 51200 bytes with the rest
    // last, and the end marker closes the job.
    QCOMPARE(QList<quint32>(job.chunkSizes.begin(), job.chunkSizes.end()), QList<quint32>({51200, 51200, 17600}));
    QCOMPARE(job.endMarker, 0xFFFFFFFFu);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(job.data.data()), int(job.data.size())), data);
    // Each part is a four-letter tag and a text ended by a zero byte. The explicit lengths 14 and
    // 10 count that zero byte, which a plain C string would lose. mid(6) cuts "JobID:" off the
    // reply line, so the id sent to the RIP must be the id told to the caller.
    const QByteArray expectedInfo = QByteArray("RESU") + QByteArray("Tamsel WENDRO\0", 14) + QByteArray("MANJ")
        + QByteArray("print.bin\0", 10) + QByteArray("DIUG") + reply[1].mid(6) + QByteArray(1, '\0');
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(job.info.data()), int(job.info.size())), expectedInfo);
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::sendFileCases_data()
{
    QTest::addColumn<QString>("relative"); // file made under the test folder; "/" suffix: a folder
    QTest::addColumn<QByteArray>("argument"); // %1 stands for the test folder
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("extension");
    // 0xFFFFFFFF is the end marker that a complete job must carry. The value 1 is not expected
    // from the RIP: sendFileCases() takes it to mean that no job may arrive there, and leaves the
    // extension unchecked.
    QTest::addColumn<quint32>("marker");
    QTest::newRow("colon in the path") << "a:b/job.ps" << QByteArray("%1/a:b/job.ps") << QByteArray("SendFile:Done")
                                       << QByteArray("ps") << 0xFFFFFFFFu;
    QTest::newRow("doubled colon, taken as written") << "a::b/job.ps" << QByteArray("%1/a::b/job.ps")
                                                     << QByteArray("SendFile:Done") << QByteArray("ps") << 0xFFFFFFFFu;
    // "a:b/job.ps" exists beside it: never sent in its place.
    QTest::newRow("doubled colon, no such file") << "a:b/job.ps" << QByteArray("%1/a::b/job.ps")
                                                 << QByteArray("SendFile:Error:File not found") << QByteArray() << 1u;
    // Without a dot in the file name the RIP is told "pdf".
    QTest::newRow("no extension") << "plain" << QByteArray("%1/plain") << QByteArray("SendFile:Done")
                                  << QByteArray("pdf") << 0xFFFFFFFFu;
    // No data blocks, yet a complete job with its end marker.
    QTest::newRow("empty file") << "empty.pdf" << QByteArray("%1/empty.pdf") << QByteArray("SendFile:Done")
                                << QByteArray("pdf") << 0xFFFFFFFFu;
    QTest::newRow("missing") << "" << QByteArray("%1/none.pdf") << QByteArray("SendFile:Error:File not found")
                             << QByteArray() << 1u;
    // Known before a job is opened at the RIP.
    QTest::newRow("a folder") << "folder.pdf/" << QByteArray("%1/folder.pdf")
                              << QByteArray("SendFile:Error:It is a folder, not a file") << QByteArray() << 1u;
}

void TestRipQueueClient::sendFileCases()
{
    QFETCH(QString, relative);
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, extension);
    QFETCH(quint32, marker);
    if (relative.endsWith('/')) {
        QVERIFY(QDir(m_dir->path()).mkpath(relative));
    } else if (!relative.isEmpty()) {
        // The path may hold a folder such as "a:b", which has to exist before the file can be
        // written.
        QVERIFY(QDir(m_dir->path()).mkpath(QFileInfo(m_dir->filePath(relative)).path()));
        QVERIFY(writeFile(m_dir->filePath(relative), relative == "empty.pdf" ? QByteArray() : QByteArray("%!PS")));
    }
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path());
    CONNECT(rip);
    // The test folder is known only at run time, so the rows carry %1 and it is filled in here.
    const QByteArray line = "SendFile:" + QString::fromUtf8(argument).arg(m_dir->path()).toUtf8() + "\n";
    const QList<QByteArray> got = rip.exchange(line);
    QVERIFY(!got.isEmpty());
    // A sent job is answered with three lines and a failure with one; the last line decides in
    // both cases.
    QCOMPARE(got.last(), reply);
    if (marker == 1u) {
        QVERIFY(fake.jobs().empty());
    } else {
        QVERIFY(fake.waitForJobs(1, TestSupport::scaledMs(10000)));
        const FakeRipServer::Job job = fake.jobs().at(0);
        QCOMPARE(QByteArray(job.extension.c_str()), extension);
        QCOMPARE(job.endMarker, marker);
        if (relative == "empty.pdf")
            QVERIFY(job.chunkSizes.empty());
    }
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::brokenQueueListsAreNamed_data()
{
    QTest::addColumn<int>("mode"); // of the RIP on "QueueList"
    QTest::addColumn<QByteArray>("why");
    // Each way of spoiling the list has to come back as one of three reasons: a stalled RIP is a
    // time-out, an early close a cut connection, and a length beyond the limit a refused answer.
    QTest::newRow("stalls") << int(FakeRipServer::Mode::Silent) << QByteArray("Time-out");
    QTest::newRow("cut") << int(FakeRipServer::Mode::TruncatedReply) << QByteArray("Connection cut");
    QTest::newRow("cut inside the length") << int(FakeRipServer::Mode::CutLength) << QByteArray("Connection cut");
    QTest::newRow("refused") << int(FakeRipServer::Mode::OversizeLength) << QByteArray("Refused answer");
}

void TestRipQueueClient::brokenQueueListsAreNamed()
{
    // The RIP answers discovery, but its queue list never comes whole: it
    // is named with the reason, not left out as if it did not exist.
    QFETCH(int, mode);
    QFETCH(QByteArray, why);
    FakeRipServer fake;
    // Set before the server starts: the client asks for the queue list once discovery is answered,
    // and a mode set later could miss that request.
    fake.setMode(static_cast<FakeRipServer::Mode>(mode), "QueueList");
    START_FAKE(fake);
    // The short bounds let the stalled row end quickly. CONNECT can't be used here, since it waits
    // for a queue that is never listed.
    RipProcess rip(m_dir->path(), 0,
                   {"LOMVARD_RIP_CONNECT_TIMEOUT_MS=1000", "LOMVARD_RIP_IO_TIMEOUT_MS=300",
                    "LOMVARD_RIP_REQUEST_TIMEOUT_MS=1500"});
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    const QByteArray said = "RipQueueClient: the RIP at 127.0.0.1 answered discovery, but its queue list could not be read: "
        + why + "\n";
    QByteArray errors;
    QVERIFY2(QTest::qWaitFor([&] {
        // Reading empties the process's buffer and the sentence may come in pieces, so the text is
        // gathered across calls.
        errors += rip.process().readAllStandardError();
        return errors.contains(said);
    }, TestSupport::scaledMs(20000)), errors.constData());
    QCOMPARE(rip.exchange("ListQueues\n"), (QList<QByteArray>{"ListQueues:Data", "ListQueues:Done"}));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::queuesLeftOutAreNamed_data()
{
    // The queues the RIP offers, its mode on one request, what standard
    // error says and how many queues are listed.
    QTest::addColumn<int>("queues");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<int>("listed");
    const int normal = int(FakeRipServer::Mode::Normal);
    // 300 names are offered, Q1 to Q300, and 256 are used, so 44 are missing from the list.
    QTest::newRow("more queues than are taken")
        << 300 << normal << QByteArray()
        << QByteArray("RipQueueClient: the RIP at 127.0.0.1 lists more than 256 queues: only the first 256 are used\n")
        << 256;
    QTest::newRow("a queue list of random bytes")
        << 1 << int(FakeRipServer::Mode::Garbage) << QByteArray("QueueList")
        << QByteArray("RipQueueClient: the queue list of the RIP at 127.0.0.1 ends inside a name: that entry is left out\n")
        << 0;
    QTest::newRow("a queue description cut short")
        << 1 << int(FakeRipServer::Mode::TruncatedReply) << QByteArray("QueueInfo")
        << QByteArray("RipQueueClient: the queue 'Q1' of the RIP at 127.0.0.1 is left out: its description could not be "
                      "read: Connection cut\n")
        << 0;
    // This sentence is the answer to a ListQueues given while the lookup waits, so the test has to
    // send one. The sentences of the other three rows come unasked.
    QTest::newRow("a lookup still running")
        << 1 << int(FakeRipServer::Mode::Silent) << QByteArray("QueueInfo")
        << QByteArray("RipQueueClient: RIPs are still being looked up; their queues are not listed yet\n") << 0;
}

void TestRipQueueClient::queuesLeftOutAreNamed()
{
    // A RIP whose queues are not all listed is said, with why.
    QFETCH(int, queues);
    QFETCH(int, mode);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, said);
    QFETCH(int, listed);
    FakeRipServer fake;
    std::vector<std::string> names;
    for (int i = 1; i <= queues; ++i)
        names.push_back("Q" + std::to_string(i));
    START_FAKE(fake);
    // Replaces the Q1 that START_FAKE put in, before the client starts and asks.
    fake.setQueues(names);
    if (!word.isEmpty())
        fake.setMode(static_cast<FakeRipServer::Mode>(mode), word.toStdString());
    const bool running = mode == int(FakeRipServer::Mode::Silent);
    // 600000 ms keeps the silent lookup from timing out while the test still needs it running.
    RipProcess rip(m_dir->path(), 0, {"LOMVARD_RIP_REQUEST_TIMEOUT_MS=" + QString::number(running ? 600000 : 20000)});
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    QByteArray errors;
    if (running) {
        // The lookup waits for the queue's description.
        QVERIFY(QTest::qWaitFor([&] {
            // The request must have reached the server first: an earlier ListQueues could come
            // before discovery had found a RIP to wait for.
            for (const auto &request : fake.requests())
                if (request.word == "QueueInfo")
                    return true;
            return false;
        }, TestSupport::scaledMs(20000)));
        rip.exchange("ListQueues\n");
    }
    QVERIFY2(QTest::qWaitFor([&] {
        errors += rip.process().readAllStandardError();
        return errors.contains(said);
    }, TestSupport::scaledMs(30000)), errors.constData());
    if (!running) {
        // Once the lookup is over, the list holds what could be taken.
        QList<QByteArray> got;
        QVERIFY(QTest::qWaitFor([&] {
            got.clear();
            // Read line by line here because exchange() stops after 100 lines and this reply can
            // have 258. The outer wait asks again until the count fits, as the list may fill while
            // the lookup runs. A null array from readLine() ends the inner loop when nothing more
            // comes.
            rip.send("ListQueues\n");
            for (QByteArray line = rip.readLine(); !line.isNull(); line = rip.readLine()) {
                got.append(line);
                if (line == "ListQueues:Done")
                    break;
            }
            return got.size() == listed + 2;
        }, TestSupport::scaledMs(30000)));
        QCOMPARE(got.first(), QByteArray("ListQueues:Data"));
        QCOMPARE(got.last(), QByteArray("ListQueues:Done"));
    }
    // In the silent row the lookup is still open here, and Exit must end the program all the same,
    // long before the ten minutes are over.
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::sendFileNeedsADrainedReceiver_data()
{
    QTest::addColumn<int>("mode"); // of the RIP on "JobSend"
    QTest::addColumn<QByteArray>("reply");
    // No close ever comes, so only the time bounds set by the test end the wait.
    QTest::newRow("never read, never closed") << int(FakeRipServer::Mode::Silent) << QByteArray("SendFile:Error:Time-out");
    QTest::newRow("closed before the end marker")
        << int(FakeRipServer::Mode::CloseAtOnce) << QByteArray("SendFile:Error:Connection cut");
}

void TestRipQueueClient::sendFileNeedsADrainedReceiver()
{
    // A small job fits the socket's buffers whether the RIP reads it or
    // not: Done only once the RIP closed its side after the end marker.
    QFETCH(int, mode);
    QFETCH(QByteArray, reply);
    QVERIFY(writeFile(m_dir->filePath("small.pdf"), QByteArray("%PDF-1.4 small")));
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path(), 0,
                   {"LOMVARD_RIP_CONNECT_TIMEOUT_MS=1000", "LOMVARD_RIP_IO_TIMEOUT_MS=500",
                    "LOMVARD_RIP_REQUEST_TIMEOUT_MS=3000"});
    CONNECT(rip);
    // The mode touches the sending of the job alone, and the queue has been found and chosen in
    // the normal way before.
    fake.setMode(static_cast<FakeRipServer::Mode>(mode), "JobSend");
    const QList<QByteArray> got = rip.exchange("SendFile:" + m_dir->filePath("small.pdf").toUtf8() + "\n");
    QCOMPARE(got, QList<QByteArray>{reply});
    // A RIP that drains the job: Done with its id.
    fake.setMode(FakeRipServer::Mode::Normal);
    // The same process and queue serve again, which shows that the failed send left nothing behind
    // that blocks the next one.
    const QList<QByteArray> sent = rip.exchange("SendFile:" + m_dir->filePath("small.pdf").toUtf8() + "\n");
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.last(), QByteArray("SendFile:Done"));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::statusFromJobInformation_data()
{
    // The test wraps these entries into a whole dictionary. With "-" the server is given nothing
    // for J1.
    QTest::addColumn<QByteArray>("info"); // entries of the job's dictionary; "-": no job information
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("status");
    const int normal = int(FakeRipServer::Mode::Normal);
    QTest::newRow("done") << QByteArray("<Status Type=\"String\">Done</Status>\n") << normal
                          << QByteArray("Status:J1:Completed:");
    // A finished status, Done or Printed, is refined by the Result of the certification: true
    // gives Certified, false NotCertified, and a missing dictionary or Result gives Completed. The
    // row after this one has the certification first, so the order of the entries doesn't matter.
    QTest::newRow("printed, certified")
        << QByteArray("<Status Type=\"String\">Printed</Status>\n<ColorCertification Type=\"Dictionary\">\n"
                      "<Result Type=\"Boolean\">true</Result>\n</ColorCertification>\n")
        << normal << QByteArray("Status:J1:Certified:");
    QTest::newRow("done, not certified")
        << QByteArray("<ColorCertification Type=\"Dictionary\">\n<Result Type=\"Boolean\">false</Result>\n"
                      "</ColorCertification>\n<Status Type=\"String\">Done</Status>\n")
        << normal << QByteArray("Status:J1:NotCertified:");
    QTest::newRow("certification without result")
        << QByteArray("<Status Type=\"String\">Printed</Status>\n<ColorCertification Type=\"Dictionary\">\n"
                      "</ColorCertification>\n")
        << normal << QByteArray("Status:J1:Completed:");
    // The prefix goes, and so does the space after it: "Error: Font missing" becomes "Font
    // missing". With nothing after the colon, as in the next row, the text is empty and the job
    // still counts as failed.
    QTest::newRow("error") << QByteArray("<Status Type=\"String\">Error: Font missing</Status>\n") << normal
                           << QByteArray("Status:J1:FailedJob:Font missing");
    QTest::newRow("error without text") << QByteArray("<Status Type=\"String\">Error:</Status>\n") << normal
                                        << QByteArray("Status:J1:FailedJob:");
    // A job with information whose status says Not Found counts as in progress. A job without any
    // information is reported as Unknown, further down.
    QTest::newRow("not found") << QByteArray("<Status Type=\"String\">Not Found</Status>\n") << normal
                               << QByteArray("Status:J1:InProgress:Interpreting");
    QTest::newRow("other text") << QByteArray("<Status Type=\"String\">Ripping page 2</Status>\n") << normal
                                << QByteArray("Status:J1:InProgress:Ripping page 2");
    // Without a Status entry the job counts as in progress, with an empty text.
    QTest::newRow("no status") << QByteArray("<Name Type=\"String\">x</Name>\n") << normal
                               << QByteArray("Status:J1:InProgress:");
    // The break becomes a space. Kept as it is, it would put a line "GetStatus:Done" into the
    // reply, and a reader would take the reply for finished too early.
    QTest::newRow("line break in the text")
        << QByteArray("<Status Type=\"String\">Ripping\nGetStatus:Done</Status>\n") << normal
        << QByteArray("Status:J1:InProgress:Ripping GetStatus:Done");
    QTest::newRow("unknown job") << QByteArray("-") << normal
                                 << QByteArray("Status:J1:Unknown:Job and/or queue not found");
    // A connection closed straight after the request reads the same as an unknown job. Once the
    // answer is cut partway, as in the next two rows, it is a failed process instead.
    QTest::newRow("closed after the request") << QByteArray("<Status Type=\"String\">Done</Status>\n")
                                              << int(FakeRipServer::Mode::CloseAfterRequest)
                                              << QByteArray("Status:J1:Unknown:Job and/or queue not found");
    QTest::newRow("reply cut short") << QByteArray("<Status Type=\"String\">Done</Status>\n")
                                     << int(FakeRipServer::Mode::TruncatedReply)
                                     << QByteArray("Status:J1:FailedProcess:Connection cut");
    QTest::newRow("cut inside the length") << QByteArray("<Status Type=\"String\">Done</Status>\n")
                                           << int(FakeRipServer::Mode::CutLength)
                                           << QByteArray("Status:J1:FailedProcess:Connection cut");
    // Bytes that do not make an answer, and a length beyond the limit, are refused, which is kept
    // apart from a cut connection.
    QTest::newRow("random bytes") << QByteArray("<Status Type=\"String\">Done</Status>\n")
                                  << int(FakeRipServer::Mode::Garbage)
                                  << QByteArray("Status:J1:FailedProcess:Refused answer");
    QTest::newRow("length over the cap") << QByteArray("<Status Type=\"String\">Done</Status>\n")
                                         << int(FakeRipServer::Mode::OversizeLength)
                                         << QByteArray("Status:J1:FailedProcess:Refused answer");
}

void TestRipQueueClient::statusFromJobInformation()
{
    QFETCH(QByteArray, info);
    QFETCH(int, mode);
    QFETCH(QByteArray, status);
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path());
    CONNECT(rip);
    if (info != "-")
        fake.setJobInfo("J1", ("<?xml version=\"1.0\"?>\n<begin>\n" + info + "</begin>\n").toStdString());
    // The mode touches JobGetInfo alone, so it can't disturb the finding and choosing of the
    // queue.
    fake.setMode(static_cast<FakeRipServer::Mode>(mode), "JobGetInfo");
    QCOMPARE(rip.exchange("GetStatus:J1\n"), QList<QByteArray>({"GetStatus:Data", status, "GetStatus:Done"}));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::resultFiles()
{
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path());
    CONNECT(rip);
    const std::string info = "<?xml version=\"1.0\"?>\n<begin>\n<Name Type=\"String\">Proof 1</Name>\n"
                             "<Status Type=\"String\">Done</Status>\n</begin>\n";
    fake.setJobInfo("J1", info);
    fake.setExport("J1", "%PDF exported");
    // The doubled colon must survive the splitting of the command line, so the folder is named
    // with one.
    const QString folder = m_dir->filePath("out::put");
    QVERIFY(QDir().mkpath(folder));
    // The second result finds "Proof 1.pdf" in place and gets another name, "Proof 1 1". Proof and
    // description carry the same number, and both pairs exist afterwards.
    QCOMPARE(rip.exchange("SetResultFolder:" + m_dir->path().toUtf8() + "/out::put\nGetResult:J1\nGetResult:J1\n"),
             QList<QByteArray>({"SetResultFolder:Done", "GetResult:Done", "GetResult:Done"}));
    QCOMPARE(readFile(folder + "/Proof 1.pdf"), QByteArray("%PDF exported"));
    QCOMPARE(readFile(folder + "/Proof 1.xml"), QByteArray(info.c_str()));
    QCOMPARE(readFile(folder + "/Proof 1 1.pdf"), QByteArray("%PDF exported"));
    QCOMPARE(readFile(folder + "/Proof 1 1.xml"), QByteArray(info.c_str()));
    const auto requests = fake.requests();
    QCOMPARE(QByteArray(requests.back().word.c_str()), QByteArray("JobExport"));
    // No SetExportAs was sent yet: PDF is what the client asks for by itself, and in small
    // letters.
    QCOMPARE(requests.back().texts.at(2), std::string("pdf"));

    QCOMPARE(rip.exchange("SetExportAs:EPS\nGetResult:J1\n"), QList<QByteArray>({"SetExportAs:Done", "GetResult:Done"}));
    // No number this time, although "Proof 1.xml" is there already: a proof with this ending did
    // not exist yet.
    QCOMPARE(readFile(folder + "/Proof 1.eps"), QByteArray("%PDF exported"));

    // A job name from the server never leads out of the result folder.
    fake.setJobInfo("J2", "<begin>\n<Name Type=\"String\">../../evil/name</Name>\n</begin>\n");
    fake.setExport("J2", "x");
    QCOMPARE(rip.exchange("GetResult:J2\n"), QList<QByteArray>({"GetResult:Done"}));
    // The leading dots and all the slashes are left out of the file name, which turns
    // "../../evil/name" into "evilname".
    QCOMPARE(readFile(folder + "/evilname.eps"), QByteArray("x"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("evil")));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::resultFailures_data()
{
    // %1 becomes the result folder, and the replies to these lines aren't compared. J1, J3 and J4
    // have job information; J3 has no export, J4 an empty one, and J9 nothing at all.
    QTest::addColumn<QByteArray>("setup"); // lines before the request
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<int>("exportMode");
    QTest::addColumn<QByteArray>("reply");
    const int normal = int(FakeRipServer::Mode::Normal);
    QTest::newRow("unknown job") << QByteArray("SetResultFolder:%1\n") << QByteArray("J9") << normal
                                 << QByteArray("GetResult:Error:Job and/or queue not found");
    // No folder set and a folder that doesn't exist give the same reply.
    QTest::newRow("no result folder") << QByteArray() << QByteArray("J1") << normal
                                      << QByteArray("GetResult:Error:Export directory not found");
    QTest::newRow("missing result folder") << QByteArray("SetResultFolder:%1/none\n") << QByteArray("J1") << normal
                                           << QByteArray("GetResult:Error:Export directory not found");
    QTest::newRow("no export") << QByteArray("SetResultFolder:%1\n") << QByteArray("J3") << normal
                               << QByteArray("GetResult:Error:Communication error during query");
    QTest::newRow("export cut short") << QByteArray("SetResultFolder:%1\n") << QByteArray("J1")
                                      << int(FakeRipServer::Mode::TruncatedReply)
                                      << QByteArray("GetResult:Error:Communication error during query");
    QTest::newRow("export closed after the request") << QByteArray("SetResultFolder:%1\n") << QByteArray("J1")
                                                     << int(FakeRipServer::Mode::CloseAfterRequest)
                                                     << QByteArray("GetResult:Error:Communication error during query");
    QTest::newRow("empty export") << QByteArray("SetResultFolder:%1\n") << QByteArray("J4") << normal
                                  << QByteArray("GetResult:Error:Communication error during query: the RIP sent an "
                                                "empty export");
    // The export is set to 100000 bytes while 50000 are announced. The surplus turns the whole
    // export into an error, and the announced half isn't kept as a result.
    QTest::newRow("export longer than announced")
        << QByteArray("SetResultFolder:%1\n") << QByteArray("J1") << int(FakeRipServer::Mode::LongerThanAnnounced)
        << QByteArray("GetResult:Error:Communication error during query: the RIP sent more than the 50000 bytes it "
                      "announced for the export");
}

void TestRipQueueClient::resultFailures()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, job);
    QFETCH(int, exportMode);
    QFETCH(QByteArray, reply);
    const QString folder = m_dir->filePath("results");
    QVERIFY(QDir().mkpath(folder));
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path());
    CONNECT(rip);
    fake.setJobInfo("J1", "<begin>\n<Name Type=\"String\">Proof</Name>\n</begin>\n");
    fake.setJobInfo("J3", "<begin>\n<Name Type=\"String\">Proof</Name>\n</begin>\n");
    fake.setJobInfo("J4", "<begin>\n<Name Type=\"String\">Proof</Name>\n</begin>\n");
    fake.setExport("J1", std::string(100000, 'e'));
    fake.setExport("J4", std::string());
    fake.setMode(static_cast<FakeRipServer::Mode>(exportMode), "JobExport");
    // An empty setup has no %1 for arg() to fill, so it is left out.
    if (!setup.isEmpty())
        rip.exchange(QString::fromUtf8(setup).arg(folder).toUtf8());
    QCOMPARE(rip.exchange("GetResult:" + job + "\n"), QList<QByteArray>{reply});
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList()); // nothing half-made left
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::hostileAnswers_data()
{
    QTest::addColumn<QByteArray>("info"); // job information of J1
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("word"); // the request the mode applies to
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("reply");
    const QByteArray plain = "<begin>\n<Name Type=\"String\">Proof</Name>\n</begin>\n";
    QByteArray nested = "<begin>\n";
    // 300000 arrays, each inside the one before and none closed, come to 8.1 million bytes. A
    // parser that calls itself for each level could use up its stack; the client has to refuse the
    // answer and keep running.
    for (int i = 0; i < 300000; ++i)
        nested += "<a Type=\"Array\" Length=\"1\">";
    const int normal = int(FakeRipServer::Mode::Normal);
    const int silent = int(FakeRipServer::Mode::Silent);
    const int dribble = int(FakeRipServer::Mode::Dribble);
    const auto failedProcess = [](const char *detail) {
        return QList<QByteArray>{"GetStatus:Data", QByteArray("Status:J1:FailedProcess:") + detail, "GetStatus:Done"};
    };
    // GetResult gives one text for all these causes, where GetStatus names the cause after
    // FailedProcess.
    const QList<QByteArray> communication = {"GetResult:Error:Communication error during query"};
    QTest::newRow("nested arrays, status") << nested << normal << QByteArray() << QByteArray("GetStatus:J1")
                                           << failedProcess("Refused answer");
    QTest::newRow("nested arrays, result") << nested << normal << QByteArray() << QByteArray("GetResult:J1")
                                           << communication;
    QTest::newRow("silent, status") << plain << silent << QByteArray("JobGetInfo") << QByteArray("GetStatus:J1")
                                    << failedProcess("Time-out");
    // Bytes keep coming, so a bound on each single read might never be reached; the request as a
    // whole has to run out of time.
    QTest::newRow("a byte at a time, status") << plain << dribble << QByteArray("JobGetInfo")
                                              << QByteArray("GetStatus:J1") << failedProcess("Time-out");
    QTest::newRow("silent, result") << plain << silent << QByteArray("JobGetInfo") << QByteArray("GetResult:J1")
                                    << communication;
    QTest::newRow("silent export") << plain << silent << QByteArray("JobExport") << QByteArray("GetResult:J1")
                                   << communication;
    QTest::newRow("export a byte at a time") << plain << dribble << QByteArray("JobExport")
                                             << QByteArray("GetResult:J1") << communication;
    // A job dictionary that does not end where its structure says is no
    // answer: never "Completed", "InProgress" or a result.
    const QByteArray withoutEnd = "<?xml version=\"1.0\"?>\n<begin>\n<Name Type=\"String\">Proof</Name>\n"
                                  "<Status Type=\"String\">Done</Status>\n";
    const QByteArray inElement = "<begin>\n<Name Type=\"String\">Proof</Name>\n<Status Type=\"String\">Do";
    const QByteArray inNested = "<begin>\n<Status Type=\"String\">Done</Status>\n<ColorCertification Type=\"Dictionary\">\n"
                                "<Result Type=\"Boolean\">true</Result>\n";
    // Two elements are announced and one is sent, so the text ends while the array is still open.
    const QByteArray inArray = "<begin>\n<Status Type=\"String\">Done</Status>\n<Pages Type=\"Array\" Length=\"2\">\n"
                               "<Pages0 Type=\"Int\">1</Pages0>\n";
    const auto status = QByteArray("GetStatus:J1");
    const auto result = QByteArray("GetResult:J1");
    QTest::newRow("dictionary without its end, status") << withoutEnd << normal << QByteArray() << status
                                                        << failedProcess("Refused answer");
    QTest::newRow("dictionary cut inside an element, status") << inElement << normal << QByteArray() << status
                                                              << failedProcess("Refused answer");
    QTest::newRow("dictionary cut inside a dictionary, status") << inNested << normal << QByteArray() << status
                                                                << failedProcess("Refused answer");
    QTest::newRow("dictionary cut inside an array, status") << inArray << normal << QByteArray() << status
                                                            << failedProcess("Refused answer");
    QTest::newRow("dictionary without its end, result") << withoutEnd << normal << QByteArray() << result
                                                        << communication;
    QTest::newRow("dictionary cut inside an element, result") << inElement << normal << QByteArray() << result
                                                              << communication;
    QTest::newRow("dictionary cut inside a dictionary, result") << inNested << normal << QByteArray() << result
                                                                << communication;
}

void TestRipQueueClient::hostileAnswers()
{
    QFETCH(QByteArray, info);
    QFETCH(int, mode);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, reply);
    const QString folder = m_dir->filePath("results");
    QVERIFY(QDir().mkpath(folder));
    FakeRipServer fake;
    START_FAKE(fake);
    // Short request bounds, so that the test need not wait long.
    RipProcess rip(m_dir->path(), 0,
                   {"LOMVARD_RIP_CONNECT_TIMEOUT_MS=1000", "LOMVARD_RIP_IO_TIMEOUT_MS=300",
                    "LOMVARD_RIP_REQUEST_TIMEOUT_MS=1500"});
    CONNECT(rip);
    fake.setJobInfo("J1", info.toStdString());
    // There is a whole export to fetch, so a GetResult row fails because of the answer it spoils
    // and not for want of a result.
    fake.setExport("J1", std::string(100000, 'e'));
    fake.setMode(static_cast<FakeRipServer::Mode>(mode), word.toStdString());
    QCOMPARE(rip.exchange("SetResultFolder:" + folder.toUtf8() + "\n"), QList<QByteArray>{"SetResultFolder:Done"});
    QCOMPARE(rip.exchange(command + "\n"), reply);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList()); // nothing half-made left
    // The connection lock is free again: the next request is answered (a
    // whole dictionary as before).
    fake.setMode(FakeRipServer::Mode::Normal);
    fake.setJobInfo("J2", "<begin>\n<Status Type=\"String\">Done</Status>\n</begin>\n");
    QCOMPARE(rip.exchange("GetStatus:J2\n"),
             QList<QByteArray>({"GetStatus:Data", "Status:J2:Completed:", "GetStatus:Done"}));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::resultOntoAFullDisk_data()
{
    // The room left on the result folder's disk (-1: none at all, a file
    // can't even be begun), and the reply.
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray proof = "GetResult:Error:The result could not be written: No space left on device";
    QTest::newRow("full") << qint64(0) << proof;
    // 65536 bytes are 16 blocks of 4096: the writing begins and fails on the way.
    QTest::newRow("room for a part of the proof") << qint64(65536) << proof;
    // 200013 bytes need 49 blocks of 4096, so the sum rounds up to 49 * 4096 = 200704: 200013 %
    // 4096 is 3405, and 691 bytes are added. The proof fits and no block is left for the
    // description.
    QTest::newRow("room for the proof, not its description")
        << qint64(200013 + 4096 - 200013 % 4096)
        << QByteArray("GetResult:Error:The job description could not be written: No space left on device");
}

void TestRipQueueClient::resultOntoAFullDisk()
{
    // A result folder on a small file system that fills up during the
    // export: an error with the cause, and no cut proof left behind.
    QFETCH(qint64, room);
    QFETCH(QByteArray, reply);
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no mount namespace of the test's own: a small file system cannot be made");
    const QString folder = m_dir->filePath("full");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(ScripterTests::mountSmall(folder, 1024));
    // Declared before the server and the client, so it runs after both are gone, also when a check
    // ends the test early.
    const auto unmount = qScopeGuard([&] { ScripterTests::unmount(folder); });
    QVERIFY(ScripterTests::fill(folder, room));
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path());
    CONNECT(rip);
    fake.setJobInfo("J1", "<begin>\n<Name Type=\"String\">Proof</Name>\n<Status Type=\"String\">Done</Status>\n</begin>\n");
    fake.setExport("J1", std::string(200013, 'p'));
    QCOMPARE(rip.exchange("SetResultFolder:" + folder.toUtf8() + "\nGetResult:J1\n"),
             QList<QByteArray>({"SetResultFolder:Done", reply}));
    // The proof is gone in the last row as well, where there was room for all of it and only the
    // description failed.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"filler"});
    // With room again the same request gives the whole proof.
    QVERIFY(QFile::remove(folder + "/filler"));
    QCOMPARE(rip.exchange("GetResult:J1\n"), QList<QByteArray>{"GetResult:Done"});
    // The name carries no number, so the failed attempt didn't leave a file that occupied it.
    QCOMPARE(readFile(folder + "/Proof.pdf").size(), 200013);
    QVERIFY(readFile(folder + "/Proof.xml").endsWith("</begin>\n"));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::answersThatCannotBeWritten()
{
    // Standard output on a full device: the program ends with status 1 and
    // says why on standard error.
    QProcess rip;
    // RipProcess isn't used because the output has to be redirected before the start, and its
    // readLine() would have nothing to read.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOMVARD_RIP_DISCOVERY_TARGETS", "127.0.0.1");
    env.insert("LOMVARD_RIP_STARTUP_WAIT_MS", "0");
    env.insert("XDG_DATA_HOME", m_dir->path());
    rip.setProcessEnvironment(env);
    // Writes to this Linux device fail with "No space left on device".
    rip.setStandardOutputFile("/dev/full");
    rip.start(RIPQUEUECLIENT_PATH, QStringList());
    QVERIFY(rip.waitForStarted());
    rip.write("ListQueues\nExit\n");
    rip.closeWriteChannel();
    QVERIFY(rip.waitForFinished(TestSupport::scaledMs(20000)));
    QCOMPARE(rip.exitStatus(), QProcess::NormalExit);
    QCOMPARE(rip.exitCode(), 1);
    const QByteArray errors = rip.readAllStandardError();
    QVERIFY2(errors.contains("RipQueueClient: the answers could not be written to standard output: No space left on device"),
             errors.constData());
}

void TestRipQueueClient::statusWithoutServer()
{
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path(), 0,
                   {"LOMVARD_RIP_CONNECT_TIMEOUT_MS=1000", "LOMVARD_RIP_IO_TIMEOUT_MS=300",
                    "LOMVARD_RIP_REQUEST_TIMEOUT_MS=1500"});
    CONNECT(rip);
    // The queue was chosen while the server ran and stays chosen, so the next command fails on
    // connecting and not with "No queue set". It is still answered in the usual three lines.
    fake.stop(); // nothing listens any more
    QCOMPARE(rip.exchange("GetStatus:J1\n"),
             QList<QByteArray>({"GetStatus:Data", "Status:J1:FailedProcess:No connection", "GetStatus:Done"}));
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::queueNamesStayOnOneLine()
{
    // A queue name with line breaks must not add reply lines of its own.
    const std::string forged = "Q1\nSetQueue:Done\rGetResult:Done";
    const std::string second = "Q2\nDone";
    FakeRipServer fake;
    // startFake() would overwrite these names with Q1, so the server is started directly.
    fake.setQueues({forged, second});
    std::string error;
    LOMVARD_REQUIRE_LOCAL_PEER(fake.start(&error), "the fake RIP server cannot listen");
    RipProcess rip(m_dir->path());
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    // The line feed and the carriage return each become a space; the name keeps its other
    // characters.
    const QByteArray shown = "Q1 SetQueue:Done GetResult:Done@127.0.0.1";
    const QList<QByteArray> listed = {"ListQueues:Data", "Queue:" + shown, "Queue:Q2 Done@127.0.0.1",
                                      "ListQueues:Done"};
    QList<QByteArray> got;
    for (int i = 0; i < 400 && got != listed; ++i) {
        got = rip.exchange("ListQueues\n");
        // Four lines mean that both queues are listed. If they differ from the expected ones,
        // waiting longer wouldn't help, and the comparison below shows them.
        if (got.size() > 3)
            break;
        QThread::msleep(TestSupport::scaledMs(25));
    }
    QCOMPARE(got, listed);
    // Chosen by the name as listed; the server is asked with its own name.
    QCOMPARE(rip.exchange("SetQueue:Q2 Done@127.0.0.1\n"), QList<QByteArray>{"SetQueue:Done"});
    fake.setJobInfo("J1", "<begin>\n<Status Type=\"String\">Done</Status>\n</begin>\n");
    QCOMPARE(rip.exchange("GetStatus:J1\n"),
             QList<QByteArray>({"GetStatus:Data", "Status:J1:Completed:", "GetStatus:Done"}));
    QCOMPARE(fake.requests().back().texts.at(0), second);
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::terminationEndsInOrder_data()
{
    QTest::addColumn<QByteArray>("command"); // sent before the signal; empty: none
    QTest::addColumn<QList<QByteArray>>("reply");
    // An idle client ends without a word, not even Exit:Done.
    QTest::newRow("waiting for input") << QByteArray() << QList<QByteArray>();
    // The signal cuts the wait short, but the reply to GetStatus is still finished, with Cancelled
    // as its detail.
    QTest::newRow("waiting on a silent server")
        << QByteArray("GetStatus:J1")
        << QList<QByteArray>({"GetStatus:Data", "Status:J1:FailedProcess:Cancelled", "GetStatus:Done"});
}

void TestRipQueueClient::terminationEndsInOrder()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, reply);
    FakeRipServer fake;
    START_FAKE(fake);
    fake.setJobInfo("J1", "<begin>\n</begin>\n");
    fake.setMode(FakeRipServer::Mode::Silent, "JobGetInfo");
    // The production bounds: only the signal ends the wait.
    RipProcess rip(m_dir->path());
    CONNECT(rip);
    if (!command.isEmpty()) {
        rip.send(command + "\n");
        // The signal must find the request under way. Sent earlier, it could reach the client
        // before it had read the command, and the row would test the idle case again. The event
        // loop that runs during this wait also writes the command out.
        QTRY_VERIFY_WITH_TIMEOUT(!fake.requests().empty() && fake.requests().back().word == "JobGetInfo",
                                 TestSupport::scaledMs(10000));
    }
    rip.process().terminate(); // SIGTERM
    QVERIFY(rip.process().waitForFinished(TestSupport::scaledMs(10000)));
    QCOMPARE(rip.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(rip.process().exitCode(), 0);
    // connect() has read all earlier replies, so what is left is the reply to this command alone.
    QCOMPARE(lines(rip.process().readAllStandardOutput()), reply);
    // Ended in order: the identifier state was stored.
    QCOMPARE(readFile(m_dir->filePath("RipQueueClient/state")).size(), 16);
}

void TestRipQueueClient::everyNamedRipIsAsked_data()
{
    QTest::addColumn<int>("count"); // RIPs named, each with one queue
    QTest::addColumn<int>("listed"); // their queues listed; standard error names the others
    QTest::newRow("25") << 25 << 25;
    // 64 queues are listed, and the other 6 RIPs must be named on standard error.
    QTest::newRow("more than are kept") << 70 << 64;
}

void TestRipQueueClient::everyNamedRipIsAsked()
{
    // RIPs named by the target list, each with one queue: every one is
    // asked, and each answering RIP's queue is listed or the RIP is named
    // on standard error as left out.
    QFETCH(int, count);
    QFETCH(int, listed);
    std::vector<std::unique_ptr<FakeRipServer>> rips;
    QStringList addresses;
    QList<QByteArray> expected;
    for (int i = 0; i < count; ++i) {
        const std::string address = "127.0.0." + std::to_string(i + 2);
        rips.push_back(std::make_unique<FakeRipServer>(address));
        LOMVARD_REQUIRE_LOCAL_PEER(startFake(*rips.back()), "a fake RIP server cannot listen on a loopback address");
        addresses << QString::fromStdString(address);
        expected << "Queue:Q1@" + QByteArray(address.c_str());
    }
    // Sorted as bytes, like the result at the end, so the order in which RIPs are listed or left
    // out plays no part.
    std::sort(expected.begin(), expected.end());
    RipProcess rip(m_dir->path(), 0, {"LOMVARD_RIP_DISCOVERY_TARGETS=" + addresses.join(", ")});
    QCOMPARE(rip.readLine(), QByteArray("IsAvailable:Done"));
    QList<QByteArray> queues;
    QByteArray errors;
    QList<QByteArray> leftOut;
    QVERIFY2(QTest::qWaitFor([&] {
        const QList<QByteArray> lines = rip.exchange("ListQueues\n");
        queues.clear();
        for (const QByteArray &line : lines)
            if (line.startsWith("Queue:"))
                queues << line;
        errors += rip.process().readAllStandardError();
        leftOut.clear();
        // Matched against all the text so far and collected anew each time, so no match is carried
        // over from an earlier round. Each address is given the form of a queue line, to be joined
        // with the listed ones.
        const QRegularExpression said("RipQueueClient: more than 64 RIPs answer discovery: the RIP at ([0-9.]+) is left out\n");
        for (auto match = said.globalMatch(QString::fromUtf8(errors)); match.hasNext();)
            leftOut << "Queue:Q1@" + match.next().captured(1).toUtf8();
        // Waits until the two groups add up: 25 + 0 = 25, or 64 + 6 = 70.
        return queues.size() == listed && queues.size() + leftOut.size() == count;
    }, TestSupport::scaledMs(30000)), qPrintable(QString::number(queues.size()) + " queues listed; " + errors));
    QList<QByteArray> all = queues + leftOut;
    std::sort(all.begin(), all.end());
    // Together they must be every RIP exactly once: one that is both listed and reported, or in
    // neither group, makes the lists differ.
    QCOMPARE(all, expected);
    for (const auto &fake : rips)
        QVERIFY(fake->discoveryQueries() > 0);
    QVERIFY(rip.exitCleanly());
}

void TestRipQueueClient::targetListsThatAreRefused_data()
{
    QTest::addColumn<QString>("targets");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("a name") << "foo"
                            << QByteArray("RipQueueClient: LOMVARD_RIP_DISCOVERY_TARGETS names 'foo', which is no IPv4 "
                                          "address\n");
    // Comma and semicolon both separate. The two addresses around the word are valid, yet one bad
    // entry refuses the whole list, and only that entry is named.
    QTest::newRow("a name among addresses")
        << "127.0.0.1, rip.example;127.0.0.2"
        << QByteArray("RipQueueClient: LOMVARD_RIP_DISCOVERY_TARGETS names 'rip.example', which is no IPv4 address\n");
}

void TestRipQueueClient::targetListsThatAreRefused()
{
    // A RIP named by a word that is no address: said, nothing is asked (not
    // the machine itself either), and the program ends with a failure.
    QFETCH(QString, targets);
    QFETCH(QByteArray, said);
    FakeRipServer fake;
    START_FAKE(fake);
    RipProcess rip(m_dir->path(), 0, {"LOMVARD_RIP_DISCOVERY_TARGETS=" + targets});
    // No command is sent: the program has to end by itself, and nothing, not even
    // IsAvailable:Done, may appear on standard output.
    QVERIFY(rip.process().waitForFinished(TestSupport::scaledMs(20000)));
    QCOMPARE(rip.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(rip.process().exitCode(), 1);
    QCOMPARE(rip.process().readAllStandardOutput(), QByteArray());
    QCOMPARE(rip.process().readAllStandardError(), said);
    QCOMPARE(fake.discoveryQueries(), 0);
}

int main(int argc, char **argv)
{
    // Comes first, so that the server made here and the client processes started later share the
    // same network. This is why main() is written out: Qt's own test macro would leave no place
    // for a step before the application object.
    TestSupport::enterPrivateNetwork(argc, argv);
    // Before any thread starts: the small file systems of the tests are
    // seen by the test and the programs it starts only.
    ScripterTests::enterPrivateMounts();
    QCoreApplication app(argc, argv);
    TestRipQueueClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ripqueueclient.moc"
