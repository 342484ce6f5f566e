// The PNG reader: the chunks before the image data through libpng.
#include "core/metadata/imagedataextractor.h"
#include <QFile>
#include <cstring>
#include <png.h>

namespace DVCore {

namespace {

const int PngSignatureSize = 8;
const int MessageSize = 256;

// libpng reports an error through the error function, which must not
// return: it jumps back to the setjmp in readPngHeader. No object with a
// destructor may live in a frame between the two (libpng's C frames and the
// callbacks below, which hold none).
struct PngErrorTrap
{
    char message[MessageSize];
};

void pngError(png_structp png, png_const_charp text)
{
    auto *trap = static_cast<PngErrorTrap *>(png_get_error_ptr(png));
    std::snprintf(trap->message, sizeof trap->message, "%s", text ? text : "unknown error");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {} // warnings are not shown

// Reads from the open file; a short read is an error (libpng needs every
// byte it asks for).
void pngRead(png_structp png, png_bytep data, png_size_t length)
{
    auto *file = static_cast<QFile *>(png_get_io_ptr(png));
    if (length == 0)
        return;
    if (file->read(reinterpret_cast<char *>(data), qint64(length)) != qint64(length))
        png_error(png, "the file ends early");
}

struct PngHeaderFacts
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int channels = 0;
    int renderingIntent = 4;
};

// Reads the chunks before the image data from the open file, which is past
// its signature. False, with libpng's message in trap->message, on any error.
// Only trivially destructible locals here: the error function jumps back
// into this frame.
bool readPngHeader(QFile *file, PngHeaderFacts *facts, QByteArray *profile, PngErrorTrap *trap)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, trap, pngError, pngWarning);
    if (!png) {
        std::snprintf(trap->message, sizeof trap->message, "libpng can't be set up");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(trap->message, sizeof trap->message, "libpng can't be set up");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, file, pngRead);
    png_set_sig_bytes(png, PngSignatureSize);
    png_read_info(png, info);
    png_get_IHDR(png, info, &facts->width, &facts->height, &facts->bitDepth, &facts->colorType,
                 nullptr, nullptr, nullptr);
    facts->channels = png_get_channels(png, info);
    if (png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &data, &length) && data && length > 0)
            profile->append(reinterpret_cast<const char *>(data), qsizetype(length));
    }
    int intent = 0;
    facts->renderingIntent = png_get_sRGB(png, info, &intent) ? intent : 4;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

int PNGDataPlugin::deduceColorMode(int colorType, int bitDepth)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
        return bitDepth == 1 ? 0 : 1;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_PALETTE:
        return 2;
    default: // grey or RGB with alpha
        return 10;
    }
}

ImageReadResult PNGDataPlugin::read(const QString &path, QMap<QString, QVariant> &values,
                                    bool store)
{
    clearError();
    m_renderingIntent = 4;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("Can't open %1: %2").arg(path, file.errorString()));
    png_byte signature[PngSignatureSize];
    if (file.read(reinterpret_cast<char *>(signature), PngSignatureSize) != PngSignatureSize
        || png_sig_cmp(signature, 0, PngSignatureSize) != 0)
        return notMine(QStringLiteral("%1 is not a PNG file").arg(path));

    PngHeaderFacts facts;
    QByteArray profile;
    PngErrorTrap trap;
    trap.message[0] = 0;
    if (!readPngHeader(&file, &facts, &profile, &trap)) {
        return failed(QStringLiteral("Damaged PNG file %1: %2")
                          .arg(path, QString::fromLocal8Bit(trap.message)));
    }
    file.close();

    BasicICCParser icc;
    if (!profile.isEmpty())
        icc.parse(profile);
    m_renderingIntent = facts.renderingIntent;
    if (store) {
        ImageDataExtractor::storeVariables(values, facts.width, facts.height, facts.channels,
                                           deduceColorMode(facts.colorType, facts.bitDepth),
                                           icc.m_description);
    }
    return ImageReadResult::Read;
}

} // namespace DVCore
