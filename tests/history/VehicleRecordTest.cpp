// Stored records of vehicles, trackers, their groups and queries: every schema reads, writing
// gives the newest schema's exact bytes.

#include "support/VehicleTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// "Грузовик" and "Гараж 1" in Windows-1251.
const QByteArray c_truckCp1251 = FromHex("C3 F0 F3 E7 EE E2 E8 EA");
const QByteArray c_garageCp1251 = FromHex("C3 E0 F0 E0 E6 20 31");

// Fixture that keeps the test cipher keys installed during each test. Passwords are stored
// scrambled, so the expected bytes match only under known keys. The tests build records with the
// support helpers, load them into nodes and compare either the fields or the bytes written back.
class VehicleRecordTest : public ::testing::Test
{
protected:
    ScopedTestKeys m_keys;
};

// Tells for one schema which groups of fields its records contain. Where a flag is false, the
// vehicle must show its default after reading. The fields were added over time, so a later row of
// the table never loses a field an earlier one has.
struct SchemaCase
{
    uint32_t schema;
    bool fuel;       // rows 12 to 16
    bool rounding;   // rows 18, 19
    bool disOnStop;  // row 20
    bool join;       // row 21
    bool engine;     // row 22
    bool colour;     // colour and map parameter
    bool speed;
    bool comment;
    bool correction;
};

TEST_F(VehicleRecordTest, EverySchemaReadsItsRows)
{
    const SchemaCase cases[] = {
        {1, false, false, false, false, false, false, false, false, false},
        {2, false, false, false, false, false, true, false, false, false},
        {5, false, false, false, false, false, true, true, true, true},
        {6, false, false, false, false, false, true, true, true, true},
        {13, true, false, false, false, false, true, true, true, true},
        {14, true, false, false, false, false, true, true, true, true},
        {17, true, true, true, true, false, true, true, true, true},
        {18, true, true, true, true, true, true, true, true, true},
        {19, true, true, true, true, true, true, true, true, true},
    };
    for (const SchemaCase& c : cases)
    {
        SCOPED_TRACE(c.schema);
        VehicleRow row;
        row.check = 0;
        row.name = c_truckCp1251;
        // This query is stored ticked, with id 9 and the period 1000 to 2000. It follows the
        // vehicle's own fields, so it is read correctly only if those were consumed exactly.
        row.queries = QueryRecord(3, 1, 9, 1000, 2000, 5, 6, 0);
        row.queryCount = 1;
        // Schema 19 is newer than the one written here. Its additional bytes must be skipped
        // without an error.
        if (c.schema == 19)
            row.unknownTail = FromHex("DE AD BE EF 01");
        // The extra byte is a marker. Reading it next shows that neither too few nor too many
        // bytes were taken.
        const QByteArray bytes = VehicleRecord(c.schema, row) + QByteArray("\x7F", 1);

        CQelMemFile file(bytes, 0);
        CQelArchive ar(&file, CQelArchive::load);
        CGpsRoverInfo v;
        // The trail length is not part of the record. Setting 20 first shows that reading puts
        // back the default of 6.
        v.m_nShowEpochs = 20;
        v.Serialize(ar, nullptr, true);
        EXPECT_EQ(ar.ReadRaw<uint8_t>(), 0x7F);  // the record ends where its bytes end

        EXPECT_EQ(v.m_nCheck, 0);
        EXPECT_EQ(v.m_nID, 4711u);
        EXPECT_EQ(v.m_strPassword, "pass12");
        EXPECT_EQ(v.m_strName, QString::fromUtf8("Грузовик"));
        EXPECT_EQ(v.m_nShowEpochs, 6);
        EXPECT_EQ(v.m_crColor, c.colour ? 0x00FF8040u : 0u);
        EXPECT_EQ(v.m_dwMapParam, c.colour ? 77 : 0);
        // A record without a speed limit gives NaN, which is unequal even to itself and so needs
        // isnan.
        if (c.speed)
            EXPECT_EQ(v.m_dMaxSpeed, 90.5);
        else
            EXPECT_TRUE(std::isnan(v.m_dMaxSpeed));
        EXPECT_EQ(v.m_strComment, c.comment ? "note" : "");
        EXPECT_EQ(v.m_dRunCorrection, c.correction ? 2.5 : 0.0);
        // The stored values differ from the defaults, 60 against 50 here and 0 against 1 for the
        // switches below, so a field that was not read cannot pass as read.
        EXPECT_EQ(v.m_wMinFilPerc, c.fuel ? 60 : 50);
        EXPECT_EQ(v.m_wMinDisPerc, c.fuel ? 180 : 170);
        EXPECT_EQ(v.m_nTankVolume, c.fuel ? 250 : 0);
        EXPECT_EQ(v.m_bDetectFuelBreaks, c.fuel ? 0 : 1);
        EXPECT_EQ(v.m_bTankVolumeAuto, c.fuel ? 0 : 1);
        EXPECT_EQ(v.m_bRoundFills, c.rounding ? 0 : 1);
        EXPECT_EQ(v.m_wRoundFillsUpTo, c.rounding ? 10 : 5);
        EXPECT_EQ(v.m_bDetectDisOnStop, c.disOnStop ? 0 : 1);
        EXPECT_EQ(v.m_nMaxEpochInterval, c.join ? 45 : 20);
        EXPECT_EQ(v.m_nEngineHoursCorrection, c.engine ? 3600 : 0);

        ASSERT_EQ(v.m_aConditions.size(), 1u);
        const CGpsCondition& q = *v.m_aConditions[0];
        EXPECT_EQ(q.m_pParent, &v);
        EXPECT_EQ(q.m_nID, 9u);
        EXPECT_EQ(q.tFrom, CTime32(1000));
        EXPECT_EQ(q.tTo, CTime32(2000));
        EXPECT_EQ(q.m_nCheck, 0);  // stored ticked, read unticked
    }
}

