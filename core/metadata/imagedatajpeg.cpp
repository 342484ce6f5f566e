// The JPEG reader: header and APP2 markers through libjpeg.
#include "core/metadata/imagedataextractor.h"
#include <QFile>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace DVCore {

namespace {

const int IccMarker = JPEG_APP0 + 2;
const int StartOfImage = 0xD8;
const char IccSignature[] = "ICC_PROFILE"; // with its zero byte: 12 bytes
const unsigned IccMarkerHeader = 14;       // signature, sequence number, count

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the setjmp in readJpegHeader. No object with a destructor
// may live in a frame between the two (only libjpeg's C frames and the
// callbacks below, which hold none).
struct JpegErrorTrap
{
    jpeg_error_mgr pub; // first, so that cinfo->err points at the trap
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo)
{
    auto *trap = reinterpret_cast<JpegErrorTrap *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

void jpegOutputMessage(j_common_ptr) {} // warnings are not shown

// Reads the file in blocks of 4096 bytes. At the end of the file the decoder
// gets an end-of-image marker once; asking again is an error, so a damaged
// header cannot keep the decoder reading.
struct JpegFileSource
{
    jpeg_source_mgr pub; // first, so that cinfo->src points at the source
    QFile *file;
    bool endSeen;
    JOCTET buffer[4096];
};

void jpegInitSource(j_decompress_ptr) {}

boolean jpegFillInputBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<JpegFileSource *>(cinfo->src);
    const qint64 got = src->endSeen
                           ? 0
                           : src->file->read(reinterpret_cast<char *>(src->buffer),
                                             qint64(sizeof src->buffer));
    if (got > 0) {
        src->pub.next_input_byte = src->buffer;
        src->pub.bytes_in_buffer = size_t(got);
        return TRUE;
    }
    if (src->endSeen)
        ERREXIT(cinfo, JERR_INPUT_EOF);
    src->endSeen = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = JOCTET(0xFF);
    src->buffer[1] = JOCTET(JPEG_EOI);
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void jpegSkipInputData(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<JpegFileSource *>(cinfo->src);
    if (count <= 0)
        return;
    while (size_t(count) > src->pub.bytes_in_buffer) {
        count -= long(src->pub.bytes_in_buffer);
        (void)jpegFillInputBuffer(cinfo); // errors out at the second end
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

void jpegTermSource(j_decompress_ptr) {}

struct JpegHeaderFacts
{
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
};

// Joins the profile parts of the saved APP2 markers in sequence order. No
// profile when the parts disagree on their count or a sequence number is
// missing or repeated.
void assembleIccProfile(jpeg_saved_marker_ptr markers, QByteArray *profile)
{
    const jpeg_saved_marker_ptr noMarker = nullptr;
    jpeg_saved_marker_ptr parts[256];
    std::fill(std::begin(parts), std::end(parts), noMarker);
    int count = -1;
    for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
        if (m->marker != IccMarker || m->data_length < IccMarkerHeader
            || std::memcmp(m->data, IccSignature, sizeof IccSignature) != 0)
            continue;
        const int sequence = m->data[12];
        const int total = m->data[13];
        if (count < 0)
            count = total;
        if (total != count || sequence < 1 || sequence > count || parts[sequence])
            return;
        parts[sequence] = m;
    }
    if (count <= 0)
        return;
    for (int s = 1; s <= count; ++s) {
        if (!parts[s])
            return;
    }
    for (int s = 1; s <= count; ++s) {
        profile->append(reinterpret_cast<const char *>(parts[s]->data) + IccMarkerHeader,
                        qsizetype(parts[s]->data_length - IccMarkerHeader));
    }
}

// Reads the header of the open file. False, with the library's message in
// *message, on any libjpeg error. Only trivially destructible locals here:
// error_exit jumps back into this frame.
bool readJpegHeader(QFile *file, JpegHeaderFacts *facts, QByteArray *profile, char *message)
{
    jpeg_decompress_struct cinfo;
    JpegErrorTrap trap;
    JpegFileSource source;
    std::memset(&cinfo, 0, sizeof cinfo); // jpeg_destroy_decompress is safe from here on
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = jpegErrorExit;
    trap.pub.output_message = jpegOutputMessage;
    trap.message[0] = 0;
    if (setjmp(trap.jump)) {
        std::strncpy(message, trap.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    source.file = file;
    source.endSeen = false;
    source.pub.init_source = jpegInitSource;
    source.pub.fill_input_buffer = jpegFillInputBuffer;
    source.pub.skip_input_data = jpegSkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = jpegTermSource;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    cinfo.src = &source.pub;
    jpeg_save_markers(&cinfo, IccMarker, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    facts->width = cinfo.image_width;
    facts->height = cinfo.image_height;
    facts->components = cinfo.num_components;
    assembleIccProfile(cinfo.marker_list, profile);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

int JPEGDataPlugin::deduceColorMode(int components)
{
    switch (components) {
    case 1:
        return 1;
    case 3:
        return 3;
    case 4:
        return 4;
    default:
        return 10;
    }
}

ImageReadResult JPEGDataPlugin::read(const QString &path, QMap<QString, QVariant> &values,
                                     bool /*store: the JPEG reader always stores*/)
{
    clearError();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("Can't open %1: %2").arg(path, file.errorString()));
    // A file that does not start with the start-of-image marker is left to
    // the other readers.
    char start[2];
    if (file.read(start, 2) != 2 || uchar(start[0]) != 0xFF || uchar(start[1]) != StartOfImage
        || !file.seek(0))
        return notMine(QStringLiteral("%1 is not a JPEG file").arg(path));

    JpegHeaderFacts facts;
    QByteArray profile;
    char message[JMSG_LENGTH_MAX] = {};
    if (!readJpegHeader(&file, &facts, &profile, message)) {
        return failed(QStringLiteral("Damaged JPEG file %1: %2")
                          .arg(path, QString::fromLocal8Bit(message)));
    }
    file.close();

    BasicICCParser icc;
    if (!profile.isEmpty())
        icc.parse(profile);
    ImageDataExtractor::storeVariables(values, facts.width, facts.height, facts.components,
                                       deduceColorMode(facts.components), icc.m_description);
    return ImageReadResult::Read;
}

} // namespace DVCore
