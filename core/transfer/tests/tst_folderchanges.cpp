#include "core/transfer/folderchanges.h"
#include "core/transfer/submithierarchy.h"
#include "core/transfer/watchfolder.h"
#include "watchtestsupport.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

using namespace DVCore;
using WatchTest::Recorder;

namespace {

// The names a watch heard of, in order; filled on the notifier's thread.
class Heard
{
public:
    std::function<void(const QString &)> callback()
    {
        return [this](const QString &name) {
            QMutexLocker locker(&m_mutex);
            m_names << name;
        };
    }
    QStringList names() const
    {
        QMutexLocker locker(&m_mutex);
        return m_names;
    }
    bool waitFor(const QString &name) const
    {
        return QTest::qWaitFor([&] { return names().contains(name); }, 5000);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_names;
};

// A started watcher of `path` with a long interval and no stability
// period (the period in force comes back when it goes), and what it
// reported.
struct StartedWatcher
{
    explicit StartedWatcher(const QString &path)
        : watcher(path, 3600)
    {
        BasicWatchFolder::setCheckSizeThenMovePeriod(0);
        watcher.addObserver(recorder);
        watcher.start();
    }
    ~StartedWatcher()
    {
        watcher.stop();
        BasicWatchFolder::setCheckSizeThenMovePeriod(period);
    }
    bool firstScanDone() const
    {
        return QTest::qWaitFor([&] { return watcher.completedScans() >= 1; }, 5000);
    }

    const unsigned period = BasicWatchFolder::getCheckSizeThenMovePeriod();
    Recorder recorder;
    WatchFolder watcher;
};

bool writeFile(const QString &path, const QByteArray &data = "data")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class tst_FolderChanges : public QObject
{
    Q_OBJECT

private slots:
    void hearsArrivals_data();
    void hearsArrivals();
    void burstIsHeardWhole();
    void sharedFolderAndUnwatch();
    void missingAndRemovedFolder();
    void unwatchWaitsForRunningCallback();
    void startedWatcherReportsBeforeItsInterval();
    void stoppedWatcherHearsNothing();
    void arrivalAnnounced_data();
    void arrivalAnnounced();
    void announcedArrivalBringsNoScan();
};

void tst_FolderChanges::hearsArrivals_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("created") << "create";
    QTest::newRow("moved in") << "move";
    QTest::newRow("folder created") << "mkdir";
}

// Each way an item arrives is heard with its name; what happens in a
// subfolder is not.
void tst_FolderChanges::hearsArrivals()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString watched = dir.path() + "/hot";
    QVERIFY(QDir().mkpath(watched + "/sub"));
    Heard heard;
    const quint64 handle = FolderChanges::watch(watched, heard.callback());
    QVERIFY(handle != 0);
    QVERIFY(FolderChanges::alive(handle));

    QVERIFY(writeFile(watched + "/sub/inner.pdf"));
    if (how == "create") {
        QVERIFY(writeFile(watched + "/job.pdf"));
        QVERIFY(heard.waitFor("job.pdf"));
    } else if (how == "move") {
        QVERIFY(writeFile(dir.path() + "/outside.pdf"));
        QVERIFY(QFile::rename(dir.path() + "/outside.pdf", watched + "/moved.pdf"));
        QVERIFY(heard.waitFor("moved.pdf"));
    } else {
        QVERIFY(QDir().mkdir(watched + "/jobfolder"));
        QVERIFY(heard.waitFor("jobfolder"));
    }
    QVERIFY(!heard.names().contains("inner.pdf"));
    FolderChanges::unwatch(handle);
    QVERIFY(!FolderChanges::alive(handle));
}

// Arrivals that come while the notifier lets events gather are all heard:
// a drop written by another thread as fast as it goes, created and moved in.
void tst_FolderChanges::burstIsHeardWhole()
{
    QTemporaryDir dir;
    const QString watched = dir.path() + "/hot";
    QVERIFY(QDir().mkpath(watched));
    Heard heard;
    const quint64 handle = FolderChanges::watch(watched, heard.callback());
    QVERIFY(handle != 0);
    constexpr int kFiles = 400;
    std::atomic<int> written{0};
    std::thread dropper([&] {
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("burst%1.pdf").arg(i);
            const bool ok = i % 2 ? writeFile(watched + "/" + name)
                                  : writeFile(dir.path() + "/" + name)
                                        && QFile::rename(dir.path() + "/" + name, watched + "/" + name);
            if (ok)
                written.fetch_add(1);
        }
    });
    dropper.join();
    QCOMPARE(written.load(), kFiles);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList names = heard.names();
            for (int i = 0; i < kFiles; ++i) {
                if (!names.contains(QStringLiteral("burst%1.pdf").arg(i)))
                    return false;
            }
            return true;
        },
        5000));
    FolderChanges::unwatch(handle);
}

