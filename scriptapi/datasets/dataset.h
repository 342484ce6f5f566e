#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"

namespace DVCore {
class Metadata;
class EmbeddedXMPMetadata;
} // namespace DVCore

// The script class "Dataset": one metadata dataset of a job, which the
// object owns.
class VESPID_EXPORT Dataset : public FrameworkObject
{
    Q_OBJECT
public:
    // Takes ownership of `metadata` (may be null).
    Dataset(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
            DVCore::ILogInterface *log);
    ~Dataset() override;

    // The object of the dataset's kind (DatasetXML, DatasetJDF, DatasetXMP or
    // DatasetOpaque) owning `metadata`; null (and `metadata` deleted) for a
    // null dataset or another kind.
    static Dataset *wrap(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                         DVCore::ILogInterface *log);

    DVCore::Metadata *metadata() const { return m_pMetadata; }

protected:
    DVCore::Metadata *m_pMetadata;
};

// The XMP embedded in a job's file.
class VESPID_EXPORT DatasetEmbeddedXMP : public Dataset
{
    Q_OBJECT
public:
    DatasetEmbeddedXMP(DVCore::EmbeddedXMPMetadata *metadata, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log);
    ~DatasetEmbeddedXMP() override;

    // Writes a writable dataset back into its file once; later calls and
    // read-only datasets do nothing. False when writing failed.
    bool finishWriting();
};
