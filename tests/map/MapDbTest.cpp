/*
 * Tests a map database file: a plain 12-byte prefix, an enciphered header body, a resource section
 * and data blocks on 65536-byte boundaries. Synthetic files go through header reading, block
 * mapping and stream reads, and files written by the class itself are read back. Damaged input is
 * expected to end in an exception with a code, while a missing file or a declined conversion makes
 * Open return false. The fixture supplies the crypter and records messages and questions, so the
 * tests can tell these outcomes apart.
 */
#include "map/MapDb.h"

#include "core/Crc32.h"
#include "core/Log.h"
#include "core/QelFile.h"
#include "core/Rc5Crypter.h"
#include "support/TestKeys.h"
#include "support/TestSupport.h"
#include "tools/MapDbSynth.h"

#include <cstring>
#include <QDir>
#include <QFile>

#include <cstring>

namespace {

// The tests' own key and whitening words; nothing here is an installation's value.
CCipherKeys TestKeys(uint8_t seed = 0x3C)
{
    // A different seed gives a different key, which the test of a header under another key relies
    // on.
    return SteppedMapKeys(seed, 11, 0x1F2E3D4Cu, 0x5B6A7988u);
}

uint32_t Get32(const QByteArray& b, qsizetype at)
{
    // The bytes are read as unsigned, since a plain char of 0x80 or more could be sign-extended
    // and spoil the higher bytes. Four bytes must exist at the position.
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Set32(QByteArray& b, qsizetype at, uint32_t v)
{
    // Writes the lowest byte first, the counterpart of Get32. The array must already be long
    // enough.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// A header body written field by field, for hostile values the synthetic writer never makes.
struct BodyBytes
{
    // The body grows in call order, and each call returns the object so that fields can be chained
    // in the order of the file.
    QByteArray bytes;
    BodyBytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.append(char(v >> (8 * i)));
        return *this;
    }
    BodyBytes& I16(int16_t v)
    {
        // The conversion to unsigned before the shift makes -1 the bytes FF FF.
        bytes.append(char(v)).append(char(uint16_t(v) >> 8));
        return *this;
    }
    QByteArray Padded() const
    {
        QByteArray b = bytes;
        // Padding is 1 to 8 bytes: a body of 34 bytes gets 6, and one of 32 gets a full 8 rather
        // than none.
        b.append(QByteArray(8 - b.size() % 8, '\0'));
        return b;
    }
};

// A database with four groups: plain, enciphered span, CRC 0 with an odd span, three blocks.
SynthMapDb FourGroups()
{
    SynthMapDb db;
    SynthGroup plain;
    SynthGroup span;
    // Span offsets count from the end of the 16-byte block header, so this span starts at byte 116
    // of the block. Its 1000 bytes are 125 whole cipher blocks of 8.
    span.spanOffset = 100;
    span.spanLength = 1000;
    SynthGroup zeroCrc;
    zeroCrc.crc = SynthGroup::crcZero;
    zeroCrc.spanOffset = 8;
    // 1003 is 125 * 8 + 3, and the cipher works on whole blocks of 8 bytes.
    zeroCrc.spanLength = 1003;  // the last 3 bytes stay as stored
    SynthGroup big;
    // A block of three units, to check that sizes above one unit are mapped whole.
    big.blockSize = 3 * 65536;
    big.spanOffset = 65536;
    big.spanLength = 65536;
    db.groups = {plain, span, zeroCrc, big};
    return db;
}

class MapDbTest : public TempDirTest
{
protected:
    // The crypter is made once per test and serves both for building files and for reading them.
    MapDbTest() : m_crypter(TestKeys()) {}

    void SetUp() override
    {
        TempDirTest::SetUp();
        SetMessageBoxHook([this](const QString& text, const QString&) { m_messages << text; });
        // The answer comes from m_bAnswer, which is false unless a test changes it, so conversion
        // is declined by default.
        CMapDb::SetQuestionHook([this](const QString& text) {
            m_questions << text;
            return m_bAnswer;
        });
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        // This hook is static and holds a pointer to the fixture, so it must not outlive the test.
        CMapDb::SetQuestionHook(nullptr);
        TempDirTest::TearDown();
    }

    QString Write(const SynthMapDb& db, const QString& name = QStringLiteral("area2.ndb"),
                  SynthLayout* pLayout = nullptr)
    {
        const QString path = Path(name);
        // The layout, when asked for, receives the offsets that the writer chose, so tests need
        // not compute them.
        EXPECT_TRUE(WriteSynthMapDbFile(path, db, m_crypter, pLayout));
        return path;
    }

    // The code of the CMapDbException that opening the bytes raises; -1 when none.
    int OpenCode(const QByteArray& bytes, CMapDb* pDb = nullptr)
    {
        // Each call overwrites the same file, so a table of damaged files can run in one test.
        const QString path = Path(QStringLiteral("area1.ndb"));
        WriteFileBytes(path, bytes);
        CMapDb local(m_crypter);
        CMapDb& db = pDb ? *pDb : local;
        try
        {
            (void)db.Open(path, 0);  // every refusal throws: its code is the result
        }
        catch (const CMapDbException& e)
        {
            // The text is kept so that a test can also check which detail was named.
            m_lastText = e.m_strText;
            return e.m_nCode;
        }
        // Also the answer when Open returns false without throwing, so -1 means that nothing was
        // refused by exception and not that the database is open.
        return -1;
    }

    CRc5Crypter m_crypter;
    QStringList m_messages;
    QStringList m_questions;
    bool m_bAnswer = false;
    QString m_lastText;
};

// Runs a call and turns its CMapDbException into the code. The result without an exception is -1
// because 0 is itself a code in use; exceptions of other types pass through.
template <typename F>
int CodeOf(F&& f)
{
    try
    {
        f();
    }
    catch (const CMapDbException& e)
    {
        return e.m_nCode;
    }
    return -1;
}

}  // namespace

TEST(MapDbException, TextsOfTheCodes)
{
    // The last row lies beyond the known codes: it keeps its number and has an empty text.
    const struct { int code; const char* text; } rows[] = {
        {0, "Неизвестная ошибка"},
        {1, "База данных повреждена"},
        {2, "Версия базы не соответствует требуемой."},
        {3, "Ошибка загрузки данных: чтение несуществующих данных"},
        {4, "База данных повреждена: неверная контрольная сумма"},
        {5, ""},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(CMapDbException(r.code).m_strText, QString::fromUtf8(r.text)) << r.code;
        EXPECT_EQ(CMapDbException(r.code).m_nCode, r.code);
    }
    // A detail is appended after " : ", the form that the test of damaged files looks for at the
    // end of the text.
    EXPECT_EQ(CMapDbException(1, QStringLiteral("Header CRC")).m_strText,
              QStringLiteral("База данных повреждена : Header CRC"));
}

// Headers of every version, with counts chosen so that every padding length from 1 to 8
// occurs, are read back with their fields.
TEST_F(MapDbTest, HeadersOfEveryVersionAndPaddingReadBack)
{
    // Version 6 without tables has 2086 body bytes plus 9 for each record. With no records 2086
    // leaves 6 over a multiple of 8 and gets 2 bytes of padding; with two records 2104 is a
    // multiple of 8 and gets 8.
    const struct { uint32_t version; int a, b, records; uint32_t padding; } rows[] = {
        {6, 0, 0, 0, 2}, {6, 0, 0, 1, 1}, {6, 0, 0, 2, 8}, {6, 0, 0, 3, 7}, {6, 0, 0, 4, 6},
        {6, 0, 0, 5, 5}, {6, 0, 0, 6, 4}, {6, 0, 0, 7, 3}, {6, 1, 2, 11, 3}, {1, 0, 0, 0, 4},
        {1, 1, 0, 0, 8}, {2, 0, 0, 0, 8}, {2, 1, 0, 0, 4}, {3, 0, 0, 11, 3}, {4, 1, 0, 0, 2},
        {4, 0, 0, 11, 3}, {5, 0, 0, 11, 7}, {5, 3, 4, 2, 4},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "version " << r.version << " records " << r.records << " A " << r.a);
        SynthMapDb db;
        db.version = r.version;
        for (int i = 0; i < r.a; ++i)
            db.table1.push_back(0xA0000000u + uint32_t(i));
        for (int i = 0; i < r.b; ++i)
            db.table2.push_back(0xB0000000u + uint32_t(i));
        // Different values for the two fields, so that reading one in place of the other would
        // show.
        db.value1 = 0x11223344u;
        db.value2 = 0x55667788u;
        db.objectVersions.resize(size_t(r.records));
        // Marks the first and the last bitmap byte, so that a bitmap read at a shifted place or
        // cut short is noticed.
        db.bitmap[0] = 0x81;
        db.bitmap[2047] = 0x40;
        db.blockCount = 77;
        db.blockUnit = 65536;
        db.groups.resize(1);
        SynthLayout layout;
        const QByteArray file = BuildSynthMapDb(db, m_crypter, &layout);
        // Confirms that the row really tests the padding length it is meant for.
        ASSERT_EQ(layout.paddingBytes, r.padding);
        EXPECT_EQ(layout.bodySize % 8, 0u);

        // The padding is zero bytes at the end of the deciphered body.
        QByteArray body = file.mid(12, layout.bodySize);
        m_crypter.DecryptBuffer(body.data(), int32_t(body.size()));
        EXPECT_EQ(body.right(r.padding), QByteArray(int(r.padding), '\0'));

        CQelMemFile mem(file);
        CMapDb mapDb(m_crypter);
        mapDb.SerializeHeader(mem, true);
        const CMapDbHeader& h = mapDb.m_header;
        EXPECT_EQ(h.m_dwBodySize, layout.bodySize);
        EXPECT_EQ(h.m_dwVersion, r.version);
        EXPECT_EQ(h.m_dwCrc, Get32(file, 8));
        EXPECT_EQ(h.m_table1, db.table1);
        EXPECT_EQ(h.m_table2, db.table2);
        EXPECT_EQ(h.m_dwValue1, 0x11223344u);
        EXPECT_EQ(h.m_dwResourceOffset, layout.resourceOffset);
        // The resource section starts directly after the padded header.
        EXPECT_EQ(h.m_dwResourceOffset, 12 + layout.bodySize);
        EXPECT_EQ(h.m_dwLevelOffset, layout.levelOffset);
        EXPECT_EQ(h.m_dwBlockUnit, 65536u);
        EXPECT_EQ(h.m_dwFirstBlockOffset, layout.firstBlockOffset);
        // Fields came in with later versions: this value with 2, the object records with 3, the
        // bitmap with 4 and the block count with 5. For an older file each must keep its default,
        // which is 1 for the block count and zero or empty for the others.
        EXPECT_EQ(h.m_dwValue2, r.version >= 2 ? 0x55667788u : 0u);
        EXPECT_EQ(h.m_objVersions.size(), r.version >= 3 ? size_t(r.records) : 0u);
        EXPECT_EQ(h.m_bitmap[0], r.version >= 4 ? 0x81 : 0);
        EXPECT_EQ(h.m_bitmap[2047], r.version >= 4 ? 0x40 : 0);
        EXPECT_EQ(h.m_nBlockCount, r.version >= 5 ? 77 : 1);
    }
}

