#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/timewindow.h"
#include "core/transfer/watchfolder.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/zoneguard.h"
#include "watchtestsupport.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace DVCore;
using namespace WatchTest;
using TestSupport::setMtime;
using TestSupport::writeFile;

namespace {

using TestSupport::rawEntries;
using TestSupport::readRaw;

const QDateTime kStart(QDate(2024, 3, 4), QTime(10, 0));

// Registers a watcher for the lifetime of the guard.
class Registered
{
public:
    explicit Registered(WatchFolder &folder)
        : m_folder(folder)
    {
        WatchFolderManager::instance()->registerWatchFolder(&m_folder);
    }
    ~Registered() { WatchFolderManager::instance()->uregisterWatchFolder(&m_folder); }

private:
    WatchFolder &m_folder;
};


bool writeRaw(const QByteArray &path, const QByteArray &content, const char *mode = "wb")
{
    FILE *file = std::fopen(path.constData(), mode);
    if (!file)
        return false;
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), file)
        == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

} // namespace

class tst_WatchFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void fileReportedWhenStable_data();
    void fileReportedWhenStable();
    void reportTellsAFileFromTheScan_data();
    void reportTellsAFileFromTheScan();
    void readTestOnlyOnceStable();
    void hiddenAndTemporaryNeverReported();
    void jobFolderReportedOnceThenChanged();
    void growingFileWaits();
    void emptyFileWaitsForQuietFolder();
    void unreadableItemWaits();
    void readAccess();
    void missingFolderIsProblemObject();
    void missingFolderWithoutRegistryLogsOnce_data();
    void missingFolderWithoutRegistryLogsOnce();
    void failedListingRemovesNothing();
    void removedThenRecreated();
    void reportedFileModifiedIsChanged();
    void changeOverTwoScansReportedOnce();
    void timeWindowSkipsScans();
    void forgetAndReport_data();
    void forgetAndReport();
    void setKnownFile();
    void setKnownFileFromLook_data();
    void setKnownFileFromLook();
    void forceUpdateForFile();
    void announcementEndsWithTheFile_data();
    void announcementEndsWithTheFile();
    void leaveOriginals();
    void stopNeverStarted();
    void listOutlivesStopWhileAJobRecords();
    void quickUpdateWaits();
    void validateRange_data();
    void validateRange();
    void dirSizeDoesNotFollowLinks();
    void subjectObservers();

    void blockedEventHeldAndResent();
    void unblockWithoutEventReportsAtOnce();
    void removeBlockedForgetsItem();
    void heldEventOfDeletedWatcherIsDropped();

    void normalizedPath_data();
    void normalizedPath();
    void registryLookup_data();
    void registryLookup();
    void renameWaitsForAComparisonAndForgets();
    void renamesGoOnSideBySide();
    void threadReportsOnceAndStops();
    void stopFromScanThreadIsRefused();

    void scanResettingOwnProblemObjectReturns();
    void resendWhileObserverWaitsForItsManager();
    void removedObserverIsNotCalledAgain();
    void observerRemovesItselfDuringDelivery();
    void copyIntoFolderDuringScanDoesNotWait_data();
    void copyIntoFolderDuringScanDoesNotWait();
    void moveOutDuringScanIsNotResurrected();
    void frontItemGoneDuringScanThenFolderRefills();
    void finalizeWaitsForFolderLock();

    void timesAreUtc();
    void timesSurviveZoneChange_data();
    void timesSurviveZoneChange();
    void followUpWhenItemCanBeReady_data();
    void followUpWhenItemCanBeReady();
    void threadReportsGrowingFileOnceWhenStable();
    void itemsKeptAcrossLinkKinds();
    void leasedFileWaits();
    void listingInAnotherOrder_data();
    void listingInAnotherOrder();
    void forgottenBetweenScansIsSeenAnew();
    void removedReportedInPathOrder();
    void bigFolderLookedAtSideBySide();
    void roomGivenBackWhenFolderEmpties();
    void pipesSocketsAndDevicesSkipped();
    void nameNotUtf8RenamedOnceSettled_data();
    void nameNotUtf8RenamedOnceSettled();
    void standInThatCantBeMadeSaysWhy();
    void copiedStandInTakenUpAtStart_data();
    void copiedStandInTakenUpAtStart();
    void textTreeMendsEveryName_data();
    void textTreeMendsEveryName();
    void leftTextTreesGoAtFirstListing();
    void textTreeInUseStaysWhileWatchersStart();
    void folderHoldingNameNotUtf8IsReady();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    QString m_dir; // the watched folder
};

void tst_WatchFolder::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_dir = m_tmp->path() + QStringLiteral("/hot");
    QVERIFY(QDir().mkpath(m_dir));
    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
}

void tst_WatchFolder::cleanup()
{
    BasicWatchFolder::setProblemObjectRegistry(nullptr);
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    m_clock.reset();
    m_tmp.reset();
}

void tst_WatchFolder::fileReportedWhenStable_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<QList<int>>("advances"); // seconds before each scan
    QTest::addColumn<int>("reportedAt");      // index of the reporting scan
    QTest::newRow("P=5, scans 1 s apart") << 5 << QList<int>{0, 1, 1, 1, 1, 1, 1, 10} << 5;
    QTest::newRow("P=5, scans 10 s apart") << 5 << QList<int>{0, 10, 10} << 1;
    QTest::newRow("P=5, same instant") << 5 << QList<int>{0, 0, 4, 1, 10} << 3;
    QTest::newRow("P=0") << 0 << QList<int>{0, 0, 0, 0} << 1;
}

void tst_WatchFolder::fileReportedWhenStable()
{
    QFETCH(int, period);
    QFETCH(QList<int>, advances);
    QFETCH(int, reportedAt);
    BasicWatchFolder::setCheckSizeThenMovePeriod(unsigned(period));
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "PDF data"));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    for (int i = 0; i < advances.size(); ++i) {
        m_clock->advanceSecs(advances.at(i));
        watcher.checkFolder();
        QVERIFY2(recorder.count(EventItemAdded, file) == (i >= reportedAt ? 1 : 0),
                 qPrintable(QStringLiteral("scan %1").arg(i)));
    }
    QCOMPARE(recorder.size(), 1);
}

namespace {

// Asks, inside each report of an added item, whether the report tells that
// the scan found a file there, for the reported path and for `other`.
class KindAsker : public Observer
{
public:
    explicit KindAsker(const QString &other) : m_other(other) {}
    void update(Subject &, int kind, void *argument) override
    {
        if (kind != EventItemAdded)
            return;
        const QString path = *static_cast<const QString *>(argument);
        answers.insert(path, BasicWatchFolder::deliveringFile(path));
        otherAnswers.append(BasicWatchFolder::deliveringFile(m_other));
    }
    QHash<QString, bool> answers;
    QList<bool> otherAnswers;

private:
    QString m_other;
};

} // namespace

void tst_WatchFolder::reportTellsAFileFromTheScan_data()
{
    // The item made as `kind` in the watched folder; whether its report
    // tells the observer that the scan found a file.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("file");
    QTest::newRow("a file") << "file" << true;
    QTest::newRow("an empty file") << "empty" << true;
    QTest::newRow("a job folder") << "folder" << false;
    QTest::newRow("a link to a file") << "link to file" << true;
    QTest::newRow("a link to a folder") << "link to folder" << false;
}

// An observer of a local watch folder learns from the report whether the
// scan found a file at the reported path, and only there and then.
void tst_WatchFolder::reportTellsAFileFromTheScan()
{
    QFETCH(QString, kind);
    QFETCH(bool, file);
    const QString item = m_dir + QStringLiteral("/item");
    const QString outside = m_tmp->path() + QStringLiteral("/outside");
    QVERIFY(writeFile(outside + QStringLiteral("/a.pdf"), "PDF data"));
    if (kind == QLatin1String("file"))
        QVERIFY(writeFile(item, "PDF data"));
    else if (kind == QLatin1String("empty"))
        QVERIFY(writeFile(item, ""));
    else if (kind == QLatin1String("folder"))
        QVERIFY(writeFile(item + QStringLiteral("/a.pdf"), "PDF data"));
    else if (kind == QLatin1String("link to file"))
        QVERIFY(QFile::link(outside + QStringLiteral("/a.pdf"), item));
    else
        QVERIFY(QFile::link(outside, item));
    QVERIFY(writeFile(m_dir + QStringLiteral("/second.pdf"), "PDF data"));
    WatchFolder watcher(m_dir, 60);
    KindAsker asker(item + QStringLiteral("x"));
    watcher.addObserver(asker);
    for (int i = 0; i < 3 && asker.answers.size() < 2; ++i) {
        m_clock->advanceSecs(2);
        watcher.checkFolder();
    }
    QCOMPARE(asker.answers.size(), 2);
    QCOMPARE(asker.answers.value(item), file);
    QCOMPARE(asker.answers.value(m_dir + QStringLiteral("/second.pdf")), true);
    // Another path, and any path outside a report, is not told.
    QCOMPARE(asker.otherAnswers, (QList<bool>{false, false}));
    QVERIFY(!BasicWatchFolder::deliveringFile(item));
}

void tst_WatchFolder::readTestOnlyOnceStable()
{
    // The scans during a file's stability period look at it without opening
    // it: its read test can't make it ready before the period is over. The
    // opens are counted by the kernel's notices of the folder.
    BasicWatchFolder::setCheckSizeThenMovePeriod(10);
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "PDF data"));
    const int notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(notices >= 0);
    const auto closeNotices = qScopeGuard([notices] { ::close(notices); });
    QVERIFY(::inotify_add_watch(notices, QFile::encodeName(m_dir).constData(), IN_OPEN) >= 0);
    const auto opensOfFile = [notices] {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(notices, buffer, sizeof buffer);
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && std::strcmp(event->name, "a.pdf") == 0)
                    ++opens;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    };
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    // Seen first, then four times unchanged within the period.
    for (int i = 0; i < 5; ++i) {
        watcher.checkFolder();
        m_clock->advanceSecs(2);
    }
    QCOMPARE(recorder.size(), 0);
    QCOMPARE(opensOfFile(), 0);
    m_clock->advanceSecs(1); // 11 s after the first sighting
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QCOMPARE(opensOfFile(), 1);
}

void tst_WatchFolder::hiddenAndTemporaryNeverReported()
{
    QVERIFY(writeFile(m_dir + QStringLiteral("/.DS_Store"), "x"));
    QVERIFY(writeFile(m_dir + QStringLiteral("/._a.pdf"), "x"));
    QVERIFY(writeFile(m_dir + QStringLiteral("/.~#~b.pdf"), "x"));
    QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/.~#~_del_job12")));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    for (int i = 0; i < 4; ++i) {
        watcher.checkFolder();
        m_clock->advanceSecs(10);
    }
    QCOMPARE(recorder.size(), 0);
    QCOMPARE(watcher.getNumberOfItems(), 0);
    // Announced hidden names are refused too.
    QVERIFY(!watcher.setKnownFile(m_dir + QStringLiteral("/.DS_Store")));
    watcher.forceUpdateForFile(m_dir + QStringLiteral("/._a.pdf"));
    QCOMPARE(recorder.size(), 0);
}

void tst_WatchFolder::jobFolderReportedOnceThenChanged()
{
    const QString job = m_dir + QStringLiteral("/job");
    QVERIFY(QDir().mkpath(job + QStringLiteral("/sub")));
    QVERIFY(writeFile(job + QStringLiteral("/a.txt"), "12345"));
    QVERIFY(writeFile(job + QStringLiteral("/sub/b.txt"), "1234567"));
    QVERIFY(writeFile(job + QStringLiteral("/.hidden"), "not counted"));
    qint64 count = 0;
    QCOMPARE(WatchFolderItem::calculateDirSize(job, &count), qint64(12));
    QCOMPARE(count, qint64(3));
    QCOMPARE(WatchFolderItem(job).m_Size, qint64(12));

    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, job), 1);
    QCOMPARE(recorder.size(), 1); // one item, not its content
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 1);

    // A file added directly inside moves the folder's time: changed at once.
    QVERIFY(writeFile(job + QStringLiteral("/c.txt"), "more"));
    setMtime(job, QFileInfo(job).lastModified().toSecsSinceEpoch() + 10);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemChanged, job), 1);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 2);

    // A file below written anew, of the same size, leaves the folder's own
    // entry as it was: its content tells the change, at once too.
    const qint64 folderTime = QFileInfo(job).lastModified().toSecsSinceEpoch();
    QVERIFY(writeFile(job + QStringLiteral("/sub/b.txt"), "7654321"));
    setMtime(job + QStringLiteral("/sub/b.txt"), folderTime + 20);
    setMtime(job + QStringLiteral("/sub"), folderTime);
    setMtime(job, folderTime);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemChanged, job), 2);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 3);
}

