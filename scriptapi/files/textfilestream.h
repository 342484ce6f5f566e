#pragma once
#include "scriptapi/vespid_export.h"
#include <QByteArray>
#include <QString>
#include <memory>

class QIODevice;
class QTextCodec;
class QTextDecoder;
class QTextEncoder;

// Text over a file for the script class "File": Qt 6's QTextStream takes no
// QTextCodec, so this layer encodes and decodes through one itself. Reading
// detects a Unicode byte-order mark at the start of the file (UTF-8, UTF-16
// and UTF-32 in either order) and then decodes by it, whatever the codec;
// otherwise it decodes by the codec. Writing is buffered and starts with a
// byte-order mark when the settings ask for one and the write begins at the
// start of the file (never in the middle of one, as an appended mark would
// be read as text). Line ends are kept as they are. One thread at a time
// uses an object.
class VESPID_EXPORT STextFileStream
{
public:
    // What a script's codec name selects.
    struct Settings
    {
        QTextCodec *codec = nullptr; // never null once made by forName
        bool writeBom = false;
    };
    // "UTF-8BOM": UTF-8 with a byte-order mark; a name that begins with
    // "UTF-16" (case-sensitive) also writes a mark; the codec is the one the
    // name chooses (Qt's, "Hex", "Base64"), else UTF-8.
    static Settings forName(const QString &codecName);

    // The whole text of `bytes` as the stream would read it.
    static QString decode(const QByteArray &bytes, const Settings &settings);
    // The bytes of a whole file holding `text`: the mark when asked for, then
    // the encoded text.
    static QByteArray encode(const QString &text, const Settings &settings);

    // The device is not owned; it may be opened and closed while the stream
    // lives (call reset() after each).
    STextFileStream(QIODevice *device, const Settings &settings);
    ~STextFileStream();
    STextFileStream(const STextFileStream &) = delete;
    STextFileStream &operator=(const STextFileStream &) = delete;

    QTextCodec *codec() const { return m_settings.codec; }

    // Forgets read-ahead, pending text and codec states (the owner flushes
    // first when the text is to be kept).
    void reset();

    // The rest of the file; "" at its end.
    QString readAll();
    // The next line without "\n" or "\r\n"; a null text at the end.
    QString readLine();
    // False at the end.
    bool readChar(QChar &character);
    // Nothing more to read.
    bool atEnd();

    // Buffers the text.
    void write(const QString &text);
    // Writes the buffered text; false when the device took not all of it.
    bool flush();
    // Flushes, then encodes and writes `text` at once; the number of bytes
    // written (-1 on a device error).
    qint64 writeNow(const QString &text);

private:
    // Reads and decodes more of the file (all of it when `all`, or for the
    // codecs that must see their input whole); false at the end.
    bool fill(bool all);
    void dropReadAhead();
    QByteArray encodeForDevice(const QString &text);

    QIODevice *m_pDevice; // not owned
    Settings m_settings;
    std::unique_ptr<QTextDecoder> m_decoder; // made on the first read
    std::unique_ptr<QTextEncoder> m_encoder; // made on the first write
    bool m_markDecided = false; // the first write has decided on the mark
    QString m_readBuffer;       // decoded, from m_readPos on unread
    qsizetype m_readPos = 0;
    QString m_writeBuffer;
};
