#include "core/jobs/leaveoriginals.h"
#include "core/transfer/deliverybatch.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/zoneguard.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QFileInfo>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using DVCore::LeaveOriginalInfo;
using DVCore::LeaveOriginalsList;
using TestSupport::readFile;

namespace {

const QString kOpen = QStringLiteral("LeaveOriginalsList::open");

QString fixture(const QString &name)
{
    return QStringLiteral(TEST_DATA_DIR "/leaveoriginals/") + name;
}

// A copy of a fixture in the test's folder, so that nothing can write the
// original.
QString copyFixture(const QTemporaryDir &dir, const QString &name)
{
    const QString target = dir.filePath(name);
    QFile::remove(target);
    QFile::copy(fixture(name), target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// The saved list, one line per element: the root and backing folder, then
// "FilePath|FileSize|FileDate" of each "File" in document order, each with
// its indentation. Qt's DOM writes attributes in no fixed order, so they are
// read back rather than compared as bytes.
// A time as an older list wrote it (local time, no zone), as the list
// writes it now: in UTC.
QString asWritten(const char *local)
{
    return QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).toUTC().toString(Qt::ISODate);
}

QStringList describe(const QString &path)
{
    const QByteArray bytes = readFile(path);
    QStringList lines;
    QDomDocument document;
    if (!document.setContent(bytes))
        return {QStringLiteral("unparsable")};
    const QDomElement root = document.documentElement();
    lines << root.tagName() << QStringLiteral("Backing: ") + root.firstChildElement("BackingFolderPath").text();
    const QDomElement files = root.firstChildElement("Files");
    lines << (files.isNull() ? QStringLiteral("no Files") : QStringLiteral("Files"));
    for (QDomElement file = files.firstChildElement(); !file.isNull(); file = file.nextSiblingElement()) {
        lines << file.tagName() + QLatin1Char(' ') + file.attribute("FilePath") + QLatin1Char('|')
                + file.attribute("FileSize") + QLatin1Char('|') + file.attribute("FileDate")
                + QLatin1Char('|') + QString::number(file.attributes().count());
    }
    // Indentation 4: the file's own lines.
    const QList<QByteArray> raw = bytes.split('\n');
    for (const QByteArray &line : raw) {
        if (line.trimmed().startsWith("<File "))
            lines << (line.startsWith("        <File ") ? QStringLiteral("indent ok") : QStringLiteral("indent bad"));
    }
    return lines;
}

} // namespace

class tst_LeaveOriginals : public QObject
{
    Q_OBJECT

private slots:
    void createRefusesEmptyPath();
    void createdListSavesOnDelete();
    void roundTrip();
    void synchronizedFlag();
    void readsEntries();
    void openFailures_data();
    void openFailures();
    void hasFileIsExact_data();
    void hasFileIsExact();
    void unknownPaths();
    void updateReplaces();
    void failedSave();
    void throughInterface();
    void concurrentUse();
    void takenIsOnDiskAtOnce();
    void stagedJobIsNamedAtOpen();
    void recordFailureNamesFileAndCause();
    void createDropsOldJournal();
    void recordsRaceSaves();
    void takeStaged_data();
    void takeStaged();
    void timesHoldAcrossZones_data();
    void timesHoldAcrossZones();
    void stagedJobsAreKnown();
    void earlierReleaseTakenUp_data();
    void earlierReleaseTakenUp();
    void batchFlushesOnce_data();
    void batchFlushesOnce();
    void batchesFromTwoThreads();
    void listGoesBeforeItsBatch();
};

void tst_LeaveOriginals::createRefusesEmptyPath()
{
    TestSupport::LogCapture capture;
    QVERIFY(!LeaveOriginalsList::create(QString(), QStringLiteral("/w")));
    QVERIFY(!LeaveOriginalsList::open(QString()));
    QCOMPARE(capture.count(), 0);
}

void tst_LeaveOriginals::createdListSavesOnDelete()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    LeaveOriginalsList *list = LeaveOriginalsList::create(path, QStringLiteral("/watched/in"));
    QVERIFY(list);
    // The empty list is on the disk at once: a journal is read over it.
    QCOMPARE(describe(path).size(), 3);
    QCOMPARE(list->getBackingFolderPath(), QStringLiteral("/watched/in"));
    QVERIFY(list->getStoredFilesPath().isEmpty());
    delete list;
    // The root says which release wrote the list (see fromEarlierRelease).
    QCOMPARE(readFile(path), QByteArray("<LeaveOriginals Release=\"2\">\n"
                                        "    <BackingFolderPath>/watched/in</BackingFolderPath>\n"
                                        "    <Files/>\n"
                                        "</LeaveOriginals>\n"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.xml"});
}

void tst_LeaveOriginals::roundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    const QString odd = QStringLiteral("/watched/in/R&D <\"café\"> 'x'.pdf");
    const QDateTime local(QDate(2024, 3, 5), QTime(10, 20, 30, 456));
    const QDateTime utc(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC);
    {
        std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/watched/in")));
        QVERIFY(list->addFile(QStringLiteral("/watched/in/b.pdf"), local, 5368709120LL));
        QVERIFY(list->addFile(odd, utc, 0));
        QVERIFY(list->addFile(QStringLiteral("/watched/in/a.pdf"), local, 1));
        QVERIFY(list->addFile(QStringLiteral("/watched/in/a.pdf"), local.addDays(1), 2)); // replaces
        QVERIFY(list->save());
    }
    const QByteArray written = readFile(path);
    QCOMPARE(describe(path),
             (QStringList{"LeaveOriginals", "Backing: /watched/in", "Files",
                          "File /watched/in/R&D <\"café\"> 'x'.pdf|0|2023-12-31T23:59:59Z|3",
                          "File /watched/in/a.pdf|2|" + asWritten("2024-03-06T10:20:30") + "|3",
                          "File /watched/in/b.pdf|5368709120|" + asWritten("2024-03-05T10:20:30") + "|3",
                          "indent ok", "indent ok", "indent ok"}));

    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::open(path));
    QVERIFY(list);
    QCOMPARE(list->getBackingFolderPath(), QStringLiteral("/watched/in"));
    QCOMPARE(list->getStoredFilesPath(),
             (QStringList{"/watched/in/R&D <\"café\"> 'x'.pdf", "/watched/in/a.pdf", "/watched/in/b.pdf"}));
    LeaveOriginalInfo info;
    QVERIFY(list->hasFile(QStringLiteral("/watched/in/b.pdf"), &info));
    QCOMPARE(info.path, QStringLiteral("/watched/in/b.pdf"));
    QCOMPARE(info.size, 5368709120LL);
    QCOMPARE(info.modified, local.addMSecs(-456)); // written to the second
    QVERIFY(list->hasFile(QStringLiteral("/watched/in/a.pdf"), &info));
    QCOMPARE(info.size, qint64(2));
    QCOMPARE(info.modified, local.addDays(1).addMSecs(-456));
    QVERIFY(list->hasFile(odd, &info));
    QCOMPARE(info.modified.toSecsSinceEpoch(), utc.toSecsSinceEpoch()); // same instant, in UTC

