// The alarm database: building it from a tracking database and the "alarm.bin" layout.

#include "AlarmRecords.h"
#include "alarms/GpsAlarmDb.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Checks the alarm database by comparing stored bytes with bytes put together by hand. A database
// is filled by BuildFromDb from a fake tracking database, or by LoadDb from raw bytes, and StoreDb
// gives back its stored form. The layout under test is a version word, the name, 16 GUID bytes,
// then four counted lists in fixed order: alarm sets, vehicles, controls, phones. Version 1 ends
// before the phones. The fake tracking database also serves as the node factory when loading, so
// vehicles, controls and phones come back as CFakeNode and can be inspected.
QByteArray GuidBytes()
{
    return FromHex("00112233445566778899aabbccddeeff");
}

// Copies the bytes as they lie in memory, so on a little-endian machine 00 11 22 33 becomes Data1
// = 0x33221100. NameFallsBackToTheGuidText shows the effect.
GUID TestGuid()
{
    GUID g;
    std::memcpy(&g, GuidBytes().constData(), 16);
    return g;
}

// Closes the archive before taking the data, so that the bytes returned are those of a finished
// file.
QByteArray StoreDb(CGpsAlarmDb& db)
{
    CQelMemFile file(1024);
    CQelArchive ar(&file, CQelArchive::store);
    db.Serialize(ar);
    ar.Close();
    return file.GetData();
}

// Lets archive exceptions pass to the caller, which DamagedFilesRaise depends on.
void LoadDb(CGpsAlarmDb& db, const QByteArray& bytes, IAlarmNodeFactory* pFactory)
{
    CQelMemFile file(bytes, 0);
    CQelArchive ar(&file, CQelArchive::load);
    db.Serialize(ar, pFactory);
}

// A control record of the file: its length, then the u16 kind and the control's record.
QByteArray ControlRecord(uint16_t wKind, uint32_t nId, const QByteArray& payload)
{
    // The kind lies inside the block, so the length counts its two bytes as well. A reader that
    // does not know the kind can therefore step over the whole record.
    return CBytes().Block(CBytes().U16(wKind).Bytes(CFakeNode::Record(nId, payload))).Data();
}

class AlarmDbTest : public TempDirTest
{
protected:
    CFakeTrackingDb m_db;
};

}  // namespace

TEST_F(AlarmDbTest, EmptyDatabaseGivesTheMinimalFile)
{
    m_db.m_strName = QStringLiteral("park");
    m_db.m_guid = TestGuid();
    CGpsAlarmDb alarmDb;
    alarmDb.BuildFromDb(&m_db);
    const QByteArray bytes = StoreDb(alarmDb);
    EXPECT_EQ(bytes, CBytes().U32(2).Text("park").Bytes(GuidBytes()).U32(0).U32(0).U32(0).U32(0).Data());
    // 36 is the version word (4), the GUID (16) and four zero counts (4 * 4); then come one length
    // byte and the four letters of "park".
    EXPECT_EQ(bytes.size(), 36 + 1 + 4);
}

