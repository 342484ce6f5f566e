// The operating-system services (folders, opening files and addresses,
// process id, memory report with its shared-region table) and the copy
// step of the file copier (data in blocks, the resource fork and Finder
// information in the "._" companion, permissions, errors, cancellation).
#include "guilib/system/copyfilenode.h"
#include "guilib/system/system.h"
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using Tamsel::MemoryRegion;
using Tamsel::System;

namespace {

// The bytes repeat every 97, which does not divide the copy's block size: the second block of 4096
// starts at step 22 of the pattern (4096 - 42 * 97). A block copied twice or out of place
// therefore changes the content.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 97);
    return bytes;
}

// A copy node that records the fork blocks it wrote.
class RecordingNode : public CopyFileNode
{
public:
    using CopyFileNode::CopyFileNode;
    // Offset and length of each fork block, in the order of the calls.
    QList<QPair<qint64, qint64>> forkBlocks;

protected:
    void forkBlockCopied(qint64 offset, qint64 length) override
    {
        forkBlocks.append({offset, length});
    }
};

} // namespace

// Each private slot is a test run by QTest, and a slot with the suffix _data supplies the rows for
// the slot of the same name. The copy tests make their own temporary folders, so files left by one
// can't affect another.
class tst_System : public QObject
{
    Q_OBJECT

private slots:
    void sharedRegions_data();
    void sharedRegions();
    void memoryWalk();
    void memoryOfThisProcess();
    void processAndFolders();
    void opening();

    void copyKeepsDataForkFinderInfoAndPermissions_data();
    void copyKeepsDataForkFinderInfoAndPermissions();
    void cancelDuringDataRemovesTheDestination();
    void cancelDuringForkRemovesTheDestination();
    void copyErrors_data();
    void copyErrors();
    void errorTexts();
    void copierAdditions();

private:
    // Shared by the opening and file-size tests, which use different file names in it. It is
    // removed with the test object, after the tests have run.
    QTemporaryDir m_dir;
};

// The type codes are written as numbers rather than enum names, so a changed enum value fails
// here.
void tst_System::sharedRegions_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("last");
    QTest::newRow("32-bit Intel") << 7 << 0x20000000ULL << 0x90000000ULL << 0xB0000000ULL;
    QTest::newRow("32-bit PowerPC") << 18 << 0x20000000ULL << 0x90000000ULL << 0xB0000000ULL;
    QTest::newRow("64-bit Intel") << 0x1000007 << 0x9FE00000ULL << 0x7FFF60000000ULL << 0x7FFFFFE00000ULL;
    QTest::newRow("64-bit PowerPC") << 0x1000012 << 0xA0000000ULL << 0x7FFF60000000ULL << 0x800000000000ULL;
    // A type outside the table: size 0 is the sign to the test that no address may match.
    QTest::newRow("other") << 12 << 0ULL << 0ULL << 0ULL;
}

void tst_System::sharedRegions()
{
    QFETCH(int, type);
    QFETCH(qulonglong, size);
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, last);
    QCOMPARE(Tamsel::shared_region_size(type), size);
    // One set of checks serves both kinds of row: with a region the start, middle and end must lie
    // inside, without one they must all lie outside.
    const bool has = size > 0;
    QCOMPARE(Tamsel::in_shared_region(type, start), has);
    QCOMPARE(Tamsel::in_shared_region(type, last), has); // the end is included
    QCOMPARE(Tamsel::in_shared_region(type, (start + last) / 2), has);
    // For the row without a region, start - 1 wraps to the largest 64-bit value, which must lie
    // outside as well.
    QVERIFY(!Tamsel::in_shared_region(type, start - 1));
    QVERIFY(!Tamsel::in_shared_region(type, last + 1));
}

