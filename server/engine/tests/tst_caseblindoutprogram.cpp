// A folder job delivered by the server program into an end folder on a disk
// that ignores the case of names and holds only names any disk holds
// (exFAT through FUSE, in a mount namespace of the test's own): every file
// of the job arrives with its bytes, case twins and names the disk can't
// hold under names of their own, instead of the job being parked with
// "File exists". A single file whose name that disk can't hold arrives
// under the name the job's files get there, with a warning naming both.
#include "serverprogram.h"
#include "core/files/tests/exfatdisk.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_caseblindoutprogram", nullptr};

using namespace FlowXml;

// The bytes of every file below `root`, sorted.
QList<QByteArray> contentsBelow(const QString &root)
{
    QList<QByteArray> contents;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        contents.append(TestSupport::readFile(it.next()));
    std::sort(contents.begin(), contents.end());
    return contents;
}

} // namespace

class tst_CaseBlindOutProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void folderJobArrivesWhole();
    void singleFileGetsAName_data();
    void singleFileGetsAName();

private:
    // Starts the server on the data root `data` with In -> Out (strips the
    // prefix); empty on success, else the reason.
    QString start(const QString &data, const QString &in, const QString &out);

    QTemporaryDir m_root;
    ServerProgram m_server;
    ExfatDisk m_exfat;
    QString m_disk; // the exFAT disk's folder
};

void tst_CaseBlindOutProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString why = m_exfat.mount(m_root.path());
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    m_disk = m_exfat.folder();
}

void tst_CaseBlindOutProgram::cleanupTestCase()
{
    if (!m_server.waitForExit(0))
        m_server.stop();
    m_exfat.unmount();
}

QString tst_CaseBlindOutProgram::start(const QString &data, const QString &in, const QString &out)
{
    const QString objects = folder(1, QStringLiteral("In"), in)
        + folder(2, QStringLiteral("Out"), out, field(QStringLiteral("StripUnikName"), QStringLiteral("Yes")))
        + move(3, 1, 2);
    const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                            {{"Processing/ScanInputFolderEverySeconds", "1"},
                                             {"Processing/ScanIntermFolderEverySeconds", "1"},
                                             {"Processing/ProcessFileOnlyAfterSeconds", "1"}});
    if (settings.isEmpty())
        return QStringLiteral("A preference is missing");
    const QString appData = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    return m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(appData + "/flows/Flow_1.xml", flowFile(1, "Out", objects, 3))
            || !TestSupport::writeFile(appData + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (appData + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The data root could not be written");
        return QString();
    });
}

// A test that failed leaves no server running for the next.
void tst_CaseBlindOutProgram::cleanup()
{
    if (!m_server.waitForExit(0))
        m_server.stop();
}

void tst_CaseBlindOutProgram::folderJobArrivesWhole()
{
    const QString data = m_root.filePath("data");
    const QString in = m_root.filePath("In");
    const QString made = m_root.filePath("made/job");
    const QString out = m_disk + QStringLiteral("/Out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    QList<QByteArray> expected;
    for (const char *name : {"Report.pdf", "report.pdf", "Sub/x.pdf", "sub/x.pdf", "co:lon.pdf", "co_lon.pdf"}) {
        QVERIFY(TestSupport::writeFile(made + QLatin1Char('/') + QString::fromUtf8(name), "%PDF-1.4 " + QByteArray(name)));
        expected.append("%PDF-1.4 " + QByteArray(name));
    }
    std::sort(expected.begin(), expected.end());
    const QString error = start(data, in, out);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(QDir().rename(made, in + QStringLiteral("/job")));
    QVERIFY2(QTest::qWaitFor([&] { return contentsBelow(out + "/job") == expected; }, ServerProgram::kTimeout),
             qPrintable(TestSupport::tree(out).join(QLatin1Char('|'))));
    QCOMPARE(m_server.stop(), QString());
    const QString appData = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    QVERIFY(ServerProgram::loggedCount(appData, QStringLiteral("%would have one name%")) >= 3);
}

void tst_CaseBlindOutProgram::singleFileGetsAName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("asterisk and question mark") << QStringLiteral("a*b?.pdf");
    QTest::newRow("colon") << QStringLiteral("co:lon.pdf");
    QTest::newRow("quotes, angle brackets, bar") << QStringLiteral("q\"<x>|.pdf");
    QTest::newRow("backslash") << QStringLiteral("back\\slash.pdf");
    QTest::newRow("control character") << QStringLiteral("soh\x01.pdf");
}

// In -> Out on the exFAT disk, one file: it arrives whole under a name
// the disk holds, and the warning names both names.
void tst_CaseBlindOutProgram::singleFileGetsAName()
{
    QFETCH(QString, name);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString data = m_root.filePath("data-" + tag);
    const QString in = m_root.filePath("In-" + tag);
    const QString out = m_disk + QStringLiteral("/Out-") + tag;
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    const QString error = start(data, in, out);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray content = "%PDF-1.4 " + name.toUtf8();
    QVERIFY(TestSupport::writeFile(m_root.filePath("made-" + tag), content));
    QVERIFY(QDir().rename(m_root.filePath("made-" + tag), in + QLatin1Char('/') + name));
    QStringList arrived;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     arrived = QDir(out).entryList(QDir::Files | QDir::NoDotAndDotDot);
                     return arrived.size() == 1 && TestSupport::readFile(out + QLatin1Char('/') + arrived.first()) == content;
                 },
                 ServerProgram::kTimeout),
             qPrintable(arrived.join(QLatin1Char('|'))));
    QCOMPARE(QDir(in).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    const QString appData = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    QCOMPARE(m_server.stop(), QString());
    QCOMPARE(ServerProgram::loggedCount(appData, QStringLiteral("%can't hold the name%") + arrived.first() + "%"), 1);
    QCOMPARE(ServerProgram::loggedCount(appData, QStringLiteral("%No such file or directory%")), 0);
}

int main(int argc, char **argv)
{
    // Before any thread starts: the disk is the test's own.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_CaseBlindOutProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_caseblindoutprogram.moc"
