/*
 * Drives CountManager against a real counters file in a temporary folder and checks the ids it
 * hands out, what it leaves on the disk and what it logs. A typical test prepares the counters
 * file, tickets or flows, opens the manager with setFileName(), draws ids and parses the file
 * again from the disk. The file carries the state from one manager to the next: a second manager
 * stands for a restarted server, and one opened while the first is still unclosed stands for a
 * server started after a crash. One test starts this same program as a child, which main() sends
 * into a hand-out loop instead of the tests.
 */
#include "core/jobs/countmanager.h"
#include "core/environment/logmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/tests/fdlimit.h"
#include "tests/support/files.h"
#include "tests/support/killedchild.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <csignal>
#include <unistd.h>

using namespace DVCore;
using TestSupport::writeFile;

namespace {

// The argument expected beside the messages of a failed load. It names the function that reads a
// counter, although the tests set off the load through setFileName().
const QString kLoadPlace = QStringLiteral("CountManager::getCounterValue");

// The text of a sound counters file without block marks, so a manager started on it goes on
// directly above the given numbers. The values are strings on purpose: the tests also pass text
// that is no number, such as "abc" or "-1".
QString counterFile(const QString &lastPrefix, const QString &lastFlow, const QString &lastStamp)
{
    return QStringLiteral("<Counters><LastFilePrefix>%1</LastFilePrefix>"
                          "<LastFlowId>%2</LastFlowId><LastArrivalStamp>%3</LastArrivalStamp>"
                          "<JobAssemblers/></Counters>")
        .arg(lastPrefix, lastFlow, lastStamp);
}

// Parses what is on the disk now, apart from any document a manager holds in memory. A file that
// can't be opened or parsed gives an empty document, so the helpers below then return empty
// strings and the comparison in the test fails instead of the program.
QDomDocument readXml(const QString &path)
{
    QDomDocument doc;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        doc.setContent(&file);
    return doc;
}

QString counterText(const QString &path, const QString &name)
{
    // A counter that is missing and one that is empty both give an empty string here.
    return readXml(path).documentElement().firstChildElement(name).text();
}

// The block mark recorded on a counter; a null string when there is none.
QString markOf(const QString &path, const QString &name)
{
    const QDomElement element = readXml(path).documentElement().firstChildElement(name);
    return element.hasAttribute(QStringLiteral("Reserved"))
        ? element.attribute(QStringLiteral("Reserved"))
        : QString();
}

// The option that makes this program the child of
// killedMidRunReusesNoId: it hands out ids until it is killed.
const char kHandOutOption[] = "--hand-out-until-killed";

// The child's loop: a prefix and a stamp at a time, each printed as soon as
// it is handed out ("P 0001A", "S 27"). Bounded, though it is killed long
// before the end.
int handOutUntilKilled(const QString &file, const QString &tickets)
{
    // This manager is not closed inside the loop, so a kill leaves the file as the last recorded
    // block left it, marks included.
    CountManager manager;
    manager.setTicketsFolder(tickets);
    // The exit codes tell the failures apart: 2 when the counters file can't be opened, 3 when a
    // line can't be written, as when the parent no longer reads the pipe.
    if (!manager.setFileName(file))
        return 2;
    const auto print = [](const QByteArray &line) {
        // A direct write() puts the line into the pipe before the next id is drawn. Output
        // buffered in the process would be lost with SIGKILL, and the parent would then miss ids
        // that were really handed out.
        return ::write(STDOUT_FILENO, line.constData(), size_t(line.size())) == line.size();
    };
    for (int i = 0; i < 10000000; ++i) {
        // The prefix goes out before the stamp of the same round. A kill between the two lines
        // leaves the parent one stamp short, which killedMidRunReusesNoId allows for.
        if (!print("P " + manager.getNextFilePrefix().toLatin1() + '\n'))
            return 3;
        if (!print("S " + QByteArray::number(manager.getNextArrivalStamp()) + '\n'))
            return 3;
    }
    return 0;
}

// A ticket file with the given job id and arrival stamp in the sub-folder
// the tickets use (the third character of the file name).
void writeTicket(const QString &tickets, const QString &jobId, quint64 stamp)
{
    // Ticket "00A10" becomes A/00A10.ijt, so an id needs at least three characters. A failed
    // QVERIFY leaves just this helper and the calling test runs on, already marked as failed.
    QVERIFY(writeFile(tickets + QLatin1Char('/') + jobId.at(2) + QLatin1Char('/') + jobId
                          + QStringLiteral(".ijt"),
                      QStringLiteral("<IJT IJTState=\"Unknown\"><Master><ActiveFileName>/a/_%1_x"
                                     "</ActiveFileName><ArrivalStamp>%2</ArrivalStamp></Master>"
                                     "<Metadata/></IJT>")
                          .arg(jobId)
                          .arg(stamp)
                          .toUtf8()));
}

void writeFlow(const QString &flows, const QString &name, const QString &id)
{
    // The id stands in the root element's Id attribute and is independent of the file name:
    // Flow_2.xml may carry id 40.
    QVERIFY(writeFile(flows + QLatin1Char('/') + name,
                      QStringLiteral("<Data Id=\"%1\" State=\"Ready\"><Header/></Data>").arg(id).toUtf8()));
}

} // namespace

// The paths below are set anew by init() for each test function and each data row, so no counter,
// ticket or flow of one case reaches the next. Managers are locals of the test functions and are
// therefore destroyed before cleanup() drops the folder they save into.
class tst_CountManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void freshFile();
    void existingFileContinues();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void damagedFileResumesAboveDisk();
    void missingFileResumesAboveDisk();
    void unreadableFileIsKept();
    void jobAssemblerIsACopy();
    void jobAssemblerReadWhileCounting();
    void emptyPathFails();
    void unwritableFolderFails();
    void prefixFormat_data();
    void prefixFormat();
    void prefixWrap_data();
    void prefixWrap();
    void prefixSkipsLiveTicket();
    void prefixGivenBack();
    void flowIdSkipsUsed_data();
    void flowIdSkipsUsed();
    void unreadableCounterContinuesFromMemory();
    void survivesRestart();
    void jobAssemblers();
    void jobAssemblerBadCounter();
    void threadsGetDistinctValues();
    void newFileIsNotWorldReadable();
    void blocksAreRecordedAhead();
    void resumesAboveMark_data();
    void resumesAboveMark();
    void closeGivesBackTheBlock();
    void failedCloseKeepsIdsCovered();
    void killedMidRunReusesNoId();
    void threadsAcrossBlocks();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString m_file;
    QString m_tickets;
    QString m_flows;

    // The folders are set before the caller opens the counters file, because setFileName() itself
    // looks through them for ids in use when it has to make the file anew. Set later, they could
    // not raise the starting values.
    std::unique_ptr<CountManager> makeManager() const
    {
        auto manager = std::make_unique<CountManager>();
        manager->setTicketsFolder(m_tickets);
        manager->setFlowsFolder(m_flows);
        return manager;
    }
};