void tst_WatchFolder::growingFileWaits()
{
    BasicWatchFolder::setCheckSizeThenMovePeriod(2);
    const QString file = m_dir + QStringLiteral("/grow.pdf");
    QVERIFY(writeFile(file, "part 1"));
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 100;
    setMtime(file, t0);
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder(); // first sighting
    // Still being written: the time moves between scans.
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(appendFile(file, " more"));
        setMtime(file, t0 + i);
        m_clock->advanceSecs(5);
        watcher.checkFolder();
        QCOMPARE(recorder.size(), 0);
    }
    // Stopped: the size of the first quiet scan is recorded, and must then
    // hold for the period.
    m_clock->advanceSecs(5);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 0);
    m_clock->advanceSecs(1);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 0);
    m_clock->advanceSecs(1);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
}

void tst_WatchFolder::emptyFileWaitsForQuietFolder()
{
    BasicWatchFolder::setCheckSizeThenMovePeriod(3);
    const QString empty = m_dir + QStringLiteral("/empty.txt");
    QVERIFY(writeFile(empty, QByteArray()));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder(); // T: folder activity noted, size 0 recorded
    m_clock->advanceSecs(2);
    QVERIFY(writeFile(m_dir + QStringLiteral("/other.txt"), "x")); // the folder changes
    watcher.checkFolder(); // T+2
    m_clock->advanceSecs(1);
    watcher.checkFolder(); // T+3: the file itself is stable, the folder is not quiet
    QCOMPARE(recorder.count(EventItemAdded, empty), 0);
    m_clock->advanceSecs(1);
    watcher.checkFolder(); // T+4
    QCOMPARE(recorder.count(EventItemAdded, empty), 0);
    m_clock->advanceSecs(1);
    watcher.checkFolder(); // T+5: quiet for 3 s
    QCOMPARE(recorder.count(EventItemAdded, empty), 1);
}

void tst_WatchFolder::unreadableItemWaits()
{
    const QString file = m_dir + QStringLiteral("/locked.pdf");
    const QString job = m_dir + QStringLiteral("/lockedjob");
    QVERIFY(writeFile(file, "data"));
    QVERIFY(QDir().mkpath(job));
    QVERIFY(writeFile(job + QStringLiteral("/x"), "data"));
    TestWatchFolder watcher(m_dir);
    watcher.testMirror()->setUnreadable(file, true);
    watcher.testMirror()->setUnreadable(job, true);
    Recorder recorder;
    watcher.addObserver(recorder);
    TestSupport::LogCapture capture;
    for (int i = 0; i < 4; ++i) {
        watcher.checkFolder();
        m_clock->advanceSecs(5);
    }
    QCOMPARE(recorder.size(), 0);
    QVERIFY2(capture.operations(SevError).isEmpty(), qPrintable(capture.dump()));
    watcher.testMirror()->setUnreadable(file, false);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QCOMPARE(recorder.size(), 1);
    watcher.testMirror()->setUnreadable(job, false);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, job), 1);
}

void tst_WatchFolder::readAccess()
{
    const QString file = m_dir + QStringLiteral("/r.txt");
    QVERIFY(writeFile(file, "x"));
    QVERIFY(WatchFolderMirror::checkReadAccess(file));
    QVERIFY(!WatchFolderMirror::checkReadAccess(m_dir + QStringLiteral("/missing")));
    // A named pipe without a writer must not hold the scan.
    const QString fifo = m_dir + QStringLiteral("/pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(WatchFolderMirror::checkReadAccess(fifo));
    QVERIFY(WatchFolderMirror::checkReadAccessForDir(m_tmp->path() + QStringLiteral("/emptydir"))
            == false); // a folder that can't be listed
    QVERIFY(QDir().mkpath(m_tmp->path() + QStringLiteral("/emptydir")));
    QVERIFY(WatchFolderMirror::checkReadAccessForDir(m_tmp->path() + QStringLiteral("/emptydir")));

    if (::geteuid() == 0)
        QSKIP("Permissions don't stop root from reading");
    const QString job = m_tmp->path() + QStringLiteral("/job");
    QVERIFY(QDir().mkpath(job + QStringLiteral("/sub")));
    QVERIFY(writeFile(job + QStringLiteral("/sub/secret"), "x"));
    QVERIFY(WatchFolderMirror::checkReadAccessForDir(job));
    QFile::setPermissions(job + QStringLiteral("/sub/secret"), QFileDevice::WriteOwner);
    QVERIFY(!WatchFolderMirror::checkReadAccess(job + QStringLiteral("/sub/secret")));
    QVERIFY(!WatchFolderMirror::checkReadAccessForDir(job));
    QFile::setPermissions(job + QStringLiteral("/sub/secret"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(job + QStringLiteral("/sub"), QFileDevice::WriteOwner);
    QVERIFY(!WatchFolderMirror::checkReadAccessForDir(job));
    QFile::setPermissions(job + QStringLiteral("/sub"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_WatchFolder::missingFolderIsProblemObject()
{
    auto problems = std::make_shared<RecordingProblems>();
    BasicWatchFolder::setProblemObjectRegistry(problems);
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("F17")));
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "x"));
    WatchFolder watcher(m_dir, 60);
    watcher.setFlow(flow.get(), QStringLiteral("12"));
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QVERIFY(problems->calls().isEmpty()); // not a problem object: nothing to reset

    const QString aside = m_tmp->path() + QStringLiteral("/aside");
    QVERIFY(QDir().rename(m_dir, aside));
    watcher.checkFolder();
    watcher.checkFolder();
    QList<ProblemCall> calls = problems->calls();
    QCOMPARE(calls.size(), 1); // registered once
    QCOMPARE(calls.at(0).call, QStringLiteral("add"));
    QCOMPARE(calls.at(0).flow, flow.get());
    QCOMPARE(calls.at(0).flowId, QStringLiteral("F17"));
    QCOMPARE(calls.at(0).elementId, QStringLiteral("12"));
    QCOMPARE(calls.at(0).module, QStringLiteral("Control"));
    QCOMPARE(calls.at(0).job, QString());
    QCOMPARE(calls.at(0).text, QStringLiteral("Can not access backing folder"));
    QVERIFY(!calls.at(0).hasMessage);
    QCOMPARE(recorder.count(EventItemRemoved), 0); // a missing folder removes nothing
    QCOMPARE(watcher.getNumberOfItems(), 1);

    QVERIFY(QDir().rename(aside, m_dir));
    watcher.checkFolder();
    calls = problems->calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(1).call, QStringLiteral("reset"));
    QCOMPARE(calls.at(1).flowId, QStringLiteral("F17"));
    QCOMPARE(calls.at(1).elementId, QStringLiteral("12"));
    QCOMPARE(recorder.size(), 1);
}

void tst_WatchFolder::missingFolderWithoutRegistryLogsOnce_data()
{
    QTest::addColumn<bool>("withFlow");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("context");
    QTest::newRow("element folder") << true << "Can not access backing folder: "
                                    << "WatchFolderMirror::checkBackingFolder";
    QTest::newRow("folder without flow") << false << "Can not list watched folder: "
                                         << "WatchFolderMirror::findAddedFiles";
}

void tst_WatchFolder::missingFolderWithoutRegistryLogsOnce()
{
    QFETCH(bool, withFlow);
    QFETCH(QString, text);
    QFETCH(QString, context);
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("F1")));
    const QString missing = m_tmp->path() + QStringLiteral("/missing");
    WatchFolder watcher(missing, 60);
    if (withFlow)
        watcher.setFlow(flow.get(), QStringLiteral("3"));
    TestSupport::LogCapture capture;
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(capture.operations(SevError), QStringList{text + missing});
    QVERIFY(capture.contains(SevError, text + missing, context));
    // Back and gone again: logged again.
    QVERIFY(QDir().mkpath(missing));
    watcher.checkFolder();
    QVERIFY(QDir().rmdir(missing));
    watcher.checkFolder();
    QCOMPARE(capture.operations(SevError).size(), 2);
}

void tst_WatchFolder::failedListingRemovesNothing()
{
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "x"));
    TestWatchFolder watcher(m_dir);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    TestSupport::LogCapture capture;
    watcher.testMirror()->setListingFails(true);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved), 0);
    QCOMPARE(watcher.getNumberOfItems(), 1);
    QCOMPARE(capture.operations(SevError),
             QStringList{QStringLiteral("Can not list watched folder: ") + m_dir});
    watcher.testMirror()->setListingFails(false);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 1); // nothing removed, nothing reported again
}

void tst_WatchFolder::removedThenRecreated()
{
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "x"));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QVERIFY(QFile::remove(file));
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved, file), 1);
    QVERIFY(writeFile(file, "again"));
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 2);
    QCOMPARE(recorder.size(), 3);
}

void tst_WatchFolder::reportedFileModifiedIsChanged()
{
    BasicWatchFolder::setCheckSizeThenMovePeriod(2);
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "x"));
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 100;
    setMtime(file, t0);
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    m_clock->advanceSecs(2);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    // Replaced between two scans by a later version: a change, not a removal.
    QVERIFY(QFile::remove(file));
    QVERIFY(writeFile(file, "new version"));
    setMtime(file, t0 + 50);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 1);
    m_clock->advanceSecs(1);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 1);
    m_clock->advanceSecs(2);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemChanged, file), 1);
    QCOMPARE(recorder.count(EventItemRemoved), 0);
    m_clock->advanceSecs(5);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 2);
}

void tst_WatchFolder::changeOverTwoScansReportedOnce()
{
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "x"));
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 100;
    setMtime(file, t0);
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    // Rewritten across two scans: the first sees a new size (pending), the
    // second the same size with a later time (ready).
    QVERIFY(writeFile(file, "new version"));
    setMtime(file, t0 + 10);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemChanged, file), 0);
    setMtime(file, t0 + 20);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemChanged, file), 1);
    for (int i = 0; i < 3; ++i) {
        m_clock->advanceSecs(10);
        watcher.checkFolder();
    }
    QCOMPARE(recorder.count(EventItemChanged, file), 1);
    QCOMPARE(recorder.size(), 2);
}

void tst_WatchFolder::timeWindowSkipsScans()
{
    m_clock->set(QDateTime(kStart.date(), QTime(12, 0)));
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "x"));
    WatchFolder watcher(m_dir, 60);
    auto *window = new TimeWindow;
    window->setTimeOfDayWindow(QStringLiteral("08:00"), QStringLiteral("09:00"));
    watcher.setTimeWindow(window);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(watcher.getNumberOfItems(), 0); // nothing listed
    m_clock->set(QDateTime(kStart.date().addDays(1), QTime(8, 30)));
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    // A removal outside the window is caught up at the first scan inside.
    m_clock->set(QDateTime(kStart.date().addDays(1), QTime(10, 0)));
    QVERIFY(QFile::remove(file));
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved), 0);
    m_clock->set(QDateTime(kStart.date().addDays(2), QTime(8, 0)));
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved, file), 1);
}

void tst_WatchFolder::forgetAndReport_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("markForRemoval") << "mark";
    QTest::newRow("resetKnownFile") << "reset";
    QTest::newRow("registry resetKnownFile") << "registry";
}

void tst_WatchFolder::forgetAndReport()
{
    QFETCH(QString, how);
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "x"));
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    if (how == QLatin1String("mark"))
        watcher.mirror()->markForRemoval(file);
    else if (how == QLatin1String("reset"))
        QVERIFY(watcher.resetKnownFile(file));
    else
        QVERIFY(WatchFolderManager::instance()->resetKnownFile(file));
    watcher.checkFolder(); // seen as new
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    watcher.checkFolder(); // ready again
    QCOMPARE(recorder.count(EventItemAdded, file), 2);
    QCOMPARE(recorder.count(EventItemRemoved), 0);
    // A file that still exists is not forgotten without force.
    QVERIFY(!watcher.fileWasRemoved(file));
}

void tst_WatchFolder::setKnownFile()
{
    const QString file = m_dir + QStringLiteral("/known.pdf");
    QVERIFY(writeFile(file, QByteArray())); // even an empty file
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    QVERIFY(watcher.setKnownFile(file));
    QCOMPARE(watcher.getNumberOfItems(), 1);
    QVERIFY(!watcher.setKnownFile(file)); // already in the snapshot
    for (int i = 0; i < 3; ++i) {
        m_clock->advanceSecs(10);
        watcher.checkFolder();
    }
    QCOMPARE(recorder.size(), 0);
}

void tst_WatchFolder::setKnownFileFromLook_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withLook");
    QTest::newRow("file") << "file" << true;
    QTest::newRow("empty file") << "empty" << true;
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("link") << "link" << true;
    QTest::newRow("file, no look") << "file" << false;
}

