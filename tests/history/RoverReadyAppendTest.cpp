// Records made ready on the thread that received them are stored exactly as the same records
// stored one at a time: the same blocks, records, map points and georeference calls, the
// same times, areas and block capacities, the same counts for the next request, the same
// file after a save.

#include "support/RoverTestSupport.h"
#include "support/G2nWriter.h"

#include "core/GeoMapping.h"
#include "history/EpochPool.h"

#include <QDir>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using namespace fixture;

namespace {

using Items = std::vector<CRoverMapDataItem>;

// A line of fixes every ten seconds from t.
Items Fixes(int32_t t, int n, int nFirstValue = 0)
{
    Items items;
    for (int i = 0; i < n; ++i)
        items.push_back(Fix(t + 10 * i, Pack(55, 30.0 + i * 0.01), Pack(37, 10.0 - i * 0.02), uint16_t(nFirstValue + i), 3));
    return items;
}

Items Join(std::initializer_list<Items> parts)
{
    Items all;
    for (const Items& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One side of the comparison: a data file of its own folder and its georeference.
struct Side
{
    explicit Side(const QString& strDir) : file(strDir, 1234, false) {}
    CGpsRoverFile file;
    FakeTransform geo;
    int nHandled = -1;
    uint32_t dwUpTo = 1;
    CGpsRoverFile::CCachedData* pLast = nullptr;

    void Add(const Items& items, int32_t now, CReadyEpochs* pReady = nullptr)
    {
        pLast = file.AddEpochs(items.data(), int(items.size()), &geo, CTime32(now), &nHandled, &dwUpTo, pReady);
    }
};

// bCapacity: the blocks' capacities too (memory made elsewhere may hold more).
void ExpectSame(Side& plain, Side& ready, bool bCapacity = true)
{
    EXPECT_EQ(ready.nHandled, plain.nHandled);
    EXPECT_EQ(ready.dwUpTo, plain.dwUpTo);
    EXPECT_EQ(ready.pLast ? ready.pLast->iEntry : -1, plain.pLast ? plain.pLast->iEntry : -1);
    const auto& a = plain.file.GetCache();
    const auto& b = ready.file.GetCache();
    ASSERT_EQ(b.size(), a.size());
    for (size_t k = 0; k < a.size(); ++k)
    {
        SCOPED_TRACE(a[k]->iEntry);
        EXPECT_EQ(b[k]->iEntry, a[k]->iEntry);
        EXPECT_EQ(b[k]->bModified, a[k]->bModified);
        ASSERT_EQ(b[k]->aEpochs.size(), a[k]->aEpochs.size());
        if (bCapacity)
        {
            EXPECT_EQ(b[k]->aEpochs.capacity(), a[k]->aEpochs.capacity());
        }
        for (size_t i = 0; i < a[k]->aEpochs.size(); ++i)
            EXPECT_EQ(std::memcmp(&b[k]->aEpochs[i], &a[k]->aEpochs[i], sizeof(CEpochFullData)), 0) << i;
    }
    EXPECT_EQ(ready.file.FirstTime().m_time, plain.file.FirstTime().m_time);
    EXPECT_EQ(ready.file.LastTime().m_time, plain.file.LastTime().m_time);
    EXPECT_EQ(ready.file.Area(), plain.file.Area());
    for (int i = 0; i < plain.file.GetIndexLen(); ++i)
        ASSERT_EQ(ready.file.GetIndex()[i].rArea, plain.file.GetIndex()[i].rArea) << i;
    // The georeference was asked the same, in the same order, with a hint where it had one.
    EXPECT_EQ(ready.geo.keys, plain.geo.keys);
    ASSERT_EQ(ready.geo.hints.size(), plain.geo.hints.size());
    for (size_t i = 0; i < plain.geo.hints.size(); ++i)
        EXPECT_EQ(ready.geo.hints[i] == nullptr, plain.geo.hints[i] == nullptr) << i;
}

// The two sides of a comparison, in folders made anew: each holds `before`, stored one at a
// time (through its transform when bGeo), then saved (bSave) and dropped from memory (bDrop).
// Null sides when a step failed.
std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> FreshSides(const QString& strA, const QString& strB,
                                                                    const Items& before, int32_t now, bool bGeo,
                                                                    bool bSave, bool bDrop)
{
    std::unique_ptr<Side> sides[2];
    const QString dirs[2] = {strA, strB};
    for (int i = 0; i < 2; ++i)
    {
        QDir(dirs[i]).removeRecursively();
        if (!QDir().mkpath(dirs[i]))
            return {};
        sides[i] = std::make_unique<Side>(dirs[i]);
        Side& s = *sides[i];
        if (!s.file.Open())
            return {};
        if (!before.empty())
            s.file.AddEpochs(before.data(), int(before.size()), bGeo ? &s.geo : nullptr, CTime32(now));
        if (bSave && !s.file.Save())
            return {};
        if (bDrop)
        {
            s.file.ReleaseCache();
            if (!s.file.GetCache().empty())
                return {};
        }
    }
    return {std::move(sides[0]), std::move(sides[1])};
}

} // namespace

TEST_F(RoverTest, ReadyRecordsAreStoredAsRecordsStoredOneAtATime)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    const int32_t t = now - 3600;
    const int32_t midnight = LocalTime(2024, 3, 15);
    struct Case
    {
        const char* name;
        Items before;  // stored on both sides first, one at a time
        bool bSaveBefore;  // then saved and dropped from memory, so the day is read back
        Items batch;
    } cases[] = {
        {"a new day block", {}, false, Fixes(t, 10)},
        {"behind records of the same day", Fixes(t - 100, 5), false, Fixes(t, 10, 5)},
        {"records without position among them", Fixes(t - 100, 3), false,
         Join({Fixes(t, 1), {Event(t + 1, 7, 1), Event(t + 2, CRoverMapDataItem::c_nAlarmKind)}, Fixes(t + 5, 2)})},
        {"a first record without position in a new block", {}, false, Join({{Event(t, 7)}, Fixes(t + 1, 3)})},
        {"a first record without position behind records", Fixes(t - 100, 2), false, Join({{Event(t, 7)}, Fixes(t + 1, 3)})},
        {"a batch of events only", Fixes(t - 100, 2), false, {Event(t, 1), Event(t + 1, 2)}},
        {"equal times", {}, false, Join({Fixes(t, 2), Fixes(t + 10, 1, 9)})},
        {"out of order", {}, false, Join({Fixes(t + 100, 1), Fixes(t, 2)})},
        {"older than the block's last record", Fixes(t + 500, 1), false, Fixes(t, 3)},
        {"across midnight", {}, false, Fixes(midnight - 25, 6)},
        {"into the previous day", Fixes(t, 2), false, Fixes(midnight - 100, 3)},
        {"across midnight behind records of both days", Join({Fixes(midnight - 500, 2), Fixes(midnight + 100, 1)}), false,
         Fixes(midnight - 25, 6)},
        {"across midnight, the new day starting without position", {}, false,
         Join({Fixes(midnight - 30, 2), {Event(midnight, 7)}, Fixes(midnight + 10, 2)})},
        {"over two midnights", {}, false, Fixes(midnight - 86400 - 20, 8640 + 5)},
        {"older than the window, then inside it", {}, false, Join({Fixes(now - 300 * 86400, 2), Fixes(t, 3)})},
        {"a record more than a day after the server time", {}, false,
         Join({Fixes(t, 2), Fixes(now + 2 * 86400, 1), Fixes(t + 30, 2)})},
        {"older than the window", {}, false, Fixes(now - 300 * 86400, 3)},
        {"filling the block's first capacity exactly", {}, false, Fixes(t - 2000, int(64.0 * std::exp2(((1234u * 2654435761u) >> 24) / 256.0)))},
        {"growing through several capacities", Fixes(t - 3000, 60), false, Fixes(t - 2000, 700)},
        {"behind a day read back from the file", Fixes(t - 100, 7), true, Fixes(t, 9)},
        {"nothing", Fixes(t - 100, 2), false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedClock clock(now);
        auto [pPlain, pReady] = FreshSides(Path(QStringLiteral("plain")), Path(QStringLiteral("ready")), c.before, now,
                                           true, c.bSaveBefore, c.bSaveBefore);
        ASSERT_TRUE(pPlain && pReady);
        Side& plain = *pPlain;
        Side& ready = *pReady;

        CReadyEpochs prepared;
        CGpsRoverFile::PrepareEpochs(c.batch.data(), int(c.batch.size()), 1234, prepared);
        ASSERT_EQ(prepared.aLonLat.size(), c.batch.size());
        plain.Add(c.batch, now);
        ready.Add(c.batch, now, &prepared);
        ExpectSame(plain, ready);

        // Another batch behind it goes the same way too, and both save the same file.
        const Items after = Fixes(t + 3000, 5, 50);
        CGpsRoverFile::PrepareEpochs(after.data(), int(after.size()), 1234, prepared);
        plain.Add(after, now);
        ready.Add(after, now, &prepared);
        ExpectSame(plain, ready);
        ASSERT_TRUE(plain.file.Save());
        ASSERT_TRUE(ready.file.Save());
        EXPECT_EQ(ReadFileBytes(ready.file.GetPath()), ReadFileBytes(plain.file.GetPath()));
    }
}

// The ready records' memory is what a new day block takes over: no copy where the block
// starts with them, also for each new day of a batch that crosses midnight. Told the newest
// record the file holds, the preparation puts a first run that goes behind it in its day in
// the batch's memory instead: that block exists, and the records are copied.
TEST_F(RoverTest, ANewDayBlockTakesTheReadyRecordsMemoryOver)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    const int32_t midnight = LocalTime(2024, 3, 15);
    struct Case
    {
        const char* name;
        Items before;  // stored one at a time first
        Items batch;
        std::vector<size_t> runs;  // the batch index each local day's run starts at
        std::vector<bool> taken;   // whether that day's block takes the run's memory
        bool firstBehind;          // told the newest held record, the first run is in the batch's memory
    } cases[] = {
        {"a new day block", {}, Fixes(now - 600, 12), {0}, {true}, false},
        {"behind records of the same day", Fixes(now - 900, 2), Fixes(now - 600, 12), {0}, {false}, true},
        {"a new day behind yesterday's records", Fixes(midnight - 500, 2), Fixes(midnight + 5, 4), {0}, {true}, false},
        {"across midnight behind yesterday's records", Fixes(midnight - 500, 2), Fixes(midnight - 25, 6), {0, 3},
         {false, true}, true},
        {"across midnight into a day holding records", Join({Fixes(midnight - 500, 2), Fixes(midnight + 1, 1)}),
         Fixes(midnight - 15, 3), {0, 2}, {false, false}, false},
        {"over two midnights", {}, Fixes(midnight - 86400 - 20, 8640 + 5), {0, 2, 8642}, {true, true, true}, false},
        // A day's first record without position takes its map point the slow way.
        {"the new day starting without position", Fixes(midnight - 500, 2),
         Join({Fixes(midnight - 30, 2), {Event(midnight, 7)}, Fixes(midnight + 10, 2)}), {0, 2}, {false, false}, true},
    };
    for (const Case& c : cases)
    for (bool bHeldKnown : {false, true})
    {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(bHeldKnown);
        ScopedClock clock(now);
        QDir(Path(QStringLiteral("f"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("f"))));
        CGpsRoverFile f(Path(QStringLiteral("f")), 1234, false);
        ASSERT_TRUE(f.Open());
        FakeTransform geo;
        if (!c.before.empty())
            f.AddEpochs(c.before.data(), int(c.before.size()), &geo, CTime32(now));
        CReadyEpochs ready;
        CGpsRoverFile::PrepareEpochs(c.batch.data(), int(c.batch.size()), 1234, ready, nullptr,
                                     bHeldKnown ? uint32_t(f.LastTime().m_time) : 0);
        ASSERT_EQ(ready.aRuns.size(), c.runs.size());
        EXPECT_EQ(ready.aRuns[0].aEpochs.empty(), bHeldKnown && c.firstBehind);
        std::vector<const CEpochFullData*> memory;
        for (size_t k = 0; k < c.runs.size(); ++k)
        {
            EXPECT_EQ(ready.aRuns[k].nFrom, c.runs[k]) << k;
            memory.push_back(ready.aRuns[k].Data());
        }
        ASSERT_NE(f.AddEpochs(c.batch.data(), int(c.batch.size()), &geo, CTime32(now), nullptr, nullptr, &ready), nullptr);
        for (size_t k = 0; k < c.runs.size(); ++k)
        {
            const CGpsRoverFile::CCachedData* cd = f.GetCachedData(c.batch[c.runs[k]].GetTime());
            ASSERT_NE(cd, nullptr) << k;
            EXPECT_EQ(cd->aEpochs.data() == memory[k], c.taken[k]) << k;
            EXPECT_EQ(ready.aRuns[k].Size() == 0, c.taken[k]) << k;
        }
    }
    // A taken record's map point is worked out in place.
    CGpsRoverFile f(Dir(), 1234, false);
    ScopedClock clock(now);
    ASSERT_TRUE(f.Open());
    FakeTransform geo;
    const Items items = Fixes(now - 600, 12);
    CReadyEpochs ready;
    CGpsRoverFile::PrepareEpochs(items.data(), int(items.size()), 1234, ready);
    CGpsRoverFile::CCachedData* cd = f.AddEpochs(items.data(), int(items.size()), &geo, CTime32(now), nullptr, nullptr, &ready);
    ASSERT_NE(cd, nullptr);
    ASSERT_EQ(cd->aEpochs.size(), items.size());
    EXPECT_EQ(cd->aEpochs[3].pt, (CEpochFullData::CPoint{int32_t(double(UnpackCoordinate(items[3].lon)) * 1000),
                                                          int32_t(double(UnpackCoordinate(items[3].lat)) * 1000)}));
}

namespace {

// The georeference's transform, counting what the UI thread's side works out itself.
class CountingGeoTransform : public CGeoMapTransform
{
public:
    using CGeoMapTransform::CGeoMapTransform;
    void Transform(float lon, float lat, int32_t key, const CGeoTriangle*& pHint, int32_t& x, int32_t& y) override
    {
        ++nCalls;
        CGeoMapTransform::Transform(lon, lat, key, pHint, x, y);
    }
    int nCalls = 0;
};

// Two triangles over 37..38 E, 55..56 N with maps of their own (a point east of the area is
// extrapolated from the triangle last used), written to strPath and loaded into both.
bool LoadTwoTriangles(const QString& strPath, CGeoMapping& a, CGeoMapping& b)
{
    G2nFile g2n;
    g2n.points = {{1, 37.0f, 55.0f, 0, 0}, {2, 38.0f, 55.0f, 100000, 0}, {3, 37.0f, 56.0f, 0, 100000},
                  {4, 38.0f, 56.0f, 110000, 120000}};
    g2n.triangles = {G2nMakeTriangle(g2n, 1, 2, 3), G2nMakeTriangle(g2n, 2, 4, 3)};
    WriteFileBytes(strPath, WriteG2n(g2n));
    return a.Load(strPath) && b.Load(strPath);
}

// Fixes every ten seconds along a line of longitudes at one latitude.
Items Line(int32_t t, double lon0, double lon1, double lat, int n)
{
    Items items;
    for (int i = 0; i < n; ++i)
    {
        const double lon = lon0 + (lon1 - lon0) * i / std::max(1, n - 1);
        items.push_back(Fix(t + 10 * i, Pack(int(lat), (lat - int(lat)) * 60), Pack(int(lon), (lon - int(lon)) * 60)));
    }
    return items;
}

} // namespace

// The map points worked out with the records on the thread that received them are those the
// data file's own transform works out: taken when that transform remembers the triangle the
// other side started from, else worked out again. Outside the covered area a point depends on
// the triangle remembered, so a vehicle leaving it and an engine that starts anew show both.
TEST_F(RoverTest, MapPointsMadeWithTheRecordsAreTheFilesOwn)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGeoMapping geoPlain, geoReady;
    ASSERT_TRUE(LoadTwoTriangles(Path(QStringLiteral("area.g2n")), geoPlain, geoReady));
    CountingGeoTransform plainT(geoPlain), readyT(geoReady);
    for (const char* side : {"plain", "ready"})
        ASSERT_TRUE(QDir().mkpath(Path(QString::fromLatin1(side))));
    CGpsRoverFile plain(Path(QStringLiteral("plain")), 1234, false), ready(Path(QStringLiteral("ready")), 1234, false);
    ASSERT_TRUE(plain.Open() && ready.Open());
    auto points = std::make_unique<CReadyMapPoints>(geoReady);

