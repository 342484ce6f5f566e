/*
 * Checks the frame that surrounds a script call: the objects it owns, its file lists, deadline,
 * external processes and abort flag, and also the process-wide entries manager. An object built
 * with a frame enters that frame's collector and is freed with the frame, unless it is deleted,
 * moved, skipped or released earlier. Death counters prove that each object goes exactly once,
 * whichever way it leaves. Tests with several threads order their steps with semaphores and bring
 * results back to the test thread for checking. The manager is shared state, so tests that create
 * one also remove it before they end.
 */
#include "scripttestsupport.h"
#include "scriptapi/frame/basegarbagecollector.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/frame/timeoutcontroller.h"
#include "core/environment/logging.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>


namespace {

// A script object that counts its destructions.
class CountedObject : public FrameworkObject
{
    Q_OBJECT
public:
    // Passing the frame to the base constructor is what registers the object with the frame's
    // collector; the null is the log interface.
    CountedObject(IFrameworkEnvironment *frame, int *deaths)
        : FrameworkObject(frame, nullptr), m_deaths(deaths)
    {
    }
    ~CountedObject() override { ++*m_deaths; }
    // The child has no QObject parent. Qt by default gives a script engine ownership of such a
    // returned object, so it is a real candidate for the engine's collection unless the framework
    // prevents that.
    Q_INVOKABLE QObject *makeChild() { return new CountedObject(getEnvironment(), m_deaths); }

private:
    int *m_deaths;
};

// A log interface that counts its destructions.
class CountedLog : public RecordingLog
{
public:
    explicit CountedLog(int *deaths) : m_deaths(deaths) {}
    ~CountedLog() override { ++*m_deaths; }

private:
    int *m_deaths;
};

// Returns a raw pointer because many tests must choose the moment the frame dies. A timeout
// controller passed in stays the caller's and has to outlive the frame.
BaseFrameworkEnvironment *newFrame(TimeoutController *timeout = nullptr,
                                   FrameworkRunMode mode = RunModeRegular)
{
    GlobalUserPreferences preferences;
    preferences.serverName = QStringLiteral("Server A");
    return new BaseFrameworkEnvironment(nullptr, timeout, QStringLiteral("/res"),
                                        QStringLiteral("/usr/bin/app"), preferences, mode);
}

} // namespace

// Qt Test runs the private slots in the order of declaration, and a slot ending in _data supplies
// the rows for the slot it is named after.
class tst_Frame : public QObject
{
    Q_OBJECT
private slots:
    void constants_data();
    void constants();
    void specialPropertyAndRunMode();
    void removalSetAndLogFile();
    void problemAndRetriedFilesKeepOrder();
    void secondsLeftWithoutController();
    void timeoutController();
    void collectorFreesObjectsAndLoggersWithFrame();
    void objectDeletedEarlyIsNotFreedAgain();
    void objectRegisteredTwiceIsFreedOnce();
    void scriptGetsObjectsItCannotFree();
    void releaseAllLaterKeepsLoggers();
    void releaseAllLaterLeavesObjectsOfEndedThreadToTheFrame();
    void setEnvironmentMovesBetweenFrames();
    void skippedObjectOutlivesItsFrame();
    void logInterfaceFallsBack();
    void killWithoutProcessesReturnsAtOnce();
    void killEndsRunningSleepFromWatchdogThread();
    void killEndsProcessThatIgnoresTerminate();
    void abortingFlagSeenAcrossThreads();
    void entriesManagerRegistersFirstInstance();
    void finalizeWaitsForUseOnAnotherThread();
};

