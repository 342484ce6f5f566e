#pragma once
#include <QString>
#include <QStringList>

namespace Omvika {

// The server's log database (on this machine), read for why the server
// refused to activate a flow. Read only, beside the server's writer; the
// window's thread calls it.
namespace ActivationRefusal {

// The id of the newest log record; -1 when the log can't be read.
qint64 newestRecord(const QString &database);
// The reasons the server logged after record `afterId` for not
// activating the flow named `flowName`, oldest first (at most a few).
QStringList reasonsAfter(const QString &database, const QString &flowName, qint64 afterId);

} // namespace ActivationRefusal

} // namespace Omvika
