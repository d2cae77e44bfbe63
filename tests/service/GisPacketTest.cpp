// GIS packets against fixtures laid out by hand from the packet tables; the checksums were
// worked out separately (ones'-complement sums of the little-endian words).

#include "core/QelArchive.h"
#include "service/GisPacket.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A byte buffer filled at offsets, the way the tables give the fields.
struct Bytes
{
    explicit Bytes(int n) : data(n, '\0') {}
    Bytes& u8(int off, uint8_t v) { data[off] = char(v); return *this; }
    Bytes& u16(int off, uint16_t v) { std::memcpy(data.data() + off, &v, 2); return *this; }
    Bytes& u32(int off, uint32_t v) { std::memcpy(data.data() + off, &v, 4); return *this; }
    Bytes& raw(int off, const char* s, int n) { std::memcpy(data.data() + off, s, n); return *this; }
    Bytes& header(uint16_t length, uint16_t checksum, uint8_t type, uint32_t session)
    {
        return u16(0, length).u16(2, checksum).u8(4, 2).u8(5, 0).u8(6, type).u32(7, session);
    }
    QByteArray data;
};

template <typename Fn> QByteArray Stored(Fn write)
{
    CQelMemFile file;
    {
        CQelArchive ar(&file, CQelArchive::store);
        write(ar);
        ar.Close();
    }
    return file.GetData();
}

uint16_t Checksum(const QByteArray& bytes)
{
    return GisChecksum({{bytes.constData(), size_t(bytes.size())}});
}

}  // namespace

TEST(GisChecksum, FollowsTheOnesComplementRules)
{
    // The RFC 1071 example: 00 01 f2 03 f4 f5 f6 f7 sums to 0xddf2 in network order, so the
    // little-endian checksum is 0x0d22 (bytes 22 0d on the wire, 0x220d read big-endian).
    EXPECT_EQ(Checksum(FromHex("00 01 f2 03 f4 f5 f6 f7")), 0x0d22);
    // Odd length: the last byte is a word with high byte 0.
    EXPECT_EQ(Checksum(FromHex("01 02 03")), uint16_t(~0x0204));
    // A folded sum of 0xFFFF is stored as 0xFFFF, not as its complement 0.
    EXPECT_EQ(Checksum(FromHex("fe ff 01 00")), 0xFFFF);
    // Carries fold back twice.
    EXPECT_EQ(Checksum(FromHex("ff ff ff ff 02 00")), uint16_t(~0x0002));
    // Parts are summed from their own first byte: an odd first part shifts nothing.
    QByteArray a = FromHex("01"), b = FromHex("02 03");
    EXPECT_EQ(GisChecksum({{a.constData(), 1}, {b.constData(), 2}}), uint16_t(~(0x01 + 0x0302)));
}

// The packets are packed structures: their fields are compared as copies (uint32_t(x)), as a
// reference to one may be misaligned.
TEST(GisLoginRequest, OneItemMatchesTheTable)
{
    CGisLoginRequest req;
    EXPECT_EQ(uint16_t(req.m_header.m_wLength), 378);
    req.m_byDeviceKind = CGisLoginRequest::deviceVehicle;
    req.m_items[0] = {1001, 0x5ca2e8e5};  // CRC-32 of "secret"
    req.SetItemCount(1);

    QByteArray expected = Bytes(146).header(146, 0xb4f7, 0, 0).u8(132, 3).u8(137, 1).u32(138, 1001).u32(142, 0x5ca2e8e5).data;
    EXPECT_EQ(Stored([&](CQelArchive& ar) { req.Write(ar); }).toHex(), expected.toHex());
    EXPECT_THROW(req.SetItemCount(31), std::out_of_range);
}

TEST(GisLoginReply, ReadsWholeAndRefusesShort)
{
    Bytes reply(442);
    reply.header(442, 0, 1, 0x4242).u8(412, 1).u8(441, 7);
    CQelMemFile file(reply.data);
    CQelArchive ar(&file, CQelArchive::load);
    CGisLoginReply r;
    r.Read(ar);
    EXPECT_EQ(uint32_t(r.m_header.m_dwSessionId), 0x4242u);
    EXPECT_EQ(r.m_status[0], 1);
    EXPECT_EQ(r.m_status[29], 7);

    CQelMemFile shortFile(reply.data.left(441));
    CQelArchive shortAr(&shortFile, CQelArchive::load);
    try
    {
        r.Read(shortAr);
        FAIL() << "a 441-byte reply was read";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        EXPECT_EQ(e.m_strDetail, QStringLiteral("MemFile"));
    }
}

