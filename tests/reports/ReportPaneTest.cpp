// The report pane in the main frame, reached from the tree panel's history command as the
// program reaches it: the title, the quantities, the movement list with its totals, the tabs
// and chart controls, the check boxes mirrored both ways with the header's state, the map shown
// from a row, the buttons that leave the report, and the account merge held while it shows.
// The clicks in the list go in through XTest when an X server runs the test (extra.cmake).

#include "support/MapViewFakes.h"
#include "support/GpsDbTestSupport.h"

#include "history/FuelTankSettings.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"
#include "overlays/VisGpsRover.h"
#include "reports/GroupRunReport.h"
#include "reports/ReportPane.h"
#include "dialogs/DialogHooks.h"
#include "reports/XLEzAutomation.h"
#include "shell/GpsDlg.h"
#include "shell/GpsEngineRelay.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "trackdb/GpsRoute.h"
#include "ui/ProgressWnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPdfDocument>
#include <QPrinter>
#include <QLabel>
#include <QMouseEvent>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleHints>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

// Last: the X headers' macros would clash with the Qt headers.
#include "support/XInputWaits.h"

namespace {

QByteArray Rover(uint32_t id, const QByteArray& name, const QByteArray& queries, uint32_t nQueries)
{
    VehicleRow row;
    row.id = id;
    row.check = 1;
    row.name = name;
    row.password = "pw";
    row.queries = queries;
    row.queryCount = nQueries;
    return VehicleRecord(18, row);
}

CMapEpoch Epoch(uint8_t nKind, int32_t t, int32_t x = 0, int32_t y = 0, uint16_t v1 = 0)
{
    CMapEpoch e;
    e.nType = nKind;
    e.t = CTime32(t);
    e.x = x;
    e.y = y;
    e.lon = 37.0f + float(x) / 1000000;
    e.lat = 55.0f + float(y) / 1000000;
    e.wValue1 = v1;
    return e;
}

CTrajSegment Segment(int32_t nType, int32_t t0, int32_t t1, double dRun, const QString& place, int nFuel0, int nFuel1)
{
    CTrajSegment s;
    s.eType = nType;
    s.tTime0 = CTime32(t0);
    s.tTime1 = CTime32(t1);
    s.dTotRun = dRun;
    s.dAvgVel = t1 > t0 ? dRun / (t1 - t0) * 3600 : 0;
    s.strGeoName = place;
    s.nFuel0 = nFuel0;
    s.nFuel1 = nFuel1;
    if (nFuel0 != -1)
        s.tFuel0 = s.tTime0;
    if (nFuel1 != -1)
        s.tFuel1 = s.tTime1;
    return s;
}

constexpr int32_t T = 1700000000;  // 15.11.23 01:13:20 in Moscow

QStringList RowTexts(const QTreeView* pList, int nRow)
{
    const QAbstractItemModel* pModel = pList->model();
    QStringList a;
    for (int c = 0; c < pModel->columnCount(); ++c)
        a << pModel->index(nRow, c).data().toString();
    return a;
}

int RowCount(const QTreeView* pList)
{
    return pList->model()->rowCount();
}

Qt::CheckState RowCheck(const QTreeView* pList, int nRow)
{
    return Qt::CheckState(pList->model()->index(nRow, 0).data(Qt::CheckStateRole).toInt());
}

bool IsCheckable(const QTreeView* pList, int nRow)
{
    return pList->model()->flags(pList->model()->index(nRow, 0)) & Qt::ItemIsUserCheckable;
}

} // namespace

