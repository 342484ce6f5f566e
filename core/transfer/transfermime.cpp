// GLib's headers use names that Qt defines as macros; they come first.
#pragma push_macro("signals")
#pragma push_macro("slots")
#pragma push_macro("emit")
#undef signals
#undef slots
#undef emit
#include <gmime/gmime.h>
#pragma pop_macro("emit")
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include "core/transfer/transfermime.h"
#include "core/environment/encode.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>

using Tamsel::Encode;

namespace DVCore {

namespace {

// GMime is set up once per process and never shut down: any thread may
// parse or compose at any time after.
void initGMimeOnce()
{
    // call_once makes threads that arrive together wait until g_mime_init() has returned, so none
    // goes on with a library that is half set up.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Holds one GObject reference.
template <typename T>
class GRef
{
public:
    GRef() = default;
    // Takes over the reference the caller has and adds none: the result of a GMime "new" function
    // can go straight in, while a borrowed pointer needs g_object_ref() first.
    explicit GRef(T *object)
        : m_object(object)
    {
    }
    ~GRef() { reset(); }
    // Two holders of one reference would drop it twice.
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;
    // Drops the old reference before it stores the new pointer, so handing in the object already
    // held needs an extra reference for it.
    void reset(T *object = nullptr)
    {
        if (m_object)
            g_object_unref(m_object);
        m_object = object;
    }
    T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

// The caller owns the result and frees it with g_mime_format_options_free(); FormatOptionsHolder
// does that at the end of its scope.
GMimeFormatOptions *crlfOptions()
{
    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    return options;
}

struct FormatOptionsHolder
{
    GMimeFormatOptions *options = crlfOptions();
    ~FormatOptionsHolder() { g_mime_format_options_free(options); }
};

bool isAscii(const QByteArray &text)
{
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would never pass the
        // comparison without the cast.
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// Every line ended by CR LF.
QByteArray crlfLines(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    for (QByteArray line : text.split('\n')) {
        // Takes off a CR that is there already, so that input with CR LF doesn't end up with CR CR
        // LF.
        if (line.endsWith('\r'))
            line.chop(1);
        // Blank lines are dropped, the empty piece after a final line feed among them: "A: 1\n\nB:
        // 2\n" gives "A: 1\r\nB: 2\r\n". The result therefore never holds the blank line that ends
        // a header section; decode() adds that itself.
        if (line.isEmpty())
            continue;
        out += line + "\r\n";
    }
    return out;
}

// Takes ownership of a string GLib allocated: copies it, then frees it. Null gives an empty array.
QByteArray takeGString(char *text)
{
    const QByteArray out(text ? text : "");
    g_free(text);
    return out;
}

// The raw value of a header after its first ";".
QByteArray rawAttributes(GMimeObject *object, const char *name)
{
    GMimeHeaderList *list = g_mime_object_get_header_list(object);
    GMimeHeader *header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    if (!header)
        return QByteArray();
    const QByteArray raw(g_mime_header_get_raw_value(header));
    // A value of "text/plain; charset=utf-8" gives "charset=utf-8". A header that is absent or has
    // no ";" gives an empty array.
    const qsizetype semicolon = raw.indexOf(';');
    if (semicolon < 0)
        return QByteArray();
    QByteArray attributes = raw.mid(semicolon + 1).trimmed();
    return attributes;
}

QByteArray headersOf(GMimeObject *object)
{
    FormatOptionsHolder holder;
    return crlfLines(takeGString(g_mime_object_get_headers(object, holder.options)));
}

// How many content types of a header section (and of every header
// section in the file) declare a container. Folded lines are joined.
int countDeclaredContainers(const QByteArray &headers, QFile *file)
{
    // Lines are judged wherever they stand, so a line of body text that looks like such a header
    // counts too. The result can exceed the number of containers the parser would build.
    int count = 0;
    QByteArray current;
    // Judges the logical line gathered so far and starts a new one. A line adds at most one to the
    // count, whatever it contains.
    auto finish = [&count, &current] {
        const QByteArray lower = current.toLower();
        if (lower.startsWith("content-type:")
            && (lower.contains("multipart/") || lower.contains("message/")))
            ++count;
        current.clear();
    };
    auto feed = [&current, &finish](QByteArray line) {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            // Bounds the memory a header with endless folds can take: once 4096 bytes are
            // gathered, further folds are ignored.
            if (current.size() < 4096)
                current += line;
            return;
        }
        // A line that isn't a fold ends the header before it. An empty line does so too, which
        // keeps the last of `headers` apart from the file's first line when `headers` ends with a
        // line feed.
        finish();
        current = line.left(4096);
    };
    for (const QByteArray &line : headers.split('\n'))
        feed(line);
    if (file) {
        while (!file->atEnd()) {
            // A longer line comes in pieces of at most this size, each fed as a line of its own,
            // so a file without line breaks is never held whole.
            const QByteArray line = file->readLine(65536);
            // A blank line still carries its line feed, so an empty result means that reading
            // failed; without this the loop could spin.
            if (line.isEmpty())
                break;
            feed(line);
        }
    }
    // The last header has no line after it that would have it judged.
    finish();
    return count;
}

// The media type of the file at `path`, by its name. Qt loads (and now and
// then reloads) the shared MIME database behind a lock of its own, which the
// thread checker of the test builds can't see; the job threads that send
// mail look types up one at a time behind this lock as well, which costs
// nothing next to the mail itself.
QString mediaTypeOf(const QMimeDatabase &types, const QString &path)
{
    static std::mutex lookups;
    const std::lock_guard<std::mutex> locker(lookups);
    return types.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
}

} // namespace

// ---- MimeComposer --------------------------------------------------------

class TransferMimeComposerData
{
public:
    QByteArray body;
    QByteArray charset;
    struct Attachment
    {
        // Only the path is kept here; write() opens the file, so it must still be there and
        // readable then.
        QString path;
        QByteArray name;
    };
    QList<Attachment> attachments;
};

MimeComposer::MimeComposer()
    : d(new TransferMimeComposerData)
{
    initGMimeOnce();
}

// Defined here because unique_ptr can delete the data only where its class is complete; the header
// just declares it.
MimeComposer::~MimeComposer() = default;

void MimeComposer::setTextBody(const QByteArray &content, const QByteArray &charset)
{
    d->body = content;
    d->charset = charset;
}

void MimeComposer::addAttachment(const QString &path, const QByteArray &nameParameter)
{
    d->attachments.append({path, nameParameter});
}

int MimeComposer::partCount() const
{
    // The 1 is the text body, which write() puts in even when setTextBody() was never called. Two
    // attachments give 3.
    return 1 + int(d->attachments.size());
}

// Builds the whole part tree, streams it to the file and then takes the headers from it. `headers`
// is set only on success and `error` only on failure. An unreadable attachment ends it before the
// file at `path` is opened, so one that stands there is untouched in that case.
bool MimeComposer::write(const QString &path, QByteArray *headers, QString *error) const
{
    GRef<GMimeMultipart> multipart(g_mime_multipart_new_with_subtype("mixed"));

    GRef<GMimePart> text(g_mime_part_new_with_type("text", "plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.get()), "charset",
                                             d->charset.constData());
    {
        // The wrapper holds its own reference to the stream and the part one to the wrapper, so
        // the holders of this block may let go at its end.
        GRef<GMimeStream> stream(
            g_mime_stream_mem_new_with_buffer(d->body.constData(), size_t(d->body.size())));
        // GMIME_CONTENT_ENCODING_DEFAULT says that the bytes in the stream are plain. The base64
        // set on the part below is what they are turned into as the part is written.
        GRef<GMimeDataWrapper> wrapper(
            g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(text.get(), wrapper.get());
    }
    g_mime_part_set_content_encoding(text.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(multipart.get(), GMIME_OBJECT(text.get()));

    QMimeDatabase types;
    for (const TransferMimeComposerData::Attachment &attachment : d->attachments) {
        GError *gerror = nullptr;
        GRef<GMimeStream> stream(g_mime_stream_fs_open(
            Encode::toLocalFilepath(attachment.path).constData(), O_RDONLY, 0, &gerror));
        if (!stream) {
            if (gerror)
                g_error_free(gerror);
            *error = QStringLiteral("Can't read the attachment %1").arg(attachment.path);
            return false;
        }
        const QString type = mediaTypeOf(types, attachment.path);
        // The first "/" divides the type: "image/svg+xml" gives "image" and "svg+xml". A half that
        // comes out empty is replaced below by "application" or "octet-stream".
        const QByteArray major = type.section(QLatin1Char('/'), 0, 0).toLatin1();
        const QByteArray minor = type.section(QLatin1Char('/'), 1).toLatin1();
        GRef<GMimePart> part(g_mime_part_new_with_type(
            major.isEmpty() ? "application" : major.constData(),
            minor.isEmpty() ? "octet-stream" : minor.constData()));
        // The file's bytes are read only when the multipart is written. Until this function
        // returns, each attachment keeps its file open, so many attachments need as many
        // descriptors.
        GRef<GMimeDataWrapper> wrapper(
            g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(part.get(), wrapper.get());
        g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
        g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
        // The name goes into both headers, as some readers look only at the "name" of
        // Content-Type.
        g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part.get()), "filename",
                                                        attachment.name.constData());
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "name",
                                                 attachment.name.constData());
        // A name beyond ASCII is written as an RFC 2231 parameter in UTF-8,
        // the charset readers expect, not the narrowest one that fits.
        if (!isAscii(attachment.name)) {
            // The parameter belongs to the part's list and isn't freed here.
            if (GMimeParam *param = g_mime_param_list_get_parameter(
                    g_mime_content_disposition_get_parameters(
                        g_mime_object_get_content_disposition(GMIME_OBJECT(part.get()))),
                    "filename"))
                g_mime_param_set_charset(param, "UTF-8");
            if (GMimeParam *param = g_mime_param_list_get_parameter(
                    g_mime_content_type_get_parameters(
                        g_mime_object_get_content_type(GMIME_OBJECT(part.get()))),
                    "name"))
                g_mime_param_set_charset(param, "UTF-8");
        }
        // The multipart takes a reference of its own; the parts stand in the order of the
        // addAttachment() calls.
        g_mime_multipart_add(multipart.get(), GMIME_OBJECT(part.get()));
    }

    GError *gerror = nullptr;
    // An existing file is emptied and reused; the mode 0600 applies only to a file this call
    // creates.
    GRef<GMimeStream> out(g_mime_stream_fs_open(Encode::toLocalFilepath(path).constData(),
                                                O_WRONLY | O_CREAT | O_TRUNC, 0600, &gerror));
    if (!out) {
        if (gerror)
            g_error_free(gerror);
        *error = QStringLiteral("Can't create the message file %1").arg(path);
        return false;
    }
    FormatOptionsHolder holder;
    // Writes the parts and their boundaries without the multipart's own headers. Those are taken
    // afterwards from the same object, so the boundary they name is the one in the file.
    const ssize_t written =
        g_mime_object_write_content_to_stream(GMIME_OBJECT(multipart.get()), holder.options,
                                              out.get());
    // Flushed before the close so that an error that shows up only now still makes the write fail.
    const bool flushed = g_mime_stream_flush(out.get()) == 0;
    g_mime_stream_close(out.get());
    if (written < 0 || !flushed) {
        *error = QStringLiteral("Can't write the message file %1").arg(path);
        return false;
    }
    *headers = "MIME-Version: 1.0\r\n" + headersOf(GMIME_OBJECT(multipart.get()));
    return true;
}

bool parseMailAddressList(const QString &text, QList<QByteArray> *addresses,
                          QByteArray *headerValue)
{
    initGMimeOnce();
    // Cleared first, so both results are empty whenever the function returns false.
    addresses->clear();
    headerValue->clear();
    GRef<InternetAddressList> list(
        internet_address_list_parse(nullptr, text.toUtf8().constData()));
    if (!list)
        return false;
    // A std::function, because the lambda calls itself for the members of a group. "A <a@x>, team:
    // b@y, c@z;" gives a@x, b@y and c@z, while the header value keeps the group.
    std::function<void(InternetAddressList *)> collect = [&](InternetAddressList *l) {
        const int count = internet_address_list_length(l);
        for (int i = 0; i < count; ++i) {
            // Borrowed from the list, which outlives the walk; there is no reference to drop.
            InternetAddress *address = internet_address_list_get_address(l, i);
            if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
                const QByteArray addr(
                    internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
                if (!addr.isEmpty())
                    addresses->append(addr);
            } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
                collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            }
        }
    };
    collect(list.get());
    // A list can parse and still hold no mailbox, as an empty group "team:;" does.
    if (addresses->isEmpty())
        return false;
    FormatOptionsHolder holder;
    *headerValue = takeGString(internet_address_list_to_string(list.get(), holder.options, TRUE));
    return true;
}

// ---- MimeDecoder ---------------------------------------------------------

class TransferMimeDecoderData
{
public:
    ~TransferMimeDecoderData()
    {
        // Each list entry has a reference apart from the entity's. For an entity that is its own
        // single part the same object is released twice here, matching the two references
        // setEntity() left it with.
        for (GMimeObject *part : parts)
            g_object_unref(part);
        if (entity)
            g_object_unref(entity);
    }
    // Takes over the caller's reference to `object`. It neither releases an earlier entity nor
    // clears the parts, so it is called once, on fresh data.
    void setEntity(GMimeObject *object, const QByteArray &entityHeaders)
    {
        entity = object; // takes the reference
        headers = entityHeaders;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart *multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i) {
                GMimeObject *part = g_mime_multipart_get_part(multipart, i);
                g_object_ref(part);
                parts.append(part);
            }
        } else {
            // The object now stands in both `entity` and `parts`, and the destructor releases
            // both.
            g_object_ref(object);
            parts.append(object);
        }
    }

