/*
 * Archives are built in memory with RarFixture, written to a temporary folder and unpacked with
 * RarHelper::extractFiles; the folder listing, the file contents and the error list are then
 * compared with what the data row expects. Two tests skip the disk and feed the same bytes to
 * scanRarHeaders through a QBuffer, and one calls temporaryEntryName directly. init() and
 * cleanup() surround every data row, so each row starts with an empty folder. The extraction
 * limits are shared by the whole process, as is the locale that two tests change, so both have to
 * be put back even when a check fails.
 */
#include "core/files/rarhelper.h"
#include "core/files/rarhelper_p.h"
#include "core/files/tests/rarfixture.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace RarFixture;
using namespace RarHelperPrivate;
using TestSupport::readOrMissing;
using TestSupport::tree;
using TestSupport::writeFile;

// QFETCH and addColumn carry values in a QVariant, which needs the enum registered as a meta type.
// The macro has to stand outside any namespace and before the first use in scanHeaders_data().
Q_DECLARE_METATYPE(RarHelperPrivate::RarFormat)

namespace {

enum class Version { Rar4, Rar5 };

// Lets one Archive description be written in either format, so a test can hold both readers to the
// same expectations.
QByteArray build(const Archive &archive, Version version)
{
    return version == Version::Rar4 ? rar4(archive) : rar5(archive);
}

// A folder tree with a subfolder made only by its file, an empty folder,
// a non-ASCII name and an executable.
Archive sampleTree(bool unicodeNames)
{
    Archive a;
    // The initialisers are positional: name, content, kind, then the flags for a Unicode name,
    // encryption, the executable bit and, seventh, a damaged data checksum as badData_data() uses
    // it. Job/Links and Job/Café have no entry of their own, so the extraction has to create them
    // from the file paths.
    a.entries = {
        {"Job", {}, Entry::Folder},
        {"Job/Empty", {}, Entry::Folder},
        {"Job/page 1.pdf", "%PDF-1.4 one\n"},
        {"Job/Links/logo.eps", QByteArray(5000, 'L')},
        {QString::fromUtf8("Job/Café/Überschrift €.txt"), "utf", Entry::File, unicodeNames},
        {"Job/run.sh", "#!/bin/sh\n", Entry::File, false, false, true},
    };
    return a;
}

// Listed in the order tree() returns, not in archive order: capitals sort before small letters, so
// Job/Links comes before Job/page 1.pdf. The whole list is compared, so a leftover file fails a
// test just as a missing one does.
const QStringList kSampleTree = {
    "Job",
    QString::fromUtf8("Job/Café"),
    QString::fromUtf8("Job/Café/Überschrift €.txt"),
    "Job/Empty",
    "Job/Links",
    "Job/Links/logo.eps",
    "Job/page 1.pdf",
    "Job/run.sh",
};

// Searches for the marker that temporaryEntryName() puts in front of a name. The search covers the
// whole relative path, so a temporary left in a subfolder is found too.
bool noTemporaries(const QString &root)
{
    for (const QString &item : tree(root)) {
        if (item.contains(".~#~"))
            return false;
    }
    return true;
}

} // namespace

class tst_RarHelper : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void extractsTree_data();
    void extractsTree();
    void namesIndependentOfLocale();
    void comment_data();
    void comment();
    void scanHeaders_data();
    void scanHeaders();
    void scanFileHeaders_data();
    void scanFileHeaders();
    void passwordProtected_data();
    void passwordProtected();
    void notRar_data();
    void notRar();
    void hostileNames_data();
    void hostileNames();
    void linkEntryRefused();
    void linkInDestinationRefused();
    void linkAtFinalNameReplaced();
    void replacesExistingInOneStep();
    void badData_data();
    void badData();
    void limits_data();
    void limits();
    void temporaryNames_data();
    void temporaryNames();
    void twoThreads();
    void entriesOfOneName_data();
    void entriesOfOneName();
    void namesWithoutUnicode_data();
    void namesWithoutUnicode();

private:
    // Valid only between init() and cleanup(), because m_dir is null outside them.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // A failed write only logs a warning and the path is returned all the same; the test then
    // fails at its first check of the extraction. The warning is what tells a full disk from a
    // fault in the reader.
    QString writeArchive(const QString &name, const QByteArray &bytes) const
    {
        const QString file = path(name);
        // The namespace has to be spelled out: inside the class the plain name finds this member,
        // which hides the fixture function of the same name.
        if (!RarFixture::writeArchive(file, bytes))
            qWarning("can't write %s", qPrintable(file));
        return file;
    }
    // Owns the folder that everything in a test is written to. Resetting the pointer deletes the
    // folder with its contents, so no row sees the files of an earlier one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_RarHelper::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    RarHelper::setExtractionLimits(RarHelper::Limits());
}

