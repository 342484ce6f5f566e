#include "core/files/filehandler.h"
#include "core/files/lefttemporaries.h"
#include "core/jobs/ticketfile_p.h"
#include "core/environment/apppaths.h"
#include "core/metadata/sxml.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include "scripter/tests/privatemounts.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace DVCore;
using TestSupport::exists;
using TestSupport::mode;
using TestSupport::readOrMissing;
using TestSupport::setMtime;
using TestSupport::tree;
using TestSupport::writeFile;
using TestSupport::writeFileOrFail;

namespace {

// Records what the file handler tells its path listeners while it lives.
class Listener
{
public:
    Listener()
    {
        m_id = FileHandler::addPathListener([this](const QString &path, FileHandler::PathEvent e) {
            QMutexLocker locker(&m_mutex);
            (e == FileHandler::PathForgotten ? m_forgotten : m_ignoreCleared).append(path);
        });
    }
    ~Listener() { FileHandler::removePathListener(m_id); }
    QStringList forgotten() const
    {
        QMutexLocker locker(&m_mutex);
        return m_forgotten;
    }
    QStringList ignoreCleared() const
    {
        QMutexLocker locker(&m_mutex);
        return m_ignoreCleared;
    }

private:
    int m_id = 0;
    mutable QMutex m_mutex;
    QStringList m_forgotten;
    QStringList m_ignoreCleared;
};

const QDateTime kTime(QDate(2020, 2, 3), QTime(4, 5, 6));

// Puts two threads' placements in a fixed order. The file handler takes
// the folder lock right before it places an item: the first thread to get
// there waits until the second one has arrived too (so both have written
// what they place), and the second waits until the first has placed its
// item and let go of the lock. Each wait lasts at most ten seconds; later
// arrivals pass.
class Meeting
{
public:
    // Runs on the first thread right after its placement, before the second
    // thread goes on.
    std::function<void()> firstPlaced;

    FileHandler::FolderLock arrive()
    {
        QMutexLocker locker(&m_mutex);
        const int arrival = ++m_arrivals;
        m_changed.wakeAll();
        QDeadlineTimer deadline(10000);
        if (arrival == 1) {
            while (m_arrivals < 2 && m_changed.wait(&m_mutex, deadline)) {
            }
            return FileHandler::FolderLock(static_cast<void *>(this), [this](void *) {
                if (firstPlaced)
                    firstPlaced();
                QMutexLocker locker(&m_mutex);
                m_firstPlaced = true;
                m_changed.wakeAll();
            });
        }
        while (arrival == 2 && !m_firstPlaced && m_changed.wait(&m_mutex, deadline)) {
        }
        return nullptr;
    }
    // Waits until the first thread is at the lock.
    bool waitForFirst()
    {
        QMutexLocker locker(&m_mutex);
        QDeadlineTimer deadline(10000);
        while (m_arrivals < 1 && m_changed.wait(&m_mutex, deadline)) {
        }
        return m_arrivals >= 1;
    }

private:
    QMutex m_mutex; // guards m_arrivals, m_firstPlaced
    QWaitCondition m_changed;
    int m_arrivals = 0;
    bool m_firstPlaced = false;
};

// A folder on another volume than the test's temporary folder, when the
// system has one (/dev/shm is a tmpfs of its own on most systems).
std::unique_ptr<QTemporaryDir> otherVolume(const QString &here)
{
    auto other = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tst_filehandler-XXXXXX"));
    struct stat a, b;
    if (!other->isValid() || ::stat(QFile::encodeName(here).constData(), &a) != 0
        || ::stat(QFile::encodeName(other->path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        return nullptr;
    return other;
}

// The hidden items of a copy or save in progress left in a folder.
QStringList hiddenLeftovers(const QString &folder)
{
    return TestSupport::entries(folder).filter(QRegularExpression("^\\.~#~"));
}

// Records the files and folders flushed to disk (fsync) while a watched
// path still exists: the test program's fsync stands in front of the C
// library's for the whole process.
namespace SyncProbe {
QMutex mutex; // guards the three below
QByteArray watched;
bool recording = false;
QStringList synced;

void start(const QString &path)
{
    QMutexLocker locker(&mutex);
    watched = QFile::encodeName(path);
    synced.clear();
    recording = true;
}

QStringList stop()
{
    QMutexLocker locker(&mutex);
    recording = false;
    return synced;
}
} // namespace SyncProbe

// Makes the test program's renames behave like a file system's that
// refuses something: the RENAME_NOREPLACE flag (EINVAL, as file systems
// without it answer), or any rename from below one folder to below another
// (EXDEV, as two mounts of one device answer). Off unless set.
namespace RenameProbe {
QMutex mutex; // guards the three below
bool refuseFlag = false;
QByteArray fromBelow; // with toBelow: refuse renames between the two
QByteArray toBelow;

void set(bool flag, const QString &from = QString(), const QString &to = QString())
{
    QMutexLocker locker(&mutex);
    refuseFlag = flag;
    fromBelow = from.isEmpty() ? QByteArray() : QFile::encodeName(from) + '/';
    toBelow = to.isEmpty() ? QByteArray() : QFile::encodeName(to) + '/';
}

// The error to answer for a rename, or 0 to let it through.
int refusal(const char *from, const char *to, unsigned flags)
{
    QMutexLocker locker(&mutex);
    if (!fromBelow.isEmpty() && QByteArray(from).startsWith(fromBelow)
        && QByteArray(to).startsWith(toBelow))
        return EXDEV;
    if (refuseFlag && (flags & RENAME_NOREPLACE))
        return EINVAL;
    return 0;
}
} // namespace RenameProbe

// Makes the test program's unlink refuse one path (EBUSY), as a file held
// by another program on some file systems does. Off unless set.
namespace UnlinkProbe {
QMutex mutex; // guards refused
QByteArray refused;

void set(const QString &path)
{
    QMutexLocker locker(&mutex);
    refused = path.isEmpty() ? QByteArray() : QFile::encodeName(path);
}

bool refuses(const char *path)
{
    QMutexLocker locker(&mutex);
    return !refused.isEmpty() && refused == path;
}
} // namespace UnlinkProbe

} // namespace

extern "C" int unlink(const char *path)
{
    using Real = int (*)(const char *);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "unlink"));
    if (UnlinkProbe::refuses(path)) {
        errno = EBUSY;
        return -1;
    }
    return real(path);
}

extern "C" int renameat2(int fromFd, const char *from, int toFd, const char *to, unsigned flags)
{
    using Real = int (*)(int, const char *, int, const char *, unsigned);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat2"));
    if (const int error = RenameProbe::refusal(from, to, flags)) {
        errno = error;
        return -1;
    }
    return real(fromFd, from, toFd, to, flags);
}

extern "C" int rename(const char *from, const char *to)
{
    using Real = int (*)(const char *, const char *);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "rename"));
    if (const int error = RenameProbe::refusal(from, to, 0)) {
        errno = error;
        return -1;
    }
    return real(from, to);
}

extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    {
        QMutexLocker locker(&SyncProbe::mutex);
        struct stat st;
        if (SyncProbe::recording && ::lstat(SyncProbe::watched.constData(), &st) == 0) {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            char target[PATH_MAX];
            const ssize_t n = ::readlink(link, target, sizeof target - 1);
            if (n > 0)
                SyncProbe::synced.append(QFile::decodeName(QByteArray(target, int(n))));
        }
    }
    return real(fd);
}

class tst_FileHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void versionedNameKeepsTheNumber_data();
    void versionedNameKeepsTheNumber();
    void versionOfALongNameFits();

    void saveDomElement_data();
    void saveDomElement();
    void flushToDisk();
    void flushItemToDisk();
    void flushOfMoreFilesThanMayBeOpen();
    void diskCommit_data();
    void diskCommit();
    void commitsWaitingTogetherShareOneSync();
    void writeErrorFailsEveryCommitMadeBeforeIt();
    void saveDomElementKeepsPermissions();
    void saveDomElementWriteFailureKeepsOld();
    void saveSDocument();
    void madeFilesHaveTemporaryNames_data();
    void madeFilesHaveTemporaryNames();

    void removeItems_data();
    void removeItems();
    void removeFolderUsesHiddenNameAndLocks();
    void removeFolderOfLongestName_data();
    void removeFolderOfLongestName();
    void removeDoesNotFollowLinks();
    void removeFileRetries();
    void cleanupFolderWithPattern();
    void freshFolder_data();
    void freshFolder();

    void copyFolderTree();
    void copyReplaces_data();
    void copyReplaces();
    void copyFailureKeepsOld();
    void copyMessages();
    void copyIntoItselfRefused();

    void renameMoves_data();
    void renameMoves();
    void renameRetries_data();
    void renameRetries();
    void renameSingleAttempt();
    void renameMissingSource();
    void renameOntoItself();
    void renameOntoItselfThroughLink_data();
    void renameOntoItselfThroughLink();
    void renameAcrossVolumes();
    void renameFE();
    void concurrentTransfersToOneName_data();
    void concurrentTransfersToOneName();
    void moveIntoFolderNowOnAnotherVolume();
    void moveLeavesNewItemAtSource_data();
    void moveLeavesNewItemAtSource();
    void moveAcrossVolumesSyncsFirst_data();
    void moveAcrossVolumesSyncsFirst();
    void moveOneInodeTwoNames_data();
    void moveOneInodeTwoNames();
    void moveWhenFileSystemRefuses_data();
    void moveWhenFileSystemRefuses();
    void failedMoveAcrossVolumesKeepsOld_data();
    void failedMoveAcrossVolumesKeepsOld();
    void strayCompanionAtFreeNameStays_data();
    void strayCompanionAtFreeNameStays();
    void companionOnTheWay_data();
    void companionOnTheWay();
    void concurrentSaves_data();
    void concurrentSaves();
    void removePathListenerWaitsForCall();
    void listenerRemovesItself();
    void renameAddPrefixFolder();
    void renameAddPrefixLook_data();
    void renameAddPrefixLook();
    void moveLook_data();
    void moveLook();
    void vacatedPathOnlyForOwnRename();
    void copyFromReadonlyAddPrefix();

    void tempPaths();
    void tempFolderDefault();
    void readFile();
    void moveToRecycleBin();
    void moveToRecycleBinLongNames_data();
    void moveToRecycleBinLongNames();
    void setRWPermissions();
    void utf8Names_data();
    void utf8Names();
    void renameToUtf8Name_data();
    void renameToUtf8Name();
    void syncFolder();

private:
    QTemporaryDir *m_dir = nullptr;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void tst_FileHandler::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    FileHandler::setWaitFunction([](int) {});
}

void tst_FileHandler::cleanup()
{
    FileHandler::setWaitFunction({});
    FileHandler::setFolderLocker({});
    delete m_dir;
    m_dir = nullptr;
}

// ---------------------------------------------------------------------------

// A job folder put on the disk as it stands: its folders bottom-up and the
// folder that holds it flushed, a link inside neither followed nor
// failing; an item that is not there is named with the system's reason.
void tst_FileHandler::flushItemToDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString job = dir.filePath(QStringLiteral("job"));
    for (const char *name : {"job/a.pdf", "job/pages/b.pdf", "job/pages/deep/c.pdf", "outside/d.pdf"})
        QVERIFY(TestSupport::writeFile(dir.filePath(QString::fromLatin1(name)), "page"));
    QVERIFY(QDir().mkpath(job + QStringLiteral("/empty")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), job + QStringLiteral("/link")));
    SyncProbe::start(job);
    QString failed = QStringLiteral("none");
    QString cause = QStringLiteral("none");
    QVERIFY(FileHandler::flushItemToDisk(job, &failed, &cause));
    const QStringList synced = SyncProbe::stop();
    QCOMPARE(failed, QStringLiteral("none"));
    QCOMPARE(cause, QStringLiteral("none"));
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const QString &folder : {QStringLiteral("/job"), QStringLiteral("/job/pages"), QStringLiteral("/job/pages/deep"),
                                  QStringLiteral("/job/empty"), QString()})
        QVERIFY2(synced.contains(root + folder), qPrintable(folder + QStringLiteral(" not flushed: ") + synced.join(' ')));
    QVERIFY(!synced.contains(root + QStringLiteral("/outside")));
    // The empty folder comes before the folder holding it.
    QVERIFY(synced.indexOf(root + QStringLiteral("/job/empty")) < synced.lastIndexOf(root));
    // A single file: its folder holds its name.
    QVERIFY(FileHandler::flushItemToDisk(job + QStringLiteral("/a.pdf"), &failed, &cause));
    const QString gone = dir.filePath(QStringLiteral("gone"));
    QVERIFY(!FileHandler::flushItemToDisk(gone, &failed, &cause));
    QCOMPARE(failed, gone);
    QCOMPARE(cause, QString::fromLocal8Bit(std::strerror(ENOENT)));
    QString why;
    QVERIFY(!FileHandler::syncFolder(gone, &why));
    QCOMPARE(why, QString::fromLocal8Bit(std::strerror(ENOENT)));
}

void tst_FileHandler::flushOfMoreFilesThanMayBeOpen()
{
    // A folder job may hold more files than the process may have open at
    // once, and uploads are flushed side by side: the flush holds few open.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString job = dir.filePath(QStringLiteral("job"));
    for (int i = 0; i < 300; ++i)
        QVERIFY(TestSupport::writeFile(job + QStringLiteral("/part-%1.txt").arg(i), "part"));
    struct rlimit before;
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
    struct rlimit low = before;
    low.rlim_cur = 128;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    QString failed;
    QString cause;
    const bool flushed = FileHandler::flushItemToDisk(job, &failed, &cause);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &before) == 0);
    QVERIFY2(flushed, qPrintable(failed + QStringLiteral(": ") + cause));
}

