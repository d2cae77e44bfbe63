// Map-request answers of every layout version, written by a small writer from the layout
// table, and the damaged forms the reader must refuse.

#include "core/QelArchive.h"
#include "history/GpsRoverFile.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "support/RoverFileFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Little-endian stream writer, independent of the archive.
struct Stream
{
    QByteArray data;
    // The width on the wire is that of T, so calls name the type where the argument's own would
    // differ. The bytes are copied as they lie in memory, which gives little-endian on a
    // little-endian host. Returns the stream, so that fields can be chained.
    template <typename T> Stream& put(T v)
    {
        data.append(reinterpret_cast<const char*>(&v), sizeof(T));
        return *this;
    }
    Stream& str(const QByteArray& cp1251)
    {
        put<uint8_t>(uint8_t(cp1251.size()));  // short strings only
        data += cp1251;
        return *this;
    }
};

struct Item
{
    uint32_t t;
    int32_t lat, lon;
    uint16_t v1, v2;
};

// Two entries: id 501 with two records and one fuel sample, id 777 (a phone) with one record.
const Item c_items[] = {{1000, 55451234, 37301234, 120, 7}, {1010, 0, 52, 1, 2}, {1020, 55000000, 37000000, 0, 0}};

QByteArray Command(uint32_t value, uint16_t kind, std::vector<uint32_t> numbers, std::vector<QByteArray> texts)
{
    Stream body;
    body.put<uint32_t>(1).put(value).put(kind).put<uint32_t>(uint32_t(numbers.size()));
    for (uint32_t n : numbers)
        body.put(n);
    body.put<uint32_t>(uint32_t(texts.size()));
    for (const QByteArray& t : texts)
        body.str(t);
    // The length counts its own four bytes: an empty command is 4 + 4 + 4 + 2 + 4 + 4 = 22, the
    // one with "Hi" 25.
    return Stream().put<uint32_t>(uint32_t(4 + body.data.size())).data + body.data;
}

// Writes one and the same answer in the layout of version ver. Versions 2, 4, 5, 6 and 7 append
// fields; version 1 widens the records from 12 to 16 bytes, version 3 the ends and the record
// count from two bytes to four, and version 5 also the entry count from one to two. The version
// itself is not in the bytes.
QByteArray MapReply(uint32_t ver)
{
    Stream s;
    if (ver < 5)
        s.put<uint8_t>(2);
    else
        s.put<uint16_t>(2);
    auto end = [&](uint32_t e) {
        if (ver < 3)
            s.put<uint16_t>(uint16_t(e));
        else
            s.put<uint32_t>(e);
    };
    // Ends are running totals, not counts: entry 501 has records 0 and 1, entry 777 record 2. Each
    // end stands before its id.
    end(2);
    s.put<uint32_t>(501);
    end(3);
    s.put<uint32_t>(777);
    if (ver < 3)
        s.put<uint16_t>(3);
    else
        s.put<uint32_t>(3);
    for (const Item& it : c_items)
    {
        s.put(it.t).put(it.lat).put(it.lon);
        if (ver >= 1)
            s.put(it.v1).put(it.v2);
    }
    if (ver >= 2)
        s.put<uint32_t>(1700000000);
    if (ver >= 4)
        s.put<uint32_t>(1).put<uint32_t>(1).put<uint32_t>(1).put<uint32_t>(1005).put<uint16_t>(42);
    if (ver >= 5)
        s.str("\xcf\xf0\xe8\xe2\xe5\xf2");  // "Привет"
    if (ver >= 6)
    {
        s.put<uint32_t>(2);
        s.data += Command(5, 2, {}, {"Hi"});
        s.data += Command(0, 9, {1, 2}, {});
    }
    if (ver >= 7)
        s.put<uint32_t>(1).put<uint32_t>(1);
    return s.data;
}

// The caller sets m_dwVersion first, as the bytes do not tell it. The check for unread bytes
// catches a reader that skips a field; it is not reached when Serialize throws.
void Load(CRoverMapData& data, const QByteArray& bytes)
{
    CQelMemFile file(bytes);
    CQelArchive ar(&file, CQelArchive::load);
    data.Serialize(ar);
    EXPECT_EQ(ar.BytesRemaining(), 0u);
}

}  // namespace

class RoverMapDataVersions : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(RoverMapDataVersions, ReadsEveryField)
{
    const uint32_t ver = GetParam();
    CRoverMapData data;
    // Versions 0 and 1 carry no server time, and reading them must leave the constructor's value.
    const CTime32 initialTime = data.m_timeServer;
    data.m_dwVersion = ver;
    Load(data, MapReply(ver));

