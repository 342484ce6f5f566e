/*
 * Runs the recycle bin element, and the action that hands jobs to it, against temporary folders, a
 * fake clock and a Trash folder of the test's own. A test usually builds a bin with makeBin(),
 * creates jobs with makeJob() and passes them to deleteFile(). It then compares the bin's own
 * list, the files in the backing folder and the captured log, which have to agree. The bin has to
 * be made before the jobs, because they are created for the flow it belongs to, and it has to be
 * gone before cleanup() drops that flow. The later tests bring in further threads: the bin's own
 * clean-up thread and several job threads at once.
 */
#include "server/elements/actionrecycle.h"
#include "server/elements/recyclebin.h"
#include "server/engine/flowprocessor.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QSemaphore>
#include <QThread>
#include <memory>
#include <sys/stat.h>

using namespace DVCore;

namespace {

// The log is compared by these templates with the placeholders still in them; the job's name is
// matched apart from that, as the argument. They have to equal the bin's texts to the letter.
const QString kMoved = QStringLiteral("Job '%4' was moved to the recycle bin's backing folder");
const QString kRemoved = QStringLiteral("Job '%1' was removed from the recycle bin's backing folder");
const QString kTrashed = QStringLiteral(
    "Job '%1' was moved from the recycle bin's backing folder to the system recycle bin");
const QString kNotTrashed = QStringLiteral(
    "Can't move job '%1' from the recycle bin's backing folder to the system recycle bin");
const QString kFailedMove = QStringLiteral("Failed to move job to folder '%1'");
const QString kNoBin = QStringLiteral("Can not find recycle bin");
// Down to the millisecond, since the age limit is tested one millisecond past the hour.
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");

// The settings of one recycle bin element.
struct BinSettings
{
    // Left null, it makes makeBin() use the test's standard bin folder.
    QString path;
    // For this and the next two, 0 means that the limit is not set. With all three at 0 nothing is
    // kept and a job is let go as soon as it has arrived.
    int count = 0;
    int megabytes = 0;
    int hours = 0;
    // Jobs let go move to the system recycle bin instead of being deleted.
    bool trash = false;
    // Takes the unique prefix off the name when a job goes to the system recycle bin.
    bool strip = false;
    // Changed only to show how the bin takes an element of another type.
    QString type = QStringLiteral("RecycleBin");
};

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// A flow "Proofs" (id 7) whose element "1" is the recycle bin.
std::unique_ptr<Flow> binFlow(const BinSettings &s)
{
    // The path is escaped because it goes into XML, where an ampersand or an angle bracket in it
    // would break the flow.
    const QString fields =
        QStringLiteral("<Path>%1</Path><SaveNrOfJobs>%2</SaveNrOfJobs>"
                       "<SaveMbOfJobs>%3</SaveMbOfJobs><SaveHoursOfJobs>%4</SaveHoursOfJobs>"
                       "<SystemRecBin>%5</SystemRecBin><StripUnikName>%6</StripUnikName>")
            .arg(s.path.toHtmlEscaped())
            .arg(s.count)
            .arg(s.megabytes)
            .arg(s.hours)
            .arg(yesNo(s.trash), yesNo(s.strip));
    return PluginTest::makeFlow(s.type, fields, {}, {});
}

// Answers the test's own bin for the look-ups of the recycle action.
class BinLookup : public FlowProcessor
{
public:
    BinLookup() : FlowProcessor(nullptr) {}
    RecycleBin *getRecycleBin(const QString &flowId, const QString &elementId) override
    {
        // Noted as flow and element, for example "7/1", so a test can check which bin was asked
        // for.
        asked << flowId + QLatin1Char('/') + elementId;
        return bin;
    }
    // Not owned. Left null, it is the answer "there is no such bin".
    RecycleBin *bin = nullptr;
    QStringList asked;
};

// Cuts the paths down to file names and keeps their order, so the callers sort where they compare
// with a folder listing.
QStringList names(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result << QFileInfo(path).fileName();
    return result;
}

} // namespace

// A bin is local to its test, while the flow it points to belongs to the test object and outlives
// it. Folders, clock and Trash are new for each data row.
class tst_RecycleBin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void identity();
    void invalidType();
    void limits_data();
    void limits();
    void jobKeepsItsTicket();
    void ageLimit();
    void ageLimitOnTimerThread();
    void restart_data();
    void restart();
    void missingFolder_data();
    void missingFolder();
    void trash_data();
    void trash();
    void trashFailureKeepsJob();
    void nameClashKeepsUserItem_data();
    void nameClashKeepsUserItem();
    void refusesPathOutsideTheJob();
    void jobThreadsAndCleanupThread();
    void jobBeingLetGoIsNotTakenTwice();
    void actionHandsJobToBin();
    void actionWithoutBinFails();