void tst_FileHandler::flushToDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    for (const char *name : {"a.ijt", "b.ijt", "sub/c.ijt"}) {
        files << dir.filePath(QString::fromLatin1(name));
        QVERIFY(TestSupport::writeFile(files.last(), "ticket"));
    }
    QString failed = QStringLiteral("none");
    QVERIFY(FileHandler::flushToDisk(files, &failed));
    QCOMPARE(failed, QStringLiteral("none"));
    QVERIFY(FileHandler::flushToDisk(QStringList()));
    // A file gone meanwhile: named, and the others flushed all the same.
    const QString gone = dir.filePath(QStringLiteral("gone.ijt"));
    QVERIFY(!FileHandler::flushToDisk(QStringList{files.first(), gone, files.last()}, &failed));
    QCOMPARE(failed, gone);
    QCOMPARE(TestSupport::readFile(files.last()), QByteArray("ticket"));
}

namespace {

// Where a commit syncs the file system as a whole: a local ext2/3/4, XFS or
// Btrfs on Linux 5.8 or later.
bool syncedAsAWhole(const QString &folder)
{
    struct utsname name;
    int major = 0;
    int minor = 0;
    if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2
        || (major < 5 || (major == 5 && minor < 8)))
        return false;
    struct statfs fs;
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    const long type = long(fs.f_type);
    return type == 0xEF53 || type == 0x58465342 || type == long(0x9123683E);
}

// What the commits' whole-file-system syncs tell the test: how many
// commits each served. The first sync is held until `s_holdUntil` commits
// wait (the one that runs it among them), so that the others come while it
// runs.
std::mutex s_syncsMutex;
std::vector<int> s_served;
int s_holdUntil = 0;

void watchWholeSync(int served)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> locker(s_syncsMutex);
        first = s_served.empty();
        s_served.push_back(served);
    }
    if (!first)
        return;
    QDeadlineTimer deadline(60000);
    while (FileHandler::DiskCommit::waitingForWholeSync() < s_holdUntil && !deadline.hasExpired())
        QThread::msleep(1);
}

std::vector<int> wholeSyncsServed()
{
    std::lock_guard<std::mutex> locker(s_syncsMutex);
    return s_served;
}

// Watches the syncs from now until it goes.
struct WholeSyncWatch
{
    explicit WholeSyncWatch(int holdUntil)
    {
        {
            std::lock_guard<std::mutex> locker(s_syncsMutex);
            s_served.clear();
            s_holdUntil = holdUntil;
        }
        FileHandler::DiskCommit::setWholeSyncWatcher(watchWholeSync);
    }
    ~WholeSyncWatch() { FileHandler::DiskCommit::setWholeSyncWatcher(nullptr); }
};

// `count` files of `size` bytes named `<folder>/<stem><n>.ijt`, written
// whole; their paths.
QStringList writeGroup(const QString &folder, const QString &stem, int count, int size)
{
    QStringList paths;
    const QByteArray text(size, 'x');
    for (int i = 0; i < count; ++i) {
        const QString file = folder + QLatin1Char('/') + stem + QString::number(i) + QStringLiteral(".ijt");
        if (!writeFile(file, text))
            return QStringList();
        paths << file;
    }
    return paths;
}

} // namespace

void tst_FileHandler::diskCommit_data()
{
    // "shm:" names a file on the shared-memory file system, another file
    // system than the commit's folder (its files are flushed one by one).
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("committed");
    QTest::addColumn<QString>("failed"); // empty: the commit succeeds
    QTest::newRow("nothing") << QStringList() << QStringList() << QString();
    QTest::newRow("one folder and below")
        << QStringList{"a.ijt", "b.ijt", "sub/c.ijt"} << QStringList{"a.ijt", "b.ijt", "sub/c.ijt"}
        << QString();
    QTest::newRow("a file gone") << QStringList{"a.ijt", "b.ijt"}
                                 << QStringList{"a.ijt", "gone.ijt", "b.ijt", "gone2.ijt"}
                                 << "gone.ijt";
    QTest::newRow("another file system")
        << QStringList{"a.ijt", "shm:b.ijt"} << QStringList{"a.ijt", "shm:b.ijt"} << QString();
    QTest::newRow("gone from another file system")
        << QStringList{"a.ijt"} << QStringList{"a.ijt", "shm:gone.ijt"} << "shm:gone.ijt";
    // As many as a whole-file-system sync is for.
    QStringList many;
    for (int i = 0; i < int(FileHandler::DiskCommit::kWholeSyncFrom); ++i)
        many << QStringLiteral("m%1.ijt").arg(i);
    QTest::newRow("many") << many << many << QString();
    QStringList manyGone = many;
    manyGone.insert(3, QStringLiteral("gone.ijt"));
    QTest::newRow("many, one gone") << many << manyGone << "gone.ijt";
    QTest::newRow("many, one on another file system")
        << many + QStringList{"shm:b.ijt"} << many + QStringList{"shm:b.ijt"} << QString();
}

void tst_FileHandler::diskCommit()
{
    QFETCH(QStringList, written);
    QFETCH(QStringList, committed);
    QFETCH(QString, failed);
    const QString local = m_dir->filePath(QStringLiteral("tickets"));
    QVERIFY(QDir().mkpath(local + QStringLiteral("/sub")));
    std::unique_ptr<QTemporaryDir> shm;
    const auto pathOf = [&](const QString &name) {
        if (!name.startsWith(QLatin1String("shm:")))
            return local + QLatin1Char('/') + name;
        return shm->filePath(name.mid(4));
    };
    const bool usesShm = (written + committed).join(QLatin1Char(' ')).contains(QLatin1String("shm:"));
    if (usesShm) {
        if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            QSKIP("no shared-memory file system");
        shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tst_filehandler-XXXXXX"));
        QVERIFY(shm->isValid());
    }

    // Made before the files are written, as its callers do.
    FileHandler::DiskCommit commit(local);
    for (const QString &name : std::as_const(written))
        QVERIFY(writeFile(pathOf(name), "ticket " + name.toUtf8()));
    QStringList paths;
    for (const QString &name : std::as_const(committed))
        paths << pathOf(name);
    // A few files are flushed one by one: the sync of the whole file system
    // would wait for what others left unwritten on it.
    QCOMPARE(commit.syncsFileSystem(paths.size()),
             syncedAsAWhole(local) && paths.size() >= FileHandler::DiskCommit::kWholeSyncFrom);
    QVERIFY(!commit.syncsFileSystem(1));
    QString named = QStringLiteral("none");
    QCOMPARE(commit.commit(paths, &named), failed.isEmpty());
    QCOMPARE(named, failed.isEmpty() ? QStringLiteral("none") : pathOf(failed));
    // A failure takes nothing away: the files written are there as written.
    for (const QString &name : std::as_const(written))
        QCOMPARE(TestSupport::readFile(pathOf(name)), "ticket " + name.toUtf8());

    // On a file system that is not synced as a whole, every file is flushed
    // on its own, with the same outcome.
    if (shm) {
        FileHandler::DiskCommit onShm(shm->path());
        QVERIFY(!onShm.syncsFileSystem(paths.size()));
        named = QStringLiteral("none");
        QCOMPARE(onShm.commit(paths, &named), failed.isEmpty());
        QCOMPARE(named, failed.isEmpty() ? QStringLiteral("none") : pathOf(failed));
    }
}

// Commits of one file system that wait while a sync of it runs take the
// next one together: four groups committed on four threads at once, the
// first sync held until all four wait, are put on the disk by two syncs.
void tst_FileHandler::commitsWaitingTogetherShareOneSync()
{
    const QString local = path(QStringLiteral("tickets"));
    QVERIFY(QDir().mkpath(local));
    if (!syncedAsAWhole(local))
        QSKIP("the folder's file system is not synced as a whole here");
    constexpr int kGroups = 4;
    const int files = int(FileHandler::DiskCommit::kWholeSyncFrom);
    // Made before the files are written, as its callers do.
    std::vector<std::unique_ptr<FileHandler::DiskCommit>> commits;
    std::vector<QStringList> groups;
    for (int i = 0; i < kGroups; ++i) {
        commits.push_back(std::make_unique<FileHandler::DiskCommit>(local));
        groups.push_back(writeGroup(local, QStringLiteral("g%1-").arg(i), files, 100));
        QCOMPARE(groups.back().size(), files);
    }
    const WholeSyncWatch watch(kGroups);
    std::atomic<int> committed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kGroups; ++i) {
        threads.emplace_back([&commits, &groups, &committed, i] {
            if (commits[size_t(i)]->commit(groups[size_t(i)]))
                ++committed;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(committed.load(), kGroups);
    // The first sync began before the others came: it served its own
    // commit; the next served the three that waited for it.
    QCOMPARE(wholeSyncsServed(), (std::vector<int>{1, kGroups - 1}));
    QCOMPARE(FileHandler::DiskCommit::waitingForWholeSync(), 0);
    // A commit of its own afterwards runs a sync of its own.
    FileHandler::DiskCommit alone(local);
    const QStringList more = writeGroup(local, QStringLiteral("alone"), files, 100);
    QVERIFY(alone.commit(more));
    QCOMPARE(wholeSyncsServed(), (std::vector<int>{1, kGroups - 1, 1}));
}

// The disk can't take the files written (an ext4 file system on a loop
// device whose backing file lies on a small tmpfs: the page cache takes
// them, their writes to the disk fail). A sync that meets the error fails
// every commit made before it ended: the two it served, and one whose
// files were written before it that commits once the disk has room again,
// by a sync that itself meets no error. A commit made afterwards succeeds.
void tst_FileHandler::writeErrorFailsEveryCommitMadeBeforeIt()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    if (!ScripterTests::haveLoopDisks())
        QSKIP("losetup or mkfs.ext4 is missing");
    const QString backing = path(QStringLiteral("backing"));
    const QString disk = path(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(backing) && QDir().mkpath(disk));
    QVERIFY(ScripterTests::mountSmall(backing, 8 * 1024));
    QString loop;
    const auto release = qScopeGuard([&] {
        ScripterTests::unmount(disk); // where it was mounted
        if (!loop.isEmpty())
            ScripterTests::run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
        ScripterTests::unmount(backing);
    });
    // No journal: a failed write of the file system's own blocks leaves it
    // writable, so that the disk can come back.
    const QString why = ScripterTests::mountLoopExt4(
        backing + QStringLiteral("/disk.img"), 256,
        {QStringLiteral("-O"), QStringLiteral("^has_journal"), QStringLiteral("-E"),
         QStringLiteral("lazy_itable_init=1,nodiscard")},
        disk, {QStringLiteral("errors=continue")}, loop);
    if (why.startsWith(ScripterTests::kNoLoopDevice))
        QSKIP(qPrintable(why));
    QCOMPARE(why, QString());
    const QString tickets = disk + QStringLiteral("/tickets");
    QVERIFY(QDir().mkpath(tickets));
    if (!syncedAsAWhole(tickets))
        QSKIP("the file system is not synced as a whole here");

    const int files = int(FileHandler::DiskCommit::kWholeSyncFrom);
    auto first = std::make_unique<FileHandler::DiskCommit>(tickets);
    auto second = std::make_unique<FileHandler::DiskCommit>(tickets);
    auto later = std::make_unique<FileHandler::DiskCommit>(tickets);
    QVERIFY(first->syncsFileSystem(files));
    // More than the backing tmpfs holds, and a few small ones.
    const QStringList big = writeGroup(tickets, QStringLiteral("big"), files, 1024 * 1024);
    const QStringList small = writeGroup(tickets, QStringLiteral("small"), files, 100);
    const QStringList written = writeGroup(tickets, QStringLiteral("later"), files, 100);
    QVERIFY(!big.isEmpty() && !small.isEmpty() && !written.isEmpty());

    // The two commit at once: one runs the sync, the other waits for the
    // next one.
    const WholeSyncWatch watch(2);
    QString firstFailed;
    QString secondFailed;
    bool firstOk = true;
    bool secondOk = true;
    std::thread a([&] { firstOk = first->commit(big, &firstFailed); });
    std::thread b([&] { secondOk = second->commit(small, &secondFailed); });
    a.join();
    b.join();
    QVERIFY(!firstOk);
    QVERIFY(!secondOk);
    QCOMPARE(firstFailed, tickets);
    QCOMPARE(secondFailed, tickets);
    QCOMPARE(wholeSyncsServed().front(), 1);

    // Room again: what is written from now on reaches the disk.
    QCOMPARE(ScripterTests::run(QStringLiteral("mount"), {"-o", "remount,size=1g", backing}), QString());
    QString laterFailed;
    QVERIFY(!later->commit(written, &laterFailed));
    QCOMPARE(laterFailed, tickets);
    first.reset();
    second.reset();
    later.reset();

    FileHandler::DiskCommit afterwards(tickets);
    const QStringList fine = writeGroup(tickets, QStringLiteral("fine"), files, 100);
    QVERIFY(!fine.isEmpty());
    QString none = QStringLiteral("none");
    QVERIFY(afterwards.commit(fine, &none));
    QCOMPARE(none, QStringLiteral("none"));
}

void tst_FileHandler::saveDomElement_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::newRow("new file") << "none" << true << QString();
    QTest::newRow("replace") << "old" << true << QString();
    QTest::newRow("leftover temporary") << "leftover" << true << QString();
    QTest::newRow("leftover link") << "leftover link" << true << QString();
    QTest::newRow("target is a folder") << "folder" << false
                                        << "ReplaceFile failed. Try to remove and rename";
    QTest::newRow("parent is a file") << "parent file" << false << "Failed save xml file: ";
}

