// The painted chart, probed at the pixels the data map to (fonts differ between machines, so no
// picture is compared whole): lines broken at gaps, bars, areas, events, markers, the inscription,
// the legend and the date line of the time axis.

#include "ChartTestSupport.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

QPoint Mid(QPoint a, QPoint b)
{
    return QPoint((a.x() + b.x()) / 2, (a.y() + b.y()) / 2);
}

TEST_F(ChartTest, NoLineCrossesAGapBeyondTheMaximum)
{
    Show();
    chart->SetAxisRange(true, 0, 4800, 4, false);
    chart->SetAxisRange(false, 0, 100, 5, false);
    // Joined within 900 s; a gap of 1400 s; a lone sample between two gaps; a gap of exactly 900 s.
    chart->AddCurve(2, QStringLiteral("Топливо"), {{0, 15}, {600, 45}, {2000, 85}, {3000, 20}, {3900, 60}}, 2, 0,
                    0xFF0000, false, true);
    chart->SetCurveMaxGap(900, 2, false);
    chart->AddCurve(7, QStringLiteral("joined"), {{0, 5}, {600, 35}, {2000, 75}}, 1, 0, 0x00A000, false, true);
    const QImage img = Picture();
    const QColor blue = ColorOf(0xFF0000);  // COLORREF: blue
    const auto at = [&](double x, double y) { return chart->DataToClient(x, y); };
    const QPoint p0 = at(0, 15), p1 = at(600, 45), p2 = at(2000, 85), p3 = at(3000, 20), p4 = at(3900, 60);
    EXPECT_TRUE(NearAt(img, Mid(p0, p1), blue, 12));  // joined within 900 s
    EXPECT_TRUE(NearAt(img, Mid(p3, p4), blue, 12));  // 900 s is still joined
    // Nothing at all across the gaps: no slope, no step holding the old value, no jump.
    const struct
    {
        QPoint a, b;
    } gaps[] = {{p1, p2}, {p2, p3}};
    for (const auto& g : gaps)
    {
        for (int k = 1; k < 8; ++k)
        {
            const int x = g.a.x() + (g.b.x() - g.a.x()) * k / 8;
            const QRect column(x, chart->GetPlotRect().top + 1, 1, chart->GetPlotRect().Height() - 2);
            EXPECT_EQ(CountNear(img, column, blue, 100), 0) << "x " << x;  // lighter shades too
        }
    }
    // The lone sample still shows.
    EXPECT_GT(CountNear(img, QRect(p2.x() - 2, p2.y() - 2, 5, 5), blue, 12), 0);
    // Without a maximum every neighbour is joined.
    const QColor green = ColorOf(0x00A000);
    EXPECT_TRUE(NearAt(img, Mid(at(600, 35), at(2000, 75)), green, 12));
}

TEST_F(ChartTest, BarsStandOnTheirBaseLevelsWithTheirValueAbove)
{
    Show();
    FixRanges();
    chart->AddBarCurve(3, QStringLiteral("Заправка"), {{1100, 30}}, {120}, {40}, 5, 4, 0x00FF00, false);
    chart->AddCurve(5, QStringLiteral("Столбик"), {{400, 20}}, 5, 4, 0xFF00FF, false, true);
    const QImage img = Picture();
    const QFontMetrics fm(chart->m_xAxis.m_font);
    const QColor green = ColorOf(0x00FF00), magenta = ColorOf(0xFF00FF);
    const QPoint top = chart->DataToClient(1100, 70), base = chart->DataToClient(1100, 40);
    EXPECT_TRUE(NearAt(img, Mid(top, base), green, 10));
    EXPECT_EQ(CountNear(img, QRect(top.x() - 1, top.y() + 2, 2, base.y() - top.y() - 4), green, 10), 2 * (base.y() - top.y() - 4));
    EXPECT_FALSE(NearAt(img, chart->DataToClient(1100, 20), green, 10));  // nothing under the base level
    EXPECT_GT(CountDark(img, QRect(top.x() - 40, top.y() - 2 - fm.height(), 80, fm.height())), 10);  // "Заправка 30.0"
    // A plain curve of bars rises from the bottom of the plot.
    const QPoint barTop = chart->DataToClient(400, 20), barBottom = chart->DataToClient(400, 0);
    EXPECT_TRUE(NearAt(img, QPoint(barTop.x(), barBottom.y() - 3), magenta, 10));
    EXPECT_TRUE(NearAt(img, QPoint(barTop.x(), barTop.y() + 3), magenta, 10));
    EXPECT_GT(CountDark(img, QRect(barTop.x() - 40, barTop.y() - 2 - fm.height(), 80, fm.height())), 10);
}

