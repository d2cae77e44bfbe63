// The running program on the demo workspace under a real X server, driven as a dispatcher
// drives it: with the X server's own pointer and buttons (XTest), never by calls into the
// controller. The map view's state is only read: where it shows the map, what its tip shows,
// what the tree panel selected, the frames it writes to its capture folder.
//
// At three first views (the whole city, a district, a few streets): eight wheel steps in, a
// drag of 200 pixels that starts on the central control area with its tip up and one that
// starts on empty map (the map follows the pointer to the pixel both times), a wheel step whose
// next frame is full, the tip of a control point, a vehicle picked on the map, and a right
// press and a left press that make no double click. A first start shows the tree panel's group
// names and the connection lamp's caption in full and the search pane's edit box at its first
// opening; a stored placement wins over the first start's.
//
// Waits are for conditions (the view saw the event, the frame is finished), with generous
// limits, so a loaded machine only makes the test slower.

#include "core/Log.h"
#include "dialogs/AlarmWarningDlg.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/MapSearchDlg.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/MapTipHitContent.h"
#include "mapcontent/MapToolTipCtrl.h"
#include "mapcontent/VisObjPointer.h"
#include "overlays/AnimateHistDlg.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"
#include "shell/AppSettings.h"
#include "shell/ConIndStatic.h"
#include "shell/GlobalObjects.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/MapController.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "shell/QelWindowPos.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "tools/DemoWorkspace.h"
#include "ui/TreeCursor.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "support/XKeyboard.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace {

constexpr int c_nWaitMs = 90000;  // the longest any one step may take on a loaded machine

bool WaitFor(const std::function<bool()>& fn, int nMs = c_nWaitMs)
{
    return QTest::qWaitFor(fn, nMs);
}


// The mouse events the map view received.
class CViewEvents : public QObject
{
public:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pWatched != pView)
            return false;
        switch (pEvent->type())
        {
        case QEvent::MouseMove:
            ptLastMove = static_cast<QMouseEvent*>(pEvent)->position().toPoint();
            ++nMoves;
            break;
        case QEvent::MouseButtonPress:
            presses.push_back(static_cast<QMouseEvent*>(pEvent)->button());
            break;
        case QEvent::MouseButtonRelease:
            ptLastRelease = static_cast<QMouseEvent*>(pEvent)->position().toPoint();
            ++nReleases;
            break;
        case QEvent::MouseButtonDblClick:
            ++nDouble;
            break;
        case QEvent::Wheel:
            ++nWheels;
            break;
        default:
            break;
        }
        return false;
    }
    QWidget* pView = nullptr;
    QPoint ptLastMove{-1, -1}, ptLastRelease{-1, -1};
    int nMoves = 0, nReleases = 0, nDouble = 0, nWheels = 0;
    std::vector<Qt::MouseButton> presses;
};

// Pixels equal within a tolerance per channel, as a share of the compared ones; the second
// picture shifted by (dx, dy) against the first (only where both overlap).
double SameShare(const QImage& a, const QImage& b, int dx = 0, int dy = 0, int nTolerance = 24)
{
    int64_t n = 0, same = 0;
    for (int y = std::max(0, dy); y < std::min(a.height(), b.height() + dy); ++y)
        for (int x = std::max(0, dx); x < std::min(a.width(), b.width() + dx); ++x)
        {
            const QRgb p = a.pixel(x - dx, y - dy), q = b.pixel(x, y);
            ++n;
            same += std::abs(qRed(p) - qRed(q)) <= nTolerance && std::abs(qGreen(p) - qGreen(q)) <= nTolerance &&
                    std::abs(qBlue(p) - qBlue(q)) <= nTolerance;
        }
    return n ? double(same) / double(n) : 0.0;
}

// Dark pixels: the map's labels (names of streets, places, points) are drawn in dark ink,
// which the fast form of a frame leaves out.
int64_t DarkPixels(const QImage& img)
{
    int64_t n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qGray(img.pixel(x, y)) < 60;
    return n;
}

class MapMouseTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QApplication>("test_mapmouse");
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pInput = std::make_unique<CXInput>();
        if (!m_pInput->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(Dir());
        QString strError;
        ASSERT_TRUE(WriteDemoWorkspace(Dir(), DemoWorkspaceParams::Small(), &strError)) << strError.toStdString();
        // No tracking service: the engine's connection fails on loopback and changes nothing.
        Settings()->setValue(QString::fromLatin1(c_szDemoServerKey), QStringLiteral("127.0.0.1:9"));
        SetMessageBoxHook([this](const QString& text, const QString&) { m_boxes << text; });
        qputenv("ORVO_MAP_CAPTURE_DIR", QFile::encodeName(Path(QStringLiteral("capture"))));
        QDir().mkpath(Path(QStringLiteral("capture")));
    }

    void TearDown() override
    {
        Stop();
        qunsetenv("ORVO_MAP_CAPTURE_DIR");
        SetMessageBoxHook(nullptr);
        if (!m_oldCurrent.isEmpty())
            QDir::setCurrent(m_oldCurrent);
        TempDirTest::TearDown();
    }

    std::unique_ptr<QSettings> Settings()
    {
        return std::make_unique<QSettings>(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
    }

    // The program as main starts it, in the workspace folder.
    void Start()
    {
        m_pGlobals = std::make_unique<CGlobalObjects>(Dir());
        if (m_fnBeforeInit)
            m_fnBeforeInit(m_pGlobals->App());
        ASSERT_TRUE(m_pGlobals->App().InitInstance({})) << Log().toStdString();
        m_pFrame = m_pGlobals->App().GetMainWnd();
        ASSERT_TRUE(m_pFrame);
        m_pView = m_pGlobals->App().GetMapView();
        ASSERT_NE(m_pView, nullptr);
        m_events.pView = m_pView;
        qApp->installEventFilter(&m_events);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame));
        ASSERT_TRUE(WaitForFullFrame()) << "no first frame";
    }

    void Stop()
    {
        if (!m_pGlobals)
            return;
        qApp->removeEventFilter(&m_events);
        COrvoApp& app = m_pGlobals->App();
        delete app.GetMainWnd();
        app.ExitInstance();
        m_pGlobals.reset();
        m_pView = nullptr;
    }

    QString Log() const { return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log")))).right(3000); }
    COrvoApp& App() { return m_pGlobals->App(); }
    CMapController& Ctl() { return m_pView->GetController(); }
    CMapToolTipCtrl* Tip() { return m_pView->GetToolTip(); }
    QPoint ToScreen(QPoint ptClient) const { return m_pView->mapToGlobal(ptClient); }
    QPoint MapToClient(QPoint ptMap) { return Ctl().MapToClient(ptMap.x(), ptMap.y()); }
    QRect ViewRect() const { return m_pView->rect(); }

    bool IsIdle()
    {
        return m_pView->IsShown() && !Ctl().GetFrame().isNull() && !Ctl().NeedsRender() && !Ctl().IsDragging() &&
               !Ctl().IsHoverPending() && Ctl().m_pVectorMap->m_bFastMode == 0;
    }
    bool WaitForFullFrame() { return WaitFor([this] { return IsIdle(); }); }

    // Moves the pointer onto a client point of the view and waits until the view has it.
    bool MoveTo(QPoint pt)
    {
        // The X server sends no motion to where the pointer already is.
        if (QCursor::pos() == ToScreen(pt) && pt != ViewRect().topLeft() && !MoveTo(pt - QPoint(1, 0)))
            return false;
        const int nMoves = m_events.nMoves;
        m_pInput->MoveTo(ToScreen(pt));
        return WaitFor([&] { return m_events.nMoves > nMoves && m_events.ptLastMove == pt; });
    }
    // The pointer onto a point with a small approach, so the view gets a real hover there.
    bool HoverAt(QPoint pt)
    {
        return MoveTo(pt + QPoint(-3, 0)) && MoveTo(pt) && WaitFor([this] { return !Ctl().IsHoverPending(); });
    }
    bool Press(unsigned nButton)
    {
        const size_t n = m_events.presses.size();
        m_pInput->Button(nButton, true);
        return WaitFor([&] { return m_events.presses.size() > n; });
    }
    bool Release(unsigned nButton)
    {
        const int n = m_events.nReleases;
        m_pInput->Button(nButton, false);
        return WaitFor([&] { return m_events.nReleases > n; });
    }
    // A drag with the left button from a client point by an offset, in steps as a hand makes
    // it; the map's origin before and after (with the scale the same).
    struct CDrag
    {
        QPoint ptOriginBefore, ptOriginAfter;
        float fScale = 0;
        QImage imgBefore, imgAfter;
    };
    CDrag Drag(QPoint ptFrom, QPoint offset)
    {
        CDrag d;
        EXPECT_TRUE(WaitFor([this] { return !Ctl().NeedsRender(); }));
        d.imgBefore = Ctl().GetFrame().copy();
        d.ptOriginBefore = Ctl().GetOrigin();
        d.fScale = Ctl().GetScale();
        EXPECT_TRUE(Press(1));
        const int nSteps = 20;
        for (int i = 1; i <= nSteps; ++i)
            EXPECT_TRUE(MoveTo(ptFrom + offset * i / nSteps)) << "step " << i;
        EXPECT_TRUE(Release(1));
        EXPECT_EQ(m_events.ptLastRelease, ptFrom + offset);
        EXPECT_TRUE(WaitForFullFrame());
        d.ptOriginAfter = Ctl().GetOrigin();
        d.imgAfter = Ctl().GetFrame().copy();
        EXPECT_EQ(Ctl().GetScale(), d.fScale);
        return d;
    }
    // The map moved with the pointer: the offset in pixels within one.
    void ExpectFollowed(const CDrag& d, QPoint offset)
    {
        const double dx = double(d.ptOriginBefore.x() - d.ptOriginAfter.x()) * d.fScale;
        const double dy = double(d.ptOriginAfter.y() - d.ptOriginBefore.y()) * d.fScale;
        EXPECT_NEAR(dx, offset.x(), 1.0);
        EXPECT_NEAR(dy, offset.y(), 1.0);
        // The picture moved with it: the old frame shifted by the offset is the new one where
        // both show the same place (names along the edges are placed anew).
        const double share = SameShare(d.imgBefore, d.imgAfter, offset.x(), offset.y());
        EXPECT_GT(share, 0.85) << "the frame after the drag is not the one before, moved";
    }

    // The objects the map itself finds under a client point.
    std::unique_ptr<CMapTipContent> HitAt(QPoint pt)
    {
        auto pContent = std::make_unique<CMapTipContent>();
        pContent->m_pDict = Ctl().m_pGeoDict;
        CMapTipHitContent hit(*pContent);
        const QPoint ptMap = Ctl().ClientToMap(pt.x(), pt.y());
        if (!Ctl().m_pVectorMap->HitTest(ptMap, pt, hit) || pContent->GetCount() == 0)
            pContent->Reset();
        return pContent;
    }
    QString TipTextAt(QPoint pt)
    {
        auto p = HitAt(pt);
        QStringList lines;
        for (int i = 0; i < p->GetCount(); ++i)
            lines << p->m_arrObjects[size_t(i)]->GetTipText(p.get(), i);
        return lines.join(u'\n');
    }
    // A point of the view, away from its edges by margin, that fits the test; scanned on a grid.
    std::optional<QPoint> FindPoint(const QRect& rcWithin, const std::function<bool(QPoint)>& fits, int nMargin = 30)
    {
        const QRect rc = rcWithin & ViewRect().adjusted(nMargin, nMargin, -nMargin, -nMargin);
        for (int step = 24; step >= 6; step /= 2)
            for (int y = rc.top() + step / 2; y < rc.bottom(); y += step)
                for (int x = rc.left() + step / 2; x < rc.right(); x += step)
                    if (fits(QPoint(x, y)))
                        return QPoint(x, y);
        return std::nullopt;
    }
    // As FindPoint, in the view and, where it has no such point, in the views around it (the
    // vehicles' places depend on when the demo data was made: a view may lie wholly inside an
    // area, or beyond the city's streets).
    std::optional<QPoint> FindPointNearby(const std::function<bool(QPoint)>& fits)
    {
        if (auto pt = FindPoint(ViewRect(), fits))
            return pt;
        const QPoint centre = ViewRect().center();
        const QPoint step(ViewRect().width() * 4 / 5, ViewRect().height() * 4 / 5);
        std::vector<QPoint> targets;
        for (int r = 1; r <= 3; ++r)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0)
                    {
                        const QPoint pt = centre + QPoint(dx * step.x() * r, dy * step.y() * r);
                        targets.push_back(Ctl().ClientToMap(pt.x(), pt.y()));
                    }
        for (const QPoint& ptMap : targets)
        {
            if (!BringIntoView(ptMap) || !WaitForFullFrame())
                continue;
            if (auto pt = FindPoint(ViewRect(), fits))
                return pt;
        }
        return std::nullopt;
    }
    // Drags the map (from the view's middle) until the map point lies well inside the view.
    bool BringIntoView(QPoint ptMap)
    {
        for (int i = 0; i < 60; ++i)
        {
            const QRect rcInner = ViewRect().adjusted(80, 80, -80, -80);
            const QPoint pt = MapToClient(ptMap);
            if (rcInner.contains(pt))
                return true;
            const QPoint centre = ViewRect().center();
            QPoint offset = centre - pt;
            offset.setX(std::clamp(offset.x(), -ViewRect().width() / 3, ViewRect().width() / 3));
            offset.setY(std::clamp(offset.y(), -ViewRect().height() / 3, ViewRect().height() / 3));
            if (!MoveTo(centre - offset / 2))
                return false;
            Drag(centre - offset / 2, offset);
        }
        return false;
    }

    std::unique_ptr<CXInput> m_pInput;
    std::function<void(COrvoApp&)> m_fnBeforeInit;
    std::unique_ptr<CGlobalObjects> m_pGlobals;
    QPointer<CMainFrame> m_pFrame;
    COrvoView* m_pView = nullptr;
    CViewEvents m_events;
    QStringList m_boxes;
    QString m_oldCurrent;
};

// The first views of the three cases: the whole small demo city (8 km across), a quarter of
// it, and a few streets; each centred on the left edge of the central control area, so that
// zooming in about it keeps the area and the map beside it in view.
struct CScaleCase
{
    const char* name;
    int32_t nSide;  // map units
};

class MapMouseAtScale : public MapMouseTest, public ::testing::WithParamInterface<CScaleCase>
{
};

const CGpsCtrlArea* CentralArea(CGpsDb& db)
{
    for (const auto& pSet : db.GetCtrlPtSets())
        for (const auto& pNode : pSet->m_aChildren)
            if (auto* pArea = dynamic_cast<const CGpsCtrlArea*>(pNode.get()); pArea && pArea->m_strName.startsWith(u"Центр: "))
                return pArea;
    return nullptr;
}

}  // namespace

