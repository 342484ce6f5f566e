#pragma once
// Doubles shared by the watcher tests: an observer that records what it is
// told, a mirror whose read test and listing can be made to fail (tests run
// as root, where permissions don't stop reading), a recording problem-object
// registry and an in-memory leave-originals list.
#include "core/flow/flow.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/watchfolder.h"
#include "core/transfer/watchhooks.h"
#include <QFile>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace WatchTest {

struct Event
{
    int kind = -1;
    QString path;
    QThread *thread = nullptr;
};

class Recorder : public DVCore::Observer
{
public:
    void update(DVCore::Subject &, int kind, void *argument) override
    {
        QMutexLocker locker(&m_mutex);
        m_events.append({kind, argument ? *static_cast<QString *>(argument) : QString(),
                         QThread::currentThread()});
    }
    // A copy of its own: a list shared with the delivering thread would be
    // detached by one thread while the other appends (Qt checks the sharing
    // with a relaxed load, which ThreadSanitizer rightly does not trust).
    QList<Event> events() const
    {
        QMutexLocker locker(&m_mutex);
        QList<Event> copy;
        copy.reserve(m_events.size());
        for (const Event &event : m_events)
            copy.append(event);
        return copy;
    }
    int count(int kind, const QString &path = QString()) const
    {
        QMutexLocker locker(&m_mutex);
        int n = 0;
        for (const Event &event : m_events) {
            if (event.kind == kind && (path.isEmpty() || event.path == path))
                ++n;
        }
        return n;
    }
    int size() const
    {
        QMutexLocker locker(&m_mutex);
        return int(m_events.size());
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_events.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<Event> m_events;
};

class TestMirror : public DVCore::WatchFolderMirror
{
public:
    using DVCore::WatchFolderMirror::WatchFolderMirror;
    void setUnreadable(const QString &path, bool unreadable)
    {
        QMutexLocker locker(&m_mutex);
        if (unreadable)
            m_unreadable.insert(path);
        else
            m_unreadable.remove(path);
    }
    void setListingFails(bool fails)
    {
        QMutexLocker locker(&m_mutex);
        m_listingFails = fails;
    }
    // The listing gives the names in the reverse order of the folder's.
    void setListingReversed(bool reversed)
    {
        QMutexLocker locker(&m_mutex);
        m_listingReversed = reversed;
    }
    // The next listing (or read test) releases `entered` and then waits
    // until `gate` is released (10 s at most): a scan held in the middle.
    enum PausePoint { NoPause, PauseInListing, PauseInReadTest };
    void pauseOnce(PausePoint point, QSemaphore *entered, QSemaphore *gate)
    {
        QMutexLocker locker(&m_mutex);
        m_pause = point;
        m_entered = entered;
        m_gate = gate;
    }

protected:
    bool listFolder(QStringList &names) override
    {
        {
            QMutexLocker locker(&m_mutex);
            if (m_listingFails)
                return false;
        }
        pauseAt(PauseInListing);
        const bool listed = DVCore::WatchFolderMirror::listFolder(names);
        QMutexLocker locker(&m_mutex);
        if (m_listingReversed)
            std::reverse(names.begin(), names.end());
        return listed;
    }
    bool isReadable(const DVCore::FolderItem &item) override
    {
        {
            QMutexLocker locker(&m_mutex);
            if (m_unreadable.contains(item.m_Path))
                return false;
        }
        pauseAt(PauseInReadTest);
        return DVCore::WatchFolderMirror::isReadable(item);
    }

private:
    void pauseAt(PausePoint point)
    {
        QSemaphore *entered = nullptr;
        QSemaphore *gate = nullptr;
        {
            QMutexLocker locker(&m_mutex);
            if (m_pause != point)
                return;
            m_pause = NoPause;
            entered = m_entered;
            gate = m_gate;
        }
        entered->release();
        gate->tryAcquire(1, 10000);
    }

