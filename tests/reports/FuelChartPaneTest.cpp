// The chart page of the report pane in the main frame, reached from the tree panel's history
// command as the program reaches it: the chart built and drawn for the history, rebuilt once
// after a change of the speed box or the quantity, clicks that mark the track and show it on
// the map, and the markers cleared when the page is left. Clicks go in through XTest when an X
// server runs the test (extra.cmake).

#include "support/MapViewFakes.h"
#include "support/GpsDbTestSupport.h"

#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "overlays/VisGpsRover.h"
#include "reports/QelPlot.h"
#include "reports/ReportPane.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QStyleHints>
#include <QImage>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

// Last: the X headers' macros would clash with the Qt headers.
#include "support/XInputWaits.h"

namespace {

constexpr int32_t T = 1700000000;  // 15.11.23 01:13:20 in Moscow: the query's start

QByteArray Rover(uint32_t id, const QByteArray& name)
{
    VehicleRow row;
    row.id = id;
    row.check = 1;
    row.name = name;
    row.password = "pw";
    row.queries = QueryRecord(3, 1, 1, T, T + 2 * 86400, 0, 0, 0);
    row.queryCount = 1;
    return VehicleRecord(18, row);
}

// 15.11.23 10:00 in Moscow: the records' day.
CTime32 Start()
{
    return CTime32(2023, 11, 15, 10, 0, 0);
}
CTime32 At(int32_t s)
{
    return Start() + CTimeSpan32(s);
}

CMapEpoch Record(uint8_t nKind, CTime32 t, int32_t x = 0, int32_t y = 0, uint16_t v1 = 0)
{
    CMapEpoch e;
    e.nType = nKind;
    e.t = t;
    e.x = x;
    e.y = y;
    e.lon = 37.0f + float(x) / 10000000;
    e.lat = 55.0f + float(y) / 10000000;
    e.wValue1 = v1;
    return e;
}

// The fixes, every 30 minutes from 10:00, and where they are.
const QPoint c_aFixes[] = {{200000, 300000}, {999500, 300000}, {500000, 500000}, {600000, 600000}, {610000, 600000}};

} // namespace

class FuelChartPaneTest : public GpsDbTest
{
protected:
    void TearDown() override
    {
        m_pFrame.reset();
        if (m_pDb)
            m_pDb->StopHttpEngine(true);
        m_pDb.reset();
        GpsDbTest::TearDown();
    }

