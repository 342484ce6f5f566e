// The bridge between the XMP code and the reader of image properties.
#include "core/metadata/metadatamanager.h"
#include <QMutex>
#include <algorithm>

namespace DVCore {

namespace {

QMutex s_ReaderMutex; // guards s_Reader
ImagePropertyReader s_Reader;

// The reader used while none is set: the image data extractor's, once the
// library has one; until then image files give no properties.
ImagePropertyReader builtInReader()
{
    return ImagePropertyReader();
}

} // namespace

void MetadataManager::setImagePropertyReader(ImagePropertyReader reader)
{
    QMutexLocker locker(&s_ReaderMutex);
    s_Reader = std::move(reader);
}

bool MetadataManager::readImageProperties(const QString &path, const QString &typeHint,
                                          QList<ImageProperty> &properties)
{
    properties.clear();
    ImagePropertyReader reader;
    {
        QMutexLocker locker(&s_ReaderMutex);
        reader = s_Reader;
    }
    if (!reader)
        reader = builtInReader();
    if (!reader || !reader(path, typeHint, properties)) {
        properties.clear();
        return false;
    }
    std::sort(properties.begin(), properties.end(),
              [](const ImageProperty &a, const ImageProperty &b) { return a.name < b.name; });
    return true;
}

} // namespace DVCore
