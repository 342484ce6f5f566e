#include "core/environment/alertmanager.h"
#include "core/flow/flow.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/transfer/ftpwatchfolder.h"
#include "peerprocess.h"
#include "recordinglog.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "watchtestsupport.h"
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace DVCore;
using namespace WatchTest;
using TestSupport::setMtime;
using TestSupport::writeFile;

namespace {

const QString kUser = QStringLiteral("lomvard");
const QString kPassword = QStringLiteral("s3cret-Pw");
const QString kHost = QStringLiteral("127.0.0.1");
constexpr int kCheckInterval = 60000;
// A fixed modification time, so that a poll sees a time move only where a
// test moves it.
const qint64 kTime = QDateTime(QDate(2024, 3, 4), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();

// A flow with one FTP receive element ("1") and the given extra fields.
std::unique_ptr<Flow> receiveFlow(const QString &fields)
{
    const QString xml =
        QStringLiteral("<Data Id=\"3\"><Header><Fields><Name>Ftp</Name></Fields></Header>"
                       "<Object Id=\"1\" Class=\"object\"><Fields><Type>FTPReceive</Type>"
                       "<Name>Receive</Name>%1</Fields></Object></Data>")
            .arg(fields);
    return std::unique_ptr<Flow>(Flow::openFromString(xml));
}

QString patterns(const QString &pattern)
{
    return QStringLiteral("<ValueDescription Type=\"patterns\"><Value>%1</Value></ValueDescription>")
        .arg(pattern)
        .toHtmlEscaped();
}

QSet<QString> addedPaths(const Recorder &recorder)
{
    QSet<QString> paths;
    for (const Event &event : recorder.events()) {
        if (event.kind == EventItemAdded)
            paths.insert(event.path);
    }
    return paths;
}

QString joined(const QSet<QString> &paths)
{
    QStringList list(paths.cbegin(), paths.cend());
    list.sort();
    return list.join(QLatin1Char(' '));
}

// Every text of every message, for the search for a secret.
QString allTexts(const QList<LogMessage> &messages)
{
    QString text;
    for (const LogMessage &m : messages) {
        text += m.module + m.operation + m.argument + m.ticket + m.flow + m.element + m.user
                + m.folder + m.outfolder + m.file + m.outfile + QLatin1Char('\n');
    }
    return text;
}

} // namespace

class tst_FtpWatchFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newFileReportedWhenStable_data();
    void newFileReportedWhenStable();
    void growingFileWaitsForStableSize();
    void vanishedItemIsForgotten_data();
    void vanishedItemIsForgotten();
    void levelsAndJobFolders_data();
    void levelsAndJobFolders();
    void folderFilters_data();
    void folderFilters();
    void cleanupOfEmptyFolders_data();
    void cleanupOfEmptyFolders();
    void loginFailureRecordsProblemTransfer();
    void unreachableServerIsConnectFailure();
    void failedPollReportsNoRemovals();
    void setUnmarkedReportsAgain();
    void urlsKeepPasswordOut();
    void jobThreadsAskWhileThreadPolls();
    void abortEndsHungPoll();

private:
    // A watcher of `folder` on the test server (not started); owns `log`.
    std::unique_ptr<FtpWatchFolder> watcher(const QString &folder, int levels,
                                            RecordingLog *log = nullptr,
                                            const QString &password = kPassword,
                                            const QString &processRange = QString(),
                                            const QString &skipRange = QString());
    void put(const QString &relative, const QByteArray &content);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PeerProcess> m_server;
    QString m_root;
};

void tst_FtpWatchFolder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/in")));
    m_server = std::make_unique<PeerProcess>(QStringLiteral("ftpserver.py"),
                                             QStringList{m_root, kUser, kPassword});
    QVERIFY2(m_server->port() != 0, m_server->errors().constData());
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
}

void tst_FtpWatchFolder::cleanup()
{
    m_server.reset();
    m_dir.reset();
    ProblemTransferManager::finalize();
    AlertManager::finalize();
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
}

std::unique_ptr<FtpWatchFolder> tst_FtpWatchFolder::watcher(const QString &folder, int levels,
                                                            RecordingLog *log,
                                                            const QString &password,
                                                            const QString &processRange,
                                                            const QString &skipRange)
{
    auto result = std::make_unique<FtpWatchFolder>(
        log ? log : new RecordingLog, kUser, password, kHost, folder, processRange, skipRange,
        m_server ? m_server->port() : 0, levels, true, false, kCheckInterval);
    result->setTimeouts(5, 10);
    return result;
}

