/*
 * Checks the Linux side of functions shaped after the Mac file interface: volumes and
 * colon-separated paths, packages, copying and moving with companions, type and creator codes,
 * processes, applications, special folders, the limit of open files, and a lock with two modes.
 * Files are created below a temporary root that init() makes for each test function and data row.
 * The mounter and the root volume's name are set for the whole process, so cleanup() puts them
 * back before the next test. Several tests use /proc as a second volume that is mounted on any
 * usual Linux system. Failures are checked together with what they leave on disk, because a
 * refused call must not change files.
 */
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/tests/appledoubledata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>
#include <sys/stat.h>
#include <QThread>
#include <atomic>
#include <memory>
#include <unistd.h>

using namespace DVCore;
using AppleDoubleTest::companion;
using TestSupport::EnvGuard;
using TestSupport::readOrMissing;
using TestSupport::writeFile;

class tst_AppleFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void findExistingAncestor_data();
    void findExistingAncestor();
    void checkSameVolume_data();
    void checkSameVolume();
    void hfsPaths_data();
    void hfsPaths();
    void hfsPathOfOtherVolume();
    void rootVolumeName();
    void volumes();
    void remountFromUrlList();
    void isFilePackage_data();
    void isFilePackage();

    void copyAndMove_data();
    void copyAndMove();
    void copyRefusesBadNames_data();
    void copyRefusesBadNames();
    void copyLeavesOtherTemporaries();
    void twoThreadsCopyToOneTarget();
    void exchangeFiles();
    void copyModificationDate();
    void completeSize();

    void typeAndCreator_data();
    void typeAndCreator();
    void typeAndCreatorKeepsFork();
    void typeAndCreatorFailures();

    void processes();
    void applications();
    void specialFolders();
    void currentAppAndOpenFiles();

    void dualMutexModes();
    void dualMutexWaitsForOtherMode();

private:
    // Replaced in init() and released in cleanup(), so path() may only be called while a test is
    // running.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString path(const QString &relative) const { return m_root->filePath(relative); }
};

void tst_AppleFiles::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    // When this check fails in init(), Qt Test does not run the test function, so no test works
    // with an unusable root.
    QVERIFY(m_root->isValid());
}

void tst_AppleFiles::cleanup()
{
    // A test's mounter may refer to local variables of that test, as in remountFromUrlList(), so
    // it must not outlive it. cleanup() also runs after a failed check.
    AppleFiles::setMounter(AppleFiles::Mounter());
    // The path tests expect this name, whichever test ran before them.
    AppleFiles::setRootVolumeName("Macintosh HD");
    m_root.reset();
}

void tst_AppleFiles::findExistingAncestor_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected");
    QTest::newRow("exists") << "a/b" << "a/b";
    // The search climbs until something exists: "a/b/c/d" and "a/b/c" are missing, "a/b" is there.
    QTest::newRow("two missing levels") << "a/b/c/d" << "a/b";
    QTest::newRow("missing below existing") << "a/x" << "a";
}

void tst_AppleFiles::findExistingAncestor()
{
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    QDir().mkpath(path("a/b"));
    QCOMPARE(AppleFiles::findExistingAncestor(path(relative)), path(expected));
    // The root folder itself does not count as an ancestor found, so a path missing from its first
    // level gives an empty result and not "/".
    QCOMPARE(AppleFiles::findExistingAncestor("/no-such-folder-here"), QString());
    QCOMPARE(AppleFiles::findExistingAncestor("relative-missing"), QString());
}

void tst_AppleFiles::checkSameVolume_data()
{
    // Paths below the test's root are relative to it. "a" is a folder,
    // "other" a link to a folder of another volume, "dangling" a link to
    // nothing.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    // Items that do not exist yet are judged by their nearest existing ancestor, here the test's
    // root. That lets a caller ask about a target before creating it.
    QTest::newRow("folder and its missing sub-folders") << "a" << "b/c/d" << true;
    QTest::newRow("both missing below the root") << "x/y" << "b/c" << true;
    QTest::newRow("another volume") << "a" << "/proc/self" << false;
    QTest::newRow("missing below another volume") << "a/x" << "/proc/self/no/such" << false;
    QTest::newRow("through a link to another volume") << "a" << "other" << false;
    QTest::newRow("missing below a link to another volume") << "a" << "other/no/such" << false;
    // A dangling link exists as an entry, but there is no telling which volume its target would be
    // on, so the answer is no. The climb must not step past the link to the folder that holds it.
    QTest::newRow("a dangling link") << "a" << "dangling" << false;
    QTest::newRow("missing below a dangling link") << "dangling/x" << "a" << false;
    // Follows from findExistingAncestor(), which finds nothing for such a path.
    QTest::newRow("nothing exists up to the root") << "a" << "/no-such-folder-here" << false;
}