    int32_t t = now - 7200;
    struct Step
    {
        const char* name;
        Items batch;
        bool bEngine;      // the batch comes made ready with its points
        bool bTaken;       // the ready side takes the points without working any out
    } steps[] = {
        // Neither side remembers a triangle yet.
        {"inside the first triangle", Line(t, 37.1, 37.3, 55.2, 6), true, true},
        {"into the second triangle", Line(t + 100, 37.4, 37.9, 55.9, 6), true, true},
        {"east of the area", Line(t + 200, 38.2, 38.6, 55.8, 6), true, true},
        {"stored by the UI thread alone", Line(t + 300, 37.2, 37.1, 55.1, 3), false, false},
        // Outside the area each side keeps the triangle it remembers: they differ until a
        // point inside makes both remember the triangle that holds it.
        {"east again, the sides remembering other triangles", Line(t + 400, 38.3, 38.4, 55.5, 4), true, false},
        {"back inside", Line(t + 500, 37.6, 37.5, 55.3, 4), true, false},
        {"inside again", Line(t + 600, 37.5, 37.4, 55.3, 4), true, true},
        {"an engine started anew", Line(t + 700, 37.3, 37.2, 55.2, 4), true, false},
        {"and its next poll", Line(t + 800, 37.2, 37.1, 55.2, 4), true, true},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        if (std::strcmp(s.name, "an engine started anew") == 0)
            points = std::make_unique<CReadyMapPoints>(geoReady);
        const int nBefore = readyT.nCalls;
        plain.AddEpochs(s.batch.data(), int(s.batch.size()), &plainT, CTime32(now));
        CReadyEpochs prepared;
        if (s.bEngine)
            CGpsRoverFile::PrepareEpochs(s.batch.data(), int(s.batch.size()), 1234, prepared, points.get());
        ready.AddEpochs(s.batch.data(), int(s.batch.size()), &readyT, CTime32(now), nullptr, nullptr,
                        s.bEngine ? &prepared : nullptr);
        EXPECT_EQ(readyT.nCalls == nBefore, s.bTaken);
        const auto& a = plain.GetCache();
        const auto& b = ready.GetCache();
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k)
        {
            ASSERT_EQ(a[k]->aEpochs.size(), b[k]->aEpochs.size());
            for (size_t i = 0; i < a[k]->aEpochs.size(); ++i)
                EXPECT_EQ(a[k]->aEpochs[i].pt, b[k]->aEpochs[i].pt) << i;
        }
    }
    // East of the area the two triangles extrapolate differently: the steps there tell.
    const CGeoTriangle* pFirst = nullptr;
    const CGeoTriangle* pSecond = nullptr;
    geoPlain.TransformWith(37.1f, 55.1f, pFirst);
    geoPlain.TransformWith(37.9f, 55.9f, pSecond);
    ASSERT_NE(pFirst, pSecond);
    EXPECT_NE(geoPlain.TransformWith(38.5f, 55.5f, pFirst), geoPlain.TransformWith(38.5f, 55.5f, pSecond));
    ASSERT_TRUE(plain.Save() && ready.Save());
    EXPECT_EQ(ReadFileBytes(ready.GetPath()), ReadFileBytes(plain.GetPath()));
}

