/*
 * Converts queue, driver and colour records to stream bytes and back, field by field, so a reader
 * has to take the fields in the order and width its writer uses. The operators point at the
 * record: record << stream fills it, record >> stream writes it out. Media and trays have two
 * layouts, a list form with a terminated name for use inside the larger records and a reply form
 * with a fixed 32-byte name and padding. Counts read from the stream pass CheckCount before memory
 * is taken for them. Readers fill the record in place, so one that throws midway leaves it partly
 * replaced.
 */
#include "proofing/ripclient/riprecords.h"

#include <cstring>

// The product is formed in 64 bits, so a 32-bit count cannot overflow it: 4,000,000,000 items of
// 17 bytes ask for 68,000,000,000 bytes left. A count of zero passes even at the end of the
// stream. Passing bounds the allocation that follows but does not promise whole items, as a name
// may be longer than its minimum.
void CheckCount(const CStream &s, std::int64_t count, std::int64_t minSize)
{
    if (count < 0 || count * minSize > s.BytesLeft())
        throw CStreamError("record count exceeds the data left");
}

namespace {
// Smallest stream forms, for the count checks.
constexpr std::int64_t kMediaListMin = 1 + 2 + 6 * 4;
// Name terminator, one flag, two reals: 10 bytes; the media minimum above comes to 27 in the same
// way. A minimum set too high would refuse valid lists near the end of a stream.
constexpr std::int64_t kTrayListMin = 1 + 1 + 2 * 4;
constexpr std::int64_t kQueueEntryMin = 1 + 3 * 2 + 1 + 4 + 4 + 1;
constexpr std::int64_t kColorEntryMin = 3 * 4 + 1 + 1;

// The array is taken by reference so that sizeof gives 32 and not the size of a pointer. All 32
// bytes go out, with whatever follows the terminator.
void writeRawName(CStream &s, const char (&name)[32])
{
    s.WriteBlock(name, sizeof name);
}

// The last byte is overwritten because the 32 bytes may arrive without a terminator, and the
// comparisons run strcmp on the name. A name that fills all 32 bytes loses its last character.
void readRawName(CStream &s, char (&name)[32])
{
    s.ReadBlock(name, sizeof name);
    name[sizeof name - 1] = '\0';
}

// Serves trays as well as media; `min` has to be the list-form minimum of T. The old items are
// dropped only once the count has been accepted.
template <typename T> void readMediaList(CStream &s, std::int32_t count, std::vector<T> &out, std::int64_t min)
{
    CheckCount(s, count, min);
    out.assign(static_cast<std::size_t>(count), T());
    for (auto &item : out)
        item.ReadListForm(s);
}
} // namespace

void TMedia::ReadListForm(CStream &s)
{
    s.ReadCString(name, sizeof name);
    bool b;
    s >> b;
    flag1 = b;
    s >> b;
    flag2 = b;
    for (float &r : reals)
        r = s.ReadReal32();
}

void TMedia::WriteListForm(CStream &s) const
{
    s.WriteCString(name);
    s << (flag1 != 0) << (flag2 != 0);
    for (float r : reals)
        s.WriteReal32(r);
}

// Fixed layout of 60 bytes: 32 for the name, 2 flags, 2 skipped, 24 for the reals. The skipped
// bytes put the reals at offset 36, a multiple of four.
void TMedia::ReadReplyForm(CStream &s)
{
    readRawName(s, name);
    bool b;
    s >> b;
    flag1 = b;
    s >> b;
    flag2 = b;
    std::uint8_t skip[2];
    s.ReadBlock(skip, sizeof skip);
    for (float &r : reals)
        r = s.ReadReal32();
}

void TMedia::WriteReplyForm(CStream &s) const
{
    writeRawName(s, name);
    s << (flag1 != 0) << (flag2 != 0);
    const std::uint8_t pad[2] = {};
    s.WriteBlock(pad, sizeof pad);
    for (float r : reals)
        s.WriteReal32(r);
}

// Bytes behind a name's terminator do not count. The reals are compared by bit pattern, so 0.0 and
// -0.0 differ while two NaNs with the same bits are equal.
bool TMedia::operator==(const TMedia &o) const
{
    return std::strcmp(name, o.name) == 0 && flag1 == o.flag1 && flag2 == o.flag2
        && std::memcmp(reals, o.reals, sizeof reals) == 0;
}

void TTray::ReadListForm(CStream &s)
{
    s.ReadCString(name, sizeof name);
    bool b;
    s >> b;
    flag = b;
    for (float &r : reals)
        r = s.ReadReal32();
}

void TTray::WriteListForm(CStream &s) const
{
    s.WriteCString(name);
    s << (flag != 0);
    for (float r : reals)
        s.WriteReal32(r);
}