    // Saving the opened list again gives the same content.
    const QStringList before = describe(path);
    QVERIFY(list->save());
    QCOMPARE(describe(path), before);
}

void tst_LeaveOriginals::synchronizedFlag()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    {
        std::unique_ptr<LeaveOriginalsList> created(LeaveOriginalsList::create(path, QStringLiteral("/w")));
        QVERIFY(created->isSynchronized());
    }
    std::unique_ptr<LeaveOriginalsList> opened(LeaveOriginalsList::open(path));
    QVERIFY(opened);
    QVERIFY(!opened->isSynchronized());
    opened->setSynchronized();
    QVERIFY(opened->isSynchronized());
    opened.reset();
    // The flag is not stored: every opened list starts unsynchronized.
    opened.reset(LeaveOriginalsList::open(path));
    QVERIFY(!opened->isSynchronized());
}

void tst_LeaveOriginals::readsEntries()
{
    QTemporaryDir dir;
    const QString path = copyFixture(dir, QStringLiteral("entries.xml"));
    TestSupport::LogCapture capture;
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::open(path));
    QVERIFY(list);
    QCOMPARE(capture.count(), 0);
    QCOMPARE(list->getStoredFilesPath(),
             (QStringList{"/watched/in/a.pdf", "/watched/in/baddate.pdf", "/watched/in/nosize.pdf",
                          "/watched/in/notanumber.pdf", "/watched/in/other-tag.pdf", "/watched/in/twice.pdf"}));
    LeaveOriginalInfo info;
    QVERIFY(list->hasFile(QStringLiteral("/watched/in/nosize.pdf"), &info));
    QCOMPARE(info.size, qint64(0));
    QVERIFY(list->hasFile(QStringLiteral("/watched/in/baddate.pdf"), &info));
    QVERIFY(!info.modified.isValid());
    QCOMPARE(info.size, qint64(12));
    QVERIFY(list->hasFile(QStringLiteral("/watched/in/twice.pdf"), &info));
    QCOMPARE(info.size, qint64(2)); // the later entry wins
    QVERIFY(list->save());
    QCOMPARE(describe(path),
             (QStringList{"LeaveOriginals", "Backing: /watched/in", "Files",
                          "File /watched/in/a.pdf|1024|" + asWritten("2024-03-05T10:20:30") + "|3",
                          "File /watched/in/baddate.pdf|12||3",
                          "File /watched/in/nosize.pdf|0|" + asWritten("2024-03-05T10:20:31") + "|3",
                          "File /watched/in/notanumber.pdf|0|" + asWritten("2024-03-05T10:20:33") + "|3",
                          "File /watched/in/other-tag.pdf|7|" + asWritten("2024-03-05T10:20:32") + "|3",
                          "File /watched/in/twice.pdf|2|" + asWritten("2024-01-02T00:00:00") + "|3",
                          "indent ok", "indent ok", "indent ok", "indent ok", "indent ok", "indent ok"}));
}

void tst_LeaveOriginals::openFailures_data()
{
    QTest::addColumn<QString>("file");   // fixture name; "" a missing file, "/" a folder
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("message"); // "%1" the path; a trailing "*" matches any rest

    QTest::newRow("missing") << "" << int(DVCore::SevDebug) << "LeaveOriginalsList file does not exist: %1";
    QTest::newRow("unreadable") << "/" << int(DVCore::SevAssert) << "Failed open file: %1";
    QTest::newRow("malformed") << "broken.xml" << int(DVCore::SevAssert) << "Parse error: *";
    QTest::newRow("foreign") << "wrongroot.xml" << int(DVCore::SevAssert)
                             << "The file is not a LeaveOriginalsList file: %1";
    QTest::newRow("no backing folder") << "nobacking.xml" << int(DVCore::SevAssert)
                                       << "Missing backing folder path in file";
    QTest::newRow("empty backing folder") << "emptybacking.xml" << int(DVCore::SevAssert)
                                          << "Missing backing folder path in file";
    QTest::newRow("no file list") << "nofiles.xml" << int(DVCore::SevAssert) << "Missing filelist in file";
}