    // A vehicle and a tracker, each with one history query; the main frame with the program's
    // report pane and a tree panel on that database.
    void Open()
    {
        FirmsContent c;
        c.firms = {Group(1, "G", {Rover(10, "Truck")})};
        c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20, "Phone")})};
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        QString error;
        ASSERT_TRUE(OpenWith(*m_pDb, FirmsFile(c), &error)) << error.toStdString();
        CMainFrame::CPaneFactories panes;
        panes.fnGps = [this](QWidget* pParent) -> QWidget* {
            auto* pDlg = new CGpsDlg(m_pDb.get(), pParent);
            CGpsDlg::CHooks& h = pDlg->m_hooks;
            h.fnMessageBox = [](const QString&) {};
            h.fnMapChanged = [this](bool) { ++m_nMapChanged; };
            h.fnMapView = [this]() -> IOverlayMapView* { return m_bMapView ? &m_view : nullptr; };
            h.fnSharedAccount = [] { return false; };
            h.fnNow = [] { return CTime32(T + 3 * 86400); };
            pDlg->m_strStartDir = Dir();
            EXPECT_TRUE(pDlg->OnInitDialog());
            return pDlg;
        };
        CAppHooks hooks = m_app.GetHooks();
        InstallReportPane(panes, hooks, m_app);
        m_app.SetPaneFactories(panes);
        m_app.SetHooks(hooks);
        m_pFrame = std::make_unique<CMainFrame>(m_app, m_app.GetPaneFactories());
        m_pFrame->resize(1200, 800);
        m_pFrame->show();
        m_pFrame->DockPane(EPane::Tree);
        m_pDlg = qobject_cast<CGpsDlg*>(m_pFrame->GetPaneContent(EPane::Tree));
        ASSERT_NE(m_pDlg, nullptr);
    }

    // Three hours of fixes with temperatures, fuel samples and ignition records, shown as if
    // loaded.
    void FillHistory(CGpsRoverInfo* pVehicle)
    {
        CRoverTrack& track = *pVehicle->GetTrack();
        pVehicle->m_bDetectFuelBreaks = 0;
        track.m_aHistory.clear();
        track.m_aFuel.clear();
        for (int k = 0; k < int(std::size(c_aFixes)); ++k)
        {
            track.m_aHistory.push_back(Record(ET_OK, At(k * 1800), c_aFixes[k].x(), c_aFixes[k].y(), uint16_t(1000 + 700 * k)));
            track.m_aHistory.push_back(Record(ET_TEMPERATURE1, At(k * 1800 + 60), c_aFixes[k].x(), c_aFixes[k].y(),
                                              uint16_t(100 + 20 * k)));
            CRoverFuelLevelItem f;
            f.t = uint32_t(At(k * 1800 + 30).GetTime());
            f.wLevel = uint16_t(300 - 10 * k);
            track.m_aFuel.push_back(f);
        }
        track.m_aHistory.insert(track.m_aHistory.begin() + 1, Record(ET_IGNITION_ON, At(10)));
        track.m_aHistory.push_back(Record(ET_IGNITION_OFF, At(7300)));
        MarkShown(pVehicle);
    }

    void MarkShown(CGpsRoverInfo* pVehicle)
    {
        const CTreeCursor item = HistoryItem(pVehicle);
        item.SetStateImage(1);
        CGpsTreeView::NodeOf(item)->m_nCheck = 1;
        m_pDlg->View().UpdateRoverItem(VehicleItem(pVehicle));
    }

    CTreeCursor VehicleItem(CGpsRoverInfo* p) { return m_pDlg->View().FindNodeItem(p, {}, true); }
    CTreeCursor HistoryItem(CGpsRoverInfo* p) { return VehicleItem(p).GetChild(); }

    // The history's report command, as its popup runs it, then the chart's tab.
    CDetailReportDlg* ShowChart(CGpsRoverInfo* pVehicle)
    {
        m_pDlg->View().m_curItem = HistoryItem(pVehicle);
        EXPECT_TRUE(m_pDlg->OnCommand(ECommand::HistoryReport));
        CDetailReportDlg* pPane = ReportPaneOf(&m_app);
        if (!pPane)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pPane));
        EXPECT_TRUE(WaitFor([pPane] { return pPane->width() > 800 && pPane->height() > 150; }));
        QTabBar* pTabs = pPane->Sheet().GetTabControl()->tabBar();
        Click(pTabs, pTabs->tabRect(1).center());
        EXPECT_TRUE(WaitFor([pPane] { return pPane->FuelPage().GetChart()->isVisible(); }));
        CQelPlot* pChart = pPane->FuelPage().GetChart();
        EXPECT_TRUE(WaitFor([pChart] { return pChart->width() > 600 && pChart->height() > 100; }));
        return pPane;
    }

    // A left click at a point of a widget: through the X server when there is one. The release
    // is waited for on the widget unless the press opens a popup that takes it.
    void Click(QWidget* pWidget, QPoint pt, bool bPopup = false)
    {
        if (!IsXcb())
        {
            QTest::mouseClick(pWidget, Qt::LeftButton, {}, pt);
            return;
        }
        ASSERT_TRUE(m_x.IsValid());
        bool bReleased = false;
        struct CSpy : QObject
        {
            bool* p;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::MouseButtonRelease)
                    *p = true;
                return false;
            }
        } spy;
        spy.p = &bReleased;
        pWidget->installEventFilter(&spy);
        const QPoint ptGlobal = pWidget->mapToGlobal(pt);
        // A press near the last one, and soon after it, would make a double click.
        static QElapsedTimer s_lastPress;
        static QPoint s_ptLastPress;
        if (s_lastPress.isValid() && (ptGlobal - s_ptLastPress).manhattanLength() < 20)
        {
            EXPECT_TRUE(QTest::qWaitFor([] { return s_lastPress.elapsed() > QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50; }));
        }
        m_x.MoveTo(ptGlobal);
        EXPECT_TRUE(WaitFor([&] { return pWidget->rect().contains(pWidget->mapFromGlobal(QCursor::pos())); }));
        m_x.Button(1, true);
        s_lastPress.start();
        s_ptLastPress = ptGlobal;
        m_x.Button(1, false);
        if (!bPopup)
        {
            EXPECT_TRUE(WaitFor([&] { return bReleased; }));
        }
        pWidget->removeEventFilter(&spy);
    }

    // The chart's pixel of a time, halfway up the plot area.
    static QPoint ChartPoint(const CQelPlot& chart, CTime32 t)
    {
        const CF2DRect& v = chart.GetView(false);
        return chart.DataToClient(double(t.GetTime()), (v.first.y + v.second.y) / 2);
    }

    // A click in the chart at a time, waited for until the chart reported it.
    void ClickChart(CQelPlot& chart, CTime32 t)
    {
        int nClicks = 0;
        const auto c = QObject::connect(&chart, &CQelPlot::PointClicked, [&] { ++nClicks; });
        const QPoint pt = ChartPoint(chart, t);
        EXPECT_TRUE(chart.GetPlotRect().Contains(pt));
        Click(&chart, pt);
        EXPECT_TRUE(WaitFor([&] { return nClicks == 1; }));
        QObject::disconnect(c);
    }

    static int CountPixels(const QImage& image, QColor colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == colour;
        return n;
    }

    RealRoverMap m_map;
    COrvoApp m_app;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<CMainFrame> m_pFrame;
    CGpsDlg* m_pDlg = nullptr;
    FakeMapView m_view{CMapRect{0, 0, 1000000, 1000000}};
    bool m_bMapView = true;
    int m_nMapChanged = 0;
    CXInput m_x;
};

