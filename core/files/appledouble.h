#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>

class QIODevice;

namespace DVCore {

class FinderInfo;

// Finds, reads, writes and merges AppleDouble companions: the file "._" +
// a file's name that carries the file's resource fork and its 32 bytes of
// Finder information, beside the file or under "__MACOSX/" in zip archives.
//
// On Linux a file has no fork and no Finder information of its own: they
// live in the companion beside it, as Mac OS X keeps them on volumes without
// forks. So the companion beside a file *is* its Mac information; merging a
// companion into a file puts it beside the file under "._" + name.
// No state; any thread may call it for different files.
class KARNEL_EXPORT AppleDouble
{
public:
    AppleDouble() = delete;

    // True when the file name of `path` begins with "._" (case-sensitive).
    static bool isDotUnderScore(const QString &path);
    // The absolute path of "._" + name beside `path` when both exist; empty
    // otherwise.
    static QString getDotUnderScore(const QString &path);
    // For a companion: the file it belongs to when that exists; for any
    // other path: getDotUnderScore. Empty when `path` does not exist.
    static QString getCounterpartFile(const QString &path);
    // The companion of `path` under `root` + "/__MACOSX" (mirroring the
    // folders of `path` below `root`) when it exists; empty when `path` is
    // not below `root`, does not exist, or has none there.
    static QString getDotUnderScoreMACOSX(const QString &path, const QString &root);
    // True when the file's Finder information has a type or creator, or its
    // resource fork holds data (read from its companion).
    static bool hasMacInfo(const QString &path);
    // Writes the companion of `path` into `folder` (the file's own folder
    // when empty) in the form this system writes: the 50-byte head (one
    // entry counted, two when the resource fork holds data), the 32 bytes
    // of Finder information, then the resource fork, all taken from the
    // companion beside the file (zero Finder information and no fork when
    // it has none or it is malformed). Empty (nothing written) when the
    // file does not exist, when the companion would replace the one beside
    // the file, or when it can't be written.
    static QString createDotUnderScore(const QString &path, const QString &folder = QString());
    // Reads a companion: the raw Finder information record (as stored,
    // big-endian) into `finderInfo`, the resource fork into `fork` (each
    // may be null). False with an assertion message on a malformed
    // companion; what was read before stays.
    static bool getMacFileType(const QString &companionPath, QByteArray *finderInfo,
                               QIODevice *fork);
    // The same, filling `info`: the raw record, the type from its bytes 0
    // to 3 and the creator from 4 to 7 (Mac Roman, each ending at its first
    // zero byte); only an entry of at least 8 bytes counts.
    static bool getMacFileType(const QString &companionPath, FinderInfo *info, QIODevice *fork);
    // Merges `companionPath` into the file at `path`: a valid companion
    // becomes the file's companion beside it (replacing one that is there),
    // an invalid one is deleted. The companion beside the file is already
    // merged and stays. False only when `companionPath` is empty.
    static bool joinAppleDouble(const QString &path, const QString &companionPath);
    // Moves the visible files below `folder`/__MACOSX to the same relative
    // paths below `folder`, each with its companion as every move does
    // (other companions, whose names begin with ".", are not moved), then
    // removes "__MACOSX" with what is left in it. False when there is no
    // "__MACOSX" folder. Symbolic links are not followed.
    static bool dismantle__MACOSXFolder(const QString &folder);
    // Copies the file into `folder` and its companion into `folder`'s new
    // "__MACOSX" folder. False when the file has no companion, "__MACOSX"
    // can't be created there (also when it exists) or a copy fails.
    static bool assemble__MACOSXFolder(const QString &path, const QString &folder);

    // The Mac information of `path` from its companion beside it: the first
    // 32 bytes of its Finder information (zero bytes when it has none) and
    // the length of its resource fork. Without a companion: 32 zero bytes
    // and 0. False when the companion is malformed. Logs nothing.
    static bool readFinderInfo(const QString &path, QByteArray *finderInfo,
                               qint64 *forkLength);
    // Stores the 32 bytes of Finder information (padded with zero bytes,
    // cut after 32) in the companion beside `path`, made when missing; the
    // resource fork and any other entry stay. The companion is replaced in
    // one step. False for a "._" path, a missing item, a malformed
    // companion or a failed write.
    static bool writeFinderInfo(const QString &path, const QByteArray &finderInfo);
    // Where the resource fork of `path` lies in the companion beside it:
    // the offset of its bytes and their length (cut to what the companion
    // holds). True with length 0 when there is no companion or no fork
    // entry; false when the companion is malformed.
    static bool resourceForkLocation(const QString &path, qint64 *offset, qint64 *length);
    // Stores Finder information (32 bytes, padded or cut) and/or the
    // resource fork in the companion beside `path`, made when missing;
    // what is not given (null) stays as it was. Replaced in one step.
    // False for a "._" path, a missing item, a malformed companion or a
    // failed write.
    static bool writeMacInfo(const QString &path, const QByteArray *finderInfo,
                             const QByteArray *resourceFork);

    // --- Byte order of Finder information ---------------------------------
    // Companions and streams hold the Finder information big-endian, field
    // by field. A record in the byte order of an Intel Mac's memory is
    // converted with these (the companions of this system are stored as
    // read and need none of them).

    // Writes 16 bytes of Finder info (bytes 3 2 1 0, 7 6 5 4, 9 8, 11 10,
    // 13 12, 15 14) or of extended Finder info (1 0, 3 2, 4, 5, 7 6, 13 12
    // 11 10 9 8, 15 14). False when the block is not 16 bytes or the write
    // falls short.
    static bool writeFinderInfoBigEndian(QIODevice *device, const QByteArray &block);
    static bool writeExtFinderInfoBigEndian(QIODevice *device, const QByteArray &block);
    // The reading conversion, in place, of a record of at least 32 bytes:
    // 0-3 and 4-7 reversed, the pairs at 8 to 18 swapped, 20 and 21 kept,
    // the pair at 22 swapped, 24-27 reversed, 28-31 kept. A shorter record
    // stays unchanged.
    static void makeFinderInfoLittleEndian(QByteArray &record);
    // Reverse the 4 bytes / swap the 2 bytes at `pos`; nothing when they do
    // not lie inside the array.
    static void makeWordBigEndian(QByteArray &bytes, qsizetype pos);
    static void makeShortBigEndian(QByteArray &bytes, qsizetype pos);
    static void exchangeBytes(QByteArray &bytes, qsizetype a, qsizetype b);

    // Big-endian integers and 8-bit texts on a device; false when the
    // bytes could not all be written or read.
    static bool write4Bytes(QIODevice *device, quint32 value);
    static bool write2Bytes(QIODevice *device, quint16 value);
    static bool read4Bytes(QIODevice *device, quint32 &value);
    static bool read2Bytes(QIODevice *device, quint16 &value);
    static bool readString(QIODevice *device, qint64 length, QString &text);
};

} // namespace DVCore
