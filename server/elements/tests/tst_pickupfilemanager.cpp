/*
 * Qt Test cases for the store in which a pickup keeps assets and metadata files until their
 * counterpart arrives, and for the thread that moves out the ones that wait too long. Before each
 * test row a temporary environment, a flow and a fake clock are set up. Most tests park real files
 * in the input folder, register them with a local manager, and then either ask for them by key or
 * advance the clock and run the orphan pass. Results are checked in three places: the waiting
 * counts, the files on disk and the captured log. The last tests run the pass on a thread, alone
 * and against a competing lookup.
 */
#include "server/elements/pickupfilemanager.h"
#include "core/environment/clock.h"
#include "core/files/filemanager.h"
#include "server/elements/tests/pickuptestsupport.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QFile>
#include <QSet>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using PickupTest::Environment;

namespace {

// Matched against the operation text of a captured message, so the place markers stay unfilled
// here. The reason for %1 is compared separately, as the message argument.
const QString kMovedText =
    QStringLiteral("Job '%4' was moved from folder '%3' to the problem jobs folder. Reason: %1");
const QString kAssetOrphaned = QStringLiteral(
    "An incoming asset is considered orphaned because it can't be matched to a counterpart");
const QString kMetadataOrphaned = QStringLiteral(
    "A metadata source is considered orphaned because it can't be matched to a counterpart");

} // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// "_data", which supplies its rows. init() and cleanup() run around every row, so no row sees
// files or waiting entries left by another.
class tst_PickupFileManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void interval_data();
    void interval();
    void threadOnlyWithTimeout_data();
    void threadOnlyWithTimeout();
    void assetLookups_data();
    void assetLookups();
    void metadataLookups_data();
    void metadataLookups();
    void lastAddedIsTakenFirst();
    void vanishedFilesAreDropped();
    void everyHundredthAdditionCleansTheMap();
    void orphans_data();
    void orphans();
    void orphanWithoutTicketStays();
    void timeoutThreadMovesOrphans();
    void partnerAndOrphanPassRace();

private:
    // A waiting file in the input folder with its saved ticket.
    PickupFileInfo park(const QString &name, int timeoutMinutes,
                        const QString &module = QStringLiteral("XML pickup"));
    QString problemPathOf(const QString &path) const;

    // Managers receive the flow as a raw pointer. Each test therefore keeps its manager local, so
    // that it and its thread are gone before cleanup() frees the flow.
    std::unique_ptr<Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
};

void tst_PickupFileManager::init()
{
    m_env = std::make_unique<Environment>();
    m_flow = m_env->makeFlow(QStringLiteral("XMLPickup"), {});
    QVERIFY(m_flow);
    // Time starts at a fixed moment and the tests push it on with advanceSecs(). Waits of many
    // minutes are reached at once, and the exact limit can be hit.
    m_clock = std::make_unique<TestSupport::FakeClock>(
        QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
}

void tst_PickupFileManager::cleanup()
{
    // Released in the reverse order of init(): the flow was made by the environment and goes
    // before it.
    m_clock.reset();
    m_flow.reset();
    m_env.reset();
}

PickupFileInfo tst_PickupFileManager::park(const QString &name, int timeoutMinutes,
                                           const QString &module)
{
    std::unique_ptr<IJT> ticket;
    PickupFileInfo info;
    // Parking the same name twice has to give two separate files; the tests for order and for
    // vanished files depend on it. The ticket object dies when this method returns, so a later
    // pass has to find the ticket through the file.
    info.path = m_env->makeJob(m_flow.get(), m_env->in, name, "data", ticket);
    info.moduleName = module;
    // The deadline is set here, so a test must park a file before it advances the clock.
    info.setTimeoutTime(timeoutMinutes);
    return info;
}

QString tst_PickupFileManager::problemPathOf(const QString &path) const
{
    // A moved file keeps its name, including whatever makeJob() added to it, so the target can be
    // worked out from the old path alone.
    return m_env->problem + QStringLiteral("/Pickups/") + QFileInfo(path).fileName();
}

// The interval is a tenth of the time-out in milliseconds, but not below 30000. 15 minutes are
// 900000 ms and give 90000; 1 minute would give 6000 and is raised to 30000, as is any negative
// value.
void tst_PickupFileManager::interval_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<qulonglong>("interval");
    QTest::newRow("15 minutes") << 15 << qulonglong(90000);
    QTest::newRow("5 minutes, exactly the floor") << 5 << qulonglong(30000);
    QTest::newRow("6 minutes") << 6 << qulonglong(36000);
    QTest::newRow("1 minute") << 1 << qulonglong(30000);
    QTest::newRow("negative") << -4 << qulonglong(30000);
}

