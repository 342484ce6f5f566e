#pragma once
#include "core/metadata/metadata.h"
#include <QVariant>

namespace DVCore {

// The result kind of LIBXMLMetadata::evalXPath: XPath 1.0's string(),
// number() and boolean() of the result. Other values give an invalid
// variant.
enum EvalType : int {
    EvalString = 0,
    EvalNumber = 1,
    EvalBoolean = 2,
};

// A dataset held as a libxml2 document and queried by XPath 1.0. The file
// is parsed on the first evaluation (without network, external entities or
// DTD loading) and kept until unload(), isValid() or destruction.
class KARNEL_EXPORT LIBXMLMetadata : public Metadata
{
public:
    LIBXMLMetadata() = default;
    explicit LIBXMLMetadata(const QString &path);
    ~LIBXMLMetadata() override;

    // The file re-indented (one space per level); null when it cannot be
    // read or parsed.
    QString getDatasetAsString() override;
    // The raw file bytes; null when the file cannot be read.
    QByteArray getDatasetAsByteArray() override;
    // Whether the file parses as XML; leaves the dataset unloaded.
    bool isValid() override;

    virtual bool load();
    virtual void unload();
    virtual bool isLoaded() const;

    // A null map means the dataset's default map; a given map replaces it.
    QVariant evalXPath(const QString &expression, EvalType kind, PrefixMap *map);
    QString evalToString(const QString &expression, PrefixMap *map = nullptr);
    double evalToNumber(const QString &expression, PrefixMap *map = nullptr);
    bool evalToBoolean(const QString &expression, PrefixMap *map = nullptr);

protected:
    // Evaluates the expression on the loaded document with the map's
    // prefixes registered; null (after logging with the context) on failure.
    xmlXPathObject *evaluate(const QString &expression, PrefixMap *map,
                             const QString &context);

    xmlDoc *m_pDoc = nullptr; // owned; guarded by m_Lock
};

class KARNEL_EXPORT XMLMetadata : public LIBXMLMetadata
{
public:
    XMLMetadata() = default;
    explicit XMLMetadata(const QString &path);
    MetadataType getType() const override { return MetadataXML; }
};

// A JDF job ticket. Its default map binds "jdf" to the JDF 1.1 schema
// namespace unless the file declares "jdf" itself.
class KARNEL_EXPORT JDFMetadata : public LIBXMLMetadata
{
public:
    static const char *const JdfNamespace;

    JDFMetadata() = default;
    explicit JDFMetadata(const QString &path);
    MetadataType getType() const override { return MetadataJDF; }
    PrefixMap *createDefaultMap() override;

    // The string value of the one node the location path selects; a null
    // String variant (after logging why) otherwise.
    QVariant evalXLocPath(const QString &path, PrefixMap *map);

    // Typed reads of a location path; a null variant of the type when the
    // path selects no usable node or the text does not convert.
    QVariant getString(const QString &path, PrefixMap *map = nullptr);
    QVariant getBoolean(const QString &path, PrefixMap *map = nullptr);
    QVariant getNumber(const QString &path, PrefixMap *map = nullptr);
    QVariant getDate(const QString &path, PrefixMap *map = nullptr);

protected:
    PrefixMap *createDefaultMapPrivate() override;
};

} // namespace DVCore