void tst_RarHelper::cleanup()
{
    // Done here and not at the end of limits(), because a failing QCOMPARE returns from the test
    // function at once and would leave its small limits in force for the tests after it.
    RarHelper::setExtractionLimits(RarHelper::Limits());
    m_dir.reset();
}

void tst_RarHelper::extractsTree_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("password");
    QTest::newRow("rar4") << rar4(sampleTree(true)) << QString();
    // A password for an archive with nothing encrypted must be ignored and not turn into an error.
    QTest::newRow("rar4 with an unused password") << rar4(sampleTree(true)) << "sésame";
    // Without the separate Unicode form the name field holds plain bytes, and the reader has to
    // recognise them as UTF-8 to arrive at the same tree.
    QTest::newRow("rar4 UTF-8 names") << rar4(sampleTree(false)) << QString();
    Archive sfx = sampleTree(true);
    // The two letters and 0x10000 - 2 filler bytes make a stub of exactly 65,536 bytes, so the RAR
    // signature starts at offset 65,536.
    sfx.stub = "MZ" + QByteArray(0x10000 - 2, '\x90'); // where the reader looks
    QTest::newRow("rar4 self-extractor") << rar4(sfx) << QString();
    QTest::newRow("rar5") << rar5(sampleTree(false)) << QString();
}

// Every row holds the same tree, so one set of expectations serves both formats, the
// self-extractor and the different name encodings. Only the time check differs by format.
void tst_RarHelper::extractsTree()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, password);
    const QString archive = writeArchive("job.rar", bytes);
    const QString dest = path("out/deeper"); // made when missing
    QStringList errors;
    QVERIFY2(RarHelper::extractFiles(archive, dest, password, &errors), qPrintable(errors.join('\n')));
    QVERIFY(errors.isEmpty());
    QCOMPARE(tree(dest), kSampleTree);
    QCOMPARE(readOrMissing(dest + "/Job/page 1.pdf"), QByteArray("%PDF-1.4 one\n"));
    QCOMPARE(readOrMissing(dest + "/Job/Links/logo.eps"), QByteArray(5000, 'L'));
    QCOMPARE(readOrMissing(dest + QString::fromUtf8("/Job/Café/Überschrift €.txt")), QByteArray("utf"));
    QVERIFY(QFileInfo(dest + "/Job/run.sh").isExecutable());
    QVERIFY(!QFileInfo(dest + "/Job/page 1.pdf").isExecutable());
    // No set-id or world-writable bits come out of an archive.
    QCOMPARE(TestSupport::mode(dest + "/Job/run.sh") & (S_ISUID | S_ISGID | S_IWOTH), 0);
    const QDateTime when = QFileInfo(dest + "/Job/page 1.pdf").lastModified();
    // RAR 5 stores a moment in time: 1714979290 is 2024-05-06 07:08:10 UTC. RAR 4 stores a local
    // date and time without a zone, so there the comparison is with local time. That format counts
    // in steps of two seconds, which the even 10 seconds survive.
    if (QTest::currentDataTag() == QLatin1String("rar5"))
        QCOMPARE(when.toSecsSinceEpoch(), qint64(1714979290));
    else
        QCOMPARE(when, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10)));
}

void tst_RarHelper::namesIndependentOfLocale()
{
    // A server started without a UTF-8 locale still gets Unicode names whole.
    const QByteArray previous = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    const QString archive = writeArchive("job.rar", rar4(sampleTree(true)));
    QStringList errors;
    const bool ok = RarHelper::extractFiles(archive, path("out"), QString(), &errors);
    // Put back before the checks, because QVERIFY2 leaves the function on failure and the rest of
    // the program would go on in the "C" locale.
    setlocale(LC_ALL, previous.constData());
    QVERIFY2(ok, qPrintable(errors.join('\n')));
    QCOMPARE(tree(path("out")), kSampleTree);
}

void tst_RarHelper::comment_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    // One small file plus a comment of the given size. The file is there to show, in the rows that
    // are not refused, that extraction really took place.
    auto archive = [](int commentSize, CommentStyle style) {
        Archive a;
        a.entries = {{"Job/a.txt", "a"}};
        a.comment = QByteArray(commentSize, 'c');
        a.commentStyle = style;
        return a;
    };
    // A comment the library reads whole (with its terminating zero, into
    // 16,384 bytes) stops the extraction; a longer one does not.
    QTest::newRow("rar4 service block") << rar4(archive(40, CommentStyle::ServiceBlock)) << true;
    // The two sides of the boundary: 16,383 characters and the terminating zero fill 16,384 bytes
    // exactly and are refused, while 16,384 characters would need 16,385 and are let through.
    QTest::newRow("rar4 service block 16383")
        << rar4(archive(16383, CommentStyle::ServiceBlock)) << true;
    QTest::newRow("rar4 service block 16384")
        << rar4(archive(16384, CommentStyle::ServiceBlock)) << false;
    QTest::newRow("rar4 archive header") << rar4(archive(40, CommentStyle::InArchiveHeader)) << true;
    QTest::newRow("rar4 archive header 20000")
        << rar4(archive(20000, CommentStyle::InArchiveHeader)) << false;
    QTest::newRow("rar5") << rar5(archive(40, CommentStyle::ServiceBlock)) << true;
    QTest::newRow("rar5 16384") << rar5(archive(16384, CommentStyle::ServiceBlock)) << false;
    // A size of zero stands for an archive without a comment, which must extract like any other.
    QTest::newRow("rar4 none") << rar4(archive(0, CommentStyle::ServiceBlock)) << false;
}