void tst_PickupFileManager::interval()
{
    QFETCH(int, minutes);
    QFETCH(qulonglong, interval);
    QCOMPARE(qulonglong(PickupTimeoutThread::intervalFor(minutes)), interval);
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), minutes);
    QVERIFY(manager.timeoutThread());
    // Checks that the manager hands its own time-out to intervalFor() when no interval is passed
    // to the constructor.
    QCOMPARE(qulonglong(manager.timeoutThread()->interval()), interval);
    QVERIFY(manager.timeoutThread()->isRunning());
}

// Zero alone means "wait for ever" and starts no thread. A negative time-out still gets one,
// because its files count as orphans at once.
void tst_PickupFileManager::threadOnlyWithTimeout_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("thread");
    QTest::newRow("zero") << 0 << false;
    QTest::newRow("one") << 1 << true;
    QTest::newRow("negative") << -1 << true;
}

void tst_PickupFileManager::threadOnlyWithTimeout()
{
    QFETCH(int, minutes);
    QFETCH(bool, thread);
    auto manager = std::make_unique<PickupFileManager>(QStringLiteral("2"), m_flow.get(), minutes);
    QCOMPARE(manager->timeoutThread() != nullptr, thread);
    QCOMPARE(manager->timeout(), minutes);
    QCOMPARE(manager->elementId(), QStringLiteral("2"));
    // Deleting a manager stops its thread and leaves the waiting files.
    const PickupFileInfo waiting = park(QStringLiteral("a.pdf"), minutes);
    manager->addAsset(QStringLiteral("a.pdf"), waiting);
    // In the row with -1 the file is already due, so this also shows that deletion does not run a
    // last pass over the waiting files.
    manager.reset();
    QVERIFY(QFileInfo::exists(waiting.path));
}

// The stored key may lose its last suffix to match, the asked key may not. "photo.tar.gz" is thus
// found as "photo.tar" but not as "photo", and "photo.jpg" does not find a stored "photo".
void tst_PickupFileManager::assetLookups_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("same key") << "photo.jpg" << "photo.jpg" << true;
    QTest::newRow("asked without suffix") << "photo.jpg" << "photo" << true;
    QTest::newRow("only the last suffix goes") << "photo.tar.gz" << "photo" << false;
    QTest::newRow("last suffix of two") << "photo.tar.gz" << "photo.tar" << true;
    QTest::newRow("stored without dot") << "photo" << "photo" << true;
    QTest::newRow("asked with suffix, stored without") << "photo" << "photo.jpg" << false;
    QTest::newRow("other name") << "photo.jpg" << "photos" << false;
}

void tst_PickupFileManager::assetLookups()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), 0);
    const PickupFileInfo waiting = park(stored, 0);
    manager.addAsset(stored, waiting);
    PickupFileInfo out;
    QString key;
    QCOMPARE(manager.assetExists(asked, out, &key), found);
    // A hit hands the file over and removes it from the store; a miss leaves it waiting.
    QCOMPARE(manager.waitingAssets(), found ? 0 : 1);
    if (found) {
        QCOMPARE(out.path, waiting.path);
        QCOMPARE(out.moduleName, waiting.moduleName);
        // The key reported is the stored one, which differs from the asked one when a suffix was
        // dropped.
        QCOMPARE(key, stored);
    }
    // Metadata is never taken for an asset.
    QVERIFY(!manager.metadataExists(stored, out));
}