private:
    // A bin over a flow the test keeps for as long as the bin lives.
    std::unique_ptr<RecycleBin> makeBin(const BinSettings &settings,
                                        unsigned long intervalMs = RecycleBin::kCleanupIntervalMs);
    // The size is in bytes and the content is the letter x repeated, so the default gives the
    // "xxx" that several tests look for.
    PluginTest::Job makeJob(const QString &name, qint64 size = 3);
    // Where the job lands if its name is still free: the bin keeps the prefixed name. It is worked
    // out from the name alone, so it also serves for jobs already let go.
    QString binPath(const PluginTest::Job &job) const
    {
        return m_binFolder + QLatin1Char('/') + QFileInfo(job.path).fileName();
    }
    QStringList binEntries() const { return TestSupport::entries(m_binFolder); }

    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    // Holds the flows of all the bins a test makes; restart() makes two. Through the pointers a
    // flow keeps its address when the vector grows.
    std::vector<std::unique_ptr<Flow>> m_flows;
    Flow *m_flow = nullptr; // the last flow made
    QString m_binFolder;
    QString m_trash;
};

void tst_RecycleBin::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    // A fixed start, so that ages depend only on how far a test moves the clock.
    m_clock = std::make_unique<TestSupport::FakeClock>(
        QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    m_binFolder = m_env->folder(QStringLiteral("bin"));
    // Only the path is set and no folder is made, which lets trashFailureKeepsJob() put a file in
    // its place.
    m_trash = m_env->root.filePath(QStringLiteral("Trash"));
    AppPaths::setTrashFolder(m_trash);
}

void tst_RecycleBin::cleanup()
{
    // The problem list is shared by the whole process; without this, records of one row would be
    // counted in the next, where missingFolder() expects exactly one.
    ProblemProcessManager::finalize();
    AppPaths::setTrashFolder(QString());
    // By now the bins are gone with the tests' local variables, so nothing points to these flows
    // any more.
    m_flows.clear();
    m_flow = nullptr;
    m_clock.reset();
    m_env.reset();
}

// Builds a flow from the settings, keeps it and returns a bin over its element "1". The bin is not
// started, so a test can prepare the folder first. A shorter interval is passed where the clean-up
// thread is meant to act during the test.
std::unique_ptr<RecycleBin> tst_RecycleBin::makeBin(const BinSettings &settings,
                                                    unsigned long intervalMs)
{
    BinSettings s = settings;
    if (s.path.isNull())
        s.path = m_binFolder;
    m_flows.push_back(binFlow(s));
    // The latest flow becomes the one makeJob() creates jobs for.
    m_flow = m_flows.back().get();
    return std::make_unique<RecycleBin>(m_flow->getFlowObject(QStringLiteral("1")), m_flow,
                                        nullptr, intervalMs);
}

// Needs a flow from an earlier makeBin() call, as the job is created for it.
PluginTest::Job tst_RecycleBin::makeJob(const QString &name, qint64 size)
{
    return PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow, QStringLiteral("RecycleBin"),
                               QByteArray(int(size), 'x'));
}

void tst_RecycleBin::identity()
{
    auto bin = makeBin({});
    QVERIFY(bin->isInitialised());
    // The bare number is checked beside the constant, so a change in the enumeration's order
    // doesn't pass unnoticed.
    QCOMPARE(bin->getType(), 9);
    QCOMPARE(bin->getType(), int(RunnableRecycleBin));
    QCOMPARE(bin->getElementId(), QStringLiteral("1"));
    QCOMPARE(bin->backingFolder(), m_binFolder);
    // Starting and stopping has to work on an empty bin that never got a job.
    bin->start();
    bin->stop();
}

