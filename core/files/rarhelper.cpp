#include "core/files/rarhelper.h"
#include "core/files/rarhelper_p.h"
#include "core/files/ziphelper.h"
#include "core/files/ziphelper_p.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace RarHelperPrivate;

namespace {

const QString kContext = QStringLiteral("RarHelper::extractFiles");

QMutex s_limitsMutex; // guards s_limits
RarHelper::Limits s_limits;

// ---------------------------------------------------------------------------
// Header scan

const QByteArray kRar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray kRar5Signature("Rar!\x1A\x07\x01\x00", 8);
// A self-extracting archive keeps its signature behind the program stub.
constexpr qint64 kSfxSearchBytes = qint64(1) << 20;
// RAR 5 caps a header at 2 MiB.
constexpr qint64 kMaxRar5Header = qint64(2) << 20;

QByteArray readAt(QIODevice *device, qint64 pos, qint64 size)
{
    if (pos < 0 || size < 0 || !device->seek(pos))
        return QByteArray();
    return device->read(size);
}

quint32 le16(const QByteArray &b, int at)
{
    return quint32(quint8(b.at(at))) | (quint32(quint8(b.at(at + 1))) << 8);
}

quint32 le32(const QByteArray &b, int at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// A RAR 5 variable-length integer: seven bits a byte, low bits first.
bool readVint(const QByteArray &b, int *pos, quint64 *value)
{
    quint64 result = 0;
    for (int shift = 0; shift < 70 && *pos < b.size(); shift += 7) {
        const quint8 byte = quint8(b.at((*pos)++));
        result |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            *value = result;
            return true;
        }
    }
    return false;
}

// The blocks follow each other; each one's size is at least that of its
// header, so the walk ends at the end of the device.
void scanRar4(QIODevice *device, RarHeaderInfo &info)
{
    bool seenFile = false;
    QByteArray previousName; // the name field of the file header before
    qint64 pos = info.signatureOffset + kRar4Signature.size();
    for (;;) {
        const QByteArray head = readAt(device, pos, 7);
        if (head.size() < 7)
            return;
        const quint8 type = quint8(head.at(2));
        const quint32 flags = le16(head, 3);
        const quint32 size = le16(head, 5);
        if (size < 7)
            return;
        qint64 next = pos + size;
        switch (type) {
        case 0x73: // archive header
            if (flags & 0x0080) {
                info.headersEncrypted = true;
                return;
            }
            if (flags & 0x0002) {
                // RAR 2.x: the comment block is part of the archive header.
                const QByteArray comment = readAt(device, pos + 13, 9);
                if (comment.size() == 9 && quint8(comment.at(2)) == 0x75) {
                    info.hasComment = true;
                    info.commentSize = le16(comment, 7);
                }
            }
            break;
        case 0x75: { // a comment block of its own
            const QByteArray comment = readAt(device, pos, 9);
            if (comment.size() == 9 && !seenFile) {
                info.hasComment = true;
                info.commentSize = le16(comment, 7);
            }
            break;
        }
        case 0x74:   // file
        case 0x7A: { // service block; the archive comment is named "CMT"
            const QByteArray block = readAt(device, pos, size);
            if (block.size() < 32)
                return;
            const bool large = flags & 0x0100;
            if (large && block.size() < 40)
                return;
            quint64 packed = le32(block, 7);
            quint64 unpacked = le32(block, 11);
            if (large) {
                packed |= quint64(le32(block, 32)) << 32;
                unpacked |= quint64(le32(block, 36)) << 32;
            }
            if (packed > quint64(std::numeric_limits<qint64>::max() / 2))
                return;
            next += qint64(packed);
            if (type == 0x74) {
                if (!seenFile)
                    info.firstFileOffset = pos;
                seenFile = true;
                RarFileHeader file;
                const int nameAt = large ? 40 : 32;
                const QByteArray name = block.mid(nameAt, int(le16(block, 26)));
                file.blockOffset = pos;
                file.repeatsName = info.files.size() > 0 && name == previousName && !(flags & 0x0001);
                previousName = name;
                const bool split = flags & 0x0003; // continued from or in another volume
                const bool folder = (flags & 0x00E0) == 0x00E0;
                file.unpackedSize = (large || unpacked != 0xFFFFFFFFu) ? qint64(unpacked) : -1;
                file.crc = le32(block, 16);
                file.hasCrc = !split && !folder;
                file.encrypted = flags & 0x0004;
                file.hostOs = quint8(block.at(15));
                file.unicodeName = flags & 0x0200;
                info.files.append(file);
            } else if (!seenFile) {
                const int nameAt = large ? 40 : 32;
                if (block.mid(nameAt, int(le16(block, 26))) == "CMT") {
                    info.hasComment = true;
                    info.commentSize = qint64(unpacked);
                }
            }
            break;
        }
        case 0x7B: // end of the archive
            return;
        default:
            if (flags & 0x8000) {
                const QByteArray add = readAt(device, pos + 7, 4);
                if (add.size() < 4)
                    return;
                next += le32(add, 0);
            }
            break;
        }
        pos = next;
    }
}

// True when the extra area at the end of a RAR 5 file header holds a file
// encryption record (type 1).
bool hasEncryptionRecord(const QByteArray &header, quint64 extraSize)
{
    if (extraSize == 0 || extraSize > quint64(header.size()))
        return false;
    const QByteArray extra = header.right(qsizetype(extraSize));
    int p = 0;
    while (p < extra.size()) {
        quint64 size = 0;
        if (!readVint(extra, &p, &size) || size == 0 || size > quint64(extra.size() - p))
            return false;
        const int end = p + int(size);
        quint64 type = 0;
        if (!readVint(extra, &p, &type))
            return false;
        if (type == 1)
            return true;
        p = end; // size > 0: the walk moves on
    }
    return false;
}

void scanRar5(QIODevice *device, RarHeaderInfo &info)
{
    bool seenFile = false;
    qint64 pos = info.signatureOffset + kRar5Signature.size();
    for (;;) {
        const QByteArray start = readAt(device, pos, 4 + 3); // CRC, header size
        int at = 4;
        quint64 headerSize = 0;
        if (!readVint(start, &at, &headerSize) || headerSize == 0
            || headerSize > quint64(kMaxRar5Header))
            return;
        const QByteArray header = readAt(device, pos + at, qint64(headerSize));
        if (header.size() != qsizetype(headerSize))
            return;
        int p = 0;
        quint64 type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!readVint(header, &p, &type) || !readVint(header, &p, &flags))
            return;
        if ((flags & 0x1) && !readVint(header, &p, &extraSize))
            return;
        if ((flags & 0x2) && !readVint(header, &p, &dataSize))
            return;
        if (dataSize > quint64(std::numeric_limits<qint64>::max() / 2))
            return;
        switch (type) {
        case 4: // archive encryption header: every later header is encrypted
            info.headersEncrypted = true;
            return;
        case 2:   // file
        case 3: { // service header; the archive comment is named "CMT"
            quint64 fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0,
                    nameSize = 0;
            if (!readVint(header, &p, &fileFlags) || !readVint(header, &p, &unpacked)
                || !readVint(header, &p, &attributes))
                return;
            if (fileFlags & 0x2)
                p += 4; // modification time
            quint32 crc = 0;
            if (fileFlags & 0x4) {
                if (p + 4 > header.size())
                    return;
                crc = le32(header, p);
                p += 4;
            }
            if (!readVint(header, &p, &compression) || !readVint(header, &p, &host)
                || !readVint(header, &p, &nameSize) || nameSize > quint64(header.size()))
                return;
            if (type == 2) {
                seenFile = true;
                RarFileHeader file;
                const bool split = flags & 0x18; // continued from or in another volume
                file.unpackedSize = (fileFlags & 0x8) ? -1 : qint64(unpacked);
                file.crc = crc;
                file.hasCrc = (fileFlags & 0x4) && !(fileFlags & 0x1) && !split;
                file.encrypted = hasEncryptionRecord(header, extraSize);
                info.files.append(file);
            } else if (!seenFile && header.mid(p, qsizetype(nameSize)) == "CMT") {
                info.hasComment = true;
                info.commentSize = qint64(unpacked);
            }
            break;
        }
        case 5: // end of the archive
            return;
        default:
            break;
        }
        pos += at + qint64(headerSize) + qint64(dataSize);
    }
}

