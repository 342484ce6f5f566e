#include "designer/canvasedit/explorethread.h"
#include "designer/filesystem/filesystemmanager.h"

namespace Omvika {

ExploreThread::ExploreThread(const QString &path)
    : QThread(nullptr)
    , m_Path(path)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ExploreThread::run()
{
    FileSystemManager::exploreFolder(m_Path, nullptr);
}

} // namespace Omvika
