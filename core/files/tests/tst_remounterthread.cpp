/*
 * Checks the thread that mounts lost server volumes again, without touching real mounts:
 * AppleFiles reads a made-up mount table and calls a mounter that the test supplies. A test adds
 * paths while their volumes are listed, rewrites the table so that some are gone, asks for one
 * pass with runPass() and compares the requested URLs and the log lines. Table and mounter are
 * settings of the whole process, set in init() and taken back in cleanup(). The mounter runs on
 * the remounter's own thread, so what it records is guarded by a mutex.
 */
#include "core/files/applefiles.h"
#include "core/files/remounterthread.h"
#include "core/files/tests/recordinglog.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using TestSupport::EnvGuard;

namespace {

// Ticks only when woken, so that every pass in a test is one it asked for.
constexpr unsigned long kQuiet = 3600000;

// One mounted volume as the table shows it, together with the URL expected for it. The URL never
// goes into the table; the code under test has to derive it from type and source.
struct Volume
{
    QString point;  // mount point
    QString type;   // file system type
    QString source; // what is mounted
    QString url;    // the URL the volume gets
};

// Writes a line in the format of /proc/self/mountinfo. With id 21 and the jobs volume it reads "21
// 1 0:21 / <point> rw,relatime shared:21 - cifs //fileserver/jobs rw". The three strings are
// filled in by a single call, so a percent sign in one of them is not taken for a placeholder.
// Nothing is escaped, so the mount point must not contain a space.
QString mountLine(int id, const Volume &volume)
{
    return QStringLiteral("%1 1 0:%1 / %2 rw,relatime shared:%1 - %3 %4 rw")
        .arg(id)
        .arg(volume.point, volume.type, volume.source);
}

} // namespace

class tst_RemounterThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultPeriod();
    void addPath_data();
    void addPath();
    void addAndRemove();
    void removeUnknownPath();
    void passRemountsMissingVolumes();
    void allMountedLogsNothing();
    void failedMountLoggedAndRetried();
    void tableUnreadable();
    void defaultMountCommand();
    void listFreeDuringSlowPass();
    void addRacingRemoveOfLast();
    void serverVolumePaths_data();
    void serverVolumePaths();
    void mountRootsBelowFolder_data();
    void mountRootsBelowFolder();

private:
    // Replaces the whole table. Volumes left out count as not mounted, although their folders
    // still exist on disk.
    void writeTable(const QList<Volume> &volumes);
    // Wakes the thread and waits for the pass to end.
    bool runPass(RemounterThread &remounter);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_table;
    Volume m_root;
    Volume m_jobs;
    Volume m_nas;
    Volume m_press;
    // Filled on the remounter's thread in the order of the requests, so a test can check the order
    // as well as the number of mounts.
    QStringList m_mounted; // URLs the fake mounter was asked for
    QMutex m_mountedMutex; // guards m_mounted
};

void tst_RemounterThread::initTestCase()
{
    // The first QProcess of a program sets up globals inside Qt (meta-type
    // registry, process manager) that the exit handlers free on the main
    // thread. Left to a remounter thread, that set-up is reported by the
    // ThreadSanitizer build although the thread was joined long before exit:
    // the ordering lies inside the uninstrumented Qt. Start one here first.
    QCOMPARE(QProcess::execute(QStringLiteral("true"), {}), 0);
}

void tst_RemounterThread::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_table = m_dir->filePath("mountinfo");
    m_root = {"/", "ext4", "/dev/sda1", "file:///"};
    // The three server volumes cover different ways to a URL: cifs and smb3 sources both become
    // smb addresses, while the "host:/path" form of NFS becomes an nfs address without the colon.
    m_jobs = {m_dir->filePath("Volumes/Jobs"), "cifs", "//fileserver/jobs", "smb://fileserver/jobs"};
    m_nas = {m_dir->filePath("Volumes/Archive"), "nfs4", "nas:/export/archive",
             "nfs://nas/export/archive"};
    m_press = {m_dir->filePath("Volumes/Press"), "smb3", "//press/hot", "smb://press/hot"};
    // The folders have to exist because addPath() refuses a path that is missing.
    for (const Volume &v : {m_jobs, m_nas, m_press})
        QVERIFY(QDir().mkpath(v.point + "/In"));
    writeTable({m_root, m_jobs, m_nas, m_press});
    AppleFiles::setMountTable(m_table);
    m_mounted.clear();
    // Reports success but leaves the table as it is. A volume that was missing is therefore still
    // missing in the next pass, unless the test writes a new table.
    AppleFiles::setMounter([this](const QString &url) {
        QMutexLocker locker(&m_mountedMutex);
        m_mounted.append(url);
        return true;
    });
}

