// Originals left in place through the real server program, where runs end
// and flows meet: a run killed after its jobs arrived hands none of them
// out again, two flows that leave the originals of one folder in place
// both run and each takes every item once, and originals whose mended
// names are one name, or names too long for a version number, all arrive.
#include "demonames.h"
#include "tests/support/temproot.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>

using namespace DemoRunSupport;
using namespace DemoNamesSupport;

class tst_DemoLeftInPlace : public QObject
{
    Q_OBJECT
private slots:
    void killedRunHandsNoOriginalOutAgain();
    void twoFlowsLeaveTheOriginalsOfOneFolder();
    void namesThatMendToOneAllArrive();
    void jobFolderChangedBelowIsOfferedAgain();
    void partialCopiesGoAtStart();
    void jobHeldOnARedrawnConnectionGoesOn();
};

namespace {

// Adds to the demo a second flow "Proof all" (id 2) that watches the same
// input, leaves its originals in place too, and sorts into Output2; both
// flows are recorded as running. False when it could not.
bool addSecondFlow(const QString &demo)
{
    static const char *const script = R"(
import sys, xml.etree.ElementTree as ET
demo, flows, records = sys.argv[1:4]
tree = ET.parse(flows + "/Flow_1.xml")
data = tree.getroot()
data.set("Id", "2")
header = data.find("Header/Fields")
header.find("Name").text = "Proof all"
header.find("FlowFolder").text = "Proof all"
for obj in data.findall("Object"):
    path = obj.find("Fields/Path")
    if path is not None and path.text and path.text.startswith(demo + "/Output/"):
        path.text = demo + "/Output2/" + path.text[len(demo + "/Output/"):]
    listPath = obj.find("Fields/LeaveOriginalsListPath")
    if listPath is not None:
        listPath.text = ""
tree.write(flows + "/Flow_2.xml", encoding="utf-8", xml_declaration=True)
lines = [l for l in open(records, encoding="utf-8").read().splitlines() if not l.startswith("FlowsToReactivate=")]
lines.insert(lines.index("[General]") + 1, 'FlowsToReactivate="1;2"')
open(records, "w", encoding="utf-8").write("\n".join(lines) + "\n")
)";
    const QString data = demo + QStringLiteral("/data");
    for (const char *folder : {"Output2/PDF", "Output2/Images", "Output2/Text", "Output2/Other"}) {
        if (!QDir().mkpath(demo + QLatin1Char('/') + QLatin1String(folder)))
            return false;
    }
    QProcess make;
    make.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), QString::fromLatin1(script), demo,
                data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/flows"),
                data + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf")});
    return make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
}

// Writes the three originals of the tests into the input: a file, one
// whose name is not UTF-8 (arriving as "b\xc3\xa9.txt") and a job folder.
bool writeOriginals(const QByteArray &input)
{
    return writeRaw(input + "/plain.txt", "plain\n") && writeRaw(input + "/b\xe9.txt", "Latin-1\n")
        && ::mkdir((input + "/fold").constData(), 0755) == 0 && writeRaw(input + "/fold/inner.txt", "inner\n");
}

// The three originals arrived in `output` once each, whole (a failure
// fails the running test).
void checkArrivedOnce(const QString &output, const QList<QByteArray> &expected)
{
    QCOMPARE(rawEntries(output), expected);
    QCOMPARE(TestSupport::rawTree(QFile::encodeName(output) + "/fold"), QList<QByteArray>{"inner.txt"});
    QCOMPARE(readRaw(QFile::encodeName(output) + "/b\xc3\xa9.txt"), QByteArray("Latin-1\n"));
}

// Edits the demo's flow file with a Python statement on `data` (its root
// element) and `connection(id)` (a connection object by its id). False
// when it could not.
bool editFlow(const QString &demo, const QString &statement)
{
    const QString script = QStringLiteral(R"(
import sys, xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
data = tree.getroot()
def connection(id):
    return data.find("Object[@Id='%s']" % id)
%1
tree.write(sys.argv[1], encoding="utf-8", xml_declaration=True)
)").arg(statement);
    QProcess edit;
    edit.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), script,
                demo + QStringLiteral("/data/systemdata/Tamsel Software/Lomvard Server/flows/Flow_1.xml")});
    return edit.waitForFinished(60000) && edit.exitStatus() == QProcess::NormalExit && edit.exitCode() == 0;
}

