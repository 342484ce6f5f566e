#include "proofing/ripclient/guidgenerator.h"

#include "proofing/ripclient/filespec.h"
#include "proofing/ripclient/framework.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <unistd.h>

// --- MD5 (RFC 1321) ----------------------------------------------------------

namespace {
const unsigned char kPadding[64] = {0x80};

inline std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}
} // namespace

void MD5Init(MD5CTX *c)
{
    c->i[0] = c->i[1] = 0;
    c->buf[0] = 0x67452301;
    c->buf[1] = 0xefcdab89;
    c->buf[2] = 0x98badcfe;
    c->buf[3] = 0x10325476;
}

void MD5Update(MD5CTX *c, const unsigned char *bytes, unsigned int count)
{
    unsigned int mdi = (c->i[0] >> 3) & 0x3F;
    if (c->i[0] + (count << 3) < c->i[0])
        c->i[1]++;
    c->i[0] += count << 3;
    c->i[1] += count >> 29;
    while (count--) {
        c->in[mdi++] = *bytes++;
        if (mdi == 0x40) {
            std::uint32_t block[16];
            for (unsigned int k = 0, ii = 0; k < 16; ++k, ii += 4)
                block[k] = (std::uint32_t(c->in[ii + 3]) << 24) | (std::uint32_t(c->in[ii + 2]) << 16)
                    | (std::uint32_t(c->in[ii + 1]) << 8) | std::uint32_t(c->in[ii]);
            MD5_Transform(c->buf, block);
            mdi = 0;
        }
    }
}

void MD5Final(MD5CTX *c)
{
    std::uint32_t block[16];
    block[14] = c->i[0];
    block[15] = c->i[1];
    const unsigned int mdi = (c->i[0] >> 3) & 0x3F;
    const unsigned int padLen = mdi < 56 ? 56 - mdi : 120 - mdi;
    MD5Update(c, kPadding, padLen);
    for (unsigned int k = 0, ii = 0; k < 14; ++k, ii += 4)
        block[k] = (std::uint32_t(c->in[ii + 3]) << 24) | (std::uint32_t(c->in[ii + 2]) << 16)
            | (std::uint32_t(c->in[ii + 1]) << 8) | std::uint32_t(c->in[ii]);
    MD5_Transform(c->buf, block);
    for (unsigned int k = 0, ii = 0; k < 4; ++k, ii += 4) {
        c->digest[ii] = static_cast<unsigned char>(c->buf[k] & 0xFF);
        c->digest[ii + 1] = static_cast<unsigned char>((c->buf[k] >> 8) & 0xFF);
        c->digest[ii + 2] = static_cast<unsigned char>((c->buf[k] >> 16) & 0xFF);
        c->digest[ii + 3] = static_cast<unsigned char>((c->buf[k] >> 24) & 0xFF);
    }
}

void MD5_Transform(std::uint32_t *state, const std::uint32_t *x)
{
    static const std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + x[g], R[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// --- generator -----------------------------------------------------------------

namespace {
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
constexpr int kUUIDsPerTick = 1024;

std::recursive_mutex gMutex; // guards identifier creation and the state below

void systemTime(std::int64_t &seconds, std::int64_t &microseconds)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    seconds = tv.tv_sec;
    microseconds = tv.tv_usec;
}

std::atomic<CGUIDGenerator::TimeSource> gTimeSource{&systemTime};

// Guarded by gMutex.
std::uint64_t gLastReading = 0;
int gUUIDsThisTick = kUUIDsPerTick;
bool gRandomSeeded = false;
bool gStateRead = false;
bool gSaveTimeSet = false;
std::uint64_t gNextSave = 0;

std::uint64_t systemTimestamp()
{
    std::int64_t s = 0, us = 0;
    gTimeSource.load()(s, us);
    return static_cast<std::uint64_t>(s) * 10000000ULL + static_cast<std::uint64_t>(us) * 10ULL + kGregorianOffset;
}

// Writes the bytes under a temporary name of their own and renames it over
// `path`, so a crash never leaves a half-written file.
void replaceFile(const char *path, const unsigned char *bytes, std::size_t count)
{
    if (!path[0])
        return;
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return;
    const bool ok = ::write(fd, bytes, count) == static_cast<ssize_t>(count);
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path) != 0)
        ::unlink(temp.c_str());
}
} // namespace

