/*
 * Checks the archive's byte format and its behaviour on bad input. Values are written through a
 * storing archive, the resulting bytes are compared with fixed hex, and a loading archive reads
 * them back in the same order. Store() and Loader do this over memory files, while the disk tests
 * use a small buffer to force refills. The tests close or destroy a storing archive before they
 * look at its bytes. Damaged input has to end in an exception, for truncated data with the
 * end-of-file cause.
 */
#include "core/QelArchive.h"
#include "core/Time32.h"
#include "support/TestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

QByteArray Store(const std::function<void(CQelArchive&)>& write)
{
    CQelMemFile file;
    {
        // The inner scope destroys the archive before GetData() is called, so nothing can still be
        // waiting in its buffer when the bytes are taken.
        CQelArchive ar(&file, CQelArchive::store);
        write(ar);
    }
    return file.GetData();
}

struct Loader
{
    // The file must stay declared before the archive: members are initialised in this order, and
    // the archive gets the file's address. Destruction runs the other way, so the file also
    // outlives the archive.
    CQelMemFile file;
    CQelArchive ar;
    explicit Loader(const QByteArray& bytes) : file(bytes), ar(&file, CQelArchive::load) {}
};

}  // namespace

TEST(Archive, PrimitivesRoundTripLittleEndian)
{
    GUID g;
    g.Data1 = 0x01020304;
    g.Data2 = 0x0506;
    g.Data3 = 0x0708;
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = uint8_t(0x10 + i);

    QByteArray bytes = Store([&](CQelArchive& ar) {
        ar << int8_t(-2) << uint8_t(0xAB) << int16_t(-3) << uint16_t(0xBEEF) << int32_t(-4) << uint32_t(0xDEADBEEF)
           << int64_t(-5) << uint64_t(0x0102030405060708ull) << 1.5f << -2.25 << g << CTime32(0x12345678);
        ar.WriteBool(true);
    });
    // Lowest byte first throughout: 0xBEEF gives efbe, 1.5f is 0x3FC00000 and gives 0000c03f. A
    // GUID swaps its first three fields and keeps Data4 in order. WriteBool takes four bytes, not
    // one.
    EXPECT_EQ(bytes.toHex(),
              QByteArray("feab" "fdff" "efbe" "fcffffff" "efbeadde" "fbffffffffffffff" "0807060504030201"
                         "0000c03f" "00000000000002c0" "0403020106050807" "1011121314151617" "78563412" "01000000"));

    Loader l(bytes);
    int8_t i8; uint8_t u8; int16_t i16; uint16_t u16; int32_t i32; uint32_t u32; int64_t i64; uint64_t u64;
    float f; double d; GUID g2; CTime32 t;
    // The bytes carry no type marks, so the reads must follow the order and the widths of the
    // writes exactly; one wrong type would shift everything after it.
    l.ar >> i8 >> u8 >> i16 >> u16 >> i32 >> u32 >> i64 >> u64 >> f >> d >> g2 >> t;
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(i16, -3);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(i32, -4);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(i64, -5);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25);
    EXPECT_EQ(g2, g);
    EXPECT_EQ(t.GetTime(), 0x12345678);
    EXPECT_TRUE(l.ar.ReadBool());
    EXPECT_EQ(l.ar.BytesRemaining(), 0u);
}

TEST(Archive, NaNAndInfinitySurvive)
{
    QByteArray bytes = Store([](CQelArchive& ar) { ar << std::nan("") << std::numeric_limits<double>::infinity(); });
    Loader l(bytes);
    double a, b;
    l.ar >> a >> b;
    // NaN is not equal even to itself, so an EXPECT_EQ would fail here on a correct value.
    EXPECT_TRUE(std::isnan(a));
    EXPECT_TRUE(std::isinf(b));
}