class ReportPaneTest : public GpsDbTest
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

    // The database of one vehicle with one shown history over two days from T, the main frame
    // with the program's report pane and a tree panel on that database.
    CGpsDlg& Open()
    {
        FirmsContent c;
        c.firms = {Group(1, "G", {Rover(10, "Truck", QueryRecord(3, 1, 1, T, T + 2 * 86400, 0, 0, 0), 1)})};
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        QString error;
        EXPECT_TRUE(OpenWith(*m_pDb, FirmsFile(c), &error)) << error.toStdString();
        CMainFrame::CPaneFactories panes;
        panes.fnGps = [this](QWidget* pParent) -> QWidget* {
            auto* pDlg = new CGpsDlg(m_pDb.get(), pParent);
            CGpsDlg::CHooks& h = pDlg->m_hooks;
            h.fnMessageBox = [this](const QString& s) { m_aBoxes.push_back(s); };
            h.fnMapChanged = [this](bool) { ++m_nMapChanged; };
            h.fnMapView = [this] { return &m_view; };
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
        EXPECT_NE(m_pDlg, nullptr);
        m_pRover = m_pDb->FindRover(10);
        return *m_pDlg;
    }

    // The history the tests read: a trip, a stop of 26 hours that knows only its end level, a
    // span without power, a trip before the period (left out); records with two temperature
    // sensors and one fuel sample.
    void FillHistory()
    {
        CRoverTrack& track = *m_pRover->GetTrack();
        m_pRover->m_bDetectFuelBreaks = 0;
        track.m_aHistory = {Epoch(ET_OK, T - 600, 10000, 10000), Epoch(ET_OK, T, 20000, 30000),
                            Epoch(ET_TEMPERATURE2, T + 60), Epoch(ET_OK, T + 1800, 24000, 36000),
                            Epoch(ET_TEMPERATURE6, T + 1900), Epoch(ET_OK, T + 1900 + 26 * 3600, 24000, 36000)};
        CTrajSegment before = Segment(CTrajSegment::TS_MOVE, T - 600, T - 100, 1, {}, -1, -1);
        CTrajSegment move = Segment(CTrajSegment::TS_MOVE, T, T + 1800, 12.34, {}, 100, 90);
        move.nEpoch0 = 1;
        move.nEpoch1 = 3;
        CTrajSegment park = Segment(CTrajSegment::TS_PARKING, T + 1900, T + 1900 + 26 * 3600, 0,
                                    QStringLiteral("ул. Ленина, 1"), -1, 85);
        park.nEpoch0 = 3;
        park.nEpoch1 = 5;
        park.ptMapAvg = QPoint(24000, 36000);
        CTrajSegment off = Segment(CTrajSegment::TS_NOPOWER, T + 1900 + 26 * 3600, T + 1900 + 27 * 3600, 0,
                                   QStringLiteral("Гараж"), 80, 80);
        track.m_aSegments = {before, move, park, off};
        for (size_t i = 0; i < track.m_aSegments.size(); ++i)
            track.m_aSegments[i].nID = int32_t(i) + 1;
        CRoverFuelLevelItem f;
        f.t = uint32_t(T + 10);
        f.wLevel = 100;
        track.m_aFuel = {f};
        // Shown, as its records were loaded.
        HistoryItem().SetStateImage(1);
        CGpsTreeView::NodeOf(HistoryItem())->m_nCheck = 1;
        m_pDlg->View().UpdateRoverItem(RoverItem());
    }

    CTreeCursor RoverItem() { return m_pDlg->View().FindNodeItem(m_pRover, {}, true); }
    CTreeCursor HistoryItem() { return RoverItem().GetChild(); }
    std::vector<CTreeCursor> SegmentItems()
    {
        std::vector<CTreeCursor> a;
        for (CTreeCursor c = HistoryItem().GetChild(); c; c = c.GetNext())
            if (CGpsNode* p = CGpsTreeView::NodeOf(c); p && p->m_nKind == GPSNODE_TRAJSEGMENT)
                a.push_back(c);
        return a;
    }

    // The history's report command, as its popup runs it.
    CDetailReportDlg* ShowReport()
    {
        m_pDlg->View().m_curItem = HistoryItem();
        EXPECT_TRUE(m_pDlg->OnCommand(ECommand::HistoryReport));
        CDetailReportDlg* pPane = ReportPaneOf(&m_app);
        if (pPane)
        {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(pPane));
            EXPECT_TRUE(WaitFor([pPane] { return pPane->width() > 800 && pPane->height() > 150; }))
                << pPane->width() << "x" << pPane->height();
        }
        return pPane;
    }

    // A left click at a point of a widget: through the X server when there is one.
    void Click(QWidget* pWidget, QPoint pt)
    {
        if (IsXcb())
        {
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
            m_x.MoveTo(pWidget->mapToGlobal(pt));
            QTest::qWait(20);
            m_x.Button(1, true);
            m_x.Button(1, false);
            EXPECT_TRUE(WaitFor([&] { return bReleased; }));
            pWidget->removeEventFilter(&spy);
            QCoreApplication::processEvents();
        }
        else
            QTest::mouseClick(pWidget, Qt::LeftButton, {}, pt);
    }

    // A key pressed and released on a widget: through the X server when there is one.
    void PressKey(QWidget* pWidget, KeySym sym, Qt::Key key)
    {
        if (IsXcb())
        {
            ASSERT_TRUE(m_x.IsValid());
            m_x.Key(sym);
        }
        else
            QTest::keyClick(pWidget, key);
    }

    // Fuel samples every 30 s after the history's first, each a page line of the print.
    void AddFuelSamples(int n)
    {
        std::vector<CRoverFuelLevelItem>& fuel = m_pRover->GetTrack()->m_aFuel;
        for (int i = 0; i < n; ++i)
        {
            CRoverFuelLevelItem f;
            f.t = uint32_t(T + 20 + i * 30);
            f.wLevel = uint16_t(100 - i % 50);
            fuel.push_back(f);
        }
    }

    // A press of a progress window's Cancel from inside its wait: the button goes down and up
    // through the X server, and the wait's own pumping delivers it.
    void PressCancel(QPushButton* pCancel)
    {
        const QPoint pt = pCancel->rect().center();
        if (IsXcb())
        {
            m_x.MoveTo(pCancel->mapToGlobal(pt));
            m_x.Button(1, true);
            m_x.Button(1, false);
        }
        else
            QTest::mouseClick(pCancel, Qt::LeftButton, {}, pt);
    }

    // The check box of a row and the middle of its second cell.
    static QPoint CheckPoint(QTreeView* pList, int nRow)
    {
        const QModelIndex cell = pList->model()->index(nRow, 0);
        QStyleOptionViewItem opt;
        opt.initFrom(pList);
        opt.rect = pList->visualRect(cell);
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        opt.text = cell.data().toString();
        return pList->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, pList).center();
    }
    static QPoint CellPoint(QTreeView* pList, int nRow, int nColumn = 3)
    {
        return pList->visualRect(pList->model()->index(nRow, nColumn)).center();
    }

    RealRoverMap m_map;
    COrvoApp m_app;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<CMainFrame> m_pFrame;
    CGpsDlg* m_pDlg = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;
    FakeMapView m_view;
    int m_nMapChanged = 0;
    std::vector<QString> m_aBoxes;
    CXInput m_x;
};