void tst_CountManager::init()
{
    // The counters file is not created here, just its folder: a test that writes nothing at m_file
    // starts with a missing file, as on a first start.
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    m_file = m_root->makeFolder(QStringLiteral("settings")) + QStringLiteral("/CountSettings.xml");
    m_tickets = m_root->makeFolder(QStringLiteral("tickets"));
    m_flows = m_root->makeFolder(QStringLiteral("flows"));
}

void tst_CountManager::cleanup()
{
    // Releases the root after the test function has returned, when its local managers are gone.
    m_root.reset();
}

// A missing file is created by setFileName() itself, before an id is drawn, with the counters at 0
// in a fixed order.
void tst_CountManager::freshFile()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    const QDomElement root = readXml(m_file).documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("Counters"));
    QStringList children;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        children << e.tagName() + QLatin1Char('=') + e.text();
    QCOMPARE(children, QStringList({"LastFilePrefix=0", "LastFlowId=0", "LastArrivalStamp=0",
                                    "JobAssemblers="}));
    // The text comparison above can't tell an element without children from one that holds an
    // empty text, so this is checked separately.
    QVERIFY(!root.firstChildElement(QStringLiteral("JobAssemblers")).hasChildNodes());

    // The counters hold the last number given, so a counter at 0 gives 1 first. The file shows the
    // 1 at once because the first prefix and the first stamp each open a block, and a flow id is
    // saved singly.
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00001"));
    QList<QString> used;
    QCOMPARE(manager->getNextFlowId(used), quint64(1));
    QCOMPARE(manager->getNextArrivalStamp(), quint64(1));
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QStringLiteral("1"));
    QCOMPARE(counterText(m_file, "LastFlowId"), QStringLiteral("1"));
    QCOMPARE(counterText(m_file, "LastArrivalStamp"), QStringLiteral("1"));
}

// Prefixes count in base 36, so the stored 35 ("0000Z") is followed by 36, written "00010". Flow
// ids and stamps are plain numbers: 7 gives 8 and 41 gives 42.
void tst_CountManager::existingFileContinues()
{
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      counterFile("35", "7", "41").toUtf8());
    TestSupport::LogCapture log;
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00010"));
    QList<QString> used;
    QCOMPARE(manager->getNextFlowId(used), quint64(8));
    QCOMPARE(manager->getNextArrivalStamp(), quint64(42));
    QVERIFY2(log.operations(SevAssert).isEmpty(), qPrintable(log.dump()));
    QVERIFY2(log.operations(SevError).isEmpty(), qPrintable(log.dump()));
    // One file in the folder means that the sound file was neither set aside nor left with a
    // temporary file beside it.
    QCOMPARE(QDir(m_root->filePath("settings")).entryList(QDir::Files).size(), 1);
}

// Each row is a file that can't be used as it stands. What decides the next prefix is how far
// reading came: a value read before the fault is kept as a floor, and without one the counter
// begins at 00001.
void tst_CountManager::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // The first prefix handed out: above a counter read before the damage.
    QTest::addColumn<QString>("next");
    QTest::newRow("not xml") << QByteArray("<Counters><LastFilePrefix>")
                             << QStringLiteral("Parse error. File will be created anew: ")
                             << "00001";
    QTest::newRow("empty") << QByteArray()
                           << QStringLiteral("Parse error. File will be created anew: ")
                           << "00001";
    // The 5 in this file does not count, because a foreign root element is refused before its
    // children are read.
    QTest::newRow("other root")
        << QByteArray("<Settings><LastFilePrefix>5</LastFilePrefix></Settings>")
        << QStringLiteral("The file is not a file manager data file. File will be created anew")
        << "00001";
    // The prefix 5 is read before the flow id fails, so the new file goes on with 00006 instead of
    // repeating 00001 to 00005.
    QTest::newRow("letters") << counterFile("5", "abc", "3").toUtf8()
                             << QStringLiteral("Failed to convert string to integer. File will "
                                               "be created anew")
                             << "00006";
    QTest::newRow("negative") << counterFile("5", "-1", "3").toUtf8()
                              << QStringLiteral("Failed to convert string to integer. File will "
                                                "be created anew")
                              << "00006";
    // An empty message means that the test expects no particular log text for this row. It still
    // demands the copy set aside and the floor of 5.
    QTest::newRow("missing counter")
        << QByteArray("<Counters><LastFilePrefix>5</LastFilePrefix><LastFlowId>2</LastFlowId>"
                      "</Counters>")
        << QString() << "00006";
}

void tst_CountManager::damagedFileIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QString, next);
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"), content);
    TestSupport::LogCapture log;
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // A message that ends in ": " is followed by the parser's own text, which depends on the Qt
    // version, so just its start is compared. The other messages are matched whole.
    if (message.endsWith(QLatin1String(": "))) {
        bool found = false;
        for (const LogMessage &m : log.messages())
            found = found || (m.severity == SevDebug && m.operation.startsWith(message)
                              && m.argument == kLoadPlace);
        QVERIFY2(found, qPrintable(log.dump()));
    } else if (!message.isEmpty()) {
        QVERIFY2(log.contains(SevDebug, message, kLoadPlace), qPrintable(log.dump()));
    }

    // The damaged file is kept beside the new one, untouched.
    const QStringList files = QDir(m_root->filePath("settings"))
                                  .entryList({QStringLiteral("CountSettings.xml.damaged-*")},
                                             QDir::Files);
    // Exactly one copy: the load must not set the file aside a second time when it meets the new
    // one.
    QCOMPARE(files.size(), 1);
    QFile aside(m_root->filePath("settings/" + files.first()));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    bool setAside = false;
    for (const LogMessage &m : log.messages())
        setAside = setAside || (m.severity == SevError
                                && m.operation == QStringLiteral("The damaged counters file was "
                                                                 "set aside as: ")
                                        + aside.fileName());
    QVERIFY2(setAside, qPrintable(log.dump()));

    // Partly read values are a floor: nothing below them comes again.
    const QString prefix = manager->getNextFilePrefix();
    // numberFromPrefix() also shows that the result is a real prefix. An empty string, the answer
    // of a manager that can't hand out, would not pass.
    QVERIFY2(CountManager::numberFromPrefix(prefix) >= 1, qPrintable(prefix));
    QCOMPARE(prefix, next);
    QCOMPARE(counterText(m_file, "LastFlowId").isEmpty(), false);
}