void tst_AppleFiles::checkSameVolume()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QDir().mkpath(path("a"));
    QVERIFY(QFile::link(QStringLiteral("/proc"), path("other")));
    QVERIFY(QFile::link(path("nothing-here"), path("dangling")));
    // Absolute paths in the rows stay as they are; all others are placed below the root of this
    // test.
    const auto placed = [this](const QString &relative) {
        return relative.startsWith(QLatin1Char('/')) ? relative : path(relative);
    };
    // Starts with the opposite of the expected value, so a call that leaves it alone is noticed.
    bool found = !same;
    QCOMPARE(AppleFiles::checkSameVolume(placed(first), placed(second), found), same);
    QCOMPARE(found, same);
    // The volume both lie on, when they do: the test root's here.
    quint64 volume = 0;
    QCOMPARE(FileHandler::checkSameVolume(placed(first), placed(second), &volume), same);
    struct stat root;
    // The device number of the test's root is the reference for the volume reported.
    QCOMPARE(::stat(QFile::encodeName(path(QString())).constData(), &root), 0);
    // When the two paths are on different volumes, the volume reported is 0.
    QCOMPARE(volume, same ? quint64(root.st_dev) : quint64(0));
    // The first looked at already: the same answer (a link, or nothing
    // there, is looked at through its path as before).
    volume = 0;
    // This form takes what is already known about the first item and needs its path as well, for
    // links and missing items.
    const FileHandler::ItemLook look = FileHandler::lookAt(placed(first));
    QCOMPARE(FileHandler::checkSameVolume(placed(first), look, placed(second), &volume), same);
    QCOMPARE(volume, same ? quint64(root.st_dev) : quint64(0));
    // Either order.
    QCOMPARE(AppleFiles::checkSameVolume(placed(second), placed(first), found), same);
}

void tst_AppleFiles::hfsPaths_data()
{
    QTest::addColumn<QString>("posix");
    QTest::addColumn<QString>("hfs");
    QTest::newRow("root") << "/" << "Macintosh HD:";
    QTest::newRow("file") << "/Users/anna/a.pdf" << "Macintosh HD:Users:anna:a.pdf";
    // The colon separates folders in these paths, so a colon inside a name is written as a slash:
    // "a:b.pdf" becomes "a/b.pdf". The way back exchanges them again.
    QTest::newRow("colon in a name") << "/jobs/a:b.pdf" << "Macintosh HD:jobs:a/b.pdf";
    // A path on another mounted volume starts with that volume's name, taken from the last part of
    // its mount point, and not with the name of the root volume.
    QTest::newRow("other volume") << "/proc/self" << "proc:self";
    // A volume alone ends in a colon, as the root does in the first row.
    QTest::newRow("volume root") << "/proc" << "proc:";
}

void tst_AppleFiles::hfsPaths()
{
    QFETCH(QString, posix);
    QFETCH(QString, hfs);
    QCOMPARE(AppleFiles::posixPath2HFSPath(posix), hfs);
    // Every row has to survive the way back unchanged, which also covers the exchanged colon and
    // slash.
    QCOMPARE(AppleFiles::hfsPath2PosixPath(hfs), posix);
    QCOMPARE(AppleFiles::posixPath2HFSURL(posix), QUrl::fromLocalFile(posix));
}

void tst_AppleFiles::hfsPathOfOtherVolume()
{
    QCOMPARE(AppleFiles::posixPath2HFSPath("relative/a.pdf"), QString());
    QCOMPARE(AppleFiles::posixPath2HFSPath(""), QString());
    // The first part has to be the name of a known volume.
    QCOMPARE(AppleFiles::hfsPath2PosixPath("No Such Volume:a"), QString());
    // An empty part or a part named ".." is refused, so a converted path cannot lead upwards out
    // of the folder it names.
    QCOMPARE(AppleFiles::hfsPath2PosixPath("Macintosh HD:a::b"), QString());
    QCOMPARE(AppleFiles::hfsPath2PosixPath("Macintosh HD:a:..:b"), QString());
    // One colon at the end is allowed and dropped, so "jobs:" and "jobs" name the same folder.
    QCOMPARE(AppleFiles::hfsPath2PosixPath("Macintosh HD:jobs:"), QString("/jobs"));
    QCOMPARE(AppleFiles::hfsPath2PosixPath(""), QString());
}

