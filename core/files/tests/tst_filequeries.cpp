/*
 * Checks the read-only file queries of FileHandler and AppleFiles: sizes, counts, listings,
 * searches, access, volumes, link extensions and size texts. Tests that need files build a small
 * tree on disk under a temporary root, call the query with an absolute path and compare the whole
 * result. QTest calls init() and cleanup() around each data row, so no row sees files left by
 * another. The tables hold paths relative to the root, and the test functions turn them into
 * absolute ones with path().
 */
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/tests/appledoubledata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>
#include <unistd.h>

using namespace DVCore;
using TestSupport::writeFile;

// QTest runs the private slots as tests in the order declared here. A slot whose name ends in
// "_data" isn't a test itself: it fills the table for the slot with the same name before the
// suffix, and that slot then runs once per row.
class tst_FileQueries : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void counts_data();
    void counts();
    void byteCountOfFile();
    void dotUnderscoreByteCount();
    void walksStayInsideAndEnd();
    void getFileList_data();
    void getFileList();
    void getFileListOfFileLogs();
    void findFile_data();
    void findFile();
    void findFileDepthFirst_data();
    void findFileDepthFirst();
    void checkAccess();
    void checkAccessBusyProgram();
    void sameVolumeAndFreeSpace();
    void getExtensionFromLink();
    void formatSize_data();
    void formatSize();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Works only between init() and cleanup(), while m_root is set. QTest fills a "_data" table
    // before it calls init() for the first row, so the "_data" functions must not call path().
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    // A job folder: "Job/a.pdf" (100 bytes, with a 40-byte resource fork),
    // "Job/.DS_Store" (10), "Job/sub/b.pdf" (20), "Job/sub/deeper/c.pdf" (30),
    // "Job/empty/", and "Job/outside" a link to a folder outside the job.
    void makeJob();
};

void tst_FileQueries::init()
{
    // A new root for each row lets the tests reuse names such as "Job" and "Tree" with different
    // content. If the check below fails, QTest skips the test function for that row.
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
}

void tst_FileQueries::cleanup()
{
    m_root.reset();
}

void tst_FileQueries::makeJob()
{
    QVERIFY(writeFile(path("Job/a.pdf"), QByteArray(100, 'a')));
    // Its companion: Finder information and a 40-byte resource fork.
    QVERIFY(writeFile(path("Job/._a.pdf"),
                      AppleDoubleTest::companion("PDF CARO", QByteArray(40, 'r'))));
    QVERIFY(writeFile(path("Job/.DS_Store"), QByteArray(10, 'd')));
    QVERIFY(writeFile(path("Job/sub/b.pdf"), QByteArray(20, 'b')));
    QVERIFY(writeFile(path("Job/sub/deeper/c.pdf"), QByteArray(30, 'c')));
    // Made directly because no file goes into it. This folder shows that empty folders count as
    // top-level entries and appear in listings, yet add no bytes.
    QDir().mkpath(path("Job/empty"));
    // Large compared with the job, so a walk that followed the link would be off by 5000 bytes.
    QVERIFY(writeFile(path("Outside/big.bin"), QByteArray(5000, 'o')));
    QFile::link(path("Outside"), path("Job/outside"));
}

void tst_FileQueries::counts_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("topLevel");
    QTest::addColumn<int>("files");
    // Bytes: a.pdf 100 + fork 40, .DS_Store 10, b 20, c 30, and the link's
    // own length (-1 here); the companion counts as a.pdf's fork.
    QTest::newRow("job folder") << "Job" << qint64(100 + 40 + 10 + 20 + 30 - 1) << 4 << 4;
    // The bytes are b.pdf 20 + c.pdf 30. The top level holds b.pdf and "deeper"; the files,
    // counted at any depth, are b.pdf and c.pdf.
    QTest::newRow("subfolder") << "Job/sub" << qint64(50) << 2 << 2;
    QTest::newRow("empty folder") << "Job/empty" << qint64(0) << 0 << 0;
    QTest::newRow("file") << "Job/sub/b.pdf" << qint64(20) << 1 << 1;
    // A file given directly includes its companion's fork, 100 + 40, and still counts as one file.
    QTest::newRow("file with fork") << "Job/a.pdf" << qint64(140) << 1 << 1;
    QTest::newRow("missing") << "Job/none" << qint64(0) << 0 << 0;
}