// Two watches of one folder share the system's watch: ending one leaves the
// other hearing; an ended watch hears nothing more.
void tst_FolderChanges::sharedFolderAndUnwatch()
{
    QTemporaryDir dir;
    Heard first, second;
    const quint64 a = FolderChanges::watch(dir.path(), first.callback());
    const quint64 b = FolderChanges::watch(dir.path(), second.callback());
    QVERIFY(a != 0 && b != 0 && a != b);
    QVERIFY(writeFile(dir.path() + "/one.pdf"));
    QVERIFY(first.waitFor("one.pdf"));
    QVERIFY(second.waitFor("one.pdf"));

    FolderChanges::unwatch(a);
    FolderChanges::unwatch(a); // twice: ignored
    QVERIFY(writeFile(dir.path() + "/two.pdf"));
    QVERIFY(second.waitFor("two.pdf"));
    QVERIFY(!first.names().contains("two.pdf"));
    QVERIFY(FolderChanges::alive(b));
    FolderChanges::unwatch(b);
    FolderChanges::unwatch(0);
}

// A folder that isn't there can't be watched; one that goes ends its watch,
// and the same path can be watched again once it is back.
void tst_FolderChanges::missingAndRemovedFolder()
{
    QTemporaryDir dir;
    Heard heard;
    QCOMPARE(FolderChanges::watch(dir.path() + "/missing", heard.callback()), quint64(0));
    QCOMPARE(FolderChanges::watch(QString(), heard.callback()), quint64(0));

    const QString watched = dir.path() + "/hot";
    QVERIFY(QDir().mkpath(watched));
    const quint64 handle = FolderChanges::watch(watched, heard.callback());
    QVERIFY(handle != 0);
    QVERIFY(QDir(watched).removeRecursively());
    QVERIFY(QTest::qWaitFor([&] { return !FolderChanges::alive(handle); }, 5000));

    QVERIFY(QDir().mkpath(watched));
    Heard again;
    const quint64 renewed = FolderChanges::watch(watched, again.callback());
    QVERIFY(renewed != 0);
    QVERIFY(writeFile(watched + "/back.pdf"));
    QVERIFY(again.waitFor("back.pdf"));
    QVERIFY(!heard.names().contains("back.pdf"));
    FolderChanges::unwatch(handle);
    FolderChanges::unwatch(renewed);
}

// unwatch() on one thread while the callback runs on the notifier's thread:
// it returns only once the callback is done, and no call follows, so the
// callback's target may be deleted right after.
void tst_FolderChanges::unwatchWaitsForRunningCallback()
{
    QTemporaryDir dir;
    auto target = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    const quint64 handle = FolderChanges::watch(dir.path(), [&, target](const QString &) {
        inside.store(true);
        QElapsedTimer held;
        held.start();
        while (!release.load() && held.elapsed() < 5000)
            QThread::msleep(1);
        target->fetch_add(1);
        inside.store(false);
    });
    QVERIFY(handle != 0);
    QVERIFY(writeFile(dir.path() + "/slow.pdf"));
    QVERIFY(QTest::qWaitFor([&] { return inside.load(); }, 5000));

    std::atomic<bool> returned{false};
    std::thread ender([&] {
        FolderChanges::unwatch(handle);
        returned.store(true);
    });
    QTest::qWait(100);
    QVERIFY(!returned.load()); // still inside the callback
    release.store(true);
    ender.join();
    QVERIFY(!inside.load());
    const int calls = target->load();
    QVERIFY(writeFile(dir.path() + "/after.pdf"));
    QTest::qWait(200);
    QCOMPARE(target->load(), calls);
}

// A started watcher with a long interval reports a drop soon after it
// arrives (two sightings, the second after the stability period).
void tst_FolderChanges::startedWatcherReportsBeforeItsInterval()
{
    QTemporaryDir dir;
    StartedWatcher started(dir.path());
    QVERIFY(started.firstScanDone());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(writeFile(dir.path() + "/job.pdf", QByteArray(300, 'x')));
    QVERIFY(QTest::qWaitFor([&] { return started.recorder.count(EventItemAdded) == 1; }, 10000));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // A hidden temporary doesn't bring a scan on its own.
    const quint64 scans = started.watcher.completedScans();
    QVERIFY(writeFile(dir.path() + "/.part", "x"));
    QTest::qWait(400);
    QCOMPARE(started.watcher.completedScans(), scans);
    QCOMPARE(started.recorder.count(EventItemAdded), 1);
}