void tst_FileHandler::saveDomElement()
{
    QFETCH(QString, setup);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QString target = path("ticket.xml");
    const QString temp = path(".~#~ticket.xml");
    if (setup == "old")
        QVERIFY(writeFile(target, "<old/>"));
    if (setup == "leftover")
        QVERIFY(writeFile(temp, "<half"));
    if (setup == "leftover link") {
        QVERIFY(writeFile(path("victim"), "keep"));
        QVERIFY(QFile::link(path("victim"), temp));
    }
    if (setup == "folder")
        QVERIFY(writeFile(target + "/inside", "x"));
    if (setup == "parent file") {
        QVERIFY(writeFile(path("file"), "x"));
        target = path("file/ticket.xml");
    }
    QDomDocument doc;
    QDomElement root = doc.createElement("ticket");
    root.appendChild(doc.createElement("job"));
    doc.appendChild(root);

    TestSupport::LogCapture capture;
    QCOMPARE(FileHandler::saveDomElement(doc, target), ok);
    if (ok) {
        QCOMPARE(readOrMissing(target), doc.toByteArray(4));
        QVERIFY(!exists(temp));
    } else {
        const QStringList asserts = capture.operations(SevAssert);
        QVERIFY2(!asserts.isEmpty() && asserts.first().startsWith(message),
                 qPrintable(capture.dump()));
        QCOMPARE(capture.messages().first().argument, QString("FileHandler::saveDomElement"));
    }
    if (setup == "folder")
        QCOMPARE(readOrMissing(target + "/inside"), QByteArray("x")); // the old item stays
    if (setup == "leftover link")
        QCOMPARE(readOrMissing(path("victim")), QByteArray("keep")); // nothing written through
}

void tst_FileHandler::saveDomElementKeepsPermissions()
{
    const QString target = path("secret.xml");
    QVERIFY(writeFile(target, "<old/>"));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    QDomDocument doc;
    doc.appendChild(doc.createElement("settings"));
    QVERIFY(FileHandler::saveDomElement(doc, target));
    QCOMPARE(mode(target), 0600);
}

void tst_FileHandler::saveDomElementWriteFailureKeepsOld()
{
    // A file size limit makes the write fail also for root.
    const QString target = path("ticket.xml");
    QVERIFY(writeFile(target, "<old/>"));
    QDomDocument doc;
    QDomElement root = doc.createElement("ticket");
    root.setAttribute("data", QString(100000, 'x'));
    doc.appendChild(root);
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TestSupport::LogCapture capture;
    const bool ok = FileHandler::saveDomElement(doc, target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    QVERIFY(!ok);
    QCOMPARE(readOrMissing(target), QByteArray("<old/>"));
    QVERIFY(!exists(path(".~#~ticket.xml")));
    QVERIFY(capture.operations(SevAssert).first().startsWith(
        "Failed save xml file: " + target + " Error setring: "));
}

void tst_FileHandler::saveSDocument()
{
    const QString target = path("data.xml");
    QVERIFY(writeFile(target, "<old/>"));
    SDocument empty(path("missing.xml")); // no tree: its save fails
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::saveDomElement(empty, target));
    QVERIFY(capture.contains(SevAssert, "Failed save xml file with libxml: " + target,
                             "FileHandler::saveDomElement"));
    QCOMPARE(readOrMissing(target), QByteArray("<old/>"));

    SDocument doc;
    QVERIFY(doc.setContent("<dataset><a>1</a></dataset>", true));
    QVERIFY(FileHandler::saveDomElement(doc, target));
    QVERIFY(readOrMissing(target).contains("<a>1</a>"));
    QVERIFY(!exists(path(".~#~data.xml")));
}

void tst_FileHandler::madeFilesHaveTemporaryNames_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("XML save, Qt's tree") << "qt";
    QTest::newRow("XML save, libxml's tree") << "libxml";
    QTest::newRow("ticket replaced") << "ticket";
    QTest::newRow("look whether the folder ignores case") << "case";
}

// Every file a writer makes beside its target on the way has the name of a
// temporary: a kill before it is renamed or removed again leaves nothing
// the clean-ups of the next start (and of a watched folder's first
// listing) don't take. A file of any other name would stay in a shop's
// folder for good, or be taken for a job.
void tst_FileHandler::madeFilesHaveTemporaryNames()
{
    QFETCH(QString, writer);
    const QString folder = path("made");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + "/00001.ijt";
    QVERIFY(writeFile(target, "<old/>")); // replaced by each writer but the case look
    // What the writer makes in the folder, as the folder's watcher hears it.
    TestSupport::MadeNames made(folder);
    QVERIFY(made.isValid());
    if (writer == "qt") {
        QDomDocument doc;
        doc.appendChild(doc.createElement("new"));
        QVERIFY(FileHandler::saveDomElement(doc, target));
    } else if (writer == "libxml") {
        SDocument doc;
        QVERIFY(doc.setContent("<new/>", true));
        QVERIFY(FileHandler::saveDomElement(doc, target));
    } else if (writer == "ticket") {
        QString failure;
        bool folderMissing = false;
        QVERIFY2(TicketFile::write(target, "<new/>", true, true, failure, folderMissing),
                 qPrintable(failure));
    } else {
        QVERIFY(!JobNames::folderIgnoresCase(folder));
    }
    if (writer != "case")
        QVERIFY(readOrMissing(target).contains("<new/>"));
    const QStringList names = made.names();
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QVERIFY2(LeftTemporaries::isTemporaryName(QFile::encodeName(name).constData()),
                 qPrintable(name));
    QCOMPARE(TestSupport::entries(folder), QStringList{"00001.ijt"});
}

// ---------------------------------------------------------------------------

void tst_FileHandler::removeItems_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("notify");
    QTest::newRow("file") << "file" << true;
    QTest::newRow("file quiet") << "file" << false;
    QTest::newRow("companion itself") << "companion" << true;
    QTest::newRow("empty folder") << "empty" << true;
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("read-only content") << "readonly" << true;
    QTest::newRow("missing") << "missing" << true;
    QTest::newRow("dangling link") << "link" << true;
}

void tst_FileHandler::removeItems()
{
    QFETCH(QString, kind);
    QFETCH(bool, notify);
    QString target = path("job.pdf");
    if (kind == "file" || kind == "companion") {
        QVERIFY(writeFile(target, "pdf"));
        QVERIFY(writeFile(path("._job.pdf"), "companion"));
        if (kind == "companion")
            target = path("._job.pdf");
    } else if (kind == "empty") {
        target = path("Job");
        QDir().mkpath(target);
    } else if (kind == "folder" || kind == "readonly") {
        target = path("Job folder");
        QVERIFY(writeFile(target + "/a.pdf", "a"));
        QVERIFY(writeFile(target + "/.hidden", "h"));
        QVERIFY(writeFile(target + "/Sub/b.pdf", "b"));
        if (kind == "readonly") {
            QFile::setPermissions(target + "/Sub/b.pdf", QFile::ReadOwner);
            QFile::setPermissions(target + "/Sub", QFile::ReadOwner | QFile::ExeOwner);
            QFile::setPermissions(target, QFile::ReadOwner);
        }
    } else if (kind == "link") {
        QVERIFY(QFile::link(path("nowhere"), target));
    }
    Listener listener;
    TestSupport::LogCapture capture;
    QVERIFY(FileHandler::remove(target, notify));
    QVERIFY(!exists(target));
    if (kind == "file")
        QVERIFY(!exists(path("._job.pdf"))); // the companion goes along
    if (kind == "companion")
        QVERIFY(exists(path("job.pdf")));
    if (kind == "missing") {
        QVERIFY(capture.contains(SevDebug, "File does not exists: " + target, "FileHandler::remove"));
        QVERIFY(listener.forgotten().isEmpty());
    } else {
        QCOMPARE(listener.forgotten().contains(target), notify);
        QVERIFY2(capture.operations(SevAssert).isEmpty(), qPrintable(capture.dump()));
    }
    QCOMPARE(tree(m_dir->path()), kind == "companion" ? QStringList{"job.pdf"} : QStringList());
}

void tst_FileHandler::removeFolderUsesHiddenNameAndLocks()
{
    const QString folder = path("Job folder");
    QVERIFY(writeFile(folder + "/a.pdf", "a"));
    QStringList locked;
    FileHandler::setFolderLocker([&locked](const QString &p) {
        locked.append(p);
        return FileHandler::FolderLock(); // no watch folder: nothing to hold
    });
    Listener listener;
    QVERIFY(FileHandler::remove(folder, true));
    QVERIFY(!exists(folder));
    // The content went from inside the hidden delete name.
    const QRegularExpression hidden("/\\.~#~_del_Job fol\\d{1,2}/a\\.pdf$");
    bool seen = false;
    for (const QString &p : listener.forgotten())
        seen = seen || hidden.match(p).hasMatch();
    QVERIFY2(seen, qPrintable(listener.forgotten().join('\n')));
    // The parent's watch folder is locked around the rename and the removal.
    QCOMPARE(locked, QStringList({m_dir->path(), m_dir->path()}));
    QVERIFY(tree(m_dir->path()).isEmpty());
}

void tst_FileHandler::removeFolderOfLongestName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("255 ascii bytes") << QString(255, QLatin1Char('F'));
    QTest::newRow("248 bytes") << QString(248, QLatin1Char('G'));
    QTest::newRow("255 bytes, two-byte letters") << QString(127, QChar(0xE9)) + QLatin1Char('x');
}

void tst_FileHandler::removeFolderOfLongestName()
{
    // The hidden name the removal goes through is longer than the folder's
    // own: it is made to fit, and the folder goes whatever its name's length.
    QFETCH(QString, name);
    QCOMPARE(QFile::encodeName(name).size() <= 255, true);
    const QString folder = path(name);
    QVERIFY(writeFile(folder + "/a.pdf", "a"));
    QVERIFY(writeFile(folder + "/sub/b.pdf", "b"));
    QVERIFY(FileHandler::remove(folder, true));
    QVERIFY(!exists(folder));
    QVERIFY2(tree(m_dir->path()).isEmpty(), qPrintable(tree(m_dir->path()).join('\n')));
}

void tst_FileHandler::removeDoesNotFollowLinks()
{
    QVERIFY(writeFile(path("outside/keep.pdf"), "keep"));
    QVERIFY(writeFile(path("Job/a.pdf"), "a"));
    QVERIFY(QFile::link(path("outside"), path("Job/link")));
    QVERIFY(QDir().mkpath(path("Job/Sub")));
    QVERIFY(QFile::link(path("Job"), path("Job/Sub/loop")));
    QVERIFY(FileHandler::remove(path("Job"), false));
    QVERIFY(!exists(path("Job")));
    QCOMPARE(readOrMissing(path("outside/keep.pdf")), QByteArray("keep"));
}

void tst_FileHandler::removeFileRetries()
{
    // A file that can't go: missing for removeFile (unlike remove).
    QList<int> waits;
    FileHandler::setWaitFunction([&waits](int ms) { waits.append(ms); });
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::removeFile(path("absent.pdf")));
    QCOMPARE(waits, QList<int>(20, 500));
    const QStringList asserts = capture.operations(SevAssert);
    QCOMPARE(asserts.size(), 21);
    QVERIFY(asserts.at(0).startsWith("Failed to delete file. Will try again after an interval. "
                                     "( Attempt number 0) : "
                                     + path("absent.pdf") + ". "));
    QVERIFY(asserts.at(19).contains("( Attempt number 19) : "));
    QCOMPARE(asserts.at(20), "Failed to remove file: " + path("absent.pdf"));
}

void tst_FileHandler::cleanupFolderWithPattern()
{
    QVERIFY(writeFile(path("F/a.tmp"), "1"));
    QVERIFY(writeFile(path("F/b.pdf"), "2"));
    QVERIFY(writeFile(path("F/.c.tmp"), "3"));
    QVERIFY(FileHandler::cleanupFolder(path("F"), QRegularExpression("\\.tmp")));
    QCOMPARE(tree(path("F")), QStringList{"b.pdf"});
    QVERIFY(FileHandler::cleanupFolder(path("F")));
    QVERIFY(QFileInfo(path("F")).isDir());
    QVERIFY(tree(path("F")).isEmpty());
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::cleanupFolder(path("none")));
    QVERIFY(capture.contains(SevAssert, "Can't find folder: " + path("none"),
                             "FileHandler::cleanupFolder"));
}