void tst_Frame::constants_data()
{
    // The expected texts are spelled out as literals, so a changed constant fails under its row
    // name instead of being compared with itself.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("job") << FrameworkConstants::JOBARRIVED << "jobArrived";
    QTest::newRow("timer") << FrameworkConstants::TIMERFIRED << "timerFired";
    QTest::newRow("init") << FrameworkConstants::INITIALIZEPROCESSING << "initializeProcessing";
    QTest::newRow("final") << FrameworkConstants::FINALIZEPROCESSING << "finalizeProcessing";
    QTest::newRow("abort") << FrameworkConstants::ABORT << "abort";
    QTest::newRow("cleanup") << FrameworkConstants::CLEANUPAFTERABORT << "cleanupAfterAbort";
    QTest::newRow("library") << FrameworkConstants::GETLIBRARYFORPROPERTY
                             << "getLibraryForProperty";
    QTest::newRow("find") << FrameworkConstants::FINDAPPLICATIONPATH << "findApplicationPath";
    QTest::newRow("valid") << FrameworkConstants::ISPROPERTYVALID << "isPropertyValid";
    QTest::newRow("conn library") << FrameworkConstants::GETLIBRARYFORCONNECTIONPROPERTY
                                  << "getLibraryForConnectionProperty";
    QTest::newRow("conn valid") << FrameworkConstants::ISCONNECTIONPROPERTYVALID
                                << "isConnectionPropertyValid";
    QTest::newRow("app path") << FrameworkConstants::APPLICATIONPATHPROPERTY << "ApplicationPath";
    QTest::newRow("persistent") << FrameworkConstants::PERSISTENT << "persistent";
}

void tst_Frame::constants()
{
    QFETCH(QString, value);
    QFETCH(QString, text);
    QCOMPARE(value, text);
}

void tst_Frame::specialPropertyAndRunMode()
{
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame(nullptr, RunModeApplicationSetUp));
    QVERIFY(frame->isSpecialProperty(QStringLiteral("ApplicationPath")));
    QVERIFY(!frame->isSpecialProperty(QStringLiteral("Name")));
    QCOMPARE(frame->getSpecialProperty(QStringLiteral("ApplicationPath")),
             QStringLiteral("/usr/bin/app"));
    // An unknown name gives an empty string, so isSpecialProperty() is the way to tell it from a
    // special property with an empty value.
    QCOMPARE(frame->getSpecialProperty(QStringLiteral("Name")), QString());
    QCOMPARE(frame->getRunMode(), RunModeApplicationSetUp);
    frame->setRunMode(RunModeRegular);
    QCOMPARE(frame->getRunMode(), RunModeRegular);
    QVERIFY(!frame->isBasicSuit());
    QVERIFY(frame->getGarbageCollector());
    QCOMPARE(frame->getResourceFolderPath(), QStringLiteral("/res"));
    QCOMPARE(frame->getGlobalUserPreferences()->serverName, QStringLiteral("Server A"));
    QVERIFY(!frame->getFlowElementInterface());
    frame->throwException(QStringLiteral("ignored")); // nothing happens in the base frame
}

void tst_Frame::removalSetAndLogFile()
{
    TestSupport::LogCapture capture;
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame());
    const QString cwd = QDir::currentPath();
    // Relative names are made absolute against the current folder before duplicates are looked
    // for. Of the four calls, the first two name one file and the empty name is only logged, which
    // leaves two entries.
    frame->markForRemoval(QStringLiteral("a.pdf"));
    frame->markForRemoval(cwd + QStringLiteral("/a.pdf")); // the same file once
    frame->markForRemoval(QStringLiteral("/tmp/b"));
    frame->markForRemoval(QString());
    QCOMPARE(frame->getRemovedFiles(),
             QStringList({cwd + QStringLiteral("/a.pdf"), QStringLiteral("/tmp/b")}));
    QVERIFY(capture.waitFor(QStringLiteral("Trying to mark for removal an empty filename")));

    frame->setLogFile(QStringLiteral("log.txt"));
    QCOMPARE(frame->getLogFile(), cwd + QStringLiteral("/log.txt"));
}

void tst_Frame::problemAndRetriedFilesKeepOrder()
{
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame());
    ProblemFile first;
    first.info.sourceFilePath = QStringLiteral("/a");
    ProblemFile second;
    second.info.sourceFilePath = QStringLiteral("/b");
    frame->markProblemFile(first);
    frame->markProblemFile(second);
    const QList<ProblemFile> problems = frame->getProblemFiles();
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.at(0).info.sourceFilePath, QStringLiteral("/a"));
    QCOMPARE(problems.at(1).info.sourceFilePath, QStringLiteral("/b"));

    // These addresses point to no object. The test works because the frame just stores the
    // pointers; code that followed or deleted them, even in the frame's destructor, would crash
    // here.
    auto *one = reinterpret_cast<JobBasic *>(quintptr(0x10));
    auto *two = reinterpret_cast<JobBasic *>(quintptr(0x20));
    frame->addRetriedFile(one);
    frame->addRetriedFile(two);
    QCOMPARE(frame->getRetriedFiles(), QList<JobBasic *>({one, two}));
}

