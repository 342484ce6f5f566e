// Archive and metadata tools run by the server program, flows written as
// the server writes its flow files:
//  - a folder job through XML pickup -> folder -> Export metadata -> Out
//    arrives in Out with its exported dataset;
//  - Uncompress on a small disk: a zip bomb is parked and leaves nothing
//    in the temporary folder, a cut archive holding archives is parked as
//    damaged, and each failure's message names its cause;
//  - Compress takes a job whose name already uses every byte a name can
//    have;
//  - an archive holding two entries of one name delivers both;
//  - two good archives unpacked at once that fit the small disk each alone
//    but not together: neither is parked, one waits for room (with a
//    warning) and is tried again, and both arrive whole.
#include "serverprogram.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/loggedrows.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_archivetoolsprogram", "-csv", nullptr};

using namespace FlowXml;

// A traffic-light connection with the fields the designer gives one that
// leaves Export metadata.
QString trafficLight(int id, int from, int to, const QString &carries)
{
    return connection(id, "TrafficLight", from, to,
                      field("TrafficType", carries) + field("DatasetName", "Log") + field("Success", "Yes")
                          + field("Warning", "Yes") + field("Error", "No"));
}

using TestSupport::tree;

// The first item below `root` whose name, without a job's prefix, is `name`.
QString itemBelow(const QString &root, const QString &name)
{
    const QRegularExpression prefixed(QStringLiteral("^(_[0-9A-Za-z]{5}_)?") + QRegularExpression::escape(name) + "$");
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (prefixed.match(QFileInfo(path).fileName()).hasMatch())
            return path;
    }
    return QString();
}

// A stored (uncompressed) zip archive of the entries, written by Python's
// zipfile, as a shop's tools write them.
QByteArray storedZip(const QList<QPair<QString, QByteArray>> &entries)
{
    QTemporaryDir dir;
    QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n");
    int i = 0;
    for (const auto &entry : entries) {
        const QString file = dir.filePath(QString::number(i++));
        TestSupport::writeFile(file, entry.second);
        script += QStringLiteral("z.write(%1, %2)\n").arg("'" + file + "'", "'" + entry.first + "'");
    }
    script += QStringLiteral("z.close()\n");
    const QString archive = dir.filePath("archive.zip");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    return TestSupport::readFile(archive);
}

// A zip bomb of overlapping entries: one deflated entry of `entrySize`
// zero bytes, referenced by `count` entries of the central directory.
QByteArray overlappingBomb(qint64 entrySize, int count)
{
    const QString script = QStringLiteral(
        "import sys, struct, zlib\n"
        "size = int(sys.argv[2]); count = int(sys.argv[3])\n"
        "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
        "data = b''\n"
        "chunk = bytes(1 << 20)\n"
        "crc = 0\n"
        "left = size\n"
        "while left > 0:\n"
        "    n = min(left, len(chunk)); data += c.compress(chunk[:n]); crc = zlib.crc32(chunk[:n], crc); left -= n\n"
        "data += c.flush()\n"
        "name = b'zeros0000.bin'\n"
        "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(data), size, len(name), 0) + name\n"
        "out = local + data\n"
        "cd = b''\n"
        "for i in range(count):\n"
        "    n = b'zeros%04d.bin' % i\n"
        "    cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(data), size, len(n), 0, 0, 0, 0, 0, 0) + n\n"
        "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(cd), len(out), 0)\n"
        "open(sys.argv[1], 'wb').write(out + cd + end)\n");
    QTemporaryDir dir;
    const QString archive = dir.filePath("bomb.zip");
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), script, archive, QString::number(entrySize), QString::number(count)});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    return TestSupport::readFile(archive);
}

} // namespace

class tst_ArchiveToolsProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportedMetadataArrivesWithTheJob();
    void failedExtractionIsParkedWithItsCause_data();
    void failedExtractionIsParkedWithItsCause();
    void longNameIsCompressed();
    void entriesOfOneNameArriveBoth();
    void hugeXmpPacketIsParked_data();
    void hugeXmpPacketIsParked();
    void archivesUnpackedAtOnceWaitForRoom();

private:
    QString problemJob(const QString &name) const { return itemBelow(m_appData + "/ProblemFiles", name); }
    // The problem cause ("ProblemMessage") of the ticket of the job `name`.
    QString problemCause(const QString &name) const;

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_data;
    QString m_appData;
    QString m_temp;
};

