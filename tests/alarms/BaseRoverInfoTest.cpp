// The tracker registration record and its extension.

#include "AlarmTestSupport.h"
#include "alarms/BaseRoverInfo.h"
#include "support/TestSupport.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {

// Local midnight of the date in the process's time zone, so the zone must be set before the call.
// tm counts years from 1900 and months from 0: 31 December 1999 becomes 99, 11, 31. The -1 leaves
// it to mktime to decide on daylight saving.
int32_t LocalTime(int year, int month, int day)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return int32_t(mktime(&t));
}

// Fields get differing values, so a swapped or dropped field shows up in the bytes. MinDelay is
// negative to exercise its sign, and Ext stays null until a test sets it.
CBaseRoverInfo Sample()
{
    CBaseRoverInfo r;
    r.RoverID = 123456;
    r.Password = QStringLiteral("pw");
    r.LastEpoch = 1700000000;
    r.FirstEpoch = 1600000000;
    r.Comment = QStringLiteral("note");
    r.FirmID = 0x0A0B0C0D;
    r.Param1 = 0x11111111;
    r.Param2 = 0x22222222;
    r.MinDelay = -2;
    r.PayedDate = 1710000000;
    r.Flags = 0x0F;
    r.FirmwareVersion = 0x01020304;
    r.Raw1 = {1, 2, 3, 4};
    r.Date1 = 1720000000;
    r.Date2 = 1730000000;
    r.Raw2 = {5, 6, 7, 8};
    r.State = 6;
    return r;
}

CBaseRoverInfoExt SampleExt()
{
    CBaseRoverInfoExt e;
    e.Text = QStringLiteral("ext");
    e.Value1 = 101;
    e.Value2 = 102;
    e.Value3 = 103;
    e.Time1 = 201;
    e.Time2 = 202;
    e.Time3 = 203;
    e.Time4 = 204;
    return e;
}

// The extension from its stored layout.
QByteArray ExtBytes(uint32_t nSchema = 3)
{
    CBytes b;
    // The stored order is not that of the member numbers: Value1, Time1 to Time3, then Value2.
    // Later schemas append only at the end, so the sizes are 28, 32 and 36 bytes.
    b.U32(nSchema).Text("ext").U32(101).U32(201).U32(202).U32(203).U32(102);
    if (nSchema >= 2)
        b.U32(103);
    if (nSchema >= 3)
        b.U32(204);
    return b.Data();
}

// The record of Sample() at a version, from the archive layout table; FirmID after MinDelay.
QByteArray SampleBytes(uint32_t nVersion, uint32_t nMarker = 0)
{
    // Each version adds to the end of the one before: 34 bytes for version 1, 42 for 2, 54 for 3,
    // 66 for 4 to 6. Version 7 takes 70 with marker 0 and 106 with the extension.
    CBytes b;
    b.U32(123456).Text("pw").U32(1700000000).U32(1600000000).Text("note").U32(0x11111111).U32(0x22222222).I16(-2)
        .U32(0x0A0B0C0D);
    if (nVersion >= 2)
        b.U32(1710000000).U32(0x0F);
    if (nVersion >= 3)
        b.U32(0x01020304).Bytes(QByteArray("\x01\x02\x03\x04", 4)).U32(1720000000);
    if (nVersion >= 4)
        b.U32(1730000000).Bytes(QByteArray("\x05\x06\x07\x08", 4)).U32(6);
    if (nVersion >= 7)
    {
        b.U32(nMarker);
        if (nMarker)
            b.Bytes(ExtBytes());
    }
    return b.Data();
}

QByteArray Store(CBaseRoverInfo& r, uint32_t nVersion)
{
    CQelMemFile file(1024);
    CQelArchive ar(&file, CQelArchive::store);
    r.Serialize(ar, nVersion);
    // The archive is still in scope when the bytes are taken, so it has to be closed explicitly
    // first.
    ar.Close();
    return file.GetData();
}

// Returns the number of unread bytes; an archive exception passes through to the caller, which the
// refusal tests rely on.
uint64_t Load(CBaseRoverInfo& r, const QByteArray& bytes, uint32_t nVersion)
{
    CQelMemFile file(bytes, 0);
    CQelArchive ar(&file, CQelArchive::load);
    r.Serialize(ar, nVersion);
    return ar.BytesRemaining();
}