void tst_FileHandler::freshFolder_data()
{
    // What stands at the job folder's path before the call; whether the
    // call gives an empty folder there.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("made");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("left by a run cut short") << "leftover" << true;
    QTest::newRow("a link to a folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("no parent folder") << "orphan" << false;
}

void tst_FileHandler::freshFolder()
{
    QFETCH(QString, before);
    QFETCH(bool, made);
    // Outside the job folder: what a link in it or in its place points at.
    QVERIFY(writeFile(path("outside/keep.pdf"), "k"));
    QString job = path("temp/_0001A_JobFolder");
    QVERIFY(QDir().mkpath(path("temp")));
    if (before == "leftover") {
        QVERIFY(writeFile(job + "/Output/part.pdf", "half"));
        QVERIFY(writeFile(job + "/.hidden", "h"));
        QVERIFY(QFile::link(path("outside"), job + "/Input"));
    } else if (before == "link") {
        QVERIFY(QFile::link(path("outside"), job));
    } else if (before == "file") {
        QVERIFY(writeFile(job, "a file"));
    } else if (before == "orphan") {
        job = path("gone/_0001A_JobFolder");
    }
    QCOMPARE(FileHandler::freshFolder(job), made);
    const QFileInfo info(job);
    if (made) {
        QVERIFY(info.isDir() && !info.isSymLink());
        QVERIFY(tree(job).isEmpty());
    } else if (before == "link") {
        QVERIFY(info.isSymLink());
    } else if (before == "file") {
        QCOMPARE(TestSupport::readFile(job), QByteArray("a file"));
    } else {
        QVERIFY(!QFileInfo::exists(path("gone")));
    }
    // Nothing outside the job folder went.
    QCOMPARE(tree(path("outside")), QStringList{"keep.pdf"});
}

// ---------------------------------------------------------------------------

void tst_FileHandler::copyFolderTree()
{
    const QString src = path("src/Job");
    QVERIFY(writeFile(src + "/a.pdf", "a"));
    QVERIFY(writeFile(src + "/.hidden", "h"));
    QVERIFY(writeFile(src + "/._a.pdf", "companion inside"));
    QVERIFY(writeFile(src + "/Sub/b.bin", QByteArray(300000, 'b')));
    QVERIFY(writeFile(path("outside/secret"), "s"));
    QVERIFY(QFile::link(path("outside"), src + "/link"));
    QVERIFY(writeFile(path("src/._Job"), "folder companion"));
    QFile::setPermissions(src + "/a.pdf", QFile::ReadOwner | QFile::ReadGroup);
    for (const QString &f : {src + "/a.pdf", src + "/Sub/b.bin", src + "/Sub", src})
        setMtime(f, kTime.toSecsSinceEpoch());

    QDir().mkpath(path("dest"));
    QString finalPath;
    Listener listener;
    QVERIFY(FileHandler::copy(src, path("dest/Job"), finalPath, QString(), nullptr));
    QCOMPARE(finalPath, path("dest/Job"));
    QCOMPARE(tree(path("dest")), QStringList({"._Job", "Job", "Job/._a.pdf", "Job/.hidden",
                                              "Job/Sub", "Job/Sub/b.bin", "Job/a.pdf",
                                              "Job/link"}));
    QCOMPARE(readOrMissing(path("dest/Job/Sub/b.bin")), QByteArray(300000, 'b'));
    QCOMPARE(readOrMissing(path("dest/._Job")), QByteArray("folder companion"));
    // The link is copied as a link, not followed.
    QCOMPARE(QFileInfo(path("dest/Job/link")).symLinkTarget(), path("outside"));
    for (const char *f : {"Job", "Job/Sub", "Job/a.pdf", "Job/Sub/b.bin"})
        QCOMPARE(QFileInfo(path("dest/") + QLatin1String(f)).lastModified(), kTime);
    QCOMPARE(mode(path("dest/Job/a.pdf")), 0440);
    QVERIFY(listener.forgotten().isEmpty());
    QVERIFY(exists(src)); // a copy leaves its source
}

void tst_FileHandler::copyReplaces_data()
{
    QTest::addColumn<bool>("sourceCompanion");
    QTest::addColumn<bool>("folders");
    QTest::newRow("file, companion follows") << true << false;
    QTest::newRow("file, stale companion goes") << false << false;
    QTest::newRow("folder over folder") << false << true;
}

void tst_FileHandler::copyReplaces()
{
    QFETCH(bool, sourceCompanion);
    QFETCH(bool, folders);
    const QString src = path("src/job.pdf");
    const QString dest = path("dest/job.pdf");
    if (folders) {
        QVERIFY(writeFile(src + "/new.txt", "new"));
        QVERIFY(writeFile(dest + "/old.txt", "old"));
    } else {
        QVERIFY(writeFile(src, "new"));
        QVERIFY(writeFile(dest, "old"));
    }
    if (sourceCompanion)
        QVERIFY(writeFile(path("src/._job.pdf"), "new companion"));
    QVERIFY(writeFile(path("dest/._job.pdf"), "old companion"));
    QVERIFY(writeFile(path("dest/.~#~job.pdf"), "leftover"));
    Listener listener;
    TestSupport::LogCapture capture;
    QVERIFY(FileHandler::copy(src, dest));
    if (folders) {
        QCOMPARE(tree(dest), QStringList{"new.txt"});
    } else {
        QCOMPARE(readOrMissing(dest), QByteArray("new"));
    }
    if (sourceCompanion)
        QCOMPARE(readOrMissing(path("dest/._job.pdf")), QByteArray("new companion"));
    else
        QVERIFY(!exists(path("dest/._job.pdf")));
    QVERIFY(!exists(path("dest/.~#~job.pdf")));
    QVERIFY(listener.forgotten().contains(dest)); // the replaced item is forgotten
    QVERIFY(capture.contains(SevDebug,
                             (folders ? "Destination 'hidden' directory already exists: "
                                      : "Temporary 'hidden' file already exists: ")
                                 + path("dest/.~#~job.pdf")));
}

void tst_FileHandler::copyFailureKeepsOld()
{
    // A folder with a named pipe can't be copied (also not by root).
    const QString src = path("src/Job");
    QVERIFY(writeFile(src + "/a.pdf", "a"));
    QCOMPARE(::mkfifo(QFile::encodeName(src + "/pipe").constData(), 0600), 0);
    QVERIFY(writeFile(path("dest/Job/old.pdf"), "old"));
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::copy(src, path("dest/Job")));
    // The message names the system's reason after the hidden name.
    const QStringList asserted = capture.operations(SevAssert);
    QVERIFY2(std::any_of(asserted.cbegin(), asserted.cend(),
                         [](const QString &op) { return op.startsWith("Can't copy directory: .~#~Job. "); }),
             qPrintable(asserted.join('\n')));
    QCOMPARE(tree(path("dest")), QStringList({"Job", "Job/old.pdf"}));
}

void tst_FileHandler::copyMessages()
{
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::copy(path("none"), path("x")));
    QVERIFY(capture.contains(SevAssert, "File does not exists: " + path("none"), "FileHandler::copy"));
    QVERIFY(writeFile(path("a.pdf"), "a"));
    QVERIFY(!FileHandler::copy(path("a.pdf"), path("nofolder/a.pdf")));
    QVERIFY(capture.contains(SevAssert,
                             "Can't copy file: " + path("nofolder/.~#~a.pdf") + ". No such file or directory",
                             "FileHandler::copyFile"));
    // A source without the user's read permission gets it first.
    QFile::setPermissions(path("a.pdf"), QFile::WriteOwner);
    QVERIFY(FileHandler::copy(path("a.pdf"), path("b.pdf")));
    QCOMPARE(mode(path("a.pdf")), 0600);
    QCOMPARE(readOrMissing(path("b.pdf")), QByteArray("a"));
}

void tst_FileHandler::copyIntoItselfRefused()
{
    QVERIFY(writeFile(path("Job/a.pdf"), "a"));
    QVERIFY(!FileHandler::copy(path("Job"), path("Job/Inner")));
    QCOMPARE(tree(path("Job")), QStringList{"a.pdf"});
}

// ---------------------------------------------------------------------------

void tst_FileHandler::renameMoves_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("readOnly"); // the source lacks its owner's write permission
    QTest::newRow("file") << false << false << false;
    QTest::newRow("file over file") << false << true << false;
    QTest::newRow("folder") << true << false << false;
    QTest::newRow("folder over folder") << true << true << false;
    QTest::newRow("read-only file") << false << false << true;
    QTest::newRow("read-only file over file") << false << true << true;
    QTest::newRow("read-only folder over folder") << true << true << true;
}

void tst_FileHandler::renameMoves()
{
    QFETCH(bool, folder);
    QFETCH(bool, existing);
    QFETCH(bool, readOnly);
    const QString src = path("in/job");
    const QString dest = path("out/job");
    if (folder)
        QVERIFY(writeFile(src + "/a.pdf", "new"));
    else
        QVERIFY(writeFile(src, "new"));
    if (readOnly) {
        QVERIFY(QFile::setPermissions(src, folder ? QFile::ReadOwner | QFile::ExeOwner
                                                  : QFile::ReadOwner));
    }
    QVERIFY(writeFile(path("in/._job"), "companion"));
    QDir().mkpath(path("out"));
    if (existing)
        QVERIFY(writeFile(folder ? dest + "/old.pdf" : dest, "old"));
    QStringList locked;
    FileHandler::setFolderLocker([&locked](const QString &p) {
        locked.append(p);
        return FileHandler::FolderLock();
    });
    Listener listener;
    QString finalPath;
    QVERIFY(FileHandler::rename(src, dest, finalPath, QString(), true, nullptr));
    QCOMPARE(finalPath, dest);
    QVERIFY(!exists(src));
    QVERIFY(!exists(path("in/._job")));
    QCOMPARE(readOrMissing(path("out/._job")), QByteArray("companion"));
    if (folder)
        QCOMPARE(tree(dest), QStringList{"a.pdf"});
    else
        QCOMPARE(readOrMissing(dest), QByteArray("new"));
    QVERIFY(listener.forgotten().contains(src));
    QCOMPARE(listener.forgotten().contains(dest), existing);
    QVERIFY(locked.contains(src)); // the source's watch folder around the rename
    QCOMPARE(tree(path("out")).filter(".~#~"), QStringList());
    // The moved item can be read and written (and a folder entered) by its
    // owner.
    QCOMPARE(mode(dest) & 0700, folder ? 0700 : 0600);
}

// Within a single-attempt scope a move that fails does not wait to try
// again, names the system's reason, and leaves the item where it was; the
// attempts come back when the scope ends.
void tst_FileHandler::renameSingleAttempt()
{
    QVERIFY(writeFile(path("job.pdf"), "job"));
    QVERIFY(writeFile(path("blocker"), "x"));
    QList<int> waits;
    FileHandler::setWaitFunction([&](int ms) { waits.append(ms); });
    TestSupport::LogCapture capture;
    {
        const FileHandler::SingleAttempt once;
        {
            const FileHandler::SingleAttempt nested;
        }
        QVERIFY(!FileHandler::rename(path("job.pdf"), path("blocker/job.pdf"), false));
    }
    QCOMPARE(waits, QList<int>());
    QCOMPARE(FileHandler::lastFailureCause(), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    for (const QString &op : capture.operations(SevAssert))
        QVERIFY2(!op.startsWith("Failed to rename file."), qPrintable(op));
    QCOMPARE(readOrMissing(path("job.pdf")), QByteArray("job"));

    QVERIFY(!FileHandler::rename(path("job.pdf"), path("blocker/job.pdf"), false));
    QCOMPARE(waits, QList<int>(20, 1000));
}

void tst_FileHandler::renameRetries_data()
{
    QTest::addColumn<int>("fixAfter"); // waits before the blocker goes; -1 never
    QTest::newRow("never") << -1;
    QTest::newRow("after three") << 3;
}

void tst_FileHandler::renameRetries()
{
    QFETCH(int, fixAfter);
    QVERIFY(writeFile(path("job.pdf"), "job"));
    // The destination's folder is a file until the test removes it.
    QVERIFY(writeFile(path("blocker"), "x"));
    QList<int> waits;
    FileHandler::setWaitFunction([&](int ms) {
        waits.append(ms);
        if (waits.size() == fixAfter) {
            QFile::remove(path("blocker"));
            QDir().mkpath(path("blocker"));
        }
    });
    TestSupport::LogCapture capture;
    const bool ok = FileHandler::rename(path("job.pdf"), path("blocker/job.pdf"), false);
    QCOMPARE(ok, fixAfter > 0);
    const int attempts = fixAfter > 0 ? fixAfter : 20;
    QCOMPARE(waits, QList<int>(attempts, 1000));
    QStringList retries;
    for (const QString &op : capture.operations(SevAssert)) {
        if (op.startsWith("Failed to rename file."))
            retries.append(op);
    }
    QCOMPARE(retries.size(), attempts);
    for (int i = 0; i < attempts; ++i)
        QCOMPARE(retries.at(i), QStringLiteral("Failed to rename file. Will try again after an "
                                               "interval. ( Attempt number %1) : %2.")
                                    .arg(i)
                                    .arg(path("job.pdf")));
    const QStringList asserted = capture.operations(SevAssert);
    QVERIFY2(std::any_of(asserted.cbegin(), asserted.cend(),
                         [&](const QString &op) {
                             return op.startsWith("Can't create destination file: " + path("blocker/job.pdf") + ". ");
                         }),
             qPrintable(asserted.join('\n')));
    QCOMPARE(exists(path("job.pdf")), !ok);
    if (ok)
        QCOMPARE(readOrMissing(path("blocker/job.pdf")), QByteArray("job"));
}

void tst_FileHandler::renameMissingSource()
{
    QList<int> waits;
    FileHandler::setWaitFunction([&waits](int ms) { waits.append(ms); });
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::rename(path("none"), path("x"), true));
    QVERIFY(capture.contains(SevAssert, "File does not exists: " + path("none"),
                             "FileHandler::rename"));
    QVERIFY(waits.isEmpty());
}

void tst_FileHandler::renameOntoItself()
{
    QVERIFY(writeFile(path("job.pdf"), "job"));
    QVERIFY(FileHandler::rename(path("job.pdf"), path("./job.pdf"), true));
    QCOMPARE(readOrMissing(path("job.pdf")), QByteArray("job"));
}

void tst_FileHandler::renameOntoItselfThroughLink_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("content");
    QTest::newRow("file") << "job.pdf" << "job.pdf";
    QTest::newRow("folder") << "Job" << "Job/a.pdf";
}