void tst_Frame::secondsLeftWithoutController()
{
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame());
    // Zero is also the answer at the very moment a deadline is reached, so it does not by itself
    // mean that time is over.
    QCOMPARE(frame->getSecondsLeft(), 0);
}

void tst_Frame::timeoutController()
{
    // The clock is replaced before a deadline is set, so the deadline is counted from noon on the
    // fake clock and real time plays no part.
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
    // Without initTimeOut() there is no deadline: time is never over, although the seconds left
    // read 0.
    TimeoutController never;
    QVERIFY(!never.isTimeOver());
    QCOMPARE(never.secondsLeft(), 0);

    // Declared before the frame that points to it, so it is destroyed after the frame.
    TimeoutController timeout;
    timeout.initTimeOut(60);
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame(&timeout));
    QCOMPARE(frame->getSecondsLeft(), 60);
    clock.advanceSecs(60);
    QCOMPARE(timeout.secondsLeft(), 0);
    QVERIFY(!timeout.isTimeOver()); // the deadline itself has not passed
    clock.advanceMs(1);
    QVERIFY(timeout.isTimeOver());
    clock.advanceSecs(10);
    // The deadline is 12:01:00 and the clock stands at 12:01:10.001. The time left is -10.001 s,
    // and the odd millisecond is dropped to give -10.
    QCOMPARE(frame->getSecondsLeft(), -10);
}

void tst_Frame::collectorFreesObjectsAndLoggersWithFrame()
{
    int objectDeaths = 0;
    int logDeaths = 0;
    auto *frame = newFrame();
    // The pointers are not kept, since the constructor has already handed the objects to the
    // frame.
    new CountedObject(frame, &objectDeaths);
    new CountedObject(frame, &objectDeaths);
    // Unlike objects, a log interface does not register itself and has to be added by hand; from
    // then on the frame frees it.
    frame->getGarbageCollector()->addLogInterface(new CountedLog(&logDeaths));
    delete frame;
    QCOMPARE(objectDeaths, 2);
    QCOMPARE(logDeaths, 1);
}

void tst_Frame::objectDeletedEarlyIsNotFreedAgain()
{
    int deaths = 0;
    auto *frame = newFrame();
    auto *collector = static_cast<BaseGarbageCollector *>(frame->getGarbageCollector());
    auto *early = new CountedObject(frame, &deaths);
    auto *late = new CountedObject(frame, &deaths);
    QVERIFY(collector->holds(early));
    // The object's destruction also takes it off the collector's list. If it stayed there,
    // deleting the frame would free it a second time.
    delete early;
    QVERIFY(!collector->holds(early));
    QVERIFY(collector->holds(late));
    delete frame;
    QCOMPARE(deaths, 2);
}

void tst_Frame::objectRegisteredTwiceIsFreedOnce()
{
    int deaths = 0;
    auto *frame = newFrame();
    auto *object = new CountedObject(frame, &deaths);
    // The constructor registered the object already, so this is the duplicate. The collector must
    // keep one entry, or releaseAll() would delete the same pointer twice.
    frame->getGarbageCollector()->addObject(object);
    frame->getGarbageCollector()->releaseAll();
    QCOMPARE(deaths, 1);
    delete frame;
    QCOMPARE(deaths, 1);
}

void tst_Frame::scriptGetsObjectsItCannotFree()
{
    // Objects handed to a script and made by it belong to the frame: the
    // script engine's collection frees none of them.
    int deaths = 0;
    auto *frame = newFrame();
    {
        // The engine has its own block because its destruction also frees whatever it owns, which
        // is a second chance for it to free the frame's objects wrongly.
        QJSEngine engine;
        auto *root = new CountedObject(frame, &deaths);
        engine.globalObject().setProperty(QStringLiteral("root"), engine.newQObject(root));
        // Five children plus the root make the six objects counted below. Setting root to null
        // drops the script's reference so that the collection could take it, and the final 1 gives
        // the script a plain result that is not an error.
        const QJSValue made =
            ScriptTest::run(engine, QStringLiteral("for (var i = 0; i < 5; ++i) root.makeChild();"
                                                   "root = null; 1"));
        QVERIFY(!made.isError());
        engine.collectGarbage();
        QCOMPARE(deaths, 0);
        QCOMPARE(static_cast<BaseGarbageCollector *>(frame->getGarbageCollector())->objectCount(),
                 6);
    }
    QCOMPARE(deaths, 0);
    delete frame;
    QCOMPARE(deaths, 6);
}