void tst_FileQueries::counts()
{
    QFETCH(QString, relative);
    QFETCH(qint64, bytes);
    QFETCH(int, topLevel);
    QFETCH(int, files);
    makeJob();
    // Only the job folder row ends in 9: 100 + 40 + 10 + 20 + 30 - 1 = 199. The -1 marks a link
    // whose length depends on the temporary root, known only now. Adding 1 removes the mark, and a
    // symbolic link's size is the length in bytes of its target path. With a 20-byte target the
    // row expects 199 + 1 + 20 = 220. A new row whose bytes end in 9 would be changed here too.
    if (bytes % 10 == 9)
        bytes += 1 + path("Outside").toUtf8().size();
    QCOMPARE(FileHandler::getByteCount(path(relative)), bytes);
    QCOMPARE(FileHandler::getByteCount(path(relative), true), bytes);
    // For the job folder the four are a.pdf, sub, empty and the link. The .DS_Store file adds its
    // 10 bytes to the size but isn't counted, and neither is the companion.
    QCOMPARE(FileHandler::getTopLevelFileCount(path(relative)), topLevel);
    // Here the four are a.pdf, b.pdf, c.pdf and the link, which counts as one file though it
    // points to a folder.
    QCOMPARE(FileHandler::getFileCount(path(relative)), files);
}

void tst_FileQueries::byteCountOfFile()
{
    QVERIFY(writeFile(path("a.pdf"), "12345"));
    QCOMPARE(FileHandler::getByteCount(path("a.pdf")), qint64(5));
    QCOMPARE(AppleFiles::getCompleteSize(path("a.pdf")), quint64(5));
    // A missing file gives 0, not an error value, as getByteCount does in the "missing" row of
    // counts().
    QCOMPARE(AppleFiles::getCompleteSize(path("none")), quint64(0));
}

void tst_FileQueries::dotUnderscoreByteCount()
{
    makeJob();
    // This is the size of the whole companion file, header and Finder information included, so
    // it's more than the 40 fork bytes that getByteCount adds for a.pdf.
    QCOMPARE(FileHandler::getDotUnderscoreByteCount(path("Job/a.pdf")),
             QFileInfo(path("Job/._a.pdf")).size());
    // A companion has no companion of its own, so the answer is 0, the same as for b.pdf, which
    // has none.
    QCOMPARE(FileHandler::getDotUnderscoreByteCount(path("Job/._a.pdf")), qint64(0));
    QCOMPARE(FileHandler::getDotUnderscoreByteCount(path("Job/sub/b.pdf")), qint64(0));
}

void tst_FileQueries::walksStayInsideAndEnd()
{
    // A link back to the job's own folder would make a walk that follows
    // links endless.
    QVERIFY(writeFile(path("Job/a.pdf"), "a"));
    QVERIFY(QFile::link(path("Job"), path("Job/loop")));
    QCOMPARE(FileHandler::getFileCount(path("Job")), 2);
    QCOMPARE(FileHandler::getFileList(path("Job"), true, true, true),
             QStringList({"a.pdf", "loop"}));
    QVERIFY(FileHandler::findFile(path("Job"), "nothing").isEmpty());
    QVERIFY(FileHandler::findFileDepthFirst(path("Job"), "nothing", 0).isEmpty());
    QVERIFY(FileHandler::checkAccess(path("Job")));
    // One byte for a.pdf plus the link's own length, which is that of its target path.
    QCOMPARE(FileHandler::getByteCount(path("Job")), 1 + path("Job").toUtf8().size());
}

