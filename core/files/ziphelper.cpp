#include "core/files/ziphelper.h"
#include "core/files/appledouble.h"
#include "core/files/destinationpath_p.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper_p.h"
#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/environment/logging.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QRandomGenerator>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <limits>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

using namespace ZipHelperPrivate;

namespace {

constexpr int kChunk = 16384;
constexpr int kMaxNameBytes = 65536;

QMutex s_limitsMutex; // guards s_limits
ZipHelper::Limits s_limits;

// The bytes that extractions under way still will write, per device.
struct SpaceAccount
{
    QMutex mutex; // guards reserved and givenBack
    QHash<quint64, qint64> reserved;
    // Per device, every byte ever given back because it was written: a
    // check that read the free space meanwhile may not have seen those
    // bytes leave it.
    QHash<quint64, qint64> givenBack;
};

SpaceAccount &spaceAccount()
{
    static SpaceAccount account;
    return account;
}

// The device of an existing path; false when it can't be read.
bool deviceOf(const QString &path, quint64 *device)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *device = quint64(info.st_dev);
    return true;
}

bool japaneseNames()
{
    return DVCore::EncodeEnvironment::runningInJapaneseEnvironment();
}

QString addZipSuffix(const QString &archivePath)
{
    if (archivePath.contains(QLatin1Char('.')))
        return archivePath;
    return archivePath + QStringLiteral(".zip");
}

// Entries of one folder as the archive lists them: files and folders,
// hidden ones included, unsorted. A symbolic link to a folder is not
// followed (it could lead out of the job or into a loop), and a link that
// leads nowhere has nothing to store; both are passed over.
QFileInfoList folderEntries(const QString &folder)
{
    QFileInfoList result;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : entries) {
        if (info.isSymLink() && (info.isDir() || !info.exists())) {
            log_debug(QStringLiteral("Symbolic link not followed: ") + info.absoluteFilePath(),
                      QStringLiteral("ZipHelper::addDirToZip"));
            continue;
        }
        result.append(info);
    }
    return result;
}

// Breadth-first: the folder's entries, then for each folder taken from the
// front in turn its entries appended at the end.
QStringList listFolder(const QString &folder)
{
    QStringList list;
    QStringList queue{folder};
    while (!queue.isEmpty()) {
        const QString current = queue.takeFirst();
        for (const QFileInfo &info : folderEntries(current)) {
            list.append(info.absoluteFilePath());
            if (info.isDir() && !info.isSymLink())
                queue.append(info.absoluteFilePath());
        }
    }
    return list;
}

bool fileTime(const QString &path, zip_fileinfo *zi)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        log_assert(QStringLiteral("File doesn't exist: ") + path,
                   QStringLiteral("ZipHelper::filetime"));
        return false;
    }
    const QDateTime modified = info.lastModified().toLocalTime();
    const QDate date = modified.date();
    const QTime time = modified.time();
    zi->tmz_date.tm_sec = uInt(time.second());
    zi->tmz_date.tm_min = uInt(time.minute());
    zi->tmz_date.tm_hour = uInt(time.hour());
    zi->tmz_date.tm_mday = uInt(date.day());
    zi->tmz_date.tm_mon = uInt(date.month() - 1);
    zi->tmz_date.tm_year = uInt(date.year());
    zi->dosDate = dosDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                              time.second());
    return true;
}

uLong getFileCrc(const QString &path)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Error in reading file: ") + path,
                   QStringLiteral("ZipHelper::getFileCrc"));
        return crc;
    }
    char buffer[kChunk];
    for (;;) {
        const qint64 n = file.read(buffer, kChunk);
        if (n < 0) {
            log_assert(QStringLiteral("Error in reading file: ") + path,
                       QStringLiteral("ZipHelper::getFileCrc"));
            break;
        }
        if (n == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer), uInt(n));
    }
    return crc;
}

// Traditional PKWARE encryption. The Debian build of minizip can't be used
// for it (its reader refuses every password, its writer keys the cipher
// with a CRC table of the wrong width), so entries are written and read raw
// through minizip and ciphered here.
class ZipCrypto
{
public:
    explicit ZipCrypto(const QByteArray &password)
        : m_table(get_crc_table())
    {
        for (const char c : password)
            update(quint8(c));
    }
    quint8 encrypt(quint8 plain)
    {
        const quint8 cipher = plain ^ streamByte();
        update(plain);
        return cipher;
    }
    quint8 decrypt(quint8 cipher)
    {
        const quint8 plain = cipher ^ streamByte();
        update(plain);
        return plain;
    }
    void encrypt(char *data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char(encrypt(quint8(data[i])));
    }
    void decrypt(char *data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char(decrypt(quint8(data[i])));
    }
    // The 12-byte header: ten random bytes, then the two high bytes of
    // the entry's CRC.
    QByteArray header(quint32 crc)
    {
        QByteArray bytes(12, '\0');
        for (int i = 0; i < 10; ++i)
            bytes[i] = char(QRandomGenerator::system()->bounded(256));
        bytes[10] = char((crc >> 16) & 0xFF);
        bytes[11] = char((crc >> 24) & 0xFF);
        encrypt(bytes.data(), bytes.size());
        return bytes;
    }

private:
    quint32 crc(quint32 value, quint8 b) const
    {
        return quint32(m_table[(value ^ b) & 0xFF]) ^ (value >> 8);
    }
    quint8 streamByte() const
    {
        const quint32 temp = (m_keys[2] & 0xFFFF) | 2;
        return quint8(((temp * (temp ^ 1)) >> 8) & 0xFF);
    }
    void update(quint8 c)
    {
        m_keys[0] = crc(m_keys[0], c);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1u;
        m_keys[2] = crc(m_keys[2], quint8(m_keys[1] >> 24));
    }

    const z_crc_t *m_table;
    quint32 m_keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Writes the data of one file into the open (raw) entry: deflated unless
// the level is 0, ciphered with a password. Fills the CRC and size of what
// was read for closing the entry. Logs and returns false on failure.
bool writeEntryData(zipFile zf, const QString &path, int level, ZipCrypto *crypto,
                    quint32 headerCrc, uLong *crc, qint64 *size)
{
    const QString where = QStringLiteral("ZipHelper::addFilesToZip");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Error in opening file for reading: ") + path, where);
        return false;
    }
    auto put = [&](char *data, qsizetype n) {
        if (crypto)
            crypto->encrypt(data, n);
        if (n > 0 && zipWriteInFileInZip(zf, data, unsigned(n)) < 0) {
            log_assert(QStringLiteral("Error in writing file in the zipfile: ") + path, where);
            return false;
        }
        return true;
    };
    if (crypto) {
        QByteArray header = crypto->header(headerCrc);
        // the header is already ciphered: write it as it is
        if (zipWriteInFileInZip(zf, header.constData(), unsigned(header.size())) < 0) {
            log_assert(QStringLiteral("Error in writing file in the zipfile: ") + path, where);
            return false;
        }
    }
    z_stream stream = {};
    const bool deflating = level != 0;
    if (deflating && deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                                  Z_DEFAULT_STRATEGY)
            != Z_OK) {
        log_assert(QStringLiteral("Error in writing file in the zipfile: ") + path, where);
        return false;
    }
    char in[kChunk];
    char out[kChunk];
    *crc = crc32(0L, Z_NULL, 0);
    *size = 0;
    bool ok = true;
    bool end = false;
    while (ok && !end) {
        const qint64 n = file.read(in, kChunk);
        if (n < 0 || (n < kChunk && !file.atEnd())) {
            log_assert(QStringLiteral("Error in reading file: ") + path, where);
            ok = false;
            break;
        }
        end = n < kChunk;
        *crc = crc32(*crc, reinterpret_cast<const Bytef *>(in), uInt(n));
        *size += n;
        if (!deflating) {
            ok = put(in, n);
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef *>(in);
        stream.avail_in = uInt(n);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = kChunk;
            if (deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) {
                log_assert(QStringLiteral("Error in writing file in the zipfile: ") + path, where);
                ok = false;
                break;
            }
            ok = put(out, kChunk - qsizetype(stream.avail_out));
        } while (ok && stream.avail_out == 0);
    }
    if (deflating)
        deflateEnd(&stream);
    if (ok && crypto && *crc != headerCrc) {
        // The file changed between the two reads: its header would not match.
        log_assert(QStringLiteral("Error in reading file: ") + path, where);
        ok = false;
    }
    return ok;
}