void tst_AppleFiles::rootVolumeName()
{
    AppleFiles::setRootVolumeName("Server");
    QCOMPARE(AppleFiles::rootVolumeName(), QString("Server"));
    QCOMPARE(AppleFiles::posixPath2HFSPath("/a"), QString("Server:a"));
    QCOMPARE(AppleFiles::hfsPath2PosixPath("Server:a"), QString("/a"));
    // Once the name has changed, the former one is an unknown volume like any other.
    QCOMPARE(AppleFiles::hfsPath2PosixPath("Macintosh HD:a"), QString());
}

void tst_AppleFiles::volumes()
{
    bool ok = false;
    // The path need not exist: the mount point that covers it decides, and for "/no-such-top/x"
    // that is the root.
    QCOMPARE(AppleFiles::getVolumeUrlForPath("/no-such-top/x", &ok), QString("file:///"));
    QVERIFY(ok);
    QCOMPARE(AppleFiles::getVolumeUrlForPath("/proc/self/status", &ok), QString("file:///proc/"));
    // Set to true beforehand so that the check sees the call turn it to false for an empty path.
    ok = true;
    QCOMPARE(AppleFiles::getVolumeUrlForPath(QString(), &ok), QString());
    QVERIFY(!ok);
    QStringList urls = AppleFiles::getCurrentVolumesUrlList(&ok);
    QVERIFY(ok);
    QVERIFY(urls.contains("file:///"));
    QVERIFY(urls.contains("file:///proc/"));
    // removeDuplicates() returns how many entries it took out, so 0 means that each volume is
    // listed once.
    QCOMPARE(urls.removeDuplicates(), 0);
}

void tst_AppleFiles::remountFromUrlList()
{
    QStringList tried;
    // Stands in for real mounting and records each address. It keeps a reference to the local
    // list, so it must not be called after this test has returned.
    AppleFiles::setMounter([&](const QString &url) {
        tried << url;
        return url != "smb://b/y";
    });
    QStringList remounted;
    QStringList failed;
    QVERIFY(!AppleFiles::remountFromUrlList({"FILE:///", "smb://a/x", "smb://b/y", "smb://c/z"},
                                            remounted, failed));
    QCOMPARE(remounted, QStringList{"smb://a/x"});
    QCOMPARE(failed, QStringList{"smb://b/y"});
    QCOMPARE(tried, QStringList({"smb://a/x", "smb://b/y"}));

    // Emptied so that the lists show the second call alone.
    remounted.clear();
    failed.clear();
    QVERIFY(AppleFiles::remountFromUrlList({"smb://a/x"}, remounted, failed));
    QCOMPARE(remounted, QStringList{"smb://a/x"});
    QVERIFY(failed.isEmpty());
}

void tst_AppleFiles::isFilePackage_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("package");
    QTest::newRow("application") << "Tool.app" << true;
    QTest::newRow("upper-case suffix") << "Tool.APP" << true;
    QTest::newRow("plug-in") << "Filter.plugin" << true;
    // The name has no telling suffix; the file Contents/Info.plist inside makes the folder a
    // package.
    QTest::newRow("bundle by content") << "Thing" << true;
    QTest::newRow("plain folder") << "Job" << false;
    QTest::newRow("file named like one") << "file.app" << false;
    // The link is judged as a link and not by its target, so it is no package even though
    // "Tool.app" is one.
    QTest::newRow("link to an application") << "link.app" << false;
    QTest::newRow("missing") << "none.app" << false;
}

void tst_AppleFiles::isFilePackage()
{
    QFETCH(QString, relative);
    QFETCH(bool, package);
    // All items are made for each row, because each row starts with an empty root.
    QDir().mkpath(path("Tool.app"));
    QDir().mkpath(path("Tool.APP"));
    QDir().mkpath(path("Filter.plugin"));
    QVERIFY(writeFile(path("Thing/Contents/Info.plist"), "<plist/>"));
    QDir().mkpath(path("Job"));
    QVERIFY(writeFile(path("file.app"), "x"));
    QFile::link(path("Tool.app"), path("link.app"));
    QCOMPARE(AppleFiles::isFilePackage(path(relative)), package);
}

void tst_AppleFiles::copyAndMove_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("existing"); // an item of that name is there
    QTest::newRow("copy file") << false << false << "b.pdf" << false;
    QTest::newRow("copy onto existing") << false << false << "b.pdf" << true;
    // The name is a plain file name here and not a colon-separated path, so the colon stays and
    // the file is called "a:b".
    QTest::newRow("copy, colon in name") << false << false << "a:b" << false;
    QTest::newRow("copy folder") << false << true << "Job" << false;
    QTest::newRow("copy folder onto existing") << false << true << "Job" << true;
    QTest::newRow("move file") << true << false << "b.pdf" << false;
    QTest::newRow("move onto existing") << true << false << "b.pdf" << true;
    QTest::newRow("move folder onto existing") << true << true << "Job" << true;
}

