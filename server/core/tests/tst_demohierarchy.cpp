// The demo's input made a submit hierarchy that leaves its originals in
// place, in the real server program: an original in a subfolder whose name
// is not UTF-8 keeps its name and bytes while its job arrives under the
// UTF-8 name, once, also after a restart.
#include "demonames.h"
#include <QTest>
#include <sys/stat.h>

using namespace DemoRunSupport;
using namespace DemoNamesSupport;

class tst_DemoHierarchy : public QObject
{
    Q_OBJECT
private slots:
    void originalLeftInPlaceKeepsItsName();
};

// The original's job arrives once, under the mended name; the warning
// names both names.
void tst_DemoHierarchy::originalLeftInPlaceKeepsItsName()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "hierarchy originals demo", true);
    QVERIFY(!demo.isEmpty());

    DemoRun run(demo);
    const QString watching = startWatching(run, demo);
    QVERIFY2(watching.isEmpty(), qPrintable(watching));
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    QCOMPARE(::mkdir((input + "/Shop").constData(), 0755), 0);
    const QByteArray original = input + "/Shop/caf\xe9 kept.txt";
    QVERIFY(writeRaw(original, "kept \xe9\n"));
    const QString text = demo + QStringLiteral("/Output/Text");
    const QByteArray mended("caf\xc3\xa9 kept.txt");
    QVERIFY2(waitForEntries(text, {mended, QByteArray("first.txt")}), qPrintable(where(demo)));
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/caf\u00e9 kept.txt")), QByteArray("kept \xe9\n"));
    // The warning names the original (its bytes escaped), which keeps its
    // name, and the name of the job's copy.
    const QByteArray log = serverLog(demo);
    QByteArray warning;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains("File name is not valid UTF-8; the original keeps its name"))
            warning = line;
    }
    QVERIFY2(warning.contains("caf\\xE9 kept.txt") && warning.contains("the job's copy is named '" + mended + "'"),
             log.right(4000).constData());
    QVERIFY2(!log.contains("File name is not valid UTF-8; renamed from"), log.right(4000).constData());

    // A later file goes through; the original is not taken again meanwhile,
    // nor after a restart.
    QVERIFY(writeRaw(input + "/later.txt", "later"));
    QVERIFY2(waitForEntries(text, {mended, QByteArray("first.txt"), QByteArray("later.txt")}),
             qPrintable(where(demo)));
    QCOMPARE(run.stop(), QString());
    DemoRun again(demo);
    const QString restarted = again.start();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QVERIFY(writeRaw(input + "/again.txt", "again"));
    QVERIFY2(waitForEntries(text, {QByteArray("again.txt"), mended, QByteArray("first.txt"),
                                   QByteArray("later.txt")}),
             qPrintable(where(demo)));
    QCOMPARE(rawEntries(input), (QList<QByteArray>{"Shop", "again.txt", "first.txt", "later.txt"}));
    QCOMPARE(rawEntries(input + "/Shop"), QList<QByteArray>{"caf\xe9 kept.txt"});
    QCOMPARE(readRaw(original), QByteArray("kept \xe9\n"));
    QCOMPARE(again.stop(), QString());
}

QTEST_GUILESS_MAIN(tst_DemoHierarchy)
#include "tst_demohierarchy.moc"