// ---------------------------------------------------------------------------
// Extraction

// Makes libarchive's name conversions of this thread work in UTF-8, so that
// Unicode names come out whole whatever the process's locale is.
class Utf8NamesScope
{
public:
    Utf8NamesScope()
        : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr)))
    {
        if (m_locale)
            m_previous = uselocale(m_locale);
    }
    ~Utf8NamesScope()
    {
        if (m_locale) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    Utf8NamesScope(const Utf8NamesScope &) = delete;
    Utf8NamesScope &operator=(const Utf8NamesScope &) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = locale_t(nullptr);
};

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The archive as the reader sees it when it starts anew at a file header:
// the bytes in front of the first file header (the signature, the archive
// header and what follows it), then everything from that header on. Read
// with pread, so that nothing else shares the descriptor's position.
struct SplicedSource
{
    static constexpr qint64 kChunk = 65536;

    FileDescriptor fd;
    QList<QPair<qint64, qint64>> segments; // [start, end) in the file, in order
    qint64 position = 0;                   // in the spliced stream
    QByteArray buffer;

    qint64 size() const
    {
        qint64 total = 0;
        for (const auto &[start, end] : segments)
            total += end - start;
        return total;
    }
    // The file offset of the stream's `position` and the bytes that
    // follow it in the same segment; -1 at the end.
    qint64 fileOffset(qint64 *left) const
    {
        qint64 before = 0;
        for (const auto &[start, end] : segments) {
            if (position < before + (end - start)) {
                *left = before + (end - start) - position;
                return start + (position - before);
            }
            before += end - start;
        }
        *left = 0;
        return -1;
    }

