#pragma once
// Constants of the map database file (".ndb"), shared by its reader and writer.
//
//   0 .. 11        plain header: body size (a multiple of 8), file version, CRC-32 of the
//                  body as stored
//   12 .. R - 1    header body, enciphered as a whole; R (the resource offset) = 12 + body size
//   R .. F - 1     resource section, plain
//   F .. end       group blocks, each 65536-aligned, a 16-byte block header first
//
// All numbers are little-endian.

#include <cstdint>

namespace MapDbFormat {

constexpr uint32_t c_nCurrentVersion = 6;
constexpr uint32_t c_nPlainHeaderSize = 12;

// Blocks are mapped one by one, so they start on the Windows allocation granularity, which
// is also a multiple of every Linux page size in use.
constexpr uint32_t c_nBlockGranularity = 65536;
constexpr uint32_t c_nBlockHeaderSize = 16;

constexpr int c_nBitmapBytes = 2048;
constexpr int c_nBitmapBlocks = c_nBitmapBytes * 8;

// V1 of a new header: 7 MiB less 16.
constexpr uint32_t c_dwNewHeaderValue1 = 0x6FFFF0;

// Size of one object-version record on disk: kind byte, record version, record size.
constexpr int c_nObjVerInfoSize = 9;
constexpr int c_nProgramObjVerCount = 11;

// Fields of the block header.
constexpr int c_nBlockCrc = 0;          // CRC-32 of bytes 16 .. size - 1; 0 = not tested
constexpr int c_nBlockWritten = 4;      // total length written (not tested)
constexpr int c_nBlockSpanOffset = 8;   // enciphered span, counted from byte 16
constexpr int c_nBlockSpanLength = 12;  // 0 = nothing enciphered

}  // namespace MapDbFormat
