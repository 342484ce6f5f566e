/*
 * Computes an MD5 digest over data given in pieces. MD5Init sets the starting state, MD5Update may
 * follow any number of times with any lengths, and MD5Final pads the message and writes the
 * digest, so a context must pass through them in that order. Input gathers in a 64-byte block, and
 * transform folds each full block into the four chaining values. The fill level is not stored but
 * derived from the bit count.
 */
#include "proofing/tickets/md5.h"

#include <cstdint>
#include <cstring>

namespace {

const uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                         5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
                         4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                         6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; kShifts holds 4 to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(unsigned int state[4], const unsigned char block[64])
{
    uint32_t m[16];
    // Words are put together byte by byte, low byte first, so the digest does not depend on the
    // machine's byte order.
    for (int k = 0; k < 16; ++k)
        m[k] = uint32_t(block[4 * k]) | uint32_t(block[4 * k + 1]) << 8
            | uint32_t(block[4 * k + 2]) << 16 | uint32_t(block[4 * k + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int k = 0; k < 64; ++k) {
        uint32_t f;
        int g;
        if (k < 16) {
            f = (b & c) | (~b & d);
            g = k;
        } else if (k < 32) {
            f = (d & b) | (~d & c);
            g = (5 * k + 1) % 16;
        } else if (k < 48) {
            f = b ^ c ^ d;
            g = (3 * k + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * k) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSines[k] + m[g], kShifts[k]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5_CTX *context, unsigned long /*pseudoRandomNumber*/)
{
    context->i[0] = context->i[1] = 0;
    context->buf[0] = 0x67452301;
    context->buf[1] = 0xefcdab89;
    context->buf[2] = 0x98badcfe;
    context->buf[3] = 0x10325476;
}

void MD5Update(MD5_CTX *context, unsigned char *data, unsigned int length)
{
    unsigned int used = (context->i[0] >> 3) & 0x3F;
    // The count is in bits: length << 3 loses the top three bits of length, which length >> 29
    // adds to the high word. A sum below the old low word means it wrapped and carries 1.
    const unsigned int low = context->i[0] + (length << 3);
    if (low < context->i[0])
        ++context->i[1];
    context->i[0] = low;
    context->i[1] += length >> 29;
    while (length > 0) {
        const unsigned int take = length < 64 - used ? length : 64 - used;
        std::memcpy(context->in + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used == 64) {
            transform(context->buf, context->in);
            used = 0;
        }
    }
}

void MD5Final(MD5_CTX *context)
{
    // The length is saved before the padding goes through MD5Update, which raises the count.
    unsigned char bits[8];
    for (int k = 0; k < 4; ++k) {
        bits[k] = static_cast<unsigned char>(context->i[0] >> (8 * k));
        bits[4 + k] = static_cast<unsigned char>(context->i[1] >> (8 * k));
    }
    const unsigned int used = (context->i[0] >> 3) & 0x3F;
    unsigned char padding[64] = {0x80};
    // Pads until 8 bytes of a block are left for the length: 3 used bytes take 53 more, while 60
    // take 60 and run into a second block. At 56 a full 64 are added, because the 0x80 byte must
    // always go in.
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, bits, 8);
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b)
            context->digest[4 * k + b] = static_cast<unsigned char>(context->buf[k] >> (8 * b));
}
