#pragma once
#include <QDateTime>
#include <QString>

namespace Omvika {

// The exception of the designer's flow operations: a message, already
// translated by the thrower, and the local time it was made. Thrown by
// value, caught by reference; a copy keeps the original's time.
class WendroDesignerError
{
public:
    explicit WendroDesignerError(const QString &message);

    // The message; with `withTime`, "[<time in Qt's text date form>] "
    // before it.
    QString errorMessage(bool withTime) const;
    QDateTime timeStamp() const { return m_timeStamp; }

private:
    QString m_message;
    QDateTime m_timeStamp;
};

} // namespace Omvika
