// A folder job whose items' names become one on the way out, run by the
// server program: through FTP send (a real FTP site) every item arrives
// with its bytes, or the job is kept with an error naming the clash; never
// does one item replace another.
#include "ftptestsupport.h"
#include "serverprogram.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

using FlowXml::field;

// LOMVARD_SERVICE_PROGRAM must be a string literal set by the build, because QStringLiteral takes
// nothing else.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_jobnamessendprogram", nullptr};

// Both names look the same on screen but differ as strings: the first has é as one code point and
// 10 characters, the second has e plus a combining accent and 12.
const QString kNfc = QStringLiteral("r\u00e9sum\u00e9.pdf");
const QString kNfd = QStringLiteral("re\u0301sume\u0301.pdf");

// The items of the folder job: relative path and bytes.
QList<QPair<QString, QByteArray>> jobItems()
{
    // Five pairs, each of which can fall together once names are cleaned, normalised or compared
    // without case. The last pair clashes in the folder name, not the file name. The log check for
    // five clashes depends on this count.
    const QStringList names{"a*b.pdf", "a?b.pdf", "co:lon.pdf", "co_lon.pdf", kNfc, kNfd,
                            "Report.pdf", "report.pdf", "Sub/x.pdf", "sub/x.pdf"};
    QList<QPair<QString, QByteArray>> items;
    // Each file carries its own name as content, for example "%PDF-1.4 a*b.pdf", so no two items
    // have equal bytes and a replaced item shows up as a missing entry even when the files were
    // renamed.
    for (const QString &name : names)
        items.append({name, "%PDF-1.4 " + name.toUtf8()});
    return items;
}

// The bytes of every file below `root`, sorted.
QList<QByteArray> contentsBelow(const QString &root)
{
    QList<QByteArray> contents;
    // A root that does not exist gives an empty list, not an error.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        contents.append(TestSupport::readFile(it.next()));
    // QDirIterator promises no order, so both sides of a comparison must be sorted; duplicates
    // stay in and make lists unequal.
    std::sort(contents.begin(), contents.end());
    return contents;
}

} // namespace

class tst_JobNamesSendProgram : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void folderJobThroughFtpSend_data();
    void folderJobThroughFtpSend();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
};

// Runs after each data row, also when a failed check has returned early. All rows share m_server,
// so a program still running must end before the next row starts it again.
void tst_JobNamesSendProgram::cleanup()
{
    if (!m_server.waitForExit(0))
        m_server.stop();
}

void tst_JobNamesSendProgram::folderJobThroughFtpSend_data()
{
    // The value goes unchanged into the element's DuplicateLogic field, and "Fail" also selects
    // the second half of the test. The row's tag names its folder below m_root, so tags must be
    // unique and valid as folder names.
    QTest::addColumn<QString>("rule");
    QTest::newRow("add version number") << "Add version number";
    QTest::newRow("overwrite") << "Overwrite";
    QTest::newRow("fail") << "Fail";
}

void tst_JobNamesSendProgram::folderJobThroughFtpSend()
{
    QFETCH(QString, rule);
    QVERIFY(m_root.isValid());
    const QString base = m_root.filePath(QString::fromLatin1(QTest::currentDataTag()));
    const QString data = base + QStringLiteral("/data");
    const QString in = base + QStringLiteral("/In");
    // The job is built outside the input folder, so that the server cannot pick it up half
    // written.
    const QString made = base + QStringLiteral("/made/job");
    QVERIFY(QDir().mkpath(in));
    QList<QByteArray> expected;
    for (const auto &[name, bytes] : jobItems()) {
        QVERIFY(TestSupport::writeFile(made + QLatin1Char('/') + name, bytes));
        expected.append(bytes);
    }
    std::sort(expected.begin(), expected.end());
    // On a file system that ignores case, Report.pdf and report.pdf would be one file and the
    // count would fall below 10; the row then ends here instead of failing later on the server's
    // result.
    QCOMPARE(contentsBelow(made).size(), expected.size()); // the disk holds every name

    FtpTest::Server site;
    QVERIFY(site.port() != 0);
    const QString ftp = field("FTPServer", FtpTest::kHost) + field("FTPPort", QString::number(site.port()))
        + field("FTPLogin", FtpTest::kUser) + field("FTPPassword", FtpTest::kPassword)
        + field("FTPPassive", "Yes") + field("FTPTransferMode", "Yes");
    const QString objects = FlowXml::folder(1, "In", in)
        + FlowXml::element(2, "FTPSend", "Outbox",
                           ftp + field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
                               + field("DuplicateLogic", rule))
        + FlowXml::move(3, 1, 2);
    // Intervals of 1 keep the wait for the scans short, well within the timeout of the checks
    // below.
    const QByteArray settings = FlowXml::preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                                     {{"Processing/ScanInputFolderEverySeconds", "1"},
                                                      {"Processing/ScanIntermFolderEverySeconds", "1"},
                                                      {"Processing/ProcessFileOnlyAfterSeconds", "1"}});
    QVERIFY(!settings.isEmpty());
    const QString appData = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    // The callback fills the data root and returns an empty string on success. The flow number has
    // to agree in three places: Flow_1.xml, the first argument of flowFile and FlowsToReactivate.
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(appData + "/flows/Flow_1.xml", FlowXml::flowFile(1, "Sending", objects, 3))
            || !TestSupport::writeFile(appData + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (appData + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The data root could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One rename within the same base folder makes the whole job appear at once, and only after
    // the server has started.
    QVERIFY(QDir().rename(made, in + QStringLiteral("/job")));

    const QString sent = site.path(QStringLiteral("out/job"));
    if (rule != QLatin1String("Fail")) {
        // Every item's bytes on the site, each under a name of its own.
        QVERIFY2(QTest::qWaitFor([&] { return contentsBelow(sent) == expected; }, ServerProgram::kTimeout),
                 qPrintable(TestSupport::tree(site.path(QStringLiteral("out"))).join(QLatin1Char('|'))));
        QCOMPARE(m_server.stop(), QString());
        // One message at least for each of the five pairs in jobItems().
        QVERIFY(ServerProgram::loggedCount(appData, QStringLiteral("%would have one name%")) >= 5);
        return;
    }
    // The job fails whole, naming the clash, and nothing of it is sent.
    QVERIFY(QTest::qWaitFor(
        [&] { return ServerProgram::loggedCount(appData, QStringLiteral("%would have one name%")) > 0; },
        ServerProgram::kTimeout));
    // With the program stopped, nothing more can reach the site after the check that follows.
    QCOMPARE(m_server.stop(), QString());
    QCOMPARE(contentsBelow(site.path(QStringLiteral("out"))), QList<QByteArray>());
    // The job is kept: every item's bytes are still on this side.
    QList<QByteArray> kept;
    // The search covers the whole base folder, since the job may lie in the input folder or
    // anywhere in the data root. The prefix filters out the server's own files, and the sorted
    // order survives the filter, so a lost item and a second copy both fail the comparison.
    for (const QByteArray &bytes : contentsBelow(base))
        if (bytes.startsWith("%PDF-1.4 "))
            kept.append(bytes);
    QCOMPARE(kept, expected);
}

QTEST_GUILESS_MAIN(tst_JobNamesSendProgram)
#include "tst_jobnamessendprogram.moc"