void tst_RemounterThread::cleanup()
{
    // The mounter holds a pointer to this test object, so it is taken away here and not left in
    // place for later code.
    AppleFiles::setMounter(AppleFiles::Mounter());
    AppleFiles::setMountTable(QString());
    m_dir.reset();
}

void tst_RemounterThread::writeTable(const QList<Volume> &volumes)
{
    QStringList lines;
    // Numbers the mounts from 20, so each line has an id of its own: the root gets 20, the next
    // volume 21.
    for (int i = 0; i < volumes.size(); ++i)
        lines.append(mountLine(20 + i, volumes.at(i)));
    QVERIFY(TestSupport::writeFile(m_table, lines.join('\n').toUtf8() + '\n'));
}

bool tst_RemounterThread::runPass(RemounterThread &remounter)
{
    // The counter is read before the wake-up; read afterwards, it might already include a quick
    // pass and the loop would wait in vain. The wait ends after 1,000 steps of 10 ms, about ten
    // seconds, and then returns false. With a short period a timed pass would raise the counter
    // too, so this belongs with kQuiet.
    const quint64 before = remounter.passes();
    remounter.wakeUp();
    for (int i = 0; i < 1000 && remounter.passes() == before; ++i)
        QThread::msleep(10);
    return remounter.passes() > before;
}

// The period is in milliseconds, so the default is one minute. No thread runs as long as no path
// is listed.
void tst_RemounterThread::defaultPeriod()
{
    RemounterThread remounter(nullptr);
    QCOMPARE(remounter.interval(), 60000ul);
    QVERIFY(!remounter.isRunning());
    QVERIFY(remounter.pathUrlPairs().isEmpty());
}

void tst_RemounterThread::addPath_data()
{
    QTest::addColumn<QString>("relative"); // below the temporary folder
    QTest::addColumn<bool>("tableReadable");
    QTest::addColumn<QString>("url"); // empty: refused
    QTest::newRow("cifs") << "Volumes/Jobs/In" << true << "smb://fileserver/jobs";
    QTest::newRow("mount point itself") << "Volumes/Jobs" << true << "smb://fileserver/jobs";
    QTest::newRow("nfs") << "Volumes/Archive/In" << true << "nfs://nas/export/archive";
    QTest::newRow("missing path") << "Volumes/Jobs/Gone" << true << QString();
    QTest::newRow("mount table unreadable") << "Volumes/Jobs/In" << false << QString();
}

void tst_RemounterThread::addPath()
{
    QFETCH(QString, relative);
    QFETCH(bool, tableReadable);
    QFETCH(QString, url);
    // Replaces the readable table from init() for this row; without a table the volume of a path
    // can't be determined.
    if (!tableReadable)
        AppleFiles::setMountTable(m_dir->filePath("no-such-table"));
    const QString path = m_dir->filePath(relative);
    RecordingLog log;
    RemounterThread remounter(&log, kQuiet);
    QCOMPARE(remounter.addPath(path), !url.isEmpty());
    // The thread starts with the first accepted path. A refused path must not leave a thread
    // running with nothing to look after.
    QCOMPARE(remounter.isRunning(), !url.isEmpty());
    if (url.isEmpty())
        QVERIFY(remounter.pathUrlPairs().isEmpty());
    else
        QCOMPARE(remounter.pathUrlPairs(), QList<RemounterThread::PathUrlPair>({{path, url}}));
    QVERIFY(log.entries().isEmpty());
}

