/*
 * Gives the byte streams of the client their shared encoding and their storage. The typed calls
 * and the text calls end in ReadBlock or WriteBlock, which throw on failure, while GetBytes
 * reports a code and a count instead; these three reach the data through DoRead and DoWrite,
 * supplied by each concrete stream. The memory stream works on a vector and a marker, the file
 * stream on a stdio file whose first write error is remembered until Close reports it. The Flate
 * stream pulls compressed blocks from another stream through GetBytes and hands out decoded bytes,
 * forward only.
 */
#include "proofing/ripclient/streams.h"

#include "proofing/ripclient/filespec.h"

#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file's marker may stand past its end, hence the floor of 0. A Flate stream answers 0 here even
// with data still to decode, since its length and its marker are the same number.
std::int64_t CStream::BytesLeft() const
{
    const std::int64_t left = GetLength() - GetMarker();
    return left > 0 ? left : 0;
}

// Loops because DoRead may deliver less than asked; only 0 from it means the end. With 4 bytes
// left, asking for 10 gives count 4 and kStreamEOFErr; asking for 4 gives kStreamNoErr, and the
// end shows on the next call. After a read error count still tells how many bytes arrived.
int CStream::GetBytes(void *buffer, std::int32_t &count)
{
    if (count <= 0) {
        count = 0;
        return kStreamNoErr;
    }
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = DoRead(out + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            count = static_cast<std::int32_t>(done);
            return kStreamIOErr;
        }
        if (n == 0)
            break;
        done += n;
    }
    const bool complete = done == count;
    count = static_cast<std::int32_t>(done);
    return complete ? kStreamNoErr : kStreamEOFErr;
}

// A count of 0 never reaches DoWrite, so bytes may then be null.
void CStream::WriteBlock(const void *bytes, std::size_t count)
{
    if (count && !DoWrite(bytes, count))
        throw CStreamError("stream write failed");
}

// The end and a read error throw alike. Bytes taken before the throw stay consumed; the marker is
// not put back.
void CStream::ReadBlock(void *bytes, std::size_t count)
{
    auto *out = static_cast<std::uint8_t *>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t n = DoRead(out + done, count - done);
        if (n <= 0)
            throw CStreamError("read past the end of the stream");
        done += static_cast<std::size_t>(n);
    }
}

// Null goes out as an empty text, a lone NUL, so the reader still finds a terminator.
void CStream::WriteCString(const char *text)
{
    const char *t = text ? text : "";
    WriteBlock(t, std::strlen(t) + 1);
}

// Reading single bytes leaves the marker just behind the NUL. The text is assigned after the
// terminator came, so a throw leaves it unchanged.
void CStream::ReadCString(String &text)
{
    std::string value;
    for (;;) {
        char c;
        ReadBlock(&c, 1);
        if (c == '\0')
            break;
        value.push_back(c);
    }
    text = value.c_str();
}

// With size 4, "ABCDEF" is stored as "ABC" and a NUL, and all 7 bytes are consumed. With size 0
// the field is not touched.
void CStream::ReadCString(char *field, std::size_t size)
{
    std::size_t stored = 0;
    for (;;) {
        char c;
        ReadBlock(&c, 1);
        if (c == '\0')
            break;
        if (size && stored + 1 < size)
            field[stored++] = c;
    }
    if (size)
        field[stored] = '\0';
}

// Writes no terminator, so ReadCString cannot find the end of this text by itself.
void CStream::WriteString(const char *text)
{
    if (text)
        WriteBlock(text, std::strlen(text));
}

