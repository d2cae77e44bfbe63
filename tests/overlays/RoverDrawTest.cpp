// Drawing of the vehicle object on an offscreen frame: fading recent dots, the state mark by
// kind and age, arrowed movements broken at the join limit, stop signs, markers, selection
// rings, and the stop test.

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "support/TestSupport.h"
#include "overlays/VisGpsRover.h"

#include <vector>

namespace {

constexpr int32_t c_now = 1700000000;

// 400 x 400 pixels over 40000 x 40000 map units.
struct RoverFrame : COverlayFrame
{
    RoverFrame() : COverlayFrame(400, 400, 0, 0, 0.01f) {}
    // A small frame around a map point, for the marks.
    RoverFrame(int nPixels, QPoint ptCentre)
        : COverlayFrame(nPixels, nPixels, ptCentre.x() - nPixels * 50, ptCentre.y() - nPixels * 50, 0.01f)
    {
    }

    bool Draw(CVisGpsRover& o)
    {
        bool bDone = false;
        Paint([&](QPainter& g) { bDone = o.Draw(g, &map, 0); });
        return bDone;
    }
};

CMapEpoch Epoch(int32_t t, int32_t x, int32_t y, uint8_t nType = ET_OK)
{
    CMapEpoch e;
    e.t = CTime32(t);
    e.x = x;
    e.y = y;
    e.nType = nType;
    return e;
}

}  // namespace

TEST(RoverDraw, AHiddenObjectDrawsNothingAndCountsAsDrawn)
{
    ScopedClock clock(c_now);
    RoverFrame f;
    TestRover<CVisGpsRover> o;
    o.track.m_aRecent = {Epoch(c_now, 20000, 20000)};
    o.m_bVisible = 0;
    EXPECT_TRUE(f.Draw(o));
    EXPECT_EQ(o.m_bDrawn, 1);
    EXPECT_EQ(f.At(20000, 20000).alpha(), 0);
}

TEST(RoverDraw, RecentDotsFadeByAgeInMinutes)
{
    ScopedClock clock(c_now);
    RoverFrame f;
    TestRover<CVisGpsRover> o;
    o.m_crColor = RGB(0, 0, 255);
    // A newest sensor record (no dot, no mark) sets the ages; fixes 0 s, 59 s, 60 s, 119 s,
    // 9 min, 10 min, 64 min and 65 min older.
    const int32_t ages[] = {0, 59, 60, 119, 540, 600, 3840, 3900, 7200};
    const int alpha[] = {255, 255, 245, 245, 165, 155, 101, 100, 100};
    o.track.m_aRecent.push_back(Epoch(c_now, 0, 0, ET_FUEL1));
    for (size_t i = 0; i < std::size(ages); ++i)
        o.track.m_aRecent.push_back(Epoch(c_now - ages[i], 2000 + 4000 * int32_t(i), 30000));
    // A fix outside the view is skipped.
    o.track.m_aRecent.push_back(Epoch(c_now - 10, 90000, 30000));
    EXPECT_TRUE(f.Draw(o));
    // The first fix carries the state mark over its dot.
    for (size_t i = 1; i < std::size(ages); ++i)
    {
        const QColor c = f.At(2000 + 4000 * int32_t(i), 30000);
        EXPECT_NEAR(c.alpha(), alpha[i], 1) << ages[i];
        EXPECT_GT(c.blue(), 200) << ages[i];
    }
    // Nothing at the newest epoch: a kind above 6 has no mark.
    EXPECT_EQ(f.At(0 + 100, 0 + 100).alpha(), 0);
    EXPECT_EQ(CVisGpsRover::AgeAlpha(0), 255);
    EXPECT_EQ(CVisGpsRover::AgeAlpha(9), 165);
    EXPECT_EQ(CVisGpsRover::AgeAlpha(10), 155);
    EXPECT_EQ(CVisGpsRover::AgeAlpha(65), 100);
    EXPECT_EQ(CVisGpsRover::AgeAlpha(1000), 100);
}