    static la_ssize_t read(struct archive *a, void *data, const void **out)
    {
        auto *source = static_cast<SplicedSource *>(data);
        qint64 left = 0;
        const qint64 at = source->fileOffset(&left);
        if (at < 0)
            return 0;
        source->buffer.resize(qsizetype(std::min(left, kChunk)));
        for (;;) {
            const ssize_t n = ::pread(source->fd.get(), source->buffer.data(),
                                      size_t(source->buffer.size()), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                archive_set_error(a, errno, "Can't read the archive");
                return -1;
            }
            source->position += n;
            *out = source->buffer.constData();
            return n;
        }
    }
    static la_int64_t skip(struct archive *, void *data, la_int64_t request)
    {
        auto *source = static_cast<SplicedSource *>(data);
        const la_int64_t done = std::max<la_int64_t>(0, std::min<la_int64_t>(request, source->size() - source->position));
        source->position += done;
        return done;
    }
};

struct ArchiveReader
{
    ~ArchiveReader()
    {
        if (handle)
            archive_read_free(handle);
    }
    struct archive *handle = nullptr;
};

class RarExtraction
{
public:
    RarExtraction(const QString &archivePath, const QString &destination, QStringList *errors,
                  QList<QPair<QString, QString>> *renamed)
        : m_archivePath(archivePath)
        , m_destination(QDir::cleanPath(QDir(destination).absolutePath()))
        , m_errors(errors)
        , m_renamed(renamed)
        , m_limits(RarHelper::extractionLimits())
        , m_maxBytes(m_limits.maxBytes)
    {
    }

    bool run();
    // The first failure was the destination disk's room (see RarHelper).
    bool waitForRoom() const { return m_waitForRoom; }

private:
    enum class Step {
        Next,   // go on with the next entry
        Failed, // go on, but the extraction failed
        Stop,   // the extraction failed and ends here
    };

    // `room`: the failure is the destination disk's space or quota.
    void fail(const QString &message, bool room = false);
    void failLimit();
    bool fitDisk(const RarHeaderInfo &info);
    QString entryName(struct archive_entry *entry, const RarFileHeader *stored) const;
    bool openDestination();
    FileDescriptor openFolders(const QStringList &components);
    Step extractEntry(struct archive_entry *entry, const RarFileHeader *stored);
    Step writeFile(struct archive_entry *entry, const RarFileHeader *stored,
                   const QString &relative, const QString &name);
    Step skipData(const QString &name);
    // A new reader of the archive, from its start or (`from` >= 0) as if
    // the file header at `from` were its first, after the archive header.
    bool openReader(qint64 firstFile, qint64 from);