void tst_LeaveOriginals::openFailures()
{
    QFETCH(QString, file);
    QFETCH(int, severity);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("missing.xml"));
    if (file == QLatin1String("/")) {
        path = dir.filePath(QStringLiteral("folder.xml"));
        QVERIFY(QDir().mkpath(path));
    } else if (!file.isEmpty()) {
        path = copyFixture(dir, file);
    }
    const QByteArray before = readFile(path);

    TestSupport::LogCapture capture;
    QVERIFY(!LeaveOriginalsList::open(path));
    const QList<DVCore::LogMessage> messages = capture.messages();
    QCOMPARE(messages.size(), 1);
    const DVCore::LogMessage logged = messages.constFirst();
    QCOMPARE(int(logged.severity), severity);
    QCOMPARE(logged.argument, kOpen);
    const QString expected = message.contains(QLatin1String("%1")) ? message.arg(path) : message;
    if (expected.endsWith(QLatin1Char('*'))) {
        QVERIFY2(logged.operation.startsWith(expected.chopped(1)), qPrintable(logged.operation));
        QVERIFY(logged.operation.size() > expected.size() - 1);
    } else {
        QCOMPARE(logged.operation, expected);
    }
    // A refused file is left as it was: the discarded list is not saved.
    QCOMPARE(readFile(path), before);
}

void tst_LeaveOriginals::hasFileIsExact_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    QTest::newRow("same") << "/watched/in/a.pdf" << true;
    QTest::newRow("letter case") << "/watched/in/A.pdf" << false;
    QTest::newRow("trailing separator") << "/watched/in/a.pdf/" << false;
    QTest::newRow("relative") << "watched/in/a.pdf" << false;
    QTest::newRow("dot segment") << "/watched/in/./a.pdf" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_LeaveOriginals::hasFileIsExact()
{
    QFETCH(QString, query);
    QFETCH(bool, found);
    QTemporaryDir dir;
    std::unique_ptr<LeaveOriginalsList> list(
        LeaveOriginalsList::create(dir.filePath(QStringLiteral("l.xml")), QStringLiteral("/watched/in")));
    const QDateTime time(QDate(2024, 1, 2), QTime(3, 4, 5));
    list->addFile(QStringLiteral("/watched/in/a.pdf"), time, 42);
    LeaveOriginalInfo info;
    QCOMPARE(list->hasFile(query, &info), found);
    QCOMPARE(list->hasFile(query), found);
    if (found) {
        QCOMPARE(info.path, query);
        QCOMPARE(info.modified, time);
        QCOMPARE(info.size, qint64(42));
    } else {
        QVERIFY(info.path.isEmpty());
    }
}

void tst_LeaveOriginals::unknownPaths()
{
    QTemporaryDir dir;
    std::unique_ptr<LeaveOriginalsList> list(
        LeaveOriginalsList::create(dir.filePath(QStringLiteral("l.xml")), QStringLiteral("/w")));
    list->addFile(QStringLiteral("/w/a.pdf"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), 1);

    TestSupport::LogCapture capture;
    QVERIFY(!list->removeFile(QStringLiteral("/w/b.pdf")));
    list->updateFile(QStringLiteral("/w/c.pdf"), QDateTime::currentDateTime(), 9);
    QCOMPARE(capture.count(), 2);
    QVERIFY(capture.contains(DVCore::SevDebug, QStringLiteral("List doesn't contain the file path: /w/b.pdf"),
                             QStringLiteral("LeaveOriginalsList::removeFile")));
    QVERIFY(capture.contains(DVCore::SevDebug, QStringLiteral("List doesn't contain the file path: /w/c.pdf"),
                             QStringLiteral("LeaveOriginalsList::updateFile")));
    QCOMPARE(list->getStoredFilesPath(), QStringList{"/w/a.pdf"}); // nothing changed

    capture.clear();
    QVERIFY(list->removeFile(QStringLiteral("/w/a.pdf")));
    QVERIFY(list->getStoredFilesPath().isEmpty());
    QCOMPARE(capture.count(), 0);
}

void tst_LeaveOriginals::updateReplaces()
{
    QTemporaryDir dir;
    std::unique_ptr<LeaveOriginalsList> list(
        LeaveOriginalsList::create(dir.filePath(QStringLiteral("l.xml")), QStringLiteral("/w")));
    const QDateTime first(QDate(2024, 1, 2), QTime(3, 4, 5));
    const QDateTime second(QDate(2024, 2, 3), QTime(4, 5, 6));
    list->addFile(QStringLiteral("/w/a.pdf"), first, 1);
    list->updateFile(QStringLiteral("/w/a.pdf"), second, 2);
    LeaveOriginalInfo info;
    QVERIFY(list->hasFile(QStringLiteral("/w/a.pdf"), &info));
    QCOMPARE(info.modified, second);
    QCOMPARE(info.size, qint64(2));
}