// The mirror image of the asset rule: here the asked key may lose its last suffix, the stored key
// may not. Asking for "photo.jpg" finds metadata stored as "photo", while "photo.tar.gz" only
// shortens to "photo.tar" and misses.
void tst_PickupFileManager::metadataLookups_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("same key") << "photo.jpg" << "photo.jpg" << true;
    QTest::newRow("asked with suffix") << "photo" << "photo.jpg" << true;
    QTest::newRow("asked with two suffixes") << "photo" << "photo.tar.gz" << false;
    QTest::newRow("asked without suffix") << "photo.jpg" << "photo" << false;
}

void tst_PickupFileManager::metadataLookups()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), 0);
    const PickupFileInfo waiting = park(stored + QStringLiteral(".xml"), 0);
    manager.addMetadata(stored, waiting);
    PickupFileInfo out;
    QCOMPARE(manager.metadataExists(asked, out), found);
    QCOMPARE(manager.waitingMetadata(), found ? 0 : 1);
    if (found)
        QCOMPARE(out.path, waiting.path);
}

// Two files under one key are both kept and come back newest first, one for each call, until the
// key is empty.
void tst_PickupFileManager::lastAddedIsTakenFirst()
{
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), 0);
    const PickupFileInfo first = park(QStringLiteral("photo.jpg"), 0);
    const PickupFileInfo second = park(QStringLiteral("photo.jpg"), 0);
    manager.addAsset(QStringLiteral("photo.jpg"), first);
    manager.addAsset(QStringLiteral("photo.jpg"), second);
    PickupFileInfo out;
    QVERIFY(manager.assetExists(QStringLiteral("photo.jpg"), out));
    QCOMPARE(out.path, second.path);
    QVERIFY(manager.assetExists(QStringLiteral("photo.jpg"), out));
    QCOMPARE(out.path, first.path);
    QVERIFY(!manager.assetExists(QStringLiteral("photo.jpg"), out));
}

void tst_PickupFileManager::vanishedFilesAreDropped()
{
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), 0);
    const PickupFileInfo older = park(QStringLiteral("photo.jpg"), 0);
    const PickupFileInfo deleted = park(QStringLiteral("photo.jpg"), 0);
    manager.addAsset(QStringLiteral("photo.jpg"), older);
    manager.addAsset(QStringLiteral("photo.jpg"), deleted);
    const PickupFileInfo metadata = park(QStringLiteral("photo.xml"), 0);
    manager.addMetadata(QStringLiteral("photo"), metadata);
    // The newest asset is the one removed, so the lookup meets the missing file first and has to
    // go on to the older one.
    QVERIFY(QFile::remove(deleted.path));
    QVERIFY(QFile::remove(metadata.path));

    TestSupport::LogCapture capture;
    PickupFileInfo out;
    QVERIFY(manager.assetExists(QStringLiteral("photo.jpg"), out));
    QCOMPARE(out.path, older.path); // the deleted one was passed over
    // One lookup took out both entries: the vanished one and the one it returned.
    QCOMPARE(manager.waitingAssets(), 0);
    QVERIFY(!manager.metadataExists(QStringLiteral("photo"), out));
    QCOMPARE(manager.waitingMetadata(), 0);
    // A file that disappears while waiting is a normal event and must not be logged as an error.
    QCOMPARE(capture.operations(SevError), QStringList());
}