    const QString m_archivePath;
    const QString m_destination;
    QStringList *m_errors;
    QList<QPair<QString, QString>> *m_renamed;
    QSet<QString> m_written; // relative paths of the files this extraction wrote
    const RarHelper::Limits m_limits;
    // Declared before the reader, which reads from it until it is freed.
    std::unique_ptr<SplicedSource> m_source;
    ArchiveReader m_reader;
    FileDescriptor m_destinationFd;
    qint64 m_bytesWritten = 0;
    qint64 m_maxBytes; // the limit's bytes, or the disk's room when less
    bool m_boundByDisk = false;
    int m_failures = 0;
    bool m_waitForRoom = false;
    // What this extraction still will write, given back as it writes and
    // when the extraction ends.
    ExtractionSpace::Reservation m_reservation;
};

void RarExtraction::fail(const QString &message, bool room)
{
    if (m_failures++ == 0)
        m_waitForRoom = room;
    if (m_errors)
        m_errors->append(message);
    log_assert(message, kContext);
}

void RarExtraction::failLimit()
{
    fail(m_boundByDisk ? QStringLiteral("RAR archive unpacks to more than the %1 bytes free on the "
                                        "disk: %2")
                             .arg(m_maxBytes)
                             .arg(m_archivePath)
                       : QStringLiteral("RAR archive exceeds the extraction limit of %1 bytes: %2")
                             .arg(m_maxBytes)
                             .arg(m_archivePath));
}

// The disk keeps a reserve, and what other extractions under way still
// will write there is theirs: an archive whose headers declare more than
// the room stops before anything is written; one that fits the disk but not
// its free space now may pass once the others are done or room is back.
bool RarExtraction::fitDisk(const RarHeaderInfo &info)
{
    quint64 declared = 0;
    for (const RarFileHeader &file : info.files) {
        if (file.unpackedSize > 0)
            declared = quint64(file.unpackedSize) > ~quint64(0) - declared
                ? ~quint64(0)
                : declared + quint64(file.unpackedSize);
    }
    const qint64 toWrite =
        qint64(qMin<quint64>(declared, quint64(std::numeric_limits<qint64>::max())));
    // The destination is made only when an entry is written: its disk is
    // the one of its nearest folder that exists.
    QString existing = m_destination;
    while (!QFileInfo(existing).isDir() && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    qint64 usable = -1;
    const qint64 others = ExtractionSpace::reservedOn(existing);
    const ExtractionSpace::Fit fit =
        ExtractionSpace::reserve(existing, toWrite, &m_reservation, &usable);
    if (fit != ExtractionSpace::Fit::Unknown && usable < m_maxBytes) {
        m_maxBytes = qMax<qint64>(usable, 0);
        m_boundByDisk = true;
    }
    if (fit == ExtractionSpace::Fit::WaitsForRoom && toWrite <= m_limits.maxBytes) {
        fail(others > 0 ? QStringLiteral("The RAR archive %1 unpacks to %2 bytes, more than the disk "
                                         "has free beside the %3 bytes that other extractions "
                                         "under way still will write")
                              .arg(m_archivePath)
                              .arg(toWrite)
                              .arg(others)
                        : QStringLiteral("The RAR archive %1 unpacks to %2 bytes, more than the %3 "
                                         "bytes the disk has free now")
                              .arg(m_archivePath)
                              .arg(toWrite)
                              .arg(qMax<qint64>(usable, 0)),
             true);
        return false;
    }
    // The extraction's own limit is judged while writing, as before: what
    // was written within it stays.
    if (m_boundByDisk && toWrite > m_maxBytes) {
        failLimit();
        return false;
    }
    return true;
}

QString RarExtraction::entryName(struct archive_entry *entry, const RarFileHeader *stored) const
{
    // Names are UTF-8 here (Utf8NamesScope); old archives without Unicode
    // names give the bytes they hold: made on MS-DOS or Windows, those are
    // the OEM code page (IBM 437), else undeclared text.
    const char *bytes = archive_entry_pathname(entry);
    if (!bytes)
        return QString();
    const QByteArray raw(bytes);
    const bool oem = stored && !stored->unicodeName && (stored->hostOs == 0 || stored->hostOs == 2)
        && !Tamsel::Encode::isValidUtf8(raw);
    QString name = oem ? Tamsel::Encode::fromIbm437(raw) : Tamsel::Encode::fromUnknownFilepath(raw);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return Tamsel::Encode::normalizeFilepathForLocal(name);
}

bool RarExtraction::openDestination()
{
    if (m_destinationFd.valid())
        return true;
    if (!QDir().mkpath(m_destination)) {
        fail(QStringLiteral("Can't create the destination folder %1").arg(m_destination));
        return false;
    }
    m_destinationFd.reset(::open(QFile::encodeName(m_destination).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_destinationFd.valid()) {
        fail(QStringLiteral("Can't open the destination folder %1").arg(m_destination));
        return false;
    }
    return true;
}

// Opens (creating what is missing) the folders below the destination, one
// component at a time and never through a symbolic link; invalid when a
// component is a link or no folder, or can't be made.
FileDescriptor RarExtraction::openFolders(const QStringList &components)
{
    FileDescriptor current(::dup(m_destinationFd.get()));
    for (const QString &component : components) {
        if (!current.valid())
            return current;
        const QByteArray name = QFile::encodeName(component);
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(current.get(), name.constData(), flags);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), name.constData(), 0755) != 0 && errno != EEXIST)
                return FileDescriptor();
            fd = ::openat(current.get(), name.constData(), flags);
        }
        current.reset(fd);
    }
    return current;
}