TEST(Archive, GuidMatchesWindowsLayoutOfQUuid)
{
    QUuid u("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    GUID g = GUID::FromQUuid(u);
    QByteArray bytes = Store([&](CQelArchive& ar) { ar << g; });
    // The fields 00112233, 4455 and 6677 are stored lowest byte first, as 33221100, 5544 and 7766;
    // the last eight bytes keep the order of the text.
    EXPECT_EQ(bytes.toHex(), QByteArray("33221100554477668899aabbccddeeff"));
    EXPECT_EQ(g.ToQUuid(), u);
}

struct StringCase
{
    int length;
    const char* prefixHex;
};

class ArchiveStringPrefix : public ::testing::TestWithParam<StringCase>
{
};

TEST_P(ArchiveStringPrefix, ExactPrefixAndRoundTrip)
{
    const StringCase c = GetParam();
    QByteArray payload(c.length, 'x');
    QByteArray bytes = Store([&](CQelArchive& ar) { ar.WriteStringBytes(payload); });
    QByteArray prefix = QByteArray::fromHex(c.prefixHex);
    // The total size is checked first, so a prefix of the wrong width stops the test before any
    // bytes are compared.
    ASSERT_EQ(bytes.size(), prefix.size() + c.length);
    EXPECT_EQ(bytes.left(prefix.size()).toHex(), prefix.toHex());
    EXPECT_EQ(CQelArchive::StringPrefixSize(uint64_t(c.length)), prefix.size());

    Loader l(bytes);
    EXPECT_EQ(l.ar.ReadStringBytes(), payload);
    EXPECT_EQ(l.ar.BytesRemaining(), 0u);
}

// The lengths sit on both sides of each change of form. Up to 254 one byte is enough; 255 needs ff
// and 16 bits. 65534 is 0xFFFE, which in the 16-bit place marks a Unicode string, so it already
// moves on to ff ffff and 32 bits. 70000 is 0x11170, stored as 70110100.
INSTANTIATE_TEST_SUITE_P(Lengths, ArchiveStringPrefix,
                         ::testing::Values(StringCase{0, "00"}, StringCase{254, "fe"}, StringCase{255, "ffff00"},
                                           StringCase{65533, "fffdff"}, StringCase{65534, "fffffffeff0000"},
                                           StringCase{70000, "ffffff70110100"}),
                         [](const ::testing::TestParamInfo<StringCase>& info) { return "Bytes" + std::to_string(info.param.length); });

TEST(Archive, CyrillicStringsAreWindows1251)
{
    QByteArray bytes = Store([](CQelArchive& ar) { ar << QStringLiteral("Гараж 1"); });
    // The length 07 counts encoded bytes, one for each of the seven characters; Г, for example, is
    // c3.
    EXPECT_EQ(bytes.toHex(), QByteArray("07c3e0f0e0e62031"));
    Loader l(bytes);
    QString s;
    l.ar >> s;
    EXPECT_EQ(s, QStringLiteral("Гараж 1"));
}

TEST(Archive, UnicodeMarkedStringLoads)
{
    // 0xFF, 0xFFFE marker, then a one-byte length counted in UTF-16 units.
    QByteArray bytes = FromHex("ff feff 03 1f04 40 00 38 04");
    Loader l(bytes);
    EXPECT_EQ(l.ar.ReadString(), QStringLiteral("П@и"));

    Loader l2(bytes);
    // Read as bytes, the same UTF-16 text comes out in Windows-1251: П is cf and и is e8. The @
    // also ends the hex escape before it in the literal.
    EXPECT_EQ(l2.ar.ReadStringBytes(), QByteArray("\xcf@\xe8"));
}

TEST(Archive, TruncatedInputRaisesForEveryPrimitive)
{
    const std::vector<std::pair<const char*, std::function<void(CQelArchive&)>>> reads = {
        {"u8", [](CQelArchive& ar) { uint8_t v; ar >> v; }},
        {"u16", [](CQelArchive& ar) { uint16_t v; ar >> v; }},
        {"u32", [](CQelArchive& ar) { uint32_t v; ar >> v; }},
        {"u64", [](CQelArchive& ar) { uint64_t v; ar >> v; }},
        {"float", [](CQelArchive& ar) { float v; ar >> v; }},
        {"double", [](CQelArchive& ar) { double v; ar >> v; }},
        {"guid", [](CQelArchive& ar) { GUID v; ar >> v; }},
        {"time", [](CQelArchive& ar) { CTime32 v; ar >> v; }},
        {"bool", [](CQelArchive& ar) { ar.ReadBool(); }},
        {"string", [](CQelArchive& ar) { ar.ReadString(); }},
        {"block", [](CQelArchive& ar) { ar.ReadBlock(); }},
    };
    // Each input is one byte short of what the read needs (strings: a prefix promising more).
    const std::map<std::string, QByteArray> inputs = {
        {"u8", QByteArray()}, {"u16", QByteArray(1, 1)}, {"u32", QByteArray(3, 1)}, {"u64", QByteArray(7, 1)},
        {"float", QByteArray(3, 1)}, {"double", QByteArray(7, 1)}, {"guid", QByteArray(15, 1)},
        {"time", QByteArray(3, 1)}, {"bool", QByteArray(3, 1)}, {"string", FromHex("05 41424344")},
        {"block", FromHex("05000000 41424344")},
    };
    for (const auto& [name, read] : reads)
    {
        SCOPED_TRACE(name);
        // at() throws for a name without an entry, so a read added above without its input makes
        // the test fail.
        Loader l(inputs.at(name));
        try
        {
            read(l.ar);
            ADD_FAILURE() << "no error";
        }
        catch (const CArchiveException& e)
        {
            // The cause matters as well as the type: running out of data has to be reported as end
            // of file.
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        }
    }
}

TEST(Archive, TimeReadNeverKeepsStaleBytes)
{
    // Two bytes, where a CTime32 takes four.
    Loader l(FromHex("0102"));
    CTime32 t(0x7777);
    EXPECT_THROW(l.ar >> t, CArchiveException);
}

TEST(Archive, HostileLengthsAreRefusedWithoutAllocating)
{
    // A 4 GiB string and a 4 GiB block over a few bytes: refused from the length alone.
    Loader s(FromHex("ff ffff feffffff 41"));
    // The prefix claims 0xFFFFFFFE bytes and a single one follows.
    EXPECT_THROW(s.ar.ReadStringBytes(), CArchiveException);
    Loader s64(FromHex("ff ffff ffffffff ffffffffffffff7f 41"));
    // Here the 32-bit place holds all ones, which leads on to a 64-bit length, 0x7FFFFFFFFFFFFFFF.
    EXPECT_THROW(s64.ar.ReadString(), CArchiveException);
    Loader u(FromHex("ff feff ff ffff ffffff7f 41"));
    // The length counts UTF-16 units, so 0x7FFFFFFF of them stand for twice as many bytes.
    EXPECT_THROW(u.ar.ReadString(), CArchiveException);
    Loader b(FromHex("ffffffff 00"));
    EXPECT_THROW(b.ar.ReadBlock(), CArchiveException);
    Loader c(FromHex("00000000"));
    // 0x40000000 items of 24 bytes make exactly six times 2^32, which a 32-bit product would wrap
    // to 0 and let through.
    EXPECT_THROW(c.ar.CheckCount(0x40000000, 24), CArchiveException);
    // Four bytes remain: one item of 4 just fits, one of 5 does not.
    EXPECT_NO_THROW(c.ar.CheckCount(1, 4));
    EXPECT_THROW(c.ar.CheckCount(1, 5), CArchiveException);
}

TEST(Archive, NestedBlocksSkipWhatReadersDoNotKnow)
{
    QByteArray bytes = Store([](CQelArchive& ar) {
        CQelBlockWriter w;
        w.Archive() << uint32_t(7) << QStringLiteral("ab") << uint16_t(0x1234);
        w.WriteTo(ar);
        ar << uint32_t(99);
    });
    // The block's length comes first: 4 + 3 + 2 = 9 bytes. The 99 (0x63) after it belongs to the
    // outer archive.
    EXPECT_EQ(bytes.toHex(), QByteArray("09000000" "07000000" "026162" "3412" "63000000"));

    Loader l(bytes);
    {
        CQelBlockReader r(l.ar);
        uint32_t v;
        r.Archive() >> v;
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(r.Archive().ReadString(), QStringLiteral("ab"));
        EXPECT_EQ(r.Tail().toHex(), QByteArray("3412"));  // unknown to this reader
    }
    uint32_t after;
    l.ar >> after;
    // The outer archive goes on right behind the block, although the reader never took the last
    // two bytes as a value. This lets a block gain fields at its end without upsetting older
    // readers.
    EXPECT_EQ(after, 99u);
}

class ArchiveDiskTest : public TempDirTest
{
};

TEST_F(ArchiveDiskTest, BufferedFileArchiveRoundTripsAndFlushes)
{
    const QString path = Path("data.bin");
    {
        CQelDiskFile f;
        ASSERT_TRUE(f.Open(path, CQelDiskFile::modeCreate | CQelDiskFile::modeWrite));
        // With 128 bytes of buffer the 4000 bytes of numbers need many flushes, and the 300-byte
        // string is longer than the buffer itself.
        CQelArchive ar(&f, CQelArchive::store, 128);
        for (uint32_t i = 0; i < 1000; ++i)
            ar << i;
        ar.WriteStringBytes(QByteArray(300, 'z'));
        ar.Close();
    }
    QByteArray bytes = ReadFileBytes(path);
    // 1000 numbers of 4 bytes, a 3-byte prefix because 300 is above 254, and the 300 characters.
    ASSERT_EQ(bytes.size(), 4000 + 3 + 300);

    CQelDiskFile f;
    ASSERT_TRUE(f.Open(path, CQelDiskFile::modeRead));
    CQelArchive ar(&f, CQelArchive::load, 128);
    for (uint32_t i = 0; i < 1000; ++i)
    {
        uint32_t v;
        ar >> v;
        ASSERT_EQ(v, i);
    }
    // The prefix and the string, 3 + 300, are more than the buffer holds, so the count has to
    // include what is still in the file.
    EXPECT_EQ(ar.BytesRemaining(), 303u);
    EXPECT_EQ(ar.ReadStringBytes(), QByteArray(300, 'z'));
    EXPECT_TRUE(ar.IsEndOfStream());
    uint8_t extra;
    EXPECT_THROW(ar >> extra, CArchiveException);
}

TEST_F(ArchiveDiskTest, EndOfStreamFollowsTheBufferAndTheFilePosition)
{
    // A file of 4097 bytes read through a 4096-byte buffer: after the first buffer the file
    // position is its length minus one, so the stream counts as ended with one byte unread.
    const QString path = Path("eos.bin");
    WriteFileBytes(path, QByteArray(4097, 'a'));
    CQelDiskFile f;
    ASSERT_TRUE(f.Open(path, CQelDiskFile::modeRead));
    CQelArchive ar(&f, CQelArchive::load, 4096);
    EXPECT_FALSE(ar.IsEndOfStream());
    QByteArray first = ar.ReadBytes(4095);
    EXPECT_FALSE(ar.IsEndOfStream());  // a byte is still buffered
    ar.ReadBytes(1);
    EXPECT_TRUE(ar.IsEndOfStream());

    // A memory file counts as ended only when every byte is consumed.
    CQelMemFile mem(QByteArray(3, 'b'));
    CQelArchive mar(&mem, CQelArchive::load);
    mar.ReadBytes(2);
    EXPECT_FALSE(mar.IsEndOfStream());
    mar.ReadBytes(1);
    EXPECT_TRUE(mar.IsEndOfStream());
}

TEST(MemFile, DetachHandsOverTheBufferAndFixedFilesDoNotGrow)
{
    CQelMemFile f;
    f.Write("abcdef", 6);
    QByteArray taken = f.Detach();
    EXPECT_EQ(taken, QByteArray("abcdef"));
    // Detach leaves the file empty, so the bytes have one holder afterwards.
    EXPECT_EQ(f.GetLength(), 0u);

    // The second argument 0 stops the file from growing: a write at the end throws, while one
    // inside the three bytes still replaces what is there.
    CQelMemFile fixed(QByteArray("xyz"), 0);
    fixed.Seek(0, CQelFile::end);
    EXPECT_THROW(fixed.Write("!", 1), CFileException);
    fixed.SeekToBegin();
    fixed.Write("X", 1);
    EXPECT_EQ(fixed.GetData(), QByteArray("Xyz"));
}
