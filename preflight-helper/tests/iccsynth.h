#pragma once
// ICC profiles made in the tests: a header with the colour space, a tag
// table and a description tag of the "desc" or "mluc" type.
#include <QByteArray>
#include <QString>
#include <QtEndian>

namespace IccSynth {

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A "desc" tag: the count includes the terminating zero unless given.
inline QByteArray descTag(const QByteArray &ascii, int count = -1)
{
    QByteArray text = ascii + '\0';
    return QByteArray("desc") + be32(0) + be32(quint32(count < 0 ? text.size() : count)) + text;
}

// An "mluc" tag with one record of UTF-16BE text.
inline QByteArray mlucTag(const QString &text, int length = -1)
{
    QByteArray utf16;
    for (QChar c : text) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xff));
    }
    return QByteArray("mluc") + be32(0) + be32(1) + be32(12) + QByteArray("enUS")
           + be32(quint32(length < 0 ? utf16.size() : length)) + be32(28) + utf16;
}

// A profile of the colour space (4 characters) with a "wtpt" tag before
// the description tag, so the tag walk has an entry to skip.
inline QByteArray profile(const char *colourSpace, const QByteArray &description)
{
    QByteArray header(128, '\0');
    header.replace(16, 4, QByteArray(colourSpace, 4));
    header.replace(36, 4, QByteArray("acsp"));
    const quint32 tableEnd = 128 + 4 + 2 * 12;
    const QByteArray white = QByteArray("XYZ ") + QByteArray(16, '\0');
    QByteArray table = be32(2);
    table += QByteArray("wtpt") + be32(tableEnd) + be32(quint32(white.size()));
    table += QByteArray("desc") + be32(tableEnd + quint32(white.size()))
             + be32(quint32(description.size()));
    QByteArray data = header + table + white + description;
    qToBigEndian(quint32(data.size()), data.data());
    return data;
}

} // namespace IccSynth