TEST(RoverDraw, TheStateMarkFollowsKindAndAge)
{
    struct Case
    {
        const char* name;
        uint8_t nType;
        int32_t nAge;
    };
    const Case cases[] = {
        {"mark-flag", ET_OK, 299},          {"mark-ball", ET_OK, 300},
        {"mark-ball-stroke", ET_OK, 601},   {"mark-no-position", ET_NO_POSITION, 0},
        {"mark-receiver-silent", ET_RECEIVER_SILENT, 0}, {"mark-power", ET_POWER_OFF, 0},
        {"mark-ignition", ET_IGNITION_ON, 0},
    };
    ScopedClock clock(c_now);
    std::vector<QImage> images;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoverFrame f(48, QPoint(20000, 20000));
        TestRover<CVisGpsRover> o;
        o.m_crColor = RGB(0, 128, 255);
        // A sensor record above 6 in front does not take the mark.
        o.track.m_aRecent = {Epoch(c_now, 20000, 20000, ET_TEMPERATURE1), Epoch(c_now - c.nAge, 20000, 20000, c.nType)};
        ASSERT_TRUE(f.Draw(o));
        EXPECT_TRUE(MatchesReference(f.image, QString::fromLatin1(c.name)));
        images.push_back(f.image);
    }
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            EXPECT_GT(DiffImages(images[i], images[j], 24).Share(), 0.0) << cases[i].name << " / " << cases[j].name;

    // Active until a time in the future keeps the flag whatever the age.
    RoverFrame f(48, QPoint(20000, 20000));
    TestRover<CVisGpsRover> o;
    o.m_crColor = RGB(0, 128, 255);
    o.m_tActiveUntil = CTime32(c_now + 1);
    o.track.m_aRecent = {Epoch(c_now - 5000, 20000, 20000)};
    f.Draw(o);
    EXPECT_LT(DiffImages(f.image, images[0], 24).Share(), 0.01);  // only the dot under it differs
}

TEST(RoverDraw, MovementsAreArrowedLinesBrokenAtTheJoinLimit)
{
    ScopedClock clock(c_now);
    // Fixes along a row: gaps of 10 s, 25 s, 10 s; the second gap breaks a vehicle's line
    // (limit 20 s), not a tracker's (1800 s).
    const int32_t t0 = c_now - 100000;
    auto load = [&](auto& o) {
        o.m_crColor = RGB(255, 0, 0);
        o.track.m_aHistory = {Epoch(t0, 5000, 20000), Epoch(t0 + 10, 10000, 20000), Epoch(t0 + 35, 15000, 20000),
                        Epoch(t0 + 45, 20000, 20000), Epoch(t0 + 50, 90000, 20000)};
        o.m_aDrawnHistory.assign(5, -1);
        o.track.m_aSegments = {Segment(1, CTrajSegment::TS_MOVE, 0, 4, t0, t0 + 50)};
    };
    RoverFrame f;
    TestRover<CVisGpsRover> o;
    load(o);
    ASSERT_TRUE(f.Draw(o));
    EXPECT_GT(f.At(7500, 20000).alpha(), 150);   // joined
    EXPECT_EQ(f.At(12500, 20000).alpha(), 0);    // broken
    EXPECT_GT(f.At(17500, 20000).alpha(), 150);  // joined
    // The first fix gets neither dot nor line; the others their dot.
    EXPECT_EQ(f.At(4700, 20000).alpha(), 0);
    EXPECT_GT(f.At(10000, 20000).alpha(), 200);
    // The drawn list names the fixes in view; the one outside stays empty.
    EXPECT_EQ(o.m_aDrawnHistory, (std::vector<int32_t>{0, 1, 2, 3, -1}));
    EXPECT_TRUE(MatchesReference(f.image, QStringLiteral("movement-vehicle")));

    RoverFrame fp;
    TestRover<CVisGpsPhone> p;
    load(p);
    ASSERT_TRUE(fp.Draw(p));
    EXPECT_GT(fp.At(12500, 20000).alpha(), 150);

    // An unchecked segment draws nothing; a segment range past the history is clamped.
    RoverFrame fu;
    TestRover<CVisGpsRover> u;
    load(u);
    u.track.m_aSegments[0].m_nSegCheck = 0;
    u.track.m_aSegments.push_back(Segment(2, CTrajSegment::TS_MOVE, 3, 99, t0, t0));
    ASSERT_TRUE(fu.Draw(u));
    EXPECT_EQ(fu.At(7500, 20000).alpha(), 0);
    EXPECT_EQ(u.m_aDrawnHistory, (std::vector<int32_t>{-1, -1, -1, 3, -1}));
}