TEST_F(AlarmDbTest, BuiltFromASmallDatabaseWithEveryObjectOnce)
{
    m_db.m_strName = QStringLiteral("fleet");
    m_db.m_guid = TestGuid();
    // An address with no object behind it; the test just compares it with the owner that the
    // copies received.
    auto* pOwner = reinterpret_cast<IGpsNodeDb*>(0x2000);
    m_db.m_pNodeDb = pOwner;
    // Added out of order on purpose. The file must list vehicles 5 and 7, and leave out 9, which
    // is named by the damaged alarm alone.
    m_db.AddRover(9, "nine");
    m_db.AddRover(5, "five");
    m_db.AddRover(7, "seven");
    m_db.AddPhone(900, "p900");
    m_db.AddPhone(901, "p901");
    m_db.AddControl(GPSNODE_CTRLPT, 31, "pt31");
    m_db.AddControl(GPSNODE_CTRLAREA, 32, "area32");
    m_db.AddControl(GPSNODE_CTRLPT, 33, "pt33");

    CGpsAlarmSet* pFirst = m_db.AddSet(1, "first");
    auto pArea = std::make_unique<CGpsAreaAlarm>();
    pArea->m_nID = 11;
    pArea->m_aRoverIds = {5, 404};  // 404: no such vehicle
    pArea->m_aPhoneIds = {900};
    // The file lists these as 32, 31: the order in which alarms first name them, not the order of
    // ids or of AddControl. 999 has no object and so adds no control record, but it stays in the
    // alarm's own id list, as 404 does among the vehicles.
    pArea->m_aControlIds = {32, 31, 999};
    auto pChannel = std::make_unique<CAlarmChannel>();
    pChannel->m_strAddress = "a@b.ru";
    pChannel->m_nEnabled = 1;
    std::memcpy(&pChannel->m_guid, TestGuidBytes(0x10).constData(), 16);
    // Its registration got no answer: the service's file holds it as any other channel.
    pChannel->m_eUnsettled = CAlarmChannel::unsettledAdd;
    // Stays valid after the moves below, because they hand over ownership without moving the
    // channel itself. It is used at the end to see that building left the source channel
    // unsettled.
    const CAlarmChannel* pUnsettled = pChannel.get();
    pArea->m_aChannels.push_back(std::move(pChannel));
    pFirst->m_aAlarms.push_back(std::move(pArea));
    auto pButton = std::make_unique<CGpsButtonAlarm>();
    pButton->m_nID = 12;
    pButton->m_aRoverIds = {7, 5};
    pButton->m_aPhoneIds = {901, 900};
    pFirst->m_aAlarms.push_back(std::move(pButton));

    CGpsAlarmSet* pSecond = m_db.AddSet(2, "second");
    auto pDamaged = std::make_unique<CGpsAreaAlarm>();
    pDamaged->m_aRoverIds = {9};
    pDamaged->m_aControlIds = {33};
    // A kept level is what makes an alarm damaged. BuildFromDb must drop this alarm, and with it
    // vehicle 9 and control 33, which nothing else refers to.
    pDamaged->m_keptCommon = CGpsAbstractAlarm::CKeptLevel{true, 2, "junk"};
    pSecond->m_aAlarms.push_back(std::move(pDamaged));
    auto pTemp = std::make_unique<CGpsTemperatureAlarm>();
    pTemp->m_nID = 13;
    pTemp->m_aRoverIds = {7, 5};
    pSecond->m_aAlarms.push_back(std::move(pTemp));
    m_db.AddSet(3, "empty");

    CGpsAlarmDb alarmDb;
    alarmDb.BuildFromDb(&m_db);
    EXPECT_EQ(alarmDb.m_nKind, GPSNODE_ALARMDB);
    EXPECT_EQ(alarmDb.GetName(), "fleet");
    ASSERT_EQ(alarmDb.GetChildCount(), 3);
    EXPECT_EQ(static_cast<CGpsAlarmSet*>(alarmDb.GetChild(0))->m_pOwner, pOwner);
    // A copied set has no parent node, while the alarms inside it point to the copy and not to the
    // set in the tracking database.
    EXPECT_EQ(alarmDb.GetChild(0)->m_pParent, nullptr);
    EXPECT_EQ(static_cast<CGpsAlarmSet*>(alarmDb.GetChild(1))->GetChildCount(), 1);  // the damaged one is out
    EXPECT_EQ(static_cast<CGpsAlarmSet*>(alarmDb.GetChild(1))->GetAlarm(0)->m_pParent, alarmDb.GetChild(1));
    ASSERT_EQ(alarmDb.m_Rovers.size(), 2u);
    EXPECT_EQ(static_cast<CFakeNode*>(alarmDb.m_Rovers[0].get())->m_pCloneOwner, pOwner);
    EXPECT_EQ(pSecond->GetChildCount(), 2);  // the tracking database keeps it
    EXPECT_TRUE(ReadFileBytes(Path("Orvo.log")).contains("CGpsAlarmDb: damaged alarm"));

    CommonFields area;
    area.id = 11;
    area.rovers = {5, 404};
    area.phones = {900};
    // The default ChannelFields equal the channel built above. The record has no trace of the
    // unsettled registration.
    area.channels = {ChannelRecord(ChannelFields())};
    CommonFields button;
    button.id = 12;
    button.rovers = {7, 5};
    button.phones = {901, 900};
    CommonFields temp;
    temp.id = 13;
    temp.rovers = {7, 5};
    // Alarm kinds are 1 for area, 3 for temperature and 4 for button; control kinds are 7 for area
    // and 5 for point. The 60, 60 and 23, 20, 12 are class defaults, since the test sets none of
    // them. Vehicle 5 and phone 900 are named by several alarms but have one record each.
    const QByteArray expected =
        CBytes()
            .U32(2)
            .Text("fleet")
            .Bytes(GuidBytes())
            .U32(3)
            .Bytes(SetRecord(1, "first", {{1, CommonPart(area) + AreaPart({32, 31, 999}, 60, 60)},
                                          {4, CommonPart(button) + ButtonPart()}}))
            .Bytes(SetRecord(2, "second", {{3, CommonPart(temp) + TemperaturePart(23.0f, 20.0f, 12)}}))
            .Bytes(SetRecord(3, "empty", {}))
            .U32(2)
            .Bytes(CFakeNode::Record(5, "five"))
            .Bytes(CFakeNode::Record(7, "seven"))
            .U32(2)
            .Bytes(ControlRecord(7, 32, "area32"))
            .Bytes(ControlRecord(5, 31, "pt31"))
            .U32(2)
            .Bytes(CFakeNode::Record(900, "p900"))
            .Bytes(CFakeNode::Record(901, "p901"))
            .Data();
    EXPECT_EQ(StoreDb(alarmDb), expected);
    EXPECT_EQ(pUnsettled->m_eUnsettled, CAlarmChannel::unsettledAdd);

    // Building again starts afresh.
    alarmDb.BuildFromDb(&m_db);
    // Sets left over from the first build would raise the set count from 3 to 6.
    EXPECT_EQ(StoreDb(alarmDb), expected);
}