void tst_FileQueries::getFileList_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("files");
    QTest::addColumn<bool>("folders");
    QTest::addColumn<bool>("relativeNames");
    QTest::addColumn<QStringList>("expected");
    // The comparison includes the order: entries are sorted, and each folder comes just before its
    // content. The link is listed but not entered, and .DS_Store and the companion are left out.
    QTest::newRow("files and folders, relative")
        << "Job" << true << true << true
        << QStringList{"a.pdf", "empty", "outside", "sub", "sub/b.pdf", "sub/deeper",
                       "sub/deeper/c.pdf"};
    QTest::newRow("files, relative") << "Job" << true << false << true
                                     << QStringList{"a.pdf", "outside", "sub/b.pdf",
                                                    "sub/deeper/c.pdf"};
    // The link is missing here but present in the row for files: a link to a folder is listed as a
    // file.
    QTest::newRow("folders, absolute")
        << "Job" << false << true << false
        << QStringList{"Job/empty", "Job/sub", "Job/sub/deeper"};
    QTest::newRow("trailing slash, relative") << "Job/sub/" << true << false << true
                                              << QStringList{"b.pdf", "deeper/c.pdf"};
    // When the path itself is a file, the list holds that one file with the "_0A1B2_" prefix cut
    // from its name. Files found inside a folder keep theirs, as the row for "in" shows.
    QTest::newRow("prefixed file, relative") << "in/_0A1B2_report.pdf" << true << false << true
                                             << QStringList{"report.pdf"};
    QTest::newRow("prefixed file, absolute") << "in/_0A1B2_report.pdf" << true << false << false
                                             << QStringList{"in/report.pdf"};
    QTest::newRow("file, no files asked") << "in/_0A1B2_report.pdf" << false << true << true
                                          << QStringList{};
    QTest::newRow("names inside keep prefixes") << "in" << true << false << true
                                                << QStringList{"_0A1B2_report.pdf"};
    QTest::newRow("missing") << "none" << true << true << true << QStringList{};
}

void tst_FileQueries::getFileList()
{
    QFETCH(QString, relative);
    QFETCH(bool, files);
    QFETCH(bool, folders);
    QFETCH(bool, relativeNames);
    QFETCH(QStringList, expected);
    makeJob();
    QVERIFY(writeFile(path("in/_0A1B2_report.pdf"), "r"));
    // Absolute results start with the temporary root, so the expected names are completed here and
    // not in the table.
    if (!relativeNames) {
        for (QString &entry : expected)
            entry = path(entry);
    }
    QCOMPARE(FileHandler::getFileList(path(relative), files, folders, relativeNames), expected);
}

void tst_FileQueries::getFileListOfFileLogs()
{
    QVERIFY(writeFile(path("in/report.pdf"), "r"));
    TestSupport::LogCapture capture;
    // A single file without a prefix is still returned under its unchanged path; the missing
    // prefix only shows in the log. The capture has to exist before this call to see the message.
    QCOMPARE(FileHandler::getFileList(path("in/report.pdf"), true, false, false),
             QStringList{path("in/report.pdf")});
    QVERIFY2(capture.contains(SevAssert, "Can't strip prefix: " + path("in/report.pdf"),
                              "FileManager::filePathWithoutPrefix"),
             qPrintable(capture.dump()));
}