void tst_ArchiveToolsProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_data = m_root.filePath("data");
    m_appData = m_data + "/systemdata/Tamsel Software/Lomvard Server";
    for (const char *name : {"In", "Mid", "Out", "In2", "Out2", "In3", "Out3", "In4", "Mid4", "Out4", "In5", "Out5",
                             "In6", "Out6"})
        QVERIFY(QDir().mkpath(m_root.filePath(name)));
    // The server's temporary folder on a disk of 24 MiB: an extraction that
    // would fill it must stop first.
    m_temp = m_appData + "/temp";
    QVERIFY(QDir().mkpath(m_temp));
    if (ScripterTests::inPrivateMounts())
        QVERIFY(ScripterTests::mountSmall(m_temp, 24 * 1024));

    const QString pickup =
        field("MetadataDatasetName", "Xml") + field("MetadataPickupMode", "Metadata in job folder asset")
        + field("MetadataFileFilters", "<ValueDescription Type=\"filepatterns\"><Value>*.xml</Value></ValueDescription>")
        + field("MetadataSearchDepth", "1");
    const QString exporter = field("MetadataDatasetName", "Xml") + field("MetadataFilenameBody", "#jobname#")
        + field("MetadataFilenameExtension", "#datamodel#");
    // In -> XML pickup -> Mid -> Export metadata -> Out (data and log), and
    // the same from In4 with a plain move connection to Out4, which takes
    // nothing of a traffic-light element.
    const QString metadata = folder(1, "In", m_root.filePath("In"))
        + element(2, "XMLPickup", "XML pickup", pickup) + folder(3, "Mid", m_root.filePath("Mid"))
        + element(4, "ExportMetadata", "Export metadata", exporter)
        + folder(5, "Out", m_root.filePath("Out")) + move(6, 1, 2) + move(7, 2, 3) + move(8, 3, 4)
        + trafficLight(9, 4, 5, "Data") + trafficLight(10, 4, 5, "Log")
        + folder(11, "In4", m_root.filePath("In4")) + element(12, "XMLPickup", "XML pickup 4", pickup)
        + folder(13, "Mid4", m_root.filePath("Mid4"))
        + element(14, "ExportMetadata", "Export metadata 4", exporter)
        + folder(15, "Out4", m_root.filePath("Out4")) + move(16, 11, 12) + move(17, 12, 13)
        + move(18, 13, 14) + move(19, 14, 15);
    const QString archives = folder(1, "In2", m_root.filePath("In2"))
        + element(2, "Uncompress", "Uncompress", QString()) + folder(3, "Out2", m_root.filePath("Out2"))
        + move(4, 1, 2) + move(5, 2, 3) + folder(6, "In3", m_root.filePath("In3"))
        + element(7, "Compress", "Compress", field("CompressLevel", "Yes"))
        + folder(8, "Out3", m_root.filePath("Out3")) + move(9, 6, 7) + move(10, 7, 8);
    // In5 -> XMP pickup (metadata embedded in the asset) -> Out5.
    const QString xmp = folder(1, "In5", m_root.filePath("In5"))
        + element(2, "XMPPickup", "XMP pickup",
                  field("MetadataDatasetName", "Xmp") + field("MetadataPickupMode", "Metadata embedded in asset")
                      + field("SynchronizeExifFields", "No"))
        + folder(3, "Out5", m_root.filePath("Out5")) + move(4, 1, 2) + move(5, 2, 3);
    // In6 -> Uncompress -> Out6, for archives unpacked at once.
    const QString room = folder(1, "In6", m_root.filePath("In6"))
        + element(2, "Uncompress", "Uncompress 6", QString()) + folder(3, "Out6", m_root.filePath("Out6"))
        + move(4, 1, 2) + move(5, 2, 3);
    const QString records = m_data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    const QString error = m_server.start(kProgram, m_data, kArguments, [&] {
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml",
                                    flowFile(1, "Metadata export", metadata, 19))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_2.xml",
                                       flowFile(2, "Archives", archives, 10))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_3.xml", flowFile(3, "Embedded XMP", xmp, 5))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_4.xml", flowFile(4, "Room", room, 5))
            || !TestSupport::writeFile(records, "[General]\nFlowsToReactivate=\"1;2;3;4\"\n"))
            return QStringLiteral("The flows could not be written");
        // Two extractions may run at once; a job waiting for room is tried
        // again after a minute.
        const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                                {{"ErrorHandling/RetryUnreachableFolder", "1"},
                                                 {"Processing/ConcurrentExternalProcesses", "2"}});
        if (settings.isEmpty() || !TestSupport::writeFile(m_appData + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(m_data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (m_appData + "/settings").toUtf8() + "\n"))
            return QStringLiteral("The preferences could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ArchiveToolsProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QString tst_ArchiveToolsProgram::problemCause(const QString &name) const
{
    const QRegularExpression cause(QStringLiteral("ProblemMessage=\"([^\"]*)\""));
    QDirIterator it(m_appData + "/tickets", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString text = QString::fromUtf8(TestSupport::readFile(it.next()));
        if (text.contains(name)) {
            const QString found = cause.match(text).captured(1);
            if (!found.isEmpty())
                return found;
        }
    }
    return QString();
}

void tst_ArchiveToolsProgram::exportedMetadataArrivesWithTheJob()
{
    const QByteArray asset = "%PDF-1.4 asset of the job";
    const QByteArray meta = "<?xml version=\"1.0\"?><order><customer>Kunde</customer></order>";
    for (const QString &name : {QStringLiteral("job_ok"), QStringLiteral("job_moved")}) {
        const QString job = m_root.filePath(name);
        QVERIFY(QDir().mkpath(job));
        QVERIFY(TestSupport::writeFile(job + "/asset.pdf", asset));
        QVERIFY(TestSupport::writeFile(job + "/meta.xml", meta));
    }
    QVERIFY(QDir().rename(m_root.filePath("job_ok"), m_root.filePath("In/job_ok")));
    QVERIFY(QDir().rename(m_root.filePath("job_moved"), m_root.filePath("In4/job_moved")));

    const QString out = m_root.filePath("Out");
    QTRY_VERIFY2_WITH_TIMEOUT(tree(out).size() >= 4 || !problemJob("job_ok").isEmpty(),
                              qPrintable(tree(out).join(", ")), 60000);
    QVERIFY2(problemJob("job_ok").isEmpty(), qPrintable(problemCause("job_ok")));
    const QString arrived = itemBelow(out, "job_ok");
    QVERIFY2(QFileInfo(arrived).isDir(), qPrintable(tree(out).join(", ")));
    QCOMPARE(TestSupport::readFile(arrived + "/asset.pdf"), asset);
    QCOMPARE(TestSupport::readFile(arrived + "/meta.xml"), meta);
    const QString exported = itemBelow(out, "job_ok.xml");
    QVERIFY2(!exported.isEmpty(), qPrintable(tree(out).join(", ")));
    QCOMPARE(TestSupport::readFile(exported), meta);
    QVERIFY(tree(m_root.filePath("In")).isEmpty());
    QVERIFY(tree(m_root.filePath("Mid")).isEmpty());

    // A connection that takes nothing: the job is kept in the problem jobs
    // with the reason, never removed.
    QTRY_VERIFY_WITH_TIMEOUT(!problemJob("job_moved").isEmpty(), 60000);
    QCOMPARE(TestSupport::readFile(problemJob("job_moved") + "/asset.pdf"), asset);
    QTRY_VERIFY_WITH_TIMEOUT(problemCause("job_moved").contains("No outgoing connection accepts this job"), 30000);
    QVERIFY(tree(m_root.filePath("Out4")).isEmpty());
}

void tst_ArchiveToolsProgram::failedExtractionIsParkedWithItsCause_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("needsSmallDisk");

    const QByteArray inner = storedZip({{"inner.txt", "inner text"}});
    const QByteArray mid = storedZip({{"inner.zip", inner}, {"mid.txt", "mid text"}});
    const QByteArray nested = storedZip({{"mid.zip", mid}, {"outer.txt", "outer text"}});
    QVERIFY(!nested.isEmpty());
    // Cut where the inner archive lies whole, with its own end record.
    const qsizetype innerEnd = nested.indexOf(inner) + inner.size();
    QVERIFY(innerEnd > inner.size());
    QTest::newRow("cut archive of archives") << "nested.zip" << nested.left(innerEnd + 10)
                                             << "the zip archive is damaged: it does not end" << false;
    QTest::newRow("not an archive") << "letter.zip" << QByteArray("Dear customer, this is no archive.")
                                    << "the zip archive is damaged" << false;
    QByteArray wrongDirectory = storedZip({{"a.txt", "a"}});
    wrongDirectory[wrongDirectory.size() - 6] = char(0x7F); // the directory's place, past the end
    QTest::newRow("directory elsewhere") << "elsewhere.zip" << wrongDirectory
                                         << "the zip archive is damaged: its central directory" << false;
    // A mail file cut inside its attachment: the cause names what is
    // broken, not only that the message can't be read.
    const QByteArray cutMail = "From: a@example.com\r\nTo: b@example.com\r\nSubject: files\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
                               "--XYZ\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                               "--XYZ\r\nContent-Type: application/pdf\r\n"
                               "Content-Disposition: attachment; filename=\"y.pdf\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
    QTest::newRow("mail cut before its closing boundary")
        << "cut.eml" << cutMail
        << "the message can't be read: The message ends before the closing boundary" << false;
    const QByteArray bomb = overlappingBomb(qint64(8) << 20, 60);
    QVERIFY(!bomb.isEmpty());
    QTest::newRow("zip bomb") << "bomb_overlap.zip" << bomb
                              << "the zip archive unpacks to more than the " << true;
}

void tst_ArchiveToolsProgram::failedExtractionIsParkedWithItsCause()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, cause);
    QFETCH(bool, needsSmallDisk);
    if (needsSmallDisk && !ScripterTests::inPrivateMounts())
        QSKIP("needs a small disk of the test's own (private mounts)");

    QVERIFY(TestSupport::writeFile(m_root.filePath("In2/" + name), bytes));
    QTRY_VERIFY_WITH_TIMEOUT(!problemJob(name).isEmpty(), 60000);
    QCOMPARE(TestSupport::readFile(problemJob(name)), bytes);
    QVERIFY2(tree(m_root.filePath("Out2")).isEmpty(), qPrintable(tree(m_root.filePath("Out2")).join(", ")));
    // The job's own problem cause names what went wrong.
    QTRY_VERIFY_WITH_TIMEOUT(!problemCause(name).isEmpty(), 30000);
    const QString recorded = problemCause(name);
    QVERIFY2(recorded.contains("Failed to uncompress file or folder: " + cause), qPrintable(recorded));
    // Nothing of the extraction stays in the temporary folder.
    QStringList left;
    for (const QString &item : tree(m_temp)) {
        if (item.contains(QLatin1String("uncomprs")))
            left.append(item);
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
}

