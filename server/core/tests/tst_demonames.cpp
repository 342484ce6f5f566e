// Names a shop's files carry that the file system takes but text handles
// badly, dropped into the demo's input of the real server program: a name
// whose bytes are not UTF-8 (an older client's Latin-1) and names that fill
// the file system's 255 bytes once the unique name prefix is added. Each
// arrives in its end folder under the name described, its bytes intact,
// and whole: a name is mended only once its item has settled, so a writer
// that goes on within the file-stable wait still finds it. Also what the
// server says when its input folder goes and comes back.
#include "demonames.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QTest>
#include <sys/stat.h>

using namespace DemoRunSupport;
using namespace DemoNamesSupport;

class tst_DemoNames : public QObject
{
    Q_OBJECT
private slots:
    void hardNamesArriveWhole();
    void writtenOnWithinTheWaitArrivesWhole_data();
    void writtenOnWithinTheWaitArrivesWhole();
    void folderHoldingNameNotUtf8ArrivesWhole();
    void missingInputIsSaid();
};

void tst_DemoNames::hardNamesArriveWhole()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = root.makeFolder("names demo");
    QVERIFY(TestSupport::giveServerFreePorts(demo + QStringLiteral("/data")).isValid());
    DemoRun run(demo);
    const QString started = run.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QElapsedTimer timer;

    // A Latin-1 name, and two names of 250 bytes that are one and the same
    // once cut to take the prefix.
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input/"));
    const QByteArray latin1("caf\xe9 latin1.txt");
    const QByteArray first = QByteArray(246, 'L') + ".pdf";
    const QByteArray second = QByteArray(245, 'L') + "M.pdf";
    QCOMPARE(first.size(), 250);
    QCOMPARE(second.size(), 250);
    QVERIFY(writeRaw(input + latin1, "Latin-1 text \xe9\n"));
    QVERIFY(writeRaw(input + first, "first PDF"));
    QVERIFY(writeRaw(input + second, "second PDF"));

    const QString text = demo + QStringLiteral("/Output/Text");
    const QString pdf = demo + QStringLiteral("/Output/PDF");
    const QList<QByteArray> textNames{QByteArray("caf\xc3\xa9 latin1.txt")};
    QList<QByteArray> expectedPdf{first, second};
    std::sort(expectedPdf.begin(), expectedPdf.end());
    timer.restart();
    while ((rawEntries(text) != textNames || rawEntries(pdf) != expectedPdf
            || !rawEntries(demo + QStringLiteral("/Input")).isEmpty())
           && timer.elapsed() < kRunTimeout)
        QThread::msleep(100);
    const QString where = TestSupport::tree(demo + QStringLiteral("/Output")).join(QLatin1Char(','))
        + QStringLiteral(" | input: ") + TestSupport::tree(demo + QStringLiteral("/Input")).join(QLatin1Char(','));
    QVERIFY2(rawEntries(text) == textNames, qPrintable(where));
    QVERIFY2(rawEntries(pdf) == expectedPdf, qPrintable(where));
    QVERIFY2(rawEntries(demo + QStringLiteral("/Input")).isEmpty(), qPrintable(where));
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/caf\u00e9 latin1.txt")),
             QByteArray("Latin-1 text \xe9\n"));
    QCOMPARE(TestSupport::readFile(pdf + QLatin1Char('/') + QFile::decodeName(first)), QByteArray("first PDF"));
    QCOMPARE(TestSupport::readFile(pdf + QLatin1Char('/') + QFile::decodeName(second)), QByteArray("second PDF"));
    QVERIFY(rawEntries(demo + QStringLiteral("/Output/Other")).isEmpty());
    QVERIFY(rawEntries(demo + QStringLiteral("/Output/Images")).isEmpty());

    QCOMPARE(run.stop(), QString());
    QCOMPARE(run.process().exitCode(), 0);
}

void tst_DemoNames::writtenOnWithinTheWaitArrivesWhole_data()
{
    QTest::addColumn<bool>("isFolder");
    QTest::newRow("file appended to") << false;
    QTest::newRow("folder copied in file by file") << true;
}