void tst_FileHandler::renameOntoItselfThroughLink()
{
    // The destination names the job's own entry through a linked folder:
    // the move changes nothing and must not delete the job or its companion.
    QFETCH(QString, job);
    QFETCH(QString, content);
    QVERIFY(writeFile(path("In/" + content), "job"));
    QVERIFY(writeFile(path("In/._" + job), "companion"));
    QVERIFY(QFile::link(path("In"), path("Alias")));
    QString finalPath;
    QVERIFY(FileHandler::rename(path("In/" + job), path("Alias/" + job), finalPath, QString(),
                                true, nullptr));
    QVERIFY(FileHandler::renameAddPrefix(path("In/" + job), job, nullptr));
    QString ignored;
    const bool folder = content.contains('/');
    QVERIFY(folder ? FileHandler::renameFolder(path("In/" + job), path("Alias/" + job), ignored,
                                               QString(), nullptr)
                   : FileHandler::renameFile(path("In/" + job), path("Alias/" + job), ignored,
                                             QString(), nullptr));
    QCOMPARE(readOrMissing(path("In/" + content)), QByteArray("job"));
    QCOMPARE(readOrMissing(path("In/._" + job)), QByteArray("companion"));
}

void tst_FileHandler::renameAcrossVolumes()
{
    // /dev/shm is a tmpfs of its own on most systems.
    QTemporaryDir other(QStringLiteral("/dev/shm/tst_filehandler-XXXXXX"));
    struct stat a, b;
    if (!other.isValid() || ::stat(QFile::encodeName(m_dir->path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("no second volume");
    QVERIFY(writeFile(path("Job/a.pdf"), "a"));
    QVERIFY(writeFile(path("._Job"), "companion"));
    QVERIFY(writeFile(other.filePath("Job/old.pdf"), "old"));
    Listener listener;
    QVERIFY(FileHandler::rename(path("Job"), other.filePath("Job"), true));
    QVERIFY(!exists(path("Job")));
    QVERIFY(!exists(path("._Job")));
    QCOMPARE(tree(other.path()), QStringList({"._Job", "Job", "Job/a.pdf"}));
    QVERIFY(listener.forgotten().contains(path("Job")));

    // A copy that fails leaves both sides as they were.
    QVERIFY(writeFile(path("Bad/a.pdf"), "a"));
    QCOMPARE(::mkfifo(QFile::encodeName(path("Bad/pipe")).constData(), 0600), 0);
    QVERIFY(writeFile(other.filePath("Bad/old.pdf"), "old"));
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::rename(path("Bad"), other.filePath("Bad"), true));
    QVERIFY(capture.contains(SevAssert, "Failed to copy folder: " + path("Bad"),
                             "FileHandler::renameFolder"));
    QCOMPARE(tree(path("Bad")), QStringList({"a.pdf", "pipe"}));
    QCOMPARE(tree(other.filePath("Bad")), QStringList({"old.pdf"}));
}

void tst_FileHandler::renameFE()
{
    QVERIFY(writeFile(path("a"), "a"));
    QVERIFY(writeFile(path("b"), "b"));
    QVERIFY(!FileHandler::renameFE(path("a"), path("b")));
    QCOMPARE(readOrMissing(path("b")), QByteArray("b"));
    QVERIFY(FileHandler::renameFE(path("a"), path("c")));
    QCOMPARE(readOrMissing(path("c")), QByteArray("a"));
}

void tst_FileHandler::concurrentTransfersToOneName_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("acrossVolumes");
    QTest::newRow("copies") << false << false;
    QTest::newRow("moves across volumes") << true << true;
    QTest::newRow("moves within a volume") << true << false;
}

void tst_FileHandler::concurrentTransfersToOneName()
{
    // Two jobs go to one name at once: the second starts while the first
    // waits at its placement. The second may replace the first (that is what
    // a transfer to an existing name does), but the first places its own
    // content, what stands at the name in the end is the content of a job
    // told it succeeded, and a job told it failed still has its source.
    QFETCH(bool, move);
    QFETCH(bool, acrossVolumes);
    std::unique_ptr<QTemporaryDir> other;
    QString dest = path("out");
    if (acrossVolumes) {
        other = otherVolume(m_dir->path());
        if (!other)
            QSKIP("no second volume");
        dest = other->path();
    }
    QVERIFY(QDir().mkpath(dest));
    const QString sources[2] = {path("a/job.pdf"), path("b/job.pdf")};
    const QByteArray contents[2] = {QByteArray(400000, 'a'), QByteArray(300000, 'b')};
    for (int i = 0; i < 2; ++i)
        QVERIFY(writeFile(sources[i], contents[i]));
    Meeting meeting;
    QByteArray placedFirst;
    meeting.firstPlaced = [&] { placedFirst = readOrMissing(dest + "/job.pdf"); };
    FileHandler::setFolderLocker([&meeting](const QString &) { return meeting.arrive(); });
    bool ok[2] = {false, false};
    QList<QThread *> threads;
    for (int i = 0; i < 2; ++i) {
        threads.append(QThread::create([&, i] {
            ok[i] = move ? FileHandler::rename(sources[i], dest + "/job.pdf", true)
                         : FileHandler::copy(sources[i], dest + "/job.pdf");
        }));
    }
    threads[0]->start();
    QVERIFY(meeting.waitForFirst());
    threads[1]->start();
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    FileHandler::setFolderLocker({});

    QVERIFY(ok[0] || ok[1]);
    QVERIFY2(placedFirst == contents[0], placedFirst.left(1).constData());
    const QByteArray final = readOrMissing(dest + "/job.pdf");
    bool fromSuccess = false;
    for (int i = 0; i < 2; ++i) {
        fromSuccess = fromSuccess || (ok[i] && final == contents[i]);
        if (!ok[i])
            QCOMPARE(readOrMissing(sources[i]), contents[i]);
        else if (move)
            QVERIFY(!exists(sources[i]));
    }
    QVERIFY2(fromSuccess, qPrintable(QString("ok %1 %2, final %3 bytes")
                                         .arg(ok[0]).arg(ok[1]).arg(final.size())));
    QCOMPARE(hiddenLeftovers(dest), QStringList());
}

void tst_FileHandler::moveIntoFolderNowOnAnotherVolume()
{
    // A folder moved into once is on another volume at the next move (a
    // link that now points there): the job still arrives, copied across.
    const std::unique_ptr<QTemporaryDir> other = otherVolume(m_dir->path());
    if (!other)
        QSKIP("no second volume");
    QVERIFY(QDir().mkpath(path("near")));
    const QString out = path("out");
    QVERIFY(QFile::link(path("near"), out));
    QVERIFY(writeFile(path("in/a.pdf"), "a"));
    QVERIFY(FileHandler::rename(path("in/a.pdf"), out + "/a.pdf", true));
    QCOMPARE(readOrMissing(path("near/a.pdf")), QByteArray("a"));
    QVERIFY(QFile::remove(out));
    QVERIFY(QFile::link(other->path(), out));
    QVERIFY(writeFile(path("in/b.pdf"), "b"));
    QVERIFY(FileHandler::rename(path("in/b.pdf"), out + "/b.pdf", true));
    QCOMPARE(readOrMissing(other->filePath("b.pdf")), QByteArray("b"));
    QVERIFY(!exists(path("in/b.pdf")));
    // And back: the folder's volume is looked at again.
    QVERIFY(QFile::remove(out));
    QVERIFY(QFile::link(path("near"), out));
    QVERIFY(writeFile(path("in/c.pdf"), "c"));
    QVERIFY(FileHandler::rename(path("in/c.pdf"), out + "/c.pdf", true));
    QCOMPARE(readOrMissing(path("near/c.pdf")), QByteArray("c"));
}

void tst_FileHandler::moveLeavesNewItemAtSource_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("file") << "file";
    QTest::newRow("folder") << "folder";
    QTest::newRow("file across volumes") << "across";
    QTest::newRow("renameAddPrefix, folder") << "prefix";
}

void tst_FileHandler::moveLeavesNewItemAtSource()
{
    // A new item comes to the source path right after the job left it: the
    // clean-up after the move must not take it for the moved one.
    QFETCH(QString, kind);
    std::unique_ptr<QTemporaryDir> other;
    QString dest = path("out/job.pdf");
    if (kind == "across") {
        other = otherVolume(m_dir->path());
        if (!other)
            QSKIP("no second volume");
        dest = other->filePath("job.pdf");
    }
    const QString source = kind == "folder" || kind == "prefix" ? path("in/Job") : path("in/job.pdf");
    if (kind == "folder" || kind == "prefix") {
        QVERIFY(writeFile(source + "/a.pdf", "moved"));
        dest = kind == "prefix" ? path("in/_00001_Job") : path("out/Job");
    } else {
        QVERIFY(writeFile(source, "moved"));
    }
    QVERIFY(QDir().mkpath(QFileInfo(dest).absolutePath()));
    if (kind == "prefix")
        QVERIFY(writeFile(dest + "/old.pdf", "older copy")); // replaced: the path is forgotten
    bool arrived = false;
    const auto arrive = [&] {
        if (arrived)
            return;
        arrived = true;
        // Put in place the way a client does: written aside, then renamed.
        writeFileOrFail(path("in/.incoming"), "new arrival");
        QVERIFY(::rename(QFile::encodeName(path("in/.incoming")).constData(),
                         QFile::encodeName(source).constData())
                == 0);
    };
    // The folder lock ends right after the placement; renameAddPrefix tells
    // the listeners about the folder it replaced right after its rename.
    FileHandler::setFolderLocker([&](const QString &) -> FileHandler::FolderLock {
        return FileHandler::FolderLock(static_cast<void *>(&arrived), [&](void *) { arrive(); });
    });
    const int listener = FileHandler::addPathListener(
        [&](const QString &p, FileHandler::PathEvent) {
            if (kind == "prefix" && p == dest)
                arrive();
        });
    TestSupport::LogCapture capture;
    const bool ok = kind == "prefix"
        ? FileHandler::renameAddPrefix(source, "_00001_Job", nullptr)
        : FileHandler::rename(source, dest, true);
    FileHandler::removePathListener(listener);
    FileHandler::setFolderLocker({});
    QVERIFY(ok);
    QVERIFY(arrived);
    QCOMPARE(readOrMissing(source), QByteArray("new arrival"));
    QCOMPARE(readOrMissing(kind == "folder" || kind == "prefix" ? dest + "/a.pdf" : dest),
             QByteArray("moved"));
    QVERIFY2(!capture.operations(SevAssert).contains("File still exists after successful renaming: "
                                                     + source),
             qPrintable(capture.dump()));
}

void tst_FileHandler::moveAcrossVolumesSyncsFirst_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
}

void tst_FileHandler::moveAcrossVolumesSyncsFirst()
{
    // Every file and folder of the copy, and the folder that holds it, are
    // flushed to disk while the source still exists.
    QFETCH(bool, folder);
    const std::unique_ptr<QTemporaryDir> other = otherVolume(m_dir->path());
    if (!other)
        QSKIP("no second volume");
    const QString source = path(folder ? "Job" : "job.pdf");
    if (folder) {
        QVERIFY(writeFile(source + "/a.pdf", "a"));
        QVERIFY(writeFile(source + "/Sub/b.pdf", "b"));
    } else {
        QVERIFY(writeFile(source, "job"));
    }
    const QString dest = other->filePath(folder ? "Job" : "job.pdf");
    SyncProbe::start(source);
    const bool ok = FileHandler::rename(source, dest, true);
    QStringList synced = SyncProbe::stop();
    QVERIFY(ok);
    QVERIFY(!exists(source));
    // The copy was flushed under its hidden name.
    synced.replaceInStrings(QRegularExpression("/\\.~#~[0-9a-f]{16}_"), "/");
    QStringList expected = {other->path(), dest};
    if (folder)
        expected << dest + "/a.pdf" << dest + "/Sub" << dest + "/Sub/b.pdf";
    for (const QString &item : std::as_const(expected))
        QVERIFY2(synced.contains(item), qPrintable(item + " not in:\n" + synced.join('\n')));
}

void tst_FileHandler::moveOneInodeTwoNames_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("hardLink");  // made to the source first; empty for none
    QTest::addColumn<QString>("existing");  // another file at the destination first
    QTest::addColumn<QStringList>("after"); // the folder's files afterwards
    QTest::addColumn<bool>("leftBehind");   // the source's name was a second name
    QTest::newRow("hard link, same folder")
        << "a.pdf" << "b.pdf" << "b.pdf" << "" << QStringList{"b.pdf"} << true;
    QTest::newRow("hard link, other folder")
        << "In/job.pdf" << "Out/job.pdf" << "Out/job.pdf" << "" << QStringList{"Out/job.pdf"}
        << true;
    QTest::newRow("onto itself, linked elsewhere")
        << "job.pdf" << "./job.pdf" << "other.pdf" << "" << QStringList{"job.pdf", "other.pdf"}
        << false;
    QTest::newRow("onto itself through a folder, linked elsewhere")
        << "In/job.pdf" << "In/../In/job.pdf" << "other.pdf" << ""
        << QStringList{"In/job.pdf", "other.pdf"} << false;
    QTest::newRow("case only") << "job.pdf" << "JOB.pdf" << "" << "" << QStringList{"JOB.pdf"}
                               << false;
    QTest::newRow("case only, onto another file")
        << "job.pdf" << "JOB.pdf" << "" << "JOB.pdf" << QStringList{"JOB.pdf"} << false;
}