void tst_LeaveOriginals::failedSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/l.xml"));
    auto *list = LeaveOriginalsList::create(path, QStringLiteral("/w"));
    list->addFile(QStringLiteral("/w/a.pdf"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), 1);
    TestSupport::LogCapture capture;
    QVERIFY(!list->save());
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("Failed save file: ") + path,
                             QStringLiteral("LeaveOriginalsList::save")));
    QCOMPARE(list->getStoredFilesPath(), QStringList{"/w/a.pdf"}); // kept in memory
    capture.clear();
    delete list; // saving on deletion fails the same way
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("Failed save file: ") + path,
                             QStringLiteral("LeaveOriginalsList::save")));
}

void tst_LeaveOriginals::throughInterface()
{
    // The folder watchers see the list through its interface only.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    LeaveOriginalsList *list = LeaveOriginalsList::create(path, QStringLiteral("/w"));
    const QDateTime time(QDate(2024, 1, 2), QTime(3, 4, 5));
    list->addFile(QStringLiteral("/w/a.pdf"), time, 3);
    list->addFile(QStringLiteral("/w/b.pdf"), time, 4);
    DVCore::ILeaveOriginalsList *watched = list;
    LeaveOriginalInfo info;
    QVERIFY(watched->hasFile(QStringLiteral("/w/a.pdf"), info));
    QCOMPARE(info.size, qint64(3));
    QVERIFY(!watched->hasFile(QStringLiteral("/w/c.pdf"), info));
    QVERIFY(watched->removeFile(QStringLiteral("/w/a.pdf")));
    QCOMPARE(watched->getStoredFilesPath(), QStringList{"/w/b.pdf"});
    QVERIFY(watched->isSynchronized());
    delete watched; // the watcher deletes its list: that saves it
    std::unique_ptr<LeaveOriginalsList> reopened(LeaveOriginalsList::open(path));
    QCOMPARE(reopened->getStoredFilesPath(), QStringList{"/w/b.pdf"});
}

void tst_LeaveOriginals::concurrentUse()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    const QDateTime time(QDate(2024, 1, 2), QTime(3, 4, 5));
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&list, t, time] {
            for (int i = 0; i < 100; ++i) {
                const QString file = QStringLiteral("/w/%1-%2.pdf").arg(t).arg(i, 3, 10, QLatin1Char('0'));
                list->addFile(file, time, i);
                list->hasFile(file);
                if (i % 25 == 0)
                    list->save();
            }
        }));
    }
    for (QThread *thread : std::as_const(threads))
        thread->start();
    for (QThread *thread : std::as_const(threads)) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QVERIFY(list->save());
    std::unique_ptr<LeaveOriginalsList> reopened(LeaveOriginalsList::open(path));
    QVERIFY(reopened);
    QCOMPARE(reopened->getStoredFilesPath().size(), 400);
}

// An original recorded as taken is on the disk before the call returns: a
// run that ends without saving the list (a kill) finds it at the next open.
void tst_LeaveOriginals::takenIsOnDiskAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1704164645123, Qt::UTC);
    QVERIFY(list->recordTaken(QStringLiteral("/w/a b%.pdf"), time, 3));
    QVERIFY(list->recordTaken(QStringLiteral("/w/caf\u00e9"), QDateTime(), 7));
    QVERIFY(list->recordTaken(QStringLiteral("/w/a b%.pdf"), time.addSecs(5), 4)); // replaces
    // What a kill would have left: the list file as created, and its journal.
    std::unique_ptr<LeaveOriginalsList> read(LeaveOriginalsList::open(path));
    QVERIFY(read);
    QCOMPARE(read->getStoredFilesPath(), (QStringList{"/w/a b%.pdf", "/w/caf\u00e9"}));
    LeaveOriginalInfo info;
    QVERIFY(read->hasFile(QStringLiteral("/w/a b%.pdf"), &info));
    QCOMPARE(info.size, qint64(4));
    QCOMPARE(info.modified.toSecsSinceEpoch(), time.addSecs(5).toSecsSinceEpoch());
    QVERIFY(read->hasFile(QStringLiteral("/w/caf\u00e9"), &info));
    QVERIFY(!info.modified.isValid());
    // The open folded the journal into the list file.
    QVERIFY(!QFile::exists(LeaveOriginalsList::journalPathFor(path)));
    QCOMPARE(describe(path).size(), 7);
}

// A job copied under its hidden name and recorded, but not yet given its
// name when the run ended: the next open gives it its name.
void tst_LeaveOriginals::stagedJobIsNamedAtOpen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    const QString job = dir.filePath(QStringLiteral("_0000A_a.pdf"));
    const QString staged = LeaveOriginalsList::stagedPathFor(job);
    QVERIFY(QFileInfo(staged).fileName().startsWith(QStringLiteral(".~#~")));
    QCOMPARE(QFileInfo(staged).absolutePath(), QFileInfo(job).absolutePath());
    QVERIFY(TestSupport::writeFile(staged, "job"));
    const QString done = dir.filePath(QStringLiteral("_0000B_b.pdf"));
    const QString doneStaged = LeaveOriginalsList::stagedPathFor(done);
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    QVERIFY(list->recordTaken(QStringLiteral("/w/a.pdf"), QDateTime(), 3, staged, job));
    // One moved before the run ended.
    QVERIFY(list->recordTaken(QStringLiteral("/w/b.pdf"), QDateTime(), 3, doneStaged, done));
    QVERIFY(TestSupport::writeFile(done, "done"));
    std::unique_ptr<LeaveOriginalsList> read(LeaveOriginalsList::open(path));
    QVERIFY(read);
    QCOMPARE(readFile(job), QByteArray("job"));
    QVERIFY(!QFile::exists(staged));
    QCOMPARE(readFile(done), QByteArray("done"));
    QCOMPARE(read->getStoredFilesPath(), (QStringList{"/w/a.pdf", "/w/b.pdf"}));
    // Recorded in the list file too, while it waited: a save between the
    // record and the move keeps the move to be done.
    QVERIFY(TestSupport::writeFile(staged, "again"));
    QFile::remove(job);
    list->save();
    std::unique_ptr<LeaveOriginalsList> again(LeaveOriginalsList::open(path));
    QCOMPARE(readFile(job), QByteArray("again"));
    list->settled(QStringLiteral("/w/a.pdf"));
    list->settled(QStringLiteral("/w/b.pdf"));
}

