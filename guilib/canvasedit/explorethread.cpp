/*
 * Explores one folder on its own thread; the object deletes itself when finished, so create it
 * with new.
 */
#include "guilib/canvasedit/explorethread.h"
#include "guilib/filesystem/filesystemmanager.h"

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