void tst_AppleFiles::copyAndMove()
{
    QFETCH(bool, move);
    QFETCH(bool, folder);
    QFETCH(QString, name);
    QFETCH(bool, existing);
    const QString source = path(folder ? "in/Job" : "in/a.pdf");
    if (folder)
        QVERIFY(writeFile(source + "/page.pdf", "new"));
    else
        QVERIFY(writeFile(source, "new"));
    // The companion has to travel with the item, for folders as for files.
    QVERIFY(writeFile(path(folder ? "in/._Job" : "in/._a.pdf"), companion("TEXTttxt", "fork")));
    const QString out = m_root->makeFolder("out");
    if (existing) {
        if (folder)
            QVERIFY(writeFile(out + "/" + name + "/old.pdf", "old"));
        else
            QVERIFY(writeFile(out + "/" + name, "old"));
        // A leftover companion of the replaced item would give the new one foreign codes, so it
        // has to be replaced together with the item.
        QVERIFY(writeFile(out + "/._" + name, "old companion"));
    }
    TestSupport::LogCapture capture;
    QVERIFY(move ? AppleFiles::moveFile(source, out, name) : AppleFiles::copyFile(source, out, name));
    const QString target = out + "/" + name;
    QCOMPARE(readOrMissing(folder ? target + "/page.pdf" : target), QByteArray("new"));
    // An existing folder is replaced and not merged: with "old.pdf" in the target and "page.pdf"
    // in the source, only "page.pdf" remains.
    if (folder)
        QVERIFY(!QFileInfo::exists(target + "/old.pdf"));
    QCOMPARE(readOrMissing(out + "/._" + name), companion("TEXTttxt", "fork"));
    QCOMPARE(QFileInfo::exists(source), !move);
    QCOMPARE(QFileInfo::exists(path(folder ? "in/._Job" : "in/._a.pdf")), !move);
    // Nothing hidden is left behind.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    QVERIFY2(capture.operations(SevAssert).isEmpty(), qPrintable(capture.dump()));
}

void tst_AppleFiles::copyRefusesBadNames_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // The name has to be a single usable part of a path. A slash, ".." or an empty name is refused
    // with 22, which is EINVAL on Linux; a source that does not exist gives 2, ENOENT.
    QTest::newRow("slash in name") << false << "in/a.pdf" << "x/y"
                                   << "FSPathCopyObjectSync returned error number 22";
    QTest::newRow("parent folder") << true << "in/a.pdf" << ".."
                                   << "FSPathMoveObjectSync returned error number 22";
    QTest::newRow("empty name") << false << "in/a.pdf" << ""
                                << "FSPathCopyObjectSync returned error number 22";
    QTest::newRow("missing source") << true << "in/none" << "b"
                                    << "FSPathMoveObjectSync returned error number 2";
}

