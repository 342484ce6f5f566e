/*
 * Reads and edits the XMP stream and Info entries of one PDF held in memory by QPDF. open() must
 * succeed first; the other operations then work on that document, and edits reach a file only
 * through writeTo(). Each operation runs its QPDF calls inside guarded(), which turns an exception
 * into false and an error text.
 */
#include "core/metadata/pdfxmpfile_p.h"
#include <QFile>
#include <exception>
// Only std::shared_ptr is used with QPDF; its old pointer holder stays out.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

namespace DVCore {

namespace {

// Collects a stream's decoded bytes up to a limit, so that a small
// compressed stream cannot unfold into unbounded memory.
class PdfXmpCappedSink : public Pipeline
{
public:
    PdfXmpCappedSink(qint64 limit, QByteArray &target)
        : Pipeline("metadata", nullptr)
        , m_Limit(limit)
        , m_Target(target)
    {
    }
    // The size is tested before appending, so the target never exceeds the limit; exactly 67108864
    // bytes still pass with MaxMetadataSize. The exception stops the decoding early and makes
    // readMetadata() fail.
    void write(unsigned char const *data, size_t length) override
    {
        if (qint64(m_Target.size()) + qint64(length) > m_Limit)
            throw std::length_error("the metadata stream is too large");
        m_Target.append(reinterpret_cast<const char *>(data), qsizetype(length));
    }
    void finish() override {}

private:
    const qint64 m_Limit;
    QByteArray &m_Target;
};

QString describe(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what());
}

// An early return from `body` counts as success, which the callers use for "nothing there" as
// opposed to an error. `error` is written only on failure and keeps its old text otherwise.
template<typename Body>
bool guarded(QString &error, Body body)
{
    try {
        body();
        return true;
    } catch (const std::exception &e) {
        error = describe(e);
    } catch (...) {
        error = QStringLiteral("unknown PDF library error");
    }
    return false;
}

} // namespace

PdfXmpFile::PdfXmpFile() = default;

// Defined here, where QPDF is a complete type, because the unique_ptr member must be able to
// delete it; the header only declares that class.
PdfXmpFile::~PdfXmpFile() = default;

bool PdfXmpFile::open(const QString &path, QString &error)
{
    // The old document goes first and the new one is stored only after it was processed, so a
    // failed open() leaves none and later operations answer "no open document".
    m_Pdf.reset();
    return guarded(error, [&] {
        auto pdf = std::make_unique<QPDF>();
        pdf->setSuppressWarnings(true);
        const QByteArray name = QFile::encodeName(path);
        pdf->processFile(name.constData());
        m_Pdf = std::move(pdf);
    });
}

bool PdfXmpFile::readMetadata(QByteArray &bytes, QString &error)
{
    bytes.clear();
    if (!m_Pdf) {
        error = QStringLiteral("no open document");
        return false;
    }
    // Bytes are gathered apart from the result, so a stream that fails halfway leaves `bytes`
    // empty rather than cut short.
    QByteArray collected;
    const bool ok = guarded(error, [&] {
        QPDFObjectHandle metadata = m_Pdf->getRoot().getKey("/Metadata");
        if (!metadata.isStream())
            return;
        PdfXmpCappedSink sink(MaxMetadataSize, collected);
        bool filtered = false;
        if (!metadata.pipeStreamData(&sink, &filtered, 0, qpdf_dl_all, true))
            throw std::runtime_error("the metadata stream can not be decoded");
    });
    if (ok)
        bytes = collected;
    return ok;
}

bool PdfXmpFile::setMetadata(const QByteArray &bytes, QString &error)
{
    if (!m_Pdf) {
        error = QStringLiteral("no open document");
        return false;
    }
    return guarded(error, [&] {
        // A new stream object takes the place of the old one in the catalog, so nothing of the old
        // stream's dictionary, such as its filters, carries over to the new bytes.
        QPDFObjectHandle stream =
            QPDFObjectHandle::newStream(m_Pdf.get(), bytes.toStdString());
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        m_Pdf->getRoot().replaceKey("/Metadata", stream);
    });
}

namespace {

QPDFObjectHandle infoDictionary(QPDF &pdf)
{
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        // The new dictionary is made an indirect object, since the PDF format requires the trailer
        // to refer to Info by reference. An /Info entry of another type is replaced too.
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    return info;
}

} // namespace

bool PdfXmpFile::setInfoText(const char *key, const QString &value, QString &error)
{
    if (!m_Pdf) {
        error = QStringLiteral("no open document");
        return false;
    }
    // newUnicodeString() takes UTF-8 and picks a PDF text encoding that can hold it, whereas
    // setInfoDate() stores its bytes unchanged. infoEntryEquals() reads back in the matching way
    // through its `date` argument.
    return guarded(error, [&] {
        infoDictionary(*m_Pdf).replaceKey(std::string("/") + key,
                                          QPDFObjectHandle::newUnicodeString(
                                              value.toUtf8().toStdString()));
    });
}

bool PdfXmpFile::setInfoDate(const char *key, const QByteArray &pdfDate, QString &error)
{
    if (!m_Pdf) {
        error = QStringLiteral("no open document");
        return false;
    }
    return guarded(error, [&] {
        infoDictionary(*m_Pdf).replaceKey(std::string("/") + key,
                                          QPDFObjectHandle::newString(pdfDate.toStdString()));
    });
}

bool PdfXmpFile::infoEntryEquals(const char *key, const QByteArray &utf8, bool date, bool &equal,
                                 QString &error)
{
    equal = false;
    if (!m_Pdf) {
        error = QStringLiteral("no open document");
        return false;
    }
    return guarded(error, [&] {
        // Read without making a dictionary: a document without one differs.
        QPDFObjectHandle info = m_Pdf->getTrailer().getKey("/Info");
        if (!info.isDictionary())
            return;
        QPDFObjectHandle entry = info.getKey(std::string("/") + key);
        if (!entry.isString())
            return;
        const std::string value = date ? entry.getStringValue() : entry.getUTF8Value();
        equal = QByteArray::fromStdString(value) == utf8;
    });
}

bool PdfXmpFile::writeTo(const QString &path, QString &error)
{
    if (!m_Pdf) {
        error = QStringLiteral("no open document");
        return false;
    }
    return guarded(error, [&] {
        // The writer keeps the name's pointer until it has written.
        const QByteArray name = QFile::encodeName(path);
        QPDFWriter writer(*m_Pdf, name.constData());
        // A document prepared for fast web view stays so.
        writer.setLinearization(m_Pdf->isLinearized());
        writer.write();
    });
}

} // namespace DVCore
