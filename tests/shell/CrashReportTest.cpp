// The crash reporter: a helper program crashes in each way and leaves one ERRORLOG.TXT and one
// CRASH.DMP, which are read back here; the next start packs them into "Minidump.zip".

#include "support/TestSupport.h"

#include "core/Log.h"
#include "shell/CrashReport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
// The x86-64 ucontext register order of the dump's register section.
constexpr int c_nRip = 16;
// Index into DumpContent::registers, like c_nRip. Values of 8 bytes follow a 4-byte count, so this
// one sits at byte 4 + 8 * 15 = 124 of its section.
constexpr int c_nRsp = 15;

// An independent reader of the dump's documented layout.
struct DumpContent
{
    QByteArray magic;
    uint32_t version = 0;
    uint32_t sig = 0;
    uint32_t exc = 0;
    uint64_t faultAddress = 0;
    QByteArray place;
    std::vector<uint64_t> registers;
    std::vector<uint64_t> frames;
    QByteArray codeBytes;
    QStringList mappedFiles;
    // True only when the end section is found exactly at the end of the file, so a dump that was
    // cut short or has bytes after it stays false.
    bool complete = false;
};

// Copies through memcpy because values in the dump need not be aligned. A position outside the
// data gives zero instead of a read past the end, so callers need no check of their own.
template <class T>
T Get(const QByteArray& b, qsizetype pos)
{
    T v{};
    if (pos >= 0 && pos + qsizetype(sizeof(T)) <= b.size())
        memcpy(&v, b.constData() + pos, sizeof(T));
    return v;
}

// The header has the magic at 0, the version at 8, its own size at 12, then signal, exception code
// and fault address at 16, 24 and 40. After it come sections of a 4-byte kind, a 4-byte length and
// a body. Under 64 bytes nothing is read, and the result stays empty.
DumpContent ReadDump(const QByteArray& b)
{
    DumpContent d;
    if (b.size() < 64)
        return d;
    d.magic = b.left(8);
    d.version = Get<uint32_t>(b, 8);
    const uint32_t headerSize = Get<uint32_t>(b, 12);
    d.sig = Get<uint32_t>(b, 16);
    d.exc = Get<uint32_t>(b, 24);
    d.faultAddress = Get<uint64_t>(b, 40);
    qsizetype pos = headerSize;
    while (pos + 8 <= b.size())
    {
        const uint32_t kind = Get<uint32_t>(b, pos);
        const uint32_t len = Get<uint32_t>(b, pos + 4);
        const qsizetype body = pos + 8;
        // A length that runs past the data ends the reading with what was gathered so far, and
        // complete stays false.
        if (body + len > b.size())
            break;
        switch (kind)
        {
        case 0:
            d.complete = body == b.size();
            return d;
        case 1:
            d.place = b.mid(body, len);
            break;
        case 2:
            // Registers carry their own count; the frames below have none, and their number
            // follows from the length: 40 bytes are 5 frames.
            for (uint32_t i = 0; i < Get<uint32_t>(b, body); ++i)
                d.registers.push_back(Get<uint64_t>(b, body + 4 + 8 * i));
            break;
        case 3:
            for (uint32_t i = 0; i < len / 8; ++i)
                d.frames.push_back(Get<uint64_t>(b, body + 8 * i));
            break;
        case 4:
            d.mappedFiles << QString::fromUtf8(b.mid(body + 28, len - 28));
            break;
        case 5:
            d.codeBytes = b.mid(body + 8, 16);
            break;
        }
        pos = body + len;
    }
    return d;
}

// Takes the first match of the name, a colon and 16 hex digits after "0x". A missing register
// gives 0, the same as a stored zero, so the test asks for a nonzero value where it matters.
uint64_t RegisterInReport(const QByteArray& report, const char* name)
{
    const QRegularExpression re(QStringLiteral("%1:\\s+0x([0-9a-f]{16})").arg(QLatin1String(name)));
    const auto m = re.match(QString::fromLatin1(report));
    return m.hasMatch() ? m.captured(1).toULongLong(nullptr, 16) : 0;
}

// mode is the word handed to the helper, signal the one its process must die of, and the rest are
// pieces of text expected in the report. code is also compared with the dump after its "0x" is
// dropped.
struct CrashCase
{
    const char* mode;
    int signal;
    const char* exceptionName;
    const char* code;
    const char* place;
    const char* signalLine;
};