void tst_Frame::releaseAllLaterKeepsLoggers()
{
    int objectDeaths = 0;
    int logDeaths = 0;
    auto *frame = newFrame();
    auto *collector = static_cast<BaseGarbageCollector *>(frame->getGarbageCollector());
    // QPointer turns null when its object is destroyed, which lets the test see the moment of a
    // deletion it does not carry out itself.
    QPointer<CountedObject> object = new CountedObject(frame, &objectDeaths);
    collector->addLogInterface(new CountedLog(&logDeaths));
    // This cuts the object's ties to the collector and the frame at once but leaves the deletion
    // to a posted event. The object can therefore outlive the frame, and must no longer point to
    // it.
    collector->releaseAllLater();
    QVERIFY(object);
    QVERIFY(!object->getEnvironment());
    QCOMPARE(collector->objectCount(), 0);
    // Deferred deletions are normally carried out by an event loop, and none has run since the
    // release, so they are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(!object);
    QCOMPARE(objectDeaths, 1);
    // Releasing the objects does not touch the log interfaces; they last until the frame itself
    // goes.
    QCOMPARE(logDeaths, 0);
    delete frame;
    QCOMPARE(logDeaths, 1);
    QCOMPARE(objectDeaths, 1);
}

void tst_Frame::releaseAllLaterLeavesObjectsOfEndedThreadToTheFrame()
{
    // Some objects of a call were made on an element thread that has ended
    // but whose thread object is not deleted yet (abandoned, reaped later);
    // the release comes from the element's next thread (here: this one).
    // The ended thread's loop never runs again, so its objects stay with
    // the frame, which frees them when it goes.
    int deaths = 0;
    auto *frame = newFrame();
    auto *collector = static_cast<BaseGarbageCollector *>(frame->getGarbageCollector());
    CountedObject *made = nullptr;
    // The unique_ptr keeps the QThread object after its run has ended, so the object made there
    // still has a valid thread() that no longer handles events.
    std::unique_ptr<QThread> ended(QThread::create([&] {
        made = new CountedObject(frame, &deaths);
    }));
    ended->start();
    QVERIFY(ended->wait(10000));
    QVERIFY(made);
    QCOMPARE(made->thread(), ended.get());
    // Made on the current thread, this object is the counterpart: its deferred deletion can be
    // delivered.
    QPointer<CountedObject> own = new CountedObject(frame, &deaths);
    collector->releaseAllLater();
    // Of the two objects only the one from the ended thread remains, still attached to its frame.
    // A deletion posted to that thread would never be delivered.
    QCOMPARE(collector->objectCount(), 1);
    QVERIFY(collector->holds(made));
    QCOMPARE(made->getEnvironment(), frame);
    QVERIFY(own);
    QVERIFY(!own->getEnvironment());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!own);
    QCOMPARE(deaths, 1);
    // The object of this thread was the first death; the frame now frees the one left over, which
    // makes two.
    delete frame;
    QCOMPARE(deaths, 2);
}

void tst_Frame::skippedObjectOutlivesItsFrame()
{
    // A persistent element keeps an object beyond its call (skipObject, no
    // setEnvironment); the call's frame goes on another thread, and the
    // element deletes the object later on its own.
    int deaths = 0;
    auto *frame = newFrame();
    // One semaphore reports that the object is detached, the other that the frame is gone.
    // Together they force the order skip, delete frame, delete object.
    QSemaphore kept;
    QSemaphore frameGone;
    bool detached = false;
    std::thread element([&] {
        auto *object = new CountedObject(frame, &deaths);
        // Skipping removes the object from the collector and clears its environment, so its
        // destructor has no frame to reach for later.
        frame->getGarbageCollector()->skipObject(object);
        // The result is stored and checked after join(), because a failing check inside the lambda
        // would only leave the lambda, not the test function.
        detached = object->getEnvironment() == nullptr;
        kept.release();
        // The time limit keeps the thread from waiting for ever if the signal does not come.
        if (!frameGone.tryAcquire(1, 10000))
            return;
        delete object;
    });
    QVERIFY(kept.tryAcquire(1, 10000));
    delete frame; // frees nothing of the kept object
    QCOMPARE(deaths, 0);
    frameGone.release();
    element.join();
    QVERIFY(detached);
    QCOMPARE(deaths, 1);
}

