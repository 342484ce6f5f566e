#pragma once
// The PDF side of the XMP code: reads and replaces a document's XMP
// metadata stream and writes Info entries, through QPDF. Internal to the
// library; QPDF stays behind this class.
#include <QByteArray>
#include <QString>
#include <memory>

class QPDF;

namespace DVCore {

// One PDF document opened through QPDF. QPDF reports every failure as an
// exception; each operation catches it here and answers false with a
// readable text. One thread at a time may use an object; different objects
// are independent.
class PdfXmpFile
{
public:
    PdfXmpFile();
    ~PdfXmpFile();
    PdfXmpFile(const PdfXmpFile &) = delete;
    PdfXmpFile &operator=(const PdfXmpFile &) = delete;

    // Decoded metadata streams larger than this are refused.
    static constexpr qint64 MaxMetadataSize = 64 * 1024 * 1024;

    bool open(const QString &path, QString &error);
    // The decoded bytes of the catalog's metadata stream; empty when the
    // catalog has none.
    bool readMetadata(QByteArray &bytes, QString &error);
    // Replaces the catalog's metadata stream, or adds one.
    bool setMetadata(const QByteArray &bytes, QString &error);
    // Sets an entry of the Info dictionary (made when the document has
    // none): a text (`key` without the slash, "Title") or a date text.
    bool setInfoText(const char *key, const QString &value, QString &error);
    bool setInfoDate(const char *key, const QByteArray &pdfDate, QString &error);
    // Whether the Info dictionary holds `key` with exactly this value: a
    // text compared as UTF-8, a date text byte for byte. A missing entry or
    // dictionary is no match.
    bool infoEntryEquals(const char *key, const QByteArray &utf8, bool date, bool &equal,
                         QString &error);
    // Writes the whole document into the file at `path`, which the caller
    // made; the document stays open.
    bool writeTo(const QString &path, QString &error);

private:
    std::unique_ptr<QPDF> m_Pdf;
};

} // namespace DVCore
