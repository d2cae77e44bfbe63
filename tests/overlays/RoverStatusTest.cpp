// What the vehicle object answers about what it shows: status keywords, tip texts, the
// tooltip's hit test and selection, markers, segment bounds and the right-button menu.

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "mapcontent/MapTipContent.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"
#include "trackdb/GpsEngineSteps.h"

#include <QMouseEvent>

#include <optional>
#include <vector>

namespace {

// The expected dates in the tip tests are this instant or an offset from it, such as 01:23:20 for
// 600 seconds later. Changing the value means rewriting those strings too.
constexpr int32_t c_tNow = 1700000000;  // 15.11.23 01:13:20 in Moscow

// Derives the geographic position from the map position at 100000 units to a degree, so x = 30000
// gives longitude 37.3. Both are stored as a test fix would carry them, which lets a test tell a
// value taken from an epoch from one taken from a segment.
CMapEpoch Epoch(uint8_t nType, int32_t t, int32_t x = 0, int32_t y = 0, uint16_t w1 = 0)
{
    CMapEpoch e;
    e.nType = nType;
    e.t = CTime32(t);
    e.x = x;
    e.y = y;
    e.lon = 37.0f + x / 100000.0f;
    e.lat = 55.0f + y / 100000.0f;
    e.wValue1 = w1;
    return e;
}

// A segment with places at its ends and centre.
CTrajSegment Seg(int32_t nId, int32_t eType, int32_t t0, int32_t t1, int32_t i0, int32_t i1, QPoint centre = {})
{
    CTrajSegment s = Segment(nId, eType, i0, i1, t0, t1, centre);
    s.lonAvg = 37.5;
    s.latAvg = 55.5;
    s.ptMap0 = QPoint(1, 2);
    s.ptMap1 = QPoint(3, 4);
    s.lon0 = 37.1;
    s.lat0 = 55.1;
    s.lon1 = 37.2;
    s.lat1 = 55.2;
    return s;
}

// Each test fills the vehicle's track by hand and asks the object directly, without a loaded track
// or a map window. Clock, server offset and map scale are pinned here because ages and hit
// distances depend on them.
class RoverStatus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureGuiApp();
        // Status keywords compare an epoch's age with the current time, so a running clock would
        // make the 299 and 300 second cases unstable.
        CTime32::SetClock([] { return c_tNow; });
        g_bServerAhead = false;
        g_tsServerOffset = CTimeSpan32(0);
        o.m_strName = QStringLiteral("Truck");
        // The hit radius is 12 pixels divided by 0.1 pixels per unit. The distances in the hit
        // tests are chosen around the resulting 120.
        map.m_fScale = 0.1f;  // the default 12-pixel label font: 120 map units
        content.m_pMap = &map;
    }
    void TearDown() override
    {
        // The clock and the menu reference are static and outlive the fixture. Left set, the
        // reference would point at a test's destroyed local target and would change what the next
        // test starts from.
        CTime32::SetClock(nullptr);
        CVisGpsRover::s_menuRef = {};
    }

    TestRover<CVisGpsRover> o;
    CVectorMap map;
    CMapTipContent content;
};

}  // namespace

