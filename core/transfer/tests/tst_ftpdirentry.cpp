/*
 * Checks how lines of FTP listings become events, items and times, and how the process-wide
 * bookkeeping of servers and folders behaves, without any FTP server. Most tests are tables: a
 * _data function supplies rows of raw text and expected values, and the function of the same name
 * puts a row through the parser. A line goes through parseFtpListLine() or parseFtpMachineLine()
 * into an FtpDirListEvent, acceptListEvent() filters and adjusts that, and FtpItem is built from
 * what is left. The current time is passed in where a missing year has to be guessed, so results
 * do not depend on the day of the run. The last group uses threads to show when servers are
 * refused and when listing and clean-up wait for each other.
 */
#include "core/transfer/ftpclient.h"
#include "core/transfer/ftpdirentry.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <atomic>
#include <thread>

using namespace DVCore;

// There is no init() or cleanup(), and the server and folder lists tested here live as long as the
// process. Servers acquired in one test stay acquired, so a new test should use a host name of its
// own.
class tst_FtpDirEntry : public QObject
{
    Q_OBJECT

private slots:
    void listLines_data();
    void listLines();
    void acceptedEvents_data();
    void acceptedEvents();
    void dateFormats_data();
    void dateFormats();
    void unknownDateIsLogged();
    void urlInfoYear();
    void listedTimes_data();
    void listedTimes();
    void machineLines_data();
    void machineLines();
    void listedTimesCompared_data();
    void listedTimesCompared();
    void absolutePath_data();
    void absolutePath();
    void parentDir_data();
    void parentDir();
    void serverAcquisition();
    void releaseOfUnknownServer();
    void cleanupMakesListingWait();
};

// Rows for the different styles a server may list in. The rows that are not expected to parse fill
// the other columns only to complete the row; they are not read.
void tst_FtpDirEntry::listLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("dir");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("time");
    QTest::newRow("unix recent") << QByteArray("-rw-r--r--   1 owner    group        1234 Mar 05 14:10 report.pdf")
                                 << true << QByteArray("report.pdf") << 0 << qint64(1234) << QByteArray("Mar 05 14:10");
    // The day is padded with a zero and the double blanks are dropped: "Nov  7  1999" becomes "Nov
    // 07 1999", a form the date formats can read.
    QTest::newRow("unix old, padded day") << QByteArray("-rw-r--r--  1 u g 99 Nov  7  1999 old file.txt")
                                          << true << QByteArray("old file.txt") << 0 << qint64(99) << QByteArray("Nov 07 1999");
    QTest::newRow("unix folder") << QByteArray("drwxr-xr-x   2 owner    group        4096 Jan 10 09:05 Jobs")
                                 << true << QByteArray("Jobs") << 1 << qint64(4096) << QByteArray("Jan 10 09:05");
    // One column fewer than usual, so the columns can't be counted from the left alone. The size
    // is above what 32 bits can hold.
    QTest::newRow("unix no group") << QByteArray("-rw-r--r-- 1 owner 5000000000 Feb 29 2008 huge.bin")
                                   << true << QByteArray("huge.bin") << 0 << qint64(5000000000LL) << QByteArray("Feb 29 2008");
    // The target of a link is cut off the name, and the link counts as a file, not as a folder.
    QTest::newRow("unix link") << QByteArray("lrwxrwxrwx 1 u g 7 Jan 10 2010 link -> target")
                               << true << QByteArray("link") << 0 << qint64(7) << QByteArray("Jan 10 2010");
    // The word "folder" takes the place of the usual columns, and the number after it lands in the
    // size. acceptListEvent() sets it to 0 later, as the table of accepted events shows.
    QTest::newRow("mac folder column") << QByteArray("drwxr-xr-x folder 2 Nov 17 1999 My Folder")
                                       << true << QByteArray("My Folder") << 1 << qint64(2) << QByteArray("Nov 17 1999");
    // "<DIR>" stands where a file has its size, so the size is 0.
    QTest::newRow("dos folder") << QByteArray("04-27-00  09:09PM       <DIR>          licensed")
                                << true << QByteArray("licensed") << 1 << qint64(0) << QByteArray("04-27-00 09:09PM");
    QTest::newRow("dos file") << QByteArray("07-18-00  10:16AM                 1234 read me.txt")
                              << true << QByteArray("read me.txt") << 0 << qint64(1234) << QByteArray("07-18-00 10:16AM");
    // The time is given as seconds since 1970 in UTC: 825718503 is 1 March 1996, 22:15:03, and the
    // seconds are dropped from the text. The size follows the "s", and the name starts after the
    // tab.
    QTest::newRow("eplf") << QByteArray("+i8388621.48594,m825718503,r,s280,\tdjb.html")
                          << true << QByteArray("djb.html") << 0 << qint64(280) << QByteArray("Mar 1 1996 22:15");
    // The line many Unix listings begin with. It describes no entry and must not turn into one.
    QTest::newRow("total") << QByteArray("total 12") << false << QByteArray() << 0 << qint64(0) << QByteArray();
    QTest::newRow("garbage") << QByteArray("hello world") << false << QByteArray() << 0 << qint64(0) << QByteArray();
}

