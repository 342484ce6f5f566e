#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <memory>

class Map;
Q_MOC_INCLUDE("scriptapi/documents/map.h")

namespace DVCore {
class Metadata;
class EmbeddedXMPMetadata;
class PrefixMap;
} // namespace DVCore

// The script class "Dataset": one metadata dataset of a job, which the
// object owns and deletes with itself. The kinds are DatasetXML, DatasetJDF,
// DatasetXMP (with DatasetEmbeddedXMP) and DatasetOpaque; scripts get them
// from jobs and cannot create them. A namespace map argument counts when it
// is a "Map"; without one the dataset uses its own default prefixes. The
// wrapped dataset locks itself; the object belongs to one script run.
class VESPID_EXPORT Dataset : public FrameworkObject
{
    Q_OBJECT
public:
    // Takes ownership of `metadata` (may be null).
    Dataset(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
            DVCore::ILogInterface *log);
    ~Dataset() override;

    // The object of the dataset's kind (DatasetXML, DatasetJDF, DatasetXMP,
    // DatasetEmbeddedXMP for embedded XMP, or DatasetOpaque) owning
    // `metadata`; null (and `metadata` deleted) for a null dataset or
    // another kind.
    static Dataset *wrap(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                         DVCore::ILogInterface *log);

    DVCore::Metadata *metadata() const { return m_pMetadata; }

    // Path of the dataset file; for embedded XMP the file that carries it.
    Q_INVOKABLE QString getPath();
    Q_INVOKABLE bool hasValidData();
    // "XML", "JDF", "XMP" or "Opaque".
    Q_INVOKABLE QString getModel();
    Q_INVOKABLE Map *createEmptyMap();
    // The dataset's default prefixes; empty for an opaque dataset or a file
    // that can't be read.
    Q_INVOKABLE Map *createDefaultMap();
    Q_INVOKABLE bool isEmbedded();
    // True for embedded XMP opened writable and not yet written back.
    Q_INVOKABLE bool isWritable();

    // The prefixes of a "Map" argument as the datasets take them; null for
    // anything else.
    static std::unique_ptr<DVCore::PrefixMap> prefixMap(const QVariant &map);

protected:
    DVCore::Metadata *m_pMetadata;
};

// The script class "DatasetXML": XPath 1.0 over the dataset's document.
class VESPID_EXPORT DatasetXML : public Dataset
{
    Q_OBJECT
public:
    DatasetXML(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
               DVCore::ILogInterface *log);
    ~DatasetXML() override;