void tst_FileHandler::moveOneInodeTwoNames()
{
    // Same-entry checks go by device and inode: two names of one file are
    // two entries (the move leaves one), one entry spelt two ways is one
    // (the move leaves it alone), and a name that differs in case only is
    // another name here (this file system tells case).
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, hardLink);
    QFETCH(QString, existing);
    QFETCH(QStringList, after);
    QFETCH(bool, leftBehind);
    QVERIFY(writeFile(path(source), "job"));
    QVERIFY(QDir().mkpath(QFileInfo(path(destination)).absolutePath()));
    if (!existing.isEmpty())
        QVERIFY(writeFile(path(existing), "other job"));
    if (!hardLink.isEmpty())
        QCOMPARE(::link(QFile::encodeName(path(source)).constData(),
                        QFile::encodeName(path(hardLink)).constData()),
                 0);
    Listener listener;
    TestSupport::LogCapture capture;
    QString finalPath;
    QVERIFY(FileHandler::rename(path(source), path(destination), finalPath, QString(), true,
                                nullptr));
    QStringList files = tree(m_dir->path());
    files.removeAll("In");
    files.removeAll("Out");
    QCOMPARE(files, after);
    for (const QString &file : after)
        QCOMPARE(readOrMissing(path(file)), QByteArray("job"));
    QCOMPARE(capture.operations(SevAssert).contains("File still exists after successful renaming: "
                                                    + path(source)),
             leftBehind);
    const bool moved = QDir::cleanPath(path(source)) != QDir::cleanPath(path(destination));
    QCOMPARE(listener.forgotten().contains(path(source)), moved);
    // Only a file that stood there before is forgotten at the destination.
    QCOMPARE(listener.forgotten().contains(finalPath), !existing.isEmpty());
}

void tst_FileHandler::moveWhenFileSystemRefuses_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("existing"); // a file at the destination first
    QTest::newRow("no-replace flag refused") << "flag" << false;
    QTest::newRow("no-replace flag refused, onto a file") << "flag" << true;
    QTest::newRow("two mounts of one device") << "mounts" << false;
    QTest::newRow("two mounts of one device, onto a file") << "mounts" << true;
}

void tst_FileHandler::moveWhenFileSystemRefuses()
{
    // A file system without RENAME_NOREPLACE still gets the move (a plain
    // rename after a look); one that refuses a rename between two mounts of
    // one device gets the copy's road, flushed before the source goes.
    QFETCH(QString, refusal);
    QFETCH(bool, existing);
    const QString source = path("in/job.pdf");
    const QString dest = path("out/job.pdf");
    QVERIFY(writeFile(source, "new"));
    QVERIFY(writeFile(path("in/._job.pdf"), "companion"));
    QVERIFY(QDir().mkpath(path("out")));
    if (existing)
        QVERIFY(writeFile(dest, "old"));
    if (refusal == "flag")
        RenameProbe::set(true);
    else
        RenameProbe::set(false, path("in"), path("out"));
    Listener listener;
    SyncProbe::start(source);
    QString finalPath;
    const bool ok = FileHandler::rename(source, dest, finalPath, QString(), true, nullptr);
    QStringList synced = SyncProbe::stop();
    RenameProbe::set(false);
    QVERIFY(ok);
    QCOMPARE(finalPath, dest);
    QVERIFY(!exists(source));
    QVERIFY(!exists(path("in/._job.pdf")));
    QCOMPARE(readOrMissing(dest), QByteArray("new"));
    QCOMPARE(readOrMissing(path("out/._job.pdf")), QByteArray("companion"));
    QCOMPARE(tree(path("out")), QStringList({"._job.pdf", "job.pdf"}));
    QVERIFY(listener.forgotten().contains(source));
    QCOMPARE(listener.forgotten().contains(dest), existing);
    synced.replaceInStrings(QRegularExpression("/\\.~#~[0-9a-f]{16}_"), "/");
    if (refusal == "mounts")
        QVERIFY2(synced.contains(dest) && synced.contains(path("out")), qPrintable(synced.join('\n')));
    else
        QVERIFY2(synced.isEmpty(), qPrintable(synced.join('\n'))); // one rename, no copy
}

void tst_FileHandler::failedMoveAcrossVolumesKeepsOld_data()
{
    QTest::addColumn<bool>("sourceCompanion");
    QTest::newRow("source without companion") << false;
    QTest::newRow("source with companion") << true;
}

void tst_FileHandler::failedMoveAcrossVolumesKeepsOld()
{
    // A move across volumes onto an existing item whose source can't be
    // removed after the copy: the item that stood there is back, with its
    // own companion, and the source is as it was.
    QFETCH(bool, sourceCompanion);
    const QString source = path("in/job.pdf");
    const QString dest = path("out/job.pdf");
    QVERIFY(writeFile(source, "new"));
    if (sourceCompanion)
        QVERIFY(writeFile(path("in/._job.pdf"), "new companion"));
    QVERIFY(writeFile(dest, "old"));
    QVERIFY(writeFile(path("out/._job.pdf"), "old companion"));
    RenameProbe::set(false, path("in"), path("out")); // two volumes, for the move
    UnlinkProbe::set(source);
    TestSupport::LogCapture capture;
    QString finalPath;
    const bool ok = FileHandler::renameFile(source, dest, finalPath, QString(), nullptr);
    UnlinkProbe::set(QString());
    RenameProbe::set(false);
    QVERIFY(!ok);
    QVERIFY2(capture.contains(SevAssert, "Failed to remove file: " + source), qPrintable(capture.dump()));
    QCOMPARE(readOrMissing(dest), QByteArray("old"));
    QCOMPARE(readOrMissing(path("out/._job.pdf")), QByteArray("old companion"));
    QCOMPARE(tree(path("out")), QStringList({"._job.pdf", "job.pdf"}));
    QCOMPARE(readOrMissing(source), QByteArray("new"));
    if (sourceCompanion)
        QCOMPARE(readOrMissing(path("in/._job.pdf")), QByteArray("new companion"));
}

void tst_FileHandler::strayCompanionAtFreeNameStays_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("move") << true;
    QTest::newRow("copy") << false;
}

void tst_FileHandler::strayCompanionAtFreeNameStays()
{
    // A "._" file beside a free name belongs to no item the transfer
    // replaced: it is not deleted (only the companion of a replaced item
    // goes, see copyReplaces).
    QFETCH(bool, move);
    QVERIFY(writeFile(path("in/job.pdf"), "job"));
    QVERIFY(writeFile(path("out/._job.pdf"), "stray"));
    QVERIFY(move ? FileHandler::rename(path("in/job.pdf"), path("out/job.pdf"), true)
                 : FileHandler::copy(path("in/job.pdf"), path("out/job.pdf")));
    QCOMPARE(readOrMissing(path("out/job.pdf")), QByteArray("job"));
    QCOMPARE(readOrMissing(path("out/._job.pdf")), QByteArray("stray"));
}

void tst_FileHandler::companionOnTheWay_data()
{
    // `step`: the prefix added in its folder ("in/job.pdf" ->
    // "in/_00001_job.pdf"), or a move of "in/_00001_job.pdf" to "out" (a
    // strip folder with `strip`). `companion`: a "._" file beside the source
    // before the step. `toldNone`: the caller's word that the source has no
    // companion (for a move). `followed`: the companion went along;
    // `without`: the prefix's rename says it came without one.
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("companion");
    QTest::addColumn<bool>("toldNone");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<bool>("without");
    QTest::newRow("prefix, none") << "prefix" << false << false << false << false << true;
    QTest::newRow("prefix, one") << "prefix" << false << true << false << true << false;
    QTest::newRow("move, none") << "move" << false << false << false << false << false;
    QTest::newRow("move, one") << "move" << false << true << false << true << false;
    QTest::newRow("move, none, told none") << "move" << false << false << true << false << false;
    QTest::newRow("move, one given since, told none")
        << "move" << false << true << true << false << false;
    QTest::newRow("stripping move, one") << "move" << true << true << false << true << false;
    QTest::newRow("stripping move, one given since, told none")
        << "move" << true << true << true << false << false;
}

// The companion of an item follows it, unless the caller vouches that the
// item has none (it put the item there itself moments ago and none came
// along): then none is looked for, and a "._" file given to the item since
// stays where it was.
void tst_FileHandler::companionOnTheWay()
{
    QFETCH(QString, step);
    QFETCH(bool, strip);
    QFETCH(bool, companion);
    QFETCH(bool, toldNone);
    QFETCH(bool, followed);
    QFETCH(bool, without);
    QVERIFY(QDir().mkpath(path("out")));
    const bool prefix = step == "prefix";
    const QString source = prefix ? path("in/job.pdf") : path("in/_00001_job.pdf");
    const QString sourceCompanion = prefix ? path("in/._job.pdf") : path("in/.__00001_job.pdf");
    QVERIFY(writeFile(source, "job"));
    if (companion)
        QVERIFY(writeFile(sourceCompanion, "companion"));
    QString placed;
    QString placedCompanion;
    if (prefix) {
        FileHandler::ItemLook renamed;
        QVERIFY(FileHandler::renameAddPrefix(source, "_00001_job.pdf", nullptr, &renamed));
        QVERIFY(renamed.found);
        QCOMPARE(renamed.withoutCompanion, without);
        placed = path("in/_00001_job.pdf");
        placedCompanion = path("in/.__00001_job.pdf");
    } else {
        if (strip)
            FileHandler::addStripFolder("F_companion", StripFolder(path("out"), Overwrite));
        FileHandler::MoveLook look;
        look.sourceWithoutCompanion = toldNone;
        QString finalPath;
        const bool moved = FileHandler::rename(source, path("out/_00001_job.pdf"), finalPath,
                                               strip ? QString("F_companion") : QString(), true,
                                               nullptr, &look);
        if (strip)
            FileHandler::removeStripFolders("F_companion");
        QVERIFY(moved);
        placed = strip ? path("out/job.pdf") : path("out/_00001_job.pdf");
        placedCompanion = strip ? path("out/._job.pdf") : path("out/.__00001_job.pdf");
        QCOMPARE(finalPath, placed);
    }
    QCOMPARE(readOrMissing(placed), QByteArray("job"));
    QCOMPARE(QFileInfo::exists(placedCompanion), followed);
    QCOMPARE(QFileInfo::exists(sourceCompanion), companion && !followed);
    if (followed)
        QCOMPARE(readOrMissing(placedCompanion), QByteArray("companion"));
}

void tst_FileHandler::concurrentSaves_data()
{
    QTest::addColumn<bool>("sdocument");
    QTest::newRow("QDomDocument") << false;
    QTest::newRow("SDocument") << true;
}