// A record that can't be written is no record: false, nothing recorded or
// saved, and the error names the journal and the cause. The original is
// refused as it was (known to hasFile, so not offered again) until it
// changes.
void tst_LeaveOriginals::recordFailureNamesFileAndCause()
{
    QTemporaryDir dir;
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("file")), "a file, not a folder"));
    const QString path = dir.filePath(QStringLiteral("file/l.xml"));
    TestSupport::LogCapture capture;
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    QVERIFY(!list->recordTaken(QStringLiteral("/w/a.pdf"), QDateTime(), 3));
    QVERIFY(list->getStoredFilesPath().isEmpty());
    LeaveOriginalInfo refused;
    QVERIFY(list->hasFile(QStringLiteral("/w/a.pdf"), &refused));
    QCOMPARE(refused.size, qint64(3));
    QVERIFY(capture.contains(DVCore::SevError,
                             QStringLiteral("Can't record the original taken in the list %1: Not a directory; "
                                            "the original is not taken until it changes or the server starts "
                                            "again: /w/a.pdf")
                                 .arg(LeaveOriginalsList::journalPathFor(path)),
                             QStringLiteral("LeaveOriginalsList::recordTaken")));
}

// A new list (its folder changed) is not read with the journal of the one
// it replaces.
void tst_LeaveOriginals::createDropsOldJournal()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    {
        std::unique_ptr<LeaveOriginalsList> old(LeaveOriginalsList::create(path, QStringLiteral("/old")));
        QVERIFY(old->recordTaken(QStringLiteral("/old/a.pdf"), QDateTime(), 3));
        std::unique_ptr<LeaveOriginalsList> fresh(LeaveOriginalsList::create(path, QStringLiteral("/new")));
        QVERIFY(!QFile::exists(LeaveOriginalsList::journalPathFor(path)));
        old.reset(); // its save on deletion comes first here
    }
    std::unique_ptr<LeaveOriginalsList> read(LeaveOriginalsList::open(path));
    QCOMPARE(read->getBackingFolderPath(), QStringLiteral("/new"));
    QVERIFY(read->getStoredFilesPath().isEmpty());
}

// Records and saves of one list from two threads: no record is lost between
// a save's snapshot and its dropping of the journal.
void tst_LeaveOriginals::recordsRaceSaves()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    std::atomic<bool> done{false};
    QThread *recorder = QThread::create([&] {
        for (int i = 0; i < 200; ++i)
            list->recordTaken(QStringLiteral("/w/%1.pdf").arg(i, 3, 10, QLatin1Char('0')), QDateTime(), i);
        done = true;
    });
    QThread *saver = QThread::create([&] {
        while (!done)
            list->save();
    });
    recorder->start();
    saver->start();
    QVERIFY(recorder->wait(120000));
    QVERIFY(saver->wait(120000));
    delete recorder;
    delete saver;
    std::unique_ptr<LeaveOriginalsList> read(LeaveOriginalsList::open(path));
    QCOMPARE(read->getStoredFilesPath().size(), 200);
}


void tst_LeaveOriginals::takeStaged_data()
{
    QTest::addColumn<bool>("opened");  // the list read from its file, else created
    QTest::addColumn<bool>("blocked"); // a folder stands at the journal's name
    QTest::newRow("created") << false << false;
    QTest::newRow("opened") << true << false;
    QTest::newRow("created, journal blocked") << false << true;
    QTest::newRow("opened, journal blocked") << true << true;
}