void tst_WatchFolder::setKnownFileFromLook()
{
    // An item described from the caller's look is the item the scans read:
    // they find nothing new or changed about it.
    QFETCH(QString, kind);
    QFETCH(bool, withLook);
    const QString item = m_dir + QStringLiteral("/_00001_known");
    if (kind == "folder") {
        QVERIFY(writeFile(item + QStringLiteral("/page.pdf"), QByteArray(300, 'p')));
    } else if (kind == "link") {
        QVERIFY(writeFile(m_tmp->path() + QStringLiteral("/target.pdf"), QByteArray(70, 't')));
        QVERIFY(QFile::link(m_tmp->path() + QStringLiteral("/target.pdf"), item));
    } else {
        QVERIFY(writeFile(item, kind == "empty" ? QByteArray() : QByteArray(1200, 'j')));
    }
    FileHandler::ItemLook look;
    if (withLook)
        look.found = ::lstat(QFile::encodeName(item).constData(), &look.st) == 0;
    QCOMPARE(look.found, withLook);
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    QVERIFY(watcher.setKnownFile(item, look));
    QCOMPARE(watcher.getNumberOfItems(), 1);
    QVERIFY(!watcher.setKnownFile(item, look)); // already in the snapshot
    for (int i = 0; i < 3; ++i) {
        m_clock->advanceSecs(10);
        watcher.checkFolder();
    }
    QCOMPARE(recorder.size(), 0);
    // Described as a look at the path describes it.
    const WatchFolderItem read(item);
    const WatchFolderItem described = withLook ? WatchFolderItem(item, look.st) : WatchFolderItem(item);
    QCOMPARE(described.m_Path, read.m_Path);
    QCOMPARE(described.m_Name, read.m_Name);
    QCOMPARE(described.m_IsFile, read.m_IsFile);
    QCOMPARE(described.m_IsDir, read.m_IsDir);
    QCOMPARE(described.m_Size, read.m_Size);
    QCOMPARE(described.m_Modified, read.m_Modified);
}

void tst_WatchFolder::forceUpdateForFile()
{
    BasicWatchFolder::setCheckSizeThenMovePeriod(5);
    const QString file = m_dir + QStringLiteral("/now.pdf");
    QVERIFY(writeFile(file, QByteArray()));
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    WatchFolderManager::instance()->forceUpdateForFile(file);
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QCOMPARE(recorder.events().at(0).thread, QThread::currentThread());
    watcher.forceUpdateForFile(file); // already in the snapshot
    for (int i = 0; i < 3; ++i) {
        m_clock->advanceSecs(10);
        watcher.checkFolder();
    }
    QCOMPARE(recorder.size(), 1);
    // A file in the snapshot but not yet reported gets nothing either.
    const QString late = m_dir + QStringLiteral("/late.pdf");
    QVERIFY(writeFile(late, "x"));
    watcher.checkFolder();
    watcher.forceUpdateForFile(late);
    QCOMPARE(recorder.count(EventItemAdded, late), 0);
}

void tst_WatchFolder::announcementEndsWithTheFile_data()
{
    QTest::addColumn<bool>("removalNotice"); // forgotten by the file handler, not a scan
    QTest::newRow("scan") << false;
    QTest::newRow("removal notice") << true;
}

void tst_WatchFolder::announcementEndsWithTheFile()
{
    QFETCH(bool, removalNotice);
    BasicWatchFolder::setCheckSizeThenMovePeriod(5);
    const QString file = m_dir + QStringLiteral("/out.pdf");
    QVERIFY(writeFile(file, "first"));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.forceUpdateForFile(file);
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    watcher.forceUpdateForFile(file); // already in the snapshot: announced only
    QVERIFY(QFile::remove(file));
    if (removalNotice)
        QVERIFY(watcher.fileWasRemoved(file));
    else
        watcher.checkFolder();
    // A new file of the same name, still being written, waits for the rule.
    QVERIFY(writeFile(file, "second, still growing"));
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    m_clock->advanceSecs(10);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 2);
}

void tst_WatchFolder::leaveOriginals()
{
    const QString taken = m_dir + QStringLiteral("/taken.pdf");
    const QString changed = m_dir + QStringLiteral("/changed.pdf");
    const QString fresh = m_dir + QStringLiteral("/fresh.pdf");
    QVERIFY(writeFile(taken, "taken"));
    QVERIFY(writeFile(changed, "changed now"));
    QVERIFY(writeFile(fresh, "fresh"));
    const QFileInfo takenInfo(taken);
    bool destroyed = false;
    auto *list = new FakeLeaveList(&destroyed);
    list->add(taken, takenInfo.lastModified(), takenInfo.size());
    list->add(changed, QFileInfo(changed).lastModified(), 3); // other size
    const QString stale = m_dir + QStringLiteral("/gone.pdf");
    list->add(stale, kStart, 1);
    {
        WatchFolder watcher(m_dir, 60);
        watcher.setLeaveOriginals(true, list);
        Recorder recorder;
        watcher.addObserver(recorder);
        watcher.checkFolder();
        QCOMPARE(list->synchronizedCalls, 1); // after the first complete scan
        QCOMPARE(list->removed, QStringList{stale});
        watcher.checkFolder();
        QCOMPARE(recorder.count(EventItemAdded, taken), 0);
        QCOMPARE(recorder.count(EventItemAdded, changed), 1);
        QCOMPARE(recorder.count(EventItemAdded, fresh), 1);
        QVERIFY(QFile::remove(taken));
        watcher.checkFolder();
        // The original passed over was never reported as added: its going
        // is no event, but the list forgets it.
        QCOMPARE(recorder.count(EventItemRemoved, taken), 0);
        QCOMPARE(list->removed, (QStringList{stale, taken}));
        QCOMPARE(list->synchronizedCalls, 1);
        QVERIFY(!destroyed);
        watcher.stop();
        QVERIFY(destroyed); // deleting the list saves it
        QVERIFY(!watcher.leaveOriginalsList());
        QCOMPARE(recorder.count(EventStopped), 0); // never started
    }
}

void tst_WatchFolder::stopNeverStarted()
{
    bool destroyed = false;
    WatchFolder watcher(m_dir, 60);
    watcher.setLeaveOriginals(true, new FakeLeaveList(&destroyed));
    watcher.setTimeWindow(new TimeWindow);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.stop();
    QVERIFY(destroyed);
    QCOMPARE(recorder.size(), 0);
    QCOMPARE(watcher.getType(), int(RunnableLocalWatcher));
}

void tst_WatchFolder::listOutlivesStopWhileAJobRecords()
{
    // A job that took the list (an FTP receive recording the original it
    // left in place) still records into it after another thread stopped
    // the watcher: the list goes, and is saved, once the job lets go of it.
    const QString path = m_dir + QStringLiteral("/keep.pdf");
    bool destroyed = false;
    auto *list = new FakeLeaveList(&destroyed);
    list->add(path, kStart, 8);
    WatchFolder watcher(m_dir, 60);
    watcher.setLeaveOriginals(true, list);
    QSemaphore holding;
    QSemaphore stopped;
    bool found = false;
    bool removed = false;
    std::thread job([&] {
        auto held = watcher.leaveOriginalsList();
        holding.release();
        if (!stopped.tryAcquire(1, 10000))
            return;
        LeaveOriginalInfo info;
        found = held->hasFile(path, info);
        removed = held->removeFile(path);
    });
    QVERIFY(holding.tryAcquire(1, 10000));
    watcher.stop();
    const bool aliveAfterStop = !destroyed; // the job waits: no race
    QVERIFY(!watcher.leaveOriginalsList());
    stopped.release();
    job.join();
    QVERIFY(aliveAfterStop);
    QVERIFY(found);
    QVERIFY(removed);
    QVERIFY(destroyed); // with the job's share
}

void tst_WatchFolder::quickUpdateWaits()
{
    BasicWatchFolder::setCheckSizeThenMovePeriod(5);
    WatchFolder watcher(m_dir, 60);
    QCOMPARE(watcher.scanInterval(), 60000);
    QCOMPARE(watcher.takeNextWait(), 60000ul);
    watcher.forceQuickUpdate();
    QCOMPARE(watcher.takeNextWait(), 6000ul);
    QCOMPARE(watcher.takeNextWait(), 60000ul);
    WatchFolder fast(m_dir, 2);
    fast.forceQuickUpdate();
    QCOMPARE(fast.takeNextWait(), 2000ul); // never longer than the interval
}

void tst_WatchFolder::validateRange_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("levels"); // levels 0..5 accepted, as 0/1
    QTest::newRow("empty") << "" << "111111";
    QTest::newRow("2") << "2" << "001000";
    QTest::newRow("1-3") << "1-3" << "011100";
    QTest::newRow("1,3") << "1,3" << "010100";
    QTest::newRow("1,2,3") << "1,2,3" << "110000";
    QTest::newRow("3-1") << "3-1" << "000000";
    QTest::newRow("x") << "x" << "100000";
}

void tst_WatchFolder::validateRange()
{
    QFETCH(QString, range);
    QFETCH(QString, levels);
    for (int level = 0; level < levels.size(); ++level) {
        QVERIFY2(BasicFolderMirror::validateRange(level, range)
                     == (levels.at(level) == QLatin1Char('1')),
                 qPrintable(QStringLiteral("level %1").arg(level)));
    }
}

void tst_WatchFolder::dirSizeDoesNotFollowLinks()
{
    const QString job = m_dir + QStringLiteral("/job");
    const QString outside = m_tmp->path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(job + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(job + QStringLiteral("/a"), "0123456789"));
    QVERIFY(writeFile(job + QStringLiteral("/sub/b"), "01234"));
    QVERIFY(writeFile(outside + QStringLiteral("/big"), QByteArray(100000, 'x')));
    const QString loopTarget = QStringLiteral("..");
    QVERIFY(QFile::link(loopTarget, job + QStringLiteral("/sub/loop")));
    QVERIFY(QFile::link(outside, job + QStringLiteral("/out")));
    qint64 count = 0;
    const qint64 size = WatchFolderItem::calculateDirSize(job, &count);
    QCOMPARE(count, qint64(5)); // a, sub, sub/b, sub/loop, out
    QCOMPARE(size, qint64(15 + loopTarget.size() + QFile::encodeName(outside).size()));
    QVERIFY(WatchFolderMirror::checkReadAccessForDir(job));

    // The watcher reports the job as one item and ends its walks.
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, job), 1);
}

void tst_WatchFolder::subjectObservers()
{
    WatchFolder watcher(m_dir, 60);
    Recorder first;
    Recorder second;
    watcher.addObserver(first);
    watcher.addObserver(first);
    watcher.addObserver(second);
    QCOMPARE(watcher.countObservers(), 2);
    watcher.notifyObservers();
    QCOMPARE(first.count(EventPlain), 1);
    QVERIFY(first.events().at(0).path.isEmpty());
    watcher.removeObserver(first);
    watcher.notifyObservers();
    QCOMPARE(first.size(), 1);
    QCOMPARE(second.size(), 2);
    watcher.removeObservers();
    QCOMPARE(watcher.countObservers(), 0);

    // Without observers a scan keeps its snapshot and delivers nothing.
    QVERIFY(writeFile(m_dir + QStringLiteral("/a"), "x"));
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(watcher.getNumberOfItems(), 1);
    QCOMPARE(second.size(), 2);
}

void tst_WatchFolder::blockedEventHeldAndResent()
{
    const QString file = m_dir + QStringLiteral("/_0001A_job.pdf");
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    TestSupport::LogCapture capture;
    FileManager::instance()->block(file);
    QVERIFY(writeFile(file, "x"));
    watcher.checkFolder();
    watcher.checkFolder(); // ready: held back
    QCOMPARE(recorder.size(), 0);
    QVERIFY(capture.contains(SevDebug, QStringLiteral("File is blocked. Suspend its handling: ") + file,
                             QStringLiteral("Subject::notifyObservers")));
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 0);

    FileManager::instance()->unblock(file);
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QCOMPARE(recorder.events().at(0).thread, QThread::currentThread());
    QVERIFY(capture.contains(SevDebug, QStringLiteral("File is unblocked. File event is resend again: ") + file));
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 1);
}

void tst_WatchFolder::unblockWithoutEventReportsAtOnce()
{
    BasicWatchFolder::setCheckSizeThenMovePeriod(5);
    const QString file = m_dir + QStringLiteral("/_0001B_job.pdf");
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    FileManager::instance()->block(file);
    QVERIFY(writeFile(file, "x"));
    watcher.checkFolder(); // seen, not ready: no event to hold
    FileManager::instance()->unblock(file);
    QCOMPARE(recorder.count(EventItemAdded, file), 0); // already in the snapshot
    m_clock->advanceSecs(5);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);

    // Unblocked before any scan saw it: reported at once.
    const QString second = m_dir + QStringLiteral("/_0001C_job.pdf");
    FileManager::instance()->block(second);
    QVERIFY(writeFile(second, "x"));
    FileManager::instance()->unblock(second);
    QCOMPARE(recorder.count(EventItemAdded, second), 1);
    m_clock->advanceSecs(10);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 2);
}

void tst_WatchFolder::removeBlockedForgetsItem()
{
    const QString file = m_dir + QStringLiteral("/_0001D_job.pdf");
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    FileManager::instance()->block(file);
    QVERIFY(writeFile(file, "half written"));
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(watcher.getNumberOfItems(), 1);
    FileManager::instance()->removeBlocked(file);
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(watcher.getNumberOfItems(), 0); // forgotten, not reported removed
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 0);
}

