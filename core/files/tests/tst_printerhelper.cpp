/*
 * Checks PrinterHelper against fake lp and lpstat programs, comparing its results, its log lines
 * and the exact argument lists it starts those programs with. Environment variables steer what the
 * fakes list and how they exit, and a log in a temporary directory, fresh for each test row,
 * collects their calls for calls() to read back. PrinterHelper keeps its program paths, time limit
 * and extension look-up in static state, so init() and cleanup() reset them around each row. The
 * later tests cover the stored form of the settings: packing to XML, reading damaged text, parsing
 * options and falling back to defaults.
 */
#include "core/files/printerhelper.h"
#include "core/files/tests/recordinglog.h"
#include "tests/support/files.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using TestSupport::EnvGuard;
using TestSupport::writeFile;

namespace {

const QString kFakes = QStringLiteral(TEST_DATA_DIR "/fake-cups");

} // namespace

// Qt Test runs the private slots. A slot ending in _data fills the table for the slot it is named
// after, which then runs once per row with init() before it and cleanup() after it.
class tst_PrinterHelper : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void printers_data();
    void printers();
    void printsWithArgumentList_data();
    void printsWithArgumentList();
    void printFailures_data();
    void printFailures();
    void hungPrintSystemIsStopped();
    void programPathsSettable();
    void twoThreadsPrint();

    void packUnpack_data();
    void packUnpack();
    void packedForm();
    void unpackDamaged_data();
    void unpackDamaged();
    void options_data();
    void options();
    void initSettings_data();
    void initSettings();
    void defaultSettings();

private:
    // The calls the fake programs recorded, each as its argument list with
    // the program name first.
    QList<QStringList> calls() const;
    // Usable only between init() and cleanup(), as m_dir is null otherwise. The _data functions
    // run before init(), so their rows hold bare names or a %1 and the test adds the directory.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EnvGuard> m_path;
    std::unique_ptr<EnvGuard> m_log;
    std::unique_ptr<EnvGuard> m_printers;
};

void tst_PrinterHelper::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the row, so no test runs without a place for its files and
    // log.
    QVERIFY(m_dir->isValid());
    // The fakes come first on the PATH, as a real CUPS would be found.
    m_path = std::make_unique<EnvGuard>("PATH", QFile::encodeName(kFakes) + ":" + qgetenv("PATH"));
    // The log lives in the row's own directory, so calls() never sees calls from an earlier row.
    m_log = std::make_unique<EnvGuard>("FAKE_CUPS_LOG", QFile::encodeName(path("calls.log")));
    m_printers = std::make_unique<EnvGuard>("FAKE_LPSTAT_PRINTERS",
                                            "Proofer\nPlate Setter\n-odd\nOffice_Laser");
    // Empty paths leave lp and lpstat to be found through the PATH set above;
    // programPathsSettable() shows the look-up failing when the PATH leads nowhere.
    PrinterHelper::setPrograms(QString(), QString());
    PrinterHelper::setTimeout(300000);
    PrinterHelper::setExtensionLookup(PrinterHelper::ExtensionLookup());
}

void tst_PrinterHelper::cleanup()
{
    PrinterHelper::setPrograms(QString(), QString());
    PrinterHelper::setTimeout(300000);
    // The look-up set in printsWithArgumentList() captures that test's local variables by
    // reference, so it has to be dropped before anything prints again. Qt Test calls cleanup()
    // after a failed check too.
    PrinterHelper::setExtensionLookup(PrinterHelper::ExtensionLookup());
    // The guards go in the reverse order of init(), and the directory last, so the log variable
    // doesn't outlive the directory it points into.
    m_printers.reset();
    m_log.reset();
    m_path.reset();
    m_dir.reset();
}