TEST_F(FuelChartPaneTest, TheHistoryCommandBuildsAndDrawsTheChart)
{
    Open();
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    FillHistory(pRover);
    CDetailReportDlg* pPane = ShowChart(pRover);
    ASSERT_NE(pPane, nullptr);
    CQelPlot& chart = *pPane->FuelPage().GetChart();

    // The first quantity by name is the temperature, beside the speed.
    EXPECT_EQ(pPane->QuantityCombo()->currentText(), QStringLiteral("Температура"));
    ASSERT_NE(chart.FindCurve(1, false), nullptr);
    ASSERT_NE(chart.FindCurve(5, true), nullptr);
    EXPECT_EQ(chart.FindCurve(5, true)->m_aSamples.size(), std::size(c_aFixes));
    EXPECT_EQ(chart.m_xAxis.m_strTitle, QStringLiteral("Время"));
    EXPECT_EQ(chart.m_yAxis.m_strTitle, QStringLiteral("Скорость [км/ч]"));
    EXPECT_EQ(chart.m_y2Axis.m_strTitle, QStringLiteral("Температура [° C]"));
    EXPECT_EQ(chart.m_xAxis.m_nLabelKind, 2);
    EXPECT_EQ(chart.m_yAxis.m_nLabelKind, 4);
    // 10:00 to 13:00 in three ticks, and the zoom stops there.
    EXPECT_DOUBLE_EQ(chart.m_xAxis.m_dMin, double(At(0).GetTime()));
    EXPECT_DOUBLE_EQ(chart.m_xAxis.m_dMax, double(At(3 * 3600).GetTime()));
    EXPECT_EQ(chart.m_xAxis.m_nIntervals, 3);
    EXPECT_EQ(chart.GetZoomLimits(false), chart.GetView(false));
    // Off before the first ignition record, on until the last, off after it.
    ASSERT_EQ(chart.m_aAreas.size(), 3u);
    EXPECT_EQ(chart.m_aAreas[1].strText, QStringLiteral("Зажигание включено"));

    // Drawn: the speed in blue and the temperature in red.
    const QImage image = chart.grab().toImage();
    EXPECT_GT(CountPixels(image, QColor(0, 0, 255)), 100);
    EXPECT_GT(CountPixels(image, QColor(255, 0, 0)), 100);
    pPane->CloseButton()->click();
}