void tst_WatchFolder::heldEventOfDeletedWatcherIsDropped()
{
    const QString file = m_dir + QStringLiteral("/_0001E_job.pdf");
    QVERIFY(writeFile(file, "x"));
    Recorder recorder;
    FileManager::instance()->block(file);
    Subject *gone;
    {
        WatchFolder watcher(m_dir, 60);
        watcher.addObserver(recorder);
        QString path = file;
        watcher.notifyObservers(EventItemAdded, &path); // held back
        gone = &watcher;
    }
    QVERIFY(!Subject::resendEvent(gone, EventItemAdded, file));
    FileManager::instance()->unblock(file); // must not reach the deleted watcher
    QCOMPARE(recorder.size(), 0);
}

void tst_WatchFolder::normalizedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("trailing slash") << "/a/b/" << "/a/b";
    QTest::newRow("plain") << "/a/b" << "/a/b";
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("one slash only") << "/a//" << "/a/";
    QTest::newRow("empty") << "" << "";
}

void tst_WatchFolder::normalizedPath()
{
    QFETCH(QString, path);
    QFETCH(QString, normalized);
    QCOMPARE(WatchFolderManager::normalizedPath(path), normalized);
}

void tst_WatchFolder::registryLookup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("forPath");   // watcher path found, or empty
    QTest::addColumn<QString>("forFile");   // watcher of the direct folder
    QTest::newRow("folder itself") << "/x/a/b" << "/x/a/b/" << "/x/a";
    QTest::newRow("folder with slash") << "/x/a/b/" << "/x/a/b/" << "/x/a";
    QTest::newRow("file in b") << "/x/a/b/c" << "/x/a/b/" << "/x/a/b/";
    QTest::newRow("deep in b") << "/x/a/b/c/d" << "/x/a/b/" << "";
    QTest::newRow("sibling bc") << "/x/a/bc" << "/x/a" << "/x/a";
    QTest::newRow("deep in a") << "/x/a/q/r" << "/x/a" << "";
    QTest::newRow("not a substring match") << "/y/x/a/b/c" << "" << "";
    QTest::newRow("parent of all") << "/x" << "" << "";
}

void tst_WatchFolder::registryLookup()
{
    QFETCH(QString, path);
    QFETCH(QString, forPath);
    QFETCH(QString, forFile);
    WatchFolder a(QStringLiteral("/x/a"), 60);
    WatchFolder b(QStringLiteral("/x/a/b/"), 60);
    Registered ra(a);
    Registered rb(b);
    WatchFolderManager *manager = WatchFolderManager::instance();
    const auto pathOf = [](WatchFolder *folder) { return folder ? folder->path() : QString(); };
    QCOMPARE(pathOf(manager->getWatchFolderForPath(path)), forPath);
    QCOMPARE(pathOf(manager->getWatchFolderForFile(path)), forFile);
    QCOMPARE(manager->getWatchFolderForFolder(QStringLiteral("/x/a/b")), &b);
    QCOMPARE(manager->getWatchFolderForFolder(QStringLiteral("/x/a/b/")), &b);
    manager->uregisterWatchFolder(&b);
    QCOMPARE(manager->getWatchFolderForFolder(QStringLiteral("/x/a/b")), nullptr);
}

void tst_WatchFolder::renameWaitsForAComparisonAndForgets()
{
    const QString file = m_dir + QStringLiteral("/_0002A_job.pdf");
    const QString target = m_tmp->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeFile(file, "x"));
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);

    std::atomic<bool> done{false};
    bool moved = false;
    watcher.renameLock().lockForWrite(); // a scan comparing the listing
    std::thread mover([&] {
        moved = FileHandler::rename(file, target + QStringLiteral("/_0002A_job.pdf"), true);
        done.store(true);
    });
    // The rename found the mutex held, and can't go on until it is free.
    QVERIFY(QTest::qWaitFor([&] { return watcher.folderLockWaits() == 1; }, 10000));
    const bool waited = !done.load() && QFileInfo::exists(file);
    watcher.renameLock().unlock();
    mover.join();
    QVERIFY2(waited, "the rename did not wait for the comparison");
    QVERIFY(moved);
    QCOMPARE(watcher.getNumberOfItems(), 0); // the moved path is forgotten
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved), 0);
}

void tst_WatchFolder::renamesGoOnSideBySide()
{
    // Renames into and out of one watched folder hold its rename lock
    // shared: one thread's rename does not wait while another thread is
    // inside a rename of its own, yet each one's item is forgotten.
    const QString first = m_dir + QStringLiteral("/_0002A_one.pdf");
    const QString second = m_dir + QStringLiteral("/_0002B_two.pdf");
    const QString target = m_tmp->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeFile(first, "1"));
    QVERIFY(writeFile(second, "2"));
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    watcher.checkFolder();
    QCOMPARE(watcher.getNumberOfItems(), 2);

    QSemaphore inside;
    QSemaphore leave;
    std::atomic<bool> firstMoved{false};
    // The first mover holds the lock as a rename does (around the rename
    // itself only), until told to go on; then it moves its own item.
    std::thread holder([&] {
        {
            const std::shared_ptr<void> lock = WatchFolderManager::instance()->lockFolderFor(first);
            inside.release();
            leave.acquire();
        }
        firstMoved.store(FileHandler::rename(first, target + QStringLiteral("/_0002A_one.pdf"), true));
    });
    QVERIFY(inside.tryAcquire(1, 10000));
    auto secondMoved = std::make_shared<std::atomic<int>>(-1);
    const bool done = runBounded(
        [second, target, secondMoved] {
            secondMoved->store(
                FileHandler::rename(second, target + QStringLiteral("/_0002B_two.pdf"), true) ? 1 : 0);
        },
        5000);
    leave.release();
    holder.join();
    QVERIFY2(done, "the second rename waited for the first");
    QCOMPARE(secondMoved->load(), 1);
    QVERIFY(firstMoved.load());
    QCOMPARE(watcher.folderLockWaits(), quint64(0));
    QCOMPARE(watcher.getNumberOfItems(), 0);
}

void tst_WatchFolder::threadReportsOnceAndStops()
{
    m_clock.reset(); // the real clock
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    const QString source = m_tmp->path() + QStringLiteral("/source.pdf");
    const QString sourceJob = m_tmp->path() + QStringLiteral("/sourcejob");
    QVERIFY(writeFile(source, QByteArray(10000, 'p')));
    QVERIFY(QDir().mkpath(sourceJob + QStringLiteral("/pages")));
    QVERIFY(writeFile(sourceJob + QStringLiteral("/pages/1.pdf"), "page"));
    WatchFolder watcher(m_dir, 60);
    watcher.setScanInterval(20);
    Recorder recorder;
    watcher.addObserver(recorder);
    // The server may start a watcher from another thread than the one that made it.
    std::thread([&] { watcher.start(); }).join();
    const QString file = m_dir + QStringLiteral("/dropped.pdf");
    const QString job = m_dir + QStringLiteral("/job");
    QVERIFY(FileHandler::copy(source, file));
    QVERIFY(FileHandler::copy(sourceJob, job));
    QVERIFY(QTest::qWaitFor([&] { return recorder.count(EventItemAdded, file) == 1
                                         && recorder.count(EventItemAdded, job) == 1; },
                            10000));
    const quint64 scans = watcher.completedScans();
    QVERIFY(QTest::qWaitFor([&] { return watcher.completedScans() >= scans + 3; }, 10000));
    QCOMPARE(recorder.size(), 2); // several more scans, nothing new
    QVERIFY(recorder.events().at(0).thread != QThread::currentThread());
    QVERIFY(QFile::remove(file));
    QVERIFY(QTest::qWaitFor([&] { return recorder.count(EventItemRemoved, file) == 1; }, 10000));
    watcher.forceUpdate();
    watcher.stop();
    const QList<Event> events = recorder.events();
    QCOMPARE(recorder.count(EventStopped), 1);
    QCOMPARE(events.last().kind, int(EventStopped));
    watcher.stop(); // a second stop reports nothing
    QCOMPARE(recorder.count(EventStopped), 1);
}

void tst_WatchFolder::stopFromScanThreadIsRefused()
{
    m_clock.reset();
    class Stopper : public Observer
    {
    public:
        std::atomic<bool> called{false};
        void update(Subject &subject, int kind, void *) override
        {
            if (kind == EventItemAdded && !called.exchange(true))
                static_cast<WatchFolder &>(subject).stop();
        }
    };
    QVERIFY(writeFile(m_dir + QStringLiteral("/a"), "x"));
    TestSupport::LogCapture capture;
    WatchFolder watcher(m_dir, 60);
    watcher.setScanInterval(10);
    Stopper stopper;
    watcher.addObserver(stopper);
    watcher.start();
    QVERIFY(QTest::qWaitFor([&] { return stopper.called.load(); }, 10000));
    QVERIFY(capture.waitFor(QStringLiteral("Watch folder can not be stopped from its own thread: ") + m_dir));
    watcher.stop();
}

void tst_WatchFolder::scanResettingOwnProblemObjectReturns()
{
    // The real registry: a reset lets the watch folder see the element's job
    // again, which takes the update mutex of the very watcher that scans.
    ProblemProcessManager *problems = ProblemProcessManager::instance();
    auto flow = std::unique_ptr<Flow>(Flow::createEmptyFlow(QStringLiteral("F21")));
    const QString job = m_dir + QStringLiteral("/_0009A_job.pdf");
    QVERIFY(writeFile(job, "x"));
    auto watcher = std::make_unique<WatchFolder>(m_dir, 60);
    watcher->setFlow(flow.get(), QStringLiteral("7"));
    WatchFolderManager::instance()->registerWatchFolder(watcher.get());
    auto recorder = std::make_unique<Recorder>();
    watcher->addObserver(*recorder);
    watcher->checkFolder();
    watcher->checkFolder();
    QCOMPARE(recorder->count(EventItemAdded, job), 1);

    // The element failed on the job; then its folder went away and came back.
    problems->addProblemObject(flow.get(), QStringLiteral("7"), QStringLiteral("Script"), job,
                               QStringLiteral("failed"), nullptr);
    const QString aside = m_tmp->path() + QStringLiteral("/aside");
    QVERIFY(QDir().rename(m_dir, aside));
    watcher->checkFolder();
    QVERIFY(problems->isProblemObject(QStringLiteral("F21"), QStringLiteral("7")));
    QVERIFY(QDir().rename(aside, m_dir));
    WatchFolder *scanned = watcher.get();
    if (!runBounded([scanned] { scanned->checkFolder(); }, 10000)) {
        // Left to the stuck thread.
        (void)watcher.release();
        (void)flow.release();
        (void)recorder.release();
        QFAIL("the scan that resets its own folder's problem object did not return");
    }
    QVERIFY(!problems->isProblemObject(QStringLiteral("F21"), QStringLiteral("7")));
    watcher->checkFolder(); // the job, forgotten by the reset, is reported again
    QCOMPARE(recorder->count(EventItemAdded, job), 2);
    WatchFolderManager::instance()->uregisterWatchFolder(watcher.get());
    watcher.reset();
    ProblemProcessManager::finalize();
}

void tst_WatchFolder::resendWhileObserverWaitsForItsManager()
{
    // An observer that calls a manager (the problem-job manager) while that
    // manager, holding its mutex, has a held-back event of the same watcher
    // re-sent (a retry unblocking a file).
    class ManagerCaller : public Observer
    {
    public:
        ManagerCaller(QMutex &managerMutex, const QString &trigger)
            : m_managerMutex(managerMutex)
            , m_trigger(trigger)
        {
        }
        void update(Subject &, int kind, void *argument) override
        {
            const QString path = argument ? *static_cast<QString *>(argument) : QString();
            {
                QMutexLocker locker(&m_mutex);
                m_paths.append(path);
            }
            if (kind != EventItemAdded || path != m_trigger)
                return;
            entered.release();
            // Gives up after a while, so that the deadlock of a subject that
            // delivers under its lock ends (and shows) instead of hanging.
            if (!m_managerMutex.tryLock(10000)) {
                gaveUp.store(true);
                return;
            }
            m_managerMutex.unlock();
        }
        int seen(const QString &path) const
        {
            QMutexLocker locker(&m_mutex);
            return int(m_paths.count(path));
        }
        QSemaphore entered;
        std::atomic<bool> gaveUp{false};

    private:
        QMutex &m_managerMutex;
        const QString m_trigger;
        mutable QMutex m_mutex;
        QStringList m_paths;
    };

    const QString first = m_dir + QStringLiteral("/_0010A_a.pdf");
    // Outside the folder, so that only the re-send delivers it.
    const QString held = m_tmp->path() + QStringLiteral("/_0010B_b.pdf");
    QVERIFY(writeFile(first, "a"));
    QVERIFY(writeFile(held, "b"));
    WatchFolder watcher(m_dir, 60);
    Registered registered(watcher);
    QMutex managerMutex;
    ManagerCaller observer(managerMutex, first);
    watcher.addObserver(observer);
    FileManager::instance()->block(held);
    QString heldPath = held;
    watcher.notifyObservers(EventItemAdded, &heldPath); // held back
    QCOMPARE(observer.seen(held), 0);

    managerMutex.lock();
    std::thread scan([&] {
        watcher.checkFolder();
        watcher.checkFolder(); // delivers `first` on this thread
    });
    QVERIFY(observer.entered.tryAcquire(1, 10000));
    // The retry: with the manager's mutex held, the file is unblocked and its
    // held event re-sent while the scan thread is inside the observer.
    FileManager::instance()->unblock(held);
    const bool resentAtOnce = !observer.gaveUp.load();
    managerMutex.unlock();
    scan.join();
    QVERIFY2(resentAtOnce, "the re-send waited for the delivery in progress");
    QVERIFY(!observer.gaveUp.load());
    QCOMPARE(observer.seen(held), 1);
    QCOMPARE(observer.seen(first), 1);
}