// The new counters start at the highest id of each kind found on the disk, and the maxima may come
// from different tickets: 00A10 is 10*1296 + 36 = 12996 and beats 0000Z (35), while the stamp 120
// belongs to 0000Z. Flow ids 12 and 40 give 40.
void tst_CountManager::damagedFileResumesAboveDisk()
{
    writeTicket(m_tickets, QStringLiteral("00A10"), 77);
    writeTicket(m_tickets, QStringLiteral("0000Z"), 120);
    writeFlow(m_flows, QStringLiteral("Flow_1.xml"), QStringLiteral("12"));
    writeFlow(m_flows, QStringLiteral("Flow_2.xml"), QStringLiteral("40"));
    // A file without the flow ending must be passed over. If it counted, the next flow id would be
    // 901 instead of 41.
    writeFlow(m_flows, QStringLiteral("notes.txt"), QStringLiteral("900"));
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"), QByteArray("garbage"));

    TestSupport::LogCapture log;
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // Checked before the first hand-out, which would itself change the value: the raised counters
    // are written while the file is opened.
    QCOMPARE(counterText(m_file, "LastFilePrefix"),
             QString::number(CountManager::numberFromPrefix("00A10")));
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00A11"));
    QList<QString> used;
    QCOMPARE(manager->getNextFlowId(used), quint64(41));
    QCOMPARE(manager->getNextArrivalStamp(), quint64(121));
    QVERIFY2(log.contains(SevDebug,
                          QStringLiteral("Counters resume above the ids in use: file prefix %1, "
                                         "flow id 40, arrival stamp 120")
                              .arg(CountManager::numberFromPrefix("00A10"))),
             qPrintable(log.dump()));
}

// A missing file takes the same way as a damaged one, above the ticket's prefix 5 and stamp 9, but
// there is nothing to set aside.
void tst_CountManager::missingFileResumesAboveDisk()
{
    writeTicket(m_tickets, QStringLiteral("00005"), 9);
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00006"));
    QCOMPARE(manager->getNextArrivalStamp(), quint64(10));
    QVERIFY(QDir(m_root->filePath("settings"))
                .entryList({QStringLiteral("*.damaged-*")}, QDir::Files)
                .isEmpty());
}

// A counters file that exists but cannot be opened this time (no file
// descriptor left) holds the ids of finished jobs: it stays as it is, no id
// is handed out while it cannot be read, and counting goes on from it once
// it can.
void tst_CountManager::unreadableFileIsKept()
{
    // The counter 500 has no ticket on the disk to back it. A manager that took the unreadable
    // file for a missing one would start again at 1 and give the ids of finished jobs a second
    // time.
    const QByteArray content = counterFile("500", "7", "41").toUtf8();
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"), content);
    DVCore::LogManager::instance(); // its threads need descriptors
    TestSupport::LogCapture log;
    auto manager = makeManager();
    {
        TestSupport::DescriptorsExhausted exhausted;
        // Without this check the test could pass on a system where the descriptor limit did not
        // take hold and the file was readable all along.
        QVERIFY(exhausted.isActive());
        QVERIFY(!manager->setFileName(m_file));
        // An empty prefix and the stamp 0 mean that no id was given. A counter starts handing out
        // at 1, so 0 can't be mistaken for a real stamp.
        QCOMPARE(manager->getNextFilePrefix(), QString());
        QCOMPARE(manager->getNextArrivalStamp(), quint64(0));
    }
    // The log is examined after the block above has ended, when descriptors are available again.
    QVERIFY2(log.contains(SevError,
                          QStringLiteral("Can't read the counters file; it is kept and no id is "
                                         "handed out until it can be read: ")
                              + m_file,
                          QStringLiteral("CountManager::setFileName")),
             qPrintable(log.dump()));
    QVERIFY2(log.contains(SevAssert,
                          QStringLiteral("The counters file can't be read; nothing handed out: ")
                              + m_file,
                          QStringLiteral("CountManager::getNextFilePrefix")),
             qPrintable(log.dump()));
    QCOMPARE(QDir(m_root->filePath("settings")).entryList(QDir::Files),
             QStringList{"CountSettings.xml"});
    // Byte for byte the same: neither the failed open nor the two refused requests wrote to the
    // file.
    QCOMPARE(TestSupport::readFile(m_file), content);

    // Readable again: the next request reads it and goes on above it.
    QCOMPARE(manager->getNextFilePrefix(), CountManager::prefixFromNumber(501));
    QCOMPARE(manager->getNextArrivalStamp(), quint64(42));
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QStringLiteral("501"));
    QCOMPARE(QDir(m_root->filePath("settings")).entryList(QDir::Files),
             QStringList{"CountSettings.xml"});
}

// What getJobAssembler returns is a copy: changing it changes neither the
// counters nor the file.
void tst_CountManager::jobAssemblerIsACopy()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // The first number creates the assembler element with its counter at 0, so there is something
    // to copy.
    QCOMPARE(manager->getNextJobID("C"), quint64(0));
    QDomElement copy = manager->getJobAssembler("C");
    QCOMPARE(copy.tagName(), QStringLiteral("assemblerC"));
    QDomElement counter = copy.firstChildElement("Counter");
    QCOMPARE(counter.text(), QStringLiteral("0"));
    // QDomElement is a handle to shared nodes: if the manager returned its own element, this line
    // would set the live counter to 900 and the next job number would be 901.
    counter.firstChild().toText().setData(QStringLiteral("900"));
    copy.appendChild(copy.ownerDocument().createElement(QStringLiteral("Planted")));
    // The save comes after the edits, so a planted child in the manager's own document would now
    // reach the file.
    QVERIFY(manager->setCountersValue());

    QCOMPARE(manager->getNextJobID("C"), quint64(1));
    const QDomElement saved = readXml(m_file)
                                  .documentElement()
                                  .firstChildElement("JobAssemblers")
                                  .firstChildElement("assemblerC");
    QVERIFY(saved.firstChildElement("Planted").isNull());
    // A new copy shows the number drawn since. The earlier one is not updated.
    QCOMPARE(manager->getJobAssembler("C").firstChildElement("Counter").text(),
             QStringLiteral("1"));
}

