#pragma once
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

class SarocSettings;

namespace DVCore {
class CommonRetryThread;
} // namespace DVCore

// The jobs of a transfer element that failed on their own (the site was
// reached and refused or cut that one job): each stays in its folder and is
// handed to the flow again once the retry interval has passed since its
// failure, while the element goes on with its other jobs. A retry thread
// runs while jobs wait; it lets the watch folders see each due job again.
// The interval is read at every add from the server's setting the element
// names ("Retry FTP transfers after" for FTP, "Retry mail transfers after"
// for mail), in minutes of CommonRetryThread::minuteLength(); below 1 no
// job is retried by time.
//
// Any thread may call it. m_mutex guards m_jobs and is never held while
// calling out (the retry thread, the watch folders); m_setupMutex
// serialises the thread's set-up and demand (it is taken before the
// thread's own demand lock, never inside it).
class TransferJobRetries
{
public:
    using IntervalSetting = unsigned (SarocSettings::*)() const;
    explicit TransferJobRetries(IntervalSetting minutes);
    ~TransferJobRetries(); // stops the thread
    TransferJobRetries(const TransferJobRetries &) = delete;
    TransferJobRetries &operator=(const TransferJobRetries &) = delete;

    // The job at `path` of the flow waits for its retry (again, when it
    // waited already).
    void add(const QString &flowId, const QString &path);
    // The flow's jobs wait no more (a flow stop).
    void forgetFlow(const QString &flowId);
    // The paths of the flow's waiting jobs (for tests and diagnostics).
    QStringList waiting(const QString &flowId) const;
    // Hands on the jobs whose interval has passed; the thread's look.
    void retryDue();

private:
    struct Job
    {
        QString flowId;
        QString path;
        QDateTime failed;
    };
    bool hasWork() const;

    const IntervalSetting m_minutes;

    mutable QMutex m_mutex; // guards m_jobs
    QList<Job> m_jobs;
    QMutex m_setupMutex; // the thread's set-up and demand
    std::unique_ptr<DVCore::CommonRetryThread> m_thread;
};