// A bin over an element of the wrong type has to stay harmless: it can be started and stopped, but
// it answers JobFailed and leaves the job where it is.
void tst_RecycleBin::invalidType()
{
    // Set up before the bin, because the message comes from its constructor.
    TestSupport::LogCapture capture;
    BinSettings settings;
    settings.type = QStringLiteral("Folder");
    auto bin = makeBin(settings);
    QVERIFY(capture.contains(SevAssert, "Invalid object type", "RecycleBin::RecycleBin"));
    QVERIFY(!bin->isInitialised());
    bin->start();
    PluginTest::Job job = makeJob("a.pdf");
    QCOMPARE(bin->deleteFile(job.path, job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(binEntries().isEmpty());
    bin->stop();
}

void tst_RecycleBin::limits_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<int>("hours");
    QTest::addColumn<QList<int>>("kilobytes"); // one job each, arriving in this order
    QTest::addColumn<int>("stepSecs");         // between two arrivals
    QTest::addColumn<QList<int>>("kept");      // indexes of the jobs kept, oldest first

    // Two jobs arrive and neither stays, as no limit is set to keep them.
    QTest::newRow("no limit: let go at once") << 0 << 0 << 0 << QList<int>{1, 1} << 1 << QList<int>{};
    QTest::newRow("keep 2 of 3: the oldest goes") << 2 << 0 << 0 << QList<int>{1, 1, 1} << 1
                                                 << QList<int>{1, 2};
    QTest::newRow("keep 3 of 2") << 3 << 0 << 0 << QList<int>{1, 1} << 1 << QList<int>{0, 1};
    QTest::newRow("keep 1 of 4") << 1 << 0 << 0 << QList<int>{1, 1, 1, 1} << 1 << QList<int>{3};
    // All three have the same entry time. A newcomer goes in front of its equals: 0, then 1 0,
    // then 2 1 0. The front of the list is let go, which is the job just added, and 1 0 remains.
    QTest::newRow("same entry time: the last added goes first")
        << 2 << 0 << 0 << QList<int>{1, 1, 1} << 0 << QList<int>{1, 0};
    // Together 1200 KB against 1024, so the older one goes.
    QTest::newRow("1 MB with 600 KB jobs") << 0 << 1 << 0 << QList<int>{600, 600} << 1
                                           << QList<int>{1};
    // 512 and 512 make exactly 1024 KB; a limit that is reached but not passed lets nothing go.
    QTest::newRow("1 MB exactly reached") << 0 << 1 << 0 << QList<int>{512, 512} << 1
                                          << QList<int>{0, 1};
    // With the second job the bin holds 1200 KB. Letting the first go still leaves 1100, over the
    // limit of 1024, so the big job has to follow and the bin ends up empty.
    QTest::newRow("1 MB, one big job goes itself") << 0 << 1 << 0 << QList<int>{100, 1100} << 1
                                                   << QList<int>{};
    // 2048 MB is 2 to the power of 31 bytes, one more than a signed 32-bit number holds; a
    // negative limit would let both jobs go.
    QTest::newRow("2048 MB: no 32-bit overflow") << 0 << 2048 << 0 << QList<int>{600, 600} << 1
                                                 << QList<int>{0, 1};
    // 4096 MB is 2 to the power of 32 bytes, which would wrap round to 0 in 32 bits.
    QTest::newRow("4096 MB: no 32-bit overflow") << 0 << 4096 << 0 << QList<int>{600, 600} << 1
                                                 << QList<int>{0, 1};
    QTest::newRow("hours only: young jobs stay") << 0 << 0 << 1 << QList<int>{1, 1} << 1
                                                 << QList<int>{0, 1};
    // On the third arrival the count of 2 drops the 100 KB job. The remaining 1200 KB are still
    // too much, so the older 600 KB job goes too and index 2 is left.
    QTest::newRow("count, then size") << 2 << 1 << 0 << QList<int>{100, 600, 600} << 1
                                      << QList<int>{2};
    // After three jobs there are 1300 KB, so the first goes and 700 remain. The fourth brings that
    // to 800 KB in three jobs, which meets both limits, so 1 to 3 stay.
    QTest::newRow("count and size both hold") << 3 << 1 << 0 << QList<int>{600, 100, 600, 100}
                                              << 1 << QList<int>{1, 2, 3};
}

void tst_RecycleBin::limits()
{
    QFETCH(int, count);
    QFETCH(int, megabytes);
    QFETCH(int, hours);
    QFETCH(QList<int>, kilobytes);
    QFETCH(int, stepSecs);
    QFETCH(QList<int>, kept);

    BinSettings settings;
    settings.count = count;
    settings.megabytes = megabytes;
    settings.hours = hours;
    auto bin = makeBin(settings);
    bin->start();
    TestSupport::LogCapture capture;
    QStringList placed;
    for (int i = 0; i < kilobytes.size(); ++i) {
        PluginTest::Job job = makeJob(QStringLiteral("job%1.pdf").arg(i), qint64(kilobytes[i]) * 1024);
        QCOMPARE(bin->deleteFile(job.path, job.ticket.get(), job.log.get()), JobFinished);
        QVERIFY(!QFileInfo::exists(job.path));
        // Noted for every job, including those already let go again, so that the indexes in the
        // row match this list.
        placed << binPath(job);
        // Moved on after each arrival, so the entry times lie the given step apart; a step of 0
        // makes them all equal.
        m_clock->advanceSecs(stepSecs);
    }
    QStringList expected;
    for (int index : kept)
        expected << placed.at(index);
    // Compares the order too: the bin lists its jobs oldest first.
    QCOMPARE(bin->keptJobs(), expected);
    // The folder listing comes sorted by name, so the expected names are sorted to match.
    QStringList sorted = names(expected);
    sorted.sort();
    QCOMPARE(binEntries(), sorted);
    // Every job shows its entry, and each one let go its removal.
    QCOMPARE(capture.operations(SevInfo).count(kMoved), kilobytes.size());
    // Each job let go is logged once; a job handled twice would push the number up.
    QCOMPARE(capture.operations(SevInfo).count(kRemoved), kilobytes.size() - kept.size());
    for (const QString &path : placed) {
        if (!expected.contains(path))
            QVERIFY2(capture.contains(SevInfo, kRemoved, QFileInfo(path).fileName()),
                     qPrintable(capture.dump()));
    }
    bin->stop();
}

void tst_RecycleBin::jobKeepsItsTicket()
{
    BinSettings settings;
    settings.count = 5;
    auto bin = makeBin(settings);
    bin->start();
    PluginTest::Job job = makeJob("report.pdf");
    QCOMPARE(bin->deleteFile(job.path, job.ticket.get(), job.log.get()), JobFinished);
    const QString kept = binPath(job);
    QVERIFY(QFileInfo::exists(kept));
    // The ticket read back from the placed job belongs to the caller.
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(kept));
    QVERIFY(ticket);
    QCOMPARE(ticket->getState(), IJTStateMoved);
    // The ticket has to name the new place, not the input folder the job came from.
    QCOMPARE(ticket->getActiveFileName(), kept);
    // The clock has not moved since deleteFile(), so this is the moment the job entered the bin.
    QCOMPARE(ticket->getActiveAction().getProperty("TimeStamp"),
             m_clock->now().toString(kTimeFormat));
    bin->stop();
}