QList<QStringList> tst_PrinterHelper::calls() const
{
    QList<QStringList> result;
    const QByteArray text = TestSupport::readFile(path("calls.log"));
    // One line is one call, with the character 0x1F between arguments, so spaces and quotes inside
    // an argument survive. The newline after the last call yields an empty piece, which is
    // skipped. Rows that expect no calls rely on a log that was never written reading as empty.
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            result.append(QString::fromUtf8(line).split(QChar(0x1F)));
    }
    return result;
}

void tst_PrinterHelper::printers_data()
{
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QByteArray>("exitCode");
    QTest::addColumn<QStringList>("expected");
    // The blank line in the listing must not become a printer with an empty name, and the order is
    // kept rather than sorted.
    QTest::newRow("in the system's order")
        << QByteArray("Proofer\nPlate Setter\n\n-odd") << QByteArray("0")
        << QStringList{"Proofer", "Plate Setter", "-odd"};
    QTest::newRow("none") << QByteArray() << QByteArray("0") << QStringList();
    // A name is set together with exit code 1: the empty result shows that a failing lpstat
    // outweighs whatever it could list.
    QTest::newRow("printing system down") << QByteArray("Proofer") << QByteArray("1") << QStringList();
}

void tst_PrinterHelper::printers()
{
    QFETCH(QByteArray, listed);
    QFETCH(QByteArray, exitCode);
    QFETCH(QStringList, expected);
    // Overrides the list from init() for this function only; the guard ends before cleanup() drops
    // the outer one.
    EnvGuard printers("FAKE_LPSTAT_PRINTERS", listed);
    EnvGuard exit("FAKE_LPSTAT_EXIT", exitCode);
    QCOMPARE(PrinterHelper::getPrinters(), expected);
    QCOMPARE(calls(), QList<QStringList>{QStringList({"lpstat", "-e"})});
}

void tst_PrinterHelper::printsWithArgumentList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QString>("lookedUp"); // what the Mac type maps to; empty: no look-up
    QTest::addColumn<QString>("mimeType");
    QTest::newRow("pdf") << "job.pdf" << "Proofer" << QString() << "application/pdf";
    // Case doesn't matter in the suffix, nor in the looked-up type, which the next two rows give
    // once as PDF and once as ps.
    QTest::newRow("upper-case PS") << "file.PS" << "Proofer" << QString()
                                   << "application/postscript";
    QTest::newRow("no suffix, Mac type PDF") << "scan" << "Proofer" << "PDF" << "application/pdf";
    QTest::newRow("no suffix, Mac type ps") << "scan" << "Proofer" << "ps"
                                            << "application/postscript";
    // Names a shell would misread reach lp unchanged.
    QTest::newRow("shell characters") << "a; rm -rf x $(id) `id` 'q\" *.pdf" << "Plate Setter"
                                      << QString() << "application/pdf";
    // The printer name must still count as the value of -d although it starts with a dash. The
    // file goes to lp as a full path after "--".
    QTest::newRow("dash names") << "-n 99.pdf" << "-odd" << QString() << "application/pdf";
}

void tst_PrinterHelper::printsWithArgumentList()
{
    QFETCH(QString, name);
    QFETCH(QString, printer);
    QFETCH(QString, lookedUp);
    QFETCH(QString, mimeType);
    const QString file = path(name);
    QVERIFY(writeFile(file, "%!PS or %PDF"));
    QStringList asked;
    if (!lookedUp.isEmpty()) {
        PrinterHelper::setExtensionLookup([&](const QString &p, QString &extension) {
            asked.append(p);
            extension = lookedUp;
            return true;
        });
    }
    RecordingLog log;
    QVERIFY2(PrinterHelper::print(file, printer, &log), qPrintable(log.lines().join('\n')));
    QVERIFY(log.entries().isEmpty());
    // The order matters here: lpstat -e confirms that the printer is known before lp is started.
    QCOMPARE(calls(), (QList<QStringList>{
                          {"lpstat", "-e"},
                          {"lp", "-d", printer, "-o", "document-format=" + mimeType, "--", file}}));
    // The look-up is asked once, with the full path of the file that has no suffix.
    QCOMPARE(asked, lookedUp.isEmpty() ? QStringList() : QStringList{file});
}