TEST_F(AlarmDbTest, NameFallsBackToTheGuidText)
{
    CGpsAlarmDb alarmDb;
    alarmDb.m_guid = TestGuid();
    // With no name set, the GUID is printed instead. Its first three fields are numbers and come
    // out byte-reversed; the last eight bytes keep their order.
    EXPECT_EQ(alarmDb.GetName(), "{33221100-5544-7766-8899-AABBCCDDEEFF}");
    EXPECT_EQ(alarmDb.Clone(nullptr, nullptr), nullptr);
    EXPECT_THROW(alarmDb.GetChild(0), std::invalid_argument);
}

TEST_F(AlarmDbTest, ReadsBothVersionsAndSkipsUnknownControls)
{
    CommonFields button;
    button.id = 4;
    // The part common to both versions; the version word goes before it and, for version 2, the
    // phone list after it.
    const QByteArray body = CBytes()
                                .Text("n")
                                .Bytes(GuidBytes())
                                .U32(1)
                                .Bytes(SetRecord(8, "s", {{4, CommonPart(button) + ButtonPart()}}))
                                .U32(1)
                                .Bytes(CFakeNode::Record(5, "five"))
                                .U32(3)
                                .Bytes(ControlRecord(6, 1, "route-ish"))  // no control kind: skipped
                                .Bytes(ControlRecord(7, 32, "area32"))
                                .Bytes(ControlRecord(5, 31, "pt31"))
                                .Data();
    const QByteArray phones = CBytes().U32(1).Bytes(CFakeNode::Record(900, "p900")).Data();

    CGpsAlarmDb v2;
    LoadDb(v2, CBytes().U32(2).Data() + body + phones, &m_db);
    ASSERT_EQ(v2.GetChildCount(), 1);
    EXPECT_EQ(static_cast<CGpsAlarmSet*>(v2.GetChild(0))->GetAlarm(0)->m_nID, 4u);
    ASSERT_EQ(v2.m_Rovers.size(), 1u);
    EXPECT_EQ(static_cast<CFakeNode*>(v2.m_Rovers[0].get())->m_payload, "five");
    // Three controls are announced and two kept. That the two after the unknown kind are intact
    // shows that the skip used the record's length.
    ASSERT_EQ(v2.m_Controls.size(), 2u);
    EXPECT_EQ(v2.m_Controls[0]->m_nKind, GPSNODE_CTRLAREA);
    EXPECT_EQ(static_cast<CFakeNode*>(v2.m_Controls[1].get())->m_nID, 31u);
    ASSERT_EQ(v2.m_Phones.size(), 1u);
    EXPECT_EQ(static_cast<CFakeNode*>(v2.m_Phones[0].get())->m_nID, 900u);

    CGpsAlarmDb v1;
    // The same body without a phone list: a reader that looked for phones in version 1 would run
    // past the end and throw.
    LoadDb(v1, CBytes().U32(1).Data() + body, &m_db);
    EXPECT_EQ(v1.m_Controls.size(), 2u);
    EXPECT_TRUE(v1.m_Phones.empty());
}

TEST_F(AlarmDbTest, DamagedFilesRaise)
{
    const QByteArray good = CBytes().U32(2).Text("n").Bytes(GuidBytes()).U32(0).U32(0).U32(0).U32(0).Data();
    // In turn: the last count is one byte short; 0x40000000 sets are announced and none follow;
    // one control of 100 bytes is announced and the data ends there.
    const QByteArray cases[] = {
        good.left(good.size() - 1),
        CBytes().U32(2).Text("n").Bytes(GuidBytes()).U32(0x40000000).Data(),
        CBytes().U32(2).Text("n").Bytes(GuidBytes()).U32(0).U32(0).U32(1).U32(100).Data(),
    };
    for (const QByteArray& bytes : cases)
    {
        CGpsAlarmDb alarmDb;
        EXPECT_THROW(LoadDb(alarmDb, bytes, &m_db), CArchiveException);
    }
}