void tst_WatchFolder::removedObserverIsNotCalledAgain()
{
    class Gated : public Observer
    {
    public:
        void update(Subject &, int, void *) override
        {
            ++calls;
            if (removed.load())
                calledAfterRemoval.store(true);
            if (gated.exchange(false)) {
                entered.release();
                gate.tryAcquire(1, 10000);
            }
            left.store(true);
        }
        std::atomic<int> calls{0};
        std::atomic<bool> gated{true};
        std::atomic<bool> left{false};
        std::atomic<bool> removed{false};
        std::atomic<bool> calledAfterRemoval{false};
        QSemaphore entered;
        QSemaphore gate;
    };
    WatchFolder watcher(m_dir, 60);
    Gated gated;
    Recorder other;
    watcher.addObserver(gated);
    watcher.addObserver(other);
    std::thread delivering([&] { watcher.notifyObservers(); });
    QVERIFY(gated.entered.tryAcquire(1, 10000));

    // Removal while the other thread is inside update(): it returns only once
    // that call has ended.
    std::atomic<bool> removalReturned{false};
    bool leftBeforeReturn = false;
    std::thread removing([&] {
        watcher.removeObserver(gated);
        leftBeforeReturn = gated.left.load();
        gated.removed.store(true);
        removalReturned.store(true);
    });
    QVERIFY(QTest::qWaitFor([&] { return watcher.countObservers() == 1; }, 10000));
    QVERIFY2(!removalReturned.load(), "removal returned during the observer's call");
    gated.gate.release();
    removing.join();
    delivering.join();
    QVERIFY(leftBeforeReturn);
    QCOMPARE(other.count(EventPlain), 1); // the delivery went on to the others

    // Removed observers get nothing, whatever thread delivers.
    std::thread again([&] { watcher.notifyObservers(); });
    again.join();
    watcher.notifyObservers();
    QCOMPARE(gated.calls.load(), 1);
    QVERIFY(!gated.calledAfterRemoval.load());
    QCOMPARE(other.count(EventPlain), 3);
}

void tst_WatchFolder::observerRemovesItselfDuringDelivery()
{
    class OneShot : public Observer
    {
    public:
        void update(Subject &subject, int, void *) override
        {
            ++calls;
            subject.removeObserver(*this); // no self-deadlock
            subject.notifyObservers(EventPlain, nullptr); // nested delivery
        }
        int calls = 0;
    };
    WatchFolder watcher(m_dir, 60);
    OneShot once;
    Recorder recorder;
    watcher.addObserver(once);
    watcher.addObserver(recorder);
    watcher.notifyObservers();
    QCOMPARE(once.calls, 1);
    QCOMPARE(watcher.countObservers(), 1);
    QCOMPARE(recorder.count(EventPlain), 2); // the nested and the outer delivery
}

void tst_WatchFolder::copyIntoFolderDuringScanDoesNotWait_data()
{
    QTest::addColumn<int>("pause");
    QTest::newRow("listing") << int(TestMirror::PauseInListing);
    QTest::newRow("read test") << int(TestMirror::PauseInReadTest);
}

void tst_WatchFolder::copyIntoFolderDuringScanDoesNotWait()
{
    QFETCH(int, pause);
    const QString present = m_dir + QStringLiteral("/present.pdf");
    QVERIFY(writeFile(present, "present"));
    const QString source = m_tmp->path() + QStringLiteral("/incoming.pdf");
    QVERIFY(writeFile(source, "incoming"));
    const QString arriving = m_dir + QStringLiteral("/incoming.pdf");
    TestWatchFolder watcher(m_dir);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder(); // the present file is seen; the next scan tests it

    QSemaphore entered;
    QSemaphore gate;
    watcher.testMirror()->pauseOnce(TestMirror::PausePoint(pause), &entered, &gate);
    std::thread scan([&] { watcher.checkFolder(); });
    QVERIFY(entered.tryAcquire(1, 10000));
    // The scan is reading the folder: a copy into it goes through at once.
    auto result = std::make_shared<std::atomic<int>>(-1);
    const bool copied = runBounded(
        [source, arriving, result] { result->store(FileHandler::copy(source, arriving) ? 1 : 0); },
        5000);
    gate.release();
    scan.join();
    QVERIFY(QTest::qWaitFor([&] { return result->load() != -1; }, 10000));
    QVERIFY2(copied, "the copy into the folder waited for the scan's reading");
    QCOMPARE(result->load(), 1);
    QCOMPARE(watcher.folderLockWaits(), quint64(0));
    QCOMPARE(recorder.count(EventItemAdded, present), 1); // the scan itself went on
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, arriving), 1);
    QCOMPARE(recorder.count(EventItemRemoved), 0);
}

void tst_WatchFolder::moveOutDuringScanIsNotResurrected()
{
    const QString file = m_dir + QStringLiteral("/_0011A_job.pdf");
    const QString target = m_tmp->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeFile(file, "job"));
    TestWatchFolder watcher(m_dir);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);

    // Listed by a scan, then moved out and forgotten before the scan compares.
    QSemaphore entered;
    QSemaphore gate;
    const QString other = m_dir + QStringLiteral("/other.pdf");
    QVERIFY(writeFile(other, "other"));
    watcher.checkFolder(); // `other` is seen; the next scan tests it
    watcher.testMirror()->pauseOnce(TestMirror::PauseInReadTest, &entered, &gate);
    std::thread scan([&] { watcher.checkFolder(); });
    QVERIFY(entered.tryAcquire(1, 10000));
    QVERIFY(FileHandler::rename(file, target + QStringLiteral("/_0011A_job.pdf"), true));
    gate.release();
    scan.join();
    QCOMPARE(watcher.getNumberOfItems(), 1); // only `other`
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved), 0);
    QCOMPARE(recorder.count(EventItemAdded, other), 1);
}

void tst_WatchFolder::frontItemGoneDuringScanThenFolderRefills()
{
    // The scan's lists serve from one reading to the next. An item that
    // leaves while the scan reads is dropped from the front of them; the
    // next reading of as many items as before must still fit in them (it
    // was written past their end).
    const QString target = m_tmp->path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(target));
    for (int i = 0; i < 6; ++i)
        QVERIFY(writeFile(m_dir + QStringLiteral("/job%1.pdf").arg(i), "job"));
    TestWatchFolder watcher(m_dir);
    Registered registered(watcher);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder(); // all seen once; the next scan tests them
    // The first name of the listing: the folder's own order.
    QDirIterator names(m_dir, QDir::Files);
    QVERIFY(names.hasNext());
    const QString first = names.next();

    QSemaphore entered;
    QSemaphore gate;
    watcher.testMirror()->pauseOnce(TestMirror::PauseInReadTest, &entered, &gate);
    std::thread scan([&] { watcher.checkFolder(); });
    QVERIFY(entered.tryAcquire(1, 10000));
    QVERIFY(FileHandler::rename(first, target + QLatin1Char('/') + QFileInfo(first).fileName(), true));
    gate.release();
    scan.join();
    QVERIFY(writeFile(m_dir + QStringLiteral("/refill.pdf"), "job"));
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, first), 0);
    QCOMPARE(recorder.count(EventItemAdded), 6); // the five left and the new one
    QCOMPARE(recorder.count(EventItemRemoved), 0);
}

void tst_WatchFolder::finalizeWaitsForFolderLock()
{
    WatchFolder watcher(m_dir, 60);
    WatchFolderManager::instance()->registerWatchFolder(&watcher);
    QSemaphore locked;
    QSemaphore drop;
    std::atomic<bool> dropped{false};
    std::atomic<bool> finalized{false};
    bool finalizedBeforeDrop = false;
    const QString path = m_dir + QStringLiteral("/x.pdf");
    std::thread holder([&] {
        std::shared_ptr<void> lock = WatchFolderManager::existing()->lockFolderFor(path);
        locked.release();
        drop.tryAcquire(1, 10000);
        dropped.store(true);
        lock.reset();
    });
    QVERIFY(locked.tryAcquire(1, 10000));
    std::thread finalizer([&] {
        WatchFolderManager::finalize();
        finalizedBeforeDrop = !dropped.load();
        finalized.store(true);
    });
    // Once finalize() has begun, new calls are refused while it waits.
    QVERIFY(QTest::qWaitFor([&] {
        WatchFolderManager *manager = WatchFolderManager::existing();
        return !manager || manager->getWatchFolderForFolder(m_dir) == nullptr;
    }, 10000));
    const bool waiting = !finalized.load();
    drop.release();
    holder.join();
    finalizer.join();
    QVERIFY2(waiting && !finalizedBeforeDrop, "finalize() did not wait for the folder lock");
    QCOMPARE(WatchFolderManager::existing(), nullptr);
    // A new registry serves as before.
    WatchFolderManager::instance()->registerWatchFolder(&watcher);
    QCOMPARE(WatchFolderManager::instance()->getWatchFolderForFolder(m_dir), &watcher);
    WatchFolderManager::instance()->uregisterWatchFolder(&watcher);
}