TEST_F(VehicleRecordTest, WritingGivesSchema18Bytes)
{
    VehicleRow row;
    row.check = 1;
    row.name = c_truckCp1251;
    row.queries = QueryRecord(3, 0, 0, 1000, 2000, 5, 6, 0);
    row.queryCount = 1;
    // The expected bytes come from the record helper and not from the vehicle, so an error that
    // reading and writing have in common would still show.
    const QByteArray expected = VehicleRecord(18, row);

    CGpsRoverInfo v;
    v.m_nID = 4711;
    v.m_strPassword = "pass12";
    v.m_strName = QString::fromUtf8("Грузовик");
    v.m_crColor = 0x00FF8040;
    v.m_dwMapParam = 77;
    v.m_dMaxSpeed = 90.5;
    v.m_strComment = "note";
    v.m_dRunCorrection = 2.5;
    v.m_wMinFilPerc = 60;
    v.m_wMinDisPerc = 180;
    v.m_nTankVolume = 250;
    v.m_bDetectFuelBreaks = 0;
    v.m_bTankVolumeAuto = 0;
    v.m_bRoundFills = 0;
    v.m_wRoundFillsUpTo = 10;
    v.m_bDetectDisOnStop = 0;
    v.m_nMaxEpochInterval = 45;
    v.m_nEngineHoursCorrection = 3600;
    v.m_nShowEpochs = 20;  // not stored
    auto q = std::make_unique<CGpsCondition>();
    q->m_nCheck = 0;
    q->bRelative = 0;
    q->tFrom = CTime32(1000);
    q->tTo = CTime32(2000);
    q->nFromBack = 5;
    q->nToBack = 6;
    v.m_aConditions.push_back(std::move(q));

    // The whole record is compared, so the order and width of each field count as well as its
    // value.
    EXPECT_EQ(StoreNode(v), expected);
}

TEST_F(VehicleRecordTest, OlderAndNewerRecordsAreRewrittenAsSchema18)
{
    VehicleRow row;
    row.unknownTail = FromHex("01 02 03");
    CGpsRoverInfo v;
    LoadNode(v, VehicleRecord(19, row));
    // The unknown bytes are not kept: a newer record that is loaded and stored loses them.
    row.unknownTail.clear();
    EXPECT_EQ(StoreNode(v), VehicleRecord(18, row));

    VehicleRow old;
    CGpsRoverInfo w;
    LoadNode(w, VehicleRecord(13, old));
    // Schema 13 lacks these five fields, so writing fills in their defaults. The fuel fields are
    // already part of schema 13 and keep their stored values.
    old.round = 1;
    old.step = 5;
    old.disOnStop = 1;
    old.join = 20;
    old.engineHours = 0;
    EXPECT_EQ(StoreNode(w), VehicleRecord(18, old));
}