void tst_AppleFiles::copyRefusesBadNames()
{
    QFETCH(bool, move);
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QVERIFY(writeFile(path("in/a.pdf"), "a"));
    const QString out = m_root->makeFolder("out");
    // Started before the call, since the reason for the refusal is found only in the log.
    TestSupport::LogCapture capture;
    QVERIFY(!(move ? AppleFiles::moveFile(path(source), out, name)
                   : AppleFiles::copyFile(path(source), out, name)));
    QVERIFY2(capture.contains(SevAssert, message,
                              move ? "AppleFiles::moveFile" : "AppleFiles::copyFile"),
             qPrintable(capture.dump()));
    // A refusal must leave nothing in the target folder, hidden items included, and must not take
    // the source away, not even when moving.
    QVERIFY(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(QFileInfo::exists(path("in/a.pdf")));
}

void tst_AppleFiles::copyLeavesOtherTemporaries()
{
    // A hidden item beside the target named after it belongs to someone
    // else (another copy under way, in this process or another): a copy
    // never writes into it or removes it.
    QVERIFY(writeFile(path("in/a.pdf"), "new"));
    const QString out = m_root->makeFolder("out");
    // Takes a name a copy to "a.pdf" might be tempted to use for its own temporary item.
    QVERIFY(writeFile(out + "/.~#~a.pdf", "another copy"));
    QVERIFY(AppleFiles::copyFile(path("in/a.pdf"), out, "a.pdf"));
    QCOMPARE(readOrMissing(out + "/a.pdf"), QByteArray("new"));
    QCOMPARE(readOrMissing(out + "/.~#~a.pdf"), QByteArray("another copy"));
    QVERIFY(AppleFiles::moveFile(path("in/a.pdf"), out, "b.pdf"));
    QCOMPARE(readOrMissing(out + "/.~#~a.pdf"), QByteArray("another copy"));
    // "a.pdf", "b.pdf" and the foreign hidden item, and nothing that the copy or the move made for
    // itself.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

void tst_AppleFiles::twoThreadsCopyToOneTarget()
{
    // The platform copy and the file handler's copy write to one target
    // at once: each copy is whole, and the target always holds one of them
    // entire.
    constexpr int kRounds = 40;
    // 1 << 20 is 1,048,576 bytes of a single letter, so a target with parts of both sources or
    // with a part missing equals neither of them.
    const QByteArray first(1 << 20, 'A');
    const QByteArray second(1 << 20, 'B');
    QVERIFY(writeFile(path("in/first.pdf"), first));
    QVERIFY(writeFile(path("in/second.pdf"), second));
    const QString out = m_root->makeFolder("out");
    const QString target = out + "/t.pdf";
    // The threads only count their failures. The checks are made in the main thread after both
    // have ended, since a failed check inside a thread would merely leave that function.
    std::atomic<int> failures{0};
    std::unique_ptr<QThread> platform(QThread::create([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!AppleFiles::copyFile(path("in/first.pdf"), out, "t.pdf"))
                ++failures;
        }
    }));
    std::unique_ptr<QThread> handler(QThread::create([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!FileHandler::copy(path("in/second.pdf"), target))
                ++failures;
        }
    }));
    TestSupport::LogCapture capture;
    platform->start();
    handler->start();
    // Waits up to two minutes for each thread; a timeout returns false and fails the test. The
    // target is read only after both have finished.
    QVERIFY(platform->wait(120000));
    QVERIFY(handler->wait(120000));
    QCOMPARE(failures.load(), 0);
    const QByteArray content = readOrMissing(target);
    QVERIFY2(content == first || content == second, "the target holds a mixed or cut copy");
    // Temporary items of both kinds of copy have to be gone, so only the target is listed.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"t.pdf"});
}

void tst_AppleFiles::exchangeFiles()
{
    QVERIFY(writeFile(path("a"), "content a"));
    QVERIFY(writeFile(path("b"), "content b"));
    QVERIFY(writeFile(path("._a"), companion("AAAAaaaa", {})));
    QVERIFY(AppleFiles::exchangeFiles(path("a"), path("b")));
    QCOMPARE(readOrMissing(path("a")), QByteArray("content b"));
    QCOMPARE(readOrMissing(path("b")), QByteArray("content a"));
    // The companion follows the content and not the name: "a" had the codes, its content is now in
    // "b", and so "._a" disappears and "b" reports "AAAA".
    QVERIFY(!QFileInfo::exists(path("._a")));
    QString type, creator;
    QVERIFY(AppleFiles::getTypeAndCreator(path("b"), type, creator));
    QCOMPARE(type, QString("AAAA"));
    QVERIFY(!AppleFiles::exchangeFiles(path("a"), path("none")));
}

void tst_AppleFiles::copyModificationDate()
{
    QVERIFY(writeFile(path("a"), "a"));
    QVERIFY(writeFile(path("b"), "b"));
    const QDateTime time(QDate(2019, 5, 6), QTime(7, 8, 9));
    QFile file(path("a"));
    // setFileTime() works only on an open file, hence the opening without any writing.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(AppleFiles::copyModificationDate(path("a"), path("b")));
    QCOMPARE(QFileInfo(path("b")).lastModified(), time);
    QVERIFY(!AppleFiles::copyModificationDate(path("none"), path("b")));
}

void tst_AppleFiles::completeSize()
{
    QVERIFY(writeFile(path("a.pdf"), QByteArray(100, 'a')));
    QCOMPARE(AppleFiles::getCompleteSize(path("a.pdf")), quint64(100));
    QVERIFY(writeFile(path("._a.pdf"), companion("PDF CARO", QByteArray(40, 'r'))));
    // The size is the data plus the fork: 100 + 40 = 140. The 82 bytes of header and Finder
    // information in the companion do not count.
    QCOMPARE(AppleFiles::getCompleteSize(path("a.pdf")), quint64(140));
    QCOMPARE(AppleFiles::getCompleteSize(path("none")), quint64(0));
}

