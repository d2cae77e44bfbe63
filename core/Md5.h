#pragma once
// MD5 digest (RFC 1321) taken in pieces; the service client signs its requests with it.

#include <cstdint>

// One object serves one digest: Final leaves the context padded and does not reset it.
class CMd5
{
public:
    CMd5();
    // Adds length bytes; 0 or less adds nothing.
    void Update(const void* bytes, int length);
    // Writes the 16 digest bytes.
    void Final(uint8_t digest[16]);

private:
    void Transform(const uint8_t block[64]);

    uint32_t m_nCountLo = 0;  // bytes taken in so far
    uint32_t m_nCountHi = 0;
    uint32_t m_state[4];
    uint8_t m_buffer[64] = {};
};