class BaseRoverInfoTest : public TempDirTest
{
};

}  // namespace

TEST_F(BaseRoverInfoTest, Defaults)
{
    // The default dates are local midnights, so the zone is fixed before the object is built and
    // stays so while the expected values are computed.
    ScopedTimeZone tz("Europe/Moscow");
    CBaseRoverInfo r;
    EXPECT_EQ(r.RoverID, 0u);
    EXPECT_EQ(r.MinDelay, 10);
    EXPECT_EQ(r.PayedDate.GetTime(), LocalTime(1999, 12, 31));
    EXPECT_EQ(r.Date1.GetTime(), LocalTime(1999, 12, 31));
    EXPECT_EQ(r.Date2.GetTime(), 0);
    EXPECT_EQ(r.Flags, 0u);
    EXPECT_EQ(r.Ext, nullptr);
}

TEST_F(BaseRoverInfoTest, EveryVersionWritesAndReadsItsFields)
{
    for (uint32_t v = 1; v <= 7; ++v)
    {
        CBaseRoverInfo r = Sample();
        const QByteArray bytes = Store(r, v);
        EXPECT_EQ(bytes, SampleBytes(v)) << v;

        // A fresh object shows what a version lacks: Flags stays 0 at version 1, and State stays 0
        // below version 4.
        CBaseRoverInfo loaded;
        EXPECT_EQ(Load(loaded, bytes, v), 0u) << v;
        EXPECT_EQ(loaded.RoverID, 123456u);
        EXPECT_EQ(loaded.Password, "pw");
        EXPECT_EQ(loaded.Comment, "note");
        EXPECT_EQ(loaded.FirmID, 0x0A0B0C0Du);
        EXPECT_EQ(loaded.MinDelay, -2);
        EXPECT_EQ(loaded.Flags, v >= 2 ? 0x0Fu : 0u);
        EXPECT_EQ(loaded.State, v >= 4 ? 6u : 0u);
        // Storing again covers the fields not checked one by one, such as Date1 and Raw2.
        EXPECT_EQ(Store(loaded, v), bytes) << v;
    }
    EXPECT_EQ(SampleBytes(1).size(), 4 + 3 + 4 + 4 + 5 + 4 + 4 + 2 + 4);
    EXPECT_EQ(SampleBytes(5), SampleBytes(4));
    EXPECT_EQ(SampleBytes(6), SampleBytes(4));
}

TEST_F(BaseRoverInfoTest, ExtensionTravelsOnlyWithItsFlag)
{
    struct Case
    {
        uint32_t nFlags;
        bool bExt;
        // Marker 1 needs both an extension object and bit 0x08 of Flags: 0x0F without the object
        // gives 0, and so does 0x07 with it.
        uint32_t nMarker;
    } cases[] = {{0x0F, true, 1}, {0x0F, false, 0}, {0x07, true, 0}};
    for (const Case& c : cases)
    {
        CBaseRoverInfo r = Sample();
        r.Flags = c.nFlags;
        if (c.bExt)
            r.Ext = std::make_unique<CBaseRoverInfoExt>(SampleExt());
        const QByteArray bytes = Store(r, 7);
        QByteArray expected = SampleBytes(7, c.nMarker);
        // SampleBytes always writes 0x0F, so the case's flags are patched in. They follow the 34
        // bytes of version 1 and the 4 of PayedDate, at offset 38.
        std::memcpy(expected.data() + SampleBytes(1).size() + 4, &c.nFlags, 4);
        EXPECT_EQ(bytes, expected) << c.nFlags << c.bExt;
    }
    // Checked once after the loop, so it does not tell which case wrote the log line.
    EXPECT_TRUE(ReadFileBytes(Path("Orvo.log")).contains("SerializeW: 8, 1"));

    CBaseRoverInfo loaded;
    EXPECT_EQ(Load(loaded, SampleBytes(7, 1), 7), 0u);
    ASSERT_NE(loaded.Ext, nullptr);
    EXPECT_EQ(loaded.Ext->Text, "ext");
    EXPECT_EQ(loaded.Ext->Value3, 103u);
    EXPECT_EQ(loaded.Ext->Time4.GetTime(), 204);
    EXPECT_EQ(Store(loaded, 7), SampleBytes(7, 1));

    CBaseRoverInfo copy(loaded);
    ASSERT_NE(copy.Ext, nullptr);
    // The copy must own an extension of its own with equal content, not share the pointer.
    EXPECT_NE(copy.Ext.get(), loaded.Ext.get());
    EXPECT_EQ(Store(copy, 7), SampleBytes(7, 1));

    // Version 6 leaves the extension alone; marker 0 of version 7 removes it.
    Load(loaded, SampleBytes(6), 6);
    EXPECT_NE(loaded.Ext, nullptr);
    Load(loaded, SampleBytes(7, 0), 7);
    EXPECT_EQ(loaded.Ext, nullptr);
}