void tst_FtpWatchFolder::put(const QString &relative, const QByteArray &content)
{
    const QString path = m_root + QLatin1Char('/') + relative;
    QVERIFY(writeFile(path, content));
    setMtime(path, kTime);
}

void tst_FtpWatchFolder::newFileReportedWhenStable_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("shortInterval");
    QTest::newRow("P=5: five times the period") << 5 << 25000;
    QTest::newRow("P=0: never below one second") << 0 << 1000;
    // Waiting items make polls come sooner, never later than the normal ones.
    QTest::newRow("P=100: never above the normal interval") << 100 << -1;
}

void tst_FtpWatchFolder::newFileReportedWhenStable()
{
    QFETCH(int, period);
    QFETCH(int, shortInterval);
    if (shortInterval < 0)
        shortInterval = kCheckInterval;
    BasicWatchFolder::setCheckSizeThenMovePeriod(unsigned(period));
    put(QStringLiteral("in/a.txt"), "alpha\n");
    auto *log = new RecordingLog;
    auto folder = watcher(QStringLiteral("in"), 0, log);
    Recorder recorder;
    folder->addObserver(recorder);
    QCOMPARE(folder->scanInterval(), kCheckInterval);

    folder->checkFolder(); // first sighting: the size is not yet known to be stable
    QCOMPARE(recorder.size(), 0);
    QCOMPARE(folder->pendingNewItems(), QStringList{QStringLiteral("in/a.txt")});
    QCOMPARE(folder->scanInterval(), shortInterval);

    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, QStringLiteral("in/a.txt")), 1);
    QCOMPARE(recorder.size(), 1);
    QVERIFY(folder->pendingNewItems().isEmpty());
    QCOMPARE(folder->scanInterval(), kCheckInterval);
    bool found = false;
    QCOMPARE(folder->getItemSize(QStringLiteral("in/a.txt"), found), qint64(6));
    QVERIFY(found);
    QVERIFY(!folder->isDir(QStringLiteral("in/a.txt")));
    QVERIFY(folder->getItemLastModified(QStringLiteral("in/a.txt")).isValid());

    folder->checkFolder();
    QCOMPARE(recorder.size(), 1);
    // Each poll says what it checks, with the server as the folder value.
    const LogMessage checking = log->messages().first();
    QCOMPARE(checking.severity, SevInfo);
    QCOMPARE(checking.operation, QStringLiteral("Checking folder '%1' on FTP server '%2'"));
    QCOMPARE(checking.argument, QStringLiteral("in"));
    QCOMPARE(checking.folder, kHost);
}

void tst_FtpWatchFolder::growingFileWaitsForStableSize()
{
    put(QStringLiteral("in/grow.bin"), QByteArray(100, 'g'));
    auto folder = watcher(QStringLiteral("in"), 0);
    Recorder recorder;
    folder->addObserver(recorder);
    folder->checkFolder();
    // Still being uploaded: the size moves, the listed time does not.
    put(QStringLiteral("in/grow.bin"), QByteArray(200, 'g'));
    folder->checkFolder();
    QCOMPARE(recorder.size(), 0);
    QVERIFY(!folder->pendingNewItems().isEmpty());
    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, QStringLiteral("in/grow.bin")), 1);
    bool found = false;
    QCOMPARE(folder->getItemSize(QStringLiteral("in/grow.bin"), found), qint64(200));
}

void tst_FtpWatchFolder::vanishedItemIsForgotten_data()
{
    QTest::addColumn<bool>("reportedFirst");
    QTest::newRow("gone before it was ready") << false;
    QTest::newRow("gone after it was reported") << true;
}