TEST_P(MapMouseAtScale, PanZoomTipsAndPicking)
{
    const CScaleCase& c = GetParam();
    // Where the area is, from the workspace's own database, before the program starts.
    CMapRect rcArea;
    {
        CGpsDb db(nullptr, nullptr);
        QString strError;
        const CCipherKeys old = GetCipherKeys();
        SetCipherKeys(DemoCipherKeys());
        ASSERT_TRUE(db.Open(Path("Gps"), Path("area3.g2n"), &strError, true, nullptr)) << strError.toStdString();
        const CGpsCtrlArea* pArea = CentralArea(db);
        ASSERT_NE(pArea, nullptr);
        rcArea = pArea->m_rcMapBounds;
        SetCipherKeys(old);
    }
    const QPoint ptEdge(rcArea.x, rcArea.y + rcArea.height / 2);
    Settings()->setValue(QStringLiteral("Orvo/LastView"), QStringLiteral("%1,%2,%3,%4")
                                                              .arg(ptEdge.x() - c.nSide / 2)
                                                              .arg(ptEdge.y() - c.nSide / 2)
                                                              .arg(c.nSide)
                                                              .arg(c.nSide));
    ASSERT_NO_FATAL_FAILURE(Start());

    // A click on the map makes its window the active one (tips show only there).
    const QPoint centre = ViewRect().center();
    ASSERT_TRUE(MoveTo(centre));
    ASSERT_TRUE(Press(1));
    ASSERT_TRUE(Release(1));
    ASSERT_TRUE(WaitFor([this] { return m_pView->isActiveWindow(); })) << "the map window did not become active";
    ASSERT_TRUE(WaitForFullFrame());

    // Eight wheel steps in, about the area's edge.
    ASSERT_TRUE(MoveTo(MapToClient(ptEdge)));
    const unsigned nZoomIn = Ctl().m_bInvertWheel ? 5 : 4;
    float fExpected = Ctl().GetScale();
    const int nWheels = m_events.nWheels;
    for (int i = 0; i < 8; ++i)
    {
        m_pInput->Button(nZoomIn, true);
        m_pInput->Button(nZoomIn, false);
        fExpected += fExpected / 10.0f;
    }
    ASSERT_TRUE(WaitFor([&] { return m_events.nWheels >= nWheels + 8; }));
    ASSERT_TRUE(WaitForFullFrame());
    EXPECT_FLOAT_EQ(Ctl().GetScale(), fExpected);

    // A drag that starts on the central area with its tip up.
    const QRect rcAreaView = QRect(MapToClient(QPoint(rcArea.x, rcArea.y + rcArea.height)),
                                   MapToClient(QPoint(rcArea.x + rcArea.width, rcArea.y))).normalized();
    const QPoint offsetA(-200, 0);
    const std::optional<QPoint> ptA = FindPoint(rcAreaView, [&](QPoint pt) {
        return ViewRect().adjusted(20, 20, -20, -20).contains(pt + offsetA) && TipTextAt(pt).contains(u"Центр: ");
    });
    ASSERT_TRUE(ptA) << "no point of the central area without a map object in view";
    ASSERT_TRUE(HoverAt(*ptA));
    ASSERT_TRUE(WaitFor([this] { return Tip()->IsTipVisible(); })) << "no tip over the central area";
    EXPECT_TRUE(Tip()->GetText().contains(u"Центр: ")) << Tip()->GetText().toStdString();
    // It stays while the pointer rests on the area (its timer has run a few times meanwhile).
    QTest::qWait(3 * CMapToolTipCtrl::c_nHideTimerMs);
    EXPECT_TRUE(Tip()->IsTipVisible()) << "the tip went while the pointer rested on its area";
    const CDrag dragA = Drag(*ptA, offsetA);
    ExpectFollowed(dragA, offsetA);

    // A drag that starts on empty map.
    const QPoint offsetE(0, 200);
    const std::optional<QPoint> ptE = FindPoint(ViewRect(), [&](QPoint pt) {
        return ViewRect().adjusted(20, 20, -20, -20).contains(pt + offsetE) && HitAt(pt)->GetCount() == 0 &&
               HitAt(pt + QPoint(-3, 0))->GetCount() == 0;
    });
    ASSERT_TRUE(ptE) << "no empty map in view";
    ASSERT_TRUE(HoverAt(*ptE));
    EXPECT_FALSE(Tip()->IsTipVisible());
    const CDrag dragE = Drag(*ptE, offsetE);
    ExpectFollowed(dragE, offsetE);

    // One more wheel step: the next frame written is a full one (labels and streets), the one
    // the map draws at once at that view.
    const int nCaptured = int(QDir(Path("capture")).entryList({"map-*.ppm"}).size());
    ASSERT_TRUE(MoveTo(centre));
    const int nWheels2 = m_events.nWheels;
    m_pInput->Button(nZoomIn, true);
    m_pInput->Button(nZoomIn, false);
    ASSERT_TRUE(WaitFor([&] { return m_events.nWheels > nWheels2; }));
    ASSERT_TRUE(WaitFor([&] { return QDir(Path("capture")).entryList({"map-*.ppm"}).size() > qsizetype(nCaptured); }))
        << "no frame after the wheel step";
    const QStringList captures = QDir(Path("capture")).entryList({"map-*.ppm"}, QDir::Files, QDir::Name);
    const QImage next(Path("capture/" + captures[nCaptured]));
    ASSERT_FALSE(next.isNull());
    ASSERT_TRUE(WaitForFullFrame());
    const QImage reference = Ctl().RenderWholeFrame(false);
    ASSERT_EQ(next.size(), reference.size());
    EXPECT_GT(SameShare(next, reference), 0.97) << "the frame after the wheel step is not the full frame";
    const int64_t nDark = DarkPixels(next), nDarkRef = DarkPixels(reference);
    EXPECT_GT(nDarkRef, 200) << "the reference shows no labels";
    EXPECT_NEAR(double(nDark), double(nDarkRef), 0.1 * double(nDarkRef)) << "labels missing from the frame";
    ASSERT_TRUE(WaitForFullFrame());

    // The tip of a control point, with its name.
    std::optional<QString> strPoint;
    for (const auto& pObject : Ctl().m_pVectorMap->m_controls)
    {
        auto* pControl = dynamic_cast<const CVisGpsAbstractControl*>(pObject.get());
        auto* pPoint = pControl ? dynamic_cast<const CGpsCtrlPt*>(pControl->GetNode()) : nullptr;
        if (!pPoint)
            continue;
        ASSERT_TRUE(BringIntoView(pPoint->m_ptMap));
        ASSERT_TRUE(WaitForFullFrame());
        const QPoint pt = MapToClient(pPoint->m_ptMap);
        // A vehicle standing on it would take the tip: the next point then.
        if (!TipTextAt(pt).contains(QStringLiteral("'%1'").arg(pPoint->m_strName)))
            continue;
        ASSERT_TRUE(HoverAt(pt));
        ASSERT_TRUE(WaitFor([this] { return Tip()->IsTipVisible(); })) << "no tip over " << pPoint->m_strName.toStdString();
        EXPECT_TRUE(Tip()->isVisible());
        EXPECT_FALSE(Tip()->visibleRegion().isEmpty());
        EXPECT_TRUE(Tip()->GetText().contains(pPoint->m_strName)) << Tip()->GetText().toStdString();
        strPoint = pPoint->m_strName;
        break;
    }
    ASSERT_TRUE(strPoint) << "no control point to hover";

    // A vehicle picked on the map selects its tree item.
    auto* pTree = m_pFrame->findChild<QTreeWidget*>(QStringLiteral("gpsTree"));
    ASSERT_NE(pTree, nullptr);
    bool bPicked = false;
    // Nearest first: where the vehicles stand depends on the time the demo data was made, and a
    // far one may lie many screens away at street scale.
    std::vector<CVisGpsRover*> rovers;
    for (const auto& pObject : Ctl().m_pVectorMap->m_rovers)
    {
        auto* pRover = dynamic_cast<CVisGpsRover*>(pObject.get());
        if (pRover && !pRover->Track().m_aRecent.empty())
            rovers.push_back(pRover);
    }
    const auto distance = [this](const CVisGpsRover* pRover) {
        const QPoint pt = MapToClient(QPoint(pRover->Track().m_aRecent.front().x, pRover->Track().m_aRecent.front().y));
        return (pt - ViewRect().center()).manhattanLength();
    };
    std::stable_sort(rovers.begin(), rovers.end(),
                     [&](const CVisGpsRover* a, const CVisGpsRover* b) { return distance(a) < distance(b); });
    for (CVisGpsRover* pRover : rovers)
    {
        const QPoint ptMap(pRover->Track().m_aRecent.front().x, pRover->Track().m_aRecent.front().y);
        // One in the outer band of a map that cannot move further (the city's edge at the whole
        // city's scale) is never well inside the view: the next.
        if (!BringIntoView(ptMap))
            continue;
        ASSERT_TRUE(WaitForFullFrame());
        const QPoint pt = MapToClient(ptMap);
        const auto pHit = HitAt(pt);
        // A hidden vehicle, or another one over it: the next.
        if (pHit->GetCount() == 0 || pHit->m_arrObjects.front()->m_nKind != pRover->m_nKind ||
            !pHit->m_arrObjects.front()->GetTipText(pHit.get(), 0).contains(pRover->m_strName))
            continue;
        pTree->clearSelection();
        ASSERT_TRUE(MoveTo(pt));
        ASSERT_TRUE(Press(1));
        ASSERT_TRUE(Release(1));
        ASSERT_TRUE(WaitFor([&] { return !pTree->selectedItems().isEmpty(); })) << "no tree item selected";
        EXPECT_TRUE(pTree->selectedItems().front()->text(0).contains(pRover->m_strName))
            << pTree->selectedItems().front()->text(0).toStdString() << " / " << pRover->m_strName.toStdString();
        bPicked = true;
        break;
    }
    EXPECT_TRUE(bPicked) << "no vehicle to pick";

    // A right press and, at once, a left press over a tip: no double click reaches the view
    // (two left presses do).
    const std::optional<QPoint> ptS = FindPointNearby([&](QPoint pt) {
        const auto p = HitAt(pt);
        return p->GetCount() > 0 && p->m_arrObjects.front()->m_nKind != VISOBJ_GPS &&
               !TipTextAt(pt).contains(u"'");  // no vehicle, control point or area: no menu of its own
    });
    ASSERT_TRUE(ptS);
    ASSERT_TRUE(HoverAt(*ptS));
    ASSERT_TRUE(WaitFor([this] { return Tip()->IsTipVisible(); }))
        << "no tip at " << ptS->x() << "," << ptS->y() << " over " << TipTextAt(*ptS).toStdString()
        << (m_pView->isActiveWindow() ? "" : " (the map's window is not the active one)");
    const int nDouble = m_events.nDouble, nReleases = m_events.nReleases;
    m_pInput->Button(3, true);
    m_pInput->MoveTo(ToScreen(*ptS + QPoint(8, 0)));  // moved: no menu on the release
    m_pInput->Button(3, false);
    m_pInput->Button(1, true);
    m_pInput->Button(1, false);
    ASSERT_TRUE(WaitFor([&] { return m_events.nReleases >= nReleases + 2; }));
    EXPECT_EQ(m_events.nDouble, nDouble) << "a right press and a left press made a double click";
    ASSERT_TRUE(WaitForFullFrame());
    m_pInput->Button(1, true);
    m_pInput->Button(1, false);
    m_pInput->Button(1, true);
    m_pInput->Button(1, false);
    ASSERT_TRUE(WaitFor([&] { return m_events.nReleases >= nReleases + 4; }));
    EXPECT_EQ(m_events.nDouble, nDouble + 1);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Scales, MapMouseAtScale,
                         ::testing::Values(CScaleCase{"City", 80000}, CScaleCase{"District", 20000}, CScaleCase{"Streets", 5000}),
                         [](const ::testing::TestParamInfo<CScaleCase>& info) { return std::string(info.param.name); });

