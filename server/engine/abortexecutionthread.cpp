#include "server/engine/abortexecutionthread.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <memory>

namespace {

std::atomic<int> s_abortWaitMs{15000};

// Abandoned threads that no event loop deletes (no application object).
QMutex s_abandonedMutex; // guards s_abandoned; a leaf lock
QList<QThread *> s_abandoned;

} // namespace

AbandonableThread::AbandonableThread()
{
    // Made on any thread; moved while it still belongs to its maker.
    if (QCoreApplication *application = QCoreApplication::instance())
        moveToThread(application->thread());
}

std::atomic<int> AbandonableThread::s_abandonedCount{0};

AbandonableThread::~AbandonableThread()
{
    if (m_abandoned.load())
        s_abandonedCount.fetch_sub(1);
}

void AbandonableThread::abandon()
{
    if (!m_abandoned.exchange(true))
        s_abandonedCount.fetch_add(1);
    QCoreApplication *application = QCoreApplication::instance();
    if (application && thread() == application->thread()) {
        // Run on the application's thread once the thread has ended (queued
        // by its finished signal, or at once when it has already ended);
        // whichever comes first deletes. wait() first: the thread may still
        // be on its way out when finished arrives.
        auto reaped = std::make_shared<std::atomic<bool>>(false);
        auto reap = [this, reaped] {
            if (reaped->exchange(true))
                return;
            wait();
            delete this;
        };
        connect(this, &QThread::finished, application, reap, Qt::QueuedConnection);
        if (isFinished())
            QMetaObject::invokeMethod(application, reap, Qt::QueuedConnection);
        return;
    }
    {
        QMutexLocker locker(&s_abandonedMutex);
        s_abandoned.append(this);
    }
    reapAbandoned();
}

int AbandonableThread::reapAbandoned()
{
    QList<QThread *> ended;
    int running = 0;
    {
        QMutexLocker locker(&s_abandonedMutex);
        for (auto it = s_abandoned.begin(); it != s_abandoned.end();) {
            if ((*it)->isFinished()) {
                ended.append(*it);
                it = s_abandoned.erase(it);
            } else {
                ++it;
            }
        }
        running = static_cast<int>(s_abandoned.size());
    }
    for (QThread *thread : std::as_const(ended)) {
        thread->wait(); // returns at once: it has finished
        delete thread;
    }
    return running;
}

AbortExecutionThread::AbortExecutionThread(std::shared_ptr<FlowElementInterface> element,
                                           Environment *environment, std::shared_ptr<void> keep)
    : m_element(std::move(element)), m_pEnvironment(environment), m_keep(std::move(keep))
{
}

AbortExecutionThread::~AbortExecutionThread() = default;

void AbortExecutionThread::run()
{
    if (m_element)
        m_element->abort(m_pEnvironment);
    // Let go on this thread, as soon as the call is over: whoever waits
    // for the run's objects (or deletes the element) need not wait for the
    // thread object's deletion.
    m_pEnvironment = nullptr;
    m_keep.reset();
    m_element.reset();
}

bool AbortExecutionThread::runAndWait(std::shared_ptr<FlowElementInterface> element,
                                      Environment *environment, std::shared_ptr<void> keep,
                                      int waitMs)
{
    if (!element)
        return false;
    return runAllAndWait({Call{std::move(element), environment, std::move(keep)}}, waitMs) == 1;
}

int AbortExecutionThread::runAllAndWait(const QList<Call> &calls, int waitMs)
{
    if (waitMs < 0)
        waitMs = waitMilliseconds();
    QList<AbortExecutionThread *> threads;
    for (const Call &call : calls) {
        if (!call.element)
            continue;
        auto *thread = new AbortExecutionThread(call.element, call.environment, call.keep);
        thread->start(QThread::InheritPriority);
        threads.append(thread);
    }
    // One deadline for all: the entry points run side by side.
    const QDeadlineTimer deadline(waitMs);
    int returned = 0;
    for (AbortExecutionThread *thread : std::as_const(threads)) {
        if (thread->wait(deadline)) {
            delete thread;
            ++returned;
        } else {
            thread->abandon();
        }
    }
    return returned;
}

int AbortExecutionThread::waitMilliseconds()
{
    return s_abortWaitMs.load();
}

void AbortExecutionThread::setWaitMilliseconds(int milliseconds)
{
    s_abortWaitMs.store(milliseconds < 0 ? 0 : milliseconds);
}