void tst_PrinterHelper::printFailures_data()
{
    QTest::addColumn<QString>("name"); // empty: a missing file
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QByteArray>("lpstatExit");
    QTest::addColumn<QByteArray>("lpExit");
    // Three parts divided by "|": level, operation and argument, the same form the recorded log
    // lines have. A row ending in "|" has an empty argument.
    QTest::addColumn<QString>("message"); // %1: the file's path
    // Tells how far print() gets: 0 when the file is refused before any program starts, 1 when it
    // stops after lpstat, 2 when lp ran as well.
    QTest::addColumn<int>("programCalls");
    QTest::newRow("missing file") << QString() << "Proofer" << QByteArray("0") << QByteArray("0")
                                  << "error|File '%1' does not exist|%1" << 0;
    QTest::newRow("eps") << "file.eps" << "Proofer" << QByteArray("0") << QByteArray("0")
                         << "error|Printing of files other than PostScript or PDF is not supported|"
                         << 0;
    QTest::newRow("no suffix, no Mac type") << "scan" << "Proofer" << QByteArray("0")
                                            << QByteArray("0")
                                            << "error|Printing of files other than PostScript or "
                                               "PDF is not supported|"
                                            << 0;
    QTest::newRow("printing system down") << "a.pdf" << "Proofer" << QByteArray("1")
                                          << QByteArray("0")
                                          << "error|Error while initializing print session|" << 1;
    QTest::newRow("unknown printer") << "a.pdf" << "Nowhere" << QByteArray("0") << QByteArray("0")
                                     << "error|Printer '%2' isn't known to the printing system|%2"
                                     << 1;
    QTest::newRow("no printer") << "a.pdf" << QString() << QByteArray("0") << QByteArray("0")
                                << "error|Printer '%2' isn't known to the printing system|%2" << 1;
    QTest::newRow("lp fails") << "a.ps" << "Proofer" << QByteArray("0") << QByteArray("1")
                              << "error|Error while printing file '%1'|%1" << 2;
}

void tst_PrinterHelper::printFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, printer);
    QFETCH(QByteArray, lpstatExit);
    QFETCH(QByteArray, lpExit);
    QFETCH(QString, message);
    QFETCH(int, programCalls);
    const QString file = name.isEmpty() ? path("missing.pdf") : path(name);
    if (!name.isEmpty())
        QVERIFY(writeFile(file, "data"));
    // Finds no type for any file, so the row without a suffix ends in the unsupported format
    // error.
    PrinterHelper::setExtensionLookup([](const QString &, QString &) { return false; });
    EnvGuard lpstat("FAKE_LPSTAT_EXIT", lpstatExit);
    EnvGuard lp("FAKE_LP_EXIT", lpExit);
    RecordingLog log;
    QVERIFY(!PrinterHelper::print(file, printer, &log));
    // Placeholders stay in the operation; the argument fills them when shown.
    QStringList expected = message.split('|');
    // In the table %2 stands for the printer, but the logged operation numbers its placeholder %1.
    // For the printer Nowhere the expected line becomes "error|Printer '%1' isn't known to the
    // printing system|Nowhere".
    expected[1].replace("%2", "%1");
    expected[2].replace("%1", file).replace("%2", printer);
    QCOMPARE(log.lines(), QStringList{expected.join('|')});
    QVERIFY(!log.entries().first().problem);
    QCOMPARE(calls().size(), programCalls);
}

void tst_PrinterHelper::hungPrintSystemIsStopped()
{
    QVERIFY(writeFile(path("a.pdf"), "%PDF"));
    EnvGuard sleep("FAKE_LP_SLEEP", "60");
    PrinterHelper::setTimeout(300);
    RecordingLog log;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!PrinterHelper::print(path("a.pdf"), "Proofer", &log));
    // The bound only has to tell a stopped lp from one that slept to its end, so it lies far above
    // the limit of 300 to leave a slow machine room.
    QVERIFY(timer.elapsed() < 30000);
    QCOMPARE(log.lines(), QStringList{"error|Error while printing file '%1'|" + path("a.pdf")});
}