struct ListItem
{
    QString path;
    bool companion = false;
    QString relativeName;  // for a companion: the relative name of its file
    QString tempFolder;    // for a companion: the folder to remove after it
};

const QString kAddContext = QStringLiteral("ZipHelper::addFilesToZip");

// A file whose Mac information (its companion beside it) is worth an
// entry: a type, a creator or a resource fork.
bool needsCompanionEntry(const QString &path)
{
    return !DVCore::AppleDouble::isDotUnderScore(path) && DVCore::AppleDouble::hasMacInfo(path);
}

// A "._" companion whose file is in the list and gets a companion entry:
// it is not stored under its own name as well.
bool carriedByItsFile(const QString &path, const QSet<QString> &listed)
{
    if (!DVCore::AppleDouble::isDotUnderScore(path))
        return false;
    const QFileInfo info(path);
    const QString file = info.absolutePath() + QLatin1Char('/') + info.fileName().mid(2);
    return listed.contains(file) && QFileInfo(file).isFile() && needsCompanionEntry(file);
}

bool addFilesToZip(const QStringList &items, const QString &archive, const QString &baseFolder,
                   bool usePassword, const QString &password, int level,
                   const QString &rootName, ZipHelper::Report *report)
{
    const QString archivePath = addZipSuffix(archive);
    const bool japanese = japaneseNames();
    const QByteArray passwordBytes = password.toLocal8Bit();
    const QByteArray archiveBytes = QFile::encodeName(archivePath);
    const QString archiveCanonical = QFileInfo(archivePath).canonicalFilePath();
    const QDir base(baseFolder);

    zipFile zf = zipOpen64(archiveBytes.constData(), QFileInfo::exists(archivePath)
                                                          ? APPEND_STATUS_ADDINZIP
                                                          : APPEND_STATUS_CREATE);
    bool ok = zf != nullptr;
    if (!ok)
        log_assert(QStringLiteral("Error opening file: ") + archivePath, kAddContext);

    QList<ListItem> list;
    for (const QString &item : items)
        list.append({item, false, QString(), QString()});
    const QSet<QString> listed(items.cbegin(), items.cend());
    // The entries' names, worked out together: two items whose names the
    // archive stores as one get two entries of their own.
    DVCore::JobNames entryNames(DVCore::JobNames::archiveRules(), DVCore::AddVersionNumber);

    for (int i = 0; ok && i < list.size(); ++i) {
        ListItem current = list.at(i);
        const QFileInfo info(current.path);
        if (!current.companion && !archiveCanonical.isEmpty()
            && info.canonicalFilePath() == archiveCanonical)
            continue; // the archive itself, lying inside the folder it packs
        const bool isFolder = !current.companion && info.isDir();
        if (!current.companion && carriedByItsFile(current.path, listed))
            continue; // it goes under "__MACOSX/" right after its file

        // 1. The entry name relative to the base folder.
        QString name = current.companion ? current.relativeName
                                         : base.relativeFilePath(current.path);
        // 2. A file with Mac information (its companion beside it) gets a
        //    companion entry in the form Mac OS X writes, made in a new
        //    temporary folder, right after it.
        if (!current.companion && !isFolder && needsCompanionEntry(current.path)) {
            const QString folder = DVCore::FileHandler::createTempFolderForFile(current.path);
            const QString companion = folder.isEmpty()
                ? QString()
                : DVCore::AppleDouble::createDotUnderScore(current.path, folder);
            if (!companion.isEmpty()) {
                const QDateTime modified = info.lastModified();
                QFile companionFile(companion);
                if (companionFile.open(QIODevice::ReadWrite))
                    companionFile.setFileTime(modified, QFileDevice::FileModificationTime);
                list.insert(i + 1, {companion, true, name, folder});
            } else if (!folder.isEmpty()) {
                DVCore::FileHandler::remove(folder, false);
            }
        }
        // 3. The root name replaces the first component. Components are
        //    split at "/" only: a Linux name may hold a "\".
        if (!rootName.isEmpty() && !name.startsWith(rootName)) {
            const qsizetype first = name.indexOf(QLatin1Char('/'));
            if (first <= 0)
                name = rootName;
            else
                name = rootName + name.mid(first);
        }
        // 4. The name the entry is stored under, apart from the others (a
        //    companion's is its file's). A companion goes under
        //    "__MACOSX/" with "._" before its last component.
        QString givenName = name;
        if (!name.isEmpty()) {
            const QString placed = entryNames.place(name);
            if (!placed.isEmpty())
                name = placed;
        }
        if (current.companion) {
            const qsizetype last = name.lastIndexOf(QLatin1Char('/'));
            name.insert(last + 1, QStringLiteral("._"));
            name.prepend(QStringLiteral("__MACOSX/"));
        }
        // 5. Folders end in "/".
        if (isFolder && !name.endsWith(QLatin1Char('/'))) {
            name.append(QLatin1Char('/'));
            givenName.append(QLatin1Char('/'));
        }

        // 6. Time and attributes.
        zip_fileinfo zi = {};
        fileTime(current.path, &zi);
        zi.internal_fa = 0;
        zi.external_fa = externalAttributes(current.path);

        if (!isFolder && info.size() >= qint64(0xFFFFFFFF)) {
            // Entries are written without zip64 records, whose sizes stop
            // below 4 GiB: a bigger file would make a damaged archive.
            log_assert(QStringLiteral("File is too large for the zip archive: ") + current.path,
                       kAddContext);
            ok = false;
        }
        // 7. The CRC keys the encryption header.
        const bool encrypting = usePassword && !isFolder;
        uLong headerCrc = 0;
        if (ok && encrypting)
            headerCrc = getFileCrc(current.path);

        // 8. Open the entry. It is written raw: the data is deflated and
        //    ciphered here; bit 0 of the flags marks it encrypted.
        const QByteArray encodedName = encodeZipName(name, japanese);
        if (report && !current.companion && name != givenName)
            report->renamed.append({givenName, name});
        const QByteArray extra = createExtraField(name, japanese);
        const int method = level != 0 ? Z_DEFLATED : 0;
        // UTF-8 names carry the language encoding flag, so that readers
        // that know no name field of ours (Python's zipfile) read them right.
        const uLong flags = (encrypting ? 0x1 : 0x0) | (japanese ? 0x0 : 0x800);
        bool entryOpen = false;
        if (ok) {
            const int err = zipOpenNewFileInZip4(
                zf, encodedName.constData(), &zi, extra.constData(), uInt(extra.size()),
                extra.constData(), uInt(extra.size()), nullptr, method, level, 1, -MAX_WBITS,
                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags);
            if (err != ZIP_OK) {
                log_assert(QStringLiteral("Error in opening file in zipfile: ") + current.path,
                           kAddContext);
                ok = false;
            }
            entryOpen = ok;
        }
        // 9. The data of a file.
        uLong crc = crc32(0L, Z_NULL, 0);
        qint64 size = 0;
        if (ok && !isFolder) {
            ZipCrypto crypto(passwordBytes);
            ok = writeEntryData(zf, current.path, level, encrypting ? &crypto : nullptr,
                                quint32(headerCrc), &crc, &size);
        }
        // 10. Close the entry (also after a failed write, to end it).
        if (entryOpen && zipCloseFileInZipRaw(zf, uLong(size), crc) != ZIP_OK && ok) {
            log_assert(QStringLiteral("Error in closing file in the zipfile: ") + current.path,
                       kAddContext);
            ok = false;
        }
        // 11. A companion's temporary folder goes after its entry.
        if (current.companion)
            DVCore::FileHandler::remove(current.tempFolder, false);
    }
    // Companions whose entries were never reached leave nothing behind.
    for (const ListItem &item : std::as_const(list)) {
        if (item.companion && QFileInfo::exists(item.tempFolder))
            DVCore::FileHandler::remove(item.tempFolder, false);
    }

    if (report)
        report->clashes += entryNames.warnings();
    if (zipClose(zf, nullptr) != ZIP_OK) {
        log_assert(QStringLiteral("Error in closing file: ") + archivePath, kAddContext);
        ok = false;
    }
    return ok;
}

