#pragma once
// Internal pieces of ZipHelper, visible to its tests. Not part of the
// library's interface.
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>

namespace ZipHelperPrivate {

// Bytes of an entry name: Shift-JIS in the Japanese environment, else UTF-8.
KARNEL_EXPORT QByteArray encodeZipName(const QString &name, bool japanese);
// The extra field of an entry: the system's own name field (id bytes 0xD3
// 0xD7, a 2-byte little-endian length, the UTF-8 byte-order mark and, in
// the Japanese environment, the name in UTF-8), and in the Japanese
// environment the Info-ZIP Unicode path block (0x7075) after it.
KARNEL_EXPORT QByteArray createExtraField(const QString &name, bool japanese);

enum class NameField {
    None,    // no name field (or a malformed extra field)
    BomOnly, // the field holds only the byte-order mark: name bytes are UTF-8
    Name,    // the field holds the name
};
// Reads the name field from standard extra blocks, and from the older form
// that the field alone made up (a 4-byte big-endian length after the id).
KARNEL_EXPORT NameField parseExtraField(const QByteArray &extra, QString *name);
// The entry's name from its bytes and extra field (the name field, else the
// Info-ZIP Unicode path block that matches the bytes, else the bytes as
// UTF-8, Shift-JIS in the Japanese environment, IBM 437 for an archive made
// on MS-DOS or Windows (`madeByHost` 0, 6, 10 or 14: the format's own
// encoding for names without the UTF-8 flag), or Mac Roman), "\" made "/",
// in Unicode form NFC. `given`, when set, gets the name as the archive
// gives it, before any of that cleaning; `guessedAs`, when set, gets the
// encoding assumed for bytes that name none ("IBM 437", "Mac Roman",
// "Shift-JIS"), or stays empty.
KARNEL_EXPORT QString decodeZipName(const QByteArray &nameBytes, const QByteArray &extra, bool japanese,
                                    QString *given = nullptr, int madeByHost = -1,
                                    QString *guessedAs = nullptr);

// Reduces an entry name to a relative path of plain components below the
// destination ("." and empty components dropped). False for absolute names,
// drive letters, ".." components and embedded NUL characters.
KARNEL_EXPORT bool safeRelativePath(const QString &entryName, QString *relative);

// MS-DOS date and time (date in the high half) of a local time.
KARNEL_EXPORT quint32 dosDateTime(int year, int month, int day, int hour, int minute, int second);
// The external attributes of an item as the archive stores them.
KARNEL_EXPORT quint32 externalAttributes(const QString &path);

// Checks the last byte of a traditional-encryption header against
// `checkByte` with `password`.
KARNEL_EXPORT bool encryptionHeaderMatches(const QByteArray &header12, const QByteArray &password,
                             quint8 checkByte);

} // namespace ZipHelperPrivate