void tst_PrinterHelper::programPathsSettable()
{
    // Programs set by path are used even when none is on the PATH.
    EnvGuard noPath("PATH", "/nonexistent");
    QVERIFY(writeFile(path("a.pdf"), "%PDF"));
    RecordingLog log;
    // An lpstat that can't be started gives the same error as one that exits with a failure.
    QVERIFY(!PrinterHelper::print(path("a.pdf"), "Proofer", &log));
    QCOMPARE(log.lines(), QStringList{"error|Error while initializing print session|"});
    QCOMPARE(PrinterHelper::getPrinters(), QStringList());

    PrinterHelper::setPrograms(kFakes + "/lpstat", kFakes + "/lp");
    QCOMPARE(PrinterHelper::getPrinters(),
             QStringList({"Proofer", "Plate Setter", "-odd", "Office_Laser"}));
    QVERIFY(PrinterHelper::print(path("a.pdf"), "Office_Laser", &log));
    // Only the program and the printer matter here; printsWithArgumentList() covers the remaining
    // arguments.
    QCOMPARE(calls().last().mid(0, 3), QStringList({"lp", "-d", "Office_Laser"}));
}

void tst_PrinterHelper::twoThreadsPrint()
{
    // Job threads print at the same time, each through its own processes.
    for (int i = 0; i < 6; ++i)
        QVERIFY(writeFile(path(QStringLiteral("f%1.pdf").arg(i)), "%PDF"));
    RecordingLog log;
    int failures = 0;
    QMutex mutex;
    // Each thread takes every second file: starting at 0 it prints f0, f2 and f4, starting at 1 it
    // prints f1, f3 and f5. The mutex guards only the counter, so the print calls themselves can
    // overlap.
    auto work = [&](int first) {
        for (int i = first; i < 6; i += 2) {
            if (!PrinterHelper::print(path(QStringLiteral("f%1.pdf").arg(i)), "Proofer", &log)) {
                QMutexLocker locker(&mutex);
                ++failures;
            }
        }
    };
    std::unique_ptr<QThread> a(QThread::create(work, 0));
    std::unique_ptr<QThread> b(QThread::create(work, 1));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    // Reading the counter without the mutex is fine here, as both threads have finished.
    QCOMPARE(failures, 0);
    QStringList printed;
    // The log also holds the lpstat calls, so only lp entries count. Their order depends on the
    // threads, hence the sort; a lost or doubled job would still show in the comparison.
    for (const QStringList &call : calls()) {
        if (call.first() == "lp")
            printed.append(QFileInfo(call.last()).fileName());
    }
    printed.sort();
    QCOMPARE(printed, QStringList({"f0.pdf", "f1.pdf", "f2.pdf", "f3.pdf", "f4.pdf", "f5.pdf"}));
}

void tst_PrinterHelper::packUnpack_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("format");
    QTest::newRow("plain") << "A" << "B";
    QTest::newRow("options") << "copies=2 sides=two-sided-long-edge" << "media=A4 orientation-requested=4";
    // A CDATA section ends at the first "]]>", so text containing it can't be packed as it stands.
    // The second text puts two further brackets in front of that sequence.
    QTest::newRow("markup and CDATA end") << "<a>&amp;]]>x" << "]]]]>";
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("lines and non-ASCII") << "Zeile 1\nZeile 2 – ü" << "用紙=A3";
}

void tst_PrinterHelper::packUnpack()
{
    QFETCH(QString, settings);
    QFETCH(QString, format);
    const QString packed = PrinterHelper::packPrintSettings(settings, format);
    // Starting from "old" lets the empty row prove that the out texts are overwritten, not merely
    // left alone.
    QString s = "old";
    QString f = "old";
    QVERIFY(PrinterHelper::unpackPrintSettings(packed, s, f));
    QCOMPARE(s, settings);
    QCOMPARE(f, format);
}

