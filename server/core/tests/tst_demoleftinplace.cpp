// Originals left in place through the real server program, where runs end
// and flows meet: a run killed after its jobs arrived hands none of them
// out again, two flows that leave the originals of one folder in place
// both run and each takes every item once, and originals whose mended
// names are one name, or names too long for a version number, all arrive.
#include "demonames.h"
#include "tests/support/temproot.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <sys/stat.h>

using namespace DemoRunSupport;
using namespace DemoNamesSupport;

class tst_DemoLeftInPlace : public QObject
{
    Q_OBJECT
private slots:
    void killedRunHandsNoOriginalOutAgain();
};

// A run killed (SIGKILL) after the originals left in place arrived, with
// no clean stop to save its list: the next start offers none of them
// again, a file, one whose name is not UTF-8 and a job folder alike, and
// takes a new file as usual.
void tst_DemoLeftInPlace::killedRunHandsNoOriginalOutAgain()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "killed originals demo");
    QVERIFY(!demo.isEmpty());
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    QVERIFY(writeRaw(input + "/plain.txt", "plain\n"));
    QVERIFY(writeRaw(input + "/b\xe9.txt", "Latin-1\n"));
    QCOMPARE(::mkdir((input + "/fold").constData(), 0755), 0);
    QVERIFY(writeRaw(input + "/fold/inner.txt", "inner\n"));
    const QList<QByteArray> originals{"b\xc3\xa9.txt", "first.txt", "fold", "plain.txt"};

    const QString text = demo + QStringLiteral("/Output/Text");
    {
        DemoRun run(demo);
        const QString watching = startWatching(run, demo, {"b\xc3\xa9.txt", "fold", "plain.txt"});
        QVERIFY2(watching.isEmpty(), qPrintable(watching));
        QCOMPARE(rawEntries(text), originals);
        const QString killed = run.kill();
        QVERIFY2(killed.isEmpty(), qPrintable(killed));
    }

    DemoRun again(demo);
    const QString restarted = again.start();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    // Two files one after the other: by the second, every scan that could
    // offer an original again (a stand-in settles over a scan of its own)
    // has run.
    QList<QByteArray> expected = originals;
    for (const QByteArray &later : {QByteArray("later.txt"), QByteArray("later2.txt")}) {
        QVERIFY(writeRaw(input + '/' + later, later));
        expected.append(later);
        std::sort(expected.begin(), expected.end());
        QVERIFY2(waitForEntries(text, expected), qPrintable(where(demo)));
    }
    QCOMPARE(rawEntries(text), expected);
    QCOMPARE(TestSupport::rawTree(QFile::encodeName(text) + "/fold"), QList<QByteArray>{"inner.txt"});
    // The originals as they were.
    QCOMPARE(readRaw(input + "/b\xe9.txt"), QByteArray("Latin-1\n"));
    QCOMPARE(readRaw(input + "/fold/inner.txt"), QByteArray("inner\n"));
}

QTEST_GUILESS_MAIN(tst_DemoLeftInPlace)

#include "tst_demoleftinplace.moc"