void tst_FileQueries::findFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("top") << "a.pdf" << "Tree/a.pdf";
    // Tree/b/x.txt lies one level higher than Tree/a/deep/x.txt, so it wins although "a" sorts
    // before "b".
    QTest::newRow("breadth first") << "x.txt" << "Tree/b/x.txt"; // also in Tree/a/deep
    QTest::newRow("folder matches") << "deep" << "Tree/a/deep";
    QTest::newRow("not in packages") << "Info.plist" << "";
    QTest::newRow("package itself") << "Tool.app" << "Tree/Tool.app";
    QTest::newRow("not through links") << "big.bin" << "";
    QTest::newRow("case-sensitive") << "A.PDF" << "";
    QTest::newRow("hidden ignored") << ".hidden" << "";
    // The name asked for has one character for the accented letter, the file on disk a plain e
    // followed by a combining accent. The result keeps the spelling on disk.
    QTest::newRow("composed finds decomposed") << QString::fromUtf8("caf\u00e9.pdf")
                                               << QString::fromUtf8("Tree/b/cafe\u0301.pdf");
}

void tst_FileQueries::findFile()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QVERIFY(writeFile(path("Tree/a.pdf"), "a"));
    QVERIFY(writeFile(path("Tree/a/deep/x.txt"), "deep"));
    QVERIFY(writeFile(path("Tree/b/x.txt"), "b"));
    QVERIFY(writeFile(path(QString::fromUtf8("Tree/b/cafe\u0301.pdf")), "c"));
    QVERIFY(writeFile(path("Tree/Tool.app/Contents/Info.plist"), "p"));
    QVERIFY(writeFile(path("Tree/.hidden"), "h"));
    QVERIFY(writeFile(path("Outside/big.bin"), "o"));
    QFile::link(path("Outside"), path("Tree/link"));
    // An empty expected value means no match, so it's compared as an empty string and not turned
    // into a path under the root.
    QCOMPARE(FileHandler::findFile(path("Tree"), name), expected.isEmpty() ? QString() : path(expected));
    QCOMPARE(FileHandler::findFile(path("none"), name), QString());
}

void tst_FileQueries::findFileDepthFirst_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<QString>("expected");
    // Tree/a/x.txt exists too, but a folder's own files are tried before its subfolders.
    QTest::newRow("own files first") << "x.txt" << 0 << "Tree/x.txt";
    QTest::newRow("depth first") << "y.txt" << 0 << "Tree/a/deep/y.txt"; // before Tree/b/y.txt
    QTest::newRow("depth 1: direct subfolders") << "z.txt" << 1 << "Tree/b/z.txt";
    QTest::newRow("depth 1: not deeper") << "deepest.txt" << 1 << "";
    QTest::newRow("no limit") << "deepest.txt" << 0 << "Tree/a/deep/deepest.txt";
    QTest::newRow("folders don't match") << "deep" << 0 << "";
    QTest::newRow("not in packages") << "Info.plist" << 0 << "";
}

void tst_FileQueries::findFileDepthFirst()
{
    QFETCH(QString, name);
    QFETCH(int, maxDepth);
    QFETCH(QString, expected);
    QVERIFY(writeFile(path("Tree/x.txt"), "x"));
    QVERIFY(writeFile(path("Tree/a/x.txt"), "x"));
    QVERIFY(writeFile(path("Tree/a/deep/y.txt"), "y"));
    QVERIFY(writeFile(path("Tree/a/deep/deepest.txt"), "d"));
    QVERIFY(writeFile(path("Tree/b/y.txt"), "y"));
    QVERIFY(writeFile(path("Tree/b/z.txt"), "z"));
    QVERIFY(writeFile(path("Tree/Tool.app/Contents/Info.plist"), "p"));
    QCOMPARE(FileHandler::findFileDepthFirst(path("Tree"), name, maxDepth),
             expected.isEmpty() ? QString() : path(expected));
}

void tst_FileQueries::checkAccess()
{
    makeJob();
    QVERIFY(FileHandler::checkAccess(path("Job")));
    QVERIFY(FileHandler::checkAccess(path("Job/a.pdf")));
    QVERIFY(FileHandler::checkAccess(path("none"))); // nothing to check
    // A read-only file can't be opened for writing (except by root, who
    // may write anything; the busy program below covers that case).
    if (::geteuid() != 0) {
        QFile::setPermissions(path("Job/sub/b.pdf"), QFile::ReadOwner);
        // One file that can't be written, even two levels down, makes the answer false for the
        // whole folder.
        QVERIFY(!FileHandler::checkAccess(path("Job")));
    }
}