void tst_PrinterHelper::packedForm()
{
    // The round trip in packUnpack() would pass with any layout, so this pins the exact text, down
    // to the indent and the last newline.
    QCOMPARE(PrinterHelper::packPrintSettings("A", "B"),
             QString("<MacPrintSettings>\n"
                     " <PrintSettings><![CDATA[A]]></PrintSettings>\n"
                     " <PageFormat><![CDATA[B]]></PageFormat>\n"
                     "</MacPrintSettings>\n"));
    // A flattened text is read up to its terminating zero.
    QString s;
    QString f;
    // XML can't represent a zero character at all, so the text can't be carried through whole.
    QVERIFY(PrinterHelper::unpackPrintSettings(
        PrinterHelper::packPrintSettings(QString("A") + QChar(0) + "junk", "B"), s, f));
    QCOMPARE(s, QString("A"));
}

void tst_PrinterHelper::unpackDamaged_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("settings"); // what the out text holds afterwards
    QTest::addColumn<QString>("format");
    QTest::newRow("not XML") << "MacPrintSettings" << false << "old" << "old";
    QTest::newRow("no root") << "<Other><PrintSettings>A</PrintSettings></Other>" << false << "old"
                             << "old";
    // A false result doesn't mean untouched out texts: the print settings are taken first, so A
    // has already replaced "old" here. In the next row they are missing, and the page format B,
    // though present, isn't handed out.
    QTest::newRow("no page format")
        << "<MacPrintSettings><PrintSettings>A</PrintSettings></MacPrintSettings>" << false << "A"
        << "old";
    QTest::newRow("no print settings")
        << "<MacPrintSettings><PageFormat>B</PageFormat></MacPrintSettings>" << false << "old"
        << "old";
    // The elements may lie deeper and in either order. The first match wins: B comes from inside
    // g, A comes before "second", and C in the later MacPrintSettings is ignored.
    QTest::newRow("nested and later") << "<x><MacPrintSettings><g><PageFormat>B</PageFormat></g>"
                                         "<PrintSettings>A</PrintSettings>"
                                         "<PrintSettings>second</PrintSettings></MacPrintSettings>"
                                         "<MacPrintSettings><PrintSettings>C</PrintSettings>"
                                         "</MacPrintSettings></x>"
                                      << true << "A" << "B";
}

void tst_PrinterHelper::unpackDamaged()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, settings);
    QFETCH(QString, format);
    QString s = "old";
    QString f = "old";
    QCOMPARE(PrinterHelper::unpackPrintSettings(text, s, f), ok);
    QCOMPARE(s, settings);
    QCOMPARE(f, format);
}

void tst_PrinterHelper::options_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("pairs"); // name=value, sorted by name
    QTest::newRow("pairs") << "media=A4  copies=2\tsides=two-sided-long-edge" << true
                           << QStringList{"copies=2", "media=A4", "sides=two-sided-long-edge"};
    // Quotes and backslashes are removed while what they protect stays: the apostrophe inside
    // double quotes is kept, and the backslash before the space joins "a b" into one value.
    QTest::newRow("quoted") << "job-name='Proof 1' note=\"it's\" path=a\\ b" << true
                            << QStringList{"job-name=Proof 1", "note=it's", "path=a b"};
    QTest::newRow("flag") << "landscape" << true << QStringList{"landscape=true"};
    // A value may be empty, but a name may not, as the "no name" row shows.
    QTest::newRow("empty value") << "x=" << true << QStringList{"x="};
    // Text without a single option counts as a failure, not as an empty set.
    QTest::newRow("empty") << "" << false << QStringList();
    QTest::newRow("blank") << "  " << false << QStringList();
    QTest::newRow("open quote") << "a='b" << false << QStringList();
    QTest::newRow("no name") << "=b" << false << QStringList();
    QTest::newRow("trailing backslash") << "a=b\\" << false << QStringList();
}

