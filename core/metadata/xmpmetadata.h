#pragma once
#include "core/metadata/metadata.h"
#include <QList>
#include <QVariant>

struct _Xmp; // the XMP toolkit's metadata object (exempi)

namespace DVCore {

// The query kinds of XMPMetadata::evalXMPPath.
enum XMPEvalType : int {
    XMPEvalIsLeaf = 0,        // a simple value: bool
    XMPEvalIsStruct = 1,      // bool
    XMPEvalIsArray = 2,       // an array of any form: bool
    XMPEvalArrayCount = 3,    // number of array items: unsigned
    XMPEvalString = 4,        // text of a simple value
    XMPEvalNumber = 5,        // decimal number or fraction ("72/1") as double
    XMPEvalBoolean = 6,       // "true"/"t"/"false"/"f" in any case
    XMPEvalDate = 7,          // QDateTime in UTC
    XMPEvalValidate = 8,      // the dataset parses as XMP; the path is not used
    XMPEvalIsAltText = 9,     // a language-alternative array: bool
    XMPEvalLocalizedText = 10 // item of an alt-text array; arguments: the
                              // generic and the specific language
};

// A file holding one XMP packet, queried by XMP location paths in the
// toolkit's path syntax ("dc:creator/*[1]", "exif:Flash/exif:Fired",
// "dc:title[@xml:lang='x-default']"), whose prefixes resolve through a
// prefix map (null: the default map). It keeps no parsed state: every query
// reads and parses the file again. Every query holds the dataset's lock;
// any thread may call it.
class KARNEL_EXPORT XMPMetadata : public Metadata
{
public:
    XMPMetadata() = default;
    explicit XMPMetadata(const QString &path);

    MetadataType getType() const override { return MetadataXMP; }
    // The packet as the toolkit serialises it; null when it cannot be read.
    QString getDatasetAsString() override;
    QByteArray getDatasetAsByteArray() override;
    // Whether the file parses as an XMP packet.
    bool isValid() override;

    // A new toolkit object parsed from the file, owned by the caller (free
    // it with freeXMPObject); null, with the error text set and logged, when
    // the file cannot be read or parsed.
    virtual _Xmp *getXMPObject();
    static void freeXMPObject(_Xmp *xmp);

    // Typed queries; each answers its neutral value (false, 0, a null
    // variant of its type) when the property is missing, does not fit or
    // the path cannot be evaluated.
    bool hasLeaf(const QString &path, PrefixMap *map = nullptr);
    bool hasStruct(const QString &path, PrefixMap *map = nullptr);
    bool hasArray(const QString &path, PrefixMap *map = nullptr);
    bool hasAltTextArray(const QString &path, PrefixMap *map = nullptr);
    int getArrayItemCount(const QString &path, PrefixMap *map = nullptr);
    QVariant getString(const QString &path, PrefixMap *map = nullptr);  // String
    QVariant getNumber(const QString &path, PrefixMap *map = nullptr);  // Double
    QVariant getBoolean(const QString &path, PrefixMap *map = nullptr); // Bool
    QVariant getDate(const QString &path, PrefixMap *map = nullptr);    // DateTime, UTC
    QVariant getLocalizedText(const QString &path, PrefixMap *map,
                              const QString &genericLanguage,
                              const QString &specificLanguage); // String
    // The string values of the array's items joined by the separator (an
    // item that is no simple value gives an empty text); null when the path
    // is no array. Uses the default map.
    QString getConcatArray(const QString &path, const QString &separator);

    // Adds the well-known XMP prefixes the map does not hold yet.
    static void fillNSMap(PrefixMap *map);
    // Syntax check of an XMP location path; `allowLanguageSelector` admits
    // a step that selects an item by its xml:lang qualifier (queries do,
    // edits do not).
    static bool validateXMPLocationPath(const QString &path, bool allowLanguageSelector);
    // Registers the map's namespaces with the toolkit and answers the schema
    // URI of the path's first prefix (empty when the map does not hold it);
    // `rewrittenPath` gets the path with every prefix replaced by the one
    // the toolkit registered for its URI.
    QByteArray getSchemaNS(const QString &path, PrefixMap *map, QString &rewrittenPath);
    // The worker of the queries; the caller holds the lock.
    QVariant evalXMPPath(const QString &path, XMPEvalType kind, PrefixMap *map,
                         const QList<QVariant> &arguments = QList<QVariant>());

protected:
    // The namespaces declared in the file, then the well-known prefixes.
    PrefixMap *createDefaultMapPrivate() override;
    // The number of items of the array at the path (schema and path as the
    // toolkit takes them).
    static int countArrayItems(_Xmp *xmp, const QByteArray &schema, const QByteArray &path);

private:
    QByteArray serialize();
};

} // namespace DVCore