void tst_ArchiveToolsProgram::longNameIsCompressed()
{
    // 255 bytes: the input shortens it to take its prefix.
    const QString name = QString(251, QLatin1Char('D')) + ".pdf";
    const QByteArray bytes = "%PDF-1.4 long name";
    QVERIFY(TestSupport::writeFile(m_root.filePath("In3/" + name), bytes));
    const QString out = m_root.filePath("Out3");
    // What arrived under its own name (the hand-over's hidden items come and
    // go before it).
    const auto visible = [&] {
        QStringList names = tree(out);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString &name) { return name.startsWith(QLatin1Char('.')); }),
                    names.end());
        return names;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!visible().isEmpty() || !tree(m_appData + "/ProblemFiles").filter("DDD").isEmpty(),
                              qPrintable(problemCause("DDDD")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(tree(out).size(), 1, 60000);
    const QStringList arrived = tree(out);
    QCOMPARE(arrived.size(), 1);
    QVERIFY2(arrived.first().endsWith(".zip"), qPrintable(arrived.first()));
    QVERIFY(QFile::encodeName(arrived.first()).size() <= 255);
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                 "sys.stdout.buffer.write(z.read(z.namelist()[0]))\n"),
                  out + "/" + arrived.first()});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.readAllStandardOutput(), bytes);
}

