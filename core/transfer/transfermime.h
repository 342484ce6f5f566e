#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

namespace DVCore {

class TransferMimeComposerData;
class TransferMimeDecoderData;

// Builds the MIME body of an outgoing mail: a multipart/mixed entity whose
// first part is a text body and whose further parts are files, all in
// base64. One object belongs to one thread; any number may exist at once.
class KARNEL_EXPORT MimeComposer
{
public:
    MimeComposer();
    ~MimeComposer();
    MimeComposer(const MimeComposer &) = delete;
    MimeComposer &operator=(const MimeComposer &) = delete;

    // The body's bytes in `charset`.
    void setTextBody(const QByteArray &content, const QByteArray &charset);
    // A file part; `nameParameter` becomes its "filename" and "name"
    // parameters: an ASCII name as it is, a UTF-8 one as an RFC 2231
    // parameter ("filename*=UTF-8''…").
    void addAttachment(const QString &path, const QByteArray &nameParameter);
    int partCount() const; // the body and the attachments

    // Writes the entity's content (the parts between their boundaries, CR LF
    // line ends) to a new owner-only file at `path`; `headers` receives the
    // header lines that go with it ("MIME-Version: 1.0" and the
    // multipart's "Content-Type"), each ended by CR LF. False with `error`
    // when an attachment can't be read or the file can't be written.
    bool write(const QString &path, QByteArray *headers, QString *error) const;

private:
    std::unique_ptr<TransferMimeComposerData> d;
};

// Splits a list of addresses as mail headers write them ("A <a@x>, b@y").
// `addresses` receives the bare addresses of every mailbox (groups are
// opened), `headerValue` the list written back for a header, with display
// names as encoded words where they need it. False when the text holds no
// address.
KARNEL_EXPORT bool parseMailAddressList(const QString &text, QList<QByteArray> *addresses,
                                        QByteArray *headerValue);

// What a decoded part tells about itself.
struct KARNEL_EXPORT MimePartInfo
{
    QByteArray contentType;           // "type/subtype" as written
    QByteArray contentTypeAttributes; // the raw text after the first ";" of Content-Type
    QByteArray disposition;           // as written ("attachment", "inline"), may be empty
    QByteArray dispositionAttributes; // the raw text after the first ";"
    // The file name the part gives (its "filename" or else its "name"
    // parameter, RFC 2231 and encoded words decoded); empty when none.
    QString fileName;
    QByteArray headers; // the part's own header lines, CR LF ended
    bool isMultipart = false;
    bool isMessage = false; // carries a whole message (message/rfc822 and kin)
};

// Decodes one level of a MIME entity: its parts, each part's facts and
// content, and decoders for the levels below. The parse reads the file
// through a stream and keeps no copy of the content in memory. One object
// belongs to one thread; any number may exist at once.
class KARNEL_EXPORT MimeDecoder
{
public:
    MimeDecoder();
    ~MimeDecoder();
    MimeDecoder(const MimeDecoder &) = delete;
    MimeDecoder &operator=(const MimeDecoder &) = delete;

    // Containers (multipart and message parts) one file may declare; a
    // file that declares more is refused before it is parsed.
    static constexpr int kMaxContainers = 100;

    // With empty `headers` the file holds the whole entity, its header lines
    // first; otherwise it holds the entity's body and `headers` its header
    // lines. False with lastError() when the file can't be read or declares
    // too many containers.
    bool decode(const QByteArray &headers, const QString &path);
    QString lastError() const;
    // After a decode: empty when the entity is whole, else what is wrong
    // with it: a multipart that ends before its closing boundary (a message
    // cut off), a message the parser found truncated or malformed, or a
    // part whose base64 encoding is broken. The parts of a damaged entity
    // are there as far as they came.
    QString damage() const;

    // The entity's header lines (for a carried message: the message's).
    QByteArray headers() const;
    // A multipart entity has its sub-parts as parts; any other entity is
    // its own single part.
    int partCount() const;
    MimePartInfo part(int index) const;
    // The part's content with its transfer encoding undone; false when it
    // is larger than `maxBytes` or is a container.
    bool partContent(int index, qint64 maxBytes, QByteArray *content);
    // Writes the part's decoded content to a new owner-only file in
    // `folder`; false (nothing left behind) when it is larger than
    // `maxBytes` or can't be written.
    bool savePart(int index, const QString &folder, qint64 maxBytes, QString *filePath);
    // A decoder over the parts of a multipart part, or over the message that
    // a message part carries; null for any other part.
    std::unique_ptr<MimeDecoder> open(int index) const;

private:
    std::unique_ptr<TransferMimeDecoderData> d;
};

} // namespace DVCore