TEST_F(ReportPaneTest, TheHistoryCommandShowsTitleQuantitiesListAndTotals)
{
    CGpsDlg& dlg = Open();
    FillHistory();
    EXPECT_TRUE(dlg.Relay().CanMergeAccount());
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    EXPECT_TRUE(IsReportLayout());
    // The account merge waits while the report shows.
    EXPECT_FALSE(dlg.Relay().CanMergeAccount());

    const QString title = QStringLiteral("Отчет о пробеге Truck за период c 15.11.23 01:13:20 по 17.11.23 01:13:20");
    EXPECT_EQ(pPane->Title()->text(), title);
    EXPECT_EQ(m_pFrame->GetPane(EPane::Report)->windowTitle(), title);
    EXPECT_EQ(dlg.m_hooks.fnReportVehicleItem(), RoverItem());
    // Kinds 13 and 17 are one quantity, both sensors are kept; one fuel sample is no curve.
    ASSERT_EQ(pPane->QuantityCombo()->count(), 1);
    EXPECT_EQ(pPane->QuantityCombo()->itemText(0), QStringLiteral("Температура"));
    EXPECT_EQ(pPane->GetQuantity(), int(ET_TEMPERATURE1));
    EXPECT_EQ(pPane->m_aSensorKinds, (std::vector<int>{ET_TEMPERATURE2, ET_TEMPERATURE6}));
    EXPECT_TRUE(pPane->SpeedCheck()->isChecked());

    QTreeView* pList = pPane->TrajPage().GetList();
    ASSERT_EQ(RowCount(pList), 4);
    const QStringList move = RowTexts(pList, 0);
    EXPECT_EQ(move.mid(1), (QStringList{"00:30:00", "", "15.11.23 01:13:20", "15.11.23 01:43:20",
                                         "12.3 км / 25 км/ч", "100", "90", "", "", "10"}));
    // The stop shows from the trip's end (no gap), runs 26 hours and has its end level twice.
    EXPECT_EQ(RowTexts(pList, 1).mid(1),
              (QStringList{"", "1 02:00:00", "15.11.23 01:43:20", "16.11.23 03:45:00", "ул. Ленина, 1", "85", "85",
                           "", "", "0"}));
    // The span without power is listed but counts in neither total.
    EXPECT_EQ(RowTexts(pList, 3),
              (QStringList{"Итого", "00:30:00", "1 02:00:00", "15.11.23 01:13:20", "16.11.23 04:45:00", "12.3 км",
                           "100", "80", "", "", "20"}));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(RowCheck(pList, r), Qt::Checked) << r;
    EXPECT_FALSE(IsCheckable(pList, 3));
    EXPECT_EQ(pPane->TrajPage().GetHeader()->GetCheck(), CCheckHeader::CHECK_ALL);

    // Two tabs without a route; the chart controls only with the chart, the title narrower.
    QTabWidget* pTabs = pPane->Sheet().GetTabControl();
    EXPECT_EQ(pTabs->count(), 2);
    EXPECT_FALSE(pPane->QuantityCombo()->isVisible());
    const int nWide = pPane->Title()->width();
    // The title ends 10 pixels before the leftmost control.
    EXPECT_EQ(pPane->Title()->geometry().right() + 1 + 10, pPane->PrintButton()->x());
    Click(pTabs->tabBar(), pTabs->tabBar()->tabRect(1).center());
    ASSERT_TRUE(WaitFor([&] { return pPane->QuantityCombo()->isVisible(); }));
    EXPECT_TRUE(pPane->SpeedCheck()->isVisible());
    EXPECT_TRUE(pPane->ChartLabel()->isVisible());
    EXPECT_LT(pPane->Title()->width(), nWide);
    EXPECT_EQ(pPane->Title()->geometry().right() + 1 + 10, pPane->ChartLabel()->x());
    Click(pTabs->tabBar(), pTabs->tabBar()->tabRect(0).center());
    ASSERT_TRUE(WaitFor([&] { return !pPane->QuantityCombo()->isVisible(); }));
    EXPECT_EQ(pPane->Title()->width(), nWide);

    // Close: the history's box is cleared and the normal layout returns.
    pPane->CloseButton()->click();
    EXPECT_FALSE(IsReportLayout());
    EXPECT_EQ(HistoryItem().GetStateImage(), 1);
    EXPECT_TRUE(dlg.Relay().CanMergeAccount());
}

// In a pane of the default size every heading of the movement list and a long place name show
// whole, the columns as wide as what they show and the pane's width used up; what a wider pane
// adds goes to the segments' long names.
TEST_F(ReportPaneTest, TheMovementListShowsItsHeadingsAndALongPlaceWhole)
{
    Open();
    // A first start on a screen of 1280 × 1024: the main window takes the screen.
    m_pFrame->resize(1280, 1000);
    FillHistory();
    const QString place = QStringLiteral("бульвар Генерала Карбышева, 12, корп. 3");
    m_pRover->GetTrack()->m_aSegments[2].strGeoName = place;
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    QTreeView* pList = pPane->TrajPage().GetList();
    QHeaderView* pHeader = pList->header();
    const int nPlaceRow = 1;
    ASSERT_EQ(pList->model()->index(nPlaceRow, 5).data().toString(), place);
    const QModelIndex placeCell = pList->model()->index(nPlaceRow, 5);
    const auto fitted = [&] { return pHeader->length() == pList->viewport()->width(); };
    const auto shownWhole = [&](const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        const int nWidth = pList->viewport()->width();
        for (int c = 0; c < pHeader->count(); ++c)
        {
            SCOPED_TRACE(pList->model()->headerData(c, Qt::Horizontal).toString().toStdString());
            EXPECT_GE(pHeader->sectionSize(c), pHeader->sectionSizeHint(c));
            EXPECT_LE(pHeader->sectionViewportPosition(c) + pHeader->sectionSize(c), nWidth);
        }
        const QRect rc = pList->visualRect(placeCell);
        EXPECT_GE(rc.width(), pList->sizeHintForIndex(placeCell).width());
        EXPECT_LE(rc.right(), nWidth);
    };
    ASSERT_TRUE(WaitFor(fitted)) << pHeader->length() << " of " << pList->viewport()->width();
    shownWhole("the pane as it opens");

    std::vector<int> before;
    for (int c = 0; c < pHeader->count(); ++c)
        before.push_back(pHeader->sectionSize(c));
    const int nBefore = pList->viewport()->width();
    m_pFrame->resize(1600, 1000);
    ASSERT_TRUE(WaitFor([&] { return pList->viewport()->width() > nBefore + 200 && fitted(); }))
        << pHeader->length() << " of " << pList->viewport()->width();
    shownWhole("a wider pane");
    EXPECT_GT(pHeader->sectionSize(0), before[0] + 200);
    for (int c = 1; c < pHeader->count(); ++c)
        EXPECT_EQ(pHeader->sectionSize(c), before[size_t(c)]) << c;
    pPane->CloseButton()->click();
}