void tst_FtpWatchFolder::vanishedItemIsForgotten()
{
    QFETCH(bool, reportedFirst);
    const QString path = QStringLiteral("in/v.txt");
    put(path, "vanishing");
    auto folder = watcher(QStringLiteral("in"), 0);
    Recorder recorder;
    folder->addObserver(recorder);
    folder->checkFolder();
    if (reportedFirst) {
        folder->checkFolder();
        QCOMPARE(recorder.count(EventItemAdded, path), 1);
    } else {
        QCOMPARE(folder->scanInterval(), 1000);
    }
    QVERIFY(QFile::remove(m_root + QLatin1Char('/') + path));
    folder->checkFolder();
    // Forgotten: no longer pending (so no longer holding the short
    // interval), no longer in the snapshot, reported gone once.
    QVERIFY(folder->pendingNewItems().isEmpty());
    QCOMPARE(folder->scanInterval(), kCheckInterval);
    bool found = true;
    QCOMPARE(folder->getItemSize(path, found), qint64(0));
    QVERIFY(!found);
    QCOMPARE(folder->getNumberOfItems(), 0);
    // Observers hear of a removal only of what they heard of as added.
    QCOMPARE(recorder.count(EventItemRemoved, path), reportedFirst ? 1 : 0);
    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved, path), reportedFirst ? 1 : 0);
    QCOMPARE(recorder.count(EventItemAdded, path), reportedFirst ? 1 : 0);

    // Back again: a new item that must become stable again.
    put(path, "back");
    folder->checkFolder();
    QCOMPARE(folder->pendingNewItems(), QStringList{path});
    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, path), reportedFirst ? 2 : 1);
}

void tst_FtpWatchFolder::levelsAndJobFolders_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QStringList>("expected"); // path=size, folders end in "/"
    QTest::newRow("levels 0: subfolders are job folders")
        << 0 << QStringList{"in/a.txt=6", "in/sub/=3010"};
    QTest::newRow("levels 1: second-level folders are job folders")
        << 1 << QStringList{"in/a.txt=6", "in/sub/b.bin=3000", "in/sub/deeper/=10"};
    QTest::newRow("levels 5: every file by itself")
        << 5
        << QStringList{"in/a.txt=6", "in/sub/b.bin=3000", "in/sub/deeper/c.txt=3",
                       "in/sub/deeper/more/d.txt=7"};
}

void tst_FtpWatchFolder::levelsAndJobFolders()
{
    QFETCH(int, levels);
    QFETCH(QStringList, expected);
    put(QStringLiteral("in/a.txt"), "alpha\n");
    put(QStringLiteral("in/sub/b.bin"), QByteArray(3000, 'b'));
    put(QStringLiteral("in/sub/deeper/c.txt"), "ccc");
    put(QStringLiteral("in/sub/deeper/more/d.txt"), "dddddd\n");
    auto folder = watcher(QStringLiteral("in"), levels);
    Recorder recorder;
    folder->addObserver(recorder);
    folder->checkFolder();
    folder->checkFolder();
    QStringList reported;
    for (const QString &path : addedPaths(recorder)) {
        bool found = false;
        const qint64 size = folder->getItemSize(path, found);
        QVERIFY(found);
        reported.append(path + (folder->isDir(path) ? QStringLiteral("/") : QString())
                        + QLatin1Char('=') + QString::number(size));
    }
    reported.sort();
    QCOMPARE(reported, expected);
    QCOMPARE(recorder.size(), expected.size());
}

void tst_FtpWatchFolder::folderFilters_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("processRange");
    QTest::addColumn<QString>("skipRange");
    QTest::addColumn<QStringList>("expected");

    const QString processKeep = "<ProcessOnlyTheseFolders>" + patterns("keep*")
                                + "</ProcessOnlyTheseFolders><SkipTheseFolders>No Folders"
                                  "</SkipTheseFolders>";
    QTest::newRow("process-only at level 2 skips what it does not accept")
        << processKeep << "2" << ""
        << QStringList{"in/top.txt", "in/x/f.txt", "in/x/keep1/k.txt", "in/y/g.txt"};
    QTest::newRow("process-only at level 1 lets no other folder in")
        << processKeep << "1" << "" << QStringList{"in/top.txt"};
    // An empty range is every level of subfolders; the watched folder
    // itself is none of them.
    QTest::newRow("process-only at every level keeps the watched folder")
        << processKeep << "" << "" << QStringList{"in/top.txt"};
    const QString skipX = "<ProcessOnlyTheseFolders>All Folders</ProcessOnlyTheseFolders>"
                          "<SkipTheseFolders>"
                          + patterns("x") + "</SkipTheseFolders>";
    QTest::newRow("skip x at level 1")
        << skipX << "" << "1" << QStringList{"in/top.txt", "in/y/g.txt"};
    QTest::newRow("skip x at level 2 only: nothing there is named x")
        << skipX << "" << "2"
        << QStringList{"in/top.txt", "in/x/f.txt", "in/x/drop/d.txt", "in/x/keep1/k.txt",
                       "in/y/g.txt"};
    QTest::newRow("no folders skipped at any level")
        << "<SkipTheseFolders>No Folders</SkipTheseFolders>" << "" << "1"
        << QStringList{"in/top.txt", "in/x/f.txt", "in/x/drop/d.txt", "in/x/keep1/k.txt",
                       "in/y/g.txt"};
}

