// The bridge between the XMP code and the image data extractor.
#include "core/metadata/metadatamanager.h"
#include <QMutex>
#include <algorithm>

#if __has_include("core/metadata/imagedataextractor.h")
#include "core/metadata/imagedataextractor.h"
#define LOMVARD_HAS_IMAGE_DATA_EXTRACTOR 1
#endif

namespace DVCore {

namespace {

QMutex s_ReaderMutex; // guards s_Reader
ImagePropertyReader s_Reader;

#ifdef LOMVARD_HAS_IMAGE_DATA_EXTRACTOR
bool readWithExtractor(const QString &path, const QString &typeHint,
                       QList<ImageProperty> &properties)
{
    ImageDataExtractor extractor;
    if (!extractor.open(path, typeHint))
        return false;
    for (auto it = extractor.m_values.cbegin(); it != extractor.m_values.cend(); ++it)
        properties.append({it.key(), ImageDataExtractor::getNs(it.key()), it.value().toString()});
    return true;
}
#endif

ImagePropertyReader builtInReader()
{
#ifdef LOMVARD_HAS_IMAGE_DATA_EXTRACTOR
    return readWithExtractor;
#else
    return ImagePropertyReader();
#endif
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
