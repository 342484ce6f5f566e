#pragma once
#include "core/metadata/metadata.h"

struct _Xmp; // the XMP toolkit's metadata object (exempi)

namespace DVCore {

// A file holding one XMP packet. It keeps no parsed state: every query
// reads and parses the file again.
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

    // Adds the well-known XMP prefixes the map does not hold yet.
    static void fillNSMap(PrefixMap *map);

protected:
    // The namespaces declared in the file, then the well-known prefixes.
    PrefixMap *createDefaultMapPrivate() override;

private:
    QByteArray serialize();
};

} // namespace DVCore