void tst_Frame::setEnvironmentMovesBetweenFrames()
{
    int deaths = 0;
    auto *first = newFrame();
    auto *second = newFrame();
    auto *object = new CountedObject(first, &deaths);
    // The object changes collectors along with its environment. If the first kept its entry,
    // deleting the second frame would leave a dangling pointer for the first to free.
    object->setEnvironment(second);
    QVERIFY(!static_cast<BaseGarbageCollector *>(first->getGarbageCollector())->holds(object));
    QVERIFY(static_cast<BaseGarbageCollector *>(second->getGarbageCollector())->holds(object));
    delete second; // frees it
    QCOMPARE(deaths, 1);
    delete first; // holds nothing of it any more
    QCOMPARE(deaths, 1);
}

void tst_Frame::logInterfaceFallsBack()
{
    RecordingLog own;
    // The log is looked up in three steps: the object's own, then that of the registered entries
    // manager, then the global logging instance.
    FrameworkObject withLog(nullptr, &own);
    QCOMPARE(withLog.getLogInterface(), &own);

    FrameworkObject without;
    QCOMPARE(without.getLogInterface(), DVCore::Logging::instance());
    {
        // The braces matter: with round brackets around QString() this line would declare a
        // function instead of creating a manager.
        ScriptTest::EntriesManager manager{QString()};
        QCOMPARE(without.getLogInterface(), manager.logInterface());
    }
    // The answer returns to the global instance once the manager is gone, so the lookup must
    // happen on each call and not be remembered in the object.
    QCOMPARE(without.getLogInterface(), DVCore::Logging::instance());
}

void tst_Frame::killWithoutProcessesReturnsAtOnce()
{
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame());
    QElapsedTimer timer;
    timer.start();
    // False means there was nothing to end. The time check shows that the grace period is not
    // waited out for an empty set.
    QVERIFY(!frame->killAllExternalProcesses());
    QVERIFY(timer.elapsed() < 1000);
}

void tst_Frame::killEndsRunningSleepFromWatchdogThread()
{
    // The call's thread owns the process; the watchdog ends it with the
    // production grace period of 3 s.
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame());
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    // The process has to be running before it is added, or there would be nothing for the watchdog
    // to end.
    QVERIFY(sleeper.waitForStarted());
    frame->addExternalProcess(&sleeper);

    std::atomic<bool> answer{false};
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        frame->setAborting();
        answer = frame->killAllExternalProcesses();
    }));
    watchdog->start();
    // This thread blocks here and runs no event loop, so the QProcess object it owns cannot take
    // note of the exit meanwhile.
    QVERIFY(watchdog->wait(20000));
    const qint64 took = timer.elapsed();
    QVERIFY(answer);
    // Although sleep ends as soon as it is asked to, the kill still lasts the whole grace period.
    // The bounds allow 100 ms below the 3 s for timer tolerance and leave room above for a slow
    // machine.
    QVERIFY2(took >= 2900 && took < 6000, qPrintable(QString::number(took)));
    // Only now does the owning thread collect the exit, so the QProcess is no longer running when
    // it is destroyed.
    QVERIFY(sleeper.waitForFinished(5000));
    QVERIFY(frame->isAborting());
    QVERIFY(!frame->killAllExternalProcesses()); // the set was emptied
}

void tst_Frame::killEndsProcessThatIgnoresTerminate()
{
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame());
    // The grace period is shortened to 300 ms, since this process is certain to use all of it.
    frame->setKillGracePeriod(300);
    QProcess stubborn;
    stubborn.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import signal, sys, time\n"
                                   "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                   "print('ready', flush=True)\n"
                                   "time.sleep(60)\n")});
    // The script prints only after it has set SIGTERM to be ignored. Killing it before that output
    // could end it with SIGTERM, and the forced kill would go untested. The flush is needed
    // because output to a pipe is buffered.
    QVERIFY(stubborn.waitForReadyRead(10000));
    frame->addExternalProcess(&stubborn);
    QVERIFY(frame->killAllExternalProcesses());
    QVERIFY(stubborn.waitForFinished(5000));
    // Qt reports a death by signal as CrashExit. SIGTERM is ignored here, and a normal end after
    // 60 s would be NormalExit, so the process was killed by force.
    QCOMPARE(stubborn.exitStatus(), QProcess::CrashExit);
}

