#pragma once
// "CRASH.DMP": the crash reporter's binary dump. It holds the faulting thread's context, the
// addresses that make up its call chain and the process's module map; never memory contents
// beyond that (a heap image could hold passwords).
//
// All numbers are little-endian. The file starts with a 64-byte header:
//
//   offset size
//        0    8  magic "ORVODMP1"
//        8    4  format version (1)
//       12    4  header size (64)
//       16    4  signal number (0 for an uncaught C++ exception)
//       20    4  signal code (si_code)
//       24    4  exception code, as named in ERRORLOG.TXT
//       28    4  process id
//       32    4  thread id
//       36    4  0
//       40    8  fault address (si_addr; 0 when the signal names none)
//       48    8  time of the crash, seconds since 1970 (UTC)
//       56    8  0
//
// Sections follow, each a u32 kind, a u32 body length and the body. A complete file ends with
// a section of kind 0 and length 0; a file without it was cut short.
//
//   kind 1  place name: its characters (no terminating zero)
//   kind 2  registers: u32 count, then count u64 values in the order of the x86-64 ucontext
//           general registers (R8 .. R15, RDI, RSI, RBP, RBX, RDX, RAX, RCX, RSP, RIP, EFL,
//           CSGSFS, ERR, TRAPNO, OLDMASK, CR2)
//   kind 3  call chain: u64 addresses; the first is the instruction pointer, the others are the
//           words of the stack, from the stack pointer upwards, that point into executable
//           mappings (return-address candidates), at most c_nMaxFrames in all
//   kind 4  one mapping of a file: u64 start, u64 end, u64 file offset, u32 protection
//           (1 read, 2 write, 4 execute), then the path's bytes (no terminating zero)
//   kind 5  code bytes: u64 address, 16 bytes from it, u16 mask of the bytes that could be
//           read (bit i for byte i; an unread byte is 0)

#include <cstdint>

namespace CrashDump
{
inline constexpr char c_szMagic[8] = {'O', 'R', 'V', 'O', 'D', 'M', 'P', '1'};
inline constexpr uint32_t c_nVersion = 1;
inline constexpr uint32_t c_nHeaderSize = 64;
inline constexpr uint32_t c_nMaxFrames = 64;
inline constexpr uint32_t c_nCodeBytes = 16;

enum SectionKind : uint32_t
{
    kEnd = 0,
    kPlace = 1,
    kRegisters = 2,
    kCallChain = 3,
    kMapping = 4,
    kCodeBytes = 5,
};

enum Protection : uint32_t
{
    kRead = 1,
    kWrite = 2,
    kExecute = 4,
};
}