// The first job enters at 10:00 and the second at 10:30, with a limit of one hour. The clean-up is
// called directly here, so the edge can be tested to the millisecond.
void tst_RecycleBin::ageLimit()
{
    BinSettings settings;
    settings.hours = 1;
    auto bin = makeBin(settings);
    bin->start();
    PluginTest::Job first = makeJob("first.pdf");
    QCOMPARE(bin->deleteFile(first.path, first.ticket.get(), first.log.get()), JobFinished);
    m_clock->advanceSecs(1800);
    PluginTest::Job second = makeJob("second.pdf");
    QCOMPARE(bin->deleteFile(second.path, second.ticket.get(), second.log.get()), JobFinished);
    m_clock->advanceSecs(1800);
    // Exactly one hour old: still kept.
    bin->removeOldFiles();
    QCOMPARE(bin->keptJobs(), QStringList({binPath(first), binPath(second)}));
    // The first job is now one hour and one millisecond old, just past the limit; the second is
    // half an hour old and stays.
    m_clock->advanceMs(1);
    bin->removeOldFiles();
    QCOMPARE(bin->keptJobs(), QStringList({binPath(second)}));
    QVERIFY(!QFileInfo::exists(binPath(first)));
    // Brings the second job to the same age of one hour and one millisecond.
    m_clock->advanceSecs(1800);
    bin->removeOldFiles();
    QVERIFY(bin->keptJobs().isEmpty());
    QVERIFY(binEntries().isEmpty());
    bin->stop();
}

void tst_RecycleBin::ageLimitOnTimerThread()
{
    BinSettings settings;
    settings.hours = 1;
    // Ten milliseconds between clean-ups. The test never calls removeOldFiles() itself, so only
    // the bin's own thread can let the job go.
    auto bin = makeBin(settings, 10);
    bin->start();
    PluginTest::Job job = makeJob("a.pdf");
    QCOMPARE(bin->deleteFile(job.path, job.ticket.get(), job.log.get()), JobFinished);
    const QString kept = binPath(job);
    QVERIFY(QFileInfo::exists(kept));
    m_clock->advanceSecs(3601);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(kept), 10000);
    // Checked separately and with a wait of its own, as file and list need not change at the same
    // instant.
    QTRY_VERIFY(bin->keptJobs().isEmpty());
    bin->stop();
}

void tst_RecycleBin::restart_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("hours");
    QTest::addColumn<QStringList>("keptJobs"); // of "old.pdf" (2 h) and "young.pdf" (1 min)

    QTest::newRow("keep 1: the older goes") << 1 << 0 << QStringList{"young.pdf"};
    QTest::newRow("keep 2") << 2 << 0 << QStringList{"old.pdf", "young.pdf"};
    QTest::newRow("1 hour: the older goes") << 0 << 1 << QStringList{"young.pdf"};
    // Without a limit the new bin lets go what the earlier one had kept, but only jobs that a bin
    // of this element placed.
    QTest::newRow("no limit: all the bin placed go") << 0 << 0 << QStringList{};
}

// A first bin keeps two jobs and is stopped, then a second one with other limits starts over the
// same folder. It has to find its own jobs again, apply the limits at once and leave everything
// else alone.
void tst_RecycleBin::restart()
{
    QFETCH(int, count);
    QFETCH(int, hours);
    QFETCH(QStringList, keptJobs);

    // A bin that kept two jobs before the server stopped.
    QStringList placed;
    {
        BinSettings before;
        // High enough that the first bin lets nothing go itself.
        before.count = 10;
        auto bin = makeBin(before);
        bin->start();
        // "old.pdf" enters two hours before the restart, "young.pdf" one
        // minute before.
        for (const QString &name : {QStringLiteral("old.pdf"), QStringLiteral("young.pdf")}) {
            PluginTest::Job job = makeJob(name);
            QCOMPARE(bin->deleteFile(job.path, job.ticket.get(), job.log.get()), JobFinished);
            placed << binPath(job);
            // 7140 seconds after "old.pdf" and 60 after "young.pdf", so at the restart they are
            // 7200 and 60 seconds old.
            m_clock->advanceSecs(placed.size() == 1 ? 7200 - 60 : 60);
        }
        bin->stop();
    }
    // What else is in the folder is the user's.
    const QStringList userItems = {
        m_binFolder + "/notes.txt",                                   // no prefix
        m_binFolder + "/_ZZZZZ_orphan.pdf",                           // no ticket
        m_binFolder + "/.hidden",                                     // hidden
    };
    for (const QString &path : userItems)
        QVERIFY(TestSupport::writeFile(path, "user"));
    QVERIFY(QDir().mkpath(m_binFolder + "/Folder of the user/inner"));
    // A job another element placed here (its ticket names element "2").
    PluginTest::Job foreign = makeJob("foreign.pdf");
    // This job has a prefix and a ticket just like the bin's own, so only the element named in the
    // ticket tells them apart.
    const QString foreignPath = binPath(foreign);
    QVERIFY(QFile::rename(foreign.path, foreignPath));
    foreign.ticket->addAction("1", "2", foreignPath, "Folder", "Normal");
    foreign.ticket->setActiveActionId("2");
    // Far older than the rest: if the bin took it for its own, it would be the first to go in the
    // rows with a limit.
    foreign.ticket->getActiveAction().setProperty("TimeStamp", "01.01.2000 00:00:00.000");
    QVERIFY(FileManager::instance()->setFileIJT(foreignPath, foreign.ticket.get()));

    BinSettings after;
    after.count = count;
    after.hours = hours;
    auto bin = makeBin(after);
    // Set up before start(), where the folder is read and the two messages checked below are
    // logged.
    TestSupport::LogCapture capture;
    bin->start();
    QStringList keptNames;
    for (const QString &name : names(bin->keptJobs()))
        keptNames << FileManager::fileNameWithoutPrefix(name);
    QCOMPARE(keptNames, keptJobs);
    for (const QString &path : placed)
        QCOMPARE(QFileInfo::exists(path), keptJobs.contains(FileManager::fileNameWithoutPrefix(
                                              QFileInfo(path).fileName())));
    for (const QString &path : userItems)
        QCOMPARE(TestSupport::readFile(path), QByteArray("user"));
    QVERIFY(QFileInfo::exists(m_binFolder + "/Folder of the user/inner"));
    QVERIFY(QFileInfo::exists(foreignPath));
    QVERIFY(capture.contains(SevDebug, "Recycle bin contains jobs without unique prefix: notes.txt",
                             "RecycleBin::init"));
    // The part between the underscores is read as the job's prefix; no ticket is found for it, so
    // the file is passed over and kept.
    QVERIFY(capture.contains(SevDebug, "Failed to find job ticket for the job: ZZZZZ",
                             "RecycleBin::init"));
    bin->stop();
}