// One thread reads an assembler while another counts its jobs: the reader
// works on its own copy (ThreadSanitizer would report a shared document).
void tst_CountManager::jobAssemblerReadWhileCounting()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // Drawn before the threads start, so the reader finds the Counter element from its first round
    // on. An element still missing would give an empty text, which fails the conversion.
    QCOMPARE(manager->getNextJobID("R"), quint64(0));
    constexpr int rounds = 300;
    // Atomic because the reader thread sets it. The checking macros stay in the main thread, where
    // a failure can end the test.
    std::atomic<bool> readsOk{true};
    QThread *reader = QThread::create([&] {
        quint64 last = 0;
        for (int i = 0; i < rounds; ++i) {
            bool ok = false;
            const quint64 value =
                manager->getJobAssembler("R").firstChildElement("Counter").text().toULongLong(&ok);
            // The counter only grows.
            if (!ok || value < last)
                readsOk = false;
            last = value;
        }
    });
    QThread *counter = QThread::create([&] {
        for (int i = 0; i < rounds; ++i)
            manager->getNextJobID("R");
    });
    reader->start();
    counter->start();
    QVERIFY(reader->wait(60000));
    QVERIFY(counter->wait(60000));
    delete reader;
    delete counter;
    QVERIFY(readsOk);
    // The first number was 0 and the 300 rounds brought the counter to 300, so this one is 301. A
    // lost update would leave it lower.
    QCOMPARE(manager->getNextJobID("R"), quint64(rounds + 1));
}

// An empty path is refused with a message at opening, and a later save by hand fails too since
// there is still no file to write to.
void tst_CountManager::emptyPathFails()
{
    TestSupport::LogCapture log;
    CountManager manager;
    QVERIFY(!manager.setFileName(QString()));
    QVERIFY2(log.contains(SevAssert, QStringLiteral("Can't save counters to the file"),
                          QStringLiteral("CountManager::setFileName")),
             qPrintable(log.dump()));
    QVERIFY(!manager.setCountersValue());
}

// Missing parent folders are not created. The failed save shows at once because opening a missing
// file writes it.
void tst_CountManager::unwritableFolderFails()
{
    TestSupport::LogCapture log;
    CountManager manager;
    QVERIFY(!manager.setFileName(m_root->filePath("no/such/folder/CountSettings.xml")));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Can't save counters to the file")));
}

// Five base 36 digits reach from 00001 to ZZZZZ, which is 36^5 - 1 = 60466175. One more number
// needs a sixth digit and is written "100000" without being cut.
void tst_CountManager::prefixFormat_data()
{
    QTest::addColumn<quint64>("number");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("1") << quint64(1) << "00001";
    QTest::newRow("35") << quint64(35) << "0000Z";
    QTest::newRow("36") << quint64(36) << "00010";
    QTest::newRow("max") << quint64(60466175) << "ZZZZZ";
    QTest::newRow("above") << quint64(60466176) << "100000";
}

void tst_CountManager::prefixFormat()
{
    QFETCH(quint64, number);
    QFETCH(QString, prefix);
    QCOMPARE(CountManager::prefixFromNumber(number), prefix);
    // The way back is checked for prefixes of five characters. The six-character row covers just
    // the writing.
    if (prefix.size() == 5)
        QCOMPARE(CountManager::numberFromPrefix(prefix), number);
}

// The wrap hangs on the stored number being exactly 60466175, the last with five digits: after it
// comes 1. A stored number already above it is not brought back but goes on counting, 60466176 to
// 60466177, with six characters.
void tst_CountManager::prefixWrap_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("written");
    QTest::newRow("wraps") << "60466175" << "00001" << "1";
    QTest::newRow("below wrap") << "60466174" << "ZZZZZ" << "60466175";
    QTest::newRow("above wrap") << "60466176" << "100001" << "60466177";
}

void tst_CountManager::prefixWrap()
{
    QFETCH(QString, stored);
    QFETCH(QString, next);
    QFETCH(QString, written);
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      counterFile(stored, "0", "0").toUtf8());
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    QCOMPARE(manager->getNextFilePrefix(), next);
    // The file must hold the number after the wrap. If it kept 60466175, a restart would wrap
    // again and repeat the first ids.
    QCOMPARE(counterText(m_file, "LastFilePrefix"), written);
}

// A prefix whose ticket was not written goes back while it is the last
// one handed out: the next job gets it. One handed out before another does
// not (the numbers stay unique).
void tst_CountManager::prefixGivenBack()
{
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      counterFile("0", "0", "0").toUtf8());
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    const QString first = manager->getNextFilePrefix();
    const QString second = manager->getNextFilePrefix();
    QCOMPARE(second, QStringLiteral("00002"));
    // Number 2 is the last one out, so 1 can't go back yet: the counter would fall to 0 and give 2
    // again while its job lives. Once 2 is back, 1 is the last and is accepted. Ids thus go back
    // in the reverse order of the hand-outs.
    QVERIFY(!manager->giveBackFilePrefix(first));
    QVERIFY(manager->giveBackFilePrefix(second));
    QVERIFY(manager->giveBackFilePrefix(first));
    // Text that is no prefix is refused and must not move the counter, as the next two lines show.
    QVERIFY(!manager->giveBackFilePrefix(QStringLiteral("not a prefix")));
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00001"));
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00002"));
    // After a restart the counter resumes above what was handed out.
    manager.reset();
    auto again = makeManager();
    QVERIFY(again->setFileName(m_file));
    // Just a lower bound is asked: skipped ids do no harm, repeated ones do.
    QVERIFY(CountManager::numberFromPrefix(again->getNextFilePrefix()) > 2);
}

// A sound counters file is taken as it stands, without raising it above the tickets on the disk.
// The collision is therefore found at the hand-out, where each live id is logged and passed over:
// 1 and 2 are taken, so 3 comes.
void tst_CountManager::prefixSkipsLiveTicket()
{
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      counterFile("0", "0", "0").toUtf8());
    writeTicket(m_tickets, QStringLiteral("00001"), 1);
    writeTicket(m_tickets, QStringLiteral("00002"), 2);
    TestSupport::LogCapture log;
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00003"));
    // The skipped numbers are used up as well, so the counter stands at 3 and the same tickets are
    // not met again by the next hand-out.
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QStringLiteral("3"));
    const QString place = QStringLiteral("CountManager::getNextFilePrefix");
    QVERIFY2(log.contains(SevError,
                          QStringLiteral("Job id is still in use by a ticket; skipped: 00001"),
                          place),
             qPrintable(log.dump()));
    QVERIFY(log.contains(SevError,
                         QStringLiteral("Job id is still in use by a ticket; skipped: 00002")));

    // Wrapping onto a live ticket skips it too.
    writeTicket(m_tickets, QStringLiteral("00004"), 3);
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      counterFile("60466175", "0", "0").toUtf8());
    // A new manager is needed to read the rewritten file, since the first one works on its own
    // document. The wrap leads to 1, tickets 1 and 2 are skipped and 3 is free, as no ticket was
    // written for it. Then 4 is taken and 5 follows.
    auto wrapped = makeManager();
    QVERIFY(wrapped->setFileName(m_file));
    QCOMPARE(wrapped->getNextFilePrefix(), QStringLiteral("00003"));
    QCOMPARE(wrapped->getNextFilePrefix(), QStringLiteral("00005"));

    // A caller that creates the ticket exclusively looks for itself: the
    // live id comes back, and the next checked hand-out goes on above it.
    writeTicket(m_tickets, QStringLiteral("00006"), 4);
    writeTicket(m_tickets, QStringLiteral("00007"), 5);
    // Counting the errors before and after shows that the unchecked hand-out of 6 logs no skip.
    // The checked one after it does look, finds the ticket of 7 and gives 8.
    const int skipsBefore = log.operations(SevError).size();
    QCOMPARE(wrapped->getNextFilePrefix(CountManager::TakenCheck::ByCreator),
             QStringLiteral("00006"));
    QCOMPARE(log.operations(SevError).size(), skipsBefore);
    QCOMPARE(wrapped->getNextFilePrefix(), QStringLiteral("00008"));
}