TEST(GisPasswordRequest, MatchesTheTableAndCutsLongPasswords)
{
    CGisPasswordRequest req;
    req.m_dwNumber = 77;
    req.m_dwDeviceKind = CGisPasswordRequest::deviceVehicle;
    req.m_dwCheck = 0x11223344;
    req.SetNewPassword(QStringLiteral("abc"));
    QByteArray expected = Bytes(62).header(62, 0x870f, 9, 0).u32(11, 77).u32(15, 1).u32(19, 0x11223344).raw(27, "abc", 3).data;
    EXPECT_EQ(Stored([&](CQelArchive& ar) { req.Write(ar); }).toHex(), expected.toHex());

    // 31 characters fill the field without a terminator; more are cut; Cyrillic goes as 1251.
    req.SetNewPassword(QString(35, QLatin1Char('x')));
    EXPECT_EQ(QByteArray(req.m_szNewPassword, 31), QByteArray(31, 'x'));
    EXPECT_EQ(uint32_t(req.m_dwResult), 0u);
    req.SetNewPassword(QStringLiteral("пароль"));
    EXPECT_EQ(QByteArray(req.m_szNewPassword, 7), QByteArray("\xef\xe0\xf0\xee\xeb\xfc\0", 7));

    // The answer: fewer than 62 bytes are reported as such.
    CQelMemFile file(expected.left(61));
    CQelArchive ar(&file, CQelArchive::load);
    CGisPasswordRequest answer;
    EXPECT_EQ(answer.Read(ar), 61u);
}

namespace {

CGisClientLogRequest MakeClientLog(int16_t v, int16_t p)
{
    CGisClientLogRequest req;
    GUID guid;
    guid.Data1 = 0x01020304;
    guid.Data2 = 0x0506;
    guid.Data3 = 0x0708;
    for (int i = 0; i < 8; i++)
        guid.Data4[i] = uint8_t(9 + i);
    req.SetGuidDb(guid);
    EXPECT_EQ(req.GetGuidDb(), guid);
    req.SetClientText(QStringLiteral("acc:1.0.0.0"));
    req.m_dwVolumeSerial = 0xA1B2C3D4;
    req.m_byLoginKind = 1;
    req.SetCounts(v, p);
    return req;
}

Bytes ClientLogFixed(uint16_t length, uint16_t checksum, int16_t v, int16_t p)
{
    Bytes b(145);
    b.header(length, checksum, 17, 0).u32(11, 0x01020304).u16(15, 0x0506).u16(17, 0x0708);
    for (int i = 0; i < 8; i++)
        b.u8(19 + i, uint8_t(9 + i));
    b.raw(27, "acc:1.0.0.0", 11).u32(128, 0xA1B2C3D4).u8(132, 1).u16(137, uint16_t(v)).u16(139, uint16_t(p));
    return b;
}

}  // namespace

TEST(GisClientLogRequest, NoItemsIsTheFixedPartAlone)
{
    CGisClientLogRequest fresh;
    EXPECT_EQ(uint16_t(fresh.m_header.m_wLength), 145);
    EXPECT_EQ(fresh.m_byLoginKind, 2);

    CGisClientLogRequest req = MakeClientLog(0, 0);
    QByteArray expected = ClientLogFixed(145, 0xcf66, 0, 0).data;
    EXPECT_EQ(Stored([&](CQelArchive& ar) { req.Write(ar); }).toHex(), expected.toHex());
}

TEST(GisClientLogRequest, ItemsAreSummedFromTheirOwnFirstByte)
{
    CGisClientLogRequest req = MakeClientLog(1, 1);
    req.m_items[0] = {1001, 0xAABBCCDD};
    req.m_items[1] = {2002, 0x11111111};
    // 0x27e0 sums the 145 fixed bytes and the 16 item bytes apart; one sum over all 161
    // contiguous bytes would give 0x56b1.
    Bytes items(16);
    items.u32(0, 1001).u32(4, 0xAABBCCDD).u32(8, 2002).u32(12, 0x11111111);
    QByteArray expected = ClientLogFixed(161, 0x27e0, 1, 1).data + items.data;
    EXPECT_EQ(Stored([&](CQelArchive& ar) { req.Write(ar); }).toHex(), expected.toHex());

    EXPECT_THROW(req.SetCounts(-1, 0), std::invalid_argument);
    EXPECT_THROW(req.SetCounts(8000, 174), std::length_error);
}

TEST(GisClientLogRequest, ClientTextOfExactlyHundredHasNoTerminator)
{
    CGisClientLogRequest req;
    req.SetClientText(QString(120, QLatin1Char('a')));
    EXPECT_EQ(QByteArray(req.m_szClient, 100), QByteArray(100, 'a'));
    EXPECT_EQ(req.m_byReserved1, 0);
}

namespace {

QByteArray ClientLogReply(int16_t v, int16_t p, const QByteArray& tail)
{
    return Bytes(424).header(uint16_t(424 + 5 * (v + p)), 0, 18, 0x5151).u16(412, uint16_t(v)).u16(414, uint16_t(p)).data + tail;
}

}  // namespace