TEST_F(ChartTest, AreasCoverTheGridAndLieUnderTheCurves)
{
    Show();
    FixRanges();
    chart->AddCurve(1, QStringLiteral("Скорость"), {{0, 30}, {2000, 30}}, 1, 0, 0xFF0000, false, true);
    chart->m_aAreas.push_back({1, 500, 1500, 0xC4FFC4, QStringLiteral("Зажигание включено")});
    chart->Invalidate();
    const QImage img = Picture();
    const QColor area = ColorOf(0xC4FFC4);
    const CQelRect plot = chart->GetPlotRect();
    const int y60 = chart->DataToClient(0, 60).y();
    const int x600 = chart->DataToClient(600, 0).x(), x1400 = chart->DataToClient(1400, 0).x();
    const int x1600 = chart->DataToClient(1600, 0).x(), x1900 = chart->DataToClient(1900, 0).x();
    // The grid line at 60 is gone inside the area and dotted outside it.
    EXPECT_EQ(CountDark(img, QRect(x600, y60, x1400 - x600, 1)), 0);
    EXPECT_GT(CountNear(img, QRect(x600, y60, x1400 - x600, 1), area, 6), (x1400 - x600) * 9 / 10);
    EXPECT_GT(CountDark(img, QRect(x1600, y60, x1900 - x1600, 1)), 5);
    // So is the vertical grid line at 1000, over the full height of the plot.
    const int x1000 = chart->DataToClient(1000, 0).x();
    EXPECT_EQ(CountDark(img, QRect(x1000, plot.top + 2, 1, plot.Height() - 4)), 0);
    EXPECT_TRUE(NearAt(img, QPoint(x1000, plot.top + 1), area, 6));
    EXPECT_TRUE(NearAt(img, QPoint(x1000, plot.bottom - 2), area, 6));
    // The curve runs over the area.
    EXPECT_TRUE(Near(img.pixel(x1000, chart->DataToClient(1000, 30).y()), ColorOf(0xFF0000), 12));
}

// A label that meets the one before it moves 4 pixels below it; the next one, which meets only
// the moved label's columns, is back at the top.
TEST_F(ChartTest, CrowdedEventLabelsMoveBelowTheLabelBefore)
{
    Show();
    FixRanges();
    chart->AddCurve(1, QStringLiteral("a"), {{0, 10}, {2000, 10}}, 1, 0, 0x808080, false, true);
    chart->m_aEvents.push_back({1, 250, 0x0000FF, QStringLiteral("Power ON")});
    chart->m_aEvents.push_back({2, 1100, 0x0000FF, QStringLiteral("Power ON")});
    chart->m_aEvents.push_back({3, 1130, 0x00C000, QStringLiteral("Power OFF")});
    chart->m_aEvents.push_back({4, 1160, 0xFF0000, QStringLiteral("Power ON")});
    chart->Invalidate();
    const QImage img = Picture();
    const QFontMetrics fm(chart->m_xAxis.m_font);
    const int h = fm.size(0, QStringLiteral("Power ON")).height();
    ASSERT_GT(fm.horizontalAdvance(QStringLiteral("Power ON")), 2 * (chart->DataToClient(1130, 0).x() - chart->DataToClient(1100, 0).x()));
    const int yTop = chart->DataToClient(0, 100).y();
    const int t1 = yTop + 9, t2 = t1 + h + 4;
    const QPoint p2 = chart->DataToClient(1100, 100), p3 = chart->DataToClient(1130, 100), p4 = chart->DataToClient(1160, 100);
    const QRect columns(p3.x() - 15, 0, 30, img.height());
    EXPECT_GT(CountDark(img, QRect(columns.left(), t1, columns.width(), h)), 10);
    EXPECT_GT(CountDark(img, QRect(columns.left(), t2, columns.width(), h)), 10);
    // Between the two rows and below the second only the ticks pass.
    EXPECT_EQ(CountDark(img, QRect(columns.left(), t1 + h, columns.width(), 4)), 0);
    EXPECT_EQ(CountDark(img, QRect(columns.left(), t2 + h, columns.width(), 3 * h)), 0);
    // Ticks: 5 pixels long at the top row, down to 4 pixels above a moved label.
    EXPECT_TRUE(NearAt(img, QPoint(p2.x(), yTop + 3), ColorOf(0x0000FF), 30));
    EXPECT_TRUE(NearAt(img, QPoint(p3.x(), t2 - 4), ColorOf(0x00C000), 30));  // in the gap between the rows
    EXPECT_TRUE(NearAt(img, QPoint(p4.x(), yTop + 3), ColorOf(0xFF0000), 30));
    EXPECT_EQ(CountNear(img, QRect(p4.x() - 1, yTop + 8, 3, t2 - yTop - 8), ColorOf(0xFF0000), 30), 0);
    // A lone event keeps its label at the top.
    const int xLone = chart->DataToClient(250, 0).x();
    EXPECT_GT(CountDark(img, QRect(xLone - 15, t1, 30, h)), 10);
    EXPECT_EQ(CountDark(img, QRect(xLone - 15, t2, 30, h)), 0);
}

