// Destinations that can't take a job, run by the server program: a full
// end folder (a small file system of the test's own, in a private mount
// namespace) holds back its own jobs only, and the messages the shop reads
// name the system's reason.
#include "fulldiskfixture.h"
#include "tests/support/timescale.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace {

// The number of a job's prefix ("_0000A_name": 10); 0 without one.
quint64 jobNumber(const QString &name)
{
    bool ok = false;
    const quint64 number = name.mid(1, 5).toULongLong(&ok, 36);
    return name.startsWith('_') && name.mid(6, 1) == "_" && ok ? number : 0;
}

const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_busydestinationprogram", nullptr};

using namespace FlowXml;

} // namespace

class tst_BusyDestinationProgram : public FullDiskFixture
{
    Q_OBJECT
public:
    tst_BusyDestinationProgram() : FullDiskFixture(kArguments) {}

private slots:
    void initTestCase();
    void cleanup();
    void fullFolderHoldsOnlyItsJobs();
    void fullDataRootTakesNoNumbers();
};

void tst_BusyDestinationProgram::initTestCase()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QVERIFY(m_root.isValid());
}

void tst_BusyDestinationProgram::cleanup()
{
    endServerAndMounts();
}

// InF -> Full (a full disk) and InH -> Healthy in one flow. Four jobs wait
// for the full folder, told with the system's reason, and a job
// dropped into InH meanwhile arrives in Healthy at once (the moves that
// fail give their task slots back instead of trying again on them).
void tst_BusyDestinationProgram::fullFolderHoldsOnlyItsJobs()
{
    const QString full = m_root.filePath("full disk");
    const QString inF = m_root.filePath("InF");
    const QString inH = m_root.filePath("InH");
    const QString healthy = m_root.filePath("Healthy");
    for (const QString &path : {inF, inH, healthy})
        QVERIFY(QDir().mkpath(path));
    QVERIFY(mountSmall(full, 256));
    QVERIFY(ScripterTests::fill(full, 0));
    const QString objects = folder(1, "InF", inF) + folder(2, "Full", full) + move(3, 1, 2)
        + folder(4, "InH", inH) + folder(5, "Healthy", healthy) + move(6, 4, 5);
    QString error = startServer("busy data", flowXml("Busy", 6, objects),
                                {{"ErrorHandling/RetryUnreachableFolder", "1"},
                                 {"Processing/ProcessFileOnlyAfterSeconds", "1"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QStringList waiting{"w1.bin", "w2.bin", "w3.bin", "w4.bin"};
    for (const QString &name : waiting)
        QVERIFY(TestSupport::writeFile(inF + "/" + name, QByteArray(32 * 1024, 'w')));
    // All four have arrived in InF (their prefix is given) and their moves
    // have begun or failed.
    const auto arrived = [&](const QString &in, const QString &name) {
        const QStringList items = itemsBelow(in, name);
        return items.size() == 1 && QFileInfo(items.first()).fileName() != name;
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return std::all_of(waiting.cbegin(), waiting.cend(),
                                        [&](const QString &name) { return arrived(inF, name); });
                 },
                 kTimeout),
             qPrintable(TestSupport::tree(inF).join(", ")));

    QElapsedTimer sinceDrop;
    sinceDrop.start();
    QVERIFY(TestSupport::writeFile(inH + "/healthy.bin", QByteArray(32 * 1024, 'h')));
    QVERIFY2(QTest::qWaitFor([&] { return itemsBelow(healthy, "healthy.bin").size() == 1; }, kTimeout),
             qPrintable(TestSupport::tree(inH).join(", ")));
    const qint64 took = sinceDrop.elapsed();
    QVERIFY2(took < TestSupport::scaledMs(12000), qPrintable(QString::number(took) + " ms"));

    // The move that failed is told with the reason the system gave (the
    // others wait behind it for the folder's retry), and every job stays
    // in InF, whole.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (const QString &row : logged("error", "Failed to move job to folder '%3': %1"))
                         if (row.contains("No space left on device") && row.contains(".bin"))
                             return true;
                     return false;
                 },
                 kTimeout),
             qPrintable(logged("error", "%").join("\n")));
    for (const QString &name : waiting) {
        QCOMPARE(itemsBelow(inF, name).size(), 1);
        QCOMPARE(TestSupport::readFile(itemsBelow(inF, name).first()), QByteArray(32 * 1024, 'w'));
    }
    QVERIFY(TestSupport::entries(full).contains("filler"));
    QCOMPARE(TestSupport::entries(full).size(), 1);
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// In -> Out, the data root on a small disk that fills. 300 jobs dropped
// meanwhile are told once each that they can't be taken in, with the
// reason, and draw no job numbers: once there is room again they all
// arrive, numbered right above the last job before.
void tst_BusyDestinationProgram::fullDataRootTakesNoNumbers()
{
    const QString data = "intake data";
    QVERIFY(mountSmall(m_root.filePath(data), 16 * 1024));
    const QString in = m_root.filePath("intake in");
    const QString out = m_root.filePath("intake out");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    const QString console = m_root.filePath("intake console.txt");
    // Every message, of every kind, copied to the console.
    m_server.setOutputFile(console);
    m_server.setOptions({"-v"});
    const QString objects = folder(1, "In", in) + folder(2, "Out", out) + move(3, 1, 2);
    QString error = startServer(data, flowXml("Intake", 3, objects), {{"Processing/ProcessFileOnlyAfterSeconds", "1"}});
    m_server.setOutputFile(QString());
    m_server.setOptions({});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QVERIFY(TestSupport::writeFile(in + "/before.bin", "before"));
    QVERIFY(QTest::qWaitFor([&] { return itemsBelow(out, "before.bin").size() == 1; }, kTimeout));
    const quint64 last = jobNumber(QFileInfo(itemsBelow(out, "before.bin").first()).fileName());
    QVERIFY(last > 0);

    QVERIFY(ScripterTests::fill(m_data, 0));
    const qint64 consoleBefore = QFileInfo(console).size();
    const int count = 300;
    for (int i = 0; i < count; ++i)
        QVERIFY(TestSupport::writeFile(in + QStringLiteral("/job%1.bin").arg(i), "job"));
    // The scenario: 90 s of scans every second with the data root full.
    QTest::qWait(90000);
    const QByteArray said = TestSupport::readFile(console).mid(consoleBefore);
    // A message begins with its time on a line of its own.
    const qsizetype messages =
        QString::fromUtf8(said).count(QRegularExpression(QStringLiteral("(^|\n)\\d\\d\\.\\d\\d\\.\\d{4} ")));
    QVERIFY2(messages < 1000,
             qPrintable(QString::number(messages) + " messages:\n" + QString::fromUtf8(said.right(4000))));
    QVERIFY2(said.contains("can't be taken in") && said.contains("No space left on device"),
             qPrintable(QString::fromUtf8(said.left(4000))));
    QCOMPARE(TestSupport::entries(in).size(), count);

    QVERIFY(QFile::remove(m_data + "/filler"));
    QVERIFY2(QTest::qWaitFor([&] { return TestSupport::entries(out).size() == count + 1; }, kTimeout),
             qPrintable(QString::number(TestSupport::entries(out).size())));
    for (const QString &name : TestSupport::entries(out)) {
        const quint64 number = jobNumber(name);
        QVERIFY2(number >= last && number <= last + count, qPrintable(name));
    }
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // mounts.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_BusyDestinationProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_busydestinationprogram.moc"