void CStream::Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it gets a copy and the second pass keeps
    // the original.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        // vsnprintf needs room for a NUL that its result does not count; the NUL is left out of
        // the write.
        std::vector<char> text(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        WriteBlock(text.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
}

CStream &CStream::operator<<(bool value)
{
    WriteByte(value ? 1 : 0);
    return *this;
}

CStream &CStream::operator>>(bool &value)
{
    value = ReadByte() != 0;
    return *this;
}

void CStream::WriteByte(std::uint8_t value)
{
    WriteBlock(&value, 1);
}

std::uint8_t CStream::ReadByte()
{
    std::uint8_t value;
    ReadBlock(&value, 1);
    return value;
}

namespace {
// Shifting makes the result independent of the host's byte order: 0x1234 as 16 bits goes out as 34
// 12.
template <typename T> void putLittle(CStream &s, T value)
{
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    s.WriteBlock(bytes, sizeof(T));
}

template <typename T> T getLittle(CStream &s)
{
    std::uint8_t bytes[sizeof(T)];
    s.ReadBlock(bytes, sizeof(T));
    std::uint64_t value = 0;
    // Each byte is widened before its shift, so a high byte cannot run into the sign bit of an
    // int.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return static_cast<T>(value);
}
} // namespace

void CStream::WriteInt16A(std::int16_t value)
{
    putLittle<std::uint16_t>(*this, static_cast<std::uint16_t>(value));
}

// The unsigned detour keeps the bit pattern: -2 travels as FE FF and comes back as -2.
std::int16_t CStream::ReadInt16A()
{
    return static_cast<std::int16_t>(getLittle<std::uint16_t>(*this));
}

void CStream::WriteInt16B(std::uint16_t value)
{
    putLittle<std::uint16_t>(*this, value);
}

std::uint16_t CStream::ReadInt16B()
{
    return getLittle<std::uint16_t>(*this);
}

void CStream::WriteInt32(std::int32_t value)
{
    putLittle<std::uint32_t>(*this, static_cast<std::uint32_t>(value));
}

std::int32_t CStream::ReadInt32()
{
    return static_cast<std::int32_t>(getLittle<std::uint32_t>(*this));
}

void CStream::WriteUInt32(std::uint32_t value)
{
    putLittle<std::uint32_t>(*this, value);
}

std::uint32_t CStream::ReadUInt32()
{
    return getLittle<std::uint32_t>(*this);
}

// memcpy moves the bits without a numeric conversion: 1.0 becomes 0x3F800000, sent as 00 00 80 3F.
void CStream::WriteReal32(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteUInt32(bits);
}

float CStream::ReadReal32()
{
    const std::uint32_t bits = ReadUInt32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// With 10 bytes left and blocks of 4 it writes 4, 4 and 2. A read error ends the copy as the end
// of data does, after the bytes that came are written; a failing write throws.
void CopyRest(CStream &from, CStream &to, std::int32_t blockSize)
{
    std::vector<char> block(static_cast<std::size_t>(blockSize > 0 ? blockSize : 1));
    for (;;) {
        std::int32_t n = static_cast<std::int32_t>(block.size());
        const int rc = from.GetBytes(block.data(), n);
        if (n > 0)
            to.WriteBlock(block.data(), static_cast<std::size_t>(n));
        if (rc != kStreamNoErr || n < static_cast<std::int32_t>(block.size()))
            break;
    }
}

// --- memory stream ---------------------------------------------------------

int CMemoryStream::SetMarker(std::int64_t offset, int from)
{
    // Any other value of from counts from the start.
    std::int64_t base = 0;
    if (from == kFromEnd)
        base = GetLength();
    else if (from == kFromMark)
        base = static_cast<std::int64_t>(m_pos);
    const std::int64_t target = base + offset;
    if (target < 0)
        return kStreamParamErr;
    // Clamping keeps the marker within the data, which the subtraction in DoRead relies on. With
    // length 10 and marker 8, moving by 5 leaves the marker at 10.
    if (target > GetLength()) {
        m_pos = m_data.size();
        return kStreamEOFErr;
    }
    m_pos = static_cast<std::size_t>(target);
    return kStreamNoErr;
}

// Growing adds zero bytes; shrinking pulls the marker back to the new end.
int CMemoryStream::SetLength(std::int64_t length)
{
    if (length < 0)
        return kStreamParamErr;
    m_data.resize(static_cast<std::size_t>(length));
    if (m_pos > m_data.size())
        m_pos = m_data.size();
    return kStreamNoErr;
}

std::int64_t CMemoryStream::DoRead(void *buffer, std::size_t count)
{
    const std::size_t left = m_data.size() - m_pos;
    const std::size_t n = count < left ? count : left;
    if (n) {
        std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
    }
    return static_cast<std::int64_t>(n);
}

// Overwrites in place and grows by the excess: 5 bytes at marker 8 of 10 make the length 13. The
// source must not lie in this stream's own data, as resizing may move it.
bool CMemoryStream::DoWrite(const void *bytes, std::size_t count)
{
    if (m_pos + count > m_data.size())
        m_data.resize(m_pos + count);
    std::memcpy(m_data.data() + m_pos, bytes, count);
    m_pos += count;
    return true;
}

// --- file stream -------------------------------------------------------------

CFileStream::CFileStream(const CFileSpec &spec, int permission, std::size_t bufferSize)
{
    // "r+b" needs an existing file and keeps its content; "wb" creates or empties it.
    const char *mode = permission == 3 ? "r+b" : permission == 2 ? "wb" : "rb";
    m_file = std::fopen(spec.GetPOSIXPath().c_str(), mode);
    m_writing = permission != 1;
    SetBuffer(bufferSize);
}

CFileStream::CFileStream(int fd, int permission, std::size_t bufferSize)
{
    if (fd < 0)
        return;
    // The descriptor was opened for reading and writing; "w" does not
    // truncate through fdopen.
    m_file = ::fdopen(fd, permission == 1 ? "rb" : permission == 2 ? "wb" : "r+b");
    // A failed fdopen does not close the descriptor, and this stream already owns it.
    if (!m_file)
        ::close(fd);
    m_writing = permission != 1;
    SetBuffer(bufferSize);
}

// setvbuf must come before any other use of the file, and m_buffer must stay in place until
// fclose. Size 0 keeps the stdio buffer.
void CFileStream::SetBuffer(std::size_t bufferSize)
{
    if (m_file && bufferSize) {
        m_buffer.resize(bufferSize);
        std::setvbuf(m_file, m_buffer.data(), _IOFBF, bufferSize);
    }
}

// The result is lost here; a caller that must know whether the file is whole calls Close first.
CFileStream::~CFileStream()
{
    Close();
}

// The first error wins, and a code of 0 becomes EIO so that a failure cannot look like success.
void CFileStream::NoteWriteError(int code)
{
    if (m_writeError == 0)
        m_writeError = code != 0 ? code : EIO;
}

int CFileStream::Close()
{
    // Covers a repeated Close and a file that never opened; IsOpen tells the latter.
    if (!m_file)
        return m_writeError == 0 ? kStreamNoErr : kStreamIOErr;
    // EINVAL and EROFS from fsync mean that the descriptor does not support syncing, as with a
    // pipe, so they do not count as lost data.
    if (m_writing) {
        // A full disk may show only here, or only in the error flag of an
        // earlier flush (a seek flushes): the file is whole only when every
        // byte reached it and is on the disk.
        if (std::fflush(m_file) != 0 || std::ferror(m_file))
            NoteWriteError(errno);
        else if (::fsync(::fileno(m_file)) != 0 && errno != EINVAL && errno != EROFS)
            NoteWriteError(errno);
    }
    // fclose gives up the file even when it fails, so the pointer is cleared in either case.
    const int rc = std::fclose(m_file);
    m_file = nullptr;
    if (rc != 0 && m_writing)
        NoteWriteError(errno);
    return rc == 0 && m_writeError == 0 ? kStreamNoErr : kStreamIOErr;
}

int CFileStream::SetMarker(std::int64_t offset, int from)
{
    if (!m_file)
        return kStreamIOErr;
    // A failed flush is noted for Close, though the seek itself may still succeed.
    if (m_writing && std::fflush(m_file) != 0)
        NoteWriteError(errno);
    const int whence = from == kFromEnd ? SEEK_END : from == kFromMark ? SEEK_CUR : SEEK_SET;
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0 ? kStreamNoErr : kStreamIOErr;
}

std::int64_t CFileStream::GetMarker() const
{
    return m_file ? static_cast<std::int64_t>(ftello(m_file)) : 0;
}

std::int64_t CFileStream::GetLength() const
{
    if (!m_file)
        return 0;
    // fstat sees only what has left the buffer.
    std::fflush(m_file);
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

int CFileStream::SetLength(std::int64_t length)
{
    if (!m_file || length < 0)
        return kStreamParamErr;
    // Bytes still buffered could otherwise land after the cut and lengthen the file again. The
    // marker does not move.
    if (std::fflush(m_file) != 0 && m_writing)
        NoteWriteError(errno);
    return ftruncate(fileno(m_file), static_cast<off_t>(length)) == 0 ? kStreamNoErr : kStreamIOErr;
}

std::int64_t CFileStream::DoRead(void *buffer, std::size_t count)
{
    if (!m_file)
        return -1;
    const std::size_t n = std::fread(buffer, 1, count, m_file);
    if (n == 0 && std::ferror(m_file))
        return -1;
    return static_cast<std::int64_t>(n);
}

// Success may mean no more than that the bytes are buffered; Close gives the final answer.
bool CFileStream::DoWrite(const void *bytes, std::size_t count)
{
    if (m_file && std::fwrite(bytes, 1, count, m_file) == count)
        return true;
    if (m_writing)
        NoteWriteError(errno);
    return false;
}

// --- Flate decoding stream -------------------------------------------------

struct CFlateFileStream::Inflater {
    // Zeroed fields select zlib's own allocators and make the first read fetch input.
    z_stream z{};
    bool ready = false;
    bool finished = false;
    bool failed = false;
    // Input not yet decoded stays here between reads, since z points into it.
    std::uint8_t input[16384];
};

// The source must outlive this stream. It is read in blocks of up to 16384 bytes, so its marker
// may end up beyond the compressed data.
CFlateFileStream::CFlateFileStream(CStream &source, int, int, std::int64_t maxOutput)
    : m_source(source), m_inflater(new Inflater), m_maxOutput(maxOutput)
{
    m_inflater->ready = inflateInit(&m_inflater->z) == Z_OK;
}

CFlateFileStream::~CFlateFileStream()
{
    if (m_inflater->ready)
        inflateEnd(&m_inflater->z);
    delete m_inflater;
}

int CFlateFileStream::SetMarker(std::int64_t offset, int from)
{
    // Only the current position is known: the decoded data is not kept.
    if ((from == kFromMark && offset == 0) || (from == kFromStart && offset == m_produced))
        return kStreamNoErr;
    return kStreamParamErr;
}

std::int64_t CFlateFileStream::DoRead(void *buffer, std::size_t count)
{
    Inflater &in = *m_inflater;
    if (!in.ready || in.failed)
        return -1;
    if (in.finished || count == 0)
        return 0;
    in.z.next_out = static_cast<Bytef *>(buffer);
    in.z.avail_out = static_cast<uInt>(count);
    while (in.z.avail_out > 0 && !in.finished) {
        if (in.z.avail_in == 0) {
            std::int32_t n = static_cast<std::int32_t>(sizeof in.input);
            const int rc = m_source.GetBytes(in.input, n);
            // The last block is normally short, so kStreamEOFErr is accepted and n decides.
            if (rc != kStreamNoErr && rc != kStreamEOFErr) {
                in.failed = true;
                return -1;
            }
            if (n == 0) {
                // The compressed data ended before its end mark.
                in.failed = true;
                return -1;
            }
            in.z.next_in = in.input;
            in.z.avail_in = static_cast<uInt>(n);
        }
        // Z_BUF_ERROR means no progress was possible this time, not damaged data; the loop goes on
        // with more input.
        const int rc = inflate(&in.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            in.finished = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            in.failed = true;
            return -1;
        }
    }
    const std::int64_t n = static_cast<std::int64_t>(count - in.z.avail_out);
    m_produced += n;
    // Checked after decoding, so the overshoot is at most one call's count. With a limit of 1000,
    // reaching 1000 passes and 1001 throws; later reads answer -1.
    if (m_produced > m_maxOutput) {
        in.failed = true;
        throw CStreamError("decoded data exceeds its limit");
    }
    return n;
}