TEST_F(ChartTest, MarkersAndTheInscription)
{
    Show();
    FixRanges();
    chart->AddCurve(1, QStringLiteral("a"), {{0, 10}, {2000, 10}}, 1, 0, 0x808080, false, true);
    chart->SetMarker(1, 1100, true, 0x0000FF);
    chart->SetMarker(2, 70, false, 0xFF0000);
    chart->SetInscription(1, QStringLiteral("Внимание! Датчик топлива не работает или не откалиброван"),
                          Qt::AlignCenter | Qt::TextSingleLine, 0x0000FF);
    chart->Invalidate();
    const QImage img = Picture();
    const CQelRect plot = chart->GetPlotRect();
    const int x = chart->DataToClient(1100, 0).x(), y = chart->DataToClient(0, 70).y();
    EXPECT_GT(CountNear(img, QRect(x, plot.top, 1, plot.Height()), ColorOf(0x0000FF), 10), plot.Height() * 8 / 10);
    EXPECT_GT(CountNear(img, QRect(plot.left, y, plot.Width(), 1), ColorOf(0xFF0000), 10), plot.Width() * 9 / 10);
    const QFontMetrics fm(chart->font());
    const int cy = (plot.top + plot.bottom) / 2;
    const QRect centre(plot.left, cy - fm.height(), plot.Width(), 2 * fm.height());
    EXPECT_GT(CountNear(img, centre.adjusted(0, 0, -(x - plot.left + 2), 0), ColorOf(0x0000FF), 60), 30);  // left of the marker
}

// A long unbroken curve is stroked in pieces; it covers the pixels one stroke of the whole
// polyline covers, for every pen width, with steep zigzags and runs along one row.
TEST_F(ChartTest, ALongCurveCoversWhatOneStrokeCovers)
{
    Show();
    FixRanges();
    chart->Invalidate();
    static_cast<void>(Picture());
    const CQelRect plot = chart->GetPlotRect();
    const CF2DRect view = chart->GetView(false);
    const double kx = (plot.right - plot.left) / (view.second.x - view.first.x);
    struct Case
    {
        const char* name;
        int nWidth;
        std::function<double(int)> y;
    };
    const Case cases[] = {
        {"zigzag, 2 px", 2, [](int i) { return i % 2 ? 90.0 : 10.0; }},
        {"saw with flats, 2 px", 2, [](int i) { return i % 97 < 40 ? 50.0 : 95.0 - (i % 97) * 0.7; }},
        {"noise, 3 px", 3, [](int i) { return 50 + 40 * std::sin(i * 0.37) * std::cos(i * 0.011); }},
        {"noise, 1 px", 1, [](int i) { return 50 + 40 * std::sin(i * 0.37) * std::cos(i * 0.011); }},
        {"steps, 5 px", 5, [](int i) { return (i / 70) % 2 ? 80.0 : 20.0; }},
    };
    for (const Case& c : cases)
    {
        // One sample per pixel column, so that the stroke's points are the samples' pixels.
        std::vector<CF2DPoint> samples;
        QPolygon whole;
        for (int i = 0; i < plot.right - plot.left; ++i)
        {
            samples.emplace_back(view.first.x + (i + 0.5) / kx, c.y(i));
            const QPoint p = CQelCurve::PointToClient(samples.back(), plot, view);
            if (whole.isEmpty() || whole.constLast() != p)
                whole.append(p);
        }
        chart->AddCurve(2, QStringLiteral("Топливо"), samples, c.nWidth, 0, 0xFF0000, false, true);
        const QImage img = Picture();
        const QPen pen = chart->FindCurve(2, false)->m_pen;
        QImage ref(img.size(), QImage::Format_RGB32);
        ref.fill(Qt::white);
        {
            QPainter dc(&ref);
            dc.setClipRect(QRect(plot.left, plot.top, plot.Width() + 1, plot.Height() + 1));
            dc.setPen(pen);
            dc.drawPolyline(whole);
        }
        int nCurve = 0, nDiffer = 0;
        for (int y = plot.top; y <= plot.bottom; ++y)
            for (int x = plot.left; x <= plot.right; ++x)
            {
                const bool bRef = ref.pixel(x, y) == pen.color().rgb();
                nCurve += bRef;
                nDiffer += bRef != Near(img.pixel(x, y), pen.color(), 12);
            }
        EXPECT_GT(nCurve, plot.Width()) << c.name;
        EXPECT_LE(nDiffer, nCurve / 1000) << c.name << ": " << nDiffer << " of " << nCurve;
    }
}