TEST_F(FuelChartPaneTest, TheSpeedBoxAndTheQuantityRebuildTheChartOnceAfterTheirEvent)
{
    Open();
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    FillHistory(pRover);
    CDetailReportDlg* pPane = ShowChart(pRover);
    ASSERT_NE(pPane, nullptr);
    CQelPlot& chart = *pPane->FuelPage().GetChart();
    int nRebuilt = 0;
    QObject::connect(pPane, &CDetailReportDlg::ChartRebuilt, [&] { ++nRebuilt; });

    // The box's own click sees the chart as it was; the rebuild follows once.
    bool bSpeedAtClick = false;
    int nRebuiltAtClick = -1;
    QObject::connect(pPane->SpeedCheck(), &QCheckBox::clicked, [&] {
        bSpeedAtClick = chart.FindCurve(1, false) != nullptr;
        nRebuiltAtClick = nRebuilt;
    });
    QCheckBox* pSpeed = pPane->SpeedCheck();
    Click(pSpeed, QPoint(8, pSpeed->height() / 2));
    ASSERT_TRUE(WaitFor([&] { return nRebuilt == 1; }));
    EXPECT_TRUE(bSpeedAtClick);
    EXPECT_EQ(nRebuiltAtClick, 0);
    EXPECT_FALSE(pSpeed->isChecked());
    EXPECT_EQ(chart.FindCurve(1, false), nullptr);
    // Without the speed the temperature takes the left axis.
    EXPECT_NE(chart.FindCurve(5, false), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(nRebuilt, 1);

    // The fuel from the list.
    QComboBox* pCombo = pPane->QuantityCombo();
    const int nFuel = pCombo->findData(0);
    ASSERT_GE(nFuel, 0);
    bool bFuelAtActivation = true;
    QObject::connect(pCombo, qOverload<int>(&QComboBox::activated), [&] {
        bFuelAtActivation = chart.FindCurve(2, false) != nullptr;
    });
    Click(pCombo, pCombo->rect().center(), true);
    QAbstractItemView* pList = pCombo->view();
    ASSERT_TRUE(WaitFor([&] { return pList->isVisible(); }));
    // The list takes no release for a double-click interval after it opened.
    QElapsedTimer opened;
    opened.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.elapsed() > QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50; }));
    const QRect rcItem = pList->visualRect(pList->model()->index(nFuel, 0));
    Click(pList->viewport(), rcItem.center());
    ASSERT_TRUE(WaitFor([&] { return nRebuilt == 2; }));
    EXPECT_FALSE(bFuelAtActivation);
    EXPECT_EQ(pPane->GetQuantity(), 0);
    ASSERT_NE(chart.FindCurve(2, false), nullptr);
    EXPECT_EQ(chart.FindCurve(2, false)->m_aSamples.size(), std::size(c_aFixes));
    EXPECT_EQ(chart.FindCurve(5, false), nullptr);
    EXPECT_EQ(chart.m_yAxis.m_strTitle, QStringLiteral("Уровень топлива [литры]"));
    QCoreApplication::processEvents();
    EXPECT_EQ(nRebuilt, 2);
    pPane->CloseButton()->click();
}