void tst_RecycleBin::missingFolder_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason"); // empty: no problem object

    // The folder around the bin can be used and only the bin itself is missing: the job fails and
    // no problem is recorded. In the other rows the job is held and the cause is recorded for the
    // element.
    QTest::newRow("bin missing, its folder usable") << "holder" << int(JobFailed) << "";
    QTest::newRow("its folder missing") << "missing" << int(JobHeld)
                                        << "Failed to move job; can't access target folder";
    QTest::newRow("its folder read-only") << "readonly" << int(JobHeld)
                                          << "Failed to move job; no write permission for target folder";
    QTest::newRow("its volume full") << "full" << int(JobHeld)
                                     << "Failed to move file; insufficient disk space on target volume";
}

void tst_RecycleBin::missingFolder()
{
    QFETCH(QString, layout);
    QFETCH(int, result);
    QFETCH(QString, reason);

    QString holder = m_env->root.filePath(layout);
    if (layout != QLatin1String("missing"))
        QVERIFY(QDir().mkpath(holder));
    BinSettings settings;
    // This folder is never created, not even in the row whose surroundings are fine.
    settings.path = holder + QStringLiteral("/bin");
    auto bin = makeBin(settings);
    bin->start(); // nothing to read
    qint64 size = 3;
    if (layout == QLatin1String("full"))
        size = -1; // set below
    // In the full row the job starts out empty and is enlarged below.
    PluginTest::Job job = makeJob("a.pdf", size < 0 ? 0 : size);
    if (layout == QLatin1String("full")) {
        // A sparse job larger than the free space of the volume.
        const qint64 free = FileHandler::getFreeSpace(holder);
        QVERIFY(free > 0);
        QFile file(job.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // One gigabyte more than is free. The file is sparse, so it has this size without taking
        // up the blocks; a file system that can't do that skips the row.
        if (!file.resize(free + (qint64(1) << 30)))
            QSKIP("The file system has no sparse file of that size");
    }
    if (layout == QLatin1String("readonly")) {
        // Reachable by everyone, writable by its owner only.
        QVERIFY(::chmod(QFile::encodeName(m_env->root.path()).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(holder).constData(), 0555) == 0);
    }

    TestSupport::LogCapture capture;
    JobResult answer;
    {
        // Permission bits don't stop root, so for the read-only row the rights are dropped. The
        // scope ends right after the call, as the rest of the test needs the former rights to
        // restore the folders.
        std::unique_ptr<TestSupport::Unprivileged> unprivileged;
        if (layout == QLatin1String("readonly"))
            unprivileged = std::make_unique<TestSupport::Unprivileged>();
        answer = bin->deleteFile(job.path, job.ticket.get(), job.log.get());
    }
    ::chmod(QFile::encodeName(holder).constData(), 0755);
    ::chmod(QFile::encodeName(m_env->root.path()).constData(), 0700);
    QCOMPARE(int(answer), result);
    QVERIFY(QFileInfo::exists(job.path)); // nothing lost
    // The log names the bin's own path, whatever the cause in the folder around it.
    QVERIFY(capture.contains(SevError, kFailedMove, settings.path));
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kFailedMove);
    // The record is kept under flow "7" and its element "1"; its presence has to match whether the
    // row gives a reason.
    const bool listed = ProblemProcessManager::instance()->isProblemObject("7", "1");
    QCOMPARE(listed, !reason.isEmpty());
    if (listed) {
        const auto records = ProblemProcessManager::instance()->getProblemObjects();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value("1").message, reason);
        QCOMPARE(records.first().value("1").job, QFileInfo(job.path).fileName());
    }
    bin->stop();
}