TEST_F(ReportPaneTest, RowChecksFollowTheTreeBothWaysAndTheHeaderTogglesAll)
{
    CGpsDlg& dlg = Open();
    FillHistory();
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    QTreeView* pList = pPane->TrajPage().GetList();
    CCheckHeader* pHeader = pPane->TrajPage().GetHeader();
    const std::vector<CTreeCursor> segments = SegmentItems();
    ASSERT_EQ(segments.size(), 3u);
    const int nShown = int(m_view.shown.size());

    // A row's box: the tree's box and the segment follow, the header is mixed, the map is
    // drawn again and nothing is shown.
    const int nChanged = m_nMapChanged;
    Click(pList->viewport(), CheckPoint(pList, 1));
    ASSERT_TRUE(WaitFor([&] { return RowCheck(pList, 1) == Qt::Unchecked; }));
    EXPECT_EQ(segments[1].GetStateImage(), 1);
    EXPECT_EQ(static_cast<CTrajSegment*>(CGpsTreeView::NodeOf(segments[1]))->m_nSegCheck, 0);
    EXPECT_EQ(pHeader->GetCheck(), CCheckHeader::CHECK_MIXED);
    EXPECT_GT(m_nMapChanged, nChanged);
    EXPECT_EQ(int(m_view.shown.size()), nShown);

    // The tree's box of another segment: the row follows.
    dlg.View().OnTreeCheckClick(segments[2]);
    EXPECT_EQ(segments[2].GetStateImage(), 1);
    EXPECT_EQ(RowCheck(pList, 2), Qt::Unchecked);
    EXPECT_EQ(pHeader->GetCheck(), CCheckHeader::CHECK_MIXED);

    // The header with a row unchecked checks all; with all checked it clears all.
    Click(pHeader->viewport(), pHeader->IndicatorRect().center());
    ASSERT_TRUE(WaitFor([&] { return pHeader->GetCheck() == CCheckHeader::CHECK_ALL; }));
    for (size_t i = 0; i < segments.size(); ++i)
    {
        EXPECT_EQ(segments[i].GetStateImage(), 2) << i;
        EXPECT_EQ(RowCheck(pList, int(i)), Qt::Checked) << i;
    }
    // A second click, not a double click.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    Click(pHeader->viewport(), pHeader->IndicatorRect().center());
    ASSERT_TRUE(WaitFor([&] { return pHeader->GetCheck() == CCheckHeader::CHECK_NONE; }));
    for (size_t i = 0; i < segments.size(); ++i)
    {
        EXPECT_EQ(segments[i].GetStateImage(), 1) << i;
        EXPECT_EQ(RowCheck(pList, int(i)), Qt::Unchecked) << i;
    }
    // The totals row never gets a box.
    EXPECT_FALSE(IsCheckable(pList, 3));

    // The space bar toggles the current row's box, and the tree's box follows as on a click.
    Click(pList->viewport(), CellPoint(pList, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return pList->currentIndex() == pList->model()->index(0, 0) && pList->hasFocus(); }));
    for (const bool bCheck : {true, false})
    {
        SCOPED_TRACE(bCheck ? "checking" : "clearing");
        PressKey(pList, XK_space, Qt::Key_Space);
        ASSERT_TRUE(WaitFor([&] { return RowCheck(pList, 0) == (bCheck ? Qt::Checked : Qt::Unchecked); }));
        EXPECT_EQ(segments[0].GetStateImage(), bCheck ? 2 : 1);
        EXPECT_EQ(static_cast<CTrajSegment*>(CGpsTreeView::NodeOf(segments[0]))->m_nSegCheck, bCheck ? 1 : 0);
        EXPECT_EQ(pHeader->GetCheck(), bCheck ? CCheckHeader::CHECK_MIXED : CCheckHeader::CHECK_NONE);
    }
    pPane->CloseButton()->click();
}

// The list keeps what it shows when the history under it changes or goes: the rows' texts are
// made from figures taken when the list was filled.
TEST_F(ReportPaneTest, TheListShowsItsRowsAsFilledAfterTheHistoryChanges)
{
    Open();
    FillHistory();
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    QTreeView* pList = pPane->TrajPage().GetList();
    std::vector<QStringList> before;
    for (int r = 0; r < RowCount(pList); ++r)
        before.push_back(RowTexts(pList, r));
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[1][5], QStringLiteral("ул. Ленина, 1"));

    std::vector<CTrajSegment>& segments = m_pRover->GetTrack()->m_aSegments;
    for (CTrajSegment& s : segments)
    {
        s.strGeoName = QStringLiteral("другое место");
        s.tTime1 = CTime32(s.tTime1.GetTime() + 3600);
        s.dTotRun += 100;
        s.nFuel0 = s.nFuel1 = 7;
    }
    for (int r = 0; r < RowCount(pList); ++r)
        EXPECT_EQ(RowTexts(pList, r), before[size_t(r)]) << r;
    std::vector<CTrajSegment>().swap(segments);
    for (int r = 0; r < RowCount(pList); ++r)
        EXPECT_EQ(RowTexts(pList, r), before[size_t(r)]) << r;
    pPane->CloseButton()->click();
}

