#pragma once
// The crash reporter. On SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT, and on an uncaught C++
// exception, the first report of the process writes "ERRORLOG.TXT" (what failed, where, the
// machine, the registers, the code bytes, the stack and the loaded modules; CR LF lines) and
// "CRASH.DMP" (CrashDumpFormat.h) into the folder given at installation, then the signal takes
// its default action. The handlers run on the thread's alternate stack (CCrashPlace) and use
// async-signal-safe calls only: fixed buffers and write(2), no allocation, no locks, no stdio.
// Memory the report shows is read through the kernel, so an unreadable address is reported
// instead of faulting again. The place name of the report is the crashing thread's CCrashPlace.

#include <QString>
#include <cstdint>

// Exception codes the report names; the signals map onto them (GetCrashExceptionCode).
enum : uint32_t
{
    EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002,
    EXCEPTION_ACCESS_VIOLATION = 0xC0000005,
    EXCEPTION_IN_PAGE_ERROR = 0xC0000006,
    EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D,
    EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
    EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E,
    EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F,
    EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090,
    EXCEPTION_FLT_OVERFLOW = 0xC0000091,
    EXCEPTION_FLT_UNDERFLOW = 0xC0000093,
    EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094,
    EXCEPTION_INT_OVERFLOW = 0xC0000095,
    EXCEPTION_PRIV_INSTRUCTION = 0xC0000096,
    EXCEPTION_STACK_OVERFLOW = 0xC00000FD,
    EXCEPTION_ABORT = 0x40000015,      // abort(): the code the C run-time's abort raised
    EXCEPTION_CPP = 0xE06D7363,        // an uncaught C++ exception
};

// Installs the handlers and the terminate handler once per process and sets the folder of the
// report files (later calls only change the folder). Call on the UI thread before other threads
// start; each thread gets its alternate stack from its CCrashPlace. False when the folder's
// paths are too long or a handler could not be installed.
bool InstallCrashReporter(const QString& strDir);

// The report's text for an exception code, "an Unknown exception type" for codes it does not know.
const char* GetExceptionName(uint32_t code);
// The exception code of a signal with its si_code; a SIGSEGV next to the stack pointer is a
// stack overflow.
uint32_t GetCrashExceptionCode(int sig, int code, bool bStackOverflow);

// Local time t (seconds since 1970) shifted by utcOffset seconds as "%d/%d/%d %02d:%02d:%02d"
// (month, day, year, hours, minutes, seconds in two-second steps), into buf of size bytes.
void FormatFileTime(int64_t t, long utcOffset, char* buf, size_t size);

// Writes the stack section of the report for the 64-bit words from sp up to top (at most 3072
// words; top 0: until a read fails) to fd. The reporter uses it on the crashing thread's stack.
void DumpStack(int fd, uint64_t sp, uint64_t top);

// The last run's leftovers: when both "ERRORLOG.TXT" and "CRASH.DMP" lie in strStartDir, packs
// them with the program log into "Minidump.zip" there (owner-only, written aside, renamed in
// when whole) and deletes the two only then; the tracking engine's login sends the archive. False when there was nothing to pack or packing failed (the files
// stay).
bool PackCrashFiles(const QString& strStartDir);
