/*
 * Checks the path helpers of PathNames and the renaming of damaged files by setAsideDamagedFile.
 * The path tests are mostly tables of spellings that need no files; the others work in a temporary
 * folder that each test makes for itself. For damaged files the common rule is that nothing gets
 * overwritten: the tests write known bytes, set the file aside and read back both places.
 */
#include "core/files/damagedfile.h"
#include "core/files/pathnames.h"
#include "core/environment/clock.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace DVCore;

class tst_PathNames : public QObject
{
    Q_OBJECT
private slots:
    void cleanAbsolute_data();
    void cleanAbsolute();
    void folderAndName_data();
    void folderAndName();
    void samePathThroughLink();
    void isInside_data();
    void isInside();
    void setAsideStamped();
    void setAsideNeverReplaces();
    void setAsideBackupRefusedWhenTaken();
    void setAsideOnlyUnchangedBytes();
};

void tst_PathNames::cleanAbsolute_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("clean");
    QTest::newRow("trailing slash") << "/a/b/" << "/a/b";
    QTest::newRow("doubled") << "/a//b" << "/a/b";
    QTest::newRow("dot dot") << "/a/x/../b" << "/a/b";
    QTest::newRow("root") << "/" << "/";
    // An empty path stays empty and doesn't turn into the current folder, unlike the relative path
    // in the last row.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("already clean") << "/a/b.pdf" << "/a/b.pdf";
    // Dots count just when "." or ".." is the whole part. ".b", "..c" and "d.." are ordinary
    // names.
    QTest::newRow("names with dots") << "/a/.b/..c/d.." << "/a/.b/..c/d..";
    QTest::newRow("dot part") << "/a/./b" << "/a/b";
    QTest::newRow("trailing dot") << "/a/b/." << "/a/b";
    QTest::newRow("trailing dot dot") << "/a/b/.." << "/a";
    QTest::newRow("leading doubled") << "//a" << "/a";
    QTest::newRow("three dots") << "/a/.../b." << "/a/.../b.";
    QTest::newRow("root dot") << "/." << "/";
    QTest::newRow("relative") << "a/b" << QDir::currentPath() + "/a/b";
}

void tst_PathNames::cleanAbsolute()
{
    QFETCH(QString, path);
    QFETCH(QString, clean);
    QCOMPARE(PathNames::cleanAbsolute(path), clean);
}

void tst_PathNames::folderAndName_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("file") << "/data/in/_0A1B2_a.pdf";
    QTest::newRow("below the root") << "/a.pdf";
    QTest::newRow("root") << "/";
    // With a slash at the end the name is empty and the folder is "/data/in", as no file is named.
    QTest::newRow("trailing slash") << "/data/in/";
    QTest::newRow("dot parts") << "/data/./in/../out/a.pdf";
    QTest::newRow("doubled") << "/data//in/a.pdf";
    QTest::newRow("relative") << "in/a.pdf";
    QTest::newRow("name only") << "a.pdf";
    QTest::newRow("empty") << "";
    QTest::newRow("dot dot last") << "/data/in/..";
    QTest::newRow("dots in the name") << "/data/in/..a.b.";
    QTest::newRow("beyond ASCII") << QString::fromUtf8("/data/\xc3\xa9t\xc3\xa9/a.pdf");
}

// QFileInfo serves as the reference, so the table holds inputs only. A new row needs no expected
// values.
void tst_PathNames::folderAndName()
{
    // As QFileInfo tells them.
    QFETCH(QString, path);
    QString folder;
    QString name;
    PathNames::folderAndName(path, folder, name);
    const QFileInfo info(path);
    QCOMPARE(folder, info.absolutePath());
    QCOMPARE(name, info.fileName());
    QCOMPARE(PathNames::fileName(path), info.fileName());
}

void tst_PathNames::samePathThroughLink()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real/in")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    // The two spellings differ in the link and in the final slash, yet lead to one folder. The
    // paths therefore have to be resolved on disk, not just compared as text.
    QVERIFY(PathNames::samePath(dir.filePath(QStringLiteral("real/in")),
                                dir.filePath(QStringLiteral("link/in/"))));
    QVERIFY(!PathNames::samePath(dir.filePath(QStringLiteral("real")),
                                 dir.filePath(QStringLiteral("real/in"))));
    // Two empty paths name no item, so they don't count as the same one.
    QVERIFY(!PathNames::samePath(QString(), QString()));
    // Missing items compare by their clean spelling.
    QVERIFY(PathNames::samePath(dir.filePath(QStringLiteral("none/x/..")),
                                dir.filePath(QStringLiteral("none"))));
}