TEST_F(MapDbTest, ObjectVersionRecordsAreReadAsStored)
{
    SynthMapDb db;
    // Every byte of the second record's version differs and its size has the top bit set, so a
    // wrong byte order or a signed read would show.
    db.objectVersions = {{2, 1, 28}, {3, 0x01020304u, 0xFFFFFFFEu}};
    CQelMemFile mem(BuildSynthMapDb(db, m_crypter));
    CMapDb mapDb(m_crypter);
    mapDb.SerializeHeader(mem, true);
    ASSERT_EQ(mapDb.m_header.m_objVersions.size(), 2u);
    EXPECT_EQ(mapDb.m_header.m_objVersions[1], (CVisObjVerInfo{3, 0x01020304u, 0xFFFFFFFEu}));
}

// The program's header checked field by field against the stored layout, then read back.
TEST_F(MapDbTest, WrittenHeaderHasTheStoredLayoutAndReadsBack)
{
    // The fixed part with eleven records is 2185 bytes, 1 over a multiple of 8, so it gets 7 bytes
    // of padding. One table entry makes it 2189 and the padding 3.
    const struct { int a, b; uint32_t padding; } rows[] = {{0, 0, 7}, {1, 0, 3}, {2, 1, 3}, {2, 2, 7}};
    // Kind, version and record size of each object type, as the file must store them: 1 + 4 + 4
    // bytes each, 99 for the list.
    const uint8_t program[11][3] = {{2, 1, 28}, {3, 1, 67}, {5, 1, 29}, {7, 1, 29}, {8, 2, 33}, {9, 2, 63},
                                    {10, 1, 52}, {11, 1, 31}, {12, 4, 43}, {13, 2, 46}, {14, 1, 41}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "A " << r.a << " B " << r.b);
        CMapDb out(m_crypter);
        CMapDbHeader& h = out.m_header;
        for (int i = 0; i < r.a; ++i)
            h.m_table1.push_back(0x100u + uint32_t(i));
        for (int i = 0; i < r.b; ++i)
            h.m_table2.push_back(0x200u + uint32_t(i));
        h.m_dwVersion = 4;  // a header read from an old file is written in the current layout
        h.ResetObjectVersions();
        // The header size depends on the tables and the object records, so it is taken after both
        // are filled in.
        h.m_dwResourceOffset = uint32_t(h.GetHeaderSize());
        h.m_dwLevelOffset = h.m_dwResourceOffset + 40;
        h.m_dwBlockUnit = 65536;
        h.m_dwFirstBlockOffset = 65536;
        h.m_dwValue2 = 0xCAFEu;
        h.m_bitmap[5] = 0x24;
        h.m_nBlockCount = 9;
        CQelMemFile mem(size_t(4096));
        out.SerializeHeader(mem, false);
        const QByteArray file = mem.GetData();

        // The 32 bytes are the two table counts and six fields of 4 bytes. Then come the record
        // count of 2 bytes, the records, the bitmap and the block count.
        const uint32_t unpadded = 32 + 4 * uint32_t(r.a + r.b) + 2 + 99 + 2048 + 4;
        const uint32_t bodySize = unpadded + r.padding;
        ASSERT_EQ(uint32_t(file.size()), 12 + bodySize);
        EXPECT_EQ(Get32(file, 0), bodySize);
        // The version in memory was 4, yet 6 is stored.
        EXPECT_EQ(Get32(file, 4), 6u);
        uint32_t crc = 0;
        // The CRC is taken over the bytes as stored, that is, after enciphering and with the
        // padding included.
        CalcCrc32(file.constData() + 12, int32_t(bodySize), &crc);
        EXPECT_EQ(Get32(file, 8), crc);
        EXPECT_EQ(uint32_t(h.GetHeaderSize()), 12 + bodySize);

        QByteArray body = file.mid(12);
        // Looks in the still enciphered body at the place where the fixed value will stand once it
        // is deciphered.
        EXPECT_NE(Get32(body, 0 + 8 + 4 * (r.a + r.b)), 0x6FFFF0u);  // stored enciphered
        m_crypter.DecryptBuffer(body.data(), int32_t(body.size()));
        // From here the position walks through the body in file order, so each step must match the
        // size of the field just checked.
        qsizetype at = 0;
        EXPECT_EQ(Get32(body, at), uint32_t(r.a));
        EXPECT_EQ(Get32(body, at + 4), uint32_t(r.b));
        at += 8;
        for (int i = 0; i < r.a; ++i, at += 4)
            EXPECT_EQ(Get32(body, at), 0x100u + uint32_t(i));
        for (int i = 0; i < r.b; ++i, at += 4)
            EXPECT_EQ(Get32(body, at), 0x200u + uint32_t(i));
        EXPECT_EQ(Get32(body, at), 0x6FFFF0u);
        EXPECT_EQ(Get32(body, at + 4), 12 + bodySize);
        EXPECT_EQ(Get32(body, at + 8), 12 + bodySize + 40);
        EXPECT_EQ(Get32(body, at + 12), 65536u);
        EXPECT_EQ(Get32(body, at + 16), 65536u);
        EXPECT_EQ(Get32(body, at + 20), 0xCAFEu);
        at += 24;
        // The record count is a 16-bit number with its low byte first.
        EXPECT_EQ(uint8_t(body[at]), 11);
        EXPECT_EQ(uint8_t(body[at + 1]), 0);
        at += 2;
        for (const auto& rec : program)
        {
            EXPECT_EQ(uint8_t(body[at]), rec[0]);
            EXPECT_EQ(Get32(body, at + 1), rec[1]);
            EXPECT_EQ(Get32(body, at + 5), rec[2]);
            at += 9;
        }
        EXPECT_EQ(uint8_t(body[at + 5]), 0x24);
        at += 2048;
        EXPECT_EQ(Get32(body, at), 9u);
        at += 4;
        // What is left after the last field must be exactly the padding, so a field too many or
        // too few would fail here.
        EXPECT_EQ(body.mid(at), QByteArray(int(r.padding), '\0'));

        // The header names a first block at 65536, and reading refuses offsets past the end of the
        // file, so the header alone would not be accepted.
        CQelMemFile back(file + QByteArray(65536, '\0'));
        CMapDb in(m_crypter);
        in.SerializeHeader(back, true);
        EXPECT_EQ(in.m_header.m_table1, h.m_table1);
        EXPECT_EQ(in.m_header.m_table2, h.m_table2);
        EXPECT_EQ(in.m_header.m_dwVersion, 6u);
        EXPECT_EQ(in.m_header.m_dwLevelOffset, h.m_dwLevelOffset);
        EXPECT_EQ(in.m_header.m_dwValue2, 0xCAFEu);
        EXPECT_EQ(in.m_header.m_objVersions.size(), 11u);
        EXPECT_EQ(in.m_header.m_bitmap, h.m_bitmap);
        EXPECT_EQ(in.m_header.m_nBlockCount, 9);
    }
}

