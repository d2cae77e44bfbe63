/*
 * Computes an MD5 digest from input that arrives in pieces of differing length. Update counts the
 * bytes, keeps an incomplete block in m_buffer and passes each full 64-byte block to Transform,
 * which folds it into m_state. The low six bits of the count are also the number of bytes waiting
 * in the buffer. Final sends the padding and the length through Update as well, so it must come
 * last.
 */
#include "Md5.h"

#include "ByteOrder.h"

#include <cstring>

namespace {

// Needs c from 1 to 31, since a shift by 32 is undefined; the table below holds 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Per-step shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

CMd5::CMd5() : m_state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476} {}

void CMd5::Transform(const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Load32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        if (i < 16)
        {
            f = (b & c) | (~b & d);
            g = i;
        }
        else if (i < 32)
        {
            f = (d & b) | (~d & c);
            // Each round visits the 16 words in another order: here i = 16 gives 81 & 15 = 1 and i
            // = 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        }
        else if (i < 48)
        {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        }
        else
        {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The order matters: d is saved before it is overwritten, and the new b still needs the
        // old a, which is replaced last.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = t;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMd5::Update(const void* bytes, int length)
{
    if (length <= 0)
        return;
    const auto* in = static_cast<const uint8_t*>(bytes);
    size_t n = size_t(length);
    const size_t have = m_nCountLo & 63;
    const uint32_t lo = m_nCountLo + uint32_t(n);
    // An unsigned sum smaller than its operand has wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, and the
    // carry goes to the high word.
    if (lo < m_nCountLo)
        ++m_nCountHi;
    m_nCountLo = lo;

    size_t i = 0;
    // With 60 bytes waiting and 100 arriving, 4 complete the buffer, 64 are hashed in place and 32
    // stay for the next call.
    if (have + n >= 64)
    {
        if (have > 0)
        {
            i = 64 - have;
            std::memcpy(m_buffer + have, in, i);
            Transform(m_buffer);
        }
        // Whole blocks straight from the caller's memory.
        for (; i + 64 <= n; i += 64)
            Transform(in + i);
        std::memcpy(m_buffer, in + i, n - i);
    }
    else
    {
        std::memcpy(m_buffer + have, in, n);
    }
}

void CMd5::Final(uint8_t digest[16])
{
    // The bit length is taken before padding, because Update counts the padding too. The top three
    // bits of the low word move into the high one.
    uint8_t bits[8];
    Store32(bits, m_nCountLo << 3);
    Store32(bits + 4, (m_nCountHi << 3) | (m_nCountLo >> 29));
    const uint32_t r = m_nCountLo & 63;
    // Leaves exactly 8 bytes free in a block: r = 55 pads 1 byte to 56, while r = 56 has no room
    // left and pads 64 to 120. The length then completes the block, so nothing stays in the
    // buffer.
    const uint32_t padLen = r <= 55 ? 56 - r : 120 - r;
    uint8_t padding[64] = {0x80};
    Update(padding, int(padLen));
    Update(bits, 8);
    for (int i = 0; i < 4; ++i)
        Store32(digest + 4 * i, m_state[i]);
}