TEST_F(MapMouseTest, FirstStartShowsThePanesContentAndAStoredPlacementWins)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The screen as far as the desktop leaves it.
    const QRect rcAvail = m_pFrame->screen()->availableGeometry();
    EXPECT_TRUE(m_pFrame->isMaximized());
    EXPECT_TRUE(rcAvail.contains(m_pFrame->frameGeometry()));
    EXPECT_GE(m_pFrame->frameGeometry().width(), rcAvail.width() * 9 / 10);

    // The tree panel: every group name and the lamp's caption in full.
    QDockWidget* pGps = m_pFrame->GetPane(EPane::Tree);
    ASSERT_NE(pGps, nullptr);
    ASSERT_TRUE(WaitFor([&] { return pGps->isVisible() && pGps->widget() && pGps->widget()->width() > 0; }));
    EXPECT_GE(pGps->widget()->width(), 250);
    auto* pTree = pGps->findChild<QTreeWidget*>(QStringLiteral("gpsTree"));
    ASSERT_NE(pTree, nullptr);
    ASSERT_GE(pTree->topLevelItemCount(), 3);
    QStringList groups;
    for (int i = 0; i < pTree->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* pItem = pTree->topLevelItem(i);
        const QModelIndex index = pTree->model()->index(i, 0);
        QStyleOptionViewItem option;
        option.initFrom(pTree);
        option.font = pTree->font();
        const int nWant = pTree->itemDelegate()->sizeHint(option, index).width();
        const QRect rc = pTree->visualItemRect(pItem);
        groups << pItem->text(0);
        EXPECT_GE(rc.width(), nWant) << pItem->text(0).toStdString();
        EXPECT_LE(rc.left() + nWant, pTree->viewport()->width()) << pItem->text(0).toStdString();
    }
    EXPECT_TRUE(groups.contains(QStringLiteral("Грузовой транспорт"))) << groups.join(", ").toStdString();
    EXPECT_TRUE(groups.contains(QStringLiteral("Легковые и фургоны")));
    auto* pLamp = pGps->findChild<CConIndStatic*>();
    ASSERT_NE(pLamp, nullptr);
    const QFontMetrics fm(pLamp->font());
    for (int nState = 0; nState <= 3; ++nState)
        EXPECT_GE(pLamp->width(), pLamp->height() + 8 + fm.horizontalAdvance(CConIndStatic::GetCaption(nState)))
            << CConIndStatic::GetCaption(nState).toStdString();
    const QRect rcLamp(pLamp->mapTo(pGps, QPoint(0, 0)), pLamp->size());
    EXPECT_TRUE(pGps->rect().contains(rcLamp));
    for (auto* pButton : pGps->findChildren<QAbstractButton*>())
        if (pButton->isVisible())
        {
            EXPECT_FALSE(QRect(pButton->mapTo(pGps, QPoint(0, 0)), pButton->size()).intersects(rcLamp));
        }

    // The search pane at its first opening: a click on its button shows the edit box and both
    // lists.
    QToolButton* pSearchButton = m_pFrame->GetAutoHideButton(EPane::Search);
    ASSERT_NE(pSearchButton, nullptr);
    m_pInput->MoveTo(pSearchButton->mapToGlobal(pSearchButton->rect().center()));
    m_pInput->Button(1, true);
    m_pInput->Button(1, false);
    QDockWidget* pSearch = m_pFrame->GetPane(EPane::Search);
    ASSERT_TRUE(WaitFor([&] { return pSearch->isVisible() && qobject_cast<CMapSearchDlg*>(pSearch->widget()); }));
    auto* pDlg = qobject_cast<CMapSearchDlg*>(pSearch->widget());
    // Each part whole inside the pane and the window, at least a text line high.
    auto shown = [&](QWidget* pPart) {
        const QRect rcPane = QRect(pSearch->mapToGlobal(QPoint(0, 0)), pSearch->size()) &
                             QRect(m_pFrame->mapToGlobal(QPoint(0, 0)), m_pFrame->size());
        const QRect rc(pPart->mapToGlobal(QPoint(0, 0)), pPart->size());
        return pPart->isVisible() && rc.height() >= pDlg->SearchEdit()->sizeHint().height() - 2 && rcPane.contains(rc);
    };
    for (QWidget* pPart : std::initializer_list<QWidget*>{pDlg->SearchEdit(), pDlg->ObjectList(), pDlg->HouseList()})
        EXPECT_TRUE(WaitFor([&] { return shown(pPart); })) << pPart->metaObject()->className() << " "
                                                           << pPart->height();

    // A stored placement wins: the window as it was closed.
    m_pFrame->showNormal();
    const QRect rcNormal(rcAvail.x() + 40, rcAvail.y() + 30, 900, 640);
    m_pFrame->setGeometry(rcNormal);
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->geometry().size() == rcNormal.size() && !m_pFrame->isMaximized(); }));
    const int nGpsWidth = pGps->width();
    // Closed as the user closes it: the placement and the panes' arrangement are stored.
    m_pFrame->close();
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_FALSE(m_pFrame->isMaximized());
    EXPECT_EQ(m_pFrame->geometry().size(), rcNormal.size());
    EXPECT_NEAR(m_pFrame->GetPane(EPane::Tree)->width(), nGpsWidth, 2);
}