// The areas that runs of ready records widen, found from the runs' bounds where those tell the
// same, are bit for bit the areas their records widen one at a time, whichever edges they
// move: runs staying inside, moving the far edges, moving the starts (each record in turn),
// crossing both, starting an empty area; also around zero, where the rounding of the areas'
// sums depends on the order.
TEST_F(RoverTest, AreasWidenedByReadyRecordsAreTheOnesRecordByRecord)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    CGeoMapping geoPlain, geoReady;
    ASSERT_TRUE(LoadTwoTriangles(Path(QStringLiteral("area.g2n")), geoPlain, geoReady));
    // Degrees; the points outside the triangles are extrapolated alike on both sides.
    struct Walk
    {
        const char* name;
        double lon0, lat0;
        double dLon, dLat;  // per record
        double jitter;      // random part per record
        double lonLo, lonHi, latLo, latHi;
    } walks[] = {
        {"north-east", 37.2, 55.2, 0.0002, 0.0004, 0.0, 37.01, 37.99, 55.01, 55.99},
        {"south-west", 37.8, 55.8, -0.0003, -0.0002, 0.0, 37.01, 37.99, 55.01, 55.99},
        {"east along a parallel", 37.1, 55.5, 0.0005, 0.0, 0.0, 37.01, 37.99, 55.01, 55.99},
        {"zig-zag", 37.5, 55.5, 0.0, 0.0, 0.1, 37.01, 37.99, 55.01, 55.99},
        {"drifting west with noise", 37.7, 55.3, -0.001, 0.0002, 0.005, 37.01, 37.99, 55.01, 55.99},
        {"around zero", -0.05, 0.03, 0.001, -0.0007, 0.08, -0.9, 0.9, -0.9, 0.9},
    };
    auto pack = [](double d) { return Pack(int(d), (d - int(d)) * 60); };
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5;
    };
    CReadyMapPoints points(geoReady);
    for (const Walk& w : walks)
    {
        SCOPED_TRACE(w.name);
        CGeoMapTransform plainT(geoPlain);
        CountingGeoTransform readyT(geoReady);
        const QString strPlain = Path(QStringLiteral("plain/") + QString::fromLatin1(w.name));
        const QString strReady = Path(QStringLiteral("ready/") + QString::fromLatin1(w.name));
        ASSERT_TRUE(QDir().mkpath(strPlain) && QDir().mkpath(strReady));
        CGpsRoverFile plain(strPlain, 1234, false), ready(strReady, 1234, false);
        ASSERT_TRUE(plain.Open() && ready.Open());
        int32_t t = now - 7200;
        double lon = w.lon0, lat = w.lat0;
        for (int nBatch = 0; nBatch < 12; ++nBatch)
        {
            Items items;
            for (int i = 0; i < 20; ++i, t += 1)
            {
                lon = std::clamp(lon + w.dLon + w.jitter * random(), w.lonLo, w.lonHi);
                lat = std::clamp(lat + w.dLat + w.jitter * random(), w.latLo, w.latHi);
                items.push_back(Fix(t, pack(lat), pack(lon)));
            }
            CReadyEpochs prepared;
            CGpsRoverFile::PrepareEpochs(items.data(), int(items.size()), 1234, prepared, &points);
            plain.AddEpochs(items.data(), int(items.size()), &plainT, CTime32(now));
            ready.AddEpochs(items.data(), int(items.size()), &readyT, CTime32(now), nullptr, nullptr, &prepared);
            ASSERT_EQ(std::memcmp(&ready.Area(), &plain.Area(), sizeof(CRoverArea)), 0) << nBatch;
            for (int i = 0; i < plain.GetIndexLen(); ++i)
                ASSERT_EQ(std::memcmp(&ready.GetIndex()[i].rArea, &plain.GetIndex()[i].rArea, sizeof(CRoverArea)), 0)
                    << nBatch << " " << i;
            EXPECT_EQ(ready.FirstTime().m_time, plain.FirstTime().m_time);
            EXPECT_EQ(ready.LastTime().m_time, plain.LastTime().m_time);
        }
        // Every run came with its points: the areas were never widened point by point for them.
        EXPECT_EQ(readyT.nCalls, 0);
        ASSERT_TRUE(plain.Save() && ready.Save());
        EXPECT_EQ(ReadFileBytes(ready.GetPath()), ReadFileBytes(plain.GetPath()));
    }
}