TEST(RoverDraw, StopSignsByDurationAndPlace)
{
    ScopedClock clock(c_now);
    RoverFrame f;
    TestRover<CVisGpsRover> o;
    const int32_t t0 = c_now - 100000;
    o.track.m_aHistory = {Epoch(t0, 5000, 5000), Epoch(t0 + 10, 5000, 5000, ET_IGNITION_OFF), Epoch(t0 + 600, 20000, 20000),
                    Epoch(t0 + 700, 35000, 35000)};
    o.m_aDrawnHistory.assign(4, -1);
    o.track.m_aSegments = {Segment(1, CTrajSegment::TS_STOP, 0, 1, t0, t0, {5000, 5000}),
                     Segment(2, CTrajSegment::TS_PARKING, 2, 2, t0 + 600, t0 + 660, {20000, 20000}),
                     Segment(3, CTrajSegment::TS_STOP, 3, 3, t0 + 700, t0 + 700, {35000, 35000})};
    ASSERT_TRUE(f.Draw(o));
    // Every epoch of a shown stop is listed, whatever its kind.
    EXPECT_EQ(o.m_aDrawnHistory, (std::vector<int32_t>{0, 1, 2, 3}));
    for (QPoint c : {QPoint(5000, 5000), QPoint(20000, 20000), QPoint(35000, 35000)})
    {
        // The octagon's blue at its rim.
        const QColor rim = f.At(c.x() - 700, c.y());
        EXPECT_EQ(rim.alpha(), 255);
        EXPECT_GT(rim.blue(), 200);
        EXPECT_LT(rim.red(), 80);
    }
    EXPECT_TRUE(MatchesReference(f.image, QStringLiteral("stop-signs")));
}

TEST(RoverDraw, MarkersAreRedOrMagentaByTheVehicleColour)
{
    ScopedClock clock(c_now);
    struct Case
    {
        COLORREF cr;
        bool bRed;
    };
    for (const Case& c : {Case{RGB(255, 0, 0), true}, Case{RGB(128, 128, 128), true}, Case{RGB(0, 0, 0), true},
                          Case{RGB(0, 200, 0), false}, Case{RGB(100, 0, 101), false}})
    {
        RoverFrame f;
        TestRover<CVisGpsRover> o;
        o.m_crColor = c.cr;
        o.m_aMarkers.push_back({0, QPoint(20000, 20000), 0, CTime32(), CTime32(), QPoint(), {}, {}});
        ASSERT_TRUE(f.Draw(o));
        // The arrow comes from up right (m = 3000 units) to the point.
        const QColor px = f.At(21500, 21500);
        EXPECT_GT(px.alpha(), 150);
        EXPECT_GT(px.red(), 150);
        if (c.bRed)
            EXPECT_LT(px.blue(), 60) << c.cr;
        else
            EXPECT_GT(px.blue(), 150) << c.cr;
    }
}

TEST(RoverDraw, ASegmentMarkerWithOneFixRunsToTheSegmentsLastEpoch)
{
    ScopedClock clock(c_now);
    RoverFrame f;
    TestRover<CVisGpsRover> o;
    const int32_t t0 = c_now - 1000;
    o.track.m_aHistory = {Epoch(t0, 5000, 10000), Epoch(t0 + 10, 30000, 10000, ET_NO_POSITION)};
    o.m_aDrawnHistory.assign(2, -1);
    o.track.m_aSegments = {Segment(4, CTrajSegment::TS_MOVE, 0, 1, t0, t0 + 10)};
    o.m_aMarkers.push_back({1, QPoint(), 4, CTime32(), CTime32(), QPoint(), {}, {}});
    o.m_aMarkers.push_back({1, QPoint(), 9, CTime32(), CTime32(), QPoint(), {}, {}});  // no such segment: nothing
    ASSERT_TRUE(f.Draw(o));
    EXPECT_GT(f.At(17500, 10000).alpha(), 150);
}