// Flow ids wrap after 100000, and the wrap hangs on that exact number: 100000 leads to 1, while
// 100001 goes on to 100002. Used ids are skipped on both sides of the wrap: from 99998 the ids
// 99999 and 100000 are taken, so the answer is 1.
void tst_CountManager::flowIdSkipsUsed_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("used");
    QTest::addColumn<quint64>("next");
    QTest::newRow("plain") << "4" << QStringList() << quint64(5);
    QTest::newRow("skip") << "4" << QStringList({"5", "6"}) << quint64(7);
    QTest::newRow("wrap with used") << "100000" << QStringList({"1", "2"}) << quint64(3);
    QTest::newRow("skip across wrap") << "99998" << QStringList({"99999", "100000"})
                                      << quint64(1);
    QTest::newRow("above wrap") << "100001" << QStringList() << quint64(100002);
}

void tst_CountManager::flowIdSkipsUsed()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, used);
    QFETCH(quint64, next);
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      counterFile("0", stored, "0").toUtf8());
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // Here the caller says which ids are taken. The flows folder is empty in these rows, so the
    // list alone causes the skips.
    QList<QString> inUse(used.begin(), used.end());
    QCOMPARE(manager->getNextFlowId(inUse), next);
    // The file holds the id given, not the one first tried.
    QCOMPARE(counterText(m_file, "LastFlowId"), QString::number(next));
}

void tst_CountManager::unreadableCounterContinuesFromMemory()
{
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      counterFile("3", "3", "3").toUtf8());
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // This hand-out puts the 4 into the manager's memory, the value the recovery below counts on
    // from.
    QCOMPARE(manager->getNextArrivalStamp(), quint64(4));

    // Empty the element in the document held in memory.
    QDomElement root = manager->m_pDocument->documentElement();
    QDomElement stamp = root.firstChildElement(QStringLiteral("LastArrivalStamp"));
    while (stamp.hasChildNodes())
        stamp.removeChild(stamp.firstChild());

    TestSupport::LogCapture log;
    QCOMPARE(manager->getNextArrivalStamp(), quint64(5));
    QVERIFY2(log.contains(SevAssert, QStringLiteral("Can't read counter value"),
                          QStringLiteral("CountManager::getNextArrivalStamp")),
             qPrintable(log.dump()));
    // Number 5 lies inside the block that 4 opened, where a hand-out normally leaves the file
    // alone. The repaired counter is expected in the file at once.
    QCOMPARE(counterText(m_file, "LastArrivalStamp"), QStringLiteral("5"));

    // The same for the prefix, whose message keeps its historic spelling.
    QDomElement prefix = root.firstChildElement(QStringLiteral("LastFilePrefix"));
    prefix.firstChild().toText().setData(QStringLiteral("x"));
    // No prefix was drawn before, so the value remembered is the 3 read when the file was opened.
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00004"));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Cn not read counter value"),
                         QStringLiteral("CountManager::getNextFilePrefix")));
}

// The inner scope destroys the first manager without an explicit close(). The exact 00006 holds
// because the destructor gives back the rest of the block. With the mark left in the file the next
// manager would start above the whole block.
void tst_CountManager::survivesRestart()
{
    QSet<QString> prefixes;
    {
        auto manager = makeManager();
        QVERIFY(manager->setFileName(m_file));
        for (int i = 0; i < 5; ++i)
            prefixes.insert(manager->getNextFilePrefix());
        // One stamp was drawn against five prefixes, which shows that the counters are kept apart:
        // the restart gives stamp 2 and prefix 6.
        QCOMPARE(manager->getNextArrivalStamp(), quint64(1));
    }
    auto again = makeManager();
    QVERIFY(again->setFileName(m_file));
    const QString next = again->getNextFilePrefix();
    QVERIFY(!prefixes.contains(next));
    QCOMPARE(next, QStringLiteral("00006"));
    QCOMPARE(again->getNextArrivalStamp(), quint64(2));
}

void tst_CountManager::jobAssemblers()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // Asking for the folder of an unknown assembler gives an empty string and doesn't disturb its
    // numbering, which begins at 0 where the other counters begin at 1.
    QCOMPARE(manager->getCurrentJobFolder("A12"), QString());
    QCOMPARE(manager->getNextJobID("A12"), quint64(0));
    QCOMPARE(manager->getNextJobID("A12"), quint64(1));
    QCOMPARE(manager->getNextJobID("A12"), quint64(2));
    // The first number is saved at once; later ones wait for the next save.
    QDomElement saved = readXml(m_file)
                            .documentElement()
                            .firstChildElement("JobAssemblers")
                            .firstChildElement("assemblerA12");
    // Read from the disk, the counter is still at 0 although 2 was the last number given.
    QCOMPARE(saved.firstChildElement("Counter").text(), QStringLiteral("0"));

    manager->setCurrentJobFolder("A12", "/jobs/one");
    // The second folder replaces the first instead of adding another CurrentJob element. Setting
    // it saves the whole document, which carries the waiting counter value 2 to the disk.
    manager->setCurrentJobFolder("A12", "/jobs/two");
    QCOMPARE(manager->getCurrentJobFolder("A12"), QStringLiteral("/jobs/two"));
    saved = readXml(m_file)
                .documentElement()
                .firstChildElement("JobAssemblers")
                .firstChildElement("assemblerA12");
    QCOMPARE(saved.firstChildElement("Counter").text(), QStringLiteral("2"));
    QCOMPARE(saved.firstChildElement("CurrentJob").text(), QStringLiteral("/jobs/two"));
    // Counter stays the first child after CurrentJob was added and replaced.
    QCOMPARE(saved.firstChildElement().tagName(), QStringLiteral("Counter"));

    // Assemblers survive a restart.
    auto again = makeManager();
    // The first manager is still alive, so this one sees just what was saved: counter 2 gives 3.
    QVERIFY(again->setFileName(m_file));
    QCOMPARE(again->getCurrentJobFolder("A12"), QStringLiteral("/jobs/two"));
    QCOMPARE(again->getNextJobID("A12"), quint64(3));
}