void tst_ArchiveToolsProgram::entriesOfOneNameArriveBoth()
{
    // An archive holding two entries of one name, as tools that append
    // write it: both contents arrive, and the log names the one renamed.
    const QByteArray archive =
        storedZip({{"same.txt", "first text"}, {"other.txt", "other text"}, {"same.txt", "second text"}});
    QVERIFY(!archive.isEmpty());
    QVERIFY(TestSupport::writeFile(m_root.filePath("twice.zip"), archive));
    QVERIFY(QFile::rename(m_root.filePath("twice.zip"), m_root.filePath("In2/twice.zip")));
    const QString out = m_root.filePath("Out2");
    // Placed under its own name (a copy on its way has a hidden one).
    QTRY_VERIFY2_WITH_TIMEOUT(!itemBelow(out, "twice").isEmpty() || !problemJob("twice.zip").isEmpty(),
                              qPrintable(tree(out).join(", ")), 60000);
    QVERIFY2(problemJob("twice.zip").isEmpty(), qPrintable(problemCause("twice.zip")));
    const QString arrived = itemBelow(out, "twice");
    QVERIFY2(QFileInfo(arrived).isDir(), qPrintable(tree(out).join(", ")));
    QCOMPARE(TestSupport::readFile(arrived + "/same.txt"), QByteArray("first text"));
    QCOMPARE(TestSupport::readFile(arrived + "/same2.txt"), QByteArray("second text"));
    QCOMPARE(TestSupport::readFile(arrived + "/other.txt"), QByteArray("other text"));
    const QString renamed = QStringLiteral("Name '%1' of the archive can't be kept as it is and was extracted as '%4'");
    const auto warned = [&] {
        const QStringList rows = TestSupport::loggedRows(m_appData + "/logs/ServerLogs.db3", "warning", renamed);
        return std::any_of(rows.cbegin(), rows.cend(), [&](const QString &row) {
            return row.startsWith(renamed + "|same.txt|") && row.endsWith("twice.zip|same2.txt");
        });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(warned(), qPrintable(TestSupport::loggedRows(m_appData + "/logs/ServerLogs.db3",
                                                                       "warning", "%").join('\n')),
                              30000);
    QVERIFY(QTest::qWaitFor([&] { return tree(m_root.filePath("In2")).isEmpty(); }, 30000));
    QVERIFY(QDir(arrived).removeRecursively());
}

// The peak resident memory of the server program (a child of this test),
// in KiB; -1 when it is not found.
qint64 serverPeakKiB()
{
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : processes) {
        const QString status = QString::fromUtf8(TestSupport::readFile("/proc/" + pid + "/status"));
        if (!status.contains(QStringLiteral("\nPPid:\t%1\n").arg(QCoreApplication::applicationPid()))
            || !status.startsWith(QLatin1String("Name:\tLomvard_Service")))
            continue;
        const QRegularExpressionMatch peak = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(status);
        if (peak.hasMatch())
            return peak.captured(1).toLongLong();
    }
    return -1;
}

