#pragma once
#include <QString>
#include <QStringList>

namespace Omvika {

// The server's log database (on this machine), read for why the server
// refused to activate a flow. Read only, beside the server's writer; the
// window's thread calls it.
namespace ActivationRefusal {

// The reasons the server logged for not activating the flow named
// `flowName` since it last activated it, oldest first (at most a few);
// empty when the log holds none or can't be read.
QStringList latestReasons(const QString &database, const QString &flowName);

} // namespace ActivationRefusal

} // namespace Omvika