// 32 for the name, 1 flag, 3 skipped and 8 for the reals make 44 bytes, with the reals at offset
// 36 as in the media form.
void TTray::ReadReplyForm(CStream &s)
{
    readRawName(s, name);
    bool b;
    s >> b;
    flag = b;
    std::uint8_t skip[3];
    s.ReadBlock(skip, sizeof skip);
    for (float &r : reals)
        r = s.ReadReal32();
}

void TTray::WriteReplyForm(CStream &s) const
{
    writeRawName(s, name);
    s << (flag != 0);
    const std::uint8_t pad[3] = {};
    s.WriteBlock(pad, sizeof pad);
    for (float r : reals)
        s.WriteReal32(r);
}

bool TTray::operator==(const TTray &o) const
{
    return std::strcmp(name, o.name) == 0 && flag == o.flag && std::memcmp(reals, o.reals, sizeof reals) == 0;
}

bool QueueInfoEntry::operator==(const QueueInfoEntry &o) const
{
    return std::strcmp(name, o.name) == 0 && std::memcmp(values, o.values, sizeof values) == 0
        && code == o.code && real1 == o.real1 && real2 == o.real2 && flag == o.flag;
}

void QueueInfo::operator>>(CStream &s) const
{
    s.WriteCString(queueName);
    // One bool for each bit, lowest first: optionFlags 5 goes out as true, false, true, false,
    // false, false.
    for (int bit = 0; bit < 6; ++bit)
        s << (((optionFlags >> bit) & 1) != 0);
    // Only the low 8 bits fit here, so a code1 of 300 goes out as 44. Both codes follow in full at
    // the end of the record.
    s.WriteByte(static_cast<std::uint8_t>(code1));
    s.WriteByte(static_cast<std::uint8_t>(code2));
    s.WriteReal32(real1);
    s.WriteReal32(real2);
    s.WriteInt32(static_cast<std::int32_t>(media.size()));
    for (const auto &m : media)
        m.WriteListForm(s);
    s.WriteInt32(static_cast<std::int32_t>(trays.size()));
    for (const auto &t : trays)
        t.WriteListForm(s);
    s.WriteInt32(number1);
    s.WriteInt32(number2);
    // Index 3 goes before index 2, and the reader keeps the same order; changing one side alone
    // would swap the two flags.
    s << secondFlags[0] << secondFlags[1] << secondFlags[3] << secondFlags[2];
    s << flag7;
    s.WriteInt32(static_cast<std::int32_t>(names.size()));
    // 31 characters and the terminator just fill the reader's 32-byte field.
    for (const auto &n : names)
        s.WriteCString(n.substr(0, 31).c_str());
    s.WriteUInt32(code3);
    s.WriteCString(longText.c_str());
    s.WriteUInt32(static_cast<std::uint32_t>(entries.size()));
    for (const auto &e : entries) {
        s.WriteCString(e.name);
        for (std::int16_t v : e.values)
            s.WriteInt16A(v);
        s.WriteByte(static_cast<std::uint8_t>(e.code));
        s.WriteReal32(e.real1);
        s.WriteReal32(e.real2);
        s << e.flag;
    }
    s.WriteByte(byte1);
    for (float r : reals3to6)
        s.WriteReal32(r);
    s.WriteByte(byte2);
    s.WriteReal32(real7);
    s << flag8;
    s.WriteCString(shortText);
    s.WriteUInt32(code1);
    s.WriteUInt32(code2);
}

