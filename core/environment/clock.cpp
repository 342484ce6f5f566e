#include "core/environment/clock.h"
#include <QMutex>

namespace DVCore {
namespace {
QMutex s_mutex; // guards s_source
Clock::Source s_source;
} // namespace

QDateTime Clock::now()
{
    Source source;
    {
        QMutexLocker locker(&s_mutex);
        source = s_source;
    }
    return source ? source() : QDateTime::currentDateTime();
}

void Clock::setSource(Source source)
{
    QMutexLocker locker(&s_mutex);
    s_source = std::move(source);
}

} // namespace DVCore