TEST_F(ReportPaneTest, ARowClickShowsItsSegmentWidenedUnlessInView)
{
    Open();
    FillHistory();
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    QTreeView* pList = pPane->TrajPage().GetList();
    auto* pObject = dynamic_cast<CVisGpsRover*>(m_pRover->GetVisObject());
    ASSERT_NE(pObject, nullptr);

    // In view: the view rectangle again, and the trip's marker.
    m_view.shown.clear();
    Click(pList->viewport(), CellPoint(pList, 0));
    ASSERT_TRUE(WaitFor([&] { return m_view.shown.size() == 1; }));
    EXPECT_EQ(m_view.shown[0].x, 0);
    EXPECT_EQ(m_view.shown[0].width, 100000);
    ASSERT_EQ(pObject->m_aMarkers.size(), 1u);
    EXPECT_EQ(pObject->m_aMarkers[0].nSegment, 2);

    // Out of view: widened by 10 000 units on every side.
    m_view.view = {0, 0, 1000, 1000};
    Click(pList->viewport(), CellPoint(pList, 0));
    ASSERT_TRUE(WaitFor([&] { return m_view.shown.size() == 2; }));
    const CMapRect rc = m_view.shown[1];
    EXPECT_EQ(rc.x, 20000 - 10000);
    EXPECT_EQ(rc.y, 30000 - 10000);
    EXPECT_EQ(rc.width, 4000 + 20000);
    EXPECT_EQ(rc.height, 6000 + 20000);

    // The totals row shows nothing; a row whose tree item is gone ignores clicks and checks.
    Click(pList->viewport(), CellPoint(pList, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view.shown.size(), 2u);
    HistoryItem().DeleteChildren();
    EXPECT_FALSE(pPane->TrajPage().RowItem(0));
    Click(pList->viewport(), CellPoint(pList, 0));
    Click(pList->viewport(), CheckPoint(pList, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view.shown.size(), 2u);
    pPane->CloseButton()->click();
}

TEST_F(ReportPaneTest, PrintAndExportLeaveTheReportOnlyWhenTheyDidSomething)
{
    Open();
    FillHistory();
    for (bool bSuccess : {false, true})
    {
        CDetailReportDlg* pPane = ShowReport();
        ASSERT_NE(pPane, nullptr);
        int nExports = 0;
        pPane->m_hooks.fnExport = [&](CGpsRoverInfo& rover, const CGpsCondition& query) {
            ++nExports;
            EXPECT_EQ(&rover, m_pRover);
            EXPECT_EQ(&query, CGpsTreeView::NodeOf(HistoryItem()));
            return bSuccess;
        };
        pPane->ExportButton()->click();
        EXPECT_EQ(nExports, 1);
        EXPECT_EQ(IsReportLayout(), !bSuccess);
        EXPECT_EQ(HistoryItem().GetStateImage(), bSuccess ? 1 : 2);
        if (!bSuccess)
            pPane->CloseButton()->click();
        EXPECT_FALSE(IsReportLayout());
        FillHistory();
    }
}

// The pane's first showing takes a third of the window; the separator above it is wide enough
// to catch; left and shown again, it has the size it was left with. Its title does not carry it
// away.
TEST_F(ReportPaneTest, ThePaneOpensAtAThirdOfTheWindowAndThenAtTheSizeItWasLeftWith)
{
    Open();
    FillHistory();
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    QDockWidget* pDock = m_pFrame->GetPane(EPane::Report);
    ASSERT_NE(pDock, nullptr);
    EXPECT_TRUE(WaitFor([&] { return std::abs(pDock->height() - m_pFrame->height() / 3) <= 8; }))
        << pDock->height() << " of " << m_pFrame->height();
    EXPECT_FALSE(pDock->features() & QDockWidget::DockWidgetMovable);
    EXPECT_FALSE(pDock->features() & QDockWidget::DockWidgetFloatable);
    const int nExtent = m_pFrame->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, m_pFrame.get());
    EXPECT_GE(nExtent, 8);

    // Made taller by the dispatcher.
    const int nBefore = pDock->height();
    m_pFrame->resizeDocks({pDock}, {nBefore + 150}, Qt::Vertical);
    EXPECT_TRUE(WaitFor([&] { return std::abs(pDock->height() - (nBefore + 150)) <= 4; }))
        << nBefore << " -> " << pDock->height();
    EXPECT_FALSE(pDock->isFloating());
    const int nLeft = pDock->height();
    pPane->CloseButton()->click();
    ASSERT_FALSE(IsReportLayout());

    FillHistory();
    pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    pDock = m_pFrame->GetPane(EPane::Report);
    ASSERT_NE(pDock, nullptr);
    EXPECT_TRUE(WaitFor([&] { return std::abs(pDock->height() - nLeft) <= 4; })) << pDock->height() << " not " << nLeft;
    pPane->CloseButton()->click();
}

// The real export: a workbook that cannot be written is told and keeps the pane and the
// history's check; one written but opened by no program is told with its place and counts as
// done.
TEST_F(ReportPaneTest, AFailedExportKeepsThePaneAndTheHistorysCheck)
{
    Open();
    QStringList messages, asked, opened;
    bool bOpenerWorks = false;
    CXLEzAutomation::CHooks hooks;
    hooks.strStartDir = Dir();
    hooks.fnMessage = [&](const QString& s) { messages << s; };
    hooks.fnAsk = [&](const QString& s) {
        asked << s;
        return IDNO;
    };
    hooks.fnOpen = [&](const QString& s) {
        opened << s;
        return bOpenerWorks;
    };
    CXLEzAutomation::SetHooks(hooks);
    // "Reports" is a file: nothing can be written there.
    WriteFileBytes(Path(QStringLiteral("Reports")), "not a folder");
    FillHistory();
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    pPane->ExportButton()->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Не удалось сохранить книгу"))) << messages[0].toStdString();
    EXPECT_TRUE(IsReportLayout());
    EXPECT_EQ(ReportPaneOf(&m_app), pPane);
    EXPECT_TRUE(pPane->isVisible());
    EXPECT_EQ(HistoryItem().GetStateImage(), 2);
    EXPECT_TRUE(opened.isEmpty());

    // Written, but no program opens it.
    QFile::remove(Path(QStringLiteral("Reports")));
    messages.clear();
    pPane->ExportButton()->click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(QFile::exists(opened[0]));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(QDir::toNativeSeparators(opened[0]))) << asked[0].toStdString();
    EXPECT_FALSE(IsReportLayout());
    EXPECT_EQ(HistoryItem().GetStateImage(), 1);
    CXLEzAutomation::SetHooks({});
}

