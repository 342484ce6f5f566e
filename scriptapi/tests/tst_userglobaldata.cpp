/*
 * Checks UserGlobalData, a store of strings under a scope and a tag that lives in an XML file and
 * also hands out scope locks to QObject owners. Qt Test runs init() before each test row, so a
 * test starts with an empty temporary directory and the path of a store that does not exist yet.
 * The results are read from outside: as exact bytes on disk, through a second object opened on the
 * same path, or as captured log messages. The lock tests use threads or a counting callback, and
 * their waits have limits so that a stuck lock ends as a failure.
 */
#include "scriptapi/environment/userglobaldata.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so comparing with
// non-empty content also proves that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    // The file is closed when this local goes out of scope, so the bytes are on disk before the
    // caller opens a store on the path.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives up after `ms`, so a lock that is never released fails the test
// instead of hanging it.
std::function<bool()> giveUpAfter(int ms)
{
    // std::function may copy the lambda. Sharing the timer makes all copies measure from the same
    // start, which is the call of giveUpAfter and not the first question asked.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer, ms] { return timer->elapsed() > ms; };
}

// What a store without scopes looks like on disk. It is compared byte for byte, so the final
// newline counts.
const QByteArray kEmptyStore = "<UserGlobalData/>\n";

} // namespace

class tst_UserGlobalData : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void newStoreIsWrittenAtOnce();
    void settingTagTwiceKeepsOneLastInScope();
    void values_data();
    void values();
    void reloadsStoredValues();
    void unusableFileIsSetAsideAndReplaced_data();
    void unusableFileIsSetAsideAndReplaced();
    void failedSaveKeepsValueForNextSave();
    void ownerHoldsOneScopeLock();
    void unlockWithoutLockIsFalse();
    void secondOwnerWaitsForFirst();
    void lockIsReleasedWhenOwnerDies();
    void waitEndsWhenCallerGivesUp();
    void concurrentSetsAllReachTheFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void tst_UserGlobalData::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder, so no
    // row sees files of an earlier one. Only the path is set here; the store file itself is left
    // to the test.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("UserGlobalData.xml"));
}

void tst_UserGlobalData::newStoreIsWrittenAtOnce()
{
    // Construction alone has to write the file; no set or save call comes before the comparison.
    UserGlobalData data(m_path);
    QCOMPARE(readAll(m_path), kEmptyStore);
    QCOMPARE(data.filePath(), m_path);
}

void tst_UserGlobalData::settingTagTwiceKeepsOneLastInScope()
{
    UserGlobalData data(m_path);
    // "count" is written first and again last. The second write must drop the old entry and append
    // the new one, so "last" comes before "count" in the file, while scope "flow" keeps its place
    // before "other". The "count" of "other" stays 7, as tags are separate per scope.
    QVERIFY(data.setGlobalData(QStringLiteral("flow"), QStringLiteral("count"), QStringLiteral("1")));
    QVERIFY(data.setGlobalData(QStringLiteral("flow"), QStringLiteral("last"), QStringLiteral("a.pdf")));
    QVERIFY(data.setGlobalData(QStringLiteral("other"), QStringLiteral("count"), QStringLiteral("7")));
    QVERIFY(data.setGlobalData(QStringLiteral("flow"), QStringLiteral("count"), QStringLiteral("2")));
    QCOMPARE(readAll(m_path),
             QByteArray("<UserGlobalData>\n"
                        "    <scope value=\"flow\">\n"
                        "        <tag value=\"last\">a.pdf</tag>\n"
                        "        <tag value=\"count\">2</tag>\n"
                        "    </scope>\n"
                        "    <scope value=\"other\">\n"
                        "        <tag value=\"count\">7</tag>\n"
                        "    </scope>\n"
                        "</UserGlobalData>\n"));
    QCOMPARE(data.getGlobalData(QStringLiteral("flow"), QStringLiteral("count")), QStringLiteral("2"));
}

void tst_UserGlobalData::values_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    // Characters with a meaning in XML must come back unchanged.
    QTest::newRow("stored") << "s" << "t" << "value <&> \"x\"";
    // This row and the two below expect the same empty string, so getGlobalData alone cannot tell
    // an empty value from a missing tag or scope.
    QTest::newRow("empty value") << "s" << "empty" << "";
    QTest::newRow("missing tag") << "s" << "none" << "";
    QTest::newRow("missing scope") << "none" << "t" << "";
}

void tst_UserGlobalData::values()
{
    QFETCH(QString, scope);
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    UserGlobalData data(m_path);
    QVERIFY(data.setGlobalData(QStringLiteral("s"), QStringLiteral("t"),
                               QStringLiteral("value <&> \"x\"")));
    QVERIFY(data.setGlobalData(QStringLiteral("s"), QStringLiteral("empty"), QString()));
    QCOMPARE(data.getGlobalData(scope, tag), expected);
}

