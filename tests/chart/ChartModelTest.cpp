// The chart's model: automatic ranges, colours, the curve lists and their limits, markers,
// coordinates and the layout of the axes.

#include "ChartTestSupport.h"

#include "core/Colors.h"

#include <QFontMetrics>
#include <cfloat>

namespace {

// Names the vector type for a braced list of points, so a table or an AddCurve call can spell its
// samples in place.
std::vector<CF2DPoint> Samples(std::initializer_list<CF2DPoint> list)
{
    return std::vector<CF2DPoint>(list);
}

// a and b are the data extent handed to SetRange; dMin, dMax and nIntervals are what the axis must
// hold afterwards.
struct RangeCase
{
    double a, b;
    double dMin, dMax;
    int nIntervals;
};

// The factors are single-precision values: the ends come out to the last bit as below.
TEST(QelAxisRange, AutomaticRangesToTheLastBit)
{
    // In the row 3 .. 97 the step is 0.3f * 100, about 30. The low end goes down to 0 and the high
    // end up to the fourth step, about 120, which gives 4 intervals.
    const RangeCase cases[] = {
        {0, 1, 0, 1, 4},                                 // factor 0.25
        {0, 2.4, 0, 2.4000000357627869, 6},              // factor 0.4
        {3, 97, 0, 120.00000476837158, 4},               // factor 0.3 of 100
        {0, 120, 0, 6 * 20.000000298023224, 6},          // factor 0.2 of 100
        {-0.5, 0.75, -0.5, 0.75, 5},                     // 0.25 divides exactly
        {1000, 1000.5, 1000, 1000.5, 2},                 // a small span far from zero
    };
    for (const RangeCase& c : cases)
    {
        CQelXAxis axis;
        axis.SetRange(c.a, c.b);
        // EXPECT_EQ compares doubles exactly, with no tolerance. A factor of 0.4 held in double
        // precision would end the second row at about 2.4 instead of 2.4000000357627869 and fail
        // here.
        EXPECT_EQ(axis.m_dMin, c.dMin) << c.a << " .. " << c.b;
        EXPECT_EQ(axis.m_dMax, c.dMax) << c.a << " .. " << c.b;
        EXPECT_EQ(axis.m_nIntervals, c.nIntervals) << c.a << " .. " << c.b;
    }
    // The step itself, as the ticks see it.
    CQelXAxis axis;
    axis.SetRange(3, 97);
    // The four intervals divide 120.00000476837158 back into the single-precision step, so the
    // excess over 30 reaches the tick positions too.
    EXPECT_EQ((axis.m_dMax - axis.m_dMin) / axis.m_nIntervals, 30.000001192092896);
}

// Counts the calls ForEachTick makes to its callback. Both ends carry a tick, so n intervals give
// n + 1 of them: 4 intervals over 0 .. 1 make 5.
TEST(QelAxisRange, TicksCoverTheRangeOnceAndEndOnAStepLostToRounding)
{
    struct TickCase
    {
        double dMin, dMax;
        int nIntervals;
        int nTicks;
    };
    // Near 1e15 neighbouring doubles are 0.125 apart while the step is 0.000001, so adding the
    // step to a running value would leave it unchanged and the loop would not end. The NAN row
    // matters because comparisons with NAN are false, and a plain test for max <= min lets it
    // through.
    const TickCase cases[] = {
        {0, 1, 4, 5},
        {0, 2.4000000357627869, 6, 7},
        {10, 10, 5, 0},                    // an empty range has no ticks
        {0, 1, 0, 0},                      // nor has a tick count below 1
        {1e15, 1e15 + 1, 1000000, 1000001}, // steps lost in the rounding of the minimum still end
        {0, NAN, 5, 0},
    };
    for (const TickCase& c : cases)
    {
        CQelYAxis axis;
        // The fields are set directly because SetRange would work out its own ends and interval
        // count, and the empty and NAN ranges have to reach ForEachTick as they are.
        axis.m_dMin = c.dMin;
        axis.m_dMax = c.dMax;
        axis.m_nIntervals = c.nIntervals;
        int n = 0;
        axis.ForEachTick([&](double, double, int) { ++n; });
        EXPECT_EQ(n, c.nTicks) << c.dMin << " .. " << c.dMax << " / " << c.nIntervals;
    }
}

// Kinds 1 and 2 print the time of day, 3 prints four significant digits, 4 prints no decimals and
// 0 prints two. Kind 7 stands for a number without a format of its own and comes out with two
// decimals, as 0 does.
TEST(QelAxisRange, LabelKinds)
{
    const CTime32 t(2026, 12, 15, 13, 5, 9);
    const struct
    {
        int nKind;
        double v;
        const char* pszText;
    } cases[] = {
        {1, t.GetTime() + 0.9, "13:05:09"},  // truncated to the second
        {2, double(t.GetTime()), "13:05:09"},
        {3, 1234.5678, "1235"},
        {3, 0.000123456, "0.0001235"},
        {4, 99.5, "100"},
        {0, 2.346, "2.35"},
        {7, -1.0 / 3, "-0.33"},
    };
    for (const auto& c : cases)
    {
        CQelXAxis axis;
        axis.m_nLabelKind = c.nKind;
        EXPECT_EQ(axis.FormatLabel(c.v), QString::fromLatin1(c.pszText)) << c.nKind << " " << c.v;
    }
}

// Each pass replaces curve 1, so the extent comes from that row's samples alone. An axis whose
// extent is unusable keeps its range, while the other one is still fitted.
TEST_F(ChartTest, EmptyInvertedOrBrokenExtentKeepsTheRangeAndLogs)
{
    chart->AddCurve(1, QStringLiteral("a"), Samples({{0, 0}, {10, 50}}), 1, 0, 0xFF0000, false, true);
    EXPECT_EQ(chart->GetView(false), CF2DRect(0, 0, 10, 50));
    const struct
    {
        std::vector<CF2DPoint> samples;
        // A single x or y value holds back just its own axis. A NAN or infinite coordinate holds
        // back both, even where the other coordinate has a good extent, such as x 5 .. 6 in the
        // third row.
        bool bXKept, bYKept;
    } cases[] = {
        {Samples({{5, 3}, {5, 4}}), true, false},    // one x
        {Samples({{5, 3}, {6, 3}}), false, true},    // one y
        {Samples({{5, 3}, {NAN, 4}}), true, true},   // a broken sample
        {Samples({{INFINITY, 3}, {6, 4}}), true, true},
    };
    for (const auto& c : cases)
    {
        // Read anew in each pass, because the rows build on each other: the first one moves the y
        // range, and the second must then keep that new range and not the initial 0 .. 50.
        const CF2DRect before = chart->GetView(false);
        const double dXMin = chart->m_xAxis.m_dMin, dYMax = chart->m_yAxis.m_dMax;
        // With the log deleted first, the message found below can only come from this pass.
        QFile::remove(Path(QStringLiteral("Orvo.log")));
        chart->AddCurve(1, QStringLiteral("a"), c.samples, 1, 0, 0xFF0000, false, true);
        const CF2DRect after = chart->GetView(false);
        EXPECT_EQ(after.first.x == before.first.x && after.second.x == before.second.x, c.bXKept);
        EXPECT_EQ(after.first.y == before.first.y && after.second.y == before.second.y, c.bYKept);
        // The axis holds its range apart from the view, so both are checked. One end is enough to
        // see a change: a fit to x 5 .. 6 must move the minimum away from 0.
        EXPECT_EQ(chart->m_xAxis.m_dMin == dXMin, c.bXKept);
        EXPECT_EQ(chart->m_yAxis.m_dMax == dYMax, c.bYKept);
        // The same text is expected whichever of the two axes kept its range.
        EXPECT_TRUE(Log().contains(QStringLiteral("Can't change axis parameters in GetXAxisMinMax")));
    }
}

TEST_F(ChartTest, NoCurvesGiveAnAutomaticViewOfZeroToOneWhileTheAxesKeepTheirRange)
{
    chart->AddCurve(1, QStringLiteral("a"), Samples({{3, 0}, {97, 50}}), 1, 0, 0xFF0000, false, true);
    // Removing the last curve leaves nothing to fit. The view falls back to 0 .. 1, but the x axis
    // keeps the end it got from the samples 3 .. 97.
    chart->RemoveCurve(1);
    EXPECT_EQ(chart->GetView(false), CF2DRect(0, 0, 1, 1));
    EXPECT_EQ(chart->m_xAxis.m_dMax, 120.00000476837158);
}

TEST_F(ChartTest, AutomaticColoursSpreadOverTheHues)
{
    // Hue, lightness and saturation run on a scale of 0 .. 240 here, so 120 and 240 mean half
    // lightness and full saturation. Only the hue differs between automatic colours.
    const auto hue = [](int h) { return HlsToRgb(uint16_t(h), 120, 240); };
    EXPECT_EQ(hue(0), COLORREF(0x0000FF));  // red
    // Row n lists the hues once n + 1 automatic curves exist. They are spaced evenly from 0 to
    // 220, so adding a curve recolours earlier ones: the second curve has 220 in a pair and 110
    // among three.
    const std::vector<std::vector<int>> expected = {{0}, {0, 220}, {0, 110, 220}};
    for (size_t n = 0; n < expected.size(); ++n)
    {
        chart->AddCurve(int(n) + 1, QStringLiteral("c%1").arg(n), Samples({{0, 0}, {1, double(n)}}), 1, 0,
                        CQelPlot::c_crAutomatic, false, true);
        const auto& curves = chart->GetCurves(false);
        ASSERT_EQ(curves.size(), n + 1);
        // All curves are compared after each addition, not just the new one, because the earlier
        // ones change colour as well.
        for (size_t i = 0; i <= n; ++i)
            EXPECT_EQ(curves[i]->m_crColor, hue(expected[n][i])) << n + 1 << " curves, curve " << i;
    }
    // A curve of a fixed colour between them does not count.
    chart->AddCurve(9, QStringLiteral("fixed"), Samples({{0, 0}, {1, 1}}), 1, 0, 0x123456, false, true);
    EXPECT_EQ(chart->GetCurves(false).back()->m_crColor, COLORREF(0x123456));
    EXPECT_FALSE(chart->GetCurves(false).back()->m_bAuto);
}

TEST_F(ChartTest, FortyCurvesPerSide)
{
    // Fills the left side exactly to its limit; the 41st id is the first to be refused.
    for (int i = 1; i <= 40; ++i)
        chart->AddCurve(i, QStringLiteral("p%1").arg(i), Samples({{0, 0}, {1, double(i)}}), 1, 0, 0xFF, false, false);
    QFile::remove(Path(QStringLiteral("Orvo.log")));
    // A refused curve leaves no trace in the list, just the log line.
    chart->AddCurve(41, QStringLiteral("p41"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, false, true);
    EXPECT_EQ(chart->GetCurves(false).size(), 40u);
    EXPECT_EQ(chart->FindCurve(41, false), nullptr);
    EXPECT_TRUE(Log().contains(QStringLiteral("Too many curves")));
    // The other side still takes curves, and a known id is still replaced.
    chart->AddCurve(41, QStringLiteral("s41"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, true, true);
    EXPECT_EQ(chart->GetCurves(true).size(), 1u);
    chart->AddCurve(40, QStringLiteral("p40 again"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, false, true);
    // The side is still full at this point, so replacing works only if the id is looked up before
    // the count is checked.
    EXPECT_EQ(chart->FindCurve(40, false)->m_strName, QStringLiteral("p40 again"));
}

TEST_F(ChartTest, ReAddingAnIdReplacesInPlaceAndRedrawsWhateverTheFlagSays)
{
    // The window has to be on screen, since PaintsDuring counts paints and a hidden widget gets
    // none.
    Show();
    chart->AddCurve(1, QStringLiteral("a"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, false, true);
    chart->AddCurve(2, QStringLiteral("b"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF00, false, true);
    // The gap and the hidden state are set beforehand to tell apart what a replacement resets (the
    // gap) and what it preserves (the visibility).
    chart->SetCurveMaxGap(900, 1, false);
    chart->FindCurve(1, false)->m_bVisible = false;
    // The last argument is false, which asks for no redraw, yet replacing a known id must paint
    // once.
    EXPECT_EQ(PaintsDuring([&] {
                  chart->AddCurve(1, QStringLiteral("a2"), Samples({{0, 5}, {2, 7}, {4, 1}}), 3, 1, 0xFF0000, false, false);
              }),
              1);
    const auto& curves = chart->GetCurves(false);
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0]->m_nId, 1);  // still first
    EXPECT_EQ(curves[0]->m_strName, QStringLiteral("a2"));
    EXPECT_EQ(curves[0]->m_aSamples.size(), 3u);
    EXPECT_EQ(curves[0]->m_nWidth, 3);
    EXPECT_EQ(curves[0]->m_nStyle, 1);
    EXPECT_EQ(curves[0]->m_crColor, COLORREF(0xFF0000));
    EXPECT_TRUE(std::isnan(curves[0]->m_dMaxGap));  // back to the default
    EXPECT_FALSE(curves[0]->m_bVisible);             // the legend's choice stays
    // The maximum is taken for x and y separately: 4 comes from the last sample and 7 from the
    // middle one, so the result need not be a point of the curve.
    EXPECT_EQ(curves[0]->m_ptMax, CF2DPoint(4, 7));
    // A new curve without redraw paints nothing; the same id on the other side is a second curve.
    EXPECT_EQ(PaintsDuring([&] {
                  chart->AddCurve(3, QStringLiteral("c"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, false, false);
              }),
              0);
    chart->AddCurve(1, QStringLiteral("a on the right"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, true, false);
    EXPECT_EQ(chart->GetCurves(false).size(), 3u);
    EXPECT_EQ(chart->GetCurves(true).size(), 1u);
    // Empty samples remove the id, searching the left side first.
    chart->AddCurve(1, QStringLiteral("x"), {}, 1, 0, 0xFF, true, true);
    // The call named the right side, but with empty samples that flag does not choose the curve.
    // The left curve 1 is found first and goes, and the right one stays.
    EXPECT_EQ(chart->FindCurve(1, false), nullptr);
    EXPECT_NE(chart->FindCurve(1, true), nullptr);
}

// Checks that a paint is requested only where something visible moved or went away. The ranges are
// fixed first so that pixel positions do not shift between the steps.
TEST_F(ChartTest, UnknownRemovalsAndAMarkerOnItsPixelDoNotRepaint)
{
    Show();
    FixRanges();
    chart->AddCurve(1, QStringLiteral("a"), Samples({{0, 0}, {2000, 100}}), 1, 0, 0xFF, false, true);
    EXPECT_EQ(PaintsDuring([&] { chart->Invalidate(); }), 1);  // the probe itself sees paints
    EXPECT_EQ(PaintsDuring([&] { chart->RemoveCurve(77); }), 0);
    EXPECT_EQ(PaintsDuring([&] { chart->SetMarker(1, 1000, true, 0xFF); }), 1);
    const double dPixel = 2000.0 / chart->GetPlotRect().Width();  // data units per pixel
    // Takes the data value of the marker's pixel and adds a quarter of a pixel, which stays inside
    // that pixel. If the plot were 500 pixels wide, a pixel would span 4 units and the shift would
    // be 1. The assertion below confirms that both values land on the same x.
    const double dSamePixel = chart->ClientToData(chart->DataToClient(1000, 0).x(), 0).x + dPixel / 4;
    ASSERT_EQ(chart->DataToClient(dSamePixel, 0).x(), chart->DataToClient(1000, 0).x());
    // The colour changes along with the value, yet nothing is painted: the pixel alone decides.
    // The new colour is stored all the same, as the next check shows.
    EXPECT_EQ(PaintsDuring([&] { chart->SetMarker(1, dSamePixel, true, 0xFF0000); }), 0);
    EXPECT_EQ(chart->GetMarkers().front().crColor, COLORREF(0xFF0000));
    EXPECT_EQ(PaintsDuring([&] { chart->SetMarker(1, 1500, true, 0xFF); }), 1);
    EXPECT_EQ(PaintsDuring([&] { chart->SetMarker(2, 50, false, 0x00FF00); }), 1);
    EXPECT_EQ(chart->GetMarkers().size(), 2u);
    EXPECT_EQ(chart->GetMarkers().back().crColor, COLORREF(0x00FF00));
    EXPECT_FALSE(chart->GetMarkers().back().bVertical);
    EXPECT_EQ(PaintsDuring([&] { chart->RemoveCurve(1); }), 1);
}

// Id 0 addresses all curves of a side and also sets the default for later ones, but only when that
// side has curves. NAN stands for no gap having been set.
TEST_F(ChartTest, MaxGapByIdOrForTheWholeSide)
{
    chart->SetCurveMaxGap(900, 0, false);  // no curves: the default stays
    EXPECT_TRUE(std::isnan(chart->GetDefaultMaxGap()));
    chart->AddCurve(1, QStringLiteral("a"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, false, true);
    EXPECT_TRUE(std::isnan(chart->FindCurve(1, false)->m_dMaxGap));
    chart->AddCurve(2, QStringLiteral("b"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, false, true);
    // A call with a real id touches that curve alone and leaves the default as it was.
    chart->SetCurveMaxGap(900, 2, false);
    EXPECT_TRUE(std::isnan(chart->FindCurve(1, false)->m_dMaxGap));
    EXPECT_EQ(chart->FindCurve(2, false)->m_dMaxGap, 900);
    chart->SetCurveMaxGap(600, 0, true);  // the other side has none
    EXPECT_TRUE(std::isnan(chart->GetDefaultMaxGap()));
    chart->SetCurveMaxGap(300, 0, false);
    EXPECT_EQ(chart->GetDefaultMaxGap(), 300);
    EXPECT_EQ(chart->FindCurve(1, false)->m_dMaxGap, 300);
    chart->AddCurve(3, QStringLiteral("c"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, true, true);
    // The default was set through the left side and is taken up by a right-hand curve, so both
    // sides share one default.
    EXPECT_EQ(chart->FindCurve(3, true)->m_dMaxGap, 300);  // new curves take the default
}

TEST_F(ChartTest, DataAndClientCoordinatesRoundTrip)
{
    Show();
    FixRanges();
    chart->AddCurve(2, QStringLiteral("fuel"), Samples({{0, 0}, {2000, 500}}), 1, 0, 0xFF, true, true);
    chart->SetAxisRange(false, 0, 500, 5, true);
    const CQelRect plot = chart->GetStripPlotRect();
    EXPECT_EQ(chart->GetOrigin(), QPoint(plot.left, plot.bottom));
    EXPECT_EQ(chart->DataToClient(0, 0), QPoint(plot.left, plot.bottom));
    EXPECT_EQ(chart->GetScale(false).x, plot.Width() / 2000.0);
    // Client y grows downwards and data y upwards, hence the negative vertical scale on both
    // sides.
    EXPECT_EQ(chart->GetScale(false).y, -plot.Height() / 100.0);
    EXPECT_EQ(chart->GetScale(true).y, -plot.Height() / 500.0);
    for (bool bSecondary : {false, true})
    {
        const double dTop = bSecondary ? 500 : 100;
        for (CF2DPoint d : {CF2DPoint(0, 0), CF2DPoint(1000, dTop / 2), CF2DPoint(1999, dTop * 0.9), CF2DPoint(37.5, 1)})
        {
            const QPoint p = chart->DataToClient(d.x, d.y, bSecondary);
            const CF2DPoint back = chart->ClientToData(p.x(), p.y(), bSecondary);
            // Truncation toward zero: the pixel's data lies within one pixel of the point.
            EXPECT_NEAR(back.x, d.x, 1 / chart->GetScale(bSecondary).x) << d.x;
            EXPECT_NEAR(back.y, d.y, 1 / -chart->GetScale(bSecondary).y) << d.y;
        }
        for (QPoint p : {QPoint(plot.left, plot.top), QPoint(plot.left + 123, plot.top + 45), QPoint(plot.right - 1, plot.bottom - 1)})
        {
            const CF2DPoint d = chart->ClientToData(p.x(), p.y(), bSecondary);
            const QPoint back = chart->DataToClient(d.x, d.y, bSecondary);
            // Going from pixel to data and back may lose one pixel, since a value just below a
            // whole number is truncated to the pixel before it.
            EXPECT_LE(std::abs(back.x() - p.x()), 1);
            EXPECT_LE(std::abs(back.y() - p.y()), 1);
        }
    }
    // Data far outside the view stays a finite pixel.
    const QPoint far = chart->DataToClient(1e300, -1e300);
    // Scaled, 1e300 does not fit an int, and converting such a double directly is undefined in
    // C++. The pixel must still lie far out on the correct side: right of the plot for x, and
    // below it for the negative y.
    EXPECT_GT(far.x(), 1000000);
    EXPECT_GT(far.y(), 1000000);
}

TEST_F(ChartTest, LayoutMarginsAndStrips)
{
    Show();
    chart->m_xAxis.m_nLabelKind = 0;
    chart->AddCurve(1, QStringLiteral("a"), Samples({{0, 0}, {2000, 100}}), 1, 0, 0xFF, false, true);
    const QFontMetrics fm(chart->m_xAxis.m_font);
    const int th = fm.height();
    // Works out the expected strips from the font, the tick labels and the legend, and compares
    // them with what Layout stored. It reads the chart's current settings, so it can be run again
    // after each change below.
    const auto check = [&](bool bRightAxis, const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        chart->Layout(chart->rect());
        const CQelRect x = chart->m_xAxis.m_rcStrip, y = chart->m_yAxis.m_rcStrip;
        EXPECT_EQ(y.top, 10);
        EXPECT_EQ(y.left, 0);
        EXPECT_EQ(y.bottom, x.top);
        EXPECT_EQ(x.bottom, c_nHeight);
        EXPECT_EQ(x.left, y.right);
        // Integer arithmetic, so the order counts: with a font height of 15, 3 * 15 / 2 is 22 and
        // the strip is 26 high. The date line and the title add 17 each, making 60 with both.
        int nHeight = 2 + 3 * th / 2 + 2;
        if (chart->m_xAxis.m_nLabelKind == 2)
            nHeight += th + 2;
        if (!chart->m_xAxis.m_strTitle.isEmpty())
            nHeight += th + 2;
        EXPECT_EQ(x.Height(), nHeight);
        // The left strip is as wide as its widest tick label plus 4, so the labels have to be
        // formatted just as the axis formats them.
        int nWidest = 0;
        chart->m_yAxis.ForEachTick(
            [&](double v, double, int) { nWidest = std::max(nWidest, fm.horizontalAdvance(chart->m_yAxis.FormatLabel(v))); });
        int nWidth = nWidest + 4;
        if (!chart->m_yAxis.m_strTitle.isEmpty())
            nWidth += 3 * QFontMetrics(chart->m_yAxis.m_font).height() / 2 + 2;
        EXPECT_EQ(y.Width(), nWidth);
        // Room for the last time label, or the legend's column with its gap.
        const QSize legend = chart->GetLegendSize();
        // An empty legend still reserves 30 pixels at the right; otherwise its column and gap take
        // that place.
        const int nRight = legend.isEmpty() ? 30 : legend.width() + CQelPlot::c_nLegendGap;
        if (bRightAxis)
        {
            const CQelRect y2 = chart->m_y2Axis.m_rcStrip;
            EXPECT_EQ(y2.right, c_nWidth - nRight);
            EXPECT_EQ(x.right, y2.left);
            EXPECT_EQ(y2.bottom, x.top);
            // 4 is the padding a strip has without labels, so a greater width shows that labels
            // were given room.
            EXPECT_GT(y2.Width(), 4);
        }
        else
            EXPECT_EQ(x.right, c_nWidth - nRight);
        EXPECT_EQ(chart->HasSecondaryAxis(), bRightAxis);
    };
    check(false, "primary only");
    chart->m_xAxis.m_nLabelKind = 2;
    chart->SetAxisTitle(true, QStringLiteral("Время"), false);
    chart->SetAxisTitle(false, QStringLiteral("Скорость [км/ч]"), false);
    check(false, "with the date line and titles");
    chart->AddCurve(2, QStringLiteral("fuel"), Samples({{0, 0}, {2000, 480}}), 2, 0, 0xFF, true, true);
    chart->SetAxisTitle(false, QStringLiteral("Уровень топлива [литры]"), true);
    check(true, "with a secondary curve");
    // The right axis appears with the first secondary curve but does not leave with the last one,
    // so the plot keeps its width.
    chart->RemoveCurve(2);
    check(true, "the right axis stays after its curves went");
}

// Both sides share the horizontal axis: an automatic fit gives the right side the left's x range.
TEST_F(ChartTest, SecondaryCurvesShareTheFittedTimeRange)
{
    chart->RecalcLayout(true, true, true);
    chart->AddCurve(1, QStringLiteral("speed"), Samples({{0, 0}, {5000, 90}}), 1, 0, 0xFF, false, true);
    chart->AddCurve(2, QStringLiteral("fuel"), Samples({{0, 100}, {4000, 480}}), 2, 0, 0xFF0000, true, true);
    EXPECT_EQ(chart->GetView(false).first.x, 0);
    // The right curve ends at 4000, yet both views run to the left curve's 5000.
    EXPECT_EQ(chart->GetView(false).second.x, 5000);
    EXPECT_EQ(chart->GetView(true).first.x, chart->GetView(false).first.x);
    EXPECT_EQ(chart->GetView(true).second.x, chart->GetView(false).second.x);
    EXPECT_EQ(chart->GetView(true).first.y, 0);  // 100 .. 480 in steps of 150
    // Four steps of about 150 end near 600. The view is compared with the axis's own end because
    // the single-precision factor keeps it from being exactly 600.
    EXPECT_EQ(chart->GetView(true).second.y, chart->m_y2Axis.m_dMax);
    EXPECT_EQ(chart->m_y2Axis.m_nIntervals, 4);
    // A bar curve under a plain curve's id takes its place, and the other way round.
    chart->AddBarCurve(2, QStringLiteral("bars"), Samples({{1000, 20}}), {60}, {300}, 5, 4, 0xFF00, true);
    // Plain and bar curves share one set of ids on a side, so the bars replace the fuel curve
    // instead of joining it. The casts tell which class now sits under the id.
    ASSERT_EQ(chart->GetCurves(true).size(), 1u);
    ASSERT_NE(dynamic_cast<CQelBarCurve*>(chart->FindCurve(2, true)), nullptr);
    // The array passed last, {300}, becomes the base, and the one before it, {60}, becomes
    // m_aSecond. Swapping the two arguments would compile without complaint.
    EXPECT_EQ(dynamic_cast<CQelBarCurve*>(chart->FindCurve(2, true))->m_aBase, std::vector<double>{300});
    EXPECT_EQ(dynamic_cast<CQelBarCurve*>(chart->FindCurve(2, true))->m_aSecond, std::vector<double>{60});
    chart->AddCurve(2, QStringLiteral("fuel"), Samples({{0, 100}, {4000, 480}}), 2, 0, 0xFF0000, true, true);
    EXPECT_EQ(dynamic_cast<CQelBarCurve*>(chart->FindCurve(2, true)), nullptr);
}

// Covers an empty, an inverted, an infinite and a NAN range, and a good range with no intervals. A
// refusal must leave the view and the interval counts as FixRanges set them.
TEST_F(ChartTest, RefusedRangesChangeNothing)
{
    FixRanges();
    const CF2DRect view = chart->GetView(false);
    QFile::remove(Path(QStringLiteral("Orvo.log")));
    chart->SetAxisRange(true, 5, 5, 4, false);
    chart->SetAxisRange(true, 10, 5, 4, false);
    chart->SetAxisRange(false, 0, INFINITY, 5, false);
    chart->SetAxisRange(false, NAN, 1, 5, false);
    chart->SetAxisRange(false, 0, 10, 0, false);
    EXPECT_EQ(chart->GetView(false), view);
    EXPECT_EQ(chart->m_xAxis.m_nIntervals, 4);
    EXPECT_EQ(chart->m_yAxis.m_nIntervals, 5);
    EXPECT_TRUE(Log().contains(QStringLiteral("refused")));
}

TEST_F(ChartTest, AxisRangeAndZoomLimits)
{
    FixRanges();
    // The samples reach well beyond 2000 and 100 on purpose: a curve added to fixed axes must not
    // refit them.
    chart->AddCurve(1, QStringLiteral("a"), Samples({{0, 0}, {5000, 300}}), 1, 0, 0xFF, false, true);
    // Fixed axes stay where they were put.
    EXPECT_EQ(chart->GetView(false), CF2DRect(0, 0, 2000, 100));
    EXPECT_FALSE(chart->m_xAxis.m_bAuto);
    chart->SetAxisRange(true, 100, 700, 3, false);
    // The call named the left side, but the horizontal range belongs to both views.
    EXPECT_EQ(chart->GetView(true).first.x, 100);
    EXPECT_EQ(chart->GetView(true).second.x, 700);
    EXPECT_EQ(chart->GetZoomLimits(false), CF2DRect());
    // Takes each side's present view as its limits; until then they are a default CF2DRect, which
    // stands for none.
    chart->SetZoomLimits();
    EXPECT_EQ(chart->GetZoomLimits(false), chart->GetView(false));
    EXPECT_EQ(chart->GetZoomLimits(true), chart->GetView(true));
    // Back to automatic: fitted to the data again.
    chart->RecalcLayout(true, true, true);
    // The limits were taken at x 100 .. 700, and they do not hold back an automatic fit.
    EXPECT_EQ(chart->GetView(false).second.x, 5000);
    EXPECT_EQ(chart->GetView(false).second.y, 300);
}

TEST_F(ChartTest, ElementsAreKeptAndRemoved)
{
    chart->SetInscription(1, QStringLiteral("Внимание!"), Qt::AlignCenter | Qt::TextSingleLine, 0x0000FF);
    chart->SetInscription(2, QStringLiteral("b"), Qt::AlignLeft, 0);
    // A key already in use replaces the text and format in place, so the list stays at two
    // entries.
    chart->SetInscription(1, QStringLiteral("Внимание!!"), Qt::AlignTop, 0xFF);
    ASSERT_EQ(chart->GetInscriptions().size(), 2u);
    EXPECT_EQ(chart->GetInscriptions()[0]->strText, QStringLiteral("Внимание!!"));
    EXPECT_EQ(chart->GetInscriptions()[0]->nFormat, int(Qt::AlignTop));
    chart->RemoveInscription(1);
    // No inscription has key 9; the call must leave the list alone.
    chart->RemoveInscription(9);
    ASSERT_EQ(chart->GetInscriptions().size(), 1u);
    EXPECT_EQ(chart->GetInscriptions()[0]->nKey, 2);
    chart->m_aAreas.push_back({1, 0, 10, 0xC4FFC4, QStringLiteral("Зажигание включено")});
    chart->m_aEvents.push_back({1, 5, 0x0080FF, QStringLiteral("Power ON")});
    chart->SetMarker(1, 5, true, 0xFF);
    chart->RemoveAllAreas();
    EXPECT_TRUE(chart->m_aAreas.empty());
    // RemoveAllAreas clears the areas only; the event added next to them remains.
    EXPECT_EQ(chart->m_aEvents.size(), 1u);
    chart->AddCurve(1, QStringLiteral("a"), Samples({{0, 0}, {1, 1}}), 1, 0, 0xFF, false, true);
    // Puts an area back so that RemoveAll finds one element of every kind: a curve, inscription 2,
    // a marker, an event and this area.
    chart->m_aAreas.push_back({1, 0, 10, 0xC4FFC4, QStringLiteral("x")});
    chart->RemoveAll();
    EXPECT_TRUE(chart->GetCurves(false).empty());
    EXPECT_TRUE(chart->GetInscriptions().empty());
    EXPECT_TRUE(chart->GetMarkers().empty());
    EXPECT_TRUE(chart->m_aEvents.empty());
    EXPECT_TRUE(chart->m_aAreas.empty());
}

} // namespace