// The scan runs from the front of the recent list, newest first, and stops at the first epoch that
// says something about position, power or ignition. Sensor epochs such as temperature or fuel are
// passed over and do not decide.
TEST_F(RoverStatus, KeywordOfTheFirstFixOrPowerOrIgnitionEpoch)
{
    struct Case
    {
        const char* what;
        std::vector<CMapEpoch> recent;
        int32_t tActiveUntil;
        std::optional<QString> keyword;  // none: false
        int nDecides;                    // index of the deciding epoch
    };
    // Both limits are strict. A fix is active while its age is below 300 seconds, so 299 passes
    // and 300 does not. An older fix still counts as active while the active-until time lies after
    // now: now + 1 passes, now itself does not.
    const std::vector<Case> cases = {
        {"empty", {}, 0, std::nullopt, 0},
        {"fix 299 s old", {Epoch(ET_OK, c_tNow - 299)}, 0, "active", 0},
        {"fix 300 s old", {Epoch(ET_OK, c_tNow - 300)}, 0, "offline", 0},
        {"old fix, active until later", {Epoch(ET_OK, c_tNow - 5000)}, c_tNow + 1, "active", 0},
        {"old fix, active until now", {Epoch(ET_OK, c_tNow - 5000)}, c_tNow, "offline", 0},
        {"no position", {Epoch(ET_NO_POSITION, c_tNow)}, 0, "no position", 0},
        {"receiver silent", {Epoch(ET_RECEIVER_SILENT, c_tNow)}, 0, "rcvdead", 0},
        {"power on", {Epoch(ET_POWER_ON, c_tNow)}, 0, "poweron", 0},
        {"power off", {Epoch(ET_POWER_OFF, c_tNow)}, 0, "poweroff", 0},
        {"ignition on", {Epoch(ET_IGNITION_ON, c_tNow)}, 0, "ignitionon", 0},
        {"temperature, then ignition off",
         {Epoch(ET_TEMPERATURE1, c_tNow, 5, 5), Epoch(ET_IGNITION_OFF, c_tNow - 10, 700, 800), Epoch(ET_OK, c_tNow - 20)},
         0, "ignitionoff", 1},
        {"temperature and fuel only", {Epoch(ET_TEMPERATURE1, c_tNow), Epoch(ET_FUEL1, c_tNow - 1)}, 0, std::nullopt, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both inputs are replaced on each pass, so no case depends on the one before it.
        o.track.m_aRecent = c.recent;
        o.m_tActiveUntil = CTime32(c.tActiveUntil);
        // Type 99 and the text "untouched" are sentinels: when the call returns false, both output
        // arguments must come back unchanged.
        CMapEpoch e = Epoch(99, 7, 1, 1);
        QString keyword = QStringLiteral("untouched");
        const bool bOk = o.GetStatusKeyword(e, keyword);
        EXPECT_EQ(bOk, c.keyword.has_value());
        if (!c.keyword)
        {
            EXPECT_EQ(keyword, "untouched");
            EXPECT_EQ(e.nType, 99);
            continue;
        }
        EXPECT_EQ(keyword, *c.keyword);
        // Reached only when a keyword is expected, so the index is valid even though the first
        // case has an empty list. In the ignition-off case it is 1: the temperature epoch in front
        // is skipped and its position (5, 5) must not leak into the result.
        const CMapEpoch& d = c.recent[size_t(c.nDecides)];
        EXPECT_EQ(e.nType, d.nType);
        EXPECT_EQ(e.t, d.t);
        EXPECT_EQ(e.x, d.x);
        EXPECT_EQ(e.y, d.y);
        EXPECT_EQ(e.lat, d.lat);
    }
}

// Item kind 0 indexes the recent epochs, kind 1 the drawn history and kind 2 the segments. The
// plain form joins the parts with spaces, three before a speed and one before an event text, while
// the HTML form puts each part on its own line.
TEST_F(RoverStatus, EpochTipsPlainAndHtml)
{
    // A speed value of 0xFFFF means no speed, so the first tip ends after the time. A value of 100
    // is shown as 2 km/h and 5400 as 100 km/h.
    o.track.m_aRecent = {Epoch(ET_OK, c_tNow, 0, 0, 0xFFFF), Epoch(ET_OK, c_tNow, 0, 0, 100), Epoch(ET_NO_POSITION, c_tNow),
                   Epoch(ET_IGNITION_ON, c_tNow), Epoch(ET_OK, c_tNow, 0, 0, 5400)};
    struct Case { int nIndex; const char* plain; const char* html; };
    const std::vector<Case> cases = {
        {0, "Truck 15.11.23 01:13:20", "Truck<br>15.11.23 01:13:20"},
        {1, "Truck 15.11.23 01:13:20   2 км/ч", "Truck<br>15.11.23 01:13:20<br>2 км/ч"},
        {2, "Truck 15.11.23 01:13:20 Нет GPS данных", "Truck<br>15.11.23 01:13:20<br>Нет GPS данных"},
        {3, "Truck 15.11.23 01:13:20 Зажигание включено", "Truck<br>15.11.23 01:13:20<br>Зажигание включено"},
        {4, "Truck 15.11.23 01:13:20   100 км/ч", "Truck<br>15.11.23 01:13:20<br>100 км/ч"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nIndex);
        int nFormat = -1;
        EXPECT_EQ(o.GetItemTipText(0, c.nIndex, &nFormat, false), QString::fromUtf8(c.plain));
        EXPECT_EQ(nFormat, CMapTipContent::DT_RIGHT);
        // The format pointer is optional; passing null must not stop the text from being built.
        EXPECT_EQ(o.GetItemTipText(0, c.nIndex, nullptr, true), QString::fromUtf8(c.html));
    }
    // The drawn history: entries name history epochs; -1 is nothing.
    o.track.m_aHistory = {Epoch(ET_OK, c_tNow - 60, 0, 0, 100), Epoch(ET_POWER_OFF, c_tNow)};
    // Kind 1 goes through this table: item 1 reads entry 1, which names history epoch 1, the
    // power-off. Item 0 reads -1 and therefore has no tip.
    o.m_aDrawnHistory = {-1, 1};
    EXPECT_EQ(o.GetItemTipText(1, 1, nullptr, false), "Truck 15.11.23 01:13:20 Питание выключено");
    int nFormat = -1;
    // In order: a drawn entry of -1, an index past the two drawn entries, a negative index, an
    // index past the five recent epochs, a segment index with no segments, and an unknown kind.
    // Each gives an empty text and leaves the format at its initial -1.
    for (auto [nKind, nIndex] : std::vector<std::pair<int, int>>{{1, 0}, {1, 2}, {0, -1}, {0, 5}, {2, 0}, {7, 0}})
        EXPECT_EQ(o.GetItemTipText(nKind, nIndex, &nFormat, false), "") << nKind << " " << nIndex;
    EXPECT_EQ(nFormat, -1);

    // Names come from outside: escaped in HTML, kept in the plain text.
    o.m_strName = QStringLiteral("<b>A&B</b>");
    EXPECT_EQ(o.GetItemTipText(0, 2, nullptr, true), "&lt;b&gt;A&amp;B&lt;/b&gt;<br>15.11.23 01:13:20<br>Нет GPS данных");
    EXPECT_EQ(o.GetItemTipText(0, 2, nullptr, false), "<b>A&B</b> 15.11.23 01:13:20 Нет GPS данных");
}

// A parking of zero length marks an end of movement rather than a stay, so its tip has one time
// and no duration. At index 0 it reads as the start of movement, at index 3 as the end.
TEST_F(RoverStatus, SegmentTipsPlainAndHtml)
{
    const int32_t t0 = c_tNow;
    // The third segment lasts 26 hours and 59 seconds. Its duration drops the seconds and reads 26
    // h 00 min, but the end time keeps them: 01:13:20 plus 26:00:59 is 03:14:19 on the next day.
    // The last one, 330 seconds long, reads 5 minutes.
    o.track.m_aSegments = {Seg(1, CTrajSegment::TS_PARKING, t0, t0, 0, 0), Seg(2, CTrajSegment::TS_MOVE, t0, t0 + 600, 0, 0),
                     Seg(3, CTrajSegment::TS_PARKING, t0, t0 + 26 * 3600 + 59, 0, 0),
                     Seg(4, CTrajSegment::TS_PARKING, t0 + 600, t0 + 600, 0, 0),
                     Seg(5, CTrajSegment::TS_STOP, t0, t0 + 5 * 60 + 30, 0, 0)};
    // The name holds angle brackets and a line break, so it checks escaping and the conversion of
    // the break to a tag in one go. The plain text must keep both as they are.
    for (CTrajSegment& s : o.track.m_aSegments)
        s.strGeoName = QStringLiteral("Тверская <7>\nМосква");
    struct Case { int nIndex; QString plain; const char* html; };
    const std::vector<Case> cases = {
        {0, QStringLiteral("Truck:\nНачало движения 15.11.23 01:13:20\nТверская <7>\nМосква"),
         "Truck:<br>Начало движения 15.11.23 01:13:20<br>Тверская &lt;7&gt;<br>Москва"},
        {3, QStringLiteral("Truck:\nОкончание движения 15.11.23 01:23:20\nТверская <7>\nМосква"),
         "Truck:<br>Окончание движения 15.11.23 01:23:20<br>Тверская &lt;7&gt;<br>Москва"},
        // A parking longer than a day shows all its hours.
        {2, QStringLiteral("Truck:\ncтоянка ") + o.track.m_aSegments[2].GetDescription(true, true),
         "Truck:<br>cтоянка 26 час. 00 мин.<br>с 15.11.23 01:13:20 до 16.11.23 03:14:19<br>Тверская &lt;7&gt;<br>Москва"},
        {4, QStringLiteral("Truck:\ncтоянка ") + o.track.m_aSegments[4].GetDescription(true, true),
         "Truck:<br>cтоянка 00 час. 05 мин.<br>с 15.11.23 01:13:20 до 15.11.23 01:18:50<br>Тверская &lt;7&gt;<br>Москва"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nIndex);
        int nFormat = -1;
        EXPECT_EQ(o.GetItemTipText(2, c.nIndex, &nFormat, false), c.plain);
        EXPECT_EQ(nFormat, CMapTipContent::DT_LEFT);
        EXPECT_EQ(o.GetItemTipText(2, c.nIndex, nullptr, true), QString::fromUtf8(c.html));
    }
    // The "c" of "cтоянка" is the Latin letter.
    EXPECT_TRUE(o.GetItemTipText(2, 4, nullptr, false).contains(QStringLiteral(":\nc\u0442")));
    // The plain texts above are built with the segment's own GetDescription, so they would follow
    // it if it went wrong. This fixed fragment ties the duration to a literal.
    EXPECT_TRUE(o.GetItemTipText(2, 4, nullptr, false).contains(QStringLiteral("5 мин")));
    EXPECT_EQ(o.GetItemTipText(2, 5, nullptr, false), "");
}

// The order of kinds decides, not the distance. The parking sign is about 113 units from the point
// and the history fix about 71, yet the sign wins once the recent epoch is gone.
TEST_F(RoverStatus, HitTestPrefersRecentThenStopSignsThenHistory)
{
    const QPoint p(10000, 20000);
    o.track.m_aHistory = {Epoch(ET_OK, 100, 50000, 50000), Epoch(ET_OK, 200, 10050, 20050)};
    o.m_aDrawnHistory = {0, 1};
    // The trip's centre lies exactly on the tested point but is never hit, because a moving
    // segment has no stop sign.
    o.track.m_aSegments = {Seg(1, CTrajSegment::TS_MOVE, 100, 200, 0, 1, QPoint(10000, 20000)),
                     Seg(2, CTrajSegment::TS_PARKING, 200, 900, 1, 1, QPoint(10080, 19920))};
    o.track.m_aRecent = {Epoch(ET_OK, 1000, 90000, 90000), Epoch(ET_IGNITION_OFF, 990, 9950, 20050)};

    // The steps are cumulative: each change works on the state left by those before it, so they
    // cannot be reordered or run alone.
    struct Step { const char* what; std::function<void()> change; bool bHit; int nKind; int nIndex; };
    const std::vector<Step> steps = {
        {"recent epoch near", [] {}, true, 0, 1},
        {"recent too far", [&] { o.track.m_aRecent[1].x = 9880; o.track.m_aRecent[1].y = 20000; }, false, 0, 0},
        {"recent gone", [&] { o.track.m_aRecent.pop_back(); }, true, 2, 1},
        {"parking unchecked", [&] { o.track.m_aSegments[1].m_nSegCheck = 0; }, true, 1, 1},
        {"history entry not drawn", [&] { o.m_aDrawnHistory[1] = -1; }, false, 0, 0},
        {"hidden object", [&] { o.m_aDrawnHistory[1] = 1; o.m_bVisible = 0; }, false, 0, 0},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        s.change();
        content.Reset();
        const bool bHit = o.HitTest(p, &content);
        if (s.what == std::string("recent too far"))
        {
            // 120.0 units exactly is still near; 120.1 is not.
            EXPECT_TRUE(bHit);
            EXPECT_EQ(o.m_nSelKind, 0);
            content.Reset();
            // One unit further makes the distance 121, so the search falls through to the stop
            // signs.
            o.track.m_aRecent[1].x = 9879;
            EXPECT_TRUE(o.HitTest(p, &content));  // the parking's sign takes it
            EXPECT_EQ(o.m_nSelKind, 2);
            continue;
        }
        EXPECT_EQ(bHit, s.bHit);
        EXPECT_EQ(content.GetCount(), s.bHit ? 1 : 0);
        if (!s.bHit)
            continue;
        EXPECT_EQ(o.m_nSelKind, s.nKind);
        EXPECT_EQ(o.m_nSelIndex, s.nIndex);
        // The kind sits above bit 28 and the index below it. Kind 2 with index 1 gives 1073741824
        // + 1 = 1073741825. An index must stay under 2 to the 29th or it would run into the kind.
        EXPECT_EQ(content.m_arrIds[0], (s.nKind << 29) + s.nIndex);
        // The content holds its own copy of the vehicle with the selection in it, so the tooltip
        // can go on answering for this item after the original is hit elsewhere.
        const auto* pClone = dynamic_cast<CVisGpsRover*>(content.m_arrObjects[0].get());
        ASSERT_NE(pClone, nullptr);
        EXPECT_EQ(pClone->m_nSelKind, s.nKind);
        EXPECT_EQ(pClone->m_nSelIndex, s.nIndex);
    }
}

TEST_F(RoverStatus, TipRectangleAnchorTextAndSelectedPointOfTheClone)
{
    o.track.m_aHistory = {Epoch(ET_OK, c_tNow - 100, 30000, 40000, 1000), Epoch(ET_OK, c_tNow, 31000, 41000)};
    o.m_aDrawnHistory = {0, 1};
    o.track.m_aSegments = {Seg(1, CTrajSegment::TS_PARKING, c_tNow - 100, c_tNow, 0, 1, QPoint(30500, 40500))};
    // The point is about 14 units from the parking's centre and some 700 from either fix, so the
    // selected item is the segment.
    ASSERT_TRUE(o.HitTest(QPoint(30490, 40510), &content));
    CVisObject& clone = *content.m_arrObjects[0];
    // The rectangle is centred on the item, not on the mouse, and reaches one hit radius of 120
    // units to each side.
    EXPECT_EQ(clone.GetTipRect(nullptr, &content, 0), (CMapRect{30500 - 120, 40500 - 120, 240, 240}));
    EXPECT_EQ(clone.GetTipAnchor(QPoint(1, 1), &content, 0), QPoint(30500, 40500));
    // A value that is no real format shows that GetTipText writes the format into the content it
    // is given.
    content.m_nTextFormat = 77;
    EXPECT_TRUE(clone.GetTipText(&content, 0).startsWith(QStringLiteral("Truck:\ncтоянка ")));
    EXPECT_EQ(content.m_nTextFormat, CMapTipContent::DT_LEFT);
    // A stop's coordinates are those of its first epoch.
    const CF2DPointF pt = static_cast<CVisGpsRover&>(clone).GetSelectedGeoPoint();
    EXPECT_EQ(pt, CF2DPointF(o.track.m_aHistory[0].lon, o.track.m_aHistory[0].lat));
    // Latitude is printed first. The odd last digits are those of a float: 37.3 has no exact float
    // value and prints as 37.2999992.
    EXPECT_EQ(QString::asprintf("%.7f;%.7f", pt.y, pt.x), "55.4000015;37.2999992");

    content.Reset();
    // This point is about 707 units from the parking's sign, so the drawn history fix takes the
    // hit.
    ASSERT_TRUE(o.HitTest(QPoint(31000, 41000), &content));
    CVisObject& fix = *content.m_arrObjects[0];
    EXPECT_EQ(fix.GetTipAnchor(QPoint(1, 1), &content, 0), QPoint(31000, 41000));
    // A stored speed of 0 is a real reading and is shown, unlike 0xFFFF.
    EXPECT_EQ(fix.GetTipText(&content, 0), "Truck 15.11.23 01:13:20   0 км/ч");
    EXPECT_EQ(content.m_nTextFormat, CMapTipContent::DT_RIGHT);

    // Without a selection: the zero rectangle, the given point, no text, (0, 0).
    TestRover<CVisGpsRover> none;
    EXPECT_EQ(none.GetTipRect(nullptr, &content, 0), CMapRect{});
    EXPECT_EQ(none.GetTipAnchor(QPoint(5, 6), &content, 0), QPoint(5, 6));
    EXPECT_EQ(none.GetTipText(&content, 0), "");
    EXPECT_EQ(none.GetSelectedGeoPoint(), CF2DPointF());
    // Now a selection exists but its drawn entry is -1. The history does hold an epoch, yet it
    // must not be used: the answers stay the same as with no selection.
    none.m_nSelKind = 1;
    none.m_nSelIndex = 0;
    none.m_aDrawnHistory = {-1};
    none.track.m_aHistory = {Epoch(ET_OK, 1, 1, 1)};
    EXPECT_EQ(none.GetSelectedGeoPoint(), CF2DPointF());
    EXPECT_EQ(none.GetTipAnchor(QPoint(5, 6), &content, 0), QPoint(5, 6));
}

TEST_F(RoverStatus, SelectionRingsDrawnInTheKeptRectangle)
{
    // At 0.01 pixels per unit, 200 pixels span 20000 units. The epoch at (10000, 10000) is in the
    // middle, and (15000, 15000) is 50 pixels away on each axis, outside the rings.
    COverlayFrame frame(200, 200, 0, 0, 0.01f);
    o.track.m_aRecent = {Epoch(ET_OK, c_tNow, 10000, 10000)};
    content.m_pMap = &frame.map;
    ASSERT_TRUE(o.HitTest(QPoint(10000, 10000), &content));
    // DrawSelection reads the rectangle kept in the content under the item's index, so it has to
    // be stored before painting.
    content.m_arrTipRects[0] = content.m_arrObjects[0]->GetTipRect(nullptr, &content, 0);
    frame.Paint([&](QPainter& g) { content.m_arrObjects[0]->DrawSelection(g, &content, 0); });
    EXPECT_GT(frame.At(10000, 10000).alpha(), 0);
    EXPECT_EQ(frame.At(15000, 15000).alpha(), 0);
    // An index the content does not keep draws nothing.
    frame.Clear();
    frame.Paint([&](QPainter& g) { content.m_arrObjects[0]->DrawSelection(g, &content, 3); });
    EXPECT_EQ(frame.At(10000, 10000).alpha(), 0);
}

// Fixes alone are candidates: the ignition event at 1000500 is passed over even when the requested
// time is exactly its own.
TEST_F(RoverStatus, MarkerAtTheNearestFixWithinThirtyDays)
{
    o.track.m_aHistory = {Epoch(ET_OK, 1000000, 100, 200), Epoch(ET_IGNITION_ON, 1000500, 300, 400),
                    Epoch(ET_OK, 1001000, 500, 600), Epoch(ET_OK, 1002000, 700, 800)};
    CMapRect rc;
    CF2DRectF geo;
    struct Case { int32_t t; int nFix; };  // -1: none
    // At 1000500 the fixes on both sides are 500 seconds away and the earlier is taken; at 1000501
    // the distances are 501 and 499, so the later one wins. The limit of 2592000 seconds is 30
    // days and is exclusive.
    const std::vector<Case> cases = {
        {1000499, 0}, {1000500, 0} /* a tie: the earlier */, {1000501, 2}, {1000450, 0}, {1102000, 3},
        {1002000 + 2592000 - 1, 3}, {1002000 + 2592000, -1}, {1000000 - 31 * 86400, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.t);
        // A marker of kind 7 and the rectangle (1, 2, 3, 4) stand in for earlier state. A failed
        // search must leave both alone, while a successful one replaces the marker instead of
        // adding a second.
        o.m_aMarkers = {CVisGpsRover::CTrajMarker{7, QPoint(9, 9), 9, CTime32(9), CTime32(), QPoint(), {}, {}}};
        rc = {1, 2, 3, 4};
        const bool bOk = o.SetMarkerAtTime(CTime32(c.t), rc, geo);
        ASSERT_EQ(bOk, c.nFix >= 0);
        if (!bOk)
        {
            EXPECT_EQ(o.m_aMarkers.size(), 1u);
            EXPECT_EQ(o.m_aMarkers[0].nKind, 7);
            EXPECT_EQ(rc, (CMapRect{1, 2, 3, 4}));
            continue;
        }
        const CMapEpoch& e = o.track.m_aHistory[size_t(c.nFix)];
        ASSERT_EQ(o.m_aMarkers.size(), 1u);
        const CVisGpsRover::CTrajMarker& m = o.m_aMarkers[0];
        EXPECT_EQ(m.nKind, 0);
        EXPECT_EQ(m.t, e.t);
        EXPECT_EQ(m.t2, CTime32());
        EXPECT_EQ(m.ptMap, QPoint(e.x, e.y));
        EXPECT_EQ(m.ptMap2, QPoint());
        EXPECT_EQ(m.ptGeo, CF2DPointF(e.lon, e.lat));
        EXPECT_EQ(m.nSegment, 0);
        // The view is a square of 100000 units centred on the fix. For the first fix at (100, 200)
        // it starts at (-49900, -49800).
        EXPECT_EQ(rc, (CMapRect{e.x - 50000, e.y - 50000, 100000, 100000}));
        EXPECT_EQ(geo, CF2DRectF(e.lon - 0.0025f, e.lat - 0.0025f, 0.005f, 0.005f));
    }
}

// A moving segment gets a path marker of kind 1 with both ends filled in, a standing one a marker
// of kind 2 at its centre with the second point left empty.
TEST_F(RoverStatus, MarkerOnASegment)
{
    o.track.m_aHistory = {Epoch(ET_OK, 100, 1000, 5000), Epoch(ET_POWER_ON, 110, -90000, 90000), Epoch(ET_OK, 120, 3000, 2000),
                    Epoch(ET_OK, 130, 2000, 4000), Epoch(ET_POWER_OFF, 140, 2000, 4000)};
    CMapRect rc;
    CF2DRectF geo;

    // A trip: its path, from start to end, bounds of its fixes without a margin.
    ASSERT_TRUE(o.SetMarkerOnSegment(Seg(4, CTrajSegment::TS_MOVE, 100, 130, 0, 3), rc, geo));
    ASSERT_EQ(o.m_aMarkers.size(), 1u);
    CVisGpsRover::CTrajMarker m = o.m_aMarkers[0];
    EXPECT_EQ(m.nKind, 1);
    EXPECT_EQ(m.nSegment, 4);
    EXPECT_EQ(m.t, CTime32(100));
    EXPECT_EQ(m.t2, CTime32(130));
    EXPECT_EQ(m.ptMap, QPoint(1, 2));
    EXPECT_EQ(m.ptMap2, QPoint(3, 4));
    EXPECT_EQ(m.ptGeo, CF2DPointF(37.1f, 55.1f));
    EXPECT_EQ(m.ptGeo2, CF2DPointF(37.2f, 55.2f));
    // The fixes span x from 1000 to 3000 and y from 2000 to 5000. The power-on event at (-90000,
    // 90000) lies inside the index range but would blow up the rectangle, so it is left out.
    EXPECT_EQ(rc, (CMapRect{1000, 2000, 2000, 3000}));
    EXPECT_FLOAT_EQ(geo.x, o.track.m_aHistory[0].lon);
    EXPECT_FLOAT_EQ(geo.y, o.track.m_aHistory[2].lat);
    EXPECT_FLOAT_EQ(geo.width, o.track.m_aHistory[2].lon - o.track.m_aHistory[0].lon);
    EXPECT_FLOAT_EQ(geo.height, o.track.m_aHistory[0].lat - o.track.m_aHistory[2].lat);

    // A stop: an arrow at its centre; the old marker goes.
    ASSERT_TRUE(o.SetMarkerOnSegment(Seg(5, CTrajSegment::TS_STOP, 120, 130, 2, 2, QPoint(3001, 2001)), rc, geo));
    ASSERT_EQ(o.m_aMarkers.size(), 1u);
    m = o.m_aMarkers[0];
    EXPECT_EQ(m.nKind, 2);
    EXPECT_EQ(m.nSegment, 5);
    EXPECT_EQ(m.t2, CTime32(130));
    EXPECT_EQ(m.ptMap, QPoint(3001, 2001));
    EXPECT_EQ(m.ptMap2, QPoint());
    EXPECT_EQ(m.ptGeo, CF2DPointF(37.5f, 55.5f));
    // The rectangle comes from the segment's fix at (3000, 2000) and the marker from its centre at
    // (3001, 2001). One fix gives a zero size, so callers must cope with an empty rectangle here.
    EXPECT_EQ(rc, (CMapRect{3000, 2000, 0, 0}));

    // No fix in its range: false, its marker at the centre, the rectangles around the centre.
    EXPECT_FALSE(o.SetMarkerOnSegment(Seg(6, CTrajSegment::TS_NOPOWER, 140, 140, 4, 4, QPoint(77, 88)), rc, geo));
    ASSERT_EQ(o.m_aMarkers.size(), 1u);
    EXPECT_EQ(o.m_aMarkers[0].nSegment, 6);
    EXPECT_EQ(rc, (CMapRect{77, 88, 1, 1}));
    // A range outside the history holds no fix either.
    EXPECT_FALSE(o.SetMarkerOnSegment(Seg(7, CTrajSegment::TS_PARKING, 0, 0, 9, 12, QPoint(5, 5)), rc, geo));
    EXPECT_EQ(rc, (CMapRect{5, 5, 1, 1}));
}

TEST_F(RoverStatus, SegmentBoundsGrowByATenth)
{
    o.track.m_aHistory = {Epoch(ET_OK, 100, 1000, 5000), Epoch(ET_POWER_ON, 110, -90000, 90000), Epoch(ET_OK, 120, 3000, 2000),
                    Epoch(ET_OK, 130, 2000, 4000)};
    // The same two variables go through all the calls below, so each call must start its bounds
    // afresh rather than extend what it finds in them.
    CMapRect rc{9, 9, 9, 9};
    CF2DRectF geo(9, 9, 9, 9);

    // One fix: (x, y, 1, 1) stays; the geographic one 0.024 wide around it.
    o.GetSegmentBounds(Seg(1, CTrajSegment::TS_STOP, 100, 100, 0, 0), rc, geo);
    // A tenth of one unit is zero in whole numbers, so the map rectangle does not grow. The
    // geographic numbers fit a 0.02 degree square grown by 0.002 on each side, which makes 0.024.
    EXPECT_EQ(rc, (CMapRect{1000, 5000, 1, 1}));
    EXPECT_FLOAT_EQ(geo.x, o.track.m_aHistory[0].lon - 0.002f);
    EXPECT_FLOAT_EQ(geo.width, 0.024f);
    EXPECT_FLOAT_EQ(geo.height, 0.024f);

    // Three fixes: (1000, 2000) .. (3000, 5000), the first keeping its extra unit, grown by 200
    // and 300; the event is left out.
    o.GetSegmentBounds(Seg(2, CTrajSegment::TS_MOVE, 100, 130, 0, 3), rc, geo);
    // Before growing, the height is 3001 because the first fix, at y = 5000, counts as one unit
    // high. A tenth of it is 300, so y runs from 1700 for 3601 units; the width of 2000 grows by
    // 200 on each side to 2400.
    EXPECT_EQ(rc, (CMapRect{800, 1700, 2400, 3601}));

    // A span without power starts with its power-on event: the rectangle starts at its first
    // fix, not at the event's (or the map's origin).
    o.GetSegmentBounds(Seg(3, CTrajSegment::TS_NOPOWER, 110, 120, 1, 2), rc, geo);
    EXPECT_EQ(rc, (CMapRect{3000, 2000, 1, 1}));
    // Nothing to start from: the centre.
    o.track.m_aHistory[1].nType = ET_POWER_ON;
    o.GetSegmentBounds(Seg(4, CTrajSegment::TS_NOPOWER, 110, 110, 1, 1, QPoint(50, 60)), rc, geo);
    EXPECT_EQ(rc, (CMapRect{50, 60, 1, 1}));
    EXPECT_FLOAT_EQ(geo.x, 37.5f - 0.002f);
}

namespace {

// Records the calls as text in the order they arrive, so one comparison checks the sequence, the
// arguments and that nothing extra was called. The results are set by the test.
class FakeMenuTarget : public IMapObjectMenuTarget
{
public:
    int SelectMapObjectNode(int nKind, const CVisObject* pObject) override
    {
        calls.push_back("select " + std::to_string(nKind));
        pSelected = pObject;
        return nResult;
    }
    bool TrackMapObjectPopup(int nMenu, int nPopup, const QPoint& ptScreen) override
    {
        calls.push_back("popup " + std::to_string(nMenu) + " " + std::to_string(nPopup) + " at " +
                        std::to_string(ptScreen.x()) + "," + std::to_string(ptScreen.y()));
        return bPopup;
    }
    std::vector<std::string> calls;
    const CVisObject* pSelected = nullptr;
    int nResult = 1;
    bool bPopup = true;
};

// The local and global positions differ, so the popup's "300,400" proves that the menu opens at
// the screen position.
QMouseEvent Mouse(QEvent::Type type, Qt::MouseButton button)
{
    return QMouseEvent(type, QPointF(3, 4), QPointF(300, 400), button, button, Qt::NoModifier);
}

}  // namespace

// The work is split between the two halves of the click: the press selects the vehicle's node,
// kind 1, and the release opens the popup. A left press does neither and is reported as not
// handled.
TEST_F(RoverStatus, RightButtonSelectsTheItemThenShowsTheRoverPopup)
{
    FakeMenuTarget target;
    const QMouseEvent press = Mouse(QEvent::MouseButtonPress, Qt::RightButton);
    const QMouseEvent release = Mouse(QEvent::MouseButtonRelease, Qt::RightButton);
    const QMouseEvent left = Mouse(QEvent::MouseButtonPress, Qt::LeftButton);

    // No command window or no menu: nothing.
    EXPECT_FALSE(o.OnMouseMessage(&press, &content, 0));
    // A menu number of 0 counts as no menu even with a target present, and the target must not be
    // called at all.
    CVisGpsRover::s_menuRef = {0, 1, &target};
    EXPECT_FALSE(o.OnMouseMessage(&press, &content, 0));
    EXPECT_TRUE(target.calls.empty());

    CVisGpsRover::s_menuRef = {138, 1, &target};
    EXPECT_TRUE(o.OnMouseMessage(&press, &content, 0));
    EXPECT_EQ(target.pSelected, &o);
    EXPECT_TRUE(o.OnMouseMessage(&release, &content, 0));
    EXPECT_FALSE(o.OnMouseMessage(&left, &content, 0));
    EXPECT_EQ(target.calls, (std::vector<std::string>{"select 1", "popup 138 1 at 300,400"}));
    // The release of a left click (the map view passes it on a click) selects the item.
    const QMouseEvent leftUp = Mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_TRUE(o.OnMouseMessage(&leftUp, &content, 0));
    EXPECT_EQ(target.calls.back(), "select 1");
    target.calls.clear();
    // The results are the window's.
    target.nResult = 0;
    target.bPopup = false;
    EXPECT_FALSE(o.OnMouseMessage(&press, &content, 0));
    EXPECT_FALSE(o.OnMouseMessage(&release, &content, 0));
    EXPECT_FALSE(o.OnMouseMessage(&leftUp, &content, 0));
}

// Controls follow the same press and release sequence but have their own static menu reference,
// select with kind 2 and here use popup 6.
TEST_F(RoverStatus, AControlsRightButtonSelectsItsItemThenShowsItsPopup)
{
    FakeMenuTarget target;
    CVisGpsCtrlPt point;
    const QMouseEvent press = Mouse(QEvent::MouseButtonPress, Qt::RightButton);
    const QMouseEvent release = Mouse(QEvent::MouseButtonRelease, Qt::RightButton);
    EXPECT_FALSE(point.OnMouseMessage(&press, &content, 0));
    CVisGpsAbstractControl::s_menuRef = {138, 6, &target};
    EXPECT_TRUE(point.OnMouseMessage(&press, &content, 0));
    EXPECT_TRUE(point.OnMouseMessage(&release, &content, 0));
    // TearDown clears the vehicle's reference but not this one, so it is reset by hand before the
    // local target goes away. The checks above it are EXPECT, not ASSERT, so a failure cannot skip
    // this line.
    CVisGpsAbstractControl::s_menuRef = {};
    EXPECT_EQ(target.calls, (std::vector<std::string>{"select 2", "popup 138 6 at 300,400"}));
    EXPECT_EQ(target.pSelected, &point);
}

// Two tooltips are the same when they show the same element of the same vehicle. An equal index is
// not enough, and neither is an equal element of another vehicle.
TEST_F(RoverStatus, TheTooltipTellsElementsAndVehiclesApart)
{
    CRoverVisFields fields;
    fields.nRoverId = 10;
    o.SetFields(fields);
    o.track.m_aRecent = {Epoch(ET_OK, c_tNow, 0, 0), Epoch(ET_OK, c_tNow - 10, 1000, 0)};
    o.track.m_aSegments = {Seg(1, CTrajSegment::TS_PARKING, 0, 100, 0, 0, QPoint(5000, 0)),
                     Seg(2, CTrajSegment::TS_PARKING, 0, 100, 0, 0, QPoint(1000, 5000))};
    TestRover<CVisGpsRover> other;
    fields.nRoverId = 11;
    other.SetFields(fields);
    other.track.m_aRecent = {Epoch(ET_OK, c_tNow, 9000, 0)};
    // These contents are not the fixture's, so each needs the map set before the hit test, which
    // takes its radius from the map's scale.
    auto hit = [&](CVisGpsRover& r, QPoint p, CMapTipContent& c) {
        c.Reset();
        c.m_pMap = &map;
        return r.HitTest(p, &c);
    };
    CMapTipContent a, b;
    ASSERT_TRUE(hit(o, QPoint(1000, 0), a));
    ASSERT_TRUE(hit(o, QPoint(1000, 0), b));
    EXPECT_TRUE(a.IsSame(b));
    // Recent epoch 1 and segment 1 share an index but differ in kind, so their ids are 1 and
    // 1073741825.
    ASSERT_TRUE(hit(o, QPoint(1000, 5000), b));  // the stop sign of the same index
    EXPECT_FALSE(a.IsSame(b));
    ASSERT_TRUE(hit(o, QPoint(0, 0), a));
    // Both hits are recent epoch 0 and carry the same id, so the difference has to come from the
    // vehicles, numbered 10 and 11.
    ASSERT_TRUE(hit(other, QPoint(9000, 0), b));  // another vehicle's newest epoch
    EXPECT_FALSE(a.IsSame(b));
}
