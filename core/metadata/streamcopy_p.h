#pragma once
// Private to the metadata classes: streams one file's bytes into another.
#include <QFile>
#include <QString>

namespace DVCore {
namespace MetadataFiles {

// Streams the file at `sourcePath` into the open `destination` and flushes
// it; false when the source can't be read or a write falls short.
inline bool copyContent(const QString &sourcePath, QFile &destination)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 count = source.read(buffer, sizeof buffer);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        if (destination.write(buffer, count) != count)
            return false;
    }
    return destination.flush();
}

} // namespace MetadataFiles
} // namespace DVCore
