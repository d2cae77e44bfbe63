/*
 * Computes two different checksums: CRC-32 through zlib, and CRC-32C through a compile-time table
 * or the SSE4.2 instruction. Their values are not interchangeable, and they also differ on empty
 * input.
 */
#include "Crc32.h"

#include "Cp1251.h"

#include <array>
#include <cstring>
#include <zlib.h>

int CalcCrc32(const void* data, int32_t length, uint32_t* pCrc)
{
    if (length <= 0)
    {
        *pCrc = 0xFFFFFFFFu;
        return 0;
    }
    *pCrc = uint32_t(crc32(0L, static_cast<const Bytef*>(data), uInt(length)));
    return 0;
}

uint32_t CalcStringCrc32(const char* text)
{
    const size_t n = std::strlen(text);
    return n == 0 ? 0u : uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text), uInt(n)));
}

uint32_t CalcStringCrc32(const QString& text)
{
    // The encoded bytes live until the call returns. A U+0000 in the text ends the checksum there,
    // as the callee measures with strlen.
    return CalcStringCrc32(Cp1251Encode(text).constData());
}

namespace {

constexpr std::array<uint32_t, 256> Crc32cTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        // Eight shifts, lowest bit first: entry 128 reaches 1 after seven and becomes 0x82F63B78
        // at the eighth.
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32c = Crc32cTable();

uint32_t Crc32cBytes(uint32_t crc, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = kCrc32c[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
// Call only after g_bSse42 was found true; elsewhere the instruction is illegal.
__attribute__((target("sse4.2"))) uint32_t Crc32cSse42(uint32_t crc, const unsigned char* p, size_t n)
{
    uint64_t c = crc;
    for (; n >= 8; n -= 8, p += 8)
    {
        uint64_t v;
        // memcpy because p may be unaligned.
        std::memcpy(&v, p, 8);
        c = __builtin_ia32_crc32di(c, v);
    }
    uint32_t c32 = uint32_t(c);
    for (; n > 0; --n, ++p)
        c32 = __builtin_ia32_crc32qi(c32, *p);
    return c32;
}

// Still false during earlier static initialisation, when the table gives the same result.
const bool g_bSse42 = __builtin_cpu_supports("sse4.2");
#endif

} // namespace

uint32_t CalcCrc32c(const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (g_bSse42)
        return ~Crc32cSse42(~0u, p, length);
#endif
    // Both helpers work on the raw register; the inversions here make empty input give 0.
    return ~Crc32cBytes(~0u, p, length);
}