bool addDirToZip(const QString &folder, const QString &archive, bool usePassword,
                 const QString &password, int level, bool contentsOnly, const QString &rootName,
                 ZipHelper::Report *report)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    QStringList list = listFolder(absolute);
    QString base = absolute;
    if (!contentsOnly) {
        list.prepend(absolute);
        base = QFileInfo(absolute).absolutePath();
    }
    return addFilesToZip(list, archive, base, usePassword, password, level,
                         contentsOnly ? QString() : rootName, report);
}

// ---------------------------------------------------------------------------
// Extraction

struct ExtractState
{
    QString archivePath;
    QString destination; // absolute, clean
    QStringList wanted;  // lower case; empty for all
    bool flatten = false;
    bool usePassword = false;
    QByteArray password;
    ZipHelper::Limits limits;
    qint64 extracted = 0;
    qint64 bytesWritten = 0;
    QStringList collectedFolders;
    QSet<QString> written; // output paths of this extraction's entries
    ZipHelper::Report *report = nullptr;
    bool boundByDisk = false; // maxBytes is the disk's free space
    // What this extraction still will write, given back as it writes and
    // when the state ends.
    ExtractionSpace::Reservation reservation;

    // Logs and notes an archive that unpacks to more than may be written.
    void noteLimit(const QString &context)
    {
        log_assert(QStringLiteral("Zip archive exceeds the extraction limit of %1 bytes: ")
                           .arg(limits.maxBytes)
                       + archivePath,
                   context);
        if (boundByDisk)
            noteDiskCause(QStringLiteral("the zip archive unpacks to more than the %1 bytes free "
                                         "on the disk")
                              .arg(limits.maxBytes));
        noteCause(boundByDisk ? QStringLiteral("the zip archive unpacks to more than the %1 bytes "
                                               "free on the disk")
                                    .arg(limits.maxBytes)
                              : QStringLiteral("the zip archive unpacks to more than %1 bytes, the "
                                               "limit of its extraction")
                                    .arg(limits.maxBytes));
    }

    // Keeps the first cause for the caller; later ones follow from it.
    void noteCause(const QString &cause)
    {
        if (report && report->cause.isEmpty())
            report->cause = cause;
    }
    // The cause about to be noted is the disk's (when it is the first).
    void noteDiskCause(const QString &cause)
    {
        if (report && report->cause.isEmpty())
            report->diskCause = cause;
    }
    // A write error of the destination's disk, not of the archive.
    static bool diskError(int error)
    {
        return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS
            || error == EFBIG;
    }
    // Notes a disk error; one of a disk that filled (space or quota) may
    // pass once room is back.
    void noteDiskError(int error)
    {
        if (!diskError(error))
            return;
        const bool first = report && report->cause.isEmpty();
        noteDiskCause(systemError(error));
        if (first && (error == ENOSPC || error == EDQUOT))
            report->waitForRoom = true;
    }
    static QString systemError(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }
};

const QString kEntryContext = QStringLiteral("ZipHelper::do_extract_currentfile");
const QString kLoopContext = QStringLiteral("ZipHelper::do_extract");

constexpr int kErrOpen = -104;
constexpr int kErrUnsafe = -105;
constexpr int kErrLimit = -106;

const QString kDamaged = QStringLiteral("the zip archive is damaged");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

quint64 littleEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The zip library of this system compares a directory entry's sizes with
// an unsigned long of all ones to find its Zip64 sizes, which on a 64-bit
// system never matches the 32 bits of all ones an entry of 4 GiB or more
// (or one written by a streaming writer) has: the entry's sizes stay 4 GiB
// less one, and its data is read past its end. Here the Zip64 extra field
// ("0x0001") of the directory entry gives them, in the order the format
// keeps. True when it gave one.
bool mendZip64Sizes(unz_file_info64 *info, const QByteArray &extra)
{
    constexpr quint64 kEscaped = 0xFFFFFFFFu;
    if (info->uncompressed_size != kEscaped && info->compressed_size != kEscaped)
        return false;
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint64 id = littleEndian(extra, at, 2);
        const qsizetype length = qsizetype(littleEndian(extra, at + 2, 2));
        if (at + 4 + length > extra.size())
            return false;
        if (id == 0x0001) {
            qsizetype field = at + 4;
            bool mended = false;
            if (info->uncompressed_size == kEscaped && field + 8 <= at + 4 + length) {
                info->uncompressed_size = littleEndian(extra, field, 8);
                field += 8;
                mended = true;
            }
            if (info->compressed_size == kEscaped && field + 8 <= at + 4 + length) {
                info->compressed_size = littleEndian(extra, field, 8);
                mended = true;
            }
            return mended;
        }
        at += 4 + length;
    }
    return false;
}

// The current entry's directory information with its Zip64 sizes mended
// (see mendZip64Sizes); `extra` gets its extra field. `*mended`: the
// library's own sizes were not the entry's.
int currentEntryInfo(unzFile uf, unz_file_info64 *info, QByteArray *nameBuffer, QByteArray *extra,
                     bool *mended)
{
    QByteArray extraBuffer(kMaxNameBytes, '\0');
    const int err = unzGetCurrentFileInfo64(uf, info, nameBuffer ? nameBuffer->data() : nullptr,
                                            nameBuffer ? uLong(kMaxNameBytes) : 0,
                                            extraBuffer.data(), uLong(kMaxNameBytes), nullptr, 0);
    *mended = false;
    if (err != UNZ_OK)
        return err;
    *extra = extraBuffer.left(qsizetype(qMin<uLong>(info->size_file_extra, uLong(kMaxNameBytes))));
    if (info->size_file_extra <= uLong(kMaxNameBytes))
        *mended = mendZip64Sizes(info, *extra);
    return err;
}