    EXPECT_EQ(data.m_aIds, (std::vector<uint32_t>{501, 777}));
    EXPECT_EQ(data.m_aItemEnds, (std::vector<uint32_t>{2, 3}));
    ASSERT_EQ(data.m_aItems.size(), 3u);
    EXPECT_EQ(data.ItemBegin(1), 2u);
    EXPECT_EQ(data.m_aItems[0].t, 1000u);
    EXPECT_EQ(data.m_aItems[0].lat, 55451234);
    EXPECT_EQ(data.m_aItems[2].lon, 37000000);
    EXPECT_EQ(data.m_aItems[0].wValue1, ver >= 1 ? 120 : 0);
    // Version 0 has neither value; the reader then gives 0 for the first and 0xFFFF for the
    // second.
    EXPECT_EQ(data.m_aItems[0].wValue2, ver >= 1 ? 7 : 0xFFFF);
    EXPECT_EQ(data.m_timeServer, ver >= 2 ? CTime32(1700000000) : initialTime);
    // Without fuel data there is still one end per entry, all zero, so each entry gets an empty
    // range.
    EXPECT_EQ(data.m_aFuelEnds, ver >= 4 ? (std::vector<uint32_t>{1, 1}) : (std::vector<uint32_t>{0, 0}));
    if (ver >= 4)
    {
        ASSERT_EQ(data.m_aFuelItems.size(), 1u);
        EXPECT_EQ(data.m_aFuelItems[0].t, CTime32(1005));
        EXPECT_EQ(data.m_aFuelItems[0].wLevel, 42);
    }
    else
        EXPECT_TRUE(data.m_aFuelItems.empty());
    EXPECT_EQ(data.m_strText, ver >= 5 ? QStringLiteral("Привет") : QString());
    if (ver >= 6)
    {
        ASSERT_EQ(data.m_aCommands.size(), 2u);
        EXPECT_EQ(data.m_aCommands[0]->m_wKind, CLIENT_COMMAND_SHOW_MESSAGE);
        EXPECT_EQ(data.m_aCommands[0]->m_dwValue, 5u);
        EXPECT_EQ(data.m_aCommands[0]->m_aTexts, QStringList{QStringLiteral("Hi")});
        EXPECT_EQ(data.m_aCommands[1]->m_wKind, CLIENT_COMMAND_NONE);  // kind 9 is unknown
        EXPECT_EQ(data.m_aCommands[1]->m_aNumbers, (std::vector<uint32_t>{1, 2}));
    }
    else
        EXPECT_TRUE(data.m_aCommands.empty());
    if (ver >= 7)
    {
        EXPECT_EQ(data.m_dwVehicleCount, 1u);
        EXPECT_EQ(data.m_dwPhoneCount, 1u);
    }
}

TEST_P(RoverMapDataVersions, WritesWhatItReads)
{
    const uint32_t ver = GetParam();
    CRoverMapData data;
    data.m_dwVersion = ver;
    const QByteArray bytes = MapReply(ver);
    Load(data, bytes);
    // Written back, the unknown command kind has become 0; everything else is unchanged.
    CQelMemFile out;
    CQelArchive ar(&out, CQelArchive::store);
    data.Serialize(ar);
    ar.Close();
    QByteArray expected = bytes;
    // The whole record is searched for, not just the kind, so no other bytes can match by chance;
    // both forms have the same length.
    if (ver >= 6)
        expected.replace(Command(0, 9, {1, 2}, {}), Command(0, 0, {1, 2}, {}));
    EXPECT_EQ(out.GetData().toHex(), expected.toHex());
}

// Range leaves out its end, so this runs versions 0 to 7.
INSTANTIATE_TEST_SUITE_P(AllVersions, RoverMapDataVersions, ::testing::Range(0u, 8u));

TEST(RoverMapData, EmptyVersionSevenReplyIs27Bytes)
{
    // Entry count 2, record count 4, time 4, fuel count 4, text length 1, command count 4, then
    // two counts of 4: 27 bytes.
    QByteArray empty = FromHex("0000 00000000 11223344 00000000 00 00000000 00000000 00000000");
    ASSERT_EQ(empty.size(), 27);
    CRoverMapData data;
    // Filled beforehand to show that reading replaces the old content instead of adding to it.
    data.m_aIds = {1};
    data.m_aCommands.push_back(std::make_unique<CClientCommand>());
    Load(data, empty);
    EXPECT_TRUE(data.m_aIds.empty());
    EXPECT_TRUE(data.m_aItems.empty());
    EXPECT_TRUE(data.m_aCommands.empty());
    EXPECT_EQ(data.m_timeServer.GetTime(), 0x44332211);
}

