/*
 * Gives scripts two ways to use files: SFile works on one file between open() and close(), while
 * SFileStatic handles a whole file by name in one call. SFile passes text through a stream set on
 * its QFile and reads or writes single bytes on the QFile itself, so the stream has to be flushed
 * before the file is used directly or closed. Failures go to the log with the path as it was
 * given, and the caller gets a neutral value such as 0 or a null text. Just writeByteArray()
 * raises a script error, for an argument that is no byte array.
 */
#include "scriptapi/files/sfile.h"
#include "scriptapi/files/bytearray.h"
#include "scriptapi/files/textfilestream.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/fileextensionmanager.h"
#include <QFileInfo>
#include <QJSEngine>
#include <QSaveFile>
#include <QTextCodec>
#include <climits>

namespace {

// These texts go to the log with "%1" still in them; logFailure() passes the file name beside
// them.
const char NotOpen[] = "File '%1' is not open";
const char RemoveFailed[] = "Failed to remove file '%1'; Access is denied";
const char DoesNotExist[] = "File '%1' does not exist";
const char CouldNotRead[] = "Could not read file '%1'";
const char CouldNotOpenForWriting[] = "Could not open file '%1' for writing";

QFileInfo freshInfo(const QString &path)
{
    // For questions whose answer can change while a script runs. Methods that merely take the path
    // apart, such as name(), use a plain QFileInfo.
    QFileInfo info(path);
    info.setCaching(false);
    return info;
}

// The creation time where the file system keeps one, else the time of the
// last status change (what Qt 5 answered on Unix).
QDateTime creationTime(const QFileInfo &info)
{
    if (!info.exists())
        return QDateTime();
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

} // namespace

// ------------------------------------------------------------ SFile

SFile::SFile(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const QString &path)
    : SFile(frame, log, path, QString())
{
}

SFile::SFile(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const QString &path,
             const QString &codecName)
    : FrameworkObject(frame, log)
    , m_givenPath(path)
    , m_file(path)
    , m_stream(std::make_unique<STextFileStream>(&m_file, STextFileStream::forName(codecName)))
{
    // Nothing has been opened or checked so far: the stream was set on a closed file, and a
    // missing file shows up in open() or exists().
    setObjectName(QStringLiteral("File"));
}

SFile::~SFile()
{
    // Writes out text that still waits in the stream. A failure is logged even here, so the log
    // interface has to outlive this object.
    close();
}

QString SFile::name() const
{
    return QFileInfo(m_givenPath).fileName();
}

QString SFile::path() const
{
    return QFileInfo(m_givenPath).absolutePath();
}

QString SFile::fullName() const
{
    return QFileInfo(m_givenPath).absoluteFilePath();
}

QString SFile::baseName() const
{
    return QFileInfo(m_givenPath).baseName();
}

QString SFile::extension() const
{
    return QFileInfo(m_givenPath).completeSuffix();
}

QString SFile::symLink() const
{
    const QFileInfo info = freshInfo(m_givenPath);
    // Null for a path that is no link.
    return info.isSymLink() ? info.symLinkTarget() : QString();
}

QString SFile::codec() const
{
    // The codec the stream really uses, not the name passed to the constructor.
    return QString::fromLatin1(m_stream->codec()->name());
}

bool SFile::exists() const
{
    return freshInfo(m_givenPath).exists();
}

bool SFile::readable() const
{
    return freshInfo(m_givenPath).isReadable();
}

bool SFile::writable() const
{
    return freshInfo(m_givenPath).isWritable();
}

bool SFile::executable() const
{
    return freshInfo(m_givenPath).isExecutable();
}

bool SFile::hidden() const
{
    return freshInfo(m_givenPath).isHidden();
}

bool SFile::eof()
{
    // A file that is not open counts as being at its end, so a script loop that runs until eof
    // also stops when open() failed.
    if (!m_file.isOpen())
        return true;
    return m_stream->atEnd();
}

QDateTime SFile::created() const
{
    return creationTime(freshInfo(m_givenPath));
}

QDateTime SFile::lastModified() const
{
    return freshInfo(m_givenPath).lastModified();
}

QDateTime SFile::lastRead() const
{
    return freshInfo(m_givenPath).lastRead();
}

int SFile::size() const
{
    const qint64 bytes = freshInfo(m_givenPath).size();
    // Sizes above the range of int are capped: a file of 3221225472 bytes reports 2147483647.
    return bytes > qint64(INT_MAX) ? INT_MAX : int(bytes);
}

void SFile::open(int accessMode)
{
    // A file still open from an earlier call is finished first, including its waiting text.
    close();
    QIODevice::OpenMode mode;
    // Append alone names no direction, so 4 is completed to write and append. Other values keep
    // the bits of Qt's open modes except the text flag 0x10: 0x12 & 0x2F leaves 2, plain writing,
    // with which QFile empties an existing file.
    if (accessMode == 4)
        mode = QIODevice::WriteOnly | QIODevice::Append;
    else
        mode = QIODevice::OpenMode(accessMode & 0x2F); // read, write, append, truncate, unbuffered
    // Not Qt's text mode: it drops every carriage-return byte on reading,
    // which spoils UTF-16 text and bytes read one by one; the stream keeps
    // line ends as they are and readLine takes "\r\n" as one.
    if (!m_file.open(mode))
        logFailure(DVCore::SevError, "Could not open file '%1'");
}

void SFile::close()
{
    // Makes close() harmless on a closed file; open(), remove() and the destructor rely on that.
    if (!m_file.isOpen())
        return;
    // The order matters: waiting text can be written just while the file is open, and the stream
    // is reset last so that the next open() starts afresh.
    flushText();
    m_file.close();
    m_stream->reset();
}

void SFile::remove()
{
    // QFile::remove() would close the file by itself, but without flushing and resetting the
    // stream.
    close();
    if (!m_file.remove())
        logFailure(DVCore::SevWarning, RemoveFailed);
}

int SFile::readByte()
{
    // Text written earlier must reach the file before the QFile is used directly.
    flushText();
    char byte = 0;
    if (!m_file.isOpen() || !m_file.getChar(&byte)) {
        logFailure(DVCore::SevError, "Failed to read byte from file '%1'");
        return 0;
    }
    // Bytes are given signed: 0x7F is 127, 0x80 is -128 and 0xFF is -1. A 0 can be a zero byte or
    // a failure; the log tells them apart.
    return int(static_cast<signed char>(byte));
}

int SFile::readChar()
{
    QChar character;
    if (!m_file.isOpen() || !m_stream->readChar(character)) {
        logFailure(DVCore::SevError, "Failed to read character from file '%1'");
        return 0;
    }
    // One UTF-16 code unit, 0 to 65535. As in readByte(), 0 also stands for a failure.
    return character.unicode();
}

QString SFile::read()
{
    if (!checkOpen())
        return QString();
    return m_stream->readAll();
}

QString SFile::readLine()
{
    if (!checkOpen())
        return QString();
    return m_stream->readLine();
}

QStringList SFile::readLines()
{
    if (!checkOpen())
        return QStringList();
    // Empty parts are kept: "a\nb\n" gives "a", "b" and "", and an empty file gives one empty
    // line.
    return m_stream->readAll().split(QLatin1Char('\n'));
}

void SFile::writeChar(int character)
{
    // The low 16 bits count: 65601 is 0x10041 and writes 0x41, "A". writeNow() is used instead of
    // write() because its result shows at once whether the character was written.
    const QChar unit(char16_t(character & 0xFFFF));
    if (!m_file.isOpen() || m_stream->writeNow(QString(unit)) <= 0)
        logFailure(DVCore::SevError, "Failed to write character from file '%1'");
}

void SFile::writeByte(int byte)
{
    // Puts waiting text ahead of the byte, which keeps the order of the script's calls. The mask
    // below lets values from readByte() be written back: -1 becomes 0xFF.
    flushText();
    if (!m_file.isOpen() || !m_file.putChar(char(byte & 0xFF)))
        logFailure(DVCore::SevError, "Failed to write byte from file '%1'");
}

void SFile::write(const QString &data)
{
    // Checked up front, as the result of the stream's write() is not looked at; trouble while
    // writing out is logged by flushText().
    if (!m_file.isOpen() || !m_file.isWritable()) {
        logFailure(DVCore::SevError, "Could not write to file '%1'");
        return;
    }
    m_stream->write(data);
}

void SFile::writeLine(const QString &data)
{
    // The line end is "\n" on each platform, because open() masks out Qt's text mode. A closed
    // file is reported by write().
    write(data + QLatin1Char('\n'));
}

void SFile::flushText()
{
    // Does nothing on a closed file, so callers need no check of their own. After a failure they
    // carry on; it is merely logged.
    if (m_file.isOpen() && !m_stream->flush())
        logFailure(DVCore::SevError, "Could not write to file '%1'");
}

bool SFile::checkOpen() const
{
    if (m_file.isOpen())
        return true;
    logFailure(DVCore::SevError, NotOpen);
    return false;
}

void SFile::logFailure(int severity, const char *operation) const
{
    getLogInterface()->log(DVCore::Severity(severity), QString::fromLatin1(operation), m_givenPath,
                           false);
}

// ------------------------------------------------------------ SFileStatic

SFileStatic::SFileStatic(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                         QJSEngine *interpreter, QObject *parent)
    : QObject(parent)
    , m_pEnvironment(frame)
    , m_pLogInterface(log)
    , m_pInterpreter(interpreter)
{
    setObjectName(QStringLiteral("File"));
}

SFileStatic::~SFileStatic() = default;

bool SFileStatic::exists(const QString &fileName)
{
    return freshInfo(fileName).exists();
}

void SFileStatic::remove(const QString &fileName)
{
    if (!QFile::remove(fileName))
        logFailure(DVCore::SevWarning, RemoveFailed, fileName);
}

QString SFileStatic::read(const QString &fileName)
{
    return read(fileName, QString());
}

QString SFileStatic::read(const QString &fileName, const QString &codecName)
{
    QByteArray bytes;
    // After a failure the result is a null text, and readWhole() has already logged the reason.
    if (!readWhole(fileName, bytes))
        return QString();
    return STextFileStream::decode(bytes, STextFileStream::forName(codecName));
}

void SFileStatic::write(const QString &fileName, const QString &content)
{
    write(fileName, content, QString());
}

void SFileStatic::write(const QString &fileName, const QString &content,
                        const QString &codecName)
{
    writeWhole(fileName, STextFileStream::encode(content, STextFileStream::forName(codecName)));
}

bool SFileStatic::isFile(const QString &fileName)
{
    return freshInfo(fileName).isFile();
}

bool SFileStatic::isDir(const QString &fileName)
{
    return freshInfo(fileName).isDir();
}

bool SFileStatic::isType(const QString &fileName, const QString &extension)
{
    return DVCore::FileExtensionManager::isType(fileName, extension);
}

QJSValue SFileStatic::readByteArray(const QString &fileName)
{
    QByteArray bytes;
    // The result is not needed: on failure the bytes are empty, so the script gets an empty array
    // and the log holds the reason.
    readWhole(fileName, bytes);
    if (!m_pInterpreter)
        return QJSValue(QJSValue::NullValue);
    return Utility8::SByteArray::scriptValue(
        m_pInterpreter,
        new Utility8::SByteArray(m_pEnvironment, m_pLogInterface, bytes, m_pInterpreter));
}

void SFileStatic::writeByteArray(const QString &fileName, const QJSValue &content)
{
    Utility8::SByteArray *array = Utility8::SByteArray::fromScriptValue(content);
    if (!array) {
        if (m_pInterpreter)
            m_pInterpreter->throwError(QStringLiteral("Invalid parameter passed to the function."));
        return;
    }
    writeWhole(fileName, array->bytes());
}

DVCore::ILogInterface *SFileStatic::logInterface() const
{
    // Without a log interface of its own the object reports to the general log.
    return m_pLogInterface ? m_pLogInterface : DVCore::Logging::instance();
}

void SFileStatic::logFailure(int severity, const char *operation, const QString &fileName) const
{
    logInterface()->log(DVCore::Severity(severity), QString::fromLatin1(operation), fileName,
                        false);
}

bool SFileStatic::readWhole(const QString &fileName, QByteArray &bytes) const
{
    const QFileInfo info = freshInfo(fileName);
    // Tested before opening so that a missing file gets its own message.
    if (!info.exists()) {
        logFailure(DVCore::SevError, DoesNotExist, fileName);
        return false;
    }
    QFile file(fileName);
    // A folder opens but reads nothing; a pipe or device is never read
    // (it could wait for ever).
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        logFailure(DVCore::SevError, CouldNotRead, fileName);
        return false;
    }
    bytes = file.readAll();
    // readAll() returns what it got even when reading broke off. The part is dropped, so callers
    // see either the whole content or nothing.
    if (file.error() != QFileDevice::NoError) {
        bytes.clear();
        logFailure(DVCore::SevError, CouldNotRead, fileName);
        return false;
    }
    return true;
}

void SFileStatic::writeWhole(const QString &fileName, const QByteArray &bytes) const
{
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves the old content in place. That does not hold when the fallback below writes directly
    // into the file.
    QSaveFile file(fileName);
    // A folder that takes no new file still lets the file be written in
    // place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        logFailure(DVCore::SevError, CouldNotOpenForWriting, fileName);
        return;
    }
    // After a short write commit() is not called, and the temporary file is discarded with the
    // object.
    if (file.write(bytes) != bytes.size() || !file.commit())
        logFailure(DVCore::SevError, CouldNotOpenForWriting, fileName);
}