TEST_F(ReportPaneTest, PrintWritesThePageAndLeavesUnlessThePrintWasCancelledOrFailed)
{
    Open();
    struct Case
    {
        const char* what;
        bool bPrinter, bChosen, bPrinted, bOpened;
        bool bLeaves;
    } cases[] = {
        {"no printer, no browser: the place is told", false, false, false, false, true},
        {"no printer, the browser opens it", false, false, false, true, true},
        {"the print dialog is cancelled", true, false, false, false, false},
        {"printed", true, true, true, false, true},
        {"the printer failed", true, true, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FillHistory();
        CDetailReportDlg* pPane = ShowReport();
        ASSERT_NE(pPane, nullptr);
        QFile::remove(Path(QStringLiteral("RoverRun.htm")));
        std::vector<QString> opened, printed, boxes;
        CDetailReportDlg::CHooks& hk = pPane->m_hooks;
        hk.strStartDir = Dir();
        hk.fnHasPrinter = [&] { return c.bPrinter; };
        hk.fnChoosePrinter = [&](QPrinter&) { return c.bChosen; };
        hk.fnPrintFile = [&](const QString& f, QPrinter&) {
            printed.push_back(f);
            return c.bPrinted;
        };
        hk.fnOpenFile = [&](const QString& f) {
            opened.push_back(f);
            return c.bOpened;
        };
        hk.fnAsk = [&](const QString& s) {
            boxes.push_back(s);
            return IDNO;
        };
        pPane->PrintButton()->click();
        const QString file = Path(QStringLiteral("RoverRun.htm"));
        EXPECT_TRUE(QFile::exists(file));
        EXPECT_EQ(opened.size(), c.bPrinter ? 0u : 1u);
        EXPECT_EQ(printed.size(), c.bChosen ? 1u : 0u);
        EXPECT_EQ(boxes.size(), !c.bPrinter && !c.bOpened ? 1u : 0u);
        EXPECT_EQ(IsReportLayout(), !c.bLeaves);
        EXPECT_EQ(HistoryItem().GetStateImage(), c.bLeaves ? 1 : 2);
        if (IsReportLayout())
            pPane->CloseButton()->click();
    }
}

// Every report written to a file that no program opens says the same: where it was saved, and
// Yes opens its folder. The file is there, so each counts as done: the workbook of "Экспорт",
// "GroupRun.htm" of a group's mileage and "RoverRun.htm" of "Печать" without a printer.
TEST_F(ReportPaneTest, AWrittenReportThatNoProgramOpensTellsWhereItWasSaved)
{
    Open();
    QStringList asked, opened;
    int nAnswer = IDNO;
    const auto fnOpen = [&](const QString& s) {
        opened << s;
        return false;
    };
    const auto fnAsk = [&](const QString& s) {
        asked << s;
        return nAnswer;
    };
    CXLEzAutomation::CHooks xl;
    xl.strStartDir = Dir();
    xl.fnOpen = fnOpen;
    xl.fnAsk = fnAsk;
    xl.fnMessage = [](const QString& s) { ADD_FAILURE() << s.toStdString(); };
    CXLEzAutomation::SetHooks(xl);
    // Each writes its report and tells whether it counts as done.
    const auto fromPane = [&](bool bPrint) {
        FillHistory();
        CDetailReportDlg* pPane = ShowReport();
        if (!pPane)
            return false;
        pPane->m_hooks.strStartDir = Dir();
        pPane->m_hooks.fnHasPrinter = [] { return false; };
        pPane->m_hooks.fnOpenFile = fnOpen;
        pPane->m_hooks.fnAsk = fnAsk;
        (bPrint ? pPane->PrintButton() : pPane->ExportButton())->click();
        const bool bLeft = !IsReportLayout();
        if (!bLeft)
            pPane->CloseButton()->click();
        return bLeft;
    };
    const struct
    {
        const char* what;
        std::function<bool()> fnWrite;
        QString strFile;  // empty: a new workbook under "Reports"
    } cases[] = {
        {"workbook", [&] { return fromPane(false); }, QString()},
        {"GroupRun.htm",
         [&] {
             CGpsCondition query;
             query.tFrom = CTime32(T);
             query.tTo = CTime32(T + 86400);
             CGroupRunHooks hooks;
             hooks.strStartDir = Dir();
             hooks.fnOpen = fnOpen;
             hooks.fnAsk = fnAsk;
             return ReportGroupRunHtml(*m_pDb->GetFirms().front(), query, hooks);
         },
         Path(QStringLiteral("GroupRun.htm"))},
        {"RoverRun.htm", [&] { return fromPane(true); }, Path(QStringLiteral("RoverRun.htm"))},
    };
    for (const auto& c : cases)
        for (const int nAnswerNow : {IDNO, IDYES})
        {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(nAnswerNow == IDYES ? "Yes" : "No");
            asked.clear();
            opened.clear();
            nAnswer = nAnswerNow;
            EXPECT_TRUE(c.fnWrite());
            ASSERT_FALSE(opened.isEmpty());
            const QString file = opened.front();
            if (c.strFile.isEmpty())
                EXPECT_EQ(QFileInfo(file).absolutePath(), Path(QStringLiteral("Reports")));
            else
                EXPECT_EQ(file, c.strFile);
            EXPECT_TRUE(QFileInfo(file).size() > 0);
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked[0], QStringLiteral("Отчет сохранен в файле %1\nПрограмма для открытия таких файлов не найдена. "
                                               "Открыть папку с отчетом?")
                                    .arg(QDir::toNativeSeparators(file)));
            const QStringList want =
                nAnswerNow == IDYES ? QStringList{file, QFileInfo(file).absolutePath()} : QStringList{file};
            EXPECT_EQ(opened, want);
        }
    CXLEzAutomation::SetHooks({});
}