    GMimeObject *entity = nullptr;
    QList<GMimeObject *> parts; // each holds a reference
    QByteArray headers;
    QString lastError;
    // Filled in by decode() only; it stays empty in a decoder that open() made.
    QString damage;
};

namespace {

// What the parser reports that leaves parts of a message out or cut.
void noteParserWarning(gint64, GMimeParserWarning code, const gchar *, gpointer user)
{
    auto *damage = static_cast<QString *>(user);
    // The first report is kept; later ones are often consequences of it.
    if (!damage->isEmpty())
        return;
    switch (code) {
    case GMIME_WARN_TRUNCATED_MESSAGE:
        *damage = QStringLiteral("The message is truncated");
        break;
    case GMIME_WARN_MALFORMED_MESSAGE:
    case GMIME_WARN_MALFORMED_MULTIPART:
    case GMIME_WARN_PART_WITHOUT_CONTENT:
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
    case GMIME_CRIT_NESTING_OVERFLOW:
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
        *damage = QStringLiteral("The structure of the message is broken");
        break;
    default:
        break;
    }
}

// True when the stream holds well-formed base64: only its alphabet and
// white space, "=" padding only at the end, and whole groups of four.
bool wellFormedBase64(GMimeStream *stream)
{
    // The stream may have been read before, so the check starts from its beginning.
    if (!stream || g_mime_stream_reset(stream) != 0)
        return false;
    qint64 symbols = 0;
    bool padding = false;
    bool ok = true;
    char buffer[65536];
    // A bounded stream answers -1 at its end.
    while (!g_mime_stream_eos(stream)) {
        const ssize_t n = g_mime_stream_read(stream, buffer, sizeof buffer);
        // -1 counts as a failure only while the stream isn't at its end.
        if (n < 0 && !g_mime_stream_eos(stream))
            ok = false;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && ok; ++i) {
            const unsigned char c = uchar(buffer[i]);
            if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
                continue;
            const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                || (c >= '0' && c <= '9') || c == '+' || c == '/';
            if (c == '=') {
                // Once "=" was seen, only more "=" and white space may follow: "QUI=" passes,
                // "QU=I" doesn't.
                padding = true;
            } else if (!alphabet || padding) {
                ok = false;
                break;
            }
            // Padding counts as a symbol and white space doesn't, so a group may run across a line
            // break. "QUI" has 3 symbols and fails; an empty stream has 0 and passes.
            ++symbols;
        }
        if (!ok)
            break;
    }
    // Leaves the stream at its start for whoever reads the content next.
    g_mime_stream_reset(stream);
    return ok && symbols % 4 == 0;
}

// The first damage found in the entity and below it; empty when whole.
QString damageBelow(GMimeObject *object, int depth)
{
    // Bounds the recursion: what lies more than 64 levels down isn't looked at and reports
    // nothing.
    if (!object || depth > 64)
        return QString();
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        // The parser writes no end boundary for a multipart whose closing
        // boundary it never met.
        if (!multipart->write_end_boundary)
            return QStringLiteral("The message ends before the closing boundary of a part");
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            // Goes depth first in part order and stops at the first finding, so a missing boundary
            // of an outer multipart is reported before anything inside it.
            const QString below = damageBelow(g_mime_multipart_get_part(multipart, i), depth + 1);
            if (!below.isEmpty())
                return below;
        }
        return QString();
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        return message ? damageBelow(g_mime_message_get_mime_part(message), depth + 1) : QString();
    }
    if (GMIME_IS_PART(object)
        && g_mime_part_get_content_encoding(GMIME_PART(object)) == GMIME_CONTENT_ENCODING_BASE64) {
        GMimeDataWrapper *wrapper = g_mime_part_get_content(GMIME_PART(object));
        // This reads the whole encoded content of the part, so decode() goes through base64 parts
        // once more after the parse.
        if (wrapper && !wellFormedBase64(g_mime_data_wrapper_get_stream(wrapper))) {
            const char *name = g_mime_part_get_filename(GMIME_PART(object));
            return name ? QStringLiteral("The base64 encoding of the part \"%1\" is broken")
                              .arg(QString::fromUtf8(name))
                        : QStringLiteral("The base64 encoding of a part is broken");
        }
    }
    return QString();
}

} // namespace