void tst_RarHelper::comment()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    const QString archive = writeArchive("c.rar", bytes);
    // Has to exist before the extraction starts, or the logged message would be missed.
    TestSupport::LogCapture capture;
    QStringList errors;
    QCOMPARE(RarHelper::extractFiles(archive, path("out"), QString(), &errors), !refused);
    if (refused) {
        const QString message = "The RAR archive " + archive + " carries a comment and is not extracted";
        QCOMPARE(errors, QStringList{message});
        QVERIFY2(capture.contains(DVCore::SevAssert, message, "RarHelper::extractFiles"),
                 qPrintable(capture.dump()));
        // The destination folder is not even created, so the comment has to be noticed before the
        // first step that touches the disk.
        QVERIFY(!QFileInfo::exists(path("out"))); // nothing extracted
    } else {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(readOrMissing(path("out/Job/a.txt")), QByteArray("a"));
    }
}

// Each row gives the expected format, the offset of the signature and what is known of the
// comment. Where no archive is found, the format is None and the offset is -1; an offset of 0
// means the signature is right at the start.
void tst_RarHelper::scanHeaders_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<RarFormat>("format");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<qint64>("commentSize"); // -1: none
    Archive plain;
    plain.entries = {{"a", "a"}};
    Archive commented = plain;
    commented.comment = "Made for the press";
    Archive inHeader = commented;
    inHeader.commentStyle = CommentStyle::InArchiveHeader;
    Archive locked = plain;
    // With encrypted headers the scan can tell the format and the encryption but cannot read on,
    // so no comment is expected.
    locked.headersEncrypted = true;
    Archive sfx = commented;
    // The literal is split because a hex escape takes in every hex digit that follows, and the "E"
    // would become part of it. Four bytes and 100,000 zeros put the signature at offset 100,004.
    sfx.stub = "\x7F" "ELF" + QByteArray(100000, '\0');
    QTest::newRow("rar4") << rar4(plain) << RarFormat::Rar4 << qint64(0) << false << qint64(-1);
    // The expected size is the length of the text "Made for the press", 18 characters without a
    // terminating zero.
    QTest::newRow("rar4 comment block") << rar4(commented) << RarFormat::Rar4 << qint64(0) << false
                                        << qint64(18);
    QTest::newRow("rar4 comment in header") << rar4(inHeader) << RarFormat::Rar4 << qint64(0)
                                            << false << qint64(18);
    QTest::newRow("rar4 encrypted headers") << rar4(locked) << RarFormat::Rar4 << qint64(0) << true
                                            << qint64(-1);
    QTest::newRow("rar4 self-extractor") << rar4(sfx) << RarFormat::Rar4 << qint64(100004) << false
                                         << qint64(18);
    QTest::newRow("rar5") << rar5(plain) << RarFormat::Rar5 << qint64(0) << false << qint64(-1);
    QTest::newRow("rar5 comment") << rar5(commented) << RarFormat::Rar5 << qint64(0) << false
                                  << qint64(18);
    QTest::newRow("rar5 encrypted headers") << rar5(locked) << RarFormat::Rar5 << qint64(0) << true
                                            << qint64(-1);
    QTest::newRow("rar5 self-extractor") << rar5(sfx) << RarFormat::Rar5 << qint64(100004) << false
                                         << qint64(18);
    // A comment after the first file is not the archive comment.
    QByteArray late = rar4(plain);
    late.chop(7); // the end block
    // Puts the comment block where the end block was and adds an end block again. The last seven
    // bytes of an empty archive serve as that end block, so the result is complete and only the
    // position of the comment is unusual.
    late += rar4FileBlock(0x7A, 0, "CMT", "late", 0, crc32("late")) + rar4(Archive()).right(7);
    QTest::newRow("rar4 comment after files") << late << RarFormat::Rar4 << qint64(0) << false
                                              << qint64(-1);
    // Thirty bytes cover the signature (7), the archive header (13) and the first ten bytes of the
    // comment block. The format is still recognised, but a comment whose block is cut off must not
    // be reported.
    QTest::newRow("truncated") << rar4(commented).left(30) << RarFormat::Rar4 << qint64(0) << false
                               << qint64(-1);
    QTest::newRow("zip") << QByteArray("PK\x03\x04", 4) + QByteArray(100, '\0') << RarFormat::None
                         << qint64(-1) << false << qint64(-1);
    QTest::newRow("program without archive") << "MZ" + QByteArray(5000, '\0') << RarFormat::None
                                             << qint64(-1) << false << qint64(-1);
    QTest::newRow("empty") << QByteArray() << RarFormat::None << qint64(-1) << false << qint64(-1);
}

