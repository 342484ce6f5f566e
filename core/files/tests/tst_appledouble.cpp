#include "core/files/appledouble.h"
#include "core/files/tests/appledoubledata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace DVCore;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// The library's companions declare one entry when there is no fork.
QByteArray companion(const QByteArray &typeCreator, const QByteArray &fork, quint32 version = 0x00020000)
{
    return AppleDoubleTest::companion(typeCreator, fork, version, fork.isEmpty() ? 1 : 2);
}

} // namespace

class tst_AppleDouble : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void isDotUnderScore_data();
    void isDotUnderScore();
    void finding();
    void createDotUnderScore();
    void readCompanion_data();
    void readCompanion();
    void hasMacInfo();
    void join();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QTemporaryDir *m_dir = nullptr;
};

void tst_AppleDouble::init()
{
    m_dir = new QTemporaryDir;
}

void tst_AppleDouble::cleanup()
{
    delete m_dir;
}

void tst_AppleDouble::isDotUnderScore_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("result");
    QTest::newRow("companion") << "/a/._b.pdf" << true;
    QTest::newRow("middle") << "/a/b._c" << false;
    QTest::newRow("underscore dot") << "/a/_.x" << false;
    QTest::newRow("folder companion") << "._Job" << true;
}

void tst_AppleDouble::isDotUnderScore()
{
    QFETCH(QString, path);
    QFETCH(bool, result);
    QCOMPARE(AppleDouble::isDotUnderScore(path), result);
}

void tst_AppleDouble::finding()
{
    QVERIFY(writeFile(path("r/x/y/Report.pdf"), "pdf"));
    QVERIFY(writeFile(path("r/x/y/._Report.pdf"), "c"));
    QVERIFY(writeFile(path("r/__MACOSX/x/y/._Report.pdf"), "m"));
    QVERIFY(writeFile(path("other/Report.pdf"), "pdf"));
    QCOMPARE(AppleDouble::getDotUnderScore(path("r/x/y/Report.pdf")), path("r/x/y/._Report.pdf"));
    QCOMPARE(AppleDouble::getDotUnderScore(path("other/Report.pdf")), QString());
    QCOMPARE(AppleDouble::getDotUnderScore(path("none.pdf")), QString());
    QCOMPARE(AppleDouble::getCounterpartFile(path("r/x/y/._Report.pdf")), path("r/x/y/Report.pdf"));
    QCOMPARE(AppleDouble::getCounterpartFile(path("r/x/y/Report.pdf")), path("r/x/y/._Report.pdf"));
    QCOMPARE(AppleDouble::getDotUnderScoreMACOSX(path("r/x/y/Report.pdf"), path("r")),
             path("r/__MACOSX/x/y/._Report.pdf"));
    QCOMPARE(AppleDouble::getDotUnderScoreMACOSX(path("other/Report.pdf"), path("r")), QString());
}

void tst_AppleDouble::createDotUnderScore()
{
    QVERIFY(writeFile(path("logo.eps"), "eps"));
    QDir().mkpath(path("tmp"));
    const QString written = AppleDouble::createDotUnderScore(path("logo.eps"), path("tmp"));
    QCOMPARE(written, path("tmp/._logo.eps"));
    const QByteArray bytes = readFile(written);
    QCOMPARE(bytes.size(), 82);
    QCOMPARE(bytes, companion(QByteArray(), QByteArray()));
    // Not when a companion lies beside the file.
    QVERIFY(writeFile(path("._logo.eps"), "existing"));
    QCOMPARE(AppleDouble::createDotUnderScore(path("logo.eps")), QString());
    QCOMPARE(readFile(path("._logo.eps")), QByteArray("existing"));
    QCOMPARE(AppleDouble::createDotUnderScore(path("none.eps")), QString());
}

void tst_AppleDouble::readCompanion_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("forkSize");
    QByteArray fork(20000, '\0');
    for (int i = 0; i < fork.size(); ++i)
        fork[i] = char(i % 253);
    QTest::newRow("type and creator") << companion("EPSFART5", {}) << true << QString() << 0;
    QTest::newRow("fork") << companion("EPSFART5", fork) << true << QString() << 20000;
    QTest::newRow("fork followed by more") << companion("EPSFART5", fork) + "trailing" << true
                                          << QString() << 20000;
    QTest::newRow("cut fork") << companion("EPSFART5", fork).left(5000) << true << QString()
                              << 5000 - 82;
    QTest::newRow("old version") << companion("EPSFART5", {}, 0x00010000) << false
                                 << "Invalid version of appledouble file" << 0;
    QTest::newRow("ends after filler") << companion("EPSFART5", {}).left(24) << false
                                       << "Can't read entries number in the appledouble file" << 0;
    QTest::newRow("not a companion") << QByteArray("plain text") << false
                                     << "Can't read magic number from appledouble file" << 0;
}

void tst_AppleDouble::readCompanion()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(int, forkSize);
    QVERIFY(writeFile(path("._f"), bytes));
    QByteArray finderInfo;
    QBuffer fork;
    fork.open(QIODevice::WriteOnly);
    TestSupport::LogCapture capture;
    QCOMPARE(AppleDouble::getMacFileType(path("._f"), &finderInfo, &fork), ok);
    if (ok) {
        QCOMPARE(finderInfo.left(8), QByteArray("EPSFART5"));
        QCOMPARE(fork.data().size(), forkSize);
        QCOMPARE(fork.data(), bytes.mid(82, forkSize));
    } else {
        QVERIFY(capture.contains(SevAssert, message, "AppleDouble::getMacFileType"));
    }
}

void tst_AppleDouble::hasMacInfo()
{
    QVERIFY(writeFile(path("a.eps"), "a"));
    QVERIFY(!AppleDouble::hasMacInfo(path("a.eps")));
    QVERIFY(writeFile(path("._a.eps"), companion({}, {})));
    QVERIFY(!AppleDouble::hasMacInfo(path("a.eps")));
    QVERIFY(writeFile(path("._a.eps"), companion("EPSFART5", {})));
    QVERIFY(AppleDouble::hasMacInfo(path("a.eps")));
    QVERIFY(writeFile(path("._a.eps"), companion({}, "fork")));
    QVERIFY(AppleDouble::hasMacInfo(path("a.eps")));
}

void tst_AppleDouble::join()
{
    QVERIFY(writeFile(path("d/f.eps"), "f"));
    QVERIFY(writeFile(path("d/__MACOSX/._f.eps"), companion("EPSFART5", {})));
    QVERIFY(AppleDouble::joinAppleDouble(path("d/f.eps"), path("d/__MACOSX/._f.eps")));
    QCOMPARE(readFile(path("d/._f.eps")), companion("EPSFART5", {}));
    QVERIFY(!QFileInfo::exists(path("d/__MACOSX/._f.eps")));
    // The companion beside the file is its Mac information and stays.
    QVERIFY(AppleDouble::joinAppleDouble(path("d/f.eps"), path("d/._f.eps")));
    QVERIFY(QFileInfo::exists(path("d/._f.eps")));
    // An invalid one goes and changes nothing.
    QVERIFY(writeFile(path("d/bad"), "not a companion"));
    QVERIFY(AppleDouble::joinAppleDouble(path("d/f.eps"), path("d/bad")));
    QVERIFY(!QFileInfo::exists(path("d/bad")));
    QCOMPARE(readFile(path("d/._f.eps")), companion("EPSFART5", {}));
    QVERIFY(!AppleDouble::joinAppleDouble(path("d/f.eps"), QString()));
}

QTEST_GUILESS_MAIN(tst_AppleDouble)
#include "tst_appledouble.moc"