// What a dispatcher touches beside the map: the tree's rows, the search pane, the overview,
// the tips after the tree had the focus, and the alarm window. The same program and X server.
namespace {

class DispatcherTest : public MapMouseTest
{
protected:
    CTreeCtrlEx* Tree() const { return m_pGlobals->App().GetGpsDlg()->GetTree(); }
    CGpsDb& Db() { return *App().GetGpsDb(); }
    QTreeWidgetItem* ItemOf(const CGpsNode* p) { return Tree()->FindItemByData(p).GetItem(); }
    // A point on the row's label, in the tree viewport's coordinates.
    std::optional<QPoint> LabelPoint(QTreeWidgetItem* pItem)
    {
        Tree()->scrollToItem(pItem);
        const QRect rc = Tree()->visualItemRect(pItem);
        for (int x = rc.left(); x < rc.right(); x += 3)
        {
            unsigned flags = 0;
            const CTreeCursor hit = Tree()->HitTest(QPoint(x, rc.center().y()), &flags);
            if (hit.GetItem() == pItem && (flags & TVHT_ONITEMLABEL))
                return QPoint(x + 6, rc.center().y());
        }
        return std::nullopt;
    }
    QPoint TreeToScreen(QPoint pt) const { return Tree()->viewport()->mapToGlobal(pt); }
    bool ClickRow(QTreeWidgetItem* pItem, int nClicks = 1)
    {
        const std::optional<QPoint> pt = LabelPoint(pItem);
        if (!pt)
            return false;
        m_pInput->MoveTo(TreeToScreen(*pt));
        if (!WaitFor([&] { return QCursor::pos() == TreeToScreen(*pt); }))
            return false;
        for (int i = 0; i < nClicks; ++i)
            m_pInput->Click();
        return true;
    }
    // Rows of the vehicles that show on the map with a position.
    std::vector<CGpsRoverInfo*> ShownRovers()
    {
        std::vector<CGpsRoverInfo*> rovers;
        for (const auto& pFirm : Db().GetFirms())
            for (const auto& pRover : pFirm->m_aRovers)
            {
                int32_t x = 0, y = 0;
                QTreeWidgetItem* pItem = ItemOf(pRover.get());
                if (pItem && CTreeCtrlEx::GetItemStateImage(pItem) == 2 && pRover->GetMapPos(x, y))
                    rovers.push_back(pRover.get());
            }
        return rovers;
    }
    QPoint MapPosOf(CGpsRoverInfo* p)
    {
        int32_t x = 0, y = 0;
        p->GetMapPos(x, y);
        return {x, y};
    }
    // The program with its alarm windows, which sound nothing.
    void StartWithSilentAlarms()
    {
        m_fnBeforeInit = [](COrvoApp& app) {
            CAppHooks hooks = app.GetHooks();
            InstallAlarmWarnings(hooks, app);
            app.SetHooks(hooks);
        };
        struct CSilent : IAlarmSoundPlayer
        {
            void Play() override {}
        };
        CAlarmWarningDlg::SetPlayerFactory([] { return std::make_unique<CSilent>(); });
        Start();
    }
    void TearDown() override
    {
        MapMouseTest::TearDown();
        CAlarmWarningDlg::SetPlayerFactory(nullptr);
    }
    double FromMiddle(QPoint ptMap) { return std::hypot(double((MapToClient(ptMap) - ViewRect().center()).x()),
                                                        double((MapToClient(ptMap) - ViewRect().center()).y())); }
};

}  // namespace

TEST_F(DispatcherTest, DoubleClickInTheTreeBringsTheItemIntoTheMiddle)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Tree()->expandAll();
    const std::vector<CGpsRoverInfo*> rovers = ShownRovers();
    ASSERT_FALSE(rovers.empty());
    // A group: the middle of its ticked vehicles with a position.
    CGpsFirmInfo* pGroup = nullptr;
    CMapRect rcGroup;
    for (const auto& pFirm : Db().GetFirms())
    {
        bool bAny = false;
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (CGpsRoverInfo* p : rovers)
            if (p->m_pParent == pFirm.get())
            {
                const QPoint pt = MapPosOf(p);
                x0 = bAny ? std::min<int64_t>(x0, pt.x()) : pt.x();
                x1 = bAny ? std::max<int64_t>(x1, pt.x()) : pt.x();
                y0 = bAny ? std::min<int64_t>(y0, pt.y()) : pt.y();
                y1 = bAny ? std::max<int64_t>(y1, pt.y()) : pt.y();
                bAny = true;
            }
        if (bAny)
        {
            pGroup = pFirm.get();
            rcGroup = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
            break;
        }
    }
    ASSERT_NE(pGroup, nullptr);
    const CGpsCtrlPt* pPoint = nullptr;
    for (const auto& pSet : Db().GetCtrlPtSets())
        for (const auto& pNode : pSet->m_aChildren)
            if (!pPoint)
                pPoint = dynamic_cast<const CGpsCtrlPt*>(pNode.get());
    ASSERT_NE(pPoint, nullptr);
    CGpsRoverInfo* pRover = nullptr;
    for (CGpsRoverInfo* p : rovers)
        if (p->m_pParent != pGroup || !pRover)
            pRover = p;

    struct CCase
    {
        const char* what;
        const CGpsNode* pNode;
        QPoint ptMap;
    };
    const CCase cases[] = {
        {"group", pGroup, QPoint(rcGroup.x + rcGroup.width / 2, rcGroup.y + rcGroup.height / 2)},
        {"control point", pPoint, pPoint->m_ptMap},
        {"vehicle", pRover, MapPosOf(pRover)},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WaitForFullFrame());
        // Away from the middle first, moved there by a drag where it is not.
        if (FromMiddle(c.ptMap) < 40)
        {
            const QPoint from = ViewRect().center() + QPoint(-100, -60);
            ASSERT_TRUE(MoveTo(from));
            Drag(from, QPoint(200, 120));
        }
        ASSERT_GE(FromMiddle(c.ptMap), 40);
        QTreeWidgetItem* pItem = ItemOf(c.pNode);
        ASSERT_NE(pItem, nullptr);
        const CMapRect rcBefore = Ctl().GetViewRect();
        ASSERT_TRUE(ClickRow(pItem, 2));
        ASSERT_TRUE(WaitFor([&] { return Ctl().GetViewRect() != rcBefore; })) << "the double click moved no map";
        ASSERT_TRUE(WaitForFullFrame());
        const QPoint pt = MapToClient(c.ptMap);
        EXPECT_LE(std::abs(pt.x() - ViewRect().center().x()), 2) << pt.x() << " of " << ViewRect().width();
        EXPECT_LE(std::abs(pt.y() - ViewRect().center().y()), 2) << pt.y() << " of " << ViewRect().height();
    }
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
}

