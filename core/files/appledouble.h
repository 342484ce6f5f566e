#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>

class QIODevice;

namespace DVCore {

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
    // when empty): the 82-byte head with the Finder information, then the
    // resource fork. Empty (nothing written) when the file does not exist,
    // already has a companion beside it, or the companion can't be written.
    static QString createDotUnderScore(const QString &path, const QString &folder = QString());
    // Reads a companion: the raw 32-byte Finder information record (as
    // stored, big-endian) into `finderInfo`, the resource fork into `fork`
    // (each may be null). False with an assertion message on a malformed
    // companion; what was read before stays.
    static bool getMacFileType(const QString &companionPath, QByteArray *finderInfo,
                               QIODevice *fork);
    // Merges `companionPath` into the file at `path`: a valid companion
    // becomes the file's companion beside it (replacing one that is there),
    // an invalid one is deleted. The companion beside the file is already
    // merged and stays. False only when `companionPath` is empty.
    static bool joinAppleDouble(const QString &path, const QString &companionPath);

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
};

} // namespace DVCore