void tst_CountManager::jobAssemblerBadCounter()
{
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      QByteArray("<Counters><LastFilePrefix>0</LastFilePrefix><LastFlowId>0"
                                 "</LastFlowId><LastArrivalStamp>0</LastArrivalStamp>"
                                 "<JobAssemblers><assemblerB><Counter>zz</Counter></assemblerB>"
                                 "</JobAssemblers></Counters>"));
    TestSupport::LogCapture log;
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // A counter that is no number yields 0 and an error message instead of stopping the job. The
    // file as a whole still loads, unlike one with a bad main counter.
    QCOMPARE(manager->getNextJobID("B"), quint64(0));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed to convert string to integer"),
                         QStringLiteral("CountManager::getNextJobID")));
    // The unreadable text is left as it was, not overwritten with the number handed out.
    QCOMPARE(manager->getJobAssembler("B").firstChildElement("Counter").text(),
             QStringLiteral("zz"));
}

void tst_CountManager::threadsGetDistinctValues()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    constexpr int threads = 4;
    constexpr int perThread = 25;
    // The list has its full size before the threads start, and each thread appends to its own
    // element, so the results need no lock. The manager is then the one object the threads contend
    // for.
    QList<QStringList> results(threads);
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([&, t] {
            for (int i = 0; i < perThread; ++i)
                results[t].append(manager->getNextFilePrefix());
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    QSet<QString> all;
    for (const QStringList &list : results)
        for (const QString &prefix : list)
            all.insert(prefix);
    // The set drops duplicates: fewer than 4 * 25 = 100 entries would mean that two threads got
    // the same prefix.
    QCOMPARE(all.size(), threads * perThread);
    manager->close(); // inside a block the file is written at close()
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QString::number(threads * perThread));
}

// The permissions are checked twice because a save may put a new file in the old one's place,
// which must not widen them. The first prefix opens a block and so makes the manager write the
// file.
void tst_CountManager::newFileIsNotWorldReadable()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    const QFile::Permissions perms = QFile::permissions(m_file);
    QVERIFY(!(perms & (QFile::ReadOther | QFile::WriteOther)));
    QVERIFY(!(perms & QFile::WriteGroup));
    manager->getNextFilePrefix();
    QCOMPARE(QFile::permissions(m_file), perms);
}

// The first hand-out of a block records the block's end as the counter's
// mark and saves the file; hand-outs inside the block leave the file as it
// is, the first one past it records the next block.
void tst_CountManager::blocksAreRecordedAhead()
{
    // The block size is taken from the class, so the expectations below move with it.
    const quint64 block = CountManager::ReserveBlock;
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // Opening a new file reserves nothing. The mark appears with the first hand-out of its
    // counter.
    QCOMPARE(markOf(m_file, "LastFilePrefix"), QString());
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00001"));
    QCOMPARE(manager->getNextArrivalStamp(), quint64(1));
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QStringLiteral("1"));
    // The mark is the last number of the block, counting the one just given: a block that starts
    // at 1 ends at the block size itself.
    QCOMPARE(markOf(m_file, "LastFilePrefix"), QString::number(block));
    QCOMPARE(markOf(m_file, "LastArrivalStamp"), QString::number(block));
    const QByteArray firstBlock = TestSupport::readFile(m_file);
    // Number 1 is already out, so counting from 2 uses up the block exactly. The file must then be
    // unchanged byte for byte, with the counter's text still at 1: after a crash the mark, not the
    // text, tells how far the ids may have gone.
    for (quint64 i = 2; i <= block; ++i) {
        manager->getNextFilePrefix();
        manager->getNextArrivalStamp();
    }
    QCOMPARE(TestSupport::readFile(m_file), firstBlock);
    // The first number past the end starts the second block, which ends at twice the block size.
    // Prefix and stamp counters reserve separately and are both checked.
    QCOMPARE(manager->getNextFilePrefix(), CountManager::prefixFromNumber(block + 1));
    QCOMPARE(manager->getNextArrivalStamp(), block + 1);
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QString::number(block + 1));
    QCOMPARE(markOf(m_file, "LastFilePrefix"), QString::number(2 * block));
    QCOMPARE(markOf(m_file, "LastArrivalStamp"), QString::number(2 * block));
    // Flow ids are saved one by one and carry no mark; the save writes the
    // other counters as they stand.
    manager->getNextFilePrefix();
    QList<QString> used;
    QCOMPARE(manager->getNextFlowId(used), quint64(1));
    QCOMPARE(markOf(m_file, "LastFlowId"), QString());
    QCOMPARE(counterText(m_file, "LastFlowId"), QStringLiteral("1"));
    // The second number of the new block was not written when it was drawn. It reaches the file
    // with the flow id's save.
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QString::number(block + 2));
    // Hidden files are listed too, so a temporary file left over by a save would show up here.
    QCOMPARE(QDir(m_root->filePath("settings"))
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"CountSettings.xml"});
}

void tst_CountManager::resumesAboveMark_data()
{
    // A counters file as a server left it: the counters' texts and marks
    // (empty: no mark), and what a server started on it hands out first.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("prefixMark");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("stampMark");
    QTest::addColumn<QString>("nextPrefix");
    QTest::addColumn<quint64>("nextStamp");
    QTest::newRow("no marks (older file)") << "35" << "" << "41" << "" << "00010" << quint64(42);
    // Both marks lie 999 above their counters and are believed: 35 with mark 1034 gives 1035, and
    // 41 with mark 1040 gives 1041. The numbers between may have been handed out before the crash.
    QTest::newRow("crashed inside a block")
        << "35" << "1034" << "41" << "1040" << CountManager::prefixFromNumber(1035)
        << quint64(1041);
    // The block was used up to its last number, so the next one follows directly and nothing is
    // skipped.
    QTest::newRow("mark equal to the counter") << "35" << "35" << "41" << "41" << "00010"
                                               << quint64(42);
    // A counter above its mark wins: 900 gives 901. Going by the mark 100 would hand out numbers
    // from 101 on again.
    QTest::newRow("mark below (an older server went on)")
        << "900" << "100" << "41" << "7" << CountManager::prefixFromNumber(901) << quint64(42);
    // A mark this far above its counter can't be the end of a block begun near it and is ignored:
    // 3 gives 4. Believing it would use up nearly the whole range of prefixes in one step.
    QTest::newRow("mark far above (an older server wrapped)")
        << "3" << "60466000" << "41" << "" << "00004" << quint64(42);
    // Marks that can't be read as unsigned numbers count as no mark. They don't make the file
    // damaged, unlike a bad counter value.
    QTest::newRow("mark not a number") << "35" << "x1" << "41" << "-5" << "00010" << quint64(42);
    // The mark 60466175 is also the last five-digit prefix, so going on above it means wrapping to
    // 1. A reserved block thus ends at the wrap at the latest.
    QTest::newRow("block up to the wrap") << "60466100" << "60466175" << "1" << "" << "00001"
                                          << quint64(2);
}