// Two rows share a signal with others but not the code: "overflow" dies of SIGSEGV like
// "nullwrite" yet reports 0xc00000fd, and "exception" dies of SIGABRT like "abort" yet reports
// 0xe06d7363. The signal line of "overflow" stops before the number, so that row accepts whichever
// signal code comes.
const CrashCase c_cases[] = {
    {"nullwrite", SIGSEGV, "an Access Violation", "0xc0000005", "AfxWinMain", "Signal SIGSEGV (11), code 1.\r\n"},
    {"bus", SIGBUS, "an In Page Error", "0xc0000006", "AfxWinMain", "Signal SIGBUS (7), code 2.\r\n"},
    {"divzero", SIGFPE, "an Integer Divide by Zero", "0xc0000094", "AfxWinMain", "Signal SIGFPE (8), code 1.\r\n"},
    {"illegal", SIGILL, "an Illegal Instruction", "0xc000001d", "AfxWinMain", "Signal SIGILL (4), code 2.\r\n"},
    {"abort", SIGABRT, "an Abnormal Program Termination", "0x40000015", "AfxWinMain", "Signal SIGABRT (6), code -6.\r\n"},
    {"exception", SIGABRT, "an Unhandled C++ Exception", "0xe06d7363", "AfxWinMain", "Uncaught C++ exception.\r\n"},
    {"overflow", SIGSEGV, "a Stack Overflow", "0xc00000fd", "AfxWinMain", "Signal SIGSEGV (11), code "},
    {"thread", SIGSEGV, "an Access Violation", "0xc0000005", "HttpThread", "Signal SIGSEGV (11), code 1.\r\n"},
};

class CrashReportTest : public TempDirTest, public ::testing::WithParamInterface<CrashCase>
{
};

class CrashFilesTest : public TempDirTest
{
protected:
    // Runs the helper; true when it died of the signal.
    bool Crash(const char* mode, int signal)
    {
        QProcess child;
        child.start(QStringLiteral(CRASH_CHILD_PATH), {QString::fromLatin1(mode), Dir()});
        if (!child.waitForFinished(60000))
            return false;
        return child.exitStatus() == QProcess::CrashExit && child.exitCode() == signal;
    }
    QStringList Files() const { return QDir(Dir()).entryList(QDir::Files, QDir::Name); }
};

// -1 stands for a tool that did not start, ran over 60 seconds or crashed. Error output is merged
// in, so a message from the tool shows up in output and spoils an exact comparison.
int RunTool(const QString& program, const QStringList& args, QByteArray* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
}  // namespace

