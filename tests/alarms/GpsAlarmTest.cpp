// Alarm and alarm set records and their node behaviour.

#include "AlarmRecords.h"
#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "support/NodeChangeLog.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Checks alarms and alarm sets as stored records and as nodes in memory. The record tests build a
// set's bytes, load them with LoadNode, look at the fields and store the set again. Records are
// nested: a set holds alarms, and an alarm has a common part followed by a part of its own class.
// Damage inside a part stays with that alarm, whose original bytes are kept and written back,
// while a broken outer length or count throws to the caller. The node tests cover creation by kind
// code, references, clearing, copying and the notices sent to an observer.
const QByteArray c_zone("\xc7\xee\xed\xe0");               // "Зона" in Windows-1251
const QByteArray c_button("\xca\xed\xee\xef\xea\xe0");     // "Кнопка"
const QByteArray c_setName("\xd3\xe2\xe5\xe4");            // "Увед"

// Differs from the default channel in address, flag and GUID, so that two channels swapped or read
// at the wrong offset would show.
ChannelFields ShortChannel()
{
    ChannelFields c;
    c.address = "x@y";
    c.enabled = 0;
    c.guid = TestGuidBytes(0xA0);
    return c;
}

// A set with one alarm of every class, current schemas throughout.
QByteArray RichSet()
{
    CommonFields area;
    area.id = 101;
    area.name = c_zone;
    area.color = 0x00336699;
    area.rovers = {5, 7};
    area.channels = {ChannelRecord(ChannelFields()), ChannelRecord(ShortChannel())};
    area.phones = {900};
    CommonFields temp;
    temp.id = 102;
    temp.rovers = {5};
    CommonFields button;
    button.check = 0;
    button.id = 103;
    button.name = c_button;
    button.phones = {900, 901};
    CommonFields unknown;
    unknown.id = 104;
    unknown.name = "x";
    // Code 2 has no class of its own, so this alarm must survive as raw bytes. In its part the
    // space after \x03 ends the escape; without it the letters a, b and c would be taken as more
    // hex digits. The length is 3 bytes plus 4 characters, 7 in all.
    return SetRecord(77, c_setName,
                     {{1, CommonPart(area) + AreaPart({31, 32}, 120, 300)},
                      {3, CommonPart(temp) + TemperaturePart(-5.5f, -20.0f, 14)},
                      {4, CommonPart(button) + ButtonPart()},
                      {2, CommonPart(unknown) + UnknownPart(5, QByteArray("\x01\x02\x03 abc", 7))}});
}

class AlarmRecordTest : public TempDirTest
{
protected:
    QByteArray Log() const { return ReadFileBytes(Path("Orvo.log")); }
};

}  // namespace