void tst_RarHelper::scanHeaders()
{
    QFETCH(QByteArray, bytes);
    QFETCH(RarFormat, format);
    QFETCH(qint64, offset);
    QFETCH(bool, encrypted);
    QFETCH(qint64, commentSize);
    // The buffer works on the fetched array itself and does not copy it, so the array has to
    // outlive the scan.
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const RarHeaderInfo info = scanRarHeaders(&buffer);
    QCOMPARE(info.format, format);
    QCOMPARE(info.signatureOffset, offset);
    QCOMPARE(info.headersEncrypted, encrypted);
    QCOMPARE(info.hasComment, commentSize >= 0);
    // The size has a meaning only when a comment was found; for the -1 rows it is left unchecked.
    if (commentSize >= 0)
        QCOMPARE(info.commentSize, commentSize);
}

void tst_RarHelper::scanFileHeaders_data()
{
    QTest::addColumn<QByteArray>("bytes");
    Archive a;
    // One entry for each case the scan has to tell apart: a folder without data, a plain file, an
    // encrypted file and an empty file with a Unicode name. The 70,000 bytes do not fit into 16
    // bits, so a size cut short would show.
    a.entries = {{"Job", {}, Entry::Folder},
                 {"Job/a.txt", "hello"},
                 {"Job/b.pdf", QByteArray(70000, 'b'), Entry::File, false, true},
                 {"Job/c.txt", "", Entry::File, true}};
    // Stands in front of the entries on purpose: if it were counted as a file, the list would hold
    // five items and every index below would be off by one.
    a.comment = "before the files";
    QTest::newRow("rar4") << rar4(a);
    QTest::newRow("rar5") << rar5(a);
}

void tst_RarHelper::scanFileHeaders()
{
    // Every file and folder header in archive order, comments not counted:
    // the extraction checks each entry's data against them.
    QFETCH(QByteArray, bytes);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const RarHeaderInfo info = scanRarHeaders(&buffer);
    QCOMPARE(info.files.size(), 4);
    QVERIFY(!info.files.at(0).hasCrc); // a folder
    QCOMPARE(info.files.at(1).unpackedSize, qint64(5));
    QVERIFY(info.files.at(1).hasCrc);
    QCOMPARE(info.files.at(1).crc, crc32("hello"));
    QVERIFY(!info.files.at(1).encrypted);
    QCOMPARE(info.files.at(2).unpackedSize, qint64(70000));
    // Size and encryption flag come from the header, which is readable here because only the data
    // of this entry is encrypted. No password is involved in the scan.
    QVERIFY(info.files.at(2).encrypted);
    QCOMPARE(info.files.at(3).unpackedSize, qint64(0));
    // The CRC-32 of no data is zero, so an empty file has a valid checksum with that value.
    QCOMPARE(info.files.at(3).crc, 0u);
    QVERIFY(info.hasComment);
}

// Rows with and without a password expect the same outcome, because giving one makes no difference
// to encrypted data. With encrypted headers not even the names can be read, so nothing is
// extracted.
void tst_RarHelper::passwordProtected_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("extracted");
    Archive data;
    data.entries = {{"Job/first.txt", "first"},
                    {"Job/secret.pdf", "secret", Entry::File, false, true},
                    {"Job/after.txt", "after"}};
    Archive headers;
    headers.entries = {{"a.txt", "a"}};
    headers.headersEncrypted = true;
    // Entries before the first encrypted one stay; the rest is not tried.
    const QStringList before{"Job", "Job/first.txt"};
    QTest::newRow("rar4 data") << rar4(data) << QString() << before;
    QTest::newRow("rar4 data, password given") << rar4(data) << "right" << before;
    QTest::newRow("rar5 data") << rar5(data) << "right" << before;
    QTest::newRow("rar4 headers") << rar4(headers) << "right" << QStringList();
    QTest::newRow("rar5 headers") << rar5(headers) << "right" << QStringList();
}

void tst_RarHelper::passwordProtected()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, password);
    QFETCH(QStringList, extracted);
    const QString archive = writeArchive("locked.rar", bytes);
    TestSupport::LogCapture capture;
    QStringList errors;
    QVERIFY(!RarHelper::extractFiles(archive, path("out"), password, &errors));
    const QString message = "The RAR archive " + archive
        + " is password-protected: encrypted RAR data can't be extracted";
    // Exactly one error, although more entries follow the locked one: extraction stops there and
    // does not report each of them.
    QCOMPARE(errors, QStringList{message});
    QVERIFY2(capture.contains(DVCore::SevAssert, message, "RarHelper::extractFiles"),
             qPrintable(capture.dump()));
    QCOMPARE(tree(path("out")), extracted);
}