void tst_AppleFiles::typeAndCreator_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("creator");
    QTest::addColumn<QString>("readType");
    QTest::addColumn<QString>("readCreator");
    QTest::newRow("text") << "TEXT" << "ttxt" << "TEXT" << "ttxt";
    QTest::newRow("photoshop") << "8BIM" << "8BIM" << "8BIM" << "8BIM";
    // A code always has four characters. "ab" comes back with two zero characters behind it and an
    // empty code as four of them, whereas FinderInfo drops such zeros.
    QTest::newRow("short code padded") << "ab" << "" << QString("ab") + QChar(0) + QChar(0)
                                       << QString(4, QChar(0));
    // Characters beyond the fourth are dropped without an error.
    QTest::newRow("long code cut") << "TEXTX" << "ttxtx" << "TEXT" << "ttxt";
    // The omega is one byte in Mac Roman, so the code fits into four bytes although it takes five
    // in UTF-8.
    QTest::newRow("Mac Roman letter") << QString::fromUtf8("\u03a9PDF") << "CARO"
                                      << QString::fromUtf8("\u03a9PDF") << "CARO";
}

void tst_AppleFiles::typeAndCreator()
{
    QFETCH(QString, type);
    QFETCH(QString, creator);
    QFETCH(QString, readType);
    QFETCH(QString, readCreator);
    QVERIFY(writeFile(path("a.txt"), "a"));
    QVERIFY(AppleFiles::setTypeAndCreator(path("a.txt"), type, creator));
    QString t, c;
    // The texts are empty before the call. That matters, as the call below shows: the codes are
    // put in front of what a text already holds.
    QVERIFY(AppleFiles::getTypeAndCreator(path("a.txt"), t, c));
    QCOMPARE(t, readType);
    QCOMPARE(c, readCreator);
    // What the out texts held stays behind the codes.
    QString t2 = "-old", c2 = "-old";
    QVERIFY(AppleFiles::getTypeAndCreator(path("a.txt"), t2, c2));
    QCOMPARE(t2, readType + "-old");
    QVERIFY(AppleDouble::hasMacInfo(path("a.txt")));
}

void tst_AppleFiles::typeAndCreatorKeepsFork()
{
    QVERIFY(writeFile(path("a.psd"), "a"));
    // A full block of 32 bytes, so the bytes behind the two codes can be followed through the
    // change.
    QByteArray info = QByteArray("8BIM8BIM").leftJustified(32, '\0');
    info[8] = 0x01; // Finder flags stay
    QVERIFY(writeFile(path("._a.psd"), companion(info, "the fork")));
    // Only the first eight bytes of the Finder information may change; byte 8 and the fork have to
    // come through the rewriting.
    QVERIFY(AppleFiles::setTypeAndCreator(path("a.psd"), "TEXT", "ttxt"));
    QByteArray finder;
    QBuffer fork;
    fork.open(QIODevice::WriteOnly);
    QVERIFY(AppleDouble::getMacFileType(path("._a.psd"), &finder, &fork));
    QCOMPARE(finder.left(8), QByteArray("TEXTttxt"));
    QCOMPARE(finder.at(8), char(0x01));
    QCOMPARE(fork.data(), QByteArray("the fork"));
    QCOMPARE(QDir(path(".")).entryList(QDir::Files | QDir::Hidden).size(), 2); // no leftovers
}

void tst_AppleFiles::typeAndCreatorFailures()
{
    QString t, c;
    QVERIFY(!AppleFiles::getTypeAndCreator(path("none"), t, c));
    QVERIFY(!AppleFiles::setTypeAndCreator(path("none"), "TEXT", "ttxt"));
    // The failed attempt must not create a companion for a file that does not exist.
    QVERIFY(!QFileInfo::exists(path("._none")));
    // A file without a companion has zero codes.
    QVERIFY(writeFile(path("plain"), "p"));
    // No companion is a success with zero codes, while a missing file is a failure. The comparison
    // below also shows that the failed call above left the text empty, since old content would
    // remain behind the codes.
    QVERIFY(AppleFiles::getTypeAndCreator(path("plain"), t, c));
    QCOMPARE(t, QString(4, QChar(0)));
    // A companion is not given one of its own.
    QVERIFY(writeFile(path("._plain"), companion("TEXTttxt", {})));
    QVERIFY(!AppleFiles::setTypeAndCreator(path("._plain"), "TEXT", "ttxt"));
    QVERIFY(!QFileInfo::exists(path("._._plain")));
    // A malformed companion is neither read nor replaced.
    QVERIFY(writeFile(path("bad"), "b"));
    QVERIFY(writeFile(path("._bad"), "not a companion"));
    // Reading has to fail here too. Reporting zero codes, as for a file without companion, would
    // hide that the companion could not be read.
    QVERIFY(!AppleFiles::getTypeAndCreator(path("bad"), t, c));
    QVERIFY(!AppleFiles::setTypeAndCreator(path("bad"), "TEXT", "ttxt"));
    QCOMPARE(readOrMissing(path("._bad")), QByteArray("not a companion"));
}