void QueueInfo::operator<<(CStream &s)
{
    // Names are appended further down, so without the clearing a record read twice would hold both
    // sets.
    media.clear();
    trays.clear();
    names.clear();
    entries.clear();
    longText.clear();
    s.ReadCString(queueName, sizeof queueName);
    optionFlags = 0;
    for (int bit = 0; bit < 6; ++bit) {
        bool b;
        s >> b;
        if (b)
            optionFlags |= static_cast<std::uint8_t>(1u << bit);
    }
    code1 = s.ReadByte();
    code2 = s.ReadByte();
    real1 = s.ReadReal32();
    real2 = s.ReadReal32();
    readMediaList(s, s.ReadInt32(), media, kMediaListMin);
    readMediaList(s, s.ReadInt32(), trays, kTrayListMin);
    number1 = s.ReadInt32();
    number2 = s.ReadInt32();
    s >> secondFlags[0] >> secondFlags[1] >> secondFlags[3] >> secondFlags[2];
    s >> flag7;
    const std::int32_t nameCount = s.ReadInt32();
    // An empty name still takes its terminator, hence one byte each.
    CheckCount(s, nameCount, 1);
    for (std::int32_t i = 0; i < nameCount; ++i) {
        char field[32];
        s.ReadCString(field, sizeof field);
        names.emplace_back(field);
    }
    code3 = s.ReadUInt32();
    String text;
    s.ReadCString(text);
    longText = text.str();
    const std::uint32_t entryCount = s.ReadUInt32();
    // The unsigned count is widened to 64 bits, so one above 2147483647 stays positive and is
    // judged by its size.
    CheckCount(s, entryCount, kQueueEntryMin);
    entries.resize(entryCount);
    for (auto &e : entries) {
        s.ReadCString(e.name, sizeof e.name);
        for (std::int16_t &v : e.values)
            v = s.ReadInt16A();
        e.code = s.ReadByte();
        e.real1 = s.ReadReal32();
        e.real2 = s.ReadReal32();
        s >> e.flag;
    }
    byte1 = s.ReadByte();
    for (float &r : reals3to6)
        r = s.ReadReal32();
    byte2 = s.ReadByte();
    real7 = s.ReadReal32();
    s >> flag8;
    s.ReadCString(shortText, sizeof shortText);
    // A record may end before these two. Then the codes keep the byte values read near the start;
    // otherwise the full values replace them, and 44 becomes 300 again. With only 1 to 7 bytes
    // left the reads run out of data and throw.
    if (s.BytesLeft() > 0) {
        code1 = s.ReadUInt32();
        code2 = s.ReadUInt32();
    }
}

// Lists are compared in order, so the same media in another sequence make two records unequal.
bool QueueInfo::operator==(const QueueInfo &o) const
{
    return std::strcmp(queueName, o.queueName) == 0 && optionFlags == o.optionFlags && code1 == o.code1
        && code2 == o.code2 && real1 == o.real1 && real2 == o.real2 && media == o.media && trays == o.trays
        && number1 == o.number1 && number2 == o.number2
        && std::memcmp(secondFlags, o.secondFlags, sizeof secondFlags) == 0 && flag7 == o.flag7
        && names == o.names && code3 == o.code3 && longText == o.longText && entries == o.entries
        && byte1 == o.byte1 && std::memcmp(reals3to6, o.reals3to6, sizeof reals3to6) == 0
        && byte2 == o.byte2 && real7 == o.real7 && flag8 == o.flag8
        && std::strcmp(shortText, o.shortText) == 0;
}

void DriverInfo::operator<<(CStream &s)
{
    media.clear();
    trays.clear();
    longText.clear();
    s.ReadCString(name1, sizeof name1);
    s.ReadCString(name2, sizeof name2);
    code1 = s.ReadUInt32();
    code2 = s.ReadUInt32();
    bool b;
    firstFlags = 0;
    for (int bit = 0; bit < 7; ++bit) {
        s >> b;
        if (b)
            firstFlags |= static_cast<std::uint8_t>(1u << bit);
    }
    // A bool that is dropped stands between bit 0 and bits 1 to 5, so bit 0 is read outside the
    // loop.
    secondFlags = 0;
    s >> b;
    if (b)
        secondFlags |= 1;
    s >> b; // not kept
    for (int bit = 1; bit < 6; ++bit) {
        s >> b;
        if (b)
            secondFlags |= static_cast<std::uint8_t>(1u << bit);
    }
    for (std::uint16_t &v : values)
        v = s.ReadInt16B();
    // Three texts are read only to move the stream past them. The writer sends them empty, so a
    // record that is read and written again loses them.
    String ignored;
    s.ReadCString(ignored);
    s.ReadCString(name3, sizeof name3);
    code3 = s.ReadByte();
    byte1 = s.ReadByte();
    s.ReadCString(ignored);
    s.ReadCString(ignored);
    for (float &r : reals)
        r = s.ReadReal32();
    code4 = s.ReadByte();
    s >> b; // not kept
    const std::int32_t colorCount = s.ReadInt32();
    CheckCount(s, colorCount, kColorEntryMin);
    colors.assign(static_cast<std::size_t>(colorCount), DriverColorEntry());
    for (auto &c : colors) {
        // Each value travels as a 32-bit integer and keeps its low 8 bits: 255 stays 255, 256
        // becomes 0. Hence the 3 * 4 in kColorEntryMin.
        for (std::uint8_t &v : c.bytes)
            v = static_cast<std::uint8_t>(s.ReadInt32());
        s.ReadCString(c.name, sizeof c.name);
        c.code = s.ReadByte();
    }
    // Both counts stand before both lists, unlike in QueueInfo, where each list follows its own
    // count.
    const std::int32_t mediaCount = s.ReadInt32();
    const std::int32_t trayCount = s.ReadInt32();
    readMediaList(s, mediaCount, media, kMediaListMin);
    readMediaList(s, trayCount, trays, kTrayListMin);
    String text;
    s.ReadCString(text);
    longText = text.str();
    code5 = s.ReadByte();
    byte2 = s.ReadByte();
    entryReals1.clear();
    entryReals2.clear();
    entryCodes.clear();
    // Non-zero says that a list follows; it is not its length. The list has one real for each
    // colour, and colorCount is checked again because fewer bytes are left by now.
    if (s.ReadInt32() != 0) {
        CheckCount(s, colorCount, 4);
        for (std::int32_t i = 0; i < colorCount; ++i)
            entryReals1.push_back(s.ReadReal32());
    }
    if (s.ReadInt32() != 0) {
        CheckCount(s, colorCount, 4);
        for (std::int32_t i = 0; i < colorCount; ++i)
            entryReals2.push_back(s.ReadReal32());
    }
    if (s.ReadInt32() != 0) {
        CheckCount(s, colorCount, 1);
        for (std::int32_t i = 0; i < colorCount; ++i)
            entryCodes.push_back(s.ReadByte());
    }
    // A longer record repeats code4 in 32 bits, which replaces the byte read above.
    if (s.BytesLeft() > 0)
        code4 = s.ReadUInt32();
}