void tst_ArchiveToolsProgram::hugeXmpPacketIsParked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("smallFirst"); // bytes of a small packet before the huge one; 0: none
    QTest::addColumn<int>("hugeMB");
    QTest::newRow("one packet of 100 MB") << "huge.dat" << 0 << 100;
    QTest::newRow("2 KB, then 150 MB") << "second.dat" << 2048 << 150;
}

void tst_ArchiveToolsProgram::hugeXmpPacketIsParked()
{
    // A packet of 100 MB or more in a file of a format the toolkit scans
    // raw, alone or after a small one.
    QFETCH(QString, name);
    QFETCH(int, smallFirst);
    QFETCH(int, hugeMB);
    const QByteArray head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    const QByteArray tail = "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    QByteArray body = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
    const QByteArray item = "<rdf:li>keyword</rdf:li>";
    const auto packet = [&](qint64 bytes) {
        return head + body + item.repeated(int(qMax<qint64>(1, bytes / item.size()))) + tail;
    };
    QByteArray content = "DATA";
    if (smallFirst > 0)
        content += packet(smallFirst) + "GAP";
    content += packet(qint64(hugeMB) << 20) + "END";
    QVERIFY(TestSupport::writeFile(m_root.filePath(name), content));
    content.clear();
    QVERIFY(QFile::rename(m_root.filePath(name), m_root.filePath("In5/" + name)));
    QTRY_VERIFY_WITH_TIMEOUT(!problemJob(name).isEmpty() || !itemBelow(m_root.filePath("Out5"), name).isEmpty(),
                             120000);
    QVERIFY2(!problemJob(name).isEmpty(), qPrintable(tree(m_root.filePath("Out5")).join(", ")));
    QTRY_VERIFY_WITH_TIMEOUT(problemCause(name).contains("larger than"), 30000);
    const qint64 peak = serverPeakKiB();
    QVERIFY(peak > 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' own memory (shadow, quarantine) would count here too.
    QVERIFY2(peak < 300 * 1024, qPrintable(QString::number(peak)));
#endif
}

void tst_ArchiveToolsProgram::archivesUnpackedAtOnceWaitForRoom()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("needs a small disk of the test's own (private mounts)");
    // Two archives of 13 MiB each (whole pages, as the disk counts them,
    // in many entries so that their extractions overlap): each alone fits
    // the 24 MiB disk, both together do not.
    const int entries = 3328;
    const auto content = [](int archive, int entry) {
        QByteArray bytes = QByteArray::number(archive) + '-' + QByteArray::number(entry) + '\n';
        bytes += QByteArray(4096 - bytes.size(), char('a' + (entry + archive) % 26));
        return bytes;
    };
    // Written by Python's zipfile, stored, the same bytes as content().
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "archive = int(sys.argv[2]); name = sys.argv[3]; count = int(sys.argv[4])\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
        "for entry in range(count):\n"
        "    head = b'%d-%d\\n' % (archive, entry)\n"
        "    z.writestr('%s/f%d.txt' % (name, entry), head + bytes([97 + (entry + archive) % 26]) * (4096 - len(head)))\n"
        "z.close()\n");
    QStringList names;
    for (int archive = 0; archive < 2; ++archive) {
        const QString name = QStringLiteral("room%1").arg(archive);
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, m_root.filePath(name + ".zip"),
                                                 QString::number(archive), name, QString::number(entries)});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        names << name;
    }
    // Both in one scan of the folder.
    for (const QString &name : std::as_const(names))
        QVERIFY(QFile::rename(m_root.filePath(name + ".zip"), m_root.filePath("In6/" + name + ".zip")));

    const QString out = m_root.filePath("Out6");
    const auto arrived = [&] {
        for (const QString &name : std::as_const(names)) {
            const QString item = itemBelow(out, name);
            if (item.isEmpty() || QDir(item).entryList(QDir::Files).size() != entries)
                return false;
        }
        return true;
    };
    const auto parked = [&] {
        for (const QString &name : std::as_const(names)) {
            if (!problemJob(name + ".zip").isEmpty())
                return true;
        }
        return false;
    };
    // One of them waits for the retry a minute later.
    QVERIFY2(QTest::qWaitFor([&] { return arrived() || parked(); }, 3 * kTimeout),
             qPrintable(tree(out).join(", ")));
    QVERIFY2(!parked(), qPrintable(problemCause("room0.zip") + " / " + problemCause("room1.zip")));
    for (int archive = 0; archive < 2; ++archive) {
        const QString item = itemBelow(out, names.at(archive));
        for (int entry = 0; entry < entries; entry += 97)
            QCOMPARE(TestSupport::readFile(item + QStringLiteral("/f%1.txt").arg(entry)), content(archive, entry));
        QCOMPARE(TestSupport::readFile(item + QStringLiteral("/f%1.txt").arg(entries - 1)),
                 content(archive, entries - 1));
    }
    const QString waits = QStringLiteral("Job '%4' waits for room in folder '%3' to be uncompressed: %1; it is "
                                         "tried again after the retry interval of unreachable folders");
    const QStringList warned = TestSupport::loggedRows(m_appData + "/logs/ServerLogs.db3", "warning", waits);
    QVERIFY2(!warned.isEmpty(), qPrintable(TestSupport::loggedRows(m_appData + "/logs/ServerLogs.db3", "warning",
                                                                   "%").join('\n')));
    for (const QString &row : warned) {
        QVERIFY2(row.contains("room0.zip") || row.contains("room1.zip"), qPrintable(row));
        // The system's reason: what others still will write, the disk's
        // free space, or a write that found the disk full.
        QVERIFY2(row.contains("other extractions under way") || row.contains("the disk has free now")
                     || row.contains("No space left on device"),
                 qPrintable(row));
    }
    for (const QString &row : TestSupport::loggedRows(m_appData + "/logs/ServerLogs.db3", "error",
                                                      "Failed to uncompress%"))
        QVERIFY2(!row.contains("room0") && !row.contains("room1"), qPrintable(row));
    QVERIFY(QTest::qWaitFor([&] { return tree(m_root.filePath("In6")).isEmpty(); }, kTimeout));
}

int main(int argc, char **argv)
{
    ScripterTests::enterPrivateMounts();
    QCoreApplication app(argc, argv);
    tst_ArchiveToolsProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_archivetoolsprogram.moc"
