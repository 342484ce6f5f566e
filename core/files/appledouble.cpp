/*
 * Reads, writes and moves AppleDouble companions, the "._name" files that keep a file's Finder
 * information and resource fork beside it or under the "__MACOSX" folder of an unpacked archive. A
 * companion is a head of big-endian numbers, a table of entries with id, offset and length, and
 * then the data. Lookups and plain reads stream through the file, while changes load every entry,
 * lay the file out anew and swap it in by a rename. Nothing is kept between calls; the file system
 * holds all the state.
 */
#include "core/files/appledouble.h"
#include "core/files/filehandler.h"
#include "core/files/finderinfo.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace DVCore {
namespace {

constexpr quint32 kMagic = 0x00051607;
constexpr quint32 kVersion = 0x00020000;
constexpr quint32 kFinderInfoId = 9;
constexpr quint32 kResourceForkId = 2;
// The streaming loops copy a fork in pieces of at most this size, so a large one needn't fit in
// memory.
constexpr qint64 kForkChunk = 8096;
// Magic 4, version 4, filler 16 and entry count 2 make 26 bytes; two descriptors of 12 bytes each
// bring it to 50.
constexpr qint64 kHeadSize = 50;
constexpr qint64 kFinderInfoSize = 32;

bool linkOrItemExists(const QString &path)
{
    // lstat doesn't follow links, so a link whose target is gone still counts as present. An item
    // that can't be examined, for instance for lack of permission, counts as absent.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isRealFolder(const QString &path)
{
    // A link to a folder gives false here, because lstat describes the link itself.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArray bigEndian4(quint32 value)
{
    // Shifting instead of copying memory gives the same bytes on every host: 0x00051607 becomes 00
    // 05 16 07.
    QByteArray bytes(4, '\0');
    bytes[0] = char((value >> 24) & 0xFF);
    bytes[1] = char((value >> 16) & 0xFF);
    bytes[2] = char((value >> 8) & 0xFF);
    bytes[3] = char(value & 0xFF);
    return bytes;
}

QByteArray bigEndian2(quint16 value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char((value >> 8) & 0xFF);
    bytes[1] = char(value & 0xFF);
    return bytes;
}

// The 50-byte head of a companion with the two descriptors this system
// writes: Finder information at 50, the fork of `forkLength` bytes at 82.
QByteArray companionHead(quint16 entries, quint32 forkLength)
{
    QByteArray bytes;
    bytes += bigEndian4(kMagic);
    bytes += bigEndian4(kVersion);
    bytes += QByteArray(16, '\0');
    // The count may be 1 although both descriptors follow. A reader then stops after the Finder
    // entry, and the second descriptor merely fills its 12 bytes, so the data offsets stay at 50
    // and 82.
    bytes += bigEndian2(entries);
    bytes += bigEndian4(kFinderInfoId) + bigEndian4(quint32(kHeadSize))
        + bigEndian4(quint32(kFinderInfoSize));
    bytes += bigEndian4(kResourceForkId) + bigEndian4(quint32(kHeadSize + kFinderInfoSize))
        + bigEndian4(forkLength);
    return bytes;
}

// Reads a companion; `report` decides whether a malformed one is logged.
bool readCompanion(const QString &path, QByteArray *finderInfo, QIODevice *fork,
                   qint64 *forkLength, bool report)
{
    const QString context = QStringLiteral("AppleDouble::getMacFileType");
    // Always returns false, so each check below can log and leave in one statement.
    auto fail = [&](const char *message) {
        if (report)
            log_assert(QString::fromLatin1(message), context);
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("Can't open file for reading");
    quint32 value = 0;
    if (!AppleDouble::read4Bytes(&file, value) || value != kMagic)
        return fail("Can't read magic number from appledouble file");
    if (!AppleDouble::read4Bytes(&file, value) || value != kVersion)
        return fail("Invalid version of appledouble file");
    if (file.read(16).size() != 16)
        return fail("Invalid filler in the appledouble file");
    quint16 count = 0;
    if (!AppleDouble::read2Bytes(&file, count))
        return fail("Can't read entries number in the appledouble file");
    // Data is delivered while the table is still being read. If a later descriptor is cut off, the
    // result is false although finderInfo or the fork may already have been filled.
    for (quint16 i = 0; i < count; ++i) {
        quint32 id = 0, offset = 0, length = 0;
        if (!AppleDouble::read4Bytes(&file, id))
            return fail("Can't read version number of the entry");
        if (!AppleDouble::read4Bytes(&file, offset))
            return fail("Can't read offset of the entry");
        if (!AppleDouble::read4Bytes(&file, length))
            return fail("Can't read version number of the entry");
        // Descriptors lie one after another. Without returning to this position after a jump to
        // the data, the next descriptor would be read from the wrong place.
        const qint64 back = file.pos();
        // Type and creator take four bytes each, so an entry shorter than 8 is passed over and
        // finderInfo stays as the caller left it.
        if (id == kFinderInfoId && finderInfo && length >= 8) {
            // The length comes from the file and may be as high as 4 GB; limiting it to the file
            // size keeps a bad value from asking for that much memory.
            if (file.seek(offset))
                *finderInfo = file.read(qMin<qint64>(length, file.size()));
            file.seek(back);
        } else if (id == kResourceForkId) {
            // This is the length stated in the table, even when the file ends earlier.
            // resourceForkLocation gives the length that is really there.
            if (forkLength)
                *forkLength = length;
            if (fork && file.seek(offset)) {
                // Ends at the entry's length, a short companion or a failed
                // write, whichever comes first.
                qint64 remaining = length;
                while (remaining > 0) {
                    const QByteArray chunk = file.read(qMin(remaining, kForkChunk));
                    if (chunk.isEmpty() || fork->write(chunk) != chunk.size())
                        break;
                    remaining -= chunk.size();
                }
            }
            file.seek(back);
        }
    }
    return true;
}

// One 12-byte row of the table; the offset counts from the start of the companion.
struct Descriptor
{
    quint32 id = 0;
    quint32 offset = 0;
    quint32 length = 0;
};

// The entry table of a companion. False when it is malformed: a bad head,
// a cut table, or (with `strict`) an entry beyond the end of the file.
bool readTable(QFile &file, QList<Descriptor> *table, bool strict)
{
    // Rows are appended as they are read, so after a failure the table may hold the ones before
    // the bad row.
    quint32 value = 0;
    if (!AppleDouble::read4Bytes(&file, value) || value != kMagic
        || !AppleDouble::read4Bytes(&file, value) || value != kVersion
        || file.read(16).size() != 16)
        return false;
    quint16 count = 0;
    if (!AppleDouble::read2Bytes(&file, count))
        return false;
    for (quint16 i = 0; i < count; ++i) {
        Descriptor d;
        if (!AppleDouble::read4Bytes(&file, d.id) || !AppleDouble::read4Bytes(&file, d.offset)
            || !AppleDouble::read4Bytes(&file, d.length))
            return false;
        // Added in 64 bits, since the sum of two 32-bit values could wrap: 0xFFFFFFF0 plus 0x20
        // would come out as 0x10 and pass the check.
        if (strict && qint64(d.offset) + qint64(d.length) > file.size())
            return false;
        table->append(d);
    }
    return true;
}

// Holds an entry's bytes without its offset, so writeMacInfo can place the entries anew when sizes
// change.
struct Entry
{
    quint32 id = 0;
    QByteArray data;
};

// Every entry of a companion, in the order of its table.
bool readEntries(const QString &path, QList<Entry> *entries)
{
    QFile file(path);
    QList<Descriptor> table;
    // Strict reading matters because the caller rewrites the whole file from these entries; one
    // that was only partly read would lose data for good.
    if (!file.open(QIODevice::ReadOnly) || !readTable(file, &table, true))
        return false;
    for (const Descriptor &d : std::as_const(table)) {
        if (!file.seek(d.offset))
            return false;
        const QByteArray data = file.read(d.length);
        if (data.size() != qsizetype(d.length))
            return false;
        entries->append({d.id, data});
    }
    return true;
}

QString companionBeside(const QString &path)
{
    // Made absolute and clean, so one file gives one text: "/in/./a.pdf" and "/in/a.pdf" both give
    // "/in/._a.pdf". createDotUnderScore relies on that when it compares paths. The companion
    // needn't exist.
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return info.absolutePath() + QStringLiteral("/._") + info.fileName();
}

// Writes `bytes` to `target` through a new hidden name of its own in the
// same folder and one rename, so a reader sees the old file or the new.
bool replaceFile(const QString &target, const QByteArray &bytes)
{
    const QFileInfo info(target);
    const QString temp = info.absolutePath() + QStringLiteral("/.~#~") + info.fileName()
        + QLatin1Char('.') + QString::number(QRandomGenerator::system()->generate64(), 16);
    QFile file(temp);
    // NewOnly refuses a name that is already there, so a temporary file of another writer is never
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // The flush hands buffered bytes to the system, so a write error shows before the old file is
    // replaced.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    // std::rename replaces an existing target, which QFile::rename refuses to do. On failure the
    // temporary file is removed and the target keeps its old content.
    if (!written
        || std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData())
            != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

// The code text of four bytes, ending at the first zero byte.
QString codeText(const QByteArray &bytes)
{
    // Codes shorter than four characters are filled up with zero bytes: P, D, F and a zero give
    // "PDF". A trailing space is kept.
    const qsizetype zero = bytes.indexOf('\0');
    return Tamsel::Encode::fromMacRoman(zero < 0 ? bytes : bytes.left(zero));
}

bool writeOrdered(QIODevice *device, const QByteArray &block, std::initializer_list<int> order)
{
    // Each number in `order` names the input byte that goes to the next output place, so the block
    // must have exactly the 16 bytes those indexes reach.
    if (!device || block.size() != 16)
        return false;
    QByteArray out;
    out.reserve(16);
    for (const int i : order)
        out.append(block.at(i));
    return device->write(out) == out.size();
}

} // namespace

bool AppleDouble::isDotUnderScore(const QString &path)
{
    // Judges by name alone, whether or not the item exists. Cleaning drops a trailing slash, which
    // would otherwise leave the file name empty.
    return QFileInfo(QDir::cleanPath(path)).fileName().startsWith(QLatin1String("._"));
}

QString AppleDouble::getDotUnderScore(const QString &path)
{
    // An empty result means that either the file itself or its companion is missing; callers can't
    // tell which.
    if (path.isEmpty() || !linkOrItemExists(path))
        return QString();
    const QFileInfo info(QDir::cleanPath(path));
    const QString companion = info.absolutePath() + QStringLiteral("/._") + info.fileName();
    return linkOrItemExists(companion) ? companion : QString();
}

QString AppleDouble::getCounterpartFile(const QString &path)
{
    if (path.isEmpty() || !linkOrItemExists(path))
        return QString();
    if (!isDotUnderScore(path))
        return getDotUnderScore(path);
    const QFileInfo info(QDir::cleanPath(path));
    // Dropping the first two characters leads back from "._a.pdf" to "a.pdf".
    const QString file = info.absolutePath() + QLatin1Char('/') + info.fileName().mid(2);
    return linkOrItemExists(file) ? file : QString();
}

QString AppleDouble::getDotUnderScoreMACOSX(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty() || !linkOrItemExists(path))
        return QString();
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString folder = info.absolutePath();
    // The slash in the comparison matters: with root "/x", the folder "/x2" starts with the same
    // text but isn't inside it.
    if (folder != cleanRoot && !folder.startsWith(cleanRoot + QLatin1Char('/')))
        return QString();
    // With root "/x", the file "/x/sub/a.pdf" leads to "/x/__MACOSX/sub/._a.pdf".
    const QString companion = cleanRoot + QStringLiteral("/__MACOSX")
        + folder.mid(cleanRoot.size()) + QStringLiteral("/._") + info.fileName();
    return linkOrItemExists(companion) ? companion : QString();
}

bool AppleDouble::hasMacInfo(const QString &path)
{
    const QString companion = getDotUnderScore(path);
    if (companion.isEmpty())
        return false;
    QByteArray finderInfo;
    qint64 forkLength = 0;
    if (!readCompanion(companion, &finderInfo, nullptr, &forkLength, false))
        return false;
    // True for a non-empty fork or a non-zero byte among type and creator. If no Finder entry was
    // read, both sides are 0 and only the fork decides. Flags after the first eight bytes don't
    // count.
    return forkLength > 0 || finderInfo.left(8).count('\0') != qMin<qsizetype>(8, finderInfo.size());
}

QString AppleDouble::createDotUnderScore(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!info.exists() || isDotUnderScore(path))
        return QString();
    const QString beside = companionBeside(path);
    const QString targetFolder = folder.isEmpty() ? info.absolutePath() : folder;
    const QString companion = QDir::cleanPath(
        QFileInfo(targetFolder + QStringLiteral("/._") + info.fileName()).absoluteFilePath());
    // A new companion starts out blank or as a copy, so writing it over the existing one beside
    // the file would destroy what is being read.
    if (linkOrItemExists(beside) && companion == beside)
        return QString(); // the file's own Mac information stays as it is

    QByteArray finderInfo(kFinderInfoSize, '\0');
    qint64 forkOffset = 0;
    qint64 forkLength = 0;
    if (linkOrItemExists(beside)) {
        QByteArray read;
        // Both reads have to succeed. The location also limits the fork to the bytes present, so
        // the copy below doesn't run into the end of a shortened companion.
        if (readFinderInfo(path, &read, nullptr)
            && resourceForkLocation(path, &forkOffset, &forkLength))
            finderInfo = read;
        else
            forkLength = 0; // malformed: no Mac information to copy
    }
    QFile file(companion);
    // Truncate means that a companion already lying in another target folder is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    QByteArray head = companionHead(forkLength > 0 ? 2 : 1, quint32(forkLength)) + finderInfo;
    bool ok = file.write(head) == head.size();
    if (ok && forkLength > 0) {
        QFile source(beside);
        ok = source.open(QIODevice::ReadOnly) && source.seek(forkOffset);
        qint64 remaining = forkLength;
        while (ok && remaining > 0) {
            const QByteArray chunk = source.read(qMin(remaining, kForkChunk));
            // An empty chunk while bytes are still due means the source ended or failed; without
            // this test the loop would never finish.
            ok = !chunk.isEmpty() && file.write(chunk) == chunk.size();
            remaining -= chunk.size();
        }
    }
    // Flushing is part of the success test, and a companion that wasn't completely written is
    // removed rather than left behind.
    if (!ok || !file.flush()) {
        file.close();
        file.remove();
        return QString();
    }
    return companion;
}

bool AppleDouble::getMacFileType(const QString &companionPath, QByteArray *finderInfo,
                                 QIODevice *fork)
{
    // Problems are logged here, unlike in hasMacInfo and readFinderInfo, which probe quietly.
    // Either output may be null.
    return readCompanion(companionPath, finderInfo, fork, nullptr, true);
}

bool AppleDouble::getMacFileType(const QString &companionPath, FinderInfo *info, QIODevice *fork)
{
    QByteArray record;
    const bool ok = readCompanion(companionPath, info ? &record : nullptr, fork, nullptr, true);
    // Tests the record and not `ok`, so `info` is filled even when a later entry turns out to be
    // malformed. With fewer than 8 bytes it stays unchanged.
    if (info && record.size() >= 8) {
        info->finderInfo = record;
        info->type = codeText(record.left(4));
        info->creator = codeText(record.mid(4, 4));
    }
    return ok;
}

bool AppleDouble::joinAppleDouble(const QString &path, const QString &companionPath)
{
    if (companionPath.isEmpty())
        return false;
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString beside = info.absolutePath() + QStringLiteral("/._") + info.fileName();
    const QString companion = QDir::cleanPath(QFileInfo(companionPath).absoluteFilePath());
    // Has to come before the removal at the end, which would otherwise delete the file's own
    // companion.
    if (companion == beside)
        return true; // the file's own Mac information: already in place
    // With both outputs null this only checks that the companion is well formed. The cast is
    // needed to choose between the QByteArray and FinderInfo overloads.
    if (linkOrItemExists(path) && getMacFileType(companion, static_cast<QByteArray *>(nullptr), nullptr)) {
        const QByteArray from = QFile::encodeName(companion);
        const QByteArray to = QFile::encodeName(beside);
        // A rename can't cross file systems, so a copy takes over when it fails.
        if (std::rename(from.constData(), to.constData()) != 0)
            FileHandler::copy(companion, beside);
    }
    // After a successful rename nothing is left here. This removes the source after a copy, and
    // also a companion that was malformed or whose file is missing; those cases still return true.
    if (linkOrItemExists(companion))
        FileHandler::remove(companion, true);
    return true;
}

bool AppleDouble::dismantle__MACOSXFolder(const QString &folder)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString macosx = root + QStringLiteral("/__MACOSX");
    if (!isRealFolder(macosx))
        return false;
    const QDir base(macosx);
    // A queue of folders takes the place of recursion. Each folder is listed completely before its
    // files are moved, so the moves don't disturb the listing.
    QStringList queue{macosx};
    while (!queue.isEmpty()) {
        const QString current = queue.takeFirst();
        const QFileInfoList entries = QDir(current).entryInfoList(
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString path = entry.absoluteFilePath();
            // Asked before isDir, which follows links: a linked folder would otherwise be walked
            // and files outside "__MACOSX" moved.
            if (entry.isSymLink())
                continue; // left to go with the folder
            if (entry.isDir()) {
                queue.append(path);
                continue;
            }
            // The path below "__MACOSX" is repeated below the root: "/x/__MACOSX/sub/._a.pdf" goes
            // to "/x/sub/._a.pdf".
            const QString target = root + QLatin1Char('/') + base.relativeFilePath(path);
            FileHandler::rename(path, target, true);
        }
    }
    FileHandler::remove(macosx, true);
    return true;
}

bool AppleDouble::assemble__MACOSXFolder(const QString &path, const QString &folder)
{
    const QString companion = getDotUnderScore(path);
    if (companion.isEmpty())
        return false;
    const QString target = QDir::cleanPath(QDir(folder).absolutePath());
    const QString macosx = target + QStringLiteral("/__MACOSX");
    // mkdir fails when the folder already exists or its parent doesn't, so the target must exist
    // and have no "__MACOSX" yet.
    if (!QDir().mkdir(macosx))
        return false;
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    if (!FileHandler::copy(path, target + QLatin1Char('/') + name))
        return false;
    // The copy took the companion along beside the file: it belongs under
    // "__MACOSX" here.
    FileHandler::remove(target + QStringLiteral("/._") + name, false);
    // Copied from the companion beside the original file, since the one beside the copy has just
    // been removed.
    return FileHandler::copy(companion, macosx + QStringLiteral("/._") + name);
}

bool AppleDouble::readFinderInfo(const QString &path, QByteArray *finderInfo, qint64 *forkLength)
{
    // A file without a companion is no error: it gives 32 zero bytes, a fork length of 0 and true.
    // Only an unreadable or malformed companion gives false, and then the outputs stay untouched.
    QByteArray info(kFinderInfoSize, '\0');
    qint64 length = 0;
    const QString companion = companionBeside(path);
    if (!isDotUnderScore(path) && linkOrItemExists(companion)) {
        QByteArray read;
        if (!readCompanion(companion, &read, nullptr, &length, false))
            return false;
        // Brings the result to exactly 32 bytes: longer entries are cut, shorter ones filled up
        // with zeros.
        if (!read.isEmpty())
            info = read.left(kFinderInfoSize).leftJustified(kFinderInfoSize, '\0');
    }
    if (finderInfo)
        *finderInfo = info;
    if (forkLength)
        *forkLength = length;
    return true;
}

bool AppleDouble::writeFinderInfo(const QString &path, const QByteArray &finderInfo)
{
    return writeMacInfo(path, &finderInfo, nullptr);
}

bool AppleDouble::resourceForkLocation(const QString &path, qint64 *offset, qint64 *length)
{
    qint64 foundOffset = 0;
    qint64 foundLength = 0;
    const QString companion = companionBeside(path);
    if (!isDotUnderScore(path) && linkOrItemExists(companion)) {
        QFile file(companion);
        QList<Descriptor> table;
        // Not strict, so a fork whose end is missing can still be located.
        if (!file.open(QIODevice::ReadOnly) || !readTable(file, &table, false))
            return false;
        for (const Descriptor &d : std::as_const(table)) {
            if (d.id != kResourceForkId)
                continue;
            foundOffset = d.offset;
            // In a file of 100 bytes, an entry at 82 that states 40 bytes yields 18; an offset
            // beyond the end yields 0.
            foundLength = qBound<qint64>(0, file.size() - qint64(d.offset), d.length);
            break;
        }
    }
    if (offset)
        *offset = foundOffset;
    if (length)
        *length = foundLength;
    return true;
}

bool AppleDouble::writeMacInfo(const QString &path, const QByteArray *finderInfo,
                               const QByteArray *resourceFork)
{
    // A null pointer for either part means that part keeps its present content, while an empty
    // fork array empties the fork.
    if (isDotUnderScore(path) || !linkOrItemExists(path))
        return false;
    const QString companion = companionBeside(path);
    QList<Entry> entries;
    // A malformed companion is left alone, because rewriting it would drop the entries that
    // couldn't be read.
    if (linkOrItemExists(companion) && !readEntries(companion, &entries))
        return false;
    auto entryOf = [&entries](quint32 id) -> Entry * {
        for (Entry &entry : entries) {
            if (entry.id == id)
                return &entry;
        }
        return nullptr;
    };
    Entry *info = entryOf(kFinderInfoId);
    if (!info) {
        entries.prepend({kFinderInfoId, QByteArray(kFinderInfoSize, '\0')});
        // Taken from the list again, because prepending may move the entries in memory.
        info = &entries.first();
    }
    if (finderInfo) {
        // Mac OS X keeps extended attributes after the 32 bytes: they stay.
        const QByteArray bytes = finderInfo->left(kFinderInfoSize).leftJustified(kFinderInfoSize, '\0');
        // When the entry has 70 bytes, the first 32 are replaced and 38 stay; when it has only 20,
        // all of them are replaced and it grows to 32.
        info->data.replace(0, qMin<qsizetype>(kFinderInfoSize, info->data.size()), bytes);
    }
    // Looked up only once `info` is no longer needed: the append below may move the entries and
    // leave that pointer dangling.
    Entry *fork = entryOf(kResourceForkId);
    if (!fork) {
        entries.append({kResourceForkId, QByteArray()});
        fork = &entries.last();
    }
    if (resourceFork)
        fork->data = *resourceFork;

    QByteArray bytes;
    bytes += bigEndian4(kMagic);
    bytes += bigEndian4(kVersion);
    bytes += QByteArray(16, '\0');
    bytes += bigEndian2(quint16(entries.size()));
    // Data starts right after the table: with two entries 26 + 24 = 50, and after 32 bytes of
    // Finder information the fork follows at 82.
    quint32 offset = quint32(26 + 12 * entries.size());
    for (const Entry &entry : std::as_const(entries)) {
        bytes += bigEndian4(entry.id) + bigEndian4(offset) + bigEndian4(quint32(entry.data.size()));
        offset += quint32(entry.data.size());
    }
    // Must run in the same order as the loop above, which worked out the offsets from it.
    for (const Entry &entry : std::as_const(entries))
        bytes += entry.data;
    return replaceFile(companion, bytes);
}

bool AppleDouble::writeFinderInfoBigEndian(QIODevice *device, const QByteArray &block)
{
    // Reverses two 4-byte values and then swaps the bytes of four 2-byte values.
    return writeOrdered(device, block, {3, 2, 1, 0, 7, 6, 5, 4, 9, 8, 11, 10, 13, 12, 15, 14});
}

bool AppleDouble::writeExtFinderInfoBigEndian(QIODevice *device, const QByteArray &block)
{
    return writeOrdered(device, block, {1, 0, 3, 2, 4, 5, 7, 6, 13, 12, 11, 10, 9, 8, 15, 14});
}

void AppleDouble::makeFinderInfoLittleEndian(QByteArray &record)
{
    // Swapping bytes is its own inverse, so helpers named for big-endian serve this direction too,
    // and a second call restores the record. Records below 32 bytes are left unchanged.
    if (record.size() < kFinderInfoSize)
        return;
    makeWordBigEndian(record, 0);
    makeWordBigEndian(record, 4);
    for (qsizetype pos = 8; pos <= 18; pos += 2)
        makeShortBigEndian(record, pos);
    makeShortBigEndian(record, 22);
    makeWordBigEndian(record, 24);
}

void AppleDouble::makeWordBigEndian(QByteArray &bytes, qsizetype pos)
{
    if (pos < 0 || pos + 4 > bytes.size())
        return;
    // Swapping the outer pair and then the inner one turns 1 2 3 4 into 4 3 2 1.
    exchangeBytes(bytes, pos, pos + 3);
    exchangeBytes(bytes, pos + 1, pos + 2);
}

void AppleDouble::makeShortBigEndian(QByteArray &bytes, qsizetype pos)
{
    if (pos < 0 || pos + 2 > bytes.size())
        return;
    exchangeBytes(bytes, pos, pos + 1);
}

void AppleDouble::exchangeBytes(QByteArray &bytes, qsizetype a, qsizetype b)
{
    if (a < 0 || b < 0 || a >= bytes.size() || b >= bytes.size())
        return;
    const char keep = bytes.at(a);
    bytes[a] = bytes.at(b);
    bytes[b] = keep;
}

bool AppleDouble::write4Bytes(QIODevice *device, quint32 value)
{
    const QByteArray bytes = bigEndian4(value);
    // A null device and a short write both give false.
    return device && device->write(bytes) == bytes.size();
}

bool AppleDouble::write2Bytes(QIODevice *device, quint16 value)
{
    const QByteArray bytes = bigEndian2(value);
    return device && device->write(bytes) == bytes.size();
}

bool AppleDouble::read4Bytes(QIODevice *device, quint32 &value)
{
    // Unsigned bytes are needed, as a signed one of 0x80 or more would spread its sign over the
    // higher bits. On failure `value` keeps its old content, though the device may have moved on.
    uchar b[4];
    if (!device || device->read(reinterpret_cast<char *>(b), 4) != 4)
        return false;
    value = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    return true;
}

bool AppleDouble::read2Bytes(QIODevice *device, quint16 &value)
{
    uchar b[2];
    if (!device || device->read(reinterpret_cast<char *>(b), 2) != 2)
        return false;
    value = quint16((b[0] << 8) | b[1]);
    return true;
}

bool AppleDouble::readString(QIODevice *device, qint64 length, QString &text)
{
    if (!device || length < 0)
        return false;
    const QByteArray bytes = device->read(length);
    // A short read is a failure and leaves `text` as it was; a length of 0 succeeds with an empty
    // text.
    if (bytes.size() != length)
        return false;
    text = QString::fromLatin1(bytes);
    return true;
}

} // namespace DVCore