TEST_F(DispatcherTest, TheWholeCityStandsInTheMiddleOfTheOverview)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(MoveTo(ViewRect().center()));
    const unsigned nZoomOut = Ctl().m_bInvertWheel ? 4 : 5;
    for (int i = 0; i < 60 && Ctl().GetScale() > Ctl().GetFitScale(); ++i)
    {
        const int nWheels = m_events.nWheels;
        m_pInput->Click(nZoomOut);
        ASSERT_TRUE(WaitFor([&] { return m_events.nWheels > nWheels; }));
    }
    ASSERT_FLOAT_EQ(Ctl().GetScale(), Ctl().GetFitScale());
    ASSERT_TRUE(WaitForFullFrame());
    // The drawn extent: every pixel that is not the empty map's colour.
    const QImage img = Ctl().GetFrame().convertToFormat(QImage::Format_RGB32);
    const QRgb bg = CMapController::c_clrBackground;
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
        {
            const QRgb p = img.pixel(x, y);
            if (std::abs(qRed(p) - qRed(bg)) + std::abs(qGreen(p) - qGreen(bg)) + std::abs(qBlue(p) - qBlue(bg)) > 12)
            {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
        }
    ASSERT_GT(r, l);
    ASSERT_GT(b, t);
    // Smaller than the view on at least one axis, and in its middle on both.
    EXPECT_TRUE(r - l < img.width() - 4 || b - t < img.height() - 4) << l << "," << t << " " << r << "," << b;
    EXPECT_NEAR((l + r) / 2.0, img.width() / 2.0, 0.02 * img.width()) << l << " " << r;
    EXPECT_NEAR((t + b) / 2.0, img.height() / 2.0, 0.02 * img.height()) << t << " " << b;
}

TEST_F(DispatcherTest, ASearchedDistrictIsSeeThrough)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The search pane from its button: the search text has the focus.
    QToolButton* pButton = m_pFrame->GetAutoHideButton(EPane::Search);
    ASSERT_NE(pButton, nullptr);
    m_pInput->Click(pButton->mapToGlobal(pButton->rect().center()));
    QDockWidget* pSearch = m_pFrame->GetPane(EPane::Search);
    ASSERT_TRUE(WaitFor([&] { return pSearch->isVisible() && qobject_cast<CMapSearchDlg*>(pSearch->widget()); }));
    auto* pDlg = qobject_cast<CMapSearchDlg*>(pSearch->widget());
    ASSERT_TRUE(WaitFor([&] { return pDlg->SearchEdit()->hasFocus(); })) << "the search text has no focus";
    // A district's name; the first found object shown by a double click.
    const CVisObject* pDistrict = nullptr;
    for (CMapGroup* g : Ctl().m_pVectorMap->m_visibleGroups)
    {
        if (!g)
            break;
        for (CVisObject* p : g->GetObjects())
            if (!pDistrict && p->m_nKind == VISOBJ_AREA && p->m_nGeoId != 0)
                pDistrict = p;
    }
    ASSERT_NE(pDistrict, nullptr);
    const CGeoObject* pObject = Ctl().m_pGeoDict->FindObject(pDistrict->m_nGeoId, {3});
    ASSERT_NE(pObject, nullptr);
    pDlg->SearchEdit()->setText(pObject->GetName());
    QTreeWidget* pList = pDlg->ObjectList();
    ASSERT_TRUE(WaitFor([&] { return pList->topLevelItemCount() > 0; }));
    QTreeWidgetItem* pFound = nullptr;
    for (int i = 0; i < pList->topLevelItemCount(); ++i)
        if (!pFound && pList->topLevelItem(i)->text(0).startsWith(pObject->GetName()))
            pFound = pList->topLevelItem(i);
    ASSERT_NE(pFound, nullptr);
    const QPoint ptFound = pList->viewport()->mapToGlobal(pList->visualItemRect(pFound).center());
    m_pInput->MoveTo(ptFound);
    ASSERT_TRUE(WaitFor([&] { return QCursor::pos() == ptFound; }));
    m_pInput->Click();
    m_pInput->Click();
    ASSERT_TRUE(WaitFor([&] { return !Ctl().m_pVectorMap->m_pointers.empty(); })) << "no place shown";
    // The pane slid back with its button, so that both frames have the same view.
    if (pSearch->isVisible())
        m_pInput->Click(pButton->mapToGlobal(pButton->rect().center()));
    ASSERT_TRUE(WaitFor([&] { return !pSearch->isVisible(); }));
    ASSERT_TRUE(MoveTo(ViewRect().center()));
    ASSERT_TRUE(WaitForFullFrame());
    QTest::qWait(300);
    ASSERT_TRUE(WaitForFullFrame());
    const QImage shown = Ctl().GetFrame().convertToFormat(QImage::Format_RGB32);
    // The same view without it: its close box clicked.
    auto* pCallout = dynamic_cast<CVisObjPointer*>(Ctl().m_pVectorMap->m_pointers.front().get());
    ASSERT_NE(pCallout, nullptr);
    std::optional<QPoint> ptClose;
    for (int y = pCallout->m_rcBox.top(); y <= pCallout->m_rcBox.bottom() && !ptClose; ++y)
        for (int x = pCallout->m_rcBox.left(); x <= pCallout->m_rcBox.right() && !ptClose; ++x)
            if (pCallout->IsOnClose(QPoint(x, y)) && pCallout->IsOnClose(QPoint(x + 2, y + 2)))
                ptClose = QPoint(x + 2, y + 2);
    ASSERT_TRUE(ptClose);
    ASSERT_TRUE(MoveTo(*ptClose));
    ASSERT_TRUE(Press(1));
    ASSERT_TRUE(Release(1));
    ASSERT_TRUE(WaitFor([&] { return Ctl().m_pVectorMap->m_pointers.empty(); }));
    ASSERT_TRUE(WaitForFullFrame());
    ASSERT_TRUE(MoveTo(ViewRect().center()));
    ASSERT_TRUE(WaitForFullFrame());
    const QImage plain = Ctl().GetFrame().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), plain.size());

    // What the highlight changed: the district.
    const QRgb pure = qRgb(0, 51, 255);
    int64_t nChanged = 0, nPure = 0;
    std::map<QRgb, int64_t> plainColours;
    std::vector<std::pair<QRgb, QRgb>> pairs;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
        {
            const QRgb a = shown.pixel(x, y), b = plain.pixel(x, y);
            // The highlight pulls a pixel toward its blue.
            if (qBlue(a) - qBlue(b) < 20 || qRed(b) - qRed(a) < 20)
                continue;
            ++nChanged;
            nPure += a == pure;
            ++plainColours[b];
            pairs.emplace_back(a, b);
        }
    ASSERT_GT(nChanged, 2000) << "no highlight seen";
    EXPECT_LT(double(nPure) / double(nChanged), 0.05) << "the highlight hides what is under it";
    // The district's own fill is its most frequent colour; a street is what differs from it. Under
    // the highlight the two still differ.
    const QRgb fill = std::max_element(plainColours.begin(), plainColours.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    double sumFill[3] = {}, sumOther[3] = {};
    int64_t nFill = 0, nOther = 0;
    for (const auto& [a, b] : pairs)
    {
        double* sum = distance(b, fill) < 8 ? sumFill : distance(b, fill) > 60 ? sumOther : nullptr;
        if (!sum)
            continue;
        sum[0] += qRed(a);
        sum[1] += qGreen(a);
        sum[2] += qBlue(a);
        ++(sum == sumFill ? nFill : nOther);
    }
    ASSERT_GT(nFill, 0);
    ASSERT_GT(nOther, 50) << "no street inside the district";
    const double d = std::abs(sumFill[0] / nFill - sumOther[0] / nOther) + std::abs(sumFill[1] / nFill - sumOther[1] / nOther) +
                     std::abs(sumFill[2] / nFill - sumOther[2] / nOther);
    EXPECT_GT(d, 30.0) << "the streets under the highlight cannot be told from its fill";
}