void tst_FtpDirEntry::listLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    FtpDirListEvent event;
    QCOMPARE(parseFtpListLine(line, &event), ok);
    if (!ok)
        return;
    QFETCH(QByteArray, name);
    QFETCH(int, dir);
    QFETCH(qint64, size);
    QFETCH(QByteArray, time);
    // The event keeps the raw line unchanged; it is quoted in the log when a date can't be read.
    QCOMPARE(event.entry, line);
    QCOMPARE(event.fileName, name);
    QCOMPARE(event.isDir, dir);
    QCOMPARE(event.size, size);
    QCOMPARE(event.fileTime, time);
    // Ties the two steps together: whatever time text the line parser produces here must be one
    // that parseDateTime() understands.
    QVERIFY(FtpItem::parseDateTime(QString::fromLatin1(event.fileTime)).isValid());
}

// These lines all parse; the question is which entries are kept. "." and ".." and names starting
// with "._" are dropped, while an ordinary hidden file such as ".profile" stays.
void tst_FtpDirEntry::acceptedEvents_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dir");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("time");
    QTest::newRow("file") << QByteArray("-rw-r--r-- 1 u g 10 Mar 05 14:10 a.pdf") << true << "a.pdf" << false << qint64(10) << QByteArray("Mar 05 14:10");
    QTest::newRow("dot") << QByteArray("drwxr-xr-x 2 u g 10 Mar 05 14:10 .") << false << "" << false << qint64(0) << QByteArray();
    QTest::newRow("dot dot") << QByteArray("drwxr-xr-x 2 u g 10 Mar 05 14:10 ..") << false << "" << false << qint64(0) << QByteArray();
    QTest::newRow("companion") << QByteArray("-rw-r--r-- 1 u g 10 Mar 05 14:10 ._Report.pdf") << false << "" << false << qint64(0) << QByteArray();
    QTest::newRow("hidden kept") << QByteArray("-rw-r--r-- 1 u g 10 Mar 05 14:10 .profile") << true << ".profile" << false << qint64(10) << QByteArray("Mar 05 14:10");
    // The 2 that the line parser took for the size is replaced by 0.
    QTest::newRow("folder column") << QByteArray("drwxr-xr-x folder 2 Nov 17 1999 My Folder") << true << "My Folder" << true << qint64(0) << QByteArray("Nov 17 1999");
    // In this style a one-digit day keeps its two blanks, unlike the padded day of the ordinary
    // Unix lines.
    QTest::newRow("folder column one-digit day") << QByteArray("drwxr-xr-x folder 2 Jan  1 2008 New") << true << "New" << true << qint64(0) << QByteArray("Jan  1 2008");
    // The byte E9 alone is not valid UTF-8. The name is still read, as Latin-1, and not lost or
    // cut short.
    QTest::newRow("folder column latin-1") << QByteArray("drwxr-xr-x folder 2 Nov 17 1999 Caf\xe9") << true << QStringLiteral("Caf\u00e9") << true << qint64(0) << QByteArray("Nov 17 1999");
}

