/*
 * Records log messages from any thread so that tests can search them. The log manager calls
 * logged(), which appends under the mutex; the queries work on the copy entries() makes under that
 * same mutex, so they hold no lock while they search. Each query takes a new copy, so two in a row
 * can see different states.
 */
#include "tests/support/logcapture.h"
#include <QTest>

namespace TestSupport {

LogCapture::LogCapture()
{
    DVCore::LogManager::addObserver(this);
}

LogCapture::~LogCapture()
{
    DVCore::LogManager::removeObserver(this);
}

void LogCapture::logged(const QDateTime &time, unsigned loggerNumber,
                        const DVCore::LogMessage &message)
{
    // Messages can arrive while a test is reading or clearing the list.
    QMutexLocker locker(m_mutex.get());
    m_entries.append({time, loggerNumber, message});
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker locker(m_mutex.get());
    // A list of its own, made under the lock: messages arrive on other
    // threads (the database threads report there), and a list shared with
    // m_entries would be copied later, outside the lock, while one of them
    // appends to it.
    QList<Entry> copy = m_entries;
    copy.detach();
    return copy;
}

QList<DVCore::LogMessage> LogCapture::messages() const
{
    QList<DVCore::LogMessage> result;
    for (const Entry &entry : entries())
        result.append(entry.message);
    return result;
}

QStringList LogCapture::operations() const
{
    QStringList result;
    for (const Entry &entry : entries())
        result.append(entry.message.operation);
    return result;
}

QStringList LogCapture::operations(DVCore::Severity severity) const
{
    QStringList result;
    for (const Entry &entry : entries()) {
        if (entry.message.severity == severity)
            result.append(entry.message.operation);
    }
    return result;
}

bool LogCapture::contains(const QString &operation) const
{
    return operations().contains(operation);
}

bool LogCapture::contains(DVCore::Severity severity, const QString &operation) const
{
    return operations(severity).contains(operation);
}

bool LogCapture::contains(DVCore::Severity severity, const QString &operation,
                          const QString &argument) const
{
    // One entry has to match all three; a severity from one message and an argument from another
    // do not count.
    for (const Entry &entry : entries()) {
        const DVCore::LogMessage &m = entry.message;
        if (m.severity == severity && m.operation == operation && m.argument == argument)
            return true;
    }
    return false;
}

// Gives the earliest match. Without one the result is a default-constructed message, so check
// contains() first where the difference matters.
DVCore::LogMessage LogCapture::find(const QString &operation) const
{
    for (const Entry &entry : entries()) {
        if (entry.message.operation == operation)
            return entry.message;
    }
    return {};
}

bool LogCapture::waitFor(const QString &operation, int timeoutMs) const
{
    // qWaitFor keeps processing events between the checks. A message recorded before the call
    // counts as well, so clear() first to wait for a new one.
    return QTest::qWaitFor([&] { return contains(operation); }, timeoutMs);
}

int LogCapture::count() const
{
    QMutexLocker locker(m_mutex.get());
    return int(m_entries.size());
}

void LogCapture::clear()
{
    QMutexLocker locker(m_mutex.get());
    m_entries.clear();
}

QString LogCapture::dump() const
{
    QStringList lines;
    for (const Entry &entry : entries()) {
        const DVCore::LogMessage &m = entry.message;
        // All five values go into one arg() call, so that a "%1" inside a message's own text is
        // not taken for a placeholder.
        lines.append(QStringLiteral("%1 [%2] %3 | %4 | file=%5")
                         .arg(DVCore::LogMessage::sevToString(m.severity), m.module,
                              m.operation, m.argument, m.file));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace TestSupport
