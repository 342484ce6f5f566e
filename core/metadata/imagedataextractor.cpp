#include "core/metadata/imagedataextractor.h"
#include <cstring>
#include <functional>
#include <limits>

namespace DVCore {

const QString ImageDataExtractor::VAR_PHOTO_PIXELXDIMENSION =
    QStringLiteral("exif:PixelXDimension");
const QString ImageDataExtractor::VAR_PHOTO_PIXELYDIMENSION =
    QStringLiteral("exif:PixelYDimension");
const QString ImageDataExtractor::VAR_IMAGE_SAMPLESPERPIXEL =
    QStringLiteral("tiff:SamplesPerPixel");
const QString ImageDataExtractor::VAR_IMAGE_COLORMODE = QStringLiteral("photoshop:ColorMode");
const QString ImageDataExtractor::VAR_IMAGE_ICCPROFILE = QStringLiteral("photoshop:ICCProfile");
const QString ImageDataExtractor::VAR_PHOTO_COLORSPACE = QStringLiteral("exif:ColorSpace");

namespace {

const int UnknownColorMode = 10;
const int ColorModeRGB = 3;
const int ExifColorSpaceSRGB = 1;
const int ExifColorSpaceUncalibrated = 65535;

quint32 bigEndian32(const char *at)
{
    const auto *b = reinterpret_cast<const unsigned char *>(at);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// A text ends at its first zero character.
QString upToZero(QString text)
{
    const int zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// BasicICCParser

bool BasicICCParser::parse(const char *profile, qint64 length)
{
    m_description.clear();
    // Header (128 bytes) and tag count; every offset below is checked
    // against `length` before it is read.
    if (!profile || length < 132)
        return false;
    const quint64 size = quint64(length);
    if (std::memcmp(profile + 36, "acsp", 4) != 0)
        return false;
    quint64 tagCount = bigEndian32(profile + 128);
    if (tagCount == 0)
        return false;
    tagCount = qMin<quint64>(tagCount, (size - 132) / 12); // entries that fit
    for (quint64 i = 0; i < tagCount; ++i) {
        const char *entry = profile + 132 + i * 12;
        if (std::memcmp(entry, "desc", 4) != 0)
            continue;
        const quint64 offset = bigEndian32(entry + 4);
        const quint64 tagSize = bigEndian32(entry + 8);
        if (offset > size || tagSize > size - offset || tagSize < 12)
            return false;
        const char *tag = profile + offset;
        if (std::memcmp(tag, "desc", 4) == 0) {
            // textDescriptionType: ASCII count (with its ending zero) at 8,
            // the text from 12.
            const quint64 count = bigEndian32(tag + 8);
            if (count > tagSize - 12)
                return false;
            m_description = upToZero(QString::fromLatin1(tag + 12, qsizetype(count)));
            return true;
        }
        if (std::memcmp(tag, "mluc", 4) == 0) {
            // multiLocalizedUnicodeType: record count at 8, the first
            // record's length at 20 and offset (from the tag) at 24.
            if (tagSize < 28)
                return false;
            if (bigEndian32(tag + 8) == 0)
                return true;
            const quint64 textLength = bigEndian32(tag + 20);
            const quint64 textOffset = bigEndian32(tag + 24);
            if (textOffset <= 27 || textLength == 0)
                return true;
            if (textOffset > tagSize || textLength > tagSize - textOffset)
                return false;
            QString text;
            text.reserve(qsizetype(textLength / 2));
            const auto *b = reinterpret_cast<const unsigned char *>(tag + textOffset);
            for (quint64 c = 0; c + 1 < textLength; c += 2)
                text.append(QChar(char16_t((b[c] << 8) | b[c + 1])));
            m_description = upToZero(text);
            return true;
        }
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// IImageDataPlugin

IImageDataPlugin::~IImageDataPlugin() = default;

bool IImageDataPlugin::open(const QString &path, QMap<QString, QVariant> &values, bool store)
{
    return read(path, values, store) == ImageReadResult::Read;
}

ImageReadResult IImageDataPlugin::notMine(const QString &reason)
{
    m_error = reason;
    return ImageReadResult::NotMine;
}

ImageReadResult IImageDataPlugin::failed(const QString &reason)
{
    m_error = reason;
    return ImageReadResult::Failed;
}

// ---------------------------------------------------------------------------
// ImageDataExtractor::PluginRegistry

struct ImageDataExtractor::PluginRegistry::Entry
{
    QString typeHint;
    std::function<std::unique_ptr<IImageDataPlugin>()> make;
};

ImageDataExtractor::PluginRegistry::PluginRegistry()
{
    auto add = [this](std::function<std::unique_ptr<IImageDataPlugin>()> make) {
        auto entry = std::make_unique<Entry>();
        entry->typeHint = make()->typeHint();
        entry->make = std::move(make);
        m_entries.push_back(std::move(entry));
    };
    add([] { return std::unique_ptr<IImageDataPlugin>(new JPEGDataPlugin); });
    add([] { return std::unique_ptr<IImageDataPlugin>(new PNGDataPlugin); });
    add([] { return std::unique_ptr<IImageDataPlugin>(new TIFFDataPlugin); });
}

ImageDataExtractor::PluginRegistry::~PluginRegistry() = default;

bool ImageDataExtractor::PluginRegistry::open(const QString &path,
                                              QMap<QString, QVariant> &values,
                                              const QString &hint, QString *error) const
{
    std::vector<const Entry *> order;
    if (!hint.isEmpty()) {
        for (const auto &entry : m_entries) {
            if (entry->typeHint == hint)
                order.push_back(entry.get());
        }
    }
    for (const auto &entry : m_entries) {
        if (hint.isEmpty() || entry->typeHint != hint)
            order.push_back(entry.get());
    }
    for (const Entry *entry : order) {
        const std::unique_ptr<IImageDataPlugin> reader = entry->make();
        switch (reader->read(path, values, true)) {
        case ImageReadResult::Read:
            if (error)
                error->clear();
            return true;
        case ImageReadResult::Failed:
            if (error)
                *error = reader->errorString();
            return false;
        case ImageReadResult::NotMine:
            break;
        }
    }
    if (error)
        *error = QStringLiteral("%1 is not a JPEG, PNG or TIFF image").arg(path);
    return false;
}

// ---------------------------------------------------------------------------
// ImageDataExtractor

const ImageDataExtractor::PluginRegistry &ImageDataExtractor::registry()
{
    static const PluginRegistry theRegistry;
    return theRegistry;
}

bool ImageDataExtractor::open(const QString &path, const QString &hint)
{
    m_values.clear();
    if (registry().open(path, m_values, hint, &m_error))
        return true;
    m_values.clear(); // a reader may have stored some before it failed
    return false;
}

QString ImageDataExtractor::getNs(const QString &name)
{
    const QString prefix = name.section(QLatin1Char(':'), 0, 0);
    if (prefix == QLatin1String("exif"))
        return QStringLiteral("http://ns.adobe.com/exif/1.0/");
    if (prefix == QLatin1String("photoshop"))
        return QStringLiteral("http://ns.adobe.com/photoshop/1.0/");
    if (prefix == QLatin1String("tiff"))
        return QStringLiteral("http://ns.adobe.com/tiff/1.0/");
    return QString();
}

void ImageDataExtractor::storeVariables(QMap<QString, QVariant> &values, qint64 width,
                                        qint64 height, int samples, int mode,
                                        const QString &description)
{
    // An int, as the readers of the values expect, unless it does not fit
    // (a TIFF size may reach 2^32 - 1).
    auto number = [](qint64 n) {
        return n >= 0 && n <= std::numeric_limits<int>::max() ? QVariant(int(n)) : QVariant(n);
    };
    values.insert(VAR_PHOTO_PIXELXDIMENSION, number(width));
    values.insert(VAR_PHOTO_PIXELYDIMENSION, number(height));
    values.insert(VAR_IMAGE_SAMPLESPERPIXEL, samples);
    if (mode != UnknownColorMode)
        values.insert(VAR_IMAGE_COLORMODE, mode);
    if (!description.isEmpty())
        values.insert(VAR_IMAGE_ICCPROFILE, description);
    const bool sRGB = mode == ColorModeRGB
                      && description.contains(QLatin1String("sRGB"), Qt::CaseInsensitive);
    values.insert(VAR_PHOTO_COLORSPACE, sRGB ? ExifColorSpaceSRGB : ExifColorSpaceUncalibrated);
}

} // namespace DVCore