// Runs the walk three times over nearly the same list, changing only the reserved flag and then
// the processor type, so each rule shows up as a difference in the numbers.
void tst_System::memoryWalk()
{
    // A 32-bit Intel process: an empty region of 4096 bytes outside the
    // shared region and a reserved empty one inside it.
    const QList<MemoryRegion> regions = {
        {0x1000, 0x10000, MemoryRegion::Private, false},
        {0x20000, 4096, MemoryRegion::Empty, false},
        {0x90000000, 0x100000, MemoryRegion::Empty, true},
        {0x90100000, 0x100000, MemoryRegion::Private, false},
        {0xA0000000, 0x2000, MemoryRegion::Empty, false},
    };
    // 1 GiB, large enough for both subtractions to be made in full without reaching the limit at
    // 0.
    const unsigned long long taskSize = 0x40000000;
    unsigned long long virtualSize = taskSize;
    // Only the region at 0x20000 counts. The two empty ones at 0x90000000 and 0xA0000000 lie in
    // the shared region and are left out of the total.
    QCOMPARE(Tamsel::memory_walk(Tamsel::CpuI386, regions, virtualSize), 4096ULL);
    // 0x40000000 less 0x1000 and 0x20000000 leaves 0x1FFFF000.
    QCOMPARE(virtualSize, taskSize - 4096 - 0x20000000);
    // No reserved region inside: the shared region stays counted.
    QList<MemoryRegion> unreserved = regions;
    // The other empty region inside, at 0xA0000000, is not reserved either, so nothing marks the
    // shared region as mapped now.
    unreserved[2].reserved = false;
    virtualSize = taskSize;
    QCOMPARE(Tamsel::memory_walk(Tamsel::CpuI386, unreserved, virtualSize), 4096ULL);
    QCOMPARE(virtualSize, taskSize - 4096);
    // Without a shared region every empty region counts.
    virtualSize = taskSize;
    // The three empty regions together: 4096 + 1048576 + 8192 = 1060864 bytes.
    QCOMPARE(Tamsel::memory_walk(0, regions, virtualSize), 4096ULL + 0x100000 + 0x2000);
}

// The real numbers differ from run to run, so the test checks relations between them instead of
// fixed sizes.
void tst_System::memoryOfThisProcess()
{
    // Both start at 1, which is neither the reset value nor a plausible size, so the comparisons
    // below depend on the call having written them.
    unsigned long long resident = 1;
    unsigned long long virtualSize = 1;
    // Filling 8 MiB writes to each of its pages, which gives the resident size a known lower
    // bound.
    const QByteArray buffer(8 << 20, 'x'); // resident for sure
    QVERIFY(System::GetMemoryInfo(resident, virtualSize) >= 0);
    QVERIFY(resident >= quint64(buffer.size()));
    // Still holds after the inaccessible mappings have been taken off, as those hold no resident
    // pages.
    QVERIFY(virtualSize >= resident);
    // Ties this test to a 64-bit x86 build; cpu_type gives another code elsewhere.
    QCOMPARE(Tamsel::cpu_type(), int(Tamsel::CpuX86_64));
}

// The folder paths depend on the machine, so they are compared with what AppleFiles returns for
// the same request. This pins which folder is asked for and whether it is the user's or the
// machine's.
void tst_System::processAndFolders()
{
    QCOMPARE(System::GetPid(), qint64(::getpid()));
    QCOMPARE(System::GetApplicationsFolder(), QString());
    QCOMPARE(System::GetAppDataPath(),
             DVCore::AppleFiles::getSpecialFolder(DVCore::AppleFiles::ApplicationSupportFolder, true));
    QCOMPARE(System::GetCommonAppDataPath(),
             DVCore::AppleFiles::getSpecialFolder(DVCore::AppleFiles::ApplicationSupportFolder, false));
    QCOMPARE(System::GetMyDocumentsPath(),
             DVCore::AppleFiles::getSpecialFolder(DVCore::AppleFiles::DocumentsFolder, true));
    System system; // constructible, no state
}