// No limit is set in these rows, so the job passes through the bin and on to the Trash within one
// call.
void tst_RecycleBin::trash_data()
{
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("takenInTrash"); // "report.pdf" is in the Trash already
    QTest::addColumn<bool>("takenInBin");   // a user's "report.pdf" is in the bin
    QTest::addColumn<QString>("trashName"); // "<prefixed>" for the job's own name

    QTest::newRow("stripped") << true << false << false << "report.pdf";
    // The number is put after the whole name, extension included, and the older item in the Trash
    // stays as it was.
    QTest::newRow("stripped, name taken in the Trash") << true << true << false << "report.pdf(1)";
    QTest::newRow("prefix kept") << false << false << false << "<prefixed>";
    // The prefix can't be taken off because a user's file in the bin already has the plain name,
    // so the job goes to the Trash under its full name.
    QTest::newRow("stripped name taken in the bin") << true << false << true << "<prefixed>";
}

void tst_RecycleBin::trash()
{
    QFETCH(bool, strip);
    QFETCH(bool, takenInTrash);
    QFETCH(bool, takenInBin);
    QFETCH(QString, trashName);

    BinSettings settings;
    settings.trash = true;
    settings.strip = strip;
    auto bin = makeBin(settings);
    bin->start();
    if (takenInTrash)
        QVERIFY(TestSupport::writeFile(m_trash + "/files/report.pdf", "older"));
    if (takenInBin)
        QVERIFY(TestSupport::writeFile(m_binFolder + "/report.pdf", "user"));
    PluginTest::Job job = makeJob("report.pdf");
    // Noted beforehand; it also stands in for "<prefixed>" in the rows, since the prefix is known
    // only once the job exists.
    const QString prefixed = QFileInfo(job.path).fileName();
    TestSupport::LogCapture capture;
    QCOMPARE(bin->deleteFile(job.path, job.ticket.get(), job.log.get()), JobFinished);
    if (trashName == QLatin1String("<prefixed>"))
        trashName = prefixed;
    // The content shows that it is the job and not an item that was already there.
    QCOMPARE(TestSupport::readOrMissing(m_trash + "/files/" + trashName), QByteArray("xxx"));
    // The Trash layout of the Linux desktops: the item lies under files, and a record of the same
    // name under info.
    QVERIFY(QFileInfo::exists(m_trash + "/info/" + trashName + ".trashinfo"));
    if (takenInTrash)
        QCOMPARE(TestSupport::readFile(m_trash + "/files/report.pdf"), QByteArray("older"));
    QCOMPARE(binEntries(), takenInBin ? QStringList{"report.pdf"} : QStringList{});
    if (takenInBin)
        QCOMPARE(TestSupport::readFile(m_binFolder + "/report.pdf"), QByteArray("user"));
    QVERIFY(bin->keptJobs().isEmpty());
    QVERIFY(capture.contains(SevInfo, kMoved));
    QVERIFY(capture.contains(SevInfo, kTrashed, prefixed));
    bin->stop();
}

void tst_RecycleBin::trashFailureKeepsJob()
{
    BinSettings settings;
    settings.trash = true;
    settings.strip = true;
    auto bin = makeBin(settings);
    bin->start();
    // A Trash that can't be used: a file stands where its folder should be.
    QVERIFY(TestSupport::writeFile(m_trash, "not a folder"));
    PluginTest::Job first = makeJob("first.pdf");
    TestSupport::LogCapture capture;
    // Still finished, because the job did get into the bin; only the step after that failed.
    QCOMPARE(bin->deleteFile(first.path, first.ticket.get(), first.log.get()), JobFinished);
    // Still in the bin under its own name, still recorded.
    QCOMPARE(bin->keptJobs(), QStringList{binPath(first)});
    // The full prefixed name is back, although stripping is on. Without its prefix the job would
    // look like a user's file to a bin that starts later.
    QCOMPARE(binEntries(), QStringList{QFileInfo(first.path).fileName()});
    QVERIFY(capture.contains(SevInfo, kNotTrashed, QFileInfo(first.path).fileName()));
    // The next clean-up tries again.
    QVERIFY(QFile::remove(m_trash));
    m_clock->advanceSecs(1);
    PluginTest::Job second = makeJob("second.pdf");
    // The arrival of the second job starts the clean-up that takes the first one along as well,
    // now that the Trash can be used.
    QCOMPARE(bin->deleteFile(second.path, second.ticket.get(), second.log.get()), JobFinished);
    QVERIFY(bin->keptJobs().isEmpty());
    QVERIFY(binEntries().isEmpty());
    QCOMPARE(TestSupport::entries(m_trash + "/files"), QStringList({"first.pdf", "second.pdf"}));
    bin->stop();
}

void tst_RecycleBin::nameClashKeepsUserItem_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("kept") << 5;
    QTest::newRow("let go at once") << 0;
}

// The job has to give way to the user's item of the same name, both when it is stored and when it
// is let go.
void tst_RecycleBin::nameClashKeepsUserItem()
{
    QFETCH(int, count);
    BinSettings settings;
    settings.count = count;
    auto bin = makeBin(settings);
    bin->start();
    PluginTest::Job job = makeJob("report.pdf");
    const QString name = QFileInfo(job.path).fileName();
    // The user put an item of the job's very name into the bin.
    QVERIFY(TestSupport::writeFile(m_binFolder + "/" + name, "user"));
    QCOMPARE(bin->deleteFile(job.path, job.ticket.get(), job.log.get()), JobFinished);
    QCOMPARE(TestSupport::readFile(m_binFolder + "/" + name), QByteArray("user"));
    // The number goes between the base name and the extension, so a name ending in "report.pdf"
    // becomes one ending in "report2.pdf".
    const QString numbered = m_binFolder + "/" + QFileInfo(name).completeBaseName() + "2.pdf";
    // Let go at once, the job has to vanish under its numbered name; deleting by the original name
    // would hit the user's item.
    if (count == 0) {
        QCOMPARE(binEntries(), QStringList{name});
        return;
    }
    QCOMPARE(bin->keptJobs(), QStringList{numbered});
    QCOMPARE(TestSupport::readFile(numbered), QByteArray("xxx"));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(numbered));
    QVERIFY(ticket);
    // The ticket follows the renaming, otherwise it would point to the user's item.
    QCOMPARE(ticket->getActiveFileName(), numbered);
    bin->stop();
}

