/*
 * Exercises a process-wide set of named locks, and the functions that list, find, kill and start
 * system processes. The lock tests share the single NamedLock instance, so they release what they
 * acquire, or a later test would find the name taken. The kill tests run a renamed copy of
 * /bin/sleep under a random name and judge the outcome by that process itself, since killProcess
 * also reports success when nothing matched.
 */
#include "core/plugin/namedlock.h"
#include "core/plugin/systemprocess.h"
#include "tests/support/logcapture.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <unistd.h>

using namespace DVCore;

class tst_NamedLock : public QObject
{
    Q_OBJECT
private slots:
    void acquireAndRelease();
    void namesAreCaseSensitive();
    void releaseOfAFreeName();
    void twoThreadsShareOneName();
    void processList();
    void checkAndKillByPattern_data();
    void checkAndKillByPattern();
    void killWithoutMatch();
    void repeatingStart();
};

void tst_NamedLock::acquireAndRelease()
{
    NamedLock *lock = NamedLock::instance();
    QCOMPARE(NamedLock::instance(), lock);
    QVERIFY(lock->acquire("AcrobatLock"));
    // A second acquire fails at once even on the thread that holds the name: the lock neither
    // waits nor counts nested holds.
    QVERIFY(!lock->acquire("AcrobatLock"));
    QVERIFY(lock->isAcquired("AcrobatLock"));
    lock->release("AcrobatLock");
    QVERIFY(!lock->isAcquired("AcrobatLock"));
    QVERIFY(lock->acquire("AcrobatLock"));
    lock->release("AcrobatLock");
}

void tst_NamedLock::namesAreCaseSensitive()
{
    NamedLock *lock = NamedLock::instance();
    QVERIFY(lock->acquire("AcrobatLock"));
    // Both spellings are held at the same moment, which works just when they count as two names.
    QVERIFY(lock->acquire("acrobatlock"));
    lock->release("acrobatlock");
    lock->release("AcrobatLock");
}

void tst_NamedLock::releaseOfAFreeName()
{
    TestSupport::LogCapture capture;
    NamedLock::instance()->release("NeverTaken");
    // Releasing a free name is reported at assert severity and otherwise changes nothing: the name
    // is still free afterwards.
    QVERIFY(capture.contains(SevAssert,
                             "Trying to release the name which was not acquired: NeverTaken",
                             "NamedLock::release"));
    QVERIFY(!NamedLock::instance()->isAcquired("NeverTaken"));
}

void tst_NamedLock::twoThreadsShareOneName()
{
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken[2] = {{0}, {0}};
    const auto worker = [&](int n) {
        // The number is copied because the parameter is gone once worker returns. The counters are
        // taken by reference and outlive the threads, which are waited for below.
        return QThread::create([&, n] {
            // Each thread goes on until it has held the name a thousand
            // times (bounded), however the two are scheduled.
            QElapsedTimer clock;
            clock.start();
            // acquire does not block, so a thread that loses the name spins here. The 30 second
            // bound ends the loop well before the 60 second waits give up.
            while (taken[n] < 1000 && clock.elapsed() < 30000) {
                if (!NamedLock::instance()->acquire("AcrobatLock"))
                    continue;
                // fetch_add returns the value before the addition: 0 when this thread is alone, 1
                // when the other one is also inside, which counts as an overlap.
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                ++taken[n];
                // The count has to drop before the name is released. In the other order the second
                // thread could enter, still read 1 and report an overlap that never was.
                inside.fetch_sub(1);
                NamedLock::instance()->release("AcrobatLock");
            }
        });
    };
    std::unique_ptr<QThread> a(worker(0)), b(worker(1));
    a->start();
    b->start();
    QVERIFY(a->wait(60000) && b->wait(60000));
    QCOMPARE(overlaps.load(), 0);
    // Each slot is raised by its own thread alone, so the loop stops at exactly 1000 and a smaller
    // number means that the time ran out.
    QCOMPARE(taken[0].load(), 1000);
    QCOMPARE(taken[1].load(), 1000);
    QVERIFY(!NamedLock::instance()->isAcquired("AcrobatLock"));
}

