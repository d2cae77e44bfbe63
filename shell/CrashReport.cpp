/*
 * Catches fatal signals and uncaught C++ exceptions and leaves two files in a configured
 * directory: a readable text report and a binary dump. InstallCrashReporter collects in s_setup
 * what would be unsafe to look up during a crash, and installs the handlers after that. The signal
 * handler and the terminate handler each fill a CCrashEvent and pass it to WriteCrashReport, which
 * scans the process mappings into s_scan and then writes both files through the single buffer
 * s_out. These statics have no lock, so the s_bArmed flag admits one reporting thread.
 * PackCrashFiles belongs to normal running: it moves the two files into a zip archive.
 */
#include "CrashReport.h"

#include "CrashDumpFormat.h"
#include "core/CrashPlace.h"
#include "core/FdIo.h"
#include "core/Log.h"
#include "core/ZipFile.h"
#include "service/WebSendCrashDump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

// The top of the main thread's stack below the program's arguments and environment, which the
// stack dump leaves out (the environment may hold secrets).
extern "C" void* __libc_stack_end;

namespace
{
// Bounds the static path buffers. A longer report directory is refused by SetPathText, while other
// longer paths are cut by CopyText.
constexpr size_t c_nPathMax = 1024;
constexpr size_t c_nOutSize = 8192;
// Put flushes first once more than this is buffered, which leaves at least 1024 bytes free for the
// small writes that make up a report.
constexpr size_t c_nFlushAt = 7168;
// 3072 words are 24 KiB, or 768 lines of four words in the text report. The same limit bounds the
// search for the call chain.
constexpr uint64_t c_nMaxStackWords = 3072;
// Executable mappings beyond this number are not recorded, so stack words pointing into them are
// missing from the call chain.
constexpr size_t c_nMaxExecRanges = 512;
constexpr int c_nSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What the handler needs and may not compute itself (allocation, locale, user database).
struct CCrashSetup
{
    // Empty when the directory did not fit. OpenReportFile then refuses to open anything.
    char szDir[c_nPathMax];
    char szExePath[c_nPathMax];
    char szProgram[256];
    char szUser[200];
    char szOsBuild[64];
    int nProcessors;
    // Seconds east of UTC, taken at installation. A later change to or from summer time is not
    // followed.
    long nUtcOffset;
    // Read end, then write end, of the fallback pipe in SafeRead; both are -1 when no pipe could
    // be made.
    int pipeFds[2];
};

CCrashSetup s_setup;
std::atomic<bool> s_bInstalled{false};
std::atomic<bool> s_bArmed{true};  // cleared by the first report
std::atomic<bool> s_bDone{false};  // the first report is written
std::terminate_handler s_pOldTerminate = nullptr;

// A report that cannot be written has nowhere else to go: the handler carries on to the end.
void WriteAll(int fd, const void* data, size_t len)
{
    (void)WriteFully(fd, data, len);
}

// The report's output: one fixed buffer shared by all writes, flushed with write(2).
class CCrashOut
{
public:
    // Discards whatever is still buffered, so Flush has to come before a change of descriptor. A
    // descriptor of -1 makes later output vanish quietly.
    void Open(int fd)
    {
        m_fd = fd;
        m_n = 0;
    }
    // The buffer is emptied even if the write fails or there is no descriptor, so Put finds room
    // again afterwards.
    void Flush()
    {
        if (m_n > 0 && m_fd >= 0)
            WriteAll(m_fd, m_buf, m_n);
        m_n = 0;
    }
    void Put(const void* data, size_t len)
    {
        // With 7000 bytes buffered, 1500 more would make 8500, above 8192, so the buffer goes out
        // first. A block larger than the whole buffer also passes here, which keeps the earlier
        // bytes ahead of it when it is written directly below.
        if (m_n > c_nFlushAt || m_n + len > sizeof(m_buf))
            Flush();
        if (len > sizeof(m_buf))
        {
            if (m_fd >= 0)
                WriteAll(m_fd, data, len);
            return;
        }
        memcpy(m_buf + m_n, data, len);
        m_n += len;
    }
    void Str(const char* s) { Put(s, strlen(s)); }
    void Char(char c, size_t count = 1)
    {
        for (size_t i = 0; i < count; ++i)
            Put(&c, 1);
    }
    // Decimal; a negative width pads on the right.
    void Dec(int64_t v, int width = 0)
    {
        char tmp[24];
        size_t n = 0;
        // The negation is done in unsigned arithmetic because the lowest int64_t has no positive
        // counterpart; here it becomes 2^63 without overflow.
        uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        do
        {
            tmp[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            tmp[n++] = '-';
        // The width is a minimum: Dec(532, -10) writes 532 and seven blanks, Dec(532, 10) writes
        // the blanks first, and longer numbers are not cut.
        const size_t pad = size_t(width < 0 ? -width : width);
        if (width > 0 && pad > n)
            Char(' ', pad - n);
        for (size_t i = n; i > 0; --i)
            Put(&tmp[i - 1], 1);
        if (width < 0 && pad > n)
            Char(' ', pad - n);
    }
    // Lower-case hexadecimal with at least digits digits.
    void Hex(uint64_t v, int digits)
    {
        static const char c_hex[] = "0123456789abcdef";
        char tmp[16];
        int n = 0;
        do
        {
            tmp[n++] = c_hex[v & 15];
            v >>= 4;
        } while (v && n < 16);
        // Lowering digits while n stays put counts the missing zeros: Hex(0x2b, 4) has n = 2,
        // writes two zeros and then 2b. A value with more digits than asked for is written in
        // full.
        while (n < digits)
        {
            Put("0", 1);
            --digits;
        }
        while (n)
            Put(&tmp[--n], 1);
    }
    void U16(uint16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }  // x86-64: already little-endian
    void U64(uint64_t v) { Put(&v, 8); }

private:
    int m_fd = -1;
    size_t m_n = 0;
    char m_buf[c_nOutSize];
};

// Static storage keeps the 8 KiB buffer off the crashing thread's stack, which may be nearly used
// up.
CCrashOut s_out;

// Reads memory of this process without touching it: the kernel copies it and answers EFAULT
// for an unreadable address instead of raising a signal.
bool SafeRead(uint64_t addr, void* dst, size_t len)
{
    if (len == 0)
        return true;
    iovec local{dst, len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == ssize_t(len))
        return true;
    // A short count means the range runs into unreadable memory, and EFAULT means it starts there;
    // both are final answers. The pipe is tried just for ENOSYS and EPERM, where the call itself
    // is unavailable.
    if (n >= 0 || (errno != ENOSYS && errno != EPERM))
        return false;
    // Where the call is not allowed, write(2) into a pipe checks the address the same way.
    if (s_setup.pipeFds[0] < 0)
        return false;
    char* out = static_cast<char*>(dst);
    while (len > 0)
    {
        // Each piece is read back before the next is written, so the nonblocking pipe does not
        // fill up however long the range is.
        const size_t piece = len < 4096 ? len : 4096;
        const ssize_t w = write(s_setup.pipeFds[1], reinterpret_cast<const void*>(addr), piece);
        if (w <= 0)
            return false;
        size_t got = 0;
        while (got < size_t(w))
        {
            const ssize_t r = read(s_setup.pipeFds[0], out + got, size_t(w) - got);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        // A short write means the piece ran into an unreadable page. The check stands after the
        // read loop so that the bytes already in the pipe are taken out and cannot turn up in the
        // next call.
        if (size_t(w) < piece)
            return false;
        addr += piece;
        out += piece;
        len -= piece;
    }
    return true;
}

// Cuts text that does not fit and terminates the result. The size must be at least 1, because size
// - 1 would wrap at zero.
void CopyText(char* dst, size_t size, const char* src)
{
    size_t n = strlen(src);
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The result points into path and lives no longer than it does.
const char* BaseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// One line of /proc/self/maps.
struct CMapping
{
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint32_t prot = 0;
    const char* path = "";  // valid during the callback only
};

// Takes lower-case digits, as the kernel prints them, and returns the first character that is not
// one. No digits at all gives 0 and an unmoved pointer, so callers detect bad input by checking
// the separator that follows.
const char* ParseHex(const char* p, uint64_t& v)
{
    v = 0;
    for (;; ++p)
    {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + uint64_t(c - 'a' + 10);
        else
            return p;
    }
}

// A line such as "7f00a000-7f00c000 r-xp 00002000 08:01 131 /usr/lib/libfoo.so" gives start
// 0x7f00a000, end 0x7f00c000, read and execute, offset 0x2000 and the path. The path is not
// copied: it points into line.
bool ParseMapping(char* line, CMapping& m)
{
    const char* p = ParseHex(line, m.start);
    if (*p != '-')
        return false;
    p = ParseHex(p + 1, m.end);
    // Six characters are the blank, the four permission letters and the blank after them, so the
    // fixed steps below stay inside the string.
    if (*p != ' ' || strlen(p) < 6)
        return false;
    ++p;
    m.prot = (p[0] == 'r' ? uint32_t(CrashDump::kRead) : 0u) | (p[1] == 'w' ? uint32_t(CrashDump::kWrite) : 0u) |
             (p[2] == 'x' ? uint32_t(CrashDump::kExecute) : 0u);
    p += 4;
    if (*p != ' ')
        return false;
    p = ParseHex(p + 1, m.offset);
    // Device and inode, then the path after the padding.
    for (int field = 0; field < 2; ++field)
    {
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ')
            ++p;
    }
    while (*p == ' ')
        ++p;
    // The rest of the line is the path, blanks included. For an anonymous mapping this is the
    // terminating zero, hence an empty string and not null.
    m.path = p;
    return true;
}

// Calls f for every mapping of the process, in address order. Not re-entrant (static buffers).
template <class F>
bool ForEachMapping(F&& f)
{
    // Static to spare the crashing thread's stack 8 KiB. A callback must therefore not start
    // another walk, which would overwrite the chunk being read.
    static char s_chunk[4096];
    static char s_line[4096];
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Lives outside the read loop because a line may begin in one chunk and end in the next.
    size_t len = 0;
    for (;;)
    {
        const ssize_t n = read(fd, s_chunk, sizeof(s_chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
        {
            const char c = s_chunk[i];
            if (c != '\n')
            {
                // An overlong line keeps its first 4095 characters; the rest is dropped up to the
                // newline, so the next line still starts correctly.
                if (len < sizeof(s_line) - 1)
                    s_line[len++] = c;
                continue;
            }
            s_line[len] = 0;
            len = 0;
            CMapping m;
            if (ParseMapping(s_line, m))
                f(m);
        }
    }
    close(fd);
    // True means that the list could be opened. A read error in the middle ends the walk early and
    // is not reported.
    return true;
}

// What one pass over the mappings finds out about the crash.
struct CCrashScan
{
    char szModule[256];  // file part of the mapping that holds the instruction pointer
    uint64_t stackFrom;  // first stack word to dump
    uint64_t stackTop;   // end of the stack mapping, 0 when unknown
    uint64_t mappedBytes;
    uint64_t execStart[c_nMaxExecRanges];
    uint64_t execEnd[c_nMaxExecRanges];
    size_t nExec;
};

CCrashScan s_scan;

// Fills s_scan, which DumpSystemInfo, DumpStackTo's caller and WriteDump rely on, so it has to run
// before any of the output.
void ScanMappings(uint64_t ip, uint64_t sp)
{
    CCrashScan& s = s_scan;
    CopyText(s.szModule, sizeof(s.szModule), "Unknown");
    // These defaults stand if the mappings cannot be read: with stackTop 0 the dumps start at sp
    // and go on until the word limit or the first failed read.
    s.stackFrom = sp;
    s.stackTop = 0;
    s.mappedBytes = 0;
    s.nExec = 0;
    bool spFound = false;
    ForEachMapping([&](const CMapping& m) {
        s.mappedBytes += m.end - m.start;
        // Code outside a file, such as generated code or the kernel's [vdso], leaves the module as
        // "Unknown".
        if (ip >= m.start && ip < m.end && m.path[0] == '/')
            CopyText(s.szModule, sizeof(s.szModule), BaseName(m.path));
        if ((m.prot & CrashDump::kExecute) && s.nExec < c_nMaxExecRanges)
        {
            s.execStart[s.nExec] = m.start;
            s.execEnd[s.nExec] = m.end;
            ++s.nExec;
        }
        // Mappings arrive in address order, so the first one that ends above sp either holds it or
        // lies beyond it. Later ones need no look once the question is settled, but they still
        // count towards the sums above.
        if (spFound || m.end <= sp)
            return;
        if (m.start <= sp && (m.prot & CrashDump::kRead))
        {
            s.stackTop = m.end;
            spFound = true;
        }
        else if (m.start > sp && m.start - sp <= 65536 && (m.prot & CrashDump::kRead))
        {
            // The stack pointer ran into the guard below the stack: dump the stack itself.
            s.stackFrom = m.start;
            // With sp at 0x7000 and the next readable mapping at 0x9000, the gap of 0x2000 is
            // within 64 KiB, so the dump starts at 0x9000 and not at the unreadable sp.
            s.stackTop = m.end;
            spFound = true;
        }
        else if (m.start <= sp)
        {
            spFound = true;  // an unreadable mapping: the dump reports the failed read
        }
    });
    // Applies when the limit lies inside the range found, as it does on the main thread's stack;
    // other threads' stacks keep their own end. Rounding up keeps whole words: 0x7ffd1234 becomes
    // 0x7ffd1238.
    const uint64_t argsEnd = reinterpret_cast<uint64_t>(__libc_stack_end);
    if (s.stackTop && argsEnd > s.stackFrom && argsEnd < s.stackTop)
        s.stackTop = (argsEnd + 7) & ~uint64_t(7);
}

// Checks against the ranges ScanMappings recorded, with the end address excluded.
bool IsExecAddress(uint64_t v)
{
    for (size_t i = 0; i < s_scan.nExec; ++i)
        if (v >= s_scan.execStart[i] && v < s_scan.execEnd[i])
            return true;
    return false;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Moves day zero to 1 March of year 0, so that a leap day falls at the end of the counted year
    // and does not disturb the month arithmetic.
    z += 719468;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so negative values are
    // shifted first to round down, which keeps doe within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0 to February = 11. Day 0 of the epoch gives doe 135080, yoe 369,
    // doy 306 and mp 10, hence day 1 of month 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so 1969 becomes 1970 in that
    // example.
    if (m <= 2)
        ++y;
}

// What is known about one crash, in the form both handlers hand to WriteCrashReport. For an
// uncaught exception sig, code and addr stay zero.
struct CCrashEvent
{
    int sig = 0;
    int code = 0;
    // Numbered like a Windows exception; GetExceptionName turns it into text.
    uint32_t exc = 0;
    // Stays zero unless the kernel itself raised the signal for a fault.
    uint64_t addr = 0;
    bool bWrite = false;
    bool bTerminate = false;
    const ucontext_t* uc = nullptr;
};

// Fixed literals, because strsignal() may allocate or use the locale and is not meant for signal
// handlers.
const char* SignalName(int sig)
{
    switch (sig)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

// Gives 0 without a context or on other processors, so callers need no check of their own; a zero
// instruction pointer makes ReadCodeBytes read nothing.
uint64_t Reg(const CCrashEvent& ev, int reg)
{
#if defined(__x86_64__)
    return ev.uc ? uint64_t(ev.uc->uc_mcontext.gregs[reg]) : 0;
#else
    return 0;
#endif
}

#if defined(__x86_64__)
constexpr int c_nRegRip = REG_RIP;
constexpr int c_nRegRsp = REG_RSP;
#else
constexpr int c_nRegRip = 0;
constexpr int c_nRegRsp = 0;
#endif

void Reg64(CCrashOut& out, const char* label, uint64_t v)
{
    out.Str(label);
    out.Str("0x");
    out.Hex(v, 16);
}

void DumpSystemInfo(CCrashOut& out, int64_t now)
{
    char szTime[64];
    FormatFileTime(now, s_setup.nUtcOffset, szTime, sizeof(szTime));
    out.Str("Error occurred at ");
    out.Str(szTime);
    out.Str(".\r\n");
    out.Str(s_setup.szExePath);
    out.Str(", run by ");
    out.Str(s_setup.szUser);
    out.Str(".\r\n");
    out.Str("Operating system:  Linux (");
    out.Str(s_setup.szOsBuild);
    out.Str(").\r\n");
    out.Dec(s_setup.nProcessors);
    out.Str(" processor(s), type ");
    out.Dec(8664);  // AMD64, as the platform numbered it
    out.Str(".\r\n");
    struct sysinfo si{};
    if (sysinfo(&si) == 0)
    {
        // sysinfo counts in units of mem_unit bytes; zero is taken as one byte so that the totals
        // do not collapse to nothing.
        const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        const uint64_t total = uint64_t(si.totalram) * unit;
        const uint64_t avail = (uint64_t(si.freeram) + uint64_t(si.bufferram)) * unit;
        const uint64_t swap = uint64_t(si.totalswap) * unit;
        const uint64_t swapFree = uint64_t(si.freeswap) * unit;
        const uint64_t space = uint64_t(1) << 47;  // x86-64 user address space
        // The comparison keeps the unsigned difference from wrapping to a huge number.
        const uint64_t spaceFree = space > s_scan.mappedBytes ? space - s_scan.mappedBytes : 0;
        // Rounds up to whole megabytes: one byte counts as 1, and 1048577 bytes count as 2.
        auto mb = [](uint64_t bytes) { return int64_t((bytes + (1u << 20) - 1) >> 20); };
        // With 16000 MB in total and 4000 MB available this prints 75. A total of zero skips the
        // division, and capping avail at total keeps the subtraction from wrapping.
        out.Dec(total ? int64_t((total - (avail < total ? avail : total)) * 100 / total) : 0);
        out.Str("% memory in use.\r\n");
        const struct
        {
            uint64_t value;
            const char* text;
        } lines[] = {
            {total, " MBytes physical memory.\r\n"},
            {avail, " MBytes physical memory free.\r\n"},
            {swap, " MBytes paging file.\r\n"},
            {swapFree, " MBytes paging file free.\r\n"},
            {space, " MBytes user address space.\r\n"},
            {spaceFree, " MBytes user address space free.\r\n"},
        };
        for (const auto& line : lines)
        {
            out.Dec(mb(line.value));
            out.Str(line.text);
        }
    }
}

void DumpRegisters(CCrashOut& out, const CCrashEvent& ev)
{
    out.Str("\r\nContext:\r\n");
#if defined(__x86_64__)
    // Three general registers a line; the third and fourth lines carry the segment registers.
    struct CRegLine
    {
        const char* labels[3];
        int regs[3];
    };
    // A null label leaves its column out. The row index matters: rows 2 and 3 get the segment
    // registers and EFlags in the loop below, so moving a row means changing those indexes.
    const CRegLine lines[] = {
        {{"RDI:    ", "  RSI: ", "  RAX:   "}, {REG_RDI, REG_RSI, REG_RAX}},
        {{"RBX:    ", "  RCX: ", "  RDX:   "}, {REG_RBX, REG_RCX, REG_RDX}},
        {{"RIP:    ", "  RBP: ", nullptr}, {REG_RIP, REG_RBP, 0}},
        {{nullptr, "  RSP: ", nullptr}, {0, REG_RSP, 0}},
        {{"R8:     ", "  R9:  ", "  R10:   "}, {REG_R8, REG_R9, REG_R10}},
        {{"R11:    ", "  R12: ", "  R13:   "}, {REG_R11, REG_R12, REG_R13}},
        {{"R14:    ", "  R15: ", nullptr}, {REG_R14, REG_R15, 0}},
    };
    // Four 16-bit selectors share this one register slot, CS lowest and SS highest:
    // 0x002b000000000033 means CS 0x33 and SS 0x2b.
    const uint64_t csgsfs = Reg(ev, REG_CSGSFS);
    for (size_t i = 0; i < sizeof(lines) / sizeof(lines[0]); ++i)
    {
        if (i == 3)
        {
            out.Str("EFlags: 0x");
            out.Hex(Reg(ev, REG_EFL) & 0xFFFFFFFF, 8);
        }
        for (int j = 0; j < 3; ++j)
            if (lines[i].labels[j])
                Reg64(out, lines[i].labels[j], Reg(ev, lines[i].regs[j]));
        if (i == 2)
        {
            out.Str("  SegCs: 0x");
            out.Hex(csgsfs & 0xFFFF, 8);
        }
        else if (i == 3)
        {
            out.Str("  SegSs: 0x");
            out.Hex((csgsfs >> 48) & 0xFFFF, 8);
        }
        out.Str("\r\n");
    }
#else
    out.Str("Registers are not available on this processor.\r\n");
#endif
}

// Tries one read for the whole block, then single bytes, because the instruction may stand close
// to the end of its mapping. If just the first three bytes are readable, mask is 0x0007. Having
// one bit per byte, the mask allows at most 16 code bytes.
void ReadCodeBytes(uint64_t ip, uint8_t (&bytes)[CrashDump::c_nCodeBytes], uint16_t& mask)
{
    memset(bytes, 0, sizeof(bytes));
    mask = 0;
    if (ip && SafeRead(ip, bytes, sizeof(bytes)))
    {
        mask = 0xFFFF;
        return;
    }
    for (unsigned i = 0; ip && i < CrashDump::c_nCodeBytes; ++i)
        if (SafeRead(ip + i, &bytes[i], 1))
            mask = uint16_t(mask | (1u << i));
}

void DumpCodeBytes(CCrashOut& out, uint64_t ip)
{
    out.Str("\r\nBytes at CS:RIP:\r\n");
    uint8_t bytes[CrashDump::c_nCodeBytes];
    uint16_t mask = 0;
    ReadCodeBytes(ip, bytes, mask);
    for (unsigned i = 0; i < CrashDump::c_nCodeBytes; ++i)
    {
        if (mask & (1u << i))
        {
            out.Hex(bytes[i], 2);
            out.Str(" ");
        }
        else
        {
            out.Str("?? ");
        }
    }
}

// With a known top the whole words below it are dumped: sp 0x1000 and top 0x1028 make five words,
// one full line and one line with a single word. A top of 0 means unknown, and the dump runs to
// the word limit or to the first unreadable line.
void DumpStackTo(CCrashOut& out, uint64_t sp, uint64_t top)
{
    out.Str("\r\n\r\nStack:\r\n");
    uint64_t count = c_nMaxStackWords;
    if (top)
        count = top > sp ? (top - sp) / 8 : 0;
    if (count > c_nMaxStackWords)
        count = c_nMaxStackWords;
    for (uint64_t i = 0; i < count; i += 4)
    {
        const uint64_t n = count - i < 4 ? count - i : 4;
        uint64_t words[4];
        const uint64_t lineAddr = sp + i * 8;
        // A line is read as one block, so a single unreadable word loses the whole line and ends
        // the dump.
        if (!SafeRead(lineAddr, words, n * 8))
        {
            out.Str("Exception encountered during stack dump.\r\n");
            return;
        }
        out.Str("0x");
        out.Hex(lineAddr, 16);
        out.Str(": ");
        for (uint64_t j = 0; j < n; ++j)
        {
            out.Hex(words[j], 16);
            out.Str(" ");
        }
        // Each missing word takes 17 columns, 16 digits and a blank, so a last line with one word
        // gets 51 blanks and its text column stays aligned.
        out.Char(' ', size_t(4 - n) * 17);
        // The text column follows memory order, so on x86-64 each word's characters run opposite
        // to its hexadecimal digits.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words);
        for (uint64_t b = 0; b < n * 8; ++b)
            out.Char(bytes[b] < 32 || bytes[b] >= 127 ? '.' : char(bytes[b]));
        out.Str("\r\n");
    }
    out.Str("\r\n");
}

// Version numbers from a shared object's name ("libQt6Core.so.6.4.2" gives 6.4.2.0).
void VersionFromName(const char* name, unsigned (&v)[4])
{
    // Names without ".so." keep four zeros, and missing parts stay zero: "libc.so.6" gives
    // 6.0.0.0.
    v[0] = v[1] = v[2] = v[3] = 0;
    const char* p = strstr(name, ".so.");
    if (!p)
        return;
    p += 4;
    for (int i = 0; i < 4 && *p >= '0' && *p <= '9'; ++i)
    {
        unsigned x = 0;
        while (*p >= '0' && *p <= '9')
            x = x * 10 + unsigned(*p++ - '0');
        v[i] = x;
        if (*p != '.')
            break;
        ++p;
    }
}

void DumpModule(CCrashOut& out, const char* path, uint64_t base, uint64_t size, int number)
{
    // These values remain, and are printed, when the file can no longer be opened or examined.
    int64_t fileSize = 0;
    int64_t mtime = 0;
    char szTime[64] = "";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        struct stat st{};
        if (fstat(fd, &st) == 0)
        {
            fileSize = st.st_size;
            mtime = st.st_mtime;
            FormatFileTime(mtime, s_setup.nUtcOffset, szTime, sizeof(szTime));
        }
        close(fd);
    }
    // The program's own file is recognised by the path read at installation and takes its version
    // from the build constants. Other modules have just their file name to go by.
    const bool own = strcmp(path, s_setup.szExePath) == 0;
    unsigned ver[4] = {0, 0, 0, 0};
    if (own)
    {
        ver[0] = ORVO_VERSION_MAJOR;
        ver[1] = ORVO_VERSION_MINOR;
        ver[2] = ORVO_VERSION_PATCH;
        ver[3] = ORVO_VERSION_BUILD;
    }
    else
    {
        VersionFromName(BaseName(path), ver);
    }
    out.Str("Module ");
    out.Dec(number);
    out.Str("\r\n");
    out.Str(path);
    out.Str("\r\nImage Base: 0x");
    out.Hex(base, 16);
    out.Str("  Image Size: 0x");
    out.Hex(size, 8);
    out.Str("\r\nChecksum:   0x");
    out.Hex(0, 8);
    out.Str("  Time Stamp: 0x");
    // The low 32 bits of the file's modification time, not a time recorded inside the module.
    out.Hex(uint64_t(mtime) & 0xFFFFFFFF, 8);
    out.Str("\r\nFile Size:  ");
    out.Dec(fileSize, -10);
    out.Str("  File Time:  ");
    out.Str(szTime);
    out.Str("\r\nVersion Information:\r\n   Company:    ");
    out.Str(own ? "QEL" : "");
    out.Str("\r\n   Product:    ");
    out.Str(own ? "Orvo" : "");
    out.Str("\r\n   FileDesc:   ");
    out.Str(own ? s_setup.szProgram : "");
    for (const char* label : {"\r\n   FileVer:    ", "\r\n   ProdVer:    "})
    {
        out.Str(label);
        for (int i = 0; i < 4; ++i)
        {
            if (i)
                out.Str(".");
            out.Dec(ver[i]);
        }
    }
    out.Str("\r\n\r\n");
}

// Every ELF file mapped into the process, at its first mapping, with the extent of the run of
// mappings that follow it.
void DumpModuleList(CCrashOut& out)
{
    // The name has to be copied because m.path is gone after the callback, while the run is
    // reported once a later mapping ends it.
    static char s_path[c_nPathMax];
    uint64_t base = 0;
    uint64_t end = 0;
    bool open = false;
    int number = 1;
    // Closes the current run, if there is one. The magic bytes are checked in memory, so data
    // files mapped from their beginning are passed over and use up no module number.
    auto finish = [&] {
        if (!open)
            return;
        open = false;
        char magic[4];
        if (SafeRead(base, magic, 4) && memcmp(magic, "\177ELF", 4) == 0)
            DumpModule(out, s_path, base, end - base, number++);
    };
    ForEachMapping([&](const CMapping& m) {
        // Consecutive mappings of the same file, say at offsets 0, 0x2000 and 0x5000, just move
        // the end and come out as one module.
        if (open && strcmp(m.path, s_path) == 0)
        {
            end = m.end;
            return;
        }
        finish();
        // A run starts at file offset 0, where an ELF header would be; other mappings only end the
        // run before them.
        if (m.path[0] != '/' || m.offset != 0)
            return;
        CopyText(s_path, sizeof(s_path), m.path);
        base = m.start;
        end = m.end;
        open = true;
    });
    // The last run has no mapping after it to close it.
    finish();
}

// The length precedes the data, so it must be known beforehand and must equal exactly the bytes
// the caller writes next.
void Section(CCrashOut& out, uint32_t kind, uint32_t len)
{
    out.U32(kind);
    out.U32(len);
}

// Writes a fixed header, then sections of kind, length and data, closed by an empty kEnd section.
// Needs s_scan to be filled for this crash.
void WriteDump(CCrashOut& out, const CCrashEvent& ev, int64_t now, const char* place)
{
    // After the magic come eight 32-bit and three 64-bit values, 56 bytes in all. A change to
    // these fields must be kept in step with c_nHeaderSize.
    out.Put(CrashDump::c_szMagic, sizeof(CrashDump::c_szMagic));
    out.U32(CrashDump::c_nVersion);
    out.U32(CrashDump::c_nHeaderSize);
    out.U32(uint32_t(ev.sig));
    out.U32(uint32_t(ev.code));
    out.U32(ev.exc);
    out.U32(uint32_t(getpid()));
    out.U32(uint32_t(syscall(SYS_gettid)));
    out.U32(0);
    out.U64(ev.addr);
    out.U64(uint64_t(now));
    out.U64(0);

    Section(out, CrashDump::kPlace, uint32_t(strlen(place)));
    out.Str(place);

#if defined(__x86_64__)
    Section(out, CrashDump::kRegisters, 4 + NGREG * 8);
    out.U32(NGREG);
    for (int i = 0; i < NGREG; ++i)
        out.U64(Reg(ev, i));
#endif

    // The call chain: the instruction pointer, then stack words that point into code.
    static uint64_t s_frames[CrashDump::c_nMaxFrames];
    size_t nFrames = 0;
    // The instruction pointer takes the first place even when it is 0, so the words found on the
    // stack start at index 1.
    s_frames[nFrames++] = Reg(ev, c_nRegRip);
    const uint64_t sp = s_scan.stackFrom;
    uint64_t count = c_nMaxStackWords;
    if (s_scan.stackTop)
        count = s_scan.stackTop > sp ? (s_scan.stackTop - sp) / 8 : 0;
    if (count > c_nMaxStackWords)
        count = c_nMaxStackWords;
    for (uint64_t i = 0; i < count && nFrames < CrashDump::c_nMaxFrames; ++i)
    {
        uint64_t word = 0;
        if (!SafeRead(sp + i * 8, &word, 8))
            break;
        // This matches values and does not unwind, so stale return addresses and stored function
        // pointers appear among the real callers.
        if (IsExecAddress(word))
            s_frames[nFrames++] = word;
    }
    // The frames were gathered in s_frames first because their number decides the length written
    // here.
    Section(out, CrashDump::kCallChain, uint32_t(nFrames * 8));
    for (size_t i = 0; i < nFrames; ++i)
        out.U64(s_frames[i]);

    uint8_t bytes[CrashDump::c_nCodeBytes];
    uint16_t mask = 0;
    const uint64_t ip = Reg(ev, c_nRegRip);
    ReadCodeBytes(ip, bytes, mask);
    Section(out, CrashDump::kCodeBytes, 8 + CrashDump::c_nCodeBytes + 2);
    out.U64(ip);
    out.Put(bytes, sizeof(bytes));
    out.U16(mask);

    // One section for each mapping with a file path; anonymous ones and names such as [stack] are
    // left out. The path goes in without a terminator, its length being the section length less
    // 28.
    ForEachMapping([&](const CMapping& m) {
        if (m.path[0] != '/')
            return;
        const uint32_t len = uint32_t(strlen(m.path));
        Section(out, CrashDump::kMapping, 8 * 3 + 4 + len);
        out.U64(m.start);
        out.U64(m.end);
        out.U64(m.offset);
        out.U32(m.prot);
        out.Put(m.path, len);
    });
    Section(out, CrashDump::kEnd, 0);
}

// Returns -1 when there is no directory or the joined path would not fit, so CopyText below has
// nothing to cut. An earlier report of the same name is replaced; the caller closes the
// descriptor.
int OpenReportFile(const char* name)
{
    static char s_path[c_nPathMax + 32];
    const size_t dirLen = strlen(s_setup.szDir);
    if (dirLen == 0 || dirLen + 1 + strlen(name) >= sizeof(s_path))
        return -1;
    memcpy(s_path, s_setup.szDir, dirLen);
    s_path[dirLen] = '/';
    CopyText(s_path + dirLen + 1, sizeof(s_path) - dirLen - 1, name);
    // Owner-only: the stack words may hold anything the program had in hand.
    return open(s_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void DebugString(const char* text)
{
    WriteAll(STDERR_FILENO, text, strlen(text));
}

void WriteCrashReport(const CCrashEvent& ev)
{
    // The exchange lets exactly one caller through. It also covers the abort after CrashTerminate:
    // that SIGABRT gets here with s_bDone already set and returns at once, so the first report is
    // not overwritten. The wait of 1000 pauses of 10 ms ends after about ten seconds even if the
    // writer is stuck.
    if (!s_bArmed.exchange(false))
    {
        // Another thread is writing the report: let it finish before this fault ends the process.
        for (int i = 0; i < 1000 && !s_bDone.load(); ++i)
        {
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Read once, so the text report and the dump carry the same time.
    const int64_t now = ts.tv_sec;
    const char* place = GetCrashPlace();
    if (!place)
        place = "Unknown";
    const uint64_t ip = Reg(ev, c_nRegRip);
    ScanMappings(ip, Reg(ev, c_nRegRsp));

    const int fd = OpenReportFile(c_szErrorLogName);
    if (fd < 0)
    {
        DebugString("Error creating exception report\r\n");
        // Set on failure too, or other crashing threads would sit out their full wait for a report
        // that is not coming.
        s_bDone = true;
        return;
    }
    CCrashOut& out = s_out;
    out.Open(fd);
    out.Str(s_setup.szProgram);
    out.Str(" caused ");
    out.Str(GetExceptionName(ev.exc));
    out.Str(" (0x");
    out.Hex(ev.exc, 8);
    out.Str(") \r\nin module ");
    out.Str(s_scan.szModule);
    out.Str(" at ");
#if defined(__x86_64__)
    out.Hex(Reg(ev, REG_CSGSFS) & 0xFFFF, 4);
#else
    out.Hex(0, 4);
#endif
    out.Str(":");
    out.Hex(ip, 16);
    out.Str(".\r\n\r\n");
    out.Str("Exception handler called in ");
    out.Str(place);
    out.Str(".\r\n");
    if (ev.bTerminate)
    {
        out.Str("Uncaught C++ exception.\r\n");
    }
    else
    {
        out.Str("Signal ");
        out.Str(SignalName(ev.sig));
        out.Str(" (");
        out.Dec(ev.sig);
        out.Str("), code ");
        out.Dec(ev.code);
        out.Str(".\r\n");
    }
    DumpSystemInfo(out, now);
    // A positive code marks a fault from the kernel. A SIGSEGV sent by kill() has no address worth
    // printing.
    if (ev.exc == EXCEPTION_ACCESS_VIOLATION && ev.code > 0)
    {
        out.Str(ev.bWrite ? "Write to" : "Read from");
        out.Str(" location ");
        out.Hex(ev.addr, 16);
        out.Str(" caused an access violation.\r\n");
    }
    DumpRegisters(out, ev);
    DumpCodeBytes(out, ip);
    DumpStackTo(out, s_scan.stackFrom, s_scan.stackTop);
    DumpModuleList(out);
    out.Str("\r\n===== [end of ");
    out.Str(c_szErrorLogName);
    out.Str("] =====\r\n");
    // The tail of the report is still in the buffer, and the next Open would discard it.
    out.Flush();
    fsync(fd);
    close(fd);

    // Opened after the text report is closed, so trouble while writing the dump leaves that report
    // complete.
    const int dumpFd = OpenReportFile(c_szCrashDumpName);
    if (dumpFd >= 0)
    {
        out.Open(dumpFd);
        WriteDump(out, ev, now, place);
        out.Flush();
        fsync(dumpFd);
        close(dumpFd);
    }
    // Detaches the buffer from the closed descriptor, whose number the system may give to another
    // file.
    out.Open(-1);
    s_bDone = true;
}

// After the report the signal takes its default action: it is raised again while blocked in the
// handler and arrives when the handler returns.
void RaiseDefault(int sig)
{
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The default action must be in place before the raise, or the pending signal would enter
    // CrashSignalHandler again.
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void CrashSignalHandler(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    CCrashEvent ev;
    ev.sig = sig;
    ev.code = info ? info->si_code : 0;
    ev.uc = static_cast<const ucontext_t*>(context);
    // si_addr means something only for a fault the kernel raised.
    if (info && info->si_code > 0 && sig != SIGABRT)
        ev.addr = reinterpret_cast<uint64_t>(info->si_addr);
    const uint64_t sp = Reg(ev, c_nRegRsp);
    // A fault within 64 KiB of the stack pointer counts as stack overflow: with sp 0x7ffc10000000
    // a write 8 bytes below it qualifies, while a null pointer access at address 0 is far away and
    // stays an access violation.
    const bool bOverflow = sig == SIGSEGV && ev.code > 0 && ev.addr + 65536 > sp && ev.addr < sp + 65536;
#if defined(__x86_64__)
    ev.bWrite = (Reg(ev, REG_ERR) & 2) != 0;  // page-fault error code: write access
#endif
    ev.exc = GetCrashExceptionCode(sig, ev.code, bOverflow);
    WriteCrashReport(ev);
    RaiseDefault(sig);
    errno = savedErrno;
}

[[noreturn]] void CrashTerminate()
{
    // Static to keep this large structure off the stack, and cleared first because getcontext does
    // not fill in every register. The registers are those of this function, so the stack is
    // scanned from here up through its callers.
    static ucontext_t s_context;
    memset(&s_context, 0, sizeof(s_context));
    getcontext(&s_context);
    CCrashEvent ev;
    ev.bTerminate = true;
    ev.exc = EXCEPTION_CPP;
    ev.uc = &s_context;
    WriteCrashReport(ev);
    // The previous handler names the exception on stderr and aborts.
    if (s_pOldTerminate)
        s_pOldTerminate();
    std::abort();
}

// Refuses a path that does not fit instead of cutting it, since a cut path could name a different
// directory.
bool SetPathText(char* dst, size_t size, const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (size_t(bytes.size()) >= size)
    {
        dst[0] = 0;
        return false;
    }
    CopyText(dst, size, bytes.constData());
    return true;
}

// Runs in normal context, before the handlers are installed, because the user database and time
// zone lookups may allocate and take locks.
void PrepareSetup()
{
    char exe[c_nPathMax];
    // readlink does not terminate its result; the byte held back here is for the zero stored at
    // exe[n].
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0)
    {
        exe[n] = 0;
        CopyText(s_setup.szExePath, sizeof(s_setup.szExePath), exe);
        CopyText(s_setup.szProgram, sizeof(s_setup.szProgram), BaseName(exe));
        // Cuts at the last dot: "tool.bin" becomes "tool", but "tool-1.2" becomes "tool-1".
        if (char* dot = strrchr(s_setup.szProgram, '.'))
            *dot = 0;
    }
    else
    {
        CopyText(s_setup.szExePath, sizeof(s_setup.szExePath), "Unknown");
        CopyText(s_setup.szProgram, sizeof(s_setup.szProgram), "Unknown");
    }

    CopyText(s_setup.szUser, sizeof(s_setup.szUser), "Unknown");
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    // The name points into the local buf, so it is copied; if the lookup fails, "Unknown" stays.
    if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_name)
        CopyText(s_setup.szUser, sizeof(s_setup.szUser), found->pw_name);

    // The build text: the kernel's major, minor and patch numbers.
    unsigned parts[3] = {0, 0, 0};
    utsname uts{};
    if (uname(&uts) == 0)
    {
        // A release of "6.1.0-18-amd64" gives 6, 1 and 0; "5.15" stops after the second number and
        // leaves the third at 0.
        const char* p = uts.release;
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i)
        {
            while (*p >= '0' && *p <= '9')
                parts[i] = parts[i] * 10 + unsigned(*p++ - '0');
            if (*p != '.')
                break;
            ++p;
        }
    }
    char* o = s_setup.szOsBuild;
    size_t left = sizeof(s_setup.szOsBuild);
    for (int i = 0; i < 3; ++i)
    {
        char num[16];
        size_t k = 0;
        unsigned v = parts[i];
        do
        {
            num[k++] = char('0' + v % 10);
            v /= 10;
        } while (v && k < sizeof(num));
        if (i && left > 1)
        {
            *o++ = '.';
            --left;
        }
        // The digits were stored lowest first and are taken from the end. One byte of left is held
        // back for the terminating zero.
        while (k && left > 1)
        {
            *o++ = num[--k];
            --left;
        }
    }
    *o = 0;

    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    s_setup.nProcessors = cpus > 0 ? int(cpus) : 1;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    s_setup.nUtcOffset = local.tm_gmtoff;

    s_setup.pipeFds[0] = s_setup.pipeFds[1] = -1;
    // Nonblocking, so that SafeRead gets an error and does not hang inside the handler if the pipe
    // is full or empty.
    if (pipe2(s_setup.pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        s_setup.pipeFds[0] = s_setup.pipeFds[1] = -1;
}
}  // namespace

// The article is part of each text because the report reads "... caused an Access Violation". The
// numbers are Windows exception codes, and a code not listed, 0 included, gets the default text.
const char* GetExceptionName(uint32_t code)
{
    switch (code)
    {
    case 0x40010005: return "a Control-C";
    case 0x40010008: return "a Control-Break";
    case 0x80000002: return "a Datatype Misalignment";
    case 0x80000003: return "a Breakpoint";
    case 0xC0000005: return "an Access Violation";
    case 0xC0000006: return "an In Page Error";
    case 0xC0000017: return "a No Memory";
    case 0xC000001D: return "an Illegal Instruction";
    case 0xC0000025: return "a Noncontinuable Exception";
    case 0xC0000026: return "an Invalid Disposition";
    case 0xC000008C: return "a Array Bounds Exceeded";
    case 0xC000008D: return "a Float Denormal Operand";
    case 0xC000008E: return "a Float Divide by Zero";
    case 0xC000008F: return "a Float Inexact Result";
    case 0xC0000090: return "a Float Invalid Operation";
    case 0xC0000091: return "a Float Overflow";
    case 0xC0000092: return "a Float Stack Check";
    case 0xC0000093: return "a Float Underflow";
    case 0xC0000094: return "an Integer Divide by Zero";
    case 0xC0000095: return "an Integer Overflow";
    case 0xC0000096: return "a Privileged Instruction";
    case 0xC00000FD: return "a Stack Overflow";
    case 0xC0000142: return "a DLL Initialization Failed";
    case EXCEPTION_CPP: return "an Unhandled C++ Exception";
    case EXCEPTION_ABORT: return "an Abnormal Program Termination";
    default: return "an Unknown exception type";
    }
}

// The meaning of code depends on the signal, so sig is decided first. Codes not listed, including
// those of signals sent by a process, fall to a general kind for that signal; a signal outside the
// five gives 0.
uint32_t GetCrashExceptionCode(int sig, int code, bool bStackOverflow)
{
    switch (sig)
    {
    case SIGSEGV:
        return bStackOverflow ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
        switch (code)
        {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
        }
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGABRT:
        return EXCEPTION_ABORT;
    default:
        return 0;
    }
}

// Works inside the signal handler, so it uses neither strftime nor localtime and takes the offset
// from its caller. With t = 3661 and offset 0 the result is "1/1/1970 01:01:00": month and day are
// not padded, and the odd second is rounded down.
void FormatFileTime(int64_t t, long utcOffset, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    const int64_t local = t + utcOffset;
    int64_t days = local / 86400;
    int64_t secs = local % 86400;
    // Times before 1970 leave a negative remainder. A local time of -1 becomes 86399 seconds of
    // day -1, that is 12/31/1969 23:59:58.
    if (secs < 0)
    {
        secs += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    // The file-system date form keeps seconds in two-second steps.
    const int64_t values[] = {month, day, year, secs / 3600, secs / 60 % 60, secs % 60 / 2 * 2};
    const char* seps[] = {"/", "/", " ", ":", ":", ""};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i)
    {
        char num[24];
        size_t k = 0;
        int64_t v = values[i] < 0 ? -values[i] : values[i];
        do
        {
            num[k++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (i >= 3 && k < 2)
            num[k++] = '0';
        if (values[i] < 0)
            num[k++] = '-';
        // One byte is kept for the terminator, so a short buffer gets a cut text that is still
        // terminated.
        while (k && pos + 1 < size)
            buf[pos++] = num[--k];
        for (const char* s = seps[i]; *s && pos + 1 < size; ++s)
            buf[pos++] = *s;
    }
    buf[pos] = 0;
}

// Borrows the handler's own buffer, so it must not run while a report is being written. The caller
// keeps fd open and closes it; a top of 0 means the end of the stack is unknown.
void DumpStack(int fd, uint64_t sp, uint64_t top)
{
    CCrashOut& out = s_out;
    out.Open(fd);
    DumpStackTo(out, sp, top);
    out.Flush();
    out.Open(-1);
}

bool InstallCrashReporter(const QString& strDir)
{
    // Done on each call, so a repeated call changes the directory and nothing else. A path that is
    // too long empties it, which stops reports until a valid one is set.
    const bool bPathOk = SetPathText(s_setup.szDir, sizeof(s_setup.szDir), QDir::cleanPath(strDir));
    if (s_bInstalled.exchange(true))
        return bPathOk;
    // Has to finish before the first sigaction, because a signal could arrive right after and the
    // handler reads s_setup.
    PrepareSetup();
    bool ok = bPathOk;
    struct sigaction sa{};
    sa.sa_sigaction = CrashSignalHandler;
    // SA_ONSTACK moves the handler to the alternate stack in threads that have set one with
    // sigaltstack. After a stack overflow the ordinary stack has no room to run it.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fault of another kind inside the handler ends the process instead of nesting.
    sigemptyset(&sa.sa_mask);
    for (int sig : c_nSignals)
        sigaddset(&sa.sa_mask, sig);
    // One refused signal makes the result false, but the others are still installed.
    for (int sig : c_nSignals)
        if (sigaction(sig, &sa, nullptr) != 0)
            ok = false;
    s_pOldTerminate = std::set_terminate(CrashTerminate);
    return ok;
}

// Returns true when both files are in the archive. False can still leave an archive behind, for
// instance when one of the two could not be added.
bool PackCrashFiles(const QString& strStartDir)
{
    const QDir dir(strStartDir);
    const QString errorLog = dir.filePath(QString::fromLatin1(c_szErrorLogName));
    const QString dump = dir.filePath(QString::fromLatin1(c_szCrashDumpName));
    if (!QFileInfo(errorLog).isFile() || !QFileInfo(dump).isFile())
        return false;
    CZipFile zip;
    // A stack dump: owner-only like the files it packs.
    if (!zip.CreateArchive(dir.filePath(QStringLiteral("Minidump.zip")), 0600))
    {
        LogMessage("Can't create minidump.zip\n");
        return false;
    }
    const bool bErrorLog = zip.AddFile(errorLog);
    const bool bDump = zip.AddFile(dump);
    // The log is optional: failing to add it is noted but does not change the result, and the log
    // file itself stays in place.
    if (QFileInfo(g_strLogFile).isFile() && !zip.AddFile(g_strLogFile))
        LogMessage("Can't add the log to minidump.zip\n");
    if (!zip.Close())
    {
        LogMessage("Can't create minidump.zip\n");
        return false;
    }
    // Removal waits until Close has succeeded, so a failed archive costs no data, and each file
    // goes only if it was added itself.
    if (bErrorLog)
        QFile::remove(errorLog);
    if (bDump)
        QFile::remove(dump);
    return bErrorLog && bDump;
}
