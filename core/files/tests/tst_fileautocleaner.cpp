/*
 * Checks the cleaner that deletes the paths on its list when it is destroyed. The tests build it
 * in an inner block and look at the disk after the block, except the one for immediate removal,
 * which checks while the cleaner still lives. Before a test function or data row runs, init()
 * makes a new temporary folder and registers a listener with FileHandler; the paths it hears land
 * in m_forgotten, which shows what was really removed. cleanup() undoes both.
 */
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/environment/logging.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace DVCore;

class tst_FileAutoCleaner : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void removesOnScopeExit_data();
    void removesOnScopeExit();
    void removeFromList_data();
    void removeFromList();
    void duplicatesRemovedOnce();
    void removeFileNow();
    void neverCreatedIsSilent();
    void failedRemovalReportedOnlyWhenAsked_data();
    void failedRemovalReportedOnlyWhenAsked();

private:
    QString write(const QString &relative);
    QTemporaryDir *m_dir = nullptr;
    // Paths the listener heard since init(); the kind of event is not kept.
    QStringList m_forgotten;
    int m_listener = 0;
};

void tst_FileAutoCleaner::init()
{
    // Qt Test runs all rows on one object, so the folder is made anew here rather than held as a
    // plain member that would carry files over.
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_forgotten.clear();
    m_listener = FileHandler::addPathListener([this](const QString &path, FileHandler::PathEvent) {
        m_forgotten.append(path);
    });
}

void tst_FileAutoCleaner::cleanup()
{
    // A listener left registered would record into m_forgotten beside the next one, and
    // duplicatesRemovedOnce() would count 2 instead of 1.
    FileHandler::removePathListener(m_listener);
    delete m_dir;
}

QString tst_FileAutoCleaner::write(const QString &relative)
{
    const QString path = m_dir->filePath(relative);
    TestSupport::writeFile(path, "x");
    return path;
}

void tst_FileAutoCleaner::removesOnScopeExit_data()
{
    // Picks how the paths reach the cleaner: 0 is one path plus add(), 1 a list, 2 an empty
    // cleaner filled later without a log.
    QTest::addColumn<int>("constructor");
    QTest::newRow("one path") << 0;
    QTest::newRow("list") << 1;
    QTest::newRow("added later") << 2;
}

void tst_FileAutoCleaner::removesOnScopeExit()
{
    QFETCH(int, constructor);
    const QString file = write("scratch.eps");
    // The nested file makes the folder non-empty, so removing it has to go through its subfolders.
    write("Unpacked/a/b.pdf");
    const QString folder = m_dir->filePath("Unpacked");
    {
        Logging log;
        if (constructor == 0) {
            FileAutoCleaner cleaner(file, &log);
            cleaner.add(folder);
        } else if (constructor == 1) {
            FileAutoCleaner cleaner(QStringList{file, folder}, &log);
        } else {
            FileAutoCleaner cleaner(nullptr);
            // The empty path in the middle must not keep the folder after it from being removed.
            cleaner.add(QStringList{file, QString(), folder});
        }
    }
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(m_forgotten.contains(file));
    QVERIFY(m_forgotten.contains(folder));
}

void tst_FileAutoCleaner::removeFromList_data()
{
    QTest::addColumn<QString>("taken");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("survives");
    QTest::newRow("exact") << "keep.pdf" << true << true;
    // Found without regard to case, but only the exact entry is taken off.
    QTest::newRow("other case") << "KEEP.pdf" << true << false;
    QTest::newRow("absent") << "other.pdf" << false << false;
}

void tst_FileAutoCleaner::removeFromList()
{
    QFETCH(QString, taken);
    QFETCH(bool, found);
    QFETCH(bool, survives);
    const QString file = write("keep.pdf");
    {
        FileAutoCleaner cleaner(file, nullptr);
        // A true result does not mean the file is spared: "KEEP.pdf" gives true, yet "keep.pdf"
        // stays listed and is deleted at the end of the block.
        QCOMPARE(cleaner.removeFromList(m_dir->filePath(taken)), found);
    }
    QCOMPARE(QFileInfo::exists(file), survives);
}

void tst_FileAutoCleaner::duplicatesRemovedOnce()
{
    const QString file = write("twice.pdf");
    {
        FileAutoCleaner cleaner(nullptr);
        cleaner.add(file);
        cleaner.add(file);
    }
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(m_forgotten.count(file), 1);
}

void tst_FileAutoCleaner::removeFileNow()
{
    const QString file = write("now.pdf");
    FileAutoCleaner cleaner(file, nullptr);
    QVERIFY(cleaner.removeFile(file));
    QVERIFY(!QFileInfo::exists(file));
    // The path has also left the list, so the destructor has nothing to try again.
    QVERIFY(cleaner.paths().isEmpty());
}

void tst_FileAutoCleaner::neverCreatedIsSilent()
{
    TestSupport::LogCapture capture;
    {
        // Declared before the cleaner, so it is destroyed after it and is still there when the
        // destructor logs.
        Logging log;
        FileAutoCleaner cleaner(m_dir->filePath("never"), &log);
    }
    QCOMPARE(capture.count(), 0);
    QVERIFY(m_forgotten.isEmpty());
}

void tst_FileAutoCleaner::failedRemovalReportedOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::newRow("quiet (every object starts so)") << true;
    QTest::newRow("reporting") << false;
}

void tst_FileAutoCleaner::failedRemovalReportedOnlyWhenAsked()
{
    QFETCH(bool, quiet);
    // A file no one can remove, not even the super-user the tests may run as.
    const QString stuck = QStringLiteral("/proc/version");
    QVERIFY(QFileInfo::exists(stuck));
    FileHandler::setWaitFunction([](int) {}); // the removal's retries need not wait
    TestSupport::LogCapture capture;
    {
        Logging log;
        FileAutoCleaner cleaner(stuck, &log);
        QVERIFY(cleaner.isQuiet());
        cleaner.setQuiet(quiet);
    }
    // Only after the block, because the removal and its retries run in the destructor; the
    // function is shared by the whole process.
    FileHandler::setWaitFunction({});
    QVERIFY(QFileInfo::exists(stuck));
    // The removal's own retries are logged too; the cleaner adds one warning.
    QList<LogMessage> reports;
    const QList<LogMessage> all = capture.messages();
    for (const LogMessage &message : all) {
        // The operation keeps its placeholders unfilled; for "/proc/version" the parts arrive
        // separately, "version" in outfile and "/proc" in outfolder.
        if (message.operation == QLatin1String("Failed to remove file or folder '%4' from folder '%3'"))
            reports.append(message);
    }
    if (quiet) {
        QCOMPARE(reports.size(), 0);
    } else {
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].severity, SevWarning);
        QCOMPARE(reports[0].outfile, QStringLiteral("version"));
        QCOMPARE(reports[0].outfolder, QStringLiteral("/proc"));
    }
}

QTEST_GUILESS_MAIN(tst_FileAutoCleaner)
#include "tst_fileautocleaner.moc"
