#pragma once
// AppleDouble companions ("._" files) built byte by byte for the tests, so
// that what the library reads and writes is checked against the format and
// not against its own code.
#include <QByteArray>

namespace AppleDoubleTest {

// A companion of format `version` with the Finder information `info`
// (padded to 32 bytes) and the resource fork `fork`. Both entry
// descriptors are always written; the header declares `entries` of them.
inline QByteArray companion(const QByteArray &info, const QByteArray &fork,
                            quint32 version = 0x00020000, int entries = 2)
{
    QByteArray bytes;
    auto be4 = [&bytes](quint32 v) {
        bytes += char(v >> 24);
        bytes += char(v >> 16);
        bytes += char(v >> 8);
        bytes += char(v);
    };
    be4(0x00051607);
    be4(version);
    bytes += QByteArray(16, '\0');
    bytes += char(entries >> 8);
    bytes += char(entries);
    be4(9);
    be4(50);
    be4(32);
    be4(2);
    be4(82);
    be4(quint32(fork.size()));
    bytes += info.leftJustified(32, '\0');
    bytes += fork;
    return bytes;
}

} // namespace AppleDoubleTest
