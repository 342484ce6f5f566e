#pragma once
// Helpers of the tests of the process objects.
#include "scriptapi/frame/basegarbagecollector.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/process/sprocess.h"
#include "scriptapi/process/sprocessstatic.h"
#include "core/transfer/tests/recordinglog.h"
#include <QDeadlineTimer>
#include <QJSEngine>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace ProcessTest {

// A run frame that mirrors the set of processes it tracks, counts the
// additions and lets another thread wait for one. Any thread may ask.
class TrackingFrame : public BaseFrameworkEnvironment
{
public:
    TrackingFrame()
        : BaseFrameworkEnvironment(nullptr, nullptr, QString(), QString(),
                                   GlobalUserPreferences())
    {
        setKillGracePeriod(200);
    }
    void addExternalProcess(QProcess *process) override
    {
        {
            QMutexLocker locker(&m_mutex);
            m_tracked.insert(process);
            ++m_additions;
        }
        BaseFrameworkEnvironment::addExternalProcess(process);
        m_added.release();
    }
    void removeExternalProcess(QProcess *process) override
    {
        BaseFrameworkEnvironment::removeExternalProcess(process);
        QMutexLocker locker(&m_mutex);
        m_tracked.remove(process);
        ++m_removals;
    }
    bool killAllExternalProcesses() override
    {
        const bool any = BaseFrameworkEnvironment::killAllExternalProcesses();
        QMutexLocker locker(&m_mutex);
        m_tracked.clear();
        return any;
    }
    // The abort comes right after the next `checks` looks at the flag, as
    // a watchdog may between a check and what follows it.
    void abortAfterChecks(int checks) { m_checksBeforeAbort.store(checks); }
    bool isAborting() override
    {
        const bool aborting = BaseFrameworkEnvironment::isAborting();
        if (m_checksBeforeAbort.fetch_sub(1) == 1) {
            setAborting();
            BaseFrameworkEnvironment::killAllExternalProcesses();
        }
        return aborting;
    }
    bool tracks(QProcess *process) const
    {
        QMutexLocker locker(&m_mutex);
        return m_tracked.contains(process);
    }
    int trackedCount() const
    {
        QMutexLocker locker(&m_mutex);
        return int(m_tracked.size());
    }
    int additions() const
    {
        QMutexLocker locker(&m_mutex);
        return m_additions;
    }
    int removals() const
    {
        QMutexLocker locker(&m_mutex);
        return m_removals;
    }
    // True once a process was added (each addition is waited for once).
    bool waitForAddition(int timeoutMs) { return m_added.tryAcquire(1, timeoutMs); }

private:
    mutable QMutex m_mutex; // guards m_tracked and the counts; a leaf
    QSet<QProcess *> m_tracked;
    int m_additions = 0;
    int m_removals = 0;
    QSemaphore m_added;
    std::atomic<int> m_checksBeforeAbort{0};
};

// A watchdog on a thread of its own: unless dismissed within `timeoutMs`
// (or when `afterAddition` and a process was added), it marks the frame as
// aborting and ends its processes, as the server's watchdog does. A test
// that would hang ends instead.
class Watchdog : public QThread
{
public:
    Watchdog(TrackingFrame *frame, int timeoutMs, bool afterAddition = false)
        : m_frame(frame), m_timeoutMs(timeoutMs), m_afterAddition(afterAddition)
    {
        start();
    }
    ~Watchdog() override
    {
        m_dismissed.release();
        wait();
    }
    bool fired() const { return m_fired.load(); }
    void dismiss() { m_dismissed.release(); }

protected:
    void run() override
    {
        const QDeadlineTimer deadline(m_timeoutMs);
        for (;;) {
            if (m_afterAddition && m_frame->waitForAddition(0))
                break;
            if (m_dismissed.tryAcquire(1, 20))
                return;
            if (deadline.hasExpired()) {
                if (m_afterAddition)
                    return;
                break;
            }
        }
        m_frame->setAborting();
        m_fired.store(true);
        m_frame->killAllExternalProcesses();
    }

private:
    TrackingFrame *m_frame;
    const int m_timeoutMs;
    const bool m_afterAddition;
    QSemaphore m_dismissed;
    std::atomic<bool> m_fired{false};
};

// One script call: a frame, an interpreter with the class-level object as
// "Process", and a log for the objects.
struct Call
{
    RecordingLog log;
    std::unique_ptr<TrackingFrame> frame = std::make_unique<TrackingFrame>();
    QJSEngine engine;
    SProcessStatic statics{frame.get()};

    Call()
    {
        QJSEngine::setObjectOwnership(&statics, QJSEngine::CppOwnership);
        expose(QStringLiteral("Process"), &statics);
    }
    ~Call()
    {
        frame.reset(); // frees the call's objects before the engine goes
    }
    void expose(const QString &name, QObject *object)
    {
        engine.globalObject().setProperty(name, engine.newQObject(object));
    }
    // A process object of the call, seen by scripts as `name`.
    SProcess *newProcess(const QStringList &arguments, const QString &name = QStringLiteral("p"))
    {
        auto *process = new SProcess(frame.get(), &log, arguments);
        expose(name, process);
        return process;
    }
    // How many objects the call's collector holds.
    int collectorCount() const
    {
        auto *collector = dynamic_cast<BaseGarbageCollector *>(frame->getGarbageCollector());
        return collector ? collector->objectCount() : -1;
    }
    // The result of a script; a script error gives "error: <message>".
    QJSValue run(const QString &script)
    {
        QJSValue value = engine.evaluate(script);
        if (value.isError())
            qWarning("script error: %s", qPrintable(value.toString()));
        return value;
    }
};

} // namespace ProcessTest