void tst_FileQueries::checkAccessBusyProgram()
{
    // A program that runs can't be opened for writing, not even by root.
    const QString program = m_root->makeFolder("Job") + "/busy";
    QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
    // The owner may write the copy, so only the running process can make the check fail.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess process;
    process.start(program, {"30"});
    QVERIFY(process.waitForStarted());
    // The result is kept and verified after the process has ended, because a failing QVERIFY would
    // leave the function at once. The wait matters as well: the file stays busy until the process
    // is gone, and the last check expects access again.
    const bool access = FileHandler::checkAccess(path("Job"));
    process.kill();
    process.waitForFinished();
    QVERIFY(!access);
    QVERIFY(FileHandler::checkAccess(path("Job")));
}

void tst_FileQueries::sameVolumeAndFreeSpace()
{
    QVERIFY(writeFile(path("a/x"), "x"));
    // The second path doesn't exist yet, as with a copy's destination, and must still be matched
    // to the volume it would be on.
    QVERIFY(FileHandler::checkSameVolume(path("a/x"), path("b/not/yet")));
    // /proc is a file system of its own on Linux, so it's never on the volume of the temporary
    // root.
    QVERIFY(!FileHandler::checkSameVolume(path("a/x"), "/proc/self"));
    QVERIFY(FileHandler::getFreeSpace(path("a")) > 0);
    // -1 tells a missing folder from a full volume, which would have 0 bytes free.
    QCOMPARE(FileHandler::getFreeSpace(path("none")), qint64(-1));
}

void tst_FileQueries::getExtensionFromLink()
{
    QVERIFY(writeFile(path("report.pdf"), "r"));
    QVERIFY(QFile::link(path("report.pdf"), path("doc")));
    // The link's own name has no extension, so "pdf" can only come from its target.
    QCOMPARE(FileHandler::getExtensionFromLink(path("doc")), QString("pdf"));
    QCOMPARE(FileHandler::getExtensionFromLink(path("report.pdf")), QString("pdf"));
    // This file doesn't exist: the extension is taken from the name alone, and only the part after
    // the last dot counts.
    QCOMPARE(FileHandler::getExtensionFromLink(path("archive.tar.gz")), QString("gz"));
}

void tst_FileQueries::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "0 bytes";
    QTest::newRow("1500") << qint64(1500) << "1500 bytes";
    QTest::newRow("1999") << qint64(1999) << "1999 bytes";
    // The unit changes at 2000, not at 1024, though each step divides by 1024: 1999 stays in
    // bytes, and 2000 / 1024 = 1.953 gives "1.95 KB". The same holds for 2000 KB. Whole values
    // show no decimals.
    QTest::newRow("2000") << qint64(2000) << "1.95 KB";
    QTest::newRow("1000 KB") << qint64(1000 * 1024) << "1000 KB";
    QTest::newRow("1500 KB") << qint64(1500 * 1024) << "1500 KB";
    QTest::newRow("2000 KB") << qint64(2000 * 1024) << "1.95 MB";
    // The first factor is a qint64 so that the product is computed in 64 bits; 3 GB is already too
    // large for a 32-bit int.
    QTest::newRow("10 MB") << qint64(10) * 1024 * 1024 << "10 MB";
    QTest::newRow("3 GB") << qint64(3) * 1024 * 1024 * 1024 << "3 GB";
    QTest::newRow("5 TB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5 TB";
    // TB is the last unit, so 3000 stays as it is despite being over 2000.
    QTest::newRow("huge") << qint64(3000) * 1024 * 1024 * 1024 * 1024 << "3000 TB";
}

void tst_FileQueries::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(FileHandler::formatSize(bytes), expected);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FileQueries)
#include "tst_filequeries.moc"