// A named pipe, a socket or a device is never a job: opening a pipe for the
// read test would wait for a writer, a device has no end. Each is said once
// while it stays; the files beside them are reported as usual.
void tst_WatchFolder::pipesSocketsAndDevicesSkipped()
{
    // A socket's path must fit into sockaddr_un (108 bytes), which the
    // test's own temporary folder, below the build tree of a checkout
    // anywhere, need not: the watched folder is a short one of its own.
    QTemporaryDir shortFolder(QStringLiteral("/tmp/lvwf-XXXXXX"));
    QVERIFY(shortFolder.isValid());
    const QString watched = shortFolder.path();
    const QString pipe = watched + QStringLiteral("/order.pipe");
    const QString socketPath = watched + QStringLiteral("/s");
    const QString file = watched + QStringLiteral("/a.pdf");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    const auto closeSocket = qScopeGuard([sock] { ::close(sock); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    QVERIFY(size_t(encoded.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    QVERIFY(writeFile(file, "PDF data"));

    WatchFolder watcher(watched, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    TestSupport::LogCapture capture;
    for (int i = 0; i < 3; ++i) {
        m_clock->advanceSecs(10);
        watcher.checkFolder();
    }
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QCOMPARE(recorder.size(), 1);
    QCOMPARE(watcher.getNumberOfItems(), 1);
    const QString skipped = QStringLiteral(
        "Skipped an item that is not a file or folder (a named pipe, socket or device): ");
    QStringList logged = capture.operations(SevError);
    logged.sort();
    QCOMPARE(logged, (QStringList{skipped + pipe, skipped + socketPath}));

    // Gone and back: said again, and still no job.
    QVERIFY(QFile::remove(pipe));
    m_clock->advanceSecs(10);
    watcher.checkFolder();
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    m_clock->advanceSecs(10);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(capture.operations(SevError).count(skipped + pipe), 2);
    QCOMPARE(recorder.size(), 1);
}

// A stand-in that can't be made (here its hidden folder's name is a file's;
// a read-only share refuses it the same way) is said once, with the cause,
// and nothing is offered.
void tst_WatchFolder::standInThatCantBeMadeSaysWhy()
{
    const QByteArray folder = QFile::encodeName(m_dir);
    QVERIFY(writeRaw(folder + "/.~#~utf8", "not a folder"));
    QVERIFY(writeRaw(folder + "/caf\xe9.txt", "Latin-1"));
    bool destroyed = false;
    WatchFolder watcher(m_dir, 60);
    watcher.setLeaveOriginals(true, new FakeLeaveList(&destroyed));
    Recorder recorder;
    watcher.addObserver(recorder);
    TestSupport::LogCapture capture;
    for (int scan = 0; scan < 4; ++scan)
        watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded), 0);
    const QString said = QStringLiteral("File name is not valid UTF-8 and can't be taken in: '%1': ")
        + QString::fromLocal8Bit(std::strerror(ENOTDIR));
    // The cause, and where.
    const QStringList errors = capture.operations(SevError);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(said), qPrintable(errors.first()));
    QCOMPARE(capture.find(errors.first()).argument, QStringLiteral("caf\\xE9.txt"));
    QCOMPARE(readRaw(folder + "/caf\xe9.txt"), QByteArray("Latin-1"));
}

void tst_WatchFolder::nameNotUtf8RenamedOnceSettled_data()
{
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<bool>("leaveOriginals");
    QTest::newRow("file") << false << false;
    QTest::newRow("job folder") << true << false;
    QTest::newRow("file left in place") << false << true;
    QTest::newRow("job folder left in place") << true << true;
}

// An item whose name is not valid UTF-8 takes a UTF-8 name made from its own
// only once it is as ready as an item taken in: while its writer goes on
// (a file appended to, a folder filled file by file) it keeps its name, so
// the writer finds it. An original left in place keeps its name and bytes
// for good: its job is offered from a hidden stand-in under the UTF-8 name,
// once, in this run and the next, and the stand-in goes with the original.
void tst_WatchFolder::nameNotUtf8RenamedOnceSettled()
{
    QFETCH(bool, isFolder);
    QFETCH(bool, leaveOriginals);
    BasicWatchFolder::setCheckSizeThenMovePeriod(2);
    const QByteArray folder = QFile::encodeName(m_dir);
    const QByteArray raw("rep\xe9 item");
    const QByteArray item = folder + '/' + raw;
    const QString renamed = m_dir + QStringLiteral("/rep\u00e9 item");
    // The first part, and (a second later, within the period) the second.
    const auto write = [&](int part) {
        const QByteArray content = "part " + QByteArray::number(part) + "\n";
        if (isFolder)
            return (part > 1 || ::mkdir(item.constData(), 0700) == 0)
                && writeRaw(item + "/" + QByteArray::number(part) + ".txt", content);
        return writeRaw(item, content, part == 1 ? "wb" : "ab");
    };
    bool destroyed = false;
    WatchFolder watcher(m_dir, 60);
    auto *list = new FakeLeaveList(&destroyed);
    if (leaveOriginals)
        watcher.setLeaveOriginals(true, list);
    else
        delete list;
    Recorder recorder;
    watcher.addObserver(recorder);
    TestSupport::LogCapture capture;

    QVERIFY(write(1));
    watcher.checkFolder();
    QCOMPARE(rawEntries(folder), QList<QByteArray>{raw});
    m_clock->advanceSecs(1);
    QVERIFY(write(2));
    watcher.checkFolder();
    QCOMPARE(rawEntries(folder), QList<QByteArray>{raw});
    m_clock->advanceSecs(1);
    watcher.checkFolder(); // unchanged, but not for the whole period yet
    QCOMPARE(rawEntries(folder), QList<QByteArray>{raw});
    QCOMPARE(capture.operations(SevWarning), QStringList());

    for (int scan = 0; scan < 4; ++scan) {
        m_clock->advanceSecs(2);
        watcher.checkFolder();
    }
    // Where the original keeps its name, the warning says so, and names
    // the job's copy.
    QCOMPARE(capture.operations(SevWarning),
             QStringList{leaveOriginals
                             ? QStringLiteral("File name is not valid UTF-8; the original keeps its name "
                                              "'%1', the job's copy is named 'rep\u00e9 item'")
                             : QStringLiteral("File name is not valid UTF-8; renamed from '%1' to "
                                              "'rep\u00e9 item'")});
    QCOMPARE(recorder.count(EventItemAdded), 1);
    if (leaveOriginals) {
        // The original as it was, bytes and name; the job is taken from a
        // stand-in under the UTF-8 name, hidden in the folder, whose files
        // are the original's.
        QCOMPARE(rawEntries(folder), QList<QByteArray>{raw});
        const QString standIn = recorder.events().at(0).path;
        QCOMPARE(QFileInfo(standIn).fileName(), QFileInfo(renamed).fileName());
        QVERIFY(QFileInfo(standIn).absolutePath().startsWith(m_dir + QStringLiteral("/.")));
        if (isFolder)
            QCOMPARE(TestSupport::readFile(standIn + QStringLiteral("/2.txt")), QByteArray("part 2\n"));
        else
            QCOMPARE(TestSupport::readFile(standIn), QByteArray("part 1\npart 2\n"));
        // Taken (the observer records it): passed over from then on, in
        // this run and the next, while the original stays as it is.
        const QFileInfo taken(standIn);
        list->add(standIn, taken.lastModified().toUTC(), 14);
        for (int scan = 0; scan < 3; ++scan) {
            m_clock->advanceSecs(2);
            watcher.checkFolder();
        }
        QCOMPARE(recorder.count(EventItemAdded), 1);
        {
            bool destroyedToo = false;
            auto *again = new FakeLeaveList(&destroyedToo);
            again->add(standIn, taken.lastModified().toUTC(), 14);
            WatchFolder next(m_dir, 60);
            next.setLeaveOriginals(true, again);
            Recorder seen;
            next.addObserver(seen);
            for (int scan = 0; scan < 4; ++scan) {
                m_clock->advanceSecs(2);
                next.checkFolder();
            }
            QCOMPARE(seen.count(EventItemAdded), 0);
        }
        QCOMPARE(rawEntries(folder), QList<QByteArray>{raw});
        QCOMPARE(readRaw(isFolder ? item + "/1.txt" : item),
                 QByteArray(isFolder ? "part 1\n" : "part 1\npart 2\n"));
        if (isFolder)
            QCOMPARE(readRaw(item + "/2.txt"), QByteArray("part 2\n"));
        // The original gone, its stand-in goes too, and the hidden folder.
        if (isFolder) {
            QCOMPARE(::unlink((item + "/1.txt").constData()), 0);
            QCOMPARE(::unlink((item + "/2.txt").constData()), 0);
            QCOMPARE(::rmdir(item.constData()), 0);
        } else {
            QCOMPARE(::unlink(item.constData()), 0);
        }
        m_clock->advanceSecs(2);
        watcher.checkFolder();
        QVERIFY(!QFileInfo::exists(standIn));
        QVERIFY(!QFileInfo::exists(QFileInfo(standIn).absolutePath()));
        return;
    }
    QCOMPARE(rawEntries(folder), QList<QByteArray>{renamed.toUtf8().mid(folder.size() + 1)});
    QCOMPARE(recorder.count(EventItemAdded, renamed), 1);
    if (isFolder) {
        QCOMPARE(TestSupport::readFile(renamed + QStringLiteral("/1.txt")), QByteArray("part 1\n"));
        QCOMPARE(TestSupport::readFile(renamed + QStringLiteral("/2.txt")), QByteArray("part 2\n"));
    } else {
        QCOMPARE(TestSupport::readFile(renamed), QByteArray("part 1\npart 2\n"));
    }
}

void tst_WatchFolder::copiedStandInTakenUpAtStart_data()
{
    QTest::addColumn<QByteArray>("kept"); // the stand-in's bytes
    QTest::addColumn<bool>("takenUp");
    QTest::newRow("same bytes") << QByteArray("Latin-1 original") << true;
    QTest::newRow("other bytes") << QByteArray("Latin-1 0riginal") << false;
}

// Where no hard link could be made, an earlier run left a copy of the
// original as its stand-in: the next run takes it up as it takes up a link,
// when it holds the original's bytes (its size and time are the original's
// either way), and otherwise makes it again.
void tst_WatchFolder::copiedStandInTakenUpAtStart()
{
    QFETCH(QByteArray, kept);
    QFETCH(bool, takenUp);
    const QByteArray folder = QFile::encodeName(m_dir);
    const QByteArray original = folder + "/caf\xe9.txt";
    const QByteArray standIn = folder + "/.~#~utf8/caf\xc3\xa9.txt";
    const QByteArray content("Latin-1 original");
    QCOMPARE(kept.size(), content.size());
    QVERIFY(writeRaw(original, content));
    QCOMPARE(::mkdir((folder + "/.~#~utf8").constData(), 0700), 0);
    QVERIFY(writeRaw(standIn, kept));
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, original.constData(), times, 0), 0);
    QCOMPARE(::utimensat(AT_FDCWD, standIn.constData(), times, 0), 0);
    struct stat before;
    QCOMPARE(::stat(standIn.constData(), &before), 0);
    bool destroyed = false;
    auto *list = new FakeLeaveList(&destroyed);
    list->add(QFile::decodeName(standIn), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
              content.size());
    TestSupport::LogCapture capture;
    WatchFolder watcher(m_dir, 60);
    watcher.setLeaveOriginals(true, list);
    Recorder recorder;
    watcher.addObserver(recorder);
    for (int scan = 0; scan < 4; ++scan) {
        m_clock->advanceSecs(2);
        watcher.checkFolder();
    }
    struct stat after;
    QCOMPARE(::stat(standIn.constData(), &after), 0);
    QCOMPARE(after.st_ino == before.st_ino, takenUp);
    QCOMPARE(readRaw(standIn), takenUp ? kept : content);
    QCOMPARE(capture.operations(SevWarning)
                 .filter(QStringLiteral("File name is not valid UTF-8; the original keeps its name '%1', "
                                        "the job's copy is named '"))
                 .size(),
             takenUp ? 0 : 1);
    QCOMPARE(readRaw(original), content);
}

void tst_WatchFolder::textTreeMendsEveryName_data()
{
    QTest::addColumn<QList<QByteArray>>("files");    // below the job folder
    QTest::addColumn<QList<QByteArray>>("expected"); // the tree's, below its job folder
    QTest::newRow("visible")
        << QList<QByteArray>{"top.txt", "sub/caf\xe9.txt"}
        << QList<QByteArray>{"sub", "sub/caf\xc3\xa9.txt", "top.txt"};
    QTest::newRow("hidden file")
        << QList<QByteArray>{"top.txt", ".caf\xe9.txt"}
        << QList<QByteArray>{".caf\xc3\xa9.txt", "top.txt"};
    QTest::newRow("below a hidden folder")
        << QList<QByteArray>{"top.txt", ".sub/caf\xe9.txt"}
        << QList<QByteArray>{".sub", ".sub/caf\xc3\xa9.txt", "top.txt"};
    QTest::newRow("hidden folder")
        << QList<QByteArray>{".s\xfc" "b/in.txt"}
        << QList<QByteArray>{".s\xc3\xbc" "b", ".s\xc3\xbc" "b/in.txt"};
}

// A job folder that keeps its names (an original left in place) and holds
// names that are not UTF-8, hidden ones too: its copy is made from a tree
// of links to its files under mended names, each said; the folder itself
// stays as it is.
void tst_WatchFolder::textTreeMendsEveryName()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QList<QByteArray>, expected);
    const QByteArray job = QFile::encodeName(m_dir) + "/bis";
    QCOMPARE(::mkdir(job.constData(), 0755), 0);
    for (const QByteArray &file : std::as_const(files)) {
        const qsizetype slash = file.lastIndexOf('/');
        if (slash > 0)
            QVERIFY(::mkdir((job + '/' + file.left(slash)).constData(), 0755) == 0 || errno == EEXIST);
        QVERIFY(writeRaw(job + '/' + file, "bytes of " + file));
    }
    const QList<QByteArray> before = TestSupport::rawTree(job);
    TestSupport::LogCapture capture;
    const QString tree = WatchFolderMirror::textTreeFor(QFile::decodeName(job), LogMessage());
    QVERIFY(!tree.isEmpty());
    QCOMPARE(QFileInfo(tree).fileName(), QStringLiteral("bis"));
    QVERIFY(QFileInfo(tree).absolutePath().startsWith(m_dir + QStringLiteral("/.~#~text")));
    const QByteArray treeBytes = QFile::encodeName(tree);
    QCOMPARE(TestSupport::rawTree(treeBytes), expected);
    for (const QByteArray &file : std::as_const(files)) {
        // Latin-1 bytes: each reads as the character of its value.
        const QByteArray mended = QString::fromLatin1(file).toUtf8();
        QCOMPARE(readRaw(treeBytes + '/' + mended), QByteArray("bytes of " + file));
        struct stat st;
        QCOMPARE(::stat((treeBytes + '/' + mended).constData(), &st), 0);
        QCOMPARE(qint64(st.st_nlink), qint64(2)); // a link, no copy
    }
    // The tree is the job's copy: the original keeps its names.
    QCOMPARE(capture.operations(SevWarning)
                 .filter(QStringLiteral("File name is not valid UTF-8; the original keeps its name '%1', "
                                        "the job's copy is named '"))
                 .size(),
             1);
    WatchFolderMirror::removeTextTree(tree);
    QCOMPARE(TestSupport::rawTree(QFile::encodeName(m_dir)),
             QList<QByteArray>{"bis"} + [&] {
                 QList<QByteArray> below;
                 for (const QByteArray &entry : before)
                     below << "bis/" + entry;
                 return below;
             }());
    for (const QByteArray &file : std::as_const(files))
        QCOMPARE(readRaw(job + '/' + file), QByteArray("bytes of " + file));
}