// A day block that will soon outgrow its memory (fewer than two more batches of the size it
// took fit) asks its pool for the memory it grows to, which the pool makes between batches;
// the growth takes it, and gives the old memory back. The records, times and file stay those
// of a file without a pool.
TEST_F(RoverTest, ABlockGrowsIntoTheMemoryItsPoolMadeBetweenBatches)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    ScopedClock clock(now);
    auto [pPlain, pPooled] =
        FreshSides(Path(QStringLiteral("plain")), Path(QStringLiteral("pooled")), {}, now, true, false, false);
    ASSERT_TRUE(pPlain && pPooled);
    Side& plain = *pPlain;
    Side& pooled = *pPooled;
    auto pool = std::make_shared<CEpochPool>();
    pooled.file.SetEpochPool(pool);
    int32_t t = now - 6 * 3600;
    int nGrownIntoMade = 0, nGrownElse = 0;
    for (int nBatch = 0; nBatch < 120; ++nBatch)
    {
        SCOPED_TRACE(nBatch);
        const int nCount = nBatch % 7 == 6 ? 40 : 20;  // a poll that catches up brings twice as many
        const Items items = Fixes(t, nCount);
        t += 10 * nCount;
        pool->Fill();  // between polls
        pool->WaitForFill();
        const size_t nMade = pool->MadeCount();
        const CEpochFullData* pBefore = pooled.pLast ? pooled.pLast->aEpochs.data() : nullptr;
        CReadyEpochs prepared;
        CGpsRoverFile::PrepareEpochs(items.data(), nCount, 1234, prepared);
        plain.Add(items, now);
        pooled.Add(items, now, &prepared);
        ASSERT_NE(pooled.pLast, nullptr);
        ExpectSame(plain, pooled, false);
        const std::vector<CEpochFullData>& a = pooled.pLast->aEpochs;
        if (pBefore && a.data() != pBefore)
        {
            EXPECT_GE(a.capacity(), a.size());
            (nMade > pool->MadeCount() ? nGrownIntoMade : nGrownElse)++;
        }
        // Asked for while fewer than two more batches of its size fit behind the records.
        pool->Fill();
        pool->WaitForFill();
        if (a.capacity() - a.size() < 2 * size_t(nCount))
        {
            EXPECT_EQ(pool->MadeCount(), 1u);
        }
    }
    EXPECT_GE(nGrownIntoMade, 3);
    EXPECT_EQ(nGrownElse, 0);
    ASSERT_TRUE(plain.file.Save() && pooled.file.Save());
    EXPECT_EQ(ReadFileBytes(pooled.file.GetPath()), ReadFileBytes(plain.file.GetPath()));
}

