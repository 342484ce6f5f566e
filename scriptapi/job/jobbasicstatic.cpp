#include "scriptapi/job/jobbasicstatic.h"
#include "core/flow/variablemanager.h"
#include <QDateTime>

JobBasicStatic::JobBasicStatic(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("Job"));
}

JobBasicStatic::~JobBasicStatic() = default;

double JobBasicStatic::parseDate(const QString &value) const
{
    const qint64 seconds = DVCore::VariableManager::parseDateTime(value).toSecsSinceEpoch();
    // The count's error value for what an unsigned 32-bit count can't hold.
    const quint32 count = (seconds < 0 || seconds > qint64(0xFFFFFFFFU)) ? 0xFFFFFFFFU
                                                                        : quint32(seconds);
    return double(count) * 1000.0;
}