// True when the archive's last end record closes the file: a record
// whose comment ends exactly at the file's end, whose central directory
// lies before it and starts with a directory entry. A cut archive fails
// here, also when an inner archive's end record lies in what is left,
// which the zip library would otherwise take for the archive's own.
bool endRecordClosesFile(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // the zip library says that it can't open it
    const qint64 size = file.size();
    const qint64 tailSize = qMin<qint64>(size, 22 + 0xFFFF);
    if (tailSize < 22 || !file.seek(size - tailSize)) {
        *why = kDamaged + QStringLiteral(": the file is too short for an archive");
        return false;
    }
    const QByteArray tail = file.read(tailSize);
    if (tail.size() != tailSize) {
        *why = file.errorString();
        return false;
    }
    qsizetype at = -1;
    for (qsizetype i = tail.size() - 22; i >= 0; --i) {
        if (tail.at(i) == 'P' && tail.at(i + 1) == 'K' && tail.at(i + 2) == 5 && tail.at(i + 3) == 6
            && i + 22 + qsizetype(littleEndian(tail, i + 20, 2)) == tail.size()) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        *why = kDamaged + QStringLiteral(": it does not end with its end record (it may be cut short)");
        return false;
    }
    const qint64 recordAt = size - tailSize + at;
    quint64 directorySize = littleEndian(tail, at + 12, 4);
    quint64 directoryOffset = littleEndian(tail, at + 16, 4);
    qint64 directoryEnd = recordAt;
    if (directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF
        || littleEndian(tail, at + 10, 2) == 0xFFFF) {
        // Zip64: the locator right before the record names the zip64 end
        // record, which holds the directory's size and place.
        QByteArray locator;
        if (recordAt >= 20 && file.seek(recordAt - 20))
            locator = file.read(20);
        QByteArray record;
        if (locator.size() == 20 && locator.startsWith(QByteArray("PK\x06\x07", 4))) {
            const qint64 recordOffset = qint64(littleEndian(locator, 8, 8));
            if (recordOffset >= 0 && recordOffset + 56 <= recordAt - 20 && file.seek(recordOffset))
                record = file.read(56);
            directoryEnd = recordOffset;
        }
        if (record.size() != 56 || !record.startsWith(QByteArray("PK\x06\x06", 4))) {
            *why = kDamaged + QStringLiteral(": its zip64 end record is missing");
            return false;
        }
        directorySize = littleEndian(record, 40, 8);
        directoryOffset = littleEndian(record, 48, 8);
    }
    if (directorySize > quint64(directoryEnd) || directoryOffset > quint64(directoryEnd) - directorySize) {
        *why = kDamaged + QStringLiteral(": its central directory lies outside the file");
        return false;
    }
    if (directorySize > 0) {
        QByteArray signature;
        if (file.seek(directoryEnd - qint64(directorySize)))
            signature = file.read(4);
        if (signature != QByteArray("PK\x01\x02", 4)) {
            *why = kDamaged + QStringLiteral(": its central directory is missing");
            return false;
        }
    }
    // An archive that starts with an entry has its directory where its own
    // offsets say; one found elsewhere is an inner archive's (data before
    // the entries, as a self-extracting stub puts there, starts otherwise).
    QByteArray start;
    if (file.seek(0))
        start = file.read(4);
    const qint64 shift = directoryEnd - qint64(directorySize) - qint64(directoryOffset);
    if (start == QByteArray("PK\x03\x04", 4) && shift != 0) {
        *why = kDamaged + QStringLiteral(": it does not end with its own end record (it may be cut short)");
        return false;
    }
    return true;
}

