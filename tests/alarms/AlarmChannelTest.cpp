// Channel records, the service blob and the switch links.

#include "AlarmRecords.h"
#include "alarms/AlarmChannel.h"
#include "service/ServiceContext.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// The type is left at the class default, which the comparisons below need to be 1. The identifier
// is copied as 16 raw bytes, so its layout in memory has to match the one the records carry.
CAlarmChannel MakeChannel(const QByteArray& address, uint32_t nEnabled = 1)
{
    CAlarmChannel channel;
    channel.m_strAddress = QString::fromLatin1(address);
    channel.m_nEnabled = nEnabled;
    const QByteArray g = TestGuidBytes(0x10);
    std::memcpy(&channel.m_guid, g.constData(), 16);
    return channel;
}

// Serialize both loads and stores, so it needs a channel it may change. The version is passed in
// because the record itself does not hold it. The archive is closed before GetData, so that
// nothing it still holds is missing from the bytes.
QByteArray StoreChannel(CAlarmChannel& channel, uint32_t nVersion)
{
    CQelMemFile file(1024);
    CQelArchive ar(&file, CQelArchive::store);
    channel.Serialize(ar, nVersion);
    ar.Close();
    return file.GetData();
}

// SerializeForServer takes the owner by reference, since loading writes it back; when storing, it
// gets this function's own copy.
QByteArray StoreForServer(CAlarmChannel& channel, uint32_t nOwner)
{
    CQelMemFile file(1024);
    CQelArchive ar(&file, CQelArchive::store);
    channel.SerializeForServer(ar, nOwner);
    ar.Close();
    return file.GetData();
}

// The service blob from its offset table.
QByteArray ServerBlob(uint16_t wType, uint32_t nOwner, const QByteArray& address, uint32_t nEnabled, const QByteArray& guid)
{
    // Unlike a record, the blob has no length in front, keeps 16 bits of the type and places the
    // owner between the type and the address.
    return CBytes().U32(1).U16(wType).U32(nOwner).Str(address).U32(nEnabled).Bytes(guid).Data();
}

// A fresh account frame of command 11 carrying the blob: version 2, command, parameter, two
// empty texts, check, result, an empty message, the time 2000-01-01 00:00 local, the blob with
// its length and an all-zero identifier.
QByteArray AccountFrame(const QByteArray& blob)
{
    struct tm t = {};
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    // With -1 mktime itself decides whether summer time applies. The stamp depends on the time
    // zone of the process, so the same zone must be in force here and when the frame under test is
    // built.
    t.tm_isdst = -1;
    const int32_t stamp = int32_t(mktime(&t));
    return CBytes().U32(2).U32(11).U32(0).Str("").Str("").U32(0).U32(0).Str("").I32(stamp).Block(CBytes().Bytes(blob))
        .Bytes(QByteArray(16, '\0'))
        .Data();
}

// The context holds a signing constant known to the tests, so they can work out the expected hash
// themselves. A test may clear it in m_context; c_key stays as it was.
class SigningKeyTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_context.signKey = c_key;
    }
    const QByteArray c_key = QByteArray("test-signing-16b");
    CServiceContext m_context;
};

}  // namespace

TEST(AlarmChannelTest, RecordLengthFollowsTheAddressForm)
{
    // The length counts the type byte, the address with its prefix and, in version 2 only, 20
    // bytes for the flag and the identifier. Three characters give 1 + (1 + 3) + 20 = 25, or 5 in
    // version 1. The prefix grows from one byte to three at 255 characters, hence the cases on
    // both sides of that step.
    struct Case
    {
        int nAddress;
        uint32_t nVersion;
        uint32_t nLength;
    } cases[] = {
        {3, 2, 25}, {3, 1, 5}, {0, 2, 22}, {254, 2, 1 + 255 + 20}, {255, 2, 1 + 258 + 20}, {255, 1, 1 + 258},
    };
    for (const Case& c : cases)
    {
        CAlarmChannel channel = MakeChannel(QByteArray(c.nAddress, 'm'));
        EXPECT_EQ(channel.GetRecordLength(c.nVersion), c.nLength) << c.nAddress;
        ChannelFields fields;
        fields.address = QByteArray(c.nAddress, 'm');
        const QByteArray expected = ChannelRecord(fields, c.nVersion);
        EXPECT_EQ(StoreChannel(channel, c.nVersion), expected) << c.nAddress;
        // The four bytes of the length field are not counted in the length they hold.
        EXPECT_EQ(expected.size(), 4 + int(c.nLength));
    }
}