RarExtraction::Step RarExtraction::skipData(const QString &name)
{
    if (archive_read_data_skip(m_reader.handle) != ARCHIVE_OK) {
        fail(QStringLiteral("Bad data in the RAR archive %1 after %2: %3")
                 .arg(m_archivePath, name,
                      QString::fromUtf8(archive_error_string(m_reader.handle))));
        return Step::Stop;
    }
    return Step::Failed;
}

// `stored` is the entry's own header as the scan found it (null when the
// scan ended before it).
RarExtraction::Step RarExtraction::extractEntry(struct archive_entry *entry,
                                                const RarFileHeader *stored)
{
    const QString name = entryName(entry, stored);
    QString relative;
    if (name.isEmpty()) {
        fail(QStringLiteral("An entry of the RAR archive %1 has a name that can't be read")
                 .arg(m_archivePath));
        return skipData(name);
    }
    if (!ZipHelperPrivate::safeRelativePath(name, &relative)) {
        fail(QStringLiteral("Unsafe entry name in the RAR archive: %1 in %2")
                 .arg(name, m_archivePath));
        return skipData(name);
    }
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
        fail(QStringLiteral("Entry of the RAR archive is not a file or folder and is not "
                            "extracted: %1 in %2")
                 .arg(name, m_archivePath));
        return skipData(name);
    }
    if (relative.isEmpty()) {
        if (type == AE_IFDIR)
            return Step::Next; // the destination itself
        fail(QStringLiteral("Unsafe entry name in the RAR archive: %1 in %2")
                 .arg(name, m_archivePath));
        return skipData(name);
    }
    if (!openDestination())
        return Step::Stop;
    QStringList components = relative.split(QLatin1Char('/'));
    if (type == AE_IFDIR) {
        if (!openFolders(components).valid()) {
            fail(QStringLiteral("Can't create the folder %1 of the RAR archive %2 in %3 (a "
                                "symbolic link or a file is in the way)")
                     .arg(name, m_archivePath, m_destination));
            return skipData(name);
        }
        return Step::Next;
    }
    if (archive_entry_is_data_encrypted(entry) || (stored && stored->encrypted)) {
        fail(QStringLiteral("The RAR archive %1 is password-protected: encrypted RAR data "
                            "can't be extracted")
                 .arg(m_archivePath));
        return Step::Stop;
    }
    return writeFile(entry, stored, relative, name);
}