TEST_F(DispatcherTest, AStreetLabelShowsItsTipWhenTheFocusCameFromTheTree)
{
    // A few streets in view.
    Settings()->setValue(QStringLiteral("Orvo/LastView"), QString());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(MoveTo(ViewRect().center()));
    const unsigned nZoomIn = Ctl().m_bInvertWheel ? 5 : 4;
    for (int i = 0; i < 80 && Ctl().GetScale() < 0.05f; ++i)
    {
        const int nWheels = m_events.nWheels;
        m_pInput->Click(nZoomIn);
        ASSERT_TRUE(WaitFor([&] { return m_events.nWheels > nWheels; }));
    }
    ASSERT_TRUE(WaitForFullFrame());
    QString strStreet;
    const std::optional<QPoint> pt = FindPoint(ViewRect(), [&](QPoint p) {
        const auto pHit = HitAt(p);
        if (pHit->GetCount() == 0 || pHit->m_arrObjects.front()->m_nKind != VISOBJ_STREETNAME)
            return false;
        strStreet = pHit->m_arrObjects.front()->GetTipText(pHit.get(), 0);
        return !strStreet.isEmpty();
    });
    ASSERT_TRUE(pt) << "no street label in view";
    // The focus in the tree: a click on a row.
    ASSERT_TRUE(ClickRow(Tree()->topLevelItem(0)));
    ASSERT_TRUE(WaitFor([&] { return Tree()->hasFocus(); }));
    ASSERT_TRUE(HoverAt(*pt));
    EXPECT_TRUE(WaitFor([this] { return Tip()->IsTipVisible(); }, 2000)) << "no tip over " << strStreet.toStdString();
    EXPECT_TRUE(Tip()->GetText().contains(strStreet)) << Tip()->GetText().toStdString();
}

TEST_F(DispatcherTest, TheAlarmWindowLeavesItsVehicleInSight)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSilentAlarms());
    const std::vector<CGpsRoverInfo*> rovers = ShownRovers();
    ASSERT_FALSE(rovers.empty());
    CGpsRoverInfo* pRover = rovers.back();
    Tree()->clearSelection();
    App().ShowAlarmWarning(pRover, CTime32::GetCurrentTime());
    QWidget* pWnd = App().FindAlarmWarning(pRover);
    ASSERT_NE(pWnd, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));
    ASSERT_TRUE(WaitForFullFrame());
    const QPoint ptClient = MapToClient(MapPosOf(pRover));
    EXPECT_TRUE(ViewRect().contains(ptClient));
    const QPoint ptScreen = ToScreen(ptClient);
    EXPECT_FALSE(pWnd->frameGeometry().contains(ptScreen))
        << pWnd->frameGeometry().x() << "," << pWnd->frameGeometry().y() << " " << pWnd->frameGeometry().width() << "x"
        << pWnd->frameGeometry().height() << " over " << ptScreen.x() << "," << ptScreen.y();
    ASSERT_FALSE(Tree()->selectedItems().isEmpty());
    EXPECT_EQ(Tree()->selectedItems().front(), ItemOf(pRover));
}

// Several alarms at once: every window can be read and confirmed, none over another, and the
// newest leaves its vehicle (in the middle of the view, as each one was) in sight.
TEST_F(DispatcherTest, AlarmWindowsOpenedAtOnceDoNotOverlap)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSilentAlarms());
    const std::vector<CGpsRoverInfo*> rovers = ShownRovers();
    ASSERT_GE(rovers.size(), 4u);
    std::vector<QWidget*> windows;
    for (size_t i = 0; i < 4; ++i)
    {
        App().ShowAlarmWarning(rovers[i], CTime32::GetCurrentTime());
        windows.push_back(App().FindAlarmWarning(rovers[i]));
        ASSERT_NE(windows.back(), nullptr);
    }
    for (QWidget* pWnd : windows)
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));
    ASSERT_TRUE(WaitForFullFrame());
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    const QRect rcScreen = windows.front()->screen()->geometry();
    const QPoint ptVehicle = ToScreen(MapToClient(MapPosOf(rovers.back())));
    for (size_t i = 0; i < windows.size(); ++i)
    {
        const QRect a = windows[i]->frameGeometry();
        EXPECT_TRUE(rcScreen.contains(a)) << text(a);
        EXPECT_FALSE(a.contains(ptVehicle)) << text(a);
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(a.intersects(windows[j]->frameGeometry())) << text(a) << " over " << text(windows[j]->frameGeometry());
    }
}

// Each new alarm centres its vehicle, where an older window may stand (placed clear of its own
// vehicle in an earlier view, or moved there by the dispatcher): no open alarm window covers the
// newest alarm's vehicle, up to a view too full to take the windows side by side.
TEST_F(DispatcherTest, NoAlarmWindowCoversTheNewestAlarmsVehicle)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSilentAlarms());
    const std::vector<CGpsRoverInfo*> rovers = ShownRovers();
    ASSERT_GE(rovers.size(), 4u);
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    std::vector<QPointer<QWidget>> windows;
    for (size_t i = 0; i < std::min<size_t>(rovers.size(), 8); ++i)
    {
        SCOPED_TRACE(i);
        App().ShowAlarmWarning(rovers[i], CTime32::GetCurrentTime());
        windows.emplace_back(App().FindAlarmWarning(rovers[i]));
        ASSERT_TRUE(windows.back());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.back()));
        ASSERT_TRUE(WaitForFullFrame());
        const QPoint ptVehicle = ToScreen(MapToClient(MapPosOf(rovers[i])));
        ASSERT_TRUE(m_pView->rect().contains(MapToClient(MapPosOf(rovers[i]))));
        for (const QPointer<QWidget>& pWnd : windows)
        {
            ASSERT_TRUE(pWnd);
            EXPECT_TRUE(WaitFor([&] { return !pWnd->frameGeometry().contains(ptVehicle); }))
                << text(pWnd->frameGeometry()) << " over " << ptVehicle.x() << "," << ptVehicle.y();
        }
        // The first window dragged to the middle of the view, where the next vehicle will stand.
        if (i == 0)
        {
            QWidget* pFirst = windows.front();
            const QPoint ptMiddle = ToScreen(ViewRect().center());
            pFirst->move(ptMiddle - QPoint(pFirst->width() / 2, pFirst->height() / 2));
            ASSERT_TRUE(WaitFor([&] { return pFirst->frameGeometry().contains(ptMiddle); }));
        }
    }
}

