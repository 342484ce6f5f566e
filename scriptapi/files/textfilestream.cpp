#include "scriptapi/files/textfilestream.h"
#include "scriptapi/files/textcodecs.h"
#include <QIODevice>
#include <QTextCodec>

namespace {

// Bytes read per step, and characters buffered before a write goes out.
const qint64 ChunkSize = 64 * 1024;
const QChar ReplacementChar(0xFFFD);

// The codec a byte-order mark at the start of `head` announces, and the
// mark's length; null when there is none.
QTextCodec *codecForMark(const QByteArray &head, int &length)
{
    struct Mark
    {
        const char *bytes;
        int length;
        const char *codec;
    };
    // UTF-32LE before UTF-16LE: its mark begins with the other's.
    static const Mark marks[] = {
        {"\xEF\xBB\xBF", 3, "UTF-8"},       {"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
        {"\x00\x00\xFE\xFF", 4, "UTF-32BE"}, {"\xFF\xFE", 2, "UTF-16LE"},
        {"\xFE\xFF", 2, "UTF-16BE"},
    };
    for (const Mark &mark : marks) {
        if (head.startsWith(QByteArray::fromRawData(mark.bytes, mark.length))) {
            if (QTextCodec *codec = QTextCodec::codecForName(mark.codec)) {
                length = mark.length;
                return codec;
            }
        }
    }
    length = 0;
    return nullptr;
}

QByteArray markFor(QTextCodec *codec)
{
    QTextEncoder encoder(codec, QTextCodec::ConversionFlags());
    const QChar mark(0xFEFF);
    return encoder.fromUnicode(&mark, 1);
}

} // namespace

STextFileStream::Settings STextFileStream::forName(const QString &codecName)
{
    Settings settings;
    if (codecName == QLatin1String("UTF-8BOM")) {
        settings.codec = Codec8::defaultCodec();
        settings.writeBom = true;
        return settings;
    }
    settings.writeBom = codecName.startsWith(QLatin1String("UTF-16"));
    settings.codec = Codec8::codecForScriptName(codecName);
    if (!settings.codec)
        settings.codec = Codec8::defaultCodec();
    return settings;
}

QString STextFileStream::decode(const QByteArray &bytes, const Settings &settings)
{
    int markLength = 0;
    QTextCodec *codec = codecForMark(bytes, markLength);
    if (!codec)
        codec = settings.codec ? settings.codec : Codec8::defaultCodec();
    QTextDecoder decoder(codec, QTextCodec::IgnoreHeader);
    QString text = decoder.toUnicode(bytes.constData() + markLength,
                                     int(bytes.size() - markLength));
    if (decoder.needsMoreData())
        text += ReplacementChar;
    return text;
}

QByteArray STextFileStream::encode(const QString &text, const Settings &settings)
{
    QTextCodec *codec = settings.codec ? settings.codec : Codec8::defaultCodec();
    QByteArray bytes = settings.writeBom ? markFor(codec) : QByteArray();
    QTextEncoder encoder(codec, QTextCodec::ConversionFlags());
    bytes += encoder.fromUnicode(text);
    return bytes;
}

STextFileStream::STextFileStream(QIODevice *device, const Settings &settings)
    : m_pDevice(device)
    , m_settings(settings)
{
    if (!m_settings.codec)
        m_settings.codec = Codec8::defaultCodec();
}

STextFileStream::~STextFileStream() = default;

void STextFileStream::reset()
{
    m_decoder.reset();
    m_encoder.reset();
    m_markDecided = false;
    m_readBuffer.clear();
    m_readPos = 0;
    m_writeBuffer.clear();
}

void STextFileStream::dropReadAhead()
{
    m_readBuffer.clear();
    m_readPos = 0;
}

bool STextFileStream::fill(bool all)
{
    if (!m_pDevice || !m_pDevice->isReadable())
        return false;
    flush();
    const bool whole = all || Codec8::isOwnCodec(m_settings.codec);
    if (!m_decoder) {
        const bool atStart = m_pDevice->pos() == 0;
        QByteArray head = whole ? m_pDevice->readAll() : m_pDevice->read(ChunkSize);
        // A mark is up to four bytes long.
        while (head.size() < 4 && !m_pDevice->atEnd()) {
            const QByteArray more = m_pDevice->read(4 - head.size());
            if (more.isEmpty())
                break;
            head += more;
        }
        int markLength = 0;
        QTextCodec *codec = atStart ? codecForMark(head, markLength) : nullptr;
        m_decoder = std::make_unique<QTextDecoder>(codec ? codec : m_settings.codec,
                                                   QTextCodec::IgnoreHeader);
        head.remove(0, markLength);
        if (!head.isEmpty()) {
            m_readBuffer += m_decoder->toUnicode(head);
            return true;
        }
    } else {
        const QByteArray raw = whole ? m_pDevice->readAll() : m_pDevice->read(ChunkSize);
        if (!raw.isEmpty()) {
            if (m_readPos > ChunkSize) {
                m_readBuffer.remove(0, m_readPos);
                m_readPos = 0;
            }
            m_readBuffer += m_decoder->toUnicode(raw);
            return true;
        }
    }
    // The end: an incomplete sequence left in the decoder is no character.
    if (m_decoder->needsMoreData()) {
        m_readBuffer += ReplacementChar;
        m_decoder = std::make_unique<QTextDecoder>(m_settings.codec, QTextCodec::IgnoreHeader);
        return true;
    }
    return false;
}

QString STextFileStream::readAll()
{
    while (fill(true)) {
    }
    const QString rest = m_readBuffer.mid(m_readPos);
    dropReadAhead();
    return rest;
}

QString STextFileStream::readLine()
{
    qsizetype searchFrom = m_readPos;
    for (;;) {
        const qsizetype end = m_readBuffer.indexOf(QLatin1Char('\n'), searchFrom);
        if (end >= 0) {
            qsizetype length = end - m_readPos;
            if (length > 0 && m_readBuffer.at(end - 1) == QLatin1Char('\r'))
                --length;
            const QString line = m_readBuffer.mid(m_readPos, length);
            m_readPos = end + 1;
            return line;
        }
        const qsizetype consumed = m_readPos;
        searchFrom = m_readBuffer.size();
        if (!fill(false))
            break;
        searchFrom -= consumed - m_readPos; // fill may drop consumed text
    }
    if (m_readPos >= m_readBuffer.size())
        return QString();
    const QString last = m_readBuffer.mid(m_readPos);
    dropReadAhead();
    return last;
}

bool STextFileStream::readChar(QChar &character)
{
    if (m_readPos >= m_readBuffer.size() && !fill(false))
        return false;
    if (m_readPos >= m_readBuffer.size())
        return false;
    character = m_readBuffer.at(m_readPos++);
    return true;
}

bool STextFileStream::atEnd()
{
    while (m_readPos >= m_readBuffer.size()) {
        if (!fill(false))
            return true;
    }
    return false;
}

void STextFileStream::write(const QString &text)
{
    // Text read ahead is not written over: writing goes on where the device
    // stands.
    dropReadAhead();
    m_writeBuffer += text;
    // The hex and base64 codecs see all text at once (base64 padding in the
    // middle would spoil it).
    if (m_writeBuffer.size() >= ChunkSize && !Codec8::isOwnCodec(m_settings.codec))
        flush();
}

QByteArray STextFileStream::encodeForDevice(const QString &text)
{
    QByteArray bytes;
    if (!m_markDecided) {
        m_markDecided = true;
        const bool appending = (m_pDevice->openMode() & QIODevice::Append) && m_pDevice->size() > 0;
        if (m_settings.writeBom && m_pDevice->pos() == 0 && !appending)
            bytes = markFor(m_settings.codec);
    }
    if (!m_encoder)
        m_encoder = std::make_unique<QTextEncoder>(m_settings.codec, QTextCodec::ConversionFlags());
    bytes += m_encoder->fromUnicode(text);
    return bytes;
}

bool STextFileStream::flush()
{
    if (m_writeBuffer.isEmpty())
        return true;
    const QString text = m_writeBuffer;
    m_writeBuffer.clear();
    if (!m_pDevice || !m_pDevice->isWritable())
        return false;
    const QByteArray bytes = encodeForDevice(text);
    return m_pDevice->write(bytes) == bytes.size();
}

qint64 STextFileStream::writeNow(const QString &text)
{
    const bool flushed = flush();
    if (!m_pDevice || !m_pDevice->isWritable())
        return -1;
    dropReadAhead();
    const QByteArray bytes = encodeForDevice(text);
    const qint64 written = m_pDevice->write(bytes);
    return flushed ? written : -1;
}