void tst_FtpWatchFolder::folderFilters()
{
    QFETCH(QString, fields);
    QFETCH(QString, processRange);
    QFETCH(QString, skipRange);
    QFETCH(QStringList, expected);
    put(QStringLiteral("in/top.txt"), "t");
    put(QStringLiteral("in/x/f.txt"), "f");
    put(QStringLiteral("in/x/drop/d.txt"), "d");
    put(QStringLiteral("in/x/keep1/k.txt"), "k");
    put(QStringLiteral("in/y/g.txt"), "g");
    std::unique_ptr<Flow> flow = receiveFlow(fields);
    QVERIFY(flow);
    auto folder = watcher(QStringLiteral("in"), 3, nullptr, kPassword, processRange, skipRange);
    folder->setFlow(flow.get(), QStringLiteral("1"));
    Recorder recorder;
    folder->addObserver(recorder);
    // The filters are made by start(); the thread's second poll follows the
    // first one after the short interval.
    folder->start();
    const QSet<QString> want(expected.cbegin(), expected.cend());
    QVERIFY2(QTest::qWaitFor([&] { return addedPaths(recorder) == want; }, 15000),
             qPrintable(joined(addedPaths(recorder))));
    // A further complete poll adds nothing.
    const quint64 scans = folder->completedScans();
    folder->forceUpdate();
    QVERIFY(QTest::qWaitFor([&] { return folder->completedScans() > scans; }, 15000));
    QCOMPARE(addedPaths(recorder), want);
    folder->stop();
    QCOMPARE(recorder.count(EventStopped), 1);
}

void tst_FtpWatchFolder::cleanupOfEmptyFolders_data()
{
    QTest::addColumn<int>("startingLevel");
    QTest::addColumn<bool>("leaveOriginals");
    QTest::addColumn<QStringList>("afterFirst");  // folders left after one poll
    QTest::addColumn<QStringList>("afterSecond"); // and after a second one
    const QStringList all{"in", "in/a", "in/a/b", "in/c"};
    QTest::newRow("starting level 1: level 2 goes, then its emptied parent stays")
        << 1 << false << QStringList{"in", "in/a", "in/c"} << QStringList{"in", "in/a", "in/c"};
    QTest::newRow("starting level 0: deepest first, one level per poll")
        << 0 << false << QStringList{"in", "in/a"} << QStringList{"in"};
    QTest::newRow("starting level 2: nothing") << 2 << false << all << all;
    QTest::newRow("leave originals: nothing") << 0 << true << all << all;
    QTest::newRow("negative starting level: the watched folder stays")
        << -1 << false << QStringList{"in", "in/a"} << QStringList{"in"};
}

void tst_FtpWatchFolder::cleanupOfEmptyFolders()
{
    QFETCH(int, startingLevel);
    QFETCH(bool, leaveOriginals);
    QFETCH(QStringList, afterFirst);
    QFETCH(QStringList, afterSecond);
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/in/a/b")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/in/c")));
    const auto folders = [this] {
        QStringList found;
        for (const QString &path : TestSupport::tree(m_root)) {
            if (QFileInfo(m_root + QLatin1Char('/') + path).isDir())
                found.append(path);
        }
        return found;
    };
    auto *log = new RecordingLog;
    auto folder = watcher(QStringLiteral("in"), 3, log);
    folder->allowCleanUp(true, startingLevel);
    if (leaveOriginals)
        folder->setLeaveOriginals(true, new FakeLeaveList);
    folder->checkFolder();
    QCOMPARE(folders(), afterFirst);
    folder->checkFolder();
    QCOMPARE(folders(), afterSecond);
    folder->checkFolder();
    QCOMPARE(folders(), afterSecond);
    QStringList removed;
    for (const LogMessage &message : log->messages()) {
        if (message.operation == QLatin1String("Removed empty folder '%1' on FTP server")) {
            QCOMPARE(message.severity, SevInfo);
            removed.append(message.argument);
        }
    }
    QCOMPARE(removed.size(), 4 - afterSecond.size());
    if (startingLevel == 1)
        QCOMPARE(removed, QStringList{QStringLiteral("in/a/b")});
}