void tst_FtpDirEntry::acceptedEvents()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, accepted);
    FtpDirListEvent event;
    // Parsing has to succeed even for the rows that are dropped, so that the refusal is known to
    // come from acceptListEvent().
    QVERIFY(parseFtpListLine(line, &event));
    FtpDirListEvent kept;
    // The adjusted event goes into a second object, and the item is built from that one. It is
    // looked at only if the entry was accepted.
    QCOMPARE(FtpItem::acceptListEvent(event, &kept), accepted);
    if (!accepted)
        return;
    QFETCH(QString, name);
    QFETCH(bool, dir);
    QFETCH(qint64, size);
    QFETCH(QByteArray, time);
    const FtpItem item(kept, QStringLiteral("in"));
    QCOMPARE(item.name(), name);
    QCOMPARE(item.isDir(), dir);
    QCOMPARE(item.size(), size);
    QCOMPARE(kept.fileTime, time);
    // The two blanks of a one-digit day fit none of the date formats: the
    // entry stays, without a date.
    QCOMPARE(item.lastModified().isValid(), !time.contains("  "));
    QCOMPARE(item.getAbsolutePath(), QStringLiteral("in/") + name);
}

// These are the plain results of parseDateTime(), before a year is guessed or corrected.
// readListedTime() does that, and its table has the same kinds of text with other years.
void tst_FtpDirEntry::dateFormats_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // Without a year in the text the result falls into 1900, which here means "year unknown".
    QTest::newRow("1: no year") << "Mar 05 14:10" << QDateTime(QDate(1900, 3, 5), QTime(14, 10));
    QTest::newRow("2") << "Nov 17 1999" << QDateTime(QDate(1999, 11, 17), QTime(0, 0));
    // A two-digit year also lands in the 1900s: "00" gives 1900, not 2000. 10:16PM is 22:16.
    QTest::newRow("3: dos") << "07-18-00 10:16PM" << QDateTime(QDate(1900, 7, 18), QTime(22, 16));
    // The month comes first: 5/12 is 12 May and not 5 December.
    QTest::newRow("6") << "5/12/2010 02:10 PM" << QDateTime(QDate(2010, 5, 12), QTime(14, 10));
    QTest::newRow("24") << "January 2, 2011 08:09:10" << QDateTime(QDate(2011, 1, 2), QTime(8, 9, 10));
    QTest::newRow("40") << "3 March, 2012 23:59:58" << QDateTime(QDate(2012, 3, 3), QTime(23, 59, 58));
}

void tst_FtpDirEntry::dateFormats()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    QCOMPARE(FtpItem::parseDateTime(text), expected);
}

// An item with an unreadable date is still created, without a date. The message quotes both the
// time text and the raw line, so an unfamiliar listing style can be recognised from the log.
void tst_FtpDirEntry::unknownDateIsLogged()
{
    TestSupport::LogCapture capture;
    FtpDirListEvent event;
    // The time looks sensible, but year-month-day with dashes is not among the formats that are
    // known.
    event.entry = "2010-05-12 14:10 odd line";
    event.fileName = "odd";
    event.fileTime = "2010-05-12 14:10";
    const FtpItem item(event, QString());
    QVERIFY(!item.lastModified().isValid());
    QVERIFY2(capture.contains(SevDebug,
                              QStringLiteral("FTPItem date-time is not understood, date-time string value: "
                                             "2010-05-12 14:10, dir entry string: 2010-05-12 14:10 odd line"),
                              QStringLiteral("FtpItem::FtpItem")),
             qPrintable(capture.dump()));
}