void tst_CountManager::resumesAboveMark()
{
    QFETCH(QString, prefix);
    QFETCH(QString, prefixMark);
    QFETCH(QString, stamp);
    QFETCH(QString, stampMark);
    QFETCH(QString, nextPrefix);
    QFETCH(quint64, nextStamp);
    // An empty mark leaves the Reserved attribute out entirely, as in a file that has no marks.
    const auto counter = [](const char *name, const QString &value, const QString &mark) {
        const QString attribute =
            mark.isEmpty() ? QString() : QStringLiteral(" Reserved=\"%1\"").arg(mark);
        return QStringLiteral("<%1%2>%3</%1>").arg(QLatin1String(name), attribute, value);
    };
    m_root->writeFile(QStringLiteral("settings/CountSettings.xml"),
                      (QStringLiteral("<Counters>") + counter("LastFilePrefix", prefix, prefixMark)
                       + QStringLiteral("<LastFlowId>7</LastFlowId>")
                       + counter("LastArrivalStamp", stamp, stampMark)
                       + QStringLiteral("<JobAssemblers/></Counters>"))
                          .toUtf8());
    TestSupport::LogCapture log;
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    QCOMPARE(manager->getNextFilePrefix(), nextPrefix);
    QCOMPARE(manager->getNextArrivalStamp(), nextStamp);
    QList<QString> used;
    // The flow id carries no mark in these files and must go on from 7 whatever the marks of its
    // neighbours say.
    QCOMPARE(manager->getNextFlowId(used), quint64(8));
    QVERIFY2(log.operations(SevAssert).isEmpty(), qPrintable(log.dump()));
    QVERIFY2(log.operations(SevError).isEmpty(), qPrintable(log.dump()));
    // Nothing was set aside: the marks are part of a sound file.
    QCOMPARE(QDir(m_root->filePath("settings")).entryList(QDir::Files),
             QStringList{"CountSettings.xml"});
}

// A clean stop records what was handed out and drops the marks: a restart
// skips nothing. Hand-outs after close() reserve anew.
void tst_CountManager::closeGivesBackTheBlock()
{
    // Five prefixes, three stamps and two assembler numbers are drawn, so the counters stand at
    // different values inside their blocks when close() comes.
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    for (int i = 0; i < 5; ++i)
        manager->getNextFilePrefix();
    for (int i = 0; i < 3; ++i)
        manager->getNextArrivalStamp();
    QCOMPARE(manager->getNextJobID("A"), quint64(0));
    QCOMPARE(manager->getNextJobID("A"), quint64(1));
    // Proves that a mark was there to be dropped. Without it the checks after close() would also
    // pass for a manager that reserves nothing.
    QVERIFY(!markOf(m_file, "LastFilePrefix").isEmpty());

    manager->close();
    // Until close() the file still said 1 for both counters, as at the start of their blocks.
    QCOMPARE(counterText(m_file, "LastFilePrefix"), QStringLiteral("5"));
    QCOMPARE(counterText(m_file, "LastArrivalStamp"), QStringLiteral("3"));
    QCOMPARE(markOf(m_file, "LastFilePrefix"), QString());
    QCOMPARE(markOf(m_file, "LastArrivalStamp"), QString());
    // The assembler's number drawn since the last save is kept too.
    QCOMPARE(readXml(m_file)
                 .documentElement()
                 .firstChildElement("JobAssemblers")
                 .firstChildElement("assemblerA")
                 .firstChildElement("Counter")
                 .text(),
             QStringLiteral("1"));
    {
        auto again = makeManager();
        QVERIFY(again->setFileName(m_file));
        QCOMPARE(again->getNextFilePrefix(), QStringLiteral("00006"));
        QCOMPARE(again->getNextArrivalStamp(), quint64(4));
        QCOMPARE(again->getNextJobID("A"), quint64(2));
    }
    // The first manager goes on above what the second handed out (it reads
    // its own document; the file is only a copy) and reserves anew.
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00006"));
    // The new block begins with the number 6 just given, so its end is 6 plus the block size minus
    // 1. If close() had left the old reservation in memory, this hand-out would not have written a
    // mark.
    QCOMPARE(markOf(m_file, "LastFilePrefix"),
             QString::number(6 + CountManager::ReserveBlock - 1));
}

// close() cannot save (the folder is gone for a moment): the file keeps its
// marks, and the hand-outs after it record a block again before any later
// save writes the counters, so a crash after them still reuses nothing.
void tst_CountManager::failedCloseKeepsIdsCovered()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    for (int i = 0; i < 3; ++i)
        manager->getNextFilePrefix();
    const QString settings = m_root->filePath("settings");
    // Moving the folder away makes the save fail for the superuser too, whom read-only permissions
    // would not stop.
    QVERIFY(QDir().rename(settings, settings + "-away"));
    {
        TestSupport::LogCapture log;
        manager->close();
        QVERIFY2(log.contains(SevAssert, QStringLiteral("Failed save file: ") + m_file,
                              QStringLiteral("CountManager::close")),
                 qPrintable(log.dump()));
    }
    QVERIFY(QDir().rename(settings + "-away", settings));
    // The file came back as it was before the failed save, with the mark of the first block.
    QCOMPARE(markOf(m_file, "LastFilePrefix"), QString::number(CountManager::ReserveBlock));

    // Going on with 4 shows that the failed close lost no number in memory.
    QCOMPARE(manager->getNextFilePrefix(), QStringLiteral("00004"));
    QList<QString> used;
    // This save also writes the prefix counter, then at 4. Without a mark recorded by the hand-out
    // of 4, a later start would go on at 5 and repeat the 5 and 6 drawn below.
    manager->getNextFlowId(used); // saves the whole document
    manager->getNextFilePrefix();
    manager->getNextFilePrefix();
    auto afterCrash = makeManager(); // the first one never closed
    QVERIFY(afterCrash->setFileName(m_file));
    // Prefixes 1 to 6 are out, so the manager opened without a close of the first must start
    // higher. How many are skipped doesn't matter here.
    QVERIFY(CountManager::numberFromPrefix(afterCrash->getNextFilePrefix()) > 6);
}

