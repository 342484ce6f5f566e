// Names a shop's files carry that the file system takes but text handles
// badly, dropped into the demo's input of the real server program: a name
// whose bytes are not UTF-8 (an older client's Latin-1) and names that fill
// the file system's 255 bytes once the unique name prefix is added. Each
// arrives in its end folder under the name described, its bytes intact.
#include "demorun.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <dirent.h>

namespace {

// A folder's visible entries as the bytes the file system holds, sorted.
QList<QByteArray> rawEntries(const QString &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                names << QByteArray(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool writeRaw(const QByteArray &path, const QByteArray &content)
{
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), file)
        == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

} // namespace

using namespace DemoRunSupport;

class tst_DemoNames : public QObject
{
    Q_OBJECT
private slots:
    void hardNamesArriveWhole();
};

void tst_DemoNames::hardNamesArriveWhole()
{
    TestSupport::TempRoot root;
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

    int stopped = -1;
    runCommandLine(run.stopCommand(), &stopped);
    QCOMPARE(stopped, 0);
    QVERIFY(run.process().waitForFinished(kRunTimeout));
    QCOMPARE(run.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_DemoNames)
#include "tst_demonames.moc"
