#pragma once
// A raw scan of a file's bytes for an XMP packet, for files whose format
// the toolkit cannot read. Internal to the library.
#include <QByteArray>

class QIODevice;

namespace DVCore {
namespace XmpPacketScanner {

enum class ScanResult {
    Found,     // `packet` holds the first valid packet
    NotFound,  // the data holds no valid packet
    ReadError, // the device failed before its end
    TooLarge,  // a packet starts that does not end within MaxPacketSize
};

// Packets larger than this are not taken: a toolkit parsing one would
// take many times its size in memory.
constexpr qint64 MaxPacketSize = 16 * 1024 * 1024;
// A file with more packets than this is not read either: a toolkit that
// scans raw bytes keeps every packet it finds.
constexpr qint64 MaxPacketCount = 1024;

// Reads the device from its current position in blocks and finds the first
// valid packet: a header "<?xpacket begin=" with its quoted byte-order mark
// and a trailer "<?xpacket end='w'?>" (or 'r'), both well formed, written
// in an 8-bit encoding. Memory stays within the packet size limit plus a
// block.
ScanResult findFirstPacket(QIODevice &device, QByteArray &packet);

// Scans the whole device from its current position: Found when every
// packet ends within the limit and all of them together hold at most
// MaxPacketSize bytes in at most MaxPacketCount packets, TooLarge when one
// does not end within it or they pass the bounds together, NotFound when
// there is none. `count` and `total` get the packets and bytes seen.
// Memory stays within the packet size limit plus a block.
ScanResult checkEveryPacket(QIODevice &device, qint64 *count, qint64 *total);

// The same on bytes in memory.
ScanResult findFirstPacket(const QByteArray &data, QByteArray &packet);

} // namespace XmpPacketScanner
} // namespace DVCore