void tst_PickupFileManager::everyHundredthAdditionCleansTheMap()
{
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), 0);
    const PickupFileInfo kept = park(QStringLiteral("kept.jpg"), 0);
    manager.addAsset(QStringLiteral("kept.jpg"), kept);
    PickupFileInfo gone;
    gone.path = m_env->in + QStringLiteral("/_ZZZZZ_gone.jpg"); // never existed
    // 98 additions, which with the kept file make 99, one short of the cleaning.
    for (int i = 1; i < 99; ++i)
        manager.addAsset(QStringLiteral("gone.jpg"), gone);
    QCOMPARE(manager.waitingAssets(), 99);
    manager.addAsset(QStringLiteral("gone.jpg"), gone); // the 100th addition
    // The cleaning includes the entry just added: all 99 missing files go and only the one that
    // exists on disk stays.
    QCOMPARE(manager.waitingAssets(), 1);
    // The counter starts again: the next 99 additions keep what they add.
    for (int i = 0; i < 99; ++i)
        manager.addAsset(QStringLiteral("gone.jpg"), gone);
    QCOMPARE(manager.waitingAssets(), 100);
    manager.addAsset(QStringLiteral("gone.jpg"), gone);
    QCOMPARE(manager.waitingAssets(), 1);
    // The metadata map counts on its own.
    for (int i = 0; i < 99; ++i)
        manager.addMetadata(QStringLiteral("gone"), gone);
    QCOMPARE(manager.waitingMetadata(), 99);
}

// The limit itself counts as expired: with a time-out of 15 minutes a file stays at 14 and goes at
// 15.
void tst_PickupFileManager::orphans_data()
{
    QTest::addColumn<bool>("asset");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("waitMinutes"); // before the pass
    QTest::addColumn<bool>("orphan");
    QTest::newRow("asset before its time-out") << true << 15 << 14 << false;
    QTest::newRow("asset at its time-out") << true << 15 << 15 << true;
    QTest::newRow("metadata after its time-out") << false << 15 << 16 << true;
    QTest::newRow("metadata before its time-out") << false << 1 << 0 << false;
    QTest::newRow("negative time-out: orphan at once") << true << -1 << 0 << true;
}

void tst_PickupFileManager::orphans()
{
    QFETCH(bool, asset);
    QFETCH(int, timeout);
    QFETCH(int, waitMinutes);
    QFETCH(bool, orphan);
    // A long interval: the pass is run by the test.
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), timeout, 3600 * 1000);
    const PickupFileInfo waiting =
        park(asset ? QStringLiteral("photo.jpg") : QStringLiteral("photo.xml"), timeout,
             QStringLiteral("JDF pickup"));
    if (asset)
        manager.addAsset(QStringLiteral("photo.jpg"), waiting);
    else
        manager.addMetadata(QStringLiteral("photo"), waiting);
    m_clock->advanceSecs(qint64(waitMinutes) * 60);

    TestSupport::LogCapture capture;
    manager.moveTimeOutFiles();

    const QString moved = problemPathOf(waiting.path);
    QCOMPARE(QFileInfo::exists(waiting.path), !orphan);
    QCOMPARE(QFileInfo::exists(moved), orphan);
    QCOMPARE(manager.waitingAssets() + manager.waitingMetadata(), orphan ? 0 : 1);
    if (!orphan)
        return;
    // The dump is printed on failure to show what was logged instead.
    const LogMessage message = capture.find(kMovedText);
    QVERIFY2(message.operation == kMovedText, qPrintable(capture.dump()));
    QCOMPARE(message.argument, asset ? kAssetOrphaned : kMetadataOrphaned);
    QCOMPARE(message.outfile, QFileInfo(waiting.path).fileName());
    // The ticket records where and why.
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJT(moved, false));
    QVERIFY(ticket);
    ProblemJobDetails details;
    QVERIFY(ticket->getProblemJobDetails(details));
    // This is the module name given to park() above rather than its default, which proves that it
    // travels with the waiting file.
    QCOMPARE(details.module, QStringLiteral("JDF pickup"));
    QCOMPARE(details.elementId, QStringLiteral("2"));
    QCOMPARE(details.flowId, QStringLiteral("F1"));
    QCOMPARE(details.actionId, QStringLiteral("1"));
    QCOMPARE(details.message, asset ? kAssetOrphaned : kMetadataOrphaned);
}