TEST_F(VehicleRecordTest, SecondPasswordWinsFromSchema14)
{
    VehicleRow row;
    row.password = "old111";
    row.password2 = "new222";
    CGpsRoverInfo v;
    LoadNode(v, VehicleRecord(14, row));
    EXPECT_EQ(v.m_strPassword, "new222");
    CGpsRoverInfo w;
    // The same two passwords in a schema 13 record: there the first one counts.
    LoadNode(w, VehicleRecord(13, row));
    EXPECT_EQ(w.m_strPassword, "old111");

    // Written back, both copies hold the password that won.
    row.password = "new222";
    row.password2.clear();
    CGpsRoverInfo back;
    LoadNode(back, StoreNode(v));
    EXPECT_EQ(back.m_strPassword, "new222");
    EXPECT_EQ(StoreNode(back).mid(0, 40), VehicleRecord(18, row).mid(0, 40));
}

TEST_F(VehicleRecordTest, ScrambledPasswordNeedingFillersRoundTrips)
{
    // Characters whose scrambled form falls below 32 get a random filler byte; an unchanged
    // password keeps the bytes it was read with.
    CCipherKeys keys = NodeTestKeys();
    // Only this key is changed in the copy of the test keys; the others stay as the fixture set
    // them.
    keys.stringKey = {0x20, 1, 0x20};  // every digit and sign needs a filler
    SetCipherKeys(keys);
    CGpsRoverInfo v;
    v.m_strPassword = QStringLiteral("*+()");
    const QByteArray first = StoreNode(v);
    CGpsRoverInfo back;
    LoadNode(back, first);
    EXPECT_EQ(back.m_strPassword, "*+()");
    EXPECT_EQ(StoreNode(back), first);
    // The byte at offset 16 is the stored length of the password: 4 characters and 4 fillers make
    // 8.
    EXPECT_EQ(first.mid(16, 1), QByteArray(1, char(8)));  // four characters, four fillers
}

TEST_F(VehicleRecordTest, TruncatedRecordsRaise)
{
    VehicleRow row;
    const QByteArray full = VehicleRecord(18, row);
    // The cuts fall inside the first number (3), just before the block length at offset 8 (8), one
    // byte short of the end of that length (11), inside the block (20) and before the very last
    // byte. Each must raise an exception instead of leaving a half-read vehicle that looks valid.
    for (int cut : {3, 8, 11, 20, int(full.size()) - 1})
    {
        CGpsRoverInfo v;
        EXPECT_THROW(LoadNode(v, full.left(cut)), CArchiveException) << cut;
    }
    // A length running past the end of the stream.
    QByteArray longer = full;
    longer[8] = char(0x7F);
    CGpsRoverInfo v;
    EXPECT_THROW(LoadNode(v, longer), CArchiveException);
    // A query count beyond the bytes that remain.
    row.queryCount = 0x10000000;
    CGpsRoverInfo w;
    EXPECT_THROW(LoadNode(w, VehicleRecord(18, row)), CArchiveException);
}

TEST_F(VehicleRecordTest, QuerySchemas)
{
    // Both schemas hold the same fields, so they share one set of checks and are both written back
    // as schema 3.
    for (uint32_t schema : {2u, 3u})
    {
        CGpsCondition q;
        LoadNode(q, QueryRecord(schema, 1, 12, 100, 200, 300, 400, 1));
        EXPECT_EQ(q.m_nID, 12u);
        EXPECT_EQ(q.tFrom, CTime32(100));
        EXPECT_EQ(q.tTo, CTime32(200));
        EXPECT_EQ(q.nFromBack, 300);
        EXPECT_EQ(q.nToBack, 400);
        EXPECT_EQ(q.bRelative, 1);
        EXPECT_EQ(q.m_nCheck, 0);
        // The results of a query are not stored. After loading, the run is 0 and the fuel values
        // are -1, which keeps them apart from a real 0.
        EXPECT_EQ(q.dRun, 0.0);
        EXPECT_EQ(q.nFuelStart, -1);
        EXPECT_EQ(q.nFuelEnd, -1);
        EXPECT_EQ(q.nRefuelled, -1);
        EXPECT_EQ(q.nDrained, -1);
        // The tick was stored as 1 but is read as 0, so the rewritten record holds 0 in its place.
        EXPECT_EQ(StoreNode(q), QueryRecord(3, 0, 12, 100, 200, 300, 400, 1));
    }
    // A longer blob of a newer writer: its front is taken.
    CRecordBytes longer;
    // The block has seven numbers, 28 bytes. The first 24 are the known fields, and the last 4 are
    // passed over.
    longer.U32(1).U32(4).Block(CRecordBytes().U32(5).I32(1).I32(2).I32(3).I32(4).U32(0).U32(0xABCD));
    CGpsCondition q;
    LoadNode(q, longer.Data());
    EXPECT_EQ(q.m_nID, 5u);
    EXPECT_EQ(q.nToBack, 4);
    // A blob shorter than 24 bytes fails.
    CRecordBytes shorter;
    // Five numbers make 20 bytes; the sixth, bRelative, is missing.
    shorter.U32(1).U32(3).Block(CRecordBytes().U32(5).I32(1).I32(2).I32(3).I32(4));
    CGpsCondition r;
    EXPECT_THROW(LoadNode(r, shorter.Data()), CArchiveException);
}