// Another key passes the CRC (it covers the stored bytes) but deciphers to garbage, which the
// field checks refuse.
TEST_F(MapDbTest, HeaderOfAnotherKeyIsRefused)
{
    CQelMemFile mem(BuildSynthMapDb(SynthMapDb(), m_crypter));
    // The same construction with another seed; the file itself is undamaged.
    CRc5Crypter other(TestKeys(0x51));
    CMapDb mapDb(other);
    EXPECT_EQ(CodeOf([&] { mapDb.SerializeHeader(mem, true); }), 1);
}

TEST_F(MapDbTest, OpensAndMapsBlocksWithCrcZeroCrcAndSpans)
{
    SynthLayout layout;
    const SynthMapDb db = FourGroups();
    const QString path = Write(db, QStringLiteral("Area2.ndb"), &layout);
    const QByteArray before = ReadFileBytes(path);

    CMapDb mapDb(m_crypter);
    ASSERT_TRUE(mapDb.Open(path, 0));
    EXPECT_EQ(mapDb.m_nAreaIndex, 1);
    EXPECT_EQ(mapDb.m_strFileName, path);
    // Mode 1 is the reading state of the stream; a newly created database has mode 0.
    EXPECT_EQ(mapDb.m_nStreamMode, 1);
    EXPECT_TRUE(m_questions.isEmpty());
    EXPECT_TRUE(m_messages.isEmpty());

    std::vector<uint8_t*> views;
    for (size_t i = 0; i < layout.groups.size(); ++i)
    {
        SCOPED_TRACE(i);
        const auto [offset, size] = layout.groups[i];
        uint8_t* view = mapDb.MapBlock(offset, size, false);
        ASSERT_NE(view, nullptr);
        // The span is deciphered; the body reads as it was before enciphering.
        const QByteArray plain = SynthPlaceholderBody(int(i), size - 16);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view) + 16, int(size - 16)), plain);
        // The last word of the block header holds the span length as it was written, also after
        // the span has been deciphered.
        EXPECT_EQ(Get32(QByteArray(reinterpret_cast<const char*>(view), 16), 12), db.groups[i].spanLength);
        views.push_back(view);
    }
    // The views are held at the same time; mapping one block does not release another.
    EXPECT_EQ(mapDb.GetMappedCount(), 4);

    // The views are private pages: changing them leaves the file alone.
    views[0][100] ^= 0xFF;
    mapDb.ReleaseBlock(views[0]);
    mapDb.ReleaseBlock(views[0]);  // no longer a view: ignored
    EXPECT_EQ(mapDb.GetMappedCount(), 3);
    mapDb.ReleaseAllBlocks();
    EXPECT_EQ(mapDb.GetMappedCount(), 0);
    mapDb.Close();
    // A second Close must do no harm.
    mapDb.Close();
    EXPECT_FALSE(mapDb.IsOpen());
    EXPECT_EQ(ReadFileBytes(path), before);
}