// A moved marker redraws only the strips it left and reached: the picture is the one a whole
// render gives, with everything that lies over and under the marker.
TEST_F(ChartTest, AMovedMarkerLeavesThePictureAWholeRenderGives)
{
    Show();
    FixRanges();
    std::vector<CF2DPoint> speed, fuel;
    for (int i = 0; i <= 2000; i += 3)
    {
        speed.emplace_back(i, 40 + 30 * std::sin(i * 0.05));
        fuel.emplace_back(i, 80 - i * 0.02 + (i % 7));
    }
    chart->AddCurve(1, QStringLiteral("Скорость"), speed, 1, 0, 0xFF0000, false, true);
    chart->AddCurve(2, QStringLiteral("Топливо"), fuel, 2, 0, 0x0000FF, false, true);
    chart->AddBarCurve(3, QStringLiteral("Заправка"), {{1100, 30}}, {120}, {40}, 5, 4, 0x00FF00, false);
    chart->m_aAreas.push_back({1, 500, 1500, 0xC4FFC4, QStringLiteral("Зажигание включено")});
    chart->m_aEvents.push_back({1, 1000, 0x0080FF, QStringLiteral("Power ON")});
    chart->m_aEvents.push_back({2, 1120, 0x808080, QStringLiteral("Power OFF")});
    chart->SetInscription(1, QStringLiteral("Внимание! Датчик топлива не работает или не откалиброван"),
                          Qt::AlignCenter | Qt::TextSingleLine, 0x0000FF);
    chart->SetMarker(2, 55, false, 0x808000);
    chart->Invalidate();
    static_cast<void>(Picture());
    // Over the events, the bar's label, the inscription, the legend, the areas and the curves;
    // each move shown, then the picture compared with a whole render.
    const double xs[] = {1000.0, 1100.0, 1120.0, 3.0, 1999.0, 1000.0, 640.0};
    for (double x : xs)
    {
        chart->SetMarker(1, x, true, 0x0000FF);
        const QImage moved = Picture();
        chart->Invalidate();
        ASSERT_EQ(moved, Picture()) << x;
    }
    // Moves one after the other, each shown.
    for (double x : xs)
    {
        chart->SetMarker(1, x + 7, true, 0x0000FF);
        static_cast<void>(Picture());
    }
    const QImage chained = Picture();
    chart->Invalidate();
    EXPECT_EQ(chained, Picture());
    chart->SetMarker(2, 20, false, 0x808000);
    const QImage moved = Picture();
    chart->Invalidate();
    EXPECT_EQ(moved, Picture());
}