void tst_RemounterThread::addAndRemove()
{
    const QString in = m_jobs.point + "/In";
    RemounterThread remounter(nullptr, kQuiet);
    QVERIFY(remounter.addPath(in));
    // The same path may be listed more than once, and each removal takes away one entry. Two users
    // of one folder can thus add and remove it independently.
    QVERIFY(remounter.addPath(in));
    QVERIFY(remounter.addPath(m_jobs.point));
    QVERIFY(remounter.removePath(in));
    // One entry of the path is left and the thread keeps running.
    QCOMPARE(remounter.pathUrlPairs(), (QList<RemounterThread::PathUrlPair>{
                                           {in, m_jobs.url}, {m_jobs.point, m_jobs.url}}));
    QVERIFY(remounter.isRunning());
    QVERIFY(remounter.removePath(m_jobs.point));
    QVERIFY(remounter.isRunning());
    QVERIFY(remounter.removePath(in));
    QVERIFY(remounter.pathUrlPairs().isEmpty());
    // Checked right after the call, so removePath() has to wait for the thread to end and not
    // merely ask it to.
    QVERIFY(!remounter.isRunning());
    // A later add starts it again.
    QVERIFY(remounter.addPath(in));
    QVERIFY(remounter.isRunning());
    // Being reported as running is not enough: the restarted thread also has to answer a wake-up
    // with a pass.
    QVERIFY(runPass(remounter));
}

void tst_RemounterThread::removeUnknownPath()
{
    TestSupport::LogCapture capture;
    RemounterThread remounter(nullptr, kQuiet);
    QVERIFY(remounter.addPath(m_jobs.point));
    QVERIFY(!remounter.removePath(m_nas.point));
    QVERIFY(capture.contains(SevDebug, "Remounter list doesn't contains this path",
                             "RemounterThread::removePath"));
    QVERIFY(remounter.isRunning()); // the list is not empty
    // Compared exactly: another spelling of the path is another path.
    QVERIFY(!remounter.removePath(m_jobs.point + "/"));
    QVERIFY(remounter.removePath(m_jobs.point));
    QVERIFY(!remounter.isRunning());
    // Empties the capture, so the exact comparison below sees only the message of the next call.
    capture.clear();
    // The list is empty and the thread has stopped by now; removing must still only report the
    // unknown path.
    QVERIFY(!remounter.removePath(m_jobs.point));
    QCOMPARE(capture.operations(SevDebug), QStringList{"Remounter list doesn't contains this path"});
    QVERIFY(!remounter.isRunning());
}

void tst_RemounterThread::passRemountsMissingVolumes()
{
    RecordingLog log;
    RemounterThread remounter(&log, kQuiet);
    // Two paths on one volume lead to one mount per pass.
    QVERIFY(remounter.addPath(m_jobs.point + "/In"));
    QVERIFY(remounter.addPath(m_nas.point + "/In"));
    QVERIFY(remounter.addPath(m_jobs.point));
    QVERIFY(remounter.addPath(m_press.point));
    // Written after the paths were added, because addPath() needs the volume in the table to find
    // its URL.
    writeTable({m_root, m_press}); // the jobs and archive servers dropped off
    QVERIFY(runPass(remounter));
    // The jobs volume is asked for once although two listed paths lie on it, and the order follows
    // the one in which the volumes were first added.
    QCOMPARE(m_mounted, QStringList({m_jobs.url, m_nas.url}));
    // A line consists of severity, text and arguments, separated by bars. The placeholder stays in
    // the text because the log receives it and the URL separately.
    QCOMPARE(log.lines(), QStringList({"info|The server volume '%1' was remounted|" + m_jobs.url,
                                       "info|The server volume '%1' was remounted|" + m_nas.url}));
    for (const RecordingLog::Entry &entry : log.entries()) {
        QVERIFY(entry.whole); // handed over as a whole message
        QVERIFY(!entry.problem);
        QVERIFY(entry.message.module.isEmpty());
        QVERIFY(entry.message.file.isEmpty());
    }
}