// Covers the turn of the year, where a time without a year is easily placed wrongly.
void tst_FtpDirEntry::urlInfoYear()
{
    const QDateTime newYear(QDate(2011, 1, 1), QTime(0, 30));
    // Seen at 00:30 on 1 January 2011, "Dec 31 23:59" would lie almost a year ahead if put in
    // 2011, so it belongs to 2010. "Jan 01 00:10" is twenty minutes old and stays in 2011. A text
    // that has its own year is taken as it is.
    QCOMPARE(FtpItem::urlInfoDate("Dec 31 23:59", newYear), QDateTime(QDate(2010, 12, 31), QTime(23, 59)));
    QCOMPARE(FtpItem::urlInfoDate("Jan 01 00:10", newYear), QDateTime(QDate(2011, 1, 1), QTime(0, 10)));
    QCOMPARE(FtpItem::urlInfoDate("Nov 17 1999", newYear), QDateTime(QDate(1999, 11, 17), QTime(0, 0)));
    FtpDirListEvent event;
    event.fileName = "Jobs";
    event.isDir = 1;
    event.size = 0;
    event.fileTime = "Nov 17 1999";
    const QUrlInfo info = FtpItem::makeUrlInfo(event, newYear);
    QCOMPARE(info.name(), QStringLiteral("Jobs"));
    QVERIFY(info.isDir() && !info.isFile());
    QCOMPARE(info.permissions(), 2);
    // A listing line has a single time, which serves for both.
    QCOMPARE(info.lastRead(), info.lastModified());
    QVERIFY(!info.isReadable() && !info.isWritable() && !info.isSymLink());
}

// The parent's slashes are trimmed at both ends and backslashes turned into slashes: "\a" becomes
// "/a", then "a", and with the name "a/x". An empty parent adds no slash in front of the name.
void tst_FtpDirEntry::absolutePath_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("expected");
    QTest::newRow("relative") << "a" << "a/x";
    QTest::newRow("slashes") << "/a/" << "a/x";
    QTest::newRow("empty") << "" << "x";
    QTest::newRow("backslash") << "\\a" << "a/x";
}

void tst_FtpDirEntry::absolutePath()
{
    QFETCH(QString, parent);
    QFETCH(QString, expected);
    FtpDirListEvent event;
    event.fileName = "x";
    event.fileTime = "Nov 17 1999";
    QCOMPARE(FtpItem(event, parent).getAbsolutePath(), expected);
}

// The result keeps its trailing slash, and a trailing slash on the input does not count as a
// level: "a/b/c/" and "a/b/c.txt" both give "a/b/". A path with a single part has the empty string
// as its parent.
void tst_FtpDirEntry::parentDir_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::newRow("folder path") << "a/b/c/" << "a/b/";
    QTest::newRow("file") << "a/b/c.txt" << "a/b/";
    QTest::newRow("single") << "c" << "";
    QTest::newRow("backslashes") << "a\\b\\c" << "a/b/";
}

void tst_FtpDirEntry::parentDir()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QCOMPARE(FtpManager::getParentDir(path), parent);
}

// acquire() does not wait for a free place, it returns false at once. The counts are kept for each
// server name, so first.example, which is still held, takes nothing away from ftp.example.
void tst_FtpDirEntry::serverAcquisition()
{
    FtpServersAcquisition *servers = FtpServersAcquisition::instance();
    // A maximum of 0 does not shut servers out: the first connection is granted and the second
    // refused, as with a maximum of 1.
    servers->setMaxConnections(0);
    QVERIFY(servers->acquire(QStringLiteral("first.example")));
    QVERIFY(!servers->acquire(QStringLiteral("first.example")));
    servers->setMaxConnections(2);
    QVERIFY(servers->acquire(QStringLiteral("ftp.example")));
    QVERIFY(servers->acquire(QStringLiteral("ftp.example")));
    QVERIFY(!servers->acquire(QStringLiteral("ftp.example")));
    // Giving back one of the two places makes room for exactly one more.
    servers->release(QStringLiteral("ftp.example"));
    QVERIFY(servers->acquire(QStringLiteral("ftp.example")));

    // Two threads racing for one server never get more than the maximum.
    servers->setMaxConnections(3);
    // 400 attempts in all, with nothing released, so exactly 3 may succeed. A check and a count
    // done in two separate steps could let both threads take the last place and give 4.
    std::atomic<int> granted{0};
    auto race = [&] {
        for (int i = 0; i < 200; ++i) {
            if (servers->acquire(QStringLiteral("race.example")))
                ++granted;
        }
    };
    std::thread one(race);
    std::thread two(race);
    one.join();
    two.join();
    QCOMPARE(granted.load(), 3);
}