// After stop() the folder's arrivals reach nobody, and a watcher can start
// again and hear them once more.
void tst_FolderChanges::stoppedWatcherHearsNothing()
{
    QTemporaryDir dir;
    {
        StartedWatcher started(dir.path());
        QVERIFY(started.firstScanDone());
        started.watcher.stop();
        const quint64 scans = started.watcher.completedScans();
        QVERIFY(writeFile(dir.path() + "/late.pdf"));
        QTest::qWait(300);
        QCOMPARE(started.watcher.completedScans(), scans);
    }
    StartedWatcher again(dir.path());
    QVERIFY(again.firstScanDone());
    QVERIFY(writeFile(dir.path() + "/next.pdf"));
    QVERIFY(QTest::qWaitFor([&] { return again.recorder.count(EventItemAdded) == 2; }, 10000));
}

void tst_FolderChanges::arrivalAnnounced_data()
{
    QTest::addColumn<bool>("hierarchy"); // a submit hierarchy, else a watched folder
    QTest::addColumn<QString>("item");   // below the top folder
    QTest::addColumn<bool>("announce");  // taken in through setKnownFile
    QTest::addColumn<bool>("leave");     // removed, and a scan since
    QTest::addColumn<bool>("expected");

    QTest::newRow("hierarchy, announced in the top folder") << true << "a.pdf" << true << false << true;
    QTest::newRow("hierarchy, announced in a subfolder") << true << "S/a.pdf" << true << false << true;
    QTest::newRow("hierarchy, only written") << true << "S/a.pdf" << false << false << false;
    QTest::newRow("hierarchy, announced and gone") << true << "S/a.pdf" << true << true << false;
    QTest::newRow("folder, only written") << false << "a.pdf" << false << false << false;
    // Ready when announced: reported at once, so nothing waits as announced.
    QTest::newRow("folder, announced") << false << "a.pdf" << true << false << false;
}

// Whether an arrival is one the watcher took in itself, by kind of watcher.
void tst_FolderChanges::arrivalAnnounced()
{
    QFETCH(bool, hierarchy);
    QFETCH(QString, item);
    QFETCH(bool, announce);
    QFETCH(bool, leave);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/S"));
    std::unique_ptr<WatchFolder> watcher;
    if (hierarchy)
        watcher = std::make_unique<SubmitHierarchy>(dir.path(), "Sub", 1, QString(), QString(), 3600);
    else
        watcher = std::make_unique<WatchFolder>(dir.path(), 3600);
    watcher->checkFolder();
    const QString path = dir.path() + QLatin1Char('/') + item;
    QVERIFY(writeFile(path));
    if (announce)
        watcher->setKnownFile(path);
    if (leave) {
        QVERIFY(QFile::remove(path));
        watcher->checkFolder();
    }
    QCOMPARE(watcher->arrivalAnnounced(path), expected);
}

// An item the hierarchy is told of just after it landed (as the server tells
// it of the name it gave a job, once the rename is done) brings no scan;
// another one in the same folder brings one.
void tst_FolderChanges::announcedArrivalBringsNoScan()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/S"));
    const unsigned period = BasicWatchFolder::getCheckSizeThenMovePeriod();
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    SubmitHierarchy hierarchy(dir.path(), "Sub", 1, QString(), QString(), 3600);
    hierarchy.start();
    QVERIFY(QTest::qWaitFor([&] { return hierarchy.completedScans() >= 2; }, 10000));
    QTest::qWait(300); // the scan that follows a newly watched folder
    const quint64 scans = hierarchy.completedScans();

    const QString hidden = dir.path() + "/S/.taking";
    const QString named = dir.path() + "/S/_AB12C_job.pdf";
    QVERIFY(writeFile(hidden));
    QVERIFY(QFile::rename(hidden, named));
    hierarchy.setKnownFile(named); // the arrival may be heard before this
    QTest::qWait(500);
    QCOMPARE(hierarchy.completedScans(), scans);

    QVERIFY(writeFile(dir.path() + "/S/other.pdf"));
    QVERIFY(QTest::qWaitFor([&] { return hierarchy.completedScans() > scans; }, 10000));
    hierarchy.stop();
    BasicWatchFolder::setCheckSizeThenMovePeriod(period);
}

QTEST_GUILESS_MAIN(tst_FolderChanges)
#include "tst_folderchanges.moc"
