#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace DVCore {

// The file tree stream: one file, or a folder with everything below it, as
// one byte stream for the client service's file transfer. Every item is a
// record: an 8-byte header size H, then H header bytes (field count, kind,
// then the kind's fields), a file's data, and the item's fork section (the
// layout of an AppleDouble companion with the Finder information and the
// resource fork) when it has Mac information. All integers big-endian; no
// stream header, count or end marker. Remote clients read and write the
// same bytes.
//
// Here an item's Mac information is its "._" companion (see AppleDouble):
// the producer sends it in the item's fork section instead of as an item
// of its own, and the consumer writes the fork section back as the
// companion.

// Produces the stream of a path on demand (pull): ask getFullSize, then
// take the bytes with getData until it returns fewer than asked. Reads from
// disk only as far as the chunks require, through a buffer of about 5 MB.
// One object serves one transfer on one thread.
class KARNEL_EXPORT FilesStreamer
{
public:
    // Lists the item and, for a folder, everything below it, depth-first
    // with each folder before its content. Symbolic links to files stand
    // for their files; links to folders and links leading nowhere are
    // passed over (they could lead out of the job or round in a loop). A
    // missing path gives the error "Source path is invalid".
    explicit FilesStreamer(const QString &path);
    ~FilesStreamer();
    FilesStreamer(const FilesStreamer &) = delete;
    FilesStreamer &operator=(const FilesStreamer &) = delete;

    // The length of the whole stream: for every listed item 8 + H, its
    // data and its fork section.
    qint64 getFullSize();
    // Copies up to `maxCount` next bytes of the stream into `buffer` and
    // returns how many: fewer only at the end of the stream; 0 once an
    // error occurred (see isOk and errorText).
    int getData(char *buffer, int maxCount);
    // The bytes buffered and not handed out yet.
    qint64 bytesAvailable() const;
    // Empties the buffer, gives its memory back and closes an open file.
    void endWork();

    bool isOk() const { return m_ok; }
    QString errorText() const { return m_errorText; }
    void setError(const QString &text);

    // The big-endian bytes of `value` cut to `width` (8, 4, 2 or 1); no
    // bytes for any other width.
    static QByteArray intToNBytes(quint64 value, int width);

private:
    struct Item
    {
        QString path; // absolute
        bool folder = false;
    };

    void addToList(const QString &path);
    QByteArray nameOf(const QString &path) const;
    qint64 headerSize(const Item &item) const;
    qint64 forkSize(const Item &item);
    void addData(qint64 wanted);
    qint64 chunkFor(qint64 wanted, qint64 remaining) const;
    bool appendFromFile(QFile &file, qint64 count);
    bool produceForkSection(qint64 wanted);

    bool m_ok = true;
    QString m_errorText;
    QList<Item> m_all;  // every listed item, for getFullSize
    QList<Item> m_list; // still to stream
    QByteArray m_buffer;
    QString m_root; // the absolute path of the item's parent, ending in "/"
    QFile m_file;
    qint64 m_readPos = 0;
    qint64 m_fileSize = 0;
    qint64 m_fileRead = 0;
    qint64 m_fileForkSize = 0;
    bool m_forkPending = false;
    qint64 m_forkRead = 0;
    qint64 m_forkSize = 0;
    QString m_forkPath;
    bool m_forkHeadDone = false;
    bool m_drive = false;
    QString m_drivePrefix;
};

// Consumes the stream (push): the bytes handed over in order, in chunks of
// any size, become the folders and files below the destination folder,
// with their companions. Writes in batches of about 5 MB.
//
// Outside bytes are trusted with nothing: an item whose name is absolute,
// holds ".." or leads through a symbolic link is refused and consumed
// unwritten (error list); a header or fork section larger than the limits
// is refused before memory is taken for it; permissions received never make
// a file writable by others (and always leave it readable and writable for
// its owner, the server). One object serves one transfer on one thread.
class KARNEL_EXPORT FilesStreamerW
{
public:
    struct Limits
    {
        qint64 maxHeaderSize = 65536 + 64;              // H of one item
        qint64 maxForkSectionSize = qint64(64) << 20;   // S of one item
    };

    // Creates the destination with its missing parents; when that fails
    // the error "Can't create destination directory " + its last component.
    explicit FilesStreamerW(const QString &destination);
    ~FilesStreamerW();
    FilesStreamerW(const FilesStreamerW &) = delete;
    FilesStreamerW &operator=(const FilesStreamerW &) = delete;

    void setLimits(const Limits &limits) { m_limits = limits; }

    // Counts the bytes as received and buffers them; what is buffered is
    // written out only once more than 5,242,880 bytes wait, or at endWork.
    void addData(const char *data, qint64 length);
    // Counts and buffers the bytes, then writes out what is complete.
    void addData(const QByteArray &data);
    // Parses and writes everything complete in the buffer; nothing once
    // the ok flag is false.
    void tryToWrite();
    // Writes what is left, empties the buffer and closes an open file. A
    // stream that ended inside an item leaves that item shorter.
    void endWork();

    // The first item's name, relative to the destination; empty before it
    // came, or when it was refused.
    QString getMainFile() const { return m_mainFile; }
    qint64 bytesAvailable() const;
    // The next `count` bytes from the read position (fewer when the buffer
    // ends); the read position moves on by `count`.
    QByteArray readBytes(qint64 count);
    // The unsigned big-endian value of 8, 4, 2 or 1 bytes.
    static quint64 nBytesToInt(const QByteArray &bytes);

    bool isOk() const { return m_ok; }
    QString errorText() const { return m_errorText; }
    // One text per item step that failed; they do not stop the transfer.
    QStringList errorList() const { return m_errorList; }
    QString destination() const { return m_destination; }
    qint64 receivedBytes() const { return m_received; }
    void setError(const QString &text);

private:
    bool readHeader();
    void startFile(const QString &name, qint64 dataSize, qint64 forkSize, bool hasPermissions,
                   quint32 permissions);
    void startFolder(const QString &name, qint64 forkSize);
    void writeFileData();
    void closeFile();
    void finishItem(qint64 forkSize, const QString &path);
    bool handleForkSection();
    void applyForkSection(const QByteArray &section);
    bool acceptName(const QByteArray &bytes, QString *relative);

    qint64 m_received = 0;
    bool m_ok = true;
    QString m_errorText;
    QStringList m_errorList;
    QByteArray m_buffer;
    QString m_destination; // absolute, clean
    int m_fd = -1;         // the file being written
    QString m_filePath;
    QString m_mainFile;
    bool m_firstItem = true;
    qint64 m_dataSize = 0;
    qint64 m_readPos = 0;
    qint64 m_written = 0;
    bool m_inData = false;     // the current file's data is due
    qint64 m_headerSize = 0;
    bool m_headerSizeRead = false;
    bool m_forkPending = false;
    qint64 m_forkSize = 0;
    qint64 m_forkConsumed = 0; // of a section consumed unwritten
    QString m_forkPath;        // empty: the section is consumed unwritten
    qint64 m_itemForkSize = 0; // S of the file being written
    bool m_skip = false;       // the current data is consumed unwritten
    Limits m_limits;
};

// Kept for callers of the stream that hide what they receive on a Mac; a
// name beginning with "." is what hides an item here, so it does nothing.
KARNEL_EXPORT void makeHidden(const QString &path);

} // namespace DVCore