void tst_FileHandler::concurrentSaves()
{
    // Two threads save one file over and over: every save succeeds and the
    // file always holds one whole document.
    QFETCH(bool, sdocument);
    const QString target = path("ticket.xml");
    QVERIFY(writeFile(target, "<old/>"));
    QByteArray expected[2];
    QDomDocument dom[2];
    std::unique_ptr<SDocument> sdoc[2];
    for (int i = 0; i < 2; ++i) {
        QDomElement root = dom[i].createElement("ticket");
        for (int n = 0; n < 3000; ++n) {
            QDomElement item = dom[i].createElement("item");
            item.setAttribute("writer", i);
            root.appendChild(item);
        }
        dom[i].appendChild(root);
        sdoc[i] = std::make_unique<SDocument>();
        QVERIFY(sdoc[i]->setContent(dom[i].toByteArray(), true));
        const QString reference = path(QString("reference%1.xml").arg(i));
        QVERIFY(sdocument ? FileHandler::saveDomElement(*sdoc[i], reference)
                          : FileHandler::saveDomElement(dom[i], reference));
        expected[i] = readOrMissing(reference);
    }
    std::atomic<int> failures{0};
    QList<QThread *> threads;
    for (int i = 0; i < 2; ++i) {
        threads.append(QThread::create([&, i] {
            for (int n = 0; n < 60; ++n) {
                const bool ok = sdocument ? FileHandler::saveDomElement(*sdoc[i], target)
                                          : FileHandler::saveDomElement(dom[i], target);
                failures += ok ? 0 : 1;
            }
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(failures.load(), 0);
    const QByteArray final = readOrMissing(target);
    QVERIFY(final == expected[0] || final == expected[1]);
    QCOMPARE(hiddenLeftovers(m_dir->path()), QStringList());
}

void tst_FileHandler::removePathListenerWaitsForCall()
{
    // The owner of a listener may go once removePathListener returns: a call
    // running on another thread has ended by then.
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> finished{false};
    const int id = FileHandler::addPathListener([&](const QString &, FileHandler::PathEvent) {
        entered.release();
        release.tryAcquire(1, 10000);
        finished = true;
    });
    QThread *caller = QThread::create([this] { FileHandler::forgetPath(path("job.pdf")); });
    caller->start();
    QVERIFY(entered.tryAcquire(1, 10000));
    std::atomic<bool> finishedWhenRemoved{false};
    QThread *remover = QThread::create([&] {
        FileHandler::removePathListener(id);
        finishedWhenRemoved = finished.load();
    });
    remover->start();
    remover->wait(200); // a removal that does not wait returns meanwhile
    release.release();
    QVERIFY(remover->wait(10000));
    QVERIFY(caller->wait(10000));
    delete remover;
    delete caller;
    QVERIFY(finishedWhenRemoved);
    // Removed: not called any more.
    FileHandler::forgetPath(path("job.pdf"));
    QVERIFY(!entered.tryAcquire(1, 0));
}

void tst_FileHandler::listenerRemovesItself()
{
    int id = 0;
    int calls = 0;
    id = FileHandler::addPathListener([&](const QString &, FileHandler::PathEvent) {
        ++calls;
        FileHandler::removePathListener(id);
    });
    FileHandler::forgetPath(path("a"));
    FileHandler::forgetPath(path("b"));
    QCOMPARE(calls, 1);
}

void tst_FileHandler::renameAddPrefixFolder()
{
    QVERIFY(writeFile(path("Job/a.pdf"), "new"));
    QVERIFY(writeFile(path("_00001_Job/old.pdf"), "old"));
    TestSupport::LogCapture capture;
    Listener listener;
    QVERIFY(FileHandler::renameAddPrefix(path("Job"), "_00001_Job", nullptr));
    QCOMPARE(tree(path("_00001_Job")), QStringList{"a.pdf"});
    QVERIFY(!exists(path("Job")));
    QVERIFY(capture.contains(SevDebug, "Destination directory already exists: " + path("_00001_Job")));
    QVERIFY(listener.forgotten().contains(path("Job")));
    QVERIFY(writeFile(path("f.pdf"), "f"));
    QVERIFY(FileHandler::renameAddPrefix(path("f.pdf"), "_00002_f.pdf", nullptr));
    QCOMPARE(readOrMissing(path("_00002_f.pdf")), QByteArray("f"));
    QVERIFY(!FileHandler::renameAddPrefix(path("none"), "x", nullptr));
    QVERIFY(capture.contains(SevAssert, "File or folder does not exists: " + path("none")));
    // A read-only file gains its owner's write permission; a link is
    // renamed as a link and what it points to keeps its permissions.
    QVERIFY(writeFile(path("ro.pdf"), "r"));
    QVERIFY(QFile::setPermissions(path("ro.pdf"), QFile::ReadOwner));
    QVERIFY(FileHandler::renameAddPrefix(path("ro.pdf"), "_00003_ro.pdf", nullptr));
    QCOMPARE(mode(path("_00003_ro.pdf")) & 0777, 0600);
    QVERIFY(writeFile(path("target.pdf"), "t"));
    QVERIFY(QFile::setPermissions(path("target.pdf"), QFile::ReadOwner));
    QVERIFY(QFile::link(path("target.pdf"), path("link.pdf")));
    QVERIFY(FileHandler::renameAddPrefix(path("link.pdf"), "_00004_link.pdf", nullptr));
    QVERIFY(QFileInfo(path("_00004_link.pdf")).isSymLink());
    QCOMPARE(mode(path("target.pdf")) & 0777, 0400);
}

void tst_FileHandler::renameAddPrefixLook_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("found");
    QTest::newRow("file") << "file" << true << true;
    QTest::newRow("unreadable file") << "unreadable" << true << true;
    QTest::newRow("folder") << "folder" << true << false;
    QTest::newRow("name taken") << "taken" << true << false;
    QTest::newRow("gone") << "gone" << false << false;
}

void tst_FileHandler::renameAddPrefixLook()
{
    // The look handed out describes the renamed item as a look at its new
    // name would; a road that can't vouch for it hands out none.
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QFETCH(bool, found);
    const QString source = path("in/job.pdf");
    const QString target = path("in/_00001_job.pdf");
    if (kind == "folder")
        QVERIFY(writeFile(source + "/a.pdf", "a"));
    else if (kind != "gone")
        QVERIFY(writeFile(source, "twelve bytes"));
    if (kind == "unreadable")
        QVERIFY(::chmod(QFile::encodeName(source).constData(), 0) == 0);
    if (kind == "taken")
        QVERIFY(writeFile(target, "older"));
    QVERIFY(QDir().mkpath(path("in")));
    FileHandler::ItemLook look;
    look.found = !found; // overwritten either way
    TestSupport::LogCapture capture;
    QCOMPARE(FileHandler::renameAddPrefix(source, "_00001_job.pdf", nullptr, &look), ok);
    QCOMPARE(look.found, found);
    if (!found)
        return;
    struct stat now;
    QVERIFY(::lstat(QFile::encodeName(target).constData(), &now) == 0);
    QCOMPARE(look.st.st_ino, now.st_ino);
    QCOMPARE(look.st.st_mode, now.st_mode); // with the permissions it mended
    QCOMPARE(look.st.st_size, now.st_size);
    QCOMPARE(look.st.st_mtim.tv_sec, now.st_mtim.tv_sec);
    QCOMPARE(look.st.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
    QVERIFY(!exists(source));
}

void tst_FileHandler::moveLook_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("given"); // the caller gives its own look at the source
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("sourceFound");
    QTest::addColumn<bool>("destinationLooked");
    QTest::addColumn<bool>("destinationFound");
    for (const bool given : {false, true}) {
        const QString with = given ? QStringLiteral(", looked at before") : QString();
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(QLatin1String(name) + with));
        };
        row("free name") << "free" << false << given << true << true << true << false;
        row("name taken") << "taken" << false << given << true << true << true << true;
        // Into a strip folder the stripped name, free, is taken at once: the
        // name the job came with is not looked at.
        row("free name, strip folder") << "free" << true << given << true << true << false
                                       << false;
        row("name taken, strip folder") << "taken" << true << given << true << true << false
                                        << false;
        row("stripped name taken") << "stripped" << true << given << true << true << true
                                   << false;
        row("onto itself") << "itself" << false << given << true << true << true << true;
        row("source gone") << "gone" << false << given << false << false << false << false;
        row("source gone, strip folder") << "gone" << true << given << false << false << false
                                         << false;
    }
    // A look that is out of date: the move's single step fails on it and
    // the full road looks again.
    QTest::newRow("source gone since the look") << "gone since" << false << true << false << false
                                                << false << false;
    QTest::newRow("source gone since the look, strip folder")
        << "gone since" << true << true << false << false << false << false;
    QTest::newRow("source's permissions taken since the look")
        << "locked since" << false << true << true << true << true << false;
    QTest::newRow("source's permissions taken since the look, strip folder")
        << "locked since" << true << true << true << true << false << false;
}

void tst_FileHandler::moveLook()
{
    // What the move saw before it changed anything, which callers use
    // instead of looking themselves (an older item at the target must
    // outlive a move that fails).
    QFETCH(QString, kind);
    QFETCH(bool, strip);
    QFETCH(bool, given);
    QFETCH(bool, ok);
    QFETCH(bool, sourceFound);
    QFETCH(bool, destinationLooked);
    QFETCH(bool, destinationFound);
    const QString source = path("in/_00001_job.pdf");
    const QString destination =
        kind == "itself" ? path("in/./_00001_job.pdf") : path("out/_00001_job.pdf");
    QVERIFY(QDir().mkpath(path("out")));
    if (kind != "gone")
        QVERIFY(writeFile(source, "new"));
    if (kind == "taken")
        QVERIFY(writeFile(destination, "older"));
    if (kind == "stripped")
        QVERIFY(writeFile(path("out/job.pdf"), "older"));
    if (strip)
        FileHandler::addStripFolder("F_look", StripFolder(path("out"), Overwrite));
    TestSupport::LogCapture capture;
    FileHandler::MoveLook look;
    if (given)
        look.source = FileHandler::lookAt(source);
    QCOMPARE(look.source.found, given && kind != "gone");
    if (kind == "gone since")
        QVERIFY(QFile::remove(source));
    if (kind == "locked since")
        QVERIFY(QFile::setPermissions(source, QFile::Permissions()));
    look.sourceFound = look.destinationLooked = look.destinationFound = true; // all overwritten
    QString finalPath;
    const bool moved = FileHandler::rename(source, destination, finalPath,
                                           strip ? QString("F_look") : QString(), true, nullptr,
                                           &look);
    if (strip)
        FileHandler::removeStripFolders("F_look");
    QCOMPARE(moved, ok);
    QCOMPARE(look.sourceFound, sourceFound);
    QCOMPARE(look.destinationLooked, destinationLooked);
    QCOMPARE(look.destinationFound, destinationFound);
    if (ok)
        QCOMPARE(readOrMissing(finalPath), QByteArray("new"));
}

void tst_FileHandler::vacatedPathOnlyForOwnRename()
{
    // Listeners learn that a path was emptied by the file handler's own
    // clean rename only while they are told about that path on the thread
    // that renamed it: a notification of the same path on another thread
    // at the same time, a removal, or a move that replaced an item is told
    // as before.
    struct Told
    {
        QString path;
        bool vacated;
        bool mover; // told on the moving thread
    };
    QMutex mutex; // guards told
    QList<Told> told;
    std::atomic<QThread *> mover{nullptr};
    const int id = FileHandler::addPathListener([&](const QString &p, FileHandler::PathEvent e) {
        if (e != FileHandler::PathForgotten)
            return;
        const Told entry{p, FileHandler::isVacatedPath(p),
                         QThread::currentThread() == mover.load()};
        QMutexLocker locker(&mutex);
        told.append(entry);
    });
    const QString a = path("in/a.pdf");
    const QString b = path("out/b.pdf");
    QVERIFY(writeFile(a, "job"));
    QVERIFY(QDir().mkpath(path("out")));
    constexpr int kRounds = 200;
    std::atomic<bool> moving{true};
    bool movesOk = true;
    QThread *moves = QThread::create([&] {
        for (int i = 0; i < kRounds; ++i) {
            movesOk = FileHandler::rename(a, b, true) && FileHandler::rename(b, a, true) && movesOk;
        }
        moving = false;
    });
    mover = moves;
    QThread *others = QThread::create([&] {
        while (moving)
            FileHandler::forgetPath(a);
    });
    moves->start();
    others->start();
    QVERIFY(moves->wait(30000));
    QVERIFY(others->wait(30000));
    delete moves;
    delete others;
    QVERIFY(movesOk);
    // A removal and a replacing move on this thread.
    QVERIFY(writeFile(path("in/c.pdf"), "c"));
    QVERIFY(writeFile(path("out/c.pdf"), "older"));
    QVERIFY(FileHandler::rename(path("in/c.pdf"), path("out/c.pdf"), true));
    QVERIFY(FileHandler::remove(path("out/c.pdf"), true));
    FileHandler::removePathListener(id);

    int vacatedByMover = 0;
    for (const Told &entry : std::as_const(told)) {
        if (entry.mover) {
            QVERIFY2(entry.vacated, qPrintable(entry.path));
            ++vacatedByMover;
        } else {
            QVERIFY2(!entry.vacated, qPrintable(entry.path));
        }
    }
    QCOMPARE(vacatedByMover, 2 * kRounds);
    QVERIFY(!FileHandler::isVacatedPath(a)); // outside a notification
}

void tst_FileHandler::versionedNameKeepsTheNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("expected");
    const QString x251(251, QLatin1Char('x'));
    const QString x250(250, QLatin1Char('x'));
    const QString e125 = QString(125, QChar(0xe9));
    QTest::newRow("short") << "a.pdf" << 2 << "a2.pdf";
    QTest::newRow("version 1 is the name") << "a.pdf" << 1 << "a.pdf";
    QTest::newRow("no extension") << "plain" << 3 << "plain3";
    QTest::newRow("255 bytes") << x251 + ".txt" << 2 << x250 + "2.txt";
    QTest::newRow("255 bytes, two digits") << x251 + ".txt" << 12 << x250.left(249) + "12.txt";
    QTest::newRow("two-byte characters") << e125 + ".txt" << 2 << e125 + "2.txt";
    QTest::newRow("cut two-byte characters") << e125 + QStringLiteral("a.txt") << 22 << e125.left(124) + "22.txt";
    QTest::newRow("prefix kept") << "_0000A_" + x251 << 2 << "_0000A_" + x251.left(247) + "2";
}

// A version number is never cut off: the name is cut before it.
void tst_FileHandler::versionedNameKeepsTheNumber()
{
    QFETCH(QString, name);
    QFETCH(int, version);
    QFETCH(QString, expected);
    const QString versioned = FileHandler::versionedName(name, version);
    QCOMPARE(versioned, expected);
    QVERIFY(QFile::encodeName(versioned).size() <= NAME_MAX);
}

// The version name of a 255-byte name that is taken fits into a file name.
void tst_FileHandler::versionOfALongNameFits()
{
    const QString name = QString(251, QLatin1Char('x')) + QStringLiteral(".txt");
    QVERIFY(TestSupport::writeFile(path(name), "first"));
    const QString version = FileHandler::getVersionName(path(name));
    QCOMPARE(version, QString(250, QLatin1Char('x')) + QStringLiteral("2.txt"));
    QVERIFY(TestSupport::writeFile(path(version), "second"));
    QCOMPARE(FileHandler::getVersionName(path(name)), QString(250, QLatin1Char('x')) + QStringLiteral("3.txt"));
    // Two names a cut makes one: the free name goes on past both.
    int tried = 0;
    const QString free = FileHandler::firstFreeName(name, 1, [&](const QString &candidate) {
        ++tried;
        return TestSupport::exists(path(candidate)) ? EEXIST : 0;
    });
    QCOMPARE(free, QString(250, QLatin1Char('x')) + QStringLiteral("3.txt"));
    QCOMPARE(tried, 3);
    // Any other answer stops the search.
    int error = 0;
    QCOMPARE(FileHandler::firstFreeName(name, 1, [](const QString &) { return EACCES; }, &error), QString());
    QCOMPARE(error, EACCES);
}

void tst_FileHandler::copyFromReadonlyAddPrefix()
{
    QVERIFY(writeFile(path("ro.pdf"), "r"));
    QFile::setPermissions(path("ro.pdf"), QFile::ReadOwner);
    Listener listener;
    QVERIFY(FileHandler::copyFromReadonlyAddPrefix(path("ro.pdf"), path("_00003_ro.pdf"), nullptr));
    QCOMPARE(readOrMissing(path("_00003_ro.pdf")), QByteArray("r"));
    QCOMPARE(listener.ignoreCleared(), QStringList{path("ro.pdf")});
    QVERIFY(listener.forgotten().isEmpty());
}