MimeDecoder::MimeDecoder()
    : d(new TransferMimeDecoderData)
{
    initGMimeOnce();
}

MimeDecoder::~MimeDecoder() = default;

bool MimeDecoder::decode(const QByteArray &headers, const QString &path)
{
    // Fresh data drops the result of an earlier decode, so the object can be used again. After a
    // failure there are no parts, only lastError().
    d.reset(new TransferMimeDecoderData);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        d->lastError = QStringLiteral("Can't open the message file");
        return false;
    }
    // Counted before the parser sees the file, since the parser would build an object for each
    // container: 100 pass, 101 are refused.
    if (countDeclaredContainers(headers, &file) > kMaxContainers) {
        d->lastError = QStringLiteral("The message has more than %1 nested parts")
                           .arg(kMaxContainers);
        return false;
    }
    file.close();

    GError *gerror = nullptr;
    GRef<GMimeStream> fileStream(
        g_mime_stream_fs_open(Encode::toLocalFilepath(path).constData(), O_RDONLY, 0, &gerror));
    if (!fileStream) {
        if (gerror)
            g_error_free(gerror);
        d->lastError = QStringLiteral("Can't open the message file");
        return false;
    }
    GRef<GMimeStream> stream;
    if (headers.trimmed().isEmpty()) {
        // Both holders will drop a reference to this one object, so it needs a second.
        g_object_ref(fileStream.get());
        stream.reset(fileStream.get());
    } else {
        // crlfLines() has removed every blank line, so the line break added here is the single one
        // that divides headers from body.
        const QByteArray head = crlfLines(headers) + "\r\n";
        GRef<GMimeStream> headStream(g_mime_stream_mem_new_with_buffer(head.constData(),
                                                                       size_t(head.size())));
        // Read as one stream, the header lines first and then the file, so the parser sees a
        // complete entity. The order of the two sources matters.
        stream.reset(g_mime_stream_cat_new());
        g_mime_stream_cat_add_source(GMIME_STREAM_CAT(stream.get()), headStream.get());
        g_mime_stream_cat_add_source(GMIME_STREAM_CAT(stream.get()), fileStream.get());
    }
    // The parsed parts refer to ranges of this stream instead of copying them, and their
    // references keep it open after this function. The file must therefore stay unchanged while
    // this decoder, or one opened from it, is in use.
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    QString damage;
    GMimeParserOptions *options = g_mime_parser_options_new();
    // The callback writes to the local `damage`, so these options may serve only the parse in this
    // function.
    g_mime_parser_options_set_warning_callback(options, &noteParserWarning, &damage);
    GMimeObject *entity = g_mime_parser_construct_part(parser.get(), options);
    g_mime_parser_options_free(options);
    if (!entity) {
        d->lastError = QStringLiteral("Can't decode the message");
        return false;
    }
    // The parser's reference to the entity passes to the data here, so there is nothing to release
    // on the way out.
    d->setEntity(entity, headersOf(entity));
    // What the walk finds is preferred to the parser's warning, as it can name the part concerned.
    const QString below = damageBelow(entity, 0);
    d->damage = below.isEmpty() ? damage : below;
    // A damaged entity counts as decoded too; the caller learns of it from damage().
    return true;
}

