#include "core/files/appledouble.h"
#include "core/files/filehandler.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
constexpr qint64 kForkChunk = 8096;

bool linkOrItemExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool read4(QIODevice &device, quint32 *value)
{
    uchar b[4];
    if (device.read(reinterpret_cast<char *>(b), 4) != 4)
        return false;
    *value = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    return true;
}

bool read2(QIODevice &device, quint16 *value)
{
    uchar b[2];
    if (device.read(reinterpret_cast<char *>(b), 2) != 2)
        return false;
    *value = quint16((b[0] << 8) | b[1]);
    return true;
}

QByteArray bigEndian4(quint32 value)
{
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

// Reads a companion; `report` decides whether a malformed one is logged.
bool readCompanion(const QString &path, QByteArray *finderInfo, QIODevice *fork,
                   qint64 *forkLength, bool report)
{
    const QString context = QStringLiteral("AppleDouble::getMacFileType");
    auto fail = [&](const char *message) {
        if (report)
            log_assert(QString::fromLatin1(message), context);
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("Can't open file for reading");
    quint32 value = 0;
    if (!read4(file, &value) || value != kMagic)
        return fail("Can't read magic number from appledouble file");
    if (!read4(file, &value) || value != kVersion)
        return fail("Invalid version of appledouble file");
    if (file.read(16).size() != 16)
        return fail("Invalid filler in the appledouble file");
    quint16 count = 0;
    if (!read2(file, &count))
        return fail("Can't read entries number in the appledouble file");
    for (quint16 i = 0; i < count; ++i) {
        quint32 id = 0, offset = 0, length = 0;
        if (!read4(file, &id))
            return fail("Can't read version number of the entry");
        if (!read4(file, &offset))
            return fail("Can't read offset of the entry");
        if (!read4(file, &length))
            return fail("Can't read version number of the entry");
        const qint64 back = file.pos();
        if (id == kFinderInfoId && finderInfo && length >= 8) {
            if (file.seek(offset))
                *finderInfo = file.read(qMin<qint64>(length, file.size()));
            file.seek(back);
        } else if (id == kResourceForkId) {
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

struct Entry
{
    quint32 id = 0;
    QByteArray data;
};

// Every entry of a companion, in the order of its table. False when it is
// malformed: a bad head, a cut table or an entry beyond the end.
bool readEntries(const QString &path, QList<Entry> *entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    quint32 value = 0;
    if (!read4(file, &value) || value != kMagic || !read4(file, &value) || value != kVersion
        || file.read(16).size() != 16)
        return false;
    quint16 count = 0;
    if (!read2(file, &count))
        return false;
    QList<QPair<quint32, QPair<quint32, quint32>>> table;
    for (quint16 i = 0; i < count; ++i) {
        quint32 id = 0, offset = 0, length = 0;
        if (!read4(file, &id) || !read4(file, &offset) || !read4(file, &length))
            return false;
        if (qint64(offset) + qint64(length) > file.size())
            return false;
        table.append({id, {offset, length}});
    }
    for (const auto &item : std::as_const(table)) {
        if (!file.seek(item.second.first))
            return false;
        const QByteArray data = file.read(item.second.second);
        if (data.size() != qsizetype(item.second.second))
            return false;
        entries->append({item.first, data});
    }
    return true;
}

QString companionBeside(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return info.absolutePath() + QStringLiteral("/._") + info.fileName();
}

} // namespace

bool AppleDouble::isDotUnderScore(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).fileName().startsWith(QLatin1String("._"));
}

QString AppleDouble::getDotUnderScore(const QString &path)
{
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
    if (folder != cleanRoot && !folder.startsWith(cleanRoot + QLatin1Char('/')))
        return QString();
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
    return forkLength > 0 || finderInfo.left(8).count('\0') != qMin<qsizetype>(8, finderInfo.size());
}

QString AppleDouble::createDotUnderScore(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!info.exists() || !getDotUnderScore(path).isEmpty())
        return QString();
    const QString targetFolder = folder.isEmpty() ? info.absolutePath() : folder;
    const QString companion =
        QFileInfo(targetFolder + QStringLiteral("/._") + info.fileName()).absoluteFilePath();
    // Without a companion beside it a file here has no Finder information
    // and no resource fork: the companion says so.
    QByteArray bytes;
    bytes += bigEndian4(kMagic);
    bytes += bigEndian4(kVersion);
    bytes += QByteArray(16, '\0');
    bytes += bigEndian2(1);
    bytes += bigEndian4(kFinderInfoId) + bigEndian4(50) + bigEndian4(32);
    bytes += bigEndian4(kResourceForkId) + bigEndian4(82) + bigEndian4(0);
    bytes += QByteArray(32, '\0');
    QFile file(companion);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    if (file.write(bytes) != bytes.size()) {
        file.close();
        file.remove();
        return QString();
    }
    return companion;
}

bool AppleDouble::getMacFileType(const QString &companionPath, QByteArray *finderInfo,
                                 QIODevice *fork)
{
    return readCompanion(companionPath, finderInfo, fork, nullptr, true);
}

bool AppleDouble::joinAppleDouble(const QString &path, const QString &companionPath)
{
    if (companionPath.isEmpty())
        return false;
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString beside = info.absolutePath() + QStringLiteral("/._") + info.fileName();
    const QString companion = QDir::cleanPath(QFileInfo(companionPath).absoluteFilePath());
    if (companion == beside)
        return true; // the file's own Mac information: already in place
    if (linkOrItemExists(path) && getMacFileType(companion, nullptr, nullptr)) {
        const QByteArray from = QFile::encodeName(companion);
        const QByteArray to = QFile::encodeName(beside);
        if (std::rename(from.constData(), to.constData()) != 0)
            FileHandler::copy(companion, beside);
    }
    if (linkOrItemExists(companion))
        FileHandler::remove(companion, true);
    return true;
}

bool AppleDouble::readFinderInfo(const QString &path, QByteArray *finderInfo, qint64 *forkLength)
{
    QByteArray info(32, '\0');
    qint64 length = 0;
    const QString companion = companionBeside(path);
    if (!isDotUnderScore(path) && linkOrItemExists(companion)) {
        QByteArray read;
        if (!readCompanion(companion, &read, nullptr, &length, false))
            return false;
        if (!read.isEmpty())
            info = read.left(32).leftJustified(32, '\0');
    }
    if (finderInfo)
        *finderInfo = info;
    if (forkLength)
        *forkLength = length;
    return true;
}

bool AppleDouble::writeFinderInfo(const QString &path, const QByteArray &finderInfo)
{
    if (isDotUnderScore(path) || !linkOrItemExists(path))
        return false;
    const QString companion = companionBeside(path);
    QList<Entry> entries;
    if (linkOrItemExists(companion) && !readEntries(companion, &entries))
        return false;
    const QByteArray info = finderInfo.left(32).leftJustified(32, '\0');
    bool found = false;
    for (Entry &entry : entries) {
        if (entry.id == kFinderInfoId) {
            // Mac OS X keeps extended attributes after the 32 bytes: they stay.
            entry.data.replace(0, qMin<qsizetype>(32, entry.data.size()), info);
            found = true;
        }
    }
    if (!found)
        entries.prepend({kFinderInfoId, info});
    if (std::none_of(entries.cbegin(), entries.cend(),
                     [](const Entry &entry) { return entry.id == kResourceForkId; }))
        entries.append({kResourceForkId, QByteArray()});

    QByteArray bytes;
    bytes += bigEndian4(kMagic);
    bytes += bigEndian4(kVersion);
    bytes += QByteArray(16, '\0');
    bytes += bigEndian2(quint16(entries.size()));
    quint32 offset = quint32(26 + 12 * entries.size());
    for (const Entry &entry : std::as_const(entries)) {
        bytes += bigEndian4(entry.id) + bigEndian4(offset) + bigEndian4(quint32(entry.data.size()));
        offset += quint32(entry.data.size());
    }
    for (const Entry &entry : std::as_const(entries))
        bytes += entry.data;

    // Written beside it under a hidden name, then put in place by one
    // rename: a reader sees the old companion or the new one.
    const QFileInfo companionInfo(companion);
    const QString temp = companionInfo.absolutePath() + QStringLiteral("/.~#~") + companionInfo.fileName();
    QFile file(temp);
    file.remove();
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written
        || std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(companion).constData())
            != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace DVCore