// The step every element takes an original with: recorded, then named; a
// record that can't be written removes the staged job, names nothing and
// refuses the original as it is (said once), a later record of it that can
// be written takes it.
void tst_LeaveOriginals::takeStaged()
{
    QFETCH(bool, opened);
    QFETCH(bool, blocked);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    const QString job = dir.filePath(QStringLiteral("_00001_a.pdf"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    if (opened) {
        list.reset();
        list.reset(LeaveOriginalsList::open(path));
        QVERIFY(list);
    }
    if (blocked)
        QVERIFY(QDir().mkpath(LeaveOriginalsList::journalPathFor(path)));
    const QString staged = LeaveOriginalsList::stagedPathFor(job);
    QVERIFY(TestSupport::writeFile(staged, "job"));
    QVERIFY(LeaveOriginalsList::hasStagedJob(job));
    const QDateTime modified(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    TestSupport::LogCapture capture;
    const auto taking = list->takeStaged(QStringLiteral("/w/a.pdf"), modified, 3, staged, job);
    LeaveOriginalInfo info;
    QVERIFY(list->hasFile(QStringLiteral("/w/a.pdf"), &info));
    QCOMPARE(info.modified, modified);
    QVERIFY(!TestSupport::exists(staged));
    QVERIFY(!LeaveOriginalsList::hasStagedJob(job));
    QVERIFY(!LeaveOriginalsList::isStagedJob(staged));
    if (!blocked) {
        QCOMPARE(taking, LeaveOriginalsList::Taking::Taken);
        QCOMPARE(readFile(job), QByteArray("job"));
        QCOMPARE(list->getStoredFilesPath(), QStringList{"/w/a.pdf"});
        return;
    }
    QCOMPARE(taking, LeaveOriginalsList::Taking::NotRecorded);
    QVERIFY(!TestSupport::exists(job));
    QVERIFY(list->getStoredFilesPath().isEmpty());
    QCOMPARE(capture.operations(DVCore::SevError).size(), 1);
    // Once the record can be written, the original (changed) is taken.
    QVERIFY(QDir().rmdir(LeaveOriginalsList::journalPathFor(path)));
    QVERIFY(TestSupport::writeFile(staged, "job"));
    QCOMPARE(list->takeStaged(QStringLiteral("/w/a.pdf"), modified.addSecs(60), 4, staged, job),
             LeaveOriginalsList::Taking::Taken);
    QCOMPARE(list->getStoredFilesPath(), QStringList{"/w/a.pdf"});
    // Not refused after a start: a refusal is never saved.
    list.reset();
    list.reset(LeaveOriginalsList::open(path));
    QVERIFY(list->hasFile(QStringLiteral("/w/a.pdf"), &info));
    QCOMPARE(info.size, qint64(4));
}

void tst_LeaveOriginals::timesHoldAcrossZones_data()
{
    QTest::addColumn<QByteArray>("written"); // the zone the list is saved in
    QTest::addColumn<QByteArray>("read");    // the zone it is opened in
    QTest::newRow("Berlin, Berlin") << QByteArray("Europe/Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("Berlin, UTC") << QByteArray("Europe/Berlin") << QByteArray("UTC");
    QTest::newRow("UTC, Berlin") << QByteArray("UTC") << QByteArray("Europe/Berlin");
    QTest::newRow("Tokyo, New York") << QByteArray("Asia/Tokyo") << QByteArray("America/New_York");
}

// Times in the hour that repeats when summer time ends in Berlin (02:30
// CEST and 02:30 CET, an hour apart), written under one zone and read
// under another: the same moments. A list an older server wrote (local
// time without a zone) is read in local time.
void tst_LeaveOriginals::timesHoldAcrossZones()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, read);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    const QDateTime first(QDate(2025, 10, 26), QTime(0, 30), Qt::UTC);
    const QDateTime second(QDate(2025, 10, 26), QTime(1, 30), Qt::UTC);
    {
        TestSupport::ZoneGuard zone(written);
        std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
        QVERIFY(list->addFile(QStringLiteral("/w/first.txt"), first.toLocalTime(), 1));
        QVERIFY(list->addFile(QStringLiteral("/w/second.txt"), second, 1));
    }
    TestSupport::ZoneGuard zone(read);
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::open(path));
    QVERIFY(list);
    LeaveOriginalInfo info;
    QVERIFY(list->hasFile(QStringLiteral("/w/first.txt"), &info));
    QCOMPARE(info.modified.toSecsSinceEpoch(), first.toSecsSinceEpoch());
    QVERIFY(list->hasFile(QStringLiteral("/w/second.txt"), &info));
    QCOMPARE(info.modified.toSecsSinceEpoch(), second.toSecsSinceEpoch());

    // An older list: local time of the zone it is read in.
    list.reset();
    QVERIFY(TestSupport::writeFile(path, "<LeaveOriginals><BackingFolderPath>/w</BackingFolderPath><Files>"
                                         "<File FilePath=\"/w/old.txt\" FileSize=\"1\" "
                                         "FileDate=\"2024-03-05T10:20:30\"/></Files></LeaveOriginals>"));
    list.reset(LeaveOriginalsList::open(path));
    QVERIFY(list);
    QVERIFY(list->hasFile(QStringLiteral("/w/old.txt"), &info));
    QCOMPARE(info.modified.toSecsSinceEpoch(),
             QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::LocalTime).toSecsSinceEpoch());
}

// A recorded job under its hidden name is known as such to the clean-ups
// until it has its name; one the record of a list that ended before named
// is kept for the next start when its rename fails.
void tst_LeaveOriginals::stagedJobsAreKnown()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    const QString jobs = dir.filePath(QStringLiteral("jobs"));
    QVERIFY(QDir().mkpath(jobs));
    const QString job = jobs + QStringLiteral("/_00001_a.pdf");
    const QString staged = LeaveOriginalsList::stagedPathFor(job);
    QVERIFY(!LeaveOriginalsList::hasStagedJob(job));
    QVERIFY(TestSupport::writeFile(staged, "job"));
    QVERIFY(LeaveOriginalsList::hasStagedJob(job));
    QVERIFY(!LeaveOriginalsList::hasStagedJob(jobs + QStringLiteral("/_00002_a.pdf")));
    QVERIFY(!LeaveOriginalsList::isStagedJob(staged)); // not recorded (yet)
    {
        std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
        QVERIFY(list->recordTaken(QStringLiteral("/w/a.pdf"), QDateTime(), 3, staged, job));
        QVERIFY(LeaveOriginalsList::isStagedJob(staged));
        QVERIFY(LeaveOriginalsList::isStagedJob(QDir(jobs).filePath(QStringLiteral("../jobs/"))
                                                + QFileInfo(staged).fileName()));
        list->settled(QStringLiteral("/w/a.pdf"));
        QVERIFY(!LeaveOriginalsList::isStagedJob(staged));
        // Recorded again, and the run ends before the rename.
        QVERIFY(list->recordTaken(QStringLiteral("/w/a.pdf"), QDateTime(), 3, staged, job));
        QVERIFY(::chmod(QFile::encodeName(jobs).constData(), 0500) == 0);
    }
    // The rename at the next open fails (the folder is read-only): the job
    // stays staged, known, and is named at the open after that.
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::open(path));
    QVERIFY(list);
    const bool root = ::geteuid() == 0; // the permission does not hold then
    if (!root) {
        QVERIFY(TestSupport::exists(staged));
        QVERIFY(LeaveOriginalsList::isStagedJob(staged));
    }
    QVERIFY(::chmod(QFile::encodeName(jobs).constData(), 0700) == 0);
    list.reset();
    list.reset(LeaveOriginalsList::open(path));
    QCOMPARE(readFile(job), QByteArray("job"));
    QVERIFY(!TestSupport::exists(staged));
}