// The placeholder in the message takes the archive path, which is known only once the test has its
// folder.
void tst_RarHelper::notRar_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message");
    QTest::newRow("text") << QByteArray("just some text\n") << true << "Not a RAR archive: %1";
    QTest::newRow("empty") << QByteArray() << true << "Not a RAR archive: %1";
    QTest::newRow("missing") << QByteArray() << false << "Can't open the RAR archive %1";
}

void tst_RarHelper::notRar()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exists);
    QFETCH(QString, message);
    const QString archive = exists ? writeArchive("job.rar", bytes) : path("missing.rar");
    QStringList errors;
    QVERIFY(!RarHelper::extractFiles(archive, path("out"), QString(), &errors));
    QCOMPARE(errors, QStringList{message.arg(archive)});
    QVERIFY(!QFileInfo::exists(path("out"))); // nothing created
    // The error list is optional. A call without it has to fail in the same way and not write
    // through a null pointer.
    QVERIFY(!RarHelper::extractFiles(archive, path("out"), QString())); // no error list
}

void tst_RarHelper::hostileNames_data()
{
    // The number carries two facts: its absolute value is the RAR version, and a negative sign
    // asks for a stored Unicode name. So -4 is a RAR 4 archive whose entry has the Unicode form,
    // which takes another path through the name reading.
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown"); // as the message shows it
    QTest::addColumn<bool>("folder");
    // A place the test user could really write to, so the check that no such file exists proves
    // something.
    const QString absolute = QDir::tempPath() + "/rar-evil-absolute.txt";
    for (int version : {4, 5}) {
        const QByteArray v = QByteArray::number(version);
        QTest::newRow("parent " + v) << version << "../evil.txt" << "../evil.txt" << false;
        QTest::newRow("deep parent " + v) << version << "Job/../../evil.txt"
                                          << "Job/../../evil.txt" << false;
        QTest::newRow("absolute " + v) << version << absolute << absolute << false;
        // On Unix this would be an ordinary relative path, yet it is refused as well.
        QTest::newRow("drive " + v) << version << "C:/evil.txt" << "C:/evil.txt" << false;
        QTest::newRow("parent folder " + v) << version << "../evildir" << "../evildir" << true;
    }
    // RAR 4 separates with "\": read as "/".
    QTest::newRow("backslash parent") << 4 << "..\\evil.txt" << "../evil.txt" << false;
    QTest::newRow("unicode parent") << -4 << QString::fromUtf8("../évil.txt")
                                    << QString::fromUtf8("../évil.txt") << false;
}

void tst_RarHelper::hostileNames()
{
    QFETCH(int, version);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(bool, folder);
    // The destination lies one level inside the sandbox, so "../evil.txt" and "Job/../../evil.txt"
    // would both end up as sandbox/evil.txt, where the listing of the sandbox shows them.
    const QString sandbox = path("sandbox");
    const QString dest = sandbox + "/dest";
    QVERIFY(QDir().mkpath(dest));
    Archive a;
    Entry hostile{name, "evil", folder ? Entry::Folder : Entry::File, version < 0};
    // The hostile entry stands between two good ones. later.txt can only appear if the reader
    // skipped the refused data correctly and found the next header.
    a.entries = {{"ok.txt", "fine"}, hostile, {"later.txt", "later"}};
    const QString archive = writeArchive("hostile.rar",
                                         build(a, std::abs(version) == 4 ? Version::Rar4 : Version::Rar5));
    TestSupport::LogCapture capture;
    QStringList errors;
    QVERIFY(!RarHelper::extractFiles(archive, dest, QString(), &errors));
    const QString message = "Unsafe entry name in the RAR archive: " + shown + " in " + archive;
    QCOMPARE(errors, QStringList{message});
    QVERIFY2(capture.contains(DVCore::SevAssert, message), qPrintable(capture.dump()));
    // The entry is consumed unwritten, the others are extracted, nothing
    // lands outside the destination.
    QCOMPARE(tree(sandbox), QStringList({"dest", "dest/later.txt", "dest/ok.txt"}));
    QVERIFY(!QFileInfo::exists(path("evil.txt")));
    QVERIFY(!QFileInfo::exists(path("evildir")));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/rar-evil-absolute.txt"));
}

void tst_RarHelper::linkEntryRefused()
{
    Archive a;
    // The content of a link entry is its target. Were the link created, it would lead out of the
    // destination, and a later entry could be written through it.
    a.entries = {{"Job/passwd", "../../../../etc/passwd", Entry::Symlink}, {"Job/ok.txt", "fine"}};
    const QString archive = writeArchive("links.rar", rar4(a));
    QStringList errors;
    QVERIFY(!RarHelper::extractFiles(archive, path("out"), QString(), &errors));
    QCOMPARE(errors, QStringList{"Entry of the RAR archive is not a file or folder and is not "
                                 "extracted: Job/passwd in " + archive});
    QCOMPARE(tree(path("out")), QStringList({"Job", "Job/ok.txt"}));
}