void tst_AppleFiles::processes()
{
    const QString script = path("bin/waiter");
    // exec replaces the shell with sleep, so the process keeps its number and killing it leaves no
    // second process behind.
    QVERIFY(writeFile(script, "#!/bin/sh\nexec sleep 60\n"));
    // The owner needs permission to execute the script and to read it, because the shell opens the
    // file.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qint64 pid = 0;
    QVERIFY(AppleFiles::startAppAndGetProcessInfo(script, pid));
    QVERIFY(pid > 0);
    // Starting and ending take a moment, so both states are polled for up to ten seconds instead
    // of being checked once.
    QTRY_VERIFY_WITH_TIMEOUT(AppleFiles::processExists(pid), 10000);
    QVERIFY(AppleFiles::killProcessWithSerialNumber(pid));
    QTRY_VERIFY_WITH_TIMEOUT(!AppleFiles::processExists(pid), 10000);

    QVERIFY(AppleFiles::processExists(::getpid()));
    // For the system call kill(), 0 stands for the caller's own process group and -1 for every
    // process it may signal. These numbers have to be refused before they reach it.
    QVERIFY(!AppleFiles::killProcessWithSerialNumber(0));
    QVERIFY(!AppleFiles::killProcessWithSerialNumber(-1));
    QVERIFY(!AppleFiles::processExists(0));
    qint64 none = 0;
    QVERIFY(!AppleFiles::startAppAndGetProcessInfo(path("bin/none"), none));
    QVERIFY(!AppleFiles::startApplication(path("bin/none")));
}

void tst_AppleFiles::applications()
{
    const QString data = m_root->makeFolder("share");
    EnvGuard home("XDG_DATA_HOME", data.toUtf8());
    // Points to a folder that does not exist, so that applications installed on the machine cannot
    // influence the results.
    EnvGuard dirs("XDG_DATA_DIRS", path("nodirs").toUtf8());
    const QString truePath = QStandardPaths::findExecutable("true");
    QVERIFY(!truePath.isEmpty());
    // The file name without ".desktop" is the identifier. The comma in Name and the arguments in
    // Exec are there to show that the one is kept whole and the others are not taken as part of
    // the program's path.
    QVERIFY(writeFile(data + "/applications/com.example.tool.desktop",
                      "[Desktop Entry]\nType=Application\nName=Tool, the first\nExec=" + truePath.toUtf8()
                          + " --flag %U\nX-AppVersion=1.2.3\n"));
    // The program name is looked up first; the identifier serves when no program of that name is
    // found, as in the next line.
    QCOMPARE(AppleFiles::getApplicationPath("sh", QString()), QStandardPaths::findExecutable("sh"));
    QCOMPARE(AppleFiles::getApplicationPath("no-such-program", "com.example.tool"), truePath);
    QCOMPARE(AppleFiles::getApplicationPath("no-such-program", "com.example.none"), QString());
    // Taken as part of a path, this identifier would lead back to the existing entry. The empty
    // result shows that identifiers with folder parts are refused.
    QCOMPARE(AppleFiles::getApplicationPath(QString(), "../applications/com.example.tool"),
             QString());
    // The name is the file name of the program that Exec starts, not the text under Name.
    QCOMPARE(AppleFiles::getApplicationNameById("com.example.tool"), QString("true"));
    QCOMPARE(AppleFiles::getApplicationShortVersionById("com.example.tool"), QString("1.2.3"));
    QCOMPARE(AppleFiles::getApplicationBundleInfoById("com.example.tool", "Name"),
             QString("Tool, the first"));
    QCOMPARE(AppleFiles::getApplicationBundleInfoById("com.example.tool", "Missing"), QString());
    QCOMPARE(AppleFiles::getApplicationBundleInfoById("com.example.none", "Name"), QString());
}