// Releasing a server that was never acquired is reported in the log with the severity SevAssert,
// and the program goes on running.
void tst_FtpDirEntry::releaseOfUnknownServer()
{
    TestSupport::LogCapture capture;
    FtpServersAcquisition::instance()->release(QStringLiteral("never.example"));
    QVERIFY(capture.contains(SevAssert,
                             QStringLiteral("Trying to release the server which was not acquired: never.example"),
                             QStringLiteral("FtpServersAcquisition::release")));
}

// Listing and clean-up of the same folder exclude each other: the add call waits until the other
// side has removed its key. The key is the host followed by the tidied folder path, so "/a/b/",
// "a/b" and "a\b" all meet under "hosta/b".
void tst_FtpDirEntry::cleanupMakesListingWait()
{
    const QString cleanupKey = FtpManager::addToCleanupList(QStringLiteral("host"), QStringLiteral("/a/b/"));
    QCOMPARE(cleanupKey, QStringLiteral("hosta/b"));
    // Another folder does not wait.
    FtpManager::removeFromListList(FtpManager::addToListList(QStringLiteral("host"), QStringLiteral("a/c")));

    // Set only after the add call has returned, so it shows whether the thread is still waiting.
    // listKey is written before it and read after the join.
    std::atomic<bool> listed{false};
    QString listKey;
    std::thread lister([&] {
        // Spelled with a backslash on purpose: it has to wait for the clean-up of "/a/b/" all the
        // same.
        listKey = FtpManager::addToListList(QStringLiteral("host"), QStringLiteral("a\\b"));
        listed.store(true);
    });
    // Time enough for the thread to start and to get past the call if nothing held it back.
    QTest::qWait(300);
    QVERIFY(!listed.load());
    FtpManager::removeFromCleanupList(cleanupKey);
    QTRY_VERIFY_WITH_TIMEOUT(listed.load(), 5000);
    lister.join();
    QCOMPARE(listKey, QStringLiteral("hosta/b"));

    // A clean-up waits for the listing in turn.
    std::atomic<bool> cleaning{false};
    // The listing added by the first thread is still registered under listKey, so the roles are
    // now swapped. The key is removed again as soon as it is granted, which leaves the lists empty
    // for later tests.
    std::thread cleaner([&] {
        FtpManager::removeFromCleanupList(FtpManager::addToCleanupList(QStringLiteral("host"), QStringLiteral("a/b")));
        cleaning.store(true);
    });
    QTest::qWait(300);
    QVERIFY(!cleaning.load());
    FtpManager::removeFromListList(listKey);
    QTRY_VERIFY_WITH_TIMEOUT(cleaning.load(), 5000);
    cleaner.join();
}