RarExtraction::Step RarExtraction::writeFile(struct archive_entry *entry,
                                             const RarFileHeader *stored,
                                             const QString &relative, const QString &name)
{
    QStringList folders = relative.split(QLatin1Char('/'));
    QString fileName = folders.takeLast();
    const FileDescriptor folder = openFolders(folders);
    if (!folder.valid()) {
        fail(QStringLiteral("Unsafe entry name in the RAR archive: %1 in %2 (a symbolic link "
                            "or a file is in the way)")
                 .arg(name, m_archivePath));
        return skipData(name);
    }
    if (archive_entry_size_is_set(entry)
        && archive_entry_size(entry) > m_maxBytes - m_bytesWritten) {
        failLimit();
        return Step::Stop;
    }

    // Only the owner's execute bit is taken from the archive: no set-id or
    // world-writable files come out of it; the umask applies on top.
    const mode_t mode = (archive_entry_perm(entry) & S_IXUSR) ? 0755 : 0644;
    // A second entry of a name this archive already wrote keeps both.
    QString written = relative;
    if (m_written.contains(relative)) {
        const QFileInfo info(fileName);
        for (qint64 n = 2;; ++n) {
            QString candidate = info.completeBaseName() + QString::number(n);
            if (!info.suffix().isEmpty())
                candidate += QLatin1Char('.') + info.suffix();
            struct stat st;
            if (::fstatat(folder.get(), QFile::encodeName(candidate).constData(), &st,
                          AT_SYMLINK_NOFOLLOW)
                != 0) {
                fileName = candidate;
                break;
            }
        }
        folders.append(fileName);
        written = folders.join(QLatin1Char('/'));
        folders.removeLast();
        if (m_renamed)
            m_renamed->append({relative, written});
    }
    const QByteArray finalName = QFile::encodeName(fileName);
    QByteArray temporary;
    FileDescriptor out;
    for (int attempt = 0; attempt < 16 && !out.valid(); ++attempt) {
        const QString unique =
            QString::number(QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFull, 36);
        temporary = QFile::encodeName(temporaryEntryName(fileName, unique));
        out.reset(::openat(folder.get(), temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out.valid() && errno != EEXIST)
            break;
    }
    if (!out.valid()) {
        const int error = errno;
        const QString reason = QString::fromLocal8Bit(strerror(error));
        fail(QStringLiteral("Can't write %1 from the RAR archive %2 in %3: %4")
                 .arg(name, m_archivePath, m_destination, reason),
             error == ENOSPC || error == EDQUOT);
        return skipData(name);
    }

    // The reader does not check the CRC of every entry (stored data among
    // them): the data is checked here against the entry's header, so a
    // damaged archive never gives a damaged file.
    const bool checkCrc = stored && stored->hasCrc
        && (!archive_entry_size_is_set(entry) || archive_entry_size(entry) == stored->unpackedSize);
    uLong crc = crc32(0L, Z_NULL, 0);
    qint64 expectedOffset = 0;
    bool sequential = true;
    QString problem;
    bool room = false; // the problem is the disk's space or quota
    for (;;) {
        const void *buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(m_reader.handle, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK) {
            problem = QString::fromUtf8(archive_error_string(m_reader.handle));
            if (problem.isEmpty())
                problem = QStringLiteral("bad data");
            break;
        }
        if (qint64(size) > m_maxBytes - m_bytesWritten) {
            ::unlinkat(folder.get(), temporary.constData(), 0);
            failLimit();
            return Step::Stop;
        }
        m_bytesWritten += qint64(size);
        const char *data = static_cast<const char *>(buffer);
        sequential = sequential && offset == expectedOffset;
        expectedOffset = offset + la_int64_t(size);
        if (checkCrc && sequential) {
            for (size_t done = 0; done < size;) {
                const uInt chunk = uInt(std::min<size_t>(size - done, 1u << 30));
                crc = crc32(crc, reinterpret_cast<const Bytef *>(data + done), chunk);
                done += chunk;
            }
        }
        size_t done = 0;
        while (done < size) {
            const ssize_t w = ::pwrite(out.get(), data + done, size - done, offset + off_t(done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const int error = w < 0 ? errno : ENOSPC;
                problem = QString::fromLocal8Bit(strerror(error));
                room = error == ENOSPC || error == EDQUOT;
                break;
            }
            done += size_t(w);
            m_reservation.written(qint64(w));
        }
        if (!problem.isEmpty())
            break;
    }
    if (problem.isEmpty() && checkCrc && sequential
        && (expectedOffset != stored->unpackedSize || quint32(crc) != stored->crc))
        problem = QStringLiteral("the data fails its CRC check");
    if (problem.isEmpty() && archive_entry_mtime_is_set(entry)) {
        const struct timespec times[2] = {
            {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)},
            {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        ::futimens(out.get(), times);
    }
    if (::close(out.release()) != 0 && problem.isEmpty()) {
        const int error = errno;
        problem = QString::fromLocal8Bit(strerror(error));
        room = error == ENOSPC || error == EDQUOT;
    }
    if (problem.isEmpty()
        && ::renameat(folder.get(), temporary.constData(), folder.get(), finalName.constData())
            != 0)
        problem = QString::fromLocal8Bit(strerror(errno));
    if (!problem.isEmpty()) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        fail(QStringLiteral("Can't extract %1 from the RAR archive %2: %3")
                 .arg(name, m_archivePath, problem),
             room);
        return Step::Stop;
    }
    m_written.insert(written);
    return Step::Next;
}

bool RarExtraction::run()
{
    QFile file(m_archivePath);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Can't open the RAR archive %1").arg(m_archivePath));
        return false;
    }
    const RarHeaderInfo info = scanRarHeaders(&file);
    file.close();
    if (info.format == RarFormat::None) {
        fail(QStringLiteral("Not a RAR archive: %1").arg(m_archivePath));
        return false;
    }
    if (info.headersEncrypted) {
        fail(QStringLiteral("The RAR archive %1 is password-protected: encrypted RAR data "
                            "can't be extracted")
                 .arg(m_archivePath));
        return false;
    }
    if (commentRefusesExtraction(info)) {
        fail(QStringLiteral("The RAR archive %1 carries a comment and is not extracted")
                 .arg(m_archivePath));
        return false;
    }

    if (!fitDisk(info))
        return false;

    Utf8NamesScope utf8;
    if (!openReader(info.firstFileOffset, -1))
        return false;

    bool ok = true;
    qint64 entries = 0;
    qint64 readAnew = -1; // the entry last read anew by a reader of its own
    for (;;) {
        struct archive_entry *entry = nullptr;
        int r = archive_read_next_header(m_reader.handle, &entry);
        // RAR 4: an entry of the same name as the one before it comes
        // without a name (the reader takes it for that entry's part from
        // another volume). A reader that starts at its header reads it
        // whole; only a solid archive's entry needs what came before, and
        // fails its data then.
        const RarFileHeader *next = entries < info.files.size() ? &info.files.at(entries) : nullptr;
        if (r >= ARCHIVE_WARN && next && next->repeatsName && readAnew != entries
            && !archive_entry_pathname(entry)) {
            readAnew = entries;
            if (!openReader(info.firstFileOffset, next->blockOffset))
                return false;
            r = archive_read_next_header(m_reader.handle, &entry);
        }
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            const QString reason = QString::fromUtf8(archive_error_string(m_reader.handle));
            if (archive_read_has_encrypted_entries(m_reader.handle) > 0)
                fail(QStringLiteral("The RAR archive %1 is password-protected: encrypted RAR "
                                    "data can't be extracted")
                         .arg(m_archivePath));
            else
                fail(QStringLiteral("Bad data in the RAR archive %1: %2").arg(m_archivePath, reason));
            ok = false;
            break;
        }
        if (++entries > m_limits.maxEntries) {
            fail(QStringLiteral("RAR archive exceeds the extraction limit of %1 entries: %2")
                     .arg(m_limits.maxEntries)
                     .arg(m_archivePath));
            ok = false;
            break;
        }
        const RarFileHeader *stored =
            entries <= info.files.size() ? &info.files.at(entries - 1) : nullptr;
        const Step step = extractEntry(entry, stored);
        if (step != Step::Next)
            ok = false;
        if (step == Step::Stop)
            break;
    }
    return ok;
}