// Replaces the opener with one that records its calls, so no program is started. Five requests are
// made, and two of them may reach it.
void tst_System::opening()
{
    QList<QPair<QString, bool>> opened;
    // The function refers to the local list, so it must not stay installed after this test.
    System::setOpener([&opened](const QString &target, bool isUrl) {
        opened.append({target, isUrl});
        return true;
    });
    const QString file = m_dir.filePath("open me.pdf");
    QVERIFY(TestSupport::writeFile(file, "%PDF"));
    // A link is opened instead of the file, to show that the opener receives the resolved path.
    QVERIFY(QFile::link(file, m_dir.filePath("link.pdf")));
    System::OpenWithDefaultApplication(nullptr, QFileInfo(m_dir.filePath("link.pdf")));
    System::OpenWithDefaultApplication(nullptr, QFileInfo(m_dir.filePath("missing.pdf")));
    System::OpenWithDefaultApplication(nullptr, QUrl());
    // Parsed as a relative address without a scheme, so it is refused before it could reach
    // xdg-open as an option.
    System::OpenWithDefaultApplication(nullptr, QUrl(QStringLiteral("-help")));
    System::OpenWithDefaultApplication(nullptr, QUrl(QStringLiteral("https://example.com/a b?q=ä")));
    // The default is restored before the comparisons, because a failing QCOMPARE returns from the
    // function at once.
    System::setOpener({});
    QCOMPARE(opened.size(), 2);
    // The expected path is made canonical too, as the temporary folder may itself be reached
    // through a link.
    QCOMPARE(opened.at(0), qMakePair(QFileInfo(file).canonicalFilePath(), false));
    // The address arrives percent-encoded: the space as %20 and the ä as its two UTF-8 bytes.
    QCOMPARE(opened.at(1), qMakePair(QStringLiteral("https://example.com/a%20b?q=%C3%A4"), true));
}

// `progress` holds running totals, while `forkBlocks` holds single lengths; that is why 10000
// bytes appear as 4096, 8192, 10000 in one and as 4096, 4096, 1808 in the other.
void tst_System::copyKeepsDataForkFinderInfoAndPermissions_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("forkSize"); // -1: no companion at all
    QTest::addColumn<QList<qint64>>("progress");
    QTest::addColumn<QList<qint64>>("forkBlocks");
    QTest::newRow("fork of 10000 bytes") << 10000 << 10000 << QList<qint64>{4096, 8192, 10000}
                                         << QList<qint64>{4096, 4096, 1808};
    // A file of exactly one block: one report and no empty second one.
    QTest::newRow("no fork, Finder information") << 4096 << 0 << QList<qint64>{4096} << QList<qint64>{};
    QTest::newRow("no companion") << 5 << -1 << QList<qint64>{5} << QList<qint64>{};
    // Without data there is no progress report, yet the fork must still be copied.
    QTest::newRow("empty file with fork") << 0 << 4096 << QList<qint64>{} << QList<qint64>{4096};
}

