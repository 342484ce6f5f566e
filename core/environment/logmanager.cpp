// Placeholder until the log manager lands: passes messages to observers.
#include "core/environment/logmanager.h"
#include <QMutex>

namespace DVCore {
namespace {
QMutex s_observerMutex;
QList<LogObserver *> s_observers;
LogManager *s_instance = nullptr;
} // namespace

LogManager *LogManager::instance()
{
    if (!s_instance)
        s_instance = new LogManager;
    return s_instance;
}

void LogManager::finalize()
{
    delete s_instance;
    s_instance = nullptr;
}

void LogManager::addLogItem(unsigned loggerNumber, const LogMessage &message, ProblemJobInfo *)
{
    QMutexLocker locker(&s_observerMutex);
    for (LogObserver *o : s_observers)
        o->logged(QDateTime::currentDateTime(), loggerNumber, message);
}

void LogManager::finalizeJob(unsigned) {}

void LogManager::addObserver(LogObserver *observer)
{
    QMutexLocker locker(&s_observerMutex);
    s_observers.append(observer);
}

void LogManager::removeObserver(LogObserver *observer)
{
    QMutexLocker locker(&s_observerMutex);
    s_observers.removeAll(observer);
}

} // namespace DVCore
