#pragma once
#include "core/environment/iloginterface.h"
#include <QList>
#include <QMutex>

// A log interface that keeps what it is given, for progress checks.
class RecordingLog : public DVCore::ILogInterface
{
public:
    void log(const DVCore::LogMessage &message, bool) override
    {
        QMutexLocker locker(&m_mutex);
        m_messages.append(message);
        m_last = message;
    }
    void log(DVCore::Severity severity, const QString &operation, const QString &argument,
             const DVCore::LogMessage &message, bool problem) override
    {
        DVCore::LogMessage copy = message;
        copy.severity = severity;
        copy.operation = operation;
        copy.argument = argument;
        log(copy, problem);
    }
    void log(DVCore::Severity severity, const QString &operation,
             const DVCore::LogMessage &message, bool problem) override
    {
        log(severity, operation, message.argument, message, problem);
    }
    void log(DVCore::Severity severity, const QString &operation, const QString &argument,
             bool problem) override
    {
        log(severity, operation, argument, DVCore::LogMessage(), problem);
    }
    void log(DVCore::Severity severity, const QString &operation, bool problem) override
    {
        log(severity, operation, QString(), DVCore::LogMessage(), problem);
    }
    QString getModule() const override { return QStringLiteral("Test"); }
    QString getJob() const override { return QString(); }
    const DVCore::LogMessage *getLastMessage() const override { return &m_last; }
    void Update(DVCore::ILogInterface *) override {}
    ProblemJobInfo *getProblemJobInfo() override { return nullptr; }
    void markJobAsProblem() override {}
    bool jobMarkedAsProblem() const override { return false; }

    // A list of its own, made under the lock: a list shared with m_messages
    // would be copied later, outside the lock, while another thread appends.
    QList<DVCore::LogMessage> messages() const
    {
        QMutexLocker locker(&m_mutex);
        QList<DVCore::LogMessage> copy = m_messages;
        copy.detach();
        return copy;
    }

    // The first message with this operation; a default one when none.
    DVCore::LogMessage find(const QString &operation) const
    {
        for (const DVCore::LogMessage &message : messages()) {
            if (message.operation == operation)
                return message;
        }
        return DVCore::LogMessage();
    }
    bool contains(const QString &operation) const
    {
        return !find(operation).operation.isEmpty();
    }

private:
    mutable QMutex m_mutex; // guards m_messages
    QList<DVCore::LogMessage> m_messages;
    DVCore::LogMessage m_last;
};