QString MimeDecoder::lastError() const
{
    // Kept until the next failure or decode(); a later success doesn't clear it.
    return d->lastError;
}

QString MimeDecoder::damage() const
{
    return d->damage;
}

QByteArray MimeDecoder::headers() const
{
    return d->headers;
}

int MimeDecoder::partCount() const
{
    // 0 before the first decode and after a failed one.
    return int(d->parts.size());
}

MimePartInfo MimeDecoder::part(int index) const
{
    MimePartInfo info;
    // An index out of range gives an empty description, not an error.
    if (index < 0 || index >= d->parts.size())
        return info;
    GMimeObject *part = d->parts.at(index);
    GMimeContentType *type = g_mime_object_get_content_type(part);
    if (type)
        info.contentType = takeGString(g_mime_content_type_get_mime_type(type));
    info.contentTypeAttributes = rawAttributes(part, "Content-Type");
    if (const char *disposition = g_mime_object_get_disposition(part))
        info.disposition = disposition;
    info.dispositionAttributes = rawAttributes(part, "Content-Disposition");
    if (GMIME_IS_PART(part)) {
        if (const char *name = g_mime_part_get_filename(GMIME_PART(part)))
            info.fileName = QString::fromUtf8(name);
    }
    info.headers = headersOf(part);
    info.isMultipart = GMIME_IS_MULTIPART(part);
    info.isMessage = GMIME_IS_MESSAGE_PART(part);
    return info;
}

