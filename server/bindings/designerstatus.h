#pragma once
// The designer service's GetServerStatus answers beside the server's own
// status texts; shared by the operation body and the designer, which reads
// its secret again when it gets one of them.
#include <QString>

namespace DesignerStatus {

// To a caller of the designer's flavour whose secret this server does not
// accept (another server's designer gets the core's "Incorrect Server" text).
inline QString secretRefused()
{
    return QStringLiteral("The designer secret is not accepted by this server");
}

} // namespace DesignerStatus
