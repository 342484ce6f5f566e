#include "server/engine/watchfolderobserver.h"

using namespace DVCore;

WatchFolderObserver::WatchFolderObserver(FlowProcessor *processor, SarocServer *server)
    : m_pProcessor(processor), m_pServer(server)
{
}

void WatchFolderObserver::update(Subject &subject, int kind, void *argument)
{
    Q_UNUSED(subject)
    Q_UNUSED(kind)
    Q_UNUSED(argument)
}

FtpWatchFolderObserver::FtpWatchFolderObserver(FlowProcessor *processor, SarocServer *server)
    : m_pProcessor(processor), m_pServer(server)
{
}

void FtpWatchFolderObserver::update(Subject &subject, int kind, void *argument)
{
    Q_UNUSED(subject)
    Q_UNUSED(kind)
    Q_UNUSED(argument)
}