std::uint64_t CGUIDGenerator::sTimestamp = 0;
std::uint16_t CGUIDGenerator::sClockseq = 0;
CGUIDGenerator::uuid_node_t CGUIDGenerator::sNode = {};
char CGUIDGenerator::sStatePath[1024] = {};
char CGUIDGenerator::sNodeIDPath[1024] = {};

std::uint64_t CGUIDGenerator::get_current_time()
{
    std::uint64_t reading;
    for (;;) {
        reading = systemTimestamp();
        if (reading != gLastReading) {
            gUUIDsThisTick = 0;
            gLastReading = reading;
            break;
        }
        if (gUUIDsThisTick < kUUIDsPerTick) {
            ++gUUIDsThisTick;
            break;
        }
    }
    return reading + static_cast<std::uint64_t>(gUUIDsThisTick);
}

std::uint16_t CGUIDGenerator::true_random()
{
    if (!gRandomSeeded) {
        const std::uint64_t t = systemTimestamp() / 1024;
        std::srand(static_cast<unsigned>(((t >> 32) ^ t) & 0xFFFFFFFFULL));
        gRandomSeeded = true;
    }
    return static_cast<std::uint16_t>(std::rand() & 0xFFFF);
}

void CGUIDGenerator::get_random_info(unsigned char seed[16])
{
    unsigned char block[268];
    ClearBytes(block, sizeof block);
    std::int64_t s = 0, us = 0;
    gTimeSource.load()(s, us);
    const std::uint32_t words[2] = {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(us)};
    std::memcpy(block, words, sizeof words);
    gethostname(reinterpret_cast<char *>(block + 8), 256);
    block[sizeof block - 1] = 0;
    MD5CTX c;
    MD5Init(&c);
    MD5Update(&c, block, sizeof block);
    MD5Final(&c);
    std::memcpy(seed, c.digest, 16);
}

void CGUIDGenerator::get_ieee_node_identifier(uuid_node_t *node)
{
    if (std::FILE *f = sNodeIDPath[0] ? std::fopen(sNodeIDPath, "rb") : nullptr) {
        const std::size_t n = std::fread(node->nodeID, 1, 6, f);
        std::fclose(f);
        if (n == 6)
            return;
    }
    unsigned char seed[16];
    get_random_info(seed);
    seed[0] |= 0x01; // the multicast bit: never a network card's address
    std::memcpy(node->nodeID, seed, 6);
    replaceFile(sNodeIDPath, node->nodeID, 6);
}

bool CGUIDGenerator::read_state(std::uint16_t *clockseq, std::uint64_t *timestamp, uuid_node_t *node)
{
    if (gStateRead || !sStatePath[0])
        return false;
    gStateRead = true;
    std::FILE *f = std::fopen(sStatePath, "rb");
    if (!f)
        return false;
    unsigned char bytes[16];
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (n != sizeof bytes)
        return false;
    std::uint64_t t = 0;
    for (int i = 7; i >= 0; --i)
        t = (t << 8) | bytes[i];
    *timestamp = t;
    std::memcpy(node->nodeID, bytes + 8, 6);
    *clockseq = static_cast<std::uint16_t>(bytes[14] | (bytes[15] << 8));
    return true;
}

void CGUIDGenerator::write_state(std::uint16_t clockseq, std::uint64_t timestamp, const uuid_node_t &node)
{
    if (!gSaveTimeSet) {
        gNextSave = timestamp;
        gSaveTimeSet = true;
    }
    if (timestamp < gNextSave)
        return;
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(timestamp >> (8 * i));
    std::memcpy(bytes + 8, node.nodeID, 6);
    bytes[14] = static_cast<unsigned char>(clockseq & 0xFF);
    bytes[15] = static_cast<unsigned char>(clockseq >> 8);
    replaceFile(sStatePath, bytes, sizeof bytes);
    gNextSave = timestamp + 100000000ULL;
}

