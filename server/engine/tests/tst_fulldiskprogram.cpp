// Jobs on disks that fill, run by the server program: a small file system
// of the test's own (tmpfs in a private mount namespace) that fills and is
// given space again. No job is lost or split on the way, and the log says
// what happened.
#include "fulldiskfixture.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_fulldiskprogram", nullptr};

using namespace FlowXml;

} // namespace

class tst_FullDiskProgram : public FullDiskFixture
{
    Q_OBJECT
public:
    tst_FullDiskProgram() : FullDiskFixture(kArguments) {}

private slots:
    void initTestCase();
    void cleanup();
    void twoBranchesOnAFullDisk();
    void overwriteOnAFullDisk();
    void fullDataRootIsNamed();
    void problemJobsFolderFull();
    void failedJobWaitsForProblemJobsFolder();
};

void tst_FullDiskProgram::initTestCase()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QVERIFY(m_root.isValid());
}

void tst_FullDiskProgram::cleanup()
{
    endServerAndMounts();
}

// In -> Out1 and In -> Out2, all three on one small disk. The copy for the
// second connection can't be made while the disk is full: the job stays
// in In and the log names it and the connection; once the disk has space
// again every job reaches both folders, each once.
void tst_FullDiskProgram::twoBranchesOnAFullDisk()
{
    const QString disk = m_root.filePath("disk");
    QVERIFY(mountSmall(disk, 1024));
    for (const char *name : {"In", "Out1", "Out2", "stage"})
        QVERIFY(QDir().mkpath(disk + "/" + name));
    const QString objects = folder(1, "In", disk + "/In") + folder(2, "Out1", disk + "/Out1")
        + folder(3, "Out2", disk + "/Out2") + move(4, 1, 2) + move(5, 1, 3);
    QString error = startServer("branches data", flowXml("Two branches", 5, objects),
                                {{"ErrorHandling/RetryUnreachableFolder", "1"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The jobs are written first, then the disk is filled, then they are
    // dropped into In (a rename needs no space): each copy fails.
    const QStringList names{"first.bin", "second.bin"};
    for (const QString &name : names)
        QVERIFY(TestSupport::writeFile(disk + "/stage/" + name, QByteArray(64 * 1024, name.at(0).toLatin1())));
    QVERIFY(ScripterTests::fill(disk, 0));
    for (const QString &name : names)
        QVERIFY(QFile::rename(disk + "/stage/" + name, disk + "/In/" + name));

    // Each job is named with the connection it could not be copied for,
    // and the system's reason.
    for (const QString &name : names) {
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QString &row : logged("error", "Job '%4' can't be copied for the connection%"))
                             if (row.contains(name) && row.contains("Out") && row.contains("No space left on device"))
                                 return true;
                         return false;
                     },
                     kTimeout),
                 qPrintable(TestSupport::tree(disk).join(", ")));
    }
    // Nothing has gone on meanwhile: neither branch was made.
    for (const QString &name : names) {
        QCOMPARE(itemsBelow(disk + "/Out1", name), QStringList());
        QCOMPARE(itemsBelow(disk + "/Out2", name), QStringList());
        QCOMPARE(itemsBelow(disk + "/In", name).size(), 1);
    }

    // Space again: at the next retry each job reaches both folders, whole.
    QVERIFY(QFile::remove(disk + "/filler"));
    for (const QString &name : names) {
        for (const char *out : {"Out1", "Out2"}) {
            const QString where = disk + "/" + out;
            QVERIFY2(QTest::qWaitFor([&] { return itemsBelow(where, name).size() == 1; }, 3 * kTimeout),
                     qPrintable(name + " in " + out + ": " + TestSupport::tree(disk).join(", ")));
            QCOMPARE(TestSupport::readFile(itemsBelow(where, name).first()),
                     QByteArray(64 * 1024, name.at(0).toLatin1()));
        }
    }
    QVERIFY(QTest::qWaitFor([&] { return TestSupport::entries(disk + "/In").isEmpty(); }, kTimeout));
    QVERIFY(itemsBelow(appData() + "/ProblemFiles", names.first()).isEmpty());
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// An end folder that strips the prefix and overwrites a file of the same
// name, on a full disk: the old file stays and no overwrite is reported
// while the move fails; once there is space the new file takes the old
// one's place, and that is reported once.
void tst_FullDiskProgram::overwriteOnAFullDisk()
{
    const QString disk = m_root.filePath("end disk");
    const QString in = m_root.filePath("overwrite in");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(mountSmall(disk, 512));
    QVERIFY(QDir().mkpath(disk + "/Out"));
    const QByteArray older(8 * 1024, 'o');
    const QByteArray newer(64 * 1024, 'n');
    QVERIFY(TestSupport::writeFile(disk + "/Out/old.bin", older));
    QVERIFY(ScripterTests::fill(disk, 0));
    const QString objects = folder(1, "In", in)
        + folder(2, "Out", disk + "/Out", field("StripUnikName", "Yes") + field("DuplicateLogic", "Overwrite"))
        + move(3, 1, 2);
    QString error = startServer("overwrite data", flowXml("Overwrite", 3, objects), {{"ErrorHandling/RetryUnreachableFolder", "1"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString overwritten = "A file with the same name existed and has been overwritten by the new file '%1'";
    QVERIFY(TestSupport::writeFile(in + "/old.bin", newer));

    QVERIFY2(QTest::qWaitFor([&] { return !logged("error", "Failed to move job to folder %").isEmpty(); },
                             kTimeout),
             qPrintable(TestSupport::tree(disk).join(", ")));
    QCOMPARE(TestSupport::readFile(disk + "/Out/old.bin"), older);
    QCOMPARE(logged("warning", overwritten), QStringList());

    QVERIFY(QFile::remove(disk + "/filler"));
    QVERIFY2(QTest::qWaitFor([&] { return TestSupport::readFile(disk + "/Out/old.bin") == newer; }, 2 * kTimeout),
             qPrintable(TestSupport::tree(disk).join(", ")));
    QVERIFY(QTest::qWaitFor([&] { return !logged("warning", overwritten).isEmpty(); }, kTimeout));
    QCOMPARE(logged("warning", overwritten).size(), 1);
    QCOMPARE(TestSupport::entries(disk + "/Out"), QStringList({"old.bin"}));
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// In -> "PDF only" -> Out, the problem jobs folder on a full disk: the
// jobs no connection takes can't be parked; they stay in In, the log says
// why, and once the disk has space each is parked.
void tst_FullDiskProgram::problemJobsFolderFull()
{
    const QString in = m_root.filePath("filter in");
    const QString out = m_root.filePath("filter out");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    const QString pdfOnly = "<Object Id=\"3\" Class=\"connection\"><Fields>" + field("Type", "Filter")
        + field("Name", "PDF only") + field("Sourceobject", "1") + field("Destobject", "2")
        + field("Hold", "No")
        + "<IncludeMask Subtype=\"types\">"
        + QStringLiteral("<ValueDescription Type=\"types\"><Value patterns=\"*.pdf\">*.pdf</Value></ValueDescription>")
              .toHtmlEscaped()
        + "</IncludeMask></Fields></Object>";
    const QString objects = folder(1, "In", in) + folder(2, "Out", out) + pdfOnly;
    const QString data = "problem data";
    const QString problems = m_root.filePath(data) + "/systemdata/Tamsel Software/Lomvard Server/ProblemFiles";
    QVERIFY(mountSmall(problems, 256));
    QVERIFY(ScripterTests::fill(problems, 0));
    QString error = startServer(data, flowXml("Filter", 3, objects), {{"ErrorHandling/RetryUnreachableFolder", "1"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList names{"a.txt", "b.txt", "c.txt"};
    for (const QString &name : names)
        QVERIFY(TestSupport::writeFile(in + "/" + name, QByteArray(32 * 1024, name.at(0).toLatin1())));

    // Each is named with the system's reason, and stays in In.
    const QString cause = "File or folder '%4' in folder '%3' can't be moved to the problem jobs folder: %1";
    for (const QString &name : names) {
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QString &row : logged("error", cause))
                             if (row.contains(name) && row.contains("No space left on device"))
                                 return true;
                         return false;
                     },
                     kTimeout),
                 qPrintable(logged("error", "%").join("\n")));
        QCOMPARE(itemsBelow(in, name).size(), 1);
    }

    // Space again: at the next try each is parked, whole.
    QVERIFY(QFile::remove(problems + "/filler"));
    for (const QString &name : names) {
        QVERIFY2(QTest::qWaitFor([&] { return itemsBelow(problems, name).size() == 1; }, 2 * kTimeout),
                 qPrintable(name + ": " + TestSupport::tree(in).join(", ")));
        QCOMPARE(TestSupport::readFile(itemsBelow(problems, name).first()),
                 QByteArray(32 * 1024, name.at(0).toLatin1()));
    }
    QVERIFY(QTest::qWaitFor([&] { return TestSupport::entries(in).isEmpty(); }, kTimeout));
    QCOMPARE(TestSupport::entries(out), QStringList());
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// In -> Uncompress -> Out, a ".zip" that is no archive, the problem jobs
// folder on a full disk: the failed job can't be parked; it stays in the
// element's folder, the log says why, and once the disk has space it is
// parked, whole.
void tst_FullDiskProgram::failedJobWaitsForProblemJobsFolder()
{
    const QString in = m_root.filePath("unzip in");
    const QString out = m_root.filePath("unzip out");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    const QString uncompress = QStringLiteral("<Object Id=\"2\" Class=\"object\"><Fields>")
        + field("Type", "Uncompress") + field("Name", "Uncompress") + field("Xpos", "0")
        + field("Ypos", "0") + "</Fields></Object>";
    const QString objects = folder(1, "In", in) + uncompress + folder(3, "Out", out) + move(4, 1, 2)
        + move(5, 2, 3);
    const QString data = "failed data";
    const QString problems = m_root.filePath(data) + "/systemdata/Tamsel Software/Lomvard Server/ProblemFiles";
    QVERIFY(mountSmall(problems, 256));
    QVERIFY(ScripterTests::fill(problems, 0));
    QString error = startServer(data, flowXml("Unzip", 5, objects), {{"ErrorHandling/RetryUnreachableFolder", "1"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString name = "broken.zip";
    const QByteArray bytes(32 * 1024, 'x');
    QVERIFY(TestSupport::writeFile(in + "/" + name, bytes));

    const QString cause = "File or folder '%4' in folder '%3' can't be moved to the problem jobs folder: %1";
    const auto causeLogged = [&](int times) {
        int found = 0;
        for (const QString &row : logged("error", cause))
            if (row.contains(name) && row.contains("No space left on device"))
                ++found;
        return found >= times;
    };
    QVERIFY2(QTest::qWaitFor([&] { return causeLogged(1); }, kTimeout),
             qPrintable(logged("error", "%").join("\n")));
    // Tried again at the next retry, and still there meanwhile. The retry
    // only tries the move: the archive is not taken apart again.
    QVERIFY2(QTest::qWaitFor([&] { return causeLogged(2); }, 2 * kTimeout),
             qPrintable(logged("error", "%").join("\n")));
    QCOMPARE(itemsBelow(m_root.filePath(data), name).size() + itemsBelow(in, name).size(), 1);
    QCOMPARE(logged("error", "Failed to uncompress file or folder: %").size(), 1);

    // Space again: at the next try it is parked, whole.
    QVERIFY(QFile::remove(problems + "/filler"));
    QVERIFY2(QTest::qWaitFor([&] { return itemsBelow(problems, name).size() == 1; }, 2 * kTimeout),
             qPrintable(TestSupport::tree(m_root.filePath(data)).join(", ")));
    QCOMPARE(TestSupport::readFile(itemsBelow(problems, name).first()), bytes);
    QCOMPARE(itemsBelow(m_root.filePath(data), name).size() + itemsBelow(in, name).size(), 1);
    QCOMPARE(TestSupport::entries(out), QStringList());
    QCOMPARE(logged("error", "Failed to uncompress file or folder: %").size(), 1);
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A data root on a full disk: the start ends, saying that the data root is
// full (not that the settings can't be loaded), with the system's reason.
void tst_FullDiskProgram::fullDataRootIsNamed()
{
    const QString data = m_root.filePath("full data");
    QVERIFY(mountSmall(data, 256));
    QVERIFY(ScripterTests::fill(data, 0));
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOMVARD_DATA_ROOT", data);
    server.setProcessEnvironment(environment);
    server.start(kProgram, {"-e"});
    QVERIFY(server.waitForFinished(kTimeout));
    const QString output = QString::fromLocal8Bit(server.readAllStandardError() + server.readAllStandardOutput());
    QCOMPARE(server.exitCode(), 1);
    QVERIFY2(output.contains(QStringLiteral("the data root '%1' is full").arg(data)), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("No space left on device")), qPrintable(output));
    QVERIFY2(!output.contains(QStringLiteral("settings can't be loaded")), qPrintable(output));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // mounts.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_FullDiskProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fulldiskprogram.moc"
