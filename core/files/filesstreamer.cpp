/*
 * Turns a file or folder tree into one byte stream and turns such a stream back into files and
 * folders. The producing class lists the tree at construction; each getData call then has addData
 * top up a buffer with headers, file data and fork sections in list order. The consuming class
 * buffers incoming bytes and tryToWrite moves through three states, header, data and fork section,
 * set by the flags m_inData and m_forkPending. Both keep a read position into their buffer and
 * drop the used front only now and then. Since nothing in the stream marks where a record begins,
 * both sides must count every announced byte exactly. The consumer's endWork must follow the last
 * addData, because bytes may still be waiting then.
 */
#include "core/files/filesstreamer.h"
#include "core/files/appledouble.h"
#include "core/files/destinationpath_p.h"
#include "core/files/filemanager.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace DVCore {
namespace {

constexpr qint64 kBatch = 5242880;       // 0x500000: what is read or written at a time
// The 524288 bytes above kBatch leave room for a request that comes when the buffer is already
// full to the batch, so it seldom has to grow.
constexpr qint64 kReserve = 5767168;     // 0x580000: what each buffer reserves
// 26 bytes of head, two descriptors of 12 and 32 bytes of Finder information: 26 + 24 + 32 = 82.
// The resource fork begins at this offset.
constexpr qint64 kSectionHead = 82;      // head, descriptors and Finder information
constexpr quint32 kMagic = 0x00051607;
constexpr quint32 kVersion = 0x00020000;
constexpr quint32 kFinderInfoId = 9;
constexpr quint32 kResourceForkId = 2;
constexpr quint8 kFolderKind = 0;
constexpr quint8 kFileKind = 1;

// A "._" companion whose item lies beside it and which reads as one: it
// travels in its item's fork section, not as an item of its own.
bool isCompanionOfItem(const QFileInfo &entry)
{
    if (!AppleDouble::isDotUnderScore(entry.fileName()))
        return false;
    if (AppleDouble::getCounterpartFile(entry.absoluteFilePath()).isEmpty())
        return false;
    // Dropping the two leading characters gives the item: "._a.txt" belongs to "a.txt". The two
    // reads with null outputs serve only as tests; when either fails, the companion is listed as
    // an ordinary file.
    const QString item = entry.absolutePath() + QLatin1Char('/') + entry.fileName().mid(2);
    return AppleDouble::readFinderInfo(item, nullptr, nullptr)
        && AppleDouble::resourceForkLocation(item, nullptr, nullptr);
}

// The mode bits of Qt's permission flags as the stream carries them; the
// flags of the user running the sender say nothing here. Never writable by
// others, never set-id; always readable and writable for the owner.
mode_t receivedMode(quint32 flags)
{
    // The bit 0x0002, write for others, has no line below and is dropped. For example 0x7777 gives
    // 0775, 0x6644 gives 0644, and 0 still gives 0600 through the final line.
    mode_t mode = 0;
    if (flags & 0x4000) mode |= S_IRUSR;
    if (flags & 0x2000) mode |= S_IWUSR;
    if (flags & 0x1000) mode |= S_IXUSR;
    if (flags & 0x0040) mode |= S_IRGRP;
    if (flags & 0x0020) mode |= S_IWGRP;
    if (flags & 0x0010) mode |= S_IXGRP;
    if (flags & 0x0004) mode |= S_IROTH;
    if (flags & 0x0001) mode |= S_IXOTH;
    return mode | S_IRUSR | S_IWUSR;
}

// Reads the fields of one header, each access checked against its end.
class StreamHeaderCursor
{
public:
    // Only a reference is kept, so the byte array must outlive the cursor.
    explicit StreamHeaderCursor(const QByteArray &bytes) : m_bytes(bytes) {}
    bool take(qint64 count, QByteArray *out = nullptr)
    {
        // Compared with what remains instead of adding to m_pos, so a huge count can't overflow. A
        // refused take leaves both the position and the output as they were.
        if (count < 0 || count > m_bytes.size() - m_pos)
            return false;
        if (out)
            *out = m_bytes.mid(qsizetype(m_pos), qsizetype(count));
        m_pos += count;
        return true;
    }
    bool number(int width, quint64 *value)
    {
        QByteArray bytes;
        if (!take(width, &bytes))
            return false;
        *value = FilesStreamerW::nBytesToInt(bytes);
        return true;
    }
    // An 8-byte length and that many bytes.
    bool field(QByteArray *out)
    {
        // A length above the qint64 range is refused before the cast, which would otherwise make
        // it negative. A failure in take leaves the cursor behind the length, so the caller has to
        // give up the header.
        quint64 length = 0;
        return number(8, &length) && length <= quint64(std::numeric_limits<qint64>::max())
            && take(qint64(length), out);
    }

private:
    const QByteArray &m_bytes;
    qint64 m_pos = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Producing

FilesStreamer::FilesStreamer(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        setError(QStringLiteral("Source path is invalid"));
        return;
    }
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    // Names in the stream are relative to this parent. For "/home/u/docs" the root is "/home/u/",
    // and the items are named "docs", "docs/a.txt" and so on.
    m_root = QFileInfo(absolute).absolutePath();
    if (!m_root.endsWith(QLatin1Char('/')))
        m_root += QLatin1Char('/');
    // A file system root has no parent to cut off, so its own path is the root and nameOf puts
    // m_drivePrefix before each name. The root item itself is then named by the prefix alone.
    if (QFileInfo(absolute).isRoot()) {
        m_drive = true;
        m_root = absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
        m_drivePrefix = FileManager::getFileDirOrDriveName(absolute) + QLatin1Char('/');
    }
    addToList(absolute);
    // m_list is used up while streaming; m_all stays whole, so getFullSize can be asked at any
    // time.
    m_list = m_all;
    m_buffer.reserve(kReserve);
}

FilesStreamer::~FilesStreamer()
{
    m_file.close();
}

void FilesStreamer::addToList(const QString &path)
{
    // Depth-first, each folder before its content, without recursion.
    QList<Item> stack{{path, QFileInfo(path).isDir()}};
    while (!stack.isEmpty()) {
        const Item item = stack.takeLast();
        m_all.append(item);
        if (!item.folder)
            continue;
        // Hidden entries are asked for explicitly, since QDir leaves them out otherwise. System
        // makes it list broken links too, which the loop below logs and drops.
        const QFileInfoList entries = QDir(item.path).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        QList<Item> children;
        for (const QFileInfo &entry : entries) {
            const QString child = entry.absoluteFilePath();
            if (entry.isSymLink() && (entry.isDir() || !entry.exists())) {
                log_debug(QStringLiteral("Symbolic link not followed: ") + child,
                          QStringLiteral("FilesStreamer::addToList"));
                continue;
            }
            if (isCompanionOfItem(entry))
                continue;
            children.append({child, entry.isDir()});
        }
        // Pushed in reverse because takeLast takes from the end. With entries a and b, b is pushed
        // first, so a comes out first and all of its content precedes b.
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            stack.append(*it);
    }
}

QByteArray FilesStreamer::nameOf(const QString &path) const
{
    QString name = path.mid(m_root.size());
    if (m_drive)
        name.prepend(m_drivePrefix);
    return name.toUtf8();
}

qint64 FilesStreamer::headerSize(const Item &item) const
{
    // Fixed bytes plus the name, matching what addData writes. Folder: 1 + 1 + 8 + 8 + 8 = 26.
    // File: 1 + 1 + 8 + 8 + 8 + 8 + 4 = 38. A change to the fields there must be made here too, or
    // the receiver loses its place.
    return (item.folder ? 26 : 38) + nameOf(item.path).size();
}

qint64 FilesStreamer::forkSize(const Item &item)
{
    // A folder has no resource fork. A companion that does not read as one
    // is no Mac information: it travels as an item of its own.
    qint64 length = 0;
    if (item.folder || !AppleDouble::resourceForkLocation(item.path, nullptr, &length))
        length = 0;
    // The result is 0, 82 or 82 plus the fork: a resource fork of 1000 bytes gives 1082.
    if (length > 0)
        return kSectionHead + length;
    QByteArray finderInfo;
    // Finder information made only of zero bytes counts as none, so such an item gets no section.
    // An empty array gives 0 == 0 and is passed over as well.
    if (AppleDouble::readFinderInfo(item.path, &finderInfo, nullptr)
        && finderInfo.count('\0') != finderInfo.size())
        return kSectionHead;
    return 0;
}

// Reads sizes from disk at the time of the call, while addData reads them again when it reaches
// each item. The total matches the stream only as long as the tree doesn't change in between.
qint64 FilesStreamer::getFullSize()
{
    qint64 size = 0;
    for (const Item &item : std::as_const(m_all)) {
        size += 8 + headerSize(item) + forkSize(item);
        if (!item.folder)
            size += QFileInfo(item.path).size();
    }
    return size;
}

QByteArray FilesStreamer::intToNBytes(quint64 value, int width)
{
    if (width != 8 && width != 4 && width != 2 && width != 1)
        return QByteArray();
    QByteArray bytes(width, '\0');
    // Filled from the last byte backwards, lowest bits first: 300 in two bytes becomes 01 2C.
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = char(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

// How much to read now: at least what the request lacks, preferably enough to fill the buffer to
// kBatch, but not past the end of the item. With 100 bytes buffered, m_readPos 0 and 65536 wanted,
// that is 5242780, or less if the item ends sooner. The result is zero or negative when a header
// just added already satisfies the request and the buffer holds a full batch.
qint64 FilesStreamer::chunkFor(qint64 wanted, qint64 remaining) const
{
    const qint64 size = m_buffer.size();
    return qMin(qMax(wanted + m_readPos - size, kBatch - size), remaining);
}

bool FilesStreamer::appendFromFile(QFile &file, qint64 count)
{
    // Reads straight into the grown buffer, then cuts it back to what arrived. False means the
    // file gave less than its header announced, which the stream can't make good.
    const qsizetype start = m_buffer.size();
    m_buffer.resize(start + qsizetype(count));
    qint64 done = 0;
    while (done < count) {
        const qint64 n = file.read(m_buffer.data() + start + done, count - done);
        if (n <= 0)
            break;
        done += n;
    }
    m_buffer.resize(start + qsizetype(done));
    return done == count;
}

// Adds to the buffer until `wanted` unread bytes are there, the list is used up or an error
// occurs. Each pass handles one step: part of a fork section, a folder record, or a file's header
// and next piece of data. An open m_file means its header is already out.
void FilesStreamer::addData(qint64 wanted)
{
    while (m_ok && m_buffer.size() - m_readPos < wanted) {
        // Comes before the next item because a section directly follows the record it belongs to.
        if (m_forkPending) {
            if (!produceForkSection(wanted))
                return;
            continue;
        }
        if (!m_file.isOpen()) {
            if (m_list.isEmpty())
                return;
            const Item item = m_list.first();
            const QByteArray name = nameOf(item.path);
            const qint64 header = headerSize(item);
            const qint64 fork = forkSize(item);
            if (!m_ok)
                return;
            if (item.folder) {
                m_buffer += intToNBytes(quint64(header), 8);
                // The count of fields includes the kind: kind, name and fork size make 3. For a
                // file, kind, data size, fork size, name and permissions make 5.
                m_buffer += intToNBytes(3, 1);
                m_buffer += intToNBytes(kFolderKind, 1);
                m_buffer += intToNBytes(quint64(name.size()), 8) + name;
                // Here the fork size carries a length of its own in front. A file's header holds
                // it as a bare 8-byte number before the name.
                m_buffer += intToNBytes(8, 8) + intToNBytes(quint64(fork), 8);
                m_list.removeFirst();
                if (fork != 0) {
                    m_forkPending = true;
                    m_forkPath = item.path;
                    m_forkSize = fork;
                    m_forkRead = 0;
                    m_forkHeadDone = false;
                }
                continue;
            }
            m_file.setFileName(item.path);
            if (!m_file.open(QIODevice::ReadOnly)) {
                setError(QStringLiteral("Can't open %1 for reading").arg(item.path));
                return;
            }
            // The size is fixed here, once the file is open, and goes into the header; exactly
            // this many bytes are then sent, even if the file grows meanwhile.
            m_fileSize = m_file.size();
            m_fileRead = 0;
            m_fileForkSize = fork;
            const quint32 permissions = quint32(QFileInfo(item.path).permissions());
            m_buffer += intToNBytes(quint64(header), 8);
            m_buffer += intToNBytes(5, 1);
            m_buffer += intToNBytes(kFileKind, 1);
            m_buffer += intToNBytes(quint64(m_fileSize), 8);
            m_buffer += intToNBytes(quint64(fork), 8);
            m_buffer += intToNBytes(quint64(name.size()), 8) + name;
            m_buffer += intToNBytes(4, 8) + intToNBytes(permissions, 4);
        }
        // May be zero or less, for an empty file or when the header alone met the request. The
        // file then stays open, unless it is empty, and its data follows on a later pass.
        const qint64 chunk = chunkFor(wanted, m_fileSize - m_fileRead);
        if (chunk > 0) {
            if (!appendFromFile(m_file, chunk)) {
                m_file.close();
                setError(QStringLiteral("Can't read data from ") + m_file.fileName());
                return;
            }
            m_fileRead += chunk;
        }
        // An empty file gets here in the same pass as its header. Removing it from m_list only now
        // keeps it first in the list while its data is being sent.
        if (m_fileRead >= m_fileSize) {
            const QString path = m_file.fileName();
            m_file.close();
            m_list.removeFirst();
            if (m_fileForkSize != 0) {
                m_forkPending = true;
                m_forkPath = path;
                m_forkSize = m_fileForkSize;
                m_forkRead = 0;
                m_forkHeadDone = false;
            }
        }
    }
}

// Adds the 82-byte head once, then the next piece of the resource fork. m_forkRead carries the
// progress from one call to the next; false means the error is set and the stream ends.
bool FilesStreamer::produceForkSection(qint64 wanted)
{
    const qint64 forkLength = m_forkSize - kSectionHead;
    if (!m_forkHeadDone) {
        QByteArray finderInfo;
        if (!AppleDouble::readFinderInfo(m_forkPath, &finderInfo, nullptr)) {
            setError(QStringLiteral("Can't get info of resource fork of ") + m_forkPath);
            return false;
        }
        m_buffer += intToNBytes(kMagic, 4);
        m_buffer += intToNBytes(kVersion, 4);
        m_buffer += QByteArray(16, '\0');
        m_buffer += intToNBytes(2, 2);
        // Finder information lies at 50 = 26 + 2 * 12 and takes 32 bytes, so the fork descriptor
        // below points to 82. The descriptor is written even when the fork length is 0.
        m_buffer += intToNBytes(kFinderInfoId, 4) + intToNBytes(50, 4) + intToNBytes(32, 4);
        m_buffer += intToNBytes(kResourceForkId, 4) + intToNBytes(quint64(kSectionHead), 4)
            + intToNBytes(quint64(forkLength), 4);
        // Companions hold the Finder information big-endian already.
        m_buffer += finderInfo.left(32).leftJustified(32, '\0');
        m_forkHeadDone = true;
    }
    const qint64 chunk = chunkFor(wanted, forkLength - m_forkRead);
    if (chunk > 0) {
        // The companion is opened again on every pass, at the offset read so far.
        qint64 offset = 0;
        qint64 length = 0;
        QFile companion(QFileInfo(m_forkPath).absolutePath() + QStringLiteral("/._")
                        + QFileInfo(m_forkPath).fileName());
        if (!AppleDouble::resourceForkLocation(m_forkPath, &offset, &length)
            || !companion.open(QIODevice::ReadOnly)) {
            setError(QStringLiteral("Can't open resource fork of %1 for reading").arg(m_forkPath));
            return false;
        }
        // A fork shorter than announced is an error, since the header with its size is already in
        // the stream. Of a longer one, only the announced part is sent.
        if (length < forkLength || !companion.seek(offset + m_forkRead)
            || !appendFromFile(companion, chunk)) {
            setError(QStringLiteral("Can't read data from resource fork of ") + m_forkPath);
            return false;
        }
        m_forkRead += chunk;
    }
    // With Finder information alone forkLength is 0, so the section ends in the pass that wrote
    // its head.
    if (m_forkRead >= forkLength)
        m_forkPending = false;
    return true;
}

int FilesStreamer::getData(char *buffer, int maxCount)
{
    if (!m_ok || maxCount <= 0 || !buffer)
        return 0;
    addData(maxCount);
    // After an error nothing more is handed out, even if bytes are still buffered.
    if (!m_ok)
        return 0;
    const qint64 count = qMin<qint64>(bytesAvailable(), maxCount);
    std::memcpy(buffer, m_buffer.constData() + m_readPos, size_t(count));
    m_readPos += count;
    // Removing the front moves the rest of the buffer, so it is done once per batch and not on
    // every small read.
    if (m_readPos > kBatch - 1) {
        m_buffer.remove(0, qsizetype(m_readPos));
        m_readPos = 0;
    }
    return int(count);
}

qint64 FilesStreamer::bytesAvailable() const
{
    return m_buffer.size() - m_readPos;
}

void FilesStreamer::endWork()
{
    // Assigning a new array releases the reserved memory, which clearing the size alone need not
    // do.
    m_buffer = QByteArray();
    m_readPos = 0;
    m_file.close();
}

void FilesStreamer::setError(const QString &text)
{
    m_errorText = text;
    m_ok = false;
}

// ---------------------------------------------------------------------------
// Consuming

FilesStreamerW::FilesStreamerW(const QString &destination)
    : m_destination(QDir::cleanPath(QDir(destination).absolutePath()))
{
    if (!QDir().mkpath(m_destination))
        setError(QStringLiteral("Can't create destination directory ")
                 + QFileInfo(m_destination).fileName());
    m_buffer.reserve(kReserve);
}

// Closes the file only. Bytes still buffered are lost unless endWork was called before.
FilesStreamerW::~FilesStreamerW()
{
    closeFile();
}

void FilesStreamerW::setError(const QString &text)
{
    m_errorText = text;
    m_ok = false;
}

void FilesStreamerW::addData(const char *data, qint64 length)
{
    if (!data || length <= 0)
        return;
    m_received += length;
    // Tested before the new bytes are added, so this chunk itself waits for a later call or
    // endWork. What tryToWrite could not finish, such as half a header, moves to the front of the
    // buffer.
    if (m_buffer.size() > kBatch) {
        tryToWrite();
        m_buffer.remove(0, qsizetype(m_readPos));
        m_readPos = 0;
    }
    m_buffer.append(data, qsizetype(length));
}

void FilesStreamerW::addData(const QByteArray &data)
{
    m_received += data.size();
    if (m_readPos > kBatch) {
        m_buffer.remove(0, qsizetype(m_readPos));
        m_readPos = 0;
    }
    m_buffer += data;
    tryToWrite();
}

qint64 FilesStreamerW::bytesAvailable() const
{
    return m_buffer.size() - m_readPos;
}

// Callers check bytesAvailable first: the position moves by the full count even when fewer bytes
// are returned, and would then lie beyond the buffer.
QByteArray FilesStreamerW::readBytes(qint64 count)
{
    const QByteArray bytes = m_buffer.mid(qsizetype(m_readPos), qsizetype(qMax<qint64>(0, count)));
    m_readPos += count;
    return bytes;
}

quint64 FilesStreamerW::nBytesToInt(const QByteArray &bytes)
{
    if (bytes.size() != 8 && bytes.size() != 4 && bytes.size() != 2 && bytes.size() != 1)
        return 0;
    quint64 value = 0;
    // The cast to quint8 matters where char is signed: a byte of FF would otherwise fill the upper
    // bits with ones. 01 2C gives 1 * 256 + 44 = 300.
    for (const char b : bytes)
        value = (value << 8) | quint8(b);
    return value;
}

// Each pass uses up bytes, changes state or returns, so the loop ends. The two flags are not set
// together: finishItem clears m_inData when it sets m_forkPending. A file without data leaves the
// data state at once, so writeFileData has at least one byte to take.
void FilesStreamerW::tryToWrite()
{
    while (m_ok && bytesAvailable() > 0) {
        if (m_forkPending) {
            if (!handleForkSection())
                return;
            continue;
        }
        if (m_inData) {
            writeFileData();
            continue;
        }
        if (!readHeader())
            return;
    }
}

void FilesStreamerW::endWork()
{
    tryToWrite();
    m_buffer = QByteArray();
    m_readPos = 0;
    closeFile();
}

// A header is due: false when it is not complete yet or the stream can't
// be followed any further (the ok flag is then false).
bool FilesStreamerW::readHeader()
{
    // The size and the header may arrive in different chunks. m_headerSizeRead remembers that the
    // 8 bytes are already taken, so a later call doesn't read header bytes as a size.
    if (!m_headerSizeRead) {
        if (bytesAvailable() < 8)
            return false;
        const quint64 size = nBytesToInt(readBytes(8));
        // Bounded before anything is buffered for it.
        if (size < 2 || size > quint64(m_limits.maxHeaderSize)) {
            setError(QStringLiteral("Invalid item header size %1 in the stream").arg(size));
            return false;
        }
        m_headerSize = qint64(size);
        m_headerSizeRead = true;
    }
    if (bytesAvailable() < m_headerSize)
        return false;
    const QByteArray header = readBytes(m_headerSize);
    m_headerSizeRead = false;

    StreamHeaderCursor cursor(header);
    quint64 count = 0, kind = 0;
    // These two can't fail, because a header size below 2 was refused above.
    cursor.number(1, &count);
    cursor.number(1, &kind);
    const QString malformed = QStringLiteral("Malformed item header in the stream");
    if (kind == kFileKind) {
        quint64 dataSize = 0, forkSize = 0, permissions = 0;
        QByteArray name, field;
        bool ok = count >= 4 && cursor.number(8, &dataSize) && cursor.number(8, &forkSize)
            && cursor.field(&name);
        bool hasPermissions = false;
        // A header with only 4 fields carries no permissions, and the file keeps the mode it gets
        // when opened. The value is padded in front to 8 bytes because nBytesToInt takes only
        // certain widths; a field longer than 8 bytes counts as 0, which gives 0600.
        if (ok && count > 4) {
            ok = cursor.field(&field);
            hasPermissions = ok;
            permissions = field.size() <= 8 ? nBytesToInt(field.rightJustified(8, '\0')) : 0;
        }
        // Further fields are passed over by their length, so a header with more than 5 still
        // reads.
        for (quint64 i = 5; ok && i < count; ++i)
            ok = cursor.field(nullptr);
        // Both sizes are cast to qint64 below and must not turn negative. A malformed header stops
        // the whole transfer, since the start of the next record can't be found without these
        // numbers.
        if (!ok || dataSize > quint64(std::numeric_limits<qint64>::max())
            || forkSize > quint64(std::numeric_limits<qint64>::max())) {
            setError(malformed);
            return false;
        }
        QString relative;
        // A refused file is still followed through its data and fork section, written nowhere, so
        // that the next header is read from the right place.
        if (!acceptName(name, &relative)) {
            m_skip = true;
            m_dataSize = qint64(dataSize);
            m_written = 0;
            m_filePath.clear();
            m_itemForkSize = qint64(forkSize);
            m_inData = true;
            // Without data there is nothing for writeFileData to complete, so the item ends here.
            if (m_dataSize == 0)
                finishItem(m_itemForkSize, QString());
            return true;
        }
        startFile(relative, qint64(dataSize), qint64(forkSize), hasPermissions,
                  quint32(permissions));
        return true;
    }
    if (kind == kFolderKind) {
        QByteArray name, field;
        bool ok = count >= 2 && cursor.field(&name);
        quint64 forkSize = 0;
        if (ok && count > 2) {
            // Unlike overlong permissions, an overlong fork size is an error: its value decides
            // where the next record starts.
            ok = cursor.field(&field) && field.size() <= 8;
            forkSize = ok ? nBytesToInt(field.rightJustified(8, '\0')) : 0;
        }
        for (quint64 i = 3; ok && i < count; ++i)
            ok = cursor.field(nullptr);
        if (!ok || forkSize > quint64(std::numeric_limits<qint64>::max())) {
            setError(malformed);
            return false;
        }
        QString relative;
        // A folder has no data, so only its fork section is left to consume. Items below it come
        // with full names of their own and are checked one by one.
        if (!acceptName(name, &relative)) {
            finishItem(qint64(forkSize), QString());
            return true;
        }
        startFolder(relative, qint64(forkSize));
        return true;
    }
    setError(malformed);
    return false;
}

// The received name, cleaned and checked to stay below the destination.
bool FilesStreamerW::acceptName(const QByteArray &bytes, QString *relative)
{
    QString name = Tamsel::Encode::normalizeFilepathForLocal(QString::fromUtf8(bytes));
    name = Tamsel::Encode::normalizeColonInRelativePath(name);
    QString clean;
    if (!DestinationPathPrivate::relativeBelow(name, &clean) || clean.isEmpty()
        || !DestinationPathPrivate::staysInside(m_destination, clean)) {
        m_errorList.append(QStringLiteral("Unsafe item name refused: ") + name);
        // A refused first item uses up the first place, so getMainFile doesn't name a later item
        // instead.
        m_firstItem = false;
        return false;
    }
    *relative = clean;
    return true;
}

// Doesn't create parent folders: it relies on the folder's record having come before those of its
// files, as the producer sends them.
void FilesStreamerW::startFile(const QString &name, qint64 dataSize, qint64 forkSize,
                               bool hasPermissions, quint32 permissions)
{
    m_filePath = m_destination + QLatin1Char('/') + name;
    // Set before the file is opened, so the name stands even if opening fails. A folder that can't
    // be created leaves m_mainFile empty.
    if (m_firstItem) {
        m_mainFile = name;
        m_firstItem = false;
    }
    m_dataSize = dataSize;
    m_written = 0;
    m_itemForkSize = forkSize;
    m_inData = true;
    m_skip = false;
    // Never through a symbolic link; an existing file of the name is
    // replaced (the destination is the transfer's own new folder).
    m_fd = ::open(QFile::encodeName(m_filePath).constData(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A failed open, also because the last part of the path is a link, costs only this item; its
    // data is consumed unwritten. Otherwise the mode is set on the open descriptor, since the one
    // given to open is reduced by the umask and has no effect on a file that already exists.
    if (m_fd < 0) {
        m_skip = true;
        m_errorList.append(QStringLiteral("Can't open %1 for writing").arg(m_filePath));
    } else if (hasPermissions) {
        ::fchmod(m_fd, receivedMode(permissions));
    }
    if (m_dataSize == 0) {
        // Closed before m_skip is looked at, because a failing close sets it and the fork section
        // is then not applied.
        closeFile();
        finishItem(m_itemForkSize, m_skip ? QString() : m_filePath);
    }
}

void FilesStreamerW::startFolder(const QString &name, qint64 forkSize)
{
    const QString path = m_destination + QLatin1Char('/') + name;
    // A folder that already exists is accepted as it is and filled further.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        m_errorList.append(
            QStringLiteral("Can't create directory %1 in %2 ").arg(name, m_destination));
        m_firstItem = false;
        // Its fork section, if any, is consumed unwritten and later items go on.
        finishItem(forkSize, QString());
        return;
    }
    if (m_firstItem) {
        m_mainFile = name;
        m_firstItem = false;
    }
    finishItem(forkSize, path);
}

void FilesStreamerW::writeFileData()
{
    // Stops at the end of this file; what follows belongs to its fork section or the next header.
    // With 10 bytes announced, 4 done and 100 waiting, it takes 6 and leaves 94.
    const qint64 take = qMin(m_dataSize - m_written, bytesAvailable());
    if (!m_skip && m_fd >= 0) {
        const char *data = m_buffer.constData() + m_readPos;
        qint64 done = 0;
        while (done < take) {
            // write may take fewer bytes than asked or be interrupted by a signal, hence the loop.
            const ssize_t n = ::write(m_fd, data + done, size_t(take - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        if (done < take) {
            m_errorList.append(QStringLiteral("Can't write data to ") + m_filePath);
            // Set before closing, so that closeFile doesn't report the same file a second time.
            // What was written so far stays on disk.
            m_skip = true;
            closeFile();
        }
    }
    // Moves on by the full amount whether or not it was written, which keeps the place in the
    // stream.
    m_readPos += take;
    m_written += take;
    if (m_written >= m_dataSize) {
        const bool written = !m_skip && !m_filePath.isEmpty();
        closeFile();
        finishItem(m_itemForkSize, written ? m_filePath : QString());
    }
}

void FilesStreamerW::closeFile()
{
    if (m_fd >= 0) {
        // close can report a write error that the system had put off, so its result counts as a
        // failed write. Setting m_fd to -1 makes a repeated call do nothing.
        if (::close(m_fd) != 0 && !m_skip) {
            m_errorList.append(QStringLiteral("Can't write data to ") + m_filePath);
            m_skip = true;
        }
        m_fd = -1;
    }
}

// The item's header and data are done; its fork section comes next when
// it has one (applied to `path`, or consumed unwritten when it is empty).
void FilesStreamerW::finishItem(qint64 forkSize, const QString &path)
{
    m_inData = false;
    m_skip = false;
    if (forkSize == 0)
        return;
    m_forkPending = true;
    m_forkSize = forkSize;
    m_forkConsumed = 0;
    m_forkPath = path;
    // Clearing the path sends an oversized section through the branch that consumes it piece by
    // piece, so the buffer doesn't grow for it. The default limit is 64 << 20 = 67108864 bytes.
    if (!path.isEmpty() && forkSize > m_limits.maxForkSectionSize) {
        m_errorList.append(QStringLiteral("Resource fork section of %1 bytes exceeds the limit of "
                                          "%2 bytes: ")
                               .arg(forkSize)
                               .arg(m_limits.maxForkSectionSize)
                           + path);
        m_forkPath.clear();
    }
}

// False while the section is not complete yet.
bool FilesStreamerW::handleForkSection()
{
    if (m_forkPath.isEmpty()) {
        // Consumed as it comes, never held whole.
        const qint64 take = qMin(m_forkSize - m_forkConsumed, bytesAvailable());
        m_readPos += take;
        m_forkConsumed += take;
        if (m_forkConsumed >= m_forkSize)
            m_forkPending = false;
        // True even if the section isn't finished: the loop in tryToWrite ends by itself when no
        // bytes are left.
        return true;
    }
    // A section to be applied is needed whole, so the buffer may grow well beyond a batch here, up
    // to the limit tested in finishItem.
    if (bytesAvailable() < m_forkSize)
        return false;
    const QByteArray section = readBytes(m_forkSize);
    m_forkPending = false;
    applyForkSection(section);
    return true;
}

void FilesStreamerW::applyForkSection(const QByteArray &section)
{
    // The head: magic and version (not tested), 16 filler bytes, the count
    // of entries and their descriptors. Descriptors and entries that don't
    // lie inside the section are passed over.
    const qint64 size = section.size();
    // The count lies behind 4 + 4 + 16 = 24 bytes. A section too short to hold it keeps 0 and
    // changes nothing.
    quint16 count = 0;
    if (size >= 26)
        count = quint16(nBytesToInt(section.mid(24, 2)));
    QByteArray finderInfo;
    QByteArray fork;
    bool hasFork = false;
    // Ends at the first descriptor that would reach past the section: a size of 49 holds one
    // descriptor (26 + 12 = 38) but not a second, which needs 50.
    for (qint64 i = 0; i < count && 26 + (i + 1) * 12 <= size; ++i) {
        const qsizetype at = qsizetype(26 + i * 12);
        const quint32 id = quint32(nBytesToInt(section.mid(at, 4)));
        const qint64 offset = qint64(nBytesToInt(section.mid(at + 4, 4)));
        const qint64 length = qint64(nBytesToInt(section.mid(at + 8, 4)));
        // Both values come from 32 bits and are added as qint64, so the sum can't wrap around and
        // slip past this test.
        if (offset + length > size)
            continue;
        if (id == kFinderInfoId && length >= 8)
            finderInfo = section.mid(qsizetype(offset), qsizetype(length));
        else if (id == kResourceForkId) {
            fork = section.mid(qsizetype(offset), qsizetype(length));
            // Kept apart from the fork's content, since an entry of length 0 counts as a fork too.
            // If an id occurs twice, the later entry replaces the earlier one.
            hasFork = true;
        }
    }
    // Shorter Finder information is not written; of a longer one, only the first 32 bytes are
    // used.
    const bool hasInfo = finderInfo.size() >= 32;
    if (!hasInfo && !hasFork)
        return;
    const QByteArray info = finderInfo.left(32);
    const bool folder = QFileInfo(m_forkPath).isDir();
    // A folder has no resource fork: only its Finder information counts.
    const bool writeFork = hasFork && !folder;
    if (!hasInfo && !writeFork)
        return;
    // A null pointer stands for a part the section doesn't hold. A failure goes to the error list,
    // and the transfer goes on with the next item.
    if (!AppleDouble::writeMacInfo(m_forkPath, hasInfo ? &info : nullptr,
                                   writeFork ? &fork : nullptr)) {
        if (writeFork && !fork.isEmpty())
            m_errorList.append(QStringLiteral("Can't write data to resource fork of ") + m_forkPath);
        else
            m_errorList.append(QStringLiteral("Can't set Finder information of ") + m_forkPath);
    }
}

void makeHidden(const QString &path)
{
    Q_UNUSED(path);
}

} // namespace DVCore