// Writes a source with the row's data, fork and Finder information, copies it and compares each
// part of the result with the source.
void tst_System::copyKeepsDataForkFinderInfoAndPermissions()
{
    QFETCH(int, dataSize);
    QFETCH(int, forkSize);
    QFETCH(QList<qint64>, progress);
    QFETCH(QList<qint64>, forkBlocks);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.indd");
    const QString destination = dir.filePath("copy.indd");
    const QByteArray data = pattern(dataSize, 'a');
    QVERIFY(TestSupport::writeFile(source, data));
    // Mode 0640. Under the common umask 022 a new file would get 0644, so equal permissions at the
    // end show that they were copied.
    QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // 8 + 24 = 32 bytes, the size of the Finder information in an AppleDouble file.
    const QByteArray finderInfo = QByteArray("InDdInDn") + QByteArray(24, '\0');
    const QByteArray fork = pattern(qMax(forkSize, 0), 'F');
    if (forkSize >= 0)
        QVERIFY(DVCore::AppleDouble::writeMacInfo(source, &finderInfo, forkSize > 0 ? &fork : nullptr));

    QList<qint64> reported;
    RecordingNode node([](int) { return false; },
                       [&reported](int id, qint64 copied) {
                           // The id given in the request must come back unchanged. A failing
                           // QCOMPARE leaves only this lambda, but the test is still marked as
                           // failed.
                           QCOMPARE(id, 7);
                           reported.append(copied);
                       });
    // Starts at -1, which is not one of the codes, so the comparison with 0 shows that handle()
    // set it.
    int error = -1;
    QVERIFY(node.handle({7, source, destination, false, 0}, error));
    QCOMPARE(error, 0);
    QCOMPARE(TestSupport::readFile(destination), data);
    QCOMPARE(reported, progress);
    QList<qint64> lengths;
    qint64 expectedOffset = 0;
    // Each block must begin where the one before ended, so a gap or an overlap fails at the
    // offset.
    for (const auto &[offset, length] : std::as_const(node.forkBlocks)) {
        QCOMPARE(offset, expectedOffset);
        expectedOffset += length;
        lengths.append(length);
    }
    QCOMPARE(lengths, forkBlocks);
    QCOMPARE(QFile::permissions(destination), QFile::permissions(source));

    QByteArray copiedInfo;
    qint64 copiedForkLength = -1;
    // Comes before the branch below, so a destination without a companion must also be read
    // successfully.
    QVERIFY(DVCore::AppleDouble::readFinderInfo(destination, &copiedInfo, &copiedForkLength));
    // A source without a companion must not give the copy one, not even an empty one.
    if (forkSize < 0) {
        QVERIFY(!QFileInfo::exists(dir.filePath("._copy.indd")));
        return;
    }
    QCOMPARE(copiedInfo, finderInfo);
    QCOMPARE(copiedForkLength, qint64(fork.size()));
    qint64 offset = 0;
    qint64 length = 0;
    // Asks the destination for its own fork position, because the fork need not lie at the same
    // offset as in the source's companion.
    QVERIFY(DVCore::AppleDouble::resourceForkLocation(destination, &offset, &length));
    QFile companion(dir.filePath("._copy.indd"));
    QVERIFY(companion.open(QIODevice::ReadOnly));
    QVERIFY(companion.seek(offset));
    QCOMPARE(companion.read(length), fork);
}

// Cancels in the middle of the data and checks that neither the destination nor its companion is
// left behind.
void tst_System::cancelDuringDataRemovesTheDestination()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("big.pdf");
    const QString destination = dir.filePath("copy.pdf");
    QVERIFY(TestSupport::writeFile(source, pattern(20000, 'b')));
    const QByteArray fork = pattern(100, 'F');
    QVERIFY(DVCore::AppleDouble::writeMacInfo(source, nullptr, &fork));
    int checks = 0;
    // The first check answers no and the second yes, so one block of 4096 of the 20000 bytes is
    // written before the copy stops. The empty progress function shows that reporting is optional.
    CopyFileNode node([&checks](int) { return ++checks >= 2; }, {});
    int error = -1;
    // A cancellation returns true; only the error code tells it from a finished copy.
    QVERIFY(node.handle({1, source, destination, false, 0}, error));
    QCOMPARE(error, int(CopyFileNode::Cancelled));
    QVERIFY(!QFileInfo::exists(destination));
    // The Mac information is copied even after a cancellation, so this covers the separate removal
    // of the companion.
    QVERIFY(!QFileInfo::exists(dir.filePath("._copy.pdf")));
    QVERIFY(QFileInfo::exists(source));
}

