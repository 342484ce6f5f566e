// The bridge between the XMP code and the reader of image properties.
#include "core/metadata/imagedataextractor.h"
#include "core/metadata/metadatamanager.h"
#include <QMutex>
#include <algorithm>

namespace DVCore {

namespace {

QMutex s_ReaderMutex; // guards s_Reader
// Empty until a reader is set; readImageProperties then uses readWithExtractor.
ImagePropertyReader s_Reader;

// The reader used while none is set: the image data extractor.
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

} // namespace

void MetadataManager::setImagePropertyReader(ImagePropertyReader reader)
{
    QMutexLocker locker(&s_ReaderMutex);
    s_Reader = std::move(reader);
}

// Fills `properties` sorted by name, or leaves it empty and returns false.
bool MetadataManager::readImageProperties(const QString &path, const QString &typeHint,
                                          QList<ImageProperty> &properties)
{
    properties.clear();
    ImagePropertyReader reader;
    {
        QMutexLocker locker(&s_ReaderMutex);
        // The reader is copied under the lock but called outside it, so a slow reader blocks
        // nobody and may itself set another one.
        reader = s_Reader;
    }
    if (!reader)
        reader = readWithExtractor;
    if (!reader(path, typeHint, properties)) {
        // A reader may have added entries before it failed; callers never see such a partial list.
        properties.clear();
        return false;
    }
    // Gives the same order whichever reader supplied the values.
    std::sort(properties.begin(), properties.end(),
              [](const ImageProperty &a, const ImageProperty &b) { return a.name < b.name; });
    return true;
}

} // namespace DVCore