// The history player opens clear of the menu bar, and its "−" zooms out no further than the
// wheel does: at the fit scale, the whole city in view; the wheel then goes no further either.
TEST_F(DispatcherTest, ThePlayersZoomOutStopsWhereTheWheelStops)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::vector<CGpsRoverInfo*> rovers = ShownRovers();
    ASSERT_FALSE(rovers.empty());
    CGpsRoverInfo* pRover = rovers.front();
    // A history of the last days, as "История..." adds it; three days back, so that just after
    // local midnight the query still holds the demo's records.
    auto* pQuery = new CGpsCondition;
    pQuery->SetDefaultInterval();
    pQuery->nFromBack = 3 * 86400 - 1;
    pQuery->UpdateInterval();
    pQuery->m_nCheck = 1;
    pRover->LoadCondition(pQuery, false, nullptr);
    m_pGlobals->App().GetGpsDlg()->View().FillTree();
    QTreeWidgetItem* pItem = ItemOf(pQuery);
    ASSERT_NE(pItem, nullptr);
    bool bRan = false;
    m_pGlobals->App().GetGpsDlg()->m_hooks.fnRunPlayer = [&](CAnimateHistDlg& player) {
        bRan = true;
        ASSERT_TRUE(player.OnInitDialog());
        player.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
        const QMenuBar* pMenu = m_pFrame->menuBar();
        ASSERT_NE(pMenu, nullptr);
        EXPECT_FALSE(player.frameGeometry().intersects(QRect(pMenu->mapToGlobal(QPoint(0, 0)), pMenu->size())));
        ASSERT_TRUE(WaitForFullFrame());
        // A button of the player pressed with the pointer; the scale it left.
        const auto press = [&](int nButton) {
            QAbstractButton* pButton = player.GetButton(nButton);
            const float fBefore = Ctl().GetScale();
            m_pInput->MoveTo(pButton->mapToGlobal(pButton->rect().center()));
            EXPECT_TRUE(WaitFor([&] { return pButton->underMouse(); }));
            m_pInput->Click(1);
            EXPECT_TRUE(WaitFor([&] { return Ctl().GetScale() != fBefore; }, 5000));
            EXPECT_TRUE(WaitForFullFrame());
            return Ctl().GetScale();
        };
        const float fFit = Ctl().GetFitScale();
        // In by three steps first, then out until it stops.
        for (int i = 0; i < 3; ++i)
            press(CAnimateHistDlg::BTN_ZOOM_IN);
        ASSERT_GT(Ctl().GetScale(), 4 * fFit);
        int nSteps = 0;
        while (nSteps < 40 && Ctl().GetScale() > fFit * 1.001f)
        {
            press(CAnimateHistDlg::BTN_ZOOM_OUT);
            ++nSteps;
        }
        EXPECT_GE(nSteps, 3);
        EXPECT_NEAR(Ctl().GetScale(), fFit, fFit * 1e-3);
        // Once more: nothing moves.
        const CMapRect atLimit = Ctl().GetViewRect();
        m_pInput->Click(1);
        QTest::qWait(200);
        ASSERT_TRUE(WaitForFullFrame());
        EXPECT_EQ(Ctl().GetViewRect(), atLimit);
        // The wheel out over the map: no further.
        ASSERT_TRUE(MoveTo(ViewRect().center()));
        const int nWheels = m_events.nWheels;
        m_pInput->Click(Ctl().m_bInvertWheel ? 4 : 5);
        ASSERT_TRUE(WaitFor([&] { return m_events.nWheels > nWheels; }));
        ASSERT_TRUE(WaitForFullFrame());
        EXPECT_NEAR(Ctl().GetScale(), fFit, fFit * 1e-3);
        player.close();
    };
    m_pGlobals->App().GetGpsDlg()->View().m_curItem = CTreeCursor(pItem, Tree());
    EXPECT_TRUE(m_pGlobals->App().GetGpsDlg()->OnCommand(ECommand::AnimateHistory));
    EXPECT_TRUE(bRan);
    m_pGlobals->App().GetGpsDlg()->m_hooks.fnRunPlayer = nullptr;
}

TEST_F(DispatcherTest, SpaceOnAVehicleRowHidesItOnTheMap)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Tree()->expandAll();
    const std::vector<CGpsRoverInfo*> rovers = ShownRovers();
    ASSERT_FALSE(rovers.empty());
    CGpsRoverInfo* pRover = rovers.front();
    QTreeWidgetItem* pItem = ItemOf(pRover);
    // Shown in the middle (a double click), then its row is current.
    ASSERT_TRUE(ClickRow(pItem, 2));
    ASSERT_TRUE(WaitFor([&] { return Tree()->currentItem() == pItem && Tree()->hasFocus(); }));
    ASSERT_TRUE(WaitForFullFrame());
    const auto names = [&] {
        const auto pHit = HitAt(MapToClient(MapPosOf(pRover)));
        QString s;
        for (int i = 0; i < pHit->GetCount(); ++i)
            s += pHit->m_arrObjects[size_t(i)]->GetTipText(pHit.get(), i);
        return s;
    };
    ASSERT_TRUE(names().contains(pRover->m_strName)) << names().toStdString();
    CXKeyboard keys;
    keys.Type(XK_space);
    ASSERT_TRUE(WaitFor([&] { return CTreeCtrlEx::GetItemStateImage(pItem) == 1; })) << "the box stays ticked";
    EXPECT_EQ(pRover->m_nCheck, 0);
    ASSERT_TRUE(WaitForFullFrame());
    EXPECT_FALSE(names().contains(pRover->m_strName)) << "the vehicle still stands on the map";
    // And back.
    keys.Type(XK_space);
    ASSERT_TRUE(WaitFor([&] { return CTreeCtrlEx::GetItemStateImage(pItem) == 2; }));
    ASSERT_TRUE(WaitForFullFrame());
    EXPECT_TRUE(names().contains(pRover->m_strName));
}

TEST_F(DispatcherTest, TheMenuKeyOpensTheRowsPopup)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    QTreeWidgetItem* pItem = Tree()->topLevelItem(0);
    ASSERT_TRUE(ClickRow(pItem));
    ASSERT_TRUE(WaitFor([&] { return Tree()->currentItem() == pItem && Tree()->hasFocus(); }));
    CXKeyboard keys;
    // The popup runs its own loop: a timer inside it reads the popup and closes it.
    QStringList texts;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        {
            for (QAction* pAction : pMenu->actions())
                texts << pAction->text();
            pMenu->close();
        }
    });
    watch.start();
    for (const bool bShiftF10 : {false, true})
    {
        SCOPED_TRACE(bShiftF10 ? "Shift+F10" : "Menu");
        texts.clear();
        if (bShiftF10)
        {
            keys.Key(XK_Shift_L, true);
            keys.Key(XK_F10);
            keys.Key(XK_Shift_L, false);
        }
        else
            keys.Key(XK_Menu);
        ASSERT_TRUE(WaitFor([&] { return !texts.isEmpty() && QApplication::activePopupWidget() == nullptr; }, 5000))
            << "no popup";
        // The vehicle group's popup.
        EXPECT_TRUE(texts.contains(QStringLiteral("Добавить ТС"))) << texts.join(", ").toStdString();
    }
}