void tst_AppleFiles::specialFolders()
{
    const QString data = m_root->makeFolder("share");
    {
        EnvGuard home("XDG_DATA_HOME", data.toUtf8());
        QCOMPARE(AppleFiles::getSpecialFolder(AppleFiles::ApplicationSupportFolder, true), data);
        // The folder is missing in the new data folder. The result is empty, and passing true does
        // not make the call create it.
        QCOMPARE(AppleFiles::getSpecialFolder(AppleFiles::ApplicationsFolder, true), QString());
        QVERIFY(!QFileInfo::exists(data + "/applications")); // not created
        // A code that stands for no known folder gives an empty path.
        QCOMPARE(AppleFiles::getSpecialFolder(0x78787878, true), QString());
        QCOMPARE(AppleFiles::getSpecialFolder(AppleFiles::TemporaryFolder, false),
                 QDir::cleanPath(QDir::tempPath()));
    }
    {
        // The variable names a folder that does not exist, so even the data folder itself is
        // neither returned nor created. The block around it ends the guard before the test does.
        EnvGuard home("XDG_DATA_HOME", path("missing").toUtf8());
        QCOMPARE(AppleFiles::getSpecialFolder(AppleFiles::ApplicationSupportFolder, true),
                 QString());
        QVERIFY(!QFileInfo::exists(path("missing")));
    }
}

void tst_AppleFiles::currentAppAndOpenFiles()
{
    // The result has links resolved, so it is compared with the canonical path of the test
    // program.
    QCOMPARE(AppleFiles::getCurrentAppFileName(),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    int count = 0;
    QCOMPARE(AppleFiles::getMaximumOpenFiles(count), 0);
    QVERIFY(count > 0);
    // Setting the present hard limit changes nothing but the soft limit.
    QCOMPARE(AppleFiles::setMaximumOpenFiles(count), 0);
    int again = 0;
    QCOMPARE(AppleFiles::getMaximumOpenFiles(again), 0);
    QCOMPARE(again, count);
    // The result is an error number, with 0 for success. A negative limit gives EINVAL.
    QCOMPARE(AppleFiles::setMaximumOpenFiles(-1), EINVAL);
}

void tst_AppleFiles::dualMutexModes()
{
    // The lock belongs to the whole process. Holders of one mode share it and shut out the other
    // mode, and the number of holders is counted, so two locks need two unlocks.
    DualMutex::lock(true);
    QVERIFY(DualMutex::tryLock(true)); // any number of one mode
    QVERIFY(!DualMutex::tryLock(false));
    DualMutex::unlock(true);
    // One of the two holders is left, so the other mode still has to wait.
    QVERIFY(!DualMutex::tryLock(false));
    DualMutex::unlock(true);
    QVERIFY(DualMutex::tryLock(false));
    QVERIFY(!DualMutex::tryLock(true));
    DualMutex::unlock(false);
    {
        // The locker holds its mode until the block ends. The attempt after the block succeeds
        // only if the mode was given back.
        DualMutexLocker locker(false);
        QVERIFY(!DualMutex::tryLock(true));
    }
    QVERIFY(DualMutex::tryLock(true));
    // Each test has to give back what it locked, or the next one in this process would wait for
    // ever.
    DualMutex::unlock(true);
}

void tst_AppleFiles::dualMutexWaitsForOtherMode()
{
    QSemaphore firstIn, secondIn, release, thirdIn;
    auto holder = [&](QSemaphore *in) {
        // The pointer is captured by value because the parameter is gone when the thread starts
        // running; the semaphore that ends the wait is captured by reference and outlives the
        // threads.
        return QThread::create([&, in] {
            DualMutexLocker locker(true);
            in->release();
            release.acquire();
        });
    };
    std::unique_ptr<QThread> first(holder(&firstIn));
    std::unique_ptr<QThread> second(holder(&secondIn));
    first->start();
    second->start();
    // Neither thread can go on before "release" is raised, so once both have reported, both hold
    // the lock. Without sharing, the second acquire() would never return.
    firstIn.acquire();
    secondIn.acquire(); // both hold mode true at once
    std::unique_ptr<QThread> third(QThread::create([&] {
        DualMutexLocker locker(false);
        thirdIn.release();
    }));
    third->start();
    // The third thread reports only after it has the lock, so 50 milliseconds without a report
    // mean that it is held up.
    QVERIFY(!thirdIn.tryAcquire(1, 50)); // still waiting for the two
    // One permit for each holder. With a single one, the other thread would keep its mode and the
    // third would go on waiting.
    release.release(2);
    QVERIFY(thirdIn.tryAcquire(1, 10000));
    // All three threads have to end before the semaphores and the thread objects are destroyed.
    first->wait();
    second->wait();
    third->wait();
    // Shows that the third thread gave its mode back, so that the lock is free again.
    QVERIFY(DualMutex::tryLock(true));
    DualMutex::unlock(true);
}

// The QCoreApplication created here is also what currentAppAndOpenFiles() asks for the path of the
// program.
QTEST_GUILESS_MAIN(tst_AppleFiles)
#include "tst_applefiles.moc"