void tst_PathNames::isInside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("inside");
    QTest::newRow("below") << "/a/b/c" << "/a/b" << true;
    // Inside means strictly below. The root is not inside itself, even when it is spelled with a
    // slash at the end.
    QTest::newRow("root itself") << "/a/b" << "/a/b/" << false;
    // "/a/bc" begins with the text "/a/b", so a plain comparison of beginnings would be wrong; the
    // match has to end at a slash.
    QTest::newRow("prefix only") << "/a/bc" << "/a/b" << false;
    // The path is cleaned first: "/a/b/../c" is "/a/c", which lies beside the root.
    QTest::newRow("climbs out") << "/a/b/../c" << "/a/b" << false;
    QTest::newRow("under slash") << "/a" << "/" << true;
    QTest::newRow("empty root") << "/a" << "" << false;
}

void tst_PathNames::isInside()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(bool, inside);
    QCOMPARE(PathNames::isInside(path, root), inside);
}

namespace {
// Replaces what the file held before. If the file can't be opened, the test is marked as failed,
// but just this helper returns and the caller goes on.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
// Gives empty bytes for a file that can't be opened. The tests compare with bytes that aren't
// empty, so a match also shows that the file exists.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

void tst_PathNames::setAsideStamped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("CountSettings.xml"));
    write(path, "bad");
    const QString aside = setAsideDamagedFile(path, AsideName::Stamped);
    // Just the beginning is compared, as the rest of the name comes from the running clock.
    QVERIFY(aside.startsWith(path + QStringLiteral(".damaged-")));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(read(aside), QByteArray("bad"));
}

// Two damaged files within one second: the second gets a numbered name and
// the first stays.
void tst_PathNames::setAsideNeverReplaces()
{
    QTemporaryDir dir;
    const QDateTime fixed(QDate(2026, 1, 2), QTime(3, 4, 5));
    // Stops the clock, so both calls get the same stamp and must clash.
    Clock::setSource([fixed] { return fixed; });
    const QString path = dir.filePath(QStringLiteral("t.ijt"));
    write(path, "first");
    const QString first = setAsideDamagedFile(path, AsideName::Stamped);
    write(path, "second");
    const QString second = setAsideDamagedFile(path, AsideName::Stamped);
    // Put back before the checks: a failed check returns at once and would leave the clock stopped
    // for the tests that follow.
    Clock::setSource(nullptr);
    // Hours, minutes and seconds have two digits each, so 3:04:05 becomes 030405. The second file
    // gets the same stamp with "-1" added.
    QCOMPARE(first, path + QStringLiteral(".damaged-20260102-030405"));
    QCOMPARE(second, first + QStringLiteral("-1"));
    QCOMPARE(read(first), QByteArray("first"));
    QCOMPARE(read(second), QByteArray("second"));
}

// The backup name is fixed, with no number to fall back on. While it is taken, the call gives an
// empty path and leaves both files as they are; once the old backup is gone, the same call works.
void tst_PathNames::setAsideBackupRefusedWhenTaken()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Users.db3"));
    write(path, "new");
    write(path + QStringLiteral(".backup"), "older backup");
    QVERIFY(setAsideDamagedFile(path, AsideName::Backup).isEmpty());
    QCOMPARE(read(path), QByteArray("new"));
    QCOMPARE(read(path + QStringLiteral(".backup")), QByteArray("older backup"));
    QFile::remove(path + QStringLiteral(".backup"));
    QCOMPARE(setAsideDamagedFile(path, AsideName::Backup), path + QStringLiteral(".backup"));
}

// The caller can pass the bytes it found to be damaged. If the file holds something else by now,
// another writer has replaced it, and the new content must stay in place. An empty path is refused
// in the same way.
void tst_PathNames::setAsideOnlyUnchangedBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.ijt"));
    write(path, "rewritten meanwhile");
    const QByteArray judged("bad bytes");
    QVERIFY(setAsideDamagedFile(path, AsideName::Stamped, &judged).isEmpty());
    QCOMPARE(read(path), QByteArray("rewritten meanwhile"));
    QVERIFY(setAsideDamagedFile(QString(), AsideName::Stamped).isEmpty());
}

QTEST_MAIN(tst_PathNames)
#include "tst_pathnames.moc"
