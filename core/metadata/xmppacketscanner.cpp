#include "core/metadata/xmppacketscanner_p.h"
#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>

namespace DVCore {
namespace XmpPacketScanner {

namespace {

const QByteArray HeaderStart = QByteArrayLiteral("<?xpacket begin=");
const QByteArray TrailerStart = QByteArrayLiteral("<?xpacket end=");
constexpr qsizetype MaxHeaderLength = 512;
constexpr qint64 BlockSize = 64 * 1024;

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

// The length of the well-formed header at the start of `data`; 0 when it
// is not (yet) complete or not well formed.
qsizetype headerLength(const QByteArray &data)
{
    qsizetype pos = HeaderStart.size();
    if (pos >= data.size() || !isQuote(data.at(pos)))
        return 0;
    const char quote = data.at(pos++);
    // The byte-order mark: empty or the UTF-8 mark.
    const qsizetype close = data.indexOf(quote, pos);
    if (close < 0 || close - pos > 3)
        return 0;
    if (close - pos != 0 && data.mid(pos, close - pos) != QByteArrayLiteral("\xEF\xBB\xBF"))
        return 0;
    const qsizetype end = data.indexOf("?>", close + 1);
    if (end < 0 || end > MaxHeaderLength)
        return 0;
    for (qsizetype i = close + 1; i < end; ++i) {
        if (data.at(i) == '<' || data.at(i) == '>')
            return 0;
    }
    return end + 2;
}

// The end (just past "?>") of a well-formed trailer starting at `at`; 0
// when it is not well formed, -1 when the data ends before it is complete.
qsizetype trailerEnd(const QByteArray &data, qsizetype at)
{
    qsizetype pos = at + TrailerStart.size();
    if (pos + 3 > data.size())
        return -1;
    if (!isQuote(data.at(pos)) || (data.at(pos + 1) != 'w' && data.at(pos + 1) != 'r')
        || data.at(pos + 2) != data.at(pos))
        return 0;
    pos += 3;
    while (pos < data.size() && (data.at(pos) == ' ' || data.at(pos) == '\t'))
        ++pos;
    if (pos + 2 > data.size())
        return -1;
    return data.mid(pos, 2) == "?>" ? pos + 2 : 0;
}

} // namespace

namespace {

// findFirstPacket; `endOffset`, when set, gets the device position just
// past the packet found.
ScanResult scanForPacket(QIODevice &device, QByteArray &packet, qint64 *endOffset)
{
    QByteArray window; // starts at a candidate header once one is found
    qint64 windowStart = device.pos(); // the device position of window[0]
    bool atEnd = false;
    bool failed = false;
    auto readMore = [&]() {
        if (atEnd)
            return false;
        const QByteArray block = device.read(BlockSize);
        if (block.isEmpty()) {
            atEnd = true;
            if (auto *file = qobject_cast<QFileDevice *>(&device))
                failed = file->error() != QFileDevice::NoError;
            return false;
        }
        window.append(block);
        return true;
    };

    qsizetype searchFrom = 0;
    for (;;) {
        const qsizetype header = window.indexOf(HeaderStart, searchFrom);
        if (header < 0) {
            // Keep just enough to find a header that spans two blocks.
            const qsizetype kept = qMin<qsizetype>(window.size(), HeaderStart.size() - 1);
            windowStart += window.size() - kept;
            window = window.right(kept);
            searchFrom = 0;
            if (!readMore())
                return failed ? ScanResult::ReadError : ScanResult::NotFound;
            continue;
        }
        window.remove(0, header);
        windowStart += header;
        searchFrom = 0;

        qsizetype headerSize = 0;
        while ((headerSize = headerLength(window)) == 0 && window.size() < MaxHeaderLength
               && readMore()) {
        }
        bool rejected = headerSize == 0;
        qsizetype trailerFrom = headerSize;
        while (!rejected) {
            const qsizetype trailer = window.indexOf(TrailerStart, trailerFrom);
            if (trailer >= 0) {
                const qsizetype end = trailerEnd(window, trailer);
                if (end > 0) {
                    if (end > MaxPacketSize)
                        return ScanResult::TooLarge;
                    packet = window.left(end);
                    if (endOffset)
                        *endOffset = windowStart + end;
                    return ScanResult::Found;
                }
                if (end == 0) {
                    trailerFrom = trailer + 1;
                    continue;
                }
            } else {
                trailerFrom = qMax(trailerFrom, window.size() - TrailerStart.size());
            }
            if (window.size() > MaxPacketSize)
                return ScanResult::TooLarge;
            if (!readMore()) {
                rejected = true;
                if (failed)
                    return ScanResult::ReadError;
            }
        }
        // Not a packet: look for the next header after this one.
        searchFrom = 1;
    }
}

} // namespace

ScanResult findFirstPacket(QIODevice &device, QByteArray &packet)
{
    return scanForPacket(device, packet, nullptr);
}

ScanResult checkEveryPacket(QIODevice &device, qint64 *count, qint64 *total)
{
    *count = 0;
    *total = 0;
    for (;;) {
        QByteArray packet;
        qint64 end = 0;
        const ScanResult result = scanForPacket(device, packet, &end);
        if (result == ScanResult::NotFound)
            return *count > 0 ? ScanResult::Found : ScanResult::NotFound;
        if (result != ScanResult::Found)
            return result;
        ++*count;
        *total += packet.size();
        if (*total > MaxPacketSize || *count > MaxPacketCount)
            return ScanResult::TooLarge;
        // The next look starts right after this packet.
        if (!device.seek(end))
            return ScanResult::ReadError;
    }
}

ScanResult findFirstPacket(const QByteArray &data, QByteArray &packet)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return findFirstPacket(buffer, packet);
}

} // namespace XmpPacketScanner
} // namespace DVCore