void changeFileDate(const QString &path, const tm_unz &date)
{
    struct tm t = {};
    t.tm_sec = int(date.tm_sec);
    t.tm_min = int(date.tm_min);
    t.tm_hour = int(date.tm_hour);
    t.tm_mday = int(date.tm_mday);
    t.tm_mon = int(date.tm_mon);
    t.tm_year = date.tm_year > 1900 ? int(date.tm_year) - 1900 : int(date.tm_year);
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

using DestinationPathPrivate::staysInside;

bool makeFolders(const QString &destination, const QString &relative)
{
    if (!staysInside(destination, relative))
        return false;
    return QDir().mkpath(destination + QLatin1Char('/') + relative);
}

int doExtractCurrentFile(unzFile uf, ExtractState &state)
{
    unz_file_info64 info = {};
    QByteArray nameBuffer(kMaxNameBytes + 1, '\0');
    QByteArray extra;
    bool sizesMended = false;
    int err = currentEntryInfo(uf, &info, &nameBuffer, &extra, &sizesMended);
    if (err != UNZ_OK) {
        log_assert(QStringLiteral("Error in zipfile in unzGetCurrentFileInfo: ")
                       + QString::fromUtf8(nameBuffer.constData()),
                   kEntryContext);
        return err;
    }
    if (info.size_filename > uLong(kMaxNameBytes) || info.size_file_extra > uLong(kMaxNameBytes))
        return UNZ_OK;
    const QByteArray nameBytes = nameBuffer.left(qsizetype(info.size_filename));
    QString rawName;
    QString guessedAs;
    const QString name = decodeZipName(nameBytes, extra, japaneseNames(), &rawName,
                                       int(info.version >> 8), &guessedAs);
    const QString fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);

    if (!state.wanted.isEmpty() && !state.wanted.contains(fileName.toLower()))
        return UNZ_OK;

    QString relative;
    if (!safeRelativePath(name, &relative)) {
        log_assert(QStringLiteral("Unsafe entry name in the zip archive: ") + name
                       + QStringLiteral(" in ") + state.archivePath,
                   kEntryContext);
        state.noteCause(QStringLiteral("the zip archive holds an unsafe entry name: ") + name);
        return kErrUnsafe;
    }
    if (state.report && relative != rawName && relative + QLatin1Char('/') != rawName)
        state.report->renamed.append({rawName, relative});
    if (state.report && !guessedAs.isEmpty())
        state.report->guessed.append({guessedAs, relative});

    const bool isFolder = fileName.isEmpty() || (info.external_fa & 0x10) || relative.isEmpty();
    if (isFolder) {
        if (!state.wanted.isEmpty() || relative.isEmpty())
            return UNZ_OK;
        if (state.flatten) {
            state.collectedFolders.append(relative + QLatin1Char('/'));
            return UNZ_OK;
        }
        if (!staysInside(state.destination, relative)) {
            log_assert(QStringLiteral("Unsafe entry name in the zip archive: ") + name
                           + QStringLiteral(" in ") + state.archivePath,
                       kEntryContext);
            state.noteCause(QStringLiteral("the zip archive holds an unsafe entry name: ") + name);
            return kErrUnsafe;
        }
        if (!makeFolders(state.destination, relative))
            log_assert(QStringLiteral("Can't create directory from the archive: ")
                           + state.destination,
                       kEntryContext);
        return UNZ_OK;
    }

    // The output path below the destination.
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString outRelative = relative;
    if (!state.wanted.isEmpty()) {
        outRelative = parts.last();
    } else if (state.flatten) {
        outRelative = parts.size() > 1 ? parts.at(parts.size() - 2) + QLatin1Char('/') + parts.last()
                                       : parts.last();
        if (parts.size() > 1 && !makeFolders(state.destination, parts.at(parts.size() - 2))
            && staysInside(state.destination, parts.at(parts.size() - 2)))
            log_assert(QStringLiteral("Can't create directory from the archive: ")
                           + state.destination,
                       kEntryContext);
    }
    if (!staysInside(state.destination, outRelative)) {
        log_assert(QStringLiteral("Unsafe entry name in the zip archive: ") + name
                       + QStringLiteral(" in ") + state.archivePath,
                   kEntryContext);
        state.noteCause(QStringLiteral("the zip archive holds an unsafe entry name: ") + name);
        return kErrUnsafe;
    }
    QString outPath = state.destination + QLatin1Char('/') + outRelative;
    // A second entry of a name this archive already wrote keeps both: it
    // gets a version number, and the report names it.
    if (state.written.contains(outPath)) {
        const QString versioned = DVCore::FileHandler::getVersionName(outPath);
        outPath = QFileInfo(outPath).absolutePath() + QLatin1Char('/') + versioned;
        if (state.report) {
            const qsizetype cut = outRelative.lastIndexOf(QLatin1Char('/'));
            state.report->renamed.append(
                {rawName, (cut < 0 ? QString() : outRelative.left(cut + 1)) + versioned});
        }
    }

    // An encrypted entry needs the password; one that does not match the
    // header's check byte is refused before anything is written. Such an
    // entry is read raw and deciphered and inflated here (see ZipCrypto).
    const bool encrypted = (info.flag & 0x1) != 0;
    if (encrypted && !state.usePassword) {
        log_assert(QStringLiteral("Error with zipfile in unzOpenCurrentFilePassword"),
                   kEntryContext);
        state.noteCause(QStringLiteral("the zip archive is protected by a password"));
        return kErrOpen;
    }
    // An entry whose Zip64 sizes the library missed is read raw as well,
    // and no further than its real compressed size.
    const bool readRaw = encrypted || sizesMended;
    quint64 compressedLeft = info.compressed_size;
    int method = 0;
    int level = 0;
    err = readRaw ? unzOpenCurrentFile2(uf, &method, &level, 1) : unzOpenCurrentFile(uf);
    if (err == UNZ_OK && readRaw && method != 0 && method != Z_DEFLATED) {
        unzCloseCurrentFile(uf);
        err = kErrOpen;
    }
    // The library reads ahead by its buffer's size within the compressed
    // size it holds, which for such an entry runs past the archive's end:
    // its data is read here, from where the library found it.
    int dataFd = -1;
    quint64 dataAt = 0;
    if (err == UNZ_OK && sizesMended) {
        dataAt = unzGetCurrentFileZStreamPos64(uf);
        dataFd = ::open(QFile::encodeName(state.archivePath).constData(), O_RDONLY | O_CLOEXEC);
        if (dataFd < 0) {
            unzCloseCurrentFile(uf);
            err = kErrOpen;
        }
    }
    const auto closeData = qScopeGuard([&] {
        if (dataFd >= 0)
            ::close(dataFd);
    });
    // Reads at most `wanted` bytes of the entry's data; the count, 0 at its
    // end, or a negative failure.
    const auto readData = [&](char *into, unsigned wanted) -> int {
        if (dataFd < 0)
            return unzReadCurrentFile(uf, into, wanted);
        for (;;) {
            const ssize_t n = ::pread(dataFd, into, wanted, off_t(dataAt));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return UNZ_ERRNO;
            dataAt += quint64(n);
            return int(n);
        }
    };
    std::optional<ZipCrypto> crypto;
    if (err == UNZ_OK && encrypted) {
        QByteArray header(12, '\0');
        bool accepted = (method == 0 || method == Z_DEFLATED) && compressedLeft >= 12
            && readData(header.data(), 12) == 12;
        compressedLeft -= qMin<quint64>(compressedLeft, 12);
        if (accepted) {
            crypto.emplace(state.password);
            crypto->decrypt(header.data(), header.size());
            // With a data descriptor (bit 3) the check byte is the high byte
            // of the time, else the high byte of the CRC.
            const quint8 check = (info.flag & 0x8) ? quint8((info.dosDate >> 8) & 0xFF)
                                                   : quint8((info.crc >> 24) & 0xFF);
            accepted = quint8(header.at(11)) == check;
        }
        if (!accepted) {
            unzCloseCurrentFile(uf);
            err = kErrOpen;
        }
    }
    if (err != UNZ_OK) {
        log_assert(QStringLiteral("Error with zipfile in unzOpenCurrentFilePassword"),
                   kEntryContext);
        state.noteCause(encrypted ? QStringLiteral("the password does not open the zip archive")
                                  : kDamaged + QStringLiteral(": an entry can't be read: ") + name);
        return kErrOpen;
    }

    // The entry is written under a new hidden name of its own beside its
    // place and renamed over it only once complete and checked: a failed
    // entry never truncates or removes a file of its name, and leaves no
    // half-written file behind.
    const QString outFolder = QFileInfo(outPath).absolutePath();
    if (!QFileInfo(outFolder).isDir())
        QDir().mkpath(outFolder); // checked above to stay inside the destination
    QByteArray tempBytes;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tempBytes = QFile::encodeName(
            outFolder + QStringLiteral("/.~#~zip")
            + QString::number(QRandomGenerator::system()->generate64(), 16));
        fd = ::open(tempBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        log_assert(QStringLiteral("Error opening file: ") + outPath, kEntryContext);
        state.noteDiskError(error);
        state.noteCause(QStringLiteral("can't create file '%1': %2").arg(outPath, systemError(error)));
        unzCloseCurrentFile(uf);
        return kErrOpen;
    }

    uLong crc = crc32(0L, Z_NULL, 0);
    qint64 size = 0;
    // Writes extracted bytes within the limit; UNZ_OK or the failure.
    auto output = [&](const char *data, qint64 n) {
        state.bytesWritten += n;
        if (state.bytesWritten > state.limits.maxBytes) {
            state.noteLimit(kEntryContext);
            return kErrLimit;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(n));
        size += n;
        qint64 done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd, data + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const int code = w < 0 ? errno : ENOSPC;
                const QString error = systemError(code);
                log_assert(QStringLiteral("Error in writing extracted file: ") + error,
                           kEntryContext);
                state.noteDiskError(code);
                state.noteCause(QStringLiteral("the extracted file '%1' can't be written: %2")
                                    .arg(outPath, error));
                return int(UNZ_ERRNO);
            }
            done += w;
            state.reservation.written(w);
        }
        return int(UNZ_OK);
    };

    z_stream stream = {};
    const bool inflating = readRaw && method == Z_DEFLATED;
    bool streamEnded = !inflating;
    if (inflating)
        inflateInit2(&stream, -MAX_WBITS);
    char buffer[kChunk];
    char inflated[kChunk];
    int result = UNZ_OK;
    while (result == UNZ_OK) {
        const unsigned wanted = readRaw ? unsigned(qMin<quint64>(compressedLeft, quint64(kChunk)))
                                        : unsigned(kChunk);
        if (wanted == 0)
            break;
        const int n = readData(buffer, wanted);
        if (n < 0) {
            result = n; // bad data or a wrong password: nothing to report
            break;
        }
        if (n == 0)
            break;
        compressedLeft -= qMin<quint64>(compressedLeft, quint64(n));
        if (!readRaw) {
            result = output(buffer, n);
            continue;
        }
        if (encrypted)
            crypto->decrypt(buffer, n);
        if (!inflating) {
            result = output(buffer, n);
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef *>(buffer);
        stream.avail_in = uInt(n);
        // Until the input is used up and inflate holds nothing more.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(inflated);
            stream.avail_out = kChunk;
            const int z = inflate(&stream, Z_NO_FLUSH);
            if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR) {
                result = Z_DATA_ERROR;
                break;
            }
            if (z == Z_BUF_ERROR)
                break; // nothing more to do with this input
            streamEnded = z == Z_STREAM_END;
            result = output(inflated, kChunk - qint64(stream.avail_out));
        } while (result == UNZ_OK && !streamEnded
                 && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    if (result == UNZ_OK && !streamEnded)
        result = Z_DATA_ERROR; // the deflated data is cut short
    if (inflating)
        inflateEnd(&stream);
    if (::close(fd) != 0 && result == UNZ_OK) {
        const int code = errno;
        const QString error = systemError(code);
        log_assert(QStringLiteral("Error in writing extracted file: ") + error, kEntryContext);
        state.noteDiskError(code);
        state.noteCause(
            QStringLiteral("the extracted file '%1' can't be written: %2").arg(outPath, error));
        result = UNZ_ERRNO;
    }
    if (result != UNZ_OK) {
        state.noteCause(encrypted ? QStringLiteral("the password does not open the zip archive")
                                  : kDamaged + QStringLiteral(": the data of '%1' can't be read").arg(name));
        ::unlink(tempBytes.constData());
        unzCloseCurrentFile(uf);
        return result;
    }
    err = unzCloseCurrentFile(uf); // checks the CRC of what was read
    if (err == UNZ_OK && readRaw && (crc != info.crc || quint64(size) != info.uncompressed_size))
        err = UNZ_CRCERROR; // a raw read checks nothing itself
    if (err != UNZ_OK) {
        log_assert(QStringLiteral("Error with zipfile in unzCloseCurrentFile"), kEntryContext);
        state.noteCause(encrypted ? QStringLiteral("the password does not open the zip archive")
                                  : kDamaged + QStringLiteral(": the data of '%1' fails its check").arg(name));
        ::unlink(tempBytes.constData());
        return err;
    }
    changeFileDate(QFile::decodeName(tempBytes), info.tmu_date);
    if (std::rename(tempBytes.constData(), QFile::encodeName(outPath).constData()) != 0) {
        state.noteCause(QStringLiteral("can't create file '%1': %2").arg(outPath, systemError(errno)));
        log_assert(QStringLiteral("Error opening file: ") + outPath, kEntryContext);
        ::unlink(tempBytes.constData());
        return kErrOpen;
    }
    state.written.insert(outPath);
    ++state.extracted;
    return UNZ_OK;
}

