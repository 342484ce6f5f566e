// A configurator run with two outputs, one for a folder on a full disk
// (tmpfs in a private mount namespace), run by the server program: In →
// PDF Enhancer → its result to OK (Data), its log to Logs (Log) on the
// full disk. Neither output stays placed, the job is parked whole with
// "No space left on device"; once the disk has room the operator's retry
// (the designer's RetryJobs) delivers each output once.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverdata.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_configuratorfulldiskprogram", nullptr};

using namespace FlowXml;

const QByteArray kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                        "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                        "trailer << /Root 1 0 R >>\n%%EOF\n";

// The items below `root` (hidden ones included) whose name holds `text`.
QStringList itemsWith(const QString &root, const QString &text)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(text))
            found << path;
    }
    return found;
}

} // namespace

class tst_ConfiguratorFullDiskProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoOutputsOneDiskFull();

private:
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString problemJob(const QString &name) const
    {
        return ServerData::itemBelow(m_appData + "/ProblemFiles", name);
    }

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
    QString m_disk;
    bool m_mounted = false;
};

void tst_ConfiguratorFullDiskProgram::initTestCase()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QVERIFY(m_root.isValid());
    m_disk = path("disk");
    QVERIFY(QDir().mkpath(m_disk));
    QVERIFY(ScripterTests::mountSmall(m_disk, 512));
    m_mounted = true;
    for (const QString &name : {QStringLiteral("In"), QStringLiteral("OK"), QStringLiteral("tools")})
        QVERIFY(QDir().mkpath(path(name)));
    QVERIFY(QDir().mkpath(m_disk + "/Logs"));
    const QString tool = path("tools") + "/pdfe";
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), tool));
    QVERIFY(TestSupport::writeFile(path("tools") + "/web.pec", "target"));
    const QString objects = folder(1, "In", path("In"))
        + element(2, "PDFEnhancer", "Enhance", field("Targets", path("tools") + "/web.pec"))
        + folder(3, "OK", path("OK")) + folder(4, "Logs", m_disk + "/Logs") + move(5, 1, 2)
        + trafficLight(6, 2, 3, "Data", true, true, false) + trafficLight(7, 2, 4, "Log", true, true, false);
    const QByteArray flow = flowFile(1, "Two outputs", objects, 7);
    const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                            {{"Processing/ScanInputFolderEverySeconds", "1"},
                                             {"Processing/ScanIntermFolderEverySeconds", "1"}});
    QVERIFY(!settings.isEmpty());
    const QString data = path("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    m_server.setOptions({QStringLiteral("-csv")});
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        const QByteArray user = "[General]\nFlowsToReactivate=1\n[PluginsInfo]\nPDFEnhancer\\ApplicationPath="
            + QFile::encodeName(tool) + "\n";
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml", flow)
            || !TestSupport::writeFile(m_appData + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (m_appData + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf", user))
            return QStringLiteral("The flow or the settings could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ConfiguratorFullDiskProgram::cleanupTestCase()
{
    if (ScripterTests::inPrivateMounts()) {
        const QString error = m_server.stop();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    if (m_mounted)
        ScripterTests::unmount(m_disk);
}

void tst_ConfiguratorFullDiskProgram::twoOutputsOneDiskFull()
{
    const QString textLog = m_appData + "/logs/ServerLog.txt";
    QVERIFY(ScripterTests::fill(m_disk, 0));
    QVERIFY(TestSupport::writeFile(path("In") + "/two.pdf", kPdf));
    QTRY_VERIFY2_WITH_TIMEOUT(!problemJob("two.pdf").isEmpty(), TestSupport::readFile(textLog).right(3000).constData(),
                              kTimeout);
    QCOMPARE(TestSupport::readFile(problemJob("two.pdf")), kPdf);
    QTRY_VERIFY2_WITH_TIMEOUT(ServerData::problemCause(m_appData, ServerData::prefixOf(problemJob("two.pdf")))
                                  .contains("No space left on device"),
                              TestSupport::readFile(textLog).right(3000).constData(), kTimeout);
    // Neither output stays placed, under its name or a hidden one.
    QCOMPARE(itemsWith(path("OK"), "two"), QStringList());
    QCOMPARE(itemsWith(m_disk + "/Logs", "two"), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(itemsWith(path("In"), "two").isEmpty(), kTimeout);

    // Room again, and the operator's retry: each output once.
    QVERIFY(QFile::remove(m_disk + "/filler"));
    SarocConnection designer(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                             QStringLiteral("127.0.0.1"), m_server.designerPort());
    bool answered = false;
    bool answer = false;
    connect(&designer, &SarocConnection::jobsRetried, this, [&](bool ok) {
        answered = true;
        answer = ok;
    });
    designer.retryJobs({problemJob("two.pdf")});
    QTRY_VERIFY_WITH_TIMEOUT(answered, kTimeout);
    QVERIFY(answer);
    QTRY_VERIFY2_WITH_TIMEOUT(itemsWith(path("OK"), "two").size() == 1 && itemsWith(m_disk + "/Logs", "two").size() == 1,
                              TestSupport::readFile(textLog).right(3000).constData(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(problemJob("two.pdf").isEmpty() && itemsWith(path("In"), "two").isEmpty(), kTimeout);
    // Later scans deliver nothing more.
    QVERIFY(TestSupport::writeFile(path("In") + "/after.pdf", kPdf));
    QTRY_VERIFY_WITH_TIMEOUT(itemsWith(path("OK"), "after").size() == 1, kTimeout);
    QCOMPARE(itemsWith(path("OK"), "two").size(), 1);
    QCOMPARE(itemsWith(m_disk + "/Logs", "two").size(), 1);
    QVERIFY(TestSupport::readFile(itemsWith(path("OK"), "two").first()).startsWith(kPdf));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // mounts.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_ConfiguratorFullDiskProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configuratorfulldiskprogram.moc"
