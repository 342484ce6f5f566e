/*
 * Backs a dataset by a bare file: isValid() opens it for reading on each call, and an empty path
 * is never valid.
 */
#include "core/metadata/opaquemetadata.h"
#include <QFile>

namespace DVCore {

OpaqueMetadata::OpaqueMetadata(const QString &path)
    : Metadata(path)
{
}

PrefixMap *OpaqueMetadata::createDefaultMap()
{
    return createEmptyMap();
}

bool OpaqueMetadata::isValid()
{
    const QString path = getPath();
    if (path.isEmpty())
        return false;
    QFile file(path);
    return file.exists() && file.open(QIODevice::ReadOnly);
}

} // namespace DVCore