// A list an earlier release wrote (no release on its root), or none at
// all, is one whose last run's originals the tickets name: an original
// named so, not changed since its job was made, is recorded as taken (on
// the disk); any other is not.
void tst_LeaveOriginals::earlierReleaseTakenUp_data()
{
    QTest::addColumn<QByteArray>("stored"); // the list file; empty: none
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<int>("changedAfter"); // seconds the original changed after its job
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("takenUp");
    const QByteArray old = "<LeaveOriginals><BackingFolderPath>/w</BackingFolderPath><Files/></LeaveOriginals>";
    const QByteArray current =
        "<LeaveOriginals Release=\"2\"><BackingFolderPath>/w</BackingFolderPath><Files/></LeaveOriginals>";
    QTest::newRow("earlier release, unchanged") << old << true << -60 << true << true;
    QTest::newRow("earlier release, same second") << old << true << 0 << true << true;
    QTest::newRow("earlier release, changed since") << old << true << 60 << true << false;
    QTest::newRow("earlier release, not named") << old << true << -60 << false << false;
    QTest::newRow("no list") << QByteArray() << true << -60 << true << true;
    QTest::newRow("this release") << current << false << -60 << true << true;
}

void tst_LeaveOriginals::earlierReleaseTakenUp()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, earlier);
    QFETCH(int, changedAfter);
    QFETCH(bool, named);
    QFETCH(bool, takenUp);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    std::unique_ptr<LeaveOriginalsList> list;
    if (stored.isEmpty()) {
        list.reset(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    } else {
        QVERIFY(TestSupport::writeFile(path, stored));
        list.reset(LeaveOriginalsList::open(path));
    }
    QVERIFY(list);
    QCOMPARE(list->fromEarlierRelease(), earlier);
    const QDateTime made = QDateTime(QDate(2026, 6, 1), QTime(12, 0, 30, 250), Qt::UTC);
    QMap<QString, QDateTime> byJobs{{QStringLiteral("/w/other.txt"), made}};
    if (named)
        byJobs.insert(QStringLiteral("/w/a.txt"), made);
    list->setNamedByJobs(byJobs);
    const QDateTime modified = made.addSecs(changedAfter).addMSecs(changedAfter == 0 ? 500 : 0);
    QCOMPARE(list->takeUpNamed(QStringLiteral("/w/a.txt"), modified, 7), takenUp);
    QCOMPARE(list->hasFile(QStringLiteral("/w/a.txt")), takenUp);
    // Once only, and on the disk: another list of the file reads it.
    QVERIFY(!list->takeUpNamed(QStringLiteral("/w/a.txt"), modified, 7));
    std::unique_ptr<LeaveOriginalsList> again(LeaveOriginalsList::open(path));
    QVERIFY(again);
    QCOMPARE(again->hasFile(QStringLiteral("/w/a.txt")), takenUp);
}

void tst_LeaveOriginals::batchFlushesOnce_data()
{
    QTest::addColumn<int>("originals");
    QTest::addColumn<bool>("inBatch"); // taken while a delivery batch is open
    QTest::addColumn<int>("flushes");
    QTest::newRow("one original") << 1 << true << 1;
    QTest::newRow("a scan's batch") << 20 << true << 1;
    QTest::newRow("a full group") << LeaveOriginalsList::kOriginalsPerFlush << true << 1;
    QTest::newRow("more than a group") << LeaveOriginalsList::kOriginalsPerFlush + 36 << true << 2;
    QTest::newRow("outside a batch, one by one") << 5 << false << 5;
}

