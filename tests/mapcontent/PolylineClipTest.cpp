// Cutting polylines down to what may show in the view: the runs kept, the length left out
// before each (the dash phase), and a dashed line drawn cut looking as drawn whole.

#include "MapContentFixture.h"

#include "canvas/PolylineClip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

struct ExpectedRun
{
    size_t first, end;
    double skipped;
};

TEST(PolylineClip, RunsAndSkippedLengthByTable)
{
    const QRectF rc(0, 0, 100, 100);
    struct Case
    {
        const char* name;
        std::vector<QPoint> pts;
        std::vector<uint8_t> types;  // empty: 0 then lines
        std::vector<ExpectedRun> runs;
        bool curves;
    };
    const Case cases[] = {
        {"inside", {{10, 10}, {50, 50}, {90, 10}}, {}, {{0, 3, 0}}, false},
        {"wholly left", {{-50, 10}, {-10, 90}, {-30, 50}}, {}, {}, false},
        {"crossing the view", {{-50, 50}, {150, 50}}, {}, {{0, 2, 0}}, false},
        {"in, out to the right and back",
         {{50, 50}, {200, 50}, {300, 50}, {400, 50}, {50, 60}},
         {},
         {{0, 2, 0}, {3, 5, 350}},
         false},
        {"starts far away", {{-300, 50}, {-200, 50}, {50, 50}}, {}, {{1, 3, 100}}, false},
        // Both ends beyond different edges: kept, though it misses the corner.
        {"past a corner", {{-10, 150}, {150, -10}}, {}, {{0, 2, 0}}, false},
        {"touching an edge", {{100, 120}, {100, 200}, {100, 100}}, {}, {{1, 3, 80}}, false},
        {"beyond the same edge though apart", {{-10, -500}, {-20, 500}}, {}, {}, false},
        {"lone point inside", {{50, 50}}, {}, {}, false},
        {"empty", {}, {}, {}, false},
        // A second figure restarts the length.
        {"two figures", {{-300, 50}, {-200, 50}, {50, 50}, {-500, 0}, {-400, 0}, {60, 60}},
         {0, 1, 1, 0, 1, 1},
         {{1, 3, 100}, {4, 6, 100}},
         false},
        // A curve is kept when any of its points is not beyond the same edge as the others.
        {"curve bulging into view", {{-50, 0}, {-50, 200}, {150, 200}, {150, 0}, {150, -100}}, {0, 3, 3, 3, 1},
         {{0, 4, 0}}, true},
        {"curve wholly above", {{0, 150}, {10, 200}, {20, 200}, {30, 150}, {50, 50}}, {0, 3, 3, 3, 1},
         {{3, 5, 30}}, true},
        {"incomplete curve ends the list", {{10, 10}, {20, 20}, {30, 30}, {40, 40}}, {0, 1, 3, 3}, {{0, 2, 0}},
         false},
        {"points of other types are passed over", {{10, 10}, {500, 500}, {20, 20}}, {0, 2, 1}, {{0, 3, 0}}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> types = c.types;
        if (types.empty())
            types.assign(c.pts.size(), 1);
        if (!types.empty())
            types[0] = 0;
        std::vector<CClipRun> runs;
        bool bCurves = false;
        ClipPolylineRuns(c.pts, types, rc, runs, bCurves);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i)
        {
            EXPECT_EQ(runs[i].nFirst, c.runs[i].first) << i;
            EXPECT_EQ(runs[i].nEnd, c.runs[i].end) << i;
            EXPECT_NEAR(runs[i].dSkipped, c.runs[i].skipped, 1e-9) << i;
        }
        EXPECT_EQ(bCurves, c.curves);
        // Unmeasured (solid pens): the same runs, no lengths.
        std::vector<CClipRun> plain;
        bool bPlainCurves = false;
        ClipPolylineRuns(c.pts, types, rc, plain, bPlainCurves, false);
        ASSERT_EQ(plain.size(), runs.size());
        for (size_t i = 0; i < plain.size(); ++i)
        {
            EXPECT_EQ(plain[i].nFirst, runs[i].nFirst) << i;
            EXPECT_EQ(plain[i].nEnd, runs[i].nEnd) << i;
            EXPECT_EQ(plain[i].dSkipped, 0.0) << i;
        }
        EXPECT_EQ(bPlainCurves, bCurves);
    }
}

// A segment is dropped exactly when both its ends lie beyond one edge of the window, compared as
// real numbers: on and off edges at whole and fractional places, far and infinite edges.
TEST(PolylineClip, DropsASegmentOnlyWhenBothEndsLieBeyondOneEdge)
{
    const double inf = std::numeric_limits<double>::infinity();
    const QRectF windows[] = {QRectF(10, 20, 30, 40), QRectF(10.5, -20.25, 30, 40.5), QRectF(-3.75, 7.0, 0.5, 0.25),
                              QRectF(-1e15, -1e15, 2e15, 2e15), QRectF(QPointF(-inf, 5.5), QPointF(inf, 6.5)),
                              QRectF(QPointF(-2.5, -inf), QPointF(2.5, inf))};
    uint32_t seed = 99;
    auto next = [&seed](int nRange) {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 8) % (2 * nRange + 1) - nRange;
    };
    for (const QRectF& rc : windows)
        for (int k = 0; k < 4000; ++k)
        {
            auto near = [](double v) { return std::isfinite(v) ? int(std::clamp(v, -1e9, 1e9)) : 0; };
            const QPoint a(near(rc.center().x()) + next(40), near(rc.center().y()) + next(40));
            const QPoint b(a.x() + next(30), a.y() + next(30));
            auto beyond = [&rc](const QPoint& p) {
                return std::array<bool, 4>{p.x() < rc.left(), p.x() > rc.right(), p.y() < rc.top(), p.y() > rc.bottom()};
            };
            const auto ca = beyond(a), cb = beyond(b);
            bool bDropped = false;
            for (size_t e = 0; e < 4; ++e)
                bDropped = bDropped || (ca[e] && cb[e]);
            std::vector<CClipRun> runs;
            bool bCurves = false;
            ClipPolylineRuns({a, b}, {0, 1}, rc, runs, bCurves, false);
            EXPECT_EQ(runs.empty(), bDropped) << a.x() << ',' << a.y() << ' ' << b.x() << ',' << b.y() << " in "
                                              << rc.left() << ' ' << rc.top() << ' ' << rc.right() << ' ' << rc.bottom();
        }
}