// Whether a file below the folder holds `text`.
bool someFileHolds(const QString &folder, const QByteArray &text)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (TestSupport::readFile(it.next()).contains(text))
            return true;
    }
    return false;
}

} // namespace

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
    QVERIFY(writeOriginals(input));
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
    checkArrivedOnce(text, expected);
    if (QTest::currentTestFailed())
        return;
    // The originals as they were.
    QCOMPARE(readRaw(input + "/b\xe9.txt"), QByteArray("Latin-1\n"));
    QCOMPARE(readRaw(input + "/fold/inner.txt"), QByteArray("inner\n"));
}

// Two flows that both leave the originals of one input in place, both
// recorded as running: both are activated at the start, and each takes
// every item of the input once, a file, one whose name is not UTF-8 and a
// job folder alike, also a file dropped later.
void tst_DemoLeftInPlace::twoFlowsLeaveTheOriginalsOfOneFolder()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "two flows demo");
    QVERIFY(!demo.isEmpty());
    QVERIFY(addSecondFlow(demo));
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    QVERIFY(writeOriginals(input));

    QVERIFY(TestSupport::giveServerFreePorts(demo + QStringLiteral("/data")).isValid());
    DemoRun run(demo);
    const QString started = run.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QList<QByteArray> expected{"b\xc3\xa9.txt", "fold", "plain.txt"};
    const QString text = demo + QStringLiteral("/Output/Text");
    const QString proofs = demo + QStringLiteral("/Output2/Text");
    QVERIFY2(waitForEntries(text, expected), qPrintable(where(demo)));
    QVERIFY2(waitForEntries(proofs, expected),
             qPrintable(TestSupport::tree(demo + QStringLiteral("/Output2")).join(QLatin1Char(','))
                        + QStringLiteral(" | ") + QString::fromUtf8(serverLog(demo).right(3000))));
    QVERIFY(writeRaw(input + "/later.txt", "later"));
    expected = {"b\xc3\xa9.txt", "fold", "later.txt", "plain.txt"};
    QVERIFY2(waitForEntries(text, expected), qPrintable(where(demo)));
    QVERIFY2(waitForEntries(proofs, expected), qPrintable(where(demo)));
    for (const QString &output : {text, proofs}) {
        checkArrivedOnce(output, expected);
        if (QTest::currentTestFailed())
            return;
    }
    const QByteArray log = serverLog(demo);
    QVERIFY2(!log.contains("can't be activated"), log.right(3000).constData());
    // The originals as they were.
    QCOMPARE(rawEntries(QFile::decodeName(input)),
             (QList<QByteArray>{"b\xe9.txt", "fold", "later.txt", "plain.txt"}));
    QCOMPARE(readRaw(input + "/b\xe9.txt"), QByteArray("Latin-1\n"));
}