// The hidden folders of trees of mended names that a run left (killed in the
// middle of a copy) go at a watcher's first listing: only folders of their
// exact names, and never a tree a copy of this process is using.
void tst_WatchFolder::leftTextTreesGoAtFirstListing()
{
    const QByteArray folder = QFile::encodeName(m_dir);
    QVERIFY(writeRaw(folder + "/a.txt", "original"));
    const QByteArray left = folder + "/.~#~textQx7Lm2";
    QCOMPARE(::mkdir(left.constData(), 0700), 0);
    QCOMPARE(::mkdir((left + "/job").constData(), 0700), 0);
    QCOMPARE(::link((folder + "/a.txt").constData(), (left + "/job/a.txt").constData()), 0);
    // Not ours: other names, a file, a link to a folder.
    for (const char *name : {"/.~#~textnotes", "/.~#~textAB12C", "/.~#~textAB12CDE", "/.~#~text-b12cd"})
        QCOMPARE(::mkdir((folder + name).constData(), 0700), 0);
    QVERIFY(writeRaw(folder + "/.~#~textFILE01", "a file"));
    QCOMPARE(::symlink((folder + "/.~#~textnotes").constData(), (folder + "/.~#~textLINK01").constData()), 0);
    // A tree in use.
    const QByteArray job = folder + "/bis";
    QCOMPARE(::mkdir(job.constData(), 0755), 0);
    QVERIFY(writeRaw(job + "/caf\xe9.txt", "Latin-1"));
    const QString inUse = WatchFolderMirror::textTreeFor(QFile::decodeName(job), LogMessage());
    QVERIFY(!inUse.isEmpty());

    const QList<QByteArray> others{".~#~text-b12cd", ".~#~textAB12C", ".~#~textAB12CDE", ".~#~textFILE01",
                                   ".~#~textLINK01", ".~#~textnotes"};
    const auto hidden = [&] {
        QList<QByteArray> names;
        for (const QByteArray &entry : TestSupport::rawTree(folder)) {
            if (entry.startsWith(".~#~text") && !entry.contains('/'))
                names << entry;
        }
        return names;
    };
    QCOMPARE(hidden().size(), others.size() + 2);
    {
        WatchFolder watcher(m_dir, 60);
        Recorder recorder;
        watcher.addObserver(recorder);
        watcher.checkFolder();
        watcher.checkFolder();
        QCOMPARE(recorder.count(EventItemAdded), 2); // a.txt, bis
    }
    QVERIFY(!TestSupport::exists(QFile::decodeName(left)));
    QVERIFY(TestSupport::exists(inUse));
    QList<QByteArray> stayed = others;
    stayed << QFile::encodeName(QFileInfo(inUse).absolutePath()).mid(folder.size() + 1);
    std::sort(stayed.begin(), stayed.end());
    QCOMPARE(hidden(), stayed);
    QCOMPARE(readRaw(folder + "/a.txt"), QByteArray("original"));
    struct stat st;
    QCOMPARE(::stat((folder + "/a.txt").constData(), &st), 0);
    QCOMPARE(qint64(st.st_nlink), qint64(1));
    WatchFolderMirror::removeTextTree(inUse);
    // Only at the first listing: a later one leaves what it meets.
    WatchFolder watcher(m_dir, 60);
    watcher.checkFolder();
    QCOMPARE(::mkdir(left.constData(), 0700), 0);
    watcher.checkFolder();
    QVERIFY(TestSupport::exists(QFile::decodeName(left)));
}

// Copies take their trees on one thread while watchers of the folder start
// on another: a tree is whole until its copy is done with it.
void tst_WatchFolder::textTreeInUseStaysWhileWatchersStart()
{
    const QByteArray job = QFile::encodeName(m_dir) + "/bis";
    QCOMPARE(::mkdir(job.constData(), 0755), 0);
    QVERIFY(writeRaw(job + "/top.txt", "top"));
    QVERIFY(writeRaw(job + "/caf\xe9.txt", "Latin-1"));
    const QList<QByteArray> expected{"caf\xc3\xa9.txt", "top.txt"};
    std::atomic<bool> copying{true};
    std::atomic<int> broken{0};
    std::atomic<int> made{0};
    std::thread copies([&] {
        for (int i = 0; i < 300; ++i) {
            const QString tree = WatchFolderMirror::textTreeFor(QFile::decodeName(job), LogMessage());
            if (tree.isEmpty() || TestSupport::rawTree(QFile::encodeName(tree)) != expected)
                ++broken;
            else
                ++made;
            if (!tree.isEmpty())
                WatchFolderMirror::removeTextTree(tree);
        }
        copying = false;
    });
    int watchers = 0;
    while (copying && watchers < 100000) {
        WatchFolder watcher(m_dir, 60);
        watcher.checkFolder();
        ++watchers;
    }
    copies.join();
    QCOMPARE(broken.load(), 0);
    QCOMPARE(made.load(), 300);
    QVERIFY(watchers > 0);
    QCOMPARE(TestSupport::rawTree(QFile::encodeName(m_dir)),
             (QList<QByteArray>{"bis", "bis/caf\xe9.txt", "bis/top.txt"}));
}

// A job folder holding a name that is not UTF-8 is read (its sizes, its
// read test) by the bytes it holds, and is reported once ready.
void tst_WatchFolder::folderHoldingNameNotUtf8IsReady()
{
    const QByteArray job = QFile::encodeName(m_dir) + "/bis";
    QCOMPARE(::mkdir(job.constData(), 0700), 0);
    QCOMPARE(::mkdir((job + "/sub").constData(), 0700), 0);
    QVERIFY(writeRaw(job + "/top.txt", "top"));
    QVERIFY(writeRaw(job + "/sub/caf\xe9.txt", "Latin-1 name"));
    const QString path = QFile::decodeName(job);
    QVERIFY(WatchFolderMirror::checkReadAccessForDir(path));
    qint64 count = 0;
    QCOMPARE(WatchFolderItem::calculateDirSize(path, &count), qint64(3 + 12));
    QCOMPARE(count, qint64(3));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, path), 1);
}

QTEST_GUILESS_MAIN(tst_WatchFolder)

void tst_WatchFolder::timesAreUtc()
{
    const QString file = m_dir + QStringLiteral("/a.pdf");
    QVERIFY(writeFile(file, "data"));
    setMtime(file, 1700000000);
    const WatchFolderItem item(file);
    QCOMPARE(item.m_Modified.timeSpec(), Qt::UTC);
    QCOMPARE(item.m_Modified.toSecsSinceEpoch(), qint64(1700000000));
    QCOMPARE(item.m_RecordedModified, item.m_Modified);
    QVERIFY(item.m_IsFile);
    QCOMPARE(item.m_Size, qint64(4));
    QCOMPARE(item.m_Name, QStringLiteral("a.pdf"));
}

void tst_WatchFolder::timesSurviveZoneChange_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::newRow("eastwards") << QByteArray("UTC0") << QByteArray("JST-9");
    QTest::newRow("westwards") << QByteArray("JST-9") << QByteArray("EST5EDT,M3.2.0,M11.1.0");
    QTest::newRow("across the date line") << QByteArray("NZST-12") << QByteArray("HST10");
}

void tst_WatchFolder::timesSurviveZoneChange()
{
    // The server's zone changes (a move of the machine, a daylight saving
    // rule) between two scans: the items' times are moments, so nothing
    // seems modified, stable or unstable because of it.
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    m_clock.reset(); // the real clock, which reads in local time
    TestSupport::ZoneGuard zone(from);
    const QString reported = m_dir + QStringLiteral("/reported.pdf");
    const QString fresh = m_dir + QStringLiteral("/fresh.pdf");
    QVERIFY(writeFile(reported, "reported"));
    const qint64 then = QDateTime::currentSecsSinceEpoch() - 1000;
    setMtime(reported, then);
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, reported), 1);

    // A new file, first seen just before the change, with a long period.
    BasicWatchFolder::setCheckSizeThenMovePeriod(600);
    QVERIFY(writeFile(fresh, "fresh"));
    setMtime(fresh, then);
    watcher.checkFolder();
    zone.set(to);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, fresh), 0); // still 600 s to wait
    QCOMPARE(recorder.count(EventItemChanged), 0);      // nothing was modified

    // Stable now by the rule: reported at this very scan.
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, fresh), 1);
    QCOMPARE(recorder.count(EventItemChanged), 0);

    // A real modification is still seen, once.
    setMtime(reported, then + 10);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemChanged, reported), 1);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 3);
}

void tst_WatchFolder::followUpWhenItemCanBeReady_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("interval"); // seconds
    QTest::addColumn<QString>("situation");
    QTest::addColumn<qint64>("wait"); // ms after the scan
    // The frozen clock makes the due times exact; 20 ms come on top so the
    // scan comes after the moment, not a timer tick before it.
    QTest::newRow("new file, P=5") << 5 << 60 << "new" << qint64(5020);
    QTest::newRow("new file, P=0: the shortest pause") << 0 << 60 << "new" << qint64(1000);
    QTest::newRow("never longer than the interval") << 5 << 2 << "new" << qint64(2000);
    QTest::newRow("period longer than the interval") << 30 << 10 << "new" << qint64(10000);
    QTest::newRow("part way through the period") << 5 << 60 << "new, 3 s later" << qint64(2020);
    // The wait counts from the scan's look, not from the end of a scan that
    // took long handing its items on: items seen later in a big drop are
    // taken when they can be ready, not that long after.
    QTest::newRow("a scan that handed items on for 3 s")
        << 5 << 60 << "new, handed on for 3 s" << qint64(2020);
    QTest::newRow("a scan that handed items on past the period")
        << 5 << 60 << "new, handed on for 6 s" << qint64(0);
    QTest::newRow("still being written") << 5 << 60 << "growing" << qint64(1000);
    // A drop still being written: the first file is looked at again when it
    // can be ready, not the shortest pause after the file seen last.
    QTest::newRow("earlier file due before the pause after a new one")
        << 5 << 60 << "new, another 4.5 s later" << qint64(520);
    QTest::newRow("earlier file due first")
        << 5 << 60 << "new, another 1 s later" << qint64(4020);
    QTest::newRow("empty file waits for a quiet folder") << 5 << 60 << "empty" << qint64(5020);
    QTest::newRow("reported") << 5 << 60 << "reported" << qint64(60000);
    QTest::newRow("empty folder") << 5 << 60 << "none" << qint64(60000);
    QTest::newRow("stable but unreadable") << 5 << 60 << "unreadable" << qint64(60000);
}

void tst_WatchFolder::followUpWhenItemCanBeReady()
{
    QFETCH(int, period);
    QFETCH(int, interval);
    QFETCH(QString, situation);
    QFETCH(qint64, wait);
    BasicWatchFolder::setCheckSizeThenMovePeriod(unsigned(period));
    const QString file = m_dir + QStringLiteral("/a.pdf");
    TestWatchFolder watcher(m_dir, unsigned(interval));
    if (situation != QLatin1String("none"))
        QVERIFY(writeFile(file, situation == QLatin1String("empty") ? QByteArray() : "data"));
    watcher.checkFolder(); // first sighting
    if (situation == QLatin1String("new, 3 s later")) {
        QVERIFY(watcher.takeNextWait() > 0); // the first scan's request
        m_clock->advanceSecs(3);
        watcher.checkFolder();
    } else if (situation.startsWith(QLatin1String("new, another"))) {
        watcher.takeNextWait();
        m_clock->advanceMs(situation.contains(QLatin1String("4.5")) ? 4500 : 1000);
        QVERIFY(writeFile(m_dir + QStringLiteral("/b.pdf"), "more data"));
        watcher.checkFolder();
    } else if (situation.startsWith(QLatin1String("new, handed on for"))) {
        m_clock->advanceSecs(situation.contains(QLatin1Char('3')) ? 3 : 6);
    } else if (situation == QLatin1String("growing")) {
        watcher.takeNextWait();
        QVERIFY(appendFile(file, " more"));
        setMtime(file, QDateTime::currentSecsSinceEpoch() + 5);
        m_clock->advanceSecs(1);
        watcher.checkFolder();
    } else if (situation == QLatin1String("reported")) {
        watcher.takeNextWait();
        m_clock->advanceSecs(period);
        watcher.checkFolder();
    } else if (situation == QLatin1String("unreadable")) {
        watcher.takeNextWait();
        watcher.testMirror()->setUnreadable(file, true);
        m_clock->advanceSecs(period);
        watcher.checkFolder();
    }
    if (wait > 0) {
        QCOMPARE(qint64(watcher.takeNextWait()), wait);
    } else {
        // Due already: at once, or after the scan's own look at the folder
        // (a few milliseconds here).
        QVERIFY(watcher.takeNextWait() < 100);
    }
    QCOMPARE(watcher.takeNextWait(), ulong(interval) * 1000ul); // asked once
}

void tst_WatchFolder::threadReportsGrowingFileOnceWhenStable()
{
    // The scan thread comes back when a waiting file can be ready, long
    // before its interval: a file written in steps is reported once, after
    // the last step, and never while it still grows.
    m_clock.reset(); // the real clock
    BasicWatchFolder::setCheckSizeThenMovePeriod(1);
    const QString file = m_dir + QStringLiteral("/grow.pdf");
    QVERIFY(writeFile(file, "part"));
    WatchFolder watcher(m_dir, 3600);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.start();
    const qint64 t0 = QDateTime::currentSecsSinceEpoch();
    for (int step = 1; step <= 6; ++step) {
        const quint64 scans = watcher.completedScans();
        QVERIFY(appendFile(file, " more"));
        setMtime(file, t0 + 100 + step); // each step moves the time on
        QVERIFY(QTest::qWaitFor([&] { return watcher.completedScans() > scans; }, 10000));
        QCOMPARE(recorder.count(EventItemAdded, file), 0);
    }
    QVERIFY(QTest::qWaitFor([&] { return recorder.count(EventItemAdded, file) == 1; }, 10000));
    const quint64 scans = watcher.completedScans();
    watcher.forceUpdate();
    QVERIFY(QTest::qWaitFor([&] { return watcher.completedScans() > scans; }, 10000));
    watcher.stop();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QCOMPARE(recorder.size(), 2); // the report and the stop
}