TEST(RoverMapData, NewObjectHasVersionSevenAndTheYear2000)
{
    ScopedTimeZone tz("Europe/Moscow");
    CRoverMapData data;
    EXPECT_EQ(data.m_dwVersion, 7u);
    EXPECT_EQ(data.m_timeServer.Format("%Y-%m-%d %H:%M:%S"), QStringLiteral("2000-01-01 00:00:00"));
}

TEST(RoverMapData, DamagedRepliesAreRefused)
{
    // Each case spoils one field of the version-7 reply above.
    const QByteArray good = MapReply(7);
    auto patch32 = [&](int off, uint32_t v) {
        QByteArray b = good;
        std::memcpy(b.data() + off, &v, 4);
        return b;
    };
    // Entry count, two entries of 8 bytes, record count, three records of 16 and the time: the
    // fuel ends start at 74. By the same reckoning the second record end is at 10 and the record
    // count at 18.
    const int fuelEndsOff = 2 + 16 + 4 + 48 + 4;
    const int vOff = good.size() - 8;
    // 0x10000000 records of 16 bytes make 2^32, which is 0 in 32 bits, so a size check in that
    // width would let the count through. The second record end, 3 in the good reply, becomes 1,
    // below the first, or 4, past the three records. With vOff patched the two counts give 3 for
    // two entries.
    struct Case
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"entry count beyond the data", FromHex("ffff")},
        {"item ends decrease", patch32(10, 1)},
        {"item end beyond the records", patch32(10, 4)},
        {"item count beyond the data", patch32(18, 0x10000000)},
        {"fuel end beyond the samples", patch32(fuelEndsOff + 4, 2)},
        {"fuel ends decrease", patch32(fuelEndsOff + 4, 0)},
        {"fuel count beyond the data", patch32(fuelEndsOff + 8, 0x7fffffff)},
        {"command count beyond the data", patch32(fuelEndsOff + 8 + 4 + 6 + 7, 1000000)},
        {"V + P differ from the entries", patch32(vOff, 2)},
        {"cut short", good.left(good.size() - 1)},
    };
    for (const Case& c : cases)
    {
        CRoverMapData data;
        EXPECT_THROW(Load(data, c.bytes), CArchiveException) << c.name;
    }
}

TEST(RoverMapDataItem, UnpacksDegreesAndMinutes)
{
    CRoverMapDataItem item;
    // 55 degrees and 45.1234 minutes: 45.1234 / 60 = 0.7520567. The sign applies to the minutes as
    // well.
    item.lat = 55451234;
    item.lon = -55451234;
    float lon, lat;
    item.GetLonLat(lon, lat);
    EXPECT_FLOAT_EQ(lat, 55.7520567f);
    EXPECT_FLOAT_EQ(lon, -55.7520567f);
    EXPECT_TRUE(item.HasPosition());
}

TEST(RoverMapDataItem, AlarmIsAnEventOfKind52)
{
    // A latitude of 0 marks an event, and the low byte of the longitude is its kind: 0x134 ends in
    // 0x34, which is 52. With a real latitude the same 52 is no alarm.
    struct Case
    {
        int32_t lat, lon;
        bool alarm;
    } cases[] = {{0, 52, true}, {0, 0, false}, {0, 0x134, true}, {55000000, 52, false}, {55000000, 0, false}, {0, 53, false}};
    for (const Case& c : cases)
    {
        CRoverMapDataItem item;
        item.lat = c.lat;
        item.lon = c.lon;
        EXPECT_EQ(item.IsAlarm(), c.alarm) << c.lat << "," << c.lon;
    }
}

TEST(ClientCommand, LengthCountsTheWholeRecord)
{
    CClientCommand empty;
    EXPECT_EQ(empty.GetLength(), 22u);
    CClientCommand cmd;
    cmd.m_wKind = CLIENT_COMMAND_NEW_VERSION;
    cmd.m_aNumbers = {1, 2};
    cmd.m_aTexts = {QStringLiteral("Orvo.zip"), QString(300, QLatin1Char('x'))};
    // 22 fixed bytes, 8 for two numbers, 9 for the short text and 303 for the long one: 342 in
    // all.
    EXPECT_EQ(cmd.GetLength(), 22u + 8u + (1u + 8u) + (3u + 300u));

    CQelMemFile file;
    CQelArchive ar(&file, CQelArchive::store);
    cmd.Serialize(ar);
    ar.Close();
    EXPECT_EQ(file.GetLength(), cmd.GetLength());
    uint32_t stored;
    std::memcpy(&stored, file.GetBuffer(), 4);
    EXPECT_EQ(stored, cmd.GetLength());
}

