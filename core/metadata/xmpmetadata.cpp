#include "core/metadata/xmpmetadata.h"
#include "core/environment/logging.h"
#include "core/metadata/xmptoolkit_p.h"
#include <QFile>
#include <exempi/xmp.h>

namespace DVCore {

namespace {

// Well-known prefixes and the published URIs of their schemas, in the
// order they are added to a default map.
const char *const WellKnownPrefixes[][2] = {
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"album", "http://ns.adobe.com/album/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"bmsp", "http://ns.adobe.com/StockPhoto/1.0/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"iX", "http://ns.adobe.com/iX/1.0/"},
    {"jp2k", "http://ns.adobe.com/jp2k/1.0/"},
    {"jpeg", "http://ns.adobe.com/jpeg/1.0/"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"png", "http://ns.adobe.com/png/1.0/"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stFNT", "http://ns.adobe.com/xap/1.0/sType/Font#"},
    {"stJob", "http://ns.adobe.com/xap/1.0/sType/Job#"},
    {"stMfs", "http://ns.adobe.com/xap/1.0/sType/ManifestItem#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"stVer", "http://ns.adobe.com/xap/1.0/sType/Version#"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"x", "adobe:ns:meta/"},
    {"xap", "http://ns.adobe.com/xap/1.0/"},
    {"xapBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xapG", "http://ns.adobe.com/xap/1.0/g/"},
    {"xapGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"xapMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xapRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xapT", "http://ns.adobe.com/xap/1.0/t/"},
    {"xapTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xml", "http://www.w3.org/XML/1998/namespace"},
    {"xmpidq", "http://ns.adobe.com/xmp/Identifier/qual/1.0/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
};

} // namespace

XMPMetadata::XMPMetadata(const QString &path)
    : Metadata(path)
{
}

_Xmp *XMPMetadata::getXMPObject()
{
    QMutexLocker locker(&m_Lock);
    setErrorString(QString());
    const QString path = getPath();
    const QString context = QStringLiteral("XMPMetadata::getXMPObject");
    auto fail = [&](const QString &text) {
        setErrorString(text);
        log_error(text, context);
        return nullptr;
    };
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Failed to open file: ") + path);
    const qint64 size = file.size();
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size)
        return fail(QStringLiteral("Failed to read data from file: ") + path);
    if (!XmpToolkit::ensureInitialised())
        return fail(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError());
    XmpPtr xmp = xmp_new(bytes.constData(), size_t(bytes.size()));
    if (!xmp)
        return fail(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError());
    return xmp;
}

void XMPMetadata::freeXMPObject(_Xmp *xmp)
{
    if (xmp)
        xmp_free(xmp);
}

QByteArray XMPMetadata::serialize()
{
    XmpPtr xmp = getXMPObject();
    if (!xmp)
        return QByteArray();
    QByteArray bytes;
    XmpStringPtr buffer = xmp_string_new();
    if (xmp_serialize(xmp, buffer, 0, 0))
        bytes = QByteArray(xmp_string_cstr(buffer), qsizetype(xmp_string_len(buffer)));
    else
        log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(),
                  QStringLiteral("XMPMetadata::getDatasetAsString"));
    xmp_string_free(buffer);
    xmp_free(xmp);
    return bytes;
}

QString XMPMetadata::getDatasetAsString()
{
    const QByteArray bytes = serialize();
    return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

QByteArray XMPMetadata::getDatasetAsByteArray()
{
    return serialize();
}

bool XMPMetadata::isValid()
{
    XmpPtr xmp = getXMPObject();
    freeXMPObject(xmp);
    return xmp != nullptr;
}

void XMPMetadata::fillNSMap(PrefixMap *map)
{
    if (!map)
        return;
    for (const auto &row : WellKnownPrefixes) {
        const QString prefix = QLatin1String(row[0]);
        if (map->get(prefix).isEmpty())
            map->put(prefix, QLatin1String(row[1]));
    }
}

PrefixMap *XMPMetadata::createDefaultMapPrivate()
{
    PrefixMap *map = Metadata::createDefaultMapPrivate();
    fillNSMap(map);
    return map;
}

} // namespace DVCore