TEST_F(VehicleRecordTest, GroupSchemas)
{
    VehicleRow a, b;
    // Different ids make the order of the two vehicles visible.
    b.id = 4712;
    for (uint32_t schema : {0u, 2u, 3u})
    {
        SCOPED_TRACE(schema);
        CGpsFirmInfo g;
        // Each vehicle carries its own schema, independent of the group's, so 18 and 5 can stand
        // side by side in one group.
        LoadNode(g, GroupRecord(schema, 1, 33, c_garageCp1251, {VehicleRecord(18, a), VehicleRecord(5, b)}));
        EXPECT_EQ(g.m_nID, 33u);
        EXPECT_EQ(g.GetName(), QString::fromUtf8("Гараж 1"));
        ASSERT_EQ(g.m_aRovers.size(), 2u);
        EXPECT_EQ(g.m_aRovers[0]->m_nID, 4711u);
        EXPECT_EQ(g.m_aRovers[1]->m_nID, 4712u);
        EXPECT_EQ(g.m_aRovers[0]->m_pParent, &g);
        EXPECT_EQ(g.m_aRovers[0]->m_nKind, GPSNODE_ROVER);
        EXPECT_EQ(g.m_aRovers[0]->GetFile(), nullptr);  // no-files flag

        VehicleRow bAs18 = b;
        // Schema 5 has none of these fields, so the second vehicle is written with their defaults.
        // What schema 5 does contain, such as the colour and the comment, keeps its stored value.
        bAs18.minFil = 50, bAs18.minDis = 170, bAs18.tank = 0, bAs18.detect = 1, bAs18.autoVolume = 1;
        bAs18.round = 1, bAs18.step = 5, bAs18.disOnStop = 1, bAs18.join = 20, bAs18.engineHours = 0;
        EXPECT_EQ(StoreNode(g),
                  GroupRecord(3, 1, 33, c_garageCp1251, {VehicleRecord(18, a), VehicleRecord(18, bAs18)}));
    }
}

// Tracker records have the same bytes as vehicle records. The kind of the group decides which
// class is created for its members.
TEST_F(VehicleRecordTest, TrackerGroupSchemas)
{
    VehicleRow t;
    t.id = 77;
    for (uint32_t schema : {2u, 3u})
    {
        SCOPED_TRACE(schema);
        CGpsPhoneSet s;
        LoadNode(s, GroupRecord(schema, 0, 8, "Phones", {VehicleRecord(18, t)}));
        EXPECT_EQ(s.m_nKind, GPSNODE_PHONESET);
        EXPECT_EQ(s.m_nID, 8u);
        EXPECT_EQ(s.m_nCheck, 0);
        EXPECT_EQ(s.GetName(), "Phones");
        ASSERT_EQ(s.m_aRovers.size(), 1u);
        EXPECT_EQ(s.m_aRovers[0]->m_nKind, GPSNODE_PHONE);
        // Checks the real class as well as m_nKind, since a plain vehicle with the tracker's kind
        // would pass the line above.
        EXPECT_NE(dynamic_cast<CGpsPhoneInfo*>(s.m_aRovers[0].get()), nullptr);
        EXPECT_EQ(StoreNode(s), GroupRecord(3, 0, 8, "Phones", {VehicleRecord(18, t)}));
    }
}

TEST_F(VehicleRecordTest, FailedMemberIsNotAppended)
{
    VehicleRow a;
    QByteArray bytes = GroupRecord(3, 1, 1, "G", {VehicleRecord(18, a)});
    // The cut takes away the end of the group's single vehicle, so the group's own fields are read
    // before the error occurs.
    bytes.chop(3);
    CGpsFirmInfo g;
    EXPECT_THROW(LoadNode(g, bytes), CArchiveException);
    // A vehicle joins the group only after it has been read completely, so an exception leaves no
    // partly filled member behind.
    EXPECT_TRUE(g.m_aRovers.empty());
}

}  // namespace