// A released block's memory serves the next block read: scribbled over, it holds exactly the
// next block's deciphered bytes, and a block of another size gets a buffer that holds it.
TEST_F(MapDbTest, ReleasedBlockMemoryIsReused)
{
    SynthLayout layout;
    const SynthMapDb db = FourGroups();
    const QString path = Write(db, QStringLiteral("Area2.ndb"), &layout);
    CMapDb mapDb(m_crypter);
    ASSERT_TRUE(mapDb.Open(path, 0));
    uint8_t* last = nullptr;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < layout.groups.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", group " << i);
            const auto [offset, size] = layout.groups[i];
            uint8_t* view = mapDb.MapBlock(offset, size, false);
            ASSERT_NE(view, nullptr);
            // The same address is expected only when the block before had the same size. For group
            // 0 in the second pass the block before is the last group, and in the very first round
            // there is none.
            if (last && layout.groups[i].second == layout.groups[i == 0 ? layout.groups.size() - 1 : i - 1].second)
            {
                EXPECT_EQ(view, last);
            }
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view) + 16, int(size - 16)), SynthPlaceholderBody(int(i), size - 16));
            // Overwrites the whole block, header included, so that anything not filled again by
            // the next mapping would show as 0xA5.
            std::memset(view, 0xA5, size);
            mapDb.ReleaseBlock(view);
            last = view;
        }
    EXPECT_EQ(mapDb.GetMappedCount(), 0);
}

TEST_F(MapDbTest, BlockCrcIsCheckedUnlessStoredAsZero)
{
    SynthMapDb db;
    db.groups.resize(2);
    db.groups[0].crc = SynthGroup::crcWrong;
    db.groups[1].crc = SynthGroup::crcZero;
    SynthLayout layout;
    QByteArray bytes = BuildSynthMapDb(db, m_crypter, &layout);
    // One bit in the body is flipped, which a CRC test would catch; the stored zero turns that
    // test off for this block.
    bytes[layout.groups[1].first + 5000] = char(bytes[layout.groups[1].first + 5000] ^ 0x20);  // not tested
    const QString path = Path(QStringLiteral("area1.ndb"));
    WriteFileBytes(path, bytes);

    CMapDb mapDb(m_crypter);
    ASSERT_TRUE(mapDb.Open(path, 1));
    EXPECT_EQ(CodeOf([&] { mapDb.MapBlock(layout.groups[0].first, layout.groups[0].second, false); }), 4);
    // The block that failed its CRC must not stay counted as mapped.
    EXPECT_EQ(mapDb.GetMappedCount(), 0);
    EXPECT_NE(mapDb.MapBlock(layout.groups[1].first, layout.groups[1].second, false), nullptr);
    EXPECT_EQ(mapDb.GetMappedCount(), 1);
}

// Views outside the file, unaligned, too small or with a span past the block are refused
// before anything is touched (a page past the end of the file would raise SIGBUS).
TEST_F(MapDbTest, BadBlockPlacesAndSpansAreRefused)
{
    SynthMapDb db;
    db.groups.resize(3);
    // The span would end at 16 + (65536-24) + 16 = 65544, 8 bytes beyond the block.
    db.groups[1].spanOffset = 65536 - 16 - 8;
    db.groups[1].spanLength = 16;             // 8 bytes past the block
    // In 32 bits 0xFFFFFFF8 + 16 is 8, which would look like a short span near the start of the
    // block.
    db.groups[2].spanOffset = 0xFFFFFFF8u;    // offset + length wraps 32 bits
    db.groups[2].spanLength = 16;
    SynthLayout layout;
    const QString path = Write(db, QStringLiteral("area1.ndb"), &layout);
    const uint32_t g0 = layout.groups[0].first;
    const uint32_t end = uint32_t(layout.fileSize);

    CMapDb mapDb(m_crypter);
    ASSERT_TRUE(mapDb.Open(path, 0));
    // The unaligned offset is a multiple of 4096 but not of 65536. The size 15 is one byte less
    // than the block header, and the offset 0xFFFF0000 ends just below the 32-bit limit without
    // wrapping.
    const struct { const char* what; uint32_t offset, size; } rows[] = {
        {"unaligned", g0 + 4096, 16},
        {"below the block header", g0, 15},
        {"empty", g0, 0},
        {"past the end", g0, end - g0 + 65536},
        {"starts at the end", end, 65536},
        {"far past the end", 0xFFFF0000u, 0xFFFFu},
        {"span past the block", layout.groups[1].first, 65536},
        {"span offset wraps", layout.groups[2].first, 65536},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(CodeOf([&] { mapDb.MapBlock(r.offset, r.size, false); }), 1) << r.what;
        // Checked after each row, since a refusal that came too late would leave a view behind.
        EXPECT_EQ(mapDb.GetMappedCount(), 0) << r.what;
    }
    // A valid block still maps after all the refusals, so they leave the database usable.
    EXPECT_NE(mapDb.MapBlock(g0, 65536, false), nullptr);

    // A database that is not open has nothing to map.
    CMapDb closed(m_crypter);
    EXPECT_EQ(CodeOf([&] { closed.MapBlock(0, 65536, false); }), 1);
}