void tst_RemounterThread::allMountedLogsNothing()
{
    RecordingLog log;
    RemounterThread remounter(&log, kQuiet);
    QVERIFY(remounter.addPath(m_jobs.point + "/In"));
    QVERIFY(remounter.addPath(m_nas.point + "/In"));
    QVERIFY(runPass(remounter));
    // A second pass shows that the first did not change anything that would make mounted volumes
    // look lost.
    QVERIFY(runPass(remounter));
    QVERIFY(m_mounted.isEmpty());
    QVERIFY(log.entries().isEmpty());
}

void tst_RemounterThread::failedMountLoggedAndRetried()
{
    // Three volumes away; the second fails: the first is remounted (and not
    // logged), the second logged, the third not tried.
    AppleFiles::setMounter([this](const QString &url) {
        QMutexLocker locker(&m_mountedMutex);
        m_mounted.append(url);
        return url != m_nas.url;
    });
    RecordingLog log;
    RemounterThread remounter(&log, kQuiet);
    QVERIFY(remounter.addPath(m_jobs.point));
    QVERIFY(remounter.addPath(m_nas.point));
    QVERIFY(remounter.addPath(m_press.point));
    writeTable({m_root});
    QVERIFY(runPass(remounter));
    QCOMPARE(m_mounted, QStringList({m_jobs.url, m_nas.url}));
    QCOMPARE(log.lines(), QStringList{"error|The server volume '%1' wasn't remounted|" + m_nas.url});
    // The next pass tries again, for as long as the path is listed.
    m_mounted.clear();
    log.clear();
    writeTable({m_root, m_jobs}); // the first came back
    QVERIFY(runPass(remounter));
    // The archive volume still fails and ends the pass, so the press volume behind it is not
    // reached this time either.
    QCOMPARE(m_mounted, QStringList({m_nas.url}));
    QCOMPARE(log.lines(), QStringList{"error|The server volume '%1' wasn't remounted|" + m_nas.url});
    // Once the failing volume is off the list, the press volume becomes the first missing one and
    // is finally mounted.
    QVERIFY(remounter.removePath(m_nas.point));
    m_mounted.clear();
    log.clear();
    QVERIFY(runPass(remounter));
    QCOMPARE(m_mounted, QStringList({m_press.url}));
    QCOMPARE(log.lines(), QStringList{"info|The server volume '%1' was remounted|" + m_press.url});
}

void tst_RemounterThread::tableUnreadable()
{
    RecordingLog log;
    RemounterThread remounter(&log, kQuiet);
    QVERIFY(remounter.addPath(m_jobs.point));
    // Removed only after the path was added, which needs a readable table. An unreadable table
    // must not be taken for an empty one, or every listed volume would be mounted again.
    QVERIFY(QFile::remove(m_table));
    QVERIFY(runPass(remounter));
    QVERIFY(m_mounted.isEmpty());
    QCOMPARE(log.lines(), QStringList{"error|Can't get the list of mounted volumes|"});
}

void tst_RemounterThread::defaultMountCommand()
{
    // Without a mounter of its own, "gio mount <url>" runs from the PATH
    // with an argument list.
    AppleFiles::setMounter(AppleFiles::Mounter());
    const QString gioLog = m_dir->filePath("gio.log");
    EnvGuard path("PATH", QByteArray(TEST_DATA_DIR "/fake-gio:") + qgetenv("PATH"));
    EnvGuard record("FAKE_GIO_LOG", QFile::encodeName(gioLog));
    EnvGuard table("FAKE_MOUNT_TABLE", QFile::encodeName(m_table));
    EnvGuard line("FAKE_GIO_MOUNT_LINE", mountLine(40, m_jobs).toUtf8());
    EnvGuard failing("FAKE_GIO_FAIL_URL", m_press.url.toUtf8());
    RecordingLog log;
    RemounterThread remounter(&log, kQuiet);
    QVERIFY(remounter.addPath(m_jobs.point));
    QVERIFY(remounter.addPath(m_press.point));
    writeTable({m_root});
    QVERIFY(runPass(remounter));
    // The unit separator stands between the arguments as the program received them. This shows
    // that the URL arrives as one argument and was not split by a shell.
    QCOMPARE(TestSupport::readFile(gioLog),
             QString("gio\x1Fmount\x1F" + m_jobs.url + "\ngio\x1Fmount\x1F" + m_press.url + "\n")
                 .toUtf8());
    // The jobs volume was mounted in the same pass but has no line of its own, since the failure
    // that followed ended the pass.
    QCOMPARE(log.lines(), QStringList{"error|The server volume '%1' wasn't remounted|" + m_press.url});
    // The jobs volume is back in the table: only the press volume is tried.
    QVERIFY(QFile::remove(gioLog));
    log.clear();
    QVERIFY(runPass(remounter));
    QCOMPARE(TestSupport::readFile(gioLog), QString("gio\x1Fmount\x1F" + m_press.url + "\n").toUtf8());
}