TEST_P(CrashReportTest, LeavesOneReportAndOneDump)
{
    const CrashCase& c = GetParam();
    QProcess child;
    child.start(QStringLiteral(CRASH_CHILD_PATH), {QString::fromLatin1(c.mode), Dir()});
    ASSERT_TRUE(child.waitForFinished(60000));
    // The report does not handle the fault: the process still ends by its signal.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), c.signal);
    ASSERT_EQ(QDir(Dir()).entryList(QDir::Files, QDir::Name), (QStringList{"CRASH.DMP", "ERRORLOG.TXT"}));

    const QByteArray report = ReadFileBytes(Path("ERRORLOG.TXT"));
    EXPECT_TRUE(report.startsWith(QByteArray("crash_child caused ") + c.exceptionName + " (" + c.code + ") \r\nin module "))
        << report.left(200).constData();
    EXPECT_TRUE(report.contains(QByteArray("\r\n\r\nException handler called in ") + c.place + ".\r\n" + c.signalLine));
    EXPECT_TRUE(report.contains("Operating system:  Linux ("));
    EXPECT_TRUE(report.contains(" processor(s), type 8664.\r\n"));
    EXPECT_TRUE(report.contains("\r\nContext:\r\nRDI:    0x"));
    EXPECT_TRUE(report.contains("\r\nBytes at CS:RIP:\r\n"));
    EXPECT_TRUE(report.contains("\r\n\r\nStack:\r\n0x"));
    EXPECT_TRUE(report.contains("\r\nModule 1\r\n" CRASH_CHILD_PATH "\r\nImage Base: 0x"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\r\nModule \\d+\r\n/\\S+/libc\\.so\\.6\r\n")).match(QString::fromLatin1(report)).hasMatch());
    EXPECT_TRUE(report.contains("   Company:    QEL\r\n   Product:    Orvo\r\n"));
    // Far longer than the 8192-byte buffer, and whole.
    EXPECT_GT(report.size(), 8192);
    EXPECT_TRUE(report.endsWith("\r\n\r\n===== [end of ERRORLOG.TXT] =====\r\n"));
    EXPECT_EQ(report.count('\n'), report.count("\r\n"));
    // True for "nullwrite" and "thread". The stack overflow is a SIGSEGV too but has another code,
    // so its report must not contain the sentence.
    const bool bAccess = strcmp(c.code, "0xc0000005") == 0;
    EXPECT_EQ(report.contains("Write to location 0000000000000000 caused an access violation.\r\n"), bAccess);

    const uint64_t rip = RegisterInReport(report, "RIP");
    EXPECT_NE(rip, 0u);
    if (strcmp(c.mode, "exception") != 0)
    {
        EXPECT_NE(RegisterInReport(report, "RSP"), 0u);
    }

    const DumpContent dump = ReadDump(ReadFileBytes(Path("CRASH.DMP")));
    EXPECT_EQ(dump.magic, QByteArray("ORVODMP1"));
    EXPECT_EQ(dump.version, 1u);
    EXPECT_TRUE(dump.complete);
    // An uncaught exception is recorded with signal 0, although the process ends by SIGABRT.
    EXPECT_EQ(dump.sig, strcmp(c.mode, "exception") == 0 ? 0u : uint32_t(c.signal));
    EXPECT_EQ(QByteArray::number(dump.exc, 16), QByteArray(c.code).mid(2));
    EXPECT_EQ(dump.place, QByteArray(c.place));
    ASSERT_EQ(dump.registers.size(), 23u);
    EXPECT_EQ(dump.registers[c_nRip], rip);  // the same context in both files
    EXPECT_EQ(dump.registers[c_nRsp], RegisterInReport(report, "RSP"));
    ASSERT_FALSE(dump.frames.empty());
    EXPECT_EQ(dump.frames[0], rip);
    EXPECT_EQ(dump.codeBytes.size(), 16);
    EXPECT_TRUE(dump.mappedFiles.contains(QStringLiteral(CRASH_CHILD_PATH)));
    if (bAccess)
    {
        EXPECT_EQ(dump.faultAddress, 0u);
    }
}

// gtest builds test names from this text, so a mode has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(EachWay, CrashReportTest, ::testing::ValuesIn(c_cases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

TEST_F(CrashFilesTest, NoCrashNoFiles)
{
    QProcess child;
    child.start(QStringLiteral(CRASH_CHILD_PATH), {QStringLiteral("none"), Dir()});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(Files().isEmpty());
}

TEST_F(CrashFilesTest, NextStartPacksTheFilesWithTheLog)
{
    ASSERT_TRUE(Crash("nullwrite", SIGSEGV));
    // Read now, since a successful pack removes both files; these copies are what the archive must
    // return.
    const QByteArray report = ReadFileBytes(Path("ERRORLOG.TXT"));
    const QByteArray dump = ReadFileBytes(Path("CRASH.DMP"));
    LogMessage("Starting\n");
    ASSERT_TRUE(QFile::exists(g_strLogFile));

    EXPECT_TRUE(PackCrashFiles(Dir()));
    EXPECT_EQ(Files(), (QStringList{"Minidump.zip", "Orvo.log"}));
    QByteArray out;
    EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), Path("Minidump.zip")}, &out), 0) << out.constData();
    ASSERT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), Path("Minidump.zip"), QStringLiteral("ERRORLOG.TXT")}, &out), 0);
    EXPECT_EQ(out, report);
    ASSERT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), Path("Minidump.zip"), QStringLiteral("CRASH.DMP")}, &out), 0);
    EXPECT_EQ(out, dump);
    ASSERT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), Path("Minidump.zip")}, &out), 0);
    EXPECT_EQ(out, QByteArray("ERRORLOG.TXT\nCRASH.DMP\nOrvo.log\n"));

    // Nothing left to pack: the archive stays as it is.
    const QByteArray zip = ReadFileBytes(Path("Minidump.zip"));
    EXPECT_FALSE(PackCrashFiles(Dir()));
    EXPECT_EQ(ReadFileBytes(Path("Minidump.zip")), zip);
}

TEST_F(CrashFilesTest, AFailedPackKeepsTheFiles)
{
    ASSERT_TRUE(Crash("divzero", SIGFPE));
    // A folder where the archive should go: it cannot be renamed in.
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("Minidump.zip")));
    EXPECT_FALSE(PackCrashFiles(Dir()));
    // Files() skips folders, so the blocking "Minidump.zip" is not listed. Orvo.log is new: the
    // failure message created it.
    EXPECT_EQ(Files(), (QStringList{"CRASH.DMP", "ERRORLOG.TXT", "Orvo.log"}));
    EXPECT_TRUE(ReadFileBytes(g_strLogFile).contains("Can't create minidump.zip\r\n"));
    EXPECT_TRUE(QFileInfo(Path("Minidump.zip")).isDir());
}

TEST_F(CrashFilesTest, OneFileAloneIsNotPacked)
{
    WriteFileBytes(Path("ERRORLOG.TXT"), "report\r\n");
    EXPECT_FALSE(PackCrashFiles(Dir()));
    EXPECT_EQ(Files(), (QStringList{"ERRORLOG.TXT"}));
}