// The entries' records made ready are those each entry's own preparation gives. A first run
// that goes behind the newest record the request held, in its day, lies in the memory the reply
// shares, one behind the other in entry order; any other run (a new day, an entry the request
// does not name in its place) has memory of its own for a new block to take over.
TEST(RoverMapData, ReadyRecordsOfAReplyLieInEntryOrderInOnePiece)
{
    const int32_t midnight = fixture::LocalTime(2024, 3, 15);
    auto fixes = [](int32_t t, int n) {
        std::vector<CRoverMapDataItem> a;
        for (int k = 0; k < n; ++k)
            a.push_back({uint32_t(t + k), 55000000 + k, 37000000 + k, uint16_t(k), 0});
        return a;
    };
    struct Entry
    {
        std::vector<CRoverMapDataItem> items;
        uint32_t dwHeld;      // the request's newest record
        bool bNamed;          // the request names the entry in its place
        bool bFirstShared;
    };
    // The third entry has three records before midnight and four from midnight on: a first run
    // that is shared and a second that is not. The fourth lies wholly in the day after its newest
    // held record, and the fifth is not named by the request.
    const Entry entries[] = {
        {fixes(midnight - 600, 10), uint32_t(midnight - 700), true, true},
        {{}, uint32_t(midnight - 700), true, false},
        {fixes(midnight - 3, 7), uint32_t(midnight - 100), true, true},  // its second run a new day
        {fixes(midnight + 60, 300), uint32_t(midnight - 50), true, false},
        {fixes(midnight - 300, 5), uint32_t(midnight - 400), false, false},
        {fixes(midnight - 200, 5), uint32_t(midnight - 400), true, true},
    };
    CRoverMapData data;
    CGisMapRequest request;
    for (size_t i = 0; i < std::size(entries); ++i)
    {
        data.m_aIds.push_back(uint32_t(100 + i));
        data.m_aItems.insert(data.m_aItems.end(), entries[i].items.begin(), entries[i].items.end());
        data.m_aItemEnds.push_back(uint32_t(data.m_aItems.size()));
        request.m_items.push_back({uint32_t(entries[i].bNamed ? 100 + i : 999), entries[i].dwHeld, 0});
    }
    for (int nPass = 0; nPass < 2; ++nPass)  // made ready again, as after a step that took none
    {
        SCOPED_TRACE(nPass);
        data.PrepareEpochs(nullptr, &request);
        ASSERT_EQ(data.m_aReady.size(), std::size(entries));
        const char* pLast = nullptr;
        const char* pFirst = nullptr;
        for (size_t i = 0; i < std::size(entries); ++i)
        {
            SCOPED_TRACE(i);
            const std::vector<CRoverMapDataItem>& items = entries[i].items;
            const CReadyEpochs& ready = data.m_aReady[i];
            CReadyEpochs alone;
            CGpsRoverFile::PrepareEpochs(items.data(), int(items.size()), int32_t(100 + i), alone);
            ASSERT_EQ(ready.aRuns.size(), alone.aRuns.size());
            EXPECT_EQ(ready.Covers(int(items.size())), !items.empty());
            EXPECT_EQ(std::vector(ready.aLonLat.begin(), ready.aLonLat.end()),
                      std::vector(alone.aLonLat.begin(), alone.aLonLat.end()));
            for (size_t k = 0; k < ready.aRuns.size(); ++k)
            {
                const CReadyEpochs::CRun& run = ready.aRuns[k];
                ASSERT_EQ(run.Size(), alone.aRuns[k].Size());
                EXPECT_EQ(run.nFrom, alone.aRuns[k].nFrom);
                EXPECT_EQ(std::memcmp(run.Data(), alone.aRuns[k].Data(), run.Size() * sizeof(CEpochFullData)), 0);
                // An empty aEpochs means the run owns no memory and Data() points into the shared
                // piece.
                EXPECT_EQ(run.aEpochs.empty(), k == 0 && entries[i].bFirstShared) << k;
            }
            if (!entries[i].bFirstShared)
                continue;
            const char* p = reinterpret_cast<const char*>(ready.aRuns[0].Data());
            // Gaps are allowed, overlap and a wrong order are not.
            EXPECT_TRUE(!pLast || p >= pLast);
            pLast = p + ready.aRuns[0].Size() * sizeof(CEpochFullData);
            pFirst = pFirst ? pFirst : p;
        }
        // From the first shared run to the end of the last there must be less than 64 bytes for
        // each of the 327 records, 20928 in all.
        EXPECT_LT(size_t(pLast - pFirst), data.m_aItems.size() * 64);
    }
}
