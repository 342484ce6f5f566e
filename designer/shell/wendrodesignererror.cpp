/*
 * Takes the time once, at construction, so a message read later still shows that moment; the time
 * prefix is built on each request.
 */
#include "designer/shell/wendrodesignererror.h"

namespace Omvika {

WendroDesignerError::WendroDesignerError(const QString &message)
    : m_message(message)
    , m_timeStamp(QDateTime::currentDateTime())
{
}

QString WendroDesignerError::errorMessage(bool withTime) const
{
    if (!withTime)
        return m_message;
    return QLatin1Char('[') + m_timeStamp.toString(Qt::TextDate) + QStringLiteral("] ")
        + m_message;
}

} // namespace Omvika
