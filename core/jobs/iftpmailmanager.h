#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

class BasicWatchFolder;

// The server's FTP and mail receivers, as the problem-transfer manager needs
// them to retry a failed receive. The server implements it and hands it to
// the manager; the manager does not own it. Any thread may call it.
class KARNEL_EXPORT IFtpMailManager
{
public:
    virtual ~IFtpMailManager();
    // The FTP receive folder of the element, or null. Owned by the server.
    virtual BasicWatchFolder *getFtpWatchFolder(const QString &flowId,
                                                const QString &elementId) = 0;
    // Makes the element's mail receiver poll at once.
    virtual void wakeMailReceive(const QString &flowId, const QString &elementId) = 0;
};

} // namespace DVCore