TEST_F(AlarmRecordTest, SetWithEveryKindLoadsAndSavesByteForByte)
{
    const QByteArray bytes = RichSet();
    CGpsAlarmSet set;
    EXPECT_EQ(LoadNode(set, bytes), 0);

    EXPECT_EQ(set.m_nID, 77u);
    EXPECT_EQ(set.GetName(), QString::fromUtf8("Увед"));
    ASSERT_EQ(set.GetChildCount(), 4);

    // The cast checks that the kind code in the record chose the right class, not merely that some
    // alarm was made.
    auto* pArea = dynamic_cast<CGpsAreaAlarm*>(set.GetAlarm(0));
    ASSERT_NE(pArea, nullptr);
    EXPECT_EQ(pArea->m_pParent, &set);
    EXPECT_EQ(pArea->m_nID, 101u);
    EXPECT_EQ(pArea->GetName(), QString::fromUtf8("Зона"));
    EXPECT_EQ(pArea->m_crColor, 0x00336699u);
    EXPECT_EQ(pArea->m_aRoverIds, (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(pArea->m_aPhoneIds, (std::vector<uint32_t>{900}));
    EXPECT_EQ(pArea->m_aControlIds, (std::vector<uint32_t>{31, 32}));
    EXPECT_EQ(pArea->m_nSecondsOutside, 120u);
    EXPECT_EQ(pArea->m_nSecondsInside, 300u);
    ASSERT_EQ(pArea->m_aChannels.size(), 2u);
    EXPECT_EQ(pArea->m_aChannels[1]->m_strAddress, "x@y");
    EXPECT_EQ(pArea->m_aChannels[1]->m_nEnabled, 0u);
    // The GUID bytes begin A0 A1 A2 A3, which read as a little-endian number give 0xA3A2A1A0.
    EXPECT_EQ(pArea->m_aChannels[1]->m_guid.Data1, 0xA3A2A1A0u);

    auto* pTemp = dynamic_cast<CGpsTemperatureAlarm*>(set.GetAlarm(1));
    ASSERT_NE(pTemp, nullptr);
    // Exact comparison is sound here, as -5.5 and -20 have exact float values.
    EXPECT_EQ(pTemp->m_fUpper, -5.5f);
    EXPECT_EQ(pTemp->m_fLower, -20.0f);
    EXPECT_EQ(pTemp->m_bySensor, 14);
    // This alarm was stored without a name, so GetName falls back to its id.
    EXPECT_EQ(pTemp->GetName(), "102");

    auto* pButton = dynamic_cast<CGpsButtonAlarm*>(set.GetAlarm(2));
    ASSERT_NE(pButton, nullptr);
    EXPECT_EQ(pButton->m_nCheck, 0);
    EXPECT_EQ(pButton->m_aPhoneIds, (std::vector<uint32_t>{900, 901}));

    auto* pUnknown = dynamic_cast<CGpsUnknownAlarm*>(set.GetAlarm(3));
    ASSERT_NE(pUnknown, nullptr);
    EXPECT_EQ(pUnknown->m_nKind, GPSNODE_UNKNOWNALARM);
    // The code from the file is kept beside the node kind. Without it the alarm could not be
    // written back as kind 2.
    EXPECT_EQ(pUnknown->GetStoredKind(), 2);
    EXPECT_EQ(pUnknown->m_dwPartSchema, 5u);
    EXPECT_EQ(pUnknown->m_baPart, QByteArray("\x01\x02\x03 abc", 7));

    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(set.GetAlarm(i)->IsDamaged());
    // Equality holds because the input already uses the current schemas; older ones are rewritten
    // on store, as the schema tests below show.
    EXPECT_EQ(StoreNode(set), bytes);
}

TEST_F(AlarmRecordTest, ButtonAlarmEndsWithBareSchema)
{
    CGpsAlarmSet set;
    set.m_nID = 3;
    auto pButton = std::make_unique<CGpsButtonAlarm>();
    pButton->m_nID = 9;
    set.m_aAlarms.push_back(std::move(pButton));
    CommonFields common;
    common.id = 9;
    // A button alarm has no fields of its own: after the common part comes the schema number 1,
    // with neither a length word nor a body.
    EXPECT_EQ(StoreNode(set), SetRecord(3, "", {{4, CommonPart(common) + CBytes().U32(1).Data()}}));
}

TEST_F(AlarmRecordTest, CommonSchemaOneHasNoTrackersAndIsWrittenAsSchemaTwo)
{
    CommonFields old;
    old.schema = 1;
    old.id = 8;
    old.rovers = {4};
    old.channelVersion = 1;
    old.channels = {ChannelRecord(ChannelFields(), 1)};
    CGpsAlarmSet set;
    // Loading older data must leave the alarm undamaged; fields that the old schema lacks get
    // empty or zero values.
    LoadNode(set, SetRecord(1, "s", {{4, CommonPart(old) + ButtonPart()}}));
    ASSERT_EQ(set.GetChildCount(), 1);
    CGpsAbstractAlarm* pAlarm = set.GetAlarm(0);
    EXPECT_FALSE(pAlarm->IsDamaged());
    EXPECT_TRUE(pAlarm->m_aPhoneIds.empty());
    ASSERT_EQ(pAlarm->m_aChannels.size(), 1u);
    EXPECT_EQ(pAlarm->m_aChannels[0]->m_nEnabled, 0u);  // version 1 has no flag
    EXPECT_TRUE(pAlarm->m_aChannels[0]->m_guid.IsNull());

    // Takes over the id and vehicles and changes what an upgrade changes: schema 2, channel
    // version 2, and a channel that now spells out the flag 0 and the zero GUID that loading
    // filled in.
    CommonFields current = old;
    current.schema = 2;
    current.channelVersion = 2;
    ChannelFields upgraded;
    upgraded.enabled = 0;
    upgraded.guid = QByteArray(16, '\0');
    current.channels = {ChannelRecord(upgraded, 2)};
    EXPECT_EQ(StoreNode(set), SetRecord(1, "s", {{4, CommonPart(current) + ButtonPart()}}));
}

TEST_F(AlarmRecordTest, TemperatureSchemas)
{
    // The first case has no sensor, so the class default 12 must stand. The second brings its own
    // sensor, 19, and a lower bound of -18, which must keep its sign. The third is already in the
    // current form.
    struct Case
    {
        QByteArray part;
        float fUpper, fLower;
        uint8_t bySensor;
    } cases[] = {
        {OldTemperaturePart(1, 25, 18), 25.0f, 18.0f, 12},
        {OldTemperaturePart(2, 25, -18, 19), 25.0f, -18.0f, 19},
        {TemperaturePart(30.25f, 4.5f, 13), 30.25f, 4.5f, 13},
    };
    for (const Case& c : cases)
    {
        CommonFields common;
        common.id = 5;
        CGpsAlarmSet set;
        LoadNode(set, SetRecord(1, "", {{3, CommonPart(common) + c.part}}));
        auto* pTemp = dynamic_cast<CGpsTemperatureAlarm*>(set.GetAlarm(0));
        ASSERT_NE(pTemp, nullptr);
        EXPECT_EQ(pTemp->m_fUpper, c.fUpper);
        EXPECT_EQ(pTemp->m_fLower, c.fLower);
        EXPECT_EQ(pTemp->m_bySensor, c.bySensor);
        EXPECT_FALSE(pTemp->IsDamaged());
        // Whichever schema was read, the store uses the current one, with the bounds as floats and
        // the sensor written out.
        EXPECT_EQ(StoreNode(set),
                  SetRecord(1, "", {{3, CommonPart(common) + TemperaturePart(c.fUpper, c.fLower, c.bySensor)}}));
    }
}

TEST_F(AlarmRecordTest, BytesAfterTheKnownFieldsAreSkipped)
{
    CommonFields first;
    first.id = 1;
    // Extra bytes are put at three depths: in a channel, in the common part and in the area part.
    // Each level has to be left by its announced length, or the next one would start in the middle
    // of the extra bytes.
    first.rovers = {3};
    first.extra = "future fields";
    ChannelFields longer;
    longer.extra = QByteArray(250, 'z');  // skipped as 100, 100 and 50 bytes
    first.channels = {ChannelRecord(longer), ChannelRecord(ShortChannel())};
    CommonFields second;
    second.id = 2;
    CGpsAlarmSet set;
    EXPECT_EQ(LoadNode(set, SetRecord(1, "", {{1, CommonPart(first) + AreaPart({6}, 60, 90, "more")},
                                              {4, CommonPart(second) + ButtonPart()}})),
              0);
    ASSERT_EQ(set.GetChildCount(), 2);
    auto* pArea = dynamic_cast<CGpsAreaAlarm*>(set.GetAlarm(0));
    ASSERT_NE(pArea, nullptr);
    EXPECT_FALSE(pArea->IsDamaged());
    EXPECT_EQ(pArea->m_aRoverIds, (std::vector<uint32_t>{3}));
    ASSERT_EQ(pArea->m_aChannels.size(), 2u);
    EXPECT_EQ(pArea->m_aChannels[0]->m_strAddress, "a@b.ru");
    // The second channel follows the 250 extra bytes of the first, so a correct address shows that
    // exactly those were skipped.
    EXPECT_EQ(pArea->m_aChannels[1]->m_strAddress, "x@y");
    EXPECT_EQ(pArea->m_aControlIds, (std::vector<uint32_t>{6}));
    EXPECT_EQ(pArea->m_nSecondsInside, 90u);
    // The second alarm follows the extra bytes of the area part, and its id shows that the reader
    // was back in step.
    EXPECT_EQ(set.GetAlarm(1)->m_nID, 2u);
}

TEST_F(AlarmRecordTest, DamagedCommonBodyIsKeptAndWrittenBackUnchanged)
{
    // Three vehicle ids announced, the body ends after the first.
    const QByteArray cutBody = CBytes().U32(55).Text("cut").U32(0xFF).U32(3).U32(5).Data();
    // The block's length is true to the shortened body. The fault therefore lies inside the level,
    // and the reader still knows where the area part begins.
    const QByteArray damaged = CBytes().U32(1).U32(2).Block(CBytes().Bytes(cutBody)).Data() + AreaPart({9}, 60, 60);
    CommonFields next;
    next.id = 56;
    next.name = "next";
    next.rovers = {5};
    const QByteArray bytes =
        SetRecord(4, "s", {{1, damaged}, {4, CommonPart(next) + ButtonPart()}});

    CGpsAlarmSet set;
    EXPECT_EQ(LoadNode(set, bytes), 0);
    ASSERT_EQ(set.GetChildCount(), 2);
    CGpsAbstractAlarm* pBad = set.GetAlarm(0);
    EXPECT_TRUE(pBad->IsDamaged());
    // The id 55 and the name "cut" could be read before the data ran out, yet they are cleared: a
    // damaged level shows none of its fields, and the name falls back to the id 0.
    EXPECT_EQ(pBad->m_nID, 0u);
    EXPECT_TRUE(pBad->m_strName.isEmpty());
    EXPECT_TRUE(pBad->m_aRoverIds.empty());
    EXPECT_EQ(pBad->GetName(), "0");
    // The class part after the damaged body is read as usual.
    EXPECT_EQ(static_cast<CGpsAreaAlarm*>(pBad)->m_aControlIds, (std::vector<uint32_t>{9}));

    // The neighbour must not suffer from the damage: it loads in full.
    CGpsAbstractAlarm* pNext = set.GetAlarm(1);
    EXPECT_FALSE(pNext->IsDamaged());
    EXPECT_EQ(pNext->GetName(), "next");
    EXPECT_EQ(pNext->m_aRoverIds, (std::vector<uint32_t>{5}));

    EXPECT_TRUE(Log().contains("CGpsAbstractAlarm: Archive exception\r\n"));
    // The cleared fields do not reach the file. For the damaged level the kept bytes are stored,
    // so loading and saving loses nothing.
    EXPECT_EQ(StoreNode(set), bytes);

    // Edited on a page, the alarm is written as edited, and reads back so.
    pBad->m_nID = 77;
    pBad->m_strName = QStringLiteral("mended");
    // Needed after editing: as long as a level is kept, its old bytes are what is stored, and the
    // new id and name would be lost.
    pBad->DropKeptLevels();
    EXPECT_FALSE(pBad->IsDamaged());
    CGpsAlarmSet again;
    EXPECT_EQ(LoadNode(again, StoreNode(set)), 0);
    ASSERT_EQ(again.GetChildCount(), 2);
    EXPECT_FALSE(again.GetAlarm(0)->IsDamaged());
    EXPECT_EQ(again.GetAlarm(0)->m_nID, 77u);
    EXPECT_EQ(again.GetAlarm(0)->GetName(), "mended");
    // The area part was sound all along, so its control id outlives the damage and the mending of
    // the common part.
    EXPECT_EQ(static_cast<CGpsAreaAlarm*>(again.GetAlarm(0))->m_aControlIds, (std::vector<uint32_t>{9}));
}

TEST_F(AlarmRecordTest, DamagedChannelRecordDamagesItsAlarm)
{
    // The channel's address announces 4000 bytes that the body does not hold.
    const QByteArray badChannel = CBytes().U32(30).U8(1).U8(0xFF).U16(4000).Bytes("abc").Data();
    CommonFields fields;
    fields.id = 12;
    fields.channels = {badChannel};
    const QByteArray bytes = SetRecord(4, "s", {{4, CommonPart(fields) + ButtonPart()}});
    CGpsAlarmSet set;
    LoadNode(set, bytes);
    ASSERT_EQ(set.GetChildCount(), 1);
    EXPECT_TRUE(set.GetAlarm(0)->IsDamaged());
    // Channels are part of the common level, so one bad channel marks that whole level as damaged
    // and leaves no channels behind. The bytes of the level are kept as a whole.
    EXPECT_TRUE(set.GetAlarm(0)->m_aChannels.empty());
    EXPECT_EQ(StoreNode(set), bytes);
}

TEST_F(AlarmRecordTest, DamagedClassPartsAreKeptAndWrittenBackUnchanged)
{
    CommonFields common;
    common.id = 21;
    common.rovers = {1};
    struct Case
    {
        uint16_t wKind;
        QByteArray part;
        const char* szLog;
    } cases[] = {
        // Five control ids announced, one present.
        {1, CBytes().U32(1).Block(CBytes().U32(5).U32(7)).Data(), "CGpsAreaAlarm: ArchiveException\r\n"},
        // The lower bound is missing.
        {3, CBytes().U32(3).Block(CBytes().F32(30.0f)).Data(), "CGpsTemperatureAlarm: ArchiveException\r\n"},
    };
    for (const Case& c : cases)
    {
        // The common part is sound in both cases; the class part has a correct length and too
        // little inside.
        const QByteArray bytes = SetRecord(2, "", {{c.wKind, CommonPart(common) + c.part}});
        CGpsAlarmSet set;
        EXPECT_EQ(LoadNode(set, bytes), 0);
        CGpsAbstractAlarm* pAlarm = set.GetAlarm(0);
        EXPECT_TRUE(pAlarm->IsDamaged());
        EXPECT_EQ(pAlarm->m_nID, 21u);  // the common part was sound
        // The levels are damaged separately: the id above was read, while the class's own list is
        // empty, with no half-read ids such as 7 left in it.
        if (auto* pArea = dynamic_cast<CGpsAreaAlarm*>(pAlarm))
        {
            EXPECT_TRUE(pArea->m_aControlIds.empty());
        }
        // Both cases write to the same log file, and the class name in the message tells them
        // apart.
        EXPECT_TRUE(Log().contains(c.szLog)) << c.szLog;
        EXPECT_EQ(StoreNode(set), bytes);
    }
}

TEST_F(AlarmRecordTest, FaultsOutsideTheAlarmBodiesGoToTheCaller)
{
    CommonFields common;
    common.id = 1;
    // The first two cases are cut from this sound record, so the missing bytes are their sole
    // fault.
    const QByteArray good = SetRecord(1, "s", {{4, CommonPart(common) + ButtonPart()}});
    const QByteArray cases[] = {
        good.left(good.size() - 1),                                // set body shorter than its length
        good.left(10),                                             // set level's length word cut
        CBytes().U32(1).U32(1).Block(CBytes().U32(1).Text("s").U32(0x10000000)).Data(),  // alarm count beyond the data
        // The alarm's length word says more than the set body holds.
        SetRecord(1, "s", {{4, CBytes().U32(1).U32(2).U32(1000).U32(0).Data()}}),
        // The unknown part's length is past the end.
        SetRecord(1, "s", {{9, CommonPart(common) + CBytes().U32(1).U32(0xFFFFFF00).Data()}}),
    };
    for (const QByteArray& bytes : cases)
    {
        CGpsAlarmSet set;
        // When an outer length or count is wrong, the start of the next record is unknown and
        // nothing can be kept, so the load as a whole fails. The exception must be a
        // CArchiveException: a failed allocation for the count 0x10000000 would not pass.
        EXPECT_THROW(LoadNode(set, bytes), CArchiveException);
    }
}

TEST(AlarmNodeTest, CreateAlarmByKind)
{
    // Codes 0, 2 and 77 have no class and become unknown alarms. Their m_nKindCode is 0, while
    // GetStoredKind still returns the code given, so 77 would be stored as 77.
    struct Case
    {
        uint16_t wCode;
        GpsNodeKind kind;
        uint32_t nKindCode;
    } cases[] = {
        {0, GPSNODE_UNKNOWNALARM, 0},     {1, GPSNODE_AREAALARM, 1},   {2, GPSNODE_UNKNOWNALARM, 0},
        {3, GPSNODE_TEMPERATUREALARM, 3}, {4, GPSNODE_BUTTONALARM, 4}, {77, GPSNODE_UNKNOWNALARM, 0},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<CGpsAbstractAlarm> p = CreateAlarmByKind(c.wCode);
        EXPECT_EQ(p->m_nKind, c.kind) << c.wCode;
        EXPECT_EQ(p->m_nKindCode, c.nKindCode);
        EXPECT_EQ(p->GetStoredKind(), c.wCode);
        EXPECT_EQ(p->m_nImage, 17);
        EXPECT_EQ(p->m_nCheck, 1);
        EXPECT_EQ(p->m_nID, 0u);
    }
    // The starting values of new alarms. GpsAlarmDbTest.cpp expects the same numbers in its stored
    // records, so a changed default has to be changed there too.
    CGpsAreaAlarm area;
    EXPECT_EQ(area.m_nSecondsOutside, 60u);
    EXPECT_EQ(area.m_nSecondsInside, 60u);
    CGpsTemperatureAlarm temp;
    EXPECT_EQ(temp.m_fUpper, 23.0f);
    EXPECT_EQ(temp.m_fLower, 20.0f);
    EXPECT_EQ(temp.m_bySensor, 12);
}

TEST(AlarmNodeTest, RefersTo)
{
    // Each list holds a different id, so a hit shows that the right list was searched: vehicle 2
    // is not found although phone 2 is.
    CGpsAreaAlarm area;
    area.m_aRoverIds = {1};
    area.m_aPhoneIds = {2};
    area.m_aControlIds = {3};
    // A temperature alarm has no control list. Asking it for control area 1 must give false even
    // though 1 is among its vehicles.
    CGpsTemperatureAlarm temp;
    temp.m_aRoverIds = {1};
    struct Case
    {
        const CGpsAbstractAlarm* pAlarm;
        GpsNodeKind kind;
        uint32_t nId;
        bool bRefers;
    } cases[] = {
        {&area, GPSNODE_ROVER, 1, true},     {&area, GPSNODE_ROVER, 2, false},  {&area, GPSNODE_PHONE, 2, true},
        {&area, GPSNODE_PHONE, 1, false},    {&area, GPSNODE_CTRLPT, 3, true},  {&area, GPSNODE_CTRLAREA, 3, true},
        {&area, GPSNODE_ROUTE, 3, false},    {&area, GPSNODE_FIRM, 1, false},   {&temp, GPSNODE_ROVER, 1, true},
        {&temp, GPSNODE_CTRLAREA, 1, false},
    };
    // Control points and control areas share one id list, so id 3 matches for either kind; a route
    // does not count as a control.
    for (const Case& c : cases)
        EXPECT_EQ(c.pAlarm->RefersTo(c.kind, c.nId), c.bRefers) << c.kind << " " << c.nId;
}

TEST(AlarmNodeTest, ClearKeepsWhatTheClassKeeps)
{
    CGpsAreaAlarm area;
    area.m_nID = 5;
    area.m_strName = "a";
    area.m_crColor = 0x123456;
    area.m_aRoverIds = {1};
    area.m_aPhoneIds = {2};
    area.m_aControlIds = {3};
    area.m_nSecondsOutside = 600;
    area.m_nSecondsInside = 1200;
    area.m_aChannels.push_back(std::make_unique<CAlarmChannel>());
    // Empties the common fields and the id lists but leaves the two times and the kind code. Code
    // that reuses a cleared area alarm must set the times itself if it needs the defaults back.
    area.Clear();
    EXPECT_EQ(area.m_nID, 0u);
    EXPECT_TRUE(area.m_strName.isEmpty());
    EXPECT_EQ(area.m_crColor, 0u);
    EXPECT_TRUE(area.m_aRoverIds.empty() && area.m_aPhoneIds.empty() && area.m_aControlIds.empty());
    EXPECT_TRUE(area.m_aChannels.empty());
    EXPECT_EQ(area.m_nSecondsOutside, 600u);
    EXPECT_EQ(area.m_nSecondsInside, 1200u);
    EXPECT_EQ(area.m_nKindCode, 1u);

    CGpsUnknownAlarm unknown(6);
    unknown.m_dwPartSchema = 2;
    unknown.m_baPart = "abc";
    unknown.Clear();
    EXPECT_EQ(unknown.m_dwPartSchema, 0u);
    EXPECT_TRUE(unknown.m_baPart.isEmpty());
    // The stored kind says what the record is and comes from the constructor, so clearing the
    // contents does not touch it.
    EXPECT_EQ(unknown.GetStoredKind(), 6);
}

TEST(AlarmNodeTest, CloneCopiesChannelsButNotFlags)
{
    CGpsAlarmSet parent;
    CGpsTemperatureAlarm temp;
    temp.m_nID = 40;
    temp.m_nCheck = 0;
    // A flag that the copy must not inherit: it records a change to this node, and the copy starts
    // with none.
    temp.m_wFlags = NODEFLAG_ADDED;
    temp.m_fLower = -3.0f;
    temp.m_aPhoneIds = {8};
    auto pChannel = std::make_unique<CAlarmChannel>();
    pChannel->m_strAddress = "q@w.ru";
    pChannel->m_nEnabled = 1;
    temp.m_aChannels.push_back(std::move(pChannel));

    // The parent is the one passed in, not that of the source, which has none here.
    std::unique_ptr<CGpsAbstractAlarm> pClone = temp.CloneAlarm(nullptr, &parent);
    auto* pCopy = dynamic_cast<CGpsTemperatureAlarm*>(pClone.get());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->m_pParent, &parent);
    EXPECT_EQ(pCopy->m_nID, 40u);
    EXPECT_EQ(pCopy->m_nCheck, 0);
    EXPECT_EQ(pCopy->m_wFlags, 0);
    EXPECT_EQ(pCopy->m_fLower, -3.0f);
    EXPECT_EQ(pCopy->m_aPhoneIds, (std::vector<uint32_t>{8}));
    ASSERT_EQ(pCopy->m_aChannels.size(), 1u);
    // The alarm owns its channels, so the copy needs channels of its own. The test clears the
    // copy's list below, and the source must not lose its channel through that.
    EXPECT_NE(pCopy->m_aChannels[0].get(), temp.m_aChannels[0].get());
    EXPECT_EQ(pCopy->m_aChannels[0]->m_strAddress, "q@w.ru");

    // An edited copy written back replaces the channels.
    pCopy->m_aChannels.clear();
    pCopy->m_strName = "edited";
    temp = *pCopy;
    EXPECT_EQ(temp.m_strName, "edited");
    EXPECT_TRUE(temp.m_aChannels.empty());
    // Assignment takes over contents but not flags: the copy's flags are 0, and the target still
    // counts as added.
    EXPECT_EQ(temp.m_wFlags, NODEFLAG_ADDED);
}

// Cloning a set copies its own fields and leaves its alarms behind; a caller that needs them has
// to copy them one by one. IsSame still holds, so it does not depend on the alarms.
TEST(AlarmNodeTest, SetCloneHasNoAlarms)
{
    CGpsAlarmSet set;
    set.m_nID = 12;
    set.m_strName = "n";
    set.m_nCheck = 0;
    set.m_aAlarms.push_back(std::make_unique<CGpsButtonAlarm>());
    auto* pOwner = reinterpret_cast<IGpsNodeDb*>(0x1000);
    CGpsAlarmSet parent;
    std::unique_ptr<CGpsNode> pNode = set.Clone(pOwner, &parent);
    auto* pCopy = static_cast<CGpsAlarmSet*>(pNode.get());
    EXPECT_EQ(pCopy->m_nKind, GPSNODE_ALARMSET);
    EXPECT_EQ(pCopy->m_nID, 12u);
    EXPECT_EQ(pCopy->m_strName, "n");
    EXPECT_EQ(pCopy->m_nCheck, 0);
    EXPECT_EQ(pCopy->m_pOwner, pOwner);
    EXPECT_EQ(pCopy->m_pParent, &parent);
    EXPECT_EQ(pCopy->GetChildCount(), 0);
    EXPECT_TRUE(pCopy->IsSame(&set));

    CGpsAlarmSet unnamed;
    // Unlike an alarm, a set without a name does not fall back to its id.
    EXPECT_EQ(unnamed.GetName(), "");
    // The set has one alarm, so index 1 is the first past the end.
    EXPECT_THROW(set.GetChild(1), std::invalid_argument);
    EXPECT_THROW(set.GetChild(-1), std::invalid_argument);
}

TEST(AlarmNodeTest, SetAddsAndRemovesAlarmsAndTellsTheObserver)
{
    CNodeChangeLog log;
    CObservedNodeDb db(&log);
    CGpsAlarmSet set;
    set.m_strName = "set";

    // Lives on the stack, so the set cannot take it over and must add a copy. The checks below
    // confirm this by address, parent and flag.
    CGpsButtonAlarm source;
    source.m_nID = 57;
    set.AddChild(&source, &db);
    ASSERT_EQ(set.GetChildCount(), 1);
    CGpsAbstractAlarm* pAdded = set.GetAlarm(0);
    EXPECT_NE(pAdded, &source);
    EXPECT_EQ(pAdded->m_pParent, &set);
    EXPECT_EQ(pAdded->m_wFlags, NODEFLAG_ADDED);

    set.AddChild(&set, &db);  // no alarm: ignored
    EXPECT_EQ(set.GetChildCount(), 1);

    set.RemoveChild(0, &db);
    EXPECT_EQ(set.GetChildCount(), 0);
    // Tests the single bit, since the set may carry other flags as well.
    EXPECT_TRUE(set.m_wFlags & NODEFLAG_CHILD_REMOVED);
    // Each line holds the set's name and the alarm's, where 57 is the id standing in for a missing
    // name. The ignored AddChild left no line. For the removal to be logged with its name, the
    // observer has to be told while the alarm can still be read.
    EXPECT_EQ(log.lines, (QStringList{"add set/57", "remove set/57"}));
}