// Originals left in place whose names mend to one UTF-8 name (a Latin-1
// byte beside its UTF-8 form; two long Latin-1 names cut to the same 255
// bytes) each arrive, the later under a version number, as a rename gives
// it; and a job of a 255-byte name that comes a second time gets its
// version number within the 255 bytes.
void tst_DemoLeftInPlace::namesThatMendToOneAllArrive()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "mended names demo");
    QVERIFY(!demo.isEmpty());
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    const QByteArray longLatin1(140, '\xe9');
    QVERIFY(writeRaw(input + "/R\xe9sum\xc3\xa9.txt", "one"));
    QVERIFY(writeRaw(input + "/R\xe9sum\xe9.txt", "two"));
    QVERIFY(writeRaw(input + '/' + longLatin1 + "a.txt", "long a"));
    QVERIFY(writeRaw(input + '/' + longLatin1 + "b.txt", "long b"));
    // 125 characters of two bytes each: the most of them that fit beside
    // ".txt", and, in the version, beside "2.txt".
    QByteArray cut;
    for (int i = 0; i < 125; ++i)
        cut += "\xc3\xa9";
    const QByteArray resume("R\xc3\xa9sum\xc3\xa9.txt");
    const QByteArray resume2("R\xc3\xa9sum\xc3\xa9" "2.txt");
    QList<QByteArray> expected{resume, resume2, cut + ".txt", cut + "2.txt"};
    std::sort(expected.begin(), expected.end());

    DemoRun run(demo);
    const QString watching = startWatching(run, demo, expected);
    QVERIFY2(watching.isEmpty(), qPrintable(watching));
    const QByteArray text = QFile::encodeName(demo + QStringLiteral("/Output/Text"));
    QCOMPARE(QSet<QByteArray>({readRaw(text + '/' + resume), readRaw(text + '/' + resume2)}),
             QSet<QByteArray>({"one", "two"}));
    QCOMPARE(QSet<QByteArray>({readRaw(text + '/' + cut + ".txt"), readRaw(text + '/' + cut + "2.txt")}),
             QSet<QByteArray>({"long a", "long b"}));

    // A 255-byte name, and the same original changed: its second job.
    const QByteArray longName = QByteArray(251, 'x') + ".txt";
    QCOMPARE(longName.size(), 255);
    QVERIFY(writeRaw(input + '/' + longName, "first version"));
    expected.append("first.txt");
    expected.append(longName);
    std::sort(expected.begin(), expected.end());
    QVERIFY2(waitForEntries(QFile::decodeName(text), expected), qPrintable(where(demo)));
    QVERIFY(writeRaw(input + '/' + longName, "second version, longer"));
    const QByteArray longName2 = QByteArray(250, 'x') + "2.txt";
    expected.append(longName2);
    std::sort(expected.begin(), expected.end());
    QVERIFY2(waitForEntries(QFile::decodeName(text), expected), qPrintable(where(demo)));
    QCOMPARE(readRaw(text + '/' + longName), QByteArray("first version"));
    QCOMPARE(readRaw(text + '/' + longName2), QByteArray("second version, longer"));
}

// A job folder left in place whose file below is written anew (its size
// and the folder's own entry as they were) is offered again at once, as a
// changed file is.
void tst_DemoLeftInPlace::jobFolderChangedBelowIsOfferedAgain()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "changed folder demo");
    QVERIFY(!demo.isEmpty());
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    QCOMPARE(::mkdir((input + "/fold").constData(), 0755), 0);
    QVERIFY(writeRaw(input + "/fold/inner.txt", "first\n"));
    DemoRun run(demo);
    const QString watching = startWatching(run, demo, {"fold"});
    QVERIFY2(watching.isEmpty(), qPrintable(watching));
    const QString text = demo + QStringLiteral("/Output/Text");
    struct stat folder;
    QCOMPARE(::stat((input + "/fold").constData(), &folder), 0);
    QVERIFY(writeRaw(input + "/fold/inner.txt", "again\n"));
    // The folder's own time as it was.
    const struct timespec times[2] = {folder.st_atim, folder.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, (input + "/fold").constData(), times, 0), 0);
    QVERIFY2(waitForEntries(text, {"first.txt", "fold", "fold2"}), qPrintable(where(demo)));
    QCOMPARE(readRaw(QFile::encodeName(text) + "/fold/inner.txt"), QByteArray("first\n"));
    QCOMPARE(readRaw(QFile::encodeName(text) + "/fold2/inner.txt"), QByteArray("again\n"));
}