// An item whose name is not UTF-8, written on 2 s after its first part (the
// demo's file-stable wait is 5 s): the writer still finds it under its name,
// and it arrives as one job with every part, under its UTF-8 name.
void tst_DemoNames::writtenOnWithinTheWaitArrivesWhole()
{
    QFETCH(bool, isFolder);
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = root.makeFolder("settling demo");
    DemoRun run(demo);
    const QString watching = startWatching(run, demo);
    QVERIFY2(watching.isEmpty(), qPrintable(watching));

    const QByteArray item = QFile::encodeName(demo + QStringLiteral("/Input/")) + "rep\xe9 append.txt";
    const QByteArray first = isFolder ? item + "/one.txt" : item;
    const QByteArray second = isFolder ? item + "/two.txt" : item;
    if (isFolder)
        QCOMPARE(::mkdir(item.constData(), 0755), 0);
    QVERIFY(writeRaw(first, "first part\n"));
    // The writer's pause, shorter than the wait: the scans meanwhile see the
    // item as it is, unsettled.
    QThread::msleep(2000);
    FILE *file = std::fopen(second.constData(), isFolder ? "wb" : "ab");
    QVERIFY2(file, "the item is gone from under its writer");
    QCOMPARE(std::fputs("second part\n", file) >= 0, true);
    QCOMPARE(std::fclose(file), 0);

    const QString text = demo + QStringLiteral("/Output/Text");
    const QByteArray mended("rep\xc3\xa9 append.txt");
    QVERIFY2(waitForEntries(text, {QByteArray("first.txt"), mended}, demo + QStringLiteral("/Input")),
             qPrintable(where(demo)));
    const QString arrived = text + QLatin1Char('/') + QString::fromUtf8(mended);
    if (isFolder) {
        QCOMPARE(rawEntries(arrived), (QList<QByteArray>{"one.txt", "two.txt"}));
        QCOMPARE(TestSupport::readFile(arrived + QStringLiteral("/one.txt")), QByteArray("first part\n"));
        QCOMPARE(TestSupport::readFile(arrived + QStringLiteral("/two.txt")), QByteArray("second part\n"));
    } else {
        QCOMPARE(TestSupport::readFile(arrived), QByteArray("first part\nsecond part\n"));
    }
    QVERIFY(rawEntries(demo + QStringLiteral("/Output/Other")).isEmpty());
    QVERIFY(serverLog(demo).contains("File name is not valid UTF-8; renamed from"));
}

// A job folder whose files have names that are not UTF-8 deeper down: it
// leaves the input within 30 s and arrives with every file's bytes, the
// inner name mended with the warning that names both names.
void tst_DemoNames::folderHoldingNameNotUtf8ArrivesWhole()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = root.makeFolder("inner names demo");
    DemoRun run(demo);
    const QString watching = startWatching(run, demo);
    QVERIFY2(watching.isEmpty(), qPrintable(watching));

    // Made aside and moved in whole, as a finished copy arrives.
    const QByteArray aside = QFile::encodeName(demo + QStringLiteral("/bis"));
    QCOMPARE(::mkdir(aside.constData(), 0755), 0);
    QCOMPARE(::mkdir((aside + "/sub").constData(), 0755), 0);
    QVERIFY(writeRaw(aside + "/top.txt", "top text\n"));
    QVERIFY(writeRaw(aside + "/sub/caf\xe9.txt", "Latin-1 \xe9\n"));
    const QString input = demo + QStringLiteral("/Input");
    QVERIFY(QDir().rename(QFile::decodeName(aside), input + QStringLiteral("/bis")));
    QElapsedTimer timer;
    timer.start();
    while (!rawEntries(input).isEmpty() && timer.elapsed() < 30000)
        QThread::msleep(100);
    QVERIFY2(rawEntries(input).isEmpty(), qPrintable(where(demo)));

    const QString text = demo + QStringLiteral("/Output/Text");
    QVERIFY2(waitForEntries(text, {QByteArray("bis"), QByteArray("first.txt")}), qPrintable(where(demo)));
    QCOMPARE(rawEntries(text + QStringLiteral("/bis/sub")),
             QList<QByteArray>{QByteArray("caf\xc3\xa9.txt")});
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/bis/top.txt")), QByteArray("top text\n"));
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/bis/sub/caf\u00e9.txt")),
             QByteArray("Latin-1 \xe9\n"));
    const QByteArray log = serverLog(demo);
    QVERIFY2(log.contains("File name is not valid UTF-8; renamed from") && log.contains("caf\\xE9.txt"),
             log.right(4000).constData());
}

// The input folder removed while the flow runs: a warning names it, once,
// and an info says it is back once it is made again; then it takes jobs in
// as before.
void tst_DemoNames::missingInputIsSaid()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = root.makeFolder("missing input demo");
    DemoRun run(demo);
    const QString watching = startWatching(run, demo);
    QVERIFY2(watching.isEmpty(), qPrintable(watching));
    const QString input = demo + QStringLiteral("/Input");
    // The log's lines that say the text about the input folder.
    const auto said = [&](const QByteArray &text) {
        int lines = 0;
        for (const QByteArray &line : serverLog(demo).split('\n'))
            lines += line.contains(text) && line.contains(QFile::encodeName(input)) ? 1 : 0;
        return lines;
    };
    const QByteArray gone("' is missing; nothing is taken in from it until it is back");
    const QByteArray back("' is back; its jobs are taken in again");
    QVERIFY(QDir().rmdir(input));
    QElapsedTimer timer;
    timer.start();
    while (said(gone) == 0 && timer.elapsed() < kRunTimeout)
        QThread::msleep(100);
    QVERIFY2(said(gone) == 1, serverLog(demo).right(1500).constData());
    QVERIFY(QDir().mkpath(input));
    timer.restart();
    while (said(back) == 0 && timer.elapsed() < kRunTimeout)
        QThread::msleep(100);
    QVERIFY2(said(back) == 1, serverLog(demo).right(1500).constData());
    QCOMPARE(said(gone), 1);
    QVERIFY(writeRaw(QFile::encodeName(input + QStringLiteral("/again.txt")), "again"));
    QVERIFY2(waitForEntries(demo + QStringLiteral("/Output/Text"),
                            {QByteArray("again.txt"), QByteArray("first.txt")}),
             qPrintable(where(demo)));
}

QTEST_GUILESS_MAIN(tst_DemoNames)
#include "tst_demonames.moc"
