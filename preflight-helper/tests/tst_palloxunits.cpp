// The preflight helpers' parts that need no library: reading ICC profiles,
// the profile list, the per-process temporary folder and the mutator cache.
#include "iccsynth.h"
#include "preflight-helper/helperfolder.h"
#include "preflight-helper/iccprofilelib.h"
#include "preflight-helper/mutatorlists.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class tst_PalloxUnits : public QObject
{
    Q_OBJECT

private slots:
    void iccOpen_data();
    void iccOpen();
    void profileLibOrder();
    void tempFolder_data();
    void tempFolder();
    void cacheWithOtherRoot();

private:
    static bool write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }
};

void tst_PalloxUnits::iccOpen_data()
{
    using namespace IccSynth;
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("space");
    QTest::addColumn<QString>("name");
    QTest::newRow("desc") << profile("RGB ", descTag("sRGB Test")) << true << "RGB " << "sRGB Test";
    QTest::newRow("desc count 1") << profile("GRAY", descTag("", 1)) << true << "GRAY" << "";
    QTest::newRow("desc 256") << profile("CMYK", descTag(QByteArray(255, 'x'))) << true << "CMYK"
                              << QString(255, QLatin1Char('x'));
    QTest::newRow("desc above 256") << profile("CMYK", descTag(QByteArray(256, 'x'))) << false
                                    << "" << "";
    QTest::newRow("desc count 0") << profile("RGB ", descTag("", 0)) << false << "" << "";
    QTest::newRow("mluc") << profile("Lab ", mlucTag(QStringLiteral("Lab D50 \u00e9\u65e5")))
                          << true << "Lab " << QStringLiteral("Lab D50 \u00e9\u65e5");
    QTest::newRow("mluc 512 bytes") << profile("RGB ", mlucTag(QString(256, QLatin1Char('m'))))
                                    << true << "RGB " << QString(256, QLatin1Char('m'));
    QTest::newRow("mluc above 512") << profile("RGB ", mlucTag(QString(257, QLatin1Char('m'))))
                                    << false << "" << "";
    QTest::newRow("other type") << profile("RGB ", QByteArray("text") + QByteArray(12, 'a'))
                                << false << "" << "";
    QTest::newRow("not a profile") << QByteArray("%PDF-1.4 not a profile") << false << "" << "";
    QTest::newRow("empty") << QByteArray() << false << "" << "";
    QTest::newRow("tag count past the end")
        << QByteArray(128, '\0') + be32(1000) << false << "" << "";
}

void tst_PalloxUnits::iccOpen()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(QString, space);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("p.icc"));
    QVERIFY(write(path, data));
    ICCProfile profile(path);
    QCOMPARE(profile.Open(), ok);
    if (ok) {
        QCOMPARE(profile.colorSpace(), space);
        QCOMPARE(profile.name(), name);
    }
}

void tst_PalloxUnits::profileLibOrder()
{
    using namespace IccSynth;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second + QStringLiteral("/sub")));
    QVERIFY(write(first + QStringLiteral("/b.icc"), profile("RGB ", descTag("Shared"))));
    QVERIFY(write(first + QStringLiteral("/a.icc"), profile("RGB ", descTag("Alpha"))));
    QVERIFY(write(first + QStringLiteral("/c.icc"), profile("CMYK", descTag("Press"))));
    QVERIFY(write(first + QStringLiteral("/junk.txt"), "no profile"));
    QVERIFY(write(second + QStringLiteral("/x.icc"), profile("RGB ", descTag("Shared"))));
    // Not walked: sub-folders and links.
    QVERIFY(write(second + QStringLiteral("/sub/y.icc"), profile("RGB ", descTag("Deep"))));
    QVERIFY(QFile::link(first + QStringLiteral("/a.icc"), second + QStringLiteral("/link.icc")));

    ICCProfileLib lib({first, QString(), dir.filePath(QStringLiteral("missing")), second});
    QCOMPARE(lib.count(), 4);
    QStringList names;
    for (const ICCProfile *p : lib.GetCSProfiles(QStringLiteral("RGB ")))
        names << p->name();
    QCOMPARE(names, QStringList({"Alpha", "Shared", "Shared"}));
    QCOMPARE(lib.GetCSProfiles(QStringLiteral("CMYK")).size(), 1);
    QCOMPARE(lib.GetCSProfiles(QStringLiteral("RGB")).size(), 0);
    QVERIFY(lib.FindProfile(QStringLiteral("Shared")));
    QCOMPARE(lib.FindProfile(QStringLiteral("Shared"))->path(), first + QStringLiteral("/b.icc"));
    QVERIFY(!lib.FindProfile(QStringLiteral("Deep")));
    lib.Clear();
    QCOMPARE(lib.count(), 0);
}

void tst_PalloxUnits::tempFolder_data()
{
    QTest::addColumn<QString>("existing"); // what is there before
    QTest::addColumn<bool>("ok");
    QTest::newRow("nothing") << "" << true;
    QTest::newRow("own open folder") << "folder" << true;
    QTest::newRow("link to a folder") << "link" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("file") << "file" << false;
}

void tst_PalloxUnits::tempFolder()
{
    QFETCH(QString, existing);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name =
        dir.filePath(QStringLiteral("PalloxHelper_%1").arg(QCoreApplication::applicationPid()));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadOther | QFile::ExeOther));
    if (existing == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(name));
        QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadGroup | QFile::ExeGroup
                                                | QFile::ReadOther | QFile::ExeOther));
    } else if (existing == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, name));
    } else if (existing == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("none")), name));
    } else if (existing == QLatin1String("file")) {
        QVERIFY(write(name, "x"));
    }
    QCOMPARE(PalloxHelperFolder::makeTempFolder(dir.path()), ok);
    if (ok) {
        QCOMPARE(PalloxHelperFolder::tempPath(), name);
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(name).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0700);
        PalloxHelperFolder::removeTempFolder();
        QVERIFY(!QFileInfo::exists(name));
    } else {
        QCOMPARE(PalloxHelperFolder::tempPath(), QString());
        // What the link points at is left as it was.
        QVERIFY(QFileInfo(elsewhere).isDir());
        QCOMPARE(int(QFileInfo(elsewhere).permissions() & QFile::ReadOther), int(QFile::ReadOther));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("none"))));
    }
}

void tst_PalloxUnits::cacheWithOtherRoot()
{
    const QString file = PalloxMutators::GetCacheFileName();
    QVERIFY(file.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    QVERIFY(file.endsWith(QStringLiteral("/Corvane/Pallox4Helper/Pallox4HelperCache")));
    QVERIFY(write(file, "<Other><Group><MutatorCache><Path>/p/a.kfp</Path>"
                        "<Modification>20240102-030405006</Modification><Name>Alpha</Name>"
                        "</MutatorCache></Group></Other>"));
    PalloxMutators::LoadMutatorCache();
    QVERIFY(PalloxMutators::cache().contains(QStringLiteral("/p/a.kfp")));
    const PalloxMutators::MutatorCache entry =
        PalloxMutators::cache().value(QStringLiteral("/p/a.kfp"));
    QCOMPARE(entry.name, QStringLiteral("Alpha"));
    QCOMPARE(entry.modification.toString(QStringLiteral("yyyyMMdd-hhmmsszzz")),
             QStringLiteral("20240102-030405006"));
    // Nothing changed: nothing is written.
    QVERIFY(QFile::remove(file));
    QVERIFY(PalloxMutators::WriteMutatorCache());
    QVERIFY(!QFileInfo::exists(file));
}

QTEST_GUILESS_MAIN(tst_PalloxUnits)
#include "tst_palloxunits.moc"