void tst_PickupFileManager::orphanWithoutTicketStays()
{
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), 1, 3600 * 1000);
    // Written directly instead of through park(), so there is no ticket for it.
    const QString path = m_env->in + QStringLiteral("/no-prefix.jpg");
    QVERIFY(TestSupport::writeFile(path, "data"));
    PickupFileInfo waiting;
    waiting.path = path;
    waiting.setTimeoutTime(1);
    manager.addAsset(QStringLiteral("no-prefix.jpg"), waiting);
    m_clock->advanceSecs(120);
    TestSupport::LogCapture capture;
    manager.moveTimeOutFiles();
    QVERIFY(capture.contains(SevDebug, QStringLiteral("Can not find IJT for the job"),
                             QStringLiteral("PickupFileManager::moveTimeOutFiles")));
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(manager.waitingAssets(), 1); // tried again at the next tick
    // A second pass neither drops the entry nor adds it again.
    manager.moveTimeOutFiles();
    QCOMPARE(manager.waitingAssets(), 1);
}

void tst_PickupFileManager::timeoutThreadMovesOrphans()
{
    // A tick of 20 ms keeps the test short; the time-out of 2 minutes runs on the fake clock.
    auto manager =
        std::make_unique<PickupFileManager>(QStringLiteral("2"), m_flow.get(), 2, 20);
    const PickupFileInfo waiting = park(QStringLiteral("photo.xml"), 2);
    manager->addMetadata(QStringLiteral("photo"), waiting);
    // The thread ticks, but the file is not yet an orphan.
    const quint64 waits = manager->timeoutThread()->waitsBegun();
    // Waiting for several new waits lets the thread go round more than once, so the file is seen
    // to survive real passes.
    QTRY_VERIFY(manager->timeoutThread()->waitsBegun() > waits + 2);
    QVERIFY(QFileInfo::exists(waiting.path));
    // One second beyond the 120 seconds of the time-out.
    m_clock->advanceSecs(121);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(problemPathOf(waiting.path)), 10000);
    QVERIFY(!QFileInfo::exists(waiting.path));
    QCOMPARE(manager->waitingMetadata(), 0);
    manager.reset();
}

// A partner taking a waiting file races the orphan pass: each file goes to
// exactly one of them.
void tst_PickupFileManager::partnerAndOrphanPassRace()
{
    const int count = 60;
    // With -1 each file is an orphan from the start, so both threads compete for all of them. The
    // interval of one hour leaves the pass to the test.
    PickupFileManager manager(QStringLiteral("2"), m_flow.get(), -1, 3600 * 1000);
    QStringList keys;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString key = QStringLiteral("asset%1.jpg").arg(i);
        const PickupFileInfo waiting = park(key, -1);
        manager.addAsset(key, waiting);
        keys << key;
        paths << waiting.path;
    }
    // Written only by the partner thread and read after wait() has returned, so it needs no lock.
    QStringList taken;
    std::unique_ptr<QThread> partner(QThread::create([&] {
        for (const QString &key : qAsConst(keys)) {
            PickupFileInfo out;
            if (manager.assetExists(key, out))
                taken << out.path;
        }
    }));
    std::unique_ptr<QThread> pass(QThread::create([&] { manager.moveTimeOutFiles(); }));
    pass->start();
    partner->start();
    QVERIFY(partner->wait(60000));
    QVERIFY(pass->wait(60000));

    QCOMPARE(manager.waitingAssets(), 0);
    const QSet<QString> takenSet(taken.cbegin(), taken.cend());
    // A smaller set would mean that one file was handed out twice.
    QCOMPARE(takenSet.size(), taken.size());
    for (const QString &path : qAsConst(paths)) {
        const bool inPlace = QFileInfo::exists(path);
        const bool moved = QFileInfo::exists(problemPathOf(path));
        // Each file is in exactly one folder: neither lost nor present in both.
        QVERIFY2(inPlace != moved, qPrintable(path));
        // A taken file stays in the input folder, and one the partner did not get must have been
        // moved.
        QCOMPARE(takenSet.contains(path), inPlace);
    }
}

QTEST_MAIN(tst_PickupFileManager)
#include "tst_pickupfilemanager.moc"