TEST(AlarmChannelTest, RecordsOfBothVersionsLoad)
{
    ChannelFields fields;
    fields.type = 1;
    fields.address = "\xe0@b.ru";  // Cyrillic "а" in Windows-1251
    fields.enabled = 1;

    CAlarmChannel v2;
    CQelMemFile f2(ChannelRecord(fields, 2), 0);
    CQelArchive a2(&f2, CQelArchive::load);
    v2.Serialize(a2, 2);
    // Nothing may be left over: a record read short or long would shift every record after it.
    EXPECT_EQ(a2.BytesRemaining(), 0u);
    EXPECT_EQ(v2.m_nType, 1u);
    EXPECT_EQ(v2.m_strAddress, QString::fromUtf8("а@b.ru"));
    EXPECT_EQ(v2.m_nEnabled, 1u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&v2.m_guid), 16), fields.guid);

    CAlarmChannel v1;
    CQelMemFile f1(ChannelRecord(fields, 1), 0);
    CQelArchive a1(&f1, CQelArchive::load);
    v1.Serialize(a1, 1);
    EXPECT_EQ(a1.BytesRemaining(), 0u);
    EXPECT_EQ(v1.m_strAddress, QString::fromUtf8("а@b.ru"));
    // The source fields have the flag set, but a version 1 record has no place for it or for the
    // identifier, so both keep the values of a new channel.
    EXPECT_EQ(v1.m_nEnabled, 0u);
    EXPECT_TRUE(v1.m_guid.IsNull());
}

TEST(AlarmChannelTest, SurplusIsSkippedAndTheNextRecordFollows)
{
    ChannelFields first;
    // The known fields take 1 + 7 + 20 = 28 bytes, so this record's length is 278. The reader must
    // go by that length and not by the fields it knows, or the second load would start inside the
    // filler.
    first.extra = QByteArray(250, '\x7f');
    ChannelFields second;
    second.address = "second@x.ru";
    CQelMemFile file(ChannelRecord(first) + ChannelRecord(second), 0);
    CQelArchive ar(&file, CQelArchive::load);
    CAlarmChannel a, b;
    a.Serialize(ar, 2);
    b.Serialize(ar, 2);
    EXPECT_EQ(a.m_strAddress, "a@b.ru");
    EXPECT_EQ(b.m_strAddress, "second@x.ru");
    EXPECT_EQ(ar.BytesRemaining(), 0u);
}

TEST(AlarmChannelTest, SkipStopsAtTheEndOfTheData)
{
    // The length promises a megabyte that is not there.
    CBytes body;
    // All the known fields are present, so the load itself succeeds; only the surplus that the
    // length announces is absent, and skipping it must end quietly with the data.
    body.U8(1).Text("a@b.ru").U32(1).Bytes(TestGuidBytes(1));
    const QByteArray record = CBytes().U32(1 << 20).Bytes(body.Data()).Data();
    CQelMemFile file(record, 0);
    CQelArchive ar(&file, CQelArchive::load);
    CAlarmChannel channel;
    channel.Serialize(ar, 2);
    EXPECT_EQ(channel.m_strAddress, "a@b.ru");
    EXPECT_EQ(ar.BytesRemaining(), 0u);
}