// What a killed run's copies and removals left under the file handler's
// hidden names, in the shop's input and in the element's own folder, goes
// at the next start; a shop's hidden items of like names stay.
void tst_DemoLeftInPlace::partialCopiesGoAtStart()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "partial copies demo");
    QVERIFY(!demo.isEmpty());
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    // The element's own folder, as the first run made it.
    {
        DemoRun run(demo);
        const QString watching = startWatching(run, demo);
        QVERIFY2(watching.isEmpty(), qPrintable(watching));
        QCOMPARE(run.stop(), QString());
    }
    const QByteArray internal = QFile::encodeName(
        demo + QStringLiteral("/data/systemdata/Tamsel Software/Lomvard Server/backing/Sort files by type/"
                              "internal/Drop files here"));
    QVERIFY2(TestSupport::exists(QFile::decodeName(internal)), internal.constData());
    const QList<QByteArray> ours{"/.~#~0123456789abcdef__00002_B\xc3\xa9", "/.~#~_del_old job42"};
    const QList<QByteArray> shops{"/.~#~notes", "/.~#~0123456789abcdefX", "/.~#~0123456789ABCDEF_x"};
    for (const QByteArray &folder : {input, internal}) {
        QVERIFY(writeRaw(folder + ours.at(0), QByteArray(4096, 'p')));
        QCOMPARE(::mkdir((folder + ours.at(1)).constData(), 0755), 0);
        QVERIFY(writeRaw(folder + ours.at(1) + "/page.pdf", "half removed"));
        for (const QByteArray &name : shops)
            QVERIFY(writeRaw(folder + name, "the shop's"));
    }

    DemoRun again(demo);
    const QString restarted = again.start();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QVERIFY(writeRaw(input + "/later.txt", "later"));
    QVERIFY2(waitForEntries(demo + QStringLiteral("/Output/Text"), {"first.txt", "later.txt"}),
             qPrintable(where(demo)));
    for (const QByteArray &folder : {input, internal}) {
        for (const QByteArray &name : ours)
            QVERIFY2(!TestSupport::exists(QFile::decodeName(folder + name)), (folder + name).constData());
        for (const QByteArray &name : shops)
            QCOMPARE(readRaw(folder + name), QByteArray("the shop's"));
    }
}

// A job held on a connection that is then deleted and drawn anew (the
// connection gets a new id) while the server is stopped: at the next start
// it goes on along the flow as it now is, with a warning, instead of
// waiting for good for a connection that is gone.
void tst_DemoLeftInPlace::jobHeldOnARedrawnConnectionGoesOn()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "redrawn connection demo");
    QVERIFY(!demo.isEmpty());
    // The connection to the text folder holds its jobs.
    QVERIFY(editFlow(demo, QStringLiteral("connection('8').find('Fields/Hold').text = 'Yes'")));
    QVERIFY(TestSupport::giveServerFreePorts(demo + QStringLiteral("/data")).isValid());
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    {
        DemoRun run(demo);
        const QString started = run.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(writeRaw(input + "/held.txt", "held"));
        // Its ticket waits for the held connection.
        QElapsedTimer timer;
        timer.start();
        while (!someFileHolds(demo + QStringLiteral("/data"), "CopiedForConnection=\"8\"")
               && timer.elapsed() < kRunTimeout)
            QThread::msleep(200);
        QVERIFY2(someFileHolds(demo + QStringLiteral("/data"), "CopiedForConnection=\"8\""),
                 qPrintable(where(demo)));
        QCOMPARE(rawEntries(demo + QStringLiteral("/Output/Text")), QList<QByteArray>());
        QCOMPARE(run.stop(), QString());
    }
    // Deleted and drawn again: the same ends, a new id, not holding.
    QVERIFY(editFlow(demo, QStringLiteral("c = connection('8')\n"
                                          "c.set('Id', '10')\n"
                                          "c.find('Fields/Hold').text = 'No'\n"
                                          "data.find('Header/Fields/LastObjId').text = '10'")));
    DemoRun again(demo);
    const QString restarted = again.start();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QVERIFY2(waitForEntries(demo + QStringLiteral("/Output/Text"), {"held.txt"}), qPrintable(where(demo)));
    QCOMPARE(readRaw(QFile::encodeName(demo + QStringLiteral("/Output/Text/held.txt"))), QByteArray("held"));
    // The log's writer may put the line in a moment after the job moved on
    // (a loaded machine).
    QByteArray log;
    QElapsedTimer logged;
    logged.start();
    while (!(log = serverLog(demo)).contains("it goes on along the flow as it now is")
           && logged.elapsed() < kRunTimeout)
        QThread::msleep(200);
    QVERIFY2(log.contains("it goes on along the flow as it now is"), log.right(3000).constData());
}

QTEST_GUILESS_MAIN(tst_DemoLeftInPlace)

#include "tst_demoleftinplace.moc"
