#pragma once
// Time-based (version 1) identifiers after RFC 4122: a 60-bit timestamp in
// 100 ns units since 15 October 1582, a 14-bit clock sequence and a 48-bit
// node. Node and clock sequence persist in "nodeid" and "state" in the
// application's data folder; the state is read once at initialisation and
// written once at the end. Any thread may make identifiers (serialised by one
// process-wide recursive lock); Initialize and Terminate run on the main
// thread while no other thread makes identifiers.
#include <cstdint>

struct MD5CTX {
    std::uint32_t i[2];     // bit count, low word first
    std::uint32_t buf[4];   // state
    unsigned char in[64];   // input buffer
    unsigned char digest[16];
};

void MD5Init(MD5CTX *context);
void MD5Update(MD5CTX *context, const unsigned char *bytes, unsigned int count);
void MD5Final(MD5CTX *context);
void MD5_Transform(std::uint32_t *state, const std::uint32_t *block);

class CGUIDGenerator
{
public:
    struct uuid_node_t {
        unsigned char nodeID[6];
    };
    struct uuid_t {
        std::uint32_t time_low;
        std::uint16_t time_mid;
        std::uint16_t time_hi_and_version;
        std::uint8_t clock_seq_hi_and_reserved;
        std::uint8_t clock_seq_low;
        unsigned char node[6];
    };
    // Reads the system clock: seconds since 1970 and microseconds.
    using TimeSource = void (*)(std::int64_t &seconds, std::int64_t &microseconds);

    static void Initialize();
    static bool CreateTimeBasedUUID(uuid_t *uuid);
    static void CreateTimeBasedUUIDAsString(char *text); // 36 characters and a NUL
    static void FormatUUID(const uuid_t &uuid, char *text);
    static void Terminate();

    // Tests: a clock of their own (null restores the system clock), the
    // current clock sequence and node, and a fresh start as in a new process.
    static void SetTimeSource(TimeSource source);
    static std::uint16_t ClockSequence();
    static uuid_node_t Node();
    static void ResetForTest();

private:
    static std::uint64_t get_current_time();
    static void get_ieee_node_identifier(uuid_node_t *node);
    static void get_random_info(unsigned char seed[16]);
    static std::uint16_t true_random();
    static bool read_state(std::uint16_t *clockseq, std::uint64_t *timestamp, uuid_node_t *node);
    static void write_state(std::uint16_t clockseq, std::uint64_t timestamp, const uuid_node_t &node);
    static void format_uuid_v1(uuid_t *uuid, std::uint16_t clockseq, std::uint64_t timestamp,
                               const uuid_node_t &node);

    static std::uint64_t sTimestamp;
    static std::uint16_t sClockseq;
    static uuid_node_t sNode;
    static char sStatePath[1024];
    static char sNodeIDPath[1024];
};