void CGUIDGenerator::Initialize()
{
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    CFileSpec folder;
    if (folder.MakeApplicationDirectory() == 0) {
        CopyBounded(sStatePath, sizeof sStatePath, (folder.GetPOSIXPath() + "/state").c_str());
        CopyBounded(sNodeIDPath, sizeof sNodeIDPath, (folder.GetPOSIXPath() + "/nodeid").c_str());
    }
    sTimestamp = get_current_time();
    get_ieee_node_identifier(&sNode);
    std::uint16_t clockseq = 0;
    std::uint64_t stored = 0;
    uuid_node_t storedNode = {};
    if (!read_state(&clockseq, &stored, &storedNode)
        || std::memcmp(storedNode.nodeID, sNode.nodeID, 6) != 0) {
        sClockseq = true_random();
    } else {
        sClockseq = sTimestamp < stored ? static_cast<std::uint16_t>(clockseq + 1) : clockseq;
    }
}

bool CGUIDGenerator::CreateTimeBasedUUID(uuid_t *uuid)
{
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    if (sTimestamp == 0)
        Initialize();
    const std::uint64_t t = get_current_time();
    if (t < sTimestamp)
        ++sClockseq;
    sTimestamp = t;
    format_uuid_v1(uuid, sClockseq, t, sNode);
    return true;
}

void CGUIDGenerator::format_uuid_v1(uuid_t *uuid, std::uint16_t clockseq, std::uint64_t timestamp,
                                    const uuid_node_t &node)
{
    uuid->time_low = static_cast<std::uint32_t>(timestamp & 0xFFFFFFFF);
    uuid->time_mid = static_cast<std::uint16_t>((timestamp >> 32) & 0xFFFF);
    uuid->time_hi_and_version = static_cast<std::uint16_t>(((timestamp >> 48) & 0x0FFF) | 0x1000);
    uuid->clock_seq_low = static_cast<std::uint8_t>(clockseq & 0xFF);
    uuid->clock_seq_hi_and_reserved = static_cast<std::uint8_t>(((clockseq & 0x3F00) >> 8) | 0x80);
    std::memcpy(uuid->node, node.nodeID, 6);
}

void CGUIDGenerator::FormatUUID(const uuid_t &u, char *text)
{
    int n = std::snprintf(text, 37, "%8.8lX-%4.4x-%4.4x-%2.2x%2.2x-", static_cast<unsigned long>(u.time_low),
                          u.time_mid, u.time_hi_and_version, u.clock_seq_hi_and_reserved, u.clock_seq_low);
    for (int i = 0; i < 6 && n > 0; ++i)
        n += std::snprintf(text + n, static_cast<std::size_t>(37 - n), "%2.2x", u.node[i]);
}

void CGUIDGenerator::CreateTimeBasedUUIDAsString(char *text)
{
    uuid_t u;
    CreateTimeBasedUUID(&u);
    FormatUUID(u, text);
}

void CGUIDGenerator::Terminate()
{
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    write_state(sClockseq, sTimestamp, sNode);
}

void CGUIDGenerator::SetTimeSource(TimeSource source)
{
    gTimeSource.store(source ? source : &systemTime);
}

std::uint16_t CGUIDGenerator::ClockSequence()
{
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    return sClockseq;
}

CGUIDGenerator::uuid_node_t CGUIDGenerator::Node()
{
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    return sNode;
}

void CGUIDGenerator::ResetForTest()
{
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    sTimestamp = 0;
    sClockseq = 0;
    sNode = {};
    sStatePath[0] = sNodeIDPath[0] = '\0';
    gLastReading = 0;
    gUUIDsThisTick = kUUIDsPerTick;
    gStateRead = false;
    gSaveTimeSet = false;
    gNextSave = 0;
}
