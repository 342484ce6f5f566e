#pragma once
#include "core/environment/logmanager.h"
#include <QList>
#include <QMutex>
#include <QStringList>
#include <memory>

namespace TestSupport {

// Records every message the log manager receives while it lives. Most
// failures the system reports are exact log texts, so tests check them here.
class LogCapture : public DVCore::LogObserver
{
public:
    struct Entry
    {
        QDateTime time;
        unsigned loggerNumber = 0;
        DVCore::LogMessage message;
    };

    LogCapture();
    ~LogCapture() override;

    void logged(const QDateTime &time, unsigned loggerNumber,
                const DVCore::LogMessage &message) override;

    QList<Entry> entries() const;
    QList<DVCore::LogMessage> messages() const;
    // Operations of the captured messages, optionally of one severity.
    QStringList operations() const;
    QStringList operations(DVCore::Severity severity) const;
    // True when a message has exactly this operation (and, when given,
    // this severity / argument).
    bool contains(const QString &operation) const;
    bool contains(DVCore::Severity severity, const QString &operation) const;
    bool contains(DVCore::Severity severity, const QString &operation,
                  const QString &argument) const;
    // The first message with this operation; a default message when none.
    DVCore::LogMessage find(const QString &operation) const;
    // Waits (processing events) until a message with this operation came.
    bool waitFor(const QString &operation, int timeoutMs = 5000) const;
    int count() const;
    void clear();
    // All captured messages, one line each, for failure output.
    QString dump() const;

private:
    // Guards m_entries; a leaf. On the heap: ThreadSanitizer cannot tell a
    // destroyed mutex on the stack from a later one at the same address,
    // and this one is taken under the loggers' locks (observers run there),
    // so a capture on the stack would join unrelated lock orders of earlier
    // test functions into false cycles.
    const std::unique_ptr<QMutex> m_mutex = std::make_unique<QMutex>();
    QList<Entry> m_entries;
};

} // namespace TestSupport