TEST_F(MapDbTest, SectionIsReadIntoTheStream)
{
    SynthMapDb db;
    db.resourceSize = 3000;
    SynthLayout layout;
    const QString path = Write(db, QStringLiteral("area1.ndb"), &layout);
    CMapDb mapDb(m_crypter);
    ASSERT_TRUE(mapDb.Open(path, 0));
    const uint32_t r = mapDb.m_header.m_dwResourceOffset;
    // With true as the last argument the bytes go into the stream's buffer and no view is made,
    // hence the null result without an error.
    EXPECT_EQ(mapDb.MapBlock(r, mapDb.m_header.m_dwFirstBlockOffset - r, true), nullptr);
    // The section reaches up to the first block, so the stream may hold more than the 3000 bytes
    // of content.
    EXPECT_EQ(mapDb.GetBytesLeft(), int(layout.firstBlockOffset - layout.resourceOffset));
    const QByteArray expected = SynthPlaceholderResource(3000);
    QByteArray got(3000, '\0');
    EXPECT_EQ(mapDb.CheckRead(got.data(), 3000), 3000);
    EXPECT_EQ(got, expected);

    // The length is that of the whole file but counts from the resource offset, so it runs past
    // the end. The refused read also drops the earlier buffer, as the next two checks show.
    EXPECT_EQ(CodeOf([&] { mapDb.MapBlock(r, uint32_t(layout.fileSize), true); }), 1);
    EXPECT_EQ(mapDb.GetBytesLeft(), 0);
    EXPECT_EQ(mapDb.GetBuffer(), nullptr);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and must not pass as an end inside the file.
    EXPECT_EQ(CodeOf([&] { mapDb.MapBlock(0xFFFFFFF0u, 0x20, true); }), 1);
}

TEST_F(MapDbTest, StreamReadsLittleEndianAndRefusesShortReads)
{
    CMapDb mapDb(m_crypter);
    // Writing works on a buffer in memory, so no file has to be open for this part.
    mapDb.m_nStreamMode = 0;
    // Values wider than the field lose their upper bits: 0x1AB is stored as AB and 0x12345 as 45
    // 23.
    mapDb.WriteByte(0x1AB);
    mapDb.WriteWord(0x12345);
    mapDb.WriteDword(0xDEADBEEFu);
    for (int i = 0; i < 1000; ++i)  // grows the buffer many times
        mapDb.WriteByte(i);
    // 1 + 2 + 4 bytes from the calls above and 1000 from the loop.
    ASSERT_EQ(mapDb.GetWrittenSize(), 1007);
    const QByteArray written(reinterpret_cast<const char*>(mapDb.GetBuffer()), 7);
    EXPECT_EQ(written, FromHex("AB 45 23 EF BE AD DE"));
    // 999 is 3 * 256 + 231, so the last byte is 231; it shows that growing the buffer kept the
    // data in order.
    EXPECT_EQ(uint8_t(mapDb.GetBuffer()[1006]), uint8_t(999));

    // The first 9 bytes of the resource section, read back through the stream.
    SynthMapDb db;
    const QString dbPath = Write(db, QStringLiteral("area1.ndb"));
    ASSERT_TRUE(mapDb.Open(dbPath, 0));
    const uint32_t r = mapDb.m_header.m_dwResourceOffset;
    // Of these 9 bytes the reads below take 1, 2 and 4, which leaves 2 for the checks on short
    // reads.
    mapDb.MapBlock(r, 9, true);
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    mapDb.ReadByte(b);
    mapDb.ReadWord(w);
    mapDb.ReadDword(d);
    const QByteArray res = SynthPlaceholderResource(9);
    EXPECT_EQ(b, uint8_t(res[0]));
    EXPECT_EQ(w, uint16_t(uint8_t(res[1]) | (uint8_t(res[2]) << 8)));
    EXPECT_EQ(d, Get32(res, 3));
    EXPECT_EQ(mapDb.GetBytesLeft(), 2);

    // Four bytes asked with two left: refused, nothing copied, nothing consumed.
    uint8_t dest[4] = {9, 9, 9, 9};
    EXPECT_EQ(CodeOf([&] { mapDb.CheckRead(dest, 4); }), 3);
    EXPECT_EQ(dest[0], 9);
    EXPECT_EQ(mapDb.GetBytesLeft(), 2);
    EXPECT_EQ(CodeOf([&] { mapDb.ReadDword(d); }), 3);
    EXPECT_EQ(mapDb.CheckRead(dest, 2), 2);
    // Byte 7 is the first one not yet read, so the refused reads did not move the position.
    EXPECT_EQ(dest[0], uint8_t(res[7]));
    EXPECT_EQ(CodeOf([&] { mapDb.ReadByte(b); }), 3);
    // At the end of the stream even a read of 0 bytes is refused.
    EXPECT_EQ(CodeOf([&] { mapDb.CheckRead(dest, 0); }), 3);
}