void tst_WatchFolder::itemsKeptAcrossLinkKinds()
{
    // What the listing tells of an entry matches what the entry's path
    // tells: links are described by what they point to.
    QVERIFY(writeFile(m_tmp->path() + QStringLiteral("/target.pdf"), "12345"));
    QVERIFY(QDir().mkpath(m_tmp->path() + QStringLiteral("/targetjob")));
    QVERIFY(writeFile(m_tmp->path() + QStringLiteral("/targetjob/p.pdf"), "123"));
    QVERIFY(writeFile(m_dir + QStringLiteral("/plain.pdf"), "1234567"));
    QVERIFY(QFile::link(m_tmp->path() + QStringLiteral("/target.pdf"),
                        m_dir + QStringLiteral("/filelink.pdf")));
    QVERIFY(QFile::link(m_tmp->path() + QStringLiteral("/targetjob"),
                        m_dir + QStringLiteral("/joblink")));
    QVERIFY(QFile::link(m_tmp->path() + QStringLiteral("/missing"),
                        m_dir + QStringLiteral("/dangling")));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    const QStringList reported = {QStringLiteral("plain.pdf"), QStringLiteral("filelink.pdf"),
                                  QStringLiteral("joblink")};
    for (const QString &name : reported)
        QVERIFY2(recorder.count(EventItemAdded, m_dir + QLatin1Char('/') + name) == 1,
                 qPrintable(name));
    QCOMPARE(recorder.size(), 3); // a dangling link is neither file nor folder
    QCOMPARE(WatchFolderItem(m_dir + QStringLiteral("/filelink.pdf")).m_Size, qint64(5));
    QCOMPARE(WatchFolderItem(m_dir + QStringLiteral("/joblink")).m_Size, qint64(3));
    QVERIFY(WatchFolderItem(m_dir + QStringLiteral("/joblink")).m_IsDir);
    const WatchFolderItem dangling(m_dir + QStringLiteral("/dangling"));
    QVERIFY(!dangling.m_IsFile && !dangling.m_IsDir);
}

void tst_WatchFolder::leasedFileWaits()
{
    // A program that holds a write lease on a file refuses every other open
    // of it: the read test fails, and the file waits until the lease goes.
    const QString file = m_dir + QStringLiteral("/leased.pdf");
    const QString other = m_dir + QStringLiteral("/other.pdf");
    QVERIFY(writeFile(file, "leased"));
    QVERIFY(writeFile(other, "other"));
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder(); // both seen

    // The lease break our own open starts is told by SIGIO: ignored here.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    QCOMPARE(::sigaction(SIGIO, &ignore, &previous), 0);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        ::close(fd);
        ::sigaction(SIGIO, &previous, nullptr);
        QSKIP("No file leases here");
    }
    watcher.checkFolder();
    watcher.checkFolder();
    const int leasedReports = recorder.count(EventItemAdded, file);
    const int otherReports = recorder.count(EventItemAdded, other);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    ::sigaction(SIGIO, &previous, nullptr);
    QCOMPARE(leasedReports, 0);
    QCOMPARE(otherReports, 1);
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, file), 1);
    QCOMPARE(recorder.size(), 2);
}

void tst_WatchFolder::listingInAnotherOrder_data()
{
    QTest::addColumn<bool>("reversedFirst"); // the first scan's listing reversed
    QTest::addColumn<bool>("reversedThen");  // the later scans' listings reversed
    QTest::newRow("folder order, then reversed") << false << true;
    QTest::newRow("reversed, then folder order") << true << false;
    QTest::newRow("reversed twice") << true << true;
}

void tst_WatchFolder::listingInAnotherOrder()
{
    // Each item is compared with its own entry and tested by its own read
    // test, whatever the order the listing gives the names in.
    QFETCH(bool, reversedFirst);
    QFETCH(bool, reversedThen);
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        files.append(m_dir + QStringLiteral("/f%1.pdf").arg(i));
        QVERIFY(writeFile(files.last(), QByteArray(i + 1, 'x')));
    }
    const QString unreadable = files.at(5);
    const QString growing = files.at(8);
    TestWatchFolder watcher(m_dir);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.testMirror()->setUnreadable(unreadable, true);
    watcher.testMirror()->setListingReversed(reversedFirst);
    watcher.checkFolder();
    QVERIFY(appendFile(growing, "more"));
    watcher.testMirror()->setListingReversed(reversedThen);
    watcher.checkFolder();
    for (const QString &file : std::as_const(files)) {
        const int expected = file == unreadable || file == growing ? 0 : 1;
        QVERIFY2(recorder.count(EventItemAdded, file) == expected, qPrintable(file));
    }
    watcher.testMirror()->setUnreadable(unreadable, false);
    watcher.checkFolder();
    watcher.checkFolder();
    for (const QString &file : std::as_const(files))
        QVERIFY2(recorder.count(EventItemAdded, file) == 1, qPrintable(file));
    QCOMPARE(recorder.size(), files.size());
    QCOMPARE(watcher.getNumberOfItems(), int(files.size()));
}

void tst_WatchFolder::forgottenBetweenScansIsSeenAnew()
{
    // Entries forgotten or removed by other calls between two scans: the
    // next scan finds the others' entries all the same and takes the
    // forgotten one as new (two sightings again).
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        files.append(m_dir + QStringLiteral("/g%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(writeFile(files.last(), "data"));
    }
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    QVERIFY(watcher.resetKnownFile(files.at(7)));
    QVERIFY(QFile::remove(files.at(13)));
    QVERIFY(watcher.fileWasRemoved(files.at(13)));
    watcher.checkFolder();
    for (int i = 0; i < files.size(); ++i) {
        const int expected = i == 7 || i == 13 ? 0 : 1;
        QVERIFY2(recorder.count(EventItemAdded, files.at(i)) == expected, qPrintable(files.at(i)));
    }
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, files.at(7)), 1);
    QCOMPARE(recorder.count(EventItemAdded), files.size() - 1);
    QCOMPARE(recorder.count(EventItemRemoved), 0); // forgotten, not seen to go
    // Gone from the folder while the snapshot holds them: removed, once.
    QVERIFY(QFile::remove(files.at(2)));
    QVERIFY(QFile::remove(files.at(3)));
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemRemoved, files.at(2)), 1);
    QCOMPARE(recorder.count(EventItemRemoved, files.at(3)), 1);
    QCOMPARE(watcher.getNumberOfItems(), int(files.size()) - 3);
}

void tst_WatchFolder::removedReportedInPathOrder()
{
    QStringList files;
    for (const char *name : {"m.pdf", "b.pdf", "x.pdf", "a.pdf", "q.pdf", "c.pdf"}) {
        files.append(m_dir + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(writeFile(files.last(), "data"));
    }
    WatchFolder watcher(m_dir, 60);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    watcher.checkFolder();
    recorder.clear();
    for (const QString &file : std::as_const(files))
        QVERIFY(QFile::remove(file));
    watcher.checkFolder();
    QStringList removed;
    for (const Event &event : recorder.events()) {
        QCOMPARE(event.kind, int(EventItemRemoved));
        removed.append(event.path);
    }
    QStringList sorted = files;
    sorted.sort();
    QCOMPARE(removed, sorted);
}


void tst_WatchFolder::roomGivenBackWhenFolderEmpties()
{
    // A big drop grows the scan's lists and the snapshot's table; once the
    // folder has emptied, a scan or two give that room back instead of
    // keeping it for good (memory of a drained server).
    constexpr int kFiles = 5000;
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(writeFile(m_dir + QStringLiteral("/f%1.pdf").arg(i), "x"));
    TestWatchFolder watcher(m_dir);
    Recorder recorder;
    watcher.addObserver(recorder);
    WatchFolderMirror *mirror = watcher.testMirror();
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, m_dir + QStringLiteral("/f4999.pdf")), 1);
    const qsizetype atPeak = mirror->keptRoom();
    QVERIFY2(atPeak >= 3 * kFiles, qPrintable(QString::number(atPeak)));
    // Half the files go: the room stays for the rest.
    for (int i = 0; i < kFiles; i += 2)
        QVERIFY(QFile::remove(m_dir + QStringLiteral("/f%1.pdf").arg(i)));
    watcher.checkFolder();
    watcher.checkFolder();
    QVERIFY2(mirror->keptRoom() >= 3 * kFiles / 2, qPrintable(QString::number(mirror->keptRoom())));
    for (int i = 1; i < kFiles; i += 2)
        QVERIFY(QFile::remove(m_dir + QStringLiteral("/f%1.pdf").arg(i)));
    watcher.checkFolder();
    watcher.checkFolder();
    QVERIFY2(mirror->keptRoom() < atPeak / 4, qPrintable(QString::number(mirror->keptRoom())));
    // The folder fills again: its files are still reported.
    QVERIFY(writeFile(m_dir + QStringLiteral("/again.pdf"), "x"));
    watcher.checkFolder();
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded, m_dir + QStringLiteral("/again.pdf")), 1);
}

void tst_WatchFolder::bigFolderLookedAtSideBySide()
{
    // A folder big enough for its entries to be looked at by several threads
    // at once: every entry keeps its own data (sizes differ from one file to
    // the next), files that grow between two scans wait, files gone between
    // them are never reported, and the other kinds are told as in a small
    // folder (a named pipe is skipped there too).
    constexpr int kFiles = 1500;
    const auto fileAt = [&](int i) {
        return m_dir + QStringLiteral("/f%1.pdf").arg(i, 4, 10, QLatin1Char('0'));
    };
    const auto sizeOf = [](int i) { return 1 + (i * 7) % 61; };
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(writeFile(fileAt(i), QByteArray(sizeOf(i), 'x')));
    const QString job = m_dir + QStringLiteral("/job");
    QVERIFY(QDir().mkpath(job));
    QVERIFY(writeFile(job + QStringLiteral("/a.pdf"), "12345"));
    QVERIFY(writeFile(m_tmp->path() + QStringLiteral("/target.pdf"), "123"));
    const QString link = m_dir + QStringLiteral("/link.pdf");
    QVERIFY(QFile::link(m_tmp->path() + QStringLiteral("/target.pdf"), link));
    const QString pipe = m_dir + QStringLiteral("/pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(writeFile(m_dir + QStringLiteral("/.hidden"), "x"));

    TestWatchFolder watcher(m_dir);
    Recorder recorder;
    watcher.addObserver(recorder);
    watcher.checkFolder();
    QCOMPARE(recorder.size(), 0);
    const auto grows = [](int i) { return i % 10 == 3; };
    const auto goes = [](int i) { return i % 15 == 7; };
    for (int i = 0; i < kFiles; ++i) {
        if (goes(i)) {
            QVERIFY(QFile::remove(fileAt(i)));
        } else if (grows(i)) {
            QFile file(fileAt(i));
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("more"), qint64(4));
        }
    }
    watcher.checkFolder();
    int expected = 2; // the job folder and the link
    for (int i = 0; i < kFiles; ++i) {
        const int reports = recorder.count(EventItemAdded, fileAt(i));
        QVERIFY2(reports == (goes(i) || grows(i) ? 0 : 1), qPrintable(fileAt(i)));
        expected += reports;
    }
    QCOMPARE(recorder.count(EventItemAdded, job), 1);
    QCOMPARE(recorder.count(EventItemAdded, link), 1);
    QCOMPARE(recorder.count(EventItemAdded, pipe), 0); // nor does the scan wait for a writer
    QCOMPARE(recorder.count(EventItemAdded), expected);

    // The grown files: their size is recorded at the first scan that sees
    // their time still, and they are ready at the next.
    watcher.checkFolder();
    QCOMPARE(recorder.count(EventItemAdded), expected);
    watcher.checkFolder();
    for (int i = 0; i < kFiles; ++i) {
        const QString path = fileAt(i);
        QVERIFY2(recorder.count(EventItemAdded, path) == (goes(i) ? 0 : 1), qPrintable(path));
        if (goes(i))
            continue;
        const WatchFolderItem probe(path);
        const FolderItem *entry = watcher.testMirror()->findWatchFolderItem(&probe);
        QVERIFY2(entry, qPrintable(path));
        QCOMPARE(entry->m_Size, qint64(sizeOf(i) + (grows(i) ? 4 : 0)));
        QCOMPARE(entry->m_Modified, probe.m_Modified);
    }
    const WatchFolderItem jobProbe(job);
    QCOMPARE(watcher.testMirror()->findWatchFolderItem(&jobProbe)->m_Size, qint64(5));
    const WatchFolderItem linkProbe(link);
    QCOMPARE(watcher.testMirror()->findWatchFolderItem(&linkProbe)->m_Size, qint64(3));
    QCOMPARE(recorder.count(EventItemAdded, pipe), 0);
    QCOMPARE(recorder.count(EventItemAdded, m_dir + QStringLiteral("/.hidden")), 0);
}

#include "tst_watchfolder.moc"
