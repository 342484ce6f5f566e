#pragma once
#include "core/environment/logmanager.h"
#include <QSemaphore>
#include <QString>

namespace TestSupport {

// Holds the thread that logs a message whose operation starts with
// `operation` (and, when given, has this argument) inside the log call
// until release() (or its end): a seam in the middle of the work that logs
// it. The thread holds its logger's lock meanwhile, so the threads a test
// runs beside it must not log through the same logger.
class LogHold : public DVCore::LogObserver
{
public:
    explicit LogHold(const QString &operation, const QString &argument = QString())
        : m_operation(operation), m_argument(argument)
    {
        DVCore::LogManager::addObserver(this);
    }
    ~LogHold() override
    {
        release();
        DVCore::LogManager::removeObserver(this);
    }
    LogHold(const LogHold &) = delete;
    LogHold &operator=(const LogHold &) = delete;

    void logged(const QDateTime &, unsigned, const DVCore::LogMessage &message) override
    {
        if (!message.operation.startsWith(m_operation)
            || (!m_argument.isNull() && message.argument != m_argument))
            return;
        m_inside.release();
        m_release.acquire();
    }
    // True once a thread is held, within `timeoutMs`.
    bool waitInside(int timeoutMs = 30000) { return m_inside.tryAcquire(1, timeoutMs); }
    // Lets every held thread (and every later one) go on.
    void release() { m_release.release(1000); }

private:
    const QString m_operation;
    const QString m_argument;
    QSemaphore m_inside;
    QSemaphore m_release;
};

} // namespace TestSupport