TEST_F(MapDbTest, DamagedFilesAreRefusedWithTheirCode)
{
    SynthMapDb db;
    db.groups.resize(1);
    SynthLayout layout;
    const QByteArray good = BuildSynthMapDb(db, m_crypter, &layout);
    // Changes one plain field of the prefix in a copy of the good file, so each row has a single
    // fault.
    auto patched = [&](qsizetype at, uint32_t v) {
        QByteArray b = good;
        Set32(b, at, v);
        return b;
    };
    // Flips one bit without adjusting the CRC.
    auto flipped = [&](qsizetype at) {
        QByteArray b = good;
        b[at] = char(b[at] ^ 1);
        return b;
    };
    // A header body of the tests' own making, sealed with a correct CRC, inside a big file.
    auto sealed = [&](const BodyBytes& body, uint32_t version = 6) {
        return SealSynthHeader(version, body.Padded(), m_crypter) + QByteArray(3 * 65536, '\0');
    };
    // Appends the fixed fields after the two tables: value, resource offset, level offset, block
    // unit and first block offset. The level offset is set equal to the resource offset.
    auto fixed = [](BodyBytes b, uint32_t resource, uint32_t first) {
        return b.U32(0x6FFFF0).U32(resource).U32(resource).U32(65536).U32(first);
    };

    // The table counts are chosen to go wrong in 32-bit arithmetic: 0x40000001 entries of 4 bytes
    // come to 4, and 0x40000000 + 0xC0000000 comes to 0. Each row names the check expected to stop
    // it; a null detail leaves the text unchecked.
    const struct { const char* what; QByteArray bytes; int code; const char* detail; } rows[] = {
        {"header CRC", flipped(200), 1, "Header CRC"},
        {"body size not a multiple of 8", patched(0, layout.bodySize - 4), 1, "Header size"},
        {"version 7", patched(4, 7), 2, nullptr},
        {"version 0", patched(4, 0), 2, nullptr},
        {"body past the end", good.left(1000), 1, "Header size"},
        {"body size far past the end", patched(0, 0xFFFFFFF8u), 1, "Header size"},
        {"shorter than the plain header", good.left(11), 1, "Header size"},
        {"empty file", QByteArray(), 1, "Header size"},
        {"first block past the end", good.left(qsizetype(layout.firstBlockOffset) - 1), 1, "Section offsets"},
        {"table 1 count beyond the body", sealed(BodyBytes().U32(0x40000001u).U32(0)), 1, "Table size"},
        {"table counts that wrap", sealed(BodyBytes().U32(0x40000000u).U32(0xC0000000u)), 1, "Table size"},
        {"table 2 count beyond the body", sealed(BodyBytes().U32(1).U32(0xFFFFFFFFu)), 1, "Table size"},
        {"body without its fixed fields", sealed(BodyBytes().U32(0).U32(0).U32(0x6FFFF0)), 1, "Header size"},
        {"negative object count", sealed(fixed(BodyBytes().U32(0).U32(0), 100, 65536).U32(0).I16(-1), 3), 1, "Object versions"},
        {"object count beyond the body",
         sealed(fixed(BodyBytes().U32(0).U32(0), 100, 65536).U32(0).I16(32767), 3), 1, "Object versions"},
        {"bitmap missing", sealed(fixed(BodyBytes().U32(0).U32(0), 100, 65536).U32(0).I16(0), 4), 1, "Block bitmap"},
        {"resource section inside the header",
         sealed(fixed(BodyBytes().U32(0).U32(0), 20, 65536).U32(0), 2), 1, "Section offsets"},
        {"first block before the level offset",
         sealed(fixed(BodyBytes().U32(0).U32(0), 100, 50).U32(0), 2), 1, "Section offsets"},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(OpenCode(r.bytes), r.code) << r.what;
        if (r.detail)
        {
            EXPECT_TRUE(m_lastText.endsWith(QStringLiteral(" : ") + QLatin1String(r.detail))) << r.what;
        }
    }
    // The good file and a minimal sealed one open.
    EXPECT_EQ(OpenCode(good), -1);
    // The smallest resource offset for this body: 8 bytes of counts, 20 of fixed fields and 4 for
    // the second value make 32, padding makes 40, and the prefix 52. Version 2 then leads to the
    // conversion question, which is declined, so Open returns false without an exception.
    EXPECT_EQ(OpenCode(sealed(fixed(BodyBytes().U32(0).U32(0), 52, 65536).U32(0), 2)), -1);
}

TEST_F(MapDbTest, MissingFileOrFolderFailsWithoutMessage)
{
    CMapDb mapDb(m_crypter);
    EXPECT_FALSE(mapDb.Open(Path(QStringLiteral("area1.ndb")), 0));
    // A folder with a database's name must fail in the same quiet way as a missing file.
    QDir(Dir()).mkdir(QStringLiteral("area2.ndb"));
    EXPECT_FALSE(mapDb.Open(Path(QStringLiteral("area2.ndb")), 0));
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_FALSE(mapDb.IsOpen());
}

TEST_F(MapDbTest, OldVersionAsksBeforeConversion)
{
    for (uint32_t version = 1; version <= 5; ++version)
    {
        SynthMapDb db;
        db.version = version;
        const QString path = Write(db);
        const QByteArray before = ReadFileBytes(path);
        // All versions run in one test, so the questions of the round before are cleared first.
        m_questions.clear();
        m_bAnswer = false;
        CMapDb mapDb(m_crypter);
        EXPECT_FALSE(mapDb.Open(path, 0)) << version;
        ASSERT_EQ(m_questions.size(), 1);
        EXPECT_EQ(m_questions[0], QStringLiteral("Требуется преобразование базы данных карты. Преобразовать?"));
        EXPECT_FALSE(mapDb.IsOpen());
        // Declining must leave the old file byte for byte as it was.
        EXPECT_EQ(ReadFileBytes(path), before);
    }
}

TEST_F(MapDbTest, NewerObjectRecordsAreRefusedWithAMessage)
{
    SynthMapDb db;
    // Index 4 is the record of kind 8.
    db.objectVersions[4].version = 3;  // kind 8: the program knows version 2
    CMapDb mapDb(m_crypter);
    EXPECT_FALSE(mapDb.Open(Write(db), 0));
    // A newer record ends in a message and a false result, not in an exception.
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], QStringLiteral("Файл базы данных карты версии не может быть открыт данной версией "
                                            "программного обеспечения. Установите последнюю версию программы."));
    EXPECT_FALSE(mapDb.IsOpen());
}