TEST(AlarmChannelTest, ShortRecordRaises)
{
    ChannelFields fields;
    const QByteArray record = ChannelRecord(fields);
    // The cuts fall inside the length field, right after the type byte, inside the address and one
    // byte before the end of the identifier. Missing fields raise, unlike the missing surplus
    // above.
    for (int n : {2, 5, 9, int(record.size()) - 1})
    {
        CQelMemFile file(record.left(n), 0);
        CQelArchive ar(&file, CQelArchive::load);
        CAlarmChannel channel;
        EXPECT_THROW(channel.Serialize(ar, 2), CArchiveException) << n;
    }
}

// A channel whose registration or deletion got no answer keeps that in its record: the tag and
// the state after the identifier, inside the length, so that readers that do not know them skip
// them as any surplus. A settled channel's record stays as it was, and version 1 has no room.
TEST(AlarmChannelTest, AnUnsettledChannelKeepsItsMarkInsideItsRecord)
{
    const struct
    {
        CAlarmChannel::EUnsettled eState;
        QByteArray extra;
    } cases[] = {
        {CAlarmChannel::settled, QByteArray()},
        {CAlarmChannel::unsettledAdd, CBytes().U32(0x54534E55).U32(1).Data()},
        {CAlarmChannel::unsettledDelete, CBytes().U32(0x54534E55).U32(2).Data()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.eState));
        CAlarmChannel channel = MakeChannel("a@b.ru");
        channel.m_eUnsettled = c.eState;
        ChannelFields fields;
        fields.extra = c.extra;
        const QByteArray record = StoreChannel(channel, 2);
        EXPECT_EQ(record, ChannelRecord(fields, 2));
        // With a mark the eight extra bytes are part of the length: 28 + 8 = 36, in a record of 40
        // bytes.
        EXPECT_EQ(channel.GetRecordLength(2), uint32_t(record.size() - 4));

        // Read back, and followed by another record that starts right after it.
        ChannelFields next;
        next.address = "next@x.ru";
        CQelMemFile file(record + ChannelRecord(next), 0);
        CQelArchive ar(&file, CQelArchive::load);
        CAlarmChannel loaded, following;
        loaded.Serialize(ar, 2);
        following.Serialize(ar, 2);
        EXPECT_EQ(ar.BytesRemaining(), 0u);
        EXPECT_EQ(loaded.m_eUnsettled, c.eState);
        EXPECT_EQ(loaded.m_strAddress, "a@b.ru");
        EXPECT_EQ(following.m_strAddress, "next@x.ru");
        EXPECT_EQ(following.m_eUnsettled, CAlarmChannel::settled);

        // Version 1 records keep no mark.
        ChannelFields v1;
        // The channel still carries its mark here, so this shows that the version 1 writer leaves
        // it out.
        EXPECT_EQ(StoreChannel(channel, 1), ChannelRecord(v1, 1));
    }
    // Surplus of another writer is no mark, nor a tag with a state the program does not know.
    for (const QByteArray& extra : {CBytes().U32(0x54534E55).U32(7).Data(), QByteArray(8, '\x7f'), CBytes().U32(0x54534E55).Data()})
    {
        ChannelFields fields;
        fields.extra = extra;
        CQelMemFile file(ChannelRecord(fields, 2), 0);
        CQelArchive ar(&file, CQelArchive::load);
        CAlarmChannel loaded;
        // The state is set beforehand, so the load must actively reset it; a reader that merely
        // ignored an unknown mark would leave unsettledAdd in place.
        loaded.m_eUnsettled = CAlarmChannel::unsettledAdd;
        loaded.Serialize(ar, 2);
        EXPECT_EQ(loaded.m_eUnsettled, CAlarmChannel::settled) << extra.toHex().toStdString();
        EXPECT_EQ(ar.BytesRemaining(), 0u);
    }
}