TEST(CrashReportText, ExceptionNames)
{
    EXPECT_STREQ(GetExceptionName(0xC0000005), "an Access Violation");
    EXPECT_STREQ(GetExceptionName(0xC00000FD), "a Stack Overflow");
    EXPECT_STREQ(GetExceptionName(0xC000008C), "a Array Bounds Exceeded");
    EXPECT_STREQ(GetExceptionName(0x12345678), "an Unknown exception type");
    // The code of the signal picks the exception: BUS_ADRALN gives 0x80000002, while the "bus" row
    // above has code 2 and gives 0xc0000006. With true as the last argument, SIGSEGV becomes the
    // stack overflow code.
    EXPECT_EQ(GetCrashExceptionCode(SIGBUS, BUS_ADRALN, false), 0x80000002u);
    EXPECT_EQ(GetCrashExceptionCode(SIGFPE, FPE_FLTDIV, false), 0xC000008Eu);
    EXPECT_EQ(GetCrashExceptionCode(SIGILL, ILL_PRVOPC, false), 0xC0000096u);
    EXPECT_EQ(GetCrashExceptionCode(SIGSEGV, SEGV_MAPERR, true), 0xC00000FDu);
}

TEST(CrashReportText, FileTimeInTwoSecondSteps)
{
    char buf[64];
    // 2014-05-13 16:53:21 UTC, four hours east.
    FormatFileTime(1400000001, 4 * 3600, buf, sizeof(buf));
    // 16:53:21 plus four hours is 20:53:21, and the odd second is rounded down to 20. Month and
    // day are not padded, the parts of the time are.
    EXPECT_STREQ(buf, "5/13/2014 20:53:20");
    FormatFileTime(0, 0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "1/1/1970 00:00:00");
    FormatFileTime(951782400 - 1, 0, buf, sizeof(buf));  // the end of 28 February 2000
    EXPECT_STREQ(buf, "2/28/2000 23:59:58");
    FormatFileTime(0, 0, buf, 5);
    EXPECT_STREQ(buf, "1/1/");
}

class CrashStackTest : public TempDirTest
{
protected:
    QByteArray Dump(uint64_t sp, uint64_t top)
    {
        const QByteArray path = QFile::encodeName(Path("stack.txt"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        DumpStack(fd, sp, top);
        ::close(fd);
        return ReadFileBytes(Path("stack.txt"));
    }
};

TEST_F(CrashStackTest, ShortLastLineIsPadded)
{
    // Six words of 8 bytes and the closing zero make 49. The literal is split because a hex escape
    // takes in all the hex digits that follow it, so the digits of the next part would be read
    // into \x7f.
    alignas(8) const char words[6 * 8 + 1] = "ABCDEFGH\x01\x02\x03\x04\x05\x06\x07\x7f"
                                             "0123456701234567abcdefghabcdefgh";
    const uint64_t sp = reinterpret_cast<uint64_t>(words);
    const QByteArray text = Dump(sp, sp + 6 * 8);
    const QByteArray first = QByteArray("0x") + QByteArray::number(qulonglong(sp), 16).rightJustified(16, '0') + ": ";
    const QByteArray second = QByteArray("0x") + QByteArray::number(qulonglong(sp + 32), 16).rightJustified(16, '0') + ": ";
    // Words are printed as little-endian numbers, so "ABCDEFGH" shows H (48) first and A (41)
    // last, while the text column keeps memory order, with dots for bytes 1 to 7 and 7f.
    const QByteArray line1 = "4847464544434241 7f07060504030201 3736353433323130 3736353433323130 "
                             "ABCDEFGH........0123456701234567\r\n";
    // Two of the four words are missing; each would take 16 digits and a space, so 34 spaces keep
    // the text in its column.
    const QByteArray line2 = "6867666564636261 6867666564636261 " + QByteArray(2 * 17, ' ') + "abcdefghabcdefgh\r\n";
    EXPECT_EQ(text, "\r\n\r\nStack:\r\n" + first + line1 + second + line2 + "\r\n");
}

TEST_F(CrashStackTest, UnreadableStackEndsTheDump)
{
    // Address 16 is in the first page, which is normally not mapped: the dump must end with a
    // message instead of a crash.
    const QByteArray text = Dump(16, 0);
    EXPECT_EQ(text, QByteArray("\r\n\r\nStack:\r\nException encountered during stack dump.\r\n"));
}

TEST_F(CrashStackTest, AtMost3072Words)
{
    // Filled with spaces so that the text column cannot add a match to the count. 4000 words would
    // need 1000 lines; the limit of 3072 words gives 768.
    std::vector<uint64_t> stack(4000, 0x2020202020202020ull);
    const uint64_t sp = reinterpret_cast<uint64_t>(stack.data());
    const QByteArray text = Dump(sp, sp + stack.size() * 8);
    EXPECT_EQ(text.count("\r\n0x"), 3072 / 4);
}
