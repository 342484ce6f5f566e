#pragma once
#include "core/metadata/metadata.h"

namespace DVCore {

// A file kept with the job without interpretation: its content is only the
// file.
class KARNEL_EXPORT OpaqueMetadata : public Metadata
{
public:
    OpaqueMetadata() = default;
    explicit OpaqueMetadata(const QString &path);

    MetadataType getType() const override { return MetadataOpaque; }
    QString getDatasetAsString() override { return QString(); }
    QByteArray getDatasetAsByteArray() override { return QByteArray(); }
    PrefixMap *createDefaultMap() override;
    // The file exists and can be opened for reading.
    bool isValid() override;
};

} // namespace DVCore