// A long page prints under a window whose Cancel ends the print at once: nothing is written and
// the report stays; printed again without a cancel, the PDF is there and the report is left.
TEST_F(ReportPaneTest, ALongPrintCanBeCancelledAndKeepsTheReport)
{
    Open();
    const QString pdf = Path(QStringLiteral("RoverRun.pdf"));
    for (bool bCancel : {true, false})
    {
        SCOPED_TRACE(bCancel ? "cancelled" : "printed");
        FillHistory();
        // Thousands of fuel samples: the engine takes seconds to print them.
        AddFuelSamples(6000);
        CDetailReportDlg* pPane = ShowReport();
        ASSERT_NE(pPane, nullptr);
        CDetailReportDlg::CHooks& hk = pPane->m_hooks;
        hk.strStartDir = Dir();
        hk.fnHasPrinter = [] { return true; };
        hk.fnChoosePrinter = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        };
        QFile::remove(pdf);
        // The progress window, looked for while the print runs; its Cancel clicked once.
        bool bSeen = false, bClicked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* pTop : QApplication::topLevelWidgets())
            {
                if (!pTop->isVisible() || pTop->windowTitle() != QStringLiteral("Печать отчета"))
                    continue;
                bSeen = true;
                QPushButton* pCancel = pTop->findChild<QPushButton*>();
                if (bCancel && !bClicked && pCancel && pCancel->isVisible())
                {
                    bClicked = true;
                    PressCancel(pCancel);
                }
            }
        });
        watch.start(20);
        pPane->PrintButton()->click();
        watch.stop();
        EXPECT_TRUE(bSeen);
        EXPECT_EQ(bClicked, bCancel);
        EXPECT_EQ(QFile::exists(pdf), !bCancel);
        EXPECT_EQ(IsReportLayout(), bCancel);
        EXPECT_EQ(HistoryItem().GetStateImage(), bCancel ? 2 : 1);
        if (bCancel)
        {
            pPane->CloseButton()->click();
        }
        else
        {
            QFile file(pdf);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.read(5) == "%PDF-");
        }
        EXPECT_FALSE(IsReportLayout());
    }
}

// A printer that is not a PDF file gets the engine's pages as images of its resolution, one
// after another under the window, which names the page; Cancel stops between pages.
TEST_F(ReportPaneTest, PagesGoToThePrinterOneByOneAndCancelStopsBetweenThem)
{
    Open();
    FillHistory();
    AddFuelSamples(600);
    CGpsCondition* pQuery = static_cast<CGpsCondition*>(CGpsTreeView::NodeOf(HistoryItem()));
    const QString page = Path(QStringLiteral("RoverRun.htm"));
    ASSERT_TRUE(WriteRoverRunPage(page, *m_pRover, *pQuery));
    QPrinter vector;
    vector.setOutputFormat(QPrinter::PdfFormat);
    vector.setOutputFileName(Path(QStringLiteral("vector.pdf")));
    ASSERT_TRUE(PrintHtmlFile(page, vector));
    QFile file(vector.outputFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QPdfDocument source;
    ASSERT_EQ(source.load(vector.outputFileName()), QPdfDocument::Error::None);
    const int nPages = source.pageCount();
    ASSERT_GT(nPages, 5);

    for (bool bCancel : {false, true})
    {
        SCOPED_TRACE(bCancel ? "cancelled" : "printed");
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(Path(bCancel ? QStringLiteral("cancelled.pdf") : QStringLiteral("pages.pdf")));
        printer.setResolution(bCancel ? 300 : 40);
        CProgressWnd progress(nullptr, QStringLiteral("Печать отчета"));
        QStringList texts;
        bool bClicked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QLabel* pText = progress.GetWindow()->findChild<QLabel*>();
            if (pText && (texts.isEmpty() || texts.back() != pText->text()))
                texts << pText->text();
            QPushButton* pCancel = progress.GetWindow()->findChild<QPushButton*>();
            if (bCancel && !bClicked && pText && pText->text() == QStringLiteral("Печать страницы 2 из %1").arg(nPages))
            {
                bClicked = true;
                PressCancel(pCancel);
            }
        });
        watch.start(10);
        const char* pszFailure = nullptr;
        const bool bOk = PrintPdfPages(pdf, printer, progress, &pszFailure);
        watch.stop();
        progress.DestroyWindow();
        EXPECT_EQ(bOk, !bCancel) << (pszFailure ? pszFailure : "");
        const QRegularExpression pageText(QStringLiteral("^Печать страницы \\d+ из %1$").arg(nPages));
        EXPECT_FALSE(texts.filter(pageText).isEmpty()) << texts.join('|').toStdString();
        if (bCancel)
        {
            EXPECT_TRUE(bClicked);
            EXPECT_STREQ(pszFailure, "cancelled printing");
            EXPECT_FALSE(texts.contains(QStringLiteral("Печать страницы %1 из %1").arg(nPages)));
            continue;
        }
        // Every page, each the whole sheet, the first with the dark title on white.
        QPdfDocument printed;
        ASSERT_EQ(printed.load(printer.outputFileName()), QPdfDocument::Error::None);
        EXPECT_EQ(printed.pageCount(), nPages);
        const QImage first = printed.render(0, QSize(210, 297)).convertToFormat(QImage::Format_Grayscale8);
        const QImage expected = source.render(0, QSize(210, 297)).convertToFormat(QImage::Format_Grayscale8);
        // Rendered at 40 dpi the letters blur: the sheets are compared in blocks of 10 by 11 pixels.
        int nDark = 0, nWorst = 0;
        for (int by = 0; by < 27; ++by)
            for (int bx = 0; bx < 21; ++bx)
            {
                int a = 0, b = 0;
                for (int y = by * 11; y < by * 11 + 11; ++y)
                    for (int x = bx * 10; x < bx * 10 + 10; ++x)
                    {
                        a += first.pixelColor(x, y).value();
                        b += expected.pixelColor(x, y).value();
                        nDark += first.pixelColor(x, y).value() < 128;
                    }
                nWorst = std::max(nWorst, std::abs(a - b) / 110);
            }
        EXPECT_GT(nDark, 50);
        EXPECT_LT(nWorst, 48);
    }
}