namespace {

using Fuels = std::vector<CRoverFuelLevelItem>;

// A batch stored the way the owner's thread stores it: fuel samples, then the ready records.
void AddOnOwnersThread(CGpsRoverFile& file, const Items& items, const Fuels& fuels, int32_t now, CReadyEpochs* pReady,
                       int& nHandled, uint32_t& dwUpTo, int& nFuels, uint32_t& dwFuelsUpTo,
                       CGpsRoverFile::CCachedData*& pLast, IMapTransform* pTransform = nullptr)
{
    nFuels = 0;
    dwFuelsUpTo = 0;
    if (!fuels.empty())
        file.AddFuels(fuels.data(), int(fuels.size()), CTime32(now), &nFuels, &dwFuelsUpTo);
    pLast = file.AddEpochs(items.data(), int(items.size()), pTransform, CTime32(now), &nHandled, &dwUpTo, pReady);
}

void ExpectSameFuels(const CGpsRoverFile& a, const CGpsRoverFile& b)
{
    ASSERT_EQ(a.GetCache().size(), b.GetCache().size());
    for (size_t k = 0; k < a.GetCache().size(); ++k)
    {
        const auto& fa = a.GetCache()[k]->aFuels;
        const auto& fb = b.GetCache()[k]->aFuels;
        ASSERT_EQ(fa.size(), fb.size()) << k;
        for (size_t i = 0; i < fa.size(); ++i)
            EXPECT_TRUE(fa[i].t == fb[i].t && fa[i].wLevel == fb[i].wLevel) << k << " " << i;
    }
    EXPECT_EQ(a.FirstFuelTime().m_time, b.FirstFuelTime().m_time);
    EXPECT_EQ(a.LastFuelTime().m_time, b.LastFuelTime().m_time);
}

} // namespace