TEST(MapDbHeader, CheckObjectVersions)
{
    // A changeable copy of the program's list; each case below differs from it in one respect or
    // two.
    const std::vector<CVisObjVerInfo> program(CMapDbHeader::ProgramObjectVersions().begin(),
                                              CMapDbHeader::ProgramObjectVersions().end());
    auto with = [&](int i, uint32_t version) {
        auto v = program;
        v[size_t(i)].dwVersion = version;
        return v;
    };
    auto kind = [&](int i, uint8_t k) {
        auto v = program;
        v[size_t(i)].byKind = k;
        return v;
    };
    auto more = program;
    more.push_back({15, 1, 10});
    auto fewer = program;
    fewer.pop_back();
    // The first record is older and the next two are out of order. The upgrade flag may already be
    // set when the wrong kind is found, and the list must still be refused.
    auto olderButSwapped = with(0, 0);
    std::swap(olderButSwapped[1], olderButSwapped[2]);
    auto sizeDiffers = program;
    sizeDiffers[3].dwSize = 99;

    // An older record or a shorter list is accepted but needs an upgrade. A newer version, another
    // kind at a place or a longer list is refused. 0xFFFFFFFF counts as newer; read as signed it
    // would be -1 and pass as older.
    const struct { const char* what; std::vector<CVisObjVerInfo> list; bool ok, upgrade; } rows[] = {
        {"the program's own", program, true, false},
        {"a record size differs", sizeDiffers, true, false},
        {"one older", with(8, 3), true, true},
        {"one newer", with(8, 5), false, false},
        {"newer after older", [&] { auto v = with(0, 0); v[5].dwVersion = 3; return v; }(), false, true},
        {"version compared unsigned", with(2, 0xFFFFFFFFu), false, false},
        {"other kind", kind(3, 6), false, false},
        {"kinds out of order", olderButSwapped, false, true},
        {"fewer records", fewer, true, true},
        {"none", {}, true, true},
        {"more records", more, false, false},
    };
    for (const auto& r : rows)
    {
        CMapDbHeader h;
        h.m_objVersions = r.list;
        // Starts as the opposite of the expected value, so a call that leaves the flag unset
        // fails.
        bool upgrade = !r.upgrade;
        EXPECT_EQ(h.CheckObjectVersions(upgrade), r.ok) << r.what;
        // For a refused list the flag has no meaning to the caller, so it is not compared.
        if (r.ok)
        {
            EXPECT_EQ(upgrade, r.upgrade) << r.what;
        }
    }
}

TEST(MapDbHeader, NewHeader)
{
    CMapDbHeader h;
    EXPECT_EQ(h.m_dwVersion, 6u);
    EXPECT_EQ(h.m_dwValue1, 0x6FFFF0u);
    EXPECT_EQ(h.m_nBlockCount, 1);
    EXPECT_TRUE(h.m_objVersions.empty());
    EXPECT_EQ(h.m_bitmap, (std::array<uint8_t, 2048>{}));
    h.ResetObjectVersions();
    ASSERT_EQ(h.m_objVersions.size(), 11u);
    EXPECT_EQ(h.m_objVersions[8], (CVisObjVerInfo{12, 4, 43}));
    // 2185 rounds down to 2184; the 20 are the 12-byte prefix and the 8 by which the padding
    // raises the body to 2192.
    EXPECT_EQ(h.GetHeaderSize(), 2204);  // (99 + 2086) rounded down to 8, plus 20
    h.m_table1 = {1};
    // One entry makes 2189 bytes, which the padding still absorbs. Two make 2193, which passes
    // 2192 and moves the size up by 8.
    EXPECT_EQ(h.GetHeaderSize(), 2204);
    h.m_table1 = {1, 2};
    EXPECT_EQ(h.GetHeaderSize(), 2212);
}

