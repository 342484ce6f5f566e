#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <memory>

namespace TestSupport {

// Runs `work` on a thread of its own.
class WorkThread : public QThread
{
public:
    explicit WorkThread(std::function<void()> work) : m_work(std::move(work)) {}

protected:
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

// Runs `work` on a worker thread while this thread's event loop keeps
// serving (objects living here can answer the worker); true when the work
// ended within `waitMs`. A worker that did not end is left running rather
// than destroyed under its feet, so the failing check is what gets reported.
inline bool runOnWorker(const std::function<void()> &work, int waitMs)
{
    auto thread = std::make_unique<WorkThread>(work);
    thread->start();
    QDeadlineTimer deadline(waitMs);
    while (!thread->isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!thread->wait(deadline.hasExpired() ? 0 : waitMs)) {
        thread.release();
        return false;
    }
    return true;
}

} // namespace TestSupport