TEST(GisClientLogReply, ReadsStatusAndFlags)
{
    Bytes tail(3 + 12);
    tail.u8(0, 1).u8(1, 2).u8(2, 1).u32(3, 0).u32(7, 4).u32(11, 0xFFFFFFFF);
    CQelMemFile file(ClientLogReply(2, 1, tail.data));
    CQelArchive ar(&file, CQelArchive::load);
    CGisClientLogReply reply;
    CGisClientLogRequest req = MakeClientLog(2, 1);
    reply.Read(ar, &req);
    ASSERT_TRUE(reply.HasStatus());
    EXPECT_EQ(uint32_t(reply.m_header.m_dwSessionId), 0x5151u);
    EXPECT_EQ(reply.m_status, (std::vector<uint8_t>{1, 2, 1}));
    EXPECT_EQ(reply.m_flags, (std::vector<uint32_t>{0, 4, 0xFFFFFFFF}));
}

TEST(GisClientLogReply, ShortRepliesLeaveNoArrays)
{
    Bytes tail(3 + 12);
    const QByteArray full = ClientLogReply(2, 1, tail.data);
    for (int cut : {1, 12, 14, 200})  // inside the flags, the status bytes and the fixed part
    {
        CQelMemFile file(full.left(full.size() - cut));
        CQelArchive ar(&file, CQelArchive::load);
        CGisClientLogReply reply;
        reply.m_status = {9};
        EXPECT_NO_THROW(reply.Read(ar)) << cut;
        EXPECT_FALSE(reply.HasStatus()) << cut;
        EXPECT_TRUE(reply.m_status.empty()) << cut;
        EXPECT_TRUE(reply.m_flags.empty()) << cut;
        EXPECT_EQ(int16_t(reply.m_nVehicles), 0) << cut;
        EXPECT_EQ(int16_t(reply.m_nPhones), 0) << cut;
    }
}

TEST(GisClientLogReply, HostileCountsAreRefused)
{
    CGisClientLogRequest req = MakeClientLog(2, 1);
    struct Case
    {
        int16_t v, p;
        bool withRequest;
    } cases[] = {{-1, 0, false}, {0, -5, false}, {1, 1, true}, {2, 2, true}};
    for (const Case& c : cases)
    {
        CQelMemFile file(ClientLogReply(c.v, c.p, QByteArray(64, '\1')));
        CQelArchive ar(&file, CQelArchive::load);
        CGisClientLogReply reply;
        EXPECT_THROW(reply.Read(ar, c.withRequest ? &req : nullptr), CArchiveException) << c.v << "," << c.p;
    }
}

TEST(GisMapRequest, LengthCountsFourBytesThatAreNotSent)
{
    CGisMapRequest req;
    EXPECT_EQ(uint16_t(req.m_header.m_wLength), 22);
    req.m_header.m_dwSessionId = 0x1234;
    req.m_byRequest = 8;
    req.m_wRequest = 999;
    req.SetCounts(2, 1);
    req.m_items[0] = {1, 100, 200};
    req.m_items[1] = {2, 300, 400};
    req.m_items[2] = {3, 500, 0};

    Bytes expected(54);
    expected.header(58, 0xb9d2, 19, 0x1234).u8(11, 8).u16(12, 999).u16(14, 2).u16(16, 1);
    uint32_t values[] = {1, 100, 200, 2, 300, 400, 3, 500, 0};
    for (int i = 0; i < 9; i++)
        expected.u32(18 + 4 * i, values[i]);
    QByteArray stored = Stored([&](CQelArchive& ar) { req.Serialize(ar); });
    EXPECT_EQ(stored.size(), 54);
    EXPECT_EQ(stored.toHex(), expected.data.toHex());

    // Loading reads the same layout back.
    CQelMemFile file(stored);
    CQelArchive ar(&file, CQelArchive::load);
    CGisMapRequest back;
    back.Serialize(ar);
    EXPECT_EQ(uint16_t(back.m_header.m_wLength), 58);
    EXPECT_EQ(int16_t(back.m_nVehicles), 2);
    ASSERT_EQ(back.m_items.size(), 3u);
    EXPECT_EQ(uint32_t(back.m_items[1].dwLastFuelTime), 400u);
}

TEST(GisMapRequest, LoadingRefusesCountsBeyondTheData)
{
    for (auto [v, p] : {std::pair<int16_t, int16_t>{1000, 0}, {0, -1}, {1, 1}})
    {
        Bytes b(18 + 12);  // room for one item only
        b.header(0, 0, 19, 0).u16(14, uint16_t(v)).u16(16, uint16_t(p));
        CQelMemFile file(b.data);
        CQelArchive ar(&file, CQelArchive::load);
        CGisMapRequest req;
        EXPECT_THROW(req.Serialize(ar), CArchiveException) << v << "," << p;
        EXPECT_TRUE(req.m_items.empty());
    }
}