// "now" is the moment at which the listing is taken to be read, and the precision tells how much
// of the time the text really gave.
void tst_FtpDirEntry::listedTimes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("expected");
    QTest::addColumn<int>("precision"); // FtpItem::Precision
    const QDateTime december(QDate(2026, 12, 30), QTime(10, 0));
    const int second = int(FtpItem::Precision::Second);
    const int minute = int(FtpItem::Precision::Minute);
    const int day = int(FtpItem::Precision::Day);
    QTest::newRow("this year") << "Mar 05 14:10" << december << QDateTime(QDate(2026, 3, 5), QTime(14, 10)) << minute;
    // 23 hours ahead of "now" and still placed in this year, because the server's clock may run in
    // a zone further east. The next row is months ahead and goes back to last year.
    QTest::newRow("a day ahead: the server's zone") << "Dec 31 09:00" << december
                                                     << QDateTime(QDate(2026, 12, 31), QTime(9, 0)) << minute;
    QTest::newRow("later in the year: last year")
        << "Dec 31 23:59" << QDateTime(QDate(2026, 6, 1), QTime(10, 0))
        << QDateTime(QDate(2025, 12, 31), QTime(23, 59)) << minute;
    // 2025 has no 29 February, so the search goes back to 2024, the nearest past year that has
    // one.
    QTest::newRow("leap day") << "Feb 29 12:00" << QDateTime(QDate(2025, 3, 1), QTime(8, 0))
                              << QDateTime(QDate(2024, 2, 29), QTime(12, 0)) << minute;
    // Servers often give the year instead of the time for older files. The time is then midnight
    // with a precision of a day, so the midnight must not be taken for a real one.
    QTest::newRow("six months old: a year") << "Jul 03 2026" << december
                                            << QDateTime(QDate(2026, 7, 3), QTime(0, 0)) << day;
    // "00" becomes 2000 here, whereas parseDateTime() alone gives 1900. In the next row "99" stays
    // 1999, since 2099 would lie in the future.
    QTest::newRow("two-digit year") << "07-18-00 10:16PM" << december
                                    << QDateTime(QDate(2000, 7, 18), QTime(22, 16)) << minute;
    QTest::newRow("two-digit year, last century") << "07-18-99 10:16PM" << december
                                                  << QDateTime(QDate(1999, 7, 18), QTime(22, 16)) << minute;
    QTest::newRow("seconds") << "January 2, 2011 08:09:10" << december
                             << QDateTime(QDate(2011, 1, 2), QTime(8, 9, 10)) << second;
    // With an invalid time the precision means nothing and is not compared.
    QTest::newRow("no time") << "yesterday" << december << QDateTime() << minute;
    // The machine listing's time stamps: UTC, to the second, however old.
    QTest::newRow("machine listing") << "20260703122405" << december
                                     << QDateTime(QDate(2026, 7, 3), QTime(12, 24, 5), Qt::UTC) << second;
    // The fraction is accepted but dropped; 12:24:05.250 is read as 12:24:05.
    QTest::newRow("machine listing, fractions") << "20200703122405.250" << december
                                                << QDateTime(QDate(2020, 7, 3), QTime(12, 24, 5), Qt::UTC) << second;
    // Fourteen digits alone are not enough. Month 13 gives an invalid time and does not roll over
    // into the next year.
    QTest::newRow("machine listing, no such month") << "20261303122405" << december << QDateTime() << second;
}

// In these lines the facts come first, each closed by a semicolon, then one space and the name.
// Facts that aren't needed, such as perm, are skipped.
void tst_FtpDirEntry::machineLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("time");
    // Only the first space separates: the name "a b.pdf" keeps its own.
    QTest::newRow("file") << QByteArray("type=file;size=12;perm=r;modify=20261230031700; a b.pdf") << true
                          << QByteArray("a b.pdf") << false << qint64(12) << QByteArray("20261230031700");
    // The fact names are written with capitals here and have to be recognised all the same. A
    // folder without a size gets 0.
    QTest::newRow("folder") << QByteArray("Type=dir;Modify=20260101000000; sub") << true << QByteArray("sub") << true
                            << qint64(0) << QByteArray("20260101000000");
    // There is no modify fact, so the time stays empty; the line is valid without it. The tab
    // belongs to the name.
    QTest::newRow("tab in the name") << QByteArray("type=file;size=3; t\tab.txt") << true << QByteArray("t\tab.txt")
                                     << false << qint64(3) << QByteArray();
    // Folder and parent are recognised by their type here. They and the companion are dropped by
    // this parser itself, while for the other listing styles acceptListEvent() does it.
    QTest::newRow("the folder itself") << QByteArray("type=cdir;modify=20260101000000; .") << false << QByteArray()
                                       << false << qint64(0) << QByteArray();
    QTest::newRow("its parent") << QByteArray("type=pdir; ..") << false << QByteArray() << false << qint64(0)
                                << QByteArray();
    QTest::newRow("companion") << QByteArray("type=file;size=4; ._a.pdf") << false << QByteArray() << false
                               << qint64(0) << QByteArray();
    // Without a type it can't be told whether this is a file or a folder, so the line is refused
    // rather than guessed at.
    QTest::newRow("no type") << QByteArray("size=4; a.pdf") << false << QByteArray() << false << qint64(0)
                             << QByteArray();
    // There is no space after the facts, so nothing can be the name.
    QTest::newRow("no name") << QByteArray("type=file;size=4;") << false << QByteArray() << false << qint64(0)
                             << QByteArray();
}