namespace {

// What writeDecoded gives instead of a size.
constexpr qint64 kNotALeaf = -1;
// The three codes are negative, so a result below 0 is a failure and 0 is a valid empty part.
constexpr qint64 kTooLarge = -2;
constexpr qint64 kNotWritten = -3; // errno says why

// Writes the decoded content of a leaf part to `out`: its size, kNotALeaf,
// kTooLarge when it is larger than `maxBytes` (judged first by its encoded
// size, which decoding never makes smaller than the result by more than a
// little) or kNotWritten when `out` did not take it.
qint64 writeDecoded(GMimeObject *part, GMimeStream *out, qint64 maxBytes)
{
    if (!GMIME_IS_PART(part))
        return kNotALeaf;
    GMimeDataWrapper *wrapper = g_mime_part_get_content(GMIME_PART(part));
    // A part without content is an empty one, not a failure.
    if (!wrapper)
        return 0;
    GMimeStream *source = g_mime_data_wrapper_get_stream(wrapper);
    const gint64 encoded = source ? g_mime_stream_length(source) : -1;
    // Spares the decoding of a part that is plainly too large. With a `maxBytes` of 1000 up to
    // 5596 encoded bytes go on; a part of 1,000,000 bytes takes about 1,370,000 in base64 with its
    // line breaks, below the bound of 1,504,096. An unknown length of -1 goes on as well.
    if (encoded > maxBytes + maxBytes / 2 + 4096)
        return kTooLarge;
    // Cleared so that a 0 after a failure means that the system reported no error; decodeFailure()
    // then blames the data.
    errno = 0;
    const ssize_t written = g_mime_data_wrapper_write_to_stream(wrapper, out);
    if (written < 0)
        return kNotWritten;
    // The first check is loose, so the real size decides. `out` has taken all the data by now, and
    // the caller has to discard it.
    if (qint64(written) > maxBytes)
        return kTooLarge;
    return qint64(written);
}

// The operator's words for a failed writeDecoded into `target`.
QString decodeFailure(qint64 result, qint64 maxBytes, const QString &target, int error)
{
    // `target` is used only in the last message, and `error` matters only there.
    if (result == kTooLarge)
        return QStringLiteral("The attachment is larger than %1 bytes").arg(maxBytes);
    if (result == kNotALeaf)
        return QStringLiteral("The message part holds other parts, not content of its own");
    return QStringLiteral("Can't write %1: %2")
        .arg(target, error ? QString::fromLocal8Bit(strerror(error))
                           : QStringLiteral("the data can't be decoded"));
}

} // namespace