// The store of ready batches: a batch whose records go behind those of their days' blocks in
// memory, or into days the file holds nothing of, ends up exactly as stored one record at a
// time, across midnight too, the same file bytes. Any batch that needs more (a day to read from
// the file, a record to drop or to place the slow way) is refused untouched and then stored one
// record at a time.
TEST_F(RoverTest, AReadyBatchIsStoredAsOneRecordAtATimeOrRefusedUntouched)
{
    const int32_t now = LocalTime(2024, 3, 15, 12);
    const int32_t t = now - 3600;
    const int32_t midnight = LocalTime(2024, 3, 15);
    constexpr bool none = false, whole = true;
    struct Case
    {
        const char* name;
        Items before;      // stored on both sides first, one at a time
        bool bSaveBefore;  // then saved (and, with bDrop, dropped from memory)
        bool bDrop;
        Items batch;
        Fuels fuels;
        bool takes;  // the ready store takes the batch whole
    } cases[] = {
        {"behind records of the same day", Fixes(t - 100, 5), false, false, Fixes(t, 10, 5), {}, whole},
        {"a day the file holds nothing of", {}, false, false, Fixes(t, 10), {}, whole},
        {"records without position among them", Fixes(t - 100, 3), false, false,
         Join({Fixes(t, 1), {Event(t + 1, 7, 1)}, Fixes(t + 5, 2)}), {}, whole},
        {"a first record without position behind records", Fixes(t - 100, 2), false, false,
         Join({{Event(t, 7)}, Fixes(t + 1, 3)}), {}, whole},
        {"growing through several capacities", Fixes(t - 3000, 60), false, false, Fixes(t - 2000, 700), {}, whole},
        {"fuel samples of the same day", Fixes(t - 100, 2), false, false, Fixes(t, 3), {{uint32_t(t + 5), 40}, {uint32_t(t + 15), 39}}, whole},
        {"fuel samples only", Fixes(t - 100, 2), false, false, {}, {{uint32_t(t + 5), 40}}, whole},
        {"a saved day still in memory", Fixes(t - 100, 2), true, false, Fixes(t, 3), {}, whole},
        {"a first record without position in a new block", {}, false, false, Join({{Event(t, 7)}, Fixes(t + 1, 3)}), {},
         none},
        {"a fuel sample of the day before", Fixes(t - 100, 2), false, false, Fixes(t, 3),
         {{uint32_t(midnight - 100), 40}}, none},
        {"across midnight", Fixes(midnight - 500, 1), false, false, Fixes(midnight - 25, 6), {}, whole},
        {"across midnight into a day the file holds nothing of", {}, false, false, Fixes(midnight - 25, 6), {}, whole},
        {"over two midnights", {}, false, false, Fixes(midnight - 86400 - 20, 8640 + 5), {}, whole},
        {"across midnight, the new day starting without position", Fixes(midnight - 500, 1), false, false,
         Join({Fixes(midnight - 30, 2), {Event(midnight, 7)}, Fixes(midnight + 10, 2)}), {}, none},
        {"across midnight behind records of both days", Join({Fixes(midnight - 500, 2), Fixes(midnight + 100, 1)}), false,
         false, Fixes(midnight - 25, 6), {}, none},
        {"out of order", Fixes(t - 100, 1), false, false, Join({Fixes(t + 100, 1), Fixes(t, 2)}), {}, none},
        {"older than the block's last record", Fixes(t + 500, 1), false, false, Fixes(t, 3), {}, none},
        {"a record more than a day after the server time", Fixes(t - 100, 1), false, false,
         Join({Fixes(t, 2), Fixes(now + 2 * 86400, 1)}), {}, none},
        {"a day to read from the file", Fixes(t - 100, 7), true, true, Fixes(t, 9), {}, none},
        {"yesterday's saved day in memory, today's new", Fixes(midnight - 500, 2), true, false, Fixes(t, 3), {}, whole},
        {"older than the window", Fixes(t - 100, 1), false, false, Fixes(now - 300 * 86400, 3), {}, none},
        {"nothing", Fixes(t - 100, 2), false, false, {}, {}, none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedClock clock(now);
        auto [pPlain, pReady] = FreshSides(Path(QStringLiteral("plain")), Path(QStringLiteral("ready")), c.before, now,
                                           false, c.bSaveBefore, c.bDrop);
        ASSERT_TRUE(pPlain && pReady);
        Side& plain = *pPlain;
        Side& ready = *pReady;

        int nPlainFuels = -1, nReadyFuels = -1;
        uint32_t dwPlainFuelsUpTo = 1, dwReadyFuelsUpTo = 1;
        AddOnOwnersThread(plain.file, c.batch, c.fuels, now, nullptr, plain.nHandled, plain.dwUpTo, nPlainFuels,
                          dwPlainFuelsUpTo, plain.pLast);
        CReadyEpochs prepared;
        CGpsRoverFile::PrepareEpochs(c.batch.data(), int(c.batch.size()), 1234, prepared);
        const size_t nBlocksBefore = ready.file.GetCache().size();
        ready.pLast = ready.file.AddReady(c.batch.data(), int(c.batch.size()), c.fuels.data(), int(c.fuels.size()),
                                          nullptr, CTime32(now), &prepared, ready.nHandled, ready.dwUpTo,
                                          nReadyFuels, dwReadyFuelsUpTo);
        EXPECT_EQ(ready.pLast != nullptr, c.takes);
        if (!ready.pLast)
        {
            EXPECT_EQ(ready.nHandled, 0);
            EXPECT_EQ(nReadyFuels, 0);
            EXPECT_EQ(ready.file.GetCache().size(), nBlocksBefore);
            AddOnOwnersThread(ready.file, c.batch, c.fuels, now, &prepared, ready.nHandled, ready.dwUpTo,
                              nReadyFuels, dwReadyFuelsUpTo, ready.pLast);
        }
        // Without records the one-at-a-time store names no block.
        if (c.batch.empty())
            ready.pLast = nullptr;
        ExpectSame(plain, ready);
        ExpectSameFuels(plain.file, ready.file);
        EXPECT_EQ(nReadyFuels, nPlainFuels);
        EXPECT_EQ(dwReadyFuelsUpTo, dwPlainFuelsUpTo);
        ASSERT_TRUE(plain.file.Save());
        ASSERT_TRUE(ready.file.Save());
        EXPECT_EQ(ReadFileBytes(ready.file.GetPath()), ReadFileBytes(plain.file.GetPath()));
    }
}