TEST_F(BaseRoverInfoTest, OlderExtensionSchemasKeepWhatTheyLack)
{
    struct Case
    {
        uint32_t nSchema;
        uint32_t nValue3;
        int32_t nTime4;
    } cases[] = {{1, 7, 8}, {2, 103, 8}, {3, 103, 204}};
    for (const Case& c : cases)
    {
        CBaseRoverInfoExt e;
        // Values that do not occur in the bytes tell a kept field from one overwritten or zeroed.
        // Schema 1 leaves both 7 and 8, schema 2 replaces only Value3, and schema 3 replaces both.
        e.Value3 = 7;
        e.Time4 = 8;
        CQelMemFile file(ExtBytes(c.nSchema), 0);
        CQelArchive ar(&file, CQelArchive::load);
        e.Serialize(ar);
        EXPECT_EQ(ar.BytesRemaining(), 0u);
        EXPECT_EQ(e.Text, "ext");
        EXPECT_EQ(e.Value2, 102u);
        EXPECT_EQ(e.Value3, c.nValue3) << c.nSchema;
        EXPECT_EQ(e.Time4.GetTime(), c.nTime4) << c.nSchema;
    }
}

TEST_F(BaseRoverInfoTest, MinDelayIsSigned)
{
    QByteArray bytes = SampleBytes(1);
    // The fields before MinDelay add up to 28, so bytes 28 and 29 are set. FF FF reads as -1 when
    // signed but would be 65535 when unsigned.
    const int nMinDelayAt = 4 + 3 + 4 + 4 + 5 + 4 + 4;
    bytes[nMinDelayAt] = char(0xFF);
    bytes[nMinDelayAt + 1] = char(0xFF);
    CBaseRoverInfo r;
    Load(r, bytes, 1);
    EXPECT_EQ(r.MinDelay, -1);
}

TEST_F(BaseRoverInfoTest, VersionsOutsideOneToSevenAreRefused)
{
    // The nearest values on either side of the range, and one that would pass an upper-bound check
    // if taken as signed -1.
    for (uint32_t v : {0u, 8u, 0xFFFFFFFFu})
    {
        CBaseRoverInfo r = Sample();
        CQelMemFile out(1024);
        {
            CQelArchive ar(&out, CQelArchive::store);
            EXPECT_THROW(r.Serialize(ar, v), CArchiveException) << v;
            ar.Close();
        }
        // An empty file shows that the version is refused before a single byte is written.
        EXPECT_EQ(out.GetLength(), 0u);
        CBaseRoverInfo loaded;
        EXPECT_THROW(Load(loaded, SampleBytes(7), v), CArchiveException) << v;
        // RoverID is the first field of the record, so its default value shows that loading
        // stopped before the fields.
        EXPECT_EQ(loaded.RoverID, 0u);
    }
}

TEST_F(BaseRoverInfoTest, ShortRecordsRaise)
{
    const QByteArray bytes = SampleBytes(7, 1);
    // The cuts fall before any data, inside RoverID, right after Comment (4+3+4+4+5 = 20), right
    // before the marker at 66, and one byte short of the extension's end. A cut between two fields
    // must raise just like one inside a field.
    for (int n : {0, 3, 20, int(SampleBytes(4).size()), int(bytes.size()) - 1})
    {
        CBaseRoverInfo r;
        EXPECT_THROW(Load(r, bytes.left(n), 7), CArchiveException) << n;
    }
}
