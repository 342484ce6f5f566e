// The TIFF reader: the first directory through libtiff.
#include "core/metadata/imagedataextractor.h"
#include <QFile>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tiffio.h>

// Per-call message handlers (TIFFOpenExt) and checked InkNames came with
// libtiff 4.5.
#if TIFFLIB_VERSION < 20221213
#error "libtiff 4.5 or later is needed"
#endif

namespace DVCore {

namespace {

// libtiff may need memory for a directory's arrays (strip offsets of a big
// image); a damaged directory must not make it ask for more than this.
const tmsize_t MaxSingleAllocation = 64 * 1024 * 1024;

// libtiff's messages of one open file. The handlers are given to TIFFOpenExt,
// so they serve this call only: no process-wide handler is changed.
struct TiffMessages
{
    char lastError[1024];
};

int tiffErrorHandler(TIFF *, void *userData, const char *module, const char *format,
                     va_list args)
{
    auto *messages = static_cast<TiffMessages *>(userData);
    char text[sizeof messages->lastError - 128]; // room for the module name
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(messages->lastError, sizeof messages->lastError, "%s%s%s",
                  module ? module : "", module && *module ? ": " : "", text);
    return 1; // handled: the process-wide handlers are not called
}

int tiffWarningHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1; // warnings are not shown
}

// Closes the file and frees the options on every path.
class TiffFileGuard
{
public:
    TiffFileGuard() : m_options(TIFFOpenOptionsAlloc()) {}
    ~TiffFileGuard()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
        if (m_options)
            TIFFOpenOptionsFree(m_options);
    }
    TiffFileGuard(const TiffFileGuard &) = delete;
    TiffFileGuard &operator=(const TiffFileGuard &) = delete;

    TIFFOpenOptions *options() const { return m_options; }
    TIFF *tiff() const { return m_tiff; }
    void setTiff(TIFF *tiff) { m_tiff = tiff; }

private:
    TIFFOpenOptions *m_options;
    TIFF *m_tiff = nullptr;
};

bool looksLikeTiff(const char *head)
{
    return std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0
           || std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0;
}

} // namespace

int TIFFDataPlugin::deduceColorMode(int photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        return 0;
    case PHOTOMETRIC_MINISBLACK:
        return 1;
    case PHOTOMETRIC_RGB:
        return 3;
    case PHOTOMETRIC_PALETTE:
        return 2;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return 9;
    default:
        return 10;
    }
}

ImageReadResult TIFFDataPlugin::read(const QString &path, QMap<QString, QVariant> &values,
                                     bool store)
{
    clearError();
    m_pageCount = m_cellWidth = m_cellLength = m_tileWidth = m_tileLength = 0;
    m_inkNames.clear();
    {
        // Whether the file is a TIFF file at all: libtiff would call a
        // damaged TIFF file and a file of another format alike unreadable.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("Can't open %1: %2").arg(path, file.errorString()));
        char head[4];
        if (file.read(head, 4) != 4 || !looksLikeTiff(head))
            return notMine(QStringLiteral("%1 is not a TIFF file").arg(path));
    }

    TiffMessages messages;
    messages.lastError[0] = 0;
    TiffFileGuard guard;
    if (!guard.options())
        return failed(QStringLiteral("libtiff can't be set up for %1").arg(path));
    TIFFOpenOptionsSetErrorHandlerExtR(guard.options(), tiffErrorHandler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(guard.options(), tiffWarningHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(guard.options(), MaxSingleAllocation);
    auto damaged = [&] {
        return failed(QStringLiteral("Damaged TIFF file %1: %2")
                          .arg(path, messages.lastError[0]
                                         ? QString::fromLocal8Bit(messages.lastError)
                                         : QStringLiteral("unreadable directory")));
    };
    // "m": no memory mapping, so a file cut short by another process while
    // it is read gives a read error instead of a bus error.
    guard.setTiff(TIFFOpenExt(QFile::encodeName(path).constData(), "rm", guard.options()));
    TIFF *tiff = guard.tiff();
    if (!tiff || !TIFFSetDirectory(tiff, 0))
        return damaged();

    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t photometric = 0;
    uint16_t samples = 1;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width)
        || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length))
        return damaged();
    const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);

    uint16_t page = 0;
    uint16_t pages = 0;
    if (TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page, &pages))
        m_pageCount = qMax(page, pages);
    else
        m_pageCount = TIFFNumberOfDirectories(tiff);

    uint16_t cell = 0;
    if (TIFFGetField(tiff, TIFFTAG_CELLWIDTH, &cell))
        m_cellWidth = cell;
    cell = 0;
    if (TIFFGetField(tiff, TIFFTAG_CELLLENGTH, &cell))
        m_cellLength = cell;
    if (TIFFIsTiled(tiff)) {
        uint32_t tile = 0;
        if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile))
            m_tileWidth = tile;
        tile = 0;
        if (TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile))
            m_tileLength = tile;
    }

    // libtiff keeps InkNames only when every name ends with a zero byte
    // inside the tag's data, and sets NumberOfInks to the number of names.
    const char *inkNames = nullptr;
    uint16_t inkCount = 0;
    if (TIFFGetField(tiff, TIFFTAG_INKNAMES, &inkNames) && inkNames
        && TIFFGetField(tiff, TIFFTAG_NUMBEROFINKS, &inkCount)) {
        const char *name = inkNames;
        for (uint16_t i = 0; i < inkCount; ++i) {
            const size_t size = std::strlen(name);
            m_inkNames.append(QString::fromLatin1(name, qsizetype(size)));
            name += size + 1;
        }
    }

    uint32_t profileSize = 0;
    const void *profile = nullptr;
    BasicICCParser icc;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile
        && profileSize > 0)
        icc.parse(static_cast<const char *>(profile), qint64(profileSize));

    if (store) {
        ImageDataExtractor::storeVariables(values, width, length, samples,
                                           hasPhotometric ? deduceColorMode(photometric) : 10,
                                           icc.m_description);
    }
    return ImageReadResult::Read;
}

} // namespace DVCore