TEST(PolylineClip, CutLinesLookAsDrawnWhole)
{
    CVectorMap map;
    MakeTestPens(map);
    // A line wandering far out of a 100x100 view and back, twice, with odd lengths outside.
    const std::vector<std::array<int32_t, 2>> pts = {{-4321, 30}, {20, 30},  {80, 70},   {2777, 90},
                                                     {3001, 5003}, {60, 20}, {-917, -333}, {40, 95}};
    QPen dashed(QColor(0, 0, 160), 6);
    dashed.setDashPattern({3, 1.7, 1, 2.3});
    dashed.setDashOffset(0.6);
    // The map's GDI pens are round-joined and round-capped: their strokes are filled from an
    // outline of our own.
    const QPen pens[] = {dashed, QPen(QColor(0, 120, 0), 9), QPen(QColor(160, 0, 0), 0),
                         QPen(QColor(0, 90, 200), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
                         QPen(QColor(0, 90, 200), 41, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
                         QPen(QColor(0, 90, 200, 120), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)};
    for (const QPen& pen : pens)
    {
        SCOPED_TRACE(pen.widthF() * 1000 + pen.color().alpha());
        auto o = MakeObject<CVisLineRoad>(PolyObject(VISOBJ_LINEROAD, pts));
        ASSERT_NE(o, nullptr);
        o->m_nFlags = VISFLAG_VISIBLE;
        QTransform xf(2, 0, 0, -2, 0, 200);  // y up, 2 pixels a unit
        QImage cut = WhiteImage(200, 200), whole = WhiteImage(200, 200);
        {
            QPainter painter(&cut);
            painter.setTransform(xf);
            painter.setPen(pen);
            EXPECT_TRUE(o->DrawDC(painter, &map, 0));
        }
        {
            QPainter painter(&whole);
            painter.setTransform(xf);
            painter.strokePath(o->GetPath(), pen);
        }
        EXPECT_LT(int(DiffImages(cut, whole, 8, false).nDiffering), 10);
        EXPECT_NE(cut, WhiteImage(200, 200));
    }
}

// A filled figure with an outline (two figures, the path closing only the last) looks as
// drawPath draws it, with a round pen whose outline is cut to the view and with other pens.
TEST(PolylineClip, FilledFiguresLookAsDrawnWhole)
{
    CVectorMap map;
    MakeTestPens(map);
    const std::vector<std::array<int32_t, 2>> pts = {{-3000, 10}, {60, 20}, {90, 90}, {30, 70}, {10, 170},
                                                     {120, 40}, {180, 60}, {150, 3000}};
    const std::vector<uint8_t> types = {0, 1, 1, 1, 1, 0, 1, 1};
    const QPen pens[] = {QPen(QColor(0, 90, 200), 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
                         QPen(QColor(0, 90, 200), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
                         QPen(QColor(160, 0, 0), 0), QPen(QColor(0, 120, 0), 9)};
    for (const QPen& pen : pens)
    {
        SCOPED_TRACE(pen.widthF());
        auto o = MakeObject<CVisPolyline>(PolyObject(VISOBJ_POLYLINE, pts, CVisPolyline::VISPOLY_FILL | CVisPolyline::VISPOLY_OUTLINE, types));
        ASSERT_NE(o, nullptr);
        o->m_nFlags = VISFLAG_VISIBLE;
        QTransform xf(2, 0, 0, -2, 0, 400);
        QImage cut = WhiteImage(400, 400), whole = WhiteImage(400, 400);
        {
            QPainter painter(&cut);
            painter.setTransform(xf);
            painter.setPen(pen);
            painter.setBrush(QColor(250, 200, 0));
            EXPECT_TRUE(o->DrawDC(painter, &map, 0));
        }
        {
            QPainter painter(&whole);
            painter.setTransform(xf);
            painter.setPen(pen);
            painter.setBrush(QColor(250, 200, 0));
            QPainterPath path = o->GetPath();
            path.closeSubpath();
            painter.drawPath(path);
        }
        // Round joins and caps may differ by a pixel here and there on their rim.
        const int nInk = int(DiffImages(whole, WhiteImage(400, 400), 8, false).nDiffering);
        EXPECT_GT(nInk, 1000);
        EXPECT_LT(int(DiffImages(cut, whole, 8, false).nDiffering), 4 + nInk / 500);
    }
}

}  // namespace