int doExtract(unzFile uf, ExtractState &state)
{
    unz_global_info64 global = {};
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK) {
        log_assert(QStringLiteral("Error with zipfile in unzGetGlobalInfo"), kLoopContext);
        global.number_entry = 0;
    }
    if (qint64(global.number_entry) > state.limits.maxEntries) {
        log_assert(QStringLiteral("Zip archive exceeds the extraction limit of %1 entries: ")
                           .arg(state.limits.maxEntries)
                       + state.archivePath,
                   kLoopContext);
        state.noteCause(QStringLiteral("the zip archive holds more than %1 entries, the limit of "
                                       "its extraction")
                            .arg(state.limits.maxEntries));
        return kErrLimit;
    }
    // What the directory says the entries hold: an archive that declares
    // more than may be written is refused before anything is written (the
    // bound while writing still holds for one whose sizes lie).
    quint64 declared = 0;
    if (state.wanted.isEmpty()) {
        for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
            unz_file_info64 info = {};
            QByteArray extra;
            bool mended = false;
            if (currentEntryInfo(uf, &info, nullptr, &extra, &mended) != UNZ_OK)
                break;
            // Summed whole (the entries are bounded), so that the disk's
            // bound is judged before the limit's, saturating.
            declared = info.uncompressed_size > ~quint64(0) - declared
                ? ~quint64(0)
                : declared + info.uncompressed_size;
            if (i + 1 < global.number_entry && unzGoToNextFile(uf) != UNZ_OK)
                break;
        }
        if (unzGoToFirstFile(uf) != UNZ_OK && global.number_entry > 0) {
            log_assert(QStringLiteral("Error with zipfile in unzGoToFirstFile"), kLoopContext);
            state.noteCause(kDamaged + QStringLiteral(": its central directory can't be read"));
            return UNZ_BADZIPFILE;
        }
    }
    // The disk keeps a reserve, and what other extractions under way still
    // will write there is theirs: an archive that would fill it stops
    // first. One that fits the disk but not its free space now may pass
    // once the others are done or room is back.
    const qint64 limit = state.limits.maxBytes;
    const qint64 toWrite =
        qint64(qMin<quint64>(declared, quint64(std::numeric_limits<qint64>::max())));
    qint64 usable = -1;
    const qint64 others = ExtractionSpace::reservedOn(state.destination);
    const ExtractionSpace::Fit fit =
        ExtractionSpace::reserve(state.destination, toWrite, &state.reservation, &usable);
    if (fit != ExtractionSpace::Fit::Unknown && usable < state.limits.maxBytes) {
        state.limits.maxBytes = qMax<qint64>(usable, 0);
        state.boundByDisk = true;
    }
    if (fit == ExtractionSpace::Fit::WaitsForRoom && toWrite <= limit) {
        const QString cause = others > 0
            ? QStringLiteral("the zip archive unpacks to %1 bytes, more than the disk has free "
                             "beside the %2 bytes that other extractions under way still will write")
                  .arg(toWrite)
                  .arg(others)
            : QStringLiteral("the zip archive unpacks to %1 bytes, more than the %2 bytes the disk "
                             "has free now")
                  .arg(toWrite)
                  .arg(qMax<qint64>(usable, 0));
        // The full place is the destination's disk, not the archive's.
        log_assert(cause + QStringLiteral(": ") + state.archivePath + QStringLiteral(" into ")
                       + state.destination,
                   kLoopContext);
        const bool first = state.report && state.report->cause.isEmpty();
        state.noteDiskCause(cause);
        state.noteCause(cause);
        if (first)
            state.report->waitForRoom = true;
        return kErrLimit;
    }
    if (declared > quint64(state.limits.maxBytes)) {
        state.noteLimit(kLoopContext);
        return kErrLimit;
    }
    int result = UNZ_OK;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        result = doExtractCurrentFile(uf, state);
        if (result != UNZ_OK)
            break;
        if (i + 1 < global.number_entry) {
            result = unzGoToNextFile(uf);
            if (result != UNZ_OK) {
                log_assert(QStringLiteral("Error with zipfile in unzGoToNextFile"), kLoopContext);
                state.noteCause(kDamaged + QStringLiteral(": its central directory can't be read"));
                break;
            }
        }
    }
    if (result == UNZ_OK && !state.collectedFolders.isEmpty()) {
        QStringList folders = state.collectedFolders;
        std::stable_sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
            return a.size() < b.size();
        });
        for (int i = 0; i < folders.size(); ++i) {
            bool hasInner = false;
            for (int j = i + 1; j < folders.size() && !hasInner; ++j)
                hasInner = folders.at(j).startsWith(folders.at(i));
            if (hasInner)
                continue;
            QString leaf = folders.at(i);
            leaf.chop(1);
            leaf = leaf.mid(leaf.lastIndexOf(QLatin1Char('/')) + 1);
            if (!makeFolders(state.destination, leaf))
                log_assert(QStringLiteral("Can't create directory from the archive: ")
                               + state.destination,
                           kEntryContext);
        }
    }
    return result;
}

