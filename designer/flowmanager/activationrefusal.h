#pragma once
#include "designer/connection/sarocrecords.h"
#include <QString>
#include <QStringList>

namespace Omvika {

// Why the server refused to activate a flow, read from the log records the
// designer service hands out (GetKessikLogs), so that a designer on
// another machine is told as well. Plain functions of their arguments; any
// thread may call them.
namespace ActivationRefusal {

// The reasons the server logged for not activating the flow named
// `flowName` after it last activated it, oldest first (at most a few);
// `records` are the server's log records in the order it gives them
// (oldest first). Empty when they hold none.
QStringList latestReasons(const KessikLogRecordList &records, const QString &flowName);

// The most pages of log records one reading of the reasons asks for.
constexpr int kMostLogPages = 20;

} // namespace ActivationRefusal

} // namespace Omvika