void tst_RemounterThread::listFreeDuringSlowPass()
{
    // A pass that hangs in a mount holds no lock the callers need.
    QSemaphore entered;
    QSemaphore release;
    AppleFiles::setMounter([&](const QString &) {
        entered.release();
        // The limit of 20 seconds lets the thread come to an end even if the test fails before it
        // releases the semaphore. The mount then counts as failed.
        return release.tryAcquire(1, 20000);
    });
    RecordingLog log;
    RemounterThread remounter(&log, kQuiet);
    QVERIFY(remounter.addPath(m_jobs.point));
    writeTable({m_root});
    // Not runPass(), which would wait for the end of a pass that is held up on purpose.
    remounter.wakeUp();
    QVERIFY(entered.tryAcquire(1, 10000));
    QVERIFY(remounter.addPath(m_nas.point));
    QCOMPARE(remounter.pathUrlPairs().size(), 2);
    QVERIFY(remounter.removePath(m_nas.point));
    QCOMPARE(release.available(), 0); // all of this while the mount still hangs
    release.release();
    QVERIFY(remounter.removePath(m_jobs.point)); // waits for the pass, then stops
    QVERIFY(!remounter.isRunning());
    // The pass had ended when removePath() returned, so the log is complete and can be read
    // without waiting.
    QCOMPARE(log.lines(), QStringList{"info|The server volume '%1' was remounted|" + m_jobs.url});
}

void tst_RemounterThread::addRacingRemoveOfLast()
{
    // One thread keeps adding and removing its path, the other does the
    // same and ends with its path added, while passes run all the time:
    // a listed path always has a running thread.
    RemounterThread remounter(nullptr, 1);
    const QString a = m_jobs.point + "/In";
    const QString b = m_nas.point + "/In";
    for (int round = 0; round < 5; ++round) {
        // Both threads count into it, hence atomic. A check macro inside the lambdas would only
        // leave the lambda, so failures are counted and compared after both have ended.
        std::atomic<int> failures{0};
        std::unique_ptr<QThread> first(QThread::create([&] {
            for (int i = 0; i < 300; ++i) {
                if (!remounter.addPath(a) || !remounter.removePath(a))
                    ++failures;
            }
        }));
        std::unique_ptr<QThread> second(QThread::create([&] {
            for (int i = 0; i < 300; ++i) {
                if (!remounter.addPath(b))
                    ++failures;
                // Gives the other thread a chance to remove its path just now, which is when the
                // thread could be stopped although b is listed.
                QThread::yieldCurrentThread();
                if (!remounter.isRunning()) // b is listed all this time
                    ++failures;
                if (!remounter.removePath(b))
                    ++failures;
            }
            if (!remounter.addPath(b))
                ++failures;
        }));
        first->start();
        second->start();
        QVERIFY(first->wait(60000));
        QVERIFY(second->wait(60000));
        QCOMPARE(failures.load(), 0);
        QCOMPARE(remounter.pathUrlPairs(),
                 (QList<RemounterThread::PathUrlPair>{{b, m_nas.url}}));
        QVERIFY(remounter.isRunning());
        // Leaves the list empty and the thread stopped, so every round begins with a start from
        // nothing.
        QVERIFY(remounter.removePath(b));
        QVERIFY(!remounter.isRunning());
    }
}