// Merges every companion of the destination into its item: the one beside
// it, then the one under "__MACOSX"; then "__MACOSX" goes.
void removeAppleDoubles(const QString &destination)
{
    const QString macosx = destination + QStringLiteral("/__MACOSX");
    QStringList queue{destination};
    while (!queue.isEmpty()) {
        const QString folder = queue.takeFirst();
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &info : entries) {
            const QString path = info.absoluteFilePath();
            if (path == macosx)
                continue;
            DVCore::AppleDouble::joinAppleDouble(path, DVCore::AppleDouble::getDotUnderScore(path));
            DVCore::AppleDouble::joinAppleDouble(
                path, DVCore::AppleDouble::getDotUnderScoreMACOSX(path, destination));
            if (info.isDir() && !info.isSymLink())
                queue.append(path);
        }
    }
    if (QFileInfo(macosx).isDir() && !QFileInfo(macosx).isSymLink())
        DVCore::FileHandler::remove(macosx, false);
}

bool extract(const QString &archivePath, const QStringList &wanted, const QString &destination,
             bool usePassword, const QString &password, bool flatten, ZipHelper::Report *report)
{
    QString damage;
    if (!endRecordClosesFile(archivePath, &damage)) {
        log_assert(QStringLiteral("Can't open zip archive: ") + archivePath + QStringLiteral(": ")
                       + damage,
                   QStringLiteral("ZipHelper::extractFiles"));
        if (report && report->cause.isEmpty())
            report->cause = damage;
        return false;
    }
    unzFile uf = unzOpen64(QFile::encodeName(archivePath).constData());
    if (!uf) {
        log_assert(QStringLiteral("Can't open zip archive: ") + archivePath,
                   QStringLiteral("ZipHelper::extractFiles"));
        if (report && report->cause.isEmpty()) {
            QFile probe(archivePath);
            report->cause = probe.open(QIODevice::ReadOnly)
                ? QStringLiteral("the file is not a zip archive, or it is damaged")
                : probe.errorString();
        }
        return false;
    }
    ExtractState state;
    state.report = report;
    state.archivePath = archivePath;
    state.destination = QDir::cleanPath(QDir(destination).absolutePath());
    for (const QString &name : wanted)
        state.wanted.append(name.toLower());
    state.flatten = flatten;
    state.usePassword = usePassword;
    state.password = password.toLocal8Bit();
    state.limits = ZipHelper::extractionLimits();

    int result = doExtract(uf, state);
    if (!wanted.isEmpty() && result == UNZ_OK && state.extracted == 0)
        result = UNZ_END_OF_LIST_OF_FILE;
    unzCloseCurrentFile(uf);
    unzClose(uf);
    removeAppleDoubles(state.destination);
    return result == UNZ_OK;
}

} // namespace

namespace ZipHelperPrivate {

QByteArray encodeZipName(const QString &name, bool japanese)
{
    const QString local = Tamsel::Encode::normalizeFilepathForLocal(name);
    return japanese ? Tamsel::Encode::toShiftJis(local) : local.toUtf8();
}

QByteArray createExtraField(const QString &name, bool japanese)
{
    // The system's name field, as a standard extra block: id bytes D3 D7,
    // a 2-byte little-endian length, the byte-order mark and, in the
    // Japanese environment, the name in UTF-8.
    QByteArray data("\xEF\xBB\xBF", 3);
    if (japanese)
        data += Tamsel::Encode::normalizeFilepathForLocal(name).toUtf8();
    QByteArray field;
    field.append(char(0xD3));
    field.append(char(0xD7));
    field.append(char(data.size() & 0xFF));
    field.append(char((data.size() >> 8) & 0xFF));
    field += data;
    if (japanese) {
        // The Shift-JIS name bytes get the Info-ZIP Unicode path block, which
        // other tools read: version 1, the CRC-32 of the name bytes, UTF-8.
        const QByteArray nameBytes = encodeZipName(name, true);
        const QByteArray utf8 = Tamsel::Encode::normalizeFilepathForLocal(name).toUtf8();
        const quint32 crc = quint32(
            crc32(0L, reinterpret_cast<const Bytef *>(nameBytes.constData()), uInt(nameBytes.size())));
        const qsizetype length = 5 + utf8.size();
        field.append(char(0x75));
        field.append(char(0x70));
        field.append(char(length & 0xFF));
        field.append(char((length >> 8) & 0xFF));
        field.append(char(1));
        for (int shift = 0; shift < 32; shift += 8)
            field.append(char((crc >> shift) & 0xFF));
        field += utf8;
    }
    return field;
}

NameField parseExtraField(const QByteArray &extra, QString *name)
{
    const qint64 size = extra.size();
    const auto byte = [&](qint64 at) { return quint8(extra.at(qsizetype(at))); };
    const auto bomAt = [&](qint64 at) {
        return at + 3 <= size && byte(at) == 0xEF && byte(at + 1) == 0xBB && byte(at + 2) == 0xBF;
    };
    const auto found = [&](qint64 at, qint64 length) {
        const QByteArray text = extra.mid(qsizetype(at), qsizetype(length));
        if (name)
            *name = QString::fromUtf8(text);
        return text.isEmpty() ? NameField::BomOnly : NameField::Name;
    };
    qint64 pos = 0;
    while (pos + 4 <= size) {
        const qint64 length = qint64(byte(pos + 2)) | (qint64(byte(pos + 3)) << 8);
        if (byte(pos) == 0xD3 && byte(pos + 1) == 0xD7) {
            // Archives of older versions: a 4-byte big-endian length, the
            // field then being the whole extra field.
            if (pos + 6 <= size) {
                const qint64 old = (qint64(byte(pos + 2)) << 24) | (qint64(byte(pos + 3)) << 16)
                    | (qint64(byte(pos + 4)) << 8) | qint64(byte(pos + 5));
                if (old >= 3 && pos + 6 + old <= size && bomAt(pos + 6))
                    return found(pos + 9, old - 3);
            }
            if (length >= 3 && pos + 4 + length <= size && bomAt(pos + 4))
                return found(pos + 7, length - 3);
        }
        if (pos + 4 + length > size)
            return NameField::None;
        pos += 4 + length;
    }
    return NameField::None;
}

// The Info-ZIP Unicode path block (0x7075) when it belongs to these name
// bytes (its CRC-32 matches them); empty otherwise.
QString unicodePathField(const QByteArray &extra, const QByteArray &nameBytes)
{
    const qint64 size = extra.size();
    const auto byte = [&](qint64 at) { return quint8(extra.at(qsizetype(at))); };
    qint64 pos = 0;
    while (pos + 4 <= size) {
        const qint64 length = qint64(byte(pos + 2)) | (qint64(byte(pos + 3)) << 8);
        if (pos + 4 + length > size)
            return QString();
        if (byte(pos) == 0x75 && byte(pos + 1) == 0x70 && length > 5 && byte(pos + 4) == 1) {
            quint32 crc = 0;
            for (int i = 3; i >= 0; --i)
                crc = (crc << 8) | byte(pos + 5 + i);
            const quint32 actual = quint32(crc32(
                0L, reinterpret_cast<const Bytef *>(nameBytes.constData()), uInt(nameBytes.size())));
            const QByteArray utf8 = extra.mid(qsizetype(pos + 9), qsizetype(length - 5));
            if (crc == actual && Tamsel::Encode::isValidUtf8(utf8))
                return QString::fromUtf8(utf8);
        }
        pos += 4 + length;
    }
    return QString();
}

QString decodeZipName(const QByteArray &nameBytes, const QByteArray &extra, bool japanese,
                      QString *given, int madeByHost, QString *guessedAs)
{
    QString name;
    QString guessed;
    const NameField field = parseExtraField(extra, &name);
    if (field == NameField::BomOnly) {
        name = QString::fromUtf8(nameBytes);
    } else if (field == NameField::None) {
        const QString unicode = unicodePathField(extra, nameBytes);
        if (!unicode.isEmpty()) {
            name = unicode;
        } else if (Tamsel::Encode::isValidUtf8(nameBytes)) {
            name = QString::fromUtf8(nameBytes);
        } else if (japanese) {
            name = Tamsel::Encode::fromShiftJis(nameBytes);
            guessed = QStringLiteral("Shift-JIS");
        } else if (madeByHost == 0 || madeByHost == 6 || madeByHost == 10 || madeByHost == 14) {
            name = Tamsel::Encode::fromIbm437(nameBytes);
            guessed = QStringLiteral("IBM 437");
        } else {
            name = Tamsel::Encode::fromMacRoman(nameBytes);
            guessed = QStringLiteral("Mac Roman");
        }
    }
    if (given)
        *given = name;
    if (guessedAs)
        *guessedAs = guessed;
    name = Tamsel::Encode::normalizeFilepathForLocal(name);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

bool safeRelativePath(const QString &entryName, QString *relative)
{
    return DestinationPathPrivate::relativeBelow(entryName, relative);
}

quint32 dosDateTime(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1980) { // the earliest time the format holds
        year = 1980;
        month = 1;
        day = 1;
        hour = minute = second = 0;
    }
    const quint32 date = (quint32(year - 1980) << 9) | (quint32(month) << 5) | quint32(day);
    const quint32 time = (quint32(hour) << 11) | (quint32(minute) << 5) | quint32(second / 2);
    return (date << 16) | time;
}

quint32 externalAttributes(const QString &path)
{
    const QFileInfo info(path);
    quint32 attributes = 0x01000000;
    if (info.isWritable())
        attributes |= 0x00800000;
    else
        attributes |= 0x00000001;
    if (info.fileName().startsWith(QLatin1Char('.')))
        attributes |= 0x00000002;
    if (info.isDir())
        attributes |= 0x00000010 | 0x40000000;
    else
        attributes |= 0x80000000;
    if (info.isExecutable())
        attributes |= 0x00400000;
    return attributes;
}

bool encryptionHeaderMatches(const QByteArray &header12, const QByteArray &password,
                             quint8 checkByte)
{
    if (header12.size() != 12)
        return false;
    QByteArray header = header12;
    ZipCrypto crypto(password);
    crypto.decrypt(header.data(), header.size());
    return quint8(header.at(11)) == checkByte;
}

} // namespace ZipHelperPrivate