// The machine listing's lines: the facts the entries need, the name after
// the first space as it is.
void tst_FtpDirEntry::machineLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    FtpDirListEvent event;
    QCOMPARE(parseFtpMachineLine(line, &event), ok);
    if (!ok)
        return;
    QFETCH(QByteArray, name);
    QFETCH(bool, isDir);
    QFETCH(qint64, size);
    QFETCH(QByteArray, time);
    QCOMPARE(event.fileName, name);
    QCOMPARE(event.isDir != 0, isDir);
    QCOMPARE(event.size, size);
    QCOMPARE(event.fileTime, time);
}

// The one reading of listing times: a time without a year in the nearest
// year that puts it in the past, a two-digit year in its century, and how
// exact each is.
void tst_FtpDirEntry::listedTimes()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, expected);
    QFETCH(int, precision);
    const FtpItem::ListedTime listed = FtpItem::readListedTime(text, now);
    QCOMPARE(listed.time, expected);
    // The rows that expect no valid time carry a precision just to fill the column.
    if (expected.isValid())
        QCOMPARE(int(listed.precision), precision);
}

void tst_FtpDirEntry::listedTimesCompared_data()
{
    QTest::addColumn<QDateTime>("known");
    QTest::addColumn<QString>("listedText");
    QTest::addColumn<bool>("same");
    const QDateTime taken(QDate(2026, 6, 26), QTime(22, 44));
    QTest::newRow("same minute") << taken << "Jun 26 22:44" << true;
    QTest::newRow("another minute") << taken << "Jun 26 22:45" << false;
    // The text gives no time of day, so only the dates are compared: 26 June, 22:44, counts as the
    // same as 26 June.
    QTest::newRow("a year instead of the time") << taken << "Jun 26 2026" << true;
    QTest::newRow("a year instead of the time, another day") << taken << "Jun 27 2026" << false;
    // 22:44:17 against a listed 22:44: the seconds are left out of the comparison. In the next row
    // the listing does give seconds, and 17 against 18 is a difference.
    QTest::newRow("seconds known, minutes listed") << taken.addSecs(17) << "Jun 26 22:44" << true;
    QTest::newRow("seconds listed") << taken.addSecs(17) << "June 26, 2026 22:44:18" << false;
}

// A time known of an entry (taken from an earlier listing) against a
// listing's: compared at the listing's precision.
void tst_FtpDirEntry::listedTimesCompared()
{
    QFETCH(QDateTime, known);
    QFETCH(QString, listedText);
    QFETCH(bool, same);
    // The fixed date makes "Jun 26 22:44" fall into 2026, the year of the known time, whenever the
    // test is run.
    const FtpItem::ListedTime listed =
        FtpItem::readListedTime(listedText, QDateTime(QDate(2026, 12, 30), QTime(10, 0)));
    QVERIFY(listed.time.isValid());
    QCOMPARE(FtpItem::sameListedTime(known, listed.time, listed.precision), same);
}

// As in the other test program, the moc include has to stay, since the class is declared in this
// .cpp.
QTEST_MAIN(tst_FtpDirEntry)
#include "tst_ftpdirentry.moc"