// The legend stands beside the plot area, right of the right axis, its bottom at the plot's
// bottom: no curve runs under it, and every box has its name beside it.
TEST_F(ChartTest, LegendBesideThePlotWithTwoCurvesAndNoneWithOne)
{
    Show();
    FixRanges();
    chart->AddCurve(1, QStringLiteral("Скорость"), {{0, 85}, {2000, 90}}, 1, 0, 0xFF0000, false, true);
    chart->AddCurve(2, QStringLiteral("Топливо"), {{0, 80}, {2000, 85}}, 2, 0, 0x0000FF, true, true);
    chart->SetAxisRange(false, 0, 100, 5, true);
    QImage img = Picture();
    const QFontMetrics fm(chart->font());
    const int h = fm.height();
    const int wmax = std::max(fm.horizontalAdvance(QStringLiteral("Скорость")), fm.horizontalAdvance(QStringLiteral("Топливо")));
    const int T = 2 * (h + h / 2) + 2 * (h / 2);  // a first curve on each side
    const CQelRect plot = chart->GetPlotRect();
    const int left = c_nWidth - (wmax + 30 + h), top = plot.bottom - T;
    const CQelRect box1{left, top + h / 2, left + h, top + h / 2 + h};
    const CQelRect box2{left, box1.top + h + h / 2, left + h, box1.bottom + h + h / 2};
    EXPECT_EQ(chart->FindCurve(1, false)->m_rcLegendBox, box1);
    EXPECT_EQ(chart->FindCurve(2, true)->m_rcLegendBox, box2);
    EXPECT_GE(left, chart->m_y2Axis.m_rcStrip.right + CQelPlot::c_nLegendGap);
    for (const auto& [box, cr] : {std::pair{box1, COLORREF(0xFF0000)}, std::pair{box2, COLORREF(0x0000FF)}})
    {
        EXPECT_FALSE(box.ToQRect().intersects(plot.ToQRect()));
        EXPECT_GT(img.rect().contains(box.ToQRect()) ? box.Width() * box.Height() - CountNear(img, box.ToQRect(), Qt::white, 8)
                                                      : 0,
                  box.Width());  // the check box
        EXPECT_GT(CountNear(img, QRect(box.right + 10, box.top, wmax, h), ColorOf(cr), 60), 10);  // the name
    }
    // One curve: no legend, and its old place no longer hides anything.
    chart->RemoveCurve(2);
    img = Picture();
    EXPECT_TRUE(chart->FindCurve(1, false)->m_rcLegendBox.IsEmpty());
    EXPECT_EQ(CountNear(img, QRect(box1.right + 10, box1.top, wmax, h), ColorOf(0xFF0000), 60), 0);
    EXPECT_EQ(CountNear(img, box1.ToQRect(), Qt::white, 8), box1.Width() * box1.Height());
}

// A curve without a name gets no row of the legend; many curves in a low chart still each get
// their row with the name beside the box, inside the chart.
TEST_F(ChartTest, EveryLegendBoxHasItsName)
{
    Show();
    FixRanges();
    const COLORREF colours[] = {0xFF0000, 0x0000FF, 0x008000, 0x800080, 0x808000, 0x000080};
    for (int i = 0; i < 6; ++i)
        chart->AddCurve(i + 1, QStringLiteral("Кривая %1").arg(i + 1), {{0, 10.0 * i}, {2000, 10.0 * i + 5}}, 1, 0,
                        colours[i], i >= 3, true);
    chart->AddCurve(9, QString(), {{0, 50}, {2000, 60}}, 1, 0, 0x000000, false, true);
    chart->resize(c_nWidth, 90);
    const QImage img = Picture();
    const QFontMetrics fm(chart->font());
    EXPECT_TRUE(chart->FindCurve(9, false)->m_rcLegendBox.IsEmpty());
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const CQelCurve* p = chart->FindCurve(i + 1, i >= 3);
        const QRect box = p->m_rcLegendBox.ToQRect();
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(img.rect().contains(box));
        EXPECT_FALSE(box.intersects(chart->GetPlotRect().ToQRect()));
        EXPECT_GT(CountNear(img, QRect(box.right() + 10, box.top(), fm.horizontalAdvance(p->m_strName), box.height()),
                            ColorOf(colours[i]), 60),
                  10);
    }
}

