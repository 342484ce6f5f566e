/*
 * Walks the log records from newest to oldest, reduces the flow's refusal messages to bare
 * reasons, and stops at the flow's last activation message or once five reasons are held. The list
 * is then reversed, so that the caller reads it oldest first. An empty flow name gives no reasons.
 */
#include "designer/flowmanager/activationrefusal.h"
#include <algorithm>

namespace Omvika::ActivationRefusal {

namespace {

// What the server's activation logs, as the service composes the texts
// (the flow's name filled in).
const QString kCantActivate = QStringLiteral("Flow '%1' can't be activated: ");
const QString kActivated = QStringLiteral("Flow '%1' was activated");
const QStringList kOtherRefusals{QStringLiteral("Flow '%1' is not ready for activation"),
                                 QStringLiteral("Another flow with a global problem jobs folder is already active")};
constexpr int kMostReasons = 5;

} // namespace

QStringList latestReasons(const KessikLogRecordList &records, const QString &flowName)
{
    if (flowName.isEmpty())
        return {};
    const QString cantActivate = kCantActivate.arg(flowName);
    const QString activated = kActivated.arg(flowName);
    QStringList others;
    for (const QString &text : kOtherRefusals)
        others.append(text.contains(QLatin1String("%1")) ? text.arg(flowName) : text);
    QStringList reasons;
    // Newest first, back to the flow's last activation.
    for (auto it = records.crbegin(); it != records.crend() && reasons.size() < kMostReasons; ++it) {
        // The name is searched with its quotes, so that flow 'A' does not pick up a text about
        // 'AB'. A text that names no flow counts only through the record's own flowName.
        if (it->flowName != flowName && !it->message.contains(QLatin1Char('\'') + flowName + QLatin1Char('\'')))
            continue;
        const QString &message = it->message;
        if (message == activated)
            break;
        QString reason;
        if (message.startsWith(cantActivate))
            reason = message.mid(cantActivate.size());
        else if (others.contains(message))
            reason = message;
        // A message that ends right after the colon leaves an empty reason and is dropped.
        if (!reason.isEmpty() && !reasons.contains(reason))
            reasons.append(reason);
    }
    std::reverse(reasons.begin(), reasons.end());
    return reasons;
}

} // namespace Omvika::ActivationRefusal