void tst_PrinterHelper::options()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, pairs);
    // The stale entry must be gone even when parsing fails, since the failing rows expect no pairs
    // at all.
    PrinterHelper::PrintOptions options{{"stale", "1"}};
    QCOMPARE(PrinterHelper::initPrintSettings(text, options), ok);
    QStringList got;
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        got.append(it.key() + "=" + it.value());
    QCOMPARE(got, pairs);
    // The flattened form reads back the same.
    if (ok) {
        PrinterHelper::PrintOptions again;
        // Flattening has to protect special characters again. Written bare, job-name=Proof 1 would
        // read as job-name=Proof and a flag named 1. Reading with initPageFormat() also shows that
        // it accepts the same form as initPrintSettings().
        QVERIFY(PrinterHelper::initPageFormat(PrinterHelper::flattenOptions(options), again));
        QCOMPARE(again, options);
    }
}

void tst_PrinterHelper::initSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("media");
    QTest::newRow("stored")
        << PrinterHelper::packPrintSettings("copies=3", "media=A3 orientation-requested=4") << true
        << "A3";
    // The print settings here are readable, yet copies must come back empty: when one part is
    // missing, neither is restored.
    QTest::newRow("no page format")
        << "<MacPrintSettings><PrintSettings>copies=3</PrintSettings></MacPrintSettings>" << false
        << QString();
    QTest::newRow("empty") << QString() << false << QString();
    QTest::newRow("damaged") << "<MacPrintSettings><Print" << false << QString();
}

void tst_PrinterHelper::initSettings()
{
    QFETCH(QString, text);
    QFETCH(bool, restored);
    QFETCH(QString, media);
    EnvGuard defaultPrinter("FAKE_LPSTAT_DEFAULT", "Proofer");
    PrinterHelper::PrintSession session;
    PrinterHelper::PrintOptions settings{{"stale", "1"}};
    PrinterHelper::PrintOptions format{{"stale", "1"}};
    QCOMPARE(PrinterHelper::initSettings(text, session, settings, format), restored);
    // The default printer is filled in whether or not the stored text could be restored.
    QCOMPARE(session.defaultPrinter, QString("Proofer"));
    QCOMPARE(format.value("media"), media);
    QCOMPARE(settings.value("copies"), restored ? QString("3") : QString());
    QVERIFY(!settings.contains("stale"));
    QVERIFY(!format.contains("stale"));
}

void tst_PrinterHelper::defaultSettings()
{
    PrinterHelper::PrintSession session{"stale"};
    PrinterHelper::PrintOptions settings{{"stale", "1"}};
    PrinterHelper::PrintOptions format{{"stale", "1"}};
    {
        // The guard ends with this block, so the second call finds no default destination. That
        // still succeeds and clears the name left by the first call; only a failing lpstat makes
        // the result false.
        EnvGuard defaultPrinter("FAKE_LPSTAT_DEFAULT", "Plate Setter");
        QVERIFY(PrinterHelper::initDefaultSettings(session, settings, format));
        QCOMPARE(session.defaultPrinter, QString("Plate Setter"));
        QVERIFY(settings.isEmpty());
        QVERIFY(format.isEmpty());
    }
    QVERIFY(PrinterHelper::initDefaultSettings(session, settings, format));
    QCOMPARE(session.defaultPrinter, QString()); // no default destination
    EnvGuard down("FAKE_LPSTAT_EXIT", "1");
    QVERIFY(!PrinterHelper::initDefaultSettings(session, settings, format));
    QCOMPARE(calls().last(), QStringList({"lpstat", "-d"}));
}

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it for
// the test to link.
QTEST_MAIN(tst_PrinterHelper)
#include "tst_printerhelper.moc"
