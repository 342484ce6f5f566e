#pragma once
#include "core/karnel_export.h"
#include <QHash>
#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>

namespace DVCore {

// The jobs an element runs now, by their source file, each with the flag
// that the watchdog raises (through the element's abortWork) when it gives
// the job up. The job's run polls the flag (a tool or a script runner stops)
// and asks proceed() before it places anything: a job given up is never
// delivered afterwards. Any thread may call it.
class KARNEL_EXPORT JobAborts
{
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // One job's run, for the scope of the run.
    class KARNEL_EXPORT Run
    {
    public:
        Run(JobAborts &aborts, const QString &source);
        ~Run();
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;

        // The flag to poll while the work runs.
        const std::atomic<bool> *flag() const { return m_flag.get(); }
        bool aborted() const { return m_flag->load(); }
        // False when the job was given up; otherwise the job can no longer
        // be given up (abort() answers false for it) and its results may be
        // placed.
        bool proceed();

    private:
        JobAborts &m_aborts;
        const QString m_source;
        Flag m_flag;
    };

    // Raises the flag of the job of `source` unless it has passed proceed();
    // true when it did.
    bool abort(const QString &source);

private:
    struct Entry
    {
        Flag flag;
        bool committed = false;
    };
    QMutex m_mutex; // guards m_running
    QHash<QString, Entry> m_running;
};

} // namespace DVCore
