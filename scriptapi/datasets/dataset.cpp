#include "scriptapi/datasets/dataset.h"
#include "core/metadata/embeddedxmpmetadata.h"

Dataset::Dataset(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                 DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_pMetadata(metadata)
{
    setObjectName(QStringLiteral("Dataset"));
}

Dataset::~Dataset()
{
    delete m_pMetadata;
}

Dataset *Dataset::wrap(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log)
{
    if (!metadata)
        return nullptr;
    return new Dataset(metadata, frame, log);
}

DatasetEmbeddedXMP::DatasetEmbeddedXMP(DVCore::EmbeddedXMPMetadata *metadata,
                                       IFrameworkEnvironment *frame,
                                       DVCore::ILogInterface *log)
    : Dataset(metadata, frame, log)
{
    setObjectName(QStringLiteral("DatasetEmbeddedXMP"));
}

DatasetEmbeddedXMP::~DatasetEmbeddedXMP() = default;

bool DatasetEmbeddedXMP::finishWriting()
{
    return static_cast<DVCore::EmbeddedXMPMetadata *>(m_pMetadata)->finishWriting();
}
