#pragma once
// Writes small RAR archives for the tests: no RAR program is at hand, so the
// block structure is laid down here by hand, entries stored (method 0x30 in
// RAR 4, method 0 in RAR 5) with their CRCs, and an optional archive comment
// in either place RAR 4 keeps it. The reader under test (libarchive) checks
// every header and data CRC, so a fixture it reads is a well-formed archive.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <array>

namespace RarFixture {

inline quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

inline void put8(QByteArray &out, quint32 v) { out.append(char(v & 0xFF)); }
inline void put16(QByteArray &out, quint32 v)
{
    put8(out, v);
    put8(out, v >> 8);
}
inline void put32(QByteArray &out, quint32 v)
{
    put16(out, v);
    put16(out, v >> 16);
}
inline void putVint(QByteArray &out, quint64 v)
{
    do {
        quint8 byte = quint8(v & 0x7F);
        v >>= 7;
        if (v)
            byte |= 0x80;
        out.append(char(byte));
    } while (v);
}

struct Entry
{
    enum Kind { File, Folder, Symlink };
    QString name; // "/" separated; RAR 4 stores "\"
    QByteArray data; // the content, or the target of a link
    Kind kind = File;
    bool unicodeName = false; // RAR 4: an ASCII stand-in plus the encoded UTF-16 name
    bool encrypted = false;   // marked encrypted, with noise for data
    bool executable = false;
    bool badCrc = false;      // the stored data CRC does not match
    QByteArray rawName = QByteArray(); // RAR 4: these bytes for the name instead of its UTF-8
    quint8 hostOs = 3;        // RAR 4: 0 MS-DOS, 2 Windows, 3 Unix
};

enum class CommentStyle {
    ServiceBlock,    // RAR 3.x and later: a service block "CMT" after the archive header
    InArchiveHeader, // RAR 2.x: a comment block inside the archive header
};

struct Archive
{
    QList<Entry> entries;
    QByteArray comment; // none when empty
    CommentStyle commentStyle = CommentStyle::ServiceBlock;
    bool headersEncrypted = false;
    QByteArray stub; // bytes in front of the signature (self-extractor)
};

// 06.05.2024 07:08:10 local time, MS-DOS form.
constexpr quint32 kDosTime = ((2024u - 1980u) << 25) | (5u << 21) | (6u << 16) | (7u << 11)
    | (8u << 5) | (10u / 2u);

// A RAR 4 block: CRC16 (low half of the CRC32 of the rest), then the rest.
inline QByteArray rar4Block(const QByteArray &afterCrc)
{
    QByteArray block;
    put16(block, crc32(afterCrc) & 0xFFFF);
    return block + afterCrc;
}

// A file-style header (file or service block) and its data.
inline QByteArray rar4FileBlock(quint8 type, quint32 flags, const QByteArray &name,
                                const QByteArray &data, quint32 attributes, quint32 dataCrc,
                                const QByteArray &salt = QByteArray(),
                                qint64 unpackedSize = -1, quint8 hostOs = 3)
{
    QByteArray h;
    put8(h, type);
    put16(h, flags | 0x8000);
    put16(h, quint32(32 + name.size() + salt.size()));
    put32(h, quint32(data.size()));
    put32(h, quint32(unpackedSize < 0 ? data.size() : unpackedSize));
    put8(h, hostOs);
    put32(h, dataCrc);
    put32(h, kDosTime);
    put8(h, 29);   // version needed: 2.9
    put8(h, 0x30); // stored
    put16(h, quint32(name.size()));
    put32(h, attributes);
    h += name + salt;
    return rar4Block(h) + data;
}

// RAR's Unicode name field: the ASCII stand-in, a zero, the high byte, then
// every UTF-16 unit written whole (flag 2: low byte, high byte), four to a
// flag byte.
inline QByteArray rar4UnicodeName(const QString &name)
{
    QByteArray out;
    for (const QChar c : name)
        out.append(c.unicode() < 0x80 ? char(c.unicode()) : '_');
    out.append('\0');
    out.append('\0'); // high byte (unused by flag 2)
    const QList<char16_t> units(name.utf16(), name.utf16() + name.size());
    for (int i = 0; i < units.size(); i += 4) {
        const int count = int(std::min<qsizetype>(4, units.size() - i));
        quint8 flags = 0;
        for (int k = 0; k < count; ++k)
            flags |= quint8(2u << (6 - 2 * k));
        out.append(char(flags));
        for (int k = 0; k < count; ++k) {
            out.append(char(units.at(i + k) & 0xFF));
            out.append(char(units.at(i + k) >> 8));
        }
    }
    return out;
}

inline QByteArray rar4(const Archive &archive)
{
    QByteArray out = archive.stub;
    out += QByteArray("Rar!\x1A\x07\x00", 7);

    QByteArray main;
    put8(main, 0x73);
    quint32 mainFlags = 0;
    if (archive.headersEncrypted)
        mainFlags |= 0x0080;
    QByteArray inHeaderComment;
    if (!archive.comment.isEmpty() && archive.commentStyle == CommentStyle::InArchiveHeader) {
        mainFlags |= 0x0002;
        QByteArray c;
        put8(c, 0x75);
        put16(c, 0);
        put16(c, quint32(13 + archive.comment.size()));
        put16(c, quint32(archive.comment.size()));
        put8(c, 15);   // version needed: 1.5
        put8(c, 0x30); // stored
        put16(c, crc32(archive.comment) & 0xFFFF);
        inHeaderComment = rar4Block(c) + archive.comment;
    }
    put16(main, mainFlags);
    put16(main, quint32(13 + inHeaderComment.size()));
    put16(main, 0);
    put32(main, 0);
    main += inHeaderComment;
    out += rar4Block(main);
    if (archive.headersEncrypted)
        return out + QByteArray(64, '\x5A'); // what follows is unreadable without the key

    if (!archive.comment.isEmpty() && archive.commentStyle == CommentStyle::ServiceBlock)
        out += rar4FileBlock(0x7A, 0, "CMT", archive.comment, 0, crc32(archive.comment));

    for (const Entry &entry : archive.entries) {
        QString stored = entry.name;
        stored.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const QByteArray name = !entry.rawName.isEmpty() ? entry.rawName
            : entry.unicodeName                        ? rar4UnicodeName(stored)
                                                       : stored.toUtf8();
        quint32 flags = entry.unicodeName ? 0x0200 : 0;
        quint32 mode = entry.executable ? 0100755 : 0100644;
        QByteArray data = entry.data;
        if (entry.kind == Entry::Folder) {
            flags |= 0x00E0;
            mode = 040755;
            data.clear();
        } else if (entry.kind == Entry::Symlink) {
            mode = 0120777;
        }
        quint32 crc = crc32(data);
        if (entry.badCrc)
            crc ^= 0x1;
        if (entry.encrypted) {
            flags |= 0x0004 | 0x0400;
            const qint64 size = data.size();
            data = QByteArray(int((size + 15) / 16 * 16), '\xA5');
            out += rar4FileBlock(0x74, flags, name, data, mode, crc, QByteArray(8, '\x11'), size);
            continue;
        }
        out += rar4FileBlock(0x74, flags, name, data, mode, crc, QByteArray(), -1, entry.hostOs);
    }

    QByteArray end;
    put8(end, 0x7B);
    put16(end, 0x4000);
    put16(end, 7);
    return out + rar4Block(end);
}

// A RAR 5 block: CRC32 of the size field and header, the size, the header.
inline QByteArray rar5Block(const QByteArray &header, const QByteArray &data = QByteArray())
{
    QByteArray sized;
    putVint(sized, quint64(header.size()));
    sized += header;
    QByteArray block;
    put32(block, crc32(sized));
    return block + sized + data;
}

inline QByteArray rar5FileHeader(quint64 type, const QByteArray &name, const QByteArray &data,
                                 quint64 fileFlags, quint64 attributes, quint32 dataCrc,
                                 const QByteArray &extra = QByteArray())
{
    QByteArray h;
    putVint(h, type);
    putVint(h, extra.isEmpty() ? 0x0002 : 0x0003); // a data area, also when empty
    if (!extra.isEmpty())
        putVint(h, quint64(extra.size()));
    putVint(h, quint64(data.size()));
    putVint(h, fileFlags | 0x0002 | 0x0004);
    putVint(h, quint64(data.size()));
    putVint(h, attributes);
    put32(h, 1714979290); // 2024-05-06 07:08:10 UTC
    put32(h, dataCrc);
    putVint(h, 0); // version 0, stored
    putVint(h, 1); // Unix
    putVint(h, quint64(name.size()));
    h += name + extra;
    return rar5Block(h, data);
}

// The extra record of an encrypted RAR 5 file: AES-256, 2^15 rounds, salt
// and IV, no password check value.
inline QByteArray rar5EncryptionRecord()
{
    QByteArray record;
    putVint(record, 1); // file encryption
    putVint(record, 0); // AES-256
    putVint(record, 0); // flags
    put8(record, 15);
    record += QByteArray(16, '\x11') + QByteArray(16, '\x22');
    QByteArray sized;
    putVint(sized, quint64(record.size()));
    return sized + record;
}

inline QByteArray rar5(const Archive &archive)
{
    QByteArray out = archive.stub;
    out += QByteArray("Rar!\x1A\x07\x01\x00", 8);
    if (archive.headersEncrypted) {
        QByteArray crypt;
        putVint(crypt, 4); // archive encryption header
        putVint(crypt, 0);
        putVint(crypt, 0); // AES-256
        putVint(crypt, 0); // no password check
        putVint(crypt, 15);
        crypt += QByteArray(16, '\x11');
        return out + rar5Block(crypt) + QByteArray(64, '\x5A');
    }
    QByteArray main;
    putVint(main, 1);
    putVint(main, 0);
    putVint(main, 0);
    out += rar5Block(main);
    if (!archive.comment.isEmpty())
        out += rar5FileHeader(3, "CMT", archive.comment, 0, 0, crc32(archive.comment));
    for (const Entry &entry : archive.entries) {
        if (entry.kind == Entry::Folder) {
            out += rar5FileHeader(2, entry.name.toUtf8(), QByteArray(), 0x0001, 040755, 0);
            continue;
        }
        quint32 crc = crc32(entry.data);
        if (entry.badCrc)
            crc ^= 0x1;
        if (entry.encrypted) {
            const QByteArray noise(int((entry.data.size() + 15) / 16 * 16), '\xA5');
            out += rar5FileHeader(2, entry.name.toUtf8(), noise, 0, 0100644, crc,
                                  rar5EncryptionRecord());
            continue;
        }
        out += rar5FileHeader(2, entry.name.toUtf8(), entry.data, 0,
                              entry.executable ? 0100755 : 0100644, crc);
    }
    QByteArray end;
    putVint(end, 5);
    putVint(end, 0);
    putVint(end, 0);
    return out + rar5Block(end);
}

inline bool writeArchive(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

} // namespace RarFixture
