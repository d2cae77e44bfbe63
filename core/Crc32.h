#pragma once
// CRC-32 of ISO 3309 / zlib (reflected polynomial 0xEDB88320). Passwords travel as these
// values, never in the clear.

#include <QString>
#include <cstdint>

// Writes the CRC-32 of length bytes into *pCrc and returns 0. Each call starts afresh; a
// length of 0 or less gives 0xFFFFFFFF (not 0) and reads nothing.
int CalcCrc32(const void* data, int32_t length, uint32_t* pCrc);
// CRC-32 of a NUL-terminated byte string without its terminator; 0 for the empty string.
uint32_t CalcStringCrc32(const char* text);
// The same over the text's Windows-1251 bytes.
uint32_t CalcStringCrc32(const QString& text);

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, as iSCSI and ext4 use it): the checksum
// of our own journals, computed by the processor's instruction where it has one.
uint32_t CalcCrc32c(const void* data, size_t length);