QTEST_MAIN(tst_RemounterThread)
void tst_RemounterThread::serverVolumePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("share");
    QTest::newRow("mnt share") << "/mnt/press/hot" << true;
    QTest::newRow("media share") << "/media/press/hot" << true;
    QTest::newRow("run media share") << "/run/media/anna/NAS/hot" << true;
    QTest::newRow("gvfs share") << "/run/user/1000/gvfs/smb-share:server=nas,share=jobs/in" << true;
    QTest::newRow("gvfs mount itself") << "/run/user/1000/gvfs/smb-share:server=nas,share=jobs" << true;
    QTest::newRow("Mac volume") << "/Volumes/Server/hot" << true;
    QTest::newRow("mount root itself") << "/mnt" << false;
    QTest::newRow("mount root with slash") << "/media/" << false;
    QTest::newRow("gvfs root") << "/run/user/1000/gvfs" << false;
    QTest::newRow("other run folder") << "/run/user/1000/doc/x" << false;
    QTest::newRow("local disk") << "/srv/flows/hot" << false;
    QTest::newRow("home") << "/home/anna/hot" << false;
    QTest::newRow("look-alike") << "/mntx/hot" << false;
    QTest::newRow("climbing out") << "/mnt/../srv/hot" << false;
    QTest::newRow("mnt share, short") << "/mnt/share/x" << true;
    QTest::newRow("media disk") << "/media/u/disk" << true;
    QTest::newRow("run media disk") << "/run/media/u/disk" << true;
    QTest::newRow("home, short") << "/home/x" << false;
    QTest::newRow("mnt look-alike") << "/mnt2/x" << false;
    QTest::newRow("media look-alike") << "/mediax" << false;
    QTest::newRow("relative") << "mnt/press" << false;
    QTest::newRow("empty") << "" << false;
}

// The paths are not created anywhere, so the answer has to come from the text of the path alone.
void tst_RemounterThread::serverVolumePaths()
{
    QFETCH(QString, path);
    QFETCH(bool, share);
    QCOMPARE(RemounterThread::isServerVolumePath(path), share);
}

// The same rules with all roots moved below /srv/t. The real /mnt no longer counts then, /srv/tx
// is not taken for /srv/t, and /srv/t/../t2/mnt/share is resolved to /srv/t2/mnt/share, outside
// the folder.
void tst_RemounterThread::mountRootsBelowFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("share");
    QTest::newRow("mnt share below") << "/srv/t/mnt/share/x" << true;
    QTest::newRow("media disk below") << "/srv/t/media/u/disk" << true;
    QTest::newRow("run media below") << "/srv/t/run/media/u/disk" << true;
    QTest::newRow("gvfs below") << "/srv/t/run/user/1000/gvfs/smb-share:server=nas,share=jobs" << true;
    QTest::newRow("mount root below") << "/srv/t/mnt" << false;
    QTest::newRow("real mnt share") << "/mnt/share/x" << false;
    QTest::newRow("look-alike folder") << "/srv/tx/mnt/share/x" << false;
    QTest::newRow("mnt look-alike below") << "/srv/t/mnt2/x" << false;
    QTest::newRow("home below") << "/srv/t/home/x" << false;
    QTest::newRow("climbing out") << "/srv/t/../t2/mnt/share" << false;
}

void tst_RemounterThread::mountRootsBelowFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, share);
    RemounterThread::setMountRootsBelow(QStringLiteral("/srv/t/"));
    // The result is kept and the setting taken back before the comparison, because a failing
    // QCOMPARE returns at once and would leave the moved roots in force for the whole process.
    const bool below = RemounterThread::isServerVolumePath(path);
    RemounterThread::setMountRootsBelow(QString());
    QCOMPARE(below, share);
    // Restored: the roots lie below "/" again.
    QVERIFY(RemounterThread::isServerVolumePath(QStringLiteral("/mnt/share/x")));
}

#include "tst_remounterthread.moc"