bool MimeDecoder::partContent(int index, qint64 maxBytes, QByteArray *content)
{
    content->clear();
    // A bad index returns false without touching lastError(); savePart() does the same.
    if (index < 0 || index >= d->parts.size())
        return false;
    GRef<GMimeStream> memory(g_mime_stream_mem_new());
    const qint64 written = writeDecoded(d->parts.at(index), memory.get(), maxBytes);
    if (written < 0) {
        d->lastError = written == kTooLarge
            ? QStringLiteral("The message part is larger than %1 bytes").arg(maxBytes)
            : decodeFailure(written, maxBytes, QStringLiteral("the message part"), errno);
        return false;
    }
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    // A copy, because the bytes belong to the memory stream, which goes at the end of this
    // function.
    if (bytes)
        *content = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    return true;
}

bool MimeDecoder::savePart(int index, const QString &folder, qint64 maxBytes, QString *filePath)
{
    if (index < 0 || index >= d->parts.size())
        return false;
    // The name is random and owes nothing to the file name the message gives, so that name can't
    // decide where the file lands.
    const QString path = QDir(folder).absoluteFilePath(
        QStringLiteral("part_") + QUuid::createUuid().toString(QUuid::Id128));
    GError *gerror = nullptr;
    // O_EXCL makes the call fail when something stands at the path already, so no existing file is
    // overwritten.
    GRef<GMimeStream> out(g_mime_stream_fs_open(Encode::toLocalFilepath(path).constData(),
                                                O_WRONLY | O_CREAT | O_EXCL, 0600, &gerror));
    if (!out) {
        if (gerror)
            g_error_free(gerror);
        d->lastError = QStringLiteral("Can't create %1").arg(path);
        return false;
    }
    const qint64 written = writeDecoded(d->parts.at(index), out.get(), maxBytes);
    // Saved at once, as the flush and the close below may change errno.
    int error = errno;
    const bool flushed = g_mime_stream_flush(out.get()) == 0;
    // The flush's error counts only if the decoding went well; otherwise the earlier error is the
    // cause.
    if (written >= 0 && !flushed)
        error = errno;
    g_mime_stream_close(out.get());
    if (written < 0 || !flushed) {
        // Removed after the close, also when the part was too large, since its data has been
        // written by then.
        QFile::remove(path);
        // When only the flush failed, `written` is a size and not a code, so kNotWritten stands in
        // for it.
        d->lastError = decodeFailure(written < 0 ? written : kNotWritten, maxBytes, path, error);
        return false;
    }
    *filePath = path;
    return true;
}

// The new decoder holds references of its own and can outlive this one. A null result leaves
// lastError() as it was.
std::unique_ptr<MimeDecoder> MimeDecoder::open(int index) const
{
    if (index < 0 || index >= d->parts.size())
        return nullptr;
    GMimeObject *part = d->parts.at(index);
    std::unique_ptr<MimeDecoder> sub(new MimeDecoder);
    if (GMIME_IS_MULTIPART(part)) {
        // setEntity() takes over a reference, and the one this decoder holds must stay.
        g_object_ref(part);
        sub->d->setEntity(part, headersOf(part));
        return sub;
    }
    if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        GMimeObject *body = message ? g_mime_message_get_mime_part(message) : nullptr;
        if (!body)
            return nullptr;
        g_object_ref(body);
        // The parts come from the message's body, but the headers are those of the message itself,
        // such as its subject and sender.
        sub->d->setEntity(body, headersOf(GMIME_OBJECT(message)));
        return sub;
    }
    return nullptr;
}

} // namespace DVCore