bool RarExtraction::openReader(qint64 firstFile, qint64 from)
{
    if (m_reader.handle)
        archive_read_free(m_reader.handle);
    m_reader.handle = archive_read_new();
    m_source.reset();
    if (!m_reader.handle) {
        fail(QStringLiteral("Can't open the RAR archive %1").arg(m_archivePath));
        return false;
    }
    archive_read_support_format_rar(m_reader.handle);
    archive_read_support_format_rar5(m_reader.handle);
    int r = ARCHIVE_FATAL;
    if (from < 0) {
        r = archive_read_open_filename(m_reader.handle,
                                       QFile::encodeName(m_archivePath).constData(), 65536);
    } else {
        m_source = std::make_unique<SplicedSource>();
        m_source->fd.reset(::open(QFile::encodeName(m_archivePath).constData(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (m_source->fd.valid() && ::fstat(m_source->fd.get(), &st) == 0 && firstFile > 0
            && from >= firstFile && from < st.st_size) {
            m_source->segments = {{0, firstFile}, {from, qint64(st.st_size)}};
            archive_read_set_callback_data(m_reader.handle, m_source.get());
            archive_read_set_read_callback(m_reader.handle, &SplicedSource::read);
            archive_read_set_skip_callback(m_reader.handle, &SplicedSource::skip);
            r = archive_read_open1(m_reader.handle);
        }
    }
    if (r != ARCHIVE_OK) {
        fail(QStringLiteral("Can't open the RAR archive %1: %2")
                 .arg(m_archivePath, QString::fromUtf8(archive_error_string(m_reader.handle))));
        return false;
    }
    return true;
}

} // namespace

namespace RarHelperPrivate {

RarHeaderInfo scanRarHeaders(QIODevice *device)
{
    RarHeaderInfo info;
    if (!device || !device->isOpen() || device->isSequential())
        return info;
    const QByteArray start = readAt(device, 0, kRar5Signature.size());
    if (start.startsWith(kRar5Signature)) {
        info.format = RarFormat::Rar5;
        info.signatureOffset = 0;
    } else if (start.startsWith(kRar4Signature)) {
        info.format = RarFormat::Rar4;
        info.signatureOffset = 0;
    } else if (start.startsWith("MZ") || start.startsWith("\x7F" "ELF")) {
        const QByteArray stub = readAt(device, 0, kSfxSearchBytes);
        const qsizetype at4 = stub.indexOf(kRar4Signature);
        const qsizetype at5 = stub.indexOf(kRar5Signature);
        if (at5 >= 0 && (at4 < 0 || at5 < at4)) {
            info.format = RarFormat::Rar5;
            info.signatureOffset = at5;
        } else if (at4 >= 0) {
            info.format = RarFormat::Rar4;
            info.signatureOffset = at4;
        }
    }
    if (info.format == RarFormat::Rar4)
        scanRar4(device, info);
    else if (info.format == RarFormat::Rar5)
        scanRar5(device, info);
    return info;
}

bool commentRefusesExtraction(const RarHeaderInfo &info)
{
    return info.hasComment && info.commentSize > 0 && info.commentSize + 1 <= kCommentBufferSize;
}

QString temporaryEntryName(const QString &finalName, const QString &unique)
{
    const QString prefix = QStringLiteral(".~#~") + unique + QLatin1Char('~');
    QString name = prefix + finalName;
    while (QFile::encodeName(name).size() > 255 && name.size() > prefix.size())
        name.chop(name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    return name;
}

} // namespace RarHelperPrivate

bool RarHelper::extractFiles(const QString &archivePath, const QString &destination,
                             const QString &password, QStringList *errors,
                             QList<QPair<QString, QString>> *renamed, bool *waitForRoom)
{
    // libarchive reads no encrypted RAR data; without encryption the
    // password is never asked for.
    Q_UNUSED(password);
    RarExtraction extraction(archivePath, destination, errors, renamed);
    const bool ok = extraction.run();
    if (waitForRoom)
        *waitForRoom = !ok && extraction.waitForRoom();
    return ok;
}

RarHelper::Limits RarHelper::extractionLimits()
{
    QMutexLocker locker(&s_limitsMutex);
    return s_limits;
}

void RarHelper::setExtractionLimits(const Limits &limits)
{
    QMutexLocker locker(&s_limitsMutex);
    s_limits = limits;
}