TEST_F(ReportPaneTest, ARouteAddsItsTabAndAReportWithoutOneTakesItAway)
{
    Open();
    FillHistory();
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);
    QTabWidget* pTabs = pPane->Sheet().GetTabControl();
    EXPECT_EQ(pTabs->count(), 2);
    CGpsRoute route;
    int nAnalysed = 0;
    pPane->RoutePage().m_fnAnalyse = [&](const CGpsRoute& r, CGpsRoverInfo& rover, const CGpsCondition&,
                                         std::vector<CGpsRouteAction>& a) {
        ++nAnalysed;
        EXPECT_EQ(&r, &route);
        EXPECT_EQ(&rover, m_pRover);
        a = {CGpsRouteAction(CGpsRouteAction::RA_ENTER_ROUTE)};
        return true;
    };
    CGpsNode* pHistory = CGpsTreeView::NodeOf(HistoryItem());
    pPane->ShowReport(QStringLiteral("С маршрутом"), RoverItem(), HistoryItem(), pHistory, &route);
    EXPECT_EQ(pTabs->count(), 3);
    EXPECT_EQ(pTabs->tabText(2), QStringLiteral("Маршрут"));
    EXPECT_EQ(nAnalysed, 1);
    EXPECT_EQ(pPane->RoutePage().GetList()->topLevelItemCount(), 1);
    // The list was filled once, not appended to.
    EXPECT_EQ(RowCount(pPane->TrajPage().GetList()), 4);
    pPane->ShowReport(QStringLiteral("Без маршрута"), RoverItem(), HistoryItem(), pHistory, nullptr);
    EXPECT_EQ(pTabs->count(), 2);
    EXPECT_EQ(nAnalysed, 1);
    pPane->CloseButton()->click();
}

// A day whose data could not be read shows as a row of its own among the trips and stops, with
// no check box and no tree item; the stop before it ends where the day begins, and the row
// after it starts where the day ends (the list does not close the gap over it). The printed
// page carries the same note.
TEST_F(ReportPaneTest, AnUnreadDayShowsAsANoteRowAndNothingReachesOverIt)
{
    Open();
    FillHistory();
    CRoverTrack& track = *m_pRover->GetTrack();
    track.AddUnreadDay(CTime32(T + 3600), CTime32(T + 3600 + 86400));
    track.CutAtUnreadDays(FuelFilters::HistoryFuelLevels(track, CFuelTankSettings::Of(*m_pRover)));
    m_pDlg->View().UpdateRoverItem(RoverItem());
    CDetailReportDlg* pPane = ShowReport();
    ASSERT_NE(pPane, nullptr);

    QTreeView* pList = pPane->TrajPage().GetList();
    ASSERT_EQ(RowCount(pList), 6);
    EXPECT_EQ(RowTexts(pList, 1).mid(3, 2), (QStringList{"15.11.23 01:43:20", "15.11.23 02:13:20"}));
    const QStringList note = RowTexts(pList, 2);
    EXPECT_EQ(note.mid(0, 5), (QStringList{"данные за 15.11.2023 не прочитаны", "", "", "15.11.23 02:13:20",
                                            "16.11.23 02:13:20"}));
    EXPECT_FALSE(IsCheckable(pList, 2));
    EXPECT_EQ(RowTexts(pList, 3).mid(3, 2), (QStringList{"16.11.23 02:13:20", "16.11.23 03:45:00"}));
    for (int r : {0, 1, 3, 4})
        EXPECT_EQ(RowCheck(pList, r), Qt::Checked) << r;
    EXPECT_EQ(pPane->TrajPage().GetHeader()->GetCheck(), CCheckHeader::CHECK_ALL);

    const auto& query = *static_cast<const CGpsCondition*>(CGpsTreeView::NodeOf(HistoryItem()));
    const QString page = BuildRoverRunPage(*m_pRover, query);
    EXPECT_TRUE(page.contains(QStringLiteral("<tr><td colspan=9>данные за 15.11.2023 не прочитаны</td></tr>"))) << page.toStdString();
    pPane->CloseButton()->click();
}
