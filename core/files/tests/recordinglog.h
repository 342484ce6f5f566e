#pragma once
// A log interface for tests that keeps every message it is given, with the
// overload it came through. Any thread may log through it.
#include "core/environment/iloginterface.h"
#include <QList>
#include <QMutex>
#include <QStringList>

class RecordingLog : public DVCore::ILogInterface
{
public:
    struct Entry
    {
        DVCore::LogMessage message;
        bool problem = false;
        bool whole = false; // came as a whole LogMessage (the first overload)
    };

    void log(const DVCore::LogMessage &message, bool problem) override
    {
        record(message, problem, true);
    }
    void log(DVCore::Severity severity, const QString &operation, const QString &argument,
             const DVCore::LogMessage &message, bool problem) override
    {
        DVCore::LogMessage m = message;
        m.severity = severity;
        m.operation = operation;
        m.argument = argument;
        record(m, problem, false);
    }
    void log(DVCore::Severity severity, const QString &operation,
             const DVCore::LogMessage &message, bool problem) override
    {
        DVCore::LogMessage m = message;
        m.severity = severity;
        m.operation = operation;
        record(m, problem, false);
    }
    void log(DVCore::Severity severity, const QString &operation, const QString &argument,
             bool problem) override
    {
        DVCore::LogMessage m;
        m.severity = severity;
        m.operation = operation;
        m.argument = argument;
        record(m, problem, false);
    }
    void log(DVCore::Severity severity, const QString &operation, bool problem) override
    {
        DVCore::LogMessage m;
        m.severity = severity;
        m.operation = operation;
        record(m, problem, false);
    }
    QString getModule() const override { return QStringLiteral("Test"); }
    QString getJob() const override { return QString(); }
    const DVCore::LogMessage *getLastMessage() const override { return &m_last; }
    void Update(ILogInterface *) override {}
    ProblemJobInfo *getProblemJobInfo() override { return nullptr; }
    void markJobAsProblem() override {}
    bool jobMarkedAsProblem() const override { return false; }

    // A list of its own, made under the lock: a list shared with m_entries
    // would be copied later, outside the lock, while another thread appends.
    QList<Entry> entries() const
    {
        QMutexLocker locker(&m_mutex);
        QList<Entry> copy = m_entries;
        copy.detach();
        return copy;
    }
    // "severity|operation|argument" per message, for compact comparisons.
    QStringList lines() const
    {
        QStringList result;
        for (const Entry &e : entries())
            result.append(QStringLiteral("%1|%2|%3")
                              .arg(DVCore::LogMessage::sevToString(e.message.severity),
                                   e.message.operation, e.message.argument));
        return result;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_entries.clear();
    }

private:
    void record(const DVCore::LogMessage &message, bool problem, bool whole)
    {
        QMutexLocker locker(&m_mutex);
        m_entries.append({message, problem, whole});
        m_last = message;
    }

    mutable QMutex m_mutex; // guards m_entries and m_last
    QList<Entry> m_entries;
    DVCore::LogMessage m_last;
};