// A server killed (SIGKILL) while it hands out ids: the next one on the same
// file hands out none of the ids the killed one gave, and skips at most the
// rest of one block.
void tst_CountManager::killedMidRunReusesNoId()
{
    {
        // The scope closes this manager before the child opens the file, so the child starts at 1
        // and is the one process handing out ids.
        auto manager = makeManager(); // the file exists before the child starts
        QVERIFY(manager->setFileName(m_file));
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_root->makeFolder("child-data"));
    child.setProcessEnvironment(environment);
    // The child's errors go to this program's own error output, and its standard output stays a
    // clean stream of ids to parse.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kHandOutOption), m_file, m_tickets});
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));

    QSet<QString> prefixes;
    QSet<quint64> stamps;
    quint64 highestPrefix = 0;
    quint64 highestStamp = 0;
    // Past two block ends, then killed wherever it is.
    const int wanted = int(2 * CountManager::ReserveBlock + CountManager::ReserveBlock / 2);
    TestSupport::killWhenEnough(
        child,
        [&](const QByteArray &line) {
            if (line.startsWith("P ")) {
                const QString prefix = QString::fromLatin1(line.mid(2));
                prefixes.insert(prefix);
                highestPrefix = qMax(highestPrefix, CountManager::numberFromPrefix(prefix));
            } else if (line.startsWith("S ")) {
                const quint64 stamp = line.mid(2).toULongLong();
                stamps.insert(stamp);
                highestStamp = qMax(highestStamp, stamp);
            }
        },
        [&] { return prefixes.size() >= wanted; });
    // A failed check in a helper returns from the helper alone, so the test has to stop itself
    // here.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(prefixes.size() >= wanted);
    // The child starts at 1, so as many different prefixes as the highest number means that 1 to
    // that number came without a gap.
    QCOMPARE(quint64(prefixes.size()), highestPrefix); // none lost, none twice
    // The child may be killed after a prefix line and before the stamp line of the same round, so
    // the stamps may be one behind.
    QVERIFY(highestStamp >= highestPrefix - 1);

    auto next = makeManager();
    QVERIFY(next->setFileName(m_file));
    // Several ids are drawn because the first might be new while a later one runs into numbers
    // already given.
    for (int i = 0; i < 20; ++i) {
        const QString prefix = next->getNextFilePrefix();
        const quint64 stamp = next->getNextArrivalStamp();
        QVERIFY2(!prefixes.contains(prefix), qPrintable(prefix));
        QVERIFY2(!stamps.contains(stamp), qPrintable(QString::number(stamp)));
        QVERIFY(CountManager::numberFromPrefix(prefix) > highestPrefix);
        QVERIFY(stamp > highestStamp);
        if (i == 0) {
            // The extra 1 covers a kill after a block was recorded and before its first id was
            // printed. With highest prefix h the block starts at h + 1 and ends at h plus the
            // block size, and the next server begins one above that.
            QVERIFY2(CountManager::numberFromPrefix(prefix)
                         <= highestPrefix + CountManager::ReserveBlock + 1,
                     qPrintable(prefix));
            QVERIFY(stamp <= highestStamp + CountManager::ReserveBlock + 1);
        }
    }
}

// Two threads draw prefixes and stamps across several blocks: every value
// comes once, and a second manager opened on the file meanwhile (as after a
// crash: nothing closed) hands out above all of them.
void tst_CountManager::threadsAcrossBlocks()
{
    auto manager = makeManager();
    QVERIFY(manager->setFileName(m_file));
    // One and a half blocks a thread, three blocks together, so block ends are crossed while both
    // threads are drawing.
    const int perThread = int(CountManager::ReserveBlock + CountManager::ReserveBlock / 2);
    // Each thread appends to its own list in these presized containers, so the test adds no lock
    // that could hide a race in the manager.
    QList<QStringList> prefixes(2);
    QList<QList<quint64>> stamps(2);
    QList<QThread *> workers;
    for (int t = 0; t < 2; ++t) {
        workers.append(QThread::create([&, t] {
            for (int i = 0; i < perThread; ++i) {
                prefixes[t].append(manager->getNextFilePrefix());
                stamps[t].append(manager->getNextArrivalStamp());
            }
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(240000));
        delete worker;
    }
    QSet<QString> allPrefixes;
    QSet<quint64> allStamps;
    for (int t = 0; t < 2; ++t) {
        allPrefixes.unite(QSet<QString>(prefixes[t].begin(), prefixes[t].end()));
        allStamps.unite(QSet<quint64>(stamps[t].begin(), stamps[t].end()));
    }
    QCOMPARE(allPrefixes.size(), 2 * perThread);
    QCOMPARE(allStamps.size(), 2 * perThread);

    // The last block recorded ends at the next multiple of the block size.
    const quint64 block = CountManager::ReserveBlock;
    // Blocks follow one another from 1, so their ends are multiples of the block size and the
    // total is rounded up to one. With an even block size the total is exactly three blocks, the
    // rounding changes nothing, and the next id opens the fourth.
    const quint64 marked = (quint64(2 * perThread) + block - 1) / block * block;
    auto afterCrash = makeManager();
    // The first manager is still open and has given back nothing, so the new one must start from
    // the marks in the file.
    QVERIFY(afterCrash->setFileName(m_file));
    const QString prefix = afterCrash->getNextFilePrefix();
    QVERIFY(!allPrefixes.contains(prefix));
    // An exact value, not just a greater one: it shows that two threads meeting at a block's end
    // don't reserve a block too many.
    QCOMPARE(CountManager::numberFromPrefix(prefix), marked + 1);
    QCOMPARE(afterCrash->getNextArrivalStamp(), marked + 1);
}

int main(int argc, char **argv)
{
    // The child mode is told by the option and exactly two paths after it, and it is handled
    // before the test object exists. Other arguments go to QTest, so running the program as usual
    // starts the tests.
    if (argc == 4 && qstrcmp(argv[1], kHandOutOption) == 0) {
        QCoreApplication app(argc, argv);
        // The loop's result becomes the exit code of the child.
        return handOutUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    tst_CountManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_countmanager.moc"