    // Empty, 0 or false when the expression gives nothing or fails.
    Q_INVOKABLE QString evalToString(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE QString evalToString(const QString &xpath);
    Q_INVOKABLE double evalToNumber(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE double evalToNumber(const QString &xpath);
    Q_INVOKABLE bool evalToBool(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE bool evalToBool(const QString &xpath);
};

// The script class "DatasetJDF": XPath over the JDF document and typed
// getters over JDF location paths, which give null when the path selects
// no usable value.
class VESPID_EXPORT DatasetJDF : public Dataset
{
    Q_OBJECT
public:
    DatasetJDF(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
               DVCore::ILogInterface *log);
    ~DatasetJDF() override;

    Q_INVOKABLE QString evalToString(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE QString evalToString(const QString &xpath);
    Q_INVOKABLE double evalToNumber(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE double evalToNumber(const QString &xpath);
    Q_INVOKABLE bool evalToBool(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE bool evalToBool(const QString &xpath);

    Q_INVOKABLE QVariant getString(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getString(const QString &xpath);
    // "INF" and "-INF" give 1000000 and -1000000.
    Q_INVOKABLE QVariant getNumber(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getNumber(const QString &xpath);
    // "true" or "false" in any case.
    Q_INVOKABLE QVariant getBoolean(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getBoolean(const QString &xpath);
    // A JDF date or date-time; "-INF" gives 1900-01-01.
    Q_INVOKABLE QVariant getDate(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getDate(const QString &xpath);
};

// The script class "DatasetXMP": XMP paths evaluated by the XMP toolkit.
// Missing values give undefined (tests false, counts 0).
class VESPID_EXPORT DatasetXMP : public Dataset
{
    Q_OBJECT
public:
    DatasetXMP(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
               DVCore::ILogInterface *log);
    ~DatasetXMP() override;

    Q_INVOKABLE bool hasLeaf(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool hasLeaf(const QString &path);
    Q_INVOKABLE bool hasStruct(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool hasStruct(const QString &path);
    Q_INVOKABLE bool hasArray(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool hasArray(const QString &path);
    Q_INVOKABLE int getArrayItemCount(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE int getArrayItemCount(const QString &path);
    Q_INVOKABLE bool hasAltTextArray(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool hasAltTextArray(const QString &path);
    Q_INVOKABLE QVariant getString(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getString(const QString &path);
    Q_INVOKABLE QVariant getNumber(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getNumber(const QString &path);
    Q_INVOKABLE QVariant getBoolean(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getBoolean(const QString &path);
    Q_INVOKABLE QVariant getDate(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getDate(const QString &path);
    // The item of the alternative-text array that the toolkit chooses for
    // the generic and the specific language.
    Q_INVOKABLE QVariant getLocalizedText(const QString &path, const QVariant &prefixMap,
                                          const QString &genericLang,
                                          const QString &specificLang);
    Q_INVOKABLE QVariant getLocalizedText(const QString &path, const QVariant &prefixMap,
                                          const QString &genericLang);
    Q_INVOKABLE QVariant getLocalizedText(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE QVariant getLocalizedText(const QString &path);
};

// The script class "DatasetEmbeddedXMP": the XMP embedded in a job's file.
// Opened writable it takes changes, which finishWriting() writes back into
// the file (a PDF through QPDF, other files through the XMP toolkit); it is
// read-only afterwards, and every setter then logs the warning "Embedded
// metadata warning: %1" and gives false.
class VESPID_EXPORT DatasetEmbeddedXMP : public DatasetXMP
{
    Q_OBJECT
public:
    DatasetEmbeddedXMP(DVCore::EmbeddedXMPMetadata *metadata, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log);
    ~DatasetEmbeddedXMP() override;

    // Each setter gives true when the value was set.
    Q_INVOKABLE bool setString(const QString &path, const QVariant &prefixMap,
                               const QString &value);
    Q_INVOKABLE bool setString(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setString(const QString &path);
    // Written as fixed-point text with `precision` digits after the point;
    // a negative precision sets nothing.
    Q_INVOKABLE bool setNumber(const QString &path, const QVariant &prefixMap, double value,
                               int precision);
    Q_INVOKABLE bool setNumber(const QString &path, const QVariant &prefixMap, double value);
    Q_INVOKABLE bool setNumber(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setNumber(const QString &path);
    Q_INVOKABLE bool setBoolean(const QString &path, const QVariant &prefixMap, bool value);
    Q_INVOKABLE bool setBoolean(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setBoolean(const QString &path);
    // Without a value: the current date and time.
    Q_INVOKABLE bool setDate(const QString &path, const QVariant &prefixMap,
                             const QDateTime &value);
    Q_INVOKABLE bool setDate(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setDate(const QString &path);
    Q_INVOKABLE bool setLocalizedText(const QString &path, const QVariant &prefixMap,
                                      const QString &value, const QString &genericLang,
                                      const QString &specificLang);
    Q_INVOKABLE bool setLocalizedText(const QString &path, const QVariant &prefixMap,
                                      const QString &value, const QString &genericLang);
    Q_INVOKABLE bool setLocalizedText(const QString &path, const QVariant &prefixMap,
                                      const QString &value);
    Q_INVOKABLE bool setLocalizedText(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setLocalizedText(const QString &path);
    Q_INVOKABLE bool setStruct(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setStruct(const QString &path);
    Q_INVOKABLE bool setUnorderedArray(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setUnorderedArray(const QString &path);
    Q_INVOKABLE bool setOrderedArray(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setOrderedArray(const QString &path);
    Q_INVOKABLE bool setAlternateArray(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE bool setAlternateArray(const QString &path);
    Q_INVOKABLE void removeProperty(const QString &path, const QVariant &prefixMap);
    Q_INVOKABLE void removeProperty(const QString &path);

    // Writes a writable dataset back into its file once; later calls and
    // read-only datasets do nothing. False when writing failed.
    Q_INVOKABLE bool finishWriting();

private:
    DVCore::EmbeddedXMPMetadata *embedded() const;
    // True when writable; otherwise logs the read-only warning with the
    // operation's text.
    bool checkWritable(const QString &text);
};

// The script class "DatasetOpaque": a file kept with the job as it is.
class VESPID_EXPORT DatasetOpaque : public Dataset
{
    Q_OBJECT
public:
    DatasetOpaque(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                  DVCore::ILogInterface *log);
    ~DatasetOpaque() override;
};