// The originals one scan takes are written one after another and flushed
// together: one flush of the journal per batch (or per full group), and
// their jobs take their names after it, once the batch ends. Every record
// is read back as a kill would leave it.
void tst_LeaveOriginals::batchFlushesOnce()
{
    QFETCH(int, originals);
    QFETCH(bool, inBatch);
    QFETCH(int, flushes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    QStringList jobs;
    QStringList staged;
    QStringList originalsTaken;
    for (int i = 0; i < originals; ++i) {
        jobs << dir.filePath(QStringLiteral("_%1_a.pdf").arg(i + 1, 5, 10, QLatin1Char('0')));
        staged << LeaveOriginalsList::stagedPathFor(jobs.last());
        originalsTaken << QStringLiteral("/w/%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(TestSupport::writeFile(staged.last(), QByteArray::number(i)));
    }
    const quint64 before = LeaveOriginalsList::journalFlushesForTests();
    {
        std::unique_ptr<DVCore::DeliveryBatch> batch(inBatch ? new DVCore::DeliveryBatch : nullptr);
        for (int i = 0; i < originals; ++i) {
            QCOMPARE(list->takeStaged(originalsTaken[i], QDateTime(), i, staged[i], jobs[i]),
                     LeaveOriginalsList::Taking::Taken);
        }
        // Within the batch the jobs of a group not yet full wait for its
        // flush under their hidden names, known as staged jobs.
        const bool waiting = inBatch && originals % LeaveOriginalsList::kOriginalsPerFlush != 0;
        QCOMPARE(TestSupport::exists(jobs.last()), !waiting);
        QCOMPARE(LeaveOriginalsList::isStagedJob(staged.last()), waiting);
    }
    QCOMPARE(LeaveOriginalsList::journalFlushesForTests() - before, quint64(flushes));
    for (int i = 0; i < originals; ++i) {
        QCOMPARE(readFile(jobs[i]), QByteArray::number(i));
        QVERIFY(!LeaveOriginalsList::hasStagedJob(jobs[i]));
    }
    // What a kill would have left: the list as created, and its journal.
    std::unique_ptr<LeaveOriginalsList> read(LeaveOriginalsList::open(path));
    QVERIFY(read);
    QCOMPARE(read->getStoredFilesPath(), originalsTaken);
    read.reset();
    // What a kill would leave was read above; the list ends as usual.
    list.reset();
}

// Two scans taking originals into one list at once, each in batches, while
// single records and saves come between: every original recorded once,
// every job named, and no more flushes than batches and single records.
void tst_LeaveOriginals::batchesFromTwoThreads()
{
    constexpr int kBatches = 6;
    constexpr int kPerBatch = 25;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    const quint64 before = LeaveOriginalsList::journalFlushesForTests();
    std::atomic<int> refused{0};
    const auto scan = [&](int t) {
        for (int b = 0; b < kBatches; ++b) {
            {
                DVCore::DeliveryBatch batch;
                for (int i = 0; i < kPerBatch; ++i) {
                    const int n = b * kPerBatch + i;
                    const QString job = dir.filePath(QStringLiteral("_%1%2_t.pdf").arg(t).arg(n, 4, 10, QLatin1Char('0')));
                    const QString staged = LeaveOriginalsList::stagedPathFor(job);
                    TestSupport::writeFile(staged, QByteArray::number(n));
                    if (list->takeStaged(QStringLiteral("/w/%1/%2.pdf").arg(t).arg(n, 4, 10, QLatin1Char('0')),
                                         QDateTime(), n, staged, job)
                        != LeaveOriginalsList::Taking::Taken)
                        ++refused;
                }
            }
            if (!list->recordTaken(QStringLiteral("/w/%1/single%2.pdf").arg(t).arg(b), QDateTime(), b))
                ++refused;
            if (t == 1)
                list->save();
        }
    };
    QThread *first = QThread::create(scan, 0);
    QThread *second = QThread::create(scan, 1);
    first->start();
    second->start();
    QVERIFY(first->wait(120000));
    QVERIFY(second->wait(120000));
    delete first;
    delete second;
    QCOMPARE(refused.load(), 0);
    const quint64 flushes = LeaveOriginalsList::journalFlushesForTests() - before;
    QVERIFY2(flushes <= quint64(2 * kBatches * 2), qPrintable(QString::number(flushes)));
    for (int t = 0; t < 2; ++t) {
        for (int n = 0; n < kBatches * kPerBatch; ++n) {
            const QString job = dir.filePath(QStringLiteral("_%1%2_t.pdf").arg(t).arg(n, 4, 10, QLatin1Char('0')));
            QCOMPARE(readFile(job), QByteArray::number(n));
        }
    }
    std::unique_ptr<LeaveOriginalsList> read(LeaveOriginalsList::open(path));
    QVERIFY(read);
    QCOMPARE(read->getStoredFilesPath().size(), 2 * kBatches * (kPerBatch + 1));
    read.reset();
    // What the journal and saves left was read above; the list ends as usual.
    list.reset();
}

// A list let go of while a scan's batch is still open (its flow stopped)
// names the batch's jobs first; the batch's end then has nothing to do.
void tst_LeaveOriginals::listGoesBeforeItsBatch()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.xml"));
    const QString job = dir.filePath(QStringLiteral("_00001_a.pdf"));
    const QString staged = LeaveOriginalsList::stagedPathFor(job);
    QVERIFY(TestSupport::writeFile(staged, "job"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(path, QStringLiteral("/w")));
    {
        DVCore::DeliveryBatch batch;
        QCOMPARE(list->takeStaged(QStringLiteral("/w/a.pdf"), QDateTime(), 3, staged, job),
                 LeaveOriginalsList::Taking::Taken);
        QVERIFY(!TestSupport::exists(job));
        list.reset();
        QCOMPARE(readFile(job), QByteArray("job"));
    }
    QCOMPARE(readFile(job), QByteArray("job"));
    std::unique_ptr<LeaveOriginalsList> read(LeaveOriginalsList::open(path));
    QCOMPARE(read->getStoredFilesPath(), QStringList{"/w/a.pdf"});
}

QTEST_GUILESS_MAIN(tst_LeaveOriginals)
#include "tst_leaveoriginals.moc"