void DriverInfo::operator>>(CStream &s) const
{
    s.WriteCString(name1);
    s.WriteCString(name2);
    s.WriteUInt32(code1);
    s.WriteUInt32(code2);
    for (int bit = 0; bit < 7; ++bit)
        s << (((firstFlags >> bit) & 1) != 0);
    s << ((secondFlags & 1) != 0);
    // Fills the place of the bool the reader drops; without it bits 1 to 5 would each be read one
    // place off.
    s << false;
    for (int bit = 1; bit < 6; ++bit)
        s << (((secondFlags >> bit) & 1) != 0);
    for (std::uint16_t v : values)
        s.WriteInt16B(v);
    s.WriteCString("");
    s.WriteCString(name3);
    s.WriteByte(static_cast<std::uint8_t>(code3));
    s.WriteByte(byte1);
    s.WriteCString("");
    s.WriteCString("");
    for (float r : reals)
        s.WriteReal32(r);
    s.WriteByte(static_cast<std::uint8_t>(code4));
    s << false;
    s.WriteInt32(static_cast<std::int32_t>(colors.size()));
    for (const auto &c : colors) {
        for (std::uint8_t v : c.bytes)
            s.WriteInt32(v);
        s.WriteCString(c.name);
        s.WriteByte(static_cast<std::uint8_t>(c.code));
    }
    s.WriteInt32(static_cast<std::int32_t>(media.size()));
    s.WriteInt32(static_cast<std::int32_t>(trays.size()));
    for (const auto &m : media)
        m.WriteListForm(s);
    for (const auto &t : trays)
        t.WriteListForm(s);
    s.WriteCString(longText.c_str());
    s.WriteByte(static_cast<std::uint8_t>(code5));
    s.WriteByte(byte2);
    // The reader takes as many values as there are colours, so a list that is not empty has to be
    // as long as `colors`. With 3 colours and 2 reals it would take the next list's flag as the
    // third real.
    s.WriteInt32(entryReals1.empty() ? 0 : 1);
    for (float r : entryReals1)
        s.WriteReal32(r);
    s.WriteInt32(entryReals2.empty() ? 0 : 1);
    for (float r : entryReals2)
        s.WriteReal32(r);
    s.WriteInt32(entryCodes.empty() ? 0 : 1);
    for (std::uint32_t c : entryCodes)
        s.WriteByte(static_cast<std::uint8_t>(c));
    s.WriteUInt32(code4);
}

void QueueColorInfo::operator<<(CStream &s)
{
    for (std::int32_t &v : settings)
        v = s.ReadInt32();
    for (bool &f : flags)
        s >> f;
    for (CMemoryStream &block : blocks) {
        // Done for length 0 too, so that a block from an earlier read does not survive.
        block.Clear();
        const std::int32_t length = s.ReadInt32();
        // Throws on a negative length before the vector is sized with it.
        CheckCount(s, length, 1);
        if (length > 0) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
            s.ReadBlock(bytes.data(), bytes.size());
            block.WriteBlock(bytes.data(), bytes.size());
            block.Rewind();
        }
    }
}

void QueueColorInfo::operator>>(CStream &s) const
{
    for (std::int32_t v : settings)
        s.WriteInt32(v);
    for (bool f : flags)
        s << f;
    for (const CMemoryStream &block : blocks) {
        // An empty block goes out as the length 0 alone, which the reader turns back into an empty
        // block.
        s.WriteInt32(static_cast<std::int32_t>(block.GetLength()));
        s.WriteBlock(block.Data(), static_cast<std::size_t>(block.GetLength()));
    }
}