TEST(RoverDraw, SelectionRings)
{
    RoverFrame f;
    TestRover<CVisGpsRover> o;
    o.m_crColor = RGB(0, 0, 255);
    f.Paint([&](QPainter& g) { o.DrawSelectionRings(g, {10000, 10000, 8000, 8000}); });
    EXPECT_EQ(f.At(14000, 14000).alpha(), 255);
    EXPECT_GT(f.At(10300, 14000).blue(), 200);  // the rim has the vehicle colour
    EXPECT_EQ(f.At(9000, 14000).alpha(), 0);
    EXPECT_TRUE(MatchesReference(f.image, QStringLiteral("selection-rings")));
}

TEST(RoverDraw, TheStopTestStopsTheFrameAndTheNextDrawMakesTheSameImage)
{
    ScopedClock clock(c_now);
    auto load = [](auto& o) {
        o.m_crColor = RGB(0, 100, 200);
        for (int i = 0; i < 60; ++i)
            o.track.m_aRecent.push_back(Epoch(c_now - 30 * i, 2000 + 600 * i, 15000));
        const int32_t t0 = c_now - 5000;
        for (int i = 0; i < 50; ++i)
            o.track.m_aHistory.push_back(Epoch(t0 + 5 * i, 2000 + 700 * i, 25000 + 100 * (i % 3)));
        o.m_aDrawnHistory.assign(o.track.m_aHistory.size(), -1);
        o.track.m_aSegments = {Segment(1, CTrajSegment::TS_MOVE, 0, 49, t0, t0 + 245)};
    };
    RoverFrame whole;
    TestRover<CVisGpsRover> ref;
    load(ref);
    ASSERT_TRUE(whole.Draw(ref));

    // The stop test is asked at recent epochs 0, 20, 40 and history epochs 0, 5, ..., 45:
    // a budget that runs out at the k-th question stops the frame there.
    for (int nAsk : {1, 3, 4, 8, 12})
    {
        SCOPED_TRACE(nAsk);
        RoverFrame f;
        TestRover<CVisGpsRover> o;
        load(o);
        int64_t nCalls = 0;
        f.map.m_drawStop.m_clock = [&] { return nCalls++; };
        f.map.m_drawStop.StartSlice(nAsk);
        nCalls = 0;
        EXPECT_FALSE(f.Draw(o));
        EXPECT_EQ(o.m_bDrawn, 0);
        // The view goes on with a fresh slice and a new frame image.
        f.map.m_drawStop.StartSlice(0);
        f.Clear();
        EXPECT_TRUE(f.Draw(o));
        EXPECT_EQ(o.m_bDrawn, 1);
        EXPECT_EQ(DiffImages(f.image, whole.image, 0).Share(), 0.0);
        EXPECT_EQ(o.m_aDrawnHistory, ref.m_aDrawnHistory);
    }
}

TEST(RoverDraw, DotsBlendedIntoTheImageMatchDotsDrawnThroughThePainter)
{
    ScopedClock clock(c_now);
    TestRover<CVisGpsRover> o;
    o.m_crColor = RGB(200, 40, 90);
    for (int i = 0; i < 80; ++i)
        o.track.m_aRecent.push_back(Epoch(c_now - 45 * i, 1000 + 487 * i, 20000 + 300 * (i % 7)));
    o.track.m_aRecent.push_back(Epoch(c_now, -50, 20000));  // half outside the image's edge
    std::swap(o.track.m_aRecent.front(), o.track.m_aRecent.back());
    RoverFrame fast, general;
    fast.Draw(o);
    // A clip makes the dots go through the painter.
    general.Paint([&](QPainter& g) {
        g.setClipRect(QRectF(-1e6, -1e6, 2e6, 2e6));
        o.Draw(g, &general.map, 0);
    });
    EXPECT_EQ(DiffImages(fast.image, general.image, 3).Share(), 0.0);
}