// The path handed in ends in "..", so it leads to the input folder itself. Moving that would take
// all the jobs in it along, which is why it has to be refused with nothing touched.
void tst_RecycleBin::refusesPathOutsideTheJob()
{
    BinSettings settings;
    settings.count = 5;
    auto bin = makeBin(settings);
    bin->start();
    PluginTest::Job job = makeJob("a.pdf");
    // The folder has to exist, or the path would lead nowhere and the refusal would prove nothing.
    QVERIFY(QDir().mkpath(m_env->input + "/sub"));
    TestSupport::LogCapture capture;
    QCOMPARE(bin->deleteFile(m_env->input + "/sub/..", job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(QFileInfo::exists(m_env->input + "/sub"));
    QVERIFY(binEntries().isEmpty());
    QVERIFY(capture.contains(SevError, kFailedMove));
    bin->stop();
}

void tst_RecycleBin::jobThreadsAndCleanupThread()
{
    // Two job threads hand jobs to one bin while its clean-up thread runs
    // every millisecond: each job is let go once, and the count holds.
    BinSettings settings;
    settings.count = 5;
    settings.hours = 1;
    auto bin = makeBin(settings, 1);
    bin->start();
    constexpr int kPerThread = 25;
    std::vector<PluginTest::Job> jobs[2];
    // All jobs are made up front on this thread, so the job threads share nothing of the test but
    // the bin, the log and the failure counter.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < kPerThread; ++i)
            jobs[t].push_back(makeJob(QStringLiteral("t%1_%2.pdf").arg(t).arg(i)));
    TestSupport::LogCapture capture;
    std::atomic<int> failures{0};
    std::unique_ptr<QThread> threads[2];
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value, because the loop goes on while the thread is running.
        threads[t].reset(QThread::create([&, t] {
            for (PluginTest::Job &job : jobs[t]) {
                // Failures are only counted here and checked after the join, since the test macros
                // return from the function they are used in.
                if (bin->deleteFile(job.path, job.ticket.get(), job.log.get()) != JobFinished)
                    ++failures;
            }
        }));
        threads[t]->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(failures.load(), 0);
    QCOMPARE(bin->keptJobs().size(), 5);
    QStringList kept = names(bin->keptJobs());
    kept.sort();
    // The list and the folder must name the same five jobs after all the overlapping clean-ups.
    QCOMPARE(binEntries(), kept);
    // 50 jobs came in and 5 stayed, so exactly 45 removals; a job let go by two threads would show
    // up as one too many.
    QCOMPARE(capture.operations(SevInfo).count(kRemoved), 2 * kPerThread - 5);
    QVERIFY(!capture.contains(SevError, "Can't remove job '%1' from the recycle bin's backing folder"));
    // The clean-up thread lets the rest go once they are old.
    m_clock->advanceSecs(3601);
    QTRY_VERIFY_WITH_TIMEOUT(binEntries().isEmpty(), 10000);
    QTRY_VERIFY(bin->keptJobs().isEmpty());
    bin->stop();
    // 45 and the last 5 make 50, one removal for each job. It is read after stop(), when the
    // clean-up thread is done logging.
    QCOMPARE(capture.operations(SevInfo).count(kRemoved), 2 * kPerThread);
}

void tst_RecycleBin::jobBeingLetGoIsNotTakenTwice()
{
    // One job thread is held while it lets the oldest job (a folder) go,
    // before the folder is touched; meanwhile another job arrives on a
    // second thread.
    BinSettings settings;
    // With room for one job, each arrival pushes out the one before it, which brings both threads
    // to the clean-up.
    settings.count = 1;
    auto bin = makeBin(settings);
    bin->start();
    // Created as a folder, so that letting it go passes through the folder locker that the test
    // hooks into.
    PluginTest::Job oldest = PluginTest::makeJob(m_env->input, "oldest", m_env->temp, m_flow,
                                                 "RecycleBin", QByteArray());
    QVERIFY(TestSupport::writeFile(oldest.path + "/page.pdf", "page"));
    QCOMPARE(bin->deleteFile(oldest.path, oldest.ticket.get(), oldest.log.get()), JobFinished);
    m_clock->advanceSecs(1);
    PluginTest::Job middle = makeJob("middle.pdf");
    PluginTest::Job newest = makeJob("newest.pdf");

    QSemaphore entered;
    QSemaphore resume;
    std::atomic<bool> held{false};
    FileHandler::setFolderLocker([&](const QString &path) {
        // The exchange lets only the first call for the bin folder stop here; later ones, from the
        // second thread too, go straight through.
        if (path == m_binFolder && !held.exchange(true)) {
            entered.release();
            // Limited to 30 seconds, so a test that goes wrong ends with a failure rather than
            // hanging.
            resume.tryAcquire(1, 30000);
        }
        return FileHandler::FolderLock();
    });
    TestSupport::LogCapture capture;
    std::unique_ptr<QThread> first(QThread::create([&] {
        bin->deleteFile(middle.path, middle.ticket.get(), middle.log.get());
    }));
    first->start();
    // The results are stored and checked only after both joins. Leaving the function here would
    // destroy the semaphores and the hook's captured locals while the threads still use them.
    const bool firstHeld = entered.tryAcquire(1, 30000);
    m_clock->advanceSecs(1);
    std::unique_ptr<QThread> second(QThread::create([&] {
        bin->deleteFile(newest.path, newest.ticket.get(), newest.log.get());
    }));
    second->start();
    // The second job has to get through while the first thread is still held, so the bin can't
    // keep other jobs waiting while it removes a folder.
    const bool secondDone = second->wait(30000);
    resume.release();
    const bool firstDone = first->wait(30000);
    // The hook refers to local variables and is set for the whole process, so it is taken out
    // before they go.
    FileHandler::setFolderLocker({});
    QVERIFY(firstHeld);
    QVERIFY(secondDone);
    QVERIFY(firstDone);

    // Only the newest may stay: the oldest was already on its way out and the middle one had to
    // make room.
    QCOMPARE(bin->keptJobs(), QStringList{binPath(newest)});
    QCOMPARE(binEntries(), QStringList{QFileInfo(newest.path).fileName()});
    // One removal each for the oldest and the middle job. A third would mean that the second
    // thread took the oldest again while the first was still letting it go.
    QCOMPARE(capture.operations(SevInfo).count(kRemoved), 2);
    QVERIFY(capture.contains(SevInfo, kRemoved, QFileInfo(oldest.path).fileName()));
    QVERIFY(capture.contains(SevInfo, kRemoved, QFileInfo(middle.path).fileName()));
    QVERIFY2(capture.operations(SevError).isEmpty(), qPrintable(capture.dump()));
    bin->stop();
}

// Takes the whole way from the action to the bin: the action asks the processor for the bin of the
// job's flow and element and passes the job on.
void tst_RecycleBin::actionHandsJobToBin()
{
    BinSettings settings;
    settings.count = 5;
    auto bin = makeBin(settings);
    bin->start();
    BinLookup processor;
    processor.bin = bin.get();
    ActionRecycle action(&processor);
    action.initPlugin(FileManager::instance());
    QCOMPARE(action.getName(), QStringLiteral("RecycleBin"));
    QCOMPARE(action.getShortName(), QStringLiteral("Recycle bin"));
    QCOMPARE(action.getExecutionGroup(), QStringLiteral("com.tamsel.builtin.RecycleBin"));
    QCOMPARE(action.getExecutionMode(), int(ExecutionSerialized));
    QCOMPARE(action.getTaskCategory(), TaskCategoryDefault);
    QVERIFY(action.isReadyForUse());

    PluginTest::Job job = makeJob("a.pdf");
    TestSupport::LogCapture capture;
    // Preparing, executing and finalizing belong together in this order; finalizing is given the
    // result of the execution.
    action.initJobExecution(job.ticket.get());
    const JobResult result = action.executeJob(m_flow, job.ticket.get(), job.log.get());
    action.finalizeJobExecution(result, job.log.get(), m_flow, job.ticket.get());
    QCOMPARE(result, JobFinished);
    // Asked exactly once, for flow 7 and element 1, as the ticket's flow and element require.
    QCOMPARE(processor.asked, QStringList{"7/1"});
    QCOMPARE(bin->keptJobs(), QStringList{binPath(job)});
    QVERIFY(capture.contains(SevProgress, "Moving job into recycle bin..."));
    bin->stop();
}

void tst_RecycleBin::actionWithoutBinFails()
{
    // Only the flow is made here, without a bin over it, and the lookup's pointer stays null. The
    // flow is stored by hand because makeJob() still needs it.
    m_flows.push_back(binFlow({}));
    m_flow = m_flows.back().get();
    BinLookup processor;
    ActionRecycle action(&processor);
    action.initPlugin(FileManager::instance());
    PluginTest::Job job = makeJob("a.pdf");
    TestSupport::LogCapture capture;
    action.initJobExecution(job.ticket.get());
    const JobResult result = action.executeJob(m_flow, job.ticket.get(), job.log.get());
    action.finalizeJobExecution(result, job.log.get(), m_flow, job.ticket.get());
    QCOMPARE(result, JobFailed);
    QCOMPARE(processor.asked, QStringList{"7/1"});
    QVERIFY(capture.contains(SevError, kNoBin));
    // The reason has to be in the job's own log as well, from where it can be shown with the
    // problem job.
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kNoBin);
    // Not left unseen where it was: it is in the problem jobs folder.
    QVERIFY(!QFileInfo::exists(job.path));
    // The problem folder has a subfolder named after the flow, and the job keeps its prefixed name
    // in it.
    QVERIFY(QFileInfo::exists(m_env->problem + "/Proofs/" + QFileInfo(job.path).fileName()));
}

QTEST_MAIN(tst_RecycleBin)
#include "tst_recyclebin.moc"
