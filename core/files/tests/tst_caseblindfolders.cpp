// A folder job copied onto a disk that ignores the case of names and holds
// only names any disk holds (exFAT through FUSE, in a mount namespace of
// the test's own): its entries whose names that disk holds as one each
// arrive with their bytes under names of their own, with a warning naming
// both, where the copy would stop with "File exists" naming no entry.
#include "core/files/filehandler.h"
#include "core/files/tests/recordinglog.h"
#include "core/files/tests/exfatdisk.h"
#include "tests/support/files.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace DVCore;

class tst_CaseBlindFolders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void folderJobOntoTheDisk_data();
    void folderJobOntoTheDisk();

private:
    QTemporaryDir m_root;
    ExfatDisk m_exfat;
    QString m_disk; // the exFAT disk's folder
};

void tst_CaseBlindFolders::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString why = m_exfat.mount(m_root.path());
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    m_disk = m_exfat.folder();
    QVERIFY(JobNames::folderIgnoresCase(m_disk));
    QVERIFY(!JobNames::folderIgnoresCase(m_root.path()));
}

void tst_CaseBlindFolders::cleanupTestCase()
{
    m_exfat.unmount();
}

void tst_CaseBlindFolders::folderJobOntoTheDisk_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("warnings");
    QTest::newRow("case twins") << QStringList{"Report.pdf", "report.pdf", "REPORT.pdf"} << 2;
    QTest::newRow("folders of one name") << QStringList{"Sub/x.pdf", "sub/x.pdf"} << 1;
    QTest::newRow("names the disk can't hold")
        << QStringList{"a*b.pdf", "a?b.pdf", "co:lon.pdf", "co_lon.pdf", "c\x01t.pdf"} << 2;
    QTest::newRow("composed and decomposed")
        << QStringList{QString::fromUtf8("caf\xC3\xA9.pdf"), QString::fromUtf8("cafe\xCC\x81.pdf")} << 1;
}

void tst_CaseBlindFolders::folderJobOntoTheDisk()
{
    QFETCH(QStringList, names);
    QFETCH(int, warnings);
    const QString job = m_root.filePath(QStringLiteral("src/%1/job").arg(QTest::currentDataTag()));
    QList<QByteArray> expected;
    for (const QString &name : names) {
        QVERIFY(TestSupport::writeFile(job + QLatin1Char('/') + name, "%PDF " + name.toUtf8()));
        expected.append("%PDF " + name.toUtf8());
    }
    std::sort(expected.begin(), expected.end());
    const QString target = m_disk + QStringLiteral("/%1").arg(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(target));
    RecordingLog log;
    QVERIFY(FileHandler::copy(job, target + "/job", &log));
    QList<QByteArray> arrived;
    QDirIterator it(target + "/job", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        arrived.append(TestSupport::readFile(it.next()));
    std::sort(arrived.begin(), arrived.end());
    QCOMPARE(arrived, expected);
    int said = 0;
    for (const RecordingLog::Entry &entry : log.entries())
        if (entry.message.operation.contains(QLatin1String("would have one name"))
            && entry.message.argument.contains(QLatin1String("' and '")))
            ++said;
    QCOMPARE(said, warnings);
}

int main(int argc, char **argv)
{
    // Before any thread starts: the disk is the test's own.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_CaseBlindFolders test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_caseblindfolders.moc"