    QMutex m_mutex;
    QSet<QString> m_unreadable;
    bool m_listingFails = false;
    bool m_listingReversed = false;
    PausePoint m_pause = NoPause;
    QSemaphore *m_entered = nullptr;
    QSemaphore *m_gate = nullptr;
};

class TestWatchFolder : public DVCore::WatchFolder
{
public:
    TestWatchFolder(const QString &path, unsigned interval = 60)
        : DVCore::WatchFolder(path, interval)
    {
        m_mirror = new TestMirror(this);
        setMirror(m_mirror);
    }
    TestMirror *testMirror() const { return m_mirror; }

private:
    TestMirror *m_mirror;
};

struct ProblemCall
{
    QString call;
    QString flowId;
    QString elementId;
    QString module;
    QString job;
    QString text;
    bool hasMessage = false;
    DVCore::Flow *flow = nullptr;
};

class RecordingProblems : public DVCore::IProblemObjectRegistry
{
public:
    bool isProblemObject(const QString &flowId, const QString &elementId) override
    {
        QMutexLocker locker(&m_mutex);
        return m_objects.contains(flowId + QLatin1Char('/') + elementId);
    }
    void resetProblemObject(const QString &flowId, const QString &elementId) override
    {
        QMutexLocker locker(&m_mutex);
        m_objects.remove(flowId + QLatin1Char('/') + elementId);
        ProblemCall call;
        call.call = QStringLiteral("reset");
        call.flowId = flowId;
        call.elementId = elementId;
        m_calls.append(call);
    }
    void addProblemObject(DVCore::Flow *flow, const QString &elementId, const QString &module,
                          const QString &job, const QString &text,
                          const DVCore::LogMessage *message) override
    {
        QMutexLocker locker(&m_mutex);
        ProblemCall call;
        call.call = QStringLiteral("add");
        call.flowId = flowIdOf(flow);
        call.elementId = elementId;
        call.module = module;
        call.job = job;
        call.text = text;
        call.hasMessage = message != nullptr;
        call.flow = flow;
        m_calls.append(call);
        m_objects.insert(call.flowId + QLatin1Char('/') + elementId);
    }
    QList<ProblemCall> calls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    static QString flowIdOf(DVCore::Flow *flow) { return flow ? flow->getId() : QString(); }

private:
    mutable QMutex m_mutex;
    QList<ProblemCall> m_calls;
    QSet<QString> m_objects;
};

class FakeLeaveList : public DVCore::ILeaveOriginalsList
{
public:
    explicit FakeLeaveList(bool *destroyed = nullptr)
        : m_destroyed(destroyed)
    {
    }
    ~FakeLeaveList() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    bool hasFile(const QString &path, DVCore::LeaveOriginalInfo &info) override
    {
        QMutexLocker locker(&m_mutex);
        if (!m_files.contains(path))
            return false;
        info = m_files.value(path);
        return true;
    }
    bool removeFile(const QString &path) override
    {
        QMutexLocker locker(&m_mutex);
        removed.append(path);
        return m_files.remove(path) > 0;
    }
    QStringList getStoredFilesPath() override
    {
        QMutexLocker locker(&m_mutex);
        return m_files.keys();
    }
    bool isSynchronized() override
    {
        QMutexLocker locker(&m_mutex);
        return m_synchronized;
    }
    void setSynchronized() override
    {
        QMutexLocker locker(&m_mutex);
        m_synchronized = true;
        ++synchronizedCalls;
    }
    void add(const QString &path, const QDateTime &modified, qint64 size)
    {
        QMutexLocker locker(&m_mutex);
        m_files.insert(path, {path, modified, size});
    }

    QStringList removed;
    int synchronizedCalls = 0;

private:
    QMutex m_mutex;
    QMap<QString, DVCore::LeaveOriginalInfo> m_files;
    bool m_synchronized = false;
    bool *m_destroyed;
};

// Runs `work` on a thread of its own; true when it returned within
// `milliseconds`. A thread that did not return (a deadlock) is left behind,
// detached, so that the test can fail instead of hanging; the caller then
// leaks what that thread uses.
inline bool runBounded(std::function<void()> work, int milliseconds)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        work();
        done->store(true);
    });
    if (QTest::qWaitFor([&] { return done->load(); }, milliseconds)) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

inline bool appendFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return false;
    return file.write(content) == content.size();
}

} // namespace WatchTest