bool ZipHelper::compressItem(const QString &itemPath, const QString &archivePath,
                             bool usePassword, const QString &password, int level,
                             const QString &rootName, Report *report)
{
    const QFileInfo info(itemPath);
    if (!info.exists()) {
        log_assert(QStringLiteral("Item doesn't exist: ") + itemPath,
                   QStringLiteral("ZipHelper::compressItem"));
        return false;
    }
    if (info.isDir())
        return addDirToZip(itemPath, archivePath, usePassword, password, level, false, rootName,
                           report);
    return addFilesToZip({info.absoluteFilePath()}, archivePath, info.absolutePath(),
                         usePassword, password, level, rootName, report);
}

bool ZipHelper::compressFolderContents(const QString &folderPath, const QString &archivePath,
                                       bool usePassword, const QString &password, int level)
{
    if (!QFileInfo(folderPath).isDir()) {
        log_assert(QStringLiteral("Folder doesn't exist: ") + folderPath,
                   QStringLiteral("ZipHelper::compressFolderContents"));
        return false;
    }
    return addDirToZip(folderPath, archivePath, usePassword, password, level, true, QString(),
                       nullptr);
}

bool ZipHelper::extractFiles(const QString &archivePath, const QString &destination,
                             bool usePassword, const QString &password, bool flatten,
                             Report *report)
{
    return extract(archivePath, QStringList(), destination, usePassword, password, flatten,
                   report);
}

bool ZipHelper::extractFiles(const QString &archivePath, const QStringList &wantedNames,
                             const QString &destination, bool usePassword,
                             const QString &password)
{
    if (wantedNames.isEmpty()) {
        log_assert(QStringLiteral("No file names to extract from the zip archive: ") + archivePath,
                   QStringLiteral("ZipHelper::extractFiles"));
        return false;
    }
    return extract(archivePath, wantedNames, destination, usePassword, password, false, nullptr);
}

ZipHelper::Limits ZipHelper::extractionLimits()
{
    QMutexLocker locker(&s_limitsMutex);
    return s_limits;
}

void ZipHelper::setExtractionLimits(const Limits &limits)
{
    QMutexLocker locker(&s_limitsMutex);
    s_limits = limits;
}

ExtractionSpace::Reservation::~Reservation()
{
    release();
}

void ExtractionSpace::Reservation::written(qint64 bytes)
{
    const qint64 back = qBound<qint64>(0, bytes, m_left);
    if (back == 0)
        return;
    SpaceAccount &account = spaceAccount();
    QMutexLocker locker(&account.mutex);
    m_left -= back;
    account.reserved[m_device] -= back;
    account.givenBack[m_device] += back;
    if (account.reserved.value(m_device) <= 0)
        account.reserved.remove(m_device);
}

void ExtractionSpace::Reservation::release()
{
    if (m_left <= 0)
        return;
    SpaceAccount &account = spaceAccount();
    QMutexLocker locker(&account.mutex);
    account.reserved[m_device] -= m_left;
    if (account.reserved.value(m_device) <= 0)
        account.reserved.remove(m_device);
    m_left = 0;
}

ExtractionSpace::Fit ExtractionSpace::reserve(const QString &folder, qint64 bytes,
                                              Reservation *reservation, qint64 *usable)
{
    if (usable)
        *usable = -1;
    if (reservation)
        reservation->release();
    quint64 device = 0;
    if (!deviceOf(folder, &device))
        return Fit::Unknown;
    SpaceAccount &account = spaceAccount();
    qint64 givenBefore = 0;
    {
        QMutexLocker locker(&account.mutex);
        givenBefore = account.givenBack.value(device);
    }
    // Read without the lock (a file system call); bytes written and given
    // back meanwhile are taken as gone from the free space, whether or not
    // the reading saw them go.
    struct statvfs disk;
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return Fit::Unknown;
    const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);

    QMutexLocker locker(&account.mutex);
    const qint64 available =
        qMax<qint64>(0, free - (account.givenBack.value(device) - givenBefore));
    const qint64 keep = qMin<qint64>(available / 10, qint64(256) << 20);
    const qint64 others = account.reserved.value(device);
    const qint64 room = qMax<qint64>(0, available - keep - others);
    if (usable)
        *usable = room;
    const qint64 wanted = qMax<qint64>(0, bytes);
    if (wanted <= room) {
        if (reservation && wanted > 0) {
            account.reserved[device] += wanted;
            reservation->m_device = device;
            reservation->m_left = wanted;
        }
        return Fit::Fits;
    }
    const qint64 size = qint64(disk.f_blocks) * qint64(disk.f_frsize);
    const qint64 sizeKeep = qMin<qint64>(size / 10, qint64(256) << 20);
    return wanted <= size - sizeKeep ? Fit::WaitsForRoom : Fit::TooLarge;
}

qint64 ExtractionSpace::reservedOn(const QString &folder)
{
    quint64 device = 0;
    if (!deviceOf(folder, &device))
        return 0;
    SpaceAccount &account = spaceAccount();
    QMutexLocker locker(&account.mutex);
    return account.reserved.value(device);
}