// Cancels while the fork is being copied, after the data stage has ended without an error.
void tst_System::cancelDuringForkRemovesTheDestination()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("a.psd");
    const QString destination = dir.filePath("b.psd");
    // With an empty file the data loop never runs and asks nothing, so both counted checks come
    // from the fork loop.
    QVERIFY(TestSupport::writeFile(source, {}));
    const QByteArray fork = pattern(10000, 'F');
    QVERIFY(DVCore::AppleDouble::writeMacInfo(source, nullptr, &fork));
    int checks = 0;
    RecordingNode node([&checks](int) { return ++checks >= 2; }, {});
    int error = -1;
    QVERIFY(node.handle({1, source, destination, false, 0}, error));
    QCOMPARE(error, int(CopyFileNode::Cancelled));
    // The fork loop asks after each block: the first answer is no, the second yes. The last 1808
    // of the 10000 bytes are never read.
    QCOMPARE(node.forkBlocks.size(), 2); // stopped after the second block
    QVERIFY(!QFileInfo::exists(destination));
    QVERIFY(!QFileInfo::exists(dir.filePath("._b.psd")));
}

// Paths are relative to a folder holding a file named "file" and a folder named "folder". The
// error codes are plain numbers, which pins the values of the enum.
void tst_System::copyErrors_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("error");
    // Refused because of the isDir flag, before any path is opened.
    QTest::newRow("folder") << "folder" << "copy" << true << 0 << 3;
    QTest::newRow("no source") << "missing" << "copy" << false << 0 << 7;
    QTest::newRow("destination can't be opened") << "file" << "no/such/folder/copy" << false << 0 << 8;
    // The destination is an existing folder: it can't be opened for writing, and the forced
    // removal does not remove folders.
    QTest::newRow("force, destination can't be removed") << "file" << "folder" << false << 2 << 9;
    // Same paths as two rows above, but with Force the failure moves from opening (8) to removing
    // (9).
    QTest::newRow("force, no folder to remove from") << "file" << "no/such/folder/copy" << false << 2 << 9;
}

void tst_System::copyErrors()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(bool, isDir);
    QFETCH(int, flags);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QVERIFY(TestSupport::writeFile(dir.filePath("file"), "data"));
    // Both functions are empty, so the error paths must work without a cancel check or progress.
    CopyFileNode node({}, {});
    int got = -1;
    QVERIFY(!node.handle({1, dir.filePath(source), dir.filePath(destination), isDir, flags}, got));
    QCOMPARE(got, error);
    QVERIFY(QFileInfo(dir.filePath("folder")).isDir()); // never removed
    // The source must keep its content whatever went wrong with the destination.
    QCOMPARE(TestSupport::readFile(dir.filePath("file")), QByteArray("data"));
}

// Compares the whole texts, since they are also the keys for the translation lookup. No
// translation is loaded in this test, so translate() returns them as they are.
void tst_System::errorTexts()
{
    QCOMPARE(CopyFileNode::errorText(3), QStringLiteral("Source file is a directory. Omitting source directory."));
    QCOMPARE(CopyFileNode::errorText(7), QStringLiteral("Cannot open source file. Please check permissions."));
    QCOMPARE(CopyFileNode::errorText(8), QStringLiteral("Cannot open destination file. Please check permissions."));
    QCOMPARE(CopyFileNode::errorText(9), QStringLiteral("Force: Cannot remove destination file."));
    QCOMPARE(CopyFileNode::errorText(11), QStringLiteral("Cannot read source file."));
    QCOMPARE(CopyFileNode::errorText(12), QStringLiteral("Cannot write destination file."));
    // Cancelled has no text, so a caller has nothing to show for it.
    QCOMPARE(CopyFileNode::errorText(14), QString());
}

// 12345 is not a multiple of the copy's block size, so a size rounded to blocks would fail.
void tst_System::copierAdditions()
{
    const QString file = m_dir.filePath("sized");
    QVERIFY(TestSupport::writeFile(file, pattern(12345, 'c')));
    QCOMPARE(QtFileCopierAdditional::fileSize(QFileInfo(file)), qint64(12345));
    QVERIFY(!QtFileCopierAdditional::posixPath2FSRef(file, nullptr));
}

// Supplies main() with an application object and runs the slots in the order of their declaration.
QTEST_MAIN(tst_System)
#include "tst_system.moc"