void tst_UserGlobalData::reloadsStoredValues()
{
    {
        // The inner block destroys this object before the next one opens the path, so the value
        // can only come from the file.
        UserGlobalData data(m_path);
        QVERIFY(data.setGlobalData(QStringLiteral("s"), QStringLiteral("t"), QStringLiteral("kept")));
    }
    UserGlobalData again(m_path);
    QCOMPARE(again.getGlobalData(QStringLiteral("s"), QStringLiteral("t")), QStringLiteral("kept"));
}

void tst_UserGlobalData::unusableFileIsSetAsideAndReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("debug");
    // This content breaks off inside a tag, so it is not well-formed. The next row parses but has
    // another root element. Both must be set aside, but only this one names a log text; an empty
    // `debug` skips the log check.
    QTest::newRow("not xml") << QByteArray("<UserGlobalData><scope")
                             << "Parse error. File will be created anew: ";
    QTest::newRow("other root") << QByteArray("<Settings><scope value=\"s\"/></Settings>")
                                << "";
}

void tst_UserGlobalData::unusableFileIsSetAsideAndReplaced()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, debug);
    TestSupport::LogCapture capture;
    writeAll(m_path, content);
    // The constructor does the whole recovery: when it returns, the old file is set aside and an
    // empty store is in its place.
    UserGlobalData data(m_path);
    QCOMPARE(readAll(m_path), kEmptyStore);
    // What the file held is kept beside it.
    const QStringList aside = QDir(m_dir->path())
                                  .entryList({QStringLiteral("UserGlobalData.xml.damaged-*")},
                                             QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readAll(m_dir->filePath(aside.first())), content);
    if (!debug.isEmpty()) {
        // Polls for a while, since the message may reach the capture later than the constructor
        // returns. filter() matches part of a message, so whatever follows the prefix is left
        // open.
        QTRY_VERIFY(!capture.operations().filter(debug).isEmpty());
    }
}

void tst_UserGlobalData::failedSaveKeepsValueForNextSave()
{
    TestSupport::LogCapture capture;
    const QString folder = m_dir->filePath(QStringLiteral("later"));
    const QString path = folder + QStringLiteral("/UserGlobalData.xml");
    UserGlobalData data(path); // the folder is missing: nothing can be written
    // False reports the failed save only. The value stays in memory, as the read below shows.
    QVERIFY(!data.setGlobalData(QStringLiteral("s"), QStringLiteral("t"), QStringLiteral("v")));
    QVERIFY(capture.waitFor(QStringLiteral("Failed save file: ") + path));
    QCOMPARE(data.getGlobalData(QStringLiteral("s"), QStringLiteral("t")), QStringLiteral("v"));
    QVERIFY(QDir().mkpath(folder));
    // With the folder in place, a plain save() writes the kept value; it does not have to be set
    // again.
    QVERIFY(data.save());
    UserGlobalData again(path);
    QCOMPARE(again.getGlobalData(QStringLiteral("s"), QStringLiteral("t")), QStringLiteral("v"));
}

void tst_UserGlobalData::ownerHoldsOneScopeLock()
{
    UserGlobalData data(m_path);
    QObject owner;
    QVERIFY(data.lockGlobalData(&owner, QStringLiteral("a")));
    QVERIFY(data.isScopeLocked(QStringLiteral("a")));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!data.lockGlobalData(&owner, QStringLiteral("b")));
    // Locks are not counted: asking again for the scope already held is refused like any other,
    // and the single unlock below frees it.
    QVERIFY(!data.lockGlobalData(&owner, QStringLiteral("a")));
    QVERIFY(timer.elapsed() < 1000); // refused at once, not waited for
    QVERIFY(!data.isScopeLocked(QStringLiteral("b")));
    // Locks do not block values.
    QVERIFY(data.setGlobalData(QStringLiteral("a"), QStringLiteral("t"), QStringLiteral("v")));
    QVERIFY(data.unlockGlobalData(&owner));
    QVERIFY(!data.isScopeLocked(QStringLiteral("a")));
    QVERIFY(data.lockGlobalData(&owner, QStringLiteral("b")));
    QVERIFY(data.unlockGlobalData(&owner));
}

void tst_UserGlobalData::unlockWithoutLockIsFalse()
{
    TestSupport::LogCapture capture;
    UserGlobalData data(m_path);
    QObject owner;
    // Unlocking without a lock is an ordinary false answer, not an error, so nothing may be
    // logged.
    QVERIFY(!data.unlockGlobalData(&owner));
    QCOMPARE(capture.count(), 0);
}