// ---------------------------------------------------------------------------

void tst_FileHandler::tempPaths()
{
    const QRegularExpression form("^ticket_[0-9a-f]{5,}$");
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QString p = FileHandler::getTempFilePath("ticket", m_dir->path());
        QCOMPARE(QFileInfo(p).absolutePath(), m_dir->path());
        QVERIFY2(form.match(QFileInfo(p).fileName()).hasMatch(), qPrintable(p));
        QVERIFY(!exists(p));
        QVERIFY(!seen.contains(p));
        seen.insert(p);
    }
    const QRegularExpression folderForm("^job\\.pdf_[0-9a-f]{5,}$");
    const QString a = FileHandler::createTempFolderForFile("/a/b/job.pdf", m_dir->path());
    const QString b = FileHandler::createTempFolderForFile("/a/b/job.pdf", m_dir->path());
    QVERIFY(!a.isEmpty() && !b.isEmpty() && a != b);
    QVERIFY(QFileInfo(a).isDir());
    QCOMPARE(QFileInfo(a).absolutePath(), m_dir->path());
    QVERIFY(folderForm.match(QFileInfo(a).fileName()).hasMatch());
    QCOMPARE(mode(a), 0700);
    // A base folder that can't hold a folder gives an empty path.
    QVERIFY(writeFile(path("file"), "x"));
    QVERIFY(FileHandler::createTempFolderForFile("job.pdf", path("file")).isEmpty());
}

void tst_FileHandler::tempFolderDefault()
{
    TestSupport::TempRoot root;
    const QString p = FileHandler::getTempFilePath("mail");
    QCOMPARE(QFileInfo(p).absolutePath(), AppPaths::tempFolder());
    const QString folder = FileHandler::createTempFolderForFile("x.eps");
    QCOMPARE(QFileInfo(folder).absolutePath(), AppPaths::tempFolder());
    // The default folder belongs to the user alone.
    QCOMPARE(mode(AppPaths::tempFolder()) & 077, 0);
}

void tst_FileHandler::readFile()
{
    bool ok = true;
    TestSupport::LogCapture capture;
    QVERIFY(FileHandler::readFile(path("none"), &ok).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(capture.count(), 1);
    QVERIFY(writeFile(path("a"), "content"));
    QCOMPARE(FileHandler::readFile(path("a"), &ok), QByteArray("content"));
    QVERIFY(ok);
}

void tst_FileHandler::moveToRecycleBin()
{
    AppPaths::setTrashFolder(path("Trash"));
    QVERIFY(writeFile(path("Trash/files/report.pdf"), "1"));
    QVERIFY(writeFile(path("Trash/files/report.pdf(1)"), "2"));
    QVERIFY(writeFile(path("in/report.pdf"), "3"));
    QVERIFY(FileHandler::moveToRecycleBin(path("in/report.pdf")));
    AppPaths::setTrashFolder(QString());
    QCOMPARE(readOrMissing(path("Trash/files/report.pdf(2)")), QByteArray("3"));
    const QByteArray info = readOrMissing(path("Trash/info/report.pdf(2).trashinfo"));
    QVERIFY2(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(path("in/report.pdf"))),
             info.constData());
    QVERIFY(!exists(path("in/report.pdf")));
}

void tst_FileHandler::moveToRecycleBinLongNames_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("245 bytes") << 245;
    QTest::newRow("246 bytes") << 246;
    QTest::newRow("250 bytes") << 250;
    QTest::newRow("255 bytes") << 255;
}

// Items of long names that differ only at their ends each get a name of
// their own in the Trash and a record beside it holding the whole path.
void tst_FileHandler::moveToRecycleBinLongNames()
{
    QFETCH(int, length);
    AppPaths::setTrashFolder(path("Trash"));
    const auto guard = qScopeGuard([] { AppPaths::setTrashFolder(QString()); });
    QVERIFY(QDir().mkpath(path("Trash")));
    QStringList stored;
    for (const char end : {'a', 'b', 'c'}) {
        const QString name = QString(length - 5, QLatin1Char('n')) + QLatin1Char(end) + ".pdf";
        QVERIFY(writeFile(path("in/") + name, QByteArray(1, end)));
        QString storedAs;
        QVERIFY(FileHandler::moveToRecycleBin(path("in/") + name, &storedAs));
        QVERIFY(QFile::encodeName(storedAs + ".trashinfo").size() <= NAME_MAX);
        QCOMPARE(readOrMissing(path("Trash/files/") + storedAs), QByteArray(1, end));
        const QByteArray info = readOrMissing(path("Trash/info/") + storedAs + ".trashinfo");
        QVERIFY2(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(path("in/") + name) + "\n"),
                 info.constData());
        stored.append(storedAs);
    }
    stored.removeDuplicates();
    QCOMPARE(stored.size(), 3);
}

void tst_FileHandler::setRWPermissions()
{
    QVERIFY(writeFile(path("F/a"), "a"));
    QVERIFY(writeFile(path("F/S/b"), "b"));
    QVERIFY(writeFile(path("outside"), "o"));
    QFile::setPermissions(path("outside"), QFile::ReadOwner);
    QFile::link(path("outside"), path("F/link"));
    QFile::setPermissions(path("F/S/b"), QFile::ReadOwner);
    QFile::setPermissions(path("F/a"), QFile::ReadOwner);
    QVERIFY(FileHandler::setRWPermissions(path("F")));
    QCOMPARE(mode(path("F/S/b")), 0600);
    QCOMPARE(mode(path("F/a")), 0600);
    // A link's target is not touched.
    QCOMPARE(mode(path("outside")), 0400);
    QVERIFY(!FileHandler::setRWPermissions(path("none")));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the failing disk is the test's own.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_FileHandler test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filehandler.moc"

void tst_FileHandler::utf8Names_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("utf8"); // empty: valid UTF-8 already
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << QByteArray("a.pdf") << QString() << "a.pdf";
    QTest::newRow("UTF-8") << QByteArray("J\xc3\xb6rg.pdf") << QString() << QString::fromUtf8("J\xc3\xb6rg.pdf");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9 latin1.txt") << QString::fromUtf8("caf\xc3\xa9 latin1.txt")
                             << "caf\\xE9 latin1.txt";
    // The valid UTF-8 sequences are kept, the other bytes read as Latin-1.
    QTest::newRow("mixed") << QByteArray("J\xc3\xb6rg caf\xe9") << QString::fromUtf8("J\xc3\xb6rg caf\xc3\xa9")
                           << QString::fromUtf8("J\xc3\xb6rg caf\\xE9");
    QTest::newRow("cut sequence") << QByteArray("a\xc3") << QString::fromUtf8("a\xc3\x83") << "a\\xC3";
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QString::fromUtf8("\xc3\x80\xc2\xaf")
                              << "\\xC0\\xAF";
    // 0x80 read as Windows-1252: the euro sign.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QString::fromUtf8("\xc3\xad\xc2\xa0\xe2\x82\xac")
                               << "\\xED\\xA0\\x80";
    // The bytes 0x80-0x9F as Windows-1252, not as invisible control
    // characters; the five it leaves out stay Latin-1.
    QTest::newRow("Windows-1252 quotes") << QByteArray("\x93quoted\x94.txt")
                                         << QString::fromUtf8("\xe2\x80\x9cquoted\xe2\x80\x9d.txt")
                                         << "\\x93quoted\\x94.txt";
    QTest::newRow("Shift-JIS") << QByteArray("\x83\x65\x83\x58\x83\x67.txt")
                               << QString::fromUtf8("\xc6\x92" "e" "\xc6\x92" "X" "\xc6\x92" "g.txt")
                               << "\\x83e\\x83X\\x83g.txt";
    QTest::newRow("not in Windows-1252") << QByteArray("a\x81\x8d\x8f\x90\x9d")
                                         << QString::fromUtf8("a\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d")
                                         << "a\\x81\\x8D\\x8F\\x90\\x9D";
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << QString() << QString::fromUtf8("\xf0\x9f\x98\x80");
    // Every byte that doubles still leaves a name the file system takes.
    const QByteArray longLatin1 = QByteArray(200, '\xe9') + ".pdf";
    QTest::newRow("too long in UTF-8") << longLatin1 << QString(125, QChar(0xE9)) + ".pdf"
                                       << QStringLiteral("\\xE9").repeated(200) + ".pdf";
}

void tst_FileHandler::utf8Names()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, utf8);
    QFETCH(QString, escaped);
    QCOMPARE(FileHandler::utf8NameFor(bytes), utf8);
    QCOMPARE(FileHandler::escapedName(bytes), escaped);
    if (!utf8.isEmpty())
        QVERIFY(QFile::encodeName(utf8).size() <= NAME_MAX);
}

void tst_FileHandler::renameToUtf8Name_data()
{
    QTest::addColumn<QStringList>("taken"); // names already in the folder
    QTest::addColumn<QString>("renamed");
    const QString cafe = QString::fromUtf8("caf\xc3\xa9 latin1.txt");
    QTest::newRow("free") << QStringList() << cafe;
    QTest::newRow("taken") << QStringList{cafe} << QString::fromUtf8("caf\xc3\xa9 latin12.txt");
    QTest::newRow("taken twice") << QStringList{cafe, QString::fromUtf8("caf\xc3\xa9 latin12.txt")}
                                 << QString::fromUtf8("caf\xc3\xa9 latin13.txt");
    // Every name it could take is taken: it keeps its own, and that is said.
    QStringList all{cafe};
    for (int n = 2; n <= 99; ++n)
        all << QString::fromUtf8("caf\xc3\xa9 latin1%1.txt").arg(n);
    QTest::newRow("all taken") << all << QString();
}

void tst_FileHandler::renameToUtf8Name()
{
    // The item takes a valid UTF-8 name, never another item's, its bytes
    // as they were; the warning names both names.
    QFETCH(QStringList, taken);
    QFETCH(QString, renamed);
    const QString folder = path("In");
    QVERIFY(QDir().mkpath(folder));
    for (const QString &name : std::as_const(taken))
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, "other"));
    const QByteArray bad("caf\xe9 latin1.txt");
    const QByteArray badPath = QFile::encodeName(folder) + '/' + bad;
    {
        FILE *file = std::fopen(badPath.constData(), "w");
        QVERIFY(file);
        std::fputs("job data", file);
        std::fclose(file);
    }
    TestSupport::LogCapture capture;
    LogMessage context;
    context.flow = QStringLiteral("Flow");
    context.element = QStringLiteral("In");
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const QString got = FileHandler::renameToUtf8Name(fd, folder, bad, nullptr, &context);
    QCOMPARE(got, renamed);
    if (renamed.isEmpty()) {
        ::close(fd);
        QVERIFY(::access(badPath.constData(), F_OK) == 0);
        for (const QString &name : std::as_const(taken))
            QCOMPARE(TestSupport::readFile(folder + QLatin1Char('/') + name), QByteArray("other"));
        const QString failed = QStringLiteral("File name is not valid UTF-8 and can't be renamed: '%1'");
        QVERIFY2(capture.contains(SevError, failed, QStringLiteral("caf\\xE9 latin1.txt")),
                 qPrintable(capture.dump()));
        QCOMPARE(capture.find(failed).outfolder, folder);
        // A caller that tries again says it once.
        const int errors = int(capture.operations(SevError).size());
        const int again = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QCOMPARE(FileHandler::renameToUtf8Name(again, folder, bad, nullptr, &context, false), QString());
        ::close(again);
        QCOMPARE(int(capture.operations(SevError).size()), errors);
        return;
    }
    ::close(fd);
    QCOMPARE(TestSupport::readFile(folder + QLatin1Char('/') + renamed), QByteArray("job data"));
    QVERIFY(::access(badPath.constData(), F_OK) != 0);
    for (const QString &name : std::as_const(taken))
        QCOMPARE(TestSupport::readFile(folder + QLatin1Char('/') + name), QByteArray("other"));
    // The warning names the new name too.
    const QString said = QStringLiteral("File name is not valid UTF-8; renamed from '%1' to '%2'")
                             .arg(QStringLiteral("%1"), renamed);
    QVERIFY2(capture.contains(SevWarning, said), qPrintable(capture.dump()));
    const LogMessage message = capture.find(said);
    QCOMPARE(message.argument, QStringLiteral("caf\\xE9 latin1.txt"));
    QCOMPARE(message.outfile, renamed);
    QCOMPARE(message.outfolder, folder);
    QCOMPARE(message.flow, QStringLiteral("Flow"));
    QCOMPARE(message.element, QStringLiteral("In"));
}

void tst_FileHandler::syncFolder()
{
    static QStringList synced;
    synced.clear();
    FileHandler::setFolderSyncWatcher([](const QString &folder) { synced << folder; });
    const auto reset = qScopeGuard([] { FileHandler::setFolderSyncWatcher(nullptr); });
    QVERIFY(QDir().mkpath(path("f")));
    QVERIFY(FileHandler::syncFolder(path("f")));
    QCOMPARE(synced, QStringList{path("f")});
    // A folder that is a file, or none: said, and not taken as flushed.
    QVERIFY(writeFile(path("file"), "x"));
    TestSupport::LogCapture capture;
    QVERIFY(!FileHandler::syncFolder(path("file")));
    QVERIFY(!FileHandler::syncFolder(path("none")));
    QCOMPARE(synced, QStringList{path("f")});
    QCOMPARE(capture.operations(SevAssert).size(), 2);
    QVERIFY(capture.contains(SevAssert, QStringLiteral("Can't flush folder to disk: ") + path("file")
                                 + QStringLiteral(" Error string: ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)),
                             QStringLiteral("FileHandler::syncFolder")));
}

