#pragma once
#include "core/environment/iloginterface.h"
#include "core/karnel_export.h"
#include <QMutex>
#include <atomic>

namespace DVCore {

// The implementation of ILogInterface. A module logger (sequence 0) stamps
// its module on every message; a job logger (sequence > 0, made by the log
// manager) fills its job's fields into every message and keeps the job's
// problem information. Any thread may log through one logger.
class KARNEL_EXPORT Logging : public ILogInterface
{
public:
    Logging();
    explicit Logging(const QString &module);
    // Takes ownership of `problem` (may be null).
    Logging(unsigned sequence, const JobRecord &job, ProblemJobInfo *problem);
    ~Logging() override;
    Logging(const Logging &) = delete;
    Logging &operator=(const Logging &) = delete;

    // The process-wide module logger "Control"; never destroyed.
    static Logging *instance();

    void log(const LogMessage &message, bool problem) override;
    void log(Severity severity, const QString &operation, const QString &argument,
             const LogMessage &message, bool problem) override;
    void log(Severity severity, const QString &operation, const LogMessage &message,
             bool problem) override;
    void log(Severity severity, const QString &operation, const QString &argument,
             bool problem) override;
    void log(Severity severity, const QString &operation, bool problem) override;
    QString getModule() const override;
    QString getJob() const override;
    const LogMessage *getLastMessage() const override;
    void Update(ILogInterface *other) override;
    ProblemJobInfo *getProblemJobInfo() override;
    void markJobAsProblem() override;
    bool jobMarkedAsProblem() const override;

    unsigned sequence() const { return m_Sequence; }
    const JobRecord &jobRecord() const { return m_Job; }

private:
    LogMessage mergeData(const LogMessage &message) const; // m_Mutex held
    // Merges, stores the result as the last message and hands it on; the
    // overwrite flags say which parts the overload supplies itself.
    void record(const LogMessage &message, bool setSeverity, Severity severity,
                const QString &operation, bool setArgument, const QString &argument,
                bool problem);

    const unsigned m_Sequence = 0;
    const QString m_Module;
    JobRecord m_Job;                       // guarded by m_Mutex
    ProblemJobInfo *m_pProblem = nullptr; // owned
    LogMessage m_LastMessage;              // guarded by m_Mutex while written
    std::atomic<bool> m_ProblemMark{false};
    mutable QMutex m_Mutex; // serialises the log calls and guards m_Job
};

} // namespace DVCore

// Free functions that log through the "Control" logger; `context` is the
// "Class::method" where the message comes from and lands in the argument.
KARNEL_EXPORT void log_error(const QString &message, const QString &context);
KARNEL_EXPORT void log_debug(const QString &message, const QString &context);
KARNEL_EXPORT void log_assert(const QString &message, const QString &context);
// Replaces commas by underscores, for values joined into a comma list.
KARNEL_EXPORT QString conv(const QString &text);