void tst_RarHelper::linkInDestinationRefused()
{
    const QString outside = path("outside");
    const QString dest = path("dest");
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(QFile::link(outside, dest + "/link"));
    Archive a;
    // The first three entries each go through the link in a different way: a file, a folder, and a
    // file below that folder. The last one shows that refusals do not end the extraction.
    a.entries = {{"link/pwned.txt", "x"}, {"link/sub", {}, Entry::Folder},
                 {"link/sub/deep.txt", "y"}, {"ok.txt", "fine"}};
    const QString archive = writeArchive("l.rar", rar4(a));
    QStringList errors;
    QVERIFY(!RarHelper::extractFiles(archive, dest, QString(), &errors));
    QCOMPARE(errors.size(), 3);
    QVERIFY(errors.at(0).startsWith("Unsafe entry name in the RAR archive: link/pwned.txt in " + archive));
    // A folder entry fails with a message of its own, unlike the two files. The checks use
    // startsWith because more text may follow the part tested here.
    QVERIFY(errors.at(1).startsWith("Can't create the folder link/sub of the RAR archive"));
    QVERIFY(errors.at(2).startsWith("Unsafe entry name in the RAR archive: link/sub/deep.txt"));
    QVERIFY(QDir(outside).isEmpty());
    QCOMPARE(readOrMissing(dest + "/ok.txt"), QByteArray("fine"));
}

void tst_RarHelper::linkAtFinalNameReplaced()
{
    // A link where a file goes is replaced by the file, never written
    // through.
    const QString outside = path("outside.txt");
    QVERIFY(writeFile(outside, "keep"));
    const QString dest = path("dest");
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(QFile::link(outside, dest + "/target.txt"));
    Archive a;
    a.entries = {{"target.txt", "new"}};
    QVERIFY(RarHelper::extractFiles(writeArchive("t.rar", rar4(a)), dest, QString()));
    QCOMPARE(readOrMissing(outside), QByteArray("keep"));
    // isSymLink looks at the name itself and not at what it points to, so it shows that the link
    // is gone.
    QVERIFY(!QFileInfo(dest + "/target.txt").isSymLink());
    QCOMPARE(readOrMissing(dest + "/target.txt"), QByteArray("new"));
}

void tst_RarHelper::replacesExistingInOneStep()
{
    // The old file is replaced by a rename, not truncated and rewritten: a
    // second name of the old file still shows the old content.
    const QString dest = path("dest");
    QVERIFY(writeFile(dest + "/Job/a.txt", "old content"));
    // A hard link gives the same file a second name. Truncating and rewriting a.txt would change
    // the content under both names, while a rename only moves the first name to the new file.
    QVERIFY(::link(QFile::encodeName(dest + "/Job/a.txt").constData(),
                   QFile::encodeName(path("second-name")).constData()) == 0);
    Archive a;
    a.entries = {{"Job/a.txt", "new"}};
    QVERIFY(RarHelper::extractFiles(writeArchive("r.rar", rar4(a)), dest, QString()));
    QCOMPARE(readOrMissing(dest + "/Job/a.txt"), QByteArray("new"));
    QCOMPARE(readOrMissing(path("second-name")), QByteArray("old content"));
    QVERIFY(noTemporaries(dest));
}

void tst_RarHelper::badData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("extracted");
    QTest::addColumn<QString>("message");
    Archive crc;
    // The last flag of bad.txt spoils its stored checksum. after.txt is intact but must not
    // appear, because extraction ends at the first damaged entry.
    crc.entries = {{"good.txt", "good"}, {"bad.txt", QByteArray(3000, 'b'), Entry::File, false,
                                          false, false, true},
                   {"after.txt", "after"}};
    QTest::newRow("rar4 data CRC") << rar4(crc) << QStringList{"good.txt"}
                                   << "Can't extract bad.txt from the RAR archive %1: ";
    QTest::newRow("rar5 data CRC") << rar5(crc) << QStringList{"good.txt"}
                                   << "Can't extract bad.txt from the RAR archive %1: ";
    Archive cut;
    cut.entries = {{"good.txt", "good"}, {"long.txt", QByteArray(3000, 'l')}};
    // The cut of 1,000 bytes takes the end block and the tail of the data of long.txt, so the
    // header of that entry is still readable and the error can name it.
    QTest::newRow("rar4 cut short") << rar4(cut).left(rar4(cut).size() - 1000)
                                    << QStringList{"good.txt"}
                                    << "Can't extract long.txt from the RAR archive %1: ";
    QByteArray header = rar4(cut);
    // The signature takes 7 bytes and the archive header 13, so the first file header starts at 20
    // and index 41 lies in its time field. One flipped bit no longer matches the header checksum.
    // The message names no entry, since the header that would supply the name is not to be relied
    // on.
    header[7 + 13 + 21] = char(header.at(7 + 13 + 21) ^ 0x40); // the first file's time
    QTest::newRow("rar4 header CRC") << header << QStringList() << "Bad data in the RAR archive %1: ";
}