void tst_Frame::abortingFlagSeenAcrossThreads()
{
    std::unique_ptr<BaseFrameworkEnvironment> frame(newFrame());
    QVERIFY(!frame->isAborting());
    std::atomic<bool> seen{false};
    std::unique_ptr<QThread> call(QThread::create([&] {
        // The loop polls for at most 1000 times 10 ms, about 10 s, which stays below the 20 s the
        // test waits for the thread. If the flag is set before the thread starts, the loop ends at
        // once.
        for (int i = 0; i < 1000 && !frame->isAborting(); ++i)
            QThread::msleep(10);
        seen = frame->isAborting();
    }));
    call->start();
    frame->setAborting();
    QVERIFY(call->wait(20000));
    QVERIFY(seen);
}

void tst_Frame::entriesManagerRegistersFirstInstance()
{
    QVERIFY(!IFrameworkEntriesManager::instance());
    // A Use converts to false when no manager is registered, so callers have to test it before
    // they go through it.
    QVERIFY(!IFrameworkEntriesManager::Use());
    // Created on the heap because finalize() disposes of it below.
    auto *first = new ScriptTest::EntriesManager(QString());
    {
        // The first manager stays registered while a second exists, unlike EnvironmentManager,
        // where the later one takes over. The end of the second must not clear the pointer to the
        // first either.
        ScriptTest::EntriesManager second{QString()};
        QCOMPARE(IFrameworkEntriesManager::instance(), first);
    }
    QCOMPARE(IFrameworkEntriesManager::instance(), first);
    {
        // The block ends the use before finalize() is called. Since finalize() waits for open
        // uses, holding one on the same thread would block it for ever.
        IFrameworkEntriesManager::Use use;
        QCOMPARE(use.get(), first);
    }
    IFrameworkEntriesManager::finalize();
    QVERIFY(!IFrameworkEntriesManager::instance());
    QVERIFY(!IFrameworkEntriesManager::Use());
    IFrameworkEntriesManager::finalize(); // nothing left to do

    // A manager deleted directly leaves no pointer behind either, and the
    // next one registers.
    auto *direct = new ScriptTest::EntriesManager(QString());
    QCOMPARE(IFrameworkEntriesManager::instance(), direct);
    delete direct;
    QVERIFY(!IFrameworkEntriesManager::instance());
    ScriptTest::EntriesManager next{QString()};
    QCOMPARE(IFrameworkEntriesManager::instance(), &next);
}

void tst_Frame::finalizeWaitsForUseOnAnotherThread()
{
    // No pointer is kept: the constructor registers the manager, and the closer thread's
    // finalize() disposes of it.
    new ScriptTest::EntriesManager(QString());
    QSemaphore inside;
    QSemaphore leave;
    std::atomic<bool> finished{false};
    // Starts as true so that the test fails if the closer never gets as far as storing its answer.
    std::atomic<bool> usedAfterFinalize{true};
    std::unique_ptr<QThread> user(QThread::create([&] {
        IFrameworkEntriesManager::Use use;
        inside.release();
        // Holds the use open until the test has seen that finalize() is waiting.
        leave.acquire();
        // Still alive while the use is held.
        use->debugMessage(1, QStringLiteral("still here"), {});
    }));
    user->start();
    // The closer may start only when the use is held; otherwise finalize() could be through before
    // there was anything to wait for.
    inside.acquire();
    std::unique_ptr<QThread> closer(QThread::create([&] {
        IFrameworkEntriesManager::finalize();
        finished = true;
        usedAfterFinalize = bool(IFrameworkEntriesManager::Use());
    }));
    closer->start();
    // Once the gate refuses new uses, finalize is under way: it must wait
    // for the user, who has not left yet.
    QTRY_VERIFY(!IFrameworkEntriesManager::Use());
    // New uses are refused already while the old one is open, so finalize() first closes the gate
    // and then waits. Finishing at this point would mean the manager went while still in use.
    QVERIFY(!finished);
    // Releasing the user lets its Use end, which in turn lets finalize() return; the waits below
    // follow that order.
    leave.release();
    QVERIFY(user->wait(10000));
    QVERIFY(closer->wait(10000));
    QVERIFY(finished);
    QVERIFY(!usedAfterFinalize);
}

// The application object this macro creates is also needed by the tests that deliver posted events
// by hand.
QTEST_MAIN(tst_Frame)
#include "tst_frame.moc"