void tst_UserGlobalData::secondOwnerWaitsForFirst()
{
    UserGlobalData data(m_path);
    QObject first;
    QVERIFY(data.lockGlobalData(&first, QStringLiteral("s")));

    QSemaphore waiting;
    std::atomic<bool> released{false};
    std::atomic<bool> lockedAfterRelease{false};
    std::atomic<bool> locked{false};
    std::unique_ptr<QThread> second(QThread::create([&] {
        QObject owner;
        bool told = false;
        const auto deadline = giveUpAfter(20000);
        // Asked only while the scope is held by the other owner.
        locked = data.lockGlobalData(&owner, QStringLiteral("s"), [&] {
            // The callback is asked repeatedly during the wait, but the semaphore must be released
            // only once, on the first question.
            if (!told) {
                told = true;
                waiting.release();
            }
            // True ends the wait without the lock; false keeps waiting.
            return deadline();
        });
        lockedAfterRelease = released.load();
        data.unlockGlobalData(&owner);
    }));
    second->start();
    QVERIFY(waiting.tryAcquire(1, 20000)); // the second owner is waiting
    // Must be set before the unlock. In the other order the second thread could get the lock and
    // read the flag while it is still false.
    released = true;
    QVERIFY(data.unlockGlobalData(&first));
    QVERIFY(second->wait(20000));
    QVERIFY(locked);
    QVERIFY(lockedAfterRelease);
}

void tst_UserGlobalData::lockIsReleasedWhenOwnerDies()
{
    UserGlobalData data(m_path);
    QSemaphore holding;
    QSemaphore die;
    std::atomic<bool> held{false};
    std::unique_ptr<QThread> holder(QThread::create([&] {
        // On the heap, so that the test decides the moment of deletion: the thread takes the lock,
        // reports through `holding`, then waits for `die`.
        auto *owner = new QObject();
        held = data.lockGlobalData(owner, QStringLiteral("s"));
        holding.release();
        die.acquire();
        delete owner; // never unlocked
    }));
    holder->start();
    QVERIFY(holding.tryAcquire(1, 20000));
    QVERIFY(held);
    QVERIFY(data.isScopeLocked(QStringLiteral("s")));
    die.release();
    QObject next;
    // The other thread may not have deleted its owner yet, so this call has to be able to wait,
    // for at most 20 seconds.
    QVERIFY(data.lockGlobalData(&next, QStringLiteral("s"), giveUpAfter(20000)));
    QVERIFY(holder->wait(20000));
    QVERIFY(data.unlockGlobalData(&next));
}

void tst_UserGlobalData::waitEndsWhenCallerGivesUp()
{
    UserGlobalData data(m_path);
    QObject first;
    QObject second;
    QVERIFY(data.lockGlobalData(&first, QStringLiteral("s")));
    int asked = 0;
    // The callback answers false at 1 and 2 and true at 3, which ends the wait. The count staying
    // at 3 shows that it is not asked again afterwards.
    QVERIFY(!data.lockGlobalData(&second, QStringLiteral("s"), [&] { return ++asked == 3; }));
    QCOMPARE(asked, 3);
    // The owner that gave up holds nothing.
    QVERIFY(!data.unlockGlobalData(&second));
    QVERIFY(data.unlockGlobalData(&first));
}

void tst_UserGlobalData::concurrentSetsAllReachTheFile()
{
    UserGlobalData data(m_path);
    auto writer = [&](const QString &scope) {
        // `scope` is captured by copy because the thread runs after this function has returned;
        // `data` outlives both threads.
        return QThread::create([&data, scope] {
            // Both threads use the tags "0" to "39", each in its own scope, which makes 80 values
            // such as "one0" and "two0".
            for (int i = 0; i < 40; ++i)
                data.setGlobalData(scope, QString::number(i), scope + QString::number(i));
        });
    };
    std::unique_ptr<QThread> one(writer(QStringLiteral("one")));
    std::unique_ptr<QThread> two(writer(QStringLiteral("two")));
    one->start();
    two->start();
    QVERIFY(one->wait(60000));
    QVERIFY(two->wait(60000));
    // Opened only after both threads have ended. It reads from disk, so a write lost between the
    // threads would show up as an empty string.
    UserGlobalData reread(m_path);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(reread.getGlobalData(QStringLiteral("one"), QString::number(i)),
                 QStringLiteral("one") + QString::number(i));
        QCOMPARE(reread.getGlobalData(QStringLiteral("two"), QString::number(i)),
                 QStringLiteral("two") + QString::number(i));
    }
}

// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(tst_UserGlobalData)
#include "tst_userglobaldata.moc"