void tst_RarHelper::badData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, extracted);
    QFETCH(QString, message);
    const QString archive = writeArchive("bad.rar", bytes);
    QStringList errors;
    QVERIFY(!RarHelper::extractFiles(archive, path("out"), QString(), &errors));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(message.arg(archive)), qPrintable(errors.first()));
    // What came before stays; no partial file and no temporary is left.
    QCOMPARE(tree(path("out")), extracted);
}

// Three files of 100 bytes each: 3 entries and 300 bytes are just within the first row's limits,
// so reaching a limit is allowed. With 250 bytes, "a" and "b" use 200 and "c" would bring the sum
// to 300, so it is left out whole.
void tst_RarHelper::limits_data()
{
    QTest::addColumn<qint64>("maxEntries");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QStringList>("extracted");
    QTest::addColumn<QString>("message");
    const QStringList all{"a", "b", "c"};
    QTest::newRow("within") << qint64(3) << qint64(300) << all << QString();
    QTest::newRow("entries") << qint64(2) << qint64(300) << QStringList{"a", "b"}
                             << "RAR archive exceeds the extraction limit of 2 entries: %1";
    QTest::newRow("bytes") << qint64(3) << qint64(250) << QStringList{"a", "b"}
                           << "RAR archive exceeds the extraction limit of 250 bytes: %1";
}

void tst_RarHelper::limits()
{
    QFETCH(qint64, maxEntries);
    QFETCH(qint64, maxBytes);
    QFETCH(QStringList, extracted);
    QFETCH(QString, message);
    Archive a;
    a.entries = {{"a", QByteArray(100, 'a')}, {"b", QByteArray(100, 'b')}, {"c", QByteArray(100, 'c')}};
    for (const Version version : {Version::Rar4, Version::Rar5}) {
        const QString archive = writeArchive("l.rar", build(a, version));
        // A folder for each format, or the files of the RAR 4 run would hide what the RAR 5 run
        // failed to extract.
        const QString dest = path(version == Version::Rar4 ? "out4" : "out5");
        RarHelper::setExtractionLimits({maxEntries, maxBytes});
        QStringList errors;
        QCOMPARE(RarHelper::extractFiles(archive, dest, QString(), &errors), message.isEmpty());
        QCOMPARE(errors, message.isEmpty() ? QStringList() : QStringList{message.arg(archive)});
        QCOMPARE(tree(dest), extracted);
    }
}

// The prefix ".~#~k3~" takes 7 bytes, which leaves 248 of the 255 a file name may have: 248 times
// "x", 124 times a 2-byte character or 62 times a 4-byte one. The 4-byte character is two units in
// a QString, so a cut between them would leave half a character.
void tst_RarHelper::temporaryNames_data()
{
    QTest::addColumn<QString>("finalName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short") << "a.pdf" << ".~#~k3~a.pdf";
    QTest::newRow("long") << QString(300, 'x') << ".~#~k3~" + QString(248, 'x');
    // Cut by whole characters: 2-byte "é" and a 4-byte character.
    QTest::newRow("multibyte") << QString::fromUtf8("é").repeated(200)
                               << ".~#~k3~" + QString::fromUtf8("é").repeated(124);
    QTest::newRow("surrogates") << QString::fromUtf8("𝄞").repeated(100)
                                << ".~#~k3~" + QString::fromUtf8("𝄞").repeated(62);
}

void tst_RarHelper::temporaryNames()
{
    QFETCH(QString, finalName);
    QFETCH(QString, expected);
    const QString name = temporaryEntryName(finalName, "k3");
    QCOMPARE(name, expected);
    QVERIFY(QFile::encodeName(name).size() <= 255);
}

void tst_RarHelper::twoThreads()
{
    // Two job threads unpack archives with Unicode names at the same time,
    // while the process locale is not UTF-8: each keeps its names and files.
    const QByteArray previous = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    const QString archive = writeArchive("job.rar", rar4(sampleTree(true)));
    // One list for each thread, so no lock is needed. The checks run after both threads have
    // ended, because a failing QVERIFY inside the worker would return from the lambda only.
    QStringList failures[2];
    auto work = [&](int index) {
        for (int round = 0; round < 10; ++round) {
            QStringList errors;
            // Each thread and round has its own destination, so the threads share nothing but the
            // archive and whatever the helper shares between calls.
            const QString dest = path(QStringLiteral("t%1/%2").arg(index).arg(round));
            if (!RarHelper::extractFiles(archive, dest, QString(), &errors) || tree(dest) != kSampleTree)
                failures[index].append(dest + ": " + errors.join(' '));
        }
    };
    std::unique_ptr<QThread> first(QThread::create(work, 0));
    std::unique_ptr<QThread> second(QThread::create(work, 1));
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    // The locale belongs to the whole process, so it is changed back only after both threads have
    // finished.
    setlocale(LC_ALL, previous.constData());
    QVERIFY2(failures[0].isEmpty(), qPrintable(failures[0].join('\n')));
    QVERIFY2(failures[1].isEmpty(), qPrintable(failures[1].join('\n')));
}

