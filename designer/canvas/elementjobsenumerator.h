#pragma once
#include "core/transfer/timerthread.h"
#include <QString>
#include <atomic>
#include <memory>

namespace DVCore {
class FlowObject;
}

namespace Omvika {

class FlowAbstractItem;

// Counts the jobs waiting in the folder of one canvas item on a thread of
// its own, at an interval that grows when counting is slow. The thread
// never touches the item or the flow document: startCounting() takes a
// snapshot (type, folder and a private copy of the flow object) on the GUI
// thread, and the count is an atomic integer any thread may read.
class ElementJobsEnumerator : public DVCore::TimerThread
{
    Q_OBJECT
public:
    // Takes an initial count of the item's folder at once (GUI thread).
    ElementJobsEnumerator(FlowAbstractItem *item, int interval);
    ~ElementJobsEnumerator() override;

    // GUI thread: takes the snapshot and starts the thread unless it runs.
    void startCounting();
    // GUI thread: stops the thread (waits for the running count) if it runs.
    void stopCounting();

    int jobCount() const { return m_jobCount.load(); }

    // The next interval after a count that took `elapsedMs`.
    static unsigned long nextInterval(qint64 elapsedMs);
    // The jobs waiting for an element of `type` whose folder is `path`;
    // `object` (may be null) gives hierarchies and the skip-folders filter.
    static int countJobs(const QString &type, const QString &path,
                         const DVCore::FlowObject *object);

protected:
    void onTimer() override;
    virtual int enumerateJobs();

private:
    FlowAbstractItem *m_pItem; // never used off the GUI thread
    std::atomic<int> m_jobCount{0};
    // Written on the GUI thread only while the thread is not running.
    QString m_type;
    QString m_path;
    std::unique_ptr<DVCore::FlowObject> m_object;
};

} // namespace Omvika