TEST_F(MapDbTest, AreaTitles)
{
    // Only the file name counts, with either kind of slash, in any case and with or without the
    // extension. A name that is not one of the three areas gives 0, as area1 does.
    const struct { const char* path; int index; } rows[] = {
        {"/maps/area1.ndb", 0}, {"/maps/area2.ndb", 1}, {"/maps/AREA3.NDB", 2}, {"C:\\Maps\\Area2.ndb", 1},
        {"/maps/town.ndb", 0}, {"/maps/area4.ndb", 0}, {"area3", 2}, {"/area2/other.ndb", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CMapDb::GetAreaIndex(QString::fromUtf8(r.path)), r.index) << r.path;

    EXPECT_EQ(CMapDb::FindAreaFile(Dir()), QString());
    // None of these may be found: another name, another extension, an area number out of range and
    // a folder with a proper name.
    WriteFileBytes(Path(QStringLiteral("town.ndb")), "x");
    WriteFileBytes(Path(QStringLiteral("area2.gdb")), "x");
    WriteFileBytes(Path(QStringLiteral("area9.ndb")), "x");
    QDir(Dir()).mkdir(QStringLiteral("area1.ndb"));
    EXPECT_EQ(CMapDb::FindAreaFile(Dir()), QString());
    WriteFileBytes(Path(QStringLiteral("AREA3.NDB")), "x");
    // The name comes back in the case it has on disk and without its extension.
    EXPECT_EQ(CMapDb::FindAreaFile(Dir()), QStringLiteral("AREA3"));
}

TEST(MapDbBlocks, BitmapBitsAndFreeRuns)
{
    CRc5Crypter crypter(TestKeys());
    CMapDb mapDb(crypter);
    mapDb.SetBlockFree(0, true);
    mapDb.SetBlockFree(9, true);
    // Block n is bit n % 8 of byte n / 8, and a set bit means free. The 2048 bytes cover the
    // blocks 0 to 16383, so this is the top bit of the last byte.
    mapDb.SetBlockFree(16383, true);
    mapDb.SetBlockFree(16384, true);  // past the bitmap: ignored
    mapDb.SetBlockFree(-1, true);
    EXPECT_EQ(mapDb.m_header.m_bitmap[0], 0x01);
    EXPECT_EQ(mapDb.m_header.m_bitmap[1], 0x02);
    EXPECT_EQ(mapDb.m_header.m_bitmap[2047], 0x80);
    EXPECT_TRUE(mapDb.IsBlockFree(9));
    EXPECT_FALSE(mapDb.IsBlockFree(8));
    EXPECT_FALSE(mapDb.IsBlockFree(16384));
    mapDb.SetBlockFree(9, false);
    EXPECT_EQ(mapDb.m_header.m_bitmap[1], 0x00);

    // A new header's block count of 1 covers only block 0, which holds the header.
    mapDb.SetBlockFree(0, false);
    // Offset and size are in bytes: this frees the blocks 2 to 5, which all lie above the block
    // count of 1.
    mapDb.FreeBlocks(2 * 65536, 4 * 65536);
    EXPECT_EQ(mapDb.FindFreeBlocks(65536), -1);
    mapDb.SetBlockFree(0, true);

    mapDb.m_header.m_nBlockCount = 10;   // blocks 0, 2..5 free
    // Less than one whole block gives -1, and so do five blocks, since the longest free run has
    // four.
    EXPECT_EQ(mapDb.FindFreeBlocks(65535), -1);
    EXPECT_EQ(mapDb.FindFreeBlocks(5 * 65536), -1);
    // The size is rounded down to three blocks. They are found at block 2 and marked as used at
    // once, which leaves block 5 free.
    EXPECT_EQ(mapDb.FindFreeBlocks(3 * 65536 + 100), 2 * 65536);  // whole blocks only
    EXPECT_FALSE(mapDb.IsBlockFree(2));
    EXPECT_FALSE(mapDb.IsBlockFree(4));
    EXPECT_TRUE(mapDb.IsBlockFree(5));
    // The lowest free block comes first, and each call takes what it returns, so the third call
    // finds nothing.
    EXPECT_EQ(mapDb.FindFreeBlocks(65536), 0);
    EXPECT_EQ(mapDb.FindFreeBlocks(65536), 5 * 65536);
    EXPECT_EQ(mapDb.FindFreeBlocks(65536), -1);

    // Runs must lie below the block count.
    mapDb.FreeBlocks(8 * 65536, 4 * 65536);
    EXPECT_EQ(mapDb.FindFreeBlocks(3 * 65536), -1);
    EXPECT_EQ(mapDb.FindFreeBlocks(2 * 65536), 8 * 65536);

    // A block count from a hostile file never reaches past the bitmap.
    mapDb.m_header.m_bitmap.fill(0xFF);
    mapDb.m_header.m_nBlockCount = 2000000000;
    // One block more than the bitmap has bits, although the count claims far more; exactly 16384
    // blocks still fit.
    EXPECT_EQ(mapDb.FindFreeBlocks(16385u * 65536), -1);
    EXPECT_EQ(mapDb.FindFreeBlocks(16384u * 65536), 0);
    mapDb.m_header.m_nBlockCount = -5;
    // The offset is that of block 65535, far past the bitmap, so nothing may be written. The
    // negative count then leaves no block to find.
    mapDb.FreeBlocks(0xFFFF0000u, 0xFFFF0000u);
    EXPECT_EQ(mapDb.FindFreeBlocks(65536), -1);
}

// A file made by the program's own writing functions opens and maps.
TEST_F(MapDbTest, CreatedFileWithWrittenBlocksOpens)
{
    const QString path = Path(QStringLiteral("area3.ndb"));
    {
        CMapDb out(m_crypter);
        // The 10 is the room kept between the resource offset and the level offset.
        ASSERT_TRUE(out.CreateNew(path, 10));
        EXPECT_EQ(out.m_nStreamMode, 0);
        EXPECT_EQ(out.m_nAreaIndex, 2);
        const uint32_t r = out.m_header.m_dwResourceOffset;
        EXPECT_EQ(r, 2204u);
        EXPECT_EQ(out.m_header.m_dwLevelOffset, r + 10);

        // Writing starts behind the header, whose final contents are not known until the blocks
        // are written.
        out.Seek(r);
        const QByteArray resource = "layers....levels and fonts";
        out.WriteBytes(resource.constData(), int(resource.size()));
        // With true the buffered bytes are written as a plain section, without a block header. The
        // position moves on by their number and the buffer is emptied for the next block.
        out.WriteBlock(0, 0, true);
        EXPECT_EQ(out.GetPosition(), r + uint64_t(resource.size()));
        EXPECT_EQ(out.GetWrittenSize(), 0);
        out.m_header.m_dwFirstBlockOffset = 65536;

        // Two groups, each filling its whole block so that the CRC covers the block size.
        for (int g = 0; g < 2; ++g)
        {
            // WriteBlock fills these 16 bytes in, so the checks on the file below expect none of
            // the placeholder values.
            for (int i = 0; i < 4; ++i)
                out.WriteDword(0xFFFFFFFFu);  // reserved for the block header
            const QByteArray body = SynthPlaceholderBody(g, 65536 - 16);
            out.WriteBytes(body.constData(), int(body.size()));
            out.Seek(65536u * uint32_t(g + 1));
            // In the stored block header the 8 appears as the span offset, while the span length
            // is 0, so a reader deciphers nothing in this block.
            out.WriteBlock(123, 8, false);  // the span is never written
        }
        // Block 0 for the header and the two groups. The header is written after them so that it
        // stores this count.
        EXPECT_EQ(out.m_header.m_nBlockCount, 3);
        ASSERT_TRUE(out.WriteHeader());
        // Closed before the file is read back and opened by another object.
        out.Close();
    }
    const QByteArray file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 3 * 65536);
    uint32_t crc = 0;
    // The CRC covers the body without the 16-byte block header in which it is stored itself.
    CalcCrc32(file.constData() + 65536 + 16, 65536 - 16, &crc);
    EXPECT_EQ(Get32(file, 65536), crc);
    EXPECT_EQ(Get32(file, 65536 + 4), 65536u);
    EXPECT_EQ(Get32(file, 65536 + 8), 8u);
    EXPECT_EQ(Get32(file, 65536 + 12), 0u);

    CMapDb in(m_crypter);
    ASSERT_TRUE(in.Open(path, 0));
    EXPECT_EQ(in.m_header.m_nBlockCount, 3);
    EXPECT_EQ(in.m_header.m_dwBlockUnit, 65536u);
    // Maps the second group, whose content differs from that of the first, so a wrong block offset
    // would show.
    uint8_t* view = in.MapBlock(2 * 65536, 65536, false);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view) + 16, 65536 - 16), SynthPlaceholderBody(1, 65536 - 16));
}

TEST_F(MapDbTest, WriteBlockNeedsItsHeaderAndSurvivesBlockUnitZero)
{
    CMapDb out(m_crypter);
    ASSERT_TRUE(out.CreateNew(Path(QStringLiteral("x.ndb")), 0));
    out.WriteDword(1);
    // The buffer holds 4 bytes, fewer than the 16 of a block header, so there is no place for the
    // header and the write is refused with code 0.
    EXPECT_EQ(CodeOf([&] { out.WriteBlock(0, 0, false); }), 0);

    // A block unit of 0 must not end in a division by zero when the block count is worked out.
    out.m_header.m_dwBlockUnit = 0;
    // Drops the 4 bytes of the refused write, so that the block starts with an empty buffer.
    out.FreeBuffer();
    for (int i = 0; i < 5; ++i)
        out.WriteDword(0);
    out.Seek(5 * 65536);
    out.WriteBlock(0, 0, false);
    // The 20 bytes end at 327700, which is five whole units of 65536 and a little more.
    EXPECT_EQ(out.m_header.m_nBlockCount, 5);
}

TEST_F(MapDbTest, CreateNewFailsInAMissingFolder)
{
    CMapDb out(m_crypter);
    // The folder is not created on the way; the failure comes back as false and not as an
    // exception.
    EXPECT_FALSE(out.CreateNew(Path(QStringLiteral("missing/area1.ndb")), 0));
}