void tst_RarHelper::entriesOfOneName_data()
{
    QTest::addColumn<QByteArray>("bytes");
    RarFixture::Archive archive;
    archive.entries = {{"Job/same.txt", "first"}, {"Job/other.txt", "other"}, {"Job/same.txt", "second"}};
    QTest::newRow("rar4 apart") << RarFixture::rar4(archive);
    QTest::newRow("rar5 apart") << RarFixture::rar5(archive);
    // One right after the other: RAR 4 readers take an entry whose name
    // equals the one before as the next part of that entry.
    archive.entries = {{"Job/other.txt", "other"}, {"Job/same.txt", "first"}, {"Job/same.txt", "second"}};
    QTest::newRow("rar4 in a row") << RarFixture::rar4(archive);
    QTest::newRow("rar5 in a row") << RarFixture::rar5(archive);
    // The same sequence with Unicode names on the equal entries, since the comparison with the
    // name before could go by either form of the name.
    RarFixture::Archive unicode;
    for (const char *content : {"first", "second"}) {
        RarFixture::Entry entry{"Job/same.txt", content};
        entry.unicodeName = true;
        unicode.entries.append(entry);
    }
    unicode.entries.prepend(RarFixture::Entry{"Job/other.txt", "other"});
    QTest::newRow("rar4 in a row, unicode names") << RarFixture::rar4(unicode);
}

// Two entries of one name: both contents come out, the second under a
// version number that the caller is told.
void tst_RarHelper::entriesOfOneName()
{
    QFETCH(QByteArray, bytes);
    const QString archive = writeArchive("same.rar", bytes);
    const QString dest = path("out");
    QStringList errors;
    // Receives pairs of the name in the archive and the name the file was given. Renaming is not
    // an error: the call succeeds and the error list is not used for it.
    QList<QPair<QString, QString>> renamed;
    QVERIFY2(RarHelper::extractFiles(archive, dest, QString(), &errors, &renamed), qPrintable(errors.join('\n')));
    // The first entry keeps its name and the number goes in front of the suffix, so the second
    // file keeps its type.
    QCOMPARE(tree(dest), (QStringList{"Job", "Job/other.txt", "Job/same.txt", "Job/same2.txt"}));
    QCOMPARE(readOrMissing(dest + "/Job/same.txt"), QByteArray("first"));
    QCOMPARE(readOrMissing(dest + "/Job/same2.txt"), QByteArray("second"));
    QCOMPARE(renamed, (QList<QPair<QString, QString>>{{"Job/same.txt", "Job/same2.txt"}}));
}

void tst_RarHelper::namesWithoutUnicode_data()
{
    QTest::addColumn<int>("hostOs");
    QTest::addColumn<QByteArray>("rawName");
    QTest::addColumn<QString>("expected");
    // The literal is split after the escapes because "b" and "e" are hex digits and would be taken
    // into them.
    const QByteArray oem("\x9a" "ber_Gr\x94\xe1" "e.pdf"); // Über_Größe.pdf in IBM 437
    QTest::newRow("ms-dos") << 0 << oem << QString::fromUtf8("Über_Größe.pdf");
    QTest::newRow("windows") << 2 << oem << QString::fromUtf8("Über_Größe.pdf");
    // Bytes that form valid UTF-8 are read as such even from a Windows archive; the OEM code page
    // would turn the two bytes of "é" into two other characters.
    QTest::newRow("windows, utf-8 bytes") << 2 << QByteArray("Caf\xc3\xa9.pdf") << QString::fromUtf8("Café.pdf");
}

// A RAR 4 name without its Unicode form, made on MS-DOS or Windows, is in
// the OEM code page those systems write.
void tst_RarHelper::namesWithoutUnicode()
{
    QFETCH(int, hostOs);
    QFETCH(QByteArray, rawName);
    QFETCH(QString, expected);
    RarFixture::Archive archive;
    // The name given here is only a placeholder: rawName takes its place in the archive, and the
    // expected tree has no "x".
    RarFixture::Entry entry{"x", "content"};
    entry.rawName = rawName;
    entry.hostOs = quint8(hostOs);
    archive.entries = {entry};
    const QString file = writeArchive("oem.rar", RarFixture::rar4(archive));
    QStringList errors;
    QVERIFY2(RarHelper::extractFiles(file, path("out"), QString(), &errors), qPrintable(errors.join('\n')));
    QCOMPARE(tree(path("out")), QStringList{expected});
}

QTEST_MAIN(tst_RarHelper)
#include "tst_rarhelper.moc"