void tst_NamedLock::processList()
{
    const QList<SystemProcess::Entry> list = SystemProcess::processes();
    bool self = false;
    for (int i = 0; i < list.size(); ++i) {
        // Strictly ascending ids also rule out a process that is listed twice.
        if (i > 0)
            QVERIFY(list.at(i - 1).pid < list.at(i).pid);
        if (list.at(i).pid == ::getpid()) {
            self = true;
            QCOMPARE(list.at(i).name, QStringLiteral("tst_namedlock"));
        }
    }
    QVERIFY(self);
}

void tst_NamedLock::checkAndKillByPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    // "%1" is a tag of this run: the names are system-wide, and another run
    // of this test on the machine must not match (or lose) our sleeper.
    QTest::newRow("exact") << "Lomvard%1Sleeper" << true;
    QTest::newRow("case ignored") << "lomvard%1sleeper" << true;
    QTest::newRow("star") << "Lomvard%1*eeper" << true;
    QTest::newRow("question mark") << "Lomvard%1Sleepe?" << true;
    QTest::newRow("set") << "[Ll]omvard%1Sleeper" << true;
    // This is just the beginning of the name, and a pattern has to cover all of it.
    QTest::newRow("whole name only") << "Lomvard%1Sleep" << false;
    // The question mark stands for exactly one character, and none is left after "Sleeper".
    QTest::newRow("longer") << "Lomvard%1Sleeper?" << false;
}

void tst_NamedLock::checkAndKillByPattern()
{
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QString tag;
    // bounded(26) gives 0 to 25, so the tag is six letters from a to z and holds no pattern
    // characters.
    for (int i = 0; i < 6; ++i)
        tag.append(QChar('a' + QRandomGenerator::global()->bounded(26)));
    const QString name = QStringLiteral("Lomvard%1Sleeper").arg(tag);
    pattern = pattern.arg(tag);
    QTemporaryDir dir;
    const QString program = dir.filePath(name);
    QVERIFY(QFile::copy("/bin/sleep", program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess sleeper;
    sleeper.start(program, {"60"});
    QVERIFY(sleeper.waitForStarted(10000));

    QCOMPARE(SystemProcess::checkProcess(pattern), matches);
    QVERIFY(SystemProcess::killProcess(pattern));
    // For a row without a match, waitForFinished runs into its 200 ms limit and returns false,
    // which equals matches. The sleeper would last 60 seconds by itself.
    QCOMPARE(sleeper.waitForFinished(matches ? 10000 : 200), matches);
    if (matches) {
        // Qt reports a process ended by a signal as CrashExit, so this tells the kill from a
        // normal end.
        QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
        QVERIFY(!SystemProcess::checkProcess(pattern));
    } else {
        // The sleeper is still found under its full name, so it was the pattern that failed to
        // match and not the process that was missing.
        QVERIFY(SystemProcess::checkProcess(name));
        sleeper.kill();
        sleeper.waitForFinished(10000);
    }
}

void tst_NamedLock::killWithoutMatch()
{
    QVERIFY(!SystemProcess::checkProcess("NoSuchProcess-*-Lomvard"));
    QVERIFY(SystemProcess::killProcess("NoSuchProcess-*-Lomvard"));
    QCOMPARE(SystemProcess::findProcess("NoSuchProcess-*-Lomvard"), qint64(0));
}

void tst_NamedLock::repeatingStart()
{
    QVERIFY(!SystemProcess::repeatingStart(nullptr, "/bin/true", {}, 3));

    QProcess never;
    // With zero attempts the QProcess is not even given a program name, as the checks below show.
    QVERIFY(!SystemProcess::repeatingStart(&never, "/bin/true", {}, 0));
    QCOMPARE(never.state(), QProcess::NotRunning);
    QCOMPARE(never.program(), QString());

    QProcess echo;
    QVERIFY(SystemProcess::repeatingStart(&echo, "/bin/echo", {}, 1));
    QVERIFY(echo.waitForFinished(10000));
    QCOMPARE(echo.readAllStandardOutput(), QByteArray("\n")); // no arguments given

    QProcess withArguments;
    QVERIFY(SystemProcess::repeatingStart(&withArguments, "/bin/echo", {"a", "b"}, 1));
    QVERIFY(withArguments.waitForFinished(10000));
    QCOMPARE(withArguments.readAllStandardOutput(), QByteArray("a b\n"));

    QProcess missing;
    QVERIFY(!SystemProcess::repeatingStart(&missing, "/nonexistent/program", {}, 2));
}

QTEST_MAIN(tst_NamedLock)
#include "tst_namedlock.moc"
