#pragma once
// Records a RIP server sends about its queues: media and tray, queue
// information, printer driver and colour settings. The client stores them and
// hands them on; it gives no field a meaning. Readers throw CStreamError when
// the stream ends early or a count cannot fit the bytes that are left.
// Writers of DriverInfo and QueueColorInfo exist for servers and tests; the
// client only reads those two.
#include "proofing/ripclient/streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TMedia {
    char name[32] = {};
    std::uint8_t flag1 = 0;
    std::uint8_t flag2 = 0;
    float reals[6] = {};
    void ReadListForm(CStream &s);
    void WriteListForm(CStream &s) const;
    void ReadReplyForm(CStream &s);
    void WriteReplyForm(CStream &s) const;
    bool operator==(const TMedia &o) const;
};

struct TTray {
    char name[32] = {};
    std::uint8_t flag = 0;
    float reals[2] = {};
    void ReadListForm(CStream &s);
    void WriteListForm(CStream &s) const;
    void ReadReplyForm(CStream &s);
    void WriteReplyForm(CStream &s) const;
    bool operator==(const TTray &o) const;
};

struct QueueInfoEntry {
    char name[64] = {};
    std::int16_t values[3] = {};
    std::uint32_t code = 0;
    float real1 = 0;
    float real2 = 0;
    bool flag = false;
    bool operator==(const QueueInfoEntry &o) const;
};

class QueueInfo
{
public:
    QueueInfo() = default;
    // Writes the record (field 28 always present).
    void operator>>(CStream &s) const;
    // Reads the record, replacing the old lists and texts.
    void operator<<(CStream &s);
    bool operator==(const QueueInfo &o) const;

    char queueName[256] = {};
    std::uint8_t optionFlags = 0; // bits 0 to 5
    std::uint32_t code1 = 0;
    std::uint32_t code2 = 0;
    float real1 = 0, real2 = 0;
    std::vector<TMedia> media;
    std::vector<TTray> trays;
    std::int32_t number1 = 0, number2 = 0;
    bool secondFlags[4] = {};
    bool flag7 = false;
    std::vector<std::string> names; // each held in 31 characters
    std::uint32_t code3 = 0;
    std::string longText;
    std::vector<QueueInfoEntry> entries;
    std::uint8_t byte1 = 0;
    float reals3to6[4] = {};
    std::uint8_t byte2 = 0;
    float real7 = 0;
    bool flag8 = false;
    char shortText[259] = {};
};

struct DriverColorEntry {
    std::uint8_t bytes[3] = {};
    char name[33] = {};
    std::uint32_t code = 0;
};

class DriverInfo
{
public:
    void operator<<(CStream &s);
    void operator>>(CStream &s) const;

    std::uint32_t reserved = 0; // left untouched by the reader
    char name1[32] = {};
    char name2[48] = {};
    std::uint32_t code1 = 0, code2 = 0;
    std::uint8_t firstFlags = 0;  // bits 0 to 6
    std::uint8_t secondFlags = 0; // bits 0 to 5
    std::uint16_t values[3] = {};
    char name3[34] = {};
    std::uint32_t code3 = 0;
    std::uint8_t byte1 = 0;
    float reals[6] = {};
    std::uint32_t code4 = 0;
    std::vector<DriverColorEntry> colors;
    std::vector<TMedia> media;
    std::vector<TTray> trays;
    std::string longText;
    std::uint32_t code5 = 0;
    std::uint8_t byte2 = 0;
    std::vector<float> entryReals1; // empty: none
    std::vector<float> entryReals2;
    std::vector<std::uint32_t> entryCodes;
};

class QueueColorInfo
{
public:
    void operator<<(CStream &s);
    void operator>>(CStream &s) const;

    std::int32_t settings[14] = {};
    bool flags[7] = {};
    CMemoryStream blocks[7];
};

// Throws CStreamError unless `count` items of at least `minSize` bytes each
// fit into what is left of the stream.
void CheckCount(const CStream &s, std::int64_t count, std::int64_t minSize);