void tst_FtpWatchFolder::loginFailureRecordsProblemTransfer()
{
    put(QStringLiteral("in/a.txt"), "alpha\n");
    TestSupport::LogCapture capture;
    std::unique_ptr<Flow> flow = receiveFlow(QString());
    QVERIFY(flow);
    auto *log = new RecordingLog;
    const QString wrong = QStringLiteral("wrong-Pw-4711");
    auto folder = watcher(QStringLiteral("in"), 0, log, wrong);
    folder->setFlow(flow.get(), QStringLiteral("1"));
    Recorder recorder;
    folder->addObserver(recorder);
    folder->checkFolder();
    folder->checkFolder();
    QCOMPARE(recorder.size(), 0);

    const QString text = QStringLiteral("Can't login to FTP host. Error: %1");
    QList<LogMessage> failures;
    for (const LogMessage &message : log->messages()) {
        if (message.operation == text)
            failures.append(message);
    }
    QCOMPARE(failures.size(), 2);
    QCOMPARE(failures.first().severity, SevError);
    QVERIFY2(failures.first().argument.startsWith(QStringLiteral("530")),
             qPrintable(failures.first().argument));

    const QList<ProblemTransferManager::ElementMap> records =
        ProblemTransferManager::instance()->getProblemObjects();
    QCOMPARE(records.size(), 1);
    QVERIFY(records.first().contains(QStringLiteral("1")));
    const ProblemTransferInfo record = records.first().value(QStringLiteral("1"));
    QCOMPARE(record.flowId, QStringLiteral("3"));
    QCOMPARE(record.kind, int(ProblemTransferInfo::FtpReceiveKind));
    QCOMPARE(record.module, QStringLiteral("Test"));
    QVERIFY(!record.jobs.isEmpty());
    QCOMPARE(record.jobs.first().logMessage.operation, text);
    QCOMPARE(record.jobs.first().logMessage.argument, failures.first().argument);

    // The password is in none of it.
    QList<LogMessage> stored;
    for (const ProblemTransferJobInfo &job : record.jobs)
        stored.append(job.logMessage);
    for (const QString &secret : {wrong, kPassword}) {
        QVERIFY(!allTexts(log->messages()).contains(secret));
        QVERIFY(!allTexts(stored).contains(secret));
        QVERIFY(!allTexts(capture.messages()).contains(secret));
        QVERIFY(!folder->getUrl().contains(secret));
    }
}

void tst_FtpWatchFolder::unreachableServerIsConnectFailure()
{
    m_server.reset(); // its port now refuses connections
    std::unique_ptr<Flow> flow = receiveFlow(QString());
    auto *log = new RecordingLog;
    auto folder = std::make_unique<FtpWatchFolder>(log, kUser, kPassword, kHost,
                                                   QStringLiteral("in"), QString(), QString(),
                                                   1, 0, true, false, kCheckInterval);
    folder->setTimeouts(5, 5);
    folder->setFlow(flow.get(), QStringLiteral("1"));
    folder->checkFolder();
    QVERIFY(!log->messages().isEmpty());
    const LogMessage failure = log->messages().last();
    QCOMPARE(failure.severity, SevError);
    QCOMPARE(failure.operation, QStringLiteral("Can't connect to FTP host. Error: %1"));
    QVERIFY(!failure.argument.isEmpty());
    QCOMPARE(ProblemTransferManager::instance()->getProblemObjects().size(), 1);
}

void tst_FtpWatchFolder::failedPollReportsNoRemovals()
{
    put(QStringLiteral("in/a.txt"), "alpha\n");
    auto folder = watcher(QStringLiteral("in"), 0);
    Recorder recorder;
    folder->addObserver(recorder);
    folder->checkFolder();
    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemAdded), 1);
    m_server.reset(); // the server goes away
    folder->checkFolder();
    folder->checkFolder();
    QCOMPARE(recorder.size(), 1);
    bool found = false;
    folder->getItemSize(QStringLiteral("in/a.txt"), found);
    QVERIFY(found);
}

void tst_FtpWatchFolder::setUnmarkedReportsAgain()
{
    put(QStringLiteral("in/a.txt"), "alpha\n");
    auto folder = watcher(QStringLiteral("in"), 0);
    Recorder recorder;
    folder->addObserver(recorder);
    folder->checkFolder();
    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemAdded), 1);
    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemAdded), 1);
    folder->setUnmarked(QStringLiteral("in/a.txt"));
    folder->checkFolder(); // forgotten, then seen anew
    QCOMPARE(recorder.count(EventItemAdded), 1);
    folder->checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, QStringLiteral("in/a.txt")), 2);
    QCOMPARE(recorder.count(EventItemRemoved), 0);
}