TEST_F(FuelChartPaneTest, AClickMarksTheNearestFixAndShowsItByTheViewRule)
{
    Open();
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    FillHistory(pRover);
    CDetailReportDlg* pPane = ShowChart(pRover);
    ASSERT_NE(pPane, nullptr);
    CQelPlot& chart = *pPane->FuelPage().GetChart();
    auto* pObject = dynamic_cast<CVisGpsRover*>(pRover->GetVisObject());
    ASSERT_NE(pObject, nullptr);

    const struct
    {
        const char* what;
        CMapRect view;
        int nFix;
        CMapRect shown;
    } cases[] = {
        {"well inside the view: the view stays", {0, 0, 1000000, 1000000}, 0, {0, 0, 1000000, 1000000}},
        {"within 1000 of the edge: the fix's rectangle", {0, 0, 1000000, 1000000}, 1, {949500, 250000, 100000, 100000}},
        {"a view smaller than the rectangle: its size around the fix", {0, 0, 40000, 30000}, 2,
         {480000, 485000, 40000, 30000}},
        {"then inside it", {480000, 485000, 40000, 30000}, 2, {480000, 485000, 40000, 30000}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_view.view = c.view;
        m_view.shown.clear();
        const CTime32 tFix = At(c.nFix * 1800);
        // Two minutes after the fix: the nearest one still.
        ClickChart(chart, tFix + CTimeSpan32(120));
        ASSERT_EQ(m_view.shown.size(), 1u);
        EXPECT_EQ(m_view.shown[0], c.shown);
        ASSERT_EQ(pObject->m_aMarkers.size(), 1u);
        EXPECT_EQ(pObject->m_aMarkers[0].t, tFix);
        EXPECT_EQ(pObject->m_aMarkers[0].ptMap, c_aFixes[c.nFix]);
        // The red line at the clicked time, in whole seconds.
        ASSERT_EQ(chart.GetMarkers().size(), 1u);
        const CQelPlot::CMarker& m = chart.GetMarkers()[0];
        EXPECT_EQ(m.id, 1);
        EXPECT_TRUE(m.bVertical);
        EXPECT_EQ(m.crColor, 0x0000FFu);
        EXPECT_EQ(m.dValue, std::trunc(chart.m_ptClicked.x));
        EXPECT_NEAR(m.dValue, double(tFix.GetTime() + 120), 60);
    }
    pPane->CloseButton()->click();
}

TEST_F(FuelChartPaneTest, AClickFarFromEveryFixOrWithoutAMapViewChangesNothing)
{
    Open();
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    // One fix, then only power records for six weeks: the chart reaches them, no fix does.
    CRoverTrack& track = *pRover->GetTrack();
    track.m_aHistory = {Record(ET_OK, At(0), 200000, 300000, 1000), Record(ET_POWER_OFF, At(3600)),
                        Record(ET_POWER_ON, At(42 * 86400))};
    MarkShown(pRover);
    CDetailReportDlg* pPane = ShowChart(pRover);
    ASSERT_NE(pPane, nullptr);
    CQelPlot& chart = *pPane->FuelPage().GetChart();
    auto* pObject = dynamic_cast<CVisGpsRover*>(pRover->GetVisObject());
    ASSERT_NE(pObject, nullptr);
    m_view.shown.clear();
    const int nMapChanged = m_nMapChanged;

    ClickChart(chart, At(40 * 86400));
    EXPECT_TRUE(m_view.shown.empty());
    EXPECT_TRUE(pObject->m_aMarkers.empty());
    EXPECT_TRUE(chart.GetMarkers().empty());
    EXPECT_EQ(m_nMapChanged, nMapChanged);

    // Near the fix without a map view: nothing either, and the click is not taken.
    m_bMapView = false;
    ClickChart(chart, At(600));
    EXPECT_EQ(pPane->FuelPage().OnChartClick(), 1);
    EXPECT_TRUE(pObject->m_aMarkers.empty());
    EXPECT_TRUE(chart.GetMarkers().empty());
    // With one a direct answer is 0 and the fix is marked.
    m_bMapView = true;
    EXPECT_EQ(pPane->FuelPage().OnChartClick(), 0);
    EXPECT_EQ(pObject->m_aMarkers.size(), 1u);
    pPane->CloseButton()->click();
}

TEST_F(FuelChartPaneTest, LeavingThePageClearsTheMarkersOfVehiclesAndTrackers)
{
    Open();
    for (CGpsRoverInfo* pVehicle : {static_cast<CGpsRoverInfo*>(m_pDb->FindRover(10)),
                                    static_cast<CGpsRoverInfo*>(m_pDb->FindPhone(20))})
    {
        ASSERT_NE(pVehicle, nullptr);
        SCOPED_TRACE(pVehicle->m_strName.toStdString());
        FillHistory(pVehicle);
        CDetailReportDlg* pPane = ShowChart(pVehicle);
        ASSERT_NE(pPane, nullptr);
        CQelPlot& chart = *pPane->FuelPage().GetChart();
        auto* pObject = dynamic_cast<CVisGpsRover*>(pVehicle->GetVisObject());
        ASSERT_NE(pObject, nullptr);
        ClickChart(chart, At(1800 + 60));
        ASSERT_EQ(pObject->m_aMarkers.size(), 1u);
        ASSERT_EQ(chart.GetMarkers().size(), 1u);

        const int nMapChanged = m_nMapChanged;
        QTabBar* pTabs = pPane->Sheet().GetTabControl()->tabBar();
        Click(pTabs, pTabs->tabRect(0).center());
        ASSERT_TRUE(WaitFor([&] { return !chart.isVisible(); }));
        EXPECT_TRUE(pObject->m_aMarkers.empty());
        EXPECT_TRUE(chart.GetMarkers().empty());
        EXPECT_GT(m_nMapChanged, nMapChanged);
        pPane->CloseButton()->click();
    }
}

// The fuel chart of a day with a refuel and a drain: speed, level, refuels and drains, each in
// the legend beside the plot with its name, and no box over the plot where the curves run.
TEST_F(FuelChartPaneTest, TheLegendStandsBesideThePlotEachBoxWithItsName)
{
    Open();
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    FillHistory(pRover);
    // The fuel alone: no temperatures.
    std::erase_if(pRover->GetTrack()->m_aHistory, [](const CMapEpoch& e) { return e.nType == ET_TEMPERATURE1; });
    pRover->m_bDetectFuelBreaks = 1;
    pRover->m_bDetectDisOnStop = 0;
    pRover->m_bTankVolumeAuto = 0;
    pRover->m_nTankVolume = 500;
    // A sample every 30 s: 150 l filled in five minutes from 10:50, 120 l drained from 12:05.
    std::vector<CRoverFuelLevelItem>& fuel = pRover->GetTrack()->m_aFuel;
    fuel.clear();
    double dLevel = 300;
    for (int i = 0; i < 360; ++i)
    {
        dLevel += i >= 100 && i < 110 ? 15 : i >= 250 && i < 256 ? -20 : -0.05;
        CRoverFuelLevelItem f;
        f.t = uint32_t(At(i * 30).GetTime());
        f.wLevel = uint16_t(dLevel);
        fuel.push_back(f);
    }
    CDetailReportDlg* pPane = ShowChart(pRover);
    ASSERT_NE(pPane, nullptr);
    ASSERT_EQ(pPane->QuantityCombo()->currentText(), QStringLiteral("Топливо"));
    CQelPlot& chart = *pPane->FuelPage().GetChart();
    ASSERT_TRUE(WaitFor([&] { return chart.FindCurve(3, true) && chart.FindCurve(4, true); }));
    QImage image;
    ASSERT_TRUE(WaitFor([&] {
        image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return !chart.FindCurve(4, true)->m_rcLegendBox.IsEmpty();
    }));
    const QRect plot = chart.GetPlotRect().ToQRect();
    const QFontMetrics fm(chart.font());
    for (const auto& [id, bSecondary] : {std::pair{1, false}, std::pair{2, true}, std::pair{3, true}, std::pair{4, true}})
    {
        const CQelCurve* p = chart.FindCurve(id, bSecondary);
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(p->m_strName.toStdString());
        const QRect box = p->m_rcLegendBox.ToQRect();
        EXPECT_TRUE(image.rect().contains(box));
        EXPECT_GT(box.left(), plot.right());
        // The name beside its box, in the curve's colour.
        const QRect name(box.right() + 10, box.top(), fm.horizontalAdvance(p->m_strName), box.height());
        EXPECT_TRUE(image.rect().contains(name));
        int nInk = 0;
        const QColor want(int(p->m_crColor & 0xFF), int((p->m_crColor >> 8) & 0xFF), int((p->m_crColor >> 16) & 0xFF));
        for (int y = name.top(); y <= name.bottom(); ++y)
            for (int x = name.left(); x <= name.right(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                nInk += std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) < 120;
            }
        EXPECT_GT(nInk, 10);
    }
    pPane->CloseButton()->click();
}
