#pragma once
// Internal pieces of RarHelper, visible to its tests. Not part of the
// library's interface.
#include "core/karnel_export.h"
#include <QList>
#include <QString>

class QIODevice;

namespace RarHelperPrivate {

enum class RarFormat {
    None, // no RAR signature (also not within the stub of a self-extractor)
    Rar4, // "Rar!" 1A 07 00: RAR 1.5 to 4.x
    Rar5, // "Rar!" 1A 07 01 00
};

// A file header as the archive stores it, in archive order.
struct RarFileHeader
{
    qint64 unpackedSize = -1; // -1 when the header leaves it open
    quint32 crc = 0;
    bool hasCrc = false; // a CRC32 of the unpacked data to check against
    bool encrypted = false; // the data needs the password
    int hostOs = -1;        // RAR 4: the system that made it (0 MS-DOS, 2 Windows, 3 Unix)
    bool unicodeName = false; // RAR 4: the name carries its Unicode form
    qint64 blockOffset = -1;  // RAR 4: where the header's block starts
    // RAR 4: the name field is the one of the file header before, and the
    // header does not say it continues that entry from another volume. The
    // reader takes such a header for the next part of the entry before and
    // gives an entry without a name; the extraction reads it anew.
    bool repeatsName = false;
};

// What the block headers say about an archive. The library reads the
// archive comment when it opens an archive; it sits in front of the first
// file: in the archive header (RAR 2.x), or in a service block named "CMT"
// (RAR 3.x and later).
struct RarHeaderInfo
{
    RarFormat format = RarFormat::None;
    qint64 signatureOffset = -1;   // where the signature starts
    bool headersEncrypted = false; // the archive's headers need the password
    bool hasComment = false;
    qint64 commentSize = 0;        // unpacked bytes of the comment
    qint64 firstFileOffset = -1;   // RAR 4: the first file header's block
    // Every file and folder header up to the end block or the first block
    // that makes no sense (the reader then judges the archive).
    QList<RarFileHeader> files;
};

// Walks the block headers of the archive on `device` (open for reading,
// random access) without reading any data.
KARNEL_EXPORT RarHeaderInfo scanRarHeaders(QIODevice *device);

// The comment buffer the extraction gives the library: a comment counts as
// read completely when it fits with its terminating zero.
constexpr qint64 kCommentBufferSize = 16384;
// True when the archive carries a comment that was read completely, which
// makes the extraction refuse the archive.
KARNEL_EXPORT bool commentRefusesExtraction(const RarHeaderInfo &info);

// The hidden temporary name an entry is written under beside its place:
// ".~#~", `unique`, "~" and as much of the final name as fits one name of
// the file system (255 bytes).
KARNEL_EXPORT QString temporaryEntryName(const QString &finalName, const QString &unique);

} // namespace RarHelperPrivate