void tst_FtpWatchFolder::urlsKeepPasswordOut()
{
    auto folder = watcher(QStringLiteral("in"), 0);
    const QString port = QString::number(m_server->port());
    QCOMPARE(folder->getUrl(), QStringLiteral("ftp://lomvard@127.0.0.1:") + port);
    QCOMPARE(folder->getLoginUrl(),
             QStringLiteral("ftp://lomvard:s3cret-Pw@127.0.0.1:") + port);
    QCOMPARE(folder->getType(), int(RunnableFtpWatcher));
    QVERIFY(!folder->setDownloadFolder(m_dir->filePath(QStringLiteral("none"))));
    QVERIFY(folder->setDownloadFolder(m_dir->path()));
    QCOMPARE(folder->downloadFolder(), m_dir->path());
}

// Job threads ask about items and forget them while the scan thread polls;
// the flow stops from a third thread.
void tst_FtpWatchFolder::jobThreadsAskWhileThreadPolls()
{
    put(QStringLiteral("in/a.txt"), "alpha\n");
    put(QStringLiteral("in/job/x.txt"), "xx");
    auto folder = watcher(QStringLiteral("in"), 0);
    Recorder recorder;
    folder->addObserver(recorder);
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::thread job([&] {
        while (!done.load()) {
            bool found = false;
            folder->getItemSize(QStringLiteral("in/a.txt"), found);
            folder->isDir(QStringLiteral("in/job"));
            folder->getItemLastModified(QStringLiteral("in/a.txt"));
            folder->pendingNewItems();
            folder->setUnmarked(QStringLiteral("in/none.txt"));
            asked.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // pacing only
        }
    });
    folder->start();
    const bool reported = QTest::qWaitFor(
        [&] {
            return recorder.count(EventItemAdded, QStringLiteral("in/a.txt")) == 1
                   && recorder.count(EventItemAdded, QStringLiteral("in/job")) == 1;
        },
        15000);
    done.store(true);
    job.join();
    QVERIFY(reported);
    QVERIFY(asked.load() > 0);
    QVERIFY(folder->isDir(QStringLiteral("in/job")));

    // Stopping comes from another thread, while polls may run.
    FtpWatchFolder *raw = folder.get();
    QVERIFY(runBounded([raw] { raw->abort(); }, 15000));
    QCOMPARE(recorder.count(EventStopped), 1);
    // An aborted watcher is not started again.
    const quint64 scans = folder->completedScans();
    folder->start();
    folder->checkFolder();
    QCOMPARE(recorder.count(EventStopped), 1);
    QCOMPARE(folder->completedScans(), scans + 1);
    QCOMPARE(recorder.count(EventItemRemoved), 0);
}

void tst_FtpWatchFolder::abortEndsHungPoll()
{
    PeerProcess stall(QStringLiteral("stallserver.py"), {});
    QVERIFY(stall.port() != 0);
    std::unique_ptr<Flow> flow = receiveFlow(QString());
    auto *log = new RecordingLog;
    auto folder = std::make_unique<FtpWatchFolder>(log, kUser, kPassword, kHost,
                                                   QStringLiteral("in"), QString(), QString(),
                                                   stall.port(), 0, true, false, kCheckInterval);
    folder->setTimeouts(60, 60);
    folder->setFlow(flow.get(), QStringLiteral("1"));
    Recorder recorder;
    folder->addObserver(recorder);
    folder->start();
    // Give the poll time to reach the silent server; the abort must end it
    // wherever it is.
    QTest::qWait(300);
    FtpWatchFolder *raw = folder.get();
    QVERIFY(runBounded([raw] { raw->abort(); }, 10000));
    QCOMPARE(recorder.count(EventStopped), 1);
    // An aborted poll is quiet: no error, no failed transfer.
    for (const LogMessage &message : log->messages())
        QVERIFY2(message.severity != SevError, qPrintable(message.operation));
    QVERIFY(ProblemTransferManager::instance()->getProblemObjects().isEmpty());
}

QTEST_GUILESS_MAIN(tst_FtpWatchFolder)
#include "tst_ftpwatchfolder.moc"