TEST_F(ChartTest, DateLineUnderTheEndTicksOfADayAndUnderEveryTickOverTwoDays)
{
    Show();
    chart->m_xAxis.m_nLabelKind = 2;
    const QFontMetrics fm(chart->m_xAxis.m_font);
    const int th = fm.height();
    struct
    {
        CTime32 tFrom, tTo;
        int nIntervals;
        std::vector<bool> dated;
    } cases[] = {
        {CTime32(2026, 12, 15, 6, 0, 0), CTime32(2026, 12, 15, 18, 0, 0), 6, {true, false, false, false, false, false, true}},
        {CTime32(2026, 12, 15, 0, 0, 0), CTime32(2026, 12, 15, 12, 0, 0), 4, {true, false, false, false, true}},
        {CTime32(2026, 12, 15, 0, 0, 0), CTime32(2026, 12, 17, 0, 0, 0), 4, {true, true, true, true, true}},
    };
    for (const auto& c : cases)
    {
        const double a = c.tFrom.GetTime(), b = c.tTo.GetTime();
        chart->AddCurve(1, QStringLiteral("a"), {{a, 10}, {b, 20}}, 1, 0, 0xFF0000, false, true);
        chart->SetAxisRange(true, a, b, c.nIntervals, false);
        chart->SetAxisRange(false, 0, 100, 5, false);
        chart->Invalidate();
        const QImage img = Picture();
        const int yBottom = chart->DataToClient(a, 0).y();
        const int yDate = yBottom + 2 + th / 2 + th + 2;
        const int dw = fm.horizontalAdvance(QStringLiteral("15.12.26"));
        for (int k = 0; k <= c.nIntervals; ++k)
        {
            const int x = chart->DataToClient(a + (b - a) / c.nIntervals * k, 0).x();
            const int nDark = CountDark(img, QRect(x - dw / 2, yDate, dw, th));
            EXPECT_EQ(nDark > 0, c.dated[size_t(k)]) << c.tFrom.Format("%d.%m %H:%M").toStdString() << " tick " << k;
        }
        // The time of day stands under every tick.
        EXPECT_GT(CountDark(img, QRect(chart->DataToClient(a + (b - a) / c.nIntervals, 0).x() - dw / 2,
                                       yBottom + 2 + th / 2, dw, th)),
                  5);
    }
}

TEST_F(ChartTest, AMeanCircleAndNothingForBrokenOrTinyCharts)
{
    Show();
    FixRanges();
    chart->AddCurve(1, QStringLiteral("mean"), {{0, 0}, {1000, 50}, {2000, 100}}, 1, 3, 0xFF0000, false, true);
    QImage img = Picture();
    const QPoint c = chart->DataToClient(1000, 50);
    EXPECT_TRUE(NearAt(img, QPoint(c.x() + 4, c.y()), ColorOf(0xFF0000), 12));
    EXPECT_TRUE(NearAt(img, QPoint(c.x(), c.y() - 4), ColorOf(0xFF0000), 12));
    EXPECT_FALSE(NearAt(img, chart->DataToClient(500, 25), ColorOf(0xFF0000), 12));  // no line
    // A sample that is not a number: the curve is not drawn at all.
    chart->AddCurve(1, QStringLiteral("broken"), {{0, 10}, {NAN, 50}, {2000, 90}}, 1, 0, 0xFF0000, false, true);
    img = Picture();
    EXPECT_EQ(CountNear(img, img.rect(), ColorOf(0xFF0000), 12), 0);
    // A chart too small for its axes shows its background only.
    chart->resize(25, 20);
    img = Picture();
    EXPECT_EQ(CountNear(img, img.rect(), Qt::white, 0), 25 * 20);
}

// After a zoom the samples outside the view would fall on the axes: the curves, areas and markers
// stay inside the plot area.
TEST_F(ChartTest, AZoomedViewKeepsCurvesAndAreasOffTheAxes)
{
    Show();
    FixRanges();
    chart->AddCurve(1, QStringLiteral("a"), {{-5000, 50}, {0, 50}, {2000, 50}, {9000, 50}}, 2, 0, 0xFF0000, false, true);
    chart->m_aAreas.push_back({1, -3000, 6000, 0xC4FFC4, QStringLiteral("x")});
    chart->SetMarker(1, -1000, true, 0x0000FF);
    chart->SetAxisRange(true, 500, 1500, 4, false);
    chart->Invalidate();
    const QImage img = Picture();
    const CQelRect plot = chart->GetPlotRect();
    const int y = chart->DataToClient(1000, 50).y();
    EXPECT_TRUE(NearAt(img, QPoint((plot.left + plot.right) / 2, y), ColorOf(0xFF0000), 12));
    EXPECT_EQ(CountNear(img, QRect(0, y - 2, plot.left - 1, 5), ColorOf(0xFF0000), 12), 0);            // left axis
    EXPECT_EQ(CountNear(img, QRect(plot.right + 2, y - 2, c_nWidth - plot.right - 2, 5), ColorOf(0xFF0000), 12), 0);
    EXPECT_EQ(CountNear(img, QRect(0, plot.top, plot.left - 1, plot.Height()), ColorOf(0xC4FFC4), 6), 0);
    EXPECT_GT(CountNear(img, QRect(plot.left + 2, plot.top + 2, 10, 10), ColorOf(0xC4FFC4), 6), 50);
    EXPECT_EQ(CountNear(img, img.rect(), ColorOf(0x0000FF), 12), 0);  // the marker lies left of the view
}

} // namespace
