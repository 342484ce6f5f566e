#pragma once
// Byte streams of the RIP client: a memory stream, a file stream and a
// decoding Flate stream over another stream. The typed operations define the
// wire encoding that the client and a RIP server share: numbers are
// little-endian, a bool is one byte (0 or 1), texts end with a NUL byte,
// 16-bit kind A is signed and kind B unsigned, reals are IEEE 754 singles.
// A read past the end throws CStreamError. One thread uses a stream at a time.
#include "proofing/ripclient/framework.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

class CFileSpec;

enum StreamResult : int {
    kStreamNoErr = 0,
    kStreamIOErr = -36,
    kStreamEOFErr = -39,
    kStreamFileNotFound = -43,
    kStreamDuplicateName = -48,
    kStreamParamErr = -50,
};

enum StreamMarker : int { kFromStart = 1, kFromEnd = 2, kFromMark = 3 };

class CStreamError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class CStream
{
public:
    virtual ~CStream() = default;

    virtual int SetMarker(std::int64_t offset, int from) = 0;
    virtual std::int64_t GetMarker() const = 0;
    virtual std::int64_t GetLength() const = 0;
    virtual int SetLength(std::int64_t length) = 0;
    std::int64_t BytesLeft() const;

    // Reads up to count bytes and sets count to the number read. Answers 0
    // when all were read, kStreamEOFErr when the data ended first, another
    // negative code on a read error.
    int GetBytes(void *buffer, std::int32_t &count);

    void WriteBlock(const void *bytes, std::size_t count);
    void ReadBlock(void *bytes, std::size_t count);

    void WriteCString(const char *text);
    void ReadCString(String &text);
    // Reads a text into a fixed field of `size` bytes; a longer text is cut
    // to size - 1 characters (the rest is still consumed).
    void ReadCString(char *field, std::size_t size);
    void WriteString(const char *text);
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));

    CStream &operator<<(bool value);
    CStream &operator>>(bool &value);
    void WriteByte(std::uint8_t value);
    std::uint8_t ReadByte();
    void WriteInt16A(std::int16_t value);
    std::int16_t ReadInt16A();
    void WriteInt16B(std::uint16_t value);
    std::uint16_t ReadInt16B();
    void WriteInt32(std::int32_t value);
    std::int32_t ReadInt32();
    void WriteUInt32(std::uint32_t value);
    std::uint32_t ReadUInt32();
    void WriteReal32(float value);
    float ReadReal32();

protected:
    // Read up to count bytes at the marker; answers the number read, or -1 on
    // a read error.
    virtual std::int64_t DoRead(void *buffer, std::size_t count) = 0;
    // Writes all bytes at the marker or answers false.
    virtual bool DoWrite(const void *bytes, std::size_t count) = 0;
};

// Growable memory stream; its data can be read in place.
// Appends what is left of `from` (from its marker on) to `to`, in blocks of
// `blockSize` bytes, until a read comes back short.
void CopyRest(CStream &from, CStream &to, std::int32_t blockSize);

class CMemoryStream : public CStream
{
public:
    CMemoryStream() = default;
    int SetMarker(std::int64_t offset, int from) override;
    std::int64_t GetMarker() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t GetLength() const override { return static_cast<std::int64_t>(m_data.size()); }
    int SetLength(std::int64_t length) override;
    const std::uint8_t *Data() const { return m_data.data(); }
    std::string ToString() const { return std::string(m_data.begin(), m_data.end()); }
    void Rewind() { m_pos = 0; }
    void Clear()
    {
        m_data.clear();
        m_pos = 0;
    }

protected:
    std::int64_t DoRead(void *buffer, std::size_t count) override;
    bool DoWrite(const void *bytes, std::size_t count) override;

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

class CSwapMemStream : public CMemoryStream
{
};

// A file opened through its spec: permission 1 reads, 2 writes, 3 reads and
// writes. Open failures leave IsOpen() false; reads then fail.
class CFileStream : public CStream
{
public:
    CFileStream(const CFileSpec &spec, int permission, std::size_t bufferSize);
    // Takes over an open descriptor (CFileSpec::CreateOpen); it is closed
    // with the stream, or at once when it cannot be used.
    CFileStream(int fd, int permission, std::size_t bufferSize);
    ~CFileStream() override;
    CFileStream(const CFileStream &) = delete;
    CFileStream &operator=(const CFileStream &) = delete;
    bool IsOpen() const { return m_file != nullptr; }
    // Writes what is buffered, syncs a stream opened for writing and closes
    // it: kStreamIOErr when any write, the sync or the close failed.
    int Close();
    // The error of the first write, flush or sync that failed; 0 when none.
    int WriteError() const { return m_writeError; }
    int SetMarker(std::int64_t offset, int from) override;
    std::int64_t GetMarker() const override;
    std::int64_t GetLength() const override;
    int SetLength(std::int64_t length) override;

protected:
    std::int64_t DoRead(void *buffer, std::size_t count) override;
    bool DoWrite(const void *bytes, std::size_t count) override;

private:
    void SetBuffer(std::size_t bufferSize);
    void NoteWriteError(int code);
    std::FILE *m_file = nullptr;
    std::vector<char> m_buffer;
    bool m_writing = false;
    int m_writeError = 0;
};

// Reads the Flate (zlib) decoded content of another stream, from that
// stream's marker on. Decoding stops with CStreamError once more than
// `maxOutput` bytes would come out, so a small hostile input cannot fill the
// memory. Read only; permission and flag are accepted for the framework's
// call shape.
class CFlateFileStream : public CStream
{
public:
    static constexpr std::int64_t kDefaultMaxOutput = 256LL * 1024 * 1024;
    CFlateFileStream(CStream &source, int permission, int flag,
                     std::int64_t maxOutput = kDefaultMaxOutput);
    ~CFlateFileStream() override;
    CFlateFileStream(const CFlateFileStream &) = delete;
    CFlateFileStream &operator=(const CFlateFileStream &) = delete;
    int SetMarker(std::int64_t offset, int from) override;
    std::int64_t GetMarker() const override { return m_produced; }
    std::int64_t GetLength() const override { return m_produced; }
    int SetLength(std::int64_t) override { return kStreamParamErr; }

protected:
    std::int64_t DoRead(void *buffer, std::size_t count) override;
    bool DoWrite(const void *, std::size_t) override { return false; }

private:
    struct Inflater;
    CStream &m_source;
    Inflater *m_inflater;
    std::int64_t m_produced = 0;
    std::int64_t m_maxOutput;
};