TEST(AlarmChannelTest, TypeKeepsItsLowByteInTheRecordAndLow16BitsForTheService)
{
    CAlarmChannel channel = MakeChannel("a@b.ru");
    // The upper half, 0x0005, is lost in both forms. Byte 4 of the record is the first one after
    // the length and holds 0x34, while the blob keeps 0x1234.
    channel.m_nType = 0x00051234;
    EXPECT_EQ(uint8_t(StoreChannel(channel, 2)[4]), 0x34);
    EXPECT_EQ(StoreForServer(channel, 77), ServerBlob(0x1234, 77, "a@b.ru", 1, TestGuidBytes(0x10)));

    CAlarmChannel loaded;
    // Loading has to overwrite this with the owner from the blob.
    uint32_t nOwner = 0;
    CQelMemFile file(ServerBlob(0x1234, 99, "z@z.ru", 0, TestGuidBytes(0x40)), 0);
    CQelArchive ar(&file, CQelArchive::load);
    loaded.SerializeForServer(ar, nOwner);
    EXPECT_EQ(nOwner, 99u);
    EXPECT_EQ(loaded.m_nType, 0x1234u);
    EXPECT_EQ(loaded.m_strAddress, "z@z.ru");
    EXPECT_EQ(loaded.m_nEnabled, 0u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&loaded.m_guid), 16), TestGuidBytes(0x40));
}

TEST_F(SigningKeyTest, SwitchLinksCarryTheSignedFrame)
{
    // Set before any link is made, because both the frame and the expected bytes hold a local time
    // turned into a stamp.
    ScopedTimeZone tz("Europe/Moscow");
    const CAlarmChannel channel = MakeChannel("a@b.ru", 1);
    QString offHash, offFrame, onHash, onFrame;
    ASSERT_TRUE(channel.MakeSwitchLink(offHash, offFrame, 4242, 0, m_context));
    ASSERT_TRUE(channel.MakeSwitchLink(onHash, onFrame, 4242, 1, m_context));
    // The wanted flag is an argument and goes only into the frame; the channel's own flag is
    // untouched by either call.
    EXPECT_EQ(channel.m_nEnabled, 1u);

    // The two frames differ only in the flag inside the blob, which is enough to give each link
    // its own hash.
    const QByteArray offBytes = AccountFrame(ServerBlob(1, 4242, "a@b.ru", 0, TestGuidBytes(0x10)));
    const QByteArray onBytes = AccountFrame(ServerBlob(1, 4242, "a@b.ru", 1, TestGuidBytes(0x10)));
    EXPECT_EQ(offFrame, QString::fromLatin1(offBytes.toHex()));
    EXPECT_EQ(onFrame, QString::fromLatin1(onBytes.toHex()));
    EXPECT_EQ(offFrame.size(), 2 * offBytes.size());
    // The hash covers the raw frame bytes followed by the signing constant, not the hexadecimal
    // text that goes into the link.
    EXPECT_EQ(offHash, QString::fromLatin1(QCryptographicHash::hash(offBytes + c_key, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(onHash, QString::fromLatin1(QCryptographicHash::hash(onBytes + c_key, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(offHash.size(), 32);
    EXPECT_NE(offHash, onHash);
    EXPECT_NE(offFrame, onFrame);

    EXPECT_EQ(CAlarmChannel::FormatSwitchQuery(onHash, onFrame), "?strHash=" + onHash + "&strIn=" + onFrame);
}

TEST_F(SigningKeyTest, NoSwitchLinkWithoutTheSigningKey)
{
    m_context.signKey.clear();
    const CAlarmChannel channel = MakeChannel("a@b.ru");
    // Old values are put in first to show that a failed call empties both results, so a caller
    // cannot go on with a stale link.
    QString hash = "old", frame = "old";
    EXPECT_FALSE(channel.MakeSwitchLink(hash, frame, 1, 1, m_context));
    EXPECT_TRUE(hash.isEmpty());
    EXPECT_TRUE(frame.isEmpty());
    const QByteArray log = ReadFileBytes(Path("Orvo.log"));
    EXPECT_FALSE(log.isEmpty());
    // Looks for a part of the constant, so a shortened copy in the log would be found as well.
    EXPECT_FALSE(log.contains("test-signing"));
}
